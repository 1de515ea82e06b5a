/*
 * Collects systems into labelled schedules, sorts each schedule by its ordering constraints and
 * runs them frame by frame. Registration only appends nodes and marks the schedule dirty; finish,
 * system_order or run_schedule sorts it later, so a label may be named before the system or set
 * that carries it is added. update drives one frame through the fixed schedules, and run repeats
 * it until an AppExit message has set the exit code. Systems and sets are referred to by their
 * index in the schedule, so both lists may only be appended to.
 */
#include "engine/app/app.hpp"

#include <algorithm>
#include <queue>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

namespace engine {

// Used in build error texts, so two labels that print alike also give alike errors. State
// schedules show the raw value: OnEnter with state value 2 becomes "OnEnter(2)".
std::string to_string(const ScheduleLabel& label) {
    switch (label.kind) {
        case ScheduleKind::Startup:
            return "Startup";
        case ScheduleKind::PreUpdate:
            return "PreUpdate";
        case ScheduleKind::StateTransition:
            return "StateTransition";
        case ScheduleKind::Update:
            return "Update";
        case ScheduleKind::PostUpdate:
            return "PostUpdate";
        case ScheduleKind::Last:
            return "Last";
        case ScheduleKind::OnEnter:
            return "OnEnter(" + std::to_string(label.state_value) + ")";
        case ScheduleKind::OnExit:
            return "OnExit(" + std::to_string(label.state_value) + ")";
    }
    return "?";
}

RunCondition run_once() {
    // The flag is shared, so copies of this condition allow one run between them. It is raised
    // when the condition is asked, not when the system runs: if a condition listed after it
    // refuses, the one run is spent, while a refusal listed before it leaves the flag untouched.
    return RunCondition([done = std::make_shared<bool>(false)](World&) {
        if (*done) return false;
        *done = true;
        return true;
    });
}

void TransformPlugin::build(App& app) const {
    // Both systems join a set, so that others can order themselves against the set label and need
    // not know the system names.
    app.add_systems(PostUpdate, system("propagate_transforms", propagate_transforms).in_set(TransformPropagate),
                    system("propagate_visibility", propagate_visibility).in_set(VisibilityPropagate));
}

App::App() {
    world_.init_messages<AppExit>();
    add_plugin(TransformPlugin{});
}

App::~App() = default;

// Records a plugin by address and returns true the first time; a repeat returns false and changes
// nothing. The overload below does the same by type, with a list of its own.
bool App::mark_plugin(const void* fn, const char* what) {
    if (std::find(plugin_fns_.begin(), plugin_fns_.end(), fn) != plugin_fns_.end()) {
        spdlog::debug("plugin {} added twice; skipped", what);
        return false;
    }
    plugin_fns_.push_back(fn);
    return true;
}

bool App::mark_plugin(std::type_index type, const char* what) {
    if (has_plugin_type(type)) {
        spdlog::debug("plugin {} added twice; skipped", what);
        return false;
    }
    plugin_types_.push_back(type);
    return true;
}

bool App::has_plugin_type(std::type_index type) const {
    return std::find(plugin_types_.begin(), plugin_types_.end(), type) != plugin_types_.end();
}

App::Schedule* App::find_schedule(ScheduleLabel label) {
    for (auto& s : schedules_) {
        if (s.label == label) return &s;
    }
    return nullptr;
}

// Creates the schedule on first use. Lookups that must not create one use find_schedule, which
// gives null for an unknown label.
App::Schedule& App::schedule(ScheduleLabel label) {
    if (Schedule* s = find_schedule(label)) return *s;
    schedules_.push_back(Schedule{});
    schedules_.back().label = label;
    return schedules_.back();
}

void App::add_item(ScheduleLabel label, SystemConfig&& c) {
    Schedule& s = schedule(label);
    SystemNode node;
    node.name = std::move(c.name_);
    node.fn = std::move(c.fn_);
    node.after = std::move(c.after_);
    node.before = std::move(c.before_);
    node.sets = std::move(c.sets_);
    node.conditions = std::move(c.conditions_);
    s.systems.push_back(std::move(node));
    s.dirty = true;
}

// Edges in a group count from the group's first system, so they are shifted by the number of
// systems already there. With two systems present, the edge (0, 1) makes system 3 follow system 2.
// Working by index keeps the edge exact even when several systems share a name.
void App::add_item(ScheduleLabel label, SystemGroup&& g) {
    const std::size_t base = schedule(label).systems.size();
    for (auto& c : g.systems_) add_item(label, std::move(c));
    Schedule& s = schedule(label);
    for (auto [a, b] : g.edges_) s.systems[base + b].must_follow.push_back(base + a);
}

// Calls for the same set add up: labels and conditions are appended to what earlier calls gave,
// and all conditions must hold for a member to run.
App& App::configure_sets(ScheduleLabel label, SetConfig set) {
    Schedule& s = schedule(label);
    SetNode* node = nullptr;
    for (auto& existing : s.sets) {
        if (existing.name == set.name_) node = &existing;
    }
    if (node == nullptr) {
        s.sets.push_back(SetNode{set.name_, {}, {}, {}});
        node = &s.sets.back();
    }
    node->after.insert(node->after.end(), set.after_.begin(), set.after_.end());
    node->before.insert(node->before.end(), set.before_.begin(), set.before_.end());
    node->conditions.insert(node->conditions.end(), set.conditions_.begin(), set.conditions_.end());
    s.dirty = true;
    return *this;
}

App& App::add_span_observer(std::shared_ptr<SpanObserver> observer) {
    if (observer) observers_.push_back(std::move(observer));
    return *this;
}

App& App::set_runner(std::function<int(App&)> runner) {
    runner_ = std::move(runner);
    return *this;
}

// Turns labels into edges between system indices, then sorts them. It starts from the registered
// constraints each time, so it can be repeated whenever the schedule has become dirty.
void App::build_schedule(Schedule& s) {
    const std::size_t n = s.systems.size();
    // Which systems a label names: systems of that name and members of that set.
    auto members = [&](const std::string& label) {
        std::vector<std::size_t> out;
        for (std::size_t i = 0; i < n; ++i) {
            const SystemNode& sys = s.systems[i];
            if (sys.name == label || std::find(sys.sets.begin(), sys.sets.end(), label) != sys.sets.end()) {
                out.push_back(i);
            }
        }
        return out;
    };
    // A configured set counts as known even while it has no members; ordering against it then adds
    // no edge and reports nothing.
    auto known = [&](const std::string& label) {
        if (!members(label).empty()) return true;
        return std::any_of(s.sets.begin(), s.sets.end(), [&](const SetNode& set) { return set.name == label; });
    };

    std::vector<std::vector<std::size_t>> next(n);
    std::vector<std::size_t> indegree(n, 0);
    auto edge = [&](std::size_t a, std::size_t b) {
        // A system may belong to the very set it is ordered against; without this check it would
        // wait for itself and show up as a cycle.
        if (a == b) return;
        if (std::find(next[a].begin(), next[a].end(), b) != next[a].end()) return;
        next[a].push_back(b);
        ++indegree[b];
    };
    // A misspelt or missing label would silently order nothing.
    auto check_known = [&](std::size_t i, const char* relation, const std::string& label) {
        if (known(label)) return;
        const bool allowed =
            std::find(missing_allowed_.begin(), missing_allowed_.end(), label) != missing_allowed_.end();
        std::string text =
            fmt::format("{}: '{}' orders {} unknown '{}'", to_string(s.label), s.systems[i].name, relation, label);
        if (allowed) {
            spdlog::debug("{} (allowed)", text);
        } else {
            build_error(std::move(text));
        }
    };
    auto order_against = [&](std::size_t i, const std::vector<std::string>& after,
                             const std::vector<std::string>& before) {
        for (const auto& label : after) {
            check_known(i, "after", label);
            for (std::size_t j : members(label)) edge(j, i);
        }
        for (const auto& label : before) {
            check_known(i, "before", label);
            for (std::size_t j : members(label)) edge(i, j);
        }
    };

    for (std::size_t i = 0; i < n; ++i) {
        SystemNode& sys = s.systems[i];
        order_against(i, sys.after, sys.before);
        for (std::size_t j : sys.must_follow) edge(j, i);
        // Rebuilding must start from an empty list, or the set indices would pile up with each
        // build.
        sys.set_conditions.clear();
        for (std::size_t k = 0; k < s.sets.size(); ++k) {
            const SetNode& set = s.sets[k];
            if (std::find(sys.sets.begin(), sys.sets.end(), set.name) == sys.sets.end()) continue;
            // A set's ordering is applied to each member in turn. A set without members therefore
            // adds no edges, and its labels are not checked.
            order_against(i, set.after, set.before);
            if (!set.conditions.empty()) sys.set_conditions.push_back(k);
        }
    }

    // Kahn's algorithm; among ready systems the earliest registered goes first.
    std::priority_queue<std::size_t, std::vector<std::size_t>, std::greater<>> ready;
    // For systems A, B, C (0, 1, 2) where C goes before A, B and C start out ready. B has the
    // lower index and goes first, then C, which frees A: the order is B, C, A.
    for (std::size_t i = 0; i < n; ++i) {
        if (indegree[i] == 0) ready.push(i);
    }
    s.order.clear();
    std::vector<bool> placed(n, false);
    while (!ready.empty()) {
        const std::size_t i = ready.top();
        ready.pop();
        s.order.push_back(i);
        placed[i] = true;
        for (std::size_t j : next[i]) {
            if (--indegree[j] == 0) ready.push(j);
        }
    }
    if (s.order.size() < n) {
        // Name one cycle: walk backwards through unplaced predecessors until a node repeats.
        std::vector<std::vector<std::size_t>> prev(n);
        for (std::size_t a = 0; a < n; ++a) {
            for (std::size_t b : next[a]) prev[b].push_back(a);
        }
        // Each unplaced system still has an unplaced predecessor, so the backward walk cannot run
        // out. The start may merely depend on a cycle without being part of it.
        std::size_t start = 0;
        while (placed[start]) ++start;
        std::vector<std::size_t> path;
        std::vector<int> seen_at(n, -1);
        std::size_t cur = start;
        while (seen_at[cur] < 0) {
            seen_at[cur] = static_cast<int>(path.size());
            path.push_back(cur);
            for (std::size_t p : prev[cur]) {
                if (!placed[p]) {
                    cur = p;
                    break;
                }
            }
        }
        // Drops the steps that led into the cycle, then reverses the rest, as the walk went
        // against the edges. If a and b each wait for the other, the path is a, b, and the text
        // reads "b -> a -> b".
        std::vector<std::size_t> cycle(path.begin() + seen_at[cur], path.end());
        std::reverse(cycle.begin(), cycle.end());
        std::string text = "ordering cycle in " + to_string(s.label) + ": ";
        for (std::size_t i : cycle) text += s.systems[i].name + " -> ";
        text += s.systems[cycle.front()].name;
        build_error(std::move(text));
        // The systems left over are appended in registration order, so the order still holds each
        // system once and they run despite the reported cycle.
        for (std::size_t i = 0; i < n; ++i) {
            if (!placed[i]) s.order.push_back(i);
        }
    }
    s.dirty = false;
}

void App::build_error(std::string text) {
    // A schedule is ordered again when systems join it later; report each fault once.
    if (std::find(build_errors_.begin(), build_errors_.end(), text) != build_errors_.end()) return;
    spdlog::error("{}", text);
    build_errors_.push_back(std::move(text));
}

// Call this before the schedule that uses the label is built: sorting again does not remove an
// error that was already recorded.
App& App::allow_missing_label(std::string label) {
    missing_allowed_.push_back(std::move(label));
    for (auto& s : schedules_) s.dirty = true;
    return *this;
}

// Finishers run once, ahead of the sorting, so that systems they add are sorted too. The flag is
// raised first, so a finisher that calls finish does not start them over. Errors stay recorded, so
// once one is found each later call returns false as well.
bool App::finish() {
    if (!finished_) {
        finished_ = true;
        for (auto& f : finishers_) f(*this);
    }
    for (auto& s : schedules_) {
        if (s.dirty) build_schedule(s);
    }
    return build_errors_.empty();
}

// Sorts the schedule if needed but does not run the finishers; before finish, systems they would
// add are absent. An unknown label gives an empty list.
std::vector<std::string> App::system_order(ScheduleLabel label) {
    std::vector<std::string> out;
    Schedule* s = find_schedule(label);
    if (s == nullptr) return out;
    if (s->dirty) build_schedule(*s);
    for (std::size_t i : s->order) out.push_back(s->systems[i].name);
    return out;
}

void App::run_schedule(ScheduleLabel label) {
    Schedule* s = find_schedule(label);
    if (s == nullptr) return;
    if (s->dirty) build_schedule(*s);
    const bool observed = !observers_.empty();
    // Set conditions are asked once per schedule run, when the first member gets there.
    std::vector<signed char> set_verdict(s->sets.size(), -1);
    // Indices stay valid if a system adds systems (vector growth): re-fetch by index.
    const std::vector<std::size_t> order = s->order;
    for (std::size_t idx : order) {
        s = find_schedule(label);
        SystemNode& sys = s->systems[idx];
        // A skipped system keeps its old last_run, so its next run is still measured from the last
        // time it really ran. Conditions are asked between begin_system and end_system, which is
        // why the skipping path must call end_system too.
        const Tick this_run = world_.begin_system(sys.last_run);
        bool run = true;
        for (std::size_t k : sys.set_conditions) {
            // The verdict is -1 until asked, then 0 or 1, and holds for the rest of this run, even
            // if a later system changes what the conditions look at.
            if (set_verdict[k] < 0) {
                bool ok = true;
                for (const auto& c : s->sets[k].conditions) {
                    if (!c(world_)) {
                        ok = false;
                        break;
                    }
                }
                set_verdict[k] = ok ? 1 : 0;
            }
            if (set_verdict[k] == 0) {
                run = false;
                break;
            }
        }
        for (std::size_t c = 0; run && c < sys.conditions.size(); ++c) run = sys.conditions[c](world_);
        if (!run) {
            world_.end_system();
            continue;
        }
        if (observed) {
            const auto start = std::chrono::steady_clock::now();
            sys.fn->run(world_);
            const auto end = std::chrono::steady_clock::now();
            for (auto& o : observers_) o->on_span(Span{SpanKind::System, sys.name, label, start, end});
        } else {
            sys.fn->run(world_);
        }
        world_.end_system();
        sys.last_run = this_run;
        // Commands are applied right after the system that queued them, so the next system in the
        // order already sees their effect. Observers get that time as a span of its own, apart
        // from the system's.
        if (!world_.commands().empty()) {
            if (observed) {
                const std::string name = sys.name;
                const auto start = std::chrono::steady_clock::now();
                world_.apply_commands();
                const auto end = std::chrono::steady_clock::now();
                for (auto& o : observers_) o->on_span(Span{SpanKind::Commands, name, label, start, end});
            } else {
                world_.apply_commands();
            }
        }
    }
}

// Startup runs within the first frame, ahead of its PreUpdate. State transitions come after
// PreUpdate and before the StateTransition schedule, so Update works with the new state.
void App::update() {
    finish();
    // Code between frames (tests, the runner) sees what changed during the last frame.
    world_.clear_trackers();
    // Commands queued between frames land before the frame's first system.
    world_.apply_commands();
    world_.update_messages();
    if (!started_) {
        started_ = true;
        run_schedule(Startup);
    }
    run_schedule(PreUpdate);
    for (std::size_t i = 0; i < transitions_.size(); ++i) transitions_[i].transition();
    run_schedule(StateTransition);
    run_schedule(Update);
    run_schedule(PostUpdate);
    run_schedule(Last);
    // Anything queued outside a system (by the runner, say) lands before the next frame.
    world_.apply_commands();
    ++frame_;
    for (const AppExit& e : exit_reader_.read(world_)) {
        // The first exit code is kept, except that a failure replaces an earlier 0: codes 0, 3, 5
        // end as 3. The frame in which the message was sent is still completed.
        if (!exit_code_ || (*exit_code_ == 0 && e.code != 0)) exit_code_ = e.code;
    }
}

int App::run() {
    // A custom runner replaces the loop entirely, so it has to call update itself and decide when
    // to return.
    if (runner_) return runner_(*this);
    while (!exit_code_) update();
    return *exit_code_;
}

}  // namespace engine
