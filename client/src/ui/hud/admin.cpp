#include "ui/hud/admin.hpp"

#include <array>
#include <cmath>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "engine/ecs/commands.hpp"
#include "engine/ecs/world.hpp"
#include "engine/ui/ui.hpp"
#include "net.hpp"
#include "proto.hpp"
#include "state.hpp"
#include "ui/hud/hud_state.hpp"
#include "ui/hud/windows.hpp"
#include "ui/widgets.hpp"
#include "world/weapon.hpp"

namespace hud::admin {

using engine::ChildSpawner;
using engine::Color;
using engine::Entity;
using engine::World;
using tuning::accent;
using tuning::GRIP_ROWS;
using tuning::pressed;
using world::Grip;
namespace ui = engine::ui;

namespace {

constexpr std::uint8_t CHEAT_TAB = 3;

struct TabDef {
    const char* label;
    const char* hint;
};
constexpr std::array<TabDef, 4> TABS = {{
    {"Weapon", "Held weapon offset.\nNudge until it sits right, then\nreport the numbers below."},
    {"Shield", "Off-hand shield offset.\nNudge until it sits right, then\nreport the numbers below."},
    {"Dagger", "Off-hand dagger offset.\nNudge until it sits right, then\nreport the numbers below."},
    {"Cheat", ""},
}};

// Calls f with the grip of a tab, writable; marks only that resource changed.
template <class F>
void edit_tab_grip(World& world, std::uint8_t tab, F&& f) {
    switch (tab) {
        case 1:
            if (auto r = world.get_resource_mut<world::ShieldGrip>()) f(r->grip);
            break;
        case 2:
            if (auto r = world.get_resource_mut<world::DaggerGrip>()) f(r->grip);
            break;
        default:
            if (auto r = world.get_resource_mut<world::WeaponGrip>()) f(r->grip);
            break;
    }
}

bool is_admin(const World& world) {
    const Session* session = world.get_resource<Session>();
    return session != nullptr && session->is_admin;
}

std::pair<float, float> server_speeds(const World& world) {
    const WorldState* state = world.get_resource<WorldState>();
    if (state == nullptr) return {0.0f, 0.0f};
    return {state->snapshot.move_run_speed, state->snapshot.move_walk_speed};
}

float finite_or_zero(float v) { return std::isfinite(v) ? v : 0.0f; }

// The first fill from the server's speeds; false when already filled.
bool fill(World& world) {
    auto tune = world.get_resource_mut<SpeedTune>();
    if (!tune || tune.get().initialized) return false;
    const auto [run, walk] = server_speeds(world);
    const float r = finite_or_zero(run), w = finite_or_zero(walk);
    tune.set_if_neq(SpeedTune{r, w, r, w, true});
    return true;
}

void send(World& world, const proto::ClientMessage& msg) {
    // Without a connection nothing goes out; nothing tells the user.
    if (auto net = world.get_resource_mut<net::NetClient>()) (void)net.bypass_change_detection().send(msg);
}

// --------------------------------------------------------------- builders ---

engine::EntityCommands tab_button(ChildSpawner& parent, std::uint8_t tab, std::string label, bool selected) {
    return tuning::spawn_tab_button(parent, std::move(label), selected, ui::UiRect::px(12, 12, 5, 5), 13)
        .insert(AdminTabButton{tab});
}

// A full-width 32 px button with a centred label at 14.
engine::EntityCommands wide_button(ChildSpawner& parent, std::string label) {
    engine::EntityCommands b = parent.spawn(ui::Node{.width = ui::Val::Percent(100),
                                                     .height = ui::Val::Px(32),
                                                     .justify_content = ui::JustifyContent::Center,
                                                     .align_items = ui::AlignItems::Center},
                                            ui::BorderRadius{4}, ui::BackgroundColor{widgets::button_color()},
                                            ui::Interaction::None, BlocksClicks{});
    b.with_children([&](ChildSpawner& c) {
        c.spawn(ui::Node{}, ui::Text{std::move(label)}, ui::TextFont{14}, ui::TextColor{widgets::text_color()});
    });
    return b;
}

void build_grip_tab(ChildSpawner& content, std::uint8_t tab, const Grip& grip, std::string hint) {
    engine::Commands& commands = content.commands();
    content.spawn(ui::Node{}, ui::Text{std::move(hint)}, ui::TextFont{12}, ui::TextColor{widgets::text_color(0.60f)});
    for (std::uint8_t f = 0; f < GRIP_ROWS.size(); ++f) {
        const tuning::ValueRow row =
            tuning::spawn_value_row(content, GRIP_ROWS[f].label, tuning::grip_value_text(grip, f));
        commands.entity(row.minus).insert(GripNudge{-GRIP_ROWS[f].step, f, tab});
        commands.entity(row.value).insert(GripValueLabel{tab, f});
        commands.entity(row.plus).insert(GripNudge{GRIP_ROWS[f].step, f, tab});
    }
    commands.entity(tuning::spawn_readout(content, readout_text(grip))).insert(GripReadout{tab});
    const tuning::ResetCopy rc = tuning::spawn_reset_copy_row(content);
    commands.entity(rc.reset).insert(GripReset{tab});
    commands.entity(rc.copy).insert(GripCopy{tab});
}

void speed_row(ChildSpawner& column, std::string label, std::uint8_t gait) {
    const auto step = [gait](ChildSpawner& row, float delta, std::string text) {
        row.spawn(ui::Node{.width = ui::Val::Px(46),
                           .height = ui::Val::Px(28),
                           .justify_content = ui::JustifyContent::Center,
                           .align_items = ui::AlignItems::Center},
                  ui::BorderRadius{4}, ui::BackgroundColor{widgets::button_color()}, ui::Interaction::None,
                  BlocksClicks{}, SpeedNudge{delta, gait})
            .with_children([&](ChildSpawner& c) {
                c.spawn(ui::Node{}, ui::Text{std::move(text)}, ui::TextFont{12}, ui::TextColor{widgets::text_color()});
            });
    };
    column.spawn(ui::Node{.align_items = ui::AlignItems::Center, .column_gap = ui::Val::Px(6)})
        .with_children([&](ChildSpawner& row) {
            row.spawn(ui::Node{.width = ui::Val::Px(40)}).with_children([&](ChildSpawner& c) {
                c.spawn(ui::Node{}, ui::Text{std::move(label)}, ui::TextFont{13}, ui::TextColor{widgets::text_color()});
            });
            step(row, -1.0f, "-1");
            step(row, -0.25f, "-.25");
            row.spawn(ui::Node{.width = ui::Val::Px(44)}, ui::Text{"0.00"}, ui::TextFont{14},
                      ui::TextColor{widgets::text_color()}, SpeedLabel{gait});
            step(row, 0.25f, "+.25");
            step(row, 1.0f, "+1");
        });
}

void build_cheat_tab(ChildSpawner& content) {
    content.spawn(ui::Node{.flex_direction = ui::FlexDirection::Column, .row_gap = ui::Val::Px(6)})
        .with_children([](ChildSpawner& column) {
            wide_button(column, "+1 Gold").insert(CheatCoins{10000});
            wide_button(column, "+1 Silver").insert(CheatCoins{100});
            wide_button(column, "+1 Copper").insert(CheatCoins{1});
            column.spawn(ui::Node{.margin = ui::UiRect::px(0, 0, 10, 0)},
                         ui::Text{"Move speed (tiles/sec) \u2014 applies server-side, session-only"}, ui::TextFont{11},
                         ui::TextColor{Color::srgb(0.60f, 0.62f, 0.66f)});
            speed_row(column, "Run", 0);
            speed_row(column, "Walk", 1);
            wide_button(column, "Copy speeds to clipboard").insert(SpeedCopy{});
        });
}

}  // namespace

// ----------------------------------------------------------------- values ---

std::optional<Grip> tab_grip(const World& world, std::uint8_t tab) {
    switch (tab) {
        case 1:
            if (const auto* r = world.get_resource<world::ShieldGrip>()) return r->grip;
            return std::nullopt;
        case 2:
            if (const auto* r = world.get_resource<world::DaggerGrip>()) return r->grip;
            return std::nullopt;
        default:
            if (const auto* r = world.get_resource<world::WeaponGrip>()) return r->grip;
            return std::nullopt;
    }
}

Grip default_tab_grip(std::uint8_t tab) {
    switch (tab) {
        case 1:
            return world::ShieldGrip{}.grip;
        case 2:
            return world::DaggerGrip{}.grip;
        default:
            return world::WeaponGrip{}.grip;
    }
}

std::string grip_text(const Grip& g) {
    return fmt::format("t: Vec3::new({:.3f}, {:.3f}, {:.3f}),\nr: Vec3::new({:.3f}, {:.3f}, {:.3f}),\ns: {:.3f},",
                       g.t.x, g.t.y, g.t.z, g.r.x, g.r.y, g.r.z, g.s);
}

std::string speed_text(float run, float walk) {
    return fmt::format("run = {:.2f} tiles/sec, walk = {:.2f} tiles/sec", run, walk);
}

float step_speed(float speed, float delta) {
    // std::round on the float itself: an integer cast of a huge speed would
    // be undefined.
    return std::round((speed + delta) * 100.0f) / 100.0f;
}

bool follow_server(SpeedTune& tune, float run, float walk) {
    // A speed that is not a number stands for no change of it.
    const float r = std::isfinite(run) ? run : tune.last_run;
    const float w = std::isfinite(walk) ? walk : tune.last_walk;
    constexpr float EPS = 0.005f;
    const bool moved = std::abs(r - tune.last_run) > EPS || std::abs(w - tune.last_walk) > EPS;
    const bool differs = std::abs(r - tune.run) > EPS || std::abs(w - tune.walk) > EPS;
    if (!moved || !differs) return false;
    const float new_run = std::isfinite(run) ? run : tune.run;
    const float new_walk = std::isfinite(walk) ? walk : tune.walk;
    tune = SpeedTune{new_run, new_walk, r, w, true};
    return true;
}

// ------------------------------------------------------------- the window ---

void admin_window_system(World& world) {
    const HudFlags* flags = world.get_resource<HudFlags>();
    // Only an administrator's client shows the window, whatever set the flag.
    const bool open = flags != nullptr && flags->admin && is_admin(world);
    auto state = world.get_resource_mut<AdminState>();
    if (!state) return;
    const tuning::FollowedWindow followed = tuning::follow_window_flag(world, WindowKind::Admin, "Admin", open);
    if (followed.opened) state->built = AdminState::NONE_BUILT;
    if (!followed.standing) return;
    const std::pair<Entity, Entity> window = *followed.standing;
    engine::Commands& commands = world.commands();
    const std::uint8_t tab = state.get().tab;
    if (state.get().built == tab) return;
    if (window.second.is_null() || !world.alive(window.second)) return;

    commands.entity(window.second).despawn_descendants();
    ChildSpawner content(commands, window.second);
    content.spawn(ui::Node{.column_gap = ui::Val::Px(6)}).with_children([&](ChildSpawner& bar) {
        for (std::uint8_t t = 0; t < TABS.size(); ++t) tab_button(bar, t, TABS[t].label, t == tab);
    });
    if (tab < CHEAT_TAB) {
        build_grip_tab(content, tab, tab_grip(world, tab).value_or(default_tab_grip(tab)), TABS[tab].hint);
    } else if (tab == CHEAT_TAB) {
        build_cheat_tab(content);
    }
    world.get_resource_mut<AdminState>()->built = tab;
}

// ------------------------------------------------------------ the buttons ---

void admin_button_system(World& world) {
    fill(world);
    const auto [opens, tabs, nudges, resets, coins, copies, steps, speed_copies] =
        tuning::pressed_each<AdminOpenButton, AdminTabButton, GripNudge, GripReset, CheatCoins, GripCopy, SpeedNudge,
                             SpeedCopy>(world);
    const bool admin = is_admin(world);

    tuning::flip_per_press(world, &HudFlags::admin, opens.size());
    tuning::pick_pressed_tab<AdminState>(world, tabs);
    for (const GripNudge& n : nudges)
        edit_tab_grip(world, n.tab, [&](Grip& g) { tuning::nudge_grip(g, n.field, n.delta); });
    for (const GripReset& r : resets) edit_tab_grip(world, r.tab, [&](Grip& g) { g = default_tab_grip(r.tab); });
    for (const GripCopy& c : copies)
        if (const auto grip = tab_grip(world, c.tab))
            tuning::copy_to_clipboard(world, grip_text(*grip), "grip values copied to clipboard");
    // Requests to the server go out for an administrator only.
    if (admin)
        for (const CheatCoins& c : coins) send(world, proto::client::CheatAddCoins{c.amount});
    if (admin && !steps.empty())
        if (auto tune = world.get_resource_mut<SpeedTune>()) {
            for (const SpeedNudge& s : steps) {
                SpeedTune& t = tune.get_mut();
                float& v = s.gait == 0 ? t.run : t.walk;
                v = step_speed(v, s.delta);
                t.last_run = t.run;
                t.last_walk = t.walk;
                send(world, proto::client::CheatSetMoveSpeed{t.run, t.walk});
            }
        }
    if (!speed_copies.empty()) {
        const SpeedTune* t = world.get_resource<SpeedTune>();
        const SpeedTune shown = t != nullptr ? *t : SpeedTune{};
        for (std::size_t i = 0; i < speed_copies.size(); ++i)
            tuning::copy_to_clipboard(world, speed_text(shown.run, shown.walk), "move speeds copied to clipboard");
    }
}

// ------------------------------------------------------------- the labels ---

void grip_labels_system(World& world) {
    if (!world.resource_changed<world::WeaponGrip>() && !world.resource_changed<world::ShieldGrip>() &&
        !world.resource_changed<world::DaggerGrip>())
        return;
    for (auto [text, label] : world.query<engine::Mut<ui::Text>, const GripValueLabel&>())
        if (const auto grip = tab_grip(world, label.tab)) text->text = tuning::grip_value_text(*grip, label.field);
    for (auto [text, label] : world.query<engine::Mut<ui::Text>, const GripReadout&>(engine::Without<GripValueLabel>{}))
        if (const auto grip = tab_grip(world, label.tab)) text->text = readout_text(*grip);
}

void speed_labels_system(World& world) {
    if (fill(world)) return;
    auto tune = world.get_resource_mut<SpeedTune>();
    if (!tune) return;
    const auto [run, walk] = server_speeds(world);
    SpeedTune next = tune.get();
    if (follow_server(next, run, walk)) tune.set_if_neq(next);
    const SpeedTune& shown = tune.get();
    for (auto [text, label] : world.query<engine::Mut<ui::Text>, const SpeedLabel&>())
        text.set_if_neq(ui::Text{fmt::format("{:.2f}", label.gait == 0 ? shown.run : shown.walk)});
}

}  // namespace hud::admin
