#pragma once
// In-memory scene document: what one .glb file holds, in the terms the
// generator thinks in. encode_glb turns it into glTF 2.0 binary bytes.
#include <cstdint>
#include <string>
#include <vector>

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

namespace assetgen {

using glm::mat4;
using glm::quat;
using glm::vec2;
using glm::vec3;
using glm::vec4;

struct Material {
    std::string name;
    vec4 color{1.0f};  // linear base colour factor
    float metallic = 0.0f;
    float roughness = 0.85f;
    vec3 emissive{0.0f};
    bool blend = false;
    bool double_sided = false;
};

struct Vertex {
    vec3 p{0.0f};
    vec3 n{0.0f, 1.0f, 0.0f};
    vec2 uv{0.0f};
    glm::u16vec4 joints{0};
    vec4 weights{0.0f};
    std::uint32_t bones = 0;  // candidate joints for automatic weights (not written)
};

struct Primitive {
    int material = -1;
    std::vector<Vertex> verts;
    std::vector<std::uint32_t> indices;
};

struct Mesh {
    std::vector<Primitive> prims;
    bool skinned = false;
    bool uvs = false;
};

struct Node {
    std::string name;
    vec3 t{0.0f};
    quat r{1.0f, 0.0f, 0.0f, 0.0f};
    vec3 s{1.0f};
    int mesh = -1;
    int skin = -1;
    std::vector<int> children;
};

struct Skin {
    std::vector<int> joints;  // node indices
    std::vector<mat4> inverse_bind;
    int skeleton = -1;
};

enum class Path { Translation, Rotation, Scale };

struct Channel {
    int node = -1;
    Path path = Path::Rotation;
    std::vector<float> times;
    std::vector<vec4> values;  // xyz for translation/scale, xyzw for rotation
};

struct Animation {
    std::string name;
    std::vector<Channel> channels;
};

struct Document {
    std::vector<Material> materials;
    std::vector<Mesh> meshes;
    std::vector<Node> nodes;
    std::vector<Skin> skins;
    std::vector<Animation> animations;
    std::vector<int> roots;

    // Adds a node below parent (or as a scene root when parent < 0).
    int add_node(Node n, int parent = -1);
    // Same name, same material: returns the existing index.
    int add_material(const Material& m);
    int add_mesh(Mesh m);
    int find_node(const std::string& name) const;
};

mat4 trs(vec3 t, quat r, vec3 s);
mat4 node_local(const Node& n);
// World matrices of every node in scene placement.
std::vector<mat4> world_matrices(const Document& doc);
std::vector<int> parents_of(const Document& doc);

std::vector<unsigned char> encode_glb(const Document& doc);

}  // namespace assetgen
