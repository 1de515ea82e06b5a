// The headless client with the world plugin against the test server's
// "gallery" scenario: the first snapshots are of the second map, which gets
// the six portal exhibits; the main map's snapshots then replace them with
// the campfire.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "engine/app/app.hpp"
#include "engine/ecs/components.hpp"
#include "engine/render/light.hpp"
#include "net.hpp"
#include "state.hpp"
#include "support/client_core.hpp"
#include "support/test_server.hpp"
#include "world/campfire.hpp"
#include "world/mod.hpp"
#include "world/portal_gallery.hpp"

namespace {

class WorldClient : public e2e::ClientApp {
public:
    WorldClient() {
        e2e::add_client_resources(app);
        app.init_resource<CurrentTarget>();
        app.init_resource<SelectedHouse>();
        e2e::add_net_systems(app);
        app.add_plugin(world::WorldPlugin{});
    }

    std::set<std::string> exhibits() {
        std::set<std::string> out;
        for (auto [index, name] : world().query<const world::GalleryIndex&, const engine::Name&>())
            out.insert(name.value);
        return out;
    }
    std::size_t count_of_fire_lights() {
        return world().query<engine::Entity>(engine::With<world::FireLight>{}).count();
    }
    std::size_t count_of_embers() { return world().query<const world::Ember&>().count(); }
};

}  // namespace

TEST(EnvironmentEndToEnd, TheGalleryOnTheIsleThenTheCampfireOnMain) {
    e2e::TestServer server("gallery");
    const auto port = server.port();
    ASSERT_NE(port, 0) << server.read("out");
    WorldClient c;
    ASSERT_NO_FATAL_FAILURE(e2e::enter_game(c, port));

    ASSERT_TRUE(c.frames_until([&] { return !c.exhibits().empty(); }));
    EXPECT_EQ(c.exhibits(), (std::set<std::string>{"PG01", "PG02", "PG03", "PG04", "PG05", "PG06"}));
    EXPECT_EQ(c.world().resource<CurrentMap>().map, proto::MapId::RemoteIsle);
    EXPECT_EQ(c.count_of_fire_lights(), 0u);

    ASSERT_TRUE(c.frames_until([&] { return c.count_of_fire_lights() == 1; }));
    EXPECT_EQ(c.world().resource<CurrentMap>().map, proto::MapId::Main);
    EXPECT_TRUE(c.exhibits().empty());
    EXPECT_EQ(c.count_of_embers(), 6u);

    // The scenario's 71 snapshots, then goodbye.
    ASSERT_TRUE(c.frames_until([&] { return c.world().resource<WorldState>().revision >= 71; }));
    c.net().disconnect();
    EXPECT_TRUE(server.finished_ok()) << server.read("out");
}
