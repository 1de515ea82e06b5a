// The action bar's state and its row of five slots above the bottom edge.
#pragma once

#include <array>
#include <cstdint>

namespace engine {
class ChildSpawner;
}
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

}  // namespace hud::actionbar
