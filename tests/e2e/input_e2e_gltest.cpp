// World input in a real window against the scripted test server: a key typed
// into the X server makes the client send Move, and a right click on the
// monster where the game camera shows it targets and attacks it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "engine/anim/player.hpp"
#include "engine/app/app.hpp"
#include "engine/asset/scene.hpp"
#include "engine/platform/env.hpp"
#include "engine/platform/platform_plugin.hpp"
#include "engine/render/render_plugin.hpp"
#include "net.hpp"
#include "state.hpp"
#include "support/client_core.hpp"
#include "support/test_server.hpp"
#include "ui/hud/hud_state.hpp"
#include "world/assets.hpp"
#include "world/camera.hpp"
#include "world/entities.hpp"
#include "world/input.hpp"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using engine::Entity;

const char* const TITLE = "pelmora input e2e";

// The client core, a window, the entities and the world input; the test plays
// the menu screens' part.
class WindowClient : public e2e::ClientApp {
public:
    WindowClient() {
        app.add_plugins(engine::PlatformPlugin{{TITLE, {640, 360}, engine::WindowMode::Windowed, false, false}},
                        engine::RenderPlugin{});
        app.add_plugin(engine::AssetPlugin{fs::path(PELMORA_BINARY_DIR) / "assets"});
        app.add_plugin(engine::AnimationPlugin{});
        e2e::add_client_resources(app);
        app.init_resource<CurrentTarget>();
        app.init_resource<SelectedHouse>();
        app.init_resource<world::PendingTextures>();
        app.init_resource<hud::UiHovered>();
        app.init_resource<world::camera::CameraZoom>();
        app.init_resource<world::camera::CharView>();
        app.init_resource<world::input::MoveInput>();
        app.init_resource<world::input::KeyboardCaptured>();
        app.init_resource<world::input::PickResult>();
        app.init_resource<world::input::PlacingDeed>();
        using engine::system;
        app.add_systems(engine::Startup, system("init_world_assets", world::init_world_assets),
                        system("setup_camera", world::camera::setup_camera));
        e2e::add_net_systems(app);
        app.add_systems(engine::Update, system("bind_loaded_textures", world::bind_loaded_textures));
        app.add_systems(engine::Update, engine::group(system("sync_entities", world::entities::sync_entities),
                                                      system("lerp_to_target", world::entities::lerp_to_target),
                                                      system("camera_follow", world::camera::camera_follow),
                                                      system("camera_zoom", world::camera::camera_zoom),
                                                      system("charview_orbit", world::camera::charview_orbit),
                                                      system("movement_input", world::input::movement_input),
                                                      system("pick_system", world::input::pick_system),
                                                      system("placement_system", world::input::placement_system))
                                            .run_if(engine::in_state(AppState::Game)));
    }

    bool xdotool(const std::string& actions) { return xdotool_on(TITLE, actions); }
};

TEST(InputEndToEnd, TypedKeyMovesAndAClickOnTheMonsterTargetsIt) {
    // The camera looks at a fixed point between the own character and the
    // monster, so both are on the screen.
    ASSERT_TRUE(engine::set_env_var("PELMORA_CAM_AT", "166,502"));
    e2e::TestServer server("entities_walk");
    const auto port = server.port();
    ASSERT_NE(port, 0);
    WindowClient c;
    if (!c.world().resource<engine::Platform>().backend->has_window()) GTEST_SKIP() << "no display";

    ASSERT_NO_FATAL_FAILURE(e2e::enter_game(c, port));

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
    ASSERT_TRUE(
        c.frames_until([&] { return w.resource<world::input::MoveInput>().dir != world::input::WorldXZ{}; }, 2000));
    ASSERT_TRUE(c.xdotool("keyup w"));
    ASSERT_TRUE(
        c.frames_until([&] { return w.resource<world::input::MoveInput>().dir == world::input::WorldXZ{}; }, 2000));

    // Where the game camera shows the monster, in the window's pixels.
    std::optional<glm::vec2> px;
    for (auto [e, cam, proj, gt] :
         w.query<Entity, const engine::Camera&, const engine::PerspectiveProjection&, const engine::GlobalTransform&>(
             engine::With<world::camera::GameCamera>{})) {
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
