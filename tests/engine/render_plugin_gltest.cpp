// The whole path in a real window: App, platform and render plugins, entities.
#include "engine/app/app.hpp"
#include "engine/platform/platform_plugin.hpp"
#include "engine/render/render_plugin.hpp"
#include "engine/ui/ui.hpp"

#include <gtest/gtest.h>

#include <filesystem>

using namespace engine;

// Each test opens its own 320x240 window, fills the world with a camera and something to see, and
// judges the frame by single pixels of a PNG. The picture comes from a request:
// Screenshots::save_to names the file, and the app.update() that follows both draws the frame and
// writes it. A request therefore has to come before the update whose frame is wanted. The picture
// is then loaded from disk and indexed as four bytes per pixel. Camera clears are black, so a zero
// byte means that nothing was drawn there.
TEST(RenderPluginWindow, SpawnedSceneIsDrawnAndScreenshotSaved) {
    App app;
    app.add_plugins(PlatformPlugin{{"plugin test", {320, 240}, WindowMode::Windowed, false, false}}, RenderPlugin{});
    World& world = app.world();
    ASSERT_TRUE(world.resource<Platform>().backend->has_window());
    ASSERT_TRUE(world.resource<RenderContext>().renderer);

    auto mat = std::make_shared<StandardMaterial>();
    mat->base_color = Color::srgb(0.9f, 0.9f, 0.9f);
    const Entity cube = world.spawn(Mesh3d{std::make_shared<Mesh>(cuboid_mesh(1, 1, 1))}, MeshMaterial3d{mat},
                                    Transform{}, Visibility::Inherited);
    Camera camera;
    camera.clear_color = ClearColorConfig::custom(Color::black());
    world.spawn(camera, Transform::from_xyz(0, 0, 4).looking_at({0, 0, 0}));
    PointLight light;
    light.intensity = 2000000.0f;
    light.range = 30.0f;
    world.spawn(light, Transform::from_xyz(0, 0, 3));

    const auto path = std::filesystem::path(PELMORA_BINARY_DIR) / "render_plugin_gltest.png";
    // A picture left by an earlier run would satisfy the exists check below, so it is removed
    // before the request is made.
    std::filesystem::remove(path);
    world.resource_mut<Screenshots>().save_to(path);
    app.update();
    ASSERT_TRUE(std::filesystem::exists(path));
    auto shot = load_image(path);
    ASSERT_TRUE(shot);
    // Gives the red byte only. It captures shot by reference, so it reads the second picture once
    // shot is assigned again. For (160, 120) in a 320-wide picture the index is (120 * 320 + 160)
    // * 4 = 154240.
    auto at = [&](unsigned x, unsigned y) { return shot->data[(std::size_t{y} * shot->size.x + x) * 4]; };
    EXPECT_GT(at(160, 120), 100);  // the lit cube's front
    EXPECT_EQ(at(5, 5), 0);        // the black clear

    // Inserting replaces the component the cube was spawned with. Camera and light stay as they
    // were, so a change at the centre pixel can only come from the cube.
    world.insert(cube, Visibility::Hidden);
    // The file is not removed this time. If this request wrote nothing, the old picture with the
    // lit cube would be loaded and the zero check would fail.
    world.resource_mut<Screenshots>().save_to(path);
    app.update();
    shot = load_image(path);
    ASSERT_TRUE(shot);
    EXPECT_EQ(at(160, 120), 0);  // hidden: only the clear remains
}

// The UI is drawn over the 3D frame by the render plugin itself, before the
// screenshot is read back, so a screenshot shows what the player sees.
TEST(RenderPluginWindow, UiIsDrawnOverTheSceneInTheScreenshot) {
    App app;
    app.add_plugins(PlatformPlugin{{"plugin ui test", {320, 240}, WindowMode::Windowed, false, false}}, RenderPlugin{},
                    ui::UiPlugin{"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"});
    World& world = app.world();
    ASSERT_TRUE(world.resource<RenderContext>().renderer);
    Camera camera;
    camera.clear_color = ClearColorConfig::custom(Color::black());
    world.spawn(camera, Transform::from_xyz(0, 0, 4).looking_at({0, 0, 0}));

    // The panel has no parent, so it is a UI root and its offsets count from the window's top left
    // corner. It covers pixels 0 to 99 both ways, which holds (50, 50) but not (200, 200).
    ui::Node panel;
    panel.position_type = ui::PositionType::Absolute;
    panel.left = ui::Val::Px(0);
    panel.top = ui::Val::Px(0);
    panel.width = ui::Val::Px(100);
    panel.height = ui::Val::Px(100);
    world.spawn(panel, ui::BackgroundColor{Color::srgb(1.0f, 0.0f, 0.0f)});

    const auto path = std::filesystem::path(PELMORA_BINARY_DIR) / "render_plugin_ui_gltest.png";
    std::filesystem::remove(path);
    app.update();  // lays the panel out
    world.resource_mut<Screenshots>().save_to(path);
    app.update();
    auto shot = load_image(path);
    ASSERT_TRUE(shot);
    auto px = [&](unsigned x, unsigned y, unsigned c) {
        return shot->data[(std::size_t{y} * shot->size.x + x) * 4 + c];
    };
    EXPECT_GT(px(50, 50, 0), 200);  // the red panel
    EXPECT_LT(px(50, 50, 1), 40);
    EXPECT_EQ(px(200, 200, 0), 0);  // the clear beside it
}

TEST(RenderPluginWindow, GizmoLinesLastOneFrameAndDiagnosticsArePublished) {
    App app;
    app.add_plugins(PlatformPlugin{{"gizmo test", {320, 240}, WindowMode::Windowed, false, false}}, RenderPlugin{});
    World& world = app.world();
    ASSERT_TRUE(world.resource<RenderContext>().renderer);
    Camera camera;
    camera.clear_color = ClearColorConfig::custom(Color::black());
    world.spawn(camera, Transform::from_xyz(0, 0, 5).looking_at({0, 0, 0}));

    const auto path = std::filesystem::path(PELMORA_BINARY_DIR) / "render_plugin_gizmo.png";
    // The line runs along x = 0 and so falls on the middle column, 160. Row 60 lies halfway
    // between the top and the centre. Five columns to either side allow for the line's width and
    // rounding, and the + 1 picks the green byte.
    auto column_has_line = [&] {
        auto shot = load_image(path);
        EXPECT_TRUE(shot);
        if (!shot) return false;
        for (unsigned x = 155; x <= 165; ++x)
            if (shot->data[(std::size_t{60} * shot->size.x + x) * 4 + 1] > 200) return true;
        return false;
    };
    // A system that draws in its first run only.
    int runs = 0;
    // The counter lives outside the system, so it tells the two updates apart: it is 0 in the
    // first, where the line is given, and 1 in the second, where nothing is.
    app.add_systems(Update, system("draw_once", [&runs](World& w) {
                        if (runs++ == 0) w.resource_mut<Gizmos>().line({0, -2, 0}, {0, 2, 0}, Color::srgb(0, 1, 0));
                    }));
    world.resource_mut<Screenshots>().save_to(path);
    app.update();
    EXPECT_TRUE(column_has_line()) << "drawn in the frame it was given";
    EXPECT_TRUE(world.resource<Gizmos>().lines.empty());
    world.resource_mut<Screenshots>().save_to(path);
    app.update();
    EXPECT_FALSE(column_has_line()) << "gone the next frame";

    const RenderDiagnostics& diagnostics = world.resource<RenderDiagnostics>();
    // There is one frame for each of the two updates above.
    EXPECT_EQ(diagnostics.frame, 2u);
    ASSERT_FALSE(diagnostics.passes.empty());
    EXPECT_EQ(diagnostics.passes.front().path, "render/main_opaque_pass");
}
