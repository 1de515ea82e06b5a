/*
 * Pins the item table and what is derived from it: lookup by key, generated gear, prices, drop
 * pools and tooltip text. Expected values are written as literals, so a change to a formula or to
 * the table order shows up here even when the code still agrees with itself. The table starts with
 * ten fixed items and goes on with gear grouped by level, and the counts, positions and pool sizes
 * below rest on that layout.
 */
#include "items.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

using items::ItemDef;

// Looks up an item and records a failure if it is missing, then hands back an empty definition so
// that the test can go on without a null pointer. ASSERT_NE cannot be used here, because it
// returns without a value and this function has a result.
const ItemDef& item(std::string_view key) {
    const ItemDef* d = items::item_by_name(key);
    EXPECT_NE(d, nullptr) << key;
    // Static, because the function returns a reference that must outlive the call.
    static const ItemDef none{};
    return d ? *d : none;
}

TEST(ItemTable, OrderAndCount) {
    const auto& all = items::all_items();
    // Ten fixed items plus 205 generated ones. This is an assertion because the fixed indexes
    // below would otherwise read past the end of a shorter table.
    ASSERT_EQ(all.size(), 215u);
    EXPECT_EQ(all[0].key, "Bread");
    EXPECT_EQ(all[9].key, "Tavern_Deed");
    EXPECT_EQ(all[10].key, "Cloth_Head_04");
    // Gear comes in blocks of 41 per level: indexes 10 to 50 are level 4, and level 8 starts at
    // 51.
    EXPECT_EQ(all[46].key, "Cloak_04");
    EXPECT_EQ(all[50].key, "Staff_04");
    EXPECT_EQ(all[51].key, "Cloth_Head_08");
    EXPECT_EQ(all.back().key, "Staff_20");
    EXPECT_EQ(items::gen_gear().size(), 205u);

    // Duplicate keys would collapse in the set, so its final size of 215 proves that all keys
    // differ.
    std::set<std::string> keys;
    for (std::size_t i = 0; i < all.size(); ++i) {
        keys.insert(all[i].key);
        // The lookup hands out the table's own definition.
        EXPECT_EQ(items::item_by_name(all[i].key), &all[i]);
        // The kinds of the fixed items are numbered like their positions, and all generated gear
        // shares the value 10. Inserting or moving a fixed item means changing the enum and the
        // table together.
        EXPECT_EQ(static_cast<int>(all[i].kind), i < 10 ? static_cast<int>(i) : 10);
    }
    EXPECT_EQ(keys.size(), 215u);
}

TEST(ItemTable, LookupIsExact) {
    // Near misses must not match: there is no case folding, trimming or padding of the number.
    for (const char* key : {"bread", "Bread ", "", "Sword_8", "sword_08", "Nothing"})
        EXPECT_EQ(items::item_by_name(key), nullptr) << key;
}

TEST(ItemTable, FixedItems) {
    const ItemDef& bread = item("Bread");
    EXPECT_EQ(bread.use_action, "food_buff");
    EXPECT_EQ(bread.stack_size, 20);
    EXPECT_EQ(bread.item_type, items::ItemType::Food);
    EXPECT_FALSE(bread.slot);

    const ItemDef& pick = item("Pickaxe_01");
    EXPECT_EQ(pick.name, "Pickaxe");
    EXPECT_EQ(pick.icon, "pickaxe_01");
    EXPECT_EQ(pick.slot, "MainHand");
    EXPECT_EQ(pick.damage_bonus, 3);
    EXPECT_EQ(pick.dice_count, 1);
    // The pickaxe goes into the main hand but has no hand kind, so code that reads hand_kind must
    // cope with its absence even for a main-hand item.
    EXPECT_FALSE(pick.hand_kind);

    // Icons of fixed items are not simply the key in lower case, as this one shows.
    EXPECT_EQ(item("House_Deed").icon, "HouseDeed");
    EXPECT_EQ(item("Tavern_Deed").use_action, "place_house");

    // Gathering the keys in a set compares the whole group at once, so an item wrongly marked
    // stackable fails as surely as one that lost the mark.
    std::set<std::string> stackable;
    for (const ItemDef& d : items::all_items())
        if (d.stackable) stackable.insert(d.key);
    EXPECT_EQ(stackable, (std::set<std::string>{"Bread", "Cheese", "GoldCoin", "Stone_01", "Log_01"}));
}

TEST(ItemTable, GeneratedGear) {
    const ItemDef& jerkin = item("Leather_Chest_08");
    // Gear names are built from a word for the level, the material and the piece. The levels 4, 8,
    // 12, 16 and 20 give Simple, Sturdy, Fine, Superior and Masterwork.
    EXPECT_EQ(jerkin.name, "Sturdy Leather Jerkin");
    EXPECT_EQ(jerkin.armor, 20);
    EXPECT_EQ(jerkin.icon, "leather_chest_08");
    EXPECT_EQ(jerkin.armor_kind, items::ArmorKind::Leather);
    EXPECT_EQ(jerkin.level, 8);

    const ItemDef& cuirass = item("Splint_Chest_20");
    EXPECT_EQ(cuirass.name, "Masterwork Splint Mail Cuirass");
    EXPECT_EQ(cuirass.armor, 90);

    EXPECT_EQ(item("Leather_Head_04").armor, 6);
    EXPECT_EQ(item("Cloth_Wrists_12").armor, 6);
    EXPECT_EQ(item("Studded_Wrists_16").name, "Superior Studded Leather Bracers");
    EXPECT_EQ(item("Chain_Legs_12").name, "Fine Chainmail Leggings");
    EXPECT_EQ(item("Plate_Head_04").name, "Simple Plate Greathelm");

    // A cloak's armor equals its level, and a shield's is eight times it: 12 * 8 = 96.
    EXPECT_EQ(item("Cloak_16").armor, 16);
    EXPECT_EQ(item("Cloak_16").slot, "Back");
    EXPECT_EQ(item("Shield_12").armor, 96);
    EXPECT_EQ(item("Shield_12").slot, "OffHand");

    const ItemDef& sword = item("Sword_20");
    // A sword adds one and a half times its level, 20 * 1.5 = 30, and rolls half its level in
    // dice, 10.
    EXPECT_EQ(sword.damage_bonus, 30);
    EXPECT_EQ(sword.dice_count, 10);
    EXPECT_EQ(sword.hand_kind, items::HandKind::Sword);
    EXPECT_FALSE(sword.two_handed);

    const ItemDef& dagger = item("Dagger_12");
    // Daggers roll dice by level like swords but get no flat bonus, so their damage spreads more
    // widely.
    EXPECT_EQ(dagger.damage_bonus, 0);
    EXPECT_EQ(dagger.dice_count, 6);

    const ItemDef& staff = item("Staff_04");
    EXPECT_TRUE(staff.two_handed);
    EXPECT_EQ(staff.damage_bonus, 6);
    EXPECT_EQ(staff.icon, "staff_04");

    // These hold for all generated gear, armor included: a chest piece also has four-sided dice,
    // so dice_sides alone does not tell a weapon.
    for (const ItemDef& d : items::gen_gear()) {
        EXPECT_EQ(d.stack_size, 1) << d.key;
        EXPECT_EQ(d.dice_sides, 4) << d.key;
        EXPECT_EQ(d.item_type, items::ItemType::Equipment) << d.key;
        EXPECT_TRUE(d.description.empty()) << d.key;
        EXPECT_FALSE(d.use_action) << d.key;
    }
}

TEST(ItemPrices, TierBasePrice) {
    // Only the five gear levels have a price. A level between or beyond them gives 0; nothing is
    // interpolated.
    const std::pair<int, long long> cases[] = {{4, 10}, {8, 100}, {12, 500}, {16, 2'500}, {20, 15'000},
                                               {5, 0},  {0, 0},   {-4, 0},   {24, 0}};
    for (auto [level, price] : cases) EXPECT_EQ(items::dagger_price(level), price) << level;
}

TEST(ItemPrices, VendorPrice) {
    struct Case {
        const char* key;
        long long price;
    };
    // Prices are fractions of the dagger price for the level, and rounding differs by item.
    // Shields fit 8/3 with the fraction dropped: 100 * 8/3 = 266.67 gives 266. Leather chests fit
    // 5/6 rounded to nearest: 500 * 5/6 = 416.67 gives 417. Fixed items give 0.
    const Case cases[] = {
        {"Shield_04", 26},
        {"Shield_08", 266},
        {"Shield_20", 40'000},
        {"Sword_04", 15},
        {"Sword_16", 3'750},
        {"Staff_12", 1'000},
        {"Dagger_20", 15'000},
        {"Cloak_20", 15'000},
        {"Cloth_Head_04", 2},
        {"Leather_Chest_04", 8},
        {"Leather_Chest_08", 83},
        {"Leather_Chest_12", 417},
        {"Leather_Chest_16", 2'083},
        {"Leather_Chest_20", 12'500},
        {"Plate_Chest_04", 20},
        {"Plate_Chest_20", 30'000},
        {"Bread", 0},
        {"Pickaxe_01", 0},
        {"House_Deed", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(items::vendor_price(item(c.key)), c.price) << c.key;

    // Only the level decides whether there is a price at all.
    ItemDef odd = item("Sword_08");
    // This changes a copy, so the shared table keeps its level 8 for the other tests.
    odd.level = 9;
    EXPECT_EQ(items::vendor_price(odd), 0);
}

TEST(ItemPrices, BuyRetiredAndSellAnchor) {
    EXPECT_EQ(items::base_buy_price("Cheese"), 3);
    EXPECT_EQ(items::base_buy_price("Axe_01"), 20);
    // No price is an empty optional, which a caller must not confuse with a price of zero.
    EXPECT_EQ(items::base_buy_price("GoldCoin"), std::nullopt);
    EXPECT_EQ(items::retired_value("Bracers_Copper_01"), 10);
    EXPECT_EQ(items::retired_value("Shield_Steel_01"), 500);
    EXPECT_EQ(items::retired_value("Helmet_Steel_01"), std::nullopt);

    // Zero and "no anchor" are different answers: House_Deed has an anchor of 0, GoldCoin has
    // none. Generated gear uses its vendor price, 100 * 1.5 = 150 for Sword_08.
    const std::pair<const char*, std::optional<long long>> anchors[] = {
        {"Bread", 1},
        {"Log_01", 8},
        {"GoldCoin", std::nullopt},
        {"House_Deed", 0},
        {"Sword_Iron_01", 100},
        {"Sword_Iron_02", std::nullopt},
        {"Sword_08", 150},
        {"Nothing", std::nullopt},
    };
    for (const auto& [key, anchor] : anchors) EXPECT_EQ(items::item_sell_anchor(key), anchor) << key;
}

TEST(ItemPrices, DropPool) {
    // The limit is exclusive: 12 lets in levels 4 and 8, 2 * 41 = 82 items, in table order. The
    // fixed items are not in the pool, so even the largest limit gives 205.
    const auto below12 = items::drop_pool(12);
    ASSERT_EQ(below12.size(), 82u);
    EXPECT_EQ(below12.front()->key, "Cloth_Head_04");
    EXPECT_EQ(below12.back()->key, "Staff_08");
    EXPECT_TRUE(items::drop_pool(4).empty());
    EXPECT_TRUE(items::drop_pool(-100).empty());
    EXPECT_EQ(items::drop_pool(5).size(), 41u);
    EXPECT_EQ(items::drop_pool(21).size(), 205u);
    EXPECT_EQ(items::drop_pool(2'147'483'647).size(), 205u);
}

TEST(ItemTooltip, ExactTexts) {
    struct Case {
        const char* key;
        bool detailed;
        const char* text;
    };
    // The detailed form adds level, dice, DPS and price. Sword_08 rolls 4d4 + 12, so 4 + 12 = 16
    // up to 16 + 12 = 28, and its average of 22 over 2.5 seconds is 8.8. A hundred copper make a
    // silver and a hundred silver a gold; parts that are zero are left out, and so is the whole
    // price line when there is no price.
    const Case cases[] = {
        {"Sword_08", true,
         "Sturdy Sword\nType : Equipment\nSlot : Main Hand\nDamage : 16 - 28\nWarrior only\n"
         "Item Level : 8\nDice : 4d4 + 12\nDPS : 8.8\nPrice : 1s 50c"},
        {"Sword_08", false, "Sturdy Sword\nType : Equipment\nSlot : Main Hand\nDamage : 16 - 28\nWarrior only"},
        {"Bread", true, "Bread\nType : Food\nRestores 2 HP/s for 60s. Buff stops on combat."},
        {"Bread", false, "Bread\nType : Food\nRestores 2 HP/s for 60s. Buff stops on combat."},
        {"Pickaxe_01", true, "Pickaxe\nType : Equipment\nSlot : Main Hand\nDamage : 4 - 7\nDice : 1d4 + 3\nDPS : 2.2"},
        {"Staff_20", false,
         "Masterwork Staff\nType : Equipment\nSlot : Two-Handed\nDamage : 40 - 70\nWarrior & Priest"},
        {"Cloak_12", true, "Fine Cloak\nType : Equipment\nSlot : Back\nArmor : 12\nItem Level : 12\nPrice : 5s"},
        {"Dagger_04", true,
         "Simple Dagger\nType : Equipment\nSlot : Main Hand\nDamage : 2 - 8\n"
         "Warrior & Rogue : also Off Hand\nItem Level : 4\nDice : 2d4 + 0\nDPS : 3.3\nPrice : 10c"},
        {"Shield_16", true,
         "Superior Shield\nType : Equipment\nSlot : Off Hand\nArmor : 128\nWarrior only\n"
         "Item Level : 16\nPrice : 66s 66c"},
        {"Studded_Feet_20", true,
         "Masterwork Studded Leather Boots\nType : Equipment\nSlot : Feet\nArmor : 40\n"
         "Warrior & Rogue\nItem Level : 20\nPrice : 1g"},
        {"Chain_Hands_04", false,
         "Simple Chainmail Gauntlets\nType : Equipment\nSlot : Hands\nArmor : 10\nWarrior only"},
        {"GoldCoin", true, "GoldCoin\nType : Currency\nShiny!\nRight-click : convert the stack to copper (1:1)."},
        {"Chapel_Deed", true,
         "Chapel Deed\nType : Deed\nRight-click, then click a spot.\n4x6 on grass, next to a road.\n"
         "No extra character slots."},
        {"Log_01", false, "Log\nType : Material\nChopped from trees."},
    };
    // Whole texts are compared, so the order of the lines and the missing newline at the end count
    // too.
    for (const Case& c : cases) EXPECT_EQ(item(c.key).full_tooltip(c.detailed), c.text) << c.key;
}

TEST(ItemTooltip, DpsRounding) {
    // Staves: 2.75, 5.5, 8.25 and 13.75 damage per second; exact ties round
    // to the even digit.
    const std::pair<const char*, const char*> cases[] = {
        {"Staff_04", "DPS : 2.8"},  {"Staff_08", "DPS : 5.5"},   {"Staff_12", "DPS : 8.2"},  {"Staff_16", "DPS : 11.0"},
        {"Staff_20", "DPS : 13.8"}, {"Dagger_20", "DPS : 16.7"}, {"Sword_20", "DPS : 22.0"}, {"Axe_01", "DPS : 2.2"},
    };
    // The newlines on both sides make this match a complete line, so "DPS : 2.2" would not be
    // found inside "DPS : 2.25". The one added to the tooltip is needed when DPS is the last line,
    // as for Axe_01.
    for (const auto& [key, line] : cases)
        EXPECT_NE((item(key).full_tooltip(true) + "\n").find("\n" + std::string(line) + "\n"), std::string::npos)
            << key << ": " << item(key).full_tooltip(true);
}

TEST(ItemTooltip, SlotTextOutsideTheSlotList) {
    // A copy of a cloak, because its armor line follows the slot line and gives the searches below
    // their closing newline.
    ItemDef ring = item("Cloak_04");
    // A slot name ending in a digit gets a space before it, while a plain one is shown as it
    // stands.
    ring.slot = "Finger1";
    EXPECT_NE(ring.full_tooltip(false).find("Slot : Finger 1\n"), std::string::npos);
    ring.slot = "Finger";
    EXPECT_NE(ring.full_tooltip(false).find("Slot : Finger\n"), std::string::npos);
}

}  // namespace
