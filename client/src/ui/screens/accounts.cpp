/*
 * Builds and runs the screen on which an administrator lists accounts, creates them and grants or
 * revokes admin rights. setup_accounts asks the server for the list and spawns the layout with an
 * empty list root; the function made by update_accounts fills that root whenever AdminAccounts
 * carries a new revision. The root has to exist by then, because a revision is marked as built
 * even if no root is found. Pressed buttons send messages or request another state and never edit
 * the rows themselves. Up to ten accounts are spawned as plain rows, more as a virtual list.
 */
#include "ui/screens/accounts.hpp"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "engine/app/app.hpp"
#include "engine/app/state.hpp"
#include "engine/ui/ui.hpp"
#include "net.hpp"
#include "proto.hpp"
#include "state.hpp"
#include "ui/screens/mod.hpp"
#include "ui/widgets.hpp"

namespace screens {

using engine::World;
namespace ui = engine::ui;

// For example, "miner" with admin rights and 3 characters gives "miner [ADMIN] (3 ch)", and
// without the rights "miner (3 ch)".
std::string account_row_text(const std::string& name, bool is_admin, std::uint64_t character_count) {
    return fmt::format("{}{} ({} ch)", name, is_admin ? " [ADMIN]" : "", character_count);
}

namespace {

constexpr std::size_t FIELD_MAX_LEN = 32;

engine::Color admin_color() { return engine::Color::srgb(0.2f, 0.6f, 0.7f); }

// Smaller than the login screen's fields, so built here; the text-field
// system edits it like any other.
engine::EntityCommands spawn_small_field(engine::ChildSpawner& parent, std::string placeholder, std::uint8_t mode) {
    ui::Node node;
    node.width = ui::Val::Px(300);
    node.height = ui::Val::Px(34);
    node.padding = ui::UiRect::px(8, 8, 0, 0);
    node.border = ui::UiRect::all(ui::Val::Px(2));
    node.align_items = ui::AlignItems::Center;
    // Copied first, because the placeholder is moved into the TextField below and the visible
    // label needs the same text.
    const std::string label = placeholder;
    engine::EntityCommands field =
        parent.spawn(std::move(node), ui::BorderRadius{4}, ui::BackgroundColor{widgets::field_background()},
                     ui::BorderColor{engine::Color::none()}, ui::Interaction::None,
                     TextField{"", std::move(placeholder), FIELD_MAX_LEN, mode});
    field.with_children([&](engine::ChildSpawner& c) {
        c.spawn(ui::Node{}, ui::Text{label}, ui::TextFont{14}, ui::TextColor{widgets::text_color(0.4f)},
                ui::TextLayout{ui::JustifyText::Left, false}, TextFieldLabel{});
    });
    // Returned so that the caller can insert the marker by which field_text finds this field
    // again.
    return field;
}

template <class Marker>
std::string field_text(World& world) {
    auto field = world.query<const TextField&>(engine::With<Marker>{}).first();
    // A field that does not exist reads as an empty string, so the caller treats it like one left
    // blank.
    return field ? std::get<0>(*field).text : std::string{};
}

constexpr float ROW_WIDTH = 360.0f;
constexpr float ROW_HEIGHT = 24.0f;
// The same value as the row_gap of the plain list in rebuild_account_list. Change both together,
// or short and long lists will be spaced differently.
constexpr float ROW_GAP = 5.0f;
// A list of more accounts scrolls in a box of this many rows.
constexpr std::size_t ROWS_SHOWN = 10;
// A row text of more code points than this may not fit beside its button:
// it is clipped there.
constexpr std::size_t TEXT_FITS = 28;

// The caller may pass a node that is already placed, as the virtual list does. Only width,
// direction, alignment and column gap are overwritten here; everything else in it is kept.
engine::EntityCommands spawn_account_row(engine::ChildSpawner& list, const proto::AdminAccountInfo& account,
                                         ui::Node row = {}) {
    row.width = ui::Val::Px(ROW_WIDTH);
    row.flex_direction = ui::FlexDirection::Row;
    row.align_items = ui::AlignItems::Center;
    row.column_gap = ui::Val::Px(8);
    engine::EntityCommands out = list.spawn(std::move(row));
    out.with_children([&](engine::ChildSpawner& r) {
        std::string line = account_row_text(account.name, account.is_admin, account.character_count);
        const engine::Color color = account.is_admin ? admin_color() : widgets::text_color();
        ui::Node text;
        text.flex_grow = 1.0f;
        // With a one-digit character count the suffix takes 7 code points and the admin mark 8, so
        // an administrator's name fits up to 13 code points (13 + 8 + 7 = 28) and is clipped from
        // 14 on.
        if (widgets::code_points(line) <= TEXT_FITS) {
            r.spawn(std::move(text), ui::Text{std::move(line)}, ui::TextFont{14}, ui::TextColor{color});
        } else {
            // The clipping sits on an outer node that grows into the space beside the button, and
            // the text goes into a child, so a long name is cut off there.
            text.overflow = ui::Overflow::clip();
            r.spawn(std::move(text)).with_children([&](engine::ChildSpawner& box) {
                box.spawn(ui::Node{}, ui::Text{std::move(line)}, ui::TextFont{14}, ui::TextColor{color},
                          ui::TextLayout{ui::JustifyText::Left, false});
            });
        }
        // The button carries the state to ask for, not the present one: an administrator's row
        // reads "Revoke" and holds false, any other reads "Grant" and holds true.
        ui::Node button;
        button.padding = ui::UiRect::px(10, 10, 4, 4);
        // Not a menu button: it keeps its colour whatever the pointer does.
        r.spawn(std::move(button), ui::BorderRadius{4}, ui::BackgroundColor{widgets::button_color()},
                ui::Interaction::None, AcctGrantToggle{account.name, !account.is_admin})
            .with_children([&](engine::ChildSpawner& b) {
                b.spawn(ui::Node{}, ui::Text{account.is_admin ? "Revoke" : "Grant"}, ui::TextFont{12},
                        ui::TextColor{widgets::text_color()});
            });
    });
    return out;
}

// The index is not checked here, so i must be below the number of accounts. The node from
// virtual_row_node ties the row to its place in the list.
engine::EntityCommands spawn_virtual_account_row(engine::ChildSpawner& body, const widgets::VirtualList& list,
                                                 const AdminAccounts& accounts, std::size_t i) {
    return spawn_account_row(body, accounts.accounts[i], widgets::virtual_row_node(list, i));
}

void rebuild_account_list(World& world, const AdminAccounts& accounts) {
    std::vector<engine::Entity> roots;
    for (engine::Entity e : world.query<engine::Entity>(engine::With<AccountListRoot>{})) roots.push_back(e);
    auto& commands = world.commands();
    for (engine::Entity root : roots) {
        // Only what is below the root goes. The root keeps its marker and its layout, so the next
        // revision can find it and fill it again.
        commands.entity(root).despawn_descendants().with_children([&](engine::ChildSpawner& c) {
            ui::Node list;
            list.flex_direction = ui::FlexDirection::Column;
            list.row_gap = ui::Val::Px(5);
            c.spawn(std::move(list)).with_children([&](engine::ChildSpawner& l) {
                if (accounts.accounts.empty()) {
                    l.spawn(ui::Node{}, ui::Text{"(no accounts)"}, ui::TextFont{13},
                            ui::TextColor{widgets::text_color(0.5f)});
                    return;
                }
                // Ten accounts still make plain rows; the eleventh switches to the scrolling box.
                if (accounts.accounts.size() <= ROWS_SHOWN) {
                    for (const proto::AdminAccountInfo& account : accounts.accounts) spawn_account_row(l, account);
                    return;
                }
                ui::Node box;
                box.width = ui::Val::Px(ROW_WIDTH);  // the rows stand out of the flow: they give it none
                // The height holds ten rows and the nine gaps between them: 10 * (24 + 5) - 5 =
                // 285.
                widgets::spawn_virtual_list(
                    l, std::move(box), static_cast<float>(ROWS_SHOWN) * (ROW_HEIGHT + ROW_GAP) - ROW_GAP,
                    accounts.accounts.size(), ROW_HEIGHT, ROW_GAP,
                    [&](engine::ChildSpawner& body, const widgets::VirtualList& vl, std::size_t i) {
                        return spawn_virtual_account_row(body, vl, accounts, i);
                    });
            });
        });
    }
}

}  // namespace

void setup_accounts(World& world) {
    // Needed on each entry to the screen: the new list root is empty, and update_accounts fills it
    // only when a new revision arrives. Without a NetClient the screen still opens but asks for
    // nothing.
    if (auto net = world.get_resource_mut<net::NetClient>())
        (void)net->send(proto::ClientMessage{proto::client::AdminListAccounts{}});

    widgets::spawn_screen_root(world.commands()).with_children([&](engine::ChildSpawner& c) {
        widgets::spawn_title(c, "Manage Accounts", 48.0f);
        c.spawn(ui::Node{}, ui::Text{"New account:"}, ui::TextFont{14}, ui::TextColor{widgets::text_color(0.6f)});
        spawn_small_field(c, "account name", widgets::MODE_FREE).insert(AcctNameField{});
        spawn_small_field(c, "password", widgets::MODE_PASSWORD).insert(AcctPassField{});
        widgets::spawn_menu_button(c, "Create Account").insert(MenuButton{}, MenuAction::AdminCreateAccount);
        ui::Node list;
        list.flex_direction = ui::FlexDirection::Column;
        list.row_gap = ui::Val::Px(5);
        // Holds some room for the list before it arrives, so the Back button below moves less when
        // the rows appear.
        list.min_height = ui::Val::Px(120);
        list.margin = ui::UiRect::px(0, 0, 10, 0);
        c.spawn(std::move(list), AccountListRoot{});
        widgets::spawn_menu_button(c, "Back").insert(MenuButton{}, MenuAction::Back);
        spawn_notice(c);
    });
}

std::function<void(World&)> update_accounts() {
    // The counter lives in the closure and survives from one run to the next. It starts at 0, so
    // revision 0 counts as built and nothing is drawn until the first different revision.
    return [built = std::uint64_t{0}](World& world) mutable {
        auto session = world.get_resource_mut<Session>();
        const auto* accounts = world.get_resource<AdminAccounts>();
        if (!session || accounts == nullptr) return;
        auto request = [&](AppState next) { world.resource_mut<engine::NextState<AppState>>().set(next); };

        // 1. Rights. A lost connection's request to the server choice is a
        //    priority request, which this one does not replace.
        if (!session.get().is_admin) {
            request(AppState::Characters);
            // Leaves before the presses are read, so a session without the rights sends no admin
            // message from here.
            return;
        }

        // 2. The list, once per new revision (the same accounts again included).
        if (accounts->revision != built) {
            // A rebuild and a refresh never share a run: the old scroll boxes are queued for
            // removal by the rebuild, and new rows in them would go with them.
            built = accounts->revision;
            rebuild_account_list(world, *accounts);
        } else {
            // A long list shows the rows its scroll position brings into view.
            widgets::scroll_virtual_lists(world);
            std::vector<engine::Entity> boxes;
            for (engine::Entity e : world.query<engine::Entity>(engine::With<widgets::VirtualList>{})) boxes.push_back(e);
            for (engine::Entity box : boxes)
                widgets::refresh_virtual_list(
                    world, box, [&](engine::ChildSpawner& body, const widgets::VirtualList& vl, std::size_t i) {
                        // If the box still asks for a row past the end of the current list, it
                        // gets a blank node in that place instead of a read outside the vector.
                        return i < accounts->accounts.size() ? spawn_virtual_account_row(body, vl, *accounts, i)
                                                             : body.spawn(widgets::virtual_row_node(vl, i));
                    });
        }

        // 3. Grant and Revoke. The row changes when the server sends the new list.
        auto net = world.get_resource_mut<net::NetClient>();
        std::vector<proto::client::AdminSetAdmin> toggles;
        for (auto [state, toggle] :
             world.query<const ui::Interaction&, const AcctGrantToggle&>(engine::Changed<ui::Interaction>{}))
            if (state == ui::Interaction::Pressed) toggles.push_back({toggle.account_name, toggle.is_admin});
        for (auto& toggle : toggles)
            if (net) (void)net->send(proto::ClientMessage{std::move(toggle)});

        // 4. The menu buttons, in press order.
        for (MenuAction action : actions(world)) {
            switch (action) {
                case MenuAction::Back:
                    request(AppState::Characters);
                    break;
                case MenuAction::AdminCreateAccount: {
                    std::string name = field_text<AcctNameField>(world);
                    std::string password = field_text<AcctPassField>(world);
                    // Only emptiness is checked on this side. The notice goes into the session,
                    // and the text in the fields stays as typed.
                    if (name.empty() || password.empty()) {
                        session->notice = "Name and password required.";
                        break;
                    }
                    // Without a NetClient the press has no effect. A created account shows up here
                    // only once a new list revision comes in.
                    if (net)
                        (void)net->send(proto::ClientMessage{
                            proto::client::AdminCreateAccount{std::move(name), std::move(password)}});
                    break;
                }
                default:
                    break;
            }
        }
    };
}

}  // namespace screens
