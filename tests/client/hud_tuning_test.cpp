// The Tune window headless in Game: its tabs from the equipment, when it
// builds and rebuilds, the value labels, what its buttons change and the
// texts they put on the clipboard.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "dev.hpp"
#include "engine/platform/clipboard.hpp"
#include "support/hud_game.hpp"
#include "support/log_capture.hpp"
#include "support/ui_driver.hpp"
#include "ui/hud/tuning.hpp"
#include "ui/hud/windows.hpp"
#include "world/entities.hpp"
#include "world/weapon.hpp"

using engine::Entity;
using equipment::EquipSlot;
using hud::tuning::TuneState;
using hud::tuning::TuneTab;
using world::Grip;
namespace tuning = hud::tuning;
namespace ui = engine::ui;

namespace {

// Fixture around a running game whose own character has a body word. A test puts items into
// PlayerData with equip(), opens the window through its flag with open(), then finds buttons and
// labels by their marker component instead of by screen place. Clicks go through the game's own
// input, so a button must have been built by an earlier frame before it can be pressed. Edits are
// then read back from the grip and tweak resources, or from the label texts.
class Tune : public ::testing::Test {
protected:
    Tune() {
        engine::World& w = g.world();
        w.init_resource<world::WornGrips>();
        w.init_resource<world::HeldGrips>();
        w.init_resource<world::ArmorTweaks>();
        w.init_resource<world::WeaponGrip>();
        w.init_resource<world::ShieldGrip>();
        w.init_resource<world::DaggerGrip>();
        world::Look look;
        look.body = "m";
        // The body word ends up as the suffix of the armour stems: with "m", Leather_Chest_04 is
        // tuned under "armor/leather_chest_m".
        w.insert(g.own, world::LocalPlayer{}, std::move(look));
    }

    // The player data message: equipment as slot key -> item name.
    void equip(proto::EquipmentMap equipment) {
        // Writes the resource directly, so nothing in the window changes until the next frame. The
        // map is replaced as a whole: a slot left out is an empty slot.
        auto& data = g.world().resource_mut<PlayerData>();
        data.inventory = proto::Inventory{};
        data.equipment = std::move(equipment);
        data.loaded = true;
    }
    // Opens the window and lets it build.
    void open() {
        // Two frames are needed: the first spawns the window with empty content, the second fills
        // it. After only one, no button or label exists yet.
        g.flags().tune = true;
        g.frame();
        g.frame();
    }
    engine::World& w() { return g.world(); }
    TuneState& state() { return w().resource_mut<TuneState>(); }
    std::optional<Entity> window() { return g.window_of(hud::WindowKind::Tune); }
    // Dereferences the window without a check, so it may only be called while the Tune window is
    // open.
    Entity content() { return w().get<hud::windows::GameWindow>(*window())->content; }
    // Every node below the content, depth first.
    std::vector<Entity> nodes() { return g.nodes_below(content()); }
    // The button with component C for which `match` holds.
    template <class C, class F>
    Entity button(F match) {
        return g.first_with<C>(match);
    }
    template <class C, class F>
    std::string label(F match) {
        for (auto [t, c] : w().query<const ui::Text&, const C&>())
            if (match(c)) return t.text;
        return "<none>";
    }
    std::vector<std::string> tab_labels() {
        std::vector<std::string> out;
        // The names come in query order, and the test compares them with the tab order directly.
        // Each button must have its text as its first child.
        for (auto [e, b] : w().query<Entity, const tuning::TuneTabButton&>())
            out.push_back(ui_driver::text_of(w(), w().children_of(e)[0]));
        return out;
    }
    engine::RecordingClipboard& clipboard() { return g.backend().recording_clipboard(); }
    // Click on a held "+" / "-" of a row.
    void held(std::uint8_t field, bool plus) {
        // Both buttons of a row share the field number, so the sign of the delta tells them apart.
        g.click(button<tuning::HeldNudge>(
            [&](const tuning::HeldNudge& n) { return n.field == field && (n.delta > 0) == plus; }));
    }

    testing_support::HudGame g;
};

// ------------------------------------------------------------------ tabs ---

TEST(TuneTabs, FollowTheEquipmentAndTheBodyWord) {
    struct Case {
        const char* name;
        proto::EquipmentMap equipment;
        std::vector<tuning::TabEntry> tabs;
    };
    // The item decides the kind of tab, not the slot alone: in the off hand a shield gives held(1)
    // and a dagger held(2). The slot of a worn tab comes from the equipment key, so a hood under
    // "Back" is still a Back tab with the hood's name. The last case lists its slots out of order
    // to show that the tabs follow a fixed order, hands first and Back last.
    const std::vector<Case> cases = {
        {"staff in the main hand", {{"MainHand", "Staff_04"}}, {{TuneTab::held(0), "Main Hand", "Simple Staff"}}},
        {"shield in the off hand", {{"OffHand", "Shield_04"}}, {{TuneTab::held(1), "Off Hand", "Simple Shield"}}},
        {"dagger in the off hand", {{"OffHand", "Dagger_04"}}, {{TuneTab::held(2), "Off Hand", "Simple Dagger"}}},
        {"rigid hood", {{"Head", "Cloth_Head_04"}}, {{TuneTab::worn(EquipSlot::Head), "Head", "Simple Cloth Hood"}}},
        {"skinned jerkin",
         {{"Chest", "Leather_Chest_04"}},
         {{TuneTab::armor(EquipSlot::Chest), "Chest", "Simple Leather Jerkin"}}},
        {"no tab for neck, rings or unknown items",
         {{"Neck", "Cloth_Head_04"}, {"Finger1", "Cloth_Head_04"}, {"MainHand", "Nothing_99"}, {"Head", "Bogus"}},
         {}},
        {"tab order",
         {{"Back", "Cloth_Head_04"},
          {"Feet", "Plate_Feet_04"},
          {"Head", "Cloth_Head_04"},
          {"OffHand", "Shield_04"},
          {"MainHand", "Sword_04"}},
         {{TuneTab::held(0), "Main Hand", "Simple Sword"},
          {TuneTab::held(1), "Off Hand", "Simple Shield"},
          {TuneTab::worn(EquipSlot::Head), "Head", "Simple Cloth Hood"},
          {TuneTab::armor(EquipSlot::Feet), "Feet", "Simple Plate Sabatons"},
          {TuneTab::worn(EquipSlot::Back), "Back", "Simple Cloth Hood"}}},
    };
    for (const Case& c : cases) EXPECT_EQ(tuning::tab_list(c.equipment, "m"), c.tabs) << c.name;
}

TEST_F(Tune, TheArmourTabEditsTheStemOfTheBodyWord) {
    equip({{"Chest", "Leather_Chest_04"}});
    open();
    // Only the stem is read, so whichever button of field 0 is found first will do. The query runs
    // again on each call because a rebuild replaces the buttons.
    const auto stem_of_plus = [&] {
        return w()
            .get<tuning::ArmorNudge>(
                button<tuning::ArmorNudge>([](const tuning::ArmorNudge& n) { return n.field == 0; }))
            ->stem;
    };
    EXPECT_EQ(stem_of_plus(), "armor/leather_chest_m");
    w().get_mut<world::Look>(g.own)->body = "f";
    // The added sword changes the tab list as well, so the content is rebuilt and its buttons take
    // the new stem. The test does not show that a new body word alone would do that.
    w().resource_mut<PlayerData>().equipment = {{"Chest", "Leather_Chest_04"}, {"MainHand", "Sword_04"}};
    // Main Hand now comes before Chest, so the chest tab is named explicitly to keep the armour
    // buttons on show.
    state().tab = TuneTab::armor(EquipSlot::Chest);
    g.frame();
    g.frame();
    EXPECT_EQ(stem_of_plus(), "armor/leather_chest_f");
}

// ----------------------------------------------------------- build rules ---

TEST_F(Tune, TheWindowBuildsOneFrameAfterItOpensAndKeepsItsNodesOnValueChanges) {
    equip({{"MainHand", "Staff_04"}, {"Chest", "Leather_Chest_04"}});
    g.flags().tune = true;
    g.frame();
    ASSERT_TRUE(window());
    const auto* gw = w().get<hud::windows::GameWindow>(*window());
    EXPECT_TRUE(w().children_of(gw->content).empty()) << "empty for one frame";
    g.frame();
    EXPECT_EQ(tab_labels(), (std::vector<std::string>{"Main Hand", "Chest"}));
    EXPECT_EQ(state().tab, TuneTab::held(0)) << "the first tab is selected";
    EXPECT_TRUE(ui_driver::find_text(w(), "Main Hand: Simple Staff"));
    const auto* box = w().get<ui::ComputedNode>(*window());
    // The computed box is in window pixels; the inverse scale turns it back into HUD pixels. At a
    // HUD scale of 1.3, 960 HUD pixels are 1248 window pixels.
    EXPECT_EQ(box->position * box->inverse_scale_factor, glm::vec2(960, 160));

    // "+" on Move Y: the label follows, every node stays.
    const std::vector<Entity> before = nodes();
    const auto move_y = [](const tuning::HeldValueLabel& l) { return l.field == 1; };
    EXPECT_EQ(label<tuning::HeldValueLabel>(move_y), "+0.00");
    held(1, true);
    g.frame();
    EXPECT_EQ(label<tuning::HeldValueLabel>(move_y), "+0.01");
    // Compares entity ids, not just their number: a rebuild would despawn the nodes and spawn
    // others, so equal lists prove that the label text was changed in place.
    EXPECT_EQ(nodes(), before);

    // Re-selecting the shown tab builds nothing; another tab does.
    g.click(button<tuning::TuneTabButton>([](const auto& b) { return b.tab == TuneTab::held(0); }));
    EXPECT_EQ(nodes(), before);
    g.click(button<tuning::TuneTabButton>([](const auto& b) { return b.tab.kind == TuneTab::Kind::Armor; }));
    g.frame();
    EXPECT_NE(nodes(), before);
    EXPECT_TRUE(ui_driver::find_text(w(), "Chest: Simple Leather Jerkin"));
    // Field 7 is the first of the three scales, which are 1 while no tweak is stored.
    EXPECT_EQ(label<tuning::ArmorValueLabel>([](const auto& l) { return l.field == 7; }), "+1.000");

    // The tab survives closing and reopening.
    g.flags().tune = false;
    g.frame();
    EXPECT_FALSE(window());
    open();
    EXPECT_EQ(state().tab, TuneTab::armor(EquipSlot::Chest));
    EXPECT_TRUE(ui_driver::find_text(w(), "Chest: Simple Leather Jerkin"));

    // Another item in a tabbed slot rebuilds.
    const std::vector<Entity> chest = nodes();
    w().resource_mut<PlayerData>().equipment = {{"MainHand", "Sword_04"}, {"Chest", "Leather_Chest_04"}};
    // One frame is enough here, because the window already exists and only its content is
    // replaced. The loaded flag is not set again, so the changed item alone must cause the
    // rebuild.
    g.frame();
    EXPECT_NE(nodes(), chest);
    EXPECT_EQ(state().tab, TuneTab::armor(EquipSlot::Chest));
}

TEST_F(Tune, NothingWornShowsTheHintAndNoTab) {
    equip({});
    open();
    EXPECT_TRUE(tab_labels().empty());
    // With data present and no tabs, the selection is emptied. Before any data has arrived it is
    // kept instead, as the next test shows.
    EXPECT_EQ(state().tab, std::nullopt);
    EXPECT_TRUE(ui_driver::find_text(w(), "Nothing worn.\nEquip gear to tune it."));
}

TEST_F(Tune, ATabAskedForBeforeThePlayerDataIsKeptUntilTheDataCanConfirmIt) {
    // As PELMORA_TUNE=chest does in the first game frame.
    state().tab = TuneTab::armor(EquipSlot::Chest);
    // No equipment has been set yet, so the tab list is empty; the selection must not be dropped
    // just because nothing can confirm it.
    open();
    EXPECT_EQ(state().tab, TuneTab::armor(EquipSlot::Chest));
    equip({{"MainHand", "Sword_04"}, {"Chest", "Leather_Chest_04"}});
    g.frame();
    g.frame();
    EXPECT_EQ(state().tab, TuneTab::armor(EquipSlot::Chest));
    EXPECT_TRUE(ui_driver::find_text(w(), "Chest: Simple Leather Jerkin"));

    // With data, a tab the equipment does not hold gives way to the first.
    state().tab = TuneTab::armor(EquipSlot::Legs);
    // Legs holds no item, so the selection falls back to the first tab, here the sword in the main
    // hand.
    g.frame();
    EXPECT_EQ(state().tab, TuneTab::held(0));
}

TEST_F(Tune, TheDeveloperSwitchSelectsTheArmourTabOfItsSlot) {
    const dev::DevHooks hooks = dev::default_hooks();
    // Stops before the call below if the hook is not set.
    ASSERT_TRUE(hooks.select_tune_tab);
    hooks.select_tune_tab(w(), EquipSlot::Feet);
    // No window is open and no frame has run: the hook writes the selection straight into the
    // state, where a later opening finds it.
    EXPECT_EQ(state().tab, TuneTab::armor(EquipSlot::Feet));
}

// ---------------------------------------------------------------- labels ---

TEST(TuneValues, TextsAsTheRowsAndReadoutShowThem) {
    // Field numbers of a grip run through the translation (0 to 2), the rotation (3 to 5) and the
    // scale (6). Two decimals are shown, so -0.004 becomes "-0.00" and -0.018 becomes "-0.02".
    Grip g{{0.0f, -0.004f, 0.18f}, {1.56f, -0.018f, -0.401f}, 1.25f};
    EXPECT_EQ(tuning::grip_value_text(g, 0), "+0.00");
    EXPECT_EQ(tuning::grip_value_text(g, 1), "-0.00") << "keeps its minus sign";
    EXPECT_EQ(tuning::grip_value_text(g, 6), "+1.25");
    // The readout signs the translation and rotation but not the scale: 1.25 here, "+1.25" in the
    // row.
    EXPECT_EQ(tuning::readout_text(g), "T=(+0.00,-0.00,+0.18)\nR=(+1.56,-0.02,-0.40)\nS=1.25");
    // Armour fields are the inflate (0), the offset (1 to 3), the rotation (4 to 6) and the scale
    // (7 to 9), so rotate.y is field 5. They show three decimals, and an untouched tweak has
    // scales of 1.
    world::ArmorTweak t;
    t.rotate.y = 2.0f;
    EXPECT_EQ(tuning::armor_value_text(t, 0), "+0.000");
    EXPECT_EQ(tuning::armor_value_text(t, 5), "+2.000");
    EXPECT_EQ(tuning::armor_value_text(t, 9), "+1.000");
}

TEST_F(Tune, HeldLabelsFollowTheDefaultGripAndACopyRewritesNothing) {
    // The unknown main hand item gets no tab, so the dagger's becomes the first and is selected
    // without a click.
    equip({{"MainHand", "Bogus"}, {"OffHand", "Dagger_04"}});
    open();
    const auto move_x = [](const tuning::HeldValueLabel& l) { return l.field == 0; };
    EXPECT_EQ(label<tuning::HeldValueLabel>(move_x), "+0.06") << "the dagger grip";
    // Overwrites the label texts behind the window's back. They stay "stale" until something
    // triggers a refresh, which makes an unwanted refresh visible.
    for (auto [t, l] : w().query<engine::Mut<ui::Text>, const tuning::HeldValueLabel&>()) t->text = "stale";
    g.click(button<tuning::HeldCopy>([](const auto&) { return true; }));
    EXPECT_EQ(label<tuning::HeldValueLabel>(move_x), "stale") << "a copy changes no resource";

    // The dagger has no entry of its own, so its labels read this default grip. Changing the
    // resource must refresh them even though no button was pressed.
    w().resource_mut<world::DaggerGrip>().grip.t.x = -0.25f;
    g.frame();
    EXPECT_EQ(label<tuning::HeldValueLabel>(move_x), "-0.25");
    EXPECT_EQ(label<tuning::HeldValueLabel>([](const auto& l) { return l.field == 6; }), "+0.90")
        << "every label of the kind is rewritten";
    EXPECT_EQ(label<tuning::HeldReadout>([](const auto&) { return true; }),
              "T=(-0.25,-0.01,+0.01)\nR=(+1.56,+0.02,+1.00)\nS=0.90");
}

// ----------------------------------------------------------------- edits ---

TEST_F(Tune, WornNudgesStartFromTheMountGripAndTheScaleStopsAtItsFloor) {
    equip({{"Head", "Cloth_Head_04"}});
    open();
    const auto worn = [&](std::uint8_t field, bool plus) {
        g.click(button<tuning::WornNudge>(
            [&](const tuning::WornNudge& n) { return n.field == field && (n.delta > 0) == plus; }));
    };
    // No entry exists for the hood yet, so the label shows the mount grip's 0.147, rounded to two
    // decimals.
    EXPECT_EQ(label<tuning::WornValueLabel>([](const auto& l) { return l.field == 1; }), "+0.15") << "mount grip";
    worn(0, true);
    // A reference into the live resource, so the lookups further down see each later click.
    const auto& grips = w().resource<world::WornGrips>().grips;
    ASSERT_TRUE(grips.contains("Cloth_Head_04"));
    // The first nudge copies the whole mount grip under the item's name and then moves one field:
    // (0, 0.147, 0.02) becomes (0.01, 0.147, 0.02). Starting from an empty grip would lose the
    // other two values.
    const Grip made = grips.at("Cloth_Head_04");
    EXPECT_FLOAT_EQ(made.t.x, 0.01f);
    EXPECT_FLOAT_EQ(made.t.y, 0.147f);
    EXPECT_FLOAT_EQ(made.t.z, 0.02f);
    // The hood starts at a scale of 0.45 and ten steps are enough to reach the floor. The exact
    // comparison that follows shows that the value is clamped to 0.05, not merely close to it
    // after repeated subtraction.
    for (int i = 0; i < 10; ++i) worn(6, false);
    EXPECT_EQ(grips.at("Cloth_Head_04").s, 0.05f) << "exactly the floor";
    g.frame();
    EXPECT_EQ(label<tuning::WornValueLabel>([](const auto& l) { return l.field == 6; }), "+0.05");

    g.click(button<tuning::WornReset>([](const auto&) { return true; }));
    // Reset erases the entry instead of storing the mount grip in it; the labels then fall back to
    // the mount grip, whose x is 0.
    EXPECT_FALSE(w().resource<world::WornGrips>().grips.contains("Cloth_Head_04"));
    g.frame();
    EXPECT_EQ(label<tuning::WornValueLabel>([](const auto& l) { return l.field == 0; }), "+0.00");
}

TEST_F(Tune, HeldNudgesMakeAnEntryOfTheirOwnAndResetsRestoreOrRemoveIt) {
    equip({{"MainHand", "Staff_04"}});
    open();
    // Taken by value, so the comparison below would notice if the nudge had written to the shared
    // entry.
    const Grip shared = w().resource<world::HeldGrips>().grips.at("Staff@hand_r");
    // The staff has no key of its own and reads "Staff@hand_r". The first nudge copies that grip
    // to "Staff_04@hand_r" and edits the copy, so other items that use the shared entry keep their
    // pose.
    held(2, true);
    const auto& grips = w().resource<world::HeldGrips>().grips;
    ASSERT_TRUE(grips.contains("Staff_04@hand_r"));
    EXPECT_FLOAT_EQ(grips.at("Staff_04@hand_r").t.z, shared.t.z + 0.01f);
    EXPECT_EQ(grips.at("Staff_04@hand_r").r, shared.r);
    EXPECT_EQ(grips.at("Staff@hand_r"), shared) << "the shared entry stays";
    g.click(button<tuning::HeldReset>([](const auto&) { return true; }));
    EXPECT_FALSE(grips.contains("Staff_04@hand_r")) << "not a default key: removed";

    // A default key is restored instead.
    w().resource_mut<PlayerData>().equipment = {{"MainHand", "Sword_04"}};
    // The content must be rebuilt for the sword before held() can click, or the buttons would
    // still belong to the staff.
    g.frame();
    g.frame();
    // A copy, because the map entry itself is about to change. "Sword_04@hand_r" exists before any
    // nudge, unlike the staff's own key.
    const Grip sword = grips.at("Sword_04@hand_r");
    held(0, false);
    EXPECT_NE(grips.at("Sword_04@hand_r"), sword);
    g.click(button<tuning::HeldReset>([](const auto&) { return true; }));
    // Erasing this key as for the staff would lose the default grip; at() would then throw.
    EXPECT_EQ(grips.at("Sword_04@hand_r"), sword);
}

TEST_F(Tune, ArmourNudgesStartFromIdentityAndScalesStopAtTheirFloor) {
    equip({{"Chest", "Leather_Chest_04"}});
    open();
    const auto armor = [&](std::uint8_t field, bool plus) {
        g.click(button<tuning::ArmorNudge>(
            [&](const tuning::ArmorNudge& n) { return n.field == field && (n.delta > 0) == plus; }));
    };
    armor(5, true);
    const auto& tweaks = w().resource<world::ArmorTweaks>().tweaks;
    ASSERT_TRUE(tweaks.contains("armor/leather_chest_m"));
    world::ArmorTweak expected;
    expected.rotate.y = 2.0f;
    // Comparing the whole tweak shows that the first nudge began at identity and touched only
    // rotate.y, by a step of 2.
    EXPECT_EQ(tweaks.at("armor/leather_chest_m"), expected);

    // Placed just above the floor so that a single step would cross it: the first press must stop
    // at 0.2 and the second must leave it there.
    w().resource_mut<world::ArmorTweaks>().tweaks["armor/leather_chest_m"].scale.z = 0.21f;
    armor(9, false);
    EXPECT_EQ(tweaks.at("armor/leather_chest_m").scale.z, 0.2f);
    armor(9, false);
    EXPECT_EQ(tweaks.at("armor/leather_chest_m").scale.z, 0.2f);
    armor(0, false);
    EXPECT_LT(tweaks.at("armor/leather_chest_m").inflate, 0.0f) << "inflate has no floor";

    g.click(button<tuning::ArmorReset>([](const auto&) { return true; }));
    // Reset removes the entry, which means identity again.
    EXPECT_FALSE(tweaks.contains("armor/leather_chest_m"));
}

// ---------------------------------------------------------------- copies ---

TEST_F(Tune, CopyTextsAreTheSnippetsOfTheTables) {
    // Created before the clicks so that it also catches the lines they log.
    testing_support::LogCapture log;
    equip({{"MainHand", "Staff_04"}, {"Head", "Cloth_Head_04"}, {"Chest", "Leather_Chest_04"}});
    open();
    // The marker argument is used only for its type, which picks the copy button. The frame after
    // the tab click is needed because the copy button belongs to that tab's content and does not
    // exist before it is built.
    const auto copy_tab = [&](TuneTab tab, auto copy_marker) {
        g.click(button<tuning::TuneTabButton>([&](const auto& b) { return b.tab == tab; }));
        g.frame();
        g.click(button<decltype(copy_marker)>([](const auto&) { return true; }));
    };
    copy_tab(TuneTab::worn(EquipSlot::Head), tuning::WornCopy{});
    copy_tab(TuneTab::held(0), tuning::HeldCopy{});
    copy_tab(TuneTab::armor(EquipSlot::Chest), tuning::ArmorCopy{});
    // The texts are kept in click order. The count must hold before they are indexed.
    ASSERT_EQ(clipboard().texts.size(), 3u);
    // Nothing was nudged, so this is the mount grip. The item's name appears only in the comment
    // line, and all numbers have three decimals.
    EXPECT_EQ(clipboard().texts[0],
              "// Cloth_Head_04\n"
              "Grip { t: Vec3::new(0.000, 0.147, 0.020), r: Vec3::new(-0.294, 0.000, 0.000), s: 0.450 },");
    // The staff has no entry of its own, yet the snippet names its own key, "Staff_04@hand_r",
    // with the values of the shared grip it currently uses.
    EXPECT_EQ(clipboard().texts[1],
              "(\n"
              "    // Staff_04\n"
              "    \"Staff_04@hand_r\".to_string(),\n"
              "    Grip { t: Vec3::new(0.000, 0.000, 0.000), r: Vec3::new(0.272, -0.377, -0.862), s: 1.000 },\n"
              "),");
    // The key "chest" is cut from the stem. The decimals differ by group: three for inflate and
    // offset, one for rotate, two for scale.
    EXPECT_EQ(clipboard().texts[2],
              "# armor/leather_chest_m\n"
              "\"chest\": {\"inflate\": 0.000, \"offset\": (0.000, 0.000, 0.000), \"rotate\": (0.0, 0.0, 0.0), "
              "\"scale\": (1.00, 1.00, 1.00),}");
    const auto infos = log.lines(spdlog::level::info);
    for (const char* line :
         {"worn grip for Cloth_Head_04 copied to clipboard", "held grip for Staff_04 copied to clipboard",
          "armor tweak for armor/leather_chest_m copied to clipboard"})
        EXPECT_NE(std::find(infos.begin(), infos.end(), line), infos.end()) << line;

    // A refusal is logged and changes nothing.
    clipboard().fail = true;
    const std::size_t labels_before = tuning::tab_list(w().resource<PlayerData>().equipment, "m").size();
    g.click(button<tuning::ArmorCopy>([](const auto&) { return true; }));
    // The refused text is not recorded, so the count stays at three.
    EXPECT_EQ(clipboard().texts.size(), 3u);
    const auto warns = log.lines(spdlog::level::warn);
    EXPECT_NE(std::find(warns.begin(), warns.end(), "clipboard copy failed: clipboard unavailable"), warns.end());
    // Copying reads the tweak, or identity if there is none, and must not leave an entry behind.
    EXPECT_FALSE(w().resource<world::ArmorTweaks>().tweaks.contains("armor/leather_chest_m"));
    EXPECT_EQ(tuning::tab_list(w().resource<PlayerData>().equipment, "m").size(), labels_before);
}

TEST(TuneCopy, ArmourTextsMirrorFeetAndWristsAndFallBackToTheStem) {
    world::ArmorTweak t;
    // Rounds to zero at three decimals but keeps its minus sign. The NaN below must come out as
    // "nan" and not stop the text from being made.
    t.inflate = -0.0004f;
    t.rotate.x = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(tuning::armor_copy_text("armor/plate_feet_m", t),
              "# armor/plate_feet_m\n"
              "\"feet\": {\"inflate\": -0.000, \"mirror\": True, \"offset\": (0.000, 0.000, 0.000), "
              "\"rotate\": (nan, 0.0, 0.0), \"scale\": (1.00, 1.00, 1.00),}");
    // This stem has no armour slot to cut out, so the whole stem serves as the key, and no mirror
    // field is written.
    EXPECT_EQ(tuning::armor_copy_text("hair/long_m", world::ArmorTweak{}),
              "# hair/long_m\n"
              "\"hair/long_m\": {\"inflate\": 0.000, \"offset\": (0.000, 0.000, 0.000), \"rotate\": (0.0, 0.0, 0.0), "
              "\"scale\": (1.00, 1.00, 1.00),}");
}

}  // namespace
