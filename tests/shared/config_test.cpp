/*
 * Pins the results of the shared number rules: coin amounts, evasion, mana, stat growth by level
 * and the short form of build numbers. The tests share nothing but the integer limits at the top,
 * and most of them walk a table of inputs and expected results. Many rows sit at the edges, where
 * negative or huge input must clamp or saturate instead of overflowing. Floats are compared
 * exactly, so even a reordered multiplication in the tested code can fail a row.
 */
#include "config.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

namespace {

constexpr std::int64_t I64_MIN = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t I64_MAX = std::numeric_limits<std::int64_t>::max();
constexpr std::int32_t I32_MIN = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t I32_MAX = std::numeric_limits<std::int32_t>::max();

TEST(Coins, FormatAndSplit) {
    // 100 copper make a silver and 100 silver a gold, and parts that are zero are left out: 10,001
    // is 1 gold and 1 copper, with no "0s" between. Amounts of zero or less give "0c".
    const std::pair<std::int64_t, const char*> formatted[] = {
        {12'345, "1g 23s 45c"},
        {0, "0c"},
        {-5, "0c"},
        {I64_MIN, "0c"},
        {100, "1s"},
        {150, "1s 50c"},
        {10'000, "1g"},
        {10'001, "1g 1c"},
        {1'000'000, "100g"},
        {99, "99c"},
        {10'100, "1g 1s"},
        {I64_MAX, "922337203685477g 58s 7c"},
    };
    for (auto [copper, text] : formatted) EXPECT_EQ(config::format_coins(copper), text) << copper;

    EXPECT_EQ(config::split_coins(98'765), (config::CoinSplit{9, 87, 65}));
    EXPECT_EQ(config::split_coins(-1), (config::CoinSplit{0, 0, 0}));
    // The smallest value has no positive counterpart in 64 bits, so negating it before the clamp
    // would overflow.
    EXPECT_EQ(config::split_coins(I64_MIN), (config::CoinSplit{0, 0, 0}));
}

TEST(Evasion, ChanceAndText) {
    EXPECT_EQ(config::evasion_chance(-10), 0.0f);
    EXPECT_EQ(config::evasion_chance(I32_MIN), 0.0f);
    EXPECT_EQ(config::evasion_chance(0), 0.0f);
    EXPECT_EQ(config::evasion_chance(300), 0.75f);
    EXPECT_EQ(config::evasion_chance(I32_MAX), 0.75f);
    EXPECT_EQ(config::evasion_chance(100), 100.0f * 0.0033333334f);
    // 225 x 0.0033333334 lands just above 0.75 in single precision.
    EXPECT_EQ(config::evasion_chance(225), 0.75f);
    EXPECT_LT(config::evasion_chance(224), 0.75f);

    // The percentage keeps at most two decimals and drops trailing zeros: 0.125 gives 12.5, and a
    // third gives 33.33.
    const std::pair<float, const char*> texts[] = {
        {0.125f, "12.5%"}, {0.75f, "75%"}, {0.0f, "0%"},       {0.1f, "10%"},
        {1.0f, "100%"},    {0.5f, "50%"},  {0.0001f, "0.01%"}, {config::evasion_chance(100), "33.33%"},
    };
    for (auto [x, text] : texts) EXPECT_EQ(config::evasion_text(x), text) << x;
    // Out-of-range chances still give a text, never a crash.
    EXPECT_EQ(config::evasion_text(std::nanf("")), "NaN%");
    EXPECT_EQ(config::evasion_text(std::numeric_limits<float>::infinity()), "inf%");
}

TEST(Mana, RegenAndMaximum) {
    EXPECT_EQ(config::mana_regen_per_sec(10), 2.5f);
    // Negative input counts as zero: -3 gives the base of 1.0, not 1.0 - 0.45.
    EXPECT_EQ(config::mana_regen_per_sec(-3), 1.0f);
    EXPECT_EQ(config::mana_regen_per_sec(7), 7.0f * 0.15f + 1.0f);
    EXPECT_EQ(config::max_mana(7), 70);
    EXPECT_EQ(config::max_mana(-2), 0);
    EXPECT_EQ(config::max_mana(I32_MAX), I32_MAX);
}

TEST(StatAtLevel, GrowthAppliedCyclically) {
    struct Case {
        std::int32_t base;
        std::vector<std::int32_t> growth;
        std::uint32_t level;
        std::int32_t expected;
    };
    // Level 1 is the base and each later level adds the next growth entry, starting over at the
    // end of the list. Base 5 with {2, 1} at level 4 is 5 + 2 + 1 + 2 = 10. Level 0 counts as
    // level 1.
    const Case cases[] = {
        {5, {2, 1}, 0, 5},
        {5, {2, 1}, 1, 5},
        {5, {2, 1}, 2, 7},
        {5, {2, 1}, 4, 10},
        {5, {3}, 20, 62},
        {5, {1, 2, 3, 4}, 20, 5 + 4 * 10 + 1 + 2 + 3},
        {5, {}, 20, 5},
        {5, {-1}, 10, -4},
        // Huge levels take no time and saturate instead of overflowing.
        {5, {3}, std::numeric_limits<std::uint32_t>::max(), I32_MAX},
        {5, {-3}, std::numeric_limits<std::uint32_t>::max(), I32_MIN},
        {0, {I32_MAX, I32_MAX}, std::numeric_limits<std::uint32_t>::max(), I32_MAX},
        {5, {1, -1}, std::numeric_limits<std::uint32_t>::max(), 5},
    };
    for (const Case& c : cases)
        EXPECT_EQ(config::stat_at_level(c.base, c.growth, c.level), c.expected)
            << "base " << c.base << " level " << c.level;
}

TEST(BuildNum, StripsLeadingZeroZero) {
    const std::pair<const char*, const char*> cases[] = {
        {"0.0.181", "181"}, {"0.0.68", "68"}, {"0.1.5", "0.1.5"},     {"0.0", "0.0"},
        {"0.0.", ""},       {"", ""},         {"1.0.0.0", "1.0.0.0"},
    };
    for (auto [in, out] : cases) EXPECT_EQ(build_num(in), out) << in;
    EXPECT_EQ("C" + build_num("0.0.181") + "S" + build_num("0.0.68"), "C181S68");
}

}  // namespace
