// The world plugin: game set-up, teardown, map switching and the world's
// units. It creates `CurrentMap`.
#pragma once

namespace engine {
class App;
}

namespace world {

struct WorldPlugin {
    void build(engine::App& app) const;
};

}  // namespace world
