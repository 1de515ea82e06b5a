// One frame of the spell-ball systems over N × (50 hand balls, 50 projectiles)
// among N × 200 synchronised entities (100 players, half of them casting with
// a hand bone, half with a ball in flight; 100 mobs far off as targets), in
// the styles with the most parts: hand balls in "Seraph Host" (core, six
// motes, light, ring, three glows), projectiles in "Choir of Sparks" (core,
// eight motes, three glows). Timed: spell_balls (no new message),
// move_spell_balls, ball_style_anim and ball_billboards under one game
// camera; the transform propagation after them is the engine's and not
// timed. Reports microseconds per frame.
#include <benchmark/benchmark.h>

#include <array>
#include <string>

#include "effects.hpp"
#include "engine/ecs/components.hpp"
#include "engine/ecs/world.hpp"
#include "engine/platform/time.hpp"
#include "engine/render/camera.hpp"
#include "engine/render/render_plugin.hpp"
#include "fx_event.hpp"
#include "world/camera.hpp"
#include "world/mod.hpp"
#include "world/weapon.hpp"

using namespace engine;

namespace {

constexpr std::uint32_t kHandStyle = 7;    // Seraph Host
constexpr std::uint32_t kFlightStyle = 6;  // Choir of Sparks

struct Frame {
    World world;
    std::array<Tick, 5> ticks{};

    explicit Frame(int n) {
        world.insert_resource(Time{});
        world.init_messages<FxEvent>();
        world.init_resource<Assets<Mesh>>();
        world.init_resource<Assets<StandardMaterial>>();
        world.init_resource<Assets<Image>>();
        world.run_system(ticks[0], effects::init_effects);
        const Transform eye = Transform::from_xyz(0.0f, 30.0f, 60.0f).looking_at({0.0f, 0.0f, 0.0f});
        world.spawn(world::camera::GameCamera{}, Camera{}, PerspectiveProjection{}, eye, GlobalTransform::from(eye));

        const int players = 100 * n;
        for (int i = 0; i < players; ++i) {
            const float x = static_cast<float>(i % 20), z = static_cast<float>(i / 20);
            const Entity p = world.spawn(world::EntityId{world::EntityId::Player{"bench:p" + std::to_string(i)}},
                                         Transform::from_xyz(x, 0.0f, z));
            if (i % 2 == 0) {
                Transform hand = Transform::from_xyz(x + 0.3f, 1.1f, z);
                hand.rotation = glm::angleAxis(0.7f, glm::vec3(0.0f, 1.0f, 0.0f));
                world::GearAttach gear;
                gear.anchors.emplace("hand_l", world.spawn(hand));
                world.insert(p, gear);
            }
            world.spawn(world::EntityId{world::EntityId::Mob{static_cast<std::uint32_t>(i)}},
                        Transform::from_xyz(x, 0.0f, z + 1000.0f));
        }
        propagate_transforms(world);

        // Every other player starts a cast; the others release one at a mob.
        world.resource_mut<effects::SpellStyleIdx>().value = kHandStyle;
        for (int i = 0; i < players; i += 2)
            world.write_message(
                FxEvent{FxEvent::CastStart{"bench:p" + std::to_string(i), 2.0f, proto::AbilityId::Smite}});
        world.run_system(ticks[1], effects::spell_balls);
        world.resource_mut<effects::SpellStyleIdx>().value = kFlightStyle;
        for (int i = 1; i < players; i += 2)
            world.write_message(FxEvent{FxEvent::CastRelease{"bench:p" + std::to_string(i), std::to_string(i),
                                                             static_cast<std::uint32_t>(i), proto::TargetType::Mob,
                                                             proto::AbilityId::Smite}});
        world.run_system(ticks[1], effects::spell_balls);
        // The flights outlast the run: far targets and no timeout.
        for (effects::SpellProjectile& p : world.query<effects::SpellProjectile&>()) p.expires_at = 1e30f;
        propagate_transforms(world);
    }

    void run() {
        world.resource_mut<Time>().advance_by(1e-4);
        world.run_system(ticks[1], effects::spell_balls);
        world.run_system(ticks[2], effects::move_spell_balls);
        world.run_system(ticks[3], effects::ball_style_anim);
        world.run_system(ticks[4], effects::ball_billboards);
    }
};

void BM_SpellBallsFrame(benchmark::State& state) {
    Frame f(static_cast<int>(state.range(0)));
    f.run();
    for (auto _ : state) {
        f.run();
        benchmark::ClobberMemory();
    }
    state.counters["hands"] = static_cast<double>(f.world.query<Entity>(With<effects::HandBall>{}).count());
    state.counters["flights"] = static_cast<double>(f.world.query<Entity>(With<effects::SpellProjectile>{}).count());
    state.counters["parts"] = static_cast<double>(f.world.query<Entity>(With<effects::BallPart>{}).count());
}
BENCHMARK(BM_SpellBallsFrame)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
