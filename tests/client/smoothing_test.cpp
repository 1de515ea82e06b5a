// Smoothing toward the server's targets: speeds, catch-up, jumps, easing of
// the facing the short way round.
#include <array>
#include <cmath>
#include <functional>
#include <numbers>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "entities_fixture.hpp"

using namespace fixture;
using engine::Entity;
using engine::Transform;
using world::EntityId;

namespace {

constexpr float kPi = std::numbers::pi_v<float>;

// Each test sets the clock with advance, spawns entities that are off their targets by a known gap
// or angle, runs lerp once, and reads back x and yaw. Since every gap lies along +x from the
// origin, x alone tells how far an entity moved.
class Smoothing : public ::testing::Test {
protected:
    SyncWorld t;
    void SetUp() override {
        // The expected speeds in the tests come from these two values, so they have to be in the
        // snapshot before the first lerp.
        auto& s = t.snapshot();
        s.move_run_speed = 6.0f;
        s.move_walk_speed = 2.0f;
    }
    // An entity at the origin whose target lies `behind` along +x.
    Entity spawn(EntityId id, float behind, std::optional<world::Moving> moving = std::nullopt, float yaw = 0.0f,
                 float target_yaw = 0.0f) {
        // The transform carries only a rotation, so the entity starts at the origin and its gap to
        // the target is exactly `behind`.
        const Entity e =
            t.world.spawn(std::move(id), world::RenderTarget{{behind, 0.0f, 0.0f}}, world::YawTarget{target_yaw},
                          Transform::from_rotation(world::yaw_rotation(yaw)));
        // With nullopt the component is left out altogether, which is a different case from a
        // Moving whose flags are false.
        if (moving) t.world.insert(e, *moving);
        return e;
    }
    float x(Entity e) { return t.world.get<Transform>(e)->translation.x; }
    float yaw(Entity e) {
        // Heading about +y: for a pure yaw θ the arguments reduce to sin θ and cos θ. The result
        // lies within −π to π, so an expected angle outside that range would have to be wrapped
        // before comparing.
        const glm::quat q = t.world.get<Transform>(e)->rotation;
        return std::atan2(2.0f * (q.x * q.z + q.w * q.y), 1.0f - 2.0f * (q.x * q.x + q.y * q.y));
    }
};

TEST_F(Smoothing, SpeedsCatchUpAndJumps) {
    struct Case {
        const char* what;
        EntityId id;
        std::optional<world::Moving> moving;
        float behind;
        float expected_speed;  // units per second over one 0.01 s frame; < 0 means a jump
    };
    const world::Moving running{0, true, true}, walking{0, true, false};
    // Beyond a gap of 0.5 the speed is base + (gap − 0.5) × 8, capped at 2.5 × base. The walking
    // player 2.0 behind would get 1.5 × 8 + 2 = 14 and is held to 5; the runner 2.5 behind would
    // get 22 and is held to 15.
    const Case cases[] = {
        {"running player 1.0 behind: (1.0 − 0.5) × 8 + 6", player_id("a"), running, 1.0f, 10.0f},
        {"running player 0.4 behind: its base speed", player_id("a"), running, 0.4f, 6.0f},
        {"walking player 0.4 behind", player_id("a"), walking, 0.4f, 2.0f},
        {"walking player 2.0 behind: capped at 2.5 × 2", player_id("a"), walking, 2.0f, 5.0f},
        {"monster 2.0 behind: capped at 2.5 × 1", mob_id(1), walking, 2.0f, 2.5f},
        {"monster 0.3 behind", mob_id(1), running, 0.3f, 1.0f},
        {"NPC (running stays true)", npc_id("bavrick"), world::Moving{0, false, true}, 0.3f, 6.0f},
        {"house without Moving", house_id(1, 2), std::nullopt, 0.3f, 6.0f},
        {"exactly 2.5 away is no jump", player_id("a"), running, 2.5f, 15.0f},
        {"2.5001 away jumps", player_id("a"), running, 2.5001f, -1.0f},
    };
    // One advance serves all cases: each lerp in the loop works with the same 0.01 s, so a speed
    // of 10 shows up as a step of 0.1.
    t.advance(0.01);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Entity e = spawn(c.id, c.behind, c.moving);
        t.lerp();
        // A jump must land on the target exactly, hence the comparison without tolerance; an
        // ordinary step is the product of speed and time and gets a small one.
        if (c.expected_speed < 0)
            EXPECT_EQ(x(e), c.behind);
        else
            EXPECT_NEAR(x(e), c.expected_speed * 0.01f, 1e-5f);
        // Several cases use the same id, so the entity has to go before the next one is spawned.
        t.world.despawn(e);
    }
}

TEST_F(Smoothing, NeverOvershootsAndTinyGapsStay) {
    t.advance(1.0);  // a long frame: the step is capped at the target
    const Entity near = spawn(player_id("a"), 0.3f, world::Moving{0, true, true});
    const Entity tiny = spawn(player_id("b"), 0.0001f, world::Moving{0, true, true});
    t.lerp();
    EXPECT_EQ(x(near), 0.3f);
    // A gap of 0.0001 is left as it is instead of being closed, so the position stays at exactly
    // 0.
    EXPECT_EQ(x(tiny), 0.0f);
}

TEST_F(Smoothing, FacingEasesTheShortWay) {
    t.advance(1.0 / 60.0);
    // The easing is 1 − exp(−12 × dt); at 1/60 s the exponent is −0.2.
    const float k = 1.0f - std::exp(-0.2f);  // ≈ 18.1 % of the remaining angle per frame
    const Entity plain = spawn(player_id("a"), 0.0f, std::nullopt, 0.0f, 1.0f);
    const Entity wrap = spawn(player_id("b"), 0.0f, std::nullopt, -3.0f, 3.0f);
    // A gap too small to move still turns.
    const Entity still = spawn(mob_id(2), 0.00005f, std::nullopt, 0.5f, 0.0f);
    t.lerp();
    EXPECT_NEAR(yaw(plain), k, 1e-5f);
    // Δ = 6 − 2π ≈ −0.283: the turn goes down through −π, not up through 0.
    const float expected = -3.0f + (6.0f - 2.0f * kPi) * k;
    // The expected angle is about −3.051, still above −π, so yaw() returns it without wrapping.
    EXPECT_NEAR(yaw(wrap), expected, 1e-5f);
    // Turning the long way would give about −3 + 6 × 0.181 = −1.91, on the other side of the
    // start.
    EXPECT_LT(yaw(wrap), -3.0f);
    EXPECT_NEAR(yaw(still), 0.5f * (1.0f - k), 1e-5f);
    EXPECT_EQ(x(still), 0.0f);
}

TEST_F(Smoothing, TiltIsDroppedAndCorpsesAreLeftAlone) {
    t.advance(0.1);
    const Entity tilted = spawn(player_id("a"), 0.0f, std::nullopt, 0.0f, 0.0f);
    // The factor on the right is the identity, so this is simply the lying rotation. Facing and
    // target facing are both 0, which leaves the tilt as the only thing to correct.
    t.world.get_mut<Transform>(tilted)->rotation = world::lying_rotation(0.0f) * glm::quat(1, 0, 0, 0);
    // Both its position and its facing are off target, so either kind of smoothing would show on
    // it.
    const Entity corpse = spawn(corpse_id(1), 1.0f, std::nullopt, 0.0f, 1.0f);
    const glm::quat lying = world::lying_rotation(0.0f);
    t.world.get_mut<Transform>(corpse)->rotation = lying;
    t.lerp();
    const glm::quat r = t.world.get<Transform>(tilted)->rotation;
    EXPECT_NEAR(r.x, 0.0f, 1e-6f);
    EXPECT_NEAR(r.z, 0.0f, 1e-6f);
    EXPECT_EQ(x(corpse), 0.0f);
    EXPECT_EQ(t.world.get<Transform>(corpse)->rotation, lying);
}

TEST_F(Smoothing, HugeOrEndlessTargetFacingsEndTheFrame) {
    // Stepping by 2π can never bring these into range; the frame must still end.
    t.advance(0.1);
    // Neighbouring floats near 1e30 are much further apart than 2π, so subtracting 2π gives back
    // the same number. Only a finite result is asked for, not a particular angle.
    const Entity huge = spawn(player_id("a"), 0.0f, std::nullopt, 0.0f, 1e30f);
    const Entity endless = spawn(player_id("b"), 0.0f, std::nullopt, 0.25f, INFINITY);
    const Entity nan = spawn(player_id("c"), 0.0f, std::nullopt, 0.25f, NAN);
    t.lerp();
    EXPECT_TRUE(std::isfinite(yaw(huge)));
    // A target facing that is not finite leaves the current facing in place.
    EXPECT_NEAR(yaw(endless), 0.25f, 1e-6f);
    EXPECT_NEAR(yaw(nan), 0.25f, 1e-6f);
}


// Entities standing at their targets are skipped until their targets or
// their transform are written. Each case disturbs one of them in a world that
// smooths every entity every frame (the system's record is made stale) and in
// one that skips; the frames vary in length, and both must agree bit for bit
// on every frame.
TEST(SmoothingRest, AnEntityAtRestAnswersTheVeryNextFrame) {
    struct Scene {
        SyncWorld t;
        std::array<Entity, 4> e{};
        engine::Tick stale = 0;
        Scene() {
            auto& s = t.snapshot();
            s.move_run_speed = 6.0f;
            s.move_walk_speed = 2.0f;
            auto put = [&](EntityId id, glm::vec3 at, float yaw, std::optional<world::Moving> moving) {
                // Everyone starts 0.3 from its target along x and with no rotation, so the first
                // frames have real work before the entities come to rest.
                const Entity x = t.world.spawn(std::move(id), world::RenderTarget{at}, world::YawTarget{yaw},
                                               Transform::from_translation(at + glm::vec3(0.3f, 0, 0)));
                if (moving) t.world.insert(x, *moving);
                return x;
            };
            e[0] = put(player_id("a"), {10, 1, 10}, 0.0f, world::Moving{0, false, false});
            e[1] = put(mob_id(1), {12, 1, 10}, 1.0f, world::Moving{0, false, true});
            e[2] = put(npc_id("bavrick"), {14, 1, 10}, -2.5f, std::nullopt);
            e[3] = put(house_id(1, 2), {16, 1, 10}, 0.0f, std::nullopt);
        }
        void frame(float dt, bool every_entity) {
            t.advance(dt);
            if (every_entity) {
                // Reset before every run, so that whatever an earlier run left in it cannot make
                // an entity count as unchanged.
                stale = 0;
                t.world.run_system(stale, world::entities::lerp_to_target);
            } else {
                t.lerp();
            }
        }
        // All seven numbers of each transform, to be compared with == and no tolerance.
        std::vector<std::array<float, 7>> shown() {
            std::vector<std::array<float, 7>> out;
            for (Entity x : e) {
                const Transform& tf = *t.world.get<Transform>(x);
                out.push_back({tf.translation.x, tf.translation.y, tf.translation.z, tf.rotation.w, tf.rotation.x,
                               tf.rotation.y, tf.rotation.z});
            }
            return out;
        }
    };
    using Disturb = std::function<void(Scene&)>;
    struct Case {
        const char* what;
        Disturb disturb;
        std::size_t entity;
        bool moves;  // its transform changes on the very next frame
    };
    auto tf = [](Scene& s, std::size_t i) { return s.t.world.get_mut<Transform>(s.e[i]); };
    const Case cases[] = {
        {"nothing", [](Scene&) {}, 0, false},
        {"its target moves", [](Scene& s) { s.t.world.get_mut<world::RenderTarget>(s.e[0])->pos.x += 0.2f; }, 0, true},
        {"its target moves far", [](Scene& s) { s.t.world.get_mut<world::RenderTarget>(s.e[1])->pos.z += 9.0f; }, 1,
         true},
        {"its facing turns", [](Scene& s) { s.t.world.get_mut<world::YawTarget>(s.e[2])->yaw = 0.5f; }, 2, true},
        {"its facing is written unchanged",
         [](Scene& s) { s.t.world.get_mut<world::YawTarget>(s.e[3])->yaw = s.t.world.get<world::YawTarget>(s.e[3])->yaw; },
         3, false},
        {"other code pushes it", [&](Scene& s) { tf(s, 3)->translation.x += 0.5f; }, 3, true},
        {"other code tilts it",
         [&](Scene& s) { tf(s, 0)->rotation = world::lying_rotation(0.0f); }, 0, true},
        {"other code turns it", [&](Scene& s) { tf(s, 1)->rotation = world::yaw_rotation(2.0f); }, 1, true},
        {"it becomes a corpse",
         [](Scene& s) {
             *s.t.world.get_mut<EntityId>(s.e[0]) = corpse_id(5);
             // The target moves too, so an entity still treated as a living player would follow it
             // and fail the case.
             s.t.world.get_mut<world::RenderTarget>(s.e[0])->pos.x += 1.0f;
         },
         0, false},
        {"it starts walking to a new target",
         [](Scene& s) {
             *s.t.world.get_mut<world::Moving>(s.e[0]) = world::Moving{0, true, false};
             s.t.world.get_mut<world::RenderTarget>(s.e[0])->pos.x -= 1.0f;
         },
         0, true},
    };
    // Long, short, empty and ordinary frames: standing still must hold for every length.
    const float lengths[] = {0.5f, 1.0f / 60.0f, 0.0f, 0.1f, 2.0f, 1.0f / 30.0f};
    for (const Case& c : cases) {
        Scene skipping, stepping;
        for (int frame = 0; frame < 60; ++frame) {
            // The six lengths repeat, so frame 40 uses index 40 % 6 = 4, a 2 s frame.
            const float dt = lengths[frame % std::size(lengths)];
            for (Scene* s : {&skipping, &stepping}) {
                // By frame 40 both scenes have had time to settle, so the disturbance meets
                // entities that are being skipped.
                if (frame == 40) c.disturb(*s);
                s->frame(dt, s == &stepping);
            }
            ASSERT_EQ(skipping.shown(), stepping.shown()) << c.what << ", frame " << frame;
        }
        // The disturbed entity answers on the frame right after.
        Scene again;
        for (int frame = 0; frame < 40; ++frame) again.frame(lengths[frame % std::size(lengths)], false);
        c.disturb(again);
        // Taken after the disturbance and before the frame, so a push or turn made by the
        // disturbance itself does not count as an answer.
        const auto disturbed = again.shown();
        again.frame(lengths[40 % std::size(lengths)], false);
        EXPECT_EQ(again.shown()[c.entity] != disturbed[c.entity], c.moves) << c.what;
    }
}

}  // namespace
