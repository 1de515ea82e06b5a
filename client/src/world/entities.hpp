// Entities mirrored from the server's world snapshots: one per character,
// monster, NPC, corpse and house, with the targets that the smoothing moves
// them toward and the settling of corpses.
//
// `EntityId`, `EntityIdHash` and `RenderTarget` live in world/mod.hpp, where
// the chest and the world labels already use them.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

#include "engine/asset/gltf.hpp"
#include "engine/asset/handle.hpp"
#include "engine/ecs/entity.hpp"
#include "equipment.hpp"
#include "proto.hpp"
#include "world/mod.hpp"
#include "world/weapon.hpp"

namespace engine {
class App;
class Commands;
class World;
}  // namespace engine

namespace world {

// ------------------------------------------------------------ components ---

// The facing last received, radians about the vertical axis.
struct YawTarget {
    float yaw = 0.0f;
    friend bool operator==(const YawTarget&, const YawTarget&) = default;
};

// Whether the entity is shown walking, and whether it runs.
struct Moving {
    float idle_time = 0.0f;  // seconds without a new target
    bool moving = false;
    bool running = false;
    friend bool operator==(const Moving&, const Moving&) = default;
};

struct Seated {
    bool value = false;
    friend bool operator==(const Seated&, const Seated&) = default;
};

// The player's own character.
struct LocalPlayer {};

// Fall-over progress 0 to 1 of a fresh corpse.
struct CorpseTumble {
    float t = 0.0f;
    friend bool operator==(const CorpseTumble&, const CorpseTumble&) = default;
};

// Ground height on which the corpse's lowest point rests.
struct CorpseGround {
    float y = 0.0f;
    friend bool operator==(const CorpseGround&, const CorpseGround&) = default;
};

// --------------------------------------------------------------- helpers ---

// Rotation by `yaw` about +y.
glm::quat yaw_rotation(float yaw);
// The yaw rotation tipped a quarter turn back about the model's own x axis.
glm::quat lying_rotation(float yaw);

// The dressing of one NPC by id; ids outside the table get the last row.
struct NpcDressing {
    Look look;
    std::string outfit;
    std::vector<std::string> wear;  // "outfits/{sex}_{outfit}_{piece}"
};
NpcDressing npc_dressing(std::string_view npc_id);

namespace entities {

// What one run of the sync knows while it walks the snapshot.
struct SyncPass {
    engine::World& world;
    engine::Commands& commands;
    std::unordered_map<EntityId, engine::Entity, EntityIdHash> existing;
    std::unordered_set<EntityId, EntityIdHash> seen;
    std::string char_key;
    float dt = 0.0f;
};

// Marks the id seen and, when its entity exists, hands it the new target,
// facing and flags; false when there is none to update.
bool update_synced_entity(SyncPass& pass, const EntityId& id, glm::vec3 target, float facing,
                          std::optional<bool> seated, std::optional<bool> running);
// Updates the player, monster or NPC with this id, or spawns it.
void upsert_synced_entity(SyncPass& pass, const EntityId& id, glm::vec3 target,
                          const engine::Handle<engine::Scene>& scene, float facing,
                          const std::optional<AnimClips>& clips, std::optional<bool> seated, float scale,
                          const std::optional<Look>& look, const std::optional<std::vector<std::string>>& wear,
                          std::optional<bool> running);

// ---------------------------------------------------------------- systems ---

// Applies the whole current snapshot: spawns, new targets, despawns.
void sync_entities(engine::World& world);
// Moves and turns every synced entity but corpses toward its targets.
void lerp_to_target(engine::World& world);
// Lets a fresh corpse fall over in 0.45 s.
void corpse_tumble_system(engine::World& world);
// Keeps every corpse's lowest corner on its ground height.
void corpse_ground_system(engine::World& world);

}  // namespace entities
}  // namespace world
