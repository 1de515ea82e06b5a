// The two baked tile maps and every rule the client and the game server ask of
// them: tile kinds, props, heights, roads, house placement and portals.
//
// Both sides bake the same grids from the same code; every value here must
// agree to the last bit, which is why the arithmetic in map.cpp is written out
// in a fixed order and the shared library is built without float contraction.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "proto.hpp"

namespace map {

using proto::HouseFacing;
using proto::HouseKind;
using proto::MapId;

// The ground of one tile; the values are fixed (they are also the wire index).
enum class TileKind : std::uint8_t {
    Water = 0,
    Grass = 1,
    Path = 2,
    Desert = 3,
    Beach = 4,
    Wood = 5,
    DeadGrass = 6,
    DarkMoss = 7,
    Crag = 8,
    Ash = 9,
    Snow = 10,
    Crypt = 11,
};
inline constexpr std::size_t TILE_KIND_COUNT = 12;

// An object standing on a tile. The props grid stores NO_PROP for none.
enum class PropKind : std::uint8_t { Tree = 0, Rock = 1 };
inline constexpr std::uint8_t NO_PROP = 2;

// A tile (or vertex) as (column, row).
using Tile = std::pair<std::int32_t, std::int32_t>;

// Tiles x <= column < x + w, y <= row < y + h. Houses and the baking tables
// both use this form.
struct Rect {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t w = 0;
    std::int32_t h = 0;
    friend bool operator==(const Rect&, const Rect&) = default;
};

// A 30 x 30 plot of Main; `row` selects its ground.
struct Plot {
    std::int32_t x0 = 0;
    std::int32_t y0 = 0;
    std::uint8_t row = 0;
};

// The four grids of one map, row by row: tile (x, y) at y * W + x, vertex
// (vx, vy) at vy * (W + 1) + vx. Width and height come from the MapId.
struct BakedMap {
    std::vector<TileKind> kinds;
    std::vector<std::uint8_t> props;  // PropKind value, or NO_PROP
    std::vector<float> heights;
    std::vector<float> vertex_heights;
};

inline constexpr std::int32_t MAIN_WIDTH = 320;
inline constexpr std::int32_t MAIN_HEIGHT = 576;
inline constexpr std::int32_t REMOTE_WIDTH = 192;
inline constexpr std::int32_t REMOTE_HEIGHT = 192;

// The answer for anything outside a map.
inline constexpr float OUTSIDE_HEIGHT = -0.8f;

// The tile the world's campfire stands on: never a prop, never near a house.
inline constexpr Tile CAMPFIRE_TILE{162, 502};

// Every id other than Main is treated as RemoteIsle, so sizes and grids
// always match even for a value that names no map.
constexpr std::int32_t map_width(MapId id) noexcept { return id == MapId::Main ? MAIN_WIDTH : REMOTE_WIDTH; }
constexpr std::int32_t map_height(MapId id) noexcept { return id == MapId::Main ? MAIN_HEIGHT : REMOTE_HEIGHT; }

namespace detail {
constexpr std::array<Rect, 25> make_bridges() {
    std::array<Rect, 25> r{};
    r[0] = {56, 496, 16, 2};
    r[1] = {248, 496, 16, 2};
    std::size_t i = 2;
    for (std::int32_t y0 = 470; y0 >= 70; y0 -= 40) {
        r[i++] = {42, y0, 2, 14};
        r[i++] = {276, y0, 2, 14};
    }
    r[24] = {159, 504, 2, 22};
    return r;
}
constexpr std::array<Plot, 24> make_plots() {
    std::array<Plot, 24> p{};
    for (std::uint8_t row = 0; row < 12; ++row) {
        const std::int32_t y0 = 482 - 40 * row;
        p[2 * row] = {28, y0, row};
        p[2 * row + 1] = {262, y0, row};
    }
    return p;
}
constexpr std::array<Rect, 25> make_shallows() {
    std::array<Rect, 25> r{};
    r[0] = {56, 494, 16, 6};
    r[1] = {248, 494, 16, 6};
    std::size_t i = 2;
    for (std::int32_t y0 = 471; y0 >= 71; y0 -= 40) r[i++] = {39, y0, 8, 13};
    for (std::int32_t y0 = 471; y0 >= 71; y0 -= 40) r[i++] = {273, y0, 8, 13};
    r[24] = {154, 504, 12, 22};
    return r;
}
}  // namespace detail

// Bridges (Wood) on Main, in order.
inline constexpr std::array<Rect, 25> BRIDGES = detail::make_bridges();
// The 24 plots of Main: for each row the left plot, then the right one.
inline constexpr std::array<Plot, 24> PLOTS = detail::make_plots();
// Shallow water on Main, in order.
inline constexpr std::array<Rect, 25> SHALLOWS = detail::make_shallows();

// Computes one map's four grids. Pure: the same id always gives the same grids.
BakedMap bake(MapId id);

// A map baked on first use, exactly once per process, from whichever thread
// asks first; threads asking at the same moment wait for that one bake. The
// result is read-only and never freed, so it may be read from any thread and
// even from destructors of other statics.
class LazyBakedMap {
public:
    constexpr explicit LazyBakedMap(MapId id) noexcept : id_(id) {}
    LazyBakedMap(const LazyBakedMap&) = delete;
    LazyBakedMap& operator=(const LazyBakedMap&) = delete;

    const BakedMap& get() const;
    const BakedMap& operator*() const { return get(); }
    const BakedMap* operator->() const { return &get(); }

    MapId id() const noexcept { return id_; }
    // Whether some query has baked it yet; never bakes.
    bool is_baked() const noexcept { return map_.load(std::memory_order_acquire) != nullptr; }

private:
    MapId id_;
    mutable std::once_flag once_;
    mutable std::atomic<const BakedMap*> map_{nullptr};
};

extern const LazyBakedMap BAKED_MAIN;
extern const LazyBakedMap BAKED_REMOTE;

// The process-wide baked map of `id`, baking it if nothing has yet.
const BakedMap& baked(MapId id);

// The kinds of every tile as rows (row y holds width kinds); for the server.
std::vector<std::vector<TileKind>> generate_map(MapId id);
std::vector<std::vector<TileKind>> generate_island();

// A uniformly random tile of the 8 x 8 spawn patch; two draws of `state`.
Tile random_path_patch_tile(std::uint64_t& state);

// ---- Point queries. Outside a map: Water, no prop, OUTSIDE_HEIGHT. ----

TileKind tile_kind_at(MapId id, std::int32_t x, std::int32_t y);
TileKind tile_kind(std::int32_t x, std::int32_t y);
std::optional<PropKind> prop_at_map(MapId id, std::int32_t x, std::int32_t y);
std::optional<PropKind> prop_at(std::int32_t x, std::int32_t y);
float tile_height_at(MapId id, std::int32_t x, std::int32_t y);
float tile_height(std::int32_t x, std::int32_t y);
float vertex_height_at(MapId id, std::int32_t vx, std::int32_t vy);
float vertex_height(std::int32_t vx, std::int32_t vy);
// Bilinear ground height at a world point (x, z).
float ground_height_at(MapId id, float x, float z);
float ground_height(float x, float z);

// ---- Houses, roads and portals. Houses exist only on Main. ----

// (w, h) of a house; facing East swaps them.
std::pair<std::int32_t, std::int32_t> house_size(HouseKind kind, HouseFacing facing);
// The rectangle of a house the server reports.
Rect house_rect(const proto::HouseSnapshot& house);

// The tile lies in the house itself.
bool house_footprint_contains(const Rect& house, std::int32_t tx, std::int32_t ty);
// The tile lies in the house or in its ring of paving one tile around it.
bool house_covers(const Rect& house, std::int32_t tx, std::int32_t ty);
// The house's tiles, column by column, rows ascending within a column.
std::vector<Tile> house_footprint(const Rect& house);
// The ring tiles around the house in the same order, skipping the house.
std::vector<Tile> house_ring(const Rect& house);

// A Path tile of Main, or a ring tile of any of the houses.
bool is_road_at(std::int32_t x, std::int32_t y, std::span<const Rect> houses);
// Whether a house may be built on `spot` among the existing houses.
bool house_spot_valid(const Rect& spot, std::span<const Rect> houses);

struct PortalLink {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t dest_x = 0;
    std::int32_t dest_y = 0;
    MapId map = MapId::Main;
    MapId dest_map = MapId::Main;
    friend bool operator==(const PortalLink&, const PortalLink&) = default;
};

// Each destination lies two rows beside the other portal, so arriving does not
// send the player straight back.
inline constexpr std::array<PortalLink, 2> PORTALS{{
    {160, 331, 96, 122, MapId::Main, MapId::RemoteIsle},
    {96, 124, 160, 333, MapId::RemoteIsle, MapId::Main},
}};

// The portals standing on `id`, in table order.
std::vector<PortalLink> portals_on(MapId id);

}  // namespace map
