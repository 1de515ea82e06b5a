// One frame of the combat effects: spawn_fx turns N × (100 attacks, 100
// casts, 100 heals) into 100 swings, 100 flashes and 200 texts, and
// update_fx ages, places and (with a frame of one second) removes the N × 400
// effects of the frame before, under one game camera. Writing the messages is
// the dispatcher's work and is not timed. Reports microseconds per frame.
// Below it, a flood of attacks at a steady rate.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>

#include "effects.hpp"
#include "engine/ecs/components.hpp"
#include "engine/ecs/world.hpp"
#include "engine/platform/platform_plugin.hpp"
#include "engine/platform/time.hpp"
#include "engine/render/camera.hpp"
#include "engine/ui/ui.hpp"
#include "fx_event.hpp"
#include "state.hpp"
#include "world/camera.hpp"

using namespace engine;

namespace {

// The hero's swing from `at` at a monster one tile east.
FxEvent hero_hits(proto::Vec2 at, std::int32_t damage) {
    return FxEvent{FxEvent::Attack{
        "bench:hero", at, {at.x + 1.0f, at.y}, damage, false, proto::TargetType::Player, proto::TargetType::Mob, {}}};
}

struct Frame {
    World world;
    std::array<Tick, 3> ticks{};
    int n;

    explicit Frame(int n) : n(n) {
        Window window;
        window.physical_size = {1920, 1080};
        world.insert_resource(window);
        Time time;
        time.advance_by(1.0);
        world.insert_resource(time);
        world.init_resource<WorldState>();
        world.insert_resource(ui::UiScale{1.3f});
        world.init_messages<FxEvent>();
        world.init_resource<Assets<Mesh>>();
        world.init_resource<Assets<StandardMaterial>>();
        world.init_resource<Assets<Image>>();
        world.run_system(ticks[0], effects::init_effects);
        const Transform eye = Transform::from_xyz(160.0f, 20.0f, 510.0f).looking_at({160.0f, 0.0f, 500.0f});
        world.spawn(world::camera::GameCamera{}, Camera{}, PerspectiveProjection{}, eye, GlobalTransform::from(eye));
    }

    void write() {
        world.update_messages();
        for (int i = 0; i < 100 * n; ++i) {
            const proto::Vec2 at{150.0f + static_cast<float>(i % 20), 495.0f + static_cast<float>(i % 10)};
            world.write_message(hero_hits(at, 12));
            world.write_message(FxEvent{FxEvent::Cast{"bench:hero", at, at, proto::AbilityId::Smite}});
            world.write_message(FxEvent{FxEvent::Heal{at, 25}});
        }
    }
    void run() {
        world.run_system(ticks[1], effects::update_fx);
        world.run_system(ticks[2], effects::spawn_fx);
    }
};

void BM_EffectsFrame(benchmark::State& state) {
    Frame f(static_cast<int>(state.range(0)));
    f.write();
    f.run();  // the first effects, for the timed frames to age and remove
    for (auto _ : state) {
        state.PauseTiming();
        f.write();
        state.ResumeTiming();
        f.run();
        benchmark::ClobberMemory();
    }
    state.counters["effects"] = 400.0 * static_cast<double>(state.range(0));
}
BENCHMARK(BM_EffectsFrame)->Arg(1)->Arg(10)->Unit(benchmark::kMicrosecond);

// A flood: 10,000 attack messages a second at 60 frames a second, each with a
// swing and a damage number, in the steady state after two seconds of it.
// One frame is the effects' systems and the UI layout of the texts that
// stand. Target: at most 1 ms a frame.
struct FloodFrame : Frame {
    std::uint64_t sent = 0;
    static constexpr int PER_FRAME = 10'000 / 60 + 1;

    FloodFrame() : Frame(1) {
        ui::UiContext ctx;
        ctx.font = ui::Font::load("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
        world.insert_resource(std::move(ctx));
    }
    void write() {
        world.update_messages();
        world.resource_mut<Time>().advance_by(1.0 / 60.0);
        for (int i = 0; i < PER_FRAME; ++i, ++sent) {
            const proto::Vec2 at{150.0f + static_cast<float>(sent % 20), 495.0f + static_cast<float>(sent % 10)};
            world.write_message(hero_hits(at, static_cast<std::int32_t>(1 + sent % 500)));
        }
    }
    void run() {
        Frame::run();
        ui::ui_layout_system(world);
    }
};

void BM_EffectsFlood(benchmark::State& state) {
    FloodFrame f;
    for (int i = 0; i < 120; ++i) {
        f.write();
        f.run();
    }
    for (auto _ : state) {
        state.PauseTiming();
        f.write();
        state.ResumeTiming();
        f.run();
        benchmark::ClobberMemory();
    }
    state.counters["entities"] = static_cast<double>(f.world.entity_count());
}
BENCHMARK(BM_EffectsFlood)->Unit(benchmark::kMicrosecond)->Iterations(240);

}  // namespace

BENCHMARK_MAIN();
