// The rig debug overlay in the world plugin, headless: its start values from
// the environment, the keys (through the headless backend) and the hint, the
// hold of every animation, the attack re-trigger on a hand-set clock, the
// shaft of a weapon, the lines it draws and the report it writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <fmt/format.h>

#include "engine/anim/player.hpp"
#include "engine/app/app.hpp"
#include "engine/asset/asset_server.hpp"
#include "engine/asset/scene.hpp"
#include "engine/ecs/components.hpp"
#include "engine/ecs/world.hpp"
#include "engine/platform/env.hpp"
#include "engine/platform/platform_plugin.hpp"
#include "engine/render/gizmos.hpp"
#include "engine/ui/ui.hpp"
#include "state.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"
#include "support/world_app.hpp"
#include "world/anim.hpp"
#include "world/entities.hpp"
#include "world/input.hpp"
#include "world/mod.hpp"
#include "world/rig_debug.hpp"
#include "world/weapon.hpp"

namespace {

using engine::AnimationClip;
using engine::AnimationTargetId;
using engine::Color;
using engine::Entity;
using engine::Handle;
using engine::KeyCode;
using engine::Transform;
using engine::World;
using world::RigDebug;
using world::RigDebugHint;

// A clip that moves one target along y: y = offset + t over four seconds.
Handle<AnimationClip> rising_clip(AnimationTargetId target, float offset) {
    // The slope is one unit per second, so a bone's y minus `offset` is the clip time itself: held
    // at 0.5 s with offset 0 it reads 0.5. Two clips with different offsets can be told apart from
    // y alone.
    engine::VariableCurve c;
    c.property = engine::AnimatedProperty::Translation;
    c.times = {0.0f, 4.0f};
    c.values = {{0.0f, offset, 0.0f, 0.0f}, {0.0f, offset + 4.0f, 0.0f, 0.0f}};
    AnimationClip clip;
    clip.add_curve_to_target(target, c);
    // The handle is made straight from the clip, so the tests that use it have no load to wait
    // for.
    return Handle<AnimationClip>::from_value(std::move(clip));
}

// The world plugin headless in a state whose overlay runs, with keys through
// the headless backend and a frame clock the test sets.
class RigDebugApp {
public:
    // The variables go before the world plugin is added, so a value left in the shell cannot
    // switch the overlay on or request attacks in a test that expects it quiet.
    explicit RigDebugApp(AppState state = AppState::Characters) {
        engine::unset_env_var("PELMORA_RIGDBG");
        engine::unset_env_var("PELMORA_ATTACK");
        app.add_plugin(engine::PlatformPlugin::headless_with());
        app.add_plugin(engine::AssetPlugin{dir.path(), 1});
        app.add_plugin(engine::AnimationPlugin{});
        app.init_state(state);
        fixture::add_world(app);
        // No render plugin is added here, so the list that frame() clears and lines() reads is put
        // in by hand.
        app.world().init_resource<engine::Gizmos>();
        // It must run after the pump so that the test's clock is what later systems read, whatever
        // time was there before. The lambda holds `this`, so the fixture must stay where it was
        // built for as long as the app runs.
        app.add_systems(engine::PreUpdate, engine::system("hand_clock", [this](World& w) {
                                               w.resource_mut<engine::Time>() = clock;
                                           }).after("platform_pump_system"));
        // One frame up front lets start-up finish before a test reaches into the world.
        frame();
    }

    World& world() { return app.world(); }
    // A reference to the live resource: tests assign a whole state through it, and the next frame
    // acts on that.
    RigDebug& rd() { return world().resource_mut<RigDebug>(); }

    // One frame, 1/60 s after the last; the lines of this frame only.
    void frame(int n = 1) {
        for (int i = 0; i < n; ++i) {
            // Cleared before the update, not after, so the drawn lines are still there to inspect
            // when the call returns. After frame(5) they are those of the fifth frame.
            world().resource_mut<engine::Gizmos>().clear();
            clock.advance_by(1.0 / 60.0);
            app.update();
        }
    }
    // One frame whose clock reads `t` seconds since start-up.
    void frame_at(double t) {
        // Starting from a new Time makes the clock read exactly `t` instead of adding to the
        // frames already run. It may therefore go backwards, as it does for t = 0 after the
        // constructor's frame.
        clock = engine::Time{};
        clock.advance_by(t);
        world().resource_mut<engine::Gizmos>().clear();
        app.update();
    }
    // Taps the keys (down and up) within one frame.
    void tap(const std::vector<KeyCode>& keys) {
        // All events are queued before the update, so several keys land in the same frame. The
        // release leaves no key held, and a later tap of the same key is a new press again.
        auto* backend = world().resource<engine::Platform>().headless();
        for (KeyCode k : keys) {
            backend->push(engine::KeyboardInput{k, {}, engine::ButtonState::Pressed, false});
            backend->push(engine::KeyboardInput{k, {}, engine::ButtonState::Released, false});
        }
        frame();
    }

    // The entities are copied out, so a test can keep them and ask later whether they are still
    // alive.
    std::vector<Entity> hints() {
        std::vector<Entity> out;
        for (Entity e : world().query<Entity>(engine::With<RigDebugHint>{})) out.push_back(e);
        return out;
    }
    // This refers to the live list, which the next frame empties and refills. Copy what has to
    // outlast a frame, as in_colour() does.
    const std::vector<engine::GizmoLine>& lines() { return world().resource<engine::Gizmos>().lines; }

    // Declared before `app` and so destroyed after it: the directory outlives the asset plugin
    // that was given its path.
    testing_support::TempDir dir;
    engine::App app;
    // Advanced by the frame methods and copied over the app's Time in each update. Changing it has
    // no effect until then.
    engine::Time clock;
};

// The four fields the keys act on.
auto keyed(const RigDebug& r) { return std::make_tuple(r.pose_t, r.on, r.freeze, r.attack); }

// The same id goes into the clips' curves and the bone's AnimationTarget; that match is what lets
// a clip move the bone.
const AnimationTargetId BONE = AnimationTargetId::from_name("bone");

// A rig the animation state machine drives: its player on a child, and one
// bone that the clips move.
struct AnimatedRig {
    // `root` carries the clips and the AnimCtl, `player` the AnimationPlayer one level below, and
    // `bone` points back at `player` through its target.
    Entity root, player, bone;
};
// The two rigs of a test differ by the TwoHanded marker alone, so a difference in how they react
// to an attack comes from that marker. With just `idle` filled, a two-handed rig plays `idle` too.
AnimatedRig spawn_animated_rig(World& w, const world::AnimClips& clips, bool two_handed) {
    AnimatedRig r;
    r.root = w.spawn(clips, world::AnimCtl{}, world::Moving{}, Transform{}, engine::Visibility::Inherited);
    if (two_handed) w.insert(r.root, world::TwoHanded{});
    r.player = w.spawn_child(r.root, Transform{}, engine::Name("Armature"), engine::AnimationPlayer{});
    r.bone = w.spawn_child(r.player, Transform{}, engine::Name("bone"), engine::AnimationTarget{BONE, r.player});
    return r;
}

// Reads the local translation, which is what the clip writes, so the value does not depend on the
// placement of the parents. The bone must exist, as the pointer is not checked.
float bone_y(World& w, const AnimatedRig& r) { return w.get<Transform>(r.bone)->translation.y; }

// A node below `parent` at a local offset.
Entity node(World& w, Entity parent, const char* name, glm::vec3 at) {
    // An empty name gives an entity with no Name component at all, not one whose name is empty.
    // The report has to cope with that case.
    return name[0] == '\0' ? w.spawn_child(parent, Transform::from_translation(at))
                           : w.spawn_child(parent, Transform::from_translation(at), engine::Name(name));
}

// A held weapon's model on its own at a world placement. It has no Transform,
// so the gear systems leave its placement alone.
Entity weapon_at(World& w, const Transform& t) {
    // The world placement is given directly, so what a test writes here is what the shaft is
    // computed from.
    return w.spawn(world::WeaponModel{"Staff_04"}, engine::GlobalTransform::from(t));
}

// An absolute tolerance, enough for sums such as 1 + 0.25 + 0.2. A NaN coordinate compares false,
// so broken points never count as near.
bool near(glm::vec3 a, glm::vec3 b) { return glm::length(a - b) < 1e-5f; }

// Colours are compared exactly, with no tolerance, so a line drawn in a slightly different shade
// is left out. The matches are copies and survive the next frame.
std::vector<engine::GizmoLine> in_colour(const std::vector<engine::GizmoLine>& lines, const Color& c) {
    std::vector<engine::GizmoLine> out;
    std::copy_if(lines.begin(), lines.end(), std::back_inserter(out), [&](const auto& l) { return l.color == c; });
    return out;
}
// The direction does not matter: a link may be drawn from child to parent or the other way round.
bool has_line(const std::vector<engine::GizmoLine>& lines, glm::vec3 a, glm::vec3 b) {
    return std::any_of(lines.begin(), lines.end(), [&](const auto& l) {
        return (near(l.start, a) && near(l.end, b)) || (near(l.start, b) && near(l.end, a));
    });
}

// These have to equal the overlay's own colours to the last bit, since in_colour() sorts the lines
// by exact comparison.
const Color LEFT = Color::srgb(0.35f, 0.85f, 1.0f);
const Color RIGHT = Color::srgb(1.0f, 0.55f, 0.25f);
const Color GREY = Color::srgb(0.85f, 0.85f, 0.85f);
const Color GREEN = Color::srgb(0.3f, 1.0f, 0.4f);
const Color RED = Color::srgb(1.0f, 0.15f, 0.15f);
const Color SHAFT = Color::srgb(1.0f, 0.2f, 0.8f);

}  // namespace

// ------------------------------------------------------------------ state ---

TEST(RigDebugState, StartValuesFromTheEnvironment) {
    // A null pointer and an empty string are different cases: an unset PELMORA_RIGDBG leaves
    // everything off, while an empty one already switches the overlay on.
    struct Case {
        const char* rigdbg;  // nullptr: unset
        const char* pose_t;  // nullptr: unset
        // The values stand in the order pose_t, on, freeze, attack, was_frozen.
        RigDebug expected;
    };
    // Lower-case "freeze" anywhere in the value also freezes; "Freeze" just switches on. A time
    // that does not parse as a finite float falls back to 0, and that includes 1e39, which is
    // beyond the largest float of about 3.4e38. Finite times are kept even outside the 0 to 4 that
    // the step keys work in.
    const Case cases[] = {
        {nullptr, nullptr, {}},
        {"", nullptr, {0.0f, true, false, false, false}},
        {"Freeze", nullptr, {0.0f, true, false, false, false}},
        {"freeze", nullptr, {0.0f, true, true, false, false}},
        {"xfreezex", nullptr, {0.0f, true, true, false, false}},
        {nullptr, "1.5", {}},  // the time alone switches nothing on
        {"1", "1.5", {1.5f, true, false, false, false}},
        {"1", " 1.5", {0.0f, true, false, false, false}},  // read whole, not trimmed
        {"1", "abc", {0.0f, true, false, false, false}},
        {"1", "10", {10.0f, true, false, false, false}},  // not clamped
        {"1", "-2", {-2.0f, true, false, false, false}},
        // A NaN would stay whatever the step keys do; infinities alike.
        {"1", "nan", {0.0f, true, false, false, false}},
        {"1", "-inf", {0.0f, true, false, false, false}},
        {"1", "1e39", {0.0f, true, false, false, false}},
    };
    for (const Case& c : cases) {
        // Both variables are set or removed in each round, so a row never sees what the row before
        // it left.
        if (c.rigdbg)
            engine::set_env_var("PELMORA_RIGDBG", c.rigdbg);
        else
            engine::unset_env_var("PELMORA_RIGDBG");
        if (c.pose_t)
            engine::set_env_var("PELMORA_POSE_T", c.pose_t);
        else
            engine::unset_env_var("PELMORA_POSE_T");
        EXPECT_EQ(world::rig_debug_from_env(), c.expected)
            << (c.rigdbg ? c.rigdbg : "(unset)") << " / " << (c.pose_t ? c.pose_t : "(unset)");
    }
    // The environment belongs to the whole process, so the variables are removed again for the
    // tests that follow.
    engine::unset_env_var("PELMORA_RIGDBG");
    engine::unset_env_var("PELMORA_POSE_T");
}

TEST(RigDebugKeys, EachKeyInEachState) {
    // A step is 1/24 s. The exact float is asserted first because the rows below compute their
    // expected times from S and compare without tolerance.
    constexpr float S = world::RIG_POSE_STEP;
    ASSERT_EQ(S, 0.041666668f);
    using K = KeyCode;
    struct Case {
        const char* what;
        RigDebug start;
        std::vector<KeyCode> keys;
        RigDebug expected;                   // was_frozen not compared
        // Left empty where the row makes no statement about the request; the one-handed rig is
        // checked in every row regardless.
        std::optional<bool> requested = {};  // an attack request on the two-handed rig
        bool captured = false;
    };
    // Where keys share a frame, the order in which the overlay handles them decides, not the order
    // of the taps. F10 and F9 freeze first, so F10 then finds the freeze and resets the time. From
    // 0, a step back stays at 0 and the step forward then gives S; the reverse order would end at
    // 0. Going forward is capped at 4, so 10 drops to 4, but going back from 10 gives 10 - S with
    // no cap.
    const Case cases[] = {
        {"F8 on", {0.5f, false, false, false}, {K::F8}, {0.5f, true, false, false}, false},
        {"F8 off keeps attack", {0.5f, true, true, true}, {K::F8}, {0.5f, false, false, true}, false},
        {"F9 freezes", {0.5f, true, false, false}, {K::F9}, {0.5f, true, true, false}, false},
        {"F9 thaws, attack cleared", {0.5f, true, true, true}, {K::F9}, {0.5f, true, false, false}},
        {"F9 and F10 in one frame", {1.0f, true, false, false}, {K::F10, K::F9}, {0.0f, true, true, true}, true},
        {"F10 not frozen", {1.0f, true, false, false}, {K::F10}, {1.0f, true, false, false}, true},
        {"off: F9, F10, steps",
         {1.0f, false, false, false},
         {K::F9, K::F10, K::Period},
         {1.0f, false, false, false},
         false},
        {"steps need the freeze", {1.0f, true, false, false}, {K::Period, K::Comma}, {1.0f, true, false, false}},
        {"0 stays 0", {0.0f, true, true, false}, {K::Comma}, {0.0f, true, true, false}},
        {"3.99 forward is 4", {3.99f, true, true, false}, {K::Period}, {4.0f, true, true, false}},
        {"4 stays 4", {4.0f, true, true, false}, {K::NumpadAdd}, {4.0f, true, true, false}},
        {"from 10 forward", {10.0f, true, true, false}, {K::Equal}, {4.0f, true, true, false}},
        {"from 10 back", {10.0f, true, true, false}, {K::Minus}, {10.0f - S, true, true, false}},
        {"back, then forward", {0.0f, true, true, false}, {K::Period, K::Comma}, {S, true, true, false}},
        {"one step back per frame", {1.0f, true, true, false}, {K::Comma, K::Minus}, {1.0f - S, true, true, false}},
        {"one step forward per frame",
         {1.0f, true, true, false},
         {K::Period, K::Equal, K::NumpadAdd},
         {1.0f + S, true, true, false}},
        {"captured", {0.5f, false, false, false}, {K::F8}, {0.5f, false, false, false}, false, true},
        {"captured, on", {0.5f, true, true, false}, {K::F8, K::F10, K::Period}, {0.5f, true, true, false}, false, true},
    };

    RigDebugApp t;
    World& w = t.world();
    // Rigs without clips: the state machine leaves their requests alone.
    const Entity two = w.spawn(world::AnimCtl{}, world::TwoHanded{}, Transform{});
    const Entity one = w.spawn(world::AnimCtl{}, Transform{});
    for (const Case& c : cases) {
        // Set before the tap, because the keys are read in the very frame that tap() runs.
        w.resource_mut<world::input::KeyboardCaptured>().value = c.captured;
        t.rd() = c.start;
        // Nothing consumes the request on a rig without clips, so one from an earlier row would
        // still be there and pass for a new one.
        w.get_mut<world::AnimCtl>(two)->attack_pending = false;
        t.tap(c.keys);
        // was_frozen is left out because the frame itself may set it once the state is frozen.
        EXPECT_EQ(keyed(t.rd()), keyed(c.expected)) << c.what;
        if (c.requested) {
            EXPECT_EQ(w.get<world::AnimCtl>(two)->attack_pending, *c.requested) << c.what;
        }
        // A one-handed rig gets no request in any row, not even where F10 triggers the two-handed
        // one.
        EXPECT_FALSE(w.get<world::AnimCtl>(one)->attack_pending) << c.what;
    }
}

TEST(RigDebugKeys, HintMadeOnceRemovedByF8AndLeftBehindOutsideItsStates) {
    RigDebugApp t;
    World& w = t.world();
    t.frame(3);
    EXPECT_TRUE(t.hints().empty()) << "off: no hint";

    // First case: the key arrives while something else owns the keyboard, such as a text field,
    // and must not reach the overlay.
    w.resource_mut<world::input::KeyboardCaptured>().value = true;
    t.tap({KeyCode::F8});
    t.frame();
    EXPECT_TRUE(t.hints().empty()) << "a captured keyboard neither switches on nor makes the hint";
    w.resource_mut<world::input::KeyboardCaptured>().value = false;

    t.tap({KeyCode::F8});
    // Several frames with the overlay on, so a hint spawned anew in each frame would show up as
    // more than one.
    t.frame(5);
    const auto hints = t.hints();
    ASSERT_EQ(hints.size(), 1u);
    // The handle in `hints` is taken once and reused below to show that the entity itself is gone
    // after F8, not just its marker.
    const auto* n = w.get<engine::ui::Node>(hints[0]);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->position_type, engine::ui::PositionType::Absolute);
    EXPECT_EQ(n->left, engine::ui::Val::Percent(38.0f));
    EXPECT_EQ(n->top, engine::ui::Val::Px(10.0f));
    // With the other sides and the width left automatic, the left and top offsets alone place the
    // hint and its text decides how wide it is.
    EXPECT_TRUE(n->right.is_auto() && n->bottom.is_auto() && n->width.is_auto());
    EXPECT_EQ(w.get<engine::ui::TextFont>(hints[0])->font_size, 13.0f);
    EXPECT_EQ(w.get<engine::ui::TextColor>(hints[0])->color, Color::srgb(1.0f, 0.9f, 0.4f));
    // The hint is a root of its own, so removing some screen's tree does not take it along.
    EXPECT_EQ(w.parent_of(hints[0]), Entity::null());

    w.resource_mut<world::input::KeyboardCaptured>().value = true;
    t.tap({KeyCode::F8});
    t.frame();
    EXPECT_EQ(t.hints().size(), 1u) << "nor removes it";
    w.resource_mut<world::input::KeyboardCaptured>().value = false;

    t.tap({KeyCode::F8});
    t.frame();
    EXPECT_TRUE(t.hints().empty());
    EXPECT_FALSE(w.alive(hints[0]));

    // Kept as it is: the hint is no state's, so it outlives the states the overlay runs in.
    t.tap({KeyCode::F8});
    t.frame();
    ASSERT_EQ(t.hints().size(), 1u);
    // The change is only queued here; the frames that follow carry it out and give any clean-up of
    // the old state time to run.
    w.resource_mut<engine::NextState<AppState>>().set(AppState::Intro);
    t.frame(3);
    EXPECT_EQ(t.hints().size(), 1u);
}

TEST(RigDebugKeys, HintText) {
    RigDebugApp t;
    World& w = t.world();
    // at(0) throws when there is no hint, so a missing hint fails the test cleanly instead of
    // reading past the end.
    auto text = [&] { return w.get<engine::ui::Text>(t.hints().at(0))->text; };
    t.tap({KeyCode::F8});
    t.frame();
    EXPECT_EQ(text(), "RIG DBG  t=0.000s   [F8] bones  [F9] freeze  [,/.] step  [F10] attack");
    // The freeze comes first in its own frame, as a step has no effect without it. One step from 0
    // is 0.0417 s, shown as 0.042.
    t.tap({KeyCode::F9});
    t.tap({KeyCode::Period});
    // One more frame, so the text has had a whole frame to follow the keys before it is read.
    t.frame();
    EXPECT_EQ(text(), "RIG DBG  t=0.042s  (FROZEN)   [F8] bones  [F9] freeze  [,/.] step  [F10] attack");
}

// ----------------------------------------------------------------- freeze ---

TEST(RigDebugFreeze, HoldsEveryAnimationAndResumesOnce) {
    RigDebugApp t;
    World& w = t.world();
    world::AnimClips clips;
    // Both rigs get the same clip, so the same y is expected of both while they are held.
    clips.idle = rising_clip(BONE, 0.0f);
    const AnimatedRig staff = spawn_animated_rig(w, clips, true);
    const AnimatedRig bare = spawn_animated_rig(w, clips, false);
    t.frame(3);
    // The clip has to be running before the hold, or the frames below would pass on a rig that
    // never moved.
    ASSERT_GT(bone_y(w, bare), 0.0f) << "the idle clip plays";

    // Thirty frames are half a second, in which a running clip would climb by 0.5. The comparison
    // can be exact because 0.5 of 4 s is the fraction 0.125, which a float holds without rounding.
    t.rd() = RigDebug{0.5f, true, true, false, false};
    for (int i = 0; i < 30; ++i) {
        t.frame();
        ASSERT_EQ(bone_y(w, staff), 0.5f) << "frame " << i;
        ASSERT_EQ(bone_y(w, bare), 0.5f) << "frame " << i;
    }
    // was_frozen remembers that the players were paused by the hold. It is what lets the first
    // unfrozen frame resume them and the later ones do nothing.
    EXPECT_TRUE(t.rd().was_frozen);
    EXPECT_TRUE(w.get<engine::AnimationPlayer>(bare.player)->all_paused());

    // A step moves every held animation.
    t.tap({KeyCode::Period});
    t.frame();
    // Compared with float tolerance, since the step of 1/24 s is rounded and the interpolation may
    // round again.
    EXPECT_FLOAT_EQ(bone_y(w, staff), 0.5f + world::RIG_POSE_STEP);
    EXPECT_FLOAT_EQ(bone_y(w, bare), 0.5f + world::RIG_POSE_STEP);

    // F9: everything runs on from where it was held, resumed once.
    t.tap({KeyCode::F9});
    t.frame();
    EXPECT_FALSE(t.rd().was_frozen);
    EXPECT_FALSE(w.get<engine::AnimationPlayer>(staff.player)->all_paused());
    // Taken after the release, so a rise from here on is the clip playing and not the last step
    // showing late.
    const float from = bone_y(w, bare);
    t.frame(3);
    EXPECT_GT(bone_y(w, bare), from);
    // A pause from elsewhere stands for any other system's. If the overlay resumed players in each
    // unfrozen frame instead of once, this pause would be undone.
    w.get_mut<engine::AnimationPlayer>(bare.player)->pause_all();
    t.frame(3);
    EXPECT_TRUE(w.get<engine::AnimationPlayer>(bare.player)->all_paused()) << "later unfrozen frames leave players be";

    // F8 while frozen ends the hold the same way.
    w.get_mut<engine::AnimationPlayer>(bare.player)->resume_all();
    // The new state has was_frozen false, so this starts a second hold from scratch, at 1.0.
    t.rd() = RigDebug{1.0f, true, true, false, false};
    t.frame(2);
    EXPECT_EQ(bone_y(w, bare), 1.0f);
    // F8 clears the freeze along with the overlay, so the release has to work even though the
    // overlay is already off when it happens.
    t.tap({KeyCode::F8});
    t.frame(3);
    EXPECT_FALSE(t.rd().was_frozen);
    EXPECT_GT(bone_y(w, bare), 1.0f);
}

TEST(RigDebugFreeze, F10WhileFrozenHoldsTheTwoHandedAttackAtItsStart) {
    RigDebugApp t;
    World& w = t.world();
    world::AnimClips clips;
    clips.idle = rising_clip(BONE, 0.0f);
    // Offset 10 keeps the attack apart from idle: y is 10 at the attack's start, 0 at idle's, and
    // something between if the two were blended.
    clips.attack_2h = rising_clip(BONE, 10.0f);
    const AnimatedRig staff = spawn_animated_rig(w, clips, true);
    const AnimatedRig bare = spawn_animated_rig(w, clips, false);
    t.rd() = RigDebug{0.5f, true, true, false, false};
    t.frame(2);
    ASSERT_EQ(bone_y(w, staff), 0.5f);

    t.tap({KeyCode::F10});
    t.frame();
    EXPECT_TRUE(t.rd().attack);
    // F10 during a freeze moves the shared pose time to 0, so the one-handed rig's idle is now
    // held at 0 as well, although it does not attack.
    EXPECT_EQ(t.rd().pose_t, 0.0f);
    // A second of frames: past the attack's own length, restarted and held at 0 throughout.
    for (int i = 0; i < 60; ++i) {
        // Exact values in each frame rule out both a slip of the clip time when the attack
        // restarts and a frame in which idle shows through.
        t.frame();
        ASSERT_EQ(bone_y(w, staff), 10.0f) << "frame " << i;
        ASSERT_EQ(bone_y(w, bare), 0.0f) << "frame " << i;
    }
    // The machine has to remain in the attack; a pose at 10 alone would not say which state drives
    // it.
    EXPECT_EQ(w.get<world::AnimCtl>(staff.root)->state, world::AnimState::Attack);
    EXPECT_NE(w.get<world::AnimCtl>(bare.root)->state, world::AnimState::Attack);
}

TEST(RigDebugFreeze, AttackRetriggerFollowsTheFrameClock) {
    RigDebugApp t;
    World& w = t.world();
    const Entity two = w.spawn(world::AnimCtl{}, world::TwoHanded{}, Transform{});
    const Entity one = w.spawn(world::AnimCtl{}, Transform{});
    // Reads the two-handed rig's request and clears it in one go. The rigs have no clips, so
    // nothing else would take it back, and the one-handed rig is checked along the way.
    auto fired = [&] {
        const bool f = w.get<world::AnimCtl>(two)->attack_pending;
        w.get_mut<world::AnimCtl>(two)->attack_pending = false;
        EXPECT_FALSE(w.get<world::AnimCtl>(one)->attack_pending);
        return f;
    };
    // `at` is the absolute clock reading for the frame, not the time since the step before.
    struct Step {
        double at;
        RigDebug rd;
        bool env;  // PELMORA_ATTACK present (empty)
        bool fires;
    };
    const RigDebug attack{0.0f, true, true, true, false};
    const RigDebug held{0.0f, true, true, false, false};
    // After the request at 0.00 the next is due at 0.30, so 0.29 is too early. From 0.70 to 1.10
    // more than that has passed since the last one, so those rows stay silent for want of a
    // condition and not because of the wait. The variable can stand in for the attack flag, but on
    // and freeze are still needed: 1.40 is 0.2 s after 1.20 and silent, 1.50 fires.
    const Step steps[] = {
        {0.0, attack, false, true},
        {0.29, attack, false, false},
        {0.30, attack, false, true},
        {0.45, attack, false, false},
        {0.70, {0.0f, false, true, true, false}, false, false},   // off
        {0.80, {0.0f, true, false, true, false}, false, false},   // not frozen
        {0.90, held, false, false},                               // no attack, no variable
        {1.00, {0.0f, false, false, false, false}, true, false},  // the variable alone does nothing while off
        {1.10, {0.0f, true, false, false, false}, true, false},   // nor while not frozen
        {1.20, held, true, true},
        {1.40, held, true, false},
        {1.50, held, true, true},
    };
    for (const Step& s : steps) {
        // Set anew for each step and felt in the same frame, so the variable is looked up while
        // running and not just at start-up. Its presence counts, even when empty.
        if (s.env)
            engine::set_env_var("PELMORA_ATTACK", "");
        else
            engine::unset_env_var("PELMORA_ATTACK");
        t.rd() = s.rd;
        // Called for its side effect: it drops any request still standing, so the check after the
        // frame sees that frame's alone.
        fired();
        t.frame_at(s.at);
        EXPECT_EQ(fired(), s.fires) << "at " << s.at;
    }
    engine::unset_env_var("PELMORA_ATTACK");
}

// ------------------------------------------------------------------ shaft ---

TEST(RigDebugShaft, FromTheWeaponsWorldTransform) {
    struct Case {
        const char* what;
        Transform t;
        glm::vec3 a, b;
    };
    // Under this turn the lower end at local y = -0.8 lands at x = +0.8 and the upper end at 0.7
    // lands at x = -0.7.
    const glm::quat turn = glm::angleAxis(glm::radians(90.0f), glm::vec3(0, 0, 1));  // local +Y to world -X
    // Only the centre of the shaft follows the scale, not its length. At scale 1 it lies 0.05
    // below the origin with 0.75 to either side. At scale 2 and y = 2 the centre is 2 - 0.1 = 1.9,
    // so the ends are 1.15 and 2.65.
    const Case cases[] = {
        {"identity", Transform{}, {0.0f, -0.8f, 0.0f}, {0.0f, 0.7f, 0.0f}},
        {"a quarter turn", Transform::from_rotation(turn), {0.8f, 0.0f, 0.0f}, {-0.7f, 0.0f, 0.0f}},
        // Centred 0.1 world units off the origin, but still 1.5 long.
        {"scale 2",
         Transform::from_xyz(1.0f, 2.0f, 3.0f).with_scale(glm::vec3(2.0f)),
         {1.0f, 1.15f, 3.0f},
         {1.0f, 2.65f, 3.0f}},
    };
    for (const Case& c : cases) {
        const auto s = world::shaft_world(engine::GlobalTransform::from(c.t));
        // The result is optional, so it has to be asserted before the points are read.
        ASSERT_TRUE(s) << c.what;
        EXPECT_TRUE(near(s->a, c.a) && near(s->b, c.b))
            << c.what << ": " << fmt::format("({},{},{}) ({},{},{})", s->a.x, s->a.y, s->a.z, s->b.x, s->b.y, s->b.z);
    }
    // No usable rotation: no shaft rather than NaN points.
    EXPECT_FALSE(world::shaft_world(engine::GlobalTransform::from(Transform{}.with_scale(glm::vec3(0.0f)))));
    // A single flattened axis is enough to refuse the shaft, here the one it runs along, even
    // though x and z are still sound.
    EXPECT_FALSE(world::shaft_world(engine::GlobalTransform::from(Transform{}.with_scale({1.0f, 0.0f, 1.0f}))));
    // glm fills the diagonal with NaN, which stands for a placement that went wrong upstream.
    EXPECT_FALSE(world::shaft_world(engine::GlobalTransform(glm::mat4(NAN))));
}

// ---------------------------------------------------------------- drawing ---

TEST(RigDebugDraw, JointsLinksAndCrosses) {
    RigDebugApp t;
    World& w = t.world();
    // AnimCtl is what makes this entity an animated rig to the overlay; the joints below are then
    // found by name.
    const Entity rig = w.spawn(world::AnimCtl{}, Transform{});
    // Offsets add up along the chain: hips at y = 1, spine_pivot at 1.25, both shoulders at 1.45.
    // shoulder_r reaches x = -0.25 as -0.1 from the collar and -0.15 of its own.
    const Entity hips = node(w, rig, "hips", {0.0f, 1.0f, 0.0f});
    const Entity spine = node(w, hips, "spine_pivot", {0.0f, 0.25f, 0.0f});
    node(w, spine, "shoulder_l", {0.25f, 0.2f, 0.0f});
    const Entity collar = node(w, spine, "collar", {-0.1f, 0.2f, 0.0f});  // not a joint
    const Entity shoulder_r = node(w, collar, "shoulder_r", {-0.15f, 0.0f, 0.0f});
    node(w, shoulder_r, "hand_r", {0.0f, -0.45f, 0.0f});
    node(w, hips, "leg_l_pivot", {0.1f, 0.0f, 0.0f});
    node(w, hips, "leg_r_pivot", {-0.1f, 0.0f, 0.0f});
    // Named joints below an entity that is no animated rig are not drawn.
    node(w, w.spawn(Transform{}), "hips", {5.0f, 0.0f, 0.0f});

    // Two frames with the overlay off also give the nodes' world placements time to settle before
    // anything is drawn from them.
    t.frame(2);
    EXPECT_TRUE(t.lines().empty()) << "off: nothing";

    t.rd().on = true;
    t.frame();
    const auto& lines = t.lines();
    const auto left = in_colour(lines, LEFT), right = in_colour(lines, RIGHT), grey = in_colour(lines, GREY);
    // The three colours add up to the whole list, so there is no line in any other colour that the
    // checks below would miss.
    EXPECT_EQ(left.size() + right.size() + grey.size(), lines.size());
    // Links only where the direct parent is a joint too: shoulder_r hangs on the collar.
    ASSERT_EQ(left.size(), 1u);
    EXPECT_TRUE(has_line(left, {0.25f, 1.45f, 0.0f}, {0.0f, 1.25f, 0.0f}));
    ASSERT_EQ(right.size(), 1u);
    EXPECT_TRUE(has_line(right, {-0.25f, 1.0f, 0.0f}, {-0.25f, 1.45f, 0.0f}));
    // The pivots end in "_pivot": grey like the spine.
    EXPECT_EQ(grey.size(), 3u + 7u * 2u);
    EXPECT_TRUE(has_line(grey, {0.0f, 1.25f, 0.0f}, {0.0f, 1.0f, 0.0f}));
    EXPECT_TRUE(has_line(grey, {0.1f, 1.0f, 0.0f}, {0.0f, 1.0f, 0.0f}));
    EXPECT_TRUE(has_line(grey, {-0.1f, 1.0f, 0.0f}, {0.0f, 1.0f, 0.0f}));
    // The link must not jump over the collar to the next joint further up.
    EXPECT_FALSE(has_line(lines, {-0.25f, 1.45f, 0.0f}, {0.0f, 1.25f, 0.0f}));
    // Crosses: two horizontal strokes, 0.06 long.
    EXPECT_TRUE(has_line(grey, {-0.03f, 1.0f, 0.0f}, {0.03f, 1.0f, 0.0f}));
    EXPECT_TRUE(has_line(grey, {0.0f, 1.0f, -0.03f}, {0.0f, 1.0f, 0.03f}));
    // The cross on shoulder_r is grey although links on that side are orange: the side colours are
    // for links alone.
    EXPECT_TRUE(has_line(grey, {-0.28f, 1.45f, 0.0f}, {-0.22f, 1.45f, 0.0f}));

    t.rd().on = false;
    t.frame();
    EXPECT_TRUE(t.lines().empty());
}

TEST(RigDebugDraw, ShaftsAndTheLeftHandsLink) {
    RigDebugApp t;
    World& w = t.world();
    // The shaft runs from (0, -0.75, 0) to (0, 0.75, 0); the hand is beside its middle.
    weapon_at(w, Transform::from_xyz(0.0f, 0.05f, 0.0f));
    const Entity staff_rig = w.spawn(world::AnimCtl{}, world::TwoHanded{}, Transform{});
    // No offset is given because the loop below places this hand anew for each case.
    const Entity hand = node(w, staff_rig, "hand_l", {});
    const Entity sword_rig = w.spawn(world::AnimCtl{}, Transform{});
    // This hand is 0.01 from the shaft and would earn a green link if the link were not limited to
    // two-handed rigs.
    node(w, sword_rig, "hand_l", {0.01f, 0.0f, 0.0f});
    t.rd().on = true;

    struct Case {
        float off;  // from the shaft, along x
        const Color* link;
    };
    // Both limits are inclusive: up to 0.06 the hand counts as on the shaft, up to 1.5 it is
    // linked in red, and beyond that the weapon is taken as out of reach and there is no link.
    const Case cases[] = {{0.0f, &GREEN}, {0.06f, &GREEN}, {0.0601f, &RED}, {1.5f, &RED}, {1.51f, nullptr}};
    for (const Case& c : cases) {
        w.get_mut<Transform>(hand)->translation = {c.off, 0.0f, 0.0f};
        // A moved Transform reaches the world placement through propagation, so a second frame
        // makes sure the overlay draws from the new one.
        t.frame(2);
        const auto green = in_colour(t.lines(), GREEN), red = in_colour(t.lines(), RED);
        // Checked over both colours, so a link in the wrong one, or a second link, cannot slip
        // through.
        ASSERT_EQ(green.size() + red.size(), c.link != nullptr ? 1u : 0u) << c.off;
        if (c.link != nullptr) {
            const auto& link = c.link == &GREEN ? green : red;
            ASSERT_EQ(link.size(), 1u) << c.off;
            // The link ends at the shaft's closest point, which is the origin here, and not at
            // either end of the shaft.
            EXPECT_TRUE(near(link[0].start, {c.off, 0.0f, 0.0f}) && near(link[0].end, {0.0f, 0.0f, 0.0f})) << c.off;
        }
        const auto shaft = in_colour(t.lines(), SHAFT);
        EXPECT_EQ(shaft.size(), 1u + 3u * 32u) << "the shaft and three circles at its end";
        EXPECT_TRUE(has_line(shaft, {0.0f, -0.75f, 0.0f}, {0.0f, 0.75f, 0.0f}));
        for (const auto& l : shaft) {
            // The shaft line is recognised by its lower end and skipped; the rest are circle
            // segments, which must start 0.05 from the upper end.
            if (near(l.start, {0.0f, -0.75f, 0.0f})) continue;
            EXPECT_NEAR(glm::length(l.start - glm::vec3(0.0f, 0.75f, 0.0f)), 0.05f, 1e-5f);
        }
    }

    // A neighbour's weapon within reach gets its own link; a weapon without a
    // usable placement gets nothing at all.
    w.get_mut<Transform>(hand)->translation = {0.06f, 0.0f, 0.0f};
    // The hand at 0.06 is 0.94 from this shaft, so it is in reach but red, while the first
    // weapon's link stays green.
    weapon_at(w, Transform::from_xyz(1.0f, 0.05f, 0.0f));
    // At 0.04 from the hand this one would give a second green link if its zero scale were not
    // rejected.
    weapon_at(w, Transform::from_xyz(0.1f, 0.05f, 0.0f).with_scale(glm::vec3(0.0f)));
    t.frame(2);
    const auto green = in_colour(t.lines(), GREEN), red = in_colour(t.lines(), RED);
    ASSERT_EQ(green.size(), 1u);
    ASSERT_EQ(red.size(), 1u);
    EXPECT_TRUE(near(red[0].end, {1.0f, 0.0f, 0.0f}));
    // Two usable weapons with 97 lines apiece, the shaft and 96 circle segments; the flattened one
    // adds none.
    EXPECT_EQ(in_colour(t.lines(), SHAFT).size(), 2u * 97u);
    for (const auto& l : t.lines()) {
        // One check covers six coordinates, because a NaN or an infinity in any of them makes the
        // sum non-finite too.
        EXPECT_TRUE(std::isfinite(l.start.x + l.start.y + l.start.z + l.end.x + l.end.y + l.end.z));
    }
}

// ----------------------------------------------------------------- report ---

namespace {

// A two-handed rig with hands, shoulders, spine and a weapon whose shaft runs
// upright through the left hand:
//   hips (0, 1, 0), spine_pivot (0, 1.25, 0), neck (0, 1.5, 0),
//   shoulder_l (0.25, 1.45, 0) → hand_l (0.25, 1, 0.25),
//   shoulder_r (-0.25, 1.45, 0) → hand_r (-0.25, 1, 0.25);
// the shaft from (0.25, 0.25, 0.25) to (0.25, 1.75, 0.25).
struct ReportRig {
    // hand_r is handed out so that a test can despawn it and see what is still reported without
    // it.
    Entity root, hand_r;
};
// The first three ids match bones of the rig. T_TAIL has no bone, so a channel for it must come
// out as an orphan.
const AnimationTargetId T_HIPS = AnimationTargetId::from_name("hips");
const AnimationTargetId T_SPINE = AnimationTargetId::from_name("spine_pivot");
const AnimationTargetId T_HAND = AnimationTargetId::from_name("hand_l");
const AnimationTargetId T_TAIL = AnimationTargetId::from_name("tail");

// The targets name `root` as their player, but it is spawned without an AnimationPlayer, and the
// bones keep the placements listed above.
ReportRig spawn_report_rig(World& w, Handle<AnimationClip> idle_2h, bool with_neck = true) {
    world::AnimClips clips;
    clips.idle_2h = std::move(idle_2h);
    const Entity root = w.spawn(clips, world::AnimCtl{}, world::TwoHanded{}, Transform{});
    auto target = [&](Entity e, AnimationTargetId id) { w.insert(e, engine::AnimationTarget{id, root}); };
    const Entity hips = node(w, root, "hips", {0.0f, 1.0f, 0.0f});
    target(hips, T_HIPS);
    // The quotes in this name check that the report escapes them; the node after it has no name
    // and must appear as "".
    target(node(w, root, "strap \"x\"", {}), AnimationTargetId::from_name("strap"));
    target(node(w, root, "", {}), AnimationTargetId::from_name("unnamed"));
    const Entity spine = node(w, hips, "spine_pivot", {0.0f, 0.25f, 0.0f});
    target(spine, T_SPINE);
    if (with_neck) node(w, spine, "neck", {0.0f, 0.25f, 0.0f});
    const Entity sl = node(w, spine, "shoulder_l", {0.25f, 0.2f, 0.0f});
    const Entity sr = node(w, spine, "shoulder_r", {-0.25f, 0.2f, 0.0f});
    target(node(w, sl, "hand_l", {0.0f, -0.45f, 0.25f}), T_HAND);
    // Like the shoulders and the neck, this hand has no AnimationTarget. It therefore appears
    // among the joints but not in the list of rig targets.
    const Entity hand_r = node(w, sr, "hand_r", {0.0f, -0.45f, 0.25f});
    return {root, hand_r};
}

Handle<AnimationClip> idle_2h_clip() {
    // One key is enough, since the report counts channels and looks up their targets; the values
    // themselves do not matter to it.
    engine::VariableCurve c;
    c.times = {0.0f};
    c.values = {glm::vec4(0.0f)};
    AnimationClip clip;
    // Four channels, of which spine, hips and hand find a bone and tail does not, hence "3 bound,
    // 1 orphan" in the report.
    for (AnimationTargetId id : {T_SPINE, T_TAIL, T_HIPS, T_HAND}) clip.add_curve_to_target(id, c);
    return Handle<AnimationClip>::from_value(std::move(clip));
}

std::vector<std::string> rigdbg_lines(const testing_support::LogCapture& log) {
    std::vector<std::string> out;
    // The order of the log is kept, and lines from other systems are dropped so that they cannot
    // disturb an exact comparison.
    for (const std::string& l : log.lines())
        if (l.starts_with("[rigdbg]")) out.push_back(l);
    return out;
}

}  // namespace

TEST(RigDebugReport, ByteExactForOneRigAndItsWeapon) {
    RigDebugApp t;
    World& w = t.world();
    spawn_report_rig(w, idle_2h_clip());
    // At y = 1.05 the shaft's centre is at 1.0, level with the left hand and passing through it.
    weapon_at(w, Transform::from_xyz(0.25f, 1.05f, 0.25f));
    weapon_at(w, Transform::from_xyz(3.0f, 1.05f, 0.25f));                               // out of reach
    weapon_at(w, Transform::from_xyz(0.25f, 1.05f, 0.25f).with_scale(glm::vec3(0.0f)));  // no usable placement
    // A one-handed rig with the same bones is never reported.
    const Entity sword = w.spawn(world::AnimClips{}, world::AnimCtl{}, Transform{});
    node(w, sword, "hand_l", {});
    node(w, sword, "hand_r", {});
    // A frame before the capture settles the world placements, so the very first report already
    // has the right numbers.
    t.frame();

    // With the bare message as the pattern, "[rigdbg]" stands at the start of a line, which is
    // what rigdbg_lines() looks for.
    testing_support::LogCapture log("%v");
    t.rd() = RigDebug{0.5f, true, true, false, false};
    t.frame();
    // In the seg lines, t is the place along the segment and not the pose time. The left arm ends
    // on the shaft, so 0 at t = 1; the right arm is nearest at its hand, 0.5 away in x. The torso
    // runs parallel to the shaft at sqrt(0.25² + 0.25²) = 0.354, so its start already gives the
    // minimum. Of the rig targets, siblings come last-spawned first and a parent before what hangs
    // below it.
    const std::vector<std::string> expected = {
        "[rigdbg] BIND idle_2h: 4 channels, 3 bound, 1 orphan",
        "[rigdbg]   orphan target " + T_TAIL.debug_text(),
        R"([rigdbg]   rig targets: ["", "strap \"x\"", "hips", "spine_pivot", "hand_l"])",
        "[rigdbg] t=0.500 hand_l=(0.250,1.000,0.250) hand_r=(-0.250,1.000,0.250)",
        "[rigdbg]   hips=(0.000,1.000,0.000)",
        "[rigdbg]   spine_pivot=(0.000,1.250,0.000)",
        "[rigdbg]   shoulder_l=(0.250,1.450,0.000)",
        "[rigdbg]   shoulder_r=(-0.250,1.450,0.000)",
        "[rigdbg]   neck=(0.000,1.500,0.000)",
        "[rigdbg]   shaft c=(0.250,1.000,0.250) dir=(0.000,1.000,0.000)",
        "[rigdbg]   hand_l->shaft=0.000  hand_r->shaft=0.500",
        "[rigdbg]   seg arm_l: min=0.000 at t=1.00",
        "[rigdbg]   seg arm_r: min=0.500 at t=1.00",
        "[rigdbg]   seg torso: min=0.354 at t=0.00",
    };
    // The whole list is compared, so a line too many, from the far weapon or the one-handed rig,
    // fails as surely as a wrong digit.
    EXPECT_EQ(rigdbg_lines(log), expected);
}

TEST(RigDebugReport, ThrottledToPoseChangesAndEveryThirtiethFrame) {
    RigDebugApp t;
    World& w = t.world();
    const ReportRig rig = spawn_report_rig(w, idle_2h_clip());
    t.frame();

    testing_support::LogCapture log("%v");
    // A pose report has a single line that begins with its time, so counting those counts reports;
    // binding lines are left out.
    auto reports = [&] {
        const auto lines = rigdbg_lines(log);
        return std::count_if(lines.begin(), lines.end(), [](const auto& l) { return l.starts_with("[rigdbg] t="); });
    };
    // Forty frames are more than the interval of thirty, so the silence is down to the missing
    // freeze.
    t.rd() = RigDebug{0.5f, true, false, false, false};
    t.frame(40);
    EXPECT_TRUE(rigdbg_lines(log).empty()) << "on but not frozen: nothing";

    t.rd().freeze = true;
    t.frame();
    EXPECT_EQ(reports(), 1);
    // Frames 2 to 30 of the freeze are silent; the one after them, thirty after the first report,
    // writes again.
    t.frame(29);
    EXPECT_EQ(reports(), 1);
    t.frame();
    EXPECT_EQ(reports(), 2) << "the 30th frozen frame";
    t.frame(5);
    // Just five frames after the last report, so the regular interval cannot be what causes the
    // next one. The time goes from 0.5 to 0.542.
    t.tap({KeyCode::Period});
    t.frame();
    EXPECT_EQ(reports(), 3) << "a step reports in its frame or the next";
    const auto lines = rigdbg_lines(log);
    EXPECT_TRUE(
        std::any_of(lines.begin(), lines.end(), [](const auto& l) { return l.starts_with("[rigdbg] t=0.542"); }));

    // Without both hands only the binding is written, and in every frame, as
    // no report reaches the joints.
    w.despawn(rig.hand_r);
    // The new time would call for a pose report if the rig still had both hands.
    t.rd().pose_t = 1.0f;
    const auto before = rigdbg_lines(log).size();
    t.frame(3);
    const auto after = rigdbg_lines(log);
    // Three frames with three binding lines in each: the channel counts, the orphan and the rig
    // targets.
    ASSERT_EQ(after.size(), before + 3u * 3u);
    EXPECT_EQ(after.back().substr(0, 24), "[rigdbg]   rig targets: ");
    EXPECT_EQ(reports(), 3);
}

TEST(RigDebugReport, BadRigsAndClips) {
    RigDebugApp t;
    World& w = t.world();
    // A clip that never loads, a rig without a neck, a rig with no joints at all,
    // and one whose clips have no idle_2h.
    auto& server = w.resource_mut<engine::AssetServer>();
    // The test's directory has no such file, so the handle is set but its clip never arrives. That
    // is a different case from the empty slot of the next rig.
    spawn_report_rig(w, server.load<AnimationClip>("models/anims.glb#Animation6"), false);
    const Entity bare = w.spawn(world::AnimClips{}, world::AnimCtl{}, world::TwoHanded{}, Transform{});
    node(w, bare, "bone", {});
    // The shaft passes through the first rig's left hand. Without a weapon in reach there would be
    // no seg lines to count below.
    weapon_at(w, Transform::from_xyz(0.25f, 1.05f, 0.25f));
    t.frame(3);

    testing_support::LogCapture log("%v");
    t.rd() = RigDebug{0.0f, true, true, false, false};
    t.frame();
    const auto lines = rigdbg_lines(log);
    // Asserted, not just expected, because the lines are indexed right after it.
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "[rigdbg] BIND idle_2h: clip asset NOT loaded");
    // The pose follows directly on the binding line: with no clip to go through, there are no
    // orphan or target lines, but the joints are still reported.
    EXPECT_EQ(lines[1], "[rigdbg] t=0.000 hand_l=(0.250,1.000,0.250) hand_r=(-0.250,1.000,0.250)");
    // A missing neck drops its own line and the torso segment that needs it, while the rest of the
    // report stays.
    for (const auto& l : lines) {
        EXPECT_EQ(l.find("neck"), std::string::npos) << l;
        EXPECT_EQ(l.find("torso"), std::string::npos) << l;
    }
    // The two arms are left, as both shoulders and both hands are there.
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const auto& l) { return l.starts_with("[rigdbg]   seg"); }),
              2);
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const auto& l) { return l.starts_with("[rigdbg] BIND"); }),
              1)
        << "an empty idle_2h slot has no binding line";
}
