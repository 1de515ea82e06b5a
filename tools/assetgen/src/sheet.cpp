// Contact sheet: a tiny orthographic z-buffered rasteriser over the in-memory
// documents (skinned meshes posed by a clip when asked), plus every icon.
#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>

#include <glm/gtc/matrix_transform.hpp>

#include "generate.hpp"
#include "grips.hpp"
#include "kit.hpp"

namespace assetgen {

namespace {

// Evaluates one animation channel at time t. Times before the first key or after the last one hold
// the end value, so nothing is extrapolated. The channel needs at least one key, because front()
// and back() are read without a check.
vec4 sample(const Channel& ch, float t) {
    if (t <= ch.times.front()) return ch.values.front();
    for (std::size_t i = 0; i + 1 < ch.times.size(); ++i) {
        if (t <= ch.times[i + 1]) {
            // The earlier tests have failed by now, so t is greater than times[i] and the divisor
            // is positive even where two keys share a time. With keys at 0.2 and 0.6, t = 0.3
            // gives u = 0.25.
            const float u = (t - ch.times[i]) / (ch.times[i + 1] - ch.times[i]);
            if (ch.path == Path::Rotation) {
                // Channel values hold a rotation as x, y, z, w, while the quat constructor takes w
                // first. The result is packed back into x, y, z, w order so that a caller can
                // treat interpolated and stored keys alike.
                const quat a(ch.values[i].w, ch.values[i].x, ch.values[i].y, ch.values[i].z);
                const quat b(ch.values[i + 1].w, ch.values[i + 1].x, ch.values[i + 1].y, ch.values[i + 1].z);
                // Slerp keeps the result a unit quaternion and turns at an even rate; the
                // componentwise blend used for the other paths would shorten it between keys.
                const quat q = glm::slerp(a, b, u);
                return vec4(q.x, q.y, q.z, q.w);
            }
            return ch.values[i] + (ch.values[i + 1] - ch.values[i]) * u;
        }
    }
    return ch.values.back();
}

// One world-space triangle ready for render. Corners are stored by value rather than by index, so
// each triangle can be transformed without regard to its neighbours.
struct Tri {
    vec3 p[3];
    vec3 colour;
    bool two_sided = false;
};

// Flattens a document into coloured triangles in world space, posed by clip anim at time t. An
// index outside the animation list, such as -1, leaves the nodes at their stored transforms, which
// is how the callers ask for the unanimated model.
std::vector<Tri> triangles(const Document& src, int anim, float t) {
    // The pose is written into the nodes, so it is applied to a copy and the caller's document
    // stays unposed for the next frame.
    Document doc = src;
    if (anim >= 0 && anim < static_cast<int>(doc.animations.size())) {
        for (const Channel& ch : doc.animations[static_cast<std::size_t>(anim)].channels) {
            const vec4 v = sample(ch, t);
            Node& n = doc.nodes[static_cast<std::size_t>(ch.node)];
            if (ch.path == Path::Rotation) n.r = quat(v.w, v.x, v.y, v.z);
            if (ch.path == Path::Translation) n.t = vec3(v);
            if (ch.path == Path::Scale) n.s = vec3(v);
        }
    }
    // Has to follow the channel loop: world matrices computed before it would still hold the
    // unposed transforms.
    const auto world = world_matrices(doc);
    std::vector<Tri> out;
    for (std::size_t ni = 0; ni < doc.nodes.size(); ++ni) {
        const Node& n = doc.nodes[ni];
        if (n.mesh < 0) continue;
        const Mesh& mesh = doc.meshes[static_cast<std::size_t>(n.mesh)];
        std::vector<mat4> joints;
        // The list stays empty for a rigid mesh, and the vertex loop below uses that as its signal
        // to fall back to the node's own matrix.
        if (n.skin >= 0 && mesh.skinned) {
            const Skin& s = doc.skins[static_cast<std::size_t>(n.skin)];
            for (std::size_t j = 0; j < s.joints.size(); ++j)
                joints.push_back(world[static_cast<std::size_t>(s.joints[j])] * s.inverse_bind[j]);
        }
        for (const Primitive& p : mesh.prims) {
            vec3 col(0.8f);
            bool two = false;
            if (p.material >= 0) {
                const Material& m = doc.materials[static_cast<std::size_t>(p.material)];
                // Adds a fraction of the emission to the base colour so that glowing parts look
                // brighter; the material's alpha is dropped. A primitive without a material keeps
                // the light grey set above.
                col = vec3(m.color) + m.emissive * 0.3f;
                two = m.double_sided;
            }
            for (std::size_t i = 0; i + 2 < p.indices.size(); i += 3) {
                Tri t3;
                for (int k = 0; k < 3; ++k) {
                    const Vertex& v = p.verts[p.indices[i + static_cast<std::size_t>(k)]];
                    mat4 m = world[ni];
                    if (!joints.empty()) {
                        // For skinned vertices the blend of joint matrices replaces the node's
                        // world matrix instead of multiplying it, since the joint matrices already
                        // lead to world space. The four weights are used as they are, so they must
                        // sum to 1 for the vertex to land where it should.
                        m = mat4(0.0f);
                        for (int w = 0; w < 4; ++w) m += joints[v.joints[w]] * v.weights[w];
                    }
                    t3.p[k] = vec3(m * vec4(v.p, 1.0f));
                }
                t3.colour = col;
                t3.two_sided = two;
                out.push_back(t3);
            }
        }
    }
    return out;
}

// Encodes a linear channel for display, the inverse of the curve in style.cpp. Shading happens in
// linear light, so this comes last; a linear 0.5 becomes about 0.735. Clamping first keeps sums
// above 1 from leaving the range.
float to_srgb(float c) {
    c = std::clamp(c, 0.0f, 1.0f);
    return c <= 0.0031308f ? c * 12.92f : 1.055f * std::pow(c, 1.0f / 2.4f) - 0.055f;
}

// Renders into img at (ox, oy) a size×size view from the front-right, above.
void render(Image& img, int ox, int oy, int size, const std::vector<Tri>& tris) {
    // The right-hand rotation acts first: the model turns about its vertical axis by 0.55 radians
    // (about 32 degrees), then tips toward the viewer by 0.35 (about 20 degrees). Afterwards x is
    // right, y is up and a larger z is nearer.
    const mat4 view = glm::rotate(mat4(1.0f), 0.35f, vec3(1, 0, 0)) * glm::rotate(mat4(1.0f), -0.55f, vec3(0, 1, 0));
    vec3 lo(std::numeric_limits<float>::max()), hi(-std::numeric_limits<float>::max());
    std::vector<Tri> v = tris;
    for (Tri& t : v) {
        for (vec3& p : t.p) {
            p = vec3(view * vec4(p, 1.0f));
            lo = glm::min(lo, p);
            hi = glm::max(hi, p);
        }
    }
    // An empty list would leave lo and hi at their inverted start values, so the cell keeps its
    // background instead.
    if (v.empty()) return;
    // One extent serves both axes, which keeps the proportions, and the factor leaves a margin.
    // With size 108 and a model 2 wide and 1 high, x runs from about 4 to 104. The small constant
    // keeps the later division valid when the model has no extent on screen.
    const float ext = std::max(hi.x - lo.x, hi.y - lo.y) * 1.08f + 1e-4f;
    const vec2 mid((lo.x + hi.x) * 0.5f, (lo.y + hi.y) * 0.5f);
    std::vector<float> z(static_cast<std::size_t>(size * size), -std::numeric_limits<float>::max());
    const vec3 light = glm::normalize(vec3(0.4f, 0.8f, 0.6f));
    for (const Tri& t : v) {
        vec3 n = glm::cross(t.p[1] - t.p[0], t.p[2] - t.p[0]);
        // A triangle whose corners coincide or lie on one line has no normal, and normalising a
        // zero vector would spread NaN into the shading.
        if (glm::length(n) < 1e-12f) continue;
        n = glm::normalize(n);
        if (n.z < 0.0f) {
            if (!t.two_sided) continue;  // back face
            // A two-sided surface seen from behind is lit as if it faced the viewer, so the inside
            // of a cloth sheet does not fall to the ambient level.
            n = -n;
        }
        // The normal and the light are both in view space, so the light stays fixed relative to
        // the viewer. Brightness runs from 0.35 facing away from it to 1.0 facing straight at it.
        const float lum = 0.35f + 0.65f * std::max(0.0f, glm::dot(n, light));
        vec2 s[3];
        for (int k = 0; k < 3; ++k) s[k] = (vec2(t.p[k]) - mid) / ext * static_cast<float>(size) + vec2(size * 0.5f);
        // The triangle's pixel box is clamped to the cell. This keeps the index into z in range
        // and stops a model from painting over its neighbour on the sheet.
        const int x0 = std::max(0, static_cast<int>(std::floor(std::min({s[0].x, s[1].x, s[2].x}))));
        const int x1 = std::min(size - 1, static_cast<int>(std::ceil(std::max({s[0].x, s[1].x, s[2].x}))));
        const int y0 = std::max(0, static_cast<int>(std::floor(std::min({s[0].y, s[1].y, s[2].y}))));
        const int y1 = std::min(size - 1, static_cast<int>(std::ceil(std::max({s[0].y, s[1].y, s[2].y}))));
        const float area = (s[1].x - s[0].x) * (s[2].y - s[0].y) - (s[2].x - s[0].x) * (s[1].y - s[0].y);
        // Differs from the normal test above: a sound triangle seen exactly edge-on has a normal
        // but covers no area on screen, and the weights below divide by this area.
        if (std::abs(area) < 1e-9f) continue;
        for (int y = y0; y <= y1; ++y) {
            for (int x = x0; x <= x1; ++x) {
                const vec2 q(static_cast<float>(x) + 0.5f, static_cast<float>(y) + 0.5f);
                // Barycentric weights of the pixel centre. Dividing by the signed area makes them
                // positive inside the triangle for both windings, so two-sided triangles seen from
                // behind need no reordering.
                const float w0 = ((s[1].x - q.x) * (s[2].y - q.y) - (s[2].x - q.x) * (s[1].y - q.y)) / area;
                const float w1 = ((s[2].x - q.x) * (s[0].y - q.y) - (s[0].x - q.x) * (s[2].y - q.y)) / area;
                const float w2 = 1.0f - w0 - w1;
                if (w0 < 0 || w1 < 0 || w2 < 0) continue;
                // The projection is orthographic, so depth is linear across the triangle and needs
                // no perspective correction. The buffer starts at the lowest float and keeps the
                // largest value, the nearest surface; on a tie the triangle drawn first stays.
                const float depth = w0 * t.p[0].z + w1 * t.p[1].z + w2 * t.p[2].z;
                float& zb = z[static_cast<std::size_t>(y * size + x)];
                if (depth <= zb) continue;
                zb = depth;
                const vec3 c = t.colour * lum;
                // Raster y grows upward and image rows grow downward, so y = 0 goes to the cell's
                // last row.
                img.set(ox + x, oy + (size - 1 - y), vec4(to_srgb(c.r), to_srgb(c.g), to_srgb(c.b), 1.0f));
            }
        }
    }
}

// Returns a pointer into the list, or null when no path matches exactly. It stays valid only while
// the vector is left unchanged, so callers copy what they need.
const Document* find(const std::vector<Named>& all, const std::string& path) {
    for (const auto& [p, d] : all) {
        if (p == path) return &d;
    }
    return nullptr;
}

// Material indices count within one document, so each primitive's material is added to dst and its
// index rewritten; a plain copy would pick whatever dst holds at the old number. Returns the
// mesh's index in dst.
int copy_mesh(Document& dst, const Document& src, int mesh) {
    Mesh m = src.meshes[static_cast<std::size_t>(mesh)];
    for (Primitive& p : m.prims) {
        if (p.material >= 0) p.material = dst.add_material(src.materials[static_cast<std::size_t>(p.material)]);
    }
    return dst.add_mesh(std::move(m));
}

// Looks for an underscore and the side letter with no letter after it. For side 'l', "greave_l"
// and "pad_l2" match, while "plate_leg" does not, because 'e' follows the 'l'.
bool marked(const std::string& n, char side) {
    for (std::size_t i = 0; i + 1 < n.size(); ++i) {
        if (n[i] == '_' && n[i + 1] == side &&
            (i + 2 == n.size() || !std::isalpha(static_cast<unsigned char>(n[i + 2]))))
            return true;
    }
    return false;
}

// Mount row a rigid part is kept on, as the game's pruning decides it.
int row_for(const std::string& item, const std::string& part) {
    const bool l = marked(part, 'l'), r = marked(part, 'r');
    if (item.find("_head_") != std::string::npos) return 0;
    if (item.find("cloak") != std::string::npos) return 4;
    // A left mark wins over a right one, and a part with neither goes on the central row. In
    // "plate_chest_16.glb" a part ending in "_l" gets row 2, one ending in "_r" row 3 and an
    // unmarked one row 1.
    if (item.find("_chest_") != std::string::npos) return l ? 2 : r ? 3 : 1;
    if (item.find("_legs_") != std::string::npos) {
        if (!l && !r) return 9;
        // Leg parts whose name begins with "greave" use rows 7 and 8 and other marked parts rows 5
        // and 6, so "greave_r" gives 8.
        if (part.rfind("greave", 0) == 0) return l ? 7 : 8;
        return l ? 5 : 6;
    }
    if (item.find("_feet_") != std::string::npos) return l ? 10 : 11;
    if (item.find("_hands_") != std::string::npos) return l ? 12 : 13;
    // Whatever matched no slot above, wrist pieces among them, ends here. As for feet and hands, a
    // part without a left mark counts as right.
    return l ? 14 : 15;
}

// Adds one rigid part as a child of the joint named by the grip, so the part follows that joint in
// each pose. The grip's transform takes the place of the source node's own, and the source node
// must have a mesh, since its index is used directly.
void hang(Document& d, const std::array<int, JointCount>& joints, const Document& src, int node, const Grip& g) {
    Node n;
    n.name = src.nodes[static_cast<std::size_t>(node)].name;
    n.mesh = copy_mesh(d, src, src.nodes[static_cast<std::size_t>(node)].mesh);
    n.t = g.t;
    n.r = quat_euler(g.r);
    n.s = vec3(g.s);
    d.add_node(n, joints[static_cast<std::size_t>(g.bone)]);
}

// A body wearing skinned and rigid pieces and holding items, as the game
// assembles them, posed by one of the body's clips.
Document dressed(const std::vector<Named>& all, const std::string& body, const std::vector<std::string>& extras) {
    // The body must be in the list, as the result is dereferenced at once; a missing extra is
    // merely skipped further down. The copy lets several looks share one body.
    Document d = *find(all, body);
    std::array<int, JointCount> joints{};
    for (int j = 0; j < JointCount; ++j)
        joints[static_cast<std::size_t>(j)] = d.find_node(kJointNames[static_cast<std::size_t>(j)]);
    const int armature = d.find_node("Armature");
    // The off hand has no grip of its own for daggers and uses this default.
    static const Grip offhand_dagger{HandL, {0.059f, -0.01f, 0.013f}, {1.56f, 0.018f, 1.001f}, 0.9f};
    for (std::string path : extras) {
        // A path may end in "@hand_l", seven characters, to ask for the left hand. The suffix is
        // cut off before the lookup because it is not part of the model's path.
        const bool offhand = path.size() > 7 && path.compare(path.size() - 7, 7, "@hand_l") == 0;
        if (offhand) path.resize(path.size() - 7);
        const Document* e = find(all, path);
        if (!e) continue;
        if (!e->skins.empty()) {
            for (const Node& src : e->nodes) {
                if (src.mesh < 0) continue;
                Node n;
                n.name = src.name;
                n.mesh = copy_mesh(d, *e, src.mesh);
                // A skinned piece drops its own skin and uses the body's first one. That works
                // only if the piece's vertices number their joints in the same order as the body's
                // skin.
                n.skin = 0;
                d.add_node(n, armature);
            }
            continue;
        }
        const int root = e->roots.front();
        // If the path has no slash, rfind returns npos and adding 1 wraps to 0, so the whole path
        // becomes the stem.
        const std::string stem = path.substr(path.rfind('/') + 1);
        const Grip* held = stem.rfind("sword", 0) == 0     ? &grip::sword
                           : stem.rfind("dagger", 0) == 0  ? &grip::dagger
                           : stem.rfind("staff", 0) == 0   ? &grip::staff
                           : stem.rfind("shield", 0) == 0  ? &grip::shield
                           : stem.rfind("axe", 0) == 0     ? &grip::axe
                           : stem.rfind("pickaxe", 0) == 0 ? &grip::pickaxe
                                                           : nullptr;
        if (offhand) held = &offhand_dagger;
        if (held) {
            hang(d, joints, *e, root, *held);
            continue;
        }
        // A worn rigid piece is split: each child of its root is hung on its own mount row, so
        // left and right halves can follow different joints. A held item, by contrast, is hung as
        // its single root node.
        for (int c : e->nodes[static_cast<std::size_t>(root)].children) {
            hang(d, joints, *e, c,
                 kMounts[static_cast<std::size_t>(row_for(stem, e->nodes[static_cast<std::size_t>(c)].name))]);
        }
    }
    return d;
}

// Builds the sample figures. The order here is the order of rows on the "dressed" sheet and of
// cells on the full sheet; a look is a body path followed by the pieces it wears or holds.
std::vector<Document> dressed_set(const std::vector<Named>& all) {
    const std::vector<std::pair<std::string, std::vector<std::string>>> looks = {
        {"models/body_warrior.glb",
         {"models/hair/hair_simple_parted.glb", "models/hair/brows_regular.glb", "models/hair/beard.glb",
          "models/items/plate_chest_16.glb", "models/items/plate_legs_16.glb", "models/armor/plate_feet_m.glb",
          "models/items/plate_hands_16.glb", "models/items/sword_16.glb", "models/items/shield_16.glb"}},
        {"models/body_f_warrior.glb",
         {"models/hair/hair_buns.glb", "models/hair/brows_female.glb", "models/armor/chain_chest_f.glb",
          "models/armor/chain_legs_f.glb", "models/armor/leather_feet_f.glb", "models/items/splint_head_08.glb",
          "models/items/cloak_08.glb", "models/items/axe_01.glb"}},
        {"models/body_rogue.glb",
         {"models/hair/hair_buzzed.glb", "models/hair/brows_regular.glb", "models/armor/leather_chest_m.glb",
          "models/armor/leather_legs_m.glb", "models/armor/leather_hands_m.glb", "models/armor/leather_head_m.glb",
          "models/items/dagger_12.glb", "models/items/dagger_08.glb@hand_l", "models/items/cloth_feet_12.glb"}},
        {"models/body_f_priest.glb",
         {"models/hair/hair_long.glb", "models/hair/brows_female.glb", "models/items/cloth_chest_20.glb",
          "models/items/cloth_legs_20.glb", "models/items/cloth_hands_20.glb", "models/items/cloth_wrists_20.glb",
          "models/items/staff_20.glb"}},
        {"models/body_priest.glb",
         {"models/hair/hair_simple_parted.glb", "models/outfits/male_ranger_body.glb",
          "models/outfits/male_ranger_arms.glb", "models/outfits/male_ranger_legs.glb",
          "models/outfits/male_ranger_feet.glb", "models/outfits/male_ranger_acc.glb",
          "models/outfits/male_ranger_head.glb"}},
        {"models/body_f_priest.glb",
         {"models/hair/hair_buzzed_f.glb", "models/outfits/female_peasant_body.glb",
          "models/outfits/female_peasant_arms.glb", "models/outfits/female_peasant_legs.glb",
          "models/outfits/female_peasant_feet.glb", "models/items/pickaxe_01.glb"}},
    };
    std::vector<Document> out;
    for (const auto& [body, extras] : looks) out.push_back(dressed(all, body, extras));
    return out;
}

}  // namespace

namespace {
// Takes the last key time of the clip's first channel as the clip's length. The index must be a
// real clip with a channel in it, so the bind pose's -1 must not be passed.
float doc_length(const Document& d, int anim) {
    return d.animations[static_cast<std::size_t>(anim)].channels.front().times.back();
}

bool save(const Image& sheet, const std::filesystem::path& file, std::string& error) {
    const auto bytes = encode_png(sheet);
    std::ofstream os(file, std::ios::binary | std::ios::trunc);
    os.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Closing before the test flushes the buffer, so one check covers a failed open, a failed
    // write and a full disk found at the last moment.
    os.close();
    if (!os) {
        error = "cannot write '" + file.string() + "'";
        return false;
    }
    return true;
}
}  // namespace

// Only corners are measured, since a triangle's extremes lie at its corners. A document without
// triangles returns the inverted start box, with lo above hi, which a caller can test for.
Bounds posed_bounds(const Document& doc, int anim, float t) {
    Bounds b{vec3(std::numeric_limits<float>::max()), vec3(-std::numeric_limits<float>::max())};
    for (const Tri& tr : triangles(doc, anim, t)) {
        for (const vec3& p : tr.p) {
            b.lo = glm::min(b.lo, p);
            b.hi = glm::max(b.hi, p);
        }
    }
    return b;
}

// The filter chooses the sheet: empty shows everything, "textures" the images alone, "dressed" the
// figures in several poses, and other text the models whose path contains one of its '|' separated
// parts.
bool write_contact_sheet(const std::filesystem::path& file, std::string& error, const std::string& filter) {
    auto models = build_models();
    auto images = build_images();
    const bool icons_only = filter == "textures";
    // Built before the filter removes models, because the figures look up their bodies and pieces
    // in the full list.
    const std::vector<Document> dolls = dressed_set(models);
    if (filter == "dressed") {
        // Each dressed body in the bind pose and in four clips.
        const int cell = 256;
        Image sheet(cell * 5, cell * static_cast<int>(dolls.size()));
        for (std::size_t i = 0; i < dolls.size(); ++i) {
            const bool staff = dolls[i].find_node("staff_20") >= 0;
            // Indices into the body's own clip list, with -1 for the bind pose. Figures holding
            // the staff get other clips in three columns, and both kinds share clip 11. Each body
            // must therefore have at least twelve clips.
            const int clips[] = {-1, staff ? 8 : 2, 11, staff ? 7 : 9, staff ? 5 : 10};
            for (int k = 0; k < 5; ++k) {
                // Samples 30 percent into the clip, away from its starting pose. The bind pose
                // skips the length lookup, which would index with -1.
                const float t = clips[k] < 0 ? 0.0f : doc_length(dolls[i], clips[k]) * 0.3f;
                render(sheet, k * cell, static_cast<int>(i) * cell, cell, triangles(dolls[i], clips[k], t));
            }
        }
        return save(sheet, file, error);
    }
    if (icons_only) {
        models.clear();
    } else if (!filter.empty()) {
        // alternatives separated by '|'
        std::vector<std::string> alts;
        // The bound is inclusive so that the last part is taken too. For "axe|bow" the parts begin
        // at 0 and 4, and the next start, 8, ends the loop.
        for (std::size_t b = 0, e; b <= filter.size(); b = e + 1) {
            e = filter.find('|', b);
            if (e == std::string::npos) e = filter.size();
            alts.push_back(filter.substr(b, e - b));
        }
        std::erase_if(models, [&](const Named& m) {
            return std::none_of(alts.begin(), alts.end(), [&](const std::string& a) {
                // An empty part, as from a trailing '|', is found in every path and would keep all
                // models, so it is ignored.
                return !a.empty() && m.first.find(a) != std::string::npos;
            });
        });
        images.clear();
    }
    const int cell = filter.empty() ? 112 : 256, cols = filter.empty() ? 16 : 6;
    std::size_t strips = 0;
    for (const auto& [path, doc] : models) {
        if (path == "models/anims.glb") strips = doc.animations.size();
    }
    // Row counts round up: 17 models in 16 columns take 2 rows. With no models the result is 0, so
    // an unused band takes no height and the ones below move up.
    const int model_rows = static_cast<int>((models.size() + cols - 1) / cols);
    // A full sheet is 16 * 112 = 1792 pixels wide and fits 37 icons of 48 pixels in a row; the
    // "textures" sheet is 6 * 256 = 1536 wide and fits 24 of 64.
    const int icon = icons_only ? 64 : 48, icon_cols = cols * cell / icon;
    const int icon_rows = static_cast<int>((images.size() + static_cast<std::size_t>(icon_cols) - 1) /
                                           static_cast<std::size_t>(icon_cols));
    const int anim_rows = static_cast<int>((strips * 4 + cols - 1) / cols);
    const int doll_rows = filter.empty() ? 1 : 0;
    Image sheet(cols * cell, (model_rows + anim_rows + doll_rows) * cell + icon_rows * icon);
    for (std::size_t i = 0; i < sheet.px.size(); i += 4) {
        sheet.px[i] = 58;
        sheet.px[i + 1] = 62;
        sheet.px[i + 2] = 70;
        sheet.px[i + 3] = 255;
    }
    for (std::size_t i = 0; i < models.size(); ++i) {
        const int cx = static_cast<int>(i % cols) * cell, cy = static_cast<int>(i / cols) * cell;
        render(sheet, cx + 2, cy + 2, cell - 4, triangles(models[i].second, -1, 0.0f));
    }
    // Four frames of each player clip on the clip file's mannequin.
    int slot = 0;
    for (const auto& [path, doc] : models) {
        if (path != "models/anims.glb") continue;
        for (std::size_t a = 0; a < doc.animations.size(); ++a) {
            const float len = doc.animations[a].channels.front().times.back();
            for (int f = 0; f < 4; ++f) {
                const int cx = (slot % cols) * cell, cy = (model_rows + slot / cols) * cell;
                // Samples at 0, 1/4, 1/2 and 3/4 of the clip. The end is left out because a
                // looping clip finishes on its first pose and the frame would be a repeat.
                render(sheet, cx + 2, cy + 2, cell - 4,
                       triangles(doc, static_cast<int>(a), len * static_cast<float>(f) / 4.0f));
                ++slot;
            }
        }
    }
    // Dressed figures: bodies wearing and holding pieces, as the game hangs them.
    for (int i = 0; i < doll_rows * static_cast<int>(dolls.size()) && i < cols; ++i) {
        const Document& d = dolls[static_cast<std::size_t>(i)];
        render(sheet, i * cell + 2, (model_rows + anim_rows) * cell + 2, cell - 4, triangles(d, 2, 0.0f));
    }
    const int base = (model_rows + anim_rows + doll_rows) * cell;
    for (std::size_t i = 0; i < images.size(); ++i) {
        const Image& im = images[i].second;
        const int cx = static_cast<int>(i % static_cast<std::size_t>(icon_cols)) * icon;
        const int cy = base + static_cast<int>(i / static_cast<std::size_t>(icon_cols)) * icon;
        for (int y = 0; y < icon; ++y) {
            // Nearest-pixel scaling in integers, so images of different sizes share one icon cell.
            // For a 64 pixel image in a 48 pixel cell, x = 47 reads column 62, which stays inside
            // the image.
            for (int x = 0; x < icon; ++x) sheet.blend(cx + x, cy + y, im.get(x * im.w / icon, y * im.h / icon));
        }
    }
    return save(sheet, file, error);
}

}  // namespace assetgen
