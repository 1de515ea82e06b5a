// Buildings (doors on +z, inside their footprints), campfire, tree and rock.
#include <cmath>
#include <functional>

#include <glm/gtc/matrix_transform.hpp>

#include "kit.hpp"
#include "models.hpp"
#include "style.hpp"

namespace assetgen {

namespace {

constexpr float kPi = 3.14159265f;

// Lets draw fill a builder tied to doc, and only afterwards builds the mesh and hangs it on one
// named node. The node needs the index that add_mesh returns, so the mesh has to go in first.
Document single(const std::string& name, const std::function<void(MeshBuilder&)>& draw) {
    Document doc;
    MeshBuilder mb(doc);
    draw(mb);
    Node n;
    n.name = name;
    n.mesh = doc.add_mesh(mb.build());
    doc.add_node(n);
    return doc;
}

// Gable roof along z over [−hx, hx] × [−hz, hz] from eave height y0 to ridge y1.
void gable(MeshBuilder& mb, float hx, float hz, float y0, float y1, float th) {
    // One pass per slope: s = -1 covers the side from -hx to the ridge at x = 0, and s = 1 mirrors
    // it. The top skin is given a reference point below the roof and the underside one above it,
    // so the two parallel skins face opposite ways.
    for (float s : {-1.0f, 1.0f}) {
        const vec3 a(s * hx, y0, -hz), b(s * hx, y0, hz), c(0, y1, hz), d(0, y1, -hz);
        // Thickness is added straight up rather than square to the slope, so both top skins end on
        // the same ridge line at y1 + th and leave no gap there.
        const vec3 up(0, th, 0);
        mb.quad_out(a + up, b + up, c + up, d + up, vec3(0, y0 - 1.0f, 0));
        mb.quad_out(a, b, c, d, vec3(s * 5.0f, y1 + 5.0f, 0));
        // Closes the open edge along the eave. The ridge needs no such strip because the two
        // slopes share it.
        mb.quad_out(a, b, b + up, a + up, vec3(0, y0, 0));
    }
    // Caps the roof thickness at both ends with one quad per slope. The triangle below stays open,
    // and callers fill it with gable_wall.
    for (float z : {-hz, hz}) {
        mb.quad_out(vec3(-hx, y0, z), vec3(-hx, y0 + th, z), vec3(0, y1 + th, z), vec3(0, y1, z),
                    vec3(0, y0 + 0.01f, 0));
        mb.quad_out(vec3(hx, y0, z), vec3(hx, y0 + th, z), vec3(0, y1 + th, z), vec3(0, y1, z), vec3(0, y0 + 0.01f, 0));
    }
}

// Triangular wall filling a gable end.
void gable_wall(MeshBuilder& mb, float hx, float z, float y0, float y1, float d) {
    // The slab is 2d thick and centred on z. The house passes z = 1.29 and d = 0.01, so it runs
    // from 1.28 to 1.30 and its outer face lies flush with the wall at hz = 1.3.
    mb.extrude({{-hx, y0}, {hx, y0}, {0.0f, y1}}, z - d, z + d);
}

// x is the middle of the opening and z the plane of the wall face; the door looks toward +z. The
// bottom sits at y = 0.1, the top of the foundation, so changing one height means changing the
// other.
void door(MeshBuilder& mb, float x, float z, float w, float h) {
    mb.mat(mat("Door_Wood", pal::wood_dark, 0.8f));
    // Box sizes are half extents. The leaf runs from z - 0.02 to z + 0.06: its back is sunk into
    // the wall and its front stands clear, so no face shares the wall's plane.
    mb.box(vec3(x, 0.1f + h * 0.5f, z + 0.02f), vec3(w * 0.5f, h * 0.5f, 0.04f));
    mb.mat(mat("Door_Frame", pal::wood, 0.85f));
    mb.box(vec3(x, 0.1f + h + 0.04f, z + 0.03f), vec3(w * 0.5f + 0.06f, 0.04f, 0.05f));
    for (float s : {-1.0f, 1.0f})
        mb.box(vec3(x + s * (w * 0.5f + 0.03f), 0.1f + h * 0.5f, z + 0.03f), vec3(0.03f, h * 0.5f, 0.05f));
    mb.mat(mat("Iron_Fitting", pal::iron, 0.4f, 0.8f));
    // The handle spans z + 0.05 to z + 0.09, starting just inside the leaf's front face so that it
    // does not float.
    mb.box(vec3(x + w * 0.3f, 0.1f + h * 0.48f, z + 0.07f), vec3(0.025f, 0.025f, 0.02f));
}

// c is the window's centre on the wall face, and normal must be a unit vector along x or z, since
// only those two orientations are handled. Pane, bars and sill step outward in turn, with fronts
// at 0.03, 0.06 and 0.08 from the wall.
void window(MeshBuilder& mb, vec3 c, vec3 normal, float w, float h) {
    // A wall facing ±z has its width along x; otherwise the width runs along z. Each size below
    // swaps its x and z parts accordingly.
    const bool along_x = std::abs(normal.z) > 0.5f;
    const vec3 half = along_x ? vec3(w * 0.5f, h * 0.5f, 0.02f) : vec3(0.02f, h * 0.5f, w * 0.5f);
    mb.mat(glow("Window_Glow", 0xF0C070, 0.6f));
    mb.box(c + normal * 0.01f, half);
    mb.mat(mat("Window_Frame", pal::wood_dark, 0.8f));
    const vec3 bar = along_x ? vec3(0.02f, h * 0.5f, 0.03f) : vec3(0.03f, h * 0.5f, 0.02f);
    mb.box(c + normal * 0.03f, bar);
    mb.box(c + normal * 0.03f, along_x ? vec3(w * 0.5f, 0.02f, 0.03f) : vec3(0.03f, 0.02f, w * 0.5f));
    mb.box(c + normal * 0.03f - vec3(0, h * 0.5f + 0.02f, 0),
           along_x ? vec3(w * 0.5f + 0.04f, 0.025f, 0.05f) : vec3(0.05f, 0.025f, w * 0.5f + 0.04f));
}

// The slab reaches from y = -0.4 to y = 0.1. The part below zero keeps the base buried, and the
// upper 0.1 is the offset added to wall and door heights in the buildings.
void foundation(MeshBuilder& mb, float hx, float hz) {
    mb.mat(mat("Foundation_Stone", pal::stone_dark, 0.95f));
    mb.box(vec3(0, -0.15f, 0), vec3(hx, 0.25f, hz));
}

Document house_small() {
    return single("house_small", [](MeshBuilder& mb) {
        const float hx = 0.85f, hz = 1.3f, wall = 1.7f;
        foundation(mb, 0.92f, 1.38f);
        mb.mat(mat("Plaster_Wall", pal::plaster, 0.95f));
        mb.box(vec3(0, 0.1f + wall * 0.5f, 0), vec3(hx, wall * 0.5f, hz));
        // The triangle starts at the wall top, y = 1.8, and peaks at 2.5, below the roof's ridge
        // at 2.62, so its tip does not poke through the thatch.
        gable_wall(mb, hx, hz - 0.01f, 0.1f + wall, 2.5f, 0.01f);
        gable_wall(mb, hx, -hz + 0.01f, 0.1f + wall, 2.5f, 0.01f);
        mb.mat(mat("Timber_Beam", pal::wood_dark, 0.85f));
        for (float x : {-hx, hx}) {
            for (float z : {-hz, hz}) mb.box(vec3(x, 0.1f + wall * 0.5f, z), vec3(0.06f, wall * 0.5f, 0.06f));
        }
        for (float z : {-hz, hz}) mb.box(vec3(0, 0.1f + wall, z), vec3(hx, 0.05f, 0.06f));
        for (float x : {-hx, hx}) mb.box(vec3(x, 0.1f + wall, 0), vec3(0.06f, 0.05f, hz));
        mb.mat(mat("Roof_Thatch", pal::straw, 0.95f));
        // The eave starts 0.15 below the wall top because the roof overhangs. At x = 0.85 the
        // underside has risen to about 1.79 and the top skin to 1.89, so the wall's upper edge at
        // 1.8 ends inside the thatch. Changing overhang or ridge height shifts this fit.
        gable(mb, 0.99f, 1.48f, 0.1f + wall - 0.15f, 2.62f, 0.1f);
        door(mb, 0.0f, hz, 0.5f, 1.05f);
        window(mb, vec3(hx, 1.1f, 0.2f), vec3(1, 0, 0), 0.4f, 0.35f);
        window(mb, vec3(-hx, 1.1f, 0.2f), vec3(-1, 0, 0), 0.4f, 0.35f);
        mb.mat(mat("Chimney_Stone", pal::stone, 0.95f));
        // The stack spans y = 2.0 to 2.9. Its foot is below the roof's underside even at its outer
        // edge, where that is about 2.05, and its top clears the ridge at 2.72.
        mb.box(vec3(0.45f, 2.45f, -0.8f), vec3(0.13f, 0.45f, 0.13f));
    });
}

Document chapel() {
    return single("chapel", [](MeshBuilder& mb) {
        const float hx = 1.6f, hz = 2.5f, wall = 2.2f;
        foundation(mb, 1.9f, 2.9f);
        mb.mat(mat("Chapel_Stone", 0xC8C0AE, 0.95f));
        // The nave is shortened at the front to make room for the tower: it covers z = -2.5 to
        // 1.8, while the tower covers 1.6 to 2.5. The 0.2 overlap hides the joint.
        mb.box(vec3(0, 0.1f + wall * 0.5f, -0.35f), vec3(hx, wall * 0.5f, hz - 0.35f));
        gable_wall(mb, hx, -hz + 0.01f, 0.1f + wall, 3.4f, 0.01f);
        // tower over the door on the +z end
        mb.box(vec3(0, 1.75f, hz - 0.45f), vec3(0.65f, 1.65f, 0.45f));
        mb.mat(mat("Chapel_Stone_Dark", 0xA09886, 0.95f));
        for (float x : {-hx, hx}) {
            for (float z : {-hz + 0.1f, -0.4f, 1.6f})
                mb.box(vec3(x, 0.1f + wall * 0.45f, z), vec3(0.12f, wall * 0.45f, 0.14f));
        }
        // The ledge spans y = 3.37 to 3.53, covering both the tower top at 3.4 and the base of the
        // spire at 3.5.
        mb.box(vec3(0, 3.45f, hz - 0.45f), vec3(0.72f, 0.08f, 0.52f));
        mb.mat(mat("Roof_Slate", 0x4E5A6E, 0.8f));
        gable(mb, 1.8f, 2.15f, 0.1f + wall - 0.2f, 3.4f, 0.1f);
        // lathe turns its profile about the y axis of the current frame, so the frame is first
        // moved to the tower's centre at z = 2.05. Four segments make the spire a pyramid. The pop
        // must follow, or the later parts would be shifted too.
        mb.push(glm::translate(mat4(1.0f), vec3(0, 0, hz - 0.45f)));
        mb.lathe({{0.62f, 3.5f}, {0.0f, 5.0f}}, 4, vec2(1.0f), 0.0f);  // spire
        mb.pop();
        mb.mat(mat("Gold_Trim", pal::gold, 0.3f, 0.9f));
        // The upright starts at y = 4.97, just under the spire's tip at 5.0, so the cross is
        // rooted in it.
        mb.box(vec3(0, 5.15f, hz - 0.45f), vec3(0.025f, 0.18f, 0.025f));
        mb.box(vec3(0, 5.2f, hz - 0.45f), vec3(0.09f, 0.025f, 0.025f));
        door(mb, 0.0f, hz, 0.7f, 1.5f);
        mb.mat(glow("Chapel_Glass", 0x6A8AE0, 0.8f));
        mb.push(glm::translate(mat4(1.0f), vec3(0, 2.55f, hz + 0.005f)));
        mb.ellipsoid(vec3(0), vec3(0.22f, 0.22f, 0.02f), 3, 8);  // rose window
        mb.pop();
        for (float z : {-1.6f, -0.4f, 0.8f}) {
            for (float s : {-1.0f, 1.0f}) {
                mb.mat(glow("Chapel_Glass", 0x6A8AE0, 0.8f));
                mb.box(vec3(s * hx, 1.3f, z), vec3(0.02f, 0.45f, 0.18f));
                // The pointed top begins at y = 1.75, exactly where the box below it ends (1.3 +
                // 0.45).
                mb.cone(vec3(s * hx, 1.75f, z), vec3(s * hx, 1.95f, z), 0.18f, 4, 0.12f);
            }
        }
    });
}

Document tavern() {
    return single("tavern", [](MeshBuilder& mb) {
        const float hx = 3.3f, hz = 1.75f, ground = 1.5f, upper = 1.2f;
        foundation(mb, 3.45f, 1.9f);
        mb.mat(mat("Tavern_Stone", pal::stone, 0.95f));
        mb.box(vec3(0, 0.1f + ground * 0.5f, 0), vec3(hx, ground * 0.5f, hz));
        mb.mat(mat("Plaster_Wall", pal::plaster, 0.95f));
        // The upper storey juts out 0.05 on all four sides, so whatever is fixed to it must add
        // 0.05 to hx or hz.
        mb.box(vec3(0, 0.1f + ground + upper * 0.5f, 0), vec3(hx + 0.05f, upper * 0.5f, hz + 0.05f));
        mb.mat(mat("Timber_Beam", pal::wood_dark, 0.85f));
        // Steps of 1.1 from -3.3 to 3.3 give seven posts per long side. The extra 0.01 keeps the
        // last post when rounding in the repeated additions carries x slightly past hx.
        for (float x = -hx; x <= hx + 0.01f; x += hx / 3.0f) {
            for (float z : {-hz - 0.06f, hz + 0.06f})
                mb.box(vec3(x, 0.1f + ground + upper * 0.5f, z), vec3(0.06f, upper * 0.5f, 0.03f));
        }
        for (float z : {-hz - 0.06f, hz + 0.06f}) {
            mb.box(vec3(0, 0.1f + ground, z), vec3(hx + 0.08f, 0.06f, 0.04f));
            mb.box(vec3(0, 0.1f + ground + upper, z), vec3(hx + 0.08f, 0.06f, 0.04f));
        }
        mb.mat(mat("Roof_Tile", pal::roof_red, 0.85f));
        // ridge runs along x: build the gable in a frame turned a quarter turn
        mb.push(glm::rotate(mat4(1.0f), kPi * 0.5f, vec3(0, 1, 0)));
        // The quarter turn takes local z to world x, so the first size, 1.95, spans the building's
        // depth and the second, 3.45, its length. The gable walls below swap hx and hz for the
        // same reason and must stay before the pop.
        gable(mb, 1.95f, 3.45f, 0.1f + ground + upper - 0.1f, 3.55f, 0.12f);
        mb.mat(mat("Plaster_Wall", pal::plaster, 0.95f));
        gable_wall(mb, hz + 0.05f, hx + 0.04f, 0.1f + ground + upper, 3.45f, 0.01f);
        gable_wall(mb, hz + 0.05f, -hx - 0.04f, 0.1f + ground + upper, 3.45f, 0.01f);
        mb.pop();
        door(mb, 1.5f, hz, 0.75f, 1.2f);
        for (float x : {-2.2f, -0.7f}) window(mb, vec3(x, 0.95f, hz), vec3(0, 0, 1), 0.6f, 0.45f);
        // These sit on the jutting upper storey, hence the added 0.05; the ground floor windows
        // above use plain hz.
        for (float x : {-2.2f, 0.0f, 2.2f}) window(mb, vec3(x, 2.25f, hz + 0.05f), vec3(0, 0, 1), 0.5f, 0.4f);
        for (float x : {-1.5f, 1.5f}) window(mb, vec3(x, 2.25f, -hz - 0.05f), vec3(0, 0, -1), 0.5f, 0.4f);
        // hanging sign beside the door
        mb.mat(mat("Timber_Beam", pal::wood_dark, 0.85f));
        // The bracket reaches from the wall face to hz + 0.22, far enough to pass over the board
        // centred at hz + 0.18.
        mb.box(vec3(2.35f, 1.55f, hz + 0.11f), vec3(0.03f, 0.03f, 0.11f));
        mb.mat(mat("Sign_Board", 0xB07A3E, 0.8f));
        mb.box(vec3(2.35f, 1.3f, hz + 0.18f), vec3(0.2f, 0.16f, 0.025f));
        mb.mat(mat("Gold_Trim", pal::gold, 0.3f, 0.9f));
        mb.ellipsoid(vec3(2.35f, 1.3f, hz + 0.21f), vec3(0.07f, 0.07f, 0.02f), 2, 6);
        mb.mat(mat("Chimney_Stone", pal::stone, 0.95f));
        mb.box(vec3(-2.6f, 3.3f, -0.6f), vec3(0.18f, 0.6f, 0.18f));
        mb.mat(mat("Barrel_Wood", pal::wood, 0.85f));
        mb.lathe({{0.17f, 0.1f}, {0.2f, 0.32f}, {0.17f, 0.55f}}, 8);
    });
}

Document campfire() {
    return single("campfire", [](MeshBuilder& mb) {
        mb.mat(mat("Ash_Bed", 0x3A3430, 0.95f));
        // The profile starts and ends at radius 0, so the turned shape is closed: flat underneath
        // and slightly domed on top.
        mb.lathe({{0.0f, 0.0f}, {0.42f, 0.0f}, {0.4f, 0.02f}, {0.0f, 0.025f}}, 10);
        for (int i = 0; i < 10; ++i) {
            const float a = 2.0f * kPi * static_cast<float>(i) / 10.0f;
            // Stones 0, 3, 6 and 9 are dark. As 9 and 0 are neighbours on the ring, two dark ones
            // meet there.
            mb.mat(i % 3 == 0 ? mat("Fire_Stone_Dark", pal::stone_dark, 0.95f) : mat("Fire_Stone", pal::stone, 0.95f));
            mb.stone(vec3(std::sin(a) * 0.52f, 0.07f, std::cos(a) * 0.52f), vec3(0.11f, 0.08f, 0.1f),
                     100u + static_cast<std::uint32_t>(i), 0.3f);
        }
        mb.mat(mat("Log_Bark", pal::bark, 0.9f));
        for (int i = 0; i < 4; ++i) {
            const float a = kPi * 0.5f * static_cast<float>(i) + 0.4f;
            const vec3 d(std::sin(a), 0, std::cos(a));
            // Each log leans inward from radius 0.42 near the ground to radius 0.04 at height 0.2,
            // so the four tips crowd together without sharing one point.
            mb.tube(d * 0.42f + vec3(0, 0.04f, 0), d * 0.04f + vec3(0, 0.2f, 0), 0.045f, 0.035f, 6);
        }
        mb.mat(glow("Embers", 0xFF6A20, 3.0f));
        for (int i = 0; i < 5; ++i) {
            const float a = 1.3f * static_cast<float>(i);
            mb.stone(vec3(std::sin(a) * 0.13f, 0.03f, std::cos(a) * 0.13f), vec3(0.05f, 0.025f, 0.05f),
                     200u + static_cast<std::uint32_t>(i), 0.3f);
        }
    });
}

// One tree: trunk and three leaf clusters offset to one side, so the quarter
// turns of neighbouring tiles read as different trees.
Document tree() {
    Document doc;
    MeshBuilder mb(doc);
    mb.mat(mat("Bark", pal::bark, 0.95f));
    // The trunk starts below ground. The next tube begins at this one's end point with the same
    // radius, 0.08, so the bend shows no step.
    mb.tube(vec3(0, -0.1f, 0), vec3(0.05f, 1.1f, 0.02f), 0.13f, 0.08f, 7);
    mb.tube(vec3(0.05f, 1.1f, 0.02f), vec3(-0.04f, 1.8f, -0.03f), 0.08f, 0.05f, 6);
    // The branch starts inside the trunk and ends inside the leaf cluster centred at x = 0.32,
    // which hides both ends.
    mb.tube(vec3(0.04f, 1.0f, 0.02f), vec3(0.3f, 1.45f, 0.12f), 0.05f, 0.03f, 5);
    for (int i = 0; i < 3; ++i) {
        // 2.1 radians is close to a third of a turn, which spreads the three roots almost evenly.
        // Their tips end at y = -0.02, under the ground.
        const float a = 2.1f * static_cast<float>(i);
        mb.tube(vec3(0, 0.05f, 0), vec3(std::sin(a) * 0.26f, -0.02f, std::cos(a) * 0.26f), 0.08f, 0.03f, 4);
    }
    mb.mat(mat("Leaves", pal::leaf, 0.9f));
    mb.stone(vec3(0.0f, 1.95f, 0.0f), vec3(0.6f, 0.55f, 0.58f), 7u, 0.2f);
    mb.stone(vec3(0.32f, 1.6f, 0.2f), vec3(0.38f, 0.34f, 0.36f), 8u, 0.25f);
    mb.stone(vec3(0.12f, 2.45f, 0.1f), vec3(0.32f, 0.3f, 0.32f), 11u, 0.22f);
    mb.mat(mat("Leaves_Dark", pal::leaf_dark, 0.9f));
    mb.stone(vec3(-0.28f, 1.55f, -0.16f), vec3(0.4f, 0.36f, 0.38f), 9u, 0.25f);
    mb.stone(vec3(-0.12f, 2.3f, -0.22f), vec3(0.3f, 0.28f, 0.3f), 10u, 0.22f);
    Node n;
    n.name = "tree";
    n.mesh = doc.add_mesh(mb.build());
    doc.add_node(n);
    return doc;
}

Document rock() {
    Document doc;
    MeshBuilder mb(doc);
    mb.mat(mat("Stone", pal::stone, 0.95f));
    // The stones' lower edges are nominally below y = 0 (here 0.28 - 0.4 = -0.12), so the rock
    // looks embedded rather than set down.
    mb.stone(vec3(0.0f, 0.28f, 0.0f), vec3(0.42f, 0.4f, 0.36f), 41u, 0.28f);
    mb.mat(mat("Stone_Dark", pal::stone_dark, 0.95f));
    mb.stone(vec3(0.28f, 0.14f, 0.2f), vec3(0.2f, 0.17f, 0.18f), 42u, 0.3f);
    mb.stone(vec3(-0.3f, 0.1f, -0.16f), vec3(0.15f, 0.12f, 0.14f), 43u, 0.3f);
    mb.mat(mat("Moss", 0x5E7A3A, 0.95f));
    // A flat patch centred near the main stone's nominal top at 0.68, so much of it is buried and
    // the rest reads as a cover.
    mb.stone(vec3(-0.05f, 0.6f, -0.04f), vec3(0.26f, 0.08f, 0.22f), 44u, 0.3f);
    Node n;
    n.name = "rock";
    n.mesh = doc.add_mesh(mb.build());
    doc.add_node(n);
    return doc;
}

}  // namespace

// Builds the six models in turn and appends each with its output path. Entries already in out are
// kept, and nothing is written to disk here.
void props(std::vector<Named>& out) {
    out.emplace_back("models/house_small.glb", house_small());
    out.emplace_back("models/chapel.glb", chapel());
    out.emplace_back("models/tavern.glb", tavern());
    out.emplace_back("models/campfire.glb", campfire());
    out.emplace_back("models/tree.glb", tree());
    out.emplace_back("models/rock.glb", rock());
}

}  // namespace assetgen
