#pragma once
// Keyboard and mouse input: physical key codes by their W3C names, logical
// keys that carry text, button state with per-frame edges, cursor, wheel and
// motion. The backends turn OS events into PlatformEvent values; InputState
// applies them, so a headless test and a real window share one code path.

#include <glm/vec2.hpp>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace engine {

#define ENGINE_KEY_CODES(X)                                                                                           \
    X(Unidentified)                                                                                                   \
    X(KeyA) X(KeyB) X(KeyC) X(KeyD) X(KeyE) X(KeyF) X(KeyG) X(KeyH) X(KeyI) X(KeyJ) X(KeyK) X(KeyL) X(KeyM) X(KeyN)   \
        X(KeyO) X(KeyP) X(KeyQ) X(KeyR) X(KeyS) X(KeyT) X(KeyU) X(KeyV) X(KeyW) X(KeyX) X(KeyY) X(KeyZ) X(Digit0)     \
            X(Digit1) X(Digit2) X(Digit3) X(Digit4) X(Digit5) X(Digit6) X(Digit7) X(Digit8) X(Digit9) X(F1) X(F2)     \
                X(F3) X(F4) X(F5) X(F6) X(F7) X(F8) X(F9) X(F10) X(F11) X(F12) X(Escape) X(Enter) X(NumpadEnter)      \
                    X(Tab) X(Space) X(Backspace) X(Delete) X(Insert) X(Home) X(End) X(PageUp) X(PageDown) X(ArrowUp)  \
                        X(ArrowDown) X(ArrowLeft) X(ArrowRight) X(ShiftLeft) X(ShiftRight) X(ControlLeft)             \
                            X(ControlRight) X(AltLeft) X(AltRight) X(MetaLeft) X(MetaRight) X(CapsLock) X(NumLock)    \
                                X(ScrollLock) X(PrintScreen) X(Pause) X(ContextMenu) X(Minus) X(Equal) X(BracketLeft) \
                                    X(BracketRight) X(Backslash) X(IntlBackslash) X(Semicolon) X(Quote) X(Backquote)  \
                                        X(Comma) X(Period) X(Slash) X(Numpad0) X(Numpad1) X(Numpad2) X(Numpad3)       \
                                            X(Numpad4) X(Numpad5) X(Numpad6) X(Numpad7) X(Numpad8) X(Numpad9)         \
                                                X(NumpadAdd) X(NumpadSubtract) X(NumpadMultiply) X(NumpadDivide)      \
                                                    X(NumpadDecimal)

enum class KeyCode : std::uint16_t {
#define X(name) name,
    ENGINE_KEY_CODES(X)
#undef X
};

// "KeyW", "ArrowUp", ...; and back (exact match).
std::string_view key_code_name(KeyCode code);
std::optional<KeyCode> key_code_from_name(std::string_view name);

// Keys that carry no text, by meaning rather than position.
enum class NamedKey : std::uint16_t {
    Enter,
    Tab,
    Space,
    Backspace,
    Escape,
    Delete,
    Insert,
    Home,
    End,
    PageUp,
    PageDown,
    ArrowUp,
    ArrowDown,
    ArrowLeft,
    ArrowRight,
    Shift,
    Control,
    Alt,
    Meta,
    CapsLock,
    NumLock,
    ScrollLock,
    PrintScreen,
    Pause,
    ContextMenu,
    F1,
    F2,
    F3,
    F4,
    F5,
    F6,
    F7,
    F8,
    F9,
    F10,
    F11,
    F12,
};

struct LogicalKey {
    enum class Kind : std::uint8_t { Unidentified, Named, Character };
    Kind kind = Kind::Unidentified;
    NamedKey named = NamedKey::Enter;  // meaningful when kind == Named
    std::string text;                  // UTF-8, when kind == Character

    static LogicalKey key(NamedKey k) { return {Kind::Named, k, {}}; }
    static LogicalKey character(std::string t) { return {Kind::Character, NamedKey::Enter, std::move(t)}; }
    bool is(NamedKey k) const { return kind == Kind::Named && named == k; }
    bool is_character() const { return kind == Kind::Character; }
    bool operator==(const LogicalKey&) const = default;
};

enum class MouseButton : std::uint8_t { Left, Right, Middle, Back, Forward, Other };
enum class ButtonState : std::uint8_t { Pressed, Released };

// Pressed / just pressed / just released. An auto-repeated press of a held
// button is no new edge. Both edges may be set in one frame (a tap).
template <class T>
class ButtonInput {
public:
    void press(T b) {
        if (!contains(pressed_, b)) {
            pressed_.push_back(b);
            add(just_pressed_, b);
        }
    }
    void release(T b) {
        if (erase(pressed_, b)) add(just_released_, b);
    }
    void release_all() {
        for (T b : pressed_) add(just_released_, b);
        pressed_.clear();
    }
    bool pressed(T b) const { return contains(pressed_, b); }
    bool just_pressed(T b) const { return contains(just_pressed_, b); }
    bool just_released(T b) const { return contains(just_released_, b); }
    bool any_pressed(std::initializer_list<T> bs) const {
        return std::any_of(bs.begin(), bs.end(), [&](T b) { return pressed(b); });
    }
    bool any_just_pressed(std::initializer_list<T> bs) const {
        return std::any_of(bs.begin(), bs.end(), [&](T b) { return just_pressed(b); });
    }
    // Ends a frame's edges; the held set stays.
    void clear() {
        just_pressed_.clear();
        just_released_.clear();
    }
    // Forgets everything, e.g. when the window loses focus.
    void reset_all() {
        pressed_.clear();
        clear();
    }
    const std::vector<T>& get_pressed() const { return pressed_; }
    const std::vector<T>& get_just_pressed() const { return just_pressed_; }
    const std::vector<T>& get_just_released() const { return just_released_; }
    bool operator==(const ButtonInput&) const = default;

private:
    static bool contains(const std::vector<T>& v, T b) { return std::find(v.begin(), v.end(), b) != v.end(); }
    static void add(std::vector<T>& v, T b) {
        if (!contains(v, b)) v.push_back(b);
    }
    static bool erase(std::vector<T>& v, T b) {
        auto it = std::find(v.begin(), v.end(), b);
        if (it == v.end()) return false;
        v.erase(it);
        return true;
    }
    std::vector<T> pressed_, just_pressed_, just_released_;
};

// ---- events, in the order the OS delivered them ----
struct KeyboardInput {
    KeyCode key_code = KeyCode::Unidentified;
    LogicalKey logical_key;
    ButtonState state = ButtonState::Pressed;
    bool repeat = false;
};
struct MouseButtonInput {
    MouseButton button = MouseButton::Left;
    ButtonState state = ButtonState::Pressed;
};
struct CursorMoved {
    glm::vec2 position{0.0f};  // logical pixels, origin top left
};
struct CursorLeft {};
enum class MouseScrollUnit : std::uint8_t { Line, Pixel };
struct MouseWheel {
    MouseScrollUnit unit = MouseScrollUnit::Line;
    float x = 0.0f, y = 0.0f;  // lines: ±1 per notch, y up is away from the user
};
struct MouseMotion {
    glm::vec2 delta{0.0f};
};
struct WindowCloseRequested {};
struct WindowResized {
    glm::uvec2 physical_size{0};
    float scale_factor = 1.0f;
};
struct WindowFocused {
    bool focused = true;
};

using PlatformEvent = std::variant<KeyboardInput, MouseButtonInput, CursorMoved, CursorLeft, MouseWheel, MouseMotion,
                                   WindowCloseRequested, WindowResized, WindowFocused>;

// Everything input-related that one frame sees.
struct InputState {
    ButtonInput<KeyCode> keys;
    ButtonInput<MouseButton> mouse_buttons;
    std::optional<glm::vec2> cursor;  // logical pixels; absent outside the window
    std::vector<KeyboardInput> keyboard_events;
    std::vector<MouseButtonInput> mouse_button_events;
    std::vector<MouseWheel> wheel_events;
    std::vector<MouseMotion> motion_events;
    bool close_requested = false;
    bool focused = true;

    // Drops last frame's edges and messages; held buttons and the cursor stay.
    void begin_frame();
    void apply(const PlatformEvent& event);
    void apply_all(const std::vector<PlatformEvent>& events) {
        for (const auto& e : events) apply(e);
    }
    // Sums of this frame's wheel (in lines; pixel deltas are not converted) and motion.
    glm::vec2 wheel_lines() const;
    glm::vec2 motion_delta() const;
};

}  // namespace engine
