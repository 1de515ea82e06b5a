/*
 * Converts between world positions and logical pixels on a camera's target, in both directions.
 * Each direction first gets the viewport rectangle, falling back to the whole target, then uses
 * the same projection matrix, so the two stay inverse to each other. Pixel y runs down while
 * clip-space y runs up, hence the flip on both sides. Input that has no meaningful answer gives
 * nullopt.
 */
#include "engine/render/camera.hpp"

#include <glm/gtc/matrix_transform.hpp>

#include <cmath>

namespace engine {
namespace {
bool finite(const glm::vec3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

struct Rect {
    glm::vec2 min, size;
};
std::optional<Rect> viewport_rect(const CameraView& c) {
    Rect r{c.viewport_min.value_or(glm::vec2(0.0f)), c.viewport_size.value_or(c.target_logical_size)};
    // Written as a negated comparison so that a NaN size is rejected too.
    if (!(r.size.x > 0.0f && r.size.y > 0.0f) || !std::isfinite(r.size.x) || !std::isfinite(r.size.y))
        return std::nullopt;
    return r;
}
}  // namespace

glm::mat4 PerspectiveProjection::matrix(float aspect_ratio) const {
    if (!(aspect_ratio > 0.0f) || !std::isfinite(aspect_ratio)) aspect_ratio = 1.0f;
    return glm::perspectiveRH_NO(fov, aspect_ratio, near_plane, far_plane);
}

std::optional<glm::vec2> world_to_viewport(const CameraView& camera, glm::vec3 world_point) {
    return ViewportProjection(camera)(world_point);
}

ViewportProjection::ViewportProjection(const CameraView& camera) {
    const auto rect = viewport_rect(camera);
    // min_ stays empty, which makes operator() return nullopt for every point.
    if (!rect) return;
    min_ = rect->min;
    size_ = rect->size;
    clip_from_world_ = camera.projection.matrix(rect->size.x / rect->size.y) * glm::inverse(camera.world_from_camera);
}

std::optional<glm::vec2> ViewportProjection::operator()(glm::vec3 world_point) const {
    if (!min_) return std::nullopt;
    const glm::vec4 clip = clip_from_world_ * glm::vec4(world_point, 1.0f);
    // Dividing by a negative w would mirror points behind the camera into view.
    if (!(clip.w > 0.0f)) return std::nullopt;
    const glm::vec3 ndc = glm::vec3(clip) / clip.w;
    if (!finite(ndc) || ndc.z < -1.0f || ndc.z > 1.0f) return std::nullopt;
    // With min (100, 0) and size 800×600, ndc (0, 0) lands on (500, 300).
    return *min_ + glm::vec2((ndc.x + 1.0f) * 0.5f, (1.0f - ndc.y) * 0.5f) * size_;
}

std::optional<Ray3d> viewport_to_world(const CameraView& camera, glm::vec2 viewport_point) {
    const auto rect = viewport_rect(camera);
    if (!rect) return std::nullopt;
    const glm::vec2 rel = (viewport_point - rect->min) / rect->size;
    const glm::vec2 ndc(rel.x * 2.0f - 1.0f, 1.0f - rel.y * 2.0f);
    const glm::mat4 world_from_clip =
        camera.world_from_camera * glm::inverse(camera.projection.matrix(rect->size.x / rect->size.y));
    // Depths −1 and 1 are the near and far planes in OpenGL clip space.
    const glm::vec4 n = world_from_clip * glm::vec4(ndc, -1.0f, 1.0f);
    const glm::vec4 f = world_from_clip * glm::vec4(ndc, 1.0f, 1.0f);
    if (n.w == 0.0f || f.w == 0.0f) return std::nullopt;
    const glm::vec3 near_point = glm::vec3(n) / n.w;
    const glm::vec3 far_point = glm::vec3(f) / f.w;
    const glm::vec3 d = far_point - near_point;
    const float len = glm::length(d);
    if (!finite(near_point) || !(len > 0.0f) || !std::isfinite(len)) return std::nullopt;
    return Ray3d{near_point, d / len};
}

}  // namespace engine
