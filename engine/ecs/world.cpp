/*
 * Gives out and recycles entity ids, keeps parent links consistent, and advances the ticks behind
 * change detection. An id goes from allocate_entity, by way of activate_reserved if it was only
 * reserved, to free_entity, which empties its storages and may reuse the index under a higher
 * generation. Storage rows are sorted by spawn serial, while spawn_order_ holds the ids in that
 * same order with null holes. Parent and Children mirror each other, so links change through
 * add_child and unlink_from_parent. Each begin_system needs its end_system before queued commands
 * are applied.
 */
#include "engine/ecs/world.hpp"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <spdlog/spdlog.h>

#include "engine/ecs/commands.hpp"
#include "engine/ecs/components.hpp"

namespace engine {

std::string to_string(Entity e) {
    if (e.is_null()) return "null";
    return std::to_string(e.index) + "v" + std::to_string(e.generation);
}

namespace detail {

// Atomic: a type's first use may come from any thread (its id is a function-local static).
std::size_t next_component_id() {
    static std::atomic<std::size_t> next{0};
    return next.fetch_add(1);
}

std::size_t next_resource_id() {
    static std::atomic<std::size_t> next{0};
    return next.fetch_add(1);
}

// Must not return: resource() dereferences its pointer right after this call.
void missing_resource(const char* type_name) {
    spdlog::critical("resource {} is missing", type_name);
    std::fprintf(stderr, "resource %s is missing\n", type_name);
    std::abort();
}

// Whole chunks are stamped through their floor, the rows of a partial one each.
void StorageBase::mark_rows(std::size_t lo, std::size_t hi, Tick t) {
    if (lo < hi) raise(newest, t);
    while (lo < hi) {
        const std::size_t c = lo >> kChunkShift;
        const std::size_t chunk_end = (c + 1) << kChunkShift;
        // If a chunk had 16 rows, the range 10 to 40 (end excluded) would mark 10-15 singly, 16-31
        // as a whole and 32-39 singly.
        if ((lo & (kChunkRows - 1)) == 0 && chunk_end <= hi) {
            chunk_floor[c] = std::max(chunk_floor[c], t);
            ChunkRows& rows = chunk_rows[c];
            if (t >= chunk_changed[c]) {
                chunk_changed[c] = t;
                rows = {0, (std::uint32_t{1} << kChunkRows) - 1};
            } else {
                // Rows at the newest tick stay there; the others are now at least t.
                rows.others = std::max(rows.others, t);
            }
            lo = chunk_end;
            continue;
        }
        for (const std::size_t stop = std::min(hi, chunk_end); lo < stop; ++lo) {
            mark(static_cast<std::uint32_t>(lo), t);
        }
    }
}

// Drops tombstones and restores serial order if needed. The result gives the old row for each new
// one, so component values can be moved the same way: rows A (serial 5), null, B (serial 3) give
// {2, 0} when unsorted.
std::vector<std::uint32_t> StorageBase::reorder_rows() {
    std::vector<std::uint32_t> rows;
    rows.reserve(entities.size() - tombstones);
    for (std::uint32_t i = 0; i < entities.size(); ++i) {
        if (!entities[i].is_null()) rows.push_back(i);
    }
    if (unsorted) {
        std::stable_sort(rows.begin(), rows.end(), [&](std::uint32_t a, std::uint32_t b) {
            return (*metas)[entities[a].index].serial < (*metas)[entities[b].index].serial;
        });
    }
    std::vector<Entity> ne;
    std::vector<Tick> na, nc;
    ne.reserve(rows.size());
    na.reserve(rows.size());
    nc.reserve(rows.size());
    for (std::uint32_t p : rows) {
        sparse[entities[p].index] = static_cast<std::uint32_t>(ne.size());
        ne.push_back(entities[p]);
        na.push_back(added[p]);
        nc.push_back(changed[p]);
    }
    entities.swap(ne);
    added.swap(na);
    changed.swap(nc);
    rebuild_chunks();
    tombstones = 0;
    if (unsorted) {
        unsorted = false;
        // The last row now has the highest serial. Zero suits an empty storage because serials
        // start at 1.
        tail_serial = entities.empty() ? 0 : (*metas)[entities.back().index].serial;
    }
    return rows;
}
}  // namespace detail

World::World() : commands_(std::make_unique<Commands>(*this)) {
    // Until the first propagation a new entity's world transform is its local one
    // (exact for roots), and it counts as visible.
    add_required(detail::component_id<Transform>(), [](World& w, Entity e) {
        // Runs only when Transform is new on the entity. A GlobalTransform inserted earlier is
        // kept, and one inserted later overwrites this default.
        if (!w.has<GlobalTransform>(e)) w.insert_one(e, GlobalTransform::from(*w.get<Transform>(e)));
    });
    require_component<Visibility, InheritedVisibility>();
}

World::~World() = default;

Entity World::allocate_entity(bool reserved) {
    std::uint32_t index;
    if (!free_.empty()) {
        index = free_.back();
        free_.pop_back();
    } else {
        index = static_cast<std::uint32_t>(metas_.size());
        metas_.emplace_back();
    }
    detail::EntityMeta& m = metas_[index];
    m.alive = !reserved;
    m.reserved = reserved;
    // A reused index still gets a fresh serial, so the new entity sorts last instead of taking the
    // old one's place.
    m.serial = next_serial_++;
    m.order_pos = static_cast<std::uint32_t>(spawn_order_.size());
    const Entity e{index, m.generation};
    spawn_order_.push_back(e);
    if (!reserved) ++alive_count_;
    return e;
}

// Serial and spawn-order slot stay as reserved, so the entity is ordered by when its id was handed
// out, not by when it became alive.
bool World::activate_reserved(Entity e) {
    if (e.index >= metas_.size()) return false;
    detail::EntityMeta& m = metas_[e.index];
    if (!m.reserved || m.generation != e.generation) return false;
    m.reserved = false;
    m.alive = true;
    ++alive_count_;
    return true;
}

// The caller must pass a live entity, since the generation is not checked and alive_count_ drops
// unconditionally.
void World::free_entity(Entity e) {
    detail::EntityMeta& m = metas_[e.index];
    for (auto& s : storages_) {
        if (s) s->remove(e);
    }
    if (m.order_pos < spawn_order_.size() && spawn_order_[m.order_pos] == e) {
        spawn_order_[m.order_pos] = Entity::null();
        ++spawn_order_holes_;
        maintain_spawn_order();
    }
    m.alive = false;
    m.reserved = false;
    --alive_count_;
    // An index whose generation would wrap is retired, so old ids stay dead.
    if (m.generation == 0xFFFFFFFFu) return;
    ++m.generation;
    free_.push_back(e.index);
}

void World::maintain_spawn_order() {
    if (spawn_order_locks_ > 0) return;
    // With 65 holes, 260 slots are left alone (65 * 4 = 260), but 259 are compacted to 194.
    if (spawn_order_holes_ <= 64 || spawn_order_holes_ * 4 <= spawn_order_.size()) return;
    std::size_t w = 0;
    for (Entity e : spawn_order_) {
        if (e.is_null()) continue;
        metas_[e.index].order_pos = static_cast<std::uint32_t>(w);
        spawn_order_[w++] = e;
    }
    spawn_order_.resize(w);
    spawn_order_holes_ = 0;
}

void World::unlink_from_parent(Entity child) {
    auto* parents = storage_if<Parent>();
    if (parents == nullptr) return;
    const std::uint32_t p = parents->find(child);
    if (p == detail::kNoPos) return;
    // Copied out before the removal below, which may disturb the Parent row.
    const Entity parent = parents->data[p].get();
    parents->remove(child);
    auto* children = storage_if<Children>();
    if (children == nullptr) return;
    const std::uint32_t c = children->find(parent);
    if (c == detail::kNoPos) return;
    auto& list = children->data[c].list_;
    list.erase(std::remove(list.begin(), list.end(), child), list.end());
    children->mark(c, current_tick());
    // An empty list is dropped, so having Children means having at least one child.
    if (list.empty()) children->remove(parent);
}

bool World::despawn(Entity e) {
    if (!alive(e)) return false;
    unlink_from_parent(e);
    if (!has<Children>(e)) {
        free_entity(e);
        return true;
    }
    // Collect the subtree first: freeing changes the Children storage.
    std::vector<Entity> doomed{e};
    // The list grows as it is walked, hence the index. A with children B and C, and D under B,
    // gives A, B, C, D.
    for (std::size_t i = 0; i < doomed.size(); ++i) {
        if (const Children* c = get<Children>(doomed[i])) {
            for (Entity child : *c) {
                if (alive(child)) doomed.push_back(child);
            }
        }
    }
    for (Entity d : doomed) {
        if (alive(d)) free_entity(d);
    }
    return true;
}

void World::despawn_descendants(Entity e) {
    if (!alive(e)) return;
    const Children* c = get<Children>(e);
    if (c == nullptr) return;
    // A copy is needed because each despawn erases the child from the parent's own list.
    const std::vector<Entity> kids(c->begin(), c->end());
    for (Entity child : kids) despawn(child);
}

bool World::add_child(Entity parent, Entity child) {
    if (!alive(parent) || !alive(child) || parent == child) return false;
    // Refuses cycles: with A above B above C, add_child(C, A) climbs from C through B to A and
    // fails.
    for (Entity a = parent; !a.is_null(); a = parent_of(a)) {
        if (a == child) return false;
    }
    // An existing child keeps its place in the list, and nothing is marked changed.
    if (parent_of(child) == parent) return true;
    unlink_from_parent(child);
    const Tick t = current_tick();
    storage<Parent>().insert(child, metas_[child.index].serial, Parent(parent), t);
    auto& children = storage<Children>();
    // Looked up only after the unlink, which can remove another parent's Children row and so move
    // this one.
    const std::uint32_t c = children.find(parent);
    if (c == detail::kNoPos) {
        Children list;
        list.list_.push_back(child);
        children.insert(parent, metas_[parent.index].serial, std::move(list), t);
    } else {
        children.data[c].list_.push_back(child);
        children.mark(c, t);
    }
    return true;
}

bool World::remove_parent(Entity child) {
    if (!alive(child) || parent_of(child).is_null()) return false;
    unlink_from_parent(child);
    return true;
}

void World::update_messages() {
    for (auto update : message_updaters_) update(*this);
}

Commands& World::commands() { return *commands_; }

void World::apply_commands() { commands_->apply(); }

// From change_tick_ 5 the run gets tick 6, and end_system moves on to 7. A write made between runs
// is stamped 7 and is newer than a last run of 6, while the system's own writes at 6 are not. Runs
// cannot nest, as there is one this_run_ and one in_system_ flag.
Tick World::begin_system(Tick system_last_run) {
    this_run_ = ++change_tick_;
    last_run_ = system_last_run;
    in_system_ = true;
    return this_run_;
}

void World::end_system() {
    in_system_ = false;
    last_run_ = outside_last_run_;
    // Writes made between systems get a tick after this run's.
    ++change_tick_;
}

void World::clear_trackers() {
    // Everything written so far has at most this tick, and the increment below makes later writes
    // newer. During a run last_run_ is left alone, and end_system picks up the new value.
    outside_last_run_ = change_tick_;
    if (!in_system_) last_run_ = outside_last_run_;
    ++change_tick_;
}

void Commands::apply() {
    // A command that calls apply again returns here, and the outer loop reaches whatever it
    // queued.
    if (applying_) return;
    applying_ = true;
    for (std::size_t i = 0; i < commands_.size(); ++i) {
        // Commands may queue more; the vector may grow under us, the command object does not move.
        Command* c = commands_[i].get();
        c->apply(*world_);
    }
    commands_.clear();
    applying_ = false;
}

}  // namespace engine
