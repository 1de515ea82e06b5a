/*
 * Blends a vertex's joint matrices by weight and applies the result to its position or normal.
 * Both public functions go through one helper, so they agree on the pose.
 */
#include "engine/anim/skinning.hpp"

#include "engine/render/mesh.hpp"

#include <algorithm>

namespace engine {

namespace {
glm::mat4 skin_matrix(const Mesh& mesh, std::size_t v, std::span<const glm::mat4> joints) {
    // Identity leaves the vertex as stored. The empty check also keeps the size minus 1 below from
    // wrapping around.
    if (v >= mesh.joint_indices.size() || v >= mesh.joint_weights.size() || joints.empty()) return glm::mat4(1.0f);
    const glm::u16vec4 j = mesh.joint_indices[v];
    const glm::vec4 w = mesh.joint_weights[v];
    glm::mat4 m(0.0f);
    for (int k = 0; k < 4; ++k) {
        // Same clamp as the vertex stage: an index past the end uses the last joint.
        const std::size_t idx = std::min<std::size_t>(j[k], std::min(joints.size(), kMaxJoints) - 1);
        m += w[k] * joints[idx];
    }
    return m;
}
}  // namespace

glm::vec3 skin_position(const Mesh& mesh, std::size_t vertex, std::span<const glm::mat4> joint_matrices) {
    if (vertex >= mesh.positions.size()) return glm::vec3(0.0f);
    return glm::vec3(skin_matrix(mesh, vertex, joint_matrices) * glm::vec4(mesh.positions[vertex], 1.0f));
}

glm::vec3 skin_normal(const Mesh& mesh, std::size_t vertex, std::span<const glm::mat4> joint_matrices) {
    if (vertex >= mesh.normals.size()) return glm::vec3(0.0f);
    const glm::mat3 m(skin_matrix(mesh, vertex, joint_matrices));
    // The inverse transpose keeps a normal perpendicular to its surface under uneven scale, where
    // the matrix itself would tilt it.
    const glm::vec3 n = glm::transpose(glm::inverse(m)) * mesh.normals[vertex];
    const float len = glm::length(n);
    return len > 0.0f ? n / len : n;
}

}  // namespace engine
