// Text as players write it: joining, direction, marks and kerning through the
// shaper, checked on the glyphs the layout places.
#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/ui/text.hpp"

using namespace engine::ui;

namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kPx = 24.0f;

std::shared_ptr<Font> font() {
    static std::shared_ptr<Font> f = Font::load("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
    return f;
}

TextLayoutInfo laid_out(const std::string& s, float max_width = kInf) {
    ShapedText t(font(), s, kPx);
    return t.layout(max_width, JustifyText::Left, t.measure(kNaN, max_width).x);
}

// Glyph ids left to right, as drawn.
std::vector<std::uint32_t> drawn(const TextLayoutInfo& l) {
    std::vector<std::uint32_t> out;
    for (const PositionedGlyph& g : l.glyphs) out.push_back(g.glyph);
    return out;
}

std::uint32_t glyph(char32_t cp) { return font()->glyph_for(cp); }

float width_of(const std::string& s) { return ShapedText(font(), s, kPx).measure(kNaN, kInf).x; }

bool left_to_right(const TextLayoutInfo& l) {
    for (std::size_t i = 1; i < l.glyphs.size(); ++i)
        if (!(l.glyphs[i].pen.x > l.glyphs[i - 1].pen.x)) return false;
    return true;
}

}  // namespace

TEST(UiShaping, ArabicLettersJoinAndRunRightToLeft) {
    ASSERT_NE(font(), nullptr);
    // beh, yeh, teh: initial, medial and final forms, none of them the isolated one.
    const TextLayoutInfo word = laid_out("\u0628\u064A\u062A");
    ASSERT_EQ(word.glyphs.size(), 3u);
    ASSERT_TRUE(left_to_right(word));
    const std::vector<std::uint32_t> g = drawn(word);
    EXPECT_NE(g[2], glyph(U'\u0628'));  // the first letter, at the right
    EXPECT_NE(g[1], glyph(U'\u064A'));
    EXPECT_NE(g[0], glyph(U'\u062A'));  // the last letter, at the left
    // The rightmost glyph is the first letter's initial form: the same one two behs start with.
    const std::vector<std::uint32_t> two = drawn(laid_out("\u0628\u0628"));
    ASSERT_EQ(two.size(), 2u);
    EXPECT_EQ(g[2], two[1]);
    EXPECT_NE(two[0], two[1]);  // final and initial forms differ

    // Letters alone keep their isolated forms.
    EXPECT_EQ(drawn(laid_out("\u0628")), std::vector<std::uint32_t>{glyph(U'\u0628')});
}

TEST(UiShaping, DirectionRunsAreReorderedInPlace) {
    struct Row {
        const char* name;
        std::string text;
        std::vector<char32_t> want;  // code points whose glyphs show, left to right
    };
    const Row table[] = {
        {"latin stays as typed", "abc def", {U'a', U'b', U'c', U'd', U'e', U'f'}},
        {"hebrew inside latin is reversed in place",
         "abc \u05E9\u05DC\u05D5\u05DD def",
         {U'a', U'b', U'c', U'\u05DD', U'\u05D5', U'\u05DC', U'\u05E9', U'd', U'e', U'f'}},
        {"a right-to-left paragraph puts its first word at the right",
         "\u05E9\u05DC\u05D5\u05DD abc",
         {U'a', U'b', U'c', U'\u05DD', U'\u05D5', U'\u05DC', U'\u05E9'}},
        {"digits inside hebrew keep their own order",
         "\u05D0 12 \u05D1",
         {U'\u05D1', U'1', U'2', U'\u05D0'}},
    };
    for (const Row& row : table) {
        const TextLayoutInfo l = laid_out(row.text);
        std::vector<std::uint32_t> want;
        for (char32_t cp : row.want) want.push_back(glyph(cp));
        EXPECT_EQ(drawn(l), want) << row.name;
        EXPECT_TRUE(left_to_right(l)) << row.name;
    }
}

TEST(UiShaping, WrappedRightToLeftLinesKeepTheirWordsInReadingOrder) {
    const std::string first = "\u05E9\u05DC\u05D5\u05DD", second = "\u05E2\u05D5\u05DC\u05DD";
    const TextLayoutInfo l = laid_out(first + " " + second, width_of(first) + 1.0f);
    ASSERT_EQ(l.line_widths.size(), 2u);
    const std::vector<std::uint32_t> want = {glyph(U'\u05DD'), glyph(U'\u05D5'), glyph(U'\u05DC'), glyph(U'\u05E9'),
                                             glyph(U'\u05DD'), glyph(U'\u05DC'), glyph(U'\u05D5'), glyph(U'\u05E2')};
    EXPECT_EQ(drawn(l), want);
    EXPECT_LT(l.glyphs[0].pen.y, l.glyphs[4].pen.y);  // the first word is on the first line
}

TEST(UiShaping, ACombiningMarkLandsOnItsBase) {
    // q has no precomposed accented form, so the mark stays a glyph of its own.
    const TextLayoutInfo l = laid_out("q\u0301");
    ASSERT_EQ(l.glyphs.size(), 2u);
    EXPECT_FLOAT_EQ(width_of("q\u0301"), width_of("q"));
    const float base_left = l.glyphs[0].pen.x, base_right = base_left + width_of("q");
    const AtlasGlyph& mark = font()->atlas_glyph(l.glyphs[1].glyph, kPx);
    ASSERT_GT(mark.size.x, 0.0f);
    const float mark_centre = l.glyphs[1].pen.x + mark.offset.x + mark.size.x / 2.0f;
    EXPECT_GT(mark_centre, base_left);
    EXPECT_LT(mark_centre, base_right);
    // Above the base's baseline, as an acute is.
    EXPECT_LT(l.glyphs[1].pen.y + mark.offset.y + mark.size.y, l.glyphs[0].pen.y);
}

TEST(UiShaping, KerningPairsTheFontDefinesApply) {
    EXPECT_LT(width_of("AV"), width_of("A") + width_of("V"));
    EXPECT_LT(width_of("To"), width_of("T") + width_of("o"));
    // No pair, no change.
    EXPECT_FLOAT_EQ(width_of("ll"), 2.0f * width_of("l"));
}

TEST(UiShaping, BreaksFollowLineBreakOpportunities) {
    struct Row {
        const char* text;
        const char* first_line;  // the text of the first line at the width of "well-"
    };
    const Row table[] = {
        {"well-known", "well-"},  // after a hyphen
        {"one two", "one"},
        {"a !", "a !"},  // no break before an exclamation mark
    };
    for (const Row& row : table) {
        const float first = width_of(row.first_line);
        ShapedText t(font(), row.text, kPx);
        const TextLayoutInfo l = t.layout(std::max(first, width_of("well-")) + 0.5f, JustifyText::Left, 0.0f);
        ASSERT_FALSE(l.line_widths.empty()) << row.text;
        EXPECT_FLOAT_EQ(l.line_widths[0], first) << row.text;
    }
}

TEST(UiShaping, LongTextsShapeInBoundedRunsWithTheSameResult) {
    // Far longer than one shaping run: every word still gets its glyphs and advances.
    std::string text;
    for (int i = 0; i < 5000; ++i) text += "ab ";
    ShapedText t(font(), text, kPx);
    const TextLayoutInfo l = t.layout(kInf, JustifyText::Left, 0.0f);
    EXPECT_EQ(l.glyphs.size(), 10000u);
    const float unit = width_of("ab ab") - width_of("ab");  // "ab " within a line
    EXPECT_NEAR(l.size.x, 4999.0f * unit + width_of("ab"), 0.5f);
}
