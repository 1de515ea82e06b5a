// The headless client with the world plugin and the default art against the
// test server's "props" scenario: the rock at (165, 501) near the spawn is
// depleted and grows back; its region (5, 15) is rebuilt each way and no
// other region is touched.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <set>
#include <utility>

#include "engine/app/app.hpp"
#include "engine/asset/scene.hpp"
#include "engine/render/render_plugin.hpp"
#include "map.hpp"
#include "net.hpp"
#include "state.hpp"
#include "support/client_core.hpp"
#include "support/test_server.hpp"
#include "world/mod.hpp"
#include "world/terrain.hpp"

namespace {

using engine::Entity;
using Region = std::pair<std::int32_t, std::int32_t>;

class PropsClient : public e2e::ClientApp {
public:
    PropsClient() {
        e2e::add_client_resources(app);
        app.init_resource<CurrentTarget>();
        app.init_resource<SelectedHouse>();
        e2e::add_net_systems(app);
        app.add_plugin(engine::AssetPlugin{std::filesystem::path(PELMORA_BINARY_DIR) / "assets", 2});
        app.add_plugin(world::WorldPlugin{});
    }

    std::map<Region, std::set<Entity>> regions() {
        std::map<Region, std::set<Entity>> out;
        for (auto [e, r] : world().query<Entity, const world::MergedProps&>()) out[{r.rx, r.rz}].insert(e);
        return out;
    }
    bool depleted(const map::Tile& t) { return world().resource<DepletedNodes>().tiles.contains(t); }
    // Whether some merged mesh of the tile's region has a vertex on the tile.
    bool drawn(const map::Tile& t) {
        const world::MergedProps region = world::region_of(t);
        for (auto [r, mesh] : world().query<const world::MergedProps&, const engine::Mesh3d&>()) {
            if (r != region) continue;
            for (const glm::vec3& p : mesh.mesh->positions)
                if (std::floor(p.x) == static_cast<float>(t.first) && std::floor(p.z) == static_cast<float>(t.second))
                    return true;
        }
        return false;
    }
};

// The regions whose entities differ between two moments.
std::set<Region> changed(const std::map<Region, std::set<Entity>>& a, const std::map<Region, std::set<Entity>>& b) {
    std::set<Region> out;
    for (const auto& [r, es] : a)
        if (!b.contains(r) || b.at(r) != es) out.insert(r);
    for (const auto& [r, es] : b)
        if (!a.contains(r)) out.insert(r);
    return out;
}

}  // namespace

TEST(PropsEndToEnd, ADepletedRockNearTheSpawnGoesAndComesBack) {
    const map::Tile rock{165, 501};
    ASSERT_EQ(map::prop_at(rock.first, rock.second), map::PropKind::Rock);
    e2e::TestServer server("props");
    const auto port = server.port();
    ASSERT_NE(port, 0) << server.read("out");
    PropsClient c;
    ASSERT_NO_FATAL_FAILURE(e2e::enter_game(c, port));

    // The whole map is merged once the default art has loaded.
    ASSERT_TRUE(c.frames_until([&] { return c.world().resource<world::PropBake>().baked; }));
    ASSERT_TRUE(c.drawn(rock));
    const auto before = c.regions();
    EXPECT_GT(before.size(), 50u);

    ASSERT_TRUE(c.frames_until([&] { return c.depleted(rock); }));
    c.frames(2);
    EXPECT_FALSE(c.drawn(rock));
    const auto gathered = c.regions();
    EXPECT_EQ(changed(before, gathered), (std::set<Region>{{5, 15}}));

    ASSERT_TRUE(c.frames_until([&] { return !c.depleted(rock); }));
    c.frames(2);
    EXPECT_TRUE(c.drawn(rock));
    EXPECT_EQ(changed(gathered, c.regions()), (std::set<Region>{{5, 15}}));

    ASSERT_TRUE(c.frames_until([&] { return c.world().resource<WorldState>().revision >= 101; }));
    c.net().disconnect();
    EXPECT_TRUE(server.finished_ok()) << server.read("out");
}
