/*
 * Turns a subject's loaded model into a list of playable clips and lets the keyboard step through
 * it. subject_wire tries wire_one on each root that still carries a SubjectWire; success replaces
 * that component with a SubjectAnim, while giving up just removes it. Both endings pass through
 * settle, which raises the count in ViewerRt. From then on clip_keys works on the SubjectAnim
 * components, and restarts clips through start_clip, the same function that wiring uses for the
 * first clip.
 */
#include "viewer/wiring.hpp"

#include <algorithm>
#include <iostream>
#include <utility>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "engine/asset/gltf.hpp"
#include "engine/ecs/components.hpp"
#include "engine/ecs/world.hpp"
#include "engine/platform/env.hpp"
#include "engine/platform/input.hpp"
#include "engine/platform/parse.hpp"
#include "engine/render/render_plugin.hpp"
#include "engine/ui/ui.hpp"
#include "state.hpp"
#include "viewer/mod.hpp"
#include "viewer/studio.hpp"
#include "world/input.hpp"

namespace viewer {

namespace {

using engine::Entity;
using engine::World;

// What the walk of a subject's spawned hierarchy found.
struct Census {
    std::vector<Entity> recorded;  // walk order
    std::size_t skinned = 0;
    std::size_t targets = 0;
    std::optional<Entity> player;  // the last one recorded
    std::vector<Entity> players;   // every one, in walk order
};

// Depth-first with a stack, the root included: children are pushed in order and popped from the
// back, so the last child's branch comes first. `player` is overwritten at each find and ends up
// as the last of `players`.
Census walk(const World& world, Entity root) {
    Census c;
    std::vector<Entity> stack{root};
    while (!stack.empty()) {
        const Entity e = stack.back();
        stack.pop_back();
        c.recorded.push_back(e);
        if (world.has<engine::SkinnedMesh>(e)) ++c.skinned;
        if (world.has<engine::AnimationTarget>(e)) ++c.targets;
        if (world.has<engine::AnimationPlayer>(e)) {
            c.player = e;
            c.players.push_back(e);
        }
        if (const auto* children = world.get<engine::Children>(e))
            for (Entity child : *children) stack.push_back(child);
    }
    return c;
}

struct NamedClip {
    std::string name;
    engine::Handle<engine::AnimationClip> clip;
};

// The subject's own named clips and those of the clip source, by name (own
// first on a tie), then its unnamed ones as "#N" by their place in its file.
std::vector<NamedClip> clip_list(const engine::Gltf* own, const engine::Gltf* extra) {
    std::vector<NamedClip> list;
    for (const engine::Gltf* file : {own, extra})
        if (file != nullptr)
            for (const auto& [name, clip] : file->named_animations) list.push_back({name, clip});
    // An unstable sort could reorder equal names and so lose the own-first rule set up by the loop
    // above.
    std::stable_sort(list.begin(), list.end(), [](const NamedClip& a, const NamedClip& b) { return a.name < b.name; });
    if (own != nullptr)
        for (std::size_t i = 0; i < own->animations.size(); ++i) {
            const auto& clip = own->animations[i];
            // Compared by id, since a named clip can be in both collections. With three animations
            // of which the first and last are named, only "#1" is added, and as this comes after
            // the sort it stays behind the names.
            const bool listed =
                std::any_of(list.begin(), list.end(), [&](const NamedClip& n) { return n.clip.id() == clip.id(); });
            if (!listed) list.push_back({fmt::format("#{}", i), clip});
        }
    return list;
}

// The first four names must match in full; the last two may be any part of the entity's name.
bool joint_of_interest(std::string_view name) {
    return name == "Armature" || name == "mixamorig:Hips" || name == "mixamorig:Head" || name == "mixamorig:LeftHand" ||
           name.find("Alpha_Surface") != std::string_view::npos || name.find("Alpha_Joints") != std::string_view::npos;
}

void dump_joints(const World& world, const Census& census) {
    for (Entity e : census.recorded) {
        const engine::Name* name = world.get<engine::Name>(e);
        if (name == nullptr || !joint_of_interest(name->value)) continue;
        // Stays "none" for an entity without a GlobalTransform, which is logged all the same.
        std::string at = "none";
        if (const auto* gt = world.get<engine::GlobalTransform>(e)) {
            const glm::vec3 p = gt->translation();
            at = fmt::format("({:.3f}, {:.3f}, {:.3f})", p.x, p.y, p.z);
        }
        spdlog::info("[joints] {}: gt={} skinned={}", name->value, at, world.has<engine::SkinnedMesh>(e));
    }
}

// The players among `players` that drive one of the clip's targets.
std::vector<Entity> carriers(const World& world, const Census& census,
                             const engine::Handle<engine::AnimationClip>& clip) {
    std::vector<Entity> out;
    // A clip whose data is not there yields no carriers, and start_clip then falls back to the
    // walk's last player.
    const engine::AnimationClip* c = clip.get().get();
    if (c == nullptr) return out;
    for (Entity player : census.players) {
        // One target is enough, but it must both name this player as its own and have curves in
        // the clip. Targets come from the census, so only this subject's hierarchy is looked at.
        const bool drives = std::any_of(census.recorded.begin(), census.recorded.end(), [&](Entity e) {
            const auto* target = world.get<engine::AnimationTarget>(e);
            return target != nullptr && target->player == player && c->curves_for_target(target->id) != nullptr;
        });
        if (drives) out.push_back(player);
    }
    return out;
}

// Done with this subject: counted, and waiting no more.
void settle(World& world, Entity root) {
    world.commands().entity(root).remove<SubjectWire>();
    // A subject given up on is counted too. Otherwise the count could not reach the number of
    // subjects, and a viewer with nothing wired would go on saying that it is loading.
    ++world.resource_mut<ViewerRt>().wired;
}

// Wait leaves the SubjectWire in place for another try on the next run. The other two both lead to
// settle.
enum class Outcome : std::uint8_t { Wait, GiveUp, Wired };

// The conditions are checked in order: the file has not failed, the hierarchy has a player, the
// file is loaded, there is a clip. Until all hold, nothing but the patience count is written, so a
// Wait can simply be tried again from the top.
Outcome wire_one(World& world, Entity root, SubjectWire& wire) {
    using engine::LoadState;
    // A file that failed has no clips to wait for, now or later.
    if (wire.gltf.load_state() == LoadState::Failed) return Outcome::GiveUp;

    const Census census = world.has<engine::Children>(root) ? walk(world, root) : Census{};
    if (!census.player) {
        // Each call that finds no player costs one, also while the file is still being read. From
        // 240, 239 calls wait and bring the count down to 1; the 240th gives up.
        if (wire.patience >= 2) {
            --wire.patience;
            return Outcome::Wait;
        }
        wire.patience = 0;
        return Outcome::GiveUp;
    }
    if (!wire.gltf.is_loaded()) return Outcome::Wait;

    // Null when there is no clip source or its file is not loaded at this point; clip_list skips a
    // null file.
    const engine::Gltf* extra = wire.extra && wire.extra->is_loaded() ? wire.extra->get().get() : nullptr;
    const std::vector<NamedClip> list = clip_list(wire.gltf.get().get(), extra);
    // Keeps SubjectAnim's list from being empty, on which names[0], clips[chosen] and the status
    // line rely.
    if (list.empty()) return Outcome::GiveUp;

    engine::AnimationGraph graph;
    std::vector<SubjectClip> clips;
    // Node and carriers are worked out once here, so that stepping through clips later needs
    // neither the graph nor another walk.
    for (const NamedClip& c : list)
        clips.push_back({c.name, c.clip, graph.add_clip(c.clip, 1.0f, graph.root()), carriers(world, census, c.clip)});
    const auto graph_handle = world.resource_mut<engine::Assets<engine::AnimationGraph>>().add(std::move(graph));

    ViewerRt& rt = world.resource_mut<ViewerRt>();
    std::vector<std::string> names;
    for (const SubjectClip& c : clips) names.push_back(c.name);
    std::size_t chosen = 0;
    // No result means a non-empty choice that matched no name, so cfg.clip holds a value in the
    // else branch, and `chosen` stays 0.
    if (const std::optional<std::size_t> picked = choose_clip(names, rt.cfg.clip)) {
        chosen = *picked;
    } else {
        std::cerr << fmt::format("[viewer] no clip matching '{}' — playing '{}'\n", *rt.cfg.clip, names[0]);
    }

    spdlog::info("[viewer] census {}: {} ents, {} skinned, {} anim-targets", engine::to_string(root),
                 census.recorded.size(), census.skinned, census.targets);
    if (engine::env_is_set("PELMORA_JOINT_DUMP")) dump_joints(world, census);

    SubjectAnim anim{std::move(clips), *census.player, chosen, census.players};
    start_clip(world, anim, chosen);
    // Comes after start_clip, so that the clip just started is among those paused.
    if (rt.cfg.paused)
        for (Entity p : anim.players)
            if (auto player = world.get_mut<engine::AnimationPlayer>(p)) player->pause_all();
    // Name and count are copied now, because the insert below moves `anim` away before the last
    // log line.
    const std::string playing = anim.clips[chosen].name;
    const std::size_t count = anim.clips.size();
    // One graph for all of the subject's players: a clip's node is the same on each.
    for (Entity p : anim.players) world.commands().entity(p).insert(engine::AnimationGraphHandle{graph_handle});
    world.commands().entity(root).insert(std::move(anim));
    spdlog::info("[viewer] wired {}: {} clips, playing '{}'", engine::to_string(root), count, playing);
    return Outcome::Wired;
}

}  // namespace

void start_clip(World& world, const SubjectAnim& anim, std::size_t index) {
    const SubjectClip& clip = anim.clips[index];
    const std::vector<Entity> fallback{anim.player};
    for (Entity p : clip.players.empty() ? fallback : clip.players)
        if (auto player = world.get_mut<engine::AnimationPlayer>(p)) player->start(clip.node).repeat();
}

std::optional<std::size_t> choose_clip(const std::vector<std::string>& names,
                                       const std::optional<std::string>& choice) {
    const std::size_t last = names.empty() ? 0 : names.size() - 1;
    if (!choice || choice->empty()) return 0;
    // The number is a position in `names`, from 0. With five names "#3" gives 3, "#9" is cut to 4,
    // and "#x" gives 0 because it does not parse.
    if (choice->starts_with("#")) return std::min<std::size_t>(engine::parse_u32(choice->substr(1)).value_or(0), last);
    const std::string needle = unicode_lower(*choice);
    // The first name in list order that contains the text wins, whatever the case: with "Idle" and
    // "Run Fast", "run" gives 1.
    for (std::size_t i = 0; i < names.size(); ++i)
        if (unicode_lower(names[i]).find(needle) != std::string::npos) return i;
    return std::nullopt;
}

std::size_t step_clip(std::size_t current, int step, std::size_t count) {
    if (count == 0) return current;
    const auto n = static_cast<std::int32_t>(count);
    // In C++ the remainder takes the sign of the dividend, hence the second round. With 5 clips,
    // stepping back from 0 gives -1 % 5 = -1, then 4; stepping on from 4 gives 0.
    const std::int32_t next = ((static_cast<std::int32_t>(current) + step) % n + n) % n;
    return static_cast<std::size_t>(next);
}

void subject_wire(World& world) {
    if (!world.contains_resource<ViewerRt>()) return;
    std::vector<Entity> waiting;
    // Listed before any is wired, because wiring and settling change the components this query
    // selects by.
    for (Entity e : world.query<Entity>(engine::With<SubjectTag, SubjectWire>{})) waiting.push_back(e);
    for (Entity root : waiting) {
        auto wire = world.get_mut<SubjectWire>(root);
        if (!wire) continue;
        // Written in place: patience is this system's own count.
        if (wire_one(world, root, wire.bypass_change_detection()) != Outcome::Wait) settle(world, root);
    }
}

void clip_keys(World& world) {
    const auto* captured = world.get_resource<world::input::KeyboardCaptured>();
    if (captured != nullptr && captured->value) return;

    int step = 0;
    if (const auto* keys = world.get_resource<engine::ButtonInput<engine::KeyCode>>()) {
        using engine::KeyCode;
        // With both directions pressed in the same frame, back wins.
        if (keys->just_pressed(KeyCode::KeyM) || keys->just_pressed(KeyCode::ArrowLeft))
            step = -1;
        else if (keys->just_pressed(KeyCode::KeyN) || keys->just_pressed(KeyCode::ArrowRight))
            step = 1;
    }

    std::string status(STATUS_HELP);
    bool any = false;
    for (auto anim : world.query<engine::Mut<SubjectAnim>>()) {
        // Mutable access is taken only for a step, so that an idle frame does not mark the
        // component as changed.
        if (step != 0) {
            SubjectAnim& a = anim.get_mut();
            a.current = step_clip(a.current, step, a.clips.size());
            start_clip(world, a, a.current);
        }
        // Only the first subject of the query is shown, counted from 1: index 2 of 7 reads "clip
        // 3/7".
        if (!any) {
            const SubjectAnim& a = anim.get();
            status += fmt::format("   — clip {}/{}: {}", a.current + 1, a.clips.size(), a.clips[a.current].name);
            any = true;
        }
    }
    // With nothing wired, either some subjects are still waiting or all were given up; only the
    // first case reads as loading.
    if (!any) {
        const ViewerRt* rt = world.get_resource<ViewerRt>();
        if (rt != nullptr && rt->wired < rt->cfg.subjects.size()) status += "   — loading…";
    }
    // Compared before writing, so that a line that stays the same does not count as a change on
    // each frame.
    for (auto text : world.query<engine::Mut<engine::ui::Text>>(engine::With<ViewerStatusText>{}))
        text.set_if_neq(engine::ui::Text{status});
}

}  // namespace viewer
