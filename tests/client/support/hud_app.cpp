/*
 * Assembles the headless app that HUD tests drive. The icon files are written first, then come the
 * engine plugins, the state at Intro and the resources, and after those HudPlugin and the teardown
 * run on leaving Game. The closing frame requests no state change, so a test moves on to Game
 * itself through go().
 */
#include "support/hud_app.hpp"

namespace testing_support {

HudApp::HudApp(const std::vector<std::string>& icons) {
    for (const std::string& rel : icons) {
        std::filesystem::create_directories((assets / rel).parent_path());
        // 4 × 4 pixels of four bytes make 64 bytes, each 200.
        EXPECT_TRUE(engine::save_png(assets / rel, {4, 4}, std::vector<std::uint8_t>(4 * 4 * 4, 200)));
    }
    // assets is declared before app, so the app is destroyed first, while the directory object
    // still exists.
    app.add_plugins(engine::PlatformPlugin::headless_with({"hud", {1920, 1080}, engine::WindowMode::Windowed}),
                    engine::AssetPlugin{assets.path(), 1},
                    engine::ui::UiPlugin{"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"});
    app.init_state(AppState::Intro);
    engine::World& w = app.world();
    w.init_resource<Session>();
    w.init_resource<WorldState>();
    w.init_resource<PlayerData>();
    w.init_resource<CurrentTarget>();
    w.init_resource<GatherProgress>();
    w.init_resource<CastProgress>();
    w.init_resource<TextFocus>();
    w.init_resource<world::input::KeyboardCaptured>();
    w.init_resource<world::camera::CharView>();
    app.add_plugin(hud::HudPlugin{});
    app.add_systems(engine::OnExit(AppState::Game), engine::system("teardown_game", world::teardown_game));
    // The HUD's input is ordered against the world's picking and the menu
    // widgets' text fields, scenes against the animation player: all left
    // out here.
    for (const char* label : {"pick_system", "placement_system", "text_field_system", "AnimationSystems"})
        app.allow_missing_label(label);
    app.update();
}

}  // namespace testing_support
