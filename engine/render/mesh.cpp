/*
 * Builds primitive shapes as indexed triangle lists and derives validity, normals, tangents and
 * bounds from a mesh's vertices. The UV sphere, torus, cylinder side and capsule each hand a
 * row-and-column function to one grid builder; the other shapes write their vertices directly.
 * Triangles wind counter-clockwise on the front side, which back-face culling relies on. Tangent
 * generation needs normals and UVs first, and it may append vertices and rewrite indices, so
 * vertex counts taken before it can be out of date.
 */
#include "engine/render/mesh.hpp"

#include <glm/gtc/constants.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <span>
#include <tuple>
#include <unordered_map>

namespace engine {

// Each optional attribute is either absent or has one entry per position, so a vertex index fits
// them all. A mesh with no positions and no indices passes.
bool Mesh::is_valid() const {
    const std::size_t n = positions.size();
    auto fits = [n](std::size_t size) { return size == 0 || size == n; };
    if (!fits(normals.size()) || !fits(uvs.size()) || !fits(colors.size()) || !fits(joint_indices.size()) ||
        !fits(joint_weights.size()) || !fits(tangents.size()))
        return false;
    if (joint_indices.size() != joint_weights.size()) return false;
    for (std::uint32_t i : indices)
        if (i >= n) return false;
    return true;
}

// Adds each triangle's face normal to its three corners and normalises the sums. Without indices
// no vertex is shared, so the result is flat shading; with indices, shared vertices come out
// smooth.
void Mesh::compute_normals() {
    normals.assign(positions.size(), glm::vec3(0.0f));
    auto add = [&](std::uint32_t a, std::uint32_t b, std::uint32_t c) {
        if (a >= positions.size() || b >= positions.size() || c >= positions.size()) return;
        // The length is twice the triangle's area, so large triangles count for more in the sum.
        // Edges (2,0,0) and (0,1,0) add (0,0,2), for an area of 1.
        const glm::vec3 n = glm::cross(positions[b] - positions[a], positions[c] - positions[a]);
        normals[a] += n, normals[b] += n, normals[c] += n;
    };
    if (indices.empty())
        for (std::uint32_t i = 0; i + 2 < positions.size(); i += 3) add(i, i + 1, i + 2);
    else
        for (std::size_t i = 0; i + 2 < indices.size(); i += 3) add(indices[i], indices[i + 1], indices[i + 2]);
    for (auto& n : normals) {
        const float len = glm::length(n);
        // Vertices in no triangle, or whose face normals cancel out, would divide by zero; they
        // get +y instead.
        n = len > 0.0f ? n / len : glm::vec3(0, 1, 0);
    }
    mark_changed();
}

namespace {

// A unit vector at right angles to n (n need not be unit length).
glm::vec3 any_perpendicular(glm::vec3 n) {
    // An axis almost parallel to n would give a cross product close to zero, so y takes over when
    // n leans towards x. A zero n ends up as +x.
    const glm::vec3 axis = std::abs(n.x) < 0.9f ? glm::vec3(1, 0, 0) : glm::vec3(0, 1, 0);
    const glm::vec3 t = glm::cross(n, axis);
    const float len = glm::length(t);
    return len > 0.0f ? t / len : glm::vec3(1, 0, 0);
}

// Vertices equal in position, normal and UV are one vertex to the tangent
// frame, as MikkTSpace welds them; -0 and +0 count as equal.
struct WeldKey {
    std::array<std::uint32_t, 8> bits;
    friend bool operator==(const WeldKey&, const WeldKey&) = default;
};
struct WeldHash {
    std::size_t operator()(const WeldKey& k) const noexcept {
        std::uint64_t h = 0xcbf29ce484222325ull;
        for (std::uint32_t b : k.bits) h = (h ^ b) * 0x100000001b3ull;
        return static_cast<std::size_t>(h);
    }
};
// Adding +0 turns -0 into +0. The bitwise comparison needs this, because the two zeros are equal
// as floats but differ in their sign bit.
WeldKey weld_key(glm::vec3 p, glm::vec3 n, glm::vec2 uv) {
    const float f[8] = {p.x + 0.0f, p.y + 0.0f, p.z + 0.0f,  n.x + 0.0f,
                        n.y + 0.0f, n.z + 0.0f, uv.x + 0.0f, uv.y + 0.0f};
    WeldKey k;
    std::memcpy(k.bits.data(), f, sizeof f);
    return k;
}

}  // namespace

// Writes the direction of growing u to xyz and the handedness, +1 or -1, to w. Corners around each
// welded vertex are grouped, each group sums an angle-weighted direction, and a vertex used by
// several groups is split. When it returns false, the mesh is unchanged.
bool Mesh::generate_tangents() {
    const std::size_t n = positions.size();
    if (topology != PrimitiveTopology::TriangleList || n == 0 || normals.size() != n || uvs.size() != n || !is_valid())
        return false;
    // Indices left over after the last whole triangle are ignored: 8 indices give 6 corners and 2
    // triangles.
    const std::size_t corners = (indices.empty() ? n : indices.size()) / 3 * 3;
    const std::size_t tris = corners / 3;
    const auto vertex_of = [&](std::size_t c) { return indices.empty() ? static_cast<std::uint32_t>(c) : indices[c]; };

    std::vector<std::uint32_t> weld(n);
    std::size_t welded = 0;
    {
        std::unordered_map<WeldKey, std::uint32_t, WeldHash> ids;
        ids.reserve(n);
        // The id offered is the map's size before insertion, so ids run from 0 without gaps and
        // can index arrays.
        for (std::size_t v = 0; v < n; ++v)
            weld[v] = ids.emplace(weld_key(positions[v], normals[v], uvs[v]), static_cast<std::uint32_t>(ids.size()))
                          .first->second;
        welded = ids.size();
    }

    // Per triangle: its u direction and whether its UVs keep their
    // orientation. UVs are taken with v up (v → −v) as tangents are baked;
    // the u direction is the same either way, the orientation flips.
    struct Tri {
        glm::vec3 u_dir{0.0f};
        bool preserving = true;
        bool degenerate = true;  // no u direction: joins any group, adds nothing
    };
    std::vector<Tri> tri(tris);
    for (std::size_t t = 0; t < tris; ++t) {
        const std::uint32_t a = vertex_of(3 * t), b = vertex_of(3 * t + 1), c = vertex_of(3 * t + 2);
        const glm::vec3 d1 = positions[b] - positions[a], d2 = positions[c] - positions[a];
        const glm::vec2 t1 = (uvs[b] - uvs[a]) * glm::vec2(1, -1), t2 = (uvs[c] - uvs[a]) * glm::vec2(1, -1);
        // Twice the signed UV area; its sign tells whether the UVs are mirrored. With d1 =
        // (1,0,0), t1 = (1,0), d2 = (0,1,0) and t2 = (0,1), area is 1 and os is (1,0,0), the way u
        // grows.
        const float area = t1.x * t2.y - t1.y * t2.x;
        const glm::vec3 os = t2.y * d1 - t1.y * d2;
        const float len = glm::length(os);
        tri[t].preserving = area >= 0.0f;
        if (std::abs(area) > std::numeric_limits<float>::min() && len > std::numeric_limits<float>::min() &&
            glm::length(glm::cross(d1, d2)) > std::numeric_limits<float>::min()) {
            // os points against u when the area is negative, so the sign turns it round. Changing
            // the example to t1 = (-1,0) keeps os at (1,0,0) but makes area -1, and u_dir becomes
            // (-1,0,0).
            tri[t].u_dir = os * ((area > 0.0f ? 1.0f : -1.0f) / len);
            tri[t].degenerate = false;
        }
    }

    // The corners at each welded vertex.
    std::vector<std::uint32_t> start(welded + 1, 0), at(corners);
    // Counts go one slot to the right, so the running sum turns them into offsets. Counts 2, 1, 3
    // become start = 0, 2, 3, 6, and the corners of w fill at from start[w] up to, not including,
    // start[w + 1].
    for (std::size_t c = 0; c < corners; ++c) ++start[weld[vertex_of(c)] + 1];
    for (std::size_t w = 0; w < welded; ++w) start[w + 1] += start[w];
    {
        std::vector<std::uint32_t> fill(start.begin(), start.end() - 1);
        for (std::size_t c = 0; c < corners; ++c) at[fill[weld[vertex_of(c)]]++] = static_cast<std::uint32_t>(c);
    }

    // Groups: from each corner not yet grouped, walk to the triangles around
    // the vertex that share an edge with one already in the group and have
    // its orientation. Real triangles start groups first, so a degenerate one
    // takes the orientation of the group that reaches it.
    constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();
    std::vector<std::uint32_t> group_of(corners, kNone);
    struct Group {
        glm::vec3 sum{0.0f};
        bool preserving = true;
    };
    std::vector<Group> groups;
    std::vector<std::uint32_t> queue;
    // Both corners sit at the same welded vertex, so one more vertex in common makes a shared
    // edge. Comparing welded ids keeps duplicated vertices from breaking the link.
    const auto shares_edge = [&](std::uint32_t c0, std::uint32_t c1) {
        const std::size_t t0 = c0 / 3, t1 = c1 / 3;
        for (std::size_t i = 1; i < 3; ++i) {
            const std::uint32_t x = weld[vertex_of(3 * t0 + (c0 % 3 + i) % 3)];
            for (std::size_t j = 1; j < 3; ++j)
                if (weld[vertex_of(3 * t1 + (c1 % 3 + j) % 3)] == x) return true;
        }
        return false;
    };
    for (std::size_t w = 0; w < welded; ++w) {
        const std::span<const std::uint32_t> around(at.data() + start[w], start[w + 1] - start[w]);
        // The second pass starts groups from degenerate corners that no real triangle reached.
        // After it every corner has a group, so group_of can be used as an index unchecked.
        for (int pass = 0; pass < 2; ++pass) {
            for (std::uint32_t seed : around) {
                if (group_of[seed] != kNone || (pass == 0 && tri[seed / 3].degenerate)) continue;
                const auto g = static_cast<std::uint32_t>(groups.size());
                groups.push_back({glm::vec3(0.0f), tri[seed / 3].preserving});
                group_of[seed] = g;
                queue.assign(1, seed);
                while (!queue.empty()) {
                    const std::uint32_t c = queue.back();
                    queue.pop_back();
                    for (std::uint32_t o : around) {
                        if (group_of[o] != kNone) continue;
                        const Tri& ot = tri[o / 3];
                        // Mirrored and unmirrored triangles are kept apart, since one tangent has
                        // room for only one handedness.
                        if (!ot.degenerate && ot.preserving != groups[g].preserving) continue;
                        if (!shares_edge(c, o)) continue;
                        group_of[o] = g;
                        queue.push_back(o);
                    }
                }
            }
        }
    }

    // Each corner adds its triangle's u direction, in the tangent plane,
    // weighted by the triangle's angle at that corner.
    for (std::size_t c = 0; c < corners; ++c) {
        const Tri& t = tri[c / 3];
        if (t.degenerate) continue;
        const std::uint32_t v = vertex_of(c);
        const glm::vec3 nv = glm::normalize(normals[v]);
        const auto in_plane = [&](glm::vec3 x) {
            x -= glm::dot(nv, x) * nv;
            const float len = glm::length(x);
            return len > 0.0f ? x / len : x;
        };
        const glm::vec3 p = positions[v];
        const glm::vec3 e1 = in_plane(positions[vertex_of(c / 3 * 3 + (c + 1) % 3)] - p);
        const glm::vec3 e2 = in_plane(positions[vertex_of(c / 3 * 3 + (c + 2) % 3)] - p);
        // Rounding can push the dot product just past 1, where acos returns NaN.
        const float angle = std::acos(std::clamp(glm::dot(e1, e2), -1.0f, 1.0f));
        // Weighting by angle makes the sum independent of how a flat face is cut up: two 45°
        // corners count as much as one of 90°.
        groups[group_of[c]].sum += angle * in_plane(t.u_dir);
    }

    // One output vertex per (vertex, group): the first group keeps the
    // vertex, any other gets a copy of it.
    std::vector<glm::vec4> out(n, glm::vec4(0.0f));
    std::vector<std::uint32_t> first(n, kNone);
    std::map<std::pair<std::uint32_t, std::uint32_t>, std::uint32_t> copies;
    // A group with only degenerate triangles, or whose directions cancel, has no sum to normalise
    // and gets an arbitrary direction at right angles to the normal.
    const auto tangent_of = [&](const Group& g, std::uint32_t v) {
        const float len = glm::length(g.sum);
        const glm::vec3 xyz = len > 0.0f ? g.sum / len : any_perpendicular(normals[v]);
        return glm::vec4(xyz, g.preserving ? 1.0f : -1.0f);
    };
    std::vector<std::uint32_t> remap(corners);
    std::size_t total = n;
    for (std::size_t c = 0; c < corners; ++c) {
        const std::uint32_t v = vertex_of(c), g = group_of[c];
        // The first group to arrive owns the original slot. If vertex 2 in a mesh of 4 is used by
        // group 5 and then group 7, group 5 keeps index 2 and group 7 gets a copy at index 4.
        if (first[v] == kNone || first[v] == g) {
            first[v] = g;
            out[v] = tangent_of(groups[g], v);
            remap[c] = v;
            continue;
        }
        auto [it, added] = copies.emplace(std::pair{v, g}, static_cast<std::uint32_t>(total));
        if (added) {
            ++total;
            out.push_back(tangent_of(groups[g], v));
        }
        remap[c] = it->second;
    }
    for (std::size_t v = 0; v < n; ++v)
        if (first[v] == kNone) out[v] = glm::vec4(any_perpendicular(normals[v]), 1.0f);  // in no triangle

    if (total > n) {
        // Split vertices: copies of every attribute, and indices that use them.
        // A list without indices has one corner per vertex and never splits.
        const auto copy_all = [&](auto& list) {
            if (list.empty()) return;
            list.resize(total);
            // Sources lie below n and targets at n or above, so no copy overwrites a value another
            // one still reads.
            for (const auto& [key, to] : copies) list[to] = list[key.first];
        };
        copy_all(positions);
        copy_all(normals);
        copy_all(uvs);
        copy_all(colors);
        copy_all(joint_indices);
        copy_all(joint_weights);
        // Only whole triangles are rewritten; one or two leftover indices keep their old values,
        // still valid because the original vertices did not move.
        std::copy(remap.begin(), remap.end(), indices.begin());
    }
    tangents = std::move(out);
    mark_changed();
    return true;
}

namespace {
constexpr float kPi = glm::pi<float>();

// Builds the (rows + 1) × (columns + 1) grid of a surface of revolution and
// its quads; `at(row, col)` gives position, normal. Rows run top to bottom,
// columns around +y counter-clockwise seen from above, so (row, col),
// (row+1, col), (row+1, col+1) is counter-clockwise seen from outside.
template <class F>
void revolve(Mesh& m, unsigned rows, unsigned columns, F at, bool skip_top_pole, bool skip_bottom_pole) {
    const auto base = static_cast<std::uint32_t>(m.positions.size());
    for (unsigned r = 0; r <= rows; ++r) {
        // One column more than there are quads: the last repeats the first position with u = 1
        // instead of 0, so the texture does not run backwards across the seam.
        for (unsigned c = 0; c <= columns; ++c) {
            const auto [p, n] = at(r, c);
            m.positions.push_back(p);
            m.normals.push_back(n);
            m.uvs.emplace_back(static_cast<float>(c) / columns, static_cast<float>(r) / rows);
        }
    }
    for (unsigned r = 0; r < rows; ++r) {
        for (unsigned c = 0; c < columns; ++c) {
            // b lies one row below a. With 4 columns a row has 5 vertices, so from base 0, row 1
            // and column 2 give a = 7 and b = 12.
            const std::uint32_t a = base + r * (columns + 1) + c;
            const std::uint32_t b = a + columns + 1;
            // At a pole the row shrinks to one point, so this triangle would have no area; the
            // next line does the same for the bottom. A sphere of 3 sectors and 2 stacks keeps 6
            // of 12 triangles.
            if (!(skip_top_pole && r == 0)) m.indices.insert(m.indices.end(), {a, b, a + 1});
            if (!(skip_bottom_pole && r == rows - 1)) m.indices.insert(m.indices.end(), {a + 1, b, b + 1});
        }
    }
}

// Angle θ around +y, counter-clockwise seen from above (from +y looking down,
// +x towards −z).
glm::vec3 around_y(float theta) { return {std::cos(theta), 0.0f, -std::sin(theta)}; }

}  // namespace

Mesh uv_sphere_mesh(float radius, unsigned sectors, unsigned stacks) {
    sectors = std::max(sectors, 3u);
    stacks = std::max(stacks, 2u);
    Mesh m;
    revolve(
        m, stacks, sectors,
        [&](unsigned r, unsigned c) {
            const float phi = kPi * static_cast<float>(r) / stacks;  // from +y
            const float theta = 2.0f * kPi * static_cast<float>(c) / sectors;
            const glm::vec3 ring = around_y(theta);
            const glm::vec3 n(ring.x * std::sin(phi), std::cos(phi), ring.z * std::sin(phi));
            return std::pair{n * radius, n};
        },
        true, true);
    return m;
}

// Splits each icosahedron face into n × n triangles, with n = subdivisions + 1, and pushes the
// points out to the sphere. One subdivision gives n = 2, so 80 triangles and 42 vertices.
Mesh sphere_mesh(float radius, unsigned subdivisions) {
    const float t = (1.0f + std::sqrt(5.0f)) / 2.0f;
    const std::array<glm::vec3, 12> v = {{{-1, t, 0},
                                          {1, t, 0},
                                          {-1, -t, 0},
                                          {1, -t, 0},
                                          {0, -1, t},
                                          {0, 1, t},
                                          {0, -1, -t},
                                          {0, 1, -t},
                                          {t, 0, -1},
                                          {t, 0, 1},
                                          {-t, 0, -1},
                                          {-t, 0, 1}}};
    static constexpr std::array<std::array<int, 3>, 20> faces = {
        {{0, 11, 5},  {0, 5, 1},  {0, 1, 7},  {0, 7, 10}, {0, 10, 11}, {1, 5, 9}, {5, 11, 4},
         {11, 10, 2}, {10, 7, 6}, {7, 1, 8},  {3, 9, 4},  {3, 4, 2},   {3, 2, 6}, {3, 6, 8},
         {3, 8, 9},   {4, 9, 5},  {2, 4, 11}, {6, 2, 10}, {8, 6, 7},   {9, 8, 1}}};
    const unsigned n = subdivisions + 1;
    Mesh m;
    // Vertices on shared edges are made once: a point is keyed by the
    // icosahedron corners it blends and their integer weights.
    std::map<std::array<int, 6>, std::uint32_t> shared;
    for (const auto& f : faces) {
        std::vector<std::uint32_t> grid;  // row i has n - i + 1 points
        for (unsigned i = 0; i <= n; ++i) {
            for (unsigned j = 0; j <= n - i; ++j) {
                const unsigned k = n - i - j;
                // Corners with weight zero are left out, so a point on an edge
                // gets the same key from both faces that share the edge.
                std::array<std::pair<int, int>, 3> w = {
                    {{f[0], static_cast<int>(k)}, {f[1], static_cast<int>(j)}, {f[2], static_cast<int>(i)}}};
                for (auto& e : w)
                    if (e.second == 0) e.first = -1;
                // Sorting removes the order in which a face lists its corners. With n = 2, the
                // middle of the edge between corners 0 and 11 gets the key -1, 0, 0, 1, 11, 1 from
                // both faces.
                std::sort(w.begin(), w.end());
                const std::array<int, 6> key = {w[0].first,  w[0].second, w[1].first,
                                                w[1].second, w[2].first,  w[2].second};
                auto [it, fresh] = shared.try_emplace(key, static_cast<std::uint32_t>(m.positions.size()));
                if (fresh) {
                    const glm::vec3 p =
                        glm::normalize(v[f[0]] * static_cast<float>(k) + v[f[1]] * static_cast<float>(j) +
                                       v[f[2]] * static_cast<float>(i));
                    m.positions.push_back(p * radius);
                    m.normals.push_back(p);
                    m.uvs.emplace_back(0.5f + std::atan2(-p.z, p.x) / (2.0f * kPi),
                                       std::acos(std::clamp(p.y, -1.0f, 1.0f)) / kPi);
                }
                grid.push_back(it->second);
            }
        }
        // Rows shrink by one point each, so a row starts at the sum of the lengths before it. For
        // n = 2 they hold 3, 2 and 1 points, and at(1, 0) is entry 3.
        auto at = [&](unsigned i, unsigned j) {
            std::size_t offset = 0;
            for (unsigned r = 0; r < i; ++r) offset += n - r + 1;
            return grid[offset + j];
        };
        for (unsigned i = 0; i < n; ++i) {
            for (unsigned j = 0; j < n - i; ++j) {
                m.indices.insert(m.indices.end(), {at(i, j), at(i, j + 1), at(i + 1, j)});
                if (j + 1 < n - i) m.indices.insert(m.indices.end(), {at(i, j + 1), at(i + 1, j + 1), at(i + 1, j)});
            }
        }
    }
    return m;
}

Mesh torus_mesh(float minor_radius, float major_radius, unsigned minor_resolution, unsigned major_resolution) {
    minor_resolution = std::max(minor_resolution, 3u);
    major_resolution = std::max(major_resolution, 3u);
    Mesh m;
    // Rows walk the tube's cross-section starting at its top, outward first
    // (top, outer, bottom, inner), so the outside is counter-clockwise.
    revolve(
        m, minor_resolution, major_resolution,
        [&](unsigned r, unsigned c) {
            // A quarter turn reaches the outer rim, major_radius + minor_radius from the axis. The
            // last row repeats the first circle so v can run from 0 to 1.
            const float phi = 2.0f * kPi * static_cast<float>(r) / minor_resolution;
            const glm::vec3 ring = around_y(2.0f * kPi * static_cast<float>(c) / major_resolution);
            const glm::vec3 n = ring * std::sin(phi) + glm::vec3(0, std::cos(phi), 0);
            return std::pair{ring * major_radius + n * minor_radius, n};
        },
        false, false);
    return m;
}

namespace {
// The cap makes its own ring of vertices, because the side's normals point outward and sharing
// them would round off the shading at the rim.
void add_cap(Mesh& m, float radius, float y, unsigned resolution, bool top) {
    const auto centre = static_cast<std::uint32_t>(m.positions.size());
    const glm::vec3 n(0, top ? 1.0f : -1.0f, 0);
    m.positions.emplace_back(0, y, 0);
    m.normals.push_back(n);
    m.uvs.emplace_back(0.5f, 0.5f);
    for (unsigned c = 0; c < resolution; ++c) {
        const glm::vec3 d = around_y(2.0f * kPi * static_cast<float>(c) / resolution);
        m.positions.push_back(d * radius + glm::vec3(0, y, 0));
        m.normals.push_back(n);
        m.uvs.emplace_back(0.5f + 0.5f * d.x, 0.5f + 0.5f * d.z);
    }
    for (unsigned c = 0; c < resolution; ++c) {
        // The modulo closes the fan: with a resolution of 3, c = 2 joins the last rim vertex to
        // the first.
        const std::uint32_t a = centre + 1 + c, b = centre + 1 + (c + 1) % resolution;
        // The rim runs counter-clockwise seen from above, so the bottom cap, seen from below,
        // needs the opposite order.
        if (top)
            m.indices.insert(m.indices.end(), {centre, a, b});
        else
            m.indices.insert(m.indices.end(), {centre, b, a});
    }
}
}  // namespace

Mesh cylinder_mesh(float radius, float half_height, unsigned resolution, unsigned segments) {
    resolution = std::max(resolution, 3u);
    segments = std::max(segments, 1u);
    Mesh m;
    revolve(
        m, segments, resolution,
        [&](unsigned r, unsigned c) {
            const glm::vec3 d = around_y(2.0f * kPi * static_cast<float>(c) / resolution);
            const float y = half_height - 2.0f * half_height * static_cast<float>(r) / segments;
            return std::pair{d * radius + glm::vec3(0, y, 0), d};
        },
        false, false);
    add_cap(m, radius, half_height, resolution, true);
    add_cap(m, radius, -half_height, resolution, false);
    return m;
}

Mesh capsule_mesh(float radius, float half_length, unsigned latitudes, unsigned longitudes) {
    latitudes = std::max(latitudes + (latitudes & 1u), 2u);  // even: the equator splits it
    longitudes = std::max(longitudes, 3u);
    const unsigned half = latitudes / 2;
    Mesh m;
    // Rows 0..half: top hemisphere ending at the equator; rows half+1..latitudes+1:
    // bottom hemisphere starting at the equator, so the band in between is the
    // cylinder.
    revolve(
        m, latitudes + 1, longitudes,
        [&](unsigned r, unsigned c) {
            // The equator is used twice. With 4 latitudes, rows 0 to 5 get lat 0, 1, 2, 2, 3, 4,
            // so rows 2 and 3 share ring and normals but lie at +half_length and -half_length.
            const unsigned lat = r <= half ? r : r - 1;
            const float phi = kPi * static_cast<float>(lat) / latitudes;
            const glm::vec3 ring = around_y(2.0f * kPi * static_cast<float>(c) / longitudes);
            const glm::vec3 n(ring.x * std::sin(phi), std::cos(phi), ring.z * std::sin(phi));
            const float y = r <= half ? half_length : -half_length;
            return std::pair{n * radius + glm::vec3(0, y, 0), n};
        },
        true, true);
    return m;
}

Mesh rectangle_mesh(float width, float height) {
    const float hw = width / 2.0f, hh = height / 2.0f;
    Mesh m;
    m.positions = {{hw, hh, 0}, {-hw, hh, 0}, {-hw, -hh, 0}, {hw, -hh, 0}};
    m.normals.assign(4, {0, 0, 1});
    m.uvs = {{1, 0}, {0, 0}, {0, 1}, {1, 1}};
    m.indices = {0, 1, 2, 0, 2, 3};
    return m;
}

// Gives centre and half-extents: a span from -1 to 3 on one axis becomes centre 1, half-extent 2.
// An infinite or NaN coordinate in one vertex is enough to give no box.
std::optional<Aabb> Mesh::compute_aabb() const {
    if (positions.empty()) return std::nullopt;
    glm::vec3 lo = positions[0], hi = positions[0];
    for (const glm::vec3& p : positions) {
        if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) return std::nullopt;
        lo = glm::min(lo, p);
        hi = glm::max(hi, p);
    }
    return Aabb{(lo + hi) * 0.5f, (hi - lo) * 0.5f};
}

// Fills the cached box and records the revision it was measured at. Unlike compute_aabb it does
// not test for non-finite values, and an empty mesh gets a default MeshBounds.
void Mesh::make_bounds() const {
    MeshBounds b;
    if (!positions.empty()) {
        b.min = b.max = positions[0];
        for (const glm::vec3& q : positions) {
            b.min = glm::min(b.min, q);
            b.max = glm::max(b.max, q);
        }
    }
    bounds_.box = b;
    bounds_.revision = revision_;
    bounds_.made = true;
}

Mesh cuboid_mesh(float x_length, float y_length, float z_length) {
    const glm::vec3 h(x_length / 2.0f, y_length / 2.0f, z_length / 2.0f);
    Mesh m;
    // Each face: normal, and two tangent axes u, v with u × v = normal.
    const std::array<std::array<glm::vec3, 3>, 6> faces = {{
        {{{1, 0, 0}, {0, 0, -1}, {0, 1, 0}}},
        {{{-1, 0, 0}, {0, 0, 1}, {0, 1, 0}}},
        {{{0, 1, 0}, {1, 0, 0}, {0, 0, -1}}},
        {{{0, -1, 0}, {1, 0, 0}, {0, 0, 1}}},
        {{{0, 0, 1}, {1, 0, 0}, {0, 1, 0}}},
        {{{0, 0, -1}, {-1, 0, 0}, {0, 1, 0}}},
    }};
    for (const auto& [n, u, v] : faces) {
        const auto base = static_cast<std::uint32_t>(m.positions.size());
        // Counter-clockwise in the u, v plane, and so seen from outside, because u × v is the
        // normal.
        const std::array<glm::vec2, 4> corners = {{{-1, -1}, {1, -1}, {1, 1}, {-1, 1}}};
        for (const auto& c : corners) {
            // Corners are built on a cube from -1 to 1 and scaled per axis. On the +x face, corner
            // (-1,-1) is (1,-1,1) times h, with UV (0,1).
            m.positions.push_back((n + u * c.x + v * c.y) * h);
            m.normals.push_back(n);
            m.uvs.emplace_back((c.x + 1) / 2, (1 - c.y) / 2);
        }
        m.indices.insert(m.indices.end(), {base, base + 1, base + 2, base, base + 2, base + 3});
    }
    return m;
}

}  // namespace engine
