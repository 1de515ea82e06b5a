#include "engine/anim/player.hpp"

#include "engine/app/app.hpp"
#include "engine/ecs/components.hpp"
#include "engine/ecs/world.hpp"
#include "engine/platform/platform_plugin.hpp"
#include "engine/platform/time.hpp"
#include "engine/render/render_plugin.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <unordered_map>
#include <optional>
#include <span>

#if defined(__SSE2__) || defined(_M_X64)
#include <xmmintrin.h>
#endif

namespace engine {

// ------------------------------------------------------------------ graph ---

AnimationGraph::AnimationGraph() {
    nodes_.push_back(AnimationGraphNode{});
    revise();
}

AnimationGraph::AnimationGraph(AnimationGraph&& other) noexcept
    : nodes_(std::move(other.nodes_)), revision_(other.revision_) {
    other.revise();
}

AnimationGraph& AnimationGraph::operator=(AnimationGraph&& other) noexcept {
    if (this != &other) {
        nodes_ = std::move(other.nodes_);
        revision_ = other.revision_;
        other.revise();
    }
    return *this;
}

void AnimationGraph::revise() {
    // Graphs may be built on a loading thread.
    static std::atomic<std::uint64_t> next{1};
    revision_ = next.fetch_add(1, std::memory_order_relaxed);
}

std::pair<AnimationGraph, std::vector<AnimationNodeIndex>> AnimationGraph::from_clips(
    const std::vector<Handle<AnimationClip>>& clips) {
    AnimationGraph g;
    std::vector<AnimationNodeIndex> nodes;
    nodes.reserve(clips.size());
    for (const auto& c : clips) nodes.push_back(g.add_clip(c, 1.0f, g.root()));
    return {std::move(g), std::move(nodes)};
}

AnimationNodeIndex AnimationGraph::add_node(AnimationGraphNode node, AnimationNodeIndex parent) {
    if (parent.value >= nodes_.size()) parent = root();
    const AnimationNodeIndex idx{static_cast<std::uint32_t>(nodes_.size())};
    node.parent = parent;
    nodes_.push_back(std::move(node));
    nodes_[parent.value].children.push_back(idx);
    revise();
    return idx;
}

AnimationNodeIndex AnimationGraph::add_clip(Handle<AnimationClip> clip, float weight, AnimationNodeIndex parent) {
    AnimationGraphNode n;
    n.kind = AnimationNodeKind::Clip;
    n.clip = std::move(clip);
    n.weight = weight;
    return add_node(std::move(n), parent);
}

AnimationNodeIndex AnimationGraph::add_blend(float weight, AnimationNodeIndex parent) {
    AnimationGraphNode n;
    n.kind = AnimationNodeKind::Blend;
    n.weight = weight;
    return add_node(std::move(n), parent);
}

float AnimationGraph::effective_weight(AnimationNodeIndex i) const {
    float w = 1.0f;
    std::optional<AnimationNodeIndex> cur = i;
    // Parents always have smaller indices, so this walk ends.
    while (cur && cur->value < nodes_.size()) {
        w *= nodes_[cur->value].weight;
        cur = nodes_[cur->value].parent;
    }
    return i.value < nodes_.size() ? w : 0.0f;
}

// ------------------------------------------------------- active animation ---

ActiveAnimation& ActiveAnimation::seek_to(float seconds) {
    seek_time_ = std::isfinite(seconds) ? seconds : 0.0f;
    finished_ = false;
    return *this;
}

void ActiveAnimation::update(float dt, float duration) {
    if (paused_ || finished_) return;
    const float delta = (std::isfinite(dt) ? dt : 0.0f) * speed_;
    elapsed_ += delta;
    seek_time_ += delta;
    if (!(duration > 0.0f)) {
        // A clip without length is over as soon as it plays (unless it repeats).
        seek_time_ = 0.0f;
        if (repeat_.kind != RepeatAnimation::Kind::Forever) finished_ = true;
        return;
    }
    const bool past_end = seek_time_ >= duration;
    const bool before_start = seek_time_ < 0.0f;
    if (!past_end && !before_start) return;

    // How many ends were crossed this frame (more than one on a long frame).
    const float laps = before_start ? std::floor(-seek_time_ / duration) + 1.0f : std::floor(seek_time_ / duration);
    const auto crossed = static_cast<std::uint32_t>(std::min(laps, 1.0e6f));
    bool keep_going = false;
    switch (repeat_.kind) {
        case RepeatAnimation::Kind::Never:
            break;
        case RepeatAnimation::Kind::Forever:
            keep_going = true;
            break;
        case RepeatAnimation::Kind::Count:
            keep_going = completions_ + crossed < repeat_.count;
            break;
    }
    completions_ += crossed;
    if (keep_going) {
        seek_time_ = std::fmod(seek_time_, duration);
        if (seek_time_ < 0.0f) seek_time_ += duration;
    } else {
        seek_time_ = before_start ? 0.0f : duration;
        finished_ = true;
    }
}

// ----------------------------------------------------------------- player ---

ActiveAnimation& AnimationPlayer::start(AnimationNodeIndex node) {
    ActiveAnimation& a = active_[node];
    a = ActiveAnimation{};
    return a;
}

ActiveAnimation& AnimationPlayer::play(AnimationNodeIndex node) { return active_[node]; }

void AnimationPlayer::pause_all() {
    for (auto& [n, a] : active_) a.pause();
}
void AnimationPlayer::resume_all() {
    for (auto& [n, a] : active_) a.resume();
}
void AnimationPlayer::adjust_speeds(float factor) {
    for (auto& [n, a] : active_) a.set_speed(a.speed() * factor);
}
void AnimationPlayer::seek_all_by(float seconds) {
    for (auto& [n, a] : active_) a.seek_to(a.seek_time() + seconds);
}

const ActiveAnimation* AnimationPlayer::animation(AnimationNodeIndex node) const {
    const auto it = active_.find(node);
    return it == active_.end() ? nullptr : &it->second;
}
ActiveAnimation* AnimationPlayer::animation_mut(AnimationNodeIndex node) {
    const auto it = active_.find(node);
    return it == active_.end() ? nullptr : &it->second;
}
bool AnimationPlayer::all_finished() const {
    for (const auto& [n, a] : active_)
        if (!a.is_finished()) return false;
    return true;
}
bool AnimationPlayer::all_paused() const {
    for (const auto& [n, a] : active_)
        if (!a.is_paused()) return false;
    return true;
}

// ---------------------------------------------------------------- systems ---

namespace {
const AnimationGraph* graph_of(const World& world, Entity player) {
    const auto* gh = world.get<AnimationGraphHandle>(player);
    return gh != nullptr ? gh->handle.get().get() : nullptr;
}

// A target's pose blended over the playing clips, by weight; rotations are
// kept in one hemisphere so that the sum does not cancel.
struct Blend {
    glm::vec3 t{0.0f};
    float wt = 0.0f;
    glm::vec4 r{0.0f};
    float wr = 0.0f;
    glm::vec3 s{0.0f};
    float ws = 0.0f;

    void add_translation(glm::vec3 v, float w) { t += w * v, wt += w; }
    void add_scale(glm::vec3 v, float w) { s += w * v, ws += w; }
    // q in (x, y, z, w) order.
    void add_rotation(glm::vec4 q, float w) {
        if (wr > 0.0f && glm::dot(q, r) < 0.0f) q = -q;
        r += w * q;
        wr += w;
    }
    // What the blend sets of a transform; the rest keeps its value.
    struct Parts {
        glm::vec3 translation{0.0f};
        glm::quat rotation{1.0f, 0.0f, 0.0f, 0.0f};
        glm::vec3 scale{1.0f};
        bool any = false;  // something animates it
        bool has_translation = false, has_rotation = false, has_scale = false;

        bool over(const Transform& current, Transform& next) const {
            if (!any) return false;
            next = current;
            if (has_translation) next.translation = translation;
            if (has_scale) next.scale = scale;
            if (has_rotation) next.rotation = rotation;
            return true;
        }
    };
    Parts parts() const {
        Parts p;
        if (wt == 0.0f && wr == 0.0f && ws == 0.0f) return p;
        p.any = true;
        if (wt > 0.0f) p.has_translation = true, p.translation = t / wt;
        if (ws > 0.0f) p.has_scale = true, p.scale = s / ws;
        if (wr > 0.0f) {
            const float len = glm::length(r);
            if (len > 0.0f) p.has_rotation = true, p.rotation = glm::quat(r.w / len, r.x / len, r.y / len, r.z / len);
        }
        return p;
    }
    // The pose over `current`: properties no clip animates keep their
    // value. False when nothing animates it.
    bool pose(const Transform& current, Transform& next) const { return parts().over(current, next); }
    void apply(Mut<Transform>& transform) const {
        if (Transform next; pose(transform.get(), next)) transform.set_if_neq(next);
    }
};

// One target's local transform from its player's playing clips; properties
// no clip animates keep their value.
void pose_target(const AnimationTarget& target, const AnimationPlayer& player, const AnimationGraph& graph,
                 Mut<Transform>& transform) {
    Blend b;
    for (const auto& [node, anim] : player.playing_animations()) {
        const AnimationGraphNode* n = graph.get(node);
        if (n == nullptr || n->kind != AnimationNodeKind::Clip) continue;
        const AnimationClip* clip = n->clip.get().get();
        if (clip == nullptr) continue;
        const float w = anim.weight() * graph.effective_weight(node);
        if (!(w > 0.0f)) continue;
        const SampledPose pose = clip->sample(target.id, anim.seek_time());
        if (pose.translation) b.add_translation(*pose.translation, w);
        if (pose.scale) b.add_scale(*pose.scale, w);
        if (pose.rotation) b.add_rotation({pose.rotation->x, pose.rotation->y, pose.rotation->z, pose.rotation->w}, w);
    }
    b.apply(transform);
}

// Every AnimationTarget with a Transform, grouped by the rig that drives it
// (in storage order within a rig), with its rows in both storages and the
// rig's rows in the player and graph storages. Read again when any of these
// storages gained, lost or moved a row, or a target was written since.
struct RigTargets {
    struct Target {
        std::uint32_t target;     // row in the AnimationTarget storage
        std::uint32_t transform;  // row in the Transform storage
    };
    struct Run {
        Entity player;
        std::uint32_t begin, end;  // in targets
        std::uint32_t player_row = detail::kNoPos, graph_row = detail::kNoPos;
        std::uint32_t slot = detail::kNoPos;  // the rig's bindings, as last found
        std::uint32_t layout = 0;             // in layouts
    };
    // The ids of a run's targets in order, as they were when read (any write
    // of a target reads the list again). Rigs of one model share theirs, so
    // what is found per target of a layout serves all of them.
    struct Layout {
        std::uint32_t begin, end;  // in ids
    };
    std::array<detail::StorageBase::Shape, 4> shapes{};
    Tick built = 0;
    bool valid = false;
    std::vector<Target> targets;
    std::vector<Run> runs;
    std::vector<AnimationTargetId> ids;
    std::vector<Layout> layouts;
    // Taken anew, from one count, whenever layouts are read again.
    std::uint64_t layouts_revision = 0;

    std::span<const AnimationTargetId> ids_of(std::uint32_t layout) const {
        return std::span(ids).subspan(layouts[layout].begin, layouts[layout].end - layouts[layout].begin);
    }

    void refresh(World& world, detail::Storage<AnimationTarget>& ts, detail::Storage<Transform>& xs,
                 detail::Storage<AnimationPlayer>* ps, detail::Storage<AnimationGraphHandle>* gs) {
        // A query would compact these as it starts: done first, so that no row moves after it was read.
        ts.maintain();
        xs.maintain();
        if (ps != nullptr) ps->maintain();
        if (gs != nullptr) gs->maintain();
        const std::array<detail::StorageBase::Shape, 4> now{ts.shape(), xs.shape(), detail::StorageBase::shape_of(ps),
                                                            detail::StorageBase::shape_of(gs)};
        if (valid && now == shapes && !ts.changed_since(built)) return;
        valid = true;
        shapes = now;
        built = world.current_tick();
        struct Row {
            Entity player;
            Target rows;
            AnimationTargetId id;
        };
        std::vector<Row> all;
        for (std::size_t i = 0; i < ts.entities.size(); ++i) {
            const Entity e = ts.entities[i];
            if (e.is_null()) continue;
            const std::uint32_t x = xs.find(e);
            if (x != detail::kNoPos) all.push_back({ts.data[i].player, {static_cast<std::uint32_t>(i), x}, ts.data[i].id});
        }
        std::stable_sort(all.begin(), all.end(), [](const Row& a, const Row& b) {
            return a.player.index != b.player.index ? a.player.index < b.player.index
                                                    : a.player.generation < b.player.generation;
        });
        targets.clear();
        runs.clear();
        for (const Row& r : all) {
            if (runs.empty() || runs.back().player != r.player) {
                Run run{r.player, static_cast<std::uint32_t>(targets.size()), 0};
                if (ps != nullptr) run.player_row = ps->find(r.player);
                if (gs != nullptr) run.graph_row = gs->find(r.player);
                runs.push_back(run);
            }
            targets.push_back(r.rows);
            runs.back().end = static_cast<std::uint32_t>(targets.size());
        }
        read_layouts(all);
    }

private:
    template <class Rows>
    void read_layouts(const Rows& all) {
        static std::atomic<std::uint64_t> revisions{0};
        layouts_revision = ++revisions;
        ids.clear();
        layouts.clear();
        std::unordered_multimap<std::uint64_t, std::uint32_t> by_hash;
        for (Run& run : runs) {
            std::uint64_t h = 0xcbf29ce484222325ull;
            for (std::uint32_t i = run.begin; i < run.end; ++i) h = (h ^ all[i].id.value) * 0x100000001b3ull;
            const auto same = [&](std::uint32_t layout) {
                const std::span<const AnimationTargetId> known = ids_of(layout);
                if (known.size() != run.end - run.begin) return false;
                for (std::size_t k = 0; k < known.size(); ++k)
                    if (known[k] != all[run.begin + k].id) return false;
                return true;
            };
            const auto [lo, hi] = by_hash.equal_range(h);
            const auto found = std::find_if(lo, hi, [&](const auto& entry) { return same(entry.second); });
            if (found != hi) {
                run.layout = found->second;
                continue;
            }
            run.layout = static_cast<std::uint32_t>(layouts.size());
            layouts.push_back({static_cast<std::uint32_t>(ids.size()), 0});
            for (std::uint32_t i = run.begin; i < run.end; ++i) ids.push_back(all[i].id);
            layouts.back().end = static_cast<std::uint32_t>(ids.size());
            by_hash.emplace(h, run.layout);
        }
    }
};

constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();

// Asks for the cache line at p ahead of its use.
void prefetch(const void* p) {
#if defined(__SSE2__) || defined(_M_X64)
    _mm_prefetch(static_cast<const char*>(p), _MM_HINT_T0);
#elif defined(__GNUC__)
    __builtin_prefetch(p);
#else
    (void)p;
#endif
}

// What a player reads of the graph's nodes it plays, kept while the graph
// keeps its revision: each rig has a graph of its own, and its nodes (and
// the root, for the weights) are lines that nothing else of the frame brings in.
struct NodeMemo {
    struct Entry {
        std::uint32_t node = kNone;
        bool is_clip = false;  // a clip node, the kind that poses
        float weight = 0.0f;   // the effective weight
        const detail::AssetSlot<AnimationClip>* clip = nullptr;  // the node's clip handle's
    };
    std::uint64_t revision = 0;
    std::array<Entry, 2> entries{};

    // The node's entry; clip is null for an unknown node or one without a clip.
    const Entry& of(const AnimationGraph& graph, AnimationNodeIndex node) {
        if (revision != graph.revision()) {
            revision = graph.revision();
            entries.fill(Entry{});
        }
        for (const Entry& e : entries)
            if (e.node == node.value) return e;
        Entry e{node.value};
        if (const AnimationGraphNode* n = graph.get(node)) {
            e.is_clip = n->kind == AnimationNodeKind::Clip;
            e.clip = n->clip.slot();
        }
        e.weight = graph.effective_weight(node);
        // The newest first: a rig switching between clips keeps the one it plays.
        entries[1] = entries[0];
        entries[0] = e;
        return entries[0];
    }
    static const std::shared_ptr<AnimationClip>& clip_of(const Entry& e) {
        static const std::shared_ptr<AnimationClip> none;
        return e.clip != nullptr ? e.clip->value : none;
    }
};

// What every rig playing a clip shares: each target's curves, the distinct
// keyframe times among them (a clip's curves mostly share theirs, so a rig
// finds its keyframes once per clip and frame, not once per curve) and the
// rotation spans between keyframes, worked out once for all rigs.
struct ClipPlan {
    struct Channel {
        const VariableCurve* curve = nullptr;
        std::uint32_t timeline = 0;  // in timelines
        std::uint32_t spans = kNone;  // first of the curve's spans (one per keyframe but the last), linear rotations only
    };
    struct Target {
        Channel channel[3];  // by AnimatedProperty
    };
    std::shared_ptr<AnimationClip> clip;  // held, so that its address is not reused meanwhile
    std::uint64_t revision = 0;
    std::vector<const VariableCurve*> timelines;  // a curve with each distinct keyframe times
    std::vector<Target> targets;
    std::vector<VariableCurve::Span> spans;

    explicit ClipPlan(std::shared_ptr<AnimationClip> of) : clip(std::move(of)), revision(clip->revision()) {
        for (const AnimationTargetId id : clip->targets()) index_of(id);
    }

    // Each target's entry of a layout of rig targets, in the layout's order.
    const std::vector<std::uint32_t>& entries_of(const RigTargets& rigs, std::uint32_t layout) {
        if (layouts_revision_ != rigs.layouts_revision) {
            layouts_revision_ = rigs.layouts_revision;
            by_layout_.clear();
        }
        if (layout >= by_layout_.size()) by_layout_.resize(layout + 1);
        std::vector<std::uint32_t>& entries = by_layout_[layout];
        // A layout is never empty: an empty list is one not read yet.
        if (entries.empty())
            for (const AnimationTargetId id : rigs.ids_of(layout)) entries.push_back(index_of(id));
        return entries;
    }

    // The target's entry; kNone when the clip does not animate it.
    std::uint32_t index_of(AnimationTargetId id) {
        if (const auto it = indices_.find(id.value); it != indices_.end()) return it->second;
        const auto* curves = clip->curves_for_target(id);
        if (curves == nullptr) return kNone;
        Target t;
        // The last curve of a property is the one that counts, as in the clip's own sampling.
        for (const VariableCurve& curve : *curves) t.channel[static_cast<int>(curve.property)].curve = &curve;
        for (Channel& ch : t.channel) {
            if (ch.curve == nullptr) continue;
            ch.timeline = timeline_of(*ch.curve);
            if (ch.curve->property == AnimatedProperty::Rotation && ch.curve->interpolation == Interpolation::Linear) {
                ch.spans = static_cast<std::uint32_t>(spans.size());
                for (std::size_t k1 = 1; k1 < ch.curve->times.size(); ++k1)
                    spans.push_back(ch.curve->span_to(static_cast<std::uint32_t>(k1)));
            }
        }
        const auto at = static_cast<std::uint32_t>(targets.size());
        targets.push_back(t);
        indices_.emplace(id.value, at);
        return at;
    }

private:
    std::uint32_t timeline_of(const VariableCurve& curve) {
        const auto same = [&](const VariableCurve* c) {
            return c->times.size() == curve.times.size() &&
                   std::memcmp(c->times.data(), curve.times.data(), curve.times.size() * sizeof(float)) == 0;
        };
        const auto it = std::find_if(timelines.begin(), timelines.end(), same);
        if (it != timelines.end()) return static_cast<std::uint32_t>(it - timelines.begin());
        timelines.push_back(&curve);
        return static_cast<std::uint32_t>(timelines.size() - 1);
    }
    std::unordered_map<std::uint64_t, std::uint32_t> indices_;
    std::uint64_t layouts_revision_ = 0;
    std::vector<std::vector<std::uint32_t>> by_layout_;
};

// Per rig, each clip it plays with its targets' entries in the clip's plan,
// found once for each of its targets (in the order the rig's targets come in
// the storage), and a keyframe cursor per distinct keyframe times. A clip's
// entry lasts while the rig keeps playing it.
struct PoseBindings {
    struct ClipCurves {
        std::shared_ptr<ClipPlan> plan;
        std::vector<std::uint32_t> cursors;  // by timeline
        bool used = false;
    };
    struct Rig {
        Entity player = Entity::null();
        std::vector<ClipCurves> clips;
        NodeMemo nodes;
    };
    // In the order rigs were first posed, so that a frame goes through them
    // in memory order rather than by entity index.
    std::vector<Rig> rigs;
    std::vector<std::uint32_t> slot_by_index;  // by the player's entity index
    std::vector<std::uint32_t> free_slots;
    RigTargets targets;
    std::vector<std::shared_ptr<ClipPlan>> plans;
    std::size_t sweep = 0;  // where the search for gone rigs goes on

    // The rig's place in rigs, kept in its run.
    Rig& rig_of(RigTargets::Run& run) {
        if (run.slot < rigs.size() && rigs[run.slot].player == run.player) return rigs[run.slot];
        const std::uint32_t index = run.player.index;
        if (index >= slot_by_index.size()) slot_by_index.resize(index + 1, detail::kNoPos);
        run.slot = slot_by_index[index];
        if (run.slot < rigs.size() && rigs[run.slot].player == run.player) return rigs[run.slot];
        if (free_slots.empty()) {
            run.slot = static_cast<std::uint32_t>(rigs.size());
            rigs.emplace_back();
        } else {
            run.slot = free_slots.back();
            free_slots.pop_back();
        }
        slot_by_index[index] = run.slot;
        Rig& r = rigs[run.slot];
        r = Rig{run.player, {}, {}};
        return r;
    }

    std::shared_ptr<ClipPlan> plan_for(const std::shared_ptr<AnimationClip>& clip) {
        for (const auto& p : plans)
            if (p->clip == clip && p->revision == clip->revision()) return p;
        plans.push_back(std::make_shared<ClipPlan>(clip));
        return plans.back();
    }

    // Lets go of a few gone rigs' clips, and of a plan no rig uses, each frame.
    void forget_gone(const World& world) {
        for (int i = 0; i < 16 && !rigs.empty(); ++i, ++sweep) {
            if (sweep >= rigs.size()) sweep = 0;
            Rig& r = rigs[sweep];
            if (!r.player.is_null() && !world.alive(r.player)) {
                r = Rig{};
                free_slots.push_back(static_cast<std::uint32_t>(sweep));
            }
        }
        if (plans.empty()) return;
        std::shared_ptr<ClipPlan>& p = plans[sweep % plans.size()];
        if (p.use_count() == 1) {
            p = std::move(plans.back());
            plans.pop_back();
        }
    }
};

// What a rig plays this frame: each clip's entry, weight, and where its time
// falls on each of the clip's keyframe times (in the frame's spots).
struct PlayingClip {
    PoseBindings::ClipCurves* curves = nullptr;
    float weight = 0.0f;
    float time = 0.0f;
    std::uint32_t spots = 0;  // set by locate_spots
};

void playing_clips(PoseBindings& bindings, PoseBindings::Rig& r, const AnimationPlayer& player,
                   const AnimationGraph& graph, std::vector<PlayingClip>& out) {
    out.clear();
    for (auto& c : r.clips) c.used = false;
    thread_local std::vector<std::pair<std::size_t, std::pair<float, float>>> found;
    found.clear();
    for (const auto& [node, anim] : player.playing_animations()) {
        const NodeMemo::Entry& n = r.nodes.of(graph, node);
        if (!n.is_clip) continue;
        const std::shared_ptr<AnimationClip>& clip = NodeMemo::clip_of(n);
        if (clip == nullptr) continue;
        const float w = anim.weight() * n.weight;
        if (!(w > 0.0f)) continue;
        std::size_t at = 0;
        while (at < r.clips.size() &&
               (r.clips[at].plan->clip != clip || r.clips[at].plan->revision != clip->revision()))
            ++at;
        if (at == r.clips.size()) {
            std::shared_ptr<ClipPlan> plan = bindings.plan_for(clip);
            const std::size_t timelines = plan->timelines.size();
            r.clips.push_back({std::move(plan), std::vector<std::uint32_t>(timelines, 0), false});
        }
        r.clips[at].used = true;
        found.push_back({at, {w, anim.seek_time()}});
    }
    // Clips no longer played are let go; the others keep their place.
    thread_local std::vector<std::size_t> moved;
    moved.assign(r.clips.size(), 0);
    std::size_t kept = 0;
    for (std::size_t i = 0; i < r.clips.size(); ++i) {
        moved[i] = kept;
        if (r.clips[i].used) {
            if (kept != i) r.clips[kept] = std::move(r.clips[i]);
            ++kept;
        }
    }
    r.clips.resize(kept);
    for (const auto& [at, wt] : found) out.push_back({&r.clips[moved[at]], wt.first, wt.second});
}

// Where the clip's time falls on each of its keyframe times, appended to spots.
void locate_spots(PlayingClip& p, std::vector<VariableCurve::Spot>& spots) {
    PoseBindings::ClipCurves& c = *p.curves;
    p.spots = static_cast<std::uint32_t>(spots.size());
    for (std::size_t i = 0; i < c.plan->timelines.size(); ++i)
        spots.push_back(c.plan->timelines[i]->locate(p.time, c.cursors[i]));
}

// One clip's curves of a target at the clip's spots, added to a blend.
void add_clip_target(Blend& b, const ClipPlan& plan, const ClipPlan::Target& t, const VariableCurve::Spot* spots,
                     float weight) {
    const auto value = [&](const ClipPlan::Channel& ch) {
        const VariableCurve::Spot spot = spots[ch.timeline];
        const VariableCurve::Span* span = spot.between && ch.spans != kNone ? &plan.spans[ch.spans + spot.k] : nullptr;
        return ch.curve->value_at(spot, span);
    };
    if (const auto& ch = t.channel[static_cast<int>(AnimatedProperty::Translation)]; ch.curve != nullptr)
        b.add_translation(glm::vec3(value(ch)), weight);
    if (const auto& ch = t.channel[static_cast<int>(AnimatedProperty::Scale)]; ch.curve != nullptr)
        b.add_scale(glm::vec3(value(ch)), weight);
    if (const auto& ch = t.channel[static_cast<int>(AnimatedProperty::Rotation)]; ch.curve != nullptr)
        b.add_rotation(value(ch), weight);
}

// The k-th target of a rig's run, posed from its clips' curves (entries: the
// run's layout's in each clip's plan).
Blend pose_bound_target(std::size_t k, const std::vector<PlayingClip>& playing,
                        const std::vector<const std::uint32_t*>& entries,
                        const std::vector<VariableCurve::Spot>& spots) {
    Blend b;
    for (std::size_t c = 0; c < playing.size(); ++c) {
        const PlayingClip& p = playing[c];
        const std::uint32_t target = entries[c][k];
        if (target == kNone) continue;
        add_clip_target(b, *p.curves->plan, p.curves->plan->targets[target], &spots[p.spots], p.weight);
    }
    return b;
}

// What one clip gives the targets of its plan at one time and weight. Rigs
// that play that clip alone at the same time (those that started it in the
// same frame, and keep the frame's pace) take their poses from here rather
// than sampling and blending it again: the same function of the same
// inputs, so the same bits. Made anew each frame, each target's pose when a
// rig first asks for it.
struct SharedPoses {
    struct Pose {
        const ClipPlan* plan = nullptr;
        float weight = 0.0f;
        std::vector<VariableCurve::Spot> spots;  // by the plan's timelines
        std::vector<Blend::Parts> parts;         // by the plan's targets
        std::vector<std::uint8_t> made;

        const Blend::Parts& of(std::uint32_t target) {
            if (made[target] == 0) make(target);
            return parts[target];
        }
        void make(std::uint32_t target) {
            Blend b;
            add_clip_target(b, *plan, plan->targets[target], spots.data(), weight);
            parts[target] = b.parts();
            made[target] = 1;
        }
    };
    struct Key {
        const ClipPlan* plan = nullptr;
        std::uint32_t time = 0, weight = 0;  // bits
        friend bool operator==(const Key&, const Key&) = default;
    };
    struct KeyHash {
        std::size_t operator()(const Key& k) const noexcept {
            const auto h = reinterpret_cast<std::uintptr_t>(k.plan) ^ (std::uint64_t{k.time} << 32 | k.weight);
            return static_cast<std::size_t>(h * 0x9e3779b97f4a7c15ull >> 17);
        }
    };
    std::unordered_map<Key, std::uint32_t, KeyHash> index;
    std::vector<Pose> poses;  // kept from frame to frame for their room
    std::uint32_t used = 0;

    void clear() {
        index.clear();
        used = 0;
    }
    // The spots are found with p's rig's cursors when the pose is first asked for.
    Pose& of(PlayingClip p) {
        const ClipPlan* plan = p.curves->plan.get();
        const auto [it, fresh] = index.try_emplace(
            Key{plan, std::bit_cast<std::uint32_t>(p.time), std::bit_cast<std::uint32_t>(p.weight)}, used);
        if (!fresh) return poses[it->second];
        if (used == poses.size()) poses.emplace_back();
        Pose& pose = poses[used++];
        pose.plan = plan;
        pose.weight = p.weight;
        pose.spots.clear();
        locate_spots(p, pose.spots);
        pose.parts.resize(plan->targets.size());
        pose.made.assign(plan->targets.size(), 0);
        return pose;
    }
};

// Frames between two posings of a rig no camera sees, so that what reads its
// bones (hand effects, gear) stays near the truth.
constexpr std::uint64_t kRestStride = 4;
// Frames a rig's measured reach is kept before it is measured again (gear
// comes and goes; the reach has room for a weapon in hand).
constexpr std::uint64_t kReachFrames = 300;

// Which rigs this frame leaves unposed, and how far each rig reaches from its
// origin as last measured.
struct RigPosing {
    struct Reach {
        float radius = 0.0f;
    };
    // What the per-frame passes over every rig read of it, by row of the
    // player storage so that they stream: rigs lie far apart by entity
    // index, with their bones between them. Mirrors the tables by index,
    // which stay the record (a rig that loses and regains its player keeps
    // its reach there).
    struct Row {
        Entity rig = Entity::null();
        bool measured = false;
        bool held = false;
        float radius = 0.0f;
        std::uint32_t global = detail::kNoPos;  // the rig's GlobalTransform row, found in globals_epoch
        std::uint32_t global_epoch = 0;
    };
    std::uint64_t frame = 0;
    std::vector<Entity> held;
    std::vector<std::uint32_t> held_rows;  // each held rig's place in rows
    std::vector<std::uint8_t> held_by_index;
    std::vector<std::pair<Entity, Reach>> reach_by_index;
    std::vector<Row> rows;
    detail::StorageBase::Shape shape{};
    // Counts the shapes of the GlobalTransform storage: a row found under
    // the current one needs no check of the entity at it.
    detail::StorageBase::Shape globals_shape{};
    std::uint32_t globals_epoch = 0;

    bool is_held(Entity player) const { return player.index < held_by_index.size() && held_by_index[player.index] != 0; }
    // The rig's reach as last measured; nothing when it was never measured.
    const Reach* reach(Entity rig) const {
        if (rig.index >= reach_by_index.size() || reach_by_index[rig.index].first != rig) return nullptr;
        return &reach_by_index[rig.index].second;
    }
    void set_reach(Entity rig, float radius) {
        if (rig.index >= reach_by_index.size()) reach_by_index.resize(rig.index + 1);
        reach_by_index[rig.index] = {rig, Reach{radius}};
    }

    // Lines rows up with the player storage's rows (compacted first, as a
    // query over it would be); read again from the tables when it changed shape.
    void sync(detail::Storage<AnimationPlayer>* players) {
        if (players != nullptr) players->maintain();
        const detail::StorageBase::Shape now = detail::StorageBase::shape_of(players);
        if (now == shape) return;
        shape = now;
        rows.assign(players != nullptr ? players->entities.size() : 0, Row{});
        for (std::size_t i = 0; i < rows.size(); ++i) {
            Row& r = rows[i];
            r.rig = players->entities[i];
            if (r.rig.is_null()) continue;
            r.held = is_held(r.rig);
            if (const Reach* reach_of = reach(r.rig)) r.measured = true, r.radius = reach_of->radius;
        }
    }
    // Held rigs of the last frame are held no more.
    void release_all() {
        for (std::size_t k = 0; k < held.size(); ++k) release(k);
        held.clear();
        held_rows.clear();
    }
    // The row's rig's GlobalTransform; nothing without one.
    const GlobalTransform* global_of(Row& row, const detail::Storage<GlobalTransform>* globals) {
        if (globals == nullptr) return nullptr;
        if (const detail::StorageBase::Shape now = globals->shape(); now != globals_shape) {
            globals_shape = now;
            ++globals_epoch;
        }
        if (row.global_epoch != globals_epoch || row.global == detail::kNoPos) {
            row.global = globals->find_near(row.rig, row.global);
            row.global_epoch = globals_epoch;
        }
        return row.global != detail::kNoPos ? &globals->data[row.global] : nullptr;
    }
    // The k-th held rig's row; nothing when rows were read again since it was held.
    Row* row_of_held(std::size_t k) {
        const std::uint32_t at = held_rows[k];
        return at < rows.size() && rows[at].rig == held[k] ? &rows[at] : nullptr;
    }
    // The k-th held rig is held no more.
    void release(std::size_t k) {
        const Entity e = held[k];
        if (e.index < held_by_index.size()) held_by_index[e.index] = 0;
        if (row_of_held(k) != nullptr) rows[held_rows[k]].held = false;
    }
};

// What the active cameras see: a rig's sphere is tested against each view,
// stretched along the shadow-casting light's direction to the ground below it.
struct Views {
    // Per view its six planes (inside: n · p + d ≥ 0), from the rows of clip_from_world.
    std::vector<std::array<glm::vec4, 6>> planes;
    std::vector<glm::vec3> shadow_directions;
    bool everything = false;  // no usable camera: every rig counts as seen

    static Views of(World& world) {
        Views v;
        const Window* window = world.get_resource<Window>();
        for (auto [camera, transform, projection] :
             world.query<const Camera&, const GlobalTransform&, const PerspectiveProjection*>()) {
            if (!camera.is_active) continue;
            glm::vec2 size = camera.target ? glm::vec2(camera.target->size)
                                           : (window != nullptr ? glm::vec2(window->physical_size) : glm::vec2(0.0f));
            if (camera.viewport) size = glm::vec2(camera.viewport->physical_size);
            if (!(size.x > 0.0f && size.y > 0.0f)) {
                v.everything = true;
                continue;
            }
            const PerspectiveProjection p = projection != nullptr ? *projection : PerspectiveProjection{};
            const glm::mat4 m = glm::transpose(p.matrix(size.x / size.y) * glm::inverse(transform.matrix));
            v.planes.push_back({m[3] + m[0], m[3] - m[0], m[3] + m[1], m[3] - m[1], m[3] + m[2], m[3] - m[2]});
        }
        // Nothing drawn at all: bones are still read (tests, menus), so nothing rests.
        if (v.planes.empty()) v.everything = true;
        for (auto [light, transform] : world.query<const DirectionalLight&, const GlobalTransform&>())
            if (light.shadows_enabled) {
                const glm::vec3 d(transform.matrix * glm::vec4(0.0f, 0.0f, -1.0f, 0.0f));
                if (glm::dot(d, d) > 0.0f) v.shadow_directions.push_back(glm::normalize(d));
            }
        return v;
    }

    bool sees(glm::vec3 centre, float radius) const {
        if (everything || !std::isfinite(radius)) return true;
        glm::vec3 lo = centre - radius, hi = centre + radius;
        for (const glm::vec3& d : shadow_directions) {
            // Down to the ground below the rig, however low the light.
            const float reach = 2.0f * radius / std::max(-d.y, 0.1f);
            lo = glm::min(lo, centre + reach * d - radius);
            hi = glm::max(hi, centre + reach * d + radius);
        }
        // Out of a view only when the box lies wholly beyond one of its planes
        // (a box near a corner may still count as in it).
        for (const auto& view : planes) {
            bool inside = true;
            for (const glm::vec4& pl : view) {
                const glm::vec3 far_corner(pl.x >= 0.0f ? hi.x : lo.x, pl.y >= 0.0f ? hi.y : lo.y,
                                           pl.z >= 0.0f ? hi.z : lo.z);
                if (glm::dot(glm::vec3(pl), far_corner) + pl.w < 0.0f) {
                    inside = false;
                    break;
                }
            }
            if (inside) return true;
        }
        return false;
    }
};

// The farthest any mesh of the rig reaches from the rig's origin, with room
// for the limbs' swing: measured on the rig as it is posed now. Infinite for
// a rig without meshes.
float measure_reach(const World& world, Entity rig) {
    const GlobalTransform* top = world.get<GlobalTransform>(rig);
    if (top == nullptr) return 0.0f;
    const glm::vec3 origin = top->translation();
    float farthest = 0.0f;
    bool drawn = false;
    auto reach_of = [&](const glm::mat4& m, const Aabb& box) {
        for (int i = 0; i < 8; ++i) {
            const glm::vec3 sign{(i & 1) ? 1.0f : -1.0f, (i & 2) ? 1.0f : -1.0f, (i & 4) ? 1.0f : -1.0f};
            const glm::vec3 corner(m * glm::vec4(box.center + sign * box.half_extents, 1.0f));
            farthest = std::max(farthest, glm::distance(corner, origin));
        }
    };
    std::vector<Entity> stack{rig};
    while (!stack.empty()) {
        const Entity e = stack.back();
        stack.pop_back();
        for (Entity c : world.children_of(e)) stack.push_back(c);
        const Mesh3d* mesh = world.get<Mesh3d>(e);
        if (mesh == nullptr || !mesh->mesh) continue;
        std::optional<Aabb> box;
        if (const Aabb* a = world.get<Aabb>(e))
            box = *a;
        else
            box = mesh->mesh->compute_aabb();
        if (!box) continue;
        drawn = true;
        if (const SkinnedMesh* skin = world.get<SkinnedMesh>(e)) {
            // Skinned vertices are placed by their joints: the first joint's
            // matrix stands for them all.
            for (std::size_t j = 0; j < skin->joints.size(); ++j) {
                const GlobalTransform* g = world.alive(skin->joints[j]) ? world.get<GlobalTransform>(skin->joints[j]) : nullptr;
                if (g == nullptr) continue;
                const glm::mat4 ibm = skin->inverse_bindposes && j < skin->inverse_bindposes->size()
                                          ? (*skin->inverse_bindposes)[j]
                                          : glm::mat4(1.0f);
                reach_of(g->matrix * ibm, *box);
                break;
            }
        } else if (const GlobalTransform* g = world.get<GlobalTransform>(e)) {
            reach_of(g->matrix, *box);
        }
    }
    // A bare skeleton shows nothing of its own: what reads its bones is all
    // it is there for, so it never rests.
    if (!drawn || !std::isfinite(farthest)) return std::numeric_limits<float>::infinity();
    return 1.5f * farthest + 0.5f;
}

}  // namespace

// Each player's row in the graph handle storage, by its row in the player
// storage: read again when either storage changed shape. Players and their
// graphs lie far apart by entity index, so a lookup by entity costs a miss
// or two a rig.
struct PlayerGraphRows {
    detail::StorageBase::Shape players{}, graphs{};
    std::vector<std::uint32_t> rows;
    std::vector<NodeMemo> nodes;  // by player row too

    void sync(const detail::Storage<AnimationPlayer>& ps, const detail::Storage<AnimationGraphHandle>* gs) {
        const detail::StorageBase::Shape p = ps.shape(), g = detail::StorageBase::shape_of(gs);
        if (p == players && g == graphs) return;
        players = p;
        graphs = g;
        rows.assign(ps.entities.size(), detail::kNoPos);
        nodes.assign(ps.entities.size(), NodeMemo{});
        if (gs == nullptr) return;
        for (std::size_t i = 0; i < rows.size(); ++i)
            if (!ps.entities[i].is_null()) rows[i] = gs->find_near(ps.entities[i], i);
    }
};

void advance_animations(World& world) {
    const Time* time = world.get_resource<Time>();
    const float dt = time != nullptr ? time->delta_secs() : 0.0f;
    auto* players = world.storage_if<AnimationPlayer>();
    if (players == nullptr) return;
    const auto* graphs = world.storage_if<AnimationGraphHandle>();
    // Compacted first, as the query below would, so that the rows read now stay.
    players->maintain();
    PlayerGraphRows& graph_rows = world.init_resource<PlayerGraphRows>();
    graph_rows.sync(*players, graphs);
    const auto slot_at = [&](std::size_t row) -> const detail::AssetSlot<AnimationGraph>* {
        if (row >= graph_rows.rows.size() || graph_rows.rows[row] == detail::kNoPos) return nullptr;
        return graphs->data[graph_rows.rows[row]].handle.slot();
    };
    for (AnimationPlayer& player : world.query<AnimationPlayer&>()) {
        const auto row = static_cast<std::size_t>(&player - players->data.data());
        // Each rig's graph slot, graph and playing nodes lie apart from every
        // other rig's: asked for some rigs ahead, a level at a time.
        if (const auto* slot = slot_at(row + 8)) prefetch(&slot->value);
        if (const auto* slot = slot_at(row + 4)) {
            prefetch(slot->value.get());
            if (const auto& active = players->data[row + 4].playing_animations(); !active.empty())
                prefetch(&*active.begin());
        }
        const std::uint32_t g = graph_rows.rows[row];
        const AnimationGraph* graph = g != detail::kNoPos ? graphs->data[g].handle.get().get() : nullptr;
        if (graph == nullptr) continue;
        NodeMemo& memo = graph_rows.nodes[row];
        for (auto& [node, anim] : player.playing_animations_mut()) {
            const AnimationClip* clip = NodeMemo::clip_of(memo.of(*graph, node)).get();
            // A clip still loading holds its node at the start.
            if (clip == nullptr) continue;
            anim.update(dt, clip->duration());
        }
    }
}

void choose_posed_rigs(World& world) {
    RigPosing& posing = world.init_resource<RigPosing>();
    ++posing.frame;
    posing.release_all();
    const Views views = Views::of(world);
    if (views.everything) return;
    posing.sync(world.storage_if<AnimationPlayer>());
    const auto* globals = world.storage_if<GlobalTransform>();
    for (std::size_t i = 0; i < posing.rows.size(); ++i) {
        RigPosing::Row& row = posing.rows[i];
        const Entity e = row.rig;
        // Staggered, so that the rigs at rest are posed a few at a time.
        if (e.is_null() || (posing.frame + e.index) % kRestStride == 0 || !row.measured) continue;
        const GlobalTransform* global = posing.global_of(row, globals);
        if (global == nullptr || views.sees(global->translation(), row.radius)) continue;
        posing.held.push_back(e);
        posing.held_rows.push_back(static_cast<std::uint32_t>(i));
        row.held = true;
        if (e.index >= posing.held_by_index.size()) posing.held_by_index.resize(e.index + 1, 0);
        posing.held_by_index[e.index] = 1;
    }
    if (!posing.held.empty()) world.init_resource<TransformHold>().entities = posing.held;
}

void animate_targets(World& world) {
    const RigPosing* posing = world.get_resource<RigPosing>();
    PoseBindings& bindings = world.init_resource<PoseBindings>();
    bindings.forget_gone(world);
    auto* targets = world.storage_if<AnimationTarget>();
    auto* transforms = world.storage_if<Transform>();
    if (targets == nullptr || transforms == nullptr) return;
    auto* players = world.storage_if<AnimationPlayer>();
    auto* graphs = world.storage_if<AnimationGraphHandle>();
    RigTargets& rigs = bindings.targets;
    rigs.refresh(world, *targets, *transforms, players, graphs);
    const Tick now = world.current_tick();
    thread_local std::vector<PlayingClip> playing;
    thread_local std::vector<VariableCurve::Spot> spots;
    thread_local std::vector<const std::uint32_t*> entries;
    SharedPoses& shared = world.init_resource<SharedPoses>();
    shared.clear();
    // The runs posed this frame, so that each can ask for the next one's
    // Transform rows while it poses its own: the rows are the one thing of a
    // target no other rig shares, and a first touch each.
    thread_local std::vector<RigTargets::Run*> posed;
    posed.clear();
    for (RigTargets::Run& run : rigs.runs)
        if (run.player_row != detail::kNoPos && run.graph_row != detail::kNoPos &&
            (posing == nullptr || !posing->is_held(run.player)))
            posed.push_back(&run);
    for (std::size_t n = 0; n < posed.size(); ++n) {
        RigTargets::Run& run = *posed[n];
        if (n + 1 < posed.size())
            for (std::uint32_t i = posed[n + 1]->begin; i < posed[n + 1]->end; ++i)
                prefetch(&transforms->data[rigs.targets[i].transform]);
        const AnimationGraph* graph = graphs->data[run.graph_row].handle.get().get();
        if (graph == nullptr) continue;
        playing_clips(bindings, bindings.rig_of(run), players->data[run.player_row], *graph, playing);
        // Written and stamped only when the pose differs, as set_if_neq
        // would, without a handle per target.
        const auto write = [&](std::uint32_t p, const Blend::Parts& parts) {
            Transform& current = transforms->data[p];
            if (Transform next; parts.over(current, next) && !(current == next)) {
                current = next;
                transforms->mark(p, now);
            }
        };
        if (playing.size() == 1) {
            SharedPoses::Pose& pose = shared.of(playing.front());
            const std::uint32_t* entry = playing.front().curves->plan->entries_of(rigs, run.layout).data();
            for (std::uint32_t i = run.begin; i < run.end; ++i, ++entry)
                if (*entry != kNone) write(rigs.targets[i].transform, pose.of(*entry));
            continue;
        }
        spots.clear();
        entries.clear();
        for (PlayingClip& p : playing) {
            locate_spots(p, spots);
            entries.push_back(p.curves->plan->entries_of(rigs, run.layout).data());
        }
        for (std::uint32_t i = run.begin; i < run.end; ++i)
            write(rigs.targets[i].transform, pose_bound_target(i - run.begin, playing, entries, spots).parts());
    }
}

void pose_rigs_come_into_view(World& world) {
    auto posing_mut = world.get_resource_mut<RigPosing>();
    if (!posing_mut) return;
    RigPosing& posing = posing_mut.bypass_change_detection();
    const Views views = Views::of(world);
    std::vector<Entity> stack;
    const auto* globals = world.storage_if<GlobalTransform>();
    for (std::size_t k = 0; k < posing.held.size(); ++k) {
        const Entity rig = posing.held[k];
        // Nothing for a rig gone since (its components went with it).
        if (RigPosing::Row* row = posing.row_of_held(k)) {
            const GlobalTransform* g = posing.global_of(*row, globals);
            if (g != nullptr && row->measured && !views.sees(g->translation(), row->radius)) continue;
        } else {
            const GlobalTransform* g = world.get<GlobalTransform>(rig);
            const RigPosing::Reach* reach = posing.reach(rig);
            if (g != nullptr && reach != nullptr && !views.sees(g->translation(), reach->radius)) continue;
        }
        posing.release(k);
        const AnimationPlayer* player = world.get<AnimationPlayer>(rig);
        const AnimationGraph* graph = graph_of(world, rig);
        if (player == nullptr || graph == nullptr) {
            propagate_subtree(world, rig);
            continue;
        }
        stack.assign(1, rig);
        while (!stack.empty()) {
            const Entity e = stack.back();
            stack.pop_back();
            for (Entity c : world.children_of(e)) stack.push_back(c);
            const AnimationTarget* target = world.get<AnimationTarget>(e);
            if (target == nullptr || target->player != rig) continue;
            if (auto t = world.get_mut<Transform>(e)) pose_target(*target, *player, *graph, t);
        }
        propagate_subtree(world, rig);
    }
    // Reach is measured on rigs posed this frame, now that their world transforms are made.
    posing.sync(world.storage_if<AnimationPlayer>());
    for (RigPosing::Row& row : posing.rows) {
        const Entity e = row.rig;
        if (e.is_null() || row.held) continue;
        // Measured again now and then, a few rigs a frame.
        if (row.measured && (posing.frame + e.index) % kReachFrames != 0) continue;
        row.radius = measure_reach(world, e);
        row.measured = true;
        posing.set_reach(e, row.radius);
    }
}

void AnimationPlugin::build(App& app) const {
    app.init_resource<Assets<AnimationGraph>>();
    app.init_resource<Assets<AnimationClip>>();
    app.add_systems(PostUpdate,
                    chain(system("advance_animations", advance_animations),
                          system("choose_posed_rigs", choose_posed_rigs), system("animate_targets", animate_targets))
                        .in_set(AnimationSystems)
                        .before(TransformPropagate));
    app.add_systems(PostUpdate, system("pose_rigs_come_into_view", pose_rigs_come_into_view).after(TransformPropagate));
}

}  // namespace engine
