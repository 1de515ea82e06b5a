#pragma once
// The renderer's thin layer over OpenGL, written once for every pass: shader
// programs, sampler settings, interleaved vertex layouts and tiny textures.

#include "engine/render/image.hpp"

#include <epoxy/gl.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace engine {

inline constexpr const char* kGlslVersion = "#version 330 core\n";

// Uniform-block bindings every program shares, and the shadow map's unit
// (out of the way of material textures).
inline constexpr GLuint kViewBinding = 0, kLightsBinding = 1, kJointsBinding = 2, kMaterialBinding = 3;
inline constexpr GLenum kShadowUnit = 15;
// The standard material's textures, in unit order.
inline constexpr int kStandardTextureCount = 5;

// Builds a program; on failure 0, with the compiler's complaint appended to
// `error` when given, else logged as an error.
GLuint build_program(std::string_view vertex_source, std::string_view fragment_source, std::string_view name,
                     std::string* error);

// A linked program of the mesh pipeline and the uniforms the draws set.
struct ProgramInfo {
    GLuint id = 0;
    GLint model = -1, normal_matrix = -1, skinned = -1, base_color = -1, emissive = -1, pbr = -1, flags = -1,
          alpha_mode = -1, shadow_receiver = -1;
};

// Binds the shared blocks and the standard samplers of a freshly linked
// program and looks up its per-draw uniforms.
ProgramInfo describe_program(GLuint program);

// A material's own source without its #version line (the prelude has one).
std::string without_version(std::string_view source);

// The vertex stage of the standard material, also used by extensions and
// the shadow pass.
std::string standard_vertex_source();

GLint gl_address_mode(ImageAddressMode mode);
GLint gl_min_filter(const ImageSampler& sampler, bool mipmapped);

// NaN level-of-detail clamps would make equal settings compare unequal (and
// a sampler object per frame); they fall back to the defaults.
ImageSampler sanitized(ImageSampler sampler);

// Every sampler setting through one setter pair, so a texture's own
// parameters and a sampler object say the same. `max_anisotropy` is the
// driver's limit, 0 without anisotropic filtering.
template <class SetInt, class SetFloat>
void apply_sampler(const ImageSampler& raw, bool mipmapped, float max_anisotropy, SetInt seti, SetFloat setf) {
    const ImageSampler s = sanitized(raw);
    seti(GL_TEXTURE_MIN_FILTER, gl_min_filter(s, mipmapped));
    seti(GL_TEXTURE_MAG_FILTER, s.mag_filter == ImageFilterMode::Linear ? GL_LINEAR : GL_NEAREST);
    seti(GL_TEXTURE_WRAP_S, gl_address_mode(s.address_mode_u));
    seti(GL_TEXTURE_WRAP_T, gl_address_mode(s.address_mode_v));
    seti(GL_TEXTURE_WRAP_R, gl_address_mode(s.address_mode_w));
    setf(GL_TEXTURE_MIN_LOD, s.lod_min_clamp);
    setf(GL_TEXTURE_MAX_LOD, s.lod_max_clamp);
    if (max_anisotropy >= 1.0f)
        setf(GL_TEXTURE_MAX_ANISOTROPY_EXT,
             std::clamp(static_cast<float>(std::max<std::uint16_t>(s.anisotropy_clamp, 1)), 1.0f, max_anisotropy));
}

// The driver's anisotropy limit, 0 where it has no anisotropic filtering.
float query_max_anisotropy();

// One attribute of an interleaved vertex. Float types are read as floats,
// integer types as integers (glVertexAttribIPointer).
struct VertexAttribute {
    GLuint location;
    GLint components;
    std::size_t offset;
    GLenum type = GL_FLOAT;
};

// Describes the vertex layout of the bound vertex array and array buffer.
void set_vertex_layout(std::size_t stride, std::initializer_list<VertexAttribute> attributes);

// A 1 × 1 RGBA8 texture of one colour, sampled nearest.
GLuint solid_texture(std::uint8_t r, std::uint8_t g, std::uint8_t b);

// Linear-filtered, edge-clamped sampling set on the bound 2D texture: the
// renderer's own intermediate images.
void set_linear_clamped();

}  // namespace engine
