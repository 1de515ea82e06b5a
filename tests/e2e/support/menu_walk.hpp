// The whole client in a real window, driven from outside through the X
// server (xdotool) as a player would, and the walk through the menus: title,
// server choice, login. Screen tests further down the road extend the walk.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <glm/vec2.hpp>

#include "engine/render/image.hpp"
#include "support/client_core.hpp"

namespace e2e {

// The program as start-up builds it, in a window of its own.
class ScreenClient : public ClientApp {
public:
    static constexpr const char* TITLE = "pelmora screens e2e";

    ScreenClient();
    bool has_window();

    // The node showing `text` (a clickable one when `clickable`), if laid out.
    std::optional<engine::Entity> find(std::string_view text, bool clickable = true);
    // The node's laid-out centre in the window's logical pixels.
    std::optional<glm::vec2> centre(engine::Entity node);
    // An xdotool command on this client's window.
    bool xdotool(const std::string& actions);
    // Moves the pointer to a point of the window (logical pixels) and clicks.
    bool click_at(glm::vec2 at);
    // Clicks the node showing `text` at its laid-out centre.
    bool click(std::string_view text);
    bool move_to(glm::vec2 at);
    // Types into the focused window, character by character.
    bool type(std::string_view text);
    // Presses and releases a key by its X name ("Return", "KP_Enter").
    bool key(std::string_view name);
    // The window as drawn a frame from now.
    std::optional<engine::Image> screenshot(const std::filesystem::path& path);
};

// The menus' road. Each step waits until the screen it leads to is up, or
// until the screen shows why not; use under ASSERT_NO_FATAL_FAILURE.
class MenuWalk {
public:
    explicit MenuWalk(ScreenClient& client) : c_(client) {}

    // Title → server choice.
    void to_join();
    // Types `address` into the address field and presses Enter; ends on the
    // login screen or on a notice of this screen other than "Connecting...".
    void connect(const std::string& address);
    // Types the account and the password, then presses Enter; ends on the
    // character list or on a notice of the login screen.
    void log_in(const std::string& account, const std::string& password);
    // Title, server choice and a connection to `address`, greeted by its server.
    void to_login(const std::string& address);
    // The whole road: title, server choice, login, character list.
    void to_characters(const std::string& address, const std::string& account, const std::string& password);
    // On the character list: presses the row showing `row` and waits for its highlight.
    void pick(const std::string& row);
    // Picks `row` and presses Join Server; ends in the game or on a notice.
    void enter_world(const std::string& row);
    // What a new character is made of on the creation screen: each entry a
    // button label pressed in turn ("Rogue", "Female", "Long"), then the
    // swatches by their place in the skin and the hair colour row.
    struct NewCharacter {
        std::string name;
        std::vector<std::string> choices;
        std::optional<std::size_t> skin_swatch, hair_swatch;
    };
    // From the list: Create New, the name and choices, Create; ends back on
    // the list or on a notice of the creation screen.
    void create(const NewCharacter& hero);
    // Clicks the field showing `placeholder`, waits for its focus, types
    // `text` and waits until the field holds it (a masked text is not shown
    // in a failure).
    void fill(std::string_view placeholder, const std::string& text, bool masked);

private:
    void press_swatch(std::uint8_t row, std::size_t index);
    ScreenClient& c_;
};

}  // namespace e2e
