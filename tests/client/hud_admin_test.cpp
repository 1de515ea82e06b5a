// The Admin window headless in Game: it opens for administrators only, builds
// a tab once, edits and copies the three hand grips, and sends coin and speed
// requests, whose bytes a loopback peer reads back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "engine/platform/clipboard.hpp"
#include "support/hud_game.hpp"
#include "support/log_capture.hpp"
#include "support/ui_driver.hpp"
#include "ui/hud/admin.hpp"
#include "ui/hud/windows.hpp"
#include "world/weapon.hpp"

using engine::Color;
using engine::Entity;
using hud::admin::AdminState;
using hud::admin::SpeedTune;
using testing_support::Bytes;
using world::Grip;
namespace admin = hud::admin;
namespace ui = engine::ui;

namespace {

// Runs each test in a headless HudGame whose account is an administrator and whose three grip
// resources exist. A test raises the window's flag, clicks nodes found by marker component or by
// text, runs frames, and then compares labels, resources, clipboard texts or the payloads at the
// peer. Tests that need a normal account take the right away again themselves.
class Admin : public ::testing::Test {
protected:
    Admin() {
        engine::World& w = g.world();
        w.init_resource<world::WeaponGrip>();
        w.init_resource<world::ShieldGrip>();
        w.init_resource<world::DaggerGrip>();
        w.resource_mut<Session>().is_admin = true;
    }

    // Takes two frames because the first one creates the window with an empty content node and the
    // second one fills in the shown tab.
    void open() {
        g.flags().admin = true;
        g.frame();
        g.frame();
    }
    engine::World& w() { return g.world(); }
    AdminState& state() { return w().resource_mut<AdminState>(); }
    std::optional<Entity> window() { return g.window_of(hud::WindowKind::Admin); }
    // Needs an open window, since the optional is dereferenced unchecked. Comparing two of these
    // lists shows whether a tab was rebuilt: new nodes would be other entities.
    std::vector<Entity> nodes() { return g.nodes_below(w().get<hud::windows::GameWindow>(*window())->content); }
    template <class C, class F>
    Entity button(F match) {
        return g.first_with<C>(match);
    }
    Entity tab(std::uint8_t t) {
        return button<admin::AdminTabButton>([&](const admin::AdminTabButton& b) { return b.tab == t; });
    }
    // The text sits on a child node, so the parent is returned as the thing to click. A missing
    // text records a failure and gives the null entity.
    Entity by_text(const std::string& text) {
        const auto found = ui_driver::find_text(w(), text, true);
        EXPECT_TRUE(found) << text;
        return found ? w().parent_of(*found) : Entity::null();
    }
    std::string readout() {
        for (auto [t, r] : w().query<const ui::Text&, const admin::GripReadout&>()) return t.text;
        return "<none>";
    }
    // Gait 0 is the run speed and gait 1 the walk speed.
    std::string speed_label(std::uint8_t gait) {
        for (auto [t, l] : w().query<const ui::Text&, const admin::SpeedLabel&>())
            if (l.gait == gait) return t.text;
        return "<none>";
    }
    // Writes into the snapshot directly, in place of a message from the server. The HUD takes the
    // pair up on a later frame, so callers run one before reading labels.
    void server_speeds(float run, float walk) {
        auto& snap = w().resource_mut<WorldState>().snapshot;
        snap.move_run_speed = run;
        snap.move_walk_speed = walk;
    }
    Color background(Entity e) { return w().get<ui::BackgroundColor>(e)->color; }

    testing_support::HudGame g;
};

// ------------------------------------------------------------ the window ---

TEST_F(Admin, TheWindowBuildsATabOnceAndKeepsItsTabUntilTheGameIsLeft) {
    g.flags().admin = true;
    g.frame();
    ASSERT_TRUE(window());
    // After one frame the window stands but its content is still empty; the tab arrives with the
    // next frame.
    EXPECT_TRUE(w().children_of(w().get<hud::windows::GameWindow>(*window())->content).empty());
    g.frame();
    const auto* box = w().get<ui::ComputedNode>(*window());
    // The computed position is in physical pixels, and the inverse scale factor turns it back into
    // the logical ones the layout is written in.
    EXPECT_EQ(box->position * box->inverse_scale_factor, glm::vec2(320, 160));
    EXPECT_EQ(background(tab(0)), Color::srgb(0.20f, 0.60f, 0.70f)) << "Weapon highlighted";
    EXPECT_EQ(background(tab(1)), Color::srgb(0.25f, 0.28f, 0.30f));
    // The readout rounds to two decimals: the weapon grip's 0.477 reads +0.48 and its -0.401 reads
    // -0.40. Translation and rotation carry a sign, the scale does not.
    EXPECT_EQ(readout(), "T=(+0.18,-0.01,+0.48)\nR=(+1.56,-0.02,-0.40)\nS=1.25");
    EXPECT_TRUE(
        ui_driver::find_text(w(), "Held weapon offset.\nNudge until it sits right, then\nreport the numbers below."));

    g.click(tab(1));
    g.frame();
    EXPECT_EQ(readout(), "T=(+0.00,-0.10,-0.02)\nR=(+0.00,-0.79,+1.57)\nS=0.90");
    // Taken after the shield tab is built, then compared entity by entity after a second click on
    // the same tab.
    const std::vector<Entity> shield = nodes();
    g.click(tab(1));
    g.frame();
    EXPECT_EQ(nodes(), shield) << "the shown tab builds nothing";

    // Closing the window removes its nodes but leaves AdminState alone, so opening it again builds
    // tab 2 and not the first one.
    g.click(tab(2));
    g.flags().admin = false;
    g.frame();
    EXPECT_FALSE(window());
    open();
    EXPECT_EQ(state().tab, 2);
    EXPECT_EQ(readout(), "T=(+0.06,-0.01,+0.01)\nR=(+1.56,+0.02,+1.00)\nS=0.90");

    // Leaving the game, unlike closing the window, puts AdminState back to its defaults.
    g.go(AppState::Characters);
    g.enter();
    EXPECT_EQ(state(), AdminState{}) << "Weapon again, built afresh";
}

TEST_F(Admin, AGripChangeRewritesTheLabelsButBuildsNothing) {
    open();
    const std::vector<Entity> built = nodes();
    // Field 6 is the scale. One plus step takes it from 1.25 to 1.30, which the field's own label
    // shows with a sign and the readout without one.
    g.click(button<admin::GripNudge>([](const auto& n) { return n.field == 6 && n.delta > 0; }));
    g.frame();
    EXPECT_FLOAT_EQ(w().resource<world::WeaponGrip>().grip.s, 1.30f);
    EXPECT_EQ(readout(), "T=(+0.18,-0.01,+0.48)\nR=(+1.56,-0.02,-0.40)\nS=1.30");
    for (auto [t, l] : w().query<const ui::Text&, const admin::GripValueLabel&>()) {
        if (l.field == 6) {
            EXPECT_EQ(t.text, "+1.30");
        }
    }
    // The same entities in the same order: the texts were rewritten in place. A rebuild here would
    // replace the very button being clicked.
    EXPECT_EQ(nodes(), built);
}

TEST_F(Admin, ANormalAccountGetsNoWindowAndLosingTheRightsClosesIt) {
    w().resource_mut<Session>().is_admin = false;
    open();  // as PELMORA_OPEN=admin or a stale flag would
    EXPECT_FALSE(window());
    // The flag is not raised a second time. The earlier request outlives the refusal, so gaining
    // the right is enough to bring the window up.
    w().resource_mut<Session>().is_admin = true;
    g.frame();
    g.frame();
    ASSERT_TRUE(window());
    w().resource_mut<Session>().is_admin = false;  // an AdminStatus withdrawing it
    g.frame();
    EXPECT_FALSE(window());
}

TEST_F(Admin, TheCheatTabListsItsButtonsTopToBottom) {
    open();
    g.click(tab(3));
    g.frame();
    std::vector<float> tops;
    for (const char* text :
         {"+1 Gold", "+1 Silver", "+1 Copper", "Move speed (tiles/sec) \u2014 applies server-side, session-only", "Run",
          "Walk", "Copy speeds to clipboard"}) {
        const auto found = ui_driver::find_text(w(), text);
        ASSERT_TRUE(found) << text;
        tops.push_back(g.ui_box(*found).min.y);
    }
    // Equal tops also count as sorted, so entries sharing a row are allowed; only one placed above
    // its predecessor fails.
    EXPECT_TRUE(std::is_sorted(tops.begin(), tops.end()));
    EXPECT_EQ(speed_label(0), "0.00");
    EXPECT_EQ(speed_label(1), "0.00");
}

// ----------------------------------------------------------------- edits ---

TEST_F(Admin, ScaleFloorsResetsAndCopies) {
    testing_support::LogCapture log;
    open();
    // Starts two steps above zero: the first click gives 0.05, and the second would give 0.00 but
    // is held at 0.05. The comparison is exact, so the floor must be stored as that very float.
    w().resource_mut<world::WeaponGrip>().grip.s = 0.10f;
    const Entity minus = button<admin::GripNudge>([](const auto& n) { return n.field == 6 && n.delta < 0; });
    g.click(minus);
    g.click(minus);
    EXPECT_EQ(w().resource<world::WeaponGrip>().grip.s, 0.05f) << "exactly the floor";

    g.click(tab(1));
    g.frame();
    // Every component differs from the shield's reset values, so a reset that skipped one would
    // show.
    w().resource_mut<world::ShieldGrip>().grip = Grip{{1, 2, 3}, {4, 5, 6}, 7};
    g.click(button<admin::GripReset>([](const auto&) { return true; }));
    EXPECT_EQ(w().resource<world::ShieldGrip>().grip, (Grip{{0.0f, -0.1f, -0.02f}, {0.0f, -0.785f, 1.571f}, 0.9f}));

    g.click(tab(2));
    g.frame();
    auto& clipboard = g.backend().recording_clipboard();
    g.click(button<admin::GripCopy>([](const auto&) { return true; }));
    // Asserted, not merely expected, because the next line indexes the list.
    ASSERT_EQ(clipboard.texts.size(), 1u);
    EXPECT_EQ(clipboard.texts[0], "t: Vec3::new(0.059, -0.010, 0.013),\nr: Vec3::new(1.560, 0.018, 1.001),\ns: 0.900,");
    const auto infos = log.lines(spdlog::level::info);
    EXPECT_NE(std::find(infos.begin(), infos.end(), "grip values copied to clipboard"), infos.end());

    // The speeds have to be in the snapshot and a frame must pass before the copy, which reads the
    // pair the HUD holds.
    server_speeds(4.5f, 2.0f);
    g.frame();
    g.click(tab(3));
    g.frame();
    g.click(by_text("Copy speeds to clipboard"));
    ASSERT_EQ(clipboard.texts.size(), 2u);
    EXPECT_EQ(clipboard.texts[1], "run = 4.50 tiles/sec, walk = 2.00 tiles/sec");

    // From here the clipboard refuses texts. The count stays at two, and the failure has to appear
    // as a warning in the log.
    clipboard.fail = true;
    g.click(by_text("Copy speeds to clipboard"));
    EXPECT_EQ(clipboard.texts.size(), 2u);
    const auto warns = log.lines(spdlog::level::warn);
    EXPECT_NE(std::find(warns.begin(), warns.end(), "clipboard copy failed: clipboard unavailable"), warns.end());
}

// Copied grips keep three decimals where the readout keeps two. Speeds keep two, and a tiny
// negative value keeps its sign when rounded, giving -0.00.
TEST(AdminGripText, WeaponResetValues) {
    EXPECT_EQ(admin::grip_text(world::WeaponGrip{}.grip),
              "t: Vec3::new(0.180, -0.010, 0.477),\nr: Vec3::new(1.560, -0.018, -0.401),\ns: 1.250,");
    EXPECT_EQ(admin::speed_text(-0.0004f, 2.0f), "run = -0.00 tiles/sec, walk = 2.00 tiles/sec");
}

// ------------------------------------------------------------------ wire ---

TEST_F(Admin, CoinAndSpeedButtonsSendTheirRequests) {
    open();
    g.click(tab(3));
    g.frame();
    g.click(by_text("+1 Gold"));
    const Bytes gold = g.peer.read_payload();
    // The framed form puts a four-byte big-endian length before the payload, here 4 for the four
    // bytes that follow. The later reads compare the bare payload.
    EXPECT_EQ(testing_support::frame(gold), (Bytes{0x00, 0x00, 0x00, 0x04, 0x16, 0xfb, 0x20, 0x4e}));
    g.click(by_text("+1 Silver"));
    EXPECT_EQ(g.peer.read_payload(), (Bytes{0x16, 0xc8}));
    g.click(by_text("+1 Copper"));
    EXPECT_EQ(g.peer.read_payload(), (Bytes{0x16, 0x02}));

    server_speeds(4.567f, 2.0f);
    // A default SpeedTune is not initialized, so the next frame fills it from the snapshot
    // whatever it showed before.
    w().resource_mut<SpeedTune>() = SpeedTune{};  // filled afresh from this snapshot
    g.frame();
    EXPECT_EQ(speed_label(0), "4.57");
    g.click(by_text("+.25"));
    // The step gives 4.567 + 0.25 = 4.817, rounded to 4.82. Both speeds travel in each request,
    // run first, as little-endian floats; the walk speed goes along unchanged as 2.0.
    EXPECT_EQ(g.peer.read_payload(), (Bytes{0x29, 0x71, 0x3d, 0x9a, 0x40, 0x00, 0x00, 0x00, 0x40}));
    g.frame();
    // The step made 4.82 both the shown and the last value, so the snapshot's 4.567 differs from
    // both and is taken again on the next frame.
    EXPECT_EQ(speed_label(0), "4.57") << "back to the server's until a snapshot confirms";

    server_speeds(0.5f, 2.0f);
    g.frame();
    EXPECT_EQ(speed_label(0), "0.50");
    g.click(by_text("-1"));
    // 0.5 - 1 is sent as -0.5: the client sets no lower limit on a speed.
    EXPECT_EQ(g.sent(), (std::vector<proto::ClientMessage>{proto::client::CheatSetMoveSpeed{-0.5f, 2.0f}}));
}

TEST_F(Admin, ANormalAccountSendsNothing) {
    // Cheat buttons outside any window, as a stale node would be.
    w().resource_mut<Session>().is_admin = false;
    const auto at = [](float top) {
        return ui::Node{.position_type = ui::PositionType::Absolute,
                        .left = ui::Val::Px(10),
                        .top = ui::Val::Px(top),
                        .width = ui::Val::Px(100),
                        .height = ui::Val::Px(30)};
    };
    // The two nodes are 30 pixels high and start 50 apart, so a click on one cannot land on the
    // other. The frame after them lays them out before they are clicked.
    const Entity gold = w().spawn(at(400), ui::Interaction::None, admin::CheatCoins{10000});
    const Entity run = w().spawn(at(450), ui::Interaction::None, admin::SpeedNudge{1.0f, 0});
    g.frame();
    g.click(gold);
    g.click(run);
    EXPECT_TRUE(g.sent().empty());
    // The same node now sends its request, which shows that the missing right kept it silent and
    // not a click that missed.
    w().resource_mut<Session>().is_admin = true;
    g.click(gold);
    EXPECT_EQ(g.sent(), (std::vector<proto::ClientMessage>{proto::client::CheatAddCoins{10000}}));
}

// ------------------------------------------------------------- SpeedTune ---

TEST(AdminSpeeds, StepsRoundInFloatsWithoutLimits) {
    // Results are rounded to two decimals and must equal the nearest float exactly, so 4.817
    // becomes 4.82f. Negative results pass through.
    EXPECT_EQ(admin::step_speed(4.567f, 0.25f), 4.82f);
    EXPECT_EQ(admin::step_speed(0.5f, -1.0f), -0.5f);
    EXPECT_EQ(admin::step_speed(2.0f, -0.25f), 1.75f);
}

// SpeedTune lists the shown run and walk, then the last pair, then the initialized mark. A
// reported pair is taken if it lies more than 0.005 from the last pair and also from the shown
// one; taking it sets both.
TEST(AdminSpeeds, TheServersPairIsTakenWhenItMovedAndDiffersFromTheShownOne) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* name;
        SpeedTune before;
        float run, walk;
        bool taken;
        SpeedTune after;
    };
    const SpeedTune zero{0, 0, 0, 0, true};
    const std::vector<Case> cases = {
        {"more than the margin", zero, 0.0051f, 0.0f, true, {0.0051f, 0.0f, 0.0051f, 0.0f, true}},
        {"exactly the margin", zero, 0.005f, 0.0f, false, zero},
        // Shown 1.0 after a step proposed it; the server still reports 1.0.
        {"moved but equal to the shown pair",
         {1.0f, 0.0f, 0.0f, 0.0f, true},
         1.0f,
         0.0f,
         false,
         {1.0f, 0.0f, 0.0f, 0.0f, true}},
        // A step proposed 1.25 (last 1.25); the server still says 1.0.
        {"differs but did not move",
         {1.25f, 0.0f, 1.0f, 0.0f, true},
         1.0f,
         0.0f,
         false,
         {1.25f, 0.0f, 1.0f, 0.0f, true}},
        {"a step not yet confirmed",
         {1.25f, 0.0f, 1.25f, 0.0f, true},
         1.0f,
         0.0f,
         true,
         {1.0f, 0.0f, 1.0f, 0.0f, true}},
        {"not a number", zero, nan, nan, false, zero},
        {"infinite run, a real walk", zero, inf, 2.0f, true, {0.0f, 2.0f, 0.0f, 2.0f, true}},
    };
    // The function changes its argument, so each case works on a copy, and a refused pair must
    // leave that copy exactly as it was.
    for (const Case& c : cases) {
        SpeedTune t = c.before;
        EXPECT_EQ(admin::follow_server(t, c.run, c.walk), c.taken) << c.name;
        EXPECT_EQ(t, c.after) << c.name;
    }
}

TEST_F(Admin, TheFirstFillComesFromTheSnapshotAndNeverShowsANumberThatIsNone) {
    EXPECT_TRUE(w().resource<SpeedTune>().initialized) << "filled on the first game frame, before any snapshot";
    EXPECT_EQ(w().resource<SpeedTune>().run, 0.0f);
    w().resource_mut<SpeedTune>() = SpeedTune{};
    // The first fill takes the walk speed as it is and puts 0 for a run speed that is no number.
    server_speeds(std::numeric_limits<float>::quiet_NaN(), 2.0f);
    g.frame();
    EXPECT_EQ(w().resource<SpeedTune>(), (SpeedTune{0.0f, 2.0f, 0.0f, 2.0f, true}));
    open();
    g.click(tab(3));
    g.frame();
    EXPECT_EQ(speed_label(0), "0.00");
    EXPECT_EQ(speed_label(1), "2.00");
    // An infinite run speed must not reach the label either, even when the walk speed beside it is
    // finite but close to the top of float's range.
    server_speeds(std::numeric_limits<float>::infinity(), 3.0e38f);
    g.frame();
    EXPECT_EQ(speed_label(0), "0.00");
}

}  // namespace
