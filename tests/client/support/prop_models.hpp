// A tree and a rock model for the prop tests, written with the glTF test
// writer.
//
// The tree: "Tree" (a root, moved 0.1 along x) → "Trunk" (0.5 up; one
// triangle in "Bark") → "Crown" (1 up, scaled 2; a triangle in "Leaves" and
// one without material); beside Trunk, "Ghost", whose mesh has no positions.
// The rock: "Rock", one triangle in "Stone". Each triangle has the corners
// (0, 0, 0), (0.25, 0, 0), (0, 0, 0.25) in its node.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <glm/glm.hpp>

#include "engine/asset/gltf.hpp"
#include "engine/asset/handle.hpp"
#include "tests/engine/gltf_fixture.hpp"

namespace fixture {

inline const std::vector<glm::vec3> PROP_TRIANGLE = {{0, 0, 0}, {0.25f, 0, 0}, {0, 0, 0.25f}};

// Where a triangle's corner ends up in each model, before the tile's transform.
inline glm::vec3 in_trunk(glm::vec3 p) { return p + glm::vec3(0.1f, 0.5f, 0.0f); }
inline glm::vec3 in_crown(glm::vec3 p) { return p * 2.0f + glm::vec3(0.1f, 1.5f, 0.0f); }

inline int add_material(Builder& b, const std::string& name, std::vector<double> rgba) {
    tinygltf::Material m;
    m.name = name;
    m.pbrMetallicRoughness.baseColorFactor = std::move(rgba);
    m.pbrMetallicRoughness.roughnessFactor = 0.8;
    m.pbrMetallicRoughness.metallicFactor = 0.0;
    b.model.materials.push_back(m);
    return static_cast<int>(b.model.materials.size() - 1);
}

// One triangle with upward normals; without positions when `positions` is false.
inline tinygltf::Primitive triangle(Builder& b, int material, bool positions = true) {
    tinygltf::Primitive prim;
    prim.mode = TINYGLTF_MODE_TRIANGLES;
    const std::vector<glm::vec3> up(3, glm::vec3(0, 1, 0));
    if (positions) prim.attributes["POSITION"] = b.add_positions(PROP_TRIANGLE);
    prim.attributes["NORMAL"] =
        b.add(up.data(), up.size() * 12, up.size(), TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_VEC3);
    prim.material = material;
    return prim;
}

inline int add_mesh(Builder& b, std::vector<tinygltf::Primitive> prims) {
    tinygltf::Mesh mesh;
    mesh.primitives = std::move(prims);
    b.model.meshes.push_back(mesh);
    return static_cast<int>(b.model.meshes.size() - 1);
}

inline void add_scene(Builder& b, std::vector<int> roots) {
    tinygltf::Scene scene;
    scene.nodes = std::move(roots);
    b.model.scenes.push_back(scene);
    b.model.defaultScene = 0;
}

inline Builder tree_model() {
    Builder b;
    const int bark = add_material(b, "Bark", {0.4, 0.2, 0.1, 1.0});
    const int leaves = add_material(b, "Leaves", {0.1, 0.6, 0.1, 1.0});
    // Nodes: 0 Tree, 1 Trunk, 2 Crown, 3 Ghost.
    b.node("Tree", {0.1f, 0, 0}, {1, 3});
    b.node("Trunk", {0, 0.5f, 0}, {2});
    b.node("Crown", {0, 1, 0});
    b.node("Ghost");
    b.model.nodes[2].scale = {2, 2, 2};
    b.model.nodes[1].mesh = add_mesh(b, {triangle(b, bark)});
    b.model.nodes[2].mesh = add_mesh(b, {triangle(b, leaves), triangle(b, -1)});
    b.model.nodes[3].mesh = add_mesh(b, {triangle(b, bark, false)});
    add_scene(b, {0});
    return b;
}

inline Builder rock_model() {
    Builder b;
    const int stone = add_material(b, "Stone", {0.5, 0.5, 0.5, 1.0});
    b.node("Rock");
    b.model.nodes[0].mesh = add_mesh(b, {triangle(b, stone)});
    add_scene(b, {0});
    return b;
}

// Writes models/tree.glb and models/rock.glb below `root`.
inline bool write_prop_models(const std::filesystem::path& root) {
    return tree_model().write(root / "models/tree.glb") && rock_model().write(root / "models/rock.glb");
}

// A glTF file parsed as the asset loader does, as a loaded handle (a failed
// one when it does not parse).
inline engine::Handle<engine::Gltf> loaded_gltf(const std::filesystem::path& file) {
    const auto bytes = read_bytes(file);
    std::string error;
    std::optional<engine::Gltf> gltf = engine::parse_gltf(bytes, "", {}, file.filename().string(), &error);
    if (!gltf) return engine::Handle<engine::Gltf>::from_value(std::shared_ptr<engine::Gltf>{});
    return engine::Handle<engine::Gltf>::from_value(std::move(*gltf));
}

}  // namespace fixture
