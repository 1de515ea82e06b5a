// The platform and render plugins driven headless, frame by frame.
#include "engine/platform/platform_plugin.hpp"
#include "engine/app/app.hpp"
#include "engine/render/render_plugin.hpp"

#include <gtest/gtest.h>

#include <filesystem>

using namespace engine;

namespace {
// An App with the platform and render plugins on a headless backend of 800 × 600 physical pixels.
// The tests push events into backend(), call app.update() for one frame, then read the resources.
struct Harness {
    App app;
    Harness() {
        app.add_plugins(PlatformPlugin::headless_with({"t", {800, 600}, WindowMode::Windowed, true, true}),
                        RenderPlugin{});
    }
    // Dereferences the result of headless() without a check, which relies on the constructor
    // having chosen the headless backend.
    HeadlessBackend& backend() { return *app.world().resource<Platform>().headless(); }
    const ButtonInput<KeyCode>& keys() { return app.world().resource<ButtonInput<KeyCode>>(); }
};
}  // namespace

TEST(PlatformPlugin, KeyEdgesAndMessagesPerFrame) {
    Harness h;
    // The reader remembers how far it has read, so one reader must serve the whole test for the
    // later read to come back empty.
    MessageReader<KeyboardInput> reader;
    h.backend().push(KeyboardInput{KeyCode::Enter, LogicalKey::key(NamedKey::Enter), ButtonState::Pressed, false});
    h.app.update();
    EXPECT_TRUE(h.keys().just_pressed(KeyCode::Enter));
    // The two Enter keys share a logical key but remain separate physical keys.
    EXPECT_FALSE(h.keys().pressed(KeyCode::NumpadEnter));
    auto msgs = reader.read(h.app.world());
    ASSERT_EQ(msgs.size(), 1u);
    EXPECT_TRUE((*msgs.begin()).logical_key.is(NamedKey::Enter));

    h.app.update();
    EXPECT_TRUE(h.keys().pressed(KeyCode::Enter));
    EXPECT_FALSE(h.keys().just_pressed(KeyCode::Enter));
    // The key is still held, but holding it sends no further message.
    EXPECT_TRUE(reader.read(h.app.world()).empty());

    h.backend().push(KeyboardInput{KeyCode::Enter, LogicalKey::key(NamedKey::Enter), ButtonState::Released, false});
    h.app.update();
    EXPECT_TRUE(h.keys().just_released(KeyCode::Enter));
}

TEST(PlatformPlugin, CursorWindowSettingsAndTime) {
    Harness h;
    h.backend().set_scale_factor(2.0f);
    h.backend().push(CursorMoved{{100, 50}});
    h.app.update();
    const Window& w = h.app.world().resource<Window>();
    ASSERT_TRUE(w.cursor_position);
    // The position stays in physical pixels as pushed, whereas the logical size is divided by the
    // scale factor: 800 / 2 = 400 and 600 / 2 = 300.
    EXPECT_EQ(*w.cursor_position, glm::vec2(100, 50));
    EXPECT_EQ(w.logical_size(), glm::vec2(400, 300));

    // Game code changes the window by writing to this resource; the next update() hands the
    // settings on to the backend.
    h.app.world().resource_mut<Window>().settings.mode = WindowMode::BorderlessFullscreen;
    h.app.world().resource_mut<Window>().settings.title = "new";
    h.backend().push(CursorLeft{});
    h.app.update();
    EXPECT_EQ(h.backend().settings().mode, WindowMode::BorderlessFullscreen);
    EXPECT_EQ(h.backend().settings().title, "new");
    EXPECT_FALSE(h.app.world().resource<Window>().cursor_position);
    EXPECT_GE(h.app.world().resource<Time>().elapsed_secs_f64(), 0.0);
}

TEST(PlatformPlugin, CloseRequestEndsRun) {
    Harness h;
    // Queued before run(), since the call does not return until something ends the loop.
    h.backend().push(WindowCloseRequested{});
    EXPECT_EQ(h.app.run(), 0);
}

TEST(PlatformPlugin, ClipboardIsTheRecordingFakeWhenHeadless) {
    Harness h;
    EXPECT_TRUE(h.app.world().resource<ClipboardHandle>().set_text("grip 1 2 3"));
    // The handle in the world and the backend share one clipboard, so text set through the first
    // is recorded in the second.
    EXPECT_EQ(h.backend().recording_clipboard().texts, std::vector<std::string>{"grip 1 2 3"});
}

TEST(RenderPlugin, ExtractsOnlyVisibleMeshesAndLights) {
    Harness h;
    World& world = h.app.world();
    auto mesh = std::make_shared<Mesh>(cuboid_mesh(1, 1, 1));
    auto mat = std::make_shared<StandardMaterial>();
    // A parent with two children: Inherited follows the parent and vanishes, while Visible
    // overrides it. The different x positions tell the meshes apart in the extracted frame.
    const Entity hidden_parent = world.spawn(Transform{}, Visibility::Hidden);
    const Entity inherits =
        world.spawn(Mesh3d{mesh}, MeshMaterial3d{mat}, Transform::from_xyz(1, 0, 0), Visibility::Inherited);
    const Entity explicit_visible =
        world.spawn(Mesh3d{mesh}, MeshMaterial3d{mat}, Transform::from_xyz(2, 0, 0), Visibility::Visible);
    world.add_child(hidden_parent, inherits);
    world.add_child(hidden_parent, explicit_visible);
    // Spawned without a Visibility, and still expected to be drawn.
    world.spawn(Mesh3d{mesh}, MeshMaterial3d{mat}, Transform::from_xyz(3, 0, 0));
    world.spawn(Camera{}, Transform::from_xyz(0, 0, 5));
    // The light looks straight down, so the up vector has to be z: y would be parallel to the view
    // direction and give no valid rotation.
    world.spawn(DirectionalLight{}, Transform{}.looking_at({0, -1, 0}, {0, 0, 1}));
    h.app.update();  // propagation

    const RenderFrame f = extract_render_frame(world);
    ASSERT_EQ(f.items.size(), 2u);
    // Column 3 of the matrix holds the translation, so [3][0] is the world x given at spawn.
    EXPECT_FLOAT_EQ(f.items[0].world[3][0], 2.0f);  // visible regardless of its hidden parent
    EXPECT_FLOAT_EQ(f.items[1].world[3][0], 3.0f);
    ASSERT_EQ(f.cameras.size(), 1u);
    ASSERT_EQ(f.directional_lights.size(), 1u);
    EXPECT_NEAR(f.directional_lights[0].direction.y, -1.0f, 1e-5f);
}

TEST(RenderPlugin, ExtractsEachKindOfMaterialAndSkipsMeshesWithout) {
    Harness h;
    World& world = h.app.world();
    auto mesh = std::make_shared<Mesh>(rectangle_mesh(1, 1));
    world.spawn(Mesh3d{mesh}, CustomMaterial3d{std::make_shared<CustomMaterial>()}, Transform{});
    world.spawn(Mesh3d{mesh}, ExtendedMaterial3d{std::make_shared<ExtendedMaterial>()}, Transform{});
    world.spawn(Mesh3d{mesh}, Transform{});                    // no material: nothing to draw
    world.spawn(Mesh3d{mesh}, MeshMaterial3d{}, Transform{});  // empty handle: nothing to draw
    h.app.update();
    const RenderFrame f = extract_render_frame(world);
    ASSERT_EQ(f.items.size(), 2u);
    // An item carries its own kind of material and leaves the standard one empty, so a renderer
    // can tell which path to take.
    EXPECT_TRUE(f.items[0].custom_material && !f.items[0].material);
    EXPECT_TRUE(f.items[1].extended_material && !f.items[1].material);
}

TEST(RenderPlugin, SkinJointThatIsGoneCountsAsIdentity) {
    Harness h;
    World& world = h.app.world();
    const Entity a = world.spawn(Transform::from_xyz(1, 2, 3));
    const Entity b = world.spawn(Transform::from_xyz(4, 5, 6));
    // Run while both joints exist, so that their world transforms are computed before one is
    // removed.
    h.app.update();
    auto ibm = std::make_shared<const std::vector<glm::mat4>>(
        std::vector<glm::mat4>{glm::translate(glm::mat4(1.0f), glm::vec3(-1, 0, 0)), glm::mat4(1.0f)});
    // The skin below still names this entity, as happens when a joint is despawned before the mesh
    // that uses it.
    world.despawn(b);
    const auto m = skin_joint_matrices(world, SkinnedMesh{{a, b}, ibm});
    ASSERT_EQ(m.size(), 2u);
    // World transform times inverse bind matrix: (1, 2, 3) moved by (-1, 0, 0) gives (0, 2, 3).
    EXPECT_EQ(glm::vec3(m[0][3]), glm::vec3(0, 2, 3));
    // Alive, the second joint would give a translation of (4, 5, 6). The result keeps an entry for
    // it, so the joint indices of the vertices still match.
    EXPECT_EQ(m[1], glm::mat4(1.0f));
}

TEST(RenderPlugin, ScreenshotWithoutWindowIsReportedNotWritten) {
    Harness h;
    const auto path = std::filesystem::path(PELMORA_BINARY_DIR) / "headless_shot.png";
    // A file left by an earlier run would make the check below fail.
    std::filesystem::remove(path);
    h.app.world().resource_mut<Screenshots>().save_to(path);
    h.app.update();
    EXPECT_FALSE(std::filesystem::exists(path));
    // The request is used up even though no image was written, so it is not tried again every
    // frame.
    EXPECT_TRUE(h.app.world().resource<Screenshots>().pending.empty());
}
