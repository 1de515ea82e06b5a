/*
 * Builds the chest as one root entity at ground height with two child boxes for each entry of
 * CHEST_PARTS, a coloured one and a slightly larger black shell, all placed relative to the root.
 */
#include "world/chest.hpp"

#include "engine/ecs/components.hpp"
#include "engine/render/render_plugin.hpp"
#include "map.hpp"
#include "world/mod.hpp"

namespace world {

using engine::Color;
using engine::StandardMaterial;
using engine::Transform;
using engine::Visibility;

void part(engine::ChildSpawner& children, engine::Assets<engine::Mesh>& meshes,
          engine::Assets<StandardMaterial>& materials, const engine::Handle<StandardMaterial>& outline,
          glm::vec3 position, glm::vec3 size, Color color) {
    StandardMaterial m;
    m.base_color = color;
    m.perceptual_roughness = 0.9f;
    auto box = meshes.add(engine::cuboid_mesh(size.x, size.y, size.z));
    auto box_material = materials.add(std::move(m));
    children.spawn(engine::Mesh3d{box.get()}, engine::MeshMaterial3d{box_material.get()},
                   Transform::from_translation(position), Visibility::Inherited);

    // Scaled about the same centre, so the rim grows with the part: the 0.8 wide body gets a 0.856
    // shell, 0.028 more on each side.
    const glm::vec3 shell_size = size * OUTLINE_SCALE;
    auto shell = meshes.add(engine::cuboid_mesh(shell_size.x, shell_size.y, shell_size.z));
    children.spawn(engine::Mesh3d{shell.get()}, engine::MeshMaterial3d{outline.get()},
                   Transform::from_translation(position), Visibility::Inherited);
}

void spawn_chest_at(engine::Commands& commands, engine::Assets<engine::Mesh>& meshes,
                    engine::Assets<StandardMaterial>& materials) {
    const float h = map::ground_height(CHEST_X, CHEST_Z);
    const glm::vec3 at{CHEST_X, h, CHEST_Z};

    // Black, unlit, drawn from the inside only: a dark rim around each part.
    StandardMaterial outline;
    outline.base_color = Color::srgb(0.0f, 0.0f, 0.0f);
    outline.unlit = true;
    // Leaves only the shell's far inner walls, which the part hides except around its edges;
    // culling back faces instead would cover the part in black.
    outline.cull_mode = engine::Face::Front;
    auto outline_material = materials.add(std::move(outline));

    // The root has no YawTarget, which keeps it out of the rows sync_entities walks; with one, it
    // would be despawned as an id the snapshot does not list.
    commands
        .spawn(EntityId{EntityId::Chest{}}, RenderTarget{at}, GameEntity{}, MapEntity{}, Visibility::Inherited,
               Transform::from_translation(at))
        .with_children([&](engine::ChildSpawner& children) {
            for (const ChestPart& p : CHEST_PARTS) {
                part(children, meshes, materials, outline_material, p.position, p.size,
                     Color::srgb(p.srgb.r, p.srgb.g, p.srgb.b));
            }
        });
}

}  // namespace world
