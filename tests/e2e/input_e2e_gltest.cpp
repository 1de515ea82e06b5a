// World input in a real window against the scripted test server: a key typed
// into the X server makes the client send Move, and a right click on the
// monster where the game camera shows it targets and attacks it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "dispatch.hpp"
#include "engine/anim/player.hpp"
#include "engine/app/app.hpp"
#include "engine/asset/scene.hpp"
#include "engine/platform/env.hpp"
#include "engine/platform/platform_plugin.hpp"
#include "engine/render/render_plugin.hpp"
#include "fx_event.hpp"
#include "net.hpp"
#include "state.hpp"
#include "ui/hud/hud_state.hpp"
#include "ui/text_focus.hpp"
#include "world/assets.hpp"
#include "world/camera.hpp"
#include "world/entities.hpp"
#include "world/input.hpp"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using engine::Entity;

const char* const TITLE = "pelmora input e2e";

class ServerProcess {
public:
    explicit ServerProcess(const std::string& scenario) {
        dir_ = fs::temp_directory_path() /
               ("pelmora_input_e2e_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        const std::string cmd = "\"" + std::string(PELMORA_BINARY_DIR) + "/testserver\" \"" +
                                std::string(PELMORA_SOURCE_DIR) + "/tools/testserver/scenarios/" + scenario +
                                ".txt\" --port-file \"" + (dir_ / "port").string() + "\" --log \"" +
                                (dir_ / "log").string() + "\" > \"" + (dir_ / "out").string() + "\" 2>&1";
        runner_ = std::thread([cmd] { (void)std::system(cmd.c_str()); });
    }
    ~ServerProcess() {
        wait();
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    std::uint16_t port() {
        for (int i = 0; i < 10000; ++i) {
            std::ifstream f(dir_ / "port");
            unsigned p = 0;
            if (f >> p) return static_cast<std::uint16_t>(p);
            std::this_thread::sleep_for(1ms);
        }
        return 0;
    }
    void wait() {
        if (runner_.joinable()) runner_.join();
    }
    // The names of the client messages the server received, in order.
    std::vector<std::string> log() {
        std::vector<std::string> out;
        std::ifstream f(dir_ / "log");
        for (std::string line; std::getline(f, line);) out.push_back(line);
        return out;
    }

private:
    fs::path dir_;
    std::thread runner_;
};

// The client core, a window, the entities and the world input; the test plays
// the menu screens' part.
class WindowClient {
public:
    WindowClient() {
        app.add_plugins(engine::PlatformPlugin{{TITLE, {640, 360}, engine::WindowMode::Windowed, false, false}},
                        engine::RenderPlugin{});
        app.add_plugin(engine::AssetPlugin{fs::path(PELMORA_BINARY_DIR) / "assets"});
        app.add_plugin(engine::AnimationPlugin{});
        app.init_state(AppState::Intro);
        app.insert_resource(net::NetClient{});
        app.init_resource<Session>();
        app.init_resource<WorldState>();
        app.init_resource<PlayerData>();
        app.init_resource<GatherProgress>();
        app.init_resource<CastProgress>();
        app.init_resource<DepletedNodes>();
        app.init_resource<CurrentTarget>();
        app.init_resource<SelectedHouse>();
        app.init_resource<TextFocus>();
        app.init_resource<AdminAccounts>();
        app.init_resource<ChatLog>();
        app.init_resource<ChatExtras>();
        app.init_resource<HudFlags>();
        app.init_resource<ActionbarSlots>();
        app.init_resource<VendorShop>();
        app.init_resource<CorpseLootState>();
        app.init_resource<HouseChestState>();
        app.init_resource<world::PendingTextures>();
        app.init_resource<hud::UiHovered>();
        app.init_resource<world::camera::CameraZoom>();
        app.init_resource<world::camera::CharView>();
        app.init_resource<world::input::MoveInput>();
        app.init_resource<world::input::KeyboardCaptured>();
        app.init_resource<world::input::PickResult>();
        app.init_resource<world::input::PlacingDeed>();
        app.add_message<FxEvent>();
        using engine::system;
        app.add_systems(engine::Startup, system("init_world_assets", world::init_world_assets),
                        system("setup_camera", world::camera::setup_camera));
        app.add_systems(engine::Update, engine::chain(system("net_poll_system", net::net_poll_system),
                                                      system("dispatch_net", dispatch::dispatch_net)),
                        system("bind_loaded_textures", world::bind_loaded_textures));
        app.add_systems(engine::Update,
                        engine::group(system("sync_entities", world::entities::sync_entities),
                                      system("lerp_to_target", world::entities::lerp_to_target),
                                      system("camera_follow", world::camera::camera_follow),
                                      system("camera_zoom", world::camera::camera_zoom),
                                      system("charview_orbit", world::camera::charview_orbit),
                                      system("movement_input", world::input::movement_input),
                                      system("pick_system", world::input::pick_system),
                                      system("placement_system", world::input::placement_system))
                            .run_if(engine::in_state(AppState::Game)));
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
    void frames(int n) {
        for (int i = 0; i < n; ++i) {
            app.update();
            std::this_thread::sleep_for(1ms);
        }
    }

    // Runs an xdotool command on the window, retrying while other windows of
    // the display come and go during its search.
    bool xdotool(const std::string& actions) {
        const std::string cmd =
            std::string("xdotool search --name '^") + TITLE + "$' windowfocus --sync " + actions + " >/dev/null 2>&1";
        for (int attempt = 0; attempt < 5; ++attempt) {
            if (std::system(cmd.c_str()) == 0) return true;
            frames(50);
        }
        return false;
    }

    engine::App app;
};

TEST(InputEndToEnd, TypedKeyMovesAndAClickOnTheMonsterTargetsIt) {
    // The camera looks at a fixed point between the own character and the
    // monster, so both are on the screen.
    ASSERT_TRUE(engine::set_env_var("PELMORA_CAM_AT", "166,502"));
    ServerProcess server("entities_walk");
    const auto port = server.port();
    ASSERT_NE(port, 0);
    WindowClient c;
    if (!c.world().resource<engine::Platform>().backend->has_window()) GTEST_SKIP() << "no display";

    c.request(AppState::JoinServer);
    c.app.update();
    c.session().server_addr = "127.0.0.1:" + std::to_string(port);
    c.net().connect(c.session().server_addr);
    ASSERT_TRUE(c.frames_until([&] { return c.net().connected || c.net().last_error; }));
    ASSERT_TRUE(c.net().connected);
    c.request(AppState::Login);
    c.session().account = "Tester";
    ASSERT_TRUE(c.net().send(proto::client::Login{"Tester", "a password"}));
    ASSERT_TRUE(c.frames_until([&] { return c.state() == AppState::Characters; }));
    ASSERT_TRUE(c.net().send(proto::client::ListCharacters{}));
    ASSERT_TRUE(c.frames_until([&] { return !c.session().characters.empty(); }));
    c.session().character = c.session().characters[0].name;
    ASSERT_TRUE(c.net().send(proto::client::SelectCharacter{c.session().character}));
    ASSERT_TRUE(c.frames_until([&] { return c.state() == AppState::Game; }));

    auto& w = c.world();
    const world::EntityId mob_id{world::EntityId::Mob{7}};
    std::optional<Entity> mob;
    ASSERT_TRUE(c.frames_until([&] {
        for (auto [e, id] : w.query<Entity, const world::EntityId&>()) {
            if (id == mob_id) mob = e;
        }
        return mob.has_value() && w.query<Entity>(engine::With<world::LocalPlayer>{}).count() == 1;
    }));

    // A key typed into the window: one Move when it goes down, one when it comes up.
    ASSERT_TRUE(c.xdotool("keydown w"));
    ASSERT_TRUE(c.frames_until([&] { return w.resource<world::input::MoveInput>().dir != glm::vec2(0.0f); }, 2000));
    ASSERT_TRUE(c.xdotool("keyup w"));
    ASSERT_TRUE(c.frames_until([&] { return w.resource<world::input::MoveInput>().dir == glm::vec2(0.0f); }, 2000));

    // Where the game camera shows the monster, in the window's pixels.
    std::optional<glm::vec2> px;
    for (auto [e, cam, proj, gt] : w.query<Entity, const engine::Camera&, const engine::PerspectiveProjection&,
                                           const engine::GlobalTransform&>(engine::With<world::camera::GameCamera>{})) {
        (void)e;
        const auto view = engine::camera_view(cam, proj, gt, w.resource<engine::Window>());
        const glm::vec3 at = w.get<world::RenderTarget>(*mob)->pos;
        px = engine::world_to_viewport(view, {at.x, 0.9f, at.z});
    }
    ASSERT_TRUE(px.has_value());
    const glm::vec2 size = w.resource<engine::Window>().logical_size();
    ASSERT_TRUE(px->x >= 0 && px->y >= 0 && px->x < size.x && px->y < size.y) << px->x << "," << px->y;
    const float scale = w.resource<engine::Window>().scale_factor;
    ASSERT_TRUE(c.xdotool("mousemove --window %1 " + std::to_string(static_cast<int>(px->x * scale)) + " " +
                          std::to_string(static_cast<int>(px->y * scale)) + " click 3"));
    ASSERT_TRUE(c.frames_until([&] { return w.resource<CurrentTarget>().kind == proto::TargetType::Mob; }, 2000));
    EXPECT_EQ(w.resource<CurrentTarget>().id, "7");

    // Logout ends the server's script; its log holds every message it decoded.
    c.frames(20);
    c.net().disconnect();
    server.wait();
    const auto log = server.log();
    std::size_t moves = 0;
    for (const auto& line : log) moves += line == "Move" ? 1 : 0;
    EXPECT_EQ(moves, 2u);
    EXPECT_NE(std::find(log.begin(), log.end(), "SetTarget"), log.end());
    engine::unset_env_var("PELMORA_CAM_AT");
}

}  // namespace
