// Default-art bodies dressed by the world plugin's gear chain in a real
// window: Sword_04 and Shield_04 are drawn at the hands and go when the
// preview's equipment is emptied; skinned leather gloves follow a bent arm;
// a skin tint makes the face redder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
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
        app.allow_missing_label("AnimationSystems");  // posed rigs, no animation player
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
    }

    // A default-art body at `at`, dressed from `equipment`.
    Entity spawn_body(proto::EquipmentMap equipment, std::optional<world::Look> look = {},
                      glm::vec3 at = glm::vec3(0.0f)) {
        World& w = app.world();
        auto& server = w.resource_mut<AssetServer>();
        const Entity e = w.spawn(SceneRoot{server.load<Scene>("models/body_warrior.glb#Scene0")}, world::GearAttach{},
                                 world::PreviewEquipment{std::move(equipment)}, Transform::from_translation(at),
                                 Visibility::Inherited);
        if (look) w.insert(e, *look);
        return e;
    }

    // The body first, then the models the gear chain asks for once its bones
    // are found, then the outfits' own files.
    void settle() {
        for (int round = 0; round < 4; ++round) {
            ASSERT_TRUE(app.world().resource_mut<AssetServer>().wait_for_idle());
            for (int i = 0; i < 3; ++i) app.update();
        }
    }

    // The sword-and-shield body.
    void spawn_armed() {
        rig = spawn_body({{"MainHand", "Sword_04"}, {"OffHand", "Shield_04"}});
        settle();
        ASSERT_TRUE(app.world().get<world::GearAttach>(rig)->resolved) << "the body did not load";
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

    // Where a world point shows on screen.
    glm::vec2 project(glm::vec3 p) {
        CameraView view;
        view.world_from_camera = Transform::from_translation(eye).looking_at(focus).compute_matrix();
        view.target_logical_size = glm::vec2(kSize);
        const auto px = world_to_viewport(view, p);
        EXPECT_TRUE(px && px->x >= 0 && px->y >= 0 && px->x < kSize.x && px->y < kSize.y);
        return px.value_or(glm::vec2(0.0f));
    }
    // Where a rig bone shows on screen.
    glm::vec2 on_screen(std::string_view bone, Entity of = Entity::null()) {
        World& w = app.world();
        const auto anchor = w.get<world::GearAttach>(of.is_null() ? rig : of)->anchor(bone);
        EXPECT_TRUE(anchor) << bone;
        if (!anchor) return glm::vec2(0.0f);
        return project(w.get<GlobalTransform>(*anchor)->translation());
    }

    // The mean colour (0..255) of the pixels within `radius` of `at`.
    static glm::vec3 mean_near(const Image& img, glm::vec2 at, int radius) {
        glm::vec3 sum(0.0f);
        int n = 0;
        for (int y = int(at.y) - radius; y <= int(at.y) + radius; ++y) {
            for (int x = int(at.x) - radius; x <= int(at.x) + radius; ++x) {
                if (x < 0 || y < 0 || x >= int(kSize.x) || y >= int(kSize.y)) continue;
                const std::size_t i = (std::size_t(y) * kSize.x + std::size_t(x)) * 4;
                sum += glm::vec3(img.data[i], img.data[i + 1], img.data[i + 2]);
                ++n;
            }
        }
        return n > 0 ? sum / float(n) : sum;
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
    spawn_armed();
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

// The gloves are skinned to the rig's own bones: with the body itself
// hidden, they are drawn where the raised hand is and no longer where it was.
TEST_F(GearWindow, LeatherGlovesFollowABentArm) {
    World& w = app.world();
    rig = spawn_body({{"Hands", "Leather_Hands_04"}});
    settle();
    const auto worn = w.query<Entity, const world::WornOutfit&>().single();
    ASSERT_TRUE(worn) << "the gloves were not bound";
    const Entity gloves = std::get<0>(*worn);
    EXPECT_EQ(std::get<1>(*worn).stem, "armor/leather_hands_m");
    EXPECT_EQ(w.parent_of(gloves), rig);
    for (Entity e : world::weapon::collect_descendants(w, rig))
        if (w.has<Mesh3d>(e) && !world::weapon::is_descendant(w, gloves, e)) w.insert(e, Visibility::Hidden);
    app.update();

    const glm::vec2 hand_down = on_screen("hand_l");
    const Image straight = shoot("arm_straight");
    // Raise the left arm from the shoulder: a quarter turn about the view axis.
    const Entity arm = *w.get<world::GearAttach>(rig)->anchor("arm_l");
    const glm::vec3 shoulder = w.get<GlobalTransform>(arm)->translation();
    const glm::vec3 hand = w.get<GlobalTransform>(*w.get<world::GearAttach>(rig)->anchor("hand_l"))->translation();
    const float up = (hand.x > shoulder.x) ? 1.5707964f : -1.5707964f;
    w.get_mut<Transform>(arm)->rotate_z(up);
    app.update();
    const glm::vec2 hand_up = on_screen("hand_l");
    ASSERT_GT(glm::distance(hand_down, hand_up), 60.0f) << "the hand did not move on screen";
    const Image bent = shoot("arm_bent");

    // Brown leather, whatever the background (sky or clear colour) is.
    const auto covered = [&](const Image& img, glm::vec2 at) {
        const glm::vec3 c = mean_near(img, at, 3);
        return c.r > c.b + 15.0f;
    };
    EXPECT_TRUE(covered(straight, hand_down)) << "gloves at the hand before";
    EXPECT_FALSE(covered(straight, hand_up));
    EXPECT_TRUE(covered(bent, hand_up)) << "gloves at the raised hand";
    EXPECT_FALSE(covered(bent, hand_down)) << "nothing left where the hand was";
}

// Two bodies side by side, one with a ruddy skin: its face is redder.
TEST_F(GearWindow, ATintedSkinIsRedder) {
    World& w = app.world();
    const Entity plain = spawn_body({}, world::Look{"m", "", "", "", {1, 1, 1}, {1, 1, 1}}, {-0.45f, 0, 0});
    const Entity ruddy = spawn_body({}, world::Look{"m", "", "", "", {1.3f, 0.8f, 0.7f}, {1, 1, 1}}, {0.45f, 0, 0});
    settle();
    EXPECT_TRUE(w.has<world::LookTintApplied>(plain));
    EXPECT_TRUE(w.has<world::LookTintApplied>(ruddy));
    const Image shot = shoot("tinted");
    // The face: a little in front of and below the neck bone's top.
    const auto face = [&](Entity body) {
        const glm::vec3 neck = w.get<GlobalTransform>(*w.get<world::GearAttach>(body)->anchor("neck"))->translation();
        return mean_near(shot, project(neck + glm::vec3(0, 0.12f, 0.1f)), 2);
    };
    const glm::vec3 a = face(plain);
    const glm::vec3 b = face(ruddy);
    ASSERT_GT(a.g, 10.0f) << "no face in view";
    EXPECT_GT(b.r / std::max(b.g, 1.0f), a.r / std::max(a.g, 1.0f) * 1.15f)
        << "plain " << a.r << "," << a.g << "," << a.b << "; ruddy " << b.r << "," << b.g << "," << b.b;
}

}  // namespace
