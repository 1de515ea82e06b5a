// One frame of the world's entity work: sync_entities, lerp_to_target and
// animate_walks over N synced rigs (half characters, half monsters), every
// one of them moving with each snapshot. Snapshots come every frame (the
// worst case) or every sixth frame (10 Hz at 60 fps, as the server sends
// them). Reports microseconds per frame of the three systems; moving the
// entities in the snapshot is not timed.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include <fmt/format.h>

#include "engine/anim/player.hpp"
#include "engine/ecs/world.hpp"
#include "engine/platform/time.hpp"
#include "state.hpp"
#include "world/anim.hpp"
#include "world/assets.hpp"
#include "world/camera.hpp"
#include "world/entities.hpp"
#include "world/input.hpp"

using namespace engine;

namespace {

class PathLoader final : public world::WorldAssetLoader {
public:
    Handle<Scene> load_scene(const std::string& p) override { return Handle<Scene>::make(p); }
    Handle<AnimationClip> load_clip(const std::string& p) override { return Handle<AnimationClip>::make(p); }
    Handle<Gltf> load_gltf(const std::string& p) override { return Handle<Gltf>::make(p); }
    Handle<Image> load_image(const std::string& p, const ImageLoaderSettings&) override {
        return Handle<Image>::make(p);
    }
    Handle<StandardMaterial> add_material(StandardMaterial m, Handle<Image>) override {
        return Handle<StandardMaterial>::from_value(std::move(m));
    }
    Handle<world::WaterMaterial> add_water(world::WaterMaterial m) override {
        return Handle<world::WaterMaterial>::from_value(std::move(m));
    }
};

struct Frame {
    World world;
    Tick sync_tick = 0, lerp_tick = 0, anim_tick = 0;
    int step = 0;
    int period = 1;  // frames per snapshot

    Frame(int n, int frames_per_snapshot) : period(frames_per_snapshot) {
        PathLoader loader;
        world.insert_resource(world::build_world_assets(loader));
        world.insert_resource(Time{});
        world.init_resource<GatherProgress>();
        world.init_resource<world::camera::CharView>();
        Session s;
        s.account = "bench";
        s.character = "c0";
        world.insert_resource(std::move(s));
        WorldState ws;
        ws.received = true;
        ws.snapshot.move_run_speed = 6.0f;
        ws.snapshot.move_walk_speed = 2.0f;
        for (int i = 0; i < n; ++i) {
            const float x = 120.0f + static_cast<float>(i % 40);
            const float z = 300.0f + static_cast<float>(i / 40);
            if (i % 2 == 0) {
                proto::CharacterSnapshot c;
                c.key = fmt::format("bench:c{}", i);
                c.class_ = "Warrior";
                c.look.body = "m";
                c.position = {x, z};
                c.running = true;
                ws.snapshot.characters[c.key] = c;
            } else {
                proto::MobSnapshot m;
                m.id = static_cast<std::uint32_t>(i);
                m.kind = static_cast<proto::MobKind>(i % 12);
                m.position = {x, z};
                ws.snapshot.mobs[m.id] = m;
            }
        }
        world.insert_resource(std::move(ws));

        run();  // spawns
        // Each rig gets the model child its scene would bring: the animation player.
        std::vector<Entity> rigs;
        for (Entity e : world.query<Entity>(With<world::AnimCtl>{})) rigs.push_back(e);
        for (Entity rig : rigs) world.add_child(rig, world.spawn(AnimationPlayer{}));
        run();  // graphs are built
    }

    // One frame; returns the seconds the three systems took (the server's
    // side, moving everyone in the snapshot, is left out).
    double run() {
        // Everyone takes a small step with every snapshot, so the whole machine works.
        if (++step % period == 0) {
            auto& snap = world.resource_mut<WorldState>().snapshot;
            const float dx = (step / period % 2 == 0) ? 0.05f : -0.05f;
            for (auto& [k, c] : snap.characters) c.position.x += dx;
            for (auto& [k, m] : snap.mobs) m.position.x += dx;
        }
        world.resource_mut<Time>().advance_by(1.0 / 60.0);
        const auto t0 = std::chrono::steady_clock::now();
        world.run_system(sync_tick, world::entities::sync_entities);
        world.run_system(lerp_tick, world::entities::lerp_to_target);
        world.run_system(anim_tick, world::anim::animate_walks);
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
};

void BM_SyncFrame(benchmark::State& state) {
    Frame f(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    for (auto _ : state) {
        state.SetIterationTime(f.run());
        benchmark::ClobberMemory();
    }
    state.counters["entities"] = static_cast<double>(state.range(0));
    state.counters["frames_per_snapshot"] = static_cast<double>(state.range(1));
    state.SetLabel(fmt::format("sync, lerp and walk animation over {} moving entities, a snapshot {}", state.range(0),
                               state.range(1) == 1 ? "every frame" : "every sixth frame"));
}
BENCHMARK(BM_SyncFrame)->ArgsProduct({{100, 1000, 10000}, {1, 6}})->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
