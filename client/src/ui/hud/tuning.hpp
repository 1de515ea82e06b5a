// The Tune window: every player fits what the own character holds and wears
// onto its rig. One tab per equipped piece; a tab shows one -/+ row per value
// of the piece's grip (held items, rigid worn pieces) or armour tweak
// (skinned outfits), then Reset and Copy. Edits change the gear resources in
// memory only, so the rig shows them at once; Copy puts the values on the
// clipboard as a snippet for the tables in the code.
//
// The window is rebuilt only when it opens, the selection changes or the tab
// list changes; values are followed by the label systems, never by a rebuild.
// The window's following of its flag, the press listing, the tab button and
// the row, readout and Reset/Copy builders are shared with the Admin window.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "engine/ecs/commands.hpp"
#include "engine/ecs/entity.hpp"
#include "engine/ecs/world.hpp"
#include "engine/render/color.hpp"
#include "engine/ui/ui.hpp"
#include "equipment.hpp"
#include "proto.hpp"
#include "ui/hud/hud_state.hpp"

namespace world {
struct Grip;
struct ArmorTweak;
struct WornGrips;
}  // namespace world

namespace hud::tuning {

using equipment::EquipSlot;

// The "Tune" button of the HUD; a press toggles the tuning window.
struct TuningOpenButton {};

// A tab: what it tunes and which piece. The payload is the slot of a worn or
// armour piece, or the hand index of a held one (0 main hand, 1 off-hand
// shield, 2 any other off-hand item).
struct TuneTab {
    enum class Kind : std::uint8_t { Worn = 0, Held = 1, Armor = 2 };
    Kind kind = Kind::Worn;
    std::uint8_t payload = 0;

    static TuneTab worn(EquipSlot slot) { return {Kind::Worn, static_cast<std::uint8_t>(slot)}; }
    static TuneTab held(std::uint8_t hand) { return {Kind::Held, hand}; }
    static TuneTab armor(EquipSlot slot) { return {Kind::Armor, static_cast<std::uint8_t>(slot)}; }
    friend bool operator==(const TuneTab&, const TuneTab&) = default;
};

// One tab button: its tab, its label ("Main Hand", "Chest") and the display
// name of the item in it.
struct TabEntry {
    TuneTab tab;
    std::string label;
    std::string name;
    friend bool operator==(const TabEntry&, const TabEntry&) = default;
};
using TabList = std::vector<TabEntry>;

struct TuneState {
    // The selection and tab list the content was last built for; none forces
    // a rebuild.
    std::optional<std::pair<std::optional<TuneTab>, TabList>> built;
    std::optional<TuneTab> tab;
    friend bool operator==(const TuneState&, const TuneState&) = default;
};

// ------------------------------------------------------------ components ---

struct TuneTabButton {
    TuneTab tab;
    friend bool operator==(const TuneTabButton&, const TuneTabButton&) = default;
};
struct WornNudge {
    std::string key;
    float delta = 0.0f;
    std::uint8_t field = 0;
    EquipSlot slot = EquipSlot::Head;
};
struct HeldNudge {
    std::string item;
    float delta = 0.0f;
    std::uint8_t hand = 0;
    std::uint8_t field = 0;
};
struct ArmorNudge {
    std::string stem;
    float delta = 0.0f;
    std::uint8_t field = 0;
};
struct WornValueLabel {
    std::string key;
    std::uint8_t field = 0;
    EquipSlot slot = EquipSlot::Head;
};
struct HeldValueLabel {
    std::string item;
    std::uint8_t hand = 0;
    std::uint8_t field = 0;
};
struct ArmorValueLabel {
    std::string stem;
    std::uint8_t field = 0;
};
struct HeldReadout {
    std::string item;
    std::uint8_t hand = 0;
};
struct WornReset {
    std::string key;
};
struct WornCopy {
    std::string key;
    EquipSlot slot = EquipSlot::Head;
};
struct HeldReset {
    std::string item;
    std::uint8_t hand = 0;
};
struct HeldCopy {
    std::string item;
    std::uint8_t hand = 0;
};
struct ArmorReset {
    std::string stem;
};
struct ArmorCopy {
    std::string stem;
};

// ----------------------------------------------------------------- values ---

// A -/+ row: its label and its step.
struct RowSpec {
    const char* label;
    float step;
};
// The grip rows by field: Move X, Y, Z (0.01), Rot X, Y, Z (0.05 rad), Scale (0.05).
extern const std::array<RowSpec, 7> GRIP_ROWS;

// A grip's seven values by row: t x, y, z, r x, y, z (radians), s. Null for
// another index.
float* grip_field(world::Grip& grip, std::uint8_t field);
// An armour tweak's ten values by row: inflate, offset x, y, z, rotate x, y,
// z (degrees), scale x, y, z. Null for another index.
float* armor_field(world::ArmorTweak& tweak, std::uint8_t field);
// Adds a nudge to a grip value; the scale stays at 0.05 or more.
void nudge_grip(world::Grip& grip, std::uint8_t field, float delta);

// "+0.18": a grip value as its row shows it.
std::string grip_value_text(const world::Grip& grip, std::uint8_t field);
// "+1.000": an armour value as its row shows it.
std::string armor_value_text(const world::ArmorTweak& tweak, std::uint8_t field);
// The three-line grip readout "T=(+0.18,-0.01,+0.48)\nR=(…)\nS=1.25".
std::string readout_text(const world::Grip& grip);

// The clipboard snippets: a worn grip ("// key" and its Grip line), a held
// grip (an entry of the held table) and an armour tweak (a dict line keyed
// by the stem's slot word, or the whole stem without one).
std::string grip_literal(const world::Grip& grip);
std::string worn_copy_text(std::string_view key, const world::Grip& grip);
std::string held_copy_text(std::string_view item, std::string_view key, const world::Grip& grip);
std::string armor_copy_text(std::string_view stem, const world::ArmorTweak& tweak);

// The bone and held-grip key of a hand index ("hand_r" for 0, else "hand_l").
std::string_view hand_bone(std::uint8_t hand);
std::string held_key(std::string_view item, std::uint8_t hand);

// What a worn piece shows: its WornGrips entry, else its slot's mount grip,
// else the identity grip.
world::Grip shown_grip(const world::WornGrips& grips, std::string_view key, EquipSlot slot);

// The tabs of an equipment map (slot key -> item name) for a body word.
TabList tab_list(const proto::EquipmentMap& equipment, std::string_view body);

// ---------------------------------------------------------- the clipboard ---

// Puts `text` on the system clipboard; logs `done` on success, the refusal as
// "clipboard copy failed: …". True when the clipboard took it.
bool copy_to_clipboard(engine::World& world, const std::string& text, std::string_view done);

// --------------------------------------------------------------- builders ---

// One value row: a 58 px label, "-", the value in 56 px, "+". The caller
// inserts what each button does and what the value follows.
struct ValueRow {
    engine::Entity minus;
    engine::Entity value;
    engine::Entity plus;
};
ValueRow spawn_value_row(engine::ChildSpawner& parent, std::string label, std::string value);
// The selected tab's background, the headings and the readouts.
engine::Color accent();
// The grip readout text (size 12, accent colour); the caller inserts its marker.
engine::Entity spawn_readout(engine::ChildSpawner& parent, std::string text);
// "Reset" and "Copy" side by side at the start of the column.
struct ResetCopy {
    engine::Entity reset;
    engine::Entity copy;
};
ResetCopy spawn_reset_copy_row(engine::ChildSpawner& parent);
// A tab button with its label: the selected one in the accent colour. The
// caller inserts what it selects.
engine::EntityCommands spawn_tab_button(engine::ChildSpawner& parent, std::string label, bool selected,
                                        engine::ui::UiRect padding, float font_size);

// ------------------------------------------------------------ the window ---

// What following a window's flag did this frame.
struct FollowedWindow {
    // The window's root and content when it stood already and stays open.
    std::optional<std::pair<engine::Entity, engine::Entity>> standing;
    bool opened = false;  // spawned now: its content comes once the commands are applied
    bool closed = false;  // despawned now
};
// Despawns the window of `kind` when `open` is false; spawns it, titled
// `title` at its saved place, when `open` is true and none stands.
FollowedWindow follow_window_flag(engine::World& world, WindowKind kind, std::string title, bool open);

// Presses of buttons with component C since the system last ran: copies, so
// that the caller may write anything.
template <class C>
std::vector<C> pressed(engine::World& world) {
    std::vector<C> out;
    for (auto [c, i] :
         world.query<const C&, const engine::ui::Interaction&>(engine::Changed<engine::ui::Interaction>{}))
        if (i == engine::ui::Interaction::Pressed) out.push_back(c);
    return out;
}

// The presses of each of Cs, every one read before the caller acts on any,
// since acting may rebuild the window and its buttons.
template <class... Cs>
std::tuple<std::vector<Cs>...> pressed_each(engine::World& world) {
    return {pressed<Cs>(world)...};  // a braced list reads them in order
}

// A window's open button: each press flips its flag.
inline void flip_per_press(engine::World& world, bool HudFlags::*flag, std::size_t presses) {
    if (presses == 0) return;
    if (auto flags = world.get_resource_mut<HudFlags>())
        for (std::size_t i = 0; i < presses; ++i) flags.get_mut().*flag = !(flags.get().*flag);
}

// A window's tab buttons: the last one pressed picks the tab.
template <class State, class Button>
void pick_pressed_tab(engine::World& world, const std::vector<Button>& tabs) {
    if (tabs.empty()) return;
    if (auto state = world.get_resource_mut<State>())
        for (const Button& b : tabs) state->tab = b.tab;
}

// ---------------------------------------------------------------- systems ---

// Spawns, despawns and rebuilds the window after HudFlags.tune and the tabs.
void tuning_window_system(engine::World& world);
// The "Tune" button, the tab buttons and the grip buttons.
void tuning_button_system(engine::World& world);
// The armour tweak buttons.
void armor_button_system(engine::World& world);
// Each rewrites every label of its kind when one of its resources changed.
void worn_labels_system(engine::World& world);
void held_labels_system(engine::World& world);
void armor_labels_system(engine::World& world);

}  // namespace hud::tuning
