// A default-art body dressed by the world plugin's gear chain in a real
// window: Sword_04 and Shield_04 are drawn at its hands, and go when the
// preview's equipment is emptied.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "engine/app/app.hpp"
#include "engine/asset/scene.hpp"
#include "engine/platform/platform_plugin.hpp"
#include "engine/render/light.hpp"
#include "engine/render/render_plugin.hpp"
#include "state.hpp"
#include "support/world_app.hpp"
#include "world/camera.hpp"
#include "world/mod.hpp"
#include "world/weapon.hpp"

using namespace engine;

namespace {

constexpr glm::uvec2 kSize{640, 480};

class GearWindow : public ::testing::Test {
protected:
    void SetUp() override {
        app.add_plugins(PlatformPlugin{{"gear test", kSize, WindowMode::Windowed, false, false}}, RenderPlugin{},
                        AssetPlugin{std::filesystem::path(PELMORA_BINARY_DIR) / "assets", 2});
        ASSERT_TRUE(app.world().resource<Platform>().backend->has_window()) << "no window (run under xvfb-run)";
        app.init_state(AppState::Characters);
        fixture::add_world(app);
        app.update();
        World& w = app.world();

        DirectionalLight sun;
        sun.illuminance = 6000.0f;
        w.spawn(sun, Transform::from_xyz(0, 5, 5).looking_at(glm::vec3(0)));
        w.insert_resource(AmbientLight{Color::srgb(1, 1, 1), 300.0f});
        // A front view of the rig, which faces +z.
        eye = glm::vec3(0.0f, 1.2f, 2.6f);
        focus = glm::vec3(0.0f, 1.0f, 0.0f);
        for (Entity cam : w.query<Entity>(With<world::camera::GameCamera>{}))
            w.insert(cam, Transform::from_translation(eye).looking_at(focus));

        auto& server = w.resource_mut<AssetServer>();
        rig = w.spawn(SceneRoot{server.load<Scene>("models/body_warrior.glb#Scene0")}, world::GearAttach{},
                      world::PreviewEquipment{{{"MainHand", "Sword_04"}, {"OffHand", "Shield_04"}}}, Transform{},
                      Visibility::Inherited);
        // The body first, then the models the gear chain asks for once its bones are found.
        for (int round = 0; round < 3; ++round) {
            ASSERT_TRUE(w.resource_mut<AssetServer>().wait_for_idle());
            for (int i = 0; i < 3; ++i) app.update();
        }
        ASSERT_TRUE(w.get<world::GearAttach>(rig)->resolved) << "the body did not load";
    }

    Image shoot(const std::string& name) {
        const auto path = std::filesystem::path(PELMORA_BINARY_DIR) / ("weapon_gltest_" + name + ".png");
        std::filesystem::remove(path);
        app.world().resource_mut<Screenshots>().save_to(path);
        app.update();
        auto shot = load_image(path);
        EXPECT_TRUE(shot) << path;
        return shot ? *shot : Image{};
    }

    // Where a rig bone shows on screen.
    glm::vec2 on_screen(std::string_view bone) {
        World& w = app.world();
        const auto anchor = w.get<world::GearAttach>(rig)->anchor(bone);
        EXPECT_TRUE(anchor) << bone;
        CameraView view;
        view.world_from_camera = Transform::from_translation(eye).looking_at(focus).compute_matrix();
        view.target_logical_size = glm::vec2(kSize);
        const auto px = world_to_viewport(view, w.get<GlobalTransform>(*anchor)->translation());
        EXPECT_TRUE(px && px->x >= 0 && px->y >= 0 && px->x < kSize.x && px->y < kSize.y) << bone;
        return px.value_or(glm::vec2(0.0f));
    }

    // Pixels within `radius` of `at` that differ clearly between two shots.
    static int changed_near(const Image& a, const Image& b, glm::vec2 at, int radius) {
        int n = 0;
        for (int y = int(at.y) - radius; y <= int(at.y) + radius; ++y) {
            for (int x = int(at.x) - radius; x <= int(at.x) + radius; ++x) {
                if (x < 0 || y < 0 || x >= int(kSize.x) || y >= int(kSize.y)) continue;
                const std::size_t i = (std::size_t(y) * kSize.x + std::size_t(x)) * 4;
                int d = 0;
                for (int c = 0; c < 3; ++c) d += std::abs(int(a.data[i + c]) - int(b.data[i + c]));
                n += d > 30;
            }
        }
        return n;
    }

    App app;
    Entity rig;
    glm::vec3 eye{0.0f}, focus{0.0f};
};

TEST_F(GearWindow, SwordAndShieldShowAtTheHands) {
    World& w = app.world();
    const auto sword = w.query<Entity>(With<world::WeaponModel>{}).single();
    const auto shield = w.query<Entity>(With<world::OffhandModel>{}).single();
    ASSERT_TRUE(sword && shield);
    // Both models were instantiated from the default art.
    EXPECT_TRUE(w.get<SceneInstance>(std::get<0>(*sword)));
    EXPECT_TRUE(w.get<SceneInstance>(std::get<0>(*shield)));

    const Image dressed = shoot("dressed");
    w.get_mut<world::PreviewEquipment>(rig)->slots.clear();
    app.update();
    EXPECT_TRUE(w.query<Entity>(With<world::WeaponModel>{}).empty());
    const Image bare = shoot("bare");
    ASSERT_EQ(dressed.size, kSize);
    ASSERT_EQ(bare.size, kSize);

    // Each hand's surroundings change with its model; the far corners do not.
    const glm::vec2 right = on_screen("hand_r");
    const glm::vec2 left = on_screen("hand_l");
    EXPECT_GT(changed_near(dressed, bare, right, 40), 150) << "right hand at " << right.x << "," << right.y;
    EXPECT_GT(changed_near(dressed, bare, left, 40), 150) << "left hand at " << left.x << "," << left.y;
    EXPECT_EQ(changed_near(dressed, bare, {20, 20}, 15), 0);
    EXPECT_EQ(changed_near(dressed, bare, {float(kSize.x) - 20, 20}, 15), 0);
}

}  // namespace
