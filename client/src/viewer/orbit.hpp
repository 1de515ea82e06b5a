// The viewer's orbit camera: mouse and keys move `Orbit`, the camera follows
// it every frame; auto-framing points it once at the loaded subjects; the
// subjects' labels keep facing the camera. Also the debug text of numbers and
// points that the viewer's developer lines use.
#pragma once

#include <string>

#include <glm/vec3.hpp>

namespace engine {
class World;
struct Transform;
}  // namespace engine

namespace viewer {

struct Orbit;

// Drag and wheel factors and limits.
inline constexpr float ORBIT_TURN = 0.008f;  // radians per logical pixel
inline constexpr float ORBIT_PAN = 0.0015f;  // of the distance per logical pixel
inline constexpr float PITCH_LIMIT = 1.55f;  // short of straight up or down
inline constexpr float ZOOM_STEP = 0.88f;    // per wheel line, closer when positive
inline constexpr float MIN_DISTANCE = 0.02f;
inline constexpr float MAX_DISTANCE = 1000.0f;
inline constexpr float KEY_SPEED = 0.8f;  // of the distance per second
inline constexpr float FLOOR_Y = -50.0f;  // the lowest E takes the target

// Auto-framing: distance = radius × FRAME_FACTOR within these bounds.
inline constexpr float FRAME_FACTOR = 2.2f;
inline constexpr float FRAME_MIN = 0.5f;
inline constexpr float FRAME_MAX = 300.0f;

// An f32 as its shortest text that reads back the same, with a digit after
// the point ("1.0", "0.1"), in exponent form below 1e-4 or from 1e16 on
// ("1e-5", "1.5e16"); zero is "0.0".
std::string debug_f32(float v);
// "Vec3(0.0, 1.0, 0.0)".
std::string debug_vec3(glm::vec3 v);

// The camera's place for an orbit: on the sphere around the target, looking
// at it with +y up; the scale of `from` is kept.
engine::Transform orbit_camera(const Orbit& orbit, const engine::Transform& from);

// Every frame: left drag turns, right or middle drag pans, the wheel zooms,
// WASD move the target level, Q/E up and down; then the camera is placed.
void orbit_input(engine::World& world);
// Every frame until done: once every subject is wired and has bounds, logs
// them and (unless the framing is manual) points the orbit at them.
void autoframe(engine::World& world);
// Every frame: labels take the camera's rotation.
void billboard_labels(engine::World& world);

}  // namespace viewer
