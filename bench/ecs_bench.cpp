// World iteration and churn costs over 100,000 entities. Counters report
// entities per second. The filtered pass times the reading system alone: the
// writes it finds are made between rounds, outside the measured time, so
// that its figure compares with the unfiltered pass.
#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

#include "engine/ecs/world.hpp"

using namespace engine;

namespace {

constexpr int kEntities = 100000;

struct Position {
    float x = 0, y = 0, z = 0;
};
struct Velocity {
    float x = 1, y = 0, z = 0;
};

void populate(World& w) {
    for (int i = 0; i < kEntities; ++i) w.spawn(Position{}, Velocity{static_cast<float>(i), 0, 0});
}

// Two components, one written and one read.
void BM_IterateTwoComponents(benchmark::State& state) {
    World w;
    populate(w);
    for (auto _ : state) {
        for (auto [p, v] : w.query<Position&, const Velocity&>()) {
            p.x += v.x;
            p.y += v.y;
            p.z += v.z;
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kEntities);
    state.SetLabel("read Velocity, write Position (change ticks kept)");
}
BENCHMARK(BM_IterateTwoComponents)->Unit(benchmark::kMicrosecond);

// Changed<Velocity> over all entities where one in a hundred changed since the
// reading system's last run.
void BM_IterateChangedFilter(benchmark::State& state) {
    World w;
    populate(w);
    std::vector<Entity> every_hundredth;
    for (auto [e, v] : w.query<Entity, const Velocity&>()) {
        (void)v;
        if (e.index % 100 == 0) every_hundredth.push_back(e);
    }
    Tick reader_last = 0, writer_last = 0;
    w.run_system(reader_last, [](World&) {});
    std::size_t hits = 0;
    for (auto _ : state) {
        w.run_system(writer_last, [&](World& world) {
            for (Entity e : every_hundredth) world.get_mut<Velocity>(e)->x += 1;
        });
        hits = 0;
        const auto t0 = std::chrono::steady_clock::now();
        w.run_system(reader_last, [&](World& world) {
            for (auto [p, v] : world.query<Position&, const Velocity&>(Changed<Velocity>{})) {
                p.x += v.x;
                ++hits;
            }
        });
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        benchmark::DoNotOptimize(hits);
    }
    state.SetItemsProcessed(state.iterations() * kEntities);
    state.counters["hits"] = static_cast<double>(hits);
    state.SetLabel("Changed<Velocity> where 1 in 100 changed, read Velocity, write Position");
}
BENCHMARK(BM_IterateChangedFilter)->UseManualTime()->Unit(benchmark::kMicrosecond);

// Changed<Velocity> over all entities when nothing changed since the reading
// system's last run: no chunk needs a look.
void BM_IterateChangedNothing(benchmark::State& state) {
    World w;
    populate(w);
    Tick reader_last = 0;
    w.run_system(reader_last, [](World&) {});
    std::size_t hits = 0;
    for (auto _ : state) {
        w.run_system(reader_last, [&](World& world) {
            for (auto [p, v] : world.query<Position&, const Velocity&>(Changed<Velocity>{})) {
                p.x += v.x;
                ++hits;
            }
        });
        benchmark::DoNotOptimize(hits);
    }
    state.counters["hits"] = static_cast<double>(hits);
    state.SetLabel("Changed<Velocity> where nothing changed");
}
BENCHMARK(BM_IterateChangedNothing)->Unit(benchmark::kMicrosecond);

// Spawn 100,000 entities with two components, then despawn them all.
void BM_SpawnDespawnChurn(benchmark::State& state) {
    World w;
    std::vector<Entity> es;
    es.reserve(kEntities);
    for (auto _ : state) {
        for (int i = 0; i < kEntities; ++i) es.push_back(w.spawn(Position{}, Velocity{}));
        for (Entity e : es) w.despawn(e);
        es.clear();
    }
    state.SetItemsProcessed(state.iterations() * kEntities);
}
BENCHMARK(BM_SpawnDespawnChurn)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
