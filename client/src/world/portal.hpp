// The portals between the two maps: a glowing rectangle with its own shader
// and a blue point light in front of it.
#pragma once

#include <memory>

#include "engine/asset/asset_server.hpp"
#include "engine/asset/handle.hpp"
#include "engine/ecs/commands.hpp"
#include "engine/render/material.hpp"
#include "engine/render/mesh.hpp"
#include "map.hpp"

namespace engine {
class App;
class World;
}  // namespace engine

namespace world {

inline constexpr const char* PORTAL_SHADER = "shaders/portal.glsl";

// The portal surface's material. It has no parameters: everything it draws
// comes from its shader.
struct PortalMaterial {};

// Draws the entity's mesh with a PortalMaterial.
struct PortalMaterial3d {
    engine::Handle<PortalMaterial> material;
};

// The portal shader and the one GPU material made from it once it loaded.
struct PortalShader {
    engine::Handle<engine::Shader> shader;
    std::shared_ptr<engine::CustomMaterial> material;
};

// The store of portal materials, the shader, and the system that gives each
// portal surface its GPU material.
struct PortalMaterialPlugin {
    void build(engine::App& app) const;
};

struct PortalPlugin {
    void build(engine::App& app) const;
};

// Start-up: requests the shader (when there is an AssetServer).
void load_portal_shader(engine::World& world);
// Every frame: portal surfaces still without a GPU material get the shared
// one, as soon as the shader has loaded.
void prepare_portal_materials(engine::World& world);

// Facing about the vertical axis of the portal `link` on its map: a half
// turn when the arrival tile on that map lies close by (within 5 tiles) in
// the direction of smaller rows, else 0. The surface's front is +z at 0.
float portal_facing(const map::PortalLink& link);

// A portal surface and its light for every portal on `map`, in table order.
void spawn_portals(engine::Commands& commands, engine::Assets<engine::Mesh>& meshes,
                   engine::Assets<PortalMaterial>& materials, proto::MapId map);

}  // namespace world
