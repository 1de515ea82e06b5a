// Automatic login in a headless client with the real network client and
// dispatcher, against the scripted test server: the order of the requests
// on the wire and the states the client walks through.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include <unistd.h>

#include "dev.hpp"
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

std::string read_file(const fs::path& p) {
    std::ifstream f(p);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// The test server playing a script given as text.
class Server {
public:
    explicit Server(const std::string& script) {
        static int counter = 0;
        dir_ = fs::temp_directory_path() /
               ("pelmora_dev_login_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        std::ofstream(dir_ / "scenario.txt") << script;
        const std::string cmd = "\"" + std::string(PELMORA_BINARY_DIR) + "/testserver\" \"" +
                                (dir_ / "scenario.txt").string() + "\" --port-file \"" + (dir_ / "port").string() +
                                "\" --log \"" + (dir_ / "record").string() + "\" > \"" + (dir_ / "out").string() +
                                "\" 2>&1";
        runner_ = std::thread([this, cmd] { status_ = std::system(cmd.c_str()); });
    }
    ~Server() {
        if (runner_.joinable()) runner_.join();
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    std::uint16_t port() const {
        for (int i = 0; i < 10000; ++i) {
            std::ifstream f(dir_ / "port");
            unsigned p = 0;
            if (f >> p) return static_cast<std::uint16_t>(p);
            std::this_thread::sleep_for(1ms);
        }
        return 0;
    }
    bool finished_ok() {
        if (runner_.joinable()) runner_.join();
        return status_ == 0;
    }
    std::string record() const { return read_file(dir_ / "record"); }
    std::string out() const { return read_file(dir_ / "out"); }

private:
    fs::path dir_;
    std::thread runner_;
    int status_ = -1;
};

// The client core and the developer plugin, without screens: auto-login has
// to do the screens' part by itself.
class Client {
public:
    explicit Client(std::map<std::string, std::string> env) {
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
        dev::DevPlugin plugin;
        plugin.env = [env = std::move(env)](std::string_view name) -> std::optional<std::string> {
            auto it = env.find(std::string(name));
            if (it == env.end()) return std::nullopt;
            return it->second;
        };
        app.add_plugin(plugin);
    }

    AppState state() const { return app.world().resource<engine::State<AppState>>().get(); }
    const Session& session() const { return app.world().resource<Session>(); }
    net::NetClient& net() { return app.world().resource_mut<net::NetClient>(); }

    // Runs frames until `pred` holds; false if it never did.
    template <class Pred>
    bool frames_until(Pred pred, int limit = 20000) {
        for (int i = 0; i < limit; ++i) {
            app.update();
            if (pred()) return true;
            std::this_thread::sleep_for(1ms);
        }
        return false;
    }

    engine::App app;
};

}  // namespace

TEST(DevAutoLoginEndToEnd, KnownAccountSelectsTheFirstCharacterAndEntersTheGame) {
    Server server(
        "send connect_ok\n"
        "expect CreateAccount 20000\n"
        "expect Login 20000\n"
        "send login_ok 4\n"
        "expect SelectCharacter 20000\n"
        "send select_ok\n"
        "send world full 0\n"
        "expect Logout 20000\n");
    const auto port = server.port();
    ASSERT_NE(port, 0) << server.out();
    Client c({{"PELMORA_AUTOLOGIN", "Tester:the password"}, {"PELMORA_ADDR", "127.0.0.1:" + std::to_string(port)}});

    ASSERT_TRUE(c.frames_until([&] { return c.state() == AppState::Game; }))
        << app_state_name(c.state()) << " / " << c.session().notice << "\n" << server.record();
    EXPECT_EQ(c.session().account, "Tester");
    EXPECT_EQ(c.session().character, "Knight");
    EXPECT_EQ(c.session().selected, 0u);
    EXPECT_EQ(c.session().char_key(), "tester:knight");

    c.net().disconnect();
    EXPECT_TRUE(server.finished_ok()) << server.out();
    // Both account requests in one frame, CreateAccount first; nothing twice.
    EXPECT_EQ(server.record(), "CreateAccount\nLogin\nSelectCharacter\nLogout\n");
}

TEST(DevAutoLoginEndToEnd, MissingCharacterIsCreatedOnce) {
    Server server(
        "send connect_ok\n"
        "expect Login 20000\n"
        "send create_account_ok 4\n"
        "expect CreateCharacter 20000\n"
        "expect Logout 20000\n");
    const auto port = server.port();
    ASSERT_NE(port, 0) << server.out();
    Client c({{"PELMORA_AUTOLOGIN", "Tester:pw:Hero"}, {"PELMORA_ADDR", "127.0.0.1:" + std::to_string(port)}});

    ASSERT_TRUE(c.frames_until([&] { return c.state() == AppState::Characters; })) << c.session().notice;
    // Some frames on the character list: the request leaves once.
    for (int i = 0; i < 50; ++i) c.app.update();
    EXPECT_EQ(c.state(), AppState::Characters);
    EXPECT_TRUE(c.app.world().resource<dev::AutoLogin>().char_create_sent);
    EXPECT_FALSE(c.app.world().resource<dev::AutoLogin>().select_sent);

    c.net().disconnect();
    EXPECT_TRUE(server.finished_ok()) << server.out();
    EXPECT_EQ(server.record(), "CreateAccount\nLogin\nCreateCharacter\nLogout\n");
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
