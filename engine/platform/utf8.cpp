/*
 * Decodes and repairs UTF-8 and turns UTF-16 into UTF-8. The validity check and the repair both
 * walk the bytes through next_utf8, so they agree on what is well-formed. path_text_lossy picks
 * the converter that fits the platform's native path form.
 */
#include "engine/platform/utf8.hpp"

namespace engine {

Utf8Sequence next_utf8(std::string_view text, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80) return {lead, 1, true};
    std::size_t length = 0;
    char32_t cp = 0, min = 0;
    // The lead byte's high bits give the length, its low bits the first part of the value, and min
    // the smallest value that needs this length. For E2 82 AC, cp goes 0x2, 0x82, 0x20AC, which
    // passes min 0x800. C0 80 decodes to 0, below 0x80, and is rejected as overlong.
    if ((lead & 0xE0) == 0xC0) {
        length = 2;
        cp = lead & 0x1F;
        min = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        cp = lead & 0x0F;
        min = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        cp = lead & 0x07;
        min = 0x10000;
    } else {
        // A stray continuation byte, or a lead byte of F8 and above.
        return {0, 1, false};
    }
    std::size_t k = 1;
    for (; k < length && at + k < text.size(); ++k) {
        const unsigned char c = byte(at + k);
        // The byte that breaks the sequence is not consumed: E2 82 41 reports length 2, so 41 can
        // start the next one.
        if ((c & 0xC0) != 0x80) break;
        cp = (cp << 6) | (c & 0x3F);
    }
    if (k < length) return {0, k, false};  // cut short
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {0, length, false};
    return {cp, length, true};
}

bool is_valid_utf8(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size();) {
        const Utf8Sequence s = next_utf8(bytes, i);
        if (!s.valid) return false;
        // A length is at least 1, so the loop always moves on. Empty input is valid.
        i += s.length;
    }
    return true;
}

std::string replace_invalid_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        const Utf8Sequence s = next_utf8(bytes, i);
        if (s.valid) {
            out.append(bytes.substr(i, s.length));
            i += s.length;
        } else {
            out += "\xEF\xBF\xBD";
            // Steps one byte, not s.length, to give one mark per bad byte: a lone E2 82 becomes
            // two marks, as 82 is then read as a stray byte.
            ++i;
        }
    }
    return out;
}

std::string utf16_to_utf8_lossy(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    const auto put = [&out](char32_t cp) {
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char32_t unit = text[i];
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            // Each half carries 10 bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
            put(0x10000 + ((unit - 0xD800) << 10) + (static_cast<char32_t>(text[i + 1]) - 0xDC00));
            ++i;
        } else if (unit >= 0xD800 && unit <= 0xDFFF) {
            put(0xFFFD);
        } else {
            put(unit);
        }
    }
    return out;
}

std::string path_text_lossy(const std::filesystem::path& p) {
#if defined(_WIN32)
    const std::wstring& native = p.native();
    // wchar_t is 16 bits wide on Windows but a distinct type from char16_t, so the units are
    // copied one by one.
    return utf16_to_utf8_lossy(std::u16string(native.begin(), native.end()));
#else
    return replace_invalid_utf8(p.native());
#endif
}

}  // namespace engine
