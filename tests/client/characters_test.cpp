// The character list in the whole client headless, logged in through the
// menus against a loopback peer: the slot line, the rows, the buttons and
// what each of them sends.
#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "engine/ecs/hierarchy.hpp"
#include "support/screens_app.hpp"
#include "support/temp_dir.hpp"
#include "ui/hud/hud_state.hpp"
#include "ui/screens/characters.hpp"
#include "ui/screens/mod.hpp"
#include "ui/widgets.hpp"

namespace {

using engine::Entity;
namespace ui = engine::ui;

// Drives the client by clicking labels and sending server messages, then checks both ends: what
// the session and the widgets hold, and which messages the peer received. The fixture's enter logs
// in with a given list and then empties the peer's record, so a later peer.sent shows what the
// test's own clicks caused. The position in the list ties a row to the session's selection and to
// the name that is sent. Server messages need frames to arrive, so tests wait with frames_until
// before they check the outcome.
proto::CharacterSummary hero(std::string name, std::string cls, std::uint32_t level, std::string body = "m") {
    proto::CharacterSummary c;
    c.name = std::move(name);
    c.class_ = std::move(cls);
    c.level = level;
    c.look = proto::CharLook{std::move(body), "", "", "", {1, 1, 1}, {1, 1, 1}};
    return c;
}

// Tests count on this order and size: Knight is index 0, Shade 1 and Cleric 2, and the three
// entries exactly fill a limit of 3.
std::vector<proto::CharacterSummary> three() {
    return {hero("Knight", "Warrior", 3), hero("Shade", "Rogue", 7, "f"), hero("Cleric", "Priest", 1)};
}

class CharactersTest : public ::testing::Test {
protected:
    // LoginOk takes the admin flag before the limit, the reverse of the parameters here. A failed
    // ASSERT leaves just this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE to stop the
    // test as well.
    void enter(std::vector<proto::CharacterSummary> chars, std::uint32_t max = 5, bool admin = false) {
        ASSERT_NO_FATAL_FAILURE(app.to_characters(peer, proto::server::LoginOk{std::move(chars), admin, max}));
        (void)peer.sent(app.net());  // the login and the list request
    }
    std::vector<Entity> children(Entity e) {
        const auto* c = app.world().get<engine::Children>(e);
        return c ? std::vector<Entity>(c->begin(), c->end()) : std::vector<Entity>{};
    }
    // The texts of the children of `root`'s children.
    std::vector<std::string> texts_under(Entity root) {
        // Looks exactly two levels down, root to row to label; text placed higher or deeper is not
        // collected. The result follows child order, so tests can compare it with the list order.
        std::vector<std::string> out;
        for (Entity child : children(root))
            for (Entity label : children(child))
                if (const auto* t = app.world().get<ui::Text>(label)) out.push_back(t->text);
        return out;
    }
    std::vector<std::string> row_texts() { return texts_under(app.the<screens::CharacterListRoot>()); }
    // Finds the rows that exist as entities, not the characters: with ten thousand characters the
    // tests expect fewer than 20.
    std::vector<Entity> rows() {
        std::vector<Entity> out;
        for (Entity e : app.world().query<Entity>(engine::With<screens::CharacterRow>{})) out.push_back(e);
        return out;
    }
    std::string slot_text() { return app.world().get<ui::Text>(app.the<screens::CharacterSlotText>())->text; }
    std::vector<std::string> button_labels() {
        std::vector<std::string> out;
        for (auto [button, action] : app.world().query<Entity, const screens::MenuAction&>(engine::With<MenuButton>{}))
            for (Entity label : children(button))
                if (const auto* t = app.world().get<ui::Text>(label)) out.push_back(t->text);
        return out;
    }

    // Declaration order matters: cwd_ needs the path of dir_, and app is built after both and
    // destroyed before them, so the client spends its whole life inside the temporary directory.
    testing_support::TempDir dir_;
    testing_support::ScopedCwd cwd_{dir_.path()};
    fixture::Peer peer;
    fixture::ScreensApp app;
};

TEST(SlotLine, CountsAgainstTheLimitOrInfinity) {
    struct Case {
        std::size_t count;
        std::uint32_t max;
        const char* line;
    };
    // A limit of 0 is a real limit, unlike NO_CHARACTER_LIMIT, and a count above the limit is
    // printed as it is: 2 characters with max 0 give 2/0.
    const Case cases[] = {
        {0, 5, "Characters: 0/5"}, {3, Session::NO_CHARACTER_LIMIT, "Characters: 3 (∞)"}, {2, 0, "Characters: 2/0"}};
    for (const Case& c : cases) {
        Session s;
        s.characters.resize(c.count);
        s.max_characters = c.max;
        EXPECT_EQ(screens::slot_line(s), c.line);
    }
}

TEST_F(CharactersTest, AnEmptyListShowsTheHintAndTheSlots) {
    ASSERT_NO_FATAL_FAILURE(enter({}));
    EXPECT_EQ(slot_text(), "Characters: 0/5");
    EXPECT_TRUE(ui_driver::find_text(app.world(), "No characters yet — create one!"));
    EXPECT_EQ(app.session().selected, Session::NO_SELECTION);
}

TEST_F(CharactersTest, RowsShowNameClassAndLevelAndTheSelectionIsHighlighted) {
    ASSERT_NO_FATAL_FAILURE(enter(three(), Session::NO_CHARACTER_LIMIT));
    EXPECT_EQ(slot_text(), "Characters: 3 (∞)");
    EXPECT_EQ(row_texts(),
              (std::vector<std::string>{"Knight  [Warrior]  Lv 3", "Shade  [Rogue]  Lv 7", "Cleric  [Priest]  Lv 1"}));
    app.ui.click("Shade  [Rogue]  Lv 7");
    EXPECT_EQ(app.session().selected, 1u);
    // Shade is second in the list, hence index 1; the other rows must keep the plain colour, so
    // the highlight sits on one row.
    for (auto [row, bg] : app.world().query<const screens::CharacterRow&, const ui::BackgroundColor&>())
        EXPECT_EQ(bg.color, row.index == 1 ? widgets::button_pressed() : widgets::button_color()) << row.index;
}

TEST_F(CharactersTest, JoinServerSendsTheSelectedNameOnlyAfterARowPress) {
    ASSERT_NO_FATAL_FAILURE(enter(three()));
    app.ui.click("Join Server");
    EXPECT_TRUE(peer.sent(app.net()).empty());
    app.ui.click("Shade  [Rogue]  Lv 7");
    app.ui.click("Join Server");
    EXPECT_EQ(peer.sent(app.net()), (std::vector<proto::ClientMessage>{proto::client::SelectCharacter{"Shade"}}));
    // The session takes the chosen name at the press, before an answer comes; the state waits for
    // SelectCharacterOk.
    EXPECT_EQ(app.session().character, "Shade");
    EXPECT_EQ(app.state(), AppState::Characters) << "the server's reply decides";
    peer.send(proto::server::SelectCharacterOk{});
    EXPECT_TRUE(app.frames_until([&] { return app.state() == AppState::Game; }));
}

TEST_F(CharactersTest, DeleteSendsTheNameOnceAndClearsTheSelection) {
    ASSERT_NO_FATAL_FAILURE(enter(three()));
    app.ui.click("Knight  [Warrior]  Lv 3");
    app.ui.click("Delete Selected");
    // The first press sends the name and drops the selection at once, without a server reply, so
    // the second press finds nothing to delete.
    app.ui.click("Delete Selected");
    EXPECT_EQ(peer.sent(app.net()), (std::vector<proto::ClientMessage>{proto::client::DeleteCharacter{"Knight"}}));
    EXPECT_EQ(app.session().selected, Session::NO_SELECTION);
    for (auto [row, bg] : app.world().query<const screens::CharacterRow&, const ui::BackgroundColor&>())
        EXPECT_EQ(bg.color, widgets::button_color()) << row.index;
}

TEST_F(CharactersTest, ASelectionPastTheEndHighlightsAndSendsNothing) {
    ASSERT_NO_FATAL_FAILURE(enter(three()));
    app.ui.click("Cleric  [Priest]  Lv 1");
    // Cleric sits at index 2 and the new list has one entry, so that index lies past the end.
    // Waiting for a single row makes sure the new list is in place before the buttons are pressed.
    peer.send(proto::server::CharacterList{{hero("Knight", "Warrior", 3)}, 5, {}});
    ASSERT_TRUE(app.frames_until([&] { return row_texts().size() == 1; }));
    for (auto [row, bg] : app.world().query<const screens::CharacterRow&, const ui::BackgroundColor&>())
        EXPECT_EQ(bg.color, widgets::button_color());
    app.ui.click("Join Server");
    app.ui.click("Delete Selected");
    EXPECT_TRUE(peer.sent(app.net()).empty());
}

TEST_F(CharactersTest, CreateNewNeedsAFreeSlot) {
    struct Case {
        std::uint32_t max;
        AppState after;
    };
    // Three characters fill a limit of 0 as well as one of 3, so the state stays; without a limit
    // the creation screen opens.
    for (const Case& c : {Case{0, AppState::Characters}, Case{3, AppState::Characters},
                          Case{Session::NO_CHARACTER_LIMIT, AppState::CreateCharacter}}) {
        SCOPED_TRACE(c.max);
        // The fixture is built once per test, so each pass makes its own directory, peer and
        // client; nothing from one case, such as the notice, reaches the next.
        testing_support::TempDir dir;
        testing_support::ScopedCwd cwd(dir.path());
        fixture::Peer p;
        fixture::ScreensApp a;
        ASSERT_NO_FATAL_FAILURE(a.to_characters(p, proto::server::LoginOk{three(), false, c.max}));
        a.ui.click("Create New");
        a.ui.frame();
        EXPECT_EQ(a.state(), c.after);
        if (c.after == AppState::Characters) {
            EXPECT_EQ(a.session().notice, "No free character slots — a Small House adds 2.");
        }
    }
}

TEST_F(CharactersTest, FiveButtonsOrSixForAnAdministrator) {
    ASSERT_NO_FATAL_FAILURE(enter(three(), 5, true));
    EXPECT_EQ(button_labels(), (std::vector<std::string>{"Join Server", "Create New", "Delete Selected", "Password",
                                                         "Accounts", "Back"}));
    app.ui.click("Back");
    app.ui.frame();
    ASSERT_EQ(app.state(), AppState::Login);
    EXPECT_TRUE(app.net().connected) << "Back keeps the connection";
    // Cleared by hand, so the shorter button list below does not depend on LoginOk resetting the
    // flag.
    app.session().is_admin = false;
    app.ui.click("Login");
    peer.send(proto::server::LoginOk{three(), false, 5});
    ASSERT_TRUE(app.frames_until([&] { return app.state() == AppState::Characters; }));
    app.ui.frame();
    EXPECT_EQ(button_labels(),
              (std::vector<std::string>{"Join Server", "Create New", "Delete Selected", "Password", "Back"}));
}

TEST_F(CharactersTest, PasswordOpensTheDialogFlagAndLeavingClosesIt) {
    ASSERT_NO_FATAL_FAILURE(enter(three()));
    app.ui.click("Password");
    EXPECT_TRUE(app.world().resource<hud::HudFlags>().pw_change);
    app.ui.frame();
    // The open dialog is modal: the list's "Back" beneath it does nothing.
    app.ui.click("Back");
    app.ui.frame();
    EXPECT_EQ(app.state(), AppState::Characters);
    EXPECT_TRUE(app.world().resource<hud::HudFlags>().pw_change);
    // The state is changed directly because the open dialog blocks Back; leaving the screen this
    // way must still clear the flag.
    app.go(AppState::Login);
    EXPECT_FALSE(app.world().resource<hud::HudFlags>().pw_change);
}

TEST_F(CharactersTest, AnIdleListSpawnsNothing) {
    ASSERT_NO_FATAL_FAILURE(enter(three()));
    // A few frames let the screen settle before the count is taken. After that a system spawning
    // one entity a frame would add 100.
    app.ui.frame(3);
    const std::size_t before = app.world().entity_count();
    app.ui.frame(100);
    EXPECT_EQ(app.world().entity_count(), before);
}

TEST_F(CharactersTest, TenThousandRowsAreBuiltOncePerList) {
    std::vector<proto::CharacterSummary> many;
    for (int i = 0; i < 10000; ++i) many.push_back(hero("H" + std::to_string(i), "Warrior", 1));
    ASSERT_NO_FATAL_FAILURE(enter(many, Session::NO_CHARACTER_LIMIT));
    // Keeps one row's handle from right after login: had the rows been despawned and spawned
    // again, it would be dead even if the new rows looked the same.
    const Entity first = std::get<0>(*app.world().query<Entity>(engine::With<screens::CharacterRow>{}).first());
    app.ui.frame(2);
    EXPECT_TRUE(app.world().alive(first)) << "the rows are not rebuilt without a change";
    EXPECT_LT(rows().size(), 20u) << "only the rows in view";
}

// A list longer than the screen scrolls in its box under the wheel; the
// buttons stay on the screen, every row stays reachable and pressable, and
// the selection survives scrolling.
TEST_F(CharactersTest, TenThousandCharactersScrollWithTheButtonsOnTheScreen) {
    std::vector<proto::CharacterSummary> many;
    for (int i = 0; i < 10000; ++i) many.push_back(hero("H" + std::to_string(i), "Warrior", 1));
    ASSERT_NO_FATAL_FAILURE(enter(many, Session::NO_CHARACTER_LIMIT));
    app.ui.frame(2);
    const glm::vec2 screen = app.world().resource<engine::Window>().logical_size();
    const auto on_screen = [&](Entity e) {
        const auto& c = *app.world().get<ui::ComputedNode>(e);
        return c.position.x >= 0.0f && c.position.y >= 0.0f && c.position.x + c.size.x <= screen.x &&
               c.position.y + c.size.y <= screen.y;
    };
    for (Entity b : app.world().query<Entity>(engine::With<MenuButton>{})) EXPECT_TRUE(on_screen(b));

    auto box = app.world().query<Entity>(engine::With<widgets::VirtualList>{}).first();
    ASSERT_TRUE(box);
    const Entity list = std::get<0>(*box);
    const auto& c = *app.world().get<ui::ComputedNode>(list);
    // The wheel acts on what lies under the pointer, so the pointer first goes to the middle of
    // the list.
    app.ui.queue_move(c.position + c.size * 0.5f);
    app.ui.frame();
    app.world().resource<engine::Platform>().headless()->push(
        engine::MouseWheel{engine::MouseScrollUnit::Line, 0.0f, -100.0f});
    app.ui.frame(2);
    // A negative wheel value scrolls down: 100 lines at 50 units a line give an offset of 5000.
    EXPECT_FLOAT_EQ(app.world().get<ui::ScrollPosition>(list)->offset.y, 100.0f * 50.0f);
    app.ui.click("H100  [Warrior]  Lv 1");
    // The index is the place in the whole list, not the place among the few rows built at the
    // time.
    EXPECT_EQ(app.session().selected, 100u);
    EXPECT_FLOAT_EQ(app.world().get<ui::ScrollPosition>(list)->offset.y, 100.0f * 50.0f) << "kept its place";

    // Far past the end on purpose: the offset has to be brought back into range for H9999, the
    // last entry, to come into view.
    app.world().get_mut<ui::ScrollPosition>(list)->offset.y = 1e9f;
    app.ui.frame(2);
    EXPECT_TRUE(ui_driver::find_text(app.world(), "H9999  [Warrior]  Lv 1"));
    EXPECT_LT(rows().size(), 20u);
    // H100 is selected but far out of view, so a highlight here would mean a row was coloured by
    // something other than its own index.
    for (auto [row, bg] : app.world().query<const screens::CharacterRow&, const ui::BackgroundColor&>())
        EXPECT_EQ(bg.color, widgets::button_color()) << row.index;
}

// A name too long for its row is clipped inside the row, short of the preview.
TEST_F(CharactersTest, ALongNameIsClippedInsideItsRow) {
    ASSERT_NO_FATAL_FAILURE(enter({hero(std::string(200, 'W'), "Warrior", 1), hero("Knight", "Warrior", 3)}));
    app.ui.frame(2);
    Entity row = Entity::null();
    for (auto [e, r] : app.world().query<Entity, const screens::CharacterRow&>())
        if (r.index == 0) row = e;
    ASSERT_NE(row, Entity::null());
    // The label keeps the full name; the cut is made by the clip rectangle, not by shortening the
    // string.
    const auto text = ui_driver::find_text(app.world(), std::string(200, 'W') + "  [Warrior]  Lv 1");
    ASSERT_TRUE(text);
    const auto& r = *app.world().get<ui::ComputedNode>(row);
    const auto& t = *app.world().get<ui::ComputedNode>(*text);
    EXPECT_GT(t.size.x, r.size.x) << "the text itself runs on";
    EXPECT_LE(t.clip.max.x, r.position.x + r.size.x) << "what shows ends inside the row";
    EXPECT_EQ(row_texts().back(), "Knight  [Warrior]  Lv 3");
}

// Back from creation, a deletion's notice stays laid out while new lists
// rebuild the rows around it (a relayout once handed it the size it had
// when the line was empty).
TEST_F(CharactersTest, TheDeletionNoticeStaysOnScreenAsNewListsArrive) {
    ASSERT_NO_FATAL_FAILURE(enter(three()));
    app.ui.click("Create New");
    ASSERT_TRUE(app.frames_until([&] { return app.state() == AppState::CreateCharacter; }));
    peer.send(proto::server::CreateCharacterOk{});
    ASSERT_TRUE(app.frames_until([&] { return app.state() == AppState::Characters; }));
    peer.send(proto::server::CharacterList{three(), 5, {}});
    ASSERT_TRUE(app.frames_until([&] { return row_texts().size() == 3; }));
    app.ui.click("Cleric  [Priest]  Lv 1");
    app.ui.click("Delete Selected");
    // The two replies go out back to back, so the notice has to outlast the list that follows it.
    peer.send(proto::server::DeleteCharacterOk{});
    peer.send(proto::server::CharacterList{{hero("Knight", "Warrior", 3)}, 5, {}});
    ASSERT_TRUE(app.frames_until([&] { return row_texts().size() == 1; }));
    // The same one-row list arrives three times, so the row count cannot show that it was taken
    // in; a change of characters_rev does.
    for (int list = 0; list < 3; ++list) {
        SCOPED_TRACE(list);
        peer.send(proto::server::CharacterList{{hero("Knight", "Warrior", 3)}, 5, {}});
        // Read before the next frame runs, so it is the revision from before this list.
        const std::uint64_t rev = app.session().characters_rev;
        ASSERT_TRUE(app.frames_until([&] { return app.session().characters_rev != rev; }));
        app.ui.frame(2);
        EXPECT_TRUE(ui_driver::find_text(app.world(), "Character deleted")) << "laid out with a size";
    }
}

}  // namespace
