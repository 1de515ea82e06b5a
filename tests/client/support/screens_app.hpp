// The whole client headless, as start-up builds it, with the real UI layout
// and a UI driver: the menu screens' tests walk it like a player.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "engine/app/app.hpp"
#include "engine/platform/platform_plugin.hpp"
#include "engine/render/render_plugin.hpp"
#include "engine/ui/ui.hpp"
#include "net.hpp"
#include "proto.hpp"
#include "startup.hpp"
#include "state.hpp"
#include "support/loopback_peer.hpp"
#include "support/ui_driver.hpp"
#include "ui/widgets.hpp"

namespace fixture {

// The asset tree's font, or the system's copy of it when the assets are not built.
inline std::filesystem::path ui_font() {
    const std::filesystem::path built = std::filesystem::path(PELMORA_BINARY_DIR) / "assets/fonts/DejaVuSans.ttf";
    if (std::filesystem::exists(built)) return built;
    return "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
}

// Frames are not held back: a frame limit this high sleeps for a millisecond at most.
inline Options fast_options() {
    Options o;
    o.frame_limit = 1000;
    return o;
}

class ScreensApp {
public:
    explicit ScreensApp(Options options = fast_options()) {
        app.add_plugins(engine::PlatformPlugin::headless_with({"screens test", {1920, 1080}}), engine::RenderPlugin{},
                        engine::ui::UiPlugin{ui_font()});
        client::build_client_app(app, std::move(options));
        app.update();  // the title screen is built and laid out
    }

    engine::World& world() { return app.world(); }
    net::NetClient& net() { return world().resource_mut<net::NetClient>(); }
    Session& session() { return world().resource_mut<Session>(); }
    AppState state() { return world().resource<engine::State<AppState>>().get(); }
    // Requests a state and runs the frame in which it is entered and laid out.
    void go(AppState s) {
        world().resource_mut<engine::NextState<AppState>>().set(s);
        ui.frame();
    }
    // Runs frames until `pred` holds; false if it never did within `limit`.
    template <class Pred>
    bool frames_until(Pred pred, int limit = 5000) {
        for (int i = 0; i < limit; ++i) {
            ui.frame();
            if (pred()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }
    // The road from the title to the login screen as a player takes it, to
    // `peer`, which then greets the client. Use under ASSERT_NO_FATAL_FAILURE.
    void to_login(Peer& peer, bool creation_open = true) {
        ui.click("Join Server");
        ASSERT_EQ(state(), AppState::JoinServer);
        ui.click("server ip (e.g. 127.0.0.1)");
        ui.type(peer.addr());
        ui.tap(engine::KeyCode::Enter);
        peer.accept();
        ASSERT_TRUE(frames_until([&] { return state() == AppState::Login; }));
        peer.send(proto::server::ConnectOk{std::string(proto::PROTOCOL_VERSION), creation_open});
        ASSERT_TRUE(frames_until([&] { return session().notice == "Connected."; }));
    }
    // On to the character list: logs in as "Ann" and `peer` answers with
    // `reply`. Use under ASSERT_NO_FATAL_FAILURE.
    void to_characters(Peer& peer, proto::server::LoginOk reply) {
        ASSERT_NO_FATAL_FAILURE(to_login(peer));
        ui.click("account name");
        ui.type("Ann");
        ui.click("password");
        ui.type("pw");
        ui.click("Login");
        peer.send(std::move(reply));
        ASSERT_TRUE(frames_until([&] { return state() == AppState::Characters; }));
        ui.frame();  // the rows are laid out
    }
    // The entity carrying `Marker` (the first in spawn order).
    template <class Marker>
    engine::Entity the() {
        auto found = world().query<engine::Entity>(engine::With<Marker>{}).first();
        EXPECT_TRUE(found.has_value());
        return found ? std::get<0>(*found) : engine::Entity::null();
    }
    template <class Marker>
    const TextField& field() {
        return *world().get<TextField>(the<Marker>());
    }

    engine::App app;
    ui_driver::HeadlessUi ui{app};
};

}  // namespace fixture
