#pragma once
// Strict, locale-free number reading for values that come from outside
// (environment switches, command lines). The whole text must match; nothing
// is trimmed unless the caller does it.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace engine {

// Optional "+", then decimal digits only. Fails past the type's range or on "-".
std::optional<std::uint32_t> parse_u32(std::string_view text);
std::optional<std::uint64_t> parse_u64(std::string_view text);
// Optional "+" or "-", then decimal digits only.
std::optional<std::int32_t> parse_i32(std::string_view text);
// Optional sign; then digits with an optional "." and more digits (at least
// one digit in all) and an optional exponent, or inf / infinity / nan in any
// case. No white space, no hexadecimal. Too large for f32 reads as infinity,
// too small as zero.
std::optional<float> parse_f32(std::string_view text);

// The numbers of a comma-separated list: each piece trimmed of white space,
// pieces that are no number dropped. An empty text gives an empty list.
std::vector<float> parse_f32_list(std::string_view text);

// Removes every Unicode White_Space character (UTF-8) from both ends.
std::string_view trim_whitespace(std::string_view text);

}  // namespace engine
