// The world plugin in an App beside the state resources it reads, and the
// step into the game on a map, for the tests that drive the whole plugin.
#pragma once

#include "engine/app/app.hpp"
#include "state.hpp"
#include "ui/widgets.hpp"
#include "world/mod.hpp"

namespace fixture {

// Adds the plugin, the Intro state and the resources the start-up leaves to others.
inline void add_world(engine::App& app) {
    app.init_state(AppState::Intro);
    engine::World& w = app.world();
    w.init_resource<WorldState>();
    w.init_resource<CurrentTarget>();
    w.init_resource<SelectedHouse>();
    w.init_resource<TextFocus>();
    app.add_plugin(world::WorldPlugin{});
}

// Asks for the Game state with a received snapshot of `map` (seen next frame).
inline void enter_map(engine::App& app, proto::MapId map) {
    engine::World& w = app.world();
    w.resource_mut<engine::NextState<AppState>>().set(AppState::Game);
    auto& ws = w.resource_mut<WorldState>();
    ws.snapshot.map_id = map;
    ws.received = true;
}

}  // namespace fixture
