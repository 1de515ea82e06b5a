// Prop merging with the default art's tree and rock: Main baked whole; one
// region rebuilt after a node is depleted; and frames with 300 depleted
// nodes and 200 houses that did not change, with and without new snapshots.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "engine/ecs/world.hpp"
#include "engine/render/mesh.hpp"
#include "map.hpp"
#include "state.hpp"
#include "tests/client/entities_fixture.hpp"
#include "world/assets.hpp"
#include "world/mod.hpp"
#include "world/terrain.hpp"

using namespace engine;

namespace {

Handle<Gltf> default_art(const char* stem) {
    const auto path = std::filesystem::path(PELMORA_BINARY_DIR) / "assets/models" / (std::string(stem) + ".glb");
    std::ifstream in(path, std::ios::binary);
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::string error;
    auto gltf = parse_gltf(bytes, "models", {}, stem, &error);
    return gltf ? Handle<Gltf>::from_value(std::move(*gltf)) : Handle<Gltf>{};
}

// The merge system's world on Main, before its first run.
struct Props {
    World world;
    world::MergeProps merge;
    Tick tick = 0;

    Props(std::vector<proto::HouseSnapshot> houses, DepletedNodes nodes) {
        world::WorldAssets assets = fixture::path_assets();
        assets.tree = default_art("tree");
        assets.rock = default_art("rock");
        world.insert_resource(std::move(assets));
        world.init_resource<Assets<Mesh>>();
        world.init_resource<Assets<StandardMaterial>>();
        world.init_resource<world::PropBake>();
        world.insert_resource(std::move(nodes));
        WorldState ws;
        ws.received = true;
        ws.snapshot.map_id = proto::MapId::Main;
        ws.snapshot.houses = std::move(houses);
        world.insert_resource(std::move(ws));
    }
    Props() : Props({}, {}) {}
    bool ready() const {
        const auto& a = world.resource<world::WorldAssets>();
        return a.tree.is_loaded() && a.rock.is_loaded();
    }
    void frame() { world.run_system(tick, merge); }
    std::size_t merged() {
        std::size_t n = 0;
        for (Entity e : world.query<Entity>(With<world::MergedProps>{})) n += world.alive(e);
        return n;
    }
};

void BM_BakeMain(benchmark::State& state) {
    Props p;
    if (!p.ready()) return state.SkipWithError("no default art: build the assets target");
    for (auto _ : state) {
        p.frame();
        state.PauseTiming();
        // Forget the bake and its entities, as a map switch does.
        for (Entity e : p.world.query<Entity>(With<world::MergedProps>{})) p.world.commands().entity(e).despawn();
        p.world.apply_commands();
        p.world.resource_mut<world::PropBake>().reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_BakeMain)->Unit(benchmark::kMillisecond);

void BM_OneRegion(benchmark::State& state) {
    Props p;
    if (!p.ready()) return state.SkipWithError("no default art: build the assets target");
    p.frame();
    // A rock beside the spawn, region (5, 15), depleted and regrown by turns.
    const map::Tile node{165, 501};
    bool depleted = false;
    for (auto _ : state) {
        depleted = !depleted;
        auto& tiles = p.world.resource_mut<DepletedNodes>().tiles;
        tiles.clear();
        if (depleted) tiles.insert(node);
        p.frame();
    }
    state.counters["entities"] = static_cast<double>(p.merged());
}
BENCHMARK(BM_OneRegion)->Unit(benchmark::kMillisecond);

// 300 depleted nodes and 200 houses on the grass of Main.
Props busy_main() {
    std::vector<proto::HouseSnapshot> houses;
    for (std::int32_t i = 0; i < 200; ++i)
        houses.push_back({80 + 8 * (i % 20), 340 + 8 * (i / 20), proto::HouseKind::House, proto::HouseFacing::South,
                          "owner", "owner"});
    DepletedNodes nodes;
    for (std::int32_t z = 0; z < map::MAIN_HEIGHT && nodes.tiles.size() < 300; ++z)
        for (std::int32_t x = 0; x < map::MAIN_WIDTH && nodes.tiles.size() < 300; ++x)
            if (map::prop_at(x, z)) nodes.tiles.insert({x, z});
    return Props(std::move(houses), std::move(nodes));
}

void BM_UnchangedFrame(benchmark::State& state) {
    Props p = busy_main();
    if (!p.ready()) return state.SkipWithError("no default art: build the assets target");
    p.frame();
    for (auto _ : state) p.frame();
    state.counters["entities"] = static_cast<double>(p.merged());
}
BENCHMARK(BM_UnchangedFrame)->Unit(benchmark::kMicrosecond);

void BM_UnchangedSnapshotFrame(benchmark::State& state) {
    Props p = busy_main();
    if (!p.ready()) return state.SkipWithError("no default art: build the assets target");
    p.frame();
    const DepletedNodes same = p.world.resource<DepletedNodes>();
    for (auto _ : state) {
        // A new snapshot with the same nodes and houses, as the dispatcher
        // writes it; the writing is not the merge's work.
        state.PauseTiming();
        ++p.world.resource_mut<WorldState>().revision;
        p.world.resource_mut<DepletedNodes>() = same;
        state.ResumeTiming();
        p.frame();
    }
}
BENCHMARK(BM_UnchangedSnapshotFrame)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
