// The menu screens' kit and plugin in the whole client headless: text fields
// typed into through the platform's key events, the one text focus, the menu
// buttons' colours, the title screen, the menu actions' once-per-press rule
// and the notice line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/ui/ui.hpp"
#include "support/screens_app.hpp"
#include "ui/screens/join.hpp"
#include "ui/screens/mod.hpp"
#include "ui/widgets.hpp"

using engine::Color;
using engine::Entity;
using engine::KeyCode;
using screens::MenuAction;
namespace ui = engine::ui;

namespace {

// Exercises the widget kit and the menu logic by running whole client frames and then reading
// entities, components and resources back. The widget tests spawn controls under one shared root,
// let a frame lay them out, and only then aim the pointer at them. Input is queued on the UI
// driver and takes effect when a frame runs, so what is queued together is judged together. Tests
// of the title screen, the menu actions and the notice line build a client of their own and
// compare its state, network, exit code and session.
struct ScreenUnderTest {};

// Fields (and buttons) on a screen of their own, over the title screen.
class WidgetsTest : public ::testing::Test {
protected:
    // Spawns a field with `placeholder` under a fresh root and lays it out.
    Entity field(std::string placeholder, std::size_t max_len, std::uint8_t mode, std::string text = "") {
        Entity made;
        with_root([&](engine::ChildSpawner& c) {
            auto f = widgets::spawn_text_field(c, placeholder, max_len, mode);
            // The spawned TextField is replaced only for a non-empty prefill. This path bypasses
            // typing, so a case can start with text longer than `max_len` or ending in a broken
            // character.
            if (!text.empty()) f.insert(TextField{text, placeholder, max_len, mode});
            made = f.id();
        });
        return made;
    }
    Entity button(std::string label) {
        Entity made;
        // MenuButton is added here because the kit's spawn function leaves it out; a button
        // without it keeps its own background, as the "Plain" button further down shows.
        with_root(
            [&](engine::ChildSpawner& c) { made = widgets::spawn_menu_button(c, label).insert(MenuButton{}).id(); });
        return made;
    }
    template <class F>
    void with_root(F&& f) {
        engine::Commands& cmds = w().commands();
        // The root is made on first use and reused by later calls. A test that despawns it has to
        // set `root_` back to null, otherwise new widgets would be spawned under a dead entity.
        if (root_.is_null()) root_ = widgets::spawn_screen_root(cmds).insert(ScreenUnderTest{}).id();
        engine::ChildSpawner c(cmds, root_);
        f(c);
        // The spawns are deferred commands, so they must be applied before the frame; the frame
        // then lays the widgets out, which gives them the positions that `ui_driver::centre` and
        // clicks need.
        w().apply_commands();
        app_.ui.frame();
    }

    engine::World& w() { return app_.world(); }
    Entity label_of(Entity field) {
        // Looks at direct children only and gives a null entity when none carries the label
        // marker. The label helpers below dereference what they find, so they need a field that
        // still exists.
        for (Entity child : w().children_of(field))
            if (w().has<TextFieldLabel>(child)) return child;
        return Entity::null();
    }
    std::string label(Entity field) { return ui_driver::text_of(w(), label_of(field)); }
    Color label_colour(Entity field) { return w().get<ui::TextColor>(label_of(field))->color; }
    Color border(Entity e) { return w().get<ui::BorderColor>(e)->color; }
    Color background(Entity e) { return w().get<ui::BackgroundColor>(e)->color; }
    // Returns a copy of the stored id. The id can outlive its entity, so a value here does not
    // prove that the field still exists.
    std::optional<Entity> focus() { return w().resource<TextFocus>().field; }

    fixture::ScreensApp app_;
    Entity root_;
};

// One key press as the platform delivers it.
struct Press {
    // Chars uses `text` and Key uses `code`; the other member keeps its empty or default value.
    // The space bar is sent as a Key, so it takes a different path from a space inside Chars.
    enum Kind { Chars, Key } kind;
    std::string text;
    KeyCode code = KeyCode::Unidentified;
};
Press chars(std::string t) { return {Press::Chars, std::move(t)}; }
Press key(KeyCode k) { return {Press::Key, "", k}; }

TEST_F(WidgetsTest, TypingByModeShowsTextLabelAndColour) {
    const Color dim = widgets::text_color(0.4f);
    const Color full = widgets::text_color();
    struct Case {
        const char* what;
        std::uint8_t mode;
        std::size_t max_len;
        std::string prefill;
        std::vector<Press> keys;
        std::string text, label;
        Color colour;
    };
    // Modes 0, 1 and 2 are free text, address and password. Some literals are split in two because
    // a hex escape swallows every hex digit after it: "\xC3" followed directly by "b" would be
    // read as one escape. In the password case the three bytes E2 82 AC form one character, so
    // "ab", that character and "cd" are 7 bytes but 5 marks, followed by the cursor.
    const Case cases[] = {
        {"free text takes the space bar",
         0,
         24,
         "",
         {chars("a"), key(KeyCode::Space), chars("b")},
         "a b",
         "a b_",
         full},
        {"an address takes letters, digits, '-', '.' and ':' only",
         1,
         64,
         "",
         {chars("my-host.example:25000/@_\xC3\xA9"), key(KeyCode::Space), chars("x")},
         "my-host.example:25000x",
         "my-host.example:25000x_",
         full},
        {"a key with several characters is filtered character by character",
         1,
         64,
         "",
         {chars("a/b c")},
         "abc",
         "abc_",
         full},
        {"a password shows one mark per character, not per byte",
         2,
         32,
         "",
         {chars("ab\xE2\x82\xAC"
                "cd")},
         "ab\xE2\x82\xAC"
         "cd",
         "*****_",
         full},
        {"a password takes the space bar", 2, 32, "", {key(KeyCode::Space)}, " ", "*_", full},
        {"Backspace removes a whole two-byte character",
         0,
         24,
         "",
         {chars("a\xC3\xA9"), key(KeyCode::Backspace)},
         "a",
         "a_",
         full},
        {"Backspace on nothing leaves the placeholder", 0, 24, "", {key(KeyCode::Backspace)}, "", "field", dim},
        {"bytes that are no text are dropped",
         0,
         24,
         "",
         {chars("a\xFF\xC3"
                "b")},
         "ab",
         "ab_",
         full},
        {"Backspace takes a broken tail byte by byte, never the character before it",
         0,
         24,
         "\xC3\xA9\xE2\x82",
         {key(KeyCode::Backspace)},
         "\xC3\xA9\xE2",
         "\xC3\xA9\xE2_",
         full},
        {"a character that would pass the limit is refused, a smaller one still fits",
         0,
         4,
         "abc",
         {chars("\xC3\xA9"), chars("d"), chars("e")},
         "abcd",
         "abcd_",
         full},
        {"a pre-filled text over the limit takes nothing more until it is shorter",
         0,
         4,
         "abcdef",
         {chars("x"), key(KeyCode::Backspace), key(KeyCode::Backspace), chars("y"), key(KeyCode::Backspace), chars("y"),
          chars("z")},
         "abcy",
         "abcy_",
         full},
        {"Enter, Tab, Escape, arrows and Delete type nothing",
         0,
         24,
         "x",
         {key(KeyCode::Enter), key(KeyCode::NumpadEnter), key(KeyCode::Tab), key(KeyCode::Escape),
          key(KeyCode::ArrowLeft), key(KeyCode::Delete)},
         "x",
         "x_",
         full},
        {"an empty focused field shows the dim placeholder without a cursor", 2, 32, "", {}, "", "field", dim},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Entity f = field("field", c.max_len, c.mode, c.prefill);
        // The field takes keys only once it is focused, and clicking its centre is how a player
        // focuses it. The centre exists because `field` has already run a layout frame.
        app_.ui.click_at(*ui_driver::centre(w(), f));
        ASSERT_EQ(focus(), f);
        // All presses of a case are queued before a single frame, so their order within that frame
        // matters: a Backspace must act on the characters queued before it and make room for those
        // after it.
        for (const Press& p : c.keys) {
            if (p.kind == Press::Chars)
                app_.ui.queue_text(p.text);
            else
                app_.ui.queue_tap(p.code);
        }
        app_.ui.frame();
        // The limit counts bytes. With a limit of 4, "abc" refuses a two-byte character (3 + 2 =
        // 5), takes "d" and then refuses "e". The prefill "abcdef" refuses "x", shrinks to "abcd"
        // after two Backspaces, refuses "y" at 4 bytes, shrinks to "abc", takes "y" and refuses
        // "z".
        EXPECT_EQ(w().get<TextField>(f)->text, c.text);
        EXPECT_EQ(label(f), c.label);
        EXPECT_EQ(label_colour(f), c.colour);
        EXPECT_EQ(border(f), widgets::focus_border());
        // Every case uses the same placeholder on the same root, so the old field is removed to
        // leave the next one alone there.
        w().despawn(f);
    }
}

TEST_F(WidgetsTest, PressingAnotherFieldMovesTheFocusInThatFrame) {
    const Entity a = field("first", 24, 0);
    const Entity b = field("second", 24, 0);
    app_.ui.click("first");
    app_.ui.type("1");

    // Only the press is queued, with the release held back, so the checks after this frame prove
    // that focus moves on the press and not on the completed click.
    app_.ui.queue_press_on("second");
    app_.ui.frame();
    EXPECT_EQ(focus(), b);
    EXPECT_EQ(border(a), Color::none());
    EXPECT_EQ(border(b), widgets::focus_border());
    EXPECT_EQ(label(a), "1") << "no cursor once the focus left";
    app_.ui.queue_release();
    app_.ui.type("2");
    EXPECT_EQ(w().get<TextField>(a)->text, "1");
    EXPECT_EQ(w().get<TextField>(b)->text, "2");
    EXPECT_EQ(label(b), "2_");
}

// The pointer move, the press and the text all land in one frame. Focus has to be dropped before
// the text is handed out, or "x" would still reach the field.
TEST_F(WidgetsTest, AClickElsewhereDropsTheFocusAndThatFramesKeys) {
    const Entity f = field("field", 24, 0);
    const Entity ok = button("OK");
    struct Case {
        const char* what;
        glm::vec2 at;
    };
    // Both points are taken once, before the loop; nothing is spawned or moved afterwards, so they
    // stay valid for each pass.
    const Case cases[] = {
        {"on a menu button", *ui_driver::centre(w(), ok)},
        {"on the bare screen", {5.0f, 5.0f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        app_.ui.click_at(*ui_driver::centre(w(), f));
        ASSERT_EQ(focus(), f);
        app_.ui.queue_move(c.at);
        app_.ui.queue_press();
        app_.ui.queue_text("x");
        app_.ui.frame();
        EXPECT_EQ(focus(), std::nullopt);
        EXPECT_EQ(w().get<TextField>(f)->text, "");
        EXPECT_EQ(border(f), Color::none());
        // The button is let go before the next pass, whose click must start from an unpressed
        // pointer to focus the field again.
        app_.ui.queue_release();
        app_.ui.type("y");
        EXPECT_EQ(w().get<TextField>(f)->text, "") << "nothing is focused now";
    }
}

TEST_F(WidgetsTest, AFocusedFieldThatIsGoneReceivesNothing) {
    const Entity old = field("old", 24, 0);
    app_.ui.click("old");
    // The field goes with its root while TextFocus keeps the old id. The keys typed next find no
    // such field and are lost; the new field does not inherit the focus and has to be clicked
    // first.
    w().despawn(root_);
    root_ = Entity::null();
    const Entity next = field("next", 24, 0);
    app_.ui.type("abc");
    EXPECT_EQ(focus(), old) << "leaving a screen does not clear the focus";
    EXPECT_EQ(w().get<TextField>(next)->text, "");
    EXPECT_EQ(label(next), "next");
    app_.ui.click("next");
    app_.ui.type("abc");
    EXPECT_EQ(w().get<TextField>(next)->text, "abc");
}

TEST_F(WidgetsTest, ButtonsTakeTheirColourFromTheirFirstFrameAndFollowThePointer) {
    Entity made;
    with_root([&](engine::ChildSpawner& c) {
        // The red background is a decoy: `with_root` has already run one frame when the check
        // follows, and that frame must have replaced red with the normal button colour.
        made =
            widgets::spawn_menu_button(c, "Red").insert(MenuButton{}, ui::BackgroundColor{Color::srgb(1, 0, 0)}).id();
    });
    EXPECT_EQ(background(made), widgets::button_color()) << "from the first frame, whatever it was made with";

    // A colour its screen gives it stays until the pointer next changes its state.
    w().insert(made, ui::BackgroundColor{Color::srgb(0, 1, 0)});
    // The pointer stays put for two frames. Colouring that repainted on every frame, instead of on
    // a change of interaction, would overwrite the green here.
    app_.ui.frame(2);
    EXPECT_EQ(background(made), Color::srgb(0, 1, 0));
    const glm::vec2 at = *ui_driver::centre(w(), made);
    app_.ui.queue_move(at);
    app_.ui.frame();
    EXPECT_EQ(background(made), widgets::button_hovered());
    app_.ui.queue_press();
    app_.ui.frame();
    EXPECT_EQ(background(made), widgets::button_pressed());
    app_.ui.queue_release();
    // Release and move away share a frame, so the button goes from pressed straight to its normal
    // colour with no hovered frame between.
    app_.ui.queue_move({5.0f, 5.0f});
    app_.ui.frame();
    EXPECT_EQ(background(made), widgets::button_color());

    // Only menu buttons are coloured.
    Entity plain;
    with_root([&](engine::ChildSpawner& c) {
        // Made without MenuButton, so hovering it must leave the red background alone.
        plain = widgets::spawn_menu_button(c, "Plain").insert(ui::BackgroundColor{Color::srgb(1, 0, 0)}).id();
    });
    app_.ui.queue_move(*ui_driver::centre(w(), plain));
    app_.ui.frame();
    EXPECT_EQ(background(plain), Color::srgb(1, 0, 0));
}

TEST_F(WidgetsTest, NudgeButtonAndCopyIconKeepTheirBoxes) {
    Entity nudge, icon_parent;
    with_root([&](engine::ChildSpawner& c) {
        nudge = widgets::spawn_nudge_button(c, "-").id();
        icon_parent =
            c.spawn(ui::Node{}).with_children([](engine::ChildSpawner& row) { widgets::spawn_copy_icon(row); });
    });
    const auto* box = w().get<ui::ComputedNode>(nudge);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->ui_size(), glm::vec2(26, 24));
    ASSERT_EQ(w().children_of(nudge).size(), 1u);
    EXPECT_EQ(ui_driver::text_of(w(), w().children_of(nudge)[0]), "-");
    EXPECT_EQ(w().get<ui::Interaction>(nudge) != nullptr, true) << "a nudge takes presses";

    ASSERT_EQ(w().children_of(icon_parent).size(), 1u);
    const Entity icon = w().children_of(icon_parent)[0];
    const auto* icon_box = w().get<ui::ComputedNode>(icon);
    EXPECT_EQ(icon_box->ui_size(), glm::vec2(14, 14));
    const auto sheets = w().children_of(icon);
    ASSERT_EQ(sheets.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        const auto* sheet = w().get<ui::ComputedNode>(sheets[i]);
        EXPECT_EQ(sheet->ui_size(), glm::vec2(9, 9));
        // The difference is scaled by `inverse_scale_factor` so that it can be compared in the
        // units of the sizes. The sheets start at 0 and 4 on both axes; being 9 wide they share 5
        // units and end at 13, inside the icon's 14.
        const glm::vec2 offset = (sheet->position - icon_box->position) * sheet->inverse_scale_factor;
        EXPECT_EQ(offset, glm::vec2(4.0f * static_cast<float>(i))) << "the second sheet overlaps the first";
        EXPECT_EQ(w().get<ui::BorderColor>(sheets[i])->color, widgets::text_color());
        EXPECT_EQ(w().get<ui::BackgroundColor>(sheets[i]), nullptr) << "outlines only";
    }
}

TEST(SignedFixed, AlwaysShowsTheSignAndKeepsANegativeZero) {
    struct Case {
        float value;
        int decimals;
        const char* text;
    };
    // The sign comes from the value before rounding: -0.004 at two decimals has only zeros left
    // but still prints "-0.00", while plain zero prints "+0.00". 0.0005f is stored slightly above
    // 0.0005, so three decimals round it up to "+0.001".
    for (const Case& c :
         {Case{0.0f, 2, "+0.00"}, Case{0.18f, 2, "+0.18"}, Case{-0.401f, 2, "-0.40"}, Case{-0.004f, 2, "-0.00"},
          Case{1.0f, 3, "+1.000"}, Case{0.0005f, 3, "+0.001"}, Case{-2.0f, 1, "-2.0"}})
        EXPECT_EQ(widgets::signed_fixed(c.value, c.decimals), c.text) << c.value;
}

// ------------------------------------------------------------ the title screen ---

TEST(TitleScreen, TheFirstFrameShowsTheMenuWithAnEmptyNotice) {
    // No frame is run in this test, so the checks see exactly what building the client left
    // behind.
    fixture::ScreensApp app;
    EXPECT_TRUE(app.app.build_errors().empty());
    EXPECT_EQ(app.state(), AppState::Intro);
    auto& w = app.world();
    EXPECT_TRUE(ui_driver::find_text(w, "PelmoraGame"));
    for (const char* label : {"Join Server", "Info", "Settings", "Quit Game"}) {
        SCOPED_TRACE(label);
        const Entity text = app.ui.node(label);
        // The lookup by label finds the text entity; the button that carries the marker and the
        // background is its parent.
        const Entity button = w.parent_of(text);
        EXPECT_TRUE(w.has<MenuButton>(button));
        EXPECT_EQ(w.get<ui::BackgroundColor>(button)->color, widgets::button_color());
    }
    // The notice entity must exist even while it has nothing to say; an empty text is expected,
    // not a missing line.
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
        // Game is a value the title would not write itself. Settings must overwrite it with Intro,
        // and the other two buttons must leave it as it is.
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
    ASSERT_TRUE(peer.connect(app.net()));
    app.ui.click("Quit Game");
    // The exit code is an optional that stays empty while the client runs, so 0 here also proves
    // that the quit was requested.
    EXPECT_EQ(app.app.exit_code(), 0);
    EXPECT_TRUE(peer.sent(app.net()).empty());
}

TEST(MenuActions, AHeldPressActsOnceAndDoesNotReachTheNextScreen) {
    fixture::ScreensApp app;
    app.ui.queue_press_on("Join Server");
    // The press is held for five frames across the screen change. If actions fired on the held
    // state instead of on a new press, a button of the next screen could start a connection here.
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
    // The action component alone is not enough: it has to belong to the screen of the current
    // state, so QuitGame and Login must be ignored while the state is JoinServer.
    widgets::spawn_menu_button(c, "Stray Quit").insert(MenuButton{}, MenuAction::QuitGame);
    widgets::spawn_menu_button(c, "Stray Login").insert(MenuButton{}, MenuAction::Login);
    w.apply_commands();
    // This frame lays out the stray buttons so that the clicks can find them.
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
        // Counts notice lines whose Text was marked as changed, which tells a rewrite with equal
        // text apart from no write at all; comparing strings could not.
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
    // The screen change replaced the title's notice line, so the new one must take its text when
    // it is made; the session's notice does not change again to trigger an update.
    EXPECT_EQ(notice(), "Character deleted");
    EXPECT_TRUE(ui_driver::find_text(w, std::string(screens::PUBLIC_SERVER_HOST)));
}

}  // namespace
