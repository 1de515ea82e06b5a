// Drag and drop, clicks and right clicks on the item windows, driven through
// the headless pointer over the real windows on fixed data: the requests the
// loopback peer reads and the item on the cursor afterwards. Then the
// tooltip and the held-item icon.
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "engine/platform/input.hpp"
#include "engine/ui/ui.hpp"
#include "inventory.hpp"
#include "items.hpp"
#include "proto.hpp"
#include "state.hpp"
#include "support/hud_game.hpp"
#include "ui/hud/hud_state.hpp"
#include "ui/hud/skills.hpp"
#include "ui/hud/slots.hpp"
#include "world/input.hpp"

using namespace engine;
using namespace engine::ui;
using namespace hud;
using namespace hud::slots;
using namespace proto::client;
using equipment::EquipSlot;
using proto::ClientMessage;
using testing_support::HudGame;

namespace {

// The amount on the coin buttons that move everything. It is sent unchanged, so the request itself
// carries the largest 64-bit value.
constexpr std::int64_t ALL = std::numeric_limits<std::int64_t>::max();
// The tile that the house snapshot, the house chest state and the open-window flag all share; the
// house chest requests are expected to carry the same pair.
constexpr std::pair<std::int32_t, std::int32_t> HOUSE{165, 505};

// Every stack gets the same last two values, the sword and the bread included. What a right press
// does must therefore come from looking the name up, not from the "Material" text here.
proto::ItemStack slot_stack(std::string key, std::int32_t amount) { return {std::move(key), amount, 20, "Material"}; }

// The item windows open side by side beside the shared chest, the corpse
// and the own house, on this data:
//   inventory: 0 Bread x5, 1 Log_01, 2 Sword_04, 5 House_Deed, 6 Moonstone x3 (unknown);
//   worn: MainHand Sword_08; trade chest: 0 Stone_01 x4; house chest: 0 Log_01 x2;
//   corpse 7: Bread; vendor n1: Bread for sale, Log_01 to buy back.
class Items : public HudGame {
public:
    // Fills the data first and sets the window flags last, so the windows open on complete
    // contents. Every test then starts from the same layout with nothing held.
    Items() {
        World& w = world();
        // Pointer input goes to whatever lies under the cursor, so the windows get fixed places
        // side by side. If two overlapped, a press meant for one could land on the other.
        auto& pos = w.resource_mut<WindowPositions>().positions;
        pos[WindowKind::Inventory] = {0, 0};
        pos[WindowKind::Player] = {270, 0};
        pos[WindowKind::Vendor] = {620, 0};
        pos[WindowKind::HouseChest] = {930, 0};
        pos[WindowKind::TradeChest] = {0, 420};
        pos[WindowKind::Corpse] = {620, 420};
        // Puts the character on the shared chest's own position, half a unit from the corpse on
        // each axis and a few tiles from the house.
        move_to({162.5f, 502.5f});

        auto& data = w.resource_mut<PlayerData>();
        // Fifteen slots, so indices 0 to 14 are valid; those not filled below stay empty and serve
        // as drop targets.
        data.inventory = proto::Inventory{std::vector<std::optional<proto::ItemStack>>(15), 5};
        auto& inv = data.inventory->slots;
        inv[0] = slot_stack("Bread", 5);
        inv[1] = slot_stack("Log_01", 1);
        inv[2] = slot_stack("Sword_04", 1);
        inv[5] = slot_stack("House_Deed", 1);
        inv[6] = slot_stack("Moonstone", 3);
        data.equipment = {{"MainHand", "Sword_08"}};
        auto& snap = w.resource_mut<WorldState>().snapshot;
        // Only one stack is listed, yet the cases use chest slots up to 9. The window has nodes
        // for empty slots beyond the end of this list.
        snap.chest = proto::ChestSnapshot{{162.5f, 502.5f}, {{slot_stack("Stone_01", 4)}, 5}, 100};
        snap.corpses[7].position = {162.0f, 502.0f};
        proto::HouseSnapshot home;
        home.tx = HOUSE.first;
        home.ty = HOUSE.second;
        home.owner = "tester";
        snap.houses.push_back(home);
        auto& house = w.resource_mut<HouseChestState>();
        house.items = proto::Inventory{{slot_stack("Log_01", 2)}, 5};
        house.tile = HOUSE;
        house.revision = 1;
        auto& loot = w.resource_mut<CorpseLootState>();
        loot.corpse_id = 7u;
        loot.items = {slot_stack("Bread", 1)};
        loot.revision = 1;
        // The shop's id is the same "n1" as the vendor flag below, and it is the id expected in
        // the buy, sell and buy-back requests.
        w.resource_mut<VendorShop>() = VendorShop{"n1", {{"Bread", 1, true, {}}}, {{"Log_01", 1, 2}}, 1};

        auto& f = flags();
        f.inventory = f.player = f.trade_chest = true;
        f.vendor = "n1";
        f.corpse = 7u;
        f.house_chest = HOUSE;
        // The windows get two frames to appear, and what was sent meanwhile is thrown away by the
        // read that follows, so a test's first sent() holds only its own requests.
        frame();
        frame();
        (void)sent();
    }

    // Returns the first node in query order whose component passes the test; with the default test
    // any node of that type will do. A miss records a failure and returns the null entity, but
    // does not stop the test.
    template <class M>
    Entity node(std::function<bool(const M&)> pick = [](const M&) { return true; }) {
        for (auto [e, m] : world().query<Entity, const M&>())
            if (pick(m)) return e;
        ADD_FAILURE() << "no node " << typeid(M).name();
        return Entity::null();
    }
    // Looks the slot up by the index in its component, which is the number the requests carry, not
    // by its place among the window's children.
    Entity inv(std::uint64_t i) {
        return node<InvSlot>([i](const InvSlot& s) { return s.index == i; });
    }
    Entity equip(EquipSlot s) {
        return node<EquipSlotButton>([s](const EquipSlotButton& b) { return b.slot == s; });
    }
    Entity chest(std::uint64_t i) {
        return node<ChestSlot>([i](const ChestSlot& s) { return s.index == i; });
    }
    Entity house(std::uint64_t i) {
        return node<HouseChestSlot>([i](const HouseChestSlot& s) { return s.index == i; });
    }
    // The trade chest and the house chest use separate button components, so the same direction
    // and amount can exist in both; in_house decides which type is searched.
    Entity coin(bool in_house, bool deposit, std::int64_t amount) {
        if (in_house)
            return node<HouseChestCoinButton>(
                [&](const HouseChestCoinButton& b) { return b.deposit == deposit && b.amount == amount; });
        return node<ChestCoinButton>(
            [&](const ChestCoinButton& b) { return b.deposit == deposit && b.amount == amount; });
    }
    Entity tab(std::uint8_t t) {
        return node<VendorTabButton>([t](const VendorTabButton& b) { return b.tab == t; });
    }

    // Leaves the left button down after the frame. A pick-up can be inspected here, and the caller
    // has to release before a new drag.
    void press(Entity e) {
        cursor(centre_of(e));
        mouse(true);
        frame();
    }
    void release(Entity e) {
        cursor(centre_of(e));
        mouse(false);
        frame();
    }
    // For drops where no slot is meant to be hit, given in window pixels rather than as a node.
    void release_at(glm::vec2 at) {
        cursor(at);
        mouse(false);
        frame();
    }
    void drag(Entity from, Entity to) {
        press(from);
        release(to);
    }
    // Press and release each get a frame of their own, so the press is handled before the button
    // comes up again.
    void right(Entity e) {
        cursor(centre_of(e));
        backend().push(MouseButtonInput{MouseButton::Right, ButtonState::Pressed});
        frame();
        backend().push(MouseButtonInput{MouseButton::Right, ButtonState::Released});
        frame();
    }
    // The key stays down until shift(false), so several actions can run under one shift.
    void shift(bool down) { down ? key_down(KeyCode::ShiftLeft) : key_up(KeyCode::ShiftLeft); }
    HeldItem& held() { return world().resource_mut<HeldItem>(); }
};

}  // namespace

// One row per line of the effect table: the action, what reaches the server,
// and what the cursor holds afterwards (none: nothing).
TEST(HudSlotInput, EveryLineOfTheEffectTable) {
    // The sent list is the full expected traffic in order. An empty list therefore demands
    // silence, and an empty held demands an empty cursor.
    struct Row {
        const char* what;
        std::function<void(Items&)> act;
        std::vector<ClientMessage> sent;
        std::optional<std::string> held;  // the key on the cursor afterwards
    };
    using I = Items;
    // Choosing the tab is itself a left press, so it is finished before the drag begins. The extra
    // frame gives the pane time to appear before a case looks up its nodes.
    const auto sell_tab = [](I& t) {
        t.press(t.tab(VendorUi::SELL));
        t.mouse(false);
        t.frame();
        t.frame();
    };
    // Amounts differ between requests: InventoryMove names the real count, 5 for all the bread and
    // 1 for a split, while a chest or house chest request sends 0 for a plain drop and 1 for a
    // split.
    const Row rows[] = {
        // Left press, then release.
        {"plain click on an inventory slot", [](I& t) { t.drag(t.inv(0), t.inv(0)); }, {InventoryMove{0, 0, 5}}, {}},
        {"inventory to inventory", [](I& t) { t.drag(t.inv(0), t.inv(3)); }, {InventoryMove{0, 3, 5}}, {}},
        {"an empty inventory slot picks nothing", [](I& t) { t.drag(t.inv(3), t.inv(4)); }, {}, {}},
        {"plain click on an equipment slot",
         [](I& t) { t.drag(t.equip(EquipSlot::MainHand), t.equip(EquipSlot::MainHand)); },
         {MoveEquipment{"MainHand", "MainHand"}},
         {}},
        {"an empty equipment slot picks nothing", [](I& t) { t.drag(t.equip(EquipSlot::Neck), t.inv(3)); }, {}, {}},
        {"equipped onto inventory",
         [](I& t) { t.drag(t.equip(EquipSlot::MainHand), t.inv(9)); },
         {UnequipItem{"MainHand"}},
         {}},
        {"equipped onto equipment",
         [](I& t) { t.drag(t.equip(EquipSlot::MainHand), t.equip(EquipSlot::Head)); },
         {MoveEquipment{"MainHand", "Head"}},
         {}},
        {"equipped onto the chest", [](I& t) { t.drag(t.equip(EquipSlot::MainHand), t.chest(3)); }, {}, {}},
        {"equipped onto the house chest", [](I& t) { t.drag(t.equip(EquipSlot::MainHand), t.house(3)); }, {}, {}},
        {"inventory onto equipment",
         [](I& t) { t.drag(t.inv(2), t.equip(EquipSlot::OffHand)); },
         {EquipItem{2, "OffHand"}},
         {}},
        {"chest onto any inventory slot", [](I& t) { t.drag(t.chest(0), t.inv(11)); }, {ChestWithdraw{0, 0}}, {}},
        {"plain click on a chest slot", [](I& t) { t.drag(t.chest(0), t.chest(0)); }, {}, {}},
        {"chest onto equipment", [](I& t) { t.drag(t.chest(0), t.equip(EquipSlot::Head)); }, {}, {}},
        {"an empty chest slot picks nothing", [](I& t) { t.drag(t.chest(4), t.inv(4)); }, {}, {}},
        {"inventory onto a chest slot", [](I& t) { t.drag(t.inv(1), t.chest(7)); }, {ChestDeposit{1, 0}}, {}},
        {"inventory onto the chest pane",
         [](I& t) { t.drag(t.inv(1), t.node<ChestPane>()); },
         {ChestDeposit{1, 0}},
         {}},
        {"house chest onto inventory",
         [](I& t) { t.drag(t.house(0), t.inv(8)); },
         {HouseChestWithdraw{HOUSE.first, HOUSE.second, 0, 0}},
         {}},
        {"plain click on a house chest slot", [](I& t) { t.drag(t.house(0), t.house(0)); }, {}, {}},
        {"inventory onto the house chest",
         [](I& t) { t.drag(t.inv(1), t.house(6)); },
         {HouseChestDeposit{HOUSE.first, HOUSE.second, 1, 0}},
         {}},
        {"inventory onto the stock goes back", [](I& t) { t.drag(t.inv(0), t.node<VendorItemButton>()); }, {}, {}},
        {"inventory dropped on nothing",
         [](I& t) {
             // The point is near the bottom right corner of the 1920 by 1080 window, away from the
             // item windows. The bread goes back without a request.
             t.press(t.inv(0));
             t.release_at({1900, 1060});
         },
         {},
         {}},
        {"inventory onto the sell pane",
         [&](I& t) {
             sell_tab(t);
             t.drag(t.inv(0), t.node<SellPane>());
         },
         {SellItem{"n1", 0}},
         {}},
        {"inventory onto a buy-back entry",
         [&](I& t) {
             // With an item on the cursor a buy-back entry counts as part of the sell pane. The
             // same entry clicked with an empty cursor buys back instead, as a later row shows.
             sell_tab(t);
             t.drag(t.inv(1), t.node<BuybackSlot>());
         },
         {SellItem{"n1", 1}},
         {}},
        {"equipped onto the sell pane",
         [&](I& t) {
             // A worn item is not sold from the cursor: nothing is sent and the drop still ends
             // the hold.
             sell_tab(t);
             t.drag(t.equip(EquipSlot::MainHand), t.node<SellPane>());
         },
         {},
         {}},
        {"sold with no vendor open",
         [&](I& t) {
             // The flag is cleared while the bread is held, and the pane is looked up before
             // release() runs a frame, so its node can still be found. The drop then has no vendor
             // to name and sends nothing.
             sell_tab(t);
             t.press(t.inv(0));
             t.flags().vendor.reset();
             t.release(t.node<SellPane>());
         },
         {},
         {}},

        // Buttons and corpse items act on the press.
        {"a corpse item", [](I& t) { t.click(t.node<CorpseSlot>()); }, {LootCorpseItem{7, 0}}, {}},
        {"a stock button", [](I& t) { t.click(t.node<VendorItemButton>()); }, {BuyItem{"n1", "Bread", 1}}, {}},
        {"a buy-back entry",
         [&](I& t) {
             sell_tab(t);
             t.click(t.node<BuybackSlot>());
         },
         {VendorBuyback{"n1", 0}},
         {}},
        {"trade chest coins in", [](I& t) { t.click(t.coin(false, true, 100)); }, {ChestDepositCoins{100}}, {}},
        {"trade chest coins out, all", [](I& t) { t.click(t.coin(false, false, ALL)); }, {ChestWithdrawCoins{ALL}}, {}},
        {"house chest coins in",
         [](I& t) { t.click(t.coin(true, true, 1)); },
         {HouseChestDepositCoins{HOUSE.first, HOUSE.second, 1}},
         {}},
        {"house chest coins out",
         [](I& t) { t.click(t.coin(true, false, 10'000)); },
         {HouseChestWithdrawCoins{HOUSE.first, HOUSE.second, 10'000}},
         {}},

        // Right presses.
        {"right on bread eats it", [](I& t) { t.right(t.inv(0)); }, {UseItem{0}}, {}},
        {"right on equipment equips it", [](I& t) { t.right(t.inv(2)); }, {EquipItem{2, ""}}, {}},
        {"right on a material does nothing", [](I& t) { t.right(t.inv(1)); }, {}, {}},
        {"right on an unknown item does nothing", [](I& t) { t.right(t.inv(6)); }, {}, {}},
        {"right on an empty inventory slot", [](I& t) { t.right(t.inv(3)); }, {}, {}},
        {"right on an empty equipment slot",
         [](I& t) { t.right(t.equip(EquipSlot::Neck)); },
         {UnequipItem{"Neck"}},
         {}},
        {"right on a chest slot", [](I& t) { t.right(t.chest(2)); }, {ChestWithdraw{2, 0}}, {}},
        {"right on a corpse item", [](I& t) { t.right(t.node<CorpseSlot>()); }, {LootCorpseItem{7, 0}}, {}},
        {"right on a house chest slot",
         [](I& t) { t.right(t.house(1)); },
         {HouseChestWithdraw{HOUSE.first, HOUSE.second, 1, 0}},
         {}},

        // Shift: split one off, then place it with a left press.
        {"shift right on five bread holds one",
         [](I& t) {
             // The split happens on the client alone: one bread is on the cursor and no request
             // goes out until it is placed.
             t.shift(true);
             t.right(t.inv(0));
         },
         {},
         "Bread"},
        {"shift right on a stack of one does not split",
         [](I& t) {
             // Slot 2 holds a single sword, so there is nothing to split off and the press falls
             // through to the ordinary equip.
             t.shift(true);
             t.right(t.inv(2));
         },
         {EquipItem{2, ""}},
         {}},
        {"the split goes onto inventory slot 4",
         [](I& t) {
             // A split is carried with no button down, so a press places it and no release is
             // needed. Slot 0 still counts as the source, and the move names 1 of its 5.
             t.shift(true);
             t.right(t.inv(0));
             t.shift(false);
             t.press(t.inv(4));
         },
         {InventoryMove{0, 4, 1}},
         {}},
        {"a split of an unknown item moves one, not all",
         [](I& t) {
             // The item table does not know Moonstone, so the held item has no stack to take a
             // count from. The move must still say 1, not the 3 in the slot.
             t.shift(true);
             t.right(t.inv(6));
             t.press(t.inv(4));
         },
         {InventoryMove{6, 4, 1}},
         {}},
        {"shift places one into the chest",
         [](I& t) {
             // Slot 9 does not appear in the request: a deposit names the inventory slot and the
             // amount, here 0 and 1.
             t.shift(true);
             t.right(t.inv(0));
             t.press(t.chest(9));
         },
         {ChestDeposit{0, 1}},
         {}},
        {"a corpse item taken while a split is held",
         [](I& t) {
             // Looting acts on the press whatever the cursor carries, so the request goes out and
             // the bread stays held.
             t.shift(true);
             t.right(t.inv(0));
             t.shift(false);
             t.press(t.node<CorpseSlot>());
         },
         {LootCorpseItem{7, 0}},
         "Bread"},
        {"buttons do nothing while a split is held",
         [](I& t) {
             // Neither the stock button nor the coin button may fire, and neither press may drop
             // the split. Without this rule, placing an item badly could buy goods or move coins.
             t.shift(true);
             t.right(t.inv(0));
             t.shift(false);
             t.press(t.node<VendorItemButton>());
             t.press(t.coin(false, true, 1));
         },
         {},
         "Bread"},

        // Stale drops go back.
        {"a house chest item after its window closed",
         [](I& t) {
             // The target's position is read first, then the window is closed and a frame run. The
             // release lands on a good inventory slot, so only the vanished source can stop the
             // withdrawal.
             t.press(t.house(0));
             const Entity target = t.inv(3);
             const glm::vec2 at = t.centre_of(target);
             t.flags().house_chest.reset();
             t.frame();
             t.release_at(at);
         },
         {},
         {}},
        {"the held item moved by new player data",
         [](I& t) {
             // After the swap slot 0 holds Log_01 while the cursor still says Bread. Sending the
             // move by index would shift the wrong item, so the hold is dropped once the data is
             // marked as loaded.
             t.press(t.inv(0));
             auto& data = t.world().resource_mut<PlayerData>();
             std::swap(data.inventory->slots[0], data.inventory->slots[1]);
             data.loaded = true;
             t.frame();
             t.release(t.inv(3));
         },
         {},
         {}},
        {"a split whose stack was used up meanwhile",
         [](I& t) {
             // Here the slot is emptied without marking the data as loaded, so the empty source
             // has to be noticed from the slot itself for the placement to be refused.
             t.shift(true);
             t.right(t.inv(0));
             t.world().resource_mut<PlayerData>().inventory->slots[0].reset();
             t.press(t.inv(4));
         },
         {},
         {}},
        {"a stale equipment drop",
         [](I& t) {
             // The hand now holds Staff_04 while the cursor carries Sword_08. An unequip names
             // only the slot, so sending it would take off the wrong item.
             t.press(t.equip(EquipSlot::MainHand));
             t.world().resource_mut<PlayerData>().equipment = {{"MainHand", "Staff_04"}};
             t.release(t.inv(3));
         },
         {},
         {}},
    };
    // Each row gets a fresh fixture, so held items, pressed keys and edited data cannot reach the
    // next one.
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        Items t;
        r.act(t);
        EXPECT_EQ(t.sent(), r.sent);
        const HeldItem& h = t.world().resource<HeldItem>();
        EXPECT_EQ(h.held(), r.held.has_value());
        if (r.held) {
            EXPECT_EQ(h.key, *r.held);
        }
    }
}

TEST(HudSlotInput, WhatAPickUpAndASplitHold) {
    Items t;
    t.press(t.house(0));
    // Taken as a copy, so the values checked below do not change with later input.
    HeldItem h = t.world().resource<HeldItem>();
    EXPECT_EQ(h.stack, slot_stack("Log_01", 2));
    EXPECT_EQ(h.source, HeldItem::HOUSE_CHEST);
    EXPECT_EQ(h.index, 0u);
    EXPECT_EQ(h.house_tile, HOUSE);
    t.release_at({1900, 1060});

    // The equipment data gives only a name for the slot, so the held stack is expected to have an
    // amount of 1.
    t.press(t.equip(EquipSlot::MainHand));
    h = t.world().resource<HeldItem>();
    EXPECT_EQ(h.source, HeldItem::EQUIPMENT);
    EXPECT_EQ(h.equip_slot, EquipSlot::MainHand);
    ASSERT_TRUE(h.stack);
    EXPECT_EQ(h.stack->name, "Sword_08");
    EXPECT_EQ(h.stack->amount, 1);
    t.release_at({1900, 1060});

    t.shift(true);
    // With an unknown item the key and the index alone identify what is held. Code that reads the
    // stack must allow for it being absent.
    t.right(t.inv(6));
    h = t.world().resource<HeldItem>();
    EXPECT_EQ(h.source, HeldItem::INVENTORY);
    EXPECT_FALSE(h.stack) << "the table cannot make the item";
    EXPECT_EQ(h.key, "Moonstone");
    EXPECT_EQ(h.index, 6u);
    // Shift is still down, so this splits the bread. The earlier split had moved nothing on the
    // server, which is why it can be replaced without a request.
    t.right(t.inv(0));
    h = t.world().resource<HeldItem>();
    EXPECT_EQ(h.index, 0u) << "a second split replaces the first";
    ASSERT_TRUE(h.stack);
    // The split equals a stack newly made from the item table with amount 1, not a reduced copy of
    // the slot's five.
    EXPECT_EQ(*h.stack, inventory::new_stack("Bread", 1).value());
    EXPECT_TRUE(t.sent().empty());
}

TEST(HudSlotInput, ADeedStartsAndRestartsThePlacement) {
    Items t;
    auto& deed = t.world().resource_mut<world::input::PlacingDeed>();
    // The placement starts out active with another kind and facing, so the checks below prove that
    // the deed resets both to House and South and does not merely switch the mode on.
    deed.active = true;
    deed.kind = proto::HouseKind::Tavern;
    deed.facing = proto::HouseFacing::East;
    t.right(t.inv(5));
    const auto& d = t.world().resource<world::input::PlacingDeed>();
    EXPECT_TRUE(d.active);
    EXPECT_EQ(d.kind, proto::HouseKind::House);
    EXPECT_EQ(d.facing, proto::HouseFacing::South);
    EXPECT_TRUE(t.sent().empty());
}

TEST(HudSlotInput, TabsSelectEvenTheSelectedOne) {
    Items t;
    t.click(t.tab(VendorUi::SELL));
    t.frame();
    EXPECT_EQ(t.world().resource<VendorUi>().tab, VendorUi::SELL);
    EXPECT_EQ(t.all(With<SellPane>{}).size(), 1u);
    EXPECT_TRUE(t.all(With<VendorItemButton>{}).empty());

    // Watch the resource's change flag from a frame's end.
    bool changed = false;
    // The watcher runs in the Last stage, after the frame's other work, so it sees a write made
    // earlier in the same frame.
    t.app.add_systems(Last, system("watch_vendor_ui", [&](World& w) { changed = w.resource_changed<VendorUi>(); }));
    // The watcher's first run can still report earlier writes. The second frame overwrites that
    // answer, giving a quiet baseline.
    t.frame();
    t.frame();
    EXPECT_FALSE(changed);
    // A press ends with the frame that handles the button, so the flag still holds that frame's
    // answer. Further frames would set it back to false.
    t.press(t.tab(VendorUi::SELL));
    EXPECT_TRUE(changed) << "a press on the selected tab still writes it";
}

// ------------------------------------------------------------- tooltips ---

namespace {

Entity tooltip_root(Items& t) { return t.one<TooltipRoot>(); }
const ui::Node& node_of(Items& t, Entity e) { return *t.world().get<ui::Node>(e); }
std::string tooltip(Items& t) { return t.world().get<Text>(t.one<TooltipBox>())->text; }
// The tooltip's root stays in the world when hidden and only its display changes, so visibility is
// read from there and not from whether the node exists.
bool tooltip_shown(Items& t) { return node_of(t, tooltip_root(t)).display == Display::Flex; }

}  // namespace

TEST(HudTooltips, BesideTheCursorWithTheDetailedFormOnTab) {
    Items t;
    // (130, 65) is (100, 50) in the HUD: over inventory slot 2, the sword.
    t.cursor({130, 65});
    ASSERT_EQ(t.world().get<InvSlot>(t.inv(2))->index, 2u);
    ASSERT_EQ(*t.world().get<Interaction>(t.inv(2)), Interaction::Hovered);
    t.frame();
    const items::ItemDef& sword = *items::item_by_name("Sword_04");
    EXPECT_TRUE(tooltip_shown(t));
    // The box sits 14 HUD pixels right of and below the cursor, 100 + 14 and 50 + 14. The
    // held-item icon uses an offset of 6, giving 106 and 56.
    EXPECT_EQ(node_of(t, tooltip_root(t)).left, Val::Px(114));
    EXPECT_EQ(node_of(t, tooltip_root(t)).top, Val::Px(64));
    const Entity icon = t.one<HeldItemVisual>();
    EXPECT_EQ(node_of(t, icon).left, Val::Px(106));
    EXPECT_EQ(node_of(t, icon).top, Val::Px(56));
    EXPECT_EQ(tooltip(t), sword.full_tooltip(false));
    // The detailed form lasts only while Tab is down; releasing it brings the short text back.
    t.key_down(KeyCode::Tab);
    t.frame();
    EXPECT_EQ(tooltip(t), sword.full_tooltip(true));
    // Without a difference between the two forms the Tab checks would pass even if the key did
    // nothing.
    ASSERT_NE(sword.full_tooltip(true), sword.full_tooltip(false));
    t.key_up(KeyCode::Tab);
    t.frame();
    EXPECT_EQ(tooltip(t), sword.full_tooltip(false));

    // A stock slot's cost line, after exactly one line feed.
    t.cursor(t.centre_of(t.node<VendorItemButton>()));
    t.frame();
    EXPECT_EQ(tooltip(t), items::item_by_name("Bread")->full_tooltip(false) + "\nCost : 1c");

    // Pressed gives it too; carrying the item hides it.
    t.press(t.inv(2));
    EXPECT_FALSE(tooltip_shown(t)) << "the sword is on the cursor";
    t.mouse(false);
    t.frame();
    t.press(t.equip(EquipSlot::Head));  // empty: nothing picked up, no tooltip
    EXPECT_FALSE(tooltip_shown(t));
    t.mouse(false);
    t.frame();
    // Pressing a stock button buys but puts nothing on the cursor, so its tooltip stays up while
    // the node is Pressed and not just Hovered.
    t.press(t.node<VendorItemButton>());
    EXPECT_EQ(*t.world().get<Interaction>(t.node<VendorItemButton>()), Interaction::Pressed);
    EXPECT_TRUE(tooltip_shown(t));
    t.mouse(false);
    t.frame();
    // The cursor has not left the stock button, so the held skill is the only thing that can hide
    // the tooltip here.
    t.world().resource_mut<skills::HeldSkill>().value = actionbar::ActionbarSlots::BASIC_ATTACK;
    t.frame();
    EXPECT_FALSE(tooltip_shown(t)) << "a skill is dragged";
    // Put back to empty, as a skill still held would keep the tooltip hidden in the checks that
    // follow.
    t.world().resource_mut<skills::HeldSkill>().value = actionbar::ActionbarSlots::EMPTY;

    // Leaving the window hides the tooltip; the icon stays where it was.
    t.cursor(t.centre_of(t.inv(0)));
    t.frame();
    EXPECT_TRUE(tooltip_shown(t));
    // A copy of the value is kept, so the comparison after the cursor leaves is with the old
    // position and not with the live node.
    const Val left = node_of(t, icon).left;
    t.backend().push(CursorLeft{});
    t.frame();
    t.frame();
    EXPECT_FALSE(tooltip_shown(t));
    EXPECT_EQ(node_of(t, icon).left, left);
    t.cursor({130, 65});
    t.frame();
    EXPECT_TRUE(tooltip_shown(t));
    EXPECT_EQ(node_of(t, icon).left, Val::Px(106));
}

// Near the window's right or bottom edge the box goes to the other side of
// the cursor on that axis, 14 px away, and keeps the size it has elsewhere.
TEST(HudTooltips, AtTheRightAndBottomEdgesTheBoxTurnsToTheOtherSideOfTheCursor) {
    HudGame t;
    // One tip over the whole window, above the HUD's own nodes.
    const std::string text = "Fan of Knives  [4]\nthrows a fan of blades at everything about you";
    // The node covers the whole window, so each cursor position below hovers the same text and
    // only the placement varies.
    t.world().spawn(
        ui::Node{.position_type = PositionType::Absolute, .width = Val::Percent(100), .height = Val::Percent(100)},
        Interaction::None, TooltipText{text}, world::GameEntity{});
    t.frame();
    const Entity root = t.one<TooltipRoot>();
    // About 1476.9 by 830.8 HUD pixels. Cursor input is in window pixels, so points are multiplied
    // by 1.3 before they are sent.
    const glm::vec2 view = glm::vec2{1920.0f, 1080.0f} / 1.3f;  // the window in HUD pixels
    struct Case {
        const char* name;
        glm::vec2 at;  // HUD pixels
        bool left_of, above;
    };
    const Case cases[] = {
        {"middle", {700, 400}, false, false},
        {"left edge", {1, 400}, false, false},
        {"top edge", {700, 1}, false, false},
        {"right edge", {view.x - 2, 400}, true, false},
        {"bottom edge", {700, view.y - 2}, false, true},
        {"bottom right", {view.x - 2, view.y - 2}, true, true},
    };
    // Set by the first case and compared in the others. A box squeezed or rewrapped by a nearby
    // edge would differ from it.
    std::optional<glm::vec2> size;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        t.cursor(c.at * 1.3f);
        t.frame();  // laid out where it was placed
        const ui::Node& node = *t.world().get<ui::Node>(root);
        ASSERT_EQ(node.display, Display::Flex);
        // Exactly one side per axis is set and the other is Auto, so an offset from an earlier
        // case cannot linger and pin both sides. At the right edge the cursor is 2 from the
        // border, which makes the right offset 2 + 14 = 16.
        EXPECT_EQ(node.left, c.left_of ? Val::Auto() : Val::Px(c.at.x + 14));
        EXPECT_EQ(node.right, c.left_of ? Val::Px(view.x - (c.at.x - 14)) : Val::Auto());
        EXPECT_EQ(node.top, c.above ? Val::Auto() : Val::Px(c.at.y + 14));
        EXPECT_EQ(node.bottom, c.above ? Val::Px(view.y - (c.at.y - 14)) : Val::Auto());
        const testing_support::UiBox box = t.ui_box(root);
        // Checks the box as laid out, not just the values on the node: the side facing the cursor
        // must be 14 pixels from it.
        EXPECT_NEAR(c.left_of ? box.max.x : box.min.x, c.at.x + (c.left_of ? -14 : 14), 0.01f);
        EXPECT_NEAR(c.above ? box.max.y : box.min.y, c.at.y + (c.above ? -14 : 14), 0.01f);
        EXPECT_GE(box.min.x, 0.0f);
        EXPECT_GE(box.min.y, 0.0f);
        EXPECT_LE(box.max.x, view.x + 0.01f);
        EXPECT_LE(box.max.y, view.y + 0.01f);
        // Measured as the layout lays it out: the same box wherever it stands.
        if (!size) size = box.size();
        EXPECT_NEAR(box.size().x, size->x, 0.01f);
        EXPECT_NEAR(box.size().y, size->y, 0.01f);
    }
    EXPECT_GT(size->y, 2 * 13.0f) << "two lines at least";
    // A box that ends just short of the edges stays on its usual sides.
    const glm::vec2 at = view - 14.0f - *size - 0.5f;
    t.cursor(at * 1.3f);
    t.frame();
    const ui::Node& node = *t.world().get<ui::Node>(root);
    EXPECT_EQ(node.right, Val::Auto());
    EXPECT_EQ(node.bottom, Val::Auto());
}

TEST(HudTooltips, AnUnknownItemHidesEvenAFixedText) {
    Items t;
    // Carries both an item the table does not know and a fixed text, to show which of them
    // decides.
    t.world().spawn(ui::Node{.position_type = PositionType::Absolute,
                             .left = Val::Px(1300),
                             .top = Val::Px(700),
                             .width = Val::Px(50),
                             .height = Val::Px(50)},
                    Interaction::None, TooltipItem{"Moonstone", "x"}, TooltipText{"fixed"}, world::GameEntity{});
    // The control: the same fixed text without an item, in its own place. It shows that such a
    // text appears, so the hidden tooltip later must be due to the unknown item.
    const Entity fixed = t.world().spawn(ui::Node{.position_type = PositionType::Absolute,
                                                  .left = Val::Px(1300),
                                                  .top = Val::Px(600),
                                                  .width = Val::Px(50),
                                                  .height = Val::Px(50)},
                                         Interaction::None, TooltipText{"fixed"}, world::GameEntity{});
    t.frame();
    t.cursor(t.centre_of(fixed));
    t.frame();
    EXPECT_TRUE(tooltip_shown(t));
    EXPECT_EQ(tooltip(t), "fixed");
    // The centre of the first node, 1300 + 25 and 700 + 25, turned into window pixels.
    t.cursor({1325 * 1.3f, 725 * 1.3f});
    t.frame();
    EXPECT_FALSE(tooltip_shown(t));
}

TEST(HudHeldIcon, TheItemBeforeTheSkillAndHiddenWhenNothingIsCarried) {
    Items t;
    const Entity icon = t.one<HeldItemVisual>();
    auto path = [&] { return t.world().get<ImageNode>(icon)->handle.path(); };
    auto shown = [&] { return node_of(t, icon).display == Display::Flex; };
    EXPECT_FALSE(shown());

    // The skill is set directly, with no drag, so the icon has to follow the resource alone.
    t.world().resource_mut<skills::HeldSkill>().value = actionbar::ActionbarSlots::BASIC_ATTACK;
    t.frame();
    EXPECT_TRUE(shown());
    EXPECT_EQ(path(), "textures/items/Fist01.png");

    // Item and skill are now held together, a state set up only to test which one the icon
    // prefers.
    t.press(t.inv(0));
    EXPECT_EQ(path(), "textures/items/Bread.png") << "the item wins over the skill";
    // The skill is cleared before the item is let go; otherwise the icon would fall back to the
    // skill instead of hiding.
    t.world().resource_mut<skills::HeldSkill>().value = actionbar::ActionbarSlots::EMPTY;
    t.release_at({1900, 1060});
    t.frame();
    EXPECT_FALSE(shown());

    // An unknown held key leaves it to the skill test: hidden.
    t.shift(true);
    // The split really is held, but Moonstone gives no icon and the skill is empty, so a hidden
    // icon does not prove that the cursor is free.
    t.right(t.inv(6));
    EXPECT_TRUE(t.world().resource<HeldItem>().held());
    EXPECT_FALSE(shown());
}
