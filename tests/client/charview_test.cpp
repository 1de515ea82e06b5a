// The character view: its start values, the overrides from the environment,
// dragging and the wheel, and the lift above the ground and the roofs.
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/app/app.hpp"
#include "engine/platform/platform_plugin.hpp"
#include "map.hpp"
#include "state.hpp"
#include "world/camera.hpp"

using namespace engine;
namespace cam = world::camera;
using proto::MapId;

namespace {

// Checks the character view in two ways: entering and placement are called directly, while the
// orbit system runs in a small headless app fed with mouse input. enter_with turns a follow camera
// offset into yaw, pitch and distance, charview_position turns these and a focus back into a point
// and raises it where ground or houses demand, and charview_orbit changes the angles and the
// distance from a frame's input. OrbitApp sets its start values after a first update, so its tests
// begin at yaw 1, pitch 1 and distance 6.
void expect_view_near(glm::vec3 a, glm::vec3 b, float eps) {
    EXPECT_NEAR(a.x, b.x, eps);
    EXPECT_NEAR(a.y, b.y, eps);
    EXPECT_NEAR(a.z, b.z, eps);
}

TEST(CharViewEnter, StartsAtTheFollowCameraAngles) {
    cam::CharView v;
    v.tpose = true;
    v.enter_with(cam::DEFAULT_CAM_OFFSET, std::nullopt, std::nullopt);
    EXPECT_TRUE(v.active);
    EXPECT_TRUE(v.tpose);  // left as it was
    // A quarter of pi, so the offset has equal x and z parts. Distance is its length and pitch its
    // angle above the horizontal: about 20 up and 14 across give 24.41 and 0.960.
    EXPECT_NEAR(v.yaw, 0.7853982f, 1e-6f);
    EXPECT_NEAR(v.dist, 24.4141f, 1e-3f);
    EXPECT_NEAR(v.pitch, 0.9601f, 1e-3f);

    // Away from houses and high above the ground, the view stands where the
    // follow camera does at zoom 1.0.
    const glm::vec3 focus{160.0f, map::ground_height(160.0f, 500.0f), 500.0f};
    expect_view_near(cam::charview_position(v, focus, MapId::Main, {}),
                     cam::follow_position(focus, cam::DEFAULT_CAM_OFFSET, 1.0f), 1e-3f);
}

TEST(CharViewEnter, EnvironmentOverridesPitchAndDistance) {
    // A rejected text leaves the value derived from the offset. The text " 2.0" is dropped as a
    // whole, blank and number, so pitch stays 0.9601; "nan" and "inf" are dropped because they are
    // not finite. A pitch of 2.0 passes although dragging stops at 1.35.
    const struct {
        const char* name;
        std::optional<std::string> pitch, dist;
        float want_pitch, want_dist;
    } cases[] = {
        {"pitch 2.0, not limited here", "2.0", std::nullopt, 2.0f, 24.4141f},
        {"a blank before the number is ignored", " 2.0", std::nullopt, 0.9601f, 24.4141f},
        {"distance", std::nullopt, "3.5", 0.9601f, 3.5f},
        {"no number", "abc", "", 0.9601f, 24.4141f},
        {"not a number is ignored", "nan", "inf", 0.9601f, 24.4141f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cam::CharView v;
        v.enter_with(cam::DEFAULT_CAM_OFFSET, c.pitch, c.dist);
        EXPECT_NEAR(v.pitch, c.want_pitch, 1e-3f);
        EXPECT_NEAR(v.dist, c.want_dist, 1e-3f);
    }
}

TEST(CharViewEnter, ZeroOffsetStartsFromTheDefaults) {
    cam::CharView v;
    v.enter_with(glm::vec3(0.0f), std::nullopt, std::nullopt);
    EXPECT_TRUE(v.active);
    EXPECT_EQ(v.yaw, 0.0f);
    EXPECT_EQ(v.pitch, 0.0f);
    // A zero offset has no direction or length to derive a view from, so a distance of 6 stands in
    // and the position stays finite.
    EXPECT_EQ(v.dist, 6.0f);
    const glm::vec3 p = cam::charview_position(v, {160.0f, 0.0f, 500.0f}, MapId::Main, {});
    EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z));
}

TEST(CharViewPlacement, HeldAboveTheGroundAndWellAboveRoofs) {
    cam::CharView v;
    v.yaw = 0.0f;
    v.pitch = 0.1f;
    v.dist = 6.0f;
    // A focus sunk below the ground makes the orbit run under it.
    const float fx = 150.3f, fz = 480.2f;
    // At yaw 0 the orbit runs along z, so the camera stands 6 cos 0.1, about 5.97, beyond the
    // focus. The ground is measured there, not at the focus.
    const float z = fz + 6.0f * std::cos(0.1f);
    const float ground = map::ground_height_at(MapId::Main, fx, z);
    const glm::vec3 focus{fx, ground - 10.0f, fz};

    const glm::vec3 open = cam::charview_position(v, focus, MapId::Main, {});
    EXPECT_FLOAT_EQ(open.x, fx);
    EXPECT_FLOAT_EQ(open.z, z);
    // The focus is 10 below the ground and the orbit adds 6 sin 0.1, about 0.6, so the camera
    // would be 9.4 under it without the lift.
    EXPECT_FLOAT_EQ(open.y, ground + 0.5f);

    // A house whose ring (one tile beyond its footprint) holds the camera's tile.
    proto::HouseSnapshot house;
    // The camera's tile is x 150 and the house starts at 151, so the camera stands one column
    // outside the footprint, in the ring.
    house.tx = static_cast<std::int32_t>(std::floor(fx)) + 1;
    house.ty = static_cast<std::int32_t>(std::floor(z)) - 1;
    house.kind = proto::HouseKind::House;
    const std::vector<proto::HouseSnapshot> houses{house};
    EXPECT_FLOAT_EQ(cam::charview_position(v, focus, MapId::Main, houses).y, ground + 5.0f);

    // High above both, nothing is lifted.
    const glm::vec3 high{fx, ground + 50.0f, fz};
    EXPECT_FLOAT_EQ(cam::charview_position(v, high, MapId::Main, houses).y, ground + 50.0f + 6.0f * std::sin(0.1f));
}

TEST(CharViewPlacement, FarOffCoordinatesSaturate) {
    cam::CharView v;
    v.dist = 6.0f;
    // Off the map the ground is the fixed outside height; the tile lookup
    // must not overflow on the way.
    const glm::vec3 p = cam::charview_position(v, {3e38f, -100.0f, -3e38f}, MapId::Main, {});
    // The start height of -100 lies below the outside ground, so this result shows that the lift
    // still works out there.
    EXPECT_FLOAT_EQ(p.y, map::ground_height_at(MapId::Main, p.x, p.z) + 0.5f);
}

class OrbitApp : public ::testing::Test {
protected:
    OrbitApp() {
        app.add_plugin(PlatformPlugin::headless_with({}));
        app.world().init_resource<cam::CharView>();
        app.add_systems(Update, system("charview_orbit", cam::charview_orbit));
        app.update();
        auto& v = view();
        v.active = true;
        v.yaw = 1.0f;
        v.pitch = 1.0f;
        v.dist = 6.0f;
    }
    cam::CharView& view() { return app.world().resource_mut<cam::CharView>(); }
    void motion(glm::vec2 d) { app.world().write_message(MouseMotion{d}); }
    void wheel(float lines) { app.world().write_message(MouseWheel{MouseScrollUnit::Line, 0.0f, lines}); }
    // Buttons enter through the headless backend and the platform's input handling, while motion
    // and wheel are written straight to the world as messages.
    void button(MouseButton b, ButtonState s) {
        auto& backend = *app.world().resource<Platform>().headless();
        if (s == ButtonState::Pressed)
            backend.push(MouseButtonInput{b, ButtonState::Pressed});
        else
            backend.push(MouseButtonInput{b, ButtonState::Released});
    }
    App app;
};

TEST_F(OrbitApp, DraggingTurnsAndTiltsWithinLimits) {
    // No button: motion turns nothing, the wheel still works.
    motion({30.0f, 40.0f});
    wheel(1.0f);
    app.update();
    EXPECT_EQ(view().yaw, 1.0f);
    EXPECT_EQ(view().pitch, 1.0f);
    EXPECT_FLOAT_EQ(view().dist, 4.5f);

    for (MouseButton b : {MouseButton::Right, MouseButton::Left}) {
        SCOPED_TRACE(b == MouseButton::Right ? "right" : "left");
        view().yaw = 1.0f;
        view().pitch = 1.0f;
        button(b, ButtonState::Pressed);
        motion({10.0f, 5.0f});
        motion({10.0f, 5.0f});  // summed over the frame
        app.update();
        // The two motions add up to 20 across and 10 down; at 0.01 a unit, yaw falls by 0.2 and
        // pitch rises by 0.1.
        EXPECT_FLOAT_EQ(view().yaw, 0.8f);
        EXPECT_FLOAT_EQ(view().pitch, 1.1f);
        motion({0.0f, 1000.0f});  // downward: toward the top view, never past 1.35
        app.update();
        EXPECT_FLOAT_EQ(view().pitch, 1.35f);
        motion({0.0f, -1000.0f});
        app.update();
        EXPECT_FLOAT_EQ(view().pitch, 0.1f);
        // Released and updated before the next pass, or the right button would still be held while
        // the left one is tested.
        button(b, ButtonState::Released);
        app.update();
    }
}

TEST_F(OrbitApp, AnOutOfRangeStartIsBroughtIntoRangeByTheFirstDrag) {
    view().pitch = 2.0f;
    button(MouseButton::Left, ButtonState::Pressed);
    // One unit would give 2.01; the limit applies to the result, so pitch drops straight to 1.35.
    motion({0.0f, 1.0f});
    app.update();
    EXPECT_FLOAT_EQ(view().pitch, 1.35f);
}

TEST_F(OrbitApp, WheelStopsAtItsLimits) {
    for (int i = 0; i < 10; ++i) wheel(1.0f);
    app.update();
    EXPECT_FLOAT_EQ(view().dist, 1.5f);
    for (int i = 0; i < 50; ++i) wheel(-1.0f);
    app.update();
    EXPECT_FLOAT_EQ(view().dist, 60.0f);
}

TEST_F(OrbitApp, OffViewIgnoresInputAndDoesNotReplayIt) {
    view().active = false;
    wheel(2.0f);
    button(MouseButton::Left, ButtonState::Pressed);
    motion({50.0f, 0.0f});
    app.update();
    EXPECT_EQ(view().dist, 6.0f);
    EXPECT_EQ(view().yaw, 1.0f);
    // The button is still held, but no new motion comes. Had the earlier input been kept, this
    // frame would apply it late and turn yaw from 1.0 to 0.5.
    view().active = true;
    app.update();
    EXPECT_EQ(view().dist, 6.0f);
    EXPECT_EQ(view().yaw, 1.0f);
}

}  // namespace
