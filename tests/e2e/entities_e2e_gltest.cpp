// The client in a window against the scripted test server: the world's
// characters and monsters appear from the snapshots, the own character walks
// and animates, and two screenshots a second apart differ where it walks.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "dispatch.hpp"
#include "engine/anim/player.hpp"
#include "engine/app/app.hpp"
#include "engine/asset/scene.hpp"
#include "engine/platform/platform_plugin.hpp"
#include "engine/render/image.hpp"
#include "engine/render/render_plugin.hpp"
#include "fx_event.hpp"
#include "net.hpp"
#include "state.hpp"
#include "ui/hud/hud_state.hpp"
#include "ui/text_focus.hpp"
#include "world/anim.hpp"
#include "world/camera.hpp"
#include "world/input.hpp"
#include "world/assets.hpp"
#include "world/entities.hpp"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using engine::Entity;

class ServerProcess {
public:
    explicit ServerProcess(const std::string& scenario) {
        dir_ = fs::temp_directory_path() /
               ("pelmora_entities_e2e_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        const std::string cmd = "\"" + std::string(PELMORA_BINARY_DIR) + "/testserver\" \"" +
                                std::string(PELMORA_SOURCE_DIR) + "/tools/testserver/scenarios/" + scenario +
                                ".txt\" --port-file \"" + (dir_ / "port").string() + "\" --log \"" +
                                (dir_ / "log").string() + "\" > \"" + (dir_ / "out").string() + "\" 2>&1";
        runner_ = std::thread([cmd] { (void)std::system(cmd.c_str()); });
    }
    ~ServerProcess() {
        if (runner_.joinable()) runner_.join();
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

private:
    fs::path dir_;
    std::thread runner_;
};

// The client core, a window, the asset loader and the entity and animation
// systems; the test plays the menu screens' part.
class WindowClient {
public:
    WindowClient() {
        app.add_plugins(engine::PlatformPlugin{{"entities e2e", {640, 360}, engine::WindowMode::Windowed, false, false}},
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
        app.init_resource<TextFocus>();
        app.init_resource<AdminAccounts>();
        app.init_resource<ChatLog>();
        app.init_resource<ChatExtras>();
        app.init_resource<HudFlags>();
        app.init_resource<ActionbarSlots>();
        app.init_resource<VendorShop>();
        app.init_resource<CorpseLootState>();
        app.init_resource<HouseChestState>();
        app.init_resource<world::camera::CharView>();
        app.init_resource<world::PendingTextures>();
        app.add_message<FxEvent>();
        using engine::system;
        app.add_systems(engine::Startup, system("init_world_assets", world::init_world_assets));
        app.add_systems(engine::OnEnter(AppState::Game), system("setup_game", world::setup_game));
        app.add_systems(engine::Update, engine::chain(system("net_poll_system", net::net_poll_system),
                                                      system("dispatch_net", dispatch::dispatch_net)),
                        system("bind_loaded_textures", world::bind_loaded_textures));
        app.add_systems(engine::Update,
                        engine::group(system("sync_entities", world::entities::sync_entities),
                                      system("lerp_to_target", world::entities::lerp_to_target),
                                      system("corpse_tumble_system", world::entities::corpse_tumble_system),
                                      system("corpse_ground_system", world::entities::corpse_ground_system),
                                      system("animate_walks", world::anim::animate_walks).in_set(world::AnimSystems),
                                      system("trigger_attack_anims", world::anim::trigger_attack_anims))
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

    engine::App app;
};

TEST(EntitiesEndToEnd, SnapshotsBecomeMovingAnimatedRigs) {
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

    // The own character, two monsters and a house appear; the own character is marked.
    auto& w = c.world();
    ASSERT_TRUE(c.frames_until([&] {
        return w.query<Entity>(engine::With<world::LocalPlayer, world::AnimCtl>{}).count() == 1 &&
               w.query<Entity>(engine::With<world::EntityId, world::YawTarget>{}).count() == 4;
    }));
    Entity goblin{};
    for (auto [e, id] : w.query<Entity, const world::EntityId&>())
        if (id.value == world::EntityId{world::EntityId::Mob{8}}.value) goblin = e;
    ASSERT_TRUE(w.alive(goblin));
    const Entity own = std::get<0>(w.query<Entity>(engine::With<world::LocalPlayer>{}).first().value());
    // Its model loads and its machine takes over the player: it walks.
    ASSERT_TRUE(c.frames_until([&] {
        const auto* ctl = w.get<world::AnimCtl>(own);
        return ctl != nullptr && ctl->player && ctl->state == world::AnimState::Walk;
    }));
    // The pacing monster moves too, with its own walk or run clip.
    ASSERT_TRUE(c.frames_until([&] {
        const auto* ctl = w.get<world::AnimCtl>(goblin);
        return ctl != nullptr && ctl->player &&
               (ctl->state == world::AnimState::Walk || ctl->state == world::AnimState::Run);
    })) << "state " << static_cast<int>(w.get<world::AnimCtl>(goblin) ? w.get<world::AnimCtl>(goblin)->state
                                                                         : world::AnimState::Idle);
    const float goblin_x = w.get<engine::Transform>(goblin)->translation.x;
    // A camera on the walking character.
    const glm::vec3 at = w.get<world::RenderTarget>(own)->pos;
    engine::Camera camera;
    w.spawn(camera, engine::Transform::from_translation(at + glm::vec3(0.0f, 2.5f, 6.0f)).looking_at(at + glm::vec3(0, 1, 0)));

    const fs::path a = fs::path(PELMORA_BINARY_DIR) / "entities_e2e_a.png";
    const fs::path b = fs::path(PELMORA_BINARY_DIR) / "entities_e2e_b.png";
    fs::remove(a);
    fs::remove(b);
    w.resource_mut<engine::Screenshots>().save_to(a);
    ASSERT_TRUE(c.frames_until([&] { return fs::exists(a); }, 200));
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(c.frames_until([&] { return std::chrono::steady_clock::now() - start >= 1s; }));
    w.resource_mut<engine::Screenshots>().save_to(b);
    ASSERT_TRUE(c.frames_until([&] { return fs::exists(b); }, 200));

    const auto ia = engine::load_image(a), ib = engine::load_image(b);
    ASSERT_TRUE(ia && ib);
    ASSERT_EQ(ia->data.size(), ib->data.size());
    std::size_t differing = 0;
    for (std::size_t i = 0; i < ia->data.size(); i += 4) {
        if (std::abs(int(ia->data[i]) - int(ib->data[i])) + std::abs(int(ia->data[i + 1]) - int(ib->data[i + 1])) +
                std::abs(int(ia->data[i + 2]) - int(ib->data[i + 2])) > 24)
            ++differing;
    }
    // The character's figure (a few hundred pixels at this size) has moved and changed pose.
    EXPECT_GT(differing, 200u);
    EXPECT_NE(w.get<engine::Transform>(goblin)->translation.x, goblin_x);
    // The rig's bones follow the clip: something under it is an animation target.
    EXPECT_NE(w.get<world::BindPose>(own), nullptr);
    EXPECT_FALSE(w.get<world::BindPose>(own)->entries.empty());

    c.net().disconnect();
}

}  // namespace
