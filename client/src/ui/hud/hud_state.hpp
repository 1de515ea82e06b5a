// The HUD's state that the server-message dispatcher writes: which windows
// are open, the chat history and the action bar.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "proto.hpp"

// Open and closed HUD windows and dialogs; all closed by default.
struct HudFlags {
    std::optional<std::string> vendor;  // NPC id of the open vendor
    std::optional<std::uint32_t> corpse;
    std::optional<std::pair<std::int32_t, std::int32_t>> house_chest;  // house tile
    bool inventory = false;
    bool player = false;
    bool trade_chest = false;
    bool pause = false;
    bool chat_open = false;
    bool admin = false;
    bool tune = false;
    bool pw_change = false;
    bool demolish_confirm = false;
    bool skills = false;
    friend bool operator==(const HudFlags&, const HudFlags&) = default;
};

// The chat lines the HUD shows, oldest first.
struct ChatLog {
    std::vector<proto::ChatEntry> entries;
};

// Private and "[SERVER]" lines, kept so that a full snapshot's chat history
// does not wipe them out.
struct ChatExtras {
    std::vector<proto::ChatEntry> entries;
};

// One byte per action-bar slot: 0-17 an ability, 254 empty, 255 the basic attack.
struct ActionbarSlots {
    static constexpr std::uint8_t EMPTY = 254;
    static constexpr std::uint8_t BASIC_ATTACK = 255;
    std::array<std::uint8_t, 5> slots{BASIC_ATTACK, EMPTY, EMPTY, EMPTY, EMPTY};
    friend bool operator==(const ActionbarSlots&, const ActionbarSlots&) = default;
};

namespace hud {

// The full-screen layer under all other UI that holds the world labels.
struct WorldLabelLayer {};

}  // namespace hud
