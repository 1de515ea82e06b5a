// The headless client's administrator presses "+1 Gold" and a speed step;
// the requests go through the real network client to the scripted test
// server, which logs them with their values.
#include <gtest/gtest.h>

#include <string>

#include "engine/ui/ui.hpp"
#include "support/client_core.hpp"
#include "support/test_server.hpp"
#include "ui/hud/admin.hpp"

namespace {

namespace admin = hud::admin;

class AdminClient : public e2e::ClientApp {
public:
    AdminClient() {
        e2e::add_client_resources(app);
        e2e::add_net_systems(app);
        app.init_resource<admin::SpeedTune>();
        app.add_systems(engine::Update, engine::system("admin::admin_button_system", admin::admin_button_system));
    }
    // A button pressed this frame, as the UI layer marks it.
    void press(auto component) { world().spawn(engine::ui::Node{}, engine::ui::Interaction::Pressed, component); }
};

}  // namespace

TEST(AdminEndToEnd, CheatRequestsReachTheServer) {
    e2e::TestServer server(
        e2e::TestServer::Script{"send connect_ok\n"
                                "expect Login 30000\n"
                                "send login_ok 4\n"
                                "expect ListCharacters 30000\n"
                                "send character_list 4\n"
                                "expect SelectCharacter 30000\n"
                                "send select_ok\n"
                                "send world full 0 plain 4.5 2\n"
                                "expect CheatAddCoins 30000\n"
                                "expect CheatSetMoveSpeed 30000\n"});
    const auto port = server.port();
    ASSERT_NE(port, 0) << server.read("out");
    AdminClient c;
    ASSERT_NO_FATAL_FAILURE(e2e::enter_game(c, port));
    c.session().is_admin = true;
    ASSERT_TRUE(c.frames_until([&] { return c.world().resource<WorldState>().snapshot.move_run_speed == 4.5f; }));
    c.world().resource_mut<admin::SpeedTune>() = admin::SpeedTune{};  // filled from this snapshot
    c.frames(1);
    c.press(admin::CheatCoins{10000});
    c.frames(1);
    c.press(admin::SpeedNudge{0.25f, 0});
    c.frames(1);
    EXPECT_TRUE(server.finished_ok()) << server.read("out");
    const std::string log = server.read("log");
    EXPECT_NE(log.find("CheatAddCoins 10000\nCheatSetMoveSpeed 4.75 2\n"), std::string::npos) << log;
    c.net().disconnect();
}
