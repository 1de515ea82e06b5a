// The server choice in the whole client headless: the addresses it connects
// to, Enter against the keypad's Enter, a failed attempt, Back during an
// attempt, and the way on to the login screen.
#include <gtest/gtest.h>

#include <string>

#include "support/screens_app.hpp"
#include "ui/screens/join.hpp"

using engine::KeyCode;

namespace {

// The wording by which type_address finds the empty address field on the screen.
constexpr const char* FIELD = "server ip (e.g. 127.0.0.1)";

class JoinTest : public ::testing::Test {
protected:
    // Brings each test to the server choice. EXPECT is used because gtest's ASSERT macros cannot
    // stand in a constructor.
    JoinTest() {
        app.ui.click("Join Server");
        EXPECT_EQ(app.state(), AppState::JoinServer);
    }
    // Typing goes to the focused field, hence the click first. The field keeps the focus
    // afterwards.
    void type_address(const std::string& text) {
        app.ui.click(FIELD);
        app.ui.type(text);
    }
    fixture::ScreensApp app;
};

TEST_F(JoinTest, TheTypedAddressConnects) {
    struct Case {
        const char* typed;
        const char* address;
    };
    // The port 25000 is added when the text has no colon: "host" becomes "host:25000", while "h:"
    // stays as typed although its port is empty. An empty field means 127.0.0.1.
    const Case cases[] = {
        {"", "127.0.0.1:25000"},
        {"host", "host:25000"},
        {"a:b", "a:b"},
        {"h:", "h:"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        if (*c.typed != '\0') type_address(c.typed);
        app.ui.click("Connect");
        EXPECT_EQ(app.session().server_addr, c.address);
        const std::string& notice = app.session().notice;
        // The attempt runs beside the frames and may already have failed by now, so both notices
        // are right. What counts is that one was started.
        EXPECT_TRUE(notice == "Connecting..." || notice.starts_with("Connection failed: ")) << notice;
        EXPECT_EQ(app.field<screens::IpField>().text, c.typed) << "the field keeps its text";
        // A fresh screen for the next address; leaving abandons the attempt.
        app.go(AppState::Intro);
        EXPECT_FALSE(app.net().connecting);
        app.ui.click("Join Server");
    }
}

TEST_F(JoinTest, FixedServersIgnoreTheField) {
    type_address("10.1.2.3");
    app.ui.click("Local Server");
    EXPECT_EQ(app.session().server_addr, "127.0.0.1:25000");
    // Pressed without waiting for the first attempt to end; the new address has to take its place
    // all the same.
    app.ui.click(std::string(screens::PUBLIC_SERVER_HOST));
    EXPECT_EQ(app.session().server_addr, std::string(screens::PUBLIC_SERVER_HOST) + ":25000");
}

TEST_F(JoinTest, EnterConnectsTheKeypadsEnterDoesNot) {
    fixture::Peer peer;
    type_address(peer.addr());
    app.ui.tap(KeyCode::NumpadEnter);
    // Had the keypad's Enter started an attempt, this flag would be set and the notice would read
    // "Connecting...".
    EXPECT_FALSE(app.net().connecting);
    EXPECT_EQ(app.session().notice, "");

    // Enter acts wherever the focus is.
    app.ui.click_at({5.0f, 5.0f});
    // Makes sure that the field has lost the focus, or Enter below would prove nothing about
    // working without it.
    ASSERT_EQ(app.world().resource<TextFocus>().field, std::nullopt);
    app.ui.tap(KeyCode::Enter);
    EXPECT_EQ(app.session().server_addr, peer.addr());
    EXPECT_EQ(app.field<screens::IpField>().text, peer.addr());
    peer.accept();
    // Being connected is enough to reach the login screen; the peer has sent nothing so far.
    ASSERT_TRUE(app.frames_until([&] { return app.state() == AppState::Login; }));
    EXPECT_EQ(app.session().notice, "Connecting...") << "the greeting has not come yet";
}

TEST_F(JoinTest, AFailedAttemptIsReportedHereAndCanBeRetried) {
    const std::string address = fixture::closed_address();
    type_address(address);
    app.ui.tap(KeyCode::Enter);
    ASSERT_TRUE(app.frames_until([&] { return !app.net().connecting; }));
    app.ui.frame(2);
    EXPECT_TRUE(app.session().notice.starts_with("Connection failed: ")) << app.session().notice;
    EXPECT_GT(app.session().notice.size(), std::string("Connection failed: ").size());
    EXPECT_EQ(app.state(), AppState::JoinServer);
    EXPECT_EQ(app.field<screens::IpField>().text, address);
    // The retry uses the address still in the field, and its notice replaces the failure.
    app.ui.tap(KeyCode::Enter);
    EXPECT_EQ(app.session().notice, "Connecting...");
}

TEST_F(JoinTest, BackAbandonsThePendingAttempt) {
    type_address(fixture::closed_address());
    // Back and Enter in one frame: the attempt starts after that frame's poll
    // and is abandoned before the next one, so its refusal is never seen.
    app.ui.queue_press_on("Back");
    app.ui.queue_tap(KeyCode::Enter);
    app.ui.frame();
    // Proves that an attempt was under way, so that there is something for Back to abandon.
    EXPECT_TRUE(app.net().connecting);
    app.ui.queue_release();
    app.ui.frame();
    EXPECT_EQ(app.state(), AppState::Intro);
    EXPECT_FALSE(app.net().connecting);
    // At least 60 ms of frames, time for a refusal to turn up if it were still being listened for.
    for (int i = 0; i < 30; ++i) {
        app.ui.frame();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(app.session().notice, "Connecting...");
    EXPECT_FALSE(app.net().last_error);
}

TEST_F(JoinTest, AnOlderServerSendsTheClientBackHere) {
    fixture::Peer peer;
    type_address(peer.addr());
    app.ui.tap(KeyCode::Enter);
    peer.accept();
    // Login has to be reached before the greeting is sent, or the wait for JoinServer could pass
    // on the screen the client has not yet left.
    ASSERT_TRUE(app.frames_until([&] { return app.state() == AppState::Login; }));
    peer.send(proto::server::ConnectOk{"0.22.9", true});
    ASSERT_TRUE(app.frames_until([&] { return app.state() == AppState::JoinServer; }));
    EXPECT_TRUE(app.session().notice.starts_with("Disconnected: ")) << app.session().notice;
    EXPECT_TRUE(ui_driver::find_text(app.world(), app.session().notice)) << "shown on the server choice";
}

}  // namespace
