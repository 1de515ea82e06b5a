// Flexbox layout of the UI tree against exact boxes.
#include <algorithm>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/ui/tree.hpp"

using namespace engine::ui;

namespace {

// Words 40 px wide, spaces 10 px, lines 20 px: wraps like text would. With
// `natural` set it reports its unwrapped size as real texts do.
class FakeText final : public Measure {
public:
    explicit FakeText(int words, bool natural = false) : words_(words), natural_(natural) {}
    // Changes the text behind the tree's back: the tree holds the same object and gets no notice,
    // so the caller has to follow with mark_dirty for the node.
    void set_words(int words) { words_ = words; }
    // The natural size is that of the text on one line: NaN means no width is given and infinity
    // means no limit. Three words give 140 x 20. Otherwise -1 in both axes stands for no natural
    // size, and the layout has to call measure.
    glm::vec2 natural_size() override {
        return natural_ ? measure(std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity())
                        : glm::vec2{-1.0f};
    }
    // Fills lines greedily and returns the widest line, not the width it was given. Three words
    // within 110 px: two take 90, the third would reach 140 and breaks, so the result is 90 x 40.
    // Within 60 px each word has its own line, giving 40 x 60.
    glm::vec2 measure(float known, float avail) override {
        // A known width wins over the available one. NaN cannot be found by comparing, hence
        // isnan.
        const float max_w = std::isnan(known) ? avail : known;
        int lines = 0, on_line = 0;
        float widest = 0.0f;
        for (int i = 0; i < words_; ++i) {
            // A word on an empty line is taken however narrow the limit is, so text overflows
            // rather than producing empty lines. The small allowance keeps a line that fits
            // exactly from breaking on a rounding error.
            if (on_line > 0 && on_line * 50.0f + 40.0f > max_w + 1e-3f) {
                widest = std::max(widest, on_line * 50.0f - 10.0f);
                ++lines;
                on_line = 0;
            }
            ++on_line;
        }
        // The line still open at the end is counted here. With no words nothing is open and the
        // size is 0 x 0.
        if (on_line > 0) {
            widest = std::max(widest, on_line * 50.0f - 10.0f);
            ++lines;
        }
        return {widest, lines * 20.0f};
    }

private:
    int words_;
    bool natural_;
};

// An expected result. The node is a position in Builder::ids, in the order of the add calls, and x
// and y are window coordinates rather than offsets from the parent.
struct Box {
    int node;
    float x, y, w, h;
};

// Lets a test speak of nodes by small numbers in the order they were added, roots included. The
// tree takes whole child lists, so the list of each parent is kept here and grows with each add.
struct Builder {
    UiTree tree;
    std::vector<NodeId> ids;
    std::vector<std::vector<NodeId>> kids;

    // Returns the new node's number, which later calls pass as the parent; a negative parent makes
    // a root. Siblings come in the order they are added.
    int add(int parent, Node style, std::shared_ptr<Measure> m = {}) {
        NodeId id = tree.create();
        tree.set_style(id, style);
        if (m) tree.set_measure(id, m);
        ids.push_back(id);
        kids.emplace_back();
        if (parent >= 0) {
            kids[static_cast<std::size_t>(parent)].push_back(id);
            // The list is handed over anew for each child, so building a tree also exercises
            // repeated set_children calls on the same parent.
            tree.set_children(ids[static_cast<std::size_t>(parent)], kids[static_cast<std::size_t>(parent)]);
        }
        return static_cast<int>(ids.size()) - 1;
    }
};

// The sizes are a starting point, not a promise: flex_shrink keeps its default, so two items of
// 150 in a row of 200 come out at 100 each.
Node sized(float w, float h) {
    Node n;
    n.width = Val::Px(w);
    n.height = Val::Px(h);
    return n;
}

// A case need not expect a box for each of its nodes. Those left out are still laid out and affect
// the others, but are not checked.
struct Case {
    std::string name;
    float scale;
    std::function<void(Builder&)> build;
    std::vector<Box> expect;
};

// The builders note no results; the numbers next to them are the boxes that follow from the
// flexbox rules. When a node is added to a case, the node numbers of those after it move on by
// one.
std::vector<Case> cases() {
    std::vector<Case> c;
    c.push_back({"row_gap_padding",
                 1.0f,
                 [](Builder& b) {
                     // The second item starts at 10 of padding + 50 of the first + a gap of 5 =
                     // 65.
                     Node r = sized(400, 100);
                     r.padding = UiRect::all(Val::Px(10));
                     r.column_gap = Val::Px(5);
                     int root = b.add(-1, r);
                     b.add(root, sized(50, 20));
                     b.add(root, sized(60, 30));
                 },
                 {{0, 0, 0, 400, 100}, {1, 10, 10, 50, 20}, {2, 65, 10, 60, 30}}});
    c.push_back({"column_gap_centred",
                 1.0f,
                 [](Builder& b) {
                     // The items and the gap take 40 + 8 + 20 = 68 of 200. Half of the remaining
                     // 132 goes above, so they start at 66 and 66 + 40 + 8 = 114. Across, (200 -
                     // 100) / 2 = 50 and (200 - 50) / 2 = 75.
                     Node r = sized(200, 200);
                     r.flex_direction = FlexDirection::Column;
                     r.justify_content = JustifyContent::Center;
                     r.align_items = AlignItems::Center;
                     r.row_gap = Val::Px(8);
                     int root = b.add(-1, r);
                     b.add(root, sized(100, 40));
                     b.add(root, sized(50, 20));
                 },
                 {{1, 50, 66, 100, 40}, {2, 75, 114, 50, 20}}});
    c.push_back({"justify_end_and_space_between_align_end",
                 1.0f,
                 [](Builder& b) {
                     // Three items of 50 leave 150, which makes two gaps of 75: x is 0, 125 and
                     // 250. Aligned to the end, their tops are 100 minus their heights.
                     Node r = sized(300, 100);
                     r.justify_content = JustifyContent::SpaceBetween;
                     r.align_items = AlignItems::End;
                     int root = b.add(-1, r);
                     b.add(root, sized(50, 20));
                     b.add(root, sized(50, 30));
                     b.add(root, sized(50, 40));
                     // A second root in the same tree. It is node 4 and its child node 5, which
                     // ends at the right edge: 100 - 30 = 70.
                     Node e = sized(100, 50);
                     e.justify_content = JustifyContent::End;
                     e.align_items = AlignItems::Start;
                     int end = b.add(-1, e);
                     b.add(end, sized(30, 10));
                 },
                 {{1, 0, 80, 50, 20}, {2, 125, 70, 50, 30}, {3, 250, 60, 50, 40}, {5, 70, 0, 30, 10}}});
    c.push_back({"border_box_sizing_and_stretch",
                 1.0f,
                 [](Builder& b) {
                     // Border and padding take 15 from each side, so the content box is 170 x 70.
                     // The child with no height is stretched to those 70.
                     Node r = sized(200, 100);
                     r.padding = UiRect::all(Val::Px(10));
                     r.border = UiRect::all(Val::Px(5));
                     int root = b.add(-1, r);
                     Node child;
                     child.width = Val::Px(30);
                     b.add(root, child);
                     // A padded, bordered child keeps its declared outer size.
                     Node boxed = sized(40, 40);
                     boxed.padding = UiRect::all(Val::Px(8));
                     boxed.border = UiRect::all(Val::Px(2));
                     b.add(root, boxed);
                 },
                 {{0, 0, 0, 200, 100}, {1, 15, 15, 30, 70}, {2, 45, 15, 40, 40}}});
    c.push_back({"column_stretch_with_margin",
                 1.0f,
                 [](Builder& b) {
                     Node r = sized(300, 200);
                     r.flex_direction = FlexDirection::Column;
                     int root = b.add(-1, r);
                     Node a;
                     a.height = Val::Px(50);
                     b.add(root, a);
                     // Stretching would make this item 300 - 10 = 290 wide. The maximum holds it
                     // at 100, and the margin still moves it to x = 10.
                     Node m;
                     m.height = Val::Px(20);
                     m.margin.left = Val::Px(10);
                     m.max_width = Val::Px(100);
                     b.add(root, m);
                 },
                 {{1, 0, 0, 300, 50}, {2, 10, 50, 100, 20}}});
    c.push_back({"percent_of_content_box",
                 1.0f,
                 [](Builder& b) {
                     // Percentages count against the content box, 400 - 40 by 200 - 40: half of
                     // 360 is 180 and a quarter of 160 is 40.
                     Node r = sized(400, 200);
                     r.padding = UiRect::all(Val::Px(20));
                     int root = b.add(-1, r);
                     Node p;
                     p.width = Val::Percent(50);
                     p.height = Val::Percent(25);
                     b.add(root, p);
                     Node full;
                     full.width = Val::Percent(100);
                     full.height = Val::Percent(100);
                     b.add(-1, full);  // a root resolves against the viewport
                 },
                 {{1, 20, 20, 180, 40}, {2, 0, 0, 800, 600}}});
    c.push_back({"absolute_offsets_in_padding_box",
                 1.0f,
                 [](Builder& b) {
                     // Offsets count from inside the border and ignore the padding: that box runs
                     // from 10 to 290 across and from 10 to 190 down. Left 10 gives x = 20, while
                     // right 10 gives 290 - 10 - 50 = 230.
                     Node r = sized(300, 200);
                     r.border = UiRect::all(Val::Px(10));
                     r.padding = UiRect::all(Val::Px(5));
                     int root = b.add(-1, r);
                     Node a = sized(50, 30);
                     a.position_type = PositionType::Absolute;
                     a.left = Val::Px(10);
                     a.top = Val::Px(20);
                     b.add(root, a);
                     Node br = sized(50, 30);
                     br.position_type = PositionType::Absolute;
                     br.right = Val::Px(10);
                     br.bottom = Val::Px(20);
                     b.add(root, br);
                     // With both sides set and no width, the width is what lies between them: 280
                     // - 10 - 20 = 250. The next node does the same for its height: 180 - 20 =
                     // 160.
                     Node lr;
                     lr.position_type = PositionType::Absolute;
                     lr.left = Val::Px(10);
                     lr.right = Val::Px(20);
                     lr.top = Val::Px(0);
                     lr.height = Val::Px(10);
                     b.add(root, lr);
                     Node tb;
                     tb.position_type = PositionType::Absolute;
                     tb.top = Val::Px(10);
                     tb.bottom = Val::Px(10);
                     tb.left = Val::Px(0);
                     tb.width = Val::Px(10);
                     b.add(root, tb);
                     Node fill;
                     fill.position_type = PositionType::Absolute;
                     fill.left = fill.right = fill.top = fill.bottom = Val::Px(0);
                     b.add(root, fill);
                     // Half of the padding box, 280 x 180, is 140 x 90. Added to the border of 10,
                     // that gives (150, 100).
                     Node pct = sized(10, 10);
                     pct.position_type = PositionType::Absolute;
                     pct.left = Val::Percent(50);
                     pct.top = Val::Percent(50);
                     b.add(root, pct);
                     // Absolute children take no space from their siblings.
                     b.add(root, sized(20, 20));
                 },
                 {{1, 20, 30, 50, 30},
                  {2, 230, 140, 50, 30},
                  {3, 20, 10, 250, 10},
                  {4, 10, 20, 10, 160},
                  {5, 10, 10, 280, 180},
                  {6, 150, 100, 10, 10},
                  {7, 15, 15, 20, 20}}});
    c.push_back(
        {"absolute_without_offsets_sits_where_alignment_puts_it",
         1.0f,
         [](Builder& b) {
             // Centred as if it were alone: (110 - 60) / 2 = 25 across and (100 - 40) / 2 = 30
             // down. The sibling is centred by itself as well, at 45 and 40.
             Node col = sized(110, 100);
             col.flex_direction = FlexDirection::Column;
             col.justify_content = JustifyContent::Center;
             col.align_items = AlignItems::Center;
             int root = b.add(-1, col);
             Node a = sized(60, 40);
             a.position_type = PositionType::Absolute;
             b.add(root, a);
             b.add(root, sized(20, 20));  // in-flow siblings do not move it
             // A row aligned to the end, with padding and a margin; an
             // offset on one axis still places that axis.
             Node row = sized(200, 100);
             row.justify_content = JustifyContent::End;
             row.align_items = AlignItems::End;
             row.padding = UiRect::all(Val::Px(10));
             int r2 = b.add(-1, row);
             // The content box ends at 190 and 90. The margin of 5 is kept at that end, so the box
             // starts at 190 - 5 - 50 = 135 and 90 - 5 - 20 = 65.
             Node m = sized(50, 20);
             m.position_type = PositionType::Absolute;
             m.margin = UiRect::all(Val::Px(5));
             b.add(r2, m);
             // The left offset counts from the padding box, so x is 3. Nothing places it
             // vertically, so the alignment does: 90 - 20 = 70.
             Node l = sized(50, 20);
             l.position_type = PositionType::Absolute;
             l.left = Val::Px(3);
             b.add(r2, l);
             // Stretch and space-between place it at the start.
             Node sb = sized(200, 100);
             sb.justify_content = JustifyContent::SpaceBetween;
             sb.padding = UiRect::all(Val::Px(10));
             int r3 = b.add(-1, sb);
             Node s = sized(50, 20);
             s.position_type = PositionType::Absolute;
             b.add(r3, s);
         },
         {{1, 25, 30, 60, 40}, {2, 45, 40, 20, 20}, {4, 135, 65, 50, 20}, {5, 3, 70, 50, 20}, {7, 10, 10, 50, 20}}});
    c.push_back({"flexible_lengths_start_from_the_unclamped_base_size",
                 1.0f,
                 [](Builder& b) {
                     // Growing: the min applies when the item freezes.
                     Node col = sized(100, 100);
                     col.flex_direction = FlexDirection::Column;
                     int root = b.add(-1, col);
                     Node first;
                     first.flex_grow = 1;
                     first.min_height = Val::Px(60);
                     b.add(root, first);
                     Node second;
                     second.flex_grow = 1;
                     b.add(root, second);
                     // Shrinking: a content base of 140 (three words) and a
                     // set width of 100 are each held by their max.
                     int row = b.add(-1, sized(100, 30));
                     Node text;
                     text.max_width = Val::Px(60);
                     b.add(row, text, std::make_shared<FakeText>(3));
                     b.add(row, sized(80, 10));
                     // Both bases are 100, so they shrink alike to 50 each. Had the first started
                     // at its maximum of 50, the result would be about 33 and 67.
                     int row2 = b.add(-1, sized(100, 30));
                     Node wide = sized(100, 10);
                     wide.max_width = Val::Px(50);
                     b.add(row2, wide);
                     b.add(row2, sized(100, 10));
                 },
                 {{1, 0, 0, 100, 60},
                  {2, 0, 60, 100, 40},
                  {4, 0, 0, 60, 30},
                  {5, 60, 0, 40, 10},
                  {7, 0, 0, 50, 10},
                  {8, 50, 0, 50, 10}}});
    c.push_back({"grow_shares_free_space",
                 1.0f,
                 [](Builder& b) {
                     // The free 100 is shared 1 to 2, which would make the second about 167 wide.
                     // It is frozen at 150, and the share-out is repeated for the first alone,
                     // giving it 300 - 150 = 150.
                     int root = b.add(-1, sized(300, 50));
                     Node a = sized(100, 10);
                     a.flex_grow = 1;
                     b.add(root, a);
                     Node g = sized(100, 10);
                     g.flex_grow = 2;
                     g.max_width = Val::Px(150);  // clamped; the rest goes to the first
                     b.add(root, g);
                 },
                 {{1, 0, 0, 150, 10}, {2, 150, 0, 150, 10}}});
    c.push_back({"shrink_by_factor_and_base",
                 1.0f,
                 [](Builder& b) {
                     // Both are 100 too wide together. Equal bases and factors split that evenly;
                     // in the second row one item does not shrink, so its neighbour gives up the
                     // whole 100 and keeps 50.
                     int root = b.add(-1, sized(200, 50));
                     b.add(root, sized(150, 10));
                     b.add(root, sized(150, 10));
                     int second = b.add(-1, sized(200, 50));
                     b.add(second, sized(150, 10));
                     Node fixed = sized(150, 10);
                     fixed.flex_shrink = 0;
                     b.add(second, fixed);
                 },
                 {{1, 0, 0, 100, 10}, {2, 100, 0, 100, 10}, {4, 0, 0, 50, 10}, {5, 50, 0, 150, 10}}});
    c.push_back({"text_does_not_shrink_below_longest_word",
                 1.0f,
                 [](Builder& b) {
                     // By plain proportion the text would shrink from 140 to about 38. Its longest
                     // word is 40 wide, which acts as its minimum, so it is frozen there and the
                     // other item gets 60 - 40 = 20.
                     int root = b.add(-1, sized(60, 100));
                     b.add(root, {}, std::make_shared<FakeText>(3));
                     b.add(root, sized(80, 10));
                 },
                 // 140 wide at max-content; stops at its longest word, the sibling takes the rest
                 {{1, 0, 0, 40, 100}, {2, 40, 0, 20, 10}}});
    c.push_back({"auto_size_from_text",
                 1.0f,
                 [](Builder& b) {
                     // A root without a size takes that of its content and not the viewport's: 140
                     // + 20 by 20 + 20.
                     Node r;
                     r.padding = UiRect::all(Val::Px(10));
                     r.align_items = AlignItems::Start;
                     int root = b.add(-1, r);
                     b.add(root, {}, std::make_shared<FakeText>(3));
                     Node col;
                     // The padding leaves 90, exactly two words with their space, so the third
                     // word wraps. The text is 40 high and the root 40 + 20 = 60.
                     col.width = Val::Px(110);
                     col.flex_direction = FlexDirection::Column;
                     col.padding = UiRect::all(Val::Px(10));
                     int wrap = b.add(-1, col);
                     b.add(wrap, {}, std::make_shared<FakeText>(3));
                 },
                 {{0, 0, 0, 160, 40}, {1, 10, 10, 140, 20}, {2, 0, 0, 110, 60}, {3, 10, 10, 90, 40}}});
    c.push_back({"display_none_takes_no_space",
                 1.0f,
                 [](Builder& b) {
                     // Nodes 2 and 3 have no expected box, since the checking loop demands that a
                     // listed node is displayed. Node 4 follows node 1 directly at 50.
                     int root = b.add(-1, sized(300, 50));
                     b.add(root, sized(50, 50));
                     Node none = sized(50, 50);
                     none.display = Display::None;
                     int hidden = b.add(root, none);
                     b.add(hidden, sized(10, 10));
                     b.add(root, sized(50, 50));
                 },
                 {{1, 0, 0, 50, 50}, {4, 50, 0, 50, 50}}});
    c.push_back({"negative_margin_overlaps",
                 1.0f,
                 [](Builder& b) {
                     // The margin counts in the parent's size: 50 + 50 - 10 = 90 across. Down, the
                     // second item reaches only to 45, so the first decides the height of 50.
                     Node r;
                     r.align_items = AlignItems::Start;
                     int root = b.add(-1, r);
                     b.add(root, sized(50, 50));
                     Node m = sized(50, 50);
                     m.margin.left = Val::Px(-10);
                     m.margin.top = Val::Px(-5);
                     b.add(root, m);
                 },
                 {{0, 0, 0, 90, 50}, {2, 40, -5, 50, 50}}});
    c.push_back({"relative_offset_moves_only_itself",
                 1.0f,
                 [](Builder& b) {
                     // The offset is applied after the items are placed. The second item still
                     // starts at 50, as if the first had not moved.
                     int root = b.add(-1, sized(300, 50));
                     Node a = sized(50, 10);
                     a.left = Val::Px(5);
                     a.top = Val::Px(7);
                     b.add(root, a);
                     b.add(root, sized(50, 10));
                 },
                 {{1, 5, 7, 50, 10}, {2, 50, 0, 50, 10}}});
    c.push_back({"wrap_breaks_lines_gap_apart_each_as_thick_as_its_thickest",
                 1.0f,
                 [](Builder& b) {
                     // 200 wide: 80 + 5 + 80 fit, the third goes below; a column of
                     // known width sizes the wrapping row's height from its lines.
                     Node col;
                     col.width = Val::Px(200);
                     col.flex_direction = FlexDirection::Column;
                     int root = b.add(-1, col);
                     // The first line takes 165 of the 200 and is 30 thick, so the second starts
                     // at 30 + 5 = 35. That one is 20 thick, which makes the bar 55 high and puts
                     // the last node at y = 55.
                     Node bar;
                     bar.flex_wrap = FlexWrap::Wrap;
                     bar.row_gap = Val::Px(5);
                     bar.column_gap = Val::Px(5);
                     int wrap = b.add(root, bar);
                     b.add(wrap, sized(80, 20));
                     b.add(wrap, sized(80, 30));
                     b.add(wrap, sized(80, 20));
                     Node stretched;
                     stretched.width = Val::Px(30);  // no height: stretched to its line
                     b.add(wrap, stretched);
                     b.add(root, sized(10, 10));
                 },
                 {{1, 0, 0, 200, 55},
                  {2, 0, 0, 80, 20},
                  {3, 85, 0, 80, 30},
                  {4, 0, 35, 80, 20},
                  {5, 85, 35, 30, 20},
                  {6, 0, 55, 10, 10}}});
    c.push_back({"wrap_without_room_keeps_one_item_per_line_and_nowrap_overflows",
                 1.0f,
                 [](Builder& b) {
                     // Neither item fits, and a line still takes at least one, so they stack 20
                     // apart and stick out of the 50. In the second root, which does not wrap, the
                     // same two stand side by side.
                     Node bar = sized(50, 100);
                     bar.flex_wrap = FlexWrap::Wrap;
                     int wrap = b.add(-1, bar);
                     Node wide = sized(80, 20);
                     wide.flex_shrink = 0.0f;
                     b.add(wrap, wide);
                     b.add(wrap, wide);
                     Node one = sized(50, 40);
                     // Moves this root down and its children with it, so the two trees do not
                     // share coordinates.
                     one.top = Val::Px(200);
                     int plain = b.add(-1, one);
                     b.add(plain, wide);
                     b.add(plain, wide);
                 },
                 {{1, 0, 0, 80, 20}, {2, 0, 20, 80, 20}, {4, 0, 200, 80, 20}, {5, 80, 200, 80, 20}}});
    c.push_back({"align_self_overrides_the_parents_alignment",
                 1.0f,
                 [](Builder& b) {
                     Node col = sized(200, 200);
                     col.flex_direction = FlexDirection::Column;
                     int root = b.add(-1, col);
                     // Aligned to the start, this row is as wide as its content, 30 + 40 = 70. The
                     // one after it has no setting of its own and is stretched to the column's
                     // 200.
                     Node start;
                     start.height = Val::Px(20);
                     start.align_self = AlignSelf::Start;
                     int row = b.add(root, start);
                     b.add(row, sized(30, 20));
                     b.add(row, sized(40, 20));
                     Node stretched;
                     stretched.height = Val::Px(10);
                     b.add(root, stretched);
                     Node end = sized(50, 10);
                     end.align_self = AlignSelf::End;
                     b.add(root, end);
                     Node centre = sized(50, 10);
                     centre.align_self = AlignSelf::Center;
                     b.add(root, centre);
                 },
                 {{1, 0, 0, 70, 20}, {4, 0, 20, 200, 10}, {5, 150, 30, 50, 10}, {6, 75, 40, 50, 10}}});
    c.push_back({"ui_scale_multiplies_lengths",
                 1.3f,
                 [](Builder& b) {
                     // Pixel lengths are multiplied by 1.3: 100 x 50 becomes 130 x 65 and the
                     // padding 13. The content box is then 130 - 26 = 104 wide, and half of it is
                     // 52. Multiplying the percentage again would give 67.6.
                     Node r = sized(100, 50);
                     r.padding = UiRect::all(Val::Px(10));
                     r.left = Val::Px(100);
                     int root = b.add(-1, r);
                     b.add(root, sized(20, 20));
                     Node half;
                     half.width = Val::Percent(50);  // percent of the scaled content box
                     half.height = Val::Px(10);
                     b.add(root, half);
                 },
                 {{0, 130, 0, 130, 65}, {1, 143, 13, 26, 26}, {2, 169, 13, 52, 13}}});
    return c;
}

}  // namespace

// Runs each case on a tree of its own, so node numbers start from 0 and nothing cached carries
// over. The tolerance absorbs float rounding, such as from the scale of 1.3.
TEST(UiLayout, ExactBoxes) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        Builder b;
        b.tree.set_viewport({800, 600});
        b.tree.set_scale(c.scale);
        c.build(b);
        b.tree.compute();
        for (const Box& e : c.expect) {
            const NodeLayout& l = b.tree.layout(b.ids[static_cast<std::size_t>(e.node)]);
            SCOPED_TRACE("node " + std::to_string(e.node));
            EXPECT_TRUE(l.displayed);
            EXPECT_NEAR(l.position.x, e.x, 1e-3);
            EXPECT_NEAR(l.position.y, e.y, 1e-3);
            EXPECT_NEAR(l.size.x, e.w, 1e-3);
            EXPECT_NEAR(l.size.y, e.h, 1e-3);
        }
    }
}

// A hidden node takes its descendants with it although their own style says nothing of it. Showing
// it again must reach them too, and the sibling behind it moves from 0 to 50.
TEST(UiLayout, DisplayNoneHidesTheSubtreeAndComesBack) {
    Builder b;
    b.tree.set_viewport({800, 600});
    int root = b.add(-1, sized(300, 50));
    Node n = sized(50, 50);
    n.display = Display::None;
    int hidden = b.add(root, n);
    int inner = b.add(hidden, sized(10, 10));
    int after = b.add(root, sized(50, 50));
    b.tree.compute();
    EXPECT_FALSE(b.tree.layout(b.ids[hidden]).displayed);
    EXPECT_FALSE(b.tree.layout(b.ids[inner]).displayed);
    EXPECT_EQ(b.tree.layout(b.ids[after]).position.x, 0.0f);

    n.display = Display::Flex;
    // Only the hidden node's style is set. The tree has to find out by itself that the child
    // within and the sibling after it are affected.
    b.tree.set_style(b.ids[hidden], n);
    b.tree.compute();
    EXPECT_TRUE(b.tree.layout(b.ids[inner]).displayed);
    EXPECT_EQ(b.tree.layout(b.ids[after]).position.x, 50.0f);
    (void)root;
}

TEST(UiLayout, ScrollOffsetIsClampedAndMovesChildren) {
    Builder b;
    b.tree.set_viewport({800, 600});
    b.tree.set_scale(2.0f);  // the offset is in UI pixels, the layout in window pixels
    Node list = sized(100, 100);
    list.flex_direction = FlexDirection::Column;
    list.overflow = Overflow::scroll_y();
    list.padding = UiRect::all(Val::Px(5));
    int root = b.add(-1, list);
    for (int i = 0; i < 5; ++i) {
        Node row = sized(50, 40);
        // Keeps the rows at 40 each, so that they overflow the list instead of shrinking into it.
        row.flex_shrink = 0;
        b.add(root, row);
    }
    b.tree.compute();
    // A reference into the tree, used only until the next compute. The loop below fetches the
    // layout anew each time.
    const NodeLayout& l = b.tree.layout(b.ids[root]);
    EXPECT_FLOAT_EQ(l.visible_size.y, 200.0f);
    EXPECT_FLOAT_EQ(l.content_size.y, 420.0f);  // 5 rows of 80 and 10 of padding at each end

    // The most that can be scrolled is (420 - 200) / 2 = 110 UI pixels. A request below 0 becomes
    // 0 and one of 500 becomes 110.
    struct {
        float request, applied;
    } table[] = {{30, 30}, {-5, 0}, {500, 110}};
    for (auto [request, applied] : table) {
        b.tree.set_scroll(b.ids[root], {0, request});
        b.tree.compute();
        EXPECT_FLOAT_EQ(b.tree.layout(b.ids[root]).scroll.y, applied) << request;
        // The first row starts at the padding of 10 window pixels. A scroll of 30 UI pixels moves
        // it by 60, to -50.
        EXPECT_FLOAT_EQ(b.tree.layout(b.ids[1]).position.y, 10.0f - applied * 2.0f) << request;
        // The clip keeps children inside the padding box.
        EXPECT_FLOAT_EQ(b.tree.layout(b.ids[1]).clip.min.y, 0.0f);
        EXPECT_FLOAT_EQ(b.tree.layout(b.ids[1]).clip.max.y, 200.0f);
    }
}

// A list aligned to its end (a chat, newest at the bottom) sits at the end
// while it fits; once it overflows, all of it stays within the scroll range.
TEST(UiLayout, AnEndAlignedScrollingListKeepsItsOverflowReachable) {
    // Two rows take 80 and fit the 100; five take 200 and do not. The expected values below follow
    // from the row count.
    for (int rows : {2, 5}) {
        SCOPED_TRACE(rows);
        Builder b;
        b.tree.set_viewport({800, 600});
        Node list = sized(100, 100);
        list.flex_direction = FlexDirection::Column;
        list.justify_content = JustifyContent::End;
        list.overflow = Overflow::scroll_y();
        int root = b.add(-1, list);
        for (int i = 0; i < rows; ++i) {
            Node row = sized(50, 40);
            row.flex_shrink = 0;
            b.add(root, row);
        }
        b.tree.compute();
        const float content = std::max(100.0f, 40.0f * static_cast<float>(rows));
        EXPECT_FLOAT_EQ(b.tree.layout(b.ids[root]).content_size.y, content);
        // Two rows are pushed down by the spare 20. Aligning five rows to the end would put the
        // first at -100, where no scroll offset could bring it back, so it has to start at 0.
        EXPECT_FLOAT_EQ(b.tree.layout(b.ids[1]).position.y, rows == 2 ? 20.0f : 0.0f);
        // The request lies beyond the end for both counts and is cut to what overflows: 0 for two
        // rows and 100 for five.
        b.tree.set_scroll(b.ids[root], {0, 1000});
        b.tree.compute();
        EXPECT_FLOAT_EQ(b.tree.layout(b.ids[root]).scroll.y, content - 100.0f);
        // The root is node 0, so the number of rows is also the number of the last row. With five
        // it stands at 160 - 100 = 60 and ends at 100.
        EXPECT_FLOAT_EQ(b.tree.layout(b.ids[rows]).position.y + 40.0f, 100.0f) << "the last row at the bottom";
    }
}

// Relayout counts are per compute call, not a running total. This is what makes the zero of an
// unchanged tree and the 3 of a single edit meaningful.
TEST(UiLayout, OnlyTheChangedPathIsLaidOutAgain) {
    Builder b;
    b.tree.set_viewport({800, 600});
    Node col;
    col.flex_direction = FlexDirection::Column;
    int root = b.add(-1, col);
    std::vector<int> leaves;
    for (int r = 0; r < 10; ++r) {
        int row = b.add(root, sized(500, 30));
        for (int i = 0; i < 10; ++i) leaves.push_back(b.add(row, {}, std::make_shared<FakeText>(1)));
    }
    b.tree.compute();
    // One root, 10 rows and 100 texts.
    EXPECT_EQ(b.tree.relayout_count(), 111u);
    b.tree.compute();
    EXPECT_EQ(b.tree.relayout_count(), 0u);

    // A text that grows changes its row, not the other rows.
    auto leaf = b.ids[static_cast<std::size_t>(leaves[42])];
    b.tree.set_measure(leaf, std::make_shared<FakeText>(2));
    b.tree.compute();
    EXPECT_EQ(b.tree.relayout_count(), 3u);  // root, the row and the leaf
    EXPECT_FLOAT_EQ(b.tree.layout(leaf).size.x, 90.0f);
    // The next leaf stands after two texts of 40 and the changed one of 90. It moves to 170
    // without being laid out again, since moving does not change its size.
    EXPECT_FLOAT_EQ(b.tree.layout(b.ids[static_cast<std::size_t>(leaves[43])]).position.x, 40.0f * 2 + 90.0f);
}

// Nodes of equal global z are drawn parents first, then children in order, root after root. A
// global z takes a node out of that: the one at 50 comes after the last root although it sits deep
// in the first, and the one at -10 comes before everything.
TEST(UiLayout, DrawOrderFollowsTreeAndGlobalZ) {
    Builder b;
    b.tree.set_viewport({800, 600});
    int a = b.add(-1, sized(10, 10));
    int a1 = b.add(a, sized(5, 5));
    int a2 = b.add(a, sized(5, 5));
    int lifted = b.add(a1, sized(5, 5));
    int under = b.add(-1, sized(10, 10));
    int c = b.add(-1, sized(10, 10));
    b.tree.set_global_z(b.ids[lifted], 50);
    b.tree.set_global_z(b.ids[under], -10);
    b.tree.compute();
    std::vector<NodeId> want{b.ids[under], b.ids[a], b.ids[a1], b.ids[a2], b.ids[c], b.ids[lifted]};
    EXPECT_EQ(b.tree.draw_order(), want);
}

// A text measured under several constraints per layout, then given new
// content: when later only a sibling changes, the parent's sizing passes must
// get the new content's sizes, not ones cached for the old content.
TEST(UiLayout, SizesCachedForOldContentAreNotHandedOutAfterAChange) {
    Builder b;
    b.tree.set_viewport({800, 600});
    Node col;
    col.flex_direction = FlexDirection::Column;
    // Centring leaves the text at its own width. A stretched text would be as wide as the column,
    // and its measured width could not be seen in its box.
    col.align_items = AlignItems::Center;
    col.width = Val::Percent(100);
    const int root = b.add(-1, col);
    const NodeId sibling = b.ids[static_cast<std::size_t>(b.add(root, sized(100, 30)))];
    // A text without words measures 0 x 0. It leaves sizes in the cache that differ clearly from
    // those of the later content.
    const NodeId text = b.ids[static_cast<std::size_t>(b.add(root, {}, std::make_shared<FakeText>(0)))];
    b.tree.compute();
    ASSERT_FLOAT_EQ(b.tree.layout(text).size.x, 0.0f);

    b.tree.set_measure(text, std::make_shared<FakeText>(3));
    b.tree.compute();
    EXPECT_FLOAT_EQ(b.tree.layout(text).size.x, 140.0f);
    // The text is untouched in these rounds, so its sizes may come from the cache. Three different
    // heights make the parent size its children again each time. A size left from the empty text
    // would show up as 0 instead of 140.
    for (float h : {40.0f, 50.0f, 60.0f}) {
        SCOPED_TRACE(h);
        b.tree.set_style(sibling, sized(100, h));
        b.tree.compute();
        EXPECT_FLOAT_EQ(b.tree.layout(text).size.x, 140.0f);
        EXPECT_FLOAT_EQ(b.tree.layout(text).size.y, 20.0f);
    }
}

// Texts that report their natural size are laid out as ones that are asked
// at every width: wrapped, shrunk, clamped and wide enough alike. New content
// with mark_dirty replaces the natural size taken before.
TEST(UiLayout, TextsKnownByTheirNaturalSizeLayOutAsTextsAskedEveryTime) {
    // The same tree built twice, differing only in how its texts answer natural_size. The texts
    // are kept here because the test changes one of them later. Node numbers count from the root
    // at 0, so the first text is node 1 and the wrapping one node 2.
    struct Scene {
        Builder b;
        std::vector<std::shared_ptr<FakeText>> texts;
        explicit Scene(bool natural) {
            b.tree.set_viewport({800, 600});
            Node col = sized(300, 500);
            col.flex_direction = FlexDirection::Column;
            col.align_items = AlignItems::Start;
            const int root = b.add(-1, col);
            const auto text = [&](int parent, Node style, int words) {
                texts.push_back(std::make_shared<FakeText>(words, natural));
                b.add(parent, style, texts.back());
            };
            text(root, {}, 2);  // alone, at its natural size
            text(root, {}, 8);  // wider than the column: wraps
            // Its two texts want 140 and 240, which is more than the 300 there are, so both have
            // to shrink and cannot keep their natural sizes.
            const int row = b.add(root, {});
            text(row, {}, 3);  // shrinks beside the next one
            text(row, {}, 5);
            // Four words are 190 wide on one line. The maximum of 120 holds two of them, so the
            // natural height of 20 is wrong here and the text has to be measured at its final
            // width.
            Node clamped;
            clamped.max_width = Val::Px(120);
            text(root, clamped, 4);
            Node stretched;
            stretched.align_self = AlignSelf::Stretch;
            stretched.padding = UiRect::all(Val::Px(3));
            text(root, stretched, 1);
            Node grown;
            grown.width = Val::Px(200);
            grown.flex_direction = FlexDirection::Column;
            const int fixed = b.add(root, grown);
            text(fixed, {}, 4);  // exactly its natural width
            b.tree.compute();
        }
    };
    // Compares with exact equality and no tolerance: the shortcut through the natural size must
    // give the very same floats as asking the text.
    const auto expect_same = [](Scene& got, Scene& want) {
        for (std::size_t i = 0; i < want.b.ids.size(); ++i) {
            SCOPED_TRACE("node " + std::to_string(i));
            const NodeLayout& g = got.b.tree.layout(got.b.ids[i]);
            const NodeLayout& w = want.b.tree.layout(want.b.ids[i]);
            EXPECT_EQ(g.position, w.position);
            EXPECT_EQ(g.size, w.size);
            EXPECT_EQ(g.content_size, w.content_size);
        }
    };
    Scene asked(false), known(true);
    expect_same(known, asked);
    // Six of the eight words fit in 300, as 6 * 50 - 10 = 290, and the other two make a second
    // line.
    EXPECT_FLOAT_EQ(known.b.tree.layout(known.b.ids[2]).size.y, 40.0f);  // the wrapped one did wrap

    for (Scene* s : {&asked, &known}) {
        // The object changes in place and the tree keeps the natural size it took before. Without
        // mark_dirty it would not know that this size is out of date.
        s->texts[0]->set_words(7);
        s->b.tree.mark_dirty(s->b.ids[1]);
        s->b.tree.compute();
    }
    expect_same(known, asked);
    // Seven words would be 340 wide and no longer fit the column, so the widest line is again one
    // of six words.
    EXPECT_FLOAT_EQ(known.b.tree.layout(known.b.ids[1]).size.x, 290.0f);
}

TEST(UiLayout, AChildAddedLaterGrowsItsAncestorsForGood) {
    // A window frame sized by its content: built empty, filled a frame later,
    // then laid out again without a change. Every pass must see the child.
    Builder b;
    b.tree.set_viewport({800, 600});
    Node r;
    r.position_type = PositionType::Absolute;
    r.width = Val::Px(300);
    r.flex_direction = FlexDirection::Column;
    const int root = b.add(-1, r);
    Node c;
    c.flex_direction = FlexDirection::Column;
    c.padding = UiRect::all(Val::Px(10));
    const int content = b.add(root, c);
    b.tree.compute();
    // The empty content node is nothing but its padding, 10 above and 10 below.
    EXPECT_EQ(b.tree.layout(b.ids[root]).size.y, 20.0f);
    // Nothing is said to the root. The change has to climb from the content node through its
    // parent, whose height depends on it.
    b.add(content, sized(26, 24));
    // The first pass lays out the new child, and the other two find nothing changed. They catch a
    // size of 20 kept from before the child came, which a later pass might bring back. The right
    // height is 24 + 20 = 44.
    for (int pass = 0; pass < 3; ++pass) {
        b.tree.compute();
        EXPECT_EQ(b.tree.layout(b.ids[root]).size.y, 44.0f) << "pass " << pass;
        EXPECT_EQ(b.tree.layout(b.ids[content]).size.y, 44.0f) << "pass " << pass;
    }
}

// ---- flexbox rules, each against boxes worked out by hand from the CSS rules

namespace {

// Runs the layout itself, so a test only has to build. Nodes absent from the list are not checked,
// and unlike the loop over the cases it does not ask whether a node is displayed.
void expect_boxes(Builder& b, const std::vector<Box>& expect) {
    b.tree.compute();
    for (const Box& e : expect) {
        const NodeLayout& l = b.tree.layout(b.ids[static_cast<std::size_t>(e.node)]);
        SCOPED_TRACE("node " + std::to_string(e.node));
        EXPECT_NEAR(l.position.x, e.x, 1e-3);
        EXPECT_NEAR(l.position.y, e.y, 1e-3);
        EXPECT_NEAR(l.size.x, e.w, 1e-3);
        EXPECT_NEAR(l.size.y, e.h, 1e-3);
    }
}

// Takes the node by value and gives the changed copy back, so it can wrap a sized() call.
Node absolute(Node n) {
    n.position_type = PositionType::Absolute;
    return n;
}

// A 500-wide column holding a row with a 10 % column gap and two 50 x 20 items.
void gapped_row_in_column(Builder& b, AlignItems align) {
    Node col = sized(500, 300);
    col.flex_direction = FlexDirection::Column;
    // This is what the callers vary. Stretched, the row gets the column's 500 and its gap has
    // something definite to count against; aligned to the start, its width comes from its items.
    col.align_items = align;
    const int root = b.add(-1, col);
    Node r;
    r.column_gap = Val::Percent(10);
    const int row = b.add(root, r);
    b.add(row, sized(50, 20));
    b.add(row, sized(50, 20));
}

}  // namespace

// Without offsets, an absolute child sits across where its own alignment
// would put it as the only item; along the main axis the container's
// justification still decides.
TEST(UiFlexRules, AbsoluteStaticPositionFollowsTheChildsOwnAlignment) {
    // The container is 200 x 100 and the child 40 x 20. Down the 100, centre is 40 and end is 80;
    // across the 200, centre is 80 and end is 160. The last case shows that stretch counts as
    // start for a child with a set width, even under a parent aligned to the end.
    const struct {
        const char* name;
        FlexDirection direction;
        AlignItems items;
        JustifyContent justify;
        AlignSelf self;
        float x, y;
    } cases[] = {
        {"row, parent's start", FlexDirection::Row, AlignItems::Start, JustifyContent::Start, AlignSelf::Auto, 0, 0},
        {"row, own end", FlexDirection::Row, AlignItems::Start, JustifyContent::Start, AlignSelf::End, 0, 80},
        {"row, own centre", FlexDirection::Row, AlignItems::Start, JustifyContent::Start, AlignSelf::Center, 0, 40},
        {"row, own start over parent's centre", FlexDirection::Row, AlignItems::Center, JustifyContent::Start,
         AlignSelf::Start, 0, 0},
        {"row, parent's centre", FlexDirection::Row, AlignItems::Center, JustifyContent::Start, AlignSelf::Auto, 0,
         40},
        {"row, centred main, own end", FlexDirection::Row, AlignItems::Start, JustifyContent::Center, AlignSelf::End,
         80, 80},
        {"column, own end", FlexDirection::Column, AlignItems::Start, JustifyContent::Start, AlignSelf::End, 160, 0},
        {"column, own stretch sits at the start", FlexDirection::Column, AlignItems::End, JustifyContent::End,
         AlignSelf::Stretch, 0, 80},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Builder b;
        b.tree.set_viewport({800, 600});
        Node r = sized(200, 100);
        r.flex_direction = c.direction;
        r.align_items = c.items;
        r.justify_content = c.justify;
        const int root = b.add(-1, r);
        Node child = absolute(sized(40, 20));
        child.align_self = c.self;
        b.add(root, child);
        // The child has no offsets at all, so both coordinates come from the static position
        // alone.
        expect_boxes(b, {{1, c.x, c.y, 40, 20}});
    }
}

// A single-line container spans its cross size with its line; a wrapping
// one packs its lines at the start, each as thick as its thickest item.
TEST(UiFlexRules, WrappedLinesAreNotStretchedToTheContainer) {
    // The items fill 80 + 80 + 40 = 200 exactly, so they stay on one line in both cases and only
    // the line's thickness differs. It is 100 without wrapping, which puts the last item at 100 -
    // 10 = 90, and 30 with it, which gives 30 - 10 = 20.
    const struct {
        const char* name;
        FlexWrap wrap;
        std::vector<Box> expect;
    } cases[] = {
        // 200 x 100: a (80 wide, no height) and b (80 x 30) share one line;
        // e (80 x 10, aligned to the end) ends the line.
        {"no wrap", FlexWrap::NoWrap, {{1, 0, 0, 80, 100}, {2, 80, 0, 80, 30}, {3, 160, 90, 40, 10}}},
        {"wrap, one line", FlexWrap::Wrap, {{1, 0, 0, 80, 30}, {2, 80, 0, 80, 30}, {3, 160, 20, 40, 10}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Builder b;
        b.tree.set_viewport({800, 600});
        Node r = sized(200, 100);
        r.flex_wrap = c.wrap;
        const int root = b.add(-1, r);
        Node a;
        a.width = Val::Px(80);
        b.add(root, a);
        b.add(root, sized(80, 30));
        Node e = sized(40, 10);
        e.align_self = AlignSelf::End;
        b.add(root, e);
        expect_boxes(b, c.expect);
    }
    // Two lines: 30 and 20 thick, packed at the top of the 100.
    Builder b;
    b.tree.set_viewport({800, 600});
    Node r = sized(200, 100);
    r.flex_wrap = FlexWrap::Wrap;
    const int root = b.add(-1, r);
    Node a;
    a.width = Val::Px(80);
    b.add(root, a);
    b.add(root, sized(80, 30));
    b.add(root, sized(80, 20));
    // A third item of 80 would reach 240, so it starts a line at y = 30. The first, without a
    // height, is stretched to the 30 of its own line; the 50 left below stay unused.
    expect_boxes(b, {{1, 0, 0, 80, 30}, {2, 80, 0, 80, 30}, {3, 0, 30, 80, 20}});
}

// A wrapping row whose width is its own (auto, not stretched) is as wide as
// its content while that fits on one line, and as wide as the space it
// breaks its lines at once it wraps.
TEST(UiFlexRules, AWrappingRowOfAutoWidthTakesTheAvailableWidthOnceItWraps) {
    // Two items of 200 fit in 500 and the row is 400 wide. A third would need 600, so lines hold
    // two: three items give two lines and five give three. The width is then the full 500,
    // although no line fills more than 400.
    const struct {
        int items;
        float w, h;
    } cases[] = {{2, 400, 20}, {3, 500, 40}, {5, 500, 60}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.items);
        Builder b;
        b.tree.set_viewport({800, 600});
        Node col = sized(500, 300);
        col.flex_direction = FlexDirection::Column;
        // With the default stretch the row would be 500 wide in each case and the rule would not
        // show.
        col.align_items = AlignItems::Start;
        const int root = b.add(-1, col);
        Node bar;
        bar.flex_wrap = FlexWrap::Wrap;
        const int wrap = b.add(root, bar);
        for (int i = 0; i < c.items; ++i) b.add(wrap, sized(200, 20));
        expect_boxes(b, {{wrap, 0, 0, c.w, c.h}});
    }
}

// Percentage gaps resolve against a definite size of the container (its own
// or one its parent gives it) and count as 0 while that size depends on the
// content: the content must not be spaced by a size found from itself.
TEST(UiFlexRules, PercentageGapsResolveOnlyAgainstADefiniteSize) {
    // In the first case the second item starts at 50 + 20 = 70, in the stretched one at 50 + 50 =
    // 100. Where the size comes from the content, the items touch: 50 + 50 = 100 wide, or 20 + 20
    // = 40 high.
    const struct {
        const char* name;
        std::function<void(Builder&)> build;
        std::vector<Box> expect;
    } cases[] = {
        {"own width: 10 % of 200",
         [](Builder& b) {
             Node r = sized(200, 50);
             r.column_gap = Val::Percent(10);
             const int root = b.add(-1, r);
             b.add(root, sized(50, 20));
             b.add(root, sized(50, 20));
         },
         {{0, 0, 0, 200, 50}, {2, 70, 0, 50, 20}}},
        {"width from the content: no gap",
         [](Builder& b) { gapped_row_in_column(b, AlignItems::Start); },
         {{1, 0, 0, 100, 20}, {3, 50, 0, 50, 20}}},
        {"stretched by a parent of definite width: 10 % of 500",
         [](Builder& b) { gapped_row_in_column(b, AlignItems::Stretch); },
         {{1, 0, 0, 500, 20}, {3, 100, 0, 50, 20}}},
        {"height from the content: no row gap",
         [](Builder& b) {
             Node col;
             col.width = Val::Px(200);
             col.flex_direction = FlexDirection::Column;
             col.row_gap = Val::Percent(10);
             const int root = b.add(-1, col);
             b.add(root, sized(50, 20));
             b.add(root, sized(50, 20));
         },
         {{0, 0, 0, 200, 40}, {2, 0, 20, 50, 20}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Builder b;
        b.tree.set_viewport({800, 600});
        c.build(b);
        expect_boxes(b, c.expect);
    }
}

// Lines break within the container's own min and max main size, not only
// within the space around it.
TEST(UiFlexRules, LineBreakingHonoursTheContainersMinAndMaxWidth) {
    // The container's own limit replaces the space around it for breaking. With a maximum of 250
    // two 100s fit; with a minimum of 350 three 110s make 330, which fits there but not in the
    // parent's 300. The fourth item then opens a second line.
    const struct {
        const char* name;
        float parent_width;
        Val min_width, max_width;
        float item;
        std::vector<Box> expect;  // nodes: 1 the wrapping row, 2.. its items
    } cases[] = {
        // Four 100s in at most 250: two per line.
        {"max", 800, Val::Auto(), Val::Px(250), 100, {{1, 0, 0, 250, 40}, {3, 100, 0, 100, 20}, {4, 0, 20, 100, 20}}},
        // Four 110s in at least 350 though only 300 are there: three per line.
        {"min", 300, Val::Px(350), Val::Auto(), 110, {{1, 0, 0, 350, 40}, {4, 220, 0, 110, 20}, {5, 0, 20, 110, 20}}},
        // Neither: four 100s in 800 stay on one line.
        {"none", 800, Val::Auto(), Val::Auto(), 100, {{1, 0, 0, 400, 20}, {5, 300, 0, 100, 20}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Builder b;
        b.tree.set_viewport({800, 600});
        Node col = sized(c.parent_width, 300);
        col.flex_direction = FlexDirection::Column;
        col.align_items = AlignItems::Start;
        const int root = b.add(-1, col);
        Node bar;
        bar.flex_wrap = FlexWrap::Wrap;
        bar.min_width = c.min_width;
        bar.max_width = c.max_width;
        const int wrap = b.add(root, bar);
        for (int i = 0; i < 4; ++i) {
            Node item = sized(c.item, 20);
            // Items that could shrink would blur where a line broke. Held at full size, their
            // positions show it directly.
            item.flex_shrink = 0.0f;
            b.add(wrap, item);
        }
        expect_boxes(b, c.expect);
    }
}

// ---- work in proportion to what changed

TEST(UiLayout, AnUnchangedTreeIsNeitherLaidOutNorPlacedNorRestacked) {
    // Looks at three kinds of work apart from each other: laying out sizes, placing boxes and
    // building the draw order. Each has its own count or list in the tree, so a test can tell
    // which of them an edit caused.
    Builder b;
    b.tree.set_viewport({800, 600});
    Node col;
    col.flex_direction = FlexDirection::Column;
    const int root = b.add(-1, col);
    std::vector<int> rows;
    for (int r = 0; r < 5; ++r) {
        rows.push_back(b.add(root, sized(100, 30)));
        b.add(rows.back(), {}, std::make_shared<FakeText>(1));
    }
    b.tree.compute();
    // This count runs on over the tree's life, so the checks compare it with this starting value.
    const std::size_t stacks = b.tree.restack_count();
    // Setting a value equal to the present one must not count as a change. User code may set the
    // same style each frame, and that has to cost no layout.
    b.tree.set_viewport({800, 600});
    b.tree.set_style(b.ids[rows[2]], sized(100, 30));
    b.tree.compute();
    EXPECT_EQ(b.tree.relayout_count(), 0u);
    EXPECT_TRUE(b.tree.placed().empty());
    EXPECT_EQ(b.tree.restack_count(), stacks);

    // A size change lays out and places its path and the siblings it moves,
    // without building the stacking again.
    b.tree.set_style(b.ids[rows[2]], sized(100, 50));
    b.tree.compute();
    EXPECT_EQ(b.tree.restack_count(), stacks);
    // Two rows of 30 and the grown one of 50 lie above.
    EXPECT_FLOAT_EQ(b.tree.layout(b.ids[rows[3]]).position.y, 110.0f);
    // Sorted into a copy, since binary_search needs order and the tree's list comes in an order of
    // its own.
    std::vector<NodeId> placed = b.tree.placed();
    std::sort(placed.begin(), placed.end());
    EXPECT_FALSE(std::binary_search(placed.begin(), placed.end(), b.ids[rows[0]])) << "rows above stay put";
    // Relies on ids being handed out one after another in a new tree: each text was created right
    // after its row, so it has the row's id plus 1.
    EXPECT_TRUE(std::binary_search(placed.begin(), placed.end(), b.ids[rows[4]] + 1)) << "text of a moved row";

    // A stacking value or the hierarchy does restack.
    b.tree.set_global_z(b.ids[rows[1]], 5);
    b.tree.compute();
    EXPECT_EQ(b.tree.restack_count(), stacks + 1);
    // The raised row takes its text along. The text is drawn after its row and so ends up last of
    // all.
    EXPECT_EQ(b.tree.draw_order().back(), b.ids[rows[1]] + 1);
    b.add(root, sized(10, 10));
    b.tree.compute();
    EXPECT_EQ(b.tree.restack_count(), stacks + 2);
    // Four rows of 30 and one of 50 make 170. Raising a row changed the stacking but not its
    // place.
    EXPECT_EQ(b.tree.layout(b.ids.back()).position.y, 170.0f);
}

namespace {

// A 100-high scrolling column of 40-high rows, each holding an item; row
// `tall` holds one 200 high that reaches out of it.
struct ScrollList {
    Builder b;
    int list = 0;
    std::vector<int> rows, items;
    ScrollList(int count, int tall) {
        b.tree.set_viewport({800, 600});
        Node root_style = sized(300, 300);
        // The padding keeps the list away from the window's corner, so window coordinates and list
        // coordinates differ and a mix-up would show.
        root_style.padding = UiRect::all(Val::Px(20));
        const int root = b.add(-1, root_style);
        Node l = sized(200, 100);
        l.flex_direction = FlexDirection::Column;
        l.overflow = Overflow::scroll_y();
        l.row_gap = Val::Px(5);
        list = b.add(root, l);
        for (int i = 0; i < count; ++i) {
            Node row = sized(180, 40);
            // Rows must keep their 40, or sixty of them would shrink into the 100 and none would
            // leave the view.
            row.flex_shrink = 0.0f;
            rows.push_back(b.add(list, row));
            // The tall item is 160 higher than its row, so it shows over the rows below. Its row
            // can be out of view while the item is still in it.
            Node item = sized(100, i == tall ? 200.0f : 20.0f);
            item.flex_shrink = 0.0f;
            items.push_back(b.add(rows.back(), item));
        }
    }
    // Takes a node number as returned by add, not an id, and needs a compute to have run.
    const NodeLayout& at(int i) const { return b.tree.layout(b.ids[static_cast<std::size_t>(i)]); }
};

}  // namespace

// One tree is scrolled about and keeps its state, and the other is built new for each offset and
// laid out once. Culling may leave work undone in the first as long as nothing that shows differs
// from the second.
TEST(UiLayout, RowsScrolledOutOfViewAreCulledAndWhatShowsMatchesAFreshLayout) {
    ScrollList inc(60, 7);
    inc.b.tree.compute();
    // Sixty rows of 40 with 59 gaps of 5 make 2695, so offsets up to 2595 are in range. The jumps
    // go forward and back, so rows leave the view and come back after their boxes were left
    // behind.
    for (float offset : {0.0f, 45.0f, 300.0f, 1000.0f, 2500.0f, 90.0f, 0.0f}) {
        SCOPED_TRACE(offset);
        inc.b.tree.set_scroll(inc.b.ids[inc.list], {0, offset});
        inc.b.tree.compute();
        ScrollList fresh(60, 7);
        fresh.b.tree.set_scroll(fresh.b.ids[fresh.list], {0, offset});
        fresh.b.tree.compute();

        // What can be seen of the list is its own box cut by the clip it got from its parents.
        // Rows are judged against this area.
        const Rect shown = inc.at(inc.list).clip.intersect(
            Rect{inc.at(inc.list).position, inc.at(inc.list).position + inc.at(inc.list).visible_size});
        const auto& order = inc.b.tree.draw_order();
        for (std::size_t r = 0; r < inc.rows.size(); ++r) {
            SCOPED_TRACE("row " + std::to_string(r));
            const NodeLayout& row = inc.at(inc.rows[r]);
            // Every row's own box is current, seen or not.
            EXPECT_EQ(row.position, fresh.at(fresh.rows[r]).position);
            const bool outside = shown.intersect(Rect{row.position, row.position + row.size}).empty();
            // Row 7 starts at 7 * 45 = 315 and its item reaches down to 515. The row is kept at an
            // offset of 1000 as well, where neither shows: reaching out of the row is enough.
            EXPECT_EQ(row.culled, outside && r != 7) << "a row whose item reaches out is never culled";
            const bool drawn =
                std::find(order.begin(), order.end(), inc.b.ids[static_cast<std::size_t>(inc.rows[r])]) != order.end();
            EXPECT_EQ(drawn, !row.culled);
            const bool item_drawn = std::find(order.begin(), order.end(),
                                              inc.b.ids[static_cast<std::size_t>(inc.items[r])]) != order.end();
            EXPECT_EQ(item_drawn, !row.culled);
            // Below a culled row positions may be out of date, so items are compared only where
            // their row shows.
            if (!row.culled) {
                EXPECT_EQ(inc.at(inc.items[r]).position, fresh.at(fresh.items[r]).position);
                EXPECT_EQ(inc.at(inc.items[r]).clip, fresh.at(fresh.items[r]).clip);
                EXPECT_FALSE(inc.at(inc.items[r]).culled);
            }
        }
        EXPECT_EQ(inc.at(inc.list).content_size, fresh.at(fresh.list).content_size);
        EXPECT_EQ(inc.at(inc.list).scroll, fresh.at(fresh.list).scroll);
    }
}

// Edits that move children lists about, free and reuse node ids and shared
// styles, hide and show children and turn a subtree into a root and back:
// the tree that went through them lays out exactly as one built straight to
// where they ended.
TEST(UiLayout, ATreeEditedAtLengthLaysOutAsOneBuiltStraight) {
    constexpr int kGroups = 30;
    // A pure function of its number, so the final style of a group can be computed again for the
    // second tree. The periods 3, 4, 5 and 7 share no factor but 1, which gives many combinations
    // over the run.
    const auto group_style = [](int v) {
        Node n;
        n.flex_direction = FlexDirection::Column;
        n.padding = UiRect::all(Val::Px(static_cast<float>(v % 3)));
        n.row_gap = Val::Px(static_cast<float>(v % 4));
        // Some lengths of the parent's box: their sizes are kept with the box they were found in.
        if (v % 5 == 1) n.padding.left = Val::Percent(static_cast<float>(v % 3));
        // A border of 0.1 percent is tiny but depends on the parent's box. It makes a node's inner
        // space change when only its parent has.
        if (v % 7 == 2) n.border = UiRect::all(Val::Percent(0.1f));
        return n;
    };
    // Enough variety that a freed style's slot is taken by another style.
    const auto leaf_style = [](int v) {
        Node n = sized(10.0f + static_cast<float>(v % 23), 4.0f + static_cast<float>(v % 7));
        if (v % 9 == 4) n.width = Val::Percent(60);
        if (v % 11 == 5) {
            n.padding.left = Val::Percent(5);
            n.padding.top = Val::Px(1);
        }
        // A percentage of a height that itself comes from the content. It is found differently
        // from the pixel heights around it.
        if (v % 13 == 6) n.min_height = Val::Percent(10);
        return n;
    };
    Node row;
    row.align_items = AlignItems::Start;

    UiTree edited;
    edited.set_viewport({4000, 4000});
    const NodeId root = edited.create();
    edited.set_style(root, row);
    // These lists are the record of where the edits lead. Each change to the tree is also made
    // here, and the second tree is built from them alone. A leaf and its style share one index, so
    // both lists have to be changed together.
    std::vector<NodeId> groups;
    std::vector<Node> group_styles(kGroups);
    std::vector<std::vector<NodeId>> leaves(kGroups);
    std::vector<std::vector<Node>> leaf_styles(kGroups);
    for (int g = 0; g < kGroups; ++g) {
        groups.push_back(edited.create());
        edited.set_style(groups.back(), group_style(0));
    }
    edited.set_children(root, groups);
    // In each round each group gets a leaf and a new style, and some rounds also destroy, move,
    // hide or show one. The conditions use different periods, so the edits meet in changing
    // combinations before the compute at the end of the round.
    for (int s = 0; s < 40; ++s) {
        for (int g = 0; g < kGroups; ++g) {
            auto& list = leaves[static_cast<std::size_t>(g)];
            auto& styles = leaf_styles[static_cast<std::size_t>(g)];
            const NodeId leaf = edited.create();
            styles.push_back(leaf_style(s * 7 + g));
            edited.set_style(leaf, styles.back());
            list.push_back(leaf);
            // The leaf is linked after it got its style, and the whole list is given again, old
            // leaves included.
            edited.set_children(groups[static_cast<std::size_t>(g)], list);
            if (s % 3 == 2 && list.size() > 1) {
                // The group's list is not set again after this, so the tree itself has to drop the
                // destroyed leaf from its parent. The size check keeps at least one leaf in the
                // group.
                edited.destroy(list.front());
                list.erase(list.begin());
                styles.erase(styles.begin());
            }
            if (s % 5 == 4 && list.size() > 1) {
                // The last group hands its leaf to the first, so h is never g and the two lists
                // are different vectors.
                const std::size_t h = static_cast<std::size_t>((g + 1) % kGroups);
                leaves[h].push_back(list.back());
                leaf_styles[h].push_back(styles.back());
                list.pop_back();
                styles.pop_back();
                // Only the new parent is told. The leaf still stands in the old parent's list at
                // this point, and taking it over has to remove it there.
                edited.set_children(groups[h], leaves[h]);
            }
            group_styles[static_cast<std::size_t>(g)] = group_style(s + g);
            edited.set_style(groups[static_cast<std::size_t>(g)], group_styles[static_cast<std::size_t>(g)]);
            // Round 0 of each four hides the second leaf and round 1 shows the second leaf. If the
            // first was destroyed in between, that is another one, so a leaf can stay hidden for
            // longer.
            if (list.size() > 1 && s % 4 < 2) {
                styles[1].display = s % 4 == 0 ? Display::None : Display::Flex;
                edited.set_style(list[1], styles[1]);
            }
        }
        if (s % 6 == 3) {
            std::vector<NodeId> without = groups;
            // The group left out is no longer a child of the root and becomes a root itself. Its
            // percentages then count against the viewport rather than its parent.
            without.erase(without.begin() + s % kGroups);
            edited.set_children(root, without);
            // This compute matters: it gives the loose group sizes found as a root, which must not
            // survive once it is linked back on the next line.
            edited.compute();
            edited.set_children(root, groups);
        }
        edited.compute();
    }

    // Built in one go from the recorded styles and lists, with a single compute. It has no
    // history, so a difference below must come from something the edited tree kept.
    UiTree fresh;
    fresh.set_viewport({4000, 4000});
    const NodeId fresh_root = fresh.create();
    fresh.set_style(fresh_root, row);
    std::vector<NodeId> fresh_groups;
    std::vector<std::vector<NodeId>> fresh_leaves(kGroups);
    for (std::size_t g = 0; g < kGroups; ++g) {
        fresh_groups.push_back(fresh.create());
        fresh.set_style(fresh_groups.back(), group_styles[g]);
        for (const Node& style : leaf_styles[g]) {
            fresh_leaves[g].push_back(fresh.create());
            fresh.set_style(fresh_leaves[g].back(), style);
        }
        fresh.set_children(fresh_groups.back(), fresh_leaves[g]);
    }
    fresh.set_children(fresh_root, fresh_groups);
    fresh.compute();

    // The two trees number their nodes differently, since ids in the first were freed and used
    // again. The pairs say which node of one stands for which of the other.
    std::vector<std::pair<NodeId, NodeId>> pairs{{root, fresh_root}};
    for (std::size_t g = 0; g < kGroups; ++g) {
        pairs.emplace_back(groups[g], fresh_groups[g]);
        ASSERT_EQ(leaves[g].size(), fresh_leaves[g].size());
        for (std::size_t i = 0; i < leaves[g].size(); ++i) pairs.emplace_back(leaves[g][i], fresh_leaves[g][i]);
    }
    for (const auto& [a, b] : pairs) {
        SCOPED_TRACE("node " + std::to_string(b));
        EXPECT_EQ(edited.style(a), fresh.style(b));
        EXPECT_EQ(edited.layout(a).position, fresh.layout(b).position);
        EXPECT_EQ(edited.layout(a).size, fresh.layout(b).size);
        EXPECT_EQ(edited.layout(a).content_size, fresh.layout(b).content_size);
        EXPECT_EQ(edited.layout(a).padding, fresh.layout(b).padding);
        EXPECT_EQ(edited.layout(a).border, fresh.layout(b).border);
        EXPECT_EQ(edited.layout(a).displayed, fresh.layout(b).displayed);
    }
    std::vector<NodeId> mapped;
    // Translates the draw order into the second tree's ids. An id without a partner, such as one
    // of a destroyed leaf, adds nothing, and the size check then fails.
    for (NodeId id : edited.draw_order())
        for (const auto& [a, b] : pairs)
            if (a == id) mapped.push_back(b);
    EXPECT_EQ(edited.draw_order().size(), mapped.size());
    EXPECT_EQ(mapped, fresh.draw_order());
}

// Destroyed nodes give their ids and sizing slots to the nodes made after
// them: the new groups and texts must not answer with what the old ones measured.
TEST(UiLayout, NodesMadeWhereOthersWereDestroyedLayOutAsFreshOnes) {
    // Gives 1 to 9 words, mixed so that a reused node mostly gets another text than before. For
    // group 0, text 0, round 0 gives 1 and round 1 gives 8. A size left from the old text would be
    // visible.
    const auto words = [](int g, int i, int round) { return 1 + (g * 5 + i * 3 + round * 7) % 9; };
    Node row;
    row.align_items = AlignItems::Start;
    row.column_gap = Val::Px(3);
    Node group;
    group.flex_direction = FlexDirection::Column;
    group.padding = UiRect::all(Val::Px(2));

    UiTree edited;
    edited.set_viewport({2000, 2000});
    const NodeId root = edited.create();
    edited.set_style(root, row);
    // Keeps the word counts next to the ids, because the second tree needs them and the measure
    // object is handed to the first.
    struct Group {
        NodeId id;
        std::vector<NodeId> texts;
        std::vector<int> words;
    };
    const auto make_group = [&](int g, int round) {
        Group made{edited.create(), {}, {}};
        edited.set_style(made.id, group);
        // One, two or three texts, so the number of nodes freed with a group often differs from
        // the number its successor needs.
        for (int i = 0; i < 1 + g % 3; ++i) {
            made.words.push_back(words(g, i, round));
            made.texts.push_back(edited.create());
            // No style is set for the texts: they run on whatever a newly created node has, also
            // when its id belonged to another node before.
            edited.set_measure(made.texts.back(), std::make_shared<FakeText>(made.words.back()));
        }
        edited.set_children(made.id, made.texts);
        return made;
    };
    const auto show = [&](const std::vector<Group>& groups) {
        // Sets the root's children to these groups in this order and lays out at once. Called
        // between destroying and creating, it gives the tree a layout in which the freed nodes are
        // gone.
        std::vector<NodeId> ids;
        for (const Group& g : groups) ids.push_back(g.id);
        edited.set_children(root, ids);
        edited.compute();
    };
    std::vector<Group> groups;
    for (int g = 0; g < 6; ++g) groups.push_back(make_group(g, 0));
    show(groups);
    for (int round = 1; round <= 3; ++round) {
        // The higher index goes first, so erasing it does not move the group at index 1.
        for (std::size_t at : {std::size_t{3}, std::size_t{1}}) {
            // The texts are destroyed before their group, so each is still a child when it goes.
            for (NodeId t : groups[at].texts) edited.destroy(t);
            edited.destroy(groups[at].id);
            groups.erase(groups.begin() + static_cast<std::ptrdiff_t>(at));
        }
        show(groups);
        // The new groups go to places 0, 2 and 4, between old ones. Two go and three come each
        // round, so the six grow to nine.
        for (int g = 0; g < 3; ++g) groups.insert(groups.begin() + g * 2, make_group(g + round, round));
        show(groups);
    }

    UiTree fresh;
    fresh.set_viewport({2000, 2000});
    const NodeId fresh_root = fresh.create();
    fresh.set_style(fresh_root, row);
    std::vector<std::pair<NodeId, NodeId>> pairs{{root, fresh_root}};
    std::vector<NodeId> fresh_groups;
    for (const Group& g : groups) {
        fresh_groups.push_back(fresh.create());
        fresh.set_style(fresh_groups.back(), group);
        pairs.emplace_back(g.id, fresh_groups.back());
        std::vector<NodeId> texts;
        for (std::size_t i = 0; i < g.texts.size(); ++i) {
            texts.push_back(fresh.create());
            // Uses the recorded counts, so both trees hold equal texts in separate objects.
            fresh.set_measure(texts.back(), std::make_shared<FakeText>(g.words[i]));
            pairs.emplace_back(g.texts[i], texts.back());
        }
        fresh.set_children(fresh_groups.back(), texts);
    }
    fresh.set_children(fresh_root, fresh_groups);
    fresh.compute();
    for (const auto& [a, b] : pairs) {
        SCOPED_TRACE("node " + std::to_string(b));
        EXPECT_EQ(edited.layout(a).position, fresh.layout(b).position);
        EXPECT_EQ(edited.layout(a).size, fresh.layout(b).size);
        EXPECT_EQ(edited.layout(a).content_size, fresh.layout(b).content_size);
    }
}

namespace {

// A tree with a viewport and its root.
NodeId rooted(UiTree& tree, glm::vec2 viewport, const Node& style) {
    tree.set_viewport(viewport);
    const NodeId root = tree.create();
    tree.set_style(root, style);
    return root;
}

}  // namespace

// Plates move every frame: each gets a style of its own and rewrites it where
// it is, some meet on one style, split again or fall back to the default,
// while the style table grows. Every node must keep its own style, equal
// styles must stay shared, and the layout must be the one of a tree built
// straight with the final styles.
TEST(UiLayout, StylesRewrittenEveryFrameLayOutAsFreshOnes) {
    constexpr int kPlates = 300;
    // The kind is (p + frame) % 7, so a plate changes its kind with each frame and goes through
    // all of them in seven. Plate 0 starts shared, is default in frame 1 and hidden in frame 4.
    // Kinds 5 and 6 both fall to the last branch.
    const auto plate_style = [](int p, int frame) {
        Node n;
        n.position_type = PositionType::Absolute;
        n.width = Val::Px(40);
        n.height = Val::Px(10);
        switch ((p + frame) % 7) {
            case 0:  // all of one kind stand at one place: one shared style
                n.left = Val::Px(5);
                n.top = Val::Px(5);
                break;
            case 1:  // the default style, held by no slot
                return Node{};
            case 2:
                // Different for each plate of a frame and moving with it, so the style is unlike
                // its neighbours' and can be rewritten where it stands.
                n.left = Val::Px(static_cast<float>(p) + 0.5f * static_cast<float>(frame));
                break;
            case 3:  // against the parent's box, with padding: the slot's flags change with it
                // Counts repeat after 50 plates, so two plates of this kind may meet on one style
                // and share it until the next frame.
                n.left = Val::Percent(static_cast<float>(p % 50));
                n.top = Val::Px(static_cast<float>(frame));
                n.padding = UiRect::all(Val::Px(2));
                break;
            case 4:
                n.display = Display::None;
                n.left = Val::Px(static_cast<float>(p));
                break;
            default:
                n.left = Val::Px(static_cast<float>(p) + 0.25f * static_cast<float>(frame));
                n.top = Val::Px(static_cast<float>(p % 17) * 3.0f - static_cast<float>(frame));
                break;
        }
        return n;
    };
    Node layer;
    layer.width = Val::Px(1000);
    layer.height = Val::Px(800);

    UiTree edited;
    const NodeId root = rooted(edited, {1200, 1000}, layer);
    std::vector<NodeId> plates;
    std::vector<Node> styles(kPlates);
    for (int frame = 0; frame < 12; ++frame) {
        // The tree grows for the first frames, so the table grows while styles are rewritten.
        for (int p = static_cast<int>(plates.size()); p < std::min(kPlates, (frame + 1) * 60); ++p)
            plates.push_back(edited.create());
        // 60 plates are added per frame until all 300 are there after the fifth. The later frames
        // only rewrite.
        edited.set_children(root, plates);
        for (std::size_t p = 0; p < plates.size(); ++p) {
            styles[p] = plate_style(static_cast<int>(p), frame);
            edited.set_style(plates[p], styles[p]);
        }
        edited.compute();
    }

    UiTree fresh;
    const NodeId fresh_root = rooted(fresh, {1200, 1000}, layer);
    std::vector<NodeId> fresh_plates;
    for (const Node& style : styles) {
        fresh_plates.push_back(fresh.create());
        fresh.set_style(fresh_plates.back(), style);
    }
    fresh.set_children(fresh_root, fresh_plates);
    fresh.compute();

    // The same styles must take the same number of entries. A higher count in the edited tree
    // would mean that equal styles were not merged or that old ones were not given back.
    EXPECT_EQ(edited.style_count(), fresh.style_count());
    // About a seventh of the plates stand at (5, 5) with one style, and as many have the default,
    // so fewer than 300 entries are enough.
    EXPECT_LT(fresh.style_count(), static_cast<std::size_t>(kPlates));  // some are shared
    for (std::size_t p = 0; p < plates.size(); ++p) {
        SCOPED_TRACE("plate " + std::to_string(p));
        // Compared with the value that was set and not with the other tree: a rewrite in place
        // must not have changed another plate that used the same entry.
        EXPECT_EQ(edited.style(plates[p]), styles[p]);
        EXPECT_EQ(edited.layout(plates[p]).displayed, fresh.layout(fresh_plates[p]).displayed);
        if (!fresh.layout(fresh_plates[p]).displayed) continue;  // a hidden node keeps its last box
        EXPECT_EQ(edited.layout(plates[p]).position, fresh.layout(fresh_plates[p]).position);
        EXPECT_EQ(edited.layout(plates[p]).size, fresh.layout(fresh_plates[p]).size);
        EXPECT_EQ(edited.layout(plates[p]).padding, fresh.layout(fresh_plates[p]).padding);
    }
    EXPECT_EQ(edited.layout(root).content_size, fresh.layout(fresh_root).content_size);
    EXPECT_EQ(edited.draw_order().size(), fresh.draw_order().size());
}

namespace {

// A tree kept as a list of nodes, each with its parent, style, text and
// scroll request, applied to a tree edited frame by frame and built anew
// from it whenever the two are compared.
struct Plan {
    // One node as it should be at present. Its place in the list is its name throughout the test,
    // which holds also where the two trees give it different ids.
    struct Item {
        // A place in the list of items, or -1 for a root.
        int parent = -1;
        Node style;
        int words = 0;  // a text of so many words; 0 for none
        bool natural = true;
        glm::vec2 scroll{0.0f};
        // A removed node keeps its entry with this set to false, so the places of the nodes after
        // it do not move.
        bool alive = true;
    };
    std::vector<Item> items;
    float scale = 1.0f;
    glm::vec2 viewport{900, 700};

    // Gives the living children in the order of the list, which is the order they were added. The
    // ids belong to one tree, so the same plan serves several trees.
    std::vector<NodeId> children_of(int parent, const std::vector<NodeId>& ids) const {
        std::vector<NodeId> out;
        for (std::size_t i = 0; i < items.size(); ++i)
            if (items[i].alive && items[i].parent == parent) out.push_back(ids[i]);
        return out;
    }
};

// Builds the whole plan into a new tree and lays it out once.
std::vector<NodeId> build(UiTree& tree, const Plan& plan) {
    tree.set_viewport(plan.viewport);
    tree.set_scale(plan.scale);
    // Entries of removed nodes stay at kNoNode, so the result lines up with the plan's items.
    std::vector<NodeId> ids(plan.items.size(), kNoNode);
    for (std::size_t i = 0; i < plan.items.size(); ++i) {
        const Plan::Item& it = plan.items[i];
        if (!it.alive) continue;
        ids[i] = tree.create();
        tree.set_style(ids[i], it.style);
        if (it.words > 0) tree.set_measure(ids[i], std::make_shared<FakeText>(it.words, it.natural));
        tree.set_scroll(ids[i], it.scroll);
    }
    // A second pass, since a child list can only be written once the children have ids. Items
    // without children get an empty list.
    for (std::size_t i = 0; i < plan.items.size(); ++i)
        if (plan.items[i].alive) tree.set_children(ids[i], plan.children_of(static_cast<int>(i), ids));
    tree.compute();
    return ids;
}

// Walks the plan and compares the two trees node by node without a tolerance. The ids in a may
// hold stale entries for removed nodes, so these are skipped before anything is looked up.
void expect_same_layout(const UiTree& edited, const std::vector<NodeId>& a, const UiTree& fresh,
                        const std::vector<NodeId>& b, const Plan& plan) {
    for (std::size_t i = 0; i < plan.items.size(); ++i) {
        if (!plan.items[i].alive) continue;
        SCOPED_TRACE("node " + std::to_string(i));
        const NodeLayout& x = edited.layout(a[i]);
        const NodeLayout& y = fresh.layout(b[i]);
        EXPECT_EQ(edited.style(a[i]), plan.items[i].style);
        // Drawn and picked alike; a hidden or culled node keeps a box of
        // when it last showed, which a fresh tree may never have made.
        ASSERT_EQ(x.displayed && !x.culled, y.displayed && !y.culled);
        if (!y.displayed || y.culled) continue;
        EXPECT_EQ(x.position, y.position);
        EXPECT_EQ(x.size, y.size);
        EXPECT_EQ(x.content_size, y.content_size);
        EXPECT_EQ(x.visible_size, y.visible_size);
        EXPECT_EQ(x.clip, y.clip);
        EXPECT_EQ(x.padding, y.padding);
        EXPECT_EQ(x.border, y.border);
        EXPECT_EQ(x.scroll, y.scroll);
    }
    // By plan item: a destroyed node's id may be another's now.
    const auto items_of = [&](const UiTree& tree, const std::vector<NodeId>& ids) {
        // Turns a draw order into places in the plan, which both trees have in common. Checking
        // alive matters here: a removed node's stale id may by now name a newer node, which would
        // otherwise be listed twice.
        std::vector<std::size_t> order;
        for (NodeId id : tree.draw_order())
            for (std::size_t i = 0; i < ids.size(); ++i)
                if (plan.items[i].alive && ids[i] == id) order.push_back(i);
        return order;
    };
    EXPECT_EQ(items_of(edited, a), items_of(fresh, b));
}

// Leaves width and height automatic, so a text placed with it gets its size from its words.
Node placed_at(float left, float top) {
    Node n;
    n.position_type = PositionType::Absolute;
    n.left = Val::Px(left);
    n.top = Val::Px(top);
    return n;
}

}  // namespace

// Name plates and floating texts move every frame, and only they: a moved
// absolutely placed node is laid out and placed alone under a parent that
// keeps its layout. Between the moves come the edits that must still reach
// everything they change; after every frame the tree must be the one built
// straight from the same nodes.
TEST(UiLayout, NodesPlacedAloneLayOutAsAFreshTreeThroughEveryKindOfEdit) {
    // The plan is the single description of what the tree should be. An edit changes the plan and
    // passes the same change to the edited tree; the fresh tree is built from the plan alone, so a
    // change missing from either shows as a difference.
    Plan plan;
    // Returns the item's place. Adding can move the whole list in memory, so a reference to a
    // style must not be kept across it.
    const auto add = [&](int parent, Node style, int words = 0, bool natural = true) {
        plan.items.push_back({parent, style, words, natural});
        return static_cast<int>(plan.items.size()) - 1;
    };
    Node layer = placed_at(0, 0);
    layer.width = Val::Percent(100);
    layer.height = Val::Percent(100);
    layer.padding = UiRect::all(Val::Px(3));
    layer.border = UiRect::all(Val::Px(1));
    // Centring matters for plates without offsets, whose place comes from the alignment. The
    // padding and border keep the content box and the padding box apart.
    layer.justify_content = JustifyContent::Center;
    layer.align_items = AlignItems::Center;
    const int root = add(-1, layer);
    std::vector<int> plates;
    // Left goes 20, 80, 140 and so on, and the texts have one, two or three words in turn. Plates
    // 1 to 4 then get something special, so that moving covers more than plain pixel offsets.
    for (int p = 0; p < 10; ++p) plates.push_back(add(root, placed_at(20.0f + 60.0f * p, 30.0f + 7.0f * p), 1 + p % 3));
    plan.items[static_cast<std::size_t>(plates[1])].style.left = Val::Percent(12);
    plan.items[static_cast<std::size_t>(plates[2])].style.right = Val::Px(15);  // sized by its offsets
    plan.items[static_cast<std::size_t>(plates[3])].style.left = Val::Auto();  // at its static place
    plan.items[static_cast<std::size_t>(plates[3])].style.top = Val::Auto();
    plan.items[static_cast<std::size_t>(plates[3])].natural = false;  // sized through the sizing cache
    plan.items[static_cast<std::size_t>(plates[4])].natural = false;
    const int flow = add(root, sized(50, 20));
    plan.items[static_cast<std::size_t>(flow)].style.top = Val::Px(2);  // moved as an item, by a relative offset
    Node list = placed_at(10, 10);
    list.width = Val::Px(200);
    list.height = Val::Px(100);
    list.overflow = Overflow::scroll_y();
    const int scroller = add(root, list);
    // Within range: the square placed at 300 below makes the content far taller than the 100 that
    // show.
    plan.items[static_cast<std::size_t>(scroller)].scroll = {0, 30};
    std::vector<int> inside;
    for (int k = 0; k < 4; ++k) inside.push_back(add(scroller, placed_at(5, 40.0f * k), 2));
    // Culled below the scrolled view unless something of it reaches out:
    // what reaches out is found two levels down.
    Node square = placed_at(0, 300);
    square.width = square.height = Val::Px(40);
    const int culled = add(scroller, square);
    // The same style is used for the holder, now at the top of the square that contains it.
    square.top = Val::Px(0);
    const int holder = add(culled, square);
    Node small = placed_at(5, 5);
    small.width = Val::Px(20);
    small.height = Val::Px(10);
    const int peek = add(holder, small);
    const int carrier = add(root, placed_at(300, 300));  // a plate with a node of its own
    add(carrier, sized(30, 10));
    const int floating = add(-1, placed_at(100, 100), 6);  // a root, wrapped by the space left to it
    // Set by the edit that adds a node and read by the one that removes it, so these two must stay
    // in this order.
    int added = -1;

    UiTree edited;
    // The edited tree starts from the same function as the fresh ones and is not built again after
    // this; from here on it only gets edits.
    std::vector<NodeId> ids = build(edited, plan);
    const auto style_of = [&](int i) -> Node& { return plan.items[static_cast<std::size_t>(i)].style; };
    // Hands the plan's present style to the tree. Changing style_of alone leaves the tree behind.
    const auto restyle = [&](int i) { edited.set_style(ids[static_cast<std::size_t>(i)], style_of(i)); };
    const auto relink = [&](int parent) {
        edited.set_children(ids[static_cast<std::size_t>(parent)], plan.children_of(parent, ids));
    };
    // Makes a new measure object instead of changing the old one, so the tree learns of it through
    // set_measure and needs no mark_dirty.
    const auto retext = [&](int i, int words) {
        Plan::Item& it = plan.items[static_cast<std::size_t>(i)];
        it.words = words;
        edited.set_measure(ids[static_cast<std::size_t>(i)], std::make_shared<FakeText>(words, it.natural));
    };
    // Leaves automatic offsets alone, since a number there would mean nothing. Plate 3 thus stays
    // at its static place, while a percentage is moved by so many percent.
    const auto shift = [](Val& v, float by) {
        if (v.kind != Val::Kind::Auto) v.value += by;
    };
    // The description goes into the trace, so a failure names the edit that came with the frame.
    struct Edit {
        const char* what;
        std::function<void()> apply;
    };
    // These are applied one per frame on top of the moves. Many come in pairs that set something
    // and take it back, so their order counts, and the state left by one is what the next works
    // on.
    const std::vector<Edit> edits{
        {"nothing but the moves", [] {}},
        {"a plate hidden",
         [&] {
             style_of(plates[5]).display = Display::None;
             restyle(plates[5]);
         }},
        {"its text changed while hidden", [&] { retext(plates[5], 4); }},
        {"the plate shown again",
         [&] {
             style_of(plates[5]).display = Display::Flex;
             restyle(plates[5]);
         }},
        {"a text changed", [&] { retext(plates[6], 5); }},
        {"the text of an unnatural one changed", [&] { retext(plates[4], 3); }},
        {"a node added under a moving plate", [&] {
             added = add(carrier, sized(80, 40), 0);
             // One id is added for the one new item, which keeps ids and plan in step. The second
             // time round this makes another item, and the entry of the removed one stays dead.
             ids.push_back(edited.create());
             restyle(added);
             relink(carrier);
         }},
        {"an item moved by its offset", [&] {
             style_of(flow).top.value += 5.0f;
             restyle(flow);
         }},
        {"plates padded", [&] {
             for (int p : {plates[0], plates[3]}) {
                 style_of(p).padding = UiRect::all(Val::Px(4));
                 restyle(p);
             }
         }},
        {"a node peeks out of a culled one", [&] {
             // The square stands at 300 and the holder at its top, so the item lands at 300 - 280
             // = 20 in the list's content, far above the square. Whether the square may be culled
             // now depends on a node two levels below it.
             style_of(peek).top = Val::Px(-280);
             restyle(peek);
         }},
        {"and hides again", [&] {
             style_of(peek).top = Val::Px(5);
             restyle(peek);
         }},
        {"a plate sized anew", [&] {
             style_of(plates[7]).width = Val::Px(90);
             restyle(plates[7]);
         }},
        {"a plate taken out of the flow's reach", [&] {
             style_of(plates[8]).left = Val::Px(-400);
             restyle(plates[8]);
         }},
        {"the parent resized", [&] {
             // Unlike the moves, this changes the box that percentages, right offsets and centring
             // count against, so plates that did not change themselves have to be placed anew.
             style_of(root).width = Val::Px(700);
             restyle(root);
         }},
        {"a plate aligned otherwise", [&] {
             style_of(plates[3]).align_self = AlignSelf::End;
             restyle(plates[3]);
         }},
        {"the node under the moving plate removed", [&] {
             // Marked dead before the children are listed again, so the new list leaves it out.
             // Its old id stays in ids but is not looked at any more.
             plan.items[static_cast<std::size_t>(added)].alive = false;
             edited.destroy(ids[static_cast<std::size_t>(added)]);
             relink(carrier);
         }},
        {"a scrolled child moved past the end", [&] {
             // The list's content grows to hold the moved child, and with it the range its scroll
             // offset is held to.
             style_of(inside[3]).top = Val::Px(400);
             restyle(inside[3]);
         }},
        {"and back", [&] {
             style_of(inside[3]).top = Val::Px(50);
             restyle(inside[3]);
         }},
        {"the UI scale changed", [&] {
             // Both the plan and the tree have to change, as the fresh tree takes its scale from
             // the plan.
             plan.scale = 1.5f;
             edited.set_scale(1.5f);
         }},
        {"a plate put in the flow", [&] {
             // The plate now takes part in the flow. It takes space next to the other item and its
             // offsets only shift it from there, until the next edit takes it out again.
             style_of(plates[9]).position_type = PositionType::Relative;
             restyle(plates[9]);
         }},
        {"and out of it", [&] {
             style_of(plates[9]).position_type = PositionType::Absolute;
             restyle(plates[9]);
         }},
        {"the floating text at the right edge", [&] {
             // At the scale of 1.5 in force here this is 1230 in window pixels, beyond the
             // viewport. Once the viewport is 1000 and the scale is 1 again, 180 remain to its
             // right, less than the 290 its six words need on one line.
             style_of(floating).left = Val::Px(820);
             restyle(floating);
         }},
        {"the viewport resized", [&] {
             plan.viewport = {1000, 650};
             edited.set_viewport(plan.viewport);
         }},
        {"the scale back", [&] {
             plan.scale = 1.0f;
             edited.set_scale(1.0f);
         }},
        {"the parent sized by the viewport again", [&] {
             style_of(root).width = Val::Percent(100);
             restyle(root);
         }},
    };
    // Each edit comes twice. The second round starts from what the first left behind, for instance
    // a plate that is already padded, so some edits then set what is there.
    for (std::size_t frame = 0; frame < 2 * edits.size(); ++frame) {
        const Edit& edit = edits[frame % edits.size()];
        SCOPED_TRACE(std::string("frame ") + std::to_string(frame) + ": " + edit.what);
        // The steps are unequal, so positions drift by 2.25 over two frames and do not return to
        // earlier values. With 25 edits, each meets the other step in the second round.
        const float by = frame % 2 == 0 ? 3.5f : -1.25f;
        // The plates are moved before the edit, and both are covered by one compute. Plate 5 is
        // moved while it is hidden as well.
        for (int p : plates) {
            shift(style_of(p).left, by);
            shift(style_of(p).top, 0.5f * by);
            restyle(p);
        }
        // The same kind of move for a text within the scrolled list, for a plate that has a child,
        // and for a root.
        for (int k : {inside[0], carrier, floating}) {
            shift(style_of(k).top, by);
            restyle(k);
        }
        edit.apply();
        edited.compute();
        // Made anew for each frame, so that an error shows in the frame that caused it and not at
        // the end.
        UiTree fresh;
        const std::vector<NodeId> fresh_ids = build(fresh, plan);
        expect_same_layout(edited, ids, fresh, fresh_ids, plan);
    }
}
