// The target ring headless: its two meshes, what entering the game builds,
// and where, whether and in which colour it shows for each kind of target,
// through the world plugin frame by frame.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/app/app.hpp"
#include "engine/ecs/components.hpp"
#include "engine/render/light.hpp"
#include "engine/render/render_plugin.hpp"
#include "map.hpp"
#include "state.hpp"
#include "support/world_app.hpp"
#include "world/mod.hpp"
#include "world/target_ring.hpp"

using namespace engine;
using proto::TargetType;
using world::EntityId;
using world::RingMats;
using world::TargetRing;

namespace {

// Compared with exact equality after expect_at swaps in the alpha, so a tint changed in the world
// code has to be changed here to the same digits.
const Color RING_RED = Color::srgb(1.0f, 0.22f, 0.12f);
const Color RING_GREEN = Color::srgb(0.3f, 0.9f, 0.3f);
const Color AMBER = Color::srgb(1.0f, 0.78f, 0.2f);
const Color BLUE = Color::srgb(0.3f, 0.55f, 1.0f);

// Every triangle's face normal points up (counter-clockwise seen from above).
void expect_facing_up(const Mesh& m) {
    // The loop below takes three indices at a time, so a leftover one or two would make it read
    // past the end.
    ASSERT_EQ(m.indices.size() % 3, 0u);
    for (std::size_t i = 0; i < m.indices.size(); i += 3) {
        const glm::vec3 a = m.positions[m.indices[i]], b = m.positions[m.indices[i + 1]],
                        c = m.positions[m.indices[i + 2]];
        // For a = (0,0,0), b = (0,0,1), c = (1,0,0) the cross product is (0,1,0), which passes;
        // swapping b and c gives y = -1. A triangle without area gives 0 and fails too.
        EXPECT_GT(glm::cross(b - a, c - a).y, 0.0f) << "triangle " << i / 3;
    }
}

// Drives the world plugin for the tests. The constructor ends inside the game with the ring built,
// and enter_game, leave_game and target each run one frame, so assertions see the result at once.
// synced only spawns, so its entity counts from the next frame on.
class RingApp {
public:
    RingApp() {
        fixture::add_world(app);
        app.world().init_resource<DepletedNodes>();
        app.update();
        enter_game();
    }

    void enter_game() {
        // Setting NextState only asks for the change; the update after it carries out the
        // transition.
        app.world().resource_mut<NextState<AppState>>().set(AppState::Game);
        app.update();
    }
    void leave_game() {
        app.world().resource_mut<NextState<AppState>>().set(AppState::Characters);
        app.update();
    }
    void target(TargetType kind, std::string id) {
        app.world().resource_mut<CurrentTarget>() = CurrentTarget{kind, std::move(id)};
        app.update();
    }
    // A synced entity drawn at `drawn`, last reported at `reported`.
    Entity synced(EntityId id, glm::vec3 reported, glm::vec3 drawn = glm::vec3(0.0f)) {
        // With the default `drawn`, a ring that followed the Transform instead of RenderTarget
        // would stand at the origin and fail expect_at.
        return app.world().spawn(std::move(id), world::RenderTarget{reported}, Transform::from_translation(drawn),
                                 world::GameEntity{});
    }

    std::vector<Entity> rings() {
        std::vector<Entity> out;
        for (Entity e : app.world().query<Entity>(With<TargetRing>{})) out.push_back(e);
        return out;
    }
    Entity ring() {
        const auto all = rings();
        // ASSERT needs a function returning void, so this one reports with EXPECT and still
        // returns a value.
        EXPECT_EQ(all.size(), 1u);
        return all.empty() ? Entity{} : all[0];
    }
    // Any value other than Hidden counts as shown.
    bool shown() { return *app.world().get<Visibility>(ring()) != Visibility::Hidden; }
    glm::vec3 at() { return app.world().get<Transform>(ring())->translation; }
    // Read from the shared resource, not from the ring's children;
    // EnteringTheGameBuildsOneHiddenRedRing checks that the children draw with these same
    // materials.
    Color rim() { return app.world().resource<RingMats>().rim->base_color; }
    Color fill() { return app.world().resource<RingMats>().fill->base_color; }
    const CurrentTarget& current() { return app.world().resource<CurrentTarget>(); }

    // The ring stands on the ground at (x, z) in `colour`.
    void expect_at(float x, float z, Color colour, proto::MapId map = proto::MapId::Main) {
        EXPECT_TRUE(shown());
        // The height comes from the map's ground plus 0.12, never from the target's own y. The
        // comparison is exact.
        EXPECT_EQ(at(), glm::vec3(x, map::ground_height_at(map, x, z) + 0.12f, z));
        EXPECT_EQ(rim(), colour.with_alpha(1.0f));
        EXPECT_EQ(fill(), colour.with_alpha(0.4f));
    }

    App app;
};

}  // namespace

TEST(TargetRing, DiscAndBandLieFlatAndFaceUp) {
    const Mesh disc = world::ring_disc_mesh();
    // One centre and 49 rim points: 48 segments with the first rim point repeated at the end,
    // giving a fan of 48 triangles.
    ASSERT_EQ(disc.positions.size(), 50u);
    EXPECT_EQ(disc.indices.size(), 48u * 3);
    EXPECT_EQ(disc.positions[0], glm::vec3(0.0f));
    for (std::size_t i = 1; i < disc.positions.size(); ++i) {
        EXPECT_NEAR(glm::length(disc.positions[i]), 0.91f, 1e-6f) << i;
        EXPECT_EQ(disc.positions[i].y, 0.0f);
    }
    expect_facing_up(disc);

    const Mesh band = world::ring_band_mesh();
    // 49 pairs of an inner and an outer point; each of the 48 segments between them takes two
    // triangles, hence 96.
    ASSERT_EQ(band.positions.size(), 98u);
    EXPECT_EQ(band.indices.size(), 96u * 3);
    // Even indices are inner points, odd ones outer. The inner radius equals the disc's, so fill
    // and rim meet without overlapping.
    for (std::size_t i = 0; i < band.positions.size(); ++i)
        EXPECT_NEAR(glm::length(band.positions[i]), i % 2 == 0 ? 0.91f : 1.05f, 1e-6f) << i;
    expect_facing_up(band);

    for (const Mesh* m : {&disc, &band}) {
        EXPECT_TRUE(m->is_valid());
        EXPECT_TRUE(m->uvs.empty());
        for (const glm::vec3& n : m->normals) EXPECT_EQ(n, glm::vec3(0, 1, 0));
        // The seam is closed by a repeated point, not by wrapping the index.
        const std::size_t last = m->positions.size() - (m == &band ? 2 : 1);
        // The band's last pair starts at 96 and repeats point 0; the disc's last point, 49,
        // repeats point 1, because 0 is its centre.
        const std::size_t first = m == &band ? 0 : 1;
        EXPECT_NEAR(glm::distance(m->positions[last], m->positions[first]), 0.0f, 1e-6f);
        // Keeps the distance check above from comparing a point with itself.
        EXPECT_NE(last, first);
    }
}

TEST(TargetRing, EnteringTheGameBuildsOneHiddenRedRing) {
    RingApp t;
    World& w = t.app.world();
    const Entity ring = t.ring();
    EXPECT_FALSE(t.shown());
    EXPECT_TRUE(w.has<world::GameEntity>(ring));
    // The ring belongs to the stay in the game rather than to one map.
    EXPECT_FALSE(w.has<world::MapEntity>(ring));
    EXPECT_EQ(*w.get<Transform>(ring), Transform{});

    const auto children = w.children_of(ring);
    ASSERT_EQ(children.size(), 2u);
    const RingMats& mats = w.resource<RingMats>();
    const Entity disc = children[0], band = children[1];
    EXPECT_EQ(w.get<Mesh3d>(disc)->mesh->positions.size(), 50u);
    EXPECT_EQ(w.get<Mesh3d>(band)->mesh->positions.size(), 98u);
    // Pointer identity matters here: recolouring RingMats reaches the screen only if the children
    // hold these very materials and not equal copies.
    EXPECT_EQ(w.get<MeshMaterial3d>(disc)->material, mats.fill.get());
    EXPECT_EQ(w.get<MeshMaterial3d>(band)->material, mats.rim.get());
    for (const Entity child : children) {
        EXPECT_TRUE(w.has<NotShadowCaster>(child));
        // Neither part has an offset, so moving the parent alone places both.
        EXPECT_EQ(*w.get<Transform>(child), Transform{});
    }
    for (const auto* m : {mats.rim.get().get(), mats.fill.get().get()}) {
        ASSERT_NE(m, nullptr);
        EXPECT_TRUE(m->unlit);
        // The fill's alpha of 0.4 only shows the ground through it when the material blends.
        EXPECT_EQ(m->alpha_mode.kind, AlphaModeKind::Blend);
        EXPECT_FALSE(m->cull_mode.has_value());
    }
    EXPECT_EQ(t.rim(), RING_RED.with_alpha(1.0f));
    EXPECT_EQ(t.fill(), RING_RED.with_alpha(0.4f));
}

TEST(TargetRing, NodeTargets) {
    RingApp t;
    // A node id is a tile "x,z" and the ring stands at the tile's centre: 12 + 0.5 = 12.5 and 34 +
    // 0.5 = 34.5.
    t.target(TargetType::Node, "12,34");
    t.expect_at(12.5f, 34.5f, RING_GREEN);
    // Signs are accepted, and the half is added for negative tiles as well: -3 + 0.5 = -2.5.
    t.target(TargetType::Node, "-3,+7");
    t.expect_at(-2.5f, 7.5f, RING_GREEN);

    // Ids that do not parse hide the ring and stay targeted; the ring keeps
    // its place and colour.
    for (const char* id : {"12", "12,", ",34", "12,34,5", " 12,34", "12, 34", "+,7", "2147483648,1", "", "1;2"}) {
        // Showing a valid node first in each round makes sure the bad id does the hiding, not the
        // round before. 2147483648 is one more than a signed 32-bit integer holds.
        t.target(TargetType::Node, "-3,+7");
        t.target(TargetType::Node, id);
        EXPECT_FALSE(t.shown()) << id;
        EXPECT_EQ(t.current().kind, TargetType::Node) << id;
        EXPECT_EQ(t.current().id, id);
        EXPECT_EQ(t.at(), glm::vec3(-2.5f, map::ground_height(-2.5f, 7.5f) + 0.12f, 7.5f));
    }
    // A very long id is only parsed.
    t.target(TargetType::Node, std::string(100000, '7') + ",1");
    EXPECT_FALSE(t.shown());

    // A depleted node is dropped and the ring hides in the same frame.
    t.target(TargetType::Node, "12,34");
    ASSERT_TRUE(t.shown());
    // Keyed by the whole tile numbers, without the half added for the ring's place. The target is
    // not set again, so the next update alone has to drop it.
    t.app.world().resource_mut<DepletedNodes>().tiles.insert({12, 34});
    t.app.update();
    EXPECT_EQ(t.current().kind, TargetType::None);
    EXPECT_EQ(t.current().id, "");
    EXPECT_FALSE(t.shown());
    // Another node is not.
    t.target(TargetType::Node, "12,35");
    // Tile (12, 34) is still depleted here, so both coordinates take part in the match.
    EXPECT_TRUE(t.shown());
}

TEST(TargetRing, MobsAndCorpsesByNumber) {
    RingApp t;
    // Mob and corpse share the number 17 but stand apart, so a lookup that ignored the kind would
    // give the wrong place.
    t.synced(EntityId{EntityId::Mob{17}}, {40.0f, 1.0f, 50.0f});
    t.synced(EntityId{EntityId::Corpse{17}}, {41.0f, 1.0f, 51.0f});
    t.target(TargetType::Mob, "+17");
    t.expect_at(40.0f, 50.0f, RING_RED);
    t.target(TargetType::Corpse, "17");
    t.expect_at(41.0f, 51.0f, AMBER);
    // 4294967313 is 2^32 + 17, which would become 17 and find the mob if it were cut to 32 bits.
    for (const char* id : {"-17", "17x", "", "+", "4294967313", " 17", "0x11"}) {
        t.target(TargetType::Mob, id);
        EXPECT_FALSE(t.shown()) << id;
        EXPECT_EQ(t.current().id, id);
    }
    // Mob 18 is targeted before it is synced: hidden, then red from the first
    // frame it exists; hidden again once it is gone, still targeted.
    t.target(TargetType::Mob, "18");
    EXPECT_FALSE(t.shown());
    const Entity late = t.synced(EntityId{EntityId::Mob{18}}, {42.0f, 1.0f, 52.0f});
    t.app.update();
    t.expect_at(42.0f, 52.0f, RING_RED);
    t.app.world().despawn(late);
    t.app.update();
    EXPECT_FALSE(t.shown());
    // Unlike a depleted node, a mob that is gone does not clear the target.
    EXPECT_EQ(t.current().kind, TargetType::Mob);
}

TEST(TargetRing, PlayersAndNpcsAreBlueWhereTheServerLastPutThem) {
    RingApp t;
    // Still gliding: drawn at (10, 10), last reported at (30, 31).
    t.synced(EntityId{EntityId::Player{"ann:squire"}}, {30.0f, 2.0f, 31.0f}, {10.0f, 2.0f, 10.0f});
    t.synced(EntityId{EntityId::Npc{"vendor_chain"}}, {33.0f, 2.0f, 34.0f});
    t.target(TargetType::Player, "ann:squire");
    // The place is the reported one, not the drawn one, and entities get no half-tile offset.
    t.expect_at(30.0f, 31.0f, BLUE);
    t.target(TargetType::Npc, "vendor_chain");
    t.expect_at(33.0f, 34.0f, BLUE);
    // Kinds and texts must both match.
    t.target(TargetType::Npc, "ann:squire");
    EXPECT_FALSE(t.shown());
    // Player ids are compared with regard to case.
    t.target(TargetType::Player, "Ann:Squire");
    EXPECT_FALSE(t.shown());
    t.target(TargetType::None, "");
    EXPECT_FALSE(t.shown());
}

TEST(TargetRing, StandsOnTheGroundOfTheSnapshotsMap) {
    RingApp t;
    t.app.world().resource_mut<WorldState>().snapshot.map_id = proto::MapId::RemoteIsle;
    t.target(TargetType::Node, "96,120");
    t.expect_at(96.5f, 120.5f, RING_GREEN, proto::MapId::RemoteIsle);
    // Shows that the check above means something: with equal heights on both maps, using the wrong
    // map would go unnoticed.
    EXPECT_NE(map::ground_height_at(proto::MapId::RemoteIsle, 96.5f, 120.5f), map::ground_height(96.5f, 120.5f));
}

TEST(TargetRing, WithoutExactlyOneRingNothingChanges) {
    RingApp t;
    World& w = t.app.world();
    // Marked before the node is targeted, so the target would be dropped if the update went ahead
    // without a ring.
    w.resource_mut<DepletedNodes>().tiles.insert({12, 34});
    const Entity ring = t.ring();

    w.despawn(ring);
    t.target(TargetType::Node, "12,34");
    EXPECT_EQ(t.current().kind, TargetType::Node) << "not even a depleted node is dropped";

    // Two rings are as unusable as none: both have to keep the hidden state and identity transform
    // they are spawned with.
    const Entity a = w.spawn(TargetRing{}, Transform{}, Visibility::Hidden);
    const Entity b = w.spawn(TargetRing{}, Transform{}, Visibility::Hidden);
    w.resource_mut<DepletedNodes>().tiles.clear();
    t.target(TargetType::Node, "5,6");
    for (const Entity e : {a, b}) {
        EXPECT_EQ(*w.get<Visibility>(e), Visibility::Hidden);
        EXPECT_EQ(*w.get<Transform>(e), Transform{});
    }
    // A node target would have turned the materials green; they outlive the despawned ring, so the
    // colour can still be read.
    EXPECT_EQ(t.rim(), RING_RED.with_alpha(1.0f));
}

TEST(TargetRing, EachEntryIntoTheGameBuildsAFreshRing) {
    RingApp t;
    // Turns the old materials green, so that red after the second entry can only come from newly
    // built ones.
    t.target(TargetType::Node, "12,34");
    const Entity old = t.ring();
    const auto old_rim = t.app.world().resource<RingMats>().rim;
    ASSERT_EQ(t.rim(), RING_GREEN.with_alpha(1.0f));

    t.leave_game();
    EXPECT_TRUE(t.rings().empty());
    EXPECT_TRUE(t.app.world().contains_resource<RingMats>()) << "kept until the next entry";
    // With nothing targeted, the checks after the next entry see the ring and colours as built.
    t.app.world().resource_mut<CurrentTarget>() = CurrentTarget{TargetType::None, ""};
    t.enter_game();
    EXPECT_FALSE(t.app.world().alive(old));
    EXPECT_NE(t.ring(), old);
    EXPECT_FALSE(t.shown());
    EXPECT_FALSE(t.app.world().resource<RingMats>().rim == old_rim);
    EXPECT_EQ(t.rim(), RING_RED.with_alpha(1.0f));
    EXPECT_EQ(t.fill(), RING_RED.with_alpha(0.4f));
}
