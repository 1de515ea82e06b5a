// The skills window's state.
#pragma once

#include <cstdint>

#include "ui/hud/actionbar.hpp"

namespace hud::skills {

// The skill dragged out of the skills window, as an action bar slot value;
// EMPTY while nothing is held.
struct HeldSkill {
    std::uint8_t value = actionbar::ActionbarSlots::EMPTY;
    friend bool operator==(const HeldSkill&, const HeldSkill&) = default;
};

}  // namespace hud::skills
