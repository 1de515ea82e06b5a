// Skinned outfits: hair stems from the look (and the names refused as paths),
// one hidden outfit per queued stem, and the binding of outfit files written
// with the glTF test writer onto named rigs: waiting, degrading, flattening.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/anim/skinning.hpp"
#include "engine/asset/scene.hpp"
#include "engine/ecs/components.hpp"
#include "engine/ecs/world.hpp"
#include "engine/render/render_plugin.hpp"
#include "outfit_fixture.hpp"
#include "support/log_capture.hpp"
#include "weapon_fixture.hpp"
#include "world/weapon.hpp"

namespace {

using engine::Entity;
using engine::Transform;
using engine::Visibility;
using engine::World;
using fixture::GearApp;
using fixture::OutfitMesh;
using fixture::OutfitModel;
using fixture::Rig;
using world::GearAttach;
using world::Look;
using world::SkinnedPart;
using world::WearSet;
using world::WornOutfit;

// Upper bound on `tries`. A part still waiting at 3600 has logged nothing, and the next frame
// gives up on it. The tests step to exactly this count, so it has to agree with the limit the
// binding system uses.
constexpr std::uint32_t kWait = 3600;

// Fixes the first field and both tints, so that a test varies the three cosmetic names alone. An
// empty name stands for a part the look does not have.
Look look_of(std::string hair, std::string brows, std::string beard) {
    return Look{"m", std::move(hair), std::move(brows), std::move(beard), {1, 1, 1}, {1, 1, 1}};
}

// Returns a copy, which the tests can index and sort without touching the world's own list.
std::vector<Entity> children(World& w, Entity e) {
    const auto c = w.children_of(e);
    return {c.begin(), c.end()};
}

// The one outfit entity below the rig that carries T.
template <class T>
Entity outfit_below(GearApp& t, Entity rig) {
    // The size check does not stop the test. With no match the caller gets a null entity, with
    // several it gets the first, and the failure is reported either way.
    const auto found = t.below<T>(rig);
    EXPECT_EQ(found.size(), 1u);
    return found.empty() ? Entity::null() : found[0];
}

// A rig with every rig bone, somewhere off the origin, wearing `stem` once
// its file has been written.
struct Worn {
    // The file has to be on disk before a frame serves the WearSet, so it is written first and no
    // frame runs in here. That also lets a test add nodes to the rig or further stems to the set
    // before the first `settle`.
    explicit Worn(GearApp& t, const std::string& stem, const OutfitModel& model) : stem(stem) {
        EXPECT_TRUE(fixture::write_outfit(t.dir / ("models/" + stem + ".glb"), model));
        rig = fixture::spawn_rig(t.world());
        // The offset makes position checks meaningful: a part left at the world origin would be 5
        // and 3 units away from one that follows the rig.
        t.world().insert(rig.root, Transform::from_xyz(5, 0, 3), WearSet{{stem}});
    }
    std::string stem;
    Rig rig;
};

// An outfit skeleton on the rig's names: Armature → hips one unit up → tail.
const std::vector<fixture::OutfitNode> kBones = {
    {"Armature", "", {}}, {"hips", "Armature", {0, 1, 0}}, {"tail", "hips", {0, 0, -0.5f}}};

// ------------------------------------------------------------ cosmetics ---

// One run of look_cosmetics_system over a rig whose walk is done.
struct Cosmetics {
    // Sets `resolved` by hand in place of a real bone walk. With `false` the rig looks like one
    // whose body has not been walked yet.
    explicit Cosmetics(Look look, bool resolved = true) {
        GearAttach gear;
        gear.resolved = resolved;
        rig = w.spawn(gear, std::move(look));
    }
    // Calls the one system on a bare world without an app, so nothing else consumes the WearSet
    // between runs and each test decides how often the system runs.
    void run() { w.run_system(tick, world::weapon::look_cosmetics_system); }
    // A missing WearSet and an empty one both read as an empty list here. Tests that care about
    // the difference ask `has<WearSet>` as well.
    std::vector<std::string> stems() {
        const WearSet* set = w.get<WearSet>(rig);
        return set != nullptr ? set->stems : std::vector<std::string>{};
    }
    World w;
    Entity rig;
    engine::Tick tick = 0;
};

// An empty name is skipped without leaving a gap: hair "H", no brows and beard "B" give "hair/H",
// "hair/B". The marker is set even when nothing was queued, so a rig without cosmetics counts as
// done too.
TEST(LookCosmetics, HairBrowsAndBeardInOrderOncePerRig) {
    struct Case {
        Look look;
        std::vector<std::string> stems;
    } cases[] = {
        {look_of("H", "", "B"), {"hair/H", "hair/B"}},
        {look_of("hair_long", "brows_female", "beard"), {"hair/hair_long", "hair/brows_female", "hair/beard"}},
        {look_of("", "", ""), {}},
    };
    for (const Case& c : cases) {
        Cosmetics run(c.look);
        run.run();
        EXPECT_EQ(run.stems(), c.stems) << c.look.hair;
        EXPECT_EQ(run.w.has<WearSet>(run.rig), !c.stems.empty()) << "no set for an empty list";
        EXPECT_TRUE(run.w.has<world::LookCosmeticsApplied>(run.rig));
        // The set is still there because no spawning system runs in this world. If the marker were
        // ignored, the second run would show up as doubled stems.
        run.run();
        EXPECT_EQ(run.stems(), c.stems) << "queued once";
    }

    // Joins a set the rig has already.
    Cosmetics joined(look_of("H", "", ""));
    // The outfit queued earlier has to survive and stay in front, so the system must append to an
    // existing set and not replace it.
    joined.w.insert(joined.rig, WearSet{{"outfits/male_ranger_body"}});
    joined.run();
    EXPECT_EQ(joined.stems(), (std::vector<std::string>{"outfits/male_ranger_body", "hair/H"}));
}

// An unresolved rig gets neither the set nor the marker. Setting the marker too early would make
// the later run skip the rig, and its hair would never be queued.
TEST(LookCosmetics, WaitsForTheGearWalk) {
    Cosmetics run(look_of("H", "", ""), false);
    run.run();
    EXPECT_FALSE(run.w.has<WearSet>(run.rig));
    EXPECT_FALSE(run.w.has<world::LookCosmeticsApplied>(run.rig));
    run.w.get_mut<GearAttach>(run.rig)->resolved = true;
    run.run();
    EXPECT_EQ(run.stems(), std::vector<std::string>{"hair/H"});
}

TEST(LookCosmetics, NamesThatAreNoPlainStemsAreLeftOut) {
    // The explicit length 3 keeps the embedded null character. Built from the literal alone, the
    // string would end at "x", which is a plain name, and the case would test nothing.
    const std::string bad[] = {"../x", "a/b", "a\\b", "C:x", std::string("x\0y", 3), "..", "a.b", " x", "ä"};
    for (const std::string& name : bad) {
        testing_support::LogCapture log(fixture::kGearLogPattern);
        // The bad name is used for hair and beard with a good one between them. This shows that a
        // refused name does not drop its neighbour, and that both refusals share one warning.
        Cosmetics run(look_of(name, "brows_regular", name));
        run.run();
        EXPECT_EQ(run.stems(), std::vector<std::string>{"hair/brows_regular"}) << name;
        const auto warned = fixture::gear_warnings(log);
        ASSERT_EQ(warned.size(), 1u) << name;
        EXPECT_EQ(warned[0], "look_cosmetics: rig " + engine::to_string(run.rig) +
                                 " left out its hair, beard: not a plain model name");
        run.run();
        EXPECT_EQ(fixture::gear_warnings(log).size(), 1u) << "once per rig";
    }
    for (const char* good : {"hair_buzzed_f", "Beard-2", "X"}) EXPECT_TRUE(world::weapon::is_plain_stem(good)) << good;
    // The empty string is no plain stem, yet an empty look field is skipped silently: the last
    // test leaves its brows empty and expects no warnings.
    EXPECT_FALSE(world::weapon::is_plain_stem(""));
}

// ------------------------------------------------------------- spawning ---

TEST(WearSpawn, OneHiddenOutfitPerStemBelowItsHolder) {
    GearApp t;
    World& w = t.world();
    // No GearAttach: served at once. Stems are used as written.
    const Entity holder = w.spawn(Transform{}, WearSet{{"armor/leather_chest_m", "armor/Leather_Chest_M"}});
    const Entity empty = w.spawn(Transform{}, WearSet{});
    t.frames(1);
    const auto outfits = t.below<SkinnedPart>(holder);
    ASSERT_EQ(outfits.size(), 2u);
    EXPECT_EQ(t.model_path(outfits[0]), "models/armor/leather_chest_m.glb#Scene0");
    EXPECT_EQ(t.model_path(outfits[1]), "models/armor/Leather_Chest_M.glb#Scene0");
    for (Entity o : outfits) {
        // An identity transform places the outfit exactly on its holder. It stays hidden until
        // binding, so an unbound part is not drawn in the meantime.
        EXPECT_EQ(*w.get<Transform>(o), Transform{});
        EXPECT_EQ(*w.get<Visibility>(o), Visibility::Hidden);
    }
    EXPECT_EQ(w.get<SkinnedPart>(outfits[1])->stem, "armor/Leather_Chest_M");
    // Removing the set once it is served keeps the next frame from spawning the same outfits
    // again.
    EXPECT_FALSE(w.has<WearSet>(holder));
    EXPECT_FALSE(w.has<WearSet>(empty)) << "an empty set is removed";
    EXPECT_TRUE(w.children_of(empty).empty());

    // A rig still walking keeps its list.
    const Entity walking = w.spawn(GearAttach{}, Transform{}, WearSet{{"hair/H"}});
    t.frames(3);
    EXPECT_EQ(w.get<WearSet>(walking)->stems, std::vector<std::string>{"hair/H"});
    EXPECT_TRUE(w.children_of(walking).empty());
}

// ------------------------------------------------------------- binding ---

TEST(SkinnedAttach, AMissingFileIsGivenUpAfterItsCountedFrames) {
    // No file is written for "x", so its scene never arrives and each frame counts as one failed
    // try.
    testing_support::LogCapture log(fixture::kGearLogPattern);
    GearApp t;
    World& w = t.world();
    const Rig r = fixture::spawn_rig(w);
    w.insert(r.root, WearSet{{"x"}});
    t.frames(1);
    const Entity outfit = outfit_below<SkinnedPart>(t, r.root);
    // The outfit is spawned and tried for the first time within the same frame, so one frame
    // already gives a count of 1.
    EXPECT_EQ(w.get<SkinnedPart>(outfit)->tries, 1u);
    // 1 + 3599 = 3600 tries: the limit is reached but not yet passed, so there is still no
    // warning.
    t.frames(static_cast<int>(kWait) - 1);
    EXPECT_EQ(w.get<SkinnedPart>(outfit)->tries, kWait);
    EXPECT_TRUE(fixture::gear_warnings(log).empty());
    t.frames(1);
    EXPECT_EQ(fixture::gear_warnings(log), std::vector<std::string>{"skinned_attach: 'x' never instanced"});
    // Losing SkinnedPart ends the tries, and without WornOutfit the part does not count as worn.
    // The entity itself stays below the rig, hidden.
    EXPECT_FALSE(w.has<SkinnedPart>(outfit));
    EXPECT_FALSE(w.has<WornOutfit>(outfit));
    EXPECT_EQ(*w.get<Visibility>(outfit), Visibility::Hidden);
    EXPECT_EQ(w.parent_of(outfit), r.root);
    t.frames(2);
    EXPECT_EQ(fixture::gear_warnings(log).size(), 1u);
}

TEST(SkinnedAttach, PlainMeshesBindAsSoonAsTheSceneIsThere) {
    testing_support::LogCapture log(fixture::kGearLogPattern);
    GearApp t;
    OutfitModel model;
    // The only node has a name the rig need not know. The mesh has no joints, so there is nothing
    // to look up and nothing to wait for.
    model.skeleton = {{"Outfit", "", {0, 0.5f, 0}}};
    model.meshes = {OutfitMesh{"Pouch", "Outfit", {0.1f, 0, 0}}};
    Worn worn(t, "armor/pouch", model);
    t.settle();
    World& w = t.world();
    const Entity outfit = outfit_below<WornOutfit>(t, worn.rig.root);
    EXPECT_EQ(w.get<WornOutfit>(outfit)->stem, "armor/pouch");
    EXPECT_EQ(*w.get<Visibility>(outfit), Visibility::Visible);
    const auto kids = children(w, outfit);
    // The file's "Outfit" node is gone and the mesh now hangs directly below the outfit entity.
    ASSERT_EQ(kids.size(), 1u);
    EXPECT_TRUE(w.has<engine::Mesh3d>(kids[0]));
    const auto info = fixture::gear_info(log);
    // Counts this exact line among all info lines, so other messages do not matter but binding
    // twice would fail.
    EXPECT_EQ(std::count(info.begin(), info.end(),
                         "skinned_attach: 'armor/pouch' -> 1 meshes on rig " + engine::to_string(worn.rig.root)),
              1);
    EXPECT_TRUE(fixture::gear_warnings(log).empty());
}

TEST(SkinnedAttach, JointsGoToTheRigNodesOfTheirNames) {
    GearApp t;
    World& w = t.world();
    OutfitModel model;
    model.skeleton = kBones;
    model.meshes = {OutfitMesh{"Sleeve", "Armature", {}, {1, 1, 1}, {"hips", "tail"}}};
    Worn worn(t, "armor/sleeve", model);
    // The rig has two nodes named tail: the walk takes the last sibling's
    // subtree first, so the later one is found first and wins.
    const Entity early = w.spawn_child(worn.rig.root, Transform{}, engine::Name("early"));
    w.spawn_child(early, Transform{}, engine::Name("tail"));
    const Entity late = w.spawn_child(worn.rig.root, Transform{}, engine::Name("late"));
    const Entity tail = w.spawn_child(late, Transform{}, engine::Name("tail"));
    t.settle();
    const Entity outfit = outfit_below<WornOutfit>(t, worn.rig.root);
    const auto kids = children(w, outfit);
    ASSERT_EQ(kids.size(), 1u);
    const auto* skin = w.get<engine::SkinnedMesh>(kids[0]);
    ASSERT_NE(skin, nullptr);
    // The joints keep the file's order, hips then tail. The vertices refer to joints by index, so
    // a different order would move them with the wrong bone.
    EXPECT_EQ(skin->joints, (std::vector<Entity>{worn.rig["hips"], tail}));
    EXPECT_EQ(skin->inverse_bindposes->size(), 2u) << "the file's matrices stay";
}

// A joint without a name needs no rig bone; its node stays with the outfit,
// hidden, so the part it moves keeps its place on the rig.
TEST(SkinnedAttach, AnUnnamedJointKeepsItsNode) {
    testing_support::LogCapture log(fixture::kGearLogPattern);
    GearApp t;
    World& w = t.world();
    OutfitModel model;
    model.skeleton = kBones;
    // Sits 0.3 above hips, which is itself 1 above the armature, so its height in the file is 1.3.
    model.skeleton.push_back({"", "hips", {0, 0.3f, 0}});
    model.meshes = {OutfitMesh{"Sleeve", "Armature", {}, {1, 1, 1}, {"hips", ""}}};
    Worn worn(t, "armor/strap", model);
    t.settle();
    const Entity outfit = outfit_below<WornOutfit>(t, worn.rig.root);
    const Entity sleeve = t.below<engine::Mesh3d>(outfit).at(0);
    const auto& joints = w.get<engine::SkinnedMesh>(sleeve)->joints;
    ASSERT_EQ(joints.size(), 2u);
    EXPECT_EQ(joints[0], worn.rig["hips"]);
    EXPECT_TRUE(w.alive(joints[1]));
    // The node is moved from below the file's hips to directly below the outfit, because the rest
    // of that skeleton is removed.
    EXPECT_EQ(w.parent_of(joints[1]), outfit);
    EXPECT_EQ(*w.get<Visibility>(joints[1]), Visibility::Hidden);
    // At the rig root plus its place in the file, as it was before.
    EXPECT_LT(glm::distance(w.get<engine::GlobalTransform>(joints[1])->translation(), glm::vec3(5, 1.3f, 3)), 1e-5f);
    EXPECT_TRUE(fixture::gear_warnings(log).empty()) << "nothing was unresolved";
}

TEST(SkinnedAttach, AMissingJointIsWaitedForAndJoinsWhenItAppears) {
    testing_support::LogCapture log(fixture::kGearLogPattern);
    GearApp t;
    World& w = t.world();
    OutfitModel model;
    model.skeleton = kBones;
    model.meshes = {OutfitMesh{"Sleeve", "Armature", {}, {1, 1, 1}, {"hips", "tail"}}};
    Worn worn(t, "armor/sleeve", model);
    // A joint differing only in letter case is no match either.
    OutfitModel shouting = model;
    // Nodes refer to each other by name, so the rename has to reach the tail's parent and the
    // mesh's joint list as well.
    shouting.skeleton[1].name = "HIPS";
    shouting.skeleton[2].parent = "HIPS";
    shouting.meshes[0].joints = {"HIPS"};
    ASSERT_TRUE(fixture::write_outfit(t.dir / "models/armor/shout.glb", shouting));
    w.get_mut<WearSet>(worn.rig.root)->stems.push_back("armor/shout");
    t.settle();
    // Twenty frames are far below the limit of 3600, so both parts must still be waiting: one for
    // a tail, the other for "HIPS".
    t.frames(20);
    EXPECT_EQ(t.below<SkinnedPart>(worn.rig.root).size(), 2u);
    for (Entity o : t.below<SkinnedPart>(worn.rig.root)) EXPECT_EQ(*w.get<Visibility>(o), Visibility::Hidden);

    const Entity tail = w.spawn_child(worn.rig["hips"], Transform{}, engine::Name("tail"));
    // One frame is enough, because a waiting part looks for its bones again each frame and does
    // not remember the earlier failure.
    t.frames(1);
    const Entity outfit = outfit_below<WornOutfit>(t, worn.rig.root);
    EXPECT_EQ(w.get<engine::SkinnedMesh>(children(w, outfit)[0])->joints,
              (std::vector<Entity>{worn.rig["hips"], tail}));
    // The part that asks for "HIPS" goes on waiting although the rig has "hips", and the binding
    // of its sibling does not disturb it.
    EXPECT_EQ(w.get<SkinnedPart>(outfit_below<SkinnedPart>(t, worn.rig.root))->stem, "armor/shout");
    EXPECT_TRUE(fixture::gear_warnings(log).empty());
}

// Frames without a scene and frames without bones count against one limit;
// the degraded part then keeps the bind pose on the rig root.
TEST(SkinnedAttach, DegradedBindingKeepsThePartOnTheRig) {
    testing_support::LogCapture log(fixture::kGearLogPattern);
    GearApp t;
    World& w = t.world();
    Rig r = fixture::spawn_rig(w);
    w.insert(r.root, Transform::from_xyz(5, 0, 3));
    // Spawned without a WearSet or a scene to load, so the test alone decides when the skeleton
    // and mesh appear.
    const Entity outfit = w.spawn_child(r.root, SkinnedPart{"armor/tail", 0}, Transform{}, Visibility::Hidden);
    t.frames(100);
    EXPECT_EQ(w.get<SkinnedPart>(outfit)->tries, 100u);

    // The outfit's scene arrives: its own hips and tail, a mesh on both.
    const Entity armature = w.spawn_child(outfit, Transform{}, engine::Name("Armature"));
    const Entity hips = w.spawn_child(armature, Transform::from_xyz(0, 1, 0), engine::Name("hips"));
    const Entity own_tail = w.spawn_child(hips, Transform::from_xyz(0, 0, -0.5f), engine::Name("tail"));
    const Entity wing = w.spawn_child(own_tail, Transform::from_xyz(1, 0, 0), engine::Name("wing"));
    auto mesh = std::make_shared<engine::Mesh>();
    // Vertex 0 lies at the hips and vertex 1 at the tail, each with its full weight on that joint.
    // Checking vertex 1 later therefore checks the tail joint alone.
    mesh->positions = {{0, 1, 0}, {0, 1, -0.5f}};
    mesh->joint_indices = {{0, 0, 0, 0}, {1, 0, 0, 0}};
    mesh->joint_weights = {{1, 0, 0, 0}, {1, 0, 0, 0}};
    // Inverses of the rest positions, hips at (0, 1, 0) and tail at (0, 1, -0.5). In the rest pose
    // joint and inverse cancel out, and each vertex stays where the mesh has it.
    const auto ibms = std::make_shared<const std::vector<glm::mat4>>(
        std::vector<glm::mat4>{glm::inverse(Transform::from_xyz(0, 1, 0).compute_matrix()),
                               glm::inverse(Transform::from_xyz(0, 1, -0.5f).compute_matrix())});
    const Entity part =
        w.spawn_child(armature, Transform{}, engine::Mesh3d{mesh}, engine::SkinnedMesh{{hips, own_tail}, ibms});
    t.frames(1);  // transforms propagate; the rig has hips but no tail
    // The count goes on from 100 when the scene arrives. Starting again at zero would give the
    // part a second full wait.
    EXPECT_EQ(w.get<SkinnedPart>(outfit)->tries, 101u);
    // 101 + 3499 = 3600, the last frame on which the part still waits for a tail.
    t.frames(static_cast<int>(kWait) - 101);
    EXPECT_EQ(w.get<SkinnedPart>(outfit)->tries, kWait);
    EXPECT_TRUE(fixture::gear_warnings(log).empty());
    t.frames(1);
    EXPECT_EQ(fixture::gear_warnings(log),
              (std::vector<std::string>{
                  "skinned_attach: 'armor/tail' rig never resolved 1 bones — attaching degraded: [\"tail\"]",
                  "skinned_attach: 'armor/tail' joints w/o rig bone: [\"tail\"]"}));
    EXPECT_TRUE(w.has<WornOutfit>(outfit));
    EXPECT_EQ(*w.get<Visibility>(outfit), Visibility::Visible);
    const auto* skin = w.get<engine::SkinnedMesh>(part);
    // Degrading works joint by joint: hips still goes to the rig's bone, and only the tail keeps
    // the outfit's own node.
    EXPECT_EQ(skin->joints, (std::vector<Entity>{r["hips"], own_tail}));
    // The unserved joint's node stays, hidden, right below the outfit; the
    // rest of the outfit's skeleton is gone.
    EXPECT_TRUE(w.alive(own_tail));
    EXPECT_EQ(w.parent_of(own_tail), outfit);
    EXPECT_EQ(*w.get<Visibility>(own_tail), Visibility::Hidden);
    EXPECT_FALSE(w.alive(armature));
    // The wing hung below the surviving tail but is no joint of the mesh, so it goes with the rest
    // of the skeleton.
    EXPECT_FALSE(w.alive(wing));
    std::vector<Entity> kids = children(w, outfit);
    // Both lists are sorted because the order of the children is not part of what is checked.
    std::sort(kids.begin(), kids.end());
    std::vector<Entity> want = {part, own_tail};
    std::sort(want.begin(), want.end());
    EXPECT_EQ(kids, want);

    // Drawn on the rig, not at the world origin.
    t.frames(1);
    const auto mats = engine::skin_joint_matrices(w, *skin);
    // Vertex 1 at (0, 1, -0.5) plus the root at (5, 0, 3) gives (5, 1, 2.5). A tail node that had
    // lost its link to the rig would put it elsewhere.
    const glm::vec3 tip = engine::skin_position(*mesh, 1, mats);
    EXPECT_NEAR(glm::distance(tip, glm::vec3(5, 1, 2.5f)), 0.0f, 1e-4f) << tip.x << " " << tip.y << " " << tip.z;
}

TEST(SkinnedAttach, WaitingSkeletonsStayOutOfEachOthersMaps) {
    GearApp t;
    World& w = t.world();
    // Neither the rig nor A serves B's tail, although both waiting skeletons
    // hold one; A waits for a wing.
    OutfitModel a;
    a.skeleton = kBones;
    // The extra bone is what A waits for. Its skeleton also holds a tail, the name B needs, and
    // all of it hangs below the same rig.
    a.skeleton.push_back({"wing", "hips", {1, 0, 0}});
    a.meshes = {OutfitMesh{"A", "Armature", {}, {1, 1, 1}, {"hips", "wing"}}};
    OutfitModel b;
    b.skeleton = kBones;
    b.meshes = {OutfitMesh{"B", "Armature", {}, {1, 1, 1}, {"tail"}}};
    Worn worn(t, "armor/a", a);
    ASSERT_TRUE(fixture::write_outfit(t.dir / "models/armor/b.glb", b));
    w.get_mut<WearSet>(worn.rig.root)->stems.push_back("armor/b");
    t.settle();
    t.frames(5);
    ASSERT_EQ(t.below<SkinnedPart>(worn.rig.root).size(), 2u);

    w.spawn_child(worn.rig["hips"], Transform{}, engine::Name("wing"));
    // A binds on this frame. B must not take a tail from A's skeleton, whose nodes are removed by
    // the binding and would leave B with a dead joint.
    t.frames(1);
    const Entity bound = outfit_below<WornOutfit>(t, worn.rig.root);
    EXPECT_EQ(w.get<WornOutfit>(bound)->stem, "armor/a");
    const Entity waiting = outfit_below<SkinnedPart>(t, worn.rig.root);
    EXPECT_EQ(w.get<SkinnedPart>(waiting)->stem, "armor/b");
}

TEST(SkinnedAttach, OnlyMeshesRemainWhereTheyWere) {
    GearApp t;
    World& w = t.world();
    OutfitModel model;
    model.skeleton = kBones;
    model.meshes = {
        OutfitMesh{"Sleeve", "Armature", {}, {1, 1, 1}, {"hips"}},
        OutfitMesh{"Cape", "hips", {0.3f, 0.2f, 0.1f}, {-1, 1, 2}},  // mirrored and stretched
        OutfitMesh{"Clasp", "Cape", {0.2f, 0, 0}},                   // a mesh below a mesh
    };
    Worn worn(t, "armor/cape", model);
    // With a turn as well as an offset, a transform that is composed in the wrong order or misses
    // the rig's rotation no longer matches.
    w.insert(worn.rig.root, Transform{glm::vec3(5, 0, 3), glm::angleAxis(0.7f, glm::vec3(0, 1, 0)), glm::vec3(1)});
    t.settle();
    t.frames(1);
    const Entity outfit = outfit_below<WornOutfit>(t, worn.rig.root);
    const auto kids = children(w, outfit);
    // The clasp was a child of the cape in the file. All three meshes are now direct children of
    // the outfit.
    ASSERT_EQ(kids.size(), 3u);
    for (Entity k : kids) EXPECT_TRUE(w.has<engine::Mesh3d>(k));

    // Each mesh where the file put it, on the rig root.
    const glm::mat4 rig = w.get<engine::GlobalTransform>(worn.rig.root)->matrix;
    const glm::mat4 cape =
        rig * Transform::from_xyz(0, 1, 0).compute_matrix() *
        Transform{glm::vec3(0.3f, 0.2f, 0.1f), glm::quat(1, 0, 0, 0), glm::vec3(-1, 1, 2)}.compute_matrix();
    // The clasp takes over the cape's mirroring: its 0.2 along x becomes -0.2, so before the rig's
    // turn it lies at x = 0.3 - 0.2 = 0.1.
    const glm::mat4 clasp = cape * Transform::from_xyz(0.2f, 0, 0).compute_matrix();
    std::vector<glm::mat4> want = {cape, clasp};
    int matched = 0;
    for (Entity k : kids) {
        // Leaves out the sleeve, which is placed by its joints. The cape and the clasp remain,
        // hence the two matches expected below.
        if (w.has<engine::SkinnedMesh>(k)) continue;
        const glm::mat4 got = w.get<engine::GlobalTransform>(k)->matrix;
        for (const glm::mat4& m : want) {
            float d = 0.0f;
            // Compares whole matrices column by column, so a lost mirror or stretch fails even
            // when the position is right.
            for (int c = 0; c < 4; ++c) d += glm::distance(got[c], m[c]);
            matched += d < 1e-4f;
        }
    }
    EXPECT_EQ(matched, 2);
    // The outfit's skeleton is gone; the rig's bones are untouched.
    for (Entity e : world::weapon::collect_descendants(w, outfit)) EXPECT_FALSE(w.has<engine::Name>(e));
    EXPECT_TRUE(w.alive(worn.rig["hips"]));
}

// --------------------------------------------------- the hair, end to end ---

TEST(Outfits, TheLooksHairIsWornOnTheRig) {
    testing_support::LogCapture log(fixture::kGearLogPattern);
    GearApp t;
    World& w = t.world();
    OutfitModel hair;
    hair.skeleton = kBones;
    hair.meshes = {OutfitMesh{"Hair", "Armature", {}, {1, 1, 1}, {"hips"}, "MI_Hair"}};
    for (const char* name : {"short", "full"})
        ASSERT_TRUE(fixture::write_outfit(t.dir / (std::string("models/hair/") + name + ".glb"), hair));
    const Rig r = fixture::spawn_rig(w);
    // Only the look is given. The stems have to be queued, spawned and bound by the systems in
    // turn, with no WearSet written by the test.
    w.insert(r.root, look_of("short", "", "full"));
    t.settle();
    std::vector<std::string> stems;
    for (Entity o : t.below<WornOutfit>(r.root)) stems.push_back(w.get<WornOutfit>(o)->stem);
    // Hair comes before beard, and the empty brows leave neither an outfit nor a warning.
    EXPECT_EQ(stems, (std::vector<std::string>{"hair/short", "hair/full"}));
    EXPECT_TRUE(fixture::gear_warnings(log).empty());
}

}  // namespace
