// The SDL backend in a real window under Xvfb: settings changed while
// running, key codes and logical keys from real X key events, the clipboard.
#include "engine/platform/window.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

using namespace engine;

namespace {
std::vector<PlatformEvent> pump_for(SdlBackend& b, int ms) {
    std::vector<PlatformEvent> all;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < until) {
        auto e = b.poll_events();
        all.insert(all.end(), e.begin(), e.end());
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return all;
}
std::vector<KeyboardInput> presses(const std::vector<PlatformEvent>& events) {
    std::vector<KeyboardInput> out;
    for (const auto& e : events)
        if (const auto* k = std::get_if<KeyboardInput>(&e); k && k->state == ButtonState::Pressed) out.push_back(*k);
    return out;
}
}  // namespace

TEST(SdlWindow, SettingsChangeWhileRunning) {
    auto b = SdlBackend::create({"first", {320, 240}, WindowMode::Windowed, true, true});
    ASSERT_TRUE(b);
    EXPECT_EQ(b->physical_size(), glm::uvec2(320, 240));
    WindowSettings s = b->settings();
    s.title = "second";
    s.physical_size = {400, 300};
    s.vsync = false;
    b->apply_settings(s);
    pump_for(*b, 100);
    EXPECT_EQ(b->physical_size(), glm::uvec2(400, 300));
    EXPECT_EQ(b->settings().title, "second");

    s.physical_size = {0, 0};  // refused, logged: the window keeps its size
    b->apply_settings(s);
    pump_for(*b, 50);
    EXPECT_EQ(b->physical_size(), glm::uvec2(400, 300));
    EXPECT_EQ(b->settings().physical_size, glm::uvec2(400, 300));
}

TEST(SdlWindow, ZeroSizedWindowIsOpenedAtOnePixel) {
    auto b = SdlBackend::create({"zero", {0, 0}, WindowMode::Windowed, true, true});
    ASSERT_TRUE(b);
    EXPECT_GE(b->physical_size().x, 1u);
}

TEST(SdlWindow, KeyCodesAndLogicalKeysFromTheXServer) {
    auto b = SdlBackend::create({"pelmora key test window", {200, 200}, WindowMode::Windowed, true, false});
    ASSERT_TRUE(b);
    pump_for(*b, 200);
    // Other tests may open windows on the same display: focus ours right
    // before typing. xdotool's search aborts when another window vanishes
    // during its walk, before any key is sent; then it is simply tried again.
    int status = -1;
    for (int attempt = 0; attempt < 5 && status != 0; ++attempt) {
        status = std::system(
            "xdotool search --name '^pelmora key test window$' windowfocus --sync "
            "key --delay 20 shift+a Return KP_Enter space F5 1 >/dev/null 2>&1");
        if (status != 0) pump_for(*b, 50);
    }
    ASSERT_EQ(status, 0);
    const auto keys = presses(pump_for(*b, 400));
    std::vector<std::pair<KeyCode, LogicalKey>> got;
    for (const auto& k : keys)
        if (k.key_code != KeyCode::ShiftLeft) got.emplace_back(k.key_code, k.logical_key);
    std::string seen;
    for (const auto& [code, logical] : got) seen += std::string(key_code_name(code)) + "/" + logical.text + " ";
    ASSERT_EQ(got.size(), 6u) << seen;
    EXPECT_EQ(got[0].first, KeyCode::KeyA);
    EXPECT_EQ(got[0].second, LogicalKey::character("A"));  // the text, with shift applied
    EXPECT_EQ(got[1].first, KeyCode::Enter);
    EXPECT_TRUE(got[1].second.is(NamedKey::Enter));
    EXPECT_EQ(got[2].first, KeyCode::NumpadEnter);
    EXPECT_TRUE(got[2].second.is(NamedKey::Enter));
    EXPECT_EQ(got[3].first, KeyCode::Space);
    EXPECT_TRUE(got[3].second.is(NamedKey::Space));  // a named key: it carries no text
    EXPECT_EQ(got[4].first, KeyCode::F5);
    EXPECT_EQ(got[5].first, KeyCode::Digit1);
    EXPECT_EQ(got[5].second, LogicalKey::character("1"));
}

TEST(SdlWindow, ClipboardAcceptsText) {
    auto b = SdlBackend::create({"clip", {100, 100}, WindowMode::Windowed, true, false});
    ASSERT_TRUE(b);
    EXPECT_TRUE(b->clipboard().set_text("grip values"));
}
