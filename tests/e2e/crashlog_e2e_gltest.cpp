// The real program where no log file can be opened (plain files stand where
// both log directories would go): one line on standard error says so and
// why, log lines go there too, and a crash leaves its record with the
// back-trace there, before the standard report.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/program.hpp"

namespace {

namespace fs = std::filesystem;

std::size_t occurrences(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// One run of a copy of the program with `env` ("NAME=value ...") and no
// place for its log; standard output and error are kept apart.
struct RunWithoutLogs {
    fs::path dir;
    int status = 0;
    std::string out, err;

    RunWithoutLogs(const std::string& name, bool art, const std::string& env) : dir(e2e::program_copy(name, art)) {
        e2e::write_file(dir / "bin/logs", "");
        e2e::write_file(dir / "work/logs", "");
        const std::string command = "cd '" + (dir / "work").string() + "' && " + env + " timeout 120 '" +
                                    (dir / "bin/pelmoragame").string() + "' >'" + (dir / "out.txt").string() + "' 2>'" +
                                    (dir / "err.txt").string() + "'";
        status = std::system(command.c_str());
        out = e2e::read_file(dir / "out.txt");
        err = e2e::read_file(dir / "err.txt");
    }
    ~RunWithoutLogs() {
        // Nothing was made where the logs could not go.
        EXPECT_TRUE(fs::is_regular_file(dir / "bin/logs"));
        EXPECT_TRUE(fs::is_regular_file(dir / "work/logs"));
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

TEST(CrashLogProgram, WithoutALogFileTheCrashTestLeavesItsBackTraceOnStandardError) {
    const RunWithoutLogs run("crash_no_log", false, "PELMORA_CRASH_TEST=1");
    const std::string& err = run.err;
    EXPECT_NE(run.status, 0);

    // One line up front with the reason, naming the places tried.
    EXPECT_EQ(err.rfind("logging to standard error only: no log file could be opened (", 0), 0u) << err;
    EXPECT_EQ(occurrences(err, "logging to standard error only"), 1u) << err;
    EXPECT_NE(err.find((run.dir / "bin/logs").string()), std::string::npos) << err;
    EXPECT_NE(err.find((run.dir / "work/logs").string()), std::string::npos) << err;

    // The record with a back-trace through main, then the standard report.
    const auto record = err.find("\n===== PANIC =====\ncrash test\n");
    ASSERT_NE(record, std::string::npos) << err;
    const auto trace = err.find("\n===== BACKTRACE =====\n", record);
    ASSERT_NE(trace, std::string::npos) << err;
    EXPECT_NE(err.find(" main", trace), std::string::npos) << "a back-trace through main: " << err;
    EXPECT_EQ(occurrences(err, "===== PANIC ====="), 1u) << err;
    EXPECT_NE(err.find("crash test", trace), std::string::npos) << "the standard report follows: " << err;
    EXPECT_EQ(run.out.find("===== PANIC ====="), std::string::npos) << run.out;
}

TEST(CrashLogProgram, WithoutALogFileLogLinesGoToStandardError) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
    const RunWithoutLogs run("log_to_stderr", true, "PELMORA_QUIT_AFTER=1");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err.rfind("logging to standard error only: ", 0), 0u) << run.err;
    EXPECT_NE(run.err.find("[info] [startup] banner written"), std::string::npos) << run.err;
    EXPECT_EQ(run.out.find("[startup]"), std::string::npos) << "no log line on standard output: " << run.out;
}

}  // namespace
