// The scripted test server as a separate process, in a directory of its own
// that holds its port file, its log of received messages and its console.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "support/program.hpp"

namespace e2e {

// The automatic login's walk into the world: greeting, login, selection of
// the one character, then a full snapshot and the player's data, of the test
// server's scenes `world_scene` and `player_scene` ("" the plain ones). The
// character list is not asked for: the login reply already holds it.
// `before_world` (script lines) goes in just before the snapshot.
std::string auto_login_walk(std::string_view world_scene = "", std::string_view player_scene = "",
                            std::string_view before_world = "");

class TestServer {
public:
    // Plays tools/testserver/scenarios/<scenario>.txt.
    explicit TestServer(const std::string& scenario);
    // Plays a script given as text.
    struct Script {
        std::string text;
    };
    explicit TestServer(const Script& script);
    ~TestServer();
    TestServer(const TestServer&) = delete;
    TestServer& operator=(const TestServer&) = delete;

    // The port the server listens on, 0 when it never said.
    std::uint16_t port() const;
    // Waits for the server to end.
    void wait();
    // Waits for the server to end; true when its script succeeded.
    bool finished_ok();
    // A file of its directory: "log" (the received messages) or "out" (its console).
    std::string read(const char* name) const;
    // The names of the client messages the server received, in order.
    std::vector<std::string> log() const;

private:
    void start(const std::filesystem::path& script);

    std::filesystem::path dir_;
    std::thread runner_;
    int status_ = -1;
};

// The copy of the program in `tmp` (see program_copy) started in tmp/work with
// its console in tmp/work/console.txt, logging in unattended as the
// scenarios' character into `server`; `extra` adds further switches.
Child start_unattended(const TestServer& server, const std::filesystem::path& tmp,
                       const std::vector<std::pair<std::string, std::string>>& extra);
// Waits up to two minutes for that client to quit by itself with status 0 and
// for the server's script to end well; what fails is the running test's
// failure. Returns the client's console.
std::string finish_unattended(Child& client, TestServer& server, const std::filesystem::path& tmp);

}  // namespace e2e
