/*
 * Turns the equipped items into tabs of -/+ rows and writes the button presses back into the grip
 * and tweak resources. The window system settles the selected tab, compares it and the tab list
 * with what was last built, and rebuilds the content on a difference. The builders attach
 * components holding the item key, the field index and a signed step; the button systems read
 * these on a press and edit the resources, and the label systems then rewrite the texts. The field
 * index ties it together: one number picks the row's label and step, the float in the struct and
 * the text to show.
 */
#include "ui/hud/tuning.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "engine/ecs/commands.hpp"
#include "engine/ecs/world.hpp"
#include "engine/platform/platform_plugin.hpp"
#include "engine/ui/ui.hpp"
#include "items.hpp"
#include "state.hpp"
#include "ui/hud/hud_state.hpp"
#include "ui/hud/windows.hpp"
#include "ui/widgets.hpp"
#include "world/entities.hpp"
#include "world/weapon.hpp"

namespace hud::tuning {

using engine::ChildSpawner;
using engine::Color;
using engine::Entity;
using engine::World;
using world::ArmorTweak;
using world::Grip;
namespace ui = engine::ui;

namespace {

constexpr float GRIP_SCALE_FLOOR = 0.05f;
constexpr float ARMOR_SCALE_FLOOR = 0.2f;

// The array index is the field number that armor_field() switches on, so reordering rows here
// without changing that switch would make a row edit another value. The rotation steps are 2
// degrees, unlike the grip rows, which step in radians.
constexpr std::array<RowSpec, 10> ARMOR_ROWS = {{{"Inflate", 0.002f},
                                                 {"Move X", 0.005f},
                                                 {"Move Y", 0.005f},
                                                 {"Move Z", 0.005f},
                                                 {"Rot X", 2.0f},
                                                 {"Rot Y", 2.0f},
                                                 {"Rot Z", 2.0f},
                                                 {"Scale X", 0.05f},
                                                 {"Scale Y", 0.05f},
                                                 {"Scale Z", 0.05f}}};

// The worn and armour tabs, in tab order, with their labels.
struct SlotTab {
    EquipSlot slot;
    const char* label;
};
// The hands that hold items are absent because tab_list() adds those tabs itself, ahead of these.
// The order here is the order on screen and also decides which tab is picked when the selection
// falls back to the first one.
constexpr std::array<SlotTab, 7> SLOT_TABS = {{{EquipSlot::Head, "Head"},
                                               {EquipSlot::Chest, "Chest"},
                                               {EquipSlot::Legs, "Legs"},
                                               {EquipSlot::Hands, "Hands"},
                                               {EquipSlot::Wrists, "Wrists"},
                                               {EquipSlot::Feet, "Feet"},
                                               {EquipSlot::Back, "Back"}}};

// The world's resource, or the fallback when it is missing. The result refers to one of the two
// and copies nothing, so the fallback must outlive the use of the result; callers therefore pass a
// named local or a static, or read a value out within the same expression.
template <class T>
const T& resource_or(const World& world, const T& fallback) {
    const T* r = world.get_resource<T>();
    return r != nullptr ? *r : fallback;
}

// The fallbacks are static because the returned reference may point into them after the function
// has returned. Hand 0 reads the weapon grip, 1 the shield grip, and every other index the dagger
// grip.
const Grip& default_grip(const World& world, std::uint8_t hand) {
    static const world::WeaponGrip weapon;
    static const world::ShieldGrip shield;
    static const world::DaggerGrip dagger;
    if (hand == 0) return resource_or(world, weapon).grip;
    if (hand == 1) return resource_or(world, shield).grip;
    return resource_or(world, dagger).grip;
}

// The grip in effect for an item in a hand.
Grip held_in_effect(const World& world, const world::HeldGrips& grips, std::string_view item, std::uint8_t hand) {
    // The hand index matters twice: it gives the bone to look up and the default grip to fall back
    // on. Hands 1 and 2 share the bone "hand_l" and differ only in that default.
    return world::weapon::held_grip_on(grips, item, hand_bone(hand), std::nullopt, default_grip(world, hand));
}

// A stem without an entry counts as the identity tweak, so erasing an entry is all a reset has to
// do.
ArmorTweak tweak_of(const world::ArmorTweaks& tweaks, std::string_view stem) {
    const auto found = tweaks.tweaks.find(stem);
    return found != tweaks.tweaks.end() ? found->second : world::weapon::IDENTITY_TWEAK;
}

// Returns an owned copy, so the name does not depend on the equipment map staying unchanged. An
// empty slot gives nullopt.
std::optional<std::string> equipped(const proto::EquipmentMap& equipment, std::string_view slot_key) {
    const auto found = equipment.find(slot_key);
    if (found == equipment.end()) return std::nullopt;
    return std::string(found->second);
}

// Every word other than "f" counts as "m", and so does a world with no local player yet. The
// result views a string literal, so it stays valid after the query ends.
std::string_view body_word(World& world) {
    for (const world::Look& look : world.query<const world::Look&>(engine::With<world::LocalPlayer>{}))
        return look.body == "f" ? "f" : "m";
    return "m";
}

}  // namespace

// ----------------------------------------------------------------- values ---

const std::array<RowSpec, 7> GRIP_ROWS = {{{"Move X", 0.01f},
                                           {"Move Y", 0.01f},
                                           {"Move Z", 0.01f},
                                           {"Rot X", 0.05f},
                                           {"Rot Y", 0.05f},
                                           {"Rot Z", 0.05f},
                                           {"Scale", 0.05f}}};

// The pointer leads into the grip passed in and lives no longer than it does. The case order must
// match GRIP_ROWS.
float* grip_field(Grip& grip, std::uint8_t field) {
    switch (field) {
        case 0:
            return &grip.t.x;
        case 1:
            return &grip.t.y;
        case 2:
            return &grip.t.z;
        case 3:
            return &grip.r.x;
        case 4:
            return &grip.r.y;
        case 5:
            return &grip.r.z;
        case 6:
            return &grip.s;
        default:
            return nullptr;
    }
}

float* armor_field(ArmorTweak& tweak, std::uint8_t field) {
    switch (field) {
        case 0:
            return &tweak.inflate;
        case 1:
        case 2:
        case 3:
            // Fields 1 to 3 become indices 0 to 2, so field 3, "Move Z", is offset[2]. The two
            // groups below subtract their own first field in the same way: field 9 is scale[2].
            return &tweak.offset[field - 1];
        case 4:
        case 5:
        case 6:
            return &tweak.rotate[field - 4];
        case 7:
        case 8:
        case 9:
            return &tweak.scale[field - 7];
        default:
            return nullptr;
    }
}

// An unknown field leaves the grip untouched.
void nudge_grip(Grip& grip, std::uint8_t field, float delta) {
    float* v = grip_field(grip, field);
    if (v == nullptr) return;
    *v += delta;
    // Only the scale has a floor; moves and rotations may go negative. A scale of 0.08 nudged by
    // -0.05 would be 0.03 and is raised to 0.05.
    if (field == 6 && *v < GRIP_SCALE_FLOOR) *v = GRIP_SCALE_FLOOR;
}

std::string grip_value_text(const Grip& grip, std::uint8_t field) {
    // grip_field() needs a mutable grip, so a local copy is made to look the value up without
    // casting away const.
    Grip g = grip;
    const float* v = grip_field(g, field);
    return v != nullptr ? widgets::signed_fixed(*v, 2) : std::string{};
}

std::string armor_value_text(const ArmorTweak& tweak, std::uint8_t field) {
    ArmorTweak t = tweak;
    const float* v = armor_field(t, field);
    // Three decimals, because the Inflate step of 0.002 would often not show with the two that
    // grip values use.
    return v != nullptr ? widgets::signed_fixed(*v, 3) : std::string{};
}

std::string readout_text(const Grip& g) {
    using widgets::signed_fixed;
    // Moves and rotations go through signed_fixed as in the rows, while the scale is printed with
    // plain formatting and so gets no plus sign.
    return fmt::format("T=({},{},{})\nR=({},{},{})\nS={:.2f}", signed_fixed(g.t.x, 2), signed_fixed(g.t.y, 2),
                       signed_fixed(g.t.z, 2), signed_fixed(g.r.x, 2), signed_fixed(g.r.y, 2), signed_fixed(g.r.z, 2),
                       g.s);
}

// One "Grip { … }," line of the grip tables.
std::string grip_literal(const Grip& g) {
    // Doubled braces print as single ones. Three decimals keep more of the value than the two
    // shown in the window.
    return fmt::format(
        "Grip {{ t: Vec3::new({:.3f}, {:.3f}, {:.3f}), r: Vec3::new({:.3f}, {:.3f}, {:.3f}), s: {:.3f} }},", g.t.x,
        g.t.y, g.t.z, g.r.x, g.r.y, g.r.z, g.s);
}

std::string worn_copy_text(std::string_view key, const Grip& g) {
    return fmt::format("// {}\n{}", key, grip_literal(g));
}

// The item name goes into a comment line and the full key into the quoted string, so an item X in
// the left hand gives "// X" above "X@hand_l".
std::string held_copy_text(std::string_view item, std::string_view key, const Grip& g) {
    return fmt::format("(\n    // {}\n    \"{}\".to_string(),\n    {}\n),", item, key, grip_literal(g));
}

std::string armor_copy_text(std::string_view stem, const ArmorTweak& t) {
    const std::optional<std::string_view> slot = world::weapon::armor_stem_slot(stem);
    // The stem still appears in the comment line above the entry, so the snippet names its exact
    // piece even when the key is only the slot word.
    const std::string_view key = slot ? *slot : stem;
    // Stems containing "_feet_" or "_wrists_" get an extra "mirror": True after the inflate value;
    // for the others that placeholder is filled with nothing.
    const bool mirrored =
        stem.find("_feet_") != std::string_view::npos || stem.find("_wrists_") != std::string_view::npos;
    return fmt::format(
        "# {}\n\"{}\": {{\"inflate\": {:.3f}{}, \"offset\": ({:.3f}, {:.3f}, {:.3f}), \"rotate\": ({:.1f}, {:.1f}, "
        "{:.1f}), \"scale\": ({:.2f}, {:.2f}, {:.2f}),}}",
        stem, key, t.inflate, mirrored ? ", \"mirror\": True" : "", t.offset.x, t.offset.y, t.offset.z, t.rotate.x,
        t.rotate.y, t.rotate.z, t.scale.x, t.scale.y, t.scale.z);
}

std::string_view hand_bone(std::uint8_t hand) { return hand == 0 ? "hand_r" : "hand_l"; }

// Both off-hand indices give the same key, for example "X@hand_l" for hand 1 and hand 2. The key
// alone therefore cannot tell which default grip applies, which is why the held components carry
// the hand index too.
std::string held_key(std::string_view item, std::uint8_t hand) { return fmt::format("{}@{}", item, hand_bone(hand)); }

// Returns a copy, so callers may pass a short-lived fallback for the grips. Editing the result
// changes nothing in the resource.
Grip shown_grip(const world::WornGrips& grips, std::string_view key, EquipSlot slot) {
    if (const auto found = grips.grips.find(key); found != grips.grips.end()) return found->second;
    return world::weapon::mount_default_grip(slot).value_or(Grip{});
}

// The order is main hand, off hand, then SLOT_TABS. An empty slot, or a name that item_by_name()
// does not find, gets no tab, so the list may be empty.
TabList tab_list(const proto::EquipmentMap& equipment, std::string_view body) {
    TabList tabs;
    if (const auto main = equipped(equipment, "MainHand"))
        if (const items::ItemDef* def = items::item_by_name(*main))
            tabs.push_back({TuneTab::held(0), "Main Hand", def->name});
    if (const auto off = equipped(equipment, "OffHand"))
        if (const items::ItemDef* def = items::item_by_name(*off)) {
            // This index later selects the shield or the dagger default grip, so it has to be
            // settled here, where the item definition is at hand.
            const std::uint8_t hand = def->hand_kind == items::HandKind::Shield ? 1 : 2;
            tabs.push_back({TuneTab::held(hand), "Off Hand", def->name});
        }
    for (const SlotTab& s : SLOT_TABS) {
        const auto item = equipped(equipment, equipment::slot_key(s.slot));
        const items::ItemDef* def = item ? items::item_by_name(*item) : nullptr;
        if (def == nullptr) continue;
        // An item with an armour stem for this body is tuned by its tweak, one without by its worn
        // grip. The same slot can thus change tab kind when the item in it changes.
        const bool skinned = world::weapon::armor_stem(*item, body).has_value();
        tabs.push_back({skinned ? TuneTab::armor(s.slot) : TuneTab::worn(s.slot), s.label, def->name});
    }
    return tabs;
}

// ---------------------------------------------------------- the clipboard ---

bool copy_to_clipboard(World& world, const std::string& text, std::string_view done) {
    const auto* clipboard = world.get_resource<engine::ClipboardHandle>();
    // A missing clipboard resource is turned into a failed result, so it takes the same logging
    // and return path as a refusal by the clipboard itself.
    const engine::ClipboardResult result =
        clipboard != nullptr ? clipboard->set_text(text) : engine::ClipboardResult{false, "no clipboard"};
    if (result)
        spdlog::info("{}", done);
    else
        spdlog::warn("clipboard copy failed: {}", result.error);
    return result.ok;
}

// --------------------------------------------------------------- builders ---

ValueRow spawn_value_row(ChildSpawner& parent, std::string label, std::string value) {
    // Filled in by the nested callbacks through reference captures, so it is complete only once
    // with_children has run them.
    ValueRow row;
    parent
        .spawn(ui::Node{
            .width = ui::Val::Percent(100), .align_items = ui::AlignItems::Center, .column_gap = ui::Val::Px(6)})
        .with_children([&](ChildSpawner& r) {
            r.spawn(ui::Node{.width = ui::Val::Px(58)}).with_children([&](ChildSpawner& c) {
                c.spawn(ui::Node{}, ui::Text{std::move(label)}, ui::TextFont{13},
                        ui::TextColor{widgets::text_color(0.65f)});
            });
            row.minus = widgets::spawn_nudge_button(r, "-").insert(BlocksClicks{}).id();
            r.spawn(ui::Node{.width = ui::Val::Px(56), .justify_content = ui::JustifyContent::Center})
                .with_children([&](ChildSpawner& c) {
                    row.value = c.spawn(ui::Node{}, ui::Text{std::move(value)}, ui::TextFont{13},
                                        ui::TextColor{widgets::text_color()})
                                    .id();
                });
            row.plus = widgets::spawn_nudge_button(r, "+").insert(BlocksClicks{}).id();
        });
    return row;
}

Color accent() { return Color::srgb(0.20f, 0.60f, 0.70f); }

Entity spawn_readout(ChildSpawner& parent, std::string text) {
    return parent.spawn(ui::Node{}, ui::Text{std::move(text)}, ui::TextFont{12}, ui::TextColor{accent()}).id();
}

ResetCopy spawn_reset_copy_row(ChildSpawner& parent) {
    ResetCopy out;
    // Gives both buttons the same frame, and the Interaction component that pressed() queries for.
    // Without it a press on either would not be found, whatever marker the caller inserts.
    const auto button = [](ChildSpawner& row) {
        return row.spawn(ui::Node{.align_items = ui::AlignItems::Center,
                                  .column_gap = ui::Val::Px(6),
                                  .padding = ui::UiRect::px(12, 12, 5, 5)},
                         ui::BorderRadius{4}, ui::BackgroundColor{widgets::button_color()}, ui::Interaction::None,
                         BlocksClicks{});
    };
    parent.spawn(ui::Node{.align_self = ui::AlignSelf::Start, .column_gap = ui::Val::Px(6)})
        .with_children([&](ChildSpawner& row) {
            out.reset =
                button(row)
                    .with_children([](ChildSpawner& b) {
                        b.spawn(ui::Node{}, ui::Text{"Reset"}, ui::TextFont{13}, ui::TextColor{widgets::text_color()});
                    })
                    .id();
            out.copy =
                button(row)
                    .with_children([](ChildSpawner& b) {
                        widgets::spawn_copy_icon(b);
                        b.spawn(ui::Node{}, ui::Text{"Copy"}, ui::TextFont{13}, ui::TextColor{widgets::text_color()});
                    })
                    .id();
        });
    return out;
}

engine::EntityCommands spawn_tab_button(ChildSpawner& parent, std::string label, bool selected, ui::UiRect padding,
                                        float font_size) {
    // The colour is fixed at spawn time. A change of selection shows because the window's content
    // is rebuilt, not because the button is recoloured.
    engine::EntityCommands b = parent.spawn(ui::Node{.padding = padding}, ui::BorderRadius{4},
                                            ui::BackgroundColor{selected ? accent() : widgets::button_color()},
                                            ui::Interaction::None, BlocksClicks{});
    b.with_children([&](ChildSpawner& c) {
        c.spawn(ui::Node{}, ui::Text{std::move(label)}, ui::TextFont{font_size}, ui::TextColor{widgets::text_color()});
    });
    return b;
}

// ------------------------------------------------------------- the window ---

FollowedWindow follow_window_flag(World& world, WindowKind kind, std::string title, bool open) {
    FollowedWindow out;
    const std::optional<std::pair<Entity, Entity>> window = windows::find_window(world, kind);
    engine::Commands& commands = world.commands();
    if (window && !open) {
        commands.entity(window->first).despawn();
        out.closed = true;
    } else if (!window && open) {
        windows::open_window(commands, world.get_resource<WindowPositions>(), kind, std::move(title));
        out.opened = true;
    } else if (window) {
        out.standing = window;
    }
    return out;
}

namespace {

void spawn_tab_bar(ChildSpawner& content, const TabList& tabs, const std::optional<TuneTab>& selected) {
    content.spawn(ui::Node{.flex_wrap = ui::FlexWrap::Wrap, .row_gap = ui::Val::Px(5), .column_gap = ui::Val::Px(5)})
        .with_children([&](ChildSpawner& bar) {
            for (const TabEntry& entry : tabs)
                spawn_tab_button(bar, entry.label, selected == entry.tab, ui::UiRect::px(10, 10, 4, 4), 12)
                    .insert(TuneTabButton{entry.tab});
        });
}

void spawn_heading(ChildSpawner& content, const TabEntry& entry) {
    content.spawn(ui::Node{}, ui::Text{fmt::format("{}: {}", entry.label, entry.name)}, ui::TextFont{13},
                  ui::TextColor{accent()});
}

void build_worn(World& world, ChildSpawner& content, const TabEntry& entry, const proto::EquipmentMap& equipment) {
    // Reverses the cast made in TuneTab::worn(). This is valid only for tabs whose payload is a
    // slot; held tabs store a hand index there.
    const auto slot = static_cast<EquipSlot>(entry.tab.payload);
    const auto key = equipped(equipment, equipment::slot_key(slot));
    // Leaves the tab bar alone in the window when the slot holds nothing.
    if (!key) return;
    const world::WornGrips none;
    const Grip grip = shown_grip(resource_or(world, none), *key, slot);
    engine::Commands& commands = content.commands();
    spawn_heading(content, entry);
    for (std::uint8_t f = 0; f < GRIP_ROWS.size(); ++f) {
        const ValueRow row = spawn_value_row(content, GRIP_ROWS[f].label, grip_value_text(grip, f));
        // Both buttons carry the row's step and differ only in its sign: the Move X row gives
        // -0.01 and +0.01. The slot travels along so that the first edit can start from that
        // slot's mount grip.
        commands.entity(row.minus).insert(WornNudge{*key, -GRIP_ROWS[f].step, f, slot});
        commands.entity(row.value).insert(WornValueLabel{*key, f, slot});
        commands.entity(row.plus).insert(WornNudge{*key, GRIP_ROWS[f].step, f, slot});
    }
    const ResetCopy rc = spawn_reset_copy_row(content);
    commands.entity(rc.reset).insert(WornReset{*key});
    commands.entity(rc.copy).insert(WornCopy{*key, slot});
}

// Differs from the worn page in its lookup by item and hand, and in the readout that repeats all
// seven values below the rows.
void build_held(World& world, ChildSpawner& content, const TabEntry& entry, const proto::EquipmentMap& equipment) {
    const std::uint8_t hand = entry.tab.payload;
    const auto item = equipped(equipment, hand == 0 ? "MainHand" : "OffHand");
    if (!item) return;
    const world::HeldGrips none;
    const Grip grip = held_in_effect(world, resource_or(world, none), *item, hand);
    engine::Commands& commands = content.commands();
    spawn_heading(content, entry);
    for (std::uint8_t f = 0; f < GRIP_ROWS.size(); ++f) {
        const ValueRow row = spawn_value_row(content, GRIP_ROWS[f].label, grip_value_text(grip, f));
        commands.entity(row.minus).insert(HeldNudge{*item, -GRIP_ROWS[f].step, hand, f});
        commands.entity(row.value).insert(HeldValueLabel{*item, hand, f});
        commands.entity(row.plus).insert(HeldNudge{*item, GRIP_ROWS[f].step, hand, f});
    }
    // The readout has its own marker because it shows the whole grip, whereas a value label shows
    // a single field.
    commands.entity(spawn_readout(content, readout_text(grip))).insert(HeldReadout{*item, hand});
    const ResetCopy rc = spawn_reset_copy_row(content);
    commands.entity(rc.reset).insert(HeldReset{*item, hand});
    commands.entity(rc.copy).insert(HeldCopy{*item, hand});
}

void build_armor(World& world, ChildSpawner& content, const TabEntry& entry, const proto::EquipmentMap& equipment,
                 std::string_view body) {
    const auto slot = static_cast<EquipSlot>(entry.tab.payload);
    const auto item = equipped(equipment, equipment::slot_key(slot));
    const std::optional<std::string> stem = item ? world::weapon::armor_stem(*item, body) : std::nullopt;
    // The stem is worked out again from the item and body, since the tab stores just the slot.
    if (!stem) return;
    const world::ArmorTweaks none;
    const ArmorTweak tweak = tweak_of(resource_or(world, none), *stem);
    engine::Commands& commands = content.commands();
    spawn_heading(content, entry);
    for (std::uint8_t f = 0; f < ARMOR_ROWS.size(); ++f) {
        const ValueRow row = spawn_value_row(content, ARMOR_ROWS[f].label, armor_value_text(tweak, f));
        // The stem is the whole identity of a tweak, so neither the item nor the slot is stored in
        // these components.
        commands.entity(row.minus).insert(ArmorNudge{*stem, -ARMOR_ROWS[f].step, f});
        commands.entity(row.value).insert(ArmorValueLabel{*stem, f});
        commands.entity(row.plus).insert(ArmorNudge{*stem, ARMOR_ROWS[f].step, f});
    }
    const ResetCopy rc = spawn_reset_copy_row(content);
    commands.entity(rc.reset).insert(ArmorReset{*stem});
    commands.entity(rc.copy).insert(ArmorCopy{*stem});
}

}  // namespace

void tuning_window_system(World& world) {
    // The temporary flags live until the end of this statement, and the bool is copied out before
    // then. Binding the returned reference to a name would leave it dangling.
    const bool open = resource_or(world, HudFlags{}).tune;
    auto state = world.get_resource_mut<TuneState>();
    if (!state) return;
    const FollowedWindow followed = follow_window_flag(world, WindowKind::Tune, "Tune", open);
    if (followed.closed) return;
    // A newly opened window has no content yet, so the record of the last build is dropped.
    // Otherwise an unchanged tab and list would look already built and the window would stay
    // blank.
    if (followed.opened && state.get().built) state->built.reset();
    const std::optional<std::pair<Entity, Entity>>& window = followed.standing;
    engine::Commands& commands = world.commands();

    const std::string_view body = body_word(world);
    const PlayerData none;
    const PlayerData& data = resource_or(world, none);
    const TabList tabs = data.equipment.empty() ? TabList{} : tab_list(data.equipment, body);

    // Before the first player data the tab asked for (PELMORA_TUNE) cannot be
    // checked yet: keep it rather than drop it.
    const bool have_data = data.inventory.has_value();
    std::optional<TuneTab> tab = state.get().tab;
    const bool listed = tab && std::any_of(tabs.begin(), tabs.end(), [&](const TabEntry& e) { return e.tab == *tab; });
    // Falls back to the first tab when the selected one has gone. With Head selected and the
    // helmet taken off, the selection moves to the front of the list, or to none if nothing is
    // left.
    if (!listed && (have_data || !tab)) tab = tabs.empty() ? std::nullopt : std::optional{tabs.front().tab};
    if (tab != state.get().tab) state->tab = tab;

    // The list holds the item names as well as the tabs, so swapping an item for one with another
    // name rebuilds the page even when the tab stays the same. The old buttons would still carry
    // the previous item's key.
    const auto wanted = std::pair{tab, tabs};
    if (state.get().built == wanted) return;
    // Returns without recording the build, so a window that was only just requested is filled on a
    // later run, when its content entity exists.
    if (!window || window->second.is_null() || !world.alive(window->second)) return;

    // Queued before the new children are spawned; the other way round it would remove them too.
    // The content entity itself stays.
    commands.entity(window->second).despawn_descendants();
    ChildSpawner content(commands, window->second);
    spawn_tab_bar(content, tabs, tab);
    // Can reach the end although a tab is set, namely when a requested tab is kept while player
    // data is still awaited. Then only the tab bar is drawn.
    const auto entry = std::find_if(tabs.begin(), tabs.end(), [&](const TabEntry& e) { return tab && e.tab == *tab; });
    if (!tab) {
        content.spawn(ui::Node{}, ui::Text{"Nothing worn.\nEquip gear to tune it."}, ui::TextFont{12},
                      ui::TextColor{widgets::text_color(0.60f)});
    } else if (entry != tabs.end()) {
        switch (tab->kind) {
            case TuneTab::Kind::Worn:
                build_worn(world, content, *entry, data.equipment);
                break;
            case TuneTab::Kind::Held:
                build_held(world, content, *entry, data.equipment);
                break;
            case TuneTab::Kind::Armor:
                build_armor(world, content, *entry, data.equipment, body);
                break;
        }
    }
    // Recorded after the content has been queued, which stops the next run from building the same
    // page again.
    world.get_resource_mut<TuneState>()->built = wanted;
}

// ------------------------------------------------------------ the buttons ---

void tuning_button_system(World& world) {
    const auto [opens, tabs, worn_nudges, worn_resets, worn_copies, held_nudges, held_resets, held_copies] =
        pressed_each<TuningOpenButton, TuneTabButton, WornNudge, WornReset, WornCopy, HeldNudge, HeldReset, HeldCopy>(
            world);

    // Two presses collected in one run cancel out.
    flip_per_press(world, &HudFlags::tune, opens.size());
    pick_pressed_tab<TuneState>(world, tabs);

    if (!worn_nudges.empty() || !worn_resets.empty())
        if (auto worn = world.get_resource_mut<world::WornGrips>()) {
            world::GripMap& grips = worn->grips;
            for (const WornNudge& n : worn_nudges) {
                auto entry = grips.find(n.key);
                if (entry == grips.end())
                    entry = grips.emplace(n.key, world::weapon::mount_default_grip(n.slot).value_or(Grip{})).first;
                nudge_grip(entry->second, n.field, n.delta);
            }
            // Resets come after the nudges, so a reset wins when both hit the same key in one run.
            // With the entry gone, the piece shows its mount grip again.
            for (const WornReset& r : worn_resets) grips.erase(r.key);
        }
    // Copies come after the edits and look the grip up afresh, so they include nudges and resets
    // made in the same run.
    for (const WornCopy& c : worn_copies) {
        const world::WornGrips none;
        const Grip grip = shown_grip(resource_or(world, none), c.key, c.slot);
        copy_to_clipboard(world, worn_copy_text(c.key, grip),
                          fmt::format("worn grip for {} copied to clipboard", c.key));
    }

    if (!held_nudges.empty() || !held_resets.empty())
        if (auto held = world.get_resource_mut<world::HeldGrips>()) {
            for (const HeldNudge& n : held_nudges) {
                // Taken as a value before the map is touched. It seeds a new entry with the grip
                // currently in effect, and try_emplace ignores it when the key already has one.
                const Grip effect = held_in_effect(world, held.get(), n.item, n.hand);
                world::GripMap& grips = held->grips;
                const auto entry = grips.try_emplace(held_key(n.item, n.hand), effect).first;
                nudge_grip(entry->second, n.field, n.delta);
            }
            if (!held_resets.empty()) {
                // Fetched once for all resets, and only when there is one.
                const world::GripMap defaults = world::weapon::default_held_grips();
                world::GripMap& grips = held->grips;
                for (const HeldReset& r : held_resets) {
                    const std::string key = held_key(r.item, r.hand);
                    // Some held grips have built-in entries in the same map that edits go to.
                    // Erasing would lose those, so they are put back; keys without a built-in
                    // entry are erased and fall back to the hand's default.
                    if (const auto d = defaults.find(key); d != defaults.end())
                        grips.insert_or_assign(key, d->second);
                    else
                        grips.erase(key);
                }
            }
        }
    for (const HeldCopy& c : held_copies) {
        const world::HeldGrips none;
        const Grip grip = held_in_effect(world, resource_or(world, none), c.item, c.hand);
        copy_to_clipboard(world, held_copy_text(c.item, held_key(c.item, c.hand), grip),
                          fmt::format("held grip for {} copied to clipboard", c.item));
    }
}

// Follows the same order as the grip buttons: nudges, then resets, then copies, so a copy sees the
// edits of its own run.
void armor_button_system(World& world) {
    const auto nudges = pressed<ArmorNudge>(world);
    const auto resets = pressed<ArmorReset>(world);
    const auto copies = pressed<ArmorCopy>(world);
    if (!nudges.empty() || !resets.empty())
        if (auto tweaks = world.get_resource_mut<world::ArmorTweaks>()) {
            auto& map = tweaks->tweaks;
            for (const ArmorNudge& n : nudges) {
                ArmorTweak& t = map.try_emplace(n.stem, world::weapon::IDENTITY_TWEAK).first->second;
                float* v = armor_field(t, n.field);
                if (v == nullptr) continue;
                *v += n.delta;
                // Fields 7 to 9 are the three scales, each clamped separately. A scale of 0.22
                // nudged by -0.05 would be 0.17 and is raised to 0.2.
                if (n.field >= 7 && *v < ARMOR_SCALE_FLOOR) *v = ARMOR_SCALE_FLOOR;
            }
            for (const ArmorReset& r : resets)
                if (const auto found = map.find(r.stem); found != map.end()) map.erase(found);
        }
    for (const ArmorCopy& c : copies) {
        const world::ArmorTweaks none;
        copy_to_clipboard(world, armor_copy_text(c.stem, tweak_of(resource_or(world, none), c.stem)),
                          fmt::format("armor tweak for {} copied to clipboard", c.stem));
    }
}

// ------------------------------------------------------------- the labels ---

void worn_labels_system(World& world) {
    // Labels get their first text when the row is spawned, so they need rewriting only after an
    // edit.
    if (!world.resource_changed<world::WornGrips>()) return;
    const world::WornGrips& grips = world.resource<world::WornGrips>();
    for (auto [text, label] : world.query<engine::Mut<ui::Text>, const WornValueLabel&>())
        text->text = grip_value_text(shown_grip(grips, label.key, label.slot), label.field);
}

void held_labels_system(World& world) {
    // The three default grips are watched too, because an item without a held entry of its own
    // takes its value from one of them.
    if (!world.resource_changed<world::HeldGrips>() && !world.resource_changed<world::WeaponGrip>() &&
        !world.resource_changed<world::ShieldGrip>() && !world.resource_changed<world::DaggerGrip>())
        return;
    const world::HeldGrips none;
    const world::HeldGrips& grips = resource_or(world, none);
    for (auto [text, label] : world.query<engine::Mut<ui::Text>, const HeldValueLabel&>())
        text->text = grip_value_text(held_in_effect(world, grips, label.item, label.hand), label.field);
    // The filter skips entities already handled as value labels, which keeps the two queries that
    // write text from overlapping.
    for (auto [text, label] : world.query<engine::Mut<ui::Text>, const HeldReadout&>(engine::Without<HeldValueLabel>{}))
        text->text = readout_text(held_in_effect(world, grips, label.item, label.hand));
}

void armor_labels_system(World& world) {
    if (!world.resource_changed<world::ArmorTweaks>()) return;
    const world::ArmorTweaks& tweaks = world.resource<world::ArmorTweaks>();
    // The labels find their value by stem and field, not by the selected tab, so this loop needs
    // no knowledge of which page is open.
    for (auto [text, label] : world.query<engine::Mut<ui::Text>, const ArmorValueLabel&>())
        text->text = armor_value_text(tweak_of(tweaks, label.stem), label.field);
}

}  // namespace hud::tuning
