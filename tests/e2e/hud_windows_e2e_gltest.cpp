// The whole client in a real window, logged in by itself against the test
// server's HUD cast: keys typed into the X server open the inventory and
// skills windows where they belong, a title bar drags its window, key 1
// toggles the basic attack and a click on the vendor where the camera shows
// it asks for the vendor's stock.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include <glm/glm.hpp>

#include "engine/anim/player.hpp"
#include "engine/app/app.hpp"
#include "engine/asset/scene.hpp"
#include "engine/platform/env.hpp"
#include "engine/platform/platform_plugin.hpp"
#include "engine/render/camera.hpp"
#include "engine/render/image.hpp"
#include "engine/render/render_plugin.hpp"
#include "engine/ui/ui.hpp"
#include "startup.hpp"
#include "state.hpp"
#include "support/client_core.hpp"
#include "support/test_server.hpp"
#include "support/window_client.hpp"
#include "support/window_input.hpp"
#include "ui/hud/hud_state.hpp"
#include "ui/hud/windows.hpp"
#include "world/camera.hpp"
#include "world/entities.hpp"
#include "world/mod.hpp"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using engine::Entity;

const char* const TITLE = "pelmora hud windows e2e";

class Program : public e2e::WindowClient {
public:
    Program() : WindowClient(TITLE, {1280, 720}, e2e::ClientParts::Whole) {}

    std::optional<Entity> window(hud::WindowKind kind) {
        for (auto [e, w] : world().query<Entity, const hud::windows::GameWindow&>())
            if (w.kind == kind) return e;
        return std::nullopt;
    }
};

}  // namespace

TEST(HudWindowsEndToEnd, KeysOpenWindowsThatDragAndClicksAsk) {
    e2e::TestServer server(
        e2e::TestServer::Script{e2e::auto_login_walk("hud") +
                                "expect ToggleAutoAttack 300000\nexpect OpenVendor 300000\nexpect <closed> 300000\n"});
    ASSERT_NE(server.port(), 0) << server.read("out");
    e2e::AutoLogin login(server.port());
    ASSERT_TRUE(login.ok);
    Program p;
    if (!p.has_window()) GTEST_SKIP() << "no display";
    auto& w = p.world();

    ASSERT_TRUE(login.enter_world(p));
    p.frames(30);
    ASSERT_TRUE(p.mouse_to({640.0f, 700.0f}));  // away from every window: no hover shade

    ASSERT_TRUE(p.xdotool("key i"));
    ASSERT_TRUE(p.xdotool("key k"));
    ASSERT_TRUE(p.frames_until(
        [&] { return p.window(hud::WindowKind::Inventory) && p.window(hud::WindowKind::Skills); }, 2000));
    p.frames(10);
    const auto shot = p.screenshot(e2e::own_temp_file("hud_windows_e2e"));
    ASSERT_TRUE(shot.has_value());
    const float scale = w.resource<engine::Window>().scale_factor;
    // Title bars: 2 UI pixels of border, then 28 high; left of the "x".
    const glm::ivec3 title_bar{64, 71, 77};
    struct Win {
        hud::WindowKind kind;
        glm::vec2 at;
        float width;
    };
    for (const Win& win :
         {Win{hud::WindowKind::Inventory, {60, 60}, 260}, Win{hud::WindowKind::Skills, {60, 330}, 220}}) {
        const glm::vec2 sample = (win.at + glm::vec2(win.width - 40.0f, 2.0f + 14.0f)) * 1.3f * scale;
        const glm::ivec3 got = e2e::pixel(*shot, sample.x, sample.y);
        EXPECT_TRUE(e2e::near(got, title_bar)) << "kind " << static_cast<int>(win.kind) << " at " << sample.x << ","
                                               << sample.y << ": " << got.x << "," << got.y << "," << got.z;
    }

    // The skills window's title bar, dragged 130 window pixels (100 HUD pixels) right.
    const glm::vec2 grab = (glm::vec2(60, 330) + glm::vec2(60.0f, 16.0f)) * 1.3f;
    ASSERT_TRUE(p.mouse_to(grab));
    p.frames(5);
    ASSERT_TRUE(p.xdotool("mousedown 1"));
    p.frames(5);
    ASSERT_TRUE(p.mouse_to(grab + glm::vec2(130.0f, 0.0f)));
    p.frames(5);
    ASSERT_TRUE(p.xdotool("mouseup 1"));
    ASSERT_TRUE(p.frames_until(
        [&] {
            const auto& pos = w.resource<hud::WindowPositions>().positions;
            const auto it = pos.find(hud::WindowKind::Skills);
            return it != pos.end() && std::abs(it->second.first - 160.0f) < 1.0f && !w.resource<hud::Dragging>().drag;
        },
        2000));

    // Key 1 holds the basic attack.
    ASSERT_TRUE(p.mouse_to({640.0f, 700.0f}));
    ASSERT_TRUE(p.xdotool("key 1"));
    p.frames(20);

    // A click on the vendor where the game camera shows it.
    std::optional<glm::vec2> px;
    for (auto [e, id, rt] : w.query<Entity, const world::EntityId&, const world::RenderTarget&>()) {
        (void)e;
        if (id != world::EntityId{world::EntityId::Npc{"vendor_hud"}}) continue;
        for (auto [cam, proj, gt] :
             w.query<const engine::Camera&, const engine::PerspectiveProjection&, const engine::GlobalTransform&>(
                 engine::With<world::camera::GameCamera>{})) {
            const auto view = engine::camera_view(cam, proj, gt, w.resource<engine::Window>());
            px = engine::world_to_viewport(view, {rt.pos.x, 0.9f, rt.pos.z});
        }
    }
    ASSERT_TRUE(px.has_value()) << "the vendor is not on the screen";
    ASSERT_TRUE(p.mouse_to(*px));
    p.frames(5);
    ASSERT_TRUE(p.xdotool("click 1"));
    ASSERT_TRUE(p.frames_until([&] { return w.resource<hud::HudFlags>().vendor == "vendor_hud"; }, 2000));

    p.frames(20);
    p.net().disconnect();
    server.wait();
    const auto log = server.log();
    EXPECT_NE(std::find(log.begin(), log.end(), "ToggleAutoAttack"), log.end()) << server.read("log");
    EXPECT_NE(std::find(log.begin(), log.end(), "OpenVendor"), log.end()) << server.read("log");
}
