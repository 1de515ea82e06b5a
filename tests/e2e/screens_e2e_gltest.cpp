// The menu screens in a real window, driven through the X server as a player
// would: the title screen's colours on the screen, and the road from the
// title through the server choice and login against the scripted test server,
// with the ways it can fail.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <glm/glm.hpp>

#include <unistd.h>

#include "../client/support/loopback_peer.hpp"
#include "engine/render/image.hpp"
#include "engine/ui/ui.hpp"
#include "support/menu_walk.hpp"
#include "support/test_server.hpp"
#include "ui/widgets.hpp"

namespace {

namespace fs = std::filesystem;

glm::ivec3 pixel(const engine::Image& im, glm::vec2 at) {
    const auto x = static_cast<std::size_t>(at.x);
    const auto y = static_cast<std::size_t>(at.y);
    const std::size_t i = (y * im.size.x + x) * 4;
    return {im.data[i], im.data[i + 1], im.data[i + 2]};
}

::testing::AssertionResult near(glm::ivec3 got, glm::ivec3 want) {
    const glm::ivec3 d = glm::abs(got - want);
    if (d.x <= 2 && d.y <= 2 && d.z <= 2) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "got (" << got.x << ", " << got.y << ", " << got.z << ") want (" << want.x
                                         << ", " << want.y << ", " << want.z << ")";
}

std::string local(std::uint16_t port) { return "127.0.0.1:" + std::to_string(port); }

bool contains(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// The client in its window; a test server when a test asks for one.
class ScreensOnScreen : public ::testing::Test {
protected:
    void SetUp() override {
        if (!c.has_window()) GTEST_SKIP() << "no display";
    }
    // Starts the server with `scenario` and walks to its login screen, greeted.
    void reach_login(const std::string& scenario) {
        server.emplace(scenario);
        ASSERT_NE(server->port(), 0);
        ASSERT_NO_FATAL_FAILURE(walk.to_login(local(server->port())));
    }
    // Says goodbye, so that the server's script can end, and checks it did.
    void leave() {
        c.net().disconnect();
        EXPECT_TRUE(server->finished_ok()) << server->read("out");
    }

    std::optional<e2e::TestServer> server;
    e2e::ScreenClient c;
    e2e::MenuWalk walk{c};
};

TEST_F(ScreensOnScreen, TitleScreenColoursAndTheHoveredButton) {
    c.frames(3);
    const fs::path shot = fs::temp_directory_path() / ("pelmora_title_" + std::to_string(::getpid()) + ".png");
    const std::optional<engine::Entity> label = c.find("Quit Game");
    ASSERT_TRUE(label);
    const engine::Entity button = c.world().parent_of(*label);
    const glm::vec2 centre = *c.centre(button);
    // Inside the button, clear of its label.
    const glm::vec2 fill = centre + glm::vec2{100.0f, 0.0f};

    auto image = c.screenshot(shot);
    ASSERT_TRUE(image);
    EXPECT_TRUE(near(pixel(*image, {5.0f, 5.0f}), {26, 26, 38})) << "the screen's background";
    EXPECT_TRUE(near(pixel(*image, fill), {64, 71, 77})) << "a button";

    ASSERT_TRUE(c.move_to(centre));
    ASSERT_TRUE(c.frames_until(
        [&] { return c.world().get<engine::ui::BackgroundColor>(button)->color == widgets::button_hovered(); }, 5000));
    image = c.screenshot(shot);
    ASSERT_TRUE(image);
    EXPECT_TRUE(near(pixel(*image, fill), {89, 102, 107})) << "the hovered button";
    std::error_code ec;
    fs::remove(shot, ec);
}

TEST_F(ScreensOnScreen, ANewUserTypesTheAddressAndLogsIn) {
    server.emplace("join_login");
    ASSERT_NE(server->port(), 0);
    const std::string password = "s3cret pass";
    ASSERT_NO_FATAL_FAILURE(walk.to_characters(local(server->port()), "Tester", password));
    EXPECT_EQ(c.state(), AppState::Characters);
    EXPECT_EQ(c.session().account, "Tester");
    EXPECT_EQ(c.session().server_addr, local(server->port()));
    leave();
    EXPECT_TRUE(contains(server->log(), "Login Tester <password withheld>")) << server->read("log");
    EXPECT_EQ(server->read("log").find("s3cret"), std::string::npos);
}

TEST_F(ScreensOnScreen, AClosedPortIsReportedOnTheServerChoice) {
    ASSERT_NO_FATAL_FAILURE(walk.to_join());
    ASSERT_NO_FATAL_FAILURE(walk.connect(fixture::closed_address()));
    EXPECT_EQ(c.state(), AppState::JoinServer);
    const std::string notice = c.session().notice;
    EXPECT_TRUE(notice.starts_with("Connection failed: ")) << notice;
    EXPECT_TRUE(c.find(notice, false)) << "on the screen";
}

TEST_F(ScreensOnScreen, AnOlderServerSendsTheClientBackToTheServerChoice) {
    server.emplace("version_mismatch");
    ASSERT_NE(server->port(), 0);
    ASSERT_NO_FATAL_FAILURE(walk.to_join());
    ASSERT_NO_FATAL_FAILURE(walk.connect(local(server->port())));
    ASSERT_TRUE(c.frames_until(
        [&] { return c.state() == AppState::JoinServer && c.session().notice.starts_with("Disconnected: "); }));
    c.frames(2);
    EXPECT_TRUE(c.find(c.session().notice, false)) << c.session().notice;
    EXPECT_TRUE(server->finished_ok()) << server->read("out");
}

TEST_F(ScreensOnScreen, ARefusedLoginShowsTheReason) {
    ASSERT_NO_FATAL_FAILURE(reach_login("login_refused"));
    ASSERT_NO_FATAL_FAILURE(walk.log_in("Tester", "not it"));
    EXPECT_EQ(c.state(), AppState::Login);
    EXPECT_EQ(c.session().notice, "Wrong account name or password.");
    EXPECT_TRUE(c.find("Wrong account name or password.", false));
    leave();
}

TEST_F(ScreensOnScreen, BackThenReconnectWhereNoAccountsAreCreated) {
    ASSERT_NO_FATAL_FAILURE(reach_login("creation_closed"));
    EXPECT_FALSE(c.find("Create Account")) << "hidden while the server takes no new accounts";

    ASSERT_TRUE(c.click("Back"));
    ASSERT_TRUE(c.frames_until([&] { return c.state() == AppState::JoinServer; }));
    c.frames(2);
    ASSERT_NO_FATAL_FAILURE(walk.connect(local(server->port())));
    ASSERT_EQ(c.state(), AppState::Login) << c.session().notice;
    ASSERT_TRUE(c.frames_until([&] { return c.session().notice == "Connected."; }));
    ASSERT_NO_FATAL_FAILURE(walk.log_in("Tester", "pw"));
    EXPECT_EQ(c.state(), AppState::Characters);
    leave();
    EXPECT_EQ(server->log(), (std::vector<std::string>{"Logout", "Login Tester <password withheld>", "Logout"}));
}

}  // namespace
