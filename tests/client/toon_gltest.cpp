// The toon material in a real window: shaders/toon.glsl builds on the
// standard vertex stage, and a sphere lit from one side shows a few flat
// bands where the standard material shows a smooth gradient.
#include <filesystem>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "engine/app/app.hpp"
#include "engine/asset/scene.hpp"
#include "engine/platform/platform_plugin.hpp"
#include "engine/render/light.hpp"
#include "engine/render/render_plugin.hpp"
#include "state.hpp"
#include "support/log_capture.hpp"
#include "world/toon.hpp"

using namespace engine;
namespace fs = std::filesystem;

namespace {

constexpr glm::uvec2 kSize{320, 180};
const glm::vec3 kEye{0.0f, 0.0f, 6.0f};

// The shades along the row through a sphere's centre at `x`, over the
// middle four fifths of its width.
std::set<int> shades_across(const Image& img, float x) {
    CameraView view;
    view.world_from_camera = Transform::from_translation(kEye).looking_at({0, 0, 0}).compute_matrix();
    view.target_logical_size = glm::vec2(kSize);
    const auto left = world_to_viewport(view, {x - 0.8f, 0.0f, 0.0f});
    const auto right = world_to_viewport(view, {x + 0.8f, 0.0f, 0.0f});
    std::set<int> out;
    if (!left || !right || img.size != kSize) return out;
    const auto row = static_cast<std::size_t>(kSize.y / 2);
    for (auto px = static_cast<std::size_t>(left->x); px <= static_cast<std::size_t>(right->x); ++px) {
        const std::size_t i = (row * kSize.x + px) * 4;
        out.insert(img.data[i] + img.data[i + 1] + img.data[i + 2]);
    }
    return out;
}

}  // namespace

TEST(ToonWindow, ALitSphereShowsBandsWhereTheStandardOneShowsAGradient) {
    testing_support::LogCapture log;
    App app;
    app.add_plugins(PlatformPlugin{{"toon test", kSize, WindowMode::Windowed, false, false}}, RenderPlugin{},
                    AssetPlugin{fs::path(PELMORA_BINARY_DIR) / "assets", 2});
    if (!app.world().resource<Platform>().backend->has_window()) GTEST_SKIP() << "no window (run under xvfb-run)";
    app.init_state(AppState::Game);
    app.add_plugin(world::ToonPlugin{});
    World& w = app.world();

    auto grey = std::make_shared<StandardMaterial>();
    grey->base_color = Color::srgb(0.7f, 0.7f, 0.7f);
    grey->perceptual_roughness = 0.9f;
    auto sphere = std::make_shared<Mesh>(sphere_mesh(1.0f, 24));
    // The left sphere keeps the standard material: it counts as looked at already.
    const Entity standard =
        w.spawn(Mesh3d{sphere}, MeshMaterial3d{grey}, Transform::from_xyz(-1.3f, 0, 0), world::ShadingClassified{});
    const Entity toon = w.spawn(Mesh3d{sphere}, MeshMaterial3d{grey}, Transform::from_xyz(1.3f, 0, 0));
    // Light from the right, a little from above and in front.
    DirectionalLight sun;
    sun.illuminance = 8000.0f;
    w.spawn(sun, Transform{}.looking_at({-1.0f, -0.3f, -0.5f}));
    w.insert_resource(AmbientLight{Color::white(), 40.0f});
    Camera cam;
    cam.clear_color = ClearColorConfig::custom(Color::srgb(0, 0, 0));
    w.spawn(cam, Transform::from_translation(kEye).looking_at({0, 0, 0}));

    app.update();
    ASSERT_TRUE(w.resource_mut<AssetServer>().wait_for_idle());
    for (int i = 0; i < 3; ++i) app.update();
    ASSERT_NE(w.get<ExtendedMaterial3d>(toon), nullptr) << "the toon shader did not load";
    ASSERT_NE(w.get<MeshMaterial3d>(standard), nullptr);

    const auto path = fs::path(PELMORA_BINARY_DIR) / "toon_gltest_spheres.png";
    fs::remove(path);
    w.resource_mut<Screenshots>().save_to(path);
    app.update();
    const auto shot = load_image(path);
    ASSERT_TRUE(shot);

    EXPECT_EQ(log.text().find("drawn as nothing"), std::string::npos) << log.text();
    const std::set<int> smooth = shades_across(*shot, -1.3f);
    const std::set<int> banded = shades_across(*shot, 1.3f);
    EXPECT_GE(smooth.size(), 20u) << "the standard shading is a gradient";
    EXPECT_GE(banded.size(), 3u) << "the toon sphere is drawn, lit and shaded";
    EXPECT_LE(banded.size(), 6u) << "the toon shading comes in a few flat bands";
    EXPECT_GT(*banded.rbegin(), 3 * 40) << "and its lit side is bright";
}
