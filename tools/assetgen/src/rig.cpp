/*
 * Builds a humanoid skeleton from body measurements, writes it into a document as nodes and a
 * skin, binds meshes to it, and turns poses into matrices or sampled animation. make_skeleton
 * gives joint positions and rotations in model space; add_rig and the pose functions convert them
 * to parent-relative values with the same formula, so exported nodes and baked poses agree. Joint
 * order ties it together: the name and parent tables, the skin's joint list and the vertex joint
 * indices all use the same numbering. A mesh must pass through skin_mesh before bake_pose can
 * deform it.
 */
#include "rig.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <glm/gtc/matrix_transform.hpp>

#include "kit.hpp"

namespace assetgen {

const std::array<const char*, JointCount> kJointNames = {
    "hips",  "spine_pivot", "neck",   "head",        "shoulder_l", "arm_l",  "fore_l",      "hand_l", "shoulder_r",
    "arm_r", "fore_r",      "hand_r", "leg_l_pivot", "shin_l",     "foot_l", "leg_r_pivot", "shin_r", "foot_r"};

// Parents come before their children, and Hips, marked -1, is the only root. add_rig and
// pose_world rely on this: they make one forward pass and read the parent's result while handling
// the child.
const std::array<int, JointCount> kJointParent = {-1,        Hips, Spine, Neck, Spine, ShoulderL, ArmL, ForeL, Spine,
                                                  ShoulderR, ArmR, ForeR, Hips, LegL,  ShinL,     Hips, LegR,  ShinR};

namespace {
constexpr float kPi = 3.14159265358979f;
// Takes degrees; the axis must have unit length, as glm::angleAxis does not normalise it.
quat axis_angle(float deg_, vec3 axis) { return glm::angleAxis(deg_ * kPi / 180.0f, axis); }
}  // namespace

// The pointers aim into the copy b, so the original stays untouched. Only the listed measurements
// are scaled, so a new length in Build has to be added here or it will keep its old size.
Build Build::scaled(float k) const {
    Build b = *this;
    for (float* f :
         {&b.hip_y, &b.spine_y, &b.neck_y, &b.head_y, &b.shoulder_y, &b.shoulder_x, &b.arm_x, &b.fore_x, &b.hand_x,
          &b.leg_x, &b.leg_y, &b.shin_y, &b.shin_z, &b.foot_y, &b.hand_len, &b.foot_len, &b.head_len}) {
        *f *= k;
    }
    return b;
}

// The bind matrix of one joint. pos and rot are already in model space, so no parent is multiplied
// in.
mat4 Skeleton::world(int j) const {
    return glm::translate(mat4(1.0f), pos[static_cast<std::size_t>(j)]) *
           glm::mat4_cast(rot[static_cast<std::size_t>(j)]);
}

Skeleton make_skeleton(const Build& b) {
    Skeleton s;
    // Fills one side of the body; sx is 1 for left (+x) and -1 for right. The arms are laid out
    // level at shoulder height.
    auto side = [&](J sh, J arm, J fore, J hand, J leg, J shin, J foot, float sx) {
        s.pos[sh] = vec3(sx * b.shoulder_x, b.shoulder_y, 0);
        s.pos[arm] = vec3(sx * b.arm_x, b.shoulder_y, 0);
        s.pos[fore] = vec3(sx * b.fore_x, b.shoulder_y, 0);
        s.pos[hand] = vec3(sx * b.hand_x, b.shoulder_y, 0);
        s.pos[leg] = vec3(sx * b.leg_x, b.leg_y, 0);
        s.pos[shin] = vec3(sx * b.leg_x, b.shin_y, b.shin_z);
        s.pos[foot] = vec3(sx * b.leg_x, b.foot_y, 0);
        // Bone +y runs toward the child; left frames mirror the right ones.
        const quat arm_rot = axis_angle(sx > 0 ? -90.0f : 90.0f, vec3(0, 0, 1));
        for (J j : {sh, arm, fore, hand}) s.rot[j] = arm_rot;
        // Half a turn about x points the bone's +y down for leg and shin; the quarter turn for the
        // foot points it forward along +z.
        s.rot[leg] = s.rot[shin] = axis_angle(180.0f, vec3(1, 0, 0));
        s.rot[foot] = axis_angle(90.0f, vec3(1, 0, 0));
        // Tails end the segments that skin_mesh measures distance to. They copy positions of later
        // joints, so all positions must be set first.
        s.tail[sh] = s.pos[arm];
        s.tail[arm] = s.pos[fore];
        s.tail[fore] = s.pos[hand];
        s.tail[hand] = s.pos[hand] + vec3(sx * b.hand_len, 0, 0);
        s.tail[leg] = s.pos[shin];
        s.tail[shin] = s.pos[foot];
        s.tail[foot] = vec3(sx * b.leg_x, b.foot_y * 0.3f, b.foot_len);
    };
    s.pos[Hips] = vec3(0, b.hip_y, 0);
    s.pos[Spine] = vec3(0, b.spine_y, 0);
    s.pos[Neck] = vec3(0, b.neck_y, 0);
    s.pos[Head] = vec3(0, b.head_y, 0);
    for (J j : {Hips, Spine, Neck, Head}) s.rot[j] = quat(1, 0, 0, 0);
    s.tail[Hips] = s.pos[Spine];
    s.tail[Spine] = s.pos[Neck];
    s.tail[Neck] = s.pos[Head];
    s.tail[Head] = s.pos[Head] + vec3(0, b.head_len, 0);
    side(ShoulderL, ArmL, ForeL, HandL, LegL, ShinL, FootL, 1.0f);
    side(ShoulderR, ArmR, ForeR, HandR, LegR, ShinR, FootR, -1.0f);
    // Roll the right hand about its own axis so the staff's default grip, whose
    // shaft is the model's y axis, runs through the fist: its head (on −y)
    // leaves the fist on the thumb side.
    const vec3 d = glm::mat3(rot_euler(vec3(0.272f, -0.377f, -0.862f))) * vec3(0, 1, 0);
    // Multiplying on the right rolls the hand in its own frame, so its +y still runs along the
    // bone. The angle ignores d's part along the bone and brings the rest onto -z of the unrolled
    // frame. It must come after side(), which sets this rotation.
    s.rot[HandR] = s.rot[HandR] * glm::angleAxis(std::atan2(d.x, -d.z), vec3(0, 1, 0));
    return s;
}

RigNodes add_rig(Document& doc, const Skeleton& sk, const std::array<std::string, JointCount>* names) {
    RigNodes r;
    Node arm;
    arm.name = "Armature";
    r.armature = doc.add_node(arm);
    for (int j = 0; j < JointCount; ++j) {
        const int p = kJointParent[static_cast<std::size_t>(j)];
        Node n;
        n.name = names ? (*names)[static_cast<std::size_t>(j)] : kJointNames[static_cast<std::size_t>(j)];
        const vec3 pp = p < 0 ? vec3(0.0f) : sk.pos[static_cast<std::size_t>(p)];
        const quat pr = p < 0 ? quat(1, 0, 0, 0) : sk.rot[static_cast<std::size_t>(p)];
        // The conjugate undoes the parent's rotation, giving the offset in the parent's frame. For
        // the left forearm the model offset (fore_x - arm_x, 0, 0) becomes (0, fore_x - arm_x, 0),
        // along the upper arm's +y.
        n.t = glm::conjugate(pr) * (sk.pos[static_cast<std::size_t>(j)] - pp);
        n.r = glm::normalize(glm::conjugate(pr) * sk.rot[static_cast<std::size_t>(j)]);
        r.joint[static_cast<std::size_t>(j)] =
            doc.add_node(n, p < 0 ? r.armature : r.joint[static_cast<std::size_t>(p)]);
    }
    Skin skin;
    for (int j = 0; j < JointCount; ++j) {
        // Joints and inverse bind matrices are pushed in joint order, so the indices that
        // skin_mesh stores in vertices can address this list directly.
        skin.joints.push_back(r.joint[static_cast<std::size_t>(j)]);
        skin.inverse_bind.push_back(glm::inverse(sk.world(j)));
    }
    skin.skeleton = r.joint[Hips];
    doc.skins.push_back(skin);
    r.skin = static_cast<int>(doc.skins.size() - 1);
    return r;
}

namespace {
// Distance from p to the segment a-b. Clamping t makes points beyond an end measure to that end,
// and a segment of zero length counts as the point a.
float seg_dist(vec3 p, vec3 a, vec3 b) {
    const vec3 ab = b - a;
    const float l2 = glm::dot(ab, ab);
    const float t = l2 > 0.0f ? std::clamp(glm::dot(p - a, ab) / l2, 0.0f, 1.0f) : 0.0f;
    return glm::length(p - (a + ab * t));
}
}  // namespace

void skin_mesh(Mesh& mesh, const Skeleton& sk) {
    mesh.skinned = true;
    // The blend width grows with the figure: 0.06 when the head joint is at height 1.46, and 0.12
    // at twice that.
    const float blend = 0.06f * (sk.pos[Head].y / 1.46f);
    for (Primitive& p : mesh.prims) {
        for (Vertex& v : p.verts) {
            // A mask of 0 means no restriction. Any other mask needs at least one bit below
            // JointCount, since best stays -1 until some joint passes the test.
            std::uint32_t mask = v.bones ? v.bones : ((1u << JointCount) - 1);
            int best = -1, second = -1;
            float d1 = std::numeric_limits<float>::max(), d2 = d1;
            for (int j = 0; j < JointCount; ++j) {
                if (!(mask & (1u << static_cast<unsigned>(j)))) continue;
                const float d =
                    seg_dist(v.p, sk.pos[static_cast<std::size_t>(j)], sk.tail[static_cast<std::size_t>(j)]);
                // Keeps the two nearest joints. On a tie the lower index remains best and the
                // later one becomes second.
                if (d < d1) {
                    second = best;
                    d2 = d1;
                    best = j;
                    d1 = d;
                } else if (d < d2) {
                    second = j;
                    d2 = d;
                }
            }
            // The second joint gets half the weight when both are equally near, fading to none
            // once the gap reaches blend. With blend 0.06 and a gap of 0.03, w2 is 0.25 and the
            // nearest joint gets 0.75. Meeting at one half avoids a jump where best and second
            // swap.
            float w2 = second < 0 ? 0.0f : 0.5f * std::clamp(1.0f - (d2 - d1) / blend, 0.0f, 1.0f);
            v.joints = glm::u16vec4(static_cast<std::uint16_t>(best),
                                    static_cast<std::uint16_t>(second < 0 ? 0 : second), 0, 0);
            v.weights = vec4(1.0f - w2, w2, 0, 0);
            if (w2 <= 0.0f) v.joints.y = 0;
        }
    }
}

// Identity rotations stand for the bind pose, so joints that are never set stay as modelled.
Pose::Pose() { d.fill(quat(1, 0, 0, 0)); }

J mirror_joint(J j) {
    switch (j) {
        case ShoulderL:
            return ShoulderR;
        case ArmL:
            return ArmR;
        case ForeL:
            return ForeR;
        case HandL:
            return HandR;
        case LegL:
            return LegR;
        case ShinL:
            return ShinR;
        case FootL:
            return FootR;
        case ShoulderR:
            return ShoulderL;
        case ArmR:
            return ArmL;
        case ForeR:
            return ForeL;
        case HandR:
            return HandL;
        case LegR:
            return LegL;
        case ShinR:
            return ShinL;
        case FootR:
            return FootL;
        default:
            return j;
    }
}

// Reflecting across the x = 0 plane keeps rotation about x and reverses it about y and z: (10, 20,
// 30) becomes (10, -20, -30).
vec3 mirror_euler(vec3 e) { return vec3(e.x, -e.y, -e.z); }

namespace {
bool left_side(J j) {
    return j == ShoulderL || j == ArmL || j == ForeL || j == HandL || j == LegL || j == ShinL || j == FootL;
}
quat dq(J j, vec3 e) {
    // Euler angles are written for the right side; the left mirrors them.
    const vec3 r = left_side(j) ? mirror_euler(e) : e;
    return quat_euler(r * (kPi / 180.0f));
}
}  // namespace

Pose& Pose::set(J j, vec3 e) {
    d[static_cast<std::size_t>(j)] = dq(j, e);
    return *this;
}
Pose& Pose::add(J j, vec3 e) {
    // The new rotation goes on the left, so it acts after the one already stored, whereas set
    // discards the old one.
    d[static_cast<std::size_t>(j)] = dq(j, e) * d[static_cast<std::size_t>(j)];
    return *this;
}

std::array<quat, JointCount> pose_local_rotations(const Skeleton& sk, const Pose& p) {
    std::array<quat, JointCount> out{};
    for (int j = 0; j < JointCount; ++j) {
        const int par = kJointParent[static_cast<std::size_t>(j)];
        const quat wp = par < 0 ? quat(1, 0, 0, 0) : sk.rot[static_cast<std::size_t>(par)];
        // The pose rotation sits between undoing the parent's bind rotation and applying the
        // joint's own, so it turns about model axes rather than the bone's. An identity gives back
        // the local bind rotation, and turns of a parent still carry over to its children.
        out[static_cast<std::size_t>(j)] =
            glm::normalize(glm::conjugate(wp) * p.d[static_cast<std::size_t>(j)] * sk.rot[static_cast<std::size_t>(j)]);
    }
    return out;
}

std::array<mat4, JointCount> pose_world(const Skeleton& sk, const Pose& p) {
    const auto local = pose_local_rotations(sk, p);
    std::array<mat4, JointCount> w{};
    for (int j = 0; j < JointCount; ++j) {
        const int par = kJointParent[static_cast<std::size_t>(j)];
        const vec3 pp = par < 0 ? vec3(0.0f) : sk.pos[static_cast<std::size_t>(par)];
        const quat pr = par < 0 ? quat(1, 0, 0, 0) : sk.rot[static_cast<std::size_t>(par)];
        vec3 t = glm::conjugate(pr) * (sk.pos[static_cast<std::size_t>(j)] - pp);
        // Only the hips can shift; other joints keep their bind offsets, so bone lengths do not
        // change.
        if (j == Hips) t += p.hips;
        const mat4 l = glm::translate(mat4(1.0f), t) * glm::mat4_cast(local[static_cast<std::size_t>(j)]);
        w[static_cast<std::size_t>(j)] = par < 0 ? l : w[static_cast<std::size_t>(par)] * l;
    }
    return w;
}

// Multiplying by the inverse bind matrix first takes a vertex into the joint's frame. For an
// unposed skeleton each product is the identity, up to rounding.
std::array<mat4, JointCount> pose_skinning(const Skeleton& sk, const Pose& p) {
    auto w = pose_world(sk, p);
    for (int j = 0; j < JointCount; ++j)
        w[static_cast<std::size_t>(j)] = w[static_cast<std::size_t>(j)] * glm::inverse(sk.world(j));
    return w;
}

// Works on a copy and leaves m alone. Vertices need weights from skin_mesh: with all four at zero
// the blended matrix is zero and the point collapses to the origin.
Mesh bake_pose(const Mesh& m, const Skeleton& sk, const Pose& p) {
    const auto skin = pose_skinning(sk, p);
    Mesh out = m;
    out.skinned = false;
    for (Primitive& prim : out.prims) {
        for (Vertex& v : prim.verts) {
            mat4 blend(0.0f);
            for (int k = 0; k < 4; ++k) blend += skin[v.joints[k]] * v.weights[k];
            v.p = vec3(blend * vec4(v.p, 1.0f));
            v.joints = glm::u16vec4(0);
            v.weights = vec4(0.0f);
        }
        // Each run of three vertices is one triangle. Normals are recomputed flat from the moved
        // corners, and a triangle without area gets an upward normal instead of a division by
        // zero.
        for (std::size_t i = 0; i + 2 < prim.verts.size(); i += 3) {
            const vec3 n = glm::cross(prim.verts[i + 1].p - prim.verts[i].p, prim.verts[i + 2].p - prim.verts[i].p);
            const float l = glm::length(n);
            const vec3 nn = l > 0.0f ? n / l : vec3(0, 1, 0);
            for (std::size_t k = 0; k < 3; ++k) prim.verts[i + k].n = nn;
        }
    }
    return out;
}

Animation sample_clip(const ClipSpec& c, const Skeleton& sk, const RigNodes& rig) {
    Animation a;
    a.name = c.name;
    // At least two keys, because the phase below divides by keys - 1. Both ends are sampled: 5
    // keys over 2 seconds fall at 0, 0.5, 1, 1.5 and 2.
    const int keys = std::max(2, c.keys);
    std::vector<float> times;
    std::vector<std::array<quat, JointCount>> rots;
    std::vector<vec3> hips;
    for (int i = 0; i < keys; ++i) {
        const float ph = static_cast<float>(i) / static_cast<float>(keys - 1);
        times.push_back(ph * c.duration);
        const Pose p = c.at(ph);
        rots.push_back(pose_local_rotations(sk, p));
        // The channel replaces the node's translation, so the bind position has to be included
        // with the offset.
        hips.push_back(sk.pos[Hips] + p.hips);
    }
    for (int j = 0; j < JointCount; ++j) {
        Channel ch;
        ch.node = rig.joint[static_cast<std::size_t>(j)];
        ch.path = Path::Rotation;
        ch.times = times;
        quat prev(1, 0, 0, 0);
        for (int i = 0; i < keys; ++i) {
            quat q = rots[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)];
            // q and -q are the same rotation, but interpolating between opposite signs would take
            // the long way round. Comparing with the already flipped previous key keeps the whole
            // track consistent.
            if (i > 0 && glm::dot(q, prev) < 0.0f) q = -q;
            prev = q;
            ch.values.emplace_back(q.x, q.y, q.z, q.w);
        }
        a.channels.push_back(std::move(ch));
    }
    Channel t;
    t.node = rig.joint[Hips];
    t.path = Path::Translation;
    t.times = times;
    for (vec3 h : hips) t.values.emplace_back(h, 0.0f);
    a.channels.push_back(std::move(t));
    return a;
}

}  // namespace assetgen
