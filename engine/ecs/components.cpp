#include "engine/ecs/components.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "engine/ecs/world.hpp"

namespace engine {

Transform Transform::from_matrix(const glm::mat4& m) {
    Transform t;
    t.translation = glm::vec3(m[3]);
    glm::vec3 c0(m[0]), c1(m[1]), c2(m[2]);
    t.scale = {glm::length(c0), glm::length(c1), glm::length(c2)};
    // A mirrored basis keeps its handedness in the scale's x sign.
    if (glm::dot(glm::cross(c0, c1), c2) < 0.0f) t.scale.x = -t.scale.x;
    if (t.scale.x != 0.0f) c0 /= t.scale.x;
    if (t.scale.y != 0.0f) c1 /= t.scale.y;
    if (t.scale.z != 0.0f) c2 /= t.scale.z;
    t.rotation = glm::normalize(glm::quat_cast(glm::mat3(c0, c1, c2)));
    return t;
}

glm::mat4 Transform::compute_matrix() const {
    glm::mat4 m = glm::mat4_cast(rotation);
    m[0] *= scale.x;
    m[1] *= scale.y;
    m[2] *= scale.z;
    m[3] = glm::vec4(translation, 1.0f);
    return m;
}

void Transform::look_at(glm::vec3 target, glm::vec3 up_hint) {
    const glm::vec3 dir = target - translation;
    if (glm::dot(dir, dir) < 1e-12f) return;
    const glm::vec3 back_axis = glm::normalize(-dir);
    glm::vec3 right_axis = glm::cross(up_hint, back_axis);
    if (glm::dot(right_axis, right_axis) < 1e-12f) {
        // Looking along the up hint: any perpendicular right axis will do.
        const glm::vec3 other = std::fabs(back_axis.x) < 0.9f ? glm::vec3(1, 0, 0) : glm::vec3(0, 0, 1);
        right_axis = glm::cross(other, back_axis);
    }
    right_axis = glm::normalize(right_axis);
    const glm::vec3 up_axis = glm::cross(back_axis, right_axis);
    rotation = glm::normalize(glm::quat_cast(glm::mat3(right_axis, up_axis, back_axis)));
}

Transform Transform::mul_transform(const Transform& child) const {
    Transform r;
    r.translation = transform_point(child.translation);
    r.rotation = glm::normalize(rotation * child.rotation);
    r.scale = scale * child.scale;
    return r;
}

namespace {

// a · b for matrices whose last row is (0, 0, 0, 1), as every product of
// transforms is: the same sums as the full product without its zero terms,
// inline (the library's out-of-line product dominated the frame).
glm::mat4 affine_product(const glm::mat4& a, const glm::mat4& b) {
    glm::mat4 r;
    for (int j = 0; j < 3; ++j) {
        const glm::vec4& c = b[j];
        r[j] = glm::vec4(a[0][0] * c[0] + a[1][0] * c[1] + a[2][0] * c[2], a[0][1] * c[0] + a[1][1] * c[1] + a[2][1] * c[2],
                         a[0][2] * c[0] + a[1][2] * c[1] + a[2][2] * c[2], 0.0f);
    }
    const glm::vec4& t = b[3];
    r[3] = glm::vec4(a[0][0] * t[0] + a[1][0] * t[1] + a[2][0] * t[2] + a[3][0],
                     a[0][1] * t[0] + a[1][1] * t[1] + a[2][1] * t[2] + a[3][1],
                     a[0][2] * t[0] + a[1][2] * t[1] + a[2][2] * t[2] + a[3][2], 1.0f);
    return r;
}

// Which entities one propagation run must reach, by entity index: seeds
// (whose own inputs changed), those whose children may have been made from
// another value than the stored one (a value written by someone else, a local
// component new to the entity), and the ancestors on the way down to them. A run's marks are told apart
// from older runs' by its serial.
class Marks {
public:
    static constexpr std::uint64_t kSeed = 1, kUnknown = 2, kPath = 4;

    void begin() { ++serial_; }
    std::uint64_t bits(Entity e) const {
        if (e.index >= stamps_.size() || (stamps_[e.index] >> 3) != serial_) return 0;
        return stamps_[e.index] & 7;
    }
    void add(Entity e, std::uint64_t b) {
        if (e.index >= stamps_.size()) stamps_.resize(e.index + 1, 0);
        stamps_[e.index] = serial_ << 3 | bits(e) | b;
    }
    // Marks e and its ancestors as on the path (up to the first one an earlier
    // seed already marked).
    void seed(const World& world, Entity e, std::uint64_t b) {
        add(e, b);
        for (Entity a = world.parent_of(e); !a.is_null(); a = world.parent_of(a)) {
            if (bits(a) & kPath) break;
            add(a, kPath);
        }
    }

private:
    std::vector<std::uint64_t> stamps_;
    std::uint64_t serial_ = 0;
};

// One propagation's previous run in this world: its tick, how many entities
// then held its local component, and its roots without one (sorted).
struct PropagationRun {
    Tick tick = 0;
    std::size_t locals = 0;
    std::vector<Entity> bare_roots;
};
struct PropagationRuns {
    PropagationRun transforms;
    PropagationRun visibility;
};

// Whether the change filters show every input that changed since this
// propagation's previous run. A system's window starts at its previous run,
// and writes after that run carry later ticks. Outside systems, writes can
// share the tick of a direct call; when the trackers were cleared right after
// one, the window misses them. A local component removed (or despawned)
// leaves no tick: the count of locals then falls short of the old count plus
// those added. Either way the run walks everything.
template <class Local>
bool covers_since(World& world, PropagationRun PropagationRuns::*which) {
    if (!world.contains_resource<PropagationRuns>()) world.insert_resource(PropagationRuns{});
    PropagationRun& previous = world.resource_mut<PropagationRuns>().*which;
    const Tick last = world.last_run(), now = world.current_tick();
    const auto* storage = world.storage_if<Local>();
    const std::size_t locals = storage != nullptr ? storage->size() : 0;
    const bool window = previous.tick != 0 && (last < previous.tick || (last == previous.tick && now >= previous.tick + 2));
    const bool covered = window && locals == previous.locals + world.query<Entity>(Added<Local>{}).count();
    previous.tick = now;
    previous.locals = locals;
    return covered;
}

// Writes Global from Local down every hierarchy, reaching only what can have
// changed: roots always (an entity that lost its parent leaves no tick
// either); below them a child whose parent's value changed or that is marked.
// A stored value equal to the new one is not written, and its children need
// not be revisited: they were made from that same value.
template <class Local, class Global, class State, class Compute>
void propagate_changes(World& world, PropagationRun PropagationRuns::*which, State identity, Compute compute) {
    thread_local Marks marks;
    marks.begin();
    const bool full = !covers_since<Local>(world, which);
    std::vector<Entity>& bare_roots = (world.resource_mut<PropagationRuns>().*which).bare_roots;
    if (!full) {
        for (Entity e : world.query<Entity>(Changed<Local>{})) marks.seed(world, e, Marks::kSeed);
        for (Entity e : world.query<Entity>(Changed<Parent>{})) marks.seed(world, e, Marks::kSeed);
        for (Entity e : world.query<Entity>(Changed<Global>{})) marks.seed(world, e, Marks::kUnknown);
        for (Entity e : world.query<Entity>(Added<Local>{})) marks.seed(world, e, Marks::kUnknown);
    }
    struct Visit {
        Entity e;
        State parent;
        bool parent_changed;
    };
    std::vector<Visit> stack;
    for (auto [e, l] : world.query<Entity, const Local&>(Without<Parent>{})) {
        (void)l;
        stack.push_back({e, identity, false});
    }
    // Roots without a Local of their own still pass identity to their subtree.
    // One that was not such a root last run (it lost its parent) passed
    // something else before.
    std::vector<Entity> bare;
    for (auto [e, c] : world.query<Entity, const Children&>(Without<Parent>{}, Without<Local>{})) {
        (void)c;
        bare.push_back(e);
    }
    std::sort(bare.begin(), bare.end());
    for (Entity e : bare)
        stack.push_back({e, identity, !std::binary_search(bare_roots.begin(), bare_roots.end(), e)});
    bare_roots = std::move(bare);
    while (!stack.empty()) {
        const Visit v = stack.back();
        stack.pop_back();
        const std::uint64_t bits = marks.bits(v.e);
        State mine = v.parent;
        // Without a Local the entity passes its parent's value on.
        bool changed = full || v.parent_changed || (bits & (Marks::kSeed | Marks::kUnknown)) != 0;
        if (const Local* l = world.get<Local>(v.e)) {
            mine = compute(*l, v.parent);
            auto g = world.get_mut<Global>(v.e);
            // Without a stored value, what the children were made from is unknown too.
            changed = !g || g.set_if_neq(Global{mine}) || full || (bits & Marks::kUnknown) != 0;
        }
        const std::span<const Entity> kids = world.children_of(v.e);
        for (auto it = kids.rbegin(); it != kids.rend(); ++it)
            if (changed || marks.bits(*it) != 0) stack.push_back({*it, mine, changed});
    }
}

}  // namespace

void propagate_transforms(World& world) {
    propagate_changes<Transform, GlobalTransform>(
        world, &PropagationRuns::transforms, glm::mat4(1.0f),
        [](const Transform& t, const glm::mat4& parent) { return affine_product(parent, t.compute_matrix()); });
}

void propagate_visibility(World& world) {
    propagate_changes<Visibility, InheritedVisibility>(world, &PropagationRuns::visibility, true,
                                                       [](Visibility v, bool parent_visible) {
                                                           if (v == Visibility::Hidden) return false;
                                                           if (v == Visibility::Visible) return true;
                                                           return parent_visible;
                                                       });
}

}  // namespace engine
