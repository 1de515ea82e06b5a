// The real program where no log file can be opened runs as usual, and its log
// lines go to standard error, after the one line that says why.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/program.hpp"

namespace {

namespace fs = std::filesystem;

TEST(CrashLogProgram, WithoutALogFileLogLinesGoToStandardError) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
    const fs::path run = e2e::program_copy("log_to_stderr", true);
    e2e::write_file(run / "bin/logs", "");
    e2e::write_file(run / "work/logs", "");
    const std::string command = "cd '" + (run / "work").string() + "' && PELMORA_QUIT_AFTER=1 timeout 120 '" +
                                (run / "bin/pelmoragame").string() + "' >'" + (run / "out.txt").string() + "' 2>'" +
                                (run / "err.txt").string() + "'";
    EXPECT_EQ(std::system(command.c_str()), 0);
    const std::string err = e2e::read_file(run / "err.txt");
    const std::string out = e2e::read_file(run / "out.txt");

    EXPECT_EQ(err.rfind("logging to standard error only: ", 0), 0u) << err;
    EXPECT_NE(err.find("[info] [startup] banner written"), std::string::npos) << err;
    EXPECT_EQ(out.find("[startup]"), std::string::npos) << "no log line on standard output: " << out;
    EXPECT_TRUE(fs::is_regular_file(run / "bin/logs"));
    EXPECT_TRUE(fs::is_regular_file(run / "work/logs"));
    std::error_code ec;
    fs::remove_all(run, ec);
}

}  // namespace
