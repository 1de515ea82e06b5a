/*
 * Supplies shared parts of the interface: the palette, builders for common nodes, text editing and
 * long scrolling lists. A text field is a `TextField` node with a label child; the text field
 * system picks the focused one, passes key presses to `apply_key` and redraws the label through
 * `field_display`. A long list is a box around a body as tall as the full list, in which only the
 * rows near the view exist. `scroll_virtual_lists` only moves the offset, so the rows follow once
 * `refresh_virtual_list` is called with the list's row builder.
 */
#include "ui/widgets.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "engine/ecs/world.hpp"
#include "engine/ecs/messages.hpp"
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
    // `MenuRoot` is what `despawn_menu` searches for; a screen spawned without it would stay.
    return commands.spawn(std::move(node), ui::BackgroundColor{screen_background()}, MenuRoot{});
}

void spawn_title(ChildSpawner& parent, std::string text, float font_size) {
    ui::Node node;
    node.margin.bottom = ui::Val::Px(20);
    parent.spawn(std::move(node), ui::Text{std::move(text)}, ui::TextFont{font_size}, ui::TextColor{text_color()});
}

// The result lets the caller add `MenuButton` and an action. Without `MenuButton` the button still
// carries `Interaction`, but `button_hover_system` leaves its colour alone.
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
    // The border takes its two pixels even while transparent, so colouring it on focus does not
    // shift the text.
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

// Address mode takes ASCII letters, digits, `-`, `.` and `:`, so a character of several bytes
// fails on its size alone; the other modes take whatever decodes.
bool accepted(std::uint8_t mode, std::string_view ch) {
    if (mode != MODE_ADDRESS) return true;
    if (ch.size() != 1) return false;
    const char c = ch[0];
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == ':';
}

// Appends only what keeps the text within its limit.
bool append(TextField& field, std::string_view ch) {
    // The limit counts bytes, and a character goes in whole or not at all. With a limit of 5 and 4
    // bytes used, a two-byte "é" is refused while "e" still fits.
    if (field.text.size() + ch.size() > field.max_len) return false;
    field.text.append(ch);
    return true;
}

// The text must not be empty, or `size() - 1` would wrap; `apply_key` checks that first. The walk
// back covers at most four bytes, the longest UTF-8 sequence. For "aé", bytes 61 C3 A9, it moves
// from A9 to C3, and both bytes go.
void erase_last_character(std::string& text) {
    std::size_t start = text.size() - 1;
    while (start > 0 && is_continuation(text[start]) && text.size() - start < 4) --start;
    // A broken tail goes one byte at a time, never with the character before it.
    const engine::Utf8Sequence last = engine::next_utf8(text, start);
    // In "a" followed by a stray A9 the walk ends on "a", whose length of 1 does not reach the end
    // of the text, so only the stray byte is erased.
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
    // One key may carry several characters, each judged alone: with one byte left, "éa" loses the
    // "é" and still gains the "a".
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
    // One star per decoded code point, so a two-byte "é" shows one star; only the shown copy is
    // masked.
    std::string shown = field.mode == MODE_PASSWORD ? std::string(ui::decode_utf8(field.text).size(), '*') : field.text;
    if (focused) shown += '_';
    return {std::move(shown), text_color()};
}

// ----------------------------------------------------------------- systems ---

namespace {

// Keeps two things between runs: how far the key messages have been read and which field was last
// drawn as focused. A run settles the focus before the text, so a key that arrives with the press
// on a field already goes into that field.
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
        // Without a `TextFocus` resource nothing is remembered, and a field has the focus only
        // while it is held down.
        if (auto f = world.get_resource_mut<TextFocus>()) f.set_if_neq(TextFocus{focus});

        // 3. The focused field takes the presses; the reader is drained every
        //    frame so that no key is applied a frame late.
        std::vector<Entity> dirty;
        const auto events = keys_.read(world);
        if (!clicked_elsewhere && focus) {
            if (auto field = world.get_mut<TextField>(*focus)) {
                // Edited as a copy, so the stored field is written only if the end result differs:
                // with room left, "a" followed by Backspace in one run leaves it as it was.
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
        // Compared with the focus last drawn, not the one read at the start of this run, so a
        // `TextFocus` set by other code between runs also redraws both the old and the new field.
        if (focus != shown_focus_) {
            if (shown_focus_) dirty.push_back(*shown_focus_);
            if (focus) dirty.push_back(*focus);
            shown_focus_ = focus;
        }
        // `std::unique` drops only adjacent duplicates, hence the sort; a field that was typed
        // into and just got the focus can be queued more than once.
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
    // The flag is read first and written only when set, so a closed overlay leaves `HudFlags`
    // untouched.
    if (auto hud = world.get_resource_mut<hud::HudFlags>(); hud && hud.get().pw_change) hud->pw_change = false;
}

// -------------------------------------------------------------- long lists ---

namespace {

// Which row of its list a node is; set when the row is spawned.
struct VirtualRowIndex {
    std::size_t index = 0;
};

// The wheel as the long lists read it, one cursor per world.
struct ListWheelCursor {
    engine::MessageReader<engine::MouseWheel> wheel;
};

float box_height(const World& world, Entity box) {
    // Without a positive visible size, as before layout, the declared pixel height stands in. A
    // height in another unit gives 0, for which `rows_in_view` still counts the row at the offset.
    if (const auto* c = world.get<ui::ComputedNode>(box); c != nullptr && c->visible_size.y > 0.0f)
        return c->ui_visible_size().y;
    const ui::Node* n = world.get<ui::Node>(box);
    return n != nullptr && n->height.kind == ui::Val::Kind::Px ? n->height.value : 0.0f;
}

}  // namespace

// Gives a half-open span, `last` excluded. With offset 50, height 100, pitch 20, 100 rows and a
// margin of 2, rows 2 to 7 are touched, so the bare span is 2 to 8 and the result 0 to 10.
RowSpan rows_in_view(float offset, float visible, float pitch, std::size_t count, std::size_t margin) {
    // Written as a negation so that a NaN pitch is turned away too.
    if (count == 0 || !(pitch > 0.0f)) return {};
    const double top = std::isfinite(offset) ? std::max(0.0, static_cast<double>(offset)) : 0.0;
    const double height = std::isfinite(visible) ? std::max(0.0, static_cast<double>(visible)) : 0.0;
    const double p = pitch;
    const auto clamp_row = [&](double r) {
        // Clamped while still a double, since converting a value beyond the range of `std::size_t`
        // is undefined.
        return static_cast<std::size_t>(std::clamp(r, 0.0, static_cast<double>(count)));
    };
    const std::size_t first = clamp_row(std::floor(top / p));
    const std::size_t last = std::max(first + 1, clamp_row(std::ceil((top + height) / p)));
    // At most `first` itself is taken off, so the start cannot wrap below zero. An offset past the
    // end of 10 rows with a margin of 2 gives 8 to 10, the last two rows.
    return {first - std::min(first, margin), std::min(count, last + margin)};
}

engine::EntityCommands spawn_virtual_list(ChildSpawner& parent, ui::Node box, float height, std::size_t count,
                                          float row_height, float gap, const VirtualRowFn& row, float offset) {
    // The distance from one row's top to the next. Three rows of 20 with a gap of 4 stand at 0, 24
    // and 48, and the body below is 3 * 24 - 4 = 68 tall, since no gap follows the last row.
    const float pitch = row_height + gap;
    box.height = ui::Val::Px(height);
    box.flex_direction = ui::FlexDirection::Column;
    box.overflow = ui::Overflow::scroll_y();
    box.flex_shrink = 0.0f;
    // The body is as tall as every row, so the scroll range covers the list.
    const float total = count == 0 ? 0.0f : static_cast<float>(static_cast<double>(count) * pitch - gap);
    ui::Node body;
    body.width = ui::Val::Percent(100);
    body.height = ui::Val::Px(total);
    // Without the minimum and the zero shrink, layout could squeeze the body to the height of the
    // box and leave nothing to scroll.
    body.min_height = ui::Val::Px(total);
    body.flex_shrink = 0.0f;
    Entity body_id;
    offset = std::isfinite(offset) ? std::max(0.0f, offset) : 0.0f;
    engine::EntityCommands out =
        parent.spawn(std::move(box), ui::ScrollPosition{{0.0f, offset}}, ui::RelativeCursorPosition{});
    out.with_children([&](ChildSpawner& b) { body_id = b.spawn(std::move(body)).id(); });
    // `pitch` and `step` start equal, so one wheel notch moves by one row. The first span uses the
    // declared height, as no layout has run for this box yet.
    VirtualList list{count, pitch, row_height, pitch, body_id, rows_in_view(offset, height, pitch, count)};
    ChildSpawner rows(parent.commands(), body_id);
    for (std::size_t i = list.shown.first; i < list.shown.last; ++i) row(rows, list, i).insert(VirtualRowIndex{i});
    out.insert(std::move(list));
    return out;
}

// Rows are placed by index and not by flow, so one can be spawned or removed without moving its
// neighbours: at a pitch of 24, row 7 sits at 168.
ui::Node virtual_row_node(const VirtualList& list, std::size_t i, ui::Node row) {
    row.position_type = ui::PositionType::Absolute;
    row.left = ui::Val::Px(0);
    row.top = ui::Val::Px(static_cast<float>(static_cast<double>(i) * list.pitch));
    row.height = ui::Val::Px(list.row_height);
    return row;
}

RowSpan wanted_rows(const World& world, Entity box) {
    const VirtualList* list = world.get<VirtualList>(box);
    if (list == nullptr) return {};
    const ui::ScrollPosition* sp = world.get<ui::ScrollPosition>(box);
    return rows_in_view(sp != nullptr ? sp->offset.y : 0.0f, box_height(world, box), list->pitch, list->count);
}

void scroll_virtual_lists(World& world) {
    auto& cursor = world.init_resource<ListWheelCursor>();
    float notches = 0.0f;
    // Reading comes before the checks, so notches turned while no list is under the cursor are
    // used up and not applied later.
    for (const engine::MouseWheel& w : cursor.wheel.read(world)) notches += w.y;
    if (notches == 0.0f || !std::isfinite(notches)) return;
    for (auto [list, rel, scroll, computed] :
         world.query<const VirtualList&, const ui::RelativeCursorPosition&, engine::Mut<ui::ScrollPosition>,
                     const ui::ComputedNode*>()) {
        if (!rel.cursor_over()) continue;
        const float max = computed != nullptr ? computed->ui_scroll_range().y : std::numeric_limits<float>::max();
        // Positive notches move towards the top: from 48 with a step of 24, one notch gives 24.
        const float y = std::clamp(scroll.get().offset.y - list.step * notches, 0.0f, max);
        scroll.set_if_neq(ui::ScrollPosition{{scroll.get().offset.x, y}});
    }
}

// Returns whether the rows were touched. Going from span 0 to 10 to span 3 to 13, it despawns rows
// 0 to 2, spawns 10 to 12 and keeps the rest. Kept rows are not rebuilt, so changed contents need
// `all`.
bool refresh_virtual_list(World& world, Entity box, const VirtualRowFn& row, bool all) {
    const VirtualList* list = world.get<VirtualList>(box);
    if (list == nullptr || !world.alive(list->body)) return false;
    const RowSpan want = wanted_rows(world, box);
    if (want == list->shown && !all) return false;
    const VirtualList shown = *list;
    // With `all` the old span counts as empty, so the loop below spawns each wanted row again.
    const RowSpan had = all ? RowSpan{} : list->shown;
    const Entity body = list->body;
    engine::Commands& commands = world.commands();
    for (Entity child : world.children_of(body)) {
        const VirtualRowIndex* at = world.get<VirtualRowIndex>(child);
        if (all || at == nullptr || at->index < want.first || at->index >= want.last)
            commands.entity(child).despawn();
    }
    ChildSpawner spawner(commands, body);
    for (std::size_t i = want.first; i < want.last; ++i)
        if (i < had.first || i >= had.last) row(spawner, shown, i).insert(VirtualRowIndex{i});
    world.get_mut<VirtualList>(box)->shown = want;
    return true;
}

// Gives the offset of the one long list at or below `root`; with none or more than one the result
// is empty. The value can be handed to `spawn_virtual_list` as its `offset`.
std::optional<float> virtual_list_offset(World& world, Entity root) {
    std::optional<float> found;
    for (auto [e, list, scroll] : world.query<Entity, const VirtualList&, const ui::ScrollPosition&>()) {
        for (Entity up = e; !up.is_null(); up = world.parent_of(up)) {
            if (up != root) continue;
            if (found) return std::nullopt;
            found = scroll.offset.y;
            break;
        }
    }
    return found;
}

// Counts the bytes that begin a character: "aé" has three bytes and gives 2. Stray continuation
// bytes add nothing.
std::size_t code_points(std::string_view text) {
    return static_cast<std::size_t>(std::count_if(
        text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

}  // namespace widgets
