#include "engine/asset/gltf.hpp"

#include "engine/asset/decode.hpp"

#include "engine/asset/tinygltf.hpp"

#include <spdlog/spdlog.h>

#include <glm/gtc/type_ptr.hpp>

#include <algorithm>
#include <cstring>

namespace engine {

namespace {

// ------------------------------------------------------------ accessors ---

float read_component(const std::uint8_t* p, int ctype, bool normalized) {
    switch (ctype) {
        case TINYGLTF_COMPONENT_TYPE_FLOAT: {
            float f;
            std::memcpy(&f, p, 4);
            return f;
        }
        case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE:
            return normalized ? p[0] / 255.0f : static_cast<float>(p[0]);
        case TINYGLTF_COMPONENT_TYPE_BYTE: {
            const auto v = static_cast<std::int8_t>(p[0]);
            return normalized ? std::max(v / 127.0f, -1.0f) : static_cast<float>(v);
        }
        case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT: {
            std::uint16_t v;
            std::memcpy(&v, p, 2);
            return normalized ? v / 65535.0f : static_cast<float>(v);
        }
        case TINYGLTF_COMPONENT_TYPE_SHORT: {
            std::int16_t v;
            std::memcpy(&v, p, 2);
            return normalized ? std::max(v / 32767.0f, -1.0f) : static_cast<float>(v);
        }
        case TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT: {
            std::uint32_t v;
            std::memcpy(&v, p, 4);
            return static_cast<float>(v);
        }
        default:
            return 0.0f;
    }
}

struct AccessorView {
    const std::uint8_t* base = nullptr;
    std::size_t stride = 0;
    std::size_t count = 0;
    int components = 0;
    int component_type = 0;
    int component_size = 0;
    bool normalized = false;
};

// Checks every byte the accessor would touch against its buffer view and buffer.
std::optional<AccessorView> view_accessor(const tinygltf::Model& m, int index, std::string& why) {
    if (index < 0 || static_cast<std::size_t>(index) >= m.accessors.size()) {
        why = "accessor index out of range";
        return std::nullopt;
    }
    const tinygltf::Accessor& a = m.accessors[static_cast<std::size_t>(index)];
    if (a.sparse.isSparse) {
        why = "sparse accessors are not supported";
        return std::nullopt;
    }
    if (a.bufferView < 0 || static_cast<std::size_t>(a.bufferView) >= m.bufferViews.size()) {
        why = "accessor without a valid buffer view";
        return std::nullopt;
    }
    const tinygltf::BufferView& bv = m.bufferViews[static_cast<std::size_t>(a.bufferView)];
    if (bv.buffer < 0 || static_cast<std::size_t>(bv.buffer) >= m.buffers.size()) {
        why = "buffer view without a valid buffer";
        return std::nullopt;
    }
    const tinygltf::Buffer& buf = m.buffers[static_cast<std::size_t>(bv.buffer)];
    const int csize = tinygltf::GetComponentSizeInBytes(static_cast<std::uint32_t>(a.componentType));
    const int comps = tinygltf::GetNumComponentsInType(static_cast<std::uint32_t>(a.type));
    if (csize <= 0 || comps <= 0) {
        why = "unknown accessor type";
        return std::nullopt;
    }
    const std::uint64_t elem = static_cast<std::uint64_t>(csize) * static_cast<std::uint64_t>(comps);
    const std::uint64_t stride = bv.byteStride == 0 ? elem : bv.byteStride;
    if (stride < elem) {
        why = "byte stride smaller than an element";
        return std::nullopt;
    }
    const std::uint64_t view_end = static_cast<std::uint64_t>(bv.byteOffset) + bv.byteLength;
    if (view_end > buf.data.size()) {
        why = "buffer view reaches past its buffer";
        return std::nullopt;
    }
    AccessorView v;
    v.count = a.count;
    if (a.count > 0) {
        const std::uint64_t start = static_cast<std::uint64_t>(bv.byteOffset) + a.byteOffset;
        // Counts are bounded by the buffer size, so this cannot overflow in 64 bits.
        if (a.count > buf.data.size() || start > view_end) {
            why = "accessor reaches past its buffer view";
            return std::nullopt;
        }
        const std::uint64_t end = start + stride * (a.count - 1) + elem;
        if (end > view_end) {
            why = "accessor reaches past its buffer view";
            return std::nullopt;
        }
        v.base = buf.data.data() + start;
    }
    v.stride = static_cast<std::size_t>(stride);
    v.components = comps;
    v.component_type = a.componentType;
    v.component_size = csize;
    v.normalized = a.normalized;
    return v;
}

// Every element as up to four floats (missing components 0).
bool read_vec4s(const tinygltf::Model& m, int index, int min_components, int max_components,
                std::vector<glm::vec4>& out, std::string& why) {
    const auto v = view_accessor(m, index, why);
    if (!v) return false;
    if (v->components < min_components || v->components > max_components) {
        why = "accessor has the wrong element type";
        return false;
    }
    out.resize(v->count);
    for (std::size_t i = 0; i < v->count; ++i) {
        const std::uint8_t* p = v->base + i * v->stride;
        glm::vec4 e(0.0f);
        for (int c = 0; c < v->components; ++c)
            e[c] = read_component(p + c * v->component_size, v->component_type, v->normalized);
        out[i] = e;
    }
    return true;
}

bool read_floats(const tinygltf::Model& m, int index, std::vector<float>& out, std::string& why) {
    std::vector<glm::vec4> tmp;
    if (!read_vec4s(m, index, 1, 1, tmp, why)) return false;
    out.resize(tmp.size());
    for (std::size_t i = 0; i < tmp.size(); ++i) out[i] = tmp[i].x;
    return true;
}

bool read_mat4s(const tinygltf::Model& m, int index, std::vector<glm::mat4>& out, std::string& why) {
    const auto v = view_accessor(m, index, why);
    if (!v) return false;
    if (v->components != 16 || v->component_type != TINYGLTF_COMPONENT_TYPE_FLOAT) {
        why = "inverse bind matrices are not float 4x4 matrices";
        return false;
    }
    out.resize(v->count);
    for (std::size_t i = 0; i < v->count; ++i) std::memcpy(glm::value_ptr(out[i]), v->base + i * v->stride, 64);
    return true;
}

bool read_indices(const tinygltf::Model& m, int index, std::vector<std::uint32_t>& out, std::string& why) {
    const auto v = view_accessor(m, index, why);
    if (!v) return false;
    if (v->components != 1) {
        why = "indices are not scalars";
        return false;
    }
    out.resize(v->count);
    for (std::size_t i = 0; i < v->count; ++i) {
        const std::uint8_t* p = v->base + i * v->stride;
        switch (v->component_type) {
            case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE:
                out[i] = p[0];
                break;
            case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT: {
                std::uint16_t s;
                std::memcpy(&s, p, 2);
                out[i] = s;
                break;
            }
            case TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT:
                std::memcpy(&out[i], p, 4);
                break;
            default:
                why = "indices of a signed or float type";
                return false;
        }
    }
    return true;
}

// ---------------------------------------------------------------- reader ---

class Reader {
public:
    Reader(const tinygltf::Model& m, std::string_view name) : m_(m), name_(name) {}

    template <class... A>
    void warn(fmt::format_string<A...> f, A&&... args) {
        spdlog::warn("gltf {}: {}", name_, fmt::format(f, std::forward<A>(args)...));
    }

    std::shared_ptr<Image> image(int texture_index, ImageFormat format) {
        if (texture_index < 0 || static_cast<std::size_t>(texture_index) >= m_.textures.size()) return nullptr;
        const tinygltf::Texture& tex = m_.textures[static_cast<std::size_t>(texture_index)];
        if (tex.source < 0 || static_cast<std::size_t>(tex.source) >= m_.images.size()) return nullptr;
        const auto key = std::make_tuple(tex.source, tex.sampler, format == ImageFormat::Rgba8Srgb);
        if (auto it = images_.find(key); it != images_.end()) return it->second;
        const tinygltf::Image& src = m_.images[static_cast<std::size_t>(tex.source)];
        std::shared_ptr<Image> img;
        if (src.width > 0 && src.height > 0 && src.component == 4 && src.bits == 8 &&
            src.image.size() == static_cast<std::size_t>(src.width) * static_cast<std::size_t>(src.height) * 4) {
            img = std::make_shared<Image>();
            img->size = glm::uvec2(static_cast<unsigned>(src.width), static_cast<unsigned>(src.height));
            img->format = format;
            img->data = src.image;
            if (tex.sampler >= 0 && static_cast<std::size_t>(tex.sampler) < m_.samplers.size()) {
                img->sampler = sampler(m_.samplers[static_cast<std::size_t>(tex.sampler)]);
            } else {
                img->sampler.address_mode_u = img->sampler.address_mode_v = ImageAddressMode::Repeat;  // glTF's default
            }
        }
        images_[key] = img;
        return img;
    }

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
                out.min_filter = out.mipmap_filter = out.mag_filter;
                break;  // unset: follow magnification
        }
        out.mipmaps = s.minFilter >= TINYGLTF_TEXTURE_FILTER_NEAREST_MIPMAP_NEAREST &&
                      s.minFilter <= TINYGLTF_TEXTURE_FILTER_LINEAR_MIPMAP_LINEAR;
        return out;
    }

    StandardMaterial material(const tinygltf::Material& mat) {
        StandardMaterial out;
        const auto& pbr = mat.pbrMetallicRoughness;
        if (pbr.baseColorFactor.size() == 4) {
            // glTF factors are linear already.
            out.base_color = Color::linear_rgb(
                static_cast<float>(pbr.baseColorFactor[0]), static_cast<float>(pbr.baseColorFactor[1]),
                static_cast<float>(pbr.baseColorFactor[2]), static_cast<float>(pbr.baseColorFactor[3]));
        }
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
        if (mat.doubleSided) out.cull_mode.reset();
        out.unlit = mat.extensions.count("KHR_materials_unlit") != 0;
        return out;
    }

    std::optional<Mesh> primitive(const tinygltf::Primitive& p, std::string& why) {
        if (p.mode != -1 && p.mode != TINYGLTF_MODE_TRIANGLES && p.mode != TINYGLTF_MODE_LINE) {
            why = "only triangle lists and line lists are drawn";
            return std::nullopt;
        }
        Mesh mesh;
        mesh.topology = p.mode == TINYGLTF_MODE_LINE ? PrimitiveTopology::LineList : PrimitiveTopology::TriangleList;
        const auto attr = [&](const char* name) -> int {
            const auto it = p.attributes.find(name);
            return it == p.attributes.end() ? -1 : it->second;
        };
        std::vector<glm::vec4> tmp;
        if (attr("POSITION") < 0) {
            why = "no POSITION attribute";
            return std::nullopt;
        }
        if (!read_vec4s(m_, attr("POSITION"), 3, 3, tmp, why)) return std::nullopt;
        mesh.positions.reserve(tmp.size());
        for (const auto& v : tmp) mesh.positions.emplace_back(v);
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
        if (attr("TEXCOORD_0") >= 0) {
            if (!read_vec4s(m_, attr("TEXCOORD_0"), 2, 2, tmp, why) || !same_count("TEXCOORD_0")) return std::nullopt;
            for (const auto& v : tmp) mesh.uvs.emplace_back(v);
        }
        if (attr("COLOR_0") >= 0) {
            const int acc = attr("COLOR_0");
            if (!read_vec4s(m_, acc, 3, 4, tmp, why) || !same_count("COLOR_0")) return std::nullopt;
            const bool rgb = tinygltf::GetNumComponentsInType(
                                 static_cast<std::uint32_t>(m_.accessors[static_cast<std::size_t>(acc)].type)) == 3;
            for (auto v : tmp) {
                if (rgb) v.a = 1.0f;
                mesh.colors.push_back(v);
            }
        }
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
            for (std::uint32_t i : mesh.indices) {
                if (i >= n) {
                    why = "index past the last vertex";
                    return std::nullopt;
                }
            }
        }
        if (mesh.normals.empty() && mesh.topology == PrimitiveTopology::TriangleList) mesh.compute_normals();
        return mesh;
    }

private:
    const tinygltf::Model& m_;
    std::string name_;
    std::map<std::tuple<int, int, bool>, std::shared_ptr<Image>> images_;
};

Transform node_transform(const tinygltf::Node& n) {
    if (n.matrix.size() == 16) {
        glm::mat4 m;
        for (int i = 0; i < 16; ++i) glm::value_ptr(m)[i] = static_cast<float>(n.matrix[static_cast<std::size_t>(i)]);
        return Transform::from_matrix(m);
    }
    Transform t;
    if (n.translation.size() == 3)
        t.translation = glm::vec3(static_cast<float>(n.translation[0]), static_cast<float>(n.translation[1]),
                                  static_cast<float>(n.translation[2]));
    if (n.rotation.size() == 4)
        t.rotation = glm::normalize(glm::quat(static_cast<float>(n.rotation[3]), static_cast<float>(n.rotation[0]),
                                              static_cast<float>(n.rotation[1]), static_cast<float>(n.rotation[2])));
    if (n.scale.size() == 3)
        t.scale =
            glm::vec3(static_cast<float>(n.scale[0]), static_cast<float>(n.scale[1]), static_cast<float>(n.scale[2]));
    return t;
}

// ------------------------------------------------------- file callbacks ---

// tinygltf asks whether a file exists and then reads it: the bytes of the
// first call are kept for the second, so each file is read once.
struct FsContext {
    const GltfFileReader* reader;
    std::map<std::string, std::optional<std::vector<std::uint8_t>>> cache;
    const std::optional<std::vector<std::uint8_t>>& get(const std::string& path) {
        auto it = cache.find(path);
        if (it == cache.end()) {
            it = cache.emplace(path, (reader != nullptr && *reader) ? (*reader)(path) : std::nullopt).first;
        }
        return it->second;
    }
};

bool fs_exists(const std::string& path, void* user) { return static_cast<FsContext*>(user)->get(path).has_value(); }
std::string fs_expand(const std::string& path, void*) { return path; }  // no ~ or $VAR expansion
bool fs_read(std::vector<unsigned char>* out, std::string* err, const std::string& path, void* user) {
    auto* ctx = static_cast<FsContext*>(user);
    const auto& bytes = ctx->get(path);
    if (!bytes) {
        if (err != nullptr) *err += "cannot read " + path + "\n";
        return false;
    }
    *out = *bytes;
    ctx->cache.erase(path);
    return true;
}
bool fs_write(std::string* err, const std::string&, const std::vector<unsigned char>&, void*) {
    if (err != nullptr) *err += "writing is not allowed\n";
    return false;
}

// Images are decoded with a size limit; one that fails leaves its textures out.
bool load_image_data(tinygltf::Image* image, const int index, std::string*, std::string* warn, int, int,
                     const unsigned char* bytes, int size, void*) {
    std::string why;
    auto decoded =
        decode_image_rgba8(std::span<const std::uint8_t>(bytes, size > 0 ? static_cast<std::size_t>(size) : 0), &why);
    if (!decoded) {
        if (warn != nullptr) *warn += "image " + std::to_string(index) + " skipped: " + why + "\n";
        image->image.clear();
        image->width = image->height = 0;
        return true;
    }
    image->width = static_cast<int>(decoded->width);
    image->height = static_cast<int>(decoded->height);
    image->component = 4;
    image->bits = 8;
    image->pixel_type = TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE;
    image->image = std::move(decoded->rgba);
    return true;
}

}  // namespace

std::optional<Gltf> parse_gltf(std::span<const std::uint8_t> bytes, const std::string& base_dir,
                               const GltfFileReader& reader, std::string_view name, std::string* error) {
    const auto fail = [&](std::string why) -> std::optional<Gltf> {
        if (error != nullptr) *error = std::move(why);
        return std::nullopt;
    };
    if (bytes.size() > 0xFFFFFFFFu) return fail("file too large");

    tinygltf::TinyGLTF loader;
    FsContext ctx{&reader, {}};
    loader.SetFsCallbacks(tinygltf::FsCallbacks{&fs_exists, &fs_expand, &fs_read, &fs_write, &ctx});
    loader.SetImageLoader(&load_image_data, nullptr);
    tinygltf::Model model;
    std::string err, warn;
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
    std::string why;

    // Materials.
    for (const auto& mat : model.materials) {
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
            mesh.primitives.push_back(std::move(prim));
        }
        doc->meshes.push_back(std::move(mesh));
    }

    // Nodes: one parent each and no cycles, or the document is refused (a tree
    // with cycles cannot be spawned).
    const std::size_t node_count = model.nodes.size();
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
            if (doc->nodes[c].parent || c == i) return fail("node " + std::to_string(c) + " has more than one parent");
            doc->nodes[c].parent = i;
        }
    }
    for (std::size_t i = 0; i < node_count; ++i) {
        std::vector<std::string> names;
        std::optional<std::size_t> cur = i;
        std::size_t steps = 0;
        while (cur) {
            if (++steps > node_count) return fail("the node hierarchy has a cycle");
            names.push_back(doc->nodes[*cur].name);
            cur = doc->nodes[*cur].parent;
        }
        std::reverse(names.begin(), names.end());
        doc->nodes[i].target_id = AnimationTargetId::from_names(names);
    }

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
            if (good && ibms.size() < skin.joints.size()) {
                good = false;
                why = "fewer inverse bind matrices than joints";
            }
        } else if (good) {
            ibms.assign(skin.joints.size(), glm::mat4(1.0f));
        }
        if (!good) {
            r.warn("skin {} skipped: {}", si, why);
            continue;
        }
        if (skin.joints.size() > kMaxJoints)
            r.warn("skin {} has {} joints; only {} are used", si, skin.joints.size(), kMaxJoints);
        skin.inverse_bindposes = std::make_shared<const std::vector<glm::mat4>>(std::move(ibms));
        for (std::size_t j : skin.joints) doc->animated[j] = true;
        skin_map[si] = doc->skins.size();
        doc->skins.push_back(std::move(skin));
    }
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
            const int comps = curve.property == AnimatedProperty::Rotation ? 4 : 3;
            if (!read_floats(model, smp.input, curve.times, why) ||
                !read_vec4s(model, smp.output, comps, comps, curve.values, why)) {
                r.warn("animation {} channel {} skipped: {}", ai, ci, why);
                continue;
            }
            const auto node = static_cast<std::size_t>(ch.target_node);
            if (!clip.add_curve_to_target(doc->nodes[node].target_id, std::move(curve))) {
                r.warn("animation {} channel {} skipped: keyframes do not fit the interpolation", ai, ci);
                continue;
            }
            doc->animated[node] = true;
        }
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
    if (model.defaultScene >= 0 && static_cast<std::size_t>(model.defaultScene) < gltf.scenes.size())
        gltf.default_scene = static_cast<std::size_t>(model.defaultScene);
    return gltf;
}

}  // namespace engine
