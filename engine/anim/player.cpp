#include "engine/anim/player.hpp"

#include "engine/app/app.hpp"
#include "engine/ecs/components.hpp"
#include "engine/ecs/world.hpp"
#include "engine/platform/platform_plugin.hpp"
#include "engine/platform/time.hpp"
#include "engine/render/render_plugin.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <optional>

namespace engine {

// ------------------------------------------------------------------ graph ---

AnimationGraph::AnimationGraph() { nodes_.push_back(AnimationGraphNode{}); }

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
    // The pose over `current`: properties no clip animates keep their
    // value. False when nothing animates it.
    bool pose(const Transform& current, Transform& next) const {
        if (wt == 0.0f && wr == 0.0f && ws == 0.0f) return false;
        next = current;
        if (wt > 0.0f) next.translation = t / wt;
        if (ws > 0.0f) next.scale = s / ws;
        if (wr > 0.0f) {
            const float len = glm::length(r);
            if (len > 0.0f) next.rotation = glm::quat(r.w / len, r.x / len, r.y / len, r.z / len);
        }
        return true;
    }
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
// (in storage order within a rig), with its rows in both storages. Read
// again when either storage gained, lost or moved a row, or a target was
// written since.
struct RigTargets {
    struct Target {
        std::uint32_t target;     // row in the AnimationTarget storage
        std::uint32_t transform;  // row in the Transform storage
    };
    struct Run {
        Entity player;
        std::uint32_t begin, end;  // in targets
    };
    std::array<detail::StorageBase::Shape, 2> shapes{};
    Tick built = 0;
    bool valid = false;
    std::vector<Target> targets;
    std::vector<Run> runs;

    void refresh(World& world, detail::Storage<AnimationTarget>& ts, detail::Storage<Transform>& xs) {
        // A query would compact these as it starts: done first, so that no row moves after it was read.
        ts.maintain();
        xs.maintain();
        const std::array<detail::StorageBase::Shape, 2> now{ts.shape(), xs.shape()};
        if (valid && now == shapes && !ts.changed_since(built)) return;
        valid = true;
        shapes = now;
        built = world.current_tick();
        struct Row {
            Entity player;
            Target rows;
        };
        std::vector<Row> all;
        for (std::size_t i = 0; i < ts.entities.size(); ++i) {
            const Entity e = ts.entities[i];
            if (e.is_null()) continue;
            const std::uint32_t x = xs.find(e);
            if (x != detail::kNoPos) all.push_back({ts.data[i].player, {static_cast<std::uint32_t>(i), x}});
        }
        std::stable_sort(all.begin(), all.end(), [](const Row& a, const Row& b) {
            return a.player.index != b.player.index ? a.player.index < b.player.index
                                                    : a.player.generation < b.player.generation;
        });
        targets.clear();
        runs.clear();
        for (const Row& r : all) {
            if (runs.empty() || runs.back().player != r.player)
                runs.push_back({r.player, static_cast<std::uint32_t>(targets.size()), 0});
            targets.push_back(r.rows);
            runs.back().end = static_cast<std::uint32_t>(targets.size());
        }
    }
};

// Per rig, the curves of each clip it plays, found once for each of its
// targets (in the order the rig's targets come in the storage) with a
// keyframe cursor per curve, instead of a lookup and a search per target and
// frame. A clip's entry lasts while the rig keeps playing it.
struct PoseBindings {
    struct Channels {
        const VariableCurve* curve[3] = {nullptr, nullptr, nullptr};  // by AnimatedProperty
        std::uint32_t cursor[3] = {0, 0, 0};
        VariableCurve::Span rotation_span;
    };
    struct ClipCurves {
        std::shared_ptr<AnimationClip> clip;  // held, so that its address is not reused meanwhile
        std::uint64_t revision = 0;
        std::vector<AnimationTargetId> ids;
        std::vector<Channels> channels;
        bool used = false;
    };
    struct Rig {
        Entity player = Entity::null();
        std::vector<ClipCurves> clips;
    };
    std::vector<Rig> by_index;
    RigTargets targets;
    std::size_t sweep = 0;  // where the search for gone rigs goes on

    // Lets go of a few gone rigs' clips each frame.
    void forget_gone(const World& world) {
        for (int i = 0; i < 16 && !by_index.empty(); ++i, ++sweep) {
            if (sweep >= by_index.size()) sweep = 0;
            Rig& r = by_index[sweep];
            if (!r.player.is_null() && !world.alive(r.player)) r = Rig{};
        }
    }
};

// What a rig plays this frame: each clip's curves, weight and time.
struct PlayingClip {
    PoseBindings::ClipCurves* curves = nullptr;
    float weight = 0.0f;
    float time = 0.0f;
};

void playing_clips(PoseBindings& bindings, Entity rig, const AnimationPlayer& player, const AnimationGraph& graph,
                   std::vector<PlayingClip>& out) {
    out.clear();
    if (rig.index >= bindings.by_index.size()) bindings.by_index.resize(rig.index + 1);
    PoseBindings::Rig& r = bindings.by_index[rig.index];
    if (r.player != rig) r = {rig, {}};
    for (auto& c : r.clips) c.used = false;
    thread_local std::vector<std::pair<std::size_t, std::pair<float, float>>> found;
    found.clear();
    for (const auto& [node, anim] : player.playing_animations()) {
        const AnimationGraphNode* n = graph.get(node);
        if (n == nullptr || n->kind != AnimationNodeKind::Clip) continue;
        const std::shared_ptr<AnimationClip>& clip = n->clip.get();
        if (clip == nullptr) continue;
        const float w = anim.weight() * graph.effective_weight(node);
        if (!(w > 0.0f)) continue;
        std::size_t at = 0;
        while (at < r.clips.size() && (r.clips[at].clip != clip || r.clips[at].revision != clip->revision())) ++at;
        if (at == r.clips.size()) r.clips.push_back({clip, clip->revision(), {}, {}, false});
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

// The k-th target of a rig's run, posed from its clips' curves.
Blend pose_bound_target(const AnimationTarget& target, std::size_t k, const std::vector<PlayingClip>& playing) {
    Blend b;
    for (const PlayingClip& p : playing) {
        PoseBindings::ClipCurves& c = *p.curves;
        if (k >= c.ids.size() || c.ids[k] != target.id) {
            if (k >= c.ids.size()) {
                c.ids.resize(k + 1);
                c.channels.resize(k + 1);
            }
            c.ids[k] = target.id;
            PoseBindings::Channels ch;
            if (const auto* curves = c.clip->curves_for_target(target.id))
                for (const VariableCurve& curve : *curves) ch.curve[static_cast<int>(curve.property)] = &curve;
            c.channels[k] = ch;
        }
        PoseBindings::Channels& ch = c.channels[k];
        if (const VariableCurve* curve = ch.curve[static_cast<int>(AnimatedProperty::Translation)])
            if (const auto v = curve->sample(p.time, ch.cursor[0])) b.add_translation(glm::vec3(*v), p.weight);
        if (const VariableCurve* curve = ch.curve[static_cast<int>(AnimatedProperty::Scale)])
            if (const auto v = curve->sample(p.time, ch.cursor[2])) b.add_scale(glm::vec3(*v), p.weight);
        if (const VariableCurve* curve = ch.curve[static_cast<int>(AnimatedProperty::Rotation)])
            if (const auto v = curve->sample(p.time, ch.cursor[1], ch.rotation_span)) b.add_rotation(*v, p.weight);
    }
    return b;
}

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
    std::uint64_t frame = 0;
    std::vector<Entity> held;
    std::vector<std::uint8_t> held_by_index;
    std::vector<std::pair<Entity, Reach>> reach_by_index;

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

void advance_animations(World& world) {
    const Time* time = world.get_resource<Time>();
    const float dt = time != nullptr ? time->delta_secs() : 0.0f;
    for (auto [e, player] : world.query<Entity, AnimationPlayer&>()) {
        const AnimationGraph* graph = graph_of(world, e);
        for (auto& [node, anim] : player.playing_animations_mut()) {
            const AnimationGraphNode* n = graph != nullptr ? graph->get(node) : nullptr;
            const AnimationClip* clip = n != nullptr ? n->clip.get().get() : nullptr;
            // A clip still loading holds its node at the start.
            if (clip == nullptr) continue;
            anim.update(dt, clip->duration());
        }
    }
}

void choose_posed_rigs(World& world) {
    RigPosing& posing = world.init_resource<RigPosing>();
    ++posing.frame;
    for (Entity e : posing.held)
        if (e.index < posing.held_by_index.size()) posing.held_by_index[e.index] = 0;
    posing.held.clear();
    const Views views = Views::of(world);
    if (views.everything) return;
    for (auto [e, player] : world.query<Entity, const AnimationPlayer&>()) {
        (void)player;
        // Staggered, so that the rigs at rest are posed a few at a time.
        if ((posing.frame + e.index) % kRestStride == 0) continue;
        const RigPosing::Reach* reach = posing.reach(e);
        const GlobalTransform* global = world.get<GlobalTransform>(e);
        if (reach == nullptr || global == nullptr || views.sees(global->translation(), reach->radius)) continue;
        posing.held.push_back(e);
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
    RigTargets& rigs = bindings.targets;
    rigs.refresh(world, *targets, *transforms);
    const Tick now = world.current_tick();
    thread_local std::vector<PlayingClip> playing;
    for (const RigTargets::Run& run : rigs.runs) {
        const AnimationPlayer* player = world.get<AnimationPlayer>(run.player);
        const AnimationGraph* graph = graph_of(world, run.player);
        if (player == nullptr || graph == nullptr || (posing != nullptr && posing->is_held(run.player))) continue;
        playing_clips(bindings, run.player, *player, *graph, playing);
        for (std::uint32_t i = run.begin; i < run.end; ++i) {
            const RigTargets::Target& t = rigs.targets[i];
            const std::uint32_t p = t.transform;
            // Written and stamped only when the pose differs, as set_if_neq
            // would, without a handle per target.
            Transform& current = transforms->data[p];
            if (Transform next; pose_bound_target(targets->data[t.target], i - run.begin, playing).pose(current, next) &&
                                !(current == next)) {
                current = next;
                transforms->mark(p, now);
            }
        }
    }
}

void pose_rigs_come_into_view(World& world) {
    auto posing_mut = world.get_resource_mut<RigPosing>();
    if (!posing_mut) return;
    RigPosing& posing = posing_mut.bypass_change_detection();
    const Views views = Views::of(world);
    std::vector<Entity> stack;
    for (Entity rig : posing.held) {
        const GlobalTransform* g = world.alive(rig) ? world.get<GlobalTransform>(rig) : nullptr;
        const RigPosing::Reach* reach = posing.reach(rig);
        if (g != nullptr && reach != nullptr && !views.sees(g->translation(), reach->radius)) continue;
        posing.held_by_index[rig.index] = 0;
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
    for (auto [e, player] : world.query<Entity, const AnimationPlayer&>()) {
        (void)player;
        if (posing.is_held(e)) continue;
        const RigPosing::Reach* r = posing.reach(e);
        // Measured again now and then, a few rigs a frame.
        if (r != nullptr && (posing.frame + e.index) % kReachFrames != 0) continue;
        posing.set_reach(e, measure_reach(world, e));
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
