#pragma once
// The eighteen class abilities: six each for Warrior (0-5), Rogue (6-11) and
// Priest (12-17). The identifier itself travels and lives in proto.hpp.

#include <array>
#include <cstddef>
#include <cstdint>

#include "proto.hpp"

namespace abilities {

using proto::AbilityId;

inline constexpr std::size_t ABILITY_COUNT = 18;

// Every ability in value order.
inline constexpr std::array<AbilityId, ABILITY_COUNT> ALL_ABILITIES = {
    AbilityId::HeavyBlow,  AbilityId::Sunder,      AbilityId::Cleave,    AbilityId::IronSkin, AbilityId::ShieldCharge,
    AbilityId::Execute,    AbilityId::Shiv,        AbilityId::VenomEdge, AbilityId::Fade,     AbilityId::FanOfKnives,
    AbilityId::Shadowstep, AbilityId::Eviscerate,  AbilityId::Smite,     AbilityId::Mend,     AbilityId::HolyFire,
    AbilityId::Sanctuary,  AbilityId::GreaterMend, AbilityId::HolyWrath,
};

// Bit i set: ability i is played with the cast gesture (Iron Skin, Fade and
// every Priest ability).
inline constexpr std::uint32_t CAST_GESTURE_MASK = 0x3F108;

// Values outside the enumeration give false.
bool uses_cast_gesture(AbilityId id);

}  // namespace abilities
