// The gear model's lookups and tables: held and worn grips, armour stems,
// joint aliases, the grip transform, the mounts and the model paths.
#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <glm/gtc/quaternion.hpp>

#include "engine/asset/asset_server.hpp"
#include "engine/asset/scene.hpp"
#include "engine/ecs/world.hpp"
#include "items.hpp"
#include "support/temp_dir.hpp"
#include "world/weapon.hpp"

namespace {

using equipment::EquipSlot;
using world::Grip;
using world::HeldGrips;
using world::MountSide;
using world::WornGrips;
using world::weapon::MOUNTS;

Grip make_grip(glm::vec3 t, glm::vec3 r, float s) { return Grip{t, r, s}; }

// These values are unlike the grips the lookups below should find, so a result that fell through
// to the fallback is easy to tell apart.
const Grip kFallback = make_grip({9, 9, 9}, {0, 0, 0}, 2.0f);

// Compares component by component with a small tolerance, for grips that are computed and may
// differ in the last bits. Grips that are merely handed through are compared with == instead.
void expect_grip_near(const Grip& a, const Grip& b, const std::string& what) {
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(a.t[i], b.t[i], 1e-6f) << what << " t" << i;
        EXPECT_NEAR(a.r[i], b.r[i], 1e-6f) << what << " r" << i;
    }
    EXPECT_NEAR(a.s, b.s, 1e-6f) << what << " s";
}

// Each row gives the key whose entry must be returned. A parent on the other rig leads to that
// rig's entry for the kind of item: Dagger_04 under mixamorig:LeftHand takes
// "Dagger@mixamorig:LeftHand". Without a parent the bone name is used, so Sword_04 on hand_r still
// finds "Sword_04@hand_r".
TEST(HeldGrip, DefaultTableLookups) {
    const HeldGrips grips;
    const auto& table = grips.grips;
    struct Case {
        const char* item;
        const char* bone;
        std::optional<std::string_view> parent;
        const char* key;  // nullptr: the fallback
    } cases[] = {
        {"Sword_04", "hand_r", "hand_r", "Sword_04@hand_r"},
        {"Sword_04", "hand_r", std::nullopt, "Sword_04@hand_r"},
        {"Nope_99", "hand_r", "hand_r", nullptr},
        {"Dagger_04", "hand_l", "mixamorig:LeftHand", "Dagger@mixamorig:LeftHand"},
        {"Sword_04", "hand_r", "mixamorig:RightHand", "Sword@mixamorig:RightHand"},
        {"Staff_12", "hand_r", "hand_r", "Staff@hand_r"},
        {"Shield_08", "hand_l", "hand_l", "Shield_08@hand_l"},
        // A dagger in the off hand has no entry of its own on the plain rig.
        {"Dagger_04", "hand_l", "hand_l", nullptr},
    };
    for (const Case& c : cases) {
        const Grip g = world::weapon::held_grip_on(grips, c.item, c.bone, c.parent, kFallback);
        // at() throws when the expected key is not in the default table, so a renamed entry cannot
        // pass unnoticed as a fallback.
        const Grip want = c.key != nullptr ? table.at(c.key) : kFallback;
        EXPECT_EQ(g, want) << c.item << " on " << c.bone << " under " << c.parent.value_or("(none)");
    }
    EXPECT_EQ(table.at("Sword@mixamorig:RightHand"), make_grip({0, 0.46f, 0}, {0, 0, 0}, 1.0f));
}

// The parent hand_x differs from the bone hand_r so that keys built from one cannot be mistaken
// for keys built from the other. Each entry stores its own position as t.x, which makes the result
// name the winner.
TEST(HeldGrip, KeysArePreferredInOrder) {
    // Each entry wins over every entry after it.
    const std::vector<std::string> order = {"Sword_04@hand_x", "Sword@hand_x", "Sword_04@hand_r", "Sword_04",
                                            "Sword@hand_r"};
    for (std::size_t first = 0; first < order.size(); ++first) {
        HeldGrips grips;
        // A default HeldGrips comes filled, so it has to be emptied before the map holds just the
        // keys under test.
        grips.grips.clear();
        // The map holds the entries from first onwards. With first = 2 it holds positions 2, 3 and
        // 4, and the lookup must return t.x = 2, which shows that "Sword_04@hand_r" beats the bare
        // "Sword_04" and "Sword@hand_r".
        for (std::size_t i = first; i < order.size(); ++i)
            grips.grips[order[i]] = make_grip({float(i), 0, 0}, {}, 1.0f);
        EXPECT_EQ(world::weapon::held_grip_on(grips, "Sword_04", "hand_r", "hand_x", kFallback).t.x, float(first))
            << order[first];
    }
    // The hand kind is consulted only for items the table knows.
    HeldGrips kinds;
    kinds.grips = {{"Sword@hand_r", make_grip({1, 0, 0}, {}, 1)}};
    // Sword_99 begins with "Sword" and still gets the fallback, so the kind must come from the
    // item's table entry and not from the text of its name.
    EXPECT_EQ(world::weapon::held_grip(kinds, "Sword_99", "hand_r", kFallback), kFallback);
    EXPECT_EQ(world::weapon::held_grip(kinds, "Sword_16", "hand_r", kFallback).t.x, 1.0f);
    // An empty map gives the fallback whatever is asked.
    HeldGrips empty;
    empty.grips.clear();
    EXPECT_EQ(world::weapon::held_grip_on(empty, "Sword_04", "hand_r", "hand_r", kFallback), kFallback);
}

// Grips are compared exactly, so retuning a listed entry, or adding or removing any entry, means
// changing this test as well.
TEST(HeldGrip, DefaultTableHoldsTheTunedEntries) {
    const auto& t = HeldGrips{}.grips;
    EXPECT_EQ(t.size(), 33u);
    struct Row {
        const char* key;
        Grip grip;
    } rows[] = {
        {"Sword_20@hand_r", make_grip({-0.03f, 0.21f, 0.417f}, {1.41f, 1.682f, -0.151f}, 1)},
        {"Shield_04@hand_l", make_grip({-0.05f, 0.04f, -0.02f}, {0, -1.985f, 1.571f}, 0.9f)},
        {"Dagger_12@hand_r", make_grip({-0.02f, 0.14f, 0.217f}, {1.66f, 1.582f, -0.401f}, 1)},
        {"Axe_01@hand_r", make_grip({-0.006f, 0.18f, 0.26f}, {-1.95f, -0.07f, -3.071f}, 0.85f)},
        {"Pickaxe_01@hand_r", make_grip({0.013f, 0.15f, 0.281f}, {-4.926f, 0.27f, -0.134f}, 0.85f)},
        {"Dagger_Steel_01@hand_r", make_grip({0.18f, -0.01f, 0.477f}, {1.559f, -0.401f, -0.772f}, 1.25f)},
        {"Dagger_Iron_01@hand_l", make_grip({0.059f, -0.01f, 0.013f}, {1.551f, 1.001f, -0.787f}, 0.9f)},
        {"Staff@hand_r", make_grip({0, 0, 0}, {0.272f, -0.377f, -0.862f}, 1)},
        {"Staff@mixamorig:LeftHand", make_grip({0, 0.05f, 0}, {1.571f, 0, 0}, 1)},
        {"Dagger@mixamorig:RightHand", make_grip({0, 0.3f, 0}, {0, 0, 0}, 1)},
    };
    for (const Row& r : rows) {
        // The assertion ends the test with the key's name; without it the at() below would throw
        // for a missing entry.
        ASSERT_TRUE(t.contains(r.key)) << r.key;
        EXPECT_EQ(t.at(r.key), r.grip) << r.key;
    }
    std::size_t swords = 0, shields = 0;
    for (const auto& [key, g] : t) {
        // Each comparison adds 0 or 1, so this counts the sword entries sharing the grip of
        // Sword_04, including Sword_04 itself. The shields are counted the same way against
        // Shield_04.
        swords += key.starts_with("Sword_") && key.ends_with("@hand_r") && g == t.at("Sword_04@hand_r");
        shields += key.starts_with("Shield_") && g == t.at("Shield_04@hand_l");
    }
    EXPECT_EQ(swords, 5u);
    EXPECT_EQ(shields, 5u);
    EXPECT_EQ(world::WeaponGrip{}.grip, make_grip({0.18f, -0.01f, 0.477f}, {1.56f, -0.018f, -0.401f}, 1.25f));
    EXPECT_EQ(world::ShieldGrip{}.grip, make_grip({0, -0.1f, -0.02f}, {0, -0.785f, 1.571f}, 0.9f));
    EXPECT_EQ(world::DaggerGrip{}.grip, make_grip({0.059f, -0.01f, 0.013f}, {1.56f, 0.018f, 1.001f}, 0.9f));
    // Worn overrides start empty, so until one is added each mount uses the grip in its own row.
    EXPECT_TRUE(WornGrips{}.grips.empty());
}

// A bare key names the piece without a joint. It reaches a mount directly, as a change carried
// over to the right twin, or not at all, and a key joined to a bone or parent takes precedence
// over it.
TEST(WornGrip, BareKeyOverrideReachesEveryRow) {
    const Grip o = make_grip({0.5f, 0.25f, -0.125f}, {0.1f, 0.2f, 0.3f}, 1.2f);
    WornGrips grips;
    grips.grips["Piece"] = o;
    // How each row takes the override: exactly, mirrored from its left
    // primary, or not at all.
    enum Kind { Exact, Mirrored, Own };
    // The rows in this array follow the order of MOUNTS, so inserting or moving a mount means
    // updating it. Rows 2, 3, 7, 8 and 9, among them the arms, the shins and the hips, ignore the
    // bare key.
    const Kind kind[16] = {Exact, Exact, Own,   Own,      Exact, Exact,    Mirrored, Own,
                           Own,   Own,   Exact, Mirrored, Exact, Mirrored, Exact,    Mirrored};
    for (std::size_t row = 0; row < MOUNTS.size(); ++row) {
        const world::Mount& m = MOUNTS[row];
        const Grip g = world::weapon::worn_grip_on(grips, "Piece", m, std::nullopt);
        if (kind[row] == Exact) {
            EXPECT_EQ(g, o) << row;
        } else if (kind[row] == Own) {
            EXPECT_EQ(g, m.grip) << row;
        } else {
            const Grip& p = MOUNTS[row - 1].grip;  // each right twin follows its left primary
            // The twin receives the difference between the override and the left primary, with x
            // negated and the other translation and rotation differences added unchanged. If the
            // primary had t.x = 0.1, the override's 0.5 would be a change of 0.4, and the twin's
            // own t.x would drop by 0.4. Scale carries over as a ratio: a primary at 0.8
            // overridden with 1.2 makes the twin 1.5 times its own size.
            const Grip want{m.grip.t + glm::vec3(-(o.t.x - p.t.x), o.t.y - p.t.y, o.t.z - p.t.z),
                            m.grip.r + (o.r - p.r), m.grip.s * o.s / p.s};
            expect_grip_near(g, want, "row " + std::to_string(row));
        }
    }
    // Joined keys win over the bare key and are used unchanged.
    grips.grips["Piece@foot_r"] = make_grip({1, 2, 3}, {}, 1);
    // The map now holds the bare key, a bone key and a parent key at once. Row 11 is foot_r: with
    // no parent the bone key wins, and with the parent joint7 the parent key beats the bone key.
    grips.grips["Piece@joint7"] = make_grip({4, 5, 6}, {}, 1);
    EXPECT_EQ(world::weapon::worn_grip_on(grips, "Piece", MOUNTS[11], std::nullopt), make_grip({1, 2, 3}, {}, 1));
    EXPECT_EQ(world::weapon::worn_grip_on(grips, "Piece", MOUNTS[11], "joint7"), make_grip({4, 5, 6}, {}, 1));
    EXPECT_EQ(world::weapon::worn_grip_on(grips, "Piece", MOUNTS[11], "foot_r"), make_grip({1, 2, 3}, {}, 1));
    // No entry for the piece: the mount's own grip.
    EXPECT_EQ(world::weapon::worn_grip_on(grips, "Other", MOUNTS[3], std::nullopt), MOUNTS[3].grip);
    EXPECT_EQ(world::weapon::worn_grip_on(WornGrips{}, "Piece", MOUNTS[3], "arm_r"), MOUNTS[3].grip);
}

TEST(Mounts, TableRowsAndPrimaries) {
    // The checks below index rows up to 15, so a shorter table has to stop the test here.
    ASSERT_EQ(MOUNTS.size(), 16u);
    std::map<EquipSlot, int> copies;
    // A slot without a mount gets no entry in the map, so the comparison also shows that no mount
    // exists for the slots left out, such as Neck or MainHand.
    for (const world::Mount& m : MOUNTS) ++copies[m.slot];
    EXPECT_EQ(copies, (std::map<EquipSlot, int>{{EquipSlot::Head, 1},
                                                {EquipSlot::Chest, 3},
                                                {EquipSlot::Back, 1},
                                                {EquipSlot::Legs, 5},
                                                {EquipSlot::Feet, 2},
                                                {EquipSlot::Hands, 2},
                                                {EquipSlot::Wrists, 2}}));
    EXPECT_EQ(MOUNTS[5].bone, "leg_l_pivot");
    EXPECT_EQ(MOUNTS[5].grip.r.x, 3.1415927f);
    // The keywords are compared as a sequence, so reordering them fails as well as changing them.
    EXPECT_EQ(std::vector<std::string_view>(MOUNTS[6].keywords.begin(), MOUNTS[6].keywords.end()),
              (std::vector<std::string_view>{"cuisse", "poleyn", "knee", "trouser", "pants", "leggings"}));
    EXPECT_EQ(MOUNTS[9].side, MountSide::Unmarked);
    EXPECT_EQ(MOUNTS[15].grip, make_grip({0, 0.186f, -0.003f}, {-0.031f, 0, -1.571f}, 0.8f));

    EXPECT_EQ(world::weapon::mount_default_grip(EquipSlot::Back), MOUNTS[4].grip);
    // Legs has five rows, and the default is the grip of the leg_l_pivot row, not that of a shin
    // or the hips.
    EXPECT_EQ(world::weapon::mount_default_grip(EquipSlot::Legs), MOUNTS[5].grip);
    for (EquipSlot s :
         {EquipSlot::Neck, EquipSlot::Finger1, EquipSlot::Finger2, EquipSlot::MainHand, EquipSlot::OffHand})
        EXPECT_FALSE(world::weapon::mount_default_grip(s)) << static_cast<int>(s);
    EXPECT_EQ(world::to_string(MountSide::Unmarked), "Unmarked");
}

// A stem is built from the lower-cased material and slot words and the body, and the item's number
// is dropped: Plate_Wrists_20 with "f" gives "armor/plate_wrists_f". Studded pieces share the
// leather files. Plate has stems for feet and wrists but none for the chest, and an unknown item
// gives no stem.
TEST(ArmorStem, ExamplesAndBadInput) {
    struct Case {
        const char* item;
        const char* body;
        std::optional<std::string> stem;
    } cases[] = {
        {"Chain_Legs_04", "m", "armor/chain_legs_m"},
        {"Plate_Feet_04", "m", "armor/plate_feet_m"},
        {"Plate_Wrists_20", "f", "armor/plate_wrists_f"},
        {"Studded_Hands_12", "f", "armor/leather_hands_f"},
        {"Leather_Chest_04", "f", "armor/leather_chest_f"},
        {"Leather_Head_08", "x", "armor/leather_head_x"},  // the body is inserted as given
        {"Plate_Chest_04", "m", std::nullopt},
        {"Cloth_Feet_04", "m", std::nullopt},
        {"Splint_Wrists_04", "m", std::nullopt},
        {"Cloak_04", "m", std::nullopt},
        {"Sword_04", "m", std::nullopt},
        {"Nope_99", "m", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(world::weapon::armor_stem(c.item, c.body), c.stem) << c.item;
}

// Over the whole item table the stems are exactly the skinned outfit files of
// the default art, and each names its item's slot.
TEST(ArmorStem, EveryItemAndBody) {
    // A set, because several items can share one stem, as items differing just in their number do.
    std::set<std::string> stems;
    for (const items::ItemDef& def : items::all_items()) {
        for (const char* body : {"m", "f"}) {
            const auto stem = world::weapon::armor_stem(def.key, body);
            if (!stem) continue;
            stems.insert(*stem);
            // The slot is dereferenced on the next line, so an item that has a stem but no slot
            // must stop the test first.
            ASSERT_TRUE(def.slot);
            std::string word = *def.slot;
            // The cast to unsigned char is required because std::tolower is undefined for negative
            // values other than EOF, which a plain char can hold.
            for (char& ch : word) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
            // This ties the two functions together: the slot word read back from a stem must be
            // the slot of the item that produced it.
            EXPECT_EQ(world::weapon::armor_stem_slot(*stem), word) << def.key;
            EXPECT_TRUE(stem->ends_with(std::string("_") + body)) << *stem;
        }
    }
    std::set<std::string> files;
    // Leather and chain each have six slots and two bodies, which makes 24 stems; the plate loop
    // below adds 4 for a total of 28.
    for (const char* m : {"leather", "chain"})
        for (const char* s : {"head", "chest", "legs", "hands", "feet", "wrists"})
            for (const char* b : {"m", "f"}) files.insert(std::string("armor/") + m + "_" + s + "_" + b);
    for (const char* s : {"feet", "wrists"})
        for (const char* b : {"m", "f"}) files.insert(std::string("armor/plate_") + s + "_" + b);
    // Equality works both ways: a stem without a listed file fails, and so does a listed file that
    // no item leads to.
    EXPECT_EQ(stems, files);
}

// The word is the part just before the body suffix, and a material in front of it is optional, so
// "armor/chest_m" also gives "chest". "armor/_m" gives a word that is present but empty, while
// "armor/chest", which has no suffix, gives none. The "armor/" prefix must match in case.
TEST(ArmorStemSlot, SlotWordOfAStem) {
    struct Case {
        const char* stem;
        std::optional<std::string_view> word;
    } cases[] = {
        {"armor/leather_chest_m", "chest"},
        {"armor/plate_wrists_f", "wrists"},
        {"armor/chest_m", "chest"},
        {"armor/_m", ""},
        {"armor/chest", std::nullopt},
        {"hair/hair_long", std::nullopt},
        {"outfits/male_ranger_acc", std::nullopt},
        {"Armor/leather_chest_m", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(world::weapon::armor_stem_slot(c.stem), c.word) << c.stem;
}

TEST(BoneAlias, PrefixedJointsOnly) {
    const std::pair<const char*, const char*> aliases[] = {
        {"mixamorig:Hips", "hips"},
        {"mixamorig:Neck", "neck"},
        {"mixamorig:Spine1", "spine_pivot"},
        {"mixamorig:LeftUpLeg", "leg_l_pivot"},
        {"mixamorig:RightUpLeg", "leg_r_pivot"},
        {"mixamorig:LeftLeg", "shin_l"},
        {"mixamorig:RightLeg", "shin_r"},
        {"mixamorig:LeftFoot", "foot_l"},
        {"mixamorig:RightFoot", "foot_r"},
        {"mixamorig:LeftArm", "arm_l"},
        {"mixamorig:RightArm", "arm_r"},
        {"mixamorig:LeftForeArm", "fore_l"},
        {"mixamorig:RightForeArm", "fore_r"},
        {"mixamorig:LeftHand", "hand_l"},
        {"mixamorig:RightHand", "hand_r"},
    };
    std::set<std::string_view> bones;
    for (auto [joint, bone] : aliases) {
        EXPECT_EQ(world::weapon::bone_alias(joint), bone) << joint;
        bones.insert(bone);
    }
    // The aliases must reach exactly the bones in RIG_BONES, so a bone added there needs a joint
    // in this list too.
    EXPECT_EQ(bones, std::set<std::string_view>(world::weapon::RIG_BONES.begin(), world::weapon::RIG_BONES.end()));
    // The whole name has to match in case and length, so the trailing space in the last entry is
    // enough to fail. The rig's own name "hips" is not an alias either.
    for (const char* other :
         {"mixamorig:Spine", "mixamorig:Head", "mixamorig:LeftHandIndex1", "hips", "mixamorig:hips", "mixamorig:Hips "})
        EXPECT_FALSE(world::weapon::bone_alias(other)) << other;
}

TEST(GripTransform, RotatesZThenYThenX) {
    constexpr float Q = 1.5707964f;
    const engine::Transform t = make_grip({1, 2, 3}, {Q, 0, Q}, 2.0f).transform();
    EXPECT_EQ(t.translation, glm::vec3(1, 2, 3));
    EXPECT_EQ(t.scale, glm::vec3(2.0f));
    // Z first takes +x to +y; X then takes +y to +z.
    const glm::vec3 x = t.rotation * glm::vec3(1, 0, 0);
    EXPECT_NEAR(x.x, 0.0f, 1e-6f);
    EXPECT_NEAR(x.y, 0.0f, 1e-6f);
    EXPECT_NEAR(x.z, 1.0f, 1e-6f);
    // All three axes at once equal the product Rx·Ry·Rz.
    const glm::vec3 r{0.3f, -1.1f, 2.0f};
    const glm::quat want = glm::angleAxis(r.x, glm::vec3(1, 0, 0)) * glm::angleAxis(r.y, glm::vec3(0, 1, 0)) *
                           glm::angleAxis(r.z, glm::vec3(0, 0, 1));
    const glm::quat got = make_grip({}, r, 1).transform().rotation;
    // A quaternion and its negative describe the same rotation, so the absolute value of the dot
    // product is compared with 1.
    EXPECT_NEAR(std::abs(glm::dot(got, want)), 1.0f, 1e-6f);
    EXPECT_EQ(world::ShieldGrip{}.grip.transform().scale, glm::vec3(0.9f));
}

TEST(LoadItem, LowerCasedItemPathOrNothing) {
    testing_support::TempDir dir;
    engine::AssetServer server(dir.path(), 1);
    // Just the handle's path is checked, so the temporary directory needs no model in it.
    // "#Scene0" selects the first scene of the glTF file.
    EXPECT_EQ(world::weapon::load_item(&server, "Sword_Wood_01").path(), "models/items/sword_wood_01.glb#Scene0");
    EXPECT_TRUE(world::weapon::load_item(nullptr, "Sword_04").is_null());
}

// The ancestor is the second argument and the candidate the third. Swapping them gives false, as
// the check with child and root shows.
TEST(IsDescendant, AnyDepthButNotItself) {
    engine::World w;
    const engine::Entity root = w.spawn();
    const engine::Entity child = w.spawn_child(root);
    const engine::Entity grandchild = w.spawn_child(child);
    const engine::Entity other = w.spawn();
    EXPECT_TRUE(world::weapon::is_descendant(w, root, child));
    EXPECT_TRUE(world::weapon::is_descendant(w, root, grandchild));
    EXPECT_FALSE(world::weapon::is_descendant(w, root, root));
    EXPECT_FALSE(world::weapon::is_descendant(w, child, root));
    EXPECT_FALSE(world::weapon::is_descendant(w, root, other));
}

TEST(GearAttach, AnchorByName) {
    world::GearAttach g;
    // The entity is built by hand and belongs to no world, which is enough because the anchor is
    // looked up by name alone.
    const engine::Entity e{3, 1};
    g.anchors["hand_r"] = e;
    EXPECT_EQ(g.anchor("hand_r"), e);
    EXPECT_FALSE(g.anchor("hand_l"));
}

}  // namespace
