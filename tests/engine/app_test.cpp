/*
 * Runs App headless: each test registers small systems that leave evidence in a local vector or
 * counter, drives frames with update() or run(), then compares the evidence with the expected
 * order. Ordering tests cover labels, sets, cycles and unknown names; the later ones cover
 * commands, change detection, transform propagation, exit, spans and plugins. Systems hold the
 * trace by reference or pointer, so it is declared in the test and has to outlive the frames that
 * write to it. The default logger's sink list and plugin_fn_calls outlive a test, so the tests
 * that touch them restore or reset them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

#include "engine/app/app.hpp"

using namespace engine;

namespace {

using Trace = std::vector<std::string>;

struct Spawned {};
// Serves as a resource in some tests and as a component on an entity in another, so change
// detection is checked on both with one type.
struct Counter {
    int n = 0;
};

// Appends the system's name to a shared trace.
auto rec(Trace& t, std::string name) {
    // The name is both the ordering label and the trace entry, so the lambda keeps its own copy;
    // the parameter is gone once rec returns.
    return system(name, [&t, name](World&) { t.push_back(name); });
}

// Depends on the other plugin and is depended on by it: pick waits for ui_hover, hud_input waits
// for pick, placement waits for hud_input. Neither plugin's systems can be ordered without the
// other's.
struct HudLikePlugin {
    Trace* t;
    void build(App& app) const { app.add_systems(Update, rec(*t, "hud_input").after("pick"), rec(*t, "ui_hover")); }
};
struct WorldLikePlugin {
    Trace* t;
    // placement is registered ahead of pick although it has to run after it, so registration order
    // alone gives the wrong result.
    void build(App& app) const {
        app.add_systems(Update, rec(*t, "placement").after("hud_input"), rec(*t, "pick").after("ui_hover"));
    }
};

}  // namespace

TEST(AppOrdering, ConstraintsHoldAcrossPluginsRegardlessOfRegistrationOrder) {
    Trace t;
    App app;
    // With this plugin order the registration order is placement, pick, hud_input, ui_hover, free,
    // which has the four constrained systems exactly reversed.
    app.add_plugins(WorldLikePlugin{&t}, HudLikePlugin{&t});
    app.add_systems(Update, rec(t, "free"));
    EXPECT_TRUE(app.finish());
    app.update();
    // Constrained systems follow their constraints; the rest keeps registration order.
    EXPECT_EQ(t, (Trace{"ui_hover", "pick", "hud_input", "placement", "free"}));
    // After a single frame the trace holds one entry per system, so it can be compared directly
    // with the computed order.
    EXPECT_EQ(app.system_order(Update), t);
}

TEST(AppOrdering, ChainsAndNamedSets) {
    Trace t;
    App app;
    // "Anim" has no members yet, and the set gets its own ordering only after its members were
    // added. Labels therefore have to be resolved when the schedule is ordered, not when a system
    // is added.
    app.add_systems(Update, rec(t, "late").after("Anim"));
    app.add_systems(Update, chain(rec(t, "net_poll"), rec(t, "dispatch")));
    app.add_systems(Update, group(rec(t, "walk"), rec(t, "gather")).in_set("Anim"));
    app.configure_sets(Update, system_set("Anim").after("dispatch"));
    app.add_systems(Update, rec(t, "early").before("net_poll"));
    // finish() is not called here; the first update() has to order the schedule by itself.
    app.update();
    EXPECT_EQ(t, (Trace{"early", "net_poll", "dispatch", "walk", "gather", "late"}));
}

TEST(AppOrdering, CycleIsReportedAtBuildTimeAndTheAppStillRuns) {
    Trace t;
    App app;
    // Following the constraints gives a, then b, then c, then a again. d takes no part in the
    // cycle.
    app.add_systems(Update, rec(t, "a").after("c"), rec(t, "b").after("a"), rec(t, "c").after("b"), rec(t, "d"));
    app.add_systems(Last, rec(t, "fine"));
    EXPECT_FALSE(app.finish());
    ASSERT_EQ(app.build_errors().size(), 1u);
    const std::string& err = app.build_errors()[0];
    EXPECT_NE(err.find("Update"), std::string::npos) << err;
    // The three links are looked up one by one, so the message may begin the cycle at whichever
    // member it likes.
    for (const char* n : {"a -> ", "b -> ", "c -> "}) EXPECT_NE(err.find(n), std::string::npos) << err;
    app.update();
    // d is registered last but runs first, because it can be placed while the cycle's members
    // cannot. The Last schedule is not affected by the fault in Update.
    EXPECT_EQ(t, (Trace{"d", "a", "b", "c", "fine"})) << "systems of a cycle fall back to registration order";
}

TEST(AppOrdering, ALabelThatNamesNothingIsABuildErrorLoggedOnce) {
    auto sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(32);
    // The default logger is shared by the whole process, so the sink goes in before the App can
    // log and is taken out again below.
    spdlog::default_logger()->sinks().push_back(sink);
    Trace t;
    App app;
    // Three ways to miss a label: pick names a system that exists only in Last, walk inherits the
    // ordering of its set, and late names a set that nobody joins.
    app.add_systems(Update, rec(t, "pick").after("ui_hover"), rec(t, "walk").in_set("Anim"),
                    rec(t, "late").after("Anims"));                      // a misspelt set
    app.configure_sets(Update, system_set("Anim").before("hud_input"));  // a set's ordering too
    app.add_systems(Last, rec(t, "ui_hover"));                           // another schedule does not count
    EXPECT_FALSE(app.finish());
    EXPECT_EQ(app.build_errors(), (std::vector<std::string>{"Update: 'pick' orders after unknown 'ui_hover'",
                                                            "Update: 'walk' orders before unknown 'hud_input'",
                                                            "Update: 'late' orders after unknown 'Anims'"}));
    // The schedule is ordered again when a system joins; each fault is still reported once.
    app.add_systems(Update, rec(t, "free"));
    // The new system makes the finished order stale, so this update orders Update again and meets
    // the same three faults. Without a check for repeats the list would grow to six.
    app.update();
    EXPECT_EQ(app.build_errors().size(), 3u);
    EXPECT_FALSE(app.finish());
    std::vector<std::string> errors;
    for (const auto& line : sink->last_formatted()) {
        // spdlog's default pattern writes the level in square brackets, so this keeps error lines
        // and drops other output.
        if (line.find("[error]") != std::string::npos) errors.push_back(line);
    }
    auto& sinks = spdlog::default_logger()->sinks();
    // Left in place, the sink would go on collecting the messages of later tests.
    sinks.erase(std::remove(sinks.begin(), sinks.end(), sink), sinks.end());
    EXPECT_EQ(errors.size(), 3u) << "logged at error level, once each";
    // Orderings that name nothing order nothing; the rest runs.
    EXPECT_EQ(t, (Trace{"pick", "walk", "late", "free", "ui_hover"}));
}

TEST(AppOrdering, AMissingLabelCanBeAllowedOneByOne) {
    Trace t;
    App app;
    // One of the two missing labels is allowed, so exactly the other must remain as an error and
    // finish() still fails.
    app.allow_missing_label("ui_hover");
    app.add_systems(Update, rec(t, "pick").after("ui_hover"), rec(t, "placement").after("hud_input"));
    EXPECT_FALSE(app.finish());
    EXPECT_EQ(app.build_errors(), (std::vector<std::string>{"Update: 'placement' orders after unknown 'hud_input'"}));

    App partial;
    partial.add_systems(Update, rec(t, "pick").after("ui_hover"), rec(t, "placement").after("hud_input"));
    partial.allow_missing_label("ui_hover").allow_missing_label("hud_input");  // also after the systems
    EXPECT_TRUE(partial.finish());
}

TEST(AppOrdering, SetConditionIsAskedOncePerScheduleRun) {
    App app;
    int asked = 0;
    int ran = 0;
    app.configure_sets(Update, system_set("S").run_if([&](World&) {
        // The condition holds on odd calls. Asked once per frame it gives yes, no, yes, and two
        // systems in two frames make 4 runs. Asked once per system it would be called 6 times, x
        // would get each yes and y each no, and ran would be 3.
        ++asked;
        return asked % 2 == 1;
    }));
    app.add_systems(Update,
                    group(system("x", [&](World&) { ++ran; }), system("y", [&](World&) { ++ran; })).in_set("S"));
    app.update();
    app.update();
    app.update();
    EXPECT_EQ(asked, 3);
    EXPECT_EQ(ran, 4);
}

TEST(AppFrame, CommandsOfOneSystemAreVisibleToTheNextInTheSameFrame) {
    App app;
    // Optional, so that a counter that never ran differs from one that ran and found nothing.
    std::optional<std::size_t> seen;
    // The spawn is queued in commands(), not done in place. The queue has to be applied between
    // the two chained systems, or counter would find 0.
    app.add_systems(Update,
                    chain(system("spawner", [](World& w) { w.commands().spawn(Spawned{}); }),
                          system("counter", [&](World& w) { seen = w.query<Entity>(With<Spawned>{}).count(); })));
    app.update();
    EXPECT_EQ(seen, 1u);
}

TEST(AppFrame, ChangeDetectionIsPerSystemAcrossFrames) {
    App app;
    app.init_resource<Counter>();
    std::vector<int> every_frame, every_other;
    app.add_systems(Update, system("writer", [](World& w) {
                        // The check reads through resource() and takes resource_mut() only to
                        // write. n goes from 0 to 1 and from 1 to 2, and from frame 2 on nothing
                        // touches it mutably.
                        if (w.resource<Counter>().n < 2) w.resource_mut<Counter>().n += 1;
                    }));
    app.add_systems(Update,
                    system("watch", [&](World& w) { every_frame.push_back(w.resource_changed<Counter>() ? 1 : 0); }));
    app.add_systems(Update, system("slow", [&](World& w) {
                                every_other.push_back(w.resource_changed<Counter>() ? 1 : 0);
                            }).run_if([&app](World&) { return app.frame_count() % 2 == 0; }));
    // Frames are numbered from 0 while they run, so the condition skips slow in frames 1 and 3.
    // Its last look was in frame 0, and that is the point its own change check must compare with.
    for (int i = 0; i < 5; ++i) app.update();
    // writer changes Counter in frames 0 and 1 only.
    EXPECT_EQ(every_frame, (std::vector<int>{1, 1, 0, 0, 0}));
    // slow runs in frames 0, 2, 4: in frame 2 it still sees frame 1's write.
    EXPECT_EQ(every_other, (std::vector<int>{1, 1, 0}));
}

TEST(AppFrame, BetweenFramesChangeQueriesReportTheLastFrame) {
    App app;
    const Entity e = app.world().spawn(Counter{});
    app.add_systems(Update, system("bump_on_even", [&app, e](World& w) {
                        if (app.frame_count() % 2 == 0) w.get_mut<Counter>(e)->n += 1;
                    }));
    std::vector<std::size_t> changed;
    for (int i = 0; i < 4; ++i) {
        app.update();
        // This query runs outside a system, after update() has returned. The entity is written in
        // frames 0 and 2, so the count must fall back to 0 after frames 1 and 3.
        changed.push_back(app.world().query<Entity>(Changed<Counter>{}).count());
    }
    EXPECT_EQ(changed, (std::vector<std::size_t>{1, 0, 1, 0}));
}

TEST(AppFrame, PerSystemStateLivesInTheCallable) {
    App app;
    std::vector<int> seen;
    // The init-capture n belongs to this closure and mutable lets it count up. The second system
    // has the same name, so state looked up by name would mix the two counts.
    app.add_systems(Last, system("frame_counter", [n = 0, &seen](World&) mutable { seen.push_back(n++); }));
    app.add_systems(Last, system("frame_counter", [n = 100, &seen](World&) mutable { seen.push_back(n++); }));
    app.update();
    app.update();
    EXPECT_EQ(seen, (std::vector<int>{0, 100, 1, 101})) << "two registrations keep separate state";
}

TEST(AppFrame, TransformsPropagateAfterUpdate) {
    App app;
    const Entity e = app.world().spawn(Transform::from_xyz(1, 0, 0));
    std::vector<float> seen_in_update;
    app.add_systems(Update, system("mover", [&](World& w) {
                        // GlobalTransform was not spawned explicitly, yet the first Update must
                        // read 1. It moves the entity to 2, the second reads 2 and moves it to 3,
                        // and the propagation after that leaves 3.
                        seen_in_update.push_back(w.get<GlobalTransform>(e)->translation().x);
                        w.get_mut<Transform>(e)->translation.x += 1;
                    }));
    app.update();
    app.update();
    EXPECT_EQ(seen_in_update, (std::vector<float>{1, 2})) << "Update reads the last propagation";
    EXPECT_EQ(app.world().get<GlobalTransform>(e)->translation().x, 3);
}

TEST(AppFrame, ExitMessageEndsRunAtTheEndOfThatFrame) {
    App app;
    Trace t;
    // In the third frame n is 2 and the message is written during Update. Last still runs in that
    // frame, which is why "last2" is in the trace.
    app.add_systems(Update, system("quit", [](World& w) {
                        if (w.resource<Counter>().n == 2) w.write_message(AppExit{3});
                    }));
    app.add_systems(Last, system("tick", [&](World& w) {
                        t.push_back("last" + std::to_string(w.resource<Counter>().n));
                        w.resource_mut<Counter>().n += 1;
                    }));
    // The systems look Counter up when they run, so adding it after them is early enough as long
    // as it comes before run().
    app.init_resource<Counter>();
    EXPECT_EQ(app.run(), 3);
    EXPECT_EQ(t, (Trace{"last0", "last1", "last2"}));
    EXPECT_EQ(app.frame_count(), 3u);
}

TEST(AppFrame, CustomRunnerReplacesTheLoop) {
    App app;
    app.set_runner([](App& a) {
        a.update();
        return 7;
    });
    // The runner's return value becomes the result of run(), and a frame count of 1 shows that
    // nothing but its single update() advanced the app.
    EXPECT_EQ(app.run(), 7);
    EXPECT_EQ(app.frame_count(), 1u);
}

namespace {

// Copies each span's name into a string of its own, so the list stays valid after on_span returns.
// The start and end check sits in the callback and so covers each span delivered.
struct Recorder final : SpanObserver {
    std::vector<std::pair<SpanKind, std::string>> spans;
    void on_span(const Span& s) override {
        EXPECT_LE(s.start, s.end);
        spans.emplace_back(s.kind, std::string(s.name));
    }
};

// A plain function cannot capture, so its calls are counted in a variable that keeps its value
// between tests.
int plugin_fn_calls = 0;
void counting_plugin(App&) { ++plugin_fn_calls; }

struct FinishingPlugin {
    Trace* t;
    void build(App&) { t->push_back("build"); }
    void finish(App&) { t->push_back("finish"); }
};

}  // namespace

TEST(AppSpans, ObserverSeesEverySystemRunAndCommandFlush) {
    App app;
    auto rec_obs = std::make_shared<Recorder>();
    app.add_span_observer(rec_obs);
    app.add_systems(Update, system("quiet", [](World&) {}),
                    system("spawner", [](World& w) { w.commands().spawn(Spawned{}); }),
                    system("skipped", [](World&) {}).run_if([](World&) { return false; }));
    app.update();
    using P = std::pair<SpanKind, std::string>;
    // quiet queues no commands and so has no Commands span, and skipped has no span because its
    // condition is false. The two propagate systems are not registered here but still run in the
    // frame.
    const std::vector<P> want = {{SpanKind::System, "quiet"},
                                 {SpanKind::System, "spawner"},
                                 {SpanKind::Commands, "spawner"},
                                 {SpanKind::System, "propagate_transforms"},
                                 {SpanKind::System, "propagate_visibility"}};
    EXPECT_EQ(rec_obs->spans, want);
}

TEST(AppPlugins, BuildInOrderOnceEachWithFinishHooksBeforeTheFirstFrame) {
    Trace t;
    App app;
    // Resets what an earlier run in the same process may have left.
    plugin_fn_calls = 0;
    app.add_plugin(counting_plugin);
    // A function name decays to its address, so this is the same plugin as the line above and must
    // not be built again.
    app.add_plugin(&counting_plugin);
    // Two objects of one type count as one plugin: a single "build" appears, and later a single
    // "finish".
    app.add_plugins(FinishingPlugin{&t}, FinishingPlugin{&t});
    app.add_plugin([&t](App&) { t.push_back("lambda"); });
    EXPECT_EQ(plugin_fn_calls, 1);
    EXPECT_TRUE(app.has_plugin<FinishingPlugin>());
    EXPECT_TRUE(app.has_plugin<TransformPlugin>()) << "added by default";
    EXPECT_EQ(t, (Trace{"build", "lambda"}));
    // finish() was not called by hand, so the first update has to run the hooks; the second must
    // not repeat them.
    app.update();
    app.update();
    EXPECT_EQ(t, (Trace{"build", "lambda", "finish"}));
}
