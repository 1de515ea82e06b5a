/*
 * Places the game camera each time camera_follow runs, either at a zoomed offset from the focus or
 * on an orbit around it in the character view. Wheel and mouse input first change CameraZoom or
 * CharView, and camera_follow turns that state into a Transform. CharView::active decides which of
 * the two owns the wheel, so camera_zoom and charview_orbit never act on the same turn. The
 * arithmetic sits in plain functions that refuse broken results, because a NaN stored in the state
 * would otherwise persist from frame to frame.
 */
#include "world/camera.hpp"

#include <algorithm>
#include <cmath>

#include "engine/app/state.hpp"
#include "engine/ecs/components.hpp"
#include "engine/ecs/messages.hpp"
#include "engine/ecs/world.hpp"
#include "engine/platform/env.hpp"
#include "engine/platform/input.hpp"
#include "engine/platform/parse.hpp"
#include "engine/platform/platform_plugin.hpp"
#include "engine/render/bloom.hpp"
#include "engine/render/camera.hpp"
#include "engine/render/render_plugin.hpp"
#include "map.hpp"
#include "numeric.hpp"
#include "state.hpp"
#include "world/entities.hpp"

namespace world::camera {

using engine::Entity;
using engine::Transform;
using engine::World;

namespace {

bool finite(glm::vec3 v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// Each reading system keeps its own cursor into the frame's input messages,
// held in the world so that every App has its own.
struct ZoomWheelCursor {
    engine::MessageReader<engine::MouseWheel> wheel;
};
struct OrbitCursors {
    engine::MessageReader<engine::MouseWheel> wheel;
    engine::MessageReader<engine::MouseMotion> motion;
};

template <class T>
T& cursors(World& world) {
    // The first call inserts a default cursor and later calls return the stored one. Bypassing
    // change detection keeps mere reading from marking the resource as changed.
    if (auto c = world.get_resource_mut<T>()) return c.bypass_change_detection();
    return world.insert_resource(T{});
}

}  // namespace

// ------------------------------------------------------------ environment ---

glm::vec3 cam_offset_from(const std::optional<std::string>& value) {
    if (!value) return DEFAULT_CAM_OFFSET;
    const auto n = engine::parse_f32_list(*value);
    // The list is taken whole or not at all: two or four numbers give the default offset, not a
    // partly filled one.
    if (n.size() != 3) return DEFAULT_CAM_OFFSET;
    return {n[0], n[1], n[2]};
}

std::optional<glm::vec3> cam_at_from(const std::optional<std::string>& value) {
    if (!value) return std::nullopt;
    const auto n = engine::parse_f32_list(*value);
    if (n.size() != 2) return std::nullopt;
    // The two numbers are x and z, and the height comes from the terrain: 10 and 20 give (10,
    // ground height there, 20).
    return glm::vec3(n[0], map::ground_height(n[0], n[1]), n[1]);
}

const glm::vec3& cam_offset() {
    // The variable is read once, on the first call. Changing it later has no effect, and the
    // returned reference stays valid.
    static const glm::vec3 offset = cam_offset_from(engine::env_var("PELMORA_CAM_OFF"));
    return offset;
}

const std::optional<glm::vec3>& cam_at() {
    static const std::optional<glm::vec3> at = cam_at_from(engine::env_var("PELMORA_CAM_AT"));
    return at;
}

// Returns false and leaves the transform untouched when no direction can be formed.
bool look_at_guarded(Transform& t, glm::vec3 target) {
    if (!finite(t.translation) || !finite(target)) return false;
    const glm::vec3 d = target - t.translation;
    // This is a squared length, so 1e-12 stands for a distance of one millionth of a unit. Closer
    // than that, the direction would be meaningless.
    if (!(glm::dot(d, d) > 1e-12f)) return false;
    t.look_at(target, glm::vec3(0.0f, 1.0f, 0.0f));
    return true;
}

// ---------------------------------------------------------- character view ---

void CharView::enter() {
    // The offset is the cached one, whereas the pitch and distance variables are read afresh on
    // each entry.
    enter_with(cam_offset(), engine::env_var("PELMORA_CHARVIEW_PITCH"), engine::env_var("PELMORA_CHARVIEW_DIST"));
}

// Converts the offset to yaw, pitch and distance so that the orbit starts where the follow camera
// stands at zoom 1. An offset of (0, 3, 4) gives distance 5, yaw 0 and pitch asin(0.6), about
// 0.64, which charview_position turns back into (0, 3, 4).
void CharView::enter_with(glm::vec3 o, const std::optional<std::string>& pitch_var,
                          const std::optional<std::string>& dist_var) {
    active = true;
    const float len = std::sqrt(o.x * o.x + o.y * o.y + o.z * o.z);
    // With x as the first argument, yaw 0 puts the camera on the +z side of the focus, matching
    // the sine and cosine in charview_position.
    const float y = std::atan2(o.x, o.z);
    yaw = std::isfinite(y) ? y : 0.0f;
    // A zero or broken offset has no elevation: start from the plain defaults
    // rather than from 0 / 0.
    if (std::isfinite(len) && len > 0.0f) {
        dist = len;
        // Rounding can push the ratio slightly past 1, where asin would return NaN, hence the
        // clamp.
        pitch = std::asin(std::clamp(o.y / len, -1.0f, 1.0f));
    } else {
        dist = CharView{}.dist;
        pitch = CharView{}.pitch;
    }
    // Untrimmed and unclamped: the next drag or wheel step brings them into
    // range. A value that is not finite would stay broken, so it is ignored.
    if (pitch_var) {
        if (const auto v = engine::parse_f32(*pitch_var); v && std::isfinite(*v)) pitch = *v;
    }
    if (dist_var) {
        if (const auto v = engine::parse_f32(*dist_var); v && std::isfinite(*v)) dist = *v;
    }
}

glm::vec3 charview_position(const CharView& view, glm::vec3 focus, proto::MapId map,
                            std::span<const proto::HouseSnapshot> houses) {
    // The distance is split by pitch into a horizontal radius, which yaw then spreads over x and
    // z, and a height.
    const float h = view.dist * std::cos(view.pitch);
    const float x = focus.x + h * std::sin(view.yaw);
    const float z = focus.z + h * std::cos(view.yaw);
    const float y = focus.y + view.dist * std::sin(view.pitch);

    // The ground is sampled beneath the camera, not beneath the focus, since the camera may hang
    // over a slope or a house.
    const float ground = map::ground_height_at(map, x, z);
    const std::int32_t tx = numeric::floor_to_i32(x);
    const std::int32_t tz = numeric::floor_to_i32(z);
    const bool roof = std::any_of(houses.begin(), houses.end(), [&](const proto::HouseSnapshot& house) {
        return map::house_covers(map::house_rect(house), tx, tz);
    });
    // On ground at height 2 the camera stays at 7 or above over a house and at 2.5 or above
    // elsewhere. Only y is raised, so near the ground the camera looks down more steeply than the
    // pitch says.
    const float least = ground + (roof ? 5.0f : 0.5f);
    return {x, y < least ? least : y, z};
}

// Scaling the whole offset changes the distance but not the viewing angle: (0, 3, 4) at zoom 2
// becomes (0, 6, 8).
glm::vec3 follow_position(glm::vec3 focus, glm::vec3 offset, float zoom) { return focus + offset * zoom; }

float zoom_step(float zoom, float lines) {
    const float z = std::clamp(zoom - ZOOM_PER_LINE * lines, ZOOM_MIN, ZOOM_MAX);
    // A NaN passes through the clamp, so it is caught here and the old zoom kept. An infinite
    // value has already been brought to a bound.
    return std::isnan(z) ? zoom : z;
}

float charview_dist_step(float dist, float lines) {
    // The clamp also pulls in a starting distance outside the range, as enter_with may set from
    // the environment, on the first wheel event.
    const float d = std::clamp(dist - CHARVIEW_DIST_PER_LINE * lines, CHARVIEW_DIST_MIN, CHARVIEW_DIST_MAX);
    return std::isnan(d) ? dist : d;
}

void charview_drag(CharView& view, glm::vec2 motion) {
    const float yaw = view.yaw - CHARVIEW_TURN_PER_PIXEL * motion.x;
    const float pitch =
        std::clamp(view.pitch + CHARVIEW_TURN_PER_PIXEL * motion.y, CHARVIEW_PITCH_MIN, CHARVIEW_PITCH_MAX);
    // Yaw is free to wind past a full turn and has no clamp, so infinity must be refused as well.
    // Pitch is bounded by its clamp and needs only the NaN test.
    if (std::isfinite(yaw)) view.yaw = yaw;
    if (!std::isnan(pitch)) view.pitch = pitch;
}

// ---------------------------------------------------------------- systems ---

void setup_camera(World& world) {
    Transform t = Transform::from_translation(START_POSITION);
    look_at_guarded(t, FALLBACK_FOCUS);
    // Bloom at the renderer's standard settings.
    world.commands().spawn(GameCamera{}, engine::Camera{}, engine::PerspectiveProjection{}, engine::Hdr{},
                           engine::Bloom::natural(), t);
}

void camera_activity(World& world) {
    const auto* state = world.get_resource<engine::State<AppState>>();
    // A missing state resource counts as not being in the game, which switches the camera off.
    const bool shows_world = state != nullptr && state->get() == AppState::Game;
    // The flag is compared through get() first, so get_mut is taken only when the value really
    // differs.
    for (auto camera : world.query<engine::Mut<engine::Camera>>(engine::With<GameCamera>{}))
        if (camera.get().is_active != shows_world) camera.get_mut().is_active = shows_world;
}

std::optional<engine::CameraView> game_camera_view(World& world) {
    const engine::Window* window = world.get_resource<engine::Window>();
    if (window == nullptr) return std::nullopt;
    std::optional<engine::CameraView> view;
    int count = 0;
    for (auto [cam, proj, gt] :
         world.query<const engine::Camera&, const engine::PerspectiveProjection&, const engine::GlobalTransform&>(
             engine::With<GameCamera>{})) {
        view = engine::camera_view(cam, proj, gt, *window);
        ++count;
    }
    // The view is given only for exactly one game camera. With several, the loop would have kept
    // whichever came last.
    if (count != 1) return std::nullopt;
    return view;
}

// Picks a focus, computes the position for the current mode, then writes position and aim
// together. With no game camera, or more than one, it does nothing.
void camera_follow(World& world) {
    std::optional<Entity> cam;
    int cams = 0;
    for (Entity e : world.query<Entity>(engine::With<GameCamera, Transform>{})) {
        cam = e;
        ++cams;
    }
    if (cams != 1) return;

    glm::vec3 focus = FALLBACK_FOCUS;
    // A focus fixed by the environment takes precedence over the player. Otherwise exactly one
    // local player is needed, or the fallback focus stays.
    if (cam_at()) {
        focus = *cam_at();
    } else {
        int players = 0;
        glm::vec3 at{0.0f};
        for (auto [e, t] : world.query<Entity, const Transform&>(engine::With<LocalPlayer>{})) {
            (void)e;
            at = t.translation;
            ++players;
        }
        if (players == 1) focus = at;
    }
    // Only the aim point is shifted by the lift. The camera position below is worked out from the
    // unshifted focus.
    const glm::vec3 target = focus + glm::vec3(0.0f, TARGET_LIFT, 0.0f);

    glm::vec3 pos;
    const CharView* view = world.get_resource<CharView>();
    if (view != nullptr && view->active) {
        const WorldState* state = world.get_resource<WorldState>();
        // Without a world state the orbit still works, using the main map's ground and no houses.
        // The span below borrows the snapshot's list for this call only.
        const proto::MapId map = state != nullptr ? state->snapshot.map_id : proto::MapId::Main;
        const std::span<const proto::HouseSnapshot> houses =
            state != nullptr ? std::span<const proto::HouseSnapshot>(state->snapshot.houses)
                             : std::span<const proto::HouseSnapshot>();
        pos = charview_position(*view, focus, map, houses);
    } else {
        const CameraZoom* zoom = world.get_resource<CameraZoom>();
        pos = follow_position(focus, cam_offset(), zoom != nullptr ? zoom->value : 1.0f);
    }
    // A broken offset or focus keeps the camera where it was.
    if (!finite(pos) || !finite(target)) return;

    auto t = world.get_mut<Transform>(*cam);
    // Working on a copy lets set_if_neq skip the write when nothing moved. If the aim is refused,
    // the new position still applies with the previous rotation.
    Transform next = t.get();
    next.translation = pos;
    look_at_guarded(next, target);
    t.set_if_neq(next);
}

void camera_zoom(World& world) {
    auto& cursor = cursors<ZoomWheelCursor>(world);
    // The wheel is read before the early return, so turns made in the character view are consumed
    // and do not become zoom once it closes.
    const auto wheel = cursor.wheel.read(world);
    const CharView* view = world.get_resource<CharView>();
    if (view != nullptr && view->active) return;  // the wheel belongs to the character view
    auto zoom = world.get_resource_mut<CameraZoom>();
    if (!zoom) return;
    float z = zoom.get().value;
    // Clamping after each event means turns past a limit are not stored up, and the first turn
    // back takes effect at once.
    for (const engine::MouseWheel& ev : wheel) z = zoom_step(z, ev.y);
    zoom.set_if_neq(CameraZoom{z});
}

void charview_orbit(World& world) {
    auto& cursor = cursors<OrbitCursors>(world);
    // Read even while the view is off, so that switching it on does not
    // replay old input.
    const auto wheel = cursor.wheel.read(world);
    // All movement of the frame is summed into one drag, so pitch is clamped once on the total.
    glm::vec2 motion{0.0f};
    for (const engine::MouseMotion& m : cursor.motion.read(world)) motion += m.delta;

    auto view = world.get_resource_mut<CharView>();
    if (!view || !view.get().active) return;
    CharView next = view.get();
    const auto* buttons = world.get_resource<engine::ButtonInput<engine::MouseButton>>();
    if (buttons != nullptr && buttons->any_pressed({engine::MouseButton::Right, engine::MouseButton::Left})) {
        charview_drag(next, motion);
    }
    // The wheel changes the distance whether or not a button is held; only turning needs the drag.
    for (const engine::MouseWheel& ev : wheel) next.dist = charview_dist_step(next.dist, ev.y);
    view.set_if_neq(next);
}

}  // namespace world::camera
