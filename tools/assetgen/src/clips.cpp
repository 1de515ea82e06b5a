/*
 * Builds named animation clips as functions that turn a phase, nominally 0 to 1, into a full
 * skeleton pose. player_clips and monster_clips return lists of these functions, and poses are
 * computed only when one is called. Some clips come from sines of the phase, either directly or
 * through idle_at and gait, while others hand a few fixed poses to keyed, which mixes neighbouring
 * ones with blend. Every call starts from a fresh pose and no state is shared, so phases can be
 * sampled in any order. Apart from the player's cast, each clip has the same pose at phase 0 and
 * 1, so it can loop.
 */
#include "clips.hpp"

#include <algorithm>
#include <cmath>

namespace assetgen {

namespace {
// One turn in radians, so phase 0 to 1 covers one sine period. Multiplying the phase only by whole
// numbers inside a sine keeps a clip's two ends equal.
constexpr float kTau = 6.2831853f;

// Eases with zero slope at 0 and 1, so motion comes to rest at each key instead of changing speed
// abruptly. For example 0.25 gives 0.0625 * 2.5 = 0.156.
float smooth(float t) {
    t = std::clamp(t, 0.0f, 1.0f);
    return t * t * (3.0f - 2.0f * t);
}

// Piecewise smooth interpolation through (phase, pose) keys.
Pose keyed(const std::vector<std::pair<float, Pose>>& keys, float ph) {
    // Keys must be non-empty and in ascending phase. Phases before the first key or after the last
    // hold that end's pose.
    if (ph <= keys.front().first) return keys.front().second;
    for (std::size_t i = 0; i + 1 < keys.size(); ++i) {
        if (ph <= keys[i + 1].first) {
            // Getting here means ph lies above keys[i].first and not above the next, so the
            // divisor is positive even when two keys share a phase. With keys at 0.32 and 0.58, ph
            // 0.45 gives 0.13 / 0.26 = 0.5.
            const float t = (ph - keys[i].first) / (keys[i + 1].first - keys[i].first);
            return blend(keys[i].second, keys[i + 1].second, smooth(t));
        }
    }
    return keys.back().second;
}

// Arms: Euler (−forward, across, down) in right-side convention.
Pose& arms(Pose& p, float down, float fwd, float elbow) {
    // Both sides take identical numbers, so a symmetrical pose needs no sign changes for the left.
    // A larger fwd becomes a more negative first angle.
    p.set(ArmR, {-fwd, 0, down}).set(ArmL, {-fwd, 0, down});
    p.set(ForeR, {0, elbow, 0}).set(ForeL, {0, elbow, 0});
    return p;
}
}  // namespace

// Rotations are slerped joint by joint, while the hip offset moves in a straight line. t is not
// clamped here; keyed passes it through smooth first.
Pose blend(const Pose& a, const Pose& b, float t) {
    Pose r;
    for (std::size_t j = 0; j < a.d.size(); ++j) r.d[j] = glm::slerp(a.d[j], b.d[j], t);
    r.hips = a.hips + (b.hips - a.hips) * t;
    return r;
}

Pose relaxed_pose() {
    Pose p;
    arms(p, 74.0f, 6.0f, 14.0f);
    p.set(HandR, {0, 0, 6}).set(HandL, {0, 0, 6});
    return p;
}

namespace {

// Breathing loop in which depth scales every deviation from relaxed_pose.
Pose idle_at(float ph, float depth) {
    Pose p = relaxed_pose();
    const float b = std::sin(ph * kTau);
    p.set(Spine, {1.5f * b * depth, 0, 0});
    p.set(Neck, {-1.0f * b * depth, 2.0f * std::sin(ph * kTau + 1.0f) * depth, 0});
    // The 6 and 74 repeat the arguments relaxed_pose gives to arms, so depth 0 leaves the upper
    // arms as they were. Change them together.
    p.set(ArmR, {-6.0f - 2.0f * b * depth, 0, 74.0f - 1.5f * b * depth});
    p.set(ArmL, {-6.0f - 2.0f * b * depth, 0, 74.0f - 1.5f * b * depth});
    // Dips from 0 to -0.008 at phase 0.5 for depth 1 and never rises above the rest height.
    p.hips.y = -0.004f * (1.0f - std::cos(ph * kTau)) * depth;
    return p;
}

// Shared walk and run cycle. The legs swing in opposition and each arm opposes the leg on its own
// side: at phase 0.25 the right leg is fully forward and the right arm fully back.
Pose gait(float ph, float stride, float knee, float arm, float elbow, float lean, float bob, float down) {
    const float s = std::sin(ph * kTau), c = std::cos(ph * kTau);
    Pose p;
    p.set(LegR, {-stride * s, 0, 0});
    p.set(LegL, {stride * s, 0, 0});
    // The knee folds while its leg travels forward, which for the right leg is when the cosine is
    // positive. In the run it reaches 5 + 85 = 90 degrees at phase 0; the constant 5 keeps the leg
    // from locking straight.
    p.set(ShinR, {5.0f + knee * std::max(0.0f, c), 0, 0});
    p.set(ShinL, {5.0f + knee * std::max(0.0f, -c), 0, 0});
    // The foot pitches during the opposite half of the cycle, while the leg travels back.
    p.set(FootR, {-0.4f * stride * std::max(0.0f, -c), 0, 0});
    p.set(FootL, {-0.4f * stride * std::max(0.0f, c), 0, 0});
    p.set(ArmR, {arm * s, 0, down});
    p.set(ArmL, {-arm * s, 0, down});
    // The elbow closes by up to 30 percent as its arm comes forward, so the run's 75 becomes 97.5
    // at phase 0.75.
    p.set(ForeR, {0, elbow + 0.3f * elbow * std::max(0.0f, -s), 0});
    p.set(ForeL, {0, elbow + 0.3f * elbow * std::max(0.0f, s), 0});
    p.set(Spine, {lean, 5.0f * s, 0});
    // Undoes half the lean and most of the spine's twist, keeping the head close to facing ahead.
    p.set(Neck, {-lean * 0.5f, -4.0f * s, 0});
    // Two dips per cycle, lowest when the legs are furthest apart. Subtracting bob puts the top at
    // 0, so the run moves between 0 and -0.07.
    p.hips.y = bob * std::cos(2.0f * ph * kTau) - bob;
    return p;
}

// Pulse only sways the left upper arm, by 3 degrees either way. At 0 this is also the opening pose
// of the cast clip, which matches hold at phase 0.
Pose cast_hold(float pulse) {
    Pose p = relaxed_pose();
    // Left hand held out in front at chest height, palm up around the ball.
    p.set(ArmL, {-45.0f - 3.0f * pulse, -25.0f, 80.0f});
    p.set(ForeL, {0, 75.0f, 0});
    p.set(HandL, {-80.0f, 0, -10.0f});
    p.set(ArmR, {-20.0f, 0, 62.0f});
    p.set(ForeR, {0, 40.0f, 0});
    p.set(Spine, {4.0f, 8.0f, 0});
    p.set(Neck, {4.0f, -6.0f, 0});
    p.set(LegR, {-6.0f, 0, 0}).set(LegL, {8.0f, 0, 0});
    p.set(ShinR, {6.0f, 0, 0});
    return p;
}

}  // namespace

std::vector<ClipSpec> player_clips() {
    std::vector<ClipSpec> c;
    c.push_back({"tpose", 1.0f, 2, [](float) { return Pose{}; }});
    c.push_back({"spare", 2.0f, 33, [](float ph) {
                     // a friendly wave
                     Pose p = relaxed_pose();
                     p.set(ArmR, {-10.0f, 0, -60.0f});
                     // Doubling the phase gives two waves per clip, with the forearm angle between
                     // -5 and -55.
                     p.set(ForeR, {0, 0, -(30.0f + 25.0f * std::sin(ph * kTau * 2.0f))});
                     p.set(Neck, {0, -8.0f, 4.0f});
                     return p;
                 }});
    c.push_back({"idle", 3.0f, 31, [](float ph) { return idle_at(ph, 1.0f); }});
    c.push_back(
        {"run", 0.66f, 23, [](float ph) { return gait(ph, 42.0f, 85.0f, 38.0f, 75.0f, 12.0f, 0.035f, 72.0f); }});
    c.push_back({"sit", 4.0f, 21, [](float ph) {
                     Pose p;
                     const float b = std::sin(ph * kTau);
                     // cross-legged on the ground
                     p.hips = vec3(0, -0.64f, -0.02f);
                     p.set(LegR, {-86.0f, 0, -38.0f}).set(LegL, {-86.0f, 0, -38.0f});
                     p.set(ShinR, {148.0f, 0, 0}).set(ShinL, {148.0f, 0, 0});
                     p.set(FootR, {-70.0f, 0, 40.0f}).set(FootL, {-70.0f, 0, 40.0f});
                     p.set(Spine, {10.0f + 1.5f * b, 0, 0});
                     p.set(Neck, {-4.0f - b, 0, 0});
                     p.set(ArmR, {-32.0f, 0, 70.0f}).set(ArmL, {-32.0f, 0, 70.0f});
                     p.set(ForeR, {0, 40.0f, 0}).set(ForeL, {0, 40.0f, 0});
                     return p;
                 }});
    c.push_back({"hold", 1.5f, 19, [](float ph) { return cast_hold(std::sin(ph * kTau)); }});
    c.push_back({"cast", 0.5f, 16, [](float ph) {
                     // Starts from the hold pose, so the right arm and legs stay put while the
                     // left arm and spine thrust. The clip ends in relaxed_pose, not where it
                     // began.
                     Pose thrust = cast_hold(0.0f);
                     thrust.set(ArmL, {-88.0f, -8.0f, 88.0f});
                     thrust.set(ForeL, {0, 6.0f, 0});
                     thrust.set(HandL, {-10.0f, 0, -30.0f});
                     thrust.set(Spine, {8.0f, -6.0f, 0});
                     return keyed({{0.0f, cast_hold(0.0f)}, {0.35f, thrust}, {1.0f, relaxed_pose()}}, ph);
                 }});
    c.push_back({"attack_2h", 0.45f, 15, [](float ph) {
                     Pose rest = relaxed_pose();
                     rest.set(ArmR, {-30.0f, 0, 70.0f}).set(ForeR, {0, 60.0f, 0});
                     Pose up = rest;
                     up.set(ArmR, {-165.0f, 0, 80.0f}).set(ForeR, {0, 50.0f, 0});
                     up.set(ArmL, {-150.0f, -20.0f, 80.0f}).set(ForeL, {0, 60.0f, 0});
                     up.set(Spine, {-8.0f, 0, 0});
                     // Built from rest rather than up, so whatever is not set here falls back to
                     // rest.
                     Pose down = rest;
                     down.set(ArmR, {-60.0f, 0, 80.0f}).set(ForeR, {0, 10.0f, 0});
                     down.set(ArmL, {-55.0f, -25.0f, 80.0f}).set(ForeL, {0, 20.0f, 0});
                     down.set(Spine, {22.0f, 0, 0});
                     down.set(LegR, {-15.0f, 0, 0}).set(ShinR, {20.0f, 0, 0});
                     down.hips.y = -0.04f;
                     return keyed({{0.0f, rest}, {0.35f, up}, {0.6f, down}, {1.0f, rest}}, ph);
                 }});
    c.push_back({"idle_2h", 3.0f, 31, [](float ph) {
                     // Supplies the neck motion and hip dip. The sets below replace its arms with
                     // fixed angles, so the hands do not drift with the breathing.
                     Pose p = idle_at(ph, 1.0f);
                     // Staff upright in the right fist, left hand resting on the shaft above it.
                     p.set(ArmR, {-18.0f, 12.0f, 85.0f}).set(ForeR, {0, 50.0f, 0}).set(HandR, {10.0f, 0, 40.0f});
                     p.set(ArmL, {-30.0f, 120.0f, 30.0f}).set(ForeL, {0, 50.0f, 0}).set(HandL, {0, 0, 0});
                     // Setting the spine discards the sway from idle_at, so the same sine is
                     // repeated here along with the twist.
                     p.set(Spine, {1.5f * std::sin(ph * kTau), -8.0f, 0});
                     return p;
                 }});
    c.push_back({"attack", 0.45f, 15, [](float ph) {
                     Pose rest = relaxed_pose();
                     rest.set(ArmR, {-25.0f, 0, 70.0f}).set(ForeR, {0, 45.0f, 0});
                     Pose wind = rest;
                     wind.set(ArmR, {-130.0f, 10.0f, 90.0f}).set(ForeR, {0, 95.0f, 0});
                     // The strike's force comes from the spine turning from -22 to 24, a 46 degree
                     // swing between phases 0.32 and 0.58.
                     wind.set(Spine, {-4.0f, -22.0f, 0});
                     Pose hit = rest;
                     hit.set(ArmR, {-55.0f, -30.0f, 88.0f}).set(ForeR, {0, 8.0f, 0});
                     hit.set(Spine, {14.0f, 24.0f, 0});
                     hit.set(LegR, {-20.0f, 0, 0}).set(ShinR, {18.0f, 0, 0}).set(LegL, {12.0f, 0, 0});
                     hit.hips.y = -0.03f;
                     return keyed({{0.0f, rest}, {0.32f, wind}, {0.58f, hit}, {1.0f, rest}}, ph);
                 }});
    c.push_back({"gather", 1.2f, 25, [](float ph) {
                     Pose up = relaxed_pose();
                     up.set(ArmR, {-160.0f, -15.0f, 80.0f}).set(ForeR, {0, 40.0f, 0});
                     up.set(ArmL, {-150.0f, -30.0f, 80.0f}).set(ForeL, {0, 50.0f, 0});
                     up.set(Spine, {-6.0f, 10.0f, 0});
                     up.set(LegL, {-12.0f, 0, 0}).set(LegR, {10.0f, 0, 0});
                     Pose hit = up;
                     hit.set(ArmR, {-45.0f, -20.0f, 80.0f}).set(ForeR, {0, 15.0f, 0});
                     hit.set(ArmL, {-40.0f, -35.0f, 80.0f}).set(ForeL, {0, 25.0f, 0});
                     hit.set(Spine, {28.0f, 10.0f, 0});
                     hit.set(ShinL, {18.0f, 0, 0}).set(ShinR, {18.0f, 0, 0});
                     hit.hips.y = -0.05f;
                     // Two keys with the same pose hold the bent position from 0.42 to 0.58. The
                     // clip begins and ends raised, so repeats run on without passing through a
                     // rest pose.
                     return keyed({{0.0f, up}, {0.42f, hit}, {0.58f, hit}, {1.0f, up}}, ph);
                 }});
    c.push_back({"walk", 1.0f, 25, [](float ph) { return gait(ph, 24.0f, 34.0f, 18.0f, 16.0f, 3.0f, 0.014f, 74.0f); }});
    return c;
}

// The neck takes back 60 percent of the hunch: a hunch of 20 bends the neck by -12.
Pose monster_rest(const MobStyle& s) {
    Pose p;
    arms(p, s.arm_down, 8.0f, 18.0f);
    p.set(Spine, {s.hunch, 0, 0});
    p.set(Neck, {-s.hunch * 0.6f, 0, 0});
    return p;
}

std::vector<ClipSpec> monster_clips(const MobStyle& s) {
    std::vector<ClipSpec> c;
    // Captures a copy of the style, as the clip functions do, so they stay valid after the
    // caller's object is gone.
    auto rest = [s]() { return monster_rest(s); };
    c.push_back({"attack", 0.45f, 15, [s, rest](float ph) {
                     Pose r = rest();
                     Pose wind = r, hit = r;
                     if (s.two_handed) {
                         arms(wind, 80.0f, 160.0f, 40.0f);
                         // These sets replace the rest spine, so hunch must be included again. A
                         // hunch of 20 goes from 8 in the wind-up to 45 at the hit.
                         wind.set(Spine, {s.hunch - 12.0f, 0, 0});
                         arms(hit, 80.0f, 55.0f, 10.0f);
                         hit.set(Spine, {s.hunch + 25.0f, 0, 0});
                     } else {
                         wind.set(ArmR, {-130.0f, 10.0f, 90.0f}).set(ForeR, {0, 90.0f, 0});
                         wind.set(Spine, {s.hunch - 4.0f, -25.0f, 0});
                         hit.set(ArmR, {-60.0f, -30.0f, 88.0f}).set(ForeR, {0, 10.0f, 0});
                         hit.set(Spine, {s.hunch + 14.0f, 25.0f, 0});
                         hit.set(ArmL, {10.0f, 0, s.arm_down - 10.0f});
                     }
                     if (!s.floats) {
                         hit.set(LegR, {-18.0f, 0, 0}).set(ShinR, {16.0f, 0, 0});
                         hit.hips.y = -0.03f;
                     } else {
                         // Floating monsters lunge by shifting the hips instead of stepping and
                         // sinking.
                         hit.hips.z = 0.12f;
                     }
                     return keyed({{0.0f, r}, {0.3f, wind}, {0.6f, hit}, {1.0f, r}}, ph);
                 }});
    c.push_back({"idle", s.idle_time, 27, [s, rest](float ph) {
                     Pose p = rest();
                     const float b = std::sin(ph * kTau);
                     // Uses add so the motion is layered on this style's own hunch and arm angles.
                     p.add(Spine, {2.0f * b, 0, 0});
                     p.add(Neck, {0, 8.0f * std::sin(ph * kTau + 0.7f), 0});
                     p.add(ArmR, {-3.0f * b, 0, 2.0f * b}).add(ArmL, {-3.0f * b, 0, 2.0f * b});
                     // Floaters drift above and below rest by 0.05; the others only sink, by at
                     // most 0.012.
                     p.hips.y = s.floats ? 0.05f * b : -0.006f * (1.0f - std::cos(ph * kTau));
                     return p;
                 }});
    c.push_back({"walk", s.walk_time, 25, [s, rest](float ph) {
                     // Floaters skip gait altogether: the legs keep their rest pose while the body
                     // leans and bobs twice per cycle.
                     if (s.floats) {
                         Pose p = rest();
                         const float b = std::sin(ph * kTau);
                         p.add(Spine, {8.0f, 6.0f * b, 0});
                         p.add(ArmR, {-25.0f + 10.0f * b, 0, -10.0f}).add(ArmL, {-25.0f - 10.0f * b, 0, -10.0f});
                         p.hips = vec3(0, 0.06f * std::sin(ph * kTau * 2.0f), 0);
                         return p;
                     }
                     // Gait starts from a blank pose, not from rest, so hunch and arm_down are
                     // passed in. Heavy styles bend the knees less and dip twice as far, 0.06
                     // against 0.03.
                     Pose p = gait(ph, s.stride, s.heavy ? 22.0f : 34.0f, s.arm_swing, 18.0f, 3.0f + s.hunch,
                                   s.heavy ? 0.03f : 0.015f, s.arm_down);
                     // Adds a side-to-side roll on top of the lean and twist gait has already set.
                     p.add(Spine, {0, 0, s.heavy ? 4.0f * std::sin(ph * kTau) : 0.0f});
                     return p;
                 }});
    return c;
}

}  // namespace assetgen
