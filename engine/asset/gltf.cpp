/*
 * Turns the bytes of a glTF document, JSON or binary, into a Gltf whose scenes share one
 * GltfDocument. tinygltf parses first; Reader then converts materials, images and primitives,
 * while parse_gltf links nodes, skins, animations and scenes by index. The stages run in that
 * order because later ones lean on earlier results: primitives check against the material list,
 * animation curves need the nodes' target ids, and scene roots need the parents. An unreadable
 * primitive, skin, channel or scene root is dropped with a warning, but a broken node tree refuses
 * the whole document. Source indices of materials, meshes, nodes, animations and scenes stay valid
 * in the result.
 */
#include "engine/asset/gltf.hpp"

#include "engine/asset/gltf_accessor.hpp"
#include "engine/asset/gltf_files.hpp"
#include "engine/asset/tinygltf.hpp"

#include <spdlog/spdlog.h>

#include <glm/gtc/type_ptr.hpp>

#include <algorithm>
#include <cstring>

namespace engine {

namespace {

// A triangle strip or fan as a list (of `indices`, or of the vertices in
// order when there are none), each triangle wound as glTF defines it: strip
// triangle i is (i, i+1, i+2) for even i and (i, i+2, i+1) for odd i; fan
// triangle i is (i+1, i+2, 0).
std::vector<std::uint32_t> triangle_list(int mode, const std::vector<std::uint32_t>& indices,
                                         std::size_t vertex_count) {
    // An empty index list means the vertices are drawn in order, so the corner count falls back to
    // the vertex count.
    const std::size_t n = indices.empty() ? vertex_count : indices.size();
    const auto v = [&](std::size_t i) { return indices.empty() ? static_cast<std::uint32_t>(i) : indices[i]; };
    std::vector<std::uint32_t> out;
    // This return also protects the unsigned n - 2 below, which would wrap around for n of 0 or 1.
    // The caller takes an empty result as a primitive with too few vertices.
    if (n < 3) return out;
    out.reserve((n - 2) * 3);
    // Each new corner adds one triangle. Five unindexed strip vertices give (0,1,2), (1,3,2),
    // (2,3,4), nine indices in all; a fan of four gives (1,2,0), (2,3,0). Swapping the last two
    // corners of odd strip triangles keeps every face turned the same way, which back-face culling
    // and computed normals depend on.
    for (std::size_t i = 0; i + 2 < n; ++i) {
        if (mode == TINYGLTF_MODE_TRIANGLE_FAN) {
            out.insert(out.end(), {v(i + 1), v(i + 2), v(0)});
        } else if (i % 2 == 0) {
            out.insert(out.end(), {v(i), v(i + 1), v(i + 2)});
        } else {
            out.insert(out.end(), {v(i), v(i + 2), v(i + 1)});
        }
    }
    return out;
}

// ---------------------------------------------------------------- reader ---

class Reader {
public:
    // Keeps a reference to the model, so the model has to outlive the Reader; the name is copied.
    // One Reader serves a whole document, which is what lets its materials share images.
    Reader(const tinygltf::Model& m, std::string_view name) : m_(m), name_(name) {}

    // The message is formatted first and then passed as an argument, so braces in text taken from
    // the file, such as an unknown channel path, are not read as format fields.
    template <class... A>
    void warn(fmt::format_string<A...> f, A&&... args) {
        spdlog::warn("gltf {}: {}", name_, fmt::format(f, std::forward<A>(args)...));
    }

    // Gives the shared Image for a texture index, or null when the texture, its source or usable
    // pixels are missing. Null simply means that the material has no such texture, so an absent
    // texture, index -1, needs no special case in material().
    std::shared_ptr<Image> image(int texture_index, ImageFormat format) {
        if (texture_index < 0 || static_cast<std::size_t>(texture_index) >= m_.textures.size()) return nullptr;
        const tinygltf::Texture& tex = m_.textures[static_cast<std::size_t>(texture_index)];
        if (tex.source < 0 || static_cast<std::size_t>(tex.source) >= m_.images.size()) return nullptr;
        // The colour space is part of the key because the Image stores its format: a picture used
        // both as base colour and as a normal map becomes two Images. Occlusion and
        // metallic-roughness are both linear, so when they use the same source and sampler they
        // share one.
        const auto key = std::make_tuple(tex.source, tex.sampler, format == ImageFormat::Rgba8Srgb);
        if (auto it = images_.find(key); it != images_.end()) return it->second;
        const tinygltf::Image& src = m_.images[static_cast<std::size_t>(tex.source)];
        std::shared_ptr<Image> img;
        // Only pixels already decoded to 8-bit RGBA are accepted, and the byte count must match
        // the size exactly. The factors are widened before multiplying, since 32768 x 32768 x 4 is
        // 2^32 and does not fit an int.
        if (src.width > 0 && src.height > 0 && src.component == 4 && src.bits == 8 &&
            src.image.size() == static_cast<std::size_t>(src.width) * static_cast<std::size_t>(src.height) * 4) {
            img = std::make_shared<Image>();
            img->size = glm::uvec2(static_cast<unsigned>(src.width), static_cast<unsigned>(src.height));
            img->format = format;
            // Copied rather than moved: the model is const, and the same source may be needed
            // again under another format or sampler.
            img->data = src.image;
            if (tex.sampler >= 0 && static_cast<std::size_t>(tex.sampler) < m_.samplers.size()) {
                img->sampler = sampler(m_.samplers[static_cast<std::size_t>(tex.sampler)]);
            } else {
                // Without a sampler only the wrap modes are set here; the filters keep the
                // defaults of ImageSampler.
                img->sampler.address_mode_u = img->sampler.address_mode_v = ImageAddressMode::Repeat;  // glTF's default
            }
        }
        // A null result is stored too, so an unusable image is examined once per key and later
        // lookups return null straight away.
        images_[key] = img;
        return img;
    }

    // Any value other than the two named ones, including an unset one, repeats, as glTF prescribes
    // for a missing wrap mode.
    static ImageAddressMode wrap(int w) {
        switch (w) {
            case TINYGLTF_TEXTURE_WRAP_CLAMP_TO_EDGE:
                return ImageAddressMode::ClampToEdge;
            case TINYGLTF_TEXTURE_WRAP_MIRRORED_REPEAT:
                return ImageAddressMode::MirrorRepeat;
            default:
                return ImageAddressMode::Repeat;
        }
    }
    // glTF packs the minification filter and the mipmap filter into one value, which the switch
    // splits into two fields. The first half of each mipmap constant's name gives min_filter, the
    // second mipmap_filter. An unset magnification filter becomes linear.
    static ImageSampler sampler(const tinygltf::Sampler& s) {
        ImageSampler out;
        out.mag_filter =
            s.magFilter == TINYGLTF_TEXTURE_FILTER_NEAREST ? ImageFilterMode::Nearest : ImageFilterMode::Linear;
        out.address_mode_u = wrap(s.wrapS);
        out.address_mode_v = wrap(s.wrapT);
        switch (s.minFilter) {
            case TINYGLTF_TEXTURE_FILTER_NEAREST:
                out.min_filter = ImageFilterMode::Nearest;
                break;
            case TINYGLTF_TEXTURE_FILTER_LINEAR:
                out.min_filter = ImageFilterMode::Linear;
                break;
            case TINYGLTF_TEXTURE_FILTER_NEAREST_MIPMAP_NEAREST:
                out.min_filter = out.mipmap_filter = ImageFilterMode::Nearest;
                break;
            case TINYGLTF_TEXTURE_FILTER_LINEAR_MIPMAP_NEAREST:
                out.min_filter = ImageFilterMode::Linear;
                out.mipmap_filter = ImageFilterMode::Nearest;
                break;
            case TINYGLTF_TEXTURE_FILTER_NEAREST_MIPMAP_LINEAR:
                out.min_filter = ImageFilterMode::Nearest;
                out.mipmap_filter = ImageFilterMode::Linear;
                break;
            case TINYGLTF_TEXTURE_FILTER_LINEAR_MIPMAP_LINEAR:
                out.min_filter = out.mipmap_filter = ImageFilterMode::Linear;
                break;
            default:
                // Relies on mag_filter having been set above. A sampler that asks only for nearest
                // magnification therefore gets nearest filtering throughout.
                out.min_filter = out.mipmap_filter = out.mag_filter;
                break;  // unset: follow magnification
        }
        // The four mipmap constants are consecutive, so a range test covers them. Plain NEAREST,
        // plain LINEAR and an unset filter all fall outside it and leave mipmaps off.
        out.mipmaps = s.minFilter >= TINYGLTF_TEXTURE_FILTER_NEAREST_MIPMAP_NEAREST &&
                      s.minFilter <= TINYGLTF_TEXTURE_FILTER_LINEAR_MIPMAP_LINEAR;
        return out;
    }

    // Converts one material. Textures holding colour, base colour and emissive, are requested as
    // sRGB; those holding data, such as normals and roughness, as linear, because an sRGB decode
    // would bend their values.
    StandardMaterial material(const tinygltf::Material& mat) {
        StandardMaterial out;
        const auto& pbr = mat.pbrMetallicRoughness;
        if (pbr.baseColorFactor.size() == 4) {
            // glTF factors are linear already.
            out.base_color = Color::linear_rgb(
                static_cast<float>(pbr.baseColorFactor[0]), static_cast<float>(pbr.baseColorFactor[1]),
                static_cast<float>(pbr.baseColorFactor[2]), static_cast<float>(pbr.baseColorFactor[3]));
        }
        // The image() calls share one cache, so materials that use the same texture point to the
        // same Image instead of each holding a copy of the pixels.
        out.base_color_texture = image(pbr.baseColorTexture.index, ImageFormat::Rgba8Srgb);
        out.metallic = static_cast<float>(pbr.metallicFactor);
        out.perceptual_roughness = static_cast<float>(pbr.roughnessFactor);
        out.metallic_roughness_texture = image(pbr.metallicRoughnessTexture.index, ImageFormat::Rgba8Linear);
        out.normal_map_texture = image(mat.normalTexture.index, ImageFormat::Rgba8Linear);
        out.occlusion_texture = image(mat.occlusionTexture.index, ImageFormat::Rgba8Linear);
        if (mat.emissiveFactor.size() == 3) {
            out.emissive =
                Color::linear_rgb(static_cast<float>(mat.emissiveFactor[0]), static_cast<float>(mat.emissiveFactor[1]),
                                  static_cast<float>(mat.emissiveFactor[2]));
        }
        out.emissive_texture = image(mat.emissiveTexture.index, ImageFormat::Rgba8Srgb);
        if (mat.alphaMode == "MASK")
            out.alpha_mode = AlphaMode::mask(static_cast<float>(mat.alphaCutoff));
        else if (mat.alphaMode == "BLEND")
            out.alpha_mode = AlphaMode::blend();
        else
            out.alpha_mode = AlphaMode::opaque();
        out.double_sided = mat.doubleSided;
        // Clearing the cull mode is what makes back faces get drawn; double_sided is a separate
        // field, so the two have to be kept in step.
        if (mat.doubleSided) out.cull_mode.reset();
        // Only the presence of the extension counts; its contents are not looked at.
        out.unlit = mat.extensions.count("KHR_materials_unlit") != 0;
        return out;
    }

    // Builds one Mesh, or returns nullopt with the reason in `why`. The mesh is local until the
    // end, so a failure halfway through leaves nothing behind and the caller can go on with the
    // next primitive.
    std::optional<Mesh> primitive(const tinygltf::Primitive& p, std::string& why) {
        Mesh mesh;
        switch (p.mode) {
            // An unset mode, -1, counts as triangles, glTF's default. Strips and fans are labelled
            // as lists here already, but their indices only become a list near the end, so nothing
            // in between may rely on the topology.
            case -1:
            case TINYGLTF_MODE_TRIANGLES:
            case TINYGLTF_MODE_TRIANGLE_STRIP:
            case TINYGLTF_MODE_TRIANGLE_FAN:
                mesh.topology = PrimitiveTopology::TriangleList;
                break;
            case TINYGLTF_MODE_POINTS:
                mesh.topology = PrimitiveTopology::PointList;
                break;
            case TINYGLTF_MODE_LINE:
                mesh.topology = PrimitiveTopology::LineList;
                break;
            case TINYGLTF_MODE_LINE_STRIP:
                mesh.topology = PrimitiveTopology::LineStrip;
                break;
            case TINYGLTF_MODE_LINE_LOOP:
                mesh.topology = PrimitiveTopology::LineLoop;
                break;
            default:
                why = "unknown primitive mode";
                return std::nullopt;
        }
        // Gives the accessor index of a named attribute, or -1 when the primitive lacks it; the
        // tests below treat every negative value as absent.
        const auto attr = [&](const char* name) -> int {
            const auto it = p.attributes.find(name);
            return it == p.attributes.end() ? -1 : it->second;
        };
        // One scratch buffer serves all attributes in turn. Each must be copied into the mesh
        // before the next read, and same_count() looks at whatever was read last.
        std::vector<glm::vec4> tmp;
        if (attr("POSITION") < 0) {
            why = "no POSITION attribute";
            return std::nullopt;
        }
        if (!read_vec4s(m_, attr("POSITION"), 3, 3, tmp, why)) return std::nullopt;
        mesh.positions.reserve(tmp.size());
        for (const auto& v : tmp) mesh.positions.emplace_back(v);
        // The number of positions is the yardstick for the rest: every other attribute that is
        // read must have exactly n entries, and every index must be below n.
        const std::size_t n = mesh.positions.size();
        const auto same_count = [&](const char* what) {
            if (tmp.size() == n) return true;
            why = std::string(what) + " count differs from the positions";
            return false;
        };
        if (attr("NORMAL") >= 0) {
            if (!read_vec4s(m_, attr("NORMAL"), 3, 3, tmp, why) || !same_count("NORMAL")) return std::nullopt;
            for (const auto& v : tmp) mesh.normals.emplace_back(v);
        }
        // Tangents go with the file's normals; without those they are ignored.
        if (attr("TANGENT") >= 0 && attr("NORMAL") >= 0) {
            if (!read_vec4s(m_, attr("TANGENT"), 4, 4, tmp, why) || !same_count("TANGENT")) return std::nullopt;
            // The fourth component holds only the handedness of the bitangent, so it is forced to
            // exactly -1 or 1: -0.98 becomes -1, while 0 becomes 1.
            for (const auto& v : tmp) mesh.tangents.emplace_back(glm::vec3(v), v.w < 0.0f ? -1.0f : 1.0f);
        }
        if (attr("TEXCOORD_0") >= 0) {
            if (!read_vec4s(m_, attr("TEXCOORD_0"), 2, 2, tmp, why) || !same_count("TEXCOORD_0")) return std::nullopt;
            for (const auto& v : tmp) mesh.uvs.emplace_back(v);
        }
        if (attr("COLOR_0") >= 0) {
            const int acc = attr("COLOR_0");
            if (!read_vec4s(m_, acc, 3, 4, tmp, why) || !same_count("COLOR_0")) return std::nullopt;
            // Colours may have three or four components. For three the file says nothing about
            // alpha, so the loop below sets it to 1 and the vertex stays opaque.
            const bool rgb = tinygltf::GetNumComponentsInType(
                                 static_cast<std::uint32_t>(m_.accessors[static_cast<std::size_t>(acc)].type)) == 3;
            for (auto v : tmp) {
                if (rgb) v.a = 1.0f;
                mesh.colors.push_back(v);
            }
        }
        // Joints and weights are useless without each other, so a primitive with just one of them
        // is rejected rather than loaded unskinned.
        if (attr("JOINTS_0") >= 0 || attr("WEIGHTS_0") >= 0) {
            if (attr("JOINTS_0") < 0 || attr("WEIGHTS_0") < 0) {
                why = "JOINTS_0 without WEIGHTS_0 or the other way round";
                return std::nullopt;
            }
            if (!read_vec4s(m_, attr("JOINTS_0"), 4, 4, tmp, why) || !same_count("JOINTS_0")) return std::nullopt;
            for (const auto& v : tmp) mesh.joint_indices.emplace_back(glm::u16vec4(v));
            if (!read_vec4s(m_, attr("WEIGHTS_0"), 4, 4, tmp, why) || !same_count("WEIGHTS_0")) return std::nullopt;
            mesh.joint_weights = tmp;
        }
        if (p.indices >= 0) {
            if (!read_indices(m_, p.indices, mesh.indices, why)) return std::nullopt;
            // Checked before the indices are used for strips, fans or normals, as those steps look
            // up vertices through them. With n = 4, index 3 passes and index 4 drops the
            // primitive.
            for (std::uint32_t i : mesh.indices) {
                if (i >= n) {
                    why = "index past the last vertex";
                    return std::nullopt;
                }
            }
        }
        if (p.mode == TINYGLTF_MODE_TRIANGLE_STRIP || p.mode == TINYGLTF_MODE_TRIANGLE_FAN) {
            // Replaces the strip or fan indices with a real triangle list, also for a primitive
            // that had no indices. From here on the data agrees with the topology set above.
            mesh.indices = triangle_list(p.mode, mesh.indices, n);
            if (mesh.indices.empty()) {
                why = "a strip or fan of fewer than three vertices";
                return std::nullopt;
            }
        }
        // Has to follow the strip and fan conversion, because it works on triangles. Points and
        // lines without normals stay without them.
        if (mesh.normals.empty() && mesh.topology == PrimitiveTopology::TriangleList) mesh.compute_normals();
        // A normal map needs tangents: made here, off the main thread, when the file has none.
        const bool normal_mapped = p.material >= 0 && static_cast<std::size_t>(p.material) < m_.materials.size() &&
                                   m_.materials[static_cast<std::size_t>(p.material)].normalTexture.index >= 0;
        // Comes after the normals are filled in, so a mesh whose file had neither gets its normals
        // first. The file's own tangents, when they were read, are kept.
        if (normal_mapped && mesh.tangents.empty()) mesh.generate_tangents();
        return mesh;
    }

private:
    const tinygltf::Model& m_;
    std::string name_;
    // Keyed by image source, sampler index and whether the format is sRGB; lives as long as the
    // Reader, so sharing stays within one document.
    std::map<std::tuple<int, int, bool>, std::shared_ptr<Image>> images_;
};

// A node has either a matrix or separate translation, rotation and scale; a full matrix wins.
// Parts that are missing or have the wrong length keep the defaults of Transform.
Transform node_transform(const tinygltf::Node& n) {
    if (n.matrix.size() == 16) {
        glm::mat4 m;
        // Both glTF and glm store matrices column by column, so the 16 values are copied in order
        // without transposing.
        for (int i = 0; i < 16; ++i) glm::value_ptr(m)[i] = static_cast<float>(n.matrix[static_cast<std::size_t>(i)]);
        return Transform::from_matrix(m);
    }
    Transform t;
    if (n.translation.size() == 3)
        t.translation = glm::vec3(static_cast<float>(n.translation[0]), static_cast<float>(n.translation[1]),
                                  static_cast<float>(n.translation[2]));
    // glTF stores a quaternion as x, y, z, w but glm's constructor takes w first, hence index 3 in
    // front. Normalizing removes rounding errors from the file, as a rotation needs unit length.
    if (n.rotation.size() == 4)
        t.rotation = glm::normalize(glm::quat(static_cast<float>(n.rotation[3]), static_cast<float>(n.rotation[0]),
                                              static_cast<float>(n.rotation[1]), static_cast<float>(n.rotation[2])));
    if (n.scale.size() == 3)
        t.scale =
            glm::vec3(static_cast<float>(n.scale[0]), static_cast<float>(n.scale[1]), static_cast<float>(n.scale[2]));
    return t;
}

}  // namespace

// Returns nullopt only when the document as a whole cannot be used, with the reason in `error`
// unless that is null. Smaller defects are logged under `name` and the rest is still loaded.
std::optional<Gltf> parse_gltf(std::span<const std::uint8_t> bytes, const std::string& base_dir,
                               const GltfFileReader& reader, std::string_view name, std::string* error) {
    const auto fail = [&](std::string why) -> std::optional<Gltf> {
        if (error != nullptr) *error = std::move(why);
        return std::nullopt;
    };
    // tinygltf takes the length as an unsigned int; a larger size would be cut off by the casts
    // below.
    if (bytes.size() > 0xFFFFFFFFu) return fail("file too large");

    tinygltf::TinyGLTF loader;
    GltfFileAccess files(reader);
    // Must be done before the load calls, since that is when tinygltf fetches the buffers and
    // images a document refers to.
    files.attach(loader);
    tinygltf::Model model;
    std::string err, warn;
    // A binary file starts with the four bytes "glTF"; anything else is tried as JSON. The size
    // test comes first so that a shorter input is not read past its end.
    const bool binary = bytes.size() >= 4 && std::memcmp(bytes.data(), "glTF", 4) == 0;
    bool ok = false;
    if (binary) {
        ok = loader.LoadBinaryFromMemory(&model, &err, &warn, bytes.data(), static_cast<unsigned>(bytes.size()),
                                         base_dir);
    } else {
        ok = loader.LoadASCIIFromString(&model, &err, &warn, reinterpret_cast<const char*>(bytes.data()),
                                        static_cast<unsigned>(bytes.size()), base_dir);
    }
    if (!warn.empty()) spdlog::warn("gltf {}: {}", name, warn);
    if (!ok) return fail(err.empty() ? "not a glTF file" : err);

    Reader r(model, name);
    auto doc = std::make_shared<GltfDocument>();
    // Shared by primitives, skins and channels. It is read only right after a failure, so an older
    // reason left in it does no harm.
    std::string why;

    // Materials.
    for (const auto& mat : model.materials) {
        // Every source material gets an entry, in file order, so a primitive's material index can
        // be used unchanged. The default material is therefore kept outside this list.
        doc->materials.push_back(GltfMaterial{mat.name, Handle<StandardMaterial>::from_value(r.material(mat))});
    }
    doc->default_material = Handle<StandardMaterial>::from_value(StandardMaterial{});

    // Meshes: a primitive that cannot be read is left out.
    for (std::size_t mi = 0; mi < model.meshes.size(); ++mi) {
        const auto& src = model.meshes[mi];
        GltfMesh mesh{src.name, {}};
        for (std::size_t pi = 0; pi < src.primitives.size(); ++pi) {
            const auto& p = src.primitives[pi];
            auto built = r.primitive(p, why);
            if (!built) {
                r.warn("mesh {} primitive {} skipped: {}", mi, pi, why);
                continue;
            }
            GltfPrimitive prim;
            prim.mesh = Handle<Mesh>::from_value(std::move(*built));
            if (p.material >= 0 && static_cast<std::size_t>(p.material) < doc->materials.size())
                prim.material = static_cast<std::size_t>(p.material);
            // Skipped primitives close the gap: if primitive 1 of 3 fails, source primitive 2 ends
            // up at position 1. The mesh itself is added even when it is empty, so the mesh
            // indices held by nodes stay right.
            mesh.primitives.push_back(std::move(prim));
        }
        doc->meshes.push_back(std::move(mesh));
    }

    // Nodes: one parent each and no cycles, or the document is refused (a tree
    // with cycles cannot be spawned).
    const std::size_t node_count = model.nodes.size();
    // Sized up front, because a node may name children that come later in the file. `animated`
    // runs parallel to the nodes and is set further down for skin joints and for nodes that a
    // curve moves.
    doc->nodes.resize(node_count);
    doc->animated.assign(node_count, false);
    for (std::size_t i = 0; i < node_count; ++i) {
        const auto& src = model.nodes[i];
        GltfNode& n = doc->nodes[i];
        n.name = src.name;
        n.transform = node_transform(src);
        if (src.mesh >= 0 && static_cast<std::size_t>(src.mesh) < doc->meshes.size())
            n.mesh = static_cast<std::size_t>(src.mesh);
        for (int c : src.children) {
            if (c < 0 || static_cast<std::size_t>(c) >= node_count) return fail("node child index out of range");
            n.children.push_back(static_cast<std::size_t>(c));
        }
    }
    for (std::size_t i = 0; i < node_count; ++i) {
        for (std::size_t c : doc->nodes[i].children) {
            // The first node to list a child becomes its parent; a second listing, even by the
            // same node, refuses the document. So does a node that lists itself.
            if (doc->nodes[c].parent || c == i) return fail("node " + std::to_string(c) + " has more than one parent");
            doc->nodes[c].parent = i;
        }
    }
    // Target ids top down, each from its parent's. A node that no top node
    // reaches sits on a cycle.
    std::size_t reached = 0;
    std::vector<std::size_t> stack;
    for (std::size_t i = 0; i < node_count; ++i) {
        if (!doc->nodes[i].parent) stack.push_back(i);
    }
    // A node is pushed only by its single parent, so the loop ends even when there is a cycle. If
    // node 0 is a top node while 1 and 2 are each other's child, the stack starts with 0 alone,
    // `reached` stops at 1 instead of 3, and the document is refused.
    while (!stack.empty()) {
        const std::size_t i = stack.back();
        stack.pop_back();
        ++reached;
        GltfNode& n = doc->nodes[i];
        // The parent was popped before its children were pushed, so its id is ready. An unnamed
        // node uses its index in the file instead of a name; renaming or moving a node therefore
        // affects the ids of everything below it.
        const AnimationTargetId up = n.parent ? doc->nodes[*n.parent].target_id : AnimationTargetId::from_names({});
        n.target_id = n.name.empty() ? up.unnamed_child(i) : up.child(n.name);
        stack.insert(stack.end(), n.children.begin(), n.children.end());
    }
    if (reached != node_count) return fail("the node hierarchy has a cycle");

    // Skins: a skin naming a node that does not exist is left out.
    std::vector<std::optional<std::size_t>> skin_map(model.skins.size());
    for (std::size_t si = 0; si < model.skins.size(); ++si) {
        const auto& src = model.skins[si];
        GltfSkin skin;
        skin.name = src.name;
        bool good = true;
        for (int j : src.joints) {
            if (j < 0 || static_cast<std::size_t>(j) >= node_count) {
                good = false;
                why = "joint index out of range";
                break;
            }
            skin.joints.push_back(static_cast<std::size_t>(j));
        }
        std::vector<glm::mat4> ibms;
        if (good && src.inverseBindMatrices >= 0) {
            good = read_mat4s(model, src.inverseBindMatrices, ibms, why);
            // Extra matrices are tolerated, missing ones are not: each joint needs the matrix at
            // its own position.
            if (good && ibms.size() < skin.joints.size()) {
                good = false;
                why = "fewer inverse bind matrices than joints";
            }
        } else if (good) {
            // A skin without inverse bind matrices gets identity for each joint, as glTF defines.
            ibms.assign(skin.joints.size(), glm::mat4(1.0f));
        }
        if (!good) {
            r.warn("skin {} skipped: {}", si, why);
            continue;
        }
        // Only warns; the skin keeps its full joint list here.
        if (skin.joints.size() > kMaxJoints)
            r.warn("skin {} has {} joints; only {} are used", si, skin.joints.size(), kMaxJoints);
        skin.inverse_bindposes = std::make_shared<const std::vector<glm::mat4>>(std::move(ibms));
        for (std::size_t j : skin.joints) doc->animated[j] = true;
        skin_map[si] = doc->skins.size();
        doc->skins.push_back(std::move(skin));
    }
    // Waits until all skins are done, so that the map is complete. A node whose skin was skipped
    // ends up with no skin.
    for (std::size_t i = 0; i < node_count; ++i) {
        const int s = model.nodes[i].skin;
        if (s >= 0 && static_cast<std::size_t>(s) < skin_map.size())
            doc->nodes[i].skin = skin_map[static_cast<std::size_t>(s)];
    }

    // Animations: channels that cannot be read are left out.
    Gltf gltf;
    for (std::size_t ai = 0; ai < model.animations.size(); ++ai) {
        const auto& src = model.animations[ai];
        AnimationClip clip;
        clip.name = src.name;
        for (std::size_t ci = 0; ci < src.channels.size(); ++ci) {
            const auto& ch = src.channels[ci];
            // Passed over silently, unlike an unknown path, because morph weights are valid glTF.
            if (ch.target_path == "weights") continue;  // morph targets are not animated
            VariableCurve curve;
            if (ch.target_path == "translation")
                curve.property = AnimatedProperty::Translation;
            else if (ch.target_path == "rotation")
                curve.property = AnimatedProperty::Rotation;
            else if (ch.target_path == "scale")
                curve.property = AnimatedProperty::Scale;
            else {
                r.warn("animation {} channel {} skipped: unknown path '{}'", ai, ci, ch.target_path);
                continue;
            }
            if (ch.target_node < 0 || static_cast<std::size_t>(ch.target_node) >= node_count || ch.sampler < 0 ||
                static_cast<std::size_t>(ch.sampler) >= src.samplers.size()) {
                r.warn("animation {} channel {} skipped: bad node or sampler", ai, ci);
                continue;
            }
            const auto& smp = src.samplers[static_cast<std::size_t>(ch.sampler)];
            if (smp.interpolation == "STEP")
                curve.interpolation = Interpolation::Step;
            else if (smp.interpolation == "CUBICSPLINE")
                curve.interpolation = Interpolation::CubicSpline;
            else
                curve.interpolation = Interpolation::Linear;
            // Rotations are quaternions with four components; translation and scale have three.
            const int comps = curve.property == AnimatedProperty::Rotation ? 4 : 3;
            if (!read_floats(model, smp.input, curve.times, why) ||
                !read_vec4s(model, smp.output, comps, comps, curve.values, why)) {
                r.warn("animation {} channel {} skipped: {}", ai, ci, why);
                continue;
            }
            const auto node = static_cast<std::size_t>(ch.target_node);
            // The curve is bound to the node's target id rather than its index, so the ids must be
            // final by now. The number of values is judged here: a cubic spline carries three per
            // keyframe, so 4 keyframes need 12.
            if (!clip.add_curve_to_target(doc->nodes[node].target_id, std::move(curve))) {
                r.warn("animation {} channel {} skipped: keyframes do not fit the interpolation", ai, ci);
                continue;
            }
            // Set only once the curve has been accepted, so a node whose channels were all skipped
            // is not marked by them.
            doc->animated[node] = true;
        }
        // A clip is added even if no channel survived, so positions in `animations` match the
        // file's numbering. The handle is copied into the name map before it is moved into the
        // list; the other order would store an emptied handle.
        auto h = Handle<AnimationClip>::from_value(std::move(clip));
        if (!src.name.empty()) gltf.named_animations.emplace(src.name, h);
        gltf.animations.push_back(std::move(h));
    }

    // Scenes: a root that is someone's child, or out of range, is left out.
    std::shared_ptr<const GltfDocument> shared = doc;
    gltf.document = shared;
    for (std::size_t sc = 0; sc < model.scenes.size(); ++sc) {
        Scene scene;
        scene.name = model.scenes[sc].name;
        scene.document = shared;
        for (int n : model.scenes[sc].nodes) {
            // The range test must come first, as it guards the node lookup. A root with a parent
            // is dropped because that node already belongs to its parent's subtree.
            if (n < 0 || static_cast<std::size_t>(n) >= node_count || doc->nodes[static_cast<std::size_t>(n)].parent) {
                r.warn("scene {} root {} skipped", sc, n);
                continue;
            }
            scene.roots.push_back(static_cast<std::size_t>(n));
        }
        auto h = Handle<Scene>::from_value(std::move(scene));
        if (!model.scenes[sc].name.empty()) gltf.named_scenes.emplace(model.scenes[sc].name, h);
        gltf.scenes.push_back(std::move(h));
    }
    // An unset or out-of-range default scene leaves default_scene untouched, so callers must not
    // count on it being set.
    if (model.defaultScene >= 0 && static_cast<std::size_t>(model.defaultScene) < gltf.scenes.size())
        gltf.default_scene = static_cast<std::size_t>(model.defaultScene);
    return gltf;
}

}  // namespace engine
