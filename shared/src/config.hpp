#pragma once
// Coin, evasion, mana and level formulas that client and game server compute
// alike, and the version shortening used in the build tag.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace config {

// A copper amount split into coins; every part is non-negative.
struct CoinSplit {
    std::int64_t gold = 0;
    std::int64_t silver = 0;
    std::int64_t copper = 0;
    friend bool operator==(const CoinSplit&, const CoinSplit&) = default;
};

inline constexpr std::int64_t COPPER_PER_SILVER = 100;
inline constexpr std::int64_t COPPER_PER_GOLD = 10'000;

// Negative amounts count as no money at all.
CoinSplit split_coins(std::int64_t copper);

// "1g 23s 45c"; zero parts are left out, and nothing at all reads "0c".
std::string format_coins(std::int64_t copper);

// Chance to evade, 0 to 0.75; negative agility counts as 0.
float evasion_chance(std::int32_t agility);

// A chance as a percentage with at most two decimals: 0.125 -> "12.5%".
std::string evasion_text(float chance);

// Mana regained per second; negative attributes count as 0.
float mana_regen_per_sec(std::int32_t attribute);

// max(intelligence, 0) x 10, saturated at the 32-bit range.
std::int32_t max_mana(std::int32_t intelligence);

// The attribute at `level`: base plus the growth values applied cyclically,
// once for every level above 1. An empty growth list leaves base unchanged.
// The result saturates at the 32-bit range.
std::int32_t stat_at_level(std::int32_t base, const std::vector<std::int32_t>& growth, std::uint32_t level);

}  // namespace config

// A version text without its leading "0.0." ("0.0.181" -> "181"); any other
// text is returned unchanged.
std::string build_num(std::string_view version);
