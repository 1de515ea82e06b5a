// The headless client against the scripted test server: the road from the
// greeting to the world, and hostile or failing servers that must leave the
// client on the server-choice screen with the right notice.
#include <gtest/gtest.h>

#include <string>

#include "net.hpp"
#include "state.hpp"
#include "support/client_core.hpp"
#include "support/test_server.hpp"
#include "ui/hud/hud_state.hpp"

namespace {

// The client core without screens: the resources the dispatcher writes and
// the two per-frame network systems. The test plays the screens' part.
class HeadlessClient : public e2e::ClientApp {
public:
    HeadlessClient() {
        e2e::add_client_resources(app);
        e2e::add_net_systems(app);
    }

    // The join screen's part: connect, and ask for Login once connected.
    void connect_and_log_in(std::uint16_t port) {
        request(AppState::JoinServer);
        app.update();
        session().server_addr = "127.0.0.1:" + std::to_string(port);
        session().notice = "Connecting...";
        net().connect(session().server_addr);
        ASSERT_TRUE(frames_until([&] { return net().connected || net().last_error; }));
        ASSERT_TRUE(net().connected) << *net().last_error;
        request(AppState::Login);
        ASSERT_TRUE(frames_until([&] { return state() == AppState::Login; }));
        // The login screen's part.
        session().account = "Tester";
        // A server that already failed the handshake has closed; that is seen later.
        (void)net().send(proto::client::Login{"Tester", "a password"});
    }
};

TEST(NetEndToEnd, FromTheGreetingIntoTheWorld) {
    e2e::TestServer server("happy");
    const auto port = server.port();
    ASSERT_NE(port, 0) << server.read("out");
    HeadlessClient c;
    c.connect_and_log_in(port);
    ASSERT_TRUE(c.frames_until([&] { return c.state() == AppState::Characters; })) << c.session().notice;
    EXPECT_TRUE(c.session().account_creation_open);
    EXPECT_EQ(c.session().max_characters, 4u);

    // Entering the character list asks for it.
    ASSERT_TRUE(c.net().send(proto::client::ListCharacters{}));
    ASSERT_TRUE(c.frames_until([&] { return c.session().characters_rev >= 2; }));
    ASSERT_EQ(c.session().characters.size(), 1u);
    c.session().character = c.session().characters[0].name;
    ASSERT_TRUE(c.net().send(proto::client::SelectCharacter{c.session().character}));
    ASSERT_TRUE(c.frames_until([&] { return c.state() == AppState::Game; }));

    const std::string own = c.session().char_key();
    ASSERT_TRUE(c.frames_until([&] {
        const auto& w = c.world().resource<WorldState>();
        // The full snapshot and all twenty partial ones.
        return w.received && w.revision >= 21 && c.world().resource<PlayerData>().loaded;
    }));
    const auto& w = c.world().resource<WorldState>();
    EXPECT_EQ(w.snapshot.characters.count(own), 1u);
    // Partial snapshots keep the houses of the full one (same revision).
    EXPECT_EQ(w.snapshot.houses.size(), 1u);
    EXPECT_EQ(c.world().resource<hud::ChatLog>().entries.size(), 1u);
    EXPECT_EQ(c.world().resource<DepletedNodes>().tiles.size(), 1u);
    EXPECT_EQ(c.world().resource<PlayerData>().coins, 1234);

    c.net().disconnect();
    EXPECT_TRUE(server.finished_ok()) << server.read("out");
    EXPECT_EQ(server.read("log"), "Login Tester <password withheld>\nListCharacters\nSelectCharacter Knight\nLogout\n");
    EXPECT_EQ(c.state(), AppState::Game);
}

TEST(NetEndToEnd, LoginRefusalShowsTheReasonAndKeepsTheConnection) {
    e2e::TestServer server("login_refused");
    const auto port = server.port();
    ASSERT_NE(port, 0) << server.read("out");
    HeadlessClient c;
    c.connect_and_log_in(port);
    ASSERT_TRUE(c.frames_until([&] { return c.session().notice == "Wrong account name or password."; }))
        << c.session().notice;
    for (int i = 0; i < 20; ++i) c.app.update();
    EXPECT_EQ(c.state(), AppState::Login);
    EXPECT_TRUE(c.net().connected);
    c.net().disconnect();
    EXPECT_TRUE(server.finished_ok()) << server.read("out");
}

TEST(NetEndToEnd, FailingServersLeaveTheClientOnJoinServer) {
    const struct {
        const char* scenario;
        std::string notice;
        bool reach_game;
    } cases[] = {
        {"version_mismatch", "Disconnected: Version mismatch (server 0.22.9, client 0.23.0) \u2014 update the client",
         false},
        {"hostile_oversize", "Disconnected: Protocol error: frame length over cap", false},
        {"hostile_undecodable",
         "Disconnected: Protocol error: undecodable frame (1 B): invalid value: integer `43`, expected variant "
         "index 0 <= i < 43",
         false},
        {"hostile_truncated", "Disconnected: Connection lost", false},
        {"drop", "Disconnected: Connection lost", true},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.scenario);
        e2e::TestServer server(tc.scenario);
        const auto port = server.port();
        ASSERT_NE(port, 0) << server.read("out");
        HeadlessClient c;
        c.connect_and_log_in(port);
        if (tc.reach_game) {
            ASSERT_TRUE(c.frames_until([&] { return c.state() == AppState::Characters; }));
            c.session().character = "Knight";
            ASSERT_TRUE(c.net().send(proto::client::SelectCharacter{"Knight"}));
            ASSERT_TRUE(c.frames_until([&] { return c.state() == AppState::Game; }));
        }
        ASSERT_TRUE(c.frames_until([&] { return c.state() == AppState::JoinServer; })) << c.session().notice;
        EXPECT_EQ(c.session().notice, tc.notice);
        EXPECT_FALSE(c.net().connected);
        EXPECT_FALSE(c.session().account_creation_open);
        // Nothing reconnects or moves on by itself.
        for (int i = 0; i < 20; ++i) c.app.update();
        EXPECT_EQ(c.state(), AppState::JoinServer);
        EXPECT_FALSE(c.net().connecting);
        c.net().disconnect();
        EXPECT_TRUE(server.finished_ok()) << server.read("out");
    }
}

}  // namespace
