// The house panel and its demolish confirmation: the panel stands exactly
// while an own building is selected, its label and the dialog's title name
// the selected building, and "Demolish" asks only for the own building that
// is selected when it is pressed.
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "support/hud_game.hpp"
#include "support/ui_driver.hpp"
#include "ui/hud/house.hpp"
#include "ui/hud/hud_state.hpp"

using namespace engine;
using namespace engine::ui;
using namespace hud;
using namespace hud::house;
using testing_support::HudGame;

namespace {

using Tile = std::pair<std::int32_t, std::int32_t>;

// Builds on HudGame by writing the snapshot and the selection straight into the world, so a test
// needs neither a server message nor a click on the ground. `ui` is built from the base's `app`,
// which exists first because bases are constructed before members.
struct Houses : HudGame {
    // Buildings at (10, 20) and (30, 40) of the given kinds and owners.
    void build(proto::HouseKind a, std::string owner_a, proto::HouseKind b = proto::HouseKind::Tavern,
               std::string owner_b = "tester") {
        // The assignment replaces the whole list, so a second call also brings back a building
        // erased in between. It leaves the selection alone, and a test that lost its selection has
        // to select again.
        world().resource_mut<WorldState>().snapshot.houses = {{10, 20, a, {}, std::move(owner_a), ""},
                                                              {30, 40, b, {}, std::move(owner_b), ""}};
    }
    void select(std::optional<Tile> tile) {
        world().resource_mut<SelectedHouse>().tile = tile;
        frame();
        frame();  // built and laid out
    }
    std::optional<Tile> selected() { return world().resource<SelectedHouse>().tile; }
    std::size_t panels() { return all(With<HousePanel>{}).size(); }
    std::size_t dialogs() { return all(With<DemolishConfirmRoot>{}).size(); }
    template <class Marker>
    std::string text() {
        return ui_driver::text_of(world(), one<Marker>());
    }
    ui_driver::HeadlessUi ui{app};
};

}  // namespace

TEST(HousePanel, OnlyTheAccountsOwnBuildingsShowThePanel) {
    struct Row {
        const char* account;
        const char* owner;
        bool own;
    };
    // The comparison ignores case for ASCII letters alone: "TeStEr" matches "tester", but the two
    // accented spellings differ in their second byte (A9 against 89) and do not match. A trailing
    // space, a missing letter or one empty side also fails, while two empty names count as equal.
    const std::vector<Row> rows = {
        {"tester", "tester", true},   {"tester", "TeStEr", true}, {"", "", true},
        {"tester", "tester ", false}, {"tester", "teste", false}, {"tester", "testor", false},
        {"tester", "", false},        {"", "tester", false},      {"t\xC3\xA9st", "T\xC3\x89ST", false},
    };
    Houses t;
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.account) + " / " + r.owner);
        t.world().resource_mut<Session>().account = r.account;
        t.build(proto::HouseKind::House, r.owner);
        t.select(Tile{10, 20});
        EXPECT_EQ(t.panels(), r.own ? 1u : 0u);
        EXPECT_EQ(t.selected(), (Tile{10, 20})) << "a standing building stays selected";
        // One fixture serves all the rows, so the selection is cleared here to make the next row
        // start without a panel left from this one.
        t.select(std::nullopt);
        EXPECT_EQ(t.panels(), 0u);
    }
}

TEST(HousePanel, AChapelsPanelAndDialogNameIt) {
    Houses t;
    t.build(proto::HouseKind::Chapel, "Tester");
    t.select(Tile{10, 20});
    const Entity button = t.one<DemolishButton>();
    EXPECT_TRUE(t.world().has<BlocksClicks>(button));
    EXPECT_EQ(t.text<DemolishLabel>(), "Demolish Chapel");
    // The expected box is in units of the window size divided by 1.3: 1920 / 1.3 / 2 puts the
    // middle at about 738.5, and 1080 / 1.3 - 96 puts the lower edge at about 734.8.
    const auto box = t.ui_box(button);
    EXPECT_NEAR(box.size().x, 170.0f, 1e-3f);
    EXPECT_NEAR((box.min.x + box.max.x) / 2, 1920 / 1.3f / 2, 1e-2f) << "on the screen's middle";
    EXPECT_NEAR(box.max.y, 1080 / 1.3f - 96, 1e-2f);

    t.click(button);
    EXPECT_TRUE(t.flags().demolish_confirm);
    // The click sets the flag at once, but the dialog's entities come from the next frame, so
    // counting them has to wait for it.
    t.frame();
    ASSERT_EQ(t.dialogs(), 1u);
    const Entity root = t.one<DemolishConfirmRoot>();
    for (bool has : {t.world().has<Interaction>(root), t.world().has<BlocksClicks>(root), t.world().has<NoFx>(root),
                     t.world().has<ModalOverlay>(root)})
        EXPECT_TRUE(has);
    // The order of the children is fixed as title, text, Demolish, Cancel. The size is asserted
    // first because the lines below index into the list.
    const auto kids = t.children(root);
    ASSERT_EQ(kids.size(), 4u);
    EXPECT_EQ(ui_driver::text_of(t.world(), kids[0]), "Demolish this chapel?");
    EXPECT_EQ(ui_driver::text_of(t.world(), kids[1]),
              "You get back 40% of the materials\n(20x Log + 8x Stone). The deed is lost.");
    EXPECT_EQ(*t.world().get<DemolishAction>(kids[2]), DemolishAction::Demolish);
    EXPECT_EQ(*t.world().get<DemolishAction>(kids[3]), DemolishAction::Cancel);
    EXPECT_EQ(t.panels(), 1u) << "the panel stays beneath";
    EXPECT_TRUE(t.sent().empty());
}

TEST(HousePanel, VanishingCancelAndDemolish) {
    Houses t;
    t.build(proto::HouseKind::House, "tester");
    t.select(Tile{10, 20});
    ASSERT_EQ(t.panels(), 1u);

    // Gone from the snapshot: the selection goes, and the panel with it.
    t.world().resource_mut<WorldState>().snapshot.houses.erase(
        t.world().resource_mut<WorldState>().snapshot.houses.begin());
    // Just the first building was erased, and the tavern at (30, 40) still stands. The selection
    // therefore goes because its own tile is missing, not because the list is empty.
    t.frame();
    t.frame();
    EXPECT_FALSE(t.selected());
    EXPECT_EQ(t.panels(), 0u);

    t.build(proto::HouseKind::House, "tester");
    t.select(Tile{10, 20});
    t.click(t.one<DemolishButton>());
    t.frame();
    // Cancel closes the dialog and nothing more: selection and panel stay, and no message goes
    // out.
    t.ui.click("Cancel");
    t.frame();
    EXPECT_FALSE(t.flags().demolish_confirm);
    EXPECT_EQ(t.dialogs(), 0u);
    EXPECT_EQ(t.selected(), (Tile{10, 20}));
    EXPECT_EQ(t.panels(), 1u);
    EXPECT_TRUE(t.sent().empty());

    t.click(t.one<DemolishButton>());
    t.frame();
    t.ui.click("Demolish");
    t.frame();
    // Demolishing sends one message with the tile, then clears the flag and the selection, which
    // takes the panel and the dialog away although the snapshot still lists the house.
    const auto sent = t.sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], (proto::ClientMessage{proto::client::DemolishHouse{10, 20}}));
    EXPECT_FALSE(t.flags().demolish_confirm);
    EXPECT_FALSE(t.selected());
    EXPECT_EQ(t.panels(), 0u);
    EXPECT_EQ(t.dialogs(), 0u);
}

// The dialog acts on the building it names: a change of selection under it
// renames it, and another account's building is never asked for.
TEST(HousePanel, TheDialogFollowsTheSelection) {
    Houses t;
    t.build(proto::HouseKind::House, "tester", proto::HouseKind::Tavern, "TESTER");
    t.select(Tile{10, 20});
    t.click(t.one<DemolishButton>());
    t.frame();
    EXPECT_EQ(t.text<DemolishTitle>(), "Demolish this house?");

    // The owner "TESTER" makes the tavern the account's own too, so the open dialog moves over to
    // it and takes its name.
    t.select(Tile{30, 40});
    EXPECT_EQ(t.text<DemolishTitle>(), "Demolish this tavern?");
    EXPECT_EQ(t.text<DemolishLabel>(), "Demolish Tavern");
    EXPECT_EQ(t.panels(), 1u);
    t.ui.click("Demolish");
    // No frame runs between the click and this check, so the press itself has to queue the
    // message. It carries (30, 40), the tile selected now, and not (10, 20), where the dialog was
    // opened.
    auto sent = t.sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], (proto::ClientMessage{proto::client::DemolishHouse{30, 40}}));

    // Another account's building selected under the open dialog.
    t.build(proto::HouseKind::House, "tester", proto::HouseKind::Chapel, "someone");
    t.select(Tile{10, 20});
    t.click(t.one<DemolishButton>());
    // The panel goes because the chapel belongs to someone else, but the dialog stays open and
    // keeps the title of the last own building.
    t.select(Tile{30, 40});
    EXPECT_EQ(t.panels(), 0u);
    EXPECT_EQ(t.text<DemolishTitle>(), "Demolish this house?");
    t.ui.click("Demolish");
    t.frame();
    // The tavern's message was already taken out by the earlier sent() call, so an empty list
    // means that this press asked for nothing. The dialog closes and the selection is dropped all
    // the same.
    EXPECT_TRUE(t.sent().empty());
    EXPECT_FALSE(t.flags().demolish_confirm);
    EXPECT_FALSE(t.selected());
}
