/*
 * Covers the small platform services that need no window: environment variables, the program's
 * directory, frame time, the clipboards and the headless backend. Each is driven directly, without
 * an App. The variable test changes the environment of the whole process and cleans up after
 * itself.
 */
#include "engine/platform/clipboard.hpp"
#include "engine/platform/env.hpp"
#include "engine/platform/time.hpp"
#include "engine/platform/window.hpp"

#include <gtest/gtest.h>

#include <filesystem>

using namespace engine;

TEST(Env, SetMeansPresentWithValidText) {
    const char* name = "ENGINE_TEST_ENV_VAR";
    // Clears any value inherited from the shell, so the absent case is tested first.
    ASSERT_TRUE(unset_env_var(name));
    EXPECT_FALSE(env_var(name));
    EXPECT_FALSE(env_is_set(name));

    ASSERT_TRUE(set_env_var(name, ""));
    ASSERT_TRUE(env_var(name));
    EXPECT_EQ(*env_var(name), "");  // empty counts as set

    ASSERT_TRUE(set_env_var(name, "caf\xC3\xA9"));
    EXPECT_EQ(env_var(name), "caf\xC3\xA9");

    // The byte 0xFF never occurs in UTF-8.
    ASSERT_TRUE(set_env_var(name, "bad\xFF"));
    EXPECT_FALSE(env_var(name));  // not valid text: as if absent
    unset_env_var(name);
}

TEST(Env, ExecutableDirHoldsThisProgram) {
    const auto dir = executable_dir();
    ASSERT_TRUE(dir);
    EXPECT_TRUE(std::filesystem::is_directory(*dir));
    // The name is compared by its beginning, so an ending such as a file extension does not
    // matter.
    bool found = false;
    for (const auto& e : std::filesystem::directory_iterator(*dir))
        found |= e.path().filename().string().rfind("engine_tests", 0) == 0;
    EXPECT_TRUE(found);
}

TEST(Time, DeltaAndElapsed) {
    Time t;
    using namespace std::chrono;
    // Later times are this one plus a fixed offset, so the test never sleeps and the results are
    // exact.
    const auto start = steady_clock::now();
    t.update(start);
    EXPECT_EQ(t.delta_secs(), 0.0f);  // nothing to measure against yet
    t.update(start + milliseconds(250));
    EXPECT_DOUBLE_EQ(t.delta_secs_f64(), 0.25);
    t.update(start + milliseconds(750));
    // Delta counts from the previous update, 750 - 250 ms, while elapsed is the sum, 0.25 + 0.5.
    EXPECT_DOUBLE_EQ(t.delta_secs_f64(), 0.5);
    EXPECT_DOUBLE_EQ(t.elapsed_secs_f64(), 0.75);
    EXPECT_FLOAT_EQ(t.elapsed_secs(), 0.75f);
    // A negative step counts as zero, so elapsed time never runs backwards.
    t.advance_by(-1.0);
    EXPECT_EQ(t.delta_secs(), 0.0f);
    EXPECT_DOUBLE_EQ(t.elapsed_secs_f64(), 0.75);
}

TEST(Clipboard, RecordingFakeRecordsAndRefuses) {
    RecordingClipboard c;
    EXPECT_TRUE(c.set_text("one"));
    c.fail = true;
    const auto r = c.set_text("two");
    EXPECT_FALSE(r);
    EXPECT_EQ(r.error, "clipboard unavailable");
    // A refused text is not recorded.
    EXPECT_EQ(c.texts, std::vector<std::string>{"one"});
}

TEST(Clipboard, SystemClipboardReportsMissingVideo) {
    SystemClipboard c;  // no window backend in this program
    const auto r = c.set_text("x");
    EXPECT_FALSE(r);
    EXPECT_FALSE(r.error.empty());
}

TEST(HeadlessBackend, DeliversPushedEventsOnceAndKeepsSettings) {
    HeadlessBackend b({"Title", {800, 600}, WindowMode::Windowed, true, true});
    b.set_scale_factor(2.0f);
    EXPECT_FALSE(b.has_window());
    EXPECT_EQ(b.logical_size(), glm::vec2(400, 300));
    b.push(KeyboardInput{KeyCode::KeyW, LogicalKey::character("w"), ButtonState::Pressed, false});
    b.push(CursorLeft{});
    EXPECT_EQ(b.poll_events().size(), 2u);
    // Polling hands over the queue and empties it, so no event is seen twice.
    EXPECT_TRUE(b.poll_events().empty());
    WindowSettings s = b.settings();
    s.mode = WindowMode::BorderlessFullscreen;
    s.physical_size = {1920, 1080};
    b.apply_settings(s);
    EXPECT_EQ(b.settings(), s);
    // With no real window to resize, the headless size follows the settings at once.
    EXPECT_EQ(b.physical_size(), glm::uvec2(1920, 1080));
}
