/*
 * Checks client start-up in parts: the texts it shows and logs, the choice of the asset directory,
 * the frame limiter and the assembled app. Most tests call the client functions directly; the
 * crash test runs a copy of the built program through the shell and reads the log it leaves. The
 * asset tests lay out temporary directories and enter one before asking for a root, because some
 * candidates are relative. The limiter tests share a fake clock that records sleeps, so they take
 * no real time. The app tests build the client without a renderer, then inspect its resources,
 * plugins and system order.
 */
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dev.hpp"
#include "effects.hpp"
#include "engine/app/app.hpp"
#include "fx_event.hpp"
#include "net.hpp"
#include "startup.hpp"
#include "support/temp_dir.hpp"
#include "theme.hpp"
#include "ui/hud/actionbar.hpp"
#include "ui/hud/hud_state.hpp"
#include "ui/hud/mod.hpp"
#include "ui/screens/mod.hpp"
#include "ui/widgets.hpp"
#include "world/mod.hpp"

namespace fs = std::filesystem;
using namespace std::chrono;
using client::FrameLimiter;
using testing_support::ScopedCwd;
using testing_support::TempDir;
using testing_support::write_file;

// The tag and title are also spelled out in startup_gltest.cpp, so a new build tag has to be
// changed in both files.
TEST(Startup, BuildTagTitleAndBanner) {
    EXPECT_EQ(client::build_tag(), "C181S68");
    EXPECT_EQ(client::window_title(client::build_tag()), "PelmoraGame (C181S68)");
    std::string banner = client::banner_text("C181S68", "/opt/game", "assets");
    EXPECT_EQ(
        banner.rfind("PelmoraGame client build C181S68 starting\nexe_dir: /opt/game\nasset_dir: assets\nplatform: ", 0),
        0u)
        << banner;
#if defined(__linux__) && defined(__x86_64__)
    // banner_text ends without a newline; the one after the platform in the log file is not part
    // of its result.
    EXPECT_TRUE(banner.ends_with("\nplatform: linux x86_64")) << banner;
#endif
    // An empty executable directory keeps its line, with nothing after the label.
    EXPECT_NE(client::banner_text("C181S68", "", "assets").find("\nexe_dir: \n"), std::string::npos);
}

TEST(Startup, AssetRootAsText) {
    EXPECT_EQ(client::path_text_lossy("client/assets"), "client/assets");
    // C3 A9 and C3 A0 are complete two-byte UTF-8 characters and pass unchanged. In the next case
    // FF can never occur in UTF-8 and the first C3 is cut short by the slash, so two replacements
    // appear while the final C3 A9 stays.
    EXPECT_EQ(client::path_text_lossy("d\xC3\xA9j\xC3\xA0/assets"), "d\xC3\xA9j\xC3\xA0/assets");
#if !defined(_WIN32)
    // Bytes that are no text become U+FFFD, one per byte; valid text around them stays.
    EXPECT_EQ(client::path_text_lossy("a\xFF\xC3/\xC3\xA9"), "a\xEF\xBF\xBD\xEF\xBF\xBD/\xC3\xA9");
#endif
}

TEST(Startup, ItemIconPath) { EXPECT_EQ(theme::item_icon_path("Sword01"), "textures/items/Sword01.png"); }

TEST(Startup, AssetRootPrecedence) {
    // Layout: <tmp>/bin/<exe dir>, <tmp>/work (the working directory).
    struct Case {
        const char* what;
        std::vector<const char*> models;  // where a "models" entry exists
        // The prefix "bin/" marks a path below <tmp>; other values are compared exactly as
        // written.
        const char* expected;             // relative to <tmp>, or a literal relative root
        // Needed beside the path, because "assets" is both the last candidate and the fallback
        // when nothing is found.
        bool found;
    };
    // Several cases also fill places of lower rank, so they prove the order and not just that a
    // place is searched.
    const Case cases[] = {
        {"nothing anywhere", {}, "assets", false},
        {"beside the executable wins over the working directory",
         {"bin/a/b/assets/models", "work/client/assets/models", "work/assets/models"},
         "bin/a/b/assets",
         true},
        {"the source tree two levels up",
         {"bin/client/assets/models", "work/client/assets/models"},
         "bin/a/b/../../client/assets",
         true},
        {"client/assets below the working directory",
         {"work/client/assets/models", "work/assets/models"},
         "client/assets",
         true},
        {"assets below the working directory", {"work/assets/models"}, "assets", true},
        {"a plain file named models counts", {"bin/a/b/assets/models=file"}, "bin/a/b/assets", true},
        {"an asset folder without models does not", {"bin/a/b/assets/textures"}, "assets", false},
    };
    for (const Case& c : cases) {
        TempDir tmp;
        fs::path exe_dir = tmp / "bin/a/b";
        fs::create_directories(exe_dir);
        fs::create_directories(tmp / "work");
        for (std::string entry : c.models) {
            bool file = entry.ends_with("=file");
            if (file) {
                // Cuts the five characters of "=file", so "bin/a/b/assets/models=file" creates a
                // plain file at bin/a/b/assets/models.
                entry.resize(entry.size() - 5);
                fs::create_directories(fs::path(tmp / entry).parent_path());
                write_file(tmp / entry, "");
            } else {
                fs::create_directories(tmp / entry);
            }
        }
        // Must be in place before the choice, since the last two candidates are looked up from the
        // working directory.
        ScopedCwd cwd(tmp / "work");
        const client::AssetRoot root = client::choose_asset_root(exe_dir);
        std::string expected = c.expected;
        if (expected.starts_with("bin/")) {
            // Path comparison is by text and resolves no "..", so the source tree case must come
            // back as bin/a/b/../../client/assets and not as bin/client/assets.
            EXPECT_EQ(root.path, tmp / expected) << c.what;
        } else {
            EXPECT_EQ(root.path, fs::path(expected)) << c.what;
        }
        EXPECT_EQ(root.found, c.found) << c.what;
    }
}

TEST(Startup, NoAssetDirectoryIsOneLineNamingEveryPlaceSearched) {
    TempDir tmp;
    ScopedCwd cwd(tmp.path());
    const client::AssetRoot root = client::choose_asset_root("/opt/game");
    // The executable directory is a fixed path outside <tmp>, so this also stops the test on a
    // machine that really has models there.
    ASSERT_FALSE(root.found);
    const std::string line = client::missing_assets_text(root);
    EXPECT_EQ(line.find('\n'), std::string::npos);
    for (const char* place : {"/opt/game/assets", "/opt/game/../../client/assets", "client/assets", "assets"})
        EXPECT_NE(line.find(place), std::string::npos) << place << " in " << line;
}

TEST(Startup, AssetRootWithoutExecutableDirectory) {
    // An unknown executable directory makes the first two candidates relative.
    TempDir tmp;
    fs::create_directories(tmp / "assets/models");
    ScopedCwd cwd(tmp.path());
    // An empty path joined with "assets" is plain "assets", so the first and last candidates read
    // the same and the result does not show which one matched.
    EXPECT_EQ(client::choose_asset_root("").path, fs::path("assets"));
}

namespace {

// A clock that only moves when the limiter sleeps or the test says so.
struct FakeTime {
    steady_clock::time_point now{};
    std::vector<steady_clock::duration> sleeps;

    // Both callbacks hold a pointer to this object, so it must outlive the limiter and stay where
    // it is; the tests declare it first.
    FrameLimiter limiter() {
        return FrameLimiter([this] { return now; },
                            [this](steady_clock::duration d) {
                                sleeps.push_back(d);
                                // Moving the clock by the sleep makes the limiter see the time as
                                // really spent; otherwise the following frame would be measured
                                // wrongly.
                                now += d;
                            });
    }
};

}  // namespace

TEST(FrameLimiter, Interval) {
    // 1/240 s is cut, not rounded, to whole clock ticks: 4,166,666 ns on a clock that counts
    // nanoseconds.
    EXPECT_EQ(FrameLimiter::interval(240), duration_cast<steady_clock::duration>(duration<double>(1.0 / 240.0)));
    EXPECT_EQ(FrameLimiter::interval(1), seconds(1));
    EXPECT_EQ(FrameLimiter::interval(0), seconds(1)) << "0 counts as 1";
    // The largest 32-bit limit gives about 0.23 ns, which a nanosecond clock cuts to zero, leaving
    // nothing to sleep.
    EXPECT_EQ(FrameLimiter::interval(4294967295u),
              duration_cast<steady_clock::duration>(duration<double>(1.0 / 4294967295.0)));
}

// Follows one limiter with a 10 ms interval through several frames. The clock reads 0 after the
// first run, 10 after the fast frame (3 worked, 7 slept), 35 after the late one, 45 after the next
// (4 worked, 6 slept) and 55 at the end. Keeping to a fixed timetable instead would leave no sleep
// at 39 ms.
TEST(FrameLimiter, SleepsTheRestOfTheIntervalAndCarriesNoDeficit) {
    FakeTime t;
    FrameLimiter limiter = t.limiter();
    const auto interval = FrameLimiter::interval(100);  // 10 ms

    limiter.run(100);
    EXPECT_TRUE(t.sleeps.empty()) << "the first run never sleeps";

    t.now += milliseconds(3);  // a fast frame
    limiter.run(100);
    ASSERT_EQ(t.sleeps.size(), 1u);
    EXPECT_EQ(t.sleeps[0], interval - milliseconds(3));

    t.now += milliseconds(25);  // a late frame: no sleep
    limiter.run(100);
    EXPECT_EQ(t.sleeps.size(), 1u);

    // The next interval starts at the end of the late frame, not earlier.
    t.now += milliseconds(4);
    limiter.run(100);
    ASSERT_EQ(t.sleeps.size(), 2u);
    EXPECT_EQ(t.sleeps[1], interval - milliseconds(4));

    // Exactly one interval: no sleep.
    t.now += interval;
    limiter.run(100);
    EXPECT_EQ(t.sleeps.size(), 2u);
}

TEST(FrameLimiter, ReadsTheLimitAnewEachRun) {
    FakeTime t;
    FrameLimiter limiter = t.limiter();
    limiter.run(240);
    t.now += milliseconds(1);
    // A limit of 0 counts as 1, so with 1 ms already spent the sleep is 999 ms. Back at 240, the
    // next one is about 3.17 ms.
    limiter.run(0);  // one frame per second from now on
    ASSERT_EQ(t.sleeps.size(), 1u);
    EXPECT_EQ(t.sleeps[0], seconds(1) - milliseconds(1));
    t.now += milliseconds(1);
    limiter.run(240);
    ASSERT_EQ(t.sleeps.size(), 2u);
    EXPECT_EQ(t.sleeps[1], FrameLimiter::interval(240) - milliseconds(1));
}

#if !defined(_WIN32)
// The real program: with PELMORA_CRASH_TEST set (empty counts) it stops right
// after opening its log, which then holds the panic record alone.
TEST(StartupProgram, CrashTestLeavesOnlyThePanicRecord) {
    const fs::path program = fs::path(PELMORA_BINARY_DIR) / "pelmoragame";
    if (!fs::exists(program)) GTEST_SKIP() << "pelmoragame not built";
    TempDir tmp;
    // A copy, so that its log directory (beside the executable) is ours.
    fs::create_directories(tmp / "bin");
    fs::copy_file(program, tmp / "bin/pelmoragame");
    fs::create_directories(tmp / "work");
    // The empty assignment sets the variable for this one command. The quotes allow spaces in the
    // temporary path, but not a single quote. Standard output is redirected first, so 2>&1 sends
    // the errors to the same file.
    const std::string command = "cd '" + (tmp / "work").string() + "' && PELMORA_CRASH_TEST= '" +
                                (tmp / "bin/pelmoragame").string() + "' >'" + (tmp / "out.txt").string() + "' 2>&1";
    int status = std::system(command.c_str());
    EXPECT_NE(status, 0);
    EXPECT_NE(testing_support::read_file(tmp / "out.txt").find("crash test"), std::string::npos)
        << "the standard report reaches the console";

    std::vector<fs::path> logs;
    for (const auto& e : fs::directory_iterator(tmp / "bin/logs")) logs.push_back(e.path());
    ASSERT_EQ(logs.size(), 1u);
    std::string text = testing_support::read_file(logs[0]);
    // The record has to start at the first byte, so nothing may be logged before it.
    EXPECT_EQ(text.rfind("\n===== PANIC =====\ncrash test\n", 0), 0u) << text;
    auto bt = text.find("\n===== BACKTRACE =====\n");
    ASSERT_NE(bt, std::string::npos) << text;
    // Searching from the heading on keeps a " main" in the message above from counting.
    EXPECT_NE(text.find(" main", bt), std::string::npos) << "a back-trace through main: " << text;
    EXPECT_EQ(text.find("starting"), std::string::npos) << "no banner yet";
    EXPECT_FALSE(fs::exists(tmp / "work/options.json"));
}
#endif

TEST(ClientApp, StateResourcesAndUnitsInOrder) {
    engine::App app;
    Session earlier;
    earlier.notice = "made before start-up";
    app.insert_resource(earlier);  // creation never replaces what exists

    Options loaded;
    loaded.frame_limit = 77;
    loaded.remember_name = true;
    loaded.saved_name = "Kim";
    // Headless: the renderer, which frame_limiter follows, is not there.
    app.allow_missing_label("render_system");
    client::build_client_app(app, loaded);

    engine::World& w = app.world();
    // These checks come before the first update, so the resources must exist once the app is built
    // and cannot be left to a system to create.
    EXPECT_EQ(w.resource<Session>().notice, "made before start-up");
    EXPECT_EQ(w.resource<Options>(), loaded) << "the loaded settings, not the defaults";
    EXPECT_TRUE(w.contains_resource<SettingsReturn>());
    EXPECT_TRUE(w.contains_resource<WorldState>());
    EXPECT_TRUE(w.contains_resource<PlayerData>());
    EXPECT_TRUE(w.contains_resource<CurrentTarget>());
    EXPECT_TRUE(w.contains_resource<GatherProgress>());
    EXPECT_TRUE(w.contains_resource<CastProgress>());
    EXPECT_TRUE(w.contains_resource<DepletedNodes>());
    EXPECT_TRUE(w.contains_resource<net::NetClient>());
    EXPECT_TRUE(w.contains_resource<TextFocus>());
    // What the units create.
    EXPECT_TRUE(w.contains_resource<AdminAccounts>());
    EXPECT_TRUE(w.contains_resource<CurrentMap>());
    EXPECT_TRUE(w.contains_resource<VendorShop>());
    EXPECT_TRUE(w.contains_resource<SelectedHouse>());
    EXPECT_TRUE(w.contains_resource<CorpseLootState>());
    EXPECT_TRUE(w.contains_resource<HouseChestState>());
    EXPECT_TRUE(w.contains_resource<hud::ChatLog>());
    EXPECT_TRUE(w.contains_resource<hud::ChatExtras>());
    EXPECT_TRUE(w.contains_resource<hud::HudFlags>());
    EXPECT_TRUE(w.contains_resource<hud::actionbar::ActionbarSlots>());
    EXPECT_TRUE(w.contains_resource<engine::Messages<FxEvent>>());
    EXPECT_TRUE(app.has_plugin<screens::ScreensPlugin>());
    EXPECT_TRUE(app.has_plugin<world::WorldPlugin>());
    EXPECT_TRUE(app.has_plugin<hud::HudPlugin>());
    EXPECT_TRUE(app.has_plugin<effects::EffectsPlugin>());
    EXPECT_TRUE(app.has_plugin<dev::DevPlugin>());

    app.update();
    app.update();
    EXPECT_EQ(w.resource<engine::State<AppState>>().get(), AppState::Intro);
    // Every ordering of the shipped units names something that is there.
    EXPECT_TRUE(app.build_errors().empty()) << ::testing::PrintToString(app.build_errors());
    const auto update = app.system_order(engine::Update);
    auto pos = [&](const char* name) {
        const auto it = std::find(update.begin(), update.end(), name);
        // EXPECT, because ASSERT cannot be used in a function that returns a value. A missing name
        // is reported here and gives the position past the end.
        EXPECT_NE(it, update.end()) << name;
        return it - update.begin();
    };
    // Units are added in order, so their unordered systems run in that order,
    // and the core's own pair comes last, poll before dispatch.
    EXPECT_LT(pos("assemble_skybox"), pos("dev::auto_login_system"));
    EXPECT_LT(pos("dev::auto_login_system"), pos("net_poll_system"));
    EXPECT_LT(pos("net_poll_system"), pos("dispatch_net"));
    auto last = app.system_order(engine::Last);
    ASSERT_FALSE(last.empty());
    // As the last system of this schedule, the limiter sleeps after the others in it have done
    // their work.
    EXPECT_EQ(last.back(), "frame_limiter");
}

TEST(ClientApp, AnOrderingOnAMissingSystemIsABuildError) {
    // Without the renderer, frame_limiter's ordering would order nothing.
    engine::App app;
    client::build_client_app(app, Options{});
    // The same build as in the test above, but without allow_missing_label. Exactly one error also
    // shows that the other orderings find their systems.
    EXPECT_FALSE(app.finish());
    ASSERT_EQ(app.build_errors().size(), 1u);
    EXPECT_NE(app.build_errors()[0].find("'frame_limiter' orders after unknown 'render_system'"), std::string::npos)
        << app.build_errors()[0];
}

TEST(ClientApp, FrameLimiterSystemReadsTheSettingEachFrame) {
    FakeTime t;
    engine::App app;
    Options options;
    options.frame_limit = 100;
    app.insert_resource(options);
    app.add_systems(engine::Last, engine::system("frame_limiter", client::frame_limiter(t.limiter())));
    app.update();
    app.update();
    app.world().resource_mut<Options>().frame_limit = 0;
    app.update();
    // Three updates give two sleeps, as the first never sleeps. The fake clock stands still
    // between updates, so each sleep is a full interval: 10 ms at a limit of 100, then one second
    // once the limit is 0.
    ASSERT_EQ(t.sleeps.size(), 2u);
    EXPECT_EQ(t.sleeps[0], FrameLimiter::interval(100));
    EXPECT_EQ(t.sleeps[1], seconds(1));
}
