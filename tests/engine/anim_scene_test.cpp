// Scenes spawned as entities and animated through players, headless: the
// two-bone rig's entity tree, a clip driving its bones before propagation,
// and the skinned vertices that result.
#include "engine/anim/player.hpp"
#include "engine/anim/skinning.hpp"
#include "engine/app/app.hpp"
#include "engine/asset/scene.hpp"
#include "engine/ecs/world.hpp"
#include "engine/platform/platform_plugin.hpp"
#include "engine/platform/time.hpp"
#include "engine/render/camera.hpp"

#include "gltf_fixture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <tuple>

using namespace engine;

namespace {

struct SceneTest : ::testing::Test {
    std::filesystem::path root;
    std::unique_ptr<App> app;
    Handle<Scene> scene;

    void SetUp() override {
        root = fixture::fresh_root(::testing::UnitTest::GetInstance()->current_test_info()->name());
        auto rig = fixture::two_bone_rig();
        ASSERT_TRUE(rig.write(root / "models" / "rig.glb"));
        app = std::make_unique<App>();
        app->add_plugins(AssetPlugin{root, 2}, AnimationPlugin{});
        app->insert_resource(Time{});
        scene = server().load<Scene>("models/rig.glb#Scene0");
    }
    World& world() { return app->world(); }
    AssetServer& server() { return world().resource_mut<AssetServer>(); }
    void frame(double dt = 0.0) {
        world().resource_mut<Time>().advance_by(dt);
        app->update();
    }
    Entity child_named(Entity parent, std::string_view name) {
        for (Entity c : world().children_of(parent)) {
            const Name* n = world().get<Name>(c);
            if (n != nullptr && *n == name) return c;
        }
        return Entity::null();
    }
    // Armature, Bone0, Bone1, Body and the primitive below Body.
    struct Rig {
        Entity armature, bone0, bone1, body, prim;
    };
    Rig rig_of(Entity root_entity) {
        Rig r;
        r.armature = child_named(root_entity, "Armature");
        r.bone0 = child_named(r.armature, "Bone0");
        r.bone1 = child_named(r.bone0, "Bone1");
        r.body = child_named(r.armature, "Body");
        const auto prims = world().children_of(r.body);
        r.prim = prims.empty() ? Entity::null() : prims[0];
        return r;
    }
};

}  // namespace

TEST_F(SceneTest, SpawnBuildsTheNodeTreeWithMarkersAndAnnouncesIt) {
    const Entity holder = world().spawn(SceneRoot{scene}, Transform::from_xyz(5, 0, 0));
    MessageReader<SceneInstanceReady> ready;
    frame();  // the load may not have arrived yet: nothing happens
    ASSERT_TRUE(server().wait_for_idle());
    frame();
    const Rig r = rig_of(holder);
    ASSERT_FALSE(r.armature.is_null());
    ASSERT_FALSE(r.bone0.is_null());
    ASSERT_FALSE(r.bone1.is_null());
    ASSERT_FALSE(r.body.is_null());
    ASSERT_FALSE(r.prim.is_null());

    // Children in file order, transforms as in the file, world transforms propagated in the same frame.
    const auto arm_children = world().children_of(r.armature);
    ASSERT_EQ(arm_children.size(), 2u);
    EXPECT_EQ(arm_children[0], r.bone0);
    EXPECT_EQ(world().get<Transform>(r.bone1)->translation, glm::vec3(0, 1, 0));
    EXPECT_EQ(world().get<GlobalTransform>(r.bone1)->translation(), glm::vec3(5, 1, 0));

    // The primitive: unnamed, with mesh, material, the material's glTF name and the skin.
    EXPECT_EQ(world().get<Name>(r.prim), nullptr);
    ASSERT_NE(world().get<Mesh3d>(r.prim), nullptr);
    EXPECT_EQ(world().get<Mesh3d>(r.prim)->mesh->positions.size(), 6u);
    ASSERT_NE(world().get<MeshMaterial3d>(r.prim), nullptr);
    EXPECT_FLOAT_EQ(world().get<MeshMaterial3d>(r.prim)->material->base_color.linear.g, 0.2f);
    ASSERT_NE(world().get<GltfMaterialName>(r.prim), nullptr);
    EXPECT_EQ(world().get<GltfMaterialName>(r.prim)->name, "MI_Skin");
    const SkinnedMesh* skin = world().get<SkinnedMesh>(r.prim);
    ASSERT_NE(skin, nullptr);
    EXPECT_EQ(skin->joints, (std::vector<Entity>{r.bone0, r.bone1}));
    ASSERT_TRUE(skin->inverse_bindposes);
    EXPECT_EQ(skin->inverse_bindposes->size(), 2u);
    EXPECT_EQ(world().get<SkinnedMesh>(r.body), nullptr);

    // The rig's top node plays; every node below it is a target of that player.
    EXPECT_NE(world().get<AnimationPlayer>(r.armature), nullptr);
    EXPECT_EQ(world().get<AnimationPlayer>(r.bone0), nullptr);
    for (Entity e : {r.armature, r.bone0, r.bone1, r.body}) {
        const AnimationTarget* t = world().get<AnimationTarget>(e);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->player, r.armature);
    }
    EXPECT_NE(world().get<AnimationTarget>(r.bone1)->id, world().get<AnimationTarget>(r.bone0)->id);

    std::vector<Entity> announced;
    for (const auto& m : ready.read(world())) announced.push_back(m.parent);
    EXPECT_EQ(announced, std::vector<Entity>{holder});

    // Spawned once: later frames neither respawn nor announce again.
    frame();
    EXPECT_EQ(world().children_of(holder).size(), 1u);
    EXPECT_TRUE(ready.read(world()).empty());

    // A second instance shares the file's mesh and material assets.
    const Entity other = world().spawn(SceneRoot{server().load<Scene>("models/rig.glb#Scene0")});
    frame();
    const Rig r2 = rig_of(other);
    ASSERT_FALSE(r2.prim.is_null());
    EXPECT_NE(r2.prim, r.prim);
    EXPECT_EQ(world().get<Mesh3d>(r2.prim)->mesh, world().get<Mesh3d>(r.prim)->mesh);
    EXPECT_EQ(world().get<MeshMaterial3d>(r2.prim)->material, world().get<MeshMaterial3d>(r.prim)->material);
    EXPECT_EQ(world().get<SkinnedMesh>(r2.prim)->joints[1], r2.bone1);
}

TEST_F(SceneTest, AMissingSceneSpawnsNothingAndNeverCrashes) {
    const Entity holder = world().spawn(SceneRoot{server().load<Scene>("models/none.glb#Scene0")});
    MessageReader<SceneInstanceReady> ready;
    ASSERT_TRUE(server().wait_for_idle());
    for (int i = 0; i < 3; ++i) frame(0.1);
    EXPECT_TRUE(world().children_of(holder).empty());
    EXPECT_TRUE(ready.read(world()).empty());
}

TEST_F(SceneTest, PlayingAClipPosesBonesAndBendsTheSkin) {
    const auto bend = server().load<AnimationClip>("models/rig.glb#Animation0");
    const auto step = server().load<AnimationClip>("models/rig.glb#Animation1");
    const Entity holder = world().spawn(SceneRoot{scene}, Transform::from_xyz(5, 0, 0));
    ASSERT_TRUE(server().wait_for_idle());
    frame();
    const Rig r = rig_of(holder);
    ASSERT_FALSE(r.prim.is_null());

    auto [graph, nodes] = AnimationGraph::from_clips({bend, step});
    const auto graph_handle = world().resource_mut<Assets<AnimationGraph>>().add(std::move(graph));
    world().insert(r.armature, AnimationGraphHandle{graph_handle});
    world().get_mut<AnimationPlayer>(r.armature)->start(nodes[0]);

    const auto player = [&]() -> AnimationPlayer& { return *world().get_mut<AnimationPlayer>(r.armature); };
    const auto angle_of_bone1 = [&] {
        const glm::quat q = world().get<Transform>(r.bone1)->rotation;
        return 2.0f * std::atan2(q.z, q.w);
    };

    frame(0.5);
    EXPECT_NEAR(angle_of_bone1(), fixture::kHalfPi / 2, 1e-4f);
    EXPECT_FLOAT_EQ(player().animation(nodes[0])->elapsed(), 0.5f);
    EXPECT_FALSE(player().animation(nodes[0])->is_finished());
    // Sampled before propagation: the world transform of the frame already follows.
    const glm::vec3 tip = world().get<GlobalTransform>(r.bone1)->transform_point({0, 1, 0});
    EXPECT_NEAR(tip.x, 5.0f - std::sin(fixture::kHalfPi / 2), 1e-4f);

    frame(0.75);  // past the end of a clip that plays once: holds the last pose
    EXPECT_TRUE(player().animation(nodes[0])->is_finished());
    EXPECT_NEAR(angle_of_bone1(), fixture::kHalfPi, 1e-4f);

    // Skinned vertices with the rig bent by 90°: a vertex on Bone1 turns with it,
    // a vertex shared half and half lands between the bones' versions of it.
    const SkinnedMesh& skin = *world().get<SkinnedMesh>(r.prim);
    const Mesh& mesh = *world().get<Mesh3d>(r.prim)->mesh;
    const auto joints = skin_joint_matrices(world(), skin);
    struct Case {
        std::size_t vertex;
        glm::vec3 expected;
    };
    for (const Case& c :
         {Case{0, {4.75f, 0, 0}}, Case{4, {4.0f, 0.75f, 0}}, Case{5, {4.0f, 1.25f, 0}}, Case{2, {4.875f, 0.875f, 0}}}) {
        const glm::vec3 p = skin_position(mesh, c.vertex, joints);
        EXPECT_NEAR(glm::distance(p, c.expected), 0.0f, 1e-4f) << "vertex " << c.vertex;
    }
    EXPECT_NEAR(skin_normal(mesh, 4, joints).z, 1.0f, 1e-5f);

    // Seek, repeat, speed and pause on the playing node.
    player().animation_mut(nodes[0])->seek_to(0.0f);
    player().animation_mut(nodes[0])->repeat();
    player().animation_mut(nodes[0])->set_speed(0.5f);
    frame(1.0);
    EXPECT_NEAR(player().animation(nodes[0])->seek_time(), 0.5f, 1e-5f);
    EXPECT_NEAR(angle_of_bone1(), fixture::kHalfPi / 2, 1e-4f);
    frame(2.5);  // wraps
    EXPECT_NEAR(player().animation(nodes[0])->seek_time(), 0.75f, 1e-5f);
    EXPECT_FALSE(player().animation(nodes[0])->is_finished());
    player().pause_all();
    frame(0.3);
    EXPECT_NEAR(player().animation(nodes[0])->seek_time(), 0.75f, 1e-5f);

    // Stop and start another node: the step clip moves Bone0, Bone1 keeps its last pose.
    player().stop_all();
    player().start(nodes[1]);
    frame(1.5);
    EXPECT_EQ(world().get<Transform>(r.bone0)->translation, glm::vec3(1, 0, 0));
    EXPECT_NEAR(angle_of_bone1(), 3 * fixture::kHalfPi / 4, 1e-4f);

    // A joint that is gone counts as identity; frames go on.
    world().despawn(r.bone1);
    frame(0.1);
    const auto after = skin_joint_matrices(world(), *world().get<SkinnedMesh>(r.prim));
    ASSERT_EQ(after.size(), 2u);
    EXPECT_EQ(after[1], glm::mat4(1.0f));
    EXPECT_EQ(skin_position(mesh, 5, after), mesh.positions[5]);
}

TEST_F(SceneTest, ClipsStillLoadingHoldTheirNodeAtTheStart) {
    // A graph whose clip never arrives: the node stays at 0 and nothing moves.
    const auto missing = server().load<AnimationClip>("models/none.glb#Animation0");
    const Entity holder = world().spawn(SceneRoot{scene});
    ASSERT_TRUE(server().wait_for_idle());
    frame();
    const Rig r = rig_of(holder);
    ASSERT_FALSE(r.armature.is_null());
    auto [graph, nodes] = AnimationGraph::from_clips({missing});
    world().insert(r.armature,
                   AnimationGraphHandle{world().resource_mut<Assets<AnimationGraph>>().add(std::move(graph))});
    world().get_mut<AnimationPlayer>(r.armature)->start(nodes[0]);
    const Transform before = *world().get<Transform>(r.bone1);
    frame(0.5);
    EXPECT_EQ(world().get<AnimationPlayer>(r.armature)->animation(nodes[0])->seek_time(), 0.0f);
    EXPECT_EQ(*world().get<Transform>(r.bone1), before);
}

TEST_F(SceneTest, ANewHandleReplacesTheInstanceAndStaticTreesGetNoPlayer) {
    // A prop: one named node with a plain (unskinned) triangle and no material.
    fixture::Builder prop;
    prop.node("Prop", {0, 0, 2});
    prop.model.nodes[0].mesh = 0;
    const std::vector<glm::vec3> tri{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    tinygltf::Primitive p;
    p.attributes["POSITION"] = prop.add_positions(tri);
    tinygltf::Mesh m;
    m.primitives.push_back(p);
    prop.model.meshes.push_back(m);
    tinygltf::Scene s;
    s.nodes = {0};
    prop.model.scenes.push_back(s);
    ASSERT_TRUE(prop.write(root / "models" / "prop.glb"));

    const Entity holder = world().spawn(SceneRoot{scene});
    MessageReader<SceneInstanceReady> ready;
    ASSERT_TRUE(server().wait_for_idle());
    frame();
    const Entity old_armature = rig_of(holder).armature;
    ASSERT_FALSE(old_armature.is_null());

    world().insert(holder, SceneRoot{server().load<Scene>("models/prop.glb#Scene0")});
    ASSERT_TRUE(server().wait_for_idle());
    frame();
    EXPECT_FALSE(world().alive(old_armature));
    const Entity prop_entity = child_named(holder, "Prop");
    ASSERT_FALSE(prop_entity.is_null());
    EXPECT_EQ(world().children_of(holder).size(), 1u);
    EXPECT_EQ(world().get<Transform>(prop_entity)->translation, glm::vec3(0, 0, 2));
    EXPECT_EQ(world().get<AnimationPlayer>(prop_entity), nullptr);
    EXPECT_EQ(world().get<AnimationTarget>(prop_entity), nullptr);
    const auto prims = world().children_of(prop_entity);
    ASSERT_EQ(prims.size(), 1u);
    // No glTF material: the default material, no material name; normals are made.
    EXPECT_NE(world().get<MeshMaterial3d>(prims[0])->material, nullptr);
    EXPECT_EQ(world().get<GltfMaterialName>(prims[0]), nullptr);
    EXPECT_EQ(world().get<Mesh3d>(prims[0])->mesh->normals.size(), 3u);
    std::size_t announced = 0;
    for (const auto& msg : ready.read(world())) announced += msg.parent == holder ? 1 : 0;
    EXPECT_EQ(announced, 2u);
}

TEST_F(SceneTest, AClipFromAnotherFileDrivesARigWithTheSameNodeNames) {
    // The body without clips of its own, and a file holding only the skeleton and its clips.
    auto body = fixture::two_bone_rig();
    body.model.animations.clear();
    ASSERT_TRUE(body.write(root / "models" / "body.glb"));
    auto anims = fixture::two_bone_rig();
    anims.model.nodes[0].children = {1};
    anims.model.nodes.pop_back();  // no Body node, no mesh, no skin
    anims.model.meshes.clear();
    anims.model.skins.clear();
    ASSERT_TRUE(anims.write(root / "models" / "anims.glb"));

    const Entity holder = world().spawn(SceneRoot{server().load<Scene>("models/body.glb#Scene0")});
    const auto bend = server().load<AnimationClip>("models/anims.glb#Animation0");
    ASSERT_TRUE(server().wait_for_idle());
    frame();
    const Rig r = rig_of(holder);
    ASSERT_FALSE(r.bone1.is_null());
    // Skin joints make the tree a rig even without clips in its file.
    ASSERT_NE(world().get<AnimationPlayer>(r.armature), nullptr);
    auto [graph, nodes] = AnimationGraph::from_clips({bend});
    world().insert(r.armature,
                   AnimationGraphHandle{world().resource_mut<Assets<AnimationGraph>>().add(std::move(graph))});
    world().get_mut<AnimationPlayer>(r.armature)->start(nodes[0]);
    frame(1.0);
    const glm::quat q = world().get<Transform>(r.bone1)->rotation;
    EXPECT_NEAR(2.0f * std::atan2(q.z, q.w), fixture::kHalfPi, 1e-4f);
}

TEST_F(SceneTest, UnnamedSiblingsAreAnimatedApart) {
    // "Rig" with two unnamed children; one clip moves the first to +x and the second to −x.
    fixture::Builder b;
    b.node("Rig", {}, {1, 2});
    b.node("");
    b.node("");
    tinygltf::Animation apart;
    b.channel(apart, 1, "translation", "LINEAR", {0, 1}, {0, 0, 0, 1, 0, 0}, TINYGLTF_TYPE_VEC3, 3);
    b.channel(apart, 2, "translation", "LINEAR", {0, 1}, {0, 0, 0, -1, 0, 0}, TINYGLTF_TYPE_VEC3, 3);
    b.model.animations.push_back(apart);
    tinygltf::Scene s;
    s.nodes = {0};
    b.model.scenes.push_back(s);
    ASSERT_TRUE(b.write(root / "models" / "pair.glb"));

    const Entity holder = world().spawn(SceneRoot{server().load<Scene>("models/pair.glb#Scene0")});
    const auto clip = server().load<AnimationClip>("models/pair.glb#Animation0");
    ASSERT_TRUE(server().wait_for_idle());
    frame();
    const Entity rig = child_named(holder, "Rig");
    ASSERT_FALSE(rig.is_null());
    const auto kids = world().children_of(rig);
    ASSERT_EQ(kids.size(), 2u);
    auto [graph, nodes] = AnimationGraph::from_clips({clip});
    world().insert(rig, AnimationGraphHandle{world().resource_mut<Assets<AnimationGraph>>().add(std::move(graph))});
    world().get_mut<AnimationPlayer>(rig)->start(nodes[0]);
    frame(1.0);
    EXPECT_EQ(world().get<Transform>(kids[0])->translation, glm::vec3(1, 0, 0));
    EXPECT_EQ(world().get<Transform>(kids[1])->translation, glm::vec3(-1, 0, 0));
}

// A rig no camera sees rests between posings; the frame it comes into view
// it is posed and placed as if it had never rested. With no active camera
// nothing rests (what reads bones then still reads the truth).
TEST_F(SceneTest, ARigOutOfViewRestsAndIsPosedTheFrameItComesIntoView) {
    Window window;
    window.physical_size = {800, 600};
    world().insert_resource(window);
    const Entity camera =
        world().spawn(Camera{}, PerspectiveProjection{}, Transform::from_xyz(0, 1, 10).looking_at({0, 1, 0}));
    const auto bend = server().load<AnimationClip>("models/rig.glb#Animation0");
    const Entity seen = world().spawn(SceneRoot{scene}, Transform::from_xyz(-1, 0, 0));
    const glm::vec3 out_of_view(200, 0, 0), in_view(1, 0, 0);
    const Entity away = world().spawn(SceneRoot{scene}, Transform::from_translation(out_of_view));
    ASSERT_TRUE(server().wait_for_idle());
    frame();
    const Rig a = rig_of(seen), b = rig_of(away);
    ASSERT_FALSE(b.bone1.is_null());
    auto [graph, nodes] = AnimationGraph::from_clips({bend});
    const auto handle = world().resource_mut<Assets<AnimationGraph>>().add(std::move(graph));
    for (const Rig* r : {&a, &b}) {
        world().insert(r->armature, AnimationGraphHandle{handle});
        world().get_mut<AnimationPlayer>(r->armature)->start(nodes[0]).repeat();
    }
    const auto rotation = [&](const Rig& r) { return world().get<Transform>(r.bone1)->rotation; };
    // Bone1's tip relative to the rig's holder.
    const auto tip = [&](const Rig& r, Entity holder) {
        return world().get<GlobalTransform>(r.bone1)->transform_point({0, 1, 0}) -
               world().get<GlobalTransform>(holder)->translation();
    };

    int rested = 0;
    // Every phase of the posing of resting rigs.
    for (int phase = 0; phase < 4; ++phase) {
        SCOPED_TRACE(phase);
        for (int f = 0; f < 5 + phase; ++f) {
            frame(0.05);
            if (rotation(b) != rotation(a)) ++rested;
        }
        world().get_mut<Transform>(away)->translation = in_view;
        frame(0.05);
        EXPECT_EQ(rotation(b), rotation(a));
        EXPECT_NEAR(glm::distance(tip(b, away), tip(a, seen)), 0.0f, 1e-5f);
        world().get_mut<Transform>(away)->translation = out_of_view;
    }
    EXPECT_GT(rested, 0) << "the rig out of view was posed every frame";

    world().get_mut<Camera>(camera)->is_active = false;
    for (int f = 0; f < 4; ++f) {
        frame(0.05);
        EXPECT_EQ(rotation(b), rotation(a)) << f;
        EXPECT_NEAR(glm::distance(tip(b, away), tip(a, seen)), 0.0f, 1e-5f) << f;
    }
}

// What is known of resting rigs is kept by entity: a rig spawned where
// another was despawned (its entities' indices reused) is measured anew, so
// a rig large enough to be seen from afar never rests where a small one did,
// and a small one where a large one was rests once measured.
TEST_F(SceneTest, ARigInTheIndicesOfADespawnedRigIsMeasuredAnew) {
    Window window;
    window.physical_size = {800, 600};
    world().insert_resource(window);
    world().spawn(Camera{}, PerspectiveProjection{}, Transform::from_xyz(0, 1, 10).looking_at({0, 1, 0}));
    const auto bend = server().load<AnimationClip>("models/rig.glb#Animation0");
    auto [graph, nodes] = AnimationGraph::from_clips({bend});
    const auto handle = world().resource_mut<Assets<AnimationGraph>>().add(std::move(graph));
    const glm::vec3 out_of_view(200, 0, 0);
    // Spawned and posed in one frame: a rig at rest would keep its bones' world transforms at the origin.
    const auto spawn_rig = [&](float scale) {
        Transform at = Transform::from_translation(out_of_view);
        at.scale = glm::vec3(scale);
        const Entity root_entity = world().spawn(SceneRoot{scene}, at);
        EXPECT_TRUE(server().wait_for_idle());
        frame();
        const Rig r = rig_of(root_entity);
        EXPECT_FALSE(r.bone1.is_null());
        if (r.bone1.is_null()) return std::pair{root_entity, r};
        EXPECT_GT(world().get<GlobalTransform>(r.bone1)->translation().x, 100.0f) << "rested in its first frame";
        world().insert(r.armature, AnimationGraphHandle{handle});
        world().get_mut<AnimationPlayer>(r.armature)->start(nodes[0]).repeat();
        return std::pair{root_entity, r};
    };
    auto [away_root, away] = spawn_rig(1.0f);
    const auto rotation = [&](const Rig& r) { return world().get<Transform>(r.bone1)->rotation; };

    // Each round starts the new rig's first frame at another phase of the posing of resting rigs.
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        const glm::quat first = rotation(away);
        int rested = 0;
        for (int f = 0; f < 8; ++f) {
            const glm::quat before = rotation(away);
            frame(0.05);
            if (rotation(away) == before) ++rested;
        }
        if (round % 2 == 0) {
            EXPECT_GT(rested, 0) << "the small rig never rested";
        } else {
            EXPECT_EQ(rested, 0) << "the large rig rested";
        }
        EXPECT_NE(rotation(away), first) << "never posed";
        // Despawned while it rests, and another takes its entities' indices,
        // each the one of the entity in the same place: the fillers take the
        // freed indices and give them back lowest last, so that the new rig,
        // spawned in the order of the old one, takes them in the same order.
        const Entity old_armature = away.armature;
        std::vector<Entity> tree{away_root};
        for (std::size_t i = 0; i < tree.size(); ++i)
            for (Entity c : world().children_of(tree[i])) tree.push_back(c);
        ASSERT_TRUE(world().despawn(away_root));
        std::vector<Entity> fillers;
        for (std::size_t i = 0; i < tree.size(); ++i) fillers.push_back(world().spawn());
        std::sort(fillers.begin(), fillers.end(), [](Entity x, Entity y) { return x.index > y.index; });
        for (Entity f : fillers) world().despawn(f);
        std::tie(away_root, away) = spawn_rig(round % 2 == 0 ? 200.0f : 1.0f);
        EXPECT_EQ(away.armature.index, old_armature.index);
        EXPECT_NE(away.armature, old_armature);
    }
}
