// The action bar's state and its row of five slots above the bottom edge.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "proto.hpp"

namespace engine {
class ChildSpawner;
class World;
}  // namespace engine
namespace net {
class NetClient;
}

namespace hud::actionbar {

// One byte per slot, shared with the skills window, the dispatcher and the
// developer tools: 0-17 an ability, 254 empty, 255 the basic attack.
struct ActionbarSlots {
    static constexpr std::uint8_t EMPTY = 254;
    static constexpr std::uint8_t BASIC_ATTACK = 255;
    std::array<std::uint8_t, 5> slots{BASIC_ATTACK, EMPTY, EMPTY, EMPTY, EMPTY};
    friend bool operator==(const ActionbarSlots&, const ActionbarSlots&) = default;
};

// The index into ActionbarSlots that a slot node shows, 0 (leftmost) to 4.
struct ActionbarSlot {
    std::uint8_t index = 0;
    friend bool operator==(const ActionbarSlot&, const ActionbarSlot&) = default;
};

// The icon image child of a filled slot.
struct ActionbarIcon {};

inline constexpr float SLOT_SIZE = 40.0f;  // UI pixels
inline constexpr float SLOT_GAP = 6.0f;
inline constexpr float BAR_BOTTOM = 6.0f;

// Uses a slot's skill: 255 toggles the basic attack, any other value asks
// for that ability. Callers skip empty slots. A failed send is dropped.
void activate_skill(net::NetClient& net, std::uint8_t skill);
// Sends the whole bar, 254 as an empty entry. A failed send is dropped.
void push_actionbar(net::NetClient& net, const std::array<std::uint8_t, 5>& slots);

// The bar row under `parent`: as wide as the parent, its lower edge 6 above
// the parent's, five empty slots centred in it. Their icons come later.
void spawn_actionbar(engine::ChildSpawner& parent);

// The icon name a slot value shows: the skill's icon, for the basic attack
// the main-hand weapon's ("Fist01" without one); "" for an empty slot.
std::string slot_icon(std::uint8_t value, const proto::EquipmentMap& equipment);
// "Auto Attack  [1]": the skill's name and the slot number 1-5.
std::string slot_tooltip(std::uint8_t value, std::uint8_t index);

// Every frame in Game: gives a slot whose value or icon changed its icon,
// tooltip and cooldown overlay anew, and empties a slot that became empty.
// Remembers what it built for each index for the whole run, also across
// leaving the game; a new HUD's slots lack their tooltips, so they are all
// built again.
class ActionbarRebuild {
public:
    void operator()(engine::World& world);

private:
    // (icon name, slot value) last built per index.
    std::array<std::optional<std::pair<std::string, std::uint8_t>>, 5> built_;
};

// Every frame in Game: a left press over a filled slot uses its skill, a
// right press empties it and sends the bar; the left button wins.
void actionbar_mouse_system(engine::World& world);

}  // namespace hud::actionbar
