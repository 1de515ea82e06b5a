// Combat and spell effects, driven by `FxEvent` messages: swing arcs, rising
// damage, heal and experience texts, cast flashes, the style table and
// ready-made assets of the spell balls, and the balls themselves: one in a
// casting player's left hand, and one in flight to the target on release.
//
// Every effect entity carries `GameEntity` (leaving the game removes it) but
// not `MapEntity`: a map change leaves running effects alone, and each one
// expires by itself.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

#include "engine/asset/handle.hpp"
#include "engine/ecs/entity.hpp"
#include "engine/render/color.hpp"
#include "engine/render/image.hpp"
#include "engine/render/material.hpp"
#include "engine/render/mesh.hpp"
#include "proto.hpp"
#include "world/mod.hpp"

namespace engine {
class App;
class ChildSpawner;
class World;
}  // namespace engine

namespace effects {

struct EffectsPlugin {
    void build(engine::App& app) const;
};

// --------------------------------------------------------- combat effects ---

// The arc shared by swings and cast flashes: a flat 120° ring sector in the
// plane y = 0 around +x, radii 0.70000005 to 1.6, facing up.
struct SwingMesh {
    engine::Handle<engine::Mesh> mesh;
};

inline constexpr float SWING_LIFE = 0.3f;
inline constexpr float FLASH_LIFE = 0.5f;
inline constexpr float TEXT_LIFE = 1.0f;
inline constexpr float SWING_HEIGHT = 0.9f;
inline constexpr float FLASH_HEIGHT = 0.7f;
inline constexpr float TEXT_HEIGHT = 1.6f;
inline constexpr float XP_TEXT_HEIGHT = 2.0f;
// A text rises this far over its second of life.
inline constexpr float TEXT_RISE = 1.2f;
inline constexpr float EFFECT_ALPHA = 0.55f;
// Where a text waits while its point cannot be projected, and where it
// starts: a new node would otherwise show for a frame at the top left.
inline constexpr float OFF_SCREEN_LEFT = -10000.0f;

// At most this many of each kind stand at once, whatever the server sends:
// past it the oldest go first, so a flood leaves frame time and memory flat.
inline constexpr std::size_t MAX_TEXTS = 200;
inline constexpr std::size_t MAX_SWINGS = 200;
inline constexpr std::size_t MAX_FLASHES = 200;
// And at most this many of each kind are made in one frame (the frame's
// newest), far more than a fight shows but a bound on the work of a flood.
inline constexpr std::size_t MAX_NEW_PER_FRAME = 40;

// A swing arc: seconds left, and the attack's direction in the x–z plane.
struct SwordSwing {
    float life = SWING_LIFE;
    float angle = 0.0f;  // atan2(target z − attacker z, target x − attacker x)
    friend bool operator==(const SwordSwing&, const SwordSwing&) = default;
};

struct CastFlash {
    float life = FLASH_LIFE;
    friend bool operator==(const CastFlash&, const CastFlash&) = default;
};

// A floating text rising from a world point.
struct FloatingNumber {
    glm::vec3 world_pos{0.0f};
    float life = TEXT_LIFE;
    friend bool operator==(const FloatingNumber&, const FloatingNumber&) = default;
};

// The colour of an ability's flash (alpha 0.55) and damage number (alpha 1).
engine::Color flash_color(std::optional<proto::AbilityId> ability);
engine::Color damage_color(std::optional<proto::AbilityId> ability);

// The rotation about +y that turns the arc's +x toward (cos a, 0, sin a).
glm::quat arc_rotation(float angle);

// In Game: turns FxEvent Attack, Cast, Heal and Xp into effects, keeping
// each kind within its bounds (the frame's newest, then the standing ones
// with the most life left). Reads no message while SwingMesh is missing.
void spawn_fx(engine::World& world);
// In Game: sweeps and fades the swings, fades the flashes, lifts and fades
// the texts over the game camera's view, and removes what has run out.
void update_fx(engine::World& world);

// ----------------------------------------------------- spell-ball styles ---

inline constexpr std::size_t STYLE_COUNT = 20;

// The core shapes a style can have.
enum CoreMesh : std::uint8_t {
    CORE_SPHERE = 0,
    CORE_TORUS = 1,
    CORE_TALL_OCTAHEDRON = 2,
    CORE_OCTAHEDRON = 3,
    CORE_DISC = 4,
    CORE_CAPSULE = 5,
};

// One look of the spell balls.
struct StyleDef {
    std::string_view name;
    glm::vec3 color;     // sRGB: base and emissive tint, glow tint, light colour
    float emissive;      // emissive factor of the core
    float core_scale;    // the core's scale, around which the pulse swings
    float spin;          // radians per second; 0: none
    float pulse;         // relative swing of the core's scale; 0: none
    float light;         // point light of light × 400; 0: none
    float glow;          // size of the glow quads; 0: none
    float shell;         // scale of the translucent shell; 0: none
    std::uint8_t motes;  // small spheres circling the core
    std::uint8_t mesh;   // CoreMesh
    bool tumble;         // the spin adds a turn about x
    bool ring;           // a spinning halo ring
    bool star;           // a third glow quad with the cross texture
};

// The twenty styles, by style index.
extern const std::array<StyleDef, STYLE_COUNT> STYLES;

// The ready assets of one style.
struct StyleAssets {
    engine::Handle<engine::Mesh> core_mesh;
    engine::Handle<engine::StandardMaterial> core_mat;
    engine::Handle<engine::StandardMaterial> mote_mat;
    engine::Handle<engine::StandardMaterial> ring_mat;
    engine::Handle<engine::StandardMaterial> shell_mat;
    // Bright radial glow, dim radial glow, cross glow.
    std::array<engine::Handle<engine::StandardMaterial>, 3> glow_mats;
};

struct SpellStyleAssets {
    std::vector<StyleAssets> styles;  // one per STYLES row, in order
    engine::Handle<engine::Mesh> mote_mesh;
    engine::Handle<engine::Mesh> ring_mesh;
    engine::Handle<engine::Mesh> shell_mesh;
    engine::Handle<engine::Mesh> quad_mesh;
};

// The current style for every ball, 0 to 19.
struct SpellStyleIdx {
    std::uint32_t value = 0;
    friend bool operator==(const SpellStyleIdx&, const SpellStyleIdx&) = default;
};

// The arc of SwingMesh.
engine::Mesh swing_arc_mesh();

enum class GlowTexture : std::uint8_t { Radial, Cross };
// A 128 × 128 glow: grey whose alpha equals its brightness, sRGB, its pixels
// dropped once uploaded.
engine::Image glow_image(GlowTexture kind);

// A flat-shaded octahedron with the given half-extents: 24 vertices, each
// face with its own outward normal.
engine::Mesh octahedron_mesh(glm::vec3 half_extents);
// The core shape of a CoreMesh value (a sphere for any other value), added
// to the store.
engine::Handle<engine::Mesh> style_mesh(std::uint8_t kind, engine::Assets<engine::Mesh>& meshes);
// A lit material in the style's colour with its emissive times `factor`;
// alpha-blended below alpha 1.
engine::Handle<engine::StandardMaterial> style_mat(engine::Assets<engine::StandardMaterial>& materials,
                                                   const StyleDef& style, float factor, float alpha);
// An unlit additive glow: black base, the texture as emissive in `color` (linear).
engine::Handle<engine::StandardMaterial> glow_mat(engine::Assets<engine::StandardMaterial>& materials,
                                                  const engine::Handle<engine::Image>& texture, glm::vec3 color);

// The start style from PELMORA_SPELLSTYLE's value: a whole unsigned decimal
// (one leading "+" allowed, at most 2^64 − 1) modulo 20; 0 for anything else.
std::uint32_t start_style(const std::optional<std::string>& value);

// ------------------------------------------------------------ spell balls ---

// On every entity build_ball_parts makes; a restyle removes these.
struct BallPart {};

// Turns a part: base × Ry(speed·t) × Rx(0.6·speed·t when tumbling).
struct BallSpin {
    glm::quat base{1.0f, 0.0f, 0.0f, 0.0f};
    float speed = 0.0f;  // radians per second
    bool tumble = false;
    friend bool operator==(const BallSpin&, const BallSpin&) = default;
};

// Breathes a part's uniform scale three times a second around base_scale.
struct BallPulse {
    float amplitude = 0.0f;  // 0.2: ±20 %
    float base_scale = 1.0f;
    friend bool operator==(const BallPulse&, const BallPulse&) = default;
};

// One of `count` motes circling the core.
struct BallMote {
    std::uint8_t index = 0;
    std::uint8_t count = 0;
    friend bool operator==(const BallMote&, const BallMote&) = default;
};

// A glow quad that faces the game camera, rolled about the view axis.
struct BallBillboard {
    float roll_speed = 0.0f;  // radians per second
    friend bool operator==(const BallBillboard&, const BallBillboard&) = default;
};

// On every ball root, in the hand or in flight.
struct SpellBall {};

// A ball in a caster's left hand.
struct HandBall {
    engine::Entity caster;
    friend bool operator==(const HandBall&, const HandBall&) = default;
};

// A ball flying to a synchronised entity.
struct SpellProjectile {
    world::EntityId target;   // a player, mob or NPC
    std::uint32_t id = 0;     // the server's projectile number
    float expires_at = 0.0f;  // seconds since start-up
    friend bool operator==(const SpellProjectile&, const SpellProjectile&) = default;
};

// Added to the caster's position where no hand bone is known, and where a
// projectile starts without a ball in the hand.
inline constexpr glm::vec3 HAND_FALLBACK{0.0f, 1.2f, 0.0f};
// The ball's point in the space of the caster's "hand_l" bone.
inline constexpr glm::vec3 HAND_OFFSET{0.105f, 0.177f, -0.021f};
inline constexpr const char* HAND_BONE = "hand_l";
inline constexpr float PROJECTILE_SPEED = 12.0f;  // units per second
inline constexpr float ARRIVAL_DISTANCE = 0.4f;   // at least; a long step arrives from further
// Added to the target's position: where a projectile flies to.
inline constexpr glm::vec3 TARGET_HEIGHT{0.0f, 1.0f, 0.0f};
inline constexpr float PROJECTILE_FLIGHT = 3.0f;  // seconds, and one more of grace
inline constexpr float PROJECTILE_GRACE = 1.0f;
// Below this squared horizontal distance a projectile keeps its heading.
inline constexpr float FACING_THRESHOLD = 0.0001f;

// Queues, as children of the spawner's root, the parts of a ball in style
// `style` (below STYLE_COUNT): core, motes, light, ring, shell, glow quads.
void build_ball_parts(engine::ChildSpawner& root, std::uint32_t style, const SpellStyleAssets& assets);

// "3/20  Halo Ring" for style 2.
std::string style_label(std::uint32_t style);

// In Game: hand balls on CastStart, gone on CastInterrupt, turned into
// projectiles on CastRelease, projectiles gone on ProjectileFizzle. Reads no
// message while the style assets or index are missing.
void spell_balls(engine::World& world);
// In Game: hand balls follow their caster's hand; projectiles fly at 12 u/s
// toward their target and go on arrival, on losing it or after 4 s.
void move_spell_balls(engine::World& world);
// In Game: numpad 8 steps the style up, numpad 7 down (8 wins), and every
// ball is rebuilt in the new style; the HUD's style label shows the style.
void spell_style_system(engine::World& world);
// In Game: spin, pulse and mote orbits, from the time since start-up.
void ball_style_anim(engine::World& world);
// In Game: glow quads turned to the single game camera.
void ball_billboards(engine::World& world);

// Start-up: builds SwingMesh, the glow textures, every style's assets and the
// shared ball meshes, and the start style; the resources appear once the
// start-up stage ends.
void init_effects(engine::World& world);

}  // namespace effects
