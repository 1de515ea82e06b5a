// The demo world on the network: every client that connects plays its own
// DemoSession at once, beside the others, for as long as it stays; the
// demo's accounts and characters are shared by all of them.
#pragma once

#include <asio.hpp>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>

namespace testserver {

struct DemoHooks {
    // A decoded client message: its variant's name and its log line.
    std::function<void(const std::string& name, const std::string& line)> received;
    // A client closed its connection.
    std::function<void()> closed;
};

// Accepts clients on `acceptor` and plays the demo to each until `stopping`
// is set, or until no client has been connected for `idle`.
void serve_demo(asio::io_context& ctx, asio::ip::tcp::acceptor& acceptor, const std::atomic<bool>& stopping,
                std::chrono::milliseconds idle, const DemoHooks& hooks);

}  // namespace testserver
