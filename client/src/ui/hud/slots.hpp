// The item windows' slots and their mouse handling; for now the own
// character's position, which the world clicks and window auto-close use.
#pragma once

#include <optional>
#include <string>

#include <glm/vec2.hpp>

#include "state.hpp"

namespace engine {
class World;
}

namespace hud::slots {

struct LocalPos {
    std::string key;      // the own character key
    glm::vec2 pos{0.0f};  // (world x, world z) last received from the server
};

// The own character among the synced world entities: the first, in query
// order, whose player key equals Session::char_key exactly. Nothing before a
// snapshot with the own character.
std::optional<LocalPos> local_pos(const Session& session, engine::World& world);

// The character window's picture of the own character.
struct PaperdollImage {};

}  // namespace hud::slots
