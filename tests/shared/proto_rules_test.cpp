// The rules both sides apply alike: the shared generator and bounded draw,
// monster damage and loot, deeds, appearance limits, class unlocks and the
// framing error value.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "proto.hpp"
#include "proto_wyrand.hpp"

namespace {

// Added to the state on each draw, modulo 2^64. It is odd, so a state stepped by it passes through
// all 2^64 values before repeating.
constexpr std::uint64_t INCREMENT = 0x2D358DCCAA6C78A5ULL;

// Pins exact outputs, so a change to the generator's mixing or its step fails here even if the new
// numbers look just as random. The starts include 0 and the largest 64-bit value, whose first step
// wraps.
TEST(ProtoWyRand, KnownStates) {
    const struct {
        std::uint64_t start;
        std::uint64_t outputs[3];
    } cases[] = {
        {0, {0x9A45CD888D59F0D6ULL, 0x01445B6A189663F5ULL, 0x1842218B97E7A496ULL}},
        {1, {0xA833BDCDB6D1BEB1ULL, 0x88DC97E5AAB5FE3DULL, 0x3D58BB03F31A4686ULL}},
        {0xDEADBEEF, {0xA0A31F698FC99FBDULL, 0xE0837439EEFC8EC4ULL, 0xBE5E8436DD1DB295ULL}},
        {0xFFFFFFFFFFFFFFFFULL, {0x10BA1525E333549EULL, 0x205FB8BD591710A9ULL, 0x9FDAEA1B39C149AEULL}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.start);
        std::uint64_t state = c.start;
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(proto::wyrand_next(state), c.outputs[i]);
            // The state depends on the start and the number of draws alone, not on the outputs.
            // Two holders of the same seed therefore stay in step as long as they draw equally
            // often.
            EXPECT_EQ(state, c.start + INCREMENT * static_cast<std::uint64_t>(i + 1));  // wraps mod 2^64
        }
        // Needs a fresh copy, since `state` is already three draws ahead. The 32-bit draw is the
        // low half of the 64-bit output: start 0 gives 0x8D59F0D6 out of 0x9A45CD888D59F0D6.
        std::uint64_t s32 = c.start;
        EXPECT_EQ(proto::wyrand_next_u32(s32), static_cast<std::uint32_t>(c.outputs[0]));
    }
    // Uses the literal instead of INCREMENT, so editing the constant above together with the
    // generator still fails. From 0, one step leaves exactly the increment.
    std::uint64_t zero = 0;
    proto::wyrand_next(zero);
    EXPECT_EQ(zero, 0x2D358DCCAA6C78A5ULL);
}

TEST(ProtoWyRand, PortableProductMatchesTheCompilers) {
    // 0xFFFFFFFF and 0x100000000 sit on either side of the 32-bit split, where a product built
    // from halves has to carry correctly. Every value is paired with every other in both orders.
    const std::uint64_t values[] = {0,
                                    1,
                                    0xFFFFFFFFULL,
                                    0x100000000ULL,
                                    0x2D358DCCAA6C78A5ULL,
                                    0x8BB84B93962EACC9ULL,
                                    std::numeric_limits<std::uint64_t>::max()};
    for (std::uint64_t a : values) {
        for (std::uint64_t b : values) {
            const auto p = proto::wyrand_detail::mul_128_portable(a, b);
            const auto q = proto::wyrand_detail::mul_128(a, b);
            EXPECT_EQ(p.hi, q.hi) << a << " * " << b;
            EXPECT_EQ(p.lo, q.lo) << a << " * " << b;
        }
    }
    // The loop shows only that the two functions agree; this checks a value worked out by hand.
    // (2^64 - 1)^2 = 2^128 - 2^65 + 1, so the high word is 2^64 - 2 and the low word is 1.
    const auto max = proto::wyrand_detail::mul_128_portable(~0ULL, ~0ULL);
    EXPECT_EQ(max.hi, 0xFFFFFFFFFFFFFFFEULL);
    EXPECT_EQ(max.lo, 1u);
}

// The draw r is multiplied by n: the high 32 bits of the product are the result, and the low 32
// bits decide rejection, below 2^32 mod n. For n = 10, 0x1999999A gives 0x1_00000004, and 4 < 6 is
// redrawn; 0xC0000000 gives 0x7_80000000, so the result is 7. 0x33333334 leaves 8, which is under
// n but not under 6, so it is kept.
TEST(ProtoWyRand, BoundedDrawRejectsOnlyBelowTheThreshold) {
    const struct {
        const char* what;
        std::uint32_t n;
        // Fed to the function in order in place of a real generator, which lets each row hit a
        // chosen low part.
        std::vector<std::uint32_t> draws;
        std::uint32_t result;
        // The number of draws matters as much as the result: one draw more or fewer would leave
        // the generator in a different state and change every later roll.
        std::size_t used;
    } cases[] = {
        // n = 10, threshold 6.
        {"low part 4 is rejected", 10, {0x1999999A, 0xC0000000}, 7, 2},
        {"two rejections in a row", 10, {0x00000000, 0x1999999A, 0xC0000000}, 7, 3},
        {"low part 8 is below n but kept", 10, {0x33333334}, 2, 1},
        // n = 12, threshold 4: the low part is a multiple of 4, only 0 is rejected.
        {"golem: low part 4 kept", 12, {0x2AAAAAAB}, 2, 1},
        {"golem: low part 0 rejected", 12, {0x40000000, 0x15555556}, 1, 2},
        // Powers of two never reject: the result is r's top bits.
        {"skeleton: top bits 11", 4, {0xC0000000}, 3, 1},
        {"skeleton: zero draw kept", 4, {0x00000000}, 0, 1},
        {"n = 1", 1, {0xFFFFFFFF}, 0, 1},
        {"n = 0 draws once", 0, {0x12345678}, 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::size_t used = 0;
        const auto result = proto::wyrand_detail::bounded_below(c.n, [&] {
            // A failed EXPECT_LT does not leave the lambda, so the next line tests the index again
            // before reading the vector.
            EXPECT_LT(used, c.draws.size()) << "drew more than expected";
            return used < c.draws.size() ? c.draws[used++] : 0xC0000000u;
        });
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(used, c.used);
    }
}

TEST(ProtoMobs, DamageTextAndLootTable) {
    const struct {
        proto::MobKind kind;
        const char* text;
        // Bounds of the coin amount, not of the damage; the damage range follows from the text and
        // is checked in the next test.
        std::int32_t min, max;
        // Compared for exact equality as part of LootEntry, so the table must hold the same float
        // value, not merely a close one.
        float chance;
    } rows[] = {
        {proto::MobKind::Skeleton, "1 + 1d4", 1, 2, 0.40f},
        {proto::MobKind::Goblin, "2 + 1d5", 1, 3, 0.50f},
        {proto::MobKind::Orc, "4 + 1d5", 2, 6, 0.65f},
        {proto::MobKind::Ghoul, "5 + 1d8", 3, 8, 0.75f},
        {proto::MobKind::Troll, "7 + 1d10", 4, 9, 0.80f},
        {proto::MobKind::Golem, "8 + 1d12", 5, 12, 0.9f},
        {proto::MobKind::Banshee, "10 + 1d14", 5, 13, 0.90f},
        {proto::MobKind::ShadowStalker, "11 + 1d16", 6, 15, 0.95f},
        {proto::MobKind::Minotaur, "13 + 1d18", 7, 17, 0.95f},
        {proto::MobKind::DeathKnight, "14 + 1d20", 8, 20, 1.0f},
        {proto::MobKind::FrostGiant, "16 + 1d22", 9, 22, 1.0f},
        {proto::MobKind::Lich, "17 + 1d24", 10, 25, 1.0f},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.text);
        EXPECT_EQ(proto::damage_text(r.kind), r.text);
        // Compares whole vectors, so a second drop or an empty list fails as well as a wrong
        // number.
        EXPECT_EQ(proto::loot(r.kind), (std::vector<proto::LootEntry>{{"Copper Coin", r.min, r.max, r.chance}}));
    }
}

// The range follows from the damage text: "4 + 1d5" adds a die of 1 to 5 to 4, giving 5 to 9, and
// "17 + 1d24" gives 18 to 41.
TEST(ProtoMobs, DamageRollsCoverExactlyTheRange) {
    const struct {
        proto::MobKind kind;
        std::int32_t lo, hi;
    } rows[] = {
        {proto::MobKind::Skeleton, 2, 5},     {proto::MobKind::Goblin, 3, 7},
        {proto::MobKind::Orc, 5, 9},          {proto::MobKind::Ghoul, 6, 13},
        {proto::MobKind::Troll, 8, 17},       {proto::MobKind::Golem, 9, 20},
        {proto::MobKind::Banshee, 11, 24},    {proto::MobKind::ShadowStalker, 12, 27},
        {proto::MobKind::Minotaur, 14, 31},   {proto::MobKind::DeathKnight, 15, 34},
        {proto::MobKind::FrostGiant, 17, 38}, {proto::MobKind::Lich, 18, 41},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(static_cast<int>(r.kind));
        // A fixed seed makes the 4000 rolls the same on every run, so the test cannot fail by
        // chance.
        std::uint64_t state = 12345;
        // Starting values that the first roll replaces, as every expected roll lies above 0 and
        // far below the integer maximum.
        std::int32_t seen_lo = std::numeric_limits<std::int32_t>::max(), seen_hi = 0;
        for (int i = 0; i < 4000; ++i) {
            const auto d = proto::damage(r.kind, state);
            seen_lo = std::min(seen_lo, d);
            seen_hi = std::max(seen_hi, d);
        }
        // Equality at both ends shows two things at once: no roll fell outside the range, and the
        // lowest and highest faces do come up.
        EXPECT_EQ(seen_lo, r.lo);
        EXPECT_EQ(seen_hi, r.hi);
    }
}

TEST(ProtoMobs, SkeletonDamageIsTheDrawsTopBits) {
    // State 3's first draw is 0xEF38AEE2: top bits 11, so 1 + 1 + 3.
    std::uint64_t state = 3;
    EXPECT_EQ(proto::damage(proto::MobKind::Skeleton, state), 5);
    EXPECT_EQ(state, 3 + INCREMENT);
    for (std::uint64_t seed = 0; seed < 200; ++seed) {
        // Two copies of one seed: `a` goes through damage() while `b` takes a single raw draw, so
        // equal states afterwards prove that damage() drew once.
        std::uint64_t a = seed, b = seed;
        // With n = 4 the high word of r * 4 is r >> 30, and 2^32 mod 4 is 0, so no low part can be
        // rejected. The 2 is the base of 1 plus the die's lowest face.
        const auto expected = 2 + static_cast<std::int32_t>(proto::wyrand_next_u32(b) >> 30);
        EXPECT_EQ(proto::damage(proto::MobKind::Skeleton, a), expected);
        EXPECT_EQ(a, b);  // one draw, never a rejection
    }
}

// The key must match exactly: a change of case, a space at either end or a suffix gives no house
// kind, as do the empty string and other items.
TEST(ProtoRules, HouseKindFromDeed) {
    const struct {
        const char* key;
        std::optional<proto::HouseKind> kind;
    } cases[] = {
        {"House_Deed", proto::HouseKind::House},
        {"Chapel_Deed", proto::HouseKind::Chapel},
        {"Tavern_Deed", proto::HouseKind::Tavern},
        {"house_deed", std::nullopt},
        {"House_Deed ", std::nullopt},
        {" House_Deed", std::nullopt},
        {"House_Deed_2", std::nullopt},
        {"", std::nullopt},
        {"Log_01", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(proto::from_deed(c.key), c.kind) << '"' << c.key << '"';
    }
}

TEST(ProtoRules, SanitizeLook) {
    // NaN makes both `v < 0` and `v > 4` false, so a check written that way would let it through;
    // the out-of-range row requires it to be replaced.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const struct {
        const char* what;
        // The rows fill the fields by position: body, hair, brows, beard, skin, hair colour.
        // Swapping two fields of the same type in CharLook would still compile but change what the
        // rows mean.
        proto::CharLook in;
        proto::CharLook out;
    } cases[] = {
        {"allowed values stay",
         {"m", "hair_long", "brows_regular", "beard", {0.0f, 2.0f, 4.0f}, {1.0f, 3.5f, 0.5f}},
         {"m", "hair_long", "brows_regular", "beard", {0.0f, 2.0f, 4.0f}, {1.0f, 3.5f, 0.5f}}},
        {"upper-case body becomes m", {"M", "", "", "", {1, 1, 1}, {1, 1, 1}}, {"m", "", "", "", {1, 1, 1}, {1, 1, 1}}},
        {"unknown body, hair and brows",
         {"x", "hair_mohawk", "brows_bushy", "", {1, 1, 1}, {1, 1, 1}},
         {"m", "", "", "", {1, 1, 1}, {1, 1, 1}}},
        {"female style on a male body stays",
         {"m", "hair_buzzed_f", "brows_female", "", {1, 1, 1}, {1, 1, 1}},
         {"m", "hair_buzzed_f", "brows_female", "", {1, 1, 1}, {1, 1, 1}}},
        {"beard cleared on a female body",
         {"f", "hair_buns", "", "beard", {1, 1, 1}, {1, 1, 1}},
         {"f", "hair_buns", "", "", {1, 1, 1}, {1, 1, 1}}},
        {"beard kept when an invalid body becomes m",
         {"F", "", "", "beard", {1, 1, 1}, {1, 1, 1}},
         {"m", "", "", "beard", {1, 1, 1}, {1, 1, 1}}},
        {"unknown beard", {"m", "", "", "Beard", {1, 1, 1}, {1, 1, 1}}, {"m", "", "", "", {1, 1, 1}, {1, 1, 1}}},
        {"colours out of range",
         {"m", "", "", "", {4.5f, -0.5f, nan}, {inf, -inf, 4.0000005f}},
         {"m", "", "", "", {1, 1, 1}, {1, 1, 1}}},
        {"colour edges stay",
         {"m", "", "", "", {0.0f, -0.0f, 4.0f}, {0.0f, 4.0f, 2.0f}},
         {"m", "", "", "", {0.0f, -0.0f, 4.0f}, {0.0f, 4.0f, 2.0f}}},
        {"every hair style",
         {"f", "hair_simple_parted", "", "", {1, 1, 1}, {1, 1, 1}},
         {"f", "hair_simple_parted", "", "", {1, 1, 1}, {1, 1, 1}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        proto::CharLook look = c.in;
        // Works in place, hence the copy. The body has to be settled before the beard is judged:
        // "F" first becomes "m" and keeps its beard, while a valid "f" loses it. Unknown styles
        // become empty, and colours outside 0 to 4, both ends allowed, become 1.
        proto::sanitize_look(look);
        EXPECT_EQ(look.body, c.out.body);
        EXPECT_EQ(look.hair, c.out.hair);
        EXPECT_EQ(look.brows, c.out.brows);
        EXPECT_EQ(look.beard, c.out.beard);
        for (int i = 0; i < 3; ++i) {
            // Bitwise, so -0.0 staying -0.0 is seen.
            EXPECT_EQ(std::bit_cast<std::uint32_t>(look.skin[i]), std::bit_cast<std::uint32_t>(c.out.skin[i])) << i;
            EXPECT_EQ(std::bit_cast<std::uint32_t>(look.hair_color[i]),
                      std::bit_cast<std::uint32_t>(c.out.hair_color[i]))
                << i;
        }
    }
    // Each accepted hair name must survive unchanged, including on a male body; a name dropped
    // from the allowed list would come back empty.
    for (const char* hair : {"hair_long", "hair_buns", "hair_buzzed", "hair_buzzed_f", "hair_simple_parted"}) {
        proto::CharLook look{"m", hair, "", "", {1, 1, 1}, {1, 1, 1}};
        proto::sanitize_look(look);
        EXPECT_EQ(look.hair, hair);
    }
}

TEST(ProtoRules, UnlockedClasses) {
    // Only the kind and the first number vary between rows; the other fields are fixed because the
    // expected classes depend on the kinds owned.
    auto house = [](proto::HouseKind k, std::int32_t tx) {
        return proto::HouseSnapshot{tx, 480, k, proto::HouseFacing::South, "someone", "someone"};
    };
    using K = proto::HouseKind;
    using V = std::vector<std::string>;
    const struct {
        std::vector<proto::HouseSnapshot> houses;
        V classes;
    } cases[] = {
        {{}, {"Warrior"}},
        {{house(K::House, 1)}, {"Warrior"}},
        {{house(K::Chapel, 1)}, {"Warrior", "Priest"}},
        {{house(K::Tavern, 1)}, {"Warrior", "Rogue"}},
        {{house(K::Chapel, 1), house(K::Tavern, 2)}, {"Warrior", "Rogue", "Priest"}},
        {{house(K::Tavern, 1), house(K::House, 3), house(K::Chapel, 2), house(K::Chapel, 9)},
         {"Warrior", "Rogue", "Priest"}},
    };
    for (const auto& c : cases) {
        // Vector equality also checks order and repeats. Classes come out as Warrior, Rogue,
        // Priest whatever the order of the houses, and two chapels still give one Priest. Warrior
        // needs no house, and a plain House adds nothing.
        EXPECT_EQ(proto::unlocked_classes(c.houses), c.classes);
    }
}

// text() must return the message with no prefix for the error kind, and an empty message must stay
// empty instead of turning into a default text.
TEST(ProtoRules, FrameErrorPrintsItsTextAlone) {
    const proto::IoError e = proto::frame_err("frame length over cap");
    EXPECT_EQ(e.kind, proto::IoErrorKind::InvalidData);
    EXPECT_EQ(e.text(), "frame length over cap");
    EXPECT_EQ(proto::frame_err("").text(), "");
}

}  // namespace
