// The headless client with the world plugin against the test server's
// "houses" scenario: a house facing East goes up beside the test house and
// is demolished again; the paved tiles and the rebuilt chunks follow.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <utility>
#include <vector>

#include "engine/app/app.hpp"
#include "engine/render/render_plugin.hpp"
#include "map.hpp"
#include "net.hpp"
#include "state.hpp"
#include "support/client_core.hpp"
#include "support/test_server.hpp"
#include "world/assets.hpp"
#include "world/mod.hpp"
#include "world/terrain.hpp"

namespace {

using engine::Entity;

class TerrainClient : public e2e::ClientApp {
public:
    TerrainClient() {
        e2e::add_client_resources(app);
        app.init_resource<CurrentTarget>();
        app.init_resource<SelectedHouse>();
        e2e::add_net_systems(app);
        app.add_plugin(world::WorldPlugin{});
    }

    const world::TileSet& paved() { return world().resource<world::PavedTiles>().tiles; }
    // The chunk mesh entities of chunk (cx, cz).
    std::set<Entity> chunk(std::int32_t cx, std::int32_t cz) {
        std::set<Entity> out;
        for (auto [e, c] : world().query<Entity, const world::TerrainChunk&>())
            if (c == world::TerrainChunk{cx, cz}) out.insert(e);
        return out;
    }
    // Whether the Path mesh of the tile's chunk holds the tile.
    bool drawn_as_path(const map::Tile& t) {
        const auto c = world::chunk_of(t);
        const auto& path = world().resource<world::WorldAssets>().ground[static_cast<std::size_t>(map::TileKind::Path)];
        for (auto [tc, mesh, mat] :
             world().query<const world::TerrainChunk&, const engine::Mesh3d&, const engine::MeshMaterial3d&>()) {
            if (tc != c || mat.material != path.get()) continue;
            // Path meshes hold plain tile quads, four corners each, (x, z) first.
            const auto& p = mesh.mesh->positions;
            const float x = static_cast<float>(t.first), z = static_cast<float>(t.second);
            for (std::size_t i = 0; i + 3 < p.size(); i += 4)
                if (p[i].x == x && p[i].z == z && p[i + 2].x == x + 1 && p[i + 2].z == z + 1) return true;
        }
        return false;
    }
};

}  // namespace

TEST(TerrainEndToEnd, PavingFollowsAHouseBuiltAndDemolished) {
    e2e::TestServer server("houses");
    const auto port = server.port();
    ASSERT_NE(port, 0) << server.read("out");
    TerrainClient c;
    ASSERT_NO_FATAL_FAILURE(e2e::enter_game(c, port));

    // The test house at (150, 490) is paved from the first snapshot on.
    const proto::HouseSnapshot test_house{150, 490, proto::HouseKind::House, proto::HouseFacing::South, "", ""};
    const world::TileSet test_ring =
        world::paved_tiles_of(world::MapView::of(proto::MapId::Main), std::vector{test_house});
    ASSERT_EQ(test_ring.size(), 20u);
    ASSERT_TRUE(c.frames_until([&] { return c.paved() == test_ring; })) << c.paved().size();
    EXPECT_TRUE(c.drawn_as_path({149, 489}));
    const auto before = c.chunk(2, 7);
    const auto neighbour = c.chunk(1, 7);
    ASSERT_FALSE(before.empty());

    // The East house at (164, 488): 3 × 2 tiles, paved with its ring in chunk (2, 7).
    const proto::HouseSnapshot east{164, 488, proto::HouseKind::House, proto::HouseFacing::East, "", ""};
    world::TileSet both = test_ring;
    for (std::int32_t x = 163; x <= 167; ++x)
        for (std::int32_t z = 487; z <= 490; ++z) both.emplace(x, z);
    ASSERT_TRUE(c.frames_until([&] { return c.paved() == both; })) << c.paved().size();
    EXPECT_TRUE(c.drawn_as_path({163, 487}));
    EXPECT_TRUE(c.drawn_as_path({167, 490}));
    const auto built = c.chunk(2, 7);
    for (Entity e : before) EXPECT_FALSE(c.world().alive(e)) << "chunk (2, 7) was rebuilt";
    EXPECT_EQ(c.chunk(1, 7), neighbour) << "only the chunk with changed tiles is rebuilt";

    // Demolished: back to the test house's ring, chunk (2, 7) built again.
    ASSERT_TRUE(c.frames_until([&] { return c.paved() == test_ring; })) << c.paved().size();
    EXPECT_FALSE(c.drawn_as_path({163, 487}));
    EXPECT_TRUE(c.drawn_as_path({149, 489}));
    for (Entity e : built) EXPECT_FALSE(c.world().alive(e));
    EXPECT_FALSE(c.chunk(2, 7).empty());

    // The scenario's 101 snapshots all arrive before the client says goodbye.
    ASSERT_TRUE(c.frames_until([&] { return c.world().resource<WorldState>().revision >= 101; }));
    c.net().disconnect();
    EXPECT_TRUE(server.finished_ok()) << server.read("out");
}
