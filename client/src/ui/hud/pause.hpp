// The pause menu (Escape in the game) and the change-password dialog (the
// character list's "Password" button). Both are full-screen overlays that
// follow a HudFlags field: an ensure_ system builds or removes the overlay,
// a button system carries out what was pressed.
//
// Every overlay root takes the pointer, blocks world clicks and everything of
// the UI beneath it, and is left untinted; its buttons block world clicks
// and take the HUD's hover tint in the game.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/ecs/commands.hpp"
#include "engine/ecs/world.hpp"
#include "engine/ui/ui.hpp"

namespace hud {

// The pause menu's root; at most one.
struct PauseRoot {};

}  // namespace hud

namespace hud::pause {

enum class PauseAction : std::uint8_t { Resume = 0, Characters = 1, LogOut = 2, Settings = 3, Quit = 4 };

// The change-password dialog's root (also a MenuRoot, so the character
// screen's clean-up removes it); at most one.
struct PwChangeRoot {};
struct PwOldField {};
struct PwNewField {};
enum class PwAction : std::uint8_t { Submit = 0, Cancel = 1 };

// ------------------------------------------------------ overlay building ---

// The stacking order of every overlay root: above the HUD windows, which set
// none (a window opened while an overlay is up stays beneath it), and below
// the tooltip and the held-item icon at 50.
inline constexpr int OVERLAY_Z = 40;

// A full-screen root darkened to `shade` alpha: a centred column, 10 apart.
engine::EntityCommands spawn_overlay_root(engine::Commands& commands, float shade);
// A 220 px wide button face with its label, blocking world clicks.
engine::EntityCommands spawn_overlay_button(engine::ChildSpawner& parent, std::string label, float height,
                                            float font_size);

// The values of type A on the nodes whose press began since the calling
// system's previous run, in query order: a held button yields once.
template <class A>
std::vector<A> new_presses(engine::World& world) {
    std::vector<A> out;
    for (auto [state, action] :
         world.query<const engine::ui::Interaction&, const A&>(engine::Changed<engine::ui::Interaction>{}))
        if (state == engine::ui::Interaction::Pressed) out.push_back(action);
    return out;
}

// --------------------------------------------------------------- systems ---

// Every frame in Game: one pause overlay exactly while HudFlags.pause is set.
void ensure_pause_menu(engine::World& world);
// Every frame in Game: Resume, Characters, Settings, Log Out, Quit Game.
void pause_menu_system(engine::World& world);
// Every frame in Characters and in Game: one password dialog exactly while
// HudFlags.pw_change is set; an open dialog is never rebuilt, so what was
// typed survives until it closes.
void ensure_pw_change(engine::World& world);
// Every frame in Characters and in Game: Submit sends the two fields as they
// are, Cancel closes the dialog and drops the text focus; so does Escape
// while one of the dialog's fields has the focus (and with it the keyboard).
void pw_change_system(engine::World& world);

}  // namespace hud::pause
