#pragma once
// Application states. App::init_state<S>(initial) creates State<S> (the
// current value) and NextState<S> (a pending request). A request made during a
// frame is applied at the next frame's state transition, before Update: the
// OnExit(old) systems run (State still old), then State becomes the new value
// and the OnEnter(new) systems run. A request for the current value changes
// nothing.
//
// The last request of a frame wins, except that a priority request
// (set_priority) is only replaced by a later priority request: an owner whose
// request must not be overridden in that frame (a lost connection, say) uses it.

#include <optional>
#include <type_traits>

namespace engine {

class App;

template <class S>
class State {
    static_assert(std::is_enum_v<S>, "states are enums");

public:
    explicit State(S s) : value_(s) {}
    S get() const { return value_; }
    friend bool operator==(const State& a, S b) { return a.value_ == b; }
    friend bool operator==(const State&, const State&) = default;

private:
    friend class App;
    S value_;
};

template <class S>
class NextState {
    static_assert(std::is_enum_v<S>, "states are enums");

public:
    // Requests s; ignored while a priority request is pending this frame.
    void set(S s) {
        if (!priority_) pending_ = s;
    }
    // Requests s, winning over every ordinary request of this frame.
    void set_priority(S s) {
        pending_ = s;
        priority_ = true;
    }
    const std::optional<S>& pending() const { return pending_; }
    bool is_priority() const { return priority_; }
    void reset() {
        pending_.reset();
        priority_ = false;
    }

private:
    std::optional<S> pending_;
    bool priority_ = false;
};

}  // namespace engine
