/*
 * Turns held keys, clicks and the cursor position into server messages and into small resources
 * that record what was last sent or chosen. Movement compares a camera-relative direction with the
 * stored one and sends on a change; picking projects entities and prop tiles to the screen and
 * takes the one nearest the cursor; placement casts the cursor back onto a horizontal plane and
 * moves a preview there. PlacingDeed links the last two: while it is active, picking stands aside
 * and clicks belong to placement. Both locate the player by RenderTarget, the goal of the
 * smoothing, and neither waits for the server's answer.
 */
#include "world/input.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <glm/gtc/constants.hpp>
#include <glm/gtc/quaternion.hpp>

#include "engine/ecs/components.hpp"
#include "engine/ecs/hierarchy.hpp"
#include "engine/ecs/world.hpp"
#include "engine/platform/input.hpp"
#include "engine/platform/platform_plugin.hpp"
#include "engine/render/camera.hpp"
#include "engine/render/mesh.hpp"
#include "engine/render/render_plugin.hpp"
#include "engine/ui/style.hpp"
#include "engine/ui/ui.hpp"
#include "map.hpp"
#include "net.hpp"
#include "numeric.hpp"
#include "state.hpp"
#include "ui/hud/hud_state.hpp"
#include "world/assets.hpp"
#include "world/camera.hpp"

namespace world::input {

using engine::Entity;
using engine::KeyCode;
using engine::MouseButton;
using engine::Transform;
using engine::World;

namespace {

bool finite(glm::vec3 v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// Without a NetClient resource the message is silently dropped. Change detection is bypassed so
// that sending alone does not mark the client as changed.
void send(World& world, const proto::ClientMessage& msg) {
    // A message that cannot be sent is dropped; callers keep their new state.
    if (auto net = world.get_resource_mut<net::NetClient>()) (void)net.bypass_change_detection().send(msg);
}

// A missing resource counts as false, so the systems also run in an application that never added
// the flag.
template <class T>
bool flag_set(const World& world) {
    const T* r = world.get_resource<T>();
    return r != nullptr && r->value;
}

bool charview_active(const World& world) {
    const auto* v = world.get_resource<camera::CharView>();
    return v != nullptr && v->active;
}

const engine::ButtonInput<KeyCode>* keys_of(const World& world) {
    return world.get_resource<engine::ButtonInput<KeyCode>>();
}
const engine::ButtonInput<MouseButton>* buttons_of(const World& world) {
    return world.get_resource<engine::ButtonInput<MouseButton>>();
}

// The cursor in logical pixels when it lies inside the primary window.
std::optional<glm::vec2> cursor_in_window(const World& world) {
    const engine::Window* window = world.get_resource<engine::Window>();
    if (window == nullptr || !window->cursor_position) return std::nullopt;
    const glm::vec2 c = *window->cursor_position;
    // The cursor is in logical pixels and the window size in physical ones, so the cursor is
    // scaled before the test: x 700 at scale 1.5 is 1050, outside a window 1000 wide. The test is
    // negated so that NaN is rejected too, and the right and bottom edges are exclusive.
    const glm::vec2 physical = c * window->scale_factor;
    if (!(physical.x >= 0.0f && physical.y >= 0.0f && physical.x < static_cast<float>(window->physical_size.x) &&
          physical.y < static_cast<float>(window->physical_size.y))) {
        return std::nullopt;
    }
    // Returned unscaled, because picking compares it with viewport positions and PICK_RADIUS in
    // logical pixels.
    return c;
}

// The own character's RenderTarget: the first player entity with the own key.
std::optional<glm::vec3> own_character(World& world) {
    const Session* session = world.get_resource<Session>();
    if (session == nullptr) return std::nullopt;
    const std::string key = session->char_key();
    for (auto [e, id, rt] : world.query<Entity, const EntityId&, const RenderTarget&>()) {
        (void)e;
        if (const auto* p = std::get_if<EntityId::Player>(&id.value); p != nullptr && p->key == key) return rt.pos;
    }
    return std::nullopt;
}

}  // namespace

// ---------------------------------------------------------------- movement ---

WorldXZ move_direction(int side, int depth, glm::vec3 o) {
    // Forward is scaled by the reciprocal length and the sum divided by its
    // length: that order gives (0, -1) exactly for W with D and the same bits
    // for a combination in every frame.
    const float inv = 1.0f / std::sqrt(o.x * o.x + o.z * o.z);
    // f points from the camera to its focus and r is f turned a quarter to the right. For an
    // offset of (0, 5) in x and z, f is (0, -1) and r is (1, 0).
    const WorldXZ f{-o.x * inv, -o.z * inv};
    const WorldXZ r{-f.z, f.x};
    const auto s = static_cast<float>(side), k = static_cast<float>(depth);
    // Depth is subtracted because forward is −1. With an offset of (5, 5), W with D gives side 1
    // and depth −1: f is about (-0.71, -0.71), r about (0.71, -0.71), their sum about (0, -1.41),
    // and after the division (0, -1).
    const WorldXZ d{s * r.x - k * f.x, s * r.z - k * f.z};
    const float sq = d.x * d.x + d.z * d.z;
    // Also catches NaN from an offset without horizontal extent.
    if (!(sq > 0.0f)) return {};
    const float length = std::sqrt(sq);
    return {d.x / length, d.z / length};
}

void movement_input(World& world) {
    auto move = world.get_resource_mut<MoveInput>();
    if (!move) return;

    // On the first run with the keyboard captured or the character view open, a running movement
    // is stopped once; the stored zero keeps later runs silent. A key still held afterwards
    // differs from that zero, so Move is sent again without a new press.
    if (flag_set<KeyboardCaptured>(world) || charview_active(world)) {
        if (move.get().dir != WorldXZ{}) {
            move->dir = WorldXZ{};
            send(world, proto::client::Move{{0.0f, 0.0f}});
        }
        return;
    }
    const auto* keys = keys_of(world);
    if (keys == nullptr) return;

    // The toggle acts on the press, not while the key is held, and comes before the direction
    // check, whose early return would otherwise swallow it while the direction stays the same.
    if (keys->any_just_pressed({KeyCode::ControlLeft, KeyCode::ControlRight})) {
        move->running = !move.get().running;
        send(world, proto::client::SetRunning{move.get().running});
    }

    int side = 0;
    int depth = 0;
    // Two keys for the same side count once, and opposite keys cancel to 0, which makes the
    // character stop.
    if (keys->any_pressed({KeyCode::KeyA, KeyCode::ArrowLeft})) side -= 1;
    if (keys->any_pressed({KeyCode::KeyD, KeyCode::ArrowRight})) side += 1;
    if (keys->any_pressed({KeyCode::KeyW, KeyCode::ArrowUp})) depth -= 1;
    if (keys->any_pressed({KeyCode::KeyS, KeyCode::ArrowDown})) depth += 1;

    const WorldXZ d = move_direction(side, depth, camera::cam_offset());
    // Exact comparison of floats works here because an unchanged combination yields the same bits,
    // so holding a key sends one Move. Releasing the last key gives (0, 0), which differs and goes
    // out as the stop.
    if (d == move.get().dir) return;
    move->dir = d;
    send(world, proto::client::Move{{d.x, d.z}});
}

// ----------------------------------------------------------------- picking ---

std::optional<std::pair<proto::TargetType, std::string>> target_of(const EntityId& id) {
    using T = proto::TargetType;
    // Ids travel as text: mob 12 becomes "12" and the node at tile (3, -7) becomes "3,-7".
    // Alternatives without a branch of their own fall through to no target.
    return std::visit(
        [](const auto& v) -> std::optional<std::pair<T, std::string>> {
            using V = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<V, EntityId::Player>)
                return std::pair{T::Player, v.key};
            else if constexpr (std::is_same_v<V, EntityId::Mob>)
                return std::pair{T::Mob, std::to_string(v.id)};
            else if constexpr (std::is_same_v<V, EntityId::Npc>)
                return std::pair{T::Npc, v.id};
            else if constexpr (std::is_same_v<V, EntityId::Node>)
                return std::pair{T::Node, fmt::format("{},{}", v.tx, v.ty)};
            else if constexpr (std::is_same_v<V, EntityId::Corpse>)
                return std::pair{T::Corpse, std::to_string(v.id)};
            else
                return std::nullopt;
        },
        id.value);
}

void pick_system(World& world) {
    // A pick lasts until the next run of this system. It is cleared before the early returns
    // below, so a frame without a click does not leave an old pick standing, and the check avoids
    // writing when there is nothing to clear.
    if (auto pick = world.get_resource_mut<PickResult>(); pick && pick.get().picked) pick->picked.reset();

    if (charview_active(world)) return;
    const auto* buttons = buttons_of(world);
    if (buttons == nullptr) return;
    // When both buttons go down in the same frame, the click counts as a right click.
    const bool right = buttons->just_pressed(MouseButton::Right);
    if (!right && !buttons->just_pressed(MouseButton::Left)) return;
    if (flag_set<hud::UiHovered>(world)) return;
    // While a deed is being placed, the click is left to placement_system.
    if (const auto* deed = world.get_resource<PlacingDeed>(); deed != nullptr && deed->active) return;

    const auto cursor = cursor_in_window(world);
    if (!cursor) return;
    const auto view = camera::game_camera_view(world);
    if (!view) return;

    struct Best {
        EntityId id;
        WorldXZ point;
        float dist;
    };
    std::optional<Best> best;
    // Keeps the candidate closest to the cursor within PICK_RADIUS. Only a strictly smaller
    // distance replaces the best, so at equal distance the earlier candidate stays, and entities
    // win over tiles because they are offered first. The id comes from a callable so that it is
    // built just for a candidate that wins.
    auto consider = [&](glm::vec3 at, auto&& make_id, WorldXZ point) {
        const auto p = engine::world_to_viewport(*view, at);
        if (!p) return;
        const float dist = glm::length(*p - *cursor);
        if (!(dist < PICK_RADIUS)) return;  // also drops NaN
        if (best && !(dist < best->dist)) return;
        best = Best{make_id(), point, dist};
    };

    // Entity pass. A position that is not finite cannot be on the screen.
    for (auto [e, id, rt] : world.query<Entity, const EntityId&, const RenderTarget&>()) {
        (void)e;
        if (!finite(rt.pos)) continue;
        // The height is fixed rather than taken from the entity, so the point aimed at lies
        // PICK_ENTITY_HEIGHT above zero whatever rt.pos.y is.
        consider(
            glm::vec3(rt.pos.x, PICK_ENTITY_HEIGHT, rt.pos.z), [&] { return id; }, WorldXZ{rt.pos.x, rt.pos.z});
    }

    // Tile pass around the own character.
    const auto own = own_character(world);
    // Tiles are not entities in this search, so they are scanned around the player; without a
    // character of one's own, clicks reach entities only. The finite check must precede the
    // conversion to integers below.
    if (own && std::isfinite(own->x) && std::isfinite(own->z)) {
        const WorldState* state = world.get_resource<WorldState>();
        const DepletedNodes* depleted = world.get_resource<DepletedNodes>();
        const proto::MapId map_id = state != nullptr ? state->snapshot.map_id : proto::MapId::Main;
        std::vector<map::Rect> houses;
        if (state != nullptr) {
            for (const auto& h : state->snapshot.houses) houses.push_back(map::house_rect(h));
        }
        // 64-bit bounds: a character at the edge of the 32-bit range must not
        // wrap the scan around.
        const std::int64_t cx = numeric::floor_to_i32(own->x);
        const std::int64_t cz = numeric::floor_to_i32(own->z);
        constexpr std::int64_t lo = std::numeric_limits<std::int32_t>::min();
        constexpr std::int64_t hi = std::numeric_limits<std::int32_t>::max();
        // A character at x 10.4 has cx 10, so columns −16 to 36 are scanned, 53 of them. The loop
        // counters are 64-bit as well: a 32-bit one could not step past the last tile of the range
        // to end the loop.
        for (std::int64_t row = std::max(cz - PICK_TILE_REACH, lo); row <= std::min(cz + PICK_TILE_REACH, hi); ++row) {
            for (std::int64_t col = std::max(cx - PICK_TILE_REACH, lo); col <= std::min(cx + PICK_TILE_REACH, hi);
                 ++col) {
                const auto tx = static_cast<std::int32_t>(col);
                const auto ty = static_cast<std::int32_t>(row);
                // A tile is offered only when it holds a prop that is neither depleted nor covered
                // by a house.
                if (!map::prop_at_map(map_id, tx, ty)) continue;
                if (depleted != nullptr && depleted->tiles.contains({tx, ty})) continue;
                if (std::any_of(houses.begin(), houses.end(),
                                [&](const map::Rect& r) { return map::house_covers(r, tx, ty); })) {
                    continue;
                }
                // The half moves the point from the tile's corner to its centre.
                const float fx = static_cast<float>(tx) + 0.5f;
                const float fz = static_cast<float>(ty) + 0.5f;
                consider(
                    glm::vec3(fx, PICK_TILE_HEIGHT, fz),
                    [&] {
                        return EntityId{EntityId::Node{tx, ty}};
                    },
                    WorldXZ{fx, fz});
            }
        }
    }

    // A click near nothing deselects the house but keeps the current target, and no message is
    // sent.
    auto selected = world.get_resource_mut<SelectedHouse>();
    if (!best) {
        if (selected && selected.get().tile) selected->tile.reset();
        return;
    }
    if (const auto* house = std::get_if<EntityId::House>(&best->id.value)) {
        // Selecting a house is local: nothing is sent and CurrentTarget keeps its value.
        const std::pair<std::int32_t, std::int32_t> tile{house->tx, house->ty};
        if (selected && selected.get().tile != tile) selected->tile = tile;
    } else {
        if (selected && selected.get().tile) selected->tile.reset();
        if (const auto target = target_of(best->id)) {
            if (auto current = world.get_resource_mut<CurrentTarget>()) {
                // The local target changes at once, before the server has seen the message.
                current->kind = target->first;
                current->id = target->second;
            }
            // A right click attacks monsters; on other kinds it selects just as a left click does.
            const bool attack = right && std::holds_alternative<EntityId::Mob>(best->id.value);
            send(world, proto::client::SetTarget{target->first, target->second, attack});
        }
    }
    // Recorded for whatever was picked, including houses and ids for which target_of gives
    // nothing.
    if (auto pick = world.get_resource_mut<PickResult>()) {
        pick->picked = best->id;
        pick->point = best->point;
    }
}

// ---------------------------------------------------------- house placement ---

std::optional<std::pair<std::int32_t, std::int32_t>> placement_origin(WorldXZ hit, std::int32_t w, std::int32_t h) {
    // The hit is meant as the footprint's centre, so half the size is taken off before rounding.
    // Hit x 10.2 with width 3 gives 8.7 and origin 9, tiles 9 to 11; hit −1.0 with width 3 gives
    // −2.5 and origin −3.
    if (!std::isfinite(hit.x) || !std::isfinite(hit.z)) return std::nullopt;
    // std::round takes halves away from zero.
    const double ox = std::round(static_cast<double>(hit.x) - static_cast<double>(w) / 2.0);
    const double oz = std::round(static_cast<double>(hit.z) - static_cast<double>(h) / 2.0);
    return std::pair{numeric::float_to_i32(ox), numeric::float_to_i32(oz)};
}

// Measured along the preview's own x axis, so it turns with the preview; 0 puts the marker in the
// middle of the door side.
float door_marker_offset(proto::HouseKind kind) { return kind == proto::HouseKind::Tavern ? 1.5f : 0.0f; }

namespace {

// The despawn is queued, while the stored id is cleared at once, so later code in the same run
// already sees no entity. An empty id is ignored.
void despawn(World& world, std::optional<Entity>& e) {
    if (e) world.commands().entity(*e).despawn();
    e.reset();
}

Entity spawn_ghost(World& world, proto::HouseKind kind, proto::HouseFacing facing, glm::vec3 at,
                   const std::shared_ptr<engine::StandardMaterial>& material) {
    // The slab is always built in its South size, because East is made by turning the whole
    // preview. Using the East size here as well would apply the facing twice.
    const auto [w, h] = map::house_size(kind, proto::HouseFacing::South);
    auto& meshes = world.init_resource<engine::Assets<engine::Mesh>>();
    auto slab = meshes.add(engine::cuboid_mesh(static_cast<float>(w), GHOST_THICKNESS, static_cast<float>(h)));
    auto door = meshes.add(engine::cuboid_mesh(0.55f, 0.14f, 0.55f));
    Transform t = Transform::from_translation(at);
    if (facing == proto::HouseFacing::East)
        t.rotation = glm::angleAxis(glm::half_pi<float>(), glm::vec3(0.0f, 1.0f, 0.0f));
    // The marker sits 0.35 inside the +z edge: with a depth of 4 its z is 1.65. The quarter turn
    // for East carries that edge to +x, and the marker follows as a child.
    const glm::vec3 door_at{door_marker_offset(kind), 0.11f, static_cast<float>(h) / 2.0f - 0.35f};
    // GameEntity lets teardown_game remove the preview when the game is left during placement.
    return world.commands()
        .spawn(HouseGhost{}, GameEntity{}, engine::Mesh3d{slab.get()}, engine::MeshMaterial3d{material}, t,
               engine::Visibility::Inherited)
        .with_children([&](engine::ChildSpawner& children) {
            children.spawn(engine::Mesh3d{door.get()}, engine::MeshMaterial3d{material},
                           Transform::from_translation(door_at), engine::Visibility::Inherited);
        })
        .id();
}

Entity spawn_hint(World& world) {
    engine::ui::Node node;
    node.position_type = engine::ui::PositionType::Absolute;
    node.left = engine::ui::Val::Px(14.0f);
    node.bottom = engine::ui::Val::Px(14.0f);
    return world.commands()
        .spawn(node, engine::ui::Text{PLACEMENT_HINT}, engine::ui::TextFont{15.0f},
               engine::ui::TextColor{engine::Color::srgb(1.0f, 1.0f, 1.0f, 0.85f)}, GameEntity{})
        .id();
}

// Writes only a different material, so a preview that keeps its colour is not marked as changed on
// each run.
void set_material(World& world, Entity e, const std::shared_ptr<engine::StandardMaterial>& material) {
    if (auto m = world.get_mut<engine::MeshMaterial3d>(e); m && m.get().material != material) m->material = material;
}

}  // namespace

void placement_system(World& world) {
    auto deed_mut = world.get_resource_mut<PlacingDeed>();
    if (!deed_mut || !deed_mut.get().active) return;
    const WorldAssets* assets = world.get_resource<WorldAssets>();
    // Returning here leaves just_started set, so the start is still handled once the assets exist.
    if (assets == nullptr) return;
    PlacingDeed deed = deed_mut.get();

    const auto* keys = keys_of(world);
    const auto* buttons = buttons_of(world);
    auto key_down = [&](KeyCode k) { return keys != nullptr && keys->just_pressed(k); };
    auto button_down = [&](MouseButton b) { return buttons != nullptr && buttons->just_pressed(b); };

    // The run edits a copy of the deed, and this stores it if it differs. An exit below that
    // skipped it would lose the new state, such as the id of a ghost just spawned.
    auto finish = [&] { deed_mut.set_if_neq(deed); };

    if (deed.just_started) {
        // The right click that started placement must not cancel it.
        deed.just_started = false;
        // A ghost left from an earlier placement may show another kind, so it is dropped and built
        // anew below.
        despawn(world, deed.ghost);
    } else if (key_down(KeyCode::Escape) || button_down(MouseButton::Right)) {
        deed.active = false;
        despawn(world, deed.ghost);
        despawn(world, deed.hint);
        return finish();
    }
    if (key_down(KeyCode::KeyR)) {
        // The ghost is removed instead of turned, since spawn_ghost sets its rotation. A new one
        // appears further down, or in a later run if the cursor has no ground under it now.
        deed.facing = deed.facing == proto::HouseFacing::East ? proto::HouseFacing::South : proto::HouseFacing::East;
        despawn(world, deed.ghost);
    }

    const auto cursor = cursor_in_window(world);
    const auto view = cursor ? camera::game_camera_view(world) : std::nullopt;
    const auto ray = view ? engine::viewport_to_world(*view, *cursor) : std::nullopt;
    // No ground under the cursor, or a ray that is not finite: the preview
    // stays and only the cancel above counts.
    if (!ray || !finite(ray->origin) || !finite(ray->direction) || !(ray->direction.y < 0.0f)) return finish();
    // The negative y direction checked above rules out a division by zero. From height 10.5 with a
    // y direction of −0.5, t is (0.5 − 10.5) / −0.5 = 20.
    const float t = (PLACE_PLANE_HEIGHT - ray->origin.y) / ray->direction.y;
    const glm::vec3 hit = ray->origin + t * ray->direction;

    // Unlike in spawn_ghost, the real facing is used, because the footprint is a rectangle of
    // tiles that is not rotated afterwards.
    const auto [w, h] = map::house_size(deed.kind, deed.facing);
    const auto origin = placement_origin(WorldXZ{hit.x, hit.z}, w, h);
    if (!origin) return finish();
    const auto [tx, ty] = *origin;
    // The centre is computed back from the snapped origin, so the preview moves in whole tiles:
    // origin 9 and width 3 give 10.5.
    const WorldXZ c{static_cast<float>(tx) + static_cast<float>(w) / 2.0f,
                    static_cast<float>(ty) + static_cast<float>(h) / 2.0f};

    const WorldState* state = world.get_resource<WorldState>();
    const proto::MapId map_id = state != nullptr ? state->snapshot.map_id : proto::MapId::Main;
    std::vector<map::Rect> houses;
    if (state != nullptr) {
        for (const auto& hs : state->snapshot.houses) houses.push_back(map::house_rect(hs));
    }
    // Stays false without a character of one's own, which shows the preview in the bad material.
    bool valid = false;
    if (const auto own = own_character(world)) {
        const float dx = own->x - c.x;
        const float dz = own->z - c.z;
        valid = std::sqrt(dx * dx + dz * dz) <= PLACE_REACH && map::house_spot_valid(map::Rect{tx, ty, w, h}, houses);
    }
    const float y = map::ground_height_at(map_id, c.x, c.z) + GHOST_LIFT;
    const auto& material = (valid ? assets->ghost_ok : assets->ghost_bad).get();

    // An existing ghost is moved and recoloured. A new one is spawned on the first run, after R,
    // or when the stored entity is gone or lacks the HouseGhost marker.
    if (deed.ghost && world.alive(*deed.ghost) && world.has<HouseGhost>(*deed.ghost)) {
        const Entity g = *deed.ghost;
        if (auto tr = world.get_mut<Transform>(g)) {
            Transform next = tr.get();
            next.translation = glm::vec3(c.x, y, c.z);
            tr.set_if_neq(next);
        }
        set_material(world, g, material);
        // The door marker is a separate mesh and must be recoloured along with the slab.
        if (const auto* children = world.get<engine::Children>(g)) {
            for (Entity child : *children) set_material(world, child, material);
        }
    } else {
        deed.ghost = spawn_ghost(world, deed.kind, deed.facing, glm::vec3(c.x, y, c.z), material);
    }
    if (!deed.hint) deed.hint = spawn_hint(world);

    if (button_down(MouseButton::Left) && !flag_set<hud::UiHovered>(world)) {
        // Sent whatever the colour: the server decides.
        send(world, proto::client::PlaceHouse{tx, ty, deed.kind, deed.facing});
        // Placement ends with the click, without waiting to hear whether the house was accepted.
        deed.active = false;
        despawn(world, deed.ghost);
        despawn(world, deed.hint);
    }
    finish();
}

}  // namespace world::input
