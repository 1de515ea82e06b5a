#pragma once
// UTF-8 decoding, strict: overlong forms, surrogates and values above
// U+10FFFF are malformed like stray or missing continuation bytes.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace engine {

struct Utf8Sequence {
    char32_t code_point = 0;  // meaningful when valid
    std::size_t length = 0;   // bytes taken; when malformed, those to replace as one (at least 1)
    bool valid = false;
};

// The sequence that starts at `text[at]` (`at` < text.size()). A malformed
// one takes its lead byte and the continuation bytes that followed it, or
// its whole length when complete but not a scalar value.
Utf8Sequence next_utf8(std::string_view text, std::size_t at);

// True when the bytes are well-formed UTF-8.
bool is_valid_utf8(std::string_view bytes);

// The text with U+FFFD for every byte that is not part of a well-formed
// sequence; valid text is returned unchanged.
std::string replace_invalid_utf8(std::string_view bytes);

// UTF-16 as UTF-8, with U+FFFD for every unpaired surrogate.
std::string utf16_to_utf8_lossy(std::u16string_view text);

// A path as UTF-8 for logs and labels, never throwing: what is not valid text
// in the platform's own form (bytes on Linux, UTF-16 on Windows) shows as
// U+FFFD. path::string() would convert to the ANSI code page on Windows and
// lose or refuse every name outside it.
std::string path_text_lossy(const std::filesystem::path& p);

}  // namespace engine
