// Loading and spawning a 10,000-triangle skinned model (a tube on a chain of
// 32 joints, with a clip turning every joint), and the cost of animation
// sampling per joint.
#include <benchmark/benchmark.h>

#include "engine/asset/tinygltf.hpp"

#include "engine/anim/player.hpp"
#include "engine/asset/asset_server.hpp"
#include "engine/asset/scene.hpp"
#include "engine/ecs/world.hpp"
#include "engine/platform/time.hpp"

#include <glm/gtc/quaternion.hpp>
#include <glm/gtc/type_ptr.hpp>

#include <cmath>
#include <cstring>
#include <filesystem>

using namespace engine;

namespace {

// Joint j is node j + 1 throughout, and the chain, the skin, its inverse bind matrices and the
// clip's channels are all sized by this count, so they stay in step.
constexpr int kJoints = 32;
constexpr int kSegments = 50;  // around
constexpr int kRows = 100;     // along: 50 × 100 quads = 10,000 triangles
constexpr float kHeight = 3.2f;

// Gathers the model around one buffer: add() appends raw bytes and gives each array its own view
// and accessor, which primitives, skins and samplers then refer to by index.
struct Writer {
    tinygltf::Model m;
    Writer() {
        m.asset.version = "2.0";
        m.buffers.emplace_back();
    }
    // Returns the new accessor's index. `bytes` is the whole array's size and `count` its number
    // of elements, not of components; nothing here checks one against the other.
    int add(const void* data, std::size_t bytes, std::size_t count, int ctype, int type) {
        // Padding starts each view on a multiple of 4, which suits the 2-byte and 4-byte
        // components: a buffer of 10 bytes would first grow to 12.
        auto& buf = m.buffers[0].data;
        while (buf.size() % 4 != 0) buf.push_back(0);
        tinygltf::BufferView v;
        v.buffer = 0;
        // Taken after the padding and before the insert, while the buffer's size is still the
        // start of this data.
        v.byteOffset = buf.size();
        v.byteLength = bytes;
        buf.insert(buf.end(), static_cast<const unsigned char*>(data), static_cast<const unsigned char*>(data) + bytes);
        m.bufferViews.push_back(v);
        tinygltf::Accessor a;
        a.bufferView = static_cast<int>(m.bufferViews.size() - 1);
        a.count = count;
        a.componentType = ctype;
        a.type = type;
        m.accessors.push_back(a);
        return static_cast<int>(m.accessors.size() - 1);
    }
};

std::filesystem::path write_model() {
    Writer w;
    // 3.2 / 32 = 0.1 between joints, so the last joint sits at 3.1, one step below the tube's top.
    const float seg = kHeight / kJoints;
    // Node 0 is the rig's top; nodes 1..kJoints the chain; the last node the mesh.
    tinygltf::Node top;
    top.name = "Armature";
    // The first joint and the mesh node (33) are siblings under the top, so the mesh is not itself
    // a child of any joint.
    top.children = {1, kJoints + 1};
    w.m.nodes.push_back(top);
    for (int j = 0; j < kJoints; ++j) {
        tinygltf::Node n;
        n.name = "joint" + std::to_string(j);
        // Translations are relative to the parent, so joint j ends up at height seg * j, the
        // height its bind matrix below undoes.
        if (j > 0) n.translation = {0, seg, 0};
        if (j + 1 < kJoints) n.children = {j + 2};
        w.m.nodes.push_back(n);
    }
    tinygltf::Node body;
    body.name = "Body";
    body.mesh = 0;
    body.skin = 0;
    w.m.nodes.push_back(body);

    std::vector<glm::vec3> pos, nrm;
    std::vector<std::uint16_t> joints;
    std::vector<float> weights;
    for (int r = 0; r <= kRows; ++r) {
        const float y = kHeight * static_cast<float>(r) / kRows;
        // The cap of 30.999 keeps j0 + 1 at most 31, the last joint; the top row would otherwise
        // give 32. Row 40 has y = 1.28 and f = 12.8: joint 12 weighs 0.2 and joint 13 weighs 0.8.
        const float f = std::min(y / seg, static_cast<float>(kJoints) - 1.001f);
        const int j0 = static_cast<int>(f);
        const float t = f - static_cast<float>(j0);
        // The last vertex repeats the first one's place to close the ring, so a row holds 51
        // vertices, the stride the indices use.
        for (int s = 0; s <= kSegments; ++s) {
            const float a = 6.2831853f * static_cast<float>(s) / kSegments;
            pos.emplace_back(0.2f * std::cos(a), y, 0.2f * std::sin(a));
            nrm.emplace_back(std::cos(a), 0, std::sin(a));
            joints.insert(joints.end(), {static_cast<std::uint16_t>(j0), static_cast<std::uint16_t>(j0 + 1), 0, 0});
            weights.insert(weights.end(), {1 - t, t, 0, 0});
        }
    }
    std::vector<std::uint32_t> idx;
    for (int r = 0; r < kRows; ++r) {
        for (int s = 0; s < kSegments; ++s) {
            // a and b are neighbours on one ring, c and d stand above them: r = 1, s = 0 gives 51,
            // 52, 102, 103. Both triangles wind counter-clockwise seen from outside, in line with
            // the outward normals.
            const auto a = static_cast<std::uint32_t>(r * (kSegments + 1) + s), b = a + 1, c = a + kSegments + 1,
                       d = c + 1;
            idx.insert(idx.end(), {a, c, b, b, c, d});
        }
    }
    tinygltf::Primitive p;
    p.attributes["POSITION"] =
        w.add(pos.data(), pos.size() * 12, pos.size(), TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_VEC3);
    // glTF requires bounds on positions. accessors.back() is the position accessor only until the
    // next add().
    w.m.accessors.back().minValues = {-0.2, 0, -0.2};
    w.m.accessors.back().maxValues = {0.2, kHeight, 0.2};
    p.attributes["NORMAL"] =
        w.add(nrm.data(), nrm.size() * 12, nrm.size(), TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_VEC3);
    // The count is pos.size() because `joints` holds four numbers per vertex; the weights follow
    // the same rule.
    p.attributes["JOINTS_0"] =
        w.add(joints.data(), joints.size() * 2, pos.size(), TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT, TINYGLTF_TYPE_VEC4);
    p.attributes["WEIGHTS_0"] =
        w.add(weights.data(), weights.size() * 4, pos.size(), TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_VEC4);
    p.indices =
        w.add(idx.data(), idx.size() * 4, idx.size(), TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT, TINYGLTF_TYPE_SCALAR);
    p.mode = TINYGLTF_MODE_TRIANGLES;
    tinygltf::Mesh mesh;
    mesh.primitives.push_back(p);
    w.m.meshes.push_back(mesh);

    std::vector<float> ibm(16 * kJoints);
    for (int j = 0; j < kJoints; ++j) {
        // glm takes columns, so the last four numbers are the translation. Joint 10 stands at 1.0
        // and its inverse moves by -1.0, which leaves the vertices unmoved in the rest pose.
        const glm::mat4 inv =
            glm::inverse(glm::mat4(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, seg * static_cast<float>(j), 0, 1));
        std::memcpy(&ibm[static_cast<std::size_t>(16 * j)], glm::value_ptr(inv), 64);
    }
    tinygltf::Skin skin;
    // JOINTS_0 values index this list, not the nodes, and the matrices follow the same order.
    for (int j = 0; j < kJoints; ++j) skin.joints.push_back(j + 1);
    skin.inverseBindMatrices =
        w.add(ibm.data(), ibm.size() * 4, kJoints, TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_MAT4);
    w.m.skins.push_back(skin);

    // One clip: every joint swings about z, 30 keys over 1 s.
    constexpr int kKeys = 30;
    std::vector<float> times;
    std::vector<float> rot;
    for (int k = 0; k < kKeys; ++k) {
        // Dividing by 29 puts the last key at exactly 1, the maximum declared for the times.
        times.push_back(static_cast<float>(k) / (kKeys - 1));
        // A full sine period brings the last key back to the first pose, so the repeated clip has
        // no jump.
        const glm::quat q = glm::angleAxis(0.1f * std::sin(6.2831853f * times.back()), glm::vec3(0, 0, 1));
        // glTF stores quaternions as x, y, z, w, whereas glm's constructor takes w first.
        rot.insert(rot.end(), {q.x, q.y, q.z, q.w});
    }
    const int input =
        w.add(times.data(), times.size() * 4, times.size(), TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_SCALAR);
    w.m.accessors.back().minValues = {0};
    w.m.accessors.back().maxValues = {1};
    const int output = w.add(rot.data(), rot.size() * 4, kKeys, TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_VEC4);
    tinygltf::Animation anim;
    anim.name = "Swing";
    // Each joint has its own sampler and channel, but all samplers share one pair of key arrays.
    for (int j = 0; j < kJoints; ++j) {
        tinygltf::AnimationSampler s;
        s.input = input;
        s.output = output;
        s.interpolation = "LINEAR";
        anim.samplers.push_back(s);
        tinygltf::AnimationChannel c;
        c.sampler = j;
        c.target_node = j + 1;
        c.target_path = "rotation";
        anim.channels.push_back(c);
    }
    w.m.animations.push_back(anim);
    tinygltf::Scene scene;
    scene.nodes = {0};
    w.m.scenes.push_back(scene);

    const auto dir = std::filesystem::temp_directory_path() / "pelmora_asset_bench";
    // The file is written below "models" because the benchmarks load "models/tube.glb" relative to
    // the returned directory.
    std::filesystem::create_directories(dir / "models");
    tinygltf::TinyGLTF writer;
    // The flags embed images and buffers, turn pretty printing off and choose binary output, so
    // the .glb carries its own data.
    writer.WriteGltfSceneToFile(&w.m, (dir / "models" / "tube.glb").string(), true, true, false, true);
    return dir;
}

// The static local writes the model on the first call only; later benchmarks in the process reuse
// the file.
const std::filesystem::path& model_root() {
    static const std::filesystem::path root = write_model();
    return root;
}

// A file read, parse and install on the worker pool, then the spawn.
void BM_LoadAndSpawnSkinnedModel(benchmark::State& state) {
    const auto& root = model_root();
    for (auto _ : state) {
        // Server and world live inside the loop, so their construction and destruction are part of
        // the measured time.
        AssetServer server(root, 2);
        const auto scene = server.load<Scene>("models/tube.glb#Scene0");
        server.wait_for_idle();
        if (!scene.is_loaded()) {
            state.SkipWithError("model did not load");
            break;
        }
        World world;
        const Entity holder = world.spawn(Transform{});
        benchmark::DoNotOptimize(spawn_scene(world, *scene.get(), holder));
    }
}
BENCHMARK(BM_LoadAndSpawnSkinnedModel)->Unit(benchmark::kMillisecond);

// The spawn alone (node tree, primitive, skin, targets) from a loaded scene.
void BM_SpawnLoadedModel(benchmark::State& state) {
    AssetServer server(model_root(), 2);
    const auto scene = server.load<Scene>("models/tube.glb#Scene0");
    server.wait_for_idle();
    World world;
    for (auto _ : state) {
        const Entity holder = world.spawn(Transform{});
        benchmark::DoNotOptimize(spawn_scene(world, *scene.get(), holder));
        // Despawning the holder is timed along with the spawn.
        world.despawn(holder);
    }
}
BENCHMARK(BM_SpawnLoadedModel)->Unit(benchmark::kMicrosecond);

// Advancing the players and sampling every joint of `rigs` rigs; items are joints.
void BM_SampleAnimationPerJoint(benchmark::State& state) {
    AssetServer server(model_root(), 2);
    const auto scene = server.load<Scene>("models/tube.glb#Scene0");
    const auto clip = server.load<AnimationClip>("models/tube.glb#Animation0");
    server.wait_for_idle();
    World world;
    world.insert_resource(Time{});
    auto [graph, nodes] = AnimationGraph::from_clips({clip});
    const auto graph_handle = Handle<AnimationGraph>::from_value(std::move(graph));
    const auto rigs = state.range(0);
    for (int64_t i = 0; i < rigs; ++i) {
        const auto tops = spawn_scene(world, *scene.get(), world.spawn(Transform{}));
        // The graph goes on the same entity whose player is started; nodes[0] is the graph node of
        // the only clip.
        world.insert(tops[0], AnimationGraphHandle{graph_handle});
        // Without repeat() the one-second clip would run out after about 60 steps of the timed
        // loop.
        world.get_mut<AnimationPlayer>(tops[0])->start(nodes[0]).repeat();
    }
    for (auto _ : state) {
        // Time moves first, since the players advance by it and the targets are then sampled at
        // the new position.
        world.resource_mut<Time>().advance_by(1.0 / 60.0);
        advance_animations(world);
        animate_targets(world);
    }
    // With 100 rigs an iteration counts 100 × 32 = 3,200 items.
    state.SetItemsProcessed(state.iterations() * rigs * kJoints);
}
BENCHMARK(BM_SampleAnimationPerJoint)->Arg(1)->Arg(100)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
