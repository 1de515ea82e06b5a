// An unattended run of the real program: automatic login against the test
// server takes it into the game, the timed screenshot writes "shot.png" and
// the timed quit ends it with status 0. The password shows up in no log.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string read_file(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

void write_file(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

// A child process started in `cwd` with extra environment variables, its
// standard output and error in `console`; killed by its pid if still running
// when this object goes.
class Child {
public:
    Child(const fs::path& exe, const std::vector<std::string>& args, const fs::path& cwd, const fs::path& console,
          const std::vector<std::pair<std::string, std::string>>& env = {}) {
        pid_ = fork();
        if (pid_ == 0) {
            if (chdir(cwd.c_str()) != 0) _exit(120);
            if (!std::freopen(console.c_str(), "w", stdout) || !std::freopen(console.c_str(), "a", stderr)) _exit(121);
            for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
            std::vector<char*> argv;
            argv.push_back(const_cast<char*>(exe.c_str()));
            for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(exe.c_str(), argv.data());
            _exit(122);
        }
    }
    ~Child() {
        if (running()) {
            kill(pid_, SIGKILL);
            int status = 0;
            waitpid(pid_, &status, 0);
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool running() {
        if (pid_ <= 0) return false;
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            status_ = status;
            pid_ = -1;
            return false;
        }
        return true;
    }
    // The wait status once it ended within `limit`; none if it is still running.
    std::optional<int> wait_for(std::chrono::milliseconds limit) {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (running() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(50ms);
        if (running()) return std::nullopt;
        return status_;
    }

private:
    pid_t pid_ = -1;
    std::optional<int> status_;
};

// Width and height from a PNG's header, or none when it is not a PNG.
std::optional<std::pair<std::uint32_t, std::uint32_t>> png_size(const std::string& bytes) {
    static const std::string signature = "\x89PNG\r\n\x1a\n";
    if (bytes.size() < 24 || bytes.compare(0, 8, signature) != 0 || bytes.compare(12, 4, "IHDR") != 0)
        return std::nullopt;
    auto be32 = [&](std::size_t at) {
        std::uint32_t v = 0;
        for (std::size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
        return v;
    };
    return std::make_pair(be32(16), be32(20));
}

}  // namespace

TEST(DevUnattendedRun, AutoLoginReachesTheGameTakesTheShotAndQuits) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
    const fs::path program = fs::path(PELMORA_BINARY_DIR) / "pelmoragame";
    const fs::path server = fs::path(PELMORA_BINARY_DIR) / "testserver";
    ASSERT_TRUE(fs::exists(program));
    ASSERT_TRUE(fs::exists(server));

    const fs::path tmp = fs::temp_directory_path() / ("pelmora_dev_e2e_" + std::to_string(getpid()));
    fs::remove_all(tmp);
    fs::create_directories(tmp / "bin");
    fs::create_directories(tmp / "work");
    fs::create_directories(tmp / "server");
    // A copy, so that the log directory beside the program is this run's own.
    fs::copy_file(program, tmp / "bin/pelmoragame");

    // The account exists with one character, "Knight". The action bar is sent
    // only in the game, so it is the sign that the client got there; then the
    // server keeps the world coming until the client goes away.
    write_file(tmp / "server/scenario.txt",
               "send connect_ok\n"
               "expect Login 30000\n"
               "send login_ok 4\n"
               "expect SelectCharacter 30000\n"
               "send select_ok\n"
               "send world full 0\n"
               "send player_data\n"
               "expect SetActionbar 30000\n"
               "expect <closed> 60000\n");
    Child srv(server,
              {(tmp / "server/scenario.txt").string(), "--port-file", (tmp / "server/port").string(), "--log",
               (tmp / "server/record.txt").string()},
              tmp / "server", tmp / "server/console.txt");
    std::uint32_t port = 0;
    for (int i = 0; i < 200 && port == 0; ++i) {
        std::ifstream f(tmp / "server/port");
        if (!(f >> port)) std::this_thread::sleep_for(50ms);
    }
    ASSERT_NE(port, 0u) << read_file(tmp / "server/console.txt");

    const std::string password = "s3cr3t-Pa55";
    Child client(tmp / "bin/pelmoragame", {}, tmp / "work", tmp / "work/console.txt",
                 {{"PELMORA_AUTOLOGIN", "Tester:" + password + ":Knight"},
                  {"PELMORA_ADDR", "127.0.0.1:" + std::to_string(port)},
                  {"PELMORA_BAR", "Smite"},
                  {"PELMORA_SCREENSHOT", "5"},
                  {"PELMORA_QUIT_AFTER", "8"}});

    const std::optional<int> status = client.wait_for(120s);
    ASSERT_TRUE(status.has_value()) << "the client did not quit by itself";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "status " << *status;
    const std::optional<int> server_status = srv.wait_for(30s);
    const std::string console = read_file(tmp / "work/console.txt");
    const std::string record = read_file(tmp / "server/record.txt");

    // The server saw the whole walk, and the game's own request.
    ASSERT_TRUE(server_status.has_value());
    EXPECT_TRUE(WIFEXITED(*server_status) && WEXITSTATUS(*server_status) == 0)
        << read_file(tmp / "server/console.txt") << "\nrecord:\n"
        << record << "\nclient:\n"
        << console;
    for (const char* seen : {"CreateAccount", "Login", "SelectCharacter", "SetActionbar"})
        EXPECT_NE(record.find(seen), std::string::npos) << seen << " missing from\n" << record;
    EXPECT_EQ(record.find("Logout"), std::string::npos) << "a timed quit says no goodbye";

    const std::string shot = read_file(tmp / "work/shot.png");
    const auto size = png_size(shot);
    ASSERT_TRUE(size.has_value()) << "no shot.png\n" << console;
    EXPECT_EQ(*size, std::make_pair(1920u, 1080u));

    std::vector<fs::path> logs;
    if (fs::exists(tmp / "bin/logs"))
        for (const auto& e : fs::directory_iterator(tmp / "bin/logs")) logs.push_back(e.path());
    ASSERT_EQ(logs.size(), 1u);
    const std::string log = read_file(logs[0]);
    EXPECT_NE(log.find("[dev] auto-connecting to 127.0.0.1:" + std::to_string(port)), std::string::npos) << log;
    EXPECT_NE(log.find("[dev] screenshot -> shot.png"), std::string::npos) << log;

    for (const auto& [what, text] : std::array<std::pair<const char*, const std::string*>, 3>{
             {{"log", &log}, {"console", &console}, {"server record", &record}}})
        EXPECT_EQ(text->find(password), std::string::npos) << "the password is in the " << what;

    std::error_code ec;
    fs::remove_all(tmp, ec);
}

TEST(DevUnattendedRun, TimedScreenshotThenTimedQuit) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
    const fs::path program = fs::path(PELMORA_BINARY_DIR) / "pelmoragame";
    ASSERT_TRUE(fs::exists(program));
    const fs::path tmp = fs::temp_directory_path() / ("pelmora_dev_timed_" + std::to_string(getpid()));
    fs::remove_all(tmp);
    fs::create_directories(tmp / "bin");
    fs::create_directories(tmp / "work");
    fs::copy_file(program, tmp / "bin/pelmoragame");

    Child client(tmp / "bin/pelmoragame", {}, tmp / "work", tmp / "work/console.txt",
                 {{"PELMORA_SCREENSHOT", "1"}, {"PELMORA_QUIT_AFTER", "3"}});
    const std::optional<int> status = client.wait_for(120s);
    ASSERT_TRUE(status.has_value()) << "the client did not quit by itself";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "status " << *status;
    const std::string console = read_file(tmp / "work/console.txt");

    const auto size = png_size(read_file(tmp / "work/shot.png"));
    ASSERT_TRUE(size.has_value()) << "no shot.png\n" << console;
    EXPECT_EQ(*size, std::make_pair(1920u, 1080u));
    std::vector<fs::path> logs;
    if (fs::exists(tmp / "bin/logs"))
        for (const auto& e : fs::directory_iterator(tmp / "bin/logs")) logs.push_back(e.path());
    ASSERT_EQ(logs.size(), 1u);
    const std::string log = read_file(logs[0]);
    // Both lines are in the file although the process ended at once.
    EXPECT_NE(log.find("[dev] screenshot -> shot.png"), std::string::npos) << log;
    EXPECT_NE(log.find("screenshot saved to shot.png"), std::string::npos) << log;
    EXPECT_FALSE(fs::exists(tmp / "work/options.json"));

    std::error_code ec;
    fs::remove_all(tmp, ec);
}
