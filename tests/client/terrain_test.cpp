// Terrain meshes on small synthetic grids (texture turns, normals, bridge
// rails, Wood texture coordinates, paving), the shared mesh tools, the real
// maps' water and sea floor, and house paving through the world plugin.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/app/app.hpp"
#include "engine/render/light.hpp"
#include "engine/render/render_plugin.hpp"
#include "map.hpp"
#include "state.hpp"
#include "support/map_grid.hpp"
#include "support/world_app.hpp"
#include "tests/engine/gltf_fixture.hpp"
#include "world/assets.hpp"
#include "world/mod.hpp"
#include "world/terrain.hpp"

using namespace engine;
using map::TileKind;
using proto::MapId;
using world::MapView;
using world::TileSet;

namespace {

constexpr float TERRAIN_NAN = std::numeric_limits<float>::quiet_NaN();

using fixture::Grid;

std::optional<Mesh> chunk_mesh(const Grid& g, TileKind kind, const TileSet& paved = {}, std::int32_t cx = 0,
                               std::int32_t cz = 0) {
    return world::build_chunk_mesh(g.view(), cx, cz, kind, paved);
}

// The first vertex of tile (x, z)'s quad in `m`, if the tile is in it.
std::optional<std::size_t> quad_of(const Mesh& m, std::int32_t x, std::int32_t z) {
    const float fx = static_cast<float>(x), fz = static_cast<float>(z);
    for (std::size_t i = 0; i + 3 < m.positions.size(); ++i) {
        const auto& p = m.positions;
        if (p[i].x == fx && p[i].z == fz && p[i + 1].x == fx + 1 && p[i + 1].z == fz && p[i + 2].x == fx + 1 &&
            p[i + 2].z == fz + 1 && p[i + 3].x == fx && p[i + 3].z == fz + 1)
            return i;
    }
    return std::nullopt;
}

void expect_ground_near(glm::vec3 a, glm::vec3 b, float eps = 1e-5f) {
    EXPECT_NEAR(a.x, b.x, eps);
    EXPECT_NEAR(a.y, b.y, eps);
    EXPECT_NEAR(a.z, b.z, eps);
}

// The boxes after the deck quad of a one-tile Wood mesh: 24 vertices each.
struct Box {
    glm::vec3 lo, hi;
};
std::vector<Box> boxes_after_deck(const Mesh& m) {
    std::vector<Box> out;
    for (std::size_t i = 4; i + 24 <= m.positions.size(); i += 24) {
        Box b{glm::vec3(1e9f), glm::vec3(-1e9f)};
        for (std::size_t k = i; k < i + 24; ++k) {
            b.lo = glm::min(b.lo, m.positions[k]);
            b.hi = glm::max(b.hi, m.positions[k]);
        }
        out.push_back(b);
    }
    return out;
}

}  // namespace

// ------------------------------------------------------- chunk meshes ---

TEST(TerrainChunk, TextureTurnPerTile) {
    // A 2 × 2 field of grass; the tiles left of and above it lie outside the
    // map, so they are water, in the chunks (−1, 0) and (0, −1).
    const Grid g(2, 2);
    const std::vector<glm::vec2> T = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    const struct {
        std::int32_t x, z;
        std::uint32_t r;
    } cases[] = {{0, 0, 0}, {1, 0, 1}, {0, 1, 3}, {1, 1, 2}, {-1, 0, 3}, {0, -1, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "tile " << c.x << "," << c.z);
        const bool outside = c.x < 0 || c.z < 0;
        const auto m =
            chunk_mesh(g, outside ? TileKind::Water : TileKind::Grass, {}, c.x < 0 ? -1 : 0, c.z < 0 ? -1 : 0);
        ASSERT_TRUE(m);
        const auto at = quad_of(*m, c.x, c.z);
        ASSERT_TRUE(at);
        for (std::uint32_t i = 0; i < 4; ++i) EXPECT_EQ(m->uvs[*at + i], T[(c.r + i) % 4]) << "corner " << i;
        // Two triangles facing up.
        const auto m0 = static_cast<std::uint32_t>(*at);
        const std::size_t k = *at / 4 * 6;
        EXPECT_EQ(std::vector<std::uint32_t>(m->indices.begin() + k, m->indices.begin() + k + 6),
                  (std::vector<std::uint32_t>{m0, m0 + 2, m0 + 1, m0, m0 + 3, m0 + 2}));
    }
}

TEST(TerrainChunk, TileNormals) {
    const struct {
        const char* what;
        float h0, h1, h2, h3;
        glm::vec3 normal;
    } cases[] = {
        {"flat", 0.5f, 0.5f, 0.5f, 0.5f, {0, 1, 0}},
        {"leaning towards +x", 0.5f, 0.2f, 0.2f, 0.5f, {0.287348f, 0.957826f, 0}},
        {"leaning towards +z", 0.5f, 0.5f, 0.2f, 0.2f, {0, 0.957826f, 0.287348f}},
        {"a corner that is not a number", TERRAIN_NAN, 0.5f, 0.5f, 0.5f, {0, 1, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Grid g(1, 1);
        g.corner(0, 0, c.h0).corner(1, 0, c.h1).corner(1, 1, c.h2).corner(0, 1, c.h3);
        const auto m = chunk_mesh(g, TileKind::Grass);
        ASSERT_TRUE(m);
        ASSERT_EQ(m->normals.size(), 4u);
        for (const auto& n : m->normals) expect_ground_near(n, c.normal);
        EXPECT_EQ(m->positions[1], glm::vec3(1, c.h1, 0));
        EXPECT_EQ(m->positions[2], glm::vec3(1, c.h2, 1));
    }
}

TEST(TerrainChunk, BridgeRailsFaceTheWater) {
    struct Case {
        const char* what;
        Grid grid;
        std::size_t tiles, rails, posts;
    };
    Case cases[] = {
        {"water north and south",
         Grid(3, 3).tile(1, 1, TileKind::Wood).tile(1, 0, TileKind::Water).tile(1, 2, TileKind::Water), 1, 2, 4},
        {"land and wood around",
         Grid(5, 5).tile(1, 2, TileKind::Wood).tile(2, 2, TileKind::Wood).tile(3, 2, TileKind::Wood), 3, 0, 0},
        {"on the west edge", Grid(3, 3).tile(0, 1, TileKind::Wood), 1, 1, 2},
        {"alone on a one-tile map", Grid(1, 1, TileKind::Wood), 1, 4, 8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto m = chunk_mesh(c.grid, TileKind::Wood);
        ASSERT_TRUE(m);
        ASSERT_EQ(m->positions.size(), 4 * c.tiles + 24 * (c.rails + c.posts));
        EXPECT_EQ(m->indices.size(), 6 * c.tiles + 36 * (c.rails + c.posts));
        if (c.tiles != 1) continue;
        std::size_t rails = 0, posts = 0;
        for (const Box& b : boxes_after_deck(*m)) {
            const glm::vec3 size = b.hi - b.lo;
            if (std::abs(size.x - 0.08f) < 1e-5f && std::abs(size.z - 0.08f) < 1e-5f) {
                ++posts;
                EXPECT_NEAR(b.lo.y, 0.46f, 1e-5f);  // 0.04 below the deck
                EXPECT_NEAR(b.hi.y, 1.02f, 1e-5f);  // the rail's top
            } else {
                ++rails;
                EXPECT_NEAR(size.y, 0.1f, 1e-5f);
                EXPECT_NEAR(std::min(size.x, size.z), 0.07f, 1e-5f);
                EXPECT_NEAR(std::max(size.x, size.z), 1.0f, 1e-5f);
                EXPECT_NEAR(b.hi.y, 1.02f, 1e-5f);
            }
        }
        EXPECT_EQ(rails, c.rails);
        EXPECT_EQ(posts, c.posts);
    }

    // The west-edge rail straddles x = 0 along the tile's side; its posts sit a third and two thirds along it.
    const auto west = chunk_mesh(Grid(3, 3).tile(0, 1, TileKind::Wood), TileKind::Wood);
    ASSERT_TRUE(west);
    const auto boxes = boxes_after_deck(*west);
    ASSERT_EQ(boxes.size(), 3u);
    expect_ground_near(boxes[0].lo, {-0.04f, 0.46f, 1.0f + 1.0f / 3 - 0.04f});
    expect_ground_near(boxes[1].lo, {-0.04f, 0.46f, 1.0f + 2.0f / 3 - 0.04f});
    expect_ground_near(boxes[2].lo, {-0.035f, 0.92f, 1.0f});
    expect_ground_near(boxes[2].hi, {0.035f, 1.02f, 2.0f});
}

TEST(TerrainChunk, RailTopIgnoresACornerThatIsNotANumber) {
    // The north rail runs from corner (0, 0) to (1, 0); the first is broken.
    Grid g(1, 1, TileKind::Wood);
    g.corner(0, 0, TERRAIN_NAN).corner(1, 0, 0.3f);
    const auto m = chunk_mesh(g, TileKind::Wood);
    ASSERT_TRUE(m);
    const auto boxes = boxes_after_deck(*m);
    ASSERT_EQ(boxes.size(), 12u);
    const Box& north = boxes[2];  // two posts, then the rail
    EXPECT_FLOAT_EQ(north.lo.x, 0.0f);
    EXPECT_FLOAT_EQ(north.hi.x, 1.0f);
    EXPECT_FLOAT_EQ(north.hi.y, 0.82f);
    EXPECT_FLOAT_EQ(north.lo.y, 0.72f);
}

TEST(TerrainChunk, WoodTextureRunsAlongTheBridge) {
    const struct {
        const char* what;
        std::int32_t nx, nz;  // the other Wood tile beside (1, 1)
        bool along_z;
    } cases[] = {
        {"wood to the north", 1, 0, true},
        {"wood to the south", 1, 2, true},
        {"wood to the east only", 2, 1, false},
        {"wood to the west only", 0, 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Grid g = Grid(3, 3).tile(1, 1, TileKind::Wood).tile(c.nx, c.nz, TileKind::Wood);
        const auto m = chunk_mesh(g, TileKind::Wood);
        ASSERT_TRUE(m);
        const auto at = quad_of(*m, 1, 1);
        ASSERT_TRUE(at);
        for (std::size_t i = *at; i < *at + 4; ++i) {
            const glm::vec3 p = m->positions[i];
            const glm::vec2 want = c.along_z ? glm::vec2(p.z / 3, p.x / 3) : glm::vec2(p.x / 3, p.z / 3);
            EXPECT_EQ(m->uvs[i], want);
        }
    }
}

TEST(TerrainChunk, PavedTilesAreDrawnAsPath) {
    Grid g = Grid(4, 1).tile(2, 0, TileKind::Wood);
    const TileSet paved = {{1, 0}, {2, 0}};

    // The paved Grass tile leaves the Grass mesh for the Path mesh.
    const auto grass = chunk_mesh(g, TileKind::Grass, paved);
    ASSERT_TRUE(grass);
    EXPECT_EQ(grass->positions.size(), 8u);  // tiles 0 and 3
    EXPECT_FALSE(quad_of(*grass, 1, 0));
    const auto path = chunk_mesh(g, TileKind::Path, paved);
    ASSERT_TRUE(path);
    // Paved Wood: no rails (it borders the map's edge), turned-square coordinates.
    EXPECT_EQ(path->positions.size(), 8u);
    for (const std::int32_t x : {1, 2}) {
        const auto at = quad_of(*path, x, 0);
        ASSERT_TRUE(at) << x;
        const std::uint32_t r = static_cast<std::uint32_t>(x) & 3u;  // z = 0
        const std::vector<glm::vec2> T = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
        for (std::uint32_t i = 0; i < 4; ++i) EXPECT_EQ(path->uvs[*at + i], T[(r + i) % 4]) << x;
    }
    EXPECT_FALSE(chunk_mesh(g, TileKind::Wood, paved));
    // Without paving the same map has a Wood mesh railed on its two sides off the map, and no Path mesh.
    const auto wood = chunk_mesh(g, TileKind::Wood);
    ASSERT_TRUE(wood);
    EXPECT_EQ(wood->positions.size(), 4u + 24u * 6u);
    EXPECT_FALSE(chunk_mesh(g, TileKind::Path));
}

TEST(TerrainChunk, OneMeshPerKindThatHasTiles) {
    // A full chunk of grass with one Snow tile; the chunk to its right lies
    // outside this 64 × 64 map and is all sea bed.
    const Grid g = Grid(64, 64).tile(10, 20, TileKind::Snow);
    const auto all = world::build_chunk_meshes(g.view(), 0, 0, {});
    for (std::size_t k = 0; k < map::TILE_KIND_COUNT; ++k) {
        const auto one = world::build_chunk_mesh(g.view(), 0, 0, static_cast<TileKind>(k), {});
        ASSERT_EQ(all[k].has_value(), one.has_value()) << k;
        if (one) {
            EXPECT_EQ(all[k]->positions, one->positions) << k;
            EXPECT_EQ(all[k]->indices, one->indices) << k;
        }
        const bool expected =
            k == static_cast<std::size_t>(TileKind::Grass) || k == static_cast<std::size_t>(TileKind::Snow);
        EXPECT_EQ(one.has_value(), expected) << k;
    }
    EXPECT_EQ(all[static_cast<std::size_t>(TileKind::Grass)]->positions.size(), 4u * (64 * 64 - 1));
    EXPECT_TRUE(all[static_cast<std::size_t>(TileKind::Grass)]->is_valid());
    const auto outside = world::build_chunk_meshes(g.view(), 1, 0, {});
    for (std::size_t k = 1; k < map::TILE_KIND_COUNT; ++k) EXPECT_FALSE(outside[k]) << k;
    ASSERT_TRUE(outside[0]);
    EXPECT_EQ(outside[0]->positions.size(), 4u * 64 * 64);
    EXPECT_EQ(outside[0]->positions[1], glm::vec3(65, map::OUTSIDE_HEIGHT, 0));
}

// -------------------------------------------------------- mesh tools ---

TEST(MeshTools, PushCuboidAppendsSixOutwardFaces) {
    std::vector<glm::vec3> positions(5, glm::vec3(9.0f)), normals(5, glm::vec3(0, 1, 0));
    std::vector<glm::vec2> uvs(5);
    std::vector<std::uint32_t> indices = {0, 1, 2};
    const glm::vec3 a(0, 0, 0), b(1, 2, 3);
    world::push_cuboid(positions, normals, uvs, indices, a, b);
    ASSERT_EQ(positions.size(), 5u + 24u);
    ASSERT_EQ(normals.size(), positions.size());
    ASSERT_EQ(uvs.size(), positions.size());
    ASSERT_EQ(indices.size(), 3u + 36u);
    // The last face (−x) starts at the old count plus 20.
    EXPECT_EQ(std::vector<std::uint32_t>(indices.end() - 6, indices.end()),
              (std::vector<std::uint32_t>{25, 26, 27, 25, 27, 28}));

    const glm::vec3 centre = (a + b) * 0.5f;
    for (std::size_t f = 0; f < 6; ++f) {
        SCOPED_TRACE(testing::Message() << "face " << f);
        const std::size_t first = 5 + 4 * f;
        const glm::vec3 n = normals[first];
        glm::vec3 face_centre(0.0f);
        for (std::size_t i = first; i < first + 4; ++i) {
            EXPECT_EQ(normals[i], n);
            face_centre += positions[i] * 0.25f;
        }
        EXPECT_GT(glm::dot(face_centre - centre, n), 0.0f) << "the normal points out";
        for (std::size_t t = 0; t < 2; ++t) {
            const std::size_t k = 3 + 6 * f + 3 * t;
            const glm::vec3 p0 = positions[indices[k]], p1 = positions[indices[k + 1]], p2 = positions[indices[k + 2]];
            EXPECT_GT(glm::dot(glm::cross(p1 - p0, p2 - p0), n), 0.0f) << "counter-clockwise from outside";
        }
    }
    // Texture coordinates: the in-plane coordinates over 3 (top: x, z; +z: x, y; +x: z, y).
    EXPECT_EQ(uvs[5], glm::vec2(0.0f, 1.0f));                  // top (a.x, b.y, b.z)
    EXPECT_EQ(uvs[5 + 8 + 2], glm::vec2(1.0f / 3, 2.0f / 3));  // +z (b.x, b.y, b.z)
    EXPECT_EQ(uvs[5 + 16], glm::vec2(1.0f, 0.0f));             // +x (b.x, a.y, b.z)
}

TEST(MeshTools, MeshPartsPushFromAModelFile) {
    // A glTF file whose primitives have 16-bit, 32-bit and no indices (the
    // last one also without texture coordinates).
    fixture::Builder b;
    const std::vector<glm::vec3> pos = {{0, 0, 0}, {1, 0, 0}, {0, 0, 1}};
    const glm::vec3 slope = glm::normalize(glm::vec3(1, 1, 0));
    const std::vector<glm::vec3> nrm(3, slope);
    const std::vector<float> uv = {0.25f, 0.5f, 1, 0, 0, 1};
    const std::vector<std::uint16_t> i16 = {0, 2, 1};
    const std::vector<std::uint32_t> i32 = {2, 1, 0};
    tinygltf::Mesh mesh;
    for (int p = 0; p < 3; ++p) {
        tinygltf::Primitive prim;
        prim.mode = TINYGLTF_MODE_TRIANGLES;
        prim.attributes["POSITION"] = b.add_positions(pos);
        prim.attributes["NORMAL"] =
            b.add(nrm.data(), nrm.size() * 12, nrm.size(), TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_VEC3);
        if (p < 2)
            prim.attributes["TEXCOORD_0"] =
                b.add(uv.data(), uv.size() * 4, 3, TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_VEC2);
        if (p == 0)
            prim.indices = b.add(i16.data(), 6, 3, TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT, TINYGLTF_TYPE_SCALAR);
        if (p == 1) prim.indices = b.add(i32.data(), 12, 3, TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT, TINYGLTF_TYPE_SCALAR);
        mesh.primitives.push_back(prim);
    }
    b.model.meshes.push_back(mesh);
    b.node("Prop");
    b.model.nodes[0].mesh = 0;
    tinygltf::Scene scene;
    scene.nodes = {0};
    b.model.scenes.push_back(scene);
    const auto file = fixture::fresh_root("mesh_parts") / "prop.glb";
    ASSERT_TRUE(b.write(file));
    const auto bytes = fixture::read_bytes(file);
    std::string error;
    const auto gltf = engine::parse_gltf(bytes, "", {}, "prop.glb", &error);
    ASSERT_TRUE(gltf) << error;
    const auto& prims = gltf->meshes().at(0).primitives;
    ASSERT_EQ(prims.size(), 3u);

    // Scaled by 2 along x, then moved: the normal matrix is not a rotation.
    const glm::mat4 transform = glm::scale(glm::translate(glm::mat4(1.0f), glm::vec3(10, 1, 20)), glm::vec3(2, 1, 1));
    const glm::mat3 normal_matrix = glm::transpose(glm::inverse(glm::mat3(transform)));
    world::MeshParts parts;
    for (const auto& p : prims) {
        ASSERT_TRUE(p.mesh.is_loaded());
        parts.push(*p.mesh.get(), transform, normal_matrix);
    }

    ASSERT_EQ(parts.positions.size(), 9u);
    ASSERT_EQ(parts.normals.size(), 9u);
    ASSERT_EQ(parts.uvs.size(), 9u);
    EXPECT_EQ(parts.indices, (std::vector<std::uint32_t>{0, 2, 1, 5, 4, 3, 6, 7, 8}));
    EXPECT_EQ(parts.positions[1], glm::vec3(12, 1, 20));
    EXPECT_EQ(parts.positions[8], glm::vec3(10, 1, 21));
    // (1, 1, 0) under a stretch along x leans towards y: (0.5, 1, 0) normalised.
    for (std::size_t i = 0; i < 9; ++i) expect_ground_near(parts.normals[i], glm::normalize(glm::vec3(0.5f, 1, 0)));
    EXPECT_EQ(parts.uvs[0], glm::vec2(0.25f, 0.5f));
    EXPECT_EQ(parts.uvs[4], glm::vec2(1, 0));
    for (std::size_t i = 6; i < 9; ++i) EXPECT_EQ(parts.uvs[i], glm::vec2(0, 0));

    // A mesh without normals and texture coordinates gets (0, 1, 0) and (0, 0);
    // one whose normal collapses gets (0, 1, 0); one without positions adds nothing.
    Mesh bare;
    bare.positions = {{0, 0, 0}, {1, 0, 0}};
    parts.push(bare, transform, normal_matrix);
    Mesh flat;
    flat.positions = {{0, 0, 0}};
    flat.normals = {{0, 0, 1}};
    parts.push(flat, transform, glm::mat3(1, 0, 0, 0, 1, 0, 0, 0, 0));
    parts.push(Mesh{}, transform, normal_matrix);
    ASSERT_EQ(parts.positions.size(), 12u);
    for (std::size_t i = 9; i < 12; ++i) {
        EXPECT_EQ(parts.normals[i], glm::vec3(0, 1, 0)) << i;
        EXPECT_EQ(parts.uvs[i], glm::vec2(0, 0)) << i;
    }
    EXPECT_EQ(std::vector<std::uint32_t>(parts.indices.begin() + 9, parts.indices.end()),
              (std::vector<std::uint32_t>{9, 10, 11}));
    EXPECT_TRUE(std::move(parts).into_mesh().is_valid());
}

// ----------------------------------------------------------- paving ---

TEST(HousePaving, PavedTilesOfHouses) {
    using proto::HouseFacing;
    using proto::HouseKind;
    const Grid grass(256, 256);
    auto house = [](std::int32_t tx, std::int32_t ty, HouseFacing f, HouseKind k = HouseKind::House) {
        return proto::HouseSnapshot{tx, ty, k, f, "o", "o"};
    };
    auto rect = [](std::int32_t x0, std::int32_t x1, std::int32_t z0, std::int32_t z1) {
        TileSet t;
        for (std::int32_t x = x0; x <= x1; ++x)
            for (std::int32_t z = z0; z <= z1; ++z) t.emplace(x, z);
        return t;
    };

    const std::vector<proto::HouseSnapshot> south = {house(100, 200, HouseFacing::South)};
    EXPECT_EQ(world::paved_tiles_of(grass.view(), south), rect(99, 102, 199, 203));
    EXPECT_EQ(world::chunks_between({}, world::paved_tiles_of(grass.view(), south)),
              (std::set<std::pair<std::int32_t, std::int32_t>>{{1, 3}}));
    const std::vector<proto::HouseSnapshot> east = {house(100, 200, HouseFacing::East)};
    EXPECT_EQ(world::paved_tiles_of(grass.view(), east), rect(99, 103, 199, 202));

    // Rings across chunk borders: two chunks, then four.
    const std::vector<proto::HouseSnapshot> across_x = {house(63, 100, HouseFacing::South)};
    EXPECT_EQ(world::chunks_between({}, world::paved_tiles_of(grass.view(), across_x)).size(), 2u);
    const std::vector<proto::HouseSnapshot> across_both = {house(63, 126, HouseFacing::South)};
    EXPECT_EQ(world::chunks_between(world::paved_tiles_of(grass.view(), across_both), {}),
              (std::set<std::pair<std::int32_t, std::int32_t>>{{0, 1}, {1, 1}, {0, 2}, {1, 2}}));

    // Overlapping rings pave each shared tile once; demolishing one house
    // keeps what the other still covers and names only chunks that changed.
    const std::vector<proto::HouseSnapshot> pair = {house(100, 200, HouseFacing::South),
                                                    house(102, 200, HouseFacing::South)};
    const TileSet both = world::paved_tiles_of(grass.view(), pair);
    EXPECT_EQ(both, rect(99, 104, 199, 203));
    const std::vector<proto::HouseSnapshot> right = {pair[1]};
    EXPECT_EQ(world::paved_tiles_of(grass.view(), right), rect(101, 104, 199, 203));
    EXPECT_EQ(world::chunks_between(both, world::paved_tiles_of(grass.view(), right)),
              (std::set<std::pair<std::int32_t, std::int32_t>>{{1, 3}}));
    EXPECT_TRUE(world::chunks_between(both, both).empty());

    // Beach is paved, water is not; tiles off the map count as water.
    Grid shore(10, 10);
    for (std::int32_t x = 0; x < 10; ++x) shore.tile(x, 4, TileKind::Beach).tile(x, 5, TileKind::Water);
    const std::vector<proto::HouseSnapshot> by_the_sea = {house(3, 2, HouseFacing::South)};
    EXPECT_EQ(world::paved_tiles_of(shore.view(), by_the_sea), rect(2, 5, 1, 4));
    const std::vector<proto::HouseSnapshot> corner = {house(0, 0, HouseFacing::East)};
    EXPECT_EQ(world::paved_tiles_of(shore.view(), corner), rect(0, 3, 0, 2));
}

TEST(HousePaving, HousesNearTheEndsOfTheIntegerRangePaveNothing) {
    const Grid grass(64, 64);
    constexpr std::int32_t lo = std::numeric_limits<std::int32_t>::min(), hi = std::numeric_limits<std::int32_t>::max();
    for (const auto facing : {proto::HouseFacing::South, proto::HouseFacing::East}) {
        for (const auto kind : {proto::HouseKind::House, proto::HouseKind::Tavern}) {
            const std::vector<proto::HouseSnapshot> houses = {
                {hi, hi, kind, facing, "", ""}, {hi - 1, 10, kind, facing, "", ""}, {10, hi - 2, kind, facing, "", ""},
                {lo, lo, kind, facing, "", ""}, {lo, 10, kind, facing, "", ""},     {-8, 10, kind, facing, "", ""},
            };
            EXPECT_TRUE(world::paved_tiles_of(grass.view(), houses).empty());
            const std::vector<proto::HouseSnapshot> touching = {{-2, 10, kind, facing, "", ""}};
            EXPECT_FALSE(world::paved_tiles_of(grass.view(), touching).empty());  // its ring reaches column 0
        }
    }
    // A paved set with tiles at the ends of the range maps to chunks without overflow.
    EXPECT_EQ(world::chunks_between({{lo, hi}}, {}),
              (std::set<std::pair<std::int32_t, std::int32_t>>{{lo / 64, hi / 64}}));
}

// ------------------------------------------- the world plugin headless ---

namespace {

class TerrainApp {
public:
    TerrainApp() {
        fixture::add_world(app);
        app.update();
        app.world().resource_mut<NextState<AppState>>().set(AppState::Game);
        app.update();
    }

    World& world() { return app.world(); }
    void snapshot(MapId m, std::vector<proto::HouseSnapshot> houses = {}) {
        auto& ws = world().resource_mut<WorldState>();
        ws.snapshot.map_id = m;
        ws.snapshot.houses = std::move(houses);
        ws.received = true;
        ++ws.revision;
    }
    void frame() { app.update(); }

    // Chunk mesh entities by chunk.
    std::map<std::pair<std::int32_t, std::int32_t>, std::set<Entity>> chunks() {
        std::map<std::pair<std::int32_t, std::int32_t>, std::set<Entity>> out;
        for (auto [e, c] : world().query<Entity, const world::TerrainChunk&>()) out[{c.cx, c.cz}].insert(e);
        return out;
    }
    // The chunk's mesh drawn with the ground material of `kind`, if any; fails the test when there are two.
    const Mesh* kind_mesh(std::int32_t cx, std::int32_t cz, TileKind kind) {
        const auto& material = world().resource<world::WorldAssets>().ground[static_cast<std::size_t>(kind)];
        const Mesh* found = nullptr;
        for (auto [c, mesh, mat] : world().query<const world::TerrainChunk&, const Mesh3d&, const MeshMaterial3d&>()) {
            if (c != world::TerrainChunk{cx, cz} || mat.material != material.get()) continue;
            EXPECT_EQ(found, nullptr) << "a second mesh of one kind in chunk " << cx << "," << cz;
            found = mesh.mesh.get();
        }
        return found;
    }
    // Every chunk has at most one mesh per material.
    void expect_one_set_of_meshes() {
        std::map<std::tuple<std::int32_t, std::int32_t, const StandardMaterial*>, int> count;
        for (auto [c, mat] : world().query<const world::TerrainChunk&, const MeshMaterial3d&>())
            ++count[{c.cx, c.cz, mat.material.get()}];
        for (const auto& [key, n] : count) EXPECT_EQ(n, 1) << "chunk " << std::get<0>(key) << "," << std::get<1>(key);
    }

    App app;
};

std::size_t tile_count(const MapView& v, TileKind k) {
    return static_cast<std::size_t>(std::count(v.kinds.begin(), v.kinds.end(), k));
}

}  // namespace

TEST(TerrainWorld, RealMapsGroundWaterAndSeaFloor) {
    TerrainApp t;
    World& w = t.world();
    const auto& assets = w.resource<world::WorldAssets>();
    for (const MapId m : {MapId::Main, MapId::RemoteIsle}) {
        SCOPED_TRACE(m == MapId::Main ? "Main" : "RemoteIsle");
        t.snapshot(m);
        t.frame();
        const MapView view = MapView::of(m);
        const float W = static_cast<float>(view.width), H = static_cast<float>(view.height);

        // The chunks cover the map exactly, each tile drawn once (a Wood tile with its rails).
        const auto chunks = t.chunks();
        EXPECT_EQ(chunks.size(), static_cast<std::size_t>(view.chunk_columns() * view.chunk_rows()));
        std::vector<std::size_t> quads(map::TILE_KIND_COUNT, 0);
        for (auto [e, c, mesh, mat] :
             w.query<Entity, const world::TerrainChunk&, const Mesh3d&, const MeshMaterial3d&>()) {
            EXPECT_TRUE(w.has<world::GameEntity>(e) && w.has<world::MapEntity>(e));
            EXPECT_FALSE(w.has<NotShadowCaster>(e) || w.has<NotShadowReceiver>(e));
            EXPECT_EQ(*w.get<Transform>(e), Transform{});
            std::size_t k = 0;
            while (k < map::TILE_KIND_COUNT && assets.ground[k].get() != mat.material) ++k;
            ASSERT_LT(k, map::TILE_KIND_COUNT);
            if (static_cast<TileKind>(k) != TileKind::Wood) quads[k] += mesh.mesh->positions.size() / 4;
        }
        for (std::size_t k = 0; k < map::TILE_KIND_COUNT; ++k) {
            if (static_cast<TileKind>(k) == TileKind::Wood) continue;
            EXPECT_EQ(quads[k], tile_count(view, static_cast<TileKind>(k))) << k;
        }

        // The water surface: 344 × 600 (or 216 × 216) from (−12, −12) at y = 0, out of the shadows.
        std::vector<Entity> waters;
        for (Entity e : w.query<Entity>(With<world::WaterSurface>{})) waters.push_back(e);
        ASSERT_EQ(waters.size(), 1u);
        const Entity water = waters[0];
        EXPECT_TRUE(w.has<world::GameEntity>(water) && w.has<world::MapEntity>(water));
        EXPECT_TRUE(w.has<NotShadowCaster>(water) && w.has<NotShadowReceiver>(water));
        EXPECT_TRUE(w.get<world::WaterMaterial3d>(water)->material == assets.water);
        const auto box = w.get<Mesh3d>(water)->mesh->compute_aabb();
        ASSERT_TRUE(box);
        expect_ground_near(box->min(), {-12, 0, -12});
        expect_ground_near(box->max(), {W + 12, 0, H + 12});
        EXPECT_EQ(box->max().x - box->min().x, m == MapId::Main ? 344.0f : 216.0f);
        EXPECT_EQ(box->max().z - box->min().z, m == MapId::Main ? 600.0f : 216.0f);

        // The sea floor: one quad of the same extent at −0.85.
        std::vector<Entity> floors;
        for (auto [e, mat] : w.query<Entity, const MeshMaterial3d&>(Without<world::TerrainChunk>{}))
            if (mat.material == assets.sea_floor.get()) floors.push_back(e);
        ASSERT_EQ(floors.size(), 1u);
        EXPECT_TRUE(w.has<world::GameEntity>(floors[0]) && w.has<world::MapEntity>(floors[0]));
        const Mesh& floor = *w.get<Mesh3d>(floors[0])->mesh;
        EXPECT_EQ(floor.positions,
                  (std::vector<glm::vec3>{
                      {-12, -0.85f, -12}, {W + 12, -0.85f, -12}, {W + 12, -0.85f, H + 12}, {-12, -0.85f, H + 12}}));
        EXPECT_EQ(floor.indices, (std::vector<std::uint32_t>{0, 2, 1, 0, 3, 2}));
    }
}

TEST(TerrainWorld, WaterCellsLieOverLowGround) {
    // On a raised 20 × 20 map only the apron and the cells touching the one
    // low corner (9, 9) are under water.
    Grid g(20, 20, TileKind::Grass, 1.0f);
    g.corner(9, 9, -0.3f);
    const Mesh water = world::build_water_mesh(g.view());
    std::set<std::pair<int, int>> cells;
    for (std::size_t i = 0; i < water.positions.size(); i += 4)
        cells.emplace(static_cast<int>(water.positions[i].x), static_cast<int>(water.positions[i].z));
    // 22 × 22 cells in all; of the 10 × 10 that lie on the map only (8, 8),
    // whose middle corner is (9, 9), is low. Corners off the map are low.
    EXPECT_EQ(cells.count({8, 8}), 1u);
    EXPECT_EQ(cells.count({6, 8}), 0u);
    EXPECT_EQ(cells.count({-12, -12}), 1u);
    EXPECT_EQ(cells.count({20, 20}), 1u);  // the map's own edge is low: its corners outside are −0.8
    EXPECT_EQ(water.uvs[0], glm::vec2(water.positions[0].x, water.positions[0].z) / 7.0f);
    EXPECT_EQ(water.indices.size(), cells.size() * 6);
}

TEST(TerrainWorld, HousesPaveTheirChunks) {
    using proto::HouseFacing;
    using proto::HouseKind;
    TerrainApp t;
    World& w = t.world();
    t.snapshot(MapId::Main);
    t.frame();
    const auto built = t.chunks();
    ASSERT_EQ(built.size(), 45u);

    // A house facing East whose ring crosses x 127/128 and z 383/384, on grass.
    const proto::HouseSnapshot corner{126, 382, HouseKind::House, HouseFacing::East, "a", "a"};
    t.snapshot(MapId::Main, {corner});
    t.frame();
    const TileSet paved = w.resource<world::PavedTiles>().tiles;
    EXPECT_EQ(paved, world::paved_tiles_of(MapView::of(MapId::Main), std::vector{corner}));
    EXPECT_EQ(paved.size(), 20u);
    auto rebuilt = [&](const auto& before) {
        std::set<std::pair<std::int32_t, std::int32_t>> out;
        for (const auto& [chunk, entities] : t.chunks()) {
            const auto it = before.find(chunk);
            if (it == before.end() || it->second != entities) out.insert(chunk);
        }
        return out;
    };
    EXPECT_EQ(rebuilt(built), (std::set<std::pair<std::int32_t, std::int32_t>>{{1, 5}, {2, 5}, {1, 6}, {2, 6}}));
    t.expect_one_set_of_meshes();
    // The paved grass is in the Path mesh of its chunk and nowhere in the Grass mesh.
    for (const auto& tile : paved) {
        const auto c = world::chunk_of(tile);
        const Mesh* path = t.kind_mesh(c.cx, c.cz, TileKind::Path);
        ASSERT_NE(path, nullptr);
        EXPECT_TRUE(quad_of(*path, tile.first, tile.second)) << tile.first << "," << tile.second;
        EXPECT_FALSE(quad_of(*t.kind_mesh(c.cx, c.cz, TileKind::Grass), tile.first, tile.second));
    }

    // A second house across x only rebuilds the two chunks it touches.
    const auto with_one = t.chunks();
    const proto::HouseSnapshot second{127, 400, HouseKind::House, HouseFacing::South, "b", "b"};
    t.snapshot(MapId::Main, {corner, second});
    t.frame();
    EXPECT_EQ(rebuilt(with_one), (std::set<std::pair<std::int32_t, std::int32_t>>{{1, 6}, {2, 6}}));

    // The same houses in a new snapshot rebuild nothing and leave PavedTiles unmarked.
    const auto with_two = t.chunks();
    w.clear_trackers();
    t.snapshot(MapId::Main, {corner, second});
    t.frame();
    t.frame();
    EXPECT_TRUE(rebuilt(with_two).empty());
    EXPECT_FALSE(w.resource_changed<world::PavedTiles>());

    // Demolishing the first house unpaves its tiles in the same four chunks.
    t.snapshot(MapId::Main, {second});
    t.frame();
    EXPECT_EQ(rebuilt(with_two), (std::set<std::pair<std::int32_t, std::int32_t>>{{1, 5}, {2, 5}, {1, 6}, {2, 6}}));
    EXPECT_FALSE(w.resource<world::PavedTiles>().tiles.count({126, 382}));
    EXPECT_TRUE(w.resource<world::PavedTiles>().tiles.count({127, 400}));
    t.expect_one_set_of_meshes();
    EXPECT_EQ(t.chunks().size(), 45u);
}

TEST(TerrainWorld, AMapSwitchFrameEndsWithOneSetOfMeshesPerChunk) {
    TerrainApp t;
    World& w = t.world();
    const proto::HouseSnapshot house{150, 490, proto::HouseKind::House, proto::HouseFacing::South, "a", "a"};
    // The first snapshot already holds a house: the map is built and paved in one frame.
    t.snapshot(MapId::Main, {house});
    t.frame();
    t.expect_one_set_of_meshes();
    EXPECT_EQ(t.chunks().size(), 45u);
    ASSERT_NE(t.kind_mesh(2, 7, TileKind::Path), nullptr);
    EXPECT_TRUE(quad_of(*t.kind_mesh(2, 7, TileKind::Path), 149, 489));
    EXPECT_FALSE(w.resource<world::PavedTiles>().tiles.empty());

    // Away to the island and back with the same house.
    t.snapshot(MapId::RemoteIsle, {});
    t.frame();
    t.expect_one_set_of_meshes();
    EXPECT_EQ(t.chunks().size(), 9u);
    EXPECT_TRUE(w.resource<world::PavedTiles>().tiles.empty());
    t.snapshot(MapId::Main, {house});
    t.frame();
    t.expect_one_set_of_meshes();
    EXPECT_EQ(t.chunks().size(), 45u);
    EXPECT_TRUE(quad_of(*t.kind_mesh(2, 7, TileKind::Path), 149, 489));

    // Leaving the game and coming back rebuilds the paving with the map.
    w.resource_mut<NextState<AppState>>().set(AppState::Settings);
    t.frame();
    EXPECT_TRUE(t.chunks().empty());
    w.resource_mut<NextState<AppState>>().set(AppState::Game);
    t.frame();
    t.expect_one_set_of_meshes();
    EXPECT_TRUE(quad_of(*t.kind_mesh(2, 7, TileKind::Path), 149, 489));
}
