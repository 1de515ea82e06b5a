// The own character's position for the HUD's world clicks and window
// auto-close.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/ecs/world.hpp"
#include "state.hpp"
#include "ui/hud/slots.hpp"
#include "world/mod.hpp"

using world::EntityId;
using world::RenderTarget;

// Runs local_pos on a fresh world per case, so no entity leaks into the next one. The session
// holds "Tester" and "Knight", yet the key sought and returned is "tester:knight": the session
// side is lowercased, while an entity id must already match exactly.
TEST(HudLocalPos, TheFirstExactMatchOfTheOwnKey) {
    struct Spawned {
        EntityId id;
        // A case without a position spawns the id alone, which must give no result even though the
        // key matches.
        std::optional<glm::vec3> at;  // none: no RenderTarget (not a synced entity)
    };
    struct Case {
        const char* what;
        std::vector<Spawned> entities;
        std::optional<glm::vec2> expected;
    };
    const EntityId own{EntityId::Player{"tester:knight"}};
    const Case cases[] = {
        {"nothing before a snapshot", {}, std::nullopt},
        {"other kinds and other players",
         {{EntityId{EntityId::Npc{"tester:knight"}}, glm::vec3{1, 0, 1}},
          {EntityId{EntityId::Player{"tester:mage"}}, glm::vec3{2, 0, 2}}},
         std::nullopt},
        {"a key differing in case", {{EntityId{EntityId::Player{"Tester:Knight"}}, glm::vec3{3, 0, 3}}}, std::nullopt},
        {"not synced yet", {{own, std::nullopt}}, std::nullopt},
        {"the own character, x and z of its last server position",
         {{EntityId{EntityId::Mob{7}}, glm::vec3{9, 9, 9}}, {own, glm::vec3{160.5f, 4.0f, 500.25f}}},
         glm::vec2{160.5f, 500.25f}},
        {"the first of two wins", {{own, glm::vec3{1, 0, 2}}, {own, glm::vec3{5, 0, 6}}}, glm::vec2{1, 2}},
    };
    Session session;
    session.account = "Tester";
    session.character = "Knight";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        engine::World w;
        for (const Spawned& s : c.entities) {
            const engine::Entity e = w.spawn(s.id);
            // The middle coordinate is the height and is dropped: {160.5, 4, 500.25} must come
            // back as (160.5, 500.25).
            if (s.at) w.insert(e, RenderTarget{*s.at});
        }
        const auto got = hud::slots::local_pos(session, w);
        // Has to be an ASSERT: past this point both optionals are dereferenced, and the check for
        // an empty result below looks only at `got`.
        ASSERT_EQ(got.has_value(), c.expected.has_value());
        if (!got) continue;
        EXPECT_EQ(got->key, "tester:knight");
        EXPECT_EQ(got->pos, *c.expected);
    }
}
