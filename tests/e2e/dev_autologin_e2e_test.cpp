// Automatic login in a headless client with the real network client and
// dispatcher, against the scripted test server: the order of the requests
// on the wire and the states the client walks through.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "dev.hpp"
#include "net.hpp"
#include "state.hpp"
#include "support/client_core.hpp"
#include "support/test_server.hpp"

namespace {

// The client core and the developer plugin, without screens: auto-login has
// to do the screens' part by itself.
class Client : public e2e::ClientApp {
public:
    explicit Client(std::map<std::string, std::string> env) {
        e2e::add_client_resources(app);
        e2e::add_net_systems(app);
        dev::DevPlugin plugin;
        plugin.env = [env = std::move(env)](std::string_view name) -> std::optional<std::string> {
            auto it = env.find(std::string(name));
            if (it == env.end()) return std::nullopt;
            return it->second;
        };
        app.add_plugin(plugin);
    }
};

}  // namespace

TEST(DevAutoLoginEndToEnd, KnownAccountSelectsTheFirstCharacterAndEntersTheGame) {
    e2e::TestServer server(
        e2e::TestServer::Script{"send connect_ok\n"
                                "expect CreateAccount 20000\n"
                                "expect Login 20000\n"
                                "send login_ok 4\n"
                                "expect SelectCharacter 20000\n"
                                "send select_ok\n"
                                "send world full 0\n"
                                "expect Logout 20000\n"});
    const auto port = server.port();
    ASSERT_NE(port, 0) << server.read("out");
    Client c({{"PELMORA_AUTOLOGIN", "Tester:the password"}, {"PELMORA_ADDR", "127.0.0.1:" + std::to_string(port)}});

    ASSERT_TRUE(c.frames_until([&] { return c.state() == AppState::Game; }))
        << app_state_name(c.state()) << " / " << c.session().notice << "\n"
        << server.read("log");
    EXPECT_EQ(c.session().account, "Tester");
    EXPECT_EQ(c.session().character, "Knight");
    EXPECT_EQ(c.session().selected, 0u);
    EXPECT_EQ(c.session().char_key(), "tester:knight");

    c.net().disconnect();
    EXPECT_TRUE(server.finished_ok()) << server.read("out");
    // Both account requests in one frame, CreateAccount first; nothing twice.
    EXPECT_EQ(server.read("log"),
              "CreateAccount Tester <password withheld>\nLogin Tester <password withheld>\nSelectCharacter Knight\n"
              "Logout\n");
}

TEST(DevAutoLoginEndToEnd, MissingCharacterIsCreatedOnce) {
    e2e::TestServer server(
        e2e::TestServer::Script{"send connect_ok\n"
                                "expect Login 20000\n"
                                "send create_account_ok 4\n"
                                "expect CreateCharacter 20000\n"
                                "expect Logout 20000\n"});
    const auto port = server.port();
    ASSERT_NE(port, 0) << server.read("out");
    Client c({{"PELMORA_AUTOLOGIN", "Tester:pw:Hero"}, {"PELMORA_ADDR", "127.0.0.1:" + std::to_string(port)}});

    ASSERT_TRUE(c.frames_until([&] { return c.state() == AppState::Characters; })) << c.session().notice;
    // Some frames on the character list: the request leaves once.
    for (int i = 0; i < 50; ++i) c.app.update();
    EXPECT_EQ(c.state(), AppState::Characters);
    EXPECT_TRUE(c.app.world().resource<dev::AutoLogin>().char_create_sent);
    EXPECT_FALSE(c.app.world().resource<dev::AutoLogin>().select_sent);

    c.net().disconnect();
    EXPECT_TRUE(server.finished_ok()) << server.read("out");
    EXPECT_EQ(server.read("log"),
              "CreateAccount Tester <password withheld>\nLogin Tester <password withheld>\nCreateCharacter Hero "
              "Warrior - - - - 1,1,1 1,1,1\nLogout\n");
}

TEST(DevAutoLoginEndToEnd, UnreachableServerLeavesItWaitingOnTheJoinScreen) {
    // A port nobody listens on: the attempt is refused and never repeated.
    Client c({{"PELMORA_AUTOLOGIN", "a:b"}, {"PELMORA_ADDR", "127.0.0.1:1"}});
    ASSERT_TRUE(c.frames_until([&] { return !c.session().notice.empty(); }));
    EXPECT_EQ(c.session().notice.rfind("Disconnected: ", 0), 0u) << c.session().notice;
    for (int i = 0; i < 20; ++i) c.app.update();
    EXPECT_EQ(c.state(), AppState::JoinServer);
    EXPECT_FALSE(c.net().connecting);
    EXPECT_FALSE(c.net().connected);
}
