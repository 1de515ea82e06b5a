// The client in a window against the scripted test server: the world's
// characters and monsters appear from the snapshots, the own character walks
// and animates, and two screenshots a second apart differ where it walks.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "engine/anim/player.hpp"
#include "engine/app/app.hpp"
#include "engine/asset/scene.hpp"
#include "engine/platform/platform_plugin.hpp"
#include "engine/render/image.hpp"
#include "engine/render/render_plugin.hpp"
#include "net.hpp"
#include "state.hpp"
#include "support/client_core.hpp"
#include "support/test_server.hpp"
#include "ui/hud/hud_state.hpp"
#include "world/anim.hpp"
#include "world/assets.hpp"
#include "world/camera.hpp"
#include "world/entities.hpp"
#include "world/input.hpp"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using engine::Entity;

// The client core, a window, the asset loader and the entity and animation
// systems; the test plays the menu screens' part.
class WindowClient : public e2e::ClientApp {
public:
    WindowClient() {
        app.add_plugins(
            engine::PlatformPlugin{{"entities e2e", {640, 360}, engine::WindowMode::Windowed, false, false}},
            engine::RenderPlugin{});
        app.add_plugin(engine::AssetPlugin{fs::path(PELMORA_BINARY_DIR) / "assets"});
        app.add_plugin(engine::AnimationPlugin{});
        e2e::add_client_resources(app);
        app.init_resource<world::camera::CharView>();
        app.init_resource<world::PendingTextures>();
        using engine::system;
        app.add_systems(engine::Startup, system("init_world_assets", world::init_world_assets));
        app.add_systems(engine::OnEnter(AppState::Game), system("setup_game", world::setup_game));
        e2e::add_net_systems(app);
        app.add_systems(engine::Update, system("bind_loaded_textures", world::bind_loaded_textures));
        app.add_systems(engine::Update,
                        engine::group(system("sync_entities", world::entities::sync_entities),
                                      system("lerp_to_target", world::entities::lerp_to_target),
                                      system("corpse_tumble_system", world::entities::corpse_tumble_system),
                                      system("corpse_ground_system", world::entities::corpse_ground_system),
                                      system("animate_walks", world::anim::animate_walks).in_set(world::AnimSystems),
                                      system("trigger_attack_anims", world::anim::trigger_attack_anims))
                            .run_if(engine::in_state(AppState::Game)));
    }
};

TEST(EntitiesEndToEnd, SnapshotsBecomeMovingAnimatedRigs) {
    e2e::TestServer server("entities_walk");
    const auto port = server.port();
    ASSERT_NE(port, 0);
    WindowClient c;
    if (!c.world().resource<engine::Platform>().backend->has_window()) GTEST_SKIP() << "no display";

    ASSERT_NO_FATAL_FAILURE(e2e::enter_game(c, port));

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
    })) << "state "
        << static_cast<int>(w.get<world::AnimCtl>(goblin) ? w.get<world::AnimCtl>(goblin)->state
                                                          : world::AnimState::Idle);
    const float goblin_x = w.get<engine::Transform>(goblin)->translation.x;
    // A camera on the walking character.
    const glm::vec3 at = w.get<world::RenderTarget>(own)->pos;
    engine::Camera camera;
    w.spawn(camera,
            engine::Transform::from_translation(at + glm::vec3(0.0f, 2.5f, 6.0f)).looking_at(at + glm::vec3(0, 1, 0)));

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
                std::abs(int(ia->data[i + 2]) - int(ib->data[i + 2])) >
            24)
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
