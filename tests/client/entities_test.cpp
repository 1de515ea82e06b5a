// Entity synchronisation: what each kind is spawned with, the own character's
// marker, targets and movement flags on update, corpses, houses, despawns.
#include <algorithm>
#include <cmath>
#include <functional>
#include <numbers>
#include <optional>
#include <random>
#include <set>
#include <unordered_set>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "entities_fixture.hpp"

using namespace fixture;
using engine::Entity;
using engine::SceneRoot;
using engine::Transform;
using world::EntityId;

namespace {

// Used in the corpse table alone, as the half turn expected for id 6.
constexpr float PI = std::numbers::pi_v<float>;

std::string scene_of(engine::World& w, Entity e) {
    const SceneRoot* r = w.get<SceneRoot>(e);
    return r != nullptr ? r->scene.path() : std::string("<none>");
}

// For unit quaternions the absolute dot product is the cosine of half the angle between the two
// rotations, so 1 means equal. The tolerance of 1e-5 lets them differ by about 0.009 rad, half a
// degree. Both arguments must have unit length, or the product says nothing about the angle.
void expect_rig_rotation(glm::quat a, glm::quat b) {
    // q and −q are the same rotation.
    const float d = std::fabs(glm::dot(a, b));
    // The message prints x, y, z, w, while the glm::quat constructors in these tests take w first.
    EXPECT_NEAR(d, 1.0f, 1e-5f) << "got (" << a.x << ", " << a.y << ", " << a.z << ", " << a.w << ")";
}

// A single sync turns one snapshot into characters, monsters and NPCs. Each entity is then looked
// up by its id, and the test checks which components it has as well as which it must lack.
TEST(SyncEntities, SpawnsEachKindWithItsRecipe) {
    SyncWorld t;
    auto& s = t.snapshot();
    s.characters["ann:hero"] = character("ann:hero", 150.5f, 340.25f, "Rogue", "f");
    s.characters["ann:hero"].seated = true;
    s.characters["ann:hero"].facing = 1.0f;
    s.mobs[17] = mob(17, 152.0f, 341.0f, proto::MobKind::Troll);
    // The cast makes a kind that has no scene of its own, to exercise the fallback checked on
    // `odd` below.
    s.mobs[18] = mob(18, 153.0f, 341.0f, static_cast<proto::MobKind>(200));
    // operator[] creates the NPC entry; apart from the position it keeps its default values, and
    // the key selects the dressing row.
    s.npcs["vendor_plate"].position = {155.0f, 342.0f};
    t.sync();

    auto& w = t.world;
    const Entity hero = t.get(player_id("ann:hero"));
    ASSERT_FALSE(hero.is_null());
    EXPECT_EQ(scene_of(w, hero), "models/body_f_rogue.glb#Scene0");
    const Transform& ht = *w.get<Transform>(hero);
    const float h = map::ground_height_at(proto::MapId::Main, 150.5f, 340.25f);
    // Exact equality is meant: the height comes from the same function with the same inputs. A new
    // rig stands right on its target, so there is no gap to close in its first frames.
    EXPECT_EQ(ht.translation, glm::vec3(150.5f, h, 340.25f));
    EXPECT_EQ(w.get<world::RenderTarget>(hero)->pos, ht.translation);
    EXPECT_EQ(ht.scale, glm::vec3(1.14f));
    // A facing of 1 rad is a turn about the y axis, so the quaternion holds cos and sin of the
    // half angle 0.5 in w and y.
    expect_rig_rotation(ht.rotation, glm::quat(std::cos(0.5f), 0.0f, std::sin(0.5f), 0.0f));
    EXPECT_EQ(w.get<world::YawTarget>(hero)->yaw, 1.0f);
    EXPECT_EQ(w.get<world::AnimClips>(hero)->walk.path(), "models/anims.glb#Animation11");
    // The values are idle time, moving and running. A new rig stands still but has running set;
    // for a player the next update replaces that with the snapshot's flag, as the appearance test
    // below shows with the same helper.
    EXPECT_EQ(*w.get<world::Moving>(hero), (world::Moving{0.0f, false, true}));
    EXPECT_TRUE(w.get<world::Seated>(hero)->value);
    EXPECT_EQ(*w.get<world::AnimCtl>(hero), world::AnimCtl{});
    EXPECT_EQ(*w.get<world::GearAttach>(hero), world::GearAttach{});
    EXPECT_EQ(*w.get<world::Look>(hero),
              (world::Look{"f", "hair_long", "brows_regular", "", {1.0f, 0.9f, 0.8f}, {0.2f, 0.1f, 0.0f}}));
    EXPECT_FALSE(w.has<world::WearSet>(hero));
    EXPECT_TRUE(w.has<world::GameEntity>(hero) && w.has<world::MapEntity>(hero));

    // Monsters: the kind's scene and its triple spread over five slots; strange kinds are skeletons.
    const Entity troll = t.get(mob_id(17));
    EXPECT_EQ(scene_of(w, troll), "models/troll.glb#Scene0");
    const auto& clips = *w.get<world::AnimClips>(troll);
    // Clip 2 serves both walk and run, clip 1 both idle and sit, and clip 0 is the attack.
    EXPECT_EQ(clips.walk.path(), "models/troll.glb#Animation2");
    EXPECT_EQ(clips.run.path(), "models/troll.glb#Animation2");
    EXPECT_EQ(clips.attack.path(), "models/troll.glb#Animation0");
    EXPECT_EQ(clips.idle.path(), "models/troll.glb#Animation1");
    EXPECT_EQ(clips.sit.path(), "models/troll.glb#Animation1");
    // Slots for which a monster has no clip stay null handles, so code that plays them must expect
    // that.
    EXPECT_TRUE(clips.attack_2h.is_null() && clips.idle_2h.is_null() && clips.gather.is_null() &&
                clips.cast.is_null() && clips.hold.is_null());
    EXPECT_EQ(w.get<Transform>(troll)->scale, glm::vec3(1.0f));
    // Seated is absent on monsters and NPCs, so an update has to treat that component as optional.
    EXPECT_FALSE(w.has<world::GearAttach>(troll) || w.has<world::Look>(troll) || w.has<world::Seated>(troll));
    EXPECT_TRUE(w.get<world::Moving>(troll)->running);
    const Entity odd = t.get(mob_id(18));
    EXPECT_EQ(scene_of(w, odd), "models/skeleton.glb#Scene0");
    // The fallback covers the clips as well as the scene; a skeleton with another model's clips
    // would not animate properly.
    EXPECT_EQ(w.get<world::AnimClips>(odd)->attack.path(), "models/skeleton.glb#Animation0");

    // NPCs: a priest body of the dressing row's sex, dressed by the table.
    const Entity vendor = t.get(npc_id("vendor_plate"));
    EXPECT_EQ(scene_of(w, vendor), "models/body_priest.glb#Scene0");
    EXPECT_EQ(w.get<Transform>(vendor)->scale, glm::vec3(1.14f));
    EXPECT_TRUE(w.has<world::GearAttach>(vendor));
    EXPECT_FALSE(w.has<world::Seated>(vendor));
    EXPECT_EQ(w.get<world::Look>(vendor)->hair, "hair_simple_parted");
    // The six stems are body, arms, legs, feet, acc and head, spelled out in the NpcDressing test.
    EXPECT_EQ(w.get<world::WearSet>(vendor)->stems.size(), 6u);
}

TEST(SyncEntities, OwnCharacterMarkerMatchesTheKeyByteForByte) {
    // The session's key is the lower-cased "account:character".
    SyncWorld t("Ann", "Hero");
    auto& s = t.snapshot();
    // The near misses differ from the session's key by letter case, by a trailing space and by
    // account. All four are separate map keys and so become four entities.
    for (const char* key : {"ann:hero", "Ann:Hero", "ann:hero ", "bob:hero"})
        s.characters[key] = character(key, 150, 340);
    t.sync();
    EXPECT_TRUE(t.world.has<world::LocalPlayer>(t.get(player_id("ann:hero"))));
    for (const char* key : {"Ann:Hero", "ann:hero ", "bob:hero"}) {
        EXPECT_FALSE(t.world.has<world::LocalPlayer>(t.get(player_id(key)))) << key;
    }
    // The count also catches a marker placed on an entity that the loop above does not look up.
    EXPECT_EQ(t.world.query<Entity>(engine::With<world::LocalPlayer>{}).count(), 1u);
}

// Checks the two conditions for a sync one at a time: a received snapshot, then the loaded
// WorldAssets resource.
TEST(SyncEntities, NothingHappensWithoutSnapshotOrCatalogue) {
    SyncWorld t;
    // Writes through the resource instead of t.snapshot(), which would mark the snapshot as
    // received and defeat the first half.
    t.world.resource_mut<WorldState>().snapshot.characters["ann:hero"] = character("ann:hero", 150, 340);
    t.sync();  // received still false
    EXPECT_EQ(t.synced_count(), 0u);

    // Called for its effect alone: the snapshot now counts as received, and the character from
    // above is still in it. From here the missing WorldAssets is the one thing that holds the
    // spawn back.
    t.snapshot();
    t.world.remove_resource<world::WorldAssets>();
    t.sync();
    EXPECT_EQ(t.synced_count(), 0u);
}

TEST(SyncEntities, UpdateWritesTargetsAndMovementFlags) {
    SyncWorld t;
    t.snapshot().characters["bob:x"] = character("bob:x", 150.0f, 340.0f);
    t.sync();
    const Entity bob = t.get(player_id("bob:x"));
    auto moving = [&] { return *t.world.get<world::Moving>(bob); };

    // A step of just over 0.001 is movement; running and seated follow the snapshot.
    t.advance(0.05);
    auto& c = t.snapshot().characters["bob:x"];
    // Floats near 150 are about 0.000015 apart, so the step survives rounding as roughly 0.0011
    // and stays above the 0.001 threshold.
    c.position = {150.0011f, 340.0f};
    c.running = false;
    c.seated = true;
    c.facing = 2.0f;
    t.sync();
    // A new target resets the idle time to 0 and sets moving in the same run.
    EXPECT_EQ(moving(), (world::Moving{0.0f, true, false}));
    EXPECT_TRUE(t.world.get<world::Seated>(bob)->value);
    EXPECT_EQ(t.world.get<world::YawTarget>(bob)->yaw, 2.0f);
    EXPECT_FLOAT_EQ(t.world.get<world::RenderTarget>(bob)->pos.x, 150.0011f);

    // Without a new target it keeps walking for 0.18 s...
    for (int i = 0; i < 3; ++i) t.sync();
    EXPECT_TRUE(moving().moving);
    // The frame time stays at 0.05 s between syncs, so three runs without a new target add up to
    // 0.15 s, still under 0.18.
    EXPECT_NEAR(moving().idle_time, 0.15f, 1e-6f);
    // ...then only while the shown position is more than √0.004 from the target.
    t.world.get_mut<Transform>(bob)->translation = t.world.get<world::RenderTarget>(bob)->pos + glm::vec3(0.07f, 0, 0);
    // Idle time is now 0.2 s, past the hold, so the distance decides: 0.07² = 0.0049 is above
    // 0.004 and the walk goes on. The gap stays as set because sync writes targets and does not
    // move the transform towards them.
    t.sync();
    EXPECT_NEAR(moving().idle_time, 0.2f, 1e-6f);
    EXPECT_TRUE(moving().moving);
    t.world.get_mut<Transform>(bob)->translation = t.world.get<world::RenderTarget>(bob)->pos + glm::vec3(0.06f, 0, 0);
    // Here 0.06² = 0.0036 is below 0.004, so with the hold long over the walk ends.
    t.sync();
    EXPECT_FALSE(moving().moving);
}

// Changes kind, class and hair after the spawn. The second sync must carry on with the existing
// entities, writing movement but leaving scene and look as they were.
TEST(SyncEntities, MonstersAndNpcsKeepRunningAndAppearanceIsFixedAtSpawn) {
    SyncWorld t;
    auto& s = t.snapshot();
    s.mobs[5] = mob(5, 150, 340);
    s.npcs["bavrick"].position = {151, 341};
    s.characters["bob:x"] = character("bob:x", 152, 342, "Warrior");
    t.sync();
    t.advance(0.1);
    // `s` still refers to the world's own snapshot, so these edits are what the next sync reads.
    s.mobs[5].position = {150, 341};
    s.mobs[5].kind = proto::MobKind::Lich;
    s.characters["bob:x"].class_ = "Priest";
    s.characters["bob:x"].look.hair = "hair_buns";
    t.sync();
    EXPECT_TRUE(t.component<world::Moving>(mob_id(5))->running);
    EXPECT_TRUE(t.component<world::Moving>(npc_id("bavrick"))->running);
    // mob() was called without a kind and spawned as a goblin; the later Lich must not swap the
    // scene.
    EXPECT_EQ(t.component<SceneRoot>(mob_id(5))->scene.path(), "models/goblin.glb#Scene0");
    EXPECT_EQ(t.component<SceneRoot>(player_id("bob:x"))->scene.path(), "models/body_warrior.glb#Scene0");
    EXPECT_EQ(t.component<world::Look>(player_id("bob:x"))->hair, "hair_long");
    EXPECT_FALSE(t.component<world::Moving>(player_id("bob:x"))->running);  // players take the snapshot's flag
}

TEST(SyncEntities, DespawnsWhatLeftButNotTheChest) {
    SyncWorld t;
    auto& w = t.world;
    // The chest has an id, a target and a transform like a synced entity, yet no snapshot lists
    // it. A despawn pass that took every unlisted id would remove it.
    w.spawn(EntityId{EntityId::Chest{}}, world::RenderTarget{{1, 2, 3}}, Transform{});
    auto& s = t.snapshot();
    s.characters["bob:x"] = character("bob:x", 150, 340);
    s.mobs[1] = mob(1, 151, 340);
    s.mobs[2] = mob(2, 152, 340);
    s.npcs["bavrick"].position = {153, 340};
    s.corpses[9].position = {154, 340};
    s.houses.push_back(proto::HouseSnapshot{10, 20, proto::HouseKind::House, proto::HouseFacing::South, "", ""});
    t.sync();
    // One character, two monsters, one NPC, one corpse and one house make six; the chest is not
    // counted.
    ASSERT_EQ(t.synced_count(), 6u);

    // Scene contents below a leaving entity go with it.
    const Entity m1 = t.get(mob_id(1));
    // The part has no EntityId, so it can go only by way of its parent.
    const Entity part = w.spawn(Transform{});
    w.add_child(m1, part);

    s.mobs.erase(1);
    t.sync();
    EXPECT_FALSE(t.find(mob_id(1)));
    EXPECT_FALSE(w.alive(part));
    EXPECT_EQ(t.synced_count(), 5u);

    // Assigns through the reference, so the snapshot is emptied in place and all kinds leave in
    // one run.
    s = proto::WorldSnapshot{};
    t.sync();
    EXPECT_EQ(t.synced_count(), 0u);
    EXPECT_TRUE(t.find(EntityId{EntityId::Chest{}}));
}

// The map of existing entities and the seen set hold thousands of ids of
// every kind through growth and churn: each frame every entity still in the
// snapshot takes its new target, every new one appears once and every one
// that left goes.
TEST(SyncEntities, ThousandsOfIdsThroughChurn) {
    SyncWorld t;
    auto& w = t.world;
    // A fixed seed gives the same draws on each run, since the standard fixes the output of
    // mt19937; a failure can be repeated.
    std::mt19937 rng(5);
    // Ordered sets keep the walk order, and with it which id meets which draw, independent of the
    // library's hashing. They are the model that the world is compared with.
    std::set<std::uint32_t> mobs;
    std::set<std::string> players;
    for (int frame = 0; frame < 6; ++frame) {
        auto& s = t.snapshot();
        // A third leaves, as many again arrive; ids collide in their low bits.
        for (auto it = mobs.begin(); it != mobs.end();) it = rng() % 3 == 0 ? mobs.erase(it) : std::next(it);
        // The shift leaves the low 12 bits zero: a draw of 5 becomes 20480, and the largest, 4095,
        // becomes 16773120, which fits in 32 bits. Repeated draws collapse in the set, so fewer
        // than 1500 may arrive.
        for (int i = 0; i < 1500; ++i) mobs.insert(static_cast<std::uint32_t>(rng() % 4096) << 12);
        for (auto it = players.begin(); it != players.end();) it = rng() % 3 == 0 ? players.erase(it) : std::next(it);
        for (int i = 0; i < 300; ++i)
            players.insert("account" + std::to_string(rng() % 900) + ":a long character name");
        // The x moves by one each frame, from 150 to 155, so a target left over from the frame
        // before shows up as a wrong value. Whole numbers this small are exact in a float, which
        // allows the EXPECT_EQ below.
        const float x = 150.0f + static_cast<float>(frame);
        s.mobs.clear();
        for (std::uint32_t id : mobs) s.mobs[id] = mob(id, x, 340.0f);
        s.characters.clear();
        for (const std::string& key : players) s.characters[key] = character(key, x, 341.0f);
        t.sync();
        t.sync();  // the spawns of the first run exist now and take this frame's targets

        std::size_t seen = 0;
        // Walks entities, not ids, so an id spawned twice is counted twice.
        for (auto [id, target] : w.query<const EntityId&, const world::RenderTarget&>()) {
            ++seen;
            if (const auto* m = std::get_if<EntityId::Mob>(&id.value)) {
                EXPECT_TRUE(mobs.contains(m->id)) << "monster " << m->id << " left but stayed";
                EXPECT_EQ(target.pos.x, x);
            } else if (const auto* p = std::get_if<EntityId::Player>(&id.value)) {
                EXPECT_TRUE(players.contains(p->key)) << p->key << " left but stayed";
                EXPECT_EQ(target.pos.x, x);
            }
        }
        // The checks in the loop catch leftovers; the total catches an id that was doubled or not
        // spawned.
        EXPECT_EQ(seen, mobs.size() + players.size()) << "frame " << frame << ": one entity per id";
    }
}

// Ids of different kinds may share a hash; each still names its own entity.
TEST(SyncEntities, IdsWithEqualHashesStayApart) {
    constexpr std::uint64_t K = 0x9E3779B97F4A7C15ull;
    // Unsigned arithmetic wraps at 64 bits, which is intended. The result is 0xE6EA9F5C82638C41;
    // its upper half becomes tx and its lower half ty. Both have the top bit set, so the casts
    // give negative tile coordinates.
    const std::uint64_t packed = K ^ (4 * K);
    const EntityId house = house_id(static_cast<std::int32_t>(packed >> 32), static_cast<std::int32_t>(packed));
    // The collision depends on how EntityIdHash mixes its input. If the hash changes, this stops
    // the test, and new coordinates have to be found for it to prove anything.
    ASSERT_EQ(world::EntityIdHash{}(house), world::EntityIdHash{}(mob_id(0))) << "the case needs a shared hash";

    SyncWorld t;
    auto& s = t.snapshot();
    s.mobs[0] = mob(0, 150, 340);
    // Taking tx and ty back from the id guarantees that the snapshot's house gets exactly the
    // colliding id.
    const auto& h = std::get<EntityId::House>(house.value);
    s.houses.push_back(proto::HouseSnapshot{h.tx, h.ty, proto::HouseKind::House, proto::HouseFacing::South, "", ""});
    t.sync();
    // The second run has to find both entities again; a lookup that trusted the hash alone would
    // mix them up or spawn another.
    t.sync();
    ASSERT_TRUE(t.find(mob_id(0)));
    ASSERT_TRUE(t.find(house));
    EXPECT_EQ(t.synced_count(), 2u);

    s.mobs[0].position = {151, 340};
    t.sync();
    EXPECT_EQ(t.component<world::RenderTarget>(mob_id(0))->pos.x, 151.0f);
    // With the monster gone, its hash is still held by the house, which must not be despawned in
    // its place or keep the monster alive.
    s.mobs.clear();
    t.sync();
    EXPECT_FALSE(t.find(mob_id(0)));
    EXPECT_TRUE(t.find(house));
}

// Two entities with one id: the later one is the map's and takes the updates;
// both stay while the id is in the snapshot and both go when it leaves.
TEST(SyncEntities, ALaterEntityWithAnEqualIdTakesTheUpdates) {
    SyncWorld t;
    auto& w = t.world;
    // Spawns a bare synced row by hand: id, target, yaw and transform, without Moving or a scene.
    // The update must therefore cope with a missing Moving.
    auto twin = [&] {
        return w.spawn(mob_id(4), world::RenderTarget{{0, 0, 0}}, world::YawTarget{0.0f},
                       Transform{glm::vec3(0.0f), glm::quat(1, 0, 0, 0), glm::vec3(1.0f)});
    };
    const Entity earlier = twin();
    const Entity later = twin();
    auto& s = t.snapshot();
    s.mobs[4] = mob(4, 150, 340);
    s.mobs[4].facing = 2.0f;
    t.sync();
    EXPECT_EQ(w.get<world::YawTarget>(later)->yaw, 2.0f);
    // The earlier twin keeps its starting yaw, which shows that the update goes to one entity per
    // id.
    EXPECT_EQ(w.get<world::YawTarget>(earlier)->yaw, 0.0f);
    EXPECT_TRUE(w.alive(earlier));
    EXPECT_EQ(t.synced_count(), 2u) << "no third entity is spawned";

    // Both twins must go, so the despawn has to go by the id on each entity; removing just the one
    // that takes updates would leave the earlier twin behind.
    s.mobs.clear();
    t.sync();
    EXPECT_FALSE(w.alive(earlier));
    EXPECT_FALSE(w.alive(later));
}

// A corpse tumbles when a monster vanished in the same sync and was shown less than 3.0 away;
// otherwise it is laid down at once. The limit itself is excluded, which the second case pins
// down: 150 + 3 is exact in a float and the heights are equal.
TEST(SyncEntities, CorpseYawAndTumble) {
    struct Case {
        const char* what;
        // Also decides the yaw: the rows follow id modulo 4 in quarter turns, so 4 gives 0, 5
        // gives 1, 6 gives 2 and 7 gives 3.
        std::uint32_t id;
        float mob_dx;  // where the monster stood, relative to the corpse
        bool mob_leaves;
        bool tumbles;
        float yaw;
    };
    const Case cases[] = {
        {"monster left 2.9 away", 4, 2.9f, true, true, 0.0f},
        {"monster left exactly 3.0 away", 5, 3.0f, true, false, 1.5707964f},
        {"monster still there", 6, 0.5f, false, false, PI},
        {"monster left far away", 7, 10.0f, true, false, 3.0f * 1.5707964f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SyncWorld t;
        auto& s = t.snapshot();
        // mob() gives a goblin here while the corpse is an orc. The first case still tumbles, so
        // the match goes by place and not by kind.
        s.mobs[40] = mob(40, 150.0f, 340.0f);
        t.sync();
        // The displayed position counts, not the target.
        t.world.get_mut<Transform>(t.get(mob_id(40)))->translation.x += c.mob_dx;
        // Monster and corpse have to change in the same sync; the fall is started from the
        // monster's last shown position.
        if (c.mob_leaves) s.mobs.clear();
        s.corpses[c.id].position = {150.0f, 340.0f};
        s.corpses[c.id].kind = proto::MobKind::Orc;
        t.sync();

        const Entity corpse = t.get(corpse_id(c.id));
        ASSERT_FALSE(corpse.is_null());
        auto& w = t.world;
        const float ground = map::ground_height_at(proto::MapId::Main, 150.0f, 340.0f);
        EXPECT_EQ(scene_of(w, corpse), "models/orc.glb#Scene0");
        EXPECT_EQ(w.get<world::CorpseGround>(corpse)->y, ground);
        EXPECT_FLOAT_EQ(w.get<world::YawTarget>(corpse)->yaw, c.yaw);
        EXPECT_EQ(w.get<Transform>(corpse)->scale, glm::vec3(0.9f));
        EXPECT_EQ(w.has<world::CorpseTumble>(corpse), c.tumbles);
        const float cy = std::cos(c.yaw / 2), sy = std::sin(c.yaw / 2), h = 0.70710677f;
        // A tumbling corpse starts upright, with yaw alone. One laid down has the yaw multiplied
        // by a turn of -90 degrees about x, (h, -h, 0, 0). For id 5, cy and sy are both 0.7071,
        // which gives (0.5, -0.5, 0.5, 0.5).
        expect_rig_rotation(w.get<Transform>(corpse)->rotation,
                            c.tumbles ? glm::quat(cy, 0, sy, 0) : glm::quat(cy * h, -cy * h, sy * h, sy * h));
        EXPECT_FALSE(w.has<world::Moving>(corpse) || w.has<world::AnimCtl>(corpse));
    }
}

TEST(SyncEntities, HousesByKindAndFacing) {
    struct Case {
        proto::HouseKind kind;
        proto::HouseFacing facing;
        // On the ground plane: the second component is the world's z.
        glm::vec2 centre;
        float yaw;
        const char* scene;
    };
    // The centre is the tile (10, 20) plus half the footprint, and facing east swaps the sides.
    // The tavern measures 7 by 4, so south gives (13.5, 22) and east (12, 23.5). The chapel is 4
    // by 6 and the small house 2 by 3. Kind 9 takes the small house's footprint as well as its
    // scene.
    const Case cases[] = {
        {proto::HouseKind::Tavern, proto::HouseFacing::South, {13.5f, 22.0f}, 0.0f, "models/tavern.glb#Scene0"},
        {proto::HouseKind::Tavern, proto::HouseFacing::East, {12.0f, 23.5f}, 1.5707964f, "models/tavern.glb#Scene0"},
        {proto::HouseKind::Chapel, proto::HouseFacing::South, {12.0f, 23.0f}, 0.0f, "models/chapel.glb#Scene0"},
        {proto::HouseKind::House,
         proto::HouseFacing::East,
         {11.5f, 21.0f},
         1.5707964f,
         "models/house_small.glb#Scene0"},
        {static_cast<proto::HouseKind>(9),
         proto::HouseFacing::South,
         {11.0f, 21.5f},
         0.0f,
         "models/house_small.glb#Scene0"},
    };
    for (const Case& c : cases) {
        // Each case needs a new world: the id consists of the tile alone, and an existing house
        // ignores a changed kind or facing.
        SyncWorld t;
        t.snapshot().houses.push_back(proto::HouseSnapshot{10, 20, c.kind, c.facing, "ann", "ann"});
        t.sync();
        const Entity house = t.get(house_id(10, 20));
        ASSERT_FALSE(house.is_null());
        // The height is sampled at the centre of the footprint, not at the corner tile.
        const glm::vec3 at{c.centre.x, map::ground_height_at(proto::MapId::Main, c.centre.x, c.centre.y), c.centre.y};
        EXPECT_EQ(t.world.get<Transform>(house)->translation, at) << static_cast<int>(c.kind);
        EXPECT_EQ(t.world.get<world::RenderTarget>(house)->pos, at);
        EXPECT_EQ(t.world.get<world::YawTarget>(house)->yaw, c.yaw);
        EXPECT_EQ(scene_of(t.world, house), c.scene);
        EXPECT_FALSE(t.world.has<world::Moving>(house));
    }
}

TEST(SyncEntities, ExistingCorpsesAndHousesAreNeverChanged) {
    SyncWorld t;
    auto& s = t.snapshot();
    s.corpses[3].position = {150, 340};
    s.houses.push_back(proto::HouseSnapshot{10, 20, proto::HouseKind::House, proto::HouseFacing::South, "", ""});
    t.sync();
    // Copied by value; a pointer would show the changed component and the comparison would hold
    // trivially.
    const Transform corpse = *t.component<Transform>(corpse_id(3));
    const Transform house = *t.component<Transform>(house_id(10, 20));

    s.corpses[3].position = {160, 350};
    s.corpses[3].kind = proto::MobKind::Lich;
    // The tile, and with it the id, stays the same, so the sync meets a known house and must leave
    // it alone.
    s.houses[0].facing = proto::HouseFacing::East;
    t.sync();
    EXPECT_EQ(*t.component<Transform>(corpse_id(3)), corpse);
    EXPECT_EQ(t.component<SceneRoot>(corpse_id(3))->scene.path(), "models/skeleton.glb#Scene0");
    EXPECT_EQ(*t.component<Transform>(house_id(10, 20)), house);
    // Unchanged transforms could also come from extra entities beside the old ones; the count
    // rules that out.
    EXPECT_EQ(t.synced_count(), 2u);
}

// The map id in the snapshot selects the terrain for the height, so it must be set before the sync
// that spawns.
TEST(SyncEntities, HeightsComeFromTheSnapshotsMap) {
    SyncWorld t;
    auto& s = t.snapshot();
    s.map_id = proto::MapId::RemoteIsle;
    s.mobs[1] = mob(1, 96.5f, 120.5f);
    t.sync();
    EXPECT_EQ(t.component<world::RenderTarget>(mob_id(1))->pos.y,
              map::ground_height_at(proto::MapId::RemoteIsle, 96.5f, 120.5f));
}

// What a synced entity shows, for comparing two worlds entity by entity.
struct Shown {
    glm::vec3 target;
    float yaw;
    // An empty optional marks an absent component, so a world that lost Moving differs from one
    // whose Moving holds default values.
    std::optional<world::Moving> moving;
    std::optional<bool> seated;
    glm::vec3 at;
    // Compares floats exactly, so both worlds must go through the same arithmetic in the same
    // order.
    friend bool operator==(const Shown&, const Shown&) = default;
};

// The pointer terms in the query are optional, so corpses and houses are listed too. Rows are
// keyed by the id's hash because entity handles and query order may differ between two worlds
// after a respawn.
std::vector<std::pair<std::size_t, Shown>> shown(SyncWorld& t) {
    std::vector<std::pair<std::size_t, Shown>> out;
    for (auto [id, rt, yt, tf, moving, seated] :
         t.world.query<const EntityId&, const world::RenderTarget&, const world::YawTarget&, const Transform&,
                       const world::Moving*, const world::Seated*>()) {
        out.push_back(
            {world::EntityIdHash{}(id), Shown{rt.pos, yt.yaw, moving ? std::optional(*moving) : std::nullopt,
                                              seated ? std::optional(seated->value) : std::nullopt, tf.translation}});
    }
    // A stable sort keeps twins, whose hashes are equal, in query order, so which of the two got
    // the update remains visible.
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    return out;
}

// A frame that brings nothing new skips the walk over the snapshot. It must
// leave the world as a full pass would, also when other code has changed the
// synced entities since: each case is played in a world that forces the full
// pass every frame and in one that does not.
TEST(SyncEntities, FramesWithoutANewSnapshotEndAsAFullPassWould) {
    using Disturb = std::function<void(SyncWorld&)>;
    // The inner lambda copies the id. It runs long after the temporary passed to twin is gone, so
    // capturing by reference would dangle.
    auto twin = [](const EntityId& id) {
        return [id](SyncWorld& t) {
            t.world.spawn(id, world::RenderTarget{{1, 2, 3}}, world::YawTarget{1.0f}, Transform{},
                          world::Moving{0.0f, true, true});
        };
    };
    // Each case alters one thing that a skipped frame could miss. Entities are looked up by id
    // inside the lambdas, since the handles belong to one world. Rewriting id 2 to 77 asks for two
    // repairs: the unlisted 77 has to go and monster 2 has to appear again.
    const std::vector<std::pair<const char*, Disturb>> cases = {
        {"nothing", [](SyncWorld&) {}},
        {"a synced entity despawned", [](SyncWorld& t) { t.world.despawn(t.get(mob_id(1))); }},
        {"a stray id spawned", twin(mob_id(99))},
        {"a second entity for an id", twin(mob_id(1))},
        {"a target moved", [](SyncWorld& t) { t.world.get_mut<world::RenderTarget>(t.get(mob_id(2)))->pos.x += 5.0f; }},
        {"a facing turned",
         [](SyncWorld& t) { t.world.get_mut<world::YawTarget>(t.get(player_id("bob:x")))->yaw = 3.0f; }},
        {"an id rewritten", [](SyncWorld& t) { *t.world.get_mut<EntityId>(t.get(mob_id(2))) = mob_id(77); }},
        {"running flipped",
         [](SyncWorld& t) { t.world.get_mut<world::Moving>(t.get(player_id("bob:x")))->running = true; }},
        {"seated flipped",
         [](SyncWorld& t) { t.world.get_mut<world::Seated>(t.get(player_id("bob:x")))->value = true; }},
        {"a house despawned", [](SyncWorld& t) { t.world.despawn(t.get(house_id(10, 20))); }},
        {"moving removed", [](SyncWorld& t) { t.world.remove<world::Moving>(t.get(mob_id(2))); }},
    };
    for (const auto& [what, disturb] : cases) {
        SyncWorld quiet, full;
        for (SyncWorld* t : {&quiet, &full}) {
            auto& s = t->snapshot();
            s.characters["bob:x"] = character("bob:x", 150.0f, 340.0f);
            s.characters["bob:x"].running = false;
            s.mobs[1] = mob(1, 151.0f, 340.0f);
            s.mobs[2] = mob(2, 152.0f, 341.0f);
            s.npcs["bavrick"].position = {153.0f, 340.0f};
            s.corpses[9].position = {154.0f, 340.0f};
            s.houses.push_back(
                proto::HouseSnapshot{10, 20, proto::HouseKind::House, proto::HouseFacing::South, "", ""});
            t->sync();
            t->advance(0.05);
            t->snapshot().mobs[1].position = {151.5f, 340.0f};  // one rig walks, the others stand
            t->sync();
        }
        // Two calm frames let the shortcut settle before the disturbance, and six show whether the
        // worlds drift apart. At 0.05 s each, monster 1 passes its 0.18 s hold in the fourth
        // frame, so the end of a walk is also played without new data.
        for (int frame = 0; frame < 8; ++frame) {
            for (SyncWorld* t : {&quiet, &full}) {
                if (frame == 2) disturb(*t);
                if (t == &full) {
                    // A component write (of the value it holds) forces the full pass.
                    const Entity bob = t->get(player_id("bob:x"));
                    t->world.get_mut<world::Seated>(bob)->value = t->world.get<world::Seated>(bob)->value;
                }
                t->sync();
                // The lerp belongs in the loop because it moves the shown position, and the next
                // sync decides from that distance whether a rig still walks.
                t->lerp();
            }
            ASSERT_EQ(shown(quiet), shown(full)) << what << ", frame " << frame;
        }
    }
}

// A transform given to an entity that had none makes it a synced row; with
// another row losing its transform in the same frame the count stays, and no
// id or target is written, yet the next run must see the swap.
TEST(SyncEntities, ATransformMovedToAnotherEntityTakesTheFullPass) {
    SyncWorld t;
    t.snapshot().mobs[1] = mob(1, 151.0f, 340.0f);
    t.snapshot().mobs[2] = mob(2, 152.0f, 341.0f);
    // Without a Transform this entity is not a synced row, so it outlives the frames below
    // although no snapshot lists id 99.
    const Entity stray = t.world.spawn(mob_id(99), world::RenderTarget{{1, 2, 3}}, world::YawTarget{1.0f});
    for (int frame = 0; frame < 3; ++frame) {
        t.advance(0.02);
        t.sync();
    }
    const Entity first = t.get(mob_id(1));
    ASSERT_TRUE(t.world.alive(stray));

    t.world.insert(stray, Transform{});
    // One row gained and one lost leaves the total as it was, so a check that compares counts
    // alone would skip this frame.
    t.world.remove<Transform>(first);
    t.advance(0.02);
    t.sync();
    EXPECT_FALSE(t.world.alive(stray)) << "the stray is not in the snapshot";
    std::size_t rigs_of_mob_one = 0;
    // The old entity still carries the id of monster 1 but has no Transform, so the filter leaves
    // it out and the single hit must be a newly spawned rig.
    for (auto [e, id] : t.world.query<Entity, const EntityId&>(engine::With<Transform>{}))
        if (id == mob_id(1)) ++rigs_of_mob_one;
    EXPECT_EQ(rigs_of_mob_one, 1u) << "mob 1 has a synced rig again";
}

TEST(NpcDressing, RowsAndWearLists) {
    const auto plate = world::npc_dressing("vendor_plate");
    EXPECT_EQ(
        plate.look,
        (world::Look{"m", "hair_simple_parted", "brows_regular", "beard", {0.7f, 0.55f, 0.45f}, {0.2f, 0.14f, 0.1f}}));
    EXPECT_EQ(plate.wear, (std::vector<std::string>{"outfits/male_ranger_body", "outfits/male_ranger_arms",
                                                    "outfits/male_ranger_legs", "outfits/male_ranger_feet",
                                                    "outfits/male_ranger_acc", "outfits/male_ranger_head"}));

    // A peasant row has four parts, with no acc or head, and the sex of the body selects the file
    // names.
    const auto cloth = world::npc_dressing("vendor_cloth");
    EXPECT_EQ(cloth.look.body, "f");
    EXPECT_EQ(cloth.look.beard, "");
    EXPECT_EQ(cloth.wear, (std::vector<std::string>{"outfits/female_peasant_body", "outfits/female_peasant_arms",
                                                    "outfits/female_peasant_legs", "outfits/female_peasant_feet"}));

    // An empty name, a wrong letter case and an unknown name all get the default row, so the match
    // is case-sensitive.
    for (const char* other : {"", "Vendor_Plate", "stranger"}) {
        const auto d = world::npc_dressing(other);
        EXPECT_EQ(d.look, (world::Look{"m", "hair_simple_parted", "brows_regular", "", {1, 1, 1}, {1, 1, 1}})) << other;
        EXPECT_EQ(d.outfit, "peasant");
        EXPECT_EQ(d.wear.size(), 4u);
    }
}

TEST(EntityIdKey, EqualityAndHashAgree) {
    // The ids repeat contents across kinds on purpose: "a" as player and NPC, 1 as monster and
    // corpse, (1, 2) as house and node. The swapped house (2, 1) checks that the order of the
    // coordinates counts.
    const EntityId ids[] = {player_id("a"),
                            player_id("b"),
                            EntityId{EntityId::Npc{"a"}},
                            mob_id(1),
                            corpse_id(1),
                            house_id(1, 2),
                            house_id(2, 1),
                            EntityId{EntityId::Node{1, 2}},
                            EntityId{EntityId::Chest{}}};
    std::unordered_set<EntityId, world::EntityIdHash> set(std::begin(ids), std::end(ids));
    // The full size shows that no two ids compare equal. It does not require different hashes,
    // since the set resolves collisions by equality.
    EXPECT_EQ(set.size(), std::size(ids));
    for (const EntityId& id : ids) {
        // A separate object with the same value must be found, so the hash may depend on the
        // contents alone.
        EntityId copy = id;
        EXPECT_TRUE(set.contains(copy));
        EXPECT_EQ(world::EntityIdHash{}(copy), world::EntityIdHash{}(id));
    }
}

}  // namespace
