#pragma once
// Where a character wears items, who may wear what where, and the statistics
// derived from attributes and worn items.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "proto.hpp"

namespace equipment {

using proto::DiceList;
using proto::EquipmentMap;
using proto::Stats;

// Slot key = the variant name ("MainHand", ..., "Back"). An optional slot in
// one byte uses NO_SLOT_BYTE.
enum class EquipSlot : std::uint8_t {
    MainHand = 0,
    OffHand = 1,
    Head = 2,
    Neck = 3,
    Chest = 4,
    Legs = 5,
    Feet = 6,
    Wrists = 7,
    Hands = 8,
    Finger1 = 9,
    Finger2 = 10,
    Back = 11,
};

inline constexpr std::uint8_t NO_SLOT_BYTE = 255;

inline constexpr std::size_t SLOT_COUNT = 12;

// Every slot in value order.
inline constexpr EquipSlot ALL_SLOTS[SLOT_COUNT] = {
    EquipSlot::MainHand, EquipSlot::OffHand, EquipSlot::Head,  EquipSlot::Neck,    EquipSlot::Chest,   EquipSlot::Legs,
    EquipSlot::Feet,     EquipSlot::Wrists,  EquipSlot::Hands, EquipSlot::Finger1, EquipSlot::Finger2, EquipSlot::Back,
};

// Slot key of a slot ("Finger1"); "" for values outside the enumeration.
std::string_view slot_key(EquipSlot slot);

// Display name of a slot for tooltips ("Finger 1", "Main Hand").
std::string_view slot_display_name(EquipSlot slot);

// The slot whose key is exactly `key`, or none.
std::optional<EquipSlot> slot_from_key(std::string_view key);

struct AttackStats {
    std::int32_t bonus = 0;
    DiceList dice;
    friend bool operator==(const AttackStats&, const AttackStats&) = default;
};

// Flat bonus and dice of a swing: the main attribute, the hands' weapons, and
// one four-sided die per five points of the attribute.
AttackStats attack_stats(std::int32_t main_attribute, const EquipmentMap& equipment);

Stats stats_for(std::string_view class_name, std::int32_t strength, std::int32_t vitality, std::int32_t agility,
                std::int32_t intelligence, std::int32_t willpower, const EquipmentMap& equipment);

// Seconds per swing: 2.0 bare-handed, else by the main-hand weapon.
float weapon_attack_speed(const EquipmentMap& equipment);

std::int32_t max_health(std::int32_t vitality, const EquipmentMap& equipment);
std::int32_t total_armor(const EquipmentMap& equipment);
std::int32_t max_health_bonus(const EquipmentMap& equipment);

// " + 4d4 + 2d4"; "" for no dice.
std::string dice_suffix(const DiceList& dice);

// Icon name of the main-hand item, or "Fist01".
std::string main_hand_weapon_image(const EquipmentMap& equipment);

std::int64_t vendor_sort_order(std::string_view item_key);

// The main hand holds a two-handed item.
bool offhand_blocked(const EquipmentMap& equipment);

// Slots the item fits, regardless of class; none for items that are not gear.
std::optional<std::vector<EquipSlot>> valid_equipment_slots(std::string_view item_key);

// Slots the item fits for this class: none for unknown items and non-gear,
// an empty list when the class may not wear it at all.
std::optional<std::vector<EquipSlot>> valid_equipment_slots_for(std::string_view item_key, std::string_view class_name);

bool can_equip_in_slot(std::string_view item_key, std::string_view class_name, EquipSlot slot);

// The free slot the item would go to, preferring `preferred`; none when the
// item cannot be worn or every fitting slot is taken.
std::optional<EquipSlot> empty_equipment_slot(const EquipmentMap& equipment, std::string_view item_key,
                                              std::string_view class_name, std::optional<EquipSlot> preferred);

}  // namespace equipment
