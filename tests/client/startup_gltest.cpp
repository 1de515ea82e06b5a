// Starts the real program on the test display: its window carries the title
// with the build tag at 1920 x 1080, and a new log file holds the banner.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::read_file;
using testing_support::TempDir;

namespace {

// Hands the command to the shell and collects its standard output. The exit status is dropped and
// a failed popen gives an empty string, so callers have to judge by the text alone.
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
    // `env` holds NAME=value entries added to the program's environment.
    Program(const fs::path& exe, const fs::path& cwd, const std::vector<std::string>& env = {}) {
        // If fork fails, pid_ is -1: running() then answers false, and wait() and stop() return an
        // empty status.
        pid_ = fork();
        if (pid_ == 0) {
            // On failure the child leaves through _exit, so it neither runs the test program's
            // exit handlers nor flushes its copied stdio buffers. The codes 120 to 123 tell which
            // step failed.
            if (chdir(cwd.c_str()) != 0) _exit(120);
            for (const std::string& entry : env) {
                // Splits at the first '=', so a value may itself hold one: "PELMORA_QUIT_AFTER=2"
                // sets that name to "2". Each entry needs an '='.
                const auto eq = entry.find('=');
                if (setenv(entry.substr(0, eq).c_str(), entry.substr(eq + 1).c_str(), 1) != 0) _exit(123);
            }
            std::string log = (cwd / "console.txt").string();
            if (!std::freopen(log.c_str(), "w", stdout) || !std::freopen(log.c_str(), "a", stderr)) _exit(121);
            execl(exe.c_str(), exe.c_str(), static_cast<char*>(nullptr));
            _exit(122);
        }
    }
    // A failed ASSERT returns from the test at once; stopping here keeps the program from
    // outliving it.
    ~Program() { stop(); }
    pid_t pid() const { return pid_; }
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    // More than a query: once the process has ended, this reaps it, keeps its status and sets pid_
    // to -1. An exit status can be collected just once, and the system may reuse the number
    // afterwards, so no later call may wait on it or signal it.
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
    // Waits for it to end by itself; nothing when it is still running after `limit`.
    std::optional<int> wait(std::chrono::seconds limit) {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (running() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(100ms);
        // Looks once more after the loop, so a program that ended during the last sleep still
        // gives its status.
        if (running()) return std::nullopt;
        return status_;
    }
    // Asks it to end (as a window close would) and waits; kills it if it hangs.
    std::optional<int> stop() {
        // A repeated call, such as the destructor's after a test's own stop(), returns the stored
        // result and sends no signal.
        if (!running()) return status_;
        kill(pid_, SIGTERM);
        // 100 polls of 100 ms give it about 10 seconds before SIGKILL.
        for (int i = 0; i < 100 && running(); ++i) std::this_thread::sleep_for(100ms);
        if (running()) {
            kill(pid_, SIGKILL);
            int status = 0;
            // Reaps the killed process. Its status is dropped, so the empty result tells the
            // caller that the end was forced.
            waitpid(pid_, &status, 0);
            pid_ = -1;
            return std::nullopt;
        }
        return status_;
    }

private:
    pid_t pid_ = -1;
    // The raw value from waitpid, to be read with WIFEXITED and WEXITSTATUS; empty until running()
    // has reaped the process.
    std::optional<int> status_;
};

// The geometry of this program's own window with the expected title, once it
// shows (other tests open windows on the same display).
std::string wait_for_window(Program& run) {
    std::string found;
    // The doubled backslashes reach xdotool as \( and \), which match literal parentheses; ^ and $
    // rule out longer titles.
    const std::string command = "xdotool search --pid " + std::to_string(run.pid()) +
                                " --name '^PelmoraGame \\(C181S68\\)$' getwindowgeometry %@ 2>/dev/null";
    // Polls for about 30 seconds (300 times 100 ms, plus the time of the searches) and gives up
    // early when the program ends. The last output is returned either way, so a caller has to look
    // for the geometry in it.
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
    // An empty working directory of its own keeps the asset search from finding a source tree; the
    // error line checked below depends on that.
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
    // The program is still running here, so its start-up lines must have reached the file by the
    // time the window shows.
    std::string text = read_file(logs[0]);
    // rfind with position 0 tests for a prefix: it gives 0 when the text starts this way and npos
    // otherwise.
    EXPECT_EQ(text.rfind("PelmoraGame client build C181S68 starting\nexe_dir: " + (tmp / "bin").string() +
                             "\nasset_dir: assets\nplatform: linux x86_64\n",
                         0),
              0u)
        << text;
    // Without assets beside it or below the working directory, one error line
    // names every place searched, and no file is complained about on its own.
    std::vector<std::string> errors;
    std::size_t from = 0;
    while ((from = text.find("[error] ", from)) != std::string::npos) {
        // Without a closing newline, the count is so large that substr takes the rest of the text.
        // Stepping one character on keeps the next find from returning the same match: in "[error]
        // a\n[error] b" the matches are at 0 and 10.
        errors.push_back(text.substr(from, text.find('\n', from) - from));
        ++from;
    }
    ASSERT_EQ(errors.size(), 1u) << text;
    for (const fs::path& place :
         {tmp / "bin/assets", tmp / "bin/../../client/assets", fs::path("client/assets"), fs::path("assets")})
        EXPECT_NE(errors[0].find(place.string()), std::string::npos) << place << " in " << errors[0];
    EXPECT_EQ(text.find("cannot read"), std::string::npos) << text;
    EXPECT_EQ(text.find("[warning]"), std::string::npos) << text;

    auto status = run.stop();
    ASSERT_TRUE(status.has_value()) << "the program did not end when asked";
    // SIGTERM has to lead to an orderly exit with 0; death by the signal itself fails WIFEXITED.
    // The number printed is the raw status, so on Linux a failed execl (code 122) shows as 31232.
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
    // A plain file stops a directory of the same name from being created, here in the working
    // directory as well as beside the executable.
    testing_support::write_file(tmp / "work/logs", "");

    Program run(tmp / "bin/pelmoragame", tmp / "work");
    std::string windows = wait_for_window(run);
    EXPECT_NE(windows.find("Geometry: 1920x1080"), std::string::npos) << windows << "\nconsole:\n"
                                                                      << read_file(tmp / "work/console.txt");
    auto status = run.stop();
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "status " << *status;
}

TEST(StartupWindow, ASettingsPathThatIsNoFileStillOpensTheWindowAndQuitsOnTime) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
    const fs::path program = fs::path(PELMORA_BINARY_DIR) / "pelmoragame";
    ASSERT_TRUE(fs::exists(program));
    const struct {
        const char* what;
        // Opening a pipe for reading normally blocks until a writer comes, and none does here, so
        // a program that simply opened its settings would hang.
        void (*make)(const fs::path&);
        const char* warning;
    } cases[] = {
        {"a directory", [](const fs::path& p) { fs::create_directories(p); }, "is a directory"},
        {"a named pipe", [](const fs::path& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }, "is a named pipe"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir tmp;
        fs::create_directories(tmp / "bin");
        fs::create_directories(tmp / "work");
        fs::copy_file(program, tmp / "bin/pelmoragame");
        c.make(tmp / "work/options.json");

        // No signal is sent in this test: the program has to show its window and then end by
        // itself within the 60 seconds given to wait().
        Program run(tmp / "bin/pelmoragame", tmp / "work", {"PELMORA_QUIT_AFTER=2"});
        const std::string windows = wait_for_window(run);
        EXPECT_NE(windows.find("Geometry: 1920x1080"), std::string::npos) << windows << "\nconsole:\n"
                                                                          << read_file(tmp / "work/console.txt");
        const auto status = run.wait(60s);
        ASSERT_TRUE(status.has_value()) << "still running";
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "status " << *status;

        std::vector<fs::path> logs;
        for (const auto& e : fs::directory_iterator(tmp / "bin/logs")) logs.push_back(e.path());
        ASSERT_EQ(logs.size(), 1u);
        const std::string text = read_file(logs[0]);
        // For the directory case this looks for "[warning] settings file options.json is a
        // directory; using the defaults".
        EXPECT_NE(text.find("[warning] settings file options.json " + std::string(c.warning) + "; using the defaults"),
                  std::string::npos)
            << text;
    }
}
