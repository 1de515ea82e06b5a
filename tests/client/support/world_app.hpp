// The world plugin in an App beside the state resources it reads, the step
// into the game on a map and the snapshots that follow, for the tests that
// drive the whole plugin.
#pragma once

#include <vector>

#include "engine/app/app.hpp"
#include "engine/ecs/components.hpp"
#include "engine/platform/time.hpp"
#include "engine/render/render_plugin.hpp"
#include "state.hpp"
#include "ui/widgets.hpp"
#include "world/assets.hpp"
#include "world/mod.hpp"
#include "world/terrain.hpp"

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

// A new snapshot of `map` (seen next frame).
inline void next_snapshot(engine::App& app, proto::MapId map) {
    auto& ws = app.world().resource_mut<WorldState>();
    ws.snapshot.map_id = map;
    ws.received = true;
    ++ws.revision;
}

// One frame `dt` seconds after the last, on a clock the test inserted.
inline void frame_after(engine::App& app, double dt) {
    app.world().resource_mut<engine::Time>().advance_by(dt);
    app.update();
}

// Hides the ground, the water and the sea floor, so that the clear colour
// shows behind what a window test looks at.
inline void hide_terrain(engine::World& w) {
    const auto& sea_floor = w.resource<world::WorldAssets>().sea_floor;
    std::vector<engine::Entity> ground;
    for (engine::Entity e :
         w.query<engine::Entity>(engine::Or<engine::With<world::TerrainChunk>, engine::With<world::WaterSurface>>{}))
        ground.push_back(e);
    for (auto [e, m] : w.query<engine::Entity, const engine::MeshMaterial3d&>())
        if (m.material == sea_floor.get()) ground.push_back(e);
    for (engine::Entity e : ground) w.insert(e, engine::Visibility::Hidden);
}

}  // namespace fixture
