// The game camera: the environment's number lists, the start transform, the
// follow rule with its fallbacks, the wheel zoom and the guarded look-at.
#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "engine/app/app.hpp"
#include "engine/platform/env.hpp"
#include "engine/platform/platform_plugin.hpp"
#include "engine/render/bloom.hpp"
#include "engine/render/camera.hpp"
#include "map.hpp"
#include "state.hpp"
#include "world/camera.hpp"
#include "world/entities.hpp"

using namespace engine;
namespace cam = world::camera;

namespace {

// Checks the camera functions at two levels. The parsers, zoom_step and look_at_guarded are called
// directly with good and broken values, while CameraApp runs setup, follow and zoom inside a
// headless app and reads the camera's transform afterwards. The offset and the fixed focus are
// read from the environment once per process, so the expected positions hold only while no test
// here sets those variables before the first read. Without them the offset is (9.9, 20, 9.9),
// scaled by the zoom and added to the focus.
void expect_near(glm::vec3 a, glm::vec3 b, float eps = 1e-4f) {
    EXPECT_NEAR(a.x, b.x, eps);
    EXPECT_NEAR(a.y, b.y, eps);
    EXPECT_NEAR(a.z, b.z, eps);
}

// An unrotated camera looks along negative z, so turning that axis by the rotation gives the view
// direction, at unit length.
glm::vec3 forward(const Transform& t) { return t.rotation * glm::vec3(0.0f, 0.0f, -1.0f); }

// Pieces that are empty or no number are dropped first, and only then are the remaining numbers
// counted. Any count but three gives the whole default, never a mix: "1,2" does not keep its two
// numbers, and "1,2,3,4" is not cut down to three.
TEST(CameraEnvironment, OffsetNeedsExactlyThreeNumbers) {
    const glm::vec3 def = cam::DEFAULT_CAM_OFFSET;
    const struct {
        std::optional<std::string> value;
        glm::vec3 expected;
    } cases[] = {
        {"1,2,3", {1, 2, 3}},
        {" 1 ,\t2 , 3 ", {1, 2, 3}},
        {"1,,2,3", {1, 2, 3}},   // an empty piece is dropped
        {"1,2,3,x", {1, 2, 3}},  // so is a piece that is no number
        {"-1.5,2e1,+3", {-1.5f, 20.0f, 3.0f}},
        {"1,2", def},
        {"1,2,3,4", def},
        {"", def},
        {"a,b,c", def},
        {"1 2 3", def},  // blanks do not separate
        {std::nullopt, def},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.value_or("<unset>"));
        EXPECT_EQ(cam::cam_offset_from(c.value), c.expected);
    }
}

TEST(CameraEnvironment, FixedFocusNeedsExactlyTwoNumbersAndTakesMainGround) {
    const auto at = cam::cam_at_from(std::string("100, 200"));
    ASSERT_TRUE(at.has_value());
    // The two numbers are x and z; the height between them is looked up from the ground at that
    // spot.
    EXPECT_EQ(*at, glm::vec3(100.0f, map::ground_height(100.0f, 200.0f), 200.0f));
    EXPECT_FALSE(cam::cam_at_from(std::string("100")).has_value());
    EXPECT_FALSE(cam::cam_at_from(std::string("1,2,3")).has_value());
    EXPECT_FALSE(cam::cam_at_from(std::string("")).has_value());
    EXPECT_FALSE(cam::cam_at_from(std::nullopt).has_value());
}

TEST(CameraEnvironment, ReadOncePerProcess) {
    // Nothing in this program sets the variables before the first use.
    ASSERT_FALSE(engine::env_is_set("PELMORA_CAM_OFF"));
    // These first reads fix the values for the rest of the process, so they must come before the
    // variables are set below. The later reads then have to ignore "1,2,3" and "100,200".
    EXPECT_EQ(cam::cam_offset(), cam::DEFAULT_CAM_OFFSET);
    EXPECT_FALSE(cam::cam_at().has_value());
    ASSERT_TRUE(engine::set_env_var("PELMORA_CAM_OFF", "1,2,3"));
    ASSERT_TRUE(engine::set_env_var("PELMORA_CAM_AT", "100,200"));
    EXPECT_EQ(cam::cam_offset(), cam::DEFAULT_CAM_OFFSET);
    EXPECT_FALSE(cam::cam_at().has_value());
    engine::unset_env_var("PELMORA_CAM_OFF");
    engine::unset_env_var("PELMORA_CAM_AT");
}

// Startup runs within the first app.update(), so each test updates once before it looks for the
// camera. The view and state resources are set up by hand because only the camera systems are
// added here, not the whole world plugin.
class CameraApp : public ::testing::Test {
protected:
    CameraApp() {
        app.add_plugin(PlatformPlugin::headless_with({}));
        auto& w = app.world();
        w.init_resource<cam::CameraZoom>();
        w.init_resource<cam::CharView>();
        w.init_resource<WorldState>();
        app.add_systems(Startup, system("setup_camera", cam::setup_camera));
        app.add_systems(Update, system("camera_follow", cam::camera_follow), system("camera_zoom", cam::camera_zoom));
    }
    World& world() { return app.world(); }
    // Gives the first match, or an empty Entity before startup has run. With two cameras in the
    // world, NeedsExactlyOneCamera relies on the one from startup coming first, as the other
    // stands at (1, 2, 3).
    Entity camera() {
        for (Entity e : world().query<Entity>(With<cam::GameCamera>{})) return e;
        return {};
    }
    const Transform& camera_transform() { return *world().get<Transform>(camera()); }
    // Positive lines zoom in, that is, they make the zoom value smaller.
    void wheel(float lines) {
        // Straight into the frame's messages, as the platform would write them.
        world().write_message(MouseWheel{MouseScrollUnit::Line, 0.0f, lines});
    }
    App app;
};

TEST(CameraStart, StartsAboveTheFallbackFocusWithStandardBloom) {
    // Start-up only: no follow rule moves it.
    App fresh;
    fresh.add_systems(Startup, system("setup_camera", cam::setup_camera));
    fresh.update();
    // Without the count, a camera lacking one of the filtered components would skip the loop and
    // pass unnoticed.
    int count = 0;
    for (auto [e, t, bloom] : fresh.world().query<Entity, const Transform&, const engine::Bloom&>(
             With<cam::GameCamera, engine::Camera, engine::PerspectiveProjection, engine::Hdr>{})) {
        (void)e;
        ++count;
        EXPECT_EQ(t.translation, cam::START_POSITION);
        EXPECT_EQ(t.scale, glm::vec3(1.0f));
        expect_near(forward(t), glm::normalize(cam::FALLBACK_FOCUS - cam::START_POSITION));
        EXPECT_FLOAT_EQ(bloom.intensity, 0.15f);
        EXPECT_FLOAT_EQ(bloom.low_frequency_boost, 0.7f);
        EXPECT_FLOAT_EQ(bloom.low_frequency_boost_curvature, 0.95f);
        EXPECT_FLOAT_EQ(bloom.high_pass_frequency, 1.0f);
        EXPECT_EQ(bloom.prefilter.threshold, 0.0f);
        EXPECT_EQ(bloom.prefilter.threshold_softness, 0.0f);
        EXPECT_EQ(bloom.composite_mode, engine::BloomCompositeMode::EnergyConserving);
        EXPECT_EQ(bloom.max_mip_dimension, 512u);
        EXPECT_EQ(bloom.scale, glm::vec2(1.0f, 1.0f));
    }
    EXPECT_EQ(count, 1);
}

TEST_F(CameraApp, FollowsTheOwnCharacterOrFallsBack) {
    app.update();
    // No own character: the fixed point (160, 0, 500).
    expect_near(camera_transform().translation, glm::vec3(169.9f, 20.0f, 509.9f));
    // The camera aims 1.2 above the focus, not at its feet.
    expect_near(forward(camera_transform()),
                glm::normalize(glm::vec3(160.0f, 1.2f, 500.0f) - glm::vec3(169.9f, 20.0f, 509.9f)));

    // One own character, zoom 0.5: half the offset from its translation.
    const Entity me = world().spawn(world::LocalPlayer{}, Transform::from_xyz(100.0f, 3.0f, 200.0f));
    world().resource_mut<cam::CameraZoom>().value = 0.5f;
    app.update();
    // Half of (9.9, 20, 9.9) is (4.95, 10, 4.95), added to (100, 3, 200). The aim point's lift of
    // 1.2 is not scaled by the zoom, so the camera looks at y = 4.2.
    expect_near(camera_transform().translation, glm::vec3(104.95f, 13.0f, 204.95f));
    expect_near(forward(camera_transform()),
                glm::normalize(glm::vec3(100.0f, 4.2f, 200.0f) - glm::vec3(104.95f, 13.0f, 204.95f)));
    EXPECT_EQ(camera_transform().scale, glm::vec3(1.0f));

    // Two entities marked as the own character: the fallback again.
    world().spawn(world::LocalPlayer{}, Transform::from_xyz(0.0f, 0.0f, 0.0f));
    app.update();
    // The zoom is still 0.5, so the fallback focus also gets half the offset: 160 + 4.95, 0 + 10,
    // 500 + 4.95.
    expect_near(camera_transform().translation, glm::vec3(164.95f, 10.0f, 504.95f));
    (void)me;
}

TEST_F(CameraApp, NeedsExactlyOneCamera) {
    app.update();
    const Transform before = camera_transform();
    world().spawn(cam::GameCamera{}, Transform::from_xyz(1.0f, 2.0f, 3.0f));
    // The character stands away from the fallback focus, so a follow rule that still ran would
    // move the camera. Without it the camera would stay put anyway and the test would prove
    // nothing.
    world().spawn(world::LocalPlayer{}, Transform::from_xyz(100.0f, 3.0f, 200.0f));
    app.update();
    EXPECT_EQ(camera_transform(), before);
}

TEST_F(CameraApp, BrokenFocusKeepsTheCameraWhereItWas) {
    app.update();
    const Transform before = camera_transform();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // One broken coordinate is enough: neither position nor turn may be taken over, as a NaN
    // written into the transform would not compare equal to the old value.
    world().spawn(world::LocalPlayer{}, Transform::from_xyz(nan, 0.0f, 500.0f));
    app.update();
    EXPECT_EQ(camera_transform().translation, before.translation);
    EXPECT_EQ(camera_transform().rotation, before.rotation);
}

TEST_F(CameraApp, WheelZoomsWithinItsLimits) {
    app.update();
    // A line is worth 0.08, so ten lines take 1.0 to 0.2. Five more would reach -0.2 and stop at
    // 0.08; forty back would reach 3.28 and stop at 1.8.
    for (int i = 0; i < 10; ++i) wheel(1.0f);
    app.update();
    EXPECT_NEAR(world().resource<cam::CameraZoom>().value, 0.2f, 1e-5f);
    for (int i = 0; i < 5; ++i) wheel(1.0f);
    app.update();
    EXPECT_FLOAT_EQ(world().resource<cam::CameraZoom>().value, 0.08f);
    for (int i = 0; i < 40; ++i) wheel(-1.0f);
    app.update();
    EXPECT_FLOAT_EQ(world().resource<cam::CameraZoom>().value, 1.8f);
    // The zoom reaches the camera in the same frame or the next.
    app.update();
    expect_near(camera_transform().translation, glm::vec3(160.0f, 0.0f, 500.0f) + cam::DEFAULT_CAM_OFFSET * 1.8f,
                1e-3f);
}

TEST_F(CameraApp, WheelBelongsToTheCharacterViewWhileItIsOn) {
    app.update();
    world().resource_mut<cam::CharView>().active = true;
    wheel(3.0f);
    app.update();
    EXPECT_EQ(world().resource<cam::CameraZoom>().value, 1.0f);
    // The events were consumed: leaving the view does not replay them.
    world().resource_mut<cam::CharView>().active = false;
    // Two updates, so that an event left unread would have a later frame in which to change the
    // zoom.
    app.update();
    app.update();
    EXPECT_EQ(world().resource<cam::CameraZoom>().value, 1.0f);
}

TEST(CameraLookAt, DegenerateTargetsLeaveTheRotation) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    Transform base = Transform::from_xyz(0.0f, 5.0f, 5.0f);
    // Gives the base a real turn, so that a guard which reset the rotation to identity would be
    // caught as well.
    base.look_at({0, 0, 0}, {0, 1, 0});
    const struct {
        const char* name;
        glm::vec3 from, target;
    } cases[] = {
        {"target on the camera", {0, 5, 5}, {0, 5, 5}},
        {"target not a number", {0, 5, 5}, {nan, 0, 0}},
        {"camera at infinity", {inf, 5, 5}, {0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Transform t = base;
        t.translation = c.from;
        EXPECT_FALSE(cam::look_at_guarded(t, c.target));
        EXPECT_EQ(t.rotation, base.rotation);
    }
    // Straight down along the up axis is still a valid, finite turn.
    Transform down = Transform::from_xyz(3.0f, 20.0f, 4.0f);
    // Here the view direction is parallel to the up axis, so their cross product is zero and
    // cannot supply the sideways axis. The guard must still accept the target.
    EXPECT_TRUE(cam::look_at_guarded(down, {3.0f, 0.0f, 4.0f}));
    expect_near(forward(down), {0.0f, -1.0f, 0.0f});
}

// Each line subtracts 0.08 before the clamp: 0.1 - 0.08 = 0.02 is raised to 0.08. A NaN amount has
// to leave the value alone, since once stored it would spoil every later step.
TEST(CameraZoomStep, ClampsAndIgnoresBrokenAmounts) {
    EXPECT_FLOAT_EQ(cam::zoom_step(1.0f, 1.0f), 0.92f);
    EXPECT_FLOAT_EQ(cam::zoom_step(1.0f, -0.5f), 1.04f);
    EXPECT_FLOAT_EQ(cam::zoom_step(0.1f, 1.0f), 0.08f);
    EXPECT_FLOAT_EQ(cam::zoom_step(1.0f, std::numeric_limits<float>::quiet_NaN()), 1.0f);
}

}  // namespace

// The world shows only in the game: behind every other state's screen the
// game camera draws nothing, while the screens' own preview cameras draw on.
TEST(CameraActivity, TheGameCameraDrawsOnlyInTheGame) {
    // No app and no schedule: the systems are called directly, so the commands queued by
    // setup_camera must be applied before the query can find the camera.
    World w;
    w.insert_resource(State<AppState>(AppState::Intro));
    cam::setup_camera(w);
    w.apply_commands();
    const Entity game = std::get<0>(*w.query<Entity>(With<cam::GameCamera>{}).first());
    const Entity preview = w.spawn(Camera{});
    // The list leaves Game and comes back to it, so switching off after being on is covered as
    // well as switching on. It ends in Game, which the check after the loop builds on.
    for (AppState s : {AppState::Intro, AppState::JoinServer, AppState::Login, AppState::Characters,
                       AppState::CreateCharacter, AppState::Settings, AppState::Info, AppState::Accounts,
                       AppState::Game, AppState::Characters, AppState::Game}) {
        SCOPED_TRACE(std::string(app_state_name(s)));
        w.insert_resource(State<AppState>(s));
        w.clear_trackers();
        cam::camera_activity(w);
        EXPECT_EQ(w.get<Camera>(game)->is_active, s == AppState::Game);
        EXPECT_TRUE(w.get<Camera>(preview)->is_active);
    }
    // Written only when it changes, so a frame in the same state marks nothing.
    w.clear_trackers();
    cam::camera_activity(w);
    EXPECT_FALSE(w.is_changed<Camera>(game));
}
