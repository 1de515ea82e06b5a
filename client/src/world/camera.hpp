// The game camera: one camera for the whole run that follows the own
// character from a fixed offset scaled by the wheel zoom, and the character
// view that turns it into an orbit camera around the character.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <glm/glm.hpp>

#include "engine/render/camera.hpp"
#include "proto.hpp"

namespace engine {
class World;
struct Transform;
}  // namespace engine

namespace world::camera {

// Marker of the one game camera entity.
struct GameCamera {};

// The follow camera's zoom factor: scales cam_offset(); the wheel keeps it
// within 0.08..1.8.
struct CameraZoom {
    float value = 1.0f;
    friend bool operator==(const CameraZoom&, const CameraZoom&) = default;
};

inline constexpr glm::vec3 DEFAULT_CAM_OFFSET{9.9f, 20.0f, 9.9f};
// Where the camera looks when there is neither a fixed focus nor an own character.
inline constexpr glm::vec3 FALLBACK_FOCUS{160.0f, 0.0f, 500.0f};
inline constexpr glm::vec3 START_POSITION{169.9f, 22.0f, 509.9f};
inline constexpr float TARGET_LIFT = 1.2f;
inline constexpr float ZOOM_MIN = 0.08f;
inline constexpr float ZOOM_MAX = 1.8f;
inline constexpr float ZOOM_PER_LINE = 0.08f;

// The offset from a variable's value (absent when the variable is not set):
// exactly three numbers, else the default.
glm::vec3 cam_offset_from(const std::optional<std::string>& value);
// The fixed focus from a variable's value: exactly two numbers (x, z) give
// (x, Main's ground height there, z), anything else none.
std::optional<glm::vec3> cam_at_from(const std::optional<std::string>& value);

// The camera's offset from its focus at zoom 1.0, from PELMORA_CAM_OFF;
// read once per process.
const glm::vec3& cam_offset();
// A fixed focus from PELMORA_CAM_AT, read once per process; none by default.
const std::optional<glm::vec3>& cam_at();

// Turns `t` to look from its translation at `target` with +Y up. A point
// that is not finite, or a target on the camera itself, leaves the rotation
// as it was (false): a broken offset must not poison the transform.
bool look_at_guarded(engine::Transform& t, glm::vec3 target);

// ---------------------------------------------------------- character view ---

inline constexpr float CHARVIEW_PITCH_MIN = 0.1f;
inline constexpr float CHARVIEW_PITCH_MAX = 1.35f;
inline constexpr float CHARVIEW_DIST_MIN = 1.5f;
inline constexpr float CHARVIEW_DIST_MAX = 60.0f;
inline constexpr float CHARVIEW_TURN_PER_PIXEL = 0.01f;
inline constexpr float CHARVIEW_DIST_PER_LINE = 1.5f;

// The orbit camera around the own character.
struct CharView {
    float yaw = 0.0f;    // 0: camera on the +z side of the focus; growing yaw moves it toward +x
    float pitch = 0.0f;  // elevation above the horizontal plane through the focus
    float dist = 6.0f;   // distance from the focus
    bool active = false;
    bool tpose = false;  // show the own character in its bind pose

    // Switches the view on with the angles and distance of the follow
    // camera's offset; PELMORA_CHARVIEW_PITCH and PELMORA_CHARVIEW_DIST,
    // read on every call, override pitch and distance. `tpose` stays.
    void enter();
    // As enter(), with the offset and the two variables' values given.
    void enter_with(glm::vec3 offset, const std::optional<std::string>& pitch_var,
                    const std::optional<std::string>& dist_var);

    friend bool operator==(const CharView&, const CharView&) = default;
};

// Where the character view puts the camera around `focus`: on the orbit,
// raised to 0.5 above the ground of `map` below it, or to 5.0 above it where
// a house (or its ring) covers that tile.
glm::vec3 charview_position(const CharView& view, glm::vec3 focus, proto::MapId map,
                            std::span<const proto::HouseSnapshot> houses);

// The follow camera's position: focus + offset × zoom.
glm::vec3 follow_position(glm::vec3 focus, glm::vec3 offset, float zoom);

// One wheel step of the follow zoom / the character view's distance.
float zoom_step(float zoom, float lines);
float charview_dist_step(float dist, float lines);
// One frame of dragging: (dx, dy) of mouse motion.
void charview_drag(CharView& view, glm::vec2 motion);

// The conversions' view of the one game camera in the primary window; none
// unless exactly one exists (and the window does).
std::optional<engine::CameraView> game_camera_view(engine::World& world);

// ---------------------------------------------------------------- systems ---

// Start-up: spawns the camera entity.
void setup_camera(engine::World& world);
// Every frame, registered by the screens: the camera draws the world only in
// the state that shows it (`Game`); every other state's screen covers the
// window, and drawing the world behind it would only cost time. Preview
// cameras are left alone.
void camera_activity(engine::World& world);
// In Game: places and turns the camera.
void camera_follow(engine::World& world);
// In Game: the wheel changes the zoom, except while the character view is on.
void camera_zoom(engine::World& world);
// In Game: dragging turns and tilts the character view, the wheel changes its distance.
void charview_orbit(engine::World& world);

}  // namespace world::camera
