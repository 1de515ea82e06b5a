// The model viewer as a program on the default art: a film strip of the
// turning warrior written to disk, and the clip list read through a pipe.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "support/program.hpp"

namespace {

namespace fs = std::filesystem;

const fs::path kViewer = fs::path(PELMORA_BINARY_DIR) / "pelmoraviewer";

bool has_display() { return std::getenv("DISPLAY") != nullptr; }

TEST(ViewerProgram, AFilmStripOfTheWarriorLandsOnDiskAndTheViewerEnds) {
    if (!has_display()) GTEST_SKIP() << "no display (run under xvfb-run)";
    // The process id in the name keeps test processes that run at the same time apart. The
    // directory is emptied first because ids are reused, and shots left by an earlier run would
    // pass for new ones.
    const fs::path dir = fs::temp_directory_path() / ("pelmora_viewer_strip_" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    const fs::path console = dir / "console.txt";
    // Two yaws with two frames each give the four shots that the "4/4" line and the file names
    // below count on.
    e2e::Child viewer(
        kViewer,
        {"--strip", (dir / "shots").string(), "--yaws", "0,90", "--frames", "2", "body_warrior", "--equip", "Staff_04"},
        dir, console);
    // The value is a raw wait status, so it goes through WIFEXITED before the exit code is read;
    // an empty one means the time ran out.
    const std::optional<int> status = viewer.wait_for(std::chrono::minutes(4));
    ASSERT_TRUE(status) << "still running\n" << e2e::read_file(console);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << e2e::read_file(console);
    EXPECT_NE(e2e::read_file(console).find("[viewer] strip done (4/4 shots on disk)"), std::string::npos)
        << e2e::read_file(console);

    std::vector<std::string> images;
    for (const char* name :
         {"shot_yaw0_f000.png", "shot_yaw0_f001.png", "shot_yaw90_f000.png", "shot_yaw90_f001.png"}) {
        images.push_back(e2e::read_file(dir / "shots" / name));
        EXPECT_EQ(e2e::png_size(images.back()), (std::pair<std::uint32_t, std::uint32_t>{1400, 900})) << name;
    }
    // Both images are frame 0, so the yaw is what sets them apart.
    EXPECT_NE(images[0], images[2]) << "the two yaws show the warrior from two sides";
    fs::remove_all(dir);
}

// The viewer's own log files beside the program.
std::size_t viewer_logs() {
    std::size_t n = 0;
    std::error_code ec;
    // The error_code forms throw nothing: a missing logs directory ends the loop at once and
    // counts as zero, which suits a first run.
    for (fs::directory_iterator it(fs::path(PELMORA_BINARY_DIR) / "logs", ec), end; !ec && it != end; it.increment(ec))
        n += it->path().filename().string().starts_with("pelmoraviewer_");
    return n;
}

TEST(ViewerProgram, TheClipListGoesThroughAPipe) {
    if (!has_display()) GTEST_SKIP() << "no display (run under xvfb-run)";
    const std::size_t logs_before = viewer_logs();
    // The quotes keep a path with spaces in one piece for the shell.
    const std::string command = "'" + kViewer.string() + "' --list-clips body_warrior 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string out;
    char buf[4096];
    while (std::fgets(buf, sizeof buf, pipe) != nullptr) out += buf;
    // pclose waits for the program and returns a wait status, so it comes after the pipe has been
    // read to its end.
    const int status = pclose(pipe);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
    // The log goes to the standard error stream: the output is the one
    // subject's line, names joined by ", ".
    ASSERT_FALSE(out.empty());
    ASSERT_EQ(out.back(), '\n');
    // The first newline is also the last character, so there is exactly one line.
    EXPECT_EQ(out.find('\n'), out.size() - 1) << out;
    EXPECT_EQ(out.find("[viewer]"), std::string::npos) << out;
    EXPECT_NE(out.find(", "), std::string::npos) << out;
    EXPECT_EQ(viewer_logs(), logs_before) << "a run with nothing to record leaves no log";
}

}  // namespace
