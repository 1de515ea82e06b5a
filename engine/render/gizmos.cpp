/*
 * Approximates a circle by a closed chain of straight lines and a sphere by three such circles, so
 * a default sphere adds 3 × 32 = 96 lines.
 */
#include "engine/render/gizmos.hpp"

#include <glm/gtc/constants.hpp>

#include <cmath>

namespace engine {

void Gizmos::circle(glm::vec3 center, glm::vec3 normal, float radius, Color color, unsigned segments) {
    if (segments < 3) segments = 3;
    const float length = glm::length(normal);
    // Negated so that a NaN length, which fails every comparison, is rejected along with zero.
    if (!(length > 0.0f) || !std::isfinite(length)) return;
    const glm::vec3 n = normal / length;
    // Any two axes perpendicular to the normal span the circle's plane.
    const glm::vec3 helper = std::fabs(n.y) < 0.9f ? glm::vec3(0, 1, 0) : glm::vec3(1, 0, 0);
    // The helper leaves the y axis once |n.y| reaches 0.9, so this cross product never gets close
    // to zero length.
    const glm::vec3 u = glm::normalize(glm::cross(helper, n));
    const glm::vec3 v = glm::cross(n, u);
    auto at = [&](unsigned i) {
        const float a = glm::two_pi<float>() * static_cast<float>(i) / static_cast<float>(segments);
        return center + radius * (std::cos(a) * u + std::sin(a) * v);
    };
    glm::vec3 previous = at(0);
    for (unsigned i = 1; i <= segments; ++i) {
        const glm::vec3 next = at(i);
        line(previous, next, color);
        previous = next;
    }
}

void Gizmos::sphere(glm::vec3 center, float radius, Color color, unsigned segments) {
    circle(center, {1, 0, 0}, radius, color, segments);
    circle(center, {0, 1, 0}, radius, color, segments);
    circle(center, {0, 0, 1}, radius, color, segments);
}

}  // namespace engine
