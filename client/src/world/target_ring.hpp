// The ring on the ground under the current target: a translucent disc inside
// an opaque rim, tinted by the kind of target (red monsters, green resource
// nodes, amber corpses, blue players and NPCs). One ring is built on every
// entry into the game; each frame it follows the target's last reported
// position, or hides when the target resolves to nothing. A targeted node
// that has been depleted is dropped from the target here.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include "engine/asset/handle.hpp"
#include "engine/render/color.hpp"
#include "engine/render/material.hpp"
#include "engine/render/mesh.hpp"
#include "proto.hpp"

namespace engine {
class App;
class World;
}  // namespace engine

namespace world {

// On the ring's root entity; its two children (disc and band) keep identity
// transforms, so the root's transform places both.
struct TargetRing {};

// The ring's two materials, rewritten in place with the target's colour.
struct RingMats {
    engine::Handle<engine::StandardMaterial> rim;   // the band
    engine::Handle<engine::StandardMaterial> fill;  // the disc
};

inline constexpr float RING_INNER_RADIUS = 0.91f;
inline constexpr float RING_OUTER_RADIUS = 1.05f;
inline constexpr std::uint32_t RING_SEGMENTS = 48;
// How far above the ground the ring floats.
inline constexpr float RING_LIFT = 0.12f;
inline constexpr float RING_RIM_ALPHA = 1.0f;
inline constexpr float RING_FILL_ALPHA = 0.4f;

struct TargetRingPlugin {
    void build(engine::App& app) const;
};

// In the plane y = 0 around the origin, normals +y, counter-clockwise seen
// from above. Each circle is 49 points over 48 segments, the last point
// repeating the first.
// The fill: the centre, then the points of radius 0.91.
engine::Mesh ring_disc_mesh();
// The rim: inner (0.91) and outer (1.05) points in turn.
engine::Mesh ring_band_mesh();

// The sRGB colour (alpha 1) a target of `kind` is marked with; none for None.
std::optional<engine::Color> ring_color(proto::TargetType kind);

// A node target's id, "column,row": both parts signed decimal integers with
// nothing else around them; none otherwise.
std::optional<std::pair<std::int32_t, std::int32_t>> parse_node_id(std::string_view id);

// On entering Game: the two materials (RingMats replaced), the hidden root
// and its disc and band children.
void spawn_target_ring(engine::World& world);
// Every frame in Game: drops a depleted node target, then shows the ring at
// the target or hides it. Does nothing unless exactly one ring exists.
void update_target_ring(engine::World& world);

}  // namespace world
