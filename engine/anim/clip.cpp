/*
 * Evaluates keyframed curves and groups them into clips under hashed node paths. Sampling has two
 * halves: locate turns a time into a keyframe and a fraction, and value_at turns that spot into a
 * value, so curves with equal times can share one spot. Validity is checked when a curve joins a
 * clip; the sampling half indexes its keyframes on that assumption. Cursors and spans are caches
 * owned by the caller, so sampling leaves the curve itself untouched.
 */
#include "engine/anim/clip.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>

namespace engine {

namespace {

// FNV-1a over the names, each prefixed by its length, so that ("ab", "c")
// and ("a", "bc") name different targets.
std::uint64_t fnv(std::uint64_t h, const void* data, std::size_t n) {
    const auto* p = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < n; ++i) {
        h ^= p[i];
        h *= 0x100000001b3ull;
    }
    return h;
}

// glm::quat's constructor takes w first, while curve values keep it last.
glm::quat to_quat(glm::vec4 v) { return glm::quat(v.w, v.x, v.y, v.z); }
glm::vec4 from_quat(glm::quat q) { return {q.x, q.y, q.z, q.w}; }

glm::vec4 normalize_rotation(glm::vec4 v) {
    const float len = glm::length(v);
    // The negated test also catches a NaN length. Zero, NaN and overflowing lengths all give the
    // identity rotation instead of a division that spreads bad values.
    if (!(len > 0.0f) || !std::isfinite(len)) return {0.0f, 0.0f, 0.0f, 1.0f};
    return v / len;
}

}  // namespace

AnimationTargetId AnimationTargetId::from_names(std::span<const std::string> names) {
    // An empty path is this seed itself; each name is then folded in from the top down, so order
    // matters.
    AnimationTargetId id{0xcbf29ce484222325ull};
    for (const std::string& n : names) id = id.child(n);
    return id;
}

AnimationTargetId AnimationTargetId::from_name(std::string_view name) { return from_names({}).child(name); }

AnimationTargetId AnimationTargetId::child(std::string_view name) const {
    const std::uint64_t len = name.size();
    // The parent's hash is the starting state, so a path can be extended without knowing its
    // earlier names. The length goes in as raw bytes, which ties ids to the machine's byte order.
    return AnimationTargetId{fnv(fnv(value, &len, sizeof len), name.data(), name.size())};
}

AnimationTargetId AnimationTargetId::unnamed_child(std::uint64_t index) const {
    // No name is this long, so the marker keeps stand-ins apart from names.
    constexpr std::uint64_t marker = ~std::uint64_t{0};
    return AnimationTargetId{fnv(fnv(value, &marker, sizeof marker), &index, sizeof index)};
}

std::string AnimationTargetId::debug_text() const {
    static constexpr char digits[] = "0123456789abcdef";
    std::string hex(16, '0');
    // The highest four bits come first: i = 15 shifts by 60 and fills hex[0]. A value of 0x1f
    // reads as fourteen zeros and then 1f.
    for (int i = 15; i >= 0; --i) hex[static_cast<std::size_t>(15 - i)] = digits[(value >> (i * 4)) & 0xf];
    return "AnimationTargetId(" + hex + ")";
}

bool VariableCurve::is_valid() const {
    if (times.empty()) return false;
    const std::size_t per_key = interpolation == Interpolation::CubicSpline ? 3 : 1;
    if (values.size() != times.size() * per_key) return false;
    for (std::size_t i = 0; i < times.size(); ++i) {
        if (!std::isfinite(times[i])) return false;
        // Equal neighbouring times pass, which allows a jump at one instant; only a step backwards
        // is refused.
        if (i > 0 && !(times[i] >= times[i - 1])) return false;
    }
    return true;
}

std::optional<glm::vec4> VariableCurve::sample(float t) const {
    std::uint32_t cursor = 0;
    return sample(t, cursor);
}

std::optional<glm::vec4> VariableCurve::sample(float t, std::uint32_t& cursor) const {
    Span none;
    return sample(t, cursor, none);
}

std::optional<glm::vec4> VariableCurve::sample(float t, std::uint32_t& cursor, Span& span) const {
    if (times.empty()) return std::nullopt;
    const Spot spot = locate(t, cursor);
    // A new Span has k1 = 0, which never equals spot.k + 1, so the first use fills it. The
    // keyframe index is the whole cache key: a Span must not be shared between curves.
    if (spot.between && property == AnimatedProperty::Rotation && interpolation == Interpolation::Linear &&
        span.k1 != spot.k + 1)
        span = span_to(spot.k + 1);
    return value_at(spot, &span);
}

VariableCurve::Spot VariableCurve::locate(float t, std::uint32_t& cursor) const {
    // Also true for a NaN time, which therefore gets the first keyframe.
    if (!(t > times.front())) return {};
    if (t >= times.back()) return {static_cast<std::uint32_t>(times.size() - 1)};

    // First keyframe after t; t lies in [times[k0], times[k1]). Here t lies
    // inside the curve, so that keyframe is the one k1 with times[k1 - 1] <= t
    // < times[k1]: the cursor's, the one after it, or found by a search.
    const auto brackets = [&](std::size_t k) { return k > 0 && k < times.size() && times[k - 1] <= t && t < times[k]; };
    std::size_t k1 = cursor;
    // With times 0, 1, 2, a cursor of 1 and t = 1.5, the first test fails and the increment finds
    // 2. With times 0, 1, 1, 2 and t = 1, only k1 = 3 fits, so the later of two equal keyframes
    // wins.
    if (!brackets(k1) && !brackets(++k1))
        k1 = static_cast<std::size_t>(std::upper_bound(times.begin(), times.end(), t) - times.begin());
    cursor = static_cast<std::uint32_t>(k1);
    const auto k0 = static_cast<std::uint32_t>(k1 - 1);
    const float dt = times[k1] - times[k0];
    if (!(dt > 0.0f)) return {k0};
    return {k0, (t - times[k0]) / dt, true};
}

VariableCurve::Span VariableCurve::span_to(std::uint32_t k1) const {
    // What glm::slerp of the normalised ends computes before it looks at the
    // time, in the same order, so that the slerp gives the same bits.
    Span span;
    span.k1 = k1;
    span.from = glm::normalize(to_quat(values[k1 - 1]));
    span.to = glm::normalize(to_quat(values[k1]));
    float cos_theta = glm::dot(span.from, span.to);
    // The short way round.
    if (cos_theta < 0.0f) {
        // q and -q are the same rotation, so flipping one end changes the path taken but not where
        // it ends.
        span.to = -span.to;
        cos_theta = -cos_theta;
    }
    // Near a cosine of 1 the sine nears zero, and value_at divides by it; rounding above 1 would
    // also make acos return NaN.
    span.linear = cos_theta > 1.0f - glm::epsilon<float>();
    if (!span.linear) {
        span.angle = std::acos(cos_theta);
        span.sin_angle = std::sin(span.angle);
    }
    return span;
}

glm::vec4 VariableCurve::value_at(Spot spot, const Span* span) const {
    const bool cubic = interpolation == Interpolation::CubicSpline;
    const auto finish = [&](glm::vec4 v) { return property == AnimatedProperty::Rotation ? normalize_rotation(v) : v; };
    // Cubic values come in threes with the value in the middle, so keyframe 2 is at index 7.
    if (!spot.between || interpolation == Interpolation::Step) return finish(cubic ? values[spot.k * 3 + 1] : values[spot.k]);
    const std::uint32_t k0 = spot.k, k1 = spot.k + 1;
    const float s = spot.s;

    if (interpolation == Interpolation::Linear) {
        if (property == AnimatedProperty::Rotation) {
            // Declared outside the if below, so that the pointer to it stays valid until the
            // return.
            Span made;
            if (span == nullptr) span = &(made = span_to(k1));
            const glm::quat& x = span->from;
            const glm::quat& z = span->to;
            if (span->linear)
                return from_quat(glm::quat(glm::mix(x.w, z.w, s), glm::mix(x.x, z.x, s), glm::mix(x.y, z.y, s),
                                           glm::mix(x.z, z.z, s)));
            // At s = 0.5 and an angle of 60 degrees, each end weighs 0.5 / 0.866, about 0.577.
            return from_quat((std::sin((1.0f - s) * span->angle) * x + std::sin(s * span->angle) * z) / span->sin_angle);
        }
        return glm::mix(values[k0], values[k1], s);
    }

    // Cubic Hermite spline; tangents are per second, hence the scale by dt.
    const float dt = times[k1] - times[k0];
    const glm::vec4 p0 = values[k0 * 3 + 1];
    const glm::vec4 m0 = values[k0 * 3 + 2] * dt;  // out-tangent of k0
    const glm::vec4 p1 = values[k1 * 3 + 1];
    const glm::vec4 m1 = values[k1 * 3 + 0] * dt;  // in-tangent of k1
    const float s2 = s * s, s3 = s2 * s;
    // At s = 0 only p0 counts; at s = 0.5 the values weigh 0.5 each and the tangents 0.125 and
    // -0.125.
    const glm::vec4 v = (2 * s3 - 3 * s2 + 1) * p0 + (s3 - 2 * s2 + s) * m0 + (-2 * s3 + 3 * s2) * p1 + (s3 - s2) * m1;
    return finish(v);
}

bool AnimationClip::add_curve_to_target(AnimationTargetId target, VariableCurve curve) {
    if (!curve.is_valid()) return false;
    // Read before the curve is moved away below. A refused curve has already returned, leaving the
    // clip unchanged.
    duration_ = std::max(duration_, curve.duration());
    auto& curves = curves_[target];
    // An empty list means the lookup has just created it, so each target is recorded once.
    if (curves.empty()) targets_.push_back(target);
    // This may reallocate the list and leave earlier pointers to its curves dangling; the new
    // revision tells their holders.
    curves.push_back(std::move(curve));
    // Unique across clips, so that a clip assigned over another never reads
    // as the one it replaced.
    static std::atomic<std::uint64_t> revisions{0};
    revision_ = ++revisions;
    return true;
}

const std::vector<VariableCurve>* AnimationClip::curves_for_target(AnimationTargetId target) const {
    const auto it = curves_.find(target);
    return it == curves_.end() ? nullptr : &it->second;
}

SampledPose AnimationClip::sample(AnimationTargetId target, float t) const {
    SampledPose pose;
    const auto* curves = curves_for_target(target);
    if (curves == nullptr) return pose;
    // Curves come in the order they were added, so a later one for the same property overwrites
    // the earlier result.
    for (const VariableCurve& c : *curves) {
        const auto v = c.sample(t);
        if (!v) continue;
        switch (c.property) {
            case AnimatedProperty::Translation:
                pose.translation = glm::vec3(*v);
                break;
            case AnimatedProperty::Rotation:
                pose.rotation = to_quat(*v);
                break;
            case AnimatedProperty::Scale:
                pose.scale = glm::vec3(*v);
                break;
        }
    }
    return pose;
}

}  // namespace engine
