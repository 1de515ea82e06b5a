/*
 * Checks the generated primitive meshes and the Mesh operations on validity, revision, normals and
 * tangents, all on the CPU without a renderer. The primitives are tested by geometry: winding,
 * normals, counts, extents and UVs. The tangent tests build small meshes by hand whose u and v
 * directions are known, call generate_tangents(), and compare the result per vertex or per
 * triangle corner. That call may add vertices and rewrite indices, so corners are looked up
 * through the index list afterwards.
 */
#include "engine/render/mesh.hpp"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>

using namespace engine;

namespace {
// Pairs a mesh with a rule for which way is out, so that one loop can test every shape. Only the
// sign of a dot product with outward is used, so its length does not matter.
struct Shape {
    std::string name;
    Mesh mesh;
    // The outward direction at a point on the surface (not normalised).
    std::function<glm::vec3(glm::vec3)> outward;
};

// Enough for shapes around the origin where the vector from the centre to a surface point leans
// the same way as the surface normal there.
glm::vec3 from_centre(glm::vec3 p) { return p; }

// The capsule and the torus need their own rule. The capsule subtracts the nearest point of its
// core segment, which runs from y = -0.21 to 0.21, and the rectangle is flat, so its outward is +z
// everywhere.
std::vector<Shape> shapes() {
    return {
        {"sphere", sphere_mesh(0.14f), from_centre},
        {"uv_sphere", uv_sphere_mesh(0.85f, 24, 16), from_centre},
        {"cuboid", cuboid_mesh(1, 2, 3), from_centre},
        {"cylinder", cylinder_mesh(0.19f, 0.0175f), from_centre},
        {"cylinder_segments", cylinder_mesh(1.0f, 2.0f, 8, 3), from_centre},
        {"capsule", capsule_mesh(0.09f, 0.21f),
         [](glm::vec3 p) { return p - glm::vec3(0, glm::clamp(p.y, -0.21f, 0.21f), 0); }},
        {"torus", torus_mesh(0.0575f, 0.0925f),
         [](glm::vec3 p) {
             // The nearest point on the ring through the middle of the tube. For the inner point
             // (0.035, 0, 0) this gives 0.035 - 0.0925 = -0.0575 in x: outward there points to the
             // axis, where the vector from the centre would point the wrong way.
             const glm::vec3 ring = glm::normalize(glm::vec3(p.x, 0, p.z)) * 0.0925f;
             return p - ring;
         }},
        {"rectangle", rectangle_mesh(1.8f, 3.0f), [](glm::vec3) { return glm::vec3(0, 0, 1); }},
    };
}
}  // namespace

TEST(PrimitiveMeshes, WindingAndNormalsPointOutward) {
    for (const auto& [name, m, outward] : shapes()) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(m.is_valid());
        ASSERT_EQ(m.normals.size(), m.positions.size());
        ASSERT_EQ(m.uvs.size(), m.positions.size());
        ASSERT_EQ(m.indices.size() % 3, 0u);
        for (std::size_t v = 0; v < m.positions.size(); ++v) {
            EXPECT_NEAR(glm::length(m.normals[v]), 1.0f, 1e-4f);
            EXPECT_GT(glm::dot(m.normals[v], outward(m.positions[v])), 0.0f) << "vertex " << v;
        }
        for (std::size_t i = 0; i < m.indices.size(); i += 3) {
            const glm::vec3 a = m.positions[m.indices[i]], b = m.positions[m.indices[i + 1]],
                            c = m.positions[m.indices[i + 2]];
            // Counter-clockwise corners give a cross product that points to the viewer, so its
            // sign against outward tests the winding. Its length is twice the area, and zero means
            // that corners coincide or lie on one line.
            const glm::vec3 face = glm::cross(b - a, c - a);
            ASSERT_GT(glm::length(face), 0.0f) << "degenerate triangle " << i / 3;
            EXPECT_GT(glm::dot(face, outward((a + b + c) / 3.0f)), 0.0f) << "triangle " << i / 3;
        }
    }
}

TEST(PrimitiveMeshes, Counts) {
    struct Case {
        const char* name;
        Mesh mesh;
        std::size_t vertices, indices;
    };
    // The expected values are written as products to show where they come from. For uv_sphere, 24
    // × 16 quads make 768 triangles; the two pole rows lose one of each pair, 48 in all, which
    // leaves 720 = 24 × 15 × 2, or 2160 indices.
    const Case cases[] = {
        // Sectors+1 by stacks+1 (a UV seam column), pole rows without degenerate triangles.
        {"uv_sphere", uv_sphere_mesh(1, 24, 16), 25 * 17, 24 * 15 * 6},
        // Shared edge vertices: 10 (s+1)² + 2, 20 (s+1)² triangles.
        {"ico0", sphere_mesh(1, 0), 12, 60},
        {"ico5", sphere_mesh(1, 5), 362, 20 * 36 * 3},
        {"cuboid", cuboid_mesh(1, 1, 1), 24, 36},
        {"rectangle", rectangle_mesh(1, 1), 4, 6},
        {"torus", torus_mesh(0.5f, 1, 8, 48), 49 * 9, 48 * 8 * 6},
        {"cylinder", cylinder_mesh(1, 1, 32, 1), 33 * 2 + 2 * 33, 32 * 6 + 2 * 32 * 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.mesh.positions.size(), c.vertices);
        EXPECT_EQ(c.mesh.indices.size(), c.indices);
    }
}

TEST(PrimitiveMeshes, ExtentsMatchTheirSizes) {
    auto extent = [](const Mesh& m) {
        // The bounds start inside out so that the first position replaces both.
        glm::vec3 lo(1e9f), hi(-1e9f);
        for (auto p : m.positions) lo = glm::min(lo, p), hi = glm::max(hi, p);
        return std::pair{lo, hi};
    };
    // Cuboid arguments are full edge lengths, so a height of 2 reaches from -1 to 1.
    auto [lo, hi] = extent(cuboid_mesh(1, 2, 3));
    EXPECT_EQ(lo, glm::vec3(-0.5f, -1.0f, -1.5f));
    EXPECT_EQ(hi, glm::vec3(0.5f, 1.0f, 1.5f));
    // The second capsule argument is half the length of the straight part: the top lies at 1.0 +
    // 0.5 = 1.5.
    std::tie(lo, hi) = extent(capsule_mesh(0.5f, 1.0f));
    EXPECT_NEAR(hi.y, 1.5f, 1e-5f);
    EXPECT_NEAR(lo.y, -1.5f, 1e-5f);
    // The tube radius comes first, then the ring radius: x reaches 1.0 + 0.25, while y reaches
    // only the tube's 0.25, as the ring lies in the xz plane.
    std::tie(lo, hi) = extent(torus_mesh(0.25f, 1.0f));
    EXPECT_NEAR(hi.x, 1.25f, 1e-5f);
    EXPECT_NEAR(hi.y, 0.25f, 1e-5f);
}

TEST(PrimitiveMeshes, RectangleUvsCoverTheUnitSquareTopLeftFirst) {
    const Mesh m = rectangle_mesh(2, 2);
    for (std::size_t i = 0; i < 4; ++i) {
        // Positions run from -1 to 1. The corner (-1, 1) gives u = 0 and v = 0, and (1, -1) gives
        // u = 1 and v = 1, so v grows downwards.
        const glm::vec2 expected((m.positions[i].x + 1) / 2, (1 - m.positions[i].y) / 2);
        EXPECT_EQ(m.uvs[i], expected);
    }
}

TEST(Mesh, ValidityAndChangeRevision) {
    Mesh m = rectangle_mesh(1, 1);
    const auto r = m.revision();
    // The quad has four vertices, so 3 is the last valid index.
    m.indices.push_back(4);
    EXPECT_FALSE(m.is_valid());  // index out of range
    m.indices.pop_back();
    m.colors.resize(3);
    EXPECT_FALSE(m.is_valid());  // one colour per vertex or none
    m.colors.clear();
    EXPECT_TRUE(m.is_valid());
    m.compute_normals();
    // Only growth is required, not a particular number.
    EXPECT_GT(m.revision(), r);
    for (auto n : m.normals) EXPECT_EQ(n, glm::vec3(0, 0, 1));
}

namespace {

// A unit quad facing +z with the given UV at each corner (bottom left,
// bottom right, top right, top left).
Mesh quad_with_uvs(std::array<glm::vec2, 4> uv) {
    Mesh m;
    m.positions = {{-1, -1, 0}, {1, -1, 0}, {1, 1, 0}, {-1, 1, 0}};
    m.normals.assign(4, {0, 0, 1});
    m.uvs.assign(uv.begin(), uv.end());
    // Both triangles run counter-clockwise seen from +z, which agrees with the normals set above.
    m.indices = {0, 1, 2, 0, 2, 3};
    return m;
}

// Compares by distance, so one tolerance covers all three components, and prints the vector it got
// on failure.
void expect_mesh_near(glm::vec3 got, glm::vec3 want, const std::string& what) {
    EXPECT_NEAR(glm::distance(got, want), 0.0f, 1e-5f)
        << what << ": (" << got.x << ", " << got.y << ", " << got.z << ")";
}

}  // namespace

TEST(MeshTangents, FollowTheMapsAxesForEveryUvOrientation) {
    // The map's x goes along increasing u and its y to decreasing v (up in
    // the image, whose UV origin is the top left).
    struct Case {
        const char* name;
        std::array<glm::vec2, 4> uv;
        glm::vec3 map_x, map_y;  // in the quad's space
    };
    // Corners follow the order of quad_with_uvs(). In "mirrored in u" the left corners have u = 1
    // and the right ones u = 0, so u grows towards -x.
    const Case cases[] = {
        {"plain", {{{0, 1}, {1, 1}, {1, 0}, {0, 0}}}, {1, 0, 0}, {0, 1, 0}},
        {"mirrored in u", {{{1, 1}, {0, 1}, {0, 0}, {1, 0}}}, {-1, 0, 0}, {0, 1, 0}},
        {"mirrored in v", {{{0, 0}, {1, 0}, {1, 1}, {0, 1}}}, {1, 0, 0}, {0, -1, 0}},
        {"turned half way", {{{1, 0}, {0, 0}, {0, 1}, {1, 1}}}, {-1, 0, 0}, {0, -1, 0}},
        {"turned a quarter", {{{0, 0}, {0, 1}, {1, 1}, {1, 0}}}, {0, 1, 0}, {-1, 0, 0}},
    };
    for (const Case& c : cases) {
        Mesh m = quad_with_uvs(c.uv);
        const auto revision = m.revision();
        ASSERT_TRUE(m.generate_tangents()) << c.name;
        EXPECT_GT(m.revision(), revision);
        ASSERT_EQ(m.tangents.size(), 4u) << c.name;  // one orientation: nothing split
        EXPECT_TRUE(m.is_valid());
        for (std::size_t v = 0; v < 4; ++v) {
            const glm::vec4 t = m.tangents[v];
            expect_mesh_near(glm::vec3(t), c.map_x, std::string(c.name) + " tangent");
            EXPECT_EQ(std::abs(t.w), 1.0f);
            // The sign in w restores the handedness that a cross product alone loses. Mirrored in
            // u, the normal +z crossed with the tangent -x gives -y, and w = -1 turns it back to
            // the expected +y.
            expect_mesh_near(glm::cross(m.normals[v], glm::vec3(t)) * t.w, c.map_y, std::string(c.name) + " bitangent");
        }
    }
}

TEST(MeshTangents, AMirrorSeamSplitsItsVerticesAndWeldedCopiesAgree) {
    // Two quads side by side whose u runs 0 → 1 → 0: the middle column is
    // shared by triangles of both orientations.
    Mesh m;
    m.positions = {{-1, -1, 0}, {0, -1, 0}, {1, -1, 0}, {-1, 1, 0}, {0, 1, 0}, {1, 1, 0}};
    m.normals.assign(6, {0, 0, 1});
    m.uvs = {{0, 1}, {1, 1}, {0, 1}, {0, 0}, {1, 0}, {0, 0}};
    // Every vertex has its own colour, so a copy that took attributes from the wrong vertex would
    // show.
    m.colors = {{1, 0, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 1}, {1, 1, 0, 1}, {0, 1, 1, 1}, {1, 0, 1, 1}};
    m.indices = {0, 1, 4, 0, 4, 3, 1, 2, 5, 1, 5, 4};
    ASSERT_TRUE(m.generate_tangents());
    ASSERT_EQ(m.positions.size(), 8u);  // vertices 1 and 4 gained a copy each
    EXPECT_TRUE(m.is_valid());
    for (std::size_t c = 0; c < m.indices.size(); ++c) {
        const std::uint32_t v = m.indices[c];
        // The first six corners belong to the left quad, where u grows with x; in the right quad
        // it falls.
        const bool left = c < 6;
        SCOPED_TRACE("corner " + std::to_string(c));
        expect_mesh_near(glm::vec3(m.tangents[v]), {left ? 1.0f : -1.0f, 0, 0}, "tangent");
        EXPECT_EQ(m.tangents[v].w, left ? 1.0f : -1.0f);
        expect_mesh_near(glm::cross(m.normals[v], glm::vec3(m.tangents[v])) * m.tangents[v].w, {0, 1, 0}, "bitangent");
    }
    // A copy carries every attribute of its vertex.
    for (std::uint32_t copy : {6u, 7u}) {
        // Finds the original by position, so the test does not depend on which of the two vertices
        // was copied first.
        const std::uint32_t from = m.positions[copy] == glm::vec3(0, -1, 0) ? 1 : 4;
        EXPECT_EQ(m.positions[copy], m.positions[from]);
        EXPECT_EQ(m.uvs[copy], m.uvs[from]);
        EXPECT_EQ(m.colors[copy], m.colors[from]);
    }

    // The same surface as separate triangles, each corner its own vertex:
    // equal vertices are one to the frame, so the tangents match corner for corner.
    Mesh flat;
    flat.topology = PrimitiveTopology::TriangleList;
    // The first face lies in the xy plane and the second goes back along -z from the edge at x =
    // 1. They share vertices 1 and 2, where compute_normals() yields one normal for both faces.
    const Mesh bent = [] {
        // Two faces at an angle, so tangents at the shared edge are a mean.
        Mesh b;
        b.positions = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {1, 0, -1}, {1, 1, -1}};
        b.uvs = {{0, 1}, {0.5f, 1}, {0.5f, 0}, {0, 0}, {1, 1}, {1, 0}};
        b.indices = {0, 1, 2, 0, 2, 3, 1, 4, 5, 1, 5, 2};
        b.compute_normals();
        return b;
    }();
    // Unrolls the index list: corner c of the indexed mesh becomes vertex c of flat, which has no
    // indices.
    for (std::uint32_t i : bent.indices) {
        flat.positions.push_back(bent.positions[i]);
        flat.normals.push_back(bent.normals[i]);
        flat.uvs.push_back(bent.uvs[i]);
    }
    Mesh indexed = bent;
    ASSERT_TRUE(indexed.generate_tangents());
    ASSERT_TRUE(flat.generate_tangents());
    // Neither face is mirrored, so nothing is split and the twelve corners stay twelve vertices.
    ASSERT_EQ(flat.positions.size(), bent.indices.size());
    for (std::size_t c = 0; c < bent.indices.size(); ++c) {
        SCOPED_TRACE("corner " + std::to_string(c));
        const glm::vec4 a = indexed.tangents[indexed.indices[c]], b = flat.tangents[c];
        expect_mesh_near(glm::vec3(a), glm::vec3(b), "tangent");
        EXPECT_EQ(a.w, b.w);
        EXPECT_NEAR(glm::dot(glm::vec3(a), indexed.normals[indexed.indices[c]]), 0.0f, 1e-5f);
    }
    // The shared edge lies between its faces' u directions (+x and −z).
    const glm::vec3 shared = glm::vec3(indexed.tangents[1]);
    // Either face alone would leave one of these components at zero, so both bounds together show
    // that the two faces contributed.
    EXPECT_GT(shared.x, 0.1f);
    EXPECT_LT(shared.z, -0.1f);
}

TEST(MeshTangents, MeshesWithoutWhatTangentsNeedAreLeftAlone) {
    Mesh lines = quad_with_uvs({{{0, 1}, {1, 1}, {1, 0}, {0, 0}}});
    lines.topology = PrimitiveTopology::LineList;
    Mesh no_uvs = quad_with_uvs({{{0, 1}, {1, 1}, {1, 0}, {0, 0}}});
    no_uvs.uvs.clear();
    Mesh no_normals = quad_with_uvs({{{0, 1}, {1, 1}, {1, 0}, {0, 0}}});
    no_normals.normals.clear();
    Mesh bad_index = quad_with_uvs({{{0, 1}, {1, 1}, {1, 0}, {0, 0}}});
    // Only four vertices exist, so index 9 would read past the end of the positions.
    bad_index.indices[2] = 9;
    // Pointers, so that each call works on the mesh itself. A refused call must leave the revision
    // alone too, as nothing has changed.
    for (Mesh* m : {&lines, &no_uvs, &no_normals, &bad_index}) {
        const auto revision = m->revision();
        EXPECT_FALSE(m->generate_tangents());
        EXPECT_TRUE(m->tangents.empty());
        EXPECT_EQ(m->revision(), revision);
    }
    // UVs that give no direction still give a frame at right angles to the normal.
    Mesh collapsed = quad_with_uvs({{{0.5f, 0.5f}, {0.5f, 0.5f}, {0.5f, 0.5f}, {0.5f, 0.5f}}});
    ASSERT_TRUE(collapsed.generate_tangents());
    // With the normal at +z, a right angle means z = 0. The direction within the plane is left
    // open, since equal UVs prefer none.
    for (const glm::vec4& t : collapsed.tangents) {
        EXPECT_NEAR(glm::length(glm::vec3(t)), 1.0f, 1e-5f);
        EXPECT_NEAR(t.z, 0.0f, 1e-5f);
    }
}
