/*
 * Builds a client with a real window and drives it with xdotool and the frame loop, and sets the
 * environment switches for an automatic login. The constructor assembles either the whole client
 * or its core from plugins. An AutoLogin is made before the client and holds its switches until
 * the client is in the world or the object goes.
 */
#include "support/window_client.hpp"

#include <system_error>

#include "engine/anim/player.hpp"
#include "engine/asset/scene.hpp"
#include "engine/platform/env.hpp"
#include "engine/platform/platform_plugin.hpp"
#include "engine/render/render_plugin.hpp"
#include "engine/ui/ui.hpp"
#include "startup.hpp"
#include "state.hpp"
#include "support/window_input.hpp"
#include "world/entities.hpp"
#include "world/mod.hpp"

namespace e2e {

namespace fs = std::filesystem;

WindowClient::WindowClient(std::string title, glm::uvec2 size, ClientParts parts) : title_(std::move(title)) {
    const fs::path assets = fs::path(PELMORA_BINARY_DIR) / "assets";
    // title_ is used here because the parameter has already been moved from.
    app.add_plugins(engine::PlatformPlugin{{title_, size, engine::WindowMode::Windowed, false, false}},
                    engine::RenderPlugin{});
    app.add_plugin(engine::AssetPlugin{assets});
    app.add_plugin(engine::AnimationPlugin{});
    if (parts == ClientParts::Whole) {
        app.add_plugin(engine::ui::UiPlugin{assets / "fonts" / "DejaVuSans.ttf"});
        client::build_client_app(app, Options{});
        return;
    }
    add_client_resources(app);
    app.add_plugin(world::WorldPlugin{});
    add_net_systems(app);
}

bool WindowClient::has_window() { return world().resource<engine::Platform>().backend->has_window(); }

bool WindowClient::xdotool(const std::string& actions) { return e2e::xdotool(*this, title_, actions); }

bool WindowClient::mouse_to(glm::vec2 logical) {
    // Logical pixels become window pixels, cut to whole numbers: at scale 1.5, (100, 50) moves to
    // (150, 75).
    const float s = world().resource<engine::Window>().scale_factor;
    return xdotool("mousemove --window %1 " + std::to_string(static_cast<int>(logical.x * s)) + " " +
                   std::to_string(static_cast<int>(logical.y * s)));
}

std::optional<engine::Image> WindowClient::screenshot(const fs::path& file) {
    std::error_code ec;
    // An old picture must go first, since the file's existence is the sign that the new one was
    // written.
    fs::remove(file, ec);
    world().resource_mut<engine::Screenshots>().save_to(file);
    if (!frames_until([&] { return fs::exists(file); }, 500)) return std::nullopt;
    frames(2);
    return engine::load_image(file);
}

bool WindowClient::in_world() {
    return state() == AppState::Game && world().query<engine::Entity>(engine::With<world::LocalPlayer>{}).count() == 1;
}

AutoLogin::AutoLogin(std::uint16_t port, std::vector<std::pair<std::string, std::string>> extra) {
    extra.insert(extra.begin(), {{"PELMORA_AUTOLOGIN", "Tester:a-password:Knight"},
                                 {"PELMORA_ADDR", "127.0.0.1:" + std::to_string(port)}});
    for (const auto& [name, value] : extra) {
        // A failure is remembered and the loop goes on; the name is listed either way, so unset()
        // covers it too.
        if (!engine::set_env_var(name, value)) ok = false;
        names_.push_back(name);
    }
}

AutoLogin::~AutoLogin() { unset(); }

void AutoLogin::unset() {
    for (const std::string& name : names_) engine::unset_env_var(name);
    // With the list empty, a second call does nothing, so the destructor is harmless after
    // enter_world().
    names_.clear();
}

}  // namespace e2e
