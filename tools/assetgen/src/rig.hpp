#pragma once
// The shared humanoid rig: 18 joints, their bind frames, automatic skin
// weights, poses and clips sampled from pose functions.
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "doc.hpp"

namespace assetgen {

enum J : int {
    Hips,
    Spine,
    Neck,
    Head,
    ShoulderL,
    ArmL,
    ForeL,
    HandL,
    ShoulderR,
    ArmR,
    ForeR,
    HandR,
    LegL,
    ShinL,
    FootL,
    LegR,
    ShinR,
    FootR,
    JointCount
};

constexpr std::uint32_t bit(J j) { return 1u << static_cast<unsigned>(j); }
constexpr std::uint32_t kTorsoBones = bit(Hips) | bit(Spine) | bit(Neck) | bit(ShoulderL) | bit(ShoulderR);
constexpr std::uint32_t kArmLBones = bit(ShoulderL) | bit(ArmL) | bit(ForeL) | bit(HandL);
constexpr std::uint32_t kArmRBones = bit(ShoulderR) | bit(ArmR) | bit(ForeR) | bit(HandR);
constexpr std::uint32_t kLegLBones = bit(LegL) | bit(ShinL) | bit(FootL);
constexpr std::uint32_t kLegRBones = bit(LegR) | bit(ShinR) | bit(FootR);
constexpr std::uint32_t kHeadBones = bit(Head);

extern const std::array<const char*, JointCount> kJointNames;
extern const std::array<int, JointCount> kJointParent;

// Proportions of a humanoid. The defaults are the shared player rig; monsters
// use their own.
struct Build {
    float hip_y = 0.92f, spine_y = 1.04f, neck_y = 1.38f, head_y = 1.46f;
    float shoulder_y = 1.34f, shoulder_x = 0.05f, arm_x = 0.17f, fore_x = 0.43f, hand_x = 0.67f;
    float leg_x = 0.09f, leg_y = 0.90f, shin_y = 0.49f, shin_z = 0.01f, foot_y = 0.08f;
    float hand_len = 0.16f, foot_len = 0.17f, head_len = 0.26f;
    Build scaled(float k) const;
};

struct Skeleton {
    std::array<vec3, JointCount> pos{};   // model-space bind positions
    std::array<quat, JointCount> rot{};   // model-space bind rotations
    std::array<vec3, JointCount> tail{};  // end of each bone's segment (for weights)
    mat4 world(int j) const;
};

Skeleton make_skeleton(const Build& b = Build{});

// Joint nodes in a document: node index per joint and the armature node.
struct RigNodes {
    int armature = -1;
    std::array<int, JointCount> joint{};
    int skin = -1;
};

// "Armature" → hips → ... with bind local transforms, and a skin over the 18
// joints in J order. names lets a rig use other joint names.
RigNodes add_rig(Document& doc, const Skeleton& sk, const std::array<std::string, JointCount>* names = nullptr);

// Weights by nearest bone segment among each vertex's candidate joints.
void skin_mesh(Mesh& mesh, const Skeleton& sk);

// A pose: per joint a rotation in model axes applied at the joint as if its
// parent were in bind pose, plus a hips offset.
struct Pose {
    std::array<quat, JointCount> d{};
    vec3 hips{0.0f};
    Pose();
    // Right-side rotation by Euler degrees; the left side gets the mirror.
    Pose& set(J j, vec3 euler_deg);
    Pose& add(J j, vec3 euler_deg);
};

vec3 mirror_euler(vec3 e);
J mirror_joint(J j);

// Local transform of every joint under a pose.
std::array<quat, JointCount> pose_local_rotations(const Skeleton& sk, const Pose& p);
std::array<mat4, JointCount> pose_world(const Skeleton& sk, const Pose& p);
// Skinning matrices (posed world × inverse bind).
std::array<mat4, JointCount> pose_skinning(const Skeleton& sk, const Pose& p);
// Mesh with its skinned vertices moved to the pose (normals recomputed flat).
Mesh bake_pose(const Mesh& m, const Skeleton& sk, const Pose& p);

struct ClipSpec {
    std::string name;
    float duration = 1.0f;
    int keys = 25;  // first and last key equal for loops
    std::function<Pose(float phase)> at;
};

Animation sample_clip(const ClipSpec& c, const Skeleton& sk, const RigNodes& rig);

}  // namespace assetgen
