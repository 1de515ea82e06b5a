// Entities mirrored from the server's world snapshots: one per character,
// monster, NPC, corpse and house, with the targets that the smoothing moves
// them toward and the settling of corpses.
//
// `EntityId`, `EntityIdHash` and `RenderTarget` live in world/mod.hpp, where
// the chest and the world labels already use them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

#include "engine/asset/gltf.hpp"
#include "engine/asset/handle.hpp"
#include "engine/ecs/change.hpp"
#include "engine/ecs/entity.hpp"
#include "equipment.hpp"
#include "proto.hpp"
#include "world/mod.hpp"
#include "world/weapon.hpp"

namespace engine {
class App;
class Commands;
class World;
struct Transform;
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
// A server look as the gear systems take it.
Look look_from(const proto::CharLook& look);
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

// The map of existing entities and the seen set of one run in one flat,
// open-addressing table: a queried id is hashed once when it goes in, a
// snapshot id once when it is looked up, and the despawn pass rereads flags
// without hashing. Existing ids are held by address: they live in the
// `EntityId` components, which nothing moves during the run (every structural
// change of the sync is a deferred command).
class SyncIndex {
public:
    // What the query yields for one synced entity, kept for its update so the
    // update looks nothing up.
    struct View {
        engine::Mut<RenderTarget> target;
        engine::Mut<YawTarget> yaw;
        const engine::Transform* transform = nullptr;
        const Moving* moving = nullptr;
        const Seated* seated = nullptr;
    };

    // Empties the table for a run over about `ids` ids.
    void reset(std::size_t ids);
    // A queried entity. A later entity with an equal id replaces the earlier
    // one in the map; both stay listed for the despawn pass.
    void add_existing(const EntityId& id, engine::Entity e, const View& view);

    struct Seen {
        engine::Entity existing;     // the map's entity for the id; null when none
        const View* view = nullptr;  // what the query yielded for it
        bool first = false;          // the id was not in the seen set before
    };
    // Puts the id into the seen set.
    Seen see(const EntityId& id);

    // Whether pred(id, entity) holds for an id of the map that is not seen (yet).
    template <class F>
    bool any_unseen_existing(F&& pred) const {
        for (const Entry& en : entries_) {
            if (!en.entity.is_null() && !en.seen && pred(*en.id, en.entity)) return true;
        }
        return false;
    }
    // f(entity) for every queried entity, in query order, whose id is not seen.
    template <class F>
    void each_unseen_queried(F&& f) const {
        for (const Row& row : queried_) {
            if (!entries_[row.entry].seen) f(row.entity);
        }
    }

private:
    struct Entry {
        std::size_t hash = 0;
        const EntityId* id = nullptr;
        engine::Entity entity;  // null for ids that only the snapshot has
        std::uint32_t row = 0;  // the entity's row in queried_
        bool seen = false;
    };
    struct Row {
        engine::Entity entity;
        std::uint32_t entry = 0;
        View view;
    };
    // The entry holding id; a new entry (added = true) when there is none,
    // whose id the caller then points at storage that outlives the run.
    std::uint32_t find_or_add(const EntityId& id, std::size_t hash, bool& added);
    std::size_t home(std::size_t hash) const;
    void rehash(std::size_t slots);

    std::vector<Entry> entries_;
    std::vector<std::uint32_t> slots_;  // entry index + 1; 0 is empty
    unsigned shift_ = 60;
    std::vector<Row> queried_;    // in query order
    std::deque<EntityId> owned_;  // ids that only the snapshot has, owned for the run
};

// The entities a system visits in a run that skips the settled ones: those
// its previous run left unsettled and those a change filter names, each once.
// Only live entities go in, so an index names one entity for the run.
class DueList {
public:
    // Starts the list of the running system's run with the entities of
    // `carried` that are still alive.
    void start(const engine::World& world, const std::vector<engine::Entity>& carried);
    void add(engine::Entity e) {
        if (seen_.size() <= e.index) seen_.resize(static_cast<std::size_t>(e.index) + 1, 0);
        if (seen_[e.index] == tick_) return;
        seen_[e.index] = tick_;
        list_.push_back(e);
    }
    // Whether a live entity is listed.
    bool contains(engine::Entity e) const { return e.index < seen_.size() && seen_[e.index] == tick_; }
    std::vector<engine::Entity>& entities() { return list_; }

private:
    engine::Tick tick_ = 0;
    std::vector<engine::Entity> list_;
    std::vector<engine::Tick> seen_;  // by entity index: the run that last listed an entity there
};

// What one run of the sync knows while it walks the snapshot.
struct SyncPass {
    engine::World& world;
    engine::Commands& commands;
    SyncIndex index;
    std::string char_key;
    float dt = 0.0f;
};

// Marks the id seen and, when its entity exists, hands it the new target,
// facing and flags; false when there is none to update.
bool update_synced_entity(SyncPass& pass, const EntityId& id, glm::vec3 target, float facing,
                          std::optional<bool> seated, std::optional<bool> running);
// Spawns the player, monster or NPC with this id (the spawn half of the
// upsert); a new rig runs until a snapshot says otherwise.
void spawn_synced_entity(SyncPass& pass, const EntityId& id, glm::vec3 target,
                         const engine::Handle<engine::Scene>& scene, float facing,
                         const std::optional<AnimClips>& clips, std::optional<bool> seated, float scale,
                         const std::optional<Look>& look, const std::optional<std::vector<std::string>>& wear);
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
