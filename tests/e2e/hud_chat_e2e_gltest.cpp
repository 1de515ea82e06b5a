// The whole client in a real window against the test server's HUD cast:
// Enter, a line typed into the X server and Enter send it as a chat line,
// the server's echo shows in the chat column, and monsters carry their name
// labels above them on the screen.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <glm/glm.hpp>

#include <unistd.h>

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
#include "ui/hud/chat.hpp"
#include "ui/hud/hud_state.hpp"
#include "world/camera.hpp"
#include "world/entities.hpp"
#include "world/mod.hpp"

namespace {

namespace fs = std::filesystem;
using engine::Entity;

const char* const TITLE = "pelmora hud chat e2e";

// The whole client in a 1280x720 window. The test drives it with real X input and compares layout
// boxes with screenshots, which needs both in the same pixels.
class Program : public e2e::WindowClient {
public:
    Program() : WindowClient(TITLE, {1280, 720}, e2e::ClientParts::Whole) {}

    // A laid-out node's box in screenshot pixels.
    std::pair<glm::vec2, glm::vec2> box_of(Entity e) {
        // Layout is in logical units and screenshots are in physical pixels. At a scale of 2, a
        // node at (100, 50) of size (40, 10) becomes the box from (200, 100) to (280, 120).
        const float s = world().resource<engine::Window>().scale_factor;
        const auto& c = *world().get<engine::ui::ComputedNode>(e);
        return {c.position * s, (c.position + c.size) * s};
    }
};

// Pixels of a box that are about the colour of HUD text (near white).
int bright(const engine::Image& shot, std::pair<glm::vec2, glm::vec2> box) {
    int n = 0;
    // Clamping keeps the samples inside the picture. For a box wholly outside it, hi ends up at or
    // below lo, the loops do not run and the count is 0.
    const glm::vec2 lo = glm::max(box.first, glm::vec2(0.0f));
    const glm::vec2 hi = glm::min(box.second, glm::vec2(shot.size) - 1.0f);
    for (float y = lo.y; y < hi.y; y += 1.0f)
        for (float x = lo.x; x < hi.x; x += 1.0f) {
            const glm::ivec3 c = e2e::pixel(shot, x, y);
            // The darkest channel decides, so (210, 205, 200) counts, while a strong colour such
            // as (255, 210, 90) does not.
            if (std::min({c.x, c.y, c.z}) >= 200) ++n;
        }
    return n;
}

}  // namespace

TEST(HudChatEndToEnd, ATypedLineGoesOutAndItsEchoShowsAndMonstersAreNamed) {
    // The echo rule stands ahead of the login walk, and the script ends by expecting one Chat and
    // then the closed connection.
    e2e::TestServer server(e2e::TestServer::Script{"on Chat echo\n" + e2e::auto_login_walk("hud") +
                                                   "expect Chat 300000\nexpect <closed> 300000\n"});
    ASSERT_NE(server.port(), 0) << server.read("out");
    // Made before the client, so that the login switches are in place when it starts.
    e2e::AutoLogin login(server.port());
    ASSERT_TRUE(login.ok);
    Program p;
    if (!p.has_window()) GTEST_SKIP() << "no display";
    auto& w = p.world();

    ASSERT_TRUE(login.enter_world(p));
    p.frames(30);
    ASSERT_TRUE(p.xdotool("mousemove --window %1 900 150"));  // off the chat

    // A monster's label stands above the point the camera shows it at.
    const float scale = w.resource<engine::Window>().scale_factor;
    std::optional<std::pair<glm::vec2, glm::vec2>> label_box;
    std::optional<glm::vec2> ground, anchor;
    const auto view = world::camera::game_camera_view(w);
    ASSERT_TRUE(view);
    for (auto [id, rt] : w.query<const world::EntityId&, const world::RenderTarget&>()) {
        // The first monster that passes the tests below is used; once label_box is set, the rest
        // are skipped.
        if (!std::holds_alternative<world::EntityId::Mob>(id.value) || label_box) continue;
        const auto at = engine::world_to_viewport(*view, rt.pos);
        const auto top = engine::world_to_viewport(*view, rt.pos + glm::vec3(0.0f, 2.5f, 0.0f));
        const auto& labels = w.resource<hud::WorldLabels>().labels;
        const auto it = labels.find(id);
        const glm::vec2 window = w.resource<engine::Window>().logical_size();
        // Margins in logical units: in a window 1280 wide the anchor must lie between x 60 and
        // 1220, and at least 20 below the top edge.
        if (!at || !top || it == labels.end() || top->x < 60.0f || top->x > window.x - 60.0f || top->y < 20.0f ||
            at->y > window.y)
            continue;  // on the screen with room for its name
        if (w.get<engine::ui::Node>(it->second)->display != engine::ui::Display::Flex) continue;
        // Projected points are logical too, so they are scaled to match box_of.
        ground = *at * scale;
        anchor = *top * scale;
        label_box = p.box_of(it->second);
        EXPECT_FALSE(w.get<engine::ui::Text>(it->second)->text.empty());
    }
    ASSERT_TRUE(label_box) << "no monster label on the screen";

    // This picture serves twice: for the label now, and as the baseline for the chat line's place
    // later.
    const auto before = p.screenshot(e2e::own_temp_file("hud_chat_e2e_before"));
    ASSERT_TRUE(before.has_value());
    EXPECT_GT(bright(*before, *label_box), 10) << "the label's text is drawn";
    // Screen y grows downwards, so a smaller y is higher up.
    EXPECT_LT(label_box->second.y, ground->y) << "above the monster's feet";
    // 40 units at the HUD's scale of 1.3 are 52 logical pixels: with the anchor at x 640 and a
    // window scale of 1, the label starts at 588.
    EXPECT_NEAR(label_box->first.x + 40.0f * 1.3f * scale, anchor->x, 2.0f * scale)
        << "40 HUD pixels left of the anchor";

    ASSERT_TRUE(p.xdotool("key Return"));
    // Typing before the chat is open would send the letters to the game's keys.
    ASSERT_TRUE(p.frames_until([&] { return w.resource<hud::HudFlags>().chat_open; }, 2000));
    ASSERT_TRUE(p.xdotool("type 'hello there'"));
    p.frames(10);
    ASSERT_TRUE(p.xdotool("key Return"));
    ASSERT_TRUE(p.frames_until(
        [&] {
            const auto& log = w.resource<hud::ChatLog>().entries;
            return !log.empty() && log.back().text == "hello there" && log.back().sender == "Knight";
        },
        3000))
        << server.read("log");
    // The new line needs a layout pass before its box can be read.
    p.frames(10);

    std::vector<Entity> lines;
    for (Entity e : w.query<Entity>(engine::With<hud::chat::ChatLine>{})) lines.push_back(e);
    // Calling back() on an empty vector is undefined, so this must be fatal.
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(w.get<engine::ui::Text>(lines.back())->text, "Knight: hello there") << "the newest at the bottom";
    const auto after = p.screenshot(e2e::own_temp_file("hud_chat_e2e_after"));
    ASSERT_TRUE(after.has_value());
    const auto line_box = p.box_of(lines.back());
    // The same box is counted in both pictures, so bright ground behind the text does not pass for
    // text: 5 pixels before call for at least 36 after.
    EXPECT_GT(bright(*after, line_box), bright(*before, line_box) + 30) << "the echo is drawn in the column";

    // The script waits for the connection to close, so disconnecting has to come before wait.
    p.net().disconnect();
    server.wait();
    EXPECT_NE(server.read("log").find("Chat hello there\n"), std::string::npos) << server.read("log");
}
