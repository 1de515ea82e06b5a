// The client core in a window: the platform, renderer, asset loader and
// animation player, and the world plugin as it ships. The tests play the
// menu screens' part.
#pragma once

#include <string>

#include <glm/vec2.hpp>

#include "support/client_core.hpp"

namespace e2e {

class WindowClient : public ClientApp {
public:
    explicit WindowClient(const std::string& title, glm::uvec2 size = {640, 360});
    // False when no display could be opened.
    bool has_window();
};

}  // namespace e2e
