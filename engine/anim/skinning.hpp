#pragma once
// Skinning on the CPU, as the renderer's vertex stage does it, for code that
// needs skinned positions (tests, picking). The joint matrices come from
// skin_joint_matrices (render_plugin.hpp): world(joint) · inverse bind, a
// joint that is gone counting as identity, at most kMaxJoints.

#include "engine/render/render_plugin.hpp"

#include <glm/glm.hpp>

#include <cstddef>
#include <span>

namespace engine {

class Mesh;

// The skinned position and normal of one vertex (world space). A mesh without
// joint data gives them unchanged.
glm::vec3 skin_position(const Mesh& mesh, std::size_t vertex, std::span<const glm::mat4> joint_matrices);
glm::vec3 skin_normal(const Mesh& mesh, std::size_t vertex, std::span<const glm::mat4> joint_matrices);

}  // namespace engine
