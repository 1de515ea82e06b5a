/*
 * Checks the mapping between world points and logical viewport pixels in both directions, and the
 * conversion of sRGB colours to linear and back. The projection tests start from one shared camera
 * and change its transform, target size or viewport rectangle before calling. Both mappings return
 * an optional, so a test either expects it to be empty or reads the pixel or ray inside.
 */
#include "engine/render/camera.hpp"
#include "engine/render/color.hpp"

#include <gtest/gtest.h>
#include <glm/gtc/matrix_transform.hpp>

#include <limits>

using namespace engine;

namespace {
// A camera at (0, 0, 10) looking down −z with an 800 × 600 logical target.
CameraView front_camera() {
    CameraView c;
    c.world_from_camera = glm::translate(glm::mat4(1.0f), glm::vec3(0, 0, 10));
    c.target_logical_size = {800, 600};
    return c;
}
void expect_projection_near(glm::vec2 a, glm::vec2 b, float eps = 1e-3f) {
    EXPECT_NEAR(a.x, b.x, eps);
    EXPECT_NEAR(a.y, b.y, eps);
}
}  // namespace

TEST(WorldToViewport, CentreAndOrientation) {
    const CameraView c = front_camera();
    expect_projection_near(*world_to_viewport(c, {0, 0, 0}), {400, 300});
    const auto up_right = world_to_viewport(c, {1, 1, 0});
    ASSERT_TRUE(up_right);
    EXPECT_GT(up_right->x, 400.0f);  // +x is right
    EXPECT_LT(up_right->y, 300.0f);  // +y is up, so towards the top (smaller y)
}

TEST(WorldToViewport, FailuresAndOffScreen) {
    CameraView c = front_camera();
    EXPECT_FALSE(world_to_viewport(c, {0, 0, 20}));      // behind
    EXPECT_FALSE(world_to_viewport(c, {0, 0, 10}));      // at the eye: w = 0
    EXPECT_FALSE(world_to_viewport(c, {0, 0, 9.95f}));   // nearer than the near plane
    // The eye is at z = 10, so this point is 2010 units ahead.
    EXPECT_FALSE(world_to_viewport(c, {0, 0, -2000}));   // beyond the far plane
    const auto off = world_to_viewport(c, {100, 0, 0});  // far to the right: still a result
    ASSERT_TRUE(off);
    EXPECT_GT(off->x, 800.0f);
    c.target_logical_size = {0, 600};
    EXPECT_FALSE(world_to_viewport(c, {0, 0, 0}));
    // A usable size is put back first, so that only the NaN can make the next call fail.
    c.target_logical_size = {800, 600};
    EXPECT_FALSE(world_to_viewport(c, {std::numeric_limits<float>::quiet_NaN(), 0, 0}));
}

TEST(WorldToViewport, ViewportRectOffsetsResult) {
    CameraView c = front_camera();
    c.viewport_min = glm::vec2(100, 50);
    c.viewport_size = glm::vec2(200, 100);
    // The origin lies on the view axis, so it lands in the middle of the rectangle: 100 + 200 / 2
    // = 200 and 50 + 100 / 2 = 100.
    expect_projection_near(*world_to_viewport(c, {0, 0, 0}), {200, 100});
}

TEST(ViewportToWorld, RayThroughCentreAndRoundTrip) {
    CameraView c = front_camera();
    // lookAt gives camera-from-world, hence the inverse.
    c.world_from_camera = glm::inverse(glm::lookAt(glm::vec3(3, 4, 5), glm::vec3(0, 0, 0), glm::vec3(0, 1, 0)));
    const auto centre = viewport_to_world(c, {400, 300});
    ASSERT_TRUE(centre);
    EXPECT_NEAR(glm::length(centre->direction), 1.0f, 1e-5f);
    const glm::vec3 towards_origin = glm::normalize(glm::vec3(-3, -4, -5));
    // For unit vectors a dot product of 1 means the same direction, which is why the length is
    // checked first.
    EXPECT_NEAR(glm::dot(centre->direction, towards_origin), 1.0f, 1e-4f);

    // Any pixel's ray passes through the world points that project to it.
    for (const glm::vec2 px : {glm::vec2(0, 0), glm::vec2(799, 10), glm::vec2(123, 456)}) {
        const auto ray = viewport_to_world(c, px);
        ASSERT_TRUE(ray);
        // The distance along the ray is free, but it must lie between the near and far planes or
        // the way back gives no result.
        const auto back = world_to_viewport(c, ray->at(7.0f));
        ASSERT_TRUE(back);
        expect_projection_near(*back, px, 0.05f);
    }
    c.target_logical_size = {800, 0};
    EXPECT_FALSE(viewport_to_world(c, {1, 1}));
}

TEST(Color, SrgbToLinearKeepsAlphaAndHighValues) {
    const Color c = Color::srgb(0.5f, 1.0f, 2.0f, 0.5f);
    // ((0.5 + 0.055) / 1.055) ^ 2.4 = 0.21404.
    EXPECT_NEAR(c.linear.r, 0.21404f, 1e-4f);
    EXPECT_FLOAT_EQ(c.linear.g, 1.0f);
    EXPECT_GT(c.linear.b, 1.0f);  // not clamped
    EXPECT_FLOAT_EQ(c.linear.a, 0.5f);
    EXPECT_NEAR(c.to_srgba().b, 2.0f, 1e-4f);
}
