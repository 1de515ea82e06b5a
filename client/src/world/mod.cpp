/*
 * Registers the world's resources and systems and carries out the changes of scene: entering the
 * game, leaving it and switching maps. The lights are spawned on entry with the tag GameEntity, by
 * which leaving the game finds what to despawn. Map contents are rebuilt when the snapshot's map
 * differs from CurrentMap; leaving clears CurrentMap, and that makes the next entry build its map
 * again. Spawns and despawns go through the command queue, so they take effect later than the
 * call. The hash at the end combines the kind of an EntityId with its payload.
 */
#include "world/mod.hpp"

#include <functional>
#include <string>
#include <vector>

#include <glm/gtc/quaternion.hpp>

#include "engine/app/app.hpp"
#include "engine/asset/scene.hpp"
#include "engine/ecs/components.hpp"
#include "engine/ecs/world.hpp"
#include "engine/render/light.hpp"
#include "engine/render/render_plugin.hpp"
#include "map.hpp"
#include "state.hpp"
#include "ui/hud/admin.hpp"
#include "ui/hud/hud_state.hpp"
#include "ui/widgets.hpp"
#include "world/anim.hpp"
#include "world/assets.hpp"
#include "world/camera.hpp"
#include "world/campfire.hpp"
#include "world/chest.hpp"
#include "world/entities.hpp"
#include "world/input.hpp"
#include "world/portal.hpp"
#include "world/portal_gallery.hpp"
#include "world/rig_debug.hpp"
#include "world/skybox.hpp"
#include "world/target_ring.hpp"
#include "world/terrain.hpp"
#include "world/weapon.hpp"

namespace world {

using camera::CameraZoom;
using camera::CharView;
using engine::Assets;
using engine::Color;
using engine::Entity;
using engine::Transform;
using engine::World;
using input::KeyboardCaptured;
using input::MoveInput;
using input::PickResult;
using input::PlacingDeed;

namespace {

// Euler angles applied in the order Y, X, Z.
glm::quat euler_yxz(float y, float x, float z) {
    // The rightmost factor acts on a vector first, so z is applied, then x, then y. Swapping the
    // factors would change the direction of the lights below.
    return glm::angleAxis(y, glm::vec3(0, 1, 0)) * glm::angleAxis(x, glm::vec3(1, 0, 0)) *
           glm::angleAxis(z, glm::vec3(0, 0, 1));
}

// Runs f on the resource when the application has it.
template <class T, class F>
void with_resource(World& world, F&& f) {
    // A missing resource is skipped, so teardown and map switch also work in an application that
    // lacks some of the HUD's resources.
    if (auto r = world.get_resource_mut<T>()) f(r.get_mut());
}

}  // namespace

// ---------------------------------------------------------------- plugin ---

void WorldPlugin::build(engine::App& app) const {
    using engine::group;
    using engine::in_state;
    using engine::system;

    // 1. Units, then the water material.
    app.add_plugins(CampfirePlugin{}, PortalPlugin{}, PortalGalleryPlugin{}, TargetRingPlugin{});
    app.add_plugin(WaterMaterialPlugin{});

    // 2. Resources of input, camera and gear, unless they exist.
    app.init_resource<CameraZoom>();
    app.init_resource<CurrentMap>();
    app.init_resource<CharView>();
    app.init_resource<MoveInput>();
    app.init_resource<KeyboardCaptured>();
    app.init_resource<PickResult>();
    app.init_resource<PlacingDeed>();
    app.init_resource<WeaponGrip>();
    app.init_resource<ShieldGrip>();
    app.init_resource<DaggerGrip>();
    app.init_resource<HeldGrips>();
    app.init_resource<WornGrips>();
    app.init_resource<ArmorTweaks>();
    app.init_resource<ArmorOriginals>();
    app.init_resource<ArmorApplied>();

    // 3. The environment is read here, once per run, whatever was there before.
    app.insert_resource(rig_debug_from_env());

    // 4. Environment resources.
    app.init_resource<PropBake>();
    app.init_resource<PavedTiles>();
    // The faces are built from the world, which a plain init_resource call does not express, so
    // the check for an existing resource is made by hand. Faces inserted beforehand are kept.
    if (!app.world().contains_resource<SkyboxFaces>()) app.insert_resource(SkyboxFaces::from_world(app.world()));

    // The stores the map builders fill; the asset loader normally made them already.
    app.init_resource<Assets<engine::Mesh>>();
    app.init_resource<Assets<engine::StandardMaterial>>();
    app.init_resource<Assets<engine::Image>>();
    app.init_resource<PendingTextures>();

    // 5. Start-up.
    app.add_systems(engine::Startup, system("init_world_assets", init_world_assets),
                    system("setup_camera", camera::setup_camera));

    // 6. Every state.
    app.add_systems(engine::Update, system("assemble_skybox", assemble_skybox),
                    system("bind_loaded_textures", bind_loaded_textures));

    // 7. Entering and leaving the game.
    app.add_systems(engine::OnEnter(AppState::Game), system("setup_game", setup_game));
    app.add_systems(engine::OnExit(AppState::Game), system("teardown_game", teardown_game));

    // 8. The map first, so that its despawns are applied before the sync.
    app.add_systems(
        engine::Update,
        system("map_switch_system", map_switch_system).before("sync_entities").run_if(in_state(AppState::Game)));

    // One fixed order, so that what a gear system hands on (stems, pieces,
    // outfits) is always taken up by the next ones in the same frame.
    auto gear = [] {
        // A function returns the chain because it is registered three times below, for the game
        // and for both character previews. The application is in one state at a time, so one of
        // these registrations runs in a frame.
        return engine::chain(system("weapon_attach_system", weapon::weapon_attach_system),
                             system("look_cosmetics_system", weapon::look_cosmetics_system),
                             system("wear_spawn_system", weapon::wear_spawn_system),
                             system("skinned_attach_system", weapon::skinned_attach_system),
                             system("worn_prune_system", weapon::worn_prune_system),
                             system("armor_tweak_system", weapon::armor_tweak_system),
                             system("look_tint_system", weapon::look_tint_system),
                             system("look_part_tint_system", weapon::look_part_tint_system));
    };
    // Registered for the same three states as the gear chain; the set gives other systems a name
    // to order themselves against.
    auto walks = [] { return system("animate_walks", anim::animate_walks).in_set(AnimSystems); };

    // 9. The game's systems, unordered but for the declared pairs.
    app.add_systems(
        engine::Update,
        group(system("sync_entities", entities::sync_entities), system("lerp_to_target", entities::lerp_to_target),
              system("corpse_tumble_system", entities::corpse_tumble_system),
              system("corpse_ground_system", entities::corpse_ground_system), walks(),
              system("trigger_attack_anims", anim::trigger_attack_anims),
              system("camera_follow", camera::camera_follow), system("camera_zoom", camera::camera_zoom),
              system("charview_orbit", camera::charview_orbit),
              system("merge_props", MergeProps{}).after("map_switch_system"),
              system("rebake_house_paths", RebakeHousePaths{}).after("map_switch_system"), gear(), rig_debug_systems(),
              system("movement_input", input::movement_input), system("pick_system", input::pick_system),
              system("placement_system", input::placement_system))
            .run_if(in_state(AppState::Game)));

    // 10. The character-list preview.
    app.add_systems(engine::Update, group(walks(), gear(), rig_debug_systems()).run_if(in_state(AppState::Characters)));

    // 11. The creation preview, without the rig debug overlay.
    app.add_systems(engine::Update, group(walks(), gear()).run_if(in_state(AppState::CreateCharacter)));
}

// ------------------------------------------------------------- lifecycle ---

glm::vec3 tile_to_world(proto::MapId map, float x, float z) { return {x, map::ground_height_at(map, x, z), z}; }

// A single cascade spans view distances from 0.1 to 90, so the sun's shadow map is not split by
// distance.
engine::CascadeShadowConfig sun_cascade() {
    engine::CascadeShadowConfig c;
    c.num_cascades = 1;
    c.minimum_distance = 0.1f;
    c.maximum_distance = 90.0f;
    c.first_cascade_far_bound = 10.0f;
    c.overlap_proportion = 0.2f;
    return c;
}

// Makes a warm key light with shadows and a bluish fill light without, at about a quarter of its
// strength (1300 against 5500). The entities are returned untagged, so the caller decides how long
// they live.
std::array<Entity, 2> spawn_scene_lights(engine::Commands& commands) {
    engine::DirectionalLight sun;
    sun.color = Color::srgb(1.0f, 0.87f, 0.70f);
    sun.illuminance = 5500.0f;
    sun.shadows_enabled = true;
    sun.shadow_depth_bias = 0.02f;
    sun.shadow_normal_bias = 1.8f;
    // The x angle of −0.9 tips a vector along −z down to y = sin(−0.9), about −0.78, roughly 52
    // degrees below the horizon; the yaw of −0.6 then turns it about the vertical.
    const Entity key = commands.spawn(sun, sun_cascade(), Transform::from_rotation(euler_yxz(-0.6f, -0.9f, 0.0f)));

    engine::DirectionalLight fill;
    fill.color = Color::srgb(0.55f, 0.63f, 0.80f);
    fill.illuminance = 1300.0f;
    fill.shadows_enabled = false;
    fill.shadow_depth_bias = 0.02f;
    fill.shadow_normal_bias = 1.8f;
    // The yaw differs from the key light's by 3.0 radians, about 172 degrees, so the fill comes
    // from nearly the opposite side.
    const Entity fill_light = commands.spawn(fill, Transform::from_rotation(euler_yxz(2.4f, -0.5f, 0.0f)));

    // Ambient light is a resource, not an entity, so the despawn by GameEntity in teardown_game
    // does not touch it.
    commands.insert_resource(engine::AmbientLight{Color::srgb(0.30f, 0.36f, 0.48f), 70.0f});
    return {key, fill_light};
}

void setup_game(World& world) {
    auto& commands = world.commands();
    // Without this tag the lights would outlive the game state, and the next entry would add a
    // second pair.
    for (Entity light : spawn_scene_lights(commands)) commands.entity(light).insert(GameEntity{});
}

void teardown_game(World& world) {
    // Must be cleared even if the player returns to the same map: map_switch_system does nothing
    // while the stored map equals the snapshot's.
    with_resource<CurrentMap>(world, [](CurrentMap& m) { m.map.reset(); });
    with_resource<PropBake>(world, [](PropBake& p) { p.reset(); });

    auto& commands = world.commands();
    // The despawns are queued, so the query is not disturbed while it is being walked.
    for (Entity e : world.query<Entity>(engine::With<GameEntity>{})) commands.entity(e).despawn();

    with_resource<CameraZoom>(world, [](CameraZoom& z) { z.value = 1.0f; });
    // Only the direction is cleared; the run toggle survives. With a zero direction, a key held on
    // the next entry counts as a change and is sent.
    with_resource<MoveInput>(world, [](MoveInput& m) { m.dir = input::WorldXZ{}; });
    with_resource<PavedTiles>(world, [](PavedTiles& p) { p.tiles.clear(); });
    // The ids of ghost and hint go with the rest. Both entities carry GameEntity and are despawned
    // above, so keeping the ids would leave them pointing at dead entities.
    with_resource<PlacingDeed>(world, [](PlacingDeed& p) { p = PlacingDeed{}; });
    with_resource<hud::WorldLabels>(world, [](hud::WorldLabels& l) { l.labels.clear(); });
    with_resource<SelectedHouse>(world, [](SelectedHouse& s) { s.tile.reset(); });
    with_resource<hud::admin::AdminState>(
        world, [](hud::admin::AdminState& a) { a.built = hud::admin::AdminState::NONE_BUILT; });
    with_resource<TextFocus>(world, [](TextFocus& f) { f.field.reset(); });
}

void map_switch_system(World& world) {
    const WorldState* state = world.get_resource<WorldState>();
    // Until a snapshot has been received, map_id says nothing about where the player is, so no map
    // is built from it.
    if (state == nullptr || !state->received) return;
    const proto::MapId m = state->snapshot.map_id;
    auto current = world.get_resource_mut<CurrentMap>();
    // The usual exit: the work below is done once per change of map. After teardown_game the
    // stored map is empty and equals no map, so the first run builds.
    if (!current || current.get().map == m) return;
    const WorldAssets* assets = world.get_resource<WorldAssets>();
    if (assets == nullptr) return;  // start-up has not run yet; next frame

    auto& commands = world.commands();
    // The old map's despawns are queued ahead of the new map's spawns. The new entities are not
    // caught by this query, because it finishes before they are requested.
    for (Entity e : world.query<Entity>(engine::With<MapEntity>{})) commands.entity(e).despawn();

    // These lookups take the stores as present; WorldPlugin::build creates those for meshes and
    // standard materials.
    auto& meshes = world.resource_mut<Assets<engine::Mesh>>();
    auto& materials = world.resource_mut<Assets<engine::StandardMaterial>>();
    auto& portals = world.resource_mut<Assets<PortalMaterial>>();
    spawn_terrain(commands, meshes, *assets, m);
    spawn_portals(commands, meshes, portals, m);
    // The main map gets the campfire and the chest; other maps get the gallery instead.
    if (m != proto::MapId::Main) {
        spawn_gallery(commands, meshes, materials, portals, world.resource_mut<Assets<PortalSurfaceMaterial>>());
    } else {
        spawn_campfire_at(commands, meshes, world.resource_mut<Assets<FireMaterial>>(), materials, *assets);
        spawn_chest_at(commands, meshes, materials);
    }

    // Baked props and paved tiles describe the map just removed. merge_props and
    // rebake_house_paths are ordered after this system, so they find the emptied state in the same
    // frame.
    with_resource<PropBake>(world, [](PropBake& p) { p.reset(); });
    with_resource<PavedTiles>(world, [](PavedTiles& p) { p.tiles.clear(); });
    // A target on the old map is dropped locally, without a message to the server.
    with_resource<CurrentTarget>(world, [](CurrentTarget& t) {
        t.kind = proto::TargetType::None;
        t.id.clear();
    });
    // Set last, so that a run which returned early for want of assets leaves the difference in
    // place and the switch is tried again.
    current->map = m;
}

// ---------------------------------------------------- neighbouring parts ---

std::size_t EntityIdHash::operator()(const EntityId& id) const noexcept {
    // The kind takes part because payloads overlap: mob 5 and corpse 5 have the same number and
    // would otherwise always collide.
    const std::size_t kind = id.value.index();
    // Tile coordinates are packed into 64 bits, x in the upper half and y in the lower. Both pass
    // through an unsigned 32-bit type first, or a negative y would spread its sign over x: (1, -1)
    // packs to 0x00000001FFFFFFFF. An alternative without a branch of its own gives 0 and is told
    // apart by its kind alone.
    const std::size_t payload = std::visit(
        [](const auto& v) -> std::size_t {
            using V = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<V, EntityId::Player>)
                return std::hash<std::string>{}(v.key);
            else if constexpr (std::is_same_v<V, EntityId::Npc>)
                return std::hash<std::string>{}(v.id);
            else if constexpr (std::is_same_v<V, EntityId::Mob> || std::is_same_v<V, EntityId::Corpse>)
                return std::hash<std::uint32_t>{}(v.id);
            else if constexpr (std::is_same_v<V, EntityId::Node> || std::is_same_v<V, EntityId::House>)
                return std::hash<std::uint64_t>{}((static_cast<std::uint64_t>(static_cast<std::uint32_t>(v.tx)) << 32) |
                                                  static_cast<std::uint32_t>(v.ty));
            else
                return 0;
        },
        id.value);
    // The multiplier is odd, so different kinds give different 64-bit products and spread over the
    // high bits as well. Kind 0 leaves the payload unchanged.
    return payload ^ (kind * 0x9E3779B97F4A7C15ull);
}

}  // namespace world
