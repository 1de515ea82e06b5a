#pragma once
// Animation clips: keyframed translation, rotation and scale curves per
// animation target. A target is named by the path of node names from the top
// of its hierarchy, so a clip authored in one file drives a rig spawned from
// another file with the same node names. A node without a name stands in the
// path by its index in its file, so unnamed siblings stay apart.

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace engine {

struct AnimationTargetId {
    std::uint64_t value = 0;
    // From the names on the path from the hierarchy's top node down to the target.
    static AnimationTargetId from_names(std::span<const std::string> names);
    static AnimationTargetId from_name(std::string_view name);
    // The path so far extended by one node: from_names({a, b}) is
    // from_names({a}).child(b), and from_names({}) is the empty path.
    AnimationTargetId child(std::string_view name) const;
    // The path extended by a node without a name, known by its index in its
    // file; never equal to a named step.
    AnimationTargetId unnamed_child(std::uint64_t index) const;
    // "AnimationTargetId(" + the value in 16 hexadecimal digits + ")", for
    // diagnostics: the path's names cannot be recovered from the value.
    std::string debug_text() const;
    friend constexpr bool operator==(AnimationTargetId, AnimationTargetId) = default;
};

enum class Interpolation : std::uint8_t { Step, Linear, CubicSpline };
enum class AnimatedProperty : std::uint8_t { Translation, Rotation, Scale };

// One property of one target. For CubicSpline, values holds three entries per
// keyframe (in-tangent, value, out-tangent) as glTF stores them; otherwise one.
// Rotations are quaternions in (x, y, z, w) order in a vec4.
struct VariableCurve {
    AnimatedProperty property = AnimatedProperty::Translation;
    Interpolation interpolation = Interpolation::Linear;
    std::vector<float> times;  // ascending, seconds
    std::vector<glm::vec4> values;

    // False when the keyframes do not fit the interpolation (counts, order).
    bool is_valid() const;
    float duration() const { return times.empty() ? 0.0f : times.back(); }
    // Value at time t (clamped to the first and last keyframe); rotations come
    // back normalised. Empty curves give nothing.
    std::optional<glm::vec4> sample(float t) const;
    // The same, starting the keyframe search at `cursor` (the keyframe after
    // t in the previous call, kept by the caller): a clip played forward
    // finds its keyframe in one or two steps instead of a search.
    std::optional<glm::vec4> sample(float t, std::uint32_t& cursor) const;

    // What a rotation's slerp between two keyframes needs besides the time:
    // the same for every time in the span, so a caller that samples a span
    // frame after frame keeps it and pays for the angle once.
    struct Span {
        std::uint32_t k1 = 0;  // the span's upper keyframe; 0 while none is kept
        bool linear = false;   // ends this close are mixed, not slerped
        float angle = 0.0f;
        float sin_angle = 0.0f;
        glm::quat from{1.0f, 0.0f, 0.0f, 0.0f};
        glm::quat to{1.0f, 0.0f, 0.0f, 0.0f};
    };
    // sample(t, cursor), keeping the span a rotation was slerped in.
    std::optional<glm::vec4> sample(float t, std::uint32_t& cursor, Span& span) const;

    // Where a time falls among the keyframes: at keyframe k, or, when
    // `between`, a fraction s of the way from k to k + 1. It depends on the
    // times alone, so curves sharing their times share it.
    struct Spot {
        std::uint32_t k = 0;
        float s = 0.0f;
        bool between = false;
    };
    // The spot of t (non-empty curves only); cursor as in sample(t, cursor).
    Spot locate(float t, std::uint32_t& cursor) const;
    // The span ending at keyframe k1 (0 < k1 < keyframes) of a rotation curve.
    Span span_to(std::uint32_t k1) const;
    // The value at a spot located on these times (or equal ones), as sample()
    // gives it. A linear rotation between two keyframes needs their span:
    // `span` when given (it must be the one ending at spot.k + 1), else made here.
    glm::vec4 value_at(Spot spot, const Span* span = nullptr) const;
};

struct SampledPose {
    std::optional<glm::vec3> translation;
    std::optional<glm::quat> rotation;
    std::optional<glm::vec3> scale;
};

class AnimationClip {
public:
    // Adds a curve; invalid curves are refused (false).
    bool add_curve_to_target(AnimationTargetId target, VariableCurve curve);

    const std::vector<VariableCurve>* curves_for_target(AnimationTargetId target) const;
    // Pose of one target at a time; properties the clip does not animate stay empty.
    SampledPose sample(AnimationTargetId target, float t) const;

    float duration() const { return duration_; }
    std::size_t target_count() const { return targets_.size(); }
    // Every animated target once, in the order of its first channel.
    const std::vector<AnimationTargetId>& targets() const { return targets_; }
    // Changes with every curve added (and differs between clips with
    // curves), so that a reader holding pointers to curves can tell they may
    // have moved.
    std::uint64_t revision() const { return revision_; }
    std::string name;

private:
    struct IdHash {
        std::size_t operator()(AnimationTargetId id) const noexcept { return static_cast<std::size_t>(id.value); }
    };
    std::unordered_map<AnimationTargetId, std::vector<VariableCurve>, IdHash> curves_;
    std::vector<AnimationTargetId> targets_;
    float duration_ = 0.0f;
    std::uint64_t revision_ = 0;
};

}  // namespace engine
