// World input: movement keys and the run toggle, picking and targeting with
// the mouse, and house placement with a deed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include <glm/glm.hpp>

#include "engine/ecs/entity.hpp"
#include "proto.hpp"
#include "world/mod.hpp"

namespace engine {
class World;
}

namespace world::input {

// A point or direction on the ground: world x and world z (y is up).
struct WorldXZ {
    float x = 0.0f;
    float z = 0.0f;
    friend bool operator==(const WorldXZ&, const WorldXZ&) = default;
};

// ---------------------------------------------------------------- movement ---

struct MoveInput {
    WorldXZ dir;          // last sent in Move; unit length or zero
    bool running = true;  // the run toggle last sent in SetRunning
    friend bool operator==(const MoveInput&, const MoveInput&) = default;
};

// Keyboard input belongs to a text entry and must not act on the world.
struct KeyboardCaptured {
    bool value = false;
    friend bool operator==(const KeyboardCaptured&, const KeyboardCaptured&) = default;
};

// The unit direction for a side input (−1 left, +1 right) and a depth input
// (−1 forward, +1 backward), relative to the horizontal direction in which a
// camera at `offset` from its focus looks; (0, 0) when there is none.
WorldXZ move_direction(int side, int depth, glm::vec3 offset);

// In Game: sends Move when the held keys give a new direction and
// SetRunning when Ctrl goes down.
void movement_input(engine::World& world);

// ----------------------------------------------------------------- picking ---

inline constexpr float PICK_RADIUS = 48.0f;  // logical pixels
inline constexpr std::int32_t PICK_TILE_REACH = 26;
inline constexpr float PICK_ENTITY_HEIGHT = 0.9f;
inline constexpr float PICK_TILE_HEIGHT = 1.1f;

// What a click picked in this frame.
struct PickResult {
    std::optional<EntityId> picked;
    WorldXZ point;  // of the picked thing
    friend bool operator==(const PickResult&, const PickResult&) = default;
};

// The target kind and id a pick of `id` selects; none for houses and the chest.
std::optional<std::pair<proto::TargetType, std::string>> target_of(const EntityId& id);

// In Game: a left or right click on the world picks the nearest thing on the
// screen, selects houses and targets the rest.
void pick_system(engine::World& world);

// ---------------------------------------------------------- house placement ---

inline constexpr float PLACE_REACH = 10.0f;
inline constexpr float PLACE_PLANE_HEIGHT = 0.5f;
inline constexpr float GHOST_LIFT = 0.15f;
inline constexpr float GHOST_THICKNESS = 0.08f;
inline constexpr const char* PLACEMENT_HINT = "Left-click: place   R: rotate door   Right-click/Esc: cancel";

// House placement; the default is idle.
struct PlacingDeed {
    std::optional<engine::Entity> ghost;
    std::optional<engine::Entity> hint;
    proto::HouseKind kind = proto::HouseKind::House;
    bool active = false;
    bool just_started = false;
    proto::HouseFacing facing = proto::HouseFacing::South;
    friend bool operator==(const PlacingDeed&, const PlacingDeed&) = default;
};

// Marker of the placement preview's root.
struct HouseGhost {};

// The footprint's origin tile for a ray hit at (x, z): the centre snapped so
// the origin lands on whole tiles, halves away from zero. None when the hit
// is not finite.
std::optional<std::pair<std::int32_t, std::int32_t>> placement_origin(WorldXZ hit, std::int32_t w, std::int32_t h);

// The door marker's offset across the door side.
float door_marker_offset(proto::HouseKind kind);

// In Game, after the HUD's input: runs placement mode.
void placement_system(engine::World& world);

}  // namespace world::input
