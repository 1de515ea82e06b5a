/*
 * Builds the item table once from a hand-written list and generated gear, then answers lookups,
 * prices, drop pools and tooltips from it. The first call to all_items or item_by_name triggers
 * the build; afterwards the table is only read, and the pointers handed out stay valid while it
 * lives. Each gear piece is computed from its tier level, which also selects its price. Lookups by
 * key tell unknown items apart with nullptr or none.
 */
#include "items.hpp"
#include "numeric.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <unordered_map>
#include <utility>

#include "config.hpp"
#include "equipment.hpp"

namespace items {
namespace {

// The level scales armor and damage, ends the item key and selects the price. A tier whose level
// is missing from dagger_price would be priced at 0 and left out of drop_pool.
struct Tier {
    std::int32_t level;
    std::string_view word;
};

constexpr std::array<Tier, 5> TIERS{{
    {4, "Simple"},
    {8, "Sturdy"},
    {12, "Fine"},
    {16, "Superior"},
    {20, "Masterwork"},
}};

// The order is the slot index of both tables below, and each word has to equal a slot key of
// equipment.cpp.
constexpr std::array<std::string_view, 6> ARMOR_SLOTS{"Head", "Chest", "Legs", "Hands", "Feet", "Wrists"};

// The order is the kind index of both tables below.
constexpr std::array<ArmorKind, 6> ARMOR_KINDS{ArmorKind::Cloth, ArmorKind::Leather, ArmorKind::Studded,
                                               ArmorKind::Chain, ArmorKind::Splint,  ArmorKind::Plate};

// [slot][kind], slots in ARMOR_SLOTS order, kinds in value order.
constexpr std::int32_t ARMOR_FACTOR[6][6] = {
    {1, 3, 4, 6, 8, 10},  // Head
    {3, 5, 6, 8, 9, 12},  // Chest
    {2, 3, 4, 6, 8, 10},  // Legs
    {1, 2, 4, 5, 7, 8},   // Hands
    {1, 2, 4, 5, 7, 8},   // Feet
    {1, 2, 4, 5, 7, 8},   // Wrists
};

// [kind][slot]
constexpr std::string_view PIECE_WORD[6][6] = {
    {"Hood", "Robe", "Trousers", "Mitts", "Shoes", "Wraps"},
    {"Cap", "Jerkin", "Pants", "Gloves", "Boots", "Bands"},
    {"Coif", "Vest", "Pants", "Gloves", "Boots", "Bracers"},
    {"Coif", "Hauberk", "Leggings", "Gauntlets", "Boots", "Bracers"},
    {"Helm", "Cuirass", "Greaves", "Gauntlets", "Sabatons", "Vambraces"},
    {"Greathelm", "Cuirass", "Greaves", "Gauntlets", "Sabatons", "Vambraces"},
};

// Pads tier levels so that level 4 ends its keys in "04", as in "Sword_04".
std::string two_digits(std::int32_t n) {
    std::string s = std::to_string(n);
    if (n >= 0 && s.size() < 2) s.insert(0, 1, '0');
    return s;
}

// Touches only A to Z, so the result does not depend on the locale.
std::string lower_ascii(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// Level 0 marks these items as outside the tiers: vendor_price gives 0 for them and drop_pool
// skips them. Neither armor nor a hand kind is set here.
ItemDef fixed(ItemKind kind, std::string key, std::string name, std::string icon, std::optional<std::string> slot,
              std::optional<std::string> use_action, ItemType type, std::int32_t stack_size, std::int32_t bonus,
              std::int32_t dice_count, std::vector<std::string> description) {
    ItemDef d;
    d.slot = std::move(slot);
    d.use_action = std::move(use_action);
    d.key = std::move(key);
    d.name = std::move(name);
    d.icon = std::move(icon);
    d.description = std::move(description);
    d.stack_size = stack_size;
    d.damage_bonus = bonus;
    d.dice_count = dice_count;
    d.dice_sides = 4;
    d.level = 0;
    d.kind = kind;
    d.item_type = type;
    d.stackable = stack_size > 1;
    return d;
}

std::vector<ItemDef> fixed_items() {
    const std::string right_click = "Right-click, then click a spot.";
    std::vector<ItemDef> v;
    v.reserve(10);
    v.push_back(fixed(ItemKind::Bread, "Bread", "Bread", "Bread", std::nullopt, "food_buff", ItemType::Food, 20, 0, 0,
                      {"Restores 2 HP/s for 60s. Buff stops on combat."}));
    v.push_back(fixed(ItemKind::Cheese, "Cheese", "Cheese", "Cheese", std::nullopt, "food_buff", ItemType::Food, 20, 0,
                      0, {"Restores 4 HP/s for 60s. Buff stops on combat."}));
    v.push_back(fixed(ItemKind::GoldCoin, "GoldCoin", "GoldCoin", "GoldCoin", std::nullopt, std::nullopt,
                      ItemType::Currency, 100, 0, 0, {"Shiny!", "Right-click : convert the stack to copper (1:1)."}));
    // The tools are main-hand gear without a hand kind, so every class may wield them and they
    // swing at the default 2.5 seconds. Bonus 3 with one four-sided die gives 4 - 7 damage.
    v.push_back(fixed(ItemKind::Pickaxe, "Pickaxe_01", "Pickaxe", "pickaxe_01", "MainHand", std::nullopt,
                      ItemType::Equipment, 1, 3, 1, {}));
    v.push_back(
        fixed(ItemKind::Axe, "Axe_01", "Axe", "axe_01", "MainHand", std::nullopt, ItemType::Equipment, 1, 3, 1, {}));
    v.push_back(fixed(ItemKind::Stone, "Stone_01", "Stone", "Stone_01", std::nullopt, std::nullopt, ItemType::Material,
                      99, 0, 0, {"Mined from boulders."}));
    v.push_back(fixed(ItemKind::Log, "Log_01", "Log", "Log_01", std::nullopt, std::nullopt, ItemType::Material, 99, 0,
                      0, {"Chopped from trees."}));
    v.push_back(fixed(ItemKind::HouseDeed, "House_Deed", "House Deed", "HouseDeed", std::nullopt, "place_house",
                      ItemType::Deed, 1, 0, 0, {right_click, "2x3 on grass, next to a road.", "+2 character slots."}));
    v.push_back(fixed(ItemKind::ChapelDeed, "Chapel_Deed", "Chapel Deed", "ChapelDeed", std::nullopt, "place_house",
                      ItemType::Deed, 1, 0, 0,
                      {right_click, "4x6 on grass, next to a road.", "No extra character slots."}));
    v.push_back(fixed(ItemKind::TavernDeed, "Tavern_Deed", "Tavern Deed", "TavernDeed", std::nullopt, "place_house",
                      ItemType::Deed, 1, 0, 0,
                      {right_click, "7x4 on grass, next to a road.", "No extra character slots."}));
    return v;
}

// Fills in what all generated gear shares; gen_gear adds armor, damage and kinds to the result.
ItemDef gear(std::string key, std::string name, std::string slot, std::int32_t level) {
    ItemDef d;
    // The icon is derived from the key, so this has to run before the key is moved away.
    d.icon = lower_ascii(key);
    d.key = std::move(key);
    d.name = std::move(name);
    d.slot = std::move(slot);
    d.stack_size = 1;
    d.dice_sides = 4;
    d.level = level;
    d.kind = ItemKind::Gear;
    d.item_type = ItemType::Equipment;
    return d;
}

// The map's keys and pointers refer into the vector, so a copy of this struct would still point
// into the original's items.
struct Tables {
    std::vector<ItemDef> all;
    std::unordered_map<std::string_view, const ItemDef*> by_name;
};

const Tables& tables() {
    // Function-local static: built by the first caller, concurrent first
    // callers wait, later reads take no lock.
    static const Tables t = [] {
        Tables t;
        // The code that builds the lists must not call all_items or item_by_name: entering this
        // initialization again from within is undefined behavior.
        t.all = fixed_items();
        std::vector<ItemDef> g = gen_gear();
        // Both lists are joined before the map is filled, because a growing vector moves its
        // elements and would leave the pointers dangling.
        t.all.insert(t.all.end(), std::make_move_iterator(g.begin()), std::make_move_iterator(g.end()));
        // Keys view the strings inside `all`, which never changes again.
        t.by_name.reserve(t.all.size());
        // emplace keeps the first entry for a repeated key, so a hand-written item would win over
        // a generated one.
        for (const ItemDef& d : t.all) t.by_name.emplace(d.key, &d);
        // Returning by move keeps the vector's storage, so the pointers in the map stay valid.
        return t;
    }();
    return t;
}

struct NamedValue {
    std::string_view key;
    std::int64_t value;
};

// Prices in copper for items that vendor_price values at 0 because they have no tier level.
constexpr std::array<NamedValue, 6> BASE_BUY{{
    {"Bread", 1},
    {"Cheese", 3},
    {"Pickaxe_01", 20},
    {"Axe_01", 20},
    {"Stone_01", 8},
    {"Log_01", 8},
}};

// Values for keys that the item table no longer holds. item_sell_anchor reads them only after the
// table lookup fails.
constexpr std::array<NamedValue, 21> RETIRED{{
    {"Sword_Wood_01", 10},     {"Dagger_Wood_01", 10},   {"Shield_Wood_01", 10},   {"Helmet_Copper_01", 10},
    {"Chest_Copper_01", 10},   {"Legs_Copper_01", 10},   {"Gloves_Copper_01", 10}, {"Boots_Copper_01", 10},
    {"Bracers_Copper_01", 10}, {"Sword_Iron_01", 100},   {"Dagger_Iron_01", 100},  {"Shield_Iron_01", 100},
    {"Helmet_Iron_01", 100},   {"Chest_Iron_01", 100},   {"Legs_Iron_01", 100},    {"Gloves_Iron_01", 100},
    {"Boots_Iron_01", 100},    {"Bracers_Iron_01", 100}, {"Sword_Steel_01", 500},  {"Dagger_Steel_01", 500},
    {"Shield_Steel_01", 500},
}};

template <std::size_t N>
std::optional<std::int64_t> find_value(const std::array<NamedValue, N>& table, std::string_view key) {
    for (const NamedValue& e : table)
        if (e.key == key) return e.value;
    return std::nullopt;
}

// dagger_price serves as the list of valid levels, so a new tier needs its price there and nothing
// here.
bool is_tier_level(std::int32_t level) { return dagger_price(level) > 0; }

// This wording has to agree with the rules of valid_equipment_slots_for, which decides what a
// class can really wear. An empty result, as for cloth, cloaks and tools, makes full_tooltip leave
// the line out.
std::string_view class_line(const ItemDef& d) {
    if (d.hand_kind) {
        switch (*d.hand_kind) {
            case HandKind::Sword:
            case HandKind::Shield:
                return "Warrior only";
            case HandKind::Dagger:
                return "Warrior & Rogue : also Off Hand";
            case HandKind::Staff:
                return "Warrior & Priest";
        }
        return {};
    }
    if (d.armor_kind) {
        switch (*d.armor_kind) {
            case ArmorKind::Leather:
            case ArmorKind::Studded:
                return "Warrior & Rogue";
            case ArmorKind::Chain:
            case ArmorKind::Splint:
            case ArmorKind::Plate:
                return "Warrior only";
            case ArmorKind::Cloth:
                return {};
        }
    }
    return {};
}

// An unset hand kind equals neither value and falls through to 2.5. There is no bare-handed case,
// since this judges the item itself.
float swing_speed(const ItemDef& d) {
    if (d.hand_kind == HandKind::Staff) return 4.0f;
    if (d.hand_kind == HandKind::Dagger) return 1.5f;
    return 2.5f;
}

}  // namespace

// new_stack copies this text into every stack as its type, so a changed word also changes the
// stack records.
std::string_view type_name(ItemType type) {
    switch (type) {
        case ItemType::Food:
            return "Food";
        case ItemType::Currency:
            return "Currency";
        case ItemType::Equipment:
            return "Equipment";
        case ItemType::Material:
            return "Material";
        case ItemType::Deed:
            return "Deed";
    }
    return {};
}

// Goes into item keys such as "Chain_Head_04", so a changed word renames items and their icons.
std::string_view armor_key_word(ArmorKind kind) {
    switch (kind) {
        case ArmorKind::Cloth:
            return "Cloth";
        case ArmorKind::Leather:
            return "Leather";
        case ArmorKind::Studded:
            return "Studded";
        case ArmorKind::Chain:
            return "Chain";
        case ArmorKind::Splint:
            return "Splint";
        case ArmorKind::Plate:
            return "Plate";
    }
    return {};
}

// Shown in item names only; it differs from the key word for studded, chain and splint.
std::string_view armor_display_word(ArmorKind kind) {
    switch (kind) {
        case ArmorKind::Cloth:
            return "Cloth";
        case ArmorKind::Leather:
            return "Leather";
        case ArmorKind::Studded:
            return "Studded Leather";
        case ArmorKind::Chain:
            return "Chainmail";
        case ArmorKind::Splint:
            return "Splint Mail";
        case ArmorKind::Plate:
            return "Plate";
    }
    return {};
}

std::vector<ItemDef> gen_gear() {
    std::vector<ItemDef> out;
    // Each tier has 6 kinds x 6 slots of armor plus cloak, shield, sword, dagger and staff, which
    // makes 41 pieces and 205 in all.
    out.reserve(TIERS.size() * 41);
    for (const Tier& tier : TIERS) {
        const std::int32_t L = tier.level;
        const std::string T(tier.word);
        const std::string lv = two_digits(L);
        for (std::size_t k = 0; k < ARMOR_KINDS.size(); ++k) {
            const ArmorKind kind = ARMOR_KINDS[k];
            for (std::size_t s = 0; s < ARMOR_SLOTS.size(); ++s) {
                const std::string slot(ARMOR_SLOTS[s]);
                ItemDef d = gear(std::string(armor_key_word(kind)) + "_" + slot + "_" + lv,
                                 T + " " + std::string(armor_display_word(kind)) + " " + std::string(PIECE_WORD[k][s]),
                                 slot, L);
                // A level 20 plate chest gets 20 x 12 / 2 = 120 armor. Tier levels are even, so
                // halving loses nothing. The factor table is indexed by slot first, the word table
                // above by kind first.
                d.armor = L * ARMOR_FACTOR[s][k] / 2;
                d.armor_kind = kind;
                out.push_back(std::move(d));
            }
        }
        // Without an armor kind the cloak is open to every class.
        ItemDef cloak = gear("Cloak_" + lv, T + " Cloak", "Back", L);
        cloak.armor = L;
        out.push_back(std::move(cloak));

        ItemDef shield = gear("Shield_" + lv, T + " Shield", "OffHand", L);
        shield.armor = 8 * L;
        shield.hand_kind = HandKind::Shield;
        out.push_back(std::move(shield));

        ItemDef sword = gear("Sword_" + lv, T + " Sword", "MainHand", L);
        // At level 8 this gives bonus 12 and 4 dice, an average of 22 per swing.
        sword.damage_bonus = 3 * L / 2;
        sword.dice_count = L / 2;
        sword.hand_kind = HandKind::Sword;
        out.push_back(std::move(sword));

        ItemDef dagger = gear("Dagger_" + lv, T + " Dagger", "MainHand", L);
        // A dagger rolls the same dice as a sword without the bonus; at level 8 it averages 10 per
        // swing, but swings every 1.5 seconds instead of 2.5.
        dagger.damage_bonus = 0;
        dagger.dice_count = L / 2;
        dagger.hand_kind = HandKind::Dagger;
        out.push_back(std::move(dagger));

        ItemDef staff = gear("Staff_" + lv, T + " Staff", "MainHand", L);
        staff.damage_bonus = 3 * L / 2;
        staff.dice_count = L / 2;
        staff.hand_kind = HandKind::Staff;
        // This flag makes equipment::offhand_blocked close the off hand.
        staff.two_handed = true;
        out.push_back(std::move(staff));
    }
    return out;
}

const std::vector<ItemDef>& all_items() { return tables().all; }

// The match is exact and case-sensitive. Callers do not own the result and must not delete it.
const ItemDef* item_by_name(std::string_view key) {
    const auto& by_name = tables().by_name;
    const auto it = by_name.find(key);
    return it == by_name.end() ? nullptr : it->second;
}

// The price per tier that vendor_price scales for the other gear. 0 means that the level is not a
// tier.
std::int64_t dagger_price(std::int32_t level) {
    switch (level) {
        case 4:
            return 10;
        case 8:
            return 100;
        case 12:
            return 500;
        case 16:
            return 2'500;
        case 20:
            return 15'000;
        default:
            return 0;
    }
}

// The order of the tests matters: shields and cloaks carry armor too and would otherwise be priced
// by the armor formula. Multiplying before dividing keeps the fraction until the end, so a level 4
// shield costs 10 x 16 / 6 = 26.
std::int64_t vendor_price(const ItemDef& def) {
    if (!is_tier_level(def.level)) return 0;
    const std::int64_t base = dagger_price(def.level);
    if (def.hand_kind == HandKind::Sword) return base * 3 / 2;
    if (def.hand_kind == HandKind::Shield) return base * 16 / 6;
    if (def.hand_kind == HandKind::Staff) return base * 2;
    if (def.slot == "Back") return base;
    if (def.armor > 0) {
        // base x armor / (3L), rounded to nearest with halves up.
        const std::int64_t three_l = 3 * static_cast<std::int64_t>(def.level);
        // A level 4 cloth hood with 2 armor costs (10 x 2 + 6) / 12 = 2, where plain division
        // would give 1.
        return (base * def.armor + three_l / 2) / three_l;
    }
    return base;
}

std::optional<std::int64_t> base_buy_price(std::string_view key) { return find_value(BASE_BUY, key); }

std::optional<std::int64_t> retired_value(std::string_view key) { return find_value(RETIRED, key); }

// None and 0 differ here: currency and wholly unknown keys have no value, while a deed is known
// and comes out as 0. The fixed prices go before vendor_price, which would give 0 for the same
// items.
std::optional<std::int64_t> item_sell_anchor(std::string_view key) {
    const ItemDef* def = item_by_name(key);
    if (!def) return retired_value(key);
    if (def->item_type == ItemType::Currency) return std::nullopt;
    if (auto base = base_buy_price(key)) return base;
    return vendor_price(*def);
}

std::vector<const ItemDef*> drop_pool(std::int32_t limit) {
    std::vector<const ItemDef*> out;
    // The limit itself is excluded: a limit of 9 admits levels 4 and 8, which is 82 pieces, while
    // a limit of 4 or less gives an empty pool.
    for (const ItemDef& d : all_items())
        if (d.level >= 1 && d.level < limit && vendor_price(d) > 0) out.push_back(&d);
    return out;
}

std::string ItemDef::full_tooltip(bool detailed) const {
    std::string out = name;
    auto line = [&out](std::string_view text) {
        out += '\n';
        out += text;
    };
    line("Type : " + std::string(type_name(item_type)));
    if (slot) {
        std::string shown = *slot;
        if (two_handed) {
            // The two-handed text replaces the slot name. Slot text that is no key, such as
            // "Finger", is shown unchanged.
            shown = "Two-Handed";
        } else if (auto s = equipment::slot_from_key(*slot)) {
            shown = std::string(equipment::slot_display_name(*s));
        }
        line("Slot : " + shown);
    }
    if (armor > 0) line("Armor : " + std::to_string(armor));
    const bool has_damage = damage_bonus >= 1 || dice_count >= 1;
    if (has_damage) {
        // 64-bit: a definition built outside the table may hold any values.
        const std::int64_t lo = std::int64_t{damage_bonus} + dice_count;
        const std::int64_t hi = std::int64_t{damage_bonus} + std::int64_t{dice_count} * dice_sides;
        line("Damage : " + std::to_string(lo) + " - " + std::to_string(hi));
    }
    if (const std::string_view cls = class_line(*this); !cls.empty()) line(cls);
    if (detailed) {
        if (level > 0) line("Item Level : " + std::to_string(level));
        if (dice_count > 0)
            line("Dice : " + std::to_string(dice_count) + "d" + std::to_string(dice_sides) + " + " +
                 std::to_string(damage_bonus));
        if (has_damage) {
            // The same average as in stats_for, but for the item alone: 22 per swing at 2.5
            // seconds shows 8.8, without the wearer's attribute.
            const float avg = (static_cast<float>(dice_sides) + 1.0f) * static_cast<float>(dice_count) * 0.5f +
                              static_cast<float>(damage_bonus);
            const float dps = avg / swing_speed(*this);
            line("DPS : " + numeric::fixed_text(static_cast<double>(dps), 1));
        }
        // Items outside the tiers get no price line, even those with a fixed buying price such as
        // bread.
        if (const std::int64_t price = vendor_price(*this); price > 0) line("Price : " + config::format_coins(price));
    }
    for (const std::string& d : description) line(d);
    return out;
}

}  // namespace items
