/*
 * Runs the game info screen: tabs for mobs, classes, buildings and model files, each with a list,
 * a live 3D preview and details of the picked entry. Screen state lives in three resources,
 * `InfoState`, `InfoStage` and `ModelBrowser`, while buttons carry marker components that the
 * update system reads back. `setup_info` spawns the frame with an empty content panel, and
 * `update_info` fills it whenever its build key differs from the last one. `ensure_info_stage`
 * makes the render target, light and camera once the world assets exist, and the image's arrival
 * changes that key too. `cleanup_info` removes the stage and clears the key, so the next visit
 * builds afresh.
 */
#include "ui/screens/info.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "config.hpp"
#include "engine/app/state.hpp"
#include "engine/asset/asset_server.hpp"
#include "engine/asset/scene.hpp"
#include "engine/ecs/components.hpp"
#include "engine/ecs/world.hpp"
#include "engine/platform/env.hpp"
#include "engine/platform/time.hpp"
#include "engine/render/camera.hpp"
#include "engine/render/light.hpp"
#include "engine/ui/ui.hpp"
#include "equipment.hpp"
#include "items.hpp"
#include "state.hpp"
#include "ui/screens/mod.hpp"
#include "ui/widgets.hpp"
#include "world/assets.hpp"
#include "world/camera.hpp"
#include "world/entities.hpp"

namespace info {

// One square image is shared by pointer between the stage camera, which draws into it, and the UI
// image node, which shows it.
std::shared_ptr<engine::Image> render_target(std::uint32_t size) {
    return std::make_shared<engine::Image>(engine::Image::new_render_target({size, size}));
}

using engine::Entity;
using engine::World;
namespace ui = engine::ui;

namespace {

// Indexed by the numeric value of `proto::MobKind`, in step with `MOB_REFS`: entry 0 of both is
// the Skeleton. `MOB_COUNT` is taken from this array, so a new mob needs a row in both.
constexpr std::array<const char*, 12> MOB_NAMES = {
    "Skeleton", "Goblin",         "Orc",      "Ghoul",        "Troll",       "Stone Golem",
    "Banshee",  "Shadow Stalker", "Minotaur", "Death Knight", "Frost Giant", "Lich",
};

// The health and experience that the Mobs tab prints. Damage and loot are not held here;
// `mob_lines` asks `proto` for them by kind.
struct MobRef {
    std::int32_t health;
    std::int32_t experience;
};
constexpr std::array<MobRef, 12> MOB_REFS = {{
    {35, 20},
    {70, 50},
    {100, 90},
    {140, 130},
    {185, 180},
    {235, 240},
    {290, 310},
    {350, 390},
    {415, 480},
    {485, 580},
    {560, 690},
    {640, 810},
}};

// One row per building, found by the numeric value of `proto::HouseKind`, so the order of
// `BUILDINGS` has to follow that enum. Each cost pair is an item key and a count; `cost_text`
// turns the key into the item's display name.
struct BuildingRef {
    const char* name;
    std::int32_t width, height;
    std::array<std::pair<std::string_view, std::int32_t>, 2> cost;
    const char* benefit;
};
constexpr std::array<BuildingRef, 3> BUILDINGS = {{
    {"House", 2, 3, {{{"Log_01", 100}, {"Stone_01", 40}}}, "+2 character slots (per house)"},
    {"Chapel", 4, 6, {{{"Log_01", 150}, {"Stone_01", 500}}}, "Unlocks the Priest class for the whole server"},
    {"Tavern", 7, 4, {{{"Log_01", 350}, {"Stone_01", 100}}}, "Unlocks the Rogue class for the whole server"},
}};

// A stray kind byte reads as the House, as the stage shows it.
const BuildingRef& building_ref(proto::HouseKind kind) {
    // The bound check comes before the index because a kind is a plain number that may lie past
    // the table. With three rows, kind 2 reads the Tavern and kind 7 falls back to row 0.
    const auto i = static_cast<std::size_t>(kind);
    return BUILDINGS[i < BUILDINGS.size() ? i : 0];
}

// Per stat, the points gained level by level as a pattern that repeats: {2, 1} means 2, then 1,
// then 2 again. The same vectors feed the computed stats and the "Per level" text, so the two
// cannot drift apart.
struct ClassGrowth {
    std::vector<std::int32_t> strength, vitality, agility, intelligence, willpower;
};

// Any name but "Rogue" and "Priest" plays as the Warrior.
const ClassGrowth& growth_of(std::string_view name) {
    // Built once on the first call and returned by reference, which stays valid because the
    // objects are static.
    static const ClassGrowth warrior{{1}, {2, 1}, {1, 0}, {1, 0, 0, 0}, {1, 0, 0, 0}};
    static const ClassGrowth rogue{{1, 0, 0, 0}, {1}, {2, 1}, {1, 0, 0, 0}, {1, 0, 0, 0}};
    static const ClassGrowth priest{{1, 0, 0, 0}, {1, 0}, {1, 0}, {2, 1}, {1}};
    if (name == "Rogue") return rogue;
    if (name == "Priest") return priest;
    return warrior;
}

// These spellings are also the keys: `growth_of`, `class_lines`, `scene_for` and `description`
// compare the class name against them. Renaming one here alone would silently send that class down
// the fallback branch.
constexpr const char* CLASS_NAMES[] = {"Warrior", "Rogue", "Priest"};
constexpr std::size_t MOB_COUNT = MOB_NAMES.size();

// One colour marks what is current: the shown tab, the picked list entry and the transform
// readout.
engine::Color highlight() { return widgets::button_pressed(); }

std::vector<DetailLine> mob_lines(proto::MobKind kind) {
    const auto i = static_cast<std::size_t>(kind);
    // A kind past the table shows zeros instead of reading out of bounds, in line with the
    // "Unknown" that `InfoPick::label` gives it.
    const MobRef ref = i < MOB_REFS.size() ? MOB_REFS[i] : MobRef{0, 0};
    std::vector<DetailLine> out{{"Health", std::to_string(ref.health)},
                                {"Experience", std::to_string(ref.experience)},
                                {"Damage", proto::damage_text(kind)},
                                {"Loot", ""}};
    // Sums the expected yield of the loot entries: the mean of min and max times the drop chance.
    // An entry of 2 to 6 at 50% adds (2 + 6) * 0.5 * 0.5 = 2.00.
    float gold = 0.0f;
    for (const proto::LootEntry& e : proto::loot(kind)) {
        // The empty label puts the text at the right end of a row beneath the "Loot" header.
        // Chance is a fraction, so 0.25 prints as 25%.
        out.emplace_back("", fmt::format("{} x{}-{}  {:.0f}%", e.item, e.min, e.max, e.chance * 100.0f));
        gold += static_cast<float>(e.min + e.max) * e.chance * 0.5f;
    }
    out.emplace_back("Avg gold / kill", fmt::format("{:.2f}", gold));
    return out;
}

std::vector<DetailLine> class_lines(std::string_view name, std::int32_t stored_level) {
    // The level comes from stored state, so it is clamped before any formula uses it; the
    // experience sums and the growth lookups then see only levels in range.
    const std::int32_t level = std::clamp(stored_level, MIN_LEVEL, MAX_LEVEL);
    const auto l = static_cast<std::uint32_t>(level);
    const ClassGrowth& g = growth_of(name);
    const bool rogue = name == "Rogue";
    const std::int32_t strength = config::stat_at_level(5, g.strength, l);
    const std::int32_t vitality = config::stat_at_level(5, g.vitality, l);
    const std::int32_t agility = config::stat_at_level(5, g.agility, l);
    const std::int32_t intelligence = config::stat_at_level(5, g.intelligence, l);
    const std::int32_t willpower = config::stat_at_level(5, g.willpower, l);
    // An empty equipment map, so health and damage are those of a character wearing nothing.
    const equipment::EquipmentMap none;
    // The Rogue's damage comes from agility and every other class's from strength; the "Damage
    // (AGI)" or "Damage (STR)" label below makes the same choice and has to change with it.
    const equipment::AttackStats attack = equipment::attack_stats(rogue ? agility : strength, none);
    // Closed form of the sum of the "XP to next" values, 50 * k * (k + 1), over the levels already
    // passed. At level 3 it gives 100 * 2 * 3 * 4 / 6 = 400, which is 100 for level 1 plus 300 for
    // level 2. Three consecutive numbers multiply to a multiple of 6, so the division is exact. A
    // change to the per-level formula needs a matching change here.
    const std::int32_t total_xp = level < 2 ? 0 : 100 * (level - 1) * level * (level + 1) / 6;
    const char* unlock = rogue              ? "Needs a Tavern on this server"
                         : name == "Priest" ? "Needs a Chapel on this server"
                                            : "Always available";
    // The order here is the order on screen. A pair with an empty value, such as "Per level", is
    // drawn as a section header, and the leading spaces indent the rows beneath it. At the top
    // level "XP to next" shows a dash, as there is no next level.
    return {
        {fmt::format("Stats at level {}", level), ""},
        {"  Strength", std::to_string(strength)},
        {"  Vitality", std::to_string(vitality)},
        {"  Agility", std::to_string(agility)},
        {"  Intelligence", std::to_string(intelligence)},
        {"  Willpower", std::to_string(willpower)},
        {"  Health", std::to_string(equipment::max_health(vitality, none))},
        {"  Mana", std::to_string(config::max_mana(intelligence))},
        {"  Mana regen (ooc)", fmt::format("{:.1f}/s", config::mana_regen_per_sec(willpower))},
        {fmt::format("  Damage ({})", rogue ? "AGI" : "STR"),
         fmt::format("{}{}", attack.bonus, equipment::dice_suffix(attack.dice))},
        {"  Dodge", config::evasion_text(config::evasion_chance(agility))},
        {"  Total XP", std::to_string(total_xp)},
        {"  XP to next", level < MAX_LEVEL ? std::to_string(50 * level * (level + 1)) : std::string("—")},
        {"Per level", ""},
        {"  Strength", growth_text(g.strength)},
        {"  Vitality", growth_text(g.vitality)},
        {"  Agility", growth_text(g.agility)},
        {"  Intelligence", growth_text(g.intelligence)},
        {"  Willpower", growth_text(g.willpower)},
        {"", "Heal to full"},
        {"Unlock", unlock},
    };
}

std::vector<DetailLine> building_lines(proto::HouseKind kind) {
    const BuildingRef& b = building_ref(kind);
    // The fixed two-entry cost array is copied into a vector because that is what `cost_text`
    // takes.
    return {
        {"Footprint", fmt::format("{} x {} tiles", b.width, b.height)},
        {"Cost (deed)", cost_text({b.cost.begin(), b.cost.end()})},
        {"Benefit", b.benefit},
        {"Placement", "Grass, next to a road"},
        {"Rotate", "R — south or east"},
    };
}

// Used for buttons and for boxes around changing numbers. The size is fixed, so a longer number
// does not push its neighbours aside.
ui::Node centred_box(float width, float height) {
    ui::Node node;
    node.width = ui::Val::Px(width);
    node.height = ui::Val::Px(height);
    node.justify_content = ui::JustifyContent::Center;
    node.align_items = ui::AlignItems::Center;
    return node;
}

// Returns the entity's commands so that a caller can add a marker to the text, as the model view
// does with `ModelReadout`.
engine::EntityCommands spawn_label(engine::ChildSpawner& parent, std::string text, float size, engine::Color color,
                                   ui::Node node = {}) {
    return parent.spawn(std::move(node), ui::Text{std::move(text)}, ui::TextFont{size}, ui::TextColor{color});
}

// A pair with a value is a 300 px row with the two texts at its ends; a pair
// without one is a section header.
void spawn_detail_line(engine::ChildSpawner& parent, const DetailLine& line) {
    const auto& [label, value] = line;
    if (value.empty()) {
        ui::Node header;
        header.margin.top = ui::Val::Px(8);
        spawn_label(parent, label, 13, widgets::text_color(0.55f), std::move(header));
        return;
    }
    // Only the value decides between row and header. A pair with an empty label still becomes a
    // row, which is how the loot entries and "Heal to full" end up on the right.
    ui::Node row;
    row.width = ui::Val::Px(300);
    row.flex_direction = ui::FlexDirection::Row;
    row.justify_content = ui::JustifyContent::SpaceBetween;
    parent.spawn(std::move(row)).with_children([&](engine::ChildSpawner& r) {
        spawn_label(r, label, 13, widgets::text_color(0.65f));
        spawn_label(r, value, 13, widgets::text_color());
    });
}

// The entries of a reference tab in display order; the first one is also the tab's default pick,
// through `first_entry`. The Models tab yields an empty list here, because its entries come from
// the browser's files.
std::vector<InfoPick> tab_entries(std::uint8_t tab) {
    std::vector<InfoPick> out;
    if (tab == TAB_MOBS) {
        for (std::size_t i = 0; i < MOB_COUNT; ++i) out.push_back(InfoPick::mob(static_cast<proto::MobKind>(i)));
    } else if (tab == TAB_CLASSES) {
        for (const char* name : CLASS_NAMES) out.push_back(InfoPick::class_(name));
    } else if (tab == TAB_BUILDINGS) {
        for (std::uint8_t i = 0; i < BUILDINGS.size(); ++i) out.push_back(InfoPick::building(proto::HouseKind{i}));
    }
    return out;
}

// The image may still be null when the panel is first built. `update_info` keeps "image present"
// in its build key, so the panel is rebuilt with the real image once the stage exists.
engine::EntityCommands spawn_preview_image(engine::ChildSpawner& parent, const InfoStage& stage) {
    ui::Node node;
    node.width = ui::Val::Px(240);
    node.height = ui::Val::Px(240);
    return parent.spawn(std::move(node), ui::ImageNode{stage.image});
}

// Lays out the Mobs, Classes and Buildings tabs: the entry list on the left, the preview and
// details on the right. It only spawns; presses are picked up by `update_info` through the
// components on the buttons.
void build_reference(engine::ChildSpawner& panel, const InfoState& state, const InfoStage& stage) {
    ui::Node list;
    list.flex_direction = ui::FlexDirection::Column;
    list.row_gap = ui::Val::Px(6);
    list.margin.right = ui::Val::Px(20);
    panel.spawn(std::move(list)).with_children([&](engine::ChildSpawner& c) {
        for (const InfoPick& entry : tab_entries(state.tab)) {
            // The colour is fixed when the row is spawned. The pick is part of the build key, so
            // choosing another entry rebuilds the list and moves the highlight. With nothing
            // picked, no row matches.
            const engine::Color bg = state.pick == entry ? highlight() : widgets::button_color();
            c.spawn(centred_box(170, 34), ui::BorderRadius{5}, ui::BackgroundColor{bg}, ui::Interaction::None,
                    InfoEntryButton{entry})
                .with_children(
                    [&](engine::ChildSpawner& b) { spawn_label(b, entry.label(), 14, widgets::text_color()); });
        }
    });

    ui::Node detail;
    detail.width = ui::Val::Px(320);
    detail.flex_direction = ui::FlexDirection::Column;
    detail.align_items = ui::AlignItems::Center;
    detail.row_gap = ui::Val::Px(8);
    panel.spawn(std::move(detail)).with_children([&](engine::ChildSpawner& c) {
        // The column keeps its width when nothing is picked; only its content is left out.
        if (!state.pick) return;
        const InfoPick& pick = *state.pick;
        ui::Node preview;
        preview.flex_direction = ui::FlexDirection::Row;
        preview.align_items = ui::AlignItems::Center;
        preview.column_gap = ui::Val::Px(8);
        c.spawn(std::move(preview)).with_children([&](engine::ChildSpawner& r) {
            // The two buttons differ only in the sign of the step they carry. `update_info` adds
            // that step to the turntable angle, so the quarter turn comes on top of the steady
            // spin.
            rotate_button(r, QUARTER_TURN, "<");
            spawn_preview_image(r, stage);
            rotate_button(r, -QUARTER_TURN, ">");
        });
        spawn_label(c, pick.label(), 20, widgets::text_color());
        // Only class details depend on the level, so only they get the level buttons. Each button
        // carries its delta, and `nudged_level` keeps the result within the allowed range.
        if (pick.as<InfoPick::Class>() != nullptr) {
            ui::Node row;
            row.flex_direction = ui::FlexDirection::Row;
            row.align_items = ui::AlignItems::Center;
            row.column_gap = ui::Val::Px(6);
            c.spawn(std::move(row)).with_children([&](engine::ChildSpawner& r) {
                level_nudge_button(r, -5, "-5");
                level_nudge_button(r, -1, "-1");
                r.spawn(centred_box(70, 24)).with_children([&](engine::ChildSpawner& t) {
                    spawn_label(t, fmt::format("Level {}", state.level), 15, widgets::text_color());
                });
                level_nudge_button(r, 1, "+1");
                level_nudge_button(r, 5, "+5");
            });
        }
        for (const DetailLine& line : detail_lines(pick, state.level)) spawn_detail_line(c, line);
        if (std::optional<std::string> text = description(pick)) {
            ui::Node node;
            node.margin.top = ui::Val::Px(6);
            spawn_label(c, std::move(*text), 12, widgets::text_color(0.5f), std::move(node));
        }
    });
}

// Shown only on the Models tab.
void spawn_filter_row(engine::ChildSpawner& parent) {
    // This row sits beside the content panel, not in it. The filter text is part of the build key,
    // so each edit rebuilds the panel; a field inside it would be despawned while the player is
    // typing.
    ui::Node row;
    // Starts hidden; `update_info` switches the display to match the tab.
    row.display = ui::Display::None;
    row.flex_direction = ui::FlexDirection::Row;
    row.align_items = ui::AlignItems::Center;
    row.column_gap = ui::Val::Px(8);
    parent.spawn(std::move(row), ModelFilterRow{}).with_children([](engine::ChildSpawner& r) {
        ui::Node node;
        node.width = ui::Val::Px(220);
        node.height = ui::Val::Px(30);
        node.padding = ui::UiRect::px(8, 8, 0, 0);
        node.border = ui::UiRect::all(ui::Val::Px(2));
        node.justify_content = ui::JustifyContent::Start;
        node.align_items = ui::AlignItems::Center;
        TextField field{"", "filter models...", 40, widgets::MODE_FREE};
        r.spawn(std::move(node), ui::BorderRadius{4}, ui::BackgroundColor{widgets::field_background()},
                ui::BorderColor{engine::Color::none()}, ui::Interaction::None, std::move(field), ModelFilter{})
            .with_children([](engine::ChildSpawner& f) {
                f.spawn(ui::Node{}, ui::Text{"filter models..."}, ui::TextFont{13},
                        ui::TextColor{widgets::text_color(0.4f)}, TextFieldLabel{});
            });
        ui::Node button;
        button.padding = ui::UiRect::px(10, 10, 4, 4);
        r.spawn(std::move(button), ui::BorderRadius{4}, ui::BackgroundColor{widgets::button_color()},
                ui::Interaction::None, ModelRescan{})
            .with_children([](engine::ChildSpawner& b) { spawn_label(b, "Rescan", 12, widgets::text_color()); });
    });
}

// Tests for the folder prefix, slash included: "suggested/axe.glb" matches, while "suggested.glb"
// does not. Matching files are shown in gold, and in the list also with a star.
bool suggested(std::string_view path) { return path.size() >= 10 && path.starts_with("suggested/"); }

engine::Color gold() { return engine::Color::srgb(0.95f, 0.80f, 0.25f); }

// The marker may be any component type; it is what identifies the button when it is pressed.
// `label_marker` additionally tags the text child with `ModelSpinLabel`, so that the spin button's
// wording can be found apart from the button.
void spawn_small_button(engine::ChildSpawner& parent, std::string label, auto marker, bool label_marker = false) {
    ui::Node node;
    node.padding = ui::UiRect::px(10, 10, 4, 4);
    parent
        .spawn(std::move(node), ui::BorderRadius{4}, ui::BackgroundColor{widgets::button_color()},
               ui::Interaction::None, marker)
        .with_children([&](engine::ChildSpawner& b) {
            auto text =
                b.spawn(ui::Node{}, ui::Text{std::move(label)}, ui::TextFont{12}, ui::TextColor{widgets::text_color()});
            if (label_marker) text.insert(ModelSpinLabel{});
        });
}

// `filter` must already be lower-cased: only the path is lowered here, so a capital letter in the
// filter would match nothing. `update_info` does this when it reads the field.
void build_model_list(engine::ChildSpawner& panel, const InfoState& state, const ModelBrowser& browser,
                      std::string_view filter) {
    ui::Node list;
    list.flex_direction = ui::FlexDirection::Column;
    list.width = ui::Val::Px(230);
    list.max_height = ui::Val::Px(560);
    list.overflow = ui::Overflow::scroll_y();
    list.row_gap = ui::Val::Px(4);
    list.padding = ui::UiRect::all(ui::Val::Px(4));
    list.margin.right = ui::Val::Px(16);
    panel
        .spawn(std::move(list), ui::BorderRadius{4}, ui::BackgroundColor{widgets::field_background()},
               ui::ScrollPosition{}, ui::RelativeCursorPosition{}, ModelListScroll{})
        .with_children([&](engine::ChildSpawner& c) {
            ui::Node note;
            note.padding = ui::UiRect::all(ui::Val::Px(8));
            // A missing folder is reported apart from an empty one, and returns before the loop.
            // It also means `note` is moved from at most once, here or in the empty-list message
            // below.
            if (browser.missing) {
                spawn_label(c,
                            "models dir not found\n(looked in assets/models,\nclient/assets/models,\nexe-dir variants)",
                            12, engine::Color::srgb(0.90f, 0.30f, 0.30f, 0.8f), std::move(note));
                return;
            }
            bool any = false;
            for (std::size_t i = 0; i < browser.entries.size(); ++i) {
                const std::string& path = browser.entries[i].path;
                // An empty filter keeps every file. Otherwise the filter may match anywhere in the
                // path, folder names included: "sugg" keeps everything under "suggested/".
                if (!filter.empty() && unicode_lower(path).find(filter) == std::string::npos) continue;
                any = true;
                // The pick holds the index into the full `entries` list, not the row's position on
                // screen. If the filter hides entries 0 and 1, the first visible row still carries
                // 2.
                const InfoPick pick = InfoPick::model(i);
                ui::Node node;
                node.width = ui::Val::Px(214);
                node.height = ui::Val::Px(26);
                node.flex_shrink = 0.0f;  // the list scrolls; its rows keep their height
                node.padding = ui::UiRect::px(8, 0, 0, 0);
                node.justify_content = ui::JustifyContent::Start;
                node.align_items = ui::AlignItems::Center;
                const engine::Color bg = state.pick == pick ? highlight() : widgets::button_color();
                c.spawn(std::move(node), ui::BorderRadius{4}, ui::BackgroundColor{bg}, ui::Interaction::None,
                        InfoEntryButton{pick})
                    .with_children([&](engine::ChildSpawner& b) {
                        if (suggested(path))
                            spawn_label(b, fmt::format("★ {}", path), 12, gold());
                        else
                            spawn_label(b, path, 12, widgets::text_color());
                    });
            }
            // `any` tells the two empty cases apart from a filled list: no files at all, or files
            // that the filter hides.
            if (!any)
                spawn_label(c, browser.entries.empty() ? "(no .glb files)" : "(no matches)", 12,
                            widgets::text_color(0.5f), std::move(note));
        });
}

void build_model_view(engine::ChildSpawner& panel, const InfoState& state, const InfoStage& stage,
                      const ModelBrowser& browser) {
    // Stays null when nothing is picked or when the index lies past the current list, so the code
    // below tests this pointer and does not index `entries` again.
    const ModelEntry* shown = nullptr;
    if (const auto* m = state.pick ? state.pick->as<InfoPick::Model>() : nullptr;
        m && m->index < browser.entries.size())
        shown = &browser.entries[m->index];
    ui::Node column;
    column.width = ui::Val::Px(340);
    column.flex_direction = ui::FlexDirection::Column;
    column.align_items = ui::AlignItems::Center;
    column.row_gap = ui::Val::Px(6);
    panel.spawn(std::move(column)).with_children([&](engine::ChildSpawner& c) {
        ui::Node row;
        row.flex_direction = ui::FlexDirection::Row;
        row.align_items = ui::AlignItems::Center;
        row.column_gap = ui::Val::Px(8);
        c.spawn(std::move(row)).with_children([&](engine::ChildSpawner& r) {
            rotate_button(r, QUARTER_TURN, "<");
            // On this tab the image also takes `Interaction` and `RelativeCursorPosition`, which
            // the reference tabs' preview goes without, as the drag and zoom controls belong to
            // the model browser.
            spawn_preview_image(r, stage).insert(ModelViewImage{}, ui::Interaction::None, ui::RelativeCursorPosition{});
            rotate_button(r, -QUARTER_TURN, ">");
        });
        if (shown == nullptr) {
            spawn_label(c, "(none)", 16, widgets::text_color());
        } else {
            spawn_label(c, shown->path, 16, suggested(shown->path) ? gold() : widgets::text_color());
            // The size is in bytes and is converted to float before dividing, so the fraction
            // survives: 1536 bytes shows as 1.5 KB.
            spawn_label(c, fmt::format("models/{} — {:.1f} KB", shown->path, static_cast<float>(shown->size) / 1024.0f),
                        11, widgets::text_color(0.5f));
        }
        spawn_label(c, "drag = orbit · wheel = zoom · right-drag = pan", 11, widgets::text_color(0.45f));
        if (shown == nullptr) {
            // With the folder missing there is nothing to pick, and the list on the left already
            // says so.
            if (!browser.missing) spawn_label(c, "Pick a model on the left.", 13, widgets::text_color(0.5f));
            return;
        }
        ui::Node header;
        header.margin.top = ui::Val::Px(8);
        spawn_label(c, "Display transform", 13, widgets::text_color(0.55f), std::move(header));
        static constexpr const char* LABELS[DISPLAY_VALUES] = {"Move X", "Move Y", "Move Z", "Rot X",
                                                               "Rot Y",  "Rot Z",  "Scale"};
        // The index ties everything in a row together: the label, the value read by
        // `display_value`, both nudge buttons and the `ModelValueLabel` marker. Reordering
        // `LABELS` alone would put a name beside another value.
        for (std::uint8_t i = 0; i < DISPLAY_VALUES; ++i) {
            // Indices 0 to 2 are the moves and step by 0.01; the three rotations and the scale, 3
            // to 6, step by 0.05.
            const float step = i < 3 ? 0.01f : 0.05f;
            ui::Node value_row;
            value_row.width = ui::Val::Percent(100);
            value_row.flex_direction = ui::FlexDirection::Row;
            value_row.align_items = ui::AlignItems::Center;
            value_row.column_gap = ui::Val::Px(6);
            c.spawn(std::move(value_row)).with_children([&](engine::ChildSpawner& r) {
                ui::Node label;
                label.width = ui::Val::Px(56);
                spawn_label(r, LABELS[i], 13, widgets::text_color(0.65f), std::move(label));
                model_nudge_button(r, i, -step, "-");
                r.spawn(centred_box(52, 18)).with_children([&](engine::ChildSpawner& v) {
                    // The text is right at build time only. Display values are not put in the
                    // build key, so a nudge alone does not rebuild the panel; the marker lets the
                    // label be found and rewritten in place.
                    v.spawn(ui::Node{}, ui::Text{widgets::signed_fixed(display_value(browser.display, i), 2)},
                            ui::TextFont{13}, ui::TextColor{widgets::text_color()}, ModelValueLabel{i});
                });
                model_nudge_button(r, i, step, "+");
            });
        }
        spawn_label(c, readout_text(browser.display), 12, highlight()).insert(ModelReadout{});
        ui::Node buttons;
        buttons.flex_direction = ui::FlexDirection::Row;
        buttons.column_gap = ui::Val::Px(6);
        buttons.margin.top = ui::Val::Px(4);
        c.spawn(std::move(buttons)).with_children([&](engine::ChildSpawner& r) {
            spawn_small_button(r, "Reset", ModelReset{});
            spawn_small_button(r, "Reset view", ModelViewReset{});
            spawn_small_button(r, browser.spin ? "Pause spin" : "Resume spin", ModelSpinToggle{}, true);
        });
        ui::Node copies;
        copies.flex_direction = ui::FlexDirection::Row;
        copies.column_gap = ui::Val::Px(6);
        c.spawn(std::move(copies)).with_children([](engine::ChildSpawner& r) {
            model_copy_button(r, 0, "Copy Grip");
            model_copy_button(r, 1, "Copy t/s");
        });
    });
}

// The camera is aimed by `fixed_placement` even for a model pick. On the Models tab `update_info`
// replaces that with the orbit position as soon as it can find the camera.
Entity spawn_stage_camera(engine::Commands& commands, const std::shared_ptr<engine::Image>& image,
                          const std::optional<InfoPick>& pick) {
    engine::Camera camera;
    camera.target = image;
    camera.clear_color = engine::ClearColorConfig::custom(widgets::field_background());
    return commands
        .spawn(camera, engine::PerspectiveProjection{}, camera_transform(fixed_placement(pick)), InfoStageEntity{})
        .id();
}

// The first stage entity that is a camera; it exists from the frame after
// the stage was built.
std::optional<Entity> stage_camera(World& world) {
    // Spawning goes through queued commands, so a camera requested in this very call chain is not
    // found yet. Callers have to accept an empty result.
    if (auto found = world.query<Entity>(engine::With<InfoStageEntity, engine::Camera>{}).first())
        return std::get<0>(*found);
    return std::nullopt;
}

// Returns null when there is no asset server, which `refresh_stage` handles. The pointer bypasses
// change detection, so fetching the server to load a preview does not mark the resource as
// changed.
engine::AssetServer* asset_server(World& world) {
    auto server = world.get_resource_mut<engine::AssetServer>();
    return server ? &server.bypass_change_detection() : nullptr;
}

}  // namespace

// ------------------------------------------------------------------ state ---

std::string InfoPick::label() const {
    if (const auto* m = as<Mob>()) {
        const auto i = static_cast<std::size_t>(m->kind);
        return i < MOB_NAMES.size() ? MOB_NAMES[i] : "Unknown";
    }
    if (const auto* c = as<Class>()) return std::string(c->name);
    if (const auto* b = as<Building>()) return building_ref(b->kind).name;
    // A model pick refers to its file by index, and the browser's list is not at hand here. The
    // model view therefore prints the path itself.
    return "model";
}

// The default pick for a tab. `model_count` matters only for the Models tab, where an empty list
// gives no pick; an unknown tab number gives none either.
std::optional<InfoPick> first_entry(std::uint8_t tab, std::size_t model_count) {
    if (tab == TAB_MODELS) return model_count > 0 ? std::optional(InfoPick::model(0)) : std::nullopt;
    const std::vector<InfoPick> entries = tab_entries(tab);
    if (entries.empty()) return std::nullopt;
    return entries.front();
}

std::int32_t nudged_level(std::int32_t level, std::int32_t delta) {
    // Adds in 64 bits, so an extreme level or delta cannot overflow before the clamp. From level
    // 3, a nudge of -5 gives -2, which the clamp raises to `MIN_LEVEL`.
    const std::int64_t sum = static_cast<std::int64_t>(level) + delta;
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(sum, MIN_LEVEL, MAX_LEVEL));
}

// ---------------------------------------------------------- preview stage ---

CameraPlace fixed_placement(const std::optional<InfoPick>& pick) {
    // All three placements look at x 600, z 600, where the stage stands apart from other scenes.
    // Buildings are larger, so their camera stands 12 units back and 6 up, against 3.4 back and
    // 1.8 up for mobs and classes.
    if (pick && pick->as<InfoPick::Model>()) return {{600.0f, 2.0f, 604.0f}, {600.0f, 0.8f, 600.0f}};
    if (pick && pick->as<InfoPick::Building>()) return {{600.0f, 6.0f, 612.0f}, {600.0f, 0.6f, 600.0f}};
    return {{600.0f, 1.8f, 603.4f}, {600.0f, 0.85f, 600.0f}};
}

CameraPlace orbit_placement(const ModelBrowser& browser) {
    const float d = browser.distance;
    // Panning moves the target, and the eye is derived from the target, so the view slides without
    // changing its angle. Depth is not panned.
    const glm::vec3 target{STAGE_CENTRE.x + browser.pan.x, 0.9f + browser.pan.y, STAGE_CENTRE.z};
    // The eye circles the target at horizontal distance d and stands a quarter of d above it. With
    // yaw 0, no pan and d = 4, it is 4 units ahead in z at height 0.9 + 1.0 = 1.9. Since the
    // height scales with d, zooming keeps the downward tilt.
    const glm::vec3 eye{target.x + d * std::sin(browser.yaw), target.y + 0.25f * d,
                        STAGE_CENTRE.z + d * std::cos(browser.yaw)};
    return {eye, target};
}

engine::Transform camera_transform(const CameraPlace& place) {
    engine::Transform t = engine::Transform::from_translation(place.eye);
    world::camera::look_at_guarded(t, place.target);
    return t;
}

engine::Transform display_transform(const world::Grip& display) {
    // Moves the display transform to the stage in x and z only; the height is left exactly as the
    // display transform gives it.
    engine::Transform t = display.transform();
    t.translation.x += STAGE_CENTRE.x;
    t.translation.z += STAGE_CENTRE.z;
    return t;
}

// The scenes that are loaded with the world assets. The fallbacks mirror the text side: an unknown
// class shows the player model as it reads as Warrior, and an unknown building shows the small
// house. A model pick gets an empty handle, because `refresh_stage` loads its file by path.
engine::Handle<engine::Scene> scene_for(const world::WorldAssets& assets, const InfoPick& pick) {
    if (const auto* m = pick.as<InfoPick::Mob>()) return assets.mob_scene_for(static_cast<std::uint8_t>(m->kind));
    if (const auto* c = pick.as<InfoPick::Class>()) {
        if (c->name == "Priest") return assets.priest;
        if (c->name == "Rogue") return assets.rogue;
        return assets.player;
    }
    if (const auto* b = pick.as<InfoPick::Building>()) {
        if (b->kind == proto::HouseKind::Chapel) return assets.chapel;
        if (b->kind == proto::HouseKind::Tavern) return assets.tavern;
        return assets.house_small;
    }
    return {};
}

void refresh_stage(engine::Commands& commands, InfoStage& stage, const world::WorldAssets& assets,
                   engine::AssetServer* server, const ModelBrowser& browser, std::optional<InfoPick> pick,
                   std::optional<Entity> camera) {
    // The id is cleared before anything else, so the early returns below leave no stale model
    // behind. The despawn is queued and its result ignored, as the entity may already be gone when
    // the command runs.
    if (std::optional<Entity> old = std::exchange(stage.model, std::nullopt))
        commands.queue([e = *old](World& w) { (void)w.despawn(e); });
    if (!pick) return;

    engine::Handle<engine::Scene> scene;
    engine::Transform at = engine::Transform::from_translation(STAGE_CENTRE);
    CameraPlace place = fixed_placement(pick);
    if (const auto* m = pick->as<InfoPick::Model>()) {
        // An index past the list leaves the stage empty, with the old model already on its way
        // out.
        if (m->index >= browser.entries.size()) return;
        if (server != nullptr)
            scene = server->load<engine::Scene>(fmt::format("models/{}#Scene0", browser.entries[m->index].path));
        at = display_transform(browser.display);
        place = orbit_placement(browser);
    } else {
        scene = scene_for(assets, *pick);
    }
    // The new model is spawned unrotated on the reference tabs; `update_info` sets its angle once
    // the entity exists. The `InfoStageEntity` marker is what lets `cleanup_info` find it.
    stage.model =
        commands.spawn(engine::SceneRoot{std::move(scene)}, at, engine::Visibility::Inherited, InfoStageEntity{}).id();
    // No camera is passed while the stage is still being built; `spawn_stage_camera` has placed it
    // already in that case.
    if (camera) commands.entity(*camera).insert(camera_transform(place));
}

engine::EntityCommands rotate_button(engine::ChildSpawner& parent, float step, std::string_view character) {
    engine::EntityCommands button =
        parent.spawn(centred_box(30, 30), ui::BorderRadius{15}, ui::BackgroundColor{widgets::button_color()},
                     ui::Interaction::None, InfoRotateButton{step});
    button.with_children(
        [&](engine::ChildSpawner& c) { spawn_label(c, std::string(character), 16, widgets::text_color()); });
    return button;
}

// ---------------------------------------------------------- detail content ---

std::string growth_text(const std::vector<std::int32_t>& pattern) {
    // Three wordings, by pattern: {1} gives "+1 every level", {1, 0, 0, 0} gives "+1 every 4
    // levels", and {2, 1} gives "+2, +1 repeating".
    if (pattern.size() == 1) return fmt::format("+{} every level", pattern.front());
    std::int32_t sum = 0;
    std::size_t nonzero = 0;
    for (std::int32_t g : pattern) {
        sum += g;
        if (g != 0) ++nonzero;
    }
    // With a single non-zero entry the sum is that entry, so it can be printed as the gain per
    // full cycle.
    if (nonzero == 1) return fmt::format("+{} every {} levels", sum, pattern.size());
    std::string out;
    for (std::int32_t g : pattern) out += fmt::format("{}+{}", out.empty() ? "" : ", ", g);
    return out + " repeating";
}

std::string cost_text(const std::vector<std::pair<std::string_view, std::int32_t>>& cost) {
    std::string out;
    for (const auto& [key, count] : cost) {
        if (!out.empty()) out += " + ";
        const items::ItemDef* item = items::item_by_name(key);
        // An item the table does not know is shown by its raw key, so the count stays visible. The
        // parts are joined with " + ".
        out += fmt::format("{} {}", count, item != nullptr ? std::string_view(item->name) : key);
    }
    return out;
}

// `level` affects class picks only. A model pick yields no lines; its details come from
// `build_model_view`.
std::vector<DetailLine> detail_lines(const InfoPick& pick, std::int32_t level) {
    if (const auto* m = pick.as<InfoPick::Mob>()) return mob_lines(m->kind);
    if (const auto* c = pick.as<InfoPick::Class>()) return class_lines(c->name, level);
    if (const auto* b = pick.as<InfoPick::Building>()) return building_lines(b->kind);
    return {};
}

std::optional<std::string> description(const InfoPick& pick) {
    if (const auto* c = pick.as<InfoPick::Class>()) {
        if (c->name == "Rogue") return "Scales off AGI — stabby and slippery.";
        // The Warrior has no note, so the panel adds no label for it. Any class name other than
        // these two gets the text below.
        if (c->name == "Warrior") return std::nullopt;
        return "Plays like the Warrior for now (damage stat lands with mana).";
    }
    if (pick.as<InfoPick::Building>() != nullptr) return "Demolish refunds 40% (owner only).";
    return std::nullopt;
}

engine::EntityCommands level_nudge_button(engine::ChildSpawner& parent, std::int32_t delta, std::string label) {
    engine::EntityCommands button =
        parent.spawn(centred_box(30, 24), ui::BorderRadius{4}, ui::BackgroundColor{widgets::button_color()},
                     ui::Interaction::None, InfoLevelNudge{delta});
    button.with_children([&](engine::ChildSpawner& c) { spawn_label(c, std::move(label), 12, widgets::text_color()); });
    return button;
}

// Appends to the panel without clearing it, so the caller has to despawn the old children first,
// as `update_info` does.
void build_info_content(engine::Commands& commands, Entity panel, const InfoState& state, const InfoStage& stage,
                        const ModelBrowser& browser, std::string_view filter) {
    commands.entity(panel).with_children([&](engine::ChildSpawner& c) {
        if (state.tab != TAB_MODELS) {
            build_reference(c, state, stage);
            return;
        }
        build_model_list(c, state, browser, filter);
        build_model_view(c, state, stage, browser);
    });
}

// ----------------------------------------------------------------- systems ---

void setup_info(World& world) {
    // Every visit lists the files that exist now.
    if (auto browser = world.get_resource_mut<ModelBrowser>())
        rescan_models(browser.get_mut(), engine::executable_dir().value_or(std::filesystem::path{}));

    static constexpr std::pair<std::uint8_t, const char*> TABS[] = {
        {TAB_MOBS, "Mobs"}, {TAB_CLASSES, "Classes"}, {TAB_BUILDINGS, "Buildings"}, {TAB_MODELS, "Models"}};
    widgets::spawn_screen_root(world.commands()).with_children([](engine::ChildSpawner& c) {
        widgets::spawn_title(c, "Game Info", 48.0f);
        ui::Node tabs;
        tabs.flex_direction = ui::FlexDirection::Row;
        tabs.column_gap = ui::Val::Px(8);
        c.spawn(std::move(tabs)).with_children([](engine::ChildSpawner& r) {
            for (const auto& [tab, label] : TABS) {
                ui::Node node;
                node.padding = ui::UiRect::px(16, 16, 7, 7);
                r.spawn(std::move(node), ui::BorderRadius{6}, ui::BackgroundColor{widgets::button_color()},
                        ui::Interaction::None, InfoTabButton{tab})
                    .with_children([&](engine::ChildSpawner& b) { spawn_label(b, label, 16, widgets::text_color()); });
            }
        });
        spawn_filter_row(c);
        ui::Node panel;
        panel.flex_direction = ui::FlexDirection::Row;
        panel.align_items = ui::AlignItems::Start;
        // Left empty on purpose: the build key is unset at the start of a visit, so the first
        // `update_info` fills it.
        c.spawn(std::move(panel), InfoContent{});
        // The action component is what `screens::actions` hands to `update_info` when the button
        // is used.
        widgets::spawn_menu_button(c, "Back").insert(MenuButton{}, screens::MenuAction::Back);
    });
}

void update_info(World& world) {
    // 1. Back wins over everything else pressed in the same frame.
    for (screens::MenuAction action : screens::actions(world)) {
        if (action != screens::MenuAction::Back) continue;
        world.resource_mut<engine::NextState<AppState>>().set(AppState::Intro);
        // Returns before any state is copied or written, so other presses of this frame are
        // dropped and the screen is left as it stands.
        return;
    }
    auto state_res = world.get_resource_mut<InfoState>();
    auto stage_res = world.get_resource_mut<InfoStage>();
    auto browser_res = world.get_resource_mut<ModelBrowser>();
    if (!state_res || !stage_res || !browser_res) return;
    // The browser's list may be long: it is read in place, never copied per frame.
    InfoState s = state_res.get();
    // Yaw is the one browser value this function changes, so it is copied out alone, changed by
    // the buttons and the spin, and written back once further down.
    float yaw = browser_res.get().yaw;
    const auto pressed = [](ui::Interaction i) { return i == ui::Interaction::Pressed; };

    // 2-5. Presses, in the order tabs, entries, rotation, level.
    for (auto [i, tab] : world.query<const ui::Interaction&, const InfoTabButton&>(engine::Changed<ui::Interaction>{}))
        if (pressed(i) && tab.tab != s.tab) {
            // Only a switch to a different tab drops the pick, since a pick belongs to its tab;
            // pressing the tab already shown keeps the selection.
            s.tab = tab.tab;
            s.pick.reset();
        }
    // Entries may number thousands: driven by the changed interactions, the
    // scan skips the rows whose state did not change.
    for (auto [e, i] : world.query<Entity, const ui::Interaction&>(engine::Changed<ui::Interaction>{}))
        if (pressed(i))
            if (const InfoEntryButton* entry = world.get<InfoEntryButton>(e)) s.pick = entry->pick;
    for (auto [i, rotate] :
         world.query<const ui::Interaction&, const InfoRotateButton&>(engine::Changed<ui::Interaction>{}))
        if (pressed(i)) (s.tab == TAB_MODELS ? yaw : s.angle) += rotate.step;
    for (auto [i, nudge] :
         world.query<const ui::Interaction&, const InfoLevelNudge&>(engine::Changed<ui::Interaction>{}))
        if (pressed(i)) s.level = nudged_level(s.level, nudge.delta);
    const bool models = s.tab == TAB_MODELS;

    // 6-7. The shown tab is lit; the filter row shows only with the browser.
    for (auto [tab, bg] : world.query<const InfoTabButton&, engine::Mut<ui::BackgroundColor>>())
        bg.set_if_neq(ui::BackgroundColor{tab.tab == s.tab ? highlight() : widgets::button_color()});
    // The display is compared before it is written, because writing through the mutable access
    // would mark the node as changed every frame.
    const ui::Display row_display = models ? ui::Display::Flex : ui::Display::None;
    for (auto node : world.query<engine::Mut<ui::Node>>(engine::With<ModelFilterRow>{}))
        if (node.get().display != row_display) node->display = row_display;

    // 8. The filter, lower-cased as the list compares it.
    std::string filter;
    // Takes the first filter field found. Without one the filter stays empty, which lets every
    // file through.
    for (const TextField& field : world.query<const TextField&>(engine::With<ModelFilter>{})) {
        filter = unicode_lower(field.text);
        break;
    }

    // 9. A model pick past a shorter list goes; nothing picked takes the tab's first entry.
    const std::size_t model_count = browser_res.get().entries.size();
    // The check runs before the default is chosen, so a stale index is replaced in the same frame.
    // If the Models tab has no files, the pick stays empty and the view shows "(none)".
    if (s.pick) {
        const auto* m = s.pick->as<InfoPick::Model>();
        if (m != nullptr && m->index >= model_count) s.pick.reset();
    }
    if (!s.pick) s.pick = first_entry(s.tab, model_count);

    // 10. The turntable, or the browser's spin.
    const auto* time = world.get_resource<engine::Time>();
    // Without a time resource the step is zero, so the preview simply stands still.
    const float dt = time != nullptr ? time->delta_secs() : 0.0f;
    if (!models)
        s.angle += TURN_SPEED * dt;
    else if (browser_res.get().spin)
        yaw += TURN_SPEED * dt;
    // Written only when it differs, so a paused spin does not mark the browser as changed on each
    // frame. The reference taken below then sees the new yaw.
    if (yaw != browser_res.get().yaw) browser_res->yaw = yaw;
    const ModelBrowser& browser = browser_res.get();

    // 11. The model turns, or on the browser stands as its display transform says.
    if (const std::optional<Entity> model = stage_res.get().model; model && world.has<InfoStageEntity>(*model)) {
        if (auto t = world.get_mut<engine::Transform>(*model)) {
            if (!models) {
                t->rotation = world::yaw_rotation(s.angle);
            } else if (const engine::Transform shown = display_transform(browser.display); t.get() != shown) {
                *t = shown;
            }
        }
    }

    // 12. The browser's camera orbits.
    const std::optional<Entity> camera = stage_camera(world);
    engine::Commands& commands = world.commands();
    // Re-sent each frame on the Models tab, so yaw, zoom and pan all take effect without a
    // rebuild. Leaving the tab changes the build key, and `refresh_stage` then puts the fixed
    // camera back.
    if (models && camera) commands.entity(*camera).insert(camera_transform(orbit_placement(browser)));

    // 13. The panel follows its key.
    InfoBuildKey key{filter, s.pick, stage_res.get().image != nullptr, s.tab, s.level};
    if (s.built != key) {
        // Recorded before building, so the work runs once per change. `s` reaches the resource at
        // the end of the function.
        s.built = std::move(key);
        std::vector<Entity> panels;
        for (Entity e : world.query<Entity>(engine::With<InfoContent>{})) panels.push_back(e);
        for (Entity panel : panels) {
            // The old children are removed before the new ones are queued; in the other order the
            // fresh content would be removed too.
            commands.entity(panel).despawn_descendants();
            build_info_content(commands, panel, s, stage_res.get(), browser, filter);
        }
        // If the assets are not there yet, the model is skipped although the key is already
        // stored. `ensure_info_stage` waits for the same assets, and the image it then creates
        // changes the key and brings the refresh.
        if (const auto* assets = world.get_resource<world::WorldAssets>()) {
            // `refresh_stage` works on a copy, so the resource is marked as changed only when the
            // model id really differs.
            InfoStage stage = stage_res.get();
            refresh_stage(commands, stage, *assets, asset_server(world), browser, s.pick, camera);
            stage_res.set_if_neq(std::move(stage));
        }
    }
    // On a reference tab the angle advances with time, so this writes on most frames there; on the
    // Models tab it writes only after a real change.
    state_res.set_if_neq(std::move(s));
}

void ensure_info_stage(World& world) {
    auto stage = world.get_resource_mut<InfoStage>();
    const auto* assets = world.get_resource<world::WorldAssets>();
    const auto* state = world.get_resource<InfoState>();
    const auto* browser = world.get_resource<ModelBrowser>();
    // The image doubles as the "already built" flag, which makes this cheap to call each frame. It
    // waits until all the resources it reads are present.
    if (!stage || stage.get().image || assets == nullptr || state == nullptr || browser == nullptr) return;
    engine::Commands& commands = world.commands();

    engine::PointLight light;
    light.color = engine::Color::white();
    light.intensity = 400000.0f;
    light.range = 80.0f;
    light.radius = 0.0f;
    light.shadows_enabled = false;
    // The light carries the stage marker like the camera and the model, so `cleanup_info` removes
    // it with them.
    commands.spawn(light, engine::Transform::from_xyz(604.0f, 8.0f, 606.0f), engine::Visibility::Inherited,
                   InfoStageEntity{});

    InfoStage next = stage.get();
    next.image = render_target(STAGE_IMAGE_SIZE);
    spawn_stage_camera(commands, next.image, state->pick);
    // The camera was only queued on the line above, so `stage_camera` does not find it yet and the
    // model is spawned without moving it.
    refresh_stage(commands, next, *assets, asset_server(world), *browser, state->pick, stage_camera(world));
    *stage = std::move(next);
}

void cleanup_info(World& world) {
    // The ids are collected first because despawning acts on the world at once, which must not
    // happen while the query is still walking it.
    std::vector<Entity> stage;
    for (Entity e : world.query<Entity>(engine::With<InfoStageEntity>{})) stage.push_back(e);
    for (Entity e : stage) (void)world.despawn(e);
    // Dropping the image lets `ensure_info_stage` build a new stage on the next visit; a leftover
    // image would block it while its camera and light are gone.
    if (auto res = world.get_resource_mut<InfoStage>()) res.set_if_neq(InfoStage{});
    if (auto res = world.get_resource_mut<InfoState>()) {
        InfoState s = res.get();
        // Clears the key so that the next visit fills its new, empty panel even if tab, pick and
        // level are the same. The tab and the pick are kept, so the screen reopens where it was.
        s.built.reset();
        s.level = MIN_LEVEL;
        res.set_if_neq(std::move(s));
    }
    if (auto res = world.get_resource_mut<ModelBrowser>()) {
        ModelBrowser b = res.get();
        // Ends any drag in progress, so that one cut off by leaving the screen does not carry on
        // in the next visit. The view and the display transform go back to their defaults, and the
        // file list stays until `setup_info` rescans it.
        b.orbit_drag.reset();
        b.pan_drag.reset();
        b.display = world::Grip{};
        b.yaw = 0.0f;
        b.distance = DEFAULT_VIEW_DISTANCE;
        b.pan = glm::vec2{0.0f};
        b.spin = true;
        res.set_if_neq(std::move(b));
    }
}

}  // namespace info
