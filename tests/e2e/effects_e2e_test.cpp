// The headless client with the world and effects plugins against the test
// server: in the "combat" scenario the server's combat messages come through
// the real network path and become swings, numbers, a flash and heal and
// experience texts, each of which is gone 1.1 seconds (of frame time) after
// it was first seen; in the "spell" scenario the own character's cast puts a
// ball in its hand, and the release sends it to the skeleton.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "effects.hpp"
#include "engine/app/app.hpp"
#include "engine/platform/platform_plugin.hpp"
#include "engine/platform/time.hpp"
#include "engine/ui/ui.hpp"
#include "state.hpp"
#include "support/client_core.hpp"
#include "support/test_server.hpp"
#include "world/mod.hpp"

namespace {

using engine::Entity;

class FightClient : public e2e::ClientApp {
public:
    FightClient() {
        app.add_plugin(engine::PlatformPlugin::headless_with({"effects e2e", {1920, 1080}}));
        e2e::add_client_resources(app);
        app.init_resource<CurrentTarget>();
        app.init_resource<SelectedHouse>();
        app.insert_resource(engine::ui::UiScale{1.3f});
        e2e::add_net_systems(app);
        app.add_plugin(world::WorldPlugin{});
        app.add_plugin(effects::EffectsPlugin{});
    }
    double now() { return world().resource<engine::Time>().elapsed_secs_f64(); }

    std::optional<Entity> find(const world::EntityId& id) {
        for (auto [e, eid] : world().query<Entity, const world::EntityId&>())
            if (eid == id) return e;
        return std::nullopt;
    }
    template <class C>
    std::vector<Entity> all() {
        std::vector<Entity> out;
        for (Entity e : world().query<Entity>(engine::With<C>{})) out.push_back(e);
        return out;
    }
};

}  // namespace

TEST(EffectsEndToEnd, CombatMessagesBecomeEffectsThatExpire) {
    e2e::TestServer server("combat");
    const auto port = server.port();
    ASSERT_NE(port, 0) << server.read("out");
    {
        FightClient c;
        ASSERT_NO_FATAL_FAILURE(e2e::enter_game(c, port));
        engine::World& w = c.world();

        std::map<Entity, double> first_seen;  // frame time at which each effect was first seen
        std::set<std::string> texts;
        int swings = 0, flashes = 0;
        auto watch = [&] {
            const double now = c.now();
            for (auto [e, swing, flash, text] :
                 w.query<Entity, engine::Has<effects::SwordSwing>, engine::Has<effects::CastFlash>,
                         const engine::ui::Text*>(engine::With<world::GameEntity>{})) {
                if (!swing && !flash && text == nullptr) continue;
                if (!first_seen.emplace(e, now).second) continue;
                swings += swing;
                flashes += flash;
                if (text != nullptr) texts.insert(text->text);
            }
            for (const auto& [e, seen] : first_seen)
                if (now - seen >= 1.1) {
                    EXPECT_FALSE(w.alive(e)) << "an effect outlived 1.1 s";
                }
            return false;
        };
        // Swings come every 0.2 s; the cast, heal, experience and miss come once, first.
        ASSERT_TRUE(c.frames_until([&] {
            watch();
            return swings >= 8 && flashes >= 1 && texts.count("12") && texts.count("Miss") && texts.count("+25") &&
                   texts.count("+120 XP");
        })) << swings
            << " swings, " << flashes << " flashes, " << testing::PrintToString(texts);
        // And each of them goes in its time.
        const double until = c.now() + 1.2;
        ASSERT_TRUE(c.frames_until([&] { return watch() || c.now() >= until; }));
        EXPECT_EQ(flashes, 1);
        EXPECT_EQ(texts, (std::set<std::string>{"12", "Miss", "+25", "+120 XP"}));
    }
    // The client's going ends the swinging without failing the scenario.
    EXPECT_TRUE(server.finished_ok()) << server.read("out");
}

TEST(EffectsEndToEnd, ACastHoldsABallInTheHandAndTheReleaseSendsItToTheSkeleton) {
    e2e::TestServer server("spell");
    const auto port = server.port();
    ASSERT_NE(port, 0) << server.read("out");
    {
        FightClient c;
        ASSERT_NO_FATAL_FAILURE(e2e::enter_game(c, port));
        engine::World& w = c.world();
        const world::EntityId own{world::EntityId::Player{"tester:knight"}};
        const world::EntityId skeleton{world::EntityId::Mob{7}};

        ASSERT_TRUE(c.frames_until([&] { return c.all<effects::HandBall>().size() == 1; }));
        EXPECT_EQ(w.get<effects::HandBall>(c.all<effects::HandBall>()[0])->caster, c.find(own));

        ASSERT_TRUE(c.frames_until([&] { return !c.all<effects::SpellProjectile>().empty(); }));
        EXPECT_TRUE(c.all<effects::HandBall>().empty()) << "the release empties the hand";
        const Entity shot = c.all<effects::SpellProjectile>()[0];
        EXPECT_EQ(w.get<effects::SpellProjectile>(shot)->target, skeleton);
        EXPECT_EQ(w.get<effects::SpellProjectile>(shot)->id, 1u);

        // It flies until it reaches the point 1.0 above the skeleton: gone
        // within one frame's step (0.4 at least) of it, the skeleton still there.
        const double released = c.now();
        glm::vec3 last = w.get<engine::Transform>(shot)->translation;
        double before = c.now();
        double step = 0.0;
        ASSERT_TRUE(c.frames_until([&] {
            step = 12.0 * (c.now() - before);
            before = c.now();
            if (!w.alive(shot)) return true;
            last = w.get<engine::Transform>(shot)->translation;
            return false;
        }));
        const std::optional<Entity> mob = c.find(skeleton);
        ASSERT_TRUE(mob);
        const glm::vec3 aim = w.get<engine::GlobalTransform>(*mob)->translation() + effects::TARGET_HEIGHT;
        EXPECT_LE(glm::distance(last, aim), std::max(step, 0.4) + 1e-3);
        EXPECT_LT(c.now() - released, 4.0) << "arrived, not timed out";
    }
    EXPECT_TRUE(server.finished_ok()) << server.read("out");
}
