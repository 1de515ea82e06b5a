#pragma once
// The standard physically based material, with glTF metallic-roughness
// meaning.

#include "engine/render/color.hpp"
#include "engine/render/image.hpp"

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

namespace engine {

enum class AlphaModeKind : std::uint8_t { Opaque, Mask, Blend, Premultiplied, Add, Multiply };

struct AlphaMode {
    AlphaModeKind kind = AlphaModeKind::Opaque;
    float cutoff = 0.5f;  // Mask: fragments with alpha below it are dropped
    static AlphaMode opaque() { return {}; }
    static AlphaMode mask(float cutoff) { return {AlphaModeKind::Mask, cutoff}; }
    static AlphaMode blend() { return {AlphaModeKind::Blend, 0.5f}; }
    static AlphaMode premultiplied() { return {AlphaModeKind::Premultiplied, 0.5f}; }
    static AlphaMode add() { return {AlphaModeKind::Add, 0.5f}; }
    static AlphaMode multiply() { return {AlphaModeKind::Multiply, 0.5f}; }
    // Opaque and mask write depth and go in the opaque pass.
    bool is_transparent() const { return kind != AlphaModeKind::Opaque && kind != AlphaModeKind::Mask; }
};

enum class Face : std::uint8_t { Front, Back };

struct StandardMaterial {
    Color base_color = Color::white();
    std::shared_ptr<Image> base_color_texture;
    Color emissive = Color::black();  // linear; added after the exposure
    std::shared_ptr<Image> emissive_texture;
    float perceptual_roughness = 0.5f;
    float metallic = 0.0f;
    std::shared_ptr<Image> metallic_roughness_texture;  // glTF: roughness in G, metallic in B
    float reflectance = 0.5f;                           // 0.5 is 4 % at normal incidence
    std::shared_ptr<Image> normal_map_texture;
    std::shared_ptr<Image> occlusion_texture;  // R
    AlphaMode alpha_mode;
    bool unlit = false;
    // Lights the back of a face with its flipped normal; culling is separate.
    bool double_sided = false;
    std::optional<Face> cull_mode = Face::Back;  // counter-clockwise is the front
    // Moves the surface towards the camera (positive) in depth units, so
    // decals and outlines win over coplanar surfaces.
    float depth_bias = 0.0f;
    // Takes the distance fog of cameras that have one.
    bool fog_enabled = true;
};

// A texture a material's own shader samples, by the sampler's uniform name.
// The image's sampler settings apply.
struct MaterialTexture {
    std::string uniform_name;
    std::shared_ptr<Image> image;
};

// The uniform block and textures of a material's own shader code.
struct MaterialBindings {
    // The std140 bytes of the shader's `layout(std140) uniform Material { ... };`.
    std::vector<std::uint8_t> uniform_data;
    std::vector<MaterialTexture> textures;

    template <class T>
    void set_uniform_data(const T& value) {
        static_assert(std::is_trivially_copyable_v<T>);
        uniform_data.resize(sizeof(T));
        std::memcpy(uniform_data.data(), &value, sizeof(T));
    }
};

// A material with its own GLSL 330 program. One source holds both stages:
// it is compiled once with VERTEX and once with FRAGMENT defined, after a
// prelude that declares the View and Lights blocks, u_model, u_normal_matrix,
// the vertex attributes a_position, a_normal, a_uv, a_color (vertex stage) and
// the varyings v_world_position, v_normal, v_uv, v_color (written by the
// vertex stage, read by the fragment stage). The vertex stage may call
// pass_vertex(position), which writes the varyings and gl_Position for a
// point in the mesh's own space. The fragment stage declares its own
// `out vec4`. A leading #version line in the source is dropped.
// A source that does not build is one warning, and the material is drawn as
// nothing until its source changes. An empty source (the shader asset not
// loaded yet, or missing, which the asset loader reports) draws nothing
// without a word; set the source and call mark_changed() once it arrives.
struct CustomMaterial {
    std::string name;  // for logs, e.g. the shader's path
    std::string shader_source;
    MaterialBindings bindings;
    AlphaMode alpha_mode;
    std::optional<Face> cull_mode = Face::Back;
    float depth_bias = 0.0f;

    // Call after changing the source or the bindings.
    void mark_changed() { ++revision_; }
    std::uint64_t revision() const { return revision_; }

private:
    std::uint64_t revision_ = 0;
};

// The standard material with its fragment stage replaced. The fragment
// source is appended to the standard fragment library (the standard uniforms,
// samplers and lights, the lighting functions, standard_fragment() and the
// output o_color) and brings its own main(). Its bindings add the Material
// block and textures after the standard ones. Alpha mode, culling and depth
// bias are those of the base.
struct ExtendedMaterial {
    StandardMaterial base;
    std::string name;
    std::string fragment_source;
    MaterialBindings bindings;

    void mark_changed() { ++revision_; }
    std::uint64_t revision() const { return revision_; }

private:
    std::uint64_t revision_ = 0;
};

}  // namespace engine
