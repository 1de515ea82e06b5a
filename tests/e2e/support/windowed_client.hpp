// The whole client in a real window of its own title, on the default art,
// with its pointer and keys driven through the X server.
#pragma once

#include <filesystem>
#include <string>
#include <utility>

#include <glm/glm.hpp>

#include "engine/anim/player.hpp"
#include "engine/asset/scene.hpp"
#include "engine/platform/platform_plugin.hpp"
#include "engine/render/render_plugin.hpp"
#include "engine/ui/ui.hpp"
#include "startup.hpp"
#include "state.hpp"
#include "support/client_core.hpp"
#include "support/window_input.hpp"

namespace e2e {

class WindowedClient : public ClientApp {
public:
    WindowedClient(std::string title, glm::uvec2 size) : title_(std::move(title)) {
        const std::filesystem::path assets = std::filesystem::path(PELMORA_BINARY_DIR) / "assets";
        app.add_plugins(engine::PlatformPlugin{{title_, size, engine::WindowMode::Windowed, false, false}},
                        engine::RenderPlugin{}, engine::AssetPlugin{assets}, engine::AnimationPlugin{},
                        engine::ui::UiPlugin{assets / "fonts" / "DejaVuSans.ttf"});
        client::build_client_app(app, Options{});
    }

    bool xdotool(const std::string& actions) { return e2e::xdotool(*this, title_, actions); }
    // The X pointer to a point of the window in logical pixels.
    bool mouse_to(glm::vec2 logical) {
        const float s = world().resource<engine::Window>().scale_factor;
        return xdotool("mousemove --window %1 " + std::to_string(static_cast<int>(logical.x * s)) + " " +
                       std::to_string(static_cast<int>(logical.y * s)));
    }

private:
    std::string title_;
};

}  // namespace e2e
