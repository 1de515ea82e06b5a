// The art generator keeps its own copy of the grips it authors the models
// through (it must not link the game); this pins that copy to the game's.
#include <gtest/gtest.h>

#include <string>

#include "grips.hpp"
#include "items.hpp"
#include "rig.hpp"
#include "world/weapon.hpp"

namespace {

void expect_same(const assetgen::Grip& art, std::string_view bone, const world::Grip& game, const std::string& what) {
    EXPECT_EQ(assetgen::kJointNames[static_cast<std::size_t>(art.bone)], bone) << what;
    EXPECT_EQ(art.t, game.t) << what;
    EXPECT_EQ(art.r, game.r) << what;
    EXPECT_EQ(art.s, game.s) << what;
}

// Every held item of the table, with the grip the game gives it on the
// default rig (whose hand nodes are named "hand_r" and "hand_l").
TEST(AssetgenGrips, HeldModelsUseTheGamesGrips) {
    const world::HeldGrips held;
    int checked = 0;
    for (const items::ItemDef& def : items::all_items()) {
        if (def.slot != "MainHand" && def.slot != "OffHand") continue;
        const std::string& k = def.key;
        const assetgen::Grip* art = k.starts_with("Sword_")     ? &assetgen::grip::sword
                                    : k.starts_with("Dagger_")  ? &assetgen::grip::dagger
                                    : k.starts_with("Staff_")   ? &assetgen::grip::staff
                                    : k.starts_with("Axe_")     ? &assetgen::grip::axe
                                    : k.starts_with("Pickaxe_") ? &assetgen::grip::pickaxe
                                    : k.starts_with("Shield_")  ? &assetgen::grip::shield
                                                                : nullptr;
        ASSERT_NE(art, nullptr) << k << " has no grip in the generator";
        const bool off = def.slot == "OffHand";
        const std::string bone = off ? "hand_l" : "hand_r";
        const world::Grip fallback = off ? world::ShieldGrip{}.grip : world::WeaponGrip{}.grip;
        expect_same(*art, bone, world::weapon::held_grip_on(held, k, bone, bone, fallback), k);
        ++checked;
    }
    EXPECT_EQ(checked, 22);
}

TEST(AssetgenGrips, MountRowsAreTheGamesRows) {
    ASSERT_EQ(assetgen::kMounts.size(), world::weapon::MOUNTS.size());
    for (std::size_t row = 0; row < assetgen::kMounts.size(); ++row) {
        const world::Mount& m = world::weapon::MOUNTS[row];
        expect_same(assetgen::kMounts[row], m.bone, m.grip, "row " + std::to_string(row));
    }
}

}  // namespace
