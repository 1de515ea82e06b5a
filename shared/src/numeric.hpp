// Saturating conversions and locale-free number text shared by the rules
// modules, so client and server clamp and print numbers the same way.
#pragma once

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

namespace numeric {

// A 64-bit intermediate narrowed to the 32-bit range, clamped at its limits.
inline std::int32_t saturate_i32(std::int64_t v) {
    constexpr std::int64_t lo = std::numeric_limits<std::int32_t>::min();
    constexpr std::int64_t hi = std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(std::clamp(v, lo, hi));
}

// Float to int truncating toward zero; beyond the range the nearest limit,
// NaN gives 0. A plain cast is undefined for those inputs.
inline std::int32_t float_to_i32(double v) {
    if (std::isnan(v)) return 0;
    if (v <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
    if (v >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(v);
}

// floor(v) as an index, saturating like float_to_i32.
inline std::int32_t floor_to_i32(double v) { return float_to_i32(std::floor(v)); }

// Fixed-point text with `decimals` digits after the point, correctly rounded
// (ties to even on the exact binary value) and independent of the C locale.
inline std::string fixed_text(double v, int decimals) {
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
    char buf[400];
    auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
    return std::string(buf, res.ptr);
}

}  // namespace numeric
