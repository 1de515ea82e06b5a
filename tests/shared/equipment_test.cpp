/*
 * Checks the equipment rules from slot keys and class limits, through the choice of a free slot,
 * to the stats that worn items add up to. Worn equipment is a map from slot key to item key, both
 * plain text, so several tables include "Nothing", a key that names no item and must count as
 * absent rather than fail. The tests share no state but lean on the same item data: the Sword_08
 * damage seen in the attack table returns in the full stats. Changing an item's dice, armor or
 * speed therefore moves expected values in more than one test.
 */
#include "equipment.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

#include "config.hpp"

namespace {

using equipment::EquipmentMap;
using equipment::EquipSlot;
using Slots = std::vector<EquipSlot>;
using OptSlots = std::optional<Slots>;

constexpr EquipSlot MH = EquipSlot::MainHand;
constexpr EquipSlot OH = EquipSlot::OffHand;

// Keys are matched exactly, so wrong case, a missing digit or a stray space gives no slot. The
// display name "Main Hand" is rejected as a key too, so the two texts can't be exchanged.
TEST(EquipSlots, KeysAndDisplayNames) {
    for (EquipSlot s : equipment::ALL_SLOTS) EXPECT_EQ(equipment::slot_from_key(equipment::slot_key(s)), s);
    EXPECT_EQ(equipment::slot_from_key("Finger1"), EquipSlot::Finger1);
    EXPECT_EQ(equipment::slot_key(EquipSlot::Back), "Back");
    for (const char* bad : {"finger1", "Finger", "", "Main Hand", "MainHand "})
        EXPECT_EQ(equipment::slot_from_key(bad), std::nullopt) << bad;
    EXPECT_EQ(equipment::slot_display_name(MH), "Main Hand");
    EXPECT_EQ(equipment::slot_display_name(OH), "Off Hand");
    EXPECT_EQ(equipment::slot_display_name(EquipSlot::Finger2), "Finger 2");
    EXPECT_EQ(equipment::slot_display_name(EquipSlot::Wrists), "Wrists");
}

// Who may wear what where: every class against a spread of items, checked
// through both the slot list and every single slot.
TEST(EquipRules, ClassItemSlotTable) {
    struct Row {
        const char* item;
        // The optional has two kinds of "no". No value means the item can't be worn at all, like
        // bread or an unknown key; an empty list means it is equipment that this class may not
        // wear.
        OptSlots warrior, rogue, priest, other;
    };
    const Slots none{};
    // Lists are compared in order, so the rogue's dagger must offer the main hand before the off
    // hand.
    const Row rows[] = {
        {"Dagger_04", Slots{MH}, Slots{MH, OH}, none, Slots{MH}},
        {"Staff_12", Slots{MH}, none, Slots{MH}, none},
        {"Sword_08", Slots{MH}, none, none, none},
        {"Shield_04", Slots{OH}, none, none, none},
        {"Plate_Chest_20", Slots{EquipSlot::Chest}, none, none, none},
        {"Chain_Legs_08", Slots{EquipSlot::Legs}, none, none, none},
        {"Splint_Wrists_12", Slots{EquipSlot::Wrists}, none, none, none},
        {"Studded_Feet_16", Slots{EquipSlot::Feet}, Slots{EquipSlot::Feet}, none, none},
        {"Leather_Hands_04", Slots{EquipSlot::Hands}, Slots{EquipSlot::Hands}, none, none},
        {"Cloth_Head_04", Slots{EquipSlot::Head}, Slots{EquipSlot::Head}, Slots{EquipSlot::Head},
         Slots{EquipSlot::Head}},
        {"Cloak_04", Slots{EquipSlot::Back}, Slots{EquipSlot::Back}, Slots{EquipSlot::Back}, Slots{EquipSlot::Back}},
        {"Pickaxe_01", Slots{MH}, Slots{MH}, Slots{MH}, Slots{MH}},
        {"Bread", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {"House_Deed", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {"Nothing", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
    };
    for (const Row& r : rows) {
        // Class texts are exact: lower-case names are classes of their own.
        const std::pair<const char*, const OptSlots*> classes[] = {
            {"Warrior", &r.warrior}, {"Rogue", &r.rogue}, {"Priest", &r.priest},
            {"Mage", &r.other},      {"rogue", &r.other}, {"warrior", &r.other},
        };
        for (const auto& [cls, expected] : classes) {
            EXPECT_EQ(equipment::valid_equipment_slots_for(r.item, cls), *expected) << r.item << " / " << cls;
            for (EquipSlot s : equipment::ALL_SLOTS) {
                // The first test is whether a list exists at all, since searching an absent one
                // would be undefined. Both kinds of "no" end up as false for each slot, so the
                // single-slot check can't tell them apart.
                const bool listed =
                    *expected && std::find((*expected)->begin(), (*expected)->end(), s) != (*expected)->end();
                EXPECT_EQ(equipment::can_equip_in_slot(r.item, cls, s), listed)
                    << r.item << " / " << cls << " / " << equipment::slot_key(s);
            }
        }
    }
}

TEST(EquipRules, SlotsRegardlessOfClass) {
    // Without a class the dagger fits the main hand alone; the off hand in the table above comes
    // from the rogue's own rule.
    EXPECT_EQ(equipment::valid_equipment_slots("Dagger_04"), Slots{MH});
    EXPECT_EQ(equipment::valid_equipment_slots("Plate_Chest_20"), Slots{EquipSlot::Chest});
    EXPECT_EQ(equipment::valid_equipment_slots("Bread"), std::nullopt);
    EXPECT_EQ(equipment::valid_equipment_slots("Nothing"), std::nullopt);
}

TEST(EquipRules, EmptyEquipmentSlot) {
    struct Case {
        const char* what;
        EquipmentMap worn;
        const char* item;
        const char* cls;
        // A wish, not a demand: it wins when it is among the item's slots for the class and is
        // free. Otherwise the first free candidate is taken, so a rogue who prefers an occupied
        // main hand gets the off hand.
        std::optional<EquipSlot> preferred;
        // No value covers each kind of refusal: candidates taken or blocked, wrong class, or not
        // equipment.
        std::optional<EquipSlot> expected;
    };
    // A staff in the main hand also closes the off hand, although the map has no entry there. A
    // rogue's dagger then finds neither hand free, even when the off hand is preferred.
    const Case cases[] = {
        {"free hands, no preference", {}, "Dagger_04", "Rogue", std::nullopt, MH},
        {"preferred off hand is free", {}, "Dagger_04", "Rogue", OH, OH},
        {"main hand taken", {{"MainHand", "Dagger_08"}}, "Dagger_04", "Rogue", std::nullopt, OH},
        {"preferred taken falls back", {{"MainHand", "Dagger_08"}}, "Dagger_04", "Rogue", MH, OH},
        {"preference outside the candidates", {}, "Dagger_04", "Rogue", EquipSlot::Head, MH},
        {"both hands taken",
         {{"MainHand", "Dagger_08"}, {"OffHand", "Dagger_12"}},
         "Dagger_04",
         "Rogue",
         std::nullopt,
         std::nullopt},
        {"off hand blocked by a staff", {{"MainHand", "Staff_04"}}, "Shield_04", "Warrior", std::nullopt, std::nullopt},
        {"blocked off hand even when preferred", {{"MainHand", "Staff_04"}}, "Dagger_04", "Rogue", OH, std::nullopt},
        {"a one-handed main hand blocks nothing", {{"MainHand", "Sword_04"}}, "Shield_04", "Warrior", std::nullopt, OH},
        {"main hand naming nothing blocks nothing",
         {{"MainHand", "Nothing"}},
         "Shield_04",
         "Warrior",
         std::nullopt,
         OH},
        {"class may not wear it", {}, "Plate_Chest_20", "Rogue", std::nullopt, std::nullopt},
        {"not equipment", {}, "Bread", "Warrior", std::nullopt, std::nullopt},
        {"armour into its slot",
         {{"Head", "Cloth_Head_04"}},
         "Plate_Chest_20",
         "Warrior",
         EquipSlot::Chest,
         EquipSlot::Chest},
        {"armour slot taken", {{"Chest", "Cloth_Chest_04"}}, "Plate_Chest_20", "Warrior", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(equipment::empty_equipment_slot(c.worn, c.item, c.cls, c.preferred), c.expected) << c.what;
}

TEST(EquipStats, AttackStats) {
    using Dice = equipment::DiceList;
    struct Case {
        std::int32_t main;
        EquipmentMap worn;
        std::int32_t bonus;
        Dice dice;
    };
    // The bonus is the attribute plus what the weapons add, and each full 5 points of the
    // attribute give one more d4, listed after the weapon dice. With attribute 12, Sword_08 brings
    // 12 and 4d4, so the result is 24 with 4d4 and 2d4. At 4 the extra entry is left out rather
    // than listed as zero dice, and a negative attribute lowers the bonus but takes no dice away.
    // A sword worn on the head adds nothing.
    const Case cases[] = {
        {12, {{"MainHand", "Sword_08"}}, 24, {{4, 4}, {2, 4}}},
        {4, {{"MainHand", "Sword_08"}}, 16, {{4, 4}}},
        {5, {}, 5, {{1, 4}}},
        {0, {}, 0, {}},
        {-7, {{"MainHand", "Sword_04"}}, -1, {{2, 4}}},
        {10, {{"MainHand", "Dagger_08"}, {"OffHand", "Dagger_04"}}, 10, {{4, 4}, {2, 4}, {2, 4}}},
        {10, {{"MainHand", "Pickaxe_01"}, {"OffHand", "Shield_20"}}, 13, {{1, 4}, {2, 4}}},
        {3, {{"MainHand", "Nothing"}, {"Head", "Sword_20"}}, 3, {}},
        // The attribute may sit at the edge of the range: the bonus saturates.
        {std::numeric_limits<std::int32_t>::max(),
         {{"MainHand", "Sword_20"}},
         std::numeric_limits<std::int32_t>::max(),
         {{10, 4}, {429496729, 4}}},
    };
    for (const Case& c : cases) {
        const auto got = equipment::attack_stats(c.main, c.worn);
        EXPECT_EQ(got.bonus, c.bonus) << c.main;
        EXPECT_EQ(got.dice, c.dice) << c.main;
    }
}

TEST(EquipStats, StatsFor) {
    const EquipmentMap worn = {{"MainHand", "Sword_08"}, {"Chest", "Plate_Chest_20"}};
    // The numbers are strength, vitality, agility, intelligence and willpower, in that order. They
    // differ from each other, so two swapped arguments would show up in the checks below.
    const equipment::Stats s = equipment::stats_for("Warrior", 12, 7, 100, 3, 9, worn);
    EXPECT_EQ(s.strength, 12);
    EXPECT_EQ(s.vitality, 7);
    EXPECT_EQ(s.agility, 100);
    EXPECT_EQ(s.intelligence, 3);
    EXPECT_EQ(s.willpower, 9);
    EXPECT_EQ(s.evasion, config::evasion_chance(100));
    EXPECT_EQ(s.max_mana, 30);
    EXPECT_EQ(s.armor, 120);
    EXPECT_EQ(s.base_damage, 24);
    EXPECT_EQ(s.dice, (equipment::DiceList{{4, 4}, {2, 4}}));
    EXPECT_EQ(s.max_health, 70);
    // A d4 averages 2.5, so 4d4 and 2d4 count as 10 and 5. With the bonus of 24 a swing does 39,
    // and the sword takes 2.5 seconds for it.
    EXPECT_EQ(s.dps, (10.0f + 5.0f + 24.0f) / 2.5f);  // 15.6

    // A rogue swings with agility; without weapons the swing takes 2 seconds.
    const equipment::Stats r = equipment::stats_for("Rogue", 50, 0, 10, -4, 0, {});
    EXPECT_EQ(r.base_damage, 10);
    EXPECT_EQ(r.dice, (equipment::DiceList{{2, 4}}));
    EXPECT_EQ(r.dps, 7.5f);
    EXPECT_EQ(r.max_mana, 0);

    // Any other class text, lower-case "rogue" included, uses strength.
    EXPECT_EQ(equipment::stats_for("rogue", 50, 0, 10, 0, 0, {}).base_damage, 50);

    // Two daggers: 1.5 seconds per swing.
    const EquipmentMap daggers = {{"MainHand", "Dagger_08"}, {"OffHand", "Dagger_08"}};
    // Each dagger averages 10, and agility 4 adds its 4 points but is too low for a die.
    EXPECT_EQ(equipment::stats_for("Rogue", 0, 0, 4, 0, 0, daggers).dps, (10.0f + 10.0f + 4.0f) / 1.5f);
}

TEST(EquipStats, SpeedArmorHealthAndIcon) {
    // Speed comes from the main hand alone. An empty hand, an unknown item or a dagger in the off
    // hand leaves the unarmed 2 seconds.
    const std::pair<EquipmentMap, float> speeds[] = {
        {{}, 2.0f},
        {{{"MainHand", "Pickaxe_01"}}, 2.5f},
        {{{"MainHand", "Sword_04"}}, 2.5f},
        {{{"MainHand", "Dagger_04"}}, 1.5f},
        {{{"MainHand", "Staff_20"}}, 4.0f},
        {{{"MainHand", "Nothing"}}, 2.0f},
        {{{"OffHand", "Dagger_04"}}, 2.0f},
    };
    for (const auto& [worn, speed] : speeds) EXPECT_EQ(equipment::weapon_attack_speed(worn), speed);

    const EquipmentMap worn = {
        {"Head", "Plate_Head_20"}, {"OffHand", "Shield_04"}, {"Back", "Cloak_08"}, {"Legs", "Nothing"}};
    // Head, off hand and back add 100, 32 and 8; the unknown item on the legs adds nothing and
    // doesn't spoil the sum.
    EXPECT_EQ(equipment::total_armor(worn), 100 + 32 + 8);
    EXPECT_EQ(equipment::total_armor({}), 0);
    EXPECT_EQ(equipment::max_health_bonus(worn), 0);
    EXPECT_EQ(equipment::max_health(7, worn), 70);
    // Health is ten times vitality and saturates at both ends of the range. Unlike maximum mana it
    // isn't held at zero, so a negative vitality gives negative health.
    EXPECT_EQ(equipment::max_health(std::numeric_limits<std::int32_t>::max(), {}),
              std::numeric_limits<std::int32_t>::max());
    EXPECT_EQ(equipment::max_health(std::numeric_limits<std::int32_t>::min(), {}),
              std::numeric_limits<std::int32_t>::min());

    EXPECT_EQ(equipment::main_hand_weapon_image({{"MainHand", "Sword_12"}}), "sword_12");
    EXPECT_EQ(equipment::main_hand_weapon_image({{"MainHand", "Axe_01"}}), "axe_01");
    EXPECT_EQ(equipment::main_hand_weapon_image({}), "Fist01");
    EXPECT_EQ(equipment::main_hand_weapon_image({{"MainHand", "Nothing"}}), "Fist01");
    // What matters is the hand that holds the staff: in the off hand itself it blocks nothing.
    EXPECT_FALSE(equipment::offhand_blocked({{"OffHand", "Staff_04"}}));
    EXPECT_TRUE(equipment::offhand_blocked({{"MainHand", "Staff_04"}}));
}

TEST(EquipStats, DiceSuffix) {
    EXPECT_EQ(equipment::dice_suffix({{4, 4}, {2, 4}}), " + 4d4 + 2d4");
    EXPECT_EQ(equipment::dice_suffix({}), "");
    // The count is printed as it is, sign included; a negative one is neither dropped nor merged
    // into the plus.
    EXPECT_EQ(equipment::dice_suffix({{-1, 6}}), " + -1d6");
}

TEST(EquipRules, VendorSortOrder) {
    // Equal numbers are allowed, so the order groups goods and doesn't rank each one: cheese, coin
    // and deed share 2, pickaxe and dagger share 10. An unknown key gets 999, behind the other
    // goods listed here.
    const std::pair<const char*, std::int64_t> cases[] = {
        {"Bread", 1},
        {"Cheese", 2},
        {"GoldCoin", 2},
        {"House_Deed", 2},
        {"Pickaxe_01", 10},
        {"Dagger_04", 10},
        {"Shield_04", 11},
        {"Cloth_Head_04", 12},
        {"Plate_Chest_20", 14},
        {"Leather_Legs_08", 15},
        {"Studded_Feet_12", 16},
        {"Chain_Wrists_16", 17},
        {"Splint_Hands_20", 18},
        {"Cloak_04", 21},
        {"Nothing", 999},
    };
    for (auto [key, order] : cases) EXPECT_EQ(equipment::vendor_sort_order(key), order) << key;
}

}  // namespace
