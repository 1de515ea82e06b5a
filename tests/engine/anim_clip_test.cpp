// Curve sampling for each interpolation, and the playback rules of players.
#include "engine/anim/clip.hpp"
#include "engine/anim/player.hpp"
#include "engine/ecs/components.hpp"
#include "engine/ecs/world.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <tuple>

using namespace engine;

namespace {

// Checks nothing: counts that do not match and times out of order pass straight into the curve,
// which the test of refused keyframes relies on.
VariableCurve curve(AnimatedProperty p, Interpolation i, std::vector<float> times, std::vector<glm::vec4> values) {
    VariableCurve c;
    c.property = p;
    c.interpolation = i;
    c.times = std::move(times);
    c.values = std::move(values);
    return c;
}

// Keys hold a rotation as x, y, z, w, while glm's quaternion constructor takes w first; going
// through here keeps the two orders from being mixed up.
glm::vec4 q(glm::quat r) { return {r.x, r.y, r.z, r.w}; }

}  // namespace

TEST(AnimationCurve, SamplesEachInterpolationAtChosenTimes) {
    const auto step = curve(AnimatedProperty::Translation, Interpolation::Step, {0, 1, 2},
                            {{0, 0, 0, 0}, {1, 0, 0, 0}, {2, 0, 0, 0}});
    // The second span climbs by 2 in one second, unlike the first, so a sample at 1.5 s must give
    // 1 + 0.5 * 2 = 2 and cannot pass by returning the time itself.
    const auto linear = curve(AnimatedProperty::Translation, Interpolation::Linear, {0, 1, 2},
                              {{0, 0, 0, 0}, {1, 0, 0, 0}, {3, 0, 0, 0}});
    // Keys at 0 and 2 s; per key in-tangent, value, out-tangent (per second).
    const auto cubic = curve(AnimatedProperty::Translation, Interpolation::CubicSpline, {0, 2},
                             {{0, 0, 0, 0}, {0, 0, 0, 0}, {1, 0, 0, 0}, {0, 0, 0, 0}, {1, 0, 0, 0}, {0, 0, 0, 0}});
    struct Case {
        const VariableCurve* c;
        float t;
        float x;
    };
    // Cubic at s = t/2 with m0 = 1·2 s: (s³−2s²+s)·2 + (−2s³+3s²)·1.
    const auto hermite = [](float s) { return (s * s * s - 2 * s * s + s) * 2 + (-2 * s * s * s + 3 * s * s); };
    // Times before the first key hold the first value and times after the last hold the last. A
    // step curve keeps a key's value until the next key is reached: 0 at 0.99 s, 1 at exactly 1 s.
    // For the cubic, hermite(0.25) is 0.28125 + 0.15625 = 0.4375 and hermite(0.5) is 0.25 + 0.5 =
    // 0.75; leaving out the scaling of the tangent by the 2 s span would give 0.625 there instead.
    const Case cases[] = {
        {&step, -1.0f, 0.0f},          {&step, 0.0f, 0.0f},   {&step, 0.99f, 0.0f},   {&step, 1.0f, 1.0f},
        {&step, 1.5f, 1.0f},           {&step, 5.0f, 2.0f},   {&linear, -3.0f, 0.0f}, {&linear, 0.25f, 0.25f},
        {&linear, 1.5f, 2.0f},         {&linear, 9.0f, 3.0f}, {&cubic, 0.0f, 0.0f},   {&cubic, 0.5f, hermite(0.25f)},
        {&cubic, 1.0f, hermite(0.5f)}, {&cubic, 2.0f, 1.0f},  {&cubic, 3.0f, 1.0f},
    };
    for (const Case& c : cases) {
        const auto v = c.c->sample(c.t);
        ASSERT_TRUE(v);
        EXPECT_NEAR(v->x, c.x, 1e-5f) << "interpolation " << int(c.c->interpolation) << " at " << c.t;
    }
}

TEST(AnimationCurve, RotationsSlerpAndComeBackNormalised) {
    const glm::quat a(1, 0, 0, 0);
    const glm::quat b = glm::angleAxis(2.0f, glm::vec3(0, 1, 0));
    const auto linear = curve(AnimatedProperty::Rotation, Interpolation::Linear, {0, 1}, {q(a), q(b)});
    const auto mid = linear.sample(0.5f);
    ASSERT_TRUE(mid);
    // Halfway through a turn of 2 radians is a turn of 1 radian about the same axis. The
    // unnormalised mean of the two keys would have length cos(0.5), about 0.878, and the dot
    // product below would show it. The absolute value is taken because a quaternion and its
    // negative are the same rotation.
    const glm::quat expected = glm::angleAxis(1.0f, glm::vec3(0, 1, 0));
    EXPECT_NEAR(std::fabs(glm::dot(*mid, q(expected))), 1.0f, 1e-5f);  // slerp, not a straight mix

    // Cubic rotations are normalised after the spline.
    const auto cubic = curve(AnimatedProperty::Rotation, Interpolation::CubicSpline, {0, 1},
                             {{0, 0, 0, 0}, q(a), {0, 0, 0, 0}, {0, 0, 0, 0}, q(b), {0, 0, 0, 0}});
    // With all tangents zero the spline's midpoint is the plain mean of both keys, again about
    // 0.878 long, so a length of 1 can only come from normalising afterwards.
    const auto c = cubic.sample(0.5f);
    ASSERT_TRUE(c);
    EXPECT_NEAR(glm::length(*c), 1.0f, 1e-5f);
}

// Each refused curve breaks one rule: at least one key, as many values as the interpolation needs,
// times that do not run backwards, and times that are numbers. The refusal is a false return, and
// the clip stays as it was.
TEST(AnimationCurve, ClipsRefuseKeyframesThatDoNotFit) {
    AnimationClip clip;
    const auto target = AnimationTargetId::from_name("Bone");
    EXPECT_FALSE(clip.add_curve_to_target(target, curve(AnimatedProperty::Translation, Interpolation::Linear, {}, {})));
    EXPECT_FALSE(clip.add_curve_to_target(
        target, curve(AnimatedProperty::Translation, Interpolation::Linear, {0, 1}, {{0, 0, 0, 0}})));
    // Cubic needs three values per key.
    EXPECT_FALSE(clip.add_curve_to_target(target, curve(AnimatedProperty::Translation, Interpolation::CubicSpline,
                                                        {0, 1}, {{0, 0, 0, 0}, {1, 0, 0, 0}})));
    EXPECT_FALSE(clip.add_curve_to_target(
        target, curve(AnimatedProperty::Translation, Interpolation::Step, {1, 0}, {{0, 0, 0, 0}, {1, 0, 0, 0}})));
    // NaN compares false with every number, so a check that only looks for a time smaller than the
    // one before it would let this pass.
    EXPECT_FALSE(clip.add_curve_to_target(
        target, curve(AnimatedProperty::Translation, Interpolation::Step, {0, NAN}, {{0, 0, 0, 0}, {1, 0, 0, 0}})));
    EXPECT_EQ(clip.target_count(), 0u);
    EXPECT_TRUE(clip.add_curve_to_target(
        target, curve(AnimatedProperty::Scale, Interpolation::Linear, {0, 1.5f}, {{1, 1, 1, 0}, {2, 2, 2, 0}})));
    EXPECT_FLOAT_EQ(clip.duration(), 1.5f);
    // 0.75 s is the middle of the 1.5 s curve, so the scale is halfway between 1 and 2. Properties
    // without a curve come back empty rather than as zero or identity, which lets a caller leave
    // those parts of a transform alone.
    const SampledPose pose = clip.sample(target, 0.75f);
    EXPECT_FALSE(pose.translation);
    EXPECT_FALSE(pose.rotation);
    ASSERT_TRUE(pose.scale);
    EXPECT_NEAR(pose.scale->y, 1.5f, 1e-6f);
    // A target the clip does not know gives an empty pose, not a failure.
    EXPECT_FALSE(clip.sample(AnimationTargetId::from_name("Other"), 0.5f).scale);
}

TEST(AnimationCurve, ClipsListTheirTargetsInChannelOrder) {
    // Channels of one target may be spread over the file; a refused curve adds no target.
    const auto hips = AnimationTargetId::from_name("hips");
    const auto neck = AnimationTargetId::from_name("neck");
    const auto hand = AnimationTargetId::from_name("hand_l");
    // The same four numbers serve for translations and rotations, since this test looks at which
    // curves are stored and not at what they sample to.
    const auto move = [](AnimatedProperty p) {
        return curve(p, Interpolation::Linear, {0, 1}, {{0, 0, 0, 1}, {1, 0, 0, 1}});
    };
    AnimationClip clip;
    EXPECT_TRUE(clip.add_curve_to_target(neck, move(AnimatedProperty::Rotation)));
    EXPECT_TRUE(clip.add_curve_to_target(hips, move(AnimatedProperty::Translation)));
    EXPECT_FALSE(clip.add_curve_to_target(hand, curve(AnimatedProperty::Scale, Interpolation::Linear, {}, {})));
    EXPECT_TRUE(clip.add_curve_to_target(neck, move(AnimatedProperty::Translation)));
    EXPECT_TRUE(clip.add_curve_to_target(hand, move(AnimatedProperty::Rotation)));
    // The order is that of each target's first accepted curve: the neck's second curve joins the
    // entry it already has and does not move it behind the hips.
    EXPECT_EQ(clip.targets(), (std::vector<AnimationTargetId>{neck, hips, hand}));
    EXPECT_EQ(clip.target_count(), 3u);
    ASSERT_NE(clip.curves_for_target(neck), nullptr);
    EXPECT_EQ(clip.curves_for_target(neck)->size(), 2u);
}

// The text is padded to 16 hex digits, so small values keep their leading zeros and all ids have
// the same width.
TEST(AnimationTargetIds, DebugTextShowsTheWholeValue) {
    EXPECT_EQ(AnimationTargetId{0}.debug_text(), "AnimationTargetId(0000000000000000)");
    EXPECT_EQ(AnimationTargetId{0x0123456789abcdefull}.debug_text(), "AnimationTargetId(0123456789abcdef)");
    EXPECT_EQ(AnimationTargetId{~0ull}.debug_text(), "AnimationTargetId(ffffffffffffffff)");
}

// The path in c spells the same letters as a when joined, but is cut at another place, so the
// boundary between names has to count towards the id. A bone's name alone differs from its full
// path, and a path of one name equals from_name of it.
TEST(AnimationTargetIds, FollowTheNamePath) {
    const std::vector<std::string> a{"Armature", "Bone0"}, b{"Armature", "Bone0"}, c{"Armatur", "eBone0"}, d{"Bone0"};
    EXPECT_EQ(AnimationTargetId::from_names(a), AnimationTargetId::from_names(b));
    EXPECT_NE(AnimationTargetId::from_names(a), AnimationTargetId::from_names(c));
    EXPECT_NE(AnimationTargetId::from_names(a), AnimationTargetId::from_names(d));
    EXPECT_EQ(AnimationTargetId::from_names(d), AnimationTargetId::from_name("Bone0"));
}

TEST(ActiveAnimationPlayback, OnceRepeatCountPauseSeekAndReverse) {
    ActiveAnimation once;
    once.update(0.6f, 1.0f);
    EXPECT_FLOAT_EQ(once.seek_time(), 0.6f);
    EXPECT_FALSE(once.is_finished());
    // Elapsed time is now 1.2 s on a clip of 1 s: the seek time stops at the end while elapsed
    // keeps the overshoot, which is why the next check expects 1.2 and not 1.0 or 1.7.
    once.update(0.6f, 1.0f);
    EXPECT_TRUE(once.is_finished());
    EXPECT_FLOAT_EQ(once.seek_time(), 1.0f);  // holds the last pose
    once.update(0.5f, 1.0f);
    EXPECT_FLOAT_EQ(once.elapsed(), 1.2f);  // a finished node stops counting
    // Seeking back into the clip also takes back the finished state, so the animation can run
    // again.
    once.seek_to(0.25f);
    EXPECT_FALSE(once.is_finished());

    ActiveAnimation forever;
    forever.repeat();
    // 2.5 s on a clip of 1 s leaves 0.5 s after two full passes, and both passes must be counted
    // in the one update.
    forever.update(2.5f, 1.0f);  // a long frame crosses the end twice
    EXPECT_NEAR(forever.seek_time(), 0.5f, 1e-6f);
    EXPECT_EQ(forever.completions(), 2u);
    EXPECT_FALSE(forever.is_finished());
    EXPECT_FLOAT_EQ(forever.elapsed(), 2.5f);

    ActiveAnimation twice;
    twice.set_repeat(RepeatAnimation::times(2));
    // The first pass ends at 1 s and the second stands at 0.5 s; another 0.6 s reaches 2.1 s and
    // so passes the end of the second and last repeat.
    twice.update(1.5f, 1.0f);
    EXPECT_FALSE(twice.is_finished());
    EXPECT_NEAR(twice.seek_time(), 0.5f, 1e-6f);
    twice.update(0.6f, 1.0f);
    EXPECT_TRUE(twice.is_finished());

    ActiveAnimation paused;
    paused.pause();
    // The time that goes by during a pause is dropped, not saved up: after resuming, 0.25 s at
    // double speed gives exactly 0.5 s.
    paused.update(0.5f, 1.0f);
    EXPECT_EQ(paused.seek_time(), 0.0f);
    paused.resume().set_speed(2.0f);
    paused.update(0.25f, 1.0f);
    EXPECT_FLOAT_EQ(paused.seek_time(), 0.5f);

    ActiveAnimation reverse;
    // Playing backwards starts where the seek puts it, here at the end. It is finished on reaching
    // the start, and 0.6 - 0.7 is held at 0 instead of going negative.
    reverse.set_speed(-1.0f).seek_to(1.0f);
    reverse.update(0.4f, 1.0f);
    EXPECT_NEAR(reverse.seek_time(), 0.6f, 1e-6f);
    reverse.update(0.7f, 1.0f);
    EXPECT_TRUE(reverse.is_finished());
    EXPECT_EQ(reverse.seek_time(), 0.0f);

    ActiveAnimation empty;  // a clip of no length
    // A length of zero must end the animation on its first update.
    empty.update(0.1f, 0.0f);
    EXPECT_TRUE(empty.is_finished());
}

TEST(AnimationPlayers, StartRestartsAndPlayKeeps) {
    // Empty handles are enough, since no clip is looked up here; update is given its duration by
    // hand.
    auto [graph, nodes] = AnimationGraph::from_clips({Handle<AnimationClip>{}, Handle<AnimationClip>{}});
    ASSERT_EQ(nodes.size(), 2u);
    AnimationPlayer player;
    player.start(nodes[0]).repeat();
    player.animation_mut(nodes[0])->update(0.3f, 1.0f);
    player.play(nodes[0]);  // already playing: untouched
    EXPECT_FLOAT_EQ(player.animation(nodes[0])->seek_time(), 0.3f);
    EXPECT_EQ(player.animation(nodes[0])->repeat_mode(), RepeatAnimation::forever());
    // start replaces the whole entry: the time goes back to 0 and the repeat mode to its default
    // of once, so a caller that wants a loop has to ask for repeat again.
    player.start(nodes[0]);  // from the beginning, once
    EXPECT_EQ(player.animation(nodes[0])->seek_time(), 0.0f);
    EXPECT_EQ(player.animation(nodes[0])->repeat_mode(), RepeatAnimation::never());
    player.play(nodes[1]);
    EXPECT_TRUE(player.is_playing_animation(nodes[1]));
    // Stopping removes the entry instead of pausing it, so a later lookup gives null and has to be
    // checked.
    player.stop(nodes[1]);
    EXPECT_FALSE(player.is_playing_animation(nodes[1]));
    EXPECT_EQ(player.animation(nodes[1]), nullptr);
    player.stop_all();
    EXPECT_TRUE(player.playing_animations().empty());

    // Weights multiply down the graph.
    AnimationGraph g;
    // The clip weighs 0.5 itself and hangs under a blend of 0.5, so 0.25 reaches the root. An
    // index outside the graph weighs 0, and the root's children hold the blend only, not the clip
    // below it.
    const auto blend = g.add_blend(0.5f, g.root());
    const auto clip = g.add_clip(Handle<AnimationClip>{}, 0.5f, blend);
    EXPECT_FLOAT_EQ(g.effective_weight(clip), 0.25f);
    EXPECT_EQ(g.effective_weight(AnimationNodeIndex{99}), 0.0f);
    EXPECT_EQ(g.get(g.root())->children.size(), 1u);
}

// A cursor kept between calls finds the same keyframe as a fresh search,
// whichever way time jumps, over repeated keyframe times too.
TEST(AnimationCurve, SamplingWithACursorMatchesAFreshSearch) {
    // Two keys at 1 s make the value jump from 1 to 4 there. The search has a choice between them,
    // and the cursor must settle on the same one whether it comes from before or after.
    const auto linear = curve(AnimatedProperty::Translation, Interpolation::Linear, {0, 1, 1, 2, 3, 5},
                              {{0, 0, 0, 0}, {1, 0, 0, 0}, {4, 0, 0, 0}, {2, 0, 0, 0}, {7, 0, 0, 0}, {3, 0, 0, 0}});
    const auto step = curve(AnimatedProperty::Scale, Interpolation::Step, {0, 0.5f, 2},
                            {{1, 0, 0, 0}, {2, 0, 0, 0}, {3, 0, 0, 0}});
    // The order matters because the cursor carries over: it goes forward within a span, across
    // several, back from 4.9 to 0.3, and beyond both ends. The 0.7 after NaN shows that the cursor
    // is still usable.
    const float times[] = {0.1f, 0.2f, 0.99f, 1.0f, 1.01f, 1.5f, 2.0f, 2.5f, 4.9f, 0.3f, 6.0f, -1.0f, 1.0f, 1.0f, 0.5f,
                           0.49f, 2.99f, 3.0f, NAN, 0.7f};
    for (const VariableCurve* c : {&linear, &step}) {
        // Each curve starts with a cursor of its own, since the curves have different numbers of
        // keys and a position on one means nothing on the other.
        std::uint32_t cursor = 0;
        for (const float t : times) {
            const auto fresh = c->sample(t);
            const auto kept = c->sample(t, cursor);
            ASSERT_TRUE(fresh && kept);
            // NaN is unequal to itself, so this also requires that a NaN time gives real numbers.
            EXPECT_EQ(*kept, *fresh) << "at " << t;
        }
    }
}

// A rotation's span kept between calls gives the bits of a fresh sample:
// the short way round, near-equal ends that are mixed instead, unnormalised
// keys, and times that stay, step on and jump back across spans.
TEST(AnimationCurve, KeptRotationSpansGiveTheBitsOfAFreshSample) {
    const glm::quat a = glm::angleAxis(0.3f, glm::normalize(glm::vec3(1, 2, 3)));
    const glm::quat b = -glm::angleAxis(1.9f, glm::vec3(0, 1, 0));  // the other hemisphere
    // The angle between these two keys is so small that slerp's division by its sine loses its
    // precision, which is the case where a mix is used instead.
    const glm::quat c = glm::normalize(b * glm::angleAxis(1e-4f, glm::vec3(1, 0, 0)));  // almost b
    const glm::quat d = glm::angleAxis(2.9f, glm::normalize(glm::vec3(0, 1, 1)));
    // The first and last keys are 2 and 0.5 long, so the ends have to be normalised the same way
    // in the kept span as in a fresh sample.
    const auto rotation = curve(AnimatedProperty::Rotation, Interpolation::Linear, {0.0f, 1.0f, 2.0f, 3.5f},
                                {2.0f * q(a), q(b), q(c), 0.5f * q(d)});
    const float at[] = {0.1f, 0.1f, 0.4f, 0.9f, 1.2f, 1.7f, 1.99f, 2.5f, 3.4f, 0.6f, 3.0f, 1.5f, 1.5f, 0.05f, 2.2f, 5.0f, 0.3f};
    std::uint32_t cursor = 0;
    // Cursor and span are kept together over all times. When the cursor moves to other keys the
    // span has to be made anew, and the jumps from 1.99 to 2.5 and from 3.4 to 0.6 would show an
    // old one.
    VariableCurve::Span span;
    for (const float t : at) {
        const auto kept = rotation.sample(t, cursor, span);
        const auto fresh = rotation.sample(t);
        ASSERT_TRUE(kept && fresh);
        // Comparing bytes is stricter than ==, which takes 0 and -0 for equal.
        EXPECT_EQ(std::memcmp(&*kept, &*fresh, sizeof *kept), 0) << "at " << t;
    }
}

// Rigs keep their targets' rows and their clips' curves between frames: every
// edit that could leave those stale is followed by a frame whose pose must
// equal the clip's sample.
TEST(AnimationPlayers, TargetsFollowEditsOfTargetsTransformsAndClips) {
    World w;
    w.init_resource<Assets<AnimationClip>>();
    w.init_resource<Assets<AnimationGraph>>();
    const AnimationTargetId a = AnimationTargetId::from_name("a"), b = AnimationTargetId::from_name("b");
    // The end key at 4 s is 4 * scale * x, so the target's x at time t is scale * x * t: with
    // scale 1, a stands at t and b at 2t. A bone that follows the wrong target is therefore off by
    // a factor of two at any time above 0.
    const auto make_clip = [&](float scale) {
        AnimationClip clip;
        for (const auto& [id, x] : {std::pair{a, 1.0f}, std::pair{b, 2.0f}})
            clip.add_curve_to_target(id, curve(AnimatedProperty::Translation, Interpolation::Linear, {0, 4},
                                               {{0, 0, 0, 0}, {scale * x * 4, 0, 0, 0}}));
        return clip;
    };
    auto clip = w.resource_mut<Assets<AnimationClip>>().add(make_clip(1.0f));
    auto [graph, nodes] = AnimationGraph::from_clips({clip});
    // Plain transforms ahead of the bones in the storage: despawned at once,
    // they move the bones' rows.
    std::vector<Entity> props;
    for (int i = 0; i < 100; ++i) props.push_back(w.spawn(Transform{}));
    const Entity rig = w.spawn(AnimationGraphHandle{w.resource_mut<Assets<AnimationGraph>>().add(std::move(graph))});
    AnimationPlayer player;
    player.start(nodes[0]).repeat();
    w.insert(rig, std::move(player));
    std::vector<Entity> bones;
    // The bones are a, b, a, so one target is shared by two bones and both must be written.
    for (int i = 0; i < 3; ++i) bones.push_back(w.spawn(Transform{}, AnimationTarget{i == 1 ? b : a, rig}));
    // Another rig's bone between them in the storage.
    const Entity other = w.spawn(AnimationPlayer{});
    w.spawn(Transform{}, AnimationTarget{a, other});

    Tick run = 0;
    float t = 0.0f;
    // Moves time on, seeks each player there, runs the system and compares the listed bones with
    // the clip's own sample. Time rises by 0.25 s a frame and ends at 2.75 s, inside the 4 s clip,
    // so a pose left over from the frame before never matches by chance.
    const auto frame = [&](const char* what) {
        t += 0.25f;
        for (AnimationPlayer& p : w.query<AnimationPlayer&>())
            for (auto& [node, anim] : p.playing_animations_mut()) anim.seek_to(t);
        w.run_system(run, animate_targets);
        // Fetched again each frame, because later steps replace the clip and change it in place.
        const AnimationClip* c = w.resource<Assets<AnimationClip>>().get(clip);
        for (Entity bone : bones) {
            const AnimationTarget* target = w.get<AnimationTarget>(bone);
            const Transform* transform = w.get<Transform>(bone);
            // Bones that have lost a component or were despawned stay in the list and are passed
            // over, so indices such as bones[2] keep their meaning through the steps.
            if (target == nullptr || transform == nullptr) continue;
            const auto expected = c->sample(target->id, t).translation;
            ASSERT_TRUE(expected) << what;
            // Exact equality holds because one clip at weight 1 is multiplied and divided by 1,
            // which leaves the bits alone.
            EXPECT_EQ(transform->translation, *expected) << what << ", bone " << bone.index;
        }
    };
    frame("first frame");
    frame("nothing changed");
    // The id changes in place without any entity moving. At 0.75 s the bone has to jump from a's
    // line to b's, so to x = 1.5 instead of 0.75.
    w.get_mut<AnimationTarget>(bones[0])->id = b;
    frame("a target renamed");
    // The odd starting position matches no sample, so a new bone that is not picked up fails on
    // its first frame.
    bones.push_back(w.spawn(Transform::from_xyz(9, 9, 9), AnimationTarget{b, rig}));
    frame("a target added");
    w.remove<AnimationTarget>(bones[1]);
    frame("a target removed");
    w.remove<Transform>(bones[2]);
    frame("a transform removed");
    // The transform returns at the origin while the clip is at 1.75 s, so it only matches if the
    // system finds the bone again and writes to it.
    w.insert(bones[2], Transform{});
    frame("a transform back");
    for (Entity e : props) w.despawn(e);
    frame("rows moved");
    // The handle stays equal while the clip behind it is another. At 2.25 s bones[2] must be at 3
    // * 2.25 = 6.75; curves kept from the old clip would give 2.25.
    w.resource_mut<Assets<AnimationClip>>().insert(clip, make_clip(3.0f));
    frame("the clip replaced in place");
    // The target already has a translation curve, so its list of curves grows under a rig that may
    // still remember the old one. The rig has to agree with the clip's sample on what two curves
    // for one property give.
    w.resource_mut<Assets<AnimationClip>>().get_mut(clip)->add_curve_to_target(
        a, curve(AnimatedProperty::Translation, Interpolation::Linear, {0, 4}, {{0, 0, 0, 0}, {-8, 0, 0, 0}}));
    frame("a curve added");
    w.despawn(bones[0]);
    frame("a target despawned");
}

// Curves with the same keyframe times share where a time falls on them: a spot
// found on one curve's times gives every such curve the bits of its own
// sample, for each interpolation, whichever way time moves.
TEST(AnimationCurve, ASpotFoundOnSharedTimesGivesEachCurveItsOwnSample) {
    // The repeated time at 1 s makes a span of no length, which must not lead to a division by
    // zero in any of the interpolations.
    const std::vector<float> times{0.0f, 1.0f, 1.0f, 2.0f, 3.5f};
    const glm::quat a = glm::angleAxis(0.3f, glm::normalize(glm::vec3(1, 2, 3)));
    const glm::quat b = -glm::angleAxis(1.9f, glm::vec3(0, 1, 0));
    const glm::quat c = glm::normalize(b * glm::angleAxis(1e-4f, glm::vec3(1, 0, 0)));
    const glm::quat d = glm::angleAxis(2.9f, glm::normalize(glm::vec3(0, 1, 1)));
    const std::vector<glm::vec4> rotations{2.0f * q(a), q(b), q(d), q(c), 0.5f * q(d)};
    // Three vectors per key, in-tangent, value and out-tangent, so 15 for the 5 keys. They differ
    // from key to key, so reading from a neighbouring key or from the wrong one of the three
    // changes the result.
    std::vector<glm::vec4> tangents;
    for (int i = 0; i < 5; ++i)
        tangents.insert(tangents.end(), {{0.5f * i, 1, 0, 0}, {float(i * i), -1.0f * i, 2, 0}, {1, 0.25f * i, 0, 0}});
    const VariableCurve curves[] = {
        curve(AnimatedProperty::Translation, Interpolation::Linear, times,
              {{0, 0, 0, 0}, {1, 2, 0, 0}, {4, 0, 1, 0}, {2, 2, 2, 0}, {-3, 0, 0, 0}}),
        curve(AnimatedProperty::Scale, Interpolation::Step, times,
              {{1, 1, 1, 0}, {2, 2, 2, 0}, {3, 3, 3, 0}, {4, 4, 4, 0}, {5, 5, 5, 0}}),
        curve(AnimatedProperty::Translation, Interpolation::CubicSpline, times, tangents),
        curve(AnimatedProperty::Rotation, Interpolation::Linear, times, rotations),
        curve(AnimatedProperty::Rotation, Interpolation::Step, times, rotations),
        curve(AnimatedProperty::Rotation, Interpolation::CubicSpline, times, tangents),
    };
    const float at[] = {-1.0f, 0.0f, 0.1f, 0.1f, 0.7f, 1.0f, 1.2f, 1.99f, 2.0f, 3.4f, 0.6f, 3.5f, 9.0f, 1.5f, 0.05f, 2.2f};
    std::uint32_t cursor = 0;
    for (const float t : at) {
        // The spot is searched once, on the first curve, and then used on all of them. This is
        // allowed only because every curve here was built from the same times.
        const VariableCurve::Spot spot = curves[0].locate(t, cursor);
        for (const VariableCurve& c : curves) {
            const auto fresh = c.sample(t);
            ASSERT_TRUE(fresh);
            const glm::vec4 made_here = c.value_at(spot);
            EXPECT_EQ(std::memcmp(&made_here, &*fresh, sizeof made_here), 0) << "at " << t;
            // A kept span exists just for linear rotations between two keys. span_to takes the key
            // that ends the span: at 3.4 s, k is 3 and the span runs to key 4. Outside the keys
            // there is no such end, hence the check of between.
            if (spot.between && c.property == AnimatedProperty::Rotation && c.interpolation == Interpolation::Linear) {
                const VariableCurve::Span span = c.span_to(spot.k + 1);
                const glm::vec4 kept = c.value_at(spot, &span);
                EXPECT_EQ(std::memcmp(&kept, &*fresh, sizeof kept), 0) << "at " << t;
            }
        }
    }
}

// Rigs playing one clip at different times, and one rig playing it on two
// nodes at once, each get the clip's own sample at their time, while time
// steps on, jumps back and leaves the clip; curves of a target with times of
// their own are sampled on those.
TEST(AnimationPlayers, RigsSharingAClipEachPoseAtTheirOwnTime) {
    World w;
    w.init_resource<Assets<AnimationClip>>();
    w.init_resource<Assets<AnimationGraph>>();
    const AnimationTargetId a = AnimationTargetId::from_name("a"), b = AnimationTargetId::from_name("b");
    AnimationClip clip;
    // r1 is negated so that the way from r0 crosses to the other hemisphere and the short way
    // round has to be chosen.
    const glm::quat r0 = glm::angleAxis(0.4f, glm::vec3(1, 0, 0)), r1 = -glm::angleAxis(2.2f, glm::vec3(0, 1, 0)),
                    r2 = glm::angleAxis(1.0f, glm::normalize(glm::vec3(1, 1, 0)));
    clip.add_curve_to_target(a, curve(AnimatedProperty::Rotation, Interpolation::Linear, {0, 1, 2}, {q(r0), q(r1), q(r2)}));
    clip.add_curve_to_target(a, curve(AnimatedProperty::Translation, Interpolation::Linear, {0, 1, 2},
                                      {{0, 0, 0, 0}, {1, 3, 0, 0}, {2, -1, 5, 0}}));
    // Both curves of b have keys at 0, 0.5 and 2.5 s while those of a have theirs at 0, 1 and 2 s.
    // A spot found on a's times would put b into the wrong span: at 0.9 s a is in its first and b
    // already in its second.
    clip.add_curve_to_target(b, curve(AnimatedProperty::Translation, Interpolation::Linear, {0, 0.5f, 2.5f},
                                      {{0, 0, 0, 0}, {-2, 0, 1, 0}, {4, 4, 4, 0}}));
    clip.add_curve_to_target(b, curve(AnimatedProperty::Rotation, Interpolation::Linear, {0, 0.5f, 2.5f},
                                      {q(r2), q(r0), q(r1)}));
    const auto handle = w.resource_mut<Assets<AnimationClip>>().add(std::move(clip));
    // This reference is used to the end of the test, so no clip may be added or replaced after it
    // is taken.
    const AnimationClip& c = *w.resource<Assets<AnimationClip>>().get(handle);

    struct Rig {
        Entity player;
        std::vector<AnimationNodeIndex> nodes;
        std::vector<Entity> bones;
    };
    std::vector<Rig> rigs;
    for (int i = 0; i < 3; ++i) {
        // The first two rigs have one node each; the third has two nodes that hold the same clip,
        // and its player can have them at different times.
        auto [graph, nodes] = AnimationGraph::from_clips(i == 2 ? std::vector{handle, handle} : std::vector{handle});
        Rig rig{w.spawn(AnimationGraphHandle{w.resource_mut<Assets<AnimationGraph>>().add(std::move(graph))}), nodes, {}};
        AnimationPlayer player;
        for (const AnimationNodeIndex n : nodes) player.start(n);
        w.insert(rig.player, std::move(player));
        for (const AnimationTargetId id : {a, b}) rig.bones.push_back(w.spawn(Transform{}, AnimationTarget{id, rig.player}));
        rigs.push_back(std::move(rig));
    }
    // A blend normalises its result even when it holds one clip, and that division can change the
    // last bits of a rotation that is already of unit length. The exact comparison needs the same
    // step here.
    const auto renormalised = [](glm::quat r) {
        // As a blend of one clip leaves it.
        const float len = glm::length(glm::vec4(r.x, r.y, r.z, r.w));
        return glm::quat(r.w / len, r.x / len, r.y / len, r.z / len);
    };

    Tick run = 0;
    // The pairs move each rig forwards and back over key times and out of the clip: 2.4 s is past
    // the end of a's curves but not of b's, and 3.0 s is past both. In the last pair all players
    // stand at the same time.
    const float at[][2] = {{0.1f, 1.9f}, {0.3f, 0.2f}, {0.9f, 2.4f}, {1.6f, 0.55f}, {0.2f, 3.0f}, {2.7f, 1.2f}, {1.0f, 1.0f}};
    for (const auto& [t0, t1] : at) {
        // One row per rig and one column per node: the first rig plays at t0, the second at t1,
        // and the third has a node at each. Rigs with one node use the first column only.
        const float times[][2] = {{t0, t0}, {t1, t1}, {t0, t1}};
        for (std::size_t i = 0; i < rigs.size(); ++i) {
            AnimationPlayer& p = *w.get_mut<AnimationPlayer>(rigs[i].player);
            for (std::size_t n = 0; n < rigs[i].nodes.size(); ++n) p.animation_mut(rigs[i].nodes[n])->seek_to(times[i][n]);
        }
        w.run_system(run, animate_targets);
        for (std::size_t i = 0; i < rigs.size(); ++i)
            for (Entity bone : rigs[i].bones) {
                const Transform& got = *w.get<Transform>(bone);
                const AnimationTargetId id = w.get<AnimationTarget>(bone)->id;
                const SampledPose first = c.sample(id, times[i][0]), second = c.sample(id, times[i][1]);
                // For the third rig the means are compared: at 0.3 and 0.2 s the translation of a
                // has x = 0.3 and 0.2, so the bone must stand at 0.25.
                if (i < 2) {
                    EXPECT_EQ(got.translation, *first.translation) << "rig " << i << " at " << t0 << ", " << t1;
                    EXPECT_EQ(got.rotation, renormalised(*first.rotation)) << "rig " << i << " at " << t0 << ", " << t1;
                } else {
                    // Two nodes of weight 1: the mean of both samples.
                    EXPECT_EQ(got.translation, (*first.translation + *second.translation) / 2.0f)
                        << "both nodes at " << t0 << ", " << t1;
                }
            }
    }
}

// Weights down the graph are kept per rig while its graph stays the same, so
// every way a graph or a player changes must show in the next pose as the plain
// walk to the root gives it.
TEST(AnimationPlayers, PosesFollowEveryChangeOfTheGraphsWeights) {
    World w;
    w.init_resource<Assets<AnimationClip>>();
    w.init_resource<Assets<AnimationGraph>>();
    const AnimationTargetId bone = AnimationTargetId::from_name("bone");
    // Both keys hold the same value, so time plays no part and the pose depends on the weights
    // alone.
    const auto still_at = [&](float x) {
        AnimationClip clip;
        clip.add_curve_to_target(bone, curve(AnimatedProperty::Translation, Interpolation::Linear, {0, 1},
                                             {{x, 0, 0, 0}, {x, 0, 0, 0}}));
        return w.resource_mut<Assets<AnimationClip>>().add(std::move(clip));
    };
    const auto near = still_at(2.0f), far = still_at(8.0f);
    // The root holds a blend over the near clip, and the far clip.
    AnimationNodeIndex blend, a, b;
    const auto make_graph = [&](float blend_weight, float far_weight) {
        AnimationGraph g;
        blend = g.add_blend(blend_weight, g.root());
        a = g.add_clip(near, 1.0f, blend);
        b = g.add_clip(far, far_weight, g.root());
        return g;
    };
    auto& graphs = w.resource_mut<Assets<AnimationGraph>>();
    Handle<AnimationGraph> handle = graphs.add(make_graph(0.5f, 1.0f));
    const auto spawn_rig = [&] {
        AnimationPlayer player;
        player.start(a);
        player.start(b);
        const Entity rig = w.spawn(AnimationGraphHandle{handle}, std::move(player));
        return std::pair{rig, w.spawn(Transform{}, AnimationTarget{bone, rig})};
    };
    // These two are assigned again by the last step, and the lambdas below capture them by
    // reference so that they follow the new rig.
    auto [rig, target] = spawn_rig();

    // What the blend of the playing nodes gives, each weighed by its walk to the root.
    const auto expected = [&] {
        // Goes by the handle on the rig, so it reads the graph that the system reads.
        const AnimationGraph& g = *w.resource<Assets<AnimationGraph>>().get(w.get<AnimationGraphHandle>(rig)->handle);
        glm::vec3 t(0.0f);
        float wt = 0.0f;
        for (const auto& [node, anim] : w.get<AnimationPlayer>(rig)->playing_animations()) {
            // The walk goes up through the parents, so moving a from the blend to the root drops
            // the blend's factor from its weight.
            const float weight = anim.weight() * g.effective_weight(node);
            t += weight * glm::vec3(node == a ? 2.0f : 8.0f, 0, 0);
            wt += weight;
        }
        return t / wt;
    };
    const auto edit_graph = [&] { return w.resource_mut<Assets<AnimationGraph>>().get_mut(handle); };
    // The steps build on each other and their order must stay. At first near weighs 0.5 and far 1,
    // which gives (0.5 * 2 + 1 * 8) / 1.5 = 6. With the blend at 3 it is (6 + 8) / 4 = 3.5, and
    // once far is stopped only near is left, so exactly 2. Nearly every edit thus moves the pose,
    // and weights kept from the step before are noticed.
    const std::pair<const char*, std::function<void()>> steps[] = {
        {"first frame", [] {}},
        {"an ancestor's weight changed", [&] { edit_graph()->get_mut(blend)->weight = 3.0f; }},
        {"a clip node's weight changed", [&] { edit_graph()->get_mut(b)->weight = 0.25f; }},
        {"a playing node's own weight changed", [&] { w.get_mut<AnimationPlayer>(rig)->animation_mut(a)->set_weight(0.5f); }},
        {"a node stopped", [&] { w.get_mut<AnimationPlayer>(rig)->stop(b); }},
        {"the node started again", [&] { w.get_mut<AnimationPlayer>(rig)->start(b); }},
        {"a node moved to another parent", [&] { edit_graph()->get_mut(a)->parent = edit_graph()->root(); }},
        {"the graph replaced in its handle",
         [&] { w.resource_mut<Assets<AnimationGraph>>().insert(handle, make_graph(0.1f, 2.0f)); }},
        {"the graph assigned a copy of another", [&] { *edit_graph() = make_graph(4.0f, 0.5f); }},
        {"another handle", [&] {
             handle = w.resource_mut<Assets<AnimationGraph>>().add(make_graph(0.2f, 0.3f));
             // The old graph stays unchanged under its old handle; what changes is which graph the
             // rig points to.
             w.insert(rig, AnimationGraphHandle{handle});
         }},
        {"the rig despawned and another spawned in its place", [&] {
             // A new entity may take over the slot of one just despawned, so weights remembered by
             // slot could pass to the new rig. The graph is changed as well, which makes such a
             // leftover visible.
             w.despawn(target);
             w.despawn(rig);
             handle = w.resource_mut<Assets<AnimationGraph>>().add(make_graph(6.0f, 0.125f));
             std::tie(rig, target) = spawn_rig();
         }},
    };
    Tick run = 0;
    for (const auto& [what, edit] : steps) {
        edit();
        w.run_system(run, animate_targets);
        EXPECT_EQ(w.get<Transform>(target)->translation, expected()) << what;
    }

    // A copy is the same graph until either is edited; a graph moved from is another.
    AnimationGraph g = make_graph(1.0f, 1.0f);
    AnimationGraph copy = g;
    EXPECT_EQ(copy.revision(), g.revision());
    // Asking for mutable access is enough to give the copy a new revision, even though nothing is
    // written through it.
    copy.get_mut(b);
    EXPECT_NE(copy.revision(), g.revision());
    const std::uint64_t before = g.revision();
    // The revision goes with the contents. The graph left behind needs another one, or weights
    // remembered for the full graph would be taken as valid for what is left in g.
    AnimationGraph moved = std::move(g);
    EXPECT_EQ(moved.revision(), before);
    EXPECT_NE(g.revision(), before);
}

// Rigs that play one clip at one time and weight share what the clip gives
// there; each must still get the pose of its own targets over its own
// transforms, and be written only when that pose changes.
TEST(AnimationPlayers, RigsAtOneTimeShareAClipsPoseYetEachKeepsItsOwn) {
    World w;
    w.init_resource<Assets<AnimationClip>>();
    w.init_resource<Assets<AnimationGraph>>();
    const AnimationTargetId a = AnimationTargetId::from_name("a"), b = AnimationTargetId::from_name("b"),
                            c = AnimationTargetId::from_name("c");
    const glm::quat r0 = glm::angleAxis(0.4f, glm::vec3(1, 0, 0)), r1 = -glm::angleAxis(2.2f, glm::vec3(0, 1, 0)),
                    r2 = glm::angleAxis(1.0f, glm::normalize(glm::vec3(1, 1, 0)));
    // x sets a's key at 1 s and b's key at 2 s, so the two clips have the same targets and times
    // but give different poses. Neither has a curve for c, nor any for scale.
    const auto make_clip = [&](float x) {
        AnimationClip clip;
        clip.add_curve_to_target(a, curve(AnimatedProperty::Rotation, Interpolation::Linear, {0, 1, 2},
                                          {q(r0), q(r1), q(r2)}));
        clip.add_curve_to_target(a, curve(AnimatedProperty::Translation, Interpolation::Linear, {0, 1, 2},
                                          {{0, 0, 0, 0}, {x, 3, 0, 0}, {2, -1, 5, 0}}));
        // Holds still over its first span, so that some frames leave it as it is.
        clip.add_curve_to_target(b, curve(AnimatedProperty::Translation, Interpolation::Linear, {0, 1, 2},
                                          {{1, 1, 1, 0}, {1, 1, 1, 0}, {x, 4, 4, 0}}));
        return w.resource_mut<Assets<AnimationClip>>().add(std::move(clip));
    };
    const auto clip = make_clip(1.0f), other = make_clip(-6.0f);

    struct Case {
        const char* what;
        std::vector<AnimationTargetId> ids;
        float weight = 1.0f;
        int time = 0;  // which of the frame's two times it plays at
        int nodes = 1;  // of the same clip, each at that time
        bool other_clip = false;
        Transform rest{};
    };
    // The first two could share everything the clip gives; each later case differs in one thing
    // that a shared pose must respect. The index of a case is also the index of its rig.
    const Case cases[] = {
        {"the first of a pair", {a, b}},
        {"the second of the pair, with a rest of its own", {a, b}, 1.0f, 0, 1, false,
         Transform{{5, 5, 5}, glm::angleAxis(0.3f, glm::vec3(0, 0, 1)), {2, 2, 2}}},
        {"other targets in another order", {c, b, a}},
        {"at a weight of its own", {a, b}, 0.1f},
        {"at the other time", {a, b}, 1.0f, 1},
        {"another clip at the same time", {a, b}, 1.0f, 0, 1, true},
        {"the clip on two nodes at that time", {a, b}, 1.0f, 0, 2},
    };
    struct Rig {
        Entity player;
        std::vector<AnimationNodeIndex> nodes;
        std::vector<Entity> bones;
    };
    std::vector<Rig> rigs;
    for (const Case& k : cases) {
        const auto played = k.other_clip ? other : clip;
        auto [graph, nodes] = AnimationGraph::from_clips(std::vector(static_cast<std::size_t>(k.nodes), played));
        // Every rig gets a graph asset of its own, so what they have in common is the clip and not
        // the graph.
        Rig rig{w.spawn(AnimationGraphHandle{w.resource_mut<Assets<AnimationGraph>>().add(std::move(graph))}), nodes, {}};
        AnimationPlayer player;
        // A lone clip's weight cancels out as a value, but multiplying by 0.1 and dividing again
        // can change the last bits. The rig at 0.1 may therefore not simply take over the pose
        // made at weight 1.
        for (const AnimationNodeIndex n : nodes) player.start(n).set_weight(k.weight);
        w.insert(rig.player, std::move(player));
        for (const AnimationTargetId id : k.ids) rig.bones.push_back(w.spawn(k.rest, AnimationTarget{id, rig.player}));
        rigs.push_back(std::move(rig));
    }

    // The blend of the rig's nodes over its rest: weighed means, the rotation
    // renormalised.
    const auto expected = [&](const Case& k, AnimationTargetId id, float t) {
        const AnimationClip& played = *w.resource<Assets<AnimationClip>>().get(k.other_clip ? other : clip);
        Transform pose = k.rest;
        glm::vec3 sum_t(0.0f);
        glm::vec4 sum_r(0.0f);
        float weights = 0.0f;
        for (int n = 0; n < k.nodes; ++n) {
            const SampledPose s = played.sample(id, t);
            // Both a and b have a translation curve, so a missing translation means the target is
            // c, which stays at rest.
            if (!s.translation) return pose;
            sum_t += k.weight * *s.translation;
            if (s.rotation) sum_r += k.weight * q(*s.rotation);
            weights += k.weight;
            // Divided anew for each node; the last pass, with all weights in the sum, is the one
            // that counts. Two nodes of weight 1 at the same time give the single sample again.
            pose.translation = sum_t / weights;
            // b has no rotation curve, so its rotation stays that of the rest, 0.3 radians about z
            // for the second rig.
            if (s.rotation) {
                const float len = glm::length(sum_r);
                pose.rotation = glm::quat(sum_r.w / len, sum_r.x / len, sum_r.y / len, sum_r.z / len);
            }
        }
        return pose;
    };

    // The check has a tick of its own, so is_changed tells it what was written since the last
    // check, apart from when the animation last ran.
    Tick run = 0, checked = 0;
    // The second frame repeats the first, so no transform may be written in it. From 0.3 to 0.6 s
    // a moves while b holds still at (1, 1, 1), so one bone of a rig is written and the other is
    // not. The fourth frame swaps the two times, and in the last all rigs stand at the same time.
    const float frames[][2] = {{0.3f, 1.2f}, {0.3f, 1.2f}, {0.6f, 1.7f}, {1.7f, 0.6f}, {2.5f, 0.0f}, {0.45f, 0.45f}};
    std::vector<std::vector<Transform>> before(rigs.size());
    for (std::size_t f = 0; f < std::size(frames); ++f) {
        for (std::size_t i = 0; i < rigs.size(); ++i) {
            AnimationPlayer& p = *w.get_mut<AnimationPlayer>(rigs[i].player);
            // The players are seeked in every frame, even to the time they already have, so
            // leaving a transform unwritten has to come from the pose being equal and not from an
            // untouched player.
            for (const AnimationNodeIndex n : rigs[i].nodes) p.animation_mut(n)->seek_to(frames[f][cases[i].time]);
        }
        w.run_system(run, animate_targets);
        w.run_system(checked, [&](World& world) {
            for (std::size_t i = 0; i < rigs.size(); ++i) {
                const Case& k = cases[i];
                for (std::size_t j = 0; j < rigs[i].bones.size(); ++j) {
                    const Entity bone = rigs[i].bones[j];
                    const Transform want = expected(k, k.ids[j], frames[f][k.time]);
                    const Transform& got = *world.get<Transform>(bone);
                    EXPECT_EQ(got, want) << k.what << ", target " << j << ", frame " << f;
                    // The first frame is left out: there is no earlier pose to compare with, and
                    // spawning the bones counts as a change by itself.
                    if (f > 0)
                        EXPECT_EQ(world.is_changed<Transform>(bone), !(before[i][j] == want))
                            << k.what << ", target " << j << ", frame " << f;
                    if (before[i].size() <= j) before[i].resize(j + 1);
                    before[i][j] = got;
                }
            }
        });
    }
}
