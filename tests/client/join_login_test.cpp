// The server choice and the login screen in the whole client headless. The
// server choice: the addresses it connects to, Enter against the keypad's
// Enter, a failed attempt, Back during an attempt and the way on. The login
// screen, connected to a loopback peer that reads back the bytes of every
// request: what is sent when, the remembered name in options.json, and the
// Create Account button.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/log_capture.hpp"
#include "support/screens_app.hpp"
#include "support/temp_dir.hpp"
#include "ui/screens/join.hpp"
#include "ui/screens/login.hpp"
#include "ui/screens/mod.hpp"

using engine::KeyCode;
using fixture::Bytes;
using testing_support::LogCapture;
using testing_support::read_file;

namespace {

// type_address finds the address field by this text, so it has to match what the screen shows in
// the empty field.
constexpr const char* FIELD = "server ip (e.g. 127.0.0.1)";

class JoinTest : public ::testing::Test {
protected:
    // Each test starts on the server choice, reached by its button as a player would. The check is
    // an EXPECT because gtest's ASSERT macros return from the function and do not compile in a
    // constructor.
    JoinTest() {
        app.ui.click("Join Server");
        EXPECT_EQ(app.state(), AppState::JoinServer);
    }
    // The click gives the field the focus that typing needs. The focus stays there afterwards, so
    // a test about Enter without focus has to click elsewhere first.
    void type_address(const std::string& text) {
        app.ui.click(FIELD);
        app.ui.type(text);
    }
    fixture::ScreensApp app;
};

// Every attempt here ends at once on this machine, so that no connect worker
// outlives the test: no name needs a name server.
TEST_F(JoinTest, TheTypedAddressConnects) {
    struct Case {
        const char* typed;
        const char* address;
        bool fails;  // whatever listens on this machine
    };
    // Text without a colon gets ":25000" appended, and an empty field stands for 127.0.0.1. Text
    // with a colon is taken as it is, even when nothing follows it: "localhost:" stays
    // "localhost:" and the attempt has to fail. Where fails is false both outcomes pass, since a
    // server may be listening on port 25000.
    const Case cases[] = {
        {"", "127.0.0.1:25000", false},
        {"localhost", "localhost:25000", false},
        {"localhost:b", "localhost:b", true},
        {"localhost:", "localhost:", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        // The empty case leaves the field untouched, so the default address comes from a field
        // nobody has clicked.
        if (*c.typed != '\0') type_address(c.typed);
        app.ui.click("Connect");
        EXPECT_EQ(app.session().server_addr, c.address);
        EXPECT_EQ(app.field<screens::IpField>().text, c.typed) << "the field keeps its text";
        // Waiting for the end of the attempt keeps its worker from running on into the next case.
        ASSERT_TRUE(app.frames_until([&] { return !app.net().connecting; }));
        app.ui.frame();
        const std::string& notice = app.session().notice;
        if (c.fails)
            EXPECT_TRUE(notice.starts_with("Connection failed: ")) << notice;
        else
            EXPECT_TRUE(notice.starts_with("Connection failed: ") || app.state() == AppState::Login) << notice;
        // A fresh screen for the next address.
        app.net().disconnect();
        // The case may have ended on the server choice or on the login screen. Going through Intro
        // works from both and builds the server choice anew, with an empty field for the next
        // address.
        app.go(AppState::Intro);
        app.ui.click("Join Server");
    }
}

TEST_F(JoinTest, FixedServersIgnoreTheField) {
    // An address unlike the button's, so that a button which read the field would show up in
    // server_addr.
    type_address("10.1.2.3");
    app.ui.click("Local Server");
    EXPECT_EQ(app.session().server_addr, "127.0.0.1:25000");
    // How the attempt ends is left open, as it depends on what listens locally. It just has to be
    // over before the test is.
    ASSERT_TRUE(app.frames_until([&] { return !app.net().connecting; }));
    // The public server's button names it; pressing it would ask a name server.
    EXPECT_TRUE(ui_driver::find_text(app.world(), std::string(screens::PUBLIC_SERVER_HOST), true));
}

TEST_F(JoinTest, EnterConnectsTheKeypadsEnterDoesNot) {
    fixture::Peer peer;
    type_address(peer.addr());
    app.ui.tap(KeyCode::NumpadEnter);
    // An attempt sets connecting and the notice "Connecting..." at once, so a false flag and an
    // empty notice together show that none was started.
    EXPECT_FALSE(app.net().connecting);
    EXPECT_EQ(app.session().notice, "");

    // Enter acts wherever the focus is.
    app.ui.click_at({5.0f, 5.0f});
    // Checked before Enter is pressed: with the field still focused, the test would pass even if
    // Enter worked from the field alone.
    ASSERT_EQ(app.world().resource<TextFocus>().field, std::nullopt);
    app.ui.tap(KeyCode::Enter);
    EXPECT_EQ(app.session().server_addr, peer.addr());
    EXPECT_EQ(app.field<screens::IpField>().text, peer.addr());
    peer.accept();
    // The bare connection is enough to open the login screen. The peer sends no ConnectOk in this
    // test, so the notice set by Enter is still standing.
    ASSERT_TRUE(app.frames_until([&] { return app.state() == AppState::Login; }));
    EXPECT_EQ(app.session().notice, "Connecting...") << "the greeting has not come yet";
}

TEST_F(JoinTest, AFailedAttemptIsReportedHereAndCanBeRetried) {
    // Nothing accepts connections at this address, so the attempt ends in a refusal without a peer
    // to play the server.
    const std::string address = fixture::closed_address();
    type_address(address);
    app.ui.tap(KeyCode::Enter);
    ASSERT_TRUE(app.frames_until([&] { return !app.net().connecting; }));
    app.ui.frame(2);
    EXPECT_TRUE(app.session().notice.starts_with("Connection failed: ")) << app.session().notice;
    // Longer than the prefix alone, so a reason has to follow it.
    EXPECT_GT(app.session().notice.size(), std::string("Connection failed: ").size());
    EXPECT_EQ(app.state(), AppState::JoinServer);
    EXPECT_EQ(app.field<screens::IpField>().text, address);
    // Enter again without retyping: the address kept in the field is used, and the new attempt's
    // notice replaces the failure.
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
    // Shows that Enter did start an attempt in this frame. Without this check the test would also
    // pass if Enter had been ignored.
    EXPECT_TRUE(app.net().connecting);
    app.ui.queue_release();
    app.ui.frame();
    EXPECT_EQ(app.state(), AppState::Intro);
    EXPECT_FALSE(app.net().connecting);
    // 30 frames with 2 ms between them give the refusal at least 60 ms to arrive and be polled, so
    // a late report would show in the checks below.
    for (int i = 0; i < 30; ++i) {
        app.ui.frame();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // Abandoning the attempt does not clear the notice. A refusal that got through would have
    // replaced it with "Connection failed: ".
    EXPECT_EQ(app.session().notice, "Connecting...");
    EXPECT_FALSE(app.net().last_error);
}

TEST_F(JoinTest, AnOlderServerSendsTheClientBackHere) {
    fixture::Peer peer;
    type_address(peer.addr());
    app.ui.tap(KeyCode::Enter);
    peer.accept();
    // The wait for Login has to come before the greeting. The client is still on JoinServer until
    // then, so the wait for JoinServer below could pass at once and prove nothing.
    ASSERT_TRUE(app.frames_until([&] { return app.state() == AppState::Login; }));
    // The first value is the server's version, which the client does not accept here; the second
    // says whether accounts may be created.
    peer.send(proto::server::ConnectOk{"0.22.9", true});
    ASSERT_TRUE(app.frames_until([&] { return app.state() == AppState::JoinServer; }));
    EXPECT_TRUE(app.session().notice.starts_with("Disconnected: ")) << app.session().notice;
    EXPECT_TRUE(ui_driver::find_text(app.world(), app.session().notice)) << "shown on the server choice";
}

// ------------------------------------------------------------ the login screen ---

// A run in a directory of its own (options.json is written to the working
// directory), on the login screen after the peer's greeting.
class LoginTest : public ::testing::Test {
protected:
    // The options go to the client before it starts, as if an earlier run had left them.
    // creation_open is what the peer's greeting says about new accounts.
    explicit LoginTest(Options options = fixture::fast_options(), bool creation_open = true)
        : cwd_(dir_.path()), app_(std::move(options)), creation_open_(creation_open) {}
    // A fatal failure inside to_login returns from that helper alone. The wrapper passes it on to
    // SetUp, and gtest then skips the test body.
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(app_.to_login(peer_, creation_open_)); }
    // Tests compare the whole list, so a request too many fails them as much as a missing one.
    std::vector<Bytes> sent() { return peer_.sent_payloads(app_.net()); }
    std::string options_file() { return read_file(dir_ / "options.json"); }

    // The order of these members matters, as they are built from top to bottom and destroyed in
    // reverse. The directory exists before it becomes the working directory, and both are in place
    // before the client starts. At the end the client goes first, and the old working directory is
    // restored before the temporary one is removed.
    testing_support::TempDir dir_;
    testing_support::ScopedCwd cwd_;
    fixture::Peer peer_;
    fixture::ScreensApp app_;
    bool creation_open_;
};

// Expected bytes come from the program's own encoder, so these tests check which message is sent
// with which values, not the wire format.
Bytes encoded(const proto::ClientMessage& m) { return proto::encode(m); }

// The exact text of options.json, down to spacing and the missing final newline. The first three
// values have to agree with the options the tests run with. The name is inserted without escaping,
// so it must not hold quotes or backslashes.
std::string options_json(bool remember, const std::string& name) {
    return "{\n  \"fullscreen\": false,\n  \"vsync\": false,\n  \"frame_limit\": 1000,\n  \"remember_name\": " +
           std::string(remember ? "true" : "false") + ",\n  \"saved_name\": \"" + name + "\"\n}";
}

// A plain TEST without the fixture, because each case needs a client, peer and directory of its
// own: a request or a file left by one case would spoil the checks of the next.
TEST(LoginRequests, WhatEachWayOfAskingSends) {
    enum class Ask { LoginButton, CreateButton, Enter, KeypadEnter, LoginAndEnter };
    struct Case {
        const char* what;
        const char* account;
        const char* password;
        Ask ask;
        std::vector<Bytes> sent;
    };
    const Case cases[] = {
        {"Login with no account name sends nothing", "", "pw", Ask::LoginButton, {}},
        {"Enter with no account name sends nothing", "", "", Ask::Enter, {}},
        {"an empty password is sent as it is", "Ann", "", Ask::LoginButton, {encoded(proto::client::Login{"Ann", ""})}},
        {"Create Account with both fields empty is the server's to refuse",
         "",
         "",
         Ask::CreateButton,
         {encoded(proto::client::CreateAccount{"", ""})}},
        {"Enter logs in from the password field",
         "Ann",
         "pw",
         Ask::Enter,
         {encoded(proto::client::Login{"Ann", "pw"})}},
        {"the keypad's Enter does nothing", "Ann", "pw", Ask::KeypadEnter, {}},
        {"Login and Enter in one frame send one request",
         "Ann",
         "pw",
         Ask::LoginAndEnter,
         {encoded(proto::client::Login{"Ann", "pw"})}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The same order as in LoginTest: the client comes last, so it starts inside the directory
        // and is gone before the directory is.
        testing_support::TempDir dir;
        testing_support::ScopedCwd cwd(dir.path());
        fixture::Peer peer;
        fixture::ScreensApp app;
        ASSERT_NO_FATAL_FAILURE(app.to_login(peer));
        app.ui.click("account name");
        app.ui.type(c.account);
        app.ui.click("password");
        app.ui.type(c.password);
        switch (c.ask) {
            case Ask::LoginButton:
                app.ui.click("Login");
                break;
            case Ask::CreateButton:
                app.ui.click("Create Account");
                break;
            case Ask::Enter:
                app.ui.tap(KeyCode::Enter);
                break;
            case Ask::KeypadEnter:
                app.ui.tap(KeyCode::NumpadEnter);
                break;
            // The press and Enter fall in one frame and the release in the next, so a second
            // request would be caught whether the button acts on press or on release.
            case Ask::LoginAndEnter:
                app.ui.queue_press_on("Login");
                app.ui.queue_tap(KeyCode::Enter);
                app.ui.frame();
                app.ui.queue_release();
                app.ui.frame();
                break;
        }
        EXPECT_EQ(peer.sent_payloads(app.net()), c.sent);
        // The session takes the account name when a request goes out, not while it is typed: after
        // the keypad's Enter the field holds "Ann" but the session's account is still empty.
        EXPECT_EQ(app.session().account, c.sent.empty() ? "" : c.account);
        EXPECT_EQ(app.state(), AppState::Login);
        EXPECT_FALSE(std::filesystem::exists(dir / "options.json")) << "nothing to remember";
    }
}

TEST_F(LoginTest, TheServerLineShowsTheAddress) {
    EXPECT_TRUE(ui_driver::find_text(app_.world(), "Server: " + peer_.addr()));
}

TEST_F(LoginTest, ARememberedNameIsSavedWithoutThePasswordAndFillsTheFieldNextTime) {
    // Capturing starts before anything is typed, so the search for the password below covers the
    // whole exchange.
    LogCapture log;
    const std::string password = "s3cret-Pa55 word";

    // Held down for several frames, the row toggles once.
    app_.ui.queue_press_on("Remember Name");
    app_.ui.frame(4);
    app_.ui.queue_release();
    app_.ui.frame();
    EXPECT_TRUE(app_.world().resource<Options>().remember_name);
    EXPECT_EQ(options_file(), options_json(true, "")) << "switching it on stores no name yet";
    EXPECT_EQ(app_.world().get<engine::ui::Node>(app_.the<screens::RememberDot>())->display, engine::ui::Display::Flex);

    app_.ui.click("account name");
    app_.ui.type("Ann");
    app_.ui.click("password");
    app_.ui.type(password);
    app_.ui.click("Login");
    EXPECT_EQ(sent(), std::vector<Bytes>{encoded(proto::client::Login{"Ann", password})});
    // Pressing Login stores the name, before any answer from the peer. The whole file is compared,
    // so this also shows that the password is not in it.
    EXPECT_EQ(options_file(), options_json(true, "Ann"));
    EXPECT_EQ(log.text().find(password), std::string::npos) << log.text();
    EXPECT_EQ(app_.session().account, "Ann");

    // Built afresh, the screen starts with the name and an empty password.
    app_.go(AppState::JoinServer);
    // No button is pressed here; the server choice leads on to Login by itself.
    ASSERT_TRUE(app_.frames_until([&] { return app_.state() == AppState::Login; }));
    EXPECT_EQ(app_.field<screens::AccountField>().text, "Ann");
    EXPECT_EQ(app_.field<screens::PasswordField>().text, "");
    EXPECT_TRUE(ui_driver::find_text(app_.world(), "Ann"));

    // Switched off: the name goes from the file at once, the field keeps it.
    app_.ui.click("Remember Name");
    EXPECT_EQ(options_file(), options_json(false, ""));
    EXPECT_EQ(app_.field<screens::AccountField>().text, "Ann");
    EXPECT_EQ(app_.world().get<engine::ui::Node>(app_.the<screens::RememberDot>())->display, engine::ui::Display::None);
}

// Options as an earlier run with the switch on would have left them, handed to the client directly
// instead of through a file.
Options remembering(std::string name) {
    Options o = fixture::fast_options();
    o.remember_name = true;
    o.saved_name = std::move(name);
    return o;
}

class RememberedLoginTest : public LoginTest {
protected:
    RememberedLoginTest() : LoginTest(remembering("Bob")) {}
};

TEST_F(RememberedLoginTest, CreateAccountWithAnEmptyNameKeepsTheSavedOne) {
    ASSERT_EQ(app_.field<screens::AccountField>().text, "Bob");
    // The field now shows the name, so the name is the text to click. Three Backspaces then remove
    // its three letters.
    app_.ui.click("Bob");
    for (int i = 0; i < 3; ++i) app_.ui.tap(KeyCode::Backspace);
    ASSERT_EQ(app_.field<screens::AccountField>().text, "");
    app_.ui.click("Create Account");
    EXPECT_EQ(sent(), std::vector<Bytes>{encoded(proto::client::CreateAccount{"", ""})});
    EXPECT_EQ(app_.world().resource<Options>().saved_name, "Bob");
    // No file at all: the request with an empty name neither changed the saved name nor wrote the
    // options.
    EXPECT_FALSE(std::filesystem::exists(dir_ / "options.json"));
}

class LongNameLoginTest : public LoginTest {
protected:
    LongNameLoginTest() : LoginTest(remembering(std::string(30, 'n'))) {}
};

// The limit is 24 characters. The 30 remembered ones are shown uncut, but "x" is refused. Seven
// Backspaces leave 23, so of "xy" the "x" fits as the 24th and the "y" is dropped.
TEST_F(LongNameLoginTest, ARememberedNameOverTheLimitIsShownWholeAndTakesNoMore) {
    EXPECT_EQ(app_.field<screens::AccountField>().text, std::string(30, 'n'));
    app_.ui.click(std::string(30, 'n'));
    app_.ui.type("x");
    EXPECT_EQ(app_.field<screens::AccountField>().text, std::string(30, 'n'));
    for (int i = 0; i < 7; ++i) app_.ui.tap(KeyCode::Backspace);
    app_.ui.type("xy");
    EXPECT_EQ(app_.field<screens::AccountField>().text, std::string(23, 'n') + "x");
}

class ClosedCreationLoginTest : public LoginTest {
protected:
    ClosedCreationLoginTest() : LoginTest(fixture::fast_options(), false) {}
};

TEST_F(ClosedCreationLoginTest, CreateAccountFollowsWhatTheServerAllows) {
    // Looks the button up anew at each call, so the wait below sees its current state.
    auto create_display = [&] {
        return app_.world().get<engine::ui::Node>(app_.the<screens::CreateAccountButton>())->display;
    };
    EXPECT_EQ(create_display(), engine::ui::Display::None);
    EXPECT_FALSE(ui_driver::find_text(app_.world(), "Create Account"));
    app_.ui.click("account name");
    app_.ui.type("Ann");
    app_.ui.click("Login");
    EXPECT_EQ(sent(), std::vector<Bytes>{encoded(proto::client::Login{"Ann", ""})});

    // A second greeting, now with creation allowed, has to bring the button back on the screen
    // already open. It carries the client's own version, since a version the client does not
    // accept would end the connection.
    peer_.send(proto::server::ConnectOk{std::string(proto::PROTOCOL_VERSION), true});
    ASSERT_TRUE(app_.frames_until([&] { return create_display() == engine::ui::Display::Flex; }));
}

TEST_F(LoginTest, ARefusalOfAnyLengthOrScriptIsShownWrapped) {
    app_.ui.click("account name");
    app_.ui.type("Ann");
    std::string reason;
    // The repeats make the text far too long for one line, and the mix of scripts takes it beyond
    // plain ASCII.
    for (int i = 0; i < 300; ++i)
        reason +=
            "Kein Zugang \xE2\x80\x94 \xE5\xB8\xB3\xE5\x8F\xB7\xE8\xA2\xAB\xE6\x8B\x92 "
            "\xD8\xAD\xD8\xB3\xD8\xA7\xD8\xA8 "
            "\xF0\x9F\x94\x92 \xE1\x83\x90\xE1\x83\x9C ";
    peer_.send(proto::server::LoginFail{reason});
    ASSERT_TRUE(app_.frames_until([&] { return app_.session().notice == reason; }));
    // One more frame, so that the sizes read below are laid out with the new text.
    app_.ui.frame();
    const engine::Entity notice = app_.the<screens::NoticeText>();
    EXPECT_EQ(ui_driver::text_of(app_.world(), notice), reason);
    const auto& computed = *app_.world().get<engine::ui::ComputedNode>(notice);
    EXPECT_LE(computed.size.x, 1920.0f);
    // 16 times 10 is 160, a height that one line of this notice would not reach.
    EXPECT_GT(computed.size.y, 16.0f * 10) << "many lines, not one";
    EXPECT_EQ(app_.state(), AppState::Login);
    EXPECT_EQ(app_.field<screens::AccountField>().text, "Ann");
}

TEST_F(LoginTest, BackClosesTheConnectionAndReturnsToTheServerChoice) {
    app_.ui.click("Back");
    EXPECT_EQ(app_.state(), AppState::JoinServer);
    EXPECT_FALSE(app_.net().connected);
    // Back says Logout before it closes, so the peer reads that message first and then finds the
    // connection closed.
    EXPECT_EQ(peer_.read_payload(), encoded(proto::client::Logout{}));
    EXPECT_TRUE(peer_.closed_by_client());
}

}  // namespace
