#pragma once
// Component storage: one sparse set per component type (entity index ->
// dense row), with the rows kept in spawn order and a change tick and an
// added tick per row; resources are boxed by type.
//
// Change filters cost per change, not per entity. Beside the packed tick
// columns each storage keeps two ticks per chunk of 16 rows: a summary, the
// newest change tick of any of its rows (an upper bound), and a floor, a tick
// every row of the chunk was changed at or after (a lower bound). A row's
// change tick is the larger of its own and its chunk's floor. A pass that
// writes a whole chunk through T& stamps the floor once instead of 16 row
// ticks; a Mut or a single write stamps the row. A query filtered by
// Changed<T> or Added<T> and driven by T's storage skips each chunk whose
// summary is not newer than the system's last run, takes a chunk whole when
// its floor is newer (Changed only). Each chunk also knows which of its rows
// hold the summary tick and a tick no other row is newer than (ChunkRows):
// when that tick is not newer than the system's last run, Changed takes the
// changed rows from those bits without reading a row tick. Otherwise it tests
// the row ticks, before it looks at any other term. An added tick never
// exceeds its row's change tick, so the one summary serves both filters.
// The storage's newest tick bounds every row's: a filtered pass over a
// storage with nothing newer than the system's last run stops at once.
// Every write of a change tick goes through mark()/mark_rows() (or a Mut
// holding the row tick and its chunk's), which keep the summary and the
// newest tick upper bounds and the chunk's rows exact; floors are folded into
// the rows and all of it is rebuilt exactly whenever maintain() moves rows.
// Plain queries never read the summary.

#include <algorithm>
#include <bit>
#include <cstring>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "engine/ecs/change.hpp"
#include "engine/ecs/entity.hpp"

namespace engine {

// ---------------------------------------------------------------- storage ---

namespace detail {

inline constexpr std::uint32_t kNoPos = 0xFFFFFFFFu;

struct EntityMeta {
    std::uint32_t generation = 0;
    bool alive = false;
    bool reserved = false;
    std::uint64_t serial = 0;     // spawn order
    std::uint32_t order_pos = 0;  // position in the world's spawn-order list
};

std::size_t next_component_id();
std::size_t next_resource_id();

// Types are named plainly: get<const Pos> would otherwise be a different, empty storage.
template <class T>
std::size_t component_id() {
    static_assert(std::is_same_v<T, std::remove_cvref_t<T>>, "name the plain component type (no const or &)");
    static const std::size_t id = next_component_id();
    return id;
}
template <class T>
std::size_t resource_id() {
    static_assert(std::is_same_v<T, std::remove_cvref_t<T>>, "name the plain resource type (no const or &)");
    static const std::size_t id = next_resource_id();
    return id;
}

[[noreturn]] void missing_resource(const char* type_name);

struct StorageBase {
    virtual ~StorageBase() = default;
    virtual bool remove(Entity e) = 0;
    // Compacts away removed entries and restores spawn order where inserts broke
    // it; a no-op while a query iterates the storage.
    virtual void maintain() = 0;

    std::uint32_t find(Entity e) const {
        if (e.index >= sparse.size()) return kNoPos;
        const std::uint32_t p = sparse[e.index];
        if (p == kNoPos || entities[p] != e) return kNoPos;
        return p;
    }
    // find(e), trying row i first: storages that hold the same entities keep
    // them at the same rows (each in spawn order), so the row a query drives
    // from is most often e's row here too, and the sparse lookup is skipped.
    std::uint32_t find_near(Entity e, std::size_t i) const {
        if (i < entities.size() && entities[i] == e) return static_cast<std::uint32_t>(i);
        return find(e);
    }
    bool contains(Entity e) const { return find(e) != kNoPos; }

    // Whether `other` holds exactly our entities at the same rows, none
    // removed, so a query can use one row number for both. The rows compared
    // equal stay proven until either storage removes or moves a row, so each
    // row is compared once after it was appended, not once per query.
    bool same_rows(StorageBase& other) {
        if (&other == this) return true;
        if (tombstones != 0 || other.tombstones != 0 || entities.size() != other.entities.size()) return false;
        SameRows& proof = other.same_rows_proof;
        if (proof.with != this || proof.with_moves != moves || proof.own_moves != other.moves) {
            proof = {this, moves, other.moves, 0, false};
        }
        if (proof.differ) return false;
        const std::size_t n = entities.size();
        if (proof.rows < n) {
            static_assert(std::has_unique_object_representations_v<Entity>);
            proof.differ = std::memcmp(entities.data() + proof.rows, other.entities.data() + proof.rows,
                                       (n - proof.rows) * sizeof(Entity)) != 0;
            if (proof.differ) return false;
            proof.rows = n;
        }
        return true;
    }
    std::size_t size() const { return entities.size() - tombstones; }
    bool needs_compaction() const { return tombstones > 64 && tombstones * 4 > entities.size(); }

    static constexpr unsigned kChunkShift = 4;  // 16 rows per summary entry
    static constexpr std::size_t kChunkRows = std::size_t{1} << kChunkShift;

    // Stamps row p changed at t.
    void mark(std::uint32_t p, Tick t) {
        raise(newest, t);
        changed[p] = t;
        chunk_rows[p >> kChunkShift].mark(chunk_changed[p >> kChunkShift], row_bit(p), t);
    }
    static std::uint32_t row_bit(std::uint32_t p) { return std::uint32_t{1} << (p & (kChunkRows - 1)); }
    ChunkRows* rows_of(std::uint32_t p) { return &chunk_rows[p >> kChunkShift]; }
    // Stamps rows [lo, hi) changed at t: whole chunks through their floor.
    // Out of line: a pass calls it once per chunk, and the loop stays small.
    void mark_rows(std::size_t lo, std::size_t hi, Tick t);
    // Row p's change tick.
    Tick changed_at(std::uint32_t p) const { return std::max(changed[p], chunk_floor[p >> kChunkShift]); }
    // Row p's own change tick, with its chunk's floor folded in, for a handle
    // that reads and writes it in place.
    Tick* row_tick(std::uint32_t p) {
        const Tick floor = chunk_floor[p >> kChunkShift];
        if (changed[p] < floor) changed[p] = floor;
        return &changed[p];
    }
    Tick* chunk_tick(std::uint32_t p) { return &chunk_changed[p >> kChunkShift]; }
    static void raise(Tick& summary, Tick t) {
        if (summary < t) summary = t;
    }

    // The first row in [i, end) whose tick in `ticks` (changed or added) is
    // newer than `since`; end when there is none. `floors` says whether the
    // chunk floors count, as they do for change ticks.
    std::size_t next_newer(const std::vector<Tick>& ticks, bool floors, std::size_t i, std::size_t end,
                           Tick since) const {
        // Nothing in the storage changed since: no chunk to look at.
        if (newest <= since) return end;
        const Tick* t = ticks.data();
        const Tick* chunks = chunk_changed.data();
        while (i < end) {
            std::size_t c = i >> kChunkShift;
            if (chunks[c] <= since) {
                // Skip the run of unchanged chunks in one tight walk.
                const std::size_t last = (end - 1) >> kChunkShift;
                do {
                    ++c;
                } while (c <= last && chunks[c] <= since);
                if (c > last) return end;
                i = c << kChunkShift;
            }
            if (floors) {
                if (chunk_floor[c] > since) return i;
                if (chunk_rows[c].others <= since) {
                    // The changed rows are those at the chunk's newest tick.
                    const std::size_t base = c << kChunkShift;
                    const std::uint32_t left = chunk_rows[c].rows & (~std::uint32_t{0} << (i - base));
                    if (left != 0) return std::min(end, base + static_cast<std::size_t>(std::countr_zero(left)));
                    i = base + kChunkRows;
                    continue;
                }
            }
            for (const std::size_t stop = std::min(end, (c + 1) << kChunkShift); i < stop; ++i) {
                if (t[i] > since) return i;
            }
        }
        return end;
    }

    // What a reader that kept row numbers of this storage checks them by:
    // rows stay where they were while the storage is the same object and
    // neither removed nor moved a row (appends leave rows in place, but add
    // some it has not read).
    struct Shape {
        const StorageBase* storage = nullptr;
        std::uint64_t moves = 0;
        std::size_t rows = 0;
        friend bool operator==(const Shape&, const Shape&) = default;
    };
    Shape shape() const { return {this, moves, entities.size()}; }
    static Shape shape_of(const StorageBase* s) { return s != nullptr ? s->shape() : Shape{}; }
    // Whether a row may have been written at or after t: never false after
    // a write, possibly true without one (the storage-wide bound, O(1)).
    bool changed_since(Tick t) const { return newest >= t; }

    std::vector<std::uint32_t> sparse;  // entity index -> dense position
    std::vector<Entity> entities;       // dense, null where removed
    std::vector<Tick> added;
    std::vector<Tick> changed;
    std::vector<Tick> chunk_changed;  // newest change tick of each chunk of rows
    std::vector<Tick> chunk_floor;    // every row of the chunk changed at or after this
    std::vector<ChunkRows> chunk_rows;  // which rows of each chunk hold its newest tick
    Tick newest = 0;                    // the newest change tick of any row
    std::size_t tombstones = 0;
    std::uint64_t moves = 0;  // counts removals and moves of rows (appends leave it)

    // A query that reads this storage at the driver's rows watches it: a row
    // removed or moved meanwhile zeroes the watcher's `stop`, so the query
    // checks one bound per row instead of every storage it reads.
    struct RowWatch {
        RowWatch* next = nullptr;
        std::size_t* stop = nullptr;
    };
    void watch(RowWatch& w) {
        w.next = watchers;
        watchers = &w;
    }
    void unwatch(RowWatch& w) {
        for (RowWatch** p = &watchers; *p != nullptr; p = &(*p)->next) {
            if (*p == &w) {
                *p = w.next;
                return;
            }
        }
    }
    std::uint64_t tail_serial = 0;
    bool unsorted = false;
    int locks = 0;                                   // queries iterating this storage; no compaction meanwhile
    const std::vector<EntityMeta>* metas = nullptr;  // the world's, for spawn order

    bool wants_maintain() const {
        return locks == 0 && (unsorted || needs_compaction() || (tombstones > 0 && tombstones == entities.size()));
    }
    // Drops removed rows and restores spawn order where inserts broke it, for
    // everything but the values: returns, for each new row, the old row its
    // value must come from. Out of line, so each component type compiles only
    // the value moves.
    std::vector<std::uint32_t> reorder_rows();

private:
    RowWatch* watchers = nullptr;
    struct SameRows {
        const StorageBase* with = nullptr;
        std::uint64_t with_moves = 0;
        std::uint64_t own_moves = 0;
        std::size_t rows = 0;  // rows [0, rows) hold the same entities in both
        bool differ = false;   // a later row differs
    };
    SameRows same_rows_proof;  // the last same_rows() answer about this storage

protected:
    // Rows were removed or moved: every watching query leaves its shared-row path.
    void rows_moved() {
        ++moves;
        rows_relocating();
    }
    // The columns are about to be reallocated: the rows keep their numbers,
    // but a query that kept where they start must leave its shared-row path.
    void rows_relocating() {
        for (RowWatch* w = watchers; w != nullptr; w = w->next) *w->stop = 0;
    }
    // New row at the end, stamped added and changed at t.
    void push_ticks(Tick t) {
        raise(newest, t);
        if ((changed.size() & (kChunkRows - 1)) == 0) {
            chunk_changed.push_back(t);
            chunk_floor.push_back(0);
            chunk_rows.push_back({0, 1});
        } else {
            chunk_rows.back().mark(chunk_changed.back(), row_bit(static_cast<std::uint32_t>(changed.size())), t);
        }
        added.push_back(t);
        changed.push_back(t);
    }
    // Folds the chunk floors into the rows, before rows move.
    void fold_floors() {
        for (std::size_t i = 0; i < changed.size(); ++i) row_tick(static_cast<std::uint32_t>(i));
    }
    // Exact summary, no floors, after rows moved.
    void rebuild_chunks() {
        const std::size_t chunks = (changed.size() + kChunkRows - 1) >> kChunkShift;
        chunk_changed.assign(chunks, 0);
        chunk_floor.assign(chunks, 0);
        chunk_rows.assign(chunks, ChunkRows{});
        for (std::size_t i = 0; i < changed.size(); ++i) raise(chunk_changed[i >> kChunkShift], changed[i]);
        for (std::size_t i = 0; i < changed.size(); ++i) {
            ChunkRows& r = chunk_rows[i >> kChunkShift];
            if (changed[i] == chunk_changed[i >> kChunkShift]) {
                r.rows |= row_bit(static_cast<std::uint32_t>(i));
            } else {
                r.others = std::max(r.others, changed[i]);
            }
        }
    }
};

template <class T>
struct Storage final : StorageBase {
    std::vector<T> data;

    // The value at row p, marked changed when written through.
    Mut<T> mut_at(std::uint32_t p, Tick last_run, Tick this_run) {
        return Mut<T>(&data[p], row_tick(p), chunk_tick(p), rows_of(p), row_bit(p), &newest, added[p], last_run,
                      this_run);
    }

    // Inserts or overwrites; returns true when the component is new on e.
    bool insert(Entity e, std::uint64_t serial, T&& value, Tick tick) {
        const std::uint32_t p = find(e);
        if (p != kNoPos) {
            data[p] = std::move(value);
            mark(p, tick);
            return false;
        }
        if (e.index >= sparse.size()) sparse.resize(static_cast<std::size_t>(e.index) + 1, kNoPos);
        // A query walking the rows keeps where they start.
        if (entities.size() == entities.capacity() || data.size() == data.capacity()) rows_relocating();
        sparse[e.index] = static_cast<std::uint32_t>(entities.size());
        entities.push_back(e);
        data.push_back(std::move(value));
        push_ticks(tick);
        if (serial < tail_serial) {
            unsorted = true;
        } else {
            tail_serial = serial;
        }
        return true;
    }

    std::optional<T> take(Entity e) {
        const std::uint32_t p = find(e);
        if (p == kNoPos) return std::nullopt;
        std::optional<T> out(std::move(data[p]));
        erase_at(e, p);
        return out;
    }

    bool remove(Entity e) override {
        const std::uint32_t p = find(e);
        if (p == kNoPos) return false;
        {
            // Release what the value owns now; the moved-from husk stays until compaction.
            [[maybe_unused]] T gone(std::move(data[p]));
        }
        erase_at(e, p);
        return true;
    }

    void maintain() override {
        if (!wants_maintain()) return;
        fold_floors();
        rows_moved();
        const bool in_order = !unsorted;
        const std::vector<std::uint32_t> rows = reorder_rows();
        if (in_order) {
            // Order is intact: squeeze out the holes in place.
            for (std::size_t w = 0; w < rows.size(); ++w) {
                if (rows[w] != w) data[w] = std::move(data[rows[w]]);
            }
            data.erase(data.begin() + static_cast<std::ptrdiff_t>(rows.size()), data.end());
            return;
        }
        std::vector<T> moved;
        moved.reserve(rows.size());
        for (std::uint32_t p : rows) moved.push_back(std::move(data[p]));
        data.swap(moved);
    }

private:
    void erase_at(Entity e, std::uint32_t p) {
        entities[p] = Entity::null();
        rows_moved();
        sparse[e.index] = kNoPos;
        ++tombstones;
        // Keep churned storages bounded even when nothing queries them.
        if (locks == 0 && (needs_compaction() || tombstones == entities.size())) maintain();
    }
};

struct ResourceBase {
    virtual ~ResourceBase() = default;
    Tick added = 0;
    Tick changed = 0;
};

template <class T>
struct ResourceBox final : ResourceBase {
    template <class... A>
    explicit ResourceBox(A&&... a) : value(std::forward<A>(a)...) {}
    T value;
};

}  // namespace detail
}  // namespace engine
