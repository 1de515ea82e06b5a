// The client in a real window of its own title, with its pointer and keys
// driven through the X server. Either the client core (platform, renderer,
// asset loader, animation player and the world plugin as it ships; the tests
// play the menu screens' part) or the whole client on the default art as
// start-up builds it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <glm/vec2.hpp>

#include "engine/render/image.hpp"
#include "support/client_core.hpp"

namespace e2e {

enum class ClientParts { Core, Whole };

class WindowClient : public ClientApp {
public:
    explicit WindowClient(std::string title, glm::uvec2 size = {640, 360}, ClientParts parts = ClientParts::Core);
    // False when no display could be opened.
    bool has_window();
    // An xdotool command on this window ("%1" names it).
    bool xdotool(const std::string& actions);
    // The X pointer to a point of the window in logical pixels.
    bool mouse_to(glm::vec2 logical);
    // The window as drawn once `file` (replaced) has been written.
    std::optional<engine::Image> screenshot(const std::filesystem::path& file);
    // In Game with the own character spawned.
    bool in_world();

private:
    std::string title_;
};

// The automatic login's switches for a client about to be built: the
// scenarios' character, "Tester:a-password:Knight", into the server at
// `port`, and `extra` switches. Unset again by enter_world or at the latest
// when this goes, so that no later client of the process logs in by itself.
//
//   e2e::AutoLogin login(server.port());
//   ASSERT_TRUE(login.ok);
//   Program p;
//   if (!p.has_window()) GTEST_SKIP() << "no display";
//   ASSERT_TRUE(login.enter_world(p));
class AutoLogin {
public:
    explicit AutoLogin(std::uint16_t port, std::vector<std::pair<std::string, std::string>> extra = {});
    ~AutoLogin();
    AutoLogin(const AutoLogin&) = delete;
    AutoLogin& operator=(const AutoLogin&) = delete;

    // Runs frames until the client stands in the world (and `also` holds);
    // then unsets the switches. False if it never did.
    template <class Also>
    bool enter_world(WindowClient& c, Also also) {
        if (!c.frames_until([&] { return c.in_world() && also(); })) return false;
        unset();
        return true;
    }
    bool enter_world(WindowClient& c) {
        return enter_world(c, [] { return true; });
    }
    void unset();

    bool ok = true;  // every switch was set

private:
    std::vector<std::string> names_;
};

}  // namespace e2e
