/*
 * Turns mouse, wheel and key input into changes of the shared Orbit resource and places the one
 * ViewerCam entity from it in the same call. autoframe waits until ViewerRt counts the subjects as
 * wired, measures their boxes in world space and moves the orbit once, unless Orbit.manual is set.
 * Labels copy the rotation the camera has when billboard_labels runs, so they match the current
 * view only after orbit_input. New values are compared before they are written, so idle frames
 * write nothing.
 */
#include "viewer/orbit.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "engine/ecs/components.hpp"
#include "engine/ecs/messages.hpp"
#include "engine/ecs/world.hpp"
#include "engine/platform/platform_plugin.hpp"
#include "engine/render/mesh.hpp"
#include "viewer/mod.hpp"
#include "viewer/studio.hpp"

namespace viewer {

namespace {

using engine::Entity;
using engine::KeyCode;
using engine::MouseButton;
using engine::Transform;
using engine::World;

// orbit_input's own state: where the cursor was while a drag button was held,
// and how far it has read the wheel.
struct OrbitDrag {
    std::optional<glm::vec2> last;
    engine::MessageReader<engine::MouseWheel> wheel;
};

OrbitDrag& drag_state(World& world) {
    if (auto s = world.get_resource_mut<OrbitDrag>()) return s.bypass_change_detection();
    return world.insert_resource(OrbitDrag{});
}

// The cursor in logical pixels while it lies inside the window.
std::optional<glm::vec2> cursor_inside(const engine::Window& window) {
    if (!window.cursor_position) return std::nullopt;
    const glm::vec2 p = *window.cursor_position;
    const glm::vec2 size = window.logical_size();
    if (p.x < 0.0f || p.y < 0.0f || p.x >= size.x || p.y >= size.y) return std::nullopt;
    return p;
}

// Applies the cursor's move since the previous frame, so the first frame of a drag changes
// nothing. Left wins when several buttons are held, and releasing all of them forgets the start
// point.
void drag(Orbit& o, OrbitDrag& state, std::optional<glm::vec2> cursor,
          const engine::ButtonInput<MouseButton>* buttons) {
    const auto held = [&](MouseButton b) { return buttons != nullptr && buttons->pressed(b); };
    const bool turn = held(MouseButton::Left);
    if (!turn && !held(MouseButton::Right) && !held(MouseButton::Middle)) {
        state.last.reset();
        return;
    }
    if (cursor && state.last) {
        const glm::vec2 d = *cursor - *state.last;
        if (turn) {
            // A drag of 100 pixels turns by 0.8 radians. Pitch is clamped short of the poles,
            // where look_at would have no sideways direction left; yaw is not limited.
            o.yaw += d.x * ORBIT_TURN;
            o.pitch = std::clamp(o.pitch + d.y * ORBIT_TURN, -PITCH_LIMIT, PITCH_LIMIT);
        } else {
            // Pan steps grow with the distance: at 4 units, 100 pixels give 0.6 units.
            const float u = d.x * o.distance * ORBIT_PAN;
            const float w = d.y * o.distance * ORBIT_PAN;
            // u runs along the camera's level right, (cos yaw, 0, -sin yaw); w runs along its
            // level view direction, shortened by cos pitch.
            o.target.x += u * std::cos(o.yaw) - w * std::sin(o.yaw) * std::cos(o.pitch);
            o.target.z += -u * std::sin(o.yaw) - w * std::cos(o.yaw) * std::cos(o.pitch);
            // The absolute value gives the lift the same sign whether the camera looks from above
            // or below.
            o.target.y += w * std::abs(std::sin(o.pitch)) * 0.5f;
        }
    }
    // An outside cursor is stored as none, so a drag that comes back in elsewhere starts afresh
    // instead of jumping.
    state.last = cursor;
}

void keys_move(Orbit& o, const engine::ButtonInput<KeyCode>* keys, float dt) {
    if (keys == nullptr) return;
    const float speed = o.distance * KEY_SPEED * dt;
    const float s = std::sin(o.yaw);
    const float c = std::cos(o.yaw);
    if (keys->pressed(KeyCode::KeyW)) o.target += glm::vec3(-speed * s, 0.0f, -speed * c);
    if (keys->pressed(KeyCode::KeyS)) o.target += glm::vec3(speed * s, 0.0f, speed * c);
    if (keys->pressed(KeyCode::KeyA)) o.target += glm::vec3(-speed * c, 0.0f, speed * s);
    if (keys->pressed(KeyCode::KeyD)) o.target += glm::vec3(speed * c, 0.0f, -speed * s);
    if (keys->pressed(KeyCode::KeyQ)) o.target.y += speed;
    if (keys->pressed(KeyCode::KeyE)) o.target.y = std::max(o.target.y - speed, FLOOR_Y);
}

// The one entity of a marker, or none when there are none or several.
template <class Marker>
std::optional<Entity> only(World& world) {
    std::optional<Entity> found;
    for (Entity e : world.query<Entity>(engine::With<Marker, Transform>{})) {
        if (found) return std::nullopt;
        found = e;
    }
    return found;
}

}  // namespace

// --------------------------------------------------------- debug numbers ---

std::string debug_f32(float v) {
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v < 0.0f ? "-inf" : "inf";
    // Negative zero equals zero, so only the sign bit tells them apart.
    if (v == 0.0f) return std::signbit(v) ? "-0.0" : "0.0";

    // The shortest round-trip digits, taken apart: "-1.2345e-05".
    char buf[32];
    const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
    const bool negative = sci.front() == '-';
    if (negative) sci.remove_prefix(1);
    const std::size_t e_at = sci.find('e');
    std::string digits;
    for (char ch : sci.substr(0, e_at))
        if (ch != '.') digits.push_back(ch);
    int exp = 0;
    std::string_view exp_text = sci.substr(e_at + 1);
    // from_chars takes a leading minus but not a plus, so "+05" has to lose its sign first.
    if (exp_text.front() == '+') exp_text.remove_prefix(1);
    std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exp);

    std::string out = negative ? "-" : "";
    const float mag = std::abs(v);
    if (mag < 1e-4f || mag >= 1e16f) {
        out += digits.substr(0, 1);
        if (digits.size() > 1) out += "." + digits.substr(1);
        return out + "e" + std::to_string(exp);
    }
    // exp is the power of ten of the first digit: 0.00125 has digits 125 and exp -3, so two zeros
    // follow the point.
    if (exp < 0) {
        out += "0." + std::string(static_cast<std::size_t>(-exp - 1), '0') + digits;
    } else {
        // whole is the number of digits before the point: 1500 has digits 15 and whole 4, giving
        // "1500.0"; 12.5 has digits 125 and whole 2.
        const auto whole = static_cast<std::size_t>(exp) + 1;
        if (digits.size() <= whole) {
            out += digits + std::string(whole - digits.size(), '0') + ".0";
        } else {
            out += digits.substr(0, whole) + "." + digits.substr(whole);
        }
    }
    return out;
}

std::string debug_vec3(glm::vec3 v) {
    return fmt::format("Vec3({}, {}, {})", debug_f32(v.x), debug_f32(v.y), debug_f32(v.z));
}

// ----------------------------------------------------------------- orbit ---

Transform orbit_camera(const Orbit& orbit, const Transform& from) {
    Transform t = from;
    const float cp = std::cos(orbit.pitch);
    t.translation = orbit.target + orbit.distance * glm::vec3(std::sin(orbit.yaw) * cp, std::sin(orbit.pitch),
                                                              std::cos(orbit.yaw) * cp);
    t.look_at(orbit.target);
    return t;
}

void orbit_input(World& world) {
    OrbitDrag& state = drag_state(world);
    // Read before the early return, so wheel events that arrive without a window or an Orbit are
    // used up rather than zooming all at once later.
    const auto wheel = state.wheel.read(world);
    const auto* window = world.get_resource<engine::Window>();
    auto orbit = world.get_resource_mut<Orbit>();
    if (window == nullptr || !orbit) return;

    Orbit next = orbit.get();
    drag(next, state, cursor_inside(*window), world.get_resource<engine::ButtonInput<MouseButton>>());
    for (const engine::MouseWheel& ev : wheel) {
        // Each wheel line scales the distance: from 4, one line up gives 3.52 and one down about
        // 4.55.
        next.distance = std::clamp(next.distance * std::pow(ZOOM_STEP, ev.y), MIN_DISTANCE, MAX_DISTANCE);
        // Zooming before the subjects are framed keeps autoframe from overriding the view; drags
        // and keys do not do this.
        next.manual = true;
    }
    const auto* time = world.get_resource<engine::Time>();
    keys_move(next, world.get_resource<engine::ButtonInput<KeyCode>>(), time != nullptr ? time->delta_secs() : 0.0f);
    orbit.set_if_neq(next);

    if (const std::optional<Entity> cam = only<ViewerCam>(world)) {
        auto t = world.get_mut<Transform>(*cam);
        t.set_if_neq(orbit_camera(next, t.get()));
    }
}

// ------------------------------------------------------------- framing ---

void autoframe(World& world) {
    {
        const ViewerRt* rt = world.get_resource<ViewerRt>();
        if (rt == nullptr || rt->framed || rt->wired < rt->cfg.subjects.size()) return;
    }

    constexpr float BIG = std::numeric_limits<float>::max();
    // The box starts inside out, so the first point sets both corners, and lo above hi means
    // nothing was measured.
    glm::vec3 lo(BIG);
    glm::vec3 hi(-BIG);
    std::vector<Entity> stack;
    for (Entity root : world.query<Entity>(engine::With<SubjectTag>{})) {
        stack.assign(1, root);
        while (!stack.empty()) {
            const Entity e = stack.back();
            stack.pop_back();
            const auto* box = world.get<engine::Aabb>(e);
            const auto* gt = world.get<engine::GlobalTransform>(e);
            if (box != nullptr && gt != nullptr && !world.has<ViewerLabel>(e)) {
                // All eight corners are transformed, since a turned box can have its extremes at
                // corners other than its local min and max. The bits of corner pick the signs: 5
                // is +x, -y, +z.
                for (int corner = 0; corner < 8; ++corner) {
                    const glm::vec3 sign((corner & 1) ? 1.0f : -1.0f, (corner & 2) ? 1.0f : -1.0f,
                                         (corner & 4) ? 1.0f : -1.0f);
                    const glm::vec3 p = gt->transform_point(box->center + sign * box->half_extents);
                    lo = glm::min(lo, p);
                    hi = glm::max(hi, p);
                }
            }
            if (const auto* children = world.get<engine::Children>(e))
                // Reversed so the first child is visited first.
                for (auto it = children->as_span().rbegin(); it != children->as_span().rend(); ++it)
                    stack.push_back(*it);
        }
    }
    // Nothing measured yet: tried again next frame.
    if (lo.x > hi.x) return;

    // Set before the manual check, so a manual orbit is also measured and logged only once.
    world.resource_mut<ViewerRt>().framed = true;
    const glm::vec3 center = (lo + hi) * 0.5f;
    const float radius = glm::length(hi - lo) * 0.5f;
    spdlog::info("[viewer] autoframe: center={} radius={:.2f}", debug_vec3(center), radius);
    auto orbit = world.get_resource_mut<Orbit>();
    if (!orbit || orbit.get().manual) return;
    Orbit next = orbit.get();
    next.target = center;
    // Half the diagonal serves as the radius: a box of 2 by 2 by 1 gives 1.5 and a distance of
    // 3.3. Yaw and pitch are kept.
    next.distance = std::clamp(radius * FRAME_FACTOR, FRAME_MIN, FRAME_MAX);
    orbit.set_if_neq(next);
}

// -------------------------------------------------------------- labels ---

void billboard_labels(World& world) {
    const std::optional<Entity> cam = only<ViewerCam>(world);
    if (!cam) return;
    const glm::quat facing = world.get<Transform>(*cam)->rotation;
    for (auto t : world.query<engine::Mut<Transform>>(engine::With<ViewerLabel>{}, engine::Without<ViewerCam>{})) {
        // Equal rotations are skipped before get_mut, so a still camera does not mark every label
        // as changed.
        if (t.get().rotation == facing) continue;
        t.get_mut().rotation = facing;
    }
}

}  // namespace viewer
