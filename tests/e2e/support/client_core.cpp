/*
 * Sets up the client's resources and network systems for tests that run without the menu screens,
 * and takes such a client into the world. Incoming messages are polled and then dispatched in each
 * frame, and `enter_game` relies on this: it sends one request, runs frames until the session or
 * state shows the answer, then sends the next.
 */
#include "support/client_core.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "dispatch.hpp"
#include "support/window_input.hpp"

namespace e2e {

void add_client_resources(engine::App& app) {
    dispatch::init_resources(app);
    app.init_resource<SettingsReturn>();
    app.init_resource<CurrentTarget>();
    app.init_resource<SelectedHouse>();
}

void add_net_systems(engine::App& app) {
    // Chained so that messages polled in a frame are dispatched in that same frame.
    app.add_systems(engine::Update, engine::chain(engine::system("net_poll_system", net::net_poll_system),
                                                  engine::system("dispatch_net", dispatch::dispatch_net)));
}

bool ClientApp::xdotool_on(const std::string& title, const std::string& actions) {
    return xdotool(*this, title, actions);
}

void enter_game(ClientApp& c, std::uint16_t port) {
    c.request(AppState::JoinServer);
    c.app.update();
    c.session().server_addr = "127.0.0.1:" + std::to_string(port);
    c.net().connect(c.session().server_addr);
    // An error also ends the wait, so a refused connection fails at once on the next line.
    ASSERT_TRUE(c.frames_until([&] { return c.net().connected || c.net().last_error; }));
    ASSERT_TRUE(c.net().connected);
    c.request(AppState::Login);
    c.session().account = "Tester";
    ASSERT_TRUE(c.net().send(proto::client::Login{"Tester", "a password"}));
    ASSERT_TRUE(c.frames_until([&] { return c.state() == AppState::Characters; }));
    ASSERT_TRUE(c.net().send(proto::client::ListCharacters{}));
    ASSERT_TRUE(c.frames_until([&] { return !c.session().characters.empty(); }));
    c.session().character = c.session().characters[0].name;
    ASSERT_TRUE(c.net().send(proto::client::SelectCharacter{c.session().character}));
    ASSERT_TRUE(c.frames_until([&] { return c.state() == AppState::Game; }));
}

}  // namespace e2e
