#pragma once
// Body parts of the shared humanoid in bind (T-pose) model space. g inflates a
// part outward, so clothing and armour reuse the same shapes over the body.
#include "kit.hpp"
#include "rig.hpp"

namespace assetgen::fig {

// side: +1 left (+x), -1 right.
void head(MeshBuilder& mb, float g = 0.0f);
void face(MeshBuilder& mb, bool female);  // eyes, nose, ears, mouth
void neck(MeshBuilder& mb, float g = 0.0f);
void chest(MeshBuilder& mb, bool female, float g = 0.0f, float y0 = 1.0f, float y1 = 1.41f);
void pelvis(MeshBuilder& mb, bool female, float g = 0.0f, float y0 = 0.80f, float y1 = 1.02f);
// Limb parts between fractions t0..t1 of the bone.
void upper_arm(MeshBuilder& mb, float side, bool female, float g = 0.0f, float t0 = 0.0f, float t1 = 1.0f);
void forearm(MeshBuilder& mb, float side, bool female, float g = 0.0f, float t0 = 0.0f, float t1 = 1.0f);
void hand(MeshBuilder& mb, float side, float g = 0.0f);
void thigh(MeshBuilder& mb, float side, bool female, float g = 0.0f, float t0 = 0.0f, float t1 = 1.0f);
void shin(MeshBuilder& mb, float side, bool female, float g = 0.0f, float t0 = 0.0f, float t1 = 1.0f);
void foot(MeshBuilder& mb, float side, float g = 0.0f);

// Key points of the shared rig in model space.
vec3 joint(J j);
// The head is drawn a little larger than life, about the base of the skull,
// so it reads at game distance; hair and helmets use the same frame.
mat4 head_frame();
// Right-hand "fist" frame: origin at the wrist, +y to the fingertips, +x the
// back of the hand, +z the thumb (the left one mirrors it).
mat4 fist_frame(float side);

}  // namespace assetgen::fig
