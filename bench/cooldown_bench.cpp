// One run of cooldown_overlay_system over ten overlays, as a full action bar
// twice over: five whose ability cools down (each repainted, 2,304 pixels)
// and five idle. Targets: at most 0.25 ms with five running, at most 5 µs
// when all ten are idle.
#include <benchmark/benchmark.h>

#include <chrono>

#include "engine/asset/handle.hpp"
#include "engine/ecs/world.hpp"
#include "engine/render/image.hpp"
#include "engine/ui/ui.hpp"
#include "state.hpp"
#include "ui/hud/cooldown.hpp"

using namespace engine;
using namespace hud::cooldown;

namespace {

struct Overlays {
    World world;

    // `running`: the five cooling overlays' ability has a ready instant far ahead.
    explicit Overlays(bool running) {
        world.init_resource<Assets<Image>>();
        auto& player = world.init_resource<PlayerData>();
        world.init_resource<HudClock>();
        if (running)
            player.cooldowns[proto::AbilityId::Sunder] = std::chrono::steady_clock::now() + std::chrono::hours(1);
        for (int i = 0; i < 10; ++i) {
            const std::uint8_t skill = i < 5 ? 1 : 0;  // Sunder, or Heavy Blow that never cools here
            ui::ImageNode image;
            image.handle = world.resource_mut<Assets<Image>>().add(new_cooldown_image());
            const Entity overlay = world.spawn(ui::Node{}, std::move(image), CooldownFx{false, skill});
            const Entity text = world.spawn(ui::Node{}, ui::Text{""}, CooldownSecs{});
            world.add_child(overlay, text);
        }
        // The first run settles the texts and the active flags.
        cooldown_overlay_system(world);
        cooldown_overlay_system(world);
    }
};

void BM_CooldownFiveRunning(benchmark::State& state) {
    Overlays o(true);
    for (auto _ : state) cooldown_overlay_system(o.world);
}
BENCHMARK(BM_CooldownFiveRunning)->Unit(benchmark::kMicrosecond);

void BM_CooldownAllIdle(benchmark::State& state) {
    Overlays o(false);
    for (auto _ : state) cooldown_overlay_system(o.world);
}
BENCHMARK(BM_CooldownAllIdle)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
