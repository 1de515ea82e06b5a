// weapon_attach_system in the world plugin, headless: the fixed gear chain,
// the gear walk over named entity trees, dressing from previews and from the
// world snapshot, live grips, and the WearSet that no writer may lose.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/app/app.hpp"
#include "engine/asset/scene.hpp"
#include "state.hpp"
#include "support/log_capture.hpp"
#include "weapon_fixture.hpp"
#include "world/mod.hpp"
#include "world/weapon.hpp"

namespace {

using engine::Entity;
using engine::Transform;
using engine::World;
using fixture::GearApp;
using fixture::Rig;
using world::GearAttach;
using world::OffhandModel;
using world::PreviewEquipment;
using world::TwoHanded;
using world::WeaponModel;
using world::WearSet;
using world::WornPiece;
using world::weapon::MOUNTS;

// The bones in alphabetical order, spelled exactly as the walk logs them, brackets and quotes
// included. The 15-bone case is checked against this fixed text as well as against text rebuilt
// from the anchors. The first literal ends in a comma and a space so that the two pieces join into
// one list.
constexpr const char* kAllBones =
    R"(["arm_l", "arm_r", "foot_l", "foot_r", "fore_l", "fore_r", "hand_l", "hand_r", "hips", "leg_l_pivot", )"
    R"("leg_r_pivot", "neck", "shin_l", "shin_r", "spine_pivot"])";

world::Grip grip(glm::vec3 t, glm::vec3 r, float s) { return world::Grip{t, r, s}; }

// Puts a whole new equipment map on the rig. A slot left out of the map counts as emptied, so a
// caller repeats the slots that should stay on.
void equip(World& w, Entity rig, proto::EquipmentMap slots) { w.insert(rig, PreviewEquipment{std::move(slots)}); }

// Dereferences the lookup unchecked, so the rig must carry a GearAttach.
const GearAttach& gear(World& w, Entity rig) { return *w.get<GearAttach>(rig); }

// Rows of the rigid pieces below the rig, sorted.
std::vector<int> piece_rows(GearApp& t, Entity rig) {
    // Pieces hang on bones deep in the tree, so membership is tested by descent from the root and
    // not by direct parent. Each number is an index into MOUNTS, and sorting keeps the comparison
    // free of query order.
    std::vector<int> rows;
    for (auto [e, p] : t.world().query<Entity, const WornPiece&>())
        if (world::weapon::is_descendant(t.world(), rig, e)) rows.push_back(p.mount);
    std::sort(rows.begin(), rows.end());
    return rows;
}

// The stems of the outfits spawned below the rig, in spawn order.
std::vector<std::string> outfit_stems(World& w, Entity rig) {
    // Outfits are direct children of the rig, unlike the rigid pieces on its bones. The list stays
    // unsorted because the tests also check the order in which the stems were spawned.
    std::vector<std::string> out;
    for (auto [e, part] : w.query<Entity, const world::SkinnedPart&>())
        if (w.parent_of(e) == rig) out.push_back(part.stem);
    return out;
}

// ----------------------------------------------------------- registration ---

struct GearOrder : engine::SpanObserver {
    // System names in the order their spans arrive, added up over all frames since the observer
    // was registered.
    std::vector<std::string> ran;
    void on_span(const engine::Span& s) override {
        // Spans of other systems, and spans of another kind, are dropped, so what remains can be
        // compared with the gear chain alone.
        static const std::array<std::string_view, 8> gear = {
            "weapon_attach_system", "look_cosmetics_system", "wear_spawn_system", "skinned_attach_system",
            "worn_prune_system",    "armor_tweak_system",    "look_tint_system",  "look_part_tint_system"};
        if (s.kind == engine::SpanKind::System && std::find(gear.begin(), gear.end(), s.name) != gear.end())
            ran.emplace_back(s.name);
    }
};

// Two frames must log the eight names twice in a row, 16 entries in all. A system that is skipped,
// runs twice or changes place between frames breaks the equality.
TEST(GearChain, RunsInOneOrderInEachDressingState) {
    const std::vector<std::string> chain = {"weapon_attach_system",  "look_cosmetics_system", "wear_spawn_system",
                                            "skinned_attach_system", "worn_prune_system",     "armor_tweak_system",
                                            "look_tint_system",      "look_part_tint_system"};
    for (AppState state : {AppState::Game, AppState::Characters, AppState::CreateCharacter}) {
        // The constructor already runs one update before the observer is added, so that frame does
        // not appear in the recorded order.
        GearApp t(state);
        auto order = std::make_shared<GearOrder>();
        t.app.add_span_observer(order);
        t.frames(2);
        EXPECT_EQ(order->ran, [&] {
            std::vector<std::string> twice = chain;
            twice.insert(twice.end(), chain.begin(), chain.end());
            return twice;
        }()) << static_cast<int>(state);
    }
    // In the login state the world plugin is loaded too, but none of the chain's systems may run.
    GearApp login(AppState::Login);
    auto order = std::make_shared<GearOrder>();
    login.app.add_span_observer(order);
    login.frames(1);
    EXPECT_TRUE(order->ran.empty());
}

// ------------------------------------------------------------- the walk ---

TEST(GearWalk, CountsFromTheFirstFrameWithChildren) {
    // A root without children does not use up tries: three frames leave the count at 0, and the
    // first frame with a skeleton makes it 1. Of the skeleton's 20 nodes 15 become anchors;
    // Armature, head, body and the two shoulders do not.
    GearApp t;
    World& w = t.world();
    const Entity root = w.spawn(GearAttach{}, Transform{});
    t.frames(3);
    EXPECT_EQ(gear(w, root).tries, 0u);
    fixture::add_skeleton(w, root);
    t.frames(1);
    EXPECT_EQ(gear(w, root).tries, 1u);
    EXPECT_TRUE(gear(w, root).resolved);
    EXPECT_EQ(gear(w, root).anchors.size(), 15u);
}

// The cases sit on both edges of each limit. All 15 bones end the search on the first walk, 14 and
// 9 bones end it on walk 61, and 8 or none on walk 241.
TEST(GearWalk, StopsByHowManyBonesItFinds) {
    struct Case {
        std::size_t bones;
        std::uint32_t walks;
    } cases[] = {{15, 1}, {14, 61}, {9, 61}, {8, 241}, {0, 241}};
    for (const Case& c : cases) {
        testing_support::LogCapture log(fixture::kGearLogPattern);
        GearApp t;
        World& w = t.world();
        // with_bones prefixes the names past the first n with "x_", so the tree keeps its shape
        // and only the number of recognised bones changes.
        const Rig r = fixture::spawn_rig(w, fixture::with_bones(c.bones));
        std::uint32_t frames = 0;
        // The cap of 300 lies above the longest expected wait of 241, so a rig that does not
        // resolve fails the checks below instead of looping forever.
        while (!gear(w, r.root).resolved && frames < 300) {
            t.frames(1);
            ++frames;
        }
        EXPECT_EQ(frames, c.walks) << c.bones << " bones";
        EXPECT_EQ(gear(w, r.root).tries, c.walks) << c.bones << " bones";
        EXPECT_EQ(gear(w, r.root).anchors.size(), c.bones);
        // Two further frames show that the try count stands still once the walk has resolved.
        t.frames(2);
        EXPECT_EQ(gear(w, r.root).tries, c.walks) << "no walk after stopping";
        // Rebuilds the logged list from the anchors. A comma goes in front of a name only when the
        // text is already longer than the opening bracket.
        std::string names = "[";
        for (const auto& [bone, e] : gear(w, r.root).anchors) {
            EXPECT_EQ(e, r[bone]) << bone;
            names += (names.size() > 1 ? ", \"" : "\"") + bone + "\"";
        }
        names += "]";
        const auto lines = fixture::gear_info(log);
        // One line for the whole search, however many walks it took: the result is logged when the
        // walk stops, not on each try. It is an ASSERT because lines[0] is read next.
        ASSERT_EQ(lines.size(), 1u) << c.bones;
        EXPECT_EQ(lines[0], "gear_walk: anchors=" + names + " tries=" + std::to_string(c.walks));
        if (c.bones == 15) {
            EXPECT_EQ(lines[0], std::string("gear_walk: anchors=") + kAllBones + " tries=1");
        }
    }
}

TEST(GearWalk, PrefixedJointsAndTheLastOfTwoNames) {
    GearApp t;
    World& w = t.world();
    // A first child of the root named like the right hand: the walk takes the
    // last child first, so this node is met last and its match is the one kept.
    const Entity root = w.spawn(GearAttach{}, Transform{});
    const Entity early = w.spawn_child(root, Transform{}, engine::Name("mixamorig:RightHand"));
    // Every joint goes through mixamo(), which returns names outside its table, such as "head",
    // unchanged. The returned Rig is still indexed by the plain skeleton names.
    const Rig r = fixture::add_skeleton(w, root, [](const std::string& n) { return fixture::mixamo(n); });
    // A third match for the right hand, this time under its plain name. As the last child of the
    // hips it is met before the arm's own hand joint, and both are then replaced by the early
    // node.
    w.spawn_child(r["hips"], Transform{}, engine::Name("hand_r"));
    equip(w, r.root, {{"MainHand", "Sword_04"}, {"OffHand", "Dagger_04"}});
    t.frames(1);
    const GearAttach& g = gear(w, r.root);
    ASSERT_TRUE(g.resolved);
    EXPECT_EQ(g.tries, 1u);
    EXPECT_EQ(g.anchors.size(), 15u);
    EXPECT_EQ(g.anchor("spine_pivot"), r["spine_pivot"]);
    // The anchor is the stray node and not r["hand_r"], so the sword below is looked for on that
    // node too.
    EXPECT_EQ(g.anchor("hand_r"), early);

    const auto sword = t.below<WeaponModel>(early);
    ASSERT_EQ(sword.size(), 1u);
    // The offsets are written out here, 0.46 for the sword and 0.3 for the dagger, so a change to
    // the default grips shows up in this test. The dressing tests below compare with the grip
    // tables instead.
    EXPECT_EQ(*w.get<Transform>(sword[0]), grip({0, 0.46f, 0}, {0, 0, 0}, 1).transform());
    const auto dagger = t.below<OffhandModel>(r["hand_l"]);
    ASSERT_EQ(dagger.size(), 1u);
    EXPECT_EQ(*w.get<Transform>(dagger[0]), grip({0, 0.3f, 0}, {0, 0, 0}, 1).transform());
    EXPECT_FALSE(w.get<OffhandModel>(dagger[0])->shield);
}

TEST(GearWalk, HidesShieldNodesOnlyWhileWalking) {
    GearApp t;
    World& w = t.world();
    // Twelve bones keep the walk going long enough to see it act on shield nodes; a full rig would
    // stop after one frame.
    const Rig r = fixture::spawn_rig(w, fixture::with_bones(12));  // walks 61 times
    const Entity shield = w.spawn_child(r["body"], engine::Visibility::Visible, engine::Name("shield"));
    // Spawned without a Visibility, so hiding it has to add the component and not just change one.
    const Entity boss = w.spawn_child(shield, engine::Name("shield_boss"));
    // The match is case-sensitive: a capital S leaves the node alone, without even a Visibility
    // being added.
    const Entity plain = w.spawn_child(r["body"], engine::Name("Shield"));
    t.frames(1);
    EXPECT_EQ(*w.get<engine::Visibility>(shield), engine::Visibility::Hidden);
    EXPECT_EQ(*w.get<engine::Visibility>(boss), engine::Visibility::Hidden);
    EXPECT_EQ(w.get<engine::Visibility>(plain), nullptr);
    // With the frame above this makes 61, the walk on which a 12-bone rig resolves. A shield node
    // added after that is no longer touched.
    t.frames(60);
    ASSERT_TRUE(gear(w, r.root).resolved);
    const Entity late = w.spawn_child(r["body"], engine::Name("shield_rim"));
    t.frames(1);
    EXPECT_EQ(w.get<engine::Visibility>(late), nullptr);
    // Nothing was equipped: nothing hangs on the rig.
    EXPECT_TRUE(t.all<WeaponModel>().empty());
    EXPECT_TRUE(t.all<WornPiece>().empty());
}

// -------------------------------------------------------------- dressing ---

TEST(Dressing, HeldModelsOnTheirHandsWithTheirGrips) {
    // Each item must hang on its own hand bone, ask for a model whose file name is the item in
    // lower case, and sit at its table grip.
    GearApp t;
    World& w = t.world();
    const Rig r = fixture::spawn_rig(w);
    equip(w, r.root, {{"MainHand", "Sword_04"}, {"OffHand", "Shield_04"}});
    t.frames(1);  // resolved and dressed in the same frame

    const auto sword = t.below<WeaponModel>(r["hand_r"]);
    ASSERT_EQ(sword.size(), 1u);
    EXPECT_EQ(w.get<WeaponModel>(sword[0])->item, "Sword_04");
    EXPECT_EQ(t.model_path(sword[0]), "models/items/sword_04.glb#Scene0");
    // A fresh HeldGrips holds the default table. Its keys join item and bone, as in
    // "Sword_04@hand_r".
    const world::HeldGrips held;
    EXPECT_EQ(*w.get<Transform>(sword[0]), held.grips.at("Sword_04@hand_r").transform());

    const auto shield = t.below<OffhandModel>(r["hand_l"]);
    ASSERT_EQ(shield.size(), 1u);
    EXPECT_EQ(*w.get<OffhandModel>(shield[0]), (OffhandModel{"Shield_04", true}));
    EXPECT_EQ(*w.get<Transform>(shield[0]), held.grips.at("Shield_04@hand_l").transform());
    EXPECT_EQ(gear(w, r.root).mounted.at("MainHand"), "Sword_04");
    EXPECT_EQ(gear(w, r.root).mounted.at("OffHand"), "Shield_04");
    EXPECT_FALSE(w.has<TwoHanded>(r.root));

    // A dagger in the off hand takes DaggerGrip; nothing else moves.
    equip(w, r.root, {{"MainHand", "Sword_04"}, {"OffHand", "Dagger_08"}});
    t.frames(1);
    // The main hand's item did not change, so the same entity must survive; only the off hand's
    // model is replaced.
    EXPECT_TRUE(w.alive(sword[0]));
    EXPECT_FALSE(w.alive(shield[0]));
    const auto dagger = t.below<OffhandModel>(r["hand_l"]);
    ASSERT_EQ(dagger.size(), 1u);
    EXPECT_EQ(*w.get<Transform>(dagger[0]), world::DaggerGrip{}.grip.transform());
}

// The steps reach a staff from nothing, from a sword and from an empty hand, and leave it for both
// a sword and an empty hand, so the marker is seen to be added and removed each way. The list ends
// on a staff because the grip check after the loop needs one in the hand.
TEST(Dressing, TwoHandedFollowsTheMainHand) {
    GearApp t;
    World& w = t.world();
    const Rig r = fixture::spawn_rig(w);
    const std::pair<const char*, bool> steps[] = {
        {"Staff_04", true}, {"Sword_04", false}, {"Staff_04", true}, {"", false}, {"Staff_04", true}};
    for (auto [item, two_handed] : steps) {
        proto::EquipmentMap slots;
        // The empty string stands for no MainHand entry at all, not for an entry with an empty
        // name.
        if (*item) slots["MainHand"] = item;
        equip(w, r.root, slots);
        t.frames(1);
        EXPECT_EQ(w.has<TwoHanded>(r.root), two_handed) << item;
        const auto models = t.below<WeaponModel>(r["hand_r"]);
        ASSERT_EQ(models.size(), *item ? 1u : 0u) << item;
        if (*item) {
            EXPECT_EQ(w.get<WeaponModel>(models[0])->item, item);
        }
    }
    // The staff takes the hand kind's grip.
    const auto staff = t.below<WeaponModel>(r["hand_r"]);
    // The key names the kind without the item number: Staff_04 is placed by "Staff@hand_r".
    EXPECT_EQ(*w.get<Transform>(staff[0]), world::HeldGrips{}.grips.at("Staff@hand_r").transform());
}

// One item can hang several copies, one per MOUNTS row of its slot: a cloak takes row 4 alone, a
// pair of boots rows 10 and 11, a chest piece rows 1 to 3. Other items are skinned and become
// outfit stems instead.
TEST(Dressing, CopiesPerSlotAndSkinnedStems) {
    struct Case {
        const char* slot;
        const char* item;
        std::vector<int> rows;
    } cases[] = {
        {"Head", "Cloth_Head_04", {0}},
        {"Back", "Cloak_04", {4}},
        {"Feet", "Cloth_Feet_04", {10, 11}},
        {"Hands", "Cloth_Hands_04", {12, 13}},
        {"Wrists", "Splint_Wrists_04", {14, 15}},
        {"Chest", "Cloth_Chest_04", {1, 2, 3}},
        {"Legs", "Plate_Legs_04", {5, 6, 7, 8, 9}},
    };
    for (const Case& c : cases) {
        // A new app for each item, so the unfiltered query below sees this item's pieces and no
        // others.
        GearApp t;
        World& w = t.world();
        const Rig r = fixture::spawn_rig(w);
        equip(w, r.root, {{c.slot, c.item}});
        t.frames(1);
        EXPECT_EQ(piece_rows(t, r.root), c.rows) << c.item;
        for (auto [e, p] : w.query<Entity, const WornPiece&>()) {
            const world::Mount& m = MOUNTS[p.mount];
            EXPECT_EQ(p.name, c.item);
            EXPECT_EQ(w.parent_of(e), r[std::string(m.bone)]) << p.mount;
            EXPECT_EQ(
                t.model_path(e), "models/items/" + [&] {
                    std::string s = c.item;
                    // The cast to unsigned char is needed because tolower is undefined for
                    // negative values other than EOF, and char may be signed.
                    for (char& ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
                    return s;
                }() + ".glb#Scene0");
            EXPECT_EQ(*w.get<Transform>(e), m.grip.transform()) << p.mount;
        }
        // An item is either rigid or skinned: one that hangs pieces must not queue an outfit as
        // well.
        EXPECT_TRUE(outfit_stems(w, r.root).empty()) << c.item;
    }

    // Skinned items queue a stem for the rig's body and hang nothing.
    for (const char* body : {"m", "f", "x"}) {
        GearApp t;
        World& w = t.world();
        const Rig r = fixture::spawn_rig(w);
        w.insert(r.root, world::Look{body, "", "", "", {1, 1, 1}, {1, 1, 1}});
        equip(w, r.root, {{"Chest", "Leather_Chest_04"}, {"Feet", "Plate_Feet_04"}});
        t.frames(1);
        // Only "f" selects the f stems; the unknown body "x" falls back to "m". The stems pass
        // through the queue and come out as SkinnedPart children within the same frame, chest
        // before feet.
        const std::string b = std::string(body) == "f" ? "f" : "m";
        EXPECT_EQ(outfit_stems(w, r.root),
                  (std::vector<std::string>{"armor/leather_chest_" + b, "armor/plate_feet_" + b}));
        EXPECT_TRUE(t.all<WornPiece>().empty());
    }
}

// The flag must be true for Whole rows and false for the sided ones, read right after the frame in
// which the pieces appeared.
TEST(Dressing, WholeRowsAreBornPruned) {
    GearApp t;
    World& w = t.world();
    const Rig r = fixture::spawn_rig(w);
    equip(w, r.root, {{"Head", "Plate_Head_04"}, {"Back", "Cloak_04"}, {"Hands", "Plate_Hands_04"}});
    t.frames(1);
    for (auto [e, p] : w.query<Entity, const WornPiece&>())
        EXPECT_EQ(p.pruned, MOUNTS[p.mount].side == world::MountSide::Whole) << p.mount;
}

TEST(Dressing, ChangingOneSlotLeavesTheOthers) {
    GearApp t;
    World& w = t.world();
    const Rig r = fixture::spawn_rig(w);
    equip(w, r.root, {{"Chest", "Cloth_Chest_04"}, {"Legs", "Cloth_Legs_04"}, {"MainHand", "Sword_04"}});
    t.frames(1);
    // Keeps the leg entities themselves, so the later check tells pieces that were left alone from
    // equal ones spawned anew.
    const auto legs_before = [&] {
        std::vector<Entity> out;
        for (auto [e, p] : w.query<Entity, const WornPiece&>())
            if (MOUNTS[p.mount].slot == equipment::EquipSlot::Legs) out.push_back(e);
        return out;
    }();
    ASSERT_EQ(legs_before.size(), 5u);
    const Entity sword = t.all<WeaponModel>().at(0);
    // Outfits of the rig: a chest one pending, a chest one bound, legs and hair.
    const Entity chest_pending = w.spawn_child(r.root, world::SkinnedPart{"armor/leather_chest_m", 0});
    const Entity chest_bound = w.spawn_child(r.root, world::WornOutfit{"armor/chain_chest_m"});
    const Entity legs_outfit = w.spawn_child(r.root, world::SkinnedPart{"armor/chain_legs_m", 4});
    const Entity hair = w.spawn_child(r.root, world::WornOutfit{"hair/hair_long"});
    const Entity npc_outfit = w.spawn_child(r.root, world::WornOutfit{"outfits/male_ranger_acc"});

    equip(w, r.root, {{"Chest", "Splint_Chest_04"}, {"Legs", "Cloth_Legs_04"}, {"MainHand", "Sword_04"}});
    t.frames(1);
    EXPECT_FALSE(w.alive(chest_pending));
    EXPECT_FALSE(w.alive(chest_bound));
    for (Entity e : {legs_outfit, hair, npc_outfit, sword}) EXPECT_TRUE(w.alive(e));
    for (Entity e : legs_before) EXPECT_TRUE(w.alive(e));
    // The new chest uses the same rows as the old one, so the name is checked too: a leftover
    // Cloth_Chest_04 piece would fail here.
    std::vector<int> chest_rows;
    for (auto [e, p] : w.query<Entity, const WornPiece&>()) {
        if (MOUNTS[p.mount].slot != equipment::EquipSlot::Chest) continue;
        EXPECT_EQ(p.name, "Splint_Chest_04");
        chest_rows.push_back(p.mount);
    }
    EXPECT_EQ(chest_rows, (std::vector<int>{1, 2, 3}));

    // Emptying the slot takes its models and attaches nothing; the same item
    // comes back when equipped again.
    equip(w, r.root, {{"Legs", "Cloth_Legs_04"}, {"MainHand", "Sword_04"}});
    t.frames(1);
    EXPECT_EQ(piece_rows(t, r.root), (std::vector<int>{5, 6, 7, 8, 9}));
    // An emptied slot keeps its key with an empty string. That differs from any real item, so
    // equipping the same chest again is seen as a change and dresses it.
    EXPECT_EQ(gear(w, r.root).mounted.at("Chest"), "");
    equip(w, r.root, {{"Chest", "Splint_Chest_04"}, {"Legs", "Cloth_Legs_04"}, {"MainHand", "Sword_04"}});
    t.frames(1);
    EXPECT_EQ(piece_rows(t, r.root), (std::vector<int>{1, 2, 3, 5, 6, 7, 8, 9}));
}

TEST(Dressing, RewrittenPreviewSwapsTheWeaponNextFrame) {
    GearApp t;
    World& w = t.world();
    const Rig r = fixture::spawn_rig(w);
    equip(w, r.root, {{"MainHand", "Sword_04"}});
    t.frames(1);
    const Entity first = t.all<WeaponModel>().at(0);
    // Edits the component in place instead of inserting a new one; a change made this way must be
    // noticed as well.
    w.get_mut<PreviewEquipment>(r.root)->slots["MainHand"] = "Axe_01";
    t.frames(1);
    EXPECT_FALSE(w.alive(first));
    const auto now = t.below<WeaponModel>(r["hand_r"]);
    ASSERT_EQ(now.size(), 1u);
    EXPECT_EQ(w.get<WeaponModel>(now[0])->item, "Axe_01");
}

TEST(Dressing, NoEquipmentSourceAttachesNothing) {
    GearApp t;
    World& w = t.world();
    // An NPC and a creation preview: walked, never dressed.
    const Rig npc = fixture::spawn_rig(w);
    w.insert(npc.root, world::EntityId{world::EntityId::Npc{"vendor_chain"}});
    const Rig preview = fixture::spawn_rig(w);
    // A player the snapshot does not hold.
    const Rig stranger = fixture::spawn_rig(w);
    w.insert(stranger.root, world::EntityId{world::EntityId::Player{"ann:hero"}});
    t.frames(2);
    for (Entity rig : {npc.root, preview.root, stranger.root}) {
        EXPECT_TRUE(gear(w, rig).resolved);
        // The record may have no entries or entries with empty items; both mean that nothing is
        // on.
        for (const auto& [slot, item] : gear(w, rig).mounted) EXPECT_EQ(item, "") << slot;
    }
    EXPECT_TRUE(t.all<WeaponModel>().empty());
    EXPECT_TRUE(t.all<OffhandModel>().empty());
    EXPECT_TRUE(t.all<WornPiece>().empty());
}

TEST(Dressing, PlayersWearWhatTheSnapshotSays) {
    GearApp t;
    World& w = t.world();
    const Rig r = fixture::spawn_rig(w);
    w.insert(r.root, world::EntityId{world::EntityId::Player{"ann:hero"}});
    // Replaces the character's whole record and counts the revision up, so a slot left out of the
    // map is bare in the new snapshot.
    auto put = [&](proto::EquipmentMap equipment) {
        auto& ws = w.resource_mut<WorldState>();
        ws.received = true;
        proto::CharacterSnapshot c;
        c.key = "ann:hero";
        c.equipment = std::move(equipment);
        ws.snapshot.characters["ann:hero"] = c;
        ++ws.revision;
    };
    put({{"MainHand", "Dagger_04"}, {"Hands", "Cloth_Hands_04"}});
    t.frames(1);
    ASSERT_EQ(t.below<WeaponModel>(r["hand_r"]).size(), 1u);
    EXPECT_EQ(piece_rows(t, r.root), (std::vector<int>{12, 13}));
    // Leaving out Hands takes both glove pieces off, while the dagger stays.
    put({{"MainHand", "Dagger_04"}});
    t.frames(1);
    EXPECT_EQ(t.below<WeaponModel>(r["hand_r"]).size(), 1u);
    EXPECT_TRUE(piece_rows(t, r.root).empty());
    // A preview wins over the snapshot.
    equip(w, r.root, {{"MainHand", "Sword_08"}});
    t.frames(1);
    EXPECT_EQ(w.get<WeaponModel>(t.below<WeaponModel>(r["hand_r"]).at(0))->item, "Sword_08");
}

// A snapshot that repeats a rig's equipment leaves its models alone; what
// does change is dressed: the equipment (also once the player's place in the
// snapshot moved), the gear record rewritten by someone else, a new rig.
TEST(Dressing, RepeatedSnapshotsRedressWhatChanged) {
    GearApp t;
    World& w = t.world();
    auto put = [&](const std::string& key, proto::EquipmentMap equipment) {
        auto& ws = w.resource_mut<WorldState>();
        ws.received = true;
        proto::CharacterSnapshot c;
        c.key = key;
        c.equipment = std::move(equipment);
        ws.snapshot.characters[key] = c;
        ++ws.revision;
    };
    auto rig_of = [&](const std::string& key) {
        const Rig r = fixture::spawn_rig(w);
        w.insert(r.root, world::EntityId{world::EntityId::Player{key}});
        return r;
    };
    auto held = [&](const Rig& r) {
        const auto models = t.below<WeaponModel>(r["hand_r"]);
        // Returns null unless exactly one weapon hangs on the hand, so a missing model and a
        // doubled one both fail the checks that use it.
        return models.size() == 1 ? models[0] : Entity::null();
    };
    const Rig ann = rig_of("ann:hero");
    const Rig bob = rig_of("bob:hero");
    put("ann:hero", {{"MainHand", "Sword_04"}});
    put("bob:hero", {{"MainHand", "Sword_08"}});
    t.frames(1);
    const Entity sword = held(ann);
    ASSERT_FALSE(sword.is_null());

    // The revision moves on but the content is the same, so the sword must be the very same entity
    // after two frames.
    put("ann:hero", {{"MainHand", "Sword_04"}});
    t.frames(2);
    EXPECT_EQ(held(ann), sword) << "the same equipment again";

    // "aa:first" sorts ahead of "ann:hero", so her entry is no longer the first by key. Her new
    // weapon must still be found, and bob must keep his own.
    put("aa:first", {});
    put("ann:hero", {{"MainHand", "Dagger_04"}});
    t.frames(1);
    ASSERT_FALSE(held(ann).is_null());
    EXPECT_EQ(w.get<WeaponModel>(held(ann))->item, "Dagger_04") << "her place moved and her weapon changed";
    EXPECT_EQ(w.get<WeaponModel>(held(bob))->item, "Sword_08");

    const Entity dagger = held(ann);
    // With the record cleared, the unchanged Dagger_04 counts as new. The old model has to go
    // before another is hung, or the hand would hold two.
    w.get_mut<GearAttach>(ann.root)->mounted.clear();
    put("ann:hero", {{"MainHand", "Dagger_04"}});
    t.frames(1);
    EXPECT_FALSE(w.alive(dagger)) << "what was on is dressed again";
    ASSERT_FALSE(held(ann).is_null());
    EXPECT_EQ(w.get<WeaponModel>(held(ann))->item, "Dagger_04");

    // The new rig has the same key and the same equipment as the old one, so whatever was
    // remembered about bob must not stop the new entity from being dressed.
    w.despawn(bob.root);
    const Rig bob_again = rig_of("bob:hero");
    put("bob:hero", {{"MainHand", "Sword_08"}});
    t.frames(1);
    ASSERT_FALSE(held(bob_again).is_null());
    EXPECT_EQ(w.get<WeaponModel>(held(bob_again))->item, "Sword_08") << "a respawned rig";
}

// Covers an unknown slot name, an unknown item, known items in slots that hang nothing, and an
// empty item name. The second frame shows that nothing turns up late either.
TEST(Dressing, BadInputAttachesNothing) {
    GearApp t;
    World& w = t.world();
    const Rig r = fixture::spawn_rig(w);
    equip(w, r.root,
          {{"Elbow", "Cloth_Chest_04"},
           {"MainHand", "Nope_99"},
           {"Neck", "Cloth_Head_04"},
           {"Finger1", "Cloth_Hands_04"},
           {"Finger2", "Sword_04"},
           {"Chest", ""}});
    t.frames(2);
    EXPECT_TRUE(t.all<WeaponModel>().empty());
    EXPECT_TRUE(t.all<WornPiece>().empty());
    EXPECT_TRUE(outfit_stems(w, r.root).empty());
    const auto& mounted = gear(w, r.root).mounted;
    // These slots do not even get an entry in the record.
    for (const char* never : {"Elbow", "Neck", "Finger1", "Finger2"}) EXPECT_FALSE(mounted.contains(never)) << never;
}

TEST(Dressing, MissingMountBoneIsLoggedOnceAndRemembered) {
    testing_support::LogCapture log(fixture::kGearLogPattern);
    GearApp t;
    World& w = t.world();
    // An empty name leaves the right foot's node unnamed, so 14 bones are found and the walk lasts
    // 61 frames before anything is dressed.
    const Rig r = fixture::spawn_rig(w, [](const std::string& n) { return n == "foot_r" ? "" : n; });
    equip(w, r.root, {{"Feet", "Cloth_Feet_04"}, {"OffHand", "Shield_04"}});
    t.frames(61);
    ASSERT_TRUE(gear(w, r.root).resolved);
    t.frames(3);
    // The left boot, row 10, still goes on; a missing bone costs only the copy that needs it.
    EXPECT_EQ(piece_rows(t, r.root), (std::vector<int>{10}));
    // The item is recorded although one copy could not be hung. Later frames therefore see no
    // change and do not try, or log, again.
    EXPECT_EQ(gear(w, r.root).mounted.at("Feet"), "Cloth_Feet_04");
    const auto lines = fixture::gear_info(log);
    // Counts the matching line instead of all lines, because the walk's own result is logged at
    // the same level.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "gear_mount: no anchor 'foot_r' for Cloth_Feet_04 (Feet)"), 1)
        << testing::PrintToString(lines);
}

TEST(Dressing, GripEditsShowInTheNextRun) {
    GearApp t;
    World& w = t.world();
    const Rig r = fixture::spawn_rig(w);
    equip(w, r.root, {{"MainHand", "Sword_04"}, {"OffHand", "Shield_04"}, {"Chest", "Cloth_Chest_04"}});
    t.frames(1);
    const Entity sword = t.all<WeaponModel>().at(0);
    const Entity shield = t.all<OffhandModel>().at(0);
    // Row 1 is one of the three chest pieces; its entity is kept so that the grip edit below can
    // be read from it.
    Entity torso{};
    for (auto [e, p] : w.query<Entity, const WornPiece&>())
        if (p.mount == 1) torso = e;

    const world::Grip a = grip({1, 2, 3}, {0.1f, 0.2f, 0.3f}, 1.5f);
    // No equipment changes from here on, so each new transform has to come from grips being
    // applied again to models that already hang.
    w.resource_mut<world::HeldGrips>().grips["Sword_04@hand_r"] = a;
    t.frames(1);
    EXPECT_EQ(*w.get<Transform>(sword), a.transform());

    // Without its own entry the sword takes WeaponGrip, and follows its edits.
    w.resource_mut<world::HeldGrips>().grips.erase("Sword_04@hand_r");
    t.frames(1);
    EXPECT_EQ(*w.get<Transform>(sword), world::WeaponGrip{}.grip.transform());
    const world::Grip b = grip({0, 1, 0}, {0, 0, 1}, 0.5f);
    w.resource_mut<world::WeaponGrip>().grip = b;
    t.frames(1);
    EXPECT_EQ(*w.get<Transform>(sword), b.transform());
    // The shield has an entry of its own: ShieldGrip edits do not reach it.
    w.resource_mut<world::ShieldGrip>().grip = b;
    t.frames(1);
    EXPECT_EQ(*w.get<Transform>(shield), world::HeldGrips{}.grips.at("Shield_04@hand_l").transform());

    // Worn pieces are looked up by item name alone, without the "@bone" part that held items use.
    w.resource_mut<world::WornGrips>().grips["Cloth_Chest_04"] = a;
    t.frames(1);
    EXPECT_EQ(*w.get<Transform>(torso), a.transform());

    // Another writer is overruled in the next run.
    w.insert(sword, Transform::from_xyz(5, 5, 5));
    t.frames(1);
    // The expected grip is still b, the last value written to WeaponGrip, and not the position
    // inserted just before.
    EXPECT_EQ(*w.get<Transform>(sword), b.transform());
}

// --------------------------------------------------------------- WearSet ---

// Two appends and a drain meet in one command flush, in every order, with
// and without a set to begin with: every stem is either taken or still queued.
TEST(WearSetWriters, NoStemIsLost) {
    enum Op { AppendA, AppendB, Drain };
    std::array<Op, 3> ops = {AppendA, AppendB, Drain};
    // next_permutation visits every order only when it starts from the sorted one. Six orders,
    // each with and without a first set, make 12 rounds.
    std::sort(ops.begin(), ops.end());
    do {
        for (bool had_set : {false, true}) {
            // A bare World without the plugin, so append_wear and take_wear are tested without the
            // systems of the gear chain.
            World w;
            const Entity rig = w.spawn();
            if (had_set) w.insert(rig, WearSet{{"x"}});
            std::vector<std::string> taken;
            engine::Tick tick = 0;
            // All three steps run inside one system call, so changes they put off are applied
            // together when it ends.
            w.run_system(tick, [&](World& world) {
                for (Op op : ops) {
                    if (op == AppendA) world::weapon::append_wear(world, rig, {"a"});
                    if (op == AppendB) world::weapon::append_wear(world, rig, {"b1", "b2"});
                    if (op == Drain) {
                        // A drain that finds no set takes nothing; stems appended later must then
                        // still be queued at the end.
                        if (auto set = world.get_mut<WearSet>(rig)) {
                            for (auto& s : world::weapon::take_wear(world, rig, *set)) taken.push_back(s);
                        }
                    }
                }
            });
            const WearSet* left = w.get<WearSet>(rig);
            // What was taken and what is still queued must add up to every stem exactly once: with
            // "x" to begin with that is a, b1, b2 and x. Both sides are sorted because the split
            // and the order depend on the permutation, and a doubled stem would fail as well as a
            // lost one.
            std::vector<std::string> all = taken;
            if (left != nullptr) all.insert(all.end(), left->stems.begin(), left->stems.end());
            std::sort(all.begin(), all.end());
            std::vector<std::string> want = {"a", "b1", "b2"};
            if (had_set) want.push_back("x");
            std::sort(want.begin(), want.end());
            EXPECT_EQ(all, want) << ops[0] << ops[1] << ops[2] << " set " << had_set;
            // A set with no stems left must be removed from the rig, not kept as an empty
            // component.
            EXPECT_TRUE(left == nullptr || !left->stems.empty()) << "an empty set stays behind";

            // A later drain empties it for good.
            w.run_system(tick, [&](World& world) {
                if (auto set = world.get_mut<WearSet>(rig)) world::weapon::take_wear(world, rig, *set);
            });
            EXPECT_FALSE(w.has<WearSet>(rig));
        }
    } while (std::next_permutation(ops.begin(), ops.end()));
}

TEST(WearSetWriters, ArmourStemsJoinTheSetOfTheSync) {
    GearApp t;
    World& w = t.world();
    const Rig r = fixture::spawn_rig(w);
    // A set queued by another writer before the frame. Armour dressed in that frame has to be
    // added behind its stem and not replace it.
    w.insert(r.root, WearSet{{"outfits/male_ranger_body"}});
    equip(w, r.root, {{"Chest", "Chain_Chest_04"}});
    t.frames(1);
    // The rig has no Look here, and its armour stem gets the "m" ending.
    EXPECT_EQ(outfit_stems(w, r.root), (std::vector<std::string>{"outfits/male_ranger_body", "armor/chain_chest_m"}));
}

}  // namespace
