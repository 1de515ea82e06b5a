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
#include <hb-ft.h>
#include <hb.h>
#include <unicode/ubidi.h>
#include <unicode/ubrk.h>
#include <unicode/uscript.h>
#include <unicode/utf16.h>

namespace engine::ui {
namespace {
// Stays within the texture size every OpenGL 3.3 driver supports.
constexpr int kMaxAtlasHeight = 4096;
// Shaping buffers hold at most this many code points, so a huge text costs
// memory in proportion to its length, not to its longest run.
constexpr std::size_t kMaxShapeRun = 4096;

// Code points whose presence can make a paragraph anything but left to right.
bool may_need_bidi(char32_t cp) {
    return (cp >= 0x0590 && cp <= 0x08FF) || (cp >= 0xFB1D && cp <= 0xFDFF) || (cp >= 0xFE70 && cp <= 0xFEFF) ||
           (cp >= 0x10800 && cp <= 0x10FFF) || (cp >= 0x1E800 && cp <= 0x1EFFF) || cp == 0x200F ||
           (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069);
}

std::u16string to_utf16(std::u32string_view cps) {
    std::u16string out;
    out.reserve(cps.size());
    for (char32_t cp : cps) {
        if (cp > 0xFFFF) {
            out.push_back(static_cast<char16_t>(U16_LEAD(cp)));
            out.push_back(static_cast<char16_t>(U16_TRAIL(cp)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    }
    return out;
}

// Index of the UTF-16 unit that starts each code point, plus the end.
std::vector<std::int32_t> utf16_starts(std::u32string_view cps) {
    std::vector<std::int32_t> at;
    at.reserve(cps.size() + 1);
    std::int32_t u = 0;
    for (char32_t cp : cps) {
        at.push_back(u);
        u += cp > 0xFFFF ? 2 : 1;
    }
    at.push_back(u);
    return at;
}

// Embedding levels per code point (paragraph direction from the first strong
// character); empty when the whole paragraph is left to right.
std::vector<std::uint8_t> bidi_levels(std::u32string_view para, const std::u16string& u16,
                                      const std::vector<std::int32_t>& starts) {
    std::vector<std::uint8_t> levels;
    if (std::none_of(para.begin(), para.end(), may_need_bidi)) return levels;
    UErrorCode err = U_ZERO_ERROR;
    UBiDi* bidi = ubidi_openSized(static_cast<std::int32_t>(u16.size()), 0, &err);
    if (U_FAILURE(err)) return levels;
    ubidi_setPara(bidi, reinterpret_cast<const UChar*>(u16.data()), static_cast<std::int32_t>(u16.size()),
                  UBIDI_DEFAULT_LTR, nullptr, &err);
    const UBiDiLevel* unit_levels = U_SUCCESS(err) ? ubidi_getLevels(bidi, &err) : nullptr;
    if (U_SUCCESS(err) && unit_levels) {
        levels.resize(para.size());
        bool odd = false;
        for (std::size_t i = 0; i < para.size(); ++i) {
            levels[i] = unit_levels[starts[i]];
            odd = odd || (levels[i] & 1u);
        }
        if (!odd) levels.clear();
    }
    ubidi_close(bidi);
    return levels;
}

// Whether a line may start at each code point (index 0 never counts).
std::vector<bool> line_break_opportunities(const std::u16string& u16, const std::vector<std::int32_t>& starts) {
    const std::size_t n = starts.size() - 1;
    std::vector<bool> brk(n, false);
    if (n == 0) return brk;
    // Opening a line breaker loads its rules: do it once per thread and
    // only hand it new text after that.
    struct Breaker {
        UBreakIterator* it = nullptr;
        Breaker() {
            UErrorCode e = U_ZERO_ERROR;
            it = ubrk_open(UBRK_LINE, "", nullptr, 0, &e);
            if (U_FAILURE(e)) it = nullptr;
        }
        ~Breaker() {
            if (it) ubrk_close(it);
        }
    };
    thread_local Breaker breaker;
    UBreakIterator* it = breaker.it;
    UErrorCode err = U_ZERO_ERROR;
    if (it) ubrk_setText(it, reinterpret_cast<const UChar*>(u16.data()), static_cast<std::int32_t>(u16.size()), &err);
    if (!it || U_FAILURE(err)) {
        // Without break data, break after blanks as plain text expects.
        for (std::size_t i = 1; i < n; ++i) brk[i] = u16[starts[i - 1]] == u' ' && u16[starts[i]] != u' ';
        return brk;
    }
    std::size_t cp = 0;
    for (std::int32_t b = ubrk_first(it); b != UBRK_DONE; b = ubrk_next(it)) {
        while (cp < n && starts[cp] < b) ++cp;
        if (cp < n && starts[cp] == b && cp > 0) brk[cp] = true;
    }
    // Let go of the caller's text.
    ubrk_setText(it, nullptr, 0, &err);
    return brk;
}

// Script of each code point, with common and inherited ones taking the
// script of the text around them, so punctuation does not split a run.
std::vector<UScriptCode> scripts_of(std::u32string_view para) {
    std::vector<UScriptCode> out(para.size(), USCRIPT_COMMON);
    UScriptCode last = USCRIPT_COMMON;
    for (std::size_t i = 0; i < para.size(); ++i) {
        UErrorCode err = U_ZERO_ERROR;
        UScriptCode s = uscript_getScript(static_cast<UChar32>(para[i]), &err);
        if (U_FAILURE(err)) s = USCRIPT_COMMON;
        if (s == USCRIPT_COMMON || s == USCRIPT_INHERITED) s = last;
        out[i] = s;
        last = s;
    }
    // A paragraph that starts with common characters takes its first real script.
    std::size_t first = 0;
    while (first < out.size() && out[first] == USCRIPT_COMMON) ++first;
    for (std::size_t i = 0; i < first && first < out.size(); ++i) out[i] = out[first];
    return out;
}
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
    hb_font_t* hb = nullptr;
    hb_buffer_t* buffer = nullptr;
    std::int32_t hb_size = -1;  // the face size the HarfBuzz font last saw
    ~Impl() {
        if (buffer) hb_buffer_destroy(buffer);
        if (hb) hb_font_destroy(hb);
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
    f->impl_->hb = hb_ft_font_create_referenced(f->impl_->face);
    // Hinted advances, the same FreeType gives the atlas, so plain text keeps its metrics.
    hb_ft_font_set_load_flags(f->impl_->hb, FT_LOAD_DEFAULT);
    f->impl_->buffer = hb_buffer_create();
    if (!hb_buffer_allocation_successful(f->impl_->buffer)) return nullptr;
    return f;
}

void Font::shape(std::u32string_view text, std::size_t begin, std::size_t end, bool rtl, float px,
                 std::vector<ShapedGlyph>& out) {
    if (begin >= end) return;
    set_size(px);
    if (impl_->hb_size != current_size_) {
        hb_ft_font_changed(impl_->hb);
        impl_->hb_size = current_size_;
    }
    hb_buffer_t* buf = impl_->buffer;
    hb_buffer_clear_contents(buf);
    hb_buffer_add_utf32(buf, reinterpret_cast<const std::uint32_t*>(text.data()), static_cast<int>(text.size()),
                        static_cast<unsigned>(begin), static_cast<int>(end - begin));
    hb_buffer_set_direction(buf, rtl ? HB_DIRECTION_RTL : HB_DIRECTION_LTR);
    hb_buffer_guess_segment_properties(buf);
    hb_shape(impl_->hb, buf, nullptr, 0);
    unsigned count = 0;
    const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buf, &count);
    const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buf, &count);
    const std::size_t first = out.size();
    for (unsigned i = 0; i < count; ++i) {
        ShapedGlyph g;
        g.cluster = info[i].cluster;
        if (info[i].codepoint == 0) {
            // What the font lacks shows the visible fallback at its own width.
            g.glyph = fallback_;
            g.advance = advance(fallback_, px);
        } else {
            g.glyph = info[i].codepoint;
            g.advance = static_cast<float>(pos[i].x_advance) / 64.0f;
            g.offset = {static_cast<float>(pos[i].x_offset) / 64.0f, -static_cast<float>(pos[i].y_offset) / 64.0f};
        }
        out.push_back(g);
    }
    if (rtl) std::reverse(out.begin() + static_cast<std::ptrdiff_t>(first), out.end());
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
    std::u32string cps = decode_utf8(text);
    // Line ends become one '\n', tabs a blank; each paragraph is analysed alone.
    std::size_t w = 0;
    for (std::size_t i = 0; i < cps.size(); ++i) {
        char32_t cp = cps[i];
        if (cp == U'\r') {
            if (i + 1 < cps.size() && cps[i + 1] == U'\n') continue;
            cp = U'\n';
        }
        if (cp == U'\t') cp = U' ';
        cps[w++] = cp;
    }
    cps.resize(w);
    chars_.reserve(cps.size());
    std::size_t p = 0;
    while (true) {
        std::size_t q = p;
        while (q < cps.size() && cps[q] != U'\n') ++q;
        shape_paragraph(std::u32string_view(cps).substr(p, q - p));
        if (q >= cps.size()) break;
        push_char(0, 0.0f, {0.0f, 0.0f}, 0, false, true, false);
        p = q + 1;
    }
    chars_.shrink_to_fit();
}

void ShapedText::push_char(std::uint32_t glyph, float advance, glm::vec2 offset, std::uint8_t level, bool space,
                           bool newline, bool break_before) {
    Char ch{};
    ch.glyph = glyph & kGlyphMask;
    ch.level = level & 0x7Fu;
    ch.space = space ? 1u : 0u;
    ch.newline = newline ? 1u : 0u;
    ch.break_before = break_before ? 1u : 0u;
    ch.advance = advance;
    // Only marks and the like are moved off their pen: kept apart, so a
    // character costs eight bytes.
    if (offset.x != 0.0f || offset.y != 0.0f) offsets_.emplace(static_cast<std::uint32_t>(chars_.size()), offset);
    chars_.push_back(ch);
}

void ShapedText::shape_paragraph(std::u32string_view para) {
    if (para.empty()) return;
    const std::u16string u16 = to_utf16(para);
    const std::vector<std::int32_t> starts = utf16_starts(para);
    const std::vector<std::uint8_t> levels = bidi_levels(para, u16, starts);
    const std::vector<bool> brk = line_break_opportunities(u16, starts);
    const std::vector<UScriptCode> scripts = scripts_of(para);
    if (!levels.empty()) any_rtl_ = true;
    auto level_at = [&](std::size_t i) -> std::uint8_t { return levels.empty() ? 0 : levels[i]; };

    std::vector<ShapedGlyph> run;
    std::size_t begin = 0;
    while (begin < para.size()) {
        // A run keeps one level and one script; a very long one is cut at a
        // break opportunity, where no shaping rule reaches across.
        std::size_t end = begin + 1;
        std::size_t last_break = 0;
        while (end < para.size() && level_at(end) == level_at(begin) && scripts[end] == scripts[begin]) {
            if (brk[end]) last_break = end;
            if (end - begin >= kMaxShapeRun && last_break > begin) {
                end = last_break;
                break;
            }
            ++end;
        }
        const std::uint8_t level = level_at(begin);
        run.clear();
        font_->shape(para, begin, end, (level & 1u) != 0, px_, run);
        std::uint32_t prev_cluster = std::numeric_limits<std::uint32_t>::max();
        for (const ShapedGlyph& g : run) {
            const bool cluster_start = g.cluster != prev_cluster;
            prev_cluster = g.cluster;
            const std::size_t c = std::min<std::size_t>(g.cluster, para.size() - 1);
            push_char(g.glyph, g.advance, g.offset, level, para[c] == U' ', false, cluster_start && brk[c]);
        }
        begin = end;
    }
}

std::size_t ShapedText::bytes() const {
    // A node of the offset table: its pair and about two pointers.
    return source_.capacity() + chars_.capacity() * sizeof(Char) +
           offsets_.size() * (sizeof(std::pair<std::uint32_t, glm::vec2>) + 2 * sizeof(void*)) +
           offsets_.bucket_count() * sizeof(void*);
}

std::size_t TextLayoutInfo::bytes() const {
    return glyphs.capacity() * sizeof(PositionedGlyph) + line_widths.capacity() * sizeof(float) +
           line_starts.capacity() * sizeof(std::uint32_t);
}

template <class F>
void ShapedText::for_each_line(float max_width, F&& f) const {
    std::size_t i = 0;
    const std::size_t n = chars_.size();
    if (n == 0) return;  // an empty text takes no space
    constexpr float eps = 1e-3f;
    while (true) {
        // One paragraph up to an explicit break.
        std::size_t para_end = i;
        while (para_end < n && !chars_[para_end].newline) ++para_end;
        Line line{i, i, 0.0f};
        float pen = 0.0f;  // width including trailing spaces
        std::size_t k = i;
        while (k < para_end) {
            // A segment runs from one break opportunity to the next; its
            // trailing blanks may hang past the line's end.
            std::size_t seg_end = k + 1;
            while (seg_end < para_end && !chars_[seg_end].break_before) ++seg_end;
            std::size_t content_end = seg_end;
            while (content_end > k && chars_[content_end - 1].space) --content_end;
            float content = 0.0f, blanks = 0.0f;
            for (std::size_t c = k; c < content_end; ++c) content += chars_[c].advance;
            for (std::size_t c = content_end; c < seg_end; ++c) blanks += chars_[c].advance;
            if (content_end > k) {
                if (line.end > line.begin && pen + content > max_width + eps) {
                    f(line);
                    line = {k, k, 0.0f};
                    pen = 0.0f;
                }
                pen += content;
                line.end = content_end;
                line.width = pen;
            }
            pen += blanks;
            if (line.end == line.begin) line.begin = line.end = seg_end;  // no leading spaces on a line
            k = seg_end;
        }
        f(line);
        if (para_end >= n) break;
        i = para_end + 1;
    }
}

std::vector<ShapedText::Line> ShapedText::wrap(float max_width) const {
    std::vector<Line> lines;
    for_each_line(max_width, [&](const Line& l) { lines.push_back(l); });
    return lines;
}

glm::vec2 ShapedText::wrapped_size(float max_width) const {
    float w = 0.0f;
    std::size_t lines = 0;
    for_each_line(max_width, [&](const Line& l) {
        w = std::max(w, l.width);
        ++lines;
    });
    return {w, static_cast<float>(lines) * metrics_.line_height};
}

glm::vec2 ShapedText::natural_size() {
    if (natural_.x < 0.0f) natural_ = wrapped_size(std::numeric_limits<float>::infinity());
    return natural_;
}

glm::vec2 ShapedText::measure(float known_width, float available_width) {
    float max_w = std::isnan(known_width) ? available_width : known_width;
    if (!wrap_) max_w = std::numeric_limits<float>::infinity();
    if (max_w == last_width_) return last_size_;
    // At its natural width or wider a text breaks only where it must: the
    // widest width it is measured at, asked again and again, costs nothing.
    if (max_w >= natural_size().x) return natural_;
    last_width_ = max_w;
    last_size_ = wrapped_size(max_w);
    return last_size_;
}

void ShapedText::visual_order(std::vector<std::size_t>& order) const {
    // From the highest level down to the lowest odd one, reverse every
    // stretch at that level or above.
    std::uint8_t high = 0, low_odd = 255;
    for (std::size_t c : order) {
        const auto level = static_cast<std::uint8_t>(chars_[c].level);
        high = std::max(high, level);
        if (level & 1u) low_odd = std::min(low_odd, level);
    }
    for (int lv = high; lv >= low_odd && lv > 0; --lv) {
        for (std::size_t a = 0; a < order.size();) {
            if (chars_[order[a]].level < lv) {
                ++a;
                continue;
            }
            std::size_t b = a;
            while (b < order.size() && chars_[order[b]].level >= lv) ++b;
            std::reverse(order.begin() + static_cast<std::ptrdiff_t>(a), order.begin() + static_cast<std::ptrdiff_t>(b));
            a = b;
        }
    }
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
    std::vector<std::size_t> order;  // visual order of a line holding right-to-left text
    for (const Line& l : lines) {
        out.line_starts.push_back(static_cast<std::uint32_t>(out.glyphs.size()));
        float x = 0.0f;
        if (justify == JustifyText::Center) x = (box_width - l.width) / 2.0f;
        const auto put = [&](std::size_t c) {
            const Char& ch = chars_[c];
            if (!ch.space) {
                glm::vec2 pen{x, y};
                if (!offsets_.empty())
                    if (auto it = offsets_.find(static_cast<std::uint32_t>(c)); it != offsets_.end()) pen += it->second;
                out.glyphs.push_back({ch.glyph, pen});
            }
            x += ch.advance;
        };
        if (any_rtl_) {
            order.resize(l.end - l.begin);
            for (std::size_t c = 0; c < order.size(); ++c) order[c] = l.begin + c;
            visual_order(order);
            for (std::size_t c : order) put(c);
        } else {
            for (std::size_t c = l.begin; c < l.end; ++c) put(c);
        }
        out.line_widths.push_back(l.width);
        out.size.x = std::max(out.size.x, l.width);
        y += metrics_.line_height;
    }
    out.size.y = static_cast<float>(lines.size()) * metrics_.line_height;
    return out;
}

}  // namespace engine::ui
