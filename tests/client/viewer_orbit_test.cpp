// The viewer's orbit camera, auto-framing and labels, headless: input goes
// in through the headless window, the camera and Orbit come out.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "engine/ecs/components.hpp"
#include "engine/render/mesh.hpp"
#include "support/log_capture.hpp"
#include "support/viewer_app.hpp"
#include "viewer/orbit.hpp"

namespace {

using engine::MouseButton;
using engine::Transform;
using viewer::Orbit;
using namespace viewer_support;

// Gives the live resource, not a copy. A test that needs the earlier values has to copy them
// before it sends input.
Orbit& orbit(ViewerApp& v) { return v.world().resource_mut<Orbit>(); }

// Returns the first viewer camera it finds. ADD_FAILURE marks the test as failed but does not
// leave the function, hence the default Transform after it.
Transform camera(ViewerApp& v) {
    for (const Transform& t : v.world().query<const Transform&>(engine::With<viewer::ViewerCam>{})) return t;
    ADD_FAILURE() << "no camera";
    return {};
}

// One row of the input table: act sends input to an app built from cfg, and check compares the
// result with the Orbit copied before act ran.
struct OrbitCase {
    const char* name;
    ViewerCfg cfg;
    std::function<void(ViewerApp&)> act;
    std::function<void(ViewerApp&, const Orbit& before)> check;
};

ViewerCfg pitched(float degrees) {
    ViewerCfg cfg;
    cfg.pitch = degrees;
    return cfg;
}

TEST(ViewerOrbit, InputMovesTheOrbitAsTheControlsSay) {
    const std::vector<OrbitCase> cases = {
        {"a left drag turns and holds the pitch at exactly plus and minus 1.55",
         {},
         [](ViewerApp& v) {
             // The first frame only sets the start of the drag. Going down 700 pixels asks for 700
             // * 0.008 = 5.6 radians, far past the limit, so the pitch stops at 1.55, just short
             // of a quarter turn (1.5708). The way back starts from the held 1.55, and 1.55 - 5.6
             // stops at -1.55. Only the first move changes x, so the yaw gains 0.4.
             v.cursor(100, 10);
             v.mouse(MouseButton::Left);
             v.frame();
             v.cursor(150, 710);
             v.frame();
             EXPECT_EQ(orbit(v).pitch, 1.55f);
             v.cursor(150, 10);
             v.frame();
         },
         [](ViewerApp& v, const Orbit& before) {
             EXPECT_EQ(orbit(v).pitch, -1.55f);
             EXPECT_FLOAT_EQ(orbit(v).yaw, before.yaw + 50 * 0.008f);
         }},
        {"moves outside the window are no drag, and coming back in does not jump",
         {},
         [](ViewerApp& v) {
             v.cursor(100, 100);
             v.mouse(MouseButton::Left);
             v.frame();
             // Leaving the window forgets the last cursor position while the button stays down.
             // Without that, the return to x = 600 would count as a drag of 500 pixels, or 4
             // radians, on top of the 10 pixels that should count.
             v.push(engine::CursorLeft{});
             v.frame();
             v.cursor(600, 400);  // back in far away: the new start
             v.frame();
             v.cursor(610, 400);
             v.frame();
         },
         [](ViewerApp& v, const Orbit& before) {
             EXPECT_FLOAT_EQ(orbit(v).yaw, before.yaw + 10 * 0.008f);
             EXPECT_EQ(orbit(v).pitch, before.pitch);
         }},
        {"a right drag with the camera level pans in the ground plane", pitched(0),
         [](ViewerApp& v) {
             v.cursor(100, 100);
             v.mouse(MouseButton::Right);
             v.frame();
             v.cursor(140, 160);
             v.frame();
         },
         [](ViewerApp& v, const Orbit& before) {
             // A pan scales with the distance, here 4, so 40 and 60 pixels move the target by 0.24
             // and 0.36. The vertical part goes along the ground, away from the camera, and never
             // into y, although the up direction of a level camera is vertical.
             const float u = 40 * 4.0f * 0.0015f, w = 60 * 4.0f * 0.0015f;
             EXPECT_EQ(orbit(v).target.y, before.target.y);
             EXPECT_FLOAT_EQ(orbit(v).target.x, before.target.x + u * std::cos(before.yaw) - w * std::sin(before.yaw));
             EXPECT_FLOAT_EQ(orbit(v).target.z, before.target.z - u * std::sin(before.yaw) - w * std::cos(before.yaw));
             EXPECT_EQ(orbit(v).yaw, before.yaw);
         }},
        {"letting go of left during a right drag pans on from the last place", pitched(0),
         [](ViewerApp& v) {
             v.cursor(100, 100);
             v.mouse(MouseButton::Left);
             v.mouse(MouseButton::Right);
             v.frame();
             // With both buttons down the left one wins, so these 10 pixels turn by 0.08 and pan
             // nothing. The last position must still be updated: a pan measured from (100, 100)
             // would add 10 pixels sideways, 0.06 units, to the 20 down.
             v.cursor(110, 100);  // both held: orbits
             v.frame();
             v.mouse(MouseButton::Left, false);
             v.frame();
             v.cursor(110, 120);  // a pan of 20 down, not of the whole way from 100
             v.frame();
         },
         [](ViewerApp& v, const Orbit& before) {
             // The pan follows the yaw as the drag left it, not the one from the start.
             const float yaw = before.yaw + 10 * 0.008f;
             const float w = 20 * 4.0f * 0.0015f;
             EXPECT_FLOAT_EQ(orbit(v).yaw, yaw);
             EXPECT_FLOAT_EQ(orbit(v).target.x, before.target.x - w * std::sin(yaw));
             EXPECT_FLOAT_EQ(orbit(v).target.z, before.target.z - w * std::cos(yaw));
         }},
        {"two wheel notches in one frame compound",
         {},
         [](ViewerApp& v) {
             v.push(engine::MouseWheel{engine::MouseScrollUnit::Line, 0, 1});
             v.push(engine::MouseWheel{engine::MouseScrollUnit::Line, 0, 1});
             v.frame();
         },
         [](ViewerApp& v, const Orbit&) {
             // Each event multiplies the distance by 0.88 in turn, giving 3.0976. Adding the
             // notches up first, as 1 - 2 * 0.12, would give 3.04.
             EXPECT_FLOAT_EQ(orbit(v).distance, 4.0f * 0.88f * 0.88f);
             EXPECT_TRUE(orbit(v).manual);
         }},
        {"a large pixel amount goes straight to the nearest distance",
         {},
         [](ViewerApp& v) {
             v.push(engine::MouseWheel{engine::MouseScrollUnit::Pixel, 0, 120});
             v.frame();
         },
         [](ViewerApp& v, const Orbit&) { EXPECT_EQ(orbit(v).distance, 0.02f); }},
        {"a wheel event of 0 zooms nothing but fixes the framing",
         {},
         [](ViewerApp& v) {
             // Only the horizontal amount is set, so the vertical one that zooms is 0. The event
             // by itself is enough to set manual, which keeps auto-framing from moving the view.
             v.push(engine::MouseWheel{engine::MouseScrollUnit::Line, 0.5f, 0});
             v.frame();
         },
         [](ViewerApp& v, const Orbit& before) {
             EXPECT_EQ(orbit(v).distance, before.distance);
             EXPECT_TRUE(orbit(v).manual);
         }},
        {"E stops the target at y -50, Q has no top",
         {},
         [](ViewerApp& v) {
             // The speed is distance * 0.8 per second, so 10 seconds give 32 units. From 0.8 the
             // target goes to -31.2, then would reach -63.2 and is held at -50, where the third
             // frame leaves it. E is let go before Q is pressed, so that only the upward move
             // counts in the next four frames.
             v.fixed_step(10.0);  // 32 units a frame at distance 4
             v.hold(KeyCode::KeyE);
             v.frame(3);
             EXPECT_EQ(orbit(v).target.y, -50.0f);
             v.hold(KeyCode::KeyE, false);
             v.hold(KeyCode::KeyQ);
             v.frame(4);
         },
         [](ViewerApp& v, const Orbit&) { EXPECT_FLOAT_EQ(orbit(v).target.y, -50.0f + 4 * 32.0f); }},
        {"W moves the target level, away from the camera",
         {},
         [](ViewerApp& v) {
             v.fixed_step(0.5);
             v.hold(KeyCode::KeyW);
             v.frame();
         },
         [](ViewerApp& v, const Orbit& before) {
             // 1.6 units in half a second. The default pitch of 25 degrees plays no part: the move
             // is neither tilted down nor shortened by it.
             const float speed = 4.0f * 0.8f * 0.5f;
             EXPECT_FLOAT_EQ(orbit(v).target.x, before.target.x - speed * std::sin(before.yaw));
             EXPECT_FLOAT_EQ(orbit(v).target.z, before.target.z - speed * std::cos(before.yaw));
             EXPECT_EQ(orbit(v).target.y, before.target.y);
         }},
    };
    for (const OrbitCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new app for each row, so no held key, button or changed time step carries over to the
        // next.
        ViewerApp v{c.cfg};
        const Orbit before = orbit(v);
        c.act(v);
        c.check(v, before);
    }
}

// The camera stands at target + distance * (cos pitch * sin yaw, sin pitch, cos pitch * cos yaw).
// For yaw 90 and pitch 30 that is (1 + 1.732, 2 + 1, 3).
TEST(ViewerOrbit, TheCameraSitsOnTheOrbitLookingAtItsTarget) {
    ViewerCfg cfg;
    cfg.yaw = 90;
    cfg.pitch = 30;
    cfg.distance = 2;
    cfg.target = glm::vec3(1, 2, 3);
    ViewerApp v{cfg};
    const Transform t = camera(v);
    EXPECT_NEAR(t.translation.x, 1 + 2 * std::cos(0.5235988f), 1e-5f);
    EXPECT_NEAR(t.translation.y, 2 + 2 * 0.5f, 1e-5f);
    EXPECT_NEAR(t.translation.z, 3, 1e-5f);
    // A camera looks along its own -Z, so a dot product of 1 with the direction to the target
    // means it is aimed straight at it. The check on +X then rules out any tilt to the side.
    const glm::vec3 forward = t.rotation * glm::vec3(0, 0, -1);
    const glm::vec3 towards = glm::normalize(glm::vec3(1, 2, 3) - t.translation);
    EXPECT_NEAR(glm::dot(forward, towards), 1.0f, 1e-5f);
    EXPECT_NEAR((t.rotation * glm::vec3(1, 0, 0)).y, 0.0f, 1e-5f) << "no roll";

    // Whoever changes Orbit, the camera follows in the next frame.
    orbit(v).yaw = 0;
    v.frame();
    // At yaw 0 the horizontal offset of 1.732 moves from x to z.
    EXPECT_NEAR(camera(v).translation.x, 1, 1e-5f);
    EXPECT_NEAR(camera(v).translation.z, 3 + 2 * std::cos(0.5235988f), 1e-5f);
}

TEST(ViewerOrbit, LabelsTurnWithTheCamera) {
    ViewerApp v{ViewerCfg{}};
    auto& w = v.world();
    const Entity label = w.spawn(viewer::ViewerLabel{}, Transform::from_xyz(0, 2, 0));
    orbit(v).yaw = 1.0f;
    v.frame(2);
    // Equal without tolerance: a label takes over the camera's rotation and stays parallel to the
    // screen, wherever it stands. Its own position is left alone.
    EXPECT_EQ(w.get<Transform>(label)->rotation, camera(v).rotation);
    EXPECT_EQ(w.get<Transform>(label)->translation, glm::vec3(0, 2, 0));
}

// ------------------------------------------------------------- framing ---

// A subject root with a child carrying a box; a label child with a far
// larger box that framing must leave out.
Entity boxed_subject(World& w, glm::vec3 at, glm::vec3 half) {
    // The root has no box of its own, so framing has to look through its children. The label's box
    // has a radius of about 86.6, and counting it would push the distance to its upper bound in
    // place of the expected one.
    const Entity root = w.spawn(viewer::SubjectTag{}, Transform::from_translation(at));
    const Entity mesh = w.spawn(engine::Aabb{glm::vec3(0), half}, Transform{});
    const Entity label = w.spawn(viewer::ViewerLabel{}, engine::Aabb{glm::vec3(0), glm::vec3(50)}, Transform{});
    w.add_child(root, mesh);
    w.add_child(root, label);
    return root;
}

// One frame with framing held off, so the new boxes' world transforms are in
// place, then one that frames.
void frame_after_propagation(ViewerApp& v) {
    // framed is the flag that framing sets when it is done, so setting it by hand holds framing
    // off and clearing it lets it run once more. Without the first frame, a box at (0, 1, 0) could
    // be measured before its position has reached its world transform.
    v.rt().framed = true;
    v.frame();
    v.rt().framed = false;
    v.frame();
}

TEST(ViewerAutoframe, AUnitCubeIsFramedAndLogged) {
    testing_support::LogCapture log("%v");
    ViewerApp v{ViewerCfg{}};
    boxed_subject(v.world(), {0, 1, 0}, glm::vec3(0.5f));
    frame_after_propagation(v);
    EXPECT_TRUE(v.rt().framed);
    EXPECT_NE(log.text().find("[viewer] autoframe: center=Vec3(0.0, 1.0, 0.0) radius=0.87"), std::string::npos)
        << log.text();
    EXPECT_EQ(orbit(v).target, glm::vec3(0, 1, 0));
    // The radius is half the diagonal of the cube, sqrt(3 * 0.25) = 0.8660254, logged as 0.87. The
    // distance is 2.2 times the unrounded radius.
    EXPECT_FLOAT_EQ(orbit(v).distance, 1.9052559f);

    // Once only: a later, bigger subject moves nothing.
    boxed_subject(v.world(), {10, 0, 0}, glm::vec3(5));
    v.frame(2);
    EXPECT_EQ(orbit(v).target, glm::vec3(0, 1, 0));
}

TEST(ViewerAutoframe, TheDistanceIsBoundedAndManualFramingIsKept) {
    struct Case {
        glm::vec3 half;
        bool manual;
        float distance;
    };
    // Radius 200 asks for 440 and is held at 300; radius 0.1 asks for 0.22 and is raised to 0.5.
    // The third box alone would give about 3.81, well within the bounds, so a distance of 7 shows
    // that the given one was kept.
    for (const Case& c :
         {Case{{200, 0, 0}, false, 300.0f}, Case{{0.1f, 0, 0}, false, 0.5f}, Case{{1, 1, 1}, true, 7.0f}}) {
        SCOPED_TRACE(c.half.x);
        testing_support::LogCapture log("%v");
        ViewerCfg cfg;
        if (c.manual) cfg.distance = 7.0f;
        ViewerApp v{cfg};
        boxed_subject(v.world(), {0, 0, 0}, c.half);
        // These boxes sit at the origin, where a world transform not yet worked out gives the same
        // centre, so framing need not be held off first.
        v.frame(2);
        EXPECT_TRUE(v.rt().framed);
        EXPECT_NE(log.text().find("[viewer] autoframe: center=Vec3(0.0, 0.0, 0.0)"), std::string::npos);
        EXPECT_FLOAT_EQ(orbit(v).distance, c.distance);
        // Manual framing still logs and sets framed, but leaves the target at its default as well
        // as the distance.
        EXPECT_EQ(orbit(v).target, c.manual ? glm::vec3(0, 0.8f, 0) : glm::vec3(0));
    }
}

TEST(ViewerAutoframe, WithoutBoundsItWaitsSilentlyAndTriesAgain) {
    testing_support::LogCapture log("%v");
    ViewerApp v{ViewerCfg{}};
    const Entity root = v.world().spawn(viewer::SubjectTag{}, Transform{});
    v.frame(3);
    EXPECT_FALSE(v.rt().framed);
    EXPECT_EQ(log.text().find("autoframe"), std::string::npos);
    EXPECT_EQ(orbit(v).target, glm::vec3(0, 0.8f, 0));

    // The box goes on the root itself this time, which framing accepts just as it does a child's.
    // One frame is enough because the earlier tries left framed unset.
    v.world().insert(root, engine::Aabb{glm::vec3(0), glm::vec3(0.5f)});
    v.frame();
    EXPECT_TRUE(v.rt().framed);
    EXPECT_EQ(orbit(v).target, glm::vec3(0));
}

TEST(ViewerAutoframe, ItWaitsForEverySubjectToBeWired) {
    ViewerApp v{one("models/still.glb")};  // no player: wired only when given up on
    // The box is there from the start, so only the count of wired subjects, 0 of 1, can be what
    // holds framing back.
    boxed_subject(v.world(), {0, 1, 0}, glm::vec3(0.5f));
    v.frame(3);
    EXPECT_EQ(v.rt().wired, 0u);
    EXPECT_FALSE(v.rt().framed);
}

// Whole numbers keep a ".0", and the exponent form starts below 0.0001 and at 1e16: 0.0001 and
// 1e15 are still written out, while 1e-5 and 1e16 are not. The autoframe log lines matched above
// print their centre in this form.
TEST(ViewerDebugText, NumbersTakeTheirShortestReadableForm) {
    const std::vector<std::pair<float, const char*>> cases = {
        {0.0f, "0.0"},           {1.0f, "1.0"},
        {0.1f, "0.1"},           {1e-5f, "1e-5"},
        {0.0001f, "0.0001"},     {1e16f, "1e16"},
        {-2.5f, "-2.5"},         {1.5e-7f, "1.5e-7"},
        {123456.7f, "123456.7"}, {1e15f, "1000000000000000.0"},
        {0.87f, "0.87"},         {-0.000123f, "-0.000123"},
    };
    for (const auto& [v, text] : cases) EXPECT_EQ(viewer::debug_f32(v), text) << v;
    EXPECT_EQ(viewer::debug_vec3({0, 1, -2.5f}), "Vec3(0.0, 1.0, -2.5)");
}

}  // namespace
