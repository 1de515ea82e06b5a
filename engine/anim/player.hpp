#pragma once
// Animation graphs and players. A graph is an asset of clip nodes (and blend
// nodes grouping them) under a root; a rig's AnimationPlayer plays nodes of the
// graph named by the AnimationGraphHandle on the same entity. Every frame,
// before transform propagation, players advance by the frame time and each
// AnimationTarget below them takes its pose from the playing clips.

#include "engine/anim/clip.hpp"
#include "engine/asset/handle.hpp"
#include "engine/ecs/entity.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace engine {

class App;
class World;

struct AnimationNodeIndex {
    std::uint32_t value = 0;
    friend constexpr bool operator==(AnimationNodeIndex, AnimationNodeIndex) = default;
    friend constexpr auto operator<=>(AnimationNodeIndex, AnimationNodeIndex) = default;
};

enum class AnimationNodeKind : std::uint8_t { Root, Blend, Clip };

struct AnimationGraphNode {
    AnimationNodeKind kind = AnimationNodeKind::Root;
    Handle<AnimationClip> clip;  // Clip nodes only
    float weight = 1.0f;
    std::optional<AnimationNodeIndex> parent;
    std::vector<AnimationNodeIndex> children;
};

class AnimationGraph {
public:
    // A graph holding just its root.
    AnimationGraph();
    AnimationGraph(const AnimationGraph&) = default;
    AnimationGraph& operator=(const AnimationGraph&) = default;
    // The graph moved from is left with new content, so it takes a new revision.
    AnimationGraph(AnimationGraph&& other) noexcept;
    AnimationGraph& operator=(AnimationGraph&& other) noexcept;
    // A root with one clip node per clip (weight 1), in order.
    static std::pair<AnimationGraph, std::vector<AnimationNodeIndex>> from_clips(
        const std::vector<Handle<AnimationClip>>& clips);

    AnimationNodeIndex root() const { return AnimationNodeIndex{0}; }
    AnimationNodeIndex add_clip(Handle<AnimationClip> clip, float weight, AnimationNodeIndex parent);
    AnimationNodeIndex add_blend(float weight, AnimationNodeIndex parent);

    const AnimationGraphNode* get(AnimationNodeIndex i) const {
        return i.value < nodes_.size() ? &nodes_[i.value] : nullptr;
    }
    // Counts as an edit of the graph (a new revision): change the node before
    // the graph is played again, not through a pointer kept from before.
    AnimationGraphNode* get_mut(AnimationNodeIndex i) {
        revise();
        return i.value < nodes_.size() ? &nodes_[i.value] : nullptr;
    }
    std::size_t size() const { return nodes_.size(); }
    // The node's weight times that of every ancestor; 0 for an unknown node.
    float effective_weight(AnimationNodeIndex i) const;
    // Taken anew, from one count for all graphs, by every edit: two graphs
    // with the same revision hold the same nodes (a copy and its original
    // until either is edited), so a reader can keep what it worked out from
    // the nodes while the revision stays.
    std::uint64_t revision() const { return revision_; }

private:
    AnimationNodeIndex add_node(AnimationGraphNode node, AnimationNodeIndex parent);
    void revise();
    std::vector<AnimationGraphNode> nodes_;
    std::uint64_t revision_ = 0;
};

// Component on the player's entity: which graph the player plays.
struct AnimationGraphHandle {
    Handle<AnimationGraph> handle;
};

struct RepeatAnimation {
    enum class Kind : std::uint8_t { Never, Count, Forever };
    Kind kind = Kind::Never;
    std::uint32_t count = 1;  // Count: how many times the clip plays in all
    static RepeatAnimation never() { return {}; }
    static RepeatAnimation times(std::uint32_t n) { return {Kind::Count, n}; }
    static RepeatAnimation forever() { return {Kind::Forever, 0}; }
    friend bool operator==(const RepeatAnimation&, const RepeatAnimation&) = default;
};

// One playing node of a player.
class ActiveAnimation {
public:
    ActiveAnimation& repeat() { return set_repeat(RepeatAnimation::forever()); }
    ActiveAnimation& set_repeat(RepeatAnimation r) {
        repeat_ = r;
        return *this;
    }
    RepeatAnimation repeat_mode() const { return repeat_; }
    bool is_playback_reversed() const { return speed_ < 0.0f; }

    ActiveAnimation& set_speed(float speed) {
        speed_ = speed;
        return *this;
    }
    float speed() const { return speed_; }
    ActiveAnimation& set_weight(float w) {
        weight_ = w;
        return *this;
    }
    float weight() const { return weight_; }

    ActiveAnimation& pause() {
        paused_ = true;
        return *this;
    }
    ActiveAnimation& resume() {
        paused_ = false;
        return *this;
    }
    bool is_paused() const { return paused_; }

    // Jumps to a time in the clip; a finished node plays again from there.
    ActiveAnimation& seek_to(float seconds);
    ActiveAnimation& rewind() { return seek_to(0.0f); }

    // Time played since the start (scaled by speed, summed over repeats).
    float elapsed() const { return elapsed_; }
    // Position in the clip.
    float seek_time() const { return seek_time_; }
    std::uint32_t completions() const { return completions_; }
    // Reached the end of its last repetition (never for Forever).
    bool is_finished() const { return finished_; }

    // Advances by dt seconds of frame time through a clip of the given length.
    void update(float dt, float clip_duration);

private:
    float weight_ = 1.0f;
    float speed_ = 1.0f;
    float elapsed_ = 0.0f;
    float seek_time_ = 0.0f;
    bool paused_ = false;
    bool finished_ = false;
    std::uint32_t completions_ = 0;
    RepeatAnimation repeat_;
};

// Component on a rig's root: the nodes it plays.
class AnimationPlayer {
public:
    // Starts the node from the beginning (playing once, speed 1, weight 1),
    // replacing it when it was already playing.
    ActiveAnimation& start(AnimationNodeIndex node);
    // Starts the node unless it is playing already; either way returns it.
    ActiveAnimation& play(AnimationNodeIndex node);
    void stop(AnimationNodeIndex node) { active_.erase(node); }
    void stop_all() { active_.clear(); }
    void pause_all();
    void resume_all();
    void adjust_speeds(float factor);
    void seek_all_by(float seconds);

    bool is_playing_animation(AnimationNodeIndex node) const { return active_.count(node) != 0; }
    const ActiveAnimation* animation(AnimationNodeIndex node) const;
    ActiveAnimation* animation_mut(AnimationNodeIndex node);
    const std::map<AnimationNodeIndex, ActiveAnimation>& playing_animations() const { return active_; }
    std::map<AnimationNodeIndex, ActiveAnimation>& playing_animations_mut() { return active_; }
    bool all_finished() const;
    bool all_paused() const;

private:
    std::map<AnimationNodeIndex, ActiveAnimation> active_;  // ordered: blending is deterministic
};

// Component on every animated node of a spawned rig: its id in clips and the
// entity whose AnimationPlayer drives it.
struct AnimationTarget {
    AnimationTargetId id;
    Entity player;
};

// Advances every player by the frame time (Time resource; 0 without one).
void advance_animations(World& world);
// Which rigs animate_targets poses this frame. A rig (the entity of an
// AnimationPlayer) whose reach lies outside every active camera's view, and
// whose shadow cannot fall into one, rests: it is posed only every few
// frames, and its bones' world transforms are held in between
// (TransformHold). With no active camera every rig is posed.
void choose_posed_rigs(World& world);
// Writes the local transform of every AnimationTarget from its player's
// playing clips, but for rigs at rest this frame. Properties no clip animates
// keep their value.
void animate_targets(World& world);
// After propagation: a resting rig that the cameras see by now is posed and
// its world transforms made, so it is drawn as if it had never rested.
void pose_rigs_come_into_view(World& world);

// Set name of the three systems before propagation (PostUpdate).
inline constexpr const char* AnimationSystems = "AnimationSystems";

// Registers the graph and clip stores and the systems above.
struct AnimationPlugin {
    void build(App& app) const;
};

}  // namespace engine
