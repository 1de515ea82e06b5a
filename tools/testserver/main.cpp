// testserver <scenario file> [--port-file PATH] [--log PATH] [--port N] [--wait-s N]
// Listens on 127.0.0.1 (port N, or an ephemeral one; printed as "port N" and
// written to the port file), waits up to N seconds (default 30) for each
// client, plays the scenario to each of its clients in turn and exits 0 when
// every step succeeded.
#include <charconv>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <thread>

#include "scenario.hpp"
#include "server.hpp"

int main(int argc, char** argv) {
    std::string scenario_path, port_file, log_path;
    std::uint16_t port_wanted = 0;
    std::uint32_t wait_s = 30;
    auto number = [](const std::string& text, auto& out) {
        auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
        return ec == std::errc{} && p == text.data() + text.size();
    };
    bool bad = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--port" && i + 1 < argc) {
            if (!number(argv[++i], port_wanted)) bad = true;
        } else if (a == "--wait-s" && i + 1 < argc) {
            if (!number(argv[++i], wait_s)) bad = true;
        } else if (a == "--port-file" && i + 1 < argc) {
            port_file = argv[++i];
        } else if (a == "--log" && i + 1 < argc) {
            log_path = argv[++i];
        } else if (scenario_path.empty()) {
            scenario_path = a;
        } else {
            bad = true;
        }
    }
    if (scenario_path.empty() || bad) {
        std::fprintf(stderr, "usage: testserver <scenario> [--port-file PATH] [--log PATH] [--port N] [--wait-s N]\n");
        return 2;
    }
    testserver::ParseError err;
    auto sc = testserver::load_scenario(scenario_path, &err);
    if (!sc) {
        std::fprintf(stderr, "testserver: %s:%d: %s\n", scenario_path.c_str(), err.line, err.text.c_str());
        return 2;
    }
    testserver::ServerOptions opts;
    opts.log_path = log_path;
    opts.port = port_wanted;
    opts.accept_timeout = std::chrono::seconds(wait_s);
    testserver::TestServer server(std::move(*sc), opts);
    const auto port = server.start();
    if (port == 0) {
        std::fprintf(stderr, "testserver: cannot listen on 127.0.0.1:%u\n", static_cast<unsigned>(port_wanted));
        return 1;
    }
    std::printf("port %u\n", static_cast<unsigned>(port));
    std::fflush(stdout);
    if (!port_file.empty()) {
        // Written whole under another name, then renamed, so a reader never
        // sees a half-written port. std::rename keeps an existing file on
        // Windows; the filesystem rename replaces it everywhere.
        const std::string tmp = port_file + ".tmp";
        { std::ofstream(tmp) << port << '\n'; }
        std::error_code ec;
        std::filesystem::rename(tmp, port_file, ec);
        if (ec) std::fprintf(stderr, "testserver: cannot write the port file: %s\n", ec.message().c_str());
    }
    const bool ok = server.wait();
    // Give the client a moment to read what was sent last before closing.
    server.wait_for("<closed>", server.connections(), std::chrono::milliseconds(2000));
    server.stop();
    if (!ok) std::fprintf(stderr, "testserver: %s\n", server.failure().c_str());
    return ok ? 0 : 1;
}
