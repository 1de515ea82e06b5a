// Input typed into a real window through the X server, and pixels read back
// from a screenshot of it.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <string>

#include <glm/glm.hpp>

#include "engine/render/image.hpp"
#include "support/client_core.hpp"

namespace e2e {

// Runs an xdotool command on the window titled `title` ("%1" names it),
// retrying while other windows of the display come and go during its search.
inline bool xdotool(ClientApp& c, const std::string& title, const std::string& actions) {
    const std::string cmd =
        "xdotool search --name '^" + title + "$' windowfocus --sync " + actions + " >/dev/null 2>&1";
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (std::system(cmd.c_str()) == 0) return true;
        c.frames(50);
    }
    return false;
}

// The sRGB bytes of the pixel at (x, y) of an RGBA image.
inline glm::ivec3 pixel(const engine::Image& shot, float x, float y) {
    const std::size_t i = (static_cast<std::size_t>(y) * shot.size.x + static_cast<std::size_t>(x)) * 4;
    return {shot.data[i], shot.data[i + 1], shot.data[i + 2]};
}

inline bool near(glm::ivec3 a, glm::ivec3 b, int tolerance = 3) {
    const glm::ivec3 d = glm::abs(a - b);
    return d.x <= tolerance && d.y <= tolerance && d.z <= tolerance;
}

}  // namespace e2e
