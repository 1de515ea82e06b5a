#pragma once
// Mesh-building kit: low-poly solids with flat normals, one primitive per
// material, optional per-triangle skinning candidates.
#include <cstdint>
#include <vector>

#include "doc.hpp"

namespace assetgen {

// Deterministic hash noise (no library random engines: their output is not
// fixed across standard libraries).
std::uint32_t hash32(std::uint32_t x);
float hashf(std::uint32_t a, std::uint32_t b = 0, std::uint32_t c = 0);  // [0, 1)

class MeshBuilder {
public:
    // The transform stack starts at identity; push_back rather than an
    // initializer list, which GCC 12 flags as dangling in optimised builds.
    explicit MeshBuilder(Document& doc) : doc_(doc) { stack_.push_back(mat4(1.0f)); }

    MeshBuilder& mat(const Material& m);
    MeshBuilder& bones(std::uint32_t mask) {
        bones_ = mask;
        return *this;
    }
    std::uint32_t bones() const { return bones_; }
    void push(const mat4& m);
    void pop();
    const mat4& top() const { return stack_.back(); }

    // Triangle facing away from ref (all in the current frame).
    void tri_out(vec3 a, vec3 b, vec3 c, vec3 ref);
    void tri(vec3 a, vec3 b, vec3 c);  // as wound (counter-clockwise = front)
    void quad_out(vec3 a, vec3 b, vec3 c, vec3 d, vec3 ref);

    void box(vec3 centre, vec3 half);
    // Box whose local y runs from a to b; w across (x) and d deep (z).
    void beam(vec3 a, vec3 b, float w, float d, vec3 up_hint = vec3(0, 0, 1));
    // Tapered prism along a→b; squash scales the radius on the second axis.
    void tube(vec3 a, vec3 b, float ra, float rb, int sides, float squash = 1.0f, float phase = 0.5f, bool caps = true);
    // Profile of (radius, y) pairs turned about the local y axis.
    void lathe(const std::vector<vec2>& profile, int sides, vec2 scale_xz = vec2(1.0f), float phase = 0.5f,
               bool close_bottom = true, bool close_top = true);
    void ellipsoid(vec3 centre, vec3 radii, int rings, int segs);
    // Convex polygon in the xy plane, extruded from z0 to z1.
    void extrude(const std::vector<vec2>& poly, float z0, float z1);
    // Lumpy convex stone.
    void stone(vec3 centre, vec3 radii, std::uint32_t seed, float jitter = 0.25f);
    // Cone / pyramid.
    void cone(vec3 base, vec3 tip, float r, int sides, float squash = 1.0f);

    bool empty() const;
    // One primitive per material, indices 0..n-1, flat normals.
    Mesh build(bool skinned = false) const;

private:
    struct Tri {
        vec3 p[3];
        int material;
        std::uint32_t bones;
    };
    Document& doc_;
    std::vector<mat4> stack_;
    std::vector<Tri> tris_;
    int material_ = -1;
    std::uint32_t bones_ = 0;
};

// Frame whose y axis runs along dir.
mat4 frame_along(vec3 origin, vec3 dir, vec3 up_hint = vec3(0, 0, 1));
mat4 rot_euler(vec3 radians);  // Rx * Ry * Rz
quat quat_euler(vec3 radians);
vec3 deg(vec3 d);

}  // namespace assetgen
