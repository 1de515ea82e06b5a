// The rig debug overlay: a developer tool for checking how the rigs hold
// two-handed weapons. F8 switches it on; it then draws the main joints of
// every animated rig and the shaft of every held weapon, holds every
// animation still at one time that the step keys move in 1/24 s (F9), starts
// the two-handed attack on demand and keeps restarting it while held (F10),
// and writes the hand-to-shaft fit of two-handed rigs to the log.
//
// The six systems always run together (rig_debug_systems), in Game and on
// the character list's previews.
#pragma once

#include <cstdint>
#include <optional>

#include <glm/glm.hpp>

#include "engine/app/app.hpp"
#include "engine/ecs/components.hpp"

namespace engine {
class World;
}

namespace world {

// The overlay's state, read from the environment once per run.
struct RigDebug {
    float pose_t = 0.0f;      // seconds at which held animations stand
    bool on = false;          // nothing of the overlay works while this is false
    bool freeze = false;      // every animation held at pose_t
    bool attack = false;      // the two-handed attack restarted every 0.3 s while held
    bool was_frozen = false;  // rig_debug_freeze's own: it holds animations, so it resumes them once
    friend bool operator==(const RigDebug&, const RigDebug&) = default;
};

// Marker of the hint text node. The node carries no state marker, so it stays
// on screen (with its last text) where the overlay does not run.
struct RigDebugHint {};

// One frame at 24 frames per second: what a step key moves pose_t by.
inline constexpr float RIG_POSE_STEP = 1.0f / 24.0f;
// The step keys never move pose_t above this.
inline constexpr float RIG_POSE_MAX = 4.0f;

// PELMORA_RIGDBG set (an empty value too): on, and frozen when the value
// contains "freeze"; then PELMORA_POSE_T read whole as the pose time, 0 when
// it is absent, not a number, NaN or infinite. Otherwise everything off.
RigDebug rig_debug_from_env();

// A held weapon's shaft in world space: 1.5 long, centred 0.05 model units
// from the model's origin towards its local -Y; b is the end along local +Y.
struct Shaft {
    glm::vec3 a{0.0f};
    glm::vec3 b{0.0f};
    friend bool operator==(const Shaft&, const Shaft&) = default;
};

// The shaft of a weapon model at this world transform; none when the
// transform has no usable rotation (a zero or non-finite scale) or gives
// no finite points.
std::optional<Shaft> shaft_world(const engine::GlobalTransform& weapon);

// Keys (just pressed, unless a text field has the keyboard): F8 on/off, F9
// freeze, F10 attack, comma/minus a step back, period/equal/numpad plus a
// step forward. Creates the hint node while on; removes it on switching off.
void rig_debug_input(engine::World& world);
// The hint's text while on.
void rig_debug_hint(engine::World& world);
// While on and frozen: pauses every playing animation of every player at
// pose_t; when the hold ends, resumes every player once.
void rig_debug_freeze(engine::World& world);
// While on: joint crosses and links of every animated rig, weapon shafts, and
// the left hand's link to each shaft within reach on two-handed rigs.
void rig_debug_draw(engine::World& world);

// While on and frozen: the "[rigdbg]" report of every two-handed rig, on a
// change of pose_t and every 30th frame otherwise.
class RigDebugReport {
public:
    void operator()(engine::World& world);

private:
    std::optional<float> last_t_;  // pose_t of the last report that reached a rig's joints
    std::uint32_t frames_ = 0;     // frozen frames since the last report
};

// While on and frozen, with `attack` set or PELMORA_ATTACK present: asks every
// two-handed rig for its attack at most every 0.3 s of the frame clock.
class RigDebugAttackEnv {
public:
    void operator()(engine::World& world);

private:
    float next_ = 0.0f;  // frame-clock time of the next request
};

// The overlay's six systems, unordered but for rig_debug_freeze after the
// animation set, so a clip the state machine starts is held in the same frame.
engine::SystemGroup rig_debug_systems();

}  // namespace world
