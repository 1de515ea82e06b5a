// The animation state machine of every rig (world characters, NPCs and
// monsters, menu previews, the paper doll) and the triggers that turn combat
// messages into requests on it.
//
// `AnimClips` and the set name `AnimSystems` live in world/mod.hpp.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/anim/player.hpp"
#include "engine/ecs/components.hpp"
#include "engine/ecs/entity.hpp"
#include "engine/ecs/messages.hpp"
#include "fx_event.hpp"
#include "world/mod.hpp"

namespace engine {
class World;
}

namespace world {

enum class AnimState : std::uint8_t {
    None = 0,
    Idle = 1,
    IdleTwoHanded = 2,
    Walk = 3,
    Run = 4,
    Attack = 5,
    Cast = 6,
    CastHold = 7,
    Sit = 8,
    Gather = 9,
};

// Clip slots in AnimClips order.
enum class AnimSlot : std::uint8_t { Walk, Run, Attack, Idle, Sit, Attack2h, Idle2h, Gather, Cast, Hold };
inline constexpr std::size_t ANIM_SLOT_COUNT = 10;

// Per-rig state of the machine; requests are made by writing it.
struct AnimCtl {
    std::optional<engine::AnimationNodeIndex> walk, run, attack, idle, sit, attack_2h, idle_2h, gather, cast, hold;
    std::optional<engine::Entity> player;  // the descendant carrying the AnimationPlayer
    float attack_until = 0.0f;
    float cast_until = 0.0f;
    float hold_until = 0.0f;
    float gather_until = 0.0f;
    bool attack_pending = false;
    bool cast_pending = false;
    AnimState state = AnimState::None;

    std::optional<engine::AnimationNodeIndex>& node(AnimSlot slot);
    const std::optional<engine::AnimationNodeIndex>& node(AnimSlot slot) const;
    friend bool operator==(const AnimCtl&, const AnimCtl&) = default;
};

// Local transforms of a rig's animation targets as the set-up found them.
struct BindPose {
    std::vector<std::pair<engine::Entity, engine::Transform>> entries;
};

// The slot whose clip a state plays (Attack on a two-handed rig: attack_2h).
std::optional<AnimSlot> anim_slot_for(AnimState state, bool two_handed);
// The ten clips of a graph in slot order; an empty optional slot takes its
// fallback (attack_2h, gather, cast → attack; idle_2h, hold → idle).
std::array<engine::Handle<engine::AnimationClip>, ANIM_SLOT_COUNT> graph_clips(const AnimClips& clips);

// What the frame step does to a rig's player, so that the machine can be
// driven without a rig.
class AnimPlayback {
public:
    virtual ~AnimPlayback() = default;
    virtual void stop_all() = 0;
    // Starts from the beginning, playing once; `repeat` marks it as repeating forever.
    virtual void start(engine::AnimationNodeIndex node, bool repeat) = 0;
};

// What the frame step reads of one rig and its world.
struct AnimInputs {
    bool moving = false;
    bool running = false;
    std::optional<bool> seated;
    bool two_handed = false;
    bool local_player = false;
    bool tpose = false;  // own rig in the character view with the T-pose on
    bool gather_in_progress = false;
    float now = 0.0f;
};

// One frame of the machine (set-up done). Returns true when the T-pose held,
// so the caller restores the bind pose.
bool anim_frame_step(AnimCtl& ctl, const AnimInputs& in, AnimPlayback& playback);

namespace anim {

// Where trigger_attack_anims stands in the FxEvent stream; created on its first run.
struct AnimTriggerCursor {
    engine::MessageReader<FxEvent> reader;
};

// Builds each rig's graph once, then drives its state machine every frame.
void animate_walks(engine::World& world);
// Attack, gather, cast-hold and release requests from FxEvent messages.
void trigger_attack_anims(engine::World& world);

// A monster id in decimal, one leading "+" allowed; nothing when it does not parse.
std::optional<std::uint32_t> parse_mob_id(std::string_view text);

}  // namespace anim
}  // namespace world
