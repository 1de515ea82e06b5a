/*
 * Runs the scripted server through the shell on a thread of its own and pairs it with an
 * unattended client. The server and the test meet only through files in dir_: port() polls for the
 * port file, while log() and read() open the others afresh on each call. The exit status reaches
 * the test through status_, which is read after wait() has joined the thread. For an unattended
 * run, start_unattended() comes first and finish_unattended() then collects both results.
 */
#include "support/test_server.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>

#include <sys/wait.h>

namespace e2e {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// A fresh directory per server, so servers of one run or of parallel runs never share files.
fs::path fresh_dir() {
    // Keeps apart several servers made within one test. The name below also uses the current
    // test's info, so a server must be built while a test is running.
    static int counter = 0;
    fs::path dir = fs::temp_directory_path() /
                   ("pelmora_e2e_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
                    ::testing::UnitTest::GetInstance()->current_test_info()->name() + "_" + std::to_string(counter++));
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

}  // namespace

TestServer::TestServer(const std::string& scenario) : dir_(fresh_dir()) {
    start(fs::path(PELMORA_SOURCE_DIR) / "tools/testserver/scenarios" / (scenario + ".txt"));
}

TestServer::TestServer(const Script& script) : dir_(fresh_dir()) {
    std::ofstream(dir_ / "scenario.txt") << script.text;
    start(dir_ / "scenario.txt");
}

void TestServer::start(const fs::path& script) {
    const std::string cmd = "\"" + std::string(PELMORA_BINARY_DIR) + "/testserver\" \"" + script.string() +
                            "\" --port-file \"" + (dir_ / "port").string() + "\" --log \"" + (dir_ / "log").string() +
                            "\" > \"" + (dir_ / "out").string() + "\" 2>&1";
    // std::system blocks until the server exits, hence the thread. It writes status_, so joining
    // must come before reading it.
    runner_ = std::thread([this, cmd] { status_ = std::system(cmd.c_str()); });
}

TestServer::~TestServer() {
    // The server writes into dir_ until it ends, and destroying a joinable thread would terminate
    // the process, so the join comes before the removal.
    wait();
    std::error_code ec;
    fs::remove_all(dir_, ec);
}

std::uint16_t TestServer::port() const {
    // A missing or still empty file fails the extraction and is tried again after 1 ms, for at
    // least ten seconds in total.
    for (int i = 0; i < 10000; ++i) {
        std::ifstream f(dir_ / "port");
        unsigned p = 0;
        if (f >> p) return static_cast<std::uint16_t>(p);
        std::this_thread::sleep_for(1ms);
    }
    return 0;
}

void TestServer::wait() {
    if (runner_.joinable()) runner_.join();
}

bool TestServer::finished_ok() {
    wait();
    return status_ == 0;
}

std::string TestServer::read(const char* name) const {
    std::ifstream f(dir_ / name);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

std::vector<std::string> TestServer::log() const {
    std::vector<std::string> out;
    std::ifstream f(dir_ / "log");
    for (std::string line; std::getline(f, line);) out.push_back(line);
    return out;
}

std::string auto_login_walk(std::string_view world_scene, std::string_view player_scene,
                            std::string_view before_world) {
    std::string script =
        "send connect_ok\n"
        "expect Login 30000\n"
        "send login_ok 4\n"
        "expect SelectCharacter 30000\n"
        "send select_ok\n";
    // Inserted verbatim, so a non-empty text must end with its own newline or it runs into the
    // next command.
    script += before_world;
    script += "send world full 0";
    // The space is added only with a scene: "x" gives "send world full 0 x", while an empty one
    // leaves the line bare.
    if (!world_scene.empty()) script += " " + std::string(world_scene);
    script += "\nsend player_data";
    if (!player_scene.empty()) script += " " + std::string(player_scene);
    return script + "\n";
}

Child start_unattended(const TestServer& server, const fs::path& tmp,
                       const std::vector<std::pair<std::string, std::string>>& extra) {
    std::vector<std::pair<std::string, std::string>> env = {
        {"PELMORA_AUTOLOGIN", "Tester:pw:Knight"}, {"PELMORA_ADDR", "127.0.0.1:" + std::to_string(server.port())}};
    // Child sets the variables in order and overwrites, so an extra entry with the same name wins
    // over the defaults.
    env.insert(env.end(), extra.begin(), extra.end());
    return Child(tmp / "bin/pelmoragame", {}, tmp / "work", tmp / "work/console.txt", env);
}

std::string finish_unattended(Child& client, TestServer& server, const fs::path& tmp) {
    const std::optional<int> status = client.wait_for(120s);
    const std::string console = read_file(tmp / "work/console.txt");
    if (!status) {
        // Returns before asking the server, because finished_ok() waits without a limit.
        ADD_FAILURE() << "the client did not quit by itself\n" << console;
        return console;
    }
    // This is a wait status, not an exit code, so it is decoded first; exit code 1 would be
    // printed as 256.
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "status " << *status;
    EXPECT_TRUE(server.finished_ok()) << server.read("out") << "\nclient:\n" << console;
    return console;
}

}  // namespace e2e
