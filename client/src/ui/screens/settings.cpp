/*
 * Builds the settings screen, turns its button presses into changes of the `Options` resource and
 * keeps the shown text in step with it. `setup_settings` spawns the widgets from the current
 * options, `update_settings` changes, saves and applies them, and `update_settings_labels`
 * rewrites the text once the resource has changed. The two updates are tied together only by
 * `Options`, so the labels also follow a change made elsewhere. Spawning and rewriting go through
 * the same label helpers, which keeps the wording equal.
 */
#include "ui/screens/settings.hpp"

#include <algorithm>
#include <limits>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "engine/app/app.hpp"
#include "engine/app/state.hpp"
#include "engine/ecs/hierarchy.hpp"
#include "engine/platform/platform_plugin.hpp"
#include "engine/ui/ui.hpp"
#include "state.hpp"
#include "ui/screens/mod.hpp"
#include "ui/widgets.hpp"

namespace screens {

using engine::World;
namespace ui = engine::ui;

std::uint32_t frame_limit_down(std::uint32_t limit) {
    // Compared before subtracting, since an unsigned limit below the step would wrap to a huge
    // number. From 35 this gives 25, which the floor lifts to 30; from 5 it gives 0 and then 30.
    const std::uint32_t lowered = limit < FRAME_LIMIT_STEP ? 0 : limit - FRAME_LIMIT_STEP;
    return std::max(lowered, FRAME_LIMIT_FLOOR);
}

std::uint32_t frame_limit_up(std::uint32_t limit) {
    // Saturating: the largest values must not wrap round to small ones.
    constexpr std::uint32_t MAX = std::numeric_limits<std::uint32_t>::max();
    // From 355 this gives 365, which the cap brings back to 360.
    const std::uint32_t raised = limit > MAX - FRAME_LIMIT_STEP ? MAX : limit + FRAME_LIMIT_STEP;
    return std::min(raised, FRAME_LIMIT_CAP);
}

namespace {

std::string on_off(bool on) { return on ? "On" : "Off"; }
std::string fullscreen_label(const Options& o) { return fmt::format("Fullscreen: {}", on_off(o.fullscreen)); }
std::string vsync_label(const Options& o) { return fmt::format("VSync: {}", on_off(o.vsync)); }
std::string frame_limit_label(const Options& o) { return fmt::format("Frame Limit: {}", o.frame_limit); }

void spawn_step_button(engine::ChildSpawner& parent, std::string label, MenuAction action) {
    ui::Node node;
    node.width = ui::Val::Px(48);
    node.height = ui::Val::Px(48);
    node.justify_content = ui::JustifyContent::Center;
    node.align_items = ui::AlignItems::Center;
    parent
        .spawn(std::move(node), ui::BackgroundColor{widgets::button_color()}, ui::Interaction::None, MenuButton{},
               action)
        .with_children([&](engine::ChildSpawner& c) {
            c.spawn(ui::Node{}, ui::Text{std::move(label)}, ui::TextFont{22}, ui::TextColor{widgets::text_color()});
        });
}

}  // namespace

void setup_settings(World& world) {
    const Options options = world.resource<Options>();
    widgets::spawn_screen_root(world.commands()).with_children([&](engine::ChildSpawner& c) {
        widgets::spawn_title(c, "Settings", 48.0f);
        // The action does more than route the press: `update_settings_labels` finds the button by
        // it to rewrite the label.
        widgets::spawn_menu_button(c, fullscreen_label(options)).insert(MenuButton{}, MenuAction::ToggleFullscreen);
        widgets::spawn_menu_button(c, vsync_label(options)).insert(MenuButton{}, MenuAction::ToggleVsync);
        ui::Node row;
        row.flex_direction = ui::FlexDirection::Row;
        row.align_items = ui::AlignItems::Center;
        row.column_gap = ui::Val::Px(10);
        c.spawn(std::move(row)).with_children([&](engine::ChildSpawner& r) {
            spawn_step_button(r, "-", MenuAction::FrameLimitDown);
            // This text sits in the row and not under a button, so the label update finds it by
            // its marker and expects one such node.
            r.spawn(ui::Node{}, ui::Text{frame_limit_label(options)}, ui::TextFont{20},
                    ui::TextColor{widgets::text_color()}, SettingsValuesText{});
            spawn_step_button(r, "+", MenuAction::FrameLimitUp);
        });
        widgets::spawn_menu_button(c, "Back").insert(MenuButton{}, MenuAction::Back);
        spawn_notice(c);
    });
}

void update_settings(World& world) {
    const std::vector<MenuAction> pressed = actions(world);
    if (pressed.empty()) return;
    auto options = world.get_resource_mut<Options>();
    if (!options) return;

    bool changed = false;
    for (MenuAction action : pressed) {
        switch (action) {
            // `Back` only requests the next state and the loop goes on, so an option changed by
            // another button in the same run is still saved. Without a `SettingsReturn` the press
            // does nothing.
            case MenuAction::Back:
                if (const auto* back = world.get_resource<SettingsReturn>())
                    world.resource_mut<engine::NextState<AppState>>().set(back->state);
                break;
            case MenuAction::ToggleFullscreen:
                options->fullscreen = !options.get().fullscreen;
                changed = true;
                break;
            case MenuAction::ToggleVsync:
                options->vsync = !options.get().vsync;
                changed = true;
                break;
            case MenuAction::FrameLimitDown:
                options->frame_limit = frame_limit_down(options.get().frame_limit);
                changed = true;
                break;
            case MenuAction::FrameLimitUp:
                options->frame_limit = frame_limit_up(options.get().frame_limit);
                changed = true;
                break;
            default:
                break;
        }
    }
    // Reached once after the whole loop, so two presses in one run cost one save; a lone `Back`
    // writes neither the file nor the window.
    if (!changed) return;

    // A failed write is logged by `save`; the values still apply for this run.
    options.get().save();
    // The same two mappings start-up gives the window it opens.
    if (auto window = world.get_resource_mut<engine::Window>()) {
        window->settings.mode =
            options.get().fullscreen ? engine::WindowMode::BorderlessFullscreen : engine::WindowMode::Windowed;
        window->settings.vsync = options.get().vsync;
    }
}

void update_settings_labels(World& world) {
    if (!world.resource_changed<Options>()) return;
    const Options& options = world.resource<Options>();
    const std::string fullscreen = fullscreen_label(options);
    const std::string vsync = vsync_label(options);

    // Pairs a button with the address of one of the two strings above, which outlive the list. The
    // texts are written only after the query has ended.
    std::vector<std::pair<engine::Entity, const std::string*>> labels;
    for (auto [button, action] : world.query<engine::Entity, const MenuAction&>(engine::With<MenuButton>{})) {
        if (action == MenuAction::ToggleFullscreen) labels.emplace_back(button, &fullscreen);
        if (action == MenuAction::ToggleVsync) labels.emplace_back(button, &vsync);
    }
    for (auto [button, label] : labels) {
        // The text is on a child of the button, not on the button itself, as `spawn_menu_button`
        // builds it.
        const auto* children = world.get<engine::Children>(button);
        if (children == nullptr) continue;
        for (engine::Entity child : *children) {
            if (world.has<NoticeText>(child)) continue;
            if (auto text = world.get_mut<ui::Text>(child)) text->text = *label;
        }
    }

    // Nothing is written when the query does not yield its single node.
    if (auto value = world.query<engine::Mut<ui::Text>>(engine::With<SettingsValuesText>{}).single())
        std::get<0>(*value)->text = frame_limit_label(options);
}

}  // namespace screens
