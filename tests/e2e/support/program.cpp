/*
 * Runs a program as a child process with fork and execv, and offers small helpers for the files a
 * test reads back. The child's life is held in pid_ and status_: running() polls without blocking,
 * and on the child's end it stores the wait status and sets pid_ to -1. wait_for() repeats that
 * poll up to its limit, and the destructor kills and reaps a child that running() still reports.
 */
#include "support/program.hpp"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

namespace e2e {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

Child::Child(const fs::path& exe, const std::vector<std::string>& args, const fs::path& cwd, const fs::path& console,
             const std::vector<std::pair<std::string, std::string>>& env) {
    pid_ = fork();
    if (pid_ == 0) {
        // The directory changes first, so relative console and program paths resolve inside cwd.
        // Exit codes 120, 121 and 122 tell which step failed, and _exit skips the exit handlers
        // and stdio buffers copied from the parent.
        if (chdir(cwd.c_str()) != 0) _exit(120);
        if (!std::freopen(console.c_str(), "w", stdout) || !std::freopen(console.c_str(), "a", stderr)) _exit(121);
        for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(exe.c_str()));
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        // execv needs a null pointer at the end; the other pointers borrow from exe and args,
        // which outlive the call.
        argv.push_back(nullptr);
        execv(exe.c_str(), argv.data());
        _exit(122);
    }
}

Child::~Child() {
    if (running()) {
        kill(pid_, SIGKILL);
        int status = 0;
        waitpid(pid_, &status, 0);
    }
}

bool Child::running() {
    if (pid_ <= 0) return false;
    int status = 0;
    // With WNOHANG the result is 0 while the child runs. A reaped pid may be reused by the system,
    // so it is forgotten at once and can't be signalled later.
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
        status_ = status;
        pid_ = -1;
        return false;
    }
    return true;
}

std::optional<int> Child::wait_for(std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (running() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(50ms);
    if (running()) return std::nullopt;
    return status_;
}

fs::path program_copy(const std::string& name, bool art) {
    const fs::path dir = fs::temp_directory_path() / ("pelmora_" + name + "_" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "bin");
    fs::create_directories(dir / "work");
    fs::copy_file(fs::path(PELMORA_BINARY_DIR) / "pelmoragame", dir / "bin/pelmoragame");
    if (art) fs::create_directory_symlink(fs::path(PELMORA_BINARY_DIR) / "assets", dir / "bin/assets");
    return dir;
}

std::string read_file(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

fs::path own_temp_file(std::string_view stem, std::string_view ext) {
    return fs::temp_directory_path() /
           ("pelmora_" + std::string(stem) + "_" + std::to_string(getpid()) + std::string(ext));
}

void write_file(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

std::optional<std::pair<std::uint32_t, std::uint32_t>> png_size(const std::string& bytes) {
    static const std::string signature = "\x89PNG\r\n\x1a\n";
    // The signature takes 8 bytes, the chunk length 4 and "IHDR" 4, so width starts at 16, height
    // at 20, and 24 bytes suffice.
    if (bytes.size() < 24 || bytes.compare(0, 8, signature) != 0 || bytes.compare(12, 4, "IHDR") != 0)
        return std::nullopt;
    auto be32 = [&](std::size_t at) {
        std::uint32_t v = 0;
        // The cast stops sign extension. Bytes 00 00 02 80 give 0x280, a width of 640.
        for (std::size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
        return v;
    };
    return std::make_pair(be32(16), be32(20));
}

std::vector<fs::path> log_files(const fs::path& bin_dir) {
    std::vector<fs::path> logs;
    if (fs::exists(bin_dir / "logs"))
        for (const auto& e : fs::directory_iterator(bin_dir / "logs")) logs.push_back(e.path());
    return logs;
}

}  // namespace e2e
