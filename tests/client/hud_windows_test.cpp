// The HUD's movable windows: opening where they were left, dragging with the
// title bar kept on the screen, closing, closing out of reach, and rebuilding
// content only when what it shows changed.
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/hud_game.hpp"
#include "ui/hud/hud_state.hpp"
#include "ui/hud/windows.hpp"

using namespace engine;
using namespace engine::ui;
using namespace hud;
using hud::windows::DragHandle;
using hud::windows::GameWindow;
using hud::windows::WindowCloseButton;
using testing_support::HudGame;

namespace {

// Serves two ends: as a position that equals no expected one, and as input for the reach checks,
// where any ordered comparison with NaN is false.
constexpr float WINDOW_NAN = std::numeric_limits<float>::quiet_NaN();

// Empty while the window is closed, which lets the tests use it as the check for open or closed.
std::optional<Entity> window_of(HudGame& t, WindowKind kind) {
    for (auto [e, w] : t.world().query<Entity, const GameWindow&>())
        if (w.kind == kind) return e;
    return std::nullopt;
}

// Reads the style's left and top, which are in HUD pixels, unlike the computed box in window
// pixels. If the window is gone it records a failure and returns NaN, so the caller can go on
// without a null dereference.
glm::vec2 left_top(HudGame& t, Entity root) {
    const auto* n = t.world().get<ui::Node>(root);
    if (n == nullptr) {
        ADD_FAILURE() << "the window is gone";
        return glm::vec2(WINDOW_NAN);
    }
    return {n->left.value, n->top.value};
}

template <class Marker>
Entity part_of(HudGame& t, Entity root) {
    // Several windows can be open, each with such a part. Walking up the parents from each
    // candidate finds the one below this root, however deep it is nested.
    for (auto [e, m] : t.world().query<Entity, const Marker&>()) {
        for (Entity x = e; !x.is_null(); x = t.world().parent_of(x))
            if (x == root) return e;
    }
    ADD_FAILURE() << "no part";
    return Entity::null();
}

std::string title_of(HudGame& t, Entity root) {
    const Entity bar = part_of<DragHandle>(t, root);
    // The title is the first child of the bar; the close button is found by its own marker
    // instead.
    return t.world().get<Text>(t.children(bar).front())->text;
}

Entity content_of(HudGame& t, Entity root) { return t.world().get<GameWindow>(root)->content; }

std::size_t window_count_of(HudGame& t) { return t.all(With<GameWindow>{}).size(); }

// Presses at `grab` and releases at `to` (window pixels), a frame per step.
void drag(HudGame& t, glm::vec2 grab, glm::vec2 to) {
    t.cursor(grab);
    t.mouse(true);
    // The press needs a frame of its own, so that the drag starts at the grab point before the
    // cursor moves.
    t.frame();
    // The last move and the release fall in the same frame, so the window must still follow to
    // `to` before it is dropped.
    t.cursor(to);
    t.mouse(false);
    t.frame();
}

}  // namespace

TEST(HudWindows, OpenWhereTheyWereLastDroppedForTheWholeRun) {
    HudGame t;
    t.tap(KeyCode::KeyI);
    auto root = window_of(t, WindowKind::Inventory);
    ASSERT_TRUE(root);
    EXPECT_EQ(left_top(t, *root), glm::vec2(60, 60));
    EXPECT_EQ(title_of(t, *root), "Inventory");
    t.frame();  // laid out
    const glm::vec2 grab = t.centre_of(part_of<DragHandle>(t, *root));
    // 130 window pixels are 100 HUD pixels at the HUD's scale of 1.3.
    drag(t, grab, grab + glm::vec2(130.0f, 0.0f));
    // 60 + 130 / 1.3 = 160. The tolerance covers rounding in the conversion from window to HUD
    // pixels.
    EXPECT_NEAR(left_top(t, *root).x, 160.0f, 1e-3f);
    EXPECT_NEAR(left_top(t, *root).y, 60.0f, 1e-3f);
    EXPECT_FALSE(t.world().resource<Dragging>().drag) << "released";

    // Closing removes the window's nodes, so the place found on reopening can only come from the
    // stored positions.
    t.tap(KeyCode::KeyI);
    EXPECT_FALSE(window_of(t, WindowKind::Inventory));
    t.tap(KeyCode::KeyI);
    root = window_of(t, WindowKind::Inventory);
    ASSERT_TRUE(root);
    EXPECT_NEAR(left_top(t, *root).x, 160.0f, 1e-3f);

    // Leaving the game drops the windows and their flags, but the stored positions must outlast
    // it.
    t.go(AppState::Characters);
    EXPECT_FALSE(window_of(t, WindowKind::Inventory)) << "windows go with the game";
    t.enter();
    EXPECT_FALSE(window_of(t, WindowKind::Inventory)) << "flags start closed";
    t.tap(KeyCode::KeyI);
    root = window_of(t, WindowKind::Inventory);
    ASSERT_TRUE(root);
    EXPECT_NEAR(left_top(t, *root).x, 160.0f, 1e-3f);
    EXPECT_NEAR(left_top(t, *root).y, 60.0f, 1e-3f);

    // The other kinds open at their own places.
    t.tap(KeyCode::KeyK);
    t.tap(KeyCode::KeyE);
    EXPECT_EQ(left_top(t, *window_of(t, WindowKind::Skills)), glm::vec2(60, 330));
    EXPECT_EQ(left_top(t, *window_of(t, WindowKind::Player)), glm::vec2(320, 60));
}

// Positions last the whole run, so a title bar dragged off the screen would
// leave its window out of reach until the program restarts.
TEST(HudWindows, ADragKeepsTheTitleBarOnTheScreen) {
    HudGame t;
    t.tap(KeyCode::KeyK);
    const Entity root = *window_of(t, WindowKind::Skills);
    t.frame();
    const Entity bar = part_of<DragHandle>(t, root);
    const auto& box = *t.world().get<ComputedNode>(bar);
    // Grabbed near its right end, the bar lies mostly left of the cursor. Following the cursor to
    // the corner would push its left edge off the screen, so the result must be held at 0.
    const glm::vec2 right_end = box.position + glm::vec2(box.size.x - 60.0f, 10.0f);
    drag(t, right_end, {1.0f, 1.0f});
    EXPECT_EQ(left_top(t, root), glm::vec2(0.0f, 0.0f));

    // The screen in HUD pixels, about 1476.9 by 830.8. The largest left is then about 1256.9,
    // which keeps 220 HUD pixels visible. Vertically only the title bar has to fit; the content
    // may hang below the edge.
    const glm::vec2 view = glm::vec2(1920, 1080) / 1.3f;
    // The window has moved since the first drag, so the bar's position is read again.
    drag(t, t.world().get<ComputedNode>(bar)->position + glm::vec2(2.0f, 2.0f), {1919.0f, 1079.0f});
    EXPECT_NEAR(left_top(t, root).x, view.x - 220.0f, 1e-3f);
    EXPECT_NEAR(left_top(t, root).y, view.y - windows::TITLE_HEIGHT, 1e-3f);
    // The stored position must be the limited one; storing the raw cursor result would reopen the
    // window off the screen.
    const auto kept = t.world().resource<WindowPositions>().positions.at(WindowKind::Skills);
    EXPECT_EQ(glm::vec2(kept.first, kept.second), left_top(t, root));
}

TEST(HudWindows, TheCrossClosesItsWindowAndHidesTheWorld) {
    HudGame t;
    // The id is in no snapshot, which does not keep the vendor window from opening. The two frames
    // below let it spawn and be laid out before the cross is aimed at.
    t.flags().vendor = "n1";
    t.frame();
    t.frame();
    const Entity root = *window_of(t, WindowKind::Vendor);
    const Entity cross = part_of<WindowCloseButton>(t, root);
    t.cursor(t.centre_of(cross));
    EXPECT_TRUE(t.world().resource<UiHovered>().value) << "world clicks stop at the window";
    t.click(cross);
    EXPECT_FALSE(t.flags().vendor);
    EXPECT_FALSE(window_of(t, WindowKind::Vendor));
}

TEST(HudWindows, ContainersOutOfReachClose) {
    using Setup = std::function<void(HudFlags&, proto::WorldSnapshot&)>;
    struct Row {
        const char* what;
        std::optional<glm::vec2> own;  // none: not spawned
        Setup setup;
        bool stays;
    };
    auto npc_at = [](glm::vec2 p) {
        // The returned setup runs long after npc_at has ended, so it must capture the point by
        // value; the same goes for the two makers below.
        return [p](HudFlags& f, proto::WorldSnapshot& s) {
            f.vendor = "n1";
            s.npcs["n1"] = proto::NpcSnapshot{"n1", "Mira", 1, {p.x, p.y}, 0.0f, true};
        };
    };
    auto corpse_at = [](std::optional<glm::vec2> p) {
        return [p](HudFlags& f, proto::WorldSnapshot& s) {
            // The flag is set even without a position. The window then refers to a corpse that is
            // not in the snapshot, which is the "corpse gone" case.
            f.corpse = 7u;
            if (p) s.corpses[7].position = {p->x, p->y};
        };
    };
    auto house = [](bool standing) {
        return [standing](HudFlags& f, proto::WorldSnapshot& s) {
            f.house_chest = std::pair{100, 100};
            if (standing) s.houses = {{100, 100, proto::HouseKind::House, {}, "tester", ""}};
        };
    };
    const Setup trade = [](HudFlags& f, proto::WorldSnapshot&) { f.trade_chest = true; };
    const glm::vec2 home{100.0f, 100.0f};
    // The trade chest's reach is measured from this fixed point. The rows give no chest in the
    // snapshot, and `home` is far outside it.
    const glm::vec2 chest_tile{162.5f, 502.5f};
    // Limits are inclusive: 10 for vendor and house chest, 6 for trade chest and corpse. Missing
    // data is treated differently by kind. A vendor absent from the snapshot stays open, but an
    // absent corpse or house closes. Without an own position, vendor and corpse stay, while both
    // chests close. A NaN position counts as in reach. The huge distance overflows to infinity
    // when squared as a float and must still count as too far.
    const std::vector<Row> rows = {
        {"vendor at 10", home, npc_at({110.0f, 100.0f}), true},
        {"vendor at 10.01", home, npc_at({110.01f, 100.0f}), false},
        {"vendor not in the snapshot", home, [](HudFlags& f, auto&) { f.vendor = "n9"; }, true},
        {"vendor, no own position", std::nullopt, npc_at({500.0f, 100.0f}), true},
        {"vendor at NaN", home, npc_at({WINDOW_NAN, 100.0f}), true},
        {"vendor at a huge distance", home, npc_at({3e38f, 3e38f}), false},
        {"trade chest at 6", chest_tile + glm::vec2(0.0f, 6.0f), trade, true},
        {"trade chest at 6.01", chest_tile + glm::vec2(6.01f, 0.0f), trade, false},
        {"trade chest on another map", home, trade, false},
        {"trade chest, no own position", std::nullopt, trade, false},
        {"corpse at 6", home, corpse_at(home + glm::vec2(6.0f, 0.0f)), true},
        {"corpse at 6.01", home, corpse_at(home + glm::vec2(0.0f, 6.01f)), false},
        {"corpse gone", home, corpse_at(std::nullopt), false},
        {"corpse, no own position", std::nullopt, corpse_at(home + glm::vec2(50.0f, 0.0f)), true},
        {"corpse gone, no own position", std::nullopt, corpse_at(std::nullopt), false},
        {"corpse at NaN", home, corpse_at(glm::vec2(WINDOW_NAN, WINDOW_NAN)), true},
        {"house chest at 10", home + glm::vec2(0.0f, 10.0f), house(true), true},
        {"house chest at 10.01", home + glm::vec2(10.01f, 0.0f), house(true), false},
        {"house demolished", home, house(false), false},
        {"house chest, no own position", std::nullopt, house(true), false},
    };
    // One game serves all rows, so each row replaces the flags and the snapshot as a whole;
    // anything left over would open a second window and break the count.
    HudGame t;
    World& w = t.world();
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        HudFlags f;
        proto::WorldSnapshot s;
        r.setup(f, s);
        w.resource_mut<HudFlags>() = f;
        w.resource_mut<WorldState>().snapshot = s;
        // The own position is found through the entity's id. Removing the id is therefore enough
        // to simulate a character that is not spawned, and a later row has to put it back before
        // moving.
        if (r.own) {
            if (!w.has<world::EntityId>(t.own))
                w.insert(t.own, world::EntityId{world::EntityId::Player{w.resource<Session>().char_key()}});
            t.move_to(*r.own);
        } else {
            w.remove<world::EntityId>(t.own);
        }
        t.frame();
        // Closing works by clearing the flag. Comparing all flags also shows that a row which
        // stays open changed nothing else.
        EXPECT_EQ(w.resource<HudFlags>() == f, r.stays);
        EXPECT_EQ(window_count_of(t), r.stays ? 1u : 0u);
    }
}

// A rebuild throws the content's children away: a marker child shows whether
// one happened.
class Rebuilds {
public:
    // Looks up the content entity once, so the window must stay open for as long as the tracker is
    // used. It also keeps a reference to the game, which has to outlive it.
    Rebuilds(HudGame& t, Entity root) : t_(t), content_(content_of(t, root)) { mark(); }
    // True when the content was rebuilt since the last call.
    bool happened() {
        // Runs a frame itself, so a change made just before the call is handled before the marker
        // is checked.
        t_.frame();
        const bool gone = !t_.world().alive(marker_);
        // A dead marker is replaced at once; otherwise every later call would report the same
        // rebuild again.
        if (gone) mark();
        return gone;
    }

private:
    void mark() { marker_ = t_.world().spawn_child(content_, world::GameEntity{}); }
    HudGame& t_;
    Entity content_;
    Entity marker_;
};

TEST(HudWindows, ContentIsRebuiltOnlyWhenWhatItShowsChanged) {
    HudGame t;
    // Stands at the trade chest, since the window would otherwise close for being out of reach.
    t.move_to({162.5f, 502.5f});
    auto& snap = t.world().resource_mut<WorldState>().snapshot;
    snap.chest = proto::ChestSnapshot{{162.5f, 502.5f}, {{proto::ItemStack{"Wood", 3, 20, "Material"}}, 4}, 10};
    t.flags().trade_chest = true;
    t.flags().skills = true;
    t.frame();
    t.frame();
    const Entity chest = *window_of(t, WindowKind::TradeChest);
    const Entity skills = *window_of(t, WindowKind::Skills);
    EXPECT_FALSE(t.children(content_of(t, skills)).empty()) << "filled the frame after it opened";
    Rebuilds chest_built(t, chest);

    EXPECT_FALSE(chest_built.happened());
    // A new snapshot with the same chest: no rebuild.
    auto& ws = t.world().resource_mut<WorldState>();
    // Both the chest's position and the snapshot's revision change, but not its contents, so the
    // trigger must compare what is shown and not the revision. Moving the chest does not close the
    // window either, as its reach is measured from a fixed place.
    ws.snapshot.chest->position = {1.0f, 1.0f};
    ++ws.revision;
    EXPECT_FALSE(chest_built.happened());
    t.world().resource_mut<WorldState>().snapshot.chest->items.slots[0]->amount = 2;
    EXPECT_TRUE(chest_built.happened()) << "an amount changed";
    EXPECT_FALSE(chest_built.happened()) << "once";

    // New player data rebuilds every open window once.
    t.world().resource_mut<PlayerData>().loaded = true;
    t.frame();
    // The flag is true for one frame only: the HUD clears it once the new data is handled, which
    // is why the rebuild happens once.
    EXPECT_FALSE(t.world().resource<PlayerData>().loaded);
    // A new tracker, so that the rebuild from the first load is not counted here.
    Rebuilds chest_again(t, chest);
    EXPECT_FALSE(chest_again.happened());
    t.world().resource_mut<PlayerData>().loaded = true;
    EXPECT_TRUE(chest_again.happened());
    EXPECT_FALSE(chest_again.happened());
    // A level that arrives only with a snapshot leaves the skills alone.
    Rebuilds skills_again(t, skills);
    t.me().level = 9;
    EXPECT_FALSE(skills_again.happened());
}

TEST(HudWindows, TriggersOfThePlayerAndTradeWindows) {
    HudGame t;
    t.me().health = 50;
    t.flags().player = true;
    t.flags().vendor = "n1";
    t.flags().corpse = 7u;
    // The corpse must be in the snapshot and within reach, or its window would close before the
    // rows run.
    t.world().resource_mut<WorldState>().snapshot.corpses[7].position = {100.0f, 100.0f};
    t.frame();
    t.frame();
    Rebuilds player(t, *window_of(t, WindowKind::Player));
    Rebuilds vendor(t, *window_of(t, WindowKind::Vendor));
    Rebuilds corpse(t, *window_of(t, WindowKind::Corpse));
    struct Row {
        const char* what;
        std::function<void(World&)> change;
        bool player, vendor, corpse;
    };
    // The rows build on each other: the game is not reset between them. A new level rebuilds
    // nothing, since it shows only with other data. When the own character vanishes, the player
    // window is rebuilt once, and again when it returns with health 40.
    const Row rows[] = {
        {"nothing", [](World&) {}, false, false, false},
        {"health", [&](World&) { t.me().health = 40; }, true, false, false},
        {"maximum mana", [&](World&) { t.me().max_mana = 90; }, true, false, false},
        {"level", [&](World&) { t.me().level = 3; }, false, false, false},
        {"vendor tab", [](World& w) { w.resource_mut<VendorUi>().tab = VendorUi::SELL; }, false, true, false},
        {"vendor stock", [](World& w) { ++w.resource_mut<VendorShop>().revision; }, false, true, false},
        {"another vendor", [](World& w) { w.resource_mut<HudFlags>().vendor = "n2"; }, false, true, false},
        {"corpse loot", [](World& w) { ++w.resource_mut<CorpseLootState>().revision; }, false, false, true},
        {"own character gone", [](World& w) { w.resource_mut<WorldState>().snapshot.characters.clear(); }, true, false,
         false},
        {"own character back", [&](World&) { t.me().health = 40; }, true, false, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        r.change(t.world());
        // Each call runs a frame, so the change is handled during the first one. The later calls
        // still see it, because a marker destroyed then stays dead until its own tracker checks
        // it.
        EXPECT_EQ(player.happened(), r.player);
        EXPECT_EQ(vendor.happened(), r.vendor);
        EXPECT_EQ(corpse.happened(), r.corpse);
    }
    // The vendor window was reused for the second vendor, and its state must name the one the
    // content was last built for.
    EXPECT_EQ(t.world().resource<VendorUi>().built_for, "n2");
}

TEST(HudWindows, TheVendorKeepsItsFirstTitle) {
    HudGame t;
    auto& npcs = t.world().resource_mut<WorldState>().snapshot.npcs;
    npcs["n1"] = proto::NpcSnapshot{"n1", "Mira", 1, {101.0f, 100.0f}, 0.0f, true};
    npcs["n2"] = proto::NpcSnapshot{"n2", "Olaf", 1, {102.0f, 100.0f}, 0.0f, true};
    t.flags().vendor = "n1";
    t.frame();
    const Entity root = *window_of(t, WindowKind::Vendor);
    EXPECT_EQ(title_of(t, root), "Mira");
    t.flags().vendor = "n2";
    t.frame();
    // The same entity: switching vendors does not reopen the window. Its title is set when it is
    // spawned, so it stays "Mira" although the flag now names n2.
    EXPECT_EQ(*window_of(t, WindowKind::Vendor), root);
    EXPECT_EQ(title_of(t, root), "Mira");

    t.flags().vendor.reset();
    // This frame closes the window. Without it the next id would go to the open one, which would
    // keep its old title.
    t.frame();
    t.flags().vendor = "n9";
    t.frame();
    EXPECT_EQ(title_of(t, *window_of(t, WindowKind::Vendor)), "Vendor") << "an NPC not in the snapshot";
}
