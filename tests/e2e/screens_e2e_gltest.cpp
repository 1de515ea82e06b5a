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
#include "../client/support/temp_dir.hpp"
#include "engine/platform/platform_plugin.hpp"
#include "engine/render/image.hpp"
#include "engine/ui/ui.hpp"
#include "state.hpp"
#include "support/menu_walk.hpp"
#include "support/test_server.hpp"
#include "ui/screens/characters.hpp"
#include "ui/screens/create.hpp"
#include "ui/widgets.hpp"

namespace {

namespace fs = std::filesystem;

// Pixels are four bytes each in row-major order: in a 1280-wide image, (5, 5) starts at byte (5 *
// 1280 + 5) * 4 = 25620, and the alpha byte is left out. Fractions are cut off and nothing is
// range-checked, so callers must pass a position inside the image.
glm::ivec3 pixel(const engine::Image& im, glm::vec2 at) {
    const auto x = static_cast<std::size_t>(at.x);
    const auto y = static_cast<std::size_t>(at.y);
    const std::size_t i = (y * im.size.x + x) * 4;
    return {im.data[i], im.data[i + 1], im.data[i + 2]};
}

::testing::AssertionResult near(glm::ivec3 got, glm::ivec3 want) {
    // Two steps of slack in each channel absorb rounding: for a wanted 64, anything from 62 to 66
    // passes.
    const glm::ivec3 d = glm::abs(got - want);
    if (d.x <= 2 && d.y <= 2 && d.z <= 2) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "got (" << got.x << ", " << got.y << ", " << got.z << ") want (" << want.x
                                         << ", " << want.y << ", " << want.z << ")";
}

// Used both as the text typed into the address field and as the value the session must hold
// afterwards, so the two compare exactly.
std::string local(std::uint16_t port) { return "127.0.0.1:" + std::to_string(port); }

// Pixels of `im` inside `node`'s laid-out box that differ from `other` (or
// from `colour` when there is no other image) by more than a rounding step.
std::size_t differing(const engine::Image& im, const engine::World& world, engine::Entity node,
                      const engine::Image* other, glm::ivec3 colour = {}) {
    // A node without a computed box counts as zero differences, so the callers' greater-than
    // checks fail with a message instead of reading through a null pointer.
    const auto* box = world.get<engine::ui::ComputedNode>(node);
    if (box == nullptr) return 0;
    std::size_t n = 0;
    // The two-pixel inset keeps the box's edge out, and the step of two samples one pixel in four.
    // A 100 by 100 box at whole coordinates gives 48 * 48 = 2304 samples, so the callers'
    // thresholds count samples and not pixels.
    for (float y = box->position.y + 2; y < box->position.y + box->size.y - 2; y += 2)
        for (float x = box->position.x + 2; x < box->position.x + box->size.x - 2; x += 2) {
            // `other` is read at the same coordinates as `im`, so both shots must have the same
            // size and the node must not have moved between them.
            const glm::ivec3 want = other ? pixel(*other, {x, y}) : colour;
            const glm::ivec3 d = glm::abs(pixel(im, {x, y}) - want);
            // The comparison is a bool and adds 0 or 1; one channel being off by more than 6 is
            // enough.
            n += d.x > 6 || d.y > 6 || d.z > 6;
        }
    return n;
}

// The whole line has to match: "Move" is not found in a line that has anything after it.
bool contains(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// The client in its window; a test server when a test asks for one.
class ScreensOnScreen : public ::testing::Test {
protected:
    // The client member is already built when this runs, so it can be asked for its window. A skip
    // in SetUp also keeps the test's body from running.
    void SetUp() override {
        if (!c.has_window()) GTEST_SKIP() << "no display";
    }
    // Starts the server with `scenario` and walks to its login screen, greeted.
    void reach_login(const std::string& scenario) {
        // An ASSERT in here only leaves this helper, which is why tests call it inside
        // ASSERT_NO_FATAL_FAILURE.
        server.emplace(scenario);
        ASSERT_NE(server->port(), 0);
        ASSERT_NO_FATAL_FAILURE(walk.to_login(local(server->port())));
    }
    // Says goodbye, so that the server's script can end, and checks it did.
    void leave() {
        // The disconnect has to come first: the scripts written out in this file end by expecting
        // a Logout, and they could not finish while the client stays connected. Tests also read
        // the server's log after this, when the closing Logout is in it.
        c.net().disconnect();
        EXPECT_TRUE(server->finished_ok()) << server->read("out");
    }

    // Members are built in this order and destroyed in reverse. `walk` needs a finished `c`, and
    // the client is gone before the server it talks to.
    std::optional<e2e::TestServer> server;
    e2e::ScreenClient c;
    e2e::MenuWalk walk{c};
};

// Reads the title screen's colours from real screenshots, first with the pointer not yet moved by
// the test, then with it on the button. The three frames at the start give the layout time to
// compute the boxes that `centre` needs.
TEST_F(ScreensOnScreen, TitleScreenColoursAndTheHoveredButton) {
    c.frames(3);
    const fs::path shot = e2e::own_temp_file("title");
    const std::optional<engine::Entity> label = c.find("Quit Game");
    ASSERT_TRUE(label);
    // The search finds the text node; the background colour and the hover state belong to its
    // parent, the button.
    const engine::Entity button = c.world().parent_of(*label);
    const glm::vec2 centre = *c.centre(button);
    // Inside the button, clear of its label.
    const glm::vec2 fill = centre + glm::vec2{100.0f, 0.0f};

    auto image = c.screenshot(shot);
    ASSERT_TRUE(image);
    EXPECT_TRUE(near(pixel(*image, {5.0f, 5.0f}), {26, 26, 38})) << "the screen's background";
    EXPECT_TRUE(near(pixel(*image, fill), {64, 71, 77})) << "a button";

    ASSERT_TRUE(c.move_to(centre));
    // The pointer's move reaches the program through the X server in its own time, so the test
    // waits for the button's colour component to change before it takes the shot. The limit of
    // 5000 counts frames, not milliseconds.
    ASSERT_TRUE(c.frames_until(
        [&] { return c.world().get<engine::ui::BackgroundColor>(button)->color == widgets::button_hovered(); }, 5000));
    image = c.screenshot(shot);
    ASSERT_TRUE(image);
    EXPECT_TRUE(near(pixel(*image, fill), {89, 102, 107})) << "the hovered button";
    std::error_code ec;
    fs::remove(shot, ec);
}

// The password holds a space, so this also shows that typed text passes through the shell as one
// word.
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
    // Searching for a piece of the password catches it even if only part of it were logged.
    EXPECT_EQ(server->read("log").find("s3cret"), std::string::npos);
}

// Runs without a server. `connect` returns once the notice is something other than
// "Connecting...", so the failure text is already there to check.
TEST_F(ScreensOnScreen, AClosedPortIsReportedOnTheServerChoice) {
    ASSERT_NO_FATAL_FAILURE(walk.to_join());
    ASSERT_NO_FATAL_FAILURE(walk.connect(fixture::closed_address()));
    EXPECT_EQ(c.state(), AppState::JoinServer);
    const std::string notice = c.session().notice;
    EXPECT_TRUE(notice.starts_with("Connection failed: ")) << notice;
    // The notice is plain text, so the search must not be limited to clickable nodes.
    EXPECT_TRUE(c.find(notice, false)) << "on the screen";
}

TEST_F(ScreensOnScreen, AnOlderServerSendsTheClientBackToTheServerChoice) {
    server.emplace("version_mismatch");
    ASSERT_NE(server->port(), 0);
    ASSERT_NO_FATAL_FAILURE(walk.to_join());
    ASSERT_NO_FATAL_FAILURE(walk.connect(local(server->port())));
    // `connect` can return as soon as the login screen appears or on some other notice, so the
    // final state is awaited here, with the screen and the notice checked in the same frame.
    ASSERT_TRUE(c.frames_until(
        [&] { return c.state() == AppState::JoinServer && c.session().notice.starts_with("Disconnected: "); }));
    c.frames(2);
    EXPECT_TRUE(c.find(c.session().notice, false)) << c.session().notice;
    // The notice shows that the connection is already over, so `leave` is not used and only the
    // script's result is checked.
    EXPECT_TRUE(server->finished_ok()) << server->read("out");
}

TEST_F(ScreensOnScreen, ARefusedLoginShowsTheReason) {
    ASSERT_NO_FATAL_FAILURE(reach_login("login_refused"));
    // `log_in` returns when the notice changes. It was "Connected." after the greeting, so the
    // refusal's text ends the wait while the state stays at Login.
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
    // The greeting must have come before `log_in` remembers the current notice; if it came later,
    // it would be taken for the answer to the login.
    ASSERT_TRUE(c.frames_until([&] { return c.session().notice == "Connected."; }));
    ASSERT_NO_FATAL_FAILURE(walk.log_in("Tester", "pw"));
    EXPECT_EQ(c.state(), AppState::Characters);
    leave();
    // The whole log is compared, so order matters and extra messages fail. The first Logout comes
    // from Back, the last one from `leave`.
    EXPECT_EQ(server->log(),
              (std::vector<std::string>{"Logout", "Login Tester <password withheld>", "ListCharacters", "Logout"}));
}

// The character screens as drawn: the selected row's colour, the turning
// figure in the list's preview frame, and the creation preview following a
// change of hair.
TEST_F(ScreensOnScreen, TheCharacterScreensDrawTheSelectionAndTheirPreviews) {
    // The same roster answers the login and the later ListCharacters, so the rows stay the same
    // whichever reply the screen was filled from.
    server.emplace(
        e2e::TestServer::Script{"on Login send login_ok 5 roster\n"
                                "on ListCharacters send character_list 5 roster\n"
                                "send connect_ok\n"
                                "expect Logout 120000\n"});
    ASSERT_NE(server->port(), 0);
    ASSERT_NO_FATAL_FAILURE(walk.to_characters(local(server->port()), "Tester", "pw"));
    ASSERT_NO_FATAL_FAILURE(walk.pick("Shade  [Rogue]  Lv 7"));
    const fs::path shot = e2e::own_temp_file("characters");
    // The figure's scene is loaded in the background; it stands once its rig is spawned.
    auto model_standing = [&]<class Marker>(Marker) {
        // The marker argument only serves to pick the type. An entity with the marker but no
        // children is still waiting for its scene and does not count.
        for (engine::Entity e : c.world().query<engine::Entity>(engine::With<Marker>{}))
            if (!c.world().children_of(e).empty()) return true;
        return false;
    };
    ASSERT_TRUE(c.frames_until([&] { return model_standing(screens::CharPreviewModel{}); }, 5000));
    // Children exist before the figure is certain to be on the screen; the extra frames let it be
    // drawn before the shot.
    c.frames(20);

    auto image = c.screenshot(shot);
    ASSERT_TRUE(image);
    std::optional<engine::Entity> selected;
    // Row indices start at 0, so 1 is the second row, the one picked above as "Shade".
    for (auto [e, row] : c.world().query<engine::Entity, const screens::CharacterRow&>())
        if (row.index == 1) selected = e;
    ASSERT_TRUE(selected);
    const auto* row_box = c.world().get<engine::ui::ComputedNode>(*selected);
    // The row's right end, clear of its text.
    EXPECT_TRUE(near(pixel(*image, row_box->position + glm::vec2{row_box->size.x - 12.0f, row_box->size.y / 2}),
                     {51, 153, 179}))
        << "the selected row";
    const engine::Entity frame =
        std::get<0>(*c.world().query<engine::Entity>(engine::With<screens::CharPreviewImage>{}).first());
    // No second image is given, so each sample is compared with the frame's plain background
    // colour; the samples that differ are the figure.
    EXPECT_GT(differing(*image, c.world(), frame, nullptr, {38, 38, 46}), 100u) << "the figure in the preview frame";

    ASSERT_TRUE(c.click("Create New"));
    ASSERT_TRUE(c.frames_until([&] { return c.state() == AppState::CreateCharacter; }, 5000));
    ASSERT_TRUE(c.frames_until([&] { return model_standing(screens::CreatePreviewModel{}); }, 5000));
    c.frames(20);
    // This shot is held in memory because the next one goes to the same path and replaces the
    // file.
    const std::optional<engine::Image> before = c.screenshot(shot);
    ASSERT_TRUE(before);
    ASSERT_TRUE(c.click("Long"));
    ASSERT_TRUE(c.frames_until([&] { return c.session().create_look.hair == "hair_long"; }, 5000));
    // A figure must be standing again before the second shot, or an empty panel would count as a
    // difference too.
    ASSERT_TRUE(c.frames_until([&] { return model_standing(screens::CreatePreviewModel{}); }, 5000));
    c.frames(20);
    image = c.screenshot(shot);
    ASSERT_TRUE(image);
    const engine::Entity panel =
        std::get<0>(*c.world().query<engine::Entity>(engine::With<screens::CreatePreviewImage>{}).first());
    EXPECT_GT(differing(*image, c.world(), panel, &*before), 20u) << "the long hair in the creation preview";
    std::error_code ec;
    fs::remove(shot, ec);
    leave();
}

// A new user's whole road through the character screens and into the world.
TEST_F(ScreensOnScreen, ANewUserCreatesACharacterDeletesOneAndEntersTheWorld) {
    // Goes through create, delete and enter in one session, checking the server's log for what was
    // sent and the session for what came back.
    server.emplace("characters");
    ASSERT_NE(server->port(), 0);
    ASSERT_NO_FATAL_FAILURE(walk.to_characters(local(server->port()), "Tester", "pw"));
    ASSERT_TRUE(c.frames_until([&] { return c.find("Shade  [Rogue]  Lv 7").has_value(); }, 5000));
    EXPECT_EQ(c.session().characters.size(), 3u);

    // The three choices are clicked in this order; then swatch 1 of the skin row and swatch 2 of
    // the hair row are pressed, counted from 0. The log line expected below carries the name, the
    // class, "f", "hair_long" and the two tints of these swatches.
    ASSERT_NO_FATAL_FAILURE(walk.create({"New Hero", {"Rogue", "Female", "Long"}, 1, 2}));
    ASSERT_EQ(c.state(), AppState::Characters) << c.session().notice;
    ASSERT_TRUE(c.frames_until(
        [&] {
            return contains(server->log(),
                            "CreateCharacter New Hero Rogue f hair_long - - 1.12,1.06,0.98 0.5,0.34,0.2");
        },
        5000))
        << server->read("log");

    ASSERT_NO_FATAL_FAILURE(walk.pick("Cleric  [Priest]  Lv 1"));
    ASSERT_TRUE(c.click("Delete Selected"));
    ASSERT_TRUE(c.frames_until([&] { return c.session().notice == "Character deleted"; }));
    // The notice and the shorter list are awaited separately, since either may come first. The one
    // character left has to be the Knight entered below.
    ASSERT_TRUE(c.frames_until([&] { return c.session().characters.size() == 1u; }));
    c.frames(2);
    EXPECT_TRUE(c.frames_until([&] { return c.find("Character deleted", false).has_value(); }, 2000));

    ASSERT_NO_FATAL_FAILURE(walk.enter_world("Knight  [Warrior]  Lv 3"));
    ASSERT_EQ(c.state(), AppState::Game) << c.session().notice;
    c.frames(10);
    // The key is held over ten frames so that the game sees it down while updating. The release
    // must follow, or the key would stay pressed on the display after the test.
    ASSERT_TRUE(c.xdotool("keydown w"));
    c.frames(10);
    ASSERT_TRUE(c.xdotool("keyup w"));
    ASSERT_TRUE(c.frames_until([&] { return contains(server->log(), "Move"); }, 5000)) << server->read("log");
    leave();
}

// Full screen from the title's Settings, as SDL reports the window, and back.
TEST_F(ScreensOnScreen, SettingsTogglesTheWindowBetweenFullScreenAndWindowed) {
    // The guard for the working directory is declared after the directory, so it ends first and
    // the directory is no longer in use when it is removed.
    testing_support::TempDir dir;  // options.json goes here
    testing_support::ScopedCwd cwd(dir.path());
    // The window queries below exist on the SDL backend only, hence the cast from the general
    // backend pointer.
    auto* sdl = dynamic_cast<engine::SdlBackend*>(c.world().resource<engine::Platform>().backend.get());
    ASSERT_NE(sdl, nullptr);
    ASSERT_TRUE(c.click("Settings"));
    ASSERT_TRUE(c.frames_until([&] { return c.find("Fullscreen: Off").has_value(); }));
    c.frames(2);
    ASSERT_TRUE(c.click("Fullscreen: Off"));
    ASSERT_TRUE(c.frames_until([&] {
        // The window must fill the whole display, so the test needs one of 1920 by 1080.
        return sdl->reports_borderless_fullscreen() && sdl->physical_size() == glm::uvec2(1920, 1080) &&
               c.find("Fullscreen: On").has_value();
    }));
    // Read straight after the toggle: the option must be in the file already, without leaving the
    // settings or quitting.
    EXPECT_TRUE(Options::load_from(dir / OPTIONS_FILE).fullscreen);
    c.frames(5);
    // The button's label names the present state, so clicking "Fullscreen: On" is what turns it
    // off.
    ASSERT_TRUE(c.click("Fullscreen: On"));
    ASSERT_TRUE(c.frames_until([&] { return !sdl->reports_borderless_fullscreen(); }));
    EXPECT_FALSE(Options::load_from(dir / OPTIONS_FILE).fullscreen);
}

// An administrator against the test server: the list, a new account, a grant
// the server confirms with a new list, and the own rights revoked.
TEST_F(ScreensOnScreen, AnAdministratorManagesAccountsUntilTheirOwnRightsGo) {
    // Each account is written as name, administrator flag and number of characters: "Tester:1:2"
    // appears as "Tester [ADMIN] (2 ch)" and "guest:0:0" as "guest (0 ch)". The expected messages
    // come in the same order as the clicks below, so a step added there needs its line here.
    server.emplace(
        e2e::TestServer::Script{"on Login send login_ok 5 roster admin\n"
                                "on ListCharacters send character_list 5 roster\n"
                                "send connect_ok\n"
                                "expect AdminListAccounts 120000\n"
                                "send admin_accounts Tester:1:2 guest:0:0\n"
                                "expect AdminCreateAccount 120000\n"
                                "expect AdminSetAdmin 120000\n"
                                "send admin_accounts Tester:1:2 guest:1:0\n"
                                "expect AdminSetAdmin 120000\n"
                                "send admin_status 0\n"
                                "expect Logout 120000\n"});
    ASSERT_NE(server->port(), 0);
    ASSERT_NO_FATAL_FAILURE(walk.to_characters(local(server->port()), "Tester", "pw"));
    ASSERT_TRUE(c.click("Accounts"));
    ASSERT_TRUE(c.frames_until([&] { return c.find("guest (0 ch)", false).has_value(); }));
    EXPECT_TRUE(c.find("Tester [ADMIN] (2 ch)", false));

    ASSERT_NO_FATAL_FAILURE(walk.fill("account name", "newbie", false));
    ASSERT_NO_FATAL_FAILURE(walk.fill("password", "hunter2", true));
    ASSERT_TRUE(c.click("Create Account"));
    // The script sends nothing back for the new account, so there is no change to wait for; a few
    // frames pass before the next click.
    c.frames(5);
    // Only guest can be granted rights, as Tester already has them. Once the list with "guest:1:0"
    // arrives, no row offers Grant, and that is what the next line waits for.
    ASSERT_TRUE(c.click("Grant"));
    ASSERT_TRUE(c.frames_until([&] { return !c.find("Grant").has_value(); })) << "the new list";
    c.frames(2);
    ASSERT_TRUE(c.click("Revoke"));  // the first row: the own account
    // The script answers the revoke with "admin_status 0", which must take the client off the
    // accounts screen and remove the button that leads there.
    ASSERT_TRUE(c.frames_until([&] { return c.state() == AppState::Characters; }));
    c.frames(2);
    EXPECT_FALSE(c.find("Accounts"));
    leave();
    const std::vector<std::string> log = server->log();
    EXPECT_TRUE(contains(log, "AdminCreateAccount newbie <password withheld>")) << server->read("log");
    EXPECT_TRUE(contains(log, "AdminSetAdmin guest 1")) << server->read("log");
    EXPECT_TRUE(contains(log, "AdminSetAdmin Tester 0")) << server->read("log");
    EXPECT_EQ(server->read("log").find("hunter2"), std::string::npos);
}

}  // namespace
