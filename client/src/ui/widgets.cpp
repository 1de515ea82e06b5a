#include "ui/widgets.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "engine/ecs/world.hpp"
#include "engine/platform/utf8.hpp"
#include "engine/ui/text.hpp"
#include "engine/ui/ui.hpp"
#include "ui/hud/hud_state.hpp"

namespace widgets {

using engine::ChildSpawner;
using engine::Color;
using engine::Entity;
using engine::World;
namespace ui = engine::ui;

// ----------------------------------------------------------------- palette ---

Color text_color(float alpha) { return Color::srgb(0.95f, 0.95f, 0.95f, alpha); }
Color screen_background() { return Color::srgb(0.1f, 0.1f, 0.15f); }
Color button_color() { return Color::srgb(0.25f, 0.28f, 0.3f); }
Color button_hovered() { return Color::srgb(0.35f, 0.4f, 0.42f); }
Color button_pressed() { return Color::srgb(0.2f, 0.6f, 0.7f); }
Color field_background() { return Color::srgb(0.15f, 0.15f, 0.18f); }
Color focus_border() { return Color::srgb(0.3f, 0.5f, 0.7f); }
Color frame_color() { return Color::srgb(0.35f, 0.38f, 0.42f); }
Color notice_color() { return Color::srgb(0.9f, 0.3f, 0.3f); }

// ---------------------------------------------------------------- builders ---

engine::EntityCommands spawn_screen_root(engine::Commands& commands) {
    ui::Node node;
    node.width = ui::Val::Percent(100);
    node.height = ui::Val::Percent(100);
    node.flex_direction = ui::FlexDirection::Column;
    node.justify_content = ui::JustifyContent::Center;
    node.align_items = ui::AlignItems::Center;
    node.row_gap = ui::Val::Px(14);
    return commands.spawn(std::move(node), ui::BackgroundColor{screen_background()}, MenuRoot{});
}

void spawn_title(ChildSpawner& parent, std::string text, float font_size) {
    ui::Node node;
    node.margin.bottom = ui::Val::Px(20);
    parent.spawn(std::move(node), ui::Text{std::move(text)}, ui::TextFont{font_size}, ui::TextColor{text_color()});
}

engine::EntityCommands spawn_menu_button(ChildSpawner& parent, std::string label) {
    ui::Node node;
    node.width = ui::Val::Px(240);
    node.height = ui::Val::Px(64);
    node.justify_content = ui::JustifyContent::Center;
    node.align_items = ui::AlignItems::Center;
    engine::EntityCommands button =
        parent.spawn(std::move(node), ui::BorderRadius{6}, ui::BackgroundColor{button_color()}, ui::Interaction::None);
    button.with_children([&](ChildSpawner& c) {
        c.spawn(ui::Node{}, ui::Text{std::move(label)}, ui::TextFont{22}, ui::TextColor{text_color()});
    });
    return button;
}

engine::EntityCommands spawn_text_field(ChildSpawner& parent, std::string placeholder, std::size_t max_len,
                                        std::uint8_t mode) {
    ui::Node node;
    node.width = ui::Val::Px(300);
    node.height = ui::Val::Px(40);
    node.padding = ui::UiRect::px(10, 10, 0, 0);
    node.border = ui::UiRect::all(ui::Val::Px(2));
    node.justify_content = ui::JustifyContent::Start;
    node.align_items = ui::AlignItems::Center;
    TextField field{"", placeholder, max_len, mode};
    const FieldDisplay shown = field_display(field, false);
    engine::EntityCommands entity =
        parent.spawn(std::move(node), ui::BorderRadius{4}, ui::BackgroundColor{field_background()},
                     ui::BorderColor{Color::none()}, ui::Interaction::None, std::move(field));
    entity.with_children([&](ChildSpawner& c) {
        // One line: a long text runs on rather than breaking inside the field.
        c.spawn(ui::Node{}, ui::Text{shown.text}, ui::TextFont{18}, ui::TextColor{shown.color},
                ui::TextLayout{ui::JustifyText::Left, false}, TextFieldLabel{});
    });
    return entity;
}

engine::EntityCommands spawn_nudge_button(ChildSpawner& parent, std::string label) {
    ui::Node node;
    node.width = ui::Val::Px(26);
    node.height = ui::Val::Px(24);
    node.justify_content = ui::JustifyContent::Center;
    node.align_items = ui::AlignItems::Center;
    engine::EntityCommands button =
        parent.spawn(std::move(node), ui::BorderRadius{4}, ui::BackgroundColor{button_color()}, ui::Interaction::None);
    button.with_children([&](ChildSpawner& c) {
        c.spawn(ui::Node{}, ui::Text{std::move(label)}, ui::TextFont{15}, ui::TextColor{text_color()});
    });
    return button;
}

void spawn_copy_icon(ChildSpawner& parent) {
    ui::Node icon;
    icon.width = ui::Val::Px(14);
    icon.height = ui::Val::Px(14);
    parent.spawn(std::move(icon)).with_children([](ChildSpawner& c) {
        for (const float at : {0.0f, 4.0f}) {
            ui::Node sheet;
            sheet.position_type = ui::PositionType::Absolute;
            sheet.left = ui::Val::Px(at);
            sheet.top = ui::Val::Px(at);
            sheet.width = ui::Val::Px(9);
            sheet.height = ui::Val::Px(9);
            sheet.border = ui::UiRect::all(ui::Val::Px(1));
            c.spawn(std::move(sheet), ui::BorderColor{text_color()});
        }
    });
}

// ---------------------------------------------------------------- numbers ---

std::string signed_fixed(float value, int decimals) {
    // {fmt} keeps the "-" of a negative value that rounds to zero.
    return fmt::format("{:+.{}f}", value, decimals);
}

// ----------------------------------------------------------------- editing ---

namespace {

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

bool accepted(std::uint8_t mode, std::string_view ch) {
    if (mode != MODE_ADDRESS) return true;
    if (ch.size() != 1) return false;
    const char c = ch[0];
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == ':';
}

// Appends only what keeps the text within its limit.
bool append(TextField& field, std::string_view ch) {
    if (field.text.size() + ch.size() > field.max_len) return false;
    field.text.append(ch);
    return true;
}

void erase_last_character(std::string& text) {
    std::size_t start = text.size() - 1;
    while (start > 0 && is_continuation(text[start]) && text.size() - start < 4) --start;
    // A broken tail goes one byte at a time, never with the character before it.
    const engine::Utf8Sequence last = engine::next_utf8(text, start);
    if (!last.valid || start + last.length != text.size()) start = text.size() - 1;
    text.erase(start);
}

}  // namespace

bool apply_key(TextField& field, const engine::LogicalKey& key) {
    if (key.is(engine::NamedKey::Backspace)) {
        if (field.text.empty()) return false;
        erase_last_character(field.text);
        return true;
    }
    if (key.is(engine::NamedKey::Space)) return field.mode != MODE_ADDRESS && append(field, " ");
    if (!key.is_character()) return false;
    bool changed = false;
    const std::string_view text = key.text;
    for (std::size_t i = 0; i < text.size();) {
        const engine::Utf8Sequence seq = engine::next_utf8(text, i);
        const std::string_view ch = text.substr(i, seq.length);
        i += seq.length;
        if (!seq.valid) continue;  // not text: dropped
        if (accepted(field.mode, ch) && append(field, ch)) changed = true;
    }
    return changed;
}

FieldDisplay field_display(const TextField& field, bool focused) {
    if (field.text.empty()) return {field.placeholder, text_color(0.4f)};
    std::string shown = field.mode == MODE_PASSWORD ? std::string(ui::decode_utf8(field.text).size(), '*') : field.text;
    if (focused) shown += '_';
    return {std::move(shown), text_color()};
}

// ----------------------------------------------------------------- systems ---

namespace {

class TextFieldSystem {
public:
    void operator()(World& world) {
        const std::optional<Entity> previous = current_focus(world);
        std::optional<Entity> focus = previous;

        // 1. A press on a field focuses it, every frame of the hold; the last one visited wins.
        bool field_pressed = false;
        for (auto [e, interaction] : world.query<Entity, const ui::Interaction&>(engine::With<TextField>{})) {
            if (interaction != ui::Interaction::Pressed) continue;
            focus = e;
            field_pressed = true;
        }
        // 2. A left click anywhere else drops the focus, and this frame's keys with it.
        const auto* mouse = world.get_resource<engine::ButtonInput<engine::MouseButton>>();
        const bool clicked_elsewhere = !field_pressed && mouse && mouse->just_pressed(engine::MouseButton::Left);
        if (clicked_elsewhere) focus.reset();
        if (auto f = world.get_resource_mut<TextFocus>()) f.set_if_neq(TextFocus{focus});

        // 3. The focused field takes the presses; the reader is drained every
        //    frame so that no key is applied a frame late.
        std::vector<Entity> dirty;
        const auto events = keys_.read(world);
        if (!clicked_elsewhere && focus) {
            if (auto field = world.get_mut<TextField>(*focus)) {
                TextField edited = field.get();
                bool changed = false;
                for (const engine::KeyboardInput& k : events) {
                    if (k.state == engine::ButtonState::Pressed && apply_key(edited, k.logical_key)) changed = true;
                }
                if (changed && field.set_if_neq(std::move(edited))) dirty.push_back(*focus);
            }
        }

        // 4. Labels and borders of the fields whose text or focus changed, and
        //    of fields that are new or got a new label.
        for (Entity e : world.query<Entity>(engine::With<TextField>{}, engine::Changed<TextField>{}))
            dirty.push_back(e);
        for (Entity e : world.query<Entity>(engine::Added<TextFieldLabel>{})) dirty.push_back(world.parent_of(e));
        if (focus != shown_focus_) {
            if (shown_focus_) dirty.push_back(*shown_focus_);
            if (focus) dirty.push_back(*focus);
            shown_focus_ = focus;
        }
        std::sort(dirty.begin(), dirty.end());
        dirty.erase(std::unique(dirty.begin(), dirty.end()), dirty.end());
        for (Entity e : dirty) show(world, e, focus == e);
    }

private:
    static std::optional<Entity> current_focus(const World& world) {
        const TextFocus* f = world.get_resource<TextFocus>();
        return f ? f->field : std::nullopt;
    }

    static void show(World& world, Entity e, bool focused) {
        const TextField* field = world.get<TextField>(e);
        if (field == nullptr) return;
        const FieldDisplay shown = field_display(*field, focused);
        world.set_if_neq(e, ui::BorderColor{focused ? focus_border() : Color::none()});
        // A copy: the loop below may add components, which moves stored values.
        const std::vector<Entity> children(world.children_of(e).begin(), world.children_of(e).end());
        for (Entity child : children) {
            if (!world.has<TextFieldLabel>(child)) continue;
            world.set_if_neq(child, ui::Text{shown.text});
            world.set_if_neq(child, ui::TextColor{shown.color});
        }
    }

    engine::MessageReader<engine::KeyboardInput> keys_;
    std::optional<Entity> shown_focus_;
};

Color colour_for(ui::Interaction state) {
    switch (state) {
        case ui::Interaction::Pressed:
            return button_pressed();
        case ui::Interaction::Hovered:
            return button_hovered();
        case ui::Interaction::None:
            break;
    }
    return button_color();
}

}  // namespace

std::function<void(World&)> text_field_system() { return TextFieldSystem{}; }

void button_hover_system(World& world) {
    // A new button counts as changed, so it shows the colour for none from its first frame.
    std::vector<std::pair<Entity, Color>> recolour;
    for (auto [e, state] :
         world.query<Entity, const ui::Interaction&>(engine::With<MenuButton>{}, engine::Changed<ui::Interaction>{}))
        recolour.emplace_back(e, colour_for(state));
    for (const auto& [e, colour] : recolour) world.set_if_neq(e, ui::BackgroundColor{colour});
}

void despawn_menu(World& world) {
    std::vector<Entity> roots;
    for (Entity e : world.query<Entity>(engine::With<MenuRoot>{})) roots.push_back(e);
    for (Entity e : roots) world.despawn(e);
}

void close_pw_overlay(World& world) {
    if (auto hud = world.get_resource_mut<hud::HudFlags>(); hud && hud.get().pw_change) hud->pw_change = false;
}

}  // namespace widgets
