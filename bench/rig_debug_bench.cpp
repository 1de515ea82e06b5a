// The rig debug overlay over N two-handed rigs of 18 joints, each holding a
// staff, standing 3 units apart: one frame of rig_debug_draw, and one report
// (forced by a change of the pose time) with its lines formatted and handed
// to a logger that drops them. The left hand is tested against every staff
// in both, so the cost grows with rigs × staffs. Reports microseconds.
#include <benchmark/benchmark.h>

#include <cmath>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <spdlog/sinks/null_sink.h>
#include <spdlog/spdlog.h>

#include "engine/anim/clip.hpp"
#include "engine/anim/player.hpp"
#include "engine/ecs/components.hpp"
#include "engine/ecs/world.hpp"
#include "engine/render/gizmos.hpp"
#include "world/anim.hpp"
#include "world/mod.hpp"
#include "world/rig_debug.hpp"
#include "world/weapon.hpp"

using namespace engine;

namespace {

// (joint, parent, local offset); "" is the rig's root.
struct Bone {
    const char* name;
    // Must be spelled like the name of an earlier entry. Scene looks it up among the joints of
    // this rig spawned so far, so a misspelt or later name finds nothing and the joint hangs on
    // the rig's root instead.
    const char* parent;
    glm::vec3 at;
};
// Parents come before their children. Offsets add up along the chain while every rotation is
// identity: hand_l ends at (0.13, 1.2, 0.3) from the rig's root and hand_r at (-0.13, 1.2, 0.3),
// so the hands are 0.26 apart.
const Bone kSkeleton[] = {
    {"hips", "", {0.0f, 1.0f, 0.0f}},
    {"spine_pivot", "hips", {0.0f, 0.2f, 0.0f}},
    {"neck", "spine_pivot", {0.0f, 0.45f, 0.0f}},
    {"head", "neck", {0.0f, 0.15f, 0.0f}},
    {"shoulder_l", "spine_pivot", {0.18f, 0.4f, 0.0f}},
    {"arm_l", "shoulder_l", {0.05f, 0.0f, 0.0f}},
    {"fore_l", "arm_l", {0.0f, -0.3f, 0.1f}},
    {"hand_l", "fore_l", {-0.1f, -0.1f, 0.2f}},
    {"shoulder_r", "spine_pivot", {-0.18f, 0.4f, 0.0f}},
    {"arm_r", "shoulder_r", {-0.05f, 0.0f, 0.0f}},
    {"fore_r", "arm_r", {0.0f, -0.3f, 0.1f}},
    {"hand_r", "fore_r", {0.1f, -0.1f, 0.2f}},
    {"leg_l_pivot", "hips", {0.1f, 0.0f, 0.0f}},
    {"shin_l", "leg_l_pivot", {0.0f, -0.45f, 0.0f}},
    {"foot_l", "shin_l", {0.0f, -0.45f, 0.05f}},
    {"leg_r_pivot", "hips", {-0.1f, 0.0f, 0.0f}},
    {"shin_r", "leg_r_pivot", {0.0f, -0.45f, 0.0f}},
    {"foot_r", "shin_r", {0.0f, -0.45f, 0.05f}},
};
static_assert(std::size(kSkeleton) == 18);

struct Scene {
    World world;
    Tick draw_tick{}, report_tick{};
    // Kept for the scene's lifetime and passed to run_system on each iteration, so any state it
    // holds carries over from one report to the next.
    world::RigDebugReport report;

    explicit Scene(int rigs) {
        // The default logger is process-wide: the null one stays in place after this Scene is
        // gone, and each new Scene installs another.
        spdlog::set_default_logger(
            std::make_shared<spdlog::logger>("bench", std::make_shared<spdlog::sinks::null_sink_mt>()));
        world.init_resource<Gizmos>();
        world.insert_resource(world::RigDebug{0.5f, true, true, false, false});

        // The two-handed idle animates every joint.
        AnimationClip clip;
        VariableCurve still;
        still.property = AnimatedProperty::Rotation;
        // A single key makes the curve constant, so the pose times 0.5 and 0.75 sample the same
        // rotation and the alternating reports do like work.
        still.times = {0.0f};
        still.values = {{0.0f, 0.0f, 0.0f, 1.0f}};
        // The ids are made from the joint names, exactly as in the AnimationTarget of each spawned
        // joint below; the two must agree for the clip to reach the joints.
        for (const Bone& b : kSkeleton) clip.add_curve_to_target(AnimationTargetId::from_name(b.name), still);
        world::AnimClips clips;
        clips.idle_2h = Handle<AnimationClip>::from_value(std::move(clip));

        // One more than the whole part of the root, so side × side exceeds rigs: 20 rigs give 5
        // per row, 200 give 15. Rig 199 then stands at column 4, row 13, which is (12, 0, 39).
        const int side = 1 + static_cast<int>(std::sqrt(static_cast<float>(rigs)));
        for (int i = 0; i < rigs; ++i) {
            const glm::vec3 at{3.0f * static_cast<float>(i % side), 0.0f, 3.0f * static_cast<float>(i / side)};
            const Entity rig =
                world.spawn(clips, world::AnimCtl{}, world::TwoHanded{}, Transform::from_translation(at));
            // Started afresh for each rig, so a parent name can't resolve to a joint of another
            // rig.
            std::vector<std::pair<std::string, Entity>> nodes;
            for (const Bone& b : kSkeleton) {
                Entity up = rig;
                for (const auto& [n, e] : nodes)
                    if (n == b.parent) up = e;
                const Entity e = world.spawn_child(up, Transform::from_translation(b.at), Name(b.name),
                                                   AnimationTarget{AnimationTargetId::from_name(b.name), rig});
                nodes.emplace_back(b.name, e);
                if (std::string(b.name) == "hand_r") {
                    world.spawn_child(e, world::WeaponModel{"Staff_04"},
                                      Transform::from_rotation(glm::angleAxis(0.3f, glm::vec3(1, 0, 0))));
                }
            }
        }
        // The benchmarks call single systems and no schedule, so world transforms are computed
        // here once; nothing moves afterwards.
        propagate_transforms(world);
    }
};

void BM_RigDebugDraw(benchmark::State& state) {
    Scene s(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        // Without the clear, lines would pile up over the iterations and the counter below would
        // no longer be the count of one frame. The clear is part of the timed work.
        s.world.resource_mut<Gizmos>().clear();
        s.world.run_system(s.draw_tick, world::rig_debug_draw);
        benchmark::DoNotOptimize(s.world.resource<Gizmos>().lines.data());
    }
    state.counters["lines"] = static_cast<double>(s.world.resource<Gizmos>().lines.size());
}
BENCHMARK(BM_RigDebugDraw)->Arg(20)->Arg(200)->Unit(benchmark::kMicrosecond);

void BM_RigDebugReport(benchmark::State& state) {
    Scene s(static_cast<int>(state.range(0)));
    float t = 0.5f;
    for (auto _ : state) {
        // Both values are exact in binary, so the equality test is reliable. The first iteration
        // goes to 0.75.
        t = t == 0.5f ? 0.75f : 0.5f;  // a new pose time: the report runs
        s.world.resource_mut<world::RigDebug>().pose_t = t;
        s.world.run_system(s.report_tick, s.report);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_RigDebugReport)->Arg(20)->Arg(200)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
