// The in-game heads-up display. It creates its own state (flags, chat,
// action bar) and the state resources the dispatcher fills for its windows.
#pragma once

namespace engine {
class App;
}

namespace hud {

struct HudPlugin {
    void build(engine::App& app) const;
};

}  // namespace hud
