// A scripted game server on 127.0.0.1: serves the scenario's clients one
// after another, plays the scenario to each, answers its `on` lines and
// records every client message it decodes: by variant name for the
// scenario, as a log line without any password for the log file.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "scenario.hpp"

namespace testserver {

struct ServerOptions {
    std::string log_path;  // when set, each decoded client message is appended as its log line
    std::chrono::milliseconds accept_timeout{30000};
    std::uint16_t port = 0;  // 0: any free port
};

class TestServer {
public:
    explicit TestServer(Scenario scenario, ServerOptions options = {});
    ~TestServer();
    TestServer(const TestServer&) = delete;
    TestServer& operator=(const TestServer&) = delete;

    // Binds 127.0.0.1 on an ephemeral port and starts the scenario thread.
    // Returns the port, or 0 when binding failed.
    std::uint16_t start();
    std::uint16_t port() const;
    // How many clients the scenario serves.
    std::uint32_t connections() const;
    // Blocks until the scenario ended; true when every step succeeded.
    bool wait();
    // Stops a running scenario (closes sockets) and joins its threads.
    void stop();

    // Variant names of the client messages decoded so far, in order, with
    // "<closed>" where a client closed its connection.
    std::vector<std::string> received() const;
    // Waits (bounded) until `name` was received `count` times.
    bool wait_for(const std::string& name, std::size_t count = 1,
                  std::chrono::milliseconds limit = std::chrono::milliseconds(10000)) const;
    // Text of the first failed step, empty while none failed.
    std::string failure() const;
    bool finished() const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace testserver
