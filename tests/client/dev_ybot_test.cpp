// The test model: placed once beside the own character, its first clip wired
// once onto the first animation player the search meets, and a file without
// clips (or no usable file at all) left alone. Headless, with small glTF
// files written for each test.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "dev.hpp"
#include "engine/anim/player.hpp"
#include "engine/app/app.hpp"
#include "engine/asset/scene.hpp"
#include "engine/platform/time.hpp"
#include "support/log_capture.hpp"
#include "tests/engine/gltf_fixture.hpp"
#include "world/entities.hpp"
#include "world/mod.hpp"

namespace {

namespace fs = std::filesystem;
using Vars = std::map<std::string, std::string>;

// Two top nodes, "First" and "Second", each moved by clip 0 ("Walk"), so the
// scene loader gives each its own animation player; clip 1 ("Other") comes
// second in the file. Without clips the same nodes stand still.
fixture::Builder two_players(bool clips) {
    fixture::Builder b;
    b.node("First", {0, 0, 0}, {2});
    b.node("Second", {1, 0, 0});
    b.node("Hand", {0, 1, 0});
    if (clips) {
        tinygltf::Animation walk;
        walk.name = "Walk";
        b.channel(walk, 0, "translation", "LINEAR", {0, 1}, {0, 0, 0, 0, 0, 1}, TINYGLTF_TYPE_VEC3, 3);
        b.channel(walk, 1, "translation", "LINEAR", {0, 1}, {1, 0, 0, 1, 0, 1}, TINYGLTF_TYPE_VEC3, 3);
        b.model.animations.push_back(walk);
        tinygltf::Animation other;
        other.name = "Other";
        b.channel(other, 2, "translation", "STEP", {0}, {0, 2, 0}, TINYGLTF_TYPE_VEC3, 3);
        b.model.animations.push_back(other);
    }
    tinygltf::Scene scene;
    scene.nodes = {0, 1};
    b.model.scenes.push_back(scene);
    b.model.defaultScene = 0;
    return b;
}

struct YbotApp {
    explicit YbotApp(const fs::path& root, Vars vars = {{"PELMORA_YBOT", ""}}) {
        app.add_plugins(engine::AssetPlugin{root, 2}, engine::AnimationPlugin{});
        app.init_state(AppState::Intro);
        app.init_resource<engine::Time>();
        dev::DevPlugin plugin;
        plugin.env = [vars = std::move(vars)](std::string_view name) -> std::optional<std::string> {
            auto it = vars.find(std::string(name));
            if (it == vars.end()) return std::nullopt;
            return it->second;
        };
        app.add_plugin(std::move(plugin));
    }
    engine::World& world() { return app.world(); }
    // A few frames, each after the loads asked for so far have arrived.
    void frames(int n) {
        for (int i = 0; i < n; ++i) {
            world().resource_mut<engine::AssetServer>().wait_for_idle();
            world().resource_mut<engine::Time>().advance_by(1.0 / 60.0);
            app.update();
        }
    }
    engine::Entity own_character(glm::vec3 at) {
        return world().spawn(world::LocalPlayer{}, world::GameEntity{}, engine::Transform::from_translation(at),
                             engine::Visibility::Inherited);
    }
    std::vector<engine::Entity> models() {
        std::vector<engine::Entity> out;
        for (engine::Entity e : world().query<engine::Entity>(engine::With<dev::YBotTest>{})) out.push_back(e);
        return out;
    }
    engine::App app;
};

std::vector<std::string> dev_lines(const testing_support::LogCapture& log) {
    std::vector<std::string> out;
    for (const std::string& l : log.lines())
        if (l.starts_with("[dev] ybot")) out.push_back(l);
    return out;
}

}  // namespace

TEST(DevTestModel, PlacedOnceBesideTheOwnCharacterAndKept) {
    const fs::path root = fixture::fresh_root("ybot_place");
    ASSERT_TRUE(two_players(true).write(root / "models/ybot.glb"));
    testing_support::LogCapture log("%v");
    YbotApp a(root);
    a.frames(3);
    EXPECT_TRUE(a.models().empty()) << "no own character yet";
    EXPECT_FALSE(a.world().resource<dev::YBotState>().spawned);

    // Two characters marked as the own one are no own character either.
    const engine::Entity own = a.own_character({0.5f, 2.0f, -1.6f});
    const engine::Entity stray = a.own_character({9.0f, 0.0f, 9.0f});
    a.frames(2);
    EXPECT_TRUE(a.models().empty());
    a.world().despawn(stray);
    a.frames(3);

    const std::vector<engine::Entity> placed = a.models();
    ASSERT_EQ(placed.size(), 1u);
    const engine::Entity model = placed[0];
    // World axes, the character's height; no rotation, scale 1.
    const engine::Transform& t = *a.world().get<engine::Transform>(model);
    EXPECT_EQ(t.translation, glm::vec3(0.5f + 1.4f, 2.0f, -1.6f - 0.4f));
    EXPECT_EQ(t.rotation, glm::quat(1, 0, 0, 0));
    EXPECT_EQ(t.scale, glm::vec3(1.0f));
    EXPECT_EQ(a.world().get<engine::SceneRoot>(model)->scene.path(), "models/ybot.glb#Scene0");
    EXPECT_FALSE(a.world().has<world::GameEntity>(model));
    EXPECT_FALSE(a.world().has<world::MapEntity>(model));

    // The character walks off, the game is left and entered again with a
    // new own character: still the one model, where it was put.
    a.world().get_mut<engine::Transform>(own)->translation = {30.0f, 0.0f, 30.0f};
    a.frames(2);
    a.world().resource_mut<engine::NextState<AppState>>().set(AppState::Characters);
    a.world().despawn(own);
    a.frames(2);
    a.world().resource_mut<engine::NextState<AppState>>().set(AppState::Game);
    a.own_character({-5.0f, 0.0f, 7.0f});
    a.frames(3);
    EXPECT_EQ(a.models(), placed);
    EXPECT_EQ(a.world().get<engine::Transform>(model)->translation, glm::vec3(1.9f, 2.0f, -2.0f));

    const std::vector<std::string> lines = dev_lines(log);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "[dev] ybot test-spawn at [1.9, 2, -2]");
    EXPECT_EQ(std::count(lines.begin(), lines.end(), lines[0]), 1);
}

TEST(DevTestModel, WiredOnceOntoTheFirstPlayerTheSearchMeets) {
    const fs::path root = fixture::fresh_root("ybot_wire");
    ASSERT_TRUE(two_players(true).write(root / "models/ybot.glb"));
    testing_support::LogCapture log("%v");
    YbotApp a(root);
    a.own_character({0.0f, 0.0f, 0.0f});
    a.frames(6);

    ASSERT_EQ(a.models().size(), 1u);
    const engine::Entity model = a.models()[0];
    ASSERT_TRUE(a.world().has<dev::YBotWired>(model));
    // Both top nodes have a player; children are searched last to first, so
    // "Second" is met before "First".
    std::map<std::string, engine::Entity> players;
    for (auto [e, name] : a.world().query<engine::Entity, const engine::Name&>(engine::With<engine::AnimationPlayer>{}))
        players[name.as_str()] = e;
    ASSERT_EQ(players.size(), 2u);
    const engine::Entity picked = players.at("Second");
    EXPECT_EQ(a.world().get<engine::AnimationGraphHandle>(players.at("First")), nullptr);
    EXPECT_TRUE(a.world().get<engine::AnimationPlayer>(players.at("First"))->playing_animations().empty());

    // Its graph: the file's first clip alone below the root, playing forever.
    const engine::AnimationGraphHandle* gh = a.world().get<engine::AnimationGraphHandle>(picked);
    ASSERT_NE(gh, nullptr);
    const engine::AnimationGraph* graph = a.world().resource<engine::Assets<engine::AnimationGraph>>().get(gh->handle);
    ASSERT_NE(graph, nullptr);
    ASSERT_EQ(graph->size(), 2u);
    const engine::AnimationGraphNode* clip = graph->get(engine::AnimationNodeIndex{1});
    EXPECT_EQ(clip->kind, engine::AnimationNodeKind::Clip);
    EXPECT_EQ(clip->parent, graph->root());
    EXPECT_EQ(clip->weight, 1.0f);
    EXPECT_EQ(clip->clip.path(), "models/ybot.glb#Animation0");
    const auto& playing = a.world().get<engine::AnimationPlayer>(picked)->playing_animations();
    ASSERT_EQ(playing.size(), 1u);
    EXPECT_EQ(playing.begin()->first, engine::AnimationNodeIndex{1});
    EXPECT_EQ(playing.begin()->second.repeat_mode(), engine::RepeatAnimation::forever());

    const std::vector<std::string> lines = dev_lines(log);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1], "[dev] ybot wired: player=" + engine::to_string(picked) + " clip=walk");
}

TEST(DevTestModel, NeverWiredWithoutAClipOrAUsableFile) {
    struct Case {
        const char* what;
        std::optional<std::vector<unsigned char>> bytes;  // none: no file at all
    };
    const fs::path stills = fixture::fresh_root("ybot_stills");
    ASSERT_TRUE(two_players(false).write(stills / "still.glb"));
    const std::vector<Case> cases = {
        {"no clips", fixture::read_bytes(stills / "still.glb")},
        {"missing", std::nullopt},
        {"not glTF", std::vector<unsigned char>{'g', 'l', 'T', 'F', 2, 0, 0, 0, 9, 9}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path root = fixture::fresh_root("ybot_never");
        if (c.bytes) fixture::write_bytes(root / "models/ybot.glb", *c.bytes);
        testing_support::LogCapture log("%v");
        YbotApp a(root);
        a.own_character({1.0f, 0.0f, 1.0f});
        a.frames(6);
        ASSERT_EQ(a.models().size(), 1u);
        EXPECT_FALSE(a.world().has<dev::YBotWired>(a.models()[0]));
        EXPECT_EQ(a.world().query<engine::Entity>(engine::With<engine::AnimationGraphHandle>{}).count(), 0u);
        EXPECT_EQ(dev_lines(log), std::vector<std::string>{"[dev] ybot test-spawn at [2.4, 0, 0.6]"});
    }
}

TEST(DevTestModel, NothingWithoutTheSwitch) {
    const fs::path root = fixture::fresh_root("ybot_off");
    ASSERT_TRUE(two_players(true).write(root / "models/ybot.glb"));
    YbotApp a(root, {});
    a.own_character({0.0f, 0.0f, 0.0f});
    a.frames(4);
    EXPECT_TRUE(a.models().empty());
    EXPECT_FALSE(a.world().resource<dev::YBotState>().spawned);
}
