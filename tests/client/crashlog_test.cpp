/*
 * Checks the crash log from the naming of a file to what is left behind when the process dies. The
 * calls build on each other: an init picks the first usable base, prunes old logs and fixes the
 * path, after which banners, the spdlog sink and fatal records go to that one file. This state
 * stays in the module between calls, so the fixture resets it after each of its cases. Cases that
 * kill the process run in a death-test child, and the parent then reads the file the child wrote.
 */
#include <fmt/format.h>
#include <algorithm>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include "crashlog.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace std::chrono;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

namespace {

sys_seconds utc(int y, unsigned mo, unsigned d, int h, int mi, int s) {
    return sys_days{year{y} / month{mo} / day{d}} + hours{h} + minutes{mi} + seconds{s};
}

// Sorted because a directory is listed in no particular order; a list compared with the result
// must be sorted too.
std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class CrashLogTest : public ::testing::Test {
protected:
    // An init leaves its log in the module, where the next test would find it. This runs while dir
    // still exists, as fixture members are destroyed after TearDown.
    void TearDown() override { crashlog::reset_for_tests(); }
    TempDir dir;
};

}  // namespace

// The offset can carry the stamp into another day, month or year: 23:30 on 31 December plus one
// hour gives 00:30 on 1 January 2027, and 02:00:09 on 1 March less 5 h 30 min gives 20:30:09 on 28
// February.
TEST(CrashLogStamp, LocalTimeAndUtcFallback) {
    struct Case {
        sys_seconds now;
        std::optional<seconds> offset;
        const char* expected;
    };
    // An offset of 25 h 59 min still counts and takes 05:36:25 to 07:35:25 the next day, while 26
    // h in either direction is treated like a missing one. A five-digit year gets no date: with an
    // offset a fixed word stands in, without one just the suffix is left.
    const Case cases[] = {
        {utc(2026, 12, 16, 4, 36, 25), hours(1), "2026-12-16_05-36-25"},
        {utc(2026, 12, 16, 5, 36, 25), seconds(0), "2026-12-16_05-36-25"},
        {utc(2026, 12, 31, 23, 30, 0), hours(1), "2027-01-01_00-30-00"},
        {utc(2026, 3, 1, 2, 0, 9), hours(-5) - minutes(30), "2026-02-28_20-30-09"},
        {utc(2026, 12, 16, 5, 36, 25), hours(25) + minutes(59), "2026-12-17_07-35-25"},
        // No usable offset: UTC with a "Z".
        {utc(2026, 12, 16, 5, 36, 25), std::nullopt, "2026-12-16_05-36-25Z"},
        {utc(2026, 12, 16, 5, 36, 25), hours(26), "2026-12-16_05-36-25Z"},
        {utc(2026, 12, 16, 5, 36, 25), -hours(26), "2026-12-16_05-36-25Z"},
        // Beyond four-digit years.
        {utc(10000, 1, 1, 0, 0, 0), hours(0), "unknown"},
        {utc(10000, 1, 1, 0, 0, 0), std::nullopt, "Z"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(crashlog::format_stamp(c.now, c.offset), c.expected);
    }
    EXPECT_EQ(crashlog::log_file_name("2026-12-16_05-36-25"), "pelmoragame_2026-12-16_05-36-25.log");
}

#if !defined(_WIN32)
TEST(CrashLogStamp, LocalOffsetFollowsTheTimeZone) {
    const char* old = std::getenv("TZ");
    // Copied because setenv may change or free what getenv returned; from here on old only tells
    // whether TZ was set at all.
    std::string saved = old ? old : "";
    auto now = utc(2026, 7, 1, 12, 0, 0);
    setenv("TZ", "UTC0", 1);
    tzset();
    EXPECT_EQ(crashlog::local_utc_offset(now), seconds(0));
    setenv("TZ", "XYZ-3", 1);  // POSIX sign: three hours east of UTC
    tzset();
    EXPECT_EQ(crashlog::local_utc_offset(now), hours(3));
    if (old)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    // Without this the C library could keep the three-hour zone for later tests in the same
    // process.
    tzset();
}
#endif

TEST_F(CrashLogTest, PruningKeepsTheNewestAndLeavesOtherFilesAlone) {
    fs::path logs = dir / "logs";
    fs::create_directories(logs);
    std::vector<std::string> old;
    for (int i = 0; i < 30; ++i) {
        std::string name = crashlog::log_file_name(fmt::format("2026-01-{:02}_10-00-00", i + 1));
        write_file(logs / name, "old");
        old.push_back(name);
    }
    // Some of these come close to a log's name: the right prefix with another extension, the right
    // extension with another prefix, and an extension that merely begins with .log.
    for (const char* foreign : {"notes.txt", "pelmoragame_old.txt", "other_2026.log", "pelmoragame_.logx"}) {
        write_file(logs / foreign, "keep");
    }

    const fs::path bases[] = {dir.path()};
    auto path = crashlog::init_in(bases, "2026-02-01_10-00-00");
    ASSERT_TRUE(path);
    EXPECT_EQ(*path, logs / "pelmoragame_2026-02-01_10-00-00.log");

    // Twenty-five logs stay and the new one counts among them, so of the 30 old ones the first six
    // go, those of 1 to 6 January.
    std::vector<std::string> expected(old.begin() + 6, old.end());  // the 24 newest old ones
    expected.push_back("pelmoragame_2026-02-01_10-00-00.log");
    for (const char* foreign : {"notes.txt", "pelmoragame_old.txt", "other_2026.log", "pelmoragame_.logx"}) {
        expected.push_back(foreign);
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names_in(logs), expected);
}

TEST_F(CrashLogTest, FewerThanTheLimitAreAllKept) {
    fs::create_directories(dir / "logs");
    for (int i = 0; i < 3; ++i) write_file(dir / "logs" / crashlog::log_file_name(std::to_string(i)), "");
    crashlog::prune_logs(dir / "logs");
    EXPECT_EQ(names_in(dir / "logs").size(), 3u);
    crashlog::prune_logs(dir / "missing");  // a directory that cannot be listed is no error
}

TEST_F(CrashLogTest, UnusableBaseFallsThroughToTheNext) {
    // A base below which no directory can be made: it is a plain file.
    write_file(dir / "not_a_dir", "");
    fs::create_directory(dir / "second");
    const fs::path bases[] = {dir / "not_a_dir", dir / "second"};
    auto path = crashlog::init_in(bases, "S");
    ASSERT_TRUE(path);
    EXPECT_EQ(*path, dir / "second" / "logs" / "pelmoragame_S.log");

    const fs::path none[] = {dir / "not_a_dir", dir / "not_a_dir"};
    crashlog::reset_for_tests();
    // The capture also spans the banner and the layer call, so a dropped banner that leaked to
    // standard error would show up as a second newline.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(crashlog::init_in(none, "S"));
    // Without a file the banner and the layer are dropped.
    crashlog::banner("dropped");
    EXPECT_FALSE(crashlog::log_layer().has_value());
    // One line says so, with every place tried and why it failed.
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string tried = (dir / "not_a_dir" / "logs").string() + ": ";
    // With position 0 rfind can match only at the start of the text, which makes this a
    // starts-with test.
    EXPECT_EQ(err.rfind("logging to standard error only: no log file could be opened (" + tried, 0), 0u) << err;
    EXPECT_NE(err.find("; " + tried), std::string::npos) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_EQ(err.back(), '\n');
}

TEST(CrashLogStandardError, LogLinesGoToStandardErrorWithoutAFile) {
    auto& sinks = spdlog::default_logger()->sinks();
    // A copy of the shared pointers keeps the old sinks alive while log_to_stderr changes the
    // logger's list; the reference above is used to put them back.
    const auto saved = sinks;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    crashlog::log_to_stderr();
    spdlog::info("a line for the console");
    spdlog::default_logger()->flush();
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    sinks = saved;
    EXPECT_NE(err.find("a line for the console"), std::string::npos) << err;
    EXPECT_EQ(out.find("a line for the console"), std::string::npos) << out;
}

TEST_F(CrashLogTest, BannerAndLayerShareTheFileInOrder) {
    // A file of the same name from a start in the same second is emptied.
    fs::create_directories(dir / "logs");
    write_file(dir / "logs" / "pelmoragame_T.log", "from the earlier run\n");
    const fs::path bases[] = {dir.path()};
    auto path = crashlog::init_in(bases, "T");
    ASSERT_TRUE(path);
    EXPECT_EQ(read_file(*path), "");

    crashlog::banner("first line\nsecond line");
    auto layer = crashlog::log_layer();
    ASSERT_TRUE(layer.has_value());
    ASSERT_NE(layer->events, nullptr);
    EXPECT_EQ(layer->spans, nullptr) << "no timing layer without profiling";
    EXPECT_FALSE(crashlog::log_layer().has_value()) << "the file is handed out once";

    // The logger has no name because spdlog's full format puts a name in brackets between time and
    // level, which would break the stamp check below.
    spdlog::logger logger("", layer->events);
    logger.warn("an event {}", 42);
    crashlog::banner("after the event");
    logger.info("second event");

    // Read while the log is still open and with no flush asked for, so each write must have
    // reached the file already.
    std::string text = read_file(*path);
    auto banner_at = text.find("first line\nsecond line\n");
    auto event_at = text.find("[warning] an event 42\n");
    auto after_at = text.find("after the event\n");
    auto second_at = text.find("[info] second event\n");
    ASSERT_NE(banner_at, std::string::npos) << text;
    ASSERT_NE(event_at, std::string::npos) << text;
    ASSERT_NE(after_at, std::string::npos) << text;
    ASSERT_NE(second_at, std::string::npos) << text;
    EXPECT_LT(banner_at, event_at);
    EXPECT_LT(event_at, after_at);
    EXPECT_LT(after_at, second_at);
    EXPECT_EQ(text.find('\x1b'), std::string::npos) << "no colour codes";
    // spdlog's full format: "[YYYY-MM-DD HH:MM:SS.mmm] [level] message".
    std::size_t line_start = text.rfind('\n', event_at - 1) + 1;
    // Runs from the start of the event's line up to its level and includes the space between,
    // hence the blank at the end of shape.
    std::string stamp = text.substr(line_start, event_at - line_start);
    const std::string shape = "[dddd-dd-dd dd:dd:dd.ddd] ";
    ASSERT_EQ(stamp.size(), shape.size()) << stamp;
    for (std::size_t i = 0; i < shape.size(); ++i) {
        if (shape[i] == 'd')
            EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(stamp[i]))) << stamp;
        else
            EXPECT_EQ(stamp[i], shape[i]) << stamp;
    }
}

// A program keeping fatal-error records only (the viewer): its file bears
// its own name, is not made by a run that has nothing to record, and its
// pruning leaves the game's logs alone.
TEST_F(CrashLogTest, RecordsOnlyMakesNoFileAndPrunesItsOwnLogsAlone) {
    fs::path logs = dir / "logs";
    fs::create_directories(logs);
    std::vector<std::string> game, viewer;
    for (int i = 0; i < 30; ++i) {
        const std::string stamp = fmt::format("2026-01-{:02}_10-00-00", i + 1);
        game.push_back(crashlog::log_file_name(stamp));
        viewer.push_back(crashlog::log_file_name(stamp, "pelmoraviewer"));
        write_file(logs / game.back(), "game");
        write_file(logs / viewer.back(), "viewer");
    }
    EXPECT_EQ(viewer.front(), "pelmoraviewer_2026-01-01_10-00-00.log");

    const fs::path bases[] = {dir.path()};
    auto path = crashlog::init_records_only_in(bases, "2026-02-01_10-00-00", "pelmoraviewer");
    ASSERT_TRUE(path);
    EXPECT_EQ(*path, logs / "pelmoraviewer_2026-02-01_10-00-00.log");
    EXPECT_FALSE(fs::exists(*path)) << "nothing to say, no file";
    crashlog::banner("not a record");
    EXPECT_FALSE(crashlog::log_layer().has_value());
    EXPECT_FALSE(fs::exists(*path));

    std::vector<std::string> expected = game;                           // every one of the game's
    // No new file takes a place here, so 25 old logs stay, from 6 January on, against 24 in a run
    // that makes its file.
    expected.insert(expected.end(), viewer.begin() + 5, viewer.end());  // the viewer's 25 newest
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names_in(logs), expected);

    // The game's own start prunes the game's logs only.
    crashlog::reset_for_tests();
    // The game's 30 logs come down to 24 plus the new file, while the viewer's 25 left by the
    // first init stay as they are.
    ASSERT_TRUE(crashlog::init_in(bases, "2026-02-02_10-00-00"));
    std::size_t games = 0, viewers = 0;
    for (const std::string& n : names_in(logs)) (n.starts_with("pelmoragame_") ? games : viewers) += 1;
    EXPECT_EQ(games, crashlog::KEEP_LOGS);
    EXPECT_EQ(viewers, crashlog::KEEP_LOGS);
}

// The leading newline puts the header on a line of its own even after an unfinished log line, so a
// record that opens a file starts with an empty line.
TEST(CrashLogRecord, Format) {
    EXPECT_EQ(crashlog::panic_record("boom", "#0 here"), "\n===== PANIC =====\nboom\n===== BACKTRACE =====\n#0 here\n");
}

// --- the fatal-error hook (each case runs in a child process) --------------

namespace {

// EXPECT_EXIT passes a wait status on POSIX and an exit code on Windows. A signal and a nonzero
// exit both count as death, and so do the exits 3 and 4 of a failed setup; the child's output or
// log tells these apart.
bool died(int status) {
#if defined(_WIN32)
    return status != 0;
#else
    return !(WIFEXITED(status) && WEXITSTATUS(status) == 0);
#endif
}

// Runs in the child, so a failed init becomes an exit code, and _Exit leaves without running exit
// handlers or static destructors.
void open_log_in(const fs::path& base) {
    const fs::path bases[] = {base};
    if (!crashlog::init_in(bases, "crash")) std::_Exit(3);
}

// A sink that faults while the logger is inside its write.
class FaultingSink : public spdlog::sinks::base_sink<std::mutex> {
protected:
    // base_sink holds its mutex while it calls this, so the signal arrives with the lock taken,
    // and a handler that logged through the same sink would wait for ever.
    void sink_it_(const spdlog::details::log_msg&) override { std::raise(SIGSEGV); }
    void flush_() override {}
};

}  // namespace

TEST(CrashLogDeathTest, FatalErrorLeavesRecordAndStandardReport) {
    TempDir dir;
    // The standard report ("what(): crash test") still reaches stderr.
    EXPECT_EXIT(
        {
            open_log_in(dir.path());
            crashlog::fatal("crash test");
        },
        died, "crash test");
    std::string text = read_file(dir / "logs" / "pelmoragame_crash.log");
    EXPECT_EQ(text.rfind("\n===== PANIC =====\ncrash test\n", 0), 0u) << text;
    EXPECT_NE(text.find("crashlog_test.cpp"), std::string::npos) << "the raising location";
    auto bt = text.find("\n===== BACKTRACE =====\n");
    ASSERT_NE(bt, std::string::npos);
    EXPECT_NE(text.find("#1", bt), std::string::npos) << "frames of a back-trace: " << text;
    EXPECT_EQ(text.find("===== PANIC =====", bt), std::string::npos) << "one record only";
}

TEST(CrashLogDeathTest, WithoutALogFileTheRecordGoesToStandardErrorAndTheFirstPlaceThatTakesIt) {
    TempDir dir;
    // Plain files where the log directories would go; the second and third
    // are gone by the time of the fault, so the second place takes the
    // record too.
    for (const char* base : {"a", "b", "c"}) {
        // A plain file named logs blocks the making of a directory with that name, so the init
        // fails in all three places.
        fs::create_directories(dir / base);
        write_file(dir / base / "logs", "");
    }
    const std::vector<fs::path> bases = {dir / "a", dir / "b", dir / "c"};
    // The init has to fail in the child, otherwise it leaves with 3 and the pattern does not
    // match. The places are tried again at the time of the fault: a is still blocked, b takes the
    // record, c is not used.
    EXPECT_EXIT(
        {
            if (crashlog::init_in(bases, "late")) std::_Exit(3);
            fs::remove(dir / "b" / "logs");
            fs::remove(dir / "c" / "logs");
            crashlog::fatal("crash test");
        },
        died,
        "logging to standard error only: .*\n\n===== PANIC =====\ncrash test\n.*crashlog_test.cpp.*\n"
        "===== BACKTRACE =====\n.*#1 ");
    EXPECT_TRUE(fs::is_regular_file(dir / "a" / "logs"));
    // The name carries the stamp given to the init that failed, so the stamp and the places
    // outlast that failure.
    const std::string text = read_file(dir / "b" / "logs" / "pelmoragame_late.log");
    EXPECT_EQ(text.rfind("\n===== PANIC =====\ncrash test\n", 0), 0u) << text;
    EXPECT_NE(text.find("===== BACKTRACE =====\n"), std::string::npos) << text;
    EXPECT_FALSE(fs::exists(dir / "c" / "logs")) << "only the first place that takes it";
}

TEST(CrashLogDeathTest, RecordsOnlyMakesTheFileWithTheFirstRecord) {
    TempDir dir;
    // The init returns a path although no file exists yet; the file comes with the record, which
    // therefore starts at position 0.
    EXPECT_EXIT(
        {
            const fs::path bases[] = {dir.path()};
            if (!crashlog::init_records_only_in(bases, "crash", "pelmoraviewer")) std::_Exit(3);
            crashlog::fatal("viewer crash");
        },
        died, "viewer crash");
    std::string text = read_file(dir / "logs" / "pelmoraviewer_crash.log");
    EXPECT_EQ(text.rfind("\n===== PANIC =====\nviewer crash\n", 0), 0u) << text;
    EXPECT_NE(text.find("\n===== BACKTRACE =====\n"), std::string::npos) << text;
}

TEST(CrashLogDeathTest, UncaughtExceptionIsRecorded) {
    TempDir dir;
    // An exception that leaves a thread's function ends in std::terminate, so join never returns.
    // The empty pattern accepts any output; the log is what counts.
    EXPECT_EXIT(
        {
            open_log_in(dir.path());
            std::thread([] { throw std::runtime_error("lost on a thread"); }).join();
        },
        died, "");
    std::string text = read_file(dir / "logs" / "pelmoragame_crash.log");
    EXPECT_NE(text.find("===== PANIC =====\nuncaught exception: lost on a thread\n"), std::string::npos) << text;
}

#if !defined(_WIN32)
TEST(CrashLogDeathTest, FaultInsideTheLoggerIsRecordedWithoutDeadlock) {
    TempDir dir;
    // Sinks are called in the order given: the log's own writes the event, then the faulting one
    // raises the signal inside the same call. Recording must not wait for a lock held there, or
    // the child would hang instead of dying.
    EXPECT_EXIT(
        {
            open_log_in(dir.path());
            auto layer = crashlog::log_layer();
            if (!layer) std::_Exit(4);
            spdlog::logger logger("", {layer->events, std::make_shared<FaultingSink>()});
            logger.error("just before the fault");
        },
        died, "");
    std::string text = read_file(dir / "logs" / "pelmoragame_crash.log");
    auto event = text.find("just before the fault");
    auto record = text.find("===== PANIC =====\nfatal signal SIGSEGV");
    ASSERT_NE(event, std::string::npos) << text;
    ASSERT_NE(record, std::string::npos) << text;
    EXPECT_LT(event, record);
    EXPECT_NE(text.find("===== BACKTRACE =====\n", record), std::string::npos);
}
#endif
