/*
 * Ties the menu screens to the application's states and holds the helpers they share.
 * `ScreensPlugin::build` registers each screen in the same pattern: a builder on entering a state,
 * clean-up on leaving it and update systems that run only while it is current. The screens learn
 * of button presses through `actions`, which must run on each frame to see them. Messages travel
 * through `Session::notice`, which `update_notice` copies into the line made by `spawn_notice`.
 */
#include "ui/screens/mod.hpp"

#include <utility>

#include <spdlog/spdlog.h>

#include "engine/app/app.hpp"
#include "engine/render/render_plugin.hpp"
#include "engine/ui/ui.hpp"
#include "state.hpp"
#include "ui/hud/pause.hpp"
#include "ui/screens/accounts.hpp"
#include "ui/screens/characters.hpp"
#include "ui/screens/create.hpp"
#include "ui/screens/info.hpp"
#include "ui/screens/intro.hpp"
#include "ui/screens/join.hpp"
#include "ui/screens/login.hpp"
#include "ui/screens/settings.hpp"
#include "ui/widgets.hpp"
#include "world/camera.hpp"

namespace screens {

using engine::World;
namespace ui = engine::ui;

// Collects the actions of buttons that have just become pressed; one that is held is not reported
// again. The result is a separate list because the callers change resources and states while they
// go through it. Buttons without a `MenuAction` are not seen here.
std::vector<MenuAction> actions(World& world) {
    std::vector<MenuAction> out;
    for (auto [state, action] :
         world.query<const ui::Interaction&, const MenuAction&>(engine::Changed<ui::Interaction>{}))
        if (state == ui::Interaction::Pressed) out.push_back(action);
    return out;
}

void spawn_notice(engine::ChildSpawner& parent) {
    // Spawned without text and therefore blank until `update_notice` finds it by `NoticeText`.
    parent.spawn(ui::Node{}, ui::Text{}, ui::TextFont{16}, ui::TextColor{widgets::notice_color()}, NoticeText{});
}

void update_notice(World& world) {
    // Without a session there is nothing to show, and the lines keep their text.
    const Session* session = world.get_resource<Session>();
    if (session == nullptr) return;
    auto copy = [&](engine::Mut<ui::Text> text) {
        // The session changes for other reasons than its notice, so the texts are compared before
        // one is written.
        if (text.get().text != session->notice) text->text = session->notice;
    };
    // A new screen's line is filled in its first frame; the others only when the notice may have changed.
    if (world.resource_changed<Session>()) {
        // This branch covers new lines as well, so one that appears in the same frame as a session
        // change is not missed.
        for (auto text : world.query<engine::Mut<ui::Text>>(engine::With<NoticeText>{})) copy(text);
    } else {
        for (auto text : world.query<engine::Mut<ui::Text>>(engine::Added<NoticeText>{})) copy(text);
    }
}

void ScreensPlugin::build(engine::App& app) const {
    using engine::group;
    using engine::in_state;
    using engine::OnEnter;
    using engine::OnExit;
    using engine::system;

    // 1. The screens' own resources.
    app.init_resource<AdminAccounts>();
    // These resources belong to the application, not to a screen's nodes, so removing a menu does
    // not remove them. They are there before any state is entered.
    app.init_resource<CharacterListBuilt>();
    app.init_resource<CharPreviewStage>();
    app.init_resource<CreateStage>();
    app.init_resource<info::InfoState>();
    app.init_resource<info::InfoStage>();
    app.init_resource<info::ModelBrowser>();

    // 2. Each menu state: its builder on entering, its clean-up on leaving.
    app.add_systems(OnEnter(AppState::Intro), system("setup_intro", setup_intro));
    // Every menu state has this on its exit, because the builders only add nodes: without it the
    // old menu would remain beneath the next one.
    app.add_systems(OnExit(AppState::Intro), system("despawn_menu", widgets::despawn_menu));
    app.add_systems(OnEnter(AppState::JoinServer), system("setup_join_server", setup_join_server));
    // The nodes and the connection attempt are cleaned up separately, since `despawn_menu` is
    // shared by all menus and knows nothing of the network.
    app.add_systems(OnExit(AppState::JoinServer), system("despawn_menu", widgets::despawn_menu),
                    system("cleanup_join_server", cleanup_join_server));
    app.add_systems(OnEnter(AppState::Login), system("setup_login", setup_login));
    app.add_systems(OnExit(AppState::Login), system("despawn_menu", widgets::despawn_menu));
    app.add_systems(OnEnter(AppState::Characters), system("setup_characters", setup_characters));
    // The list needs two more steps than a plain menu: an open password dialog and the character
    // preview both have to go with it.
    app.add_systems(OnExit(AppState::Characters), system("despawn_menu", widgets::despawn_menu),
                    system("close_pw_overlay", widgets::close_pw_overlay),
                    system("cleanup_char_preview", cleanup_char_preview));
    app.add_systems(OnEnter(AppState::CreateCharacter), system("setup_create_character", setup_create_character));
    // The preview has its own clean-up beside the one for the menu's nodes.
    app.add_systems(OnExit(AppState::CreateCharacter), system("despawn_menu", widgets::despawn_menu),
                    system("cleanup_create_preview", cleanup_create_preview));
    app.add_systems(OnEnter(AppState::Settings), system("setup_settings", setup_settings));
    app.add_systems(OnExit(AppState::Settings), system("despawn_menu", widgets::despawn_menu));
    app.add_systems(OnEnter(AppState::Accounts), system("setup_accounts", setup_accounts));
    app.add_systems(OnExit(AppState::Accounts), system("despawn_menu", widgets::despawn_menu));
    app.add_systems(OnEnter(AppState::Info), system("setup_info", info::setup_info));
    // `despawn_menu` serves this screen like the others, and `cleanup_info` handles what is
    // particular to it.
    app.add_systems(OnExit(AppState::Info), system("despawn_menu", widgets::despawn_menu),
                    system("cleanup_info", info::cleanup_info));

    // 3. Every state. Each screen covers the whole window, so the game camera
    // draws the world only in the game.
    app.add_systems(engine::Update, system("text_field_system", widgets::text_field_system()),
                    system("button_hover_system", widgets::button_hover_system),
                    system("update_notice", update_notice),
                    system("camera_activity", world::camera::camera_activity));

    // 4. Each screen while its state is current.
    app.add_systems(engine::Update, system("update_intro", update_intro).run_if(in_state(AppState::Intro)));
    // Running after the poll lets the screen see a connection result in the frame in which it
    // arrives. Running before the dispatcher lets it take a connection error first and put it into
    // the notice.
    app.add_systems(engine::Update, system("update_join_server", update_join_server)
                                        .after("net_poll_system")
                                        .before("dispatch_net")
                                        .run_if(in_state(AppState::JoinServer)));
    // The condition is set on the group, so all three systems stop together once the state is
    // left, and none of them looks for the nodes of a removed screen.
    app.add_systems(engine::Update,
                    group(system("update_login", update_login), system("update_remember_dot", update_remember_dot),
                          system("update_create_button", update_create_button))
                        .run_if(in_state(AppState::Login)));
    // The screen's own logic and its preview stage run under the same condition, so the stage is
    // not built while another menu is shown.
    app.add_systems(engine::Update, group(system("update_characters", update_characters),
                                          system("ensure_char_stage", ensure_char_stage),
                                          system("update_char_preview", update_char_preview))
                                        .run_if(in_state(AppState::Characters)));
    app.add_systems(engine::Update, group(system("update_create_character", update_create_character),
                                          system("ensure_create_stage", ensure_create_stage),
                                          system("update_create_preview", update_create_preview))
                                        .run_if(in_state(AppState::CreateCharacter)));
    // The labels have a system of their own, separate from the one that handles the input.
    app.add_systems(engine::Update, group(system("update_settings", update_settings),
                                          system("update_settings_labels", update_settings_labels))
                                        .run_if(in_state(AppState::Settings)));
    // `update_accounts()` is called here and what it returns is registered, in the same way as
    // `text_field_system()` above; the other systems are passed as plain functions.
    app.add_systems(engine::Update, system("update_accounts", update_accounts()).run_if(in_state(AppState::Accounts)));
    // The stage is built after the panel, so a first visit builds the panel
    // again once the preview image exists.
    app.add_systems(engine::Update, group(system("update_info", info::update_info),
                                          system("ensure_info_stage", info::ensure_info_stage).after("update_info"),
                                          system("info_model_buttons", info::info_model_buttons),
                                          system("info_model_labels", info::info_model_labels),
                                          system("info_model_view", info::info_model_view))
                                        .run_if(in_state(AppState::Info)));

    // The character list's change-password dialog; leaving the list closes
    // it (`close_pw_overlay` on the list's exit).
    app.add_systems(engine::Update, group(system("ensure_pw_change", hud::pause::ensure_pw_change),
                                          system("pw_change_system", hud::pause::pw_change_system))
                                        .run_if(in_state(AppState::Characters)));

    // 5. A time stamp for the start-up's length: the first title frame on the screen.
    if (app.has_plugin<engine::RenderPlugin>()) {
        // Placed in the last stage and after `render_system`, so the line is logged when the frame
        // has been through rendering rather than when the menu is built.
        app.add_systems(engine::Last, system("note_title_drawn",
                                             [noted = false](World& world) mutable {
                                                 // As long as the context or its renderer is missing,
                                                 // the function returns without setting the flag and
                                                 // tries again in the next frame.
                                                 const auto* ctx = world.get_resource<engine::RenderContext>();
                                                 if (noted || ctx == nullptr || !ctx->renderer) return;
                                                 // The flag lives in the function object itself, so
                                                 // each application has its own. Coming back to the
                                                 // title screen later does not log the line a second
                                                 // time.
                                                 noted = true;
                                                 spdlog::info("[screens] first title frame drawn");
                                             })
                                          .after("render_system")
                                          .run_if(in_state(AppState::Intro)));
    }
}

}  // namespace screens
