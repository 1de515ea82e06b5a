#pragma once
// Clip library: the twelve player clips and the three monster clips, all as
// pose functions of phase so loops close exactly.
#include <vector>

#include "rig.hpp"

namespace assetgen {

// The shared clip file's twelve clips in index order.
std::vector<ClipSpec> player_clips();

struct MobStyle {
    float stride = 24.0f;     // thigh swing, degrees
    float arm_swing = 18.0f;  // arm swing while walking
    float arm_down = 72.0f;   // rest angle of the arms below the T-pose
    float hunch = 0.0f;       // forward lean of the spine
    float walk_time = 1.0f;
    float idle_time = 2.6f;
    bool two_handed = false;  // attack with both arms overhead
    bool floats = false;      // no steps: hovers and sways
    bool heavy = false;       // slow, stomping gait
};

// attack, idle, walk (indices 0, 1, 2 of each monster file).
std::vector<ClipSpec> monster_clips(const MobStyle& s);

// The stored standing pose of a monster (what corpses show).
Pose monster_rest(const MobStyle& s);

Pose blend(const Pose& a, const Pose& b, float t);
Pose relaxed_pose();
}  // namespace assetgen
