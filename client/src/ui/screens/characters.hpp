// The character list: the account's characters as rows, the slot count, a
// preview frame of the selected one and the buttons that enter the world,
// create, delete, change the password, manage accounts or go back. It only
// sends requests; the dispatcher applies the replies.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/ecs/commands.hpp"

struct Session;

namespace engine {
class World;
}

namespace screens {

// The column that holds the rows.
struct CharacterListRoot {};
// One row: its index into `Session.characters`.
struct CharacterRow {
    std::size_t index = 0;
    friend bool operator==(const CharacterRow&, const CharacterRow&) = default;
};
// The slot line; the creation screen shows one too.
struct CharacterSlotText {};
// The image node of the preview frame.
struct CharPreviewImage {};

// The list revision the rows were last built from; kept for the whole run, so
// a return to the screen waits for the reply to its own list request.
struct CharacterListBuilt {
    std::uint64_t revision = 0;
};

// "Characters: used/limit", or "Characters: used (∞)" without a limit.
std::string slot_line(const Session& session);
// Every `CharacterSlotText` whose text differs from `slot_line` takes it.
void update_slot_lines(engine::World& world);

// On entering `AppState::Characters`: no selection, the list asked for, the screen built.
void setup_characters(engine::World& world);
// While the list is shown: row presses, the buttons, and the rows rebuilt
// when the list's revision or the selection changed.
void update_characters(engine::World& world);
// Replaces the rows under `list` from `session`.
void rebuild_character_list(engine::Commands& commands, const Session& session, engine::Entity list);

}  // namespace screens
