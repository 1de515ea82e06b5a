#pragma once
// The application: a World, plugins, schedules of systems, states and the main loop.
//
//   enum class AppState { Intro, Characters, Game };
//
//   struct WorldPlugin {
//     void build(App& app) const {
//       app.init_resource<PickResult>();
//       app.add_systems(OnEnter(AppState::Game), system("setup_game", setup_game));
//       app.add_systems(OnExit(AppState::Game), system("teardown_game", teardown_game));
//       app.add_systems(Update,
//           system("pick_system", pick_system).after("ui_hover_system").run_if(in_state(AppState::Game)),
//           system("animate_walks", animate_walks).in_set("AnimSystems")
//               .run_if(in_state(AppState::Game) || in_state(AppState::Characters)));
//     }
//   };
//
//   App app;                                       // TransformPlugin included
//   app.init_state(AppState::Intro);
//   app.add_plugins(ScreensPlugin{}, WorldPlugin{});
//   app.add_systems(Update, chain(system("net_poll_system", net_poll_system),
//                                 system("dispatch_net", dispatch_net)));
//   app.add_systems(Last, system("frame_limiter",
//       [last = std::optional<Clock::time_point>{}](World& w) mutable { ... }));  // per-system local
//   app.run();                                     // until an AppExit message; app.update() = one frame
//
// A frame: message buffers rotate, Startup (first frame only), PreUpdate, the
// state transitions (OnExit/OnEnter; on the first frame OnEnter of the
// initial state), Update, PostUpdate (transform and visibility propagation),
// Last. Each system's commands are applied right after it. Within a schedule
// systems run in registration order except where before/after/chain say
// otherwise; plugins therefore add systems in a fixed, repeatable order.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeindex>
#include <utility>
#include <vector>

#include "engine/app/state.hpp"
#include "engine/ecs/commands.hpp"
#include "engine/ecs/components.hpp"
#include "engine/ecs/world.hpp"

namespace engine {

// ------------------------------------------------------------- schedules ---

enum class ScheduleKind : unsigned char {
    Startup,
    PreUpdate,
    StateTransition,
    Update,
    PostUpdate,
    Last,
    OnEnter,
    OnExit
};

namespace detail {
// Its address names the state type. Not const, so that no linker folds the
// tags of two types into one.
template <class S>
inline char state_tag = 0;
}  // namespace detail

struct ScheduleLabel {
    ScheduleKind kind = ScheduleKind::Update;
    const void* state_type = nullptr;  // OnEnter/OnExit: which state enum
    std::int64_t state_value = 0;

    friend constexpr bool operator==(const ScheduleLabel&, const ScheduleLabel&) = default;
};

inline constexpr ScheduleLabel Startup{ScheduleKind::Startup};
inline constexpr ScheduleLabel PreUpdate{ScheduleKind::PreUpdate};
inline constexpr ScheduleLabel StateTransition{ScheduleKind::StateTransition};
inline constexpr ScheduleLabel Update{ScheduleKind::Update};
inline constexpr ScheduleLabel PostUpdate{ScheduleKind::PostUpdate};
inline constexpr ScheduleLabel Last{ScheduleKind::Last};

template <class S>
struct OnEnter {
    static_assert(std::is_enum_v<S>, "states are enums");
    constexpr explicit OnEnter(S s) : state(s) {}
    constexpr operator ScheduleLabel() const {
        return ScheduleLabel{ScheduleKind::OnEnter, &detail::state_tag<S>, static_cast<std::int64_t>(state)};
    }
    S state;
};

template <class S>
struct OnExit {
    static_assert(std::is_enum_v<S>, "states are enums");
    constexpr explicit OnExit(S s) : state(s) {}
    constexpr operator ScheduleLabel() const {
        return ScheduleLabel{ScheduleKind::OnExit, &detail::state_tag<S>, static_cast<std::int64_t>(state)};
    }
    S state;
};

// "Update", "OnEnter(3)" and so on, for logs.
std::string to_string(const ScheduleLabel& label);

// -------------------------------------------------------- run conditions ---

// A predicate on the world deciding whether a system (or set) runs this time.
// Combine with &&, || and ! (short-circuit, left to right).
class RunCondition {
public:
    template <class F>
    requires std::is_invocable_r_v<bool, F&, World&> RunCondition(F f)
        : fn_(std::make_shared<std::function<bool(World&)>>(std::move(f))) {}  // NOLINT: implicit on purpose

    bool operator()(World& w) const { return (*fn_)(w); }

    friend RunCondition operator&&(RunCondition a, RunCondition b) {
        return RunCondition([a, b](World& w) { return a(w) && b(w); });
    }
    friend RunCondition operator||(RunCondition a, RunCondition b) {
        return RunCondition([a, b](World& w) { return a(w) || b(w); });
    }
    friend RunCondition operator!(RunCondition a) {
        return RunCondition([a](World& w) { return !a(w); });
    }

private:
    std::shared_ptr<std::function<bool(World&)>> fn_;
};

// True while State<S> holds s.
template <class S>
RunCondition in_state(S s) {
    return RunCondition([s](World& w) {
        const State<S>* st = w.get_resource<State<S>>();
        return st != nullptr && st->get() == s;
    });
}
template <class T>
RunCondition resource_exists() {
    return RunCondition([](World& w) { return w.contains_resource<T>(); });
}
// The resource changed since the guarded system's previous run.
template <class T>
RunCondition resource_changed() {
    return RunCondition([](World& w) { return w.resource_changed<T>(); });
}
template <class T>
RunCondition resource_equals(T value) {
    return RunCondition([value = std::move(value)](World& w) {
        const T* r = w.get_resource<T>();
        return r != nullptr && *r == value;
    });
}
// True the first time it is asked, then never again.
RunCondition run_once();

// ---------------------------------------------------------------- systems ---

namespace detail {
struct SystemFn {
    virtual ~SystemFn() = default;
    virtual void run(World& w) = 0;
};
template <class F>
struct SystemFnImpl final : SystemFn {
    explicit SystemFnImpl(F f) : f(std::move(f)) {}
    void run(World& w) override { f(w); }
    F f;
};
}  // namespace detail

// A system with its name and its placement. The name is what spans report and
// what before/after of other systems refer to (several systems may share one,
// e.g. the same function registered for two states). Labels in before/after
// name systems or sets of the same schedule; a label that names nothing there
// is a build error (see App::allow_missing_label).
class SystemConfig {
public:
    template <class F>
    requires std::is_invocable_v<F&, World&> SystemConfig(std::string name, F&& f)
        : name_(std::move(name)), fn_(std::make_unique<detail::SystemFnImpl<std::decay_t<F>>>(std::forward<F>(f))) {}

    SystemConfig&& after(std::string label) && { return std::move(after(std::move(label))); }
    SystemConfig&& before(std::string label) && { return std::move(before(std::move(label))); }
    SystemConfig&& in_set(std::string set) && { return std::move(in_set(std::move(set))); }
    SystemConfig&& run_if(RunCondition c) && { return std::move(run_if(std::move(c))); }
    SystemConfig& after(std::string label) & {
        after_.push_back(std::move(label));
        return *this;
    }
    SystemConfig& before(std::string label) & {
        before_.push_back(std::move(label));
        return *this;
    }
    SystemConfig& in_set(std::string set) & {
        sets_.push_back(std::move(set));
        return *this;
    }
    SystemConfig& run_if(RunCondition c) & {
        conditions_.push_back(std::move(c));
        return *this;
    }

    const std::string& name() const { return name_; }

private:
    friend class App;
    friend class SystemGroup;
    std::string name_;
    std::unique_ptr<detail::SystemFn> fn_;
    std::vector<std::string> after_;
    std::vector<std::string> before_;
    std::vector<std::string> sets_;
    std::vector<RunCondition> conditions_;
};

template <class F>
SystemConfig system(std::string name, F&& f) {
    return SystemConfig(std::move(name), std::forward<F>(f));
}

// Several systems configured together; before/after/in_set/run_if apply to each.
class SystemGroup {
public:
    SystemGroup() = default;

    SystemGroup&& after(std::string label) && {
        for (auto& s : systems_) s.after(label);
        return std::move(*this);
    }
    SystemGroup&& before(std::string label) && {
        for (auto& s : systems_) s.before(label);
        return std::move(*this);
    }
    SystemGroup&& in_set(std::string set) && {
        for (auto& s : systems_) s.in_set(set);
        return std::move(*this);
    }
    SystemGroup&& run_if(RunCondition c) && {
        for (auto& s : systems_) s.run_if(c);
        return std::move(*this);
    }

private:
    friend class App;
    template <class... Cs>
    friend SystemGroup chain(Cs&&... items);
    template <class... Cs>
    friend SystemGroup group(Cs&&... items);

    void add(SystemConfig&& s) { systems_.push_back(std::move(s)); }
    void add(SystemGroup&& g) {
        const std::size_t offset = systems_.size();
        for (auto& s : g.systems_) systems_.push_back(std::move(s));
        for (auto [a, b] : g.edges_) edges_.emplace_back(a + offset, b + offset);
    }

    std::vector<SystemConfig> systems_;
    // (a, b): systems_[a] runs before systems_[b].
    std::vector<std::pair<std::size_t, std::size_t>> edges_;
};

// Runs the items in the given order: every system of an item before every
// system of the next (an item may itself be a group).
template <class... Cs>
SystemGroup chain(Cs&&... items) {
    SystemGroup g;
    std::size_t prev_first = 0;
    std::size_t prev_end = 0;
    bool have_prev = false;
    (
        [&] {
            const std::size_t first = g.systems_.size();
            g.add(std::forward<Cs>(items));
            const std::size_t end = g.systems_.size();
            if (have_prev) {
                for (std::size_t a = prev_first; a < prev_end; ++a) {
                    for (std::size_t b = first; b < end; ++b) g.edges_.emplace_back(a, b);
                }
            }
            prev_first = first;
            prev_end = end;
            have_prev = true;
        }(),
        ...);
    return g;
}

// Configures the items together without ordering them.
template <class... Cs>
SystemGroup group(Cs&&... items) {
    SystemGroup g;
    (g.add(std::forward<Cs>(items)), ...);
    return g;
}

// A named set within one schedule: its order and conditions apply to every member.
class SetConfig {
public:
    explicit SetConfig(std::string name) : name_(std::move(name)) {}
    SetConfig&& after(std::string label) && {
        after_.push_back(std::move(label));
        return std::move(*this);
    }
    SetConfig&& before(std::string label) && {
        before_.push_back(std::move(label));
        return std::move(*this);
    }
    SetConfig&& run_if(RunCondition c) && {
        conditions_.push_back(std::move(c));
        return std::move(*this);
    }

private:
    friend class App;
    std::string name_;
    std::vector<std::string> after_;
    std::vector<std::string> before_;
    std::vector<RunCondition> conditions_;
};

inline SetConfig system_set(std::string name) { return SetConfig(std::move(name)); }

// ------------------------------------------------------------------ spans ---

enum class SpanKind : unsigned char { System, Commands };

// One system run, or the application of the commands a system queued.
struct Span {
    SpanKind kind;
    std::string_view name;  // the system's name (for Commands: the system that queued them)
    ScheduleLabel schedule;
    std::chrono::steady_clock::time_point start;
    std::chrono::steady_clock::time_point end;
};

class SpanObserver {
public:
    virtual ~SpanObserver() = default;
    virtual void on_span(const Span& span) = 0;
};

// ------------------------------------------------------------------- exit ---

// Message that ends App::run() at the end of the frame in which it is written.
struct AppExit {
    int code = 0;
};

// ------------------------------------------------------------ built-ins ---

// Set names of the built-in PostUpdate passes, for ordering against them.
inline constexpr const char* TransformPropagate = "TransformPropagate";
inline constexpr const char* VisibilityPropagate = "VisibilityPropagate";

// propagate_transforms and propagate_visibility in PostUpdate. Added by App's constructor.
struct TransformPlugin {
    void build(App& app) const;
};

// -------------------------------------------------------------------- app ---

class App {
public:
    App();
    ~App();
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    World& world() { return world_; }
    const World& world() const { return world_; }

    // A plugin is a type with build(App&) (and optionally finish(App&), called
    // once all plugins are in, before the first frame) or a callable taking App&.
    // Plugins build at once, so sub-plugins and systems are added in call order.
    // A plugin of a type (or function) already added is skipped.
    template <class P>
    App& add_plugin(P&& plugin) {
        using T = std::decay_t<P>;
        if constexpr (std::is_pointer_v<T> && std::is_function_v<std::remove_pointer_t<T>>) {
            if (!mark_plugin(reinterpret_cast<const void*>(plugin), "function plugin")) return *this;
            plugin(*this);
        } else {
            if (!mark_plugin(std::type_index(typeid(T)), typeid(T).name())) return *this;
            if constexpr (requires(T & p, App & a) { p.build(a); }) {
                auto held = std::make_shared<T>(std::forward<P>(plugin));
                held->build(*this);
                if constexpr (requires(T & p, App & a) { p.finish(a); }) {
                    finishers_.push_back([held](App& a) { held->finish(a); });
                }
            } else {
                static_assert(std::is_invocable_v<T&, App&>, "a plugin has build(App&) or is callable with App&");
                T p(std::forward<P>(plugin));
                p(*this);
            }
        }
        return *this;
    }
    template <class... Ps>
    App& add_plugins(Ps&&... plugins) {
        (add_plugin(std::forward<Ps>(plugins)), ...);
        return *this;
    }
    template <class P>
    bool has_plugin() const {
        return has_plugin_type(std::type_index(typeid(P)));
    }

    // Systems, groups (chain/group) or plain SystemConfigs.
    template <class... Cs>
    App& add_systems(ScheduleLabel schedule, Cs&&... items) {
        (add_item(schedule, std::forward<Cs>(items)), ...);
        return *this;
    }
    App& configure_sets(ScheduleLabel schedule, SetConfig set);

    template <class T>
    App& insert_resource(T value) {
        world_.insert_resource(std::move(value));
        return *this;
    }
    template <class T>
    App& init_resource() {
        world_.init_resource<T>();
        return *this;
    }
    template <class T>
    App& add_message() {
        world_.init_messages<T>();
        return *this;
    }

    // Registers a state machine with its initial value; its OnEnter runs in the first frame.
    template <class S>
    App& init_state(S initial) {
        if (world_.contains_resource<State<S>>()) return *this;
        world_.insert_resource(State<S>(initial));
        world_.insert_resource(NextState<S>{});
        transitions_.push_back(StateMachine{[this, entered = false]() mutable {
            if (!entered) {
                entered = true;
                run_schedule(OnEnter(world_.resource<State<S>>().get()));
            }
            Mut<NextState<S>> next = world_.get_resource_mut<NextState<S>>();
            if (!next || !next.get().pending()) return;
            const S target = *next.get().pending();
            next->reset();
            const S current = world_.resource<State<S>>().get();
            if (target == current) return;
            run_schedule(OnExit(current));
            world_.resource_mut<State<S>>().value_ = target;
            run_schedule(OnEnter(target));
        }});
        return *this;
    }

    App& add_span_observer(std::shared_ptr<SpanObserver> observer);
    // Replaces the default loop of run() (the platform installs its own).
    App& set_runner(std::function<int(App&)> runner);

    // Lets before/after name `label` in any schedule without a system or set
    // of that name: for apps built from part of a program (a test without the
    // HUD, a run without a renderer). Such an ordering then orders nothing.
    App& allow_missing_label(std::string label);

    // Runs plugin finish hooks and orders every schedule. Called by the first
    // update(); false when an ordering names a label that is not there or
    // forms a cycle (see build_errors(), also logged as errors; the systems of
    // a cycle then run in registration order).
    bool finish();
    const std::vector<std::string>& build_errors() const { return build_errors_; }

    // Runs exactly one frame. Afterwards, change queries made outside systems
    // (world.query<...>(Changed<T>{}) in a test, say) report what changed in it.
    void update();
    // Runs frames until an AppExit message; returns its code.
    int run();
    // Set once a frame wrote AppExit (the first non-zero code, else 0).
    std::optional<int> exit_code() const { return exit_code_; }
    std::uint64_t frame_count() const { return frame_; }

    // Runs one schedule now (systems and their commands).
    void run_schedule(ScheduleLabel schedule);
    // System names of a schedule in run order (orders the schedule when needed).
    std::vector<std::string> system_order(ScheduleLabel schedule);

private:
    struct SystemNode {
        std::string name;
        std::unique_ptr<detail::SystemFn> fn;
        std::vector<std::string> after;
        std::vector<std::string> before;
        std::vector<std::string> sets;
        std::vector<RunCondition> conditions;
        std::vector<std::size_t> must_follow;     // explicit predecessors (chain)
        std::vector<std::size_t> set_conditions;  // indices into Schedule::sets with conditions
        Tick last_run = 0;
    };
    struct SetNode {
        std::string name;
        std::vector<std::string> after;
        std::vector<std::string> before;
        std::vector<RunCondition> conditions;
    };
    struct Schedule {
        ScheduleLabel label;
        std::vector<SystemNode> systems;
        std::vector<SetNode> sets;
        std::vector<std::size_t> order;
        bool dirty = true;
    };
    struct StateMachine {
        std::function<void()> transition;
    };

    void add_item(ScheduleLabel schedule, SystemConfig&& s);
    void add_item(ScheduleLabel schedule, SystemGroup&& g);
    Schedule& schedule(ScheduleLabel label);
    Schedule* find_schedule(ScheduleLabel label);
    void build_schedule(Schedule& s);
    void build_error(std::string text);
    bool mark_plugin(const void* fn, const char* what);
    bool mark_plugin(std::type_index type, const char* what);
    bool has_plugin_type(std::type_index type) const;

    World world_;
    std::vector<Schedule> schedules_;
    std::vector<StateMachine> transitions_;
    std::vector<const void*> plugin_fns_;
    std::vector<std::type_index> plugin_types_;
    std::vector<std::function<void(App&)>> finishers_;
    std::vector<std::shared_ptr<SpanObserver>> observers_;
    std::function<int(App&)> runner_;
    std::vector<std::string> build_errors_;
    std::vector<std::string> missing_allowed_;
    MessageReader<AppExit> exit_reader_;
    std::optional<int> exit_code_;
    std::uint64_t frame_ = 0;
    bool finished_ = false;
    bool started_ = false;
};

}  // namespace engine
