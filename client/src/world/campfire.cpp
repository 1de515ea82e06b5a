/*
 * Builds the main map's fire and keeps it moving. spawn_campfire_at queues the model, flames,
 * light and embers; after that animate_campfire finds the light by its FireLight marker and the
 * embers by their Ember component, so no entity ids are kept here. Each frame the flicker is
 * worked out from elapsed time alone, while each ember's stored progress is advanced first and
 * then turned into a pose. The plugin has to be built before spawning, since it registers the
 * FireMaterial store the flames are added to.
 */
#include "world/campfire.hpp"

#include <cmath>

#include "engine/app/app.hpp"
#include "engine/asset/scene.hpp"
#include "engine/ecs/components.hpp"
#include "engine/ecs/world.hpp"
#include "engine/platform/time.hpp"
#include "engine/render/light.hpp"
#include "engine/render/render_plugin.hpp"
#include "map.hpp"
#include "state.hpp"
#include "world/assets.hpp"
#include "world/mod.hpp"
#include "world/terrain.hpp"

namespace world {

using engine::Color;
using engine::Mut;
using engine::StandardMaterial;
using engine::Transform;
using engine::Visibility;
using engine::World;

namespace {

// Counts both the base and the tip, so 7 rings make 6 bands: 84 vertices and 432 indices a cone.
// Must be at least 2, as flame_mesh divides by one less.
constexpr int FLAME_RINGS = 7;
constexpr int FLAME_POINTS = 12;
constexpr float EMBER_CYCLE_PER_SEC = 0.4f;  // one rise takes 2.5 seconds
constexpr float EMBER_EDGE = 0.05f;

float campfire_ground() { return map::ground_height(CAMPFIRE_X, CAMPFIRE_Z); }

engine::PointLight fire_light() {
    engine::PointLight light;
    light.color = Color::srgb(1.0f, 0.55f, 0.18f);
    light.intensity = FIRE_LIGHT_INTENSITY;
    light.range = 14.0f;
    light.radius = 0.4f;
    // Shadows stay off, with the renderer's biases.
    return light;
}

StandardMaterial ember_material() {
    StandardMaterial m;
    m.base_color = Color::srgb(1.0f, 0.5f, 0.1f, 0.9f);
    m.emissive = Color::linear_rgb(4.0f, 1.2f, 0.15f, 1.0f);
    m.unlit = true;
    m.alpha_mode = engine::AlphaMode::blend();
    m.cull_mode = engine::Face::Back;
    return m;
}

}  // namespace

void CampfirePlugin::build(engine::App& app) const {
    app.add_plugin(CustomMaterialPlugin<FireMaterial>{});
    app.add_systems(engine::Update,
                    engine::system("animate_campfire", animate_campfire).run_if(engine::in_state(AppState::Game)));
}

engine::Mesh flame_mesh(float radius, float height) {
    MeshParts parts;
    for (int c = 0; c < FLAME_RINGS; ++c) {
        const float t = static_cast<float>(c) / static_cast<float>(FLAME_RINGS - 1);
        // Narrows more slowly than a straight cone: at t = 0.5 the ring is 0.62 × 1.15, about 0.71
        // of the radius. At t = 1 it is 0, so the 12 tip points coincide.
        const float ring = std::pow(1.0f - t, 0.7f) * radius * (1.0f + 0.15f * std::sin(3.0f * t));
        const float y = height * t;
        for (int i = 0; i < FLAME_POINTS; ++i) {
            const float u = static_cast<float>(i) / static_cast<float>(FLAME_POINTS);
            const float a = u * 6.2831855f;
            parts.positions.emplace_back(ring * std::cos(a), y, ring * std::sin(a));
            parts.normals.emplace_back(std::cos(a), 0.4f, std::sin(a));
            parts.uvs.emplace_back(u, t);
        }
    }
    for (std::uint32_t c = 0; c + 1 < FLAME_RINGS; ++c) {
        const std::uint32_t k = c * FLAME_POINTS;
        for (std::uint32_t i = 0; i < FLAME_POINTS; ++i) {
            const std::uint32_t j = (i + 1) % FLAME_POINTS;
            // Two triangles per quad: c = 0, i = 0 gives (0, 1, 12) and (1, 13, 12), and at i = 11
            // j is 0, which closes the cone. Reversing this order would make back-face culling
            // keep the near side instead.
            parts.indices.insert(parts.indices.end(), {k + i, k + j, k + FLAME_POINTS + i, k + j, k + FLAME_POINTS + j,
                                                       k + FLAME_POINTS + i});
        }
    }
    return std::move(parts).into_mesh();
}

float fire_intensity(double elapsed) {
    // The phase from the f64 clock: an f32 one would step coarsely after hours.
    const double wave = 0.5 * std::sin(23.7 * elapsed) + 0.5 * std::sin(11.0 * elapsed);
    // wave stays within -1 to 1, so the result runs from 21280 to 28000. The two rates fall back
    // into step only after about 63 seconds.
    return static_cast<float>((wave * 0.12 + 0.88) * FIRE_LIGHT_INTENSITY);
}

void advance_ember(Ember& ember, float dt) {
    ember.progress += dt * EMBER_CYCLE_PER_SEC;
    // Subtracts instead of resetting, so the overshoot carries on: 0.98 plus a 0.1 second step
    // gives 1.02, then 0.02. This keeps the embers evenly spaced in the cycle.
    if (ember.progress > 1.0f) ember.progress -= 1.0f;
}

// Everything follows progress p. At 0 the ember is centred 0.35 above the ground at full size; at
// 0.5 it is 1.2 up, scaled to 0.65, with alpha 0.45; at 1 it is 2.05 up and fully transparent,
// which hides the jump back to the bottom. The drift is multiplied by p, so it too starts from
// nothing.
EmberPose ember_pose(const Ember& ember, double elapsed, float ground) {
    const float p = ember.progress;
    const double phase = ember.phase;
    EmberPose pose;
    pose.translation = {CAMPFIRE_X + static_cast<float>(std::sin(1.3 * elapsed + phase)) * 0.1f * p,
                        ground + 0.35f + 1.7f * p,
                        CAMPFIRE_Z + static_cast<float>(std::cos(1.3 * phase + 1.7 * elapsed)) * 0.08f * p};
    pose.scale = 1.0f - 0.7f * p;
    pose.color = Color::srgb(1.0f, 0.5f + 0.3f * (1.0f - p), 0.1f, 0.9f * (1.0f - p));
    return pose;
}

void spawn_campfire_at(engine::Commands& commands, engine::Assets<engine::Mesh>& meshes,
                       engine::Assets<FireMaterial>& fire, engine::Assets<StandardMaterial>& materials,
                       const WorldAssets& assets) {
    const float h = campfire_ground();
    commands.spawn(engine::SceneRoot{assets.campfire}, Transform::from_xyz(CAMPFIRE_X, h, CAMPFIRE_Z),
                   Visibility::Inherited, GameEntity{}, MapEntity{});

    struct Flame {
        float radius, height, lift;
    };
    // flame_mesh starts at y = 0, so lift raises the whole cone: the tips end 1.25 and 0.73 above
    // the ground.
    for (const Flame& f : {Flame{0.34f, 1.15f, 0.1f}, Flame{0.2f, 0.65f, 0.08f}}) {
        auto mesh = meshes.add(flame_mesh(f.radius, f.height));
        auto material = fire.add(FireMaterial{});
        commands.spawn(engine::Mesh3d{mesh.get()}, FireMaterial3d{material},
                       Transform::from_xyz(CAMPFIRE_X, h + f.lift, CAMPFIRE_Z), Visibility::Inherited, GameEntity{},
                       MapEntity{});
    }

    commands.spawn(FireLight{}, fire_light(), Transform::from_xyz(CAMPFIRE_X, h + 1.1f, CAMPFIRE_Z),
                   Visibility::Inherited, GameEntity{}, MapEntity{});

    for (int i = 0; i < EMBER_COUNT; ++i) {
        auto mesh = meshes.add(engine::cuboid_mesh(EMBER_EDGE, EMBER_EDGE, EMBER_EDGE));
        // One material per ember: animate_campfire writes base_color through it, so a shared one
        // would give all six the last ember's colour.
        auto material = materials.add(ember_material());
        // Spreads the embers over the cycle: i = 3 starts at progress 0.5 with phase 7.2.
        const Ember ember{static_cast<float>(i) / static_cast<float>(EMBER_COUNT), static_cast<float>(i) * 2.4f};
        commands.spawn(ember, engine::Mesh3d{mesh.get()}, engine::MeshMaterial3d{material.get()},
                       Transform::from_xyz(CAMPFIRE_X, h, CAMPFIRE_Z), Visibility::Inherited, GameEntity{},
                       MapEntity{});
    }
}

void animate_campfire(World& world) {
    const engine::Time* time = world.get_resource<engine::Time>();
    if (time == nullptr) return;
    const double t = time->elapsed_secs_f64();
    const float dt = time->delta_secs();

    const float intensity = fire_intensity(t);
    for (Mut<engine::PointLight> light : world.query<Mut<engine::PointLight>>(engine::With<FireLight>{})) {
        if (light.get().intensity != intensity) light->intensity = intensity;
    }

    const float h = campfire_ground();
    for (auto [ember, transform, material] : world.query<Mut<Ember>, Mut<Transform>, const engine::MeshMaterial3d*>()) {
        Ember next = ember.get();
        advance_ember(next, dt);
        ember.set_if_neq(next);
        const EmberPose pose = ember_pose(next, t, h);
        transform.set_if_neq(transform.get().with_translation(pose.translation).with_scale(glm::vec3(pose.scale)));
        // Recoloured every frame; an ember without its material still moves.
        if (material != nullptr && material->material) material->material->base_color = pose.color;
    }
}

}  // namespace world
