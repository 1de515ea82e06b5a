// The HUD's chat: the newest hundred lines, the chat bar that Enter opens,
// sends from and closes, the focus and keyboard it holds while open, the
// wheel over the open chat with pinning to the newest line, and the
// scrollbar's thumb.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/hud_game.hpp"
#include "theme.hpp"
#include "ui/hud/chat.hpp"
#include "ui/hud/hud_state.hpp"
#include "ui/hud/setup.hpp"
#include "ui/widgets.hpp"

using namespace engine;
using namespace engine::ui;
using namespace hud;
using hud::chat::ChatLine;
using testing_support::HudGame;

namespace {

// The HUD in Game with the menu widgets' text fields, which do the typing.
class ChatGame : public HudGame {
public:
    // The text field system is registered before the first frame, so every later frame, including
    // those inside type(), can turn key presses into text in the focused field.
    ChatGame() {
        app.add_systems(Update, system("text_field_system", widgets::text_field_system()));
        frame();
    }

    // Queues the press and its release without running a frame, so the caller decides which keys
    // fall into the same frame. ClosingGivesTheKeyboardBack relies on this to deliver Enter and
    // Escape together.
    void press(KeyCode code, LogicalKey key) {
        backend().push(KeyboardInput{code, key, ButtonState::Pressed, false});
        backend().push(KeyboardInput{code, key, ButtonState::Released, false});
    }
    void enter_key() { press(KeyCode::Enter, LogicalKey::key(NamedKey::Enter)); }
    void escape() { press(KeyCode::Escape, LogicalKey::key(NamedKey::Escape)); }
    // One frame per key, as a player types.
    void type(const std::string& text) {
        // The text comes from the logical key. The physical code matters only for 'i', which has
        // to be the real KeyI because that is also the inventory's hot key; every other letter is
        // sent as KeyH.
        for (char c : text) {
            if (c == ' ')
                press(KeyCode::Space, LogicalKey::key(NamedKey::Space));
            else
                press(c == 'i' ? KeyCode::KeyI : KeyCode::KeyH, LogicalKey::character(std::string(1, c)));
            frame();
        }
    }
    // Positive notches scroll up towards older lines and lower the offset, negative ones scroll
    // down. It runs its own frame, so offset() can be read straight afterwards.
    void wheel(float notches) {
        backend().push(MouseWheel{MouseScrollUnit::Line, 0.0f, notches});
        frame();
    }

    // What the bar draws, which is not the same as its value: the placeholder when empty, or the
    // typed text with a trailing "_". field_text() gives the bare value.
    std::string input_text() { return world().get<Text>(one<hud::setup::ChatInputText>())->text; }
    float input_alpha() { return world().get<TextColor>(one<hud::setup::ChatInputText>())->color.to_srgba().a; }
    bool bar_shown() { return world().get<Node>(one<ChatBar>())->display == Display::Flex; }
    std::string field_text() { return world().get<TextField>(one<ChatBar>())->text; }
    // Reads the log column's children in order, top to bottom, and skips those without a ChatLine.
    std::vector<std::string> lines() {
        std::vector<std::string> out;
        for (Entity e : children(one<ChatLogText>()))
            if (world().has<ChatLine>(e)) out.push_back(world().get<Text>(e)->text);
        return out;
    }
    // Measured from the top of the content: 0 shows the oldest line, max_offset() the newest.
    float offset() { return world().get<ScrollPosition>(one<ChatLogText>())->offset.y; }
    // Comes from the last layout, so after lines are added it is out of date until a frame has
    // laid them out.
    float max_offset() { return world().get<ComputedNode>(one<ChatLogText>())->ui_scroll_range().y; }
    bool pinned() { return world().resource<ChatPinned>().value; }
    // Appends to whatever the log already holds and numbers from 1 on each call.
    void fill_log(int n) {
        auto& log = world().resource_mut<ChatLog>().entries;
        for (int i = 1; i <= n; ++i) log.push_back({"P" + std::to_string(i), "line " + std::to_string(i), 0});
        frame();
        frame();  // laid out with the lines
    }
    // The flag, the bar's display, the text focus and the keyboard capture have to change
    // together. A capture left behind by a hidden bar would keep hot keys from the game.
    void expect_closed() {
        EXPECT_FALSE(flags().chat_open);
        EXPECT_FALSE(bar_shown());
        EXPECT_FALSE(world().resource<TextFocus>().field);
        EXPECT_FALSE(world().resource<world::input::KeyboardCaptured>().value);
    }
};

// The complete list of messages expected, so a second copy or any other message fails the
// comparison as well.
std::vector<proto::ClientMessage> said(const std::string& text) { return {proto::client::Chat{text}}; }

}  // namespace

TEST(HudChat, ShowsTheNewestHundredLinesOldestFirst) {
    ChatGame t;
    auto& log = t.world().resource_mut<ChatLog>().entries;
    // With Knight's line the log holds 150 entries. The newest hundred are entries 51 to 150, so
    // P51 comes first.
    for (int i = 1; i <= 149; ++i) log.push_back({"P" + std::to_string(i), "line " + std::to_string(i), 0});
    log.push_back({"Knight", "hi", 0});
    t.frame();
    auto lines = t.lines();
    ASSERT_EQ(lines.size(), 100u);
    EXPECT_EQ(lines.front(), "P51: line 51");
    EXPECT_EQ(lines.back(), "Knight: hi");
    const Entity first = t.all(With<ChatLine>{}).front();
    EXPECT_EQ(t.world().get<TextFont>(first)->font_size, 13.0f);

    // Rebuilt whole on a change, the server's notices like any other line.
    t.world().resource_mut<ChatLog>().entries = {{"[SERVER]", "Password changed.", 0}};
    t.frame();
    EXPECT_EQ(t.lines(), std::vector<std::string>{"[SERVER]: Password changed."});
    // Counts over the whole world and not just the column's children, so old lines that were
    // detached but never despawned would show up here.
    EXPECT_EQ(t.all(With<ChatLine>{}).size(), 1u) << "the old lines are gone";
}

TEST(HudChat, EnterOpensSendsAndStaysOpen) {
    ChatGame t;
    t.expect_closed();
    t.enter_key();
    t.frame();
    EXPECT_TRUE(t.flags().chat_open);
    EXPECT_TRUE(t.bar_shown());
    EXPECT_EQ(t.input_text(), "Say something...");
    EXPECT_FLOAT_EQ(t.input_alpha(), 0.4f) << "the placeholder is dimmed";
    EXPECT_EQ(t.world().resource<TextFocus>().field, t.one<ChatBar>());
    EXPECT_TRUE(t.world().resource<world::input::KeyboardCaptured>().value);
    EXPECT_TRUE(t.sent().empty()) << "the Enter that opens does not send";

    // The text includes an i on purpose: if the bar did not hold the keyboard, that key would open
    // the inventory.
    t.type("h i");
    // The underscore is only drawn. The message sent below is "h i" without it.
    EXPECT_EQ(t.input_text(), "h i_");
    EXPECT_EQ(t.world().get<TextColor>(t.one<hud::setup::ChatInputText>())->color, theme::TEXT)
        << "what is typed shows in full";
    EXPECT_FALSE(t.flags().inventory) << "the typed i is no hot key";

    // Enter on a line with text sends it, empties the field and keeps the chat open; on an empty
    // line it closes the chat, as the next test checks.
    t.enter_key();
    t.frame();
    EXPECT_EQ(t.sent(), said("h i")) << "as typed";
    EXPECT_TRUE(t.flags().chat_open);
    EXPECT_TRUE(t.bar_shown());
    EXPECT_EQ(t.field_text(), "");
    EXPECT_EQ(t.input_text(), "Say something...");
    EXPECT_FLOAT_EQ(t.input_alpha(), 0.4f) << "dimmed again once emptied";
}

// Every way of closing leaves the keyboard to the game: I then opens the
// inventory, and the chat opens again empty.
TEST(HudChat, ClosingGivesTheKeyboardBack) {
    struct Case {
        const char* name;
        std::string typed;
        bool enter, escape;
        std::vector<proto::ClientMessage> sent;
    };
    // Only Enter sends, so Escape alone drops the typed "hi". With both keys in one frame the line
    // is sent once and the chat still ends up closed.
    const Case cases[] = {
        {"Enter on an empty line", "", true, false, {}},
        {"Escape", "hi", false, true, {}},
        {"Enter and Escape in one frame", "hi", true, true, said("hi")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ChatGame t;
        t.enter_key();
        t.frame();
        t.type(c.typed);
        if (c.enter) t.enter_key();
        if (c.escape) t.escape();
        t.frame();
        EXPECT_EQ(t.sent(), c.sent);
        t.expect_closed();
        EXPECT_FALSE(t.flags().pause) << "the Escape that closes the chat does nothing more";
        EXPECT_EQ(t.field_text(), "");

        // The same key that was plain text while the bar was open has to work as a hot key again
        // now.
        t.tap(KeyCode::KeyI);
        EXPECT_TRUE(t.flags().inventory);
        // Reopening must show the placeholder, which proves that no text was carried over from
        // before the close.
        t.enter_key();
        t.frame();
        EXPECT_EQ(t.input_text(), "Say something...");
    }
}

TEST(HudChat, EnterTakesTheFocusFromAnotherField) {
    ChatGame t;
    const Entity other = t.world().spawn(Node{}, TextField{"", "", 20, 0});
    // Sets the focus directly, as if the player had been typing in the other field when Enter
    // came.
    t.world().resource_mut<TextFocus>().field = other;
    t.enter_key();
    t.frame();
    EXPECT_TRUE(t.flags().chat_open);
    EXPECT_EQ(t.world().resource<TextFocus>().field, t.one<ChatBar>());
    // A click elsewhere cannot keep it for more than a frame.
    t.world().resource_mut<TextFocus>().field = other;
    t.frame();
    EXPECT_EQ(t.world().resource<TextFocus>().field, t.one<ChatBar>());
}

TEST(HudChat, ScrollSteps) {
    // The arguments are offset, notches and largest offset, and a notch is 48 px: 300 - 48 = 252
    // and 300 + 48 = 348. Results are held within the range: 20 - 48 = -28 becomes 0, and 480 +
    // 144 = 624 becomes 500.
    EXPECT_EQ(chat::scrolled(300, 1, 500), 252);
    EXPECT_EQ(chat::scrolled(300, -1, 500), 348);
    EXPECT_EQ(chat::scrolled(20, 1, 500), 0);
    EXPECT_EQ(chat::scrolled(480, -3, 500), 500);
}

// The wheel works only on the open chat under the pointer; the view follows
// the newest line until scrolled away, and again once back at the bottom or
// closed.
TEST(HudChat, TheWheelScrollsTheOpenChatUnderThePointer) {
    ChatGame t;
    t.fill_log(60);
    // Taken before any further line arrives. The later checks compare against this value to tell a
    // view that stayed put from one that followed the growing content.
    const float max = t.max_offset();
    ASSERT_GT(max, 200.0f);
    EXPECT_FLOAT_EQ(t.offset(), max) << "pinned to the newest line";

    t.cursor(t.centre_of(t.one<ChatBox>()));
    t.wheel(1);
    EXPECT_FLOAT_EQ(t.offset(), max) << "closed";

    t.enter_key();
    t.frame();
    t.cursor({1500.0f, 300.0f});
    t.wheel(1);
    EXPECT_FLOAT_EQ(t.offset(), max) << "off the box";

    t.cursor(t.centre_of(t.one<ChatBox>()));
    t.wheel(1);
    EXPECT_FLOAT_EQ(t.offset(), max - 48.0f);
    EXPECT_FALSE(t.pinned());
    // A new line leaves the view where it is.
    t.world().resource_mut<ChatLog>().entries.push_back({"Ann", "more", 0});
    // The first frame picks up the new entry and the second lays it out; only then has the largest
    // offset grown.
    t.frame();
    t.frame();
    EXPECT_FLOAT_EQ(t.offset(), max - 48.0f);
    EXPECT_GT(t.max_offset(), max);

    // Ten notches are 480 px, more than the way back to the bottom, so the offset stops at the new
    // maximum and the view is pinned again.
    t.wheel(-10);
    EXPECT_TRUE(t.pinned());
    EXPECT_FLOAT_EQ(t.offset(), t.max_offset());
    t.wheel(100);
    EXPECT_EQ(t.offset(), 0.0f) << "never above the top";

    // The view is at the very top here, so closing has to pin it by itself and not because it
    // already stood at the newest line.
    t.escape();
    t.frame();
    t.frame();
    EXPECT_TRUE(t.pinned()) << "closing pins";
    t.frame();
    EXPECT_FLOAT_EQ(t.offset(), t.max_offset());
}

TEST(HudChat, ThumbGeometry) {
    // A thumb is height, then top. The height is the track times the visible share: 200 * 100 /
    // 400 = 50. The top spreads the scroll range over the rest of the track: (200 - 50) * 150 /
    // 300 = 75. With 5000 px of content the height would be 4, so the minimum of 16 applies, but
    // never more than the track itself, as the 10 px track shows. A track of 0 gives a thumb of 0.
    const struct {
        float visible, content, track, offset;
        chat::Thumb thumb;
    } cases[] = {
        {100, 400, 200, 150, {50, 75}}, {100, 400, 200, 0, {50, 0}},  {100, 400, 200, 300, {50, 150}},
        {100, 5000, 200, 0, {16, 0}},   {100, 400, 10, 150, {10, 0}},  // a short track: the whole track
        {100, 400, 0, 150, {0, 0}},                                    // not laid out yet
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.track);
        EXPECT_EQ(chat::thumb(c.visible, c.content, c.track, c.offset), c.thumb);
    }
}

TEST(HudChat, TheScrollbarShowsOnTheOpenHoveredChatWithSomethingToScroll) {
    ChatGame t;
    const Entity track = t.one<ChatScrollTrack>();
    auto shown = [&] { return t.world().get<Node>(track)->display == Display::Flex; };
    t.world().resource_mut<ChatLog>().entries.push_back({"Ann", "one line", 0});
    t.enter_key();
    t.cursor(t.centre_of(t.one<ChatBox>()));
    t.frame();
    EXPECT_TRUE(t.flags().chat_open);
    EXPECT_FALSE(shown()) << "nothing to scroll";

    // Lines that arrive under the pointer unpin the view; these come while
    // the chat is closed, so it opens at the newest line.
    t.escape();
    // The pointer leaves before the lines arrive and returns only once Enter is queued.
    t.cursor({1500.0f, 300.0f});
    t.fill_log(60);
    t.enter_key();
    t.cursor(t.centre_of(t.one<ChatBox>()));
    t.frame();
    EXPECT_TRUE(shown());
    EXPECT_FLOAT_EQ(t.offset(), t.max_offset());
    // Two notches move the view 96 px up, so the thumb should touch neither end of the track.
    t.wheel(2);
    t.frame();  // the thumb follows the laid-out track
    const auto& column = *t.world().get<ComputedNode>(t.one<ChatLogText>());
    const float track_height = t.world().get<ComputedNode>(track)->ui_size().y;
    // The expected thumb comes from the same function, fed with the laid-out sizes. This checks
    // that the nodes receive its result; ThumbGeometry checks the arithmetic.
    const chat::Thumb want =
        chat::thumb(column.ui_visible_size().y, column.ui_content_size().y, track_height, t.offset());
    const Node& thumb = *t.world().get<Node>(t.one<ChatScrollThumb>());
    EXPECT_FLOAT_EQ(thumb.height.value, want.height);
    EXPECT_FLOAT_EQ(thumb.top.value, want.top);
    EXPECT_GT(want.top, 0.0f);
    EXPECT_LT(want.top + want.height, track_height) << "scrolled up from the bottom";

    // Moving the cursor runs a frame of its own, which is why the display can be read at once.
    t.cursor({1500.0f, 300.0f});
    EXPECT_FALSE(shown()) << "pointer off the chat";
}

// ------------------------------------------------------------ long lines ---

TEST(HudChat, ALineIsCutToItsBoundWithAnEllipsis) {
    // "Ann: " takes five code points of the bound, because the sender and the separator count
    // towards it.
    const std::string cap(chat::LINE_MAX_CODE_POINTS - 5, 'x');  // with "Ann: ", exactly the bound
    struct Case {
        const char* what;
        std::string sender, text, shown;
    };
    const std::string euro = "\xE2\x82\xAC";  // one code point of three bytes
    std::string euros;
    // As many code points as the bound allows, so the "Ann: " prefix pushes the line five over it.
    // Cutting by bytes could split a three-byte character and leave invalid UTF-8.
    for (std::size_t i = 0; i < chat::LINE_MAX_CODE_POINTS; ++i) euros += euro;
    // The ellipsis comes on top of the bound: a cut line keeps LINE_MAX_CODE_POINTS code points
    // and then gains one more. A long sender can use up the whole bound, and then nothing of the
    // text is shown.
    const Case cases[] = {
        {"short", "Ann", "hi", "Ann: hi"},
        {"exactly the bound", "Ann", cap, "Ann: " + cap},
        {"one more", "Ann", cap + "y", "Ann: " + cap + "\xE2\x80\xA6"},
        {"cut between code points", "Ann", euros, "Ann: " + euros.substr(0, (chat::LINE_MAX_CODE_POINTS - 5) * 3) + "\xE2\x80\xA6"},
        {"a sender past the bound", std::string(chat::LINE_MAX_CODE_POINTS + 3, 's'), "hi",
         std::string(chat::LINE_MAX_CODE_POINTS, 's') + "\xE2\x80\xA6"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(chat::line_text({c.sender, c.text, 0}), c.shown) << c.what;
}

TEST(HudChat, AMegabyteLineShowsCutAndCostsLittleWhileTheLogKeepsIt) {
    ChatGame t;
    std::string huge;
    while (huge.size() < 1'000'000) huge += "spam spam ";
    t.world().resource_mut<ChatLog>().entries.push_back({"Bot", huge, 0});
    t.frame();
    t.frame();
    const auto lines = t.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].ends_with("\xE2\x80\xA6"));
    // UTF-8 needs at most four bytes per code point, and the ellipsis adds three.
    EXPECT_LE(lines[0].size(), chat::LINE_MAX_CODE_POINTS * 4 + 3);
    EXPECT_EQ(t.world().resource<ChatLog>().entries.back().text, huge) << "the log keeps the whole entry";
    // The message alone is at least a million bytes, so this fails if the full text reaches the
    // UI.
    EXPECT_LT(t.world().resource<UiContext>().text_bytes(), std::size_t{1'000'000});
}
