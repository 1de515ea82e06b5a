/*
 * Chooses and plays each rig's animation from a small state machine kept in its AnimCtl.
 * trigger_attack_anims turns combat events into request flags and deadlines on that component and
 * plays nothing itself. animate_walks gathers a rig's inputs, builds its graph when first needed
 * and calls anim_frame_step, which decides using just the control, the inputs and a playback,
 * without access to the world. AnimRest carries what one run learned to the next so that settled
 * rigs can be skipped; a new input to the step therefore also needs a way to wake a rig there.
 */
#include "world/anim.hpp"

#include <algorithm>
#include <charconv>
#include <string>

#include "abilities.hpp"
#include "engine/ecs/commands.hpp"
#include "engine/ecs/world.hpp"
#include "engine/platform/time.hpp"
#include "state.hpp"
#include "world/camera.hpp"
#include "world/entities.hpp"
#include "world/weapon.hpp"

namespace world {

using engine::AnimationNodeIndex;
using engine::Entity;
using engine::World;

namespace {

// Seconds the Attack state holds a rig from the step that starts it, whatever the length of the
// clip.
constexpr float ATTACK_SECS = 0.45f;
constexpr float CAST_SECS = 0.5f;
// How long one node hit keeps another player's character gathering; a further hit moves the
// deadline on.
constexpr float REMOTE_GATHER_SECS = 2.5f;

// Without a Time resource the clock stands at 0, and deadlines set ahead of it are not reached.
float clock_now(const World& world) {
    const engine::Time* time = world.get_resource<engine::Time>();
    return time != nullptr ? time->elapsed_secs() : 0.0f;
}

// Plays the machine's decisions on a rig's AnimationPlayer.
class PlayerPlayback final : public AnimPlayback {
public:
    // Keeps a reference to the caller's Mut, which must outlive this object. animate_walks creates
    // both for a single step.
    explicit PlayerPlayback(engine::Mut<engine::AnimationPlayer>& player) : player_(player) {}
    void stop_all() override { player_->stop_all(); }
    void start(AnimationNodeIndex node, bool repeat) override {
        auto& active = player_->start(node);
        if (repeat) active.repeat();
    }

private:
    engine::Mut<engine::AnimationPlayer>& player_;
};

// Depth-first over the descendants, the last pushed first.
template <class F>
void walk_descendants(const World& world, Entity root, F&& visit) {
    // The root itself is not visited. A visitor that returns true ends the whole walk, not just
    // the current branch.
    std::vector<Entity> stack(world.children_of(root).begin(), world.children_of(root).end());
    while (!stack.empty()) {
        const Entity e = stack.back();
        stack.pop_back();
        if (visit(e)) return;
        for (Entity c : world.children_of(e)) stack.push_back(c);
    }
}

// Builds the rig's graph once its model has an animation player. False while
// the model has none yet.
bool set_up_rig(World& world, Entity rig, const AnimClips& clips, AnimCtl& ctl) {
    std::optional<Entity> player;
    walk_descendants(world, rig, [&](Entity e) {
        if (!world.has<engine::AnimationPlayer>(e)) return false;
        player = e;
        return true;
    });
    if (!player) return false;

    const auto slots = graph_clips(clips);
    engine::AnimationGraph graph;
    // The loop index serves both as the position in `slots` and as the AnimSlot value, so
    // graph_clips must list its clips in the order of that enum.
    for (std::size_t i = 0; i < ANIM_SLOT_COUNT; ++i) {
        ctl.node(static_cast<AnimSlot>(i)) = graph.add_clip(slots[i], 1.0f, graph.root());
    }
    auto graphs = world.get_resource_mut<engine::Assets<engine::AnimationGraph>>();
    engine::Handle<engine::AnimationGraph> handle =
        graphs ? graphs->add(std::move(graph)) : engine::Handle<engine::AnimationGraph>::from_value(std::move(graph));
    ctl.player = player;

    // Recorded before the graph handle goes to the player, so before these clips can move the
    // joints. animate_walks writes the transforms back during a T-pose. This visitor returns false
    // throughout, to reach every target.
    BindPose pose;
    walk_descendants(world, rig, [&](Entity e) {
        const engine::Transform* tf = world.get<engine::Transform>(e);
        if (tf != nullptr && world.has<engine::AnimationTarget>(e)) pose.entries.emplace_back(e, *tf);
        return false;
    });

    auto& commands = world.commands();
    commands.entity(*player).insert(engine::AnimationGraphHandle{std::move(handle)});
    commands.entity(rig).insert(std::move(pose));
    return true;
}

}  // namespace

std::optional<AnimationNodeIndex>& AnimCtl::node(AnimSlot slot) {
    // Casting const away is allowed because the object is not const in this overload. It keeps the
    // mapping from slot to field in one place.
    return const_cast<std::optional<AnimationNodeIndex>&>(std::as_const(*this).node(slot));
}

const std::optional<AnimationNodeIndex>& AnimCtl::node(AnimSlot slot) const {
    switch (slot) {
        case AnimSlot::Walk:
            return walk;
        case AnimSlot::Run:
            return run;
        case AnimSlot::Attack:
            return attack;
        case AnimSlot::Idle:
            return idle;
        case AnimSlot::Sit:
            return sit;
        case AnimSlot::Attack2h:
            return attack_2h;
        case AnimSlot::Idle2h:
            return idle_2h;
        case AnimSlot::Gather:
            return gather;
        case AnimSlot::Cast:
            return cast;
        case AnimSlot::Hold:
            // Leaves the switch for the return below, which gives the function a result on every
            // path.
            break;
    }
    return hold;
}

std::optional<AnimSlot> anim_slot_for(AnimState state, bool two_handed) {
    switch (state) {
        case AnimState::None:
            return std::nullopt;
        case AnimState::Idle:
            return AnimSlot::Idle;
        case AnimState::IdleTwoHanded:
            return AnimSlot::Idle2h;
        case AnimState::Walk:
            return AnimSlot::Walk;
        case AnimState::Run:
            return AnimSlot::Run;
        case AnimState::Attack:
            // Only the attack looks at the grip, as standing with a two-handed weapon is a state
            // of its own. The slot is chosen when the swing starts, so a change of grip during it
            // does not swap the clip.
            return two_handed ? AnimSlot::Attack2h : AnimSlot::Attack;
        case AnimState::Cast:
            return AnimSlot::Cast;
        case AnimState::CastHold:
            return AnimSlot::Hold;
        case AnimState::Sit:
            return AnimSlot::Sit;
        case AnimState::Gather:
            return AnimSlot::Gather;
    }
    return std::nullopt;
}

std::array<engine::Handle<engine::AnimationClip>, ANIM_SLOT_COUNT> graph_clips(const AnimClips& c) {
    // Used for the last five slots, so that a model without such a clip plays its attack or idle
    // instead. The first five have no fallback and are passed on even when null.
    auto or_else = [](const engine::Handle<engine::AnimationClip>& h, const engine::Handle<engine::AnimationClip>& f) {
        return h.is_null() ? f : h;
    };
    return {c.walk,
            c.run,
            c.attack,
            c.idle,
            c.sit,
            or_else(c.attack_2h, c.attack),
            or_else(c.idle_2h, c.idle),
            or_else(c.gather, c.attack),
            or_else(c.cast, c.attack),
            or_else(c.hold, c.idle)};
}

// The order of the checks is the priority: T-pose, attack, cast, held cast, base pose. A timed
// state returns early while it runs; when its time is up control falls through, so the next state
// starts in the same step. The result is true only for the T-pose and tells the caller to hold the
// bind pose.
bool anim_frame_step(AnimCtl& ctl, const AnimInputs& in, AnimPlayback& playback) {
    auto switch_to = [&](AnimState state) {
        playback.stop_all();
        // A state without a node still stops the old clip and is recorded below, so a base state
        // is not tried again on each step. Attack and Cast play once, the others repeat.
        if (const auto slot = anim_slot_for(state, in.two_handed)) {
            if (const auto& node = ctl.node(*slot)) {
                playback.start(*node, state != AnimState::Attack && state != AnimState::Cast);
            }
        }
        ctl.state = state;
    };
    auto end_state = [&] {
        playback.stop_all();
        ctl.state = AnimState::None;
    };

    if (in.tpose) {
        // A state of None differs from every base pose, so the right clip starts afresh when the
        // T-pose ends. Pending requests and deadlines are left as they are.
        end_state();
        return true;
    }

    // A request during a swing starts it over with a new deadline. Started at 10.0, attack_until
    // is 10.45: a step at 10.3 returns here, one at 10.5 ends the swing and goes on to the checks
    // below.
    if (ctl.attack_pending) {
        ctl.attack_pending = false;
        switch_to(AnimState::Attack);
        ctl.attack_until = in.now + ATTACK_SECS;
    }
    if (ctl.state == AnimState::Attack) {
        if (in.now < ctl.attack_until) return false;
        end_state();
    }

    // Not reached while a swing is running, so a release during one waits for its end. An attack
    // requested during the gesture, on the other hand, replaces it. Clearing hold_until keeps the
    // rig from returning to the hold pose after the gesture.
    if (ctl.cast_pending) {
        ctl.cast_pending = false;
        ctl.hold_until = 0.0f;
        switch_to(AnimState::Cast);
        ctl.cast_until = in.now + CAST_SECS;
    }
    if (ctl.state == AnimState::Cast) {
        if (in.now < ctl.cast_until) return false;
        end_state();
    }

    // The deadline outlasts an attack: when the swing is over, a cast still in progress takes up
    // its pose again. The check of the state starts the clip once instead of on each step.
    if (in.now < ctl.hold_until) {
        if (ctl.state != AnimState::CastHold) switch_to(AnimState::CastHold);
        return false;
    }

    AnimState base = AnimState::Idle;
    // The own character's gathering follows the live progress flag, while others have only the
    // deadline set by their node hits. The order matters: gathering hides sitting, and both hide
    // movement. Running counts only together with moving.
    if ((in.local_player && in.gather_in_progress) || in.now < ctl.gather_until)
        base = AnimState::Gather;
    else if (in.seated.value_or(false))
        base = AnimState::Sit;
    else if (in.moving && in.running)
        base = AnimState::Run;
    else if (in.moving)
        base = AnimState::Walk;
    else if (in.two_handed)
        base = AnimState::IdleTwoHanded;
    // Starting a clip only on a change lets it go on repeating; a restart on each step would hold
    // it at its first frame.
    if (base != ctl.state) switch_to(base);
    return false;
}

namespace anim {

namespace {

// What a rig's machine step read of its walk flags.
struct WalkRead {
    // Tells the rig apart from a later entity that was given the same index.
    std::uint32_t generation = 0;
    bool known = false;  // the rig was stepped and left at rest
    bool moving = false, running = false;
};

// What animate_walks's previous run left for the next one. A rig at rest (set
// up, no request pending, no timed state running, no T-pose) keeps its state
// while nothing the step reads of it changes, so only the rigs that are not at
// rest, and those whose control, walk flags, seat, grip or local marker
// changed since, are stepped again. Removals show no change tick, so they are
// counted: a component gone from any rig takes the full pass.
struct AnimRest {
    engine::Tick tick = 0;  // the run that recorded it; a record of any other run is stale
    float now = 0.0f;
    bool tpose_on = false, gathering = false;
    std::array<std::size_t, 3> rows{};  // Seated, TwoHanded and LocalPlayer rows at the start of that run
    std::vector<Entity> busy;            // rigs stepped but not left at rest
    std::vector<WalkRead> walks;         // by entity index
    entities::DueList due;
};

template <class T>
std::size_t rows_with(World& world) {
    return world.query<const T&>().count();
}
template <class T>
std::size_t rows_added(World& world) {
    return world.query<Entity>(engine::Added<T>{}).count();
}

// Whether the step leaves the rig as it will stay while its inputs do: no
// request or timer can move it on by itself.
bool at_rest(const AnimCtl& ctl, float now) {
    // The three timed states end by the clock, with no component changing, and None has yet to be
    // left for a base pose.
    switch (ctl.state) {
        case AnimState::None:
        case AnimState::Attack:
        case AnimState::Cast:
        case AnimState::CastHold:
            return false;
        default:
            break;
    }
    // The state alone is not enough: a remote character in Gather looks settled, but has to be
    // stepped again once gather_until has passed.
    return !ctl.attack_pending && !ctl.cast_pending && now >= ctl.hold_until && now >= ctl.gather_until;
}

}  // namespace

void animate_walks(World& world) {
    const float now = clock_now(world);
    const camera::CharView* view = world.get_resource<camera::CharView>();
    const bool tpose_on = view != nullptr && view->active && view->tpose;
    const GatherProgress* gather = world.get_resource<GatherProgress>();
    const bool gathering = gather != nullptr && gather->active;
    const std::array<std::size_t, 3> rows{rows_with<Seated>(world), rows_with<TwoHanded>(world),
                                          rows_with<LocalPlayer>(world)};

    auto rest_mut = world.get_resource_mut<AnimRest>();
    bool full = !rest_mut;
    if (!rest_mut) {
        world.insert_resource(AnimRest{});
        rest_mut = world.get_resource_mut<AnimRest>();
    }
    // Written in place: nothing watches this record.
    AnimRest& rest = rest_mut.bypass_change_detection();
    // The T-pose and gathering flags live in resources, where a flip marks no rig as changed, so
    // it calls for all of them. The clock test is negated so that a NaN, and not just a step back
    // in time, also forces the full pass.
    full = full || rest.tick != world.last_run() || !(now >= rest.now) || rest.tpose_on != tpose_on ||
           rest.gathering != gathering;
    if (!full) {
        const std::array<std::size_t, 3> added{rows_added<Seated>(world), rows_added<TwoHanded>(world),
                                               rows_added<LocalPlayer>(world)};
        // With 3 rows before and 1 added, 4 now means that none has gone. If there are 3 now, one
        // was removed, and only the full pass will come to the rig that lost it.
        for (std::size_t i = 0; i < rows.size(); ++i) full = full || rest.rows[i] + added[i] != rows[i];
    }

    auto q = world.query<Entity, const AnimClips&, engine::Mut<AnimCtl>, const Moving&, const Seated*,
                         engine::Has<TwoHanded>, engine::Has<LocalPlayer>, const BindPose*>();
    std::vector<Entity> next_busy;
    auto step = [&](Entity rig, const AnimClips& clips, engine::Mut<AnimCtl>& ctl_mut, const Moving& moving,
                    const Seated* seated, bool two_handed, bool local, const BindPose* pose) {
        if (rest.walks.size() <= rig.index) rest.walks.resize(rig.index + 1);
        WalkRead& read = rest.walks[rig.index];
        // Entered as not known first, so that after any early return below the next change of
        // Moving gets the rig stepped. Only a step that ends at rest sets the flag.
        read = WalkRead{rig.generation, false, moving.moving, moving.running};

        // Worked on as a copy and compared on writing back, so that a step which alters nothing
        // does not mark the control as changed and wake the rig again.
        AnimCtl ctl = ctl_mut.get();
        if (!ctl.player && !set_up_rig(world, rig, clips, ctl)) {
            // The model has no player yet. The busy list brings the rig back on the next run,
            // although none of its components may change by then.
            next_busy.push_back(rig);
            return;
        }
        if (!ctl.walk) return;  // no graph to play: nothing happens until the control changes

        auto player = world.get_mut<engine::AnimationPlayer>(*ctl.player);
        if (!player) {
            // Written back even without a player to drive, to keep the nodes that set_up_rig may
            // just have filled in.
            ctl_mut.set_if_neq(ctl);
            next_busy.push_back(rig);
            return;
        }
        PlayerPlayback playback(player);
        AnimInputs in;
        in.moving = moving.moving;
        in.running = moving.running;
        if (seated != nullptr) in.seated = seated->value;
        in.two_handed = two_handed;
        in.local_player = local;
        in.tpose = local && tpose_on;
        in.gather_in_progress = gathering;
        in.now = now;
        const bool held = anim_frame_step(ctl, in, playback);
        // Repeated on each held step: the state is None during a T-pose, so the rig does not count
        // as at rest and stays on the busy list.
        if (held && pose != nullptr) {
            for (const auto& [e, tf] : pose->entries) {
                if (auto t = world.get_mut<engine::Transform>(e)) t.set_if_neq(tf);
            }
        }
        if (!held && at_rest(ctl, now)) {
            read.known = true;
        } else {
            next_busy.push_back(rig);
        }
        ctl_mut.set_if_neq(std::move(ctl));
    };

    if (full) {
        for (auto [rig, clips, ctl_mut, moving, seated, two_handed, local, pose] : q) {
            step(rig, clips, ctl_mut, moving, seated, two_handed, local, pose);
        }
    } else {
        // The rigs that may have to move on; one step each, in entity order.
        entities::DueList& due = rest.due;
        // Starts from the rigs the last run left unsettled; the queries below add those with a
        // change since then.
        due.start(world, rest.busy);
        for (Entity e : world.query<Entity>(engine::Changed<AnimCtl>{})) due.add(e);
        for (Entity e : world.query<Entity>(engine::Added<AnimClips>{})) due.add(e);
        for (Entity e : world.query<Entity>(engine::Changed<Seated>{})) due.add(e);
        for (Entity e : world.query<Entity>(engine::Added<TwoHanded>{})) due.add(e);
        for (Entity e : world.query<Entity>(engine::Added<LocalPlayer>{})) due.add(e);
        for (auto [e, moving] : world.query<Entity, const Moving&>(engine::Changed<Moving>{})) {
            // A write to Moving need not alter its flags, so they are compared with what the last
            // step read. A missing record, a reused index or a rig not left at rest makes it due
            // regardless.
            const WalkRead* read = e.index < rest.walks.size() ? &rest.walks[e.index] : nullptr;
            if (read == nullptr || !read->known || read->generation != e.generation || read->moving != moving.moving ||
                read->running != moving.running) {
                due.add(e);
            }
        }
        std::sort(due.entities().begin(), due.entities().end());
        for (Entity e : due.entities()) {
            // A listed entity may be gone or lack a component the query needs. It is then passed
            // over and, as only a step fills next_busy, drops off the busy list.
            if (auto items = q.get(e)) {
                auto& [rig, clips, ctl_mut, moving, seated, two_handed, local, pose] = *items;
                step(rig, clips, ctl_mut, moving, seated, two_handed, local, pose);
            }
        }
    }

    // The next run compares this with its last_run; a mismatch means that changes may have been
    // missed in between, and every rig is stepped.
    rest.tick = world.current_tick();
    rest.now = now;
    rest.tpose_on = tpose_on;
    rest.gathering = gathering;
    rest.rows = rows;
    rest.busy = std::move(next_busy);
}

std::optional<std::uint32_t> parse_mob_id(std::string_view text) {
    // One leading plus is dropped here because from_chars does not accept it. "+12" gives 12,
    // while "", "+", "++5", "12a" and the too large "4294967296" give nothing: the digits must
    // fill the whole text and fit 32 bits.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint32_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
    if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

void trigger_attack_anims(World& world) {
    // The reading position is kept in a resource, so each call goes on from where the previous one
    // stopped.
    auto& cursor = world.init_resource<AnimTriggerCursor>();
    const float now = clock_now(world);

    // Applies f to every rig the id names; f gets the rig's control and whether it is the own character.
    auto for_player = [&world](const std::string& key, auto&& f) {
        for (auto [id, ctl, local] : world.query<const EntityId&, engine::Mut<AnimCtl>, engine::Has<LocalPlayer>>()) {
            const auto* p = std::get_if<EntityId::Player>(&id.value);
            if (p != nullptr && p->key == key) f(*ctl, local);
        }
    };
    auto for_mob = [&world](std::uint32_t mob, auto&& f) {
        for (auto [id, ctl, local] : world.query<const EntityId&, engine::Mut<AnimCtl>, engine::Has<LocalPlayer>>()) {
            const auto* m = std::get_if<EntityId::Mob>(&id.value);
            if (m != nullptr && m->id == mob) f(*ctl, local);
        }
    };

    for (const FxEvent& ev : cursor.reader.read(world)) {
        if (const auto* a = std::get_if<FxEvent::Attack>(&ev.event)) {
            // A gesture ability is animated by the CastRelease branch below, so its attack event
            // must not add a swing.
            const bool gesture = a->ability.has_value() && abilities::uses_cast_gesture(*a->ability);
            auto apply = [&](AnimCtl& ctl, bool local) {
                if (a->target_type == proto::TargetType::Node) {
                    // The own character is left out because its gathering follows GatherProgress.
                    // For another one hit at 20.0 the deadline becomes 22.5.
                    if (!local) ctl.gather_until = now + REMOTE_GATHER_SECS;
                } else if (!gesture) {
                    // A flag and not a count: several attacks before the next step make a single
                    // swing.
                    ctl.attack_pending = true;
                }
            };
            if (a->attacker_type == proto::TargetType::Player) {
                for_player(a->attacker_id, apply);
            } else if (a->attacker_type == proto::TargetType::Mob) {
                // An id that is not a plain number drops the event.
                if (const auto mob = parse_mob_id(a->attacker_id)) for_mob(*mob, apply);
            }
        } else if (const auto* s = std::get_if<FxEvent::CastStart>(&ev.event)) {
            // Sets just the deadline; anim_frame_step shows the hold pose for as long as the clock
            // is short of it.
            for_player(s->caster_id, [&](AnimCtl& ctl, bool) { ctl.hold_until = now + s->cast_secs; });
        } else if (const auto* i = std::get_if<FxEvent::CastInterrupt>(&ev.event)) {
            for_player(i->caster_id, [](AnimCtl& ctl, bool) { ctl.hold_until = 0.0f; });
        } else if (const auto* r = std::get_if<FxEvent::CastRelease>(&ev.event)) {
            // The hold is not cleared here. anim_frame_step does so when it starts the gesture, so
            // a release that waits behind a swing leaves the deadline alone until then.
            for_player(r->caster_id, [](AnimCtl& ctl, bool) { ctl.cast_pending = true; });
        }
    }
}

}  // namespace anim
}  // namespace world
