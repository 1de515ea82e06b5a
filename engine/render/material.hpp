#pragma once
// The standard physically based material, with glTF metallic-roughness
// meaning.

#include "engine/render/color.hpp"
#include "engine/render/image.hpp"

#include <memory>
#include <optional>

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
};

}  // namespace engine
