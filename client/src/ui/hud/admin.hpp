// The Admin window, for administrator accounts only: tabs that fit the three
// default hand grips (weapon, shield, dagger) and a Cheat tab that asks the
// server for coins and new movement speeds. Grip edits live in memory for the
// run; coins and speeds are the server's, shown only as it reports them.
//
// The window follows HudFlags.admin while the account is an administrator,
// and rebuilds only when it opens or another tab is selected; the label
// systems follow the grips and the server's speeds.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "ui/hud/tuning.hpp"

namespace engine {
class World;
}

namespace world {
struct Grip;
}

namespace hud::admin {

// The "Admin" button of the HUD; shown only to administrators.
struct AdminOpenButton {};

// The window's tabs: 0 Weapon, 1 Shield, 2 Dagger, 3 Cheat.
struct AdminState {
    static constexpr std::uint8_t NONE_BUILT = 255;
    std::uint8_t tab = 0;
    std::uint8_t built = NONE_BUILT;  // the tab the content shows; NONE_BUILT forces a rebuild
    friend bool operator==(const AdminState&, const AdminState&) = default;
};

// The move speeds shown and proposed (tiles per second) and the pair last
// taken from the server or sent to it.
struct SpeedTune {
    float run = 0.0f;
    float walk = 0.0f;
    float last_run = 0.0f;
    float last_walk = 0.0f;
    bool initialized = false;
    friend bool operator==(const SpeedTune&, const SpeedTune&) = default;
};

// ------------------------------------------------------------ components ---

struct AdminTabButton {
    std::uint8_t tab = 0;
};
struct GripNudge {
    float delta = 0.0f;
    std::uint8_t field = 0;
    std::uint8_t tab = 0;
};
struct GripValueLabel {
    std::uint8_t tab = 0;
    std::uint8_t field = 0;
};
struct GripReadout {
    std::uint8_t tab = 0;
};
struct GripReset {
    std::uint8_t tab = 0;
};
struct GripCopy {
    std::uint8_t tab = 0;
};
// Copper coins to ask for.
struct CheatCoins {
    std::int64_t amount = 0;
};
// gait 0 the run speed, 1 the walk speed.
struct SpeedNudge {
    float delta = 0.0f;
    std::uint8_t gait = 0;
};
struct SpeedLabel {
    std::uint8_t gait = 0;
};
struct SpeedCopy {};

// ----------------------------------------------------------------- values ---

// The grip a tab shows and edits: 1 ShieldGrip, 2 DaggerGrip, any other
// WeaponGrip; none without that resource.
std::optional<world::Grip> tab_grip(const engine::World& world, std::uint8_t tab);
// The built-in grip of a tab (same mapping).
world::Grip default_tab_grip(std::uint8_t tab);

using tuning::readout_text;
// "t: Vec3::new(…),\nr: Vec3::new(…),\ns: …," with three decimals.
std::string grip_text(const world::Grip& grip);
// "run = 4.50 tiles/sec, walk = 2.00 tiles/sec".
std::string speed_text(float run, float walk);
// A speed stepped by `delta`, to two decimals, in f32 throughout.
float step_speed(float speed, float delta);
// Takes the server's speeds into `tune` by the follow rule; a speed that is
// not finite is never taken. True when `tune` changed.
bool follow_server(SpeedTune& tune, float run, float walk);

// ---------------------------------------------------------------- systems ---

// Spawns, despawns and rebuilds the window after HudFlags.admin, for an
// administrator only.
void admin_window_system(engine::World& world);
// The HUD's admin button and every button of the window.
void admin_button_system(engine::World& world);
// The grip values and readouts, whenever a grip changed.
void grip_labels_system(engine::World& world);
// Follows the server's speeds and shows them.
void speed_labels_system(engine::World& world);

}  // namespace hud::admin
