// The client core the end-to-end tests drive without its screens: the
// resources the dispatcher writes, the two per-frame network systems, and the
// menu screens' part of the road into the world.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include "engine/app/app.hpp"
#include "net.hpp"
#include "state.hpp"

namespace e2e {

// The shared resources start-up creates and those of the screens, the HUD
// and the effects that the network dispatcher writes, with their messages.
void add_client_resources(engine::App& app);
// net_poll_system then dispatch_net, every frame.
void add_net_systems(engine::App& app);

// An App with accessors for what the tests look at; the derived fixtures add
// their plugins and systems.
class ClientApp {
public:
    engine::World& world() { return app.world(); }
    net::NetClient& net() { return world().resource_mut<net::NetClient>(); }
    Session& session() { return world().resource_mut<Session>(); }
    AppState state() { return world().resource<engine::State<AppState>>().get(); }
    void request(AppState s) { world().resource_mut<engine::NextState<AppState>>().set(s); }

    // Runs frames until `pred` holds; false if it never did within `limit`.
    template <class Pred>
    bool frames_until(Pred pred, int limit = 20000) {
        for (int i = 0; i < limit; ++i) {
            app.update();
            if (pred()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }
    // Runs an xdotool command on the window titled exactly `title`, retrying
    // while other windows of the display come and go during its search.
    bool xdotool_on(const std::string& title, const std::string& actions);

    void frames(int n) {
        for (int i = 0; i < n; ++i) {
            app.update();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    engine::App app;
};

// The join, login and character screens' part: connects to `port`, logs in
// as "Tester", selects the first character and waits for the Game state.
// Use under ASSERT_NO_FATAL_FAILURE.
void enter_game(ClientApp& c, std::uint16_t port);

}  // namespace e2e
