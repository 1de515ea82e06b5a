// Internal to the protocol module: the one description of every record's
// fields, in wire order. The encoder and the decoder both walk these lists,
// so the two directions cannot disagree.
#pragma once

#include <tuple>

#include "proto.hpp"

namespace proto::wire {

// Maps each protocol record to a compile-time tuple of member pointers, so generic code can visit
// fields without naming them. The primary template is declared but not defined; PROTO_FIELDS adds
// a specialisation per record, and having one is what satisfies the Record concept. Moving, adding
// or removing an entry changes the wire format, so both ends must be rebuilt together. The
// variant_count constants at the end limit which enumeration indexes a reader may accept.
template <class T>
struct Fields;  // specialised for every record below

// Without a specialisation Fields<T> is incomplete, so naming its list makes the concept false
// instead of raising an error. The specialisation must be visible before a type is first checked,
// because the answer may not change later in the program.
template <class T>
concept Record = requires {
    Fields<T>::list;
};

// Use it in this namespace and once per type, since a second use would redefine the
// specialisation. The caller's semicolon ends the struct. With no member pointers the list is an
// empty tuple: the type is still a Record but has no fields to walk. The compiler accepts any
// order or subset of members, so it does not report a swapped or forgotten field.
#define PROTO_FIELDS(T, ...)                                  \
    template <>                                               \
    struct Fields<T> {                                        \
        static constexpr auto list = std::tuple{__VA_ARGS__}; \
    }

// Records
PROTO_FIELDS(Vec2, &Vec2::x, &Vec2::y);
// The list sets no limits on values; sanitize_look in proto_rules.cpp restricts the strings and
// the colour components.
PROTO_FIELDS(CharLook, &CharLook::body, &CharLook::hair, &CharLook::brows, &CharLook::beard, &CharLook::skin,
             &CharLook::hair_color);
PROTO_FIELDS(CharacterSummary, &CharacterSummary::name, &CharacterSummary::class_, &CharacterSummary::level,
             &CharacterSummary::equipment, &CharacterSummary::look);
PROTO_FIELDS(ItemStack, &ItemStack::name, &ItemStack::amount, &ItemStack::stack_size, &ItemStack::type);
PROTO_FIELDS(Inventory, &Inventory::slots, &Inventory::row_length);
// Swapping two entries, say armor and base_damage, still round-trips within one build because both
// directions share the list. The mix-up appears when the peer was built with the other order.
PROTO_FIELDS(Stats, &Stats::strength, &Stats::vitality, &Stats::agility, &Stats::intelligence, &Stats::willpower,
             &Stats::evasion, &Stats::max_mana, &Stats::armor, &Stats::base_damage, &Stats::dice, &Stats::max_health,
             &Stats::dps);
PROTO_FIELDS(CharacterSnapshot, &CharacterSnapshot::key, &CharacterSnapshot::account, &CharacterSnapshot::name,
             &CharacterSnapshot::class_, &CharacterSnapshot::level, &CharacterSnapshot::xp,
             &CharacterSnapshot::position, &CharacterSnapshot::direction, &CharacterSnapshot::facing,
             &CharacterSnapshot::health, &CharacterSnapshot::max_health, &CharacterSnapshot::mana,
             &CharacterSnapshot::max_mana, &CharacterSnapshot::food_buff_end, &CharacterSnapshot::seated,
             &CharacterSnapshot::near_campfire, &CharacterSnapshot::equipment, &CharacterSnapshot::look,
             &CharacterSnapshot::running);
// Shares just id and name as a common start with NpcSnapshot: level is last here but third there.
PROTO_FIELDS(MobSnapshot, &MobSnapshot::id, &MobSnapshot::name, &MobSnapshot::kind, &MobSnapshot::position,
             &MobSnapshot::facing, &MobSnapshot::health, &MobSnapshot::max_health, &MobSnapshot::level);
PROTO_FIELDS(NpcSnapshot, &NpcSnapshot::id, &NpcSnapshot::name, &NpcSnapshot::level, &NpcSnapshot::position,
             &NpcSnapshot::facing, &NpcSnapshot::has_shop);
// The kind field is what unlocked_classes tests for Tavern and Chapel.
PROTO_FIELDS(HouseSnapshot, &HouseSnapshot::tx, &HouseSnapshot::ty, &HouseSnapshot::kind, &HouseSnapshot::facing,
             &HouseSnapshot::owner, &HouseSnapshot::placed_by);
PROTO_FIELDS(CorpseSnapshot, &CorpseSnapshot::id, &CorpseSnapshot::kind, &CorpseSnapshot::name,
             &CorpseSnapshot::position, &CorpseSnapshot::killer, &CorpseSnapshot::items, &CorpseSnapshot::coins);
PROTO_FIELDS(ChestSnapshot, &ChestSnapshot::position, &ChestSnapshot::items, &ChestSnapshot::coins);
PROTO_FIELDS(DepletedNode, &DepletedNode::tx, &DepletedNode::ty, &DepletedNode::remaining_secs);
PROTO_FIELDS(ChatEntry, &ChatEntry::sender, &ChatEntry::text, &ChatEntry::time);
PROTO_FIELDS(StockEntry, &StockEntry::item_name, &StockEntry::cost_copper, &StockEntry::buyable,
             &StockEntry::cost_items);
PROTO_FIELDS(BuybackEntry, &BuybackEntry::item_name, &BuybackEntry::amount, &BuybackEntry::cost_copper);
PROTO_FIELDS(AdminAccountInfo, &AdminAccountInfo::name, &AdminAccountInfo::is_admin,
             &AdminAccountInfo::character_count);
// The full flag and the two revision fields follow the collections, so a reader has the contents
// before it learns these values.
PROTO_FIELDS(WorldSnapshot, &WorldSnapshot::characters, &WorldSnapshot::mobs, &WorldSnapshot::npcs,
             &WorldSnapshot::chat_log, &WorldSnapshot::depleted_nodes, &WorldSnapshot::houses, &WorldSnapshot::chest,
             &WorldSnapshot::corpses, &WorldSnapshot::map_id, &WorldSnapshot::full, &WorldSnapshot::houses_rev,
             &WorldSnapshot::chest_rev, &WorldSnapshot::move_run_speed, &WorldSnapshot::move_walk_speed);

// Client messages
namespace c = proto::client;
// CreateAccount and AdminCreateAccount list the same two field names in the same order, so the
// message type must be known before the body can be interpreted.
PROTO_FIELDS(c::Login, &c::Login::account_name, &c::Login::password);
PROTO_FIELDS(c::CreateAccount, &c::CreateAccount::account_name, &c::CreateAccount::password);
PROTO_FIELDS(c::ChangePassword, &c::ChangePassword::old_password, &c::ChangePassword::new_password);
// No fields: the message type is the whole request. The entry is still needed, because without it
// the type would not satisfy Record.
PROTO_FIELDS(c::AdminListAccounts);
PROTO_FIELDS(c::AdminCreateAccount, &c::AdminCreateAccount::account_name, &c::AdminCreateAccount::password);
PROTO_FIELDS(c::AdminSetAdmin, &c::AdminSetAdmin::account_name, &c::AdminSetAdmin::is_admin);
PROTO_FIELDS(c::ListCharacters);
PROTO_FIELDS(c::CreateCharacter, &c::CreateCharacter::character_name, &c::CreateCharacter::class_,
             &c::CreateCharacter::look);
PROTO_FIELDS(c::SelectCharacter, &c::SelectCharacter::character_name);
PROTO_FIELDS(c::LeaveWorld);
PROTO_FIELDS(c::DeleteCharacter, &c::DeleteCharacter::character_name);
// Sends a direction and no position, so the receiver gets no coordinates from this message.
PROTO_FIELDS(c::Move, &c::Move::direction);
PROTO_FIELDS(c::Chat, &c::Chat::text);
PROTO_FIELDS(c::SetTarget, &c::SetTarget::target_type, &c::SetTarget::target_id, &c::SetTarget::attack);
PROTO_FIELDS(c::ToggleAutoAttack);
PROTO_FIELDS(c::UseAbility, &c::UseAbility::ability);
PROTO_FIELDS(c::SetActionbar, &c::SetActionbar::slots);
PROTO_FIELDS(c::BuyItem, &c::BuyItem::vendor_id, &c::BuyItem::item_name, &c::BuyItem::amount);
PROTO_FIELDS(c::SellItem, &c::SellItem::vendor_id, &c::SellItem::index);
PROTO_FIELDS(c::VendorBuyback, &c::VendorBuyback::vendor_id, &c::VendorBuyback::index);
PROTO_FIELDS(c::InventoryMove, &c::InventoryMove::from, &c::InventoryMove::to, &c::InventoryMove::amount);
PROTO_FIELDS(c::UseItem, &c::UseItem::index);
PROTO_FIELDS(c::CheatAddCoins, &c::CheatAddCoins::amount);
PROTO_FIELDS(c::EquipItem, &c::EquipItem::index, &c::EquipItem::equipment_slot);
PROTO_FIELDS(c::UnequipItem, &c::UnequipItem::equipment_slot);
PROTO_FIELDS(c::MoveEquipment, &c::MoveEquipment::from_slot, &c::MoveEquipment::to_slot);
PROTO_FIELDS(c::PlaceHouse, &c::PlaceHouse::tx, &c::PlaceHouse::ty, &c::PlaceHouse::kind, &c::PlaceHouse::facing);
PROTO_FIELDS(c::DemolishHouse, &c::DemolishHouse::tx, &c::DemolishHouse::ty);
// Names no tile, unlike the HouseChest requests below, which put tx and ty first.
PROTO_FIELDS(c::ChestDeposit, &c::ChestDeposit::index, &c::ChestDeposit::amount);
PROTO_FIELDS(c::ChestWithdraw, &c::ChestWithdraw::index, &c::ChestWithdraw::amount);
PROTO_FIELDS(c::ChestDepositCoins, &c::ChestDepositCoins::amount);
PROTO_FIELDS(c::ChestWithdrawCoins, &c::ChestWithdrawCoins::amount);
PROTO_FIELDS(c::OpenVendor, &c::OpenVendor::npc_id);
PROTO_FIELDS(c::LootCorpse, &c::LootCorpse::corpse_id);
PROTO_FIELDS(c::LootCorpseItem, &c::LootCorpseItem::corpse_id, &c::LootCorpseItem::index);
PROTO_FIELDS(c::OpenHouseChest, &c::OpenHouseChest::tx, &c::OpenHouseChest::ty);
// The tile comes before index and amount, as in the other house chest requests, so the chest is
// identified first.
PROTO_FIELDS(c::HouseChestDeposit, &c::HouseChestDeposit::tx, &c::HouseChestDeposit::ty, &c::HouseChestDeposit::index,
             &c::HouseChestDeposit::amount);
PROTO_FIELDS(c::HouseChestWithdraw, &c::HouseChestWithdraw::tx, &c::HouseChestWithdraw::ty,
             &c::HouseChestWithdraw::index, &c::HouseChestWithdraw::amount);
PROTO_FIELDS(c::HouseChestDepositCoins, &c::HouseChestDepositCoins::tx, &c::HouseChestDepositCoins::ty,
             &c::HouseChestDepositCoins::amount);
PROTO_FIELDS(c::HouseChestWithdrawCoins, &c::HouseChestWithdrawCoins::tx, &c::HouseChestWithdrawCoins::ty,
             &c::HouseChestWithdrawCoins::amount);
PROTO_FIELDS(c::SetRunning, &c::SetRunning::running);
PROTO_FIELDS(c::CheatSetMoveSpeed, &c::CheatSetMoveSpeed::run, &c::CheatSetMoveSpeed::walk);
PROTO_FIELDS(c::Logout);

// Server messages
namespace s = proto::server;
// Keeping protocol_version first means that fields added or changed after it do not move it.
PROTO_FIELDS(s::ConnectOk, &s::ConnectOk::protocol_version, &s::ConnectOk::account_creation_open);
PROTO_FIELDS(s::ConnectFail, &s::ConnectFail::reason);
PROTO_FIELDS(s::LoginOk, &s::LoginOk::characters, &s::LoginOk::is_admin, &s::LoginOk::max_characters);
PROTO_FIELDS(s::LoginFail, &s::LoginFail::reason);
PROTO_FIELDS(s::CreateAccountOk, &s::CreateAccountOk::characters, &s::CreateAccountOk::is_admin,
             &s::CreateAccountOk::max_characters);
PROTO_FIELDS(s::CreateAccountFail, &s::CreateAccountFail::reason);
PROTO_FIELDS(s::AdminStatus, &s::AdminStatus::is_admin);
PROTO_FIELDS(s::PasswordChangeOk);
PROTO_FIELDS(s::PasswordChangeFail, &s::PasswordChangeFail::reason);
PROTO_FIELDS(s::AdminAccounts, &s::AdminAccounts::accounts);
PROTO_FIELDS(s::AdminActionFail, &s::AdminActionFail::reason);
PROTO_FIELDS(s::CharacterList, &s::CharacterList::characters, &s::CharacterList::max_characters,
             &s::CharacterList::unlocked_classes);
PROTO_FIELDS(s::CreateCharacterOk);
PROTO_FIELDS(s::CreateCharacterFail, &s::CreateCharacterFail::reason);
PROTO_FIELDS(s::SelectCharacterOk);
PROTO_FIELDS(s::SelectCharacterFail, &s::SelectCharacterFail::reason);
PROTO_FIELDS(s::DeleteCharacterOk);
PROTO_FIELDS(s::DeleteCharacterFail, &s::DeleteCharacterFail::reason);
PROTO_FIELDS(s::WorldState, &s::WorldState::data);
// The first three entries follow the order of ChatEntry, with private_ added at the end. Its
// underscore is needed because private is a C++ keyword.
PROTO_FIELDS(s::Chat, &s::Chat::sender, &s::Chat::text, &s::Chat::time, &s::Chat::private_);
PROTO_FIELDS(s::Attack, &s::Attack::attacker_type, &s::Attack::attacker_id, &s::Attack::target_type,
             &s::Attack::target_id, &s::Attack::damage, &s::Attack::dodged, &s::Attack::ability,
             &s::Attack::weapon_image, &s::Attack::attacker_pos, &s::Attack::target_pos);
// There is no caster type here, whereas Attack sends attacker_type along with attacker_id.
PROTO_FIELDS(s::Cast, &s::Cast::caster_id, &s::Cast::ability, &s::Cast::target_type, &s::Cast::target_id,
             &s::Cast::caster_pos, &s::Cast::target_pos);
PROTO_FIELDS(s::CastStart, &s::CastStart::caster_id, &s::CastStart::ability, &s::CastStart::cast_secs,
             &s::CastStart::caster_pos);
PROTO_FIELDS(s::CastInterrupt, &s::CastInterrupt::caster_id);
PROTO_FIELDS(s::CastPushback, &s::CastPushback::caster_id, &s::CastPushback::secs);
PROTO_FIELDS(s::CastRelease, &s::CastRelease::caster_id, &s::CastRelease::ability, &s::CastRelease::projectile_id,
             &s::CastRelease::target_type, &s::CastRelease::target_id);
PROTO_FIELDS(s::ProjectileFizzle, &s::ProjectileFizzle::projectile_id);
PROTO_FIELDS(s::UseAbilityFail, &s::UseAbilityFail::reason);
PROTO_FIELDS(s::AbilityCooldowns, &s::AbilityCooldowns::cooldowns);
PROTO_FIELDS(s::Actionbar, &s::Actionbar::slots);
PROTO_FIELDS(s::Heal, &s::Heal::target_type, &s::Heal::target_id, &s::Heal::amount, &s::Heal::target_pos);
PROTO_FIELDS(s::Xp, &s::Xp::amount, &s::Xp::target_pos);
PROTO_FIELDS(s::PlayerData, &s::PlayerData::inventory, &s::PlayerData::equipment, &s::PlayerData::stats,
             &s::PlayerData::coins);
PROTO_FIELDS(s::BuyItemFail, &s::BuyItemFail::reason);
PROTO_FIELDS(s::GatherStart, &s::GatherStart::tx, &s::GatherStart::ty, &s::GatherStart::duration_secs);
PROTO_FIELDS(s::PlaceHouseFail, &s::PlaceHouseFail::reason);
PROTO_FIELDS(s::DemolishHouseFail, &s::DemolishHouseFail::reason);
PROTO_FIELDS(s::GatherEnd, &s::GatherEnd::item, &s::GatherEnd::amount);
PROTO_FIELDS(s::VendorStock, &s::VendorStock::npc_id, &s::VendorStock::stock, &s::VendorStock::buyback);
PROTO_FIELDS(s::CorpseLoot, &s::CorpseLoot::corpse_id, &s::CorpseLoot::items, &s::CorpseLoot::coins);
PROTO_FIELDS(s::CorpseLootFail, &s::CorpseLootFail::reason);
// Starts with tx and ty like the house chest requests, so the contents can be matched to a tile.
PROTO_FIELDS(s::HouseChest, &s::HouseChest::tx, &s::HouseChest::ty, &s::HouseChest::items, &s::HouseChest::coins);
PROTO_FIELDS(s::HouseChestFail, &s::HouseChestFail::reason);

#undef PROTO_FIELDS

/// Variant counts of the field-less enumerations; they bound the accepted index.
template <class E>
inline constexpr std::uint32_t variant_count = 0;
// The primary template's 0 leaves no index below the bound, so an enumeration needs its own
// specialisation here before its values can be accepted. A count of 6 admits indexes 0 to 5.
template <>
inline constexpr std::uint32_t variant_count<TargetType> = 6;
// MOB_TABLE in proto_rules.cpp has a row for each of the indexes 0 to 11. A thirteenth kind needs
// this count raised to 13 and a row added there; without the row, mob_row falls back to NO_MOB.
template <>
inline constexpr std::uint32_t variant_count<MobKind> = 12;
// Matches the three kinds from_deed can return. A fourth would have index 3, which stays out of
// bounds until this becomes 4.
template <>
inline constexpr std::uint32_t variant_count<HouseKind> = 3;
template <>
inline constexpr std::uint32_t variant_count<HouseFacing> = 2;
template <>
inline constexpr std::uint32_t variant_count<MapId> = 2;
// Nothing ties these counts to the enum definitions, so they must be edited by hand when
// enumerators change. Too low a count shuts out the last values; too high a count admits indexes
// that have no enumerator.
template <>
inline constexpr std::uint32_t variant_count<AbilityId> = 18;
template <>
inline constexpr std::uint32_t variant_count<items::ItemType> = 5;
template <>
inline constexpr std::uint32_t variant_count<items::HandKind> = 4;
template <>
inline constexpr std::uint32_t variant_count<items::ArmorKind> = 6;
template <>
inline constexpr std::uint32_t variant_count<items::ItemKind> = 11;
template <>
inline constexpr std::uint32_t variant_count<equipment::EquipSlot> = 12;
// The equal counts for TileKind, EquipSlot and MobKind are independent; changing one does not call
// for changing the others.
template <>
inline constexpr std::uint32_t variant_count<map::TileKind> = 12;

}  // namespace proto::wire
