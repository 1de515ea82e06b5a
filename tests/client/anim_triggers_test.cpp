// Combat and cast messages turned into requests on the rigs they name.
#include <gtest/gtest.h>

#include "entities_fixture.hpp"

using namespace fixture;
using engine::Entity;
using proto::TargetType;
using world::AnimCtl;

namespace {

// Checks which rigs get an attack, gather, hold or cast request when a message names them.
// Triggers puts five rigs into a world whose clock stands at 10, send() writes messages and runs
// the trigger step once, and ctl() reads what landed in a rig's AnimCtl. Times are absolute: a
// cast of 1.5 s started at 10 holds until 11.5. A request from one send() may still be set at the
// next, so tests that need a blank rig call reset().
FxEvent attack(std::string attacker, TargetType attacker_type, TargetType target_type = TargetType::Mob,
               std::optional<proto::AbilityId> ability = std::nullopt) {
    FxEvent::Attack a;
    a.attacker_id = std::move(attacker);
    a.attacker_type = attacker_type;
    a.target_type = target_type;
    a.ability = ability;
    return FxEvent{a};
}

class Triggers : public ::testing::Test {
protected:
    SyncWorld t;
    Entity own, other, twin, monster, npc;

    // The monster and the NPC share the digits 17, so an id alone cannot tell them apart and the
    // attacker's type has to. The clock leaves zero so that an end time counted from now differs
    // from the default 0.
    void SetUp() override {
        auto& w = t.world;
        w.init_messages<FxEvent>();
        own = w.spawn(player_id("ann:hero"), AnimCtl{}, world::LocalPlayer{});
        other = w.spawn(player_id("bob:x"), AnimCtl{});
        twin = w.spawn(player_id("bob:x"), AnimCtl{});  // every matching rig is served
        monster = w.spawn(mob_id(17), AnimCtl{});
        npc = w.spawn(npc_id("17"), AnimCtl{});
        t.advance(10.0);
    }
    // The whole batch is written before the single run, so its events are served together, in the
    // order given.
    void send(std::vector<FxEvent> events) {
        for (auto& e : events) t.world.write_message(std::move(e));
        t.triggers();
    }
    const AnimCtl& ctl(Entity e) { return *t.world.get<AnimCtl>(e); }
    void reset() {
        for (Entity e : {own, other, twin, monster, npc}) *t.world.get_mut<AnimCtl>(e) = AnimCtl{};
    }
};

TEST_F(Triggers, AttackersByKeyOrMonsterId) {
    struct Case {
        const char* what;
        FxEvent event;
        std::vector<Entity*> attacking;
    };
    // 4294967313 is 2^32 + 17: cut to 32 bits it would become 17 and wrongly move the monster. The
    // two cases with an ability differ in whether it brings its own gesture, which replaces the
    // swing.
    const Case cases[] = {
        {"monster 17", attack("17", TargetType::Mob), {&monster}},
        {"monster +17", attack("+17", TargetType::Mob), {&monster}},
        {"letter after digits", attack("17a", TargetType::Mob), {}},
        {"empty id", attack("", TargetType::Mob), {}},
        {"lone sign", attack("+", TargetType::Mob), {}},
        {"minus sign", attack("-17", TargetType::Mob), {}},
        {"two signs", attack("++17", TargetType::Mob), {}},
        {"beyond 32 bits", attack("4294967313", TargetType::Mob), {}},
        {"an NPC attacker", attack("17", TargetType::Npc), {}},
        {"player key, every rig with it", attack("bob:x", TargetType::Player), {&other, &twin}},
        {"key in another case", attack("Bob:X", TargetType::Player), {}},
        {"gesture ability", attack("bob:x", TargetType::Player, TargetType::Mob, proto::AbilityId::IronSkin), {}},
        {"ability without gesture",
         attack("bob:x", TargetType::Player, TargetType::Player, proto::AbilityId::HeavyBlow),
         {&other, &twin}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        reset();
        send({c.event});
        for (Entity e : {own, other, twin, monster, npc}) {
            const bool expected =
                std::any_of(c.attacking.begin(), c.attacking.end(), [&](Entity* x) { return *x == e; });
            EXPECT_EQ(ctl(e).attack_pending, expected);
            // No case hits a Node, so gathering must stay at its default.
            EXPECT_EQ(ctl(e).gather_until, 0.0f);
        }
    }
}

TEST_F(Triggers, HitsOnResourceTilesGatherForOthersOnly) {
    send({attack("bob:x", TargetType::Player, TargetType::Node)});
    EXPECT_FLOAT_EQ(ctl(other).gather_until, 12.5f);
    EXPECT_FALSE(ctl(other).attack_pending);
    t.advance(1.0);
    send({attack("bob:x", TargetType::Player, TargetType::Node),
          attack("ann:hero", TargetType::Player, TargetType::Node)});
    // A further hit restarts the span from now, 11 + 2.5, instead of adding to the old end, which
    // would give 15.
    EXPECT_FLOAT_EQ(ctl(other).gather_until, 13.5f);
    EXPECT_EQ(ctl(own), AnimCtl{});
}

TEST_F(Triggers, CastPhasesForPlayersOnly) {
    send({FxEvent{FxEvent::CastStart{"bob:x", 1.5f, proto::AbilityId::Smite}},
          FxEvent{FxEvent::CastStart{"17", 1.5f, proto::AbilityId::Smite}}});
    EXPECT_FLOAT_EQ(ctl(other).hold_until, 11.5f);
    EXPECT_EQ(ctl(monster), AnimCtl{});

    // Start and interrupt arrive in one batch, so their order matters: served the other way round,
    // the hold would end at 12 instead of being cleared to 0.
    send({FxEvent{FxEvent::CastStart{"ann:hero", 2.0f, {}}}, FxEvent{FxEvent::CastInterrupt{"ann:hero"}}});
    EXPECT_EQ(ctl(own).hold_until, 0.0f);

    send({FxEvent{FxEvent::CastStart{"ann:hero", 0.0f, {}}}});
    EXPECT_FLOAT_EQ(ctl(own).hold_until, 10.0f);  // ends at once: now is not below it

    send({FxEvent{FxEvent::CastRelease{"bob:x", "17", 4u, TargetType::Mob, {}}}});
    EXPECT_TRUE(ctl(other).cast_pending && ctl(twin).cast_pending);
    EXPECT_FALSE(ctl(own).cast_pending);
}

TEST_F(Triggers, EachMessageIsServedOnce) {
    send({attack("17", TargetType::Mob)});
    // Wipes the first result, so that serving the message again would show.
    reset();
    t.triggers();  // the same messages are still in the buffers
    EXPECT_FALSE(ctl(monster).attack_pending);
    t.world.update_messages();
    send({attack("17", TargetType::Mob), FxEvent{FxEvent::Heal{{1, 2}, 5}}});
    EXPECT_TRUE(ctl(monster).attack_pending);
}

}  // namespace
