#include "engine/ui/text.hpp"

#include "engine/platform/utf8.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include <ft2build.h>
#include FT_FREETYPE_H

namespace engine::ui {
namespace {
// Stays within the texture size every OpenGL 3.3 driver supports.
constexpr int kMaxAtlasHeight = 4096;
}  // namespace

std::u32string decode_utf8(std::string_view text) {
    std::u32string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const Utf8Sequence s = next_utf8(text, i);
        out.push_back(s.valid ? s.code_point : U'\uFFFD');
        i += s.length;
    }
    return out;
}

struct Font::Impl {
    FT_Library lib = nullptr;
    FT_Face face = nullptr;
    ~Impl() {
        if (face) FT_Done_Face(face);
        if (lib) FT_Done_FreeType(lib);
    }
};

Font::~Font() = default;

std::shared_ptr<Font> Font::load(const std::filesystem::path& path) {
    std::shared_ptr<Font> f(new Font());
    f->impl_ = std::make_unique<Impl>();
    if (FT_Init_FreeType(&f->impl_->lib) != 0) return nullptr;
    const std::string p = path.string();
    if (FT_New_Face(f->impl_->lib, p.c_str(), 0, &f->impl_->face) != 0) return nullptr;
    FT_Select_Charmap(f->impl_->face, FT_ENCODING_UNICODE);
    f->fallback_ = FT_Get_Char_Index(f->impl_->face, 0xFFFD);
    if (f->fallback_ == 0) f->fallback_ = FT_Get_Char_Index(f->impl_->face, '?');
    return f;
}

void Font::set_size(float px) {
    const auto size26 = static_cast<std::int32_t>(std::lround(px * 64.0f));
    if (size26 == current_size_) return;
    FT_Set_Char_Size(impl_->face, 0, size26, 72, 72);
    current_size_ = size26;
}

std::uint64_t Font::key(std::uint32_t glyph, float px) {
    return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(std::lround(px * 64.0f))) << 32) | glyph;
}

FontMetrics Font::metrics(float px) {
    const auto size26 = static_cast<std::int32_t>(std::lround(px * 64.0f));
    auto it = metrics_.find(size26);
    if (it != metrics_.end()) return it->second;
    set_size(px);
    const FT_Size_Metrics& m = impl_->face->size->metrics;
    FontMetrics r{static_cast<float>(m.ascender) / 64.0f, static_cast<float>(m.height) / 64.0f};
    metrics_.emplace(size26, r);
    return r;
}

std::uint32_t Font::glyph_for(char32_t cp) {
    auto it = cmap_.find(cp);
    if (it != cmap_.end()) return it->second;
    std::uint32_t g = FT_Get_Char_Index(impl_->face, cp);
    if (g == 0) g = fallback_;
    cmap_.emplace(cp, g);
    return g;
}

float Font::advance(std::uint32_t glyph, float px) {
    const std::uint64_t k = key(glyph, px);
    auto it = advances_.find(k);
    if (it != advances_.end()) return it->second;
    set_size(px);
    float a = 0.0f;
    if (FT_Load_Glyph(impl_->face, glyph, FT_LOAD_DEFAULT) == 0)
        a = static_cast<float>(impl_->face->glyph->advance.x) / 64.0f;
    advances_.emplace(k, a);
    return a;
}

float Font::kerning(std::uint32_t left, std::uint32_t right, float px) {
    if (!FT_HAS_KERNING(impl_->face)) return 0.0f;
    // Pairs of glyphs below 2^16 at a size are cached: long texts repeat them.
    const bool cached = left < 0x10000u && right < 0x10000u;
    const std::uint64_t k =
        (static_cast<std::uint64_t>(static_cast<std::uint32_t>(std::lround(px * 64.0f))) << 32) | (left << 16) | right;
    if (cached)
        if (auto it = kernings_.find(k); it != kernings_.end()) return it->second;
    set_size(px);
    FT_Vector v{};
    const float x = FT_Get_Kerning(impl_->face, left, right, FT_KERNING_DEFAULT, &v) != 0
                        ? 0.0f
                        : static_cast<float>(v.x) / 64.0f;
    if (cached) kernings_.emplace(k, x);
    return x;
}

const AtlasGlyph& Font::atlas_glyph(std::uint32_t glyph, float px) {
    const std::uint64_t k = key(glyph, px);
    auto it = glyphs_.find(k);
    if (it != glyphs_.end()) return it->second;
    AtlasGlyph g;
    set_size(px);
    if (FT_Load_Glyph(impl_->face, glyph, FT_LOAD_RENDER) == 0) {
        const FT_GlyphSlot slot = impl_->face->glyph;
        const FT_Bitmap& bm = slot->bitmap;
        const int w = static_cast<int>(bm.width), h = static_cast<int>(bm.rows);
        GlyphAtlas& a = atlas_;
        if (w > 0 && h > 0 && w + 2 < a.width && h + 2 < kMaxAtlasHeight) {
            if (a.shelf_x + w + 1 > a.width) {
                a.shelf_x = 1;
                a.shelf_y += a.shelf_h + 1;
                a.shelf_h = 0;
            }
            if (a.shelf_y + h + 1 > kMaxAtlasHeight) {
                // Full: start over; glyphs are looked up again at every draw.
                glyphs_.clear();
                a.pixels.assign(a.pixels.size(), 0);
                a.shelf_x = 1;
                a.shelf_y = 1;
                a.shelf_h = 0;
            }
            while (a.shelf_y + h + 1 > a.height) {
                a.height *= 2;
                a.pixels.resize(static_cast<std::size_t>(a.width) * static_cast<std::size_t>(a.height), 0);
            }
            for (int y = 0; y < h; ++y)
                std::memcpy(&a.pixels[static_cast<std::size_t>(a.shelf_y + y) * static_cast<std::size_t>(a.width) +
                                      static_cast<std::size_t>(a.shelf_x)],
                            bm.buffer + static_cast<std::ptrdiff_t>(y) * bm.pitch, static_cast<std::size_t>(w));
            g.uv_min = {static_cast<float>(a.shelf_x), static_cast<float>(a.shelf_y)};
            g.uv_max = g.uv_min + glm::vec2{static_cast<float>(w), static_cast<float>(h)};
            g.offset = {static_cast<float>(slot->bitmap_left), -static_cast<float>(slot->bitmap_top)};
            g.size = {static_cast<float>(w), static_cast<float>(h)};
            a.shelf_x += w + 1;
            a.shelf_h = std::max(a.shelf_h, h);
            ++a.revision;
        }
    }
    return glyphs_.emplace(k, g).first->second;
}

ShapedText::ShapedText(std::shared_ptr<Font> font, std::string_view text, float px)
    : font_(std::move(font)), source_(text), px_(px) {
    if (!font_) return;
    metrics_ = font_->metrics(px);
    // Decoded as it goes: no second copy of the text, one Char per code point.
    std::size_t count = 0;
    for (const char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
    chars_.reserve(count);
    std::uint32_t prev = 0;
    const auto push = [&](std::uint32_t glyph, float advance, bool space, bool newline) {
        Char ch{};
        ch.glyph = glyph;
        ch.space = space ? 1u : 0u;
        ch.newline = newline ? 1u : 0u;
        ch.advance = advance;
        chars_.push_back(ch);
    };
    for (std::size_t i = 0; i < text.size();) {
        const Utf8Sequence seq = next_utf8(text, i);
        i += seq.length;
        char32_t cp = seq.valid ? seq.code_point : U'\uFFFD';
        if (cp == U'\r') {
            if (i < text.size() && text[i] == '\n') continue;  // the "\n" breaks
            cp = U'\n';
        }
        if (cp == U'\n') {
            push(0, 0.0f, false, true);
            prev = 0;
            continue;
        }
        if (cp == U'\t') cp = U' ';
        const std::uint32_t g = font_->glyph_for(cp) & 0x3FFFFFFFu;
        float adv = font_->advance(g, px);
        if (prev != 0) adv += font_->kerning(prev, g, px);
        push(g, adv, cp == U' ', false);
        prev = g;
    }
}

std::size_t ShapedText::bytes() const { return source_.capacity() + chars_.capacity() * sizeof(Char); }

std::size_t TextLayoutInfo::bytes() const {
    return glyphs.capacity() * sizeof(PositionedGlyph) + line_widths.capacity() * sizeof(float) +
           line_starts.capacity() * sizeof(std::uint32_t);
}

std::vector<ShapedText::Line> ShapedText::wrap(float max_width) const {
    std::vector<Line> lines;
    std::size_t i = 0;
    const std::size_t n = chars_.size();
    if (n == 0) return lines;  // an empty text takes no space
    constexpr float eps = 1e-3f;
    while (true) {
        // One paragraph up to an explicit break.
        std::size_t para_end = i;
        while (para_end < n && !chars_[para_end].newline) ++para_end;
        Line line{i, i, 0.0f};
        float pen = 0.0f;  // width including trailing spaces
        std::size_t k = i;
        while (k < para_end) {
            std::size_t word_end = k;
            float word = 0.0f;
            while (word_end < para_end && !chars_[word_end].space) word += chars_[word_end++].advance;
            if (word_end > k) {
                if (line.end > line.begin && pen + word > max_width + eps) {
                    lines.push_back(line);
                    line = {k, k, 0.0f};
                    pen = 0.0f;
                }
                pen += word;
                line.end = word_end;
                line.width = pen;
                k = word_end;
            }
            while (k < para_end && chars_[k].space) pen += chars_[k++].advance;
            if (line.end == line.begin) line.begin = line.end = k;  // no leading spaces on a line
        }
        lines.push_back(line);
        if (para_end >= n) break;
        i = para_end + 1;
    }
    return lines;
}

glm::vec2 ShapedText::measure(float known_width, float available_width) {
    float max_w = std::isnan(known_width) ? available_width : known_width;
    if (!wrap_) max_w = std::numeric_limits<float>::infinity();
    if (max_w == last_width_) return last_size_;
    const std::vector<Line> lines = wrap(max_w);
    float w = 0.0f;
    for (const Line& l : lines) w = std::max(w, l.width);
    last_width_ = max_w;
    last_size_ = {w, static_cast<float>(lines.size()) * metrics_.line_height};
    return last_size_;
}

TextLayoutInfo ShapedText::layout(float max_width, JustifyText justify, float box_width) const {
    TextLayoutInfo out;
    out.px = px_;
    out.ascender = metrics_.ascender;
    out.line_height = metrics_.line_height;
    const std::vector<Line> lines = wrap(max_width);
    std::size_t glyph_count = 0;
    for (const Line& l : lines)
        for (std::size_t c = l.begin; c < l.end; ++c) glyph_count += chars_[c].space ? 0 : 1;
    out.glyphs.reserve(glyph_count);
    out.line_widths.reserve(lines.size());
    out.line_starts.reserve(lines.size());
    float y = metrics_.ascender;
    for (const Line& l : lines) {
        out.line_starts.push_back(static_cast<std::uint32_t>(out.glyphs.size()));
        float x = 0.0f;
        if (justify == JustifyText::Center) x = (box_width - l.width) / 2.0f;
        for (std::size_t c = l.begin; c < l.end; ++c) {
            const Char& ch = chars_[c];
            if (!ch.space) out.glyphs.push_back({ch.glyph, {x, y}});
            x += ch.advance;
        }
        out.line_widths.push_back(l.width);
        out.size.x = std::max(out.size.x, l.width);
        y += metrics_.line_height;
    }
    out.size.y = static_cast<float>(lines.size()) * metrics_.line_height;
    return out;
}

}  // namespace engine::ui
