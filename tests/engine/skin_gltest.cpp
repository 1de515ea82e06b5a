// A skinned mesh in a real window: the two-bone rig loaded from a file,
// bent 90° by its clip, drawn by the renderer; the screenshot shows the upper
// half of the strip lying sideways where the clip put it.
#include "engine/anim/player.hpp"
#include "engine/app/app.hpp"
#include "engine/asset/scene.hpp"
#include "engine/platform/platform_plugin.hpp"
#include "engine/render/render_plugin.hpp"

#include "gltf_fixture.hpp"

#include <gtest/gtest.h>

using namespace engine;

TEST(SkinnedMeshWindow, ScreenshotShowsTheBentMesh) {
    const auto root = fixture::fresh_root("skin_gltest");
    auto rig = fixture::two_bone_rig();
    ASSERT_TRUE(rig.write(root / "models" / "rig.glb"));

    App app;
    app.add_plugins(PlatformPlugin{{"skin test", {320, 240}, WindowMode::Windowed, false, false}}, RenderPlugin{},
                    AssetPlugin{root, 2}, AnimationPlugin{});
    World& world = app.world();
    ASSERT_TRUE(world.resource<RenderContext>().renderer);
    auto& server = world.resource_mut<AssetServer>();
    const auto scene = server.load<Scene>("models/rig.glb#Scene0");
    const auto bend = server.load<AnimationClip>("models/rig.glb#Animation0");
    world.spawn(SceneRoot{scene}, Transform{}, Visibility::Inherited);
    Camera camera;
    camera.clear_color = ClearColorConfig::custom(Color::black());
    const Entity cam = world.spawn(camera, PerspectiveProjection{}, Transform::from_xyz(0, 1, 5).looking_at({0, 1, 0}));
    PointLight light;
    light.intensity = 400000.0f;
    light.range = 40.0f;
    world.spawn(light, Transform::from_xyz(0, 1, 4));
    ASSERT_TRUE(server.wait_for_idle());
    app.update();  // spawns the rig

    Entity armature;
    for (auto [e, p] : world.query<Entity, const AnimationPlayer&>()) armature = e;
    ASSERT_FALSE(armature.is_null());
    auto [graph, nodes] = AnimationGraph::from_clips({bend});
    world.insert(armature, AnimationGraphHandle{world.resource_mut<Assets<AnimationGraph>>().add(std::move(graph))});
    // Held at the clip's end whatever the frame times are.
    world.get_mut<AnimationPlayer>(armature)->start(nodes[0]).seek_to(1.0f).pause();

    const auto path = std::filesystem::path(PELMORA_BINARY_DIR) / "skin_gltest.png";
    std::filesystem::remove(path);
    app.update();
    world.resource_mut<Screenshots>().save_to(path);
    app.update();
    ASSERT_TRUE(std::filesystem::exists(path));
    const auto shot = load_image(path);
    ASSERT_TRUE(shot);

    const CameraView view = camera_view(*world.get<Camera>(cam), *world.get<PerspectiveProjection>(cam),
                                        *world.get<GlobalTransform>(cam), world.resource<Window>());
    // Red of the pixel showing a world point when it is the mesh's reddish colour, else 0.
    const auto red_at = [&](glm::vec3 p) {
        const auto px = world_to_viewport(view, p);
        EXPECT_TRUE(px);
        if (!px) return 0;
        const auto x = static_cast<unsigned>(px->x), y = static_cast<unsigned>(px->y);
        const std::uint8_t* rgba = &shot->data[(std::size_t{y} * shot->size.x + x) * 4];
        return rgba[0] > rgba[1] ? static_cast<int>(rgba[0]) : 0;
    };
    EXPECT_GT(red_at({0.0f, 0.5f, 0.0f}), 40);    // the lower half, on Bone0, stays upright
    EXPECT_GT(red_at({-0.75f, 1.0f, 0.0f}), 40);  // the upper half now points along −x
    EXPECT_EQ(red_at({0.0f, 1.75f, 0.0f}), 0);    // where it stood unbent: background
    EXPECT_EQ(red_at({0.75f, 1.0f, 0.0f}), 0);
}
