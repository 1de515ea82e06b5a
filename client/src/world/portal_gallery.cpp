/*
 * Builds a row of numbered portal designs on the remote isle, turns their moving parts and keeps a
 * number floating over them on screen. spawn_gallery makes the shared meshes and materials once,
 * then gives each exhibit a root at ground level with its parts and a light as children. After
 * that two systems work per frame: one advances whatever carries a Spin, the other matches the
 * roots' GalleryIndex against the label map, creating, placing and removing UI labels. Labels live
 * under the HUD's label layer and not under the exhibits, so the map is what ties the two
 * together.
 */
#include "world/portal_gallery.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>
#include <utility>

#include <fmt/format.h>
#include <glm/gtc/quaternion.hpp>

#include "engine/app/app.hpp"
#include "engine/ecs/components.hpp"
#include "engine/ecs/world.hpp"
#include "engine/platform/env.hpp"
#include "engine/platform/time.hpp"
#include "engine/render/light.hpp"
#include "engine/render/render_plugin.hpp"
#include "engine/ui/ui.hpp"
#include "map.hpp"
#include "ui/hud/hud_state.hpp"
#include "world/camera.hpp"
#include "world/mod.hpp"
#include "world/portal.hpp"
#include "world/terrain.hpp"

namespace world {

using engine::ChildSpawner;
using engine::Color;
using engine::Entity;
using engine::Handle;
using engine::Mesh;
using engine::StandardMaterial;
using engine::Transform;
using engine::Visibility;
using engine::World;

namespace {

constexpr float TAU = 2.0f * std::numbers::pi_v<float>;
constexpr glm::vec3 X_AXIS{1.0f, 0.0f, 0.0f};
constexpr glm::vec3 Y_AXIS{0.0f, 1.0f, 0.0f};
constexpr glm::vec3 Z_AXIS{0.0f, 0.0f, 1.0f};
// The constructor takes w first, so this is the identity rotation; spin_system relies on the same
// order.
const glm::quat NO_TURN{1.0f, 0.0f, 0.0f, 0.0f};
// Where each exhibit's surface and light hang above its foot.
constexpr float FRAME_HEIGHT = 1.5f;
constexpr float LABEL_FONT_SIZE = 18.0f;
// The label's anchor sits this far right of and below the text's top left.
constexpr glm::vec2 LABEL_OFFSET{10.0f, 20.0f};

// Triangles over a grid of `rows` + 1 rings of `points` + 1 vertices each.
void push_grid_triangles(std::vector<std::uint32_t>& indices, std::uint32_t rows, std::uint32_t points) {
    // Expects the vertices ring by ring from index 0. With 8 points the stride is 9, so cell b =
    // 1, i = 2 starts at v = 11 and gives the triangles 11, 20, 12 and 20, 21, 12.
    const std::uint32_t stride = points + 1;
    for (std::uint32_t b = 0; b < rows; ++b) {
        for (std::uint32_t i = 0; i < points; ++i) {
            const std::uint32_t v = stride * b + i;
            indices.insert(indices.end(), {v, v + stride, v + 1, v + stride, v + stride + 1, v + 1});
        }
    }
}

// The Möbius band's surface at angle θ around it and s (−1..1) across it.
glm::vec3 mobius_point(float theta, float s) {
    // The half angle gives the band its half twist: at θ = 0 the edge s = 1 lies at radius 1.43,
    // after a full turn at 0.67, which is where s = -1 began.
    const float w = 0.38f * s;
    const float r = 1.05f + w * std::cos(theta / 2.0f);
    return {r * std::cos(theta), r * std::sin(theta), w * std::sin(theta / 2.0f)};
}

// What the six exhibits share of one build.
struct Ctx {
    // Exhibits refer to these handles instead of adding assets of their own, so changing one
    // material changes every part drawn with it.
    Handle<StandardMaterial> stone, metal;
    Handle<PortalMaterial> portal;
    Handle<PortalSurfaceMaterial> surface;
    Handle<Mesh> quad, torus, band, sphere, helix, block, mobius;
};

Ctx make_ctx(engine::Assets<Mesh>& meshes, engine::Assets<StandardMaterial>& materials,
             engine::Assets<PortalMaterial>& portals, engine::Assets<PortalSurfaceMaterial>& surfaces) {
    StandardMaterial stone;
    stone.base_color = Color::srgb(0.24f, 0.23f, 0.21f);
    stone.perceptual_roughness = 0.95f;
    stone.metallic = 0.0f;
    StandardMaterial metal;
    metal.base_color = Color::srgb(0.18f, 0.19f, 0.26f);
    metal.perceptual_roughness = 0.35f;
    metal.metallic = 0.85f;
    // No culling: the spiral ribbon and the Möbius band are single sheets without thickness, and
    // their back faces would vanish from view.
    metal.cull_mode = std::nullopt;
    Ctx c;
    c.stone = materials.add(std::move(stone));
    c.metal = materials.add(std::move(metal));
    c.portal = portals.add(PortalMaterial{});
    c.surface = surfaces.add(PortalSurfaceMaterial{});
    // Same size as the surface of a real portal; the exhibits scale it down to fit their frames.
    c.quad = meshes.add(engine::rectangle_mesh(1.8f, 3.0f));
    c.torus = meshes.add(gallery_torus_mesh());
    c.band = meshes.add(gallery_band_mesh());
    c.sphere = meshes.add(engine::uv_sphere_mesh(0.85f, 24, 16));
    c.helix = meshes.add(gallery_helix_mesh());
    c.block = meshes.add(engine::cuboid_mesh(0.16f, 0.30f, 0.34f));
    c.mobius = meshes.add(gallery_mobius_mesh());
    return c;
}

Transform at(glm::vec3 position, glm::quat rotation = NO_TURN, float scale = 1.0f) {
    return Transform::from_translation(position).with_rotation(rotation).with_scale(glm::vec3(scale));
}
glm::quat about(glm::vec3 axis, float angle) { return glm::angleAxis(angle, axis); }

// One mesh part drawn with `material` (the entity's material component).
template <class MaterialComponent>
engine::EntityCommands part(ChildSpawner& children, const Handle<Mesh>& mesh, MaterialComponent material,
                            const Transform& transform) {
    // Returns the new entity's commands so that a caller can add to it, as the sphere and the
    // Möbius band do with their Spin.
    return children.spawn(engine::Mesh3d{mesh.get()}, std::move(material), transform, Visibility::Inherited);
}
engine::MeshMaterial3d standard(const Handle<StandardMaterial>& m) { return {m.get()}; }

// An entity without a mesh that turns what hangs below it.
template <class F>
void pivot(ChildSpawner& children, glm::vec3 position, Spin spin, F&& below) {
    // Parts below are placed relative to the pivot, so they keep their arrangement and turn
    // together about its origin.
    children.spawn(Transform::from_translation(position), Visibility::Inherited, spin).with_children(below);
}

void exhibit_children(ChildSpawner& c, const Ctx& x, int number) {
    const glm::vec3 frame{0.0f, FRAME_HEIGHT, 0.0f};
    switch (number) {
        case 1:  // two crossed rings turning about the upright
            // The pivot may sit at the foot because the upright axis also runs through the rings'
            // centres. The portal is added outside it and therefore stands still.
            pivot(c, glm::vec3(0.0f), Spin{Y_AXIS, 0.7f}, [&](ChildSpawner& p) {
                part(p, x.torus, standard(x.metal), at(frame, about(X_AXIS, 0.9f)));
                // Tilted the other way and scaled to 0.8, which brings the ring's radius from 1.15
                // to 0.92 so that it passes inside the first.
                part(p, x.torus, standard(x.metal), at(frame, about(X_AXIS, -0.9f), 0.8f));
            });
            part(c, x.quad, PortalMaterial3d{x.portal}, at(frame, NO_TURN, 0.8f));
            break;
        case 2:  // a see-through cylinder on a stone ring
            // The cylinder is 2.7 high, so centred at 1.6 it reaches from 0.25 to 2.95 and its
            // lower edge stays just above the stone ring, whose top is at 0.21.
            part(c, x.band, PortalSurfaceMaterial3d{x.surface}, at({0.0f, 1.6f, 0.0f}));
            // The torus mesh stands upright in the xy plane; a quarter turn about x lays it flat.
            part(c, x.torus, standard(x.stone), at({0.0f, 0.14f, 0.0f}, about(X_AXIS, std::numbers::pi_v<float> / 2)));
            break;
        case 3:  // a turning see-through sphere
            part(c, x.sphere, PortalSurfaceMaterial3d{x.surface}, at({0.0f, 1.4f, 0.0f})).insert(Spin{Y_AXIS, 0.9f});
            break;
        case 4:  // a spiral ribbon around a portal
            // The ribbon's inner radius of 0.8 clears the portal inside it, whose half width is
            // 0.9 * 0.8 = 0.72.
            part(c, x.helix, standard(x.metal), at(frame));
            part(c, x.quad, PortalMaterial3d{x.portal}, at(frame, NO_TURN, 0.8f));
            break;
        case 5:  // a ring of twelve blocks turning in its own plane
            // Here the pivot has to be at the ring's centre: turning about z from the foot would
            // swing the whole ring round the foot.
            pivot(c, frame, Spin{Z_AXIS, 0.45f}, [&](ChildSpawner& p) {
                part(p, x.torus, standard(x.metal), at(glm::vec3(0.0f), NO_TURN, 1.05f));
                for (int j = 0; j < 12; ++j) {
                    const float a = static_cast<float>(j) * TAU / 12.0f;
                    // Turning the block by its own angle keeps the same side pointing outwards.
                    // For j = 3 the angle is a quarter turn and the block sits at the top, (0,
                    // 1.3).
                    part(p, x.block, standard(x.metal),
                         at({1.3f * std::cos(a), 1.3f * std::sin(a), 0.0f}, about(Z_AXIS, a)));
                }
            });
            part(c, x.quad, PortalMaterial3d{x.portal}, at(frame, NO_TURN, 0.8f));
            break;
        case 6:  // a turning Möbius band
            // The mesh is centred on its own origin, so the Spin can go on the part itself and no
            // pivot is needed.
            part(c, x.mobius, standard(x.metal), at(frame)).insert(Spin{Y_AXIS, 0.5f});
            part(c, x.quad, PortalMaterial3d{x.portal}, at(frame, NO_TURN, 0.7f));
            break;
        default:
            break;
    }
}

engine::PointLight exhibit_light() {
    engine::PointLight light;
    light.color = Color::srgb(0.3f, 0.36f, 1.0f);
    light.intensity = 6000.0f;
    light.range = 7.0f;
    light.radius = 0.5f;
    // Shadows stay off, with the renderer's biases.
    return light;
}

Entity spawn_label(engine::Commands& commands, Entity layer, std::size_t n) {
    engine::ui::Node node;
    node.position_type = engine::ui::PositionType::Absolute;
    // Hidden until placed: the layout's own place for it is not over the exhibit.
    node.display = engine::ui::Display::None;
    // The spawn is queued, so the returned id can be stored at once although the label's
    // components cannot be read yet.
    return commands
        .spawn(node, engine::ui::Text{std::to_string(n)}, engine::ui::TextFont{LABEL_FONT_SIZE},
               engine::ui::TextColor{Color::white()},
               engine::ui::TextShadow{{4.0f, 4.0f}, Color::linear_rgb(0.0f, 0.0f, 0.0f, 0.75f)}, GalleryLabel{})
        .set_parent(layer);
}

}  // namespace

void PortalGalleryPlugin::build(engine::App& app) const {
    // Registers the see-through material alone; the store for PortalMaterial, which the gallery
    // uses too, comes from PortalPlugin.
    app.add_plugin(CustomMaterialPlugin<PortalSurfaceMaterial>{});
    // gallery_labels_system gives up without this resource.
    app.init_resource<GalleryLabelMap>();
    app.add_systems(engine::Update, engine::system("spin_system", spin_system),
                    engine::system("gallery_labels_system", gallery_labels_system));
}

Mesh finish(std::vector<glm::vec3> positions, std::vector<glm::vec3> normals, std::vector<glm::vec2> uvs,
            std::vector<std::uint32_t> indices) {
    return MeshParts{std::move(positions), std::move(normals), std::move(uvs), std::move(indices)}.into_mesh();
}

Mesh gallery_torus_mesh() {
    MeshParts m;
    // Runs to 48 inclusive: the last ring lies on the first but carries u = 1, so the texture
    // coordinate does not run backwards across the seam. The inner loop closes the tube the same
    // way.
    for (std::uint32_t b = 0; b <= 48; ++b) {
        const float theta = static_cast<float>(b) * TAU / 48.0f;
        for (std::uint32_t i = 0; i <= 8; ++i) {
            const float phi = static_cast<float>(i) * TAU / 8.0f;
            const float r = 1.15f + 0.07f * std::cos(phi);
            m.positions.emplace_back(r * std::cos(theta), r * std::sin(theta), 0.07f * std::sin(phi));
            // Already of unit length, being the direction from the tube's centre line to the
            // vertex.
            m.normals.emplace_back(std::cos(theta) * std::cos(phi), std::sin(theta) * std::cos(phi), std::sin(phi));
            m.uvs.emplace_back(static_cast<float>(b) / 48.0f, static_cast<float>(i) / 8.0f);
        }
    }
    push_grid_triangles(m.indices, 48, 8);
    return finish(std::move(m.positions), std::move(m.normals), std::move(m.uvs), std::move(m.indices));
}

Mesh gallery_band_mesh() {
    MeshParts m;
    for (std::uint32_t w = 0; w <= 48; ++w) {
        const float theta = static_cast<float>(w) * TAU / 48.0f;
        const float u = static_cast<float>(w) / 48.0f;
        const glm::vec3 out{std::cos(theta), 0.0f, std::sin(theta)};
        // Vertices go in pairs, the lower one at an even index and the upper one at the odd index
        // after it; the triangles below count on that.
        m.positions.emplace_back(1.05f * out.x, -1.35f, 1.05f * out.z);
        m.positions.emplace_back(1.05f * out.x, 1.35f, 1.05f * out.z);
        m.normals.insert(m.normals.end(), {out, out});
        m.uvs.insert(m.uvs.end(), {{u, 0.0f}, {u, 1.0f}});
    }
    for (std::uint32_t w = 0; w < 48; ++w) {
        const std::uint32_t j = 2 * w;
        // Lower, upper, next lower: this order makes the triangles face outwards, in agreement
        // with the normals.
        m.indices.insert(m.indices.end(), {j, j + 1, j + 2, j + 1, j + 3, j + 2});
    }
    return finish(std::move(m.positions), std::move(m.normals), std::move(m.uvs), std::move(m.indices));
}

Mesh gallery_helix_mesh() {
    MeshParts m;
    for (std::uint32_t i = 0; i <= 96; ++i) {
        const float t = static_cast<float>(i) / 96.0f;
        // The ribbon makes 1.75 turns while climbing from -1.5 to 1.5. Hung at FRAME_HEIGHT, it
        // starts at the exhibit's foot.
        const float a = 3.5f * std::numbers::pi_v<float> * t;
        const float y = 3.0f * (t - 0.5f);
        m.positions.emplace_back((1.05f - 0.25f) * std::cos(a), y, (1.05f - 0.25f) * std::sin(a));
        m.positions.emplace_back((1.05f + 0.25f) * std::cos(a), y, (1.05f + 0.25f) * std::sin(a));
        m.normals.insert(m.normals.end(), {Y_AXIS, Y_AXIS});
        // Seven repeats over 1.75 turns make four per turn.
        m.uvs.insert(m.uvs.end(), {{7.0f * t, 0.0f}, {7.0f * t, 1.0f}});
    }
    for (std::uint32_t i = 0; i < 96; ++i) {
        const std::uint32_t j = 2 * i;
        // Wound so that the upper side is the front, matching the upward normals.
        m.indices.insert(m.indices.end(), {j, j + 2, j + 1, j + 1, j + 2, j + 3});
    }
    return finish(std::move(m.positions), std::move(m.normals), std::move(m.uvs), std::move(m.indices));
}

Mesh gallery_mobius_mesh() {
    constexpr float STEP = 0.001f;
    MeshParts m;
    for (std::uint32_t ring = 0; ring <= 72; ++ring) {
        const float theta = static_cast<float>(ring) * TAU / 72.0f;
        for (std::uint32_t k = 0; k <= 8; ++k) {
            // Maps k = 0, 4, 8 to s = -1, 0, 1.
            const float s = 2.0f * static_cast<float>(k) / 8.0f - 1.0f;
            m.positions.push_back(mobius_point(theta, s));
            // The normal comes from differences taken a small step to either side. Stepping past
            // the band's edge or seam is fine, as the formula holds there too. Along × across
            // follows the winding of push_grid_triangles; swapping them would flip the normals
            // against the faces.
            const glm::vec3 along = mobius_point(theta + STEP, s) - mobius_point(theta - STEP, s);
            const glm::vec3 across = mobius_point(theta, s + STEP) - mobius_point(theta, s - STEP);
            m.normals.push_back(unit_or(glm::cross(along, across), Z_AXIS));
            m.uvs.emplace_back(static_cast<float>(ring) / 72.0f, static_cast<float>(k) / 8.0f);
        }
    }
    // The last ring meets the first with s reversed and with opposite normals, so the two cannot
    // share vertices.
    push_grid_triangles(m.indices, 72, 8);
    return finish(std::move(m.positions), std::move(m.normals), std::move(m.uvs), std::move(m.indices));
}

glm::vec3 unit_or(glm::vec3 v, glm::vec3 fallback) {
    const float inverse = 1.0f / std::sqrt(glm::dot(v, v));
    // A zero vector gives an infinite inverse, one whose square overflows gives 0, and NaN is not
    // finite; all three end in the fallback.
    if (!(std::isfinite(inverse) && inverse > 0.0f)) return fallback;
    return v * inverse;
}

// Just the exact text "0" switches the gallery off; an unset variable leaves it on.
bool gallery_switched_off(const std::optional<std::string_view>& value) { return value && *value == "0"; }

void spawn_gallery(engine::Commands& commands, engine::Assets<Mesh>& meshes,
                   engine::Assets<StandardMaterial>& materials, engine::Assets<PortalMaterial>& portals,
                   engine::Assets<PortalSurfaceMaterial>& surfaces) {
    const std::optional<std::string> env = engine::env_var("PELMORA_PORTAL_GALLERY");
    if (gallery_switched_off(env ? std::optional<std::string_view>(*env) : std::nullopt)) return;
    // Made after the switch is checked, so a disabled gallery adds no assets.
    const Ctx ctx = make_ctx(meshes, materials, portals, surfaces);
    for (int k = 0; k < GALLERY_EXHIBITS; ++k) {
        const float x = GALLERY_FIRST_X + GALLERY_SPACING * static_cast<float>(k);
        // The height is read from the remote isle whatever map is being built, so the caller has
        // to choose when to call this.
        const glm::vec3 foot{x, map::ground_height_at(proto::MapId::RemoteIsle, x, GALLERY_Z), GALLERY_Z};
        // Counted from 1: this number selects the design and is also the text on the label.
        const int number = k + 1;
        commands
            .spawn(GameEntity{}, MapEntity{}, GalleryIndex{static_cast<std::size_t>(number)},
                   engine::Name(fmt::format("PG{:02}", number)), Transform::from_translation(foot),
                   Visibility::Inherited)
            .with_children([&](ChildSpawner& children) {
                exhibit_children(children, ctx, number);
                children.spawn(exhibit_light(), Transform::from_xyz(0.0f, FRAME_HEIGHT, 0.4f), Visibility::Inherited);
            });
    }
}

void spin_system(World& world) {
    const engine::Time* time = world.get_resource<engine::Time>();
    if (time == nullptr) return;
    const float dt = time->delta_secs();
    for (auto [spin, transform] : world.query<const Spin&, engine::Mut<Transform>>()) {
        const float angle = spin.speed * dt;
        // Leaves the transform untouched when no time has passed.
        if (angle == 0.0f) continue;
        // A quaternion holds the half angle, and the axis must be of unit length. At speed 0.7 and
        // a frame of 0.02 s the part turns by 0.014 rad.
        const glm::vec3 v = spin.axis * std::sin(angle / 2.0f);
        const glm::quat q(std::cos(angle / 2.0f), v.x, v.y, v.z);
        // Renormalised: the rounding of one product a frame would skew the frame over hours.
        transform->rotation = glm::normalize(transform.get().rotation * q);
    }
}

void gallery_labels_system(World& world) {
    const std::optional<engine::CameraView> view = camera::game_camera_view(world);
    // Leaving early here or below keeps existing labels as they are, without moving or removing
    // them.
    if (!view) return;
    const auto only_layer = world.query<Entity>(engine::With<hud::WorldLabelLayer>{}).single();
    if (!only_layer) return;
    const Entity layer = std::get<0>(*only_layer);
    auto labels = world.get_resource_mut<GalleryLabelMap>();
    if (!labels) return;

    // Gathered first, so that labels are created and changed after the query has been walked.
    std::vector<std::pair<std::size_t, glm::vec3>> exhibits;
    for (auto [index, global] : world.query<const GalleryIndex&, const engine::GlobalTransform&>())
        exhibits.emplace_back(index.n, global.translation());

    const float scale = engine::ui::ui_scale(world);
    auto& commands = world.commands();
    std::vector<std::size_t> seen;
    for (const auto& [n, foot] : exhibits) {
        seen.push_back(n);
        const auto found = labels.get().labels.find(n);
        // The stored entity may have been despawned elsewhere; then a new label simply replaces
        // its entry.
        const bool usable = found != labels.get().labels.end() && world.alive(found->second) &&
                            world.has<engine::ui::Node>(found->second) && world.has<GalleryLabel>(found->second);
        if (!usable) {
            labels->labels[n] = spawn_label(commands, layer, n);
            continue;  // placed from the next frame on, once it exists
        }
        const Entity label = found->second;
        // Works on a copy, and set_if_neq stores it when something differs, so a label that stays
        // put is not rewritten.
        engine::ui::Node node = *world.get<engine::ui::Node>(label);
        if (const auto p = engine::world_to_viewport(*view, foot + glm::vec3(0.0f, GALLERY_LABEL_LIFT, 0.0f))) {
            node.display = engine::ui::Display::Flex;
            // The projected point is divided by the UI scale to get layout units: x = 640 at scale
            // 2 gives 320, less the offset 310.
            node.left = engine::ui::Val::Px(p->x / scale - LABEL_OFFSET.x);
            node.top = engine::ui::Val::Px(p->y / scale - LABEL_OFFSET.y);
        } else {
            // No screen point for the exhibit, so its label is hidden but kept for later.
            node.display = engine::ui::Display::None;
        }
        world.set_if_neq(label, node);
        if (world.has<engine::ui::Text>(label)) world.set_if_neq(label, engine::ui::Text{std::to_string(n)});
    }

    // Collected before erasing, since erasing inside the loop over the map would invalidate its
    // iterator. Once the exhibits are gone, seen is empty and every label goes.
    std::vector<std::size_t> stale;
    for (const auto& [n, label] : labels.get().labels)
        if (std::find(seen.begin(), seen.end(), n) == seen.end()) stale.push_back(n);
    for (const std::size_t n : stale) {
        commands.entity(labels.get().labels.at(n)).despawn();
        labels->labels.erase(n);
    }
}

}  // namespace world
