// The campfire headless: the flame cone, the light's flicker, the embers'
// loop, and what the world plugin builds and animates on the main map.
#include <algorithm>
#include <cmath>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "engine/app/app.hpp"
#include "engine/asset/asset_server.hpp"
#include "engine/asset/scene.hpp"
#include "engine/ecs/components.hpp"
#include "engine/platform/time.hpp"
#include "engine/render/light.hpp"
#include "engine/render/render_plugin.hpp"
#include "map.hpp"
#include "state.hpp"
#include "support/world_app.hpp"
#include "world/assets.hpp"
#include "world/campfire.hpp"
#include "world/mod.hpp"

using namespace engine;
using world::Ember;
using world::FireLight;

namespace {

// Checks the campfire first as plain functions (mesh, light intensity, ember progress and pose)
// and then as the entities the world plugin spawns and updates. FireApp enters a map with a clock
// that moves only when a test moves it, so the expected values can be computed with the same
// functions and compared exactly. Each ember carries a progress and a phase; a frame advances the
// progress, and the pose derived from it goes into the transform and the material. H is the ground
// height under the fire, from which the heights are measured.
const float H = map::ground_height(160.0f, 498.0f);

// The world plugin in the game on `map`, its clock in the test's hands.
class FireApp {
public:
    // The first update runs the startup systems before the map is entered, the second builds the
    // map's entities. The clock is replaced before either, so no time passes and the embers still
    // have their starting progress when a test begins.
    explicit FireApp(proto::MapId map = proto::MapId::Main) {
        fixture::add_world(app);
        app.world().insert_resource(Time{});
        app.update();
        fixture::enter_map(app, map);
        app.update();
    }
    void frame(double dt) { fixture::frame_after(app, dt); }
    // One update has to be enough both to remove the old map's entities and to build the new ones,
    // because the callers look right after it.
    void switch_to(proto::MapId map) {
        fixture::next_snapshot(app, map);
        app.update();
    }

    // The tests take item i as the i-th ember spawned and expect progress i / 6 there, so they
    // rely on the query yielding spawn order. The same holds for flames().
    std::vector<Entity> embers() {
        std::vector<Entity> out;
        for (Entity e : app.world().query<Entity>(With<Ember>{})) out.push_back(e);
        return out;
    }
    std::vector<Entity> flames() {
        std::vector<Entity> out;
        for (Entity e : app.world().query<Entity>(With<world::FireMaterial3d>{})) out.push_back(e);
        return out;
    }
    std::vector<Entity> lights() {
        std::vector<Entity> out;
        for (Entity e : app.world().query<Entity>(With<FireLight>{})) out.push_back(e);
        return out;
    }

    App app;
};

}  // namespace

TEST(Campfire, FlameConeFacesInwards) {
    const Mesh m = world::flame_mesh(0.34f, 1.15f);
    // Seven rings of 12 corners make 84, and ring r starts at index 12 * r. Six bands of 12 quads
    // with two triangles each make 144.
    ASSERT_EQ(m.positions.size(), 84u);
    ASSERT_EQ(m.normals.size(), 84u);
    ASSERT_EQ(m.uvs.size(), 84u);
    ASSERT_EQ(m.indices.size(), 144u * 3);
    EXPECT_TRUE(m.is_valid());
    auto radius = [&](std::size_t v) { return std::hypot(m.positions[v].x, m.positions[v].z); };
    for (std::size_t i = 0; i < 12; ++i) {
        EXPECT_NEAR(radius(i), 0.34f, 1e-6f);
        EXPECT_EQ(m.positions[i].y, 0.0f);
        // Halfway up, a straight cone would have a radius of 0.17; 0.2406 shows that the side
        // bulges outwards.
        EXPECT_NEAR(radius(36 + i), 0.240610f, 1e-6f) << "ring 3";
        EXPECT_FLOAT_EQ(m.positions[36 + i].y, 0.575f);
        // The top ring has shrunk to radius 0, so its 12 corners share one point.
        EXPECT_NEAR(glm::distance(m.positions[72 + i], glm::vec3(0.0f, 1.15f, 0.0f)), 0.0f, 1e-6f) << "tip";
        // Normals lean outwards and up, not normalised; uv is (around, up).
        const float a = static_cast<float>(i) / 12.0f * 6.2831855f;
        EXPECT_NEAR(glm::distance(m.normals[12 + i], glm::vec3(std::cos(a), 0.4f, std::sin(a))), 0.0f, 1e-6f);
        EXPECT_EQ(m.uvs[24 + i], glm::vec2(static_cast<float>(i) / 12.0f, 2.0f / 6.0f));
    }
    // Seen from outside each triangle winds clockwise: its face points into the
    // cone, against the normals of its corners. (The tip's are degenerate.)
    int inward = 0;
    for (std::size_t i = 0; i < m.indices.size(); i += 3) {
        const std::uint32_t a = m.indices[i], b = m.indices[i + 1], c = m.indices[i + 2];
        const glm::vec3 face = glm::cross(m.positions[b] - m.positions[a], m.positions[c] - m.positions[a]);
        // In the top band one triangle of each quad has two corners at the tip and hence no area.
        // Its cross product gives no direction to test.
        if (glm::length(face) < 1e-9f) continue;
        // Only the horizontal part of the corner normals is used below, as the question is whether
        // the face points towards the axis or away from it.
        const glm::vec3 out = m.normals[a] + m.normals[b] + m.normals[c];
        EXPECT_LT(glm::dot(face, glm::vec3(out.x, 0.0f, out.z)), 0.0f) << "triangle " << i / 3;
        ++inward;
    }
    // Of the 144 triangles 12 collapse at the tip, which leaves 132. It is a lower bound because
    // rounding may leave a collapsed one a tiny area.
    EXPECT_GE(inward, 132);
}

TEST(Campfire, LightFlickersWithinItsBand) {
    // The flicker is zero at time 0, which leaves the middle of the band: (21280 + 28000) / 2 =
    // 24640.
    EXPECT_FLOAT_EQ(world::fire_intensity(0.0), 24640.0f);
    float lo = 1e9f, hi = 0.0f;
    for (double t = 0.0; t < 600.0; t += 0.0137) {
        const float i = world::fire_intensity(t);
        lo = std::min(lo, i);
        hi = std::max(hi, i);
    }
    EXPECT_GE(lo, 21280.0f - 0.01f);
    EXPECT_LE(hi, 28000.0f + 0.01f);
    // The samples must also come close to both ends, so that a flicker that is too weak fails
    // although it stays inside the band.
    EXPECT_LT(lo, 21500.0f);
    EXPECT_GT(hi, 27800.0f);
    // Three days on, two frames a millisecond apart still differ: the phase
    // comes from the f64 clock (an f32 one steps by 1/32 s there).
    const double later = 3 * 86400.0;
    EXPECT_NE(world::fire_intensity(later), world::fire_intensity(later + 0.001));
}

TEST(Campfire, EmbersLoop) {
    struct Case {
        float progress, dt, after;
    };
    // Progress grows by 0.4 per second, and 1 is taken off once if the sum is above 1. So 0.9 +
    // 0.2 = 1.1 becomes 0.1, while 1.0 + 1.2 = 2.2 becomes only 1.2.
    const Case cases[] = {
        {0.9f, 0.5f, 0.100000024f},  // 1.1, wrapped once
        {0.8f, 0.5f, 1.0f},          // exactly 1 is kept for the frame
        {1.0f, 3.0f, 1.2f},          // a long frame: wrapped once, still above 1
        {1.2f, 0.0f, 0.2f},          // and back below 1 on a later frame
        {0.0f, 0.0f, 0.0f},
    };
    for (const Case& c : cases) {
        Ember e{c.progress, 0.0f};
        world::advance_ember(e, c.dt);
        EXPECT_NEAR(e.progress, c.after, 1e-6f) << c.progress << " + " << c.dt;
    }
    Ember wrapped{0.9f, 0.0f};
    world::advance_ember(wrapped, 0.5f);
    // Compared exactly: the wrap subtracts 1 from the float sum and keeps the remainder, so the
    // rounding error of 1.1 stays in the result.
    EXPECT_EQ(wrapped.progress, 0.100000024f);

    const world::EmberPose low = world::ember_pose(wrapped, 0.0, H);
    // The ember rises from 0.35 to 2.05 above the ground, so a tenth of the way adds 0.17. The
    // size falls from 1 to 0.3 over the same path, which gives 0.93 here.
    EXPECT_NEAR(low.translation.y, H + 0.35f + 0.17f, 1e-5f);
    EXPECT_NEAR(low.scale, 0.93f, 1e-6f);
    EXPECT_NEAR(low.color.linear.a, 0.81f, 1e-6f);
    EXPECT_EQ(low.color, Color::srgb(1.0f, 0.5f + 0.3f * (1.0f - wrapped.progress), 0.1f, low.color.linear.a));

    const world::EmberPose top = world::ember_pose(Ember{1.0f, 4.8f}, 2.0, H);
    EXPECT_NEAR(top.translation.y, H + 2.05f, 1e-5f);
    EXPECT_NEAR(top.scale, 0.3f, 1e-6f);
    EXPECT_EQ(top.color.linear.a, 0.0f);
    EXPECT_EQ(top.color, Color::srgb(1.0f, 0.5f, 0.1f, 0.0f));
    // The drift grows with the height: none at the bottom.
    const world::EmberPose born = world::ember_pose(Ember{0.0f, 4.8f}, 2.0, H);
    EXPECT_EQ(born.translation, glm::vec3(160.0f, H + 0.35f, 498.0f));
    // At the top the drift reaches up to 0.1 in x and 0.08 in z. The two axes use different
    // speeds, 1.3 and 1.7, and the phase is multiplied by 1.3 only in z.
    EXPECT_NEAR(top.translation.x, 160.0f + std::sin(1.3 * 2.0 + 4.8f) * 0.1f, 1e-5f);
    EXPECT_NEAR(top.translation.z, 498.0f + std::cos(1.3 * 4.8f + 1.7 * 2.0) * 0.08f, 1e-5f);
}

TEST(Campfire, MainMapBuildsModelFlamesLightAndEmbers) {
    FireApp t;
    World& w = t.app.world();

    // The model at the tile corner.
    std::vector<Entity> models;
    // Other map entities may carry a scene too, so the campfire is picked out by its scene handle.
    for (auto [e, root] : w.query<Entity, const SceneRoot&>(With<world::MapEntity>{}))
        if (root.scene == w.resource<world::WorldAssets>().campfire) models.push_back(e);
    ASSERT_EQ(models.size(), 1u);
    EXPECT_EQ(w.get<Transform>(models[0])->translation, glm::vec3(160.0f, H, 498.0f));

    // Two flames with a material each.
    const auto flames = t.flames();
    ASSERT_EQ(flames.size(), 2u);
    const float lifts[] = {0.1f, 0.08f}, tips[] = {1.15f, 0.65f};
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(*w.get<Transform>(flames[i]), Transform::from_xyz(160.0f, H + lifts[i], 498.0f));
        const Mesh& m = *w.get<Mesh3d>(flames[i])->mesh;
        EXPECT_EQ(m.positions.size(), 84u);
        // The last corner belongs to the tip ring, so its y is the height of the flame.
        EXPECT_FLOAT_EQ(m.positions.back().y, tips[i]);
    }
    EXPECT_FALSE(w.get<world::FireMaterial3d>(flames[0])->material ==
                 w.get<world::FireMaterial3d>(flames[1])->material);

    const auto lights = t.lights();
    ASSERT_EQ(lights.size(), 1u);
    EXPECT_EQ(w.get<Transform>(lights[0])->translation, glm::vec3(160.0f, H + 1.1f, 498.0f));
    const PointLight& light = *w.get<PointLight>(lights[0]);
    EXPECT_EQ(light.color, Color::srgb(1.0f, 0.55f, 0.18f));
    EXPECT_EQ(light.range, 14.0f);
    EXPECT_EQ(light.radius, 0.4f);
    EXPECT_FALSE(light.shadows_enabled);
    EXPECT_EQ(light.shadow_depth_bias, 0.08f);
    EXPECT_EQ(light.shadow_normal_bias, 0.6f);
    EXPECT_EQ(light.shadow_map_near_z, 0.1f);

    const auto embers = t.embers();
    ASSERT_EQ(embers.size(), 6u);
    // Collects material addresses to prove that no two embers share one. The colour and fade of
    // each ember are written into its material every frame, so a shared one would show the last
    // ember's values on all of them.
    std::set<const StandardMaterial*> own;
    for (std::size_t i = 0; i < embers.size(); ++i) {
        // The starting progress is spread evenly over the loop, 0, 1/6, 2/6 and so on, so the
        // embers do not rise in one bunch. The phase steps by 2.4 to set their drifts apart.
        EXPECT_EQ(*w.get<Ember>(embers[i]), (Ember{static_cast<float>(i) / 6.0f, static_cast<float>(i) * 2.4f}));
        const Mesh& cube = *w.get<Mesh3d>(embers[i])->mesh;
        const auto box = cube.compute_aabb();
        ASSERT_TRUE(box);
        EXPECT_NEAR(glm::distance(box->half_extents, glm::vec3(0.025f)), 0.0f, 1e-7f);
        const StandardMaterial& m = *w.get<MeshMaterial3d>(embers[i])->material;
        own.insert(&m);
        EXPECT_EQ(m.emissive, Color::linear_rgb(4.0f, 1.2f, 0.15f, 1.0f));
        EXPECT_TRUE(m.unlit);
        EXPECT_EQ(m.alpha_mode.kind, AlphaModeKind::Blend);
        EXPECT_EQ(m.cull_mode, Face::Back);
    }
    EXPECT_EQ(own.size(), 6u);

    for (const Entity e : models) EXPECT_TRUE(w.has<world::GameEntity>(e) && w.has<world::MapEntity>(e));
    for (const auto& group : {flames, lights, embers})
        for (const Entity e : group) EXPECT_TRUE(w.has<world::GameEntity>(e) && w.has<world::MapEntity>(e));
}

TEST(Campfire, FlamesAreDrawnBlendedWithNothingBound) {
    FireApp t;
    World& w = t.app.world();
    // The shader text is filled in by hand, so the check does not depend on loading a file. The
    // following frame of zero length then turns the fire material into the one that is drawn.
    w.resource_mut<world::MaterialShader<world::FireMaterial>>().shader =
        Handle<Shader>::from_value(Shader{world::CAMPFIRE_SHADER, "// flames"});
    t.frame(0.0);
    for (const Entity flame : t.flames()) {
        const auto* gpu = w.get<CustomMaterial3d>(flame);
        ASSERT_NE(gpu, nullptr);
        EXPECT_EQ(gpu->material->name, "shaders/campfire.glsl");
        EXPECT_EQ(gpu->material->shader_source, "// flames");
        EXPECT_EQ(gpu->material->alpha_mode.kind, AlphaModeKind::Blend);
        // Culling works together with the winding checked in FlameConeFacesInwards: both decide
        // which wall of the cone is visible, so neither can change alone.
        EXPECT_EQ(gpu->material->cull_mode, Face::Back);
        EXPECT_TRUE(gpu->material->bindings.uniform_data.empty());
        EXPECT_TRUE(gpu->material->bindings.textures.empty());
    }
}

TEST(Campfire, AnimatedEveryFrameAndRestartedWithTheMap) {
    FireApp t;
    World& w = t.app.world();
    t.frame(0.5);
    const double now = w.resource<Time>().elapsed_secs_f64();
    EXPECT_EQ(w.get<PointLight>(t.lights().at(0))->intensity, world::fire_intensity(now));
    const auto embers = t.embers();
    for (std::size_t i = 0; i < embers.size(); ++i) {
        // Repeats the system's own steps from the known start. Half a second adds 0.2, so the last
        // ember goes from 5/6 to about 1.033 and wraps to 0.033.
        Ember expected{static_cast<float>(i) / 6.0f, static_cast<float>(i) * 2.4f};
        world::advance_ember(expected, 0.5f);
        EXPECT_EQ(*w.get<Ember>(embers[i]), expected) << i;
        const world::EmberPose pose = world::ember_pose(expected, now, H);
        const Transform& tr = *w.get<Transform>(embers[i]);
        EXPECT_EQ(tr.translation, pose.translation) << i;
        EXPECT_EQ(tr.scale, glm::vec3(pose.scale)) << i;
        EXPECT_EQ(w.get<MeshMaterial3d>(embers[i])->material->base_color, pose.color) << i;
    }

    // An ember without its material still rises.
    w.insert(embers[0], MeshMaterial3d{});
    const float before = w.get<Ember>(embers[0])->progress;
    t.frame(0.25);
    EXPECT_NEAR(w.get<Ember>(embers[0])->progress, before + 0.1f, 1e-6f);

    // Away and back: a new campfire whose embers start over.
    t.switch_to(proto::MapId::RemoteIsle);
    EXPECT_TRUE(t.embers().empty());
    EXPECT_TRUE(t.lights().empty());
    // Makes the next step zero, so that the 0.25 s of the last frame cannot push the new embers
    // past the exact i / 6 expected below.
    w.resource_mut<Time>().advance_by(0.0);
    t.switch_to(proto::MapId::Main);
    const auto fresh = t.embers();
    ASSERT_EQ(fresh.size(), 6u);
    for (std::size_t i = 0; i < fresh.size(); ++i) {
        // The old entities must be gone, not moved back to their start: the new campfire consists
        // of new ones.
        EXPECT_FALSE(w.alive(embers[i]));
        EXPECT_EQ(w.get<Ember>(fresh[i])->progress, static_cast<float>(i) / 6.0f);
    }
}
