// The HUD tree built on entering the game, its layout at the HUD's UI scale,
// the reset on leaving, and the loading of its icons.
#include <cmath>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/hud_app.hpp"
#include "support/log_capture.hpp"
#include "ui/hud/actionbar.hpp"
#include "ui/hud/admin.hpp"
#include "ui/hud/hud_state.hpp"
#include "ui/hud/setup.hpp"
#include "ui/hud/skills.hpp"
#include "ui/hud/tuning.hpp"
#include "ui/widgets.hpp"

using namespace engine;
using namespace engine::ui;
using namespace hud;
using hud::actionbar::ActionbarSlot;
using hud::actionbar::ActionbarSlots;
using hud::setup::CircleButton;
using hud::setup::IconPath;
using testing_support::HudApp;
using testing_support::UiBox;

namespace {

// Depth-first search that tests e itself before its children, so "in the subtree" includes the top
// node, and it stops at the first match.
bool has_in_subtree(World& w, Entity e, const std::function<bool(Entity)>& pred) {
    if (pred(e)) return true;
    for (Entity c : w.children_of(e))
        if (has_in_subtree(w, c, pred)) return true;
    return false;
}
// Fixes the search to one marker component M. The gather and cast rows below use it twice each,
// once to demand their own bar and once to rule out the other.
template <class M>
bool subtree_has(World& w, Entity e) {
    return has_in_subtree(w, e, [&](Entity x) { return w.has<M>(x); });
}

// Shown: neither the node nor an ancestor is display none.
bool displayed(World& w, Entity e) {
    // The walk starts at e and ends at the null parent above the top node. The component pointer
    // is dereferenced unchecked, so e and each ancestor must carry a ui::Node.
    for (Entity x = e; !x.is_null(); x = w.parent_of(x))
        if (w.get<ui::Node>(x)->display == Display::None) return false;
    return true;
}

// Returns a reference into the component and dereferences without a check: e must have a Text, and
// the reference must not be kept past a change to the entity.
const std::string& text_of(World& w, Entity e) { return w.get<Text>(e)->text; }

// Asked inside a system: changed since that system's previous run.
template <class T>
std::function<bool(World&)> changed_of() {
    // Wrapping the typed query in a std::function hides T, which lets the teardown table hold
    // probes for many resource types in one column.
    return [](World& w) { return w.resource_changed<T>(); };
}

}  // namespace

// Pins the HUD root's child order by identifying each child through its marker components, then
// compares the full set of click-blocking nodes and checks stacking, tooltips, icon paths and
// fixed texts. Inserting or moving a child of the root means changing the table and the kids[]
// indices used further down.
TEST(HudTree, ChildrenInOrderWithTheirMarkers) {
    HudApp t;
    t.go(AppState::Game);
    World& w = t.world();
    const Entity root = t.one<HudRoot>();
    ASSERT_FALSE(root.is_null());
    EXPECT_FALSE(w.has<Interaction>(root)) << "the root must never hide the world";
    EXPECT_FALSE(w.has<BlocksClicks>(root));
    EXPECT_TRUE(w.has<world::GameEntity>(root));
    EXPECT_EQ(w.get<BackgroundColor>(root)->color.linear.a, 0.0f);

    struct Row {
        const char* what;
        std::function<bool(Entity)> is;
    };
    // Reads the kinds in child order, so comparing the result with a vector checks count and order
    // together. Each child of the row must carry a CircleButton, because the pointer is not
    // checked.
    auto kinds_of = [&](Entity row) {
        std::vector<WindowKind> out;
        for (Entity b : w.children_of(row)) out.push_back(w.get<CircleButton>(b)->kind);
        return out;
    };
    auto slots_of = [&](Entity row) {
        std::vector<std::uint8_t> out;
        for (Entity s : w.children_of(row)) out.push_back(w.get<ActionbarSlot>(s)->index);
        return out;
    };
    // Gives the null entity for a leaf instead of indexing an empty child list, so the rows can
    // ask about "the first child" without testing for one.
    auto first_child = [&](Entity e) { return w.children_of(e).empty() ? Entity::null() : w.children_of(e)[0]; };
    // Position in this array is the expected position under the root: predicate i is asked about
    // child i and no other. That is why a predicate may assume its own kind of node, as kinds_of
    // and slots_of do.
    const Row rows[] = {
        {"player plate", [&](Entity e) { return w.has<BlocksClicks>(e) && w.has<PlayerPlateText>(first_child(e)); }},
        {"target plate", [&](Entity e) { return w.has<TargetPlate>(e) && w.has<BlocksClicks>(e); }},
        {"chat area", [&](Entity e) { return w.has<ChatBox>(e) && w.has<ChatLogText>(first_child(e)); }},
        {"held item icon", [&](Entity e) { return w.has<HeldItemVisual>(e) && w.has<ImageNode>(e); }},
        {"chat input", [&](Entity e) { return w.has<ChatBar>(e) && w.has<TextField>(e); }},
        {"window buttons",
         [&](Entity e) {
             return kinds_of(e) == std::vector{WindowKind::Inventory, WindowKind::Player, WindowKind::Skills};
         }},
        {"frame-rate text", [&](Entity e) { return w.has<FpsText>(e) && text_of(w, e).empty(); }},
        {"tool buttons",
         [&](Entity e) {
             // The size test comes first so that && stops before kids[0] or kids[1] is read from a
             // list that is too short.
             const auto kids = w.children_of(e);
             return kids.size() == 2 && w.has<tuning::TuningOpenButton>(kids[0]) &&
                    w.has<admin::AdminOpenButton>(kids[1]);
         }},
        {"gather bar", [&](Entity e) { return subtree_has<GatherBar>(w, e) && !subtree_has<CastBar>(w, e); }},
        {"cast bar", [&](Entity e) { return subtree_has<CastBar>(w, e) && !subtree_has<GatherBar>(w, e); }},
        {"spell-style label",
         [&](Entity e) { return w.has<IgnorePointer>(e) && w.has<SpellStyleLabel>(first_child(e)); }},
        {"action bar",
         [&](Entity e) {
             return slots_of(e) == std::vector<std::uint8_t>{0, 1, 2, 3, 4};
         }},
        {"T-pose button",
         [&](Entity e) { return w.has<CharViewTposeWrap>(e) && w.has<CharViewTpose>(first_child(e)); }},
        {"tooltip", [&](Entity e) { return w.has<TooltipRoot>(e) && w.has<TooltipBox>(first_child(e)); }},
    };
    const auto kids = t.children(root);
    // This must be an ASSERT: the loop indexes rows by the child count, and a fifteenth child
    // would read past the fourteen rows.
    ASSERT_EQ(kids.size(), std::size(rows));
    for (std::size_t i = 0; i < kids.size(); ++i)
        EXPECT_TRUE(rows[i].is(kids[i])) << "child " << i << ": " << rows[i].what;

    // World clicks are swallowed over exactly these nodes; none is exempt from the hover tint.
    std::set<Entity> blocking;
    for (Entity e : t.all(With<BlocksClicks>{})) blocking.insert(e);
    // Taken from the rows above: 0 is the player plate, 1 the target plate, 2 the chat area and 4
    // the chat input. Index 3, the held item icon, is left out, so the test fails if that icon
    // starts to block clicks. With three circle buttons and five slots added below, the set holds
    // 15 nodes.
    std::set<Entity> expected{kids[0],
                              kids[1],
                              kids[2],
                              kids[4],
                              t.one<tuning::TuningOpenButton>(),
                              t.one<admin::AdminOpenButton>(),
                              t.one<CharViewTpose>()};
    for (Entity e : t.all(With<CircleButton>{})) expected.insert(e);
    for (Entity e : t.all(With<ActionbarSlot>{})) expected.insert(e);
    EXPECT_EQ(blocking, expected);
    // A blocking node needs Interaction as well as BlocksClicks. The root was checked above to
    // have neither.
    for (Entity e : blocking) EXPECT_TRUE(w.has<Interaction>(e));
    EXPECT_TRUE(t.all(With<NoFx>{}).empty());

    // Stacking: the cursor icon and the tooltip above everything, the label layer beneath.
    EXPECT_EQ(w.get<GlobalZIndex>(t.one<HeldItemVisual>())->value, 50);
    EXPECT_EQ(w.get<GlobalZIndex>(t.one<TooltipRoot>())->value, 50);
    EXPECT_TRUE(w.has<IgnorePointer>(t.one<TooltipRoot>()));
    // The label layer carries its own GameEntity marker, as the root does, and the re-entry test
    // expects both to be gone after leaving.
    const Entity labels = t.one<WorldLabelLayer>();
    EXPECT_EQ(w.get<GlobalZIndex>(labels)->value, -10);
    EXPECT_TRUE(w.has<IgnorePointer>(labels));
    EXPECT_TRUE(w.has<world::GameEntity>(labels));

    // The fixed texts.
    const TextField* field = w.get<TextField>(t.one<ChatBar>());
    ASSERT_NE(field, nullptr);
    // The field starts with empty text, and the separate text node checked next shows the same
    // words as the field's second value.
    EXPECT_EQ(*field, (TextField{"", "Say something...", 120, 0}));
    EXPECT_EQ(text_of(w, t.one<hud::setup::ChatInputText>()), "Say something...");
    EXPECT_EQ(text_of(w, first_child(t.one<tuning::TuningOpenButton>())), "Tune");
    EXPECT_EQ(text_of(w, first_child(t.one<admin::AdminOpenButton>())), "Admin");
    EXPECT_EQ(text_of(w, t.one<CharViewTposeText>()), "T-Pose");
    EXPECT_EQ(w.get<TooltipText>(t.one<CharViewTpose>())->text, "T-Pose  (inspect armor fit)");
    EXPECT_EQ(w.get<IconPath>(t.one<BuffIconBread>())->path, "textures/items/Bread.png");
    EXPECT_EQ(w.get<IconPath>(t.one<BuffIconCampfire>())->path, "textures/items/Campfire.png");
    std::vector<std::string> button_icons;
    // Each button's icon is its first child. The paths go into a vector, not a set, so the order
    // in which the query returns the buttons is part of the expectation.
    for (Entity b : t.all(With<CircleButton>{})) button_icons.push_back(w.get<IconPath>(first_child(b))->path);
    EXPECT_EQ(button_icons, (std::vector<std::string>{"textures/gui/BackPack.png", "textures/gui/Chest.png",
                                                      "textures/items/Sword01.png"}));
}

// Records the tree's state straight after entry, with no target, chat or gathering set up by the
// test. It covers two things: which nodes are displayed, and how wide each bar's fill is.
TEST(HudTree, WhatShowsBeforeAnyDriverRuns) {
    HudApp t;
    t.go(AppState::Game);
    World& w = t.world();
    struct Row {
        const char* what;
        Entity e;
        bool shown;
    };
    const Row rows[] = {
        {"player plate", w.parent_of(t.one<PlayerPlateText>()), true},
        {"bread buff", t.one<BuffIconBread>(), false},
        {"campfire buff", t.one<BuffIconCampfire>(), false},
        {"target plate", t.one<TargetPlate>(), false},
        {"chat log", t.one<ChatLogText>(), true},
        {"chat scrollbar", t.one<ChatScrollTrack>(), false},
        {"chat input", t.one<ChatBar>(), false},
        {"held item icon", t.one<HeldItemVisual>(), false},
        {"frame-rate text", t.one<FpsText>(), true},
        {"Tune", t.one<tuning::TuningOpenButton>(), true},
        {"Admin", t.one<admin::AdminOpenButton>(), false},  // shown to administrators only
        {"gather bar", t.one<GatherBar>(), false},
        {"cast bar", t.one<CastBar>(), false},
        {"spell-style label", t.one<SpellStyleLabel>(), true},
        {"T-pose button", t.one<CharViewTpose>(), false},
        {"tooltip", t.one<TooltipBox>(), false},
    };
    // Only Display counts here, not content: the frame-rate text is expected to be shown although
    // the first test finds its string empty. Because ancestors count too, a row may name an inner
    // node whose wrapper does the hiding.
    for (const Row& r : rows) EXPECT_EQ(displayed(w, r.e), r.shown) << r.what;
    for (Entity e : t.all(With<CircleButton>{})) EXPECT_TRUE(displayed(w, e));
    for (Entity e : t.all(With<ActionbarSlot>{})) EXPECT_TRUE(displayed(w, e));

    struct Fill {
        const char* what;
        Entity e;
        float percent;
    };
    // Health and mana start full, experience and progress start empty. The target's bar is also at
    // 100 although its plate is hidden at this point.
    const Fill fills[] = {{"health", t.one<PlayerHpBar>(), 100},   {"mana", t.one<PlayerManaBar>(), 100},
                          {"experience", t.one<PlayerXpBar>(), 0}, {"target health", t.one<TargetHpBar>(), 100},
                          {"gather", t.one<GatherBarFill>(), 0},   {"cast", t.one<CastBarFill>(), 0}};
    // The whole Val is compared, so the unit must be percent; a pixel width with the same number
    // would not match.
    for (const Fill& f : fills) EXPECT_EQ(w.get<ui::Node>(f.e)->width, Val::Percent(f.percent)) << f.what;
}

// Goes into the game, out to the character screen and in again. Leaving has to remove the root,
// the label layer and the slots and put the scale back to 1; the second entry has to build one
// complete tree.
TEST(HudTree, EveryEntryBuildsItAfreshAndLeavingRemovesIt) {
    HudApp t;
    t.go(AppState::Game);
    EXPECT_EQ(t.world().resource<UiScale>().value, 1.3f);
    const Entity first = t.one<HudRoot>();
    t.go(AppState::Characters);
    EXPECT_TRUE(t.all(With<HudRoot>{}).empty());
    EXPECT_TRUE(t.all(With<WorldLabelLayer>{}).empty());
    EXPECT_TRUE(t.all(With<ActionbarSlot>{}).empty());
    EXPECT_EQ(t.world().resource<UiScale>().value, 1.0f);
    t.go(AppState::Game);
    const Entity again = t.one<HudRoot>();
    t.one<WorldLabelLayer>();
    // The rebuilt root must be a different entity, so an id kept from the first visit does not
    // name the new tree.
    EXPECT_NE(again, first);
    // Fourteen is the length of the child table in the first test. Leftovers or a double build
    // under the root would raise this count, and the slot count after it.
    EXPECT_EQ(t.children(again).size(), 14u);
    EXPECT_EQ(t.all(With<ActionbarSlot>{}).size(), 5u);
}

// Measures laid-out boxes in UI units, which are screen pixels divided by the HUD scale. Many
// positions are checked twice, as a fixed number and as a relation to a neighbour or the screen
// edge, so a failure shows whether the value or the spacing moved.
TEST(HudLayout, PlatesBarAndChatAtTheHudScale) {
    HudApp t;
    t.go(AppState::Game);
    World& w = t.world();
    // A target for the target plate to show, and the input box shown as the chat does.
    w.resource_mut<WorldState>().snapshot.npcs["vendor"].name = "Mira";
    // The id has to equal the key used in snapshot.npcs above, since the target refers to the
    // vendor by that string.
    w.resource_mut<CurrentTarget>() = CurrentTarget{proto::TargetType::Npc, "vendor"};
    w.get_mut<ui::Node>(t.one<ChatBar>())->display = Display::Flex;
    // The edits above are made between frames, so systems and layout have to run before any box is
    // read. The slot 0 check further down also depends on the bar's rebuild having happened by
    // then.
    t.frame();
    t.frame();
    // Dividing by 1.3 gives values that floats cannot hold exactly, so positions are compared
    // within a thousandth of a unit.
    constexpr float EPS = 1e-3f;
    // 1920 / 1.3 is about 1476.92 and 1080 / 1.3 about 830.77; this is the area that the centred
    // and bottom-anchored checks use.
    const glm::vec2 screen = glm::vec2(1920, 1080) / 1.3f;

    const UiBox player = t.ui_box(w.parent_of(t.one<PlayerPlateText>()));
    EXPECT_NEAR(player.min.x, 12.0f, EPS);
    EXPECT_NEAR(player.min.y, 12.0f, EPS);
    // 186.1539 times 1.3 is 242, and the height, 59.23077 times 1.3, is 77.
    EXPECT_NEAR(player.size().x, 186.1539f, EPS);
    EXPECT_NEAR(player.size().y, 59.23077f, EPS);
    const UiBox target = t.ui_box(t.one<TargetPlate>());
    EXPECT_NEAR(target.min.x, 206.1539f, EPS);
    // The same edge as a relation: 12 + 186.1539 for the player plate's right side, plus a gap of
    // 8, gives 206.1539.
    EXPECT_NEAR(target.min.x, player.max.x + 8.0f, EPS);
    EXPECT_NEAR(target.size().x, player.size().x, EPS);
    EXPECT_NEAR(target.min.y, 12.0f, EPS);

    const auto slots = t.all(With<ActionbarSlot>{});
    ASSERT_EQ(slots.size(), 5u);
    const UiBox first = t.ui_box(slots.front()), last = t.ui_box(slots.back());
    // Five slots of 40 with four gaps of 6 make 224. Centred, the bar starts at (1476.923 - 224) /
    // 2 = 626.4615.
    EXPECT_NEAR(last.max.x - first.min.x, 224.0f, EPS);
    EXPECT_NEAR(first.min.x, 626.4615f, EPS);
    EXPECT_NEAR(first.min.x, (screen.x - 224.0f) / 2.0f, EPS);
    for (std::size_t i = 0; i < slots.size(); ++i) {
        const UiBox r = t.ui_box(slots[i]);
        EXPECT_EQ(w.get<ActionbarSlot>(slots[i])->index, i);
        // The step is 40 for a slot plus 6 for the gap, so slot 4 starts 184 to the right of slot
        // 0 and ends at 224.
        EXPECT_NEAR(r.min.x, first.min.x + 46.0f * static_cast<float>(i), EPS) << i;
        EXPECT_NEAR(r.size().x, 40.0f, EPS);
        EXPECT_NEAR(r.size().y, 40.0f, EPS);
        EXPECT_NEAR(r.max.y, screen.y - 6.0f, EPS) << "lower edge 6 above the bottom";
        // The bar's rebuild has filled slot 0, the basic attack's, by now.
        EXPECT_EQ(w.children_of(slots[i]).empty(), i != 0) << i;
        // The tooltip follows the content: slot 0 has one, while the four empty slots have neither
        // children nor a tooltip.
        EXPECT_EQ(w.has<TooltipText>(slots[i]), i == 0) << i;
    }

    const UiBox chat = t.ui_box(t.one<ChatBox>());
    const UiBox input = t.ui_box(t.one<ChatBar>());
    // The chat area ends at about 776.77, and the input box starts 6 lower, at about 782.77.
    EXPECT_NEAR(chat.max.y, screen.y - 54.0f, EPS);
    EXPECT_NEAR(input.min.y - chat.max.y, 6.0f, EPS);
    EXPECT_NEAR(input.size().x, 420.0f, EPS);
}

// Leaves the game twice, once with every listed resource altered and once without those writes.
// The fourteen rows marked reset must be reported as changed both times, so the teardown has to
// write them even when the value stays equal; a write skipped for equal values would fail the
// second pass. The other seven must not be reported.
TEST(HudTeardown, ResetsItsFourteenAndMarksEachChangedEqualOrNot) {
    using CharView = world::camera::CharView;
    struct Row {
        const char* what;
        std::function<void(World&)> dirty;    // a value the game may leave behind
        std::function<void(World&)> expect;   // after leaving
        std::function<bool(World&)> changed;  // asked inside a system
        bool reset;
    };
    // The generic parameters accept each lambda's own type and convert it to the std::function
    // members of Row, so the table entries can be written as bare lambdas.
    auto row = [](const char* what, auto dirty, auto expect, auto probe, bool reset) {
        return Row{what, dirty, expect, probe, reset};
    };
    // Declared before the loop and its HudApp because the probe system keeps a reference to this
    // vector; it has to outlive every app that runs the probe.
    const std::vector<Row> rows = {
        row(
            "UI scale", [](World& w) { w.resource_mut<UiScale>().value = 1.3f; },
            [](World& w) { EXPECT_EQ(w.resource<UiScale>().value, 1.0f); }, changed_of<UiScale>(), true),
        row(
            "HudFlags",
            [](World& w) {
                auto& f = w.resource_mut<HudFlags>();
                f.vendor = "npc_1";
                f.house_chest = std::pair{3, 4};
                f.chat_open = f.pause = f.inventory = f.demolish_confirm = true;
            },
            [](World& w) { EXPECT_EQ(w.resource<HudFlags>(), HudFlags{}); }, changed_of<HudFlags>(), true),
        row(
            "HeldItem",
            [](World& w) {
                // Fills in all the fields, though the check after leaving looks only at the stack
                // and the source.
                w.resource_mut<HeldItem>() = HeldItem{proto::ItemStack{"Bread", 2, 20, "Food"}, HeldItem::INVENTORY,
                                                      equipment::EquipSlot::MainHand, 3};
            },
            [](World& w) {
                EXPECT_FALSE(w.resource<HeldItem>().stack);
                EXPECT_EQ(w.resource<HeldItem>().source, HeldItem::NOTHING);
            },
            changed_of<HeldItem>(), true),
        row(
            "WorldLabels",
            [](World& w) {
                w.resource_mut<WorldLabels>().labels[world::EntityId{world::EntityId::Chest{}}] = Entity{};
            },
            [](World& w) { EXPECT_TRUE(w.resource<WorldLabels>().labels.empty()); }, changed_of<WorldLabels>(), true),
        row(
            "ChatLog",
            [](World& w) {
                w.resource_mut<ChatLog>().entries.push_back({"Ann", "hi", 1});
            },
            [](World& w) { EXPECT_TRUE(w.resource<ChatLog>().entries.empty()); }, changed_of<ChatLog>(), true),
        row(
            "ChatExtras",
            [](World& w) {
                w.resource_mut<ChatExtras>().entries.push_back({"[SERVER]", "no", 1});
            },
            [](World& w) { EXPECT_TRUE(w.resource<ChatExtras>().entries.empty()); }, changed_of<ChatExtras>(), true),
        row(
            "CurrentTarget",
            [](World& w) {
                w.resource_mut<CurrentTarget>() = CurrentTarget{proto::TargetType::Mob, "7"};
            },
            [](World& w) {
                EXPECT_EQ(w.resource<CurrentTarget>().kind, proto::TargetType::None);
                EXPECT_EQ(w.resource<CurrentTarget>().id, "");
            },
            changed_of<CurrentTarget>(), true),
        row(
            "KeyboardCaptured", [](World& w) { w.resource_mut<world::input::KeyboardCaptured>().value = true; },
            [](World& w) { EXPECT_FALSE(w.resource<world::input::KeyboardCaptured>().value); },
            changed_of<world::input::KeyboardCaptured>(), true),
        row(
            "TextFocus", [](World& w) { w.resource_mut<TextFocus>().field = w.spawn_empty(); },
            [](World& w) { EXPECT_FALSE(w.resource<TextFocus>().field); }, changed_of<TextFocus>(), true),
        row(
            "AdminState",
            [](World& w) {
                w.resource_mut<admin::AdminState>() = admin::AdminState{2, 1};
            },
            [](World& w) {
                EXPECT_EQ(w.resource<admin::AdminState>(), (admin::AdminState{0, 255}));
            },
            changed_of<admin::AdminState>(), true),
        row(
            "CharView",
            [](World& w) {
                auto& v = w.resource_mut<CharView>();
                v = CharView{0.5f, 0.25f, 4.0f, true, true};
            },
            [](World& w) {
                // Only active is cleared. The angles, the distance and the T-pose choice must keep
                // the values written above, yet the resource still has to count as changed, so
                // this row is a partial reset.
                const CharView& v = w.resource<CharView>();
                EXPECT_FALSE(v.active);
                EXPECT_TRUE(v.tpose) << "the T-pose choice survives";
                EXPECT_EQ(v.yaw, 0.5f);
                EXPECT_EQ(v.pitch, 0.25f);
                EXPECT_EQ(v.dist, 4.0f);
            },
            changed_of<CharView>(), true),
        row(
            "ActionbarSlots",
            [](World& w) {
                w.resource_mut<ActionbarSlots>().slots = {1, 2, 3, 4, 5};
            },
            [](World& w) {
                // All five dirty values differ from these, so a slot missed by the reset would
                // show. Slot 0 goes back to 255 and the rest to 254, the number HeldSkill is also
                // reset to.
                EXPECT_EQ(w.resource<ActionbarSlots>().slots, (std::array<std::uint8_t, 5>{255, 254, 254, 254, 254}));
            },
            changed_of<ActionbarSlots>(), true),
        row(
            "HeldSkill", [](World& w) { w.resource_mut<skills::HeldSkill>().value = 9; },
            [](World& w) { EXPECT_EQ(w.resource<skills::HeldSkill>().value, 254); }, changed_of<skills::HeldSkill>(),
            true),
        row(
            "CastProgress",
            [](World& w) { w.resource_mut<CastProgress>().set(Instant{}, proto::AbilityId::Smite, 2.0f); },
            [](World& w) { EXPECT_FALSE(w.resource<CastProgress>().active); }, changed_of<CastProgress>(), true),
        // Kept from one stay in the game to the next.
        row(
            "GatherProgress", [](World& w) { w.resource_mut<GatherProgress>().set(Instant{}, 1, 2, 3.0f); },
            [](World& w) { EXPECT_TRUE(w.resource<GatherProgress>().active); }, changed_of<GatherProgress>(), false),
        row(
            "VendorUi", [](World& w) { w.resource_mut<VendorUi>().tab = VendorUi::SELL; },
            [](World& w) { EXPECT_EQ(w.resource<VendorUi>().tab, VendorUi::SELL); }, changed_of<VendorUi>(), false),
        // Not reset, but rewritten from the pointer every frame in the game.
        row(
            "UiHovered", [](World& w) { w.resource_mut<UiHovered>().value = true; },
            [](World& w) { EXPECT_FALSE(w.resource<UiHovered>().value); }, changed_of<UiHovered>(), false),
        row(
            "ChatPinned", [](World& w) { w.resource_mut<ChatPinned>().value = false; },
            [](World& w) { EXPECT_FALSE(w.resource<ChatPinned>().value); }, changed_of<ChatPinned>(), false),
        row(
            "FpsMode", [](World& w) { w.resource_mut<FpsMode>().value = 2; },
            [](World& w) { EXPECT_EQ(w.resource<FpsMode>().value, 2); }, changed_of<FpsMode>(), false),
        row(
            "Dragging",
            [](World& w) {
                w.resource_mut<Dragging>().drag = Dragging::Drag{Entity{}, 1.0f, 2.0f};
            },
            [](World& w) { EXPECT_TRUE(w.resource<Dragging>().drag); }, changed_of<Dragging>(), false),
        row(
            "WindowPositions",
            [](World& w) {
                w.resource_mut<WindowPositions>().positions[WindowKind::Vendor] = {400.0f, 200.0f};
            },
            [](World& w) {
                // A position stored under a window's kind must survive leaving the game; at()
                // throws if the entry has been dropped.
                EXPECT_EQ(w.resource<WindowPositions>().positions.at(WindowKind::Vendor), std::pair(400.0f, 200.0f));
            },
            changed_of<WindowPositions>(), false),
    };

    for (const bool dirty : {true, false}) {
        SCOPED_TRACE(dirty ? "left with game values" : "left with the values already at their defaults");
        HudApp t;
        // Shared between the test and the probe system, which holds its own copy of the pointer.
        auto seen = std::make_shared<std::vector<bool>>();
        // Change detection is relative to the asking system's previous run, so the questions must
        // be put from inside a system. The list is cleared on each run, which leaves only the
        // answers of the latest one.
        t.app.add_systems(Update, system("change_probe", [&rows, seen](World& w) {
                              seen->clear();
                              for (const Row& r : rows) seen->push_back(r.changed(w));
                          }));
        t.go(AppState::Game);
        t.frame();
        if (dirty)
            for (const Row& r : rows) r.dirty(t.world());
        t.frame();  // the probe has seen the writes above
        // The teardown has to fall between the probe's last two runs. The frame before this used
        // up the dirty writes; otherwise the rows that are not reset would be reported as changed
        // too.
        t.go(AppState::Characters);
        // Also catches a probe that never ran, which would leave the list empty and make the
        // indexing below invalid.
        ASSERT_EQ(seen->size(), rows.size());
        for (std::size_t i = 0; i < rows.size(); ++i) {
            SCOPED_TRACE(rows[i].what);
            EXPECT_EQ((*seen)[i], rows[i].reset);
            // Values are checked only after the dirty pass, because the kept rows expect the dirty
            // value itself: FpsMode must still be 2, which the clean pass never wrote.
            if (dirty) rows[i].expect(t.world());
        }
    }
}

// Follows icon nodes from a bare IconPath to a handle and its load result. Two icons are made to
// fail, and the counts of component changes and log lines show that neither is requested over and
// over.
TEST(HudIcons, EachPlaceholderIsAskedForOnceAndMissingOnesStayBlank) {
    // No bread icon, and a campfire icon that is no picture.
    std::vector<std::string> icons(testing_support::HUD_ICONS.begin() + 2, testing_support::HUD_ICONS.end());
    // Created before the app so that messages from its start-up and first loads are captured as
    // well.
    testing_support::LogCapture log;
    HudApp t(icons);
    // This gives a second way to fail: Bread.png does not exist, while Campfire.png is there but
    // cannot be decoded. Both are expected to end as Failed.
    testing_support::write_file(t.assets / "textures/items/Campfire.png", "not a png");
    World& w = t.world();

    // Set by someone else before the first pass: never touched.
    const auto own = std::make_shared<Image>(Image::solid({2, 2}, 1, 2, 3));
    // It has an image but no handle, and shares the bread buff's path. If the icon pass took it
    // for a placeholder, its handle would be set and the change count would be six.
    const Entity preset = w.spawn(ui::Node{}, ImageNode{own}, IconPath{"textures/items/Bread.png"});
    auto changes = std::make_shared<std::size_t>(0);
    t.app.add_systems(Update, system("image_probe", [changes](World& world) {
                          for (Entity e : world.query<Entity>(With<IconPath>{}, Changed<ImageNode>{})) {
                              (void)e;
                              // Counts one per node and probe run, however often the node was
                              // written since the run before. Spawning a node and giving it a
                              // handle ahead of the same run therefore adds one, not two.
                              ++*changes;
                          }
                      }));
    t.frame();  // the probe's first run sees every node as new
    *changes = 0;

    t.go(AppState::Game);
    t.settle();
    // The extra frames give a repeated request for the failed icons time to show, as a change
    // beyond the fifth or as a second log line.
    for (int i = 0; i < 5; ++i) t.frame();
    t.settle();

    const auto icon_nodes = t.all(With<IconPath>{});
    // Two buffs, three window buttons and the preset node.
    ASSERT_EQ(icon_nodes.size(), 6u);
    // The five of the tree change only in the frame they appear (spawned, then
    // given their handle); the preset one not at all.
    EXPECT_EQ(*changes, 5u);
    EXPECT_EQ(w.get<ImageNode>(preset)->image, own);
    EXPECT_TRUE(w.get<ImageNode>(preset)->handle.is_null());

    struct Expect {
        Entity e;
        const char* path;
        LoadState state;
    };
    const Entity buttons[] = {t.all(With<CircleButton>{})[0], t.all(With<CircleButton>{})[1],
                              t.all(With<CircleButton>{})[2]};
    // The order matters beyond the loop: expects[2], the backpack icon, is used again at the end
    // of the test.
    const Expect expects[] = {{t.one<BuffIconBread>(), "textures/items/Bread.png", LoadState::Failed},
                              {t.one<BuffIconCampfire>(), "textures/items/Campfire.png", LoadState::Failed},
                              {w.children_of(buttons[0])[0], "textures/gui/BackPack.png", LoadState::Loaded},
                              {w.children_of(buttons[1])[0], "textures/gui/Chest.png", LoadState::Loaded},
                              {w.children_of(buttons[2])[0], "textures/items/Sword01.png", LoadState::Loaded}};
    for (const Expect& x : expects) {
        SCOPED_TRACE(x.path);
        const ImageNode& image = *w.get<ImageNode>(x.e);
        EXPECT_EQ(image.handle.path(), x.path);
        EXPECT_EQ(image.handle.load_state(), x.state);
        // The loader never fills the image field, even for a loaded icon. The picture is reached
        // through the handle, and shown() is what tells a loaded icon from a failed one.
        EXPECT_EQ(image.image, nullptr);
        EXPECT_EQ(image.shown() != nullptr, x.state == LoadState::Loaded) << "a failed icon shows nothing";
    }
    // One line is expected although two nodes carry this path, since the preset one is never
    // requested. The captured log is printed if the count is off.
    EXPECT_EQ(log.count("Bread.png"), 1u) << log.text();
    EXPECT_EQ(log.count("Campfire.png"), 1u) << log.text();

    // A node that goes back to the placeholder is asked for again.
    w.get_mut<ImageNode>(expects[2].e)->handle = {};
    // A single frame is enough for the request to be made again. The icon had loaded before its
    // handle was cleared, so an empty handle, not an earlier failure, is what brings the new
    // request.
    t.frame();
    EXPECT_EQ(w.get<ImageNode>(expects[2].e)->handle.path(), "textures/gui/BackPack.png");
}
