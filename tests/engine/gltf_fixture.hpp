#pragma once
// Small glTF files for the asset and animation tests, written with tinygltf.
//
// The rig: "Armature" (top) → "Bone0" at the origin → "Bone1" one unit up;
// "Body" (a sibling of Bone0) holds the skinned mesh: a strip of width 0.5
// from y = 0 to y = 2; vertices at y < 1 follow Bone0, at y = 1 both bones
// half, at y > 1 Bone1. Animations:
//   0 "Bend"  Bone1 rotation, linear:  identity at 0 s → 90° about +z at 1 s
//   1 "Step"  Bone0 translation, step: x = 0, 1, 2 at 0, 1, 2 s
//   2 "Cubic" Bone0 translation, cubic spline: x 0 → 1 over 1 s, out-tangent
//             of the first key (3, 0, 0)/s, in-tangent of the last 0

#include "engine/asset/tinygltf.hpp"

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>
#include <glm/gtc/type_ptr.hpp>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace fixture {

inline constexpr float kHalfPi = 1.57079632679f;

struct Builder {
    tinygltf::Model model;

    Builder() {
        model.asset.version = "2.0";
        model.buffers.emplace_back();
    }

    // Appends raw data as a buffer view; returns the view.
    int add_view(const void* data, std::size_t bytes, int target = 0) {
        auto& buf = model.buffers[0].data;
        while (buf.size() % 4 != 0) buf.push_back(0);
        tinygltf::BufferView view;
        view.buffer = 0;
        view.byteOffset = buf.size();
        view.byteLength = bytes;
        view.target = target;
        const auto* p = static_cast<const unsigned char*>(data);
        buf.insert(buf.end(), p, p + bytes);
        model.bufferViews.push_back(view);
        return static_cast<int>(model.bufferViews.size() - 1);
    }
    // Appends raw data as a buffer view and an accessor over it; returns the accessor.
    int add(const void* data, std::size_t bytes, std::size_t count, int component_type, int type,
            bool normalized = false, int target = 0) {
        tinygltf::Accessor acc;
        acc.bufferView = add_view(data, bytes, target);
        acc.count = count;
        acc.componentType = component_type;
        acc.type = type;
        acc.normalized = normalized;
        model.accessors.push_back(acc);
        return static_cast<int>(model.accessors.size() - 1);
    }
    int add_floats(const std::vector<float>& v, int type, int comps) {
        int a = add(v.data(), v.size() * 4, v.size() / static_cast<std::size_t>(comps), TINYGLTF_COMPONENT_TYPE_FLOAT,
                    type);
        if (type == TINYGLTF_TYPE_SCALAR) {
            float lo = v.front(), hi = v.front();
            for (float f : v) lo = std::min(lo, f), hi = std::max(hi, f);
            model.accessors[static_cast<std::size_t>(a)].minValues = {lo};
            model.accessors[static_cast<std::size_t>(a)].maxValues = {hi};
        }
        return a;
    }
    int add_positions(const std::vector<glm::vec3>& v) {
        int a = add(v.data(), v.size() * 12, v.size(), TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_VEC3);
        glm::vec3 lo = v.front(), hi = v.front();
        for (auto p : v) lo = glm::min(lo, p), hi = glm::max(hi, p);
        model.accessors[static_cast<std::size_t>(a)].minValues = {lo.x, lo.y, lo.z};
        model.accessors[static_cast<std::size_t>(a)].maxValues = {hi.x, hi.y, hi.z};
        return a;
    }

    // Makes accessor `a` sparse: the elements at `at` (stored as `index_type`)
    // are replaced by `values` (packed elements). `over_zeros` drops its
    // buffer view, so the other elements are zeros.
    void sparse(int a, const std::vector<std::uint32_t>& at, int index_type, const void* values, std::size_t bytes,
                bool over_zeros = false) {
        std::vector<unsigned char> idx;
        for (std::uint32_t i : at) {
            const unsigned char* p = reinterpret_cast<const unsigned char*>(&i);
            const std::size_t n = index_type == TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE    ? 1
                                  : index_type == TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT ? 2
                                                                                         : 4;
            idx.insert(idx.end(), p, p + n);  // little-endian, as glTF stores it
        }
        auto& acc = model.accessors[static_cast<std::size_t>(a)];
        acc.sparse.isSparse = true;
        acc.sparse.count = static_cast<int>(at.size());
        acc.sparse.indices.bufferView = add_view(idx.data(), idx.size());
        acc.sparse.indices.byteOffset = 0;
        acc.sparse.indices.componentType = index_type;
        acc.sparse.values.bufferView = add_view(values, bytes);
        acc.sparse.values.byteOffset = 0;
        if (over_zeros) acc.bufferView = -1;
    }

    int node(const std::string& name, glm::vec3 t = glm::vec3(0.0f), std::vector<int> children = {}) {
        tinygltf::Node n;
        n.name = name;
        // tinygltf writes a node with nothing set as null, so an unnamed one keeps its translation.
        if (t != glm::vec3(0.0f) || name.empty()) n.translation = {t.x, t.y, t.z};
        n.children = std::move(children);
        model.nodes.push_back(n);
        return static_cast<int>(model.nodes.size() - 1);
    }

    void channel(tinygltf::Animation& a, int node, const char* path, const char* interp,
                 const std::vector<float>& times, const std::vector<float>& values, int type, int comps) {
        tinygltf::AnimationSampler s;
        s.input = add_floats(times, TINYGLTF_TYPE_SCALAR, 1);
        s.output = add_floats(values, type, comps);
        s.interpolation = interp;
        a.samplers.push_back(s);
        tinygltf::AnimationChannel c;
        c.sampler = static_cast<int>(a.samplers.size() - 1);
        c.target_node = node;
        c.target_path = path;
        a.channels.push_back(c);
    }

    bool write(const std::filesystem::path& path, bool binary = true) {
        std::filesystem::create_directories(path.parent_path());
        // tinygltf cannot write an empty buffer; a file without data has none.
        if (model.buffers.size() == 1 && model.buffers[0].data.empty()) model.buffers.clear();
        tinygltf::TinyGLTF writer;
        return writer.WriteGltfSceneToFile(&model, path.string(), true, true, false, binary);
    }
};

// Vertex i of the strip: rows at y = 0, 1, 2, two vertices each (x = ∓0.25).
inline std::vector<glm::vec3> strip_positions() {
    return {{-0.25f, 0, 0}, {0.25f, 0, 0}, {-0.25f, 1, 0}, {0.25f, 1, 0}, {-0.25f, 2, 0}, {0.25f, 2, 0}};
}

inline Builder two_bone_rig() {
    Builder b;
    // Nodes: 0 Armature, 1 Bone0, 2 Bone1, 3 Body.
    b.node("Armature", {}, {1, 3});
    b.node("Bone0", {}, {2});
    b.node("Bone1", {0, 1, 0});
    b.node("Body");
    b.model.nodes[3].mesh = 0;
    b.model.nodes[3].skin = 0;

    const auto pos = strip_positions();
    const std::vector<glm::vec3> normals(pos.size(), glm::vec3(0, 0, 1));
    const std::vector<std::uint16_t> joints = {0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0};
    const std::vector<float> weights = {1,    0,    0, 0, 1, 0, 0, 0, 0.5f, 0.5f, 0, 0,
                                        0.5f, 0.5f, 0, 0, 0, 1, 0, 0, 0,    1,    0, 0};
    const std::vector<std::uint16_t> indices = {0, 1, 3, 0, 3, 2, 2, 3, 5, 2, 5, 4};
    tinygltf::Primitive prim;
    prim.mode = TINYGLTF_MODE_TRIANGLES;
    prim.attributes["POSITION"] = b.add_positions(pos);
    prim.attributes["NORMAL"] =
        b.add(normals.data(), normals.size() * 12, normals.size(), TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_VEC3);
    prim.attributes["JOINTS_0"] =
        b.add(joints.data(), joints.size() * 2, pos.size(), TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT, TINYGLTF_TYPE_VEC4);
    prim.attributes["WEIGHTS_0"] =
        b.add(weights.data(), weights.size() * 4, pos.size(), TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_VEC4);
    prim.indices = b.add(indices.data(), indices.size() * 2, indices.size(), TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT,
                         TINYGLTF_TYPE_SCALAR);
    prim.material = 0;
    tinygltf::Mesh mesh;
    mesh.name = "BodyMesh";
    mesh.primitives.push_back(prim);
    b.model.meshes.push_back(mesh);

    tinygltf::Material mat;
    mat.name = "MI_Skin";
    mat.pbrMetallicRoughness.baseColorFactor = {0.8, 0.2, 0.2, 1.0};
    mat.pbrMetallicRoughness.roughnessFactor = 0.7;
    mat.pbrMetallicRoughness.metallicFactor = 0.0;
    b.model.materials.push_back(mat);

    const glm::mat4 ibm0(1.0f);
    const glm::mat4 ibm1 = glm::inverse(glm::mat4(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 1, 0, 1));
    std::vector<float> ibms(32);
    std::memcpy(ibms.data(), glm::value_ptr(ibm0), 64);
    std::memcpy(ibms.data() + 16, glm::value_ptr(ibm1), 64);
    tinygltf::Skin skin;
    skin.name = "Rig";
    skin.joints = {1, 2};
    skin.inverseBindMatrices = b.add(ibms.data(), 128, 2, TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_MAT4);
    b.model.skins.push_back(skin);

    const glm::quat bent = glm::angleAxis(kHalfPi, glm::vec3(0, 0, 1));
    tinygltf::Animation bend;
    bend.name = "Bend";
    b.channel(bend, 2, "rotation", "LINEAR", {0, 1}, {0, 0, 0, 1, bent.x, bent.y, bent.z, bent.w}, TINYGLTF_TYPE_VEC4,
              4);
    b.model.animations.push_back(bend);
    tinygltf::Animation step;
    step.name = "Step";
    b.channel(step, 1, "translation", "STEP", {0, 1, 2}, {0, 0, 0, 1, 0, 0, 2, 0, 0}, TINYGLTF_TYPE_VEC3, 3);
    b.model.animations.push_back(step);
    tinygltf::Animation cubic;
    cubic.name = "Cubic";
    // Per key: in-tangent, value, out-tangent.
    b.channel(cubic, 1, "translation", "CUBICSPLINE", {0, 1}, {0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0},
              TINYGLTF_TYPE_VEC3, 3);
    b.model.animations.push_back(cubic);

    tinygltf::Scene scene;
    scene.name = "Main";
    scene.nodes = {0};
    b.model.scenes.push_back(scene);
    b.model.defaultScene = 0;
    return b;
}

inline std::vector<unsigned char> read_bytes(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
inline void write_bytes(const std::filesystem::path& p, const std::vector<unsigned char>& bytes) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A fresh asset root per test (under the build tree); the random part keeps
// a test and its sanitized twin, run side by side, apart.
inline std::filesystem::path fresh_root(const std::string& name) {
    std::random_device rd;
    const auto root = std::filesystem::path(PELMORA_BINARY_DIR) / "test_assets" / (name + "_" + std::to_string(rd()));
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root);
    return root;
}

}  // namespace fixture
