/*
 * Turns the RigDebug resource, which the key handler edits, into overlay lines, held animation
 * players and log reports. Drawing and reporting share one path: collect the shafts of the held
 * weapons, walk each rig into a reused RigWalk, then measure hands against the shafts in world
 * space. Attacks are not played here; a pending flag is raised on AnimCtl and left for the
 * animation code. The freeze step must come after the animation set, because it overrides the play
 * state and time found on the players.
 */
#include "world/rig_debug.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "engine/anim/player.hpp"
#include "engine/ecs/world.hpp"
#include "engine/platform/env.hpp"
#include "engine/platform/input.hpp"
#include "engine/platform/parse.hpp"
#include "engine/platform/time.hpp"
#include "engine/render/gizmos.hpp"
#include "engine/ui/style.hpp"
#include "engine/ui/ui.hpp"
#include "world/anim.hpp"
#include "world/input.hpp"
#include "world/mod.hpp"
#include "world/weapon.hpp"

namespace world {

using engine::Color;
using engine::Entity;
using engine::KeyCode;
using engine::World;

namespace {

// The length is in world units and ignores the weapon's scale, unlike the centre offset below,
// which goes through the full transform.
constexpr float SHAFT_LENGTH = 1.5f;
constexpr float SHAFT_CENTRE_Y = -0.05f;  // model units from the origin
constexpr float REACH = 1.5f;             // farthest shaft a hand is measured against
constexpr float GRIP_TOLERANCE = 0.06f;   // a hand this close holds the shaft
constexpr float CROSS_HALF = 0.03f;
constexpr float END_SPHERE_RADIUS = 0.05f;
constexpr float ATTACK_PERIOD = 0.3f;
constexpr std::uint32_t REPORT_EVERY = 30;

// The main joints, by the names of the game's rigs.
constexpr std::array<std::string_view, 9> JOINT_NAMES = {
    "hips", "neck", "hand_l", "hand_r", "shoulder_l", "shoulder_r", "spine_pivot", "leg_l_pivot", "leg_r_pivot"};

bool is_joint_name(std::string_view name) {
    return std::find(JOINT_NAMES.begin(), JOINT_NAMES.end(), name) != JOINT_NAMES.end();
}

// The view in name borrows the text of the Name component, so a Joint is good only while that
// component stays in place. The systems here use the results of a walk before they return.
struct Joint {
    Entity entity;
    std::string_view name;  // points into the node's Name
    glm::vec3 pos{0.0f};
    // The direct parent in the hierarchy, which need not be a main joint itself.
    Entity parent;
};

struct Target {
    engine::AnimationTargetId id;
    std::string_view name;  // empty for an unnamed node
};

// One walk over a rig's descendants, shared by the drawing and the report:
// depth first with a stack that starts with the rig's children in order and
// takes the last one pushed first. The rig itself is not examined.
class RigWalk {
public:
    // Clearing first lets one RigWalk serve many rigs in turn without mixing them, and the vectors
    // keep their memory. Pointers from find into joints are therefore good only until the next
    // run. Targets are gathered only for the report; drawing has no use for them.
    void run(const World& world, Entity rig, bool with_targets) {
        joints.clear();
        targets.clear();
        const auto top = world.children_of(rig);
        // With children A and B the stack is [A, B], so B and everything below it is visited
        // before A. This order decides which joint wins when a name occurs twice.
        stack_.assign(top.begin(), top.end());
        while (!stack_.empty()) {
            const Entity e = stack_.back();
            stack_.pop_back();
            const auto* name = world.get<engine::Name>(e);
            if (name != nullptr && is_joint_name(name->value)) {
                // A named joint without a world transform is left out, yet its children are still
                // visited below.
                if (const auto* g = world.get<engine::GlobalTransform>(e))
                    joints.push_back({e, name->value, g->translation(), world.parent_of(e)});
            }
            if (with_targets) {
                if (const auto* t = world.get<engine::AnimationTarget>(e))
                    targets.push_back({t->id, name != nullptr ? std::string_view(name->value) : std::string_view{}});
            }
            for (Entity c : world.children_of(e)) stack_.push_back(c);
        }
    }

    // The first joint of that name in walk order.
    const Joint* find(std::string_view name) const {
        for (const Joint& j : joints)
            if (j.name == name) return &j;
        return nullptr;
    }
    // Null when the entity was not collected, as for a parent that is an intermediate node or the
    // rig itself. The drawing relies on this to leave out such links.
    const Joint* find(Entity e) const {
        for (const Joint& j : joints)
            if (j.entity == e) return &j;
        return nullptr;
    }

    std::vector<Joint> joints;
    std::vector<Target> targets;

private:
    std::vector<Entity> stack_;
};

// The point of the shaft nearest to p.
glm::vec3 nearest_on(const Shaft& s, glm::vec3 p) {
    const glm::vec3 d = s.b - s.a;
    // u is 0 at a and 1 at b, and the clamp keeps the result on the shaft. With a=(0,0,0),
    // b=(0,1.5,0) and p=(2,3,0), u is 4.5/2.25 = 2, clamped to 1, so the nearest point is b and
    // the distance is 2.5. The ends must differ, or the division has a zero divisor.
    const float u = std::clamp(glm::dot(p - s.a, d) / glm::dot(d, d), 0.0f, 1.0f);
    return s.a + u * d;
}

float distance_to(const Shaft& s, glm::vec3 p) { return glm::length(nearest_on(s, p) - p); }

// A weapon's shaft with its middle, so that hands far from it are passed over
// without measuring: every rig meets every weapon.
struct HeldShaft {
    Shaft shaft;
    glm::vec3 mid{0.0f};

    // Only hands farther than the reach from every point of the shaft fail
    // this: none is nearer the middle than the reach plus half the length.
    bool may_reach(glm::vec3 hand) const {
        // The limit is 1.5 + 0.75 + 0.001 = 2.251. The last term is slack for rounding, so a hand
        // right at the reach is not dropped, and comparing squares saves a root for each pair.
        // Passing this test proves nothing; callers still measure the exact distance.
        constexpr float limit = REACH + SHAFT_LENGTH * 0.5f + 1e-3f;
        const glm::vec3 v = hand - mid;
        return glm::dot(v, v) <= limit * limit;
    }
};

// The shafts of every held weapon, in query order; weapons without one are left out.
std::vector<HeldShaft> weapon_shafts(World& world) {
    std::vector<HeldShaft> out;
    for (const auto& g : world.query<const engine::GlobalTransform&>(engine::With<WeaponModel>{})) {
        if (const auto s = shaft_world(g)) out.push_back({*s, (s->a + s->b) * 0.5f});
    }
    return out;
}

void request_attacks(World& world) {
    for (auto ctl : world.query<engine::Mut<AnimCtl>>(engine::With<TwoHanded>{})) {
        // Read before writing, so that a rig whose attack is already pending is not marked as
        // changed.
        if (!ctl.get().attack_pending) ctl->attack_pending = true;
    }
}

bool any_hint(World& world) {
    // The first match answers the question; the loop body never runs twice.
    for (Entity e : world.query<Entity>(engine::With<RigDebugHint>{})) {
        (void)e;
        return true;
    }
    return false;
}

// The text starts empty. rig_debug_hint finds the node by its RigDebugHint marker and fills it in.
void spawn_hint(World& world) {
    engine::ui::Node node;
    node.position_type = engine::ui::PositionType::Absolute;
    node.left = engine::ui::Val::Percent(38.0f);
    node.top = engine::ui::Val::Px(10.0f);
    world.commands().spawn(node, engine::ui::Text{}, engine::ui::TextFont{13.0f},
                           engine::ui::TextColor{Color::srgb(1.0f, 0.9f, 0.4f)}, RigDebugHint{});
}

// A list of names as the report writes it: ["a", "b \"c\"", ""].
std::string quoted_list(const std::vector<Target>& targets) {
    // Unnamed nodes are written as "", so the list has one entry for each target.
    std::string out = "[";
    for (std::size_t i = 0; i < targets.size(); ++i) {
        if (i > 0) out += ", ";
        out += '"';
        for (char c : targets[i].name) {
            if (c == '"' || c == '\\') out += '\\';
            out += c;
        }
        out += '"';
    }
    out += ']';
    return out;
}

// Whether the clip's channels find their targets on the rig.
void report_binding(const engine::Handle<engine::AnimationClip>& clip, const RigWalk& walk) {
    // A null handle is passed over silently, while a handle whose clip cannot be had yet is worth
    // a log line.
    if (clip.is_null()) return;
    const engine::AnimationClip* loaded = clip.get().get();
    if (loaded == nullptr) {
        spdlog::info("[rigdbg] BIND idle_2h: clip asset NOT loaded");
        return;
    }
    std::vector<engine::AnimationTargetId> rig;
    rig.reserve(walk.targets.size());
    for (const Target& t : walk.targets) rig.push_back(t.id);
    // Sorted once so that each channel can be looked up by binary search. The search in on_rig
    // must use this same ordering by value, or it would miss ids that are present.
    std::sort(rig.begin(), rig.end(), [](auto a, auto b) { return a.value < b.value; });
    auto on_rig = [&](engine::AnimationTargetId id) {
        return std::binary_search(rig.begin(), rig.end(), id, [](auto a, auto b) { return a.value < b.value; });
    };

    const auto& channels = loaded->targets();
    // Counts channels, not rig nodes: with 20 channels of which 18 have their id on the rig, the
    // report reads 18 bound and 2 orphan. Rig targets that no channel moves do not show in these
    // numbers.
    const auto bound = static_cast<std::size_t>(std::count_if(channels.begin(), channels.end(), on_rig));
    spdlog::info("[rigdbg] BIND idle_2h: {} channels, {} bound, {} orphan", channels.size(), bound,
                 channels.size() - bound);
    for (const auto id : channels) {
        if (!on_rig(id)) spdlog::info("[rigdbg]   orphan target {}", id.debug_text());
    }
    spdlog::info("[rigdbg]   rig targets: {}", quoted_list(walk.targets));
}

// The shaft block of one weapon near the left hand.
void report_shaft(const Shaft& s, const RigWalk& walk, glm::vec3 hand_l, glm::vec3 hand_r) {
    const glm::vec3 d = s.b - s.a;
    const glm::vec3 c = (s.a + s.b) * 0.5f;
    // Needs a shaft of non-zero length, as shaft_world aims to give; otherwise the direction would
    // be NaN.
    const glm::vec3 dir = d / glm::length(d);
    spdlog::info("[rigdbg]   shaft c=({:.3f},{:.3f},{:.3f}) dir=({:.3f},{:.3f},{:.3f})", c.x, c.y, c.z, dir.x, dir.y,
                 dir.z);
    // Measures to the endless line through the shaft, not to the shaft itself, by removing the
    // part of v that runs along dir. For a shaft along Y centred on the origin, a hand at (0,2,0)
    // gives 0 here, whereas distance_to gives 1.25.
    auto off_line = [&](glm::vec3 p) {
        const glm::vec3 v = p - c;
        return glm::length(v - dir * glm::dot(v, dir));
    };
    spdlog::info("[rigdbg]   hand_l->shaft={:.3f}  hand_r->shaft={:.3f}", off_line(hand_l), off_line(hand_r));

    struct Segment {
        const char* name;
        std::string_view from, to;
    };
    static constexpr Segment SEGMENTS[] = {
        {"arm_l", "shoulder_l", "hand_l"}, {"arm_r", "shoulder_r", "hand_r"}, {"torso", "hips", "neck"}};
    for (const Segment& seg : SEGMENTS) {
        const Joint* a = walk.find(seg.from);
        const Joint* b = walk.find(seg.to);
        // A rig lacking either joint loses only this segment's line in the report.
        if (a == nullptr || b == nullptr) continue;
        float best = std::numeric_limits<float>::max();
        float best_s = 0.0f;
        // Samples 33 points, both ends included; the step of 1/32 is exact in binary, so the last
        // one lands on 1. The minimum is that of the samples: on an arm 0.64 long they lie 0.02
        // apart, so the true minimum may be slightly lower. On a tie the sample nearest the start
        // is kept.
        for (int i = 0; i <= 32; ++i) {
            const float at = static_cast<float>(i) * 0.03125f;
            const float dist = distance_to(s, a->pos + (b->pos - a->pos) * at);
            if (dist < best) {
                best = dist;
                best_s = at;
            }
        }
        spdlog::info("[rigdbg]   seg {}: min={:.3f} at t={:.2f}", seg.name, best, best_s);
    }
}

// Only the ending of the name counts: hand_l and shoulder_l get the left colour, while hips, neck
// and the names ending in _pivot get the neutral one.
const Color& link_colour(std::string_view joint) {
    static const Color left = Color::srgb(0.35f, 0.85f, 1.0f);
    static const Color right = Color::srgb(1.0f, 0.55f, 0.25f);
    static const Color other = Color::srgb(0.85f, 0.85f, 0.85f);
    if (joint.ends_with("_l")) return left;
    if (joint.ends_with("_r")) return right;
    return other;
}

}  // namespace

// ------------------------------------------------------------------ state ---

RigDebug rig_debug_from_env() {
    RigDebug r;
    const auto value = engine::env_var("PELMORA_RIGDBG");
    // The pose time is not even looked at unless the overlay variable is set.
    if (!value) return r;
    r.on = true;
    r.freeze = value->find("freeze") != std::string::npos;
    if (const auto t = engine::env_var("PELMORA_POSE_T")) {
        // NaN would stay whatever the step keys do, and the hint would read "nan".
        const float v = engine::parse_f32(*t).value_or(0.0f);
        // No range is applied here; the limits 0 and RIG_POSE_MAX belong to the step keys.
        r.pose_t = std::isfinite(v) ? v : 0.0f;
    }
    return r;
}

std::optional<Shaft> shaft_world(const engine::GlobalTransform& weapon) {
    const engine::Transform t = weapon.compute_transform();
    for (int i = 0; i < 3; ++i) {
        // Written as a negated comparison so that NaN is rejected along with zero. A scale of
        // (1,0,1) flattens the model and leaves no rotation to recover, so it gives no shaft.
        if (!(std::fabs(t.scale[i]) > 0.0f) || !std::isfinite(t.scale[i])) return std::nullopt;
    }
    const glm::vec3 up = t.rotation * glm::vec3(0.0f, 1.0f, 0.0f);
    const float length = glm::length(up);
    if (!(length > 0.0f) || !std::isfinite(length)) return std::nullopt;
    // Dividing by the length makes the half exactly 0.75 long up to rounding, whatever the
    // weapon's scale. An unrotated, unscaled weapon at the origin gives a=(0,-0.8,0) and
    // b=(0,0.7,0); at scale 2 only the centre moves, giving -0.85 and 0.65.
    const glm::vec3 half = up / length * (SHAFT_LENGTH * 0.5f);
    const glm::vec3 p = weapon.transform_point({0.0f, SHAFT_CENTRE_Y, 0.0f});
    const Shaft s{p - half, p + half};
    // Finite scale and rotation do not rule out a non-finite position, so the finished ends are
    // tested too. Later distance checks and drawing can then count on finite points.
    for (int i = 0; i < 3; ++i) {
        if (!std::isfinite(s.a[i]) || !std::isfinite(s.b[i])) return std::nullopt;
    }
    return s;
}

// ---------------------------------------------------------------- systems ---

void rig_debug_input(World& world) {
    if (const auto* captured = world.get_resource<input::KeyboardCaptured>(); captured != nullptr && captured->value)
        return;
    auto state = world.get_resource_mut<RigDebug>();
    if (!state) return;
    const auto* keys = world.get_resource<engine::ButtonInput<KeyCode>>();
    // Without a keyboard resource every key counts as not pressed, and the rest of the function
    // still runs.
    auto pressed = [keys](std::initializer_list<KeyCode> any) {
        return keys != nullptr && keys->any_just_pressed(any);
    };

    // The keys edit a copy, and set_if_neq writes it back, so a frame that changes nothing does
    // not mark the resource as changed.
    RigDebug rd = state.get();
    if (pressed({KeyCode::F8})) {
        // Switching off also drops the freeze, so the next F8 brings the overlay back with
        // animations running.
        if (rd.on) rd.freeze = false;
        rd.on = !rd.on;
    }
    if (!rd.on) {
        // Runs on every frame while off, not just on the key press; once the hint is gone the
        // query finds nothing.
        auto& commands = world.commands();
        for (Entity e : world.query<Entity>(engine::With<RigDebugHint>{})) commands.entity(e).despawn();
        state.set_if_neq(rd);
        return;
    }
    if (pressed({KeyCode::F9})) {
        // Releasing the hold also ends the repeated attack, so a later freeze does not take it up
        // again by itself.
        if (rd.freeze) rd.attack = false;
        rd.freeze = !rd.freeze;
    }
    if (pressed({KeyCode::F10})) {
        // F9 is handled first, so pressing both in one frame acts on the new freeze state. Frozen,
        // F10 rewinds to 0 and keeps the attack repeating; unfrozen, it asks for a single attack.
        if (rd.freeze) {
            rd.attack = true;
            rd.pose_t = 0.0f;
        }
        request_attacks(world);
    }
    if (rd.freeze) {
        // The floor matters because steps need not line up with 0: from 0.05 one step gives about
        // 0.008, and the next would be negative without it.
        if (pressed({KeyCode::Comma, KeyCode::Minus})) rd.pose_t = std::max(rd.pose_t - RIG_POSE_STEP, 0.0f);
        if (pressed({KeyCode::Period, KeyCode::Equal, KeyCode::NumpadAdd}))
            rd.pose_t = std::min(rd.pose_t + RIG_POSE_STEP, RIG_POSE_MAX);
    }
    state.set_if_neq(rd);
    // Checked on each frame while on rather than at the key press, so an overlay switched on by
    // the environment gets its hint as well.
    if (!any_hint(world)) spawn_hint(world);
}

void rig_debug_hint(World& world) {
    const RigDebug* rd = world.get_resource<RigDebug>();
    if (rd == nullptr || !rd->on) return;
    // Three decimals keep neighbouring steps apart: one step from 0 reads 0.042s, two read 0.083s.
    // The text node is marked as changed only when the finished text differs.
    engine::ui::Text text{fmt::format("RIG DBG  t={:.3f}s{}   [F8] bones  [F9] freeze  [,/.] step  [F10] attack",
                                      rd->pose_t, rd->freeze ? "  (FROZEN)" : "")};
    for (auto t : world.query<engine::Mut<engine::ui::Text>>(engine::With<RigDebugHint>{})) t.set_if_neq(text);
}

void rig_debug_freeze(World& world) {
    auto state = world.get_resource_mut<RigDebug>();
    if (!state) return;
    const RigDebug& rd = state.get();
    if (rd.on && rd.freeze) {
        const float t = rd.pose_t;
        for (auto player : world.query<engine::Mut<engine::AnimationPlayer>>()) {
            // Held animations do not move, so a player already held at t is left unmarked.
            const auto& playing = player.get().playing_animations();
            // A player with nothing playing counts as held, since all_of is true for an empty
            // range. The time is compared exactly, so any drift or step has the hold applied
            // again, and one entry that fails is enough to redo the whole player.
            const bool held = std::all_of(playing.begin(), playing.end(), [t](const auto& entry) {
                const engine::ActiveAnimation& a = entry.second;
                return a.is_paused() && !a.is_finished() && a.seek_time() == t;
            });
            if (held) continue;
            for (auto& [node, a] : player->playing_animations_mut()) a.pause().seek_to(t);
        }
        // Written once at the start of a hold, so the resource is not marked on each frozen frame.
        if (!rd.was_frozen) state->was_frozen = true;
    } else if (rd.was_frozen) {
        // Reached both when the freeze is released and when the overlay is switched off. Clearing
        // was_frozen afterwards keeps later frames from resuming players again.
        for (auto player : world.query<engine::Mut<engine::AnimationPlayer>>()) player->resume_all();
        state->was_frozen = false;
    }
}

void rig_debug_draw(World& world) {
    const RigDebug* rd = world.get_resource<RigDebug>();
    if (rd == nullptr || !rd->on) return;
    auto gizmos_mut = world.get_resource_mut<engine::Gizmos>();
    if (!gizmos_mut) return;
    engine::Gizmos& gizmos = *gizmos_mut;

    static const Color cross = Color::srgb(0.85f, 0.85f, 0.85f);
    static const Color held = Color::srgb(0.3f, 1.0f, 0.4f);
    static const Color loose = Color::srgb(1.0f, 0.15f, 0.15f);
    static const Color shaft = Color::srgb(1.0f, 0.2f, 0.8f);

    // Gathered once, ahead of the rigs, because the same shafts are measured for each two-handed
    // rig and drawn at the end.
    const std::vector<HeldShaft> shafts = weapon_shafts(world);
    RigWalk walk;
    // TwoHanded is asked for as a flag, not a filter: rigs without it still get their bones drawn.
    for (auto [rig, two_handed] : world.query<Entity, engine::Has<TwoHanded>>(engine::With<AnimCtl>{})) {
        walk.run(world, rig, false);
        for (const Joint& j : walk.joints) {
            // Links join a joint only to its direct parent, and only when that parent is a main
            // joint of the same rig.
            if (const Joint* p = walk.find(j.parent); p != nullptr) gizmos.line(j.pos, p->pos, link_colour(j.name));
            gizmos.line(j.pos + glm::vec3(-CROSS_HALF, 0, 0), j.pos + glm::vec3(CROSS_HALF, 0, 0), cross);
            gizmos.line(j.pos + glm::vec3(0, 0, -CROSS_HALF), j.pos + glm::vec3(0, 0, CROSS_HALF), cross);
        }
        if (!two_handed) continue;
        const Joint* hand = walk.find("hand_l");
        if (hand == nullptr) continue;
        for (const HeldShaft& s : shafts) {
            if (!s.may_reach(hand->pos)) continue;
            const glm::vec3 q = nearest_on(s.shaft, hand->pos);
            const float dist = glm::length(q - hand->pos);
            // A hand 0.05 from the shaft gets the held colour, one 0.5 away the loose colour, and
            // one 1.6 away no line, even if it passed the coarse test.
            if (dist <= REACH) gizmos.line(hand->pos, q, dist <= GRIP_TOLERANCE ? held : loose);
        }
    }
    // Outside the rig loop, so a shaft is drawn once and also when no rig is near it. The sphere
    // marks end b, which shows which way the weapon points.
    for (const HeldShaft& s : shafts) {
        gizmos.line(s.shaft.a, s.shaft.b, shaft);
        gizmos.sphere(s.shaft.b, END_SPHERE_RADIUS, shaft);
    }
}

void RigDebugReport::operator()(World& world) {
    const RigDebug* rd = world.get_resource<RigDebug>();
    if (rd == nullptr || !rd->on || !rd->freeze) return;
    ++frames_;
    // A new pose is reported at once; an unchanged one waits until the count reaches 30. An empty
    // last_t_ equals no time, so the first frozen frame reports without waiting.
    if (frames_ < REPORT_EVERY && last_t_ == rd->pose_t) return;
    frames_ = 0;

    const std::vector<HeldShaft> shafts = weapon_shafts(world);
    RigWalk walk;
    bool reported = false;
    for (auto [rig, clips] : world.query<Entity, const AnimClips&>(engine::With<AnimCtl, TwoHanded>{})) {
        walk.run(world, rig, true);
        // Comes before the hands are looked up, so a rig without hand joints still has its clip
        // binding logged.
        report_binding(clips.idle_2h, walk);
        const Joint* hand_l = walk.find("hand_l");
        const Joint* hand_r = walk.find("hand_r");
        if (hand_l == nullptr || hand_r == nullptr) continue;
        reported = true;

        const glm::vec3 l = hand_l->pos, r = hand_r->pos;
        spdlog::info("[rigdbg] t={:.3f} hand_l=({:.3f},{:.3f},{:.3f}) hand_r=({:.3f},{:.3f},{:.3f})", rd->pose_t, l.x,
                     l.y, l.z, r.x, r.y, r.z);
        for (std::string_view name : {"hips", "spine_pivot", "shoulder_l", "shoulder_r", "neck"}) {
            if (const Joint* j = walk.find(name))
                spdlog::info("[rigdbg]   {}=({:.3f},{:.3f},{:.3f})", name, j->pos.x, j->pos.y, j->pos.z);
        }
        for (const HeldShaft& s : shafts) {
            // The left hand alone decides which weapons are reported; the right hand is only
            // measured along with it.
            if (s.may_reach(l) && distance_to(s.shaft, l) <= REACH) report_shaft(s.shaft, walk, l, r);
        }
    }
    // Stored only when some rig had both hands, so a new pose that found none is tried again on
    // the next frozen frame instead of after 30.
    if (reported) last_t_ = rd->pose_t;
}

void RigDebugAttackEnv::operator()(World& world) {
    const RigDebug* rd = world.get_resource<RigDebug>();
    if (rd == nullptr || !rd->on || !rd->freeze) return;
    // The variable is looked at only where it could act; its value does not matter.
    if (!rd->attack && !engine::env_is_set("PELMORA_ATTACK")) return;
    const engine::Time* time = world.get_resource<engine::Time>();
    // Without a clock the time stays 0: one request goes out, then next_ at 0.3 holds back the
    // rest.
    const float now = time != nullptr ? time->elapsed_secs() : 0.0f;
    if (next_ > now) return;
    // Counted from now, not from the previous due time, so a slow frame is not followed by a
    // burst. A request due at 1.30 but made at 1.42 puts the next at 1.72.
    next_ = now + ATTACK_PERIOD;
    request_attacks(world);
}

engine::SystemGroup rig_debug_systems() {
    using engine::system;
    // RigDebugReport and RigDebugAttackEnv are built afresh on each call, so each group returned
    // starts with its own frame count and attack timer.
    return engine::group(
        system("rig_debug_input", rig_debug_input), system("rig_debug_hint", rig_debug_hint),
        system("rig_debug_report", RigDebugReport{}), system("rig_debug_attack_env", RigDebugAttackEnv{}),
        system("rig_debug_freeze", rig_debug_freeze).after(AnimSystems), system("rig_debug_draw", rig_debug_draw));
}

}  // namespace world
