// The viewer's tuning ball and gear report, headless.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <glm/gtc/quaternion.hpp>

#include "engine/ecs/components.hpp"
#include "engine/render/render_plugin.hpp"
#include "support/log_capture.hpp"
#include "support/scoped_env.hpp"
#include "support/viewer_app.hpp"
#include "viewer/ball.hpp"
#include "world/input.hpp"
#include "world/weapon.hpp"

namespace {

using engine::Transform;
using testing_support::ScopedEnv;
using viewer::BallTune;
using namespace viewer_support;

ViewerCfg tuning() {
    ViewerCfg cfg;
    cfg.ball_tune = true;
    return cfg;
}

BallTune& ball(ViewerApp& v) { return v.world().resource_mut<BallTune>(); }

// ADD_FAILURE does not stop the test, so a missing ball is reported here and the caller goes on
// with a null entity.
Entity the_ball(ViewerApp& v) {
    for (Entity e : v.world().query<Entity>(engine::With<viewer::TuneBall>{})) return e;
    ADD_FAILURE() << "no ball";
    return Entity::null();
}

// Reads the text as the last frame left it. A change made straight to BallTune shows up only after
// another frame has run.
std::string line(ViewerApp& v) {
    for (const engine::ui::Text& t : v.world().query<const engine::ui::Text&>(engine::With<viewer::TuneText>{}))
        return t.text;
    return "(no line)";
}

engine::RecordingClipboard& clipboard(ViewerApp& v) { return v.backend().recording_clipboard(); }

// A subject root whose gear knows a left-hand bone at `hand` (or none).
Entity subject_with_hand(World& w, std::optional<Transform> hand) {
    world::GearAttach gear;
    // The bone is spawned without a parent, so its Transform is also its pose in the world. With
    // no hand the subject still has a GearAttach, just without the "hand_l" key.
    if (hand) gear.anchors.emplace("hand_l", w.spawn(*hand));
    return w.spawn(viewer::SubjectTag{}, std::move(gear), Transform{});
}

TEST(ViewerBall, UpAndDownNudgeTheChosenAxisAtTheirSpeed) {
    struct Case {
        const char* name;
        std::vector<KeyCode> held;
        glm::vec3 offset;
    };
    // The third and fifth cases press no letter key and so rely on x being the axis at the start.
    const std::vector<Case> cases = {
        {"Shift on y: 0.4 a second", {KeyCode::KeyY, KeyCode::ShiftLeft, KeyCode::ArrowUp}, {0, 0.8f, 0}},
        {"plain on y: 0.08 a second", {KeyCode::KeyY, KeyCode::ArrowUp}, {0, 0.16f, 0}},
        {"down on x, right Shift", {KeyCode::ShiftRight, KeyCode::ArrowDown}, {-0.8f, 0, 0}},
        {"X and Z together pick z", {KeyCode::KeyX, KeyCode::KeyZ, KeyCode::ArrowUp}, {0, 0, 0.16f}},
        {"both arrows move nothing", {KeyCode::ArrowUp, KeyCode::ArrowDown}, {0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new app for each case keeps offset, axis and held keys from carrying over.
        ViewerApp v{tuning()};
        v.fixed_step(0.5);
        for (KeyCode k : c.held) v.hold(k);
        // Four frames of 0.5 s make 2 s: 0.4 a second gives 0.8 and 0.08 a second gives 0.16. The
        // full distance on y or z also shows that the letter key selects before the same frame's
        // nudge; otherwise the first quarter would land on x.
        v.frame(4);
        EXPECT_NEAR(ball(v).offset.x, c.offset.x, 1e-6f);
        EXPECT_NEAR(ball(v).offset.y, c.offset.y, 1e-6f);
        EXPECT_NEAR(ball(v).offset.z, c.offset.z, 1e-6f);
    }
}

TEST(ViewerBall, CopyPutsTheSnippetOnTheClipboardOrLogsItWithTheRefusal) {
    // The "%v" pattern keeps only the message, without time or level, so the text can be matched
    // up to its line end.
    testing_support::LogCapture log("%v");
    ViewerApp v{tuning()};
    EXPECT_EQ(line(v),
              "ball offset  x:+0.000  y:+0.000  z:+0.000   [x/y/z] select (X)  [up/dn] nudge  [shift] fast  [c] copy");
    ball(v).offset = {0.12f, -0.045f, 0.0f};
    ball(v).axis = 1;
    v.tap({KeyCode::KeyC});
    // The snippet has three decimals and a sign only for negatives, while the on-screen line also
    // writes the plus.
    EXPECT_EQ(clipboard(v).texts, std::vector<std::string>{"Vec3::new(0.120, -0.045, 0.000)"});
    EXPECT_NE(log.text().find("ball offset copied: Vec3::new(0.120, -0.045, 0.000)\n"), std::string::npos);
    EXPECT_EQ(line(v),
              "ball offset  x:+0.120  y:-0.045  z:+0.000   [x/y/z] select (Y)  [up/dn] nudge  [shift] fast  [c] copy");

    // From here the recording clipboard refuses. The value must then appear in the log, so a tuned
    // offset is not lost with the failed copy.
    clipboard(v).fail = true;
    v.tap({KeyCode::KeyC});
    EXPECT_NE(log.text().find("clipboard copy failed: clipboard unavailable — value: Vec3::new(0.120, -0.045, 0.000)"),
              std::string::npos)
        << log.text();
    EXPECT_EQ(ball(v).offset, glm::vec3(0.12f, -0.045f, 0.0f));
}

TEST(ViewerBall, ACapturedKeyboardLeavesBallAndLineAlone) {
    ViewerApp v{tuning()};
    v.world().resource_mut<world::input::KeyboardCaptured>().value = true;
    // Set behind the line's back: the text still says +0.000, so any rewrite during the captured
    // frames would show as +0.500.
    ball(v).offset.x = 0.5f;
    v.fixed_step(0.5);
    v.hold(KeyCode::ArrowUp);
    v.tap({KeyCode::KeyZ, KeyCode::KeyC});
    // Axis 0 is x. Had the keys got through, Z would have made it 2 and the held arrow would have
    // moved the offset.
    EXPECT_EQ(ball(v), (BallTune{0, {0.5f, 0, 0}}));
    EXPECT_TRUE(clipboard(v).texts.empty());
    EXPECT_NE(line(v).find("x:+0.000"), std::string::npos) << "not rewritten";
}

TEST(ViewerBall, TheBallSitsInTheFirstSubjectsLeftHand) {
    ViewerApp v{tuning()};
    World& w = v.world();
    const Entity b = the_ball(v);
    // The ball exists from the start but stays hidden until a subject offers a hand.
    EXPECT_EQ(*w.get<engine::Visibility>(b), engine::Visibility::Hidden);
    EXPECT_EQ(w.get<engine::Mesh3d>(b)->mesh->compute_aabb()->half_extents.x, 0.14f);

    Transform hand = Transform::from_xyz(1, 2, 3);
    // A quarter turn about y takes +x to -z. The offset of 0.5 along x, doubled by the scale,
    // becomes (0, 0, -1), so the ball belongs at (1, 2, 2).
    hand.rotation = glm::angleAxis(glm::radians(90.0f), glm::vec3(0, 1, 0));
    hand.scale = glm::vec3(2);
    subject_with_hand(w, hand);
    ball(v).offset = {0.5f, 0, 0};
    v.frame(2);
    EXPECT_EQ(*w.get<engine::Visibility>(b), engine::Visibility::Visible);
    const glm::vec3 at = w.get<Transform>(b)->translation;
    EXPECT_NEAR(at.x, 1, 1e-5f);
    EXPECT_NEAR(at.y, 2, 1e-5f);
    EXPECT_NEAR(at.z, 3 - 1, 1e-5f) << "the offset is turned and scaled by the bone";
}

TEST(ViewerBall, AFirstSubjectWithoutALeftHandNeverShowsIt) {
    ViewerApp v{tuning()};
    World& w = v.world();
    subject_with_hand(w, std::nullopt);
    // This second subject does have a hand, so the test fails if the search moves on past the
    // first one.
    subject_with_hand(w, Transform::from_xyz(1, 1, 1));
    v.frame(3);
    EXPECT_EQ(*w.get<engine::Visibility>(the_ball(v)), engine::Visibility::Hidden);
    // The untouched translation shows that the ball is not placed at the second hand while hidden
    // either.
    EXPECT_EQ(w.get<Transform>(the_ball(v))->translation, glm::vec3(0));
}

TEST(ViewerBall, WithoutTheSwitchThereIsNoBall) {
    ViewerApp v{ViewerCfg{}};
    // C is the copy key when the ball is on; without the switch it must not reach the clipboard.
    v.tap({KeyCode::KeyC});
    EXPECT_FALSE(v.world().contains_resource<BallTune>());
    EXPECT_TRUE(v.world().query<Entity>(engine::With<viewer::TuneBall>{}).empty());
    EXPECT_TRUE(v.world().query<Entity>(engine::With<viewer::TuneText>{}).empty());
    EXPECT_TRUE(clipboard(v).texts.empty());
}

// The report alone, so the gear systems do not move what it reports.
struct GearReportApp {
    GearReportApp() {
        app.add_plugin(engine::PlatformPlugin::headless_with());
        app.add_systems(engine::Update, engine::system("gear_dbg", viewer::gear_dbg));
    }
    engine::App app;
};

TEST(ViewerGearReport, OneReportOnThe240thFrameInTheDebugForms) {
    testing_support::LogCapture log("%v");
    ScopedEnv on("PELMORA_GEARDBG", "");
    GearReportApp r;
    World& w = r.app.world();
    const Entity hand = w.spawn(engine::Name("hand_r"), Transform::from_xyz(0.5f, 1e-5f, -2));
    const Entity staff = w.spawn(world::WeaponModel{"Staff_04"}, Transform{});
    // The staff's own Transform is the identity, so the position in its report can only come from
    // the hand: the report gives world positions, not local ones.
    w.add_child(hand, staff);
    const Entity helm = w.spawn(world::WornPiece{"helm"}, Transform::from_xyz(0, 1.75f, 0));
    const Entity nameless = w.spawn(Transform{});
    const Entity belt = w.spawn(world::WornPiece{"belt"}, Transform::from_xyz(1e16f, 0, 0.0001f));
    // The belt has a parent, but one without a Name, and is reported as parent=None just like the
    // helm, which has no parent at all.
    w.add_child(nameless, belt);
    for (int i = 0; i < 239; ++i) r.app.update();
    EXPECT_EQ(log.text().find("[gear]"), std::string::npos);
    r.app.update();
    // The values cover the number format: whole numbers keep ".0", 0.0001 stays decimal, and 1e-5
    // and 1e16 switch to an exponent.
    const std::string expected = "[gear] weapon " + engine::to_string(staff) +
                                 " at Vec3(0.5, 1e-5, -2.0) parent=Some(\"hand_r\")\n" + "[gear] worn " +
                                 engine::to_string(helm) + " at Vec3(0.0, 1.75, 0.0) parent=None\n" + "[gear] worn " +
                                 engine::to_string(belt) + " at Vec3(1e16, 0.0, 0.0001) parent=None\n";
    EXPECT_EQ(log.text(), expected);
    // 300 more frames pass a second count of 240, so a report that repeated at that interval would
    // be caught.
    for (int i = 0; i < 300; ++i) r.app.update();
    EXPECT_EQ(log.text(), expected) << "once only";
}

TEST(ViewerGearReport, TheViewerReportsOnlyWithTheSwitch) {
    for (const bool on : {true, false}) {
        SCOPED_TRACE(on);
        testing_support::LogCapture log("%v");
        // Declared before the viewer, so the variable is in place while the app is built and is
        // restored only after the app is gone. The empty optional stands for the switch being off.
        ScopedEnv env("PELMORA_GEARDBG", on ? std::optional<std::string>("1") : std::nullopt);
        // The false holds back the start, so the weapon is already there when the first frame
        // runs.
        ViewerApp v{ViewerCfg{}, false};
        v.world().spawn(world::WeaponModel{"Staff_04"}, Transform{});
        v.start();
        // 239 frames reach the 240th only because start() has already run at least one.
        v.frame(239);
        // Comparing with `on` checks both directions: a report with the switch, none without it.
        EXPECT_EQ(log.text().find("[gear] weapon ") != std::string::npos, on);
    }
}

}  // namespace
