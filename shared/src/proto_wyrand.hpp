// Internal to the protocol module: the pieces of the shared generator, kept
// in a header so that tests can drive the bounded draw with chosen draws and
// check the portable product against the compiler's.
#pragma once

#include <cstdint>

#if defined(_MSC_VER) && !defined(__clang__)
#include <intrin.h>
#endif

namespace proto::wyrand_detail {

struct U128 {
    std::uint64_t hi;
    std::uint64_t lo;
};

// Schoolbook product from 32-bit halves: what every compiler can do.
constexpr U128 mul_128_portable(std::uint64_t a, std::uint64_t b) {
    const std::uint64_t a_lo = a & 0xFFFFFFFFu, a_hi = a >> 32;
    const std::uint64_t b_lo = b & 0xFFFFFFFFu, b_hi = b >> 32;
    const std::uint64_t ll = a_lo * b_lo, lh = a_lo * b_hi, hl = a_hi * b_lo, hh = a_hi * b_hi;
    const std::uint64_t mid = (ll >> 32) + (lh & 0xFFFFFFFFu) + (hl & 0xFFFFFFFFu);
    return {hh + (lh >> 32) + (hl >> 32) + (mid >> 32), (mid << 32) | (ll & 0xFFFFFFFFu)};
}

// Full 64x64 -> 128-bit product, the same on every compiler.
inline U128 mul_128(std::uint64_t a, std::uint64_t b) {
#if defined(__SIZEOF_INT128__)
    const unsigned __int128 p = static_cast<unsigned __int128>(a) * b;
    return {static_cast<std::uint64_t>(p >> 64), static_cast<std::uint64_t>(p)};
#elif defined(_MSC_VER) && defined(_M_X64)
    std::uint64_t hi;
    const std::uint64_t lo = _umul128(a, b, &hi);
    return {hi, lo};
#else
    return mul_128_portable(a, b);
#endif
}

// A uniform whole number below n from 32-bit draws, by multiplication with
// rejection: a draw whose low product part falls below 2^32 mod n is thrown
// away so that every result is equally likely.
template <class Draw>
std::uint32_t bounded_below(std::uint32_t n, Draw&& draw) {
    std::uint64_t m = std::uint64_t{draw()} * n;
    auto low = static_cast<std::uint32_t>(m);
    if (low < n) {
        const std::uint32_t threshold = (0u - n) % n;  // 2^32 mod n in 32-bit arithmetic
        while (low < threshold) {
            m = std::uint64_t{draw()} * n;
            low = static_cast<std::uint32_t>(m);
        }
    }
    return static_cast<std::uint32_t>(m >> 32);
}

}  // namespace proto::wyrand_detail
