/*
 * Puts a map's portals into the world. Spawning walks the links of that map, takes the ground
 * height at the tile's middle and asks portal_facing which way the surface looks; the same angle
 * then picks the side on which the light hangs. The plugin comes first, because it brings the
 * material store that spawning fills.
 */
#include "world/portal.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numbers>
#include <vector>

#include "engine/app/app.hpp"
#include "engine/ecs/components.hpp"
#include "engine/ecs/world.hpp"
#include "engine/render/light.hpp"
#include "engine/render/render_plugin.hpp"
#include "world/mod.hpp"

namespace world {

using engine::Color;
using engine::Transform;
using engine::Visibility;

void PortalPlugin::build(engine::App& app) const { app.add_plugin(PortalMaterialPlugin{}); }

float portal_facing(const map::PortalLink& link) {
    // The first table entry leading to this map settles the answer; later ones are not looked at.
    for (const map::PortalLink& other : map::PORTALS) {
        if (other.dest_map != link.map) continue;
        const std::int32_t dx = std::abs(link.x - other.dest_x);
        const std::int32_t dy = std::abs(link.y - other.dest_y);
        // The larger offset counts, so 4 is close and 5 is not. A link at row 20 with an arrival
        // at row 17 in the same column turns to face -z.
        return std::max(dx, dy) < 5 && link.y > other.dest_y ? std::numbers::pi_v<float> : 0.0f;
    }
    return 0.0f;
}

void spawn_portals(engine::Commands& commands, engine::Assets<engine::Mesh>& meshes,
                   engine::Assets<PortalMaterial>& materials, proto::MapId map) {
    for (const map::PortalLink& link : map::portals_on(map)) {
        const float cx = static_cast<float>(link.x) + 0.5f;
        const float cz = static_cast<float>(link.y) + 0.5f;
        const float h = map::ground_height_at(map, cx, cz);
        const float angle = portal_facing(link);

        auto mesh = meshes.add(engine::rectangle_mesh(1.8f, 3.0f));
        auto material = materials.add(PortalMaterial{});
        // Half the height of 3.0 is 1.5, so the lower edge floats 0.05 above the ground.
        Transform surface = Transform::from_xyz(cx, h + 1.55f, cz);
        surface.rotation = glm::angleAxis(angle, glm::vec3(0.0f, 1.0f, 0.0f));
        commands.spawn(engine::Mesh3d{mesh.get()}, PortalMaterial3d{material}, surface, Visibility::Inherited,
                       GameEntity{}, MapEntity{});

        engine::PointLight light;
        light.color = Color::srgb(0.30f, 0.36f, 1.0f);
        light.intensity = 22000.0f;
        light.range = 16.0f;
        light.radius = 0.6f;
        light.shadows_enabled = false;
        light.shadow_depth_bias = 0.08f;
        light.shadow_normal_bias = 0.6f;
        light.shadow_map_near_z = 0.1f;
        // The exact comparison holds because portal_facing returns either the literal 0 or π.
        const float d = angle == 0.0f ? 0.4f : -0.4f;
        commands.spawn(light, Transform::from_xyz(cx, h + 1.6f, cz + d), Visibility::Inherited, GameEntity{},
                       MapEntity{});
    }
}

}  // namespace world
