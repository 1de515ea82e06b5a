// PelmoraGame client entry point. Takes no arguments.
#include <filesystem>
#include <optional>
#include <string>

#include <spdlog/spdlog.h>

#include "crashlog.hpp"
#include "engine/anim/player.hpp"
#include "engine/app/app.hpp"
#include "engine/asset/scene.hpp"
#include "engine/platform/env.hpp"
#include "engine/platform/platform_plugin.hpp"
#include "engine/render/render_plugin.hpp"
#include "engine/ui/ui.hpp"
#include "startup.hpp"
#include "state.hpp"

int main() {
    // 1. The crash log comes first, so that everything after it is covered.
    const bool log_open = crashlog::init().has_value();

    // 2. Exercises the fatal-error hook and the crash log.
    if (engine::env_is_set("PELMORA_CRASH_TEST")) crashlog::fatal("crash test");

    // 3. Settings. What went wrong is logged once the log file takes events.
    OptionsRead settings = Options::read(OPTIONS_FILE);
    Options options = std::move(settings.options);

    // 4-5. Where the assets are.
    const std::filesystem::path exe_dir = engine::executable_dir().value_or(std::filesystem::path{});
    const client::AssetRoot asset_root = client::choose_asset_root(exe_dir);

    // 6-8. Build tag, banner, window title.
    const std::string tag = client::build_tag();
    crashlog::banner(client::banner_text(tag, exe_dir, asset_root.path));
    const std::string title = client::window_title(tag);

    // 9. The application. Only with an open log file does the logging
    // facility get the file layer; without one its lines go to standard
    // error. Level and filter stay at their defaults.
    std::optional<crashlog::LogLayer> layer;
    if (log_open) {
        layer = crashlog::log_layer();
    } else {
        crashlog::log_to_stderr();
    }
    if (layer) spdlog::default_logger()->sinks().push_back(layer->events);
    // Time-stamped, so the start-up's length can be read off the log.
    spdlog::info("[startup] banner written");
    if (settings.warning) spdlog::warn("{}", *settings.warning);
    if (!asset_root.found) spdlog::error("{}", client::missing_assets_text(asset_root));
    engine::App app;
    if (layer && layer->spans) app.add_span_observer(layer->spans);
    engine::WindowSettings window;
    window.title = title;
    window.physical_size = {1920, 1080};
    window.mode = options.fullscreen ? engine::WindowMode::BorderlessFullscreen : engine::WindowMode::Windowed;
    window.vsync = options.vsync;
    const std::filesystem::path assets = std::filesystem::u8path(client::path_text_lossy(asset_root.path));
    // Without an asset directory the font is not looked for either: the line
    // above has said why nothing shows.
    const std::filesystem::path font = asset_root.found ? assets / "fonts" / "DejaVuSans.ttf" : std::filesystem::path{};
    app.add_plugins(engine::PlatformPlugin{window}, engine::RenderPlugin{}, engine::AssetPlugin{assets},
                    engine::AnimationPlugin{}, engine::ui::UiPlugin{font});

    // 10-14.
    client::build_client_app(app, std::move(options));

    // 15. Runs until the application is asked to exit; its exit value is not
    // the process status.
    app.run();
    return 0;
}
