// The HUD's readouts of the world: the player plate (name, bars, buffs), the
// target plate, the name labels that float over world entities and the
// frame-rate overlay. The plates are recomputed from the snapshot every
// frame; labels follow their entities' last server positions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/ecs/entity.hpp"
#include "proto.hpp"
#include "state.hpp"
#include "world/mod.hpp"

namespace engine {
class World;
}

namespace hud::plates {

// On every world label node (a child of the WorldLabelLayer).
struct WorldLabel {};

// What update_world_labels found in its last run, one row per entity it
// placed, in the order it met them: while neither the label map nor an
// entity's id changed since, the row's label is the one the map holds, and
// the frame looks up only what changed. Made by the system's first run.
struct WorldLabelRows {
    struct Row {
        engine::Entity synced;
        engine::Entity label;  // null: not in the map
    };
    std::vector<Row> rows;
    std::size_t map_size = 0;
};

// ---------------------------------------------------------------- numbers ---

// The wall clock in UNIX seconds with the fraction; 0 before 1970.
double now_secs_f64();
// value ÷ max as a percentage within [0, 100]; 0 for a max below 1.
float pct(std::int32_t value, std::int32_t max);
// Experience a level needs: 50 × L × (L + 1), in 64 bits so that any level
// the server sends keeps its sign.
std::int64_t xp_need(std::uint32_t level);
// The experience bar's width in percent; full for a level that needs nothing.
float xp_pct(std::uint32_t level, std::int32_t xp);
// "{n}s" with the seconds left rounded up, or "" once the buff has ended
// (also for NaN); an endless buff saturates.
std::string buff_text(double remaining_secs);

// What the target plate shows for a target, or nothing when the target does
// not resolve (none, an id that does not parse, gone from the snapshot, a
// tile without a prop).
struct TargetView {
    std::string text;
    std::int32_t value = 1;
    std::int32_t max = 1;
    bool bar = true;  // the health bar's background shows
    friend bool operator==(const TargetView&, const TargetView&) = default;
};
std::optional<TargetView> resolve_target(const proto::WorldSnapshot& snapshot, const CurrentTarget& target);

// A world entity's label text from the snapshot; "" when its entry is missing.
std::string label_text(const proto::WorldSnapshot& snapshot, const world::EntityId& id);
// Height of the label's anchor above the entity's server position.
float label_height(const world::EntityId& id);

// The frame-rate overlay's measurement: a window of at least two seconds,
// the first frame's own rate until the first window completes.
struct FpsAccum {
    std::string last_text;
    float time = 0.0f;
    std::uint32_t frames = 0;
    float fps = 0.0f;
    float ms = 0.0f;
    bool initialised = false;

    // Counts one frame of `dt` seconds.
    void step(float dt);
    // The overlay text for a mode: 1 the rate, 2 also the frame time, else "".
    std::string text(std::uint8_t mode) const;
};

// --------------------------------------------------------------- systems ---

// Every frame: the own character's name, bars and buff row.
void update_player_plate(engine::World& world);
// Every frame: the target plate's visibility, text and bar.
void update_target_plate(engine::World& world);
// Every frame: a label per synced entity but the own character, placed over
// its server position through the game camera; labels of gone entities go.
void update_world_labels(engine::World& world);

// Every frame: F1 cycles FpsMode; the FpsText shows the measured rate.
class FpsOverlay {
public:
    void operator()(engine::World& world);

private:
    FpsAccum accum_;
};

}  // namespace hud::plates
