#pragma once
// The item catalogue: ten fixed items and the generated gear, the lookup by
// item key, the prices client and server share and the item tooltip.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace items {

enum class ItemType : std::uint8_t { Food = 0, Currency = 1, Equipment = 2, Material = 3, Deed = 4 };

enum class HandKind : std::uint8_t { Sword = 0, Dagger = 1, Shield = 2, Staff = 3 };

enum class ArmorKind : std::uint8_t {
    Cloth = 0,
    Leather = 1,
    Studded = 2,
    Chain = 3,
    Splint = 4,
    Plate = 5,
};

// Which definition an item is: the fixed items in table order, then one value
// shared by every generated piece of gear.
enum class ItemKind : std::uint8_t {
    Bread = 0,
    Cheese = 1,
    GoldCoin = 2,
    Pickaxe = 3,
    Axe = 4,
    Stone = 5,
    Log = 6,
    HouseDeed = 7,
    ChapelDeed = 8,
    TavernDeed = 9,
    Gear = 10,
};

// "Food", "Currency", "Equipment", "Material" or "Deed": the type text that
// inventory stacks carry. Values outside the enumeration give "".
std::string_view type_name(ItemType type);

// Key word ("Studded") and display word ("Studded Leather") of an armour kind;
// "" for values outside the enumeration.
std::string_view armor_key_word(ArmorKind kind);
std::string_view armor_display_word(ArmorKind kind);

struct ItemDef {
    std::optional<std::string> slot;        // equipment slot key, none if not worn
    std::optional<std::string> use_action;  // "food_buff", "place_house" or none
    std::string key;
    std::string name;
    std::string icon;
    std::vector<std::string> description;  // extra tooltip lines
    std::int32_t stack_size = 1;
    std::int32_t damage_bonus = 0;
    std::int32_t dice_count = 0;
    std::int32_t dice_sides = 4;
    std::int32_t level = 0;
    std::int32_t armor = 0;
    std::int32_t max_health_bonus = 0;
    ItemKind kind = ItemKind::Gear;
    std::optional<ArmorKind> armor_kind;
    ItemType item_type = ItemType::Equipment;
    std::optional<HandKind> hand_kind;
    bool stackable = false;
    bool two_handed = false;

    // The tooltip lines joined by "\n"; `detailed` adds level, dice, DPS and
    // price.
    std::string full_tooltip(bool detailed) const;
};

// Every definition: the fixed items, then the generated gear. Built once, on
// first use, from any thread; never changes afterwards.
const std::vector<ItemDef>& all_items();

// The definition with exactly this key (case-sensitive), or nullptr. The
// pointer stays valid for the whole process.
const ItemDef* item_by_name(std::string_view key);

// The 205 generated pieces of gear, five tiers of 41.
std::vector<ItemDef> gen_gear();

// Tier base price of a gear level (4, 8, 12, 16, 20); 0 for any other level.
std::int64_t dagger_price(std::int32_t level);

// Vendor price in copper; 0 for items that have none.
std::int64_t vendor_price(const ItemDef& def);

std::optional<std::int64_t> base_buy_price(std::string_view key);

// Copper that an item which no longer exists still sells for.
std::optional<std::int64_t> retired_value(std::string_view key);

// The value a sale of this item is priced from; none for coins and unknown
// keys.
std::optional<std::int64_t> item_sell_anchor(std::string_view key);

// The priced gear whose level is at least 1 and below `limit`, in table order.
std::vector<const ItemDef*> drop_pool(std::int32_t limit);

}  // namespace items
