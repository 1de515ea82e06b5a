/*
 * Starts connections to a game server and watches how they turn out. The buttons and the Enter key
 * all lead to `connect_to`, which stores the address and the notice in `Session` and hands the
 * attempt to `NetClient`. Later runs of `update_join_server` read the client's state: success
 * leads to the login screen, failure becomes the notice. Leaving the screen ends an attempt that
 * is still running.
 */
#include "ui/screens/join.hpp"

#include <utility>

#include <fmt/format.h>

#include "engine/app/app.hpp"
#include "engine/app/state.hpp"
#include "engine/platform/input.hpp"
#include "ui/screens/mod.hpp"
#include "ui/widgets.hpp"

namespace screens {

using engine::World;

std::string typed_address(std::string_view field_text) {
    if (field_text.empty()) return fmt::format("{}:{}", LOCAL_HOST, DEFAULT_PORT);
    // "myhost" becomes "myhost:25000", while "myhost:7000" keeps its own port. Nothing else is
    // checked here, so a mistyped address shows up as a failed attempt.
    if (field_text.find(':') == std::string_view::npos) return fmt::format("{}:{}", field_text, DEFAULT_PORT);
    return std::string(field_text);
}

void connect_to(net::NetClient& net, Session& session, std::string address) {
    // The address is kept in the session because the login screen shows it in its server line.
    session.server_addr = address;
    session.notice = "Connecting...";
    net.connect(address);
}

void setup_join_server(World& world) {
    widgets::spawn_screen_root(world.commands()).with_children([](engine::ChildSpawner& c) {
        widgets::spawn_title(c, "Join Server", 48.0f);
        widgets::spawn_menu_button(c, std::string(PUBLIC_SERVER_HOST)).insert(MenuButton{}, MenuAction::PublicServer);
        widgets::spawn_menu_button(c, "Local Server").insert(MenuButton{}, MenuAction::LocalServer);
        // `IpField` is how `update_join_server` finds this field among the text fields.
        widgets::spawn_text_field(c, "server ip (e.g. 127.0.0.1)", 64, widgets::MODE_ADDRESS).insert(IpField{});
        widgets::spawn_menu_button(c, "Connect").insert(MenuButton{}, MenuAction::Connect);
        widgets::spawn_menu_button(c, "Back").insert(MenuButton{}, MenuAction::Back);
        spawn_notice(c);
    });
}

void update_join_server(World& world) {
    auto net = world.get_resource_mut<net::NetClient>();
    auto session = world.get_resource_mut<Session>();
    if (!net || !session) return;
    // The resources are taken for writing only when a connection is really started, so a quiet
    // frame does not mark the session as changed.
    auto connect = [&](std::string address) { connect_to(net.get_mut(), session.get_mut(), std::move(address)); };
    auto typed = [&] {
        // Without an address field the text counts as empty, which means the local machine.
        auto field = world.query<const TextField&>(engine::With<IpField>{}).first();
        return typed_address(field ? std::get<0>(*field).text : std::string_view{});
    };

    // 1. The buttons.
    for (MenuAction action : actions(world)) {
        switch (action) {
            case MenuAction::Connect:
                connect(typed());
                break;
            case MenuAction::LocalServer:
                connect(fmt::format("{}:{}", LOCAL_HOST, DEFAULT_PORT));
                break;
            case MenuAction::PublicServer:
                connect(fmt::format("{}:{}", PUBLIC_SERVER_HOST, DEFAULT_PORT));
                break;
            case MenuAction::Back:
                world.resource_mut<engine::NextState<AppState>>().set(AppState::Intro);
                break;
            default:
                break;
        }
    }
    // 2. Enter connects wherever the focus is; the keypad's Enter is another key.
    const auto* keys = world.get_resource<engine::ButtonInput<engine::KeyCode>>();
    if (keys && keys->just_pressed(engine::KeyCode::Enter)) connect(typed());

    // 3. Up: on to the login screen.
    if (net.get().connected) {
        world.resource_mut<engine::NextState<AppState>>().set(AppState::Login);
        return;
    }
    // 4. A failed attempt is reported here, before the dispatcher would see it.
    if (net.get().last_error) {
        // Taking the error, not just reading it, keeps the same failure from being reported again
        // in the next frame.
        const std::optional<std::string> error = net->take_error();
        session->notice = fmt::format("Connection failed: {}", *error);
    }
}

void cleanup_join_server(World& world) {
    auto net = world.get_resource_mut<net::NetClient>();
    // A late result of the abandoned attempt is discarded.
    if (net && net.get().connecting) net->disconnect();
}

}  // namespace screens
