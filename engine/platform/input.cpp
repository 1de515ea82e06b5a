/*
 * Maps key codes to names and back through one table, and folds platform events into the input
 * state of a frame. begin_frame has to run before the frame's events are applied, since it clears
 * the lists and edges that apply fills. The wheel and motion sums then read those lists.
 */
#include "engine/platform/input.hpp"

#include <array>

namespace engine {
namespace {
// The key list expands twice, as a +1 per key for the array size and as the strings, so an index
// here equals the enum value.
constexpr std::array<std::string_view, 0
#define X(name) +1
                     ENGINE_KEY_CODES(X)
#undef X
                     >
    kNames = {
#define X(name) #name,
        ENGINE_KEY_CODES(X)
#undef X
};
}  // namespace

// A value beyond the table gets the first name, "Unidentified".
std::string_view key_code_name(KeyCode code) {
    const auto i = static_cast<std::size_t>(code);
    return i < kNames.size() ? kNames[i] : kNames[0];
}

std::optional<KeyCode> key_code_from_name(std::string_view name) {
    for (std::size_t i = 0; i < kNames.size(); ++i)
        if (kNames[i] == name) return static_cast<KeyCode>(i);
    return std::nullopt;
}

void InputState::begin_frame() {
    keys.clear();
    mouse_buttons.clear();
    keyboard_events.clear();
    mouse_button_events.clear();
    wheel_events.clear();
    motion_events.clear();
    close_requested = false;
}

void InputState::apply(const PlatformEvent& event) {
    // std::visit needs an overload for every alternative, so a new event type does not compile
    // until it is handled here.
    struct Visitor {
        InputState& s;
        void operator()(const KeyboardInput& e) {
            // Unidentified keys would all share one held entry, and releasing one would release
            // the others. They are still recorded as events below, as are repeats.
            if (e.key_code != KeyCode::Unidentified) {
                if (e.state == ButtonState::Pressed)
                    s.keys.press(e.key_code);
                else
                    s.keys.release(e.key_code);
            }
            s.keyboard_events.push_back(e);
        }
        void operator()(const MouseButtonInput& e) {
            if (e.state == ButtonState::Pressed)
                s.mouse_buttons.press(e.button);
            else
                s.mouse_buttons.release(e.button);
            s.mouse_button_events.push_back(e);
        }
        void operator()(const CursorMoved& e) { s.cursor = e.position; }
        void operator()(const CursorLeft&) { s.cursor.reset(); }
        void operator()(const MouseWheel& e) { s.wheel_events.push_back(e); }
        void operator()(const MouseMotion& e) { s.motion_events.push_back(e); }
        void operator()(const WindowCloseRequested&) { s.close_requested = true; }
        void operator()(const WindowResized&) {}
        void operator()(const WindowFocused& e) {
            s.focused = e.focused;
            // Releases that happen while another window has the focus never
            // reach us; without this a key would stay held for ever.
            if (!e.focused) {
                // Unlike reset_all, this leaves a just_released edge for each held key, so code
                // waiting for a release still sees it.
                s.keys.release_all();
                s.mouse_buttons.release_all();
            }
        }
    };
    std::visit(Visitor{*this}, event);
}

glm::vec2 InputState::wheel_lines() const {
    glm::vec2 sum(0.0f);
    for (const auto& w : wheel_events)
        if (w.unit == MouseScrollUnit::Line) sum += glm::vec2(w.x, w.y);
    return sum;
}

glm::vec2 InputState::motion_delta() const {
    glm::vec2 sum(0.0f);
    for (const auto& m : motion_events) sum += m.delta;
    return sum;
}

}  // namespace engine
