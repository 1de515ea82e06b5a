// The HUD's movable windows: a framed box with a title bar to drag, an "x"
// to close and a content area that the window's builder fills. The windows
// follow HudFlags: ensure_windows opens, closes, auto-closes and rebuilds
// them; input only ever sets the flags.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "engine/ecs/entity.hpp"
#include "ui/hud/hud_state.hpp"

namespace engine {
class Commands;
class World;
}  // namespace engine

namespace hud::windows {

// On a window's root.
struct GameWindow {
    engine::Entity content;
    WindowKind kind = WindowKind::Inventory;
    friend bool operator==(const GameWindow&, const GameWindow&) = default;
};

// On a title bar: the root it drags.
struct DragHandle {
    engine::Entity root;
    friend bool operator==(const DragHandle&, const DragHandle&) = default;
};

// On the "x": the kind it closes.
struct WindowCloseButton {
    WindowKind kind = WindowKind::Inventory;
    friend bool operator==(const WindowCloseButton&, const WindowCloseButton&) = default;
};

inline constexpr float TITLE_HEIGHT = 28.0f;  // HUD pixels

// The fixed properties of a kind: title (where it has a fixed one), width
// and default position, in HUD pixels.
struct KindInfo {
    const char* title;
    float width;
    float left;
    float top;
};
const KindInfo& kind_info(WindowKind kind);

// Spawns a window's frame at (left, top) with an empty content node; the
// root's GameWindow names the content once the commands are applied.
engine::Entity spawn_window(engine::Commands& commands, WindowKind kind, std::string title, float width, float left,
                            float top);

// Spawns the window of `kind` with the kind's width, at its saved position
// or else at the kind's default one.
engine::Entity open_window(engine::Commands& commands, const WindowPositions* positions, WindowKind kind,
                           std::string title);

// The standing window of `kind`: its root and its content node.
std::optional<std::pair<engine::Entity, engine::Entity>> find_window(engine::World& world, WindowKind kind);

// Every frame: makes the windows of every kind but Admin and Tune follow
// HudFlags, closes containers that went out of reach, rebuilds a window's
// content only when what it shows may have changed, and lets the wheel
// scroll the long lists in them.
class EnsureWindows {
public:
    void operator()(engine::World& world);

private:
    // The own character's health, maximum health, mana, maximum mana.
    std::optional<std::array<std::int32_t, 4>> player_key_;
    std::uint64_t chest_signature_ = 0;
};

// Every frame: a pressed title bar starts a drag; while the left button is
// held the window follows the cursor, its title bar kept on the screen.
void window_drag_system(engine::World& world);
// Every frame: a press on a window's "x" closes its kind.
void window_close_system(engine::World& world);

}  // namespace hud::windows
