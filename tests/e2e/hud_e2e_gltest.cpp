// The real program logs in by itself against the test server, enters the
// world and takes its timed screenshot; the HUD drawn over the world has its
// action bar and round buttons where the layout puts them at UI scale 1.3.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

#include <glm/glm.hpp>

#include "engine/render/image.hpp"
#include "support/program.hpp"
#include "support/test_server.hpp"
#include "support/window_input.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using e2e::near;
using e2e::pixel;

}  // namespace

TEST(HudEndToEnd, TheScreenshotShowsTheActionBarAndTheRoundButtons) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
    ASSERT_TRUE(fs::exists(fs::path(PELMORA_BINARY_DIR) / "pelmoragame"));

    // The happy walk into the world, then the world keeps coming.
    e2e::TestServer server(
        e2e::TestServer::Script{e2e::auto_login_walk() + "snapshots 20 50\nexpect <closed> 60000\n"});
    ASSERT_NE(server.port(), 0) << server.read("out");

    const fs::path tmp = e2e::program_copy("hud_e2e", true);
    {
        e2e::Child client =
            e2e::start_unattended(server, tmp, {{"PELMORA_SCREENSHOT", "6"}, {"PELMORA_QUIT_AFTER", "8"}});
        const std::optional<int> status = client.wait_for(120s);
        ASSERT_TRUE(status.has_value()) << "the client did not quit by itself";
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "status " << *status;
    }
    const std::string console = e2e::read_file(tmp / "work/console.txt");
    const std::optional<engine::Image> shot = engine::load_image(tmp / "work/shot.png");
    ASSERT_TRUE(shot.has_value()) << console;
    ASSERT_EQ(shot->size, glm::uvec2(1920, 1080));
    EXPECT_NE(server.read("log").find("SelectCharacter"), std::string::npos) << server.read("log");

    // Action bar slot i spans x 814.4 + 59.8 i to +52 and y 1020.2 to 1072.2
    // (40 UI pixels 6 apart, centred, 6 above the bottom, times 1.3). Inside
    // their 1.3-pixel border the empty slots show their background.
    const glm::ivec3 slot_background{20, 20, 26};
    for (int i = 1; i < 5; ++i) {
        const float left = 814.4f + 59.8f * static_cast<float>(i);
        for (float dx : {4.0f, 26.0f, 48.0f})
            for (float dy : {4.0f, 26.0f, 48.0f})
                EXPECT_TRUE(near(pixel(*shot, left + dx, 1020.2f + dy), slot_background))
                    << "slot " << i << " at +" << dx << ",+" << dy;
    }
    // The three round buttons: 48 UI pixels, 10 apart, 16 from the right and
    // bottom edges; their face shows in the ring between border and icon.
    const glm::ivec3 face{64, 71, 77};
    for (int i = 0; i < 3; ++i) {
        const float left = 1686.0f + 75.4f * static_cast<float>(i), top = 996.8f, size = 62.4f;
        const float cx = left + size / 2.0f, cy = top + size / 2.0f;
        for (const glm::vec2 p : {glm::vec2{left + 8.0f, cy}, glm::vec2{left + size - 8.0f, cy},
                                  glm::vec2{cx, top + 8.0f}, glm::vec2{cx, top + size - 8.0f}})
            EXPECT_TRUE(near(pixel(*shot, p.x, p.y), face)) << "button " << i << " at " << p.x << "," << p.y;
        // The icon (26 UI pixels, 9 inside the border) is drawn: not the bare
        // face, and not a white placeholder square.
        int drawn = 0, white = 0;
        for (float y = top + 15.0f; y < top + 47.0f; y += 1.0f)
            for (float x = left + 15.0f; x < left + 47.0f; x += 1.0f) {
                const glm::ivec3 c = pixel(*shot, x, y);
                if (!near(c, face, 12)) ++drawn;
                if (near(c, {255, 255, 255}, 8)) ++white;
            }
        EXPECT_GT(drawn, 40) << "button " << i << " shows no icon";
        EXPECT_LT(white, 32 * 32 / 2) << "button " << i;
    }

    std::error_code ec;
    fs::remove_all(tmp, ec);
}
