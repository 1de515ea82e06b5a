/*
 * Turns text into integers, floats and lists of floats, and trims Unicode white space. The number
 * parsers must match the whole text and do not skip spaces; parse_f32_list trims each piece before
 * it calls parse_f32. Integers out of range are refused, while floats out of range become infinity
 * or zero with their sign.
 */
#include "engine/platform/parse.hpp"

#include "engine/platform/utf8.hpp"

#include <charconv>
#include <cmath>
#include <limits>
#include <string>

namespace engine {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Takes an optional plus sign and decimal digits; a minus is refused, even in "-0".
template <class T>
std::optional<T> parse_unsigned(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    T value = 0;
    for (char c : text) {
        if (!is_digit(c)) return std::nullopt;
        const T d = static_cast<T>(c - '0');
        // Tested before multiplying, because unsigned arithmetic would wrap. For 32 bits and value
        // 429496729, d = 5 gives the limit 429496729 and passes as 4294967295; d = 6 gives
        // 429496728 and is refused.
        if (value > (std::numeric_limits<T>::max() - d) / 10) return std::nullopt;
        value = static_cast<T>(value * 10 + d);
    }
    return value;
}

// Folds ASCII capitals in a only, so b must already be lower case.
bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char c = a[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != b[i]) return false;
    }
    return true;
}

}  // namespace

std::optional<std::uint32_t> parse_u32(std::string_view text) { return parse_unsigned<std::uint32_t>(text); }
std::optional<std::uint64_t> parse_u64(std::string_view text) { return parse_unsigned<std::uint64_t>(text); }

std::optional<std::int32_t> parse_i32(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    std::int64_t value = 0;
    for (char c : text) {
        if (!is_digit(c)) return std::nullopt;
        value = value * 10 + (c - '0');
        // 2^31 itself passes here because -2147483648 needs it; without the minus the range check
        // below refuses it. Leaving early also keeps a long run of digits from overflowing the
        // 64-bit value.
        if (value > std::int64_t{1} << 31) return std::nullopt;
    }
    if (negative) value = -value;
    if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max())
        return std::nullopt;
    return static_cast<std::int32_t>(value);
}

std::optional<float> parse_f32(std::string_view text) {
    bool negative = false;
    std::string_view body = text;
    if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
        negative = body.front() == '-';
        body.remove_prefix(1);
    }
    if (body.empty()) return std::nullopt;
    const float sign = negative ? -1.0f : 1.0f;
    if (iequals(body, "inf") || iequals(body, "infinity")) return sign * std::numeric_limits<float>::infinity();
    // copysign sets the sign bit directly, as multiplying a NaN by -1 need not change it.
    if (iequals(body, "nan")) return std::copysign(std::numeric_limits<float>::quiet_NaN(), sign);

    // Check the grammar ourselves: from_chars alone would accept forms such as
    // "nan(x)" and reject others such as "5." on some libraries.
    std::size_t i = 0;
    std::size_t int_digits = 0, frac_digits = 0;
    while (i < body.size() && is_digit(body[i])) ++i, ++int_digits;
    const std::size_t int_end = i;
    if (i < body.size() && body[i] == '.') {
        ++i;
        while (i < body.size() && is_digit(body[i])) ++i, ++frac_digits;
    }
    if (int_digits + frac_digits == 0) return std::nullopt;
    const std::size_t mantissa_end = i;
    long long exponent = 0;
    if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
        ++i;
        bool exp_negative = false;
        if (i < body.size() && (body[i] == '+' || body[i] == '-')) exp_negative = body[i++] == '-';
        std::size_t exp_digits = 0;
        while (i < body.size() && is_digit(body[i])) {
            // Further digits are consumed but no longer counted, so the exponent stays below
            // 1000000000 and cannot overflow.
            if (exponent < 100000000) exponent = exponent * 10 + (body[i] - '0');
            ++i, ++exp_digits;
        }
        if (exp_digits == 0) return std::nullopt;
        if (exp_negative) exponent = -exponent;
    }
    // Anything left over refuses the text, such as "1.5x" or "1e5.0".
    if (i != body.size()) return std::nullopt;

    // from_chars wants a leading digit in some implementations; give it one.
    std::string normalized;
    normalized.reserve(body.size() + 2);
    // Together these steps turn ".5e3" into "0.5e3" and "5.e3" into "5e3"; the sign was taken off
    // earlier and is applied to the result.
    if (int_digits == 0) normalized.push_back('0');
    normalized.append(body.substr(0, mantissa_end));
    if (frac_digits == 0 && mantissa_end > int_end) normalized.pop_back();  // "5." -> "5"
    normalized.append(body.substr(mantissa_end));

    float value = 0.0f;
    const auto [ptr, ec] = std::from_chars(normalized.data(), normalized.data() + normalized.size(), value);
    if (ec == std::errc::result_out_of_range) {
        // Decide between overflow and underflow from the decimal magnitude.
        long long magnitude = exponent;
        std::size_t lead = 0;
        while (lead < int_digits && body[lead] == '0') ++lead;
        // magnitude becomes the n for which the value lies from 10^(n-1) up to 10^n. "123e40"
        // gives 40 + 3 = 43, so infinity; "0.001e-50" has two zeros after the point and gives -50
        // - 2 = -52, so zero.
        if (lead < int_digits) {
            magnitude += static_cast<long long>(int_digits - lead);
        } else {
            std::size_t z = 0;
            while (z < frac_digits && body[int_end + 1 + z] == '0') ++z;
            // Every digit is zero, so the value is zero whatever the exponent says.
            if (z == frac_digits) return sign * 0.0f;
            magnitude -= static_cast<long long>(z);
        }
        return magnitude > 0 ? sign * std::numeric_limits<float>::infinity() : sign * 0.0f;
    }
    if (ec != std::errc() || ptr != normalized.data() + normalized.size()) return std::nullopt;
    return sign * value;
}

// Pieces that do not parse are dropped, not reported, so later values move up: "1, x, 3" gives 1
// and 3. Empty text is one empty piece and gives an empty list.
std::vector<float> parse_f32_list(std::string_view text) {
    std::vector<float> out;
    for (std::size_t start = 0;;) {
        const std::size_t comma = text.find(',', start);
        const std::string_view piece =
            text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
        if (const auto v = parse_f32(trim_whitespace(piece))) out.push_back(*v);
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    return out;
}

// Works on whole UTF-8 characters from both ends. The result is a view into the caller's text and
// lives no longer than it.
std::string_view trim_whitespace(std::string_view text) {
    auto is_space = [](char32_t c) {
        return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
               (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
    };
    // The byte length of the White_Space character at `at`, 0 for anything else
    // (malformed bytes included).
    auto space_at = [&](std::size_t at) -> std::size_t {
        const Utf8Sequence s = next_utf8(text, at);
        return s.valid && is_space(s.code_point) ? s.length : 0;
    };
    for (std::size_t n; !text.empty() && (n = space_at(0)) > 0;) text.remove_prefix(n);
    while (!text.empty()) {
        // Steps back over continuation bytes to find where the last character starts, at most
        // three times because a UTF-8 character has at most four bytes.
        std::size_t start = text.size() - 1;
        while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80 && text.size() - start < 4)
            --start;
        const std::size_t n = space_at(start);
        // The space must reach exactly to the end; otherwise a stray continuation byte after it
        // would make the cut fall in the wrong place.
        if (n == 0 || start + n != text.size()) break;
        text.remove_suffix(n);
    }
    return text;
}

}  // namespace engine
