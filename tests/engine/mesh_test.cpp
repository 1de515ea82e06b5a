#include "engine/render/mesh.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

using namespace engine;

namespace {
struct Shape {
    std::string name;
    Mesh mesh;
    // The outward direction at a point on the surface (not normalised).
    std::function<glm::vec3(glm::vec3)> outward;
};

glm::vec3 from_centre(glm::vec3 p) { return p; }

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
        glm::vec3 lo(1e9f), hi(-1e9f);
        for (auto p : m.positions) lo = glm::min(lo, p), hi = glm::max(hi, p);
        return std::pair{lo, hi};
    };
    auto [lo, hi] = extent(cuboid_mesh(1, 2, 3));
    EXPECT_EQ(lo, glm::vec3(-0.5f, -1.0f, -1.5f));
    EXPECT_EQ(hi, glm::vec3(0.5f, 1.0f, 1.5f));
    std::tie(lo, hi) = extent(capsule_mesh(0.5f, 1.0f));
    EXPECT_NEAR(hi.y, 1.5f, 1e-5f);
    EXPECT_NEAR(lo.y, -1.5f, 1e-5f);
    std::tie(lo, hi) = extent(torus_mesh(0.25f, 1.0f));
    EXPECT_NEAR(hi.x, 1.25f, 1e-5f);
    EXPECT_NEAR(hi.y, 0.25f, 1e-5f);
}

TEST(PrimitiveMeshes, RectangleUvsCoverTheUnitSquareTopLeftFirst) {
    const Mesh m = rectangle_mesh(2, 2);
    for (std::size_t i = 0; i < 4; ++i) {
        const glm::vec2 expected((m.positions[i].x + 1) / 2, (1 - m.positions[i].y) / 2);
        EXPECT_EQ(m.uvs[i], expected);
    }
}

TEST(Mesh, ValidityAndChangeRevision) {
    Mesh m = rectangle_mesh(1, 1);
    const auto r = m.revision();
    m.indices.push_back(4);
    EXPECT_FALSE(m.is_valid());  // index out of range
    m.indices.pop_back();
    m.colors.resize(3);
    EXPECT_FALSE(m.is_valid());  // one colour per vertex or none
    m.colors.clear();
    EXPECT_TRUE(m.is_valid());
    m.compute_normals();
    EXPECT_GT(m.revision(), r);
    for (auto n : m.normals) EXPECT_EQ(n, glm::vec3(0, 0, 1));
}
