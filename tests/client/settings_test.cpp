// The settings screen in the whole client headless: each button's effect on
// `Options`, on options.json, on its label and on the primary window, and
// where "Back" leads.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/platform/platform_plugin.hpp"
#include "support/screens_app.hpp"
#include "support/temp_dir.hpp"
#include "ui/screens/settings.hpp"

namespace {

using engine::WindowMode;

// Drives the settings screen by clicking its labels and compares four places that must agree: the
// Options resource, the options file on disk, the window settings and the label text. Each test
// first calls `open`, which builds a client and goes through the title's Settings button, so that
// "Back" has a state to return to. The working directory is a temporary one, which keeps the saved
// file apart from other runs.
class SettingsTest : public ::testing::Test {
protected:
    // A client whose options.json held `options`, on the settings screen
    // opened from the title.
    void open(Options options = fixture::fast_options()) {
        // Calling this again replaces the client; the new one is built before the old one is
        // destroyed. The ASSERT below only leaves this function, so callers wrap the call in
        // ASSERT_NO_FATAL_FAILURE to stop as well.
        app_ = std::make_unique<fixture::ScreensApp>(options);
        app().ui.click("Settings");
        ASSERT_EQ(app().state(), AppState::Settings);
        app().ui.frame();  // laid out
    }
    fixture::ScreensApp& app() { return *app_; }
    const Options& options() { return app().world().resource<Options>(); }
    const engine::WindowSettings& window() { return app().world().resource<engine::Window>().settings; }
    const std::vector<engine::WindowSettings>& applied() {
        return app().world().resource<engine::Platform>().headless()->applied();
    }
    std::filesystem::path file() { return dir_ / OPTIONS_FILE; }
    // Reads the file anew on each call, so a comparison with it tests what was written and not
    // what is in memory.
    Options saved() { return Options::load_from(file()); }
    std::string limit_text() { return ui_driver::text_of(app().world(), app().the<screens::SettingsValuesText>()); }

    // The order of these members matters: `cwd_` takes its path from `dir_`, and destruction runs
    // in reverse, so the client goes first, while the directory is still in place.
    testing_support::TempDir dir_;
    testing_support::ScopedCwd cwd_{dir_.path()};
    std::unique_ptr<fixture::ScreensApp> app_;
};

TEST_F(SettingsTest, FrameLimitStepsStayWithinThirtyAndThreeSixtyWithoutWrapping) {
    struct Case {
        std::uint32_t from;
        const char* button;
        int presses;
        std::uint32_t to;
    };
    constexpr std::uint32_t MAX = 4294967295u;
    // "-" only enforces the lower bound and "+" only the upper one: 1000 goes down to 990 and 5
    // goes up to 15, both still outside the range, while 5 with "-" is raised to 30. At MAX - 5,
    // adding 10 in 32 bits would wrap to 4, so the result must be 360 instead.
    const Case cases[] = {
        {240, "-", 21, 30}, {240, "-", 23, 30},  {240, "+", 12, 360}, {240, "+", 14, 360},    {5, "-", 1, 30},
        {5, "+", 1, 15},    {1000, "+", 1, 360}, {1000, "-", 1, 990}, {35, "-", 1, 30},       {45, "-", 1, 35},
        {0, "-", 1, 30},    {0, "+", 1, 10},     {MAX, "+", 1, 360},  {MAX - 5, "+", 1, 360}, {MAX, "-", 1, MAX - 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.from << " " << c.button << " x" << c.presses);
        Options start = fixture::fast_options();
        start.frame_limit = c.from;
        ASSERT_NO_FATAL_FAILURE(open(start));
        EXPECT_EQ(limit_text(), "Frame Limit: " + std::to_string(c.from));
        for (int i = 0; i < c.presses; ++i) app().ui.click(c.button);
        EXPECT_EQ(options().frame_limit, c.to);
        EXPECT_EQ(saved().frame_limit, c.to);
        EXPECT_EQ(limit_text(), "Frame Limit: " + std::to_string(c.to));
    }
}

TEST_F(SettingsTest, BackWithoutAChangeWritesNothingAndLeavesTheWindowAlone) {
    ASSERT_NO_FATAL_FAILURE(open());
    const engine::WindowSettings before = window();
    const std::size_t changes = applied().size();
    app().ui.click("Back");
    app().ui.frame();
    EXPECT_EQ(app().state(), AppState::Intro);
    // No file may exist at all, which also shows that building the client and opening the screen
    // did not write one.
    EXPECT_FALSE(std::filesystem::exists(file()));
    EXPECT_EQ(window(), before);
    EXPECT_EQ(applied().size(), changes);
}

TEST_F(SettingsTest, FullscreenAppliesAndSavesInThePressFrame) {
    ASSERT_NO_FATAL_FAILURE(open());
    EXPECT_TRUE(ui_driver::find_text(app().world(), "Fullscreen: Off"));
    app().ui.queue_press_on("Fullscreen: Off");
    app().ui.frame();
    EXPECT_EQ(window().mode, WindowMode::BorderlessFullscreen);
    EXPECT_TRUE(saved().fullscreen);
    // The label and the backend's list are checked a frame later than the window and the file, so
    // only the latter two are required in the press frame.
    app().ui.queue_release();
    app().ui.frame();
    EXPECT_TRUE(ui_driver::find_text(app().world(), "Fullscreen: On"));
    ASSERT_FALSE(applied().empty());
    EXPECT_EQ(applied().back().mode, WindowMode::BorderlessFullscreen) << "the backend was given the mode";

    app().ui.click("Fullscreen: On");
    EXPECT_EQ(window().mode, WindowMode::Windowed);
    EXPECT_FALSE(saved().fullscreen);
    EXPECT_TRUE(ui_driver::find_text(app().world(), "Fullscreen: Off"));
}

TEST_F(SettingsTest, VsyncAndEveryChangeRewriteBothWindowSettings) {
    ASSERT_NO_FATAL_FAILURE(open());
    app().ui.click("VSync: Off");
    EXPECT_TRUE(window().vsync);
    EXPECT_TRUE(saved().vsync);
    EXPECT_TRUE(ui_driver::find_text(app().world(), "VSync: On"));

    // Something else set the window apart from the options; a frame-limit
    // press puts both back.
    auto& w = app().world().resource_mut<engine::Window>();
    w.settings.mode = WindowMode::BorderlessFullscreen;
    w.settings.vsync = false;
    // The options hold windowed mode with VSync on, the opposite of what the window was just
    // given, so both fields must be rewritten although only the frame limit changed.
    app().ui.click("+");
    EXPECT_EQ(window().mode, WindowMode::Windowed);
    EXPECT_TRUE(window().vsync);
    EXPECT_EQ(saved(), options());
}

TEST_F(SettingsTest, BackReturnsToTheStateThatOpenedTheScreen) {
    ASSERT_NO_FATAL_FAILURE(open());
    app().ui.click("Back");
    EXPECT_EQ(app().state(), AppState::Intro);

    // `go` skips the title's button, which is what normally records the return state, so it is set
    // by hand.
    app().world().resource_mut<SettingsReturn>().state = AppState::Game;
    app().go(AppState::Settings);
    app().ui.frame();
    app().ui.click("Back");
    EXPECT_EQ(app().state(), AppState::Game);
}

}  // namespace
