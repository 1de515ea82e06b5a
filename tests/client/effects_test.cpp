// The combat effects headless: the effects plugin in an App with a hand-set
// clock, a 1280 × 720 window, the HUD's UI scale of 1.3 and one game camera
// at a known place; and the style assets built at start-up.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <glm/gtc/quaternion.hpp>

#include "effects.hpp"
#include "engine/app/app.hpp"
#include "engine/ecs/components.hpp"
#include "engine/platform/env.hpp"
#include "engine/platform/platform_plugin.hpp"
#include "engine/platform/time.hpp"
#include "engine/render/camera.hpp"
#include "engine/render/render_plugin.hpp"
#include "engine/ui/ui.hpp"
#include "fx_event.hpp"
#include "map.hpp"
#include "state.hpp"
#include "world/camera.hpp"
#include "world/mod.hpp"

using namespace engine;
using effects::CastFlash;
using effects::FloatingNumber;
using effects::SwordSwing;
using proto::AbilityId;
using proto::Vec2;
namespace ui = engine::ui;

namespace {

// The window is never opened; its size only feeds the projection of text positions. Its middle is
// (640, 360), which at the UI scale of 1.3 below becomes about (492.3, 276.9) in the HUD's own
// pixels.
constexpr glm::uvec2 kWindow{1280, 720};
constexpr float kScale = 1.3f;
constexpr Vec2 kSpot{160.5f, 500.5f};
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Gives the terrain height that the expected y values are built from. The map defaults to Main; a
// test on another map must name it here, or it compares against the wrong ground.
float ground(Vec2 p, proto::MapId map = proto::MapId::Main) { return map::ground_height_at(map, p.x, p.y); }

// Builds a player's attack on a mob. Left at its defaults it is a plain hit for 5, so besides the
// swing it also yields a number reading "5"; pass damage 0 to get a swing without any text.
FxEvent attack_event(Vec2 from, Vec2 to, std::int32_t damage = 5, bool dodged = false,
                     std::optional<AbilityId> ability = std::nullopt) {
    FxEvent::Attack a;
    a.attacker_id = "ann:hero";
    a.attacker_pos = from;
    a.target_pos = to;
    a.damage = damage;
    a.dodged = dodged;
    a.attacker_type = proto::TargetType::Player;
    a.target_type = proto::TargetType::Mob;
    a.ability = ability;
    return FxEvent{a};
}
// Without a target the flash belongs at the caster's own position. The default ability, Smite,
// gives the gold flash that the fading test compares with.
FxEvent cast(Vec2 caster, std::optional<Vec2> target, AbilityId ability = AbilityId::Smite) {
    return FxEvent{FxEvent::Cast{"ann:hero", caster, target, ability}};
}
FxEvent heal(Vec2 at, std::int32_t amount) { return FxEvent{FxEvent::Heal{at, amount}}; }
FxEvent xp(Vec2 at, std::int32_t amount) { return FxEvent{FxEvent::Xp{at, amount}}; }

// Compares component by component within a tolerance, since rotations and ground heights come out
// of float arithmetic and rarely match to the last bit.
void expect_vec(glm::vec3 got, glm::vec3 want, float tol = 1e-4f) {
    EXPECT_NEAR(got.x, want.x, tol);
    EXPECT_NEAR(got.y, want.y, tol);
    EXPECT_NEAR(got.z, want.z, tol);
}

// Which way a rotation turns the arc's +x.
glm::vec3 opening(const Transform& t) { return t.rotation * glm::vec3(1.0f, 0.0f, 0.0f); }

// The variants every reader in Game saw, in order.
struct SeenFx {
    // Holds the index of the alternative inside the event's variant, not the event itself: the
    // tests here see 0 for an attack, 1 for a cast and 6 for a heal. Reordering the variant's
    // alternatives changes these numbers.
    std::vector<std::size_t> variants;
};
// Messages for the next frame, written by a system that runs before the
// effects, as the dispatcher's are.
struct Outbox {
    // Filled by send() between frames and emptied by the writer system in the next Update, so
    // nothing is written until a frame runs.
    std::vector<FxEvent> events;
};

// Drives the plugin one frame at a time. A test queues events with send(), calls frame() with the
// seconds that should pass, and then inspects the entities. Time passes only through frame(), so
// ages and alphas can be predicted exactly.
class Fx : public ::testing::Test {
protected:
    App app;
    World& w = app.world();
    // The camera stands 9 above and 9 toward +z of the test spot and looks down at it at 45
    // degrees, so effects near that spot project inside the window. This copy must match the
    // camera entity, because ui_point() works out expected positions from it.
    Transform eye = Transform::from_xyz(kSpot.x, ground(kSpot) + 9.0f, kSpot.y + 9.0f)
                        .looking_at({kSpot.x, ground(kSpot), kSpot.y});
    Entity camera;

    // The window, clock and world state are put in by hand because no platform plugin runs here.
    // The app starts in Intro and enters Game only at the end, once the camera and all resources
    // exist, so the first Game frame already finds a complete world.
    void SetUp() override {
        app.init_state(AppState::Intro);
        Window window;
        window.physical_size = kWindow;
        w.insert_resource(window);
        w.init_resource<Time>();
        w.init_resource<WorldState>();
        w.insert_resource(ui::UiScale{kScale});
        w.init_resource<SeenFx>();
        w.init_resource<Outbox>();
        // Registered ahead of the effects plugin, with the probe registered after it, so an event
        // queued before a frame is written, shown and recorded within that one Update. The queue
        // is cleared after the loop because its events have been moved from and must not be sent
        // again.
        app.add_systems(Update, system("test_writer", [](World& world) {
                            for (FxEvent& ev : world.resource_mut<Outbox>().events) world.write_message(std::move(ev));
                            world.resource_mut<Outbox>().events.clear();
                        }));
        app.add_plugin(effects::EffectsPlugin{});
        // The reader lives inside the lambda, hence mutable: it keeps its place between frames and
        // reports a message once. It has a cursor of its own, so reading here takes nothing away
        // from the effects.
        app.add_systems(Update, system("probe_reader", [reader = MessageReader<FxEvent>{}](World& world) mutable {
                                    for (const FxEvent& ev : reader.read(world))
                                        world.resource_mut<SeenFx>().variants.push_back(ev.event.index());
                                }).run_if(in_state(AppState::Game)));
        camera = spawn_camera(eye);
        go(AppState::Game);
    }

    Entity spawn_camera(const Transform& t) {
        // The global transform is set along with the local one, so the camera's world pose is
        // right in its first frame without depending on a propagation step.
        return w.spawn(world::camera::GameCamera{}, Camera{}, PerspectiveProjection{}, t, GlobalTransform::from(t));
    }
    // Updates three copies of one pose: the fixture's own, the local and the global transform. If
    // one were left out, the expected and the actual screen positions would come from different
    // cameras.
    void move_camera(const Transform& t) {
        eye = t;
        *w.get_mut<Transform>(camera) = t;
        *w.get_mut<GlobalTransform>(camera) = GlobalTransform::from(t);
    }
    // The new state is only requested here and takes hold during the frame that follows. That
    // frame passes no time, so effects do not age, but it does count as a frame in the life of a
    // written message.
    void go(AppState s) {
        w.resource_mut<NextState<AppState>>().set(s);
        frame(0.0);
    }
    // The clock moves before the update, so the systems of this frame see dt as the time elapsed.
    // A dt of zero still runs them all, which places new texts without ageing them.
    void frame(double dt) {
        w.resource_mut<Time>().advance_by(dt);
        app.update();
    }
    void send(FxEvent e) { w.resource_mut<Outbox>().events.push_back(std::move(e)); }

    // Collects the entities into a vector first, so callers can despawn them in a loop without
    // changing the world under a running query.
    template <class C>
    std::vector<Entity> all() {
        std::vector<Entity> out;
        for (Entity e : w.query<Entity>(With<C>{})) out.push_back(e);
        return out;
    }
    // Any count but one is recorded as a failure, yet the test runs on with the first match or a
    // null entity. Tests that loop over cases must therefore despawn what each case left behind.
    template <class C>
    Entity one() {
        const auto v = all<C>();
        EXPECT_EQ(v.size(), 1u);
        return v.empty() ? Entity::null() : v[0];
    }
    // Keeps the query's order and does not sort, so a comparison with a list also checks the order
    // in which the numbers came.
    std::vector<std::string> texts() {
        std::vector<std::string> out;
        for (const ui::Text& t : w.query<const ui::Text&>(With<FloatingNumber>{})) out.push_back(t.text);
        return out;
    }
    // Reads the entity's own material directly, so it must be given a living entity that has one:
    // a swing or a flash, not a text.
    Color base_color(Entity e) { return w.get<MeshMaterial3d>(e)->material->base_color; }

    // Where the text of a point stands in the HUD's pixels.
    glm::vec2 ui_point(glm::vec3 p, float scale = kScale) {
        // Projects with the same camera pose and window size as the plugin should use, then
        // divides by the UI scale, because layout offsets are multiplied by that scale when drawn.
        // A window x of 640 becomes 640 / 1.3, about 492.3.
        CameraView v;
        v.world_from_camera = eye.compute_matrix();
        v.target_logical_size = glm::vec2(kWindow);
        const auto px = world_to_viewport(v, p);
        EXPECT_TRUE(px);
        return px.value_or(glm::vec2(0.0f)) / scale;
    }
};

// ---------------------------------------------------------------- messages ---

TEST_F(Fx, CastAttackAndHealOfOneFrameReachEveryReaderInOrder) {
    // Three kinds of event go out in one frame, in an order that differs from their order in the
    // variant, so a reader that grouped them by kind would be caught.
    send(cast(kSpot, std::nullopt));
    send(attack_event(kSpot, {162.0f, 500.5f}, 7));
    send(heal(kSpot, 4));
    frame(0.0);
    EXPECT_EQ(w.resource<SeenFx>().variants, (std::vector<std::size_t>{1, 0, 6}));
    // spawn_fx made them in message order: flash, swing, damage, heal.
    std::vector<std::string> kinds;
    // Flashes, swings and texts are told apart by the component they carry, and anything else
    // becomes "?" and fails the comparison. The three events give four entities because the attack
    // makes both a swing and a number.
    for (auto [flash, swing, text] :
         w.query<Has<CastFlash>, Has<SwordSwing>, const ui::Text*>(With<world::GameEntity>{}))
        kinds.push_back(flash ? "flash" : swing ? "swing" : text ? text->text : "?");
    EXPECT_EQ(kinds, (std::vector<std::string>{"flash", "swing", "7", "+4"}));
}

// Taking the arc mesh out of the world stands for a frame in which the effects cannot draw yet.
// They must then leave messages unread and not consume them, or the attack would be lost. All
// frames last zero seconds, so the swing cannot expire and hide a second reading.
TEST_F(Fx, WithoutTheArcMeshNothingIsReadAndTheReaderKeepsItsPlace) {
    auto arc = w.take_resource<effects::SwingMesh>();
    ASSERT_TRUE(arc);
    send(attack_event(kSpot, kSpot));
    frame(0.0);
    EXPECT_TRUE(all<SwordSwing>().empty());
    EXPECT_TRUE(all<FloatingNumber>().empty());
    // Written in that frame, the message is still held in the next: read once
    // the mesh is back, and only once.
    w.insert_resource(*arc);
    frame(0.0);
    EXPECT_EQ(all<SwordSwing>().size(), 1u);
    frame(0.0);
    EXPECT_EQ(all<SwordSwing>().size(), 1u);
    EXPECT_EQ(texts(), (std::vector<std::string>{"5"}));
}

// A message survives the frame it is written in and the next. With one frame before Game, the
// frame that enters Game is its second and it still shows; with two, that second frame is spent in
// Characters and it is gone.
TEST_F(Fx, MessagesOfOtherStatesShowOnlyIfTheyOutliveTheWayIntoGame) {
    struct Case {
        const char* what;
        int frames_before_game;  // from the frame the message is written in
        std::size_t swings;
    };
    for (const Case& c : {Case{"written in the last frame before Game", 1, 1}, Case{"dropped before Game", 2, 0},
                          Case{"long gone", 4, 0}}) {
        SCOPED_TRACE(c.what);
        // Each round begins outside Game again, since the round before ended in it.
        go(AppState::Characters);
        send(attack_event(kSpot, kSpot));
        for (int i = 0; i < c.frames_before_game; ++i) frame(0.0);
        EXPECT_TRUE(all<SwordSwing>().empty()) << "nothing is shown outside Game";
        go(AppState::Game);
        frame(0.0);
        EXPECT_EQ(all<SwordSwing>().size(), c.swings);
        // Swings left over from this round would fail the next round's check that nothing is shown
        // outside Game.
        for (Entity e : all<world::GameEntity>()) w.despawn(e);
    }
}

// First checks that each system is registered exactly once, then that none of them acts outside
// Game. Frames of a whole second would end both hand-made effects at once if they aged there.
TEST_F(Fx, TheSevenSystemsRunInGameOnly) {
    const auto order = app.system_order(Update);
    for (const char* name : {"spawn_fx", "spell_balls", "move_spell_balls", "spell_style_system", "ball_style_anim",
                             "ball_billboards", "update_fx"})
        EXPECT_EQ(std::count(order.begin(), order.end(), name), 1) << name;

    go(AppState::Characters);
    // Spawned directly with only a few components, so they exist in a state where the plugin would
    // not create any. They lack the game entity mark, and so can only disappear through ageing.
    const Entity swing = w.spawn(SwordSwing{0.3f, 0.0f}, Transform{});
    const Entity text = w.spawn(FloatingNumber{{kSpot.x, 0.0f, kSpot.y}, 1.0f}, ui::Node{}, ui::TextColor{});
    send(heal(kSpot, 1));
    frame(1.0);
    frame(1.0);
    EXPECT_EQ(w.get<SwordSwing>(swing)->life, 0.3f);
    EXPECT_EQ(w.get<FloatingNumber>(text)->life, 1.0f);
    // The one text counted is the hand-made one; a shown heal would make it two.
    EXPECT_EQ(all<FloatingNumber>().size(), 1u) << "the heal was not shown";
    go(AppState::Game);
    // One second takes the swing from 0.3 to below zero and the text from 1.0 to exactly zero, so
    // a life of zero already counts as over.
    frame(1.0);
    EXPECT_FALSE(w.alive(swing));
    EXPECT_FALSE(w.alive(text));
}

// ------------------------------------------------------------ glow textures ---

TEST(GlowTextures, PixelsOfTheTwoGlows) {
    // Here i is the column, j the row from the top, and v the expected byte, the same in all four
    // channels.
    struct Case {
        effects::GlowTexture kind;
        unsigned i, j;
        std::uint8_t v;
    };
    using effects::GlowTexture;
    // With 128 pixels a side no pixel lies in the exact middle, so columns and rows 63 and 64
    // share it and the four pixels around the centre must be equal. The corners must be black, or
    // the square edge of a glow quad would show against the scene.
    const Case cases[] = {
        {GlowTexture::Radial, 63, 63, 254}, {GlowTexture::Radial, 64, 63, 254}, {GlowTexture::Radial, 63, 64, 254},
        {GlowTexture::Radial, 64, 64, 254}, {GlowTexture::Radial, 0, 0, 0},     {GlowTexture::Radial, 127, 0, 0},
        {GlowTexture::Radial, 0, 127, 0},   {GlowTexture::Radial, 127, 127, 0}, {GlowTexture::Radial, 95, 63, 128},
        {GlowTexture::Cross, 63, 63, 63},   {GlowTexture::Cross, 64, 63, 63},   {GlowTexture::Cross, 63, 64, 63},
        {GlowTexture::Cross, 64, 64, 63},   {GlowTexture::Cross, 0, 0, 0},      {GlowTexture::Cross, 127, 0, 0},
        {GlowTexture::Cross, 0, 127, 0},    {GlowTexture::Cross, 127, 127, 0},  {GlowTexture::Cross, 95, 63, 191},
        {GlowTexture::Cross, 95, 95, 32},
    };
    const Image radial = effects::glow_image(GlowTexture::Radial);
    const Image cross = effects::glow_image(GlowTexture::Cross);
    for (const Image* im : {&radial, &cross}) {
        EXPECT_EQ(im->size, glm::uvec2(128, 128));
        EXPECT_EQ(im->format, ImageFormat::Rgba8Srgb);
        EXPECT_FALSE(im->keep_data_after_upload);
        EXPECT_TRUE(im->is_valid());
        for (std::size_t p = 0; p < im->data.size(); p += 4)
            ASSERT_TRUE(im->data[p] == im->data[p + 1] && im->data[p] == im->data[p + 2] &&
                        im->data[p] == im->data[p + 3])
                << "pixel " << p / 4 << " is not a grey with its own alpha";
    }
    for (const Case& c : cases) {
        const Image& im = c.kind == GlowTexture::Radial ? radial : cross;
        // Pixels are four bytes each, row after row: (95, 63) starts at byte (63 × 128 + 95) × 4 =
        // 32636. One channel is enough here because the loop above has shown all four to be equal.
        EXPECT_EQ(im.data[(std::size_t{c.j} * 128 + c.i) * 4], c.v)
            << (c.kind == GlowTexture::Radial ? "radial" : "cross") << " (" << c.i << ", " << c.j << ")";
    }
    // Rows run top to bottom: the cross's bright arms lie along x and y, so
    // (63, 95) matches (95, 63).
    EXPECT_EQ(cross.data[(95 * 128 + 63) * 4], 191);
}

// ------------------------------------------------------------------ meshes ---

TEST(EffectMeshes, Octahedron) {
    // Eight faces with three corners each give 24 vertices. Corners are not shared between faces,
    // so each face can carry one flat normal, and the indices simply count from 0 to 23.
    const Mesh m = effects::octahedron_mesh({0.16f, 0.16f, 0.16f});
    ASSERT_EQ(m.positions.size(), 24u);
    ASSERT_EQ(m.normals.size(), 24u);
    EXPECT_TRUE(m.uvs.empty());
    EXPECT_EQ(m.topology, PrimitiveTopology::TriangleList);
    for (std::uint32_t i = 0; i < 24; ++i) EXPECT_EQ(m.indices.at(i), i);
    EXPECT_EQ(m.positions[0], glm::vec3(0.0f, 0.16f, 0.0f));
    EXPECT_EQ(m.positions[1], glm::vec3(0.0f, 0.0f, 0.16f));
    EXPECT_EQ(m.positions[2], glm::vec3(0.16f, 0.0f, 0.0f));
    // The first face joins the tips on +y, +z and +x, so its normal points equally along all three
    // axes: 1 / √3 ≈ 0.57735.
    expect_vec(m.normals[0], glm::vec3(0.57735f), 1e-5f);
    // Every face winds counter-clockwise seen from outside, its normal outward.
    for (std::size_t f = 0; f < 24; f += 3) {
        // The shape is convex and centred on the origin, so the vector from the origin to a face's
        // middle points outward, and a positive dot product means the normal does too.
        const glm::vec3 centre = (m.positions[f] + m.positions[f + 1] + m.positions[f + 2]) / 3.0f;
        EXPECT_GT(glm::dot(m.normals[f], centre), 0.0f) << "face " << f / 3;
        EXPECT_EQ(m.normals[f], m.normals[f + 1]);
        EXPECT_EQ(m.normals[f], m.normals[f + 2]);
    }
    // A tall one keeps its proportions.
    const Mesh tall = effects::octahedron_mesh({0.09f, 0.24f, 0.09f});
    const auto box = tall.compute_aabb();
    ASSERT_TRUE(box);
    expect_vec(box->half_extents, {0.09f, 0.24f, 0.09f}, 1e-6f);
}

TEST(EffectMeshes, SwingArc) {
    const Mesh m = effects::swing_arc_mesh();
    // The arc is a strip of 25 steps of 5 degrees with two vertices per step, the inner one at an
    // even index and the outer one at the next. Its 24 gaps take two triangles each, which gives
    // the 48 triangles checked below.
    ASSERT_EQ(m.positions.size(), 50u);
    ASSERT_TRUE(m.is_valid());
    EXPECT_EQ(m.normals, std::vector<glm::vec3>(50, glm::vec3(0.0f, 1.0f, 0.0f)));
    EXPECT_EQ(m.colors, std::vector<glm::vec4>(50, glm::vec4(1.0f)));
    EXPECT_TRUE(m.uvs.empty());
    // The inner radius is the single-precision 0.70000005, not 0.7.
    EXPECT_EQ(m.positions[24], glm::vec3(0.70000005f, 0.0f, 0.0f));
    EXPECT_FLOAT_EQ(m.positions[25].x, 1.6f);
    // From −60° to +60°: the arc opens around +x.
    EXPECT_NEAR(std::atan2(m.positions[0].z, m.positions[0].x), -1.0471976f, 1e-6f);
    EXPECT_NEAR(std::atan2(m.positions[49].z, m.positions[49].x), 1.0471976f, 1e-6f);
    ASSERT_EQ(m.indices.size(), 48u * 3);
    for (std::size_t t = 0; t < m.indices.size(); t += 3) {
        const glm::vec3 a = m.positions[m.indices[t]], b = m.positions[m.indices[t + 1]],
                        c = m.positions[m.indices[t + 2]];
        // Seen from above, each triangle must wind counter-clockwise. The swing's material culls
        // back faces, so a triangle wound the other way would vanish for a camera looking down on
        // it.
        EXPECT_GT(glm::cross(b - a, c - a).y, 0.0f) << "triangle " << t / 3 << " faces down";
    }
}

// ---------------------------------------------------------- start-up assets ---

class StyleAssets : public ::testing::Test {
protected:
    App app;
    // A single update is enough, since the meshes and materials are built at start-up. The app
    // stays in Intro with no window or camera, which shows that the assets do not wait for Game.
    void SetUp() override {
        app.init_state(AppState::Intro);
        app.add_plugin(effects::EffectsPlugin{});
        app.update();
    }
    const effects::SpellStyleAssets& assets() { return app.world().resource<effects::SpellStyleAssets>(); }
};

TEST_F(StyleAssets, EveryStyleGetsAllItsOwnAssets) {
    ASSERT_TRUE(app.world().contains_resource<effects::SwingMesh>());
    EXPECT_EQ(app.world().resource<effects::SwingMesh>().mesh->vertex_count(), 50u);
    const auto& a = assets();
    ASSERT_EQ(a.styles.size(), 20u);
    // Sets of addresses count distinct objects: if two styles shared a core mesh or a material,
    // the set would come out smaller. Twenty styles with seven materials each make the 140
    // expected below.
    std::set<const Mesh*> cores;
    std::set<const StandardMaterial*> materials;
    for (const auto& s : a.styles) {
        ASSERT_TRUE(s.core_mesh.is_loaded());
        cores.insert(s.core_mesh.get().get());
        for (const auto* m :
             {&s.core_mat, &s.mote_mat, &s.ring_mat, &s.shell_mat, &s.glow_mats[0], &s.glow_mats[1], &s.glow_mats[2]}) {
            ASSERT_TRUE(m->is_loaded());
            materials.insert(m->get().get());
        }
    }
    EXPECT_EQ(cores.size(), 20u) << "a core mesh of its own for every style";
    EXPECT_EQ(materials.size(), 140u);
    std::set<const Mesh*> shared;
    for (const auto* m : {&a.mote_mesh, &a.ring_mesh, &a.shell_mesh, &a.quad_mesh}) {
        ASSERT_TRUE(m->is_loaded());
        shared.insert(m->get().get());
    }
    EXPECT_EQ(shared.size(), 4u);
    EXPECT_EQ(effects::STYLES[19].name, "Bare Bolt");  // uses only its core, has all eight
}

TEST_F(StyleAssets, MeshSizes) {
    // The box around each shape: the kind picks the right primitive at the right size.
    struct Case {
        const char* what;
        const Mesh* mesh;
        glm::vec3 half;
    };
    const auto& a = assets();
    // Returns a bare pointer, which stays valid because the handle inside the resource still owns
    // the mesh.
    auto core = [&](std::size_t style) { return a.styles[style].core_mesh.get().get(); };
    // For a torus the half box holds its outer radius and the radius of its tube: 0.15 and 0.0575
    // leave a hole of radius 0.15 − 2 × 0.0575 = 0.035. For the capsule, 0.30 is half its full
    // height with the round caps included.
    const Case cases[] = {
        {"sphere (Holy Orb)", core(0), {0.14f, 0.14f, 0.14f}},
        {"torus (Halo Ring)", core(2), {0.15f, 0.057500005f, 0.15f}},
        {"tall octahedron (Chastise Shard)", core(10), {0.09f, 0.24f, 0.09f}},
        {"octahedron (Sacred Gem)", core(4), {0.16f, 0.16f, 0.16f}},
        {"disc (Sun Disc)", core(3), {0.19f, 0.0175f, 0.19f}},
        {"capsule (Wrath Streak)", core(11), {0.09f, 0.30f, 0.09f}},
        {"mote", a.mote_mesh.get().get(), {0.045f, 0.045f, 0.045f}},
        {"ring", a.ring_mesh.get().get(), {0.2f, 0.0875f, 0.2f}},
        {"shell", a.shell_mesh.get().get(), {0.14f, 0.14f, 0.14f}},
        {"quad", a.quad_mesh.get().get(), {0.5f, 0.5f, 0.0f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto box = c.mesh->compute_aabb();
        ASSERT_TRUE(box);
        expect_vec(box->center, glm::vec3(0.0f), 1e-5f);
        // Round shapes are made of flat facets whose corners need not fall on each axis, so their
        // box may be a little smaller than the true radius. That is why the size gets a looser
        // tolerance than the centre.
        expect_vec(box->half_extents, c.half, 2e-3f);
    }
    // The quad faces +z with texture coordinates across it.
    const Mesh* quad = a.quad_mesh.get().get();
    EXPECT_EQ(quad->normals.at(0), glm::vec3(0.0f, 0.0f, 1.0f));
    EXPECT_EQ(quad->uvs.size(), quad->positions.size());
}

TEST_F(StyleAssets, MaterialKinds) {
    // Dawn Lantern: colour (1, 0.45, 0.15), emissive 1.8.
    const auto& s = assets().styles[8];
    const glm::vec3 c{1.0f, 0.45f, 0.15f};
    struct Case {
        const char* what;
        const Handle<StandardMaterial>* mat;
        Color base;
        glm::vec3 emissive;
        AlphaModeKind alpha;
        bool unlit;
        bool textured;
        bool culled;
    };
    // Each kind scales the same colour by its own factor, so the core emits (1.8, 0.81, 0.27). The
    // glows have no base colour at all: unlit and additive, they only add their emissive light,
    // and without culling they are visible from both sides.
    const Case cases[] = {
        {"core", &s.core_mat, Color::srgb(c.r, c.g, c.b, 1.0f), c * 1.8f, AlphaModeKind::Opaque, false, false, true},
        {"mote", &s.mote_mat, Color::srgb(c.r, c.g, c.b, 1.0f), c * 1.3f, AlphaModeKind::Opaque, false, false, true},
        {"ring", &s.ring_mat, Color::srgb(c.r, c.g, c.b, 0.5f), c * 1.6f, AlphaModeKind::Blend, false, false, true},
        {"shell", &s.shell_mat, Color::srgb(c.r, c.g, c.b, 0.16f), c * 0.9f, AlphaModeKind::Blend, false, false, true},
        {"bright glow", &s.glow_mats[0], Color::none(), c * 1.6f, AlphaModeKind::Add, true, true, false},
        {"dim glow", &s.glow_mats[1], Color::none(), c * 0.5f, AlphaModeKind::Add, true, true, false},
        {"cross glow", &s.glow_mats[2], Color::none(), c, AlphaModeKind::Add, true, true, false},
    };
    const auto& glows = s.glow_mats;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        const StandardMaterial& m = *k.mat->get();
        EXPECT_EQ(m.base_color, k.base);
        expect_vec(glm::vec3(m.emissive.linear), k.emissive, 1e-6f);
        // The factor must scale only red, green and blue; scaling the whole vector would give the
        // core an alpha of 1.8.
        EXPECT_EQ(m.emissive.linear.a, 1.0f);
        EXPECT_EQ(m.alpha_mode.kind, k.alpha);
        EXPECT_EQ(m.unlit, k.unlit);
        EXPECT_EQ(m.emissive_texture != nullptr, k.textured);
        EXPECT_EQ(m.cull_mode.has_value(), k.culled);
        EXPECT_FALSE(m.double_sided);
        EXPECT_EQ(m.base_color_texture, nullptr);
    }
    // The two radial glows share one texture, the cross has its own; every style uses the same two.
    EXPECT_EQ(glows[0]->emissive_texture, glows[1]->emissive_texture);
    EXPECT_NE(glows[0]->emissive_texture, glows[2]->emissive_texture);
    EXPECT_EQ(assets().styles[0].glow_mats[2]->emissive_texture, glows[2]->emissive_texture);
    // This pixel tells the two textures apart: the cross holds 63 in the middle, where the radial
    // glow holds 254.
    EXPECT_EQ(glows[2]->emissive_texture->data[(64 * 128 + 64) * 4], 63);
}

TEST(SpellStyle, StartStyleFromItsVariable) {
    // Numbers wrap around the 20 styles, so 25 becomes 5 and 20 becomes 0. A leading plus is
    // accepted, but spaces, a minus or letters fall back to style 0. The largest 64-bit value
    // still parses and leaves 15; one more no longer fits and also falls back.
    const struct {
        std::optional<std::string> value;
        std::uint32_t style;
    } cases[] = {
        {std::nullopt, 0},
        {"25", 5},
        {"+3", 3},
        {"-1", 0},
        {"", 0},
        {"abc", 0},
        {"+", 0},
        {" 3", 0},
        {"3 ", 0},
        {"18446744073709551615", 15},
        {"18446744073709551616", 0},
        {"19", 19},
        {"20", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(effects::start_style(c.value), c.style) << c.value.value_or("(unset)");
}

TEST(SpellStyle, StartUpReadsTheVariable) {
    // The variable must be set before the plugin is added and the app updated, and is removed
    // right afterwards because the environment is shared by all tests in this process.
    ASSERT_TRUE(set_env_var("PELMORA_SPELLSTYLE", "25"));
    App app;
    app.add_plugin(effects::EffectsPlugin{});
    app.update();
    unset_env_var("PELMORA_SPELLSTYLE");
    EXPECT_EQ(app.world().resource<effects::SpellStyleIdx>().value, 5u);
    EXPECT_EQ(effects::STYLES[5].name, "Mote Choir");
}

// ----------------------------------------------------------------- effects ---

TEST_F(Fx, SwingTowardTheTargetFromTheAttackersGround) {
    struct Case {
        const char* what;
        Vec2 to;
        float angle;
    };
    // The angle is atan2 of the z and x differences. Straight toward +z gives π/2, and (−1, −1)
    // gives −3π/4. With both fighters on one point there is no direction, and the swing falls back
    // to 0 instead of being dropped.
    const Case cases[] = {
        {"attacker and target on one point", kSpot, 0.0f},
        {"toward +z", {kSpot.x, kSpot.y + 2.0f}, 1.5707964f},
        {"toward -x -z", {kSpot.x - 1.0f, kSpot.y - 1.0f}, -2.3561945f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        send(attack_event(kSpot, c.to));
        frame(0.0);
        const Entity e = one<SwordSwing>();
        EXPECT_FLOAT_EQ(w.get<SwordSwing>(e)->angle, c.angle);
        EXPECT_EQ(w.get<SwordSwing>(e)->life, 0.3f);
        const Transform& t = *w.get<Transform>(e);
        expect_vec(t.translation, {kSpot.x, ground(kSpot) + 0.9f, kSpot.y}, 1e-5f);
        // An angle counted from +x toward +z runs against the usual sense of a rotation about +y,
        // so a flipped sign would mirror the arc. The case toward +z catches that: it would open
        // toward −z.
        expect_vec(opening(t), {std::cos(c.angle), 0.0f, std::sin(c.angle)});
        EXPECT_EQ(t.scale, glm::vec3(1.0f));
        EXPECT_EQ(w.get<Mesh3d>(e)->mesh, w.resource<effects::SwingMesh>().mesh.get());
        for (Entity x : all<world::GameEntity>()) w.despawn(x);
    }
}

TEST_F(Fx, WhatAnAttackShows) {
    struct Case {
        const char* what;
        std::int32_t damage;
        bool dodged;
        std::vector<std::string> texts;
    };
    // A dodge wins over any damage and reads "Miss". Otherwise only a damage above zero gets a
    // number, while the swing appears in all five cases.
    const Case cases[] = {
        {"a hit", 12, false, {"12"}},
        {"dodged with damage 5", 5, true, {"Miss"}},
        {"dodged with nothing dealt", 0, true, {"Miss"}},
        {"nothing dealt", 0, false, {}},
        {"negative damage", -4, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Vec2 target{kSpot.x + 1.0f, kSpot.y};
        send(attack_event(kSpot, target, c.damage, c.dodged));
        frame(0.0);
        EXPECT_EQ(all<SwordSwing>().size(), 1u) << "every attack swings";
        EXPECT_EQ(texts(), c.texts);
        for (Entity e : all<FloatingNumber>()) {
            expect_vec(w.get<FloatingNumber>(e)->world_pos, {target.x, ground(target) + 1.6f, target.y}, 1e-5f);
            EXPECT_EQ(w.get<ui::TextFont>(e)->font_size, 20.0f);
            if (c.dodged) {
                EXPECT_EQ(w.get<ui::TextColor>(e)->color, Color::srgb(0.8f, 0.3f, 1.0f));
            }
        }
        for (Entity e : all<world::GameEntity>()) w.despawn(e);
    }
}

TEST_F(Fx, ColoursByAbility) {
    struct Case {
        const char* what;
        std::optional<AbilityId> ability;
        glm::vec3 number;  // sRGB
        glm::vec3 flash;
    };
    // The first colour of each case is for the number, the second for the flash. Abilities without
    // a colour of their own get a white number but a pale blue flash, so the two defaults must not
    // be merged.
    const glm::vec3 gold{1.0f, 0.85f, 0.35f}, venom{0.45f, 0.9f, 0.35f}, plain{0.75f, 0.75f, 0.9f};
    const Case cases[] = {
        {"basic attack", std::nullopt, glm::vec3(1.0f), plain},
        {"another ability", AbilityId::HeavyBlow, glm::vec3(1.0f), plain},
        {"ability 11", AbilityId::Eviscerate, glm::vec3(1.0f), plain},
        {"Venom Edge", AbilityId::VenomEdge, venom, venom},
        {"Smite", AbilityId::Smite, gold, gold},
        {"Mend", AbilityId::Mend, gold, gold},
        {"Holy Wrath", AbilityId::HolyWrath, gold, gold},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        send(attack_event(kSpot, kSpot, 9, false, c.ability));
        // A basic attack names no ability, so it cannot be sent as a cast. Its flash colour is
        // checked by calling the colour function directly after the loop.
        if (c.ability) send(cast(kSpot, std::nullopt, *c.ability));
        frame(0.0);
        const Entity number = one<FloatingNumber>();
        EXPECT_EQ(w.get<ui::TextColor>(number)->color, Color::srgb(c.number.r, c.number.g, c.number.b));
        // Swings are one warm colour whatever the ability.
        EXPECT_EQ(base_color(one<SwordSwing>()), Color::srgb(1.0f, 0.95f, 0.6f, 0.55f));
        if (c.ability) {
            EXPECT_EQ(base_color(one<CastFlash>()), Color::srgb(c.flash.r, c.flash.g, c.flash.b, 0.55f));
        }
        for (Entity e : all<world::GameEntity>()) w.despawn(e);
    }
    EXPECT_EQ(effects::flash_color(std::nullopt), Color::srgb(0.75f, 0.75f, 0.9f, 0.55f));
}

TEST_F(Fx, HealAndExperienceTexts) {
    struct Case {
        FxEvent event;
        std::string text;
        float height;
        Color color;
    };
    const Vec2 at{kSpot.x - 2.0f, kSpot.y + 1.0f};
    const Color green = Color::srgb(0.2f, 0.9f, 0.2f), purple = Color::srgb(0.8f, 0.3f, 1.0f);
    // Unlike an attack for 0, a heal of 0 still shows its text. Experience starts 0.4 higher than
    // a heal, so the two do not begin on top of each other when both come from the same point.
    const Case cases[] = {
        {heal(at, 0), "+0", 1.6f, green},
        {heal(at, -3), "+-3", 1.6f, green},  // the template applies to the signed number
        {heal(at, 25), "+25", 1.6f, green},
        {xp(at, 120), "+120 XP", 2.0f, purple},
        {xp(at, -1), "+-1 XP", 2.0f, purple},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        send(c.event);
        frame(0.0);
        const Entity e = one<FloatingNumber>();
        EXPECT_EQ(w.get<ui::Text>(e)->text, c.text);
        EXPECT_EQ(w.get<ui::TextFont>(e)->font_size, 18.0f);
        EXPECT_EQ(w.get<ui::TextColor>(e)->color, c.color);
        expect_vec(w.get<FloatingNumber>(e)->world_pos, {at.x, ground(at) + c.height, at.y}, 1e-5f);
        EXPECT_EQ(w.get<FloatingNumber>(e)->life, 1.0f);
        EXPECT_TRUE(all<SwordSwing>().empty());
        w.despawn(e);
    }
}

TEST_F(Fx, CastFlashesWhereItLands) {
    const Vec2 target{kSpot.x + 3.0f, kSpot.y - 2.0f};
    for (const auto& [landing, at] :
         {std::pair{std::optional<Vec2>{}, kSpot}, std::pair{std::optional{target}, target}}) {
        // The pair's first half is the target sent, the second the point where the flash must
        // appear: the caster's spot when there is no target, otherwise the target.
        SCOPED_TRACE(landing ? "at the target point" : "at the caster");
        send(cast(kSpot, landing));
        frame(0.0);
        const Entity e = one<CastFlash>();
        const Transform& t = *w.get<Transform>(e);
        expect_vec(t.translation, {at.x, ground(at) + 0.7f, at.y}, 1e-5f);
        EXPECT_EQ(t.rotation, glm::quat(1.0f, 0.0f, 0.0f, 0.0f));
        EXPECT_EQ(w.get<CastFlash>(e)->life, 0.5f);
        EXPECT_TRUE(texts().empty());
        w.despawn(e);
    }
}

TEST_F(Fx, EffectsAreGameEntitiesWithMaterialsOfTheirOwn) {
    send(attack_event(kSpot, kSpot));
    send(attack_event(kSpot, kSpot));
    send(cast(kSpot, std::nullopt));
    frame(0.0);
    // Effects fade by changing the alpha in their material, so two that shared one would fade
    // together. Two swings and a flash must give three distinct materials; the two numbers have
    // none, which is why five entities yield only three.
    std::set<const StandardMaterial*> mats;
    for (Entity e : all<world::GameEntity>()) {
        EXPECT_FALSE(w.has<world::MapEntity>(e)) << "a map change leaves effects alone";
        EXPECT_EQ(w.get<Parent>(e), nullptr);
        if (const auto* m = w.get<MeshMaterial3d>(e)) {
            EXPECT_TRUE(m->material->unlit);
            EXPECT_EQ(m->material->alpha_mode.kind, AlphaModeKind::Blend);
            EXPECT_EQ(m->material->cull_mode, Face::Back);
            EXPECT_FALSE(m->material->double_sided);
            mats.insert(m->material.get());
        }
    }
    EXPECT_EQ(mats.size(), 3u) << "nothing is pooled";
    EXPECT_EQ(all<world::GameEntity>().size(), 5u);
}

TEST_F(Fx, AFrameOfOneSecondEndsEachAtItsFirstUpdate) {
    send(attack_event(kSpot, kSpot));
    send(cast(kSpot, std::nullopt));
    frame(1.0);
    // The spawn frame's time passed before the messages came: they are shown once.
    EXPECT_EQ(all<world::GameEntity>().size(), 3u);
    EXPECT_EQ(w.get<FloatingNumber>(one<FloatingNumber>())->life, 1.0f);
    // Lives are 0.3 seconds for a swing, 0.5 for a flash and 1 for a text, so one second ends all
    // three together.
    frame(1.0);
    EXPECT_TRUE(all<world::GameEntity>().empty());
}

TEST_F(Fx, HalfwayThroughTheirLives) {
    const Vec2 target{kSpot.x + 1.0f, kSpot.y + 1.0f};
    send(attack_event(kSpot, target));
    send(cast(kSpot, std::nullopt));
    frame(0.0);
    const Entity swing = one<SwordSwing>(), flash = one<CastFlash>(), text = one<FloatingNumber>();
    // Kept before time passes, because the swing sweeps around this angle while it lives: from 60
    // degrees before it to 60 degrees after it.
    const float angle = w.get<SwordSwing>(swing)->angle;

    // After 0.15 of 0.3 seconds the sweep's offset passes through zero, so the arc opens exactly
    // along the attack. Its alpha has fallen to half of 0.55, which is 0.275.
    frame(0.15);  // swing at progress 0.5
    expect_vec(opening(*w.get<Transform>(swing)), {std::cos(angle), 0.0f, std::sin(angle)}, 1e-5f);
    EXPECT_NEAR(base_color(swing).linear.a, 0.275f, 1e-6f);
    EXPECT_EQ(base_color(swing).with_alpha(1.0f), Color::srgb(1.0f, 0.95f, 0.6f));
    frame(0.1);  // flash at l = 0.25
    EXPECT_NEAR(w.get<CastFlash>(flash)->life, 0.25f, 1e-6f);
    EXPECT_NEAR(base_color(flash).linear.a, 0.275f, 1e-6f);
    EXPECT_EQ(base_color(flash).with_alpha(1.0f), Color::srgb(1.0f, 0.85f, 0.35f));
    // The text is now 0.75 seconds old. It rises 1.2 units per second, so it stands 0.9 above its
    // start, and its alpha equals the life left, 0.25.
    frame(0.5);  // text at l = 0.25
    EXPECT_FALSE(w.alive(swing));
    EXPECT_FALSE(w.alive(flash));
    const FloatingNumber& n = *w.get<FloatingNumber>(text);
    EXPECT_NEAR(n.life, 0.25f, 1e-6f);
    EXPECT_NEAR(w.get<ui::TextColor>(text)->color.linear.a, 0.25f, 1e-6f);
    const glm::vec2 p = ui_point(n.world_pos + glm::vec3(0.0f, 0.9f, 0.0f));
    const ui::Node& node = *w.get<ui::Node>(text);
    EXPECT_EQ(node.position_type, ui::PositionType::Absolute);
    EXPECT_NEAR(node.left.value, p.x, 1e-3f);
    EXPECT_NEAR(node.top.value, p.y, 1e-3f);
    EXPECT_EQ(node.left.kind, ui::Val::Kind::Px);
}

TEST_F(Fx, TextsFollowTheUiScaleInForce) {
    for (const float scale : {1.0f, 1.3f, 2.0f}) {
        SCOPED_TRACE(scale);
        w.insert_resource(ui::UiScale{scale});
        send(heal(kSpot, 1));
        // The first frame creates the text off screen and the second places it. Neither passes
        // time, so the text has not risen yet and must stand on its starting point.
        frame(0.0);
        frame(0.0);
        const Entity e = one<FloatingNumber>();
        const glm::vec2 p = ui_point(w.get<FloatingNumber>(e)->world_pos, scale);
        EXPECT_NEAR(w.get<ui::Node>(e)->left.value, p.x, 1e-3f);
        EXPECT_NEAR(w.get<ui::Node>(e)->top.value, p.y, 1e-3f);
        w.despawn(e);
    }
}

TEST_F(Fx, EffectsStandOnTheGroundOfTheCurrentMap) {
    const Vec2 at{96.5f, 96.5f};
    const float remote = ground(at, proto::MapId::RemoteIsle);
    // Guards the test itself: if both maps had nearly the same height at this point, effects
    // placed on the wrong map would still pass.
    ASSERT_GT(std::abs(remote - ground(at, proto::MapId::Main)), 0.05f) << "pick a point where the maps differ";
    w.resource_mut<WorldState>().snapshot.map_id = proto::MapId::RemoteIsle;
    send(attack_event(at, at));
    send(cast(at, std::nullopt));
    send(xp(at, 3));
    frame(0.0);
    EXPECT_NEAR(w.get<Transform>(one<SwordSwing>())->translation.y, remote + 0.9f, 1e-5f);
    EXPECT_NEAR(w.get<Transform>(one<CastFlash>())->translation.y, remote + 0.7f, 1e-5f);
    std::vector<float> heights;
    for (const FloatingNumber& n : w.query<const FloatingNumber&>()) heights.push_back(n.world_pos.y);
    ASSERT_EQ(heights.size(), 2u);
    EXPECT_NEAR(heights[0], remote + 1.6f, 1e-5f);
    EXPECT_NEAR(heights[1], remote + 2.0f, 1e-5f);
}

TEST_F(Fx, ATextBehindTheCameraWaitsOffScreenAndStillExpires) {
    send(heal(kSpot, 2));
    frame(0.0);
    const Entity e = one<FloatingNumber>();
    frame(0.25);
    // Copied by value, because the component changes in the next frames and the old offsets are
    // needed for comparison.
    const ui::Node placed = *w.get<ui::Node>(e);
    ASSERT_GT(placed.left.value, 0.0f);
    const Color faded = w.get<ui::TextColor>(e)->color;
    EXPECT_NEAR(faded.linear.a, 0.75f, 1e-6f);

    // Turned round: the point is behind the camera.
    move_camera(eye.looking_at(eye.translation + (eye.translation - glm::vec3(kSpot.x, 0.0f, kSpot.y))));
    // The text has 0.5 seconds left but keeps the alpha of 0.75 from when it was last visible. Its
    // life runs on while the point cannot be projected; only the drawing state stands still.
    frame(0.25);
    EXPECT_EQ(w.get<ui::Node>(e)->left, ui::Val::Px(-10000.0f));
    EXPECT_EQ(w.get<ui::Node>(e)->top, placed.top) << "the top offset stays";
    EXPECT_EQ(w.get<ui::TextColor>(e)->color, faded) << "its alpha stays";
    frame(0.25);
    ASSERT_TRUE(w.alive(e));
    frame(0.25);
    EXPECT_FALSE(w.alive(e)) << "gone after its second";
}

TEST_F(Fx, TextsWaitUnlessThereIsExactlyOneGameCamera) {
    send(heal(kSpot, 2));
    // Damage 0 gives a swing without a number, so the heal's text remains the only one.
    send(attack_event(kSpot, kSpot, 0));
    frame(0.0);
    const Entity text = one<FloatingNumber>(), swing = one<SwordSwing>();
    frame(0.1);
    const ui::Node node = *w.get<ui::Node>(text);

    // With no camera the text freezes at 0.9 while the swing keeps ageing: 0.3 − 0.2 = 0.1.
    w.despawn(camera);
    frame(0.1);
    EXPECT_NEAR(w.get<SwordSwing>(swing)->life, 0.1f, 1e-6f) << "swings do not wait";
    const Entity a = spawn_camera(eye), b = spawn_camera(eye);
    // Five seconds would end any text that aged. With two cameras it is unclear which one to
    // project through, so the text keeps its life, position and alpha.
    frame(5.0);
    EXPECT_FALSE(w.alive(swing));
    ASSERT_TRUE(w.alive(text));
    EXPECT_NEAR(w.get<FloatingNumber>(text)->life, 0.9f, 1e-6f);
    EXPECT_EQ(*w.get<ui::Node>(text), node);
    EXPECT_NEAR(w.get<ui::TextColor>(text)->color.linear.a, 0.9f, 1e-6f);

    w.despawn(b);
    // With one camera left the text carries on from where it stopped, 0.9 − 0.2 = 0.7, and does
    // not catch up on the time it waited.
    frame(0.2);
    EXPECT_NEAR(w.get<FloatingNumber>(text)->life, 0.7f, 1e-6f) << "ageing again";
    EXPECT_TRUE(w.alive(a));
}

TEST_F(Fx, ANewTextStartsOffScreen) {
    send(attack_event(kSpot, kSpot, 30));
    frame(0.0);
    const Entity e = one<FloatingNumber>();
    const ui::Node& node = *w.get<ui::Node>(e);
    EXPECT_EQ(node.position_type, ui::PositionType::Absolute);
    // Parked far to the left so the text is not seen in a wrong place during the frame that
    // creates it, before it has been projected.
    EXPECT_EQ(node.left, ui::Val::Px(-10000.0f));
    EXPECT_EQ(node.top, ui::Val::Auto());
    // Undoes the two changed fields on a copy and compares the rest with a default node, so any
    // other setting that was altered shows up here as well.
    ui::Node rest = node;
    rest.position_type = ui::PositionType::Relative;
    rest.left = ui::Val::Auto();
    EXPECT_EQ(rest, ui::Node{}) << "every other layout setting at its default";
    EXPECT_EQ(w.get<Parent>(e), nullptr);
    frame(0.0);
    EXPECT_GT(w.get<ui::Node>(e)->left.value, 0.0f) << "placed by its first update";
}

// --------------------------------------------------------------- bad input ---

TEST_F(Fx, NonFinitePositionsDrawNothingAndStillExpire) {
    const float inf = std::numeric_limits<float>::infinity();
    // Each kind of effect gets at least one position that is not a number or is infinite. The
    // first attack has a sound target, so its number can still be placed although its swing cannot
    // be drawn.
    send(attack_event({kNaN, kSpot.y}, kSpot, 3));
    send(attack_event(kSpot, {kNaN, kSpot.y}, 3));  // from a sound point, in no direction
    send(cast(kSpot, Vec2{kNaN, kNaN}));
    send(heal({inf, -inf}, 1));
    send(xp({kNaN, 0.0f}, 1));
    frame(0.0);
    EXPECT_EQ(all<SwordSwing>().size(), 2u);
    // Both swings exist but are hidden: one has no valid position, the other no valid angle. They
    // are kept as entities so that they run out like the rest.
    for (Entity e : all<SwordSwing>()) EXPECT_EQ(*w.get<Visibility>(e), Visibility::Hidden);
    EXPECT_EQ(*w.get<Visibility>(one<CastFlash>()), Visibility::Hidden);
    frame(0.1);
    EXPECT_EQ(all<FloatingNumber>().size(), 4u);
    // An offset that is not finite must never reach the layout. Three of the four texts have no
    // valid point and stay parked off screen.
    for (const ui::Node& n : w.query<const ui::Node&>(With<FloatingNumber>{})) {
        EXPECT_TRUE(std::isfinite(n.left.value));
        if (n.left != ui::Val::Px(-10000.0f)) {
            EXPECT_GT(n.left.value, 0.0f);  // the first attack's sound target
        }
    }
    // Together with the frame above this makes 1.1 seconds, enough to end the texts, which live
    // longest, with some room for rounding.
    for (int i = 0; i < 10; ++i) frame(0.1);
    EXPECT_TRUE(all<world::GameEntity>().empty());
}

TEST_F(Fx, AThousandAttacksInOneFrameLeaveNothingBehind) {
    const std::size_t before = w.entity_count();
    // The damage is the loop counter, so the text on screen tells which attack it came from.
    for (int i = 0; i < 1000; ++i)
        send(attack_event({kSpot.x + static_cast<float>(i % 10), kSpot.y}, {kSpot.x, kSpot.y + 1.0f}, i));
    frame(0.0);
    // Within the bound of one frame: the frame's newest.
    EXPECT_EQ(all<SwordSwing>().size(), effects::MAX_NEW_PER_FRAME);
    EXPECT_EQ(all<FloatingNumber>().size(), effects::MAX_NEW_PER_FRAME);
    const std::vector<std::string> shown = texts();
    const std::set<std::string> seen(shown.begin(), shown.end());
    EXPECT_EQ(seen.count("999"), 1u);
    // The newest kept run from 999 down to 1000 − MAX_NEW_PER_FRAME, so this number belongs to the
    // newest attack that was dropped.
    EXPECT_EQ(seen.count(std::to_string(999 - effects::MAX_NEW_PER_FRAME)), 0u);
    // A weak pointer watches the material without keeping it alive, so it expires only once the
    // effect and any other owner have let go of it.
    const std::weak_ptr<StandardMaterial> material = w.get<MeshMaterial3d>(all<SwordSwing>()[10])->material;
    for (int i = 0; i < 4; ++i) frame(0.3);
    EXPECT_EQ(w.entity_count(), before);
    EXPECT_TRUE(material.expired()) << "each material goes with its effect";
}

TEST_F(Fx, AFloodKeepsEachKindWithinItsBoundOldestFirst) {
    const std::size_t before = w.entity_count();
    const std::size_t batch = effects::MAX_NEW_PER_FRAME;
    const std::size_t frames = effects::MAX_TEXTS / batch;
    // The filling loop below adds equal batches of texts and flashes, so it only works while both
    // bounds are equal and a whole multiple of the batch.
    ASSERT_EQ(frames * batch, effects::MAX_FLASHES);
    // Heals and casts up to the bounds, a batch a frame, 0.05 s apart.
    for (std::size_t f = 0; f < frames; ++f) {
        // Sends exactly as many of each kind as one frame may add, so none is dropped on the way
        // and both bounds are reached together.
        for (std::size_t i = 0; i < batch; ++i) {
            send(heal(kSpot, 1000 + static_cast<int>(i)));
            send(cast(kSpot, kSpot));
        }
        frame(0.05);
    }
    ASSERT_EQ(all<FloatingNumber>().size(), effects::MAX_TEXTS);
    ASSERT_EQ(all<CastFlash>().size(), effects::MAX_FLASHES);
    // Then ten thousand attacks and as many casts in one frame.
    for (int i = 0; i < 10'000; ++i) {
        // Damage runs from 1 to 10000, so each attack earns a number and the newest reads "10000".
        send(attack_event({kSpot.x + static_cast<float>(i % 10), kSpot.y}, {kSpot.x, kSpot.y + 1.0f}, 1 + i));
        send(cast(kSpot, kSpot));
    }
    frame(0.05);
    // Swings stay at one batch because none existed before this frame; texts and flashes were
    // already full and had to give up old ones.
    EXPECT_EQ(all<SwordSwing>().size(), batch);
    EXPECT_EQ(all<CastFlash>().size(), effects::MAX_FLASHES);
    const std::vector<std::string> shown = texts();
    EXPECT_EQ(shown.size(), effects::MAX_TEXTS);
    // The oldest batch of heals made room for the newest attacks.
    const auto heals = std::count_if(shown.begin(), shown.end(), [](const std::string& t) { return t.starts_with("+"); });
    EXPECT_EQ(static_cast<std::size_t>(heals), effects::MAX_TEXTS - batch);
    EXPECT_EQ(std::set<std::string>(shown.begin(), shown.end()).count("10000"), 1u);
    float least = effects::FLASH_LIFE;
    for (const CastFlash& f : w.query<const CastFlash&>()) least = std::min(least, f.life);
    // Flashes from the first frame would have aged by 0.05 × frames by now, those from the second
    // by one step less. The limit lies halfway between, 0.025 from each, so it fails if even one
    // first-frame flash is left.
    EXPECT_GT(least, effects::FLASH_LIFE - 0.05f * static_cast<float>(frames) + 0.025f)
        << "the flashes of the first frame went first";
    // Every one of them still expires.
    for (int i = 0; i < 5; ++i) frame(0.3);
    EXPECT_EQ(w.entity_count(), before);
}

}  // namespace
