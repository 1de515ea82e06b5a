// The settings screen: full screen, vertical sync and the frame limit. Every
// change is saved to options.json and applied to the window at once; there is
// no cancel. "Back" returns to the state held in `SettingsReturn`.
#pragma once

#include <cstdint>

namespace engine {
class World;
}

namespace screens {

// The text that shows the frame limit.
struct SettingsValuesText {};

inline constexpr std::uint32_t FRAME_LIMIT_STEP = 10;
inline constexpr std::uint32_t FRAME_LIMIT_FLOOR = 30;
inline constexpr std::uint32_t FRAME_LIMIT_CAP = 360;

// One step down or up, kept within the floor and the cap; no value wraps.
std::uint32_t frame_limit_down(std::uint32_t limit);
std::uint32_t frame_limit_up(std::uint32_t limit);

// On entering `AppState::Settings`.
void setup_settings(engine::World& world);
// While the screen is shown: the buttons, saving and applying the window.
void update_settings(engine::World& world);
// The button labels and the frame-limit text follow `Options`.
void update_settings_labels(engine::World& world);

}  // namespace screens
