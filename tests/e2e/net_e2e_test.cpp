// The headless client against the scripted test server: the road from the
// greeting to the world, and hostile or failing servers that must leave the
// client on the server-choice screen with the right notice.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "dispatch.hpp"
#include "engine/app/app.hpp"
#include "fx_event.hpp"
#include "net.hpp"
#include "state.hpp"
#include "ui/hud/hud_state.hpp"
#include "ui/text_focus.hpp"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The test server as a separate process, running one scenario.
class ServerProcess {
public:
    explicit ServerProcess(const std::string& scenario) {
        static int counter = 0;
        dir_ = fs::temp_directory_path() /
               ("pelmora_e2e_" + scenario + "_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                "_" + std::to_string(counter++));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        const std::string cmd = "\"" + std::string(PELMORA_BINARY_DIR) + "/testserver\" \"" +
                                std::string(PELMORA_SOURCE_DIR) + "/tools/testserver/scenarios/" + scenario +
                                ".txt\" --port-file \"" + (dir_ / "port").string() + "\" --log \"" +
                                (dir_ / "log").string() + "\" > \"" + (dir_ / "out").string() + "\" 2>&1";
        runner_ = std::thread([this, cmd] { status_ = std::system(cmd.c_str()); });
    }
    ~ServerProcess() {
        if (runner_.joinable()) runner_.join();
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    // The port the server listens on, 0 when it never said.
    std::uint16_t port() {
        for (int i = 0; i < 10000; ++i) {
            std::ifstream f(dir_ / "port");
            unsigned p = 0;
            if (f >> p) return static_cast<std::uint16_t>(p);
            std::this_thread::sleep_for(1ms);
        }
        return 0;
    }
    // Waits for the server to end; true when its scenario succeeded.
    bool finished_ok() {
        if (runner_.joinable()) runner_.join();
        return status_ == 0;
    }
    std::string read(const char* name) const {
        std::ifstream f(dir_ / name);
        std::stringstream ss;
        ss << f.rdbuf();
        return ss.str();
    }

private:
    fs::path dir_;
    std::thread runner_;
    int status_ = -1;
};

// The client core without screens: the resources the dispatcher writes and
// the two per-frame network systems. The test plays the screens' part.
class HeadlessClient {
public:
    HeadlessClient() {
        app.init_state(AppState::Intro);
        app.insert_resource(net::NetClient{});
        app.init_resource<Session>();
        app.init_resource<WorldState>();
        app.init_resource<PlayerData>();
        app.init_resource<GatherProgress>();
        app.init_resource<CastProgress>();
        app.init_resource<DepletedNodes>();
        app.init_resource<TextFocus>();
        app.init_resource<AdminAccounts>();
        app.init_resource<ChatLog>();
        app.init_resource<ChatExtras>();
        app.init_resource<HudFlags>();
        app.init_resource<ActionbarSlots>();
        app.init_resource<VendorShop>();
        app.init_resource<CorpseLootState>();
        app.init_resource<HouseChestState>();
        app.add_message<FxEvent>();
        app.add_systems(engine::Update, engine::chain(engine::system("net_poll_system", net::net_poll_system),
                                                      engine::system("dispatch_net", dispatch::dispatch_net)));
    }

    engine::World& world() { return app.world(); }
    net::NetClient& net() { return world().resource_mut<net::NetClient>(); }
    Session& session() { return world().resource_mut<Session>(); }
    AppState state() { return world().resource<engine::State<AppState>>().get(); }
    void request(AppState s) { world().resource_mut<engine::NextState<AppState>>().set(s); }

    template <class Pred>
    bool frames_until(Pred pred, int limit = 20000) {
        for (int i = 0; i < limit; ++i) {
            app.update();
            if (pred()) return true;
            std::this_thread::sleep_for(1ms);
        }
        return false;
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

    engine::App app;
};

TEST(NetEndToEnd, FromTheGreetingIntoTheWorld) {
    ServerProcess server("happy");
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
    EXPECT_EQ(c.world().resource<ChatLog>().entries.size(), 1u);
    EXPECT_EQ(c.world().resource<DepletedNodes>().tiles.size(), 1u);
    EXPECT_EQ(c.world().resource<PlayerData>().coins, 1234);

    c.net().disconnect();
    EXPECT_TRUE(server.finished_ok()) << server.read("out");
    EXPECT_EQ(server.read("log"), "Login\nListCharacters\nSelectCharacter\nLogout\n");
    EXPECT_EQ(c.state(), AppState::Game);
}

TEST(NetEndToEnd, LoginRefusalShowsTheReasonAndKeepsTheConnection) {
    ServerProcess server("login_refused");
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
        ServerProcess server(tc.scenario);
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
