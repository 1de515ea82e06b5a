// The ground of the current map: one mesh per tile kind in every 64 × 64-tile
// chunk (the posts and rails of bridges go into the Wood mesh), one
// translucent water surface over every low area with a 12-tile apron, and a
// flat sea floor below it all; the paving of the ground around houses; the
// trees and rocks, merged per 32 × 32-tile region; and the mesh-building
// tools the terrain's meshes share.
//
// Coordinates: tile (x, z) covers the world square (x, z) to (x + 1, z + 1),
// one tile is one world unit, y is up. Every terrain mesh is in world space
// (its entity has an identity transform).
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <vector>

#include <glm/glm.hpp>

#include "engine/asset/gltf.hpp"
#include "engine/asset/handle.hpp"
#include "engine/ecs/commands.hpp"
#include "engine/ecs/entity.hpp"
#include "engine/render/image.hpp"
#include "engine/render/material.hpp"
#include "engine/render/mesh.hpp"
#include "map.hpp"
#include "proto.hpp"
#include "world/custom_material.hpp"

namespace engine {
class World;
}

namespace world {

struct WorldAssets;

inline constexpr std::int32_t CHUNK_TILES = 64;
inline constexpr std::int32_t PROP_REGION_TILES = 32;
// The water surface's height; a cell is under water when a corner lies below
// WATER_CUTOFF.
inline constexpr float WATER_LEVEL = 0.0f;
inline constexpr float WATER_CUTOFF = 0.02f;
inline constexpr float SEA_FLOOR_Y = -0.85f;
// The water and the sea floor reach this far beyond the map on every side.
inline constexpr std::int32_t SEA_APRON = 12;

inline constexpr const char* WATER_SHADER = "shaders/water.glsl";
// The water image's sampler in the shader.
inline constexpr const char* WATER_TEXTURE_UNIFORM = "water_texture";

using TileSet = std::set<map::Tile>;

// ------------------------------------------------------------ components ---

// On every chunk mesh entity. The up to twelve meshes of one chunk (one per
// tile kind) carry equal values and are replaced together.
struct TerrainChunk {
    std::int32_t cx = 0;
    std::int32_t cz = 0;
    friend bool operator==(const TerrainChunk&, const TerrainChunk&) = default;
};

// On the water surface entity.
struct WaterSurface {};

// --------------------------------------------------------------- water ---

// The water's std140 `Material` block: the tint (rgb) and opacity (a) of the
// water image.
struct WaterParams {
    glm::vec4 color{1.0f};
    friend bool operator==(const WaterParams&, const WaterParams&) = default;
};
static_assert(sizeof(WaterParams) == 16, "WaterParams is one std140 vec4");

// The water surface's material: alpha-blended, back faces culled; usable
// once its image has loaded (its sampler repeats: the water's texture
// coordinates run far beyond 0..1).
struct WaterMaterial {
    WaterParams params;
    engine::Handle<engine::Image> texture;

    static constexpr const char* NAME = "water";
    static CustomMaterialSettings settings() { return {WATER_SHADER, engine::AlphaMode::blend(), engine::Face::Back}; }
    std::optional<engine::MaterialBindings> bindings() const;
};

using WaterMaterial3d = Material3d<WaterMaterial>;
using WaterMaterialPlugin = CustomMaterialPlugin<WaterMaterial>;

// ------------------------------------------------------------- meshes ---

// The geometry of one mesh under construction: three vertex lists of equal
// length and a triangle list of indices into them (counter-clockwise seen
// from the side the normal points to).
struct MeshParts {
    std::vector<glm::vec3> positions;
    std::vector<glm::vec3> normals;
    std::vector<glm::vec2> uvs;
    std::vector<std::uint32_t> indices;

    // Appends a loaded model's mesh in world space: positions by the affine
    // `transform`, normals by `normal_matrix` (the inverse transpose of its
    // 3 × 3 part) and normalised. Missing normals become (0, 1, 0), missing
    // texture coordinates (0, 0), missing indices 0, 1, 2, ...; a mesh
    // without positions adds nothing.
    void push(const engine::Mesh& mesh, const glm::mat4& transform, const glm::mat3& normal_matrix);

    // The finished mesh (position, normal, uv; 32-bit indices).
    engine::Mesh into_mesh() &&;
};

// Appends the box with corners `min` and `max` (min ≤ max on every axis): six
// faces (top, bottom, +z, −z, +x, −x) of four corners each, counter-clockwise
// seen from outside, texture coordinates the in-plane coordinates / 3.
void push_cuboid(std::vector<glm::vec3>& positions, std::vector<glm::vec3>& normals, std::vector<glm::vec2>& uvs,
                 std::vector<std::uint32_t>& indices, glm::vec3 min, glm::vec3 max);

// What the terrain reads of a map: the tile kinds (width × height, row by
// row), the corner heights ((width + 1) × (height + 1), row by row) and the
// props (width × height, a PropKind value or map::NO_PROP; none at all when
// empty). Outside the grids every tile is Water without a prop and every
// corner lies at map::OUTSIDE_HEIGHT.
struct MapView {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::span<const map::TileKind> kinds;
    std::span<const float> vertex_heights;
    std::span<const std::uint8_t> props;

    // The baked map.
    static MapView of(proto::MapId map);

    map::TileKind kind_at(std::int32_t x, std::int32_t z) const {
        if (x < 0 || z < 0 || x >= width || z >= height) return map::TileKind::Water;
        const std::size_t i =
            static_cast<std::size_t>(z) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x);
        return i < kinds.size() ? kinds[i] : map::TileKind::Water;
    }
    float vertex_height_at(std::int32_t x, std::int32_t z) const {
        if (x < 0 || z < 0 || x > width || z > height) return map::OUTSIDE_HEIGHT;
        const std::size_t i =
            static_cast<std::size_t>(z) * (static_cast<std::size_t>(width) + 1) + static_cast<std::size_t>(x);
        return i < vertex_heights.size() ? vertex_heights[i] : map::OUTSIDE_HEIGHT;
    }
    std::optional<map::PropKind> prop_at(std::int32_t x, std::int32_t z) const {
        if (x < 0 || z < 0 || x >= width || z >= height) return std::nullopt;
        const std::size_t i =
            static_cast<std::size_t>(z) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x);
        if (i >= props.size() || props[i] >= map::NO_PROP) return std::nullopt;
        return static_cast<map::PropKind>(props[i]);
    }
    // The ground height at the centre of tile (x, z): bit for bit what
    // map::ground_height_at gives at (x + 0.5, z + 0.5), whose weights are all
    // exactly 1/4 there.
    float tile_centre_height(std::int32_t x, std::int32_t z) const {
        const float a = vertex_height_at(x, z) * 0.25f;
        const float b = vertex_height_at(x + 1, z) * 0.25f;
        const float c = vertex_height_at(x, z + 1) * 0.25f;
        const float d = vertex_height_at(x + 1, z + 1) * 0.25f;
        return ((a + b) + c) + d;
    }
    // Chunks that cover the map.
    std::int32_t chunk_columns() const { return (width + CHUNK_TILES - 1) / CHUNK_TILES; }
    std::int32_t chunk_rows() const { return (height + CHUNK_TILES - 1) / CHUNK_TILES; }
    // Prop regions that cover the map.
    std::int32_t region_columns() const { return (width + PROP_REGION_TILES - 1) / PROP_REGION_TILES; }
    std::int32_t region_rows() const { return (height + PROP_REGION_TILES - 1) / PROP_REGION_TILES; }
};

// The chunk (⌊x / 64⌋, ⌊z / 64⌋) of a tile.
inline TerrainChunk chunk_of(const map::Tile& t) { return {t.first >> 6, t.second >> 6}; }

// The mesh of tile kind `kind` in chunk (cx, cz), or none when no tile there
// is drawn with it. A tile in `paved` is drawn as Path whatever its kind
// (Path texture coordinates, no rails).
std::optional<engine::Mesh> build_chunk_mesh(const MapView& view, std::int32_t cx, std::int32_t cz, map::TileKind kind,
                                             const TileSet& paved);
std::optional<engine::Mesh> build_chunk_mesh(proto::MapId map, std::int32_t cx, std::int32_t cz, map::TileKind kind,
                                             const TileSet& paved);
// Every kind's mesh of one chunk in one pass, indexed by the kind's value.
std::array<std::optional<engine::Mesh>, map::TILE_KIND_COUNT> build_chunk_meshes(const MapView& view, std::int32_t cx,
                                                                                 std::int32_t cz, const TileSet& paved);

// The water surface at y = 0: 2 × 2-tile cells from (−12, −12) to
// (width + 12, height + 12), each one kept when a corner of it lies below
// 0.02; texture coordinates world (x, z) / 7.
engine::Mesh build_water_mesh(const MapView& view);
// One quad at y = −0.85 over the same extent.
engine::Mesh build_sea_floor_mesh(const MapView& view);

// Queues the chunk meshes (no paving yet), the water surface and the sea
// floor of `map`, all in world space and marked GameEntity and MapEntity.
void spawn_terrain(engine::Commands& commands, engine::Assets<engine::Mesh>& meshes, const WorldAssets& assets,
                   proto::MapId map);

// -------------------------------------------------------------- paving ---

// The tiles (x, z) the current chunk meshes show as paved.
struct PavedTiles {
    TileSet tiles;
    friend bool operator==(const PavedTiles&, const PavedTiles&) = default;
};

// The footprint of every house grown by one tile on each side, without the
// tiles that are water (tiles outside the map are water).
TileSet paved_tiles_of(const MapView& view, std::span<const proto::HouseSnapshot> houses);

// The chunks that hold a tile paved in one set and not in the other.
std::set<std::pair<std::int32_t, std::int32_t>> chunks_between(const TileSet& before, const TileSet& after);

// The system "rebake_house_paths", in Game after map_switch_system: when the
// paved tiles of the held snapshot's houses differ from PavedTiles, rebuilds
// the chunk meshes of exactly the chunks that hold a changed tile. It keeps
// the houses it last paved, so frames whose houses did not change cost a
// comparison and leave PavedTiles untouched.
class RebakeHousePaths {
public:
    void operator()(engine::World& world);

private:
    std::optional<proto::MapId> map_;
    std::vector<proto::HouseSnapshot> houses_;
    TileSet tiles_;
};

// --------------------------------------------------------------- props ---

// On every merged prop entity: the region (rx, rz) of tiles
// 32·rx ≤ x < 32·rx + 32, 32·rz ≤ z < 32·rz + 32 whose props its mesh holds.
// A region has one such entity per material of its props.
struct MergedProps {
    std::int32_t rx = 0;
    std::int32_t rz = 0;
    friend bool operator==(const MergedProps&, const MergedProps&) = default;
};

// The region (⌊x / 32⌋, ⌊z / 32⌋) of a tile.
inline MergedProps region_of(const map::Tile& t) { return {t.first >> 5, t.second >> 5}; }

// The glTF material of a prop model's primitive: material `index` of
// `document`, or no document for a primitive without material.
struct PropMaterialKey {
    std::shared_ptr<const engine::GltfDocument> document;
    std::size_t index = 0;
    friend bool operator==(const PropMaterialKey&, const PropMaterialKey&) = default;
    friend auto operator<=>(const PropMaterialKey&, const PropMaterialKey&) = default;
};

// The geometry of one region under construction, one mesh per material.
using RegionParts = std::map<PropMaterialKey, MeshParts>;

// What the merged props are built from.
struct PropBake {
    // One standard material per glTF material (and one for none), copied
    // once and shared by every region and map for the rest of the run.
    std::map<PropMaterialKey, engine::Handle<engine::StandardMaterial>> materials;
    // The depleted tiles and house tiles the current merged props leave out.
    TileSet depleted;
    TileSet house_tiles;
    // Every region of the map has been built.
    bool baked = false;

    // Forgets the bake (a map change, leaving the game); the material copies stay.
    void reset() {
        baked = false;
        depleted.clear();
        house_tiles.clear();
    }
};

// A prop model's primitives in model space, in node order (depth first from
// the roots, the nodes that are nobody's child).
struct PropModel {
    struct Piece {
        glm::mat4 transform{1.0f};  // the node's transform in the model
        const engine::Mesh* mesh = nullptr;
        PropMaterialKey material;
    };
    std::vector<Piece> pieces;
    // False when a primitive's mesh had not loaded: the model is not whole.
    bool complete = true;

    // The model of a loaded glTF file; it borrows the file's meshes.
    static PropModel of(const engine::Gltf& gltf);
};

// The footprint of every house grown by one tile on each side, clipped to
// the map: no prop stands there.
TileSet house_tiles_of(const MapView& view, std::span<const proto::HouseSnapshot> houses);

// The regions on the map that hold a tile in one set and not in the other.
std::set<std::pair<std::int32_t, std::int32_t>> regions_between(const MapView& view, const TileSet& before,
                                                                const TileSet& after);

// The world transform of the prop on tile (x, z): ((x XOR 3·z) AND 3)
// quarter turns about +y, then the tile's centre on the ground.
glm::mat4 prop_transform(const MapView& view, std::int32_t x, std::int32_t z);

// Appends the props of region (rx, rz) to `parts`, each model placed on its
// tile by prop_transform, leaving out depleted tiles and house tiles.
// Returns false when a model it needed was not whole.
bool bake_region(const MapView& view, std::int32_t rx, std::int32_t rz, const PropModel& tree, const PropModel& rock,
                 const TileSet& depleted, const TileSet& house_tiles, RegionParts& parts);

// Queues one merged prop entity per material of `parts` that has triangles;
// a material's standard copy is made on first use and kept in `materials`.
// Returns the number of entities queued.
std::size_t spawn_region_parts(engine::Commands& commands, std::int32_t rx, std::int32_t rz, RegionParts&& parts,
                               std::map<PropMaterialKey, engine::Handle<engine::StandardMaterial>>& materials,
                               engine::Assets<engine::StandardMaterial>& standard_materials,
                               engine::Assets<engine::Mesh>& meshes);

// The system "merge_props", in Game after map_switch_system. Once both prop
// models and a snapshot are there it builds every region of the map in one
// frame (or none: a model that is not whole is tried again next frame);
// then it rebuilds only the regions in which a depleted node or a house
// tile changed. Frames in which neither DepletedNodes, the houses nor
// PropBake changed cost a few flag tests.
class MergeProps {
public:
    void operator()(engine::World& world);

private:
    // The given regions despawned and built again.
    void rebuild(engine::World& world, const MapView& view,
                 const std::set<std::pair<std::int32_t, std::int32_t>>& regions, const PropModel& tree,
                 const PropModel& rock, const TileSet& depleted);
    // Every region of the map at once.
    void bake_all(engine::World& world, const MapView& view, const PropModel& tree, const PropModel& rock,
                  const TileSet& depleted);

    std::optional<proto::MapId> map_;
    std::vector<proto::HouseSnapshot> houses_;
    TileSet house_tiles_;
    // DepletedNodes, or the houses, may differ from what the merged props
    // were built for.
    bool nodes_moved_ = true;
    bool houses_moved_ = true;
    // The last full pass found no prop to show (a map without props).
    bool nothing_to_show_ = false;
};

}  // namespace world
