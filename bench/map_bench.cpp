// Baking both maps, and ground-height lookups over random points.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "map.hpp"

namespace {

// Times full bakes of both maps and of Main alone, then single height lookups on an already baked
// Main. Each bake is built anew inside the loop, and its heights are passed to DoNotOptimize so
// the work can't be discarded.
void BM_BakeBothMaps(benchmark::State& state) {
    for (auto _ : state) {
        map::BakedMap main = map::bake(map::MapId::Main);
        map::BakedMap isle = map::bake(map::MapId::RemoteIsle);
        benchmark::DoNotOptimize(main.vertex_heights.data());
        benchmark::DoNotOptimize(isle.vertex_heights.data());
    }
}
BENCHMARK(BM_BakeBothMaps)->Unit(benchmark::kMillisecond);

void BM_BakeMain(benchmark::State& state) {
    for (auto _ : state) {
        map::BakedMap main = map::bake(map::MapId::Main);
        benchmark::DoNotOptimize(main.vertex_heights.data());
    }
}
BENCHMARK(BM_BakeMain)->Unit(benchmark::kMillisecond);

// Points over Main and a margin around it, so some answers are outside ones.
void BM_GroundHeightAt(benchmark::State& state) {
    // A fixed seed gives the same points on every run, and drawing them beforehand keeps the
    // generator out of the timing.
    std::mt19937 rng(12345);
    std::uniform_real_distribution<float> xs(-10.0f, 330.0f);
    std::uniform_real_distribution<float> zs(-10.0f, 586.0f);
    std::vector<std::pair<float, float>> points(1 << 16);
    for (auto& p : points) p = {xs(rng), zs(rng)};
    (void)map::baked(map::MapId::Main);  // bake outside the timing
    std::size_t i = 0;
    for (auto _ : state) {
        const auto& [x, z] = points[i];
        benchmark::DoNotOptimize(map::ground_height_at(map::MapId::Main, x, z));
        // The mask wraps only because the point count, 65,536, is a power of two: after index
        // 65,535 comes 0.
        i = (i + 1) & (points.size() - 1);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GroundHeightAt);

}  // namespace

BENCHMARK_MAIN();
