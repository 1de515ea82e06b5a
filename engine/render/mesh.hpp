#pragma once
// Meshes built at run time. The CPU copy is kept so callers can read and edit
// it; after an edit call mark_changed() and the renderer uploads it again.

#include <glm/glm.hpp>

#include <cstdint>
#include <optional>
#include <vector>

namespace engine {

// An axis-aligned box in the mesh's own space.
struct Aabb {
    glm::vec3 center{0.0f};
    glm::vec3 half_extents{0.0f};
    glm::vec3 min() const { return center - half_extents; }
    glm::vec3 max() const { return center + half_extents; }
};

// The least and the greatest of the positions, axis by axis (local space).
struct MeshBounds {
    glm::vec3 min{0.0f};
    glm::vec3 max{0.0f};
};

// How the vertices (or indices) are drawn. A line loop joins its last vertex
// back to its first.
enum class PrimitiveTopology : std::uint8_t { TriangleList, LineList, LineStrip, LineLoop, PointList };

class Mesh {
public:
    PrimitiveTopology topology = PrimitiveTopology::TriangleList;
    std::vector<glm::vec3> positions;
    std::vector<glm::vec3> normals;  // empty or one per position
    std::vector<glm::vec2> uvs;      // empty or one per position
    std::vector<glm::vec4> colors;   // linear, empty or one per position
    // Normal mapping: empty or one per position. xyz: the direction of
    // increasing u; w = ±1: bitangent = cross(normal, xyz) × w, pointing to
    // decreasing v (up in the image: UV (0, 0) is its top left).
    std::vector<glm::vec4> tangents;
    std::vector<glm::u16vec4> joint_indices;  // skinning: empty or one per position
    std::vector<glm::vec4> joint_weights;     // skinning: empty or one per position
    std::vector<std::uint32_t> indices;       // empty: draw positions in order

    void mark_changed() { ++revision_; }
    std::uint64_t revision() const { return revision_; }

    std::size_t vertex_count() const { return positions.size(); }
    // Attribute lists that are set must match the positions, and indices must
    // stay in range; a mesh that fails is drawn as nothing.
    bool is_valid() const;
    // The box around the positions (the bind pose of a skinned mesh); none
    // without positions or with a position that is not finite.
    std::optional<Aabb> compute_aabb() const;
    // The box the renderer culls with (zero without positions), made once
    // per revision: after an edit call mark_changed(), as for the upload.
    // The first call after a change fills it in, so not for callers on
    // several threads at once.
    const MeshBounds& bounds() const {
        if (!bounds_.made || bounds_.revision != revision_) make_bounds();
        return bounds_.box;
    }
    // Smooth normals from the triangles (counter-clockwise front faces).
    void compute_normals();
    // Tangents as MikkTSpace makes them, the convention normal maps are baked
    // in: at each vertex, per group of triangles around it that touch along
    // edges and share a UV orientation, the angle-weighted mean of their u
    // directions in the vertex's tangent plane. A vertex used by groups of
    // both orientations (a mirror seam) is split in two. Needs a triangle list
    // with normals and UVs; false, and nothing changed, without them.
    bool generate_tangents();

private:
    // A copy is edited on its own, so it makes its own bounds.
    struct BoundsMemo {
        BoundsMemo() = default;
        BoundsMemo(const BoundsMemo&) {}
        BoundsMemo& operator=(const BoundsMemo&) {
            made = false;
            return *this;
        }
        MeshBounds box;
        std::uint64_t revision = 0;
        bool made = false;
    };
    void make_bounds() const;
    std::uint64_t revision_ = 0;
    mutable BoundsMemo bounds_;
};

// Primitive builders: counter-clockwise outward faces, unit normals, UVs.
// Ico sphere: each icosahedron edge split into subdivisions + 1 segments.
Mesh sphere_mesh(float radius, unsigned subdivisions = 5);
// Sectors around the y axis, stacks from pole to pole.
Mesh uv_sphere_mesh(float radius, unsigned sectors = 32, unsigned stacks = 18);
// Ring around the y axis.
Mesh torus_mesh(float minor_radius, float major_radius, unsigned minor_resolution = 24, unsigned major_resolution = 32);
// Along the y axis, centred, with caps.
Mesh cylinder_mesh(float radius, float half_height, unsigned resolution = 32, unsigned segments = 1);
// Along the y axis: a cylinder of half length `half_length` with hemispheres.
Mesh capsule_mesh(float radius, float half_length, unsigned latitudes = 16, unsigned longitudes = 32);
// In the x–y plane facing +z; UV (0,0) at the top left, (1,1) at the bottom right.
Mesh rectangle_mesh(float width, float height);
// Axis-aligned box centred at the origin.
Mesh cuboid_mesh(float x_length, float y_length, float z_length);

}  // namespace engine
