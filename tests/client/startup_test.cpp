#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "startup.hpp"
#include "support/temp_dir.hpp"
#include "theme.hpp"

namespace fs = std::filesystem;
using namespace std::chrono;
using client::FrameLimiter;
using testing_support::ScopedCwd;
using testing_support::TempDir;
using testing_support::write_file;

TEST(Startup, BuildTagTitleAndBanner) {
    EXPECT_EQ(client::build_tag(), "C181S68");
    EXPECT_EQ(client::window_title(client::build_tag()), "PelmoraGame (C181S68)");
    std::string banner = client::banner_text("C181S68", "/opt/game", "assets");
    EXPECT_EQ(banner.rfind("PelmoraGame client build C181S68 starting\nexe_dir: /opt/game\nasset_dir: assets\nplatform: ",
                           0),
              0u)
        << banner;
#if defined(__linux__) && defined(__x86_64__)
    EXPECT_TRUE(banner.ends_with("\nplatform: linux x86_64")) << banner;
#endif
    EXPECT_NE(client::banner_text("C181S68", "", "assets").find("\nexe_dir: \n"), std::string::npos);
}

TEST(Startup, ItemIconPath) { EXPECT_EQ(theme::item_icon_path("Sword01"), "textures/items/Sword01.png"); }

TEST(Startup, AssetRootPrecedence) {
    // Layout: <tmp>/bin/<exe dir>, <tmp>/work (the working directory).
    struct Case {
        const char* what;
        std::vector<const char*> models;  // where a "models" entry exists
        const char* expected;             // relative to <tmp>, or a literal relative root
    };
    const Case cases[] = {
        {"nothing anywhere", {}, "assets"},
        {"beside the executable wins over the working directory",
         {"bin/a/b/assets/models", "work/client/assets/models", "work/assets/models"}, "bin/a/b/assets"},
        {"the source tree two levels up", {"bin/client/assets/models", "work/client/assets/models"},
         "bin/a/b/../../client/assets"},
        {"client/assets below the working directory", {"work/client/assets/models", "work/assets/models"},
         "client/assets"},
        {"assets below the working directory", {"work/assets/models"}, "assets"},
        {"a plain file named models counts", {"bin/a/b/assets/models=file"}, "bin/a/b/assets"},
        {"an asset folder without models does not", {"bin/a/b/assets/textures"}, "assets"},
    };
    for (const Case& c : cases) {
        TempDir tmp;
        fs::path exe_dir = tmp / "bin/a/b";
        fs::create_directories(exe_dir);
        fs::create_directories(tmp / "work");
        for (std::string entry : c.models) {
            bool file = entry.ends_with("=file");
            if (file) {
                entry.resize(entry.size() - 5);
                fs::create_directories(fs::path(tmp / entry).parent_path());
                write_file(tmp / entry, "");
            } else {
                fs::create_directories(tmp / entry);
            }
        }
        ScopedCwd cwd(tmp / "work");
        fs::path root = client::choose_asset_root(exe_dir);
        std::string expected = c.expected;
        if (expected.starts_with("bin/")) {
            EXPECT_EQ(root, tmp / expected) << c.what;
        } else {
            EXPECT_EQ(root, fs::path(expected)) << c.what;
        }
    }
}

TEST(Startup, AssetRootWithoutExecutableDirectory) {
    // An unknown executable directory makes the first two candidates relative.
    TempDir tmp;
    fs::create_directories(tmp / "assets/models");
    ScopedCwd cwd(tmp.path());
    EXPECT_EQ(client::choose_asset_root(""), fs::path("assets"));
}

namespace {

// A clock that only moves when the limiter sleeps or the test says so.
struct FakeTime {
    steady_clock::time_point now{};
    std::vector<steady_clock::duration> sleeps;

    FrameLimiter limiter() {
        return FrameLimiter([this] { return now; },
                            [this](steady_clock::duration d) {
                                sleeps.push_back(d);
                                now += d;
                            });
    }
};

}  // namespace

TEST(FrameLimiter, Interval) {
    EXPECT_EQ(FrameLimiter::interval(240), duration_cast<steady_clock::duration>(duration<double>(1.0 / 240.0)));
    EXPECT_EQ(FrameLimiter::interval(1), seconds(1));
    EXPECT_EQ(FrameLimiter::interval(0), seconds(1)) << "0 counts as 1";
    EXPECT_EQ(FrameLimiter::interval(4294967295u),
              duration_cast<steady_clock::duration>(duration<double>(1.0 / 4294967295.0)));
}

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
    limiter.run(0);  // one frame per second from now on
    ASSERT_EQ(t.sleeps.size(), 1u);
    EXPECT_EQ(t.sleeps[0], seconds(1) - milliseconds(1));
    t.now += milliseconds(1);
    limiter.run(240);
    ASSERT_EQ(t.sleeps.size(), 2u);
    EXPECT_EQ(t.sleeps[1], FrameLimiter::interval(240) - milliseconds(1));
}

TEST(Startup, EnvironmentSwitch) {
    const char* name = "PELMORA_TEST_SWITCH_FOR_ENV";
#if defined(_WIN32)
    _putenv_s(name, "");
    EXPECT_FALSE(client::env_is_set(name));  // Windows cannot hold an empty value
#else
    unsetenv(name);
    EXPECT_FALSE(client::env_is_set(name));
    setenv(name, "", 1);
    EXPECT_TRUE(client::env_is_set(name)) << "an empty value counts";
    setenv(name, "\xFF", 1);
    EXPECT_FALSE(client::env_is_set(name)) << "not valid text";
    setenv(name, "\xC3\xA9", 1);
    EXPECT_TRUE(client::env_is_set(name));
    unsetenv(name);
#endif
}
