// The information screen: the reference numbers as (label, value) tables,
// the screen's update and preview stage on a bare world driven by hand, and
// the whole client headless, walked like a player.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <glm/gtc/quaternion.hpp>

#include "engine/asset/scene.hpp"
#include "engine/platform/time.hpp"
#include "engine/render/camera.hpp"
#include "engine/render/light.hpp"
#include "support/scoped_env.hpp"
#include "support/screens_app.hpp"
#include "ui/screens/info.hpp"
#include "ui/screens/mod.hpp"
#include "world/assets.hpp"

namespace {

using engine::Entity;
using info::DetailLine;
using info::InfoPick;
using info::InfoState;
using proto::HouseKind;
using proto::MobKind;

// The value of the first line labelled `label`, or "<none>".
std::string value_of(const std::vector<DetailLine>& lines, const std::string& label) {
    // Labels can repeat, since loot lines have an empty one. The first match wins, so looking up
    // "" gives the first unlabelled line.
    for (const auto& [l, v] : lines)
        if (l == label) return v;
    return "<none>";
}

struct Expect {
    std::string label, value;
};
void expect_lines(const std::vector<DetailLine>& lines, const std::vector<Expect>& want) {
    for (const Expect& e : want) EXPECT_EQ(value_of(lines, e.label), e.value) << e.label;
}

// -------------------------------------------------------------- numbers ---

TEST(InfoDetail, ClassNumbersAtTheirLevels) {
    struct Case {
        const char* cls;
        std::int32_t level;
        std::vector<Expect> want;
    };
    // Level 20 means 19 steps from a base of 5. The Warrior's vitality gains 2 and 1 in turn, 10
    // twos and 9 ones, so 5 + 29 = 34; strength gains 19 and reaches 24. Health is ten times
    // vitality, mana ten times intelligence, and dodge a third of agility, so 34 gives 11.33%. The
    // Priest at 10 has had 9 steps: intelligence 5 + 14 = 19.
    const Case cases[] = {
        {"Warrior",
         1,
         {{"Stats at level 1", ""},
          {"  Strength", "5"},
          {"  Vitality", "5"},
          {"  Agility", "5"},
          {"  Intelligence", "5"},
          {"  Willpower", "5"},
          {"  Health", "50"},
          {"  Mana", "50"},
          {"  Damage (STR)", "5 + 1d4"},
          {"  Dodge", "1.67%"},
          {"  Total XP", "0"},
          {"  XP to next", "100"},
          {"Unlock", "Always available"}}},
        {"Warrior",
         20,
         {{"  Strength", "24"},
          {"  Vitality", "34"},
          {"  Agility", "15"},
          {"  Intelligence", "10"},
          {"  Willpower", "10"},
          {"  Health", "340"},
          {"  Mana", "100"},
          {"  Mana regen (ooc)", "2.5/s"},
          {"  Damage (STR)", "24 + 4d4"},
          {"  Dodge", "5%"},
          {"  Total XP", "133000"},
          {"  XP to next", "—"}}},
        {"Rogue",
         20,
         {{"  Agility", "34"},
          {"  Damage (AGI)", "34 + 6d4"},
          {"  Dodge", "11.33%"},
          {"Unlock", "Needs a Tavern on this server"}}},
        {"Priest",
         10,
         {{"  Intelligence", "19"},
          {"  Willpower", "14"},
          {"  Mana", "190"},
          {"  Damage (STR)", "8 + 1d4"},
          {"Unlock", "Needs a Chapel on this server"}}},
        // A level written by someone else is clamped for the numbers.
        {"Warrior", 0, {{"Stats at level 1", ""}, {"  XP to next", "100"}}},
        {"Warrior", std::numeric_limits<std::int32_t>::max(), {{"Stats at level 20", ""}, {"  Total XP", "133000"}}},
    };
    for (const Case& c : cases) {
        // Several cases share a class, so failures are traced with both the class and the level.
        SCOPED_TRACE(std::string(c.cls) + " at " + std::to_string(c.level));
        const std::vector<DetailLine> lines = info::detail_lines(InfoPick::class_(c.cls), c.level);
        // The fixed count makes the positions used here and in the next test valid, and it must
        // hold before index 19 is read.
        ASSERT_EQ(lines.size(), 21u);
        expect_lines(lines, c.want);
        EXPECT_EQ(lines[19], DetailLine("", "Heal to full"));
    }
}

TEST(InfoDetail, OnlyTheRogueLabelsItsDamageWithAgility) {
    // The three other names share the strength label, so agility is the exception and not the
    // fallback.
    for (const char* cls : {"Warrior", "Rogue", "Priest", "Druid"}) {
        const std::vector<DetailLine> lines = info::detail_lines(InfoPick::class_(cls), 1);
        const std::string want = std::string(cls) == "Rogue" ? "  Damage (AGI)" : "  Damage (STR)";
        // Position 9 follows the heading, the five stats, health, mana and mana regeneration.
        EXPECT_EQ(lines[9].first, want) << cls;
    }
    // The Warrior's per-level lines, in stat order.
    const std::vector<DetailLine> warrior = info::detail_lines(InfoPick::class_("Warrior"), 1);
    // Positions 13 to 18 are the heading and the five stats. The end is exclusive, so the line
    // "Heal to full" at 19 stays out.
    const std::vector<DetailLine> per_level(warrior.begin() + 13, warrior.begin() + 19);
    EXPECT_EQ(per_level, (std::vector<DetailLine>{{"Per level", ""},
                                                  {"  Strength", "+1 every level"},
                                                  {"  Vitality", "+2, +1 repeating"},
                                                  {"  Agility", "+1 every 2 levels"},
                                                  {"  Intelligence", "+1 every 4 levels"},
                                                  {"  Willpower", "+1 every 4 levels"}}));
}

TEST(InfoDetail, GrowthPhrases) {
    // A single number is gained every level. A 1 followed by zeros is phrased by the pattern's
    // length, so {1, 0, 0, 0} reads as every 4 levels. Other patterns are listed number by number,
    // and {0, 0} is one of these because it does not begin with 1.
    const std::pair<std::vector<std::int32_t>, const char*> cases[] = {
        {{1}, "+1 every level"},       {{0}, "+0 every level"},
        {{1, 0}, "+1 every 2 levels"}, {{1, 0, 0, 0}, "+1 every 4 levels"},
        {{2, 1}, "+2, +1 repeating"},  {{0, 0}, "+0, +0 repeating"},
    };
    for (const auto& [pattern, want] : cases) EXPECT_EQ(info::growth_text(pattern), want);
}

TEST(InfoDetail, MonsterLines) {
    const std::vector<DetailLine> skeleton = info::detail_lines(InfoPick::mob(MobKind::Skeleton), 1);
    // The average is the chance times the middle of the range: 0.40 × (1 + 2) / 2 = 0.60.
    EXPECT_EQ(skeleton, (std::vector<DetailLine>{{"Health", "35"},
                                                 {"Experience", "20"},
                                                 {"Damage", "1 + 1d4"},
                                                 {"Loot", ""},
                                                 {"", "Copper Coin x1-2  40%"},
                                                 {"Avg gold / kill", "0.60"}}));
    const std::vector<DetailLine> golem = info::detail_lines(InfoPick::mob(MobKind::Golem), 1);
    // The label is a display name and need not match the enumerator.
    EXPECT_EQ(InfoPick::mob(MobKind::Golem).label(), "Stone Golem");
    // The same average with larger numbers: 0.90 × (5 + 12) / 2 = 7.65. The empty label finds the
    // loot line because it is the first one without a label.
    expect_lines(
        golem,
        {{"Health", "235"}, {"Damage", "8 + 1d12"}, {"", "Copper Coin x5-12  90%"}, {"Avg gold / kill", "7.65"}});
    expect_lines(info::detail_lines(InfoPick::mob(MobKind::Lich), 1),
                 {{"Health", "640"}, {"Experience", "810"}, {"Avg gold / kill", "17.50"}});

    // A kind byte past the table takes the rules' answers for it.
    const InfoPick stray = InfoPick::mob(static_cast<MobKind>(200));
    expect_lines(info::detail_lines(stray, 1), {{"Health", "0"}, {"Damage", "0 + 1d0"}, {"Avg gold / kill", "0.00"}});
    EXPECT_FALSE(stray.label().empty());
}

TEST(InfoDetail, BuildingLinesAndCosts) {
    const std::vector<DetailLine> chapel = info::detail_lines(InfoPick::building(HouseKind::Chapel), 1);
    // The full list is compared here, so the order of the lines is fixed too. The other buildings
    // below check selected lines.
    EXPECT_EQ(chapel, (std::vector<DetailLine>{{"Footprint", "4 x 6 tiles"},
                                               {"Cost (deed)", "150 Log + 500 Stone"},
                                               {"Benefit", "Unlocks the Priest class for the whole server"},
                                               {"Placement", "Grass, next to a road"},
                                               {"Rotate", "R — south or east"}}));
    expect_lines(info::detail_lines(InfoPick::building(HouseKind::House), 1),
                 {{"Footprint", "2 x 3 tiles"}, {"Cost (deed)", "100 Log + 40 Stone"}});
    expect_lines(info::detail_lines(InfoPick::building(HouseKind::Tavern), 1), {{"Footprint", "7 x 4 tiles"}});
    // Known items appear under their display name, so Log_01 becomes Log. An unknown id is printed
    // as it stands, so a cost never loses a part.
    EXPECT_EQ(info::cost_text({{"Log_01", 3}, {"No_Such_Item", 2}}), "3 Log + 2 No_Such_Item");
}

TEST(InfoDetail, DescriptionsAndLabels) {
    EXPECT_EQ(info::description(InfoPick::class_("Rogue")), "Scales off AGI — stabby and slippery.");
    // An entry without a description gives no value rather than an empty text, so a caller can
    // tell the two apart.
    EXPECT_EQ(info::description(InfoPick::class_("Warrior")), std::nullopt);
    EXPECT_EQ(info::description(InfoPick::class_("Priest")),
              "Plays like the Warrior for now (damage stat lands with mana).");
    EXPECT_EQ(info::description(InfoPick::building(HouseKind::Tavern)), "Demolish refunds 40% (owner only).");
    EXPECT_EQ(info::description(InfoPick::mob(MobKind::Orc)), std::nullopt);
    EXPECT_EQ(info::description(InfoPick::model(0)), std::nullopt);

    EXPECT_EQ(InfoPick::mob(MobKind::ShadowStalker).label(), "Shadow Stalker");
    EXPECT_EQ(InfoPick::building(HouseKind::Tavern).label(), "Tavern");
    // A model pick holds just an index into the browser's list, so its label cannot name the file.
    EXPECT_EQ(InfoPick::model(4).label(), "model");
    // Class names compare as texts; variants never equal each other.
    const std::string warrior = "Warrior";
    // The string object and the literal have different addresses, so this would fail if the names
    // were compared as pointers.
    EXPECT_EQ(InfoPick::class_(warrior), InfoPick::class_("Warrior"));
    EXPECT_NE(InfoPick::mob(MobKind::Goblin), InfoPick::building(HouseKind::Chapel));
}

TEST(InfoState, LevelNudgesStayWithinOneToTwenty) {
    // Adding 5 to the largest value, or -5 to the smallest, overflows a plain 32-bit sum, which is
    // undefined for signed integers. These two cases pin the limits down for such levels as well.
    const std::int32_t big = std::numeric_limits<std::int32_t>::max();
    const std::int32_t small = std::numeric_limits<std::int32_t>::min();
    // The case {0, 1, 1} fixes the order of the steps: the sum is limited, not the stored level
    // before it. Raising 0 to 1 first and then adding would give 2.
    const std::tuple<std::int32_t, std::int32_t, std::int32_t> cases[] = {
        {1, -5, 1}, {1, -1, 1}, {18, 5, 20}, {20, 1, 20}, {7, -1, 6}, {0, 1, 1}, {big, 5, 20}, {small, -5, 1},
    };
    for (const auto& [level, delta, want] : cases)
        EXPECT_EQ(info::nudged_level(level, delta), want) << level << " " << delta;
}

// ---------------------------------------------------------- bare world ---

struct Bare {
    // Inserts the resources that the update and the stage functions need, with no window,
    // clipboard or input. Presses are therefore made by spawning pressed nodes.
    Bare() {
        world.insert_resource(InfoState{});
        world.insert_resource(info::InfoStage{});
        world.insert_resource(info::ModelBrowser{});
        world.insert_resource(engine::Time{});
        world.insert_resource(engine::NextState<AppState>{});
        // Each handle's path repeats the name of its field, so a test can tell from the path which
        // scene was chosen.
        assets.player = engine::Handle<engine::Scene>::make("player");
        assets.rogue = engine::Handle<engine::Scene>::make("rogue");
        assets.priest = engine::Handle<engine::Scene>::make("priest");
        assets.house_small = engine::Handle<engine::Scene>::make("house_small");
        assets.chapel = engine::Handle<engine::Scene>::make("chapel");
        assets.tavern = engine::Handle<engine::Scene>::make("tavern");
        // The number in the path is the index in the table, which shows how a kind is mapped to
        // its scene.
        for (std::size_t i = 0; i < assets.mobs.size(); ++i)
            assets.mobs[i] = engine::Handle<engine::Scene>::make("mob" + std::to_string(i));
        world.insert_resource(assets);
    }
    InfoState& state() { return world.resource_mut<InfoState>(); }
    info::InfoStage& stage() { return world.resource_mut<info::InfoStage>(); }
    info::ModelBrowser& browser() { return world.resource_mut<info::ModelBrowser>(); }
    template <class... Fs>
    std::size_t count() {
        // Counts the entities that carry all the components given. The loop variable is otherwise
        // unused, hence the cast to void.
        std::size_t n = 0;
        for (Entity e : world.query<Entity>(engine::With<Fs...>{})) (void)e, ++n;
        return n;
    }
    // The stage's marker makes this camera part of the stage, as if the screen had built it.
    Entity camera_at(glm::vec3 eye) {
        return world.spawn(engine::Camera{}, engine::Transform::from_translation(eye), info::InfoStageEntity{});
    }
    // This just queues commands. The caller applies them, so a test can make two calls fall into
    // one frame.
    void refresh(std::optional<InfoPick> pick, std::optional<Entity> camera) {
        info::refresh_stage(world.commands(), stage(), world.resource<world::WorldAssets>(), nullptr, browser(), pick,
                            camera);
    }
    // Time advances before the update reads it. With the default of zero the angle stays put, so a
    // test can run frames without turning the model.
    void frame(double dt = 0.0) {
        world.resource_mut<engine::Time>().advance_by(dt);
        info::update_info(world);
        world.apply_commands();
    }
    world::WorldAssets assets;
    engine::World world;
};

// An unrotated camera looks along negative z, so turning that vector gives the viewing direction.
glm::vec3 forward_of(const engine::Transform& t) { return t.rotation * glm::vec3(0.0f, 0.0f, -1.0f); }

TEST(InfoStage, FixedPlacementsByPickKind) {
    struct Case {
        std::optional<InfoPick> pick;
        glm::vec3 eye, target;
    };
    // No pick, a monster and a class share the near view. A building is larger and gets a higher
    // eye 12 units away, and a model has a place of its own.
    const Case cases[] = {
        {std::nullopt, {600, 1.8f, 603.4f}, {600, 0.85f, 600}},
        {InfoPick::mob(MobKind::Troll), {600, 1.8f, 603.4f}, {600, 0.85f, 600}},
        {InfoPick::class_("Priest"), {600, 1.8f, 603.4f}, {600, 0.85f, 600}},
        {InfoPick::building(HouseKind::Chapel), {600, 6.0f, 612}, {600, 0.6f, 600}},
        {InfoPick::model(0), {600, 2.0f, 604}, {600, 0.8f, 600}},
    };
    for (const Case& c : cases) {
        const info::CameraPlace place = info::fixed_placement(c.pick);
        EXPECT_EQ(place, (info::CameraPlace{c.eye, c.target}));
        const engine::Transform t = info::camera_transform(place);
        EXPECT_EQ(t.translation, c.eye);
        // Both vectors have length 1, so their dot product is 1 exactly when they point the same
        // way.
        const glm::vec3 want = glm::normalize(c.target - c.eye);
        EXPECT_NEAR(glm::dot(forward_of(t), want), 1.0f, 1e-5f) << "looks at its target";
    }
    // The browser's orbit at its defaults.
    EXPECT_EQ(info::orbit_placement(info::ModelBrowser{}),
              (info::CameraPlace{{600.0f, 1.8f, 603.6f}, {600.0f, 0.9f, 600.0f}}));
}

TEST(InfoStage, EachPickShowsItsScene) {
    Bare b;
    // The fallbacks stand among the normal cases: monster kind 99 is past the table and takes the
    // first scene, house kind 7 takes the small house, and "priest" in small letters is no known
    // class and shows the player.
    const std::pair<InfoPick, std::string> cases[] = {
        {InfoPick::mob(MobKind::Skeleton), "mob0"},
        {InfoPick::mob(MobKind::Lich), "mob11"},
        {InfoPick::mob(static_cast<MobKind>(99)), "mob0"},
        {InfoPick::class_("Warrior"), "player"},
        {InfoPick::class_("Rogue"), "rogue"},
        {InfoPick::class_("Priest"), "priest"},
        {InfoPick::class_("priest"), "player"},
        {InfoPick::building(HouseKind::House), "house_small"},
        {InfoPick::building(HouseKind::Chapel), "chapel"},
        {InfoPick::building(HouseKind::Tavern), "tavern"},
        {InfoPick::building(static_cast<HouseKind>(7)), "house_small"},
    };
    for (const auto& [pick, want] : cases) {
        // One world serves all cases without cleaning up in between, so the count at the end
        // proves that old models were removed.
        b.refresh(pick, std::nullopt);
        b.world.apply_commands();
        ASSERT_TRUE(b.stage().model) << want;
        const auto* root = b.world.get<engine::SceneRoot>(*b.stage().model);
        ASSERT_NE(root, nullptr);
        EXPECT_EQ(root->scene.path(), want) << pick.label();
        EXPECT_EQ(b.world.get<engine::Transform>(*b.stage().model)->translation, info::STAGE_CENTRE);
    }
    // The extra parentheses keep the comma in the template arguments from splitting the macro's
    // arguments.
    EXPECT_EQ((b.count<info::InfoStageEntity, engine::SceneRoot>()), 1u) << "each call replaced the model";
}

TEST(InfoStage, RefreshReplacesTheModelAndPlacesTheCamera) {
    Bare b;
    // A position that no placement yields, so a camera still there has not been moved.
    const glm::vec3 somewhere{1.0f, 2.0f, 3.0f};
    const Entity camera = b.camera_at(somewhere);

    // Two calls in one frame leave one model; the camera goes to the pick's place.
    b.refresh(InfoPick::mob(MobKind::Orc), camera);
    // The first call's model is merely queued when the second call replaces it, so the handle in
    // the stage has to be enough to remove an entity that is not in the world yet.
    b.refresh(InfoPick::building(HouseKind::Tavern), camera);
    b.world.apply_commands();
    EXPECT_EQ((b.count<info::InfoStageEntity, engine::SceneRoot>()), 1u);
    EXPECT_EQ(b.world.get<engine::Transform>(camera)->translation, glm::vec3(600.0f, 6.0f, 612.0f));

    // No pick, or a model index past the list: no model, the camera stays.
    for (std::optional<InfoPick> pick : {std::optional<InfoPick>{}, std::optional(InfoPick::model(0))}) {
        // Puts the camera back each time, because the previous refresh may have moved it.
        b.world.insert(camera, engine::Transform::from_translation(somewhere));
        b.refresh(pick, camera);
        b.world.apply_commands();
        EXPECT_FALSE(b.stage().model);
        EXPECT_EQ((b.count<info::InfoStageEntity, engine::SceneRoot>()), 0u);
        EXPECT_EQ(b.world.get<engine::Transform>(camera)->translation, somewhere);
    }

    // A listed model stands at its display transform on the stage, seen from the orbit.
    b.browser().entries = {{"a.glb", 10}};
    // The offset is added to the stage centre (600, 0, 600), giving (600.5, 0.25, 599).
    b.browser().display.t = {0.5f, 0.25f, -1.0f};
    b.refresh(InfoPick::model(0), camera);
    b.world.apply_commands();
    ASSERT_TRUE(b.stage().model);
    EXPECT_EQ(b.world.get<engine::Transform>(*b.stage().model)->translation, glm::vec3(600.5f, 0.25f, 599.0f));
    // A listed model is seen from the browser's orbit at 3.6, not from the fixed model placement,
    // which would be 4 away and 2.0 high.
    EXPECT_EQ(b.world.get<engine::Transform>(camera)->translation, glm::vec3(600.0f, 1.8f, 603.6f));
}

TEST(InfoStage, BuiltOnceTheCatalogueExistsWithTheCameraAtThePicksPlace) {
    Bare b;
    // A copy, because the resource is removed next and inserted again further down.
    const world::WorldAssets assets = b.world.resource<world::WorldAssets>();
    b.world.remove_resource<world::WorldAssets>();
    info::ensure_info_stage(b.world);
    b.world.apply_commands();
    EXPECT_FALSE(b.stage().image) << "no catalogue, no stage yet";
    EXPECT_EQ(b.count<info::InfoStageEntity>(), 0u);

    b.world.insert_resource(assets);
    // Set before the stage is built, so the new camera must start at the building's place and not
    // at the default one.
    b.state().pick = InfoPick::building(HouseKind::House);
    info::ensure_info_stage(b.world);
    b.world.apply_commands();
    ASSERT_TRUE(b.stage().image);
    EXPECT_EQ(b.stage().image->size, glm::uvec2(300, 300));
    EXPECT_EQ((b.count<info::InfoStageEntity, engine::PointLight>()), 1u);
    // Exactly one camera has to exist before the query below takes the first as the stage's.
    ASSERT_EQ((b.count<info::InfoStageEntity, engine::Camera>()), 1u);
    EXPECT_EQ((b.count<info::InfoStageEntity, engine::SceneRoot>()), 1u);
    auto cam = b.world.query<const engine::Camera&, const engine::Transform&>().first();
    ASSERT_TRUE(cam);
    // The camera draws into the stage's own image, which the panel can then show.
    EXPECT_EQ(std::get<0>(*cam).target, b.stage().image);
    EXPECT_EQ(std::get<1>(*cam).translation, glm::vec3(600.0f, 6.0f, 612.0f));

    // Built once per visit.
    const auto image = b.stage().image;
    // The screen may ask for the stage repeatedly, so a second call must neither swap the image
    // nor add another camera.
    info::ensure_info_stage(b.world);
    b.world.apply_commands();
    EXPECT_EQ(b.stage().image, image);
    EXPECT_EQ((b.count<info::InfoStageEntity, engine::Camera>()), 1u);
}

TEST(InfoStage, TheModelTurnsAboutTheVerticalAxis) {
    Bare b;
    b.state().pick = InfoPick::mob(MobKind::Goblin);
    b.frame();  // builds the panel and puts the model up
    ASSERT_TRUE(b.stage().model);
    b.state().angle = 1.0f;
    // Half a second at half a radian per second takes the angle from 1.0 to 1.25, and the model is
    // turned in that same frame.
    b.frame(0.5);
    const float a = 1.25f;
    EXPECT_FLOAT_EQ(b.state().angle, a);
    const glm::quat q = b.world.get<engine::Transform>(*b.stage().model)->rotation;
    EXPECT_FLOAT_EQ(q.x, 0.0f);
    // A turn by a about the y axis is the quaternion with y = sin(a/2) and w = cos(a/2). Zero x
    // and z show that the model does not tilt.
    EXPECT_FLOAT_EQ(q.y, std::sin(a / 2.0f));
    EXPECT_FLOAT_EQ(q.z, 0.0f);
    EXPECT_FLOAT_EQ(q.w, std::cos(a / 2.0f));
}

TEST(InfoStage, CleanupResetsTheStageTheLevelAndTheView) {
    Bare b;
    info::ensure_info_stage(b.world);
    b.world.apply_commands();
    // The fields are the tab, the pick, the level, the angle and the build key. All are set away
    // from their defaults, so what is kept and what is reset can both be seen.
    b.state() = InfoState{2, InfoPick::building(HouseKind::Chapel), 7, 3.0f, info::InfoBuildKey{}};
    info::ModelBrowser& v = b.browser();
    v.entries = {{"a.glb", 1}};
    v.missing = true;
    v.display = world::Grip{{1, 2, 3}, {0.1f, 0.2f, 0.3f}, 2.0f};
    v.yaw = 1.0f;
    v.distance = 9.0f;
    v.pan = {1, 1};
    v.spin = false;
    v.orbit_drag = glm::vec2{1, 1};
    v.pan_drag = glm::vec2{2, 2};

    info::cleanup_info(b.world);
    // No commands are applied in between, so the cleanup has to remove the entities by the time it
    // returns.
    EXPECT_EQ(b.count<info::InfoStageEntity>(), 0u);
    EXPECT_EQ(b.stage(), info::InfoStage{});
    // The level returns to 1 and the build key is emptied, so the next visit builds its panel
    // anew.
    EXPECT_EQ(b.state(), (InfoState{2, InfoPick::building(HouseKind::Chapel), 1, 3.0f, std::nullopt}))
        << "tab, pick and angle stay";
    // Starts from a default browser and adds just the scan's results, so a view field that keeps
    // its old value fails the comparison.
    info::ModelBrowser want;
    want.entries = {{"a.glb", 1}};
    want.missing = true;
    EXPECT_EQ(b.browser(), want) << "the list stays, the view is back at its defaults";
}

// Back in the same frame as a tab press, and repairs of what others wrote.
TEST(InfoUpdate, BackWinsAndBadStateIsRepaired) {
    Bare b;
    // Both nodes are pressed before the one frame runs, so the update sees the two presses
    // together and has to choose.
    const Entity tab = b.world.spawn(engine::ui::Interaction::Pressed, info::InfoTabButton{2});
    const Entity back = b.world.spawn(engine::ui::Interaction::Pressed, screens::MenuAction::Back);
    b.frame();
    EXPECT_EQ(b.world.resource<engine::NextState<AppState>>().pending(), AppState::Intro);
    EXPECT_EQ(b.state().tab, 0) << "the tab press is not seen";
    // Not even the tab's first entry was picked, so the update stops once Back is handled.
    EXPECT_FALSE(b.state().pick);
    // Both nodes would still be pressed in the next frame and lead out of the screen again.
    b.world.despawn(tab);
    b.world.despawn(back);

    // A model pick past the list is dropped and the tab's first entry taken.
    b.world.resource_mut<engine::NextState<AppState>>().reset();
    b.state().tab = info::TAB_CLASSES;
    // The list is empty, so index 5 points nowhere, and the pick is of a different kind than the
    // tab shows.
    b.state().pick = InfoPick::model(5);
    b.state().level = std::numeric_limits<std::int32_t>::max();
    b.frame();
    EXPECT_EQ(b.state().pick, InfoPick::class_("Warrior"));
    ASSERT_TRUE(b.state().built);
    // The limits apply to the numbers shown, not to the state. Keeping the raw value in the key
    // lets the panel compare equal to the state, so it need not be built again in the next frame.
    EXPECT_EQ(b.state().built->level, std::numeric_limits<std::int32_t>::max()) << "the key holds the stored level";
    // The Models tab without files picks nothing.
    b.state().tab = info::TAB_MODELS;
    // With no pick the update looks for the tab's first entry, but the browser has none to offer.
    b.state().pick.reset();
    b.frame();
    EXPECT_FALSE(b.state().pick);
    EXPECT_FALSE(b.stage().model);
}

// ------------------------------------------------------- whole client ---

struct InfoScreen : fixture::ScreensApp {
    InfoState& info() { return world().resource_mut<InfoState>(); }
    Entity panel() { return the<info::InfoContent>(); }
    // The panel's first child: a new one after every rebuild.
    Entity first_child() {
        // An empty panel gives the null entity, so callers can compare before and after without a
        // special case.
        const auto children = world().children_of(panel());
        return children.empty() ? Entity::null() : children.front();
    }
    engine::Color tab_colour(const char* label) {
        // The label is a text node inside its button, and the background colour belongs to the
        // button, its parent.
        return world().get<engine::ui::BackgroundColor>(world().parent_of(ui.node(label)))->color;
    }
    engine::Color entry_colour(const char* label) {
        return world().get<engine::ui::BackgroundColor>(world().parent_of(ui.clickable(label)))->color;
    }
    // Clicks and tells whether the panel was rebuilt meanwhile.
    bool click_rebuilds(const char* label) {
        // Rebuilding replaces the children, so a different first child afterwards means the panel
        // was built again.
        const Entity before = first_child();
        ui.click(label);
        return first_child() != before;
    }
};

TEST(InfoScreenWalk, FirstVisitBuildsTwiceThenFollowsPresses) {
    InfoScreen s;
    s.ui.click("Info");
    ASSERT_EQ(s.state(), AppState::Info);
    ASSERT_TRUE(s.world().get_resource<world::WorldAssets>() != nullptr);
    // Held on to, to tell the first build from the second one a frame later.
    const Entity first = s.first_child();
    EXPECT_FALSE(first.is_null()) << "built in the first frame";
    EXPECT_EQ(s.info().pick, InfoPick::mob(MobKind::Skeleton));
    ASSERT_TRUE(s.info().built);
    // The stage's image was not there for the first build. Now it is, so the key changes in
    // stage_ready and the panel is built a second time.
    s.ui.frame();
    const Entity second = s.first_child();
    EXPECT_NE(second, first) << "built again once the image exists";
    EXPECT_TRUE(s.info().built->stage_ready);
    // Nothing in the key differs any more. A panel rebuilt every frame would lose the nodes that
    // are being hovered or pressed.
    s.ui.frame();
    EXPECT_EQ(s.first_child(), second) << "then left alone";

    // The tab and the entry in use wear the pressed colour while no button is held down.
    EXPECT_EQ(s.tab_colour("Mobs"), widgets::button_pressed());
    EXPECT_EQ(s.tab_colour("Classes"), widgets::button_color());
    EXPECT_EQ(s.entry_colour("Skeleton"), widgets::button_pressed());
    EXPECT_TRUE(ui_driver::find_text(s.world(), "Copper Coin x1-2  40%")) << "the loot line is laid out";

    // The entry already picked rebuilds nothing; another one does.
    EXPECT_FALSE(s.click_rebuilds("Skeleton"));
    EXPECT_TRUE(s.click_rebuilds("Lich"));
    EXPECT_EQ(s.info().pick, InfoPick::mob(MobKind::Lich));
    // The tab already shown keeps the pick; another tab picks its first entry.
    EXPECT_FALSE(s.click_rebuilds("Mobs"));
    EXPECT_EQ(s.info().pick, InfoPick::mob(MobKind::Lich));
    s.ui.click("Classes");
    EXPECT_EQ(s.info().pick, InfoPick::class_("Warrior"));
    EXPECT_EQ(s.tab_colour("Classes"), widgets::button_pressed());

    // The level buttons.
    struct Step {
        std::int32_t from;
        const char* press;
        std::int32_t to;
        bool rebuilt;
    };
    // A press that the limits cancel leaves the key as it was and rebuilds nothing. From 18 the
    // step of 5 ends at 20, a real change.
    const Step steps[] = {{1, "-5", 1, false}, {1, "-1", 1, false}, {18, "+5", 20, true}, {20, "+1", 20, false}};
    for (const Step& step : steps) {
        SCOPED_TRACE(step.press);
        s.info().level = step.from;
        // The level was written directly, which may itself cause a rebuild. This frame takes care
        // of it, so what follows is due to the click alone.
        s.ui.frame();
        EXPECT_EQ(s.click_rebuilds(step.press), step.rebuilt);
        EXPECT_EQ(s.info().level, step.to);
        EXPECT_TRUE(ui_driver::find_text(s.world(), "Level " + std::to_string(step.to)));
    }
    // The Warrior ended at level 20, so the panel shows that level's total experience.
    EXPECT_TRUE(ui_driver::find_text(s.world(), "133000"));
}

TEST(InfoScreenWalk, TabPickAndAngleSurviveAVisitTheLevelDoesNot) {
    InfoScreen s;
    s.ui.click("Info");
    s.ui.click("Buildings");
    s.ui.click("Chapel");
    // Away from the starting level, so its loss on leaving can be seen.
    s.info().level = 7;
    s.ui.frame();
    const float angle = s.info().angle;
    s.ui.click("Back");
    ASSERT_EQ(s.state(), AppState::Intro);
    // Leaving has removed the camera, the light and the model, and the image is released as well.
    EXPECT_EQ((s.world().query<Entity>(engine::With<info::InfoStageEntity>{}).first()), std::nullopt);
    EXPECT_FALSE(s.world().resource<info::InfoStage>().image);

    s.ui.click("Info");
    ASSERT_EQ(s.state(), AppState::Info);
    EXPECT_EQ(s.info().tab, info::TAB_BUILDINGS);
    EXPECT_EQ(s.info().pick, InfoPick::building(HouseKind::Chapel));
    EXPECT_EQ(s.info().level, 1);
    // The model may already have turned again in the frames of the new visit, so the angle is at
    // least the old one. A reset would have put it back to zero.
    EXPECT_GE(s.info().angle, angle);
    EXPECT_EQ(s.tab_colour("Buildings"), widgets::button_pressed());
    EXPECT_TRUE(ui_driver::find_text(s.world(), "Demolish refunds 40% (owner only)."));
}

TEST(InfoScreenWalk, DeveloperSwitchOpensTheWarriorOnce) {
    // Set before the client is created and restored after it is gone. Its value is the level to
    // open with.
    testing_support::ScopedEnv env("PELMORA_INFO", "7");
    InfoScreen s;
    s.ui.frame(2);
    ASSERT_EQ(s.state(), AppState::Info);
    EXPECT_EQ(s.info().tab, info::TAB_CLASSES);
    EXPECT_EQ(s.info().pick, InfoPick::class_("Warrior"));
    EXPECT_EQ(s.info().level, 7);
    EXPECT_TRUE(ui_driver::find_text(s.world(), "Level 7"));

    s.ui.click("Back");
    // The variable is still set during these frames, so staying on the intro shows that it is not
    // acted on again.
    s.ui.frame(3);
    EXPECT_EQ(s.state(), AppState::Intro) << "the switch acts once per run";
}

}  // namespace
