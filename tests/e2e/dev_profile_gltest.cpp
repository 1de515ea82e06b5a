// The real program with profiling on: logged in unattended into the test
// server's world with the test model, it writes a report every two seconds
// of frame time to profile.txt (render passes and systems included) until the
// timed quit, and places and wires the model once. With the per-system timing
// switched off the reports hold no system lines.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <sys/wait.h>

#include "support/program.hpp"
#include "support/test_server.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::regex SUMMARY(
    R"(\[profile\] \d+ fps \d+\.\d\d ms \| ents \d+ cam \d+ pl \d+ dl (\d+) mesh \d+ vis \d+ text \d+ uinode \d+ anim \d+)");
// Right-aligned figures: "{:10.0} us", "{:7.1} ms total {:4}x".
const std::regex RENDER(R"(\[profile\]   [ \d]{9}\d+ us  \S+/elapsed_(cpu|gpu))");
const std::regex SYSTEM(R"(\[profile\]   [ \d]{4}\d+\.\d ms total [ \d]{3}\d+x \S.*)");

// One report: its summary line and the lines after it.
struct Report {
    std::string summary;
    std::vector<std::string> render, systems, other;
};

std::vector<Report> reports_in(const std::string& text) {
    std::vector<Report> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (std::regex_match(line, SUMMARY)) {
            out.push_back({line, {}, {}, {}});
        } else if (out.empty()) {
            out.push_back({"", {}, {}, {line}});
        } else if (std::regex_match(line, RENDER)) {
            out.back().render.push_back(line);
        } else if (std::regex_match(line, SYSTEM)) {
            out.back().systems.push_back(line);
        } else {
            out.back().other.push_back(line);
        }
    }
    return out;
}

std::size_t occurrences(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// The reports a timed quit after `quit_after` seconds of frame time leaves:
// one per two seconds. What a frame brings beyond the two seconds is dropped,
// so frames as slow as a heavily loaded software renderer draws (a third of
// a second and more) may cost the last report.
void expect_report_count(const std::vector<Report>& reports, int quit_after, const std::string& text) {
    const std::size_t full = static_cast<std::size_t>(quit_after / 2);
    double ms = 0.0;
    if (!reports.empty()) {
        std::smatch m;
        static const std::regex MS(R"( (\d+\.\d\d) ms \|)");
        if (std::regex_search(reports.back().summary, m, MS)) ms = std::stod(m[1]);
    }
    if (ms < 250.0) {
        EXPECT_EQ(reports.size(), full) << text;
    } else {
        EXPECT_GE(reports.size(), full - 1) << text;
        EXPECT_LE(reports.size(), full) << text;
    }
}

std::optional<int> wait_quit(e2e::Child& client, const fs::path& tmp) {
    const std::optional<int> status = client.wait_for(120s);
    EXPECT_TRUE(status.has_value()) << "the client did not quit by itself\n"
                                    << e2e::read_file(tmp / "work/console.txt");
    if (status) {
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "status " << *status;
    }
    return status;
}

}  // namespace

TEST(DevProfileEndToEnd, ReportsInTheWorldAndTheTestModel) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
    const fs::path tmp = e2e::program_copy("dev_profile_e2e", true);
    // The happy walk into the world. Auto-login selects from the list that
    // came with the login, and a timed quit says no goodbye, so the script
    // asks for no character list and ends when the client goes.
    e2e::TestServer server(
        e2e::TestServer::Script{"send connect_ok\n"
                                "expect Login\n"
                                "send login_ok 4\n"
                                "expect SelectCharacter\n"
                                "send select_ok\n"
                                "send world full 0\n"
                                "send player_data\n"
                                "snapshots 20 50\n"
                                "expect <closed> 120000\n"});
    ASSERT_NE(server.port(), 0) << server.read("out");
    e2e::Child client = e2e::start_unattended(
        server, tmp, {{"PELMORA_PROFILE", ""}, {"PELMORA_YBOT", ""}, {"PELMORA_QUIT_AFTER", "7"}});
    e2e::finish_unattended(client, server, tmp);

    const std::string text = e2e::read_file(tmp / "work/profile.txt");
    const std::vector<Report> reports = reports_in(text);
    expect_report_count(reports, 7, text);
    ASSERT_FALSE(reports.empty());
    bool in_world = false;
    for (const Report& r : reports) {
        EXPECT_FALSE(r.summary.empty()) << text;
        EXPECT_TRUE(r.other.empty()) << "not a report line: " << r.other.front();
        EXPECT_FALSE(r.render.empty()) << r.summary;
        EXPECT_LE(r.render.size(), 8u);
        EXPECT_FALSE(r.systems.empty()) << r.summary;
        EXPECT_LE(r.systems.size(), 15u);
        std::smatch m;
        if (std::regex_match(r.summary, m, SUMMARY) && m[1] == "2") in_world = true;
    }
    EXPECT_TRUE(in_world) << "no report counts the sun and the fill light\n" << text;

    // Every report line went to the log as well; the model was placed and
    // wired once.
    const std::vector<fs::path> logs = e2e::log_files(tmp / "bin");
    ASSERT_EQ(logs.size(), 1u);
    const std::string log = e2e::read_file(logs[0]);
    for (const Report& r : reports) EXPECT_NE(log.find(r.summary), std::string::npos) << r.summary;
    EXPECT_EQ(occurrences(log, "[dev] ybot test-spawn at ["), 1u) << log;
    EXPECT_EQ(occurrences(log, "[dev] ybot wired: player="), 1u) << log;
    EXPECT_EQ(occurrences(log, " clip=walk"), 1u);

    std::error_code ec;
    fs::remove_all(tmp, ec);
}

TEST(DevProfileEndToEnd, TimingSwitchedOffLeavesOutTheSystems) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
    const fs::path tmp = e2e::program_copy("dev_profile_off", true);
    // Left by an earlier run: emptied by this run's first report.
    e2e::write_file(tmp / "work/profile.txt", "old\n");
    e2e::Child client(tmp / "bin/pelmoragame", {}, tmp / "work", tmp / "work/console.txt",
                      {{"PELMORA_PROFILE", ""}, {"PELMORA_SYS_TIMING", "0"}, {"PELMORA_QUIT_AFTER", "5"}});
    if (!wait_quit(client, tmp)) return;

    const std::string text = e2e::read_file(tmp / "work/profile.txt");
    const std::vector<Report> reports = reports_in(text);
    expect_report_count(reports, 5, text);
    ASSERT_FALSE(reports.empty());
    for (const Report& r : reports) {
        EXPECT_FALSE(r.summary.empty()) << text;
        EXPECT_TRUE(r.other.empty()) << text;
        EXPECT_FALSE(r.render.empty()) << text;
        EXPECT_TRUE(r.systems.empty()) << text;
    }

    std::error_code ec;
    fs::remove_all(tmp, ec);
}
