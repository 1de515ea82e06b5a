// The HUD's registration, its root input (window buttons, world clicks, hot
// keys, Escape), keyboard capture, the T-pose button, button shading and the
// trade chest's fingerprint.
#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/app/app.hpp"
#include "startup.hpp"
#include "support/hud_game.hpp"
#include "ui/hud/actionbar.hpp"
#include "ui/hud/admin.hpp"
#include "ui/hud/hud_state.hpp"
#include "ui/hud/mod.hpp"
#include "ui/hud/setup.hpp"
#include "ui/hud/skills.hpp"
#include "ui/hud/windows.hpp"
#include "ui/widgets.hpp"

using namespace engine;
using namespace engine::ui;
using namespace hud;
using proto::ClientMessage;
using testing_support::HudGame;
namespace c = proto::client;

namespace {

// Used for click points. A distance worked out from NaN compares false with any limit, so such a
// click must not count as within reach.
constexpr float ROOT_NAN = std::numeric_limits<float>::quiet_NaN();

// Looks the button up by the window it opens. With no match it records a failure and returns the
// null entity, as ADD_FAILURE does not end the test.
Entity circle_button(HudGame& t, WindowKind kind) {
    for (auto [e, b] : t.world().query<Entity, const setup::CircleButton&>())
        if (b.kind == kind) return e;
    ADD_FAILURE() << "no circle button";
    return Entity::null();
}

// Counts the window nodes that exist, which a set flag alone does not prove.
std::size_t window_count(HudGame& t) { return t.all(With<windows::GameWindow>{}).size(); }

}  // namespace

// ---------------------------------------------------------- registration ---

TEST(HudRegistration, ResourcesMadeEarlierAreKept) {
    // The order is the point here: the resources go in before the plugin, which may add what is
    // missing but must not overwrite what it finds.
    App app;
    WindowPositions remembered;
    remembered.positions[WindowKind::Skills] = {5.0f, 6.0f};
    app.insert_resource(remembered);
    app.insert_resource(actionbar::ActionbarSlots{{1, 2, 3, 4, 5}});
    app.add_plugin(HudPlugin{});
    EXPECT_EQ(app.world().resource<WindowPositions>(), remembered);
    EXPECT_EQ(app.world().resource<actionbar::ActionbarSlots>().slots, (std::array<std::uint8_t, 5>{1, 2, 3, 4, 5}));
    // These two were not supplied above, so the plugin itself must have made them.
    EXPECT_TRUE(app.world().contains_resource<HeldItem>());
    EXPECT_TRUE(app.world().contains_resource<skills::HeldSkill>());
}

TEST(HudRegistration, NoHudKeyOrWindowOutsideGame) {
    HudGame t;
    t.go(AppState::Characters);
    (void)t.sent();
    // A copy, not a reference, so that it still holds the old values after the keys are tapped.
    const HudFlags before = t.flags();
    for (KeyCode k : {KeyCode::KeyI, KeyCode::KeyE, KeyCode::KeyK, KeyCode::KeyQ, KeyCode::Digit1, KeyCode::Escape})
        t.tap(k);
    EXPECT_EQ(t.world().resource<HudFlags>(), before);
    EXPECT_FALSE(t.world().resource<world::camera::CharView>().active);
    // Sets the flag directly, bypassing the key handling tested above. A window must stay shut by
    // the state alone, even when its flag asks for it.
    t.flags().inventory = true;
    t.frame();
    EXPECT_EQ(window_count(t), 0u) << "no window opens outside Game";
    EXPECT_TRUE(t.sent().empty());
}

// Every ordering of the input chain binds in the real program, and one frame
// in Game runs it in that order.
TEST(HudRegistration, InputChainRunsInOrder) {
    App app;
    app.allow_missing_label("render_system");  // no window to draw in
    client::build_client_app(app, Options{});
    // Records the Update systems by name as they run. The planned order is checked separately;
    // this log shows what really ran in a frame.
    struct Log : SpanObserver {
        std::vector<std::string> ran;
        void on_span(const Span& s) override {
            if (s.kind == SpanKind::System && s.schedule == ScheduleLabel(Update)) ran.emplace_back(s.name);
        }
    };
    auto log = std::make_shared<Log>();
    app.add_span_observer(log);
    // The first update comes before the checks on build errors and on the order, so they see the
    // schedule after it has been put to use.
    app.update();
    EXPECT_TRUE(app.build_errors().empty());
    const std::vector<std::string> order = app.system_order(Update);
    // Gives a system's position in the planned order. A name that is absent records a failure and
    // yields the position past the end.
    auto at = [&](const std::string& name) {
        const auto it = std::find(order.begin(), order.end(), name);
        EXPECT_NE(it, order.end()) << name;
        return it - order.begin();
    };
    const std::pair<const char*, const char*> ORDERINGS[] = {{"ui_hover_system", "pick_system"},
                                                             {"pick_system", "hud_input_system"},
                                                             {"hud_input_system", "placement_system"},
                                                             {"text_field_system", "game_field_capture"},
                                                             {"game_field_capture", "hud_input_system"}};
    for (const auto& [first, then] : ORDERINGS) EXPECT_LT(at(first), at(then)) << first << " before " << then;

    app.world().resource_mut<NextState<AppState>>().set(AppState::Game);
    // Drops what the first update logged, so the chain below comes from the frame that enters
    // Game.
    log->ran.clear();
    app.update();
    std::vector<std::string> chain;
    for (const std::string& n : log->ran)
        if (n == "ui_hover_system" || n == "pick_system" || n == "hud_input_system" || n == "placement_system")
            chain.push_back(n);
    // An exact comparison, so it fails on a wrong order and also when one of the four is skipped
    // or runs twice in the frame.
    EXPECT_EQ(chain,
              (std::vector<std::string>{"ui_hover_system", "pick_system", "hud_input_system", "placement_system"}));
}

// ----------------------------------------------------------- world clicks ---

TEST(HudWorldClick, OpensAndAsksByDistanceAndOwnership) {
    using world::EntityId;
    using HK = proto::HouseKind;
    // One click: the state before it, what is picked and where, then the messages and flags
    // expected after it. Limits are inclusive: 10.0 for an NPC, 6 for a corpse or the trade chest.
    // A vendor already open sends nothing and keeps its tab, while an open corpse is asked for
    // again. A click on one's own House sends the request but does not set the flag.
    struct Row {
        const char* what;
        EntityId picked;
        glm::vec2 point;
        HudFlags before;
        std::vector<proto::HouseSnapshot> houses;
        // False stands for a frame in which the own character has no id, so there is no position
        // to measure from and the click must do nothing.
        bool own_known;
        std::vector<ClientMessage> sends;
        HudFlags after;
        // The tab starts at 1 in each row. It becomes 0 when a vendor is newly opened and stays 1
        // otherwise.
        std::uint8_t tab_after;
    };
    // Starts from default flags and applies one change, so each expected state differs from `none`
    // in just the field named.
    auto flags = [](auto f) {
        HudFlags h;
        f(h);
        return h;
    };
    const HudFlags none;
    const HudFlags vendor_n1 = flags([](HudFlags& h) { h.vendor = "n1"; });
    const HudFlags vendor_n2 = flags([](HudFlags& h) { h.vendor = "n2"; });
    const HudFlags chest_open = flags([](HudFlags& h) { h.house_chest = std::pair{164, 500}; });
    const HudFlags corpse_open = flags([](HudFlags& h) { h.corpse = 7u; });
    const HudFlags trade = flags([](HudFlags& h) { h.trade_chest = true; });
    const EntityId n1{EntityId::Npc{"n1"}}, n2{EntityId::Npc{"n2"}};
    const EntityId corpse{EntityId::Corpse{7}}, house{EntityId::House{164, 500}}, chest{EntityId::Chest{}};
    // The account in `owner` decides, ignoring case: "TESTER" matches, "testers" does not. The
    // last field is "someone" in every house, so a match on it would show up as a failure. The
    // kind counts too, as one's own Chapel or Tavern opens nothing.
    auto h = [](HK kind, const char* owner) { return proto::HouseSnapshot{164, 500, kind, {}, owner, "someone"}; };
    // The own character stands at (160, 500), near the trade chest's tile, and
    // points are given from there; the vendor tab starts on Sell.
    const std::vector<Row> rows = {
        {"NPC at 10.0", n1, {10.0f, 0.0f}, none, {}, true, {c::OpenVendor{"n1"}}, vendor_n1, 0},
        {"NPC at 10.01", n1, {10.01f, 0.0f}, none, {}, true, {}, none, 1},
        {"the open NPC again", n1, {1.0f, 0.0f}, vendor_n1, {}, true, {}, vendor_n1, 1},
        {"another NPC", n2, {1.0f, 0.0f}, vendor_n1, {}, true, {c::OpenVendor{"n2"}}, vendor_n2, 0},
        {"corpse at 6, already open", corpse, {0.0f, 6.0f}, corpse_open, {}, true, {c::LootCorpse{7}}, corpse_open, 1},
        {"corpse at 6.01", corpse, {0.0f, 6.01f}, none, {}, true, {}, none, 1},
        {"own House, owner in capitals",
         house,
         {},
         none,
         {h(HK::House, "TESTER")},
         true,
         {c::OpenHouseChest{164, 500}},
         none,
         1},
        {"own Chapel", house, {}, none, {h(HK::Chapel, "tester")}, true, {}, none, 1},
        {"own Tavern", house, {}, none, {h(HK::Tavern, "tester")}, true, {}, none, 1},
        {"another account's House", house, {}, none, {h(HK::House, "testers")}, true, {}, none, 1},
        {"a house not in the snapshot", house, {}, none, {}, true, {}, none, 1},
        {"own House already open", house, {}, chest_open, {h(HK::House, "tester")}, true, {}, chest_open, 1},
        {"trade chest at 6", chest, {6.0f, 0.0f}, none, {}, true, {}, trade, 1},
        {"trade chest at 6.01", chest, {6.01f, 0.0f}, none, {}, true, {}, none, 1},
        {"no own position", n1, {1.0f, 0.0f}, none, {}, false, {}, none, 1},
        {"NaN point", n1, {ROOT_NAN, 0.0f}, none, {}, true, {}, none, 1},
        {"NaN corpse point", corpse, {0.0f, ROOT_NAN}, none, {}, true, {}, none, 1},
        {"huge point", corpse, {3e38f, -3e38f}, none, {}, true, {}, none, 1},
    };

    HudGame t;
    t.move_to({160.0f, 500.0f});
    World& w = t.world();
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        // Flags, tab and houses are set afresh for each row, so no row depends on the one before
        // it.
        w.resource_mut<HudFlags>() = r.before;
        w.resource_mut<VendorUi>().tab = VendorUi::SELL;
        w.resource_mut<WorldState>().snapshot.houses = r.houses;
        // Row points are offsets from the own character, so (10, 0) becomes (170, 500). The huge
        // point stays huge: its squared distance exceeds the float range and must count as far
        // away, not as near.
        const glm::vec2 point = r.point + glm::vec2(160.0f, 500.0f);
        // A corpse that is gone from the snapshot would close its window.
        w.resource_mut<WorldState>().snapshot.corpses[7].position = {point.x, point.y};
        if (!r.own_known) w.remove<world::EntityId>(t.own);
        w.resource_mut<world::input::PickResult>() = {r.picked, {point.x, point.y}};
        t.frame();
        // Cleared after the frame so that the same click is not handled again in a later one. The
        // id taken from the own character is put back below for the rows that follow.
        w.resource_mut<world::input::PickResult>().picked.reset();
        if (!r.own_known) w.insert(t.own, world::EntityId{world::EntityId::Player{w.resource<Session>().char_key()}});
        HudFlags got = w.resource<HudFlags>();
        EXPECT_EQ(got.vendor, r.after.vendor);
        EXPECT_EQ(got.corpse, r.after.corpse);
        EXPECT_EQ(got.house_chest, r.after.house_chest);
        EXPECT_EQ(got.trade_chest, r.after.trade_chest);
        EXPECT_EQ(w.resource<VendorUi>().tab, r.tab_after);
        // sent() hands over the messages since the last call, so this comparison also empties the
        // list for the next row.
        EXPECT_EQ(t.sent(), r.sends);
    }
}

// ------------------------------------------------------------------- keys ---

TEST(HudKeys, AKeyActsOnceWhenItGoesDown) {
    HudGame t;
    // The key goes down and stays down over three frames, unlike tap(), to show that the press
    // counts and not the held state.
    t.key_down(KeyCode::KeyI);
    t.frame();
    EXPECT_TRUE(t.flags().inventory);
    t.frame();
    t.frame();
    EXPECT_TRUE(t.flags().inventory) << "held down, I acts only once";
    t.key_up(KeyCode::KeyI);
    // The key was released first, so this is a new press, and it closes what the first one opened.
    t.tap(KeyCode::KeyI);
    EXPECT_FALSE(t.flags().inventory);
    t.tap(KeyCode::KeyE);
    t.tap(KeyCode::KeyK);
    EXPECT_TRUE(t.flags().player);
    EXPECT_TRUE(t.flags().skills);
    t.tap(KeyCode::KeyQ);
    EXPECT_TRUE(t.world().resource<world::camera::CharView>().active);
    t.tap(KeyCode::KeyQ);
    EXPECT_FALSE(t.world().resource<world::camera::CharView>().active);
}

TEST(HudKeys, CapturedKeyboardLeavesHotKeysButNotTheRoundButtons) {
    HudGame t;
    t.flags().chat_open = true;  // the chat owns the keyboard
    // Gives key 1 something to send. With an empty slot the silence checked below would prove
    // nothing about the capture.
    t.world().resource_mut<actionbar::ActionbarSlots>().slots[0] = actionbar::ActionbarSlots::BASIC_ATTACK;
    t.frame();
    (void)t.sent();
    for (KeyCode k : {KeyCode::KeyI, KeyCode::KeyK, KeyCode::KeyQ, KeyCode::Digit1, KeyCode::Escape}) t.tap(k);
    EXPECT_FALSE(t.flags().inventory);
    EXPECT_FALSE(t.flags().skills);
    EXPECT_FALSE(t.flags().pause);
    EXPECT_FALSE(t.world().resource<world::camera::CharView>().active);
    EXPECT_TRUE(t.sent().empty());

    // The round buttons work by mouse, so an open chat that owns the keyboard must not block them.
    for (WindowKind kind : {WindowKind::Inventory, WindowKind::Player, WindowKind::Skills})
        t.click(circle_button(t, kind));
    EXPECT_TRUE(t.flags().inventory);
    EXPECT_TRUE(t.flags().player);
    EXPECT_TRUE(t.flags().skills);
    t.click(circle_button(t, WindowKind::Skills));
    EXPECT_FALSE(t.flags().skills) << "a second press closes";
}

TEST(HudKeys, EscapeClosesOneThingAtATimeInItsOrder) {
    HudGame t;
    // Beside the trade chest, the corpse and the house: nothing is out of reach.
    t.move_to({162.5f, 502.5f});
    auto& snap = t.world().resource_mut<WorldState>().snapshot;
    // The house belongs to "tester" and stands on the tile that house_chest names below. Together
    // with the corpse's position this keeps both windows valid while Escape works through the
    // list.
    snap.houses = {{160, 500, proto::HouseKind::House, {}, "tester", ""}};
    snap.corpses[7].position = {162.0f, 502.0f};
    HudFlags& f = t.flags();
    f.demolish_confirm = f.pw_change = f.trade_chest = f.inventory = f.player = f.skills = f.admin = f.tune = true;
    f.vendor = "n1";
    f.corpse = 7u;
    f.house_chest = std::pair{160, 500};
    t.world().resource_mut<world::camera::CharView>().active = true;
    // A frame with everything open. Had a window closed by itself here, the first pass of the loop
    // below would find it missing.
    t.frame();

    using Open = std::function<bool(const HudFlags&, const world::camera::CharView&)>;
    const std::vector<std::pair<const char*, Open>> order = {
        {"character view", [](const HudFlags&, const world::camera::CharView& v) { return v.active; }},
        {"demolish confirmation", [](const HudFlags& f, const auto&) { return f.demolish_confirm; }},
        {"password dialog", [](const HudFlags& f, const auto&) { return f.pw_change; }},
        {"vendor", [](const HudFlags& f, const auto&) { return f.vendor.has_value(); }},
        {"corpse", [](const HudFlags& f, const auto&) { return f.corpse.has_value(); }},
        {"house chest", [](const HudFlags& f, const auto&) { return f.house_chest.has_value(); }},
        {"trade chest", [](const HudFlags& f, const auto&) { return f.trade_chest; }},
        {"inventory", [](const HudFlags& f, const auto&) { return f.inventory; }},
        {"player", [](const HudFlags& f, const auto&) { return f.player; }},
        {"skills", [](const HudFlags& f, const auto&) { return f.skills; }},
        {"admin", [](const HudFlags& f, const auto&) { return f.admin; }},
        {"tune", [](const HudFlags& f, const auto&) { return f.tune; }},
    };
    // After press number i the entries up to i must be closed and the later ones open, which is
    // what j > i says. After the first press, for instance, the character view is gone and the
    // other eleven remain. This catches a press that closes two things as well as a wrong order.
    for (std::size_t i = 0; i < order.size(); ++i) {
        SCOPED_TRACE(order[i].first);
        t.tap(KeyCode::Escape);
        const HudFlags& now = t.world().resource<HudFlags>();
        const auto& view = t.world().resource<world::camera::CharView>();
        for (std::size_t j = 0; j < order.size(); ++j) EXPECT_EQ(order[j].second(now, view), j > i) << order[j].first;
        EXPECT_FALSE(now.pause);
    }
    t.tap(KeyCode::Escape);
    EXPECT_TRUE(t.flags().pause) << "with everything closed and no target";
    // Closing these windows is a local matter: none of the presses may send a message.
    EXPECT_TRUE(t.sent().empty());
}

TEST(HudKeys, EscapeDropsTheTargetThenTogglesPause) {
    HudGame t;
    auto& target = t.world().resource_mut<CurrentTarget>();
    target.kind = proto::TargetType::Mob;
    target.id = "12";
    t.tap(KeyCode::Escape);
    EXPECT_EQ(t.world().resource<CurrentTarget>().kind, proto::TargetType::None);
    EXPECT_EQ(t.world().resource<CurrentTarget>().id, "");
    EXPECT_FALSE(t.flags().pause);
    // Dropping the target is reported with kind None and an empty id. The Escape that does this
    // must leave the pause menu shut.
    EXPECT_EQ(t.sent(), (std::vector<ClientMessage>{c::SetTarget{proto::TargetType::None, "", false}}));
    t.tap(KeyCode::Escape);
    EXPECT_TRUE(t.flags().pause);
    t.tap(KeyCode::Escape);
    EXPECT_FALSE(t.flags().pause);

    // While a house is being placed the HUD leaves Escape alone. The open inventory shows it, as
    // the key would otherwise close that first.
    t.world().resource_mut<world::input::PlacingDeed>().active = true;
    t.flags().inventory = true;
    t.tap(KeyCode::Escape);
    EXPECT_TRUE(t.flags().inventory) << "house placement handles its own Escape";
    EXPECT_TRUE(t.sent().empty());
}

TEST(HudKeys, NumberKeysUseTheirSlot) {
    HudGame t;
    // Slot values as the checks below show them: 254 is an empty slot, 255 toggles the auto attack
    // and 12 uses Smite. Key 1 belongs to slots[0].
    t.world().resource_mut<actionbar::ActionbarSlots>().slots = {254, 255, 12, 254, 254};
    t.frame();
    (void)t.sent();
    t.tap(KeyCode::Digit1);
    EXPECT_TRUE(t.sent().empty()) << "an empty slot sends nothing";
    t.tap(KeyCode::Digit2);
    EXPECT_EQ(t.sent(), (std::vector<ClientMessage>{c::ToggleAutoAttack{}}));
    t.tap(KeyCode::Digit3);
    EXPECT_EQ(t.sent(), (std::vector<ClientMessage>{c::UseAbility{proto::AbilityId::Smite}}));
    // Two keys going down in the same frame must both act, so the handling may not stop at the
    // first one it finds.
    t.key_down(KeyCode::Digit2);
    t.key_down(KeyCode::Digit3);
    t.frame();
    EXPECT_EQ(t.sent(), (std::vector<ClientMessage>{c::ToggleAutoAttack{}, c::UseAbility{proto::AbilityId::Smite}}));
}

// ----------------------------------------------------------- capture, fx ---

TEST(HudCapture, OnlyAFocusedFieldOrTheOpenChatTakesTheKeyboard) {
    HudGame t;
    World& w = t.world();
    const Entity chat_bar = t.one<ChatBar>();
    const Entity field = w.spawn(TextField{}, world::GameEntity{});
    // Spawned and despawned at once to get a handle to an entity that no longer exists. Focus may
    // still point at such a handle, and it must not keep the keyboard captured.
    const Entity gone = w.spawn(TextField{});
    w.despawn(gone);
    const Entity plain = w.spawn(world::GameEntity{});
    struct Row {
        const char* what;
        std::optional<Entity> focus;
        bool chat_open;
        bool captured;
    };
    // The open chat captures with or without focus, but a focused chat bar counts for nothing
    // while the chat is closed. Another field captures by focus alone, provided it is alive and
    // really has a TextField.
    const Row rows[] = {
        {"no focus, chat closed", std::nullopt, false, false}, {"no focus, chat open", std::nullopt, true, true},
        {"chat bar, chat closed", chat_bar, false, false},     {"chat bar, chat open", chat_bar, true, true},
        {"another field, chat closed", field, false, true},    {"a field that is gone", gone, false, false},
        {"a node without a field", plain, false, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        w.resource_mut<TextFocus>().field = r.focus;
        t.flags().chat_open = r.chat_open;
        t.frame();
        EXPECT_EQ(w.resource<world::input::KeyboardCaptured>().value, r.captured);
    }
}

TEST(HudTpose, ShownInTheCharacterViewAndNamesItsState) {
    HudGame t;
    World& w = t.world();
    const Entity wrap = t.one<CharViewTposeWrap>();
    const Entity text = t.one<CharViewTposeText>();
    EXPECT_EQ(w.get<ui::Node>(wrap)->display, Display::None);
    EXPECT_EQ(w.get<Text>(text)->text, "T-Pose");
    t.tap(KeyCode::KeyQ);
    // One more frame after the key, so the wrapper's display has time to follow the view's state.
    t.frame();
    EXPECT_EQ(w.get<ui::Node>(wrap)->display, Display::Flex);
    t.click(t.one<CharViewTpose>());
    EXPECT_TRUE(w.resource<world::camera::CharView>().tpose);
    EXPECT_EQ(w.get<Text>(text)->text, "T-Pose: ON");
    // Leaves by Escape, not by the T-pose button, so the pose has to be reset by the end of the
    // view itself.
    t.tap(KeyCode::Escape);  // leaves the character view
    t.frame();
    EXPECT_FALSE(w.resource<world::camera::CharView>().tpose) << "the T-pose ends with the view";
    EXPECT_EQ(w.get<Text>(text)->text, "T-Pose");
    EXPECT_EQ(w.get<ui::Node>(wrap)->display, Display::None);
}

TEST(HudAdminButton, ShownOnlyToAdministrators) {
    HudGame t;
    // The button exists from the start and is switched through its display value, so the same
    // handle serves before and after the session gains its rights.
    const Entity button = t.one<admin::AdminOpenButton>();
    EXPECT_EQ(t.world().get<ui::Node>(button)->display, Display::None);
    t.world().resource_mut<Session>().is_admin = true;
    t.frame();
    EXPECT_EQ(t.world().get<ui::Node>(button)->display, Display::Flex);
}

TEST(HudFx, HoverAndPressShadeTheRestingColour) {
    HudGame t;
    World& w = t.world();
    const Entity b = w.spawn(ui::Node{.position_type = PositionType::Absolute,
                                      .left = Val::Px(700),
                                      .top = Val::Px(400),
                                      .width = Val::Px(100),
                                      .height = Val::Px(40)},
                             BackgroundColor{Color::srgb(0.2f, 0.4f, 0.6f)}, Interaction::None, world::GameEntity{});
    t.frame();
    // Reads the component anew at each call, as the shading rewrites the colour between checks.
    auto shown = [&] { return w.get<BackgroundColor>(b)->color.to_srgba(); };
    auto expect_srgb = [&](glm::vec3 want) {
        const glm::vec4 got = shown();
        EXPECT_NEAR(got.r, want.r, 1e-4f);
        EXPECT_NEAR(got.g, want.g, 1e-4f);
        EXPECT_NEAR(got.b, want.b, 1e-4f);
        EXPECT_EQ(got.a, 1.0f);
    };
    t.cursor(t.centre_of(b));
    // Hovering moves each channel 22 percent of the way to white: 0.2 + 0.8 * 0.22 = 0.376, 0.4 +
    // 0.6 * 0.22 = 0.532, 0.6 + 0.4 * 0.22 = 0.688.
    expect_srgb({0.376f, 0.532f, 0.688f});
    t.mouse(true);
    t.frame();
    // Pressing multiplies by 0.7: 0.2 becomes 0.14. It starts from the resting colour and not from
    // the hover shade, which would give 0.376 * 0.7 = 0.263.
    expect_srgb({0.14f, 0.28f, 0.42f});
    t.mouse(false);
    t.cursor({5.0f, 500.0f});
    // The exact resting colour must come back, so the shades may not pile up from one state to the
    // next.
    expect_srgb({0.2f, 0.4f, 0.6f});

    // Recoloured by someone else while resting: the new colour is the base.
    w.get_mut<BackgroundColor>(b)->color = Color::srgb(0.5f, 0.5f, 0.5f);
    t.frame();
    expect_srgb({0.5f, 0.5f, 0.5f});
    t.cursor(t.centre_of(b));
    expect_srgb({0.61f, 0.61f, 0.61f});
    // ... and while hovered: it is shaded at once.
    w.get_mut<BackgroundColor>(b)->color = Color::srgb(0.0f, 0.0f, 1.0f);
    t.frame();
    // The new blue is taken as the base and shaded in the same frame: 0 becomes 0.22, and a
    // channel already at 1 stays there.
    expect_srgb({0.22f, 0.22f, 1.0f});

    // A node marked NoFx keeps its colour.
    w.insert(b, NoFx{});
    w.get_mut<BackgroundColor>(b)->color = Color::srgb(0.3f, 0.3f, 0.3f);
    t.frame();
    // The cursor still rests on the node, so from here it is hovered and pressed together, and
    // neither may shade it.
    t.mouse(true);
    t.frame();
    expect_srgb({0.3f, 0.3f, 0.3f});
}

// ----------------------------------------------------------- fingerprint ---

TEST(ChestSignature, SipHashWithTwoAndFourRoundsGivesThePublishedValues) {
    // Key 00..0f, message 00..(n-1).
    const std::pair<std::size_t, std::uint64_t> VECTORS[] = {
        {0, 0x726fdb47dd0e0e31ULL}, {1, 0x74f839c593dc67fdULL},  {2, 0x0d6c8009d9a94f5aULL},
        {3, 0x85676696d7fb7e2dULL}, {15, 0xa129ca6149be45e5ULL}, {63, 0x958a324ceb064572ULL},
    };
    // SipHash reads eight bytes at a time. Lengths 0 to 3 stay below one block, 15 is one block
    // and seven bytes, and 63 is seven blocks and seven bytes, so the handling of the tail is
    // covered at both ends.
    for (const auto& [n, want] : VECTORS) {
        std::vector<std::uint8_t> msg(n);
        for (std::size_t i = 0; i < n; ++i) msg[i] = static_cast<std::uint8_t>(i);
        // The key bytes 00 to 0f are read as two little-endian 64-bit words, which is why 00..07
        // appears as 0x0706050403020100. The last two arguments are the rounds for each block and
        // the rounds at the end.
        SipHasher h(0x0706050403020100ULL, 0x0f0e0d0c0b0a0908ULL, 2, 4);
        h.write(msg);
        EXPECT_EQ(h.finish(), want) << n << " bytes";
    }
}

TEST(ChestSignature, TellsChestContentsApart) {
    // Wraps the chest in an optional because "no chest" is a state of its own, and its signature
    // must differ from that of an empty chest.
    auto chest = [](std::vector<std::optional<proto::ItemStack>> slots, std::int64_t coins) {
        proto::ChestSnapshot c;
        c.items.slots = std::move(slots);
        c.coins = coins;
        return std::optional<proto::ChestSnapshot>(c);
    };
    // The third and fourth fields are the same in each stack made here, so two stacks differ by
    // name or amount alone.
    auto stack = [](const char* name, std::int32_t amount) { return proto::ItemStack{name, amount, 20, "Material"}; };
    const std::vector<std::pair<const char*, std::optional<proto::ChestSnapshot>>> distinct = {
        {"no chest", std::nullopt},
        {"an empty chest", chest({}, 0)},
        {"one empty slot", chest({std::nullopt}, 0)},
        {"coins", chest({}, 1)},
        {"Wood 3", chest({stack("Wood", 3)}, 0)},
        {"Wood 4", chest({stack("Wood", 4)}, 0)},
        {"Stone 3", chest({stack("Stone", 3)}, 0)},
        {"empty then Wood 3", chest({std::nullopt, stack("Wood", 3)}, 0)},
        {"Wood 3 then empty", chest({stack("Wood", 3), std::nullopt}, 0)},
    };
    // Compares each pair once: nine entries make 36 pairs. The two rows with Wood and an empty
    // slot hold the same things in a different order, so the place of a slot has to count.
    for (std::size_t i = 0; i < distinct.size(); ++i)
        for (std::size_t j = i + 1; j < distinct.size(); ++j)
            EXPECT_NE(chest_signature(distinct[i].second), chest_signature(distinct[j].second))
                << distinct[i].first << " / " << distinct[j].first;
    // Only names, amounts, empty slots and coins count.
    proto::ChestSnapshot a;
    a.items.slots = {stack("Wood", 3)};
    a.coins = 5;
    proto::ChestSnapshot b = a;
    // Same name and amount, but the other two fields differ, and the row length and position
    // change below. The signature must not react to those.
    b.items.slots = {proto::ItemStack{"Wood", 3, 99, "Food"}};
    b.items.row_length = 4;
    b.position = {1.0f, 2.0f};
    EXPECT_EQ(chest_signature(a), chest_signature(b));
}
