// The shared world chest on the Main map, built from boxes with dark outline
// shells.
#pragma once

#include <array>

#include <glm/glm.hpp>

#include "engine/asset/handle.hpp"
#include "engine/ecs/commands.hpp"
#include "engine/render/color.hpp"
#include "engine/render/material.hpp"
#include "engine/render/mesh.hpp"

namespace world {

// The centre of tile (162, 502) on Main.
inline constexpr float CHEST_X = 162.5f;
inline constexpr float CHEST_Z = 502.5f;
// An outline shell is this much larger than its part.
inline constexpr float OUTLINE_SCALE = 1.07f;

struct ChestPart {
    const char* name;
    glm::vec3 position;  // box centre relative to the chest root
    glm::vec3 size;      // full edge lengths
    glm::vec3 srgb;      // colour
};

inline constexpr glm::vec3 DARK_WOOD{0.30f, 0.18f, 0.07f};
inline constexpr glm::vec3 BODY_WOOD{0.44f, 0.28f, 0.12f};
inline constexpr glm::vec3 BAND{0.16f, 0.10f, 0.05f};
inline constexpr glm::vec3 GOLD{0.85f, 0.62f, 0.16f};

// The lock plate is on the +z face: the chest's front looks toward larger rows.
inline constexpr std::array<ChestPart, 11> CHEST_PARTS = {{
    {"foot", {-0.3f, 0.05f, -0.19f}, {0.1f, 0.1f, 0.1f}, DARK_WOOD},
    {"foot", {0.3f, 0.05f, -0.19f}, {0.1f, 0.1f, 0.1f}, DARK_WOOD},
    {"foot", {-0.3f, 0.05f, 0.19f}, {0.1f, 0.1f, 0.1f}, DARK_WOOD},
    {"foot", {0.3f, 0.05f, 0.19f}, {0.1f, 0.1f, 0.1f}, DARK_WOOD},
    {"body", {0.0f, 0.32f, 0.0f}, {0.8f, 0.42f, 0.5f}, BODY_WOOD},
    {"band", {0.0f, 0.53f, 0.0f}, {0.82f, 0.05f, 0.52f}, BAND},
    {"lid", {0.0f, 0.62f, 0.0f}, {0.84f, 0.14f, 0.54f}, DARK_WOOD},
    {"lid top", {0.0f, 0.72f, 0.0f}, {0.6f, 0.1f, 0.4f}, DARK_WOOD},
    {"strap", {-0.26f, 0.42f, 0.0f}, {0.07f, 0.62f, 0.54f}, GOLD},
    {"strap", {0.26f, 0.42f, 0.0f}, {0.07f, 0.62f, 0.54f}, GOLD},
    {"lock plate", {0.0f, 0.5f, 0.28f}, {0.12f, 0.16f, 0.06f}, GOLD},
}};

// Spawns one part below the chest root: its box with a material of its own,
// and its outline shell with the shared outline material.
void part(engine::ChildSpawner& children, engine::Assets<engine::Mesh>& meshes,
          engine::Assets<engine::StandardMaterial>& materials, const engine::Handle<engine::StandardMaterial>& outline,
          glm::vec3 position, glm::vec3 size, engine::Color color);

// The chest on Main, marked GameEntity and MapEntity, with EntityId::Chest.
void spawn_chest_at(engine::Commands& commands, engine::Assets<engine::Mesh>& meshes,
                    engine::Assets<engine::StandardMaterial>& materials);

}  // namespace world
