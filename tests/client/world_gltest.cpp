// The chest and the lit portal in a real window with the default art: the
// world plugin builds Main from a snapshot, and two screenshots show them.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/app/app.hpp"
#include "engine/asset/scene.hpp"
#include "engine/platform/platform_plugin.hpp"
#include "engine/render/render_plugin.hpp"
#include "map.hpp"
#include "state.hpp"
#include "support/world_app.hpp"
#include "world/assets.hpp"
#include "world/campfire.hpp"
#include "world/chest.hpp"
#include "world/mod.hpp"
#include "world/portal.hpp"
#include "world/terrain.hpp"

using namespace engine;

namespace {

constexpr glm::uvec2 kSize{640, 360};

struct Rgb {
    int r, g, b;
};

class WorldWindow : public ::testing::Test {
protected:
    void SetUp() override {
        app.allow_missing_label("AnimationSystems");  // still props only, no animation player
        app.add_plugins(PlatformPlugin{{"world test", kSize, WindowMode::Windowed, false, false}}, RenderPlugin{},
                        AssetPlugin{std::filesystem::path(PELMORA_BINARY_DIR) / "assets", 2});
        ASSERT_TRUE(app.world().resource<Platform>().backend->has_window()) << "no window (run under xvfb-run)";
        fixture::add_world(app);
        app.update();
        fixture::enter_map(app, proto::MapId::Main);
        app.update();
        World& w = app.world();
        ASSERT_TRUE(w.resource_mut<AssetServer>().wait_for_idle());
        for (int i = 0; i < 3; ++i) app.update();
        ASSERT_TRUE(w.resource<world::MaterialShader<world::PortalMaterial>>().shader.is_loaded())
            << "shaders/portal.glsl did not load";

        Camera cam;
        cam.clear_color = ClearColorConfig::custom(Color::srgb(0.0f, 0.0f, 0.0f));
        camera = w.spawn(cam, Transform{});
    }

    Image shoot(glm::vec3 eye, glm::vec3 at, const std::string& name) {
        World& w = app.world();
        w.insert(camera, Transform::from_translation(eye).looking_at(at));
        const auto path = std::filesystem::path(PELMORA_BINARY_DIR) / ("world_gltest_" + name + ".png");
        std::filesystem::remove(path);
        w.resource_mut<Screenshots>().save_to(path);
        app.update();
        auto shot = load_image(path);
        EXPECT_TRUE(shot) << path;
        return shot ? *shot : Image{};
    }

    // Share of the pixels in the central w × h box for which `pred` holds.
    template <class F>
    static double share(const Image& img, unsigned w, unsigned h, F pred) {
        unsigned hits = 0;
        for (unsigned y = (kSize.y - h) / 2; y < (kSize.y + h) / 2; ++y) {
            for (unsigned x = (kSize.x - w) / 2; x < (kSize.x + w) / 2; ++x) hits += pred(at(img, x, y)) ? 1 : 0;
        }
        return static_cast<double>(hits) / (w * h);
    }

    static Rgb at(const Image& img, unsigned x, unsigned y) {
        const std::size_t i = (std::size_t{y} * img.size.x + x) * 4;
        return {img.data[i], img.data[i + 1], img.data[i + 2]};
    }

    App app;
    Entity camera;
};

TEST_F(WorldWindow, ChestIsDrawnWithItsOutline) {
    const glm::vec3 chest(world::CHEST_X, map::ground_height(world::CHEST_X, world::CHEST_Z), world::CHEST_Z);
    const Image shot = shoot(chest + glm::vec3(0.9f, 1.1f, 1.8f), chest + glm::vec3(0, 0.4f, 0), "chest");
    ASSERT_EQ(shot.size, kSize);

    // The middle of the picture is lit wood and gold, crossed by dark outlines.
    EXPECT_GT(share(shot, 120, 100, [](Rgb c) { return c.r > c.b + 20 && c.r > 40; }), 0.6);
    EXPECT_GT(share(shot, 120, 100, [](Rgb c) { return c.r + c.g + c.b < 30; }), 0.01);
    EXPECT_GT(share(shot, 120, 100, [](Rgb c) { return c.r > 200 && c.g > 120 && c.b < 90; }), 0.02);  // gold
    // The corners are the black clear: nothing else stands there.
    const Rgb corner = at(shot, 2, 2);
    EXPECT_EQ(corner.r + corner.g + corner.b, 0);
}

TEST_F(WorldWindow, PortalGlowsBlue) {
    const float cx = 160.5f, cz = 331.5f;
    const float h = map::ground_height_at(proto::MapId::Main, cx, cz);
    const glm::vec3 centre(cx, h + 1.55f, cz);
    // A white floor in place of the terrain, so the portal's light shows.
    World& w = app.world();
    fixture::hide_terrain(w);
    auto floor_mat = std::make_shared<StandardMaterial>();
    floor_mat->base_color = Color::srgb(0.8f, 0.8f, 0.8f);
    floor_mat->perceptual_roughness = 1.0f;
    w.spawn(Mesh3d{std::make_shared<Mesh>(rectangle_mesh(40.0f, 40.0f))}, MeshMaterial3d{floor_mat},
            Transform::from_xyz(cx, h, cz).with_rotation(glm::angleAxis(-1.5707964f, glm::vec3(1, 0, 0))),
            Visibility::Inherited);

    // In front of it (its front is +z), a little to the side.
    const glm::vec3 eye = centre + glm::vec3(0.8f, 1.0f, 6.0f);
    const glm::vec3 look = centre - glm::vec3(0.0f, 0.5f, 0.0f);
    const Image shot = shoot(eye, look, "portal");
    ASSERT_EQ(shot.size, kSize);

    EXPECT_GT(share(shot, 100, 140, [](Rgb c) { return c.b > c.r + 60 && c.b > c.g + 20; }), 0.8);

    // Its light tints the floor in front of it blue: compare with the light hidden.
    CameraView view;
    view.world_from_camera = Transform::from_translation(eye).looking_at(look).compute_matrix();
    view.target_logical_size = glm::vec2(kSize);
    const auto px = world_to_viewport(view, glm::vec3(cx, h, cz + 1.0f));
    ASSERT_TRUE(px && px->x >= 0.0f && px->y >= 0.0f && px->x < kSize.x && px->y < kSize.y);
    const Rgb lit = at(shot, static_cast<unsigned>(px->x), static_cast<unsigned>(px->y));
    std::vector<Entity> lights;
    for (Entity e : w.query<Entity>(With<PointLight, world::MapEntity>{}, Without<world::FireLight>{}))
        lights.push_back(e);
    ASSERT_EQ(lights.size(), 1u);
    w.insert(lights[0], Visibility::Hidden);
    const Image dark = shoot(eye, look, "portal_unlit");
    const Rgb unlit = at(dark, static_cast<unsigned>(px->x), static_cast<unsigned>(px->y));
    EXPECT_GT(lit.b - lit.r, unlit.b - unlit.r + 8)
        << "lit " << lit.r << "," << lit.g << "," << lit.b << " unlit " << unlit.r << "," << unlit.g << "," << unlit.b;
    EXPECT_GT(lit.b, unlit.b);
    w.insert(lights[0], Visibility::Inherited);

    // From behind, back-face culling leaves only the clear colour where the surface is.
    const Image back = shoot(centre + glm::vec3(0.0f, 0.0f, -4.5f), centre, "portal_back");
    EXPECT_EQ(share(back, 120, 200, [](Rgb c) { return c.b > c.r + 60; }), 0.0);
}

}  // namespace
