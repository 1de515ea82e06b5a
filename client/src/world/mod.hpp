// The world plugin: game set-up, teardown and map switching, the markers by
// which the game releases what it spawned, and the registration of every
// world system.
//
// The second half of this header holds the types and systems of the world's
// neighbouring modules (entities, animation, input, camera, environment,
// gear) in the shape the plugin registers and the lifecycle
// resets. Each module takes its part over when it lands; until then the
// systems do nothing.
#pragma once

#include <array>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <variant>

#include <glm/glm.hpp>

#include "engine/anim/clip.hpp"
#include "engine/asset/handle.hpp"
#include "engine/ecs/commands.hpp"
#include "engine/ecs/entity.hpp"
#include "engine/render/image.hpp"
#include "engine/render/light.hpp"
#include "engine/render/material.hpp"
#include "engine/render/mesh.hpp"
#include "proto.hpp"

namespace engine {
class App;
class World;
}  // namespace engine

namespace world {

struct WorldAssets;

// ------------------------------------------------------------ lifecycle ---

// Everything spawned for one stay in Game; despawned on leaving it.
struct GameEntity {};
// Everything that belongs to the map being shown; despawned on a map change.
// Always carried together with GameEntity.
struct MapEntity {};

// The sun's one shadow cascade.
engine::CascadeShadowConfig sun_cascade();

// The warm key light (casting shadows through sun_cascade) and the cool fill
// light, then the ambient light: the game's lighting, also the viewer
// studio's. Returns the two lights.
std::array<engine::Entity, 2> spawn_scene_lights(engine::Commands& commands);

struct WorldPlugin {
    void build(engine::App& app) const;
};

// On entering Game: the sun, the fill light and the ambient light.
void setup_game(engine::World& world);
// On leaving Game: forgets the map and resets the world's per-game state.
void teardown_game(engine::World& world);
// In Game: builds the map the last snapshot names, once per map change.
void map_switch_system(engine::World& world);

// (x, ground height of `map` at (x, z), z).
glm::vec3 tile_to_world(proto::MapId map, float x, float z);

// ------------------------------------------------ entities (synchronisation) ---

// The server identity of a world entity.
struct EntityId {
    struct Player {
        std::string key;
        friend bool operator==(const Player&, const Player&) = default;
    };
    struct Mob {
        std::uint32_t id = 0;
        friend bool operator==(const Mob&, const Mob&) = default;
    };
    struct Npc {
        std::string id;
        friend bool operator==(const Npc&, const Npc&) = default;
    };
    struct Node {
        std::int32_t tx = 0, ty = 0;
        friend bool operator==(const Node&, const Node&) = default;
    };
    struct House {
        std::int32_t tx = 0, ty = 0;
        friend bool operator==(const House&, const House&) = default;
    };
    struct Chest {
        friend bool operator==(const Chest&, const Chest&) = default;
    };
    struct Corpse {
        std::uint32_t id = 0;
        friend bool operator==(const Corpse&, const Corpse&) = default;
    };

    std::variant<Player, Mob, Npc, Node, House, Chest, Corpse> value;
    friend bool operator==(const EntityId&, const EntityId&) = default;
};

struct EntityIdHash {
    std::size_t operator()(const EntityId& id) const noexcept;
};

// The position last received from the server.
struct RenderTarget {
    glm::vec3 pos{0.0f};
    friend bool operator==(const RenderTarget&, const RenderTarget&) = default;
};

// ------------------------------------------------------------- animation ---

inline constexpr const char* AnimSystems = "AnimSystems";

// A rig's ten clip slots; a null handle is an empty slot.
struct AnimClips {
    engine::Handle<engine::AnimationClip> walk, run, attack, idle, sit, attack_2h, idle_2h, gather, cast, hold;
    friend bool operator==(const AnimClips&, const AnimClips&) = default;
};

// Input and camera: world/input.hpp (world::input) and world/camera.hpp
// (world::camera).

// ---------------------------------------------------- environment and effects ---

// Terrain, water, house paving and props: world/terrain.hpp; the sky:
// world/skybox.hpp; the toon material: world/toon.hpp; the campfire, the
// target ring and the portal gallery: world/campfire.hpp,
// world/target_ring.hpp and world/portal_gallery.hpp.

// -------------------------------------------------------------------- gear ---
// The gear model, grips, armour tweaks and systems: world/weapon.hpp (world::weapon).

// The rig debug overlay: world/rig_debug.hpp.

}  // namespace world
