// The world plugin headless: lights on entering the game, the map built from
// the snapshot, map changes, the teardown, and which systems run where.
#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/app/app.hpp"
#include "engine/asset/scene.hpp"
#include "engine/platform/env.hpp"
#include "engine/render/light.hpp"
#include "engine/render/render_plugin.hpp"
#include "map.hpp"
#include "state.hpp"
#include "support/world_app.hpp"
#include "ui/hud/admin.hpp"
#include "ui/hud/hud_state.hpp"
#include "ui/widgets.hpp"
#include "world/assets.hpp"
#include "world/camera.hpp"
#include "world/campfire.hpp"
#include "world/chest.hpp"
#include "world/input.hpp"
#include "world/mod.hpp"
#include "world/portal.hpp"
#include "world/rig_debug.hpp"
#include "world/target_ring.hpp"

using namespace engine;
using proto::MapId;
using world::EntityId;
using world::GameEntity;
using world::MapEntity;

namespace {

// Compares each component with an absolute tolerance. The default of 1e-3 suits direction vectors
// written to three decimals; callers with nearly exact values pass a tighter one, such as 1e-6 for
// a rotated unit axis.
void expect_lifecycle_near(glm::vec3 a, glm::vec3 b, float eps = 1e-3f) {
    EXPECT_NEAR(a.x, b.x, eps);
    EXPECT_NEAR(a.y, b.y, eps);
    EXPECT_NEAR(a.z, b.z, eps);
}

// Records the names of the systems run in each frame.
struct SystemLog : SpanObserver {
    // A set, so a system that runs several times in a frame counts once, and the order of
    // execution is not kept. Ordering is checked separately, through system_order().
    std::set<std::string> ran;
    // Spans of other kinds are dropped, so a lookup by name cannot match something that is not a
    // system.
    void on_span(const Span& s) override {
        if (s.kind == SpanKind::System) ran.emplace(s.name);
    }
};

// Drives the app one frame at a time. go() requests a state and runs a frame, snapshot() only
// writes WorldState, and frame() lets the systems react to it, so a test calls snapshot() and then
// frame() before it looks at the map. The finders below read the world afresh on each call, and
// their results go stale once the map or the state changes.
class WorldApp {
public:
    // The label and admin resources go in before the plugin's first frame, so the teardown has
    // them to reset. The observer is registered before that frame too, and the frame itself leaves
    // the app settled in its starting state before a test calls go().
    WorldApp() {
        fixture::add_world(app);
        World& w = app.world();
        w.init_resource<hud::WorldLabels>();
        w.init_resource<hud::admin::AdminState>();
        app.add_plugin(world::WorldPlugin{});
        app.add_span_observer(log);
        app.update();
    }

    // The requested state is entered within the one frame run here, so callers can check what
    // entering or leaving did straight afterwards. The log then covers the frame of the
    // transition, not a steady frame in the new state.
    void go(AppState s) {
        app.world().resource_mut<NextState<AppState>>().set(s);
        frame();
    }
    // Clearing first makes the log describe the latest frame alone; otherwise systems from an
    // earlier state would still seem to run.
    void frame() {
        log->ran.clear();
        app.update();
    }
    // Changes the map id and leaves the rest of the snapshot as it was. Raising the revision marks
    // it as new data even when the map is the same, which is how a repeated snapshot is tested. No
    // frame runs here.
    void snapshot(MapId m) {
        auto& ws = app.world().resource_mut<WorldState>();
        ws.snapshot.map_id = m;
        ws.received = true;
        ++ws.revision;
    }

    // Copies the matches into a vector, so a test can keep them across a despawn, index them or
    // compare two moments. They stand in query order, which the light tests rely on when they take
    // index 0 as the sun.
    template <class... Fs>
    std::vector<Entity> entities(Fs... filters) {
        std::vector<Entity> out;
        for (Entity e : app.world().query<Entity>(filters...)) out.push_back(e);
        return out;
    }
    // A chest is recognised by which alternative its EntityId holds, since mobs and other
    // identified entities carry the same component.
    std::vector<Entity> chests() {
        std::vector<Entity> out;
        for (auto [e, id] : app.world().query<Entity, const EntityId&>()) {
            if (std::holds_alternative<EntityId::Chest>(id.value)) out.push_back(e);
        }
        return out;
    }
    std::vector<Entity> scene_roots() { return entities(With<SceneRoot, MapEntity>{}); }
    // The map's portals, not the gallery's.
    std::vector<Entity> portal_surfaces() { return entities(With<world::PortalMaterial3d, MapEntity>{}); }
    // The portals' lights: not the campfire's, nor the gallery's (which hang
    // below their exhibits).
    std::vector<Entity> point_lights() { return entities(With<PointLight, MapEntity>{}, Without<world::FireLight>{}); }
    // No MapEntity filter here: these lights belong to the game session and outlive a change of
    // map.
    std::vector<Entity> sun_and_fill() { return entities(With<DirectionalLight>{}); }

    App app;
    // Initialised before the constructor body runs, which hands this same object to the app. The
    // tests therefore read the very set that the observer fills.
    std::shared_ptr<SystemLog> log = std::make_shared<SystemLog>();
};

}  // namespace

// Follows the lights through entering, leaving and re-entering the game, so both a missing cleanup
// and a repeated spawn would show in the counts.
TEST(WorldLifecycle, EnteringGameLightsTheWorldOnce) {
    WorldApp t;
    EXPECT_TRUE(t.sun_and_fill().empty());
    t.go(AppState::Game);

    // Before any snapshot only the two lights and the target ring exist.
    ASSERT_EQ(t.entities(With<GameEntity>{}, Without<world::TargetRing>{}).size(), 2u);
    EXPECT_TRUE(t.entities(With<MapEntity>{}).empty());

    World& w = t.app.world();
    const auto lights = t.sun_and_fill();
    // The count is asserted before indexing. The sun is expected first and the fill second, so a
    // change in spawn order would swap the two and fail the values below.
    ASSERT_EQ(lights.size(), 2u);
    const DirectionalLight& sun = *w.get<DirectionalLight>(lights[0]);
    EXPECT_EQ(sun.color, Color::srgb(1.0f, 0.87f, 0.70f));
    EXPECT_EQ(sun.illuminance, 5500.0f);
    EXPECT_TRUE(sun.shadows_enabled);
    EXPECT_EQ(sun.shadow_depth_bias, 0.02f);
    EXPECT_EQ(sun.shadow_normal_bias, 1.8f);
    const auto* cascade = w.get<engine::CascadeShadowConfig>(lights[0]);
    ASSERT_NE(cascade, nullptr);
    EXPECT_EQ(cascade->num_cascades, 1u);
    EXPECT_EQ(cascade->minimum_distance, 0.1f);
    EXPECT_EQ(cascade->maximum_distance, 90.0f);
    EXPECT_EQ(cascade->first_cascade_far_bound, 10.0f);
    EXPECT_EQ(cascade->overlap_proportion, 0.2f);
    // The direction in which the light travels: downward, toward +x and −z. It is a unit vector,
    // as 0.351² + 0.783² + 0.513² is about 1.
    expect_lifecycle_near(w.get<Transform>(lights[0])->forward(), {0.351f, -0.783f, -0.513f});
    // Without this marker the sun survives a map switch, which removes the entities that carry it.
    EXPECT_FALSE(w.has<MapEntity>(lights[0]));

    const DirectionalLight& fill = *w.get<DirectionalLight>(lights[1]);
    EXPECT_EQ(fill.color, Color::srgb(0.55f, 0.63f, 0.80f));
    EXPECT_EQ(fill.illuminance, 1300.0f);
    EXPECT_FALSE(fill.shadows_enabled);
    EXPECT_FALSE(w.has<engine::CascadeShadowConfig>(lights[1]));
    // Seen from above, the fill runs almost opposite to the sun: (−0.593, 0.647) against (0.351,
    // −0.513) gives a cosine near −0.99. It therefore reaches the sides that the sun leaves dark.
    expect_lifecycle_near(w.get<Transform>(lights[1])->forward(), {-0.593f, -0.479f, 0.647f});

    const AmbientLight& ambient = w.resource<AmbientLight>();
    EXPECT_EQ(ambient.color, Color::srgb(0.30f, 0.36f, 0.48f));
    EXPECT_EQ(ambient.brightness, 70.0f);

    // Leaving and coming back gives two new lights, not four; the ambient light stays.
    t.go(AppState::Characters);
    // The lights are entities of the game and go with it, while the ambient light is a resource
    // and keeps its value.
    EXPECT_TRUE(t.sun_and_fill().empty());
    EXPECT_EQ(w.resource<AmbientLight>().brightness, 70.0f);
    t.go(AppState::Game);
    EXPECT_EQ(t.sun_and_fill().size(), 2u);
    // A further frame in the same state shows that the lights are spawned on entry and not once
    // per frame.
    t.frame();
    EXPECT_EQ(t.sun_and_fill().size(), 2u);
}

TEST(WorldLifecycle, FirstSnapshotBuildsMain) {
    WorldApp t;
    t.go(AppState::Game);
    World& w = t.app.world();
    // A leftover target is set before the first map exists, so the step from no map to Main must
    // clear it just as a change between two maps does.
    w.resource_mut<CurrentTarget>() = CurrentTarget{proto::TargetType::Mob, "7"};
    t.snapshot(MapId::Main);
    t.frame();

    EXPECT_EQ(w.resource<CurrentMap>().map, MapId::Main);
    EXPECT_EQ(w.resource<CurrentTarget>().kind, proto::TargetType::None);
    EXPECT_EQ(w.resource<CurrentTarget>().id, "");

    // The campfire's model at the tile corner (160, 498).
    const auto fires = t.scene_roots();
    ASSERT_EQ(fires.size(), 1u);
    EXPECT_TRUE(w.get<SceneRoot>(fires[0])->scene == w.resource<world::WorldAssets>().campfire);
    EXPECT_EQ(w.get<Transform>(fires[0])->translation, glm::vec3(160.0f, map::ground_height(160.0f, 498.0f), 498.0f));
    EXPECT_TRUE(w.has<GameEntity>(fires[0]));

    // The chest: one root at the centre of tile (162, 502), 11 boxes and 11 shells.
    const auto chests = t.chests();
    ASSERT_EQ(chests.size(), 1u);
    const Entity chest = chests[0];
    const float h = map::ground_height(162.5f, 502.5f);
    EXPECT_EQ(w.get<Transform>(chest)->translation, glm::vec3(162.5f, h, 502.5f));
    // The target position starts equal to the drawn position, so the chest has no distance to
    // cover after it appears.
    EXPECT_EQ(w.get<world::RenderTarget>(chest)->pos, w.get<Transform>(chest)->translation);
    // The w component comes first, so this is the identity rotation: the chest is not turned, and
    // its lock plate stays on the +z side.
    EXPECT_EQ(w.get<Transform>(chest)->rotation, glm::quat(1, 0, 0, 0));
    EXPECT_TRUE(w.has<GameEntity>(chest) && w.has<MapEntity>(chest));
    EXPECT_EQ(*w.get<Visibility>(chest), Visibility::Inherited);
    const auto parts = w.children_of(chest);
    ASSERT_EQ(parts.size(), 22u);

    // Box then shell per part; the shell 1.07 times larger, shared outline material.
    std::set<const StandardMaterial*> part_materials;
    // The first shell's material serves as the reference. The loop below compares pointers with
    // it, so a shell with an equal but separate material would fail.
    const StandardMaterial* outline = w.get<MeshMaterial3d>(parts[1])->material.get();
    ASSERT_NE(outline, nullptr);
    EXPECT_TRUE(outline->unlit);
    // With front faces culled, only the far inner sides of the larger shell are drawn. They show
    // as a rim around the box; with back-face culling the shell would cover it.
    EXPECT_EQ(outline->cull_mode, Face::Front);
    EXPECT_EQ(outline->base_color, Color::srgb(0, 0, 0));
    // The eleven parts, front (+z) with the lock plate, written out here so
    // that a slip in the shipped table shows.
    struct Part {
        // Position is the box's centre relative to the chest root and size is its full extent. A
        // foot at y 0.05 with height 0.1 thus reaches from 0 to 0.1, standing exactly on the
        // ground.
        glm::vec3 position, size, srgb;
    };
    const glm::vec3 dark{0.30f, 0.18f, 0.07f}, body{0.44f, 0.28f, 0.12f}, band{0.16f, 0.10f, 0.05f},
        gold{0.85f, 0.62f, 0.16f};
    // The order matters, because row i is matched with children 2i and 2i + 1. The last row is the
    // lock plate: its front lies at 0.28 + 0.03 = 0.31, ahead of the lid's 0.27, so it is not
    // buried.
    const Part expected[] = {
        {{-0.3f, 0.05f, -0.19f}, {0.1f, 0.1f, 0.1f}, dark},   {{0.3f, 0.05f, -0.19f}, {0.1f, 0.1f, 0.1f}, dark},
        {{-0.3f, 0.05f, 0.19f}, {0.1f, 0.1f, 0.1f}, dark},    {{0.3f, 0.05f, 0.19f}, {0.1f, 0.1f, 0.1f}, dark},
        {{0.0f, 0.32f, 0.0f}, {0.8f, 0.42f, 0.5f}, body},     {{0.0f, 0.53f, 0.0f}, {0.82f, 0.05f, 0.52f}, band},
        {{0.0f, 0.62f, 0.0f}, {0.84f, 0.14f, 0.54f}, dark},   {{0.0f, 0.72f, 0.0f}, {0.6f, 0.1f, 0.4f}, dark},
        {{-0.26f, 0.42f, 0.0f}, {0.07f, 0.62f, 0.54f}, gold}, {{0.26f, 0.42f, 0.0f}, {0.07f, 0.62f, 0.54f}, gold},
        {{0.0f, 0.5f, 0.28f}, {0.12f, 0.16f, 0.06f}, gold},
    };
    // Row 0 reads children 0 and 1, and row 10 reads children 20 and 21, which uses up all 22.
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        const Part& p = expected[i];
        const Entity box = parts[2 * i];
        const Entity shell = parts[2 * i + 1];
        EXPECT_EQ(w.get<Transform>(box)->translation, p.position) << i;
        EXPECT_EQ(w.get<Transform>(shell)->translation, p.position) << i;
        const Mesh& bm = *w.get<Mesh3d>(box)->mesh;
        const Mesh& sm = *w.get<Mesh3d>(shell)->mesh;
        EXPECT_NE(&bm, &sm);
        // Starting far below any real coordinate lets the first vertex replace the value. For a
        // box centred on its own origin, the largest corner is half its size.
        glm::vec3 bmax(-1e9f), smax(-1e9f);
        for (const auto& v : bm.positions) bmax = glm::max(bmax, v);
        for (const auto& v : sm.positions) smax = glm::max(smax, v);
        expect_lifecycle_near(bmax, p.size / 2.0f, 1e-5f);
        // The growth is in the shell's vertices. For the body, 0.8 wide, the box ends at x = 0.4
        // and the shell at 0.8 × 0.535 = 0.428, leaving a rim of 0.028 on that side.
        expect_lifecycle_near(smax, p.size * (1.07f / 2.0f), 1e-5f);
        const StandardMaterial* bmat = w.get<MeshMaterial3d>(box)->material.get();
        EXPECT_EQ(bmat->base_color, Color::srgb(p.srgb.r, p.srgb.g, p.srgb.b)) << i;
        EXPECT_EQ(bmat->perceptual_roughness, 0.9f);
        EXPECT_FALSE(bmat->unlit);
        EXPECT_EQ(bmat->cull_mode, Face::Back);
        part_materials.insert(bmat);
        EXPECT_EQ(w.get<MeshMaterial3d>(shell)->material.get(), outline) << i;
    }
    // The boxes use four colours between them, yet each must own its material, so that changing
    // one box's material leaves the others alone.
    EXPECT_EQ(part_materials.size(), 11u);

    // The portal faces +z, toward its arrival tile, its light 0.4 in front.
    const auto surfaces = t.portal_surfaces();
    ASSERT_EQ(surfaces.size(), 1u);
    const float ph = map::ground_height_at(MapId::Main, 160.5f, 331.5f);
    const Transform& st = *w.get<Transform>(surfaces[0]);
    EXPECT_EQ(st.translation, glm::vec3(160.5f, ph + 1.55f, 331.5f));
    expect_lifecycle_near(st.rotation * glm::vec3(0, 0, 1), {0, 0, 1}, 1e-6f);
    EXPECT_TRUE(w.has<GameEntity>(surfaces[0]) && w.has<MapEntity>(surfaces[0]));
    const auto lights = t.point_lights();
    ASSERT_EQ(lights.size(), 1u);
    // The height is 1.6 against 1.55 for the surface's centre, and z is 331.5 + 0.4 = 331.9. The
    // small tolerance absorbs rounding in those sums.
    expect_lifecycle_near(w.get<Transform>(lights[0])->translation, {160.5f, ph + 1.6f, 331.9f}, 1e-4f);
    const PointLight& pl = *w.get<PointLight>(lights[0]);
    EXPECT_EQ(pl.color, Color::srgb(0.30f, 0.36f, 1.0f));
    EXPECT_EQ(pl.intensity, 22000.0f);
    EXPECT_EQ(pl.range, 16.0f);
    EXPECT_EQ(pl.radius, 0.6f);
    EXPECT_FALSE(pl.shadows_enabled);
    EXPECT_TRUE(w.has<MapEntity>(lights[0]));

    // The surface: 1.8 × 3.0, its lower edge 0.05 above the ground.
    const Mesh& rect = *w.get<Mesh3d>(surfaces[0])->mesh;
    // The bounds start inverted, so the first vertex sets both of them.
    glm::vec3 lo(1e9f), hi(-1e9f);
    for (const auto& v : rect.positions) {
        lo = glm::min(lo, v);
        hi = glm::max(hi, v);
    }
    expect_lifecycle_near(hi - lo, {1.8f, 3.0f, 0.0f}, 1e-6f);
    // The centre is 1.55 above the ground and half the height is 1.5, which leaves the 0.05 gap.
    // Adding the local minimum to the translation is enough, because the surface is not tilted.
    EXPECT_NEAR(st.translation.y + lo.y - ph, 0.05f, 1e-4f);

    // A snapshot of the same map changes nothing.
    const auto before = t.entities(With<MapEntity>{});
    t.snapshot(MapId::Main);
    t.frame();
    t.frame();
    // Compares the entities themselves and not just their number, after two frames, so a rebuild
    // that came one frame late would be noticed as well.
    EXPECT_EQ(t.entities(With<MapEntity>{}), before);
    EXPECT_FALSE(t.log->ran.empty());
}

TEST(WorldLifecycle, RemoteIsleReplacesEveryMapEntity) {
    WorldApp t;
    t.go(AppState::Game);
    World& w = t.app.world();
    t.snapshot(MapId::Main);
    t.frame();
    // A synced entity stand-in with a child, and game state the switch resets.
    const Entity synced = w.spawn(GameEntity{}, MapEntity{}, EntityId{EntityId::Mob{4}});
    // The child has no MapEntity of its own, so it can only disappear together with its parent.
    const Entity child = w.spawn_child(synced, Transform{});
    // Belongs to the game but not to the map, so the switch must leave it alive.
    const Entity hud = w.spawn(GameEntity{});
    w.resource_mut<world::PavedTiles>().tiles.insert({1, 2});
    w.resource_mut<world::PropBake>().baked = true;
    w.resource_mut<CurrentTarget>() = CurrentTarget{proto::TargetType::Player, "a:b"};
    const auto old_map = t.entities(With<MapEntity>{});
    const auto chest_parts = w.children_of(t.chests().at(0));
    // Copied before the switch, because the chest whose children these are no longer exists when
    // they are checked.
    const std::vector<Entity> old_parts(chest_parts.begin(), chest_parts.end());

    t.snapshot(MapId::RemoteIsle);
    t.frame();

    // Checks the old entities one by one: a query that finds no chest would not prove that they
    // were despawned.
    for (Entity e : old_map) EXPECT_FALSE(w.alive(e));
    for (Entity e : old_parts) EXPECT_FALSE(w.alive(e));
    EXPECT_FALSE(w.alive(child));
    EXPECT_TRUE(w.alive(hud));
    EXPECT_EQ(t.sun_and_fill().size(), 2u);
    EXPECT_TRUE(t.chests().empty());
    EXPECT_TRUE(t.scene_roots().empty());  // no campfire
    EXPECT_EQ(w.resource<CurrentMap>().map, MapId::RemoteIsle);
    EXPECT_EQ(w.resource<CurrentTarget>().kind, proto::TargetType::None);
    EXPECT_TRUE(w.resource<CurrentTarget>().id.empty());
    EXPECT_TRUE(w.resource<world::PavedTiles>().tiles.empty());
    EXPECT_FALSE(w.resource<world::PropBake>().baked);

    // Its one portal faces −z, toward the arrival tile (96, 122).
    const auto surfaces = t.portal_surfaces();
    ASSERT_EQ(surfaces.size(), 1u);
    const float ph = map::ground_height_at(MapId::RemoteIsle, 96.5f, 124.5f);
    const Transform& st = *w.get<Transform>(surfaces[0]);
    EXPECT_EQ(st.translation, glm::vec3(96.5f, ph + 1.55f, 124.5f));
    expect_lifecycle_near(st.rotation * glm::vec3(0, 0, 1), {0, 0, -1}, 1e-6f);
    const auto lights = t.point_lights();
    ASSERT_EQ(lights.size(), 1u);
    // Turned by half a circle, the offset in front of the surface points to −z: 124.5 − 0.4 =
    // 124.1. A light placed without regard to the facing would end up behind the portal at 124.9.
    expect_lifecycle_near(w.get<Transform>(lights[0])->translation, {96.5f, ph + 1.6f, 124.1f}, 1e-4f);

    // Back to Main: the chest returns with new parts.
    t.snapshot(MapId::Main);
    t.frame();
    ASSERT_EQ(t.chests().size(), 1u);
    EXPECT_EQ(w.children_of(t.chests()[0]).size(), 22u);
    EXPECT_EQ(t.portal_surfaces().size(), 1u);
}

// The result is a yaw in radians: 0 keeps the front at +z and π turns it to −z. The changed links
// are copies, so the shared table stays intact for other tests.
TEST(WorldLifecycle, PortalFacing) {
    ASSERT_EQ(map::PORTALS.size(), 2u);
    EXPECT_EQ(world::portal_facing(map::PORTALS[0]), 0.0f);                       // Main (160, 331)
    EXPECT_EQ(world::portal_facing(map::PORTALS[1]), std::numbers::pi_v<float>);  // RemoteIsle (96, 124)
    // The half turn needs the arrival tile close by and at smaller rows.
    map::PortalLink far = map::PORTALS[1];
    // The arrival tile is in row 122. A portal in row 127 is five rows away, which is too far for
    // the turn.
    far.y = 122 + 5;
    EXPECT_EQ(world::portal_facing(far), 0.0f);
    map::PortalLink near = map::PORTALS[1];
    // Four rows away still turns, so the limit lies between four and five.
    near.y = 122 + 4;
    EXPECT_EQ(world::portal_facing(near), std::numbers::pi_v<float>);
    map::PortalLink behind = map::PORTALS[1];
    // Here the arrival row is the larger one, 122 against 121, so +z already points toward it and
    // no turn is needed.
    behind.y = 121;
    EXPECT_EQ(world::portal_facing(behind), 0.0f);
}

// Each piece of state gets a value other than its reset value before the game is left, so a
// forgotten reset cannot pass by accident.
TEST(WorldLifecycle, TeardownResetsTheGameState) {
    WorldApp t;
    t.go(AppState::Game);
    World& w = t.app.world();
    t.snapshot(MapId::Main);
    t.frame();
    ASSERT_FALSE(t.chests().empty());

    const Entity ghost = w.spawn(GameEntity{});
    const Entity menu = w.spawn(Transform{});  // not part of the game
    w.resource_mut<world::camera::CameraZoom>().value = 0.5f;
    w.resource_mut<world::input::MoveInput>() = world::input::MoveInput{{1.0f, -1.0f}, true};
    w.resource_mut<world::PavedTiles>().tiles.insert({3, 4});
    w.resource_mut<world::PropBake>().baked = true;
    w.resource_mut<world::input::PlacingDeed>() =
        world::input::PlacingDeed{ghost, menu, proto::HouseKind::Tavern, true, true, proto::HouseFacing::East};
    w.resource_mut<hud::WorldLabels>().labels[EntityId{EntityId::Chest{}}] = menu;
    w.resource_mut<SelectedHouse>().tile = {{10, 20}};
    // The two fields are treated differently: the first keeps its 2 through the teardown, while
    // the second must become NONE_BUILT.
    w.resource_mut<hud::admin::AdminState>() = hud::admin::AdminState{2, 2};
    w.resource_mut<TextFocus>().field = menu;
    w.resource_mut<CurrentTarget>() = CurrentTarget{proto::TargetType::Npc, "vendor"};

    t.go(AppState::Settings);

    EXPECT_TRUE(t.entities(With<GameEntity>{}).empty());
    EXPECT_FALSE(w.alive(ghost));
    EXPECT_TRUE(w.alive(menu));
    // This reset is what lets the map come back. If Main were still recorded as current, the kept
    // snapshot would count as the same map and nothing would be built on return.
    EXPECT_FALSE(w.resource<CurrentMap>().map.has_value());
    EXPECT_FALSE(w.resource<world::PropBake>().baked);
    EXPECT_EQ(w.resource<world::camera::CameraZoom>().value, 1.0f);
    EXPECT_EQ(w.resource<world::input::MoveInput>().dir, world::input::WorldXZ{});
    EXPECT_TRUE(w.resource<world::input::MoveInput>().running);  // the run toggle stays
    EXPECT_TRUE(w.resource<world::PavedTiles>().tiles.empty());
    EXPECT_EQ(w.resource<world::input::PlacingDeed>(), world::input::PlacingDeed{});
    EXPECT_TRUE(w.resource<hud::WorldLabels>().labels.empty());
    EXPECT_FALSE(w.resource<SelectedHouse>().tile.has_value());
    EXPECT_EQ(w.resource<hud::admin::AdminState>(), (hud::admin::AdminState{2, hud::admin::AdminState::NONE_BUILT}));
    EXPECT_FALSE(w.resource<TextFocus>().field.has_value());
    // Left to the HUD's own teardown.
    EXPECT_EQ(w.resource<CurrentTarget>().id, "vendor");
    EXPECT_EQ(w.resource<AmbientLight>().brightness, 70.0f);
    EXPECT_TRUE(w.resource<WorldState>().received);

    // Coming back with the kept snapshot rebuilds the map at once.
    t.go(AppState::Game);
    // No snapshot() call precedes this: the one kept in WorldState is picked up in the very frame
    // that enters the game.
    EXPECT_EQ(t.chests().size(), 1u);
    EXPECT_EQ(t.portal_surfaces().size(), 1u);
    EXPECT_EQ(t.sun_and_fill().size(), 2u);
    EXPECT_EQ(w.resource<CurrentMap>().map, MapId::Main);
}

// A teardown in an application without the HUD's and admin's resources
// resets what is there and does not stop the program.
TEST(WorldLifecycle, TeardownWithoutOptionalResources) {
    // A bare app is used because WorldApp adds the label and admin resources. Starting directly in
    // Game means that the later change to Intro counts as leaving the game.
    App app;
    app.init_state(AppState::Game);
    app.world().init_resource<WorldState>();
    app.add_plugin(world::WorldPlugin{});
    app.update();
    // Any value other than 1 would do: its return to 1 proves that the teardown ran, and that it
    // was not merely skipped for want of the other resources.
    app.world().resource_mut<world::camera::CameraZoom>().value = 1.5f;
    app.world().resource_mut<NextState<AppState>>().set(AppState::Intro);
    app.update();
    EXPECT_EQ(app.world().resource<world::camera::CameraZoom>().value, 1.0f);
    EXPECT_EQ(app.world().query<Entity>(With<GameEntity>{}).count(), 0u);
}

TEST(WorldLifecycle, SystemsRunInTheirStates) {
    const std::vector<std::string> gear = {"weapon_attach_system",  "worn_prune_system",    "wear_spawn_system",
                                           "skinned_attach_system", "armor_tweak_system",   "look_cosmetics_system",
                                           "look_tint_system",      "look_part_tint_system"};
    const std::vector<std::string> rig = {"rig_debug_input",      "rig_debug_hint",   "rig_debug_report",
                                          "rig_debug_attack_env", "rig_debug_freeze", "rig_debug_draw"};
    const std::vector<std::string> game_only = {
        "map_switch_system",    "sync_entities",        "lerp_to_target",     "corpse_tumble_system",
        "corpse_ground_system", "trigger_attack_anims", "camera_follow",      "camera_zoom",
        "charview_orbit",       "merge_props",          "rebake_house_paths", "movement_input",
        "pick_system",          "placement_system",     "animate_campfire",   "update_target_ring"};
    const std::vector<std::string> everywhere = {"assemble_skybox", "spin_system", "gallery_labels_system"};

    WorldApp t;
    auto ran = [&](const std::string& name) { return t.log->ran.count(name) == 1; };
    // One flag for each group of systems. A false flag is checked as strictly as a true one, so a
    // system that runs in too many states fails too.
    struct Case {
        AppState state;
        bool walks, gear, rig, game;
    };
    // The debug group separates the two character screens: it runs in Characters but not in
    // CreateCharacter, although both animate walks and handle gear.
    const Case cases[] = {
        {AppState::Intro, false, false, false, false},         {AppState::Characters, true, true, true, false},
        {AppState::CreateCharacter, true, true, false, false}, {AppState::Game, true, true, true, true},
        {AppState::Settings, false, false, false, false},
    };
    for (const Case& c : cases) {
        t.go(c.state);
        // A second frame replaces the log of the transition, leaving one that lies wholly within
        // the state. The test gives no snapshot, so the game's systems are expected to run even
        // before a map is built.
        t.frame();
        const std::string where(app_state_name(c.state));
        EXPECT_EQ(ran("animate_walks"), c.walks) << where;
        for (const auto& n : gear) EXPECT_EQ(ran(n), c.gear) << where << " " << n;
        for (const auto& n : rig) EXPECT_EQ(ran(n), c.rig) << where << " " << n;
        for (const auto& n : game_only) EXPECT_EQ(ran(n), c.game) << where << " " << n;
        for (const auto& n : everywhere) EXPECT_TRUE(ran(n)) << where << " " << n;
    }
}

// Uses a bare app with the world plugin alone, so an ordering that names a system from elsewhere
// would be reported by finish() instead of being satisfied by another plugin.
TEST(WorldLifecycle, DeclaredOrderings) {
    // The world's own orderings bind on their own: nothing they name is missing.
    App app;
    app.init_state(AppState::Game);
    app.add_plugin(world::WorldPlugin{});
    EXPECT_TRUE(app.finish()) << ::testing::PrintToString(app.build_errors());
    const auto order = app.system_order(Update);
    // Gives a system's index in the resolved order of Update, where a smaller index means that it
    // runs earlier.
    auto pos = [&](const char* name) { return std::find(order.begin(), order.end(), name) - order.begin(); };
    EXPECT_LT(pos("map_switch_system"), pos("sync_entities"));
    // What the map builders read is reset by the switch before they run.
    EXPECT_LT(pos("map_switch_system"), pos("merge_props"));
    // Both builders depend on state that the switch clears, the baked flag and the paved tiles. If
    // they ran first, they would work from the old map's values, and the reset would then discard
    // their result.
    EXPECT_LT(pos("map_switch_system"), pos("rebake_house_paths"));
    EXPECT_LT(pos("animate_walks"), pos("rig_debug_freeze"));
}

TEST(WorldLifecycle, RigDebugFromTheEnvironmentReplacesAnyValue) {
    struct Case {
        const char* rigdbg;  // nullptr: unset
        const char* pose_t;
        world::RigDebug expected;
    };
    // With the first variable unset, the pose time of 0.5 is ignored and the defaults hold. A time
    // that cannot be parsed, such as x, becomes 0, while 1e0 is read as 1. The word freeze sets
    // the second flag, but Freeze does not, so case matters.
    const Case cases[] = {
        {nullptr, "0.5", {}},
        {"", nullptr, {0.0f, true, false, false, false}},
        {"1", "0.25", {0.25f, true, false, false, false}},
        {"on,freeze", "x", {0.0f, true, true, false, false}},
        {"Freeze", "1e0", {1.0f, true, false, false, false}},
    };
    for (const Case& c : cases) {
        // Both variables are set or unset for every row, because the environment belongs to the
        // process and would otherwise carry over from the row before.
        if (c.rigdbg)
            set_env_var("PELMORA_RIGDBG", c.rigdbg);
        else
            unset_env_var("PELMORA_RIGDBG");
        if (c.pose_t)
            set_env_var("PELMORA_POSE_T", c.pose_t);
        else
            unset_env_var("PELMORA_POSE_T");
        EXPECT_EQ(world::rig_debug_from_env(), c.expected) << (c.rigdbg ? c.rigdbg : "(unset)");

        App app;
        // Every field differs from what the rows expect, so the plugin must replace the whole
        // resource; filling it in only when absent would fail.
        app.insert_resource(world::RigDebug{9.0f, true, true, true, true});
        app.add_plugin(world::WorldPlugin{});
        // Checked without running a frame: the environment is read while the plugin is being
        // added.
        EXPECT_EQ(app.world().resource<world::RigDebug>(), c.expected);
    }
    // Unset again so that later tests in the same process start without the debug settings.
    unset_env_var("PELMORA_RIGDBG");
    unset_env_var("PELMORA_POSE_T");
}

// The tile coordinates become x and z unchanged, fractions included, and y is the ground height of
// the given map at that point.
TEST(WorldLifecycle, TileToWorld) {
    const glm::vec3 p = world::tile_to_world(MapId::RemoteIsle, 96.5f, 124.5f);
    EXPECT_EQ(p, glm::vec3(96.5f, map::ground_height_at(MapId::RemoteIsle, 96.5f, 124.5f), 124.5f));
    // A point outside the map still gets a defined height, so callers need no bounds check before
    // converting.
    EXPECT_EQ(world::tile_to_world(MapId::Main, -5.0f, -5.0f).y, -0.8f);  // off the map
}
