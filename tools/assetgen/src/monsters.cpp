// Twelve monsters, each on its own proportions of the humanoid rig with its
// own three clips. A table of looks; the shared creature body does the rest.
#include <cmath>
#include <functional>

#include <glm/gtc/matrix_transform.hpp>

#include "clips.hpp"
#include "kit.hpp"
#include "models.hpp"
#include "style.hpp"

namespace assetgen {

namespace {

// Turns a table of creature descriptions into one skinned, animated document each. monsters()
// walks the table: it scales a default Build, applies the row's tweak, makes the skeleton and rig,
// and then draws through a Ctx, first the shared creature_body and then the row's extras. The
// finished mesh is skinned against that same skeleton, after which the clips are sampled and the
// standing pose is stored on the joint nodes. The MeshBuilder remembers the current material, bone
// mask and transform between calls, so a drawing step inherits what the last one left unless it
// sets its own.
struct Flesh {
    // Radii before scaling; creature_body multiplies them by k. depth is a ratio instead: it
    // squashes the torso along z, so a chest of 0.18 with depth 0.66 is 0.18 to the side and about
    // 0.12 to the front. A chest of 0 makes monsters() skip the shared body altogether.
    float head = 0.1f, chest = 0.18f, waist = 0.14f, hip = 0.15f, depth = 0.66f;
    // arm, fore, thigh and shin are radii like those above, but hand and foot are multipliers on
    // fixed box sizes: hand 1.3 turns the half length of 0.065 into 0.0845.
    float arm = 0.05f, fore = 0.042f, hand = 1.0f, thigh = 0.08f, shin = 0.055f, foot = 1.0f;
    // Set to false by rows whose extras draw their own skull, helmet or block head; otherwise both
    // heads would overlap.
    bool head_mesh = true;
};

// One material per body region: skin covers neck, head, arms and hands, upper the torso, lower the
// legs down to the ankle, and feet the foot boxes.
struct Paint {
    Material skin, upper, lower, feet;
};

// Holds references, so the builder and skeleton must outlive it; monsters() keeps all three as
// locals of one loop pass.
struct Ctx {
    MeshBuilder& mb;
    const Skeleton& sk;
    // The same factor the Build was scaled by. Joint positions from p() are therefore used as they
    // are, while offsets and radii added to them are multiplied by k.
    float k;
    vec3 p(J j) const { return sk.pos[static_cast<std::size_t>(j)]; }
};

// Frame that carries fist space to the hand joint in the bind pose. Local x points up, local y
// points away from the body along -x, and local z stays z. A grip at (-0.018, 0.075, z) thus lands
// 0.075k beyond the right wrist and 0.018k below it, which is inside the hand box.
mat4 fist_at(const Skeleton& sk, float side, float k) {
    mat4 m(1.0f);
    m[0] = vec4(0, 1, 0, 0);
    m[1] = vec4(-1, 0, 0, 0);
    m[2] = vec4(0, 0, 1, 0);
    const vec3 h = sk.pos[side > 0 ? HandL : HandR];
    // The negative absolute value builds the frame on the right-hand side for either hand; the
    // left hand then gets its place from the mirror below.
    m[3] = vec4(-std::abs(h.x), h.y, h.z, 1);
    // Multiplied on the right, so an item grows about its grip and the hand position, already at
    // creature size, is not scaled a second time.
    m = m * glm::scale(mat4(1.0f), vec3(k));
    // Multiplied on the left, so the placed frame as a whole is mirrored across x = 0: an origin
    // at x = -0.7 moves to 0.7. The mirror also reverses the handedness of the frame.
    if (side > 0) m = glm::scale(mat4(1.0f), vec3(-1, 1, 1)) * m;
    return m;
}

// Draws torso, neck, optional head and both pairs of limbs straight from the joint positions, so a
// changed Build moves the flesh with it. Each part sets its bone mask before its shapes, because
// the mask is recorded with the triangles as they are added.
void creature_body(Ctx& c, const Flesh& f, const Paint& P) {
    MeshBuilder& mb = c.mb;
    const float k = c.k;
    mb.bones(kTorsoBones);
    mb.mat(P.upper);
    const float yh = c.p(Hips).y, yn = c.p(Neck).y;
    // Rings run from below the hips to just above the neck. The heights yh and yn are already
    // scaled, so only the offsets carry k. The last ring is 0.06k for every creature, which lets
    // the 0.05k neck tube meet the torso whatever the chest size.
    mb.lathe({{f.hip * k * 0.9f, yh - 0.12f * k},
              {f.hip * k, yh},
              {f.waist * k, (yh + yn) * 0.5f - 0.05f * k},
              {f.chest * k, yn - 0.08f * k},
              {f.chest * k * 0.85f, yn - 0.01f * k},
              {0.06f * k, yn + 0.03f * k}},
             8, vec2(1.0f, f.depth));
    // Spine is among the candidates so that the base of the neck can move with the torso it
    // overlaps.
    mb.bones(bit(Neck) | bit(Head) | bit(Spine));
    mb.mat(P.skin);
    mb.tube(c.p(Neck) - vec3(0, 0.02f * k, 0), c.p(Head) + vec3(0, 0.03f * k, 0), 0.05f * k, 0.045f * k, 6);
    if (f.head_mesh) {
        mb.bones(kHeadBones);
        // The centre sits 1.05 head radii above the joint and the half height is 1.15, so the
        // skull reaches 0.1 radii below the joint and swallows the top of the neck tube. With head
        // 0.1 it spans -0.01 to 0.22 before scaling.
        mb.ellipsoid(c.p(Head) + vec3(0, f.head * k * 1.05f, 0.01f * k),
                     vec3(f.head, f.head * 1.15f, f.head * 1.08f) * k, 4, 8);
    }
    // s is -1 for the right side and 1 for the left. Joints supply the real positions; s only
    // mirrors offsets that point away from the body.
    for (float s : {-1.0f, 1.0f}) {
        const bool L = s > 0;
        mb.bones(L ? kArmLBones : kArmRBones);
        mb.mat(P.skin);
        const vec3 sh = c.p(L ? ArmL : ArmR), el = c.p(L ? ForeL : ForeR), wr = c.p(L ? HandL : HandR);
        // A ball 1.35 times as wide as the arm hides the open joint between sleeve and torso.
        mb.ellipsoid(sh, vec3(f.arm * 1.35f * k), 3, 6);
        // The upper arm ends 5 percent wider than the forearm begins, so the forearm starts inside
        // its rim and the elbow shows no gap. The knee below uses the same overlap.
        mb.tube(sh, el, f.arm * k, f.fore * k * 1.05f, 6, 0.9f);
        mb.tube(el, wr, f.fore * k, f.fore * k * 0.8f, 6, 0.85f);
        const float hs = f.hand * k;
        // Starts 0.005hs past the wrist and ends at 0.135hs, so a larger hand factor grows it
        // outward along the arm. Items placed by fist_at rely on this region.
        mb.box(wr + vec3(s * 0.07f * hs, 0, 0), vec3(0.065f * hs, 0.024f * hs, 0.045f * hs));
        // Hips joins the leg bones for the thigh only, so its top can stay with the pelvis while
        // the shin follows the leg alone.
        mb.bones(bit(Hips) | (L ? kLegLBones : kLegRBones));
        mb.mat(P.lower);
        // The thigh starts 0.03k above the leg joint so that its end is buried in the torso.
        const vec3 hp = c.p(L ? LegL : LegR) + vec3(0, 0.03f * k, 0), kn = c.p(L ? ShinL : ShinR),
                   an = c.p(L ? FootL : FootR);
        mb.tube(hp, kn, f.thigh * k, f.shin * k * 1.05f, 7);
        mb.bones(L ? kLegLBones : kLegRBones);
        mb.tube(kn, an, f.shin * k, f.shin * k * 0.7f, 6);
        mb.mat(P.feet);
        mb.bones(L ? (bit(ShinL) | bit(FootL)) : (bit(ShinR) | bit(FootR)));
        const float fs = f.foot * k;
        // Centre height equals half height, so the sole rests on y = 0 at any size. Only x comes
        // from the ankle; in z the box runs from -0.06fs behind to 0.16fs in front, which makes
        // the toes. For the troll, fs is 1.4 * 1.36 = 1.904 and the foot is about 0.17 high.
        mb.box(vec3(an.x, 0.045f * fs, 0.05f * fs), vec3(0.05f * fs, 0.045f * fs, 0.11f * fs));
    }
    // Clears the mask so that the extras start without the last foot's bones.
    mb.bones(0);
}

// Adds two small boxes to the head. The offsets are measured from the Head joint, come in the
// order y, z, x, and are scaled here, so callers pass them without k. On return the head mask and
// the eye material are still selected, and some callers draw on with that mask.
void eyes(Ctx& c, const Material& m, float y, float z, float x, float size = 0.016f) {
    c.mb.bones(kHeadBones).mat(m);
    for (float s : {-1.0f, 1.0f}) c.mb.box(c.p(Head) + vec3(s * x, y, z) * c.k, vec3(size, size * 0.8f, 0.006f) * c.k);
}

// One table row. The initialisers below follow this member order. flesh and style are plain
// values, while tweak, paint and extras are stored and run later by monsters().
struct Mob {
    // Names both the mesh node and the output file, so it has to be unique in the table and usable
    // in a path.
    const char* stem;
    float k;
    // Runs on the Build that scaled(k) returned. Offsets added here are not multiplied by k, so
    // 0.03 adds the same amount to a small creature as to a giant.
    std::function<void(Build&)> tweak;
    Flesh flesh;
    std::function<Paint()> paint;
    MobStyle style;
    // Runs after the shared body and adds what makes the creature distinct, including its weapon
    // and any head the body left out.
    std::function<void(Ctx&)> extras;
};

// Supplies 0.85 and 0 as the last two arguments of mat(), so a row content with those gives just a
// name and a colour.
Material m(const char* n, unsigned rgb, float r = 0.85f, float mt = 0.0f) { return mat(n, rgb, r, mt); }

// Rows are appended in the order their documents are emitted. A lambda followed by () is called on
// the spot to fill a Flesh or MobStyle; one without it is stored for later.
std::vector<Mob> mob_table() {
    std::vector<Mob> t;
    // skeleton
    t.push_back(
        {"skeleton", 1.0f, [](Build&) {},
         [] {
             // Thin radii leave the limbs as bare shafts and shrink the torso to a column at most
             // 0.05 wide, which serves as the spine inside the ribs. The chest must stay above
             // zero or the limbs would vanish as well.
             Flesh f;
             f.chest = 0.04f;
             f.waist = 0.035f;
             f.hip = 0.05f;
             f.arm = 0.022f;
             f.fore = 0.02f;
             f.thigh = 0.028f;
             f.shin = 0.024f;
             f.hand = 0.8f;
             f.head_mesh = false;
             return f;
         }(),
         [] {
             const Material b = m("Bone", pal::bone, 0.7f);
             return Paint{b, b, b, b};
         },
         [] {
             MobStyle s;
             s.arm_swing = 24.0f;
             s.stride = 26.0f;
             return s;
         }(),
         [](Ctx& c) {
             // Extras receive no Paint, so the bone material is spelled out again. Change both
             // places together, or ribs and limbs will differ.
             const Material b = m("Bone", pal::bone, 0.7f);
             c.mb.mat(b).bones(kTorsoBones);
             // Four ribs, 0.065 apart from y = 1.12 to 1.315. The radii go 0.12, 0.135, 0.15 and
             // then back to 0.135, because the top rib borrows the factor of the second. These
             // heights, like the pelvis and skull below, are absolute and carry no k, which works
             // because this row has scale 1.
             for (int i = 0; i < 4; ++i) {
                 const float y = 1.12f + 0.065f * static_cast<float>(i);
                 const float r = 0.12f + 0.015f * static_cast<float>(i < 3 ? i : 1);
                 c.mb.lathe({{r, y}, {r * 1.02f, y + 0.028f}}, 10, vec2(1.0f, 0.62f), 0.5f, false, false);
                 // The rib is an open band, so this second surface at 0.85 of the radius, with its
                 // profile listed from top to bottom, forms the inner side seen through the gaps.
                 c.mb.lathe({{r * 0.85f, y + 0.028f}, {r * 0.85f, y}}, 10, vec2(1.0f, 0.58f), 0.5f, false, false);
             }
             c.mb.box(vec3(0, 0.9f, 0), vec3(0.13f, 0.05f, 0.06f));  // pelvis
             c.mb.bones(kHeadBones);
             // Radius 0 at both ends closes the skull to a point above and below.
             c.mb.lathe({{0.0f, 1.47f}, {0.075f, 1.5f}, {0.1f, 1.58f}, {0.095f, 1.65f}, {0.0f, 1.7f}}, 8,
                        vec2(1.0f, 1.1f));
             c.mb.box(vec3(0, 1.475f, 0.045f), vec3(0.055f, 0.03f, 0.05f));  // jaw
             c.mb.mat(m("Socket", 0x1A1410, 0.9f));
             // Nothing is cut out of the skull: the sockets are dark boxes whose front at z =
             // 0.107 stands just proud of the bone, which is near 0.1 at that height and distance
             // from the middle.
             for (float s : {-1.0f, 1.0f}) c.mb.box(vec3(s * 0.038f, 1.575f, 0.095f), vec3(0.024f, 0.022f, 0.012f));
             c.mb.box(vec3(0, 1.535f, 0.104f), vec3(0.01f, 0.016f, 0.006f));
             // With the hand as the sole candidate the weapon stays rigid; more bones could bend
             // the blade.
             c.mb.bones(bit(HandR));
             // draw_held works in fist space, so its shapes go between this push and the pop.
             // Anything drawn after a forgotten pop would land in the hand's frame.
             c.mb.push(fist_at(c.sk, -1.0f, c.k));
             draw_held(c.mb, "sword", 0);
             c.mb.pop();
         }});
    // goblin
    t.push_back({"goblin", 0.66f, [](Build& b) { b.head_len *= 1.4f; },
                 [] {
                     Flesh f;
                     // The head radius is 0.16 * 0.66, about 0.106 once scaled, so the small
                     // goblin carries a head slightly larger than a default one at full size.
                     f.head = 0.16f;
                     f.chest = 0.2f;
                     f.waist = 0.19f;
                     f.hip = 0.18f;
                     f.depth = 0.8f;
                     f.arm = 0.055f;
                     f.hand = 1.3f;
                     f.foot = 1.35f;
                     return f;
                 }(),
                 [] {
                     const Material s = m("Goblin_Skin", 0x6E9A3A, 0.7f);
                     // Skin is reused for the feet, which leaves the goblin barefoot.
                     return Paint{s, m("Goblin_Vest", 0x6A4A2A), m("Goblin_Loincloth", 0x8A6A3A), s};
                 },
                 [] {
                     MobStyle s;
                     s.hunch = 14.0f;
                     s.stride = 32.0f;
                     s.arm_swing = 28.0f;
                     s.walk_time = 0.7f;
                     return s;
                 }(),
                 [](Ctx& c) {
                     const Material sk = m("Goblin_Skin", 0x6E9A3A, 0.7f);
                     c.mb.mat(sk).bones(kHeadBones);
                     // Middle of the head rather than the joint: creature_body centres it 0.16 *
                     // 1.05 = 0.168 above the joint, and ears and nose are placed around that
                     // point.
                     const vec3 h = c.p(Head) + vec3(0, 0.17f * c.k, 0);
                     // Ear roots at 0.13 lie inside the 0.16 head, so the seam is hidden, and the
                     // tips reach 0.36. The squash of 0.4 flattens each cone into a blade.
                     for (float s : {-1.0f, 1.0f})
                         c.mb.cone(h + vec3(s * 0.13f, 0.02f, -0.02f) * c.k, h + vec3(s * 0.36f, 0.12f, -0.08f) * c.k,
                                   0.06f * c.k, 4, 0.4f);
                     c.mb.cone(h + vec3(0, -0.02f, 0.14f) * c.k, h + vec3(0, -0.06f, 0.26f) * c.k, 0.04f * c.k, 4);
                     // Measured from the joint again, not from h, so 0.2 is only 0.03 above the
                     // middle of the head. The boxes end at z = 0.171, just outside the curved
                     // face, which is near 0.167 there; a smaller z would bury them.
                     eyes(c, glow("Goblin_Eye", 0xF0D040, 1.5f), 0.2f, 0.165f, 0.06f, 0.024f);
                     c.mb.bones(bit(HandR));
                     c.mb.push(fist_at(c.sk, -1.0f, c.k));
                     draw_held(c.mb, "dagger", 0);
                     c.mb.pop();
                 }});
    // orc
    t.push_back(
        {"orc", 1.1f,
         [](Build& b) {
             // Arm, fore and hand all receive 0.05, so the differences between them stay as they
             // were while the arms move outward.
             b.shoulder_x += 0.03f;
             b.arm_x += 0.05f;
             b.fore_x += 0.05f;
             b.hand_x += 0.05f;
         },
         [] {
             Flesh f;
             f.chest = 0.25f;
             f.waist = 0.2f;
             f.hip = 0.18f;
             f.depth = 0.72f;
             f.arm = 0.07f;
             f.fore = 0.058f;
             f.thigh = 0.095f;
             f.shin = 0.068f;
             f.head = 0.11f;
             f.hand = 1.2f;
             return f;
         }(),
         [] {
             const Material s = m("Orc_Skin", 0x5E7A44, 0.7f);
             return Paint{s, m("Orc_Leather", 0x5A3A22, 0.7f), m("Orc_Trousers", 0x3A3430), m("Orc_Boots", 0x2A201A)};
         },
         [] {
             MobStyle s;
             s.hunch = 8.0f;
             s.heavy = true;
             s.arm_down = 66.0f;
             return s;
         }(),
         [](Ctx& c) {
             // Tusks point upward: each base is at 0.05 and each tip at 0.13, leaning a little
             // outward and forward.
             c.mb.mat(m("Tusk", 0xEDE4C8, 0.5f)).bones(kHeadBones);
             const vec3 h = c.p(Head);
             for (float s : {-1.0f, 1.0f})
                 c.mb.cone(h + vec3(s * 0.05f, 0.05f, 0.09f) * c.k, h + vec3(s * 0.06f, 0.13f, 0.12f) * c.k,
                           0.018f * c.k, 4);
             c.mb.mat(m("Orc_Skin", 0x5E7A44, 0.7f));
             // The brow's lower edge is at 0.16 and the tops of the eyes reach about 0.153, so it
             // overhangs them without covering them.
             c.mb.box(h + vec3(0, 0.18f, 0.08f) * c.k, vec3(0.09f, 0.02f, 0.03f) * c.k);  // heavy brow
             eyes(c, glow("Orc_Eye", 0xE04020, 1.5f), 0.14f, 0.11f, 0.045f);
             c.mb.mat(m("Orc_Iron", pal::iron, 0.4f, 0.8f)).bones(kArmRBones);
             // A single pad for the right shoulder. Its 0.1 radius just clears the shoulder ball
             // of 0.07 * 1.35, about 0.095, and the 0.04 lift puts most of it on top.
             c.mb.ellipsoid(c.p(ArmR) + vec3(0, 0.04f, 0) * c.k, vec3(0.1f, 0.07f, 0.1f) * c.k, 3, 6);
             c.mb.bones(bit(HandR));
             c.mb.push(fist_at(c.sk, -1.0f, c.k));
             draw_held(c.mb, "axe", 1);
             c.mb.pop();
         }});
    // ghoul
    t.push_back({"ghoul", 0.95f,
                 [](Build& b) {
                     // The hand moves 0.08 further than the fore value, which widens the gap
                     // between them and gives the ghoul its long forearms.
                     b.fore_x += 0.06f;
                     b.hand_x += 0.14f;
                     b.hand_len *= 1.4f;
                 },
                 [] {
                     Flesh f;
                     f.chest = 0.15f;
                     f.waist = 0.11f;
                     f.hip = 0.13f;
                     f.arm = 0.038f;
                     f.fore = 0.032f;
                     f.thigh = 0.06f;
                     f.shin = 0.045f;
                     f.hand = 1.4f;
                     f.head = 0.095f;
                     return f;
                 }(),
                 [] {
                     const Material s = m("Ghoul_Skin", 0x8E9C84, 0.75f);
                     // Torso and feet take the skin material too, so only the legs are drawn as
                     // rags.
                     return Paint{s, s, m("Ghoul_Rags", 0x4A4438, 0.95f), s};
                 },
                 [] {
                     MobStyle s;
                     s.hunch = 28.0f;
                     s.arm_down = 62.0f;
                     s.stride = 20.0f;
                     s.arm_swing = 12.0f;
                     s.walk_time = 1.2f;
                     return s;
                 }(),
                 [](Ctx& c) {
                     eyes(c, glow("Ghoul_Eye", 0xC8F060, 1.6f), 0.12f, 0.1f, 0.038f, 0.018f);
                     c.mb.mat(m("Ghoul_Claw", 0x2A2620, 0.5f));
                     for (float s : {-1.0f, 1.0f}) {
                         // The mask changes with the side, while the claw material chosen before
                         // the loop serves both hands.
                         c.mb.bones(s > 0 ? kArmLBones : kArmRBones);
                         const vec3 w = c.p(s > 0 ? HandL : HandR);
                         for (int i = -1; i <= 1; ++i)
                             c.mb.cone(w + vec3(s * 0.16f, -0.01f, 0.03f * i) * c.k * 1.3f,
                                       w + vec3(s * 0.26f, -0.05f, 0.035f * i) * c.k * 1.3f, 0.012f * c.k, 3);
                     }
                     c.mb.mat(m("Ghoul_Rags", 0x4A4438, 0.95f)).bones(kTorsoBones);
                     // A ragged skirt, open at both ends. It is wider than the 0.13 hips and
                     // slightly deeper than the torso, so the body does not poke through. Its
                     // heights are measured from the ground, not from a joint.
                     c.mb.lathe({{0.15f * c.k, 0.78f * c.k}, {0.14f * c.k, 1.0f * c.k}}, 6, vec2(1.0f, 0.7f), 0.5f,
                                false, false);
                 }});
    // troll
    t.push_back({"troll", 1.36f,
                 [](Build& b) {
                     b.fore_x += 0.05f;
                     b.hand_x += 0.1f;
                     b.shoulder_x += 0.03f;
                     b.arm_x += 0.04f;
                 },
                 [] {
                     Flesh f;
                     f.chest = 0.26f;
                     f.waist = 0.24f;
                     f.hip = 0.2f;
                     f.depth = 0.85f;
                     f.arm = 0.07f;
                     // Thicker than the upper arm, so the arm widens toward the elbow instead of
                     // tapering.
                     f.fore = 0.075f;
                     f.thigh = 0.1f;
                     f.shin = 0.08f;
                     f.hand = 1.7f;
                     f.foot = 1.4f;
                     f.head = 0.105f;
                     return f;
                 }(),
                 [] {
                     const Material s = m("Troll_Skin", 0x5E8A86, 0.8f);
                     return Paint{s, s, m("Troll_Hide", 0x7A5A3A), s};
                 },
                 [] {
                     MobStyle s;
                     s.hunch = 18.0f;
                     s.heavy = true;
                     s.arm_down = 64.0f;
                     s.walk_time = 1.3f;
                     s.two_handed = true;
                     return s;
                 }(),
                 [](Ctx& c) {
                     const Material sk = m("Troll_Skin", 0x5E8A86, 0.8f);
                     c.mb.mat(sk).bones(kHeadBones);
                     const vec3 h = c.p(Head);
                     // The tip lies lower than the base, which makes the long nose droop.
                     c.mb.cone(h + vec3(0, 0.1f, 0.08f) * c.k, h + vec3(0, 0.04f, 0.2f) * c.k, 0.04f * c.k, 5);
                     for (float s : {-1.0f, 1.0f})
                         c.mb.cone(h + vec3(s * 0.08f, 0.12f, 0) * c.k, h + vec3(s * 0.17f, 0.16f, -0.03f) * c.k,
                                   0.03f * c.k, 4);
                     eyes(c, glow("Troll_Eye", 0xF0A020, 1.2f), 0.13f, 0.085f, 0.04f, 0.014f);
                     c.mb.bones(kTorsoBones).mat(sk);
                     // The belly reaches z = 0.24k, past the 0.204k of the waist and the 0.221k of
                     // the chest, so it bulges out in front of both.
                     c.mb.ellipsoid(vec3(0, c.p(Spine).y + 0.05f * c.k, 0.08f * c.k), vec3(0.2f, 0.2f, 0.16f) * c.k, 3,
                                    8);  // belly
                     c.mb.bones(bit(HandR));
                     c.mb.push(fist_at(c.sk, -1.0f, c.k));
                     c.mb.mat(m("Club_Wood", pal::wood_dark, 0.9f));
                     // Sizes are in fist space without k because the pushed frame already scales
                     // them: the 0.72 long club comes out about 0.98 long at scale 1.36. The same
                     // x and y offset is used for the other shafts, to run them through the palm.
                     c.mb.tube(vec3(-0.018f, 0.075f, -0.1f), vec3(-0.018f, 0.075f, 0.62f), 0.03f, 0.075f, 6);
                     c.mb.pop();
                 }});
    // golem
    t.push_back({"golem", 1.3f,
                 [](Build& b) {
                     b.shoulder_x += 0.05f;
                     b.arm_x += 0.07f;
                     b.fore_x += 0.08f;
                     b.hand_x += 0.08f;
                     b.leg_x += 0.03f;
                 },
                 [] {
                     Flesh f;
                     // Zero keeps monsters() from calling creature_body, so the extras below have
                     // to build the entire golem, limbs included.
                     f.chest = 0.0f;
                     f.head_mesh = false;
                     f.arm = 0.0f;
                     return f;
                 }(),
                 [] {
                     const Material s = m("Golem_Stone", pal::stone, 0.95f);
                     return Paint{s, s, s, s};
                 },
                 [] {
                     MobStyle s;
                     s.heavy = true;
                     s.stride = 18.0f;
                     s.arm_swing = 14.0f;
                     s.arm_down = 70.0f;
                     s.walk_time = 1.5f;
                     s.two_handed = true;
                     return s;
                 }(),
                 [](Ctx& c) {
                     const Material st = m("Golem_Stone", pal::stone, 0.95f);
                     const Material dk = m("Golem_Stone_Dark", pal::stone_dark, 0.95f);
                     const Material moss = m("Golem_Moss", 0x5E7A3A, 0.95f);
                     const Material rune = glow("Golem_Rune", 0x40D0E0, 2.5f);
                     MeshBuilder& mb = c.mb;
                     const float k = c.k;
                     mb.bones(kTorsoBones).mat(st);
                     // The number after the radii seeds the lumps. Each stone has its own fixed
                     // seed, so no two share a shape and yet repeated runs give the same mesh.
                     mb.stone(vec3(0, c.p(Spine).y + 0.2f * k, 0), vec3(0.28f, 0.24f, 0.2f) * k, 11, 0.18f);
                     mb.mat(dk);
                     mb.stone(vec3(0, c.p(Hips).y, 0), vec3(0.2f, 0.12f, 0.15f) * k, 12, 0.2f);
                     mb.mat(moss);
                     // A flat cap centred near the top of the torso stone. Before jitter it spans
                     // 0.34k to 0.46k above the spine joint and the stone ends at 0.44k, so the
                     // moss both sinks in and shows above.
                     mb.stone(vec3(0.05f, c.p(Spine).y + 0.4f * k, -0.03f), vec3(0.22f, 0.06f, 0.16f) * k, 13, 0.2f);
                     mb.mat(rune);
                     // Runs from 0.17k to 0.21k in z while the stone's nominal depth is 0.2k, so
                     // the rune is embedded with only its face showing.
                     mb.box(vec3(0, c.p(Spine).y + 0.2f * k, 0.19f * k), vec3(0.05f, 0.05f, 0.02f) * k);
                     mb.bones(kHeadBones).mat(st);
                     mb.box(c.p(Head) + vec3(0, 0.1f, 0.02f) * k, vec3(0.09f, 0.08f, 0.09f) * k);
                     mb.mat(rune);
                     // One wide slit takes the place of two eyes. It straddles the front of the
                     // head block at 0.11k, half sunk and half proud.
                     mb.box(c.p(Head) + vec3(0, 0.11f, 0.11f) * k, vec3(0.06f, 0.012f, 0.006f) * k);
                     for (float s : {-1.0f, 1.0f}) {
                         const bool L = s > 0;
                         mb.bones(L ? kArmLBones : kArmRBones).mat(st);
                         mb.stone(c.p(L ? ArmL : ArmR) + vec3(0, 0.03f, 0) * k, vec3(0.12f, 0.11f, 0.11f) * k,
                                  L ? 21u : 22u, 0.2f);
                         // Limb stones sit midway between two joints and are stretched along the
                         // bone: sideways for the arms, which are spread in the bind pose, and
                         // vertically for the legs. Longer limbs therefore need larger radii to
                         // keep the gaps closed.
                         mb.stone((c.p(L ? ArmL : ArmR) + c.p(L ? ForeL : ForeR)) * 0.5f, vec3(0.13f, 0.08f, 0.08f) * k,
                                  L ? 23u : 24u, 0.2f);
                         mb.mat(dk);
                         mb.stone((c.p(L ? ForeL : ForeR) + c.p(L ? HandL : HandR)) * 0.5f,
                                  vec3(0.13f, 0.09f, 0.09f) * k, L ? 25u : 26u, 0.2f);
                         mb.mat(st);
                         mb.stone(c.p(L ? HandL : HandR) + vec3(s * 0.08f, 0, 0) * k, vec3(0.1f, 0.1f, 0.1f) * k,
                                  L ? 27u : 28u, 0.2f);
                         // Same split as in creature_body: the upper leg may follow the hips, the
                         // lower leg may not.
                         mb.bones(bit(Hips) | (L ? kLegLBones : kLegRBones)).mat(dk);
                         mb.stone((c.p(L ? LegL : LegR) + c.p(L ? ShinL : ShinR)) * 0.5f, vec3(0.1f, 0.2f, 0.1f) * k,
                                  L ? 31u : 32u, 0.15f);
                         mb.bones(L ? kLegLBones : kLegRBones).mat(st);
                         mb.stone((c.p(L ? ShinL : ShinR) + c.p(L ? FootL : FootR)) * 0.5f + vec3(0, 0.02f, 0),
                                  vec3(0.09f, 0.19f, 0.09f) * k, L ? 33u : 34u, 0.15f);
                         // Half height equals centre height, so the foot stands on the ground at
                         // any scale.
                         mb.box(vec3(c.p(L ? FootL : FootR).x, 0.05f * k, 0.04f * k), vec3(0.08f, 0.05f, 0.12f) * k);
                     }
                     mb.bones(0);
                 }});
    // banshee
    t.push_back(
        {"banshee", 1.0f, [](Build&) {},
         [] {
             Flesh f;
             f.chest = 0.13f;
             f.waist = 0.1f;
             f.hip = 0.12f;
             f.arm = 0.035f;
             f.fore = 0.028f;
             // Zero radii collapse legs and feet to nothing visible, while the chest above zero
             // still gives the shared torso, neck, head and arms. The robe in the extras fills the
             // space below the hips.
             f.thigh = 0.0f;
             f.shin = 0.0f;
             f.foot = 0.0f;
             f.head = 0.095f;
             return f;
         }(),
         [] {
             Material s = m("Banshee_Spirit", 0xBCE8F0, 0.5f);
             s.blend = true;
             s.color.a = 0.7f;
             s.emissive = vec3(0.12f, 0.22f, 0.26f);
             return Paint{s, s, s, s};
         },
         [] {
             MobStyle s;
             s.floats = true;
             s.arm_down = 55.0f;
             s.idle_time = 3.0f;
             s.walk_time = 1.6f;
             return s;
         }(),
         [](Ctx& c) {
             // Has to match the material in paint field by field, since robe and body are meant to
             // read as one translucent figure.
             Material s = m("Banshee_Spirit", 0xBCE8F0, 0.5f);
             s.blend = true;
             s.color.a = 0.7f;
             s.emissive = vec3(0.12f, 0.22f, 0.26f);
             MeshBuilder& mb = c.mb;
             // The robe can sway with hips, spine and upper legs. The extras use absolute
             // positions in many places, which holds because this row has scale 1.
             mb.mat(s).bones(bit(Hips) | bit(Spine) | bit(LegL) | bit(LegR));
             // flowing robe that thins to wisps near the ground
             mb.lathe({{0.0f, 0.12f}, {0.1f, 0.2f}, {0.2f, 0.45f}, {0.19f, 0.75f}, {0.14f, 1.0f}}, 9, vec2(1.0f, 0.8f),
                      0.5f, false, false);
             // Five wisps, 1.25 radians apart, which is nearly an even fifth of a full turn (about
             // 1.257). Each starts inside the robe at y = 0.4 and ends at 0.05, with the tips
             // shifted 0.08 backward so that they trail.
             for (int i = 0; i < 5; ++i) {
                 const float a = 1.25f * static_cast<float>(i) + 0.3f;
                 mb.cone(vec3(std::sin(a) * 0.15f, 0.4f, std::cos(a) * 0.12f),
                         vec3(std::sin(a) * 0.3f, 0.05f, std::cos(a) * 0.22f - 0.08f), 0.05f, 3);
             }
             Material hair = m("Banshee_Hair", 0xE8F4F8, 0.6f);
             hair.double_sided = true;
             mb.mat(hair).bones(kHeadBones | bit(Neck) | bit(Spine));
             // Hangs the hair from the back of the head and tilts it by 0.25 radians about x. The
             // lowest point, 0.6 down, swings about 0.15 backward and so clears the shoulders.
             mb.push(glm::translate(mat4(1.0f), vec3(0, 1.66f, -0.06f)) * rot_euler(vec3(0.25f, 0, 0)));
             // extrude needs a convex outline, so a notched or forked hem would have to be made
             // from several pieces.
             mb.extrude({{-0.11f, 0.0f}, {-0.15f, -0.5f}, {0.0f, -0.6f}, {0.15f, -0.5f}, {0.11f, 0.0f}}, -0.05f, 0.0f);
             mb.pop();
             eyes(c, m("Banshee_Eye", 0x101820, 0.9f), 0.11f, 0.095f, 0.035f, 0.02f);
             // Sets only the material: the mouth relies on the head mask that eyes() left
             // selected, so the two must stay in this order.
             mb.mat(m("Banshee_Mouth", 0x101820, 0.9f));
             mb.box(c.p(Head) + vec3(0, 0.04f, 0.1f), vec3(0.018f, 0.028f, 0.005f));
         }});
    // shadowstalker
    t.push_back({"shadowstalker", 1.06f,
                 [](Build& b) {
                     // A longer hand joint offset on both arms, matched by longer claws in the
                     // extras.
                     b.hand_x += 0.06f;
                     b.hand_len *= 1.3f;
                 },
                 [] {
                     Flesh f;
                     f.chest = 0.15f;
                     f.waist = 0.1f;
                     f.hip = 0.12f;
                     f.arm = 0.04f;
                     f.fore = 0.034f;
                     f.thigh = 0.065f;
                     f.shin = 0.045f;
                     f.head = 0.085f;
                     f.hand = 1.2f;
                     return f;
                 }(),
                 [] {
                     const Material s = m("Shadow_Hide", 0x2A2438, 0.5f);
                     return Paint{s, m("Shadow_Wrap", 0x1A1622, 0.9f), s, s};
                 },
                 [] {
                     MobStyle s;
                     s.hunch = 22.0f;
                     s.stride = 30.0f;
                     s.arm_swing = 10.0f;
                     s.arm_down = 60.0f;
                     s.walk_time = 0.9f;
                     return s;
                 }(),
                 [](Ctx& c) {
                     eyes(c, glow("Shadow_Eye", 0xB060FF, 3.0f), 0.1f, 0.08f, 0.03f, 0.02f);
                     c.mb.mat(m("Shadow_Spine", 0x4A3A6A, 0.5f)).bones(kTorsoBones);
                     // Four spines climb the back from the spine joint in steps of 0.08k. Each
                     // runs from z = -0.08k to -0.2k and rises 0.06k, so they sweep backward and
                     // up.
                     for (int i = 0; i < 4; ++i) {
                         const float y = c.p(Spine).y + 0.08f * static_cast<float>(i) * c.k;
                         c.mb.cone(vec3(0, y, -0.08f * c.k), vec3(0, y + 0.06f * c.k, -0.2f * c.k), 0.025f * c.k, 4);
                     }
                     c.mb.mat(m("Shadow_Claw", 0x8A7AAA, 0.4f));
                     for (float s : {-1.0f, 1.0f}) {
                         c.mb.bones(s > 0 ? kArmLBones : kArmRBones);
                         const vec3 w = c.p(s > 0 ? HandL : HandR);
                         // The roots at 0.13k are inside the hand box, which ends at 0.135 * 1.2 =
                         // 0.162k, so the claws seem to grow from it. Spacing widens from 0.03k at
                         // the roots to 0.05k at the tips, which fans them out.
                         for (int i = -1; i <= 1; ++i)
                             c.mb.cone(w + vec3(s * 0.13f, 0, 0.03f * i) * c.k,
                                       w + vec3(s * 0.32f, -0.03f, 0.05f * i) * c.k, 0.012f * c.k, 3);
                     }
                     c.mb.mat(m("Shadow_Horn", 0x4A3A6A, 0.5f)).bones(kHeadBones);
                     // Horns rise 0.13k and run 0.14k backward, so they lie swept back at roughly
                     // 45 degrees.
                     for (float s : {-1.0f, 1.0f})
                         c.mb.cone(c.p(Head) + vec3(s * 0.05f, 0.15f, -0.02f) * c.k,
                                   c.p(Head) + vec3(s * 0.09f, 0.28f, -0.16f) * c.k, 0.02f * c.k, 4);
                 }});
    // minotaur
    t.push_back({"minotaur", 1.3f,
                 [](Build& b) {
                     b.shoulder_x += 0.03f;
                     b.arm_x += 0.05f;
                     b.fore_x += 0.05f;
                     b.hand_x += 0.05f;
                 },
                 [] {
                     Flesh f;
                     f.chest = 0.25f;
                     f.waist = 0.18f;
                     f.hip = 0.17f;
                     f.depth = 0.75f;
                     f.arm = 0.07f;
                     f.fore = 0.06f;
                     f.thigh = 0.09f;
                     f.shin = 0.06f;
                     // The rounded head would show through the boxed bull's head drawn below.
                     f.head_mesh = false;
                     f.hand = 1.2f;
                     return f;
                 }(),
                 [] {
                     const Material s = m("Minotaur_Fur", 0x6A4630, 0.9f);
                     return Paint{s, s, m("Minotaur_Kilt", 0x7A2A22, 0.9f), m("Minotaur_Hoof", 0x2A2220, 0.5f)};
                 },
                 [] {
                     MobStyle s;
                     s.hunch = 10.0f;
                     s.heavy = true;
                     s.two_handed = true;
                     s.arm_down = 66.0f;
                     s.walk_time = 1.15f;
                     return s;
                 }(),
                 [](Ctx& c) {
                     MeshBuilder& mb = c.mb;
                     const float k = c.k;
                     const vec3 h = c.p(Head);
                     mb.bones(kHeadBones).mat(m("Minotaur_Fur", 0x6A4630, 0.9f));
                     mb.box(h + vec3(0, 0.11f, 0.0f) * k, vec3(0.09f, 0.1f, 0.1f) * k);
                     mb.mat(m("Minotaur_Muzzle", 0x4A3226, 0.8f));
                     // The muzzle starts at z = 0.07k, inside the head block that ends at 0.1k, so
                     // the two overlap with no gap.
                     mb.box(h + vec3(0, 0.06f, 0.13f) * k, vec3(0.065f, 0.055f, 0.06f) * k);
                     mb.mat(m("Minotaur_Horn", 0xE8DCC0, 0.5f));
                     for (float s : {-1.0f, 1.0f}) {
                         // Each horn is a tube going sideways and a cone turning up. The cone
                         // begins at the tube's end point with the same radius of 0.026k, so the
                         // bend has no step; move both together.
                         mb.tube(h + vec3(s * 0.08f, 0.17f, 0.0f) * k, h + vec3(s * 0.2f, 0.2f, 0.02f) * k, 0.035f * k,
                                 0.026f * k, 5);
                         mb.cone(h + vec3(s * 0.2f, 0.2f, 0.02f) * k, h + vec3(s * 0.24f, 0.33f, 0.08f) * k, 0.026f * k,
                                 5);
                     }
                     mb.mat(m("Nose_Ring", pal::gold, 0.3f, 0.9f));
                     // Centred on the front face of the muzzle at z = 0.19k, so half of the ring's
                     // thickness stands out.
                     mb.box(h + vec3(0, 0.03f, 0.19f) * k, vec3(0.02f, 0.012f, 0.004f) * k);
                     eyes(c, glow("Minotaur_Eye", 0xFF3020, 1.5f), 0.14f, 0.1f, 0.05f, 0.014f);
                     c.mb.bones(bit(HandR));
                     mb.push(fist_at(c.sk, -1.0f, k));
                     draw_held(mb, "axe", 2);
                     mb.pop();
                 }});
    // deathknight
    t.push_back({"deathknight", 1.15f,
                 [](Build& b) {
                     b.shoulder_x += 0.02f;
                     b.arm_x += 0.03f;
                     b.fore_x += 0.03f;
                     b.hand_x += 0.03f;
                 },
                 [] {
                     Flesh f;
                     f.chest = 0.22f;
                     f.waist = 0.17f;
                     f.hip = 0.17f;
                     f.arm = 0.06f;
                     f.fore = 0.052f;
                     f.thigh = 0.085f;
                     f.shin = 0.065f;
                     f.head_mesh = false;
                     return f;
                 }(),
                 [] {
                     const Material s = m("DK_Plate", 0x3A3F4A, 0.35f, 0.85f);
                     return Paint{s, s, m("DK_Mail", 0x2A2C32, 0.5f, 0.7f), s};
                 },
                 [] {
                     MobStyle s;
                     s.heavy = true;
                     s.stride = 22.0f;
                     s.arm_down = 68.0f;
                     return s;
                 }(),
                 [](Ctx& c) {
                     MeshBuilder& mb = c.mb;
                     const float k = c.k;
                     const Material pl = m("DK_Plate", 0x3A3F4A, 0.35f, 0.85f);
                     const Material red = m("DK_Cloth", 0x7A1A1A, 0.9f);
                     const vec3 h = c.p(Head);
                     mb.bones(kHeadBones).mat(pl);
                     // The helmet replaces the head and closes itself, as its profile starts and
                     // ends at radius 0. Heights are absolute, so they are built from h.y rather
                     // than offset afterwards.
                     mb.lathe({{0.0f, h.y - 0.02f * k},
                               {0.1f * k, h.y},
                               {0.11f * k, h.y + 0.1f * k},
                               {0.1f * k, h.y + 0.19f * k},
                               {0.0f, h.y + 0.24f * k}},
                              8, vec2(1.0f, 1.1f));
                     mb.mat(glow("DK_Eye", 0xFF2010, 4.0f));
                     mb.box(h + vec3(0, 0.115f, 0.11f) * k, vec3(0.06f, 0.01f, 0.01f) * k);
                     mb.mat(pl);
                     mb.cone(h + vec3(0, 0.2f, 0) * k, h + vec3(0, 0.36f, -0.04f) * k, 0.03f * k, 4);
                     for (float s : {-1.0f, 1.0f}) {
                         mb.bones(s > 0 ? kArmLBones : kArmRBones).mat(pl);
                         const vec3 sh = c.p(s > 0 ? ArmL : ArmR);
                         // At 0.11k the pad covers the shoulder ball of 0.06 * 1.35 = 0.081k. The
                         // spike after it starts at 0.08k, below the pad's top at 0.12k, and so
                         // hides its base.
                         mb.ellipsoid(sh + vec3(0, 0.04f, 0) * k, vec3(0.11f, 0.08f, 0.1f) * k, 3, 7);
                         mb.cone(sh + vec3(0, 0.08f, 0) * k, sh + vec3(s * 0.05f, 0.22f, 0) * k, 0.03f * k, 4);
                     }
                     // The cloth skirt hangs over both thighs, so either leg may pull it along
                     // with the hips.
                     mb.bones(bit(Hips) | bit(LegL) | bit(LegR)).mat(red);
                     mb.lathe({{0.2f * k, 0.5f * k}, {0.18f * k, 0.92f * k}}, 8, vec2(1.0f, 0.75f), 0.5f, false, false);
                     c.mb.bones(bit(HandR));
                     mb.push(fist_at(c.sk, -1.0f, k));
                     // The same weapon kind as the skeleton's, at tier 4 instead of 0.
                     draw_held(mb, "sword", 4);
                     mb.pop();
                 }});
    // frostgiant
    t.push_back(
        {"frostgiant", 1.38f,
         [](Build& b) {
             b.shoulder_x += 0.03f;
             b.arm_x += 0.04f;
             b.fore_x += 0.04f;
             b.hand_x += 0.04f;
         },
         [] {
             Flesh f;
             f.chest = 0.24f;
             f.waist = 0.2f;
             f.hip = 0.18f;
             f.depth = 0.72f;
             f.arm = 0.065f;
             f.fore = 0.058f;
             f.thigh = 0.09f;
             f.shin = 0.065f;
             f.head = 0.1f;
             f.hand = 1.3f;
             return f;
         }(),
         [] {
             const Material s = m("Giant_Skin", 0xA8C8E0, 0.7f);
             return Paint{s, s, m("Giant_Fur", 0xE0DCD0, 0.95f), m("Giant_Boots", 0x6A5A4A)};
         },
         [] {
             MobStyle s;
             s.heavy = true;
             s.two_handed = true;
             s.stride = 20.0f;
             s.walk_time = 1.4f;
             s.arm_down = 68.0f;
             return s;
         }(),
         [](Ctx& c) {
             MeshBuilder& mb = c.mb;
             const float k = c.k;
             const vec3 h = c.p(Head);
             mb.bones(kHeadBones).mat(m("Giant_Beard", 0xF4F6F8, 0.9f));
             // A cone turned upside down makes the beard: the wide end is at the mouth and the tip
             // 0.24k lower, with the squash of 0.6 flattening it.
             mb.cone(h + vec3(0, 0.08f, 0.07f) * k, h + vec3(0, -0.16f, 0.12f) * k, 0.085f * k, 6, 0.6f);
             // The hair cap begins at 0.105k, just outside the 0.1k head, and closes above the
             // crown, which lies at 0.22k.
             mb.lathe({{0.105f * k, h.y + 0.16f * k}, {0.08f * k, h.y + 0.24f * k}, {0.0f, h.y + 0.25f * k}}, 8);
             eyes(c, glow("Giant_Eye", 0x80E0FF, 2.0f), 0.13f, 0.1f, 0.04f, 0.015f);
             // eyes() switched the material, so the ice has to be selected after it.
             mb.mat(glow("Giant_Ice", 0x9AE0FF, 0.6f));
             for (float s : {-1.0f, 1.0f}) {
                 mb.bones(s > 0 ? kArmLBones : kArmRBones);
                 const vec3 sh = c.p(s > 0 ? ArmL : ArmR);
                 // Three shards per shoulder from back to front. Their tips drop from 0.2k to
                 // 0.17k and 0.14k while the roots step outward by 0.02k, which gives an uneven
                 // crest.
                 for (int i = 0; i < 3; ++i)
                     mb.cone(sh + vec3(s * (0.02f * i), 0.05f, -0.04f + 0.04f * i) * k,
                             sh + vec3(s * (0.05f + 0.02f * i), 0.2f - 0.03f * i, -0.05f + 0.05f * i) * k, 0.03f * k,
                             4);
             }
             c.mb.bones(bit(HandR));
             mb.push(fist_at(c.sk, -1.0f, k));
             mb.mat(glow("Giant_Ice", 0x9AE0FF, 0.6f));
             mb.tube(vec3(-0.018f, 0.075f, -0.1f), vec3(-0.018f, 0.075f, 0.5f), 0.03f, 0.06f, 6);
             // Continues the shaft from its end at z = 0.5 with the same 0.06 radius, so tube and
             // point form one icicle. Both are in fist space and are scaled by the pushed frame.
             mb.cone(vec3(-0.018f, 0.075f, 0.5f), vec3(-0.018f, 0.075f, 0.72f), 0.06f, 6);
             mb.pop();
             mb.bones(kTorsoBones).mat(m("Giant_Fur", 0xE0DCD0, 0.95f));
             mb.beam(vec3(0.2f, 1.35f, 0.1f) * k, vec3(-0.18f, 1.0f, 0.13f) * k, 0.08f * k, 0.03f * k, vec3(0, 0, 1));
         }});
    // lich
    t.push_back({"lich", 1.1f, [](Build&) {},
                 [] {
                     Flesh f;
                     f.chest = 0.15f;
                     f.waist = 0.13f;
                     f.hip = 0.15f;
                     f.arm = 0.045f;
                     f.fore = 0.035f;
                     f.thigh = 0.06f;
                     f.shin = 0.04f;
                     f.head_mesh = false;
                     f.hand = 0.9f;
                     return f;
                 }(),
                 [] {
                     const Material s = m("Lich_Robe", 0x4A2A6A, 0.9f);
                     // The first entry is skin, so bone shows on neck, arms and hands, while
                     // torso, legs and feet take the robe.
                     return Paint{m("Lich_Bone", 0xD8D0B0, 0.7f), s, s, s};
                 },
                 [] {
                     MobStyle s;
                     s.hunch = 6.0f;
                     s.stride = 14.0f;
                     s.arm_swing = 6.0f;
                     s.arm_down = 64.0f;
                     s.walk_time = 1.3f;
                     return s;
                 }(),
                 [](Ctx& c) {
                     MeshBuilder& mb = c.mb;
                     const float k = c.k;
                     const Material robe = m("Lich_Robe", 0x4A2A6A, 0.9f);
                     const Material trim = m("Lich_Trim", pal::gold, 0.3f, 0.8f);
                     // The shins are included because this robe reaches almost to the ground and
                     // its hem has to follow the lower legs.
                     mb.bones(bit(Hips) | bit(LegL) | bit(LegR) | bit(ShinL) | bit(ShinR)).mat(robe);
                     // The hem height of 0.02 has no k, so the robe stays equally close to the
                     // ground at any scale. The top is left open, the bottom closed.
                     mb.lathe({{0.26f * k, 0.02f}, {0.2f * k, 0.5f * k}, {0.17f * k, 0.95f * k}}, 9, vec2(1.0f, 0.85f),
                              0.5f, true, false);
                     mb.mat(trim);
                     // The trim lies 0.002k outside the robe at the hem and slightly more at its
                     // upper edge. Equal radii would put two surfaces in the same place and make
                     // them flicker.
                     mb.lathe({{0.262f * k, 0.02f}, {0.255f * k, 0.08f * k}}, 9, vec2(1.0f, 0.85f), 0.5f, false, false);
                     mb.bones(kTorsoBones | bit(Head)).mat(robe);
                     mb.cone(c.p(Neck) + vec3(0, -0.02f, -0.06f) * k, c.p(Head) + vec3(0, 0.35f, -0.12f) * k, 0.14f * k,
                             7);  // hood peak
                     mb.bones(kHeadBones).mat(m("Lich_Bone", 0xD8D0B0, 0.7f));
                     mb.lathe({{0.0f, c.p(Head).y},
                               {0.08f * k, c.p(Head).y + 0.04f * k},
                               {0.095f * k, c.p(Head).y + 0.12f * k},
                               {0.0f, c.p(Head).y + 0.23f * k}},
                              8, vec2(1.0f, 1.1f));
                     eyes(c, glow("Lich_Eye", 0x60FF80, 4.0f), 0.12f, 0.09f, 0.035f, 0.016f);
                     // Crown and points are drawn with the head mask that eyes() left behind; only
                     // the material changes here.
                     mb.mat(trim);
                     const float cy = c.p(Head).y + 0.19f * k;
                     mb.lathe({{0.085f * k, cy}, {0.09f * k, cy + 0.05f * k}}, 8, vec2(1.0f, 1.1f), 0.5f, false, false);
                     // Angles run from -1.2 to 1.2 radians in steps of 0.6, with 0 facing forward,
                     // so the points line the front of the crown and leave the back to the hood.
                     for (int i = 0; i < 5; ++i) {
                         const float a = -1.2f + 0.6f * static_cast<float>(i);
                         mb.cone(vec3(std::sin(a) * 0.088f * k, cy + 0.04f * k, std::cos(a) * 0.095f * k),
                                 vec3(std::sin(a) * 0.09f * k, cy + 0.11f * k, std::cos(a) * 0.1f * k), 0.016f * k, 3);
                     }
                     c.mb.bones(bit(HandR));
                     mb.push(fist_at(c.sk, -1.0f, k));
                     mb.mat(m("Lich_Staff", 0x2A2220, 0.8f));
                     // Extends on both sides of the grip, 0.7 one way and 0.9 the other, so the
                     // hand holds the staff near its middle.
                     mb.tube(vec3(-0.018f, 0.075f, -0.7f), vec3(-0.018f, 0.075f, 0.9f), 0.018f, 0.022f, 6);
                     mb.mat(glow("Lich_Crystal", 0x40FF70, 3.0f));
                     mb.lathe({{0.0f, 0.0f}, {0.05f, 0.08f}, {0.0f, 0.2f}}, 5);
                     mb.pop();
                 }});
    return t;
}

}  // namespace

// Appends one document per table row to out and leaves existing entries alone. Nothing is shared
// between rows: skeleton, rig, mesh and clips are made afresh in each pass.
void monsters(std::vector<Named>& out) {
    for (const Mob& mob : mob_table()) {
        // Scaling comes first and the tweak second; swapping them would scale the tweak's added
        // offsets too.
        Build b = Build{}.scaled(mob.k);
        mob.tweak(b);
        const Skeleton sk = make_skeleton(b);
        Document doc;
        // The rig goes into the document before the mesh, because the mesh node below needs its
        // skin and armature.
        const RigNodes rig = add_rig(doc, sk);
        MeshBuilder mb(doc);
        Ctx c{mb, sk, mob.k};
        const Paint paint = mob.paint();
        // Rows with chest 0 draw their whole body in extras.
        if (mob.flesh.chest > 0.0f) creature_body(c, mob.flesh, paint);
        mob.extras(c);
        // Passing true asks for a skinned mesh. skin_mesh then needs the same skeleton the shapes
        // were placed on, otherwise the weights would not fit the joints.
        Mesh mesh = mb.build(true);
        skin_mesh(mesh, sk);
        Node n;
        n.name = mob.stem;
        n.mesh = doc.add_mesh(std::move(mesh));
        n.skin = rig.skin;
        // The mesh node is placed under the armature and refers to the skin by the handle add_rig
        // returned.
        doc.add_node(n, rig.armature);
        for (const ClipSpec& clip : monster_clips(mob.style)) doc.animations.push_back(sample_clip(clip, sk, rig));
        // Bind matrices stay on the T-pose; the nodes store the standing pose.
        const auto rest = pose_local_rotations(sk, monster_rest(mob.style));
        // rest is indexed by joint and rig.joint translates that to a node index. Only the
        // rotation is replaced, so bone offsets stay, and a viewer that plays no clip shows the
        // creature standing instead of with its arms spread.
        for (int j = 0; j < JointCount; ++j) {
            doc.nodes[static_cast<std::size_t>(rig.joint[static_cast<std::size_t>(j)])].r =
                rest[static_cast<std::size_t>(j)];
        }
        // The move comes last because mb and c still refer to doc; nothing may draw or add nodes
        // after it. The skeleton row ends up under models/skeleton.glb.
        out.emplace_back(std::string("models/") + mob.stem + ".glb", std::move(doc));
    }
}

}  // namespace assetgen
