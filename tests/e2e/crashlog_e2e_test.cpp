// The real program where no log file can be opened (plain files stand where
// both log directories would go): it says so on standard error, and a crash
// leaves its record with the back-trace there, before the standard report.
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

TEST(CrashLogProgram, WithoutALogFileTheCrashTestLeavesItsBackTraceOnStandardError) {
    const fs::path run = e2e::program_copy("crash_no_log");
    e2e::write_file(run / "bin/logs", "");
    e2e::write_file(run / "work/logs", "");
    const std::string command = "cd '" + (run / "work").string() + "' && PELMORA_CRASH_TEST=1 '" +
                                (run / "bin/pelmoragame").string() + "' >'" + (run / "out.txt").string() + "' 2>'" +
                                (run / "err.txt").string() + "'";
    EXPECT_NE(std::system(command.c_str()), 0);
    const std::string err = e2e::read_file(run / "err.txt");
    const std::string out = e2e::read_file(run / "out.txt");

    // One line up front with the reason, naming the places tried.
    EXPECT_EQ(err.rfind("logging to standard error only: no log file could be opened (", 0), 0u) << err;
    EXPECT_EQ(occurrences(err, "logging to standard error only"), 1u) << err;
    EXPECT_NE(err.find((run / "bin/logs").string()), std::string::npos) << err;
    EXPECT_NE(err.find((run / "work/logs").string()), std::string::npos) << err;

    // The record with a back-trace through main, then the standard report.
    const auto record = err.find("\n===== PANIC =====\ncrash test\n");
    ASSERT_NE(record, std::string::npos) << err;
    const auto trace = err.find("\n===== BACKTRACE =====\n", record);
    ASSERT_NE(trace, std::string::npos) << err;
    EXPECT_NE(err.find(" main", trace), std::string::npos) << "a back-trace through main: " << err;
    EXPECT_EQ(occurrences(err, "===== PANIC ====="), 1u) << err;
    EXPECT_NE(err.find("crash test", trace), std::string::npos) << "the standard report follows: " << err;
    EXPECT_EQ(out.find("===== PANIC ====="), std::string::npos) << out;

    // Nothing was made where the logs could not go.
    EXPECT_TRUE(fs::is_regular_file(run / "bin/logs"));
    EXPECT_TRUE(fs::is_regular_file(run / "work/logs"));
    std::error_code ec;
    fs::remove_all(run, ec);
}

}  // namespace
