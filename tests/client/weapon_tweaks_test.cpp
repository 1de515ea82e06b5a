// Armour tweaks on worn outfits' meshes: nothing touched without tweaks,
// rebuilds from the originals, the two halves of mirror pieces, shared
// meshes and the edge values of scale.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <glm/gtc/quaternion.hpp>

#include "engine/ecs/components.hpp"
#include "engine/ecs/world.hpp"
#include "engine/render/render_plugin.hpp"
#include "world/weapon.hpp"

namespace {

using engine::Entity;
using engine::Mesh;
using engine::World;
using world::ArmorTweak;

using MeshPtr = std::shared_ptr<Mesh>;

// A box of eight corners, 0.2 on a side, around `at`, normals pointing out.
void add_box(Mesh& m, glm::vec3 at) {
    // The bits of i pick the side on each axis: bit 0 for x, bit 1 for y, bit 2 for z. Corner 5
    // (binary 101) is at (+0.1, -0.1, +0.1). So i and i ^ 1 differ only in x, which the mirror
    // test uses to pair corners.
    for (int i = 0; i < 8; ++i) {
        const glm::vec3 corner((i & 1) ? 0.1f : -0.1f, (i & 2) ? 0.1f : -0.1f, (i & 4) ? 0.1f : -0.1f);
        m.positions.push_back(at + corner);
        // A corner's normal is its unit diagonal, about 0.577 on each axis, so inflating by 0.1
        // shifts a corner by about 0.058 per axis.
        m.normals.push_back(glm::normalize(corner));
    }
}

MeshPtr box_mesh(glm::vec3 at) {
    auto m = std::make_shared<Mesh>();
    add_box(*m, at);
    return m;
}

// A pair of boots: one box each side of x = 0.
MeshPtr boots_mesh() {
    auto m = std::make_shared<Mesh>();
    // The low box must come first: the mirror test reads vertices 0 to 7 as the half at x = -1 and
    // 8 to 15 as the half at x = 1.
    add_box(*m, {-1, 0, 0});
    add_box(*m, {1, 0, 0});
    return m;
}

// A world holding just the three resources the system works with: the wanted tweaks, the untouched
// copies and what was last written. A test dresses rigs with wear, chooses tweaks with set, and
// sees their effect on the meshes only after pass.
struct Tweaks {
    Tweaks() {
        w.init_resource<world::ArmorTweaks>();
        w.init_resource<world::ArmorOriginals>();
        w.init_resource<world::ArmorApplied>();
    }
    // A worn outfit on a rig of its own, its mesh one node down.
    Entity wear(const std::string& stem, const MeshPtr& mesh) {
        const Entity rig = w.spawn();
        // The stem sits on the outfit while the mesh hangs two levels below it, so the system has
        // to walk down the descendants to connect the two.
        const Entity outfit = w.spawn_child(rig, world::WornOutfit{stem});
        const Entity node = w.spawn_child(outfit);
        w.spawn_child(node, engine::Mesh3d{mesh});
        return outfit;
    }
    // Tweaks are keyed by stem, so a second call for the same stem replaces the whole earlier
    // tweak instead of merging with it.
    void set(const std::string& stem, ArmorTweak t) { w.resource_mut<world::ArmorTweaks>().tweaks[stem] = t; }
    void pass() { w.run_system(tick, world::weapon::armor_tweak_system); }
    const world::ArmorOriginals& originals() { return w.resource<world::ArmorOriginals>(); }
    const world::ArmorApplied& applied() { return w.resource<world::ArmorApplied>(); }

    World w;
    engine::Tick tick = 0;
};

ArmorTweak inflate(float by) {
    ArmorTweak t;
    t.inflate = by;
    return t;
}

void expect_tweak_near(const std::vector<glm::vec3>& got, const std::vector<glm::vec3>& want, const char* what) {
    // A failed ASSERT returns from this helper alone, which keeps the loop from indexing past the
    // shorter list; the calling test carries on.
    ASSERT_EQ(got.size(), want.size()) << what;
    for (std::size_t i = 0; i < got.size(); ++i)
        EXPECT_LT(glm::distance(got[i], want[i]), 1e-5f)
            << what << " vertex " << i << ": " << got[i].x << "," << got[i].y << "," << got[i].z;
}

TEST(ArmorTweaks, WithoutTweaksNothingIsTouched) {
    Tweaks t;
    const MeshPtr mesh = box_mesh({0, 1, 0});
    t.wear("armor/leather_chest_m", mesh);
    t.pass();
    t.pass();
    // Revision 0 means the mesh was never rewritten. The two empty maps show that no copy is even
    // taken while there are no tweaks.
    EXPECT_EQ(mesh->revision(), 0u);
    EXPECT_TRUE(t.originals().meshes.empty());
    EXPECT_TRUE(t.applied().meshes.empty());
}

TEST(ArmorTweaks, OneTweakRecordsEveryArmourMesh) {
    Tweaks t;
    const MeshPtr chest = box_mesh({0, 1, 0});
    const MeshPtr legs = box_mesh({0, 0.5f, 0});
    const MeshPtr hair = box_mesh({0, 1.7f, 0});
    const MeshPtr cloak = box_mesh({0, 1.2f, 0});
    // Copied before the pass, because the system rewrites the shared mesh in place.
    const Mesh untouched = *legs;
    const Mesh chest_before = *chest;
    t.wear("armor/leather_chest_m", chest);
    t.wear("armor/leather_legs_m", legs);
    t.wear("hair/hair_long", hair);
    t.wear("outfits/male_ranger_body", cloak);
    t.set("armor/leather_chest_m", inflate(0.1f));
    t.set("hair/hair_long", inflate(0.1f));  // hair keeps its shape all the same
    t.pass();

    // Chest and legs. The legs have no tweak of their own but are recorded with the identity;
    // stems under hair/ and outfits/ are left out, even with a tweak set.
    EXPECT_EQ(t.originals().meshes.size(), 2u);
    EXPECT_TRUE(t.applied().meshes.at(chest) == inflate(0.1f));
    EXPECT_TRUE(t.applied().meshes.at(legs) == world::weapon::IDENTITY_TWEAK);
    EXPECT_EQ(t.originals().meshes.at(legs).positions, untouched.positions);
    expect_tweak_near(legs->positions, untouched.positions, "identity");
    EXPECT_EQ(hair->revision(), 0u);
    EXPECT_EQ(cloak->revision(), 0u);
    EXPECT_FALSE(t.applied().meshes.contains(hair));

    std::vector<glm::vec3> pushed;
    for (std::size_t i = 0; i < 8; ++i) pushed.push_back(chest_before.positions[i] + chest_before.normals[i] * 0.1f);
    expect_tweak_near(chest->positions, pushed, "inflated");

    // At rest a pass rewrites nothing.
    const auto revision = chest->revision();
    t.pass();
    EXPECT_EQ(chest->revision(), revision);
}

TEST(ArmorTweaks, EveryChangeStartsFromTheOriginals) {
    Tweaks t;
    const MeshPtr mesh = box_mesh({0, 1, 0});
    const Mesh original = *mesh;
    t.wear("armor/chain_chest_m", mesh);
    // Expected positions are counted from the untouched copy, so a pass that built on the previous
    // result would land at 0.03 and miss 0.02.
    const auto pushed = [&](float by) {
        std::vector<glm::vec3> out;
        for (std::size_t i = 0; i < 8; ++i) out.push_back(original.positions[i] + original.normals[i] * by);
        return out;
    };
    t.set("armor/chain_chest_m", inflate(0.01f));
    t.pass();
    t.set("armor/chain_chest_m", inflate(0.02f));
    t.pass();
    expect_tweak_near(mesh->positions, pushed(0.02f), "0.02, not 0.03");

    // Unlike a world that never had a tweak, this one has a recorded mesh, so the empty map must
    // still lead to one rewrite that brings the original shape back.
    t.w.resource_mut<world::ArmorTweaks>().tweaks.clear();
    t.pass();
    expect_tweak_near(mesh->positions, original.positions, "restored");
    expect_tweak_near(mesh->normals, original.normals, "restored normals");
    EXPECT_TRUE(t.applied().meshes.at(mesh) == world::weapon::IDENTITY_TWEAK);
    const auto revision = mesh->revision();
    t.pass();
    EXPECT_EQ(mesh->revision(), revision) << "restored once";

    // A NaN never equals what was written: rebuilt every pass.
    t.set("armor/chain_chest_m", inflate(std::numeric_limits<float>::quiet_NaN()));
    t.pass();
    t.pass();
    // Two passes, two rewrites: comparing the wanted tweak with the applied one fails each time
    // because NaN differs from itself.
    EXPECT_EQ(mesh->revision(), revision + 2);
}

// The rotation turns about Z first, then X, then Y; scale comes before it,
// the offset after, all about the piece's centre.
TEST(ArmorTweaks, WholePiecesTurnAboutTheirCentre) {
    Tweaks t;
    auto mesh = std::make_shared<Mesh>();
    mesh->positions = {{2, 1, 0}, {1, 1, 0}, {3, 1, 0}};  // centre (2, 1, 0)
    t.wear("armor/leather_chest_m", mesh);
    ArmorTweak tw;
    tw.rotate = {90, 90, 0};
    tw.scale = {2, 1, 1};
    tw.offset = {0, 0.5f, 0};
    t.set("armor/leather_chest_m", tw);
    t.pass();
    // Second vertex: (-1, 0, 0) from the centre, scaled to (-2, 0, 0), unchanged by the X turn,
    // taken to (0, 0, 2) by the Y turn, then raised by 0.5 to (2, 1.5, 2). Scaling after the turn
    // would leave z at 1, and turning about Y before X would tip the vertex into y.
    expect_tweak_near(mesh->positions, {{2, 1.5f, 0}, {2, 1.5f, 2}, {2, 1.5f, -2}}, "turned");
    EXPECT_TRUE(mesh->normals.empty()) << "a mesh without normals stays without";
}

TEST(ArmorTweaks, MirrorPiecesTurnAndMoveEachHalfTheOtherWay) {
    const float c30 = std::cos(glm::radians(30.0f)) * 0.1f;
    const float s30 = std::sin(glm::radians(30.0f)) * 0.1f;
    // These stems show the rule: feet or wrists with an underscore on both sides makes a mirror
    // piece, while armor/feet_m, with a slash in front, turns as a whole.
    struct Case {
        const char* stem;
        bool mirror;
    } cases[] = {
        {"armor/plate_feet_m", true}, {"armor/leather_wrists_f", true}, {"armor/x_feet_y_wrists_z", true},
        {"armor/feet_m", false},      {"armor/leather_chest_m", false},
    };
    for (const Case& c : cases) {
        Tweaks t;
        const MeshPtr mesh = boots_mesh();
        const Mesh original = *mesh;
        t.wear(c.stem, mesh);
        ArmorTweak turn;
        turn.rotate = {0, 30, 0};
        t.set(c.stem, turn);
        t.pass();
        // Corner 1 of each box sits at +0.1 in x, -0.1 in y and z from its centre.
        const glm::vec3 low = mesh->positions[1];
        const glm::vec3 high = mesh->positions[9];
        // With c30 about 0.0866 and s30 0.05, the high corner ends near (1.037, -0.1, -0.137) and
        // the low one near (-0.863, -0.1, -0.037).
        if (c.mirror) {
            // +30° about the high half's centre, -30° about the low half's.
            EXPECT_LT(glm::distance(high, glm::vec3(1, -0.1f, 0) + glm::vec3(c30 - s30, 0, -s30 - c30)), 1e-5f)
                << c.stem;
            EXPECT_LT(glm::distance(low, glm::vec3(-1, -0.1f, 0) + glm::vec3(c30 + s30, 0, s30 - c30)), 1e-5f)
                << c.stem;
            // The two halves stay mirror images of each other.
            for (std::size_t i = 0; i < 8; ++i) {
                // Flipping bit 0 finds the mirrored corner: for i = 1 the high corner starts at x
                // = 1.1 and its partner, low corner 0, at x = -1.1.
                const glm::vec3 l = mesh->positions[i ^ 1];
                const glm::vec3 h = mesh->positions[8 + i];
                EXPECT_LT(glm::distance(l, glm::vec3(-h.x, h.y, h.z)), 1e-5f) << c.stem << " " << i;
            }
        } else {
            // The whole pair turns about x = 0.
            const glm::vec3 d = original.positions[9];
            // The pair's centre is the origin, so the original position can be rotated directly
            // without subtracting a centre first.
            const glm::vec3 want = glm::angleAxis(glm::radians(30.0f), glm::vec3(0, 1, 0)) * d;
            EXPECT_LT(glm::distance(high, want), 1e-5f) << c.stem;
        }

        // A fresh tweak without rotation; the expected positions hold only if the 30° turn from
        // the pass before is gone.
        ArmorTweak move;
        move.offset = {0.1f, 0, 0};
        t.set(c.stem, move);
        t.pass();
        const float sign = c.mirror ? -1.0f : 1.0f;
        // The low corner starts at x = -0.9 and goes to -1.0 on a mirror piece, but to -0.8 on a
        // whole one.
        EXPECT_LT(glm::distance(mesh->positions[1], original.positions[1] + glm::vec3(0.1f * sign, 0, 0)), 1e-5f)
            << c.stem << ": the low half moves away from the middle";
        EXPECT_LT(glm::distance(mesh->positions[9], original.positions[9] + glm::vec3(0.1f, 0, 0)), 1e-5f) << c.stem;
    }
}

TEST(ArmorTweaks, AMeshSharedByTwoRigsIsRewrittenOnce) {
    Tweaks t;
    const MeshPtr mesh = box_mesh({0, 1, 0});
    t.wear("armor/leather_chest_m", mesh);
    t.wear("armor/leather_chest_m", mesh);
    t.set("armor/leather_chest_m", inflate(0.05f));
    t.pass();
    // Both outfits lead to the same mesh, and a rewrite per wearer would give revision 2.
    EXPECT_EQ(mesh->revision(), 1u);
    EXPECT_EQ(t.originals().meshes.size(), 1u);
}

TEST(ArmorTweaks, ScaleZeroFlattensButNormalsStayFinite) {
    Tweaks t;
    const MeshPtr mesh = box_mesh({0, 1, 0});
    auto bare = std::make_shared<Mesh>();  // no vertices at all
    t.wear("armor/chain_legs_m", mesh);
    t.wear("armor/chain_legs_m", bare);
    // The order matters: once flattened, x is 0 and no scale could bring it back, so -1 gives the
    // right result only when built from the original.
    for (float s : {0.0f, -1.0f}) {
        ArmorTweak flat;
        flat.scale = {s, 1, 1};
        t.set("armor/chain_legs_m", flat);
        t.pass();
        for (std::size_t i = 0; i < 8; ++i) {
            EXPECT_NEAR(mesh->positions[i].x, -0.1f * s * (i & 1 ? -1.0f : 1.0f), 1e-6f) << s;
            const glm::vec3 n = mesh->normals[i];
            EXPECT_TRUE(std::isfinite(n.x) && std::isfinite(n.y) && std::isfinite(n.z)) << s;
            EXPECT_NEAR(glm::length(n), 1.0f, 1e-5f) << s;
            // The normal keeps its side even at -1, where the position changes sides: corner 1
            // moves from x = 0.1 to -0.1 while its normal still has a positive x.
            EXPECT_GT(n.x * (i & 1 ? 1.0f : -1.0f), 0.0f) << "not flipped, " << s;
        }
    }
    // A mesh without vertices has no extent to take a centre from; the passes must get through it
    // and leave it empty.
    EXPECT_TRUE(bare->positions.empty());
    EXPECT_TRUE(bare->normals.empty());
}

}  // namespace
