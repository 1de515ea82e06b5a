// The character list's and the creation screen's preview stages: a bare world
// with a hand-driven clock for the model's key and the turntable, and the
// whole client headless for the stage of a visit and the model's components.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/asset/scene.hpp"
#include "engine/platform/time.hpp"
#include "engine/render/camera.hpp"
#include "support/screens_app.hpp"
#include "support/temp_dir.hpp"
#include "ui/screens/characters.hpp"
#include "ui/screens/create.hpp"
#include "ui/screens/info.hpp"
#include "world/assets.hpp"
#include "world/entities.hpp"
#include "world/weapon.hpp"

namespace {

using engine::Entity;
using screens::CharPreviewStage;
using screens::CreateStage;

// Heroes made here differ only in name, class and body; hair, colours, level and weapon are fixed.
// Calling it again with the same arguments gives an equal summary, which the visit test uses to
// work out the look and equipment it expects.
proto::CharacterSummary preview_hero(std::string name, std::string cls, std::string body) {
    proto::CharacterSummary c;
    c.name = std::move(name);
    c.class_ = std::move(cls);
    c.level = 1;
    c.look = proto::CharLook{std::move(body), "hair_long", "", "", {1.12f, 1.06f, 0.98f}, {1, 1, 1}};
    c.equipment = {{"MainHand", "Iron Sword"}};
    return c;
}

// The preview systems on a bare world, one frame of `dt` seconds at a time.
struct Stage {
    // The preview systems read these resources, so they go in before the first frame. The list has
    // two rows but none selected, so a test sees the empty stage first and picks a row itself.
    Stage() {
        world.insert_resource(Session{});
        world.insert_resource(CharPreviewStage{});
        world.insert_resource(CreateStage{});
        world.insert_resource(engine::Time{});
        world.insert_resource(world::WorldAssets{});
        session().characters = {preview_hero("A", "Warrior", "m"), preview_hero("B", "Rogue", "f")};
        session().selected = Session::NO_SELECTION;
    }
    Session& session() { return world.resource_mut<Session>(); }
    const CharPreviewStage& list() { return world.resource<CharPreviewStage>(); }
    const CreateStage& create() { return world.resource<CreateStage>(); }
    // The clock moves first, so the update sees this frame's `dt`. Commands are applied between
    // the two systems so that the update finds the entities the first one queued, and again at the
    // end so that counts and `alive` checks see the result. With `dt` 0 a model can be built
    // without turning.
    void list_frame(double dt = 0.0) {
        world.resource_mut<engine::Time>().advance_by(dt);
        screens::ensure_char_stage(world);
        world.apply_commands();
        screens::update_char_preview(world);
        world.apply_commands();
    }
    void create_frame(double dt = 0.0) {
        world.resource_mut<engine::Time>().advance_by(dt);
        screens::ensure_create_stage(world);
        world.apply_commands();
        screens::update_create_preview(world);
        world.apply_commands();
    }
    // Sees only entities whose commands have been applied, so after a direct cleanup call
    // `apply_commands` must come first.
    template <class Marker>
    std::size_t count() {
        std::size_t n = 0;
        for (Entity e : world.query<Entity>(engine::With<Marker>{})) (void)e, ++n;
        return n;
    }
    // A turn by angle a about the Y axis has the quaternion y = sin(a/2), w = cos(a/2), so twice
    // the atan2 gives a back: 0.479 and 0.878 give 1.0. It holds only for a pure Y rotation, and
    // `model` must have a value.
    float model_yaw(std::optional<Entity> model) {
        const auto* t = world.get<engine::Transform>(*model);
        return 2.0f * std::atan2(t->rotation.y, t->rotation.w);
    }
    engine::World world;
};

TEST(RenderTarget, IsASquareImageACameraCanDrawInto) {
    const auto image = info::render_target(280);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->size, glm::uvec2(280, 280));
    EXPECT_TRUE(image->render_target);
    EXPECT_EQ(image->format, engine::ImageFormat::Rgba8Srgb);
    EXPECT_NE(info::render_target(280), image) << "every call makes a new image";
}

TEST(ListPreview, TheModelFollowsTheSelectionAndTheListRevision) {
    Stage s;
    s.list_frame();
    EXPECT_FALSE(s.list().model) << "no selection, no model";
    EXPECT_EQ(s.count<screens::CharPreviewEntity>(), 2u) << "the light and the camera";

    struct Step {
        const char* what;
        std::function<void(Session&)> change;
        // True when the step must drop the old model, even if no new one takes its place, as with
        // the index past the end.
        bool rebuilt;
        bool has_model;
    };
    // The steps build on each other in one world, so their order matters: "the same row again"
    // needs the row the step before it selected.
    const Step steps[] = {
        {"a row press builds", [](Session& x) { x.selected = 1; }, true, true},
        {"the same row again does not", [](Session& x) { x.selected = 1; }, false, true},
        {"a new list revision does, even unchanged", [](Session& x) { ++x.characters_rev; }, true, true},
        {"an index past the end shows nothing", [](Session& x) { x.selected = 7; }, true, false},
        {"and back to a row builds again", [](Session& x) { x.selected = 0; }, true, true},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        // A copy taken before the frame, because `list_frame` overwrites the stage's own value.
        const std::optional<Entity> before = s.list().model;
        step.change(s.session());
        s.list_frame();
        EXPECT_EQ(s.list().model.has_value(), step.has_model);
        if (step.has_model) {
            // An empty optional differs from a filled one, so a first build also counts as
            // rebuilt.
            EXPECT_EQ(s.list().model != before, step.rebuilt);
        }
        // There is no old model at the first step or after the index past the end, so this runs
        // for the new revision and for the bad index.
        if (before && step.rebuilt) {
            EXPECT_FALSE(s.world.alive(*before)) << "the old model goes";
        }
        EXPECT_EQ(s.count<screens::CharPreviewModel>(), step.has_model ? 1u : 0u);
    }

    // Without the asset catalogue nothing is built and the key is tried again.
    const std::optional<Entity> shown = s.list().model;
    // The selection changes while nothing can be built. The old model has to stay, and the new row
    // must not be marked as done.
    s.world.remove_resource<world::WorldAssets>();
    s.session().selected = 1;
    s.list_frame();
    EXPECT_EQ(s.list().model, shown) << "nothing new can be built yet";
    s.world.insert_resource(world::WorldAssets{});
    // The session has not changed since the failed frame, so a rebuild here proves that the
    // selection was still pending.
    s.list_frame();
    EXPECT_NE(s.list().model, shown);
    EXPECT_EQ(s.count<screens::CharPreviewModel>(), 1u);
    // The light, the camera and the model, which carries this marker too.
    EXPECT_EQ(s.count<screens::CharPreviewEntity>(), 3u) << "the stage itself was built once";
}

TEST(ListPreview, TheTurntableRunsWithOrWithoutAModelAndANewModelStartsWhereItIs) {
    Stage s;
    // Twenty frames of 0.1 s are two seconds; at half a radian per second that makes 1.0, all of
    // it before a model exists.
    for (int i = 0; i < 20; ++i) s.list_frame(0.1);
    EXPECT_NEAR(s.list().yaw, 1.0f, 1e-4f);
    s.session().selected = 0;
    s.list_frame(0.0);
    ASSERT_TRUE(s.list().model);
    EXPECT_NEAR(s.model_yaw(s.list().model), 1.0f, 1e-4f);
    // Half a second more adds 0.25 to the 1.0 the model started with.
    s.list_frame(0.5);
    EXPECT_NEAR(s.model_yaw(s.list().model), 1.25f, 1e-4f);

    screens::cleanup_char_preview(s.world);
    s.world.apply_commands();
    EXPECT_EQ(s.count<screens::CharPreviewEntity>(), 0u);
    EXPECT_EQ(s.list().yaw, 0.0f);
    EXPECT_FALSE(s.list().image);
}

TEST(CreatePreview, RebuildsOnEveryRealChangeKeepsItsAngleAndResetsOnLeaving) {
    Stage s;
    s.session().create_class = "Warrior";
    s.session().create_look.body = "m";
    s.create_frame(1.0);
    ASSERT_TRUE(s.create().model);
    ASSERT_TRUE(s.create().image);
    EXPECT_EQ(s.create().image->size, glm::uvec2(260, 260));
    const Entity first = *s.create().model;
    // The component must be absent, not just empty.
    EXPECT_EQ(s.world.get<world::PreviewEquipment>(first), nullptr) << "a new character wears nothing";

    // This writes to the session without changing a value. The model has to survive it, so a write
    // alone is no reason to rebuild.
    s.session().create_look.skin = {1.0f, 1.0f, 1.0f};  // the same swatch again
    s.create_frame(1.0);
    EXPECT_EQ(*s.create().model, first);

    s.session().create_look.hair = "hair_buns";
    s.create_frame(1.0);
    const Entity second = *s.create().model;
    EXPECT_NE(second, first);
    EXPECT_FALSE(s.world.alive(first));
    EXPECT_EQ(s.world.get<world::Look>(second)->hair, "hair_buns");
    // At the list's half radian per second three one-second frames would make 1.5; the expected
    // 1.0 covers two of them.
    EXPECT_NEAR(s.model_yaw(second), 1.0f, 1e-4f) << "a new model starts at the angle of the old one";

    // Only the class changes and no time passes, so the class by itself must cause the rebuild.
    s.session().create_class = "Priest";
    s.create_frame(0.0);
    EXPECT_NE(*s.create().model, second);

    screens::cleanup_create_preview(s.world);
    s.world.apply_commands();
    EXPECT_EQ(s.count<screens::CreatePreviewEntity>(), 0u);
    EXPECT_EQ(s.create().yaw, 0.0f);
}

class ListPreviewVisit : public ::testing::Test {
protected:
    // Member order matters: the directory exists and is entered before the client is built, and on
    // the way out the client and the peer go first, then the old working directory comes back,
    // then the directory is removed.
    testing_support::TempDir dir_;
    testing_support::ScopedCwd cwd_{dir_.path()};
    fixture::Peer peer;
    fixture::ScreensApp app;
};

TEST_F(ListPreviewVisit, AFemaleRogueRowStandsDressedInItsOwnStageAndAReturnBuildsANewOne) {
    ASSERT_NO_FATAL_FAILURE(app.to_characters(
        peer, proto::server::LoginOk{{preview_hero("A", "Warrior", "m"), preview_hero("B", "Rogue", "f")}, false, 5}));
    const auto image = app.world().resource<CharPreviewStage>().image;
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->size, glm::uvec2(280, 280));
    // The loop checks nothing if no camera matches, so the count is tested as well.
    std::size_t cameras = 0;
    for (const engine::Camera& cam :
         app.world().query<const engine::Camera&>(engine::With<screens::CharPreviewEntity>{})) {
        EXPECT_EQ(cam.target, image);
        ++cameras;
    }
    EXPECT_EQ(cameras, 1u);
    // The widget has to show the very image the camera draws into.
    EXPECT_EQ(app.world().get<engine::ui::ImageNode>(app.the<screens::CharPreviewImage>())->image, image);

    app.ui.click("B  [Rogue]  Lv 1");
    app.ui.frame();
    const Entity model = app.the<screens::CharPreviewModel>();
    const auto* assets = app.world().get_resource<world::WorldAssets>();
    ASSERT_NE(assets, nullptr);
    // Body "f" and class "Rogue" together pick this scene.
    EXPECT_TRUE(app.world().get<engine::SceneRoot>(model)->scene == assets->body_f_rogue);
    EXPECT_EQ(*app.world().get<world::Look>(model), world::look_from(preview_hero("B", "Rogue", "f").look));
    EXPECT_EQ(app.world().get<world::PreviewEquipment>(model)->slots, preview_hero("B", "Rogue", "f").equipment);
    EXPECT_EQ(app.world().get<engine::Transform>(model)->translation, glm::vec3(600.0f, 0.0f, -600.0f));
    EXPECT_EQ(app.world().get<engine::Transform>(model)->scale, glm::vec3(1.14f));

    app.ui.click("Create New");
    app.ui.frame();
    ASSERT_EQ(app.state(), AppState::CreateCharacter);
    EXPECT_FALSE(app.world().alive(model));
    app.ui.click("Back");
    app.ui.frame(2);
    ASSERT_EQ(app.state(), AppState::Characters);
    // The image from the first visit was kept for this comparison: coming back must not reuse the
    // old stage.
    EXPECT_NE(app.world().resource<CharPreviewStage>().image, image);
    // Turning starts again in the frames after the return, so this is a bound and not zero; 0.5 is
    // one second's turn.
    EXPECT_LT(app.world().resource<CharPreviewStage>().yaw, 0.5f);
}

}  // namespace
