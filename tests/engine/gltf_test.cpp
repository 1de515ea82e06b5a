// Reading glTF into engine data: the rig's nodes, mesh, skin and clips, and
// what happens to parts that cannot be read.
#include "engine/asset/gltf.hpp"

#include "gltf_fixture.hpp"

#include <glm/gtc/matrix_transform.hpp>

#include <gtest/gtest.h>

#include <algorithm>

using namespace engine;

namespace {

// Writes the model to a new folder as a .glb and parses the bytes read back, so the tests cover
// what a real file holds rather than tinygltf's in-memory state. The builder is not const because
// writing drops a buffer without data, and a second call with the same builder still works. A
// failed write also gives an empty result but leaves `error` untouched, so a test that expects
// failure should check the message too. The default reader is empty, which suits files that carry
// all their data themselves.
std::optional<Gltf> parse_model(fixture::Builder& b, std::string* error = nullptr, GltfFileReader reader = {}) {
    const auto root = fixture::fresh_root("gltf");
    const auto file = root / "rig.glb";
    if (!b.write(file)) return std::nullopt;
    const auto bytes = fixture::read_bytes(file);
    return parse_gltf(bytes, "", reader, "rig.glb", error);
}

}  // namespace

TEST(GltfRead, TwoBoneRigNodesMeshSkinAndMaterial) {
    auto b = fixture::two_bone_rig();
    std::string error;
    const auto g = parse_model(b, &error);
    ASSERT_TRUE(g) << error;
    const auto& nodes = g->nodes();
    ASSERT_EQ(nodes.size(), 4u);
    EXPECT_EQ(nodes[0].name, "Armature");
    EXPECT_FALSE(nodes[0].parent);
    // Parents are not stored in glTF, which lists only children, so this link has to be worked out
    // from Bone0's child list. A top node such as Armature has an empty parent rather than some
    // index.
    EXPECT_EQ(nodes[2].parent, 1u);
    EXPECT_EQ(nodes[2].transform.translation, glm::vec3(0, 1, 0));
    EXPECT_EQ(nodes[0].children, (std::vector<std::size_t>{1, 3}));
    // Ids come from the name path, so another file with the same names matches.
    const std::vector<std::string> path{"Armature", "Bone0", "Bone1"};
    EXPECT_EQ(nodes[2].target_id, AnimationTargetId::from_names(path));

    // The counts are asserted before anything is indexed: ASSERT leaves the test at once, while
    // EXPECT would go on into an element that may not exist.
    ASSERT_EQ(g->meshes().size(), 1u);
    ASSERT_EQ(g->meshes()[0].primitives.size(), 1u);
    const Mesh& mesh = *g->meshes()[0].primitives[0].mesh.get();
    EXPECT_EQ(mesh.positions, fixture::strip_positions());
    EXPECT_EQ(mesh.indices.size(), 12u);
    ASSERT_EQ(mesh.joint_indices.size(), 6u);
    // These numbers index the skin's joint list, not the document's nodes: 1 here means joints[1],
    // which is node 2, Bone1. All six vertices name the same pair (0, 1), and the weights decide
    // which bone moves them.
    EXPECT_EQ(mesh.joint_indices[4], glm::u16vec4(0, 1, 0, 0));
    EXPECT_EQ(mesh.joint_weights[2], glm::vec4(0.5f, 0.5f, 0, 0));
    EXPECT_TRUE(mesh.is_valid());

    ASSERT_EQ(g->skins().size(), 1u);
    EXPECT_EQ(g->skins()[0].joints, (std::vector<std::size_t>{1, 2}));
    ASSERT_EQ(g->skins()[0].inverse_bindposes->size(), 2u);
    // glm matrices are indexed by column, so [1][3] is the translation column of the second
    // matrix. Bone1 rests one unit up, and its inverse therefore shifts by -1 in y.
    EXPECT_EQ((*g->skins()[0].inverse_bindposes)[1][3], glm::vec4(0, -1, 0, 1));
    EXPECT_EQ(nodes[3].skin, 0u);

    ASSERT_EQ(g->materials().size(), 1u);
    EXPECT_EQ(g->materials()[0].name, "MI_Skin");
    const StandardMaterial& m = *g->materials()[0].material.get();
    EXPECT_FLOAT_EQ(m.base_color.linear.r, 0.8f);  // glTF factors are linear: stored as given
    EXPECT_FLOAT_EQ(m.perceptual_roughness, 0.7f);
    EXPECT_EQ(g->meshes()[0].primitives[0].material, 0u);

    ASSERT_EQ(g->scenes.size(), 1u);
    EXPECT_EQ(g->scenes[0]->roots, (std::vector<std::size_t>{0}));
    EXPECT_TRUE(g->named_scenes.count("Main"));
    EXPECT_EQ(g->default_scene, 0u);
}

TEST(GltfRead, UnnamedNodesGetIdsOfTheirOwn) {
    // "Armature" → two unnamed nodes, each with a child "Bone".
    fixture::Builder b;
    // Children are named by index before they exist, so the order of the calls below fixes the
    // tree: 1 and 2 are the unnamed nodes, 3 and 4 their children. Both Bones have the same name
    // under nameless parents, so ids built from names alone would collide at both levels.
    b.node("Armature", {}, {1, 2});
    b.node("", {}, {3});
    b.node("", {}, {4});
    b.node("Bone");
    b.node("Bone");
    tinygltf::Scene s;
    s.nodes = {0};
    b.model.scenes.push_back(s);
    std::string error;
    const auto g = parse_model(b, &error);
    ASSERT_TRUE(g) << error;
    std::vector<std::uint64_t> ids;
    for (const GltfNode& n : g->nodes()) ids.push_back(n.target_id.value);
    // Sorting brings equal ids next to each other, which is what adjacent_find needs to see a
    // duplicate anywhere in the list.
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end());
    EXPECT_EQ(g->nodes()[0].target_id, AnimationTargetId::from_name("Armature"));
    // The stand-ins come from the file, so a second read gives the same ids.
    const auto again = parse_model(b);
    ASSERT_TRUE(again);
    for (std::size_t i = 0; i < g->nodes().size(); ++i)
        EXPECT_EQ(again->nodes()[i].target_id, g->nodes()[i].target_id) << i;
}

TEST(GltfRead, ClipsKeepTheirInterpolation) {
    auto b = fixture::two_bone_rig();
    const auto g = parse_model(b);
    ASSERT_TRUE(g);
    ASSERT_EQ(g->animations.size(), 3u);
    const auto& nodes = g->nodes();
    // Clips are sampled by target id, not by node index, so the ids are taken from the same parse
    // as the clips.
    const auto bone0 = nodes[1].target_id, bone1 = nodes[2].target_id;
    const AnimationClip& bend = *g->named_animations.at("Bend").get();
    const AnimationClip& step = *g->animations[1].get();
    const AnimationClip& cubic = *g->animations[2].get();
    EXPECT_FLOAT_EQ(bend.duration(), 1.0f);
    EXPECT_FLOAT_EQ(step.duration(), 2.0f);

    // Halfway between 0° and 90° is 45°. At the midpoint, normalized linear and spherical
    // interpolation give the same rotation, so this check does not depend on which one the clip
    // uses.
    const glm::quat half = glm::angleAxis(fixture::kHalfPi / 2, glm::vec3(0, 0, 1));
    const auto r = bend.sample(bone1, 0.5f).rotation;
    ASSERT_TRUE(r);
    // q and -q are the same rotation, so the absolute dot product is compared with 1 instead of
    // the components one by one.
    EXPECT_NEAR(std::fabs(glm::dot(*r, half)), 1.0f, 1e-5f);
    // Bend has no channel for Bone0, so the sample must stay empty. An identity rotation here
    // would overwrite the bone's own pose when the clip is applied.
    EXPECT_FALSE(bend.sample(bone0, 0.5f).rotation);

    struct Case {
        const AnimationClip* clip;
        float t;
        float x;
    };
    // Cubic: m0 = 3 (per second) · 1 s, m1 = 0.
    const auto hermite = [](float s) { return (s * s * s - 2 * s * s + s) * 3 + (-2 * s * s * s + 3 * s * s); };
    // A step key takes effect exactly at its time and holds until the next: x is 1 at 1.0 s and
    // still 1 at 1.9 s. At 2.5 s, past the end, the last key's 2 stays. For the cubic clip the
    // formula gives 0.421875 + 0.15625 = 0.578125 at 0.25 s and 0.375 + 0.5 = 0.875 at 0.5 s.
    // Without the tangent the first would be just 0.15625.
    for (const Case& c :
         {Case{&step, 0.5f, 0.0f}, Case{&step, 1.0f, 1.0f}, Case{&step, 1.9f, 1.0f}, Case{&step, 2.5f, 2.0f},
          Case{&cubic, 0.25f, hermite(0.25f)}, Case{&cubic, 0.5f, hermite(0.5f)}, Case{&cubic, 1.0f, 1.0f}}) {
        const auto t = c.clip->sample(bone0, c.t).translation;
        ASSERT_TRUE(t);
        EXPECT_NEAR(t->x, c.x, 1e-5f) << c.clip->name << " at " << c.t;
    }
    // The cubic overshoots the straight line early on: the tangent was read.
    EXPECT_GT(cubic.sample(bone0, 0.25f).translation->x, 0.5f);
}

TEST(GltfRead, BadPartsAreLeftOutAndTheRestStays) {
    auto b = fixture::two_bone_rig();
    // A second primitive whose positions reach past the buffer.
    auto bad = b.model.meshes[0].primitives[0];
    // The accessor is copied before it is changed, since the good primitive still reads its
    // positions through the original. At 12 bytes per element the raised count asks for 12,000,000
    // bytes from a view that holds 72.
    tinygltf::Accessor past = b.model.accessors[static_cast<std::size_t>(bad.attributes["POSITION"])];
    past.count = 1000000;
    b.model.accessors.push_back(past);
    bad.attributes["POSITION"] = static_cast<int>(b.model.accessors.size() - 1);
    b.model.meshes[0].primitives.push_back(bad);
    // A primitive whose index points past the last vertex.
    auto wild = b.model.meshes[0].primitives[0];
    // The strip has six vertices, so 5 is the highest usable index. The data itself lies inside
    // the buffer, so the fault shows only when the values are compared with the vertex count.
    const std::vector<std::uint16_t> idx{0, 1, 99};
    wild.indices = b.add(idx.data(), 6, 3, TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT, TINYGLTF_TYPE_SCALAR);
    b.model.meshes[0].primitives.push_back(wild);
    // A skin naming a node that does not exist, used by a second mesh node.
    tinygltf::Skin broken;
    // Joint 1 is a real node and 42 is not: one bad joint has to discard the whole skin, because
    // dropping just that entry would shift the joint numbers stored in the vertices.
    broken.joints = {1, 42};
    b.model.skins.push_back(broken);
    b.node("Extra");
    b.model.nodes.back().mesh = 0;
    b.model.nodes.back().skin = 1;
    // Extra is node 4, as the rig already has nodes 0 to 3. Hanging it under Armature keeps it in
    // the scene's tree.
    b.model.nodes[0].children.push_back(4);
    // An animation channel aimed at a node that does not exist.
    b.model.animations[0].channels.push_back(b.model.animations[0].channels[0]);
    // The copied channel keeps its valid sampler, so the target is the single thing wrong with it.
    b.model.animations[0].channels.back().target_node = 77;

    std::string error;
    const auto g = parse_model(b, &error);
    ASSERT_TRUE(g) << error;
    // Of the three primitives just the first survives. The node that used the broken skin stays
    // but loses its skin, Body keeps its link to skin 0, and Bend still drives one target, Bone1.
    EXPECT_EQ(g->meshes()[0].primitives.size(), 1u);
    EXPECT_EQ(g->skins().size(), 1u);
    EXPECT_FALSE(g->nodes()[4].skin);
    EXPECT_EQ(g->nodes()[3].skin, 0u);
    EXPECT_EQ(g->animations[0]->target_count(), 1u);
}

TEST(GltfRead, SparseAccessorsReplaceElementsOverTheirViewOrZeros) {
    auto b = fixture::two_bone_rig();
    // This reference stays valid through the calls below: sparse() adds buffer views and edits
    // existing accessors, but does not grow the mesh or primitive lists.
    auto& prim = b.model.meshes[0].primitives[0];
    // Positions over their view: vertex 5 moves (byte indices).
    const glm::vec3 moved(9, 8, 7);
    b.sparse(prim.attributes["POSITION"], {5}, TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE, &moved, 12);
    // Indices over their view: the last one becomes 1 (short indices).
    const std::uint16_t one = 1;
    b.sparse(prim.indices, {11}, TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT, &one, 2);
    // Joints over zeros: only vertex 3 names a joint.
    const std::uint16_t joint[4] = {1, 0, 0, 0};
    // Four 16-bit values make the 8 bytes of one element. Dropping the base view must also wipe
    // the rig's own (0, 1, 0, 0), so every other vertex reads as all zeros. Together with the
    // calls above, this covers all three index widths glTF allows.
    b.sparse(prim.attributes["JOINTS_0"], {3}, TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT, joint, 8, true);
    // Inverse bind matrices over their view: the second becomes a plain shift.
    const glm::mat4 shift = glm::translate(glm::mat4(1.0f), glm::vec3(0, -3, 0));
    // A matrix counts as one element, so index 1 replaces 64 bytes at once and the first matrix
    // must come through unchanged.
    b.sparse(b.model.skins[0].inverseBindMatrices, {1}, TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE, glm::value_ptr(shift),
             64);
    // The step clip's keyframe values over zeros: only the last key is set.
    const auto& step = b.model.animations[1];
    const glm::vec3 last(5, 0, 0);
    b.sparse(step.samplers[0].output, {2}, TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE, &last, 12, true);

    std::string error;
    const auto g = parse_model(b, &error);
    ASSERT_TRUE(g) << error;
    ASSERT_EQ(g->meshes()[0].primitives.size(), 1u);
    const Mesh& mesh = *g->meshes()[0].primitives[0].mesh.get();
    auto expected = fixture::strip_positions();
    expected[5] = moved;
    EXPECT_EQ(mesh.positions, expected);
    EXPECT_EQ(mesh.indices, (std::vector<std::uint32_t>{0, 1, 3, 0, 3, 2, 2, 3, 5, 2, 5, 1}));
    EXPECT_EQ(mesh.joint_indices,
              (std::vector<glm::u16vec4>{
                  {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {1, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}}));
    EXPECT_EQ((*g->skins()[0].inverse_bindposes)[1], shift);
    EXPECT_EQ((*g->skins()[0].inverse_bindposes)[0], glm::mat4(1.0f));
    const AnimationClip& clip = *g->animations[1].get();
    const auto bone0 = g->nodes()[1].target_id;
    // At 1.5 s the key at 1 s holds. The rig's original value there is x = 1, so a zero proves
    // that the old view is no longer read; 2.5 s then holds the substituted last key.
    EXPECT_EQ(clip.sample(bone0, 1.5f).translation, glm::vec3(0));
    EXPECT_EQ(clip.sample(bone0, 2.5f).translation, last);
}

TEST(GltfRead, BrokenSparseAccessorsLeaveTheirPartOut) {
    struct Case {
        const char* what;
        void (*spoil)(tinygltf::Accessor&);
    };
    // Each entry breaks the position accessor in one way after it has been made sparse; the first
    // leaves it alone because its fault is the index chosen in the loop. With six positions, 7
    // substitutions are one too many, and an offset of 8 into a 12-byte view leaves 4 bytes for a
    // 12-byte element.
    const Case cases[] = {
        {"index past the end", [](tinygltf::Accessor&) {}},
        {"more substitutions than elements", [](tinygltf::Accessor& a) { a.sparse.count = 7; }},
        {"values past their view", [](tinygltf::Accessor& a) { a.sparse.values.byteOffset = 8; }},
        {"indices view out of range", [](tinygltf::Accessor& a) { a.sparse.indices.bufferView = 99; }},
        {"signed indices",
         [](tinygltf::Accessor& a) { a.sparse.indices.componentType = TINYGLTF_COMPONENT_TYPE_SHORT; }},
        {"huge accessor without data",
         [](tinygltf::Accessor& a) {
             a.bufferView = -1;
             // 2^30 positions of 12 bytes would be 12 GiB of zeros. There is no view whose length
             // could contradict the count, so it must be refused on its own.
             a.count = 1u << 30;
         }},
    };
    for (const Case& c : cases) {
        // The rig is built anew for each case, so one kind of damage cannot hide or cause the
        // failure of the next.
        auto b = fixture::two_bone_rig();
        const int pos = b.model.meshes[0].primitives[0].attributes["POSITION"];
        // Index 6 is one past the last vertex: only "index past the end" keeps it.
        const glm::vec3 v[1] = {glm::vec3(1)};
        const std::uint32_t at = std::string_view(c.what) == "index past the end" ? 6 : 0;
        b.sparse(pos, {at}, TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT, v, 12);
        c.spoil(b.model.accessors[static_cast<std::size_t>(pos)]);
        std::string error;
        const auto g = parse_model(b, &error);
        ASSERT_TRUE(g) << c.what << ": " << error;
        // The mesh keeps its entry even with no primitives left, so mesh indices held by nodes do
        // not shift.
        EXPECT_TRUE(g->meshes()[0].primitives.empty()) << c.what;
        EXPECT_EQ(g->nodes().size(), 4u) << c.what;  // the rest of the file stays
    }
}

TEST(GltfRead, PrimitiveModesKeepTheirShapeAndStripsAndFansBecomeLists) {
    // Four corners of a unit square in the x–y plane, in the order each mode
    // walks them counter-clockwise seen from +z.
    const std::vector<glm::vec3> zigzag{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}};
    const std::vector<glm::vec3> around{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    struct Case {
        int mode;
        const std::vector<glm::vec3>* positions;
        std::vector<std::uint16_t> indices;  // empty: none in the file
        PrimitiveTopology topology;
        std::vector<std::uint32_t> expected;
    };
    // In a strip every second triangle is turned to keep its winding: corners 0 to 3 give (0, 1,
    // 2) and then (1, 3, 2). A fan puts its shared first corner last: (1, 2, 0) and (2, 3, 0).
    // With the indices 3, 0, 1, 2 that corner is vertex 3, giving (0, 1, 3) and (1, 2, 3). Points
    // and lines are not converted, so without indices in the file they must stay without them.
    const Case cases[] = {
        {TINYGLTF_MODE_TRIANGLE_STRIP, &zigzag, {}, PrimitiveTopology::TriangleList, {0, 1, 2, 1, 3, 2}},
        {TINYGLTF_MODE_TRIANGLE_STRIP, &zigzag, {0, 1, 2, 3}, PrimitiveTopology::TriangleList, {0, 1, 2, 1, 3, 2}},
        {TINYGLTF_MODE_TRIANGLE_FAN, &around, {}, PrimitiveTopology::TriangleList, {1, 2, 0, 2, 3, 0}},
        {TINYGLTF_MODE_TRIANGLE_FAN, &around, {3, 0, 1, 2}, PrimitiveTopology::TriangleList, {0, 1, 3, 1, 2, 3}},
        {TINYGLTF_MODE_POINTS, &around, {}, PrimitiveTopology::PointList, {}},
        {TINYGLTF_MODE_LINE_STRIP, &around, {}, PrimitiveTopology::LineStrip, {}},
        {TINYGLTF_MODE_LINE_LOOP, &around, {2, 1, 0}, PrimitiveTopology::LineLoop, {2, 1, 0}},
    };
    for (const Case& c : cases) {
        fixture::Builder b;
        b.node("Shape");
        b.model.nodes[0].mesh = 0;
        tinygltf::Primitive prim;
        prim.mode = c.mode;
        prim.attributes["POSITION"] = b.add_positions(*c.positions);
        // Left alone, tinygltf's index field is -1, which means the primitive has no indices.
        if (!c.indices.empty())
            prim.indices = b.add(c.indices.data(), c.indices.size() * 2, c.indices.size(),
                                 TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT, TINYGLTF_TYPE_SCALAR);
        b.model.meshes.emplace_back().primitives.push_back(prim);
        const auto g = parse_model(b);
        ASSERT_TRUE(g) << c.mode;
        ASSERT_EQ(g->meshes()[0].primitives.size(), 1u) << c.mode;
        const Mesh& m = *g->meshes()[0].primitives[0].mesh.get();
        EXPECT_EQ(m.topology, c.topology) << c.mode;
        EXPECT_EQ(m.indices, c.expected) << c.mode;
        // Conversion may rewrite the indices but not reorder or duplicate the vertices.
        EXPECT_EQ(m.positions, *c.positions) << c.mode;
        // Kept winding: the normals made from the triangles face +z.
        if (c.topology == PrimitiveTopology::TriangleList) {
            for (const glm::vec3& n : m.normals) EXPECT_EQ(n, glm::vec3(0, 0, 1)) << c.mode;
        }
    }

    // A strip too short for a triangle, and a mode glTF does not have, are left out.
    for (int mode : {TINYGLTF_MODE_TRIANGLE_STRIP, 7}) {
        fixture::Builder b;
        b.node("Shape");
        b.model.nodes[0].mesh = 0;
        tinygltf::Primitive prim;
        prim.mode = mode;
        // A strip of n vertices holds n - 2 triangles, so two vertices give none.
        prim.attributes["POSITION"] = b.add_positions({zigzag[0], zigzag[1]});
        b.model.meshes.emplace_back().primitives.push_back(prim);
        const auto g = parse_model(b);
        ASSERT_TRUE(g) << mode;
        EXPECT_TRUE(g->meshes()[0].primitives.empty()) << mode;
    }
}

TEST(GltfRead, TangentsAreReadOrMadeForNormalMappedPrimitives) {
    const auto root = fixture::fresh_root("gltf_tangents");
    ASSERT_TRUE(save_png(root / "n.png", {1, 1}, std::vector<std::uint8_t>{128, 128, 255, 255}));
    const auto png = fixture::read_bytes(root / "n.png");
    // A quad facing +z with plain UVs; `normal_map` gives its material one.
    const auto quad = [&](bool normal_map, bool normals, bool tangents) {
        fixture::Builder b;
        b.node("Quad");
        b.model.nodes[0].mesh = 0;
        const std::vector<glm::vec3> pos{{-1, -1, 0}, {1, -1, 0}, {1, 1, 0}, {-1, 1, 0}};
        // U grows with x, so a tangent made from these UVs points along +x. V falls as y grows;
        // with normal +z and w = 1 the bitangent is cross(n, t) = +y, towards smaller V. Hence the
        // (1, 0, 0, 1) expected below.
        const std::vector<float> uv{0, 1, 1, 1, 1, 0, 0, 0};
        const std::vector<glm::vec3> nrm(4, glm::vec3(0, 0, 1));
        const std::vector<glm::vec4> tan(4, glm::vec4(0, 1, 0, -1));  // not what would be made
        const std::vector<std::uint16_t> idx{0, 1, 2, 0, 2, 3};
        tinygltf::Primitive prim;
        prim.attributes["POSITION"] = b.add_positions(pos);
        prim.attributes["TEXCOORD_0"] = b.add_floats(uv, TINYGLTF_TYPE_VEC2, 2);
        if (normals)
            prim.attributes["NORMAL"] = b.add(nrm.data(), 48, 4, TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_VEC3);
        if (tangents)
            prim.attributes["TANGENT"] = b.add(tan.data(), 64, 4, TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_VEC4);
        prim.indices = b.add(idx.data(), 12, 6, TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT, TINYGLTF_TYPE_SCALAR);
        prim.material = 0;
        b.model.meshes.emplace_back().primitives.push_back(prim);
        tinygltf::Material mat;
        if (normal_map) {
            tinygltf::Image img;
            // Image bytes are reached through a buffer view directly, so no accessor is made for
            // them.
            img.bufferView = b.add_view(png.data(), png.size());
            img.mimeType = "image/png";
            b.model.images.push_back(img);
            tinygltf::Texture tex;
            tex.source = 0;
            b.model.textures.push_back(tex);
            mat.normalTexture.index = 0;
        }
        // The material is added even without a normal map, because the primitive already refers to
        // material 0.
        b.model.materials.push_back(mat);
        return b;
    };
    struct Case {
        const char* what;
        bool normal_map, normals, tangents;
        std::optional<glm::vec4> expected;  // at every vertex; none: no tangents
    };
    const Case cases[] = {
        {"the file's tangents", true, true, true, glm::vec4(0, 1, 0, -1)},
        {"made when the file has none", true, true, false, glm::vec4(1, 0, 0, 1)},
        {"made, as the file's go with normals it lacks", true, false, true, glm::vec4(1, 0, 0, 1)},
        {"not made without a normal map", false, true, false, std::nullopt},
    };
    for (const Case& c : cases) {
        auto b = quad(c.normal_map, c.normals, c.tangents);
        std::string error;
        const auto g = parse_model(b, &error);
        ASSERT_TRUE(g) << c.what << ": " << error;
        ASSERT_EQ(g->meshes()[0].primitives.size(), 1u) << c.what;
        const Mesh& m = *g->meshes()[0].primitives[0].mesh.get();
        // No expected value means the mesh must have no tangents at all, not zeroed ones.
        if (!c.expected) {
            EXPECT_TRUE(m.tangents.empty()) << c.what;
            continue;
        }
        ASSERT_EQ(m.tangents.size(), 4u) << c.what;
        for (const glm::vec4& t : m.tangents) EXPECT_EQ(t, *c.expected) << c.what;
    }
}

TEST(GltfRead, UnreadableDocumentsFail) {
    struct Case {
        const char* what;
        void (*spoil)(fixture::Builder&);
    };
    // Faults in the node tree fail the whole document, unlike a bad skin or channel, which is just
    // left out. The first closes the loop 0 → 1 → 2 → 0, the second puts Bone1 under both Bone0
    // and Body, and the third names node 9 of four.
    const Case cases[] = {
        {"cycle", [](fixture::Builder& b) { b.model.nodes[2].children = {0}; }},
        {"two parents", [](fixture::Builder& b) { b.model.nodes[3].children = {2}; }},
        {"child out of range", [](fixture::Builder& b) { b.model.nodes[3].children = {9}; }},
    };
    for (const Case& c : cases) {
        auto b = fixture::two_bone_rig();
        c.spoil(b);
        std::string error;
        EXPECT_FALSE(parse_model(b, &error)) << c.what;
        // A message also shows that the parser was reached, since a failed write would return
        // empty without one.
        EXPECT_FALSE(error.empty()) << c.what;
    }
    std::string error;
    // The header announces 200 bytes, but the input ends after these 12.
    const std::vector<std::uint8_t> junk{'g', 'l', 'T', 'F', 2, 0, 0, 0, 200, 0, 0, 0};
    EXPECT_FALSE(parse_gltf(junk, "", {}, "junk.glb", &error));
    const std::string text = "{ not json";
    EXPECT_FALSE(parse_gltf(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), "", {},
                            "junk.gltf", &error));
}

TEST(GltfRead, ExternalBuffersGoThroughTheReader) {
    auto b = fixture::two_bone_rig();
    const auto root = fixture::fresh_root("gltf_external");
    // A .gltf with its buffer in a separate file.
    b.model.buffers[0].uri = "rig.bin";
    tinygltf::TinyGLTF writer;
    ASSERT_TRUE(writer.WriteGltfSceneToFile(&b.model, (root / "rig.gltf").string(), true, false, false, false));
    ASSERT_TRUE(std::filesystem::exists(root / "rig.bin"));
    const auto bytes = fixture::read_bytes(root / "rig.gltf");
    std::vector<std::string> asked;
    // Records each request and serves just the buffer. Matching part of the path lets the parser
    // put a folder in front of the name.
    const GltfFileReader reader = [&](const std::string& p) -> std::optional<std::vector<std::uint8_t>> {
        asked.push_back(p);
        if (p.find("rig.bin") == std::string::npos) return std::nullopt;
        return fixture::read_bytes(root / "rig.bin");
    };
    const auto g = parse_gltf(bytes, "", reader, "rig.gltf", nullptr);
    ASSERT_TRUE(g);
    EXPECT_EQ(g->meshes()[0].primitives[0].mesh->positions.size(), 6u);
    // The buffer lies on disk beside the .gltf, so good positions alone would not prove where they
    // came from; the recorded requests do.
    EXPECT_FALSE(asked.empty());
    // Without a reader (or when it refuses), the document fails instead of reading the disk.
    EXPECT_FALSE(parse_gltf(bytes, "", {}, "rig.gltf", nullptr));
}

TEST(GltfRead, MaterialTexturesKeepTheirColourSpaceAndSampler) {
    const auto root = fixture::fresh_root("gltf_textures");
    std::vector<std::uint8_t> px{200, 100, 50, 255, 10, 20, 30, 255, 0, 0, 0, 255, 255, 255, 255, 255};
    ASSERT_TRUE(save_png(root / "t.png", {2, 2}, px));
    const auto png = fixture::read_bytes(root / "t.png");

    auto b = fixture::two_bone_rig();
    const auto add_image = [&](const std::vector<unsigned char>& bytes) {
        tinygltf::Image img;
        img.bufferView = b.add_view(bytes.data(), bytes.size());
        img.mimeType = "image/png";
        b.model.images.push_back(img);
        return static_cast<int>(b.model.images.size() - 1);
    };
    const int good = add_image(png);
    // Twenty bytes hold the PNG signature and end inside the first chunk, so the data still looks
    // like a PNG but no pixels can be decoded.
    const int broken = add_image(std::vector<unsigned char>(png.begin(), png.begin() + 20));
    tinygltf::Sampler nearest;
    nearest.magFilter = TINYGLTF_TEXTURE_FILTER_NEAREST;
    nearest.wrapS = TINYGLTF_TEXTURE_WRAP_CLAMP_TO_EDGE;
    nearest.wrapT = TINYGLTF_TEXTURE_WRAP_MIRRORED_REPEAT;
    b.model.samplers.push_back(nearest);
    tinygltf::Texture t0;
    t0.source = good;
    t0.sampler = 0;
    tinygltf::Texture t1;
    // Both this texture and t0 use the good image, so the formats checked below must follow from
    // the material slot and not from the image. This one names no sampler and so gets the
    // defaults.
    t1.source = good;
    tinygltf::Texture t2;
    t2.source = broken;
    b.model.textures = {t0, t1, t2};
    auto& mat = b.model.materials[0];
    mat.pbrMetallicRoughness.baseColorTexture.index = 0;
    mat.normalTexture.index = 1;
    mat.emissiveTexture.index = 2;
    mat.alphaMode = "MASK";
    mat.alphaCutoff = 0.3;
    mat.doubleSided = true;

    std::string error;
    const auto g = [&] {
        // ASSERT cannot be used here because it returns void and this lambda returns a value. If
        // the write fails, the check on `g` below ends the test.
        EXPECT_TRUE(b.write(root / "rig.glb"));
        const auto bytes = fixture::read_bytes(root / "rig.glb");
        return parse_gltf(bytes, "", {}, "rig.glb", &error);
    }();
    ASSERT_TRUE(g) << error;
    const StandardMaterial& m = *g->materials()[0].material.get();
    ASSERT_TRUE(m.base_color_texture);
    EXPECT_EQ(m.base_color_texture->format, ImageFormat::Rgba8Srgb);
    // The pixels are compared byte for byte: sRGB is a label on the format, and the values must
    // not be converted on loading.
    EXPECT_EQ(m.base_color_texture->data, px);
    EXPECT_EQ(m.base_color_texture->sampler.mag_filter, ImageFilterMode::Nearest);
    EXPECT_EQ(m.base_color_texture->sampler.min_filter, ImageFilterMode::Nearest);  // unset: follows magnification
    EXPECT_FALSE(m.base_color_texture->sampler.mipmaps);
    EXPECT_EQ(m.base_color_texture->sampler.address_mode_u, ImageAddressMode::ClampToEdge);
    EXPECT_EQ(m.base_color_texture->sampler.address_mode_v, ImageAddressMode::MirrorRepeat);
    ASSERT_TRUE(m.normal_map_texture);
    EXPECT_EQ(m.normal_map_texture->format, ImageFormat::Rgba8Linear);
    EXPECT_EQ(m.normal_map_texture->sampler.address_mode_u,
              ImageAddressMode::Repeat);  // glTF's default without a sampler
    EXPECT_FALSE(m.emissive_texture);     // the broken image is left out, the rest stays
    EXPECT_EQ(m.alpha_mode.kind, AlphaModeKind::Mask);
    EXPECT_FLOAT_EQ(m.alpha_mode.cutoff, 0.3f);
    EXPECT_TRUE(m.double_sided);
    // A double-sided material must show its back faces too, so no side may be culled.
    EXPECT_FALSE(m.cull_mode);
}
