// The account management screen in the whole client headless, reached as an
// administrator through the menus against a loopback peer: the list as the
// server sends it, what each button sends, and the ways out.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <variant>
#include <vector>

#include "engine/ecs/hierarchy.hpp"
#include "support/screens_app.hpp"
#include "support/temp_dir.hpp"
#include "ui/screens/accounts.hpp"
#include "ui/screens/mod.hpp"
#include "ui/widgets.hpp"

namespace {

using engine::Entity;
namespace ui = engine::ui;
namespace sv = proto::server;
namespace cl = proto::client;
using Sent = std::vector<proto::ClientMessage>;

// Runs the client against a scripted peer. The helpers build on each other: login reaches the
// character list, open goes on to the account screen, and send_list delivers a list and waits
// until it is shown. rows then reads the screen back as plain texts, so that a test can compare a
// whole list at once.
class AccountsTest : public ::testing::Test {
protected:
    // Logged in as an administrator (or not) on the character list.
    void login(bool admin = true) {
        ASSERT_NO_FATAL_FAILURE(app.to_characters(peer, sv::LoginOk{{}, admin, 5}));
        (void)peer.sent(app.net());  // the login
    }
    // On to the account screen through the list's button; the list request is checked.
    void open() {
        // A failed ASSERT only leaves the function it stands in, so each call to a helper that
        // asserts is wrapped to stop the caller as well.
        ASSERT_NO_FATAL_FAILURE(login());
        app.ui.click("Accounts");
        ASSERT_EQ(app.state(), AppState::Accounts);
        // The whole vector is compared, so a second request or any other message would fail here.
        // This works because login has already taken its own message out of the peer.
        ASSERT_EQ(peer.sent(app.net()), Sent{cl::AdminListAccounts{}});
    }
    void send_list(std::vector<proto::AdminAccountInfo> accounts) {
        // Read before sending, since the wait below ends on a changed revision. Comparing contents
        // instead would never notice the same list sent twice.
        const std::uint64_t before = app.world().resource<AdminAccounts>().revision;
        peer.send(sv::AdminAccounts{std::move(accounts)});
        ASSERT_TRUE(app.frames_until([&] { return app.world().resource<AdminAccounts>().revision != before; }));
        app.ui.frame(2);  // rebuilt and laid out
    }
    // Returns a copy, empty for an entity without children, so callers can keep it across frames
    // that rebuild the tree.
    std::vector<Entity> children(Entity e) {
        const auto* c = app.world().get<engine::Children>(e);
        return c ? std::vector<Entity>(c->begin(), c->end()) : std::vector<Entity>{};
    }
    // The list node under the container, if any.
    std::vector<Entity> lists() { return children(app.the<screens::AccountListRoot>()); }
    // The rows under a list node; a long list's are those standing in its box.
    std::vector<Entity> rows_of(Entity list) {
        std::vector<Entity> out;
        for (Entity child : children(list)) {
            // A virtual list keeps its rows under a separate body entity, so they are one level
            // deeper than the plain children.
            if (const auto* box = app.world().get<widgets::VirtualList>(child))
                for (Entity row : children(box->body)) out.push_back(row);
            else
                out.push_back(child);
        }
        return out;
    }
    // Each row's texts: the account text, then the button's label.
    std::vector<std::vector<std::string>> rows() {
        std::vector<std::vector<std::string>> out;
        for (Entity list : lists())
            for (Entity row : rows_of(list)) {
                // Collected from the row, its children and their children, which is deep enough
                // for a button's label. A row without a button gives a single text, such as "(no
                // accounts)".
                std::vector<std::string> texts;
                if (const auto* t = app.world().get<ui::Text>(row)) texts.push_back(t->text);
                for (Entity part : children(row)) {
                    if (const auto* t = app.world().get<ui::Text>(part)) texts.push_back(t->text);
                    for (Entity label : children(part))
                        if (const auto* t = app.world().get<ui::Text>(label)) texts.push_back(t->text);
                }
                out.push_back(std::move(texts));
            }
        return out;
    }

    // Declaration order matters: cwd_ is built from dir_'s path, and app comes last, so it starts
    // after the directory is set and is destroyed before the others.
    testing_support::TempDir dir_;
    testing_support::ScopedCwd cwd_{dir_.path()};
    fixture::Peer peer;
    fixture::ScreensApp app;
};

TEST_F(AccountsTest, RowsShowMarkCountAndTheOppositeRightAndRebuildOnEveryList) {
    ASSERT_NO_FATAL_FAILURE(open());
    EXPECT_TRUE(lists().empty()) << "nothing before the server answers";
    const std::vector<proto::AdminAccountInfo> two = {{"root", true, 3}, {"guest", false, 0}};
    ASSERT_NO_FATAL_FAILURE(send_list(two));
    EXPECT_EQ(rows(),
              (std::vector<std::vector<std::string>>{{"root [ADMIN] (3 ch)", "Revoke"}, {"guest (0 ch)", "Grant"}}));
    // Found by its text first, because the colour is a component of that same text entity:
    // administrators get their own colour, others the default.
    const auto admin_text = ui_driver::find_text(app.world(), "root [ADMIN] (3 ch)");
    ASSERT_TRUE(admin_text);
    EXPECT_EQ(app.world().get<ui::TextColor>(*admin_text)->color, engine::Color::srgb(0.2f, 0.6f, 0.7f));
    EXPECT_EQ(app.world().get<ui::TextColor>(*ui_driver::find_text(app.world(), "guest (0 ch)"))->color,
              widgets::text_color());

    // The same accounts again: a new list node all the same.
    const std::vector<Entity> first = lists();
    ASSERT_NO_FATAL_FAILURE(send_list(two));
    ASSERT_EQ(lists().size(), 1u);
    EXPECT_NE(lists(), first);
    // The old node must be despawned, not merely detached from the container.
    EXPECT_FALSE(app.world().alive(first[0]));
}

TEST_F(AccountsTest, AnEmptyListSaysSoAndLargeOrForeignRowsAreShownWhole) {
    ASSERT_NO_FATAL_FAILURE(open());
    ASSERT_NO_FATAL_FAILURE(send_list({}));
    EXPECT_EQ(rows(), (std::vector<std::vector<std::string>>{{"(no accounts)"}}));

    std::vector<proto::AdminAccountInfo> many;
    // The largest 64-bit count, 2^64 - 1, and a non-ASCII name must both come through unshortened.
    many.push_back({"Ωμέγα", false, 18446744073709551615ull});
    for (int i = 0; i < 2000; ++i) many.push_back({"user" + std::to_string(i), i % 2 == 0, 1});
    ASSERT_NO_FATAL_FAILURE(send_list(many));
    // Only the rows in view stand; the wheel brings the last one.
    const auto shown = rows();
    EXPECT_LT(shown.size(), 20u);
    EXPECT_EQ(shown[0][0], "Ωμέγα (18446744073709551615 ch)");
    auto box = app.world().query<Entity>(engine::With<widgets::VirtualList>{}).first();
    ASSERT_TRUE(box);
    const auto& c = *app.world().get<ui::ComputedNode>(std::get<0>(*box));
    // The pointer is put in the middle of the list's box first, so that the wheel event below is
    // aimed at it.
    app.ui.queue_move(c.position + c.size * 0.5f);
    app.ui.frame();
    app.world().resource<engine::Platform>().headless()->push(
        engine::MouseWheel{engine::MouseScrollUnit::Line, 0.0f, -5000.0f});
    app.ui.frame(2);
    const auto end = rows();
    EXPECT_LT(end.size(), 20u);
    // The last of 2001 rows. Since 1999 is odd, it was sent without the right and offers "Grant".
    EXPECT_NE(std::find(end.begin(), end.end(), std::vector<std::string>{"user1999 (1 ch)", "Grant"}), end.end());
    // Every row and its button stay inside the screen.
    const glm::vec2 screen = app.world().resource<engine::Window>().logical_size();
    for (auto [e, t, cn] : app.world().query<Entity, const screens::AcctGrantToggle&, const ui::ComputedNode&>()) {
        const glm::vec2 mid = cn.position + cn.size * 0.5f;
        if (!cn.clip.contains(mid)) continue;  // a margin row out of view
        EXPECT_LE(cn.position.y + cn.size.y, screen.y) << t.account_name;
    }
}

// A name too long for its row is clipped before its button, which stays in the row.
TEST_F(AccountsTest, ALongNameIsClippedBeforeItsButton) {
    ASSERT_NO_FATAL_FAILURE(open());
    const std::string name(300, 'n');
    ASSERT_NO_FATAL_FAILURE(send_list({{name, false, 1}}));
    const auto text = ui_driver::find_text(app.world(), name + " (1 ch)");
    ASSERT_TRUE(text);
    auto toggle = app.world().query<Entity>(engine::With<screens::AcctGrantToggle>{}).first();
    ASSERT_TRUE(toggle);
    const Entity button = std::get<0>(*toggle);
    const auto& b = *app.world().get<ui::ComputedNode>(button);
    const auto& row = *app.world().get<ui::ComputedNode>(app.world().parent_of(button));
    EXPECT_LE(b.position.x + b.size.x, row.position.x + row.size.x + 0.5f);
    // Compares the text's clip rectangle, not its own size, since the laid-out text of 300 letters
    // may be wider than what is drawn.
    EXPECT_LE(app.world().get<ui::ComputedNode>(*text)->clip.max.x, b.position.x);
}

TEST_F(AccountsTest, GrantAndRevokeAskTheServerAndChangeNothingOnScreen) {
    ASSERT_NO_FATAL_FAILURE(open());
    ASSERT_NO_FATAL_FAILURE(send_list({{"root", true, 3}, {"guest", false, 0}}));
    // Clicks go by label, which is unambiguous here: only guest has "Grant" and only root has
    // "Revoke".
    app.ui.click("Grant");
    app.ui.click("Revoke");
    EXPECT_EQ(peer.sent(app.net()), (Sent{cl::AdminSetAdmin{"guest", true}, cl::AdminSetAdmin{"root", false}}));
    // The row still shows the old right, because the screen follows the lists the server sends and
    // none has arrived since the click.
    EXPECT_EQ(rows()[1], (std::vector<std::string>{"guest (0 ch)", "Grant"}));
}

TEST_F(AccountsTest, CreateAccountNeedsBothFieldsAndKeepsThem) {
    ASSERT_NO_FATAL_FAILURE(open());
    // The empty field is found by its placeholder text, and the click gives it the focus for
    // typing.
    app.ui.click("account name");
    app.ui.type("newbie");
    app.ui.click("Create Account");
    EXPECT_TRUE(peer.sent(app.net()).empty());
    EXPECT_EQ(app.session().notice, "Name and password required.");
    app.ui.frame();
    EXPECT_TRUE(ui_driver::find_text(app.world(), "Name and password required."));

    app.ui.click("password");
    app.ui.type("s3cret");
    // One star for each of the six letters of "s3cret", then the cursor.
    EXPECT_TRUE(ui_driver::find_text(app.world(), "******_")) << "masked";
    app.ui.click("Create Account");
    EXPECT_EQ(peer.sent(app.net()), (Sent{cl::AdminCreateAccount{"newbie", "s3cret"}}));
    // Sending does not empty the fields, so both still hold what was typed.
    EXPECT_EQ(app.field<screens::AcctNameField>().text, "newbie");
    EXPECT_EQ(app.field<screens::AcctPassField>().text, "s3cret");
    EXPECT_EQ(app.session().notice, "Name and password required.") << "only the next notice replaces it";
}

TEST_F(AccountsTest, LosingTheRightsOrBackReturnsToTheList) {
    ASSERT_NO_FATAL_FAILURE(open());
    app.ui.click("Back");
    EXPECT_EQ(app.state(), AppState::Characters);

    app.ui.click("Accounts");
    ASSERT_EQ(app.state(), AppState::Accounts);
    peer.send(sv::AdminStatus{false});
    ASSERT_TRUE(app.frames_until([&] { return !app.session().is_admin; }));
    // The flag is already down at this point; these frames let the screen react to it and the
    // change of state take place.
    app.ui.frame(2);
    EXPECT_EQ(app.state(), AppState::Characters);
    // Without the right, the character list no longer offers the button that leads here.
    EXPECT_FALSE(ui_driver::find_text(app.world(), "Accounts"));
}

TEST_F(AccountsTest, ANonAdministratorStillAsksAndLeavesAtOnce) {
    ASSERT_NO_FATAL_FAILURE(login(false));
    // Goes to the state directly, as the button is not there to click. The request is sent on
    // entering, and the missing right is acted on only in the frame after.
    app.go(AppState::Accounts);
    EXPECT_EQ(peer.sent(app.net()), Sent{cl::AdminListAccounts{}});
    app.ui.frame();
    EXPECT_EQ(app.state(), AppState::Characters);
}

TEST_F(AccountsTest, AnOldListWaitsForANewRevisionOnALaterVisit) {
    ASSERT_NO_FATAL_FAILURE(open());
    ASSERT_NO_FATAL_FAILURE(send_list({{"root", true, 3}}));
    app.ui.click("Back");
    app.ui.click("Accounts");
    // Gives the list kept from the first visit time to appear, which it must not: the screen waits
    // for a revision newer than the one it found on entry.
    app.ui.frame(2);
    EXPECT_TRUE(lists().empty());
    // Four characters instead of three, so the row below can only come from the new list.
    ASSERT_NO_FATAL_FAILURE(send_list({{"root", true, 4}}));
    EXPECT_EQ(rows(), (std::vector<std::vector<std::string>>{{"root [ADMIN] (4 ch)", "Revoke"}}));
}

TEST_F(AccountsTest, AConnectionLostInTheFrameOfTheReturnEndsOnTheServerChoice) {
    ASSERT_NO_FATAL_FAILURE(open());
    // In one frame the screen sees the rights gone and the dispatcher takes
    // the connection's failure: each asks for a state.
    app.session().is_admin = false;
    // Both changes are set by hand between two frames, because messages from the peer could arrive
    // in different ones. The lost rights alone would lead to the character list; the lost
    // connection has to win.
    app.net().last_error = "connection reset";
    app.ui.frame();
    app.ui.frame();
    EXPECT_EQ(app.state(), AppState::JoinServer);
}

}  // namespace
