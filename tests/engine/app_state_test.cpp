/*
 * Checks when state changes take effect within an app's frame. Small systems in the frame phases
 * and in the enter and exit schedules append their label and the current state to a trace, and a
 * test compares that trace with the order it expects. A request goes into NextState, the next
 * update carries it out between PreUpdate and Update, and State then holds the new value. Tests
 * mostly run one frame first, so that startup and the initial enter are out of the way before they
 * make a request.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "engine/app/app.hpp"

using namespace engine;

namespace {

// The traces show these values as numbers, Intro 0, Login 1 and Game 2, so reordering the
// enumerators changes the expected strings.
enum class Screen { Intro, Login, Game };
enum class Overlay { Off, On };

using Trace = std::vector<std::string>;

// Records the frame phases and state schedules of a small app.
struct Fixture {
    App app;
    Trace trace;

    Fixture() {
        app.init_state(Screen::Intro);
        // The recording systems keep the fixture's address, so a Fixture must stay where it was
        // built; a copy's systems would still write to the first one's trace.
        auto rec = [this](std::string what) {
            return [this, what](World& w) {
                // The state is read when the system runs, not when it is added. That is how
                // "exit0@0" followed by "enter1@1" proves that the value changes between the two
                // schedules.
                trace.push_back(what + "@" + std::to_string(static_cast<int>(w.resource<State<Screen>>().get())));
            };
        };
        app.add_systems(Startup, system("startup", rec("startup")));
        app.add_systems(PreUpdate, system("pre", rec("pre")));
        app.add_systems(Update, system("update", rec("update")));
        app.add_systems(Last, system("last", rec("last")));
        for (Screen s : {Screen::Intro, Screen::Login, Screen::Game}) {
            const std::string n = std::to_string(static_cast<int>(s));
            app.add_systems(OnEnter(s), system("enter" + n, rec("enter" + n)));
            app.add_systems(OnExit(s), system("exit" + n, rec("exit" + n)));
        }
    }
    NextState<Screen>& next() { return app.world().resource_mut<NextState<Screen>>(); }
    Screen current() { return app.world().resource<State<Screen>>().get(); }
    // Returns a copy of one update's entries, so a test can keep it while a later frame clears the
    // member.
    Trace frame() {
        trace.clear();
        app.update();
        return trace;
    }
};

}  // namespace

TEST(States, StartupAndInitialEnterRunBeforeTheFirstUpdate) {
    Fixture f;
    // The initial enter comes after PreUpdate, although no transition was requested.
    EXPECT_EQ(f.frame(), (Trace{"startup@0", "pre@0", "enter0@0", "update@0", "last@0"}));
    EXPECT_EQ(f.frame(), (Trace{"pre@0", "update@0", "last@0"}));
}

TEST(States, RequestInFrameNTakesEffectAtTheStartOfFrameN1BeforeUpdate) {
    Fixture f;
    f.frame();
    // The check for Intro makes this a single request: in the next frame Update already sees
    // Login, so nothing is pending at the end.
    f.app.add_systems(Update, system("request_login", [](World& w) {
                          if (w.resource<State<Screen>>() == Screen::Intro)
                              w.resource_mut<NextState<Screen>>().set(Screen::Login);
                      }));
    // Frame N: the request is made during Update; the state stays for the rest of the frame.
    EXPECT_EQ(f.frame(), (Trace{"pre@0", "update@0", "last@0"}));
    EXPECT_EQ(f.current(), Screen::Intro);
    // Frame N+1: exit of the old state (still current), then enter of the new, then Update.
    EXPECT_EQ(f.frame(), (Trace{"pre@0", "exit0@0", "enter1@1", "update@1", "last@1"}));
    EXPECT_EQ(f.current(), Screen::Login);
    EXPECT_FALSE(f.app.world().resource<NextState<Screen>>().pending().has_value()) << "the request is consumed";
}

TEST(States, LastRequestWinsUnlessOneHasPriority) {
    struct Case {
        const char* what;
        std::vector<std::pair<Screen, bool>> requests;  // (target, priority) in request order
        Screen result;
    };
    const Case cases[] = {
        {"last ordinary request wins", {{Screen::Login, false}, {Screen::Game, false}}, Screen::Game},
        {"priority beats a later ordinary request", {{Screen::Login, true}, {Screen::Game, false}}, Screen::Login},
        {"priority beats an earlier ordinary request", {{Screen::Game, false}, {Screen::Login, true}}, Screen::Login},
        {"the last of two priority requests wins", {{Screen::Login, true}, {Screen::Game, true}}, Screen::Game},
        {"a request for the current state is no change", {{Screen::Intro, false}}, Screen::Intro},
    };
    // A new app for each case keeps requests and priority marks from carrying over into the next
    // one.
    for (const Case& c : cases) {
        Fixture f;
        f.frame();
        for (auto [target, priority] : c.requests) {
            if (priority) {
                f.next().set_priority(target);
            } else {
                f.next().set(target);
            }
        }
        const Trace t = f.frame();
        EXPECT_EQ(f.current(), c.result) << c.what;
        if (c.result == Screen::Intro) {
            EXPECT_EQ(t, (Trace{"pre@0", "update@0", "last@0"})) << "no exit or enter: " << c.what;
        }
        // The priority mark does not outlive the frame's transition.
        f.next().set(Screen::Intro);
        f.frame();
        EXPECT_EQ(f.current(), Screen::Intro) << c.what;
    }
}

TEST(States, RequestsFromEnterAndExitSystemsWaitForTheNextFrame) {
    Fixture f;
    f.app.add_systems(OnEnter(Screen::Login),
                      system("bounce", [](World& w) { w.resource_mut<NextState<Screen>>().set(Screen::Game); }));
    f.frame();
    f.next().set(Screen::Login);
    // The bounce system asks for Game during enter1, yet update and last still see 1; exit1 and
    // enter2 follow a frame later.
    EXPECT_EQ(f.frame(), (Trace{"pre@0", "exit0@0", "enter1@1", "update@1", "last@1"}));
    EXPECT_EQ(f.frame(), (Trace{"pre@1", "exit1@1", "enter2@2", "update@2", "last@2"}));
}

TEST(States, RunConditionsOnStatesAndCombinators) {
    Fixture f;
    f.app.init_state(Overlay::Off);
    Trace ran;
    // The systems refer to the local list, so frames may run only while it is in scope. Unlike the
    // trace, frame() does not clear it, hence the clear before each step.
    auto note = [&ran](const char* n) { return [&ran, n](World&) { ran.push_back(n); }; };
    f.app.add_systems(
        Update, system("in_game", note("in_game")).run_if(in_state(Screen::Game)),
        system("game_or_login", note("game_or_login")).run_if(in_state(Screen::Game) || in_state(Screen::Login)),
        system("game_no_overlay", note("game_no_overlay")).run_if(in_state(Screen::Game) && !in_state(Overlay::On)),
        system("predicate", note("predicate")).run_if([](World& w) {
            return w.resource<State<Overlay>>() == Overlay::On;
        }));
    f.frame();
    EXPECT_EQ(ran, Trace{});
    f.next().set(Screen::Login);
    ran.clear();
    f.frame();
    EXPECT_EQ(ran, Trace{"game_or_login"});
    f.next().set(Screen::Game);
    ran.clear();
    f.frame();
    EXPECT_EQ(ran, (Trace{"in_game", "game_or_login", "game_no_overlay"}));
    f.app.world().resource_mut<NextState<Overlay>>().set(Overlay::On);
    ran.clear();
    // Overlay::On and Screen::Login share a value; their enter schedules stay apart.
    EXPECT_EQ(f.frame(), (Trace{"pre@2", "update@2", "last@2"}));
    // With Game kept and the overlay on, game_no_overlay drops out and predicate comes in.
    EXPECT_EQ(ran, (Trace{"in_game", "game_or_login", "predicate"}));
}

TEST(States, ExitCommandsAreAppliedBeforeTheEnterSystemsRun) {
    struct GameOnly {};
    App app;
    app.init_state(Screen::Game);
    // Stays empty if the count system never runs, so the final comparison with 0 fails in that
    // case too.
    std::optional<std::size_t> left_at_enter;
    app.add_systems(OnEnter(Screen::Game), system("setup", [](World& w) { w.commands().spawn(GameOnly{}); }));
    app.add_systems(OnExit(Screen::Game), system("teardown", [](World& w) {
                        // The despawns are queued as commands, so the entities still exist while
                        // the query is being walked.
                        for (Entity e : w.query<Entity>(With<GameOnly>{})) w.commands().entity(e).despawn();
                    }));
    app.add_systems(OnEnter(Screen::Login),
                    system("count", [&](World& w) { left_at_enter = w.query<Entity>(With<GameOnly>{}).count(); }));
    app.update();
    // Shows that setup's queued spawn took effect; without it, a later count of 0 would prove
    // nothing about teardown.
    EXPECT_EQ(app.world().query<Entity>(With<GameOnly>{}).count(), 1u);
    app.world().resource_mut<NextState<Screen>>().set(Screen::Login);
    app.update();
    EXPECT_EQ(left_at_enter, 0u);
}

TEST(States, StartupRequestIsAppliedAfterTheInitialEnterInTheFirstFrame) {
    Fixture f;
    f.app.add_systems(Startup, system("jump", [](World& w) { w.resource_mut<NextState<Screen>>().set(Screen::Game); }));
    // Unlike a request from an enter system, one from Startup is carried out in the same frame:
    // Intro is entered and left again before Update first runs, with Game current.
    EXPECT_EQ(f.frame(), (Trace{"startup@0", "pre@0", "enter0@0", "exit0@0", "enter2@2", "update@2", "last@2"}));
}
