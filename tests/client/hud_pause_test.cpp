// The pause menu and the change-password dialog in the game: one overlay per
// flag, built once; each button acts once per press; the overlays keep the
// pointer from the world and from the HUD beneath; passwords go out only in
// their one request.
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/app/app.hpp"
#include "support/hud_game.hpp"
#include "support/log_capture.hpp"
#include "support/ui_driver.hpp"
#include "theme.hpp"
#include "ui/hud/hud_state.hpp"
#include "ui/hud/pause.hpp"
#include "ui/hud/setup.hpp"
#include "ui/widgets.hpp"

using namespace engine;
using namespace engine::ui;
using namespace hud;
using hud::pause::PauseAction;
using hud::pause::PwAction;
using testing_support::HudGame;

namespace {

// The HUD in Game with a settings return and a player's hands on the UI.
struct Paused : HudGame {
    // The settings return is set up before the first frame, as the Settings button writes to it.
    // The member ui is constructed before this body runs, so the driver is already attached when
    // the flag builds the menu.
    Paused() {
        world().init_resource<SettingsReturn>();
        flags().pause = true;
        frame();
        frame();  // laid out
    }
    AppState state() { return world().resource<State<AppState>>().get(); }
    // A count, not a lookup, so that an overlay built twice shows up as 2.
    std::size_t roots() { return all(With<PauseRoot>{}).size(); }
    ui_driver::HeadlessUi ui{app};
};

void expect_size(const testing_support::UiBox& box, glm::vec2 want) {
    EXPECT_NEAR(box.size().x, want.x, 1e-3f);
    EXPECT_NEAR(box.size().y, want.y, 1e-3f);
}

template <class... Ts>
void expect_has(World& w, Entity e, const char* what) {
    // The fold passes only if the entity has every listed component; a failure names the entity by
    // its label, not the component that is absent.
    EXPECT_TRUE((w.has<Ts>(e) && ...)) << what;
}

}  // namespace

TEST(PauseMenu, OneOverlayOfFiveButtonsThatBlocksAndIsBuiltOnce) {
    Paused t;
    // The flag stays set through all these frames. A builder that looked only at the flag would
    // add another overlay in each of them.
    for (int i = 0; i < 20; ++i) t.frame();
    ASSERT_EQ(t.roots(), 1u);
    World& w = t.world();
    const Entity root = t.one<PauseRoot>();
    expect_has<Interaction, BlocksClicks, NoFx, ModalOverlay, world::GameEntity>(w, root, "root");
    EXPECT_EQ(w.get<BackgroundColor>(root)->color, Color::srgb(0, 0, 0, 0.5f));

    struct Row {
        const char* label;
        PauseAction action;
    };
    const std::vector<Row> rows = {{"Resume", PauseAction::Resume},
                                   {"Characters", PauseAction::Characters},
                                   {"Settings", PauseAction::Settings},
                                   {"Log Out", PauseAction::LogOut},
                                   {"Quit Game", PauseAction::Quit}};
    const auto buttons = t.children(root);
    // The count is asserted because the loop below indexes the children by row.
    ASSERT_EQ(buttons.size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i].label);
        const Entity b = buttons[i];
        EXPECT_EQ(*w.get<PauseAction>(b), rows[i].action);
        // The label is the button's first child, so the children's order is also the order of the
        // texts from top to bottom.
        EXPECT_EQ(ui_driver::text_of(w, t.children(b).front()), rows[i].label);
        expect_has<Interaction, BlocksClicks>(w, b, "button");
        // Tinted by the HUD alone: no menu colouring, not exempt from the HUD's.
        EXPECT_FALSE(w.has<MenuButton>(b) || w.has<NoFx>(b));
        expect_size(t.ui_box(b), {220, 44});
        // The numeric values of the actions are pinned apart from their order on the menu:
        // Settings stands third but has the value 3, while Log Out stands fourth with the value 2.
        // The casts make a failure print as a number.
        EXPECT_EQ(static_cast<int>(static_cast<std::uint8_t>(rows[i].action)), std::vector<int>({0, 1, 3, 2, 4})[i]);
    }

    // The backdrop is no world, and the HUD's own buttons beneath it take no press.
    const Entity bag = [&] {
        // The inventory button is picked by the window kind it opens, since the HUD has several
        // buttons of this type.
        for (auto [e, c] : w.query<Entity, const setup::CircleButton&>())
            if (c.kind == WindowKind::Inventory) return e;
        return Entity::null();
    }();
    ASSERT_FALSE(bag.is_null());
    t.click(bag);
    // After the click the pointer is put back on the button's centre, so that the hover is read at
    // exactly the spot where the button would react. The UI must claim the pointer there while the
    // button itself stays at None.
    t.cursor(t.centre_of(bag));
    EXPECT_TRUE(w.resource<UiHovered>().value);
    EXPECT_EQ(*w.get<Interaction>(bag), Interaction::None);
    EXPECT_FALSE(t.flags().inventory);
    EXPECT_TRUE(t.sent().empty());

    // Resume only clears the flag, and the overlay goes with it. The server hears nothing, since
    // the world was never left.
    t.ui.click("Resume");
    t.frame();
    EXPECT_FALSE(t.flags().pause);
    EXPECT_EQ(t.roots(), 0u);
    EXPECT_EQ(t.state(), AppState::Game);
    EXPECT_TRUE(t.sent().empty());
}

TEST(PauseMenu, CharactersLeavesTheWorldButKeepsTheConnection) {
    Paused t;
    t.ui.click("Characters");
    EXPECT_EQ(t.state(), AppState::Characters);
    const auto sent = t.sent();
    // Exactly one message may go out: a Logout beside LeaveWorld would end the session that the
    // character screen still needs.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<proto::client::LeaveWorld>(sent[0]));
    EXPECT_TRUE(t.world().resource<net::NetClient>().connected);
    EXPECT_EQ(t.roots(), 0u) << "gone with the game";
    // The flag has to fall along with the overlay. Left set, it would build the menu again on the
    // next entry into the game.
    EXPECT_FALSE(t.flags().pause);
}

TEST(PauseMenu, LogOutSaysLogoutOnceAndClosesTheConnection) {
    Paused t;
    t.ui.click("Log Out");
    EXPECT_EQ(t.state(), AppState::Intro);
    // The peer reads until the stream ends, so the comparison covers everything sent before the
    // close: a second logout or any trailing message would make the bytes longer.
    EXPECT_EQ(t.peer.read_to_end(), (testing_support::Bytes{0, 0, 0, 1, 0x2A}));
    EXPECT_FALSE(t.world().resource<net::NetClient>().connected);
}

TEST(PauseMenu, SettingsComesBackToTheGameWithoutTheMenu) {
    Paused t;
    t.ui.click("Settings");
    EXPECT_EQ(t.state(), AppState::Settings);
    // The return state is recorded on the way out, so that the settings screen leads back to the
    // game and not to a menu screen.
    EXPECT_EQ(t.world().resource<SettingsReturn>().state, AppState::Game);
    EXPECT_TRUE(t.sent().empty());
    t.enter();  // the settings screen's Back
    t.frame();
    // Coming back must not find the flag still set, or the menu would stand over the game again.
    EXPECT_FALSE(t.flags().pause);
    EXPECT_EQ(t.roots(), 0u);
}

TEST(PauseMenu, QuitSaysLogoutAndEndsTheProgramWhereItIs) {
    Paused t;
    // Held for several frames: one press, one request, one exit.
    t.ui.queue_press_on("Quit Game");
    // The button is held for five frames, so an action tied to the held state instead of the press
    // would send up to five logouts.
    for (int i = 0; i < 5; ++i) t.frame();
    t.ui.queue_release();
    t.frame();
    EXPECT_EQ(t.app.exit_code(), std::optional<int>(0));
    const auto sent = t.sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<proto::client::Logout>(sent[0]));
    // Quitting changes neither state nor flag: the program ends from where it stands, unlike Log
    // Out, which moves to the intro.
    EXPECT_EQ(t.state(), AppState::Game);
    EXPECT_TRUE(t.flags().pause);
    EXPECT_EQ(t.roots(), 1u);
}

TEST(PauseMenu, OfflineEveryButtonStillDoesItsLocalPart) {
    struct Row {
        const char* label;
        AppState state;
    };
    // Resume is left out because it sends nothing even when connected. Each row names the state in
    // which the button must end.
    for (const Row& r : {Row{"Characters", AppState::Characters}, Row{"Log Out", AppState::Intro},
                         Row{"Settings", AppState::Settings}, Row{"Quit Game", AppState::Game}}) {
        SCOPED_TRACE(r.label);
        // Every row needs a game of its own, as the buttons leave the game or end the program.
        Paused t;
        // Both ends are closed, the client's first, so no button can count on a connection or an
        // answer.
        t.world().resource_mut<net::NetClient>().disconnect();
        t.peer.close();
        t.ui.click(r.label);
        EXPECT_EQ(t.state(), r.state);
        // Quit Game is the one row that stays in Game, so that state doubles as its mark: an exit
        // code is expected there and in no other row.
        EXPECT_EQ(t.app.exit_code().has_value(), r.state == AppState::Game);
    }
}

// ------------------------------------------------------ change password ---

namespace {

struct PwDialog : HudGame {
    PwDialog() {
        // The menu widgets' field editing and button colouring, which the
        // whole program runs in every state.
        app.add_systems(Update, system("text_field_system", widgets::text_field_system()),
                        system("button_hover_system", widgets::button_hover_system));
        // The flag is set after the systems are added, so they already run in the frame that
        // builds the dialog.
        flags().pw_change = true;
        frame();
        frame();
    }
    std::size_t roots() { return all(With<pause::PwChangeRoot>{}).size(); }
    // The field is looked up anew on each call, because closing and reopening the dialog makes new
    // entities. A reference kept across a rebuild would no longer belong to the dialog on screen.
    template <class Marker>
    const TextField& field() {
        return *world().get<TextField>(one<Marker>());
    }
    ui_driver::HeadlessUi ui{app};
};

proto::ClientMessage pw_request(std::string old_pw, std::string new_pw) {
    return proto::client::ChangePassword{std::move(old_pw), std::move(new_pw)};
}

}  // namespace

TEST(PasswordDialogInGame, TreeAtTheHudScaleWithMaskedBoundedFields) {
    PwDialog t;
    for (int i = 0; i < 10; ++i) t.frame();
    ASSERT_EQ(t.roots(), 1u);
    World& w = t.world();
    const Entity root = t.one<pause::PwChangeRoot>();
    expect_has<Interaction, BlocksClicks, NoFx, ModalOverlay, world::GameEntity, MenuRoot>(w, root, "root");
    const auto kids = t.children(root);
    // The positions are fixed from here on: title, old password, new password, Submit, Cancel. The
    // assertion guards the indexing that follows.
    ASSERT_EQ(kids.size(), 5u);
    EXPECT_EQ(ui_driver::text_of(w, kids[0]), "Change Password");
    EXPECT_EQ(kids[1], t.one<pause::PwOldField>());
    EXPECT_EQ(kids[2], t.one<pause::PwNewField>());
    for (Entity f : {kids[1], kids[2]}) {
        EXPECT_EQ(w.get<TextField>(f)->max_len, 32u);
        EXPECT_EQ(w.get<TextField>(f)->mode, widgets::MODE_PASSWORD);
    }
    EXPECT_EQ(ui_driver::text_of(w, t.children(kids[1]).front()), "current password");
    EXPECT_EQ(ui_driver::text_of(w, t.children(kids[2]).front()), "new password");
    EXPECT_EQ(*w.get<PwAction>(kids[3]), PwAction::Submit);
    EXPECT_EQ(*w.get<PwAction>(kids[4]), PwAction::Cancel);
    for (Entity b : {kids[3], kids[4]}) {
        // The same width is checked in both units: 220 UI pixels in the box and 220 * 1.3 = 286
        // physical pixels in the computed node.
        expect_size(t.ui_box(b), {220, 40});
        EXPECT_NEAR(w.get<ComputedNode>(b)->size.x, 220 * 1.3f, 1e-3f);
        expect_has<BlocksClicks>(w, b, "button");
        EXPECT_FALSE(w.has<MenuButton>(b) || w.has<NoFx>(b));
    }

    // An empty field can be clicked by its placeholder text. Once something is typed the
    // placeholder is gone, so later steps use the entity or the marker.
    t.ui.click("current password");
    t.ui.type("secret");
    EXPECT_EQ(t.field<pause::PwOldField>().text, "secret");
    // The six letters show as six stars and a trailing underscore, while the component keeps the
    // plain text.
    EXPECT_EQ(ui_driver::text_of(w, t.children(kids[1]).front()), "******_");
    t.ui.type(std::string(40, 'x'));
    // Six typed bytes leave room for 26 of the forty x's: the excess is dropped and what was there
    // stays.
    EXPECT_EQ(t.field<pause::PwOldField>().text, "secret" + std::string(26, 'x')) << "32 bytes at most";
    EXPECT_TRUE(w.resource<world::input::KeyboardCaptured>().value) << "typing is no hot key";

    // In the game the HUD's tint alone colours the faces, the menu
    // buttons' colouring running beside it: hovered a fifth of the way to
    // white, pressed darker, back at rest.
    const Entity submit = kids[3];
    const glm::vec4 face = theme::BUTTON_FACE.to_srgba();
    t.cursor(t.centre_of(submit));
    for (int i = 0; i < 3; ++i) t.frame();
    const glm::vec4 hovered = w.get<BackgroundColor>(submit)->color.to_srgba();
    // For a face channel of 0.5 the hovered value is 0.5 + 0.5 * 0.22 = 0.61. Alpha is left out of
    // the comparison.
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(hovered[c], face[c] + (1 - face[c]) * 0.22f, 1e-4f);
    t.mouse(true);
    for (int i = 0; i < 3; ++i) t.frame();
    const glm::vec4 pressed = w.get<BackgroundColor>(submit)->color.to_srgba();
    // The pressed colour is taken from the resting face, not from the hovered one: 0.5 gives 0.35,
    // where darkening the hovered 0.61 would give 0.427.
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(pressed[c], face[c] * 0.7f, 1e-4f);
    t.mouse(false);
    t.cursor({5.0f, 5.0f});
    for (int i = 0; i < 3; ++i) t.frame();
    // The match is exact, so a hover and a press leave no residue in the colour at rest.
    EXPECT_EQ(w.get<BackgroundColor>(submit)->color, theme::BUTTON_FACE);
    EXPECT_EQ(w.get<BackgroundColor>(root)->color, Color::srgb(0, 0, 0, 0.6f)) << "the backdrop is never tinted";
}

TEST(PasswordDialogInGame, SubmitSendsWhatWasTypedOnEveryPressAndNothingIsLogged) {
    PwDialog t;
    // The capture starts before anything is typed, so it also sees what the fields log, not just
    // the request.
    testing_support::LogCapture log;
    // Empty fields are no reason to hold the request back: the client sends them as they are, once
    // per press.
    t.ui.click("Submit");
    t.ui.click("Submit");
    // Two requests, each the variant and two empty texts.
    const auto payloads = t.peer.sent_payloads(t.world().resource_mut<net::NetClient>());
    EXPECT_EQ(payloads, (std::vector<testing_support::Bytes>(2, {0x02, 0x00, 0x00})));

    t.ui.click("current password");
    // The blanks at both ends are part of the password and must arrive untrimmed.
    t.ui.type(" old pw ");
    t.ui.click("new password");
    t.ui.type("n3w-Pass");
    t.ui.click("Submit");
    const auto sent = t.sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], pw_request(" old pw ", "n3w-Pass"));
    EXPECT_TRUE(t.flags().pw_change) << "only the server's yes closes it";
    EXPECT_EQ(t.roots(), 1u);
    // The search text leaves out the outer blanks, so a trimmed copy in the log would be found as
    // well.
    EXPECT_EQ(log.count("old pw"), 0u);
    EXPECT_EQ(log.count("n3w-Pass"), 0u);

    // Cancel drops the focus, wherever it was, and the next dialog starts empty.
    t.click(t.one<pause::PwNewField>());
    EXPECT_TRUE(t.world().resource<TextFocus>().field);
    t.ui.click("Cancel");
    t.frame();
    EXPECT_FALSE(t.flags().pw_change);
    // The focus names an entity that goes with the dialog, so it has to be cleared on closing;
    // otherwise the keyboard would stay tied to a field that is gone.
    EXPECT_FALSE(t.world().resource<TextFocus>().field);
    EXPECT_EQ(t.roots(), 0u);
    t.flags().pw_change = true;
    t.frame();
    t.frame();
    // The typed text lives in the field components, so a rebuilt dialog must not carry over a
    // password from the one before.
    EXPECT_EQ(t.field<pause::PwOldField>().text, "");
    EXPECT_EQ(t.field<pause::PwNewField>().text, "");
}

// ------------------------------------------------------- modal overlays ---

namespace {

// The HUD in Game with the menu widgets' text fields, which do the typing.
struct Modal : HudGame {
    // No flag is set here, because each test chooses its own overlay. The single frame brings up
    // the HUD without one.
    Modal() {
        app.add_systems(Update, system("text_field_system", widgets::text_field_system()));
        frame();
    }
    // The overlay root a flag stands for, once built.
    std::optional<Entity> overlay() {
        // The loop serves only to take the first match; with no overlay it falls through to the
        // empty optional.
        for (Entity e : all(With<ModalOverlay>{})) return e;
        return std::nullopt;
    }
    ui_driver::HeadlessUi ui{app};
};

struct ModalCase {
    const char* name;
    // A pointer to a member lets one test body switch any of the flags, written as flags().*flag.
    bool HudFlags::*flag;
};
const ModalCase MODALS[] = {{"pause menu", &HudFlags::pause},
                            {"password dialog", &HudFlags::pw_change},
                            {"demolish confirmation", &HudFlags::demolish_confirm}};

}  // namespace

// While an overlay is up the window keys open nothing, and a window that
// opens anyway (by a server's answer, say) stands beneath it, out of reach.
TEST(ModalOverlays, StandAboveEveryWindowAndTheWindowKeysOpenNothing) {
    for (const ModalCase& m : MODALS) {
        SCOPED_TRACE(m.name);
        Modal t;
        t.flags().*m.flag = true;
        t.frame();
        t.frame();
        const std::optional<Entity> overlay = t.overlay();
        ASSERT_TRUE(overlay);
        EXPECT_EQ(t.world().get<GlobalZIndex>(*overlay)->value, pause::OVERLAY_Z);
        // I, E and K would set the three flags checked next. The character view keeps its own
        // active state outside the flags, so it is checked separately.
        for (KeyCode k : {KeyCode::KeyI, KeyCode::KeyE, KeyCode::KeyK, KeyCode::KeyQ}) t.tap(k);
        t.frame();
        EXPECT_FALSE(t.flags().inventory || t.flags().player || t.flags().skills);
        EXPECT_FALSE(t.world().resource<world::camera::CharView>().active);
        EXPECT_FALSE(t.window_of(WindowKind::Inventory));

        // Setting the flag directly goes round the keys, which the overlay has just been shown to
        // block.
        t.flags().inventory = true;
        t.frame();
        t.frame();
        const std::optional<Entity> bag = t.window_of(WindowKind::Inventory);
        ASSERT_TRUE(bag);
        const auto& order = t.world().resource<UiContext>().tree.draw_order();
        const auto& nodes = t.world().resource<UiContext>().nodes;
        // Later in the draw order means drawn on top. The entity is first mapped to its layout
        // node, since the order holds nodes and not entities.
        const auto at = [&](Entity e) { return std::find(order.begin(), order.end(), nodes.at(e)) - order.begin(); };
        EXPECT_LT(at(*bag), at(*overlay)) << "drawn beneath the overlay";
        t.cursor(t.centre_of(*bag));
        t.frame();
        EXPECT_EQ(*t.world().get<Interaction>(*bag), Interaction::None) << "and takes no pointer";
        // Both halves matter: None on the bag alone would also hold if the pointer had missed
        // everything, so the overlay must be the one that takes it.
        EXPECT_NE(*t.world().get<Interaction>(*overlay), Interaction::None);

        // Without an overlay the same keys work as ever.
        t.flags().*m.flag = false;
        t.frame();
        t.tap(KeyCode::KeyI);
        // The inventory is still open from the step above, so its key now closes it. Skills was
        // closed, so its key opens it: the keys toggle in both directions again.
        EXPECT_FALSE(t.flags().inventory);
        t.tap(KeyCode::KeyK);
        EXPECT_TRUE(t.flags().skills);
    }
}

// Escape in a focused field of the password dialog is its Cancel: the
// dialog goes, the focus with it, and nothing else closes or opens.
TEST(ModalOverlays, EscapeInAFocusedPasswordFieldCancelsTheDialog) {
    struct Case {
        const char* field;
        const char* placeholder;
    };
    for (const Case& c : {Case{"current", "current password"}, Case{"new", "new password"}}) {
        SCOPED_TRACE(c.field);
        Modal t;
        t.flags().pw_change = true;
        // The bag is opened beside the dialog as a second thing that Escape could close.
        t.flags().inventory = true;
        t.frame();
        t.frame();
        t.ui.click(c.placeholder);
        t.ui.type("secret");
        // Both conditions are asserted first: without the focus and the captured keyboard, Escape
        // would go to the game and the test would prove nothing about the field.
        ASSERT_TRUE(t.world().resource<TextFocus>().field);
        ASSERT_TRUE(t.world().resource<world::input::KeyboardCaptured>().value);
        t.ui.tap(KeyCode::Escape);
        t.frame();
        EXPECT_FALSE(t.flags().pw_change);
        EXPECT_FALSE(t.world().resource<TextFocus>().field);
        EXPECT_FALSE(t.overlay());
        EXPECT_TRUE(t.flags().inventory) << "one Escape, one thing closed";
        EXPECT_FALSE(t.flags().pause);
        EXPECT_TRUE(t.sent().empty()) << "nothing submitted";
        // The capture must end with the focus, or the hot keys would stay dead after the dialog
        // has gone.
        EXPECT_FALSE(t.world().resource<world::input::KeyboardCaptured>().value);
        // The next Escape is the game's again.
        t.ui.tap(KeyCode::Escape);
        // With the dialog gone, the same key reaches the game and closes the bag that the first
        // Escape spared.
        EXPECT_FALSE(t.flags().inventory);
    }
}

// A key in the frame in which a click focuses a field types into it and
// fires no hot key.
TEST(HudCaptureOrder, TheFrameThatFocusesAFieldKeepsItsKeysFromTheHotKeys) {
    struct Case {
        KeyCode code;
        const char* typed;
        bool HudFlags::*opens;
    };
    // Each case pairs the key with the letter it types and the flag it would set as a hot key, so
    // both effects of one press can be told apart.
    for (const Case& c : {Case{KeyCode::KeyI, "i", &HudFlags::inventory}, Case{KeyCode::KeyE, "e", &HudFlags::player},
                          Case{KeyCode::KeyK, "k", &HudFlags::skills}}) {
        SCOPED_TRACE(c.typed);
        Modal t;
        // A field of the game's own, under no overlay.
        Entity field;
        t.world()
            .commands()
            .spawn(ui::Node{.position_type = PositionType::Absolute, .left = Val::Px(600), .top = Val::Px(300)},
                   world::GameEntity{})
            .with_children([&](ChildSpawner& p) { field = widgets::spawn_text_field(p, "a note", 32, 0).id(); });
        // The spawn is only queued until the commands are applied. The two frames after that lay
        // the field out, so the press can find its place.
        t.world().apply_commands();
        t.frame();
        t.frame();
        ASSERT_FALSE(t.world().resource<world::input::KeyboardCaptured>().value) << "no field focused yet";
        // The click and the key are both queued before a single frame runs. The focus therefore
        // has to be settled before the hot keys look at the keyboard, or the letter would open its
        // window as well.
        t.ui.queue_press_on("a note");
        t.backend().push(KeyboardInput{c.code, LogicalKey::character(c.typed), ButtonState::Pressed, false});
        t.frame();
        t.ui.queue_release();
        t.backend().push(KeyboardInput{c.code, LogicalKey::character(c.typed), ButtonState::Released, false});
        t.frame();
        // One press types exactly one letter; its release in the next frame adds nothing.
        EXPECT_EQ(t.world().get<TextField>(field)->text, c.typed);
        EXPECT_FALSE(t.flags().*c.opens);
    }
}
