// The out-of-game screens: the plugin that ties each screen to its
// application state, the action every menu button carries, and the notice
// line that shows `Session.notice` on every screen.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/ecs/commands.hpp"

namespace engine {
class App;
class World;
}  // namespace engine

namespace screens {

// What a menu button does; each screen handles only its own values.
enum class MenuAction : std::uint8_t {
    JoinServer = 0,
    Info = 1,
    Settings = 2,
    QuitGame = 3,
    Connect = 4,
    LocalServer = 5,
    PublicServer = 6,
    Back = 7,
    Login = 8,
    CreateAccount = 9,
    EnterWorld = 10,
    CreateNew = 11,
    DeleteSelected = 12,
    CreateCharacter = 13,
    Accounts = 14,
    AdminCreateAccount = 15,
    ChangePassword = 16,
    ToggleFullscreen = 17,
    ToggleVsync = 18,
    FrameLimitDown = 19,
    FrameLimitUp = 20,
    ToggleRemember = 21,
};

// The actions of the buttons whose press began since the calling system's
// previous run, in query order: a held button yields its action once.
std::vector<MenuAction> actions(engine::World& world);

// The text node that mirrors `Session.notice`.
struct NoticeText {};

// An empty notice line under `parent`.
void spawn_notice(engine::ChildSpawner& parent);
// Every frame: notice lines that differ from `Session.notice` take a copy of it.
void update_notice(engine::World& world);

// Each screen's builder on entering its state, its systems while the state is
// current and its clean-up on leaving it, plus the widgets' systems in every
// state.
struct ScreensPlugin {
    void build(engine::App& app) const;
};

}  // namespace screens
