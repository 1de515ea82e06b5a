// The parts of shadows, bloom, sky, gizmos and bounds that need no window:
// the bloom mix weights, gizmo shapes, cube-image checks, the shaders' clock,
// what the plugin gathers from entities (and holds from one gathering to the
// next), which point lights a view keeps and which boxes it can see.
#include "engine/app/app.hpp"
#include "engine/asset/handle.hpp"
#include "engine/platform/time.hpp"
#include "engine/render/render_plugin.hpp"

#include <gtest/gtest.h>
#include <glm/gtc/matrix_transform.hpp>

#include <cmath>
#include <functional>
#include <optional>
#include <limits>
#include <random>
#include <set>
#include <vector>

using namespace engine;

TEST(BloomBlendFactor, FollowsIntensityBoostAndHighPass) {
    const Bloom natural = Bloom::natural();
    // The finest mip gets the plain intensity; the boost grows towards the
    // coarsest, shrunk by (1 − intensity) when energy is conserved.
    EXPECT_FLOAT_EQ(bloom_blend_factor(natural, 0.0f, 7.0f), 0.15f);
    EXPECT_NEAR(bloom_blend_factor(natural, 7.0f, 7.0f), 0.15f + 0.7f * 0.85f, 1e-5f);
    float previous = 0.0f;
    for (int mip = 0; mip <= 7; ++mip) {
        const float f = bloom_blend_factor(natural, static_cast<float>(mip), 7.0f);
        EXPECT_GE(f, previous) << mip;
        previous = f;
    }
    Bloom additive = natural;
    additive.composite_mode = BloomCompositeMode::Additive;
    EXPECT_NEAR(bloom_blend_factor(additive, 7.0f, 7.0f), 0.15f + 0.7f, 1e-5f);
    // A high pass at half the chain drops the coarse half.
    Bloom high_pass = natural;
    high_pass.high_pass_frequency = 0.5f;
    EXPECT_FLOAT_EQ(bloom_blend_factor(high_pass, 7.0f, 7.0f), 0.0f);
    EXPECT_GT(bloom_blend_factor(high_pass, 2.0f, 7.0f), 0.0f);
    // Settings at their edges give a weight in 0..1, never NaN.
    Bloom edge = natural;
    edge.low_frequency_boost_curvature = 1.0f;
    edge.high_pass_frequency = 0.0f;
    edge.intensity = 3.0f;
    for (float mip : {0.0f, 3.0f, 7.0f}) {
        const float f = bloom_blend_factor(edge, mip, 7.0f);
        EXPECT_TRUE(f >= 0.0f && f <= 1.0f) << mip << ": " << f;
    }
}

TEST(GizmosShapes, SphereIsThreeClosedCirclesAroundTheAxes) {
    Gizmos g;
    const glm::vec3 centre(1, 2, 3);
    g.sphere(centre, 0.05f, Color::white());
    ASSERT_EQ(g.lines.size(), 96u);
    for (int circle = 0; circle < 3; ++circle) {
        SCOPED_TRACE(circle);
        const glm::vec3 axis(circle == 0, circle == 1, circle == 2);
        for (int i = 0; i < 32; ++i) {
            const GizmoLine& l = g.lines[static_cast<std::size_t>(circle * 32 + i)];
            EXPECT_NEAR(glm::distance(l.start, centre), 0.05f, 1e-6f);
            EXPECT_NEAR(glm::dot(l.start - centre, axis), 0.0f, 1e-6f) << "in the plane around its axis";
            if (i > 0) {
                EXPECT_EQ(l.start, g.lines[static_cast<std::size_t>(circle * 32 + i - 1)].end) << "joined";
            }
        }
        EXPECT_NEAR(glm::distance(g.lines[static_cast<std::size_t>(circle * 32 + 31)].end,
                                  g.lines[static_cast<std::size_t>(circle * 32)].start),
                    0.0f, 1e-6f)
            << "closed";
    }
    // A circle without a direction draws nothing rather than NaN lines.
    Gizmos none;
    none.circle(centre, glm::vec3(0), 1.0f, Color::white());
    none.circle(centre, glm::vec3(std::numeric_limits<float>::quiet_NaN()), 1.0f, Color::white());
    EXPECT_TRUE(none.lines.empty());
}

TEST(CubeImage, SixSquareLayersOfCompletePixels) {
    const std::size_t face = 4 * 4 * 4;
    struct Case {
        const char* name;
        glm::uvec2 size;
        std::uint32_t layers;
        std::size_t bytes;
        bool valid;
    };
    const Case cases[] = {
        {"six faces", {4, 4}, 6, 6 * face, true},
        {"five faces of bytes", {4, 4}, 6, 5 * face, false},
        {"not square", {4, 2}, 6, 6 * face / 2, false},
        {"four layers", {4, 4}, 4, 4 * face, false},
    };
    for (const auto& k : cases) {
        Image i = Image::cube(k.size, std::vector<std::uint8_t>(k.bytes));
        i.array_layers = k.layers;
        EXPECT_EQ(i.is_valid(), k.valid) << k.name;
    }
}

TEST(MeshBounds, BoxAroundThePositions) {
    Mesh m = cuboid_mesh(2, 4, 6);
    for (auto& p : m.positions) p += glm::vec3(1, 0, 0);
    const auto box = m.compute_aabb();
    ASSERT_TRUE(box);
    EXPECT_EQ(box->center, glm::vec3(1, 0, 0));
    EXPECT_EQ(box->half_extents, glm::vec3(1, 2, 3));
    EXPECT_FALSE(Mesh{}.compute_aabb());
    m.positions[3].y = std::numeric_limits<float>::infinity();
    EXPECT_FALSE(m.compute_aabb());
}

TEST(MeshBounds, TheCullingBoxFollowsEachRevisionAndACopyMakesItsOwn) {
    Mesh m = cuboid_mesh(2, 4, 6);
    EXPECT_EQ(m.bounds().min, glm::vec3(-1, -2, -3));
    EXPECT_EQ(m.bounds().max, glm::vec3(1, 2, 3));
    for (auto& p : m.positions) p += glm::vec3(1, 0, 0);
    m.mark_changed();
    EXPECT_EQ(m.bounds().min, glm::vec3(0, -2, -3));
    EXPECT_EQ(m.bounds().max, glm::vec3(2, 2, 3));
    // A copy edited without a new revision must not show the box it was copied with.
    Mesh copy = m;
    copy.positions = {{5, 6, 7}, {8, 5, 9}};
    EXPECT_EQ(copy.bounds().min, glm::vec3(5, 5, 7));
    EXPECT_EQ(copy.bounds().max, glm::vec3(8, 6, 9));
    EXPECT_EQ(m.bounds().max, glm::vec3(2, 2, 3));
    copy = m;
    EXPECT_EQ(copy.bounds().max, glm::vec3(2, 2, 3));
    const Mesh empty;
    EXPECT_EQ(empty.bounds().min, glm::vec3(0));
    EXPECT_EQ(empty.bounds().max, glm::vec3(0));
}

TEST(RenderPluginHeadless, GathersShadowBloomSkyAndBoundsAndDropsGizmoLines) {
    App app;
    app.add_plugins(RenderPlugin{});  // no window: nothing is drawn, the data paths still run
    World& world = app.world();
    auto sky = std::make_shared<Image>(Image::cube({1, 1}, std::vector<std::uint8_t>(24, 255)));
    Bloom bloom;
    bloom.intensity = 0.3f;
    world.spawn(Camera{}, Transform{}, bloom, Skybox{sky, 500.0f, {}});
    CascadeShadowConfig cascade;
    cascade.maximum_distance = 90.0f;
    cascade.first_cascade_far_bound = 10.0f;
    DirectionalLight sun;
    sun.shadows_enabled = true;
    world.spawn(sun, cascade, Transform{});
    world.spawn(DirectionalLight{}, Transform{});  // no cascade settings: the defaults
    auto material = std::make_shared<StandardMaterial>();
    auto mesh = std::make_shared<Mesh>(cuboid_mesh(2, 2, 2));
    const Entity caster = world.spawn(Mesh3d{mesh}, MeshMaterial3d{material}, Transform{});
    const Entity marked =
        world.spawn(Mesh3d{mesh}, MeshMaterial3d{material}, Transform{}, NotShadowCaster{}, NotShadowReceiver{});
    world.resource_mut<Gizmos>().line({0, 0, 0}, {1, 0, 0}, Color::white());
    app.update();

    EXPECT_TRUE(world.resource<Gizmos>().lines.empty()) << "one frame long even with no window";
    ASSERT_NE(world.get<Aabb>(caster), nullptr);
    EXPECT_EQ(world.get<Aabb>(caster)->half_extents, glm::vec3(1));
    world.insert(marked, Mesh3d{std::make_shared<Mesh>(cuboid_mesh(4, 4, 4))});
    app.update();
    EXPECT_EQ(world.get<Aabb>(marked)->half_extents, glm::vec3(2)) << "a replaced mesh gets a new box";

    world.resource_mut<Gizmos>().line({0, 0, 0}, {1, 0, 0}, Color::white());
    const RenderFrame f = extract_render_frame(world);
    EXPECT_EQ(f.gizmo_lines.size(), 1u);
    ASSERT_EQ(f.cameras.size(), 1u);
    ASSERT_TRUE(f.cameras[0].bloom);
    EXPECT_FLOAT_EQ(f.cameras[0].bloom->intensity, 0.3f);
    ASSERT_TRUE(f.cameras[0].skybox);
    EXPECT_EQ(f.cameras[0].skybox->image, sky);
    EXPECT_FLOAT_EQ(f.cameras[0].skybox->brightness, 500.0f);
    ASSERT_EQ(f.directional_lights.size(), 2u);
    EXPECT_FLOAT_EQ(f.directional_lights[0].cascades.maximum_distance, 90.0f);
    EXPECT_FLOAT_EQ(f.directional_lights[1].cascades.maximum_distance, CascadeShadowConfig{}.maximum_distance);
    ASSERT_EQ(f.items.size(), 2u);
    EXPECT_TRUE(f.items[0].casts_shadows && f.items[0].receives_shadows);
    EXPECT_FALSE(f.items[1].casts_shadows || f.items[1].receives_shadows);
}

namespace {

// An app that gathers draws, with a knee joint below a hip joint.
// The draw lists of two frames are the same, draw by draw.
void expect_same_draws(const RenderFrame& a, const RenderFrame& b) {
    ASSERT_EQ(a.items.size(), b.items.size());
    for (std::size_t i = 0; i < a.items.size(); ++i) {
        SCOPED_TRACE(i);
        const DrawItem &x = a.items[i], &y = b.items[i];
        EXPECT_EQ(x.mesh, y.mesh);
        EXPECT_EQ(x.material, y.material);
        EXPECT_EQ(x.custom_material, y.custom_material);
        EXPECT_EQ(x.world, y.world);
        ASSERT_EQ(x.joint_matrices == nullptr, y.joint_matrices == nullptr);
        if (x.joint_matrices != nullptr) {
            EXPECT_EQ(*x.joint_matrices, *y.joint_matrices);
        }
        EXPECT_EQ(x.casts_shadows, y.casts_shadows);
        EXPECT_EQ(x.receives_shadows, y.receives_shadows);
    }
}

// The world gathered afresh and by its repeated gathering: the same draws,
// as many objects held, each drawn one among them. Returns the repeated
// gathering's frame (valid until its release()).
const RenderFrame& expect_repeated_as_fresh(World& world) {
    const RenderFrame fresh = extract_render_frame(world);
    const RenderFrame& kept = world.resource_mut<RenderExtraction>().extract(world);
    expect_same_draws(kept, fresh);
    // It holds what it draws, and nothing that it no longer draws.
    EXPECT_EQ(kept.kept.size(), fresh.kept.size());
    for (const DrawItem& d : kept.items) {
        for (const void* p : {static_cast<const void*>(d.mesh), static_cast<const void*>(d.material),
                              static_cast<const void*>(d.custom_material),
                              static_cast<const void*>(d.joint_matrices)})
            EXPECT_EQ(kept.kept.owner_of(p) != nullptr, p != nullptr);
    }
    return kept;
}

struct HipAndKnee {
    App app;
    Entity hip, knee;
    HipAndKnee() {
        app.add_plugins(RenderPlugin{});
        hip = app.world().spawn(Transform::from_xyz(0, 1, 0));
        knee = app.world().spawn(Transform::from_xyz(0, -0.5f, 0.2f));
        app.world().add_child(hip, knee);
    }
};

}  // namespace

TEST(RenderExtract, PrimitivesOfOneSkinShareItsJointMatrices) {
    HipAndKnee rig;
    App& app = rig.app;
    World& world = app.world();
    const Entity hip = rig.hip, knee = rig.knee;
    const Entity gone = world.spawn(Transform::from_xyz(3, 0, 0));
    auto ibm = std::make_shared<const std::vector<glm::mat4>>(
        std::vector<glm::mat4>{glm::translate(glm::mat4(1.0f), {0, -1, 0}), glm::mat4(1.0f), glm::mat4(1.0f)});
    const SkinnedMesh skin{{hip, knee, gone}, ibm};
    const SkinnedMesh reordered{{knee, hip, gone}, ibm};
    const SkinnedMesh other_binds{{hip, knee, gone}, std::make_shared<const std::vector<glm::mat4>>(*ibm)};
    auto material = std::make_shared<StandardMaterial>();
    auto mesh = std::make_shared<Mesh>(cuboid_mesh(1, 1, 1));
    for (const SkinnedMesh* s : {&skin, &skin, &reordered, &skin, &other_binds})
        world.spawn(Mesh3d{mesh}, MeshMaterial3d{material}, Transform{}, *s);
    world.despawn(gone);
    app.update();

    const RenderFrame f = extract_render_frame(world);
    ASSERT_EQ(f.items.size(), 5u);
    const std::vector<glm::mat4> expected = skin_joint_matrices(world, skin);
    EXPECT_EQ(expected[2], glm::mat4(1.0f)) << "a joint that is gone counts as identity";
    for (std::size_t i : {0u, 1u, 3u}) {
        ASSERT_TRUE(f.items[i].joint_matrices);
        EXPECT_EQ(*f.items[i].joint_matrices, expected) << i;
        EXPECT_EQ(f.items[i].joint_matrices, f.items[0].joint_matrices) << "one set for the whole skin";
    }
    EXPECT_EQ(*f.items[2].joint_matrices, skin_joint_matrices(world, reordered));
    EXPECT_NE(*f.items[2].joint_matrices, expected);
    EXPECT_NE(f.items[4].joint_matrices, f.items[0].joint_matrices) << "other bind matrices, another set";
    EXPECT_EQ(*f.items[4].joint_matrices, expected);
}

// A frame copied out of the repeated gathering keeps the joint matrices it
// showed, whether the gathering still holds them from that frame (released)
// or not (everything let go); with no copy, the same matrices are made again
// in place instead of being copied every frame.
TEST(RenderExtract, ACopiedFrameKeepsItsJointsAndAnUncopiedOneIsMadeInPlace) {
    HipAndKnee rig;
    App& app = rig.app;
    World& world = app.world();
    const SkinnedMesh skin{{rig.hip, rig.knee}, nullptr};
    world.spawn(Mesh3d{std::make_shared<Mesh>(cuboid_mesh(1, 1, 1))},
                MeshMaterial3d{std::make_shared<StandardMaterial>()}, Transform{}, skin);
    app.update();
    auto& extraction = world.resource_mut<RenderExtraction>();
    float x = 0.0f;
    const auto move_hip = [&] {
        world.insert(rig.hip, Transform::from_xyz(x += 1.0f, 1, 0));
        app.update();
    };
    const std::vector<glm::mat4>* made = extraction.extract(world).items.at(0).joint_matrices;
    extraction.release();
    move_hip();
    EXPECT_EQ(extraction.extract(world).items.at(0).joint_matrices, made) << "no copy: made in place";
    extraction.release();
    for (const bool let_go : {false, true}) {
        SCOPED_TRACE(let_go ? "everything let go" : "released");
        const RenderFrame copy = extraction.extract(world);
        const std::vector<glm::mat4> shown = *copy.items.at(0).joint_matrices;
        if (let_go)
            extraction.release_all();
        else
            extraction.release();
        move_hip();
        const RenderFrame& next = extraction.extract(world);
        EXPECT_EQ(*copy.items.at(0).joint_matrices, shown);
        EXPECT_EQ(*next.items.at(0).joint_matrices, skin_joint_matrices(world, skin));
        EXPECT_NE(*next.items.at(0).joint_matrices, shown);
        extraction.release();
    }
}

// The gathering render_system repeats every frame (storage and joint
// matrices kept from the last one) against a fresh one, after edits of every
// kind that changes a draw.
TEST(RenderExtract, ARepeatedGatheringMatchesAFreshOneAfterEveryEdit) {
    HipAndKnee rig;
    App& app = rig.app;
    World& world = app.world();
    const Entity hip = rig.hip, knee = rig.knee;
    auto ibm = std::make_shared<const std::vector<glm::mat4>>(
        std::vector<glm::mat4>{glm::translate(glm::mat4(1.0f), {0, -1, 0}), glm::mat4(1.0f)});
    auto material = std::make_shared<StandardMaterial>();
    auto mesh = std::make_shared<Mesh>(cuboid_mesh(1, 1, 1));
    const Entity body = world.spawn(Mesh3d{mesh}, MeshMaterial3d{material}, Transform{}, SkinnedMesh{{hip, knee}, ibm});
    const Entity boots = world.spawn(Mesh3d{mesh}, MeshMaterial3d{material}, Transform{}, SkinnedMesh{{hip, knee}, ibm},
                                     NotShadowReceiver{});
    const Entity prop = world.spawn(Mesh3d{mesh}, MeshMaterial3d{material}, Transform::from_xyz(2, 0, 0));

    auto custom = std::make_shared<CustomMaterial>();
    std::vector<Entity> crowd;
    std::optional<RenderFrame> copy;  // a frame kept past the next gathering
    std::vector<glm::mat4> copied_joints;
    const std::vector<std::pair<const char*, std::function<void()>>> edits = {
        {"first frame", [] {}},
        {"a joint moves", [&] { world.insert(knee, Transform::from_xyz(0.3f, -0.5f, 0.2f)); }},
        {"nothing moves", [] {}},
        {"shadow opt-outs change",
         [&] {
             world.insert(body, NotShadowCaster{});
             world.remove<NotShadowReceiver>(boots);
         }},
        {"a skin's joints are reordered", [&] { world.insert(boots, SkinnedMesh{{knee, hip}, ibm}); }},
        {"a joint is gone", [&] { world.despawn(knee); }},
        {"a material is replaced",
         [&] {
             world.remove<MeshMaterial3d>(prop);
             world.insert(prop, CustomMaterial3d{custom});
         }},
        {"a skinned entity is gone", [&] { world.despawn(boots); }},
        {"the hip moves", [&] { world.insert(hip, Transform::from_xyz(0, 2, 0)); }},
        // Rows of the storages a draw reads are remembered from one gathering
        // to the next: the edits below make them grow, shrink and move.
        {"a crowd arrives",
         [&] {
             for (int i = 0; i < 120; ++i) {
                 const Entity e = world.spawn(Mesh3d{mesh}, MeshMaterial3d{material},
                                              Transform::from_xyz(static_cast<float>(i), 0, 0));
                 if (i % 7 == 0) world.insert(e, NotShadowCaster{});
                 if (i % 3 == 0) world.insert(e, Visibility::Hidden);
                 crowd.push_back(e);
             }
         }},
        {"a crowd member's mesh is taken away", [&] { world.insert(crowd[1], Mesh3d{}); }},
        {"most of the crowd leaves",
         [&] {
             for (std::size_t i = 2; i < crowd.size(); ++i)
                 if (i % 5 != 0) world.despawn(crowd[i]);
         }},
        {"the mesh is given back", [&] { world.insert(crowd[1], Mesh3d{mesh}); }},
        {"a material is taken and given back", [&] {
             world.remove<MeshMaterial3d>(body);
             world.insert(body, MeshMaterial3d{material});
         }},
        {"one is shown again and one has no world transform",
         [&] {
             world.insert(crowd[0], Visibility::Visible);
             world.remove<GlobalTransform>(crowd[5]);
         }},
        {"newcomers after the rows moved",
         [&] {
             for (int i = 0; i < 3; ++i) world.spawn(Mesh3d{mesh}, MeshMaterial3d{material}, Transform{});
         }},
        {"everything held is let go and the hip moves",
         [&] {
             world.resource_mut<RenderExtraction>().release_all();
             world.insert(hip, Transform::from_xyz(1, 2, 0));
         }},
        {"each crowd member gets a mesh of its own",
         [&] {
             for (Entity e : crowd)
                 if (world.alive(e)) world.insert(e, Mesh3d{std::make_shared<Mesh>(cuboid_mesh(1, 2, 1))});
         }},
        {"the crowd's meshes are shared again", [&] {
             for (Entity e : crowd)
                 if (world.alive(e)) world.insert(e, Mesh3d{mesh});
         }},
    };
    for (const auto& [name, edit] : edits) {
        SCOPED_TRACE(name);
        edit();
        app.update();
        const RenderFrame& kept = expect_repeated_as_fresh(world);
        auto& extraction = world.resource_mut<RenderExtraction>();
        if (copy) {
            // What the earlier frame showed stays as it was.
            ASSERT_FALSE(copy->items.empty());
            EXPECT_EQ(*copy->items[0].joint_matrices, copied_joints);
        }
        if (!copy && !kept.items.empty() && kept.items[0].joint_matrices != nullptr) {
            copy = kept;
            copied_joints = *kept.items[0].joint_matrices;
        }
        extraction.release();
    }
}

// The repeated gathering holds each draw's mesh, material and joint matrices
// from one gathering to the next and touches its table only where they
// change: after each edit it draws what a fresh gathering draws, holds no
// more than that, and what no draw shows any more (owned by nothing else)
// is gone. Each mesh and material here belongs to one entity alone.
TEST(RenderExtract, WhatNoDrawShowsAnyMoreIsLetGo) {
    HipAndKnee rig;
    App& app = rig.app;
    World& world = app.world();
    const auto mesh = [](float y) { return std::make_shared<Mesh>(cuboid_mesh(1, y, 1)); };
    const auto material = [] { return std::make_shared<StandardMaterial>(); };
    const auto skin = [&] { return SkinnedMesh{{rig.hip, rig.knee}, nullptr}; };
    std::vector<Entity> props;
    for (int i = 0; i < 6; ++i)
        props.push_back(world.spawn(Mesh3d{mesh(1.0f + i)}, MeshMaterial3d{material()},
                                    Transform::from_xyz(static_cast<float>(i), 0, 0)));
    const Entity body = world.spawn(Mesh3d{mesh(9)}, MeshMaterial3d{material()}, Transform{}, skin());
    const Entity boots = world.spawn(Mesh3d{mesh(10)}, MeshMaterial3d{material()}, Transform{}, skin());
    const Entity cape = world.spawn(Mesh3d{mesh(11)}, MeshMaterial3d{material()}, Transform{},
                                    SkinnedMesh{{rig.knee, rig.hip}, nullptr});
    std::vector<std::weak_ptr<const void>> gone;  // let go by the edit
    const auto mesh_of = [&](Entity e) { return std::weak_ptr<const void>(world.get<Mesh3d>(e)->mesh); };
    const auto material_of = [&](Entity e) {
        return std::weak_ptr<const void>(world.get<MeshMaterial3d>(e)->material);
    };
    Entity reused;
    const std::vector<std::pair<const char*, std::function<void()>>> edits = {
        {"first frame", [] {}},
        {"a mesh is replaced",
         [&] {
             gone = {mesh_of(props[0])};
             world.insert(props[0], Mesh3d{mesh(20)});
         }},
        {"a material is replaced by a custom one",
         [&] {
             gone = {material_of(props[1])};
             world.remove<MeshMaterial3d>(props[1]);
             world.insert(props[1], CustomMaterial3d{std::make_shared<CustomMaterial>()});
         }},
        {"one loses its mesh and one its material",
         [&] {
             gone = {mesh_of(props[2]), material_of(props[3])};
             world.insert(props[2], Mesh3d{});
             world.remove<MeshMaterial3d>(props[3]);
         }},
        {"one is hidden", [&] { world.insert(props[4], Visibility::Hidden); }},
        {"a draw despawns and another takes its index",
         [&] {
             gone = {mesh_of(props[5]), material_of(props[5])};
             const Entity was = props[5];
             world.despawn(was);
             reused = world.spawn(Mesh3d{mesh(30)}, MeshMaterial3d{material()}, Transform::from_xyz(0, 3, 0));
             ASSERT_EQ(reused.index, was.index);
         }},
        {"a joint moves", [&] { world.insert(rig.knee, Transform::from_xyz(0.5f, -0.5f, 0)); }},
        {"a skin's joints are reordered", [&] { world.insert(boots, SkinnedMesh{{rig.knee, rig.hip}, nullptr}); }},
        {"a skinned draw despawns",
         [&] {
             gone = {mesh_of(cape), material_of(cape)};
             world.despawn(cape);
         }},
        {"the skin is taken off",
         [&] {
             world.remove<SkinnedMesh>(body);
             world.remove<SkinnedMesh>(boots);
         }},
        {"the newest draw despawns",
         [&] {
             gone = {mesh_of(reused), material_of(reused)};
             world.despawn(reused);
         }},
        {"everything is let go, then a mesh is replaced",
         [&] {
             world.resource_mut<RenderExtraction>().release_all();
             gone = {mesh_of(props[0])};
             world.insert(props[0], Mesh3d{mesh(40)});
         }},
    };
    for (const auto& [name, edit] : edits) {
        SCOPED_TRACE(name);
        gone.clear();
        edit();
        app.update();
        const RenderFrame& kept = expect_repeated_as_fresh(world);
        auto& extraction = world.resource_mut<RenderExtraction>();
        EXPECT_EQ(kept.kept.owner_of(world.get<Mesh3d>(props[4])->mesh.get()) != nullptr,
                  world.get<Visibility>(props[4]) == nullptr || *world.get<Visibility>(props[4]) != Visibility::Hidden)
            << "a hidden draw holds nothing";
        extraction.release();
        for (const auto& g : gone) EXPECT_TRUE(g.expired());
    }
}

// A draw whose mesh, material, joints, opt-outs and world transform did not
// change since the last gathering stays as it was in the list; after edits
// that change exactly one of those (or only where a draw goes in the list),
// the repeated gathering must still draw what a fresh one draws. Some
// gatherings follow one that was not let go, or one whose frame was copied.
TEST(RenderExtract, ADrawIsKeptOnlyWhileNothingItIsMadeFromChanges) {
    HipAndKnee rig;
    App& app = rig.app;
    World& world = app.world();
    auto mesh = std::make_shared<Mesh>(cuboid_mesh(1, 1, 1));
    auto material = std::make_shared<StandardMaterial>();
    const Entity cart = world.spawn(Transform::from_xyz(0, 0, 5));
    std::vector<Entity> props;
    for (int i = 0; i < 4; ++i)
        props.push_back(
            world.spawn(Mesh3d{mesh}, MeshMaterial3d{material}, Transform::from_xyz(static_cast<float>(i), 0, 0)));
    world.add_child(cart, props[3]);
    const Entity body =
        world.spawn(Mesh3d{mesh}, MeshMaterial3d{material}, Transform{}, SkinnedMesh{{rig.hip, rig.knee}, nullptr});
    std::optional<RenderFrame> copy;
    struct Edit {
        const char* name;
        std::function<void()> edit;
        bool let_go = true;  // the frame is released after the gathering
    };
    const std::vector<Edit> edits = {
        {"first frame", [] {}},
        {"nothing changes", [] {}},
        {"one draw moves", [&] { world.insert(props[2], Transform::from_xyz(2, 1, 0)); }},
        {"a parent moves its child's draw", [&] { world.insert(cart, Transform::from_xyz(0, 0, 6)); }},
        {"a transform is written with the value it had", [&] { world.insert(props[2], Transform::from_xyz(2, 1, 0)); }},
        {"the first draw is hidden, the others move up the list",
         [&] { world.insert(props[0], Visibility::Hidden); }},
        {"it is shown again", [&] { world.insert(props[0], Visibility::Visible); }},
        {"a draw stops casting shadows, nothing else", [&] { world.insert(props[1], NotShadowCaster{}); }},
        {"the joints move, and the skinned draw's own transform", [&] {
             world.insert(rig.knee, Transform::from_xyz(0.5f, -0.5f, 0));
             world.insert(body, Transform::from_xyz(0, 0, 1));
         }},
        {"gathered without being let go", [] {}, false},
        {"then a draw moves", [&] { world.insert(props[1], Transform::from_xyz(1, 2, 0)); }, false},
        {"and again without a change", [] {}},
        {"the frame is copied", [&] { copy.emplace(); }},
        {"after the copy a joint and a draw move", [&] {
             world.insert(rig.hip, Transform::from_xyz(0, 2, 0));
             world.insert(props[2], Transform::from_xyz(2, 3, 0));
         }},
        {"the copy goes, a draw moves", [&] {
             copy.reset();
             world.insert(props[3], Transform::from_xyz(0, 1, 0));
         }},
        {"everything is let go and a draw moves", [&] {
             world.resource_mut<RenderExtraction>().release_all();
             world.insert(props[1], Transform::from_xyz(1, 4, 0));
         }},
    };
    for (const Edit& e : edits) {
        SCOPED_TRACE(e.name);
        e.edit();
        app.update();
        const RenderFrame& kept = expect_repeated_as_fresh(world);
        if (copy && copy->items.empty()) *copy = kept;
        if (e.let_go) world.resource_mut<RenderExtraction>().release();
    }
}

// calculate_bounds, as the plugin runs it every frame, looks at a mesh again
// only when it may have a new box: each entity's box must be its mesh's
// after each edit, including a mesh with no box that gets one in place.
TEST(RenderPluginHeadless, EveryMeshHasTheBoxOfItsMeshAfterEachEdit) {
    App app;
    app.add_plugins(RenderPlugin{});
    World& world = app.world();
    Assets<Mesh> assets;
    const auto cuboid = [](float x) { return std::make_shared<Mesh>(cuboid_mesh(x, 1, 1)); };
    Mesh not_finite = cuboid_mesh(1, 1, 1);
    not_finite.positions[3].y = std::numeric_limits<float>::quiet_NaN();
    const Handle<Mesh> loading = assets.add(Mesh{});  // no positions until it loads
    const Entity boxed = world.spawn(Mesh3d{cuboid(1)}, Transform{});
    const Entity empty = world.spawn(Mesh3d{loading.get()}, Transform{});
    const Entity none = world.spawn(Mesh3d{}, Transform{});
    const Entity broken = world.spawn(Mesh3d{std::make_shared<Mesh>(not_finite)}, Transform{});
    const Entity swapped = world.spawn(Mesh3d{std::make_shared<Mesh>()}, Transform{});
    std::shared_ptr<Mesh> swapped_in;
    const std::vector<std::pair<const char*, std::function<void()>>> edits = {
        {"first frame", [] {}},
        {"nothing changes", [] {}},
        {"a mesh is replaced", [&] { world.insert(boxed, Mesh3d{cuboid(2)}); }},
        {"a mesh without a box loads in place",
         [&] { assets.get_mut(loading)->positions = cuboid_mesh(3, 1, 1).positions; }},
        {"an entity without a mesh gets one", [&] { world.insert(none, Mesh3d{cuboid(4)}); }},
        {"a mesh that is not finite is replaced", [&] { world.insert(broken, Mesh3d{cuboid(5)}); }},
        {"a mesh with a box is replaced by one without", [&] { world.insert(boxed, Mesh3d{std::make_shared<Mesh>()}); }},
        {"a mesh without a box is replaced by another without",
         [&] {
             swapped_in = std::make_shared<Mesh>();
             world.insert(swapped, Mesh3d{swapped_in});
         }},
        {"which then gets positions", [&] {
             *swapped_in = cuboid_mesh(6, 1, 1);
             swapped_in->mark_changed();
         }},
        {"a box is taken away", [&] { world.remove<Aabb>(none); }},
        {"an entity is despawned and another spawned",
         [&] {
             world.despawn(broken);
             world.spawn(Mesh3d{cuboid(7)}, Transform{});
         }},
        {"nothing changes again", [] {}},
    };
    for (const auto& [name, edit] : edits) {
        SCOPED_TRACE(name);
        edit();
        app.update();
        for (auto [e, m] : world.query<Entity, const Mesh3d&>()) {
            SCOPED_TRACE(e.index);
            const std::optional<Aabb> want = m.mesh ? m.mesh->compute_aabb() : std::nullopt;
            const Aabb* have = world.get<Aabb>(e);
            ASSERT_EQ(have != nullptr, want.has_value());
            if (want) {
                EXPECT_EQ(have->center, want->center);
                EXPECT_EQ(have->half_extents, want->half_extents);
            }
        }
    }
    EXPECT_EQ(world.get<Aabb>(empty)->half_extents, glm::vec3(1.5f, 0.5f, 0.5f));
}

// Counted holds against a plain record of the counts: objects at addresses
// drawn at random, held and dropped at random (some kept in rounds as well),
// in a table that grows and whose entries move when others are let go.
TEST(FrameHoldsCounts, AnObjectIsHeldUntilItsLastDropUnlessTheLastRoundKeptIt) {
    alignas(16) static char places[16 << 12];
    std::mt19937 rng(58);
    std::vector<std::shared_ptr<int>> pool;
    for (int i = 0; i < 300; ++i)
        pool.emplace_back(std::make_shared<int>(i), reinterpret_cast<int*>(&places[16 * ((i * 2654435761u) % 4096)]));
    std::vector<int> holds(pool.size(), 0);
    FrameHolds table;
    for (int round = 0; round < 200; ++round) {
        SCOPED_TRACE(round);
        // Some rounds also keep a few objects: they stay held to the next
        // round's end, counted or not.
        const bool in_rounds = round % 4 == 0;
        std::vector<bool> kept(pool.size(), false);
        if (in_rounds) table.begin_round();
        for (int step = 0; step < 200; ++step) {
            const std::size_t i = rng() % pool.size();
            if (holds[i] > 0 && rng() % 2 == 0) {
                table.drop(pool[i].get());
                --holds[i];
            } else {
                EXPECT_EQ(table.hold(pool[i]), pool[i].get());
                ++holds[i];
            }
            if (in_rounds && rng() % 50 == 0) {
                table.keep(pool[i]);
                kept[i] = true;
            }
        }
        if (in_rounds) table.end_round();
        table.drop(nullptr);  // nothing, as keep(nullptr) keeps nothing
        std::size_t count = 0;
        for (std::size_t i = 0; i < pool.size(); ++i) {
            const bool held = holds[i] > 0 || kept[i];
            ASSERT_EQ(table.owner_of(pool[i].get()) != nullptr, held) << i;
            EXPECT_EQ(pool[i].use_count(), held ? 2 : 1) << i;
            count += held ? 1 : 0;
        }
        EXPECT_EQ(table.size(), count);
        // What a round kept without a count goes at the next round's end.
        if (in_rounds) {
            table.begin_round();
            table.end_round();
            for (std::size_t i = 0; i < pool.size(); ++i)
                EXPECT_EQ(table.owner_of(pool[i].get()) != nullptr, holds[i] > 0) << i;
        }
    }
    table.clear();
    for (const auto& p : pool) EXPECT_EQ(p.use_count(), 1);
}

// A table kept in rounds (as a repeated gathering keeps it) against a plain
// record of what each round kept. Objects come and go at addresses drawn at
// random (the allocator would hand back the same few), so at new places in
// the table; the small table stays nearly half full, so runs of
// probed slots often wrap around its end, and letting go of some moves the
// others; the larger one grows several times.
TEST(FrameHoldsRounds, EachRoundEndsHoldingExactlyWhatItKept) {
    // The table only compares addresses: each object is held through a
    // pointer to a place of its own in here.
    alignas(16) static char places[16 << 16];
    for (const int objects : {120, 700}) {
        SCOPED_TRACE(objects);
        std::mt19937 rng(57);
        std::set<std::size_t> taken;
        const auto make = [&](int value) {
            std::size_t at = 0;
            do at = rng() % (1u << 16);
            while (!taken.insert(at).second);
            return std::shared_ptr<int>(std::make_shared<int>(value), reinterpret_cast<int*>(&places[16 * at]));
        };
        const auto place_of = [&](const std::shared_ptr<int>& p) {
            return static_cast<std::size_t>(reinterpret_cast<char*>(p.get()) - places) / 16;
        };
        std::vector<std::shared_ptr<int>> pool;
        for (int i = 0; i < objects; ++i) pool.push_back(make(i));
        FrameHolds holds;
        for (int round = 0; round < 300; ++round) {
            SCOPED_TRACE(round);
            // Replaced objects are not kept again: the round must let them go.
            std::vector<std::weak_ptr<int>> replaced;
            std::vector<std::size_t> freed;
            for (auto& p : pool) {
                if (rng() % 10 != 0) continue;
                replaced.push_back(p);
                freed.push_back(place_of(p));
                p = make(round);
            }
            // Most rounds keep most of the objects; some keep few, some all.
            const unsigned share = round % 10 == 3 ? 5 : round % 10 == 7 ? 100 : 80;
            holds.begin_round();
            std::vector<bool> kept(pool.size(), false);
            for (std::size_t i = 0; i < pool.size(); ++i) {
                if (rng() % 100 >= share) continue;
                EXPECT_EQ(holds.keep(pool[i]), pool[i].get());
                if (rng() % 4 == 0) holds.keep(pool[i]);  // kept twice in one round: held once
                kept[i] = true;
            }
            holds.end_round();
            std::size_t count = 0;
            for (std::size_t i = 0; i < pool.size(); ++i) {
                const std::shared_ptr<const void>* owner = holds.owner_of(pool[i].get());
                ASSERT_EQ(owner != nullptr, kept[i]) << i;
                if (owner != nullptr) EXPECT_EQ(owner->get(), pool[i].get());
                EXPECT_EQ(pool[i].use_count(), kept[i] ? 2 : 1) << i;
                count += kept[i] ? 1 : 0;
            }
            EXPECT_EQ(holds.size(), count);
            for (const auto& gone : replaced) EXPECT_TRUE(gone.expired());
            for (std::size_t at : freed) taken.erase(at);
        }
        // Clearing lets go of everything.
        holds.clear();
        for (const auto& p : pool) EXPECT_EQ(p.use_count(), 1);
        EXPECT_EQ(holds.owner_of(pool[0].get()), nullptr);
    }
}

TEST(PointLightChoice, BeyondTheLimitTheNearestToTheEyeInFrameOrder) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const auto light = [](glm::vec3 at, float range = 7.0f) {
        PointLightItem l;
        l.position = at;
        l.light.range = range;
        return l;
    };
    std::vector<std::size_t> chosen;
    // Within the limit: every usable light, in frame order; a non-finite
    // position or no range is never drawn.
    const std::vector<PointLightItem> few = {light({0, 0, 0}), light({nan, 0, 0}), light({5, 0, 0}),
                                             light({1, 0, 0}, 0.0f), light({9, 0, 0})};
    nearest_point_lights(few, {0, 0, 0}, 4, chosen);
    EXPECT_EQ(chosen, (std::vector<std::size_t>{0, 2, 4}));
    EXPECT_EQ(unusable_point_lights(few), 2u);

    // Far ones first in the frame (a crowd of ball lights), two near ones
    // last (a campfire beside the camera): the near ones stay.
    std::vector<PointLightItem> crowd;
    for (int i = 0; i < 6; ++i) crowd.push_back(light({100.0f + static_cast<float>(i), 0, 0}));
    crowd.push_back(light({nan, nan, nan}));
    crowd.push_back(light({0, 0, 2}));
    crowd.push_back(light({0, 1, 0}));
    nearest_point_lights(crowd, {0, 0, 0}, 4, chosen);
    EXPECT_EQ(chosen, (std::vector<std::size_t>{0, 1, 7, 8}));
    // Seen from the far end the choice turns round.
    nearest_point_lights(crowd, {105, 0, 0}, 4, chosen);
    EXPECT_EQ(chosen, (std::vector<std::size_t>{2, 3, 4, 5}));
    // Equally near: the earlier wins; an eye that measures nothing keeps the first.
    const std::vector<PointLightItem> ring = {light({1, 0, 0}), light({0, 1, 0}), light({-1, 0, 0}), light({0, -1, 0})};
    nearest_point_lights(ring, {0, 0, 0}, 2, chosen);
    EXPECT_EQ(chosen, (std::vector<std::size_t>{0, 1}));
    nearest_point_lights(crowd, {nan, 0, 0}, 3, chosen);
    EXPECT_EQ(chosen, (std::vector<std::size_t>{0, 1, 2}));
}

TEST(ViewCulling, OnlyBoxesWhollyBeyondOneSideOfTheViewAreLeftOut) {
    // At the origin looking down -Z, 90° across, near 0.1, far 100.
    const glm::mat4 clip = PerspectiveProjection{glm::half_pi<float>(), 0.1f, 100.0f}.matrix(1.0f);
    const glm::vec3 lo(-0.5f), hi(0.5f);
    auto at = [](glm::vec3 p) { return glm::translate(glm::mat4(1.0f), p); };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* what;
        glm::mat4 world;
        bool seen;
    };
    const Case cases[] = {
        {"ahead", at({0, 0, -10}), true},
        {"behind", at({0, 0, 10}), false},
        {"around the eye", glm::mat4(1.0f), true},
        {"left of the view", at({-20, 0, -10}), false},
        {"above the view", at({0, 20, -10}), false},
        {"beyond the far plane", at({0, 0, -101}), false},
        {"straddling the far plane", at({0, 0, -100.3f}), true},
        {"straddling the left edge", at({-10.2f, 0, -10}), true},
        // Corners behind the eye project to the far side: still kept while
        // another corner is in view.
        {"from behind the eye into the view", glm::scale(at({0, 0, -5}), glm::vec3(1, 1, 12)), true},
        {"scaled up round the view", glm::scale(at({0, 0, 10}), glm::vec3(50)), true},
        {"not finite", at({nan, 0, -10}), true},
    };
    for (const Case& c : cases) EXPECT_EQ(box_in_view(clip, c.world, lo, hi), c.seen) << c.what;
    // On a plane is in: with the clip volume the cube of half side 1 (w = 1),
    // a unit box whose face lies on a side is kept, one a step past it is not
    // (placed where every corner is exact).
    const glm::mat4 cube(1.0f);
    const glm::vec3 unit_lo(0.0f), unit_hi(1.0f);
    const float right = std::nextafter(1.0f, 2.0f), left = std::nextafter(-2.0f, -3.0f);
    const Case edges[] = {
        {"on +x", at({1, 0, 0}), true},       {"past +x", at({right, 0, 0}), false},
        {"on -y", at({0, -2, 0}), true},      {"past -y", at({0, left, 0}), false},
        {"on +z", at({0, 0, 1}), true},       {"past -z", at({0, 0, left}), false},
        {"past +x and +y", at({right, right, 0}), false},
    };
    for (const Case& c : edges) EXPECT_EQ(box_in_view(cube, c.world, unit_lo, unit_hi), c.seen) << c.what;
    // The same box, turned with the camera: what it sees is what counts.
    const glm::mat4 turned = clip * glm::lookAt(glm::vec3(0), glm::vec3(0, 0, 1), glm::vec3(0, 1, 0));
    EXPECT_TRUE(box_in_view(turned, at({0, 0, 10}), lo, hi));
    EXPECT_FALSE(box_in_view(turned, at({0, 0, -10}), lo, hi));
}

TEST(ShaderTime, TheFrameClockWrappedToAnHour) {
    struct Case {
        double elapsed;
        float expected;
    };
    const Case cases[] = {
        {0.0, 0.0f},
        {12.25, 12.25f},
        {3599.5, 3599.5f},
        {3600.0, 0.0f},
        {3600.0 * 24 * 30 + 1.5, 1.5f},       // a month on: the step is still fine
        {std::nextafter(3600.0, 0.0), 0.0f},  // would round up to the period itself
        {-1.0, 0.0f},
        {std::numeric_limits<double>::quiet_NaN(), 0.0f},
        {std::numeric_limits<double>::infinity(), 0.0f},
    };
    for (const Case& c : cases) EXPECT_EQ(shader_time(c.elapsed), c.expected) << c.elapsed;

    // The plugin hands the clock to the frame; without a clock the time is 0.
    App app;
    app.add_plugins(RenderPlugin{});
    EXPECT_EQ(extract_render_frame(app.world()).time, 0.0f);
    Time t;
    t.advance_by(3600.0 * 5 + 42.125);
    app.world().insert_resource(t);
    EXPECT_EQ(extract_render_frame(app.world()).time, 42.125f);
}
