// The item windows' contents: the slot markers by which the mouse handling
// finds what a node stands for, the one item slot every container window is
// made of, and the builders that fill the windows' content nodes from server
// data. The builders keep no state: a window's content is emptied and built
// again whenever what it shows changes. Also the own character's position,
// which the world clicks and window auto-close use.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <glm/vec2.hpp>

#include "engine/ecs/commands.hpp"
#include "engine/ecs/entity.hpp"
#include "equipment.hpp"
#include "proto.hpp"
#include "state.hpp"

namespace engine {
class AssetServer;
class World;
}  // namespace engine

namespace hud {
struct VendorUi;
}

namespace hud::slots {

// ------------------------------------------------------------- markers ---
// Set when the node is built, never changed.

// An inventory slot: its index into the own inventory.
struct InvSlot {
    std::uint64_t index = 0;
    friend bool operator==(const InvSlot&, const InvSlot&) = default;
};
struct EquipSlotButton {
    equipment::EquipSlot slot = equipment::EquipSlot::MainHand;
    friend bool operator==(const EquipSlotButton&, const EquipSlotButton&) = default;
};
// Index into the shared trade chest.
struct ChestSlot {
    std::uint64_t index = 0;
    friend bool operator==(const ChestSlot&, const ChestSlot&) = default;
};
// Index into the open house chest.
struct HouseChestSlot {
    std::uint64_t index = 0;
    friend bool operator==(const HouseChestSlot&, const HouseChestSlot&) = default;
};
// Index into the open corpse's item list.
struct CorpseSlot {
    std::uint64_t index = 0;
    friend bool operator==(const CorpseSlot&, const CorpseSlot&) = default;
};
// A stock slot: the item key it buys.
struct VendorItemButton {
    std::string key;
    friend bool operator==(const VendorItemButton&, const VendorItemButton&) = default;
};
// Index into the vendor's buy-back list.
struct BuybackSlot {
    std::uint64_t index = 0;
    friend bool operator==(const BuybackSlot&, const BuybackSlot&) = default;
};
// VendorUi::BUY or VendorUi::SELL.
struct VendorTabButton {
    std::uint8_t tab = 0;
    friend bool operator==(const VendorTabButton&, const VendorTabButton&) = default;
};
// Drop areas.
struct SellPane {};
struct ChestPane {};
struct HouseChestPane {};
// A coin button: copper to put in (deposit) or take out.
struct ChestCoinButton {
    std::int64_t amount = 0;
    bool deposit = false;
    friend bool operator==(const ChestCoinButton&, const ChestCoinButton&) = default;
};
struct HouseChestCoinButton {
    std::int64_t amount = 0;
    bool deposit = false;
    friend bool operator==(const HouseChestCoinButton&, const HouseChestCoinButton&) = default;
};
// The scrolling box of a Buy tab too long for its window: the stock's
// indexes in the order shown, and the offer's revision they come from.
struct StockList {
    std::vector<std::uint32_t> order;
    std::uint64_t revision = 0;
};
// The scrolling box of a corpse's long item list: the loot's revision.
struct CorpseList {
    std::uint64_t revision = 0;
};
// The character window's picture of the own character.
struct PaperdollImage {};

// An item slot's tooltip: the item's own text, then `extra` on a line of its
// own when not empty.
struct TooltipItem {
    std::string item;
    std::string extra;
    friend bool operator==(const TooltipItem&, const TooltipItem&) = default;
};

// ---------------------------------------------------------- item slots ---

// What one item slot shows. An empty `key`, or one the item table lacks,
// leaves the bare frame.
struct SlotItem {
    enum class Count : std::uint8_t { None, BottomRight, BottomLeft };
    std::string_view key;
    std::int32_t amount = 0;
    Count count = Count::BottomRight;  // where an amount of 2 or more shows
    std::string price{};               // bottom-right label; none when empty
    std::string extra{};               // the tooltip's extra line
};

// A 40 x 40 slot frame showing `item`, as the last child of `parent`. The
// caller adds the slot's marker to what is returned.
engine::EntityCommands spawn_item_slot(engine::ChildSpawner& parent, const SlotItem& item, engine::AssetServer& loader);
// An inventory or trade-chest slot: the stack with its count.
void spawn_inv_slot(engine::ChildSpawner& parent, std::uint64_t index, std::optional<proto::ItemStack> stack,
                    engine::AssetServer& loader);
void spawn_chest_slot(engine::ChildSpawner& parent, std::uint64_t index, std::optional<proto::ItemStack> stack,
                      engine::AssetServer& loader);

// An equipment tile: the worn item's icon, a two-handed main hand's ghost in
// an empty off hand, or the slot's faint letter.
void equip_tile(engine::ChildSpawner& parent, equipment::EquipSlot slot, const proto::EquipmentMap& equipment,
                engine::AssetServer& loader);
// A column of tiles, top to bottom.
void equip_column(engine::ChildSpawner& parent, std::span<const equipment::EquipSlot> slots,
                  const proto::EquipmentMap& equipment, engine::AssetServer& loader);

// A coin button of a chest, marked HouseChestCoinButton when `house`, else
// ChestCoinButton.
void coin_button_impl(engine::ChildSpawner& parent, bool deposit, std::string label, std::int64_t amount, bool house);

// A stack count that fits its slot: the amount up to 9999, above that cut
// to three characters and a unit, never rounded up ("12k", "2.1B").
std::string count_text(std::int32_t amount);

// The price label's letter for a cost item: the key's first code point, "?"
// for an empty key or one that does not start with well-formed UTF-8.
std::string first_letter(std::string_view key);

// ------------------------------------------------------------ builders ---

// The own character's health, mana and maximum mana from the last snapshot.
struct Vitals {
    std::int32_t health = 0;
    std::int32_t mana = 0;
    std::int32_t max_mana = 0;
};

// 15 inventory slots and the purse.
void build_inventory_content(engine::Commands& commands, engine::Entity content, const PlayerData& data,
                             engine::AssetServer& loader);
// Equipment around the paper doll and three lines of statistics; without
// the vitals the maximums stand in for the current values.
void build_player_content(engine::Commands& commands, engine::Entity content, const PlayerData& data,
                          engine::AssetServer& loader, std::optional<Vitals> vitals);
// The Buy and Sell tabs of the offer of `npc`, or "Loading…" while the shop
// holds another vendor's offer. A Buy tab too long for the window scrolls,
// starting at `list_offset` (UI pixels), so a rebuilt window keeps its place.
void build_vendor_content(engine::Commands& commands, engine::Entity content, const VendorShop& shop,
                          std::string_view npc, const VendorUi& ui, engine::AssetServer& loader,
                          float list_offset = 0.0f);
// Nothing while the snapshot has no chest.
void build_chest_content(engine::Commands& commands, engine::Entity content, const WorldState& state,
                         engine::AssetServer& loader);
// Nothing until the chest's contents arrived.
void build_house_chest_content(engine::Commands& commands, engine::Entity content, const HouseChestState& chest,
                               const PlayerData& data, engine::AssetServer& loader);
// Nothing without a corpse. A list too long for the window scrolls, starting
// at `list_offset`.
void build_corpse_content(engine::Commands& commands, engine::Entity content, const CorpseLootState& loot,
                          engine::AssetServer& loader, float list_offset = 0.0f);

// Every frame: the long item lists (Buy tab, corpse loot) show the rows
// their scroll position brings into view.
void refresh_item_lists(engine::World& world);

// --------------------------------------------------------- interaction ---
// Each turns mouse input on the item windows into requests, as one effect
// table says; none changes a container. A drop or a split's placement first
// checks that the item is still where it was picked up.

// Left presses: pick-ups from slots, placing a split stack, and the buy,
// buy-back, loot and coin buttons (these only with nothing held).
void slot_click_system(engine::World& world);
// The left release while something is held: the request of the drop target
// under the cursor; the item goes back in every case.
void held_drop_system(engine::World& world);
// Right presses: use, equip, split, start placing a deed, unequip, withdraw,
// loot.
void mouse_click_system(engine::World& world);
// A press on a vendor tab selects it.
void vendor_tab_system(engine::World& world);

// ------------------------------------------------------------ tooltips ---

// The tooltip of the node under the cursor, beside it; none while the cursor
// carries an item or a skill. Tab gives the detailed item text.
void tooltip_system(engine::World& world);
// The held-item icon follows the cursor, shown or not.
void held_item_follow(engine::World& world);
// The held-item icon shows what the cursor carries: the item, else the skill.
class HeldItemIcon {
public:
    void operator()(engine::World& world);

private:
    std::optional<std::string> shown_;  // the icon name last loaded
};

// -------------------------------------------------------- own position ---

struct LocalPos {
    std::string key;      // the own character key
    glm::vec2 pos{0.0f};  // (world x, world z) last received from the server
};

// The own character among the synced world entities: the first, in query
// order, whose player key equals Session::char_key exactly. Nothing before a
// snapshot with the own character.
std::optional<LocalPos> local_pos(const Session& session, engine::World& world);

}  // namespace hud::slots
