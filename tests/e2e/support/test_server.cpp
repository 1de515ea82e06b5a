#include "support/test_server.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace e2e {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// A fresh directory per server, so servers of one run or of parallel runs never share files.
fs::path fresh_dir() {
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
    runner_ = std::thread([this, cmd] { status_ = std::system(cmd.c_str()); });
}

TestServer::~TestServer() {
    wait();
    std::error_code ec;
    fs::remove_all(dir_, ec);
}

std::uint16_t TestServer::port() const {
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

}  // namespace e2e
