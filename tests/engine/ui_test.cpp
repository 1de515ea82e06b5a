// UI nodes as entities in a headless App: picking, interaction states,
// cursor-over, scrolling, text and scale, frame by frame.
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "engine/app/app.hpp"
#include "engine/ecs/world.hpp"
#include "engine/platform/platform_plugin.hpp"
#include "engine/ui/ui.hpp"

using namespace engine;
using namespace engine::ui;

namespace {

// An absolute path, so the tests that measure or draw text need this font installed there. Each Ui
// hands it to UiPlugin.
constexpr const char* kFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// Absolute placement keeps a box out of its siblings' flow, so tests can work out its edges by
// hand. left and top count from the parent: box(20, 20, 40, 40) inside a parent at (100, 100)
// covers 120..160 on both axes.
ui::Node box(float left, float top, float w, float h) {
    ui::Node n;
    n.position_type = PositionType::Absolute;
    n.left = Val::Px(left);
    n.top = Val::Px(top);
    n.width = Val::Px(w);
    n.height = Val::Px(h);
    return n;
}

// Each test builds its own App, so entities, queued events and the shaping counters in UiContext
// start fresh. Expected positions lean on the 800 by 600 window given here, such as its centre at
// (400, 300).
struct Ui {
    App app;
    Ui() {
        app.add_plugins(PlatformPlugin::headless_with({"t", {800, 600}, WindowMode::Windowed, true, true}),
                        UiPlugin{kFont});
        // One update runs before a test spawns anything, so every frame a test counts comes after
        // the app's first one.
        app.update();
    }
    World& w() { return app.world(); }
    // The dereference holds because the constructor picked the headless platform.
    HeadlessBackend& backend() { return *w().resource<Platform>().headless(); }

    // Spawns the node with its components and then attaches it; a null parent leaves it a root.
    // Call order matters to the picking tests, since of overlapping roots with equal z the later
    // one takes the pointer.
    template <class... Cs>
    Entity node(Entity parent, ui::Node n, Cs&&... cs) {
        Entity e = w().spawn(std::move(n), std::forward<Cs>(cs)...);
        if (!parent.is_null()) w().add_child(parent, e);
        return e;
    }
    // This and the two helpers below just queue an event. Nothing reacts until frame() runs, so
    // several events can be made to fall within one frame.
    void move(float x, float y) { backend().push(CursorMoved{{x, y}}); }
    void press() { backend().push(MouseButtonInput{MouseButton::Left, ButtonState::Pressed}); }
    void release() { backend().push(MouseButtonInput{MouseButton::Left, ButtonState::Released}); }
    void frame() { app.update(); }
    // Lays out, then lets the pointer at (x, y) be seen.
    void hover(float x, float y) {
        // A node spawned since the last update has no laid-out box yet, so a pointer event without
        // this frame could be tested against nothing.
        frame();
        move(x, y);
        frame();
    }
    // Dereferences the component, so ask this of nodes spawned with an Interaction.
    Interaction state(Entity e) { return *w().get<Interaction>(e); }
    // Returns a reference into the world. A value to be compared across frames is copied out
    // first, as a_width and before are in the text test.
    const ComputedNode& computed(Entity e) { return *w().get<ComputedNode>(e); }
};

// Passed as the parent, it makes a root. The frame-by-frame test also keeps it in the place of
// despawned nodes.
const Entity none = Entity::null();

}  // namespace

TEST(UiPicking, SlotInsideWindowHoversBothAndPlainNodesLetThePointerThrough) {
    Ui ui;
    Entity window = ui.node(none, box(100, 100, 300, 300), Interaction::None);
    Entity slot = ui.node(window, box(20, 20, 40, 40), Interaction::None);
    ui.node(slot, box(0, 0, 40, 40), BackgroundColor{Color::white()});  // an icon without interaction
    Entity other = ui.node(none, box(500, 100, 50, 50), Interaction::None);

    // The window covers 100..400 and the slot 120..160 on both axes, so the point is in both, and
    // under the icon too. The slot does not take the hover away from its ancestor, and the icon,
    // having no Interaction, takes it from neither.
    ui.hover(130, 130);
    EXPECT_EQ(ui.state(slot), Interaction::Hovered);
    EXPECT_EQ(ui.state(window), Interaction::Hovered);
    EXPECT_EQ(ui.state(other), Interaction::None);

    // Outside the slot's 120..160 but still inside the window's 100..400.
    ui.move(300, 300);
    ui.frame();
    EXPECT_EQ(ui.state(slot), Interaction::None);
    EXPECT_EQ(ui.state(window), Interaction::Hovered);

    // Leaving the window has to clear the hover by itself, because no further move event comes to
    // do it.
    ui.backend().push(CursorLeft{});
    ui.frame();
    EXPECT_EQ(ui.state(window), Interaction::None);
}

TEST(UiPicking, IgnoredAndHiddenNodesDoNotTakeThePointer) {
    Ui ui;
    Entity slot = ui.node(none, box(100, 100, 40, 40), Interaction::None);
    // The label covers its parent slot exactly and lies on top of it, so the slot can be hovered
    // only if the label is passed over.
    Entity label = ui.node(slot, box(0, 0, 40, 40), Interaction::None, IgnorePointer{});
    ui::Node hidden_style = box(100, 100, 40, 40);
    hidden_style.display = Display::None;
    // Same rectangle as the slot and spawned later, so it would win the pointer if Display::None
    // did not take it out of picking.
    Entity hidden = ui.node(none, hidden_style, Interaction::None);

    ui.hover(110, 110);
    EXPECT_EQ(ui.state(slot), Interaction::Hovered);
    EXPECT_EQ(ui.state(label), Interaction::None);
    EXPECT_EQ(ui.state(hidden), Interaction::None);
}

TEST(UiPicking, ModalOverlayBlocksEverythingBeneath) {
    Ui ui;
    Entity under = ui.node(none, box(100, 100, 100, 100), Interaction::None);
    // A later root without interaction does not block...
    ui.node(none, box(0, 0, 800, 600), BackgroundColor{Color::black()});
    ui.hover(150, 150);
    EXPECT_EQ(ui.state(under), Interaction::Hovered);

    // ...a modal overlay does, while its own buttons still work.
    Entity overlay = ui.node(none, box(0, 0, 800, 600), ModalOverlay{});
    Entity dialog_button = ui.node(overlay, box(300, 300, 100, 40), Interaction::None);
    // The pointer stays where it is, so the new overlay alone has to end the hover. One frame lays
    // the overlay out and the next is sure to pick against that layout.
    ui.frame();
    ui.frame();
    EXPECT_EQ(ui.state(under), Interaction::None);
    // Inside the button's 300..400 by 300..340. As a child of the overlay it lies above what does
    // the blocking.
    ui.move(310, 310);
    ui.frame();
    EXPECT_EQ(ui.state(dialog_button), Interaction::Hovered);
    EXPECT_EQ(ui.state(under), Interaction::None);
}

TEST(UiPicking, GlobalZIndexDecidesOverSpawnOrder) {
    Ui ui;
    // Spawned first, this node would be lowest by spawn order; the 50 lifts it over middle. The
    // layer is spawned last and would be topmost, but its -10 puts it beneath both.
    Entity top = ui.node(none, box(0, 0, 100, 100), Interaction::None, GlobalZIndex{50});
    Entity middle = ui.node(none, box(0, 0, 100, 100), Interaction::None);
    Entity layer = ui.node(none, box(0, 0, 800, 600), Interaction::None, GlobalZIndex{-10});
    ui.hover(50, 50);
    EXPECT_EQ(ui.state(top), Interaction::Hovered);
    EXPECT_EQ(ui.state(middle), Interaction::None);
    // Only the layer reaches this point, which shows that a negative index lowers a node without
    // taking it out of picking.
    ui.move(500, 500);
    ui.frame();
    EXPECT_EQ(ui.state(layer), Interaction::Hovered);
    EXPECT_EQ(ui.state(top), Interaction::None);
}

TEST(UiPicking, PressedLastsUntilReleaseEvenOffTheNode) {
    Ui ui;
    Entity button = ui.node(none, box(100, 100, 100, 40), Interaction::None);
    Entity other = ui.node(none, box(400, 100, 100, 40), Interaction::None);
    ui.hover(120, 120);
    // The press is queued after hover() has placed the pointer on the button, so it starts there
    // and the button holds it.
    ui.press();
    ui.frame();
    EXPECT_EQ(ui.state(button), Interaction::Pressed);

    ui.move(420, 120);  // dragged onto another button, still held
    ui.frame();
    EXPECT_EQ(ui.state(button), Interaction::Pressed);
    // Hover and press are tracked apart: the held button keeps Pressed while the node now under
    // the pointer reports Hovered.
    EXPECT_EQ(ui.state(other), Interaction::Hovered);

    ui.release();
    ui.frame();
    // Release returns a node to whatever the pointer says. It is at (420, 120), outside the
    // button's 100..200, so the state is None and not Hovered.
    EXPECT_EQ(ui.state(button), Interaction::None);
    EXPECT_EQ(ui.state(other), Interaction::Hovered);

    // A press that starts elsewhere does not press a node it is dragged onto.
    ui.move(700, 500);
    // Pressed over empty space, so no node owns this press. Carrying it onto the button afterwards
    // gives Hovered.
    ui.press();
    ui.frame();
    ui.move(120, 120);
    ui.frame();
    EXPECT_EQ(ui.state(button), Interaction::Hovered);
    ui.release();
    ui.frame();

    // A click within one frame still shows one frame of pressed.
    ui.press();
    // Both events wait in the queue for the same frame. If the release simply overrode the press,
    // a system that looks at the state once a frame would miss the click.
    ui.release();
    ui.frame();
    EXPECT_EQ(ui.state(button), Interaction::Pressed);
    ui.frame();
    EXPECT_EQ(ui.state(button), Interaction::Hovered);
}

TEST(UiPicking, InteractionChangesOnlyWhenItDiffers) {
    Ui ui;
    Entity button = ui.node(none, box(100, 100, 100, 40), Interaction::None);
    int changes = 0;
    // Counts the entities whose Interaction is flagged as changed, once per update. The totals
    // below also need the pointer to be handled before this system within the same update, as each
    // change is expected right after its frame.
    ui.app.add_systems(Update, system("count", [&changes](World& w) {
                           for (Entity e : w.query<Entity>(Changed<Interaction>{})) {
                               (void)e;
                               ++changes;
                           }
                       }));
    ui.frame();
    EXPECT_EQ(changes, 1);  // added counts as changed
    ui.move(120, 120);
    ui.frame();
    EXPECT_EQ(changes, 2);
    // Still inside the button, so writing Hovered over Hovered would show here as a false change.
    // The second frame catches one that arrives late.
    ui.move(130, 125);
    ui.frame();
    ui.frame();
    EXPECT_EQ(changes, 2);  // still hovered: no change
    // Off the button: Hovered goes to None, the third change.
    ui.move(10, 10);
    ui.frame();
    EXPECT_EQ(changes, 3);
    (void)button;
}

TEST(UiPicking, ScrolledOutChildrenAreClippedForThePointer) {
    Ui ui;
    Entity beneath = ui.node(none, box(0, 0, 800, 600), Interaction::None);
    ui::Node list = box(100, 100, 200, 100);
    list.flex_direction = FlexDirection::Column;
    list.overflow = Overflow::scroll_y();
    // The list shows y 100..200. Its five rows of 40 make 200 of content, so the furthest offset
    // is 100 and the 50 asked for here stands unclamped.
    Entity scroller = ui.node(none, list, ScrollPosition{{0, 50}}, RelativeCursorPosition{});
    std::vector<Entity> rows;
    for (int i = 0; i < 5; ++i) {
        ui::Node row;
        row.height = Val::Px(40);
        // Without shrinking the rows keep their 40 and overflow the list. Squeezed into its 100
        // they would leave nothing to scroll.
        row.flex_shrink = 0;
        rows.push_back(ui.node(scroller, row, Interaction::None));
    }
    // Scrolled by 50, row 1 spans y 90..130 but only 100.. of it shows.
    ui.hover(150, 95);
    // y 95 is inside row 1's own box but above the list's top edge at 100. The clip cuts that part
    // off, so the pointer falls through to the node beneath.
    EXPECT_EQ(ui.state(rows[1]), Interaction::None);
    EXPECT_EQ(ui.state(beneath), Interaction::Hovered);
    EXPECT_FALSE(ui.w().get<RelativeCursorPosition>(scroller)->cursor_over());

    ui.move(150, 105);
    ui.frame();
    EXPECT_EQ(ui.state(rows[1]), Interaction::Hovered);
    EXPECT_EQ(ui.state(beneath), Interaction::None);
    EXPECT_TRUE(ui.w().get<RelativeCursorPosition>(scroller)->cursor_over());
    // The position is a fraction of the node's width from its left edge: (150 - 100) / 200 = 0.25.
    EXPECT_NEAR(ui.w().get<RelativeCursorPosition>(scroller)->normalized->x, 0.25f, 1e-5);
}

TEST(UiNodes, ScrollPositionIsClampedAndSizesAreReadable) {
    Ui ui;
    // A scale other than 1 tells the two kinds of size apart: size is in scaled pixels, 100 * 1.3
    // = 130, while the ui_ functions divide the scale out again and give 100.
    ui.w().resource_mut<UiScale>().value = 1.3f;
    ui::Node list = box(0, 0, 200, 100);
    list.flex_direction = FlexDirection::Column;
    list.overflow = Overflow::scroll_y();
    Entity scroller = ui.node(none, list, ScrollPosition{{0, 1000}});
    for (int i = 0; i < 5; ++i) {
        ui::Node row;
        row.height = Val::Px(40);
        row.flex_shrink = 0;
        ui.node(scroller, row);
    }
    ui.frame();
    const ComputedNode& c = ui.computed(scroller);
    EXPECT_NEAR(c.size.y, 130.0f, 1e-3);
    EXPECT_NEAR(c.ui_size().y, 100.0f, 1e-3);
    EXPECT_NEAR(c.ui_content_size().y, 200.0f, 1e-3);
    EXPECT_NEAR(c.ui_visible_size().y, 100.0f, 1e-3);
    // Content of 200 in a view of 100 leaves at most 100 to scroll, so the 1000 asked for comes
    // back as 100. The clamped value is written to the component itself, in unscaled units.
    EXPECT_NEAR(ui.w().get<ScrollPosition>(scroller)->offset.y, 100.0f, 1e-3);

    // The lower bound is checked too: a negative offset goes back to exactly 0.
    ui.w().get_mut<ScrollPosition>(scroller)->offset.y = -20.0f;
    ui.frame();
    EXPECT_EQ(ui.w().get<ScrollPosition>(scroller)->offset.y, 0.0f);
}

TEST(UiNodes, TextSizesItsNodeAndOnlyChangedTextsAreShapedAgain) {
    Ui ui;
    ui::Node column;
    column.flex_direction = FlexDirection::Column;
    // Start keeps each text at its own width. Stretched to the column, both would be equally wide
    // and the comparison below would tell nothing.
    column.align_items = AlignItems::Start;
    Entity root = ui.node(none, column);
    Entity a = ui.node(root, ui::Node{}, Text{"Play"}, TextFont{22});
    Entity b = ui.node(root, ui::Node{}, Text{"Settings"}, TextFont{22});
    ui.frame();
    // Copied as a float, because the same entity is measured again after its text changes.
    const float a_width = ui.computed(a).size.x;
    EXPECT_GT(a_width, 0.0f);
    EXPECT_GT(ui.computed(b).size.x, a_width);
    EXPECT_EQ(ui.w().resource<UiContext>().shaped_last_frame, 2u);

    // Nothing changed since the last frame, so the counter must fall back to zero; it counts one
    // frame and is not a running total.
    ui.frame();
    EXPECT_EQ(ui.w().resource<UiContext>().shaped_last_frame, 0u);

    ui.w().get_mut<Text>(a)->text = "Play the game";
    ui.frame();
    EXPECT_EQ(ui.w().resource<UiContext>().shaped_last_frame, 1u);
    EXPECT_GT(ui.computed(a).size.x, a_width);

    // The scale enlarges text as it does every other length.
    const glm::vec2 before = ui.computed(b).size;
    ui.w().resource_mut<UiScale>().value = 2.0f;
    ui.frame();
    // The tolerance is there because font metrics at twice the pixel size need not be exactly
    // twice as large.
    EXPECT_NEAR(ui.computed(b).size.y, before.y * 2.0f, 1.5f);
    EXPECT_NEAR(ui.computed(b).ui_size().x, before.x, 1.5f);
}

// A list rebuilt whole (new nodes, the same lines) shapes nothing again, and
// nodes that share a shaping still wrap at their own widths.
TEST(UiNodes, NewNodesWithATextSeenBeforeShareItsShaping) {
    Ui ui;
    ui::Node column;
    column.flex_direction = FlexDirection::Column;
    column.align_items = AlignItems::Start;
    Entity root = ui.node(none, column);
    const std::string line = "a line long enough to wrap in a narrow box";
    ui.node(root, ui::Node{}, Text{line}, TextFont{16});
    ui.frame();
    EXPECT_EQ(ui.w().resource<UiContext>().shaped_last_frame, 1u);
    // The height of the text on a single line, the yardstick for the wrapped and unwrapped copies
    // below.
    const float wide = ui.computed(ui.w().children_of(root).front()).size.y;

    // The old node goes and the new ones come between the same two frames, so the shaping of this
    // line at 16 is still in the table when they ask for it.
    ui.w().despawn_descendants(root);
    ui::Node narrow;
    narrow.width = Val::Px(60);
    Entity a = ui.node(root, narrow, Text{line}, TextFont{16});
    Entity b = ui.node(root, ui::Node{}, Text{line}, TextFont{16});
    Entity c = ui.node(root, ui::Node{}, Text{line}, TextFont{20});
    ui.frame();
    // Three new nodes but one shaping: a and b find the line at 16 already done, and c asks for it
    // at 20, which counts as a different shaping.
    EXPECT_EQ(ui.w().resource<UiContext>().shaped_last_frame, 1u) << "only the new size";
    // More than twice the height of one line means at least three lines, although b shares the
    // same shaping and stays on one.
    EXPECT_GT(ui.computed(a).size.y, wide * 2.0f) << "wrapped at its own width";
    EXPECT_FLOAT_EQ(ui.computed(b).size.y, wide);
    EXPECT_GT(ui.computed(c).size.x, ui.computed(b).size.x);

    // Texts not shaped for a while are forgotten by the table, not by their nodes.
    ui.frame();
    // No text is shaped in these two frames, which is long enough for the table to drop its
    // entries. The nodes keep their layout, as b's unchanged height shows.
    ui.frame();
    EXPECT_TRUE(ui.w().resource<UiContext>().shapes.empty());
    EXPECT_FLOAT_EQ(ui.computed(b).size.y, wide);
}

// A megabyte of text costs memory linear in its length while shown, draws
// only what its clipped box shows, and is given back when its node goes.
TEST(UiNodes, AMegabyteTextIsBoundedWhileShownAndFreedWithItsNode) {
    Ui ui;
    // Grows by 16 characters at a time, 62,500 times, to exactly 1,000,000.
    std::string huge;
    while (huge.size() < 1'000'000) huge += "many words wrap ";
    ui::Node view = box(10, 10, 300, 200);
    view.overflow = Overflow::scroll_y();
    view.flex_direction = FlexDirection::Column;
    Entity scroll = ui.node(none, view, ScrollPosition{});
    Entity text = ui.node(scroll, ui::Node{}, Text{huge}, TextFont{14});
    ui.frame();
    const UiContext& ctx = ui.w().resource<UiContext>();
    EXPECT_GT(ctx.text_bytes(), huge.size());
    // 50 MiB is about 52 bytes for each character. The bound leaves room for glyph and line data
    // but not for keeping many copies of them, such as one per measured width.
    EXPECT_LT(ctx.text_bytes(), std::size_t{50} << 20);
    EXPECT_GT(ui.computed(text).size.y, 10'000.0f) << "wrapped into many lines";

    // Drawn: a few hundred glyphs of the window's worth, at the top and far down.
    const auto glyphs = [&] {
        std::size_t n = 0;
        // Builds the draw list anew at each call, so the count follows the current scroll
        // position. Other kinds of quad are left out.
        for (const UiQuad& q : build_ui_draw_list(ui.w()).quads) n += q.kind == UiQuad::Kind::Glyph ? 1 : 0;
        return n;
    };
    const std::size_t top = glyphs();
    EXPECT_GT(top, 100u);
    // The text has 13 letters in every 16 characters, 812,500 in all, so a count below 2,000 is
    // possible only if lines outside the view are skipped. The lower bound rules out an empty
    // view.
    EXPECT_LT(top, 2'000u);
    // The same bounds must hold far down the text: the number of glyphs drawn may not grow with
    // the number of lines above the view.
    ui.w().get_mut<ScrollPosition>(scroll)->offset.y = 400'000.0f;
    ui.frame();
    const std::size_t deep = glyphs();
    EXPECT_GT(deep, 100u);
    EXPECT_LT(deep, 2'000u);

    // Despawning the scroller takes its text child along. Several frames follow because the table
    // of shapings lets go of a text only after it has gone unused for a while.
    ui.w().despawn(scroll);
    ui.frame();
    ui.frame();
    ui.frame();
    EXPECT_EQ(ui.w().resource<UiContext>().text_bytes(), 0u);
}

TEST(UiNodes, TheScaleInForceFallsBackToOne) {
    World w;
    EXPECT_EQ(ui_scale(w), 1.0f) << "no UiScale";
    const float inf = std::numeric_limits<float>::infinity();
    // Each pair is a scale and the value expected in force. Finite positive scales pass through,
    // also those below 1; zero, negative, infinite and NaN ones give 1.
    const float cases[][2] = {{1.3f, 1.3f},  {0.5f, 0.5f}, {0.0f, 1.0f},
                              {-2.0f, 1.0f}, {inf, 1.0f},  {std::numeric_limits<float>::quiet_NaN(), 1.0f}};
    for (const auto& [value, expected] : cases) {
        // Replaces the UiScale of the previous round, so one world serves for all the cases.
        w.insert_resource(UiScale{value});
        EXPECT_EQ(ui_scale(w), expected) << value;
    }

    // The layout lays out at that scale: a broken one leaves lengths as they are.
    Ui ui;
    Entity b = ui.node(none, box(0, 0, 40, 20));
    // Multiplied in unguarded, this scale would make the lengths infinite and the zero offsets
    // NaN.
    ui.w().resource_mut<UiScale>().value = inf;
    ui.frame();
    EXPECT_EQ(ui.computed(b).size, glm::vec2(40.0f, 20.0f));
}

TEST(UiNodes, DespawnedNodesLeaveTheLayout) {
    Ui ui;
    Entity root = ui.node(none, ui::Node{});
    // Absolute, so it takes no room in the row: a still starts at 0 and b right after a's width of
    // 30.
    Entity first = ui.node(root, box(0, 0, 10, 10));
    ui::Node flow;
    flow.width = Val::Px(30);
    flow.height = Val::Px(10);
    Entity a = ui.node(root, flow);
    Entity b = ui.node(root, flow);
    ui.frame();
    EXPECT_EQ(ui.computed(b).position.x, 30.0f);
    ui.w().despawn(a);
    ui.frame();
    EXPECT_EQ(ui.computed(b).position.x, 0.0f);
    // The root, first and b remain. Without the removal of a, the layout's own table would grow
    // with every despawned node.
    EXPECT_EQ(ui.w().resource<UiContext>().nodes.size(), 3u);
    (void)first;
}

TEST(UiNodes, TextWrapsAtTheWidthItIsGiven) {
    Ui ui;
    ui::Node column = box(0, 0, 100, 300);
    column.flex_direction = FlexDirection::Column;
    // Padding of 5 on both sides leaves 100 - 10 = 90 for the content, the width the texts are
    // wrapped at.
    column.padding = UiRect::all(Val::Px(5));
    Entity root = ui.node(none, column);
    Entity wrapped =
        ui.node(root, ui::Node{}, Text{"one two three four five"}, TextFont{20}, TextLayout{JustifyText::Center, true});
    // The false turns wrapping off, so the same words that break above stay on one line here.
    Entity single =
        ui.node(root, ui::Node{}, Text{"one two three four five"}, TextFont{20}, TextLayout{JustifyText::Left, false});
    Entity broken = ui.node(root, ui::Node{}, Text{"one\ntwo"}, TextFont{20});
    ui.frame();
    const UiContext& ctx = ui.w().resource<UiContext>();
    const float line = ctx.font->metrics(20.0f).line_height;

    const ComputedNode& w = ui.computed(wrapped);
    EXPECT_FLOAT_EQ(w.size.x, 90.0f);  // stretched across the column's content box
    const TextLayoutInfo& wl = ctx.texts.at(wrapped).layout;
    // An assertion that stops the test, since front() is called on the lines further down. At
    // least three lines also make the height check mean something.
    ASSERT_GE(wl.line_widths.size(), 3u);
    EXPECT_FLOAT_EQ(w.size.y, static_cast<float>(wl.line_widths.size()) * line);
    for (float lw : wl.line_widths) EXPECT_LE(lw, 90.0f);
    EXPECT_FLOAT_EQ(wl.glyphs.front().pen.x, (90.0f - wl.line_widths.front()) / 2.0f);

    EXPECT_FLOAT_EQ(ui.computed(single).size.y, line);
    EXPECT_EQ(ctx.texts.at(single).layout.line_widths.size(), 1u);
    EXPECT_GT(ctx.texts.at(single).layout.line_widths[0], 90.0f);  // spills out rather than wrapping

    // An explicit line break splits the text even where both words would fit on one line.
    EXPECT_FLOAT_EQ(ui.computed(broken).size.y, 2.0f * line);
}

TEST(UiNodes, ButtonBuiltWithDesignatedStyles) {
    Ui ui;
    World& world = ui.w();
    // Designated initializers must follow the order in which Node declares its fields, so
    // reordering those fields breaks code written like this. The root fills the 800 by 600 window.
    Entity root = world.spawn(ui::Node{.width = Val::Percent(100),
                                       .height = Val::Percent(100),
                                       .justify_content = JustifyContent::Center,
                                       .align_items = AlignItems::Center});
    Entity button = world.spawn(ui::Node{.width = Val::Px(240),
                                         .height = Val::Px(64),
                                         .justify_content = JustifyContent::Center,
                                         .align_items = AlignItems::Center},
                                BorderRadius{6}, BackgroundColor{Color::srgb(0.25f, 0.28f, 0.3f)}, Interaction::None);
    // The label has no Interaction and lies right under the pointer at the window's centre, so the
    // button is hovered only because the pointer passes through it.
    Entity label = world.spawn(ui::Node{}, Text{"Play"}, TextFont{22});
    world.add_child(root, button);
    world.add_child(button, label);
    ui.hover(400, 300);
    // Centred in the window: (800 - 240) / 2 = 280 and (600 - 64) / 2 = 268.
    EXPECT_EQ(ui.computed(button).position, glm::vec2(280, 268));
    const ComputedNode& l = ui.computed(label);
    EXPECT_NEAR(l.position.x + l.size.x / 2, 400.0f, 1e-3);
    EXPECT_NEAR(l.position.y + l.size.y / 2, 300.0f, 1e-3);
    EXPECT_EQ(ui.state(button), Interaction::Hovered);
}

TEST(UiImages, AnAssetImageShowsOnceLoadedAndNothingBefore) {
    Ui ui;
    // The image quads drawn over a node, by the node's top-left corner.
    auto quads_of = [&](Entity e) {
        std::vector<UiQuad> out;
        // Quads are matched to nodes by this corner alone, compared exactly, so each node in the
        // test needs a corner of its own; they stand at x 0, 40, 80, 120 and 160.
        const glm::vec2 at = ui.computed(e).position;
        // The loop keeps the temporary draw list alive because quads is a member of it, which is
        // also why its elements can be moved out.
        for (UiQuad& q : build_ui_draw_list(ui.w()).quads)
            if (q.kind == UiQuad::Kind::Image && q.rect.min == at) out.push_back(std::move(q));
        return out;
    };
    Assets<Image> images;
    // Wider than high, so a mix-up of width and height would show in the size check.
    const auto icon = std::make_shared<Image>(Image::solid({8, 4}, 255, 0, 0));
    auto loading = Handle<Image>::make("textures/items/Bread.png");
    // The state is set by hand, so the test holds the load at this stage for as long as it likes
    // and no file is read.
    loading.slot()->state = LoadState::Loading;
    auto failed = Handle<Image>::make("textures/items/Missing.png");
    failed.slot()->state = LoadState::Failed;

    // Nodes without a size of their own: the picture, once there, sizes them.
    Entity placeholder = ui.node(none, box(0, 0, 30, 30), ImageNode{});
    Entity still_loading = ui.node(none, box(40, 0, 30, 30), ImageNode{.handle = loading});
    Entity missing = ui.node(none, box(80, 0, 30, 30), ImageNode{.handle = failed});
    Entity loaded = ui.node(none, ui::Node{.position_type = PositionType::Absolute, .left = Val::Px(120)},
                            ImageNode{.handle = images.add(icon)});
    // Has pixels of its own and a handle that failed, to settle which of the two counts.
    Entity both = ui.node(none, box(160, 0, 30, 30), ImageNode{.image = icon, .handle = failed});
    ui.frame();

    ASSERT_EQ(quads_of(placeholder).size(), 1u);
    // A placeholder still draws a quad, but one without an image. The loading and failed nodes
    // draw none, so the three cases stay distinct.
    EXPECT_EQ(quads_of(placeholder)[0].image, nullptr) << "the tinted placeholder";
    EXPECT_TRUE(quads_of(still_loading).empty());
    EXPECT_TRUE(quads_of(missing).empty()) << "a missing file shows nothing, not the placeholder";
    ASSERT_EQ(quads_of(loaded).size(), 1u);
    EXPECT_EQ(quads_of(loaded)[0].image, icon);
    EXPECT_EQ(ui.computed(loaded).size, glm::vec2(8, 4));
    ASSERT_EQ(quads_of(both).size(), 1u);
    EXPECT_EQ(quads_of(both)[0].image, icon) << "pixels set on the node win over the handle";
    EXPECT_TRUE(ui.w().get<ImageNode>(placeholder)->is_placeholder());
    // Having a handle at all is what makes a node no placeholder, even when its load has failed.
    EXPECT_FALSE(ui.w().get<ImageNode>(missing)->is_placeholder());

    // The load finishing is seen without touching the node.
    ui.w().get_mut<ui::Node>(still_loading)->width = Val::Auto();
    // With both sizes automatic the picture decides. As long as it is not loaded that gives 0 by
    // 0, which the next check relies on.
    ui.w().get_mut<ui::Node>(still_loading)->height = Val::Auto();
    ui.frame();
    EXPECT_EQ(ui.computed(still_loading).size, glm::vec2(0, 0));
    // Fills the slot the node's handle already points to. No component changes, so layout and
    // drawing have to notice through the handle.
    images.insert(loading, Image::solid({6, 6}, 0, 255, 0));
    ui.frame();
    ASSERT_EQ(quads_of(still_loading).size(), 1u);
    EXPECT_EQ(quads_of(still_loading)[0].image, loading.get());
    EXPECT_EQ(ui.computed(still_loading).size, glm::vec2(6, 6));
}

// Frames that only change values mirror just those; a component taken away
// (which queries do not report) still reaches the layout and the picking.
TEST(UiNodes, RemovedMarkersAndMovedNodesReachTheLayoutAndThePicking) {
    Ui ui;
    Entity back = ui.node(none, box(100, 100, 100, 100), Interaction::None);
    Entity front = ui.node(none, box(100, 100, 100, 100), Interaction::None, IgnorePointer{});
    // The three nodes share one rectangle, so order alone decides. Spawned last, this one would be
    // on top but for its -5.
    Entity lifted = ui.node(none, box(100, 100, 100, 100), Interaction::None, GlobalZIndex{-5});
    ui.hover(150, 150);
    EXPECT_EQ(ui.state(back), Interaction::Hovered) << "the lifted node is below, the front one ignored";

    // Two frames follow, with the pointer at rest: one for the layout to take the removal in, one
    // for picking to act on the result.
    ui.w().remove<IgnorePointer>(front);
    ui.frame();
    ui.frame();
    EXPECT_EQ(ui.state(front), Interaction::Hovered);
    EXPECT_EQ(ui.state(back), Interaction::None);

    ui.w().remove<GlobalZIndex>(lifted);
    ui.frame();
    ui.frame();
    EXPECT_EQ(ui.state(lifted), Interaction::Hovered) << "last spawned, now on top";
    EXPECT_EQ(ui.state(front), Interaction::None);

    // Taken out of its parent: the child is a root of its own again.
    Entity parent = ui.node(none, box(400, 300, 100, 100));
    Entity child = ui.node(parent, box(10, 10, 20, 20));
    ui.frame();
    EXPECT_EQ(ui.computed(child).position, glm::vec2(410, 310));
    // Its style still says (10, 10). Under the parent at (400, 300) that is (410, 310); as a root
    // it counts from the window's corner, and attaching it again must bring the first position
    // back.
    ui.w().remove_parent(child);
    ui.frame();
    EXPECT_EQ(ui.computed(child).position, glm::vec2(10, 10));
    ui.w().add_child(parent, child);
    ui.frame();
    EXPECT_EQ(ui.computed(child).position, glm::vec2(410, 310));
}

// A long scrolled list: rows out of view are neither picked nor drawn, the
// row under the pointer is, and scrolling brings others in.
TEST(UiPicking, RowsScrolledOutOfViewAreNotPickedNorDrawn) {
    Ui ui;
    ui::Node l = box(0, 0, 200, 100);
    l.flex_direction = FlexDirection::Column;
    l.overflow = Overflow::scroll_y();
    Entity list = ui.node(none, l, ScrollPosition{});
    std::vector<Entity> rows;
    // 1000 rows of 20 make 20,000 of content, so the offset of 10,000 used below is well short of
    // the end and is not clamped.
    for (int i = 0; i < 1000; ++i) {
        ui::Node row;
        row.height = Val::Px(20);
        row.flex_shrink = 0.0f;
        rows.push_back(ui.node(list, row, Interaction::None, BackgroundColor{Color::white()}));
    }
    ui.hover(50, 50);
    // 50 / 20 = 2.5, so the pointer is in row 2.
    EXPECT_EQ(ui.state(rows[2]), Interaction::Hovered);
    // The view of 100 holds exactly five rows of 20. The sixth only touches its lower edge and
    // must not count, and the list itself has no background to add a quad.
    EXPECT_EQ(build_ui_draw_list(ui.w()).quads.size(), 5u) << "five rows show";

    ui.w().get_mut<ScrollPosition>(list)->offset.y = 10000;
    ui.frame();
    ui.frame();
    EXPECT_EQ(ui.state(rows[2]), Interaction::None);
    // The offset moves 10,000 / 20 = 500 rows past the top, so the pointer at rest is now over row
    // 502, whose top is at 502 * 20 - 10,000 = 40.
    EXPECT_EQ(ui.state(rows[502]), Interaction::Hovered);
    EXPECT_EQ(ui.computed(rows[502]).position.y, 40.0f);
    EXPECT_EQ(ui.computed(rows[2]).position.y, -9960.0f) << "a culled row's own box stays current";
    EXPECT_EQ(build_ui_draw_list(ui.w()).quads.size(), 5u);
}

namespace {

// One node of a scene that is edited in one app and spawned straight in another.
struct Spec {
    // An index into the list of specs, with a negative value for a root. A parent must come before
    // its children, because spawn_spec looks up its entity in those already made.
    int parent = -1;
    ui::Node node;
    std::optional<std::string> text;
    JustifyText justify = JustifyText::Left;
    // Empty means the node has no ScrollPosition component at all, which is not the same as one at
    // offset zero.
    std::optional<glm::vec2> scroll;
    // Dead specs stay in the list, so the parent indices and the positions shared with the entity
    // lists remain valid.
    bool alive = true;
};

// The entities in made stand at the same indices as their specs. Both apps spawn through this
// function, so a difference between them comes from the edits and not from how a node was built.
Entity spawn_spec(Ui& ui, const std::vector<Entity>& made, const Spec& s) {
    const Entity parent = s.parent < 0 ? none : made[static_cast<std::size_t>(s.parent)];
    const Entity e = ui.node(parent, s.node);
    if (s.text) ui.w().insert(e, Text{*s.text}, TextFont{14}, TextLayout{s.justify, true});
    if (s.scroll) ui.w().insert(e, ScrollPosition{*s.scroll});
    return e;
}

}  // namespace

// The layout finds nodes, texts and scrolling nodes by entity and node without
// hashing: despawned entities whose ids come back, texts that change, scroll
// positions taken away and given again must all end as in an app that
// spawned the same nodes straight.
TEST(UiNodes, AnAppEditedFrameByFrameLaysOutAsOneSpawnedStraight) {
    std::vector<Spec> specs;
    specs.push_back({-1, box(0, 0, 800, 600)});
    for (int i = 0; i < 5; ++i)
        specs.push_back({0, box(20.0f + 90.0f * i, 200, 200, 40), std::string(static_cast<std::size_t>(i + 1), 'w')});
    ui::Node list = box(10, 10, 200, 100);
    list.overflow = Overflow::scroll_y();
    // The rows below end at 120 + 50 = 170 in a view of 100, so the offset of 500 is clamped to 70
    // in the first frame.
    specs.push_back({0, list, std::nullopt, JustifyText::Left, glm::vec2{0, 500}});
    const int scroller = static_cast<int>(specs.size()) - 1;
    for (int k = 0; k < 3; ++k) specs.push_back({scroller, box(0, 60.0f * k, 100, 50)});

    Ui edited;
    std::vector<Entity> made;
    for (const Spec& s : specs) made.push_back(spawn_spec(edited, made, s));
    // Appends to both lists together to keep their indices equal, and spawns from the stored copy
    // since the argument has been moved from.
    const auto add = [&](Spec s) {
        specs.push_back(std::move(s));
        made.push_back(spawn_spec(edited, made, specs.back()));
    };
    // Used on nodes without children. A living child of a killed node would be spawned as a root
    // in the fresh app, and the comparison would no longer hold.
    const auto kill = [&](int i) {
        specs[static_cast<std::size_t>(i)].alive = false;
        edited.w().despawn(made[static_cast<std::size_t>(i)]);
    };
    // One edit per frame, the first of them empty to compare the untouched scene. Each one changes
    // the specs and the running app alike; changing just one side would make the comparison fail
    // for no reason in the layout.
    const std::vector<std::function<void()>> edits{
        [] {},
        [&] {  // a text node goes and another comes, likely on its entity index and node
            kill(3);
            add({0, box(400, 400, 120, 40), std::string("new one")});
        },
        [&] {
            specs[1].justify = JustifyText::Center;
            edited.w().insert(made[1], TextLayout{JustifyText::Center, true});
        },
        [&] {
            specs[static_cast<std::size_t>(scroller)].scroll.reset();
            edited.w().remove<ScrollPosition>(made[static_cast<std::size_t>(scroller)]);
        },
        [&] {
            // past the end: the layout writes back the clamped offset
            specs[static_cast<std::size_t>(scroller)].scroll = glm::vec2{0, 400};
            edited.w().insert(made[static_cast<std::size_t>(scroller)], ScrollPosition{{0, 400}});
        },
        [&] { kill(scroller + 3); },
        [&] {
            specs[4].text = "changed text";
            edited.w().get_mut<Text>(made[4])->text = "changed text";
        },
        [&] { add({scroller, box(0, 200, 100, 50), std::string("row")}); },
    };
    for (std::size_t frame = 0; frame < edits.size(); ++frame) {
        SCOPED_TRACE("frame " + std::to_string(frame));
        for (std::size_t i = 1; i < 6; ++i) {  // the texts move every frame
            if (!specs[i].alive) continue;
            // Moves the living ones of the five first texts in the spec and the app by the same
            // step, so each edit meets a frame in which other nodes change as well.
            specs[i].node.left.value += 2.5f;
            edited.w().get_mut<ui::Node>(made[i])->left = specs[i].node.left;
        }
        edits[frame]();
        // Clamping depends on history, so the result is copied into the specs below. Killing the
        // last row leaves 110 of content and an offset of 10; the row added later raises the limit
        // to 150, yet the running app stays at 10. A fresh app asked for the old 400 would end at
        // 150.
        edited.frame();
        // The layout writes the clamped offset back: that is what is asked from then on.
        for (std::size_t i = 0; i < specs.size(); ++i)
            if (specs[i].alive && specs[i].scroll) specs[i].scroll = edited.w().get<ScrollPosition>(made[i])->offset;

        // Built anew for each step and run for a single frame, so it holds nothing left over from
        // earlier edits. Anything stale in the edited app then shows as a difference.
        Ui fresh;
        std::vector<Entity> straight;
        // Dead specs get a null entry, which keeps the indices in step with the specs. Entity ids
        // may differ between the two apps, so nodes are paired by index.
        for (const Spec& s : specs) straight.push_back(s.alive ? spawn_spec(fresh, straight, s) : none);
        fresh.frame();
        const UiContext& a = edited.w().resource<UiContext>();
        const UiContext& b = fresh.w().resource<UiContext>();
        for (std::size_t i = 0; i < specs.size(); ++i) {
            if (!specs[i].alive) continue;
            SCOPED_TRACE("node " + std::to_string(i));
            // Compares the whole computed node exactly, without tolerance: the same inputs must
            // give the same numbers however the app came to them.
            EXPECT_EQ(edited.computed(made[i]), fresh.computed(straight[i]));
            const ScrollPosition* sa = edited.w().get<ScrollPosition>(made[i]);
            const ScrollPosition* sb = fresh.w().get<ScrollPosition>(straight[i]);
            // Stops the test if one app has the component and the other does not, because both
            // pointers are read after this.
            ASSERT_EQ(sa != nullptr, sb != nullptr);
            if (sa != nullptr) EXPECT_EQ(sa->offset, sb->offset) << "clamped alike";
            ASSERT_EQ(a.texts.contains(made[i]), b.texts.contains(straight[i]));
            if (!b.texts.contains(straight[i])) continue;
            const TextLayoutInfo& la = a.texts.at(made[i]).layout;
            const TextLayoutInfo& lb = b.texts.at(straight[i]).layout;
            EXPECT_EQ(la.size, lb.size);
            EXPECT_EQ(la.line_widths, lb.line_widths);
            // Checked before the loop, which indexes both glyph lists by the length of the first.
            ASSERT_EQ(la.glyphs.size(), lb.glyphs.size());
            for (std::size_t g = 0; g < la.glyphs.size(); ++g) EXPECT_EQ(la.glyphs[g].pen, lb.glyphs[g].pen);
        }
    }
}
