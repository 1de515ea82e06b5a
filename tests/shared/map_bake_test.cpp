// Baking of the two maps: kinds, props, tile and vertex heights, and the
// server-side generators. The server bakes from the same code, so these pin
// the grids exactly.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <set>

#include "map.hpp"

namespace {

using map::MapId;
using map::PropKind;
using map::TileKind;

// Tallies tiles by the numeric value of their kind. The checked access throws on a kind outside
// the enum, where plain indexing would write past the array.
std::array<std::size_t, map::TILE_KIND_COUNT> count_kinds(const map::BakedMap& m) {
    std::array<std::size_t, map::TILE_KIND_COUNT> counts{};
    for (TileKind k : m.kinds) ++counts.at(static_cast<std::size_t>(k));
    return counts;
}

TEST(MapBake, GridSizesFollowTheMapId) {
    for (MapId id : {MapId::Main, MapId::RemoteIsle}) {
        const auto w = static_cast<std::size_t>(map::map_width(id));
        const auto h = static_cast<std::size_t>(map::map_height(id));
        const map::BakedMap& m = map::baked(id);
        EXPECT_EQ(m.kinds.size(), w * h);
        EXPECT_EQ(m.props.size(), w * h);
        EXPECT_EQ(m.heights.size(), w * h);
        // Vertices are the corners of tiles, so there is one more per row and per column than
        // there are tiles.
        EXPECT_EQ(m.vertex_heights.size(), (w + 1) * (h + 1));
    }
    // The loop above would accept any size as long as the grids agree with it, so the sizes
    // themselves are pinned here.
    EXPECT_EQ(map::map_width(MapId::Main), 320);
    EXPECT_EQ(map::map_height(MapId::Main), 576);
    EXPECT_EQ(map::map_width(MapId::RemoteIsle), 192);
    EXPECT_EQ(map::map_height(MapId::RemoteIsle), 192);
}

TEST(MapBake, MainTileCountsPerKind) {
    // The counts add up to 184320, which is 320 * 576, so no tile of any other kind can be on this
    // map. A change that moves tiles from one kind to another must adjust at least two of them.
    const auto c = count_kinds(map::baked(MapId::Main));
    EXPECT_EQ(c[0], 128068u) << "Water";
    EXPECT_EQ(c[1], 38724u) << "Grass";
    EXPECT_EQ(c[2], 572u) << "Path";
    EXPECT_EQ(c[3], 2400u) << "Desert";
    EXPECT_EQ(c[4], 6920u) << "Beach";
    EXPECT_EQ(c[5], 724u) << "Wood";
    for (std::size_t k = 6; k <= 11; ++k) EXPECT_EQ(c[k], 1152u) << "plot ground " << k;
}

TEST(MapBake, RemoteIsleTileCountsPerKind) {
    const auto c = count_kinds(map::baked(MapId::RemoteIsle));
    // The land is a square of 64 by 64 tiles: 60 * 60 = 3600 of grass inside a beach rim two tiles
    // wide, 4096 - 3600 = 496.
    EXPECT_EQ(c[0], 32768u);
    EXPECT_EQ(c[1], 3600u);
    EXPECT_EQ(c[4], 496u);
    EXPECT_EQ(c[0] + c[1] + c[4], 192u * 192u) << "no other kind on the isle";
}

TEST(MapBake, PropCounts) {
    // Props are stored as plain bytes and not as PropKind, since NO_PROP has to fit in the same
    // grid; hence the casts at the calls.
    const auto count = [](const map::BakedMap& m, std::uint8_t value) {
        std::size_t n = 0;
        for (std::uint8_t p : m.props) n += p == value ? 1 : 0;
        return n;
    };
    const map::BakedMap& main = map::baked(MapId::Main);
    EXPECT_EQ(count(main, static_cast<std::uint8_t>(PropKind::Tree)), 526u);
    EXPECT_EQ(count(main, static_cast<std::uint8_t>(PropKind::Rock)), 556u);
    const map::BakedMap& isle = map::baked(MapId::RemoteIsle);
    // The isle has no props at all, so the marker must fill its whole grid.
    EXPECT_EQ(count(isle, map::NO_PROP), isle.props.size());
}

TEST(MapBake, PropsFollowTheUnsignedHashMagnitude) {
    // (100, 400) hashes to -849,560,364: magnitude mod 1000 is 364, no prop;
    // a signed remainder (-364) would have made it a tree.
    EXPECT_EQ(map::tile_kind(100, 400), TileKind::Grass);
    EXPECT_EQ(map::prop_at(100, 400), std::nullopt);
    // The ground is checked before the prop, because a wrong kind could change the prop as well
    // and hide the real cause.
    EXPECT_EQ(map::tile_kind(95, 328), TileKind::Grass);
    EXPECT_EQ(map::prop_at(95, 328), PropKind::Tree);  // r = 9
    EXPECT_EQ(map::tile_kind(208, 328), TileKind::Grass);
    EXPECT_EQ(map::prop_at(208, 328), PropKind::Rock);  // r = 16
    // The version that takes a map id must agree with the short one, which works on Main.
    EXPECT_EQ(map::prop_at_map(MapId::Main, 95, 328), PropKind::Tree);
}

TEST(MapBake, NoPropsAtTheCampfireOrOnTheSouthIsland) {
    EXPECT_EQ(map::tile_kind(162, 502), TileKind::Grass);
    EXPECT_EQ(map::prop_at(162, 502), std::nullopt);
    // 50 * 38 = 1900 tiles. The assertion stops at the first stray prop, so a broken rule does not
    // print a flood of failures.
    for (std::int32_t y = 523; y <= 560; ++y)
        for (std::int32_t x = 135; x <= 184; ++x) ASSERT_EQ(map::prop_at(x, y), std::nullopt) << x << "," << y;
}

TEST(MapBake, PropsOnlyOnTheirKinds) {
    const map::BakedMap& m = map::baked(MapId::Main);
    for (std::size_t i = 0; i < m.kinds.size(); ++i) {
        // The prop and kind grids share one index, so the same i names the same tile in both.
        const std::uint8_t p = m.props[i];
        if (p == map::NO_PROP) continue;
        switch (m.kinds[i]) {
            // Grass may carry either prop, so there is nothing to compare. The groups below allow
            // one of the two, and the default catches a prop on any other ground, such as water,
            // path or wood.
            case TileKind::Grass:
                break;
            case TileKind::Desert:
            case TileKind::Crag:
            case TileKind::Ash:
            case TileKind::Crypt:
                ASSERT_EQ(p, static_cast<std::uint8_t>(PropKind::Rock)) << i;
                break;
            case TileKind::DeadGrass:
            case TileKind::DarkMoss:
                ASSERT_EQ(p, static_cast<std::uint8_t>(PropKind::Tree)) << i;
                break;
            default:
                FAIL() << "prop on kind " << int(m.kinds[i]) << " at index " << i;
        }
    }
}

struct TileCase {
    std::int32_t x, y;
    TileKind kind;
    // Compared for exact equality, so the baked height must be the same float as the literal and
    // not just close to it.
    float height;
    const char* why;
};

TEST(MapBake, MainSampleTiles) {
    // Open water drops 0.2 per tile away from the land that counts, down to -0.8 from the fourth
    // tile on. (60, 400) is three tiles beyond x = 57, the last plot column, hence -0.6. Shallows
    // stay at -0.25 whatever the distance. Where areas overlap the order of the rules decides, as
    // for the bridge that wins over a plot.
    const TileCase cases[] = {
        {160, 496, TileKind::Path, 0.5f, "spawn patch"},
        {100, 496, TileKind::Path, 0.5f, "main road"},
        {159, 510, TileKind::Wood, 0.2f, "south bridge"},
        {57, 496, TileKind::Wood, 0.2f, "bridge wins over plot row 0"},
        {28 + 15, 482 + 15, TileKind::Desert, 0.5f, "plot centre"},
        {28, 482, TileKind::Beach, 0.5f, "plot rim"},
        {262 + 5, 242 + 5, TileKind::DeadGrass, 0.5f, "plot row 6 ground"},
        {28 + 5, 42 + 5, TileKind::Crypt, 0.5f, "plot row 11 ground"},
        {150, 530, TileKind::Path, 0.5f, "south island road"},
        {137, 540, TileKind::Beach, 0.5f, "south island rim"},
        {70, 400, TileKind::Beach, 0.5f, "main island beach"},
        {69, 400, TileKind::Water, -0.2f, "just off the beach"},
        {30, 40, TileKind::Water, -0.4f, "two rows off plot row 11"},
        {60, 400, TileKind::Water, -0.6f, "counts the left plots, not the main island"},
        {5, 5, TileKind::Water, -0.8f, "far from everything"},
        {100, 100, TileKind::Water, -0.8f, "inside the island box but above its land"},
        {60, 496, TileKind::Wood, 0.2f, "bridge over the shallows"},
        {60, 494, TileKind::Water, -0.25f, "shallows beside a bridge"},
        {40, 475, TileKind::Water, -0.25f, "shallows between plots"},
        {155, 520, TileKind::Water, -0.25f, "shallows under the south bridge, off any land"},
    };
    for (const TileCase& c : cases) {
        EXPECT_EQ(map::tile_kind(c.x, c.y), c.kind) << c.why;
        EXPECT_EQ(map::tile_height(c.x, c.y), c.height) << c.why;
    }
}

TEST(MapBake, RemoteIsleSampleTiles) {
    // Land covers 64 to 127 in both directions, so x = 131 is four tiles off and already at full
    // depth. There are no shallows or bridges here, only the distance steps.
    const TileCase cases[] = {
        {64, 64, TileKind::Beach, 0.5f, "corner"},
        {65, 100, TileKind::Beach, 0.5f, "rim"},
        {66, 66, TileKind::Grass, 0.5f, "inside the rim"},
        {63, 64, TileKind::Water, -0.2f, "one off"},
        {62, 64, TileKind::Water, -0.4f, "two off"},
        {131, 64, TileKind::Water, -0.8f, "four off"},
        {0, 0, TileKind::Water, -0.8f, "far"},
    };
    for (const TileCase& c : cases) {
        EXPECT_EQ(map::tile_kind_at(MapId::RemoteIsle, c.x, c.y), c.kind) << c.why;
        EXPECT_EQ(map::tile_height_at(MapId::RemoteIsle, c.x, c.y), c.height) << c.why;
    }
}

TEST(MapBake, WaterDepthUsesTheFourSteps) {
    // Every Main water tile outside the shallows is one of the four steps.
    const std::set<float> steps{-0.2f, -0.4f, -0.6f, -0.8f, -0.25f};
    const map::BakedMap& m = map::baked(MapId::Main);
    // Checks the whole grid against the closed set of heights: water has one of the four steps or
    // the -0.25 of the shallows, bridges 0.2 and all other ground 0.5. A new height level needs a
    // place here, or this fails on its first tile.
    for (std::size_t i = 0; i < m.kinds.size(); ++i) {
        if (m.kinds[i] == TileKind::Water)
            ASSERT_TRUE(steps.count(m.heights[i])) << i << " " << m.heights[i];
        else
            ASSERT_EQ(m.heights[i], m.kinds[i] == TileKind::Wood ? 0.2f : 0.5f) << i;
    }
}

TEST(MapBake, VertexHeights) {
    struct Case {
        MapId id;
        std::int32_t vx, vy;
        float h;
        const char* why;
    };
    // A vertex touches up to four tiles and normally takes the lowest: (69, 400) lies between -0.4
    // and -0.2 and gets -0.4. That draws the shore down to the water. Bridges are the exception,
    // with the deck kept at 0.2, and where one meets land the vertex sits at 0.5. The far corner
    // has one tile inside the map, so the lookup must cope with the three outside.
    const Case cases[] = {
        {MapId::Main, 160, 505, 0.2f, "bridge deck over the beach edge"},
        {MapId::Main, 159, 505, 0.5f, "bridge meets land"},
        {MapId::Main, 160, 515, 0.2f, "all four tiles are bridge"},
        {MapId::Main, 0, 0, -0.8f, "map corner"},
        {MapId::RemoteIsle, 0, 0, -0.8f, "map corner"},
        {MapId::Main, 320, 576, -0.8f, "far corner, touching tiles outside"},
        {MapId::Main, 100, 400, 0.5f, "land"},
        {MapId::Main, 70, 400, -0.2f, "beach touching water"},
        {MapId::Main, 69, 400, -0.4f, "deepest touching water"},
        {MapId::Main, 60, 496, 0.2f, "bridge held at deck level over the shallows"},
    };
    for (const Case& c : cases) EXPECT_EQ(map::vertex_height_at(c.id, c.vx, c.vy), c.h) << c.why;
    // The version without a map id reads Main.
    EXPECT_EQ(map::vertex_height(160, 505), 0.2f);
}

TEST(MapBake, GenerateMapRegroupsTheKindsByRow) {
    const auto isle = map::generate_map(MapId::RemoteIsle);
    ASSERT_EQ(isle.size(), 192u);
    for (const auto& row : isle) ASSERT_EQ(row.size(), 192u);
    // Two tiles on either side of the rim's inner edge, enough to show that the rows were cut at
    // the right width.
    EXPECT_EQ(isle[64][64], TileKind::Beach);
    EXPECT_EQ(isle[66][66], TileKind::Grass);

    const auto main = map::generate_island();
    ASSERT_EQ(main.size(), 576u);
    ASSERT_EQ(main[0].size(), 320u);
    // Row first, then column: row 510 column 159 is the bridge.
    EXPECT_EQ(main[510][159], TileKind::Wood);
    const map::BakedMap& m = map::baked(MapId::Main);
    // The flat grid is stored row by row, so tile (x, y) is at y * 320 + x. Comparing all tiles
    // catches a swap of x and y that the few samples might miss.
    for (std::size_t y = 0; y < main.size(); ++y)
        for (std::size_t x = 0; x < main[y].size(); ++x) ASSERT_EQ(main[y][x], m.kinds[y * 320 + x]);
}

TEST(MapBake, RandomPathPatchTileStaysOnThePatch) {
    // The fixed start makes the sequence the same on every run, so the claim below that all tiles
    // are seen cannot fail by chance.
    std::uint64_t state = 0;
    std::set<map::Tile> seen;
    for (int i = 0; i < 4000; ++i) {
        const std::uint64_t before = state;
        const map::Tile t = map::random_path_patch_tile(state);
        // The state moves by a fixed step per draw, and a tile takes two draws. A third draw, or a
        // skipped one, would shift all later random results. The sum wraps at 64 bits, which
        // unsigned arithmetic allows.
        ASSERT_EQ(state, before + 2 * 0x2d358dccaa6c78a5ull);
        // The patch is 8 by 8 tiles, from (156, 494) to (163, 501), which gives the 64 expected
        // below.
        ASSERT_GE(t.first, 156);
        ASSERT_LE(t.first, 163);
        ASSERT_GE(t.second, 494);
        ASSERT_LE(t.second, 501);
        ASSERT_EQ(map::tile_kind(t.first, t.second), TileKind::Path);
        seen.insert(t);
    }
    EXPECT_EQ(seen.size(), 64u) << "every patch tile is reachable";
}

TEST(MapBake, RandomPathPatchTileUsesTheTopThreeBitsOfEachDraw) {
    // From state 0 the draws' low 32 bits are 0x8d59f0d6 and 0x189663f5:
    // top three bits 4 and 0.
    std::uint64_t state = 0;
    // The first draw picks the column, 156 + 4 = 160, and the second the row, 494 + 0 = 494.
    // Swapping the two would give (156, 498).
    EXPECT_EQ(map::random_path_patch_tile(state), (map::Tile{160, 494}));
    // Twice the step from zero, so the state holds the running sum and not the mixed output.
    EXPECT_EQ(state, 0x5a6b1b9954d8f14aull);
}

TEST(MapBake, BakeIsPureAndMatchesTheSharedMap) {
    for (MapId id : {MapId::Main, MapId::RemoteIsle}) {
        // Baking again from nothing must give the same four grids, so nothing may depend on
        // earlier calls or on state left behind by them.
        const map::BakedMap fresh = map::bake(id);
        const map::BakedMap& shared = map::baked(id);
        EXPECT_EQ(fresh.kinds, shared.kinds);
        EXPECT_EQ(fresh.props, shared.props);
        EXPECT_EQ(fresh.heights, shared.heights);
        EXPECT_EQ(fresh.vertex_heights, shared.vertex_heights);
    }
    // Addresses are compared, not contents: baked() must hand out the shared grids themselves and
    // not another copy.
    EXPECT_EQ(&map::baked(MapId::Main), &map::BAKED_MAIN.get());
    EXPECT_EQ(&map::baked(MapId::RemoteIsle), &*map::BAKED_REMOTE);
}

// FNV-1a over the four grids, floats by their bit patterns, little-endian.
std::uint64_t digest(const map::BakedMap& m) {
    // The start value and the multiplier below are the standard 64-bit FNV constants.
    std::uint64_t h = 0xcbf29ce484222325ull;
    const auto byte = [&h](std::uint8_t b) {
        // XOR first, then multiply, is what makes this the 1a variant; the other order gives
        // different digests.
        h ^= b;
        h *= 0x100000001b3ull;
    };
    // The order of the grids is part of the digest: kinds, props, heights, vertex heights.
    // Changing it changes the recorded values although the maps are the same.
    for (TileKind k : m.kinds) byte(static_cast<std::uint8_t>(k));
    for (std::uint8_t p : m.props) byte(p);
    for (const auto* grid : {&m.heights, &m.vertex_heights})
        for (float f : *grid) {
            // Hashing the bits makes even a difference in the last place of a height count, which
            // a comparison with a tolerance would let through.
            const auto bits = std::bit_cast<std::uint32_t>(f);
            // Shifting out the low byte first fixes the byte order, so the digest does not depend
            // on how the machine stores a float.
            for (int s = 0; s < 32; s += 8) byte(static_cast<std::uint8_t>(bits >> s));
        }
    return h;
}

TEST(MapBake, DigestOfEveryGridIsUnchanged) {
    // Recorded when the counts and sample values above were first verified;
    // any change to baking, however small, changes these.
    const std::uint64_t main = digest(map::baked(MapId::Main));
    const std::uint64_t isle = digest(map::baked(MapId::RemoteIsle));
    // Prints the digests on every run, so the new values can be read off after an intended change
    // to baking. The casts are needed because %llx expects unsigned long long, which std::uint64_t
    // is not on all platforms.
    std::printf("map digest Main %016llx RemoteIsle %016llx\n", static_cast<unsigned long long>(main),
                static_cast<unsigned long long>(isle));
    // A mismatch tells only that something changed; the counts and sample tiles above help to find
    // where.
    EXPECT_EQ(main, 0xb7c3dfddc49898c4ull);
    EXPECT_EQ(isle, 0x3e4c8449c711ff50ull);
}

}  // namespace
