/*
 * Builds the pause menu and the password dialog as overlays on the whole screen and carries out
 * what their buttons ask. For each overlay one system compares a HudFlags field with the presence
 * of the overlay's root and spawns or despawns it, while a second one reads the presses. Closing
 * therefore means clearing the flag; the nodes go when the first system next runs. Every button
 * carries its action as a component, which is how a press finds its case. The two builders at the
 * top are shared by both overlays.
 */
#include "ui/hud/pause.hpp"

#include <array>
#include <optional>
#include <utility>

#include "engine/app/app.hpp"
#include "engine/app/state.hpp"
#include "engine/platform/input.hpp"
#include "net.hpp"
#include "state.hpp"
#include "theme.hpp"
#include "ui/hud/hud_state.hpp"
#include "ui/widgets.hpp"
#include "world/mod.hpp"

namespace hud::pause {

using engine::ChildSpawner;
using engine::Color;
using engine::Entity;
using engine::World;
namespace ui = engine::ui;

// ------------------------------------------------------ overlay building ---

engine::EntityCommands spawn_overlay_root(engine::Commands& commands, float shade) {
    // The node fills the screen and centres a column of children with a fixed gap. Markers and
    // children are left to the caller, who adds them through the returned commands.
    ui::Node node{.position_type = ui::PositionType::Absolute,
                  .width = ui::Val::Percent(100),
                  .height = ui::Val::Percent(100),
                  .flex_direction = ui::FlexDirection::Column,
                  .justify_content = ui::JustifyContent::Center,
                  .align_items = ui::AlignItems::Center,
                  .row_gap = ui::Val::Px(10)};
    // Taking the pointer and blocking it is what keeps a click on the overlay
    // from reaching the world or the HUD beneath; NoFx keeps the backdrop
    // from lightening while the pointer rests on it.
    return commands.spawn(std::move(node), ui::BackgroundColor{Color::srgb(0.0f, 0.0f, 0.0f, shade)},
                          world::GameEntity{}, ui::Interaction::None, ui::ModalOverlay{}, BlocksClicks{}, NoFx{},
                          ui::GlobalZIndex{OVERLAY_Z});
}

// The button comes back without an action; the caller must insert one, or a press does nothing.
// BlocksClicks makes the face count as HUD under the pointer, just as the backdrop does.
engine::EntityCommands spawn_overlay_button(ChildSpawner& parent, std::string label, float height, float font_size) {
    // No MenuButton: in the game hud_fx_system alone tints the face, and on
    // the character screen nothing does.
    engine::EntityCommands button = parent.spawn(ui::Node{.width = ui::Val::Px(220),
                                                          .height = ui::Val::Px(height),
                                                          .justify_content = ui::JustifyContent::Center,
                                                          .align_items = ui::AlignItems::Center},
                                                 ui::BorderRadius{6}, ui::BackgroundColor{theme::BUTTON_FACE},
                                                 ui::Interaction::None, BlocksClicks{});
    button.with_children([&](ChildSpawner& c) {
        c.spawn(ui::Node{}, ui::Text{std::move(label)}, ui::TextFont{font_size}, ui::TextColor{theme::TEXT});
    });
    return button;
}

namespace {

// Meant for markers carried by one entity at a time: with several it returns whichever the query
// yields first.
template <class Marker>
std::optional<Entity> first_with(World& world) {
    for (Entity e : world.query<Entity>(engine::With<Marker>{})) return e;
    return std::nullopt;
}

// The field's text, empty when there is no such field.
template <class Marker, class Other>
std::string field_text(World& world) {
    // An entity with both markers matches neither way round, so one field's text cannot be taken
    // for the other's.
    for (const TextField& f : world.query<const TextField&>(engine::With<Marker>{}, engine::Without<Other>{}))
        return f.text;
    return {};
}

void send(World& world, const proto::ClientMessage& msg) {
    // Whether it went out is not looked at: what the press does beside it happens all the same.
    if (auto net = world.get_resource_mut<net::NetClient>()) (void)net.bypass_change_detection().send(msg);
}

void request(World& world, AppState next) {
    if (auto s = world.get_resource_mut<engine::NextState<AppState>>()) s->set(next);
}

void clear_flag(World& world, bool HudFlags::*field) {
    // The flag is read first and fetched for writing only when set, so clearing an already clear
    // flag does not mark HudFlags as changed.
    if (auto flags = world.get_resource_mut<HudFlags>(); flags && flags.get().*field) flags.get_mut().*field = false;
}

}  // namespace

// --------------------------------------------------------------- systems ---

void ensure_pause_menu(World& world) {
    const HudFlags* flags = world.get_resource<HudFlags>();
    const bool wanted = flags != nullptr && flags->pause;
    const std::optional<Entity> root = first_with<PauseRoot>(world);
    engine::Commands& commands = world.commands();
    // Acts when flag and root disagree, so running every frame neither stacks a second menu nor
    // despawns twice. It also follows the flag whoever changed it, Escape or a button.
    if (wanted && !root) {
        struct Row {
            const char* label;
            PauseAction action;
        };
        // The order here is the order on the screen. The table is static, which lets the lambda
        // below read it without capturing anything.
        static constexpr std::array<Row, 5> ROWS = {{{"Resume", PauseAction::Resume},
                                                     {"Characters", PauseAction::Characters},
                                                     {"Settings", PauseAction::Settings},
                                                     {"Log Out", PauseAction::LogOut},
                                                     {"Quit Game", PauseAction::Quit}}};
        spawn_overlay_root(commands, 0.5f).insert(PauseRoot{}).with_children([](ChildSpawner& c) {
            for (const Row& row : ROWS) spawn_overlay_button(c, row.label, 44, 18).insert(row.action);
        });
    } else if (!wanted && root) {
        commands.entity(*root).despawn();
    }
}

void pause_menu_system(World& world) {
    for (PauseAction action : new_presses<PauseAction>(world)) {
        switch (action) {
            case PauseAction::Resume:
                // Clearing the flag is all it takes: ensure_pause_menu finds the root without its
                // flag and removes it.
                clear_flag(world, &HudFlags::pause);
                break;
            case PauseAction::Characters:
                // The connection stays: the server only takes the character out of the world.
                send(world, proto::client::LeaveWorld{});
                request(world, AppState::Characters);
                break;
            case PauseAction::LogOut:
                // Logging out drops the connection itself, where Characters keeps it and Quit
                // sends a Logout message.
                if (auto net = world.get_resource_mut<net::NetClient>()) net->disconnect();
                request(world, AppState::Intro);
                break;
            case PauseAction::Settings:
                // Cleared before leaving for the settings, so the menu is not standing there on
                // the return to the game.
                clear_flag(world, &HudFlags::pause);
                // Records the game as the state to return to from the settings. It is written only
                // when it differs, to avoid a needless change mark.
                if (auto back = world.get_resource_mut<SettingsReturn>(); back && back.get().state != AppState::Game)
                    back->state = AppState::Game;
                request(world, AppState::Settings);
                break;
            case PauseAction::Quit:
                // The program ends with this frame: no state change, no teardown.
                send(world, proto::client::Logout{});
                world.write_message(engine::AppExit{0});
                break;
        }
    }
}

void ensure_pw_change(World& world) {
    const HudFlags* flags = world.get_resource<HudFlags>();
    const bool wanted = flags != nullptr && flags->pw_change;
    const std::optional<Entity> root = first_with<PwChangeRoot>(world);
    engine::Commands& commands = world.commands();
    // The same comparison of flag and root as for the pause menu. The fields are spawned anew at
    // each opening, so nothing typed earlier is carried over.
    if (wanted && !root) {
        spawn_overlay_root(commands, 0.6f).insert(PwChangeRoot{}, MenuRoot{}).with_children([](ChildSpawner& c) {
            ui::Node title;
            title.margin.bottom = ui::Val::Px(10);
            c.spawn(std::move(title), ui::Text{"Change Password"}, ui::TextFont{24}, ui::TextColor{theme::TEXT});
            // The marker on each field is what lets field_text and escape_in_field find it later.
            widgets::spawn_text_field(c, "current password", 32, widgets::MODE_PASSWORD).insert(PwOldField{});
            widgets::spawn_text_field(c, "new password", 32, widgets::MODE_PASSWORD).insert(PwNewField{});
            spawn_overlay_button(c, "Submit", 40, 16).insert(PwAction::Submit);
            spawn_overlay_button(c, "Cancel", 40, 16).insert(PwAction::Cancel);
        });
    } else if (!wanted && root) {
        commands.entity(*root).despawn();
    }
}

namespace {

// Escape while the dialog's own field holds the focus: the HUD's keys are
// captured then, so nothing else would close it.
bool escape_in_field(World& world) {
    const auto* keys = world.get_resource<engine::ButtonInput<engine::KeyCode>>();
    const auto* focus = world.get_resource<TextFocus>();
    // Tested with just_pressed, so holding Escape cancels once. Without a focused field this
    // returns false and Escape is left to the HUD's hot keys.
    if (keys == nullptr || !keys->just_pressed(engine::KeyCode::Escape) || focus == nullptr || !focus->field)
        return false;
    const Entity field = *focus->field;
    // The focus may still name a field that has been despawned, so the entity is checked before
    // its components are asked for. Other text fields do not count.
    return world.alive(field) && (world.has<PwOldField>(field) || world.has<PwNewField>(field));
}

}  // namespace

void pw_change_system(World& world) {
    std::vector<PwAction> actions = new_presses<PwAction>(world);
    // Escape becomes the same action as the Cancel button. It is appended last, so a Submit
    // pressed in the same frame is still sent first.
    if (escape_in_field(world)) actions.push_back(PwAction::Cancel);
    for (PwAction action : actions) {
        if (action == PwAction::Cancel) {
            clear_flag(world, &HudFlags::pw_change);
            // The focus is dropped along with the dialog, so keyboard capture no longer rests on
            // its field and the hot keys can work again.
            if (auto focus = world.get_resource_mut<TextFocus>()) focus.set_if_neq(TextFocus{});
            continue;
        }
        // Sent as typed, on every press: the server judges the passwords.
        send(world, proto::client::ChangePassword{field_text<PwOldField, PwNewField>(world),
                                                  field_text<PwNewField, PwOldField>(world)});
    }
}

}  // namespace hud::pause
