// The paper doll's stage, headless: built while the Player window is open,
// torn down once it closes, the model rebuilt only for a new class or look
// and dressed from the player's equipment, the image handed to the doll
// node, and the orbit moved by drags and the wheel over that node.
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/asset/scene.hpp"
#include "engine/render/render_plugin.hpp"
#include "support/hud_game.hpp"
#include "ui/hud/doll.hpp"
#include "ui/hud/slots.hpp"
#include "world/assets.hpp"
#include "world/weapon.hpp"

using namespace engine;
using namespace engine::ui;
using hud::doll::PaperdollEntity;
using hud::doll::PaperdollStage;
using hud::slots::PaperdollImage;
using testing_support::HudGame;

namespace {

// Every body its own (unloaded) scene, so the chosen one can be told apart.
world::WorldAssets bodies() {
    world::WorldAssets a;
    for (auto [h, path] : {std::pair{&a.body_warrior, "warrior"},
                           {&a.body_rogue, "rogue"},
                           {&a.body_priest, "priest"},
                           {&a.body_f_warrior, "f_warrior"},
                           {&a.body_f_rogue, "f_rogue"},
                           {&a.body_f_priest, "f_priest"}})
        *h = Handle<Scene>::make(std::string("models/") + path + ".glb#Scene0");
    return a;
}

class Doll : public HudGame {
public:
    Doll() { world().insert_resource(bodies()); }

    PaperdollStage& stage() { return world().resource_mut<PaperdollStage>(); }
    void open() {
        flags().player = true;
        frame();
    }
    void close() {
        flags().player = false;
        frame();
    }
    Entity model() { return stage().model.value_or(Entity::null()); }
    const Handle<Scene>& scene_of(Entity e) { return world().get<SceneRoot>(e)->scene; }

    // A doll node like the Player window's, away from the HUD's own nodes.
    Entity doll_node() {
        const Entity e = world().spawn(Node{.position_type = PositionType::Absolute,
                                            .left = Val::Px(1200),
                                            .top = Val::Px(400),
                                            .width = Val::Px(150),
                                            .height = Val::Px(200)},
                                       ImageNode{}, PaperdollImage{}, Interaction::None, world::GameEntity{});
        frame();
        return e;
    }
    void button(MouseButton b, bool down) {
        if (down)
            backend().push(MouseButtonInput{b, ButtonState::Pressed});
        else
            backend().push(MouseButtonInput{b, ButtonState::Released});
    }
    void wheel(float y, int times = 1) {
        for (int i = 0; i < times; ++i) backend().push(MouseWheel{MouseScrollUnit::Line, 0.0f, y});
        frame();
    }
    // Moves the cursor by `by` window pixels in `steps` frames.
    void move(glm::vec2 from, glm::vec2 by, int steps = 4) {
        for (int i = 1; i <= steps; ++i) cursor(from + by * (static_cast<float>(i) / steps));
    }
};

void expect_doll_near(glm::vec3 got, glm::vec3 want, float eps = 1e-4f) {
    EXPECT_NEAR(got.x, want.x, eps);
    EXPECT_NEAR(got.y, want.y, eps);
    EXPECT_NEAR(got.z, want.z, eps);
}

}  // namespace

// ---------------------------------------------------------------- stage ---

TEST(HudDoll, OpeningBuildsTheStageAndClosingRemovesIt) {
    Doll t;
    World& w = t.world();
    w.remove_resource<world::WorldAssets>();
    t.open();
    EXPECT_FALSE(t.stage().image);  // nothing without the asset catalogue
    EXPECT_TRUE(t.all(With<PaperdollEntity>{}).empty());

    w.insert_resource(bodies());
    t.frame();
    PaperdollStage& s = t.stage();
    ASSERT_TRUE(s.image && s.light && s.camera && s.model);
    EXPECT_EQ(s.image->size, glm::uvec2(240, 320));
    EXPECT_TRUE(s.image->render_target);
    for (Entity e : {*s.light, *s.camera, *s.model}) {
        EXPECT_TRUE(w.has<PaperdollEntity>(e));
        EXPECT_TRUE(w.has<world::GameEntity>(e));
    }
    EXPECT_EQ(t.all(With<PaperdollEntity>{}).size(), 3u);

    const auto& light = *w.get<PointLight>(*s.light);
    EXPECT_EQ(light.intensity, 400000.0f);
    EXPECT_EQ(light.range, 80.0f);
    EXPECT_FALSE(light.shadows_enabled);
    expect_doll_near(w.get<Transform>(*s.light)->translation, {-596.0f, 8.0f, -594.0f});

    const auto& cam = *w.get<Camera>(*s.camera);
    EXPECT_EQ(cam.target, s.image);
    EXPECT_EQ(cam.clear_color.kind, ClearColorKind::Custom);
    EXPECT_EQ(cam.clear_color.color, Color::srgb(0.15f, 0.15f, 0.18f));
    EXPECT_FALSE(w.has<Bloom>(*s.camera));
    const auto& proj = *w.get<PerspectiveProjection>(*s.camera);
    EXPECT_FLOAT_EQ(proj.fov, glm::pi<float>() / 4.0f);
    EXPECT_EQ(proj.near_plane, 0.1f);
    EXPECT_EQ(proj.far_plane, 1000.0f);
    // At the initial orbit: behind the model on -Z, looking at its chest.
    const Transform& ct = *w.get<Transform>(*s.camera);
    expect_doll_near(ct.translation, {-600.0f, 1.742f, -603.6f});
    expect_doll_near(glm::normalize(ct.forward()), glm::normalize(glm::vec3(0.0f, 0.95f - 1.742f, 3.6f)));

    const Transform& mt = *w.get<Transform>(*s.model);
    expect_doll_near(mt.translation, {-600.0f, 0.0f, -600.0f});
    expect_doll_near(mt.scale, glm::vec3(1.14f));
    EXPECT_EQ(mt.rotation, glm::quat(1.0f, 0.0f, 0.0f, 0.0f));
    EXPECT_TRUE(w.has<world::GearAttach>(*s.model));
    EXPECT_TRUE(w.has<world::AnimClips>(*s.model));

    // Closing drops all three and the image; the rest stays.
    s.yaw = 5.0f;
    s.lift = 0.3f;
    s.left_drag = glm::vec2(1.0f, 2.0f);
    const std::weak_ptr<Image> image = s.image;
    const std::vector<Entity> built = {*s.light, *s.camera, *s.model};
    t.close();
    const PaperdollStage& after = t.stage();
    EXPECT_TRUE(image.expired());
    EXPECT_FALSE(after.image || after.light || after.camera || after.model || after.equipment);
    for (Entity e : built) EXPECT_FALSE(w.alive(e));
    EXPECT_EQ(after.class_, "Warrior");
    EXPECT_EQ(after.yaw, 5.0f);
    EXPECT_EQ(after.lift, 0.3f);
    EXPECT_EQ(after.left_drag, glm::vec2(1.0f, 2.0f));

    // Reopened: the camera stands where the orbit was left.
    t.open();
    EXPECT_NEAR(w.get<Transform>(*t.stage().camera)->translation.y, 0.95f + 0.3f + 0.22f * 3.6f, 1e-4f);
}

TEST(HudDoll, LeavingTheGameLeavesStaleReferencesThatAreHarmless) {
    Doll t;
    t.open();
    const PaperdollStage before = t.stage();
    t.go(AppState::Characters);  // every GameEntity goes; the stage keeps its ids
    EXPECT_TRUE(t.all(With<PaperdollEntity>{}).empty());
    EXPECT_EQ(t.stage().camera, before.camera);
    const std::size_t entities = t.world().entity_count();

    t.enter();  // the teardown closed the window: the first frame clears the stage
    EXPECT_FALSE(t.stage().image || t.stage().camera || t.stage().model || t.stage().light);
    EXPECT_GE(t.world().entity_count(), entities);  // despawned nothing that was not the stage's
    t.open();
    EXPECT_EQ(t.all(With<PaperdollEntity>{}).size(), 3u);

    // Back with the window open before any frame saw it closed: a new stage.
    t.go(AppState::Characters);
    t.flags().player = true;
    t.go(AppState::Game);
    t.frame();
    EXPECT_EQ(t.all(With<PaperdollEntity>{}).size(), 3u);
    EXPECT_TRUE(t.world().alive(*t.stage().camera));
    EXPECT_EQ(t.world().get<Camera>(*t.stage().camera)->target, t.stage().image);
}

// ---------------------------------------------------------------- model ---

TEST(HudDoll, TheModelFollowsClassAndLookOnly) {
    Doll t;
    World& w = t.world();
    const world::WorldAssets assets = bodies();
    t.world().insert_resource(assets);

    // No own record: a male Warrior with the initial look.
    t.open();
    const Entity first = t.model();
    EXPECT_EQ(t.scene_of(first), assets.body_warrior);
    EXPECT_EQ(*w.get<world::Look>(first), (world::Look{"", "", "", "", {1, 1, 1}, {1, 1, 1}}));

    struct Case {
        const char* what;
        void (*edit)(proto::CharacterSnapshot&);
        bool rebuilds;
        const char* scene;  // path of the body chosen, when rebuilt
    };
    const Case cases[] = {
        {"the record arrives as the fallback",
         [](proto::CharacterSnapshot& c) {
             c.class_ = "Warrior";
             c.look.skin = c.look.hair_color = {1, 1, 1};
         },
         false, nullptr},
        {"health is no part of the look", [](proto::CharacterSnapshot& c) { c.health = 3; }, false, nullptr},
        {"class", [](proto::CharacterSnapshot& c) { c.class_ = "Rogue"; }, true, "rogue"},
        {"body", [](proto::CharacterSnapshot& c) { c.look.body = "f"; }, true, "f_rogue"},
        {"hair", [](proto::CharacterSnapshot& c) { c.look.hair = "short"; }, true, "f_rogue"},
        {"brows", [](proto::CharacterSnapshot& c) { c.look.brows = "thin"; }, true, "f_rogue"},
        {"beard", [](proto::CharacterSnapshot& c) { c.look.beard = "beard"; }, true, "f_rogue"},
        {"skin", [](proto::CharacterSnapshot& c) { c.look.skin[1] = 0.5f; }, true, "f_rogue"},
        {"hair colour", [](proto::CharacterSnapshot& c) { c.look.hair_color[2] = 0.25f; }, true, "f_rogue"},
        {"an unknown class wears the Warrior's body", [](proto::CharacterSnapshot& c) { c.class_ = "Bard"; }, true,
         "f_warrior"},
        {"a NaN colour", [](proto::CharacterSnapshot& c) { c.look.skin[0] = std::numeric_limits<float>::quiet_NaN(); },
         true, "f_warrior"},
    };
    Entity last = first;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.edit(t.me());
        t.frame();
        const Entity now = t.model();
        t.frame();
        t.frame();
        EXPECT_EQ(t.model(), now) << "rebuilt again with nothing new";
        EXPECT_EQ(now != last, c.rebuilds);
        EXPECT_EQ(t.all(With<PaperdollEntity>{}).size(), 3u);
        if (c.rebuilds) {
            EXPECT_FALSE(w.alive(last));
            EXPECT_EQ(t.scene_of(now).path(), std::string("models/") + c.scene + ".glb#Scene0");
        }
        last = now;
    }
    // Hair, brows and beard reach the gear as they came; the stage keeps the NaN.
    const world::Look& look = *w.get<world::Look>(last);
    EXPECT_EQ(look.hair, "short");
    EXPECT_EQ(look.brows, "thin");
    EXPECT_EQ(look.beard, "beard");
    EXPECT_TRUE(std::isnan(look.skin[0]));
    EXPECT_EQ(t.stage().class_, "Bard");
}

TEST(HudDoll, EquipmentDressesTheModelWithoutARebuild) {
    Doll t;
    World& w = t.world();
    w.resource_mut<PlayerData>().equipment["MainHand"] = "Sword01";
    t.open();
    const Entity model = t.model();
    EXPECT_EQ(w.get<world::PreviewEquipment>(model)->slots, w.resource<PlayerData>().equipment);
    EXPECT_EQ(t.stage().equipment, w.resource<PlayerData>().equipment);

    w.resource_mut<PlayerData>().equipment["Head"] = "Helmet01";
    t.frame();
    t.frame();
    EXPECT_EQ(t.model(), model);
    EXPECT_EQ(w.get<world::PreviewEquipment>(model)->slots.size(), 2u);
    EXPECT_EQ(t.stage().equipment, w.resource<PlayerData>().equipment);

    // Without the component nothing is recorded, so the copy is tried again.
    w.remove<world::PreviewEquipment>(model);
    w.resource_mut<PlayerData>().equipment.erase("MainHand");
    t.frame();
    EXPECT_EQ(t.stage().equipment->size(), 2u);
    w.insert(model, world::PreviewEquipment{});
    t.frame();
    EXPECT_EQ(w.get<world::PreviewEquipment>(model)->slots, w.resource<PlayerData>().equipment);
    EXPECT_EQ(t.stage().equipment, w.resource<PlayerData>().equipment);

    // A rebuilt model wears what the player wears now.
    t.me().class_ = "Priest";
    t.frame();
    ASSERT_NE(t.model(), model);
    t.frame();
    EXPECT_EQ(w.get<world::PreviewEquipment>(t.model())->slots, w.resource<PlayerData>().equipment);
}

TEST(HudDoll, TheDollNodeShowsTheStageImage) {
    Doll t;
    World& w = t.world();
    const Entity node = t.doll_node();
    EXPECT_TRUE(w.get<ImageNode>(node)->is_placeholder());
    t.open();
    t.frame();
    EXPECT_EQ(w.get<ImageNode>(node)->image, t.stage().image);
    // A rebuilt Player window brings a fresh node: it gets the image too.
    const Entity fresh = t.doll_node();
    EXPECT_EQ(w.get<ImageNode>(fresh)->image, t.stage().image);
    // Torn down, the nodes are left as they are.
    const auto shown = t.stage().image;
    t.close();
    EXPECT_EQ(w.get<ImageNode>(node)->image, shown);
}

// ---------------------------------------------------------------- orbit ---

TEST(HudDoll, LeftDragTurnsAndRaisesWithinBounds) {
    Doll t;
    const Entity node = t.doll_node();
    t.open();
    const glm::vec2 at = t.centre_of(node);
    t.cursor(at);
    t.button(MouseButton::Left, true);
    t.frame();  // the first frame only records the cursor
    EXPECT_TRUE(t.stage().left_drag);
    EXPECT_FLOAT_EQ(t.stage().yaw, glm::pi<float>());

    t.move(at, {157.0f, 0.0f});
    EXPECT_NEAR(t.stage().yaw, glm::pi<float>() + 3.14f, 1e-4f);
    t.move(at + glm::vec2(157.0f, 0.0f), {157.0f, 0.0f});  // past 2π, unwrapped
    EXPECT_NEAR(t.stage().yaw, glm::pi<float>() + 6.28f, 1e-3f);
    EXPECT_EQ(t.stage().lift, 0.0f);

    // Up 200 px raises by 1.0 but stops at 0.8; down stops at -0.6.
    const glm::vec2 here = at + glm::vec2(314.0f, 0.0f);
    t.move(here, {0.0f, -200.0f});
    EXPECT_FLOAT_EQ(t.stage().lift, 0.8f);
    t.move(here + glm::vec2(0.0f, -200.0f), {0.0f, 500.0f});
    EXPECT_FLOAT_EQ(t.stage().lift, -0.6f);

    t.button(MouseButton::Left, false);
    t.frame();
    EXPECT_FALSE(t.stage().left_drag);
    // The camera follows the orbit in the same frame or the next.
    t.frame();
    expect_doll_near(t.world().get<Transform>(*t.stage().camera)->translation,
                     hud::doll::camera_transform(t.stage()).translation);
}

TEST(HudDoll, RightDragCountsOnlyBesideALeftPressOnTheDoll) {
    Doll t;
    const Entity node = t.doll_node();
    t.open();
    const glm::vec2 at = t.centre_of(node);
    t.cursor(at);
    t.button(MouseButton::Right, true);
    t.frame();
    t.move(at, {0.0f, -40.0f});
    EXPECT_EQ(t.stage().lift, 0.0f);  // right alone does nothing
    EXPECT_FALSE(t.stage().right_drag);
    t.button(MouseButton::Right, false);
    t.cursor(at);

    t.button(MouseButton::Left, true);
    t.frame();
    t.button(MouseButton::Right, true);
    t.frame();
    t.move(at, {0.0f, -20.0f});
    EXPECT_NEAR(t.stage().lift, 2 * 20 * 0.005f, 1e-5f);  // both drags count
    t.button(MouseButton::Left, false);
    t.frame();
    t.move(at + glm::vec2(0.0f, -20.0f), {0.0f, -20.0f});
    EXPECT_NEAR(t.stage().lift, 0.3f, 1e-5f);  // the right drag goes on alone
}

TEST(HudDoll, WheelZoomsOnlyOverTheDoll) {
    Doll t;
    const Entity node = t.doll_node();
    t.open();
    t.cursor({20.0f, 500.0f});
    t.wheel(1.0f, 3);
    EXPECT_FLOAT_EQ(t.stage().distance, 3.6f);
    t.cursor(t.centre_of(node));  // and not applied later
    t.frame();
    EXPECT_FLOAT_EQ(t.stage().distance, 3.6f);

    for (int i = 0; i < 9; ++i) t.wheel(1.0f);
    EXPECT_NEAR(t.stage().distance, 1.8f, 1e-5f);
    t.wheel(1.0f, 2);
    EXPECT_FLOAT_EQ(t.stage().distance, 1.8f);
    // Pixel amounts count as they are, like lines.
    t.backend().push(MouseWheel{MouseScrollUnit::Pixel, 0.0f, -2.0f});
    t.frame();
    EXPECT_NEAR(t.stage().distance, 2.2f, 1e-5f);
    t.wheel(-1.0f, 30);
    EXPECT_FLOAT_EQ(t.stage().distance, 6.0f);
}

TEST(HudDoll, AWheelTurnedAsTheWindowOpensIsNotLost) {
    Doll t;
    const Entity node = t.doll_node();
    t.cursor(t.centre_of(node));
    // In the frame that builds the stage, before or after the drag system.
    t.backend().push(MouseWheel{MouseScrollUnit::Line, 0.0f, 1.0f});
    t.flags().player = true;
    t.frame();
    t.frame();
    EXPECT_NEAR(t.stage().distance, 3.4f, 1e-5f);
}

TEST(HudDoll, ADragGoesOnOverARebuiltNode) {
    Doll t;
    World& w = t.world();
    const Entity node = t.doll_node();
    t.open();
    const glm::vec2 at = t.centre_of(node);
    t.cursor(at);
    t.button(MouseButton::Left, true);
    t.frame();
    t.move(at, {10.0f, 0.0f}, 2);

    // The content is rebuilt under the held button.
    w.despawn(node);
    const Entity fresh = t.doll_node();
    EXPECT_EQ(w.get<ImageNode>(fresh)->image, t.stage().image);
    EXPECT_NE(*w.get<Interaction>(fresh), Interaction::Pressed);
    t.move(at + glm::vec2(10.0f, 0.0f), {20.0f, 0.0f}, 2);
    EXPECT_NEAR(t.stage().yaw, glm::pi<float>() + 30 * 0.02f, 1e-4f);

    // Outside the window both drag points clear.
    t.backend().push(CursorLeft{});
    t.frame();
    EXPECT_FALSE(t.stage().left_drag);
}
