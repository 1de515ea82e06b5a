/*
 * Feeds hand-made key, mouse, cursor, wheel and focus events to InputState and checks what it then
 * reports; no window is involved. A test opens a frame with begin_frame(), sends events through
 * apply(), then reads the state. The order matters because begin_frame() drops the edges and
 * messages of the frame before, while held buttons and the cursor position live on. The first test
 * only checks that key names convert both ways.
 */
#include "engine/platform/input.hpp"

#include <gtest/gtest.h>

using namespace engine;

namespace {
// The logical key is always "x", since the tests that use this helper look keys up by their
// physical code alone.
KeyboardInput key(KeyCode code, ButtonState state, bool repeat = false) {
    return {code, LogicalKey::character("x"), state, repeat};
}
constexpr auto Down = ButtonState::Pressed;
constexpr auto Up = ButtonState::Released;
}  // namespace

TEST(KeyCodeNames, W3CNamesRoundTrip) {
    const std::pair<KeyCode, const char*> cases[] = {
        {KeyCode::KeyW, "KeyW"},     {KeyCode::ArrowUp, "ArrowUp"}, {KeyCode::ControlLeft, "ControlLeft"},
        {KeyCode::Escape, "Escape"}, {KeyCode::Enter, "Enter"},     {KeyCode::NumpadEnter, "NumpadEnter"},
        {KeyCode::F1, "F1"},         {KeyCode::F12, "F12"},         {KeyCode::Digit0, "Digit0"},
        {KeyCode::Digit9, "Digit9"}, {KeyCode::Space, "Space"},     {KeyCode::NumpadDecimal, "NumpadDecimal"},
    };
    for (const auto& [code, name] : cases) {
        EXPECT_EQ(key_code_name(code), name);
        EXPECT_EQ(key_code_from_name(name), code);
    }
    // Lookup by name is case-sensitive: "keyw" gives no value, while "KeyW" is found.
    EXPECT_FALSE(key_code_from_name("keyw"));
    EXPECT_NE(KeyCode::Enter, KeyCode::NumpadEnter);
}

TEST(ButtonInput, EdgesLastOneFrame) {
    InputState s;
    s.begin_frame();
    s.apply(key(KeyCode::KeyW, Down));
    EXPECT_TRUE(s.keys.pressed(KeyCode::KeyW));
    EXPECT_TRUE(s.keys.just_pressed(KeyCode::KeyW));

    s.begin_frame();  // held
    EXPECT_TRUE(s.keys.pressed(KeyCode::KeyW));
    EXPECT_FALSE(s.keys.just_pressed(KeyCode::KeyW));

    s.apply(key(KeyCode::KeyW, Down, true));  // auto-repeat: a message, no new edge
    EXPECT_FALSE(s.keys.just_pressed(KeyCode::KeyW));
    // One message and not two: the begin_frame() above emptied the list that held the first press.
    ASSERT_EQ(s.keyboard_events.size(), 1u);
    EXPECT_TRUE(s.keyboard_events[0].repeat);

    s.begin_frame();
    s.apply(key(KeyCode::KeyW, Up));
    EXPECT_FALSE(s.keys.pressed(KeyCode::KeyW));
    EXPECT_TRUE(s.keys.just_released(KeyCode::KeyW));
    s.begin_frame();
    EXPECT_FALSE(s.keys.just_released(KeyCode::KeyW));
    EXPECT_TRUE(s.keyboard_events.empty());
}

TEST(ButtonInput, TapWithinOneFrameShowsBothEdges) {
    InputState s;
    s.begin_frame();
    s.apply(MouseButtonInput{MouseButton::Left, Down});
    s.apply(MouseButtonInput{MouseButton::Left, Up});
    // Edges are kept apart from the held state. Down then up leaves the button not held, yet a
    // reader that looks once per frame still learns of the tap.
    EXPECT_TRUE(s.mouse_buttons.just_pressed(MouseButton::Left));
    EXPECT_TRUE(s.mouse_buttons.just_released(MouseButton::Left));
    EXPECT_FALSE(s.mouse_buttons.pressed(MouseButton::Left));
    EXPECT_EQ(s.mouse_button_events.size(), 2u);
}

TEST(ButtonInput, ReleaseOfUnheldButtonIsNoEdge) {
    ButtonInput<KeyCode> b;
    b.release(KeyCode::KeyA);
    EXPECT_FALSE(b.just_released(KeyCode::KeyA));
}

TEST(InputState, FocusLossReleasesHeldButtons) {
    InputState s;
    s.begin_frame();
    s.apply(key(KeyCode::ShiftLeft, Down));
    s.apply(MouseButtonInput{MouseButton::Right, Down});
    // A new frame clears the press edges, so what is seen below comes from the focus change alone.
    s.begin_frame();
    // The window may never hear of a key let go while another window has focus, so losing focus
    // has to release everything held.
    s.apply(WindowFocused{false});
    EXPECT_FALSE(s.keys.pressed(KeyCode::ShiftLeft));
    EXPECT_TRUE(s.keys.just_released(KeyCode::ShiftLeft));
    EXPECT_FALSE(s.mouse_buttons.pressed(MouseButton::Right));
    EXPECT_FALSE(s.focused);
}

TEST(InputState, CursorAbsentOutsideWindowAndWheelInLines) {
    InputState s;
    EXPECT_FALSE(s.cursor);
    s.begin_frame();
    s.apply(CursorMoved{{10.5f, 20.0f}});
    ASSERT_TRUE(s.cursor);
    EXPECT_EQ(*s.cursor, glm::vec2(10.5f, 20.0f));
    s.apply(MouseWheel{MouseScrollUnit::Line, 0, 1});
    s.apply(MouseWheel{MouseScrollUnit::Line, 0, 1});
    s.apply(MouseWheel{MouseScrollUnit::Pixel, 0, 40});
    s.apply(MouseMotion{{3, -1}});
    s.apply(MouseMotion{{2, 2}});
    // Only line units are summed: 1 + 1 = 2, and the 40 pixels are left out.
    EXPECT_EQ(s.wheel_lines(), glm::vec2(0, 2));
    EXPECT_EQ(s.wheel_events.size(), 3u);  // pixel deltas stay available as given
    // Motion adds up over the frame: (3, -1) + (2, 2) = (5, 1).
    EXPECT_EQ(s.motion_delta(), glm::vec2(5, 1));
    s.begin_frame();
    EXPECT_TRUE(s.cursor);  // the cursor stays where it was
    EXPECT_EQ(s.wheel_lines(), glm::vec2(0));
    s.apply(CursorLeft{});
    EXPECT_FALSE(s.cursor);
}

TEST(InputState, TextWithoutKeyIsAPressMessageOnly) {
    InputState s;
    s.begin_frame();
    // Text may come with no known physical key, here the two UTF-8 bytes of é. Holding
    // Unidentified as a key could leave it down with no matching release.
    s.apply(KeyboardInput{KeyCode::Unidentified, LogicalKey::character("\xC3\xA9"), Down, false});
    ASSERT_EQ(s.keyboard_events.size(), 1u);
    EXPECT_TRUE(s.keyboard_events[0].logical_key.is_character());
    EXPECT_TRUE(s.keys.get_pressed().empty());  // no physical key got stuck
}
