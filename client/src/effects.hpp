// Combat and spell effects, driven by `FxEvent` messages.
#pragma once

namespace engine {
class App;
}

namespace effects {

struct EffectsPlugin {
    void build(engine::App& app) const;
};

}  // namespace effects
