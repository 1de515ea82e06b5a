#pragma once
// glTF 2.0 (.glb and .gltf) read into engine-side data: meshes as CPU vertex
// data, glTF materials as standard materials, the node tree, skins and
// animation clips. No GPU and no ECS involved; the scene spawner turns a
// Scene into entities.

#include "engine/anim/clip.hpp"
#include "engine/anim/skinning.hpp"
#include "engine/asset/handle.hpp"
#include "engine/ecs/components.hpp"
#include "engine/render/material.hpp"
#include "engine/render/mesh.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace engine {

struct GltfPrimitive {
    Handle<Mesh> mesh;
    std::optional<std::size_t> material;  // index into GltfDocument::materials; none: the default material
};

struct GltfMesh {
    std::string name;
    std::vector<GltfPrimitive> primitives;  // primitives that could not be read are left out
};

struct GltfMaterial {
    std::string name;
    Handle<StandardMaterial> material;
};

struct GltfNode {
    std::string name;
    Transform transform;
    std::optional<std::size_t> parent;
    std::vector<std::size_t> children;
    std::optional<std::size_t> mesh;
    std::optional<std::size_t> skin;
    // From the node names on the path from the top of its tree; a node
    // without a name stands in it by its index, so every node of a scene
    // has an id of its own (unless named siblings share a name).
    AnimationTargetId target_id;
};

struct GltfSkin {
    std::string name;
    std::vector<std::size_t> joints;                                  // node indices
    std::shared_ptr<const std::vector<glm::mat4>> inverse_bindposes;  // one per joint
};

// What the scenes of one file share: spawning two instances of a file reuses
// its mesh and material assets.
struct GltfDocument {
    std::vector<GltfMesh> meshes;
    std::vector<GltfMaterial> materials;
    std::vector<GltfNode> nodes;
    std::vector<GltfSkin> skins;
    Handle<StandardMaterial> default_material;
    // Nodes that some animation of this file drives, or that are skin joints.
    std::vector<bool> animated;
};

// A labelled part "file#SceneN": the node trees to spawn.
struct Scene {
    std::string name;
    std::shared_ptr<const GltfDocument> document;
    std::vector<std::size_t> roots;  // top-level nodes
};

// A whole glTF document ("file.glb" without a label).
struct Gltf {
    std::shared_ptr<const GltfDocument> document;
    std::vector<Handle<Scene>> scenes;
    std::map<std::string, Handle<Scene>> named_scenes;
    std::optional<std::size_t> default_scene;
    std::vector<Handle<AnimationClip>> animations;
    std::map<std::string, Handle<AnimationClip>> named_animations;

    const std::vector<GltfMesh>& meshes() const { return document->meshes; }
    const std::vector<GltfNode>& nodes() const { return document->nodes; }
    const std::vector<GltfMaterial>& materials() const { return document->materials; }
    const std::vector<GltfSkin>& skins() const { return document->skins; }
};

// Reads a file that a glTF document refers to (buffers, images), by a path
// relative to the asset root; nullopt refuses it.
using GltfFileReader = std::function<std::optional<std::vector<std::uint8_t>>(const std::string& path)>;

// Parses a .glb or .gltf held in memory. base_dir is the file's directory
// relative to the asset root (for external buffers and images, read through
// `reader`). Parts that cannot be read (a primitive, an image, a skin, an
// animation channel) are left out with one warning each; a document that
// cannot be read at all gives nullopt and the reason in *error.
std::optional<Gltf> parse_gltf(std::span<const std::uint8_t> bytes, const std::string& base_dir,
                               const GltfFileReader& reader, std::string_view name_for_log, std::string* error);

}  // namespace engine
