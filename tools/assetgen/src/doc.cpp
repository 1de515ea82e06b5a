/*
 * Holds the scene document's building blocks and turns a finished document into binary glTF.
 * Materials, meshes and nodes refer to each other by position in the document's vectors; the add
 * methods only append, so an index they return stays good while the document grows. encode_glb
 * copies each list in order, one output entry per source entry, which lets those indices be
 * written unchanged. Numeric data passes through Packer, which gathers it all in one buffer and
 * hands back accessor indices. The matrix helpers work on the same node tree before encoding.
 */
#include "doc.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <sstream>

#include <tiny_gltf.h>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>

namespace assetgen {

// The id is the vector's size before the push, hence the new node's index. A non-negative parent
// must already be in the document.
int Document::add_node(Node n, int parent) {
    const int id = static_cast<int>(nodes.size());
    nodes.push_back(std::move(n));
    if (parent < 0) {
        roots.push_back(id);
    } else {
        // The parent is looked up after the push, because push_back may move the nodes and leave
        // an earlier reference dangling.
        nodes[static_cast<std::size_t>(parent)].children.push_back(id);
    }
    return id;
}

// Only the name is compared. If a second material has a known name but another colour, the first
// one's index comes back and the new colour is dropped.
int Document::add_material(const Material& m) {
    for (std::size_t i = 0; i < materials.size(); ++i) {
        if (materials[i].name == m.name) return static_cast<int>(i);
    }
    materials.push_back(m);
    return static_cast<int>(materials.size() - 1);
}

int Document::add_mesh(Mesh m) {
    meshes.push_back(std::move(m));
    return static_cast<int>(meshes.size() - 1);
}

// Linear search in insertion order: the first of several equal names wins, and -1 means there is
// none.
int Document::find_node(const std::string& name) const {
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        if (nodes[i].name == name) return static_cast<int>(i);
    }
    return -1;
}

// Points are scaled first, then rotated, then moved. With scale 2, a quarter turn about z and t =
// (0, 0, 5), the point (1, 0, 0) becomes (2, 0, 0), (0, 2, 0) and finally (0, 2, 5).
mat4 trs(vec3 t, quat r, vec3 s) {
    return glm::translate(mat4(1.0f), t) * glm::mat4_cast(r) * glm::scale(mat4(1.0f), s);
}

mat4 node_local(const Node& n) { return trs(n.t, n.r, n.s); }

// Inverts the child lists. Roots keep -1, and a node listed under two parents would get the one
// with the higher index.
std::vector<int> parents_of(const Document& doc) {
    std::vector<int> parent(doc.nodes.size(), -1);
    for (std::size_t i = 0; i < doc.nodes.size(); ++i) {
        for (int c : doc.nodes[i].children) parent[static_cast<std::size_t>(c)] = static_cast<int>(i);
    }
    return parent;
}

// Walks down from the roots with an explicit stack whose entries carry the parent's world matrix,
// so a parent is always done before its children. Nodes no root reaches keep the identity. The
// links must form a tree: a cycle would never end.
std::vector<mat4> world_matrices(const Document& doc) {
    std::vector<mat4> world(doc.nodes.size(), mat4(1.0f));
    std::vector<std::pair<int, mat4>> stack;
    for (int r : doc.roots) stack.emplace_back(r, mat4(1.0f));
    while (!stack.empty()) {
        // The pair is copied out, so it survives the pop on the next line.
        auto [id, parent] = stack.back();
        stack.pop_back();
        const Node& n = doc.nodes[static_cast<std::size_t>(id)];
        world[static_cast<std::size_t>(id)] = parent * node_local(n);
        for (int c : n.children) stack.emplace_back(c, world[static_cast<std::size_t>(id)]);
    }
    return world;
}

namespace {

// Appends raw data to buffer 0 of the model, with one view per accessor. The constructor creates
// that buffer, so it needs a model that has none yet.
class Packer {
public:
    explicit Packer(tinygltf::Model& m) : model_(m) { model_.buffers.emplace_back(); }

    // Pads to a multiple of four before taking the offset, since glTF wants accessor data aligned
    // to its component size. After three 16-bit indices (6 bytes), two zeros are added and the
    // next view starts at 8.
    int view(const void* data, std::size_t bytes, int target) {
        auto& buf = model_.buffers[0].data;
        while (buf.size() % 4 != 0) buf.push_back(0);
        tinygltf::BufferView v;
        v.buffer = 0;
        v.byteOffset = buf.size();
        v.byteLength = bytes;
        v.target = target;
        const auto* p = static_cast<const unsigned char*>(data);
        buf.insert(buf.end(), p, p + bytes);
        model_.bufferViews.push_back(v);
        return static_cast<int>(model_.bufferViews.size() - 1);
    }

    // count is in elements and stride is the byte size of one tightly packed element: 10 positions
    // at 12 bytes make a 120-byte view. The bounds stay empty except for positions and key times,
    // where glTF requires them.
    int accessor(const void* data, std::size_t count, int component, int type, std::size_t stride, int target,
                 std::vector<double> mn = {}, std::vector<double> mx = {}) {
        tinygltf::Accessor a;
        a.bufferView = view(data, count * stride, target);
        a.byteOffset = 0;
        a.componentType = component;
        a.type = type;
        a.count = count;
        a.minValues = std::move(mn);
        a.maxValues = std::move(mx);
        model_.accessors.push_back(a);
        return static_cast<int>(model_.accessors.size() - 1);
    }

private:
    tinygltf::Model& model_;
};

std::vector<double> dv(const float* f, int n) { return std::vector<double>(f, f + n); }

}  // namespace

std::vector<unsigned char> encode_glb(const Document& doc) {
    tinygltf::Model m;
    m.asset.version = "2.0";
    m.asset.generator = "pelmora assetgen";
    Packer pk(m);

    for (const Material& src : doc.materials) {
        tinygltf::Material mat;
        mat.name = src.name;
        mat.pbrMetallicRoughness.baseColorFactor = {src.color.r, src.color.g, src.color.b, src.color.a};
        mat.pbrMetallicRoughness.metallicFactor = src.metallic;
        mat.pbrMetallicRoughness.roughnessFactor = src.roughness;
        mat.emissiveFactor = {src.emissive.r, src.emissive.g, src.emissive.b};
        mat.alphaMode = src.blend ? "BLEND" : "OPAQUE";
        mat.doubleSided = src.double_sided;
        m.materials.push_back(mat);
    }

    for (const Mesh& src : doc.meshes) {
        tinygltf::Mesh mesh;
        for (const Primitive& p : src.prims) {
            // An empty primitive is dropped, but its mesh is still written so that the mesh
            // indices held by nodes do not shift.
            if (p.verts.empty()) continue;
            const std::size_t n = p.verts.size();
            std::vector<float> pos(n * 3), nrm(n * 3), uv(n * 2), wts(n * 4);
            std::vector<std::uint16_t> jts(n * 4);
            // The bounds start inside out, so the first vertex sets both. The upper one needs
            // -max(), because min() of a float is the smallest positive normal value.
            vec3 lo(std::numeric_limits<float>::max()), hi(-std::numeric_limits<float>::max());
            for (std::size_t i = 0; i < n; ++i) {
                const Vertex& v = p.verts[i];
                for (int k = 0; k < 3; ++k) {
                    pos[i * 3 + static_cast<std::size_t>(k)] = v.p[k];
                    nrm[i * 3 + static_cast<std::size_t>(k)] = v.n[k];
                }
                uv[i * 2] = v.uv.x;
                uv[i * 2 + 1] = v.uv.y;
                for (int k = 0; k < 4; ++k) {
                    jts[i * 4 + static_cast<std::size_t>(k)] = v.joints[k];
                    wts[i * 4 + static_cast<std::size_t>(k)] = v.weights[k];
                }
                lo = glm::min(lo, v.p);
                hi = glm::max(hi, v.p);
            }
            tinygltf::Primitive prim;
            prim.mode = TINYGLTF_MODE_TRIANGLES;
            prim.material = p.material;
            prim.attributes["POSITION"] = pk.accessor(pos.data(), n, TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_VEC3,
                                                      12, TINYGLTF_TARGET_ARRAY_BUFFER, dv(&lo.x, 3), dv(&hi.x, 3));
            prim.attributes["NORMAL"] = pk.accessor(nrm.data(), n, TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_VEC3,
                                                    12, TINYGLTF_TARGET_ARRAY_BUFFER);
            if (src.uvs) {
                prim.attributes["TEXCOORD_0"] = pk.accessor(uv.data(), n, TINYGLTF_COMPONENT_TYPE_FLOAT,
                                                            TINYGLTF_TYPE_VEC2, 8, TINYGLTF_TARGET_ARRAY_BUFFER);
            }
            // Joint numbers index the skin's joint list, not the node list.
            if (src.skinned) {
                prim.attributes["JOINTS_0"] = pk.accessor(jts.data(), n, TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT,
                                                          TINYGLTF_TYPE_VEC4, 8, TINYGLTF_TARGET_ARRAY_BUFFER);
                prim.attributes["WEIGHTS_0"] = pk.accessor(wts.data(), n, TINYGLTF_COMPONENT_TYPE_FLOAT,
                                                           TINYGLTF_TYPE_VEC4, 16, TINYGLTF_TARGET_ARRAY_BUFFER);
            }
            // With 65535 vertices the highest index is 65534, which keeps 65535 free; glTF
            // reserves that value as primitive restart. Larger primitives switch to 32-bit
            // indices.
            if (n <= 65535) {
                std::vector<std::uint16_t> idx(p.indices.begin(), p.indices.end());
                prim.indices = pk.accessor(idx.data(), idx.size(), TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT,
                                           TINYGLTF_TYPE_SCALAR, 2, TINYGLTF_TARGET_ELEMENT_ARRAY_BUFFER);
            } else {
                prim.indices = pk.accessor(p.indices.data(), p.indices.size(), TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT,
                                           TINYGLTF_TYPE_SCALAR, 4, TINYGLTF_TARGET_ELEMENT_ARRAY_BUFFER);
            }
            mesh.primitives.push_back(prim);
        }
        m.meshes.push_back(mesh);
    }

    for (const Node& src : doc.nodes) {
        tinygltf::Node node;
        node.name = src.name;
        // Default transforms are left out, as glTF assumes the same values. Note the order: glm's
        // constructor takes w first, while glTF stores x, y, z, w.
        if (src.t != vec3(0.0f)) node.translation = {src.t.x, src.t.y, src.t.z};
        if (src.r != quat(1.0f, 0.0f, 0.0f, 0.0f)) node.rotation = {src.r.x, src.r.y, src.r.z, src.r.w};
        if (src.s != vec3(1.0f)) node.scale = {src.s.x, src.s.y, src.s.z};
        node.mesh = src.mesh;
        node.skin = src.skin;
        node.children = src.children;
        m.nodes.push_back(node);
    }

    for (const Skin& src : doc.skins) {
        tinygltf::Skin skin;
        skin.joints = src.joints;
        skin.skeleton = src.skeleton;
        // glm and glTF both store matrices by column, so the 16 floats (64 bytes) are copied
        // straight across. There must be one matrix per joint, in joint order.
        std::vector<float> ibm;
        for (const mat4& mt : src.inverse_bind) {
            const float* f = glm::value_ptr(mt);
            ibm.insert(ibm.end(), f, f + 16);
        }
        skin.inverseBindMatrices =
            pk.accessor(ibm.data(), src.inverse_bind.size(), TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_MAT4, 64, 0);
        m.skins.push_back(skin);
    }

    for (const Animation& src : doc.animations) {
        tinygltf::Animation anim;
        anim.name = src.name;
        for (const Channel& ch : src.channels) {
            // Key times must be non-empty and ascending, since the first and last are written as
            // the minimum and maximum.
            const float t0 = ch.times.front(), t1 = ch.times.back();
            tinygltf::AnimationSampler s;
            s.interpolation = "LINEAR";
            s.input = pk.accessor(ch.times.data(), ch.times.size(), TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_SCALAR,
                                  4, 0, {t0}, {t1});
            std::vector<float> out;
            // Values are stored as vec4 for every path; translation and scale drop the fourth
            // component here.
            const int comps = ch.path == Path::Rotation ? 4 : 3;
            for (const vec4& v : ch.values) {
                for (int k = 0; k < comps; ++k) out.push_back(v[k]);
            }
            s.output = pk.accessor(out.data(), ch.values.size(), TINYGLTF_COMPONENT_TYPE_FLOAT,
                                   comps == 4 ? TINYGLTF_TYPE_VEC4 : TINYGLTF_TYPE_VEC3,
                                   static_cast<std::size_t>(comps) * 4, 0);
            // Each channel gets its own sampler, so the sampler just added is the one it refers
            // to.
            anim.samplers.push_back(s);
            tinygltf::AnimationChannel c;
            c.sampler = static_cast<int>(anim.samplers.size() - 1);
            c.target_node = ch.node;
            c.target_path = ch.path == Path::Rotation      ? "rotation"
                            : ch.path == Path::Translation ? "translation"
                                                           : "scale";
            anim.channels.push_back(c);
        }
        m.animations.push_back(anim);
    }

    tinygltf::Scene scene;
    scene.name = "Scene";
    scene.nodes = doc.roots;
    m.scenes.push_back(scene);
    m.defaultScene = 0;

    tinygltf::TinyGLTF writer;
    std::ostringstream os;
    // The flags turn pretty printing off and binary output on. The string may contain zero bytes,
    // so it is copied by its length.
    writer.WriteGltfSceneToStream(&m, os, false, true);
    const std::string s = os.str();
    return std::vector<unsigned char>(s.begin(), s.end());
}

}  // namespace assetgen
