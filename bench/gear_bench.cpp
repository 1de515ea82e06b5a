// One frame of the gear chain over N dressed rigs at rest: every rig has
// found its bones and wears sword, shield, a rigid chest, head and legs (nine
// pruned copies) and skinned boots; half take their equipment from a preview,
// half from the world snapshot. Nothing changes between frames. Reports
// microseconds per frame.
#include <benchmark/benchmark.h>

#include <array>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "engine/ecs/components.hpp"
#include "engine/ecs/world.hpp"
#include "state.hpp"
#include "world/mod.hpp"
#include "world/weapon.hpp"

using namespace engine;

namespace {

const char* const kSkeleton[][2] = {
    {"Armature", ""},        {"hips", "Armature"},          {"spine_pivot", "hips"},   {"neck", "spine_pivot"},
    {"head", "neck"},        {"shoulder_l", "spine_pivot"}, {"arm_l", "shoulder_l"},   {"fore_l", "arm_l"},
    {"hand_l", "fore_l"},    {"shoulder_r", "spine_pivot"}, {"arm_r", "shoulder_r"},   {"fore_r", "arm_r"},
    {"hand_r", "fore_r"},    {"leg_l_pivot", "hips"},       {"shin_l", "leg_l_pivot"}, {"foot_l", "shin_l"},
    {"leg_r_pivot", "hips"}, {"shin_r", "leg_r_pivot"},     {"foot_r", "shin_r"},      {"body", "Armature"},
};

const proto::EquipmentMap kDress = {
    {"MainHand", "Sword_04"},  {"OffHand", "Shield_04"},  {"Chest", "Cloth_Chest_04"},
    {"Legs", "Plate_Legs_04"}, {"Head", "Cloth_Head_04"}, {"Feet", "Leather_Feet_04"},
};

struct Frame {
    World world;
    std::array<Tick, 8> ticks{};

    explicit Frame(int n) {
        world::weapon::log().set_level(spdlog::level::warn);  // thousands of walk and drop lines otherwise
        world.init_resource<world::WeaponGrip>();
        world.init_resource<world::ShieldGrip>();
        world.init_resource<world::DaggerGrip>();
        world.init_resource<world::HeldGrips>();
        world.init_resource<world::WornGrips>();
        WorldState ws;
        ws.received = true;
        for (int i = 0; i < n; ++i) {
            const Entity rig = world.spawn(world::GearAttach{}, Transform{});
            std::vector<std::pair<std::string, Entity>> nodes;
            for (const auto& [name, parent] : kSkeleton) {
                Entity up = rig;
                for (const auto& [n2, e] : nodes)
                    if (n2 == parent) up = e;
                nodes.emplace_back(name, world.spawn_child(up, Transform{}, Name(name)));
            }
            if (i % 2 == 0) {
                world.insert(rig, world::PreviewEquipment{kDress});
            } else {
                const std::string key = fmt::format("bench:c{}", i);
                world.insert(rig, world::EntityId{world::EntityId::Player{key}});
                proto::CharacterSnapshot c;
                c.key = key;
                c.equipment = kDress;
                ws.snapshot.characters[key] = c;
            }
        }
        world.insert_resource(std::move(ws));
        run();  // bones found, models attached
        // Each copy's scene arrives, and the copies are cut down once.
        std::vector<Entity> pieces;
        for (Entity e : world.query<Entity>(With<world::WornPiece>{})) pieces.push_back(e);
        for (Entity p : pieces) {
            const Entity root = world.spawn_child(p);
            for (const char* part : {"torso", "sleeve_l", "sleeve_r", "belt", "cuisse_l", "greave_r"})
                world.spawn_child(root, Name(part));
        }
        run();
        run();
    }

    void run() {
        using namespace world::weapon;
        world.run_system(ticks[0], weapon_attach_system);
        world.run_system(ticks[1], look_cosmetics_system);
        world.run_system(ticks[2], wear_spawn_system);
        world.run_system(ticks[3], skinned_attach_system);
        world.run_system(ticks[4], worn_prune_system);
        world.run_system(ticks[5], armor_tweak_system);
        world.run_system(ticks[6], look_tint_system);
        world.run_system(ticks[7], look_part_tint_system);
    }
};

void BM_GearChainAtRest(benchmark::State& state) {
    Frame f(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        f.run();
        benchmark::ClobberMemory();
    }
    state.counters["rigs"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_GearChainAtRest)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
