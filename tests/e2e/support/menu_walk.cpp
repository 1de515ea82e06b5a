/*
 * Drives the real client window with xdotool, as a player would, and walks it through the menus.
 * `ScreenClient` builds the whole app and turns positions and texts into pointer and key input,
 * while `MenuWalk` strings these into steps from the title to the world. Input arrives through the
 * X server some frames later, so each step runs frames until the session, the state or a component
 * shows its effect. The steps assert their starting screen, so they must be called in the menus'
 * order.
 */
#include "support/menu_walk.hpp"

#include "ui/screens/create.hpp"

#include <gtest/gtest.h>

#include <system_error>

#include "../../client/support/ui_driver.hpp"
#include "engine/anim/player.hpp"
#include "engine/asset/scene.hpp"
#include "engine/platform/platform_plugin.hpp"
#include "engine/render/render_plugin.hpp"
#include "engine/ui/ui.hpp"
#include "startup.hpp"
#include "ui/widgets.hpp"

namespace e2e {

namespace fs = std::filesystem;

namespace {

// `text` as one shell word.
std::string quoted(std::string_view text) {
    // Inside single quotes the shell leaves everything alone except the quote itself, which is
    // closed, escaped and reopened: it's becomes 'it'\''s'.
    std::string out = "'";
    for (char ch : text) {
        if (ch == '\'')
            out += "'\\''";
        else
            out += ch;
    }
    return out + "'";
}

}  // namespace

ScreenClient::ScreenClient() {
    const fs::path assets = fs::path(PELMORA_BINARY_DIR) / "assets";
    // The engine's plugins go in before `build_client_app`. The window's title is the same
    // constant by which `xdotool` later finds the window.
    app.add_plugins(engine::PlatformPlugin{{TITLE, {1280, 720}, engine::WindowMode::Windowed, false, false}},
                    engine::RenderPlugin{}, engine::AssetPlugin{assets}, engine::AnimationPlugin{},
                    engine::ui::UiPlugin{assets / "fonts" / "DejaVuSans.ttf"});
    Options options;
    options.frame_limit = 1000;
    client::build_client_app(app, options);
    // One frame runs here so that start-up is done before a test first looks at the world.
    app.update();
}

bool ScreenClient::has_window() { return world().resource<engine::Platform>().backend->has_window(); }

std::optional<engine::Entity> ScreenClient::find(std::string_view text, bool clickable) {
    return ui_driver::find_text(world(), text, clickable);
}

std::optional<glm::vec2> ScreenClient::centre(engine::Entity node) { return ui_driver::centre(world(), node); }

bool ScreenClient::xdotool(const std::string& actions) { return xdotool_on(TITLE, actions); }

bool ScreenClient::move_to(glm::vec2 at) {
    // Layout positions are scaled to window pixels: with a factor of 2, (100, 50) becomes 200 50.
    // Fractions are dropped.
    const float scale = world().resource<engine::Window>().scale_factor;
    return xdotool("mousemove --window %1 " + std::to_string(static_cast<int>(at.x * scale)) + " " +
                   std::to_string(static_cast<int>(at.y * scale)));
}

bool ScreenClient::click_at(glm::vec2 at) {
    if (!move_to(at)) return false;
    // Let the pointer's position arrive before the press, as a hand would.
    frames(5);
    return xdotool("click 1");
}

bool ScreenClient::click(std::string_view text) {
    // The search is for clickable nodes, so a plain text with the same words is passed over.
    const std::optional<engine::Entity> node = find(text);
    if (!node) {
        ADD_FAILURE() << "nothing clickable shows \"" << text << "\"";
        return false;
    }
    return click_at(centre(*node).value_or(glm::vec2{0.0f}));
}

bool ScreenClient::type(std::string_view text) { return xdotool("type --delay 15 " + quoted(text)); }

bool ScreenClient::key(std::string_view name) { return xdotool("key " + std::string(name)); }

std::optional<engine::Image> ScreenClient::screenshot(const fs::path& path) {
    std::error_code ec;
    // A file left at this path would satisfy the wait below at once and an old picture would be
    // returned; tests do take several shots to one path.
    fs::remove(path, ec);
    world().resource_mut<engine::Screenshots>().save_to(path);
    // An empty file does not count as a shot yet. After 2000 frames without one the caller gets
    // nullopt.
    if (!frames_until([&] { return fs::exists(path) && fs::file_size(path, ec) > 0; }, 2000)) return std::nullopt;
    return engine::load_image(path, engine::ImageFormat::Rgba8Linear);
}

void MenuWalk::fill(std::string_view placeholder, const std::string& text, bool masked) {
    // The field is found by its placeholder, so this works only while that text is showing. The
    // text node's parent is the field itself.
    const std::optional<engine::Entity> label = c_.find(placeholder);
    ASSERT_TRUE(label) << "no field shows \"" << placeholder << "\"";
    const engine::Entity field = c_.world().parent_of(*label);
    ASSERT_TRUE(c_.world().has<TextField>(field));
    ASSERT_TRUE(c_.click(placeholder));
    // Keys go to the focused field, so typing has to wait until the click has moved the focus
    // here.
    ASSERT_TRUE(c_.frames_until([&] { return c_.world().resource<TextFocus>().field == field; }, 2000));
    ASSERT_TRUE(c_.type(text));
    // Characters arrive over many frames; waiting for the full text keeps a following Return from
    // sending half of it. `masked` only keeps the password out of the failure message.
    ASSERT_TRUE(c_.frames_until([&] { return c_.world().get<TextField>(field)->text == text; }, 5000))
        << "typed \"" << (masked ? std::string("<password>") : text) << "\", the field holds \""
        << (masked ? std::string("<password>") : c_.world().get<TextField>(field)->text) << "\"";
}

void MenuWalk::to_join() {
    ASSERT_EQ(c_.state(), AppState::Intro);
    ASSERT_TRUE(c_.click("Join Server"));
    ASSERT_TRUE(c_.frames_until([&] { return c_.state() == AppState::JoinServer; }, 5000));
    c_.frames(2);  // laid out
}

void MenuWalk::connect(const std::string& address) {
    ASSERT_NO_FATAL_FAILURE(fill("server ip (e.g. 127.0.0.1)", address, false));
    ASSERT_TRUE(c_.key("Return"));
    // Returns on success and on failure alike, so callers must check the state. "Connecting..." is
    // only a step on the way and does not end the wait.
    ASSERT_TRUE(c_.frames_until([&] {
        const std::string& notice = c_.session().notice;
        return c_.state() == AppState::Login || (!notice.empty() && notice != "Connecting...");
    }));
    c_.frames(2);
}

void MenuWalk::log_in(const std::string& account, const std::string& password) {
    ASSERT_EQ(c_.state(), AppState::Login);
    ASSERT_NO_FATAL_FAILURE(fill("account name", account, false));
    ASSERT_NO_FATAL_FAILURE(fill("password", password, true));
    // A copy, because the session's notice is about to change. A reply that repeats the same text
    // would not end the wait.
    const std::string before = c_.session().notice;
    ASSERT_TRUE(c_.key("Return"));
    ASSERT_TRUE(c_.frames_until([&] { return c_.state() == AppState::Characters || c_.session().notice != before; }));
    c_.frames(2);
}

void MenuWalk::to_login(const std::string& address) {
    ASSERT_NO_FATAL_FAILURE(to_join());
    ASSERT_NO_FATAL_FAILURE(connect(address));
    ASSERT_EQ(c_.state(), AppState::Login) << c_.session().notice;
    // The greeting sets the notice and whether accounts may be created.
    ASSERT_TRUE(c_.frames_until([&] { return c_.session().notice == "Connected."; }));
    c_.frames(2);
}

void MenuWalk::to_characters(const std::string& address, const std::string& account, const std::string& password) {
    ASSERT_NO_FATAL_FAILURE(to_login(address));
    ASSERT_NO_FATAL_FAILURE(log_in(account, password));
    ASSERT_EQ(c_.state(), AppState::Characters) << c_.session().notice;
}

void MenuWalk::pick(const std::string& row) {
    ASSERT_EQ(c_.state(), AppState::Characters);
    ASSERT_TRUE(c_.frames_until([&] { return c_.find(row).has_value(); }, 5000)) << "no row \"" << row << "\"";
    ASSERT_TRUE(c_.click(row));
    // A selection counts once `selected` is a valid index into the list; with an empty list no
    // value passes. The row must also be on the screen again, in case the list is redrawn.
    ASSERT_TRUE(c_.frames_until(
        [&] {
            const Session& s = c_.session();
            return s.selected < s.characters.size() && c_.find(row).has_value();
        },
        5000));
    c_.frames(2);
}

void MenuWalk::enter_world(const std::string& row) {
    ASSERT_NO_FATAL_FAILURE(pick(row));
    const std::string before = c_.session().notice;
    // This button is on the character screen, though its label is the same as the one `to_join`
    // clicks on the title.
    ASSERT_TRUE(c_.click("Join Server"));
    ASSERT_TRUE(c_.frames_until([&] { return c_.state() == AppState::Game || c_.session().notice != before; }));
    c_.frames(2);
}

void MenuWalk::press_swatch(std::uint8_t row, std::size_t index) {
    std::optional<engine::Entity> swatch;
    std::size_t i = 0;
    // The counter moves only on swatches of the wanted row, as the second test is skipped for the
    // others. Row 1 with index 2 gives the third hair swatch in the query's order.
    for (auto [e, t] : c_.world().query<engine::Entity, const screens::TintButton&>())
        if (t.row == row && i++ == index) swatch = e;
    ASSERT_TRUE(swatch) << "no swatch " << index << " in row " << int(row);
    const std::optional<glm::vec2> at = c_.centre(*swatch);
    ASSERT_TRUE(at);
    ASSERT_TRUE(c_.click_at(*at));
    ASSERT_TRUE(c_.frames_until(
        [&] {
            const Session& s = c_.session();
            const auto& wanted = c_.world().get<screens::TintButton>(*swatch)->color;
            // Row 0 sets the skin and any other row the hair colour; the press has worked when the
            // look holds the swatch's own colour.
            return (row == 0 ? s.create_look.skin : s.create_look.hair_color) == wanted;
        },
        5000));
}

void MenuWalk::create(const NewCharacter& hero) {
    ASSERT_EQ(c_.state(), AppState::Characters);
    ASSERT_TRUE(c_.click("Create New"));
    ASSERT_TRUE(c_.frames_until([&] { return c_.state() == AppState::CreateCharacter; }, 5000)) << c_.session().notice;
    c_.frames(2);
    ASSERT_NO_FATAL_FAILURE(fill("character name", hero.name, false));
    for (const std::string& choice : hero.choices) {
        ASSERT_TRUE(c_.click(choice)) << choice;
        c_.frames(3);
    }
    // Without a value the swatch row is left alone and the screen's own colour stays.
    if (hero.skin_swatch) {
        ASSERT_NO_FATAL_FAILURE(press_swatch(0, *hero.skin_swatch));
    }
    if (hero.hair_swatch) {
        ASSERT_NO_FATAL_FAILURE(press_swatch(1, *hero.hair_swatch));
    }
    // Taken just before the press, so that earlier notices do not end the wait. A refused creation
    // stays on this screen with a new notice, which the caller tells apart by the state.
    const std::string before = c_.session().notice;
    ASSERT_TRUE(c_.click("Create"));
    ASSERT_TRUE(c_.frames_until([&] { return c_.state() == AppState::Characters || c_.session().notice != before; }));
    c_.frames(2);
}

}  // namespace e2e
