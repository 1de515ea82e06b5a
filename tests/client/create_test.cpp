// The character creation screen in the whole client headless, reached
// through the character list against a loopback peer: the first choices,
// locked classes, the look rows and what "Create" sends.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/screens_app.hpp"
#include "support/temp_dir.hpp"
#include "ui/screens/create.hpp"
#include "ui/screens/mod.hpp"

namespace {

using engine::Entity;
namespace ui = engine::ui;

class CreateTest : public ::testing::Test {
protected:
    // Logs in, waits until the list naming the unlocked classes has arrived, and only then opens
    // the screen. The last step takes the messages sent so far from the peer, so what a test reads
    // later was caused by that test. Callers wrap the call in ASSERT_NO_FATAL_FAILURE, since a
    // failed ASSERT in here returns from this helper alone.
    void enter(std::vector<std::string> unlocked = {}) {
        ASSERT_NO_FATAL_FAILURE(app.to_characters(peer, proto::server::LoginOk{{}, false, 5}));
        peer.send(proto::server::CharacterList{{}, 5, std::move(unlocked)});
        ASSERT_TRUE(app.frames_until([&] { return app.session().characters_rev == 2; }));
        app.ui.click("Create New");
        app.ui.frame(2);
        ASSERT_EQ(app.state(), AppState::CreateCharacter);
        (void)peer.sent(app.net());
    }
    // ASSERT needs a void function, so a missing button is reported with ADD_FAILURE and a default
    // colour is handed back.
    engine::Color class_bg(std::string_view name) {
        for (auto [b, bg] : app.world().query<const screens::ClassButton&, const ui::BackgroundColor&>())
            if (b.class_name == name) return bg.color;
        ADD_FAILURE() << name;
        return {};
    }
    engine::Color look_bg(std::uint8_t row, std::size_t option) {
        for (auto [b, bg] : app.world().query<const screens::LookButton&, const ui::BackgroundColor&>())
            if (b.row == row && b.option == option) return bg.color;
        ADD_FAILURE() << int(row) << " " << option;
        return {};
    }
    // Positions count within the row, in query order. Every framed swatch is returned, so a
    // comparison with one index also catches a second frame or none.
    std::vector<std::size_t> framed_swatches(std::uint8_t row) {
        std::vector<std::size_t> out;
        std::size_t i = 0;
        for (auto [t, border] : app.world().query<const screens::TintButton&, const ui::BorderColor&>()) {
            if (t.row != row) continue;
            if (border.color == widgets::button_pressed()) out.push_back(i);
            ++i;
        }
        return out;
    }
    // A swatch is found by its place in its row; it has no text.
    void click_swatch(std::uint8_t row, std::size_t index) {
        std::size_t i = 0;
        for (auto [e, t] : app.world().query<Entity, const screens::TintButton&>()) {
            // i++ is reached for buttons of the wanted row alone, so index counts within that row:
            // for (1, 6) six buttons of row 1 pass and the seventh is clicked.
            if (t.row != row || i++ != index) continue;
            const auto* node = app.world().get<ui::ComputedNode>(e);
            ASSERT_NE(node, nullptr);
            // Aims at the middle of the node, half its size on from position.
            app.ui.click_at(node->position + node->size * 0.5f);
            return;
        }
        ADD_FAILURE() << "no swatch " << index;
    }
    void name(std::string_view text) {
        app.ui.click("character name");
        app.ui.type(text);
    }

    // The order of these members matters: cwd_ is built from dir_'s path, and destruction runs
    // backwards, so app goes first and the directory last.
    testing_support::TempDir dir_;
    testing_support::ScopedCwd cwd_{dir_.path()};
    fixture::Peer peer;
    fixture::ScreensApp app;
};

TEST_F(CreateTest, TheFirstVisitChoosesAMaleWarriorWithNothingElse) {
    ASSERT_NO_FATAL_FAILURE(enter({"Rogue", "Priest"}));
    EXPECT_EQ(app.session().create_class, "Warrior");
    EXPECT_EQ(app.session().create_look.body, "m");
    EXPECT_EQ(class_bg("Warrior"), widgets::button_pressed());
    // Rogue is unlocked here, so the plain colour means not chosen rather than locked.
    EXPECT_EQ(class_bg("Rogue"), widgets::button_color());
    for (std::uint8_t row = 0; row < 4; ++row) {
        SCOPED_TRACE(int(row));
        EXPECT_EQ(look_bg(row, 0), widgets::button_pressed());
        EXPECT_EQ(look_bg(row, 1), widgets::button_color());
    }
    EXPECT_EQ(framed_swatches(0), std::vector<std::size_t>{0});
    EXPECT_EQ(framed_swatches(1), std::vector<std::size_t>{0});
    EXPECT_TRUE(ui_driver::find_text(app.world(), "Characters: 0/5"));
}

TEST_F(CreateTest, LockedClassesAreFadedAndRefuseToBeChosen) {
    ASSERT_NO_FATAL_FAILURE(enter());
    EXPECT_FLOAT_EQ(class_bg("Rogue").linear.a, 0.35f);
    EXPECT_FLOAT_EQ(class_bg("Priest").linear.a, 0.35f);
    app.ui.click("Rogue");
    EXPECT_EQ(app.session().create_class, "Warrior");
    EXPECT_EQ(app.session().notice, "Rogue is locked — this server needs a Tavern.");

    // A choice made while the class was open is refused once it is locked.
    app.session().create_class = "Priest";
    // Setting the session directly goes round the button's own refusal, so the check made by
    // Create is reached. The frame lets the screen show the changed choice.
    app.ui.frame();
    EXPECT_TRUE(ui_driver::find_text(app.world(), "Locked — needs a Chapel on this server"));
    name("Hero");
    app.ui.click("Create");
    EXPECT_EQ(app.session().notice, "Pick an unlocked class.");
    EXPECT_TRUE(peer.sent(app.net()).empty());
}

TEST_F(CreateTest, FemaleClearsTheBeardAndDisablesIt) {
    ASSERT_NO_FATAL_FAILURE(enter());
    // A beard has to be chosen first, or the empty string after Female would prove nothing.
    app.ui.click("Beard");
    EXPECT_EQ(app.session().create_look.beard, "beard");
    app.ui.click("Female");
    EXPECT_EQ(app.session().create_look.body, "f");
    EXPECT_EQ(app.session().create_look.beard, "");
    app.ui.frame();
    // Row 3 is the beard row and option 1 its Beard button; the frame before this lets the colours
    // follow the new body.
    EXPECT_FLOAT_EQ(look_bg(3, 1).linear.a, 0.3f);
    app.ui.click("Beard");
    EXPECT_EQ(app.session().create_look.beard, "") << "the beard row ignores presses";
    app.ui.click("Male");
    EXPECT_EQ(app.session().create_look.beard, "") << "Male restores nothing";
}

TEST_F(CreateTest, CreateSendsTheNameClassAndLookExactly) {
    ASSERT_NO_FATAL_FAILURE(enter({"Rogue"}));
    app.ui.click("Create");
    EXPECT_TRUE(peer.sent(app.net()).empty()) << "no name, nothing sent";

    name("  ");
    app.ui.click("Rogue");
    app.ui.click("Female");
    app.ui.click("Long");
    ASSERT_NO_FATAL_FAILURE(click_swatch(0, 1));
    ASSERT_NO_FATAL_FAILURE(click_swatch(1, 6));
    app.ui.click("Create");
    app.ui.click("Create");
    // Swatch 1 of row 0 and swatch 6 of row 1 must arrive as these two colours, in that order; the
    // beard stays empty because none was chosen.
    const proto::CharLook look{"f", "hair_long", "", "", {1.12f, 1.06f, 0.98f}, {0.35f, 0.5f, 0.95f}};
    const proto::ClientMessage sent = proto::client::CreateCharacter{"  ", "Rogue", look};
    // The whole list is compared, so any other message sent since the last read would fail it. No
    // reply has come yet, hence the second press repeats the first message.
    EXPECT_EQ(peer.sent(app.net()), (std::vector<proto::ClientMessage>{sent, sent}))
        << "a name of spaces is the server's to refuse; each press asks";
    EXPECT_EQ(app.state(), AppState::CreateCharacter);
    EXPECT_EQ(framed_swatches(0), std::vector<std::size_t>{1});

    // The screen closes on the server's answer, not on the press; on coming back the class is kept
    // and the name is empty.
    peer.send(proto::server::CreateCharacterOk{});
    ASSERT_TRUE(app.frames_until([&] { return app.state() == AppState::Characters; }));
    app.ui.click("Create New");
    app.ui.frame();
    EXPECT_EQ(app.session().create_class, "Rogue") << "the choices stay for the next visit";
    EXPECT_EQ(app.field<screens::CharNameField>().text, "");
}

// The screen as the program runs it: its preview stage is built on entering,
// the panel shows the stage's image, and leaving takes the stage away.
TEST_F(CreateTest, ThePreviewStageStandsWhileTheScreenIsUp) {
    ASSERT_NO_FATAL_FAILURE(enter());
    const auto& stage = app.world().resource<screens::CreateStage>();
    ASSERT_TRUE(stage.image);
    const Entity panel = app.the<screens::CreatePreviewImage>();
    EXPECT_EQ(app.world().get<ui::ImageNode>(panel)->image, stage.image);
    EXPECT_TRUE(app.world().query<Entity>(engine::With<screens::CreatePreviewEntity>{}).first().has_value());
    // Leaving must drop both the image handle and the tagged entities, otherwise a visit would
    // leave its stage behind.
    app.ui.click("Back");
    app.ui.frame();
    EXPECT_EQ(app.state(), AppState::Characters);
    EXPECT_FALSE(app.world().resource<screens::CreateStage>().image);
    EXPECT_FALSE(app.world().query<Entity>(engine::With<screens::CreatePreviewEntity>{}).first().has_value());
}

}  // namespace
