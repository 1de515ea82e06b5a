// The screens plugin in the whole client headless: the title screen and its
// buttons, the menu actions' once-per-press rule and the notice line.
#include <gtest/gtest.h>

#include <string>

#include "engine/ui/ui.hpp"
#include "support/screens_app.hpp"
#include "ui/screens/join.hpp"
#include "ui/screens/mod.hpp"
#include "ui/widgets.hpp"

using engine::Entity;
using screens::MenuAction;
namespace ui = engine::ui;

namespace {

TEST(TitleScreen, TheFirstFrameShowsTheMenuWithAnEmptyNotice) {
    fixture::ScreensApp app;
    EXPECT_TRUE(app.app.build_errors().empty());
    EXPECT_EQ(app.state(), AppState::Intro);
    auto& w = app.world();
    EXPECT_TRUE(ui_driver::find_text(w, "PelmoraGame"));
    for (const char* label : {"Join Server", "Info", "Settings", "Quit Game"}) {
        SCOPED_TRACE(label);
        const Entity text = app.ui.node(label);
        const Entity button = w.parent_of(text);
        EXPECT_TRUE(w.has<MenuButton>(button));
        EXPECT_EQ(w.get<ui::BackgroundColor>(button)->color, widgets::button_color());
    }
    auto notice = w.query<const ui::Text&>(engine::With<screens::NoticeText>{}).single();
    ASSERT_TRUE(notice);
    EXPECT_EQ(std::get<0>(*notice).text, "");
}

TEST(TitleScreen, ButtonsLeadToTheirStates) {
    struct Case {
        const char* button;
        AppState to;
    };
    for (const Case& c : {Case{"Join Server", AppState::JoinServer}, Case{"Info", AppState::Info},
                          Case{"Settings", AppState::Settings}}) {
        SCOPED_TRACE(c.button);
        fixture::ScreensApp app;
        app.world().resource_mut<SettingsReturn>().state = AppState::Game;
        app.ui.click(c.button);
        EXPECT_EQ(app.state(), c.to);
        EXPECT_FALSE(ui_driver::find_text(app.world(), "Quit Game")) << "the title screen is gone";
        if (c.to == AppState::Settings)
            EXPECT_EQ(app.world().resource<SettingsReturn>().state, AppState::Intro) << "Back returns to the title";
        else
            EXPECT_EQ(app.world().resource<SettingsReturn>().state, AppState::Game);
    }
}

TEST(TitleScreen, QuitGameEndsTheRunWithoutAWordToTheServer) {
    fixture::ScreensApp app;
    fixture::Peer peer;
    peer.connect(app.net());
    app.ui.click("Quit Game");
    EXPECT_EQ(app.app.exit_code(), 0);
    EXPECT_TRUE(peer.sent(app.net()).empty());
}

TEST(MenuActions, AHeldPressActsOnceAndDoesNotReachTheNextScreen) {
    fixture::ScreensApp app;
    app.ui.queue_press_on("Join Server");
    app.ui.frame(5);
    EXPECT_EQ(app.state(), AppState::JoinServer);
    // Whatever button of the server choice now lies under the held pointer stays unpressed.
    EXPECT_FALSE(app.net().connecting);
    EXPECT_FALSE(app.net().connected);
    EXPECT_EQ(app.session().notice, "");
    app.ui.queue_release();
    app.ui.frame();
    EXPECT_EQ(app.state(), AppState::JoinServer);
}

TEST(MenuActions, AnotherScreensActionDoesNothing) {
    fixture::ScreensApp app;
    app.ui.click("Join Server");
    ASSERT_EQ(app.state(), AppState::JoinServer);
    // The title's and the login screen's actions on buttons of the server choice.
    auto& w = app.world();
    auto& cmds = w.commands();
    Entity root = widgets::spawn_screen_root(cmds).id();
    engine::ChildSpawner c(cmds, root);
    widgets::spawn_menu_button(c, "Stray Quit").insert(MenuButton{}, MenuAction::QuitGame);
    widgets::spawn_menu_button(c, "Stray Login").insert(MenuButton{}, MenuAction::Login);
    w.apply_commands();
    app.ui.frame();
    app.ui.click("Stray Quit");
    app.ui.click("Stray Login");
    EXPECT_EQ(app.app.exit_code(), std::nullopt);
    EXPECT_EQ(app.state(), AppState::JoinServer);
    EXPECT_FALSE(app.net().connecting);
}

TEST(NoticeLine, FollowsTheSessionAndIsWrittenOnlyOnAChange) {
    fixture::ScreensApp app;
    auto& w = app.world();
    auto notice_changed = [&] {
        return w.query<Entity>(engine::With<screens::NoticeText>{}, engine::Changed<ui::Text>{}).count();
    };
    auto notice = [&] {
        return std::get<0>(*w.query<const ui::Text&>(engine::With<screens::NoticeText>{}).single()).text;
    };

    app.session().notice = "Character deleted";
    app.ui.frame();
    EXPECT_EQ(notice(), "Character deleted");
    EXPECT_EQ(notice_changed(), 1u);
    app.session().notice = "Character deleted";  // the same text again
    app.ui.frame();
    EXPECT_EQ(notice_changed(), 0u);

    // A new screen shows the current notice from its first frame.
    app.go(AppState::JoinServer);
    EXPECT_EQ(notice(), "Character deleted");
    EXPECT_TRUE(ui_driver::find_text(w, std::string(screens::PUBLIC_SERVER_HOST)));
}

}  // namespace
