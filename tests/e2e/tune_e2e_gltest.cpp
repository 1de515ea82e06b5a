// The real program against the test server's gear scene with the Tune window
// asked for on the chest: the window stands at its default place and the
// chest's armour tab is the selected one, even though the switch acts before
// the player data arrives.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "engine/render/image.hpp"
#include "support/program.hpp"
#include "support/test_server.hpp"
#include "support/window_input.hpp"

namespace {

namespace fs = std::filesystem;

}  // namespace

TEST(TuneEndToEnd, TheChestTabIsSelectedInTheWindowAtItsDefaultPlace) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
    const fs::path tmp = e2e::program_copy("tune_e2e", true);
    e2e::TestServer server("gear");
    ASSERT_NE(server.port(), 0) << server.read("out");
    e2e::Child client = e2e::start_unattended(
        server, tmp, {{"PELMORA_TUNE", "chest"}, {"PELMORA_SCREENSHOT", "5"}, {"PELMORA_QUIT_AFTER", "7"}});
    const std::string console = e2e::finish_unattended(client, server, tmp);
    const auto shot = engine::load_image(tmp / "work/shot.png");
    ASSERT_TRUE(shot.has_value()) << console;
    ASSERT_EQ(shot->size, glm::uvec2(1920, 1080));
    e2e::write_file(e2e::own_temp_file("tune_e2e_shot"), e2e::read_file(tmp / "work/shot.png"));

    // HUD pixels to the shot's: the game's UI scale is 1.3.
    const auto at = [](float x, float y) { return glm::vec2(x, y) * 1.3f; };
    const auto px = [&](glm::vec2 p) { return e2e::pixel(*shot, p.x, p.y); };
    const glm::ivec3 title_bar{64, 71, 77}, accent{51, 153, 179};
    // The title bar starts inside the 2 px frame at (960, 160); its middle
    // is clear of the title and the "x".
    EXPECT_TRUE(e2e::near(px(at(960 + 150, 160 + 16)), title_bar));
    EXPECT_FALSE(e2e::near(px(at(960 - 6, 160 + 16)), title_bar));

    // The tabs "Main Hand", "Off Hand", "Chest", "Feet" start at the content's
    // padding; the first is plain, one further right carries the accent.
    const float tab_y = 160 + 2 + 28 + 10 + 2;
    EXPECT_TRUE(e2e::near(px(at(960 + 12 + 2, tab_y)), title_bar));
    int accented = 0;
    for (float x = 960 + 12; x < 960 + 300 - 12; x += 1.0f)
        if (e2e::near(px(at(x, tab_y)), accent, 4)) ++accented;
    EXPECT_GT(accented, 20) << "the selected tab's background";

    std::error_code ec;
    fs::remove_all(tmp, ec);
}
