/*
 * Builds the title menu and turns its button presses into a change of state or the end of the
 * program. `setup_intro` gives each button a `MenuAction`, and `update_intro` gets the pressed
 * ones back from `actions`. The handlers only request the next state; the old menu is removed by
 * the systems registered for leaving it.
 */
#include "ui/screens/intro.hpp"

#include "engine/app/app.hpp"
#include "engine/app/state.hpp"
#include "state.hpp"
#include "ui/screens/mod.hpp"
#include "ui/widgets.hpp"

namespace screens {

using engine::World;

void setup_intro(World& world) {
    widgets::spawn_screen_root(world.commands()).with_children([](engine::ChildSpawner& c) {
        widgets::spawn_title(c, "PelmoraGame", 64.0f);
        widgets::spawn_menu_button(c, "Join Server").insert(MenuButton{}, MenuAction::JoinServer);
        widgets::spawn_menu_button(c, "Info").insert(MenuButton{}, MenuAction::Info);
        widgets::spawn_menu_button(c, "Settings").insert(MenuButton{}, MenuAction::Settings);
        widgets::spawn_menu_button(c, "Quit Game").insert(MenuButton{}, MenuAction::QuitGame);
        // The empty notice line is filled by `update_notice`, which finds it by its marker.
        spawn_notice(c);
    });
}

void update_intro(World& world) {
    // The list is a copy made beforehand, so the handlers are free to change the world while going
    // through it.
    for (MenuAction action : actions(world)) {
        switch (action) {
            case MenuAction::JoinServer:
                world.resource_mut<engine::NextState<AppState>>().set(AppState::JoinServer);
                break;
            case MenuAction::Info:
                world.resource_mut<engine::NextState<AppState>>().set(AppState::Info);
                break;
            case MenuAction::Settings:
                // So that the settings screen's Back returns here.
                if (auto back = world.get_resource_mut<SettingsReturn>(); back && back.get().state != AppState::Intro)
                    back->state = AppState::Intro;
                world.resource_mut<engine::NextState<AppState>>().set(AppState::Settings);
                break;
            case MenuAction::QuitGame:
                // Asks for the exit by a message with code 0; this function itself still returns
                // normally.
                world.write_message(engine::AppExit{0});
                break;
            default:
                break;
        }
    }
}

}  // namespace screens
