/*
 * Turns copper amounts, attributes and levels into coins, texts and statistics, as plain functions
 * without shared state. The coin, evasion and mana formulas clamp negative input to zero first,
 * while the level formula takes negative base and growth values as they are. Sums and products
 * that could leave 32 bits are computed in 64 and narrowed last.
 */
#include "config.hpp"
#include "numeric.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace {}  // namespace

namespace config {

CoinSplit split_coins(std::int64_t copper) {
    const std::int64_t v = copper < 1 ? 0 : copper;
    return CoinSplit{v / COPPER_PER_GOLD, (v % COPPER_PER_GOLD) / COPPER_PER_SILVER, v % COPPER_PER_SILVER};
}

std::string format_coins(std::int64_t copper) {
    const CoinSplit s = split_coins(copper);
    std::string out;
    auto part = [&out](std::int64_t n, char unit) {
        if (!out.empty()) out += ' ';
        out += std::to_string(n);
        out += unit;
    };
    if (copper >= COPPER_PER_GOLD) part(s.gold, 'g');
    if (s.silver > 0) part(s.silver, 's');
    // 10005 reads "1g 5c"; the empty check makes zero and negative amounts read "0c".
    if (s.copper > 0 || out.empty()) part(s.copper, 'c');
    return out;
}

float evasion_chance(std::int32_t agility) {
    const float a = static_cast<float>(std::max(agility, 0));
    // The cap takes over at about 225 agility.
    return std::min(a * 0.0033333334f, 0.75f);
}

std::string evasion_text(float chance) {
    const float percent = chance * 100.0f;
    // The decimals matter below: stripping zeros from "10.00" stops at the point, while a bare
    // "10" would lose its own zero.
    std::string s = numeric::fixed_text(static_cast<double>(percent), 2);
    while (!s.empty() && s.back() == '0') s.pop_back();
    while (!s.empty() && s.back() == '.') s.pop_back();
    s += '%';
    return s;
}

float mana_regen_per_sec(std::int32_t attribute) {
    const float a = static_cast<float>(std::max(attribute, 0));
    return a * 0.15f + 1.0f;
}

std::int32_t max_mana(std::int32_t intelligence) {
    return numeric::saturate_i32(static_cast<std::int64_t>(std::max(intelligence, 0)) * 10);
}

std::int32_t stat_at_level(std::int32_t base, const std::vector<std::int32_t>& growth, std::uint32_t level) {
    if (level < 2 || growth.empty()) return base;
    // One growth value per level gained, cyclically: whole cycles in closed
    // form, so a huge level costs no loop of billions of steps.
    const std::uint64_t steps = static_cast<std::uint64_t>(level) - 1;
    // With growth {2, 3, 1} and level 6 there are 5 steps: one whole cycle adds 6, the remaining
    // two steps add 2 + 3, so base rises by 11.
    const std::uint64_t n = growth.size();
    std::int64_t cycle_sum = 0;  // |sum| <= n * 2^31, far inside 64 bits
    for (std::int32_t g : growth) cycle_sum += g;
    std::int64_t partial = 0;
    for (std::uint64_t i = 0; i < steps % n; ++i) partial += growth[i];
    const std::int64_t cycles = static_cast<std::int64_t>(steps / n);  // < 2^32
    // The product leaves 64 bits only when the result saturates anyway.
    constexpr std::int64_t big = std::numeric_limits<std::int64_t>::max() / 4;
    std::int64_t grown = 0;
    // Dividing keeps the test itself from overflowing, and a quarter of the range leaves room to
    // add base and partial afterwards.
    if (cycle_sum != 0 && cycles > big / (cycle_sum < 0 ? -cycle_sum : cycle_sum))
        grown = cycle_sum < 0 ? -big : big;
    else
        grown = cycles * cycle_sum;
    const std::int64_t total = static_cast<std::int64_t>(base) + grown + partial;
    return numeric::saturate_i32(total);
}

}  // namespace config

std::string build_num(std::string_view version) {
    constexpr std::string_view prefix = "0.0.";
    if (version.size() >= prefix.size() && version.substr(0, prefix.size()) == prefix)
        return std::string(version.substr(prefix.size()));
    return std::string(version);
}
