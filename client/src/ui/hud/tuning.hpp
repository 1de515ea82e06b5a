// The equipment tuning window's parts that the HUD builds.
#pragma once

namespace hud::tuning {

// The "Tune" button of the HUD; a press toggles the tuning window.
struct TuningOpenButton {};

}  // namespace hud::tuning
