// Point queries, ground height, houses, roads and portals over the baked maps.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "map.hpp"

namespace {

using map::MapId;
using map::Rect;
using map::Tile;
using map::TileKind;

// The two extreme 32-bit coordinates probe the arithmetic at both ends: adding a width near the
// top, or stepping one tile back near the bottom, passes what a 32-bit integer can hold.
constexpr std::int32_t MAP_I32_MAX = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t MAP_I32_MIN = std::numeric_limits<std::int32_t>::min();

// The tiles (320, 0) and (0, 576) are the first past Main's right and bottom edges, just as (192,
// 0) and (0, 192) are for the isle. A tile outside reads as water at -0.8 with no prop, so callers
// need no bounds check of their own.
TEST(MapQuery, OutsideAMapGetsFixedAnswers) {
    const Tile outside[] = {{-1, 0}, {320, 0}, {0, 576}, {0, -1}, {MAP_I32_MIN, MAP_I32_MIN}, {MAP_I32_MAX, 5}};
    for (const auto& [x, y] : outside) {
        EXPECT_EQ(map::tile_kind_at(MapId::Main, x, y), TileKind::Water) << x << "," << y;
        EXPECT_EQ(map::prop_at_map(MapId::Main, x, y), std::nullopt);
        EXPECT_EQ(map::tile_height_at(MapId::Main, x, y), -0.8f);
    }
    EXPECT_EQ(map::tile_kind_at(MapId::RemoteIsle, 192, 0), TileKind::Water);
    EXPECT_EQ(map::tile_height_at(MapId::RemoteIsle, 0, 192), -0.8f);
    // The last tile is baked, not an outside answer.
    EXPECT_EQ(map::tile_kind_at(MapId::Main, 319, 575), map::baked(MapId::Main).kinds.back());
    // Vertices run one further than tiles.
    EXPECT_EQ(map::vertex_height_at(MapId::Main, 320, 576), -0.8f);
    // Main has 321 vertex columns, 0 to 320, so 321 is the first column outside. The isle's 193
    // below follows the same rule.
    EXPECT_EQ(map::vertex_height_at(MapId::Main, 321, 0), -0.8f);
    EXPECT_EQ(map::vertex_height_at(MapId::Main, -1, 0), -0.8f);
    EXPECT_EQ(map::vertex_height_at(MapId::RemoteIsle, 193, 0), -0.8f);
    EXPECT_EQ(map::vertex_height_at(MapId::Main, MAP_I32_MAX, MAP_I32_MAX), -0.8f);
}

// The names without a map id must answer for Main. The last two checks prove it, because tile (66,
// 66) has a different kind on each map.
TEST(MapQuery, MainShorthandsReadMain) {
    EXPECT_EQ(map::tile_kind(159, 510), TileKind::Wood);
    EXPECT_EQ(map::tile_height(159, 510), 0.2f);
    EXPECT_EQ(map::vertex_height(159, 505), 0.5f);
    EXPECT_EQ(map::prop_at(95, 328), map::PropKind::Tree);
    // (66, 66) is Grass on the isle but water on Main.
    EXPECT_EQ(map::tile_kind_at(MapId::RemoteIsle, 66, 66), TileKind::Grass);
    EXPECT_EQ(map::tile_kind(66, 66), TileKind::Water);
}

// One unit of x or z is one tile, and the height between vertices is blended. At x = 69.5 the
// result is halfway between -0.8 at vertex 69 and 0.2 at vertex 70, which is -0.3. There z is a
// whole number, so the next row of vertices adds nothing.
TEST(MapQuery, GroundHeightSamples) {
    struct Case {
        float x, z, h;
        const char* why;
    };
    const Case cases[] = {
        {100.25f, 400.75f, 0.5f, "land"},
        {69.5f, 400.0f, -0.3f, "halfway from water vertex 69 to beach-edge vertex 70"},
        {-5.0f, -5.0f, -0.8f, "outside"},
        {5.5f, 5.5f, -0.8f, "deep water"},
        {160.5f, 515.5f, 0.2f, "bridge deck"},
    };
    for (const Case& c : cases) {
        // The blend may round, so the literal is compared within a few units in the last place.
        // The shorthand on the next line must match exactly, since both calls stand for the same
        // calculation.
        EXPECT_FLOAT_EQ(map::ground_height_at(MapId::Main, c.x, c.z), c.h) << c.why;
        EXPECT_EQ(map::ground_height(c.x, c.z), map::ground_height_at(MapId::Main, c.x, c.z));
    }
    // On the isle (64, 64) is beach while Main is open sea there.
    EXPECT_EQ(map::ground_height_at(MapId::RemoteIsle, 80.5f, 80.5f), 0.5f);
    EXPECT_EQ(map::ground_height_at(MapId::Main, 80.5f, 80.5f), -0.8f);
}

// At a whole coordinate both fractions are zero, so the blend must return the stored height
// itself. That is why the comparison is exact. ASSERT ends the test at the first mismatch instead
// of reporting thousands of vertices.
TEST(MapQuery, GroundHeightAtAVertexIsThatVertex) {
    const map::BakedMap& m = map::baked(MapId::Main);
    // Vertices are stored row by row with 321 to a row, one more than the 320 tiles. Vertex (3, 7)
    // is therefore at 7 * 321 + 3 = 2250. The steps of 7 and 3 sample the grid instead of visiting
    // each vertex.
    for (std::int32_t vy = 0; vy <= 576; vy += 7)
        for (std::int32_t vx = 0; vx <= 320; vx += 3)
            ASSERT_EQ(map::ground_height(static_cast<float>(vx), static_cast<float>(vy)),
                      m.vertex_heights[static_cast<std::size_t>(vy) * 321 + static_cast<std::size_t>(vx)])
                << vx << "," << vy;
}

TEST(MapQuery, GroundHeightFarOrNotANumberIsTheOutsideHeight) {
    // Without a guard, a coordinate beyond any tile index saturates and leaves
    // a fraction in the billions, and the blend of four -0.8 corners comes out
    // as garbage or NaN.
    const float inf = std::numeric_limits<float>::infinity();
    // NaN makes every ordered comparison false, so a guard that only asks whether a value is too
    // small or too large lets it through.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // 2147483648 is one more than the largest 32-bit integer, while -2147483648 is exactly the
    // smallest. The pair therefore tests both sides of the point where a conversion to a tile
    // index stops being defined.
    const float far[] = {nan, inf, -inf, 1e10f, -1e10f, 3e38f, 2147483648.0f, -2147483648.0f, -3e9f};
    for (float v : far) {
        // Each axis gets the bad value alone, beside an ordinary 100.5, so a guard on one axis
        // cannot hide a gap in the other.
        EXPECT_EQ(map::ground_height_at(MapId::Main, v, 100.5f), -0.8f) << v;
        EXPECT_EQ(map::ground_height_at(MapId::Main, 100.5f, v), -0.8f) << v;
        EXPECT_EQ(map::ground_height_at(MapId::RemoteIsle, v, v), -0.8f) << v;
    }
}

// Turning a building from South to East swaps its width and height: a House goes from 2 by 3 to 3
// by 2. The Tavern is the one that is wider than deep when it faces South.
TEST(MapQuery, HouseSizes) {
    using proto::HouseFacing;
    using proto::HouseKind;
    struct Case {
        HouseKind kind;
        HouseFacing facing;
        std::int32_t w, h;
    };
    const Case cases[] = {
        {HouseKind::House, HouseFacing::South, 2, 3},  {HouseKind::House, HouseFacing::East, 3, 2},
        {HouseKind::Chapel, HouseFacing::South, 4, 6}, {HouseKind::Chapel, HouseFacing::East, 6, 4},
        {HouseKind::Tavern, HouseFacing::South, 7, 4}, {HouseKind::Tavern, HouseFacing::East, 4, 7},
    };
    for (const Case& c : cases) {
        const auto [w, h] = map::house_size(c.kind, c.facing);
        EXPECT_EQ(w, c.w);
        EXPECT_EQ(h, c.h);
    }
    // This joins the steps: the snapshot's tx and ty become the origin, and its kind and facing
    // give the size.
    proto::HouseSnapshot tavern;
    tavern.tx = 30;
    tavern.ty = 40;
    tavern.kind = HouseKind::Tavern;
    tavern.facing = HouseFacing::East;
    EXPECT_EQ(map::house_rect(tavern), (Rect{30, 40, 4, 7}));
    // The ring is the rectangle grown by one tile on each side, less the house: 6 * 9 - 4 * 7 = 26
    // tiles. The footprint is the 28 that were taken away.
    EXPECT_EQ(map::house_ring(map::house_rect(tavern)).size(), 26u);
    EXPECT_EQ(map::house_footprint(map::house_rect(tavern)).size(), 28u);
}

// The footprint spans columns 10 to 11 and rows 20 to 22. Cover adds one tile all round, giving
// columns 9 to 12 and rows 19 to 23, so column 13 and row 24 are the first ones clear of it.
TEST(MapQuery, FootprintAndCover) {
    const Rect house{10, 20, 2, 3};
    struct Case {
        std::int32_t tx, ty;
        bool covers, contains;
    };
    const Case cases[] = {
        {9, 19, true, false},    // ring corner
        {12, 23, true, false},   // opposite ring corner
        {13, 20, false, false},  // two columns right
        {10, 24, false, false},  // two rows below
        {12, 20, true, false},   // ring, right side
        {11, 22, true, true},    // last house tile
        {10, 20, true, true},    // origin
    };
    for (const Case& c : cases) {
        EXPECT_EQ(map::house_covers(house, c.tx, c.ty), c.covers) << c.tx << "," << c.ty;
        EXPECT_EQ(map::house_footprint_contains(house, c.tx, c.ty), c.contains) << c.tx << "," << c.ty;
    }
}

// Both lists go column by column, with rows rising inside each column, and the vectors are
// compared in order. The ring keeps that order and leaves out the house, giving 4 * 5 - 6 = 14
// tiles.
TEST(MapQuery, FootprintAndRingOrder) {
    const Rect house{10, 20, 2, 3};
    EXPECT_EQ(map::house_footprint(house),
              (std::vector<Tile>{{10, 20}, {10, 21}, {10, 22}, {11, 20}, {11, 21}, {11, 22}}));
    EXPECT_EQ(map::house_ring(house), (std::vector<Tile>{{9, 19},
                                                         {9, 20},
                                                         {9, 21},
                                                         {9, 22},
                                                         {9, 23},
                                                         {10, 19},
                                                         {10, 23},
                                                         {11, 19},
                                                         {11, 23},
                                                         {12, 19},
                                                         {12, 20},
                                                         {12, 21},
                                                         {12, 22},
                                                         {12, 23}}));
    // A rectangle with zero or negative size has no tiles. A negative height is not read as
    // reaching the other way.
    EXPECT_TRUE(map::house_footprint({10, 20, 0, 3}).empty());
    EXPECT_TRUE(map::house_footprint({10, 20, 2, -1}).empty());
}

TEST(MapQuery, HouseRulesUseWideArithmetic) {
    // Coordinates come from the server: x + w must not wrap to a negative.
    const Rect edge{MAP_I32_MAX - 1, MAP_I32_MAX - 2, 7, 4};
    // Here x + w is the 32-bit maximum plus 6. In 32 bits that sum overflows, which is undefined
    // for signed integers, and a wrapped result would put the right edge left of the house.
    EXPECT_TRUE(map::house_footprint_contains(edge, MAP_I32_MAX, MAP_I32_MAX));
    EXPECT_TRUE(map::house_covers(edge, MAP_I32_MAX, MAP_I32_MAX));
    EXPECT_FALSE(map::house_covers(edge, 0, 0));
    const Rect low{MAP_I32_MIN, MAP_I32_MIN, 2, 3};
    EXPECT_TRUE(map::house_footprint_contains(low, MAP_I32_MIN, MAP_I32_MIN));
    EXPECT_FALSE(map::house_covers(low, MAP_I32_MAX, MAP_I32_MAX)) << "x - 1 must not wrap";
    // Ring tiles that no 32-bit coordinate can name lie on no map: left out.
    EXPECT_EQ(map::house_ring(low).size(), 1u + 1u + 4u);  // rows below the house, then the last column
    // Of the 7 by 4 tiles only columns max - 1 and max, and rows max - 2 to max, can be named, so
    // 6 of 28 are left.
    EXPECT_EQ(map::house_footprint(edge).size(), 2u * 3u);
    const std::vector<Rect> houses{edge, low};
    // The first point lies inside a house, and a footprint is never road. The second is in the
    // column just right of the low house, so it is ring and counts as road although it is far
    // outside Main.
    EXPECT_FALSE(map::is_road_at(MAP_I32_MAX, MAP_I32_MAX, houses));
    EXPECT_TRUE(map::is_road_at(MAP_I32_MIN + 2, MAP_I32_MIN, houses));
    EXPECT_FALSE(map::house_spot_valid({MAP_I32_MAX, MAP_I32_MAX, MAP_I32_MAX, MAP_I32_MAX}, houses));
    EXPECT_FALSE(map::house_spot_valid({MAP_I32_MIN, MAP_I32_MIN, 2, 3}, houses));
}

// A tile is road if it belongs to Main's own roads or to the ring of a listed house. The house at
// (101, 401) turns the grass at (100, 400) into road, because that tile is its ring corner.
TEST(MapQuery, Roads) {
    const std::vector<Rect> none;
    const std::vector<Rect> one{{101, 401, 2, 3}};
    EXPECT_TRUE(map::is_road_at(160, 496, none)) << "spawn patch";
    EXPECT_TRUE(map::is_road_at(150, 530, none)) << "south island road";
    EXPECT_FALSE(map::is_road_at(100, 400, none)) << "grass";
    EXPECT_TRUE(map::is_road_at(100, 400, one)) << "ring tile";
    EXPECT_FALSE(map::is_road_at(101, 401, one)) << "the house itself";
    EXPECT_FALSE(map::is_road_at(-1, 496, none)) << "outside Main";
    // Roads are always Main's: the isle has no Path, Main's patch is at (160, 496).
    EXPECT_FALSE(map::is_road_at(66, 66, none));
}

// A valid spot has a positive size, lies on the map on suitable ground, stays off other houses and
// their rings, keeps clear of the campfire and has road in its own ring. At row 498 the ring
// reaches road row 497; at row 499 it reaches only grass row 498.
TEST(MapQuery, HouseSpotRules) {
    const std::vector<Rect> none;
    // A house beside the main road (rows 496 and 497 are road).
    const Rect beside_road{100, 498, 2, 3};
    const std::vector<Rect> one{beside_road};
    // The house list is a pointer so that one table can run the same spot with and without a
    // neighbour, which shows that the neighbour alone changes the answer.
    struct Case {
        Rect spot;
        const std::vector<Rect>* houses;
        bool valid;
        const char* why;
    };
    const Case cases[] = {
        {beside_road, &none, true, "grass, road diagonally or beside"},
        {{100, 499, 2, 3}, &none, false, "the road lies two tiles away"},
        {{100, 496, 2, 3}, &none, false, "on the road"},
        {{72, 498, 2, 2}, &none, true, "grass at the island's west end, road above"},
        {{71, 498, 2, 2}, &none, false, "touches the beach"},
        {{100, 325, 1, 1}, &none, false, "water"},
        {{-1, 498, 2, 2}, &none, false, "off the map"},
        {{100, 498, 0, 3}, &none, false, "no width"},
        {{100, 498, 2, 0}, &none, false, "no height"},
        {{100, 498, -2, 3}, &none, false, "negative width"},
        {{163, 502, 1, 1}, &none, false, "borders the campfire tile"},
        {{164, 502, 1, 1}, &none, true, "one further: fine, the spawn patch is diagonal"},
        {{161, 503, 2, 1}, &none, false, "encloses the campfire from below"},
        {{100, 502, 2, 1}, &one, true, "chained on another house's ring"},
        {{100, 502, 2, 1}, &none, false, "same spot without that house"},
        {{100, 501, 2, 1}, &one, false, "on another house's ring"},
        {{102, 498, 2, 3}, &one, false, "next to another house"},
        {beside_road, &one, false, "on another house"},
        {{103, 498, 2, 3}, &one, true, "rings touch, footprints clear"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(map::house_spot_valid(c.spot, *c.houses), c.valid)
            << c.why << " (" << c.spot.x << "," << c.spot.y << "," << c.spot.w << "," << c.spot.h << ")";
}

// Both spots must get the answers they get with no houses at all: the first has the main road
// beside it, and the second is one row too far away.
TEST(MapQuery, HouseSpotIgnoresHousesElsewhere) {
    // A far house neither blocks nor provides road.
    const std::vector<Rect> far{{200, 400, 7, 4}};
    EXPECT_TRUE(map::house_spot_valid({100, 498, 2, 3}, far));
    EXPECT_FALSE(map::house_spot_valid({100, 499, 2, 3}, far));
}

// The sizes are asserted before element 0 is read, since reading it from an empty result would be
// undefined.
TEST(MapQuery, Portals) {
    ASSERT_EQ(map::PORTALS.size(), 2u);
    const auto main = map::portals_on(MapId::Main);
    ASSERT_EQ(main.size(), 1u);
    EXPECT_EQ(main[0], (map::PortalLink{160, 331, 96, 122, MapId::Main, MapId::RemoteIsle}));
    const auto isle = map::portals_on(MapId::RemoteIsle);
    ASSERT_EQ(isle.size(), 1u);
    EXPECT_EQ(isle[0], (map::PortalLink{96, 124, 160, 333, MapId::RemoteIsle, MapId::Main}));
    // Both ends stand on land, and each destination is land two rows off
    // the other portal.
    for (const map::PortalLink& p : map::PORTALS) {
        EXPECT_NE(map::tile_kind_at(p.map, p.x, p.y), TileKind::Water);
        EXPECT_NE(map::tile_kind_at(p.dest_map, p.dest_x, p.dest_y), TileKind::Water);
    }
}

}  // namespace

namespace {

// This is 64-bit FNV-1a over the raw bits of each float: xor in a byte, then multiply. Hashing
// bits instead of comparing values also tells 0.0 from -0.0, and the order of the heights matters.
std::uint64_t fnv_floats(const std::vector<float>& values) {
    std::uint64_t h = 0xcbf29ce484222325ull;
    for (float f : values) {
        const auto bits = std::bit_cast<std::uint32_t>(f);
        // Bytes are taken by shifting from the low end up, so the digest does not depend on the
        // byte order of the machine.
        for (int s = 0; s < 32; s += 8) {
            h ^= static_cast<std::uint8_t>(bits >> s);
            h *= 0x100000001b3ull;
        }
    }
    return h;
}

TEST(MapQuery, GroundHeightBitsAreUnchanged) {
    // 20,000 points over each map and a 10-tile margin, on a 1/4096 grid so
    // the inputs are exact. The values were checked against a separate
    // single-precision evaluation of the blend; a regrouped or fused blend
    // changes the bits and with them the server's agreement.
    struct Case {
        MapId id;
        std::uint64_t digest;
    };
    const Case cases[] = {{MapId::Main, 0x0fdd0587a43ec0f8ull}, {MapId::RemoteIsle, 0x96aebd3435fe4f9dull}};
    for (const Case& c : cases) {
        const std::uint64_t w = static_cast<std::uint64_t>(map::map_width(c.id));
        const std::uint64_t h = static_cast<std::uint64_t>(map::map_height(c.id));
        std::vector<float> heights;
        // The products need 64 bits: i * 2654435761 reaches about 5.3e13. The remainder becomes
        // signed before the margin is taken off, or small values would wrap. On Main, i = 1 leaves
        // 63921, less 40960 is 22961, and x is about 5.606. Numerators stay below 2^24, so the
        // conversion to float is exact.
        for (std::uint64_t i = 0; i < 20000; ++i) {
            const auto nx = static_cast<std::int64_t>((i * 2654435761ull) % ((w + 20) * 4096)) - 10 * 4096;
            const auto nz = static_cast<std::int64_t>((i * 40503ull + 7) % ((h + 20) * 4096)) - 10 * 4096;
            heights.push_back(
                map::ground_height_at(c.id, static_cast<float>(nx) / 4096.0f, static_cast<float>(nz) / 4096.0f));
        }
        EXPECT_EQ(fnv_floats(heights), c.digest) << static_cast<int>(c.id);
    }
}

}  // namespace
