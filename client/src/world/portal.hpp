// The portals between the two maps: a glowing rectangle with its own shader
// and a blue point light in front of it.
#pragma once

#include <optional>

#include "engine/asset/handle.hpp"
#include "engine/ecs/commands.hpp"
#include "engine/render/material.hpp"
#include "engine/render/mesh.hpp"
#include "map.hpp"
#include "world/custom_material.hpp"

namespace world {

inline constexpr const char* PORTAL_SHADER = "shaders/portal.glsl";

// The portal surface's material. It has no parameters: everything it draws
// comes from its shader. Opaque, back faces culled.
struct PortalMaterial : ShaderOnlyMaterial {
    static constexpr const char* NAME = "portal";
    static CustomMaterialSettings settings() { return {PORTAL_SHADER, engine::AlphaMode::opaque()}; }
};

// Draws the entity's mesh with a PortalMaterial.
using PortalMaterial3d = Material3d<PortalMaterial>;

// The store of portal materials, the shader, and the systems that load it and
// give each portal surface its GPU material.
using PortalMaterialPlugin = CustomMaterialPlugin<PortalMaterial>;

struct PortalPlugin {
    void build(engine::App& app) const;
};

// Facing about the vertical axis of the portal `link` on its map: a half
// turn when the arrival tile on that map lies close by (within 5 tiles) in
// the direction of smaller rows, else 0. The surface's front is +z at 0.
float portal_facing(const map::PortalLink& link);

// A portal surface and its light for every portal on `map`, in table order.
void spawn_portals(engine::Commands& commands, engine::Assets<engine::Mesh>& meshes,
                   engine::Assets<PortalMaterial>& materials, proto::MapId map);

}  // namespace world
