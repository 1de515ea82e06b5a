// Two fitting aids of the viewer: the tuning ball, a small glowing sphere
// moved by keys in the local space of the first subject's left-hand bone
// until it sits where an item should go (C copies its offset), and the gear
// report, which logs once where every held and worn model sits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include <glm/vec3.hpp>

namespace engine {
class World;
}

namespace viewer {

// Resource, only with ViewerCfg.ball_tune: the axis Up/Down move (0 x, 1 y,
// 2 z) and the ball's offset in the anchor bone's space.
struct BallTune {
    std::size_t axis = 0;
    glm::vec3 offset{0.0f};
    friend bool operator==(const BallTune&, const BallTune&) = default;
};

// The ball and its text line.
struct TuneBall {};
struct TuneText {};

// Nudge speeds, units per second.
inline constexpr float BALL_SPEED = 0.08f;
inline constexpr float BALL_SPEED_FAST = 0.4f;  // with Shift
// The bone the ball is measured from.
inline constexpr const char* BALL_ANCHOR = "hand_l";
// The frame, counted while PELMORA_GEARDBG is set, of the one gear report.
inline constexpr std::uint32_t GEAR_REPORT_FRAME = 240;

// "Vec3::new(0.120, -0.045, 0.000)".
std::string ball_snippet(glm::vec3 offset);
// The text line for a tuning state.
std::string ball_line(const BallTune& ball);

// Start-up: with ball_tune, BallTune, the hidden ball and its text line.
void ball_tune_setup(engine::World& world);
// Every frame while BallTune exists and no text field has the keyboard:
// X/Y/Z pick the axis, Up/Down nudge (Shift: faster), C copies; the ball
// follows the first subject's left hand; the text line shows the offset.
void ball_tune_system(engine::World& world);
// Every frame: with PELMORA_GEARDBG set, on the 240th such frame, logs the
// place and parent of every weapon model and worn piece.
void gear_dbg(engine::World& world);

}  // namespace viewer
