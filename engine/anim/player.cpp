#include "engine/anim/player.hpp"

#include "engine/app/app.hpp"
#include "engine/ecs/components.hpp"
#include "engine/ecs/world.hpp"
#include "engine/platform/time.hpp"

#include <cmath>
#include <unordered_map>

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

void animate_targets(World& world) {
    struct Blend {
        glm::vec3 t{0.0f};
        float wt = 0.0f;
        glm::vec4 r{0.0f};
        float wr = 0.0f;
        glm::vec3 s{0.0f};
        float ws = 0.0f;
    };
    for (auto [target, transform] : world.query<const AnimationTarget&, Mut<Transform>>()) {
        const AnimationPlayer* player = world.get<AnimationPlayer>(target.player);
        const AnimationGraph* graph = graph_of(world, target.player);
        if (player == nullptr || graph == nullptr) continue;
        Blend b;
        for (const auto& [node, anim] : player->playing_animations()) {
            const AnimationGraphNode* n = graph->get(node);
            if (n == nullptr || n->kind != AnimationNodeKind::Clip) continue;
            const AnimationClip* clip = n->clip.get().get();
            if (clip == nullptr) continue;
            const float w = anim.weight() * graph->effective_weight(node);
            if (!(w > 0.0f)) continue;
            const SampledPose pose = clip->sample(target.id, anim.seek_time());
            if (pose.translation) b.t += w * *pose.translation, b.wt += w;
            if (pose.scale) b.s += w * *pose.scale, b.ws += w;
            if (pose.rotation) {
                glm::vec4 q(pose.rotation->x, pose.rotation->y, pose.rotation->z, pose.rotation->w);
                // Keep every rotation in the same hemisphere so the sum does not cancel.
                if (b.wr > 0.0f && glm::dot(q, b.r) < 0.0f) q = -q;
                b.r += w * q;
                b.wr += w;
            }
        }
        if (b.wt == 0.0f && b.wr == 0.0f && b.ws == 0.0f) continue;
        Transform next = transform.get();
        if (b.wt > 0.0f) next.translation = b.t / b.wt;
        if (b.ws > 0.0f) next.scale = b.s / b.ws;
        if (b.wr > 0.0f) {
            const float len = glm::length(b.r);
            if (len > 0.0f) next.rotation = glm::quat(b.r.w / len, b.r.x / len, b.r.y / len, b.r.z / len);
        }
        transform.set_if_neq(next);
    }
}

void AnimationPlugin::build(App& app) const {
    app.init_resource<Assets<AnimationGraph>>();
    app.init_resource<Assets<AnimationClip>>();
    app.add_systems(PostUpdate,
                    chain(system("advance_animations", advance_animations), system("animate_targets", animate_targets))
                        .in_set(AnimationSystems)
                        .before(TransformPropagate));
}

}  // namespace engine
