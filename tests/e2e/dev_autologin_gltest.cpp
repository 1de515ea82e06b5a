// An unattended run of the real program: automatic login against the test
// server takes it into the game, the timed screenshot writes "shot.png" and
// the timed quit ends it with status 0. The password shows up in no log.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>

#include "support/program.hpp"
#include "support/test_server.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using e2e::Child;
using e2e::png_size;
using e2e::read_file;
using e2e::write_file;

}  // namespace

// Runs the server and the client as two child processes that share one temporary tree. The server
// must publish its port before the client can be given an address, and the client must end before
// the server can.
TEST(DevUnattendedRun, AutoLoginReachesTheGameTakesTheShotAndQuits) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
    // Used only for the existence check below; the client that runs is the copy under tmp/bin,
    // while the server is started straight from the build directory.
    const fs::path program = fs::path(PELMORA_BINARY_DIR) / "pelmoragame";
    const fs::path server = fs::path(PELMORA_BINARY_DIR) / "testserver";
    ASSERT_TRUE(fs::exists(program));
    ASSERT_TRUE(fs::exists(server));

    const fs::path tmp = e2e::program_copy("dev_e2e");
    fs::create_directories(tmp / "server");

    // The account exists with one character, "Knight". The action bar is sent
    // only in the game, so it is the sign that the client got there; then the
    // server keeps the world coming until the client goes away.
    write_file(tmp / "server/scenario.txt", e2e::auto_login_walk() +
                                                "expect SetActionbar 30000\n"
                                                "expect <closed> 60000\n");
    Child srv(server,
              {(tmp / "server/scenario.txt").string(), "--port-file", (tmp / "server/port").string(), "--log",
               (tmp / "server/record.txt").string()},
              tmp / "server", tmp / "server/console.txt");
    std::uint32_t port = 0;
    // Up to 200 tries 50 ms apart, so about 10 seconds. While the file is missing or still empty
    // the extraction fails and port stays 0, which keeps the loop going.
    for (int i = 0; i < 200 && port == 0; ++i) {
        std::ifstream f(tmp / "server/port");
        if (!(f >> port)) std::this_thread::sleep_for(50ms);
    }
    ASSERT_NE(port, 0u) << read_file(tmp / "server/console.txt");

    // Held in a variable because the same text is searched for in the outputs at the end.
    const std::string password = "s3cr3t-Pa55";
    // The shot is due at 5 and the quit at 8, which leaves 3 seconds in between for the picture to
    // be written.
    Child client(tmp / "bin/pelmoragame", {}, tmp / "work", tmp / "work/console.txt",
                 {{"PELMORA_AUTOLOGIN", "Tester:" + password + ":Knight"},
                  {"PELMORA_ADDR", "127.0.0.1:" + std::to_string(port)},
                  {"PELMORA_BAR", "Smite"},
                  {"PELMORA_SCREENSHOT", "5"},
                  {"PELMORA_QUIT_AFTER", "8"}});

    // The limit is far above the 8 seconds asked for, so a slow start does not fail the run; an
    // empty result means the client was still running.
    const std::optional<int> status = client.wait_for(120s);
    ASSERT_TRUE(status.has_value()) << "the client did not quit by itself";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "status " << *status;
    // Waited for after the client, since the last step of the script is the closed connection. The
    // console and the record are read only once both waits are over.
    const std::optional<int> server_status = srv.wait_for(30s);
    const std::string console = read_file(tmp / "work/console.txt");
    const std::string record = read_file(tmp / "server/record.txt");

    // The server saw the whole walk, and the game's own request.
    ASSERT_TRUE(server_status.has_value());
    EXPECT_TRUE(WIFEXITED(*server_status) && WEXITSTATUS(*server_status) == 0)
        << read_file(tmp / "server/console.txt") << "\nrecord:\n"
        << record << "\nclient:\n"
        << console;
    // Checks presence only, not order, and reports each missing request instead of stopping at the
    // first.
    for (const char* seen : {"CreateAccount", "Login", "SelectCharacter", "SetActionbar"})
        EXPECT_NE(record.find(seen), std::string::npos) << seen << " missing from\n" << record;
    EXPECT_EQ(record.find("Logout"), std::string::npos) << "a timed quit says no goodbye";

    const std::string shot = read_file(tmp / "work/shot.png");
    const auto size = png_size(shot);
    ASSERT_TRUE(size.has_value()) << "no shot.png\n" << console;
    EXPECT_EQ(*size, std::make_pair(1920u, 1080u));

    const std::vector<fs::path> logs = e2e::log_files(tmp / "bin");
    // Fatal, because logs[0] is read next and would be out of range on an empty list.
    ASSERT_EQ(logs.size(), 1u);
    const std::string log = read_file(logs[0]);
    EXPECT_NE(log.find("[dev] auto-connecting to 127.0.0.1:" + std::to_string(port)), std::string::npos) << log;
    EXPECT_NE(log.find("[dev] screenshot -> shot.png"), std::string::npos) << log;

    // Pointers spare copies of the three texts, and a failure names the text concerned without
    // printing its contents.
    for (const auto& [what, text] : std::array<std::pair<const char*, const std::string*>, 3>{
             {{"log", &log}, {"console", &console}, {"server record", &record}}})
        EXPECT_EQ(text->find(password), std::string::npos) << "the password is in the " << what;

    // With the error code a failed removal neither throws nor fails the test. A fatal assertion
    // returns before this point and leaves the tree on disk for inspection.
    std::error_code ec;
    fs::remove_all(tmp, ec);
}

// No account, address or server is given here, so both timers have to work without a login.
TEST(DevUnattendedRun, TimedScreenshotThenTimedQuit) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
    const fs::path program = fs::path(PELMORA_BINARY_DIR) / "pelmoragame";
    ASSERT_TRUE(fs::exists(program));
    const fs::path tmp = e2e::program_copy("dev_timed");

    // Shot at 1, quit at 3: the file has 2 seconds to reach the disk.
    Child client(tmp / "bin/pelmoragame", {}, tmp / "work", tmp / "work/console.txt",
                 {{"PELMORA_SCREENSHOT", "1"}, {"PELMORA_QUIT_AFTER", "3"}});
    const std::optional<int> status = client.wait_for(120s);
    ASSERT_TRUE(status.has_value()) << "the client did not quit by itself";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "status " << *status;
    const std::string console = read_file(tmp / "work/console.txt");

    const auto size = png_size(read_file(tmp / "work/shot.png"));
    ASSERT_TRUE(size.has_value()) << "no shot.png\n" << console;
    EXPECT_EQ(*size, std::make_pair(1920u, 1080u));
    const std::vector<fs::path> logs = e2e::log_files(tmp / "bin");
    ASSERT_EQ(logs.size(), 1u);
    const std::string log = read_file(logs[0]);
    // Both lines are in the file although the process ended at once.
    EXPECT_NE(log.find("[dev] screenshot -> shot.png"), std::string::npos) << log;
    EXPECT_NE(log.find("screenshot saved to shot.png"), std::string::npos) << log;
    // A run without any input must not leave an options file in its working directory.
    EXPECT_FALSE(fs::exists(tmp / "work/options.json"));

    std::error_code ec;
    fs::remove_all(tmp, ec);
}
