// The item windows' contents, built under a plain node and laid out: which
// slots each window shows with which markers, icons, counts, prices and
// texts, and that the window layer fills them when they open.
#include <algorithm>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/asset/asset_server.hpp"
#include "engine/ecs/world.hpp"
#include "engine/ui/ui.hpp"
#include "items.hpp"
#include "state.hpp"
#include "support/hud_app.hpp"
#include "support/hud_game.hpp"
#include "theme.hpp"
#include "ui/hud/hud_state.hpp"
#include "ui/hud/slots.hpp"
#include "ui/hud/windows.hpp"

using namespace engine;
using namespace engine::ui;
using namespace hud;
using namespace hud::slots;
using equipment::EquipSlot;
using testing_support::HudApp;

namespace {

// Serves two purposes: it is the largest purse the coin split has to survive, and it is the amount
// the "All" buttons are expected to carry.
constexpr std::int64_t MAX_COINS = std::numeric_limits<std::int64_t>::max();

proto::ItemStack stack(std::string key, std::int32_t amount) { return {std::move(key), amount, 20, "Material"}; }

// The stacks have an amount of 1, for which a slot shows no number, so a window filled from here
// has no count texts among its own lines.
proto::Inventory inventory(std::size_t slots, const std::string& key = "Bread") {
    proto::Inventory inv;
    inv.row_length = 5;
    for (std::size_t i = 0; i < slots; ++i) inv.slots.push_back(stack(key, 1));
    return inv;
}

// A content node of its own, filled by one builder and laid out.
class Built {
public:
    using Builder = std::function<void(Commands&, Entity, AssetServer&)>;

    // Runs the whole cycle once: spawn the content node, let the builder queue its children, apply
    // the queue, then run a frame for the layout. The builder is called here and not kept, so a
    // lambda may capture the caller's locals by reference.
    explicit Built(const Builder& build) {
        World& w = t.world();
        content = w.spawn(ui::Node{.width = Val::Px(400),
                                   .flex_direction = FlexDirection::Column,
                                   .row_gap = Val::Px(6),
                                   .padding = UiRect::all(Val::Px(10))});
        build(w.commands(), content, w.resource_mut<AssetServer>());
        w.apply_commands();
        t.frame();
    }

    World& world() { return t.world(); }
    std::vector<Entity> kids(Entity e) { return t.children(e); }

    // Every node below `root` (itself excluded), parents before children.
    std::vector<Entity> below(Entity root) {
        // Depth first: a child is listed, then what lies below it, then its next sibling. For a
        // row with slots A and B, where A holds an icon, the order is row, A, icon, B. The index
        // checks rely on this reading order.
        std::vector<Entity> out;
        for (Entity c : kids(root)) {
            out.push_back(c);
            for (Entity d : below(c)) out.push_back(d);
        }
        return out;
    }
    // Without a root the search covers the whole content. The root itself is not tested, so a
    // marker on the node passed in will not be found.
    template <class M>
    std::vector<Entity> marked(std::optional<Entity> root = std::nullopt) {
        std::vector<Entity> out;
        for (Entity e : below(root.value_or(content)))
            if (world().has<M>(e)) out.push_back(e);
        return out;
    }
    // Returns copies of the components, in the same order as marked(), so the result stays valid
    // when the world changes later.
    template <class M>
    std::vector<M> markers() {
        std::vector<M> out;
        for (Entity e : marked<M>()) out.push_back(*world().get<M>(e));
        return out;
    }
    std::vector<std::string> texts(std::optional<Entity> root = std::nullopt) {
        std::vector<std::string> out;
        for (Entity e : below(root.value_or(content)))
            if (const auto* t = world().get<Text>(e)) out.push_back(t->text);
        return out;
    }
    // The first text node below `root` that reads `value`.
    Entity text_node(const std::string& value, std::optional<Entity> root = std::nullopt) {
        for (Entity e : below(root.value_or(content)))
            if (const auto* t = world().get<Text>(e); t != nullptr && t->text == value) return e;
        // Records the failure but lets the test go on with a null entity, so the line that was
        // looked for is named in the output.
        ADD_FAILURE() << "no text " << value;
        return Entity::null();
    }
    // Looks at direct children alone, which is where a slot keeps its icon, and gives nullptr for
    // a bare frame.
    const ImageNode* icon_of(Entity slot) {
        for (Entity c : kids(slot))
            if (const auto* i = world().get<ImageNode>(c)) return i;
        return nullptr;
    }
    const ui::Node& node(Entity e) { return *world().get<ui::Node>(e); }
    Color text_color(Entity e) { return world().get<TextColor>(e)->color; }
    testing_support::UiBox box(Entity e) { return t.ui_box(e); }

    // Declared before `content` because that entity lives in this app's world. The constructor's
    // body needs the app running before it can spawn anything.
    HudApp t;
    Entity content;
};

template <class M>
std::vector<std::uint64_t> indexes(Built& b) {
    std::vector<std::uint64_t> out;
    for (const M& m : b.markers<M>()) out.push_back(m.index);
    return out;
}
// The range is half open: iota(0, 3) gives 0, 1, 2, and equal bounds give an empty list, which is
// what the cases without slots expect.
std::vector<std::uint64_t> iota(std::uint64_t from, std::uint64_t to) {
    std::vector<std::uint64_t> out;
    for (std::uint64_t i = from; i < to; ++i) out.push_back(i);
    return out;
}

// The slots of each row under `parent`, in order.
std::vector<std::size_t> row_sizes(Built& b, Entity parent) {
    // Text children are left out, so that a line of text among the rows does not count as a row
    // with no slots.
    std::vector<std::size_t> out;
    for (Entity r : b.kids(parent))
        if (b.world().get<Text>(r) == nullptr) out.push_back(b.kids(r).size());
    return out;
}

}  // namespace

// ------------------------------------------------------------- one slot ---

TEST(HudItemSlot, IconCountAndTooltipOfAKnownStackOnly) {
    struct Case {
        const char* what;
        std::optional<proto::ItemStack> stack;
        bool icon;
        std::optional<std::string> count;
    };
    // Two conditions are told apart here: a known key decides whether there is an icon and a
    // tooltip, and an amount above 1 decides whether there is a number. "Moonstone" with 5 fails
    // the first and so shows no number either.
    const Case cases[] = {
        {"no stack", std::nullopt, false, std::nullopt},
        {"amount 1 shows no count", stack("Bread", 1), true, std::nullopt},
        {"amount 2 shows its count", stack("Bread", 2), true, "2"},
        {"a negative amount shows no count", stack("Log_01", -3), true, std::nullopt},
        {"an unknown key keeps only the frame", stack("Moonstone", 5), false, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Built b([&](Commands& cmds, Entity content, AssetServer& loader) {
            ChildSpawner parent(cmds, content);
            // The index 7 has no meaning for a lone slot. It just has to come back in the marker,
            // which shows that the index is passed through and not counted.
            spawn_inv_slot(parent, 7, c.stack, loader);
        });
        const auto slots = b.marked<InvSlot>();
        ASSERT_EQ(slots.size(), 1u);
        const Entity slot = slots[0];
        EXPECT_EQ(b.world().get<InvSlot>(slot)->index, 7u);
        EXPECT_EQ(*b.world().get<Interaction>(slot), Interaction::None);
        EXPECT_EQ(b.box(slot).size(), glm::vec2(40, 40));
        EXPECT_EQ(b.node(slot).border, UiRect::all(Val::Px(1)));
        EXPECT_EQ(b.world().get<BackgroundColor>(slot)->color, theme::SLOT_BACKGROUND);
        EXPECT_EQ(b.world().get<BorderColor>(slot)->color, theme::FRAME);
        const auto* tip = b.world().get<TooltipItem>(slot);
        // The tooltip goes with the icon, so an unknown item has neither. Its extra line is empty
        // here, since only vendor slots add a price to it.
        EXPECT_EQ(tip != nullptr, c.icon);
        if (tip != nullptr) {
            EXPECT_EQ(*tip, (TooltipItem{c.stack->name, ""}));
        }
        // An unknown or missing item leaves the slot without children, and the checks below need
        // an icon to look at.
        if (!c.icon) {
            EXPECT_TRUE(b.kids(slot).empty());
            continue;
        }
        const Entity icon = b.kids(slot).front();
        EXPECT_EQ(b.box(icon).size(), glm::vec2(30, 30));
        EXPECT_EQ(b.world().get<ImageNode>(icon)->handle.path(), "textures/items/" + c.stack->name + ".png");
        const auto texts = b.texts(slot);
        ASSERT_EQ(texts.size(), c.count ? 1u : 0u);
        if (!c.count) continue;
        EXPECT_EQ(texts[0], *c.count);
        // In the bottom-right corner, inside the border.
        const Entity count = b.text_node(*c.count, slot);
        EXPECT_EQ(b.node(count).position_type, PositionType::Absolute);
        EXPECT_EQ(b.node(count).right, Val::Px(2));
        EXPECT_EQ(b.node(count).bottom, Val::Px(0));
        // The offsets are measured from inside the border: 2 to the right plus 1 of border makes
        // 3, and 0 at the bottom plus 1 of border makes 1.
        EXPECT_NEAR(b.box(count).max.x, b.box(slot).max.x - 3, 0.01);
        EXPECT_NEAR(b.box(count).max.y, b.box(slot).max.y - 1, 0.01);
        EXPECT_EQ(b.world().get<TextFont>(count)->font_size, 12);
    }
}

TEST(HudItemSlot, PriceLetterIsTheKeysFirstCodePoint) {
    struct Case {
        const char* key;
        const char* letter;
    };
    // The first byte tells how long a UTF-8 letter is: C3 opens two bytes, E6 three and F0 four. A
    // letter that is cut off, a byte that cannot start one and an empty key all give "?", so a
    // label never gets half a letter.
    const Case cases[] = {
        {"Log_01", "L"},
        {"", "?"},
        {"\xC3\x84pfel", "\xC3\x84"},                  // Ä: two bytes
        {"\xE6\x97\xA5\xE6\x9C\xAC", "\xE6\x97\xA5"},  // 日本: the first of two three-byte letters
        {"\xF0\x9F\x8D\x9E", "\xF0\x9F\x8D\x9E"},      // four bytes, the whole key
        {"\xC3", "?"},                                 // cut short
        {"\x84pfel", "?"},                             // a stray continuation byte
    };
    for (const Case& c : cases) EXPECT_EQ(first_letter(c.key), c.letter) << c.key;
}

// ------------------------------------------------------------ inventory ---

TEST(HudInventoryWindow, FifteenSlotsInThreeRowsWhateverTheInventorySize) {
    struct Case {
        const char* what;
        std::optional<proto::Inventory> inv;
        std::size_t filled;  // slots showing an icon
    };
    // The window has a fixed size of 15 slots. A longer inventory is cut off, a shorter one is
    // filled up with empty slots, and one that has not arrived looks the same as one without
    // slots.
    const Case cases[] = {
        {"none arrived yet", std::nullopt, 0},
        {"20 slots show the first 15", inventory(20), 15},
        {"10 slots show ten and five empty", inventory(10), 10},
        {"no slots", proto::Inventory{}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PlayerData data;
        data.inventory = c.inv;
        Built b([&](Commands& cmds, Entity content, AssetServer& loader) {
            build_inventory_content(cmds, content, data, loader);
        });
        EXPECT_EQ(indexes<InvSlot>(b), iota(0, 15));
        // Tooltips stand for filled slots in this count. The purse has icons as well, but no
        // tooltips, and so does not disturb it.
        EXPECT_EQ(b.marked<TooltipItem>().size(), c.filled);
        const auto rows = b.kids(b.content);
        ASSERT_EQ(rows.size(), 4u) << "three rows and the purse";
        for (int r = 0; r < 3; ++r) {
            EXPECT_EQ(b.kids(rows[r]).size(), 5u);
            EXPECT_EQ(b.node(rows[r]).column_gap, Val::Px(3));
            // Row r, column c holds slot 5r + c.
            for (int col = 0; col < 5; ++col)
                EXPECT_EQ(b.world().get<InvSlot>(b.kids(rows[r])[col])->index, static_cast<std::uint64_t>(5 * r + col));
        }
        // The 6 is the row gap that Built gives its content node, so the builder must not add
        // spacing of its own between the rows.
        EXPECT_NEAR(b.box(rows[1]).min.y - b.box(rows[0]).max.y, 6, 0.01) << "the content's own gap";
    }
}

TEST(HudInventoryWindow, ThePurseSplitsTheCoins) {
    struct Case {
        std::int64_t coins;
        std::vector<std::string> shown;
    };
    // One gold is 100 silver or 10,000 copper: 12345 is 1 gold, 23 silver and 45 copper. A debt is
    // shown as zero, and the largest amount leaves 5807 copper after the gold, which reads 58 and
    // 7.
    const Case cases[] = {
        {12345, {"1", "23", "45"}},
        {0, {"0", "0", "0"}},
        {-5, {"0", "0", "0"}},
        {MAX_COINS, {"922337203685477", "58", "7"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.coins);
        PlayerData data;
        data.coins = c.coins;
        Built b([&](Commands& cmds, Entity content, AssetServer& loader) {
            build_inventory_content(cmds, content, data, loader);
        });
        const Entity purse = b.kids(b.content).back();
        EXPECT_EQ(b.node(purse).margin.top, Val::Px(8));
        EXPECT_EQ(b.node(purse).column_gap, Val::Px(4));
        EXPECT_EQ(b.node(purse).align_items, AlignItems::Center);
        const auto parts = b.kids(purse);
        // The purse alternates icon and number, so coin i has its icon at 2i and its number at 2i
        // + 1: silver, with i = 1, sits at 2 and 3.
        ASSERT_EQ(parts.size(), 6u);
        const char* coins[] = {"GoldCoin", "SilverCoin", "CopperCoin"};
        const float margins[] = {10, 10, 0};
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(b.world().get<ImageNode>(parts[2 * i])->handle.path(),
                      std::string("textures/items/") + coins[i] + ".png");
            EXPECT_EQ(b.box(parts[2 * i]).size(), glm::vec2(18, 18));
            EXPECT_EQ(b.world().get<Text>(parts[2 * i + 1])->text, c.shown[i]);
            EXPECT_EQ(b.node(parts[2 * i + 1]).margin.right, Val::Px(margins[i]));
        }
    }
}

// --------------------------------------------------------------- player ---

namespace {

// Returning the object directly builds it in the caller's place, so the app inside it is neither
// copied nor moved. `data` is read during the call and may be changed afterwards.
Built player_window(const PlayerData& data, std::optional<Vitals> vitals = std::nullopt) {
    return Built([&](Commands& cmds, Entity content, AssetServer& loader) {
        build_player_content(cmds, content, data, loader, vitals);
    });
}

// Lists the slots in the order they are laid out, from top to bottom and left to right, which is
// how the columns and the hands are compared.
std::vector<EquipSlot> tiles_under(Built& b, Entity e) {
    std::vector<EquipSlot> out;
    for (Entity t : b.marked<EquipSlotButton>(e)) out.push_back(b.world().get<EquipSlotButton>(t)->slot);
    return out;
}

}  // namespace

TEST(HudPlayerWindow, TwoColumnsAroundThePaperDollThenBothHands) {
    PlayerData data;
    Built b = player_window(data);
    const auto rows = b.kids(b.content);
    ASSERT_EQ(rows.size(), 5u) << "two rows and three lines";
    // The first row has three parts: five tiles, the paper doll, and five more tiles. With the two
    // hands in the second row that makes the twelve equipment slots.
    const auto top = b.kids(rows[0]);
    ASSERT_EQ(top.size(), 3u);
    EXPECT_EQ(tiles_under(b, top[0]),
              (std::vector{EquipSlot::Head, EquipSlot::Neck, EquipSlot::Back, EquipSlot::Chest, EquipSlot::Wrists}));
    EXPECT_EQ(tiles_under(b, top[2]), (std::vector{EquipSlot::Hands, EquipSlot::Legs, EquipSlot::Feet,
                                                   EquipSlot::Finger1, EquipSlot::Finger2}));
    EXPECT_EQ(b.node(top[0]).row_gap, Val::Px(3));
    EXPECT_TRUE(b.world().has<PaperdollImage>(top[1]));
    EXPECT_EQ(*b.world().get<Interaction>(top[1]), Interaction::None);
    EXPECT_TRUE(b.world().get<ImageNode>(top[1])->is_placeholder());
    EXPECT_EQ(b.box(top[1]).size(), glm::vec2(150, 200));
    EXPECT_EQ(tiles_under(b, rows[1]), (std::vector{EquipSlot::MainHand, EquipSlot::OffHand}));
    EXPECT_EQ(b.node(rows[1]).justify_content, JustifyContent::Center);

    // Empty tiles show their faint letter, in slot order.
    std::string letters;
    // Goes through the slots in the order of ALL_SLOTS and looks up the tile of each, so the
    // string does not depend on where a tile stands. A missing tile would shorten it and a doubled
    // one would lengthen it.
    for (EquipSlot s : equipment::ALL_SLOTS)
        for (Entity t : b.marked<EquipSlotButton>())
            if (b.world().get<EquipSlotButton>(t)->slot == s) {
                const auto texts = b.texts(t);
                ASSERT_EQ(texts.size(), 1u);
                letters += texts[0];
                EXPECT_EQ(b.text_color(b.kids(t)[0]), theme::TEXT.with_alpha(0.18f));
                EXPECT_FALSE(b.world().has<TooltipItem>(t));
            }
    EXPECT_EQ(letters, "MOHNCLFWHFFB");
}

TEST(HudPlayerWindow, WornItemsAndTheTwoHandedGhost) {
    struct Case {
        const char* what;
        proto::EquipmentMap worn;
        std::optional<std::string> off_hand_tip;  // none: the letter O
        float off_hand_alpha;
    };
    // The ghost appears when the main hand holds a two-handed weapon and the off hand is free. A
    // worn shield takes precedence, and an off-hand item with an unknown key falls back to the
    // letter, as if nothing were worn.
    const Case cases[] = {
        {"a staff fills the off hand faintly", {{"MainHand", "Staff_04"}}, "Staff_04", 0.35f},
        {"a sword leaves it empty", {{"MainHand", "Sword_04"}}, std::nullopt, 0},
        {"a shield beside the staff is shown", {{"MainHand", "Staff_04"}, {"OffHand", "Shield_04"}}, "Shield_04", 1},
        {"an unknown off-hand key shows the letter", {{"OffHand", "Moonshield"}}, std::nullopt, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PlayerData data;
        data.equipment = c.worn;
        Built b = player_window(data);
        // The second row of the content holds the hands, the main hand first.
        const auto hands = b.kids(b.kids(b.content)[1]);
        const Entity main = hands[0];
        const Entity off = hands[1];
        // The last case wears nothing in the main hand, so there is no icon or tooltip to compare
        // there.
        if (const auto it = c.worn.find("MainHand"); it != c.worn.end()) {
            EXPECT_EQ(b.world().get<TooltipItem>(main)->item, it->second);
            EXPECT_EQ(b.icon_of(main)->color, Color::white());
            EXPECT_EQ(b.box(b.kids(main)[0]).size(), glm::vec2(26, 26));
        }
        const auto* tip = b.world().get<TooltipItem>(off);
        ASSERT_EQ(tip != nullptr, c.off_hand_tip.has_value());
        if (!tip) {
            EXPECT_EQ(b.texts(off), std::vector<std::string>{"O"});
            continue;
        }
        // The ghost carries the staff's own tooltip, so hovering over the off hand names the
        // weapon that occupies it. Only the alpha tells it from a worn item: 0.35 against 1.
        EXPECT_EQ(*tip, (TooltipItem{*c.off_hand_tip, ""}));
        EXPECT_EQ(b.icon_of(off)->color, Color::white().with_alpha(c.off_hand_alpha));
    }
}

TEST(HudPlayerWindow, StatisticLines) {
    PlayerData data;
    // A reference into `data`, so the changes to the dice and the DPS further down reach the last
    // window without another assignment.
    proto::Stats& s = data.stats;
    s = proto::Stats{.strength = 12,
                     .vitality = 9,
                     .agility = -1,
                     .intelligence = 3,
                     .willpower = 4,
                     .evasion = 0.125f,
                     .max_mana = 30,
                     .armor = 17,
                     .base_damage = 7,
                     .dice = {{2, 4}, {1, 6}},
                     .max_health = 95,
                     .dps = 4.0f};
    struct Case {
        const char* what;
        std::optional<Vitals> vitals;
        std::vector<std::string> lines;
    };
    // Health 40, mana 12 and maximum mana 25 come from the vitals, and this 25 wins over the 30 in
    // the statistics. The maximum health of 95 comes from the statistics in both cases. Without
    // vitals both bars read as full.
    const Case cases[] = {
        {"with the own character",
         Vitals{40, 12, 25},
         {"HP: 40 / 95   Attack: 7 + 2d4 + 1d6   DPS: 4.0   Armor: 17", "MP: 12 / 25   Dodge: 12.5%",
          "STR: 12   VIT: 9   AGI: -1   INT: 3   WILL: 4"}},
        {"without it the maximums",
         std::nullopt,
         {"HP: 95 / 95   Attack: 7 + 2d4 + 1d6   DPS: 4.0   Armor: 17", "MP: 30 / 30   Dodge: 12.5%",
          "STR: 12   VIT: 9   AGI: -1   INT: 3   WILL: 4"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Built b = player_window(data, c.vitals);
        const auto rows = b.kids(b.content);
        ASSERT_EQ(rows.size(), 5u);
        // The three lines follow the two rows of tiles, so line i is child 2 + i.
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(b.world().get<Text>(rows[2 + i])->text, c.lines[i]);
            EXPECT_EQ(b.world().get<TextFont>(rows[2 + i])->font_size, 13);
            EXPECT_EQ(b.text_color(rows[2 + i]), theme::TEXT.with_alpha(0.8f));
        }
    }
    // Without dice the attack is the base damage alone, with no plus sign left over, and 2.36 is
    // rounded to one decimal as 2.4.
    s.dice.clear();
    s.dps = 2.36f;
    Built bare = player_window(data);
    EXPECT_EQ(bare.world().get<Text>(bare.kids(bare.content)[2])->text,
              "HP: 95 / 95   Attack: 7   DPS: 2.4   Armor: 17");
}

// --------------------------------------------------------------- vendor ---

namespace {

proto::StockEntry offer(std::string key, std::int32_t copper = 10, bool buyable = true,
                        std::vector<std::pair<std::string, std::int32_t>> items = {}) {
    return {std::move(key), copper, buyable, std::move(items)};
}

// The default id "n1" matches the one shop_of() sets, so the offer counts as this vendor's own
// unless a test changes one of the two.
Built vendor_window(const VendorShop& shop, std::uint8_t tab = VendorUi::BUY, std::string npc = "n1") {
    VendorUi ui;
    ui.tab = tab;
    return Built([&](Commands& cmds, Entity content, AssetServer& loader) {
        build_vendor_content(cmds, content, shop, npc, ui, loader);
    });
}

VendorShop shop_of(std::vector<proto::StockEntry> stock, std::vector<proto::BuybackEntry> buyback = {}) {
    return VendorShop{"n1", std::move(stock), std::move(buyback), 1};
}

// The keys as shown on screen, after sorting and hiding, and not as they stand in the offer.
std::vector<std::string> stock_keys(Built& b) {
    std::vector<std::string> out;
    for (const auto& m : b.markers<VendorItemButton>()) out.push_back(m.key);
    return out;
}

}  // namespace

TEST(HudVendorWindow, TheStockSortsStablyAndHidesWhatCannotBeBought) {
    struct Case {
        const char* what;
        std::vector<proto::StockEntry> stock;
        std::vector<std::string> shown;
        std::vector<std::size_t> rows;
    };
    // The `rows` are the numbers of slots in the rows below the tabs. Seven entries at five to a
    // row give 5 and 2, and an empty offer adds no row.
    const Case cases[] = {
        {"bread, materials, then equipment",
         {offer("Sword_04"), offer("Bread"), offer("Log_01")},
         {"Bread", "Log_01", "Sword_04"},
         {3}},
        // The copper price tells equal keys apart.
        {"equal keys keep the server's order", {offer("Log_01", 5), offer("Log_01", 3)}, {"Log_01", "Log_01"}, {2}},
        {"unbuyable entries are hidden", {offer("Bread", 1, false), offer("Log_01")}, {"Log_01"}, {1}},
        {"seven entries give rows of five and two",
         {offer("Bread"), offer("Bread"), offer("Bread"), offer("Bread"), offer("Bread"), offer("Bread"),
          offer("Bread")},
         std::vector<std::string>(7, "Bread"),
         {5, 2}},
        {"unknown keys come last, as bare frames", {offer("Moonstone"), offer("Bread")}, {"Bread", "Moonstone"}, {2}},
        {"an empty stock shows only the tabs", {}, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Built b = vendor_window(shop_of(c.stock));
        EXPECT_EQ(stock_keys(b), c.shown);
        const auto rows = b.kids(b.content);
        // The tabs take the first child, so the rows of slots start at index 1.
        ASSERT_EQ(rows.size(), 1 + c.rows.size());
        std::vector<std::size_t> sizes;
        for (std::size_t i = 1; i < rows.size(); ++i) sizes.push_back(b.kids(rows[i]).size());
        EXPECT_EQ(sizes, c.rows);
        for (Entity slot : b.marked<VendorItemButton>()) {
            // Asks the item table itself whether the key is known, so the check on the slot's
            // children and tooltip also holds for a case added later.
            const bool known = items::item_by_name(b.world().get<VendorItemButton>(slot)->key) != nullptr;
            EXPECT_EQ(b.kids(slot).empty(), !known);
            EXPECT_EQ(b.world().has<TooltipItem>(slot), known);
        }
    }
    // Equal keys keep their order: the cheaper one came second.
    Built b = vendor_window(shop_of({offer("Log_01", 5), offer("Log_01", 3)}));
    const auto tips = b.markers<TooltipItem>();
    ASSERT_EQ(tips.size(), 2u);
    EXPECT_EQ(tips[0].extra, "Cost : 5c");
    EXPECT_EQ(tips[1].extra, "Cost : 3c");
}

TEST(HudVendorWindow, PriceLabelsAndCostLines) {
    struct Case {
        const char* what;
        proto::StockEntry entry;
        const char* label;
        const char* extra;
    };
    // A price in items replaces the copper price: the deed's 999 copper appears nowhere. The label
    // shortens each item to amount and first letter, 20 of Log_01 becoming "20L", while the
    // tooltip uses the item's name. An unknown key stands for its own name, and an empty one gives
    // "?" in the label and nothing after the "x" in the tooltip.
    const Case cases[] = {
        {"items", offer("House_Deed", 999, true, {{"Log_01", 20}, {"Stone_01", 8}}), "20L+8S",
         "Cost : 20x Log + 8x Stone"},
        {"copper", offer("Bread", 250), "2s 50c", "Cost : 2s 50c"},
        {"nothing", offer("Bread", 0), "0c", "Cost : 0c"},
        {"a negative price", offer("Bread", -5), "0c", "Cost : 0c"},
        {"an unknown cost item by its key", offer("Bread", 1, true, {{"Moonstone", 2}, {"", 1}}), "2M+1?",
         "Cost : 2x Moonstone + 1x "},
        {"a cost key of several bytes", offer("Bread", 1, true, {{"\xC3\x84pfel", 3}}), "3\xC3\x84",
         "Cost : 3x \xC3\x84pfel"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Built b = vendor_window(shop_of({c.entry}));
        const auto slots = b.marked<VendorItemButton>();
        ASSERT_EQ(slots.size(), 1u);
        EXPECT_EQ(b.world().get<TooltipItem>(slots[0])->extra, c.extra);
        EXPECT_EQ(b.texts(slots[0]), std::vector<std::string>{c.label}) << "the price and never a count";
        const Entity label = b.text_node(c.label, slots[0]);
        EXPECT_EQ(b.world().get<TextFont>(label)->font_size, 10);
        EXPECT_EQ(b.text_color(label), theme::TEXT.with_alpha(0.8f));
        EXPECT_EQ(b.node(label).position_type, PositionType::Absolute);
        EXPECT_EQ(b.node(label).right, Val::Px(2));
        EXPECT_EQ(b.node(label).bottom, Val::Px(0));
        // The label may end at the inside of the slot's border at the latest, which is 1 wide.
        EXPECT_LE(b.box(label).max.x, b.box(slots[0]).max.x - 1);
    }
}

TEST(HudVendorWindow, SellTabWithTheBuybackList) {
    std::vector<proto::BuybackEntry> twelve;
    for (int i = 0; i < 12; ++i) twelve.push_back({"Log_01", 1, 10});
    struct Case {
        const char* what;
        std::vector<proto::BuybackEntry> buyback;
        std::size_t slots;
    };
    // The list has room for ten. Twelve entries are cut to ten, and three leave seven
    // placeholders. "Moonstone" is unknown but still counts as an entry with a slot and an index,
    // since it can be bought back.
    const Case cases[] = {
        {"three and seven placeholders", {{"Bread", 5, 250}, {"Log_01", 1, 10}, {"Moonstone", 2, 1}}, 3},
        {"twelve show ten", twelve, 10},
        {"none", {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The offer has bread in it, which shows that the Sell tab leaves the stock out and not
        // that there was none.
        Built b = vendor_window(shop_of({offer("Bread")}, c.buyback), VendorUi::SELL);
        EXPECT_TRUE(b.marked<VendorItemButton>().empty());
        const auto rows = b.kids(b.content);
        ASSERT_EQ(rows.size(), 3u) << "tabs, hint, pane";
        EXPECT_EQ(b.world().get<Text>(rows[1])->text, "Drag items here to sell \u2014 25% of buy price.");
        const Entity pane = rows[2];
        EXPECT_TRUE(b.world().has<SellPane>(pane));
        EXPECT_EQ(*b.world().get<Interaction>(pane), Interaction::None);
        EXPECT_FALSE(b.world().has<BackgroundColor>(pane));
        // The pane is where items are dropped, so it keeps a height of at least 100 even when
        // nothing has been sold.
        EXPECT_GE(b.box(pane).size().y, 100);
        EXPECT_EQ(row_sizes(b, pane), (std::vector<std::size_t>{5, 5}));
        EXPECT_EQ(indexes<BuybackSlot>(b), iota(0, c.slots));
        // Placeholders: faint, unmarked, empty.
        std::size_t placeholders = 0;
        for (Entity r : b.kids(pane))
            for (Entity p : b.kids(r))
                if (!b.world().has<BuybackSlot>(p)) {
                    ++placeholders;
                    EXPECT_FALSE(b.world().has<Interaction>(p));
                    EXPECT_TRUE(b.kids(p).empty());
                    EXPECT_EQ(b.world().get<BorderColor>(p)->color, theme::FRAME.with_alpha(0.5f));
                    EXPECT_EQ(b.world().get<BackgroundColor>(p)->color, theme::SLOT_BACKGROUND.with_alpha(0.4f));
                }
        // `slots` is at most 10 in these cases, so the unsigned subtraction cannot wrap. The
        // twelve entries give 10 - 10 = 0 placeholders.
        EXPECT_EQ(placeholders, 10 - c.slots);
    }

    // Amount bottom left, price bottom right, the buy-back line.
    Built b = vendor_window(shop_of({}, {{"Bread", 5, 250}, {"Moonstone", 2, 1}}), VendorUi::SELL);
    const auto slots = b.marked<BuybackSlot>();
    ASSERT_EQ(slots.size(), 2u);
    EXPECT_EQ(*b.world().get<TooltipItem>(slots[0]), (TooltipItem{"Bread", "Buy back : 2s 50c"}));
    const Entity amount = b.text_node("5", slots[0]);
    const Entity price = b.text_node("2s 50c", slots[0]);
    EXPECT_EQ(b.node(amount).left, Val::Px(2));
    EXPECT_EQ(b.world().get<TextFont>(amount)->font_size, 12);
    EXPECT_EQ(b.node(price).right, Val::Px(2));
    // An offset of 2 from the left plus the border of 1 makes 3, and the price mirrors this on the
    // right.
    EXPECT_NEAR(b.box(amount).min.x, b.box(slots[0]).min.x + 3, 0.01) << "inside the border";
    EXPECT_NEAR(b.box(price).max.x, b.box(slots[0]).max.x - 3, 0.01);
    EXPECT_TRUE(b.kids(slots[1]).empty()) << "an unknown key keeps a bare frame";
    EXPECT_FALSE(b.world().has<TooltipItem>(slots[1]));
}

TEST(HudVendorWindow, TabsAndAnotherVendorsOffer) {
    const Color selected = Color::srgb(0.2f, 0.6f, 0.7f, 1.0f);
    struct Case {
        const char* what;
        std::uint8_t tab;
        std::string shop_npc;
        bool loading;
    };
    // The window is asked for "n1" in each case. An offer from "n2", or one without an id because
    // none has come, must not be shown as this vendor's, so the loading line takes its place.
    const Case cases[] = {
        {"buy", VendorUi::BUY, "n1", false},
        {"sell", VendorUi::SELL, "n1", false},
        {"another vendor's offer", VendorUi::SELL, "n2", true},
        {"no offer yet", VendorUi::BUY, "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Bread is in both the stock and the buy-back list, so whichever tab is open has one
        // tooltip to show once the offer belongs to this vendor.
        VendorShop shop = shop_of({offer("Bread")}, {{"Bread", 1, 1}});
        shop.npc_id = c.shop_npc;
        Built b = vendor_window(shop, c.tab);
        const auto tabs = b.marked<VendorTabButton>();
        ASSERT_EQ(tabs.size(), 2u);
        // The tabs are there while loading too, and the chosen one keeps its colour, so the player
        // can switch before the offer arrives.
        for (std::uint8_t t = 0; t < 2; ++t) {
            EXPECT_EQ(b.world().get<VendorTabButton>(tabs[t])->tab, t);
            EXPECT_EQ(b.world().get<BackgroundColor>(tabs[t])->color, t == c.tab ? selected : theme::BUTTON_FACE);
            EXPECT_EQ(b.texts(tabs[t]), std::vector<std::string>{t == 0 ? "Buy" : "Sell"});
        }
        const auto rows = b.kids(b.content);
        if (c.loading) {
            ASSERT_EQ(rows.size(), 2u);
            EXPECT_EQ(b.world().get<Text>(rows[1])->text, "Loading\u2026");
        }
        EXPECT_EQ(b.marked<TooltipItem>().empty(), c.loading);
    }
}

// ------------------------------------------------------ chests and corpse ---

namespace {

// The position is the spot the last test moves the player to. For the builder alone it makes no
// difference.
WorldState chest_state(proto::Inventory items, std::int64_t coins) {
    WorldState s;
    s.snapshot.chest = proto::ChestSnapshot{{162.5f, 502.5f}, std::move(items), coins};
    return s;
}

// The pot row's numbers and their right margins.
std::vector<std::pair<std::string, float>> pot_numbers(Built& b, Entity pot) {
    // Keeps the texts and leaves out the coin icons and the "Pot:" label. The margins are compared
    // as well because the last number's margin depends on whether something follows it.
    std::vector<std::pair<std::string, float>> out;
    for (Entity e : b.kids(pot))
        if (const auto* t = b.world().get<Text>(e); t != nullptr && t->text != "Pot:")
            out.emplace_back(t->text, b.node(e).margin.right.value);
    return out;
}

template <class Button>
void expect_coin_buttons(Built& b) {
    const auto buttons = b.markers<Button>();
    ASSERT_EQ(buttons.size(), 10u);
    // The amounts are in copper and match the labels 1c, 10c, 1s, 1g and All. "All" has no count
    // of its own but sends the largest possible number.
    const std::int64_t amounts[] = {1, 10, 100, 10'000, MAX_COINS};
    // Ten buttons share five amounts: button 7 is past the first five and so takes out, and 7 % 5
    // = 2 gives it 100 copper, the "1s" under "Take:".
    for (std::size_t i = 0; i < 10; ++i) {
        EXPECT_EQ(buttons[i].deposit, i < 5) << "Put first, then Take";
        EXPECT_EQ(buttons[i].amount, amounts[i % 5]);
    }
    const auto labels = b.texts();
    for (const char* l : {"Put:", "Take:", "1c", "10c", "1s", "1g", "All"})
        EXPECT_NE(std::find(labels.begin(), labels.end(), l), labels.end()) << l;
}

}  // namespace

TEST(HudChestWindows, TheTradeChestShowsFifteenSlotsThePotAndTheCoinButtons) {
    struct Case {
        const char* what;
        std::size_t slots;
        std::size_t filled;
    };
    // Like the bag, the chest shows a fixed 15 slots: 20 are cut off, and 4 leave eleven empty
    // ones that still have their index and can be clicked.
    const Case cases[] = {{"20 slots", 20, 15}, {"4 slots", 4, 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const WorldState state = chest_state(inventory(c.slots, "Log_01"), 12345);
        Built b([&](Commands& cmds, Entity content, AssetServer& loader) {
            build_chest_content(cmds, content, state, loader);
        });
        EXPECT_EQ(indexes<ChestSlot>(b), iota(0, 15));
        EXPECT_EQ(b.marked<TooltipItem>().size(), c.filled);
        const auto rows = b.kids(b.content);
        ASSERT_EQ(rows.size(), 6u);
        EXPECT_EQ(b.world().get<Text>(rows[0])->text, "Shared chest \u2014 everyone sees the same items.");
        EXPECT_EQ(pot_numbers(b, rows[1]),
                  (std::vector<std::pair<std::string, float>>{{"1", 8}, {"23", 8}, {"45", 0}}));
        EXPECT_TRUE(b.world().has<ChestPane>(rows[4]));
        EXPECT_EQ(row_sizes(b, rows[4]), (std::vector<std::size_t>{5, 5, 5}));
        EXPECT_EQ(b.world().get<Text>(rows[5])->text, "drag items here to put in - click a slot to take out");
        expect_coin_buttons<ChestCoinButton>(b);
        // The two chests use different button markers. A button with the other chest's marker
        // would move coins in the wrong place, so its absence is checked too.
        EXPECT_TRUE(b.marked<HouseChestCoinButton>().empty());
    }
    // A default WorldState has no chest in its snapshot, and the builder then adds nothing at all,
    // not even the heading.
    Built none([](Commands& cmds, Entity content, AssetServer& loader) {
        build_chest_content(cmds, content, WorldState{}, loader);
    });
    EXPECT_TRUE(none.kids(none.content).empty()) << "no chest in the snapshot";
}

TEST(HudChestWindows, TheHouseChestShowsTenSlotsAndThePurse) {
    HouseChestState chest;
    // Fifteen stacks are more than the house chest shows, so the ten indexes below also prove that
    // the rest is cut off.
    chest.items = inventory(15, "Stone_01");
    chest.coins = 12345;
    PlayerData data;
    data.coins = 250;
    Built b([&](Commands& cmds, Entity content, AssetServer& loader) {
        build_house_chest_content(cmds, content, chest, data, loader);
    });
    EXPECT_EQ(indexes<HouseChestSlot>(b), iota(0, 10));
    const auto rows = b.kids(b.content);
    ASSERT_EQ(rows.size(), 6u);
    EXPECT_EQ(b.world().get<Text>(rows[0])->text, "Only you can open this chest.");
    // The player's purse follows the pot in the same row, which is why the copper number has a
    // margin of 12 here and 0 in the trade chest. The purse's 250 copper reads as 2s 50c.
    EXPECT_EQ(pot_numbers(b, rows[1]),
              (std::vector<std::pair<std::string, float>>{{"1", 8}, {"23", 8}, {"45", 12}, {"Purse: 2s 50c", 0}}));
    EXPECT_TRUE(b.world().has<HouseChestPane>(rows[4]));
    EXPECT_EQ(row_sizes(b, rows[4]), (std::vector<std::size_t>{5, 5}));
    EXPECT_EQ(b.world().get<Text>(rows[5])->text, "drag items here to store - click a slot to take out");
    expect_coin_buttons<HouseChestCoinButton>(b);
    EXPECT_TRUE(b.marked<ChestCoinButton>().empty());

    // Clearing the items stands for a chest whose contents have not come yet. The coins are still
    // set, but without items the window stays empty.
    chest.items.reset();
    Built waiting([&](Commands& cmds, Entity content, AssetServer& loader) {
        build_house_chest_content(cmds, content, chest, data, loader);
    });
    EXPECT_TRUE(waiting.kids(waiting.content).empty()) << "before its contents arrived";
}

TEST(HudCorpseWindow, RowsOfFiveTheLootedLineAndEmpty) {
    struct Case {
        const char* what;
        std::optional<std::uint32_t> corpse;
        std::size_t items;
        std::int64_t coins;
        std::vector<std::string> texts;  // outside the slots
        std::vector<std::size_t> rows;
    };
    // Without a corpse id the window is empty, even with items and coins left in the state. The
    // line about looted coins appears for a positive amount alone: 105 copper reads 1s 5c, and -4
    // gives no line.
    const Case cases[] = {
        {"no corpse", std::nullopt, 3, 50, {}, {}},
        {"seven items", 7u, 7, 0, {"click an item to take it"}, {5, 2}},
        {"no items", 7u, 0, 0, {"Empty."}, {}},
        {"coins and no items", 7u, 0, 105, {"Looted 1s 5c to your purse.", "Empty."}, {}},
        {"negative coins", 7u, 1, -4, {"click an item to take it"}, {1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CorpseLootState loot;
        loot.corpse_id = c.corpse;
        loot.coins = c.coins;
        // Starts with the unknown "Moonstone" and alternates with bread, so unknown items have to
        // take up a slot and an index like known ones.
        for (std::size_t i = 0; i < c.items; ++i) loot.items.push_back(stack(i % 2 ? "Bread" : "Moonstone", 3));
        Built b([&](Commands& cmds, Entity content, AssetServer& loader) {
            build_corpse_content(cmds, content, loot, loader);
        });
        EXPECT_EQ(indexes<CorpseSlot>(b), iota(0, c.corpse ? c.items : 0));
        std::vector<std::string> texts;
        std::vector<std::size_t> rows;
        for (Entity r : b.kids(b.content)) {
            // Sorts the children into lines of text and rows of slots. The numbers inside the
            // slots are not direct children of the content and so stay out of `texts`.
            if (const auto* t = b.world().get<Text>(r))
                texts.push_back(t->text);
            else
                rows.push_back(b.kids(r).size());
        }
        EXPECT_EQ(texts, c.texts);
        EXPECT_EQ(rows, c.rows);
    }
}

// -------------------------------------------------------------- bad input ---

TEST(HudItemWindows, HugeListsBuildAndServerTextsStayPlain) {
    VendorShop shop = shop_of({});
    CorpseLootState loot;
    loot.corpse_id = 1u;
    for (int i = 0; i < 10'000; ++i) {
        // Every third entry, starting with 0, has the odd key, which makes 3334 of them among 6666
        // breads. As an unknown key it sorts behind the bread, so it is found at the end of the
        // list.
        shop.stock.push_back(offer(i % 3 ? "Bread" : "[b]<i>{}</i>", i));
        shop.buyback.push_back({"Log_01", i, i});
        loot.items.push_back(stack("Log_01", i));
    }
    // Only the rows in view are built; the rest come as the list scrolls.
    Built buy = vendor_window(shop);
    // A loose bound: how many rows are built depends on the height in view, but it must be far
    // below the 10,000 entries.
    EXPECT_LT(buy.marked<VendorItemButton>().size(), 100u);
    // A key with markup and format braces stays a plain key: it sorts last.
    const Entity list = buy.marked<StockList>().at(0);
    // refresh_item_lists() is handed just the world, so the offer has to be there as a resource.
    // The offset lies far beyond the end of the list, the frame takes it in, and the refresh then
    // queues the rows for the new place, which appear once the commands are applied.
    buy.world().insert_resource(shop);
    buy.world().get_mut<ScrollPosition>(list)->offset.y = 1e9f;
    buy.t.frame();
    refresh_item_lists(buy.world());
    buy.world().apply_commands();
    EXPECT_EQ(buy.markers<VendorItemButton>().back().key, "[b]<i>{}</i>");
    Built sell = vendor_window(shop, VendorUi::SELL);
    // The buy-back list needs no scrolling, since it is cut to ten however much was sold.
    EXPECT_EQ(sell.marked<BuybackSlot>().size(), 10u);
    Built corpse([&](Commands& cmds, Entity content, AssetServer& loader) {
        build_corpse_content(cmds, content, loot, loader);
    });
    EXPECT_LT(corpse.marked<CorpseSlot>().size(), 100u);

    // A cost item named with braces prints as it is.
    Built braces = vendor_window(shop_of({offer("Bread", 1, true, {{"{}{0}", 2}})}));
    // The key has to be put in as a value and not used as a format string, or its braces would be
    // replaced or rejected.
    EXPECT_EQ(braces.markers<TooltipItem>().front().extra, "Cost : 2x {}{0}");
}

// --------------------------------------------------- in the window layer ---

TEST(HudItemWindows, EachWindowIsFilledWhenItOpens) {
    testing_support::HudGame t;
    World& w = t.world();
    auto& data = w.resource_mut<PlayerData>();
    // The state is filled before the flags are set, so that the windows find their contents when
    // they open. The bag has 20 stacks, of which 15 are shown.
    data.inventory = inventory(20);
    data.equipment = {{"MainHand", "Staff_04"}};
    w.resource_mut<VendorShop>() = shop_of({offer("Bread")});
    auto& loot = w.resource_mut<CorpseLootState>();
    loot.corpse_id = 7u;
    loot.items = {stack("Bread", 2)};
    auto& house = w.resource_mut<HouseChestState>();
    house.items = inventory(3);
    auto& snap = w.resource_mut<WorldState>().snapshot;
    snap.chest = proto::ChestSnapshot{{162.5f, 502.5f}, inventory(2), 5};
    // The ids have to agree across the world: corpse 7 stands in the snapshot, in the loot and in
    // the flag, and the house's tile (100, 100) is the one the house chest's flag names.
    snap.corpses[7].position = {100.0f, 100.0f};
    proto::HouseSnapshot home;
    home.tx = home.ty = 100;
    snap.houses.push_back(home);
    t.me().health = 33;
    t.me().max_mana = 20;

    auto& f = t.flags();
    f.inventory = f.player = true;
    f.vendor = "n1";
    f.corpse = 7u;
    f.house_chest = std::pair{100, 100};
    t.frame();
    t.frame();
    // The argument picks the marker type and its value is ignored. The count covers the whole
    // world and not one window, so a slot built twice would show up.
    auto count = [&]<class M>(M) { return t.all(With<M>{}).size(); };
    EXPECT_EQ(count(InvSlot{}), 15u);
    EXPECT_EQ(count(EquipSlotButton{}), 12u);
    EXPECT_EQ(count(PaperdollImage{}), 1u);
    EXPECT_EQ(count(VendorItemButton{}), 1u);
    EXPECT_EQ(count(CorpseSlot{}), 1u);
    // Three stacks are stored, but the window shows its ten slots regardless.
    EXPECT_EQ(count(HouseChestSlot{}), 10u);
    // Searches the texts of all windows for the start of the line and leaves the maximum open,
    // since what matters is that the 33 came from the character in the snapshot.
    bool vitals = false;
    for (const Text& text : w.query<const Text&>()) vitals = vitals || text.text.starts_with("HP: 33 / ");
    EXPECT_TRUE(vitals) << "the player window shows the snapshot's health";

    // The trade chest, once within reach; then the vendor's Sell tab.
    t.move_to({162.5f, 502.5f});
    // The player is moved to the chest's own position before the flag is set, because the window
    // is meant to stand only within reach of it.
    t.flags().trade_chest = true;
    w.resource_mut<VendorUi>().tab = VendorUi::SELL;
    t.frame();
    t.frame();
    EXPECT_EQ(count(ChestSlot{}), 15u);
    // The vendor's window was already open, so the change of tab has to rebuild its contents: the
    // bread on offer goes and the selling pane comes.
    EXPECT_EQ(count(VendorItemButton{}), 0u);
    EXPECT_EQ(count(SellPane{}), 1u);
}
