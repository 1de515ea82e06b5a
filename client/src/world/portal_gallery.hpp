// A developer showcase on the second map: a row of six numbered exhibits,
// each a portal surface in a frame of generated meshes (crossed rings, a
// cylinder, a sphere, a spiral ribbon, a ring of blocks, a Möbius band), some
// of them turning, each lit blue and marked by its number on the screen.
// PELMORA_PORTAL_GALLERY=0 leaves it out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <glm/glm.hpp>

#include "engine/ecs/commands.hpp"
#include "engine/ecs/entity.hpp"
#include "engine/render/mesh.hpp"
#include "world/custom_material.hpp"

namespace world {

struct PortalMaterial;

inline constexpr const char* PORTAL_SURFACE_SHADER = "shaders/portal_surface.glsl";
inline constexpr int GALLERY_EXHIBITS = 6;
inline constexpr float GALLERY_FIRST_X = 83.5f;
inline constexpr float GALLERY_SPACING = 5.0f;
inline constexpr float GALLERY_Z = 114.0f;
// How far above an exhibit's foot its number floats.
inline constexpr float GALLERY_LABEL_LIFT = 3.6f;

// The exhibits' see-through surfaces, drawn wholly by their shader. Blended,
// and both sides drawn.
struct PortalSurfaceMaterial : ShaderOnlyMaterial {
    static constexpr const char* NAME = "portal_surface";
    static CustomMaterialSettings settings() {
        return {PORTAL_SURFACE_SHADER, engine::AlphaMode::blend(), std::nullopt};
    }
};

using PortalSurfaceMaterial3d = Material3d<PortalSurfaceMaterial>;

// On each exhibit root: its number, 1 to 6.
struct GalleryIndex {
    std::size_t n = 0;
    friend bool operator==(const GalleryIndex&, const GalleryIndex&) = default;
};

// A steady turn about `axis` (in the entity's own frame), radians per second.
struct Spin {
    glm::vec3 axis{0.0f, 1.0f, 0.0f};
    float speed = 0.0f;
    friend bool operator==(const Spin&, const Spin&) = default;
};

// On each exhibit's number label.
struct GalleryLabel {};

// The label entity of each exhibit number.
struct GalleryLabelMap {
    std::unordered_map<std::size_t, engine::Entity> labels;
};

// The surface material kind, GalleryLabelMap, spin_system and
// gallery_labels_system (in every state).
struct PortalGalleryPlugin {
    void build(engine::App& app) const;
};

// A triangle list (position, normal, uv; 32-bit indices) from its lists.
engine::Mesh finish(std::vector<glm::vec3> positions, std::vector<glm::vec3> normals, std::vector<glm::vec2> uvs,
                    std::vector<std::uint32_t> indices);

// The generated frame meshes.
// A ring in the XY plane around Z: centre line 1.15, tube 0.07, 48 × 8.
engine::Mesh gallery_torus_mesh();
// An open cylinder around Y: radius 1.05, y −1.35..1.35, 48 segments.
engine::Mesh gallery_band_mesh();
// A flat ribbon 1.75 turns around Y: radii 0.8..1.3, y −1.5..1.5, 96 segments.
engine::Mesh gallery_helix_mesh();
// A Möbius band in the XY plane around Z: centre line 1.05, half-width 0.38, 72 × 8.
engine::Mesh gallery_mobius_mesh();

// `v` scaled to unit length, or `fallback` when its length has no finite,
// positive reciprocal (zero, too small, too large or not a number).
glm::vec3 unit_or(glm::vec3 v, glm::vec3 fallback);

// Whether PELMORA_PORTAL_GALLERY (its value, none when unset) switches the
// gallery off: only the exact text "0" does.
bool gallery_switched_off(const std::optional<std::string_view>& value);

// Called by the map switch on building a map other than Main: the six
// exhibits with fresh materials and meshes, unless switched off.
void spawn_gallery(engine::Commands& commands, engine::Assets<engine::Mesh>& meshes,
                   engine::Assets<engine::StandardMaterial>& materials, engine::Assets<PortalMaterial>& portals,
                   engine::Assets<PortalSurfaceMaterial>& surfaces);

// Every frame: each Spin turns its entity by speed × the frame's duration.
void spin_system(engine::World& world);

// Every frame, with exactly one game camera and one world-label layer: one
// label per exhibit, placed over it on the screen (hidden when that point
// cannot be projected); labels of exhibits that are gone are removed.
void gallery_labels_system(engine::World& world);

}  // namespace world
