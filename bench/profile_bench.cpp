// What the per-system timing layer adds to a frame: one App frame of 200
// empty systems, without an observer and with the layer installed. The
// counter per_system is the frame's time divided by its system runs; the
// difference between the two runs is the layer's cost per run.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "dev.hpp"
#include "engine/app/app.hpp"

namespace {

constexpr int kSystems = 200;

void add_empty_systems(engine::App& app) {
    for (int i = 0; i < kSystems; ++i)
        app.add_systems(engine::Update,
                        engine::system("bench::empty_system_" + std::to_string(i), [](engine::World&) {}));
}

void run_frames(benchmark::State& state, engine::App& app) {
    app.update();  // builds the schedule; the layer's table gets its entries
    for (auto _ : state) app.update();
    // Seconds per system run (printed with an SI prefix: "45n" is 45 ns).
    state.counters["per_system"] = benchmark::Counter(static_cast<double>(state.iterations()) * kSystems,
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_FrameOf200SystemsWithoutLayer(benchmark::State& state) {
    engine::App app;
    add_empty_systems(app);
    run_frames(state, app);
}
BENCHMARK(BM_FrameOf200SystemsWithoutLayer)->Unit(benchmark::kMicrosecond);

// An observer that does nothing: what the engine's span stamps cost alone.
void BM_FrameOf200SystemsWithIdleObserver(benchmark::State& state) {
    struct Idle final : engine::SpanObserver {
        void on_span(const engine::Span&) override {}
    };
    engine::App app;
    app.add_span_observer(std::make_shared<Idle>());
    add_empty_systems(app);
    run_frames(state, app);
}
BENCHMARK(BM_FrameOf200SystemsWithIdleObserver)->Unit(benchmark::kMicrosecond);

void BM_FrameOf200SystemsWithLayer(benchmark::State& state) {
    // A table of its own; its 200 entries stay, as between two reports.
    dev::SystemTimes times;
    engine::App app;
    app.add_span_observer(std::make_shared<dev::SysTimeLayer>(times));
    add_empty_systems(app);
    run_frames(state, app);
    benchmark::DoNotOptimize(times.take());
}
BENCHMARK(BM_FrameOf200SystemsWithLayer)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
