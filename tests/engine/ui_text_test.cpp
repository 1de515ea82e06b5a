// Text decoding, shaping and wrapping with the default font.
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <string>
#include <system_error>

#include <gtest/gtest.h>

#include "engine/ui/text.hpp"

using namespace engine::ui;

namespace {

constexpr float kTextInf = std::numeric_limits<float>::infinity();
constexpr float kTextNaN = std::numeric_limits<float>::quiet_NaN();

std::shared_ptr<Font> text_font() {
    static std::shared_ptr<Font> f = Font::load("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
    return f;
}

float text_width(const std::string& s, float px) {
    return ShapedText(text_font(), s, px).measure(kTextNaN, kTextInf).x;
}

}  // namespace

TEST(UiText, DecodesUtf8AndReplacesMalformedBytes) {
    struct {
        std::string in;
        std::u32string out;
    } table[] = {
        {"a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", U"a\u00E9\u20AC\U0001F600"},
        {"a\xFF"
         "b",
         U"a\uFFFDb"},
        {"\xE2\x82", U"\uFFFD"},  // cut short at the end
        {"\xE2\x82"
         "a",
         U"\uFFFDa"},                     // cut short before an ASCII byte
        {"\xC0\xAF", U"\uFFFD"},          // overlong
        {"\xED\xA0\x80", U"\uFFFD"},      // surrogate
        {"\xF4\x90\x80\x80", U"\uFFFD"},  // above U+10FFFF
        {"", U""},
    };
    for (const auto& row : table) EXPECT_EQ(decode_utf8(row.in), row.out) << row.in;
}

TEST(UiText, MissingFontFileGivesNoFont) {
    EXPECT_EQ(Font::load("/nonexistent/font.ttf"), nullptr);
    EXPECT_EQ(Font::load(PELMORA_SOURCE_DIR "/CMakeLists.txt"), nullptr);
}

// The font is read whole through the path (wide on Windows), so a folder name
// outside the ANSI code page opens, and the face never goes back to the file.
TEST(UiText, FontLoadsFromAnyFolderAndKeepsNoFileOpen) {
    namespace fs = std::filesystem;
    // Its own folder: the sanitized twin runs at the same time.
    const fs::path dir = fs::temp_directory_path() / fs::path(u8"pelmora_font_d\u00E9j\u00E0_\u6F22_") /
                         std::to_string(std::random_device{}());
    fs::remove_all(dir);
    fs::create_directories(dir);
    fs::copy_file("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", dir / "font.ttf");
    std::ofstream(dir / "empty.ttf").close();
    EXPECT_EQ(Font::load(dir / "empty.ttf"), nullptr);
    auto f = Font::load(dir / "font.ttf");
    fs::remove_all(dir);
    std::error_code ec;
    fs::remove(dir.parent_path(), ec);  // unless the twin's folder is still in it
    ASSERT_NE(f, nullptr);
    // A size not measured before makes FreeType read the outlines now.
    EXPECT_FLOAT_EQ(ShapedText(f, "Pelmora", 37.0f).measure(kTextNaN, kTextInf).x, text_width("Pelmora", 37.0f));
    EXPECT_GT(text_width("Pelmora", 37.0f), 0.0f);
}

TEST(UiText, GlyphsTheFontLacksShowAVisibleFallback) {
    auto f = text_font();
    ASSERT_NE(f, nullptr);
    const std::uint32_t fb = f->fallback_glyph();
    EXPECT_NE(fb, 0u);
    EXPECT_EQ(f->glyph_for(U'\u6F22'), fb);  // a CJK ideograph DejaVu Sans does not have
    EXPECT_NE(f->glyph_for(U'A'), fb);
    const AtlasGlyph& g = f->atlas_glyph(fb, 20.0f);
    EXPECT_GT(g.size.x, 0.0f);
    EXPECT_GT(g.size.y, 0.0f);
    // Unknown text still takes room, so the player sees something is there.
    EXPECT_GT(text_width("\xE6\xBC\xA2", 20.0f), 0.0f);
    EXPECT_EQ(text_width("\xE6\xBC\xA2", 20.0f), text_width("\xFF", 20.0f));
}

TEST(UiText, WrapsAtWordsAndHonoursExplicitBreaks) {
    const float px = 18.0f;
    const float line = text_font()->metrics(px).line_height;
    ASSERT_GT(line, 0.0f);
    const float one_two = text_width("one two", px);
    const float three = text_width("three", px);

    struct {
        const char* text;
        float max_width;
        int lines;
        float width;
    } table[] = {
        {"one two three", kTextInf, 1, text_width("one two three", px)},
        {"one two three", one_two + 1.0f, 2, std::max(one_two, three)},
        {"one two three", 0.0f, 3, three},  // min-content: the longest word
        {"one\ntwo", kTextInf, 2, std::max(text_width("one", px), text_width("two", px))},
        {"one\n\ntwo", kTextInf, 3, std::max(text_width("one", px), text_width("two", px))},
        {"one\r\ntwo", kTextInf, 2, std::max(text_width("one", px), text_width("two", px))},
        {"one two   ", one_two + 1.0f, 1, one_two},  // trailing blanks take no width
        {"", kTextInf, 0, 0.0f},
    };
    for (const auto& row : table) {
        ShapedText t(text_font(), row.text, px);
        glm::vec2 size = t.measure(kTextNaN, row.max_width);
        EXPECT_FLOAT_EQ(size.y, static_cast<float>(row.lines) * line) << row.text << " @" << row.max_width;
        EXPECT_FLOAT_EQ(size.x, row.width) << row.text << " @" << row.max_width;
        TextLayoutInfo l = t.layout(row.max_width, JustifyText::Left, size.x);
        EXPECT_EQ(l.line_widths.size(), static_cast<std::size_t>(row.lines)) << row.text;
    }
}

// One text asked at many widths in turn, as layout asks it, answers each as
// a text measured only at that width would.
TEST(UiText, MeasuringAtOneWidthAfterAnotherMatchesAFreshMeasure) {
    const float px = 20.0f;
    const std::string text = "one two three\nfour";
    const float natural = ShapedText(text_font(), text, px).measure(kTextNaN, kTextInf).x;
    const float one_two = text_width("one two", px);
    ShapedText t(text_font(), text, px);
    for (float w :
         {kTextInf, one_two + 1.0f, natural, 0.0f, natural + 5.0f, natural - 0.5f, one_two + 1.0f, kTextInf}) {
        const glm::vec2 fresh = ShapedText(text_font(), text, px).measure(kTextNaN, w);
        const glm::vec2 size = t.measure(kTextNaN, w);
        EXPECT_FLOAT_EQ(size.x, fresh.x) << "@" << w;
        EXPECT_FLOAT_EQ(size.y, fresh.y) << "@" << w;
        const glm::vec2 known = t.measure(w == kTextInf ? kTextNaN : w, kTextInf);  // a known width wraps the same
        EXPECT_FLOAT_EQ(known.y, fresh.y) << "known @" << w;
    }
}

TEST(UiText, LayoutPlacesLinesAndCentresThem) {
    const float px = 20.0f;
    ShapedText t(text_font(), "ab cd\nx", px);
    const FontMetrics m = text_font()->metrics(px);
    TextLayoutInfo left = t.layout(kTextInf, JustifyText::Left, 200.0f);
    ASSERT_EQ(left.glyphs.size(), 5u);  // the blank has no glyph
    EXPECT_FLOAT_EQ(left.glyphs[0].pen.x, 0.0f);
    EXPECT_FLOAT_EQ(left.glyphs[0].pen.y, m.ascender);
    EXPECT_FLOAT_EQ(left.glyphs[4].pen.x, 0.0f);
    EXPECT_FLOAT_EQ(left.glyphs[4].pen.y, m.ascender + m.line_height);

    TextLayoutInfo centred = t.layout(kTextInf, JustifyText::Center, 200.0f);
    EXPECT_FLOAT_EQ(centred.glyphs[0].pen.x, (200.0f - centred.line_widths[0]) / 2.0f);
    EXPECT_FLOAT_EQ(centred.glyphs[4].pen.x, (200.0f - centred.line_widths[1]) / 2.0f);
}

TEST(UiText, SizeScalesWithPixelSize) {
    const float small = text_width("Hello world", 10.0f);
    const float big = text_width("Hello world", 20.0f);
    EXPECT_NEAR(big / small, 2.0f, 0.15f);
}

TEST(UiText, GlyphAtlasStaysWithinTextureLimits) {
    auto f = Font::load("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
    ASSERT_NE(f, nullptr);
    const std::uint32_t w = f->glyph_for(U'W');
    // Many large sizes overflow any one atlas; it starts over instead of growing past 4096.
    for (int px = 40; px < 400; px += 2) {
        const AtlasGlyph& g = f->atlas_glyph(w, static_cast<float>(px));
        EXPECT_GT(g.size.y, 0.0f) << px;
        EXPECT_LE(g.uv_max.y, 4096.0f) << px;
    }
    EXPECT_LE(f->atlas().height, 4096);
    EXPECT_EQ(f->atlas().pixels.size(), static_cast<std::size_t>(f->atlas().width) * f->atlas().height);
}
