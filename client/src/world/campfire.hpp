// The main map's campfire at the tile corner (160, 498): the loaded model,
// two flame cones drawn by their own shader, a flickering point light above
// them and six embers that rise, drift, shrink and fade in a 2.5-second loop.
// Built with the main map, animated every frame in the game.
#pragma once

#include "engine/ecs/commands.hpp"
#include "engine/render/mesh.hpp"
#include "world/custom_material.hpp"

namespace world {

inline constexpr const char* CAMPFIRE_SHADER = "shaders/campfire.glsl";
inline constexpr float CAMPFIRE_X = 160.0f;
inline constexpr float CAMPFIRE_Z = 498.0f;

// The flames' material, drawn wholly by its shader. Blended; back faces culled (the flame mesh
// faces inward, so the far side's inner face is what shows).
struct FireMaterial : ShaderOnlyMaterial {
    static constexpr const char* NAME = "fire";
    static CustomMaterialSettings settings() {
        return {CAMPFIRE_SHADER, engine::AlphaMode::blend(), engine::Face::Back};
    }
};

using FireMaterial3d = Material3d<FireMaterial>;

// The point light's brightest; it flickers below that.
inline constexpr float FIRE_LIGHT_INTENSITY = 28000.0f;

// On the campfire's point light.
struct FireLight {};

// How many embers rise at once.
inline constexpr int EMBER_COUNT = 6;

// One rising ember: where it is in its cycle (0 born at the bottom, 1 gone at
// the top) and its own phase of the sideways drift.
struct Ember {
    float progress = 0.0f;
    float phase = 0.0f;
    friend bool operator==(const Ember&, const Ember&) = default;
};

// The fire material kind and animate_campfire (in Game).
struct CampfirePlugin {
    void build(engine::App& app) const;
};

// A cone of 7 rings of 12 points from radius r at y = 0 to the tip at y = h,
// bulging a little on the way; uv (around, up). Its triangles face into the
// cone, against its normals.
engine::Mesh flame_mesh(float radius, float height);

// The light's intensity at `elapsed` seconds since start-up: within 0.76 to
// 1.0 of FIRE_LIGHT_INTENSITY, 0.88 of it at 0.
float fire_intensity(double elapsed);

// One frame of an ember's loop: `progress` advances by dt / 2.5 and wraps
// once past 1 (a value of exactly 1 stays for that frame).
void advance_ember(Ember& ember, float dt);

// Where an ember stands, how large it is and its sRGB colour at `elapsed`
// seconds, `ground` being the height under the campfire.
struct EmberPose {
    glm::vec3 translation{0.0f};
    float scale = 1.0f;
    engine::Color color;
};
EmberPose ember_pose(const Ember& ember, double elapsed, float ground);

struct WorldAssets;

// Called by the map switch on building the main map: queues the model, the
// two flames, the light and the six embers, all GameEntity and MapEntity.
void spawn_campfire_at(engine::Commands& commands, engine::Assets<engine::Mesh>& meshes,
                       engine::Assets<FireMaterial>& fire, engine::Assets<engine::StandardMaterial>& materials,
                       const WorldAssets& assets);

// Every frame in Game: the light flickers, the embers move on.
void animate_campfire(engine::World& world);

}  // namespace world
