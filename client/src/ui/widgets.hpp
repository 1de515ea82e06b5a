// The kit every out-of-game screen is built from (a full-screen root, a title,
// menu buttons, single-line text fields) and the one keyboard focus that all
// text input of the program goes through, the HUD's included.
//
//   auto root = widgets::spawn_screen_root(world.commands());
//   root.with_children([](engine::ChildSpawner& c) {
//       widgets::spawn_title(c, "Login", 48.0f);
//       widgets::spawn_text_field(c, "account name", 24, widgets::MODE_FREE).insert(AccountField{});
//       widgets::spawn_menu_button(c, "Back").insert(MenuButton{}, screens::MenuAction::Back);
//   });
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "engine/ecs/commands.hpp"
#include "engine/ecs/entity.hpp"
#include "engine/platform/input.hpp"
#include "engine/render/color.hpp"
#include "engine/ui/style.hpp"

namespace engine {
class World;
}

// The root node of a menu screen: removing it removes the whole screen.
struct MenuRoot {};

// A menu button: only nodes with it get the hover and press colours.
struct MenuButton {};

// An editable single-line field. Text changes only at its end.
struct TextField {
    std::string text;
    std::string placeholder;  // shown dimmed while the text is empty
    std::size_t max_len = 0;  // in bytes of UTF-8
    std::uint8_t mode = 0;    // widgets::MODE_FREE, MODE_ADDRESS or MODE_PASSWORD
    friend bool operator==(const TextField&, const TextField&) = default;
};

// The text node below a field that shows it; a field without one shows nothing.
struct TextFieldLabel {};

// The text field that receives typed keys; none by default. A field that is
// gone by now simply receives nothing.
struct TextFocus {
    std::optional<engine::Entity> field;
    friend bool operator==(const TextFocus&, const TextFocus&) = default;
};

namespace widgets {

inline constexpr std::uint8_t MODE_FREE = 0;
// ASCII letters, digits, '-', '.' and ':' only; the space bar types nothing.
inline constexpr std::uint8_t MODE_ADDRESS = 1;
// Shown as one '*' per character.
inline constexpr std::uint8_t MODE_PASSWORD = 2;

// The menu palette (sRGB).
engine::Color text_color(float alpha = 1.0f);
engine::Color screen_background();
engine::Color button_color();
engine::Color button_hovered();
engine::Color button_pressed();
engine::Color field_background();
engine::Color focus_border();
engine::Color frame_color();
engine::Color notice_color();

// ---------------------------------------------------------------- builders ---

// A full-screen root with `MenuRoot`: a centred column, 14 px between children.
engine::EntityCommands spawn_screen_root(engine::Commands& commands);
// A title text with 20 px below it.
void spawn_title(engine::ChildSpawner& parent, std::string text, float font_size);
// A 240 x 64 button with its label. The caller inserts `MenuButton` and the
// button's action.
engine::EntityCommands spawn_menu_button(engine::ChildSpawner& parent, std::string label);
// A 300 x 40 field showing its placeholder. The caller inserts its own marker
// to find the field again.
engine::EntityCommands spawn_text_field(engine::ChildSpawner& parent, std::string placeholder, std::size_t max_len,
                                        std::uint8_t mode);

// A 26 x 24 step button showing `label` ("-", "+") at size 15. The caller
// inserts the component that says what a press does.
engine::EntityCommands spawn_nudge_button(engine::ChildSpawner& parent, std::string label);
// The 14 x 14 icon of a copy button: two outlined sheets, one over the other.
void spawn_copy_icon(engine::ChildSpawner& parent);

// ---------------------------------------------------------------- numbers ---

// `value` in fixed notation with `decimals` digits and a sign always shown:
// "+0.00" for zero; a negative value that rounds to zero keeps its "-".
std::string signed_fixed(float value, int decimals);

// ----------------------------------------------------------------- editing ---

// Applies one key press to the field's text; true when the text changed.
// Backspace removes the last character; a key with text appends each of its
// characters that the mode accepts and that keeps the text within max_len;
// the space bar types " " except in the address mode. Other keys do nothing.
bool apply_key(TextField& field, const engine::LogicalKey& key);

// What the label shows and in which colour: the text (masked in the password
// mode) with a "_" cursor while focused, or the dimmed placeholder without
// one while the text is empty.
struct FieldDisplay {
    std::string text;
    engine::Color color;
    friend bool operator==(const FieldDisplay&, const FieldDisplay&) = default;
};
FieldDisplay field_display(const TextField& field, bool focused);

// ----------------------------------------------------------------- systems ---

// Every frame: a pressed field takes the focus, a left click elsewhere drops
// it (and that frame's keys), the focused field takes this frame's key
// presses, and every field's label and border follow its text and focus.
std::function<void(engine::World&)> text_field_system();
// Every frame: menu buttons whose interaction state changed take its colour.
void button_hover_system(engine::World& world);
// On leaving a menu state: removes every `MenuRoot` with everything below it.
void despawn_menu(engine::World& world);
// On leaving the character list: the change-password dialog stays closed.
void close_pw_overlay(engine::World& world);

// ------------------------------------------------------------ long lists ---
// A list longer than its box scrolls inside it, and only the rows in view
// (plus a few on either side) exist as nodes: a body as tall as every row
// keeps the scroll range, and the rows stand in it at their own places.
// Lists that fit keep their usual flow layout; the owner decides which.

// Rows [first, last) of a list.
struct RowSpan {
    std::size_t first = 0;
    std::size_t last = 0;
    friend bool operator==(const RowSpan&, const RowSpan&) = default;
};

// Rows kept on either side of those in view, so a wheel notch shows built rows.
inline constexpr std::size_t ROW_MARGIN = 2;

// The rows of `pitch` (a row and its gap) that a box of `visible` height
// scrolled to `offset` shows, widened by `margin` on either side.
RowSpan rows_in_view(float offset, float visible, float pitch, std::size_t count, std::size_t margin = ROW_MARGIN);

// On the scrolling box of a long list.
struct VirtualList {
    std::size_t count = 0;  // rows
    float pitch = 0.0f;     // UI pixels from one row's top to the next's
    float row_height = 0.0f;
    float step = 0.0f;      // UI pixels per wheel notch
    engine::Entity body;    // the rows' parent
    RowSpan shown;          // rows that stand now
};

// Spawns row `i` of `list` under `body` (one node, from virtual_row_node)
// and returns it.
using VirtualRowFn =
    std::function<engine::EntityCommands(engine::ChildSpawner& body, const VirtualList& list, std::size_t i)>;

// Spawns, as the last child of `parent`, a box `height` tall (width and the
// rest from `box`) scrolling over `count` rows of `row_height` with `gap`
// between them, scrolled to `offset` (a rebuilt list keeps its place), and
// the rows it shows there. Returns the box.
engine::EntityCommands spawn_virtual_list(engine::ChildSpawner& parent, engine::ui::Node box, float height,
                                          std::size_t count, float row_height, float gap, const VirtualRowFn& row,
                                          float offset = 0.0f);
// The node of row `i` of a list: placed in the body at its own top.
engine::ui::Node virtual_row_node(const VirtualList& list, std::size_t i, engine::ui::Node row = {});
// The rows the box shows now, from its clamped scroll offset and laid-out
// height (before the first layout: the rows that fit from the top).
RowSpan wanted_rows(const engine::World& world, engine::Entity box);
// Every frame, in the state that shows the lists: the wheel over a long
// list's box scrolls it by its step per notch.
void scroll_virtual_lists(engine::World& world);
// Removes the rows that should no longer stand and spawns those that should
// and do not, or, with `all`, spawns every row in view anew (what they show
// changed); true when anything changed.
bool refresh_virtual_list(engine::World& world, engine::Entity box, const VirtualRowFn& row, bool all = false);
// The vertical scroll offset of the single long list under `root`, if any.
std::optional<float> virtual_list_offset(engine::World& world, engine::Entity root);

// Code points in UTF-8 text, counted by their lead bytes.
std::size_t code_points(std::string_view text);

}  // namespace widgets
