// The gear chain, in microseconds per frame:
// - at rest over N dressed rigs: every rig has found its bones and wears
//   sword, shield, a rigid chest, head and legs (nine pruned copies) and bound
//   skinned boots; half take their equipment from a preview, half from the
//   world snapshot. Nothing changes between frames.
// - 400 skinned outfits (four on each of 100 rigs) waiting for a bone their
//   rigs lack.
// - one armour tweak rewriting a 10,000-vertex mesh every frame.
#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "engine/ecs/components.hpp"
#include "engine/ecs/world.hpp"
#include "engine/render/render_plugin.hpp"
#include "state.hpp"
#include "world/mod.hpp"
#include "world/weapon.hpp"

using namespace engine;

namespace {

// Builds ECS worlds by hand, without an app or renderer, and times the gear systems on them. Frame
// supplies the resources, optional dressed rigs and a run() that steps eight systems in a fixed
// order; the at-rest case times it on rigs settled by the constructor, while the waiting case
// starts from an empty Frame and adds its own rigs and outfits. The tweak case skips Frame and
// drives one system over one mesh. Set-up stays outside the timed loops, and both rig builders
// walk the bone table below, which must list a parent before its children.
const char* const kSkeleton[][2] = {
    {"Armature", ""},        {"hips", "Armature"},          {"spine_pivot", "hips"},   {"neck", "spine_pivot"},
    {"head", "neck"},        {"shoulder_l", "spine_pivot"}, {"arm_l", "shoulder_l"},   {"fore_l", "arm_l"},
    {"hand_l", "fore_l"},    {"shoulder_r", "spine_pivot"}, {"arm_r", "shoulder_r"},   {"fore_r", "arm_r"},
    {"hand_r", "fore_r"},    {"leg_l_pivot", "hips"},       {"shin_l", "leg_l_pivot"}, {"foot_l", "shin_l"},
    {"leg_r_pivot", "hips"}, {"shin_r", "leg_r_pivot"},     {"foot_r", "shin_r"},      {"body", "Armature"},
};

// Names all six slots, so each rig built by Frame wears the same set whichever source it reads.
const proto::EquipmentMap kDress = {
    {"MainHand", "Sword_04"},  {"OffHand", "Shield_04"},  {"Chest", "Cloth_Chest_04"},
    {"Legs", "Plate_Legs_04"}, {"Head", "Cloth_Head_04"}, {"Feet", "Leather_Feet_04"},
};

// Owns the world together with one tick per system. The ticks live as long as the world, so each
// system is handed its own previous value on the next run instead of starting afresh.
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
        world.init_resource<world::ArmorTweaks>();
        world.init_resource<world::ArmorOriginals>();
        world.init_resource<world::ArmorApplied>();
        WorldState ws;
        ws.received = true;
        for (int i = 0; i < n; ++i) {
            const Entity rig = world.spawn(world::GearAttach{}, Transform{});
            std::vector<std::pair<std::string, Entity>> nodes;
            for (const auto& [name, parent] : kSkeleton) {
                Entity up = rig;
                // Looks the parent up among the bones already spawned for this rig: "hand_l" finds
                // "fore_l". "Armature" has an empty parent that matches nothing, so it stays
                // directly under the rig.
                for (const auto& [n2, e] : nodes)
                    if (n2 == parent) up = e;
                nodes.emplace_back(name, world.spawn_child(up, Transform{}, Name(name)));
            }
            if (i % 2 == 0) {
                world.insert(rig, world::PreviewEquipment{kDress});
            } else {
                // The same key goes into the entity's id, the snapshot's map and the character
                // itself, which ties the rig to its equipment. With i = 1 it is "bench:c1"; even
                // rigs get no id or snapshot entry.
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
        // Entities are gathered first and given children in a second loop, so the world isn't
        // altered while the query is being walked.
        for (Entity e : world.query<Entity>(With<world::WornPiece>{})) pieces.push_back(e);
        for (Entity p : pieces) {
            const Entity root = world.spawn_child(p);
            for (const char* part : {"torso", "sleeve_l", "sleeve_r", "belt", "cuisse_l", "greave_r"})
                world.spawn_child(root, Name(part));
        }
        // The boots' scenes arrive as one plain mesh each, bound in the next run.
        std::vector<Entity> outfits;
        for (Entity e : world.query<Entity>(With<world::SkinnedPart>{})) outfits.push_back(e);
        for (Entity o : outfits) world.spawn_child(o, Mesh3d{std::make_shared<Mesh>(cuboid_mesh(0.2f, 0.1f, 0.3f))});
        run();
        run();
    }

    // The order is part of what is measured: attaching and spawning come before skin binding and
    // pruning, and the tweak and tint systems come last. Slot i of ticks belongs to the i-th call,
    // so a system added or moved here must keep a slot of its own.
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

// Outfits whose skins name every skeleton joint and one the rigs never get.
void BM_OutfitsWaitingForBones(benchmark::State& state) {
    constexpr int RIGS = 100;
    constexpr int OUTFITS_PER_RIG = 4;
    Frame f(0);
    // Keeps the outfit handles so their wait counters can be reset later without a query.
    std::vector<Entity> waiting;
    for (int i = 0; i < RIGS; ++i) {
        const Entity rig = f.world.spawn(world::GearAttach{}, Transform{});
        std::vector<std::pair<std::string, Entity>> nodes;
        // Builds one full skeleton under the given root and records it in table order. The rig and
        // each outfit get a copy of their own.
        const auto tree = [&](Entity root, std::vector<std::pair<std::string, Entity>>& out) {
            for (const auto& [name, parent] : kSkeleton) {
                Entity up = root;
                for (const auto& [n2, e] : out)
                    if (n2 == parent) up = e;
                out.emplace_back(name, f.world.spawn_child(up, Transform{}, Name(name)));
            }
        };
        tree(rig, nodes);
        for (int k = 0; k < OUTFITS_PER_RIG; ++k) {
            const Entity outfit =
                f.world.spawn_child(rig, world::SkinnedPart{fmt::format("armor/piece_{}", k), 0}, Transform{});
            // Fresh for each outfit, because the code below picks bones by position: own[0] is
            // "Armature" and own[1] is "hips". Reordering the table would move the mesh and the
            // extra joint.
            std::vector<std::pair<std::string, Entity>> own;
            tree(outfit, own);
            SkinnedMesh skin;
            for (const auto& [name, e] : own) skin.joints.push_back(e);
            // This joint exists only in the outfit's skeleton, never in the rig's, and is what
            // keeps the outfit waiting. It brings the skin to 21 joints, 20 from the table plus
            // this one.
            skin.joints.push_back(f.world.spawn_child(own[1].second, Transform{}, Name("tail")));
            // One identity matrix per joint, so it has to be sized after the last joint is pushed.
            skin.inverse_bindposes = std::make_shared<const std::vector<glm::mat4>>(skin.joints.size(), glm::mat4(1));
            f.world.spawn_child(own[0].second, Mesh3d{std::make_shared<Mesh>(cuboid_mesh(0.2f, 0.2f, 0.2f))},
                                std::move(skin));
            waiting.push_back(outfit);
        }
    }
    f.run();  // the rigs find their bones
    std::uint64_t frames = 0;
    for (auto _ : state) {
        // The untimed run above plus 2,999 timed ones come before the first reset, and later
        // resets are 3,000 runs apart.
        if (++frames % 3000 == 0) {
            // Stay below the frame that gives the wait up.
            state.PauseTiming();
            for (Entity o : waiting) f.world.get_mut<world::SkinnedPart>(o)->tries = 0;
            state.ResumeTiming();
        }
        f.run();
        benchmark::ClobberMemory();
    }
    state.counters["outfits"] = static_cast<double>(waiting.size());
}
BENCHMARK(BM_OutfitsWaitingForBones)->Unit(benchmark::kMicrosecond);

// A worn armour piece of 10,000 vertices whose tweak changes every frame.
void BM_TweakRewrite10k(benchmark::State& state) {
    World world;
    world.init_resource<world::ArmorTweaks>();
    world.init_resource<world::ArmorOriginals>();
    world.init_resource<world::ArmorApplied>();
    auto mesh = std::make_shared<Mesh>();
    for (int i = 0; i < 10000; ++i) {
        // The angle climbs to 99.99 radians, so the vertices wind about 16 times round an ellipse,
        // at heights from 1.0 to 1.495.
        const float a = static_cast<float>(i) * 0.01f;
        mesh->positions.emplace_back(std::cos(a) * 0.3f, 1.0f + static_cast<float>(i % 100) * 0.005f,
                                     std::sin(a) * 0.2f);
        mesh->normals.push_back(glm::normalize(glm::vec3(std::cos(a), 0.0f, std::sin(a))));
    }
    const Entity outfit = world.spawn(world::WornOutfit{"armor/leather_feet_m"});
    world.spawn_child(outfit, Mesh3d{mesh});
    Tick tick = 0;
    world::ArmorTweak tweak;
    tweak.scale = {1.05f, 1.0f, 0.95f};
    tweak.offset = {0.01f, 0.0f, 0.0f};
    tweak.rotate = {0.0f, 5.0f, 2.0f};
    std::uint64_t n = 0;
    for (auto _ : state) {
        // Alternates between 0.02 on odd passes and 0.01 on even ones, so each tweak differs from
        // the one before it. A constant value would leave nothing new to apply after the first
        // pass.
        tweak.inflate = (++n % 2 == 0) ? 0.01f : 0.02f;
        // The key must equal the name given to WornOutfit above, since that is what links the
        // tweak to the mesh.
        world.resource_mut<world::ArmorTweaks>().tweaks["armor/leather_feet_m"] = tweak;
        world.run_system(tick, world::weapon::armor_tweak_system);
        benchmark::ClobberMemory();
    }
    state.counters["vertices"] = static_cast<double>(mesh->positions.size());
}
BENCHMARK(BM_TweakRewrite10k)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
