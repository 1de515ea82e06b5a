// World input in a real window against the scripted test server: a key typed
// into the X server makes the client send Move, and a right click on the
// monster where the game camera shows it targets and attacks it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "engine/app/app.hpp"
#include "engine/platform/env.hpp"
#include "engine/platform/platform_plugin.hpp"
#include "engine/render/render_plugin.hpp"
#include "net.hpp"
#include "state.hpp"
#include "support/test_server.hpp"
#include "support/window_client.hpp"
#include "world/assets.hpp"
#include "world/camera.hpp"
#include "world/entities.hpp"
#include "world/input.hpp"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using engine::Entity;

const char* const TITLE = "pelmora input e2e";

// The shipped client core and world in a window, driven from outside.
class WindowClient : public e2e::WindowClient {
public:
    WindowClient() : e2e::WindowClient(TITLE) {}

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
    if (!c.has_window()) GTEST_SKIP() << "no display";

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
