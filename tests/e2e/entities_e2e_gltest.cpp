// The client in a window against the scripted test server: the world's
// characters and monsters appear from the snapshots, the own character walks
// and animates, and two screenshots a second apart differ where it walks.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "engine/app/app.hpp"
#include "engine/render/image.hpp"
#include "engine/render/render_plugin.hpp"
#include "net.hpp"
#include "state.hpp"
#include "support/test_server.hpp"
#include "support/window_client.hpp"
#include "world/anim.hpp"
#include "world/assets.hpp"
#include "world/entities.hpp"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using engine::Entity;

TEST(EntitiesEndToEnd, SnapshotsBecomeMovingAnimatedRigs) {
    // The walk of the shared scenario, for longer than this test takes even on
    // a loaded machine with the whole world to draw: the monster must still be
    // pacing at the second picture. The script ends when the client leaves.
    e2e::TestServer server(
        e2e::TestServer::Script{"send connect_ok\n"
                                "expect Login\n"
                                "send login_ok 4\n"
                                "expect ListCharacters\n"
                                "send character_list 4\n"
                                "expect SelectCharacter\n"
                                "send select_ok\n"
                                "send world full 0\n"
                                "send player_data\n"
                                "snapshots 1200 20\n"});
    const auto port = server.port();
    ASSERT_NE(port, 0);
    e2e::WindowClient c("entities e2e");
    if (!c.has_window()) GTEST_SKIP() << "no display";

    ASSERT_NO_FATAL_FAILURE(e2e::enter_game(c, port));

    // The own character, two monsters and a house appear; the own character is marked.
    auto& w = c.world();
    ASSERT_TRUE(c.frames_until([&] {
        return w.query<Entity>(engine::With<world::LocalPlayer, world::AnimCtl>{}).count() == 1 &&
               w.query<Entity>(engine::With<world::EntityId, world::YawTarget>{}).count() == 4;
    }));
    Entity goblin{};
    for (auto [e, id] : w.query<Entity, const world::EntityId&>())
        if (id.value == world::EntityId{world::EntityId::Mob{8}}.value) goblin = e;
    ASSERT_TRUE(w.alive(goblin));
    const Entity own = std::get<0>(w.query<Entity>(engine::With<world::LocalPlayer>{}).first().value());
    // Its model loads and its machine takes over the player: it walks.
    ASSERT_TRUE(c.frames_until([&] {
        const auto* ctl = w.get<world::AnimCtl>(own);
        return ctl != nullptr && ctl->player && ctl->state == world::AnimState::Walk;
    }));
    // The pacing monster moves too, with its own walk or run clip.
    ASSERT_TRUE(c.frames_until([&] {
        const auto* ctl = w.get<world::AnimCtl>(goblin);
        return ctl != nullptr && ctl->player &&
               (ctl->state == world::AnimState::Walk || ctl->state == world::AnimState::Run);
    })) << "state "
        << static_cast<int>(w.get<world::AnimCtl>(goblin) ? w.get<world::AnimCtl>(goblin)->state
                                                          : world::AnimState::Idle);
    const float goblin_x = w.get<engine::Transform>(goblin)->translation.x;
    // A camera close to the walking character, drawn over the game camera's picture.
    const glm::vec3 at = w.get<world::RenderTarget>(own)->pos;
    engine::Camera camera;
    camera.order = 1;
    w.spawn(camera,
            engine::Transform::from_translation(at + glm::vec3(0.0f, 2.5f, 6.0f)).looking_at(at + glm::vec3(0, 1, 0)));

    const fs::path a = e2e::own_temp_file("entities_e2e_a");
    const fs::path b = e2e::own_temp_file("entities_e2e_b");
    fs::remove(a);
    fs::remove(b);
    w.resource_mut<engine::Screenshots>().save_to(a);
    ASSERT_TRUE(c.frames_until([&] { return fs::exists(a); }, 200));
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(c.frames_until([&] { return std::chrono::steady_clock::now() - start >= 1s; }));
    w.resource_mut<engine::Screenshots>().save_to(b);
    ASSERT_TRUE(c.frames_until([&] { return fs::exists(b); }, 200));

    const auto ia = engine::load_image(a), ib = engine::load_image(b);
    ASSERT_TRUE(ia && ib);
    ASSERT_EQ(ia->data.size(), ib->data.size());
    std::size_t differing = 0;
    for (std::size_t i = 0; i < ia->data.size(); i += 4) {
        if (std::abs(int(ia->data[i]) - int(ib->data[i])) + std::abs(int(ia->data[i + 1]) - int(ib->data[i + 1])) +
                std::abs(int(ia->data[i + 2]) - int(ib->data[i + 2])) >
            24)
            ++differing;
    }
    // The character's figure (a few hundred pixels at this size) has moved and changed pose.
    EXPECT_GT(differing, 200u);
    EXPECT_NE(w.get<engine::Transform>(goblin)->translation.x, goblin_x);
    // The rig's bones follow the clip: something under it is an animation target.
    EXPECT_NE(w.get<world::BindPose>(own), nullptr);
    EXPECT_FALSE(w.get<world::BindPose>(own)->entries.empty());

    c.net().disconnect();
}

}  // namespace
