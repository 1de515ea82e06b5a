// The change-password dialog on the character screen, in the whole program:
// set up by the flag the list's "Password" button sets, closed by the
// server's yes, kept by its no, gone when the screen is left, and the
// passwords in no log line.
#include <string>

#include <gtest/gtest.h>

#include "support/log_capture.hpp"
#include "support/screens_app.hpp"
#include "theme.hpp"
#include "ui/hud/hud_state.hpp"
#include "ui/hud/pause.hpp"

using namespace engine;
using namespace engine::ui;
using hud::pause::PwChangeRoot;
using hud::pause::PwNewField;
using hud::pause::PwOldField;

namespace {

struct OnTheList : fixture::ScreensApp {
    OnTheList() {
        EXPECT_TRUE(peer.connect(net()));
        go(AppState::Characters);
        open();
    }
    void open() {
        world().resource_mut<hud::HudFlags>().pw_change = true;
        ui.frame(2);
        (void)peer.sent(net());  // the list's own request on entering
    }
    std::size_t dialogs() { return world().query<Entity>(With<PwChangeRoot>{}).count(); }
    // A reply of the server, read and applied.
    void reply(const proto::ServerMessage& m) {
        peer.send(m);
        ASSERT_TRUE(frames_until([&] { return !world().resource<Session>().notice.empty(); }));
        ui.frame(2);
    }
    fixture::Peer peer;
};

}  // namespace

TEST(PasswordDialogOnTheList, AtScaleOneTheServersYesClosesItAndItsNoKeepsIt) {
    OnTheList t;
    testing_support::LogCapture log;
    ASSERT_EQ(t.dialogs(), 1u);
    const Entity submit = t.ui.clickable("Submit");
    const auto& box = *t.world().get<ComputedNode>(t.world().parent_of(submit));
    EXPECT_NEAR(box.size.x, 220.0f, 1e-3f);
    EXPECT_NEAR(box.size.y, 40.0f, 1e-3f);

    t.ui.click("current password");
    t.ui.type("hunter2");
    t.ui.click("new password");
    t.ui.type("correct horse");
    t.ui.click("Submit");
    const auto sent = t.peer.sent(t.net());
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], (proto::ClientMessage{proto::client::ChangePassword{"hunter2", "correct horse"}}));
    // Off the list's menu colouring and off the HUD's tint: nothing recolours the faces here.
    t.ui.queue_move(*ui_driver::centre(t.world(), submit));
    t.ui.frame(2);
    EXPECT_EQ(t.world().get<BackgroundColor>(t.world().parent_of(submit))->color, theme::BUTTON_FACE);

    t.reply(proto::server::PasswordChangeFail{"Wrong password."});
    EXPECT_EQ(t.dialogs(), 1u);
    EXPECT_EQ(t.field<PwOldField>().text, "hunter2");
    EXPECT_EQ(t.field<PwNewField>().text, "correct horse");

    t.session().notice.clear();
    t.reply(proto::server::PasswordChangeOk{});
    EXPECT_EQ(t.session().notice, "Password changed.");
    EXPECT_EQ(t.dialogs(), 0u);
    EXPECT_FALSE(t.world().resource<hud::HudFlags>().pw_change);
    t.open();
    EXPECT_EQ(t.field<PwOldField>().text, "");
    EXPECT_EQ(t.field<PwNewField>().text, "");

    EXPECT_EQ(log.count("hunter2"), 0u);
    EXPECT_EQ(log.count("correct horse"), 0u);
}

TEST(PasswordDialogOnTheList, CancelDropsTheFocusAndLeavingTheListClosesIt) {
    OnTheList t;
    t.ui.click("new password");
    EXPECT_TRUE(t.world().resource<TextFocus>().field);
    t.ui.click("Cancel");
    t.ui.frame();
    EXPECT_FALSE(t.world().resource<TextFocus>().field);
    EXPECT_EQ(t.dialogs(), 0u);

    // Escape in a focused field cancels it too; the list stays.
    t.open();
    t.ui.click("current password");
    t.ui.type("abc");
    t.ui.tap(KeyCode::Escape);
    t.ui.frame();
    EXPECT_FALSE(t.world().resource<TextFocus>().field);
    EXPECT_EQ(t.dialogs(), 0u);
    EXPECT_EQ(t.world().resource<State<AppState>>().get(), AppState::Characters);
    EXPECT_TRUE(t.peer.sent(t.net()).empty()) << "nothing submitted";

    t.open();
    ASSERT_EQ(t.dialogs(), 1u);
    t.go(AppState::Login);
    t.ui.frame();
    EXPECT_EQ(t.dialogs(), 0u);
    EXPECT_FALSE(t.world().resource<hud::HudFlags>().pw_change);
    t.go(AppState::Characters);
    t.ui.frame();
    EXPECT_EQ(t.dialogs(), 0u);
}
