// Skinned pieces on the shared rig: armour outfits, hair and NPC clothing.
#include <algorithm>
#include <cmath>

#include <functional>
#include <glm/gtc/matrix_transform.hpp>

#include "figure.hpp"
#include "kit.hpp"
#include "models.hpp"
#include "style.hpp"

namespace assetgen {

namespace {

constexpr float kPi = 3.14159265f;

using Draw = std::function<void(MeshBuilder&, bool female)>;

// The order matters: the rig supplies the skin and armature indices, draw fills the builder, and
// the built mesh is weighted against the same skeleton before it is moved into the document. The
// female flag reaches only draw; both variants use the same skeleton. draw is called before this
// returns and is not kept.
Document skinned_file(const std::string& node, bool female, const Draw& draw) {
    Document doc;
    const Skeleton sk = make_skeleton();
    const RigNodes rig = add_rig(doc, sk);
    MeshBuilder mb(doc);
    draw(mb, female);
    Mesh m = mb.build(true);
    skin_mesh(m, sk);
    Node n;
    n.name = node;
    n.mesh = doc.add_mesh(std::move(m));
    n.skin = rig.skin;
    doc.add_node(n, rig.armature);
    return doc;
}

// Radius of the head's lathe profile at height y (see fig::head).
float head_r(float y) {
    // Pairs of radius and height, with heights ascending. Between two entries the radius is
    // interpolated linearly: y = 1.5325 lies halfway from 1.50 to 1.565, giving 0.0895. Heights at
    // or below the first entry, or above the last, give 0.
    static const vec2 prof[] = {{0.0f, 1.455f},   {0.055f, 1.462f}, {0.082f, 1.50f}, {0.097f, 1.565f},
                                {0.094f, 1.625f}, {0.066f, 1.672f}, {0.0f, 1.688f}};
    if (y <= prof[0].y) return 0.0f;
    for (int i = 0; i < 6; ++i) {
        if (y <= prof[i + 1].y) {
            const float t = (y - prof[i].y) / (prof[i + 1].y - prof[i].y);
            return prof[i].x + (prof[i + 1].x - prof[i].x) * t;
        }
    }
    return 0.0f;
}

// A shell over the head from the crown down to bottom(azimuth); azimuth 0
// is the face (+z). thick(azimuth, t) adds volume (t = 0 crown … 1 edge).
void head_shell(MeshBuilder& mb, float g, const std::function<float(float)>& bottom,
                const std::function<float(float, float)>& thick = nullptr, int segs = 14, int rows = 6) {
    // Matches the last height in head_r's profile, so the shell starts at the top of the head.
    const float top = 1.688f;
    // Maps column s and row r to a point. Column segs is a full turn and lands back on column 0,
    // which closes the shell; each column is divided evenly in height between the crown and its
    // own lower edge.
    auto pt = [&](int s, int r) {
        const float a = (static_cast<float>(s) / static_cast<float>(segs)) * 2.0f * kPi;
        const float t = static_cast<float>(r) / static_cast<float>(rows);
        const float yb = bottom(a);
        const float y = top - (top - yb) * t;
        // The profile shrinks to nothing at the apex, so the height is capped and the radius gets
        // a floor: at 1.686 the lookup gives about 0.008, which is raised to 0.02.
        float rr = std::max(head_r(std::min(y, 1.686f)), 0.02f);
        // Below the profile head_r returns 0, which would pull long hair into the neck. A fixed
        // radius makes it hang straight instead.
        if (y < 1.455f) rr = 0.085f;
        const float extra = g + (thick ? thick(a, t) : 0.0f);
        // Every column shares one crown point. The thickness is sampled at azimuth 0 whatever the
        // column, otherwise the columns would disagree and leave gaps at the top.
        if (r == 0) return vec3(0.0f, top + g + (thick ? thick(0.0f, 0.0f) : 0.0f), 0.012f);
        return vec3(std::sin(a) * (rr + extra), y + (r == 0 ? extra : 0.0f),
                    0.012f + std::cos(a) * (rr * 1.06f + extra));
    };
    const vec3 ref(0.0f, 1.56f, 0.012f);
    for (int r = 0; r < rows; ++r) {
        for (int s = 0; s < segs; ++s) {
            const vec3 a = pt(s, r), b = pt(s + 1, r), c = pt(s + 1, r + 1), d = pt(s, r + 1);
            // In the top row a and b are the same point, so a quad would have an edge of zero
            // length; a triangle covers the area.
            if (r == 0) {
                mb.tri_out(a, c, d, ref);
            } else {
                mb.quad_out(a, b, c, d, ref);
            }
        }
    }
}

// Folds an angle into -pi to pi by whole turns, so 1.5 pi becomes -0.5 pi. head_shell hands out
// azimuths from 0 to 2 pi, and the thickness functions need the signed form to tell the +x side
// from the -x side. The angle must be finite, or the loops do not end.
float wrap(float a) {
    while (a > kPi) a -= 2.0f * kPi;
    while (a < -kPi) a += 2.0f * kPi;
    return a;
}

// Hairline: front at the brow, lower at the sides and back.
std::function<float(float)> hairline(float front, float side, float back) {
    // The front half of each side follows a square curve and the back half a straight line; both
    // give the side height at x = 0.5, so there is no step. For (1.615, 1.47, 1.44), 45 degrees
    // gives about 1.579 and 135 degrees gives 1.455. Capturing by value keeps the result usable
    // after this returns.
    return [=](float a) {
        const float x = std::abs(wrap(a)) / kPi;  // 0 front … 1 back
        if (x < 0.5f) return front + (side - front) * (x / 0.5f) * (x / 0.5f);
        return side + (back - side) * (x - 0.5f) / 0.5f;
    };
}

unsigned g_hair_colour = 0;  // set only while draw_hair runs

// A colour of 0 selects the shared palette material. A baked colour uses another name, because a
// document treats equal names as the same material. The shell has no inner faces, hence
// double-sided.
Material hair_mat() {
    Material m = g_hair_colour ? mat("Hair_Baked", g_hair_colour, 0.8f) : mat("Hair", pal::hair, 0.8f);
    m.double_sided = true;
    return m;
}

struct H {
    const char* name;
    Draw draw;
};

// Built once, on the first call. The material is made inside each draw function rather than stored
// in the table, so the colour set by draw_hair is picked up at draw time. Names serve both as file
// names and as lookup keys, and must stay unique.
const std::vector<H>& hair_table() {
    static const std::vector<H> hairs = {
        {"hair_long",
         [](MeshBuilder& mb, bool) {
             mb.mat(hair_mat()).bones(kHeadBones);
             // The sine adds nothing at the crown or the edge and 0.012 halfway down. Beyond 2.2
             // radians from the face, about 126 degrees, the back gains up to another 0.01 towards
             // its edge.
             head_shell(mb, 0.016f, hairline(1.615f, 1.47f, 1.44f), [](float a, float t) {
                 return 0.012f * std::sin(t * kPi) + (std::abs(wrap(a)) > 2.2f ? 0.01f * t : 0.0f);
             });
             // Back fall down to the shoulder blades follows the upper body.
             mb.bones(bit(Head) | bit(Neck) | bit(Spine));
             // The fall is an extruded panel behind the neck, down to the shoulder blades.
             mb.push(glm::translate(mat4(1.0f), vec3(0, 1.6f, -0.1f)) * rot_euler(vec3(0.18f, 0, 0)));
             mb.extrude({{-0.1f, 0.0f}, {-0.125f, -0.3f}, {0.0f, -0.36f}, {0.125f, -0.3f}, {0.1f, 0.0f}}, -0.035f,
                        0.012f);
             mb.pop();
             // Back to the head's bones before the side locks, which would otherwise keep the neck
             // and spine as candidates from the back fall.
             mb.bones(kHeadBones);
             for (float s : {-1.0f, 1.0f})
                 mb.beam(vec3(s * 0.095f, 1.57f, 0.01f), vec3(s * 0.105f, 1.40f, 0.0f), 0.03f, 0.07f);
         }},
        {"hair_buns",
         [](MeshBuilder& mb, bool) {
             mb.mat(hair_mat()).bones(kHeadBones);
             head_shell(mb, 0.012f, hairline(1.62f, 1.52f, 1.48f));
             for (float s : {-1.0f, 1.0f}) mb.ellipsoid(vec3(s * 0.085f, 1.66f, -0.03f), vec3(0.05f), 3, 7);
             mb.ellipsoid(vec3(0, 1.60f, -0.1f), vec3(0.045f, 0.04f, 0.035f), 3, 6);
         }},
        {"hair_buzzed",
         [](MeshBuilder& mb, bool) {
             mb.mat(hair_mat()).bones(kHeadBones);
             // With no thickness function the gap to the head stays at 0.006 throughout, apart
             // from the adjustments head_shell makes near the crown and neck.
             head_shell(mb, 0.006f, hairline(1.628f, 1.56f, 1.50f));
         }},
        {"hair_buzzed_f",
         [](MeshBuilder& mb, bool) {
             mb.mat(hair_mat()).bones(kHeadBones);
             head_shell(mb, 0.009f, hairline(1.615f, 1.53f, 1.47f), [](float a, float t) {
                 // side-swept fringe on the left of the face
                 const float w = wrap(a);
                 // The fringe covers roughly 6 to 69 degrees on the +x side and thins out towards
                 // the hairline. The crown is sampled at azimuth 0, outside that range, so it gets
                 // no extra height.
                 return (w > 0.1f && w < 1.2f) ? 0.012f * (1.0f - t) : 0.004f * std::sin(t * kPi);
             });
         }},
        {"hair_simple_parted",
         [](MeshBuilder& mb, bool) {
             mb.mat(hair_mat()).bones(kHeadBones);
             // Scaling the angle by 0.9 keeps some volume at the edge: the sine is still about
             // 0.31 there, which leaves 0.0064 on the fuller side instead of a taper to zero.
             head_shell(mb, 0.014f, hairline(1.618f, 1.53f, 1.48f), [](float a, float t) {
                 const float w = wrap(a);
                 // parted on the right: more volume swept over to the left
                 return 0.016f * std::sin(t * kPi * 0.9f) * (w > 0 ? 1.3f : 0.7f);
             });
             mb.push(frame_along(vec3(0.0f, 1.665f, 0.08f), vec3(1.0f, -0.45f, 0.05f), vec3(0, 0, 1)));
             mb.box(vec3(0.0f, 0.06f, 0.0f), vec3(0.022f, 0.06f, 0.022f));
             mb.pop();
         }},
        {"brows_female",
         [](MeshBuilder& mb, bool) {
             mb.mat(hair_mat()).bones(kHeadBones);
             for (float s : {-1.0f, 1.0f}) {
                 // Two beams meeting at x = 0.040 form an arch with its peak at 1.607; the sign of
                 // s mirrors it to the other side.
                 mb.beam(vec3(s * 0.018f, 1.600f, 0.109f), vec3(s * 0.040f, 1.607f, 0.108f), 0.005f, 0.006f,
                         vec3(0, 0, 1));
                 mb.beam(vec3(s * 0.040f, 1.607f, 0.108f), vec3(s * 0.060f, 1.600f, 0.102f), 0.005f, 0.006f,
                         vec3(0, 0, 1));
             }
         }},
        {"brows_regular",
         [](MeshBuilder& mb, bool) {
             mb.mat(hair_mat()).bones(kHeadBones);
             for (float s : {-1.0f, 1.0f}) {
                 mb.beam(vec3(s * 0.015f, 1.599f, 0.110f), vec3(s * 0.062f, 1.603f, 0.103f), 0.011f, 0.009f,
                         vec3(0, 0, 1));
             }
         }},
        {"beard",
         [](MeshBuilder& mb, bool) {
             mb.mat(hair_mat()).bones(kHeadBones);
             // Jaw and chin: a band over the lower face, fuller at the chin.
             const int segs = 10;
             // Ten columns span -99 to 99 degrees around the face, and three rows run between four
             // height lines from 1.545 down to 1.395, before the extra drop at the chin.
             for (int s = 0; s < segs; ++s) {
                 for (int r = 0; r < 3; ++r) {
                     auto p = [&](int si, int ri) {
                         const float a = (-0.55f + 1.1f * static_cast<float>(si) / segs) * kPi;
                         const float y = 1.545f - 0.05f * static_cast<float>(ri);
                         const float front = std::cos(a);
                         // The lower two height lines lie below the head profile, where head_r
                         // gives 0, so the 0.07 floor holds them out. The last term grows with
                         // each row and is strongest straight ahead, adding 0.02 at the bottom of
                         // the chin.
                         const float rr =
                             std::max(head_r(y), 0.07f) + 0.012f + 0.02f * front * static_cast<float>(ri) / 3.0f;
                         return vec3(std::sin(a) * rr, y - 0.02f * front * static_cast<float>(ri),
                                     0.012f + front * rr * 1.06f);
                     };
                     mb.quad_out(p(s, r), p(s + 1, r), p(s + 1, r + 1), p(s, r + 1), vec3(0, 1.5f, 0.0f));
                 }
             }
             mb.beam(vec3(-0.035f, 1.518f, 0.112f), vec3(0.035f, 1.518f, 0.112f), 0.014f, 0.012f, vec3(0, 0, 1));
         }},
    };
    return hairs;
}

// The drawn styles ignore the female flag, so one file per style is enough. g_hair_colour is 0
// here, which gives the exported files the shared hair material.
void hair_files(std::vector<Named>& out) {
    for (const H& h : hair_table()) {
        out.emplace_back(std::string("models/hair/") + h.name + ".glb",
                         skinned_file("hair", false, [&](MeshBuilder& mb, bool f) {
                             mb.push(fig::head_frame());
                             h.draw(mb, f);
                             mb.pop();
                         }));
    }
}

// Clothing layer over the whole body, made of the body's own parts inflated.
struct Layer {
    // Each flag switches on one section in draw_layer, and all are off by default. Sections
    // combine freely, except that hood takes precedence if cap is also set.
    bool chest = false, pelvis = false, skirt = false, sleeves = false, gloves = false, bracers = false;
    bool legs = false, boots = false, hood = false, cap = false;
};

// Draws the enabled sections in a fixed order. g is the offset passed to most body parts. The
// builder keeps its current material and bone mask between calls, so each section must set or
// restore what the next one relies on.
void draw_layer(MeshBuilder& mb, bool female, const Layer& L, const Material& main, const Material& trim, float g) {
    mb.mat(main);
    if (L.chest) {
        fig::chest(mb, female, g, 0.96f, 1.415f);
        mb.mat(trim);
        // The waist band repeats the lowest part of the chest 0.006 further out, so the two
        // surfaces do not coincide and flicker. For the leather chest that means 0.022 for the
        // main surface and 0.028 for the band.
        fig::chest(mb, female, g + 0.006f, 0.96f, 1.0f);
        mb.mat(main);
    }
    if (L.pelvis) fig::pelvis(mb, female, g, 0.78f, 1.0f);
    if (L.skirt) {
        // Hips and both legs are the candidates, so the cloth can follow a stride. The mask is
        // cleared after the skirt to keep it from reaching the arms and legs drawn next.
        mb.bones(bit(Hips) | bit(LegL) | bit(LegR));
        mb.lathe({{0.18f + g, 0.54f}, {0.175f + g, 0.70f}, {0.165f + g, 0.86f}, {0.16f + g, 0.98f}}, 8,
                 vec2(1.0f, 0.74f), 0.5f, false, false);
        mb.mat(trim);
        // The hem band lies 0.004 outside the skirt at its lower edge, for the same reason as the
        // waist band.
        mb.lathe({{0.184f + g, 0.54f}, {0.182f + g, 0.58f}}, 8, vec2(1.0f, 0.74f), 0.5f, false, false);
        mb.mat(main);
        mb.bones(0);
    }
    for (float s : {-1.0f, 1.0f}) {
        // The pass for the first side ends with the trim material, so the main one is set again
        // for the second.
        mb.mat(main);
        if (L.sleeves) {
            fig::upper_arm(mb, s, female, g);
            fig::forearm(mb, s, female, g, 0.0f, 0.8f);
        }
        if (L.legs) {
            fig::thigh(mb, s, female, g);
            fig::shin(mb, s, female, g, 0.0f, 0.7f);
        }
        mb.mat(trim);
        if (L.bracers) fig::forearm(mb, s, female, g + 0.008f, 0.45f, 0.95f);
        if (L.gloves) {
            // Hands and feet use fixed offsets of 0.008 and 0.012. A glove or boot layer's g
            // therefore changes only the cuff or shaft.
            fig::hand(mb, s, 0.008f);
            fig::forearm(mb, s, female, g + 0.004f, 0.82f, 1.0f);
        }
        if (L.boots) {
            fig::foot(mb, s, 0.012f);
            fig::shin(mb, s, female, g + 0.01f, 0.5f, 1.0f);
        }
    }
    if (L.hood || L.cap) {
        mb.mat(main).bones(kHeadBones);
        mb.push(fig::head_frame());
        // Head pieces ignore g and use their own gaps, 0.03 for a hood and 0.022 for a cap. The
        // hood's back edge reaches 1.40, below the head profile, so it continues at head_shell's
        // fixed neck radius.
        head_shell(mb, L.hood ? 0.03f : 0.022f, L.hood ? hairline(1.64f, 1.46f, 1.40f) : hairline(1.63f, 1.58f, 1.52f),
                   [&](float, float t) { return L.hood ? 0.01f * std::sin(t * kPi) : 0.0f; });
        mb.pop();
        if (L.hood) {
            // Drawn after the pop, so the neck piece and the hanging tip are placed without the
            // head frame. Their mask adds neck and spine to let the cloth bend below the head.
            mb.bones(bit(Neck) | bit(Head) | bit(Spine));
            fig::neck(mb, 0.03f);
            mb.cone(vec3(0, 1.62f, -0.12f), vec3(0, 1.48f, -0.2f), 0.05f, 5);
        }
        mb.bones(0);
    }
}

// Writes a male and a female file for each of the 14 rows, 28 in all, with names such as
// models/armor/leather_chest_f.glb.
void armour_files(std::vector<Named>& out) {
    struct Kind {
        const char* material;
        const char* slot;
        Layer layer;
        float g;
    };
    // Each row calls a small lambda on the spot to get a Layer with just the named flags set. Head
    // rows leave g at 0 because it is not used there.
    const Kind kinds[] = {
        {"leather", "head",
         [] {
             Layer l;
             l.cap = true;
             return l;
         }(),
         0.0f},
        {"leather", "chest",
         [] {
             Layer l;
             l.chest = true;
             return l;
         }(),
         0.022f},
        {"leather", "legs",
         [] {
             Layer l;
             l.legs = true;
             l.pelvis = true;
             return l;
         }(),
         0.016f},
        {"leather", "hands",
         [] {
             Layer l;
             l.gloves = true;
             return l;
         }(),
         0.004f},
        {"leather", "feet",
         [] {
             Layer l;
             l.boots = true;
             return l;
         }(),
         0.006f},
        {"leather", "wrists",
         [] {
             Layer l;
             l.bracers = true;
             return l;
         }(),
         0.004f},
        {"chain", "head",
         [] {
             Layer l;
             l.hood = true;
             return l;
         }(),
         0.0f},
        {"chain", "chest",
         [] {
             Layer l;
             l.chest = true;
             l.sleeves = true;
             return l;
         }(),
         0.02f},
        {"chain", "legs",
         [] {
             Layer l;
             l.legs = true;
             l.pelvis = true;
             return l;
         }(),
         0.018f},
        {"chain", "hands",
         [] {
             Layer l;
             l.gloves = true;
             return l;
         }(),
         0.006f},
        {"chain", "feet",
         [] {
             Layer l;
             l.boots = true;
             return l;
         }(),
         0.008f},
        {"chain", "wrists",
         [] {
             Layer l;
             l.bracers = true;
             return l;
         }(),
         0.006f},
        {"plate", "feet",
         [] {
             Layer l;
             l.boots = true;
             return l;
         }(),
         0.014f},
        {"plate", "wrists",
         [] {
             Layer l;
             l.bracers = true;
             return l;
         }(),
         0.012f},
    };
    for (const Kind& k : kinds) {
        const std::string m = k.material;
        Material main, trim;
        // Any material other than leather or chain falls through to plate. Plate uses one material
        // for both main and trim, so its two names can be equal without losing a colour.
        if (m == "leather") {
            main = mat("Leather_Armour", pal::leather, 0.75f);
            trim = mat("Leather_Armour_Trim", pal::leather_dark, 0.7f);
        } else if (m == "chain") {
            main = mat("Chain_Mail", 0x9AA0A6, 0.45f, 0.85f);
            trim = mat("Chain_Trim", pal::leather_dark, 0.7f);
        } else {
            main = mat("Plate_Steel", pal::steel, 0.3f, 0.9f);
            trim = mat("Plate_Steel", pal::steel, 0.3f, 0.9f);
        }
        for (bool female : {false, true}) {
            const Layer L = k.layer;
            const float g = k.g;
            // The lambda may capture locals by reference because skinned_file runs it before
            // returning.
            out.emplace_back(
                std::string("models/armor/") + k.material + "_" + k.slot + (female ? "_f" : "_m") + ".glb",
                skinned_file("armour", female, [&](MeshBuilder& mb, bool f) { draw_layer(mb, f, L, main, trim, g); }));
        }
    }
}

// Every look gets four parts for each sex, and the ranger adds an accessory and a head file: 16 +
// 4 = 20 files.
void outfit_files(std::vector<Named>& out) {
    struct Part {
        const char* part;
        Layer layer;
        float g;
    };
    const Part parts[] = {
        {"body",
         [] {
             Layer l;
             l.chest = true;
             l.skirt = true;
             return l;
         }(),
         0.03f},
        {"arms",
         [] {
             Layer l;
             l.sleeves = true;
             return l;
         }(),
         0.018f},
        {"legs",
         [] {
             Layer l;
             l.legs = true;
             return l;
         }(),
         0.02f},
        {"feet",
         [] {
             Layer l;
             l.boots = true;
             return l;
         }(),
         0.01f},
    };
    struct Look {
        const char* outfit;
        unsigned main, trim;
    };
    const Look looks[] = {{"peasant", 0xA88A5C, 0x6E5238}, {"ranger", 0x3E5E34, 0x4A3020}};
    for (const Look& lk : looks) {
        // The outfit's name goes into the material names, which keeps the looks' colours apart
        // when their parts share a document.
        const Material main = mat(std::string("Outfit_") + lk.outfit, lk.main, 0.9f);
        const Material trim = mat(std::string("Outfit_") + lk.outfit + "_trim", lk.trim, 0.75f);
        for (bool female : {false, true}) {
            const std::string stem = std::string("models/outfits/") + (female ? "female_" : "male_") + lk.outfit + "_";
            for (const Part& p : parts) {
                Layer L = p.layer;
                const float g = p.g;
                out.emplace_back(stem + p.part + ".glb", skinned_file("outfit", female, [&](MeshBuilder& mb, bool f) {
                                     draw_layer(mb, f, L, main, trim, g);
                                 }));
            }
            // Wrapped in a string so that the text is compared; two plain character pointers would
            // be compared by address.
            if (std::string(lk.outfit) == "ranger") {
                out.emplace_back(
                    stem + "acc.glb", skinned_file("outfit", female, [&](MeshBuilder& mb, bool f) {
                        // belt with pouch, quiver on the back
                        mb.mat(trim);
                        // At 0.045 the belt clears the tunic, whose chest reaches 0.03 and its
                        // waist band 0.036.
                        fig::pelvis(mb, f, 0.045f, 0.93f, 0.99f);
                        // With a single candidate bone the pouch stays rigid and moves with the
                        // hips; the quiver and its arrows do the same with the spine.
                        mb.bones(bit(Hips));
                        mb.box(vec3(0.12f, 0.9f, 0.1f), vec3(0.04f, 0.045f, 0.025f));
                        mb.bones(bit(Spine));
                        mb.tube(vec3(-0.1f, 0.95f, -0.15f), vec3(0.12f, 1.4f, -0.16f), 0.045f, 0.05f, 6);
                        mb.mat(mat("Arrow_Fletching", 0xE8E1CE, 0.9f));
                        // dx takes the values -0.02, 0 and 0.02, setting the three fletchings side
                        // by side. They start at 1.39, just inside the quiver's upper end at 1.4.
                        for (int i = 0; i < 3; ++i) {
                            const float dx = -0.02f + 0.02f * static_cast<float>(i);
                            mb.cone(vec3(0.12f + dx, 1.39f, -0.16f), vec3(0.14f + dx, 1.5f, -0.165f), 0.02f, 3);
                        }
                        // The fletchings changed the material, so the trim is set again for the
                        // strap across the chest.
                        mb.mat(trim);
                        mb.beam(vec3(0.16f, 1.36f, 0.1f), vec3(-0.15f, 1.0f, 0.12f), 0.035f, 0.01f, vec3(0, 0, 1));
                        mb.bones(0);
                    }));
                out.emplace_back(stem + "head.glb", skinned_file("outfit", female, [&](MeshBuilder& mb, bool f) {
                                     // The hood section draws with the main material only and does
                                     // not read g, so the trim and the 0 passed here have no
                                     // visible effect.
                                     Layer L;
                                     L.hood = true;
                                     draw_layer(mb, f, L, main, trim, 0.0f);
                                 }));
            }
        }
    }
}

}  // namespace

// Adds a hairstyle to the caller's builder instead of making a file. An unknown name draws
// nothing. The colour must be set before the draw call, as hair_mat reads it there, and goes back
// to 0 afterwards so that later styles use the shared material.
void draw_hair(MeshBuilder& mb, const std::string& name, unsigned colour) {
    for (const H& h : hair_table()) {
        if (name != h.name) continue;
        g_hair_colour = colour;
        mb.push(fig::head_frame());
        h.draw(mb, false);
        mb.pop();
        g_hair_colour = 0;
    }
}

// Appends to out and leaves existing entries alone; the files come in the order armour, hair,
// outfits.
void dressing(std::vector<Named>& out) {
    armour_files(out);
    hair_files(out);
    outfit_files(out);
}

}  // namespace assetgen
