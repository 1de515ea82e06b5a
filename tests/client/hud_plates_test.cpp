// The HUD's readouts: the player plate's bars and buffs, the target plate for
// every kind of target and every id it may carry, the world labels placed
// through a real camera, and the frame-rate overlay.
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "engine/ecs/components.hpp"
#include "engine/platform/time.hpp"
#include "engine/render/camera.hpp"
#include "map.hpp"
#include "support/hud_game.hpp"
#include "ui/hud/hud_state.hpp"
#include "ui/hud/plates.hpp"
#include "world/camera.hpp"

using namespace engine;
using namespace engine::ui;
using namespace hud;
using hud::plates::WorldLabel;
using testing_support::HudGame;

namespace {

// A comparison with NaN is false, so a coordinate holding it fails EXPECT_NEAR. It serves both as
// a height that cannot be projected and as the result of expected() when the projection yields
// nothing.
constexpr float PLATE_NAN = std::numeric_limits<float>::quiet_NaN();

// Adds readers for HUD nodes and the two usual stimuli, a snapshot and a target. The readers
// dereference what get() returns, so the entity passed in must carry the component being read.
class PlateGame : public HudGame {
public:
    // Gives the bare number without its unit. Where the unit matters, a test has to look at
    // width.kind as well.
    float width_of(Entity e) { return world().get<Node>(e)->width.value; }
    bool shown(Entity e) { return world().get<Node>(e)->display == Display::Flex; }
    std::string text_of(Entity e) { return world().get<Text>(e)->text; }
    // M is the marker component that picks out the text node, which spares the test an entity
    // handle.
    template <class M>
    std::string text() {
        return text_of(one<M>());
    }
    // Tests fill the snapshot before calling this, so that the one frame run here already shows
    // their values.
    void snapshot_arrived() {
        world().resource_mut<WorldState>().received = true;
        frame();
    }
    // Replaces the whole resource, so no id of an earlier target stays behind, then runs a single
    // frame. What a test checks next is therefore the plate of the very frame in which the target
    // changed.
    void target(proto::TargetType kind, std::string id) {
        world().resource_mut<CurrentTarget>() = CurrentTarget{kind, std::move(id)};
        frame();
    }
};

// The first tile of the main map holding the prop, as "tx,ty".
std::string plate_tile_with(map::PropKind kind) {
    // With y in the outer loop, the tile with the smallest y wins, and within that row the one
    // with the smallest x.
    for (std::int32_t y = 0; y < map::MAIN_HEIGHT; ++y)
        for (std::int32_t x = 0; x < map::MAIN_WIDTH; ++x)
            if (map::prop_at(x, y) == kind) return std::to_string(x) + "," + std::to_string(y);
    // ADD_FAILURE records the failure without leaving the function, so a return value is still
    // needed below.
    ADD_FAILURE() << "no such prop on the map";
    return "";
}
// prop_at yields an empty value for a bare tile, which the negation tests for. If tile (0, 0) is
// bare, the result is "0,0".
std::string tile_without_prop() {
    for (std::int32_t y = 0; y < map::MAIN_HEIGHT; ++y)
        for (std::int32_t x = 0; x < map::MAIN_WIDTH; ++x)
            if (!map::prop_at(x, y)) return std::to_string(x) + "," + std::to_string(y);
    return "";
}

}  // namespace

TEST(HudPlates, Percentages) {
    // 30 of 120 gives 25. 150 of 120 would be 125 and is held at 100, a negative value is held at
    // 0, and a maximum of zero or less gives 0 instead of a division.
    const struct {
        std::int32_t value, max;
        float pct;
    } cases[] = {{30, 120, 25}, {150, 120, 100}, {-5, 120, 0}, {10, 0, 0}, {10, -3, 0}, {1, 1, 100}};
    for (const auto& c : cases) EXPECT_FLOAT_EQ(plates::pct(c.value, c.max), c.pct) << c.value << "/" << c.max;
}

TEST(HudPlates, ExperienceBar) {
    // The expected needs fit 50 * level * (level + 1): 50 * 1 * 2 = 100, 50 * 2 * 3 = 300, 50 * 10
    // * 11 = 5500.
    EXPECT_EQ(plates::xp_need(1), 100);
    EXPECT_EQ(plates::xp_need(2), 300);
    EXPECT_EQ(plates::xp_need(10), 5500);
    // 32-bit arithmetic would wrap here, and from about level 4,600 on.
    EXPECT_EQ(plates::xp_need(100000), 500005000000);
    // The top levels need more than 64 signed bits hold: the need saturates.
    EXPECT_EQ(plates::xp_need(std::numeric_limits<std::uint32_t>::max()), std::numeric_limits<std::int64_t>::max());
    // The last level whose need still fits. It lies 4294967307 below the 64-bit maximum, while the
    // step to the next level would add 100 * 429496730 = 42949673000, so the line below expects
    // the saturated value.
    EXPECT_EQ(plates::xp_need(429496729), 9223372032559808500);
    EXPECT_EQ(plates::xp_need(429496730), std::numeric_limits<std::int64_t>::max());
    // Level 3 needs 600, so 600 and 900 both fill the bar. Level 0 needs nothing and counts as
    // full. At level 100000, 5 points are about 1e-9 percent, which the tolerance below accepts as
    // 0.
    const struct {
        std::uint32_t level;
        std::int32_t xp;
        float pct;
    } cases[] = {{1, 50, 50}, {3, 600, 100}, {3, 900, 100}, {0, 0, 100}, {2, -10, 0}, {100000, 5, 0}};
    for (const auto& c : cases) EXPECT_NEAR(plates::xp_pct(c.level, c.xp), c.pct, 1e-6) << c.level;
}

TEST(HudPlates, BuffCountdown) {
    // Remaining time is rounded up to whole seconds: 0.2 reads "1s" and 59.3 reads "60s", while
    // exactly 1.0 stays "1s". Zero, negative and NaN give no text, and infinity stops at the
    // largest 32-bit signed integer.
    const struct {
        double remaining;
        const char* text;
    } cases[] = {{0.2, "1s"},
                 {59.3, "60s"},
                 {1.0, "1s"},
                 {0.0, ""},
                 {-0.1, ""},
                 {std::numeric_limits<double>::quiet_NaN(), ""},
                 {std::numeric_limits<double>::infinity(), "2147483647s"}};
    for (const auto& c : cases) EXPECT_EQ(plates::buff_text(c.remaining), c.text) << c.remaining;
    const double now = plates::now_secs_f64();
    // Shows that the clock counts seconds from the Unix epoch and not from the start of the
    // program. A clock cut to whole seconds would equal its own floor and fail the next check.
    EXPECT_GT(now, 1.7e9);
    EXPECT_NE(now, std::floor(now)) << "with the fraction";
}

TEST(HudPlates, PlayerPlateShowsTheOwnCharacter) {
    PlateGame t;
    auto& me = t.me();
    me.level = 5;
    me.xp = 450;  // of 1500
    me.health = 30;
    me.max_health = 120;
    me.mana = 0;
    // With a maximum of 0 the mana bar has nothing to divide by; it is expected empty further
    // down.
    me.max_mana = 0;
    // The plate compares this end with the running clock, so some real time passes before the text
    // is made. "60s" holds as long as that is less than 0.3 seconds, since 59.0 would read "59s".
    me.food_buff_end = plates::now_secs_f64() + 59.3;
    t.frame();
    EXPECT_EQ(t.text<PlayerPlateText>(), "") << "nothing before the first snapshot";

    // The values set above were already in place during the earlier frame; the received flag is
    // what lets the plate show them.
    t.snapshot_arrived();
    EXPECT_EQ(t.text<PlayerPlateText>(), "Hero [5]");
    EXPECT_FLOAT_EQ(t.width_of(t.one<PlayerHpBar>()), 25);
    EXPECT_FLOAT_EQ(t.width_of(t.one<PlayerManaBar>()), 0);
    // Level 5 needs 50 * 5 * 6 = 1500 points, and 450 of those are 30 percent.
    EXPECT_FLOAT_EQ(t.width_of(t.one<PlayerXpBar>()), 30);
    // width_of() drops the unit, so the 30 above would pass for pixels too. This pins it to a
    // share of the parent's width.
    EXPECT_EQ(t.world().get<Node>(t.one<PlayerXpBar>())->width.kind, Val::Kind::Percent);
    EXPECT_TRUE(t.shown(t.one<BuffIconBread>()));
    EXPECT_EQ(t.text<PlayerBuffText>(), "60s");
    EXPECT_FALSE(t.shown(t.one<BuffIconCampfire>()));

    // The buff ends; the campfire shows on its own.
    t.me().food_buff_end = plates::now_secs_f64() - 0.5;
    t.me().near_campfire = true;
    t.frame();
    EXPECT_FALSE(t.shown(t.one<BuffIconBread>()));
    EXPECT_EQ(t.text<PlayerBuffText>(), "");
    EXPECT_TRUE(t.shown(t.one<BuffIconCampfire>()));
    // An end time in the past and no end time at all are two different states. The block above
    // covers the first and this one the second; both must hide the bread icon.
    t.me().food_buff_end.reset();
    t.me().near_campfire = false;
    t.frame();
    EXPECT_FALSE(t.shown(t.one<BuffIconBread>()));
    EXPECT_FALSE(t.shown(t.one<BuffIconCampfire>()));

    // Gone from the snapshot: the plate keeps what it showed.
    t.world().resource_mut<WorldState>().snapshot.characters.clear();
    // The received flag is still set here, so this differs from the time before the first
    // snapshot: a missing character leaves the old texts and widths standing and does not blank
    // them.
    t.frame();
    EXPECT_EQ(t.text<PlayerPlateText>(), "Hero [5]");
    EXPECT_FLOAT_EQ(t.width_of(t.one<PlayerHpBar>()), 25);
}

TEST(HudPlates, TargetPlateForEveryKindAndId) {
    PlateGame t;
    auto& snap = t.world().resource_mut<WorldState>().snapshot;
    // The maps create an entry on first use of a key. The keys matter below: mob 7 and corpse 21
    // differ, so a corpse target "7" proves that the lookup goes by kind and not just by number.
    auto& ann = snap.characters["ann:ann"];
    ann.name = "Ann";
    ann.level = 7;
    ann.health = 30;
    ann.max_health = 120;
    auto& skeleton = snap.mobs[7];
    skeleton.name = "Skeleton";
    skeleton.health = 15;
    skeleton.max_health = 60;
    snap.npcs["vendor"].name = "Mira";
    snap.corpses[21].name = "Goblin";
    t.snapshot_arrived();
    const std::string tree = plate_tile_with(map::PropKind::Tree);
    const std::string rock = plate_tile_with(map::PropKind::Rock);

    using K = proto::TargetType;
    // Ids arrive as text. For mobs, "+7" reads as 7, while a minus sign, a leading space and
    // 4294967296, which is 2^32 and one past the 32-bit unsigned range, hide the plate. Node ids
    // must be two numbers joined by a comma. An NPC shows a full bar of 1 of 1; corpses and nodes
    // hide theirs.
    const struct {
        K kind;
        std::string id;
        std::optional<plates::TargetView> shows;  // none: the plate hides
    } cases[] = {
        {K::Player, "ann:ann", plates::TargetView{"Ann [7]", 30, 120, true}},
        {K::Player, "bob:bob", std::nullopt},
        {K::Mob, "7", plates::TargetView{"Skeleton", 15, 60, true}},
        {K::Mob, "+7", plates::TargetView{"Skeleton", 15, 60, true}},
        {K::Mob, "-7", std::nullopt},
        {K::Mob, " 7", std::nullopt},
        {K::Mob, "4294967296", std::nullopt},
        {K::Mob, "8", std::nullopt},
        {K::Npc, "vendor", plates::TargetView{"Mira", 1, 1, true}},
        {K::Corpse, "21", plates::TargetView{"Goblin", 1, 1, false}},
        {K::Corpse, "7", std::nullopt},
        {K::Node, tree, plates::TargetView{"Tree", 1, 1, false}},
        {K::Node, rock, plates::TargetView{"Boulder", 1, 1, false}},
        {K::Node, tile_without_prop(), std::nullopt},
        {K::Node, "12;40", std::nullopt},
        {K::Node, "12,", std::nullopt},
        {K::Node, ",40", std::nullopt},
        {K::None, "7", std::nullopt},
    };
    // One handle serves the whole table, because the plate hides through its display value and its
    // node stays in place.
    const Entity plate = t.one<TargetPlate>();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        t.target(c.kind, c.id);
        // An assertion and not an expectation, since the text and bar checks below mean nothing
        // when the visibility is already wrong.
        ASSERT_EQ(t.shown(plate), c.shows.has_value()) << "in the same frame";
        if (!c.shows) continue;
        EXPECT_EQ(t.text<TargetPlateText>(), c.shows->text);
        EXPECT_EQ(t.shown(t.one<TargetHpBarBg>()), c.shows->bar);
        // The width is checked for corpses and nodes as well, although their bar background is
        // hidden. For Ann, 30 of 120 gives 25; for a 1 of 1 target it is 100.
        EXPECT_FLOAT_EQ(t.width_of(t.one<TargetHpBar>()), plates::pct(c.shows->value, c.shows->max));
    }
    // A monster that dies and leaves the snapshot takes its plate along.
    t.target(K::Mob, "7");
    ASSERT_TRUE(t.shown(plate));
    // CurrentTarget still names mob 7 after this. The plate has to hide because the lookup fails,
    // not because the target was dropped.
    t.world().resource_mut<WorldState>().snapshot.mobs.clear();
    t.frame();
    EXPECT_FALSE(t.shown(plate));
}

// ----------------------------------------------------------------- labels ---

namespace {

// The game camera at (0, 3, 10) looking down -z: a point at height 3 on the
// z axis lands in the middle of the 1920 × 1080 window.
class LabelGame : public PlateGame {
public:
    // Sets up the camera and the names that labels draw on, but no labelled entities; each test
    // adds those with put(). Names are looked up in the snapshot by id, so the keys here must
    // match the ids used later.
    LabelGame() {
        world().spawn(world::camera::GameCamera{}, Camera{}, PerspectiveProjection{},
                      GlobalTransform::from_xyz(0.0f, 3.0f, 10.0f));
        auto& snap = world().resource_mut<WorldState>().snapshot;
        snap.characters["ann:ann"].name = "Ann";
        snap.characters["ann:ann"].level = 7;
        proto::HouseSnapshot chapel;
        // A house is found by its tile pair, so these two numbers must equal those in CHAPEL. The
        // negative one covers tiles below zero.
        chapel.tx = 4;
        chapel.ty = -2;
        chapel.kind = proto::HouseKind::Chapel;
        chapel.placed_by = "Ann";
        snap.houses.push_back(chapel);
        snap.mobs[3].name = "Skeleton";
    }
    // Spawns the id, position and marker that the tests' labelled entities share. Labels follow
    // the RenderTarget position, so moving that component later is how a test moves a label.
    Entity put(world::EntityId id, glm::vec3 at) {
        return world().spawn(std::move(id), world::RenderTarget{at}, world::GameEntity{});
    }
    // Uses find() so that asking for a missing label adds no entry to the map. The handle is
    // returned as a copy, which lets tests compare it after the map has changed.
    std::optional<Entity> label_of(const world::EntityId& id) {
        const auto& labels = world().resource<WorldLabels>().labels;
        const auto it = labels.find(id);
        if (it == labels.end()) return std::nullopt;
        return it->second;
    }
    glm::vec2 left_top(Entity label) {
        const Node& n = *world().get<Node>(label);
        return {n.left.value, n.top.value};
    }
    // Where the label of an anchor at `p` belongs, through the engine's own projection.
    glm::vec2 expected(glm::vec3 p) {
        // The view is dereferenced without a check, so this helper needs a living game camera. The
        // test that despawns the camera compares saved positions instead.
        const auto view = world::camera::game_camera_view(world());
        const auto at = world_to_viewport(*view, p);
        EXPECT_TRUE(at);
        // The window's middle, (960, 540), comes out at about (698.5, 415.4). If the point does
        // not project, the NaN pair makes the caller's comparison fail too.
        return at ? glm::vec2(at->x / 1.3f - 40.0f, at->y / 1.3f) : glm::vec2(PLATE_NAN);
    }
};

using Id = world::EntityId;
// These ids match the entries made in LabelGame's constructor, so a label under one of them can
// find its name.
const Id ANN{Id::Player{"ann:ann"}};
const Id CHAPEL{Id::House{4, -2}};
const Id SKELETON{Id::Mob{3}};

}  // namespace

TEST(HudLabels, NamesAnchoredAboveTheirEntities) {
    LabelGame t;
    t.put(ANN, {0.0f, 0.5f, 0.0f});
    t.put(CHAPEL, {2.0f, -0.4f, 0.0f});
    t.put(Id{Id::Chest{}}, {-2.0f, 0.0f, 0.0f});
    t.frame();
    t.frame();  // made in the first, placed and named from the second
    const auto ann = t.label_of(ANN);
    // The handle is dereferenced in the lines that follow, so a missing label has to end the test
    // here.
    ASSERT_TRUE(ann);
    EXPECT_TRUE(t.world().has<WorldLabel>(*ann));
    EXPECT_EQ(t.world().parent_of(*ann), t.one<WorldLabelLayer>());
    EXPECT_EQ(t.text_of(*ann), "Ann [7]");
    EXPECT_TRUE(t.shown(*ann));
    EXPECT_EQ(t.world().get<TextFont>(*ann)->font_size, 14.0f);
    // Anchored at 0.5 + 2.5 = 3.0, the camera's height: the window's middle.
    EXPECT_NEAR(t.left_top(*ann).x, 960.0f / 1.3f - 40.0f, 1e-3f);
    EXPECT_NEAR(t.left_top(*ann).y, 540.0f / 1.3f, 1e-3f);

    const auto chapel = t.label_of(CHAPEL);
    ASSERT_TRUE(chapel);
    EXPECT_EQ(t.text_of(*chapel), "Ann's Chapel");
    const glm::vec2 want = t.expected({2.0f, 3.0f, 0.0f});  // -0.4 + 3.4
    EXPECT_NEAR(t.left_top(*chapel).x, want.x, 1e-3f);
    // The chapel is lifted by 3.4 where Ann is lifted by 2.5, yet both anchors end at height 3.0,
    // so both labels share one vertical position.
    EXPECT_NEAR(t.left_top(*chapel).y, 540.0f / 1.3f, 1e-3f);
    EXPECT_EQ(t.text_of(*t.label_of(Id{Id::Chest{}})), "Trade Chest");

    EXPECT_FALSE(t.label_of(Id{Id::Player{t.world().resource<Session>().char_key()}})) << "never the own character";
    // Ann, the chapel and the trade chest make three. The own character is in the world too and
    // must not add a fourth.
    EXPECT_EQ(t.all(With<WorldLabel>{}).size(), 3u);
}

TEST(HudLabels, HideOutOfViewAndGoWithTheirEntity) {
    LabelGame t;
    const Entity skeleton = t.put(SKELETON, {0.0f, 0.0f, 0.0f});
    // Mob 99 has no snapshot entry. It still gets a label node, with empty text, and that node has
    // to be cleaned up like a named one.
    const Entity stranger = t.put(Id{Id::Mob{99}}, {1.0f, 0.0f, 0.0f});
    t.frame();
    t.frame();
    const Entity label = *t.label_of(SKELETON);
    EXPECT_EQ(t.text_of(label), "Skeleton");
    EXPECT_EQ(t.text_of(*t.label_of(Id{Id::Mob{99}})), "") << "not in the snapshot";

    // The camera stands at z = 10 and looks towards smaller z, so z = 20 is ten units behind it.
    t.world().get_mut<world::RenderTarget>(skeleton)->pos = {0.0f, 0.0f, 20.0f};  // behind the camera
    t.frame();
    EXPECT_FALSE(t.shown(label));
    // A NaN height has no place on the screen. The label must hide, not be given NaN as its
    // position.
    t.world().get_mut<world::RenderTarget>(skeleton)->pos = {0.0f, PLATE_NAN, 0.0f};
    t.frame();
    EXPECT_FALSE(t.shown(label));
    t.world().get_mut<world::RenderTarget>(skeleton)->pos = {0.0f, 0.0f, 0.0f};
    t.frame();
    EXPECT_TRUE(t.shown(label));
    // Hiding keeps the node and its map entry, so coming back into view costs no new label.
    EXPECT_EQ(t.label_of(SKELETON), label) << "the same node";

    // Renamed in the snapshot; a name of any length or script.
    const std::string name = "Скелет 骸骨 " + std::string(300, 'x');
    // Alters the snapshot in place without flagging a new arrival. The text must still follow
    // within one frame.
    t.world().resource_mut<WorldState>().snapshot.mobs[3].name = name;
    t.frame();
    EXPECT_EQ(t.text_of(label), name);

    t.world().despawn(stranger);
    t.frame();
    EXPECT_FALSE(t.label_of(Id{Id::Mob{99}}));
    EXPECT_EQ(t.all(With<WorldLabel>{}).size(), 1u) << "its node went too";

    // A label node lost some other way is made anew.
    t.world().despawn(label);
    // Two frames again, as for a new entity: the replacement is made first, then named and placed.
    t.frame();
    t.frame();
    const auto again = t.label_of(SKELETON);
    ASSERT_TRUE(again);
    EXPECT_NE(*again, label);
    EXPECT_TRUE(t.shown(*again));
    EXPECT_EQ(t.text_of(*again), name) << "named with no new snapshot since";
}

TEST(HudLabels, NothingMovesWithoutTheCamera) {
    LabelGame t;
    const Entity skeleton = t.put(SKELETON, {0.0f, 0.0f, 0.0f});
    t.frame();
    t.frame();
    const Entity label = *t.label_of(SKELETON);
    const glm::vec2 before = t.left_top(label);
    for (Entity cam : t.all(With<world::camera::GameCamera>{})) t.world().despawn(cam);
    // With a camera present, one frame would remove this label, as the test before shows. Without
    // one, the label has to outlive its entity.
    t.world().despawn(skeleton);
    // Gives the frame a real position change, so the label is not left alone merely because
    // nothing in the world moved.
    t.world().get_mut<world::RenderTarget>(t.own)->pos.x += 1.0f;
    t.frame();
    EXPECT_EQ(t.label_of(SKELETON), label) << "kept while there is no camera";
    EXPECT_EQ(t.left_top(label), before);
}

// A label node lost in a frame where every other row is as before: that
// one is made anew, the others keep theirs, whichever row it stands in.
TEST(HudLabels, ALostLabelLeavesTheOthersTheirs) {
    // Each pass builds a fresh game. Ann is put in first and the skeleton second, so the lost
    // label belongs once to the earlier row and once to the later one.
    for (const Id& lost : {ANN, SKELETON}) {
        LabelGame t;
        t.put(ANN, {0.0f, 0.5f, 0.0f});
        t.put(SKELETON, {1.0f, 0.0f, 0.0f});
        t.frame();
        t.frame();
        const Id& kept = lost == ANN ? SKELETON : ANN;
        const Entity kept_label = *t.label_of(kept);
        const Entity lost_label = *t.label_of(lost);
        // Despawns just the node. The entity stays, and the test leaves the entry in WorldLabels
        // untouched, so the HUD has to notice the dead handle by itself.
        t.world().despawn(lost_label);
        t.frame();
        t.frame();
        SCOPED_TRACE(lost == ANN ? "Ann's label lost" : "the skeleton's label lost");
        EXPECT_EQ(t.label_of(kept), kept_label);
        EXPECT_TRUE(t.world().alive(kept_label));
        const auto again = t.label_of(lost);
        ASSERT_TRUE(again);
        EXPECT_NE(*again, lost_label);
        EXPECT_EQ(t.text_of(*again), lost == ANN ? "Ann [7]" : "Skeleton");
        EXPECT_EQ(t.all(With<WorldLabel>{}).size(), 2u);
    }
}

// Each frame's labels stand over their own entities however the entities, their
// ids or the label map changed since the frame before.
TEST(HudLabels, FollowTheirEntitiesThroughChangesOfIdsRowsAndTheMap) {
    LabelGame t;
    // Spawned before the others on purpose: despawning it at the end shifts the rows behind it.
    const Entity first = t.put(Id{Id::Chest{}}, {-1.0f, 0.0f, 0.0f});
    const Entity ann = t.put(ANN, {0.0f, 0.5f, 0.0f});
    const Entity skeleton = t.put(SKELETON, {1.0f, 0.0f, 0.0f});
    t.frame();
    t.frame();
    // Works out the wanted place from the entity's own position, not from the label map, so a
    // label standing over the wrong entity is caught. The id must have a label, as the result is
    // dereferenced unchecked.
    const auto placed_over = [&](const Id& id, Entity e, float height) {
        SCOPED_TRACE(t.text_of(*t.label_of(id)));
        const glm::vec2 want = t.expected(t.world().get<world::RenderTarget>(e)->pos + glm::vec3(0.0f, height, 0.0f));
        EXPECT_NEAR(t.left_top(*t.label_of(id)).x, want.x, 1e-3f);
        EXPECT_NEAR(t.left_top(*t.label_of(id)).y, want.y, 1e-3f);
    };
    // Moves the entities so that last frame's label positions are no longer right. Without this, a
    // label that was not updated could still pass. The alive check is there for the chest, which
    // goes before the last move.
    const auto move_all = [&](float dx) {
        for (Entity e : {first, ann, skeleton})
            if (t.world().alive(e)) t.world().get_mut<world::RenderTarget>(e)->pos.x += dx;
    };

    // Labels swapped in the map by someone else.
    {
        auto& labels = t.world().resource_mut<WorldLabels>().labels;
        // From here Ann's id owns the node that used to stand over the skeleton, and the reverse.
        // A pairing remembered from the frame before would write both positions to the wrong
        // nodes.
        std::swap(labels.at(ANN), labels.at(SKELETON));
    }
    move_all(0.5f);
    t.frame();
    placed_over(ANN, ann, 2.5f);
    placed_over(SKELETON, skeleton, 2.5f);

    // An entity that takes another id gets that id's label; its old one goes.
    const Entity skeleton_label = *t.label_of(SKELETON);
    // Changes the id in place on the same entity, so nothing is spawned or despawned to hint that
    // a different label is due.
    t.world().get_mut<Id>(skeleton).set_if_neq(Id{Id::Mob{99}});
    t.frame();
    move_all(0.25f);
    t.frame();
    EXPECT_FALSE(t.label_of(SKELETON));
    // Losing the map entry is not enough: the node itself must go, or it would stay on screen with
    // no owner.
    EXPECT_FALSE(t.world().alive(skeleton_label));
    placed_over(Id{Id::Mob{99}}, skeleton, 2.5f);
    placed_over(ANN, ann, 2.5f);

    // The entities after a gone one move up a row.
    t.world().despawn(first);
    t.frame();
    move_all(-0.5f);
    t.frame();
    EXPECT_FALSE(t.label_of(Id{Id::Chest{}}));
    placed_over(ANN, ann, 2.5f);
    placed_over(Id{Id::Mob{99}}, skeleton, 2.5f);
    EXPECT_EQ(t.all(With<WorldLabel>{}).size(), 2u);
}

// ------------------------------------------------------------ frame rate ---

namespace {

// The frame time comes from the test: each frame lasts what `next` says.
class FpsGame : public HudGame {
public:
    FpsGame() {
        // Runs after the platform's pump so that this Time replaces whatever the real clock left
        // there. The clock lives outside the world and sums the test's own steps alone. The lambda
        // keeps `this`, so the object must stay where it was built.
        app.add_systems(PreUpdate, system("test_clock", [clock = std::make_shared<Time>(), this](World& w) {
                                       clock->advance_by(next);
                                       w.resource_mut<Time>() = *clock;
                                   }).after("platform_pump_system"));
    }
    // Closes the window begun while the HUD came up, at the real clock's pace.
    void flush() { frames(1, 2.0); }
    // The step stays in force afterwards, so a tap() that follows runs its frames at the same
    // pace.
    void frames(int n, double dt) {
        next = dt;
        for (int i = 0; i < n; ++i) frame();
    }
    std::string text() { return world().get<Text>(one<FpsText>())->text; }
    std::uint8_t mode() { return world().resource<FpsMode>().value; }
    double next = 1.0 / 60.0;
};

}  // namespace

TEST(HudFps, F1CyclesTheModes) {
    FpsGame t;
    EXPECT_EQ(t.mode(), 0);
    EXPECT_EQ(t.text(), "");
    t.flush();
    // Four frames of 0.5 s fill one two-second window: 4 / 2.0 = 2 fps and 500 ms a frame. The
    // taps below run at the same pace, so the reading would be the same if another window closed.
    t.frames(4, 0.5);
    t.tap(KeyCode::F1);
    EXPECT_EQ(t.mode(), 1);
    EXPECT_EQ(t.text(), "2 fps");
    t.tap(KeyCode::F1);
    EXPECT_EQ(t.mode(), 2);
    EXPECT_EQ(t.text(), "2 fps | 500.00 ms");
    t.tap(KeyCode::F1);
    EXPECT_EQ(t.mode(), 0);
    EXPECT_EQ(t.text(), "");
}

// Hidden, the overlay still measures: the mode shows the last full window at once.
TEST(HudFps, MeasuresWhileHidden) {
    FpsGame t;
    t.flush();
    t.frames(2, 0.5);
    t.frames(3, 0.25);
    EXPECT_EQ(t.text(), "");
    // Sets the step without running a frame. The tap supplies the sixth: 2 * 0.5 + 3 * 0.25 + 0.25
    // = 2.0 s, which closes the window just as the mode turns on.
    t.next = 0.25;
    t.tap(KeyCode::F1);  // six frames in 2.0 s
    EXPECT_EQ(t.text(), "3 fps");
    t.tap(KeyCode::F1);
    // Six frames in 2.0 s are 333.33 ms each, the same window as the line above, now with the
    // frame time added.
    EXPECT_EQ(t.text(), "3 fps | 333.33 ms");
}

TEST(HudFps, AWindowOfSixtyFramesASecond) {
    plates::FpsAccum a;
    a.step(0.1f);
    EXPECT_EQ(a.text(1), "10 fps") << "the first frame's own rate";
    // With the first 0.1 s these steps add up to about 2.1 s, which passes the end of the window.
    // What remains in a.time is then the part after it.
    for (int i = 0; i < 120; ++i) a.step(1.0f / 60.0f);
    // The window closed at two seconds; the frames after it start the next.
    EXPECT_LT(a.time, 0.1f);
    plates::FpsAccum b;
    for (int i = 0; i < 120; ++i) b.step(1.0f / 60.0f);
    // 1/60 is not exact in binary, so 120 of them may sum to slightly less than two seconds. Up to
    // two more steps are allowed until the frame count returns to 0, which marks a closed window;
    // the bound keeps the loop from running on.
    for (int i = 0; b.frames != 0 && i < 2; ++i) b.step(1.0f / 60.0f);
    EXPECT_EQ(b.text(2), "60 fps | 16.67 ms");
    EXPECT_EQ(b.text(1), "60 fps");
    // Mode 0 gives no text even when a finished measurement is there.
    EXPECT_EQ(b.text(0), "");
}
