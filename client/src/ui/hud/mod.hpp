// The in-game heads-up display. HudPlugin creates the HUD's resources and the
// state resources the dispatcher fills for its windows, builds the HUD tree
// on entering the game and resets it on leaving.
#pragma once

namespace engine {
class App;
}

namespace hud {

struct HudPlugin {
    void build(engine::App& app) const;
};

}  // namespace hud
