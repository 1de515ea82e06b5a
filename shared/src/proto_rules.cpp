// Small rules that client and game server apply identically: the shared
// random generator, monster damage and loot, deeds, appearance limits, class
// unlocks and the framing error value.
#include <iterator>

#include "proto.hpp"
#include "proto_wyrand.hpp"

namespace proto {
namespace {

// Computes shared game rules from fixed tables and the caller's arguments, keeping no mutable
// state of its own. Monster damage, damage text and loot all read their numbers through mob_row.
// Random results advance a 64-bit state owned by the caller, so two sides agree only if they start
// from the same state and draw in the same order.
struct MobRow {
    std::int32_t base;
    std::int32_t die;
    std::int32_t loot_min;
    std::int32_t loot_max;
    float loot_chance;
};

// Indexed by the numeric value of MobKind, so row order must follow the enum.
constexpr MobRow MOB_TABLE[] = {
    {1, 4, 1, 2, 0.40f},      // Skeleton
    {2, 5, 1, 3, 0.50f},      // Goblin
    {4, 5, 2, 6, 0.65f},      // Orc
    {5, 8, 3, 8, 0.75f},      // Ghoul
    {7, 10, 4, 9, 0.80f},     // Troll
    {8, 12, 5, 12, 0.90f},    // Golem
    {10, 14, 5, 13, 0.90f},   // Banshee
    {11, 16, 6, 15, 0.95f},   // ShadowStalker
    {13, 18, 7, 17, 0.95f},   // Minotaur
    {14, 20, 8, 20, 1.00f},   // DeathKnight
    {16, 22, 9, 22, 1.00f},   // FrostGiant
    {17, 24, 10, 25, 1.00f},  // Lich
};

// An out-of-range kind (only reachable by casting a stray byte) rolls and
// drops nothing rather than reading past the table.
constexpr MobRow NO_MOB{0, 0, 0, 0, 0.0f};

// The unsigned conversion turns a negative value into a huge index, so one comparison covers both
// ends.
const MobRow& mob_row(MobKind kind) {
    const auto i = static_cast<std::size_t>(kind);
    return i < std::size(MOB_TABLE) ? MOB_TABLE[i] : NO_MOB;
}

bool colour_allowed(float v) {
    // NaN fails both comparisons; -0.0 compares equal to 0.0.
    return v >= 0.0f && v <= 4.0f;
}

}  // namespace

// The state advances before mixing, wrapping modulo 2^64. The odd increment makes it visit all
// 2^64 values before repeating.
std::uint64_t wyrand_next(std::uint64_t& state) {
    state += 0x2D358DCCAA6C78A5ULL;
    const wyrand_detail::U128 p = wyrand_detail::mul_128(state, state ^ 0x8BB84B93962EACC9ULL);
    return p.hi ^ p.lo;
}

std::uint32_t wyrand_next_u32(std::uint64_t& state) { return static_cast<std::uint32_t>(wyrand_next(state)); }

// The lambda captures state by reference, so draws made inside bounded_below advance the caller's
// generator.
std::uint32_t wyrand_below(std::uint64_t& state, std::uint32_t n) {
    return wyrand_detail::bounded_below(n, [&state] { return wyrand_next_u32(state); });
}

std::string damage_text(MobKind kind) {
    const MobRow& row = mob_row(kind);
    return std::to_string(row.base) + " + 1d" + std::to_string(row.die);
}

// Nothing is rolled here; the caller gets the range and chance, for a Goblin 1 to 3 coins at 0.50.
std::vector<LootEntry> loot(MobKind kind) {
    const MobRow& row = mob_row(kind);
    return {LootEntry{"Copper Coin", row.loot_min, row.loot_max, row.loot_chance}};
}

// The added 1 turns a zero-based draw into a die roll: a Goblin's draw of 0 to 4 gives 3 to 7,
// matching "2 + 1d5".
std::int32_t damage(MobKind kind, std::uint64_t& state) {
    const MobRow& row = mob_row(kind);
    return row.base + 1 + static_cast<std::int32_t>(wyrand_below(state, static_cast<std::uint32_t>(row.die)));
}

std::optional<HouseKind> from_deed(std::string_view item_key) {
    if (item_key == "House_Deed") return HouseKind::House;
    if (item_key == "Chapel_Deed") return HouseKind::Chapel;
    if (item_key == "Tavern_Deed") return HouseKind::Tavern;
    return std::nullopt;
}

// Body is fixed first because the beard rule reads it: an unknown body becomes "m" and may keep
// its beard.
void sanitize_look(CharLook& look) {
    if (look.body != "m" && look.body != "f") look.body = "m";

    static constexpr std::string_view HAIR[] = {"hair_long", "hair_buns", "hair_buzzed", "hair_buzzed_f",
                                                "hair_simple_parted"};
    bool hair_ok = look.hair.empty();
    for (std::string_view h : HAIR) hair_ok = hair_ok || look.hair == h;
    if (!hair_ok) look.hair.clear();

    if (look.brows != "brows_female" && look.brows != "brows_regular") look.brows.clear();

    if (look.beard != "beard" || look.body == "f") look.beard.clear();

    // Bad components are reset, not clamped: 5.0 becomes 1.0.
    for (float& v : look.skin) {
        if (!colour_allowed(v)) v = 1.0f;
    }
    for (float& v : look.hair_color) {
        if (!colour_allowed(v)) v = 1.0f;
    }
}

// Warrior needs no house. Duplicate houses add a class once, and house order does not affect the
// result.
std::vector<std::string> unlocked_classes(std::span<const HouseSnapshot> houses) {
    bool tavern = false, chapel = false;
    for (const HouseSnapshot& h : houses) {
        tavern = tavern || h.kind == HouseKind::Tavern;
        chapel = chapel || h.kind == HouseKind::Chapel;
    }
    std::vector<std::string> classes{"Warrior"};
    if (tavern) classes.emplace_back("Rogue");
    if (chapel) classes.emplace_back("Priest");
    return classes;
}

IoError frame_err(std::string_view text) { return IoError{IoErrorKind::InvalidData, std::string(text)}; }

}  // namespace proto
