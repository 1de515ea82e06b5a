#pragma once
// Change ticks and the change-aware handles: Mut<T> marks on write, Ref<T>
// reads with change information. Ticks count system runs; a value is changed
// for a system when it was written after that system's previous run.

#include <cstdint>
#include <utility>

namespace engine {

using Tick = std::uint64_t;

// What a component storage knows about the rows of one chunk besides its
// newest tick: the rows whose change tick is that newest tick (`rows`, one bit
// each) and a tick no other row of the chunk is newer than (`others`). A
// reader whose last run is at or after `others` finds the changed rows in
// `rows` without reading a row tick.
struct ChunkRows {
    Tick others = 0;
    std::uint32_t rows = 0;

    // Row `bit` of a chunk whose newest tick is `newest` was written at t.
    void mark(Tick& newest, std::uint32_t bit, Tick t) {
        if (t > newest) {
            others = newest;
            newest = t;
            rows = bit;
        } else if (t == newest) {
            rows |= bit;
        } else {
            // An older tick than the newest: only the newest stays known.
            rows &= ~bit;
            others = newest;
        }
    }
};

// ------------------------------------------------------ change-aware refs ---

// Mutable access that marks the value changed only when it is written through
// (operator*, operator->, get_mut, set_if_neq with a different value).
// Empty (false) when the component or resource is absent.
template <class T>
class Mut {
public:
    Mut() = default;
    // `summary` is the tick that must stay at least as new as `changed`: the
    // storage chunk's summary for a component, `changed` itself for a resource.
    Mut(T* value, Tick* changed, Tick* summary, Tick added, Tick last_run, Tick this_run)
        : value_(value),
          changed_(changed),
          summary_(summary),
          added_(added),
          last_run_(last_run),
          this_run_(this_run) {}
    // A component value in a storage chunk: `summary` is the chunk's newest
    // tick, `rows` what else the chunk knows, `bit` the value's row in it,
    // `newest` the storage's newest tick.
    Mut(T* value, Tick* changed, Tick* summary, ChunkRows* rows, std::uint32_t bit, Tick* newest, Tick added,
        Tick last_run, Tick this_run)
        : value_(value),
          changed_(changed),
          summary_(summary),
          rows_(rows),
          newest_(newest),
          bit_(bit),
          added_(added),
          last_run_(last_run),
          this_run_(this_run) {}

    explicit operator bool() const { return value_ != nullptr; }
    T& operator*() const { return get_mut(); }
    T* operator->() const { return &get_mut(); }
    T& get_mut() const {
        mark();
        return *value_;
    }
    // Read without marking.
    const T& get() const { return *value_; }
    // Write without marking (use sparingly: readers will not notice).
    T& bypass_change_detection() const { return *value_; }

    // Writes and marks only when the new value differs; returns whether it did.
    template <class U = T>
    bool set_if_neq(U&& value) const {
        if (*value_ == value) return false;
        *value_ = std::forward<U>(value);
        mark();
        return true;
    }

    bool is_changed() const { return *changed_ > last_run_; }
    bool is_added() const { return added_ > last_run_; }

private:
    void mark() const {
        *changed_ = this_run_;
        if (rows_ != nullptr) {
            rows_->mark(*summary_, bit_, this_run_);
            if (*newest_ < this_run_) *newest_ = this_run_;
        } else if (*summary_ < this_run_) {
            *summary_ = this_run_;
        }
    }

    T* value_ = nullptr;
    Tick* changed_ = nullptr;
    Tick* summary_ = nullptr;
    ChunkRows* rows_ = nullptr;
    Tick* newest_ = nullptr;
    std::uint32_t bit_ = 0;
    Tick added_ = 0;
    Tick last_run_ = 0;
    Tick this_run_ = 0;
};

// Read access that can tell whether the value changed since the system's previous run.
template <class T>
class Ref {
public:
    Ref() = default;
    Ref(const T* value, Tick changed, Tick added, Tick last_run)
        : value_(value), changed_(changed), added_(added), last_run_(last_run) {}
    explicit operator bool() const { return value_ != nullptr; }
    const T& operator*() const { return *value_; }
    const T* operator->() const { return value_; }
    const T& get() const { return *value_; }
    bool is_changed() const { return changed_ > last_run_; }
    bool is_added() const { return added_ > last_run_; }

private:
    const T* value_ = nullptr;
    Tick changed_ = 0;
    Tick added_ = 0;
    Tick last_run_ = 0;
};

// Compare-then-write helper for plain references.
template <class T, class U>
bool set_if_neq(Mut<T> target, U&& value) {
    return target.set_if_neq(std::forward<U>(value));
}

}  // namespace engine
