// Corpses: the fall over 0.45 s and the lowest corner of the model kept on
// the ground.
#include <cmath>
#include <memory>
#include <numbers>

#include <gtest/gtest.h>
#include <glm/gtc/matrix_transform.hpp>

#include "engine/render/render_plugin.hpp"
#include "entities_fixture.hpp"

using namespace fixture;
using engine::Entity;
using engine::GlobalTransform;
using engine::Transform;

namespace {

constexpr float HALF_PI = std::numbers::pi_v<float> / 2.0f;

glm::quat fall_rotation(float yaw, float angle) {
    return glm::angleAxis(yaw, glm::vec3(0, 1, 0)) * glm::angleAxis(angle, glm::vec3(1, 0, 0));
}

void expect_quat(glm::quat a, glm::quat b) { EXPECT_NEAR(std::fabs(glm::dot(a, b)), 1.0f, 1e-5f); }

TEST(CorpseTumble, EasesOverFortyFiveHundredthsAndEnds) {
    SyncWorld t;
    const float yaw = HALF_PI;
    const Entity e = t.world.spawn(world::CorpseTumble{0.0f}, world::YawTarget{yaw},
                                   Transform::from_xyz(1, 2, 3).with_scale(glm::vec3(0.9f)));

    // Three frames of 0.075 s: t = 0.5, fall angle −π/2 × (1 − 0.5³).
    for (int i = 0; i < 3; ++i) {
        t.advance(0.075);
        t.tumble();
    }
    ASSERT_TRUE(t.world.has<world::CorpseTumble>(e));
    EXPECT_NEAR(t.world.get<world::CorpseTumble>(e)->t, 0.5f, 1e-5f);
    expect_quat(t.world.get<Transform>(e)->rotation, fall_rotation(yaw, -HALF_PI * 0.875f));
    EXPECT_EQ(t.world.get<Transform>(e)->translation, glm::vec3(1, 2, 3));
    EXPECT_EQ(t.world.get<Transform>(e)->scale, glm::vec3(0.9f));

    // The rest in one long frame: lying exactly as a corpse that never tumbled, and done.
    t.advance(0.45);
    t.tumble();
    EXPECT_FALSE(t.world.has<world::CorpseTumble>(e));
    expect_quat(t.world.get<Transform>(e)->rotation, world::lying_rotation(yaw));
    expect_quat(world::lying_rotation(yaw), fall_rotation(yaw, -HALF_PI));
}

class CorpseGround : public ::testing::Test {
protected:
    SyncWorld t;
    std::shared_ptr<engine::Mesh> box = std::make_shared<engine::Mesh>(engine::cuboid_mesh(1.0f, 2.0f, 1.0f));

    Entity corpse(float ground_y, float y) {
        return t.world.spawn(world::CorpseGround{ground_y}, Transform::from_xyz(0, y, 0));
    }
    Entity mesh_child(Entity parent, const glm::mat4& global) {
        const Entity m = t.world.spawn(engine::Mesh3d{box}, Transform{}, GlobalTransform(global));
        t.world.add_child(parent, m);
        return m;
    }
    float y(Entity e) { return t.world.get<Transform>(e)->translation.y; }
};

TEST_F(CorpseGround, LowestCornerOfAllDescendantsLandsOnTheGround) {
    const Entity c = corpse(5.0f, 7.0f);
    // A plain node, with a mesh two levels down and one tipped on its side deeper still.
    const Entity node = t.world.spawn(Transform{}, GlobalTransform{});
    t.world.add_child(c, node);
    mesh_child(node, glm::translate(glm::mat4(1.0f), glm::vec3(0, 6.5f, 0)));  // lowest y 5.5
    const glm::mat4 tipped = glm::translate(glm::mat4(1.0f), glm::vec3(0, 6.0f, 0)) *
                             glm::rotate(glm::mat4(1.0f), HALF_PI / 2.0f, glm::vec3(0, 0, 1));
    const Entity inner = t.world.spawn(Transform{}, GlobalTransform{});
    t.world.add_child(node, inner);
    mesh_child(inner, tipped);  // the 1 × 2 box turned 45°: its lowest corner 6 − 1.5·√½ ≈ 4.94
    t.ground();
    const float lowest = 6.0f - 1.5f * std::sqrt(0.5f);
    EXPECT_NEAR(y(c), 7.0f + (5.0f - lowest), 1e-4f);
}

TEST_F(CorpseGround, WaitsForBoxesAndUsesTheLastPropagation) {
    const Entity bare = corpse(1.0f, 3.0f);
    const Entity empty_node = t.world.spawn(Transform{}, GlobalTransform{});
    t.world.add_child(bare, empty_node);
    const Entity childless = corpse(1.0f, 4.0f);
    t.ground();
    EXPECT_EQ(y(bare), 3.0f);
    EXPECT_EQ(y(childless), 4.0f);

    // Already resting on the ground: nothing to do.
    const Entity c = corpse(2.0f, 0.0f);
    mesh_child(c, glm::translate(glm::mat4(1.0f), glm::vec3(0, 3.0f, 0)));  // lowest 2.0: on the ground
    t.ground();
    EXPECT_EQ(y(c), 0.0f);
}

}  // namespace
