// Spell balls headless: the effects plugin in an App with a hand-set clock,
// synchronised players and mobs as plain entities with an EntityId, cast
// messages written by a system that runs before the effects, as the
// dispatcher's are, and a text standing for the HUD's style label.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <glm/gtc/quaternion.hpp>

#include "effects.hpp"
#include "engine/app/app.hpp"
#include "engine/ecs/components.hpp"
#include "engine/platform/input.hpp"
#include "engine/platform/time.hpp"
#include "engine/render/camera.hpp"
#include "engine/render/render_plugin.hpp"
#include "engine/ui/ui.hpp"
#include "fx_event.hpp"
#include "state.hpp"
#include "ui/hud/hud_state.hpp"
#include "world/camera.hpp"
#include "world/mod.hpp"
#include "world/weapon.hpp"

using namespace engine;
using effects::BallBillboard;
using effects::BallMote;
using effects::BallPart;
using effects::BallPulse;
using effects::BallSpin;
using effects::HandBall;
using effects::SpellBall;
using effects::SpellProjectile;
using proto::TargetType;
using world::EntityId;

namespace {

constexpr float kBallNaN = std::numeric_limits<float>::quiet_NaN();
constexpr double kFrame = 1.0 / 60.0;
const glm::quat kIdentity{1.0f, 0.0f, 0.0f, 0.0f};

FxEvent start(std::string key) { return FxEvent{FxEvent::CastStart{std::move(key), 1.5f, proto::AbilityId::Smite}}; }
FxEvent interrupt(std::string key) { return FxEvent{FxEvent::CastInterrupt{std::move(key)}}; }
// An id of nullopt stands for a release that launches no projectile.
FxEvent release(std::string key, TargetType type, std::string target, std::optional<std::uint32_t> id) {
    return FxEvent{FxEvent::CastRelease{std::move(key), std::move(target), id, type, proto::AbilityId::Smite}};
}
FxEvent release_to_mob(std::string key, std::uint32_t mob, std::uint32_t id = 5) {
    return release(std::move(key), TargetType::Mob, std::to_string(mob), id);
}
FxEvent fizzle(std::uint32_t id) { return FxEvent{FxEvent::ProjectileFizzle{id}}; }

// A NaN component fails here, since no comparison with NaN holds.
void expect_ball_vec(glm::vec3 got, glm::vec3 want, float tol = 1e-4f) {
    EXPECT_NEAR(got.x, want.x, tol);
    EXPECT_NEAR(got.y, want.y, tol);
    EXPECT_NEAR(got.z, want.z, tol);
}
// The same rotation (q and −q turn alike).
void expect_rotation(glm::quat got, glm::quat want, float tol = 1e-4f) {
    // The dot product is the cosine of half the angle between the two, so the default tolerance
    // lets through a difference of about 0.028 rad, and 1e-6 about 0.003 rad.
    EXPECT_NEAR(std::abs(glm::dot(got, want)), 1.0f, tol)
        << "got " << got.w << " " << got.x << " " << got.y << " " << got.z << ", want " << want.w << " " << want.x
        << " " << want.y << " " << want.z;
}
glm::quat about(glm::vec3 axis, double angle) {
    // A quaternion holds half the angle and so repeats every 4π. Reducing in double comes before
    // the cast because near 150000 rad floats are 1/64 rad apart.
    return glm::angleAxis(static_cast<float>(std::fmod(angle, 4.0 * glm::pi<double>())), axis);
}

// Messages queued by send() wait here until the writer system passes them on during the next
// update.
struct BallOutbox {
    std::vector<FxEvent> events;
};
struct LabelWrites {
    int count = 0;
};

// Tests queue messages or key presses, run a frame and then look at the world. A frame of length 0
// runs all systems without moving the clock, so messages are handled while projectiles stand
// still.
class Balls : public ::testing::Test {
protected:
    App app;
    // Bound to the app's world, so `app` has to stay declared before it: members are initialised
    // in order of declaration.
    World& w = app.world();

    void SetUp() override {
        // Starting in Intro and requesting Game below makes the first frame go through a real
        // state change before any test begins.
        app.init_state(AppState::Intro);
        w.init_resource<Time>();
        w.init_resource<ButtonInput<KeyCode>>();
        w.init_resource<BallOutbox>();
        w.init_resource<LabelWrites>();
        // Registered ahead of the plugin, so that a message sent before a frame is acted on in
        // that same frame. Most tests check the result after a single frame(0.0) and depend on
        // this.
        app.add_systems(Update, system("test_writer", [](World& world) {
                            for (FxEvent& ev : world.resource_mut<BallOutbox>().events)
                                world.write_message(std::move(ev));
                            // The events have been moved from, so the list is emptied to deliver
                            // each one once.
                            world.resource_mut<BallOutbox>().events.clear();
                        }));
        app.add_plugin(effects::EffectsPlugin{});
        // Runs after the style system, so a label written in a frame is counted in that frame.
        app.add_systems(Update, system("test_label_probe", [](World& world) {
                                    for ([[maybe_unused]] Entity e :
                                         world.query<Entity>(With<hud::SpellStyleLabel>{}, Changed<ui::Text>{}))
                                        ++world.resource_mut<LabelWrites>().count;
                                }).after("spell_style_system"));
        w.resource_mut<NextState<AppState>>().set(AppState::Game);
        frame(0.0);
        // A fixed style, so that no test depends on which one is set when the game state begins.
        w.resource_mut<effects::SpellStyleIdx>().value = 0;
    }

    void frame(double dt) {
        // Time moves first so that the systems see the new clock, and the press edges are cleared
        // last so that each is seen by one update. A key that is not released stays held.
        w.resource_mut<Time>().advance_by(dt);
        app.update();
        w.resource_mut<ButtonInput<KeyCode>>().clear();
    }
    void frames(int n, double dt = kFrame) {
        for (int i = 0; i < n; ++i) frame(dt);
    }
    // Runs one frame ending at exactly `t` seconds since start-up.
    void frame_at(double t) { frame(t - w.resource<Time>().elapsed_secs_f64()); }
    void send(FxEvent e) { w.resource_mut<BallOutbox>().events.push_back(std::move(e)); }
    void style(std::uint32_t s) { w.resource_mut<effects::SpellStyleIdx>().value = s; }
    void press(KeyCode k) { w.resource_mut<ButtonInput<KeyCode>>().press(k); }

    // A synchronised entity, placed once the next frame propagates it.
    Entity player(const std::string& key, glm::vec3 at) {
        return w.spawn(EntityId{EntityId::Player{key}}, Transform::from_translation(at));
    }
    Entity mob(std::uint32_t id, glm::vec3 at) {
        return w.spawn(EntityId{EntityId::Mob{id}}, Transform::from_translation(at));
    }
    void place(Entity e, glm::vec3 at) { w.get_mut<Transform>(e)->translation = at; }

    template <class C>
    std::vector<Entity> all() {
        // Collected into a vector first, so callers can despawn the entities while they loop over
        // the result.
        std::vector<Entity> out;
        for (Entity e : w.query<Entity>(With<C>{})) out.push_back(e);
        return out;
    }
    std::vector<Entity> hands() { return all<HandBall>(); }
    std::vector<Entity> flights() { return all<SpellProjectile>(); }
    glm::vec3 at(Entity e) { return w.get<Transform>(e)->translation; }
    std::vector<Entity> parts(Entity root) {
        std::vector<Entity> out;
        // Keeps the order of the children, which tests use to address a part by its index, and
        // leaves out children that are not ball parts.
        for (Entity c : w.children_of(root))
            if (w.has<BallPart>(c)) out.push_back(c);
        return out;
    }
    // A ball root built in `s`, outside the message path.
    Entity ball(std::uint32_t s, const Transform& t = {}) {
        auto root = w.commands().spawn(SpellBall{}, Visibility::Inherited, t);
        root.with_children(
            [&](ChildSpawner& c) { effects::build_ball_parts(c, s, w.resource<effects::SpellStyleAssets>()); });
        // The spawn is only queued until here; without this the returned entity could not be
        // queried yet.
        w.apply_commands();
        return root.id();
    }
    bool lights_all_finite() {
        // One NaN or infinite coordinate makes the whole sum non-finite. With no lights at all the
        // answer is true, so a caller that needs a light has to check for one separately.
        for (const PointLightItem& l : extract_render_frame(w).point_lights)
            if (!std::isfinite(l.position.x + l.position.y + l.position.z)) return false;
        return true;
    }
};

// ------------------------------------------------------------------- parts ---

// A short name per part in creation order, with the scale or speed that tells
// it apart.
std::vector<std::string> describe(World& w, const std::vector<Entity>& parts) {
    std::vector<std::string> out;
    // Thousandths as a whole number, so 0.34 reads "340" and float noise stays out of the strings.
    const auto num = [](float v) { return std::to_string(std::lround(v * 1000.0f)); };
    for (Entity p : parts) {
        const Transform& t = *w.get<Transform>(p);
        // The first matching component decides the kind. Only a part that is neither light, mote
        // nor billboard is described as a mesh, with its spin and pulse added if it has them.
        if (const PointLight* l = w.get<PointLight>(p)) {
            // Intensity is divided by 1000 first to cancel the factor in num, so 3200 reads
            // "3200", while a range of 7 reads "r7000".
            out.push_back("light " + num(l->intensity / 1000.0f) + " r" + num(l->range));
        } else if (const BallMote* m = w.get<BallMote>(p)) {
            out.push_back("mote " + std::to_string(m->index) + "/" + std::to_string(m->count));
        } else if (const BallBillboard* b = w.get<BallBillboard>(p)) {
            out.push_back("quad " + num(t.scale.x) + (b->roll_speed != 0.0f ? " roll " + num(b->roll_speed) : ""));
        } else {
            std::string s = "mesh " + num(t.scale.x);
            if (const BallSpin* spin = w.get<BallSpin>(p)) s += " spin " + num(spin->speed);
            if (const BallPulse* pulse = w.get<BallPulse>(p))
                s += " pulse " + num(pulse->amplitude) + "@" + num(pulse->base_scale);
            out.push_back(s);
        }
    }
    return out;
}

TEST_F(Balls, EachStyleBuildsItsPartTreeInOrder) {
    struct Case {
        std::uint32_t style;
        std::vector<std::string> parts;
    };
    // The glow quads keep their proportions from style to style: style 0 has 340, 2000 and 750,
    // style 6 has 1.4 times that (476, 2800, 1050), and styles 1 and 10 have 0.9 times the first
    // two (306, 1800).
    const std::vector<Case> cases = {
        {19, {"mesh 900"}},
        {0,
         {"mesh 1000 pulse 200@1000", "light 3200 r7000", "mesh 1000 spin 1500", "quad 340", "quad 2000",
          "quad 750 roll 450"}},
        {6,
         {"mesh 350", "mote 0/8", "mote 1/8", "mote 2/8", "mote 3/8", "mote 4/8", "mote 5/8", "mote 6/8", "mote 7/8",
          "quad 476", "quad 2800", "quad 1050 roll 450"}},
        {1, {"mesh 800 pulse 150@800", "light 1600 r7000", "mesh 1700", "quad 306", "quad 1800"}},
        {10, {"mesh 1000 spin 4000", "quad 306", "quad 1800"}},
    };
    const auto& assets = w.resource<effects::SpellStyleAssets>();
    for (const Case& c : cases) {
        const Entity root = ball(c.style);
        const std::vector<Entity> ps = parts(root);
        EXPECT_EQ(describe(w, ps), c.parts) << "style " << c.style;
        // The checks below index ps[0], so an empty list has to stop the test here.
        ASSERT_FALSE(ps.empty());
        // The core carries the style's own mesh and material; every part
        // inherits the root's visibility.
        EXPECT_EQ(w.get<Mesh3d>(ps[0])->mesh, assets.styles[c.style].core_mesh.get());
        EXPECT_EQ(w.get<MeshMaterial3d>(ps[0])->material, assets.styles[c.style].core_mat.get());
        for (Entity p : ps) EXPECT_EQ(*w.get<Visibility>(p), Visibility::Inherited);
    }
    // Style 1's shell is the translucent shell material; style 0's third quad the cross glow.
    const auto ps1 = parts(ball(1));
    EXPECT_EQ(w.get<MeshMaterial3d>(ps1[2])->material, assets.styles[1].shell_mat.get());
    const auto ps0 = parts(ball(0));
    EXPECT_EQ(w.get<MeshMaterial3d>(ps0[5])->material, assets.styles[0].glow_mats[2].get());
    const PointLight& light = *w.get<PointLight>(ps0[1]);
    EXPECT_FLOAT_EQ(light.radius, 0.15f);
    EXPECT_FALSE(light.shadows_enabled);
}

// ---------------------------------------------------------------- animation ---

TEST_F(Balls, SpinPulseAndOrbitFollowTheClock) {
    const Entity shard = ball(10);  // tall octahedron, spin 4 with tumble
    const Entity orb = ball(0);     // pulse 0.2 around 1.0, ring at 1.5
    const Entity embers = ball(9);  // four motes
    frame_at(0.0);
    const auto motes = parts(embers);
    // Index 0 is the core, so motes[1] is the first mote, at angle 0 on a circle of radius 0.24,
    // and motes[2] the second of four, a quarter turn on.
    expect_ball_vec(at(motes[1]), {0.24f, 0.0f, 0.0f});
    expect_ball_vec(at(motes[2]), {0.0f, 0.0f, 0.24f});

    // A quarter turn about x, as cos 45° = sin 45° ≈ 0.7071. It stands leftmost in the product, so
    // the spin and tumble happen in the tilted mesh's own space.
    const glm::quat r{0.70710677f, 0.70710677f, 0.0f, 0.0f};
    frame_at(1.0 / 12.0);  // a quarter pulse: the scale peaks
    // The pulse runs three times a second, so after 1/12 s its sine is 1 and the scale is 1.0 +
    // 0.2 × 1.
    EXPECT_NEAR(w.get<Transform>(parts(orb)[0])->scale.x, 1.2f, 1e-5f);
    for (double t : {0.3, 2.0}) {
        frame_at(t);
        expect_rotation(w.get<Transform>(parts(shard)[0])->rotation,
                        r * about({0, 1, 0}, 4.0 * t) * about({1, 0, 0}, 2.4 * t));
        expect_rotation(w.get<Transform>(parts(orb)[2])->rotation, about({0, 1, 0}, 1.5 * t));
    }
}

TEST_F(Balls, PhasesStayExactAfterADayOfUptime) {
    const Entity orb = ball(0);
    const Entity embers = ball(9);
    // A quarter pulse past a whole second, a day and more in: the scale still
    // peaks, and every angle is that of the exact time.
    const double t = 100000.0 + 1.0 / 12.0;
    // 100000 s holds a whole number of pulses, which leaves the phase of 1/12 s. Floats of this
    // size are 1/128 s apart, too coarse to carry that phase, so the time has to be reduced in
    // double.
    frame_at(t);
    const auto ps = parts(orb);
    EXPECT_NEAR(w.get<Transform>(ps[0])->scale.x, 1.2f, 1e-4f);
    expect_rotation(w.get<Transform>(ps[2])->rotation, about({0, 1, 0}, 1.5 * t));
    // The orbit turns at 3.5 rad/s; the bob in y below goes at twice the orbit's angle with a
    // height of 0.05.
    const double orbit = std::fmod(3.5 * t, 2.0 * glm::pi<double>());
    expect_ball_vec(at(parts(embers)[1]),
                    {0.24f * static_cast<float>(std::cos(orbit)), 0.05f * static_cast<float>(std::sin(2.0 * orbit)),
                     0.24f * static_cast<float>(std::sin(orbit))});
}

TEST_F(Balls, GlowQuadsFaceTheSingleGameCamera) {
    const Transform eye = Transform::from_xyz(4.0f, 6.0f, 9.0f).looking_at({0.0f, 1.0f, 0.0f});
    const Entity camera = w.spawn(world::camera::GameCamera{}, Camera{}, PerspectiveProjection{}, eye);
    Transform parent = Transform::from_xyz(1.0f, 1.0f, 1.0f);
    parent.rotation = glm::angleAxis(0.8f, glm::normalize(glm::vec3(1.0f, 2.0f, 0.5f)));
    // The parent is turned, so a quad can only face the camera if its local rotation cancels the
    // parent's. That is why the checks multiply by parent.rotation.
    const Entity orb = ball(0, parent);
    frame_at(0.5);  // propagates the parent and the camera
    frame_at(1.0);
    const auto ps = parts(orb);
    // The star quad rolls at 0.45 rad/s about the view axis.
    expect_rotation(parent.rotation * w.get<Transform>(ps[5])->rotation, eye.rotation * about({0, 0, 1}, 0.45));
    // This quad has no roll, so its world rotation is exactly the camera's.
    expect_rotation(parent.rotation * w.get<Transform>(ps[3])->rotation, eye.rotation);

    // With no camera, or two, the quads keep their last rotation.
    const glm::quat kept = w.get<Transform>(ps[5])->rotation;
    // At t = 2 a quad still being updated would have rolled on by another 0.45 rad, far outside
    // the tight tolerance used here.
    w.spawn(world::camera::GameCamera{}, Camera{}, PerspectiveProjection{}, Transform{});
    frame_at(2.0);
    expect_rotation(w.get<Transform>(ps[5])->rotation, kept, 1e-6f);
    for (Entity c : all<world::camera::GameCamera>()) w.despawn(c);
    frame_at(3.0);
    expect_rotation(w.get<Transform>(ps[5])->rotation, kept, 1e-6f);
    (void)camera;
}

// -------------------------------------------------------------- hand balls ---

TEST_F(Balls, CastStartPutsOneBallAtTheCastersHand) {
    const Entity hero = player("ann:hero", {10.0f, 2.0f, 20.0f});
    player("bob:mage", {30.0f, 0.0f, 30.0f});
    // The casters need one frame for their transforms to propagate before a cast can place a ball
    // by them.
    frame(0.0);
    send(start("nobody:here"));
    send(start("7"));  // a mob's id names no player
    frame(0.0);
    EXPECT_TRUE(hands().empty());

    send(start("ann:hero"));
    frame(0.0);
    // A second start for the same caster must not leave two balls in the hand.
    send(start("ann:hero"));
    frame(0.0);
    ASSERT_EQ(hands().size(), 1u);
    const Entity held = hands()[0];
    EXPECT_EQ(w.get<HandBall>(held)->caster, hero);
    EXPECT_TRUE(w.has<world::GameEntity>(held));
    expect_ball_vec(at(held), {10.0f, 3.2f, 20.0f});  // no hand bone: 1.2 above
    EXPECT_EQ(w.get<Transform>(held)->rotation, kIdentity);

    // Once the gear walk finds the bone, the ball sits at the offset in the
    // bone's own (rotated, scaled) space.
    Transform bone_t = Transform::from_xyz(10.3f, 3.0f, 20.1f);
    bone_t.rotation = glm::angleAxis(1.1f, glm::normalize(glm::vec3(0.3f, 1.0f, -0.4f)));
    // Scale and rotation both matter: the offset is doubled and turned by the bone, so adding
    // HAND_OFFSET to the bone's position would give the wrong point.
    bone_t.scale = glm::vec3(2.0f);
    const Entity bone = w.spawn(bone_t);
    world::GearAttach gear;
    gear.anchors.emplace("hand_l", bone);
    w.insert(hero, gear);
    // One frame to propagate the new bone and one more for the ball to take its place from it.
    frames(2);
    expect_ball_vec(at(held), bone_t.transform_point(effects::HAND_OFFSET));

    // The caster leaves: the ball goes with it.
    w.despawn(hero);
    frame(0.0);
    EXPECT_TRUE(hands().empty());
}

TEST_F(Balls, InterruptRemovesOnlyTheNamedCastersBall) {
    player("ann:hero", {1.0f, 0.0f, 1.0f});
    player("bob:mage", {3.0f, 0.0f, 3.0f});
    frame(0.0);
    send(start("ann:hero"));
    send(start("bob:mage"));
    frame(0.0);
    ASSERT_EQ(hands().size(), 2u);
    send(interrupt("bob:mage"));
    frame(0.0);
    ASSERT_EQ(hands().size(), 1u);
    // The ball that is left hangs 1.2 above the first caster, so it was the other one that went.
    expect_ball_vec(at(hands()[0]), {1.0f, 1.2f, 1.0f});
}

// ------------------------------------------------------------- projectiles ---

TEST_F(Balls, ReleaseTargetsAreParsedStrictly) {
    struct Case {
        TargetType type;
        std::string id;
        std::optional<EntityId> flies_to;
    };
    // A mob's id has to be a whole decimal number that fits 32 unsigned bits: 4294967296 is 2^32,
    // one too many. For the last three rows the kind of target alone rules out a flight, even
    // where the text would parse.
    const std::vector<Case> cases = {
        {TargetType::Mob, "17", EntityId{EntityId::Mob{17}}},
        {TargetType::Mob, "+17", EntityId{EntityId::Mob{17}}},
        {TargetType::Mob, "-17", std::nullopt},
        {TargetType::Mob, "17a", std::nullopt},
        {TargetType::Mob, "", std::nullopt},
        {TargetType::Mob, "4294967296", std::nullopt},
        {TargetType::Player, "bob:mage", EntityId{EntityId::Player{"bob:mage"}}},
        {TargetType::Npc, "smith", EntityId{EntityId::Npc{"smith"}}},
        {TargetType::Corpse, "17", std::nullopt},
        {TargetType::Node, "3,4", std::nullopt},
        {TargetType::None, "17", std::nullopt},
    };
    player("ann:hero", {0.0f, 0.0f, 0.0f});
    player("bob:mage", {0.0f, 0.0f, 50.0f});
    mob(17, {50.0f, 0.0f, 0.0f});
    w.spawn(EntityId{EntityId::Npc{"smith"}}, Transform::from_xyz(-50.0f, 0.0f, 0.0f));
    frame(0.0);
    std::uint32_t id = 100;
    for (const Case& c : cases) {
        send(start("ann:hero"));
        frame(0.0);
        // Every case gets an id of its own, so the search below cannot pick up a projectile from
        // another case.
        send(release("ann:hero", c.type, c.id, ++id));
        frame(0.0);
        // The hand is emptied in every case, also when the target is refused and nothing flies.
        EXPECT_TRUE(hands().empty()) << c.id;
        std::optional<EntityId> flew;
        for (Entity f : flights())
            if (w.get<SpellProjectile>(f)->id == id) flew = w.get<SpellProjectile>(f)->target;
        EXPECT_EQ(flew, c.flies_to) << "target " << static_cast<int>(c.type) << " \"" << c.id << "\"";
        for (Entity f : flights()) w.despawn(f);
    }
}

TEST_F(Balls, ReleaseWithoutAProjectileOnlyEmptiesTheHand) {
    player("ann:hero", {0.0f, 0.0f, 0.0f});
    mob(7, {5.0f, 0.0f, 0.0f});
    frame(0.0);
    send(start("ann:hero"));
    frame(0.0);
    send(release("ann:hero", TargetType::Mob, "7", std::nullopt));
    frame(0.0);
    EXPECT_TRUE(hands().empty());
    EXPECT_TRUE(flights().empty());
    // A release of a caster nobody knows leaves other hands alone.
    send(start("ann:hero"));
    frame(0.0);
    send(release_to_mob("nobody:here", 7));
    frame(0.0);
    EXPECT_EQ(hands().size(), 1u);
    EXPECT_TRUE(flights().empty());
}

TEST_F(Balls, AProjectileFliesFromTheHandToItsTarget) {
    player("ann:hero", {0.0f, 0.0f, 0.0f});
    const Entity target = mob(7, {30.0f, 0.2f, 0.0f});  // aimed at 1.0 above: level with the hand
    frame(0.0);
    send(start("ann:hero"));
    frame(0.0);
    send(release_to_mob("ann:hero", 7));
    frame(0.0);
    ASSERT_EQ(flights().size(), 1u);
    const Entity shot = flights()[0];
    EXPECT_TRUE(w.has<SpellBall>(shot));
    EXPECT_TRUE(w.has<world::GameEntity>(shot));
    // The clock has stood at 0 through all these frames, so this is the bare lifetime of 4 s.
    EXPECT_NEAR(w.get<SpellProjectile>(shot)->expires_at, 4.0f, 1e-6f);
    frame(kFrame);
    // One frame at 12 units per second is 12 / 60 = 0.2.
    expect_ball_vec(at(shot), {0.2f, 1.2f, 0.0f});
    // It faces its flight: local −z along +x, +y up.
    const Transform& t = *w.get<Transform>(shot);
    expect_ball_vec(t.forward(), {1.0f, 0.0f, 0.0f});
    expect_ball_vec(t.up(), {0.0f, 1.0f, 0.0f});

    int moved = 1;
    // The count starts at 1 for the step already taken, and the limit of 400 ends the loop if the
    // projectile never arrives.
    while (!flights().empty() && moved < 400) {
        frame(kFrame);
        ++moved;
    }
    // (30 − 0.4) / 0.2 = 148 steps, with a little room either side for rounding; the 4 s lifetime
    // would take 240.
    EXPECT_GE(moved, 146);  // 0.2 a frame over 30 units, arriving from 0.4
    EXPECT_LE(moved, 151);
    EXPECT_LT(moved, 240) << "before its lifetime ends";
    (void)target;
}

TEST_F(Balls, ProjectilesEndOnArrivalTimeoutFizzleOrLostTarget) {
    player("ann:hero", {0.0f, 0.0f, 0.0f});
    const Entity near_mob = mob(1, {0.3f, 0.2f, 0.0f});  // aimed point 0.3 from the hand
    const Entity fleeing = mob(2, {5.0f, 0.2f, 0.0f});
    const Entity lost = mob(3, {0.0f, 0.2f, 8.0f});
    mob(4, {0.0f, 0.2f, -8.0f});
    frame(0.0);
    // Nobody started a cast, so there are no hand balls: the projectiles set off from the point
    // 1.2 above the caster. Their ids tell them apart, as all four go out in one batch.
    send(release_to_mob("ann:hero", 1, 11));
    send(release_to_mob("ann:hero", 2, 12));
    send(release_to_mob("ann:hero", 3, 13));
    send(release_to_mob("ann:hero", 4, 14));
    frame(0.0);
    const auto by_id = [&](std::uint32_t id) {
        for (Entity f : flights())
            if (w.get<SpellProjectile>(f)->id == id) return f;
        // Null stands for a projectile that is gone, which most of the checks below look for.
        return Entity::null();
    };
    w.despawn(lost);
    send(fizzle(14));
    frame(kFrame);
    EXPECT_EQ(by_id(11), Entity::null()) << "within 0.4 of its target: gone at once";
    ASSERT_NE(by_id(12), Entity::null());
    EXPECT_EQ(by_id(13), Entity::null()) << "its target is gone";
    EXPECT_EQ(by_id(14), Entity::null()) << "fizzled";

    // Faster than 12 u/s away: gone once the time since release passes 4 s.
    float x = 5.0f;
    while (w.resource<Time>().elapsed_secs_f64() < 3.9) {
        // The target gains 3 units per second on the projectile, so arrival cannot be what ends
        // this flight.
        x += 15.0f * static_cast<float>(kFrame);
        place(fleeing, {x, 0.2f, 0.0f});
        frame(kFrame);
    }
    EXPECT_NE(by_id(12), Entity::null());
    // Twelve frames are 0.2 s, which carries the clock from just past 3.9 s to beyond the limit of
    // 4 s.
    for (int i = 0; i < 12; ++i) frame(kFrame);
    EXPECT_EQ(by_id(12), Entity::null());
    (void)near_mob;
}

TEST_F(Balls, AProjectileKeepsItsHeadingWhenItsTargetIsStraightBelow) {
    player("ann:hero", {0.0f, 0.0f, 0.0f});
    const Entity target = mob(7, {0.0f, 0.0f, -10.0f});
    frame(0.0);
    send(release_to_mob("ann:hero", 7));
    frame(0.0);
    frames(2);
    const Entity shot = flights()[0];
    const glm::quat heading = w.get<Transform>(shot)->rotation;
    // The aimed point is at height 1.0 and the flight starts at 1.2, yet the heading is level: it
    // follows only the horizontal direction. With the slope of 0.02 included, this check would
    // fail.
    expect_ball_vec(w.get<Transform>(shot)->forward(), {0.0f, 0.0f, -1.0f});
    const glm::vec3 p = at(shot);
    place(target, {p.x + 0.005f, -20.0f, p.z + 0.005f});  // 0.00005 squared horizontally
    frame(0.0);                                           // the target moves, the projectile stands
    frame(kFrame);
    // Compared exactly: with almost no horizontal distance left the rotation is not recomputed at
    // all.
    EXPECT_EQ(w.get<Transform>(shot)->rotation, heading);
    EXPECT_LT(at(shot).y, p.y) << "it still flies, straight down";
}

// ---------------------------------------------- messages of one frame's batch ---

TEST_F(Balls, MessagesOfOneBatchSeeWhatTheBatchQueued) {
    struct Case {
        const char* what;
        std::vector<FxEvent> batch;
        std::size_t hands, flights;
    };
    const std::vector<Case> cases = {
        {"start + release", {start("ann:hero"), release_to_mob("ann:hero", 7, 1)}, 0, 1},
        {"start + start", {start("ann:hero"), start("ann:hero")}, 1, 0},
        {"start + interrupt", {start("ann:hero"), interrupt("ann:hero")}, 0, 0},
        {"release + fizzle", {release_to_mob("ann:hero", 7, 2), fizzle(2)}, 0, 0},
        {"release + other fizzle", {release_to_mob("ann:hero", 7, 3), fizzle(4)}, 0, 1},
    };
    const Entity hero = player("ann:hero", {2.0f, 1.0f, 3.0f});
    mob(7, {40.0f, 0.0f, 40.0f});
    // A ball held from before, in a hand away from the fallback point.
    world::GearAttach gear;
    // Far from the caster's fallback point at (2, 2.2, 3), so the position check below can tell
    // the two origins apart.
    gear.anchors.emplace("hand_l", w.spawn(Transform::from_xyz(9.0f, 9.0f, 9.0f)));
    w.insert(hero, gear);
    // Put there by hand before the first batch: that batch's start must not leave it beside a new
    // ball, and its release must leave the hand empty.
    w.spawn(SpellBall{}, HandBall{hero}, Transform{}, world::GameEntity{});
    frames(2);
    for (const Case& c : cases) {
        // All of a case's messages are queued before the frame, so they are read in one go, before
        // any later frame could apply what the earlier ones caused.
        for (const FxEvent& e : c.batch) send(e);
        frame(0.0);
        EXPECT_EQ(hands().size(), c.hands) << c.what;
        EXPECT_EQ(flights().size(), c.flights) << c.what;
        // The number is a position in the event's list of alternatives, so reordering them changes
        // which batches get this check.
        if (c.flights == 1 && c.batch[0].event.index() == 2)
            expect_ball_vec(at(flights()[0]), {2.0f, 2.2f, 3.0f});  // from the caster + 1.2, unmoved in a zero frame
        // The next case counts from zero, so whatever this one left has to go.
        for (Entity e : hands()) w.despawn(e);
        for (Entity e : flights()) w.despawn(e);
    }
}

// ------------------------------------------------------------- style keys ---

TEST_F(Balls, StyleKeysStepOnTheirPressEdgeAndTheLabelFollows) {
    const Entity label = w.spawn(ui::Text{""}, hud::SpellStyleLabel{});
    struct Case {
        std::uint32_t from;
        std::vector<KeyCode> keys;
        std::uint32_t to;
        const char* label;
    };
    // Numpad8 steps up and Numpad7 down, both wrapping within 0 to 19, and the label counts from
    // 1. With both pressed only the step up counts: 4 becomes 5, where doing both would give 4.
    // The last row has no key, so the label must follow the index however it was changed.
    const std::vector<Case> cases = {
        {19, {KeyCode::Numpad8}, 0, "1/20  Holy Orb"},
        {0, {KeyCode::Numpad7}, 19, "20/20  Bare Bolt"},
        {4, {KeyCode::Numpad7, KeyCode::Numpad8}, 5, "6/20  Mote Choir"},
        {1, {}, 1, "2/20  Radiant Shell"},
    };
    for (const Case& c : cases) {
        style(c.from);
        for (KeyCode k : c.keys) press(k);
        frame(0.0);
        EXPECT_EQ(w.resource<effects::SpellStyleIdx>().value, c.to) << c.label;
        EXPECT_EQ(w.get<ui::Text>(label)->text, c.label);
        // Without the release a key used again by a later case would still be held and give no new
        // press edge.
        for (KeyCode k : c.keys) w.resource_mut<ButtonInput<KeyCode>>().release(k);
    }
    EXPECT_EQ(effects::style_label(2), "3/20  Halo Ring");

    // Held, a key steps once; an equal label is not written again.
    style(3);
    press(KeyCode::Numpad8);
    frame(0.0);
    // Read after the one step from 3 to 4, so any later increase comes from a rewrite of the same
    // text.
    const int writes = w.resource<LabelWrites>().count;
    frames(3);
    EXPECT_EQ(w.resource<effects::SpellStyleIdx>().value, 4u);
    EXPECT_EQ(w.resource<LabelWrites>().count, writes);
}

TEST_F(Balls, ARestyleRebuildsThePartsAndKeepsTheFlight) {
    player("ann:hero", {0.0f, 0.0f, 0.0f});
    mob(7, {20.0f, 0.2f, 0.0f});
    frame(0.0);
    // This style has a single part, so the change to six parts further down is plain to see.
    style(19);
    send(start("ann:hero"));
    frame(0.0);
    send(release_to_mob("ann:hero", 7, 9));
    frame(0.0);
    frames(3);
    const Entity shot = flights()[0];
    // A copy, since a pointer would show the component's later state and the comparison would
    // prove nothing.
    const SpellProjectile before = *w.get<SpellProjectile>(shot);
    const glm::vec3 p = at(shot);
    ASSERT_EQ(parts(shot).size(), 1u);

    press(KeyCode::Numpad8);  // 19 → 0, "Holy Orb": six parts
    frame(kFrame);
    frame(kFrame);
    ASSERT_EQ(flights().size(), 1u);
    EXPECT_EQ(flights()[0], shot);
    // The id, target and expiry must all survive, so a restyle does not extend the flight.
    EXPECT_EQ(*w.get<SpellProjectile>(shot), before);
    expect_ball_vec(at(shot), p + glm::vec3(0.4f, 0.0f, 0.0f));
    EXPECT_EQ(describe(w, parts(shot)).size(), 6u);
    // parts() skips children without BallPart, so the full child count is checked as well to catch
    // leftovers of any kind.
    EXPECT_EQ(w.children_of(shot).size(), 6u) << "the old parts are gone";
}

// -------------------------------------------------------------- bad input ---

TEST_F(Balls, NonFinitePositionsHideTheBallAndTheFlightTimesOut) {
    style(0);  // a style with a light
    const Entity hero = player("ann:hero", {0.0f, 0.0f, 0.0f});
    const Entity target = mob(7, {kBallNaN, 0.0f, 5.0f});
    frame(0.0);
    send(start("ann:hero"));
    frame(0.0);
    send(release_to_mob("ann:hero", 7));
    // A new cast right after the release leaves one ball in the hand and one in flight, so both
    // kinds meet a bad position.
    send(start("ann:hero"));
    frame(0.0);
    place(hero, {kBallNaN, 0.0f, 0.0f});
    frame(kFrame);
    ASSERT_EQ(flights().size(), 1u);
    ASSERT_EQ(hands().size(), 1u);
    // Checked already in the first frame with the bad positions, a frame before the visibility is
    // looked at.
    EXPECT_TRUE(lights_all_finite());
    frame(kFrame);
    EXPECT_EQ(*w.get<Visibility>(hands()[0]), Visibility::Hidden);
    EXPECT_EQ(*w.get<Visibility>(flights()[0]), Visibility::Hidden);
    EXPECT_TRUE(lights_all_finite());
    while (!flights().empty() && w.resource<Time>().elapsed_secs_f64() < 5.0) frame(kFrame);
    EXPECT_TRUE(flights().empty());
    // The lifetime of 4 s ends the flight, with 0.1 s allowed for whole frames.
    EXPECT_LE(w.resource<Time>().elapsed_secs_f64(), 4.1);

    // Back at a finite place, the hand ball shows again.
    place(hero, {1.0f, 0.0f, 1.0f});
    // The first frame propagates the caster's new place and the second lets the ball follow it.
    frames(2);
    EXPECT_EQ(*w.get<Visibility>(hands()[0]), Visibility::Inherited);
    // Needed beside the next check, which would also pass with no lights at all.
    EXPECT_FALSE(extract_render_frame(w).point_lights.empty());
    EXPECT_TRUE(lights_all_finite());
    (void)target;
}

TEST_F(Balls, WithoutStyleAssetsMessagesWaitAndKeysStillStep) {
    player("ann:hero", {0.0f, 0.0f, 0.0f});
    frame(0.0);
    // Taking the resource out leaves the effects without their meshes and materials, while the
    // assets are kept here to be put back.
    auto assets = w.take_resource<effects::SpellStyleAssets>();
    ASSERT_TRUE(assets);
    send(start("ann:hero"));
    press(KeyCode::Numpad8);
    frame(0.0);
    EXPECT_TRUE(hands().empty());
    // The key moved the style from 0 to 1 although no ball could be built.
    EXPECT_EQ(w.resource<effects::SpellStyleIdx>().value, 1u);
    // The message is still held in the next frame and read once the assets are back.
    w.insert_resource(std::move(*assets));
    frame(0.0);
    ASSERT_EQ(hands().size(), 1u);
    // These are the parts of style 1: the ball takes the style current when the message is read,
    // not the one at the time it was sent.
    EXPECT_EQ(describe(w, parts(hands()[0])).front(), "mesh 800 pulse 150@800");
}

}  // namespace
