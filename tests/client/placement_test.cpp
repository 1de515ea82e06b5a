// House placement: the rounding of the origin tile, the preview and hint, the
// state machine (start, cancel, rotate, restart, place), the reach rule and
// the frames in which the cursor gives no ground.
#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include <glm/gtc/constants.hpp>

#include "engine/render/render_plugin.hpp"
#include "engine/ui/style.hpp"
#include "engine/ui/ui.hpp"
#include "map.hpp"
#include "support/world_input_fixture.hpp"
#include "world/assets.hpp"

using engine::Entity;
using engine::KeyCode;
using engine::MouseButton;
using engine::Transform;
using proto::HouseKind;
using world::EntityId;
using world::RenderTarget;
namespace in = world::input;

namespace {

// Runs the placement system frame by frame in a headless app and compares what it leaves behind. A
// test marks the shared deed resource active, queues mouse or key input and then calls frame(), in
// which the system reads both and updates the preview, the hint and the sent messages. Input
// therefore has to be queued before the frame that should see it. The fixture finds a valid spot
// and aims the camera at it, so that the middle of the window stands for a known tile. The origin
// test needs no app and checks the rounding alone.
constexpr std::int32_t I32_MAX = std::numeric_limits<std::int32_t>::max();
// A finite hit far outside the map is clamped to these limits, because converting a float that
// does not fit into an integer is undefined in C++. NaN and infinity give no origin at all.
constexpr std::int32_t I32_MIN = std::numeric_limits<std::int32_t>::min();

// The origin is the hit minus half the footprint, rounded on each axis. In the first case 160.3 −
// 1 = 159.3 gives 159 and 498.9 − 1.5 = 497.4 gives 497.
TEST(PlacementOrigin, SnapsToWholeTilesWithHalvesAwayFromZero) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    using Origin = std::optional<std::pair<std::int32_t, std::int32_t>>;
    const struct {
        in::WorldXZ hit;
        std::int32_t w, h;
        Origin want;
    } cases[] = {
        {{160.3f, 498.9f}, 2, 3, std::pair{159, 497}},  // centre (160.0, 498.5)
        {{160.5f, 498.9f}, 2, 3, std::pair{160, 497}},  // 159.5 goes up
        {{0.5f, 1.0f}, 2, 3, std::pair{-1, -1}},        // −0.5 and −0.5 go down
        {{10.0f, 10.0f}, 7, 4, std::pair{7, 8}},        // Tavern: 6.5 → 7
        {{1e30f, -1e30f}, 2, 3, std::pair{I32_MAX, I32_MIN}},
        {{nan, 5.0f}, 2, 3, std::nullopt},
        {{5.0f, std::numeric_limits<float>::infinity()}, 2, 3, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.hit.x << "," << c.hit.z);
        EXPECT_EQ(in::placement_origin(c.hit, c.w, c.h), c.want);
    }
    // The offset is measured from the middle of the front, so 1.5 on the 7 wide Tavern puts the
    // marker 5 tiles from its left edge.
    EXPECT_EQ(in::door_marker_offset(HouseKind::House), 0.0f);
    EXPECT_EQ(in::door_marker_offset(HouseKind::Chapel), 0.0f);
    EXPECT_EQ(in::door_marker_offset(HouseKind::Tavern), 1.5f);
}

// A spot of Main where a South-facing House may stand.
std::pair<std::int32_t, std::int32_t> find_valid_spot() {
    // Rows are scanned from low y to high y and columns within each row, so the same map gives the
    // same spot in every test.
    for (std::int32_t y = 450; y < 560; ++y) {
        for (std::int32_t x = 120; x < 220; ++x) {
            if (map::house_spot_valid(map::Rect{x, y, 2, 3}, {})) return {x, y};
        }
    }
    // ASSERT macros need a function that returns void, so the failure is recorded here and the
    // caller carries on with (0, 0).
    ADD_FAILURE() << "no valid house spot found";
    return {0, 0};
}

// Googletest builds a new fixture for each test, so the deed, the camera and the sent messages
// start fresh every time.
class Placement : public ::testing::Test {
protected:
    Placement() {
        app.app.add_systems(engine::Update, engine::system("placement_system", in::placement_system));
        auto& w = app.world();
        world::WorldAssets assets;
        // The two materials have equal contents but separate allocations. The tests tell valid
        // from invalid by comparing pointers, so the handles must stay distinct.
        assets.ghost_ok = engine::Handle<engine::StandardMaterial>::from_value(engine::StandardMaterial{});
        assets.ghost_bad = engine::Handle<engine::StandardMaterial>::from_value(engine::StandardMaterial{});
        w.insert_resource(std::move(assets));
        auto& s = w.resource_mut<Session>();
        // Account and character together form the id "ann:hero", which the reach test gives to the
        // player it spawns.
        s.account = "ann";
        s.character = "hero";

        std::tie(spot_x, spot_y) = find_valid_spot();
        // Aim the screen's centre a little inside the spot's tiles so that
        // rounding has a clear answer.
        aim = {static_cast<float>(spot_x) + 1.1f, 0.5f, static_cast<float>(spot_y) + 1.6f};
        app.spawn_camera(aim + glm::vec3(0.0f, 8.0f, 6.0f), aim);
        app.cursor({960.0f, 540.0f});
        // One frame without a deed lets the camera's transform propagate before a test casts a ray
        // through it.
        app.frame();
    }

    in::PlacingDeed& deed() { return app.world().resource_mut<in::PlacingDeed>(); }
    // What the HUD's deed use does.
    void use_deed(HouseKind kind) {
        auto& d = deed();
        d.kind = kind;
        d.active = true;
        d.just_started = true;
        d.facing = proto::HouseFacing::South;
    }
    // An empty optional counts as not alive. An id saved before a frame can be passed in later to
    // see whether that entity is gone.
    bool alive(std::optional<Entity> e) { return e && app.world().alive(*e); }
    // Needs a living ghost, because neither the optional nor the component pointer is checked. The
    // tests assert that first where it is in doubt.
    const Transform& ghost_transform() { return *app.world().get<Transform>(*deed().ghost); }
    std::shared_ptr<engine::StandardMaterial> ghost_material() {
        return app.world().get<engine::MeshMaterial3d>(*deed().ghost)->material;
    }
    // The marker is the ghost's first child, so its transform is relative to the slab.
    Entity door_marker() { return (*app.world().get<engine::Children>(*deed().ghost))[0]; }
    // Takes the bounding box of the mesh's own vertices, so the entity's rotation and position
    // have no part in the result.
    glm::vec3 mesh_size(Entity e) {
        const auto& mesh = *app.world().get<engine::Mesh3d>(e)->mesh;
        glm::vec3 lo(1e9f), hi(-1e9f);
        for (const glm::vec3& p : mesh.positions) {
            lo = glm::min(lo, p);
            hi = glm::max(hi, p);
        }
        return hi - lo;
    }
    const world::WorldAssets& assets() { return app.world().resource<world::WorldAssets>(); }

    fixture::InputApp app;
    std::int32_t spot_x = 0, spot_y = 0;
    glm::vec3 aim{0.0f};
};

TEST_F(Placement, StartingClickDoesNotCancelAndTheStartShowsPreviewAndHint) {
    use_deed(HouseKind::House);
    app.click(MouseButton::Right);  // the deed's right click, in the same frame
    app.frame();
    ASSERT_TRUE(deed().active);
    // The flag is used up by this frame. A right click in a later frame cancels.
    EXPECT_FALSE(deed().just_started);
    ASSERT_TRUE(alive(deed().ghost));
    ASSERT_TRUE(alive(deed().hint));

    const Entity g = *deed().ghost;
    EXPECT_TRUE(app.world().has<in::HouseGhost>(g));
    EXPECT_TRUE(app.world().has<world::GameEntity>(g));
    const float cx = static_cast<float>(spot_x) + 1.0f, cz = static_cast<float>(spot_y) + 1.5f;
    const glm::vec3 at = ghost_transform().translation;
    EXPECT_FLOAT_EQ(at.x, cx);
    EXPECT_FLOAT_EQ(at.z, cz);
    EXPECT_FLOAT_EQ(at.y, map::ground_height_at(proto::MapId::Main, cx, cz) + 0.15f);
    EXPECT_EQ(ghost_transform().rotation, glm::quat(1.0f, 0.0f, 0.0f, 0.0f));
    const glm::vec3 size = mesh_size(g);
    EXPECT_NEAR(size.x, 2.0f, 1e-5f);
    EXPECT_NEAR(size.y, 0.08f, 1e-5f);
    EXPECT_NEAR(size.z, 3.0f, 1e-5f);
    // Without the own character every spot shows invalid.
    EXPECT_EQ(ghost_material(), assets().ghost_bad.get());
    const Entity door = door_marker();
    // The door sits 0.35 inside the front edge: half the depth of 3 is 1.5, and 1.5 − 0.35 = 1.15.
    EXPECT_EQ(app.world().get<Transform>(door)->translation, glm::vec3(0.0f, 0.11f, 1.15f));
    EXPECT_EQ(app.world().get<engine::MeshMaterial3d>(door)->material, assets().ghost_bad.get());

    const Entity hint = *deed().hint;
    EXPECT_EQ(app.world().get<engine::ui::Text>(hint)->text,
              "Left-click: place   R: rotate door   Right-click/Esc: cancel");
    EXPECT_EQ(app.world().get<engine::ui::TextFont>(hint)->font_size, 15.0f);
    const auto& node = *app.world().get<engine::ui::Node>(hint);
    EXPECT_EQ(node.position_type, engine::ui::PositionType::Absolute);
    EXPECT_EQ(node.left, engine::ui::Val::Px(14.0f));
    EXPECT_EQ(node.bottom, engine::ui::Val::Px(14.0f));
    EXPECT_TRUE(app.world().has<world::GameEntity>(hint));
    EXPECT_TRUE(app.sent().empty());
}

TEST_F(Placement, EscapeOrRightClickCancels) {
    for (bool escape : {true, false}) {
        SCOPED_TRACE(escape ? "escape" : "right click");
        use_deed(HouseKind::Chapel);
        app.frame();
        // The ids are copied before the cancel, since the deed's own optionals are empty
        // afterwards.
        const auto ghost = deed().ghost, hint = deed().hint;
        ASSERT_TRUE(alive(ghost));
        if (escape) {
            // Press and release both arrive before the frame, so a tap shorter than a frame must
            // still count.
            app.key(KeyCode::Escape, true);
            app.key(KeyCode::Escape, false);
        } else {
            app.click(MouseButton::Right);
        }
        app.frame();
        EXPECT_FALSE(deed().active);
        EXPECT_FALSE(deed().ghost || deed().hint);
        EXPECT_FALSE(alive(ghost) || alive(hint));
        EXPECT_TRUE(app.sent().empty());
    }
}

TEST_F(Placement, LeftClickPlacesUnlessOverTheHud) {
    use_deed(HouseKind::House);
    app.frame();
    // With the HUD under the cursor the click is dropped and not kept for later, so the deed stays
    // active and nothing is sent.
    app.world().resource_mut<hud::UiHovered>().value = true;
    app.click(MouseButton::Left);
    app.frame();
    EXPECT_TRUE(deed().active);
    EXPECT_TRUE(app.sent().empty());

    app.world().resource_mut<hud::UiHovered>().value = false;
    const auto ghost = deed().ghost, hint = deed().hint;
    app.click(MouseButton::Left);
    app.frame();
    // Sent although the spot shows red: the server decides.
    EXPECT_EQ(app.sent(), (std::vector<proto::ClientMessage>{
                              proto::client::PlaceHouse{spot_x, spot_y, HouseKind::House, proto::HouseFacing::South}}));
    EXPECT_FALSE(deed().active);
    EXPECT_FALSE(alive(ghost) || alive(hint));
    EXPECT_FALSE(deed().ghost || deed().hint);
}

TEST_F(Placement, RTurnsTheHouseAndRebuildsThePreview) {
    use_deed(HouseKind::House);
    app.frame();
    const auto first = deed().ghost, hint = deed().hint;
    app.key(KeyCode::KeyR, true);
    app.key(KeyCode::KeyR, false);
    app.frame();
    EXPECT_EQ(deed().facing, proto::HouseFacing::East);
    ASSERT_TRUE(alive(deed().ghost));
    EXPECT_NE(deed().ghost, first);
    EXPECT_FALSE(alive(first));
    // Turning replaces the ghost but keeps the hint entity, whose text does not depend on the
    // facing.
    EXPECT_EQ(deed().hint, hint);

    // Facing East the slab covers 3 columns by 2 rows and the door looks toward +x.
    const Transform& t = ghost_transform();
    // A quarter turn swaps the half extents 1.0 and 1.5 and may flip their signs, hence the
    // absolute values.
    const glm::vec3 half = t.rotation * (mesh_size(*deed().ghost) * 0.5f);
    EXPECT_NEAR(std::abs(half.x), 1.5f, 1e-5f);
    EXPECT_NEAR(std::abs(half.z), 1.0f, 1e-5f);
    const glm::vec3 door = t.translation + t.rotation * app.world().get<Transform>(door_marker())->translation;
    EXPECT_NEAR(door.x - t.translation.x, 1.15f, 1e-5f);
    EXPECT_NEAR(door.z - t.translation.z, 0.0f, 1e-5f);
    // Swapping the sides moves the origin too: 1.1 − 1.5 = −0.4 rounds to 0 and 1.6 − 1 = 0.6
    // rounds to 1, so it becomes (spot_x, spot_y + 1).
    const auto origin = in::placement_origin({aim.x, aim.z}, 3, 2).value();
    EXPECT_FLOAT_EQ(t.translation.x, static_cast<float>(origin.first) + 1.5f);
    EXPECT_FLOAT_EQ(t.translation.z, static_cast<float>(origin.second) + 1.0f);
}

TEST_F(Placement, RWithTheCursorOutsideTurnsAndThePreviewReturnsWithIt) {
    use_deed(HouseKind::House);
    app.frame();
    const glm::vec3 before = ghost_transform().translation;
    app.cursor_leaves();
    app.key(KeyCode::KeyR, true);
    app.key(KeyCode::KeyR, false);
    app.click(MouseButton::Left);  // ignored without ground under the cursor
    app.frame();
    EXPECT_TRUE(deed().active);
    EXPECT_EQ(deed().facing, proto::HouseFacing::East);
    // A cursor outside the window removes the preview but not the deed, and the turn is remembered
    // in the facing.
    EXPECT_FALSE(deed().ghost.has_value());
    EXPECT_TRUE(app.sent().empty());

    app.cursor({960.0f, 540.0f});
    app.frame();
    ASSERT_TRUE(alive(deed().ghost));
    EXPECT_NEAR(std::abs(glm::angle(ghost_transform().rotation)), glm::half_pi<float>(), 1e-5f);
    // The centre moves along with the turn, from (1.0, 1.5) to (1.5, 2.0) relative to the spot.
    EXPECT_NE(ghost_transform().translation, before);
}

TEST_F(Placement, RayThatDoesNotPointDownKeepsThePreview) {
    use_deed(HouseKind::House);
    app.frame();
    const glm::vec3 before = ghost_transform().translation;
    for (Entity e : app.world().query<Entity>(engine::With<world::camera::GameCamera>{})) {
        // The view is almost vertical, so z serves as the up vector; y would be nearly parallel to
        // the line of sight.
        app.world().get_mut<Transform>(e)->look_at(aim + glm::vec3(0.0f, 100.0f, 0.0f), {0.0f, 0.0f, 1.0f});
    }
    app.frame();  // propagate the turned camera
    app.click(MouseButton::Left);
    app.frame();
    EXPECT_TRUE(deed().active);
    // Unlike a cursor outside the window, a ray without a ground hit leaves the last preview
    // standing, and the click still places nothing.
    EXPECT_EQ(ghost_transform().translation, before);
    EXPECT_TRUE(app.sent().empty());
}

TEST_F(Placement, ReachIsTenFromTheFootprintCentre) {
    const float cx = static_cast<float>(spot_x) + 1.0f, cz = static_cast<float>(spot_y) + 1.5f;
    // At exactly 10 the spot is still in reach; the next step to 10.01 is not.
    const Entity me = app.world().spawn(EntityId{EntityId::Player{"ann:hero"}}, RenderTarget{{cx + 10.0f, 0.0f, cz}});
    use_deed(HouseKind::House);
    app.frame();
    EXPECT_EQ(ghost_material(), assets().ghost_ok.get());
    EXPECT_EQ(app.world().get<engine::MeshMaterial3d>(door_marker())->material, assets().ghost_ok.get());

    app.world().get_mut<RenderTarget>(me)->pos = {cx + 10.01f, 0.0f, cz};
    app.frame();
    EXPECT_EQ(ghost_material(), assets().ghost_bad.get());
    EXPECT_EQ(app.world().get<engine::MeshMaterial3d>(door_marker())->material, assets().ghost_bad.get());

    // Another house on the spot makes it invalid within reach as well.
    app.world().get_mut<RenderTarget>(me)->pos = {cx, 0.0f, cz};
    proto::HouseSnapshot h;
    h.tx = spot_x;
    h.ty = spot_y;
    app.world().resource_mut<WorldState>().snapshot.houses.push_back(h);
    app.frame();
    EXPECT_EQ(ghost_material(), assets().ghost_bad.get());
}

TEST_F(Placement, UsingADeedAgainRestartsWithItsKind) {
    use_deed(HouseKind::House);
    app.frame();
    // The key gets no release here, so the South facing below also shows that a held R does not
    // turn the new house.
    app.key(KeyCode::KeyR, true);
    app.frame();
    const auto first = deed().ghost;
    use_deed(HouseKind::Tavern);
    app.frame();
    EXPECT_EQ(deed().facing, proto::HouseFacing::South);
    ASSERT_TRUE(alive(deed().ghost));
    EXPECT_NE(deed().ghost, first);
    EXPECT_FALSE(alive(first));
    const glm::vec3 size = mesh_size(*deed().ghost);
    EXPECT_NEAR(size.x, 7.0f, 1e-5f);
    EXPECT_NEAR(size.z, 4.0f, 1e-5f);
    // The Tavern is 4 deep, so its door lies at 2 − 0.35 = 1.65, and 1.5 is its sideways offset.
    EXPECT_EQ(app.world().get<Transform>(door_marker())->translation, glm::vec3(1.5f, 0.11f, 1.65f));
}

TEST_F(Placement, NothingHappensUntilTheCatalogueExists) {
    app.world().remove_resource<world::WorldAssets>();
    use_deed(HouseKind::House);
    app.frame();
    // The flag stays set, so the start is still pending and not lost.
    EXPECT_TRUE(deed().just_started);
    EXPECT_FALSE(deed().ghost.has_value());
}

}  // namespace
