// The real program with PELMORA_OPEN=admin: an administrator's first game
// frame opens the Admin window at its default place; a normal account's
// shows none.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "engine/render/image.hpp"
#include "support/program.hpp"
#include "support/test_server.hpp"
#include "support/window_input.hpp"

namespace {

namespace fs = std::filesystem;

// The unattended walk into the world; an administrator is told so before
// choosing the character.
std::string script(bool admin) {
    return std::string(
               "send connect_ok\n"
               "expect Login 30000\n"
               "send login_ok 4\n") +
           (admin ? "send admin_status 1\n" : "") +
           "expect SelectCharacter 30000\n"
           "send select_ok\n"
           "send world full 0 plain 4.5 2\n"
           "send player_data\n"
           "expect <closed> 120000\n";
}

std::optional<engine::Image> shot_of(bool admin, const std::string& name) {
    const fs::path tmp = e2e::program_copy(name, true);
    e2e::TestServer server(e2e::TestServer::Script{script(admin)});
    EXPECT_NE(server.port(), 0) << server.read("out");
    e2e::Child client = e2e::start_unattended(
        server, tmp, {{"PELMORA_OPEN", "admin"}, {"PELMORA_SCREENSHOT", "4"}, {"PELMORA_QUIT_AFTER", "6"}});
    const std::string console = e2e::finish_unattended(client, server, tmp);
    auto shot = engine::load_image(tmp / "work/shot.png");
    EXPECT_TRUE(shot.has_value()) << console;
    if (shot) e2e::write_file(e2e::own_temp_file(name + "_shot"), e2e::read_file(tmp / "work/shot.png"));
    std::error_code ec;
    fs::remove_all(tmp, ec);
    return shot;
}

// The title bar's middle and the selected Weapon tab, in HUD pixels × 1.3.
constexpr glm::ivec3 TITLE_BAR{64, 71, 77};
constexpr glm::ivec3 ACCENT{51, 153, 179};
glm::ivec3 at(const engine::Image& shot, float x, float y) { return e2e::pixel(shot, x * 1.3f, y * 1.3f); }

}  // namespace

TEST(AdminEndToEnd, TheWindowOpensForAnAdministratorOnly) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
    const auto admin = shot_of(true, "admin_e2e");
    ASSERT_TRUE(admin);
    EXPECT_TRUE(e2e::near(at(*admin, 320 + 150, 160 + 16), TITLE_BAR));
    EXPECT_FALSE(e2e::near(at(*admin, 320 - 6, 160 + 16), TITLE_BAR));
    // The Weapon tab: inside the frame, the title bar and the content's padding.
    EXPECT_TRUE(e2e::near(at(*admin, 320 + 12 + 3, 160 + 2 + 28 + 10 + 3), ACCENT, 4));

    const auto normal = shot_of(false, "admin_e2e_normal");
    ASSERT_TRUE(normal);
    EXPECT_FALSE(e2e::near(at(*normal, 320 + 150, 160 + 16), TITLE_BAR));
    EXPECT_FALSE(e2e::near(at(*normal, 320 + 12 + 3, 160 + 2 + 28 + 10 + 3), ACCENT, 4));
}
