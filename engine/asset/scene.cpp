/*
 * Turns loaded glTF scenes into entity trees and hooks asset loading into the app. AssetPlugin
 * registers the stores and two systems that run in a fixed relation: asset_server_update lets
 * finished loads become visible in PreUpdate, then scene_spawner acts on them in PostUpdate. The
 * spawner compares each loaded SceneRoot with the SceneInstance on the same entity and, where they
 * differ, removes the old tree and calls spawn_scene for the new one. SceneInstance is thus the
 * record that stops a scene from being spawned again on the next run.
 */
#include "engine/asset/scene.hpp"

#include "engine/app/app.hpp"
#include "engine/ecs/components.hpp"
#include "engine/ecs/world.hpp"

#include <spdlog/spdlog.h>

namespace engine {

std::vector<Entity> spawn_scene(World& world, const Scene& scene, Entity parent) {
    std::vector<Entity> roots;
    if (scene.document == nullptr) return roots;
    const GltfDocument& doc = *scene.document;
    // Entity of each node by node index; null means not spawned yet, so it doubles as the visited
    // set.
    std::vector<Entity> node_entity(doc.nodes.size(), Entity::null());
    struct Pending {
        Entity entity;
        std::size_t skin;
    };
    // Skins wait until all roots are walked, because a joint may be spawned later than the mesh it
    // moves.
    std::vector<Pending> skinned;

    for (std::size_t root : scene.roots) {
        if (root >= doc.nodes.size() || !node_entity[root].is_null()) continue;
        // The tree is checked acyclic at load; an explicit stack keeps deep rigs off the call stack.
        std::vector<std::pair<std::size_t, Entity>> stack{{root, parent}};
        bool animated = false;
        std::vector<std::size_t> subtree;
        while (!stack.empty()) {
            // Copied out, since pop_back destroys the element.
            auto [ni, up] = stack.back();
            stack.pop_back();
            const GltfNode& n = doc.nodes[ni];
            const Entity e = world.spawn(n.transform, Visibility::Inherited);
            if (!n.name.empty()) world.insert(e, Name(n.name));
            if (!up.is_null()) world.add_child(up, e);
            node_entity[ni] = e;
            subtree.push_back(ni);
            animated = animated || (ni < doc.animated.size() && doc.animated[ni]);
            if (n.mesh && *n.mesh < doc.meshes.size()) {
                for (const GltfPrimitive& p : doc.meshes[*n.mesh].primitives) {
                    const GltfMaterial* mat =
                        p.material && *p.material < doc.materials.size() ? &doc.materials[*p.material] : nullptr;
                    const Entity pe =
                        world.spawn(Transform{}, Visibility::Inherited, Mesh3d{p.mesh.get()},
                                    MeshMaterial3d{(mat != nullptr ? mat->material : doc.default_material).get()});
                    if (mat != nullptr && !mat->name.empty()) world.insert(pe, GltfMaterialName{mat->name});
                    world.add_child(e, pe);
                    if (n.skin && *n.skin < doc.skins.size()) skinned.push_back({pe, *n.skin});
                }
            }
            // Reverse push so children are spawned (and listed) in file order.
            for (auto it = n.children.rbegin(); it != n.children.rend(); ++it) {
                // With children {4, 7}, 7 is pushed first, so 4 and its whole subtree come off the
                // stack before it. A child already spawned under an earlier root stays there.
                if (node_entity[*it].is_null()) stack.emplace_back(*it, e);
            }
        }
        const Entity top = node_entity[root];
        roots.push_back(top);
        if (animated) {
            world.insert(top, AnimationPlayer{});
            // Runs after the walk because one animated node anywhere in the tree is enough; the
            // top node gets a target too.
            for (std::size_t ni : subtree) world.insert(node_entity[ni], AnimationTarget{doc.nodes[ni].target_id, top});
        }
    }

    // Joints outside this scene stay null and count as identity.
    for (const Pending& p : skinned) {
        const GltfSkin& skin = doc.skins[p.skin];
        SkinnedMesh sm;
        sm.inverse_bindposes = skin.inverse_bindposes;
        sm.joints.reserve(skin.joints.size());
        // A null is pushed rather than skipped so that joint k still pairs with inverse bind pose
        // k.
        for (std::size_t j : skin.joints) sm.joints.push_back(j < node_entity.size() ? node_entity[j] : Entity::null());
        world.insert(p.entity, std::move(sm));
    }
    return roots;
}

void scene_spawner(World& world) {
    struct Todo {
        Entity e;
        Handle<Scene> scene;
        std::vector<Entity> old_roots;
    };
    // Collected first, so that no spawn or despawn alters the storages while the query walks them.
    std::vector<Todo> todo;
    for (auto [e, root] : world.query<Entity, const SceneRoot&>()) {
        // Until a new handle has loaded, the old instance stays in place.
        if (!root.scene.is_loaded()) continue;
        const SceneInstance* inst = world.get<SceneInstance>(e);
        // Compares slot ids, so a value replaced behind the same handle does not respawn the tree.
        if (inst != nullptr && inst->scene == root.scene.id()) continue;
        todo.push_back({e, root.scene, inst != nullptr ? inst->roots : std::vector<Entity>{}});
    }
    for (Todo& t : todo) {
        // A new handle replaces the old instance.
        for (Entity old : t.old_roots) world.despawn(old);
        auto roots = spawn_scene(world, *t.scene.get(), t.e);
        // Written even when no roots came back, or an empty scene would be spawned again every
        // run.
        world.insert(t.e, SceneInstance{t.scene.id(), std::move(roots)});
        if (world.get<Transform>(t.e) == nullptr) world.insert(t.e, Transform{});
        if (world.get<Visibility>(t.e) == nullptr) world.insert(t.e, Visibility::Inherited);
        world.write_message(SceneInstanceReady{t.e});
    }
}

void asset_server_update(World& world) {
    // Ordinary write access would mark the server changed on every run.
    if (auto server = world.get_resource_mut<AssetServer>()) server.bypass_change_detection().update();
}

void AssetPlugin::build(App& app) const {
    app.insert_resource(AssetServer(root, worker_threads));
    app.init_resource<Assets<Mesh>>();
    app.init_resource<Assets<StandardMaterial>>();
    app.init_resource<Assets<Image>>();
    app.init_resource<Assets<Scene>>();
    app.init_resource<Assets<Gltf>>();
    app.init_resource<Assets<Shader>>();
    app.add_message<SceneInstanceReady>();
    app.add_systems(PreUpdate, system("asset_server_update", asset_server_update));
    // Ordered so that new nodes are animated and get their world matrices in the same frame.
    app.add_systems(PostUpdate,
                    system("scene_spawner", scene_spawner).before(AnimationSystems).before(TransformPropagate));
}

}  // namespace engine
