/*
 * Marks the current target with a flat ring that lies on the ground. Entering Game queues a hidden
 * root with a disc and a band beneath it and stores their two materials in RingMats. While Game
 * lasts, each update turns CurrentTarget into a point on the map, moves the root there and
 * recolours both materials through RingMats, or hides the root when no point comes out. The update
 * does nothing before the spawn has taken effect, since it looks the root up by its TargetRing
 * marker.
 */
#include "world/target_ring.hpp"

#include <cmath>
#include <vector>

#include "engine/app/app.hpp"
#include "engine/ecs/components.hpp"
#include "engine/ecs/world.hpp"
#include "engine/platform/parse.hpp"
#include "engine/render/light.hpp"
#include "engine/render/render_plugin.hpp"
#include "map.hpp"
#include "state.hpp"
#include "world/mod.hpp"
#include "world/terrain.hpp"

namespace world {

using engine::Color;
using engine::Entity;
using engine::StandardMaterial;
using engine::Transform;
using engine::Visibility;
using engine::World;
using proto::TargetType;

namespace {

constexpr glm::vec3 UP{0.0f, 1.0f, 0.0f};

// Point i of the circle of radius r, i = 0..48; point 48 is point 0 again.
glm::vec3 circle_point(float r, std::uint32_t i) {
    // The angle grows from +x towards +z, which is clockwise seen from above: i = 12 gives a
    // quarter turn and the point (0, 0, r). The meshes below list their triangles against this
    // direction so that they face up.
    const float a = (static_cast<float>(i) / static_cast<float>(RING_SEGMENTS)) * 6.2831855f;
    return {r * std::cos(a), 0.0f, r * std::sin(a)};
}

StandardMaterial ring_material(float alpha) {
    StandardMaterial m;
    // ring_color has a value for Mob, so the dereference holds. The tint is only a start:
    // update_target_ring sets the target's own colour when it shows the ring.
    const Color mob = *ring_color(TargetType::Mob);
    m.base_color = mob.with_alpha(alpha);
    m.unlit = true;
    m.alpha_mode = engine::AlphaMode::blend();
    m.cull_mode = std::nullopt;
    return m;
}

// The point of the world a target stands at, from the entity whose EntityId
// is `wanted` (the first one in query order).
std::optional<glm::vec2> synced_point(World& world, const EntityId& wanted) {
    // A linear search over the entities that carry both components. Only x and z are kept; the
    // height is taken from the terrain later, so the reported y plays no part.
    for (auto [id, target] : world.query<const EntityId&, const RenderTarget&>())
        if (id == wanted) return glm::vec2(target.pos.x, target.pos.z);
    return std::nullopt;
}

std::optional<glm::vec2> target_point(World& world, const CurrentTarget& target,
                                      const std::optional<std::pair<std::int32_t, std::int32_t>>& node) {
    switch (target.kind) {
        case TargetType::Player:
            return synced_point(world, EntityId{EntityId::Player{target.id}});
        case TargetType::Npc:
            return synced_point(world, EntityId{EntityId::Npc{target.id}});
        case TargetType::Mob:
            // Mobs and corpses are numbered, so their text id must read as an unsigned number; one
            // that does not gives no point and the ring hides.
            if (const auto n = engine::parse_u32(target.id)) return synced_point(world, EntityId{EntityId::Mob{*n}});
            return std::nullopt;
        case TargetType::Corpse:
            if (const auto n = engine::parse_u32(target.id)) return synced_point(world, EntityId{EntityId::Corpse{*n}});
            return std::nullopt;
        case TargetType::Node:
            if (!node) return std::nullopt;
            // Tile coordinates name a corner, so half a tile is added to reach the middle: node
            // 12,-3 gives the point (12.5, -2.5).
            return glm::vec2(static_cast<float>(node->first) + 0.5f, static_cast<float>(node->second) + 0.5f);
        case TargetType::None:
            break;
    }
    return std::nullopt;
}

}  // namespace

void TargetRingPlugin::build(engine::App& app) const {
    app.add_systems(engine::OnEnter(AppState::Game), engine::system("spawn_target_ring", spawn_target_ring));
    app.add_systems(engine::Update,
                    engine::system("update_target_ring", update_target_ring).run_if(engine::in_state(AppState::Game)));
}

engine::Mesh ring_disc_mesh() {
    MeshParts parts;
    parts.positions.push_back(glm::vec3(0.0f));
    for (std::uint32_t i = 0; i <= RING_SEGMENTS; ++i) parts.positions.push_back(circle_point(RING_INNER_RADIUS, i));
    parts.normals.assign(parts.positions.size(), UP);
    // Index 0 is the centre and circle point i sits at index i + 1. The last triangle is {0, 49,
    // 48}, and vertex 49 exists because the loop above includes i = 48.
    for (std::uint32_t i = 0; i < RING_SEGMENTS; ++i) parts.indices.insert(parts.indices.end(), {0, i + 2, i + 1});
    return std::move(parts).into_mesh();
}

engine::Mesh ring_band_mesh() {
    MeshParts parts;
    for (std::uint32_t i = 0; i <= RING_SEGMENTS; ++i) {
        parts.positions.push_back(circle_point(RING_INNER_RADIUS, i));
        parts.positions.push_back(circle_point(RING_OUTER_RADIUS, i));
    }
    parts.normals.assign(parts.positions.size(), UP);
    for (std::uint32_t i = 0; i < RING_SEGMENTS; ++i) {
        const std::uint32_t k = 2 * i;
        // Inner point i is vertex 2i and outer point i is 2i + 1, so each segment joins its own
        // pair to the next one: segment 0 gives 0, 2, 1 and 1, 2, 3, and segment 47 ends at vertex
        // 97, the last of 98.
        parts.indices.insert(parts.indices.end(), {k, k + 2, k + 1, k + 1, k + 2, k + 3});
    }
    return std::move(parts).into_mesh();
}

std::optional<Color> ring_color(TargetType kind) {
    switch (kind) {
        case TargetType::Mob:
            return Color::srgb(1.0f, 0.22f, 0.12f);
        case TargetType::Node:
            return Color::srgb(0.3f, 0.9f, 0.3f);
        case TargetType::Corpse:
            return Color::srgb(1.0f, 0.78f, 0.2f);
        case TargetType::Player:
        case TargetType::Npc:
            return Color::srgb(0.3f, 0.55f, 1.0f);
        case TargetType::None:
            break;
    }
    return std::nullopt;
}

std::optional<std::pair<std::int32_t, std::int32_t>> parse_node_id(std::string_view id) {
    const auto comma = id.find(',');
    if (comma == std::string_view::npos) return std::nullopt;
    const auto tx = engine::parse_i32(id.substr(0, comma));
    // Only the first comma splits: 12,-3 gives {12, -3}, while 1,2,3 leaves "2,3" as the second
    // part, which is no integer.
    const auto ty = engine::parse_i32(id.substr(comma + 1));
    if (!tx || !ty) return std::nullopt;
    return std::pair{*tx, *ty};
}

void spawn_target_ring(World& world) {
    auto meshes = world.get_resource_mut<engine::Assets<engine::Mesh>>();
    auto materials = world.get_resource_mut<engine::Assets<StandardMaterial>>();
    if (!meshes || !materials) return;
    auto& commands = world.commands();

    const auto fill = materials.bypass_change_detection().add(ring_material(RING_FILL_ALPHA));
    const auto rim = materials.bypass_change_detection().add(ring_material(RING_RIM_ALPHA));
    // Both members are handles of the same type, so their order matters: swapped, the code would
    // still compile and the disc would become opaque.
    commands.insert_resource(RingMats{rim, fill});

    const auto disc = meshes.bypass_change_detection().add(ring_disc_mesh());
    const auto band = meshes.bypass_change_detection().add(ring_band_mesh());
    commands.spawn(GameEntity{}, TargetRing{}, Transform{}, Visibility::Hidden)
        .with_children([&](engine::ChildSpawner& children) {
            children.spawn(engine::Mesh3d{disc.get()}, engine::MeshMaterial3d{fill.get()}, engine::NotShadowCaster{},
                           Transform{}, Visibility::Inherited);
            children.spawn(engine::Mesh3d{band.get()}, engine::MeshMaterial3d{rim.get()}, engine::NotShadowCaster{},
                           Transform{}, Visibility::Inherited);
        });
}

void update_target_ring(World& world) {
    const auto only = world.query<Entity>(engine::With<TargetRing>{}).single();
    if (!only) return;
    const Entity ring = std::get<0>(*only);
    auto target = world.get_resource_mut<CurrentTarget>();
    if (!target) return;

    // A depleted node is no longer a target.
    std::optional<std::pair<std::int32_t, std::int32_t>> node;
    if (target.get().kind == TargetType::Node) {
        node = parse_node_id(target.get().id);
        const DepletedNodes* depleted = world.get_resource<DepletedNodes>();
        if (node && depleted != nullptr && depleted->tiles.contains(*node)) {
            target->kind = TargetType::None;
            target->id.clear();
            node.reset();
        }
    }

    // This refers to the live resource, so a node dropped just above is already seen as None here
    // and the ring hides in the same frame.
    const CurrentTarget& now = target.get();
    const std::optional<glm::vec2> point = target_point(world, now, node);
    if (!point) {
        world.set_if_neq(ring, Visibility::Hidden);
        return;
    }
    const WorldState* state = world.get_resource<WorldState>();
    const proto::MapId map = state != nullptr ? state->snapshot.map_id : proto::MapId::Main;
    // point holds world x and z, so its y is the world's z. The ground is sampled under the centre
    // only; the lift keeps the level ring from sinking into ground that rises slightly around it.
    const glm::vec3 at{point->x, map::ground_height_at(map, point->x, point->y) + RING_LIFT, point->y};
    world.set_if_neq(ring, Visibility::Inherited);
    if (const Transform* t = world.get<Transform>(ring)) world.set_if_neq(ring, t->with_translation(at));

    // Both materials take the colour every frame the ring shows.
    const RingMats* mats = world.get_resource<RingMats>();
    auto materials = world.get_resource_mut<engine::Assets<StandardMaterial>>();
    const std::optional<Color> color = ring_color(now.kind);
    if (mats == nullptr || !materials || !color) return;
    if (StandardMaterial* rim = materials->get_mut(mats->rim)) rim->base_color = color->with_alpha(RING_RIM_ALPHA);
    if (StandardMaterial* fill = materials->get_mut(mats->fill)) fill->base_color = color->with_alpha(RING_FILL_ALPHA);
}

}  // namespace world
