// Picking through a real camera at a known transform: what each kind of pick
// does, the 48-pixel boundary, ties, the tile pass and its exclusions, the
// gates that switch clicks off, and positions that are not finite.
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/render/render_plugin.hpp"
#include "map.hpp"
#include "support/world_input_fixture.hpp"

using engine::Entity;
using engine::MouseButton;
using proto::TargetType;
using world::EntityId;
using world::RenderTarget;
namespace in = world::input;
namespace cam = world::camera;

namespace {

const std::string OWN_KEY = "ann:hero";
// Where the camera looks in the entity tests; no own character there, so no tile pass.
constexpr glm::vec3 SPOT{150.0f, 0.0f, 470.0f};

class Picking : public ::testing::Test {
protected:
    Picking() {
        app.app.add_systems(engine::Update, engine::system("pick_system", in::pick_system));
        auto& s = app.world().resource_mut<Session>();
        s.account = "Ann";
        s.character = "Hero";
        look_at(SPOT + glm::vec3(0.0f, 0.9f, 0.0f));
    }

    // The camera 10 units from `p`, above and to the +z side of it.
    void look_at(glm::vec3 p) {
        if (camera) app.world().despawn(*camera);
        camera = app.spawn_camera(p + glm::vec3(0.0f, 8.0f, 6.0f), p);
        app.frame();  // propagates its transform
        app.sent();
    }

    glm::vec2 project(glm::vec3 p) {
        auto& w = app.world();
        const auto view =
            engine::camera_view(*w.get<engine::Camera>(*camera), *w.get<engine::PerspectiveProjection>(*camera),
                                *w.get<engine::GlobalTransform>(*camera), w.resource<engine::Window>());
        const auto px = engine::world_to_viewport(view, p);
        EXPECT_TRUE(px.has_value());
        return px.value_or(glm::vec2(-1000.0f));
    }
    // Where the system projects an entity standing at (x, z).
    glm::vec2 entity_px(glm::vec3 at) { return project({at.x, 0.9f, at.z}); }
    glm::vec2 tile_px(std::int32_t tx, std::int32_t ty) {
        return project({static_cast<float>(tx) + 0.5f, 1.1f, static_cast<float>(ty) + 0.5f});
    }

    Entity spawn(EntityId id, glm::vec3 at) { return app.world().spawn(std::move(id), RenderTarget{at}); }

    void click(glm::vec2 px, MouseButton b = MouseButton::Left) {
        app.cursor(px);
        app.click(b);
        app.frame();
    }

    const in::PickResult& pick() { return app.world().resource<in::PickResult>(); }
    CurrentTarget& target() { return app.world().resource_mut<CurrentTarget>(); }
    SelectedHouse& selected() { return app.world().resource_mut<SelectedHouse>(); }

    fixture::InputApp app;
    std::optional<Entity> camera;
};

TEST_F(Picking, EachKindOfPickDoesWhatItShould) {
    const CurrentTarget before{TargetType::Npc, "before"};
    const std::pair<std::int32_t, std::int32_t> house_before{1, 1};
    const struct {
        const char* name;
        EntityId id;
        MouseButton button;
        std::optional<proto::client::SetTarget> sent;  // none: target unchanged, nothing sent
        std::optional<std::pair<std::int32_t, std::int32_t>> selected;
    } cases[] = {
        {"player",
         {EntityId::Player{"bob:x"}},
         MouseButton::Left,
         proto::client::SetTarget{TargetType::Player, "bob:x", false},
         {}},
        {"own character",
         {EntityId::Player{OWN_KEY}},
         MouseButton::Right,
         proto::client::SetTarget{TargetType::Player, OWN_KEY, false},
         {}},
        {"monster, left",
         {EntityId::Mob{7}},
         MouseButton::Left,
         proto::client::SetTarget{TargetType::Mob, "7", false},
         {}},
        {"monster, right attacks",
         {EntityId::Mob{7}},
         MouseButton::Right,
         proto::client::SetTarget{TargetType::Mob, "7", true},
         {}},
        {"npc, right does not attack",
         {EntityId::Npc{"bavrick"}},
         MouseButton::Right,
         proto::client::SetTarget{TargetType::Npc, "bavrick", false},
         {}},
        {"corpse",
         {EntityId::Corpse{12}},
         MouseButton::Left,
         proto::client::SetTarget{TargetType::Corpse, "12", false},
         {}},
        {"house selects itself", {EntityId::House{151, 468}}, MouseButton::Left, std::nullopt, std::pair{151, 468}},
        {"chest", {EntityId::Chest{}}, MouseButton::Left, std::nullopt, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        target() = before;
        selected().tile = house_before;
        const glm::vec3 at{SPOT.x + 0.3f, 0.4f, SPOT.z - 0.2f};
        const Entity e = spawn(c.id, at);
        click(entity_px(at), c.button);

        ASSERT_TRUE(pick().picked.has_value());
        EXPECT_EQ(*pick().picked, c.id);
        EXPECT_EQ(pick().point, (in::WorldXZ{at.x, at.z}));
        EXPECT_EQ(selected().tile, c.selected);
        const auto sent = app.sent();
        if (c.sent) {
            ASSERT_EQ(sent.size(), 1u);
            EXPECT_EQ(sent[0], proto::ClientMessage(*c.sent));
            EXPECT_EQ(target().kind, c.sent->target_type);
            EXPECT_EQ(target().id, c.sent->target_id);
        } else {
            EXPECT_TRUE(sent.empty());
            EXPECT_EQ(target().kind, before.kind);
            EXPECT_EQ(target().id, before.id);
        }
        // Visible only in the frame of the click.
        app.frame();
        EXPECT_FALSE(pick().picked.has_value());
        app.world().despawn(e);
    }
}

TEST_F(Picking, OnlyCandidatesNearerThan48PixelsCount) {
    const glm::vec3 at{SPOT.x, 0.0f, SPOT.z};
    spawn({EntityId::Mob{1}}, at);
    const glm::vec2 p = entity_px(at);
    // Exactly representable offsets, so the distance the system computes is exact.
    ASSERT_EQ((p.x + 48.0f) - p.x, 48.0f);
    click(p + glm::vec2(48.0f, 0.0f));
    EXPECT_FALSE(pick().picked.has_value());
    click(p + glm::vec2(0.0f, -47.75f));
    EXPECT_TRUE(pick().picked.has_value());
    app.sent();
}

TEST_F(Picking, TiesGoToTheFirstTriedAndOnlyStrictlyNearerWins) {
    const glm::vec3 at{SPOT.x, 0.0f, SPOT.z};
    spawn({EntityId::Mob{1}}, at);
    spawn({EntityId::Mob{2}}, at);
    click(entity_px(at));
    EXPECT_EQ(pick().picked, EntityId{EntityId::Mob{1}});

    // A later, nearer candidate beats an earlier one.
    const glm::vec3 near_at{SPOT.x + 0.2f, 0.0f, SPOT.z};
    spawn({EntityId::Mob{3}}, near_at);
    click(entity_px(near_at) + glm::vec2(1.0f, 0.0f));
    EXPECT_EQ(pick().picked, EntityId{EntityId::Mob{3}});
    app.sent();
}

TEST_F(Picking, ClickOnEmptyGroundClearsTheHouseOnly) {
    target() = CurrentTarget{TargetType::Mob, "5"};
    selected().tile = std::pair{3, 4};
    click(entity_px(SPOT));
    EXPECT_FALSE(pick().picked.has_value());
    EXPECT_FALSE(selected().tile.has_value());
    EXPECT_EQ(target().id, "5");
    EXPECT_TRUE(app.sent().empty());
}

TEST_F(Picking, GatesSwitchClicksOff) {
    const glm::vec3 at{SPOT.x, 0.0f, SPOT.z};
    spawn({EntityId::Mob{9}}, at);
    const glm::vec2 p = entity_px(at);
    const struct {
        const char* name;
        void (*on)(fixture::InputApp&, bool);
    } gates[] = {
        {"pointer over the HUD",
         [](fixture::InputApp& a, bool v) { a.world().resource_mut<hud::UiHovered>().value = v; }},
        {"placing a house", [](fixture::InputApp& a, bool v) { a.world().resource_mut<in::PlacingDeed>().active = v; }},
        {"character view", [](fixture::InputApp& a, bool v) { a.world().resource_mut<cam::CharView>().active = v; }},
        {"cursor outside the window",
         [](fixture::InputApp& a, bool v) {
             if (v) a.cursor_leaves();
         }},
    };
    for (const auto& g : gates) {
        SCOPED_TRACE(g.name);
        selected().tile = std::pair{3, 4};
        target() = CurrentTarget{};
        g.on(app, true);
        app.click(MouseButton::Right);
        app.frame();
        EXPECT_FALSE(pick().picked.has_value());
        EXPECT_EQ(selected().tile, (std::pair<std::int32_t, std::int32_t>{3, 4}));
        EXPECT_EQ(target().kind, TargetType::None);
        EXPECT_TRUE(app.sent().empty());
        g.on(app, false);
        app.cursor(p);  // the gate "cursor outside" leaves it outside until it moves back
        app.frame();
    }

    // Two game cameras: no pick either.
    app.spawn_camera({0.0f, 10.0f, 0.0f}, {0.0f, 0.0f, 0.0f});
    app.frame();
    click(p, MouseButton::Right);
    EXPECT_FALSE(pick().picked.has_value());
    EXPECT_TRUE(app.sent().empty());
}

// A tree or rock tile of Main with no house anywhere near.
std::pair<std::int32_t, std::int32_t> find_prop_tile() {
    for (std::int32_t y = 440; y < 560; ++y) {
        for (std::int32_t x = 100; x < 220; ++x) {
            if (map::prop_at_map(proto::MapId::Main, x, y)) return {x, y};
        }
    }
    ADD_FAILURE() << "no prop tile found";
    return {0, 0};
}

TEST_F(Picking, TilePassAroundTheOwnCharacter) {
    const auto [tx, ty] = find_prop_tile();
    const glm::vec3 tile_point{static_cast<float>(tx) + 0.5f, 1.1f, static_cast<float>(ty) + 0.5f};
    look_at(tile_point);
    const glm::vec2 p = tile_px(tx, ty);
    // The own character stands 20 columns away, far from the cursor on the screen.
    const Entity me = spawn({EntityId::Player{OWN_KEY}}, {tile_point.x + 20.0f, 0.0f, tile_point.z});

    click(p, MouseButton::Right);
    ASSERT_EQ(pick().picked, (EntityId{EntityId::Node{tx, ty}}));
    EXPECT_EQ(pick().point, (in::WorldXZ{tile_point.x, tile_point.z}));
    EXPECT_EQ(target().kind, TargetType::Node);
    EXPECT_EQ(target().id, std::to_string(tx) + "," + std::to_string(ty));
    EXPECT_EQ(app.sent(), (std::vector<proto::ClientMessage>{proto::client::SetTarget{
                              TargetType::Node, std::to_string(tx) + "," + std::to_string(ty), false}}));

    const struct {
        const char* name;
        float own_dx, own_dz;
        bool depleted, house;
        bool picked;
    } cases[] = {
        {"26 columns away", 26.0f, 0.0f, false, false, true}, {"27 columns away", 27.0f, 0.0f, false, false, false},
        {"26 rows away", 0.3f, -26.0f, false, false, true},   {"27 rows away", 0.3f, 27.0f, false, false, false},
        {"depleted", 5.0f, 0.0f, true, false, false},         {"in a house's ring", 5.0f, 0.0f, false, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        app.world().get_mut<RenderTarget>(me)->pos = {tile_point.x + c.own_dx, 0.0f, tile_point.z + c.own_dz};
        auto& depleted = app.world().resource_mut<DepletedNodes>().tiles;
        depleted.clear();
        if (c.depleted) depleted.insert({tx, ty});
        auto& houses = app.world().resource_mut<WorldState>().snapshot.houses;
        houses.clear();
        if (c.house) {
            proto::HouseSnapshot h;
            h.tx = tx + 1;  // its ring reaches the tree's column
            h.ty = ty - 1;
            houses.push_back(h);
        }
        click(p);
        EXPECT_EQ(pick().picked.has_value(), c.picked);
        app.sent();
    }

    // Before the own character exists only entities can be picked.
    app.world().despawn(me);
    app.world().resource_mut<WorldState>().snapshot.houses.clear();
    app.world().resource_mut<DepletedNodes>().tiles.clear();
    click(p);
    EXPECT_FALSE(pick().picked.has_value());
}

TEST_F(Picking, PositionsThatAreNotFiniteAreSkipped) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const glm::vec3 at{SPOT.x, 0.0f, SPOT.z};
    spawn({EntityId::Mob{1}}, {nan, 0.0f, SPOT.z});
    spawn({EntityId::Mob{2}}, at);
    // An own character far outside any map: the scan's bounds saturate.
    const Entity me = spawn({EntityId::Player{OWN_KEY}}, {3e38f, 0.0f, -3e38f});
    for (const glm::vec3 own :
         {glm::vec3(3e38f, 0.0f, -3e38f), glm::vec3(-2147483600.0f, 0.0f, 2147483600.0f), glm::vec3(nan, 0.0f, nan)}) {
        app.world().get_mut<RenderTarget>(me)->pos = own;
        click(entity_px(at));
        EXPECT_EQ(pick().picked, EntityId{EntityId::Mob{2}});
    }
    app.sent();
}

}  // namespace
