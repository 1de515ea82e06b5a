// The wire protocol shared with the game server: every record and enumeration
// that travels, both message enumerations, the compact binary encoding and the
// small rules both sides must apply identically.
//
// Records are plain data, fields in wire order. Field-less enumerations are
// one byte holding their wire index. Functions that belong to an enumeration
// (damage text, loot, deeds) are free functions taking it, since an enum class
// cannot carry members.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "short_text.hpp"

// Enumerations of the rules modules that no message carries yet but that
// encode like every other enumeration (their definitions fix the variants).
namespace items {
enum class ItemType : std::uint8_t;
enum class HandKind : std::uint8_t;
enum class ArmorKind : std::uint8_t;
enum class ItemKind : std::uint8_t;
}  // namespace items
namespace equipment {
enum class EquipSlot : std::uint8_t;
}  // namespace equipment
namespace map {
enum class TileKind : std::uint8_t;
}  // namespace map

namespace proto {

/// The protocol version a server must announce in `ConnectOk`.
inline constexpr std::string_view PROTOCOL_VERSION = "0.23.0";

// ---------------------------------------------------------------------------
// Enumerations that travel
// ---------------------------------------------------------------------------

/// What a target identity text names.
enum class TargetType : std::uint8_t {
    Player = 0,  // the player key
    Mob = 1,     // monster id in decimal
    Npc = 2,     // NPC id
    None = 3,    // empty text
    Node = 4,    // resource tile "{column},{row}"
    Corpse = 5,  // corpse id in decimal
};

enum class MobKind : std::uint8_t {
    Skeleton = 0,
    Goblin = 1,
    Orc = 2,
    Ghoul = 3,
    Troll = 4,
    Golem = 5,
    Banshee = 6,
    ShadowStalker = 7,
    Minotaur = 8,
    DeathKnight = 9,
    FrostGiant = 10,
    Lich = 11,
};

enum class HouseKind : std::uint8_t {
    House = 0,
    Chapel = 1,
    Tavern = 2,
};

enum class HouseFacing : std::uint8_t {
    South = 0,
    East = 1,  // swaps the footprint's width and height
};

enum class MapId : std::uint8_t {
    Main = 0,
    RemoteIsle = 1,
};

/// 0-5 Warrior, 6-11 Rogue, 12-17 Priest.
enum class AbilityId : std::uint8_t {
    HeavyBlow = 0,
    Sunder = 1,
    Cleave = 2,
    IronSkin = 3,
    ShieldCharge = 4,
    Execute = 5,
    Shiv = 6,
    VenomEdge = 7,
    Fade = 8,
    FanOfKnives = 9,
    Shadowstep = 10,
    Eviscerate = 11,
    Smite = 12,
    Mend = 13,
    HolyFire = 14,
    Sanctuary = 15,
    GreaterMend = 16,
    HolyWrath = 17,
};

/// A skill: the basic attack or one ability, held as one byte (0-17 the
/// ability with that index, 255 the basic attack). Action-bar slots keep an
/// optional skill in one byte with 254 for none; see `to_slot_byte`.
/// On the wire it is the variant index 0 (basic attack) or 1 followed by the
/// ability's index.
struct SkillId {
    std::uint8_t value = AUTO_ATTACK_BYTE;

    static constexpr std::uint8_t AUTO_ATTACK_BYTE = 255;
    static constexpr std::uint8_t EMPTY_SLOT_BYTE = 254;

    static const SkillId AutoAttack;
    static constexpr SkillId ability(AbilityId id) { return SkillId{static_cast<std::uint8_t>(id)}; }

    constexpr bool is_auto_attack() const { return value == AUTO_ATTACK_BYTE; }
    /// The ability, or none for the basic attack (and for a byte that names nothing).
    constexpr std::optional<AbilityId> ability_id() const {
        if (value <= static_cast<std::uint8_t>(AbilityId::HolyWrath)) return static_cast<AbilityId>(value);
        return std::nullopt;
    }
    /// A skill from its one-byte form; none for bytes that are neither 0-17 nor 255.
    static constexpr std::optional<SkillId> from_byte(std::uint8_t b) {
        if (b == AUTO_ATTACK_BYTE || b <= static_cast<std::uint8_t>(AbilityId::HolyWrath)) return SkillId{b};
        return std::nullopt;
    }

    friend constexpr bool operator==(SkillId, SkillId) = default;
};
inline constexpr const SkillId SkillId::AutoAttack{SkillId::AUTO_ATTACK_BYTE};

/// One-byte form of an optional skill (an action-bar slot): 254 for none.
constexpr std::uint8_t to_slot_byte(std::optional<SkillId> s) { return s ? s->value : SkillId::EMPTY_SLOT_BYTE; }
/// Inverse of `to_slot_byte`; 254 and bytes that name no skill give none.
constexpr std::optional<SkillId> from_slot_byte(std::uint8_t b) { return SkillId::from_byte(b); }

/// One-byte form of an optional ability (the `ability` of an attack): 255 for none.
inline constexpr std::uint8_t NO_ABILITY_BYTE = 255;
constexpr std::uint8_t to_ability_byte(std::optional<AbilityId> a) {
    return a ? static_cast<std::uint8_t>(*a) : NO_ABILITY_BYTE;
}
constexpr std::optional<AbilityId> from_ability_byte(std::uint8_t b) {
    if (b <= static_cast<std::uint8_t>(AbilityId::HolyWrath)) return static_cast<AbilityId>(b);
    return std::nullopt;
}

// ---------------------------------------------------------------------------
// Records
// ---------------------------------------------------------------------------

/// A point or direction on the ground plane: x is world x, y is world z.
struct Vec2 {
    float x = 0.0f;
    float y = 0.0f;
    friend bool operator==(const Vec2&, const Vec2&) = default;
};

/// A map held as one vector sorted by key. Its entries sit in one block: they
/// are found without chasing tree nodes, walked in order at the speed of a
/// vector, copied with one allocation and decoded over in place. Keys are
/// unique; lookups take anything that compares with the key (a
/// `std::string_view` for text keys). Like a vector's, and unlike a tree
/// map's, its iterators and references do not survive an insert or erase.
template <class K, class V>
class FlatMap {
public:
    using key_type = K;
    using mapped_type = V;
    using value_type = std::pair<K, V>;
    using iterator = typename std::vector<value_type>::iterator;
    using const_iterator = typename std::vector<value_type>::const_iterator;

    FlatMap() = default;
    /// Like a map built from the entries: of equal keys the first one stays.
    FlatMap(std::initializer_list<value_type> entries) : FlatMap(entries.begin(), entries.end()) {}
    template <class It>
    FlatMap(It first, It last) {
        for (; first != last; ++first) emplace(first->first, first->second);
    }

    iterator begin() { return items_.begin(); }
    iterator end() { return items_.end(); }
    const_iterator begin() const { return items_.begin(); }
    const_iterator end() const { return items_.end(); }
    std::size_t size() const { return items_.size(); }
    bool empty() const { return items_.empty(); }
    void clear() { items_.clear(); }

    template <class Q>
    iterator find(const Q& key) {
        return find_in(items_, as_key(key));
    }
    template <class Q>
    const_iterator find(const Q& key) const {
        return find_in(items_, as_key(key));
    }
    template <class Q>
    bool contains(const Q& key) const {
        return find(key) != end();
    }
    template <class Q>
    std::size_t count(const Q& key) const {
        return contains(key) ? 1 : 0;
    }

    /// Adds the entry unless the key is there; the entry for the key and
    /// whether it was added.
    template <class Q, class... Args>
    std::pair<iterator, bool> try_emplace(Q&& key, Args&&... args) {
        const auto it = lower_bound_in(items_, as_key(key));
        if (it != end() && !(as_key(key) < it->first)) return {it, false};
        return {items_.emplace(it, std::piecewise_construct, std::forward_as_tuple(std::forward<Q>(key)),
                               std::forward_as_tuple(std::forward<Args>(args)...)),
                true};
    }
    template <class Q, class U>
    std::pair<iterator, bool> emplace(Q&& key, U&& value) {
        return try_emplace(std::forward<Q>(key), std::forward<U>(value));
    }
    std::pair<iterator, bool> insert(value_type entry) {
        return try_emplace(std::move(entry.first), std::move(entry.second));
    }
    template <class Q, class U>
    std::pair<iterator, bool> insert_or_assign(Q&& key, U&& value) {
        auto [it, added] = try_emplace(std::forward<Q>(key), std::forward<U>(value));
        if (!added) it->second = std::forward<U>(value);
        return {it, added};
    }
    template <class Q>
    V& operator[](Q&& key) {
        return try_emplace(std::forward<Q>(key)).first->second;
    }
    /// The value for the key; std::out_of_range when there is none.
    template <class Q>
    V& at(const Q& key) {
        const auto it = find(key);
        if (it == end()) throw std::out_of_range("FlatMap::at: no such key");
        return it->second;
    }
    template <class Q>
    const V& at(const Q& key) const {
        const auto it = find(key);
        if (it == end()) throw std::out_of_range("FlatMap::at: no such key");
        return it->second;
    }

    iterator erase(iterator at) { return items_.erase(at); }
    iterator erase(const_iterator at) { return items_.erase(at); }
    iterator erase(const_iterator first, const_iterator last) { return items_.erase(first, last); }
    template <class Q>
    std::size_t erase(const Q& key) {
        const auto it = find(key);
        if (it == end()) return 0;
        items_.erase(it);
        return 1;
    }

    /// Refills the map in place: `fill` writes the entries in any order into
    /// the vector, whose old entries are still there for their memory, and
    /// tells whether it succeeded. Of equal keys the later entry wins, as for
    /// repeated assignments; a failed fill leaves the map empty. A fill that
    /// takes a second argument, a `bool&`, sets it when it wrote the keys
    /// strictly ascending (it knows, say, that each one came back in the place
    /// it held): the map then takes the entries without checking their order.
    template <class Fill>
    bool refill(Fill&& fill) {
        bool ascending = false;
        bool filled = false;
        if constexpr (std::is_invocable_v<Fill&, std::vector<value_type>&, bool&>) {
            filled = fill(items_, ascending);
        } else {
            filled = fill(items_);
        }
        if (!filled) {
            items_.clear();
            return false;
        }
        if (ascending) return true;
        for (std::size_t i = 1; i < items_.size(); ++i) {
            if (!(items_[i - 1].first < items_[i].first)) {
                settle();
                break;
            }
        }
        return true;
    }

    /// Erases every entry the predicate holds for; how many went.
    template <class Pred>
    friend std::size_t erase_if(FlatMap& m, Pred pred) {
        return std::erase_if(m.items_, pred);
    }

    friend bool operator==(const FlatMap&, const FlatMap&) = default;

private:
    // Numbers are looked up as the key's own type, as a tree map converts
    // them, so that an int literal finds an unsigned id without a mixed compare.
    template <class Q>
    static decltype(auto) as_key(const Q& key) {
        if constexpr (std::is_arithmetic_v<K> && std::is_arithmetic_v<Q>) {
            return static_cast<K>(key);
        } else {
            return (key);
        }
    }
    template <class Items, class Q>
    static auto lower_bound_in(Items& items, const Q& key) {
        return std::lower_bound(items.begin(), items.end(), key,
                                [](const value_type& e, const Q& k) { return e.first < k; });
    }
    template <class Items, class Q>
    static auto find_in(Items& items, const Q& key) {
        const auto it = lower_bound_in(items, key);
        return it != items.end() && !(key < it->first) ? it : items.end();
    }
    // Sorts entries written in any order, keeping the last of equal keys.
    void settle() {
        std::stable_sort(items_.begin(), items_.end(),
                         [](const value_type& a, const value_type& b) { return a.first < b.first; });
        std::size_t out = 0;
        for (std::size_t i = 0; i < items_.size(); ++i) {
            const bool last_of_key = i + 1 == items_.size() || items_[i].first < items_[i + 1].first;
            if (!last_of_key) continue;
            if (out != i) items_[out] = std::move(items_[i]);
            ++out;
        }
        items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(out), items_.end());
    }

    std::vector<value_type> items_;
};

// The texts a world snapshot holds by the thousand (player keys, names,
// equipment and look keys) are ShortTexts: up to 32 bytes they take no heap
// block of their own, so a fresh snapshot costs a few blocks, not thousands.

/// Equipment slot key ("MainHand" ... "Back") to item key.
using EquipmentMap = FlatMap<ShortText, ShortText>;

/// A character's appearance; `sanitize_look` enforces the allowed values.
struct CharLook {
    ShortText body;                     // "m" or "f"
    ShortText hair;                     // style key, empty for none
    ShortText brows;                    // style key, empty for none
    ShortText beard;                    // "beard" or empty
    std::array<float, 3> skin{};        // tint r, g, b in [0, 4]
    std::array<float, 3> hair_color{};  // tint r, g, b in [0, 4]
    friend bool operator==(const CharLook&, const CharLook&) = default;
};

/// One row of the character list.
struct CharacterSummary {
    std::string name;
    std::string class_;
    std::uint32_t level = 0;
    EquipmentMap equipment;
    CharLook look;
    friend bool operator==(const CharacterSummary&, const CharacterSummary&) = default;
};

/// One stack of items. Behaviour lives in the inventory module.
struct ItemStack {
    std::string name;
    std::int32_t amount = 0;
    std::int32_t stack_size = 0;
    std::string type;  // "Food", "Currency", "Equipment", "Material" or "Deed"
    friend bool operator==(const ItemStack&, const ItemStack&) = default;
};

/// A grid of slots; slot positions are the `index` values of the messages.
/// Behaviour lives in the inventory module.
struct Inventory {
    std::vector<std::optional<ItemStack>> slots;
    std::uint64_t row_length = 0;
    friend bool operator==(const Inventory&, const Inventory&) = default;
};

/// (count, sides) dice.
using DiceList = std::vector<std::pair<std::int32_t, std::int32_t>>;

/// A character's derived statistics. The formulas live in the equipment module.
struct Stats {
    std::int32_t strength = 0;
    std::int32_t vitality = 0;
    std::int32_t agility = 0;
    std::int32_t intelligence = 0;
    std::int32_t willpower = 0;
    float evasion = 0.0f;
    std::int32_t max_mana = 0;
    std::int32_t armor = 0;
    std::int32_t base_damage = 0;
    DiceList dice;
    std::int32_t max_health = 0;
    float dps = 0.0f;
    friend bool operator==(const Stats&, const Stats&) = default;
};

struct CharacterSnapshot {
    ShortText key;  // player key "account:character", lower case
    ShortText account;
    ShortText name;
    ShortText class_;
    std::uint32_t level = 0;
    std::int32_t xp = 0;
    Vec2 position;
    Vec2 direction;
    float facing = 0.0f;
    std::int32_t health = 0;
    std::int32_t max_health = 0;
    std::int32_t mana = 0;
    std::int32_t max_mana = 0;
    std::optional<double> food_buff_end;
    bool seated = false;
    bool near_campfire = false;
    EquipmentMap equipment;
    CharLook look;
    bool running = false;
    friend bool operator==(const CharacterSnapshot&, const CharacterSnapshot&) = default;
};

struct MobSnapshot {
    std::uint32_t id = 0;
    ShortText name;
    MobKind kind = MobKind::Skeleton;
    Vec2 position;
    float facing = 0.0f;
    std::int32_t health = 0;
    std::int32_t max_health = 0;
    std::int32_t level = 0;  // signed here, unsigned for characters and NPCs
    friend bool operator==(const MobSnapshot&, const MobSnapshot&) = default;
};

struct NpcSnapshot {
    std::string id;
    std::string name;
    std::uint32_t level = 0;
    Vec2 position;
    float facing = 0.0f;
    bool has_shop = false;
    friend bool operator==(const NpcSnapshot&, const NpcSnapshot&) = default;
};

struct HouseSnapshot {
    std::int32_t tx = 0;  // origin tile: smallest column
    std::int32_t ty = 0;  // origin tile: smallest row
    HouseKind kind = HouseKind::House;
    HouseFacing facing = HouseFacing::South;
    std::string owner;
    std::string placed_by;
    friend bool operator==(const HouseSnapshot&, const HouseSnapshot&) = default;
};

struct CorpseSnapshot {
    std::uint32_t id = 0;
    MobKind kind = MobKind::Skeleton;
    std::string name;
    Vec2 position;
    ShortText killer;
    std::vector<ItemStack> items;
    std::int64_t coins = 0;
    friend bool operator==(const CorpseSnapshot&, const CorpseSnapshot&) = default;
};

struct ChestSnapshot {
    Vec2 position;
    Inventory items;
    std::int64_t coins = 0;
    friend bool operator==(const ChestSnapshot&, const ChestSnapshot&) = default;
};

struct DepletedNode {
    std::int32_t tx = 0;
    std::int32_t ty = 0;
    float remaining_secs = 0.0f;
    friend bool operator==(const DepletedNode&, const DepletedNode&) = default;
};

struct ChatEntry {
    std::string sender;
    std::string text;
    std::int64_t time = 0;  // whole seconds since the Unix epoch
    friend bool operator==(const ChatEntry&, const ChatEntry&) = default;
};

struct StockEntry {
    std::string item_name;
    std::int32_t cost_copper = 0;
    bool buyable = false;
    std::vector<std::pair<std::string, std::int32_t>> cost_items;
    friend bool operator==(const StockEntry&, const StockEntry&) = default;
};

struct BuybackEntry {
    std::string item_name;
    std::int32_t amount = 0;
    std::int32_t cost_copper = 0;
    friend bool operator==(const BuybackEntry&, const BuybackEntry&) = default;
};

struct AdminAccountInfo {
    std::string name;
    bool is_admin = false;
    std::uint64_t character_count = 0;
    friend bool operator==(const AdminAccountInfo&, const AdminAccountInfo&) = default;
};

/// The server's picture of one map at one moment.
struct WorldSnapshot {
    FlatMap<ShortText, CharacterSnapshot> characters;  // by player key
    FlatMap<std::uint32_t, MobSnapshot> mobs;          // by monster id
    std::map<std::string, NpcSnapshot> npcs;           // by NPC id
    std::vector<ChatEntry> chat_log;
    std::vector<DepletedNode> depleted_nodes;
    std::vector<HouseSnapshot> houses;
    std::optional<ChestSnapshot> chest;
    FlatMap<std::uint32_t, CorpseSnapshot> corpses;  // by corpse id
    MapId map_id = MapId::Main;
    bool full = false;
    std::uint64_t houses_rev = 0;
    std::uint64_t chest_rev = 0;
    float move_run_speed = 0.0f;
    float move_walk_speed = 0.0f;
    friend bool operator==(const WorldSnapshot&, const WorldSnapshot&) = default;
};

// ---------------------------------------------------------------------------
// Client messages (declared in wire order: the variant index is the wire index)
// ---------------------------------------------------------------------------

namespace client {
struct Login {
    std::string account_name;
    std::string password;
    bool operator==(const Login&) const = default;
};
struct CreateAccount {
    std::string account_name;
    std::string password;
    bool operator==(const CreateAccount&) const = default;
};
struct ChangePassword {
    std::string old_password;
    std::string new_password;
    bool operator==(const ChangePassword&) const = default;
};
struct AdminListAccounts {
    bool operator==(const AdminListAccounts&) const = default;
};
struct AdminCreateAccount {
    std::string account_name;
    std::string password;
    bool operator==(const AdminCreateAccount&) const = default;
};
struct AdminSetAdmin {
    std::string account_name;
    bool is_admin = false;
    bool operator==(const AdminSetAdmin&) const = default;
};
struct ListCharacters {
    bool operator==(const ListCharacters&) const = default;
};
struct CreateCharacter {
    std::string character_name;
    std::string class_;
    CharLook look;
    bool operator==(const CreateCharacter&) const = default;
};
struct SelectCharacter {
    std::string character_name;
    bool operator==(const SelectCharacter&) const = default;
};
struct LeaveWorld {
    bool operator==(const LeaveWorld&) const = default;
};
struct DeleteCharacter {
    std::string character_name;
    bool operator==(const DeleteCharacter&) const = default;
};
struct Move {
    Vec2 direction;
    bool operator==(const Move&) const = default;
};
struct Chat {
    std::string text;
    bool operator==(const Chat&) const = default;
};
struct SetTarget {
    TargetType target_type = TargetType::None;
    std::string target_id;
    bool attack = false;
    bool operator==(const SetTarget&) const = default;
};
struct ToggleAutoAttack {
    bool operator==(const ToggleAutoAttack&) const = default;
};
struct UseAbility {
    AbilityId ability = AbilityId::HeavyBlow;
    bool operator==(const UseAbility&) const = default;
};
struct SetActionbar {
    std::vector<std::optional<SkillId>> slots;
    bool operator==(const SetActionbar&) const = default;
};
struct BuyItem {
    std::string vendor_id;
    std::string item_name;
    std::int32_t amount = 0;
    bool operator==(const BuyItem&) const = default;
};
struct SellItem {
    std::string vendor_id;
    std::uint64_t index = 0;
    bool operator==(const SellItem&) const = default;
};
struct VendorBuyback {
    std::string vendor_id;
    std::uint64_t index = 0;
    bool operator==(const VendorBuyback&) const = default;
};
struct InventoryMove {
    std::uint64_t from = 0;
    std::uint64_t to = 0;
    std::int32_t amount = 0;
    bool operator==(const InventoryMove&) const = default;
};
struct UseItem {
    std::uint64_t index = 0;
    bool operator==(const UseItem&) const = default;
};
struct CheatAddCoins {
    std::int64_t amount = 0;
    bool operator==(const CheatAddCoins&) const = default;
};
struct EquipItem {
    std::uint64_t index = 0;
    std::string equipment_slot;
    bool operator==(const EquipItem&) const = default;
};
struct UnequipItem {
    std::string equipment_slot;
    bool operator==(const UnequipItem&) const = default;
};
struct MoveEquipment {
    std::string from_slot;
    std::string to_slot;
    bool operator==(const MoveEquipment&) const = default;
};
struct PlaceHouse {
    std::int32_t tx = 0;
    std::int32_t ty = 0;
    HouseKind kind = HouseKind::House;
    HouseFacing facing = HouseFacing::South;
    bool operator==(const PlaceHouse&) const = default;
};
struct DemolishHouse {
    std::int32_t tx = 0;
    std::int32_t ty = 0;
    bool operator==(const DemolishHouse&) const = default;
};
struct ChestDeposit {
    std::uint64_t index = 0;
    std::int32_t amount = 0;
    bool operator==(const ChestDeposit&) const = default;
};
struct ChestWithdraw {
    std::uint64_t index = 0;
    std::int32_t amount = 0;
    bool operator==(const ChestWithdraw&) const = default;
};
struct ChestDepositCoins {
    std::int64_t amount = 0;
    bool operator==(const ChestDepositCoins&) const = default;
};
struct ChestWithdrawCoins {
    std::int64_t amount = 0;
    bool operator==(const ChestWithdrawCoins&) const = default;
};
struct OpenVendor {
    std::string npc_id;
    bool operator==(const OpenVendor&) const = default;
};
struct LootCorpse {
    std::uint32_t corpse_id = 0;
    bool operator==(const LootCorpse&) const = default;
};
struct LootCorpseItem {
    std::uint32_t corpse_id = 0;
    std::uint64_t index = 0;
    bool operator==(const LootCorpseItem&) const = default;
};
struct OpenHouseChest {
    std::int32_t tx = 0;
    std::int32_t ty = 0;
    bool operator==(const OpenHouseChest&) const = default;
};
struct HouseChestDeposit {
    std::int32_t tx = 0;
    std::int32_t ty = 0;
    std::uint64_t index = 0;
    std::int32_t amount = 0;
    bool operator==(const HouseChestDeposit&) const = default;
};
struct HouseChestWithdraw {
    std::int32_t tx = 0;
    std::int32_t ty = 0;
    std::uint64_t index = 0;
    std::int32_t amount = 0;
    bool operator==(const HouseChestWithdraw&) const = default;
};
struct HouseChestDepositCoins {
    std::int32_t tx = 0;
    std::int32_t ty = 0;
    std::int64_t amount = 0;
    bool operator==(const HouseChestDepositCoins&) const = default;
};
struct HouseChestWithdrawCoins {
    std::int32_t tx = 0;
    std::int32_t ty = 0;
    std::int64_t amount = 0;
    bool operator==(const HouseChestWithdrawCoins&) const = default;
};
struct SetRunning {
    bool running = false;
    bool operator==(const SetRunning&) const = default;
};
struct CheatSetMoveSpeed {
    float run = 0.0f;
    float walk = 0.0f;
    bool operator==(const CheatSetMoveSpeed&) const = default;
};
struct Logout {
    bool operator==(const Logout&) const = default;
};
}  // namespace client

using ClientMessage =
    std::variant<client::Login, client::CreateAccount, client::ChangePassword, client::AdminListAccounts,
                 client::AdminCreateAccount, client::AdminSetAdmin, client::ListCharacters, client::CreateCharacter,
                 client::SelectCharacter, client::LeaveWorld, client::DeleteCharacter, client::Move, client::Chat,
                 client::SetTarget, client::ToggleAutoAttack, client::UseAbility, client::SetActionbar, client::BuyItem,
                 client::SellItem, client::VendorBuyback, client::InventoryMove, client::UseItem, client::CheatAddCoins,
                 client::EquipItem, client::UnequipItem, client::MoveEquipment, client::PlaceHouse,
                 client::DemolishHouse, client::ChestDeposit, client::ChestWithdraw, client::ChestDepositCoins,
                 client::ChestWithdrawCoins, client::OpenVendor, client::LootCorpse, client::LootCorpseItem,
                 client::OpenHouseChest, client::HouseChestDeposit, client::HouseChestWithdraw,
                 client::HouseChestDepositCoins, client::HouseChestWithdrawCoins, client::SetRunning,
                 client::CheatSetMoveSpeed, client::Logout>;
static_assert(std::variant_size_v<ClientMessage> == 43);

// ---------------------------------------------------------------------------
// Server messages (declared in wire order: the variant index is the wire index)
// ---------------------------------------------------------------------------

namespace server {
struct ConnectOk {
    std::string protocol_version;
    bool account_creation_open = false;
    bool operator==(const ConnectOk&) const = default;
};
struct ConnectFail {
    std::string reason;
    bool operator==(const ConnectFail&) const = default;
};
struct LoginOk {
    std::vector<CharacterSummary> characters;
    bool is_admin = false;
    std::uint32_t max_characters = 0;
    bool operator==(const LoginOk&) const = default;
};
struct LoginFail {
    std::string reason;
    bool operator==(const LoginFail&) const = default;
};
struct CreateAccountOk {
    std::vector<CharacterSummary> characters;
    bool is_admin = false;
    std::uint32_t max_characters = 0;
    bool operator==(const CreateAccountOk&) const = default;
};
struct CreateAccountFail {
    std::string reason;
    bool operator==(const CreateAccountFail&) const = default;
};
struct AdminStatus {
    bool is_admin = false;
    bool operator==(const AdminStatus&) const = default;
};
struct PasswordChangeOk {
    bool operator==(const PasswordChangeOk&) const = default;
};
struct PasswordChangeFail {
    std::string reason;
    bool operator==(const PasswordChangeFail&) const = default;
};
struct AdminAccounts {
    std::vector<AdminAccountInfo> accounts;
    bool operator==(const AdminAccounts&) const = default;
};
struct AdminActionFail {
    std::string reason;
    bool operator==(const AdminActionFail&) const = default;
};
struct CharacterList {
    std::vector<CharacterSummary> characters;
    std::uint32_t max_characters = 0;
    std::vector<std::string> unlocked_classes;
    bool operator==(const CharacterList&) const = default;
};
struct CreateCharacterOk {
    bool operator==(const CreateCharacterOk&) const = default;
};
struct CreateCharacterFail {
    std::string reason;
    bool operator==(const CreateCharacterFail&) const = default;
};
struct SelectCharacterOk {
    bool operator==(const SelectCharacterOk&) const = default;
};
struct SelectCharacterFail {
    std::string reason;
    bool operator==(const SelectCharacterFail&) const = default;
};
struct DeleteCharacterOk {
    bool operator==(const DeleteCharacterOk&) const = default;
};
struct DeleteCharacterFail {
    std::string reason;
    bool operator==(const DeleteCharacterFail&) const = default;
};
struct WorldState {
    WorldSnapshot data;
    bool operator==(const WorldState&) const = default;
};
struct Chat {
    std::string sender;
    std::string text;
    std::int64_t time = 0;
    bool private_ = false;
    bool operator==(const Chat&) const = default;
};
struct Attack {
    TargetType attacker_type = TargetType::None;
    std::string attacker_id;
    TargetType target_type = TargetType::None;
    std::string target_id;
    std::int32_t damage = 0;
    bool dodged = false;
    std::optional<AbilityId> ability;  // none for a plain weapon swing
    std::string weapon_image;
    Vec2 attacker_pos;
    Vec2 target_pos;
    bool operator==(const Attack&) const = default;
};
struct Cast {
    std::string caster_id;
    AbilityId ability = AbilityId::HeavyBlow;
    TargetType target_type = TargetType::None;
    std::string target_id;
    Vec2 caster_pos;
    std::optional<Vec2> target_pos;
    bool operator==(const Cast&) const = default;
};
struct CastStart {
    std::string caster_id;
    AbilityId ability = AbilityId::HeavyBlow;
    float cast_secs = 0.0f;
    Vec2 caster_pos;
    bool operator==(const CastStart&) const = default;
};
struct CastInterrupt {
    std::string caster_id;
    bool operator==(const CastInterrupt&) const = default;
};
struct CastPushback {
    std::string caster_id;
    float secs = 0.0f;
    bool operator==(const CastPushback&) const = default;
};
struct CastRelease {
    std::string caster_id;
    AbilityId ability = AbilityId::HeavyBlow;
    std::uint32_t projectile_id = 0;
    TargetType target_type = TargetType::None;
    std::string target_id;
    bool operator==(const CastRelease&) const = default;
};
struct ProjectileFizzle {
    std::uint32_t projectile_id = 0;
    bool operator==(const ProjectileFizzle&) const = default;
};
struct UseAbilityFail {
    std::string reason;
    bool operator==(const UseAbilityFail&) const = default;
};
struct AbilityCooldowns {
    std::vector<std::pair<AbilityId, float>> cooldowns;
    bool operator==(const AbilityCooldowns&) const = default;
};
struct Actionbar {
    std::vector<std::optional<SkillId>> slots;
    bool operator==(const Actionbar&) const = default;
};
struct Heal {
    TargetType target_type = TargetType::None;
    std::string target_id;
    std::int32_t amount = 0;
    Vec2 target_pos;
    bool operator==(const Heal&) const = default;
};
struct Xp {
    std::int32_t amount = 0;
    Vec2 target_pos;
    bool operator==(const Xp&) const = default;
};
struct PlayerData {
    Inventory inventory;
    EquipmentMap equipment;
    Stats stats;
    std::int64_t coins = 0;
    bool operator==(const PlayerData&) const = default;
};
struct BuyItemFail {
    std::string reason;
    bool operator==(const BuyItemFail&) const = default;
};
struct GatherStart {
    std::int32_t tx = 0;
    std::int32_t ty = 0;
    float duration_secs = 0.0f;
    bool operator==(const GatherStart&) const = default;
};
struct PlaceHouseFail {
    std::string reason;
    bool operator==(const PlaceHouseFail&) const = default;
};
struct DemolishHouseFail {
    std::string reason;
    bool operator==(const DemolishHouseFail&) const = default;
};
struct GatherEnd {
    std::string item;
    std::int32_t amount = 0;
    bool operator==(const GatherEnd&) const = default;
};
struct VendorStock {
    std::string npc_id;
    std::vector<StockEntry> stock;
    std::vector<BuybackEntry> buyback;
    bool operator==(const VendorStock&) const = default;
};
struct CorpseLoot {
    std::uint32_t corpse_id = 0;
    std::vector<ItemStack> items;
    std::int64_t coins = 0;
    bool operator==(const CorpseLoot&) const = default;
};
struct CorpseLootFail {
    std::string reason;
    bool operator==(const CorpseLootFail&) const = default;
};
struct HouseChest {
    std::int32_t tx = 0;
    std::int32_t ty = 0;
    Inventory items;
    std::int64_t coins = 0;
    bool operator==(const HouseChest&) const = default;
};
struct HouseChestFail {
    std::string reason;
    bool operator==(const HouseChestFail&) const = default;
};
}  // namespace server

using ServerMessage = std::variant<
    server::ConnectOk, server::ConnectFail, server::LoginOk, server::LoginFail, server::CreateAccountOk,
    server::CreateAccountFail, server::AdminStatus, server::PasswordChangeOk, server::PasswordChangeFail,
    server::AdminAccounts, server::AdminActionFail, server::CharacterList, server::CreateCharacterOk,
    server::CreateCharacterFail, server::SelectCharacterOk, server::SelectCharacterFail, server::DeleteCharacterOk,
    server::DeleteCharacterFail, server::WorldState, server::Chat, server::Attack, server::Cast, server::CastStart,
    server::CastInterrupt, server::CastPushback, server::CastRelease, server::ProjectileFizzle, server::UseAbilityFail,
    server::AbilityCooldowns, server::Actionbar, server::Heal, server::Xp, server::PlayerData, server::BuyItemFail,
    server::GatherStart, server::PlaceHouseFail, server::DemolishHouseFail, server::GatherEnd, server::VendorStock,
    server::CorpseLoot, server::CorpseLootFail, server::HouseChest, server::HouseChestFail>;
static_assert(std::variant_size_v<ServerMessage> == 43);

// ---------------------------------------------------------------------------
// Encoding and decoding
// ---------------------------------------------------------------------------

namespace detail {
template <class T, class Variant>
struct is_alternative;
template <class T, class... Ts>
struct is_alternative<T, std::variant<Ts...>> : std::bool_constant<(std::is_same_v<T, Ts> || ...)> {};

template <class T>
inline constexpr bool is_record_or_enum =
    std::is_same_v<T, TargetType> || std::is_same_v<T, MobKind> || std::is_same_v<T, HouseKind> ||
    std::is_same_v<T, HouseFacing> || std::is_same_v<T, MapId> || std::is_same_v<T, AbilityId> ||
    std::is_same_v<T, SkillId> || std::is_same_v<T, Vec2> || std::is_same_v<T, CharLook> ||
    std::is_same_v<T, CharacterSummary> || std::is_same_v<T, ItemStack> || std::is_same_v<T, Inventory> ||
    std::is_same_v<T, Stats> || std::is_same_v<T, CharacterSnapshot> || std::is_same_v<T, MobSnapshot> ||
    std::is_same_v<T, NpcSnapshot> || std::is_same_v<T, HouseSnapshot> || std::is_same_v<T, CorpseSnapshot> ||
    std::is_same_v<T, ChestSnapshot> || std::is_same_v<T, DepletedNode> || std::is_same_v<T, ChatEntry> ||
    std::is_same_v<T, StockEntry> || std::is_same_v<T, BuybackEntry> || std::is_same_v<T, AdminAccountInfo> ||
    std::is_same_v<T, WorldSnapshot> || std::is_same_v<T, EquipmentMap> || std::is_same_v<T, items::ItemType> ||
    std::is_same_v<T, items::HandKind> || std::is_same_v<T, items::ArmorKind> || std::is_same_v<T, items::ItemKind> ||
    std::is_same_v<T, equipment::EquipSlot> || std::is_same_v<T, map::TileKind>;
}  // namespace detail

/// Every type that has a wire form: the records and enumerations above, the
/// equipment map, both message enumerations and each of their alternatives.
template <class T>
concept ProtocolType =
    detail::is_record_or_enum<T> || std::is_same_v<T, ClientMessage> || std::is_same_v<T, ServerMessage> ||
    detail::is_alternative<T, ClientMessage>::value || detail::is_alternative<T, ServerMessage>::value;

enum class DecodeErrorKind : std::uint8_t {
    UnexpectedEnd,        // value: how many more bytes the value needed
    InvalidIntegerType,   // value: the marker byte; expected: the field's width in bits
    InvalidFlagValue,     // value: the flag byte
    InvalidUtf8,          // value: offset of the first bad byte within the text
    UnexpectedOptionTag,  // value: the tag byte
    InvalidVariantIndex,  // value: the received index; expected: the variant count
};

/// The first problem met while decoding.
struct DecodeError {
    DecodeErrorKind kind = DecodeErrorKind::UnexpectedEnd;
    std::uint64_t value = 0;
    std::uint32_t expected = 0;

    /// Printable text naming the kind and its value. For an invalid variant
    /// index: "invalid value: integer `43`, expected variant index 0 <= i < 43".
    std::string text() const;
    friend bool operator==(const DecodeError&, const DecodeError&) = default;
};

/// A decoded value or the error that stopped decoding.
template <class T>
class DecodeResult {
public:
    DecodeResult(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    DecodeResult(DecodeError error) : v_(std::in_place_index<1>, std::move(error)) {}

    explicit operator bool() const { return v_.index() == 0; }
    T& value() & { return std::get<0>(v_); }
    const T& value() const& { return std::get<0>(v_); }
    T&& value() && { return std::get<0>(std::move(v_)); }
    const DecodeError& error() const { return std::get<1>(v_); }

private:
    std::variant<T, DecodeError> v_;
};

/// The bytes of one value. Never fails for a well-formed value. A message
/// alternative on its own (`client::Chat`) is its fields only; a payload is a
/// `ClientMessage` or `ServerMessage`, which puts the variant index first.
template <ProtocolType T>
std::vector<std::uint8_t> encode(const T& value);

/// Appends the bytes of one value to `out`.
template <ProtocolType T>
void encode_into(const T& value, std::vector<std::uint8_t>& out);

/// Reads one value from the front of `bytes`; bytes after it are ignored.
template <ProtocolType T>
DecodeResult<T> decode(std::span<const std::uint8_t> bytes);

/// Like `decode`, but builds the value in the memory of `storage` (a value
/// decoded before, typically the previous snapshot): its texts, lists and map
/// entries are decoded over, so a message like the one before allocates next
/// to nothing. The result does not depend on what `storage` held. On an error
/// the storage is gone.
template <ProtocolType T>
DecodeResult<T> decode(std::span<const std::uint8_t> bytes, T&& storage);

/// The variant index a message payload starts with; none when the bytes do
/// not start with one. Tells whether a kept message is worth decoding over.
std::optional<std::uint32_t> variant_index(std::span<const std::uint8_t> payload);

// ---------------------------------------------------------------------------
// Shared rules
// ---------------------------------------------------------------------------

/// The WyRand generator over a caller-owned state: advances the state once
/// and returns the 64-bit output.
std::uint64_t wyrand_next(std::uint64_t& state);
/// The low 32 bits of one draw.
std::uint32_t wyrand_next_u32(std::uint64_t& state);
/// A uniform whole number in [0, n) by multiplication with rejection; each
/// draw advances the state once. n = 0 gives 0 after one draw.
std::uint32_t wyrand_below(std::uint64_t& state, std::uint32_t n);

/// One possible drop of a monster.
struct LootEntry {
    std::string item;
    std::int32_t min = 0;
    std::int32_t max = 0;
    float chance = 0.0f;
    friend bool operator==(const LootEntry&, const LootEntry&) = default;
};

/// "{base} + 1d{die}" of a monster's hit. An unknown kind reads "0 + 1d0".
std::string damage_text(MobKind kind);
/// A monster's drops: always one "Copper Coin" entry.
std::vector<LootEntry> loot(MobKind kind);
/// One damage roll: base + 1 + a bounded draw below the die.
std::int32_t damage(MobKind kind, std::uint64_t& state);

/// The house a deed item builds, by exact item key; none for other texts.
std::optional<HouseKind> from_deed(std::string_view item_key);

/// Replaces every field of `look` that is not an allowed value.
void sanitize_look(CharLook& look);

/// "Warrior", then "Rogue" when a Tavern stands, then "Priest" when a Chapel stands.
std::vector<std::string> unlocked_classes(std::span<const HouseSnapshot> houses);

enum class IoErrorKind : std::uint8_t {
    InvalidData,
};

/// An input/output error with its kind and message; printed, it shows the message alone.
struct IoError {
    IoErrorKind kind = IoErrorKind::InvalidData;
    std::string message;
    const std::string& text() const { return message; }
    friend bool operator==(const IoError&, const IoError&) = default;
};

/// The error value of every framing failure: kind invalid data, message `text`.
IoError frame_err(std::string_view text);

}  // namespace proto
