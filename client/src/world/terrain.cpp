/*
 * Turns a map's tiles into render entities: ground meshes by chunk and tile kind, a water sheet, a
 * sea floor, and trees and rocks merged by region. spawn_terrain lays the ground without paving.
 * RebakeHousePaths then replaces the chunks in which the paved tiles around houses have changed,
 * and MergeProps does the same for prop regions when houses or depleted nodes change. Both compare
 * the tile sets they want with those recorded in PavedTiles and PropBake, so the record must be
 * written together with the spawning. Geometry gathers in MeshParts in world coordinates, which is
 * why the entities have identity transforms.
 */
#include "world/terrain.hpp"

#include <algorithm>
#include <bitset>
#include <cmath>
#include <iterator>
#include <limits>
#include <utility>

#include <glm/gtc/matrix_transform.hpp>

#include "engine/ecs/components.hpp"
#include "engine/ecs/world.hpp"
#include "engine/render/light.hpp"
#include "engine/render/render_plugin.hpp"
#include "state.hpp"
#include "world/assets.hpp"
#include "world/mod.hpp"

namespace world {

using engine::Mesh;
using map::TileKind;

namespace {

constexpr std::size_t KINDS = map::TILE_KIND_COUNT;
constexpr glm::vec3 UP{0.0f, 1.0f, 0.0f};
constexpr float THIRD = 1.0f / 3.0f;

// Railings: posts 0.08 wide from 0.04 below the deck to the rail's top; the
// rail 0.1 high and 0.07 thick, its top 0.52 above the higher deck corner.
constexpr float RAIL_RISE = 0.52f;
constexpr float RAIL_HEIGHT = 0.1f;
constexpr float RAIL_HALF_THICKNESS = 0.035f;
constexpr float POST_HALF_WIDTH = 0.04f;

// The unit square's corners, turned by a quarter turn per step.
constexpr std::array<glm::vec2, 4> TURNED_SQUARE = {glm::vec2(0, 0), glm::vec2(1, 0), glm::vec2(1, 1), glm::vec2(0, 1)};

// (x XOR 3·z) AND 3 on the two's complement of the tile coordinates, so
// neighbouring tiles rarely show the texture the same way round.
std::uint32_t texture_turn(std::int32_t x, std::int32_t z) {
    // Unsigned arithmetic wraps, so negative and extreme coordinates are well defined: (5, 2)
    // gives 5 XOR 6 = 3, and (-1, 0) gives 3 as well.
    return (static_cast<std::uint32_t>(x) ^ (static_cast<std::uint32_t>(z) * 3u)) & 3u;
}

glm::vec3 normalized_or_up(glm::vec3 n) {
    const float len = glm::length(n);
    // A zero vector, an infinity or a NaN would spread through the division into the lighting;
    // such a normal becomes straight up.
    return std::isfinite(len) && len > 0.0f ? n / len : UP;
}

// The sum of the normals of the tile's two triangles, normalised.
glm::vec3 tile_normal(float h0, float h1, float h2, float h3) {
    // Each triangle's cross product has y = 1, hence the 2, and the height differences give the
    // slope. Ground that rises by 1 towards +x (h0 = h3 = 0, h1 = h2 = 1) gives (-2, 2, 0), which
    // leans back towards -x.
    return normalized_or_up(glm::vec3(h0 - h1 - h2 + h3, 2.0f, h0 + h1 - h2 - h3));
}

// m is the first of four vertices in a row. The quad is cut from its first to its third corner,
// which decides how a tile with uneven corners folds.
void push_quad_indices(std::vector<std::uint32_t>& indices, std::uint32_t m) {
    // Two triangles that face up when the corners run (x, z), (x+1, z), (x+1, z+1), (x, z+1).
    indices.insert(indices.end(), {m, m + 2, m + 1, m, m + 3, m + 2});
}

// The railing along one side of a bridge tile, from corner p0 to corner p1.
void push_railing(MeshParts& parts, const MapView& view, glm::ivec2 p0, glm::ivec2 p1) {
    const float a = view.vertex_height_at(p0.x, p0.y);
    const float b = view.vertex_height_at(p1.x, p1.y);
    const float top = std::fmax(a, b) + RAIL_RISE;  // a height that is not a number is ignored
    const glm::vec2 f0(p0), f1(p1);
    for (const float t : {THIRD, 2.0f * THIRD}) {
        const glm::vec2 c = f0 + (f1 - f0) * t;
        // The posts stand on the sloping deck while the rail stays level, so the lower end has the
        // longer post. With corners at 1.0 and 1.4 the top is 1.92; the first post's deck is 1.133
        // and its foot 1.093.
        const float deck = a + (b - a) * t;
        push_cuboid(parts.positions, parts.normals, parts.uvs, parts.indices,
                    {c.x - POST_HALF_WIDTH, deck - POST_HALF_WIDTH, c.y - POST_HALF_WIDTH},
                    {c.x + POST_HALF_WIDTH, top, c.y + POST_HALF_WIDTH});
    }
    glm::vec3 lo(std::min(f0.x, f1.x), top - RAIL_HEIGHT, std::min(f0.y, f1.y));
    glm::vec3 hi(std::max(f0.x, f1.x), top, std::max(f0.y, f1.y));
    // A side runs along one axis, so its corners agree exactly on the other and the box would have
    // no thickness there. The north side of tile (3, 5) has z = 5 twice and becomes 4.965 to
    // 5.035.
    if (lo.x == hi.x) {
        lo.x -= RAIL_HALF_THICKNESS;
        hi.x += RAIL_HALF_THICKNESS;
    }
    if (lo.z == hi.z) {
        lo.z -= RAIL_HALF_THICKNESS;
        hi.z += RAIL_HALF_THICKNESS;
    }
    push_cuboid(parts.positions, parts.normals, parts.uvs, parts.indices, lo, hi);
}

// One tile of the chunk mesh of `kind` (Path for a paved tile).
void push_tile(MeshParts& parts, const MapView& view, std::int32_t x, std::int32_t z, TileKind kind, bool paved) {
    const float h0 = view.vertex_height_at(x, z);
    const float h1 = view.vertex_height_at(x + 1, z);
    const float h2 = view.vertex_height_at(x + 1, z + 1);
    const float h3 = view.vertex_height_at(x, z + 1);
    const float fx = static_cast<float>(x), fz = static_cast<float>(z);
    const std::array<glm::vec3, 4> corners = {glm::vec3(fx, h0, fz), glm::vec3(fx + 1.0f, h1, fz),
                                              glm::vec3(fx + 1.0f, h2, fz + 1.0f), glm::vec3(fx, h3, fz + 1.0f)};
    const auto m = static_cast<std::uint32_t>(parts.positions.size());
    const glm::vec3 n = tile_normal(h0, h1, h2, h3);
    const bool wood = kind == TileKind::Wood && !paved;
    // Boards run along the bridge: u along z when it continues north or south.
    const bool along_z = wood && (view.kind_at(x, z - 1) == TileKind::Wood || view.kind_at(x, z + 1) == TileKind::Wood);
    const std::uint32_t r = texture_turn(x, z);
    // Tiles share no vertices, because normal and texture turn belong to the single tile. With r =
    // 3 the corners take (0, 1), (0, 0), (1, 0), (1, 1). Boards use world coordinates divided by 3
    // instead, so their pattern runs on from one tile to the next.
    for (std::uint32_t i = 0; i < 4; ++i) {
        const glm::vec3& c = corners[i];
        parts.positions.push_back(c);
        parts.normals.push_back(n);
        if (!wood)
            parts.uvs.push_back(TURNED_SQUARE[(r + i) & 3u]);
        else if (along_z)
            parts.uvs.emplace_back(c.z / 3.0f, c.x / 3.0f);
        else
            parts.uvs.emplace_back(c.x / 3.0f, c.z / 3.0f);
    }
    push_quad_indices(parts.indices, m);
    // A paved bridge tile arrives as Path, so it ends here and has neither boards nor railings.
    if (!wood) return;

    // Railings on the sides that face water (outside the map counts as water).
    struct Side {
        glm::ivec2 neighbour, p0, p1;
    };
    const Side sides[] = {
        {{x, z - 1}, {x, z}, {x + 1, z}},          // north
        {{x + 1, z}, {x + 1, z}, {x + 1, z + 1}},  // east
        {{x, z + 1}, {x, z + 1}, {x + 1, z + 1}},  // south
        {{x - 1, z}, {x, z}, {x, z + 1}},          // west
    };
    // Sides towards land or another bridge tile stay open, so the way across is not barred.
    for (const Side& s : sides)
        if (view.kind_at(s.neighbour.x, s.neighbour.y) == TileKind::Water) push_railing(parts, view, s.p0, s.p1);
}

// The parts of one chunk, every kind or only `only`.
std::array<MeshParts, KINDS> build_chunk_parts(const MapView& view, std::int32_t cx, std::int32_t cz,
                                               const TileSet& paved, std::optional<TileKind> only) {
    std::array<MeshParts, KINDS> parts;
    const std::int64_t x0 = std::int64_t{cx} * CHUNK_TILES, z0 = std::int64_t{cz} * CHUNK_TILES;
    // Chunks whose corners leave the 32-bit tile range hold no tile anyone can draw.
    constexpr std::int64_t lo = std::numeric_limits<std::int32_t>::min();
    // The margin leaves room for the corner x + 1 of the last tile and for x_lo + CHUNK_TILES
    // below, both of which are computed in 32 bits.
    constexpr std::int64_t hi = std::int64_t{std::numeric_limits<std::int32_t>::max()} - CHUNK_TILES;
    if (x0 < lo || z0 < lo || x0 > hi || z0 > hi) return parts;

    // The chunk's paved tiles, found by one range of the ordered set.
    std::bitset<CHUNK_TILES * CHUNK_TILES> paved_here;
    if (!paved.empty()) {
        const auto x_lo = static_cast<std::int32_t>(x0), z_lo = static_cast<std::int32_t>(z0);
        // The set orders tiles by x first, so the chunk's columns form one run. Starting from the
        // smallest z finds the first tile of column x_lo whatever its z; z is then filtered inside
        // the loop, since each column may hold tiles of other chunks.
        for (auto it = paved.lower_bound({x_lo, std::numeric_limits<std::int32_t>::min()});
             it != paved.end() && it->first < x_lo + CHUNK_TILES; ++it) {
            if (it->second >= z_lo && it->second < z_lo + CHUNK_TILES)
                paved_here.set(static_cast<std::size_t>((it->second - z_lo) * CHUNK_TILES + (it->first - x_lo)));
        }
    }
    for (std::int32_t dz = 0; dz < CHUNK_TILES; ++dz) {
        for (std::int32_t dx = 0; dx < CHUNK_TILES; ++dx) {
            const auto x = static_cast<std::int32_t>(x0 + dx), z = static_cast<std::int32_t>(z0 + dz);
            const bool is_paved = paved_here.test(static_cast<std::size_t>(dz * CHUNK_TILES + dx));
            // Paving replaces the map's kind before the filter, so asking for Path alone also
            // yields the paved tiles, and the tile vanishes from the mesh of its former kind.
            const TileKind kind = is_paved ? TileKind::Path : view.kind_at(x, z);
            if (only && kind != *only) continue;
            push_tile(parts[static_cast<std::size_t>(kind)], view, x, z, kind, is_paved);
        }
    }
    return parts;
}

std::optional<Mesh> finished(MeshParts&& parts) {
    if (parts.indices.empty()) return std::nullopt;
    return std::move(parts).into_mesh();
}

// Queues one chunk mesh entity per kind that has tiles in chunk (cx, cz), in kind order.
void spawn_chunk(engine::Commands& commands, engine::Assets<Mesh>& meshes, const WorldAssets& assets,
                 const MapView& view, std::int32_t cx, std::int32_t cz, const TileSet& paved) {
    auto built = build_chunk_meshes(view, cx, cz, paved);
    for (std::size_t k = 0; k < KINDS; ++k) {
        if (!built[k]) continue;
        auto mesh = meshes.add(std::move(*built[k]));
        // The vertices are already placed in the world, so nothing is left for the transform to
        // do. The TerrainChunk value is how RebakeHousePaths later finds the entities to replace.
        commands.spawn(engine::Mesh3d{mesh.get()}, engine::MeshMaterial3d{assets.ground[k].get()}, TerrainChunk{cx, cz},
                       engine::Transform{}, engine::Visibility::Inherited, GameEntity{}, MapEntity{});
    }
}

// Calls f(x, z) for every tile of every house's footprint grown by one tile
// on each side that lies on the map. The bounds are taken in 64 bits and
// clipped, so houses near the ends of the 32-bit range neither overflow nor
// reach the map.
template <class F>
void for_each_house_tile(const MapView& view, std::span<const proto::HouseSnapshot> houses, F&& f) {
    for (const proto::HouseSnapshot& house : houses) {
        const map::Rect r = map::house_rect(house);
        const std::int64_t x0 = std::max<std::int64_t>(std::int64_t{r.x} - 1, 0);
        const std::int64_t z0 = std::max<std::int64_t>(std::int64_t{r.y} - 1, 0);
        // The upper bound is inclusive: x + w is already the tile just past the house. A house at
        // x = 10 with w = 3 covers 10 to 12 and gives 9 to 13.
        const std::int64_t x1 = std::min<std::int64_t>(std::int64_t{r.x} + r.w, view.width - 1);
        const std::int64_t z1 = std::min<std::int64_t>(std::int64_t{r.y} + r.h, view.height - 1);
        // A range wholly off the map ends before it starts and calls nothing. Tiles near two
        // houses are passed twice, which the callers absorb by inserting into sets.
        for (std::int64_t x = x0; x <= x1; ++x)
            for (std::int64_t z = z0; z <= z1; ++z) f(static_cast<std::int32_t>(x), static_cast<std::int32_t>(z));
    }
}

// The cells (chunks, regions) `cell_of` gives for the tiles in one set and
// not in the other; a tile for which it gives none is passed over.
template <class CellOf>
std::set<std::pair<std::int32_t, std::int32_t>> cells_between(const TileSet& before, const TileSet& after,
                                                              CellOf cell_of) {
    std::vector<map::Tile> changed;
    // Both sets share one order, as the algorithm requires. Tiles in both drop out, so a house
    // that moves by one tile leaves just the strips it left and entered.
    std::set_symmetric_difference(before.begin(), before.end(), after.begin(), after.end(),
                                  std::back_inserter(changed));
    // A set, because many changed tiles fall in the same cell and it should be rebuilt once.
    std::set<std::pair<std::int32_t, std::int32_t>> cells;
    for (const map::Tile& t : changed)
        if (const auto cell = cell_of(t)) cells.insert(*cell);
    return cells;
}

}  // namespace

// ---------------------------------------------------------------- water ---

std::optional<engine::MaterialBindings> WaterMaterial::bindings() const {
    if (!texture.is_loaded()) return std::nullopt;
    engine::MaterialBindings b;
    b.set_uniform_data(params);
    b.textures.push_back({WATER_TEXTURE_UNIFORM, texture.get()});
    return b;
}

// --------------------------------------------------------------- meshes ---

void MeshParts::push(const Mesh& mesh, const glm::mat4& transform, const glm::mat3& normal_matrix) {
    const std::size_t n = mesh.positions.size();
    if (n == 0) return;
    // The mesh's own indices count from zero and must be shifted past what is already gathered:
    // with 100 vertices present, index 2 becomes 102.
    const auto base = static_cast<std::uint32_t>(positions.size());
    positions.reserve(positions.size() + n);
    for (const glm::vec3& p : mesh.positions) positions.emplace_back(transform * glm::vec4(p, 1.0f));
    if (mesh.normals.size() == n) {
        for (const glm::vec3& v : mesh.normals) normals.push_back(normalized_or_up(normal_matrix * v));
    } else {
        // The vertex arrays must stay the same length, or attributes of later meshes would slip
        // onto the wrong vertices. Missing or mismatched normals are therefore filled with up, and
        // texture coordinates with zero.
        normals.insert(normals.end(), n, UP);
    }
    if (mesh.uvs.size() == n)
        uvs.insert(uvs.end(), mesh.uvs.begin(), mesh.uvs.end());
    else
        uvs.insert(uvs.end(), n, glm::vec2(0.0f));
    if (!mesh.indices.empty()) {
        for (const std::uint32_t i : mesh.indices) indices.push_back(base + i);
    } else {
        // A mesh without indices draws its vertices in sequence; merged with indexed ones it needs
        // that sequence written out.
        for (std::uint32_t i = 0; i < n; ++i) indices.push_back(base + i);
    }
}

// Callable on an expiring value only, as it moves the arrays out. Their lengths are not compared:
// the target ring's meshes, for one, have no texture coordinates.
Mesh MeshParts::into_mesh() && {
    Mesh m;
    m.positions = std::move(positions);
    m.normals = std::move(normals);
    m.uvs = std::move(uvs);
    m.indices = std::move(indices);
    return m;
}

// a must be the lower corner on each axis and b the upper; with an axis swapped the box would be
// turned inside out. Appends 24 vertices and 36 indices.
void push_cuboid(std::vector<glm::vec3>& positions, std::vector<glm::vec3>& normals, std::vector<glm::vec2>& uvs,
                 std::vector<std::uint32_t>& indices, glm::vec3 a, glm::vec3 b) {
    // Which two coordinates of a corner make its texture coordinates.
    enum class Plane { XZ, XY, ZY };
    struct Face {
        std::array<glm::vec3, 4> corners;
        glm::vec3 normal;
        Plane plane;
    };
    // Each face owns its four corners, since the three faces that meet at a corner need different
    // normals. The corners run counter-clockwise seen from outside.
    const Face faces[6] = {
        {{{{a.x, b.y, b.z}, {b.x, b.y, b.z}, {b.x, b.y, a.z}, {a.x, b.y, a.z}}}, {0, 1, 0}, Plane::XZ},   // top
        {{{{a.x, a.y, a.z}, {b.x, a.y, a.z}, {b.x, a.y, b.z}, {a.x, a.y, b.z}}}, {0, -1, 0}, Plane::XZ},  // bottom
        {{{{a.x, a.y, b.z}, {b.x, a.y, b.z}, {b.x, b.y, b.z}, {a.x, b.y, b.z}}}, {0, 0, 1}, Plane::XY},   // +z
        {{{{b.x, a.y, a.z}, {a.x, a.y, a.z}, {a.x, b.y, a.z}, {b.x, b.y, a.z}}}, {0, 0, -1}, Plane::XY},  // −z
        {{{{b.x, a.y, b.z}, {b.x, a.y, a.z}, {b.x, b.y, a.z}, {b.x, b.y, b.z}}}, {1, 0, 0}, Plane::ZY},   // +x
        {{{{a.x, a.y, a.z}, {a.x, a.y, b.z}, {a.x, b.y, b.z}, {a.x, b.y, a.z}}}, {-1, 0, 0}, Plane::ZY},  // −x
    };
    for (const Face& f : faces) {
        const auto l = static_cast<std::uint32_t>(positions.size());
        for (const glm::vec3& c : f.corners) {
            positions.push_back(c);
            normals.push_back(f.normal);
            switch (f.plane) {
                case Plane::XZ:
                    uvs.emplace_back(c.x / 3.0f, c.z / 3.0f);
                    break;
                case Plane::XY:
                    uvs.emplace_back(c.x / 3.0f, c.y / 3.0f);
                    break;
                case Plane::ZY:
                    uvs.emplace_back(c.z / 3.0f, c.y / 3.0f);
                    break;
            }
        }
        // The corners already run counter-clockwise, so they are taken in order here;
        // push_quad_indices expects the opposite direction and cannot be used.
        indices.insert(indices.end(), {l, l + 1, l + 2, l, l + 2, l + 3});
    }
}

MapView MapView::of(proto::MapId map) {
    const map::BakedMap& baked = map::baked(map);
    return {map::map_width(map), map::map_height(map), baked.kinds, baked.vertex_heights, baked.props};
}

std::optional<Mesh> build_chunk_mesh(const MapView& view, std::int32_t cx, std::int32_t cz, TileKind kind,
                                     const TileSet& paved) {
    const auto k = static_cast<std::size_t>(kind);
    // Stops a number cast to TileKind outside the known kinds from indexing past the array.
    if (k >= KINDS) return std::nullopt;
    return finished(std::move(build_chunk_parts(view, cx, cz, paved, kind)[k]));
}

std::optional<Mesh> build_chunk_mesh(proto::MapId map, std::int32_t cx, std::int32_t cz, TileKind kind,
                                     const TileSet& paved) {
    return build_chunk_mesh(MapView::of(map), cx, cz, kind, paved);
}

std::array<std::optional<Mesh>, KINDS> build_chunk_meshes(const MapView& view, std::int32_t cx, std::int32_t cz,
                                                          const TileSet& paved) {
    auto parts = build_chunk_parts(view, cx, cz, paved, std::nullopt);
    std::array<std::optional<Mesh>, KINDS> out;
    for (std::size_t k = 0; k < KINDS; ++k) out[k] = finished(std::move(parts[k]));
    return out;
}

Mesh build_water_mesh(const MapView& view) {
    MeshParts parts;
    const std::int32_t end_x = view.width + SEA_APRON, end_z = view.height + SEA_APRON;
    // Two-tile steps keep the sheet small. When the span is odd the last quad reaches one unit
    // past the end.
    for (std::int32_t z = -SEA_APRON; z < end_z; z += 2) {
        for (std::int32_t x = -SEA_APRON; x < end_x; x += 2) {
            // The nine grid points of the two-by-two cell are tested, not just its corners, so a
            // dip in the middle or along an edge still gets water.
            bool low = false;
            for (std::int32_t j = 0; j <= 2 && !low; ++j)
                for (std::int32_t i = 0; i <= 2 && !low; ++i) low = view.vertex_height_at(x + i, z + j) < WATER_CUTOFF;
            if (!low) continue;
            const auto b = static_cast<std::uint32_t>(parts.positions.size());
            const float fx = static_cast<float>(x), fz = static_cast<float>(z);
            for (const glm::vec2 c : {glm::vec2(fx, fz), glm::vec2(fx + 2.0f, fz), glm::vec2(fx + 2.0f, fz + 2.0f),
                                      glm::vec2(fx, fz + 2.0f)}) {
                parts.positions.emplace_back(c.x, WATER_LEVEL, c.y);
                parts.normals.push_back(UP);
                // Texture coordinates come from the world position, so the pattern repeats every 7
                // units and carries on across quads that share no vertices.
                parts.uvs.push_back(c / 7.0f);
            }
            push_quad_indices(parts.indices, b);
        }
    }
    return std::move(parts).into_mesh();
}

Mesh build_sea_floor_mesh(const MapView& view) {
    const float lo = -static_cast<float>(SEA_APRON);
    const float hx = static_cast<float>(view.width + SEA_APRON), hz = static_cast<float>(view.height + SEA_APRON);
    MeshParts parts;
    parts.positions = {{lo, SEA_FLOOR_Y, lo}, {hx, SEA_FLOOR_Y, lo}, {hx, SEA_FLOOR_Y, hz}, {lo, SEA_FLOOR_Y, hz}};
    parts.normals.assign(4, UP);
    parts.uvs.assign(4, glm::vec2(0.0f));
    push_quad_indices(parts.indices, 0);
    return std::move(parts).into_mesh();
}

void spawn_terrain(engine::Commands& commands, engine::Assets<Mesh>& meshes, const WorldAssets& assets,
                   proto::MapId map) {
    const MapView view = MapView::of(map);
    // The chunks start unpaved. PavedTiles has to be empty at that time too, because
    // RebakeHousePaths repairs only the difference between it and the tiles it wants.
    const TileSet none;
    for (std::int32_t cz = 0; cz < view.chunk_rows(); ++cz)
        for (std::int32_t cx = 0; cx < view.chunk_columns(); ++cx)
            spawn_chunk(commands, meshes, assets, view, cx, cz, none);

    // The water draws in the transparent pass and takes no part in shadows.
    auto water = meshes.add(build_water_mesh(view));
    commands.spawn(engine::Mesh3d{water.get()}, WaterMaterial3d{assets.water}, WaterSurface{},
                   engine::NotShadowCaster{}, engine::NotShadowReceiver{}, engine::Transform{},
                   engine::Visibility::Inherited, GameEntity{}, MapEntity{});

    auto floor = meshes.add(build_sea_floor_mesh(view));
    commands.spawn(engine::Mesh3d{floor.get()}, engine::MeshMaterial3d{assets.sea_floor.get()}, engine::Transform{},
                   engine::Visibility::Inherited, GameEntity{}, MapEntity{});
}

// --------------------------------------------------------------- paving ---

TileSet paved_tiles_of(const MapView& view, std::span<const proto::HouseSnapshot> houses) {
    TileSet out;
    // Water keeps its kind even beside a house, so no path lies on it. house_tiles_of below keeps
    // such tiles, as it serves to hold props away from houses.
    for_each_house_tile(view, houses, [&](std::int32_t x, std::int32_t z) {
        if (view.kind_at(x, z) != TileKind::Water) out.emplace(x, z);
    });
    return out;
}

// A tile's mesh depends on the map for its neighbours and on the paving for itself alone, so
// replacing the chunk of each changed tile is enough; adjoining chunks stay right.
std::set<std::pair<std::int32_t, std::int32_t>> chunks_between(const TileSet& before, const TileSet& after) {
    return cells_between(before, after, [](const map::Tile& t) {
        const TerrainChunk c = chunk_of(t);
        return std::optional<std::pair<std::int32_t, std::int32_t>>({c.cx, c.cz});
    });
}

void RebakeHousePaths::operator()(engine::World& world) {
    auto paved = world.get_resource_mut<PavedTiles>();
    const WorldAssets* assets = world.get_resource<WorldAssets>();
    // Leaving before map_ and houses_ are updated keeps a change of the houses pending for a later
    // run.
    if (!paved || assets == nullptr) return;

    const WorldState* state = world.get_resource<WorldState>();
    const proto::MapId map = state != nullptr ? state->snapshot.map_id : proto::MapId::Main;
    static const std::vector<proto::HouseSnapshot> no_houses;
    const std::vector<proto::HouseSnapshot>& houses = state != nullptr ? state->snapshot.houses : no_houses;
    const MapView view = MapView::of(map);

    // Compared by value with the copy from the last update, so a new snapshot with the same houses
    // costs no new tile set.
    const bool houses_moved = map_ != map || houses_ != houses;
    if (houses_moved) {
        tiles_ = paved_tiles_of(view, houses);
        map_ = map;
        houses_ = houses;
    }
    // Only a change of the houses or of PavedTiles (cleared on a map switch
    // or on leaving the game) can make the two differ.
    if (!houses_moved && !world.resource_changed<PavedTiles>()) return;
    // Different lists can pave the same tiles, for instance the same houses in another order.
    if (tiles_ == paved.get().tiles) return;

    const auto chunks = chunks_between(paved.get().tiles, tiles_);
    std::vector<std::pair<engine::Entity, TerrainChunk>> existing;
    for (auto [e, chunk] : world.query<engine::Entity, const TerrainChunk&>()) existing.emplace_back(e, chunk);

    auto& commands = world.commands();
    auto& meshes = world.resource_mut<engine::Assets<Mesh>>();
    for (const auto& [cx, cz] : chunks) {
        // Chunks off the map were never built.
        if (cx < 0 || cz < 0 || cx >= view.chunk_columns() || cz >= view.chunk_rows()) continue;
        // The chunk's meshes of every kind go, not just the Path one: a newly paved tile must also
        // leave the mesh it was in. Despawns and spawns are queued in the same run.
        for (const auto& [e, chunk] : existing)
            if (chunk == TerrainChunk{cx, cz}) commands.entity(e).despawn();
        spawn_chunk(commands, meshes, *assets, view, cx, cz, tiles_);
    }
    // Written last, because chunks_between needs the old set. From here on the record matches what
    // has been queued.
    paved->tiles = tiles_;
}

// ---------------------------------------------------------------- props ---

PropModel PropModel::of(const engine::Gltf& gltf) {
    PropModel model;
    const std::shared_ptr<const engine::GltfDocument>& doc = gltf.document;
    if (!doc) return model;
    const auto& nodes = doc->nodes;
    const auto& meshes = doc->meshes;
    std::vector<bool> is_child(nodes.size(), false);
    for (const engine::GltfNode& n : nodes)
        for (const std::size_t c : n.children)
            if (c < nodes.size()) is_child[c] = true;

    // Depth first from each root in turn; the loader refuses node cycles.
    struct Visit {
        std::size_t node;
        glm::mat4 parent;
    };
    std::vector<Visit> stack;
    // Pushed from last to first so that the stack yields the lowest index first. The test compares
    // before it decrements, so an empty list ends at once.
    for (std::size_t r = nodes.size(); r-- > 0;)
        if (!is_child[r]) stack.push_back({r, glm::mat4(1.0f)});
    while (!stack.empty()) {
        const Visit v = stack.back();
        stack.pop_back();
        const engine::GltfNode& node = nodes[v.node];
        const glm::mat4 transform = v.parent * node.transform.compute_matrix();
        if (node.mesh) {
            if (*node.mesh >= meshes.size()) continue;  // a broken reference: nothing below it is drawn
            for (const engine::GltfPrimitive& prim : meshes[*node.mesh].primitives) {
                const engine::Mesh* mesh = prim.mesh.get().get();
                if (mesh == nullptr) {
                    // A mesh that is not there yet marks the whole model unfinished, though the
                    // walk goes on to collect the others. rebuild uses such a partial model;
                    // bake_all does not.
                    model.complete = false;
                    continue;
                }
                PropMaterialKey key;
                // A missing or out-of-range material leaves the empty key, for which
                // spawn_region_parts uses a default material.
                if (prim.material && *prim.material < doc->materials.size()) key = {doc, *prim.material};
                // The piece keeps a bare pointer into the loaded asset, so a PropModel is for
                // immediate use; MergeProps builds a new one for each bake.
                model.pieces.push_back({transform, mesh, std::move(key)});
            }
        }
        for (auto c = node.children.rbegin(); c != node.children.rend(); ++c)
            if (*c < nodes.size()) stack.push_back({*c, transform});
    }
    return model;
}

TileSet house_tiles_of(const MapView& view, std::span<const proto::HouseSnapshot> houses) {
    TileSet out;
    for_each_house_tile(view, houses, [&](std::int32_t x, std::int32_t z) { out.emplace(x, z); });
    return out;
}

std::set<std::pair<std::int32_t, std::int32_t>> regions_between(const MapView& view, const TileSet& before,
                                                                const TileSet& after) {
    const std::int32_t columns = view.region_columns(), rows = view.region_rows();
    return cells_between(before, after, [&](const map::Tile& t) {
        const MergedProps r = region_of(t);
        // Regions off the map hold no prop: nothing there to rebuild.
        const bool on_map = r.rx >= 0 && r.rz >= 0 && r.rx < columns && r.rz < rows;
        return on_map ? std::optional<std::pair<std::int32_t, std::int32_t>>({r.rx, r.rz}) : std::nullopt;
    });
}

glm::mat4 prop_transform(const MapView& view, std::int32_t x, std::int32_t z) {
    // The texture turn of the tile beneath, so neighbouring props rarely look alike.
    constexpr float QUARTER_TURN = 1.5707964f;
    const float yaw = static_cast<float>(texture_turn(x, z)) * QUARTER_TURN;
    const glm::vec3 centre(static_cast<float>(x) + 0.5f, view.tile_centre_height(x, z), static_cast<float>(z) + 0.5f);
    // Read from right to left: the model turns about its own origin and then moves to the tile's
    // centre. In the other order it would swing around the world's origin.
    return glm::rotate(glm::translate(glm::mat4(1.0f), centre), yaw, UP);
}

bool bake_region(const MapView& view, std::int32_t rx, std::int32_t rz, const PropModel& tree, const PropModel& rock,
                 const TileSet& depleted, const TileSet& house_tiles, RegionParts& parts) {
    bool ready = true;
    // The region's bounds in 64 bits, clipped to the map.
    const std::int64_t x0 = std::max<std::int64_t>(std::int64_t{rx} * PROP_REGION_TILES, 0);
    const std::int64_t z0 = std::max<std::int64_t>(std::int64_t{rz} * PROP_REGION_TILES, 0);
    const std::int64_t x1 =
        std::min<std::int64_t>(std::int64_t{rx} * PROP_REGION_TILES + PROP_REGION_TILES, view.width);
    const std::int64_t z1 =
        std::min<std::int64_t>(std::int64_t{rz} * PROP_REGION_TILES + PROP_REGION_TILES, view.height);
    for (std::int64_t zz = z0; zz < z1; ++zz) {
        for (std::int64_t xx = x0; xx < x1; ++xx) {
            const auto x = static_cast<std::int32_t>(xx), z = static_cast<std::int32_t>(zz);
            const std::optional<map::PropKind> kind = view.prop_at(x, z);
            if (!kind || depleted.contains({x, z}) || house_tiles.contains({x, z})) continue;
            const PropModel& model = *kind == map::PropKind::Rock ? rock : tree;
            // Only models that a prop in this region uses count, so a region of trees alone does
            // not wait for the rock model.
            ready = ready && model.complete;
            const glm::mat4 tile = prop_transform(view, x, z);
            for (const PropModel::Piece& piece : model.pieces) {
                const glm::mat4 world = tile * piece.transform;
                // The inverse transpose keeps normals perpendicular to their surface under uneven
                // scaling. It can change their length, which push corrects.
                const glm::mat3 normal_matrix = glm::transpose(glm::inverse(glm::mat3(world)));
                parts[piece.material].push(*piece.mesh, world, normal_matrix);
            }
        }
    }
    return ready;
}

std::size_t spawn_region_parts(engine::Commands& commands, std::int32_t rx, std::int32_t rz, RegionParts&& parts,
                               std::map<PropMaterialKey, engine::Handle<engine::StandardMaterial>>& materials,
                               engine::Assets<engine::StandardMaterial>& standard_materials,
                               engine::Assets<Mesh>& meshes) {
    std::size_t spawned = 0;
    for (auto& [key, geometry] : parts) {
        if (geometry.indices.empty()) continue;
        // The cache outlives the call, so regions and later rebuilds share one material for each
        // key instead of adding another copy each time.
        auto cached = materials.find(key);
        if (cached == materials.end()) {
            // A copy of the loader's conversion of the glTF material; the
            // renderer's default for a primitive without one.
            engine::StandardMaterial material;
            if (key.document && key.index < key.document->materials.size()) {
                if (const auto& loaded = key.document->materials[key.index].material.get()) material = *loaded;
            }
            cached = materials.emplace(key, standard_materials.add(std::move(material))).first;
        }
        auto mesh = meshes.add(std::move(geometry).into_mesh());
        commands.spawn(engine::Mesh3d{mesh.get()}, engine::MeshMaterial3d{cached->second.get()}, MergedProps{rx, rz},
                       engine::Transform{}, engine::Visibility::Inherited, GameEntity{}, MapEntity{});
        ++spawned;
    }
    return spawned;
}

void MergeProps::operator()(engine::World& world) {
    auto bake = world.get_resource_mut<PropBake>();
    const WorldState* state = world.get_resource<WorldState>();
    const WorldAssets* assets = world.get_resource<WorldAssets>();
    if (!bake || state == nullptr || assets == nullptr) return;

    // The house tiles follow the snapshot's houses, worked out again only
    // when those change.
    const proto::MapId map = state->snapshot.map_id;
    const MapView view = MapView::of(map);
    const std::vector<proto::HouseSnapshot>& houses = state->snapshot.houses;
    // The lists are compared only after WorldState has changed, which spares the other frames the
    // work; a map change is always tested.
    if (map_ != map || (world.resource_changed<WorldState>() && houses_ != houses)) {
        map_ = map;
        houses_ = houses;
        house_tiles_ = house_tiles_of(view, houses);
        houses_moved_ = true;
    }
    // The flags hold a change until it has been compared. A change is reported for a short while
    // only, and the models may still be loading then, in which case the check below returns.
    nodes_moved_ = nodes_moved_ || world.resource_changed<DepletedNodes>();
    if (world.resource_changed<PropBake>()) houses_moved_ = nodes_moved_ = true;

    const engine::Gltf* tree = assets->tree.get().get();
    const engine::Gltf* rock = assets->rock.get().get();
    if (tree == nullptr || rock == nullptr || !state->received) return;

    static const TileSet no_tiles;
    const DepletedNodes* nodes = world.get_resource<DepletedNodes>();
    const TileSet& depleted = nodes != nullptr ? nodes->tiles : no_tiles;
    bool shown = false;
    for (engine::Entity e : world.query<engine::Entity>(engine::With<MergedProps>{})) {
        (void)e;
        shown = true;
        break;
    }

    const PropBake& built = bake.get();
    // Baked with entities present allows a partial rebuild; baked with nothing to show is settled
    // until a set differs. If the record says baked but expected entities are gone, control falls
    // through to a full bake.
    if (built.baked && (shown || nothing_to_show_)) {
        // Only a set that may have moved is compared: 200 houses make some
        // four thousand tiles.
        const bool nodes_differ = nodes_moved_ && depleted != built.depleted;
        const bool houses_differ = houses_moved_ && house_tiles_ != built.house_tiles;
        nodes_moved_ = houses_moved_ = false;
        if (!nodes_differ && !houses_differ) return;
        // With no entities yet, a difference may make the first props appear, such as a node that
        // is no longer depleted, and the full bake handles that.
        if (shown) {
            std::set<std::pair<std::int32_t, std::int32_t>> regions;
            if (nodes_differ) regions = regions_between(view, built.depleted, depleted);
            if (houses_differ) regions.merge(regions_between(view, built.house_tiles, house_tiles_));
            rebuild(world, view, regions, PropModel::of(*tree), PropModel::of(*rock), depleted);
            return;
        }
    }
    // While baked is false every run that gets this far tries again, so a bake given up for an
    // unfinished model is repeated.
    nodes_moved_ = houses_moved_ = false;
    bake_all(world, view, PropModel::of(*tree), PropModel::of(*rock), depleted);
}

void MergeProps::rebuild(engine::World& world, const MapView& view,
                         const std::set<std::pair<std::int32_t, std::int32_t>>& regions, const PropModel& tree,
                         const PropModel& rock, const TileSet& depleted) {
    std::map<std::pair<std::int32_t, std::int32_t>, std::vector<engine::Entity>> existing;
    for (auto [e, r] : world.query<engine::Entity, const MergedProps&>())
        if (regions.contains({r.rx, r.rz})) existing[{r.rx, r.rz}].push_back(e);

    auto& commands = world.commands();
    auto& materials = world.resource_mut<engine::Assets<engine::StandardMaterial>>();
    auto& meshes = world.resource_mut<engine::Assets<Mesh>>();
    PropBake& bake = world.resource_mut<PropBake>();
    for (const auto& [rx, rz] : regions) {
        // A region without entities yields an empty list here. If its last prop has gone, the old
        // entities are removed and none take their place.
        for (const engine::Entity e : existing[{rx, rz}]) commands.entity(e).despawn();
        // What is not whole yet is left out of this region.
        RegionParts parts;
        bake_region(view, rx, rz, tree, rock, depleted, house_tiles_, parts);
        spawn_region_parts(commands, rx, rz, std::move(parts), bake.materials, materials, meshes);
    }
    // Recorded so that the next difference starts from what stands now; unequal sets only, to
    // spare copying a large set that did not change.
    if (bake.depleted != depleted) bake.depleted = depleted;
    if (bake.house_tiles != house_tiles_) bake.house_tiles = house_tiles_;
}

void MergeProps::bake_all(engine::World& world, const MapView& view, const PropModel& tree, const PropModel& rock,
                          const TileSet& depleted) {
    // The whole map, or nothing until every model it needs is whole. Nothing
    // is despawned: the previous map's props went with its entities.
    struct Region {
        std::int32_t rx, rz;
        RegionParts parts;
    };
    // Everything is built before anything is spawned, so an unfinished model leaves no half-filled
    // map behind.
    std::vector<Region> regions;
    for (std::int32_t rz = 0; rz < view.region_rows(); ++rz) {
        for (std::int32_t rx = 0; rx < view.region_columns(); ++rx) {
            RegionParts parts;
            if (!bake_region(view, rx, rz, tree, rock, depleted, house_tiles_, parts)) return;
            if (!parts.empty()) regions.push_back({rx, rz, std::move(parts)});
        }
    }
    auto& commands = world.commands();
    auto& materials = world.resource_mut<engine::Assets<engine::StandardMaterial>>();
    auto& meshes = world.resource_mut<engine::Assets<Mesh>>();
    PropBake& bake = world.resource_mut<PropBake>();
    std::size_t spawned = 0;
    for (Region& r : regions)
        spawned += spawn_region_parts(commands, r.rx, r.rz, std::move(r.parts), bake.materials, materials, meshes);
    // Tells a map that has no props to show from one whose entities are missing. Without it, an
    // empty result would be baked again on every run.
    nothing_to_show_ = spawned == 0;
    bake.baked = true;
    bake.depleted = depleted;
    bake.house_tiles = house_tiles_;
}

}  // namespace world
