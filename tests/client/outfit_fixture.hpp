// Outfit model files for the gear tests, written with the glTF test writer:
// a skeleton of named nodes and meshes, each a small quad, skinned to named
// joints of that skeleton or plain, with a named material.
#pragma once

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <glm/glm.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>

#include "tests/engine/gltf_fixture.hpp"

namespace fixture {

struct OutfitNode {
    std::string name;
    std::string parent;  // "" for a top node
    glm::vec3 translation{0.0f};
};

struct OutfitMesh {
    std::string node;                 // the mesh node's own name
    std::string parent;               // "" for a top node
    glm::vec3 translation{0.0f};      // of the mesh node
    glm::vec3 scale{1.0f};            // of the mesh node (negative: mirrored)
    std::vector<std::string> joints;  // empty: a plain mesh; vertex i follows joints[i % n]
    std::string material = "M_Cloth";
    glm::vec4 color{0.5f, 0.5f, 0.5f, 1.0f};  // base colour factor (linear, as glTF stores it)
};

struct OutfitModel {
    std::vector<OutfitNode> skeleton;  // parents before children
    std::vector<OutfitMesh> meshes;    // parents before children
};

// The quad of every mesh: four corners around its node, 0.2 wide and tall.
inline std::vector<glm::vec3> quad_positions() {
    return {{-0.1f, -0.1f, 0.0f}, {0.1f, -0.1f, 0.0f}, {0.1f, 0.1f, 0.0f}, {-0.1f, 0.1f, 0.0f}};
}

inline bool write_outfit(const std::filesystem::path& file, const OutfitModel& m) {
    Builder b;
    std::map<std::string, int> index;
    std::map<std::string, glm::mat4> bind_world;  // skeleton nodes' world matrices in the file
    std::vector<int> tops;
    const auto link = [&](const std::string& parent, int node) {
        if (parent.empty())
            tops.push_back(node);
        else
            b.model.nodes[static_cast<std::size_t>(index.at(parent))].children.push_back(node);
    };
    for (const OutfitNode& n : m.skeleton) {
        const int i = b.node(n.name, n.translation);
        index[n.name] = i;
        const glm::mat4 up = n.parent.empty() ? glm::mat4(1.0f) : bind_world.at(n.parent);
        bind_world[n.name] = up * glm::translate(glm::mat4(1.0f), n.translation);
        link(n.parent, i);
    }
    for (const OutfitMesh& om : m.meshes) {
        const int i = b.node(om.node, om.translation);
        index[om.node] = i;
        tinygltf::Node& node = b.model.nodes[static_cast<std::size_t>(i)];
        if (om.scale != glm::vec3(1.0f)) node.scale = {om.scale.x, om.scale.y, om.scale.z};
        node.mesh = static_cast<int>(b.model.meshes.size());

        const std::vector<glm::vec3> pos = quad_positions();
        const std::vector<glm::vec3> normals(pos.size(), glm::vec3(0, 0, 1));
        const std::vector<std::uint16_t> indices = {0, 1, 2, 0, 2, 3};
        tinygltf::Primitive prim;
        prim.mode = TINYGLTF_MODE_TRIANGLES;
        prim.attributes["POSITION"] = b.add_positions(pos);
        prim.attributes["NORMAL"] = b.add(normals.data(), normals.size() * 12, normals.size(),
                                          TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_VEC3);
        prim.indices = b.add(indices.data(), indices.size() * 2, indices.size(), TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT,
                             TINYGLTF_TYPE_SCALAR);
        if (!om.joints.empty()) {
            std::vector<std::uint16_t> joints;
            std::vector<float> weights;
            for (std::size_t v = 0; v < pos.size(); ++v) {
                joints.insert(joints.end(), {static_cast<std::uint16_t>(v % om.joints.size()), 0, 0, 0});
                weights.insert(weights.end(), {1.0f, 0.0f, 0.0f, 0.0f});
            }
            prim.attributes["JOINTS_0"] = b.add(joints.data(), joints.size() * 2, pos.size(),
                                                TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT, TINYGLTF_TYPE_VEC4);
            prim.attributes["WEIGHTS_0"] = b.add(weights.data(), weights.size() * 4, pos.size(),
                                                 TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_VEC4);
            tinygltf::Skin skin;
            std::vector<float> ibms;
            for (const std::string& j : om.joints) {
                skin.joints.push_back(index.at(j));
                const glm::mat4 inv = glm::inverse(bind_world.at(j));
                ibms.insert(ibms.end(), glm::value_ptr(inv), glm::value_ptr(inv) + 16);
            }
            skin.inverseBindMatrices = b.add(ibms.data(), ibms.size() * 4, om.joints.size(),
                                             TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_MAT4);
            node.skin = static_cast<int>(b.model.skins.size());
            b.model.skins.push_back(skin);
        }
        prim.material = static_cast<int>(b.model.materials.size());
        tinygltf::Material mat;
        mat.name = om.material;
        mat.pbrMetallicRoughness.baseColorFactor = {om.color.r, om.color.g, om.color.b, om.color.a};
        b.model.materials.push_back(mat);
        tinygltf::Mesh mesh;
        mesh.primitives.push_back(prim);
        b.model.meshes.push_back(mesh);
        link(om.parent, i);
    }
    tinygltf::Scene scene;
    scene.nodes = tops;
    b.model.scenes.push_back(scene);
    b.model.defaultScene = 0;
    return b.write(file);
}

}  // namespace fixture
