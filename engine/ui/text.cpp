#include "engine/ui/text.hpp"

#include "engine/platform/utf8.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <vector>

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
    std::vector<FT_Byte> file;  // FreeType reads the face from here for as long as it lives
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
    // Read through the path itself (UTF-16 on Windows): FreeType's own open
    // takes a narrow name, which misses folders outside the ANSI code page.
    std::ifstream in(path, std::ios::binary);
    if (!in) return nullptr;
    f->impl_->file.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad() || f->impl_->file.empty()) return nullptr;
    if (FT_Init_FreeType(&f->impl_->lib) != 0) return nullptr;
    if (FT_New_Memory_Face(f->impl_->lib, f->impl_->file.data(), static_cast<FT_Long>(f->impl_->file.size()), 0,
                           &f->impl_->face) != 0)
        return nullptr;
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
    set_size(px);
    FT_Vector v{};
    if (FT_Get_Kerning(impl_->face, left, right, FT_KERNING_DEFAULT, &v) != 0) return 0.0f;
    return static_cast<float>(v.x) / 64.0f;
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

ShapedText::ShapedText(std::shared_ptr<Font> font, std::string_view text, float px) : font_(std::move(font)), px_(px) {
    if (!font_) return;
    metrics_ = font_->metrics(px);
    const std::u32string cps = decode_utf8(text);
    chars_.reserve(cps.size());
    std::uint32_t prev = 0;
    for (std::size_t i = 0; i < cps.size(); ++i) {
        char32_t cp = cps[i];
        if (cp == U'\r') {
            if (i + 1 < cps.size() && cps[i + 1] == U'\n') continue;
            cp = U'\n';
        }
        if (cp == U'\n') {
            chars_.push_back({0, 0.0f, false, true});
            prev = 0;
            continue;
        }
        if (cp == U'\t') cp = U' ';
        const std::uint32_t g = font_->glyph_for(cp);
        float adv = font_->advance(g, px);
        if (prev != 0) adv += font_->kerning(prev, g, px);
        chars_.push_back({g, adv, cp == U' ', false});
        prev = g;
    }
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
    out.line_height = metrics_.line_height;
    const std::vector<Line> lines = wrap(max_width);
    float y = metrics_.ascender;
    for (const Line& l : lines) {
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
