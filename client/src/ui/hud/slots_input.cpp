// Mouse actions on the item windows' slots, drop areas and buttons, turned
// into server requests through one effect table. The client changes no
// container: only HeldItem, the item on the cursor, and the vendor tab.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/ecs/world.hpp"
#include "engine/platform/input.hpp"
#include "engine/ui/ui.hpp"
#include "inventory.hpp"
#include "items.hpp"
#include "net.hpp"
#include "ui/hud/hud_state.hpp"
#include "ui/hud/slots.hpp"
#include "world/input.hpp"

namespace hud::slots {

using engine::Changed;
using engine::KeyCode;
using engine::MouseButton;
using engine::World;
using engine::ui::Interaction;
using equipment::EquipSlot;

namespace effects {

// A left press or release that puts down what the cursor holds is one input:
// only a press honours Shift.
enum class Input : std::uint8_t { LeftPress, Place, RightPress };
// Sell is reached only by a release: held_drop_system reports both the sell pane and a buyback
// slot as Sell. Buyback stands for a left press on the same slot, so dropping on it sells while
// pressing it buys back. Stock, Buyback and the two coin targets occur only with LeftPress.
enum class Target : std::uint8_t {
    Inventory,
    Equipment,
    TradeChest,
    HouseChest,
    Corpse,
    Sell,
    Stock,
    Buyback,
    ChestCoins,
    HouseChestCoins,
};
// A condition on the world at the moment of the input, tested by met. Besides choosing a row, it
// guards carry_out: Filled stands for a stack that may be dereferenced, CorpseLoaded for a corpse
// id, HouseChestOpen and VendorOpen for a real tile or vendor.
enum class Need : std::uint8_t { Always, Filled, HouseChestOpen, VendorOpen, CorpseLoaded };
enum class Effect : std::uint8_t {
    None,
    PickUp,
    InventoryMove,
    Unequip,
    ChestWithdraw,
    HouseChestWithdraw,
    EquipItem,
    MoveEquipment,
    ChestDeposit,
    HouseChestDeposit,
    SellItem,
    LootCorpseItem,
    BuyItem,
    VendorBuyback,
    MoveChestCoins,
    MoveHouseChestCoins,
    UseItem,  // split, place a deed, use or equip, by the item
};
// Clear empties the cursor once the effect has run, without waiting for an answer from the server.
// PickUp has to use Keep, since Clear would drop the item it has just put on the cursor.
enum class After : std::uint8_t { Keep, Clear };

// Must stay different from every HeldItem source value: act tests for it first, so a row meant for
// one source would otherwise match all of them.
constexpr std::uint8_t ANY = 254;  // any held source, nothing held included
constexpr std::uint8_t NONE = HeldItem::NOTHING;
constexpr std::uint8_t INV = HeldItem::INVENTORY;
constexpr std::uint8_t EQUIP = HeldItem::EQUIPMENT;
constexpr std::uint8_t CHEST = HeldItem::TRADE_CHEST;
constexpr std::uint8_t HOUSE = HeldItem::HOUSE_CHEST;

// The first four fields select the row and the last two say what happens. All four must match the
// input: act skips a row whose need is unmet and goes on to the next.
struct Row {
    Input input;
    Target target;
    // What the cursor holds, not the kind of slot pressed. The right press rows use ANY, so they
    // work the same with a full cursor.
    std::uint8_t source;
    Need need;
    Effect effect;
    After after;
};

// The first row that matches counts. A placement that no row names puts the
// item back; any other input that no row names does nothing.
using enum Input;
using enum Target;
using enum Need;
using enum Effect;
using enum After;
// No two rows share input, target and source, so their order decides nothing at present. A new row
// with ANY would shadow later rows for the same input and target, so it belongs below the narrower
// ones. A missing combination is a rule too: a trade chest stack placed on a house chest has no
// row and is put back.
constexpr Row TABLE[] = {
    {LeftPress, Inventory, NONE, Filled, PickUp, Keep},
    {LeftPress, Equipment, NONE, Filled, PickUp, Keep},
    {LeftPress, TradeChest, NONE, Filled, PickUp, Keep},
    {LeftPress, HouseChest, NONE, Filled, PickUp, Keep},
    {LeftPress, Corpse, ANY, CorpseLoaded, LootCorpseItem, Keep},
    {LeftPress, Stock, NONE, VendorOpen, BuyItem, Keep},
    {LeftPress, Buyback, NONE, VendorOpen, VendorBuyback, Keep},
    {LeftPress, ChestCoins, NONE, Always, MoveChestCoins, Keep},
    {LeftPress, HouseChestCoins, NONE, HouseChestOpen, MoveHouseChestCoins, Keep},

    {Place, Inventory, INV, Always, InventoryMove, Clear},
    {Place, Inventory, EQUIP, Always, Unequip, Clear},
    {Place, Inventory, CHEST, Always, ChestWithdraw, Clear},
    {Place, Inventory, HOUSE, HouseChestOpen, HouseChestWithdraw, Clear},
    {Place, Equipment, INV, Always, EquipItem, Clear},
    {Place, Equipment, EQUIP, Always, MoveEquipment, Clear},
    {Place, TradeChest, INV, Always, ChestDeposit, Clear},
    {Place, HouseChest, INV, HouseChestOpen, HouseChestDeposit, Clear},
    {Place, Sell, INV, VendorOpen, SellItem, Clear},

    {RightPress, Inventory, ANY, Filled, UseItem, Keep},
    {RightPress, Equipment, ANY, Always, Unequip, Keep},
    {RightPress, TradeChest, ANY, Always, ChestWithdraw, Keep},
    {RightPress, Corpse, ANY, CorpseLoaded, LootCorpseItem, Keep},
    {RightPress, HouseChest, ANY, HouseChestOpen, HouseChestWithdraw, Keep},
};

}  // namespace effects

namespace {

using effects::After;
using effects::Effect;
using effects::Input;
using effects::Need;
using effects::Target;

// What the input acts on: the node's marker payload.
struct Hit {
    // Decides which of the other fields mean anything; the rest keep their defaults. Slots and
    // buyback entries use index, equipment uses slot, vendor stock uses key, and the coin buttons
    // use coins and deposit.
    Target target;
    std::uint64_t index = 0;  // slot or list index
    EquipSlot slot = EquipSlot::MainHand;
    std::string key{};  // stock key
    // The amount on the coin button; deposit gives the direction, true for into the chest and
    // false for out of it.
    std::int64_t coins = 0;
    bool deposit = false;
};

// The mutable access bypasses change detection, so sending does not mark the NetClient resource as
// changed. The result is dropped and callers cannot tell whether the request went out.
void send(World& world, const proto::ClientMessage& msg) {
    // A request that cannot be sent is lost; the held item is put back anyway.
    if (auto net = world.get_resource_mut<net::NetClient>()) (void)net.bypass_change_detection().send(msg);
}

bool shift_held(const World& world) {
    const auto* keys = world.get_resource<engine::ButtonInput<KeyCode>>();
    return keys != nullptr && (keys->pressed(KeyCode::ShiftLeft) || keys->pressed(KeyCode::ShiftRight));
}

// Null for a missing inventory, an index past the end or an empty slot, so a non-null result can
// be dereferenced twice to reach the stack. It points into the world's own data: copy what is
// needed before that container can change.
const std::optional<proto::ItemStack>* in(const proto::Inventory* inv, std::uint64_t i) {
    return inv != nullptr && i < inv->slots.size() && inv->slots[i] ? &inv->slots[i] : nullptr;
}

// The stack in a container slot, or null when there is none.
const std::optional<proto::ItemStack>* stack_at(World& world, Target target, std::uint64_t i) {
    switch (target) {
        case Target::Inventory: {
            const auto* data = world.get_resource<PlayerData>();
            return data != nullptr && data->inventory ? in(&*data->inventory, i) : nullptr;
        }
        case Target::TradeChest: {
            const auto* state = world.get_resource<WorldState>();
            return state != nullptr && state->snapshot.chest ? in(&state->snapshot.chest->items, i) : nullptr;
        }
        case Target::HouseChest: {
            const auto* chest = world.get_resource<HouseChestState>();
            return chest != nullptr && chest->items ? in(&*chest->items, i) : nullptr;
        }
        // Worn items are bare keys rather than stacks and go through worn_in. The remaining
        // targets have no stack to look up here, so Filled would never hold for them.
        default:
            return nullptr;
    }
}

// The equipment map is keyed by the slot's text key, and a slot without an entry counts as empty.
// Like stack_at, this returns a pointer into the player's data.
const proto::ShortText* worn_in(World& world, EquipSlot s) {
    const auto* data = world.get_resource<PlayerData>();
    if (data == nullptr) return nullptr;
    const auto it = data->equipment.find(equipment::slot_key(s));
    return it != data->equipment.end() ? &it->second : nullptr;
}

// A failure gives no stack instead of an error. The HeldItem built from it still carries source,
// key and amount, so it can be placed, but the icon code finds no stack to draw.
std::optional<proto::ItemStack> made(std::string_view key, std::int32_t amount) {
    auto made = inventory::new_stack(key, amount);
    if (!made.ok()) return std::nullopt;
    return std::move(made).value();
}

// Falls back to one static default, so the reference is valid even without the resource and
// callers need no null check.
const HudFlags& flags_of(World& world) {
    static const HudFlags none{};
    const auto* f = world.get_resource<HudFlags>();
    return f != nullptr ? *f : none;
}

std::optional<std::uint32_t> corpse_of(World& world) {
    const auto* loot = world.get_resource<CorpseLootState>();
    return loot != nullptr ? loot->corpse_id : std::nullopt;
}

bool met(World& world, Need need, const Hit& hit) {
    switch (need) {
        case Need::Always:
            return true;
        case Need::Filled:
            // Worn items live in a map of keys, not in a container of stacks, so they need their
            // own lookup. pick_up and use_item dereference the same lookups unchecked and rely on
            // this test having passed just before.
            return hit.target == Target::Equipment ? worn_in(world, hit.slot) != nullptr
                                                   : stack_at(world, hit.target, hit.index) != nullptr;
        case Need::HouseChestOpen:
            return flags_of(world).house_chest.has_value();
        case Need::VendorOpen:
            return flags_of(world).vendor.has_value();
        case Need::CorpseLoaded:
            return corpse_of(world).has_value();
    }
    return false;
}

// The source slot still holds what was picked up from it: otherwise a drop
// would move or sell whatever has taken its place since.
bool still_there(World& world, const HeldItem& held) {
    // Only the name is compared, not the amount: a stack of 5 Bread that has shrunk to 3 still
    // counts as there, while Cheese in its place does not.
    switch (held.source) {
        case HeldItem::INVENTORY:
        case HeldItem::TRADE_CHEST: {
            const auto* s = stack_at(world, held.source == HeldItem::INVENTORY ? Target::Inventory : Target::TradeChest,
                                     held.index);
            return s != nullptr && (*s)->name == held.key;
        }
        case HeldItem::HOUSE_CHEST: {
            const auto* chest = world.get_resource<HouseChestState>();
            // HouseChestState may by now describe another chest. The same index and name there
            // would be a different item, so the tile must match the one noted at pick-up.
            if (chest == nullptr || chest->tile != held.house_tile) return false;
            const auto* s = stack_at(world, Target::HouseChest, held.index);
            return s != nullptr && (*s)->name == held.key;
        }
        case HeldItem::EQUIPMENT: {
            const proto::ShortText* worn = worn_in(world, held.equip_slot);
            return worn != nullptr && *worn == held.key;
        }
        default:
            return false;
    }
}

// Writes only when the value differs, so holding the same thing again does not count as a change.
// Without the HeldItem resource nothing happens.
void hold(World& world, HeldItem value) {
    if (auto held = world.get_resource_mut<HeldItem>()) held.set_if_neq(std::move(value));
}

void clear(World& world) {
    auto held = world.get_resource_mut<HeldItem>();
    // Tested through get so that clearing an empty cursor leaves the resource unmarked; the writes
    // below would flag a change each time.
    if (!held || !held.get().held()) return;
    // Only stack and source are reset. Index, key and amount keep their old values, so readers
    // must look at source before trusting them.
    held->stack.reset();
    held->source = HeldItem::NOTHING;
}

// Copies the slot's content to the cursor and sends nothing; the slot itself stays as it is until
// the placement asks the server for a move. Needs a filled slot, which the Filled need of every
// PickUp row provides.
void pick_up(World& world, const Hit& hit) {
    HeldItem h;
    if (hit.target == Target::Equipment) {
        const std::string key(*worn_in(world, hit.slot));
        h.stack = made(key, 1);
        h.source = HeldItem::EQUIPMENT;
        h.equip_slot = hit.slot;
        h.key = key;
        h.amount = 1;
    } else {
        const proto::ItemStack& s = **stack_at(world, hit.target, hit.index);
        h.stack = s;
        // The last branch takes every remaining target for the house chest. A PickUp row for a new
        // container needs its own case here, and one in still_there.
        h.source = hit.target == Target::Inventory    ? HeldItem::INVENTORY
                   : hit.target == Target::TradeChest ? HeldItem::TRADE_CHEST
                                                      : HeldItem::HOUSE_CHEST;
        h.index = hit.index;
        h.key = s.name;
        h.amount = s.amount;
        // Remembers which house chest the index belongs to, for the check in still_there when the
        // item is put down.
        if (hit.target == Target::HouseChest)
            if (const auto* chest = world.get_resource<HouseChestState>()) h.house_tile = chest->tile;
    }
    hold(world, std::move(h));
}

// A right press on a filled inventory slot: split one off with Shift, start
// placing a deed, eat or change coins, or equip.
void use_item(World& world, std::uint64_t i, bool shift) {
    // A copy, because the code below takes mutable resources while still reading the name and
    // amount.
    const proto::ItemStack s = **stack_at(world, Target::Inventory, i);
    // Splitting needs at least two: Shift on 5 Bread puts 1 on the cursor and sends nothing yet,
    // whereas Shift on a single Bread falls through and uses it.
    if (shift && s.amount >= 2) {
        HeldItem h;
        h.stack = made(s.name, 1);
        h.source = HeldItem::INVENTORY;
        h.index = i;
        h.key = s.name;
        h.amount = 1;  // also for a key the table lacks: one, never the whole stack
        hold(world, std::move(h));
        return;
    }
    // Only starts placing mode on the client; no request is sent from here. The return stands
    // outside the resource check, so a deed never falls through to being used or equipped.
    if (const auto kind = proto::from_deed(s.name)) {
        if (auto deed = world.get_resource_mut<world::input::PlacingDeed>()) {
            world::input::PlacingDeed d = deed.get();
            d.kind = *kind;
            d.active = d.just_started = true;
            d.facing = proto::HouseFacing::South;
            deed.set_if_neq(d);
        }
        return;
    }
    if (s.name == "Bread" || s.name == "Cheese" || s.name == "GoldCoin") return send(world, proto::client::UseItem{i});
    const items::ItemDef* def = items::item_by_name(s.name);
    // Items that are unknown to the table, or known but not equipment, end here without a request.
    if (def != nullptr && def->item_type == items::ItemType::Equipment) send(world, proto::client::EquipItem{i, ""});
}

// Carries out one row for `hit`. For a placement the row's "from" is what
// the cursor holds; for a right press it is the slot pressed.
void carry_out(World& world, Input input, const effects::Row& row, const Hit& hit, bool shift) {
    using namespace proto::client;
    // Copied, since pick_up and clear change the resource while the values are still in use.
    // Without the resource an empty HeldItem stands in.
    const HeldItem held = world.get_resource<HeldItem>() != nullptr ? *world.get_resource<HeldItem>() : HeldItem{};
    const HudFlags& flags = flags_of(world);
    const bool placing = input == Input::Place;
    // Dragging slot 3 onto slot 7 gives from 3 and hit.index 7. A right press on chest slot 4
    // gives from 4, whatever the cursor holds.
    const std::uint64_t from = placing ? held.index : hit.index;
    const EquipSlot from_slot = placing ? held.equip_slot : hit.slot;
    // Shift on a press asks for one; a drag moves the whole held amount.
    const bool one = placing && shift;
    // Becomes 1 only for a placement made by a press with Shift; a right press sends 0 even while
    // Shift is down.
    const std::int32_t chest_amount = one ? 1 : 0;
    const auto key = [](EquipSlot s) { return std::string(equipment::slot_key(s)); };
    // The fallbacks here and for the vendor only keep these lines valid for unrelated effects.
    // Every row that sends a tile needs HouseChestOpen and every row that sends a vendor needs
    // VendorOpen; a new row must do the same.
    const auto tile = flags.house_chest.value_or(std::pair{0, 0});
    const std::string vendor = flags.vendor.value_or("");

    switch (row.effect) {
        case Effect::None:
            break;
        case Effect::PickUp:
            pick_up(world, hit);
            break;
        case Effect::UseItem:
            use_item(world, hit.index, shift);
            break;
        case Effect::InventoryMove:
            // With 5 held, a Shift press sends 1 and anything else sends 5. The cursor is cleared
            // either way, and the other 4 were never taken out of the source slot.
            send(world, InventoryMove{from, hit.index, one && held.amount > 0 ? 1 : held.amount});
            break;
        case Effect::Unequip:
            // The request names only the worn slot. For a placement, the inventory slot under the
            // cursor is not part of it, and the same goes for the two chest withdrawals.
            send(world, UnequipItem{key(from_slot)});
            break;
        case Effect::ChestWithdraw:
            send(world, ChestWithdraw{from, chest_amount});
            break;
        case Effect::HouseChestWithdraw:
            send(world, HouseChestWithdraw{tile.first, tile.second, from, chest_amount});
            break;
        case Effect::EquipItem:
            send(world, EquipItem{from, key(hit.slot)});
            break;
        case Effect::MoveEquipment:
            send(world, MoveEquipment{key(from_slot), key(hit.slot)});
            break;
        case Effect::ChestDeposit:
            send(world, ChestDeposit{from, chest_amount});
            break;
        case Effect::HouseChestDeposit:
            send(world, HouseChestDeposit{tile.first, tile.second, from, chest_amount});
            break;
        case Effect::SellItem:
            send(world, SellItem{vendor, from});
            break;
        case Effect::LootCorpseItem:
            // The dereference relies on CorpseLoaded, which both loot rows carry.
            send(world, LootCorpseItem{*corpse_of(world), hit.index});
            break;
        case Effect::BuyItem:
            send(world, BuyItem{vendor, hit.key, 1});
            break;
        case Effect::VendorBuyback:
            send(world, VendorBuyback{vendor, hit.index});
            break;
        case Effect::MoveChestCoins:
            if (hit.deposit)
                send(world, ChestDepositCoins{hit.coins});
            else
                send(world, ChestWithdrawCoins{hit.coins});
            break;
        case Effect::MoveHouseChestCoins:
            if (hit.deposit)
                send(world, HouseChestDepositCoins{tile.first, tile.second, hit.coins});
            else
                send(world, HouseChestWithdrawCoins{tile.first, tile.second, hit.coins});
            break;
    }
    if (row.after == After::Clear) clear(world);
}

bool holding(World& world) {
    const auto* held = world.get_resource<HeldItem>();
    return held != nullptr && held->held();
}

// One input on one node, by the first matching row of the table.
void act(World& world, Input input, const Hit& hit, bool shift) {
    const auto* held = world.get_resource<HeldItem>();
    const std::uint8_t source = held != nullptr ? held->source : HeldItem::NOTHING;
    // Place requires a HeldItem resource, as the pointer is dereferenced here; press and
    // held_drop_system both check holding first. A stale item is put back before the table is
    // read, so no row can send a request for it.
    if (input == Input::Place && !still_there(world, *held)) return clear(world);
    for (const effects::Row& row : effects::TABLE) {
        if (row.input != input || row.target != hit.target) continue;
        if (row.source != effects::ANY && row.source != source) continue;
        if (!met(world, row.need, hit)) continue;
        return carry_out(world, input, row, hit, shift);
    }
    // For instance, a trade chest stack dropped on an equipment slot matches no row and leaves the
    // cursor here. An unmatched press keeps what is held.
    if (input == Input::Place) clear(world);
}

// A left press on a container slot places a split stack; elsewhere it is a
// press of its own.
void press(World& world, const Hit& hit, bool shift) {
    // A plain drag picks up on the press and places on the release. A split stack is already held
    // when the left press comes, so that press places it and the release then finds an empty
    // cursor. Corpse slots are left out: pressing one loots even while something is held.
    const bool places = hit.target == Target::Inventory || hit.target == Target::Equipment ||
                        hit.target == Target::TradeChest || hit.target == Target::HouseChest;
    act(world, places && holding(world) ? Input::Place : Input::LeftPress, hit, shift);
}

// The Changed filter reports a node once when it becomes pressed, not on every run while the
// button stays down. Markers are turned into Hit values at once, so the results stay usable while
// later presses change the world.
template <class Marker, class F>
std::vector<Hit> newly_pressed(World& world, F&& to_hit) {
    std::vector<Hit> out;
    for (auto [m, i] : world.query<const Marker&, const Interaction&>(Changed<Interaction>{}))
        if (i == Interaction::Pressed) out.push_back(to_hit(m));
    return out;
}

// Looks at the present state, without a Changed filter. Pressed nodes count as well as hovered
// ones unless hovered_only is set. When to_hit returns nothing the node is passed over and the
// search goes on.
template <class Marker, class F>
std::optional<Hit> first_where(World& world, F&& to_hit, bool hovered_only) {
    for (auto [m, i] : world.query<const Marker&, const Interaction&>()) {
        if (i == Interaction::None || (hovered_only && i != Interaction::Hovered)) continue;
        if (auto hit = to_hit(m)) return hit;
    }
    return std::nullopt;
}

// Whatever the marker, the result is Sell; which node was found does not matter, because a sale
// names only the held item's source slot.
template <class Marker>
std::optional<Hit> any_on(World& world) {
    return first_where<Marker>(
        world, [](const Marker&) { return std::optional<Hit>(Hit{Target::Sell}); }, false);
}

// The positional forms depend on target and index being the first two fields of Hit, in that
// order.
Hit inv_hit(const InvSlot& m) { return {Target::Inventory, m.index}; }
Hit equip_hit(const EquipSlotButton& m) { return {.target = Target::Equipment, .slot = m.slot}; }
Hit chest_hit(const ChestSlot& m) { return {Target::TradeChest, m.index}; }
Hit house_hit(const HouseChestSlot& m) { return {Target::HouseChest, m.index}; }
Hit corpse_hit(const CorpseSlot& m) { return {Target::Corpse, m.index}; }

}  // namespace

void slot_click_system(World& world) {
    const bool shift = shift_held(world);
    // Gathered first: each press may change what the next one finds.
    std::vector<Hit> presses;
    // The group order is the order in which presses are acted on. If an inventory slot and a chest
    // slot are both newly pressed in one run, the first may pick up and the second then places.
    for (auto&& group : {newly_pressed<InvSlot>(world, inv_hit), newly_pressed<EquipSlotButton>(world, equip_hit),
                         newly_pressed<ChestSlot>(world, chest_hit), newly_pressed<CorpseSlot>(world, corpse_hit),
                         newly_pressed<HouseChestSlot>(world, house_hit)})
        presses.insert(presses.end(), group.begin(), group.end());
    for (const Hit& h : presses) press(world, h, shift);

    // The buttons' presses are read (and so spent) also while an item is held.
    std::vector<Hit> buttons;
    for (auto&& group :
         {newly_pressed<VendorItemButton>(
              world, [](const VendorItemButton& m) { return Hit{.target = Target::Stock, .key = m.key}; }),
          newly_pressed<BuybackSlot>(world,
                                     [](const BuybackSlot& m) {
                                         return Hit{Target::Buyback, m.index};
                                     }),
          newly_pressed<ChestCoinButton>(world,
                                         [](const ChestCoinButton& m) {
                                             return Hit{
                                                 .target = Target::ChestCoins, .coins = m.amount, .deposit = m.deposit};
                                         }),
          newly_pressed<HouseChestCoinButton>(world, [](const HouseChestCoinButton& m) {
              return Hit{.target = Target::HouseChestCoins, .coins = m.amount, .deposit = m.deposit};
          })})
        buttons.insert(buttons.end(), group.begin(), group.end());
    // Tested after the slot presses have run, so an item picked up a moment ago also blocks the
    // buttons. The rows for these buttons want an empty cursor as well.
    if (holding(world)) return;
    for (const Hit& h : buttons) act(world, Input::LeftPress, h, shift);
}

// Ends a drag: the first target found, in the order below, receives the item, and a release over
// none of them puts it back. Needs something held, which also satisfies the precondition of act
// for Place.
void held_drop_system(World& world) {
    const auto* buttons = world.get_resource<engine::ButtonInput<MouseButton>>();
    if (buttons == nullptr || !buttons->just_released(MouseButton::Left) || !holding(world)) return;
    // Builds a hit with a target but no slot index. That is enough for chests, because a deposit
    // request carries only the source slot and an amount; pane and slot therefore give the same
    // result.
    const auto as = [](Target t) { return [t](const auto&) { return std::optional<Hit>(Hit{t}); }; };
    std::optional<Hit> target = first_where<InvSlot>(
        world, [](const InvSlot& m) { return std::optional<Hit>(inv_hit(m)); }, false);
    if (!target)
        target = first_where<EquipSlotButton>(
            world, [](const EquipSlotButton& m) { return std::optional<Hit>(equip_hit(m)); }, false);
    if (!target) target = first_where<ChestPane>(world, as(Target::TradeChest), false);
    if (!target) target = first_where<ChestSlot>(world, as(Target::TradeChest), false);
    if (!target) target = first_where<HouseChestPane>(world, as(Target::HouseChest), false);
    if (!target) target = first_where<HouseChestSlot>(world, as(Target::HouseChest), false);
    if (!target) target = any_on<SellPane>(world);
    if (!target) target = any_on<BuybackSlot>(world);
    if (target)
        act(world, Input::Place, *target, false);
    else
        clear(world);
}

// Acts on one slot at most, tried in the order inventory, equipment, trade chest, corpse, house
// chest. What the cursor holds plays no part in the choice, and a Shift split replaces it.
void mouse_click_system(World& world) {
    const auto* buttons = world.get_resource<engine::ButtonInput<MouseButton>>();
    if (buttons == nullptr || !buttons->just_pressed(MouseButton::Right)) return;
    // Empty inventory slots are passed over; every other slot counts.
    std::optional<Hit> hit = first_where<InvSlot>(
        world,
        [&](const InvSlot& m) {
            // Returning nothing lets first_where move on, and then the other slot kinds get their
            // turn.
            return stack_at(world, Target::Inventory, m.index) != nullptr ? std::optional<Hit>(inv_hit(m))
                                                                          : std::nullopt;
        },
        true);
    if (!hit)
        hit = first_where<EquipSlotButton>(
            world, [](const EquipSlotButton& m) { return std::optional<Hit>(equip_hit(m)); }, true);
    if (!hit)
        hit = first_where<ChestSlot>(
            world, [](const ChestSlot& m) { return std::optional<Hit>(chest_hit(m)); }, true);
    if (!hit)
        hit = first_where<CorpseSlot>(
            world, [](const CorpseSlot& m) { return std::optional<Hit>(corpse_hit(m)); }, true);
    if (!hit)
        hit = first_where<HouseChestSlot>(
            world, [](const HouseChestSlot& m) { return std::optional<Hit>(house_hit(m)); }, true);
    if (hit) act(world, Input::RightPress, *hit, shift_held(world));
}

void vendor_tab_system(World& world) {
    std::optional<std::uint8_t> tab;
    // If several tabs were newly pressed in one run, the last one the query yields wins.
    for (auto [b, i] : world.query<const VendorTabButton&, const Interaction&>(Changed<Interaction>{}))
        if (i == Interaction::Pressed) tab = b.tab;
    if (!tab) return;
    // Written even when it holds this tab already: the press counts as a change.
    if (auto ui = world.get_resource_mut<VendorUi>()) ui->tab = *tab;
}

}  // namespace hud::slots
