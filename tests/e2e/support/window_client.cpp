#include "support/window_client.hpp"

#include <filesystem>

#include "engine/anim/player.hpp"
#include "engine/asset/scene.hpp"
#include "engine/platform/platform_plugin.hpp"
#include "engine/render/render_plugin.hpp"
#include "world/mod.hpp"

namespace e2e {

WindowClient::WindowClient(const std::string& title, glm::uvec2 size) {
    app.add_plugins(engine::PlatformPlugin{{title, size, engine::WindowMode::Windowed, false, false}},
                    engine::RenderPlugin{});
    app.add_plugin(engine::AssetPlugin{std::filesystem::path(PELMORA_BINARY_DIR) / "assets"});
    app.add_plugin(engine::AnimationPlugin{});
    add_client_resources(app);
    app.add_plugin(world::WorldPlugin{});
    add_net_systems(app);
}

bool WindowClient::has_window() { return world().resource<engine::Platform>().backend->has_window(); }

}  // namespace e2e
