// Text through FreeType and HarfBuzz: UTF-8 decoding, bidirectional runs and
// line-break opportunities from ICU, shaping with the font's own rules
// (joining, marks, ligatures, kerning), a visible fallback for glyphs the
// font lacks, greedy wrapping and a CPU glyph atlas the renderer uploads.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <glm/vec2.hpp>

#include "engine/ui/tree.hpp"

namespace engine::ui {

enum class JustifyText : std::uint8_t { Left, Center };

// Decodes UTF-8; every malformed or truncated sequence becomes U+FFFD.
std::u32string decode_utf8(std::string_view text);

struct FontMetrics {
    float ascender = 0.0f;
    float line_height = 0.0f;
};

// A glyph's place in the atlas.
struct AtlasGlyph {
    glm::vec2 uv_min{0.0f}, uv_max{0.0f};
    glm::vec2 offset{0.0f};  // top-left of the bitmap from the pen position on the baseline
    glm::vec2 size{0.0f};    // bitmap size in pixels
};

// Single-channel coverage atlas, packed in shelves. Grows taller when full.
struct GlyphAtlas {
    int width = 1024;
    int height = 512;
    std::vector<std::uint8_t> pixels = std::vector<std::uint8_t>(static_cast<std::size_t>(1024) * 512, 0);
    std::uint64_t revision = 1;  // bumps whenever pixels change
    int shelf_x = 1, shelf_y = 1, shelf_h = 0;
};

// One glyph of a shaped run; `cluster` indexes the text handed to the shaper.
struct ShapedGlyph {
    std::uint32_t glyph = 0;
    float advance = 0.0f;
    glm::vec2 offset{0.0f};  // from the pen, y down
    std::uint32_t cluster = 0;
};

class Font {
public:
    ~Font();
    Font(const Font&) = delete;
    Font& operator=(const Font&) = delete;

    // Null when the file is missing or not a font.
    static std::shared_ptr<Font> load(const std::filesystem::path& path);

    FontMetrics metrics(float px);
    // Glyph for a code point; glyphs the font lacks map to a visible replacement.
    std::uint32_t glyph_for(char32_t cp);
    float advance(std::uint32_t glyph, float px);
    // Shapes text[begin, end) in one direction, seeing the code points around
    // it as context; glyphs come out in logical order (first code point first).
    void shape(std::u32string_view text, std::size_t begin, std::size_t end, bool rtl, float px,
               std::vector<ShapedGlyph>& out);
    // Rasterises on first use.
    const AtlasGlyph& atlas_glyph(std::uint32_t glyph, float px);
    GlyphAtlas& atlas() { return atlas_; }
    std::uint32_t fallback_glyph() const { return fallback_; }

private:
    Font() = default;
    void set_size(float px);
    static std::uint64_t key(std::uint32_t glyph, float px);

    struct Impl;
    std::unique_ptr<Impl> impl_;
    std::uint32_t fallback_ = 0;
    std::int32_t current_size_ = -1;
    std::unordered_map<std::uint64_t, float> advances_;
    std::unordered_map<std::uint64_t, AtlasGlyph> glyphs_;
    std::unordered_map<std::int32_t, FontMetrics> metrics_;
    std::unordered_map<char32_t, std::uint32_t> cmap_;
    GlyphAtlas atlas_;
};

struct PositionedGlyph {
    std::uint32_t glyph = 0;
    glm::vec2 pen{0.0f};  // on the baseline, relative to the text box's top-left
};

// The result of shaping and wrapping one text at one width.
struct TextLayoutInfo {
    std::vector<PositionedGlyph> glyphs;
    std::vector<float> line_widths;
    std::vector<std::uint32_t> line_starts;  // index of each line's first glyph
    glm::vec2 size{0.0f};
    float px = 0.0f;
    float ascender = 0.0f;
    float line_height = 0.0f;

    // Heap bytes it holds.
    std::size_t bytes() const;
};

// Calls f(glyph) for the glyphs whose pen lies in or near the box [lo, hi]
// (text-box coordinates): whole lines above and below it, and the ends of
// lines beside it, are skipped without being visited one by one.
template <class F>
void for_each_glyph_near(const TextLayoutInfo& t, glm::vec2 lo, glm::vec2 hi, F&& f) {
    if (t.glyphs.empty() || !(t.line_height > 0.0f) || t.line_starts.empty()) {
        for (const PositionedGlyph& g : t.glyphs) f(g);
        return;
    }
    // A glyph reaches at most a line above and below its baseline, and at
    // most two em sideways from its pen.
    const float reach = 2.0f * std::max(t.px, t.line_height);
    const std::size_t lines = t.line_starts.size();
    const auto line_at = [&](float y) {
        const float k = std::floor((y - t.ascender) / t.line_height);
        if (!(k > 0.0f)) return std::size_t{0};
        return k >= static_cast<float>(lines) ? lines : static_cast<std::size_t>(k);
    };
    const std::size_t first = line_at(lo.y - t.line_height);
    const std::size_t last = std::min(lines, line_at(hi.y + t.line_height) + 1);
    for (std::size_t line = first; line < last; ++line) {
        const std::size_t end = line + 1 < lines ? t.line_starts[line + 1] : t.glyphs.size();
        for (std::size_t i = t.line_starts[line]; i < end; ++i) {
            const PositionedGlyph& g = t.glyphs[i];
            if (g.pen.x > hi.x + reach) break;  // pens only move right along a line
            if (g.pen.x + reach < lo.x) continue;
            f(g);
        }
    }
}

// A text shaped once (advances and break opportunities) and wrapped on demand.
// Serves as the measure of its node.
class ShapedText final : public Measure {
public:
    ShapedText(std::shared_ptr<Font> font, std::string_view text, float px);

    glm::vec2 measure(float known_width, float available_width) override;
    glm::vec2 natural_size() override;
    // Wraps at max_width (infinite: only explicit breaks) and aligns each
    // line within box_width.
    TextLayoutInfo layout(float max_width, JustifyText justify, float box_width) const;

    float px() const { return px_; }
    // The text as given (UTF-8).
    const std::string& source() const { return source_; }
    // Heap bytes it holds, its source included.
    std::size_t bytes() const;
    // Without wrapping only explicit breaks end a line.
    void set_wrap(bool wrap) {
        wrap_ = wrap;
        last_width_ = -1.0f;
    }
    bool wraps() const { return wrap_; }
    std::size_t shaped_count() const { return chars_.size(); }

private:
    // One glyph in logical order, eight bytes: a right-to-left run's glyphs
    // are put back in visual order line by line.
    struct Char {
        std::uint32_t glyph : 21;
        std::uint32_t level : 7;  // bidirectional embedding level: odd is right to left
        std::uint32_t space : 1;
        std::uint32_t newline : 1;
        std::uint32_t break_before : 1;  // a line may start here
        float advance;                   // includes kerning against the neighbouring glyph
    };
    static constexpr std::uint32_t kGlyphMask = (1u << 21) - 1u;  // fonts hold at most 65,535 glyphs
    void push_char(std::uint32_t glyph, float advance, glm::vec2 offset, std::uint8_t level, bool space, bool newline,
                   bool break_before);
    void shape_paragraph(std::u32string_view para);
    struct Line {
        std::size_t begin, end;  // chars [begin, end), trailing spaces excluded
        float width;
    };
    // Calls f(line) for each line of the text wrapped at max_width.
    template <class F>
    void for_each_line(float max_width, F&& f) const;
    std::vector<Line> wrap(float max_width) const;
    glm::vec2 wrapped_size(float max_width) const;
    void visual_order(std::vector<std::size_t>& order) const;

    // What measure() answers from comes first, beside the vtable pointer: a
    // layout of many texts then reads one cache line of each.
    bool wrap_ = true;
    float last_width_ = -1.0f;
    glm::vec2 last_size_{0.0f};
    glm::vec2 natural_{-1.0f};  // unwrapped size, found on first measure
    std::shared_ptr<Font> font_;
    std::string source_;
    std::vector<Char> chars_;
    std::unordered_map<std::uint32_t, glm::vec2> offsets_;  // by char: where a glyph sits off its pen (marks)
    float px_;
    FontMetrics metrics_;
    bool any_rtl_ = false;
};

}  // namespace engine::ui
