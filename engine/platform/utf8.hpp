#pragma once
// UTF-8 decoding, strict: overlong forms, surrogates and values above
// U+10FFFF are malformed like stray or missing continuation bytes.

#include <cstddef>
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

}  // namespace engine
