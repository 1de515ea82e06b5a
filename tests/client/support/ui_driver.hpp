// Plays the player at the UI: finds a node by the text it shows, clicks at its
// laid-out centre and types keys, through an App's headless backend. The
// lookups work on any App, so window tests use them too.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include <glm/vec2.hpp>

#include "engine/app/app.hpp"
#include "engine/ecs/world.hpp"
#include "engine/platform/platform_plugin.hpp"
#include "engine/platform/utf8.hpp"
#include "engine/ui/ui.hpp"

namespace ui_driver {

// The first text node in spawn order that shows exactly `text` and that the
// last layout gave a size (a hidden node has none). With `clickable`, only
// texts on something that takes the pointer count: the label of a button or
// field, not a title with the same words.
inline std::optional<engine::Entity> find_text(engine::World& world, std::string_view text, bool clickable = false) {
    for (auto [e, shown, computed] :
         world.query<engine::Entity, const engine::ui::Text&, const engine::ui::ComputedNode&>()) {
        if (shown.text != text || computed.size.x <= 0.0f || computed.size.y <= 0.0f) continue;
        if (!clickable) return e;
        for (engine::Entity up = e; !up.is_null(); up = world.parent_of(up))
            if (world.has<engine::ui::Interaction>(up)) return e;
    }
    return std::nullopt;
}

// The node's centre in the window's logical pixels, from the last layout.
inline std::optional<glm::vec2> centre(const engine::World& world, engine::Entity e) {
    const auto* computed = world.get<engine::ui::ComputedNode>(e);
    if (computed == nullptr) return std::nullopt;
    return computed->position + computed->size * 0.5f;
}

// The text a node shows, or "" without one.
inline std::string text_of(const engine::World& world, engine::Entity e) {
    const auto* t = world.get<engine::ui::Text>(e);
    return t ? t->text : std::string{};
}

// The logical key a physical key gives on a plain keyboard, for the keys the
// screens and text fields care about.
inline engine::LogicalKey logical_key_of(engine::KeyCode code) {
    using engine::KeyCode;
    using engine::LogicalKey;
    using engine::NamedKey;
    switch (code) {
        case KeyCode::Enter:
        case KeyCode::NumpadEnter:
            return LogicalKey::key(NamedKey::Enter);
        case KeyCode::Backspace:
            return LogicalKey::key(NamedKey::Backspace);
        case KeyCode::Tab:
            return LogicalKey::key(NamedKey::Tab);
        case KeyCode::Escape:
            return LogicalKey::key(NamedKey::Escape);
        case KeyCode::Space:
            return LogicalKey::key(NamedKey::Space);
        case KeyCode::Delete:
            return LogicalKey::key(NamedKey::Delete);
        case KeyCode::ArrowLeft:
            return LogicalKey::key(NamedKey::ArrowLeft);
        default:
            return {};
    }
}

// Input for an App with the headless platform. `queue_*` only pushes events
// for the next frame; the others also run the frames they need.
class HeadlessUi {
public:
    explicit HeadlessUi(engine::App& app) : app_(app) {}

    void frame(int n = 1) {
        for (int i = 0; i < n; ++i) app_.update();
    }

    // The node showing `text`, failing the test when there is none.
    engine::Entity node(std::string_view text) {
        const std::optional<engine::Entity> e = find_text(app_.world(), text);
        EXPECT_TRUE(e.has_value()) << "no node shows \"" << text << "\"";
        return e.value_or(engine::Entity::null());
    }
    // The clickable node showing `text`, failing the test when there is none.
    engine::Entity clickable(std::string_view text) {
        const std::optional<engine::Entity> e = find_text(app_.world(), text, true);
        EXPECT_TRUE(e.has_value()) << "nothing clickable shows \"" << text << "\"";
        return e.value_or(engine::Entity::null());
    }

    void queue_move(glm::vec2 at) { backend().push(engine::CursorMoved{at}); }
    void queue_press() {
        backend().push(engine::MouseButtonInput{engine::MouseButton::Left, engine::ButtonState::Pressed});
    }
    void queue_release() {
        backend().push(engine::MouseButtonInput{engine::MouseButton::Left, engine::ButtonState::Released});
    }
    // The pointer over the node showing `text`, its button going down.
    void queue_press_on(std::string_view text) {
        queue_move(centre(app_.world(), clickable(text)).value_or(glm::vec2{-1.0f}));
        queue_press();
    }
    void queue_key(engine::KeyCode code, engine::ButtonState state = engine::ButtonState::Pressed) {
        backend().push(engine::KeyboardInput{code, logical_key_of(code), state, false});
    }
    // A press and release of `code` in one frame.
    void queue_tap(engine::KeyCode code) {
        queue_key(code, engine::ButtonState::Pressed);
        queue_key(code, engine::ButtonState::Released);
    }
    // Each character as the platform sends it: a key with text, the space bar as a named key.
    void queue_text(std::string_view text) {
        for (std::size_t i = 0; i < text.size();) {
            const std::size_t n = engine::next_utf8(text, i).length;
            const std::string ch(text.substr(i, n));
            i += n;
            if (ch == " ") {
                queue_tap(engine::KeyCode::Space);
                continue;
            }
            backend().push(engine::KeyboardInput{engine::KeyCode::Unidentified, engine::LogicalKey::character(ch),
                                                 engine::ButtonState::Pressed, false});
        }
    }

    // Presses on the node showing `text` for one frame, then releases.
    void click(std::string_view text) {
        queue_press_on(text);
        frame();
        queue_release();
        frame();
    }
    void click_at(glm::vec2 at) {
        queue_move(at);
        queue_press();
        frame();
        queue_release();
        frame();
    }
    void type(std::string_view text) {
        queue_text(text);
        frame();
    }
    void tap(engine::KeyCode code) {
        queue_tap(code);
        frame();
    }

private:
    engine::HeadlessBackend& backend() { return *app_.world().resource<engine::Platform>().headless(); }
    engine::App& app_;
};

}  // namespace ui_driver
