// The animation state machine driven by a hand-set clock through a recording
// player, the set-up of a rig's graph and bind pose, and the T-pose.
#include <array>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "entities_fixture.hpp"

using namespace fixture;
using engine::AnimationNodeIndex;
using engine::Entity;
using engine::Transform;
using world::AnimCtl;
using world::AnimSlot;
using world::AnimState;

namespace {

constexpr const char* SLOT_NAMES[] = {"walk",      "run",     "attack", "idle", "sit",
                                      "attack_2h", "idle_2h", "gather", "cast", "hold"};

// Writes "stop" and "start <slot>[ repeat]" per call.
class RecordingPlayback final : public world::AnimPlayback {
public:
    std::vector<std::string> log;
    void stop_all() override { log.emplace_back("stop"); }
    void start(AnimationNodeIndex node, bool repeat) override {
        log.push_back(fmt::format("start {}{}", SLOT_NAMES[node.value - 1], repeat ? " repeat" : ""));
    }
    std::vector<std::string> take() { return std::exchange(log, {}); }
};

// One rig whose graph nodes 1..10 are the slots in order, as the set-up builds them.
struct TestRig {
    AnimCtl ctl;
    world::AnimInputs in;
    RecordingPlayback rec;

    TestRig() {
        for (std::uint32_t i = 0; i < world::ANIM_SLOT_COUNT; ++i)
            ctl.node(static_cast<AnimSlot>(i)) = AnimationNodeIndex{i + 1};
    }
    // One frame at `now`; returns what the player was told.
    std::vector<std::string> at(float now) {
        in.now = now;
        world::anim_frame_step(ctl, in, rec);
        return rec.take();
    }
};

using Log = std::vector<std::string>;

TEST(AnimMachine, BaseChoiceStartsOnceAndRepeats) {
    TestRig r;
    EXPECT_EQ(r.at(1.0f), (Log{"stop", "start idle repeat"}));
    EXPECT_EQ(r.at(1.1f), Log{});  // the running clip goes on
    r.in.moving = true;
    EXPECT_EQ(r.at(1.2f), (Log{"stop", "start walk repeat"}));
    r.in.running = true;
    EXPECT_EQ(r.at(1.3f), (Log{"stop", "start run repeat"}));
    r.in.seated = true;  // a seated character that moves sits
    EXPECT_EQ(r.at(1.4f), (Log{"stop", "start sit repeat"}));
    EXPECT_EQ(r.ctl.state, AnimState::Sit);
    r.in.seated = false;
    r.in.moving = false;
    r.in.two_handed = true;
    EXPECT_EQ(r.at(1.5f), (Log{"stop", "start idle_2h repeat"}));
    EXPECT_EQ(r.ctl.state, AnimState::IdleTwoHanded);
}

TEST(AnimMachine, AttacksRestartAndEndByTime) {
    TestRig r;
    r.in.moving = true;
    r.at(0.0f);
    r.ctl.attack_pending = true;
    EXPECT_EQ(r.at(1.0f), (Log{"stop", "start attack"}));
    EXPECT_FALSE(r.ctl.attack_pending);
    EXPECT_EQ(r.at(1.1f), Log{});
    r.ctl.attack_pending = true;  // 0.2 s later: restarted, and the 0.45 s count from here
    EXPECT_EQ(r.at(1.2f), (Log{"stop", "start attack"}));
    EXPECT_EQ(r.at(1.6f), Log{});
    EXPECT_EQ(r.ctl.state, AnimState::Attack);
    // At equality the attack has ended; the base state follows in the same frame.
    EXPECT_EQ(r.at(r.ctl.attack_until), (Log{"stop", "stop", "start walk repeat"}));
    EXPECT_EQ(r.ctl.state, AnimState::Walk);

    // A two-handed rig swings its two-handed clip.
    r.in.two_handed = true;
    r.ctl.attack_pending = true;
    EXPECT_EQ(r.at(3.0f), (Log{"stop", "start attack_2h"}));
}

TEST(AnimMachine, ReleaseDuringAnAttackWaitsForIt) {
    TestRig r;
    r.at(0.0f);
    r.ctl.attack_pending = true;
    r.at(1.0f);
    r.ctl.cast_pending = true;  // stays pending while the attack runs
    EXPECT_EQ(r.at(1.2f), Log{});
    EXPECT_TRUE(r.ctl.cast_pending);
    EXPECT_EQ(r.at(1.5f), (Log{"stop", "stop", "start cast"}));
    EXPECT_EQ(r.ctl.state, AnimState::Cast);
    EXPECT_EQ(r.at(1.9f), Log{});
    EXPECT_EQ(r.at(2.0f), (Log{"stop", "stop", "start idle repeat"}));
}

TEST(AnimMachine, HoldBeatsWalkingAndAttackCutsCastShort) {
    TestRig r;
    r.in.moving = true;
    r.at(0.0f);
    r.ctl.hold_until = 2.0f;
    EXPECT_EQ(r.at(1.0f), (Log{"stop", "start hold repeat"}));
    EXPECT_EQ(r.at(1.5f), Log{});
    // An attack interrupts the hold, which resumes after it while time is left.
    r.ctl.attack_pending = true;
    EXPECT_EQ(r.at(1.5f), (Log{"stop", "start attack"}));
    EXPECT_EQ(r.at(1.95f), (Log{"stop", "stop", "start hold repeat"}));
    EXPECT_EQ(r.at(2.0f), (Log{"stop", "start walk repeat"}));

    // A release clears the hold; an attack cuts the cast short.
    r.ctl.hold_until = 9.0f;
    r.at(3.0f);
    r.ctl.cast_pending = true;
    EXPECT_EQ(r.at(3.1f), (Log{"stop", "start cast"}));
    EXPECT_EQ(r.ctl.hold_until, 0.0f);
    r.ctl.attack_pending = true;
    EXPECT_EQ(r.at(3.2f), (Log{"stop", "start attack"}));

    // An interrupt (hold cleared) returns to the base state at once.
    r.at(4.0f);
    r.ctl.hold_until = 9.0f;
    r.at(4.1f);
    r.ctl.hold_until = 0.0f;
    EXPECT_EQ(r.at(4.2f), (Log{"stop", "start walk repeat"}));
}

TEST(AnimMachine, GatheringWinsOverMovement) {
    TestRig own;
    own.in.local_player = true;
    own.in.moving = true;
    own.in.gather_in_progress = true;
    EXPECT_EQ(own.at(1.0f), (Log{"stop", "start gather repeat"}));

    TestRig other;  // another player's progress never counts; its timed gather does
    other.in.moving = true;
    other.in.gather_in_progress = true;
    EXPECT_EQ(other.at(1.0f), (Log{"stop", "start walk repeat"}));
    other.ctl.gather_until = 3.5f;
    EXPECT_EQ(other.at(1.0f), (Log{"stop", "start gather repeat"}));
    EXPECT_EQ(other.at(3.4f), Log{});
    EXPECT_EQ(other.at(3.5f), (Log{"stop", "start walk repeat"}));
}

TEST(AnimMachine, TPoseHoldsRequestsUntilItEnds) {
    TestRig r;
    r.at(0.0f);
    r.in.tpose = true;
    r.ctl.attack_pending = true;
    EXPECT_EQ(r.at(1.0f), Log{"stop"});
    EXPECT_EQ(r.ctl.state, AnimState::None);
    EXPECT_EQ(r.at(1.1f), Log{"stop"});
    EXPECT_TRUE(r.ctl.attack_pending);
    r.in.tpose = false;
    EXPECT_EQ(r.at(1.2f), (Log{"stop", "start attack"}));
}

TEST(AnimMachine, MonsterGraphFallsBackToItsOwnClips) {
    world::AnimClips clips;
    clips.walk = engine::Handle<engine::AnimationClip>::make("w");
    clips.run = clips.walk;
    clips.attack = engine::Handle<engine::AnimationClip>::make("a");
    clips.idle = engine::Handle<engine::AnimationClip>::make("i");
    clips.sit = clips.idle;
    const auto g = world::graph_clips(clips);
    const char* expected[] = {"w", "w", "a", "i", "i", "a", "i", "a", "a", "i"};
    for (std::size_t i = 0; i < g.size(); ++i) EXPECT_EQ(g[i].path(), expected[i]) << SLOT_NAMES[i];
}

// --- the system on a spawned rig ---------------------------------------------------

class AnimRig : public ::testing::Test {
protected:
    SyncWorld t;
    Entity rig, armature, bone, mesh;

    void SetUp() override {
        auto& w = t.world;
        world::AnimClips clips;
        clips.walk = engine::Handle<engine::AnimationClip>::make("w");
        clips.run = clips.attack = clips.idle = clips.sit = clips.walk;
        rig = w.spawn(clips, AnimCtl{}, world::Moving{}, Transform{});
        // The model's tree: the player sits below the rig root, never on it.
        armature = w.spawn(Transform{});
        w.add_child(rig, armature);
        mesh = w.spawn(Transform::from_xyz(0, 1, 0));  // not an animation target
        w.add_child(armature, mesh);
        bone = w.spawn(Transform::from_xyz(0, 2, 0));
        w.add_child(armature, bone);
    }
    void give_player() {
        t.world.insert(armature, engine::AnimationPlayer{});
        t.world.insert(bone, engine::AnimationTarget{engine::AnimationTargetId::from_name("bone"), armature});
    }
    const engine::AnimationPlayer& player() { return *t.world.get<engine::AnimationPlayer>(armature); }
};

TEST_F(AnimRig, SetUpWaitsForThePlayerThenBuildsGraphAndBindPose) {
    t.animate();
    EXPECT_FALSE(t.world.get<AnimCtl>(rig)->player);
    EXPECT_FALSE(t.world.has<world::BindPose>(rig));

    give_player();
    t.animate();
    const AnimCtl& ctl = *t.world.get<AnimCtl>(rig);
    ASSERT_EQ(ctl.player, armature);
    const auto* gh = t.world.get<engine::AnimationGraphHandle>(armature);
    ASSERT_NE(gh, nullptr);
    const engine::AnimationGraph* graph = gh->handle.get().get();
    ASSERT_NE(graph, nullptr);
    EXPECT_EQ(graph->size(), 11u);  // root and ten clip nodes
    for (std::uint32_t i = 0; i < world::ANIM_SLOT_COUNT; ++i) {
        const auto node = ctl.node(static_cast<AnimSlot>(i));
        ASSERT_TRUE(node);
        EXPECT_EQ(graph->get(*node)->clip.path(), "w");
    }
    // The first clip already plays, repeating.
    EXPECT_EQ(ctl.state, AnimState::Idle);
    ASSERT_TRUE(player().is_playing_animation(*ctl.idle));
    EXPECT_EQ(player().animation(*ctl.idle)->repeat_mode(), engine::RepeatAnimation::forever());
    EXPECT_EQ(player().playing_animations().size(), 1u);

    const auto* pose = t.world.get<world::BindPose>(rig);
    ASSERT_NE(pose, nullptr);
    ASSERT_EQ(pose->entries.size(), 1u);
    EXPECT_EQ(pose->entries[0].first, bone);
    EXPECT_EQ(pose->entries[0].second, Transform::from_xyz(0, 2, 0));
}

TEST_F(AnimRig, TPoseOfTheOwnRigRestoresTheBindPose) {
    give_player();
    t.world.insert(rig, world::LocalPlayer{});
    t.animate();
    t.world.resource_mut<world::camera::CharView>() = world::camera::CharView{.active = true, .tpose = true};
    t.world.get_mut<Transform>(bone)->translation = glm::vec3(5, 5, 5);  // as a clip left it
    t.animate();
    EXPECT_EQ(*t.world.get<Transform>(bone), Transform::from_xyz(0, 2, 0));
    EXPECT_TRUE(player().playing_animations().empty());
    EXPECT_EQ(t.world.get<AnimCtl>(rig)->state, AnimState::None);

    // A gone bone is skipped; the view switched off lets the machine choose again.
    t.world.despawn(bone);
    t.animate();
    t.world.resource_mut<world::camera::CharView>().tpose = false;
    t.animate();
    EXPECT_EQ(t.world.get<AnimCtl>(rig)->state, AnimState::Idle);
}

TEST_F(AnimRig, OtherRigsIgnoreTheTPoseAndAGonePlayerIsSkipped) {
    give_player();
    t.animate();
    t.world.resource_mut<world::camera::CharView>() = world::camera::CharView{.active = true, .tpose = true};
    t.animate();
    EXPECT_EQ(t.world.get<AnimCtl>(rig)->state, AnimState::Idle);

    t.world.remove<engine::AnimationPlayer>(armature);
    t.world.get_mut<world::Moving>(rig)->moving = true;
    t.animate();
    EXPECT_EQ(t.world.get<AnimCtl>(rig)->state, AnimState::Idle);
}


// --- rigs at rest ------------------------------------------------------------------

// Three rigs that have stood long enough to be at rest: a plain one, a seated
// one and a two-handed one, each with its graph built.
struct RestingRigs {
    SyncWorld t;
    std::array<Entity, 3> rigs{}, players{};
    engine::Tick stale = 0;

    RestingRigs() {
        world::AnimClips clips;
        const char* names[] = {"walk", "run", "attack", "idle", "sit"};
        engine::Handle<engine::AnimationClip>* slots[] = {&clips.walk, &clips.run, &clips.attack, &clips.idle,
                                                          &clips.sit};
        for (std::size_t i = 0; i < std::size(slots); ++i) *slots[i] = engine::Handle<engine::AnimationClip>::make(names[i]);
        for (std::size_t i = 0; i < rigs.size(); ++i) {
            rigs[i] = t.world.spawn(clips, AnimCtl{}, world::Moving{}, Transform{});
            players[i] = t.world.spawn(Transform{}, engine::AnimationPlayer{});
            t.world.add_child(rigs[i], players[i]);
        }
        t.world.insert(rigs[1], world::Seated{true});
        t.world.insert(rigs[2], world::TwoHanded{});
    }
    // One frame 0.1 s on; `every_rig` makes the system's record stale, so
    // that it steps every rig as if nothing were skipped.
    void frame(bool every_rig) {
        t.advance(0.1);
        if (every_rig) {
            stale = 0;
            t.world.run_system(stale, world::anim::animate_walks);
        } else {
            t.animate();
        }
    }
    // What each rig shows: its machine and what its player plays.
    std::vector<std::pair<AnimCtl, std::vector<std::pair<std::uint32_t, bool>>>> shown() {
        std::vector<std::pair<AnimCtl, std::vector<std::pair<std::uint32_t, bool>>>> out;
        for (std::size_t i = 0; i < rigs.size(); ++i) {
            std::vector<std::pair<std::uint32_t, bool>> playing;
            if (const auto* p = t.world.get<engine::AnimationPlayer>(players[i])) {
                for (const auto& [node, active] : p->playing_animations())
                    playing.emplace_back(node.value, active.repeat_mode() == engine::RepeatAnimation::forever());
            }
            out.emplace_back(*t.world.get<AnimCtl>(rigs[i]), std::move(playing));
        }
        return out;
    }
};

// A rig at rest is not stepped again until something it reads changes. Each
// case disturbs one resting rig; the rig must answer on the very next frame,
// and every frame must show what stepping every rig would show.
TEST(AnimRest, ARigAtRestAnswersTheVeryNextFrame) {
    using Disturb = std::function<void(RestingRigs&)>;
    struct Case {
        const char* what;
        Disturb disturb;
        std::size_t rig;
        AnimState next;  // the rig's state one frame after the disturbance
        Disturb then{};  // a second change two frames later
    };
    auto ctl = [](RestingRigs& r, std::size_t i) { return r.t.world.get_mut<AnimCtl>(r.rigs[i]); };
    auto now = [](RestingRigs& r) { return r.t.world.get_resource<engine::Time>()->elapsed_secs(); };
    const Case cases[] = {
        {"starts walking", [](RestingRigs& r) { r.t.world.get_mut<world::Moving>(r.rigs[0])->moving = true; }, 0,
         AnimState::Walk},
        {"starts running",
         [](RestingRigs& r) { *r.t.world.get_mut<world::Moving>(r.rigs[0]) = world::Moving{0.0f, true, true}; }, 0,
         AnimState::Run},
        {"its walk flags flip and flip back",
         [](RestingRigs& r) {
             r.t.world.get_mut<world::Moving>(r.rigs[0])->moving = true;
             r.t.world.get_mut<world::Moving>(r.rigs[0])->moving = false;
         },
         0, AnimState::Idle},
        {"only its idle timer ages", [](RestingRigs& r) { r.t.world.get_mut<world::Moving>(r.rigs[0])->idle_time += 1; },
         0, AnimState::Idle},
        {"stands up", [](RestingRigs& r) { r.t.world.get_mut<world::Seated>(r.rigs[1])->value = false; }, 1,
         AnimState::Idle},
        {"loses its seat", [](RestingRigs& r) { r.t.world.remove<world::Seated>(r.rigs[1]); }, 1, AnimState::Idle},
        {"gets a seat", [](RestingRigs& r) { r.t.world.insert(r.rigs[0], world::Seated{true}); }, 0, AnimState::Sit},
        {"takes a two-handed grip", [](RestingRigs& r) { r.t.world.insert(r.rigs[0], world::TwoHanded{}); }, 0,
         AnimState::IdleTwoHanded},
        {"drops its two-handed grip", [](RestingRigs& r) { r.t.world.remove<world::TwoHanded>(r.rigs[2]); }, 2,
         AnimState::Idle},
        {"an attack is asked for", [&](RestingRigs& r) { ctl(r, 0)->attack_pending = true; }, 0, AnimState::Attack},
        {"a cast is held", [&](RestingRigs& r) { ctl(r, 2)->hold_until = now(r) + 0.25f; }, 2, AnimState::CastHold},
        {"a cast is released", [&](RestingRigs& r) { ctl(r, 1)->cast_pending = true; }, 1, AnimState::Cast},
        {"it gathers", [&](RestingRigs& r) { ctl(r, 0)->gather_until = now(r) + 0.25f; }, 0, AnimState::Gather},
        {"it becomes the own character while gathering",
         [](RestingRigs& r) {
             r.t.world.resource_mut<GatherProgress>().active = true;
             r.t.world.insert(r.rigs[2], world::LocalPlayer{});
         },
         2, AnimState::Gather},
        {"the T-pose is shown on the own character",
         [](RestingRigs& r) {
             r.t.world.insert(r.rigs[1], world::LocalPlayer{});
             r.t.world.resource_mut<world::camera::CharView>() = world::camera::CharView{.active = true, .tpose = true};
         },
         1, AnimState::None},
        {"it starts walking without a player, which comes back later",
         [](RestingRigs& r) {
             r.t.world.remove<engine::AnimationPlayer>(r.players[0]);
             r.t.world.get_mut<world::Moving>(r.rigs[0])->moving = true;
         },
         0, AnimState::Idle,
         [](RestingRigs& r) { r.t.world.insert(r.players[0], engine::AnimationPlayer{}); }},
    };
    for (const Case& c : cases) {
        RestingRigs skipping, stepping;
        for (int frame = 0; frame < 12; ++frame) {
            for (RestingRigs* r : {&skipping, &stepping}) {
                if (frame == 4) c.disturb(*r);
                if (frame == 6 && c.then) c.then(*r);
                r->frame(r == &stepping);
            }
            auto state = [&](std::size_t i) { return skipping.t.world.get<AnimCtl>(skipping.rigs[i])->state; };
            if (frame == 3) {
                ASSERT_EQ(state(0), AnimState::Idle);
                ASSERT_EQ(state(1), AnimState::Sit);
                ASSERT_EQ(state(2), AnimState::IdleTwoHanded);
            }
            if (frame == 4) {
                EXPECT_EQ(state(c.rig), c.next) << c.what;
            }
            ASSERT_EQ(skipping.shown(), stepping.shown()) << c.what << ", frame " << frame;
        }
    }
}

}  // namespace
