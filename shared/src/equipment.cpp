/*
 * Resolves worn item keys through the item table and derives from them both combat statistics and
 * the slots an item may take. stats_for gathers the attack, armor, health and speed helpers into
 * one record. For wearing, valid_equipment_slots gives the slots by item alone,
 * valid_equipment_slots_for narrows or widens them by class, and empty_equipment_slot then picks a
 * free one. Nothing here changes the equipment map; callers apply the chosen slot themselves.
 */
#include "equipment.hpp"
#include "numeric.hpp"

#include <algorithm>
#include <limits>

#include "config.hpp"
#include "items.hpp"

namespace equipment {
namespace {

// The definition worn in `slot_key`, or nullptr when the slot is empty or its
// item key names nothing.
const items::ItemDef* worn(const EquipmentMap& equipment, std::string_view slot_key) {
    const auto it = equipment.find(std::string(slot_key));
    if (it == equipment.end()) return nullptr;
    return items::item_by_name(it->second);
}

// Looks only for an entry in the map, so a slot whose item key names nothing still counts as taken
// here, although worn() treats it as empty.
bool is_taken(const EquipmentMap& equipment, EquipSlot slot) {
    return equipment.find(std::string(slot_key(slot))) != equipment.end();
}

}  // namespace

// These texts are the keys of EquipmentMap and are also matched against the slot text of item
// definitions, so changing one breaks both lookups.
std::string_view slot_key(EquipSlot slot) {
    switch (slot) {
        case EquipSlot::MainHand:
            return "MainHand";
        case EquipSlot::OffHand:
            return "OffHand";
        case EquipSlot::Head:
            return "Head";
        case EquipSlot::Neck:
            return "Neck";
        case EquipSlot::Chest:
            return "Chest";
        case EquipSlot::Legs:
            return "Legs";
        case EquipSlot::Feet:
            return "Feet";
        case EquipSlot::Wrists:
            return "Wrists";
        case EquipSlot::Hands:
            return "Hands";
        case EquipSlot::Finger1:
            return "Finger1";
        case EquipSlot::Finger2:
            return "Finger2";
        case EquipSlot::Back:
            return "Back";
    }
    return {};
}

// Only the keys that need a space get their own text; the rest are shown as they are.
std::string_view slot_display_name(EquipSlot slot) {
    switch (slot) {
        case EquipSlot::MainHand:
            return "Main Hand";
        case EquipSlot::OffHand:
            return "Off Hand";
        case EquipSlot::Finger1:
            return "Finger 1";
        case EquipSlot::Finger2:
            return "Finger 2";
        default:
            return slot_key(slot);
    }
}

// The item table's "Finger" is not a key and gives none; valid_equipment_slots handles it before
// calling this.
std::optional<EquipSlot> slot_from_key(std::string_view key) {
    for (EquipSlot s : ALL_SLOTS)
        if (slot_key(s) == key) return s;
    return std::nullopt;
}

// With attribute 12 and a level 8 sword (bonus 12, 4d4) the bonus is 24 and the dice are 4d4 from
// the weapon, then 2d4 from 12 / 5.
AttackStats attack_stats(std::int32_t main_attribute, const EquipmentMap& equipment) {
    // 64-bit: the attribute comes from outside and may sit at the edge of
    // the 32-bit range.
    std::int64_t bonus = main_attribute;
    DiceList dice;
    for (std::string_view hand : {std::string_view("MainHand"), std::string_view("OffHand")}) {
        if (const items::ItemDef* d = worn(equipment, hand)) {
            bonus += d->damage_bonus;
            // Items without dice, such as shields, add no entry, so the list holds no zero counts.
            if (d->dice_count >= 1) dice.emplace_back(d->dice_count, d->dice_sides);
        }
    }
    // The test also keeps negative attributes from producing a negative number of dice.
    if (main_attribute > 4) dice.emplace_back(main_attribute / 5, 4);
    return AttackStats{numeric::saturate_i32(bonus), std::move(dice)};
}

Stats stats_for(std::string_view class_name, std::int32_t strength, std::int32_t vitality, std::int32_t agility,
                std::int32_t intelligence, std::int32_t willpower, const EquipmentMap& equipment) {
    // Every class name other than "Rogue", unknown ones included, attacks with strength.
    const std::int32_t main = class_name == "Rogue" ? agility : strength;
    AttackStats attack = attack_stats(main, equipment);
    float average = 0.0f;
    // A die with n sides averages (n + 1) / 2, so 4d4 adds 10. This has to run before the dice are
    // moved into the result below.
    for (const auto& [count, sides] : attack.dice)
        average += (static_cast<float>(sides) + 1.0f) * static_cast<float>(count) * 0.5f;
    const float speed = weapon_attack_speed(equipment);

    Stats s;
    s.strength = strength;
    s.vitality = vitality;
    s.agility = agility;
    s.intelligence = intelligence;
    s.willpower = willpower;
    s.evasion = config::evasion_chance(agility);
    s.max_mana = config::max_mana(intelligence);
    s.armor = total_armor(equipment);
    s.base_damage = attack.bonus;
    // A bonus of 24 with 4d4 + 2d4 averages 39 a swing, which at 2.5 seconds gives 15.6. The speed
    // is one of four positive constants, so the division is never by zero.
    s.dps = (average + static_cast<float>(attack.bonus)) / speed;
    s.dice = std::move(attack.dice);
    s.max_health = max_health(vitality, equipment);
    return s;
}

// An unknown item key counts as bare hands. The weapon speeds repeat those of swing_speed in
// items.cpp, which feeds the tooltip's DPS line, so change both together.
float weapon_attack_speed(const EquipmentMap& equipment) {
    const items::ItemDef* d = worn(equipment, "MainHand");
    if (!d) return 2.0f;
    if (d->hand_kind == items::HandKind::Staff) return 4.0f;
    if (d->hand_kind == items::HandKind::Dagger) return 1.5f;
    return 2.5f;
}

// Widening before the multiplication keeps a large vitality from overflowing; the sum is clamped
// once at the end.
std::int32_t max_health(std::int32_t vitality, const EquipmentMap& equipment) {
    return numeric::saturate_i32(static_cast<std::int64_t>(vitality) * 10 + max_health_bonus(equipment));
}

// Adds up every entry of the map by its item, whatever the slot key says; unknown items add
// nothing.
std::int32_t total_armor(const EquipmentMap& equipment) {
    std::int64_t sum = 0;
    for (const auto& [slot, item] : equipment)
        if (const items::ItemDef* d = items::item_by_name(item)) sum += d->armor;
    return numeric::saturate_i32(sum);
}

std::int32_t max_health_bonus(const EquipmentMap& equipment) {
    std::int64_t sum = 0;
    for (const auto& [slot, item] : equipment)
        if (const items::ItemDef* d = items::item_by_name(item)) sum += d->max_health_bonus;
    return numeric::saturate_i32(sum);
}

// Keeps the order of the list, so for attack_stats the weapons come first and the attribute's dice
// last.
std::string dice_suffix(const DiceList& dice) {
    std::string out;
    for (const auto& [count, sides] : dice) {
        out += " + ";
        out += std::to_string(count);
        out += 'd';
        out += std::to_string(sides);
    }
    return out;
}

std::string main_hand_weapon_image(const EquipmentMap& equipment) {
    if (const items::ItemDef* d = worn(equipment, "MainHand")) return d->icon;
    return "Fist01";
}

// Bread comes first, then other goods, then gear without a usable slot, then gear by slot value
// from 10 (main hand) to 21 (back). Unknown items sort behind them all with 999.
std::int64_t vendor_sort_order(std::string_view item_key) {
    const items::ItemDef* d = items::item_by_name(item_key);
    if (!d) return 999;
    if (d->key == "Bread") return 1;
    if (d->item_type != items::ItemType::Equipment) return 2;
    const auto slots = valid_equipment_slots(item_key);
    if (!slots || slots->empty()) return 3;
    return 10 + static_cast<std::int64_t>(slots->front());
}

bool offhand_blocked(const EquipmentMap& equipment) {
    const items::ItemDef* d = worn(equipment, "MainHand");
    return d && d->two_handed;
}

// A returned list is never empty: it holds both fingers for "Finger" and otherwise exactly one
// slot. Slot text that matches no key gives none.
std::optional<std::vector<EquipSlot>> valid_equipment_slots(std::string_view item_key) {
    const items::ItemDef* d = items::item_by_name(item_key);
    if (!d || d->item_type != items::ItemType::Equipment || !d->slot) return std::nullopt;
    if (*d->slot == "Finger") return std::vector<EquipSlot>{EquipSlot::Finger1, EquipSlot::Finger2};
    if (auto s = slot_from_key(*d->slot)) return std::vector<EquipSlot>{*s};
    return std::nullopt;
}

std::optional<std::vector<EquipSlot>> valid_equipment_slots_for(std::string_view item_key,
                                                                std::string_view class_name) {
    using items::ArmorKind;
    using items::HandKind;
    const items::ItemDef* d = items::item_by_name(item_key);
    if (!d) return std::nullopt;

    // Armor weight is judged before the slots. Any class other than Warrior and Rogue is held to
    // cloth.
    if (d->armor_kind) {
        const ArmorKind k = *d->armor_kind;
        bool allowed = false;
        if (class_name == "Warrior")
            allowed = true;
        else if (class_name == "Rogue")
            allowed = k == ArmorKind::Cloth || k == ArmorKind::Leather || k == ArmorKind::Studded;
        else
            allowed = k == ArmorKind::Cloth;
        if (!allowed) return std::vector<EquipSlot>{};
    }

    auto slots = valid_equipment_slots(item_key);
    if (!slots) return std::nullopt;
    // Gear without a hand kind, such as cloaks and the pickaxe, has no further class limit.
    if (!d->hand_kind) return slots;

    // A Rogue gets the off hand added for daggers, so a dagger yields {MainHand, OffHand} for a
    // Rogue, {MainHand} for a Warrior and an empty list for a Priest.
    switch (*d->hand_kind) {
        case HandKind::Dagger:
            if (class_name == "Rogue") {
                slots->push_back(EquipSlot::OffHand);
                return slots;
            }
            if (class_name == "Priest") return std::vector<EquipSlot>{};
            return slots;
        case HandKind::Staff:
            if (class_name == "Priest" || class_name == "Warrior") return slots;
            return std::vector<EquipSlot>{};
        case HandKind::Sword:
        case HandKind::Shield:
            if (class_name == "Warrior") return slots;
            return std::vector<EquipSlot>{};
    }
    return slots;
}

// Both "not gear" (none) and "not for this class" (empty list) come out as false.
bool can_equip_in_slot(std::string_view item_key, std::string_view class_name, EquipSlot slot) {
    const auto slots = valid_equipment_slots_for(item_key, class_name);
    return slots && std::find(slots->begin(), slots->end(), slot) != slots->end();
}

std::optional<EquipSlot> empty_equipment_slot(const EquipmentMap& equipment, std::string_view item_key,
                                              std::string_view class_name, std::optional<EquipSlot> preferred) {
    auto candidates = valid_equipment_slots_for(item_key, class_name);
    if (!candidates) return std::nullopt;
    // Dropping the off hand has to come before the preference is tried, or a preferred off hand
    // could be returned beside a two-handed weapon.
    if (offhand_blocked(equipment)) std::erase(*candidates, EquipSlot::OffHand);
    if (preferred && std::find(candidates->begin(), candidates->end(), *preferred) != candidates->end() &&
        !is_taken(equipment, *preferred))
        return preferred;
    // Without a usable preference the first free candidate wins, so a ring goes to Finger1 before
    // Finger2.
    for (EquipSlot s : *candidates)
        if (!is_taken(equipment, s)) return s;
    return std::nullopt;
}

}  // namespace equipment
