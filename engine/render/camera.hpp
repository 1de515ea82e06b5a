#pragma once
// Cameras: order, clear colour, projection, target (the window or an image)
// and the two conversions between the world and the viewport.

#include "engine/render/color.hpp"
#include "engine/render/image.hpp"

#include <glm/glm.hpp>
#include <glm/gtc/constants.hpp>

#include <memory>
#include <optional>

namespace engine {

struct PerspectiveProjection {
    float fov = glm::pi<float>() / 4.0f;  // vertical, radians
    float near_plane = 0.1f;
    float far_plane = 1000.0f;
    // OpenGL clip space (depth −1..1). An aspect that is not positive and
    // finite gives 1.
    glm::mat4 matrix(float aspect_ratio) const;
};

enum class ClearColorKind : std::uint8_t { Default, Custom, None };
struct ClearColorConfig {
    ClearColorKind kind = ClearColorKind::Default;  // Default: the global clear colour
    Color color;
    static ClearColorConfig custom(Color c) { return {ClearColorKind::Custom, c}; }
    static ClearColorConfig none() { return {ClearColorKind::None, {}}; }
};

// A sub-rectangle of the target, in physical pixels, origin top left.
struct Viewport {
    glm::uvec2 physical_position{0};
    glm::uvec2 physical_size{0};
};

struct Camera {
    int order = 0;  // lower first; later cameras draw over earlier ones on one target
    bool is_active = true;
    ClearColorConfig clear_color;
    // Null: the primary window. Otherwise an image made with
    // Image::new_render_target that others can sample.
    std::shared_ptr<Image> target;
    std::optional<Viewport> viewport;
};

// On a camera: surfaces fade linearly into `color` between `start` and `end`
// world units from the camera (materials with fog_enabled; an end at or
// before the start is a sharp wall at `start`).
struct DistanceFog {
    Color color = Color::srgb(0.3f, 0.3f, 0.3f);
    float start = 0.0f;
    float end = 100.0f;
    static DistanceFog linear(Color color, float start, float end) { return {color, start, end}; }
    friend bool operator==(const DistanceFog&, const DistanceFog&) = default;
};

// Every camera draws into an HDR (RGBA16F) image before tone mapping; this
// marker lets a camera entity say so and changes nothing.
struct Hdr {};

struct Ray3d {
    glm::vec3 origin{0.0f};
    glm::vec3 direction{0.0f, 0.0f, -1.0f};  // unit length
    glm::vec3 at(float t) const { return origin + direction * t; }
};

// What the conversions need to know about one camera.
struct CameraView {
    glm::mat4 world_from_camera{1.0f};  // the camera's global transform
    PerspectiveProjection projection;
    glm::vec2 target_logical_size{0.0f};     // the whole target, logical pixels
    std::optional<glm::vec2> viewport_min;   // logical, when the camera has a viewport
    std::optional<glm::vec2> viewport_size;  // logical
};

// Logical pixels with the origin at the target's top left. Fails when the
// point is behind the camera (clip w ≤ 0), outside the depth range or when
// the viewport has no size; off screen in x or y is not a failure.
std::optional<glm::vec2> world_to_viewport(const CameraView& camera, glm::vec3 world_point);

// world_to_viewport for many points of one view: the matrices are worked out
// once, the results are the same.
class ViewportProjection {
public:
    explicit ViewportProjection(const CameraView& camera);
    std::optional<glm::vec2> operator()(glm::vec3 world_point) const;

private:
    std::optional<glm::vec2> min_;
    glm::vec2 size_{0.0f};
    glm::mat4 clip_from_world_{1.0f};
};
// The ray from the camera's near plane through a viewport point.
std::optional<Ray3d> viewport_to_world(const CameraView& camera, glm::vec2 viewport_point);

}  // namespace engine
