/*
 * Turns grips, each a bone with an offset, Euler angles and a scale, into matrices, and holds the
 * fixed grips for held and worn items. store_through builds on grip_matrix and the bind skeleton.
 */
#include "grips.hpp"

#include <glm/gtc/matrix_transform.hpp>

#include "kit.hpp"

namespace assetgen {

mat4 grip_matrix(const Grip& g) {
    return glm::translate(mat4(1.0f), g.t) * rot_euler(g.r) * glm::scale(mat4(1.0f), vec3(g.s));
}

namespace grip {
const Grip sword{HandR, {-0.03f, 0.21f, 0.417f}, {1.41f, 1.682f, -0.151f}, 1.0f};
const Grip dagger{HandR, {-0.02f, 0.14f, 0.217f}, {1.66f, 1.582f, -0.401f}, 1.0f};
const Grip staff{HandR, {0.0f, 0.0f, 0.0f}, {0.272f, -0.377f, -0.862f}, 1.0f};
const Grip axe{HandR, {-0.006f, 0.18f, 0.26f}, {-1.95f, -0.07f, -3.071f}, 0.85f};
const Grip pickaxe{HandR, {0.013f, 0.15f, 0.281f}, {-4.926f, 0.27f, -0.134f}, 0.85f};
const Grip shield{HandL, {-0.05f, 0.04f, -0.02f}, {0.0f, -1.985f, 1.571f}, 0.9f};
}  // namespace grip

// Left and right rows mirror each other: the x offset and the z angle change sign and the other
// values stay equal, so edit them in pairs.
const std::array<Grip, 16> kMounts = {{
    {Neck, {0, 0.147f, 0.02f}, {-0.294f, 0, 0}, 0.45f},
    {Spine, {0, -0.121f, -0.014f}, {0.226f, 0, 0}, 0.9f},
    {ArmL, {-0.044f, 0.302f, 0.025f}, {0.03f, 0, 1.571f}, 0.85f},
    {ArmR, {0.044f, 0.302f, 0.025f}, {0.03f, 0, -1.571f}, 0.85f},
    {Spine, {0, -0.127f, 0.148f}, {0.226f, 0, 0}, 0.9f},
    {LegL, {0.14f, 0.211f, -0.026f}, {3.1415927f, 0, 0}, 0.85f},
    {LegR, {-0.14f, 0.211f, -0.026f}, {3.1415927f, 0, 0}, 0.85f},
    {ShinL, {0.12f, 0.139f, -0.042f}, {3.029f, 0, 0}, 0.85f},
    {ShinR, {-0.12f, 0.139f, -0.042f}, {3.029f, 0, 0}, 0.85f},
    {Hips, {0, 0.016f, 0.087f}, {-0.286f, 0, 0}, 0.85f},
    {FootL, {0.103f, 0.059f, -0.045f}, {-2.036f, 0, 0}, 0.85f},
    {FootR, {-0.103f, 0.059f, -0.045f}, {-2.036f, 0, 0}, 0.85f},
    {HandL, {0, 0.117f, 0.005f}, {0, 0, 1.571f}, 0.8f},
    {HandR, {0, 0.117f, 0.005f}, {0, 0, -1.571f}, 0.8f},
    {ForeL, {0, 0.186f, -0.003f}, {-0.031f, 0, 1.571f}, 0.8f},
    {ForeR, {0, 0.186f, -0.003f}, {-0.031f, 0, -1.571f}, 0.8f},
}};

// Hanging the stored piece on bone and grip multiplies by the same matrix again, which cancels
// this inverse. A grip scale of 0.85 therefore stores the piece about 1.18 times larger. The scale
// must not be zero.
mat4 store_through(const Grip& g) {
    static const Skeleton sk = make_skeleton();
    return glm::inverse(sk.world(g.bone) * grip_matrix(g));
}

}  // namespace assetgen
