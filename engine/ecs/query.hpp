#pragma once
// Queries: the filters (With, Without, Changed, Added, Or), the terms a query
// yields (Entity, references, Mut/Ref, optional pointers, Has) and iteration
// in spawn order. Include engine/ecs/world.hpp; this layer needs the World.

#include <array>
#include <cstddef>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "engine/ecs/world.hpp"

namespace engine {

// ---------------------------------------------------------------- filters ---

// Entity has every listed component.
template <class... Ts>
struct With {};
// Entity has none of the listed components.
template <class... Ts>
struct Without {};
// T was written (or added) since the running system's previous run.
template <class T>
struct Changed {};
// T was added since the running system's previous run.
template <class T>
struct Added {};
// Any of the filters holds.
template <class... Fs>
struct Or {};

// Query term yielding whether the entity has T (never filters).
template <class T>
struct Has {};

namespace detail {

struct QueryTicks {
    Tick last_run;
    Tick this_run;
};

template <class Q>
struct Term;
template <class F>
struct Filter;

// A storage's tick column (changed or added) that a query may skip along.
using TickColumn = std::vector<Tick> StorageBase::*;

}  // namespace detail

// ------------------------------------------------------------ query terms ---

namespace detail {

template <>
struct Term<Entity> {
    using Item = Entity;
    static constexpr bool kRowTerm = true;
    bool init(World&) { return true; }
    StorageBase* driver() { return nullptr; }
    StorageBase* row_storage() { return nullptr; }
    void match_row(std::size_t) {}
    void lock(int d) { (void)d; }
    bool match(Entity, const StorageBase*, std::size_t) { return true; }
    Item fetch(Entity e, const QueryTicks&) { return e; }
    // At shared rows the query's iterator keeps `Rows` and reads row i through it.
    using Rows = const Entity*;
    Rows rows(const std::vector<Entity>& list) { return list.data(); }
    static Item at_row(Rows r, std::size_t i, const QueryTicks&) { return r[i]; }
};

template <class T>
struct RequiredTerm {
    Storage<T>* s = nullptr;
    std::uint32_t pos = kNoPos;
    bool init(World& w) {
        s = w.storage_if<T>();
        return s != nullptr;
    }
    static constexpr bool kRowTerm = true;
    StorageBase* driver() { return s; }
    StorageBase* row_storage() { return s; }
    // Our storage holds the driver's entities at the driver's rows.
    void match_row(std::size_t i) { pos = static_cast<std::uint32_t>(i); }
    void lock(int d) {
        if (s) s->locks += d;
    }
    // i is the position in the driving storage: no lookup needed when that is ours.
    bool match(Entity e, const StorageBase* driving, std::size_t i) {
        if (driving == s) {
            pos = static_cast<std::uint32_t>(i);
            return true;
        }
        pos = s->find_near(e, i);
        return pos != kNoPos;
    }
};

template <class T>
struct Term<const T&> : RequiredTerm<T> {
    using Item = const T&;
    Item fetch(Entity, const QueryTicks&) { return this->s->data[this->pos]; }
    using Rows = const T*;
    Rows rows(const std::vector<Entity>&) { return this->s->data.data(); }
    static Item at_row(Rows r, std::size_t i, const QueryTicks&) { return r[i]; }
};

template <class T>
struct Term<T&> : RequiredTerm<T> {
    static_assert(!std::is_same_v<T, Parent> && !std::is_same_v<T, Children>, "hierarchy links are read-only");
    using Item = T&;
    // Rows are stamped a run at a time: a pass over whole chunks stamps one
    // floor per 16 rows. The run still open is stamped when the query ends.
    Item fetch(Entity, const QueryTicks& t) {
        const std::uint32_t p = this->pos;
        if (p != hi_) [[unlikely]] {
            flush(t);
            lo_ = p;
        }
        // From p, not from the old hi_: no chain through memory from row to row.
        hi_ = p + 1;
        if ((hi_ & (StorageBase::kChunkRows - 1)) == 0) [[unlikely]] flush(t);
        return this->s->data[p];
    }
    void flush(const QueryTicks& t) {
        // A single row, as a filtered pass mostly hands out, is stamped in place.
        if (lo_ + 1 == hi_) {
            this->s->mark(lo_, t.this_run);
        } else if (lo_ < hi_) {
            this->s->mark_rows(lo_, hi_, t.this_run);
        }
        lo_ = hi_;
    }
    // At shared rows the query's iterator stamps the rows it handed out (stamp_rows).
    using Rows = T*;
    Rows rows(const std::vector<Entity>&) { return this->s->data.data(); }
    static Item at_row(Rows r, std::size_t i, const QueryTicks&) { return r[i]; }
    void stamp_rows(std::size_t lo, std::size_t hi, const QueryTicks& t) { this->s->mark_rows(lo, hi, t.this_run); }

private:
    // Rows [lo_, hi_) were handed out and are not stamped yet. Row numbers,
    // not sizes, so their stores leave the query's bounds in registers.
    std::uint32_t lo_ = 0;
    std::uint32_t hi_ = 0;
};

// A term whose item is a handle made per row (Mut, Ref): at shared rows the
// query's iterator keeps the term itself and asks it for row i.
template <class T, class Self>
struct HandleTerm : RequiredTerm<T> {
    using Rows = Self*;
    Rows rows(const std::vector<Entity>&) { return static_cast<Self*>(this); }
    static auto at_row(Rows r, std::size_t i, const QueryTicks& t) { return r->at(static_cast<std::uint32_t>(i), t); }
    auto fetch(Entity, const QueryTicks& t) { return static_cast<Self*>(this)->at(this->pos, t); }
};

template <class T>
struct Term<Mut<T>> : HandleTerm<T, Term<Mut<T>>> {
    using Item = Mut<T>;
    Item at(std::uint32_t p, const QueryTicks& t) {
        return this->s->mut_at(p, t.last_run, t.this_run);
    }
};

template <class T>
struct Term<Ref<T>> : HandleTerm<T, Term<Ref<T>>> {
    using Item = Ref<T>;
    Item at(std::uint32_t p, const QueryTicks& t) {
        auto* s = this->s;
        return Ref<T>(&s->data[p], s->changed_at(p), s->added[p], t.last_run);
    }
};

template <class T>
struct OptionalTerm {
    static constexpr bool kRowTerm = false;
    Storage<T>* s = nullptr;
    std::uint32_t pos = kNoPos;
    bool init(World& w) {
        s = w.storage_if<T>();
        return true;
    }
    StorageBase* driver() { return nullptr; }
    void lock(int d) {
        if (s) s->locks += d;
    }
    bool match(Entity e, const StorageBase*, std::size_t i) {
        pos = s ? s->find_near(e, i) : kNoPos;
        return true;
    }
};

template <class T>
struct Term<const T*> : OptionalTerm<T> {
    using Item = const T*;
    Item fetch(Entity, const QueryTicks&) { return this->pos == kNoPos ? nullptr : &this->s->data[this->pos]; }
};

template <class T>
struct Term<T*> : OptionalTerm<T> {
    static_assert(!std::is_same_v<T, Parent> && !std::is_same_v<T, Children>, "hierarchy links are read-only");
    using Item = T*;
    Item fetch(Entity, const QueryTicks& t) {
        if (this->pos == kNoPos) return nullptr;
        this->s->mark(this->pos, t.this_run);
        return &this->s->data[this->pos];
    }
};

template <class T>
struct Term<Has<T>> : OptionalTerm<T> {
    using Item = bool;
    Item fetch(Entity, const QueryTicks&) { return this->pos != kNoPos; }
};

// Terms whose rows the query's iterator stamps as runs.
template <class Q>
concept StampsRows = requires(Term<Q>& t, const QueryTicks& k) { t.stamp_rows(std::size_t{}, std::size_t{}, k); };

// Where the rows of each term start, for a query walking shared rows.
template <bool Walks, class... Qs>
struct RowsOf {
    using type = std::tuple<>;
};
template <class... Qs>
struct RowsOf<true, Qs...> {
    using type = std::tuple<typename Term<Qs>::Rows...>;
};

// ---- filters

template <class... Ts>
struct Filter<With<Ts...>> {
    std::tuple<Storage<Ts>*...> s{};
    bool init(World& w) {
        s = std::tuple<Storage<Ts>*...>{w.storage_if<Ts>()...};
        return std::apply([](auto*... p) { return ((p != nullptr) && ...); }, s);
    }
    void drivers(std::vector<StorageBase*>& out) {
        std::apply([&](auto*... p) { (out.push_back(p), ...); }, s);
    }
    void lock(int d) {
        std::apply([&](auto*... p) { ((p ? (void)(p->locks += d) : (void)0), ...); }, s);
    }
    bool match(Entity e, const QueryTicks&, const StorageBase*, std::size_t) {
        return std::apply([&](auto*... p) { return (p->contains(e) && ...); }, s);
    }
    TickColumn skip_column(const StorageBase*) const { return nullptr; }
};

template <class... Ts>
struct Filter<Without<Ts...>> {
    std::tuple<Storage<Ts>*...> s{};
    bool init(World& w) {
        s = std::tuple<Storage<Ts>*...>{w.storage_if<Ts>()...};
        return true;
    }
    void drivers(std::vector<StorageBase*>&) {}
    void lock(int d) {
        std::apply([&](auto*... p) { ((p ? (void)(p->locks += d) : (void)0), ...); }, s);
    }
    bool match(Entity e, const QueryTicks&, const StorageBase*, std::size_t) {
        return std::apply([&](auto*... p) { return ((p == nullptr || !p->contains(e)) && ...); }, s);
    }
    TickColumn skip_column(const StorageBase*) const { return nullptr; }
};

// Changed<T> and Added<T> differ only in which tick column they compare with
// the running system's last run. When T's storage drives the query, the query
// skips along that column (see StorageBase::next_newer) instead of visiting
// every row.
template <class T, TickColumn Ticks>
struct TickFilter {
    Storage<T>* s = nullptr;
    bool init(World& w) {
        s = w.storage_if<T>();
        return s != nullptr;
    }
    void drivers(std::vector<StorageBase*>& out) { out.push_back(s); }
    void lock(int d) {
        if (s) s->locks += d;
    }
    bool match(Entity e, const QueryTicks& t, const StorageBase* driving, std::size_t i) {
        const std::uint32_t p = driving == s ? static_cast<std::uint32_t>(i) : s->find_near(e, i);
        if (p == kNoPos) return false;
        if constexpr (Ticks == &StorageBase::changed) {
            return s->changed_at(p) > t.last_run;
        } else {
            return ((*s).*Ticks)[p] > t.last_run;
        }
    }
    TickColumn skip_column(const StorageBase* driving) const { return driving == s ? Ticks : nullptr; }
};

template <class T>
struct Filter<Changed<T>> : TickFilter<T, &StorageBase::changed> {};

template <class T>
struct Filter<Added<T>> : TickFilter<T, &StorageBase::added> {};

template <class... Fs>
struct Filter<Or<Fs...>> {
    std::tuple<Filter<Fs>...> parts;
    std::array<bool, sizeof...(Fs)> usable{};
    bool init(World& w) {
        bool any = false;
        std::size_t i = 0;
        std::apply([&](auto&... f) { ((usable[i] = f.init(w), any = any || usable[i], ++i), ...); }, parts);
        return any;
    }
    void drivers(std::vector<StorageBase*>&) {}
    void lock(int d) {
        std::size_t i = 0;
        std::apply([&](auto&... f) { ((usable[i] ? f.lock(d) : void(), ++i), ...); }, parts);
    }
    bool match(Entity e, const QueryTicks& t, const StorageBase*, std::size_t) {
        bool hit = false;
        std::size_t k = 0;
        std::apply([&](auto&... f) { ((hit = hit || (usable[k] && f.match(e, t, nullptr, 0)), ++k), ...); }, parts);
        return hit;
    }
    // Any branch may hold, so no single column bounds the matches.
    TickColumn skip_column(const StorageBase*) const { return nullptr; }
};

}  // namespace detail

// ------------------------------------------------------------------ query ---

// A view over the entities matching every term and filter, in spawn order.
// Range-for yields the single term's item, or a std::tuple of the items for
// several terms (use structured bindings). Build one per use; do not keep it
// across frames.
template <class... Qs, class... Fs>
class Query<detail::TypeList<Qs...>, detail::TypeList<Fs...>> {
    static_assert(sizeof...(Qs) > 0, "a query needs at least one term");

public:
    using Tuple = std::tuple<typename detail::Term<Qs>::Item...>;
    using Item = std::conditional_t<sizeof...(Qs) == 1, std::tuple_element_t<0, Tuple>, Tuple>;

private:
    // Queries the iterator walks row by row over shared rows, and whether
    // such a walk hands out rows that must be stamped.
    static constexpr bool kRowWalk = sizeof...(Fs) == 0 && (detail::Term<Qs>::kRowTerm && ...);
    static constexpr bool kStampsRows = kRowWalk && (detail::StampsRows<Qs> || ...);
    using Rows = typename detail::RowsOf<kRowWalk, Qs...>::type;

public:

    Query(World& world, Tick last_run, Tick this_run) : world_(&world), ticks_{last_run, this_run} {
        ok_ = std::apply([&](auto&... t) { return (t.init(world) && ...); }, terms_);
        ok_ = std::apply([&](auto&... f) { return (f.init(world) && ...); }, filters_) && ok_;
        if (!ok_) return;
        // Drive from the smallest storage every match must be in.
        // Filters come first so that a tie goes to a storage the filters would look up.
        std::vector<detail::StorageBase*> candidates;
        std::apply([&](auto&... f) { (f.drivers(candidates), ...); }, filters_);
        std::apply([&](auto&... t) { (push_driver(candidates, t.driver()), ...); }, terms_);
        for (detail::StorageBase* c : candidates) {
            if (c == nullptr) continue;
            if (driver_ == nullptr || c->size() < driver_->size()) driver_ = c;
        }
        if (driver_ != nullptr) {
            driver_->maintain();
            list_ = &driver_->entities;
            find_same_rows();
            // A Changed/Added filter on the driving storage lets iteration skip
            // the rows that did not change.
            std::apply([&](auto&... f) { ((skip_ = skip_ ? skip_ : f.skip_column(driver_)), ...); }, filters_);
        } else {
            world.maintain_spawn_order();
            list_ = &world.spawn_order();
            check_alive_ = true;
        }
        end_ = list_->size();
        lock(+1);
    }
    ~Query() {
        if (!ok_) return;
        std::apply(
            [&](auto&... t) {
                (
                    [&](auto& term) {
                        if constexpr (requires { term.flush(ticks_); }) term.flush(ticks_);
                    }(t),
                    ...);
            },
            terms_);
        if constexpr (kStampsRows) stamp_rows(run_lo_, run_hi_);
        unwatch();
        lock(-1);
    }
    Query(const Query&) = delete;
    Query& operator=(const Query&) = delete;

    // Without filters, over rows every storage holds at the driver's row, the
    // iterator walks the rows itself with where each term's rows start in
    // registers: nothing is looked up per row. The rows handed out through T&
    // are stamped as one run (whole chunks through their floor) when a row
    // out of the run is handed out or the query ends, a break included.
    class iterator {
    public:
        using value_type = Item;
        using difference_type = std::ptrdiff_t;
        iterator() = default;
        iterator(Query* q, std::size_t i) : q_(q), i_(i) { settle(); }

        Item operator*() const {
            if constexpr (kRowWalk) {
                if (shared_) [[likely]] {
                    if constexpr (kStampsRows) {
                        if (i_ != q_->run_hi_) [[unlikely]] q_->start_run(i_);
                        q_->run_hi_ = i_ + 1;
                    }
                    return q_->fetch_row(rows_, i_);
                }
            }
            return q_->fetch_current();
        }
        iterator& operator++() {
            ++i_;
            if constexpr (kRowWalk) {
                // shared_end_ only ever drops to 0, so a row below it is a shared row.
                if (i_ < q_->shared_end_) [[likely]] return *this;
            }
            settle();
            return *this;
        }
        friend bool operator==(const iterator& a, const iterator& b) { return a.i_ == b.i_; }

    private:
        friend class Query;
        struct AtEnd {};
        iterator(Query* q, std::size_t i, AtEnd) : q_(q), i_(i) {}
        void settle() {
            if constexpr (kRowWalk) {
                shared_ = i_ < q_->shared_end_;
                if (shared_) {
                    rows_ = q_->rows();
                    return;
                }
            }
            i_ = q_->next_match(i_);
        }
        Query* q_ = nullptr;
        std::size_t i_ = 0;
        bool shared_ = false;
        // Where each term's rows start, valid while rows stay shared: a
        // storage that removes, moves or reallocates rows ends the walk.
        Rows rows_{};
    };

    iterator begin() { return ok_ ? iterator(this, 0) : iterator{}; }
    iterator end() { return ok_ ? iterator(this, end_, typename iterator::AtEnd{}) : iterator{}; }

    // Calls f with the items of every match (unpacked for several terms).
    template <class F>
    void each(F&& f) {
        for (auto&& item : *this) {
            if constexpr (sizeof...(Qs) == 1) {
                f(item);
            } else {
                std::apply(f, item);
            }
        }
    }

    std::size_t count() {
        std::size_t n = 0;
        for (auto it = begin(), e = end(); it != e; ++it) ++n;
        return n;
    }
    bool empty() { return begin() == end(); }

    // The first match in spawn order.
    std::optional<Tuple> first() {
        auto it = begin();
        if (it == end()) return std::nullopt;
        return as_tuple(*it);
    }
    // The match when there is exactly one.
    std::optional<Tuple> single() {
        auto it = begin();
        if (it == end()) return std::nullopt;
        std::optional<Tuple> out(as_tuple(*it));
        ++it;
        if (it != end()) return std::nullopt;
        return out;
    }
    // The items of one entity, when it matches.
    std::optional<Tuple> get(Entity e) {
        if (!matches(e)) return std::nullopt;
        current_ = e;
        return fetch_tuple();
    }
    bool contains(Entity e) { return matches(e); }

private:
    friend class iterator;

    static void push_driver(std::vector<detail::StorageBase*>& out, detail::StorageBase* s) {
        if (s) out.push_back(s);
    }
    static Tuple as_tuple(Item item) {
        if constexpr (sizeof...(Qs) == 1) {
            return Tuple(std::forward<Item>(item));
        } else {
            return item;
        }
    }
    void lock(int d) {
        std::apply([&](auto&... t) { (t.lock(d), ...); }, terms_);
        std::apply([&](auto&... f) { (f.lock(d), ...); }, filters_);
        if (check_alive_) world_->spawn_order_locks() += d;
    }
    bool matches(Entity e) {
        if (!ok_ || !world_->alive(e)) return false;
        const bool t = std::apply([&](auto&... term) { return (term.match(e, nullptr, 0) && ...); }, terms_);
        return t && std::apply([&](auto&... f) { return (f.match(e, ticks_, nullptr, 0) && ...); }, filters_);
    }
    // When every term's storage holds the driver's entities at the driver's
    // rows, no entity is looked up; without filters each row matches.
    void find_same_rows() {
        if constexpr ((detail::Term<Qs>::kRowTerm && ...)) {
            bool same_rows = driver_->tombstones == 0;
            std::apply(
                [&](auto&... t) {
                    ((same_rows = same_rows && (t.row_storage() == nullptr || driver_->same_rows(*t.row_storage()))),
                     ...);
                },
                terms_);
            if (!same_rows) return;
            // Rows appended meanwhile lie past end_; a row removed or moved
            // from any of these storages ends the shared-row path.
            shared_end_ = driver_->entities.size();
            driver_->watch(watches_[0]);
            watches_[0].stop = &shared_end_;
            std::size_t k = 1;
            std::apply(
                [&](auto&... t) {
                    (
                        [&](detail::StorageBase* s) {
                            if (s == nullptr || s == driver_) return;
                            watches_[k].stop = &shared_end_;
                            s->watch(watches_[k++]);
                        }(t.row_storage()),
                        ...);
                },
                terms_);
        }
    }
    void unwatch() {
        if constexpr ((detail::Term<Qs>::kRowTerm && ...)) {
            if (watches_[0].stop == nullptr) return;
            driver_->unwatch(watches_[0]);
            std::size_t k = 1;
            std::apply(
                [&](auto&... t) {
                    (
                        [&](detail::StorageBase* s) {
                            if (s == nullptr || s == driver_) return;
                            s->unwatch(watches_[k++]);
                        }(t.row_storage()),
                        ...);
                },
                terms_);
        }
    }

    static constexpr bool kHasEntityTerm = (std::is_same_v<Qs, Entity> || ...);

    // The first matching position at or after i; end_ when there is none.
    std::size_t next_match(std::size_t i) { return next_match_looked_up(i); }
    std::size_t next_match_looked_up(std::size_t i) {
        if (skip_ == nullptr) {
            while (i < end_ && !match_index(i)) ++i;
            return i;
        }
        for (;; ++i) {
            // Re-read per step: the system may grow the storage meanwhile.
            i = driver_->next_newer(driver_->*skip_, skip_ == &detail::StorageBase::changed, i, end_,
                                    ticks_.last_run);
            if (i >= end_) return i;
            if constexpr (sizeof...(Fs) == 1 && (detail::Term<Qs>::kRowTerm && ...)) {
                // The one filter is the one skipped along, so row i matches it;
                // a shared row holds an entity in every storage.
                if (i < shared_end_) {
                    std::apply([&](auto&... t) { (t.match_row(i), ...); }, terms_);
                    if constexpr (kHasEntityTerm) current_ = (*list_)[i];
                    return i;
                }
            }
            if (match_index(i)) return i;
        }
    }
    // Filters first: a tick test on the driving storage is the cheapest
    // reason to reject a row.
    bool match_index(std::size_t i) {
        const Entity e = (*list_)[i];
        if (e.is_null()) return false;
        if (check_alive_ && !world_->alive(e)) return false;
        if (!std::apply([&](auto&... f) { return (f.match(e, ticks_, driver_, i) && ...); }, filters_)) return false;
        if constexpr ((detail::Term<Qs>::kRowTerm && ...)) {
            if (i < shared_end_) {
                std::apply([&](auto&... t) { (t.match_row(i), ...); }, terms_);
                current_ = e;
                return true;
            }
        }
        if (!std::apply([&](auto&... term) { return (term.match(e, driver_, i) && ...); }, terms_)) return false;
        current_ = e;
        return true;
    }
    Tuple fetch_tuple() {
        return std::apply([&](auto&... term) { return Tuple(term.fetch(current_, ticks_)...); }, terms_);
    }
    Rows rows() {
        return std::apply([&](auto&... term) { return Rows(term.rows(*list_)...); }, terms_);
    }
    Item fetch_row(const Rows& rows, std::size_t i) const {
        return [&]<std::size_t... K>(std::index_sequence<K...>) -> Item {
            if constexpr (sizeof...(Qs) == 1) {
                return detail::Term<Qs...>::at_row(std::get<0>(rows), i, ticks_);
            } else {
                return Tuple(detail::Term<Qs>::at_row(std::get<K>(rows), i, ticks_)...);
            }
        }(std::index_sequence_for<Qs...>{});
    }
    // The rows [run_lo_, run_hi_) the iterator handed out at shared rows are
    // stamped when a new run starts and when the query ends.
    void start_run(std::size_t i) {
        stamp_rows(run_lo_, run_hi_);
        run_lo_ = run_hi_ = i;
    }
    void stamp_rows(std::size_t lo, std::size_t hi) {
        if (lo >= hi) return;
        std::apply(
            [&](auto&... t) {
                (
                    [&](auto& term) {
                        if constexpr (requires { term.stamp_rows(lo, hi, ticks_); }) term.stamp_rows(lo, hi, ticks_);
                    }(t),
                    ...);
            },
            terms_);
    }
    Item fetch_current() {
        if constexpr (sizeof...(Qs) == 1) {
            return std::get<0>(terms_).fetch(current_, ticks_);
        } else {
            return fetch_tuple();
        }
    }

    World* world_;
    detail::QueryTicks ticks_;
    std::tuple<detail::Term<Qs>...> terms_;
    std::tuple<detail::Filter<Fs>...> filters_;
    detail::StorageBase* driver_ = nullptr;
    detail::TickColumn skip_ = nullptr;  // tick column of the driver to skip along, if any
    const std::vector<Entity>* list_ = nullptr;
    std::size_t end_ = 0;
    Entity current_;
    bool ok_ = false;
    bool check_alive_ = false;
    // Rows below this are read at the driver's row in every storage; zeroed
    // by a watched storage when one of its rows goes or moves.
    std::size_t shared_end_ = 0;
    std::size_t run_lo_ = 0;
    std::size_t run_hi_ = 0;
    std::array<detail::StorageBase::RowWatch, sizeof...(Qs) + 1> watches_{};
};

template <class... Qs, class... Fs>
Query<detail::TypeList<Qs...>, detail::TypeList<Fs...>> World::query(Fs...) {
    return Query<detail::TypeList<Qs...>, detail::TypeList<Fs...>>(*this, last_run_, current_tick());
}

}  // namespace engine
