/*
 * Builds the humanoid's body parts into a MeshBuilder, taking limb positions from one shared
 * skeleton and torso widths from one radius table. Each part saves the builder's bone mask, sets
 * its own, emits its shapes and puts the old mask back, so a part leaves no bone state behind for
 * the next. Material is not handled that way: face picks its own and leaves the lip material
 * active, while the other parts draw in whatever the caller set. A positive g widens a shape,
 * which lets clothing sit over the same body part.
 */
#include "figure.hpp"

#include <glm/gtc/matrix_transform.hpp>

#include "style.hpp"

namespace assetgen::fig {

namespace {
// The skeleton is built on the first call and reused afterwards, so every joint lookup reads the
// same pose.
const Skeleton& rig() {
    static const Skeleton s = make_skeleton();
    return s;
}
vec3 lerp3(vec3 a, vec3 b, float t) { return a + (b - a) * t; }
J pick(float side, J l, J r) { return side > 0 ? l : r; }
}  // namespace

vec3 joint(J j) { return rig().pos[static_cast<std::size_t>(j)]; }

// Scales by 1.12 about y = 1.455: that height stays put, while the crown at 1.688 rises to about
// 1.716.
mat4 head_frame() {
    return glm::translate(mat4(1.0f), vec3(0, 1.455f, 0)) * glm::scale(mat4(1.0f), vec3(1.12f)) *
           glm::translate(mat4(1.0f), vec3(0, -1.455f, 0));
}

mat4 fist_frame(float side) {
    // right: y → −x (fingers), x → +y (back of hand), z → +z (thumb)
    mat4 m(1.0f);
    m[0] = vec4(0, 1, 0, 0);
    m[1] = vec4(-1, 0, 0, 0);
    m[2] = vec4(0, 0, 1, 0);
    m[3] = vec4(joint(HandR), 1);
    // The left frame is the HandR frame mirrored across x = 0, not one read from HandL, so it
    // matches the left wrist only while the rig is symmetric.
    if (side > 0) m = glm::scale(mat4(1.0f), vec3(-1, 1, 1)) * m;
    return m;
}

void head(MeshBuilder& mb, float g) {
    const std::uint32_t keep = mb.bones();
    mb.bones(kHeadBones);
    std::vector<vec2> prof = {{0.0f, 1.455f},   {0.055f, 1.462f}, {0.082f, 1.50f}, {0.097f, 1.565f},
                              {0.094f, 1.625f}, {0.066f, 1.672f}, {0.0f, 1.688f}};
    for (auto& p : prof) {
        // Points on the axis keep x = 0, so the profile still closes at the crown and under the
        // skull.
        if (p.x > 0) p.x += g;
        // Heights stretch about 1.57 to follow the wider radius. With g = 0.01 the factor is 1.08
        // and the crown moves from 1.688 to about 1.697, close to g outward.
        p.y = 1.57f + (p.y - 1.57f) * (1.0f + g * 8.0f);
    }
    mb.push(head_frame() * glm::translate(mat4(1.0f), vec3(0, 0, 0.012f)));
    mb.lathe(prof, 8, vec2(1.0f, 1.06f));
    mb.pop();
    mb.bones(keep);
}

void face(MeshBuilder& mb, bool female) {
    const std::uint32_t keep = mb.bones();
    mb.bones(kHeadBones);
    mb.push(head_frame());
    for (float s : {-1.0f, 1.0f}) {
        mb.mat(mat("Eye_White", 0xF2EEE8, 0.4f));
        mb.box(vec3(s * 0.037f, 1.575f, 0.106f), vec3(female ? 0.02f : 0.018f, female ? 0.014f : 0.012f, 0.005f));
        mb.mat(mat_eye());
        // The iris sits 3 mm further forward than the white at the same thickness, so it shows in
        // front of it.
        mb.box(vec3(s * 0.035f, 1.575f, 0.109f), vec3(0.009f, female ? 0.012f : 0.011f, 0.005f));
    }
    mb.mat(mat_skin());
    mb.cone(vec3(0, 1.53f, 0.104f), vec3(0, 1.545f, 0.135f), 0.02f, 4, 0.7f);
    for (float s : {-1.0f, 1.0f}) mb.box(vec3(s * 0.1f, 1.56f, 0.005f), vec3(0.012f, 0.03f, 0.02f));
    mb.mat(mat_lip());
    mb.box(vec3(0, 1.505f, 0.098f), vec3(female ? 0.024f : 0.028f, 0.006f, 0.006f));
    mb.pop();
    mb.bones(keep);
}

void neck(MeshBuilder& mb, float g) {
    const std::uint32_t keep = mb.bones();
    mb.bones(bit(Neck) | bit(Head) | bit(Spine));
    mb.tube(vec3(0, 1.35f, 0), vec3(0, 1.49f, 0.006f), 0.047f + g, 0.043f + g, 6);
    mb.bones(keep);
}

namespace {
// Interpolates linearly between table rows and holds the end values outside them. A male at y =
// 1.00 lies halfway between 0.148 and 0.142 and gets 0.145.
float chest_r(bool female, float y) {
    // radius profile of the upper body (x half-width before squash)
    struct K {
        float y, m, f;
    };
    // Rows must rise in y, because the search takes the first row at or above the height.
    static const K k[] = {{0.78f, 0.13f, 0.14f},   {0.86f, 0.145f, 0.16f},  {0.95f, 0.148f, 0.162f},
                          {1.05f, 0.142f, 0.122f}, {1.17f, 0.165f, 0.138f}, {1.29f, 0.19f, 0.152f},
                          {1.36f, 0.175f, 0.142f}, {1.41f, 0.07f, 0.06f}};
    const int n = static_cast<int>(sizeof(k) / sizeof(k[0]));
    if (y <= k[0].y) return female ? k[0].f : k[0].m;
    for (int i = 0; i + 1 < n; ++i) {
        if (y <= k[i + 1].y) {
            const float t = (y - k[i].y) / (k[i + 1].y - k[i].y);
            const float a = female ? k[i].f : k[i].m, b = female ? k[i + 1].f : k[i + 1].m;
            return a + (b - a) * t;
        }
    }
    return female ? k[n - 1].f : k[n - 1].m;
}

void torso_band(MeshBuilder& mb, bool female, float g, float y0, float y1, bool cap_bottom, bool cap_top) {
    // These are the heights of the chest_r table. A row added there is needed here too, or a band
    // spanning it would cut straight across the new bend.
    static const float ys[] = {0.78f, 0.86f, 0.95f, 1.05f, 1.17f, 1.29f, 1.36f, 1.41f};
    std::vector<vec2> prof;
    prof.emplace_back(chest_r(female, y0) + g, y0);
    for (float y : ys) {
        // The margin drops a table height that coincides with y0 or y1, which would otherwise give
        // two rings at one height.
        if (y > y0 + 1e-3f && y < y1 - 1e-3f) prof.emplace_back(chest_r(female, y) + g, y);
    }
    prof.emplace_back(chest_r(female, y1) + g, y1);
    // Flatter front and back than sides.
    mb.lathe(prof, 8, vec2(1.0f, 0.64f + g), 0.5f, cap_bottom, cap_top);
}
}  // namespace

void chest(MeshBuilder& mb, bool female, float g, float y0, float y1) {
    const std::uint32_t keep = mb.bones();
    mb.bones(kTorsoBones);
    torso_band(mb, female, g, y0, y1, true, true);
    // The bust is added only to a band that spans its middle, so a narrow strip such as a hem does
    // not draw it again.
    if (female && y0 < 1.2f && y1 > 1.26f) {
        for (float s : {-1.0f, 1.0f})
            mb.ellipsoid(vec3(s * 0.062f, 1.215f, 0.066f + g), vec3(0.058f + g, 0.055f + g, 0.046f + g), 3, 6);
    }
    mb.bones(keep);
}

void pelvis(MeshBuilder& mb, bool female, float g, float y0, float y1) {
    const std::uint32_t keep = mb.bones();
    mb.bones(bit(Hips) | bit(Spine) | bit(LegL) | bit(LegR));
    torso_band(mb, female, g, y0, y1, true, true);
    mb.bones(keep);
}

void upper_arm(MeshBuilder& mb, float side, bool female, float g, float t0, float t1) {
    const std::uint32_t keep = mb.bones();
    mb.bones(side > 0 ? kArmLBones : kArmRBones);
    // The start is pulled 3 cm inward from the shoulder joint so that the arm begins inside the
    // torso.
    const vec3 a = joint(pick(side, ArmL, ArmR)) + vec3(-side * 0.03f, 0, 0), b = joint(pick(side, ForeL, ForeR));
    const float k = female ? 0.86f : 1.0f;
    const float ra = 0.062f * k, rb = 0.047f * k;
    mb.tube(lerp3(a, b, t0), lerp3(a, b, t1), ra + (rb - ra) * t0 + g, ra + (rb - ra) * t1 + g, 6, 0.9f);
    // The shoulder ball belongs to the start of the arm; a piece starting further down, such as a
    // cuff, goes without it.
    if (t0 <= 0.0f)
        mb.ellipsoid(a + vec3(side * 0.01f, -0.005f, 0), vec3(0.066f * k + g, 0.064f * k + g, 0.06f * k + g), 3, 6);
    mb.bones(keep);
}

void forearm(MeshBuilder& mb, float side, bool female, float g, float t0, float t1) {
    const std::uint32_t keep = mb.bones();
    mb.bones(side > 0 ? kArmLBones : kArmRBones);
    const vec3 a = joint(pick(side, ForeL, ForeR)), b = joint(pick(side, HandL, HandR));
    const float k = female ? 0.86f : 1.0f;
    const float ra = 0.047f * k, rb = 0.034f * k;
    mb.tube(lerp3(a, b, t0), lerp3(a, b, t1), ra + (rb - ra) * t0 + g, ra + (rb - ra) * t1 + g, 6, 0.85f);
    mb.bones(keep);
}

void hand(MeshBuilder& mb, float side, float g) {
    const std::uint32_t keep = mb.bones();
    mb.bones(side > 0 ? (bit(ForeL) | bit(HandL)) : (bit(ForeR) | bit(HandR)));
    const vec3 w = joint(pick(side, HandL, HandR));
    mb.box(w + vec3(side * 0.07f, -0.004f, 0.0f), vec3(0.062f + g, 0.021f + g, 0.041f + g));
    mb.beam(w + vec3(side * 0.025f, -0.01f, 0.03f), w + vec3(side * 0.07f, -0.012f, 0.07f), 0.024f + g, 0.022f + g,
            vec3(0, 1, 0));
    mb.bones(keep);
}

void thigh(MeshBuilder& mb, float side, bool female, float g, float t0, float t1) {
    const std::uint32_t keep = mb.bones();
    mb.bones(bit(Hips) | (side > 0 ? kLegLBones : kLegRBones));
    const float x = side * (female ? 0.095f : 0.09f);
    // The top is a fixed hip point rather than a joint, so changes to the rig's leg joints do not
    // move it.
    const vec3 a(x, 0.93f, 0), b = joint(pick(side, ShinL, ShinR));
    const float ra = female ? 0.1f : 0.094f, rb = 0.062f;
    mb.tube(lerp3(a, b, t0), lerp3(a, b, t1), ra + (rb - ra) * t0 + g, ra + (rb - ra) * t1 + g, 7, 0.95f);
    mb.bones(keep);
}

void shin(MeshBuilder& mb, float side, bool female, float g, float t0, float t1) {
    const std::uint32_t keep = mb.bones();
    mb.bones(side > 0 ? kLegLBones : kLegRBones);
    const vec3 a = joint(pick(side, ShinL, ShinR)), b = joint(pick(side, FootL, FootR)) + vec3(0, -0.01f, 0);
    const float ra = female ? 0.06f : 0.064f, rb = 0.044f;
    mb.tube(lerp3(a, b, t0), lerp3(a, b, t1), ra + (rb - ra) * t0 + g, ra + (rb - ra) * t1 + g, 6, 0.95f);
    mb.bones(keep);
}

void foot(MeshBuilder& mb, float side, float g) {
    const std::uint32_t keep = mb.bones();
    mb.bones(side > 0 ? (bit(ShinL) | bit(FootL)) : (bit(ShinR) | bit(FootR)));
    const vec3 f = joint(pick(side, FootL, FootR));
    // Centre height and half height both grow by g / 2, so the sole stays at y = 0 and a boot
    // thickens upward.
    mb.box(vec3(f.x, 0.045f + g * 0.5f, 0.05f), vec3(0.046f + g, 0.045f + g * 0.5f, 0.105f + g));
    mb.box(vec3(f.x, 0.075f, -0.005f), vec3(0.04f + g, 0.04f + g, 0.05f + g));
    mb.bones(keep);
}

}  // namespace assetgen::fig
