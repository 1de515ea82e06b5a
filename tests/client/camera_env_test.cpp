// The camera with both variables set before their first use: a fixed focus
// that ignores the own character, and an offset that puts the camera on its
// own target, which must leave the camera's turn intact.
#include <cmath>

#include <gtest/gtest.h>

#include "engine/app/app.hpp"
#include "engine/platform/env.hpp"
#include "map.hpp"
#include "world/camera.hpp"
#include "world/entities.hpp"
#include "world/input.hpp"

using namespace engine;
namespace cam = world::camera;

namespace {

TEST(CameraFromEnvironment, FixedFocusAndDegenerateOffset) {
    ASSERT_TRUE(set_env_var("PELMORA_CAM_OFF", " 0, 1.2 ,0"));
    ASSERT_TRUE(set_env_var("PELMORA_CAM_AT", "100,200"));
    ASSERT_TRUE(set_env_var("PELMORA_CHARVIEW_PITCH", "2.0"));

    EXPECT_EQ(cam::cam_offset(), glm::vec3(0.0f, 1.2f, 0.0f));
    ASSERT_TRUE(cam::cam_at().has_value());
    const glm::vec3 at{100.0f, map::ground_height(100.0f, 200.0f), 200.0f};
    EXPECT_EQ(*cam::cam_at(), at);

    App app;
    app.world().init_resource<cam::CameraZoom>();
    app.world().init_resource<cam::CharView>();
    app.add_systems(Startup, system("setup_camera", cam::setup_camera));
    app.add_systems(Update, system("camera_follow", cam::camera_follow));
    app.world().spawn(world::LocalPlayer{}, Transform::from_xyz(160.0f, 0.0f, 500.0f));
    app.update();

    // The camera stands on its target: it moves there, keeps its start turn.
    Transform start = Transform::from_translation(cam::START_POSITION);
    start.look_at(cam::FALLBACK_FOCUS, {0.0f, 1.0f, 0.0f});
    for (auto [e, t] : app.world().query<Entity, const Transform&>(With<cam::GameCamera>{})) {
        (void)e;
        EXPECT_EQ(t.translation, at + glm::vec3(0.0f, 1.2f, 0.0f));
        EXPECT_EQ(t.rotation, start.rotation);
    }

    // No horizontal extent: no key gives a direction.
    EXPECT_EQ(world::input::move_direction(0, -1, cam::cam_offset()), world::input::WorldXZ{});
    EXPECT_EQ(world::input::move_direction(1, 1, cam::cam_offset()), world::input::WorldXZ{});

    // The character view starts straight above, at the offset's length, and
    // takes the pitch from its own variable, read on each call.
    cam::CharView v;
    v.enter();
    EXPECT_FLOAT_EQ(v.dist, 1.2f);
    EXPECT_FLOAT_EQ(v.pitch, 2.0f);
    unset_env_var("PELMORA_CHARVIEW_PITCH");
    v.enter();
    EXPECT_NEAR(v.pitch, 1.5707964f, 1e-6f);

    unset_env_var("PELMORA_CAM_OFF");
    unset_env_var("PELMORA_CAM_AT");
}

}  // namespace
