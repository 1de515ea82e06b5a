// Item windows fed more than fits: long lists scroll inside their window
// with only the rows in view built, every entry stays reachable, and labels
// too wide for a slot stay inside it.
#include <cstdint>
#include <limits>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "config.hpp"
#include "engine/ui/ui.hpp"
#include "state.hpp"
#include "support/hud_game.hpp"
#include "ui/hud/hud_state.hpp"
#include "ui/hud/slots.hpp"
#include "ui/widgets.hpp"

using namespace engine;
using namespace engine::ui;
using namespace hud;
using namespace hud::slots;
using testing_support::HudGame;
using testing_support::UiBox;

namespace {

// The screen size divides by this scale, so the 1920 by 1080 pixels become about 1477 by 831 UI
// pixels, the unit the boxes are compared in.
constexpr float kListScale = 1.3f;
const glm::vec2 kScreen = glm::vec2{1920.0f, 1080.0f} / kListScale;  // UI pixels

proto::StockEntry list_offer(std::string key, std::int32_t copper) { return {std::move(key), copper, true, {}}; }

// The slack widens the outer box by half a UI pixel on each side, so rounding in the layout does
// not fail a box that sits flush with an edge.
bool inside(const UiBox& inner, const UiBox& outer, float slack = 0.5f) {
    return inner.min.x >= outer.min.x - slack && inner.min.y >= outer.min.y - slack &&
           inner.max.x <= outer.max.x + slack && inner.max.y <= outer.max.y + slack;
}

class LongLists : public ::testing::Test {
protected:
    HudGame t;
    World& w = t.world();

    void open_vendor(std::vector<proto::StockEntry> stock) {
        w.resource_mut<VendorShop>() = VendorShop{"n1", std::move(stock), {}, 1};
        t.flags().vendor = "n1";
        t.frame();
        t.frame();
    }
    // Id 7 has to agree in three places: the loot state, the corpse in the world snapshot and the
    // HUD flag. Both frames run before anything is read, as the tests measure laid-out boxes.
    void open_corpse(std::vector<proto::ItemStack> items) {
        auto& loot = w.resource_mut<CorpseLootState>();
        loot.corpse_id = 7u;
        loot.items = std::move(items);
        loot.revision = 1;
        w.resource_mut<WorldState>().snapshot.corpses[7].position = {100.0f, 100.0f};
        t.flags().corpse = 7u;
        t.frame();
        t.frame();
    }
    // EXPECT is used because ASSERT cannot return from a function that yields a value. A missing
    // window fails the test and gives the null entity.
    Entity window(WindowKind kind) {
        const auto root = t.window_of(kind);
        EXPECT_TRUE(root);
        return root.value_or(Entity::null());
    }
    // Scrolls the one long list far past its end and lets the rows follow.
    void scroll_to_end(Entity box) {
        // The offset is written directly, past the wheel's handling, so the list itself has to
        // bring it back in range. The longest list here, 20,000 rows at a pitch of 46, is 920,000
        // pixels, far below 1e9.
        w.get_mut<ScrollPosition>(box)->offset.y = 1e9f;
        t.frame();
        t.frame();
    }
    template <class M>
    std::vector<Entity> all() {
        return t.all(With<M>{});
    }
};

TEST_F(LongLists, AHundredThousandOffersBuildOnlyTheRowsInViewAndScrollToTheLast) {
    std::vector<proto::StockEntry> stock;
    // Prices equal the index, and the keys alternate between two plain items. Index 50,000 is
    // even, so the sword replaces a log and its key occurs once in the whole stock.
    for (int i = 0; i < 100'000; ++i) stock.push_back(list_offer(i % 2 ? "Bread" : "Log_01", i));
    stock[50'000] = list_offer("Sword_04", 7);  // equipment sorts after the rest: the last offer shown
    open_vendor(std::move(stock));

    const Entity root = window(WindowKind::Vendor);
    // The bound is loose on purpose: it leaves room for the frame, the labels and the margin rows,
    // yet 100,000 built offers would exceed it many times over.
    EXPECT_LT(t.nodes_below(root).size(), 400u);
    EXPECT_TRUE(inside(t.ui_box(root), {{0.0f, 0.0f}, kScreen})) << "the window stays on the screen";

    const Entity box = all<StockList>().at(0);
    const auto& list = *w.get<widgets::VirtualList>(box);
    // Five offers share a row, so 100,000 offers make 20,000 rows.
    EXPECT_EQ(list.count, 20'000u);
    // The scroll range covers every row.
    EXPECT_NEAR(w.get<ComputedNode>(box)->ui_content_size().y, 20'000.0f * list.pitch - 6.0f, 1.0f);

    scroll_to_end(box);
    EXPECT_LT(t.nodes_below(root).size(), 400u);
    const Entity last = t.first_with<VendorItemButton>([](const VendorItemButton& b) { return b.key == "Sword_04"; });
    ASSERT_NE(last, Entity::null());
    // Being built is not enough, since margin rows outside the view are built too. The box
    // comparison shows that the clamped scroll really brings the last offer into sight.
    EXPECT_TRUE(inside(t.ui_box(last), t.ui_box(box))) << "the last offer shows inside the list";
    EXPECT_EQ(w.get<TooltipItem>(last)->extra, "Cost : 7c");
}

TEST_F(LongLists, TheWheelOverTheListScrollsItARowANotch) {
    std::vector<proto::StockEntry> stock;
    // The offers differ only in price. Equal keys must not be merged, or the list would be shorter
    // than its 200 rows.
    for (int i = 0; i < 1000; ++i) stock.push_back(list_offer("Bread", i));
    open_vendor(std::move(stock));
    const Entity box = all<StockList>().at(0);
    const float pitch = w.get<widgets::VirtualList>(box)->pitch;

    // The wheel acts on what lies under the pointer, so the cursor goes to the list first. Three
    // notches down arrive as -3 and must raise the offset by three pitches.
    t.cursor(t.centre_of(box));
    t.backend().push(MouseWheel{MouseScrollUnit::Line, 0.0f, -3.0f});
    t.frame();
    t.frame();
    EXPECT_FLOAT_EQ(w.get<ScrollPosition>(box)->offset.y, 3.0f * pitch);
    // Row 3 is at the top now: its first slot is offer 15.
    const auto shown = w.get<widgets::VirtualList>(box)->shown;
    // Eight rows fit the view, so rows 3 to 10 must be built and the exclusive end is at least 11.
    // The inequalities leave the margin free.
    EXPECT_LE(shown.first, 3u);
    EXPECT_GE(shown.last, 3u + 8u);

    // Up past the top stops at the top; the wheel away from the list does nothing.
    t.backend().push(MouseWheel{MouseScrollUnit::Line, 0.0f, 10.0f});
    // Ten notches up from row 3 would give an offset of minus seven pitches without the clamp.
    t.frame();
    EXPECT_FLOAT_EQ(w.get<ScrollPosition>(box)->offset.y, 0.0f);
    t.cursor({5.0f, 1000.0f});
    // This notch goes down because the list already rests at 0: an upward one would be hidden by
    // the clamp even if the list wrongly took it.
    t.backend().push(MouseWheel{MouseScrollUnit::Line, 0.0f, -2.0f});
    t.frame();
    EXPECT_FLOAT_EQ(w.get<ScrollPosition>(box)->offset.y, 0.0f);
}

TEST_F(LongLists, ARebuiltWindowKeepsItsListsPlace) {
    std::vector<proto::StockEntry> stock;
    for (int i = 0; i < 1000; ++i) stock.push_back(list_offer("Bread", i));
    open_vendor(std::move(stock));
    const Entity box = all<StockList>().at(0);
    // 920 is twenty rows of 46, well away from 0, so a list that started afresh could not pass by
    // chance.
    w.get_mut<ScrollPosition>(box)->offset.y = 920.0f;
    t.frame();
    // New player data (a purchase) rebuilds every item window.
    w.resource_mut<PlayerData>().loaded = true;
    t.frame();
    t.frame();
    const Entity rebuilt = all<StockList>().at(0);
    // The entity must differ, otherwise the kept offset would only show that nothing was rebuilt.
    EXPECT_NE(rebuilt, box);
    EXPECT_FLOAT_EQ(w.get<ScrollPosition>(rebuilt)->offset.y, 920.0f);
    EXPECT_EQ(w.get<widgets::VirtualList>(rebuilt)->shown, widgets::rows_in_view(920.0f, 362.0f, 46.0f, 200));
}

TEST(VirtualRows, TheRowsInViewAndTheirMargin) {
    struct Case {
        float offset, visible, pitch;
        std::size_t count;
        widgets::RowSpan want;
    };
    // Spans are half open, with two margin rows on either side, cut to the list. For offset 920
    // the first row is 920 / 46 = 20 and the end is 1282 / 46 rounded up, 28, which gives {18,
    // 30}. The NaN offset must give the same span as offset 0.
    const Case cases[] = {
        {0, 362, 46, 200, {0, 10}},        // rows 0..7 in view, two more below
        {920, 362, 46, 200, {18, 30}},     // rows 20..27, two on either side
        {1e9f, 362, 46, 200, {198, 200}},  // past the end: the last rows
        {-5, 362, 46, 3, {0, 3}},          // a short list: all of it
        {0, 0, 46, 10, {0, 3}},            // no height yet: the first row and the margin
        {0, 362, 0, 10, {0, 0}},           // no pitch: nothing
        {std::numeric_limits<float>::quiet_NaN(), 362, 46, 200, {0, 10}},
    };
    for (const Case& c : cases) EXPECT_EQ(widgets::rows_in_view(c.offset, c.visible, c.pitch, c.count), c.want);
}

TEST_F(LongLists, ListsThatFitKeepTheirRows) {
    std::vector<proto::StockEntry> stock;
    // Eight rows are the most that fit: 8 * 46 - 6 = 362, the visible height used above. Such a
    // list gets no scrolling box, and every slot is built.
    for (int i = 0; i < 40; ++i) stock.push_back(list_offer("Bread", i));  // eight rows
    open_vendor(std::move(stock));
    EXPECT_TRUE(all<StockList>().empty());
    EXPECT_EQ(all<VendorItemButton>().size(), 40u);
    open_corpse(std::vector<proto::ItemStack>(40, proto::ItemStack{"Bread", 2, 20, "Food"}));
    EXPECT_TRUE(all<CorpseList>().empty());
    EXPECT_EQ(all<CorpseSlot>().size(), 40u);
}

TEST_F(LongLists, ACorpseOfTenThousandItemsStaysOnTheScreenAndReachesItsLast) {
    std::vector<proto::ItemStack> items;
    // The amounts run from 1 to 10,000, so no two stacks are alike.
    for (int i = 0; i < 10'000; ++i) items.push_back({"Bread", 1 + i, 20, "Food"});
    open_corpse(std::move(items));
    const Entity root = window(WindowKind::Corpse);
    EXPECT_TRUE(inside(t.ui_box(root), {{0.0f, 0.0f}, kScreen}));
    EXPECT_LT(all<CorpseSlot>().size(), 100u);
    scroll_to_end(all<CorpseList>().at(0));
    const Entity last = t.first_with<CorpseSlot>([](const CorpseSlot& s) { return s.index == 9'999; });
    ASSERT_NE(last, Entity::null());
    EXPECT_TRUE(inside(t.ui_box(last), t.ui_box(all<CorpseList>().at(0))));
    // A press on it loots the item it stands for.
    (void)t.sent();
    // The messages sent so far were just drained, so a loot request found below comes from this
    // click.
    t.click(last);
    bool looted = false;
    // The index has to be the item's place in the whole loot, 9,999, and not its place among the
    // few slots that are built.
    for (const proto::ClientMessage& m : t.sent())
        if (const auto* loot = std::get_if<proto::client::LootCorpseItem>(&m))
            looted = looted || (loot->corpse_id == 7u && loot->index == 9'999u);
    EXPECT_TRUE(looted);
}

TEST(SlotCount, FitsItsSlotAndNeverShowsMore) {
    struct Case {
        std::int32_t amount;
        const char* text;
    };
    // Amounts are cut, not rounded: 999,999 stays 999k and 1,999,999 stays 1.9M. A decimal appears
    // at 1.9M but not at 25M, which keeps each text here within four characters.
    const Case cases[] = {{2, "2"},           {9'999, "9999"},       {10'000, "10k"},
                          {12'345, "12k"},    {999'999, "999k"},     {1'000'000, "1.0M"},
                          {1'999'999, "1.9M"}, {25'000'000, "25M"}, {2'147'483'647, "2.1B"}};
    for (const Case& c : cases) EXPECT_EQ(count_text(c.amount), c.text) << c.amount;
}

TEST_F(LongLists, WideCountsAndPricesStayInsideTheirSlot) {
    open_corpse({proto::ItemStack{"Bread", std::numeric_limits<std::int32_t>::max(), 20, "Food"}});
    const Entity slot = all<CorpseSlot>().at(0);
    Entity count = Entity::null();
    // The count label is found by its text among the nodes below the slot.
    for (Entity e : t.nodes_below(slot))
        if (const Text* tx = w.get<Text>(e); tx != nullptr && tx->text == "2.1B") count = e;
    ASSERT_NE(count, Entity::null());
    EXPECT_TRUE(inside(t.ui_box(count), t.ui_box(slot)));

    open_vendor({list_offer("Bread", std::numeric_limits<std::int32_t>::max())});
    const Entity stock = all<VendorItemButton>().at(0);
    const std::string price = config::format_coins(std::numeric_limits<std::int32_t>::max());
    Entity label = Entity::null();
    for (Entity e : t.nodes_below(stock))
        if (const Text* tx = w.get<Text>(e); tx != nullptr && tx->text == price) label = e;
    ASSERT_NE(label, Entity::null());
    // The text runs on, but what of it shows is cut at the slot's inner edge.
    const ComputedNode& c = *w.get<ComputedNode>(label);
    // The clip rectangle is in physical pixels and the slot's box in UI pixels, hence the division
    // by the scale. The clip is compared, not the label's own box, because that box may be wider
    // than the slot.
    const UiBox slot_box = t.ui_box(stock);
    EXPECT_LE(c.clip.max.x / kListScale, slot_box.max.x);
    EXPECT_GE(c.clip.min.x / kListScale, slot_box.min.x);
}

}  // namespace
