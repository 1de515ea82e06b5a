// Held items (designed in the fist, stored through their grip) and rigid worn
// pieces (each part designed on the body, stored through its mount row).
#include <cmath>
#include <functional>

#include <glm/gtc/matrix_transform.hpp>

#include "figure.hpp"
#include "grips.hpp"
#include "kit.hpp"
#include "models.hpp"
#include "style.hpp"

namespace assetgen {

namespace {

// Each level yields one file per item kind; tier_of_level turns it into the tier that sets shape
// and colour.
constexpr int kLevels[] = {4, 8, 12, 16, 20};

// Pads the level to two digits, so "sword" at level 4 becomes "sword_04". The buffer has room for
// the underscore, six digits and the terminator; snprintf cuts off anything longer.
std::string level_key(const std::string& stem, int level) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "_%02d", level);
    return stem + buf;
}

// A kind that matches no name falls through to the shield grip, so a new held item needs its own
// line here as well as in draw_held.
const Grip& grip_for(const std::string& kind) {
    if (kind == "sword") return grip::sword;
    if (kind == "dagger") return grip::dagger;
    if (kind == "staff") return grip::staff;
    if (kind == "axe") return grip::axe;
    if (kind == "pickaxe") return grip::pickaxe;
    return grip::shield;
}

Material metal(int tier) { return mat("Metal_T" + std::to_string(tier), tier_metal(tier), 0.35f, 0.85f); }
Material accent(int tier) {
    Material m = mat("Gem_T" + std::to_string(tier), tier_accent(tier), 0.3f, 0.1f);
    // From tier 3 up the gem also glows, at 80% of its own colour.
    if (tier >= 3) m.emissive = vec3(m.color) * 0.8f;
    return m;
}
Material grip_wrap() { return mat("Grip_Leather", pal::leather_dark, 0.8f); }
Material wood() { return mat("Wood", pal::wood, 0.85f); }

// Blade in the fist's y–z plane leaving the fist on the thumb side (+z).
void blade(MeshBuilder& mb, float z0, float len, float w, float th, bool broad_tip) {
    std::vector<vec2> poly;  // (z, y) in the plane, x thickness
    // The outline runs straight to this shoulder and then closes to a point at z0 + len. A broad
    // tip flares to 1.1 w at 85% of the length, a plain one narrows to 0.8 w at 80%.
    const float tip = broad_tip ? len * 0.85f : len * 0.8f;
    poly = {{z0, -w},
            {z0 + tip, -w * (broad_tip ? 1.1f : 0.8f)},
            {z0 + len, 0.0f},
            {z0 + tip, w * (broad_tip ? 1.1f : 0.8f)},
            {z0, w}};
    // extrude works in xy: map (z, y) → build in a frame where x→z, y→y, z→x
    mat4 m(1.0f);
    // The columns swap x and z, so the outline's first coordinate runs along the blade and the
    // extrusion depth from -th to th becomes its thickness across x.
    m[0] = vec4(0, 0, 1, 0);
    m[1] = vec4(0, 1, 0, 0);
    m[2] = vec4(1, 0, 0, 0);
    mb.push(m);
    mb.extrude(poly, -th, th);
    mb.pop();
}

const vec3 kFist(-0.018f, 0.075f, 0.0f);  // centre of the closed fist in fist space

void sword(MeshBuilder& mb, int tier, float scale) {
    // Scaling happens before the move to the fist centre, so a resized sword still passes through
    // the hand.
    mb.push(glm::translate(mat4(1.0f), kFist) * glm::scale(mat4(1.0f), vec3(scale)));
    mb.mat(grip_wrap());
    mb.tube(vec3(0, 0, -0.07f), vec3(0, 0, 0.06f), 0.017f, 0.016f, 6);
    mb.mat(tier >= 3 ? mat("Gold_Trim", pal::gold, 0.3f, 0.9f) : metal(tier));
    mb.ellipsoid(vec3(0, 0, -0.085f), vec3(0.025f), 2, 6);  // pommel
    // The guard's half width grows with tier, from 0.07 at tier 0 to 0.13 at tier 4; the horns
    // below start at its ends.
    const float guard = 0.07f + 0.015f * static_cast<float>(tier);
    mb.box(vec3(0, 0, 0.07f), vec3(0.018f, guard, 0.014f));
    if (tier >= 2) {
        for (float s : {-1.0f, 1.0f})
            mb.cone(vec3(0, s * guard, 0.07f), vec3(0, s * (guard + 0.03f), 0.09f), 0.016f, 4);
    }
    // Tier 3 borrows the tier 2 metal for its blade, as the dagger and the plate armour do, so the
    // three stay matched only if changed together.
    mb.mat(metal(tier == 3 ? 2 : tier));
    const float len = 0.56f + 0.05f * static_cast<float>(tier);
    // The blade starts at 0.084, the front face of the guard (0.07 plus a half depth of 0.014).
    blade(mb, 0.084f, len, 0.034f + 0.004f * static_cast<float>(tier), 0.008f, tier == 4);
    if (tier >= 1) {
        mb.mat(accent(tier));
        // The strip is 1.5 mm thicker than the blade on each side, so it stands out of both faces
        // instead of being buried. At 70% of the length it ends before the blade starts closing to
        // its point.
        blade(mb, 0.11f, len * 0.7f, 0.008f, 0.0095f, false);  // fuller
        mb.ellipsoid(vec3(0, 0, 0.07f), vec3(0.022f, 0.022f, 0.018f), 2, 6);
    }
    mb.pop();
}

// Shares the sword's layout at a smaller size: the origin is the fist centre and +z leads to the
// tip. The blade starts 2 mm inside the guard's front face, so the two overlap without a gap.
void dagger(MeshBuilder& mb, int tier) {
    mb.push(glm::translate(mat4(1.0f), kFist));
    mb.mat(grip_wrap());
    mb.tube(vec3(0, 0, -0.06f), vec3(0, 0, 0.05f), 0.015f, 0.014f, 6);
    mb.mat(tier >= 3 ? mat("Gold_Trim", pal::gold, 0.3f, 0.9f) : metal(tier));
    mb.ellipsoid(vec3(0, 0, -0.07f), vec3(0.02f), 2, 6);
    mb.box(vec3(0, 0, 0.058f), vec3(0.014f, 0.045f + 0.006f * static_cast<float>(tier), 0.01f));
    mb.mat(metal(tier == 3 ? 2 : tier));
    blade(mb, 0.066f, 0.22f + 0.025f * static_cast<float>(tier), 0.022f, 0.006f, false);
    if (tier >= 1) {
        mb.mat(accent(tier));
        mb.ellipsoid(vec3(0, 0, 0.058f), vec3(0.017f, 0.017f, 0.013f), 2, 6);
    }
    mb.pop();
}

// Takes no tier, so the head uses the tier 1 metal whatever is passed to draw_held.
void axe(MeshBuilder& mb) {
    mb.push(glm::translate(mat4(1.0f), kFist));
    mb.mat(wood());
    mb.tube(vec3(0, 0, -0.12f), vec3(0, 0, 0.5f), 0.019f, 0.017f, 6);
    mb.mat(metal(1));
    mat4 m(1.0f);
    // Same axis swap as in blade: the outlines below are (z, y) pairs and their depth lies across
    // x.
    m[0] = vec4(0, 0, 1, 0);
    m[1] = vec4(0, 1, 0, 0);
    m[2] = vec4(1, 0, 0, 0);
    mb.push(m);
    mb.extrude({{0.40f, 0.0f}, {0.36f, 0.14f}, {0.52f, 0.17f}, {0.50f, 0.02f}}, -0.012f, 0.012f);
    // The back of the head lies on the -y side, opposite the cutting edge, and is thicker: 0.02
    // each way against 0.012.
    mb.extrude({{0.42f, 0.0f}, {0.42f, -0.05f}, {0.48f, -0.05f}, {0.48f, 0.0f}}, -0.02f, 0.02f);
    mb.pop();
    mb.pop();
}

void pickaxe(MeshBuilder& mb) {
    mb.push(glm::translate(mat4(1.0f), kFist));
    mb.mat(wood());
    mb.tube(vec3(0, 0, -0.12f), vec3(0, 0, 0.52f), 0.019f, 0.017f, 6);
    mb.mat(metal(1));
    // curved head across the handle: two tapered spikes
    mb.tube(vec3(0, 0, 0.47f), vec3(0, 0.22f, 0.42f), 0.026f, 0.006f, 5);
    // Both spikes start on the handle at z = 0.47 and end at z = 0.42, so the tips lean back
    // toward the hand. The box that follows covers the place where they meet.
    mb.tube(vec3(0, 0, 0.47f), vec3(0, -0.22f, 0.42f), 0.026f, 0.006f, 5);
    mb.box(vec3(0, 0, 0.47f), vec3(0.028f, 0.035f, 0.03f));
    mb.pop();
}

void staff(MeshBuilder& mb, int tier) {
    // Drawn in the file's own space: the shaft on the y axis through the fist,
    // the head toward −y.
    mb.push(glm::inverse(held_store("staff")));
    // The fist centre in file space gives the shaft its x and z. Its y is left out, since the
    // shaft runs along y and its ends are set by fixed heights.
    const vec3 c = vec3(held_store("staff") * vec4(kFist, 1.0f));
    // The negative y scale turns the drawing over: the head, built upward to +1.02 and beyond,
    // ends up toward -y.
    mb.push(glm::translate(mat4(1.0f), vec3(c.x, 0.0f, c.z)) * glm::scale(mat4(1.0f), vec3(1, -1, 1)));
    mb.mat(tier >= 3 ? mat("Wood_Dark", pal::wood_dark, 0.8f) : wood());
    mb.tube(vec3(0, -0.62f, 0), vec3(0, 1.02f, 0), 0.02f, 0.024f, 6);
    mb.mat(metal(tier));
    mb.tube(vec3(0, -0.66f, 0), vec3(0, -0.6f, 0), 0.012f, 0.024f, 6);
    // head: prongs cradling a crystal
    const float top = 1.02f;
    mb.tube(vec3(0, top - 0.04f, 0), vec3(0, top + 0.03f, 0), 0.03f, 0.036f, 6);
    // Three prongs below tier 2 and four from there on, spaced evenly around the shaft: every 120
    // or 90 degrees.
    const int prongs = 3 + (tier >= 2 ? 1 : 0);
    for (int i = 0; i < prongs; ++i) {
        const float a = 6.2831853f * static_cast<float>(i) / static_cast<float>(prongs);
        const vec3 d(std::sin(a), 0, std::cos(a));
        mb.tube(vec3(0, top + 0.02f, 0) + d * 0.025f, vec3(0, top + 0.16f, 0) + d * (0.055f + 0.005f * tier), 0.01f,
                0.005f, 4);
    }
    mb.mat(accent(tier));
    const float gem = 0.045f + 0.008f * static_cast<float>(tier);
    // The crystal is a five-sided profile with a point at each end, widest at top + 0.1. Both the
    // width and the upper point grow with tier.
    mb.lathe({{0.0f, top + 0.04f}, {gem, top + 0.1f}, {0.0f, top + 0.2f + 0.02f * tier}}, 5);
    mb.pop();
    mb.pop();
}

void shield(MeshBuilder& mb, int tier) {
    // Left fist: the face on the back-of-hand side (+x), spanning y and z.
    mb.push(glm::translate(mat4(1.0f), vec3(0.05f, 0.07f, 0.0f)));
    mat4 m(1.0f);  // extrude plane (u, v) = (z, y), depth along +x
    m[0] = vec4(0, 0, 1, 0);
    m[1] = vec4(0, 1, 0, 0);
    m[2] = vec4(1, 0, 0, 0);
    mb.push(m);
    // Tier 0 is bare wood; higher tiers are painted in the tier's accent colour without the gem's
    // glow.
    const Material face = tier == 0 ? wood() : mat("Shield_Face_T" + std::to_string(tier), tier_accent(tier), 0.6f);
    std::vector<vec2> outline;
    if (tier <= 1) {
        for (int i = 0; i < 10; ++i) {
            // The half step puts the first corner at 18 degrees, so the ten-sided shield has flat
            // edges, not corners, facing +z and -z.
            const float a = 6.2831853f * (static_cast<float>(i) + 0.5f) / 10.0f;
            outline.emplace_back(std::cos(a) * 0.27f, std::sin(a) * 0.27f);
        }
    } else {
        // Heater shape; its point toward −z, which hangs down when the forearm
        // is raised with the thumb up.
        const float w = 0.24f + 0.01f * tier, h = 0.3f + 0.03f * tier;
        // Written as an upright shield with its point at the bottom. At tier 2, w = 0.26 and h =
        // 0.36, so it reaches from -0.36 to 0.216.
        outline = {{-w, h * 0.6f}, {w, h * 0.6f}, {w * 0.95f, -h * 0.1f}, {0.0f, -h}, {-w * 0.95f, -h * 0.1f}};
        // Swapping the coordinates lays the shield along the first axis, which the frame above
        // maps to z: the point (0, -h) becomes (-h, 0).
        for (auto& p : outline) p = vec2(p.y, p.x);
    }
    mb.mat(metal(tier));
    std::vector<vec2> rim = outline;
    // The rim is the outline enlarged by 6%, but only 0.03 deep against 0.045 for the face. It
    // therefore shows as a border with the face standing 15 mm in front.
    for (auto& p : rim) p *= 1.06f;
    mb.extrude(rim, 0.0f, 0.03f);
    mb.mat(face);
    mb.extrude(outline, 0.0f, 0.045f);
    mb.mat(tier >= 3 ? mat("Gold_Trim", pal::gold, 0.3f, 0.9f) : metal(tier));
    mb.lathe({{0.06f, 0.0f}, {0.045f, 0.02f}, {0.0f, 0.03f}}, 8, vec2(1.0f), 0.5f, false, false);
    // A lathe turns around y, so the quarter turn about x points the boss out of the shield, and
    // the shift sets its base on the face's front at 0.045.
    mb.push(glm::translate(mat4(1.0f), vec3(0, 0, 0.045f)) * rot_euler(vec3(1.5707963f, 0, 0)));
    mb.lathe({{0.065f, 0.0f}, {0.045f, 0.03f}, {0.0f, 0.045f}}, 8);  // boss
    mb.pop();
    if (tier >= 2) {
        // Tier 2 takes the tier 3 accent, because its own is already the face colour and the cross
        // would not stand out.
        mb.mat(accent(tier == 2 ? 3 : tier));
        // One millimetre in front of the face, so the cross does not share a plane with it.
        mb.push(glm::translate(mat4(1.0f), vec3(0, 0, 0.046f)));
        mb.extrude({{-0.02f, 0.2f}, {0.02f, 0.2f}, {0.02f, -0.25f}, {-0.02f, -0.25f}}, 0.0f, 0.006f);
        mb.extrude({{-0.2f, 0.02f}, {0.2f, 0.02f}, {0.2f, -0.02f}, {-0.2f, -0.02f}}, 0.0f, 0.006f);
        mb.pop();
    }
    mb.pop();
    mb.pop();
}

Document held_file(const std::string& key, const std::string& kind, int tier) {
    Document doc;
    MeshBuilder mb(doc);
    // The frame has to be pushed before drawing, since it carries fist coordinates into the file's
    // space. It needs no pop because the builder is dropped once the mesh is built.
    mb.push(held_store(kind));
    draw_held(mb, kind, tier);
    Node n;
    n.name = key;
    n.mesh = doc.add_mesh(mb.build());
    doc.add_node(n);
    return doc;
}

// ---- rigid worn items --------------------------------------------------------

struct Piece {
    std::string name;
    // Index into kMounts, used without a range check, so it must name an existing row.
    int row;  // mount row
    // Called later by rigid_file, after the function that made it has returned, so it must hold
    // copies of what it uses and not references to locals.
    std::function<void(MeshBuilder&)> draw;
};

// Makes one unnamed root with a child node per piece. An empty list still gives a document holding
// just the root.
Document rigid_file(const std::vector<Piece>& pieces) {
    Document doc;
    const int root = doc.add_node(Node{});
    for (const Piece& p : pieces) {
        // A fresh builder per piece keeps each mesh separate, so every piece can be stored through
        // its own mount row.
        MeshBuilder mb(doc);
        mb.push(store_through(kMounts[static_cast<std::size_t>(p.row)]));
        p.draw(mb);
        // A piece that drew nothing gets neither mesh nor node.
        if (mb.empty()) continue;
        Node n;
        n.name = p.name;
        n.mesh = doc.add_mesh(mb.build());
        doc.add_node(n, root);
    }
    return doc;
}

struct Look {
    Material main, trim, extra;
    int tier;
};

// Cloth and splint are matched by name and anything else is treated as plate.
Look look_for(const std::string& family, int tier) {
    Look L;
    L.tier = tier;
    if (family == "cloth") {
        // Indexed directly by tier, which must therefore be 0 to 4.
        static const unsigned c[] = {0xB8A47E, 0x5E7A4A, 0x3D5C9A, 0x6E3A8A, 0x9A2A2A};
        L.main = mat("Cloth_T" + std::to_string(tier), c[tier], 0.95f);
        L.trim =
            mat("Cloth_Trim_T" + std::to_string(tier), tier >= 3 ? pal::gold : 0xE0D6B8, 0.7f, tier >= 3 ? 0.7f : 0.0f);
    } else if (family == "splint") {
        L.main = mat("Splint_T" + std::to_string(tier), tier_metal(tier), 0.45f, 0.8f);
        L.trim = mat("Splint_Leather", pal::leather_dark, 0.75f);
    } else {
        L.main =
            mat("Plate_T" + std::to_string(tier), tier == 0 ? 0xA9AEB4 : tier_metal(tier == 3 ? 2 : tier), 0.28f, 0.9f);
        L.trim = mat("Plate_Trim_T" + std::to_string(tier), tier >= 3 ? pal::gold : tier_accent(tier), 0.4f,
                     tier >= 3 ? 0.8f : 0.2f);
    }
    L.extra = accent(tier);
    return L;
}

// Horizontal bands over a limb or torso part: draw(g, t0, t1) draws one band.
void bands(MeshBuilder& mb, const Material& a, const Material& b, int n, float t0, float t1,
           const std::function<void(float, float)>& draw) {
    for (int i = 0; i < n; ++i) {
        mb.mat(i % 2 == 0 ? a : b);
        // Band edges come from the same formula, so one band ends exactly where the next begins.
        // Six bands over 0.9 to 1.38 are 0.08 each: 0.90 to 0.98 in a, 0.98 to 1.06 in b, and so
        // on.
        const float u0 = t0 + (t1 - t0) * static_cast<float>(i) / static_cast<float>(n);
        const float u1 = t0 + (t1 - t0) * static_cast<float>(i + 1) / static_cast<float>(n);
        draw(u0, u1);
    }
}

// Picks the pieces for one slot; the shapes are drawn later, when rigid_file calls them. An
// unknown slot returns an empty list. Body shapes are requested with female = false throughout, so
// one fit serves both figures.
std::vector<Piece> pieces_for(const std::string& family, const std::string& slot, int tier) {
    const Look L = look_for(family, tier);
    const bool cloth = family == "cloth", splint = family == "splint", plate = family == "plate";
    std::vector<Piece> ps;
    // The right piece uses the row after the left one, so the mount table must keep each pair
    // adjacent, left first. Sleeves, for example, take rows 2 and 3.
    auto side_pair = [&](const std::string& stem, int row_l, std::function<void(MeshBuilder&, float)> draw) {
        ps.push_back({stem + "_l", row_l, [draw](MeshBuilder& mb) { draw(mb, 1.0f); }});
        ps.push_back({stem + "_r", row_l + 1, [draw](MeshBuilder& mb) { draw(mb, -1.0f); }});
    };
    if (slot == "head") {
        ps.push_back(
            {"helm", 0, [=](MeshBuilder& mb) {
                 mb.push(fig::head_frame());
                 // Pops the head frame on every way out, including the early return of the cloth
                 // hood.
                 struct Pop {
                     MeshBuilder& m;
                     ~Pop() { m.pop(); }
                 } pop{mb};
                 mb.mat(L.main);
                 if (cloth) {
                     // soft hood with a drooping tip
                     mb.lathe({{0.0f, 1.43f},
                               {0.11f, 1.45f},
                               {0.125f, 1.56f},
                               {0.115f, 1.66f},
                               {0.07f, 1.72f},
                               {0.0f, 1.74f}},
                              9, vec2(1.0f, 1.1f), 0.5f, false, true);
                     mb.mat(L.trim);
                     mb.cone(vec3(0, 1.7f, -0.03f), vec3(0, 1.62f, -0.2f), 0.05f, 5);
                     return;
                 }
                 const float r = plate ? 0.125f : 0.118f;
                 mb.lathe({{r * 0.9f, 1.50f}, {r, 1.56f}, {r * 0.96f, 1.64f}, {r * 0.7f, 1.71f}, {0.0f, 1.74f}}, 10,
                          vec2(1.0f, 1.08f), 0.5f, true, true);
                 mb.mat(L.trim);
                 // The brow band is 4% wider than the helm, so it stands proud of the shell; its
                 // ends stay open because the helm fills the inside.
                 mb.lathe({{r * 1.04f, 1.545f}, {r * 1.04f, 1.575f}}, 10, vec2(1.0f, 1.08f), 0.5f, false, false);
                 if (splint) {
                     for (int i = 0; i < 4; ++i) {
                         const float a = 0.35f + 0.8f * static_cast<float>(i);
                         mb.beam(vec3(std::sin(a) * r, 1.55f, std::cos(a) * r),
                                 vec3(std::sin(a) * r * 0.5f, 1.73f, std::cos(a) * r * 0.5f), 0.02f, 0.012f);
                     }
                     mb.mat(L.main);
                     mb.box(vec3(0, 1.55f, 0.12f), vec3(0.012f, 0.045f, 0.012f));  // nasal
                 }
                 if (plate) {
                     // face guard with eye slit, crest by tier
                     mb.mat(L.main);
                     // This guard reaches up to 1.565 and the bar above starts at 1.603, leaving a
                     // 38 mm slit around the eyes at 1.575. Both use the head frame, so they line
                     // up with the face.
                     mb.box(vec3(0, 1.52f, 0.105f), vec3(0.1f, 0.045f, 0.02f));
                     mb.box(vec3(0, 1.615f, 0.11f), vec3(0.1f, 0.012f, 0.018f));
                     mb.mat(L.trim);
                     mb.box(vec3(0, 1.68f, 0.0f), vec3(0.012f, 0.06f, 0.1f + 0.01f * tier));
                     if (tier >= 3) {
                         mb.mat(L.extra);
                         for (float s : {-1.0f, 1.0f})
                             mb.cone(vec3(s * 0.1f, 1.64f, 0), vec3(s * 0.2f, 1.78f, -0.02f), 0.025f, 4);
                     }
                 }
             }});
    } else if (slot == "chest") {
        ps.push_back({"torso", 1, [=](MeshBuilder& mb) {
                          if (cloth) {
                              mb.mat(L.main);
                              fig::chest(mb, false, 0.03f, 0.9f, 1.42f);
                              mb.mat(L.trim);
                              // Trim is drawn over the garment with a slightly larger g, here 6 mm
                              // more, so it covers the main cloth instead of flickering against
                              // it. The other slots layer their trim the same way.
                              fig::chest(mb, false, 0.036f, 0.9f, 0.95f);
                              mb.box(vec3(0, 1.2f, 0.14f), vec3(0.025f, 0.17f, 0.01f));
                              return;
                          }
                          if (splint) {
                              bands(mb, L.main, L.trim, 6, 0.9f, 1.38f,
                                    [&](float a, float b) { fig::chest(mb, false, 0.032f, a, b); });
                              mb.mat(L.trim);
                              // The collar goes above the top row of the torso table at 1.41,
                              // where the radius is held, so its last 2 cm rise straight.
                              fig::chest(mb, false, 0.028f, 1.38f, 1.43f);
                              return;
                          }
                          mb.mat(L.main);
                          fig::chest(mb, false, 0.04f, 0.92f, 1.42f);
                          mb.mat(L.trim);
                          fig::chest(mb, false, 0.046f, 0.92f, 0.97f);
                          mb.box(vec3(0, 1.17f, 0.125f), vec3(0.012f, 0.2f, 0.02f));  // ridge
                          if (tier >= 2) {
                              mb.mat(L.extra);
                              mb.ellipsoid(vec3(0, 1.27f, 0.135f), vec3(0.03f, 0.03f, 0.015f), 2, 6);
                          }
                      }});
        side_pair(cloth ? "sleeve" : "pauldron", 2, [=](MeshBuilder& mb, float s) {
            if (cloth) {
                mb.mat(L.main);
                fig::upper_arm(mb, s, false, 0.03f, 0.0f, 0.6f);
                mb.mat(L.trim);
                // The cuff overlaps the last part of the sleeve. Because it starts at 0.5,
                // upper_arm adds no second shoulder ball.
                fig::upper_arm(mb, s, false, 0.036f, 0.5f, 0.6f);
                return;
            }
            const vec3 c = fig::joint(s > 0 ? ArmL : ArmR) + vec3(s * 0.03f, 0.025f, 0);
            // Plate pauldrons grow with tier, from 1.2 at tier 0 to 1.44 at tier 4, while splint
            // keeps the base size.
            const float k = plate ? 1.2f + 0.06f * tier : 1.0f;
            mb.mat(L.main);
            mb.ellipsoid(c, vec3(0.1f, 0.075f, 0.09f) * k, 3, 8);
            mb.mat(L.trim);
            mb.ellipsoid(c + vec3(s * 0.02f, -0.035f * k, 0), vec3(0.105f, 0.04f, 0.095f) * k, 2, 8);
            if (plate && tier >= 3) {
                mb.mat(L.extra);
                mb.cone(c + vec3(0, 0.06f * k, 0), c + vec3(s * 0.04f, 0.16f * k, 0), 0.025f, 4);
            }
        });
    } else if (slot == "legs") {
        ps.push_back({"belt", 9, [=](MeshBuilder& mb) {
                          // Cloth has a main-coloured body with a trim waistband; armour reverses
                          // this, putting the trim below and the main material on the band.
                          mb.mat(cloth ? L.main : L.trim);
                          fig::pelvis(mb, false, cloth ? 0.025f : 0.04f, 0.8f, 1.0f);
                          mb.mat(cloth ? L.trim : L.main);
                          fig::pelvis(mb, false, cloth ? 0.03f : 0.046f, 0.95f, 1.0f);
                          if (plate) {
                              for (float s : {-1.0f, 1.0f})
                                  mb.box(vec3(s * 0.1f, 0.84f, 0.11f), vec3(0.06f, 0.07f, 0.012f));  // tassets
                          }
                      }});
        side_pair(cloth ? "trouser" : "cuisse", 5, [=](MeshBuilder& mb, float s) {
            if (splint) {
                bands(mb, L.main, L.trim, 4, 0.05f, 0.95f,
                      [&](float a, float b) { fig::thigh(mb, s, false, 0.026f, a, b); });
            } else {
                mb.mat(L.main);
                fig::thigh(mb, s, false, plate ? 0.03f : 0.02f);
            }
            if (plate) {
                mb.mat(L.trim);
                mb.ellipsoid(fig::joint(s > 0 ? ShinL : ShinR) + vec3(0, 0.01f, 0.05f), vec3(0.05f, 0.05f, 0.035f), 2,
                             6);
            }
        });
        side_pair("greave", 7, [=](MeshBuilder& mb, float s) {
            mb.mat(L.main);
            if (splint) {
                bands(mb, L.main, L.trim, 3, 0.05f, 0.7f,
                      [&](float a, float b) { fig::shin(mb, s, false, 0.022f, a, b); });
            } else {
                // Ends at 0.72 of the shin, past the 0.62 where boots begin, so the two overlap
                // when worn together.
                fig::shin(mb, s, false, plate ? 0.026f : 0.018f, 0.0f, 0.72f);
            }
        });
    } else if (slot == "hands") {
        side_pair("glove", 12, [=](MeshBuilder& mb, float s) {
            mb.mat(L.main);
            fig::hand(mb, s, cloth ? 0.008f : 0.014f);
            mb.mat(cloth ? L.trim : L.main);
            // The cuff covers the wrist end of the forearm. Plate starts it at 0.72 and the others
            // at 0.84, which gives plate a longer gauntlet.
            fig::forearm(mb, s, false, plate ? 0.02f : 0.012f, plate ? 0.72f : 0.84f, 1.0f);
            if (!cloth) {
                mb.mat(L.trim);
                const vec3 w = fig::joint(s > 0 ? HandL : HandR);
                mb.box(w + vec3(s * 0.075f, 0.022f, 0.0f), vec3(0.045f, 0.008f, 0.04f));  // knuckle plate
            }
        });
    } else if (slot == "feet") {
        side_pair("boot", 10, [=](MeshBuilder& mb, float s) {
            mb.mat(L.main);
            fig::foot(mb, s, cloth ? 0.01f : 0.016f);
            mb.mat(cloth ? L.main : L.trim);
            fig::shin(mb, s, false, cloth ? 0.012f : 0.02f, 0.62f, 1.0f);
            mb.mat(L.trim);
            // Ring around the top of the boot shaft, 4 mm outside it for cloth and 6 mm for the
            // rest.
            fig::shin(mb, s, false, cloth ? 0.016f : 0.026f, 0.62f, 0.68f);
        });
    } else if (slot == "wrists") {
        side_pair("bracer", 14, [=](MeshBuilder& mb, float s) {
            mb.mat(L.main);
            fig::forearm(mb, s, false, cloth ? 0.01f : 0.016f, 0.4f, 0.9f);
            mb.mat(L.trim);
            fig::forearm(mb, s, false, cloth ? 0.014f : 0.02f, 0.4f, 0.48f);
            // The second ring closes the far end of the bracer, so both edges at 0.4 and 0.9 carry
            // trim.
            fig::forearm(mb, s, false, cloth ? 0.014f : 0.02f, 0.82f, 0.9f);
        });
    }
    return ps;
}

std::vector<Piece> cloak_pieces(int tier) {
    // One colour per tier, so tier must be 0 to 4 here too.
    static const unsigned c[] = {0x7A6A50, 0x2F5A3A, 0x2E4A8A, 0x5A2A7A, 0x8A1E1E};
    Material m = mat("Cloak_T" + std::to_string(tier), c[tier], 0.95f);
    // The cloak is a sheet without thickness, so its inside has to be drawn as well.
    m.double_sided = true;
    const Material clasp = tier >= 3 ? mat("Gold_Trim", pal::gold, 0.3f, 0.9f) : metal(tier);
    return {{"cloak", 4, [=](MeshBuilder& mb) {
                 mb.mat(m);
                 // A curved sheet behind the back, wider toward the hem.
                 const int cols = 6;
                 // Gives the point for column i at height y. u runs from -1 to 1 across and t from
                 // 0 at y = 1.4 to 1 at 0.45, so the half width grows from 0.17 to 0.29. The 1 - u
                 // * u term pushes the middle back: at the hem the centre lies at z = -0.24 and
                 // the edges at -0.175.
                 auto at = [&](int i, float y) {
                     const float u = static_cast<float>(i) / cols * 2.0f - 1.0f;
                     const float t = (1.4f - y) / 0.95f;
                     const float hw = 0.17f + 0.12f * t;
                     return vec3(u * hw, y, -0.115f - 0.06f * t - 0.05f * (1.0f - u * u) * (0.3f + t));
                 };
                 const float ys[] = {1.40f, 1.2f, 0.95f, 0.7f, 0.45f};
                 for (int r = 0; r < 4; ++r) {
                     for (int i = 0; i < cols; ++i) {
                         // Two triangles fill each cell and share its diagonal. Neighbouring cells
                         // call at with the same arguments, so their edges meet without cracks.
                         mb.tri(at(i, ys[r]), at(i + 1, ys[r]), at(i + 1, ys[r + 1]));
                         mb.tri(at(i, ys[r]), at(i + 1, ys[r + 1]), at(i, ys[r + 1]));
                     }
                 }
                 mb.mat(m);
                 fig::chest(mb, false, 0.03f, 1.36f, 1.43f);  // collar over the shoulders
                 mb.mat(clasp);
                 for (float s : {-1.0f, 1.0f}) mb.ellipsoid(vec3(s * 0.1f, 1.37f, 0.1f), vec3(0.025f), 2, 6);
             }}};
}

}  // namespace

// Takes fist coordinates to the file's space: first onto the body through the fist frame, then
// through the grip. The grip's bone decides which hand, so a left-hand item is modelled in the
// mirrored frame.
mat4 held_store(const std::string& kind) {
    return store_through(grip_for(kind)) * fig::fist_frame(grip_for(kind).bone == HandL ? 1.0f : -1.0f);
}

// Draws in fist space, so the caller must have pushed a suitable frame first. An unknown kind
// draws nothing, and axe and pickaxe ignore the tier.
void draw_held(MeshBuilder& mb, const std::string& kind, int tier) {
    if (kind == "sword") sword(mb, tier, 1.0f);
    if (kind == "dagger") dagger(mb, tier);
    if (kind == "staff") staff(mb, tier);
    if (kind == "axe") axe(mb);
    if (kind == "pickaxe") pickaxe(mb);
    if (kind == "shield") shield(mb, tier);
}

// Appends 107 documents to out and leaves existing entries alone: 2 tools, 20 levelled held items,
// 80 armour sets and 5 cloaks.
void gear(std::vector<Named>& out) {
    out.emplace_back("models/items/pickaxe_01.glb", held_file("pickaxe_01", "pickaxe", 1));
    out.emplace_back("models/items/axe_01.glb", held_file("axe_01", "axe", 1));
    for (const char* kind : {"sword", "dagger", "staff", "shield"}) {
        for (int lv : kLevels) {
            // The key serves as both file name and node name, so the two agree.
            const std::string key = level_key(kind, lv);
            out.emplace_back("models/items/" + key + ".glb", held_file(key, kind, tier_of_level(lv)));
        }
    }
    for (const char* family : {"cloth", "splint", "plate"}) {
        for (const char* slot : {"head", "chest", "legs", "hands", "feet", "wrists"}) {
            const std::string f = family;
            const std::string s = slot;
            if (f == "plate" && (s == "feet" || s == "wrists")) continue;  // skinned
            for (int lv : kLevels) {
                out.emplace_back("models/items/" + level_key(f + "_" + s, lv) + ".glb",
                                 rigid_file(pieces_for(f, s, tier_of_level(lv))));
            }
        }
    }
    for (int lv : kLevels)
        out.emplace_back("models/items/" + level_key("cloak", lv) + ".glb",
                         rigid_file(cloak_pieces(tier_of_level(lv))));
}

}  // namespace assetgen
