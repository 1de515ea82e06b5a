/*
 * Supplies repeatable hash noise, rotation helpers and the MeshBuilder that the models are drawn
 * with. Shapes break down into triangles that all pass through tri, which applies the top matrix
 * and stamps the current material and bone mask. Those settings persist until changed, so they
 * must be set before the shape they are meant for. Most shapes give a reference point to tri_out,
 * which settles the winding, so corner order need not be worked out by hand. build groups the
 * collected triangles by material and leaves the builder's list intact.
 */
#include "kit.hpp"

#include <cmath>

#include <glm/gtc/matrix_transform.hpp>

namespace assetgen {

namespace {
constexpr float kPi = 3.14159265358979f;
}

std::uint32_t hash32(std::uint32_t x) {
    x ^= x >> 16;
    x *= 0x7feb352dU;
    x ^= x >> 15;
    x *= 0x846ca68bU;
    x ^= x >> 16;
    return x;
}

// Keeps the top 24 bits, which a float holds exactly, so the result lies in 0 to just under 1. It
// depends on the arguments alone, which makes generated shapes identical on every run.
float hashf(std::uint32_t a, std::uint32_t b, std::uint32_t c) {
    const std::uint32_t h = hash32(a * 0x9E3779B9U ^ hash32(b * 0x85EBCA6BU ^ hash32(c + 0x27d4eb2dU)));
    return static_cast<float>(h >> 8) / 16777216.0f;
}

vec3 deg(vec3 d) { return d * (kPi / 180.0f); }

// Angles are in radians and the z rotation acts on a point first. quat_euler uses the same order,
// so the two must change together.
mat4 rot_euler(vec3 r) {
    const mat4 I(1.0f);
    return glm::rotate(I, r.x, vec3(1, 0, 0)) * glm::rotate(I, r.y, vec3(0, 1, 0)) * glm::rotate(I, r.z, vec3(0, 0, 1));
}

quat quat_euler(vec3 r) {
    return glm::angleAxis(r.x, vec3(1, 0, 0)) * glm::angleAxis(r.y, vec3(0, 1, 0)) * glm::angleAxis(r.z, vec3(0, 0, 1));
}

mat4 frame_along(vec3 origin, vec3 dir, vec3 up_hint) {
    vec3 y = glm::normalize(dir);
    // A hint almost parallel to the direction would make the cross product vanish, so the x axis
    // takes its place. The direction itself must not have zero length.
    vec3 h = std::abs(glm::dot(y, glm::normalize(up_hint))) > 0.95f ? vec3(1, 0, 0) : up_hint;
    vec3 x = glm::normalize(glm::cross(y, h));
    // Completes a right-handed frame: direction (0, 1, 0) with hint (0, 0, 1) gives x (1, 0, 0)
    // and z (0, 0, 1), which is no rotation at all.
    vec3 z = glm::cross(x, y);
    mat4 m(1.0f);
    m[0] = vec4(x, 0);
    m[1] = vec4(y, 0);
    m[2] = vec4(z, 0);
    m[3] = vec4(origin, 1);
    return m;
}

MeshBuilder& MeshBuilder::mat(const Material& m) {
    material_ = doc_.add_material(m);
    return *this;
}

// The new matrix acts in the space of the one below it, so nested pushes combine. Every push needs
// its pop, or later shapes stay displaced; pop never removes the base entry.
void MeshBuilder::push(const mat4& m) { stack_.push_back(stack_.back() * m); }
void MeshBuilder::pop() {
    if (stack_.size() > 1) stack_.pop_back();
}

void MeshBuilder::tri(vec3 a, vec3 b, vec3 c) {
    const mat4& m = stack_.back();
    Tri t;
    t.p[0] = vec3(m * vec4(a, 1));
    t.p[1] = vec3(m * vec4(b, 1));
    t.p[2] = vec3(m * vec4(c, 1));
    // A mirroring matrix turns the triangle inside out; swapping two corners restores the outward
    // side.
    if (glm::determinant(glm::mat3(m)) < 0.0f) std::swap(t.p[1], t.p[2]);
    const vec3 cr = glm::cross(t.p[1] - t.p[0], t.p[2] - t.p[0]);
    // Dropping slivers here also protects build, which normalizes the same cross product and would
    // get invalid normals from a zero one.
    if (glm::dot(cr, cr) < 1e-14f) return;  // degenerate
    t.material = material_;
    t.bones = bones_;
    tris_.push_back(t);
}

// ref is a point behind the surface. If the normal points towards it, two corners are swapped. The
// test runs in local space, before the matrix, and tri deals with mirroring afterwards.
void MeshBuilder::tri_out(vec3 a, vec3 b, vec3 c, vec3 ref) {
    const vec3 n = glm::cross(b - a, c - a);
    if (glm::dot(n, (a + b + c) / 3.0f - ref) < 0.0f) {
        tri(a, c, b);
    } else {
        tri(a, b, c);
    }
}

void MeshBuilder::quad_out(vec3 a, vec3 b, vec3 c, vec3 d, vec3 ref) {
    tri_out(a, b, c, ref);
    tri_out(a, c, d, ref);
}

void MeshBuilder::box(vec3 c, vec3 h) {
    vec3 p[8];
    for (int i = 0; i < 8; ++i) {
        // The bits of i choose the signs of x, y and z, so corner 5 is +x, -y, +z. The quads below
        // list corners around each face, as in 0, 1, 3, 2; plain counting order would cross the
        // quad.
        p[i] = c + vec3((i & 1) ? h.x : -h.x, (i & 2) ? h.y : -h.y, (i & 4) ? h.z : -h.z);
    }
    quad_out(p[0], p[1], p[3], p[2], c);
    quad_out(p[4], p[5], p[7], p[6], c);
    quad_out(p[0], p[1], p[5], p[4], c);
    quad_out(p[2], p[3], p[7], p[6], c);
    quad_out(p[0], p[2], p[6], p[4], c);
    quad_out(p[1], p[3], p[7], p[5], c);
}

void MeshBuilder::beam(vec3 a, vec3 b, float w, float d, vec3 up_hint) {
    const float len = glm::length(b - a);
    if (len < 1e-6f) return;
    push(frame_along(a, b - a, up_hint));
    // In the frame pushed above, y runs from a to b, so the box is centred at half the length; w
    // spans local x and d local z.
    box(vec3(0, len * 0.5f, 0), vec3(w * 0.5f, len * 0.5f, d * 0.5f));
    pop();
}

void MeshBuilder::tube(vec3 a, vec3 b, float ra, float rb, int sides, float squash, float phase, bool caps) {
    const float len = glm::length(b - a);
    if (len < 1e-6f) return;
    push(frame_along(a, b - a));
    std::vector<vec2> prof;
    prof.emplace_back(ra, 0.0f);
    prof.emplace_back(rb, len);
    lathe(prof, sides, vec2(1.0f, squash), phase, caps, caps);
    pop();
}

void MeshBuilder::lathe(const std::vector<vec2>& prof, int sides, vec2 sxz, float phase, bool close_bottom,
                        bool close_top) {
    if (prof.size() < 2 || sides < 3) return;
    auto at = [&](std::size_t i, int s) {
        // phase counts in sides, so 0.5 with eight sides turns the ring by 22.5 degrees. Angle
        // zero points along +z.
        const float a = (static_cast<float>(s) + phase) / static_cast<float>(sides) * 2.0f * kPi;
        return vec3(std::sin(a) * prof[i].x * sxz.x, prof[i].y, std::cos(a) * prof[i].x * sxz.y);
    };
    for (std::size_t i = 0; i + 1 < prof.size(); ++i) {
        // A point on the axis at mid-height of the band makes its faces point outwards.
        const vec3 ref(0.0f, (prof[i].y + prof[i + 1].y) * 0.5f, 0.0f);
        for (int s = 0; s < sides; ++s) {
            const vec3 a = at(i, s), b = at(i, (s + 1) % sides), c = at(i + 1, (s + 1) % sides), d = at(i + 1, s);
            // Where a ring shrinks to a point, two corners of the quad coincide, so only the other
            // triangle is drawn.
            if (prof[i].x > 1e-6f) tri_out(a, b, c, ref);
            if (prof[i + 1].x > 1e-6f) tri_out(a, c, d, ref);
        }
    }
    // The caps take their reference from beyond the opposite end, so the bottom faces down and the
    // top faces up. This expects the profile to be listed from low to high y.
    const float below = prof.front().y - 1.0f, above = prof.back().y + 1.0f;
    if (close_bottom && prof.front().x > 1e-6f) {
        const vec3 c(0, prof.front().y, 0);
        for (int s = 0; s < sides; ++s) tri_out(c, at(0, s), at(0, (s + 1) % sides), vec3(0, above, 0));
    }
    if (close_top && prof.back().x > 1e-6f) {
        const std::size_t l = prof.size() - 1;
        const vec3 c(0, prof.back().y, 0);
        for (int s = 0; s < sides; ++s) tri_out(c, at(l, s), at(l, (s + 1) % sides), vec3(0, below, 0));
    }
}

void MeshBuilder::ellipsoid(vec3 c, vec3 r, int rings, int segs) {
    std::vector<vec2> prof;
    for (int i = 0; i <= rings; ++i) {
        const float a = kPi * static_cast<float>(i) / static_cast<float>(rings);
        // Traces a half circle from the south to the north pole with unit radius; the scale in the
        // matrix then stretches it to r. Three rings give radii 0, 0.866, 0.866 and 0.
        prof.emplace_back(std::sin(a), -std::cos(a));
    }
    mat4 m = glm::translate(mat4(1.0f), c) * glm::scale(mat4(1.0f), r);
    push(m);
    lathe(prof, segs, vec2(1.0f), 0.5f, false, false);
    pop();
}

void MeshBuilder::extrude(const std::vector<vec2>& poly, float z0, float z1) {
    if (poly.size() < 3) return;
    vec2 cen(0.0f);
    for (vec2 p : poly) cen += p;
    cen /= static_cast<float>(poly.size());
    const vec3 ref(cen, (z0 + z1) * 0.5f);
    const std::size_t n = poly.size();
    for (std::size_t i = 0; i < n; ++i) {
        const vec2 a = poly[i], b = poly[(i + 1) % n];
        quad_out(vec3(a, z0), vec3(b, z0), vec3(b, z1), vec3(a, z1), ref);
        // Each cap is a fan around the average of the corners, so the outline must be fully
        // visible from that point. The sign test keeps the caps facing outwards when z1 is below
        // z0 too.
        tri_out(vec3(cen, z0), vec3(a, z0), vec3(b, z0), vec3(cen, z1 + (z1 > z0 ? 1.0f : -1.0f)));
        tri_out(vec3(cen, z1), vec3(a, z1), vec3(b, z1), vec3(cen, z0 - (z1 > z0 ? 1.0f : -1.0f)));
    }
}

void MeshBuilder::stone(vec3 c, vec3 r, std::uint32_t seed, float jitter) {
    // Jittered low-poly sphere; flat normals give the faceted stone look.
    const int rings = 4, segs = 7;
    std::vector<std::vector<vec3>> pts(rings + 1);
    for (int i = 0; i <= rings; ++i) {
        const float a = kPi * static_cast<float>(i) / rings;
        for (int s = 0; s < segs; ++s) {
            // Odd rings are turned by half a segment, so their corners fall between those of their
            // neighbours.
            const float b = (static_cast<float>(s) + 0.5f * static_cast<float>(i & 1)) / segs * 2.0f * kPi;
            // Scales each corner by a factor between 1 - jitter and 1 + jitter: 0.2 gives 0.8 to
            // 1.2. The same seed repeats the same stone.
            const float k =
                1.0f +
                jitter * (hashf(seed, static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(s)) - 0.5f) * 2.0f;
            vec3 d(std::sin(a) * std::sin(b), -std::cos(a), std::sin(a) * std::cos(b));
            if (i == 0 || i == rings) d = vec3(0, -std::cos(a), 0);
            pts[static_cast<std::size_t>(i)].push_back(c + d * r * k);
        }
    }
    for (int i = 0; i < rings; ++i) {
        for (int s = 0; s < segs; ++s) {
            const auto& A = pts[static_cast<std::size_t>(i)];
            const auto& B = pts[static_cast<std::size_t>(i + 1)];
            const int s1 = (s + 1) % segs;
            if (i != 0)
                tri_out(A[static_cast<std::size_t>(s)], A[static_cast<std::size_t>(s1)],
                        B[static_cast<std::size_t>(s1)], c);
            if (i + 1 != rings)
                tri_out(A[static_cast<std::size_t>(s)], B[static_cast<std::size_t>(s1)], B[static_cast<std::size_t>(s)],
                        c);
            if (i == 0) tri_out(A[0], B[static_cast<std::size_t>(s1)], B[static_cast<std::size_t>(s)], c);
            if (i + 1 == rings) tri_out(A[static_cast<std::size_t>(s)], A[static_cast<std::size_t>(s1)], B[0], c);
        }
    }
}

void MeshBuilder::cone(vec3 base, vec3 tip, float r, int sides, float squash) {
    tube(base, tip, r, 0.0f, sides, squash);
}

bool MeshBuilder::empty() const { return tris_.empty(); }

Mesh MeshBuilder::build(bool skinned) const {
    Mesh mesh;
    mesh.skinned = skinned;
    std::vector<int> slot(doc_.materials.size() + 1, -1);
    for (const Tri& t : tris_) {
        // Shifted by one so that material -1 gets slot 0. Primitives appear in the order their
        // materials are first used.
        const std::size_t key = static_cast<std::size_t>(t.material + 1);
        if (key >= slot.size()) slot.resize(key + 1, -1);
        if (slot[key] < 0) {
            slot[key] = static_cast<int>(mesh.prims.size());
            mesh.prims.emplace_back();
            mesh.prims.back().material = t.material;
        }
        Primitive& p = mesh.prims[static_cast<std::size_t>(slot[key])];
        const vec3 n = glm::normalize(glm::cross(t.p[1] - t.p[0], t.p[2] - t.p[0]));
        // Corners are not shared between triangles, so each face keeps its own flat normal; a box
        // of 12 triangles yields 36 vertices.
        for (int k = 0; k < 3; ++k) {
            Vertex v;
            v.p = t.p[k];
            v.n = n;
            v.bones = t.bones;
            p.indices.push_back(static_cast<std::uint32_t>(p.verts.size()));
            p.verts.push_back(v);
        }
    }
    return mesh;
}

}  // namespace assetgen
