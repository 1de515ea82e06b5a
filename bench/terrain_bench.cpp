// Terrain work: Main's whole terrain built and spawned once; the chunks one
// new house touches rebuilt by the paving system; and a paving frame with
// 200 houses that did not change.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "engine/ecs/world.hpp"
#include "engine/render/mesh.hpp"
#include "state.hpp"
#include "tests/client/entities_fixture.hpp"
#include "world/assets.hpp"
#include "world/terrain.hpp"

using namespace engine;

namespace {

void BM_SpawnTerrainMain(benchmark::State& state) {
    const world::WorldAssets assets = fixture::path_assets();
    for (auto _ : state) {
        auto w = std::make_unique<World>();
        Assets<Mesh> meshes;
        world::spawn_terrain(w->commands(), meshes, assets, proto::MapId::Main);
        w->apply_commands();
        benchmark::DoNotOptimize(w->entity_count());
        state.PauseTiming();
        w.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_SpawnTerrainMain)->Unit(benchmark::kMillisecond);

// Main built, and the paving system run once over the snapshot's houses.
struct Paving {
    World world;
    world::RebakeHousePaths rebake;
    Tick tick = 0;

    explicit Paving(std::vector<proto::HouseSnapshot> houses) {
        world.insert_resource(fixture::path_assets());
        world.init_resource<Assets<Mesh>>();
        world.init_resource<world::PavedTiles>();
        WorldState ws;
        ws.received = true;
        ws.snapshot.map_id = proto::MapId::Main;
        ws.snapshot.houses = std::move(houses);
        world.insert_resource(std::move(ws));
        world::spawn_terrain(world.commands(), world.resource_mut<Assets<Mesh>>(), world.resource<world::WorldAssets>(),
                             proto::MapId::Main);
        world.apply_commands();
        frame();
    }
    void frame() { world.run_system(tick, rebake); }
};

// A house facing East whose ring crosses x 127/128 and z 383/384: four chunks.
const proto::HouseSnapshot CORNER_HOUSE{126, 382, proto::HouseKind::House, proto::HouseFacing::East, "b", "b"};

void BM_NewHouseChunks(benchmark::State& state) {
    Paving p({});
    bool placed = false;
    for (auto _ : state) {
        // Placed and demolished by turns: every frame rebuilds the same four chunks.
        placed = !placed;
        auto& ws = p.world.resource_mut<WorldState>();
        ws.snapshot.houses.clear();
        if (placed) ws.snapshot.houses.push_back(CORNER_HOUSE);
        ++ws.revision;
        p.frame();
    }
    state.counters["chunks"] = 4;
}
BENCHMARK(BM_NewHouseChunks)->Unit(benchmark::kMillisecond);

void BM_UnchangedHousesFrame(benchmark::State& state) {
    // 200 houses on the grass of Main, 8 tiles apart.
    std::vector<proto::HouseSnapshot> houses;
    for (std::int32_t i = 0; i < 200; ++i)
        houses.push_back({80 + 8 * (i % 20), 340 + 8 * (i / 20), proto::HouseKind::House, proto::HouseFacing::South,
                          "owner", "owner"});
    Paving p(houses);
    for (auto _ : state) {
        ++p.world.resource_mut<WorldState>().revision;  // a new snapshot with the same houses
        p.frame();
    }
    state.counters["paved"] = static_cast<double>(p.world.resource<world::PavedTiles>().tiles.size());
}
BENCHMARK(BM_UnchangedHousesFrame)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
