/*
 * Collects the account name and password and sends them as login or account creation requests.
 * `setup_login` builds the fields from `Session` and `Options`; `update_login` reads them back by
 * their marker types and passes the requests to `NetClient`. The name in use is stored in
 * `Session`, and in the saved options if the player wants it remembered. Two small systems keep
 * the remember dot and the Create Account button in step with those resources through `show_when`.
 */
#include "ui/screens/login.hpp"

#include <string>
#include <utility>

#include <fmt/format.h>

#include "engine/app/app.hpp"
#include "engine/app/state.hpp"
#include "engine/platform/input.hpp"
#include "engine/ui/ui.hpp"
#include "net.hpp"
#include "proto.hpp"
#include "state.hpp"
#include "ui/screens/mod.hpp"
#include "ui/widgets.hpp"

namespace screens {

using engine::World;
namespace ui = engine::ui;

namespace {

// Limits the typing in the account field; a remembered name is put in without being cut to it.
constexpr std::size_t ACCOUNT_MAX_LEN = 24;
constexpr std::size_t PASSWORD_MAX_LEN = 32;

// The text of the first field carrying `Marker`, or the empty text.
template <class Marker>
std::string field_text(World& world) {
    // A copy is returned, so the text stays valid while the caller changes the world.
    auto field = world.query<const TextField&>(engine::With<Marker>{}).first();
    return field ? std::get<0>(*field).text : std::string{};
}

// Shows or hides every node carrying `Marker`, writing only what differs.
// Looked at when `source_changed` says the deciding value may have changed,
// and for nodes that are new.
template <class Marker>
void show_when(World& world, bool shown, bool source_changed) {
    // `None` takes the node out of the layout as well, so a hidden button leaves no gap in the
    // column.
    const ui::Display want = shown ? ui::Display::Flex : ui::Display::None;
    auto apply = [&](engine::Mut<ui::Node> node) {
        if (node.get().display != want) node->display = want;
    };
    // When the source has changed, all nodes are visited, new ones included. Otherwise only nodes
    // added since the last run need a look, because a screen may be built long after the value
    // last changed.
    if (source_changed) {
        for (auto node : world.query<engine::Mut<ui::Node>>(engine::With<Marker>{})) apply(node);
    } else {
        for (auto node : world.query<engine::Mut<ui::Node>>(engine::Added<Marker>{})) apply(node);
    }
}

void spawn_remember_row(engine::ChildSpawner& parent, bool remembered) {
    ui::Node row;
    row.flex_direction = ui::FlexDirection::Row;
    row.align_items = ui::AlignItems::Center;
    row.padding = ui::UiRect::all(ui::Val::Px(4));
    row.column_gap = ui::Val::Px(10);
    // The whole row is the button, so a press on the label toggles as well as one on the box. It
    // starts with no background of its own.
    parent
        .spawn(std::move(row), ui::BorderRadius{4}, ui::BackgroundColor{engine::Color::none()}, ui::Interaction::None,
               MenuButton{}, MenuAction::ToggleRemember)
        .with_children([&](engine::ChildSpawner& c) {
            ui::Node box;
            box.width = ui::Val::Px(20);
            box.height = ui::Val::Px(20);
            box.border = ui::UiRect::all(ui::Val::Px(2));
            box.justify_content = ui::JustifyContent::Center;
            box.align_items = ui::AlignItems::Center;
            c.spawn(std::move(box), ui::BorderColor{widgets::frame_color()},
                    ui::BackgroundColor{widgets::field_background()})
                .with_children([&](engine::ChildSpawner& b) {
                    ui::Node dot;
                    dot.width = ui::Val::Px(10);
                    dot.height = ui::Val::Px(10);
                    // The first state is set here so that the dot is right from the start;
                    // `update_remember_dot` keeps it so afterwards.
                    dot.display = remembered ? ui::Display::Flex : ui::Display::None;
                    b.spawn(std::move(dot), ui::BackgroundColor{widgets::text_color()}, RememberDot{});
                });
            c.spawn(ui::Node{}, ui::Text{"Remember Name"}, ui::TextFont{16}, ui::TextColor{widgets::text_color(0.8f)});
        });
}

}  // namespace

void setup_login(World& world) {
    // Both resources must exist when the screen is entered; unlike `update_login`, this builder
    // does not test for them.
    const Session& session = world.resource<Session>();
    const Options& options = world.resource<Options>();
    std::string server_line = fmt::format("Server: {}", session.server_addr);
    std::optional<std::string> remembered;
    // A name is filled in only if remembering is on and a name was saved. In every other case the
    // field stays empty and shows its hint.
    if (options.remember_name && !options.saved_name.empty()) remembered = options.saved_name;
    const bool remember = options.remember_name;

    widgets::spawn_screen_root(world.commands()).with_children([&](engine::ChildSpawner& c) {
        widgets::spawn_title(c, "Login", 48.0f);
        c.spawn(ui::Node{}, ui::Text{std::move(server_line)}, ui::TextFont{14},
                ui::TextColor{widgets::text_color(0.6f)});
        auto account = widgets::spawn_text_field(c, "account name", ACCOUNT_MAX_LEN, widgets::MODE_FREE);
        // The marker goes on in both cases, since `field_text` finds the field by it. Inserting a
        // `TextField` afterwards replaces the component with one that already holds the name, so
        // the hint, limit and mode have to be given again.
        account.insert(AccountField{});
        // Pre-filled whole, even a name longer than the field would take by typing.
        if (remembered)
            account.insert(TextField{std::move(*remembered), "account name", ACCOUNT_MAX_LEN, widgets::MODE_FREE});
        spawn_remember_row(c, remember);
        widgets::spawn_text_field(c, "password", PASSWORD_MAX_LEN, widgets::MODE_PASSWORD).insert(PasswordField{});
        widgets::spawn_menu_button(c, "Login").insert(MenuButton{}, MenuAction::Login);
        widgets::spawn_menu_button(c, "Create Account")
            .insert(MenuButton{}, MenuAction::CreateAccount)
            .insert(CreateAccountButton{});
        widgets::spawn_menu_button(c, "Back").insert(MenuButton{}, MenuAction::Back);
        spawn_notice(c);
    });
}

void update_login(World& world) {
    auto net = world.get_resource_mut<net::NetClient>();
    auto session = world.get_resource_mut<Session>();
    auto options = world.get_resource_mut<Options>();
    if (!net || !session || !options) return;

    // 1. What the fields hold now.
    const std::string account = field_text<AccountField>(world);
    std::string password = field_text<PasswordField>(world);

    auto set_account = [&] {
        // A write marks the session as changed, which makes the notice and the Create Account
        // button be looked at again, so an equal name is not written.
        if (session.get().account != account) session->account = account;
    };
    auto remember_account = [&] {
        // The options are saved even if the name is unchanged, but the field is written only when
        // it differs.
        if (options.get().saved_name != account) options->saved_name = account;
        options.get().save();
    };

    // 2. The buttons, in press order.
    bool login_pressed = false;
    for (MenuAction action : actions(world)) {
        switch (action) {
            case MenuAction::Back:
                // Going back gives up the connection, as the server choice screen would otherwise
                // find it up and lead straight back here.
                net->disconnect();
                world.resource_mut<engine::NextState<AppState>>().set(AppState::JoinServer);
                break;
            case MenuAction::Login:
                // Only noted here, so that the button and the Enter key share one request after
                // the loop.
                login_pressed = true;
                break;
            case MenuAction::CreateAccount:
                // The server decides about empty names and passwords.
                set_account();
                // An empty name is still sent to the server, but it must not replace a remembered
                // one.
                if (options.get().remember_name && !account.empty()) remember_account();
                (void)net->send(proto::client::CreateAccount{account, password});
                break;
            case MenuAction::ToggleRemember:
                // Switching off also forgets the saved name at once. Switching on saves no name
                // yet; that happens with the next login or account creation. The options are
                // written in both directions.
                options->remember_name = !options.get().remember_name;
                if (!options.get().remember_name) options->saved_name.clear();
                options.get().save();
                break;
            default:
                break;
        }
    }

    // 3. Login, by the button or the main Enter key (not the keypad's): one
    //    request however many of them came in this frame.
    const auto* keys = world.get_resource<engine::ButtonInput<engine::KeyCode>>();
    // True only in the frame in which the key goes down, so holding it sends no further requests.
    // Without a keyboard resource it is false.
    const bool enter = keys && keys->just_pressed(engine::KeyCode::Enter);
    // An empty account name sends nothing and gives no message. An empty password is sent and left
    // to the server.
    if ((login_pressed || enter) && !account.empty()) {
        set_account();
        // The name is remembered when the request is made, before the server has answered, so a
        // refused login is remembered too.
        if (options.get().remember_name) remember_account();
        (void)net->send(proto::client::Login{account, std::move(password)});
    }
}

void update_remember_dot(World& world) {
    // A missing resource leaves the dot as it was built.
    const Options* options = world.get_resource<Options>();
    if (options == nullptr) return;
    show_when<RememberDot>(world, options->remember_name, world.resource_changed<Options>());
}

void update_create_button(World& world) {
    const Session* session = world.get_resource<Session>();
    if (session == nullptr) return;
    // The session also changes for other reasons, such as a new notice. `show_when` then compares
    // each node and writes nothing if it is already right.
    show_when<CreateAccountButton>(world, session->account_creation_open, world.resource_changed<Session>());
}

}  // namespace screens
