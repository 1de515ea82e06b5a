#include "engine/ecs/components.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif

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

namespace {

// The propagation walk makes one matrix per node: these must inline into it
// (left to itself the compiler calls them, and their results go through memory).
#if defined(__GNUC__)
#define PELMORA_HOT_INLINE inline __attribute__((always_inline))
#elif defined(_MSC_VER)
#define PELMORA_HOT_INLINE __forceinline
#else
#define PELMORA_HOT_INLINE inline
#endif

// translation * rotation * scale: the library's quaternion-to-matrix sums,
// then each basis column (with its zero last row) times its scale, written
// out on plain floats: in a large function the library's vector operators
// are left out of line.
PELMORA_HOT_INLINE glm::mat4 local_matrix(const Transform& t) {
    const glm::quat& q = t.rotation;
    const float qxx = q.x * q.x, qyy = q.y * q.y, qzz = q.z * q.z;
    const float qxz = q.x * q.z, qxy = q.x * q.y, qyz = q.y * q.z;
    const float qwx = q.w * q.x, qwy = q.w * q.y, qwz = q.w * q.z;
    const float sx = t.scale.x, sy = t.scale.y, sz = t.scale.z;
    glm::mat4 m;
    float* c = &m[0][0];
    c[0] = (1.0f - 2.0f * (qyy + qzz)) * sx;
    c[1] = (2.0f * (qxy + qwz)) * sx;
    c[2] = (2.0f * (qxz - qwy)) * sx;
    c[3] = 0.0f * sx;
    c[4] = (2.0f * (qxy - qwz)) * sy;
    c[5] = (1.0f - 2.0f * (qxx + qzz)) * sy;
    c[6] = (2.0f * (qyz + qwx)) * sy;
    c[7] = 0.0f * sy;
    c[8] = (2.0f * (qxz + qwy)) * sz;
    c[9] = (2.0f * (qyz - qwx)) * sz;
    c[10] = (1.0f - 2.0f * (qxx + qyy)) * sz;
    c[11] = 0.0f * sz;
    c[12] = t.translation.x;
    c[13] = t.translation.y;
    c[14] = t.translation.z;
    c[15] = 1.0f;
    return m;
}

}  // namespace

glm::mat4 Transform::compute_matrix() const { return local_matrix(*this); }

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
PELMORA_HOT_INLINE glm::mat4 affine_product(const glm::mat4& a, const glm::mat4& b) {
    // Column by column: the same sums in the same order, with the last row
    // set exactly.
    glm::mat4 r;
#if defined(__SSE2__) || defined(_M_X64)
    const float* pa = &a[0][0];
    const float* pb = &b[0][0];
    float* pr = &r[0][0];
    const __m128 a0 = _mm_loadu_ps(pa), a1 = _mm_loadu_ps(pa + 4), a2 = _mm_loadu_ps(pa + 8);
    const __m128 basis = _mm_castsi128_ps(_mm_set_epi32(0, -1, -1, -1));  // clears the last row
    const auto column = [&](const float* bj) {
        return _mm_add_ps(_mm_add_ps(_mm_mul_ps(a0, _mm_set1_ps(bj[0])), _mm_mul_ps(a1, _mm_set1_ps(bj[1]))),
                          _mm_mul_ps(a2, _mm_set1_ps(bj[2])));
    };
    _mm_storeu_ps(pr, _mm_and_ps(column(pb), basis));
    _mm_storeu_ps(pr + 4, _mm_and_ps(column(pb + 4), basis));
    _mm_storeu_ps(pr + 8, _mm_and_ps(column(pb + 8), basis));
    _mm_storeu_ps(pr + 12, _mm_or_ps(_mm_and_ps(_mm_add_ps(column(pb + 12), _mm_loadu_ps(pa + 12)), basis),
                                     _mm_set_ps(1.0f, 0.0f, 0.0f, 0.0f)));
#else
    for (int j = 0; j < 3; ++j) {
        r[j] = a[0] * b[j][0] + a[1] * b[j][1] + a[2] * b[j][2];
        r[j][3] = 0.0f;
    }
    r[3] = a[0] * b[3][0] + a[1] * b[3][1] + a[2] * b[3][2] + a[3];
    r[3][3] = 1.0f;
#endif
    return r;
}

// a == b element by element (so 0 equals -0 and NaN equals nothing).
PELMORA_HOT_INLINE bool same_matrix(const glm::mat4& a, const glm::mat4& b) {
#if defined(__SSE2__) || defined(_M_X64)
    const float* pa = &a[0][0];
    const float* pb = &b[0][0];
    const __m128 eq01 = _mm_and_ps(_mm_cmpeq_ps(_mm_loadu_ps(pa), _mm_loadu_ps(pb)),
                                   _mm_cmpeq_ps(_mm_loadu_ps(pa + 4), _mm_loadu_ps(pb + 4)));
    const __m128 eq23 = _mm_and_ps(_mm_cmpeq_ps(_mm_loadu_ps(pa + 8), _mm_loadu_ps(pb + 8)),
                                   _mm_cmpeq_ps(_mm_loadu_ps(pa + 12), _mm_loadu_ps(pb + 12)));
    return _mm_movemask_ps(_mm_and_ps(eq01, eq23)) == 0xF;
#else
    return a == b;
#endif
}

// Asks for the cache lines of [p, p + bytes) ahead of their use.
PELMORA_HOT_INLINE void prefetch_bytes(const void* p, std::size_t bytes) {
    const char* first = static_cast<const char*>(p);
    const char* last = first + bytes - 1;
#if defined(__SSE2__) || defined(_M_X64)
    _mm_prefetch(first, _MM_HINT_T0);
    _mm_prefetch(last, _MM_HINT_T0);
#elif defined(__GNUC__)
    __builtin_prefetch(first);
    __builtin_prefetch(last);
#else
    (void)first;
    (void)last;
#endif
}

// Whether a stored value is the one just made.
template <class Global, class State>
bool holds(const Global& g, const State& v) {
    return g == Global{v};
}
PELMORA_HOT_INLINE bool holds(const GlobalTransform& g, const glm::mat4& m) { return same_matrix(g.matrix, m); }

// Every hierarchy below its root, flattened depth first (a subtree is the
// run of positions after its top), with each node's rows in the local and
// world storages, so that a propagation walks an array instead of loading
// each node's child list. It holds while none of the storages it was read
// from gained, lost or moved a row, and no child list was written since it
// was built: every parent/child edit writes or removes a child list.
struct Forest {
    static constexpr std::uint32_t kNone = detail::kNoPos;
    struct Node {
        Entity e;
        std::uint32_t parent = kNone;  // position; kNone for a root
        std::uint32_t end = 0;         // one past the subtree's last position
        std::uint32_t local = kNone;   // rows in the local and world storages
        std::uint32_t global = kNone;
    };
    // Local, world, parent and child storages as the forest was read from them.
    std::array<detail::StorageBase::Shape, 4> shapes{};
    Tick built = 0;
    bool valid = false;
    std::vector<Node> nodes;
    std::vector<std::uint32_t> roots;  // positions of the roots, ascending: a tree runs up to the next
    // By entity index: the generation and position of the entity of that
    // index the forest holds (kNone for none), so that finding an entity's
    // position reads one place, not its node too.
    struct Slot {
        std::uint32_t generation = 0;
        std::uint32_t at = kNone;
    };
    std::vector<Slot> position_by_index;
    std::vector<std::uint32_t> position_by_local;  // by row in the local storage

    std::uint32_t position(Entity e) const {
        if (e.index >= position_by_index.size()) return kNone;
        const Slot s = position_by_index[e.index];
        return s.generation == e.generation ? s.at : kNone;
    }
    // Asks for the place position() reads for this index ahead of its use
    // (lists of entities come in no useful order).
    PELMORA_HOT_INLINE void ask(std::uint32_t index) const {
        if (index < position_by_index.size()) prefetch_bytes(&position_by_index[index], sizeof(Slot));
    }
};

// Which positions of the forest one propagation run must reach: seeds (whose
// own inputs changed), those whose children may have been made from another
// value than the stored one (a value written by someone else, a local
// component new to the entity), and the tops of held subtrees. One bit per
// position and kind, so clearing and marking stay in cache. A subtree is a
// run of positions, so whether a mark lies below a node is a search for the
// next marked bit, not a walk up the ancestors of every seed.
class Marks {
public:
    enum Kind : unsigned { kReach, kUnknown, kHold };  // kReach: a seed or unknown

    void begin(std::size_t positions) {
        const std::size_t words = (positions + 63) / 64;
        for (auto& b : bits_) b.assign(words, 0);
    }
    void add(std::uint32_t p, Kind k) {
        if ((p >> 6) >= bits_[k].size())
            for (auto& b : bits_) b.resize((p >> 6) + 1, 0);
        bits_[k][p >> 6] |= std::uint64_t{1} << (p & 63);
    }
    // A seed or an unknown value, which reaches the position and every ancestor.
    void seed(std::uint32_t p, bool unknown) {
        add(p, kReach);
        if (unknown) add(p, kUnknown);
    }
    void seed(const Forest& forest, Entity e, bool unknown) {
        if (const std::uint32_t p = forest.position(e); p != Forest::kNone) seed(p, unknown);
    }
    // Asked per node of a walk: inline (left to itself the compiler calls it).
    PELMORA_HOT_INLINE bool has(std::uint32_t p, Kind k) const {
        const std::vector<std::uint64_t>& b = bits_[k];
        return (p >> 6) < b.size() && ((b[p >> 6] >> (p & 63)) & 1) != 0;
    }
    // The first position at or after p that a seed or an unknown value
    // reaches itself (with `held`, or that tops a held subtree); kNone when
    // there is none.
    std::uint32_t next_reached(std::uint32_t p, bool held = false) const {
        const std::vector<std::uint64_t>& b = bits_[kReach];
        const std::vector<std::uint64_t>& h = bits_[kHold];
        const auto at = [&](std::size_t w) { return held ? b[w] | h[w] : b[w]; };
        std::size_t w = p >> 6;
        if (w >= b.size()) return Forest::kNone;
        std::uint64_t word = at(w) & (~std::uint64_t{0} << (p & 63));
        while (word == 0) {
            if (++w == b.size()) return Forest::kNone;
            word = at(w);
        }
        return static_cast<std::uint32_t>(w * 64 + static_cast<std::size_t>(std::countr_zero(word)));
    }

private:
    std::array<std::vector<std::uint64_t>, 3> bits_;
};

// One propagation's previous run in this world: its tick, how many entities
// then held its local component, and its roots without one (sorted).
struct PropagationRun {
    Tick tick = 0;
    std::size_t locals = 0;
    std::vector<Entity> bare_roots;
    // By entity index: 1 where the subtree below was held and not made
    // since; and those entities (some may have been made since).
    std::vector<std::uint8_t> stale;
    std::vector<Entity> stale_list;
    Forest forest;
    // The local storage as the run left it: while it neither moved nor
    // removed a row since, only rows after these can be new.
    detail::StorageBase::Shape local_shape;
};

struct Coverage {
    bool window = false;  // the change filters show every write since the previous run
    bool counts = false;  // and no local component went away
    std::size_t locals = 0;  // local components held now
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
// those added. Either way the run walks everything. The locals added since
// are left in `added` (found once, for the count and for the seeds).
template <class Local>
Coverage covers_since(World& world, PropagationRun PropagationRuns::*which, std::vector<Entity>& added) {
    if (!world.contains_resource<PropagationRuns>()) world.insert_resource(PropagationRuns{});
    PropagationRun& previous = world.resource_mut<PropagationRuns>().*which;
    const Tick last = world.last_run(), now = world.current_tick();
    const auto* storage = world.storage_if<Local>();
    const std::size_t locals = storage != nullptr ? storage->size() : 0;
    Coverage c;
    c.locals = locals;
    c.window = previous.tick != 0 && (last < previous.tick || (last == previous.tick && now >= previous.tick + 2));
    added.clear();
    const detail::StorageBase::Shape& was = previous.local_shape;
    if (c.window && storage != nullptr && last == previous.tick && was.storage == storage &&
        was.moves == storage->moves) {
        // Every row before those was there at the previous run, so it was
        // added by then: not since.
        for (std::size_t row = was.rows; row < storage->entities.size(); ++row)
            if (storage->added[row] > last && !storage->entities[row].is_null()) added.push_back(storage->entities[row]);
    } else if (c.window) {
        for (Entity e : world.query<Entity>(Added<Local>{})) added.push_back(e);
    }
    c.counts = c.window && locals == previous.locals + added.size();
    previous.tick = now;
    previous.locals = locals;
    return c;
}

// Brings the run's forest up to date with the hierarchy: kept when nothing
// it was read from changed shape and no child list was written since it was
// built (ticks are compared directly, so this holds inside and outside
// systems alike), else read again from the roots. Roots without a Local of
// their own that were no such roots in the previous run are seeded: they
// passed something else than identity before. Returns whether it was read
// again.
template <class Local, class Global>
bool refresh_forest(World& world, PropagationRun& run, Marks& marks) {
    Forest& f = run.forest;
    // Queries compact and reorder the storage they are driven from as they
    // start: done here first, so that no row moves after it was read.
    const std::array<detail::StorageBase*, 4> read{world.storage_if<Local>(), world.storage_if<Global>(),
                                                    world.storage_if<Parent>(), world.storage_if<Children>()};
    for (detail::StorageBase* s : read)
        if (s != nullptr) s->maintain();
    std::array<detail::StorageBase::Shape, 4> shapes{};
    for (std::size_t i = 0; i < read.size(); ++i) shapes[i] = detail::StorageBase::shape_of(read[i]);
    const auto* children = read[3];
    if (f.valid && shapes == f.shapes && (children == nullptr || !children->changed_since(f.built))) return false;
    f.valid = true;
    f.shapes = shapes;
    f.built = world.current_tick();
    for (const Forest::Node& node : f.nodes) f.position_by_index[node.e.index].at = Forest::kNone;
    f.nodes.clear();
    f.roots.clear();
    const auto* locals = world.storage_if<Local>();
    const auto* globals = world.storage_if<Global>();
    std::vector<std::pair<Entity, std::uint32_t>> stack;
    const auto add_tree = [&](Entity root) {
        f.roots.push_back(static_cast<std::uint32_t>(f.nodes.size()));
        stack.assign(1, {root, Forest::kNone});
        while (!stack.empty()) {
            const auto [e, parent] = stack.back();
            stack.pop_back();
            const auto at = static_cast<std::uint32_t>(f.nodes.size());
            f.nodes.push_back({e, parent, at + 1, locals != nullptr ? locals->find(e) : Forest::kNone,
                               globals != nullptr ? globals->find(e) : Forest::kNone});
            if (e.index >= f.position_by_index.size()) f.position_by_index.resize(e.index + 1);
            f.position_by_index[e.index] = {e.generation, at};
            const std::span<const Entity> kids = world.children_of(e);
            for (auto it = kids.rbegin(); it != kids.rend(); ++it) stack.push_back({*it, at});
        }
    };
    for (auto [e, l] : world.query<Entity, const Local&>(Without<Parent>{})) {
        (void)l;
        add_tree(e);
    }
    std::vector<Entity> bare;
    for (auto [e, c] : world.query<Entity, const Children&>(Without<Parent>{}, Without<Local>{})) {
        (void)c;
        bare.push_back(e);
    }
    std::sort(bare.begin(), bare.end());
    for (Entity e : bare) add_tree(e);
    // A subtree ends where its last descendant's does; descendants come later.
    for (std::size_t i = f.nodes.size(); i-- > 0;)
        if (const std::uint32_t p = f.nodes[i].parent; p != Forest::kNone)
            f.nodes[p].end = std::max(f.nodes[p].end, f.nodes[i].end);
    f.position_by_local.assign(locals != nullptr ? locals->entities.size() : 0, Forest::kNone);
    for (std::uint32_t p = 0; p < f.nodes.size(); ++p)
        if (const std::uint32_t row = f.nodes[p].local; row != Forest::kNone) f.position_by_local[row] = p;
    for (Entity e : bare)
        if (!std::binary_search(run.bare_roots.begin(), run.bare_roots.end(), e)) marks.seed(f.position(e), false);
    run.bare_roots = std::move(bare);
    return true;
}

// How many entries of an entity list a loop asks for ahead of the one it reads.
constexpr std::size_t kAskAhead = 8;

// Writes Global from Local down every hierarchy, reaching only what can have
// changed: every root when the hierarchy was read again (an entity that lost
// its parent leaves no tick), else a root that is marked; below them a child
// whose parent's value changed or that is marked.
// A stored value equal to the new one is not written, and its children need
// not be revisited: they were made from that same value.
//
// Held subtrees (`hold`) are not entered unless something inside them was
// seeded; that needs a trustworthy change window, so without one they are
// walked like the rest. A subtree held earlier counts as changed throughout
// the next time it is walked.
template <class Local, class Global, class State, class Compute>
void propagate_changes(World& world, PropagationRun PropagationRuns::*which, State identity, Compute compute,
                       std::vector<Entity> hold = {}) {
    thread_local Marks marks;
    thread_local std::vector<Entity> added;
    const Coverage coverage = covers_since<Local>(world, which, added);
    PropagationRun& run = world.resource_mut<PropagationRuns>().*which;
    marks.begin(run.forest.nodes.size());
    const bool reread = refresh_forest<Local, Global>(world, run, marks);
    run.local_shape = detail::StorageBase::shape_of(world.storage_if<Local>());
    const Forest& forest = run.forest;
    std::vector<std::uint8_t>& stale = run.stale;
    bool full = !coverage.counts;
    if (coverage.window) {
        // When most locals changed, everything is walked anyway and the
        // seeds are not needed. The changed ones are found in one pass, for
        // both the count and the seeds, in the storage's order (runs of
        // unchanged chunks skipped at once), each taken to its forest
        // position; the marks do not depend on their order.
        if (!full) {
            thread_local std::vector<std::uint32_t> changed_locals;
            changed_locals.clear();
            if (const auto* locals = world.storage_if<Local>()) {
                const Tick since = world.last_run();
                const std::size_t end = locals->entities.size();
                for (std::size_t row = locals->next_newer(locals->changed, true, 0, end, since); row < end;
                     row = locals->next_newer(locals->changed, true, row + 1, end, since)) {
                    if (const std::uint32_t p = forest.position_by_local[row]; p != Forest::kNone)
                        changed_locals.push_back(p);
                    if (2 * changed_locals.size() > coverage.locals) break;
                }
            }
            if (2 * changed_locals.size() > coverage.locals)
                full = true;
            else
                for (std::uint32_t p : changed_locals) marks.seed(p, false);
        }
        for (Entity e : world.query<Entity>(Changed<Parent>{})) marks.seed(forest, e, false);
        for (Entity e : world.query<Entity>(Changed<Global>{})) marks.seed(forest, e, true);
        for (Entity e : added) marks.seed(forest, e, true);
        for (std::size_t k = 0; k < hold.size(); ++k) {
            if (k + kAskAhead < hold.size()) forest.ask(hold[k + kAskAhead].index);
            if (const std::uint32_t p = forest.position(hold[k]); p != Forest::kNone) marks.add(p, Marks::kHold);
        }
        // What was held before and is not now gets remade, even where
        // nothing above it moves again.
        for (std::size_t k = 0; k < run.stale_list.size(); ++k) {
            if (k + kAskAhead < run.stale_list.size()) forest.ask(run.stale_list[k + kAskAhead].index);
            const Entity e = run.stale_list[k];
            const std::uint32_t p = forest.position(e);
            if (p != Forest::kNone && e.index < stale.size() && stale[e.index] != 0 && !marks.has(p, Marks::kHold))
                marks.seed(p, true);
        }
    }
    std::vector<Entity> held_now;
    auto* locals = world.storage_if<Local>();
    auto* globals = world.storage_if<Global>();
    const Tick now = world.current_tick();
    // The ancestors of the position being made that have children, whether
    // each changed, and beside them the values they pass on: values[k] is
    // up[k]'s, and the node being made writes its own at values[up.size()]
    // in place, so that no matrix is copied on the way down.
    struct Up {
        std::uint32_t at;
        bool changed;
    };
    struct Value {
        State v;
    };
    thread_local std::vector<Up> up;
    thread_local std::vector<Value> values;
    up.clear();
    const Value root_parent{identity};
    // The first reached position after the last one asked about: the walk
    // only moves forward, so the search never goes back over a word.
    std::uint32_t reached = 0;
    const auto reached_below = [&](std::uint32_t i, std::uint32_t end) {
        if (reached <= i) reached = marks.next_reached(i + 1);
        return reached < end;
    };
    // Every root is made when the hierarchy was read again (an entity that
    // lost its parent leaves no tick) or nothing can be trusted; else a tree
    // without a mark is as the previous run left it, and the walk goes
    // straight to the tree of the next mark without loading the ones between.
    const bool every_root = reread || full;
    const std::vector<std::uint32_t>& roots = forest.roots;
    const auto n = static_cast<std::uint32_t>(forest.nodes.size());
    constexpr std::uint32_t kAhead = 16;
    for (std::size_t r = 0; r < roots.size(); ++r) {
        if (!every_root) {
            const std::uint32_t m = marks.next_reached(roots[r], true);
            if (m == Forest::kNone) break;
            if (r + 1 < roots.size() && roots[r + 1] <= m) {
                const auto tree = std::upper_bound(roots.begin() + static_cast<std::ptrdiff_t>(r + 1), roots.end(), m);
                r = static_cast<std::size_t>(tree - roots.begin()) - 1;
            }
        }
        const std::uint32_t stop = r + 1 < roots.size() ? roots[r + 1] : n;
        for (std::uint32_t i = roots[r]; i < stop;) {
            // The walk is one long dependent step per node, so the loads of
            // consecutive nodes do not overlap by themselves (and a fifth of
            // the steps jump rows: parts spawned after the node they hang
            // under). The rows a few positions ahead are asked for now.
            if (i + kAhead < n) {
                const Forest::Node& ahead = forest.nodes[i + kAhead];
                if (ahead.local != Forest::kNone) prefetch_bytes(&locals->data[ahead.local], sizeof(Local));
                if (ahead.global != Forest::kNone) {
                    prefetch_bytes(&globals->data[ahead.global], sizeof(Global));
                    prefetch_bytes(&globals->changed[ahead.global], sizeof(Tick));
                }
            }
            const Forest::Node& node = forest.nodes[i];
            const bool reach = marks.has(i, Marks::kReach), hold = marks.has(i, Marks::kHold);
            const Value* parent = &root_parent;
            bool parent_changed = false;
            if (node.parent != Forest::kNone) {
                while (up.back().at != node.parent) up.pop_back();
                parent_changed = up.back().changed;
                if (!parent_changed && !reach && !hold && !reached_below(i, node.end)) {
                    i = node.end;
                    continue;
                }
            } else {
                up.clear();
                // A root's value is its local's: with that unchanged it is the
                // stored one.
                if (!every_root && !reach && !hold && !reached_below(i, node.end)) {
                    i = node.end;
                    continue;
                }
            }
            if (values.size() <= up.size()) values.resize(2 * up.size() + 8);
            if (!up.empty()) parent = &values[up.size() - 1];
            State& mine = values[up.size()].v;
            // Without a Local the entity passes its parent's value on.
            bool changed = full || parent_changed || reach;
            if (node.local != Forest::kNone) {
                mine = compute(locals->data[node.local], parent->v);
                // Without a stored value, what the children were made from is unknown too.
                bool written = true;
                if (node.global != Forest::kNone) {
                    Global& g = globals->data[node.global];
                    written = !holds(g, mine);
                    if (written) {
                        g = Global{mine};
                        globals->mark(node.global, now);
                    }
                }
                changed = written || full || marks.has(i, Marks::kUnknown);
            } else {
                mine = parent->v;
            }
            const std::uint32_t index = node.e.index;
            const bool cut = hold && !reached_below(i, node.end);
            if (index < stale.size() && stale[index] != 0) {
                if (cut) {
                    i = node.end;
                    continue;
                }
                stale[index] = 0;
                changed = true;
            } else if (cut) {
                if (index >= stale.size()) stale.resize(index + 1, 0);
                stale[index] = 1;
                held_now.push_back(node.e);
                i = node.end;
                continue;
            }
            if (node.end != i + 1) up.push_back({i, changed});
            ++i;
        }
    }
    for (Entity e : run.stale_list)
        if (e.index < stale.size() && stale[e.index] != 0) held_now.push_back(e);
    std::sort(held_now.begin(), held_now.end());
    held_now.erase(std::unique(held_now.begin(), held_now.end()), held_now.end());
    run.stale_list = std::move(held_now);
}

}  // namespace

namespace {

// A node's world matrix from its parent's; inline at every place the walk
// makes one (a lambda would be called).
struct WorldMatrix {
    PELMORA_HOT_INLINE glm::mat4 operator()(const Transform& t, const glm::mat4& parent) const {
        return affine_product(parent, local_matrix(t));
    }
};

}  // namespace

void propagate_transforms(World& world) {
    std::vector<Entity> hold;
    if (auto h = world.get_resource_mut<TransformHold>(); h && !h->entities.empty()) hold = std::exchange(h->entities, {});
    propagate_changes<Transform, GlobalTransform>(world, &PropagationRuns::transforms, glm::mat4(1.0f), WorldMatrix{},
                                                  std::move(hold));
}

void propagate_subtree(World& world, Entity root) {
    if (!world.alive(root)) return;
    // The root's own value first, from the nearest ancestor with a stored
    // one (its local may have changed since the last run).
    std::vector<Entity> up{root};
    glm::mat4 base(1.0f);
    for (Entity a = world.parent_of(root); !a.is_null(); a = world.parent_of(a)) {
        const GlobalTransform* g = world.get<GlobalTransform>(a);
        if (g != nullptr && world.has<Transform>(a)) {
            base = g->matrix;
            break;
        }
        up.push_back(a);
    }
    for (auto it = up.rbegin(); it != up.rend(); ++it)
        if (const Transform* t = world.get<Transform>(*it)) base = affine_product(base, local_matrix(*t));
    if (world.has<Transform>(root))
        if (auto g = world.get_mut<GlobalTransform>(root)) g.set_if_neq(GlobalTransform{base});
    std::vector<std::uint8_t>* stale = nullptr;
    if (auto runs = world.get_resource_mut<PropagationRuns>()) stale = &runs.bypass_change_detection().transforms.stale;
    struct Visit {
        Entity e;
        glm::mat4 parent;
    };
    std::vector<Visit> stack;
    const auto push_children = [&](Entity e, const glm::mat4& m) {
        if (stale != nullptr && e.index < stale->size()) (*stale)[e.index] = 0;
        for (Entity c : world.children_of(e)) stack.push_back({c, m});
    };
    push_children(root, base);
    while (!stack.empty()) {
        const Visit v = stack.back();
        stack.pop_back();
        glm::mat4 mine = v.parent;
        if (const Transform* t = world.get<Transform>(v.e)) {
            mine = affine_product(v.parent, local_matrix(*t));
            if (auto g = world.get_mut<GlobalTransform>(v.e)) g.set_if_neq(GlobalTransform{mine});
        }
        push_children(v.e, mine);
    }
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
