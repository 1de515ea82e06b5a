#pragma once
// Scenes as entities. An entity with a SceneRoot gets the scene's node tree as
// its descendants once the scene has loaded: one entity per node with its
// Name (when the node has one), Transform and Visibility, one unnamed child per
// mesh primitive with Mesh3d, MeshMaterial3d, GltfMaterialName (when the glTF
// material has a name) and SkinnedMesh (when the node has a skin). The top
// node of every animated tree gets an AnimationPlayer, and every node below
// it an AnimationTarget pointing at that player. When an instance is complete
// a SceneInstanceReady message names the SceneRoot entity.

#include "engine/anim/player.hpp"
#include "engine/anim/skinning.hpp"
#include "engine/asset/asset_server.hpp"
#include "engine/asset/gltf.hpp"
#include "engine/asset/handle.hpp"
#include "engine/ecs/entity.hpp"
#include "engine/render/render_plugin.hpp"

#include <filesystem>
#include <string>
#include <vector>

namespace engine {

class App;
class World;

struct SceneRoot {
    Handle<Scene> scene;
};

// On a SceneRoot entity once its scene has been spawned.
struct SceneInstance {
    AssetId scene;
    std::vector<Entity> roots;  // the top-level node entities
};

// Message: the scene below `parent` has been spawned.
struct SceneInstanceReady {
    Entity parent;
};

struct GltfMaterialName {
    std::string name;
};

// Spawns the scene's nodes below `parent` at once; returns the top-level entities.
std::vector<Entity> spawn_scene(World& world, const Scene& scene, Entity parent);

// Spawns every loaded SceneRoot that has no instance yet (or whose handle changed).
void scene_spawner(World& world);

// Installs finished loads at the start of each frame.
void asset_server_update(World& world);

// The asset server rooted at `root`, the asset stores, the load installation
// in PreUpdate and the scene spawner in PostUpdate (before the animation
// systems and transform propagation).
struct AssetPlugin {
    std::filesystem::path root = "assets";
    unsigned worker_threads = 2;
    void build(App& app) const;
};

}  // namespace engine
