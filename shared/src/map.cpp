/*
 * Derives each map's terrain from fixed rectangles and a tile hash, then answers tile, height and
 * house-placement questions from the result. Data flows one way: tile kinds decide props and tile
 * heights, and kinds and heights decide the vertex heights that ground_height_at blends. The grids
 * are baked on the first lookup that needs them, shared through two static holders and never
 * changed afterwards. Houses are not part of the grids; callers pass them as rectangles, and the
 * road and placement rules combine them with Main's tiles. Index arithmetic near the 32-bit limits
 * is done in 64 bits.
 */
#include "map.hpp"
#include "numeric.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace map {

namespace {

using i64 = std::int64_t;

// Main's fixed places.
constexpr std::int32_t PATCH_X0 = 156, PATCH_X1 = 163, PATCH_Y0 = 494, PATCH_Y1 = 501;
// The X1 and Y1 bounds are inclusive, unlike Rect, whose far edge is x + w and y + h, exclusive.
constexpr std::int32_t ISLAND_X0 = 64, ISLAND_X1 = 255, ISLAND_Y0 = 320, ISLAND_Y1 = 511;
constexpr std::int32_t SOUTH_X0 = 136, SOUTH_X1 = 183, SOUTH_Y0 = 524, SOUTH_Y1 = 559;
constexpr std::int32_t PLOT_SIZE = 30;
// RemoteIsle's island square.
constexpr std::int32_t ISLE_LO = 64, ISLE_HI = 127;

// Half-open test: a rectangle with x = 10 and w = 2 holds columns 10 and 11. Widening before the
// addition keeps x + w from overflowing.
constexpr bool in_rect(const Rect& r, std::int32_t x, std::int32_t y) {
    return i64{x} >= r.x && i64{x} < i64{r.x} + r.w && i64{y} >= r.y && i64{y} < i64{r.y} + r.h;
}

// Given a tile's distances to the four sides of a box, this yields its distance to the nearest
// side, 0 on the outermost tiles.
constexpr std::int32_t min4(std::int32_t a, std::int32_t b, std::int32_t c, std::int32_t d) {
    return std::min(std::min(a, b), std::min(c, d));
}

// Chebyshev distance from a tile to the rectangle [x0, x1] x [y0, y1].
constexpr std::int32_t chebyshev(std::int32_t x, std::int32_t y, std::int32_t x0, std::int32_t x1, std::int32_t y0,
                                 std::int32_t y1) {
    // Each axis contributes 0 while the tile is within its span, so a tile inside the rectangle
    // gets 0. Three columns right of it and four rows above gives max(3, 4) = 4.
    const std::int32_t dx = x < x0 ? x0 - x : (x > x1 ? x - x1 : 0);
    const std::int32_t dy = y < y0 ? y0 - y : (y > y1 ? y - y1 : 0);
    return std::max(dx, dy);
}

// The first matching shape wins, so the order of the tests is the layering: paths lie over
// bridges, bridges over plots and islands, and whatever nothing claims is water.
TileKind main_kind(std::int32_t x, std::int32_t y) {
    if (x >= PATCH_X0 && x <= PATCH_X1 && y >= PATCH_Y0 && y <= PATCH_Y1) return TileKind::Path;
    // The two road pieces leave out columns 156 to 163, which the patch fills. They end at columns
    // 72 and 247, where the island's grass begins: 72 - 64 = 8 and 255 - 247 = 8.
    if ((y == 496 || y == 497) && ((x >= 72 && x <= 155) || (x >= 164 && x <= 247))) return TileKind::Path;
    for (const Rect& b : BRIDGES)
        if (in_rect(b, x, y)) return TileKind::Wood;
    for (const Plot& p : PLOTS) {
        if (x < p.x0 || x > p.x0 + PLOT_SIZE - 1 || y < p.y0 || y > p.y0 + PLOT_SIZE - 1) continue;
        const std::int32_t lx = x - p.x0, ly = y - p.y0;
        // The outer two tiles of a plot form its beach. With 30 tiles a side, local columns 0, 1,
        // 28 and 29 qualify, and rows likewise.
        if (min4(lx, ly, PLOT_SIZE - 1 - lx, PLOT_SIZE - 1 - ly) < 2) return TileKind::Beach;
        if (lx >= 10 && lx <= 19 && ly >= 10 && ly <= 19) return TileKind::Desert;
        // From row 6 on, the row number itself is used as the tile kind, so renumbering TileKind
        // or reordering plot rows changes the terrain.
        return p.row < 6 ? TileKind::Grass : static_cast<TileKind>(p.row);
    }
    if (x >= SOUTH_X0 && x <= SOUTH_X1 && y >= SOUTH_Y0 && y <= SOUTH_Y1) {
        if (min4(y - SOUTH_Y0, x - SOUTH_X0, SOUTH_X1 - x, SOUTH_Y1 - y) < 2) return TileKind::Beach;
        // The beach test above runs first, so this four-row path stops at column 181 and columns
        // 182 and 183 stay beach.
        if (x >= 139 && y >= 529 && y <= 532) return TileKind::Path;
        return TileKind::Grass;
    }
    // The island's box starts at row 64 but its land only at row 326: the
    // distance is measured from row 320, so rows above it stay water.
    if (x >= ISLAND_X0 && x <= ISLAND_X1 && y >= 64 && y <= ISLAND_Y1) {
        // Distances below 6 match neither test and fall through to water, which leaves a band of
        // sea inside the island's own box. main_depth_step relies on that band.
        const std::int32_t d = min4(x - ISLAND_X0, y - ISLAND_Y0, ISLAND_X1 - x, ISLAND_Y1 - y);
        if (d == 6 || d == 7) return TileKind::Beach;
        if (d >= 8) return TileKind::Grass;
    }
    return TileKind::Water;
}

TileKind remote_kind(std::int32_t x, std::int32_t y) {
    if (x >= ISLE_LO && x <= ISLE_HI && y >= ISLE_LO && y <= ISLE_HI) {
        const std::int32_t d = min4(x - ISLE_LO, y - ISLE_LO, ISLE_HI - x, ISLE_HI - y);
        return d < 2 ? TileKind::Beach : TileKind::Grass;
    }
    return TileKind::Water;
}

// The tile hash's magnitude mod 1000. The magnitude is taken before the
// remainder: a signed remainder would turn e.g. -364 into a tree.
std::uint32_t prop_roll(std::int32_t x, std::int32_t y) {
    // Unsigned multiplication wraps by definition, so every platform gets the same hash and
    // therefore the same props.
    const std::uint32_t h = (static_cast<std::uint32_t>(x) * 0x9E3779B1u) ^ (static_cast<std::uint32_t>(y) * 40503u);
    // Negating in unsigned arithmetic also handles the pattern 0x80000000, whose signed negation
    // would overflow.
    const std::uint32_t magnitude = (h & 0x80000000u) != 0 ? 0u - h : h;
    return magnitude % 1000u;
}

std::uint8_t main_prop(std::int32_t x, std::int32_t y, TileKind kind) {
    constexpr auto tree = static_cast<std::uint8_t>(PropKind::Tree);
    constexpr auto rock = static_cast<std::uint8_t>(PropKind::Rock);
    if (x == CAMPFIRE_TILE.first && y == CAMPFIRE_TILE.second) return NO_PROP;
    // This is the south island's box widened by one tile on each side, so nothing grows on it or
    // right beside it.
    if (x >= 135 && x <= 184 && y >= 523 && y <= 560) return NO_PROP;
    const std::uint32_t r = prop_roll(x, y);
    switch (kind) {
        case TileKind::Grass:
            // Rolls run from 0 to 999: 0 to 13 is a tree and 14 to 27 a rock, so each takes 14 of
            // the 1000 values.
            if (r <= 13) return tree;
            if (r <= 27) return rock;
            return NO_PROP;
        case TileKind::Desert:
        case TileKind::Crag:
        case TileKind::Ash:
        case TileKind::Crypt:
            return r < 10 ? rock : NO_PROP;
        case TileKind::DeadGrass:
        case TileKind::DarkMoss:
            return r < 6 ? tree : NO_PROP;
        default:
            return NO_PROP;
    }
}

// Depth step of a Main water tile outside the shallows.
std::int32_t main_depth_step(std::int32_t x, std::int32_t y) {
    // Only water tiles get here, so inside the box the edge distance is 0 to 5 and the step 6 to
    // 1. It is 1 beside the beach and grows outwards.
    if (x >= ISLAND_X0 && x <= ISLAND_X1 && y >= ISLAND_Y0 && y <= ISLAND_Y1)
        return 6 - min4(y - ISLAND_Y0, x - ISLAND_X0, ISLAND_X1 - x, ISLAND_Y1 - y);
    // Away from the main island only the plots and the south island count.
    std::int32_t a = chebyshev(x, y, SOUTH_X0, SOUTH_X1, SOUTH_Y0, SOUTH_Y1);
    for (const Plot& p : PLOTS)
        a = std::min(a, chebyshev(x, y, p.x0, p.x0 + PLOT_SIZE - 1, p.y0, p.y0 + PLOT_SIZE - 1));
    return a;
}

// Steps are clamped to 1 through 4, giving about -0.2, -0.4, -0.6 and -0.8. Anything farther from
// land is as deep as step 4.
float water_height(std::int32_t a) {
    if (a < 2) a = 1;
    if (a >= 4) a = 4;
    return static_cast<float>(a) * -0.25f * 0.8f;
}

float tile_height_of(MapId id, std::int32_t x, std::int32_t y, TileKind kind) {
    if (kind == TileKind::Wood) return 0.2f;
    if (kind != TileKind::Water) return 0.5f;
    if (id == MapId::Main) {
        // Shallows override the distance rule with one fixed depth, so they must be tested before
        // it.
        for (const Rect& s : SHALLOWS)
            if (in_rect(s, x, y)) return -0.25f;
        return water_height(main_depth_step(x, y));
    }
    return water_height(chebyshev(x, y, ISLE_LO, ISLE_HI, ISLE_LO, ISLE_HI));
}

// A vertex takes the lowest touching height; bridges hold it at deck level.
float vertex_from_tiles(const BakedMap& m, std::int32_t w, std::int32_t h, std::int32_t vx, std::int32_t vy) {
    // Starting at land height makes 0.5 the ceiling: a vertex surrounded by land keeps it, and a
    // single lower tile pulls it down.
    float low = 0.5f;
    bool some_wood = false;
    bool all_wood = true;
    // Vertex (vx, vy) is the low-x, low-y corner of tile (vx, vy), so the other three tiles lie
    // one step back in x, y or both.
    const Tile touching[4] = {{vx - 1, vy - 1}, {vx, vy - 1}, {vx - 1, vy}, {vx, vy}};
    for (const auto& [tx, ty] : touching) {
        if (tx < 0 || ty < 0 || tx >= w || ty >= h) {
            low = std::min(low, OUTSIDE_HEIGHT);
            all_wood = false;
            continue;
        }
        const std::size_t i = static_cast<std::size_t>(ty) * static_cast<std::size_t>(w) + static_cast<std::size_t>(tx);
        if (m.kinds[i] == TileKind::Wood) {
            // Wood is only noted, not mixed into the minimum. Otherwise a deck's 0.2 would drag
            // down a vertex it shares with land at 0.5.
            some_wood = true;
            continue;
        }
        const float th = m.heights[i];
        if (!std::isnan(th)) low = std::min(low, th);
        all_wood = false;
    }
    if (all_wood) return 0.2f;
    // Where a deck meets water at -0.8 the vertex stays at 0.2; where it meets only land it takes
    // the land's 0.5.
    if (some_wood) return std::max(low, 0.2f);
    return low;
}

bool tile_inside(MapId id, i64 x, i64 y) { return x >= 0 && y >= 0 && x < map_width(id) && y < map_height(id); }

// Grids are stored row by row. Callers must check tile_inside first, since a negative coordinate
// would turn into a huge index.
std::size_t tile_index(MapId id, i64 x, i64 y) {
    return static_cast<std::size_t>(y) * static_cast<std::size_t>(map_width(id)) + static_cast<std::size_t>(x);
}

// Takes 64-bit corners so the neighbour of the last representable index
// cannot overflow.
float vertex_in(const BakedMap& m, MapId id, i64 vx, i64 vy) {
    const i64 w = map_width(id), h = map_height(id);
    // There is one more vertex than tiles along each axis, so vx == w and vy == h are still valid
    // here.
    if (vx < 0 || vy < 0 || vx > w || vy > h) return OUTSIDE_HEIGHT;
    return m
        .vertex_heights[static_cast<std::size_t>(vy) * static_cast<std::size_t>(w + 1) + static_cast<std::size_t>(vx)];
}

bool is_main_kind(i64 x, i64 y, TileKind kind) {
    // The bounds test must come first because it guards the index. A tile off Main therefore
    // matches no kind, not even Water.
    return tile_inside(MapId::Main, x, y) && BAKED_MAIN->kinds[tile_index(MapId::Main, x, y)] == kind;
}

bool footprint_contains_wide(const Rect& r, i64 tx, i64 ty) {
    return tx >= r.x && tx < i64{r.x} + r.w && ty >= r.y && ty < i64{r.y} + r.h;
}

bool covers_wide(const Rect& r, i64 tx, i64 ty) {
    // The footprint grown by one tile on every side, corners included: x = 10 and w = 2 covers
    // columns 9 to 12.
    return tx >= i64{r.x} - 1 && tx <= i64{r.x} + r.w && ty >= i64{r.y} - 1 && ty <= i64{r.y} + r.h;
}

// A road is either a Path tile on Main or a tile in the ring around a house, so each house extends
// the road network.
bool is_road_wide(i64 x, i64 y, std::span<const Rect> houses) {
    if (is_main_kind(x, y, TileKind::Path)) return true;
    for (const Rect& h : houses)
        if (covers_wide(h, x, y) && !footprint_contains_wide(h, x, y)) return true;
    return false;
}

constexpr bool fits_i32(i64 v) {
    return v >= std::numeric_limits<std::int32_t>::min() && v <= std::numeric_limits<std::int32_t>::max();
}

}  // namespace

// The passes must stay in this order. Props and heights read the finished kinds, and a vertex
// reads up to four tiles' kinds and heights.
BakedMap bake(MapId id) {
    const std::int32_t w = map_width(id), h = map_height(id);
    const std::size_t tiles = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
    BakedMap m;
    m.kinds.resize(tiles, TileKind::Water);
    m.props.resize(tiles, NO_PROP);
    m.heights.resize(tiles, 0.0f);
    m.vertex_heights.resize(static_cast<std::size_t>(w + 1) * static_cast<std::size_t>(h + 1), 0.0f);

    const bool on_main = id == MapId::Main;
    for (std::int32_t y = 0; y < h; ++y)
        for (std::int32_t x = 0; x < w; ++x)
            m.kinds[tile_index(id, x, y)] = on_main ? main_kind(x, y) : remote_kind(x, y);

    for (std::int32_t y = 0; y < h; ++y) {
        for (std::int32_t x = 0; x < w; ++x) {
            const std::size_t i = tile_index(id, x, y);
            // Only Main gets props; the other map keeps the NO_PROP fill.
            if (on_main) m.props[i] = main_prop(x, y, m.kinds[i]);
            m.heights[i] = tile_height_of(id, x, y, m.kinds[i]);
        }
    }

    for (std::int32_t vy = 0; vy <= h; ++vy)
        for (std::int32_t vx = 0; vx <= w; ++vx)
            m.vertex_heights[static_cast<std::size_t>(vy) * static_cast<std::size_t>(w + 1) +
                             static_cast<std::size_t>(vx)] = vertex_from_tiles(m, w, h, vx, vy);
    return m;
}

const BakedMap& LazyBakedMap::get() const {
    // The acquire load pairs with the release store below, so a thread that sees the pointer also
    // sees the filled grids. Later calls then skip call_once.
    const BakedMap* m = map_.load(std::memory_order_acquire);
    if (m != nullptr) return *m;
    // Deliberately never freed: the grids outlive every reader, including
    // other statics torn down at exit.
    std::call_once(once_, [this] { map_.store(new BakedMap(bake(id_)), std::memory_order_release); });
    // call_once returns only after a bake has succeeded, so the pointer is set here even for
    // threads that merely waited. If baking throws, the next caller tries again.
    return *map_.load(std::memory_order_acquire);
}

// Constant initialisation lets other statics use these holders during start-up, whatever the
// initialisation order.
constinit const LazyBakedMap BAKED_MAIN{MapId::Main};
constinit const LazyBakedMap BAKED_REMOTE{MapId::RemoteIsle};

const BakedMap& baked(MapId id) { return id == MapId::Main ? BAKED_MAIN.get() : BAKED_REMOTE.get(); }

// Returns an independent copy indexed [y][x], so callers may alter it without touching the baked
// grid.
std::vector<std::vector<TileKind>> generate_map(MapId id) {
    const std::int32_t w = map_width(id), h = map_height(id);
    const BakedMap& m = baked(id);
    std::vector<std::vector<TileKind>> rows;
    rows.reserve(static_cast<std::size_t>(h));
    for (std::int32_t y = 0; y < h; ++y) {
        const auto first = m.kinds.begin() + static_cast<std::ptrdiff_t>(tile_index(id, 0, y));
        rows.emplace_back(first, first + w);
    }
    return rows;
}

std::vector<std::vector<TileKind>> generate_island() { return generate_map(MapId::Main); }

Tile random_path_patch_tile(std::uint64_t& state) {
    const std::uint32_t first = proto::wyrand_next_u32(state);
    const std::uint32_t second = proto::wyrand_next_u32(state);
    // The top three bits give 0 to 7, which fits the 8 by 8 patch exactly: 156 + 7 = 163. The
    // first draw is x and the second y; swapping them would change the tile for a given state.
    return {PATCH_X0 + static_cast<std::int32_t>(first >> 29), PATCH_Y0 + static_cast<std::int32_t>(second >> 29)};
}

TileKind tile_kind_at(MapId id, std::int32_t x, std::int32_t y) {
    if (!tile_inside(id, x, y)) return TileKind::Water;
    return baked(id).kinds[tile_index(id, x, y)];
}

TileKind tile_kind(std::int32_t x, std::int32_t y) { return tile_kind_at(MapId::Main, x, y); }

// An empty result means either no prop or a tile off the map; callers cannot tell the two apart.
std::optional<PropKind> prop_at_map(MapId id, std::int32_t x, std::int32_t y) {
    if (!tile_inside(id, x, y)) return std::nullopt;
    const std::uint8_t p = baked(id).props[tile_index(id, x, y)];
    if (p == NO_PROP) return std::nullopt;
    return static_cast<PropKind>(p);
}

std::optional<PropKind> prop_at(std::int32_t x, std::int32_t y) { return prop_at_map(MapId::Main, x, y); }

float tile_height_at(MapId id, std::int32_t x, std::int32_t y) {
    if (!tile_inside(id, x, y)) return OUTSIDE_HEIGHT;
    return baked(id).heights[tile_index(id, x, y)];
}

float tile_height(std::int32_t x, std::int32_t y) { return tile_height_at(MapId::Main, x, y); }

float vertex_height_at(MapId id, std::int32_t vx, std::int32_t vy) {
    // Rejecting here answers off-map queries without causing a bake.
    if (vx < 0 || vy < 0 || vx > map_width(id) || vy > map_height(id)) return OUTSIDE_HEIGHT;
    return vertex_in(baked(id), id, vx, vy);
}

float vertex_height(std::int32_t vx, std::int32_t vy) { return vertex_height_at(MapId::Main, vx, vy); }

float ground_height_at(MapId id, float x, float z) {
    const std::int32_t ix = numeric::floor_to_i32(x);
    const std::int32_t iz = numeric::floor_to_i32(z);
    // The fraction can round up to exactly 1 for a tiny negative x: -1e-9 floors to -1 and leaves
    // 1.0. That is why the test below admits 1.
    const float fx = x - static_cast<float>(ix);
    const float fz = z - static_cast<float>(iz);
    // A fraction outside [0, 1] means the coordinate was NaN, infinite or
    // beyond any tile index: such a point lies outside every map, and the
    // blend below would turn the huge weights into garbage or NaN.
    if (!(fx >= 0.0f && fx <= 1.0f && fz >= 0.0f && fz <= 1.0f)) return OUTSIDE_HEIGHT;
    const BakedMap& m = baked(id);
    // The corners are weighted by closeness. With fx = 0.25 and fz = 0.5, h00 and h01 weigh 0.375
    // each, h10 and h11 0.125 each.
    const float h00 = vertex_in(m, id, ix, iz);
    const float h10 = vertex_in(m, id, i64{ix} + 1, iz);
    const float h01 = vertex_in(m, id, ix, i64{iz} + 1);
    const float h11 = vertex_in(m, id, i64{ix} + 1, i64{iz} + 1);
    // This grouping and order are part of the shared rules: client and server
    // must produce the same bits.
    const float a = h00 * (1.0f - fx) * (1.0f - fz);
    const float b = h10 * fx * (1.0f - fz);
    const float c = (1.0f - fx) * h01 * fz;
    const float d = h11 * fx * fz;
    return ((a + b) + c) + d;
}

float ground_height(float x, float z) { return ground_height_at(MapId::Main, x, z); }

std::pair<std::int32_t, std::int32_t> house_size(HouseKind kind, HouseFacing facing) {
    std::pair<std::int32_t, std::int32_t> size{2, 3};
    switch (kind) {
        case HouseKind::House:
            size = {2, 3};
            break;
        case HouseKind::Chapel:
            size = {4, 6};
            break;
        case HouseKind::Tavern:
            size = {7, 4};
            break;
    }
    // Facing east turns the footprint by a quarter: a tavern goes from 7 by 4 to 4 by 7.
    if (facing == HouseFacing::East) std::swap(size.first, size.second);
    return size;
}

Rect house_rect(const proto::HouseSnapshot& house) {
    const auto [w, h] = house_size(house.kind, house.facing);
    return {house.tx, house.ty, w, h};
}

bool house_footprint_contains(const Rect& house, std::int32_t tx, std::int32_t ty) {
    return footprint_contains_wide(house, tx, ty);
}

bool house_covers(const Rect& house, std::int32_t tx, std::int32_t ty) { return covers_wide(house, tx, ty); }

// Tiles whose coordinates do not fit 32 bits lie on no map and are left out.
std::vector<Tile> house_footprint(const Rect& house) {
    std::vector<Tile> tiles;
    // This guard also keeps a negative side from becoming an enormous reserve.
    if (house.w <= 0 || house.h <= 0) return tiles;
    tiles.reserve(static_cast<std::size_t>(house.w) * static_cast<std::size_t>(house.h));
    for (i64 cx = house.x; cx < i64{house.x} + house.w; ++cx) {
        if (!fits_i32(cx)) continue;
        for (i64 ry = house.y; ry < i64{house.y} + house.h; ++ry)
            if (fits_i32(ry)) tiles.emplace_back(static_cast<std::int32_t>(cx), static_cast<std::int32_t>(ry));
    }
    return tiles;
}

// Lists the surrounding tiles column by column, corners included. A 2 by 3 house has 4 * 5 - 2 * 3
// = 14 of them.
std::vector<Tile> house_ring(const Rect& house) {
    std::vector<Tile> tiles;
    for (i64 cx = i64{house.x} - 1; cx <= i64{house.x} + house.w; ++cx) {
        if (!fits_i32(cx)) continue;
        for (i64 ry = i64{house.y} - 1; ry <= i64{house.y} + house.h; ++ry) {
            if (!fits_i32(ry) || footprint_contains_wide(house, cx, ry)) continue;
            tiles.emplace_back(static_cast<std::int32_t>(cx), static_cast<std::int32_t>(ry));
        }
    }
    return tiles;
}

bool is_road_at(std::int32_t x, std::int32_t y, std::span<const Rect> houses) { return is_road_wide(x, y, houses); }

bool house_spot_valid(const Rect& spot, std::span<const Rect> houses) {
    // Checked first although it is the fourth rule: every rule only ever
    // rejects, so the answer is the same, and a flat rectangle with a huge
    // other side would otherwise walk billions of ring tiles first.
    if (spot.w <= 0 || spot.h <= 0) return false;
    // x0 is already 64-bit, so adding the width cannot overflow. Being exclusive, x1 and y1 are
    // also the far column and row of the ring.
    const i64 x0 = spot.x, y0 = spot.y, x1 = x0 + spot.w, y1 = y0 + spot.h;  // x1, y1 exclusive

    // The campfire may lie neither under the house nor in its ring.
    if (x0 - 1 <= CAMPFIRE_TILE.first && CAMPFIRE_TILE.first <= x1 && y0 - 1 <= CAMPFIRE_TILE.second &&
        CAMPFIRE_TILE.second <= y1)
        return false;

    // The first tile off Main ends this scan, so it stays within the map.
    for (i64 cx = x0; cx < x1; ++cx) {
        for (i64 ry = y0; ry < y1; ++ry) {
            if (!is_main_kind(cx, ry, TileKind::Grass)) return false;
            // Other houses must leave a gap of at least one tile. For a spot on columns 10 and 11
            // in the same rows, a house at x = 12 is refused and one at x = 13 allowed.
            for (const Rect& h : houses)
                if (covers_wide(h, cx, ry)) return false;
        }
    }

    for (i64 cx = x0 - 1; cx <= x1; ++cx) {
        for (i64 ry = y0 - 1; ry <= y1; ++ry) {
            // Skips the spot itself, leaving the ring, which may not touch another house's
            // footprint.
            if (cx >= x0 && cx < x1 && ry >= y0 && ry < y1) continue;
            for (const Rect& h : houses)
                if (footprint_contains_wide(h, cx, ry)) return false;
        }
    }

    // Some tile of the spot needs a road among its eight neighbours. Another house's ring counts,
    // so the house at x = 13 above, whose ring is column 12, is connection enough.
    for (i64 cx = x0; cx < x1; ++cx)
        for (i64 ry = y0; ry < y1; ++ry)
            for (i64 ny = ry - 1; ny <= ry + 1; ++ny)
                for (i64 nx = cx - 1; nx <= cx + 1; ++nx)
                    if (is_road_wide(nx, ny, houses)) return true;
    return false;
}

// Returns copies in table order, empty when the map has no portals.
std::vector<PortalLink> portals_on(MapId id) {
    std::vector<PortalLink> out;
    for (const PortalLink& p : PORTALS)
        if (p.map == id) out.push_back(p);
    return out;
}

}  // namespace map
