// The world plugin in a headless (or windowed) App, with the state resources
// it reads that start-up would otherwise create.
#pragma once

#include "engine/app/app.hpp"
#include "state.hpp"
#include "ui/text_focus.hpp"
#include "world/mod.hpp"

namespace testing_support {

inline void add_world_plugin(engine::App& app) {
    engine::World& w = app.world();
    w.init_resource<WorldState>();
    w.init_resource<CurrentTarget>();
    w.init_resource<SelectedHouse>();
    w.init_resource<TextFocus>();
    w.init_resource<world::WorldLabels>();
    w.init_resource<world::AdminState>();
    app.add_plugin(world::WorldPlugin{});
}

}  // namespace testing_support
