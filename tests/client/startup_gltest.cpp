// Starts the real program on the test display: its window carries the title
// with the build tag at 1920 x 1080, and a new log file holds the banner.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::read_file;
using testing_support::TempDir;

namespace {

std::string run_capture(const std::string& command) {
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buf[256];
        while (std::fgets(buf, sizeof buf, p)) out += buf;
        pclose(p);
    }
    return out;
}

// The program, started by this test and ended by it through its pid.
class Program {
public:
    Program(const fs::path& exe, const fs::path& cwd) {
        pid_ = fork();
        if (pid_ == 0) {
            if (chdir(cwd.c_str()) != 0) _exit(120);
            std::string log = (cwd / "console.txt").string();
            if (!std::freopen(log.c_str(), "w", stdout) || !std::freopen(log.c_str(), "a", stderr)) _exit(121);
            execl(exe.c_str(), exe.c_str(), static_cast<char*>(nullptr));
            _exit(122);
        }
    }
    ~Program() { stop(); }
    pid_t pid() const { return pid_; }
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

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
    // Asks it to end (as a window close would) and waits; kills it if it hangs.
    std::optional<int> stop() {
        if (!running()) return status_;
        kill(pid_, SIGTERM);
        for (int i = 0; i < 100 && running(); ++i) std::this_thread::sleep_for(100ms);
        if (running()) {
            kill(pid_, SIGKILL);
            int status = 0;
            waitpid(pid_, &status, 0);
            pid_ = -1;
            return std::nullopt;
        }
        return status_;
    }

private:
    pid_t pid_ = -1;
    std::optional<int> status_;
};

// The geometry of this program's own window with the expected title, once it
// shows (other tests open windows on the same display).
std::string wait_for_window(Program& run) {
    std::string found;
    const std::string command = "xdotool search --pid " + std::to_string(run.pid()) +
                                " --name '^PelmoraGame \\(C181S68\\)$' getwindowgeometry %@ 2>/dev/null";
    for (int i = 0; i < 300 && run.running(); ++i) {
        found = run_capture(command);
        if (found.find("Geometry:") != std::string::npos) break;
        std::this_thread::sleep_for(100ms);
    }
    return found;
}

}  // namespace

TEST(StartupWindow, TitleSizeAndBanner) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
    const fs::path program = fs::path(PELMORA_BINARY_DIR) / "pelmoragame";
    ASSERT_TRUE(fs::exists(program));
    TempDir tmp;
    // A copy, so that the log directory beside it is this test's own.
    fs::create_directories(tmp / "bin");
    fs::create_directories(tmp / "work");
    fs::copy_file(program, tmp / "bin/pelmoragame");

    Program run(tmp / "bin/pelmoragame", tmp / "work");
    std::string windows = wait_for_window(run);
    EXPECT_NE(windows.find("Geometry: 1920x1080"), std::string::npos) << windows << "\nconsole:\n"
                                                                      << read_file(tmp / "work/console.txt");

    ASSERT_TRUE(fs::is_directory(tmp / "bin/logs")) << "console:\n" << read_file(tmp / "work/console.txt");
    std::vector<fs::path> logs;
    for (const auto& e : fs::directory_iterator(tmp / "bin/logs")) logs.push_back(e.path());
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_TRUE(logs[0].filename().string().starts_with("pelmoragame_"));
    std::string text = read_file(logs[0]);
    EXPECT_EQ(text.rfind("PelmoraGame client build C181S68 starting\nexe_dir: " + (tmp / "bin").string() +
                             "\nasset_dir: assets\nplatform: linux x86_64\n",
                         0),
              0u)
        << text;

    auto status = run.stop();
    ASSERT_TRUE(status.has_value()) << "the program did not end when asked";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "status " << *status;
    EXPECT_FALSE(fs::exists(tmp / "work/options.json")) << "starting writes no settings file";
}

TEST(StartupWindow, OpensTheSameWithoutALogFile) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
    const fs::path program = fs::path(PELMORA_BINARY_DIR) / "pelmoragame";
    ASSERT_TRUE(fs::exists(program));
    TempDir tmp;
    fs::create_directories(tmp / "bin");
    fs::create_directories(tmp / "work");
    fs::copy_file(program, tmp / "bin/pelmoragame");
    // Plain files where the log directories would go.
    testing_support::write_file(tmp / "bin/logs", "");
    testing_support::write_file(tmp / "work/logs", "");

    Program run(tmp / "bin/pelmoragame", tmp / "work");
    std::string windows = wait_for_window(run);
    EXPECT_NE(windows.find("Geometry: 1920x1080"), std::string::npos) << windows << "\nconsole:\n"
                                                                      << read_file(tmp / "work/console.txt");
    auto status = run.stop();
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "status " << *status;
}
