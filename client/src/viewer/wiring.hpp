// Wiring each subject's clips once its model is there, and stepping every
// subject's clip with the keyboard.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/anim/clip.hpp"
#include "engine/anim/player.hpp"
#include "engine/asset/handle.hpp"
#include "engine/ecs/entity.hpp"

namespace engine {
class World;
}

namespace viewer {

// One clip of a subject's list.
struct SubjectClip {
    std::string name;
    engine::Handle<engine::AnimationClip> clip;
    engine::AnimationNodeIndex node;
    // The subject's players that drive a target of the clip: a model of
    // several animated trees has a player per tree.
    std::vector<engine::Entity> players{};
};

// On a subject's root once its clips are wired.
struct SubjectAnim {
    std::vector<SubjectClip> clips;  // never empty
    engine::Entity player;           // the last animation player of the walk
    std::size_t current = 0;
    std::vector<engine::Entity> players{};  // every animation player of the subject, in walk order
};

// Starts the clip at `index` from its beginning, repeating, on every player
// that carries it (on `player` when none does). Nothing else is stopped.
void start_clip(engine::World& world, const SubjectAnim& anim, std::size_t index);

// The help text the status line starts with.
inline constexpr std::string_view STATUS_HELP =
    "[drag] orbit  [r-drag] pan  [wheel] zoom  [wasd/qe] move  [n/m] clip  [F8-F10] rigdbg";

// The index `choice` picks in a list of clip names (see ViewerCfg.clip),
// limited to the last entry; none when the text names no clip (the caller
// reports it and plays the first). The list is not empty.
std::optional<std::size_t> choose_clip(const std::vector<std::string>& names, const std::optional<std::string>& choice);

// (current + step) within count clips, wrapping both ways.
std::size_t step_clip(std::size_t current, int step, std::size_t count);

// Every frame: wires each waiting subject whose model has loaded, or gives
// it up once its patience has run out.
void subject_wire(engine::World& world);
// Every frame: N / Right steps every subject's clip forward, M / Left back;
// writes the status line. Idle while a text field has the keyboard.
void clip_keys(engine::World& world);

}  // namespace viewer
