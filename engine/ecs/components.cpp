#include "engine/ecs/components.hpp"

#include <algorithm>
#include <array>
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
    // Column by column, which compilers turn into vector operations: the
    // same sums in the same order, with the last row set exactly.
    glm::mat4 r;
    for (int j = 0; j < 3; ++j) {
        r[j] = a[0] * b[j][0] + a[1] * b[j][1] + a[2] * b[j][2];
        r[j][3] = 0.0f;
    }
    r[3] = a[0] * b[3][0] + a[1] * b[3][1] + a[2] * b[3][2] + a[3];
    r[3][3] = 1.0f;
    return r;
}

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
    std::vector<std::uint32_t> position_by_index;
    std::vector<std::uint32_t> position_by_local;  // by row in the local storage

    std::uint32_t position(Entity e) const {
        if (e.index >= position_by_index.size()) return kNone;
        const std::uint32_t p = position_by_index[e.index];
        return p < nodes.size() && nodes[p].e == e ? p : kNone;
    }
};

// Which positions of the forest one propagation run must reach: seeds (whose
// own inputs changed), those whose children may have been made from another
// value than the stored one (a value written by someone else, a local
// component new to the entity), and the ancestors on the way down to them. A
// run's marks are told apart from older runs' by its serial.
class Marks {
public:
    static constexpr std::uint64_t kSeed = 1, kUnknown = 2, kPath = 4, kHold = 8;

    void begin() { ++serial_; }
    std::uint64_t bits(std::uint32_t p) const {
        if (p >= stamps_.size() || (stamps_[p] >> 4) != serial_) return 0;
        return stamps_[p] & 15;
    }
    void add(std::uint32_t p, std::uint64_t b) {
        if (p >= stamps_.size()) stamps_.resize(p + 1, 0);
        stamps_[p] = serial_ << 4 | bits(p) | b;
    }
    // Marks e and its ancestors as on the path (up to the first one an earlier
    // seed already marked). Entities outside the forest take no part in a walk.
    void seed(const Forest& forest, Entity e, std::uint64_t b) {
        if (const std::uint32_t p = forest.position(e); p != Forest::kNone) seed_at(forest, p, b);
    }
    void seed_at(const Forest& forest, std::uint32_t p, std::uint64_t b) {
        add(p, b);
        for (std::uint32_t a = forest.nodes[p].parent; a != Forest::kNone; a = forest.nodes[a].parent) {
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
    // By entity index: 1 where the subtree below was held and not made
    // since; and those entities (some may have been made since).
    std::vector<std::uint8_t> stale;
    std::vector<Entity> stale_list;
    Forest forest;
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
// those added. Either way the run walks everything.
template <class Local>
Coverage covers_since(World& world, PropagationRun PropagationRuns::*which) {
    if (!world.contains_resource<PropagationRuns>()) world.insert_resource(PropagationRuns{});
    PropagationRun& previous = world.resource_mut<PropagationRuns>().*which;
    const Tick last = world.last_run(), now = world.current_tick();
    const auto* storage = world.storage_if<Local>();
    const std::size_t locals = storage != nullptr ? storage->size() : 0;
    Coverage c;
    c.locals = locals;
    c.window = previous.tick != 0 && (last < previous.tick || (last == previous.tick && now >= previous.tick + 2));
    c.counts = c.window && locals == previous.locals + world.query<Entity>(Added<Local>{}).count();
    previous.tick = now;
    previous.locals = locals;
    return c;
}

// Brings the run's forest up to date with the hierarchy: kept when nothing
// it was read from changed shape and no child list was written since it was
// built (ticks are compared directly, so this holds inside and outside
// systems alike), else read again from the roots. Roots without a Local of
// their own that were no such roots in the previous run are seeded: they
// passed something else than identity before.
template <class Local, class Global>
void refresh_forest(World& world, PropagationRun& run, Marks& marks) {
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
    if (f.valid && shapes == f.shapes && (children == nullptr || !children->changed_since(f.built))) return;
    f.valid = true;
    f.shapes = shapes;
    f.built = world.current_tick();
    f.nodes.clear();
    const auto* locals = world.storage_if<Local>();
    const auto* globals = world.storage_if<Global>();
    std::vector<std::pair<Entity, std::uint32_t>> stack;
    const auto add_tree = [&](Entity root) {
        stack.assign(1, {root, Forest::kNone});
        while (!stack.empty()) {
            const auto [e, parent] = stack.back();
            stack.pop_back();
            const auto at = static_cast<std::uint32_t>(f.nodes.size());
            f.nodes.push_back({e, parent, at + 1, locals != nullptr ? locals->find(e) : Forest::kNone,
                               globals != nullptr ? globals->find(e) : Forest::kNone});
            if (e.index >= f.position_by_index.size()) f.position_by_index.resize(e.index + 1, Forest::kNone);
            f.position_by_index[e.index] = at;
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
        if (!std::binary_search(run.bare_roots.begin(), run.bare_roots.end(), e)) marks.add(f.position(e), Marks::kSeed);
    run.bare_roots = std::move(bare);
}

// Writes Global from Local down every hierarchy, reaching only what can have
// changed: roots always (an entity that lost its parent leaves no tick
// either); below them a child whose parent's value changed or that is marked.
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
    marks.begin();
    const Coverage coverage = covers_since<Local>(world, which);
    PropagationRun& run = world.resource_mut<PropagationRuns>().*which;
    refresh_forest<Local, Global>(world, run, marks);
    const Forest& forest = run.forest;
    std::vector<std::uint8_t>& stale = run.stale;
    bool full = !coverage.counts;
    if (coverage.window) {
        // When most locals changed, everything is walked anyway and seeding
        // each of them would only cost a walk up its ancestors. The changed
        // ones are found in one pass, for both the count and the seeds, in
        // the storage's order (runs of unchanged chunks skipped at once),
        // each taken to its forest position; the seeds' marks do not depend
        // on their order.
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
                for (std::uint32_t p : changed_locals) marks.seed_at(forest, p, Marks::kSeed);
        }
        for (Entity e : world.query<Entity>(Changed<Parent>{})) marks.seed(forest, e, Marks::kSeed);
        for (Entity e : world.query<Entity>(Changed<Global>{})) marks.seed(forest, e, Marks::kUnknown);
        for (Entity e : world.query<Entity>(Added<Local>{})) marks.seed(forest, e, Marks::kUnknown);
        for (Entity e : hold)
            if (const std::uint32_t p = forest.position(e); p != Forest::kNone) marks.add(p, Marks::kHold);
        // What was held before and is not now gets remade, even where
        // nothing above it moves again.
        for (Entity e : run.stale_list) {
            const std::uint32_t p = forest.position(e);
            if (p != Forest::kNone && e.index < stale.size() && stale[e.index] != 0 && (marks.bits(p) & Marks::kHold) == 0)
                marks.seed(forest, e, Marks::kUnknown);
        }
    }
    std::vector<Entity> held_now;
    auto* locals = world.storage_if<Local>();
    auto* globals = world.storage_if<Global>();
    const Tick now = world.current_tick();
    // The ancestors of the position being made that have children, with the
    // value each passes on.
    struct Up {
        std::uint32_t at;
        State value;
        bool changed;
    };
    thread_local std::vector<Up> up;
    up.clear();
    const auto n = static_cast<std::uint32_t>(forest.nodes.size());
    for (std::uint32_t i = 0; i < n;) {
        const Forest::Node& node = forest.nodes[i];
        const std::uint64_t bits = marks.bits(i);
        State parent = identity;
        bool parent_changed = false;
        if (node.parent != Forest::kNone) {
            while (up.back().at != node.parent) up.pop_back();
            parent = up.back().value;
            parent_changed = up.back().changed;
            if (!parent_changed && bits == 0) {
                i = node.end;
                continue;
            }
        } else {
            up.clear();
        }
        State mine = parent;
        // Without a Local the entity passes its parent's value on.
        bool changed = full || parent_changed || (bits & (Marks::kSeed | Marks::kUnknown)) != 0;
        if (node.local != Forest::kNone) {
            mine = compute(locals->data[node.local], parent);
            // Without a stored value, what the children were made from is unknown too.
            bool written = true;
            if (node.global != Forest::kNone) {
                Global& g = globals->data[node.global];
                written = !(g == Global{mine});
                if (written) {
                    g = Global{mine};
                    globals->mark(node.global, now);
                }
            }
            changed = written || full || (bits & Marks::kUnknown) != 0;
        }
        const std::uint32_t index = node.e.index;
        const bool cut = (bits & Marks::kHold) != 0 && (bits & Marks::kPath) == 0;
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
        if (node.end != i + 1) up.push_back({i, mine, changed});
        ++i;
    }
    for (Entity e : run.stale_list)
        if (e.index < stale.size() && stale[e.index] != 0) held_now.push_back(e);
    std::sort(held_now.begin(), held_now.end());
    held_now.erase(std::unique(held_now.begin(), held_now.end()), held_now.end());
    run.stale_list = std::move(held_now);
}

}  // namespace

void propagate_transforms(World& world) {
    std::vector<Entity> hold;
    if (auto h = world.get_resource_mut<TransformHold>(); h && !h->entities.empty()) hold = std::exchange(h->entities, {});
    propagate_changes<Transform, GlobalTransform>(
        world, &PropagationRuns::transforms, glm::mat4(1.0f),
        [](const Transform& t, const glm::mat4& parent) { return affine_product(parent, t.compute_matrix()); },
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
        if (const Transform* t = world.get<Transform>(*it)) base = affine_product(base, t->compute_matrix());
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
            mine = affine_product(v.parent, t->compute_matrix());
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
