#include "proto.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#if defined(__SSE2__) || (defined(_MSC_VER) && (defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)))
#include <emmintrin.h>
#define PROTO_SSE2 1
#elif defined(_MSC_VER) && (defined(_M_X64) || defined(_M_IX86))
#include <xmmintrin.h>
#endif

#include "equipment.hpp"
#include "items.hpp"
#include "map.hpp"
#include "proto_fields.hpp"

namespace proto {
namespace wire {

// The accepted index range follows the last variant of each enumeration.
static_assert(variant_count<items::ItemType> == static_cast<std::uint32_t>(items::ItemType::Deed) + 1);
static_assert(variant_count<items::HandKind> == static_cast<std::uint32_t>(items::HandKind::Staff) + 1);
static_assert(variant_count<items::ArmorKind> == static_cast<std::uint32_t>(items::ArmorKind::Plate) + 1);
static_assert(variant_count<items::ItemKind> == static_cast<std::uint32_t>(items::ItemKind::Gear) + 1);
static_assert(variant_count<equipment::EquipSlot> == static_cast<std::uint32_t>(equipment::EquipSlot::Back) + 1);
static_assert(variant_count<map::TileKind> == static_cast<std::uint32_t>(map::TileKind::Crypt) + 1);

// Fills a text's inline room without a call: a fresh snapshot has some
// twenty texts per character.
struct TextRoom {
    // All 32 bytes of an inline text, its size byte included: written in two
    // 16-byte steps, then the size set.
    static unsigned char* whole(ShortText& t) { return t.bytes_; }
    static const unsigned char* whole(const ShortText& t) { return t.bytes_; }
    static void set_inline_size(ShortText& t, std::size_t n) {
        t.bytes_[ShortText::TAG] = static_cast<unsigned char>(n);
    }
};

namespace {

// ---------------------------------------------------------------------------
// Type classification
// ---------------------------------------------------------------------------

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

template <class T>
struct is_vector : std::false_type {};
template <class T>
struct is_vector<std::vector<T>> : std::true_type {};

template <class T>
struct is_map : std::false_type {};
template <class K, class V>
struct is_map<std::map<K, V>> : std::true_type {};

template <class T>
struct is_flat_map : std::false_type {};
template <class K, class V>
struct is_flat_map<FlatMap<K, V>> : std::true_type {};

template <class T>
struct is_pair : std::false_type {};
template <class A, class B>
struct is_pair<std::pair<A, B>> : std::true_type {};

template <class T>
struct is_array : std::false_type {};
template <class T, std::size_t N>
struct is_array<std::array<T, N>> : std::true_type {};

template <class T>
struct is_variant : std::false_type {};
template <class... Ts>
struct is_variant<std::variant<Ts...>> : std::true_type {};

template <class T>
inline constexpr bool is_wire_enum = std::is_enum_v<T> && (variant_count<T> > 0);

template <class T>
inline constexpr bool is_text = std::is_same_v<T, std::string> || std::is_same_v<T, ShortText>;

// ---------------------------------------------------------------------------
// Encoding
// ---------------------------------------------------------------------------

// Writes straight into the vector's storage, growing it geometrically; the
// vector is cut back to the bytes written when the writer goes away.
class Writer {
public:
    explicit Writer(std::vector<std::uint8_t>& out) : out_(out), pos_(out.size()) {}
    ~Writer() { out_.resize(pos_); }
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    void byte(std::uint8_t b) { *room(1) = b; }

    void bytes(const void* p, std::size_t n) {
        if (n != 0) std::memcpy(room(n), p, n);
    }

    template <class U>
    void little_endian(U v) {
        std::uint8_t* p = room(sizeof(U));
        if constexpr (std::endian::native == std::endian::little) {
            std::memcpy(p, &v, sizeof(U));
        } else {
            for (std::size_t i = 0; i < sizeof(U); ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
        }
    }

    // Shortest variable-length form.
    void varint(std::uint64_t v) {
        if (v <= 250) {
            byte(static_cast<std::uint8_t>(v));
        } else if (v <= 0xFFFF) {
            byte(0xFB);
            little_endian(static_cast<std::uint16_t>(v));
        } else if (v <= 0xFFFFFFFF) {
            byte(0xFC);
            little_endian(static_cast<std::uint32_t>(v));
        } else {
            byte(0xFD);
            little_endian(v);
        }
    }

private:
    std::uint8_t* room(std::size_t n) {
        if (out_.size() - pos_ < n) out_.resize(std::max(out_.size() * 2, pos_ + n + 256));
        std::uint8_t* p = out_.data() + pos_;
        pos_ += n;
        return p;
    }

    std::vector<std::uint8_t>& out_;
    std::size_t pos_;
};

constexpr std::uint64_t zigzag(std::int64_t n) {
    const auto u = static_cast<std::uint64_t>(n);
    return (u << 1) ^ (n < 0 ? ~std::uint64_t{0} : std::uint64_t{0});
}

template <class T>
void put(Writer& w, const T& v);

template <class T, std::size_t... I>
void put_fields(Writer& w, const T& v, std::index_sequence<I...>) {
    (put(w, v.*std::get<I>(Fields<T>::list)), ...);
}

template <class T>
void put(Writer& w, const T& v) {
    if constexpr (std::is_same_v<T, bool>) {
        w.byte(v ? 1 : 0);
    } else if constexpr (std::is_same_v<T, std::uint32_t> || std::is_same_v<T, std::uint64_t>) {
        w.varint(v);
    } else if constexpr (std::is_same_v<T, std::int32_t> || std::is_same_v<T, std::int64_t>) {
        w.varint(zigzag(v));
    } else if constexpr (std::is_same_v<T, float>) {
        w.little_endian(std::bit_cast<std::uint32_t>(v));
    } else if constexpr (std::is_same_v<T, double>) {
        w.little_endian(std::bit_cast<std::uint64_t>(v));
    } else if constexpr (is_text<T>) {
        w.varint(v.size());
        w.bytes(v.data(), v.size());
    } else if constexpr (is_wire_enum<T>) {
        w.varint(static_cast<std::uint8_t>(v));
    } else if constexpr (std::is_same_v<T, SkillId>) {
        // Bytes other than 0-17 and 255 name no skill; they go out as an
        // ability index that the receiver refuses rather than as a wrong skill.
        if (v.is_auto_attack()) {
            w.varint(0);
        } else {
            w.varint(1);
            w.varint(v.value);
        }
    } else if constexpr (is_optional<T>::value) {
        if (v) {
            w.byte(1);
            put(w, *v);
        } else {
            w.byte(0);
        }
    } else if constexpr (is_vector<T>::value || is_map<T>::value || is_flat_map<T>::value) {
        w.varint(v.size());
        for (const auto& e : v) put(w, e);
    } else if constexpr (is_pair<T>::value) {
        put(w, v.first);
        put(w, v.second);
    } else if constexpr (is_array<T>::value) {
        for (const auto& e : v) put(w, e);
    } else if constexpr (is_variant<T>::value) {
        w.varint(v.index());
        std::visit([&w](const auto& alt) { put(w, alt); }, v);
    } else if constexpr (Record<T>) {
        put_fields(w, v, std::make_index_sequence<std::tuple_size_v<decltype(Fields<T>::list)>>{});
    } else {
        static_assert(sizeof(T) == 0, "no wire form");
    }
}

// ---------------------------------------------------------------------------
// Decoding
// ---------------------------------------------------------------------------

// Reservation cap for lists and maps: a count from the wire never reserves
// more than this many bytes ahead of the elements actually arriving.
constexpr std::size_t RESERVE_CAP_BYTES = std::size_t{1} << 20;

// The decoder's hot paths must inline into the record walkers; calls that
// they make only on rare input stay out of line.
#if defined(__GNUC__)
#define PROTO_INLINE inline __attribute__((always_inline))
#define PROTO_RARE __attribute__((noinline, cold))
#elif defined(_MSC_VER)
#define PROTO_INLINE __forceinline
#define PROTO_RARE __declspec(noinline)
#else
#define PROTO_INLINE inline
#define PROTO_RARE
#endif

// Asks for the cache line holding p ahead of its use; a hint, nothing more.
PROTO_INLINE void prefetch(const void* p) {
#if defined(__GNUC__)
    __builtin_prefetch(p);
#elif defined(_MSC_VER) && (defined(_M_X64) || defined(_M_IX86))
    _mm_prefetch(static_cast<const char*>(p), _MM_HINT_T0);
#else
    (void)p;
#endif
}

// The entries of a map decoded over are scattered over the heap: while one
// entry is decoded, the next one's memory is fetched, and for a character
// the blocks its key and equipment live in.
template <class V>
PROTO_INLINE void prefetch_value(const V& v) {
    const auto* p = reinterpret_cast<const char*>(&v);
    for (std::size_t off = 0; off < sizeof(V); off += 64) prefetch(p + off);
    if constexpr (std::is_same_v<V, CharacterSnapshot>) {
        if (!v.equipment.empty()) prefetch(&*v.equipment.begin());
    }
}
template <class V>
PROTO_INLINE void prefetch_entry(const std::pair<const std::string, V>& e) {
    prefetch(e.first.data());
    prefetch_value(e.second);
}
template <class V>
PROTO_INLINE void prefetch_entry(const std::pair<const std::uint32_t, V>& e) {
    prefetch_value(e.second);
}
// Texts are short: they are checked, copied and compared in whole words, the
// last word overlapping the one before, so a name costs a few loads and
// stores and no loop over bytes or call into the C library.
template <class W>
PROTO_INLINE W load_word(const void* p) {
    W w;
    std::memcpy(&w, p, sizeof(W));
    return w;
}
template <class W>
PROTO_INLINE void store_word(void* p, W w) {
    std::memcpy(p, &w, sizeof(W));
}

constexpr std::uint64_t HIGH_BITS = 0x8080808080808080ULL;

// KEEP_FIRST[n] keeps the first n of 32 bytes: 0xFF there, 0 after.
constexpr auto make_keep_first() {
    std::array<std::array<unsigned char, 32>, 32> t{};
    for (std::size_t n = 0; n < 32; ++n)
        for (std::size_t i = 0; i < n; ++i) t[n][i] = 0xFF;
    return t;
}
alignas(16) constexpr auto KEEP_FIRST = make_keep_first();

// Whether all n bytes are ASCII.
PROTO_INLINE bool all_ascii(const std::uint8_t* s, std::size_t n) {
    std::uint64_t any = 0;
    if (n >= 8) {
        any = load_word<std::uint64_t>(s + n - 8);
        for (std::size_t i = 0; i + 8 < n; i += 8) any |= load_word<std::uint64_t>(s + i);
    } else if (n >= 4) {
        any = load_word<std::uint32_t>(s) | load_word<std::uint32_t>(s + n - 4);
    } else {
        for (std::size_t i = 0; i < n; ++i) any |= s[i];
    }
    return (any & HIGH_BITS) == 0;
}

// Copies n bytes to `to` and tells whether they were all ASCII.
PROTO_INLINE bool copy_ascii(char* to, const std::uint8_t* from, std::size_t n) {
    std::uint64_t any = 0;
    if (n >= 8) {
        for (std::size_t i = 0; i + 8 < n; i += 8) {
            const auto w = load_word<std::uint64_t>(from + i);
            any |= w;
            store_word(to + i, w);
        }
        const auto last = load_word<std::uint64_t>(from + n - 8);
        any |= last;
        store_word(to + n - 8, last);
    } else if (n >= 4) {
        const auto first = load_word<std::uint32_t>(from);
        const auto last = load_word<std::uint32_t>(from + n - 4);
        any = first | last;
        store_word(to, first);
        store_word(to + n - 4, last);
    } else {
        for (std::size_t i = 0; i < n; ++i) {
            any |= from[i];
            to[i] = static_cast<char>(from[i]);
        }
    }
    return (any & HIGH_BITS) == 0;
}

// Whether the n bytes at `bytes` are ASCII and equal to those at `held`.
PROTO_INLINE bool same_ascii(const char* held, const std::uint8_t* bytes, std::size_t n) {
    std::uint64_t diff = 0, any = 0;
    if (n >= 8) {
        for (std::size_t i = 0; i + 8 < n; i += 8) {
            const auto w = load_word<std::uint64_t>(bytes + i);
            diff |= load_word<std::uint64_t>(held + i) ^ w;
            any |= w;
        }
        const auto last = load_word<std::uint64_t>(bytes + n - 8);
        diff |= load_word<std::uint64_t>(held + n - 8) ^ last;
        any |= last;
    } else if (n >= 4) {
        const auto first = load_word<std::uint32_t>(bytes);
        const auto last = load_word<std::uint32_t>(bytes + n - 4);
        diff = (load_word<std::uint32_t>(held) ^ first) | (load_word<std::uint32_t>(held + n - 4) ^ last);
        any = first | last;
    } else {
        for (std::size_t i = 0; i < n; ++i) {
            diff |= static_cast<std::uint8_t>(held[i]) ^ bytes[i];
            any |= bytes[i];
        }
    }
    return diff == 0 && (any & HIGH_BITS) == 0;
}

// Offset of the first byte that breaks UTF-8 (overlong forms, surrogates and
// code points above U+10FFFF included), or n when all is well.
std::size_t utf8_error_offset(const std::uint8_t* s, std::size_t n) {
    std::size_t i = 0;
    while (i < n) {
        // Runs of ASCII, eight bytes at a time.
        while (i + 8 <= n) {
            std::uint64_t chunk;
            std::memcpy(&chunk, s + i, 8);
            if (chunk & 0x8080808080808080ULL) break;
            i += 8;
        }
        if (i >= n) break;
        const std::uint8_t c = s[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t len;
        std::uint8_t lo = 0x80, hi = 0xBF;  // bounds of the second byte
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            if (c == 0xE0) lo = 0xA0;
            if (c == 0xED) hi = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            if (c == 0xF0) lo = 0x90;
            if (c == 0xF4) hi = 0x8F;
        } else {
            return i;
        }
        if (i + 1 >= n || s[i + 1] < lo || s[i + 1] > hi) return i;
        for (std::size_t k = 2; k < len; ++k) {
            if (i + k >= n || (s[i + k] & 0xC0) != 0x80) return i;
        }
        i += len;
    }
    return n;
}

// Failures and rare forms are handled out of line by functions that take
// the reader's state as values, never the reader itself: a reader copied into
// a local (see `Local`) then has no address, and the compiler keeps its
// cursor in a register instead of storing and reloading it at every field.
PROTO_RARE bool fail_into(DecodeError* sink, DecodeErrorKind kind, std::uint64_t value, std::uint32_t expected) {
    *sink = DecodeError{kind, value, expected};
    return false;
}

// The full check of n bytes, for texts that are not plain ASCII.
PROTO_RARE bool check_utf8_into(DecodeError* sink, const std::uint8_t* s, std::size_t n) {
    const std::size_t bad = utf8_error_offset(s, n);
    return bad == n || fail_into(sink, DecodeErrorKind::InvalidUtf8, bad, 0);
}

// A whole number in one of the forms the short path does not take; the
// position after it, or none on an error.
struct Wide {
    const std::uint8_t* next = nullptr;
    std::uint64_t value = 0;
};
// The bytes of a U at p, least significant first.
template <class U>
PROTO_INLINE std::uint64_t little_word(const std::uint8_t* p) {
    if constexpr (std::endian::native == std::endian::little) {
        return load_word<U>(p);
    } else {
        std::uint64_t x = 0;
        for (std::size_t i = 0; i < sizeof(U); ++i) x |= static_cast<std::uint64_t>(p[i]) << (8 * i);
        return x;
    }
}

// Out of line, but not slow: xp and coins take the four-byte form often.
PROTO_RARE Wide wide_varint(const std::uint8_t* p, const std::uint8_t* end, unsigned bits, DecodeError* sink) {
    if (p == end) return (fail_into(sink, DecodeErrorKind::UnexpectedEnd, 1, 0), Wide{});
    const std::uint8_t b = *p++;
    const std::size_t left = static_cast<std::size_t>(end - p);
    std::size_t width = 0;
    switch (b) {
        case 0xFB:
            width = 2;
            break;
        case 0xFC:
            width = 4;
            break;
        case 0xFD:
            if (bits >= 64) {
                width = 8;
                break;
            }
            [[fallthrough]];
        default:
            return (fail_into(sink, DecodeErrorKind::InvalidIntegerType, b, bits), Wide{});
    }
    if (left < width) return (fail_into(sink, DecodeErrorKind::UnexpectedEnd, width - left, 0), Wide{});
    const std::uint64_t x = width == 2   ? little_word<std::uint16_t>(p)
                            : width == 4 ? little_word<std::uint32_t>(p)
                                         : little_word<std::uint64_t>(p);
    return {p + width, x};
}

class Reader {
public:
    Reader(std::span<const std::uint8_t> bytes, DecodeError& sink)
        : p_(bytes.data()), end_(bytes.data() + bytes.size()), sink_(&sink) {}

    std::size_t remaining() const { return static_cast<std::size_t>(end_ - p_); }

    PROTO_INLINE bool fail(DecodeErrorKind kind, std::uint64_t value, std::uint32_t expected = 0) const {
        return fail_into(sink_, kind, value, expected);
    }

    PROTO_INLINE bool need(std::size_t n) const {
        if (remaining() >= n) return true;
        return fail(DecodeErrorKind::UnexpectedEnd, n - remaining());
    }

    PROTO_INLINE bool byte(std::uint8_t& b) {
        if (!need(1)) return false;
        b = *p_++;
        return true;
    }

    template <class U>
    PROTO_INLINE bool little_endian(U& v) {
        if (!need(sizeof(U))) return false;
        if constexpr (std::endian::native == std::endian::little) {
            std::memcpy(&v, p_, sizeof(U));
        } else {
            U r = 0;
            for (std::size_t i = 0; i < sizeof(U); ++i) r |= static_cast<U>(static_cast<U>(p_[i]) << (8 * i));
            v = r;
        }
        p_ += sizeof(U);
        return true;
    }

    // Any form that fits a field of `bits` bits, not only the shortest. Most
    // values are one byte and many of the rest two (counts, levels, health);
    // the wider forms and the errors take the call.
    PROTO_INLINE bool varint(std::uint64_t& v, unsigned bits) {
        if (p_ != end_ && *p_ <= 250) {
            v = *p_++;
            return true;
        }
        if (remaining() >= 3 && *p_ == 0xFB) {
            v = static_cast<std::uint64_t>(p_[1]) | static_cast<std::uint64_t>(p_[2]) << 8;
            p_ += 3;
            return true;
        }
        const Wide w = wide_varint(p_, end_, bits, sink_);
        if (w.next == nullptr) return false;
        p_ = w.next;
        v = w.value;
        return true;
    }

    // A text as a view of the input (valid UTF-8, checked).
    PROTO_INLINE bool text(std::string_view& s) {
        std::size_t n = 0;
        if (!text_length(n)) return false;
        if (!all_ascii(p_, n) && !check_utf8(n)) return false;
        s = std::string_view(reinterpret_cast<const char*>(p_), n);
        p_ += n;
        return true;
    }
    // A text into s, reusing its room. Most texts are the ones s already
    // holds (names, keys, items): those are only compared.
    PROTO_INLINE bool text(std::string& s) { return skip_same_text(s) || other_text(s); }
    PROTO_INLINE bool text(ShortText& s) { return skip_same_text(s) || other_text(s); }
    // A text into s that is not the one s holds (or is not plain ASCII).
    PROTO_INLINE bool other_text(std::string& s) {
        std::size_t n = 0;
        if (!text_length(n)) return false;
        if (s.size() == n) {
            if (!copy_ascii(s.data(), p_, n) && !check_utf8(n)) return false;
        } else {
            if (!all_ascii(p_, n) && !check_utf8(n)) return false;
            // Appending to an empty text (every text of a fresh value) skips
            // the overlap handling of a general assignment.
            if (s.empty()) {
                s.append(reinterpret_cast<const char*>(p_), n);
            } else {
                s.assign(reinterpret_cast<const char*>(p_), n);
            }
        }
        p_ += n;
        return true;
    }
    // A text into a ShortText: its room is filled in place, and one that fits
    // the inline room is copied in two 16-byte steps with no branch on its
    // length (what lands past the end is never read as the text, and the
    // size byte is written after).
    PROTO_INLINE bool other_text(ShortText& s) {
        std::size_t n = 0;
        if (!text_length(n)) return false;
#if defined(PROTO_SSE2)
        static_assert(ShortText::INLINE_CAPACITY == 31 && sizeof(ShortText) == 32);
        if (n <= 31 && remaining() >= 32 && s.is_inline()) {
            unsigned char* to = TextRoom::whole(s);
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p_));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p_ + 16));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(to), a);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 16), b);
            TextRoom::set_inline_size(s, n);
            const auto high = static_cast<std::uint32_t>(_mm_movemask_epi8(a)) |
                              static_cast<std::uint32_t>(_mm_movemask_epi8(b)) << 16;
            if ((high & ((std::uint32_t{1} << n) - 1)) != 0 && !check_utf8(n)) return false;
            p_ += n;
            return true;
        }
#endif
        if (!copy_ascii(s.resize_for_overwrite(n), p_, n) && !check_utf8(n)) return false;
        p_ += n;
        return true;
    }
    // Consumes the next text when it is ASCII (so valid) and equals `held`;
    // otherwise reads nothing. Whatever `held` holds, the result is the same
    // as decoding afresh.
    // The bounds follow from the held length, which does not wait for the
    // input: the length byte must equal it (texts past 250 bytes, whose
    // length takes more than one byte, take the full path).
    template <class Text>
    PROTO_INLINE bool skip_same_text(const Text& text) {
        const std::string_view held = text;
        const std::size_t n = held.size();
#if defined(PROTO_SSE2)
        // Short texts, far from the end: one 16-byte compare, masked to the
        // length, with no branch on it. A std::string's storage holds
        // capacity() + 1 characters, so 16 can be read from one of capacity
        // 15 or more; a ShortText always has 32 (inline: the whole value; on
        // the heap: a block of more than 31).
        if (n <= 16 && remaining() > 16 && (std::is_same_v<Text, ShortText> || text.capacity() >= 15)) {
            if (*p_ != n) return false;
            const __m128i in = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p_ + 1));
            const __m128i mine = _mm_loadu_si128(reinterpret_cast<const __m128i*>(held.data()));
            const auto equal = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(in, mine)));
            const auto high = static_cast<unsigned>(_mm_movemask_epi8(in));
            const unsigned want = (1u << n) - 1;
            if (((~equal | high) & want) != 0) return false;
            p_ += n + 1;
            return true;
        }
        // Longer ones up to 32 bytes (player keys, killers): the first and the
        // last 16 bytes, overlapping, both inside the text on either side.
        if (n > 16 && n <= 32 && remaining() > n) {
            if (*p_ != n) return false;
            const auto* in = reinterpret_cast<const __m128i*>(p_ + 1);
            const auto* in_last = reinterpret_cast<const __m128i*>(p_ + 1 + n - 16);
            const auto* mine = reinterpret_cast<const __m128i*>(held.data());
            const auto* mine_last = reinterpret_cast<const __m128i*>(held.data() + n - 16);
            const __m128i a = _mm_loadu_si128(in);
            const __m128i b = _mm_loadu_si128(in_last);
            const __m128i same = _mm_and_si128(_mm_cmpeq_epi8(a, _mm_loadu_si128(mine)),
                                               _mm_cmpeq_epi8(b, _mm_loadu_si128(mine_last)));
            if (_mm_movemask_epi8(same) != 0xFFFF || _mm_movemask_epi8(_mm_or_si128(a, b)) != 0) return false;
            p_ += n + 1;
            return true;
        }
#endif
        if (n > 250 || remaining() <= n) return false;
        if (*p_ != n || !same_ascii(held.data(), p_ + 1, n)) return false;
        p_ += n + 1;
        return true;
    }

    // Consumes the next texts when they come back exactly as the inline
    // texts `held` hold them, in order and all plain ASCII; otherwise reads
    // nothing. A character's key, account, name and class, or its look's
    // keys, nearly always come back so: they are compared with no decision
    // per text, and one bounds check covers them all. Whatever `held` holds,
    // the result is the same as decoding afresh.
    template <class... Texts>
    PROTO_INLINE bool skip_same_texts(const Texts&... held) {
        static_assert((std::is_same_v<Texts, ShortText> && ...));
#if defined(PROTO_SSE2)
        if (remaining() < sizeof...(held) * INLINE_WIRE + INLINE_READ_PAST) return false;
        Matcher m(p_);
        (m.text(held), ...);
        return m.consume(p_);
#else
        ((void)held, ...);
        return false;
#endif
    }

    // The same for a list of text pairs (a character's equipment, nearly
    // always as it was): the count, then each key and value, then the texts
    // `after` when the wire has them next (its look's keys).
    template <class... Texts>
    PROTO_INLINE bool skip_same_text_pairs(const std::vector<std::pair<ShortText, ShortText>>& held,
                                           const Texts&... after) {
        static_assert((std::is_same_v<Texts, ShortText> && ...));
#if defined(PROTO_SSE2)
        const std::size_t count = held.size();
        if ((count == 0 && sizeof...(after) == 0) || count > 250 ||
            remaining() < 1 + (count * 2 + sizeof...(after)) * INLINE_WIRE + INLINE_READ_PAST)
            return false;
        Matcher m(p_);
        m.count(count);
        for (const auto& [key, value] : held) {
            m.text(key);
            m.text(value);
        }
        (m.text(after), ...);
        return m.consume(p_);
#else
        ((void)after, ...);
        (void)held;
        return false;
#endif
    }

    const std::uint8_t* p_;
    const std::uint8_t* end_;

private:
#if defined(PROTO_SSE2)
    // The most wire bytes one inline text takes (its length byte and 31
    // bytes), and how far past the last one `Matcher` reads.
    static constexpr std::size_t INLINE_WIRE = 1 + ShortText::INLINE_CAPACITY;
    static constexpr std::size_t INLINE_READ_PAST = 1;

    // Walks the input from p over texts that should equal held inline ones,
    // stepping by the held lengths and gathering every difference, so that
    // one test at the end decides. Reads up to 33 bytes from where each text
    // starts; the caller checks they are there.
    class Matcher {
    public:
        explicit Matcher(const std::uint8_t* p) : start_(p), p_(p) {}

        PROTO_INLINE void count(std::size_t n) {
            bad_ |= *p_ ^ static_cast<std::uint32_t>(n);
            ++p_;
        }
        // The length byte must be the held size and the bytes the held
        // ones; a held text on the heap never matches.
        PROTO_INLINE void text(const ShortText& held) {
            const unsigned char* mine = TextRoom::whole(held);
            const std::uint32_t tag = mine[ShortText::INLINE_CAPACITY];
            const std::uint32_t n = tag & 31;
            bad_ |= (*p_ ^ tag) | (tag >> 5);
            const unsigned char* keep = KEEP_FIRST[n].data();
            diff_ = _mm_or_si128(diff_, _mm_and_si128(_mm_xor_si128(load(p_ + 1), load(mine)), load(keep)));
            if (n > 16) {
                diff_ = _mm_or_si128(diff_,
                                     _mm_and_si128(_mm_xor_si128(load(p_ + 17), load(mine + 16)), load(keep + 16)));
            }
            p_ += n + 1;
        }
        // Whether everything matched and is ASCII (the length bytes are);
        // if so, moves `at` past it.
        PROTO_INLINE bool consume(const std::uint8_t*& at) const {
            if (bad_ != 0 || _mm_movemask_epi8(_mm_cmpeq_epi8(diff_, _mm_setzero_si128())) != 0xFFFF) return false;
            const std::size_t n = static_cast<std::size_t>(p_ - start_);
            __m128i high = _mm_setzero_si128();
            for (std::size_t i = 0; i + 16 < n; i += 16) high = _mm_or_si128(high, load(start_ + i));
            if (n >= 16) high = _mm_or_si128(high, load(p_ - 16));
            if (_mm_movemask_epi8(high) != 0 || (n < 16 && !all_ascii(start_, n))) return false;
            at = p_;
            return true;
        }

    private:
        static PROTO_INLINE __m128i load(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }

        const std::uint8_t* start_;
        const std::uint8_t* p_;
        std::uint32_t bad_ = 0;
        __m128i diff_ = _mm_setzero_si128();
    };
#endif

    // A text's length, when its bytes are all there.
    PROTO_INLINE bool text_length(std::size_t& n) {
        std::uint64_t len = 0;
        if (!varint(len, 64)) return false;
        if (len > remaining()) return fail(DecodeErrorKind::UnexpectedEnd, len - remaining());
        n = static_cast<std::size_t>(len);
        return true;
    }
    PROTO_INLINE bool check_utf8(std::size_t n) const { return check_utf8_into(sink_, p_, n); }

    DecodeError* sink_;
};

// A copy of a reader for one walk over fields or elements that read inline;
// what is read through it goes back to the reader when the walk ends, and
// the reader catches up with it before a nested value is read out of line.
class Local {
public:
    explicit Local(Reader& r) : outer_(r), r_(r) {}
    ~Local() { outer_.p_ = r_.p_; }
    Local(const Local&) = delete;
    Local& operator=(const Local&) = delete;

    Reader& reader() { return r_; }
    // Runs `read` on the outer reader, from where this copy stands.
    template <class Read>
    PROTO_INLINE bool out_of_line(Read&& read) {
        outer_.p_ = r_.p_;
        const bool ok = read(outer_);
        r_.p_ = outer_.p_;
        return ok;
    }

private:
    Reader& outer_;
    Reader r_;
};

template <class T>
bool get(Reader& r, T& v);

// Scalars and texts, the fields every record is made of: inlined where a
// record, list or map reads them, so a record reads as one straight walk.
template <class T>
inline constexpr bool is_leaf =
    std::is_same_v<T, bool> || std::is_same_v<T, std::uint32_t> || std::is_same_v<T, std::uint64_t> ||
    std::is_same_v<T, std::int32_t> || std::is_same_v<T, std::int64_t> || std::is_same_v<T, float> ||
    std::is_same_v<T, double> || is_text<T> || is_wire_enum<T>;

template <class T>
PROTO_INLINE bool get_leaf(Reader& r, T& v);

template <class T>
struct is_leaf_pair : std::false_type {};
template <class A, class B>
struct is_leaf_pair<std::pair<A, B>> : std::bool_constant<is_leaf<A> && is_leaf<B>> {};

template <class T>
struct is_leaf_array : std::false_type {};
template <class T, std::size_t N>
struct is_leaf_array<std::array<T, N>> : std::bool_constant<is_leaf<T>> {};

// Values that read with no call out of line: leaves, and the small values
// made of them (equipment slots, dice, item costs, points, tints, times).
template <class T>
struct reads_inline : std::bool_constant<is_leaf<T> || is_leaf_pair<T>::value || std::is_same_v<T, Vec2> ||
                                         is_leaf_array<T>::value> {};
template <class T>
struct reads_inline<std::optional<T>> : reads_inline<T> {};

template <class T>
PROTO_INLINE bool get_part(Reader& r, T& v);

template <class T>
PROTO_INLINE bool get_optional(Reader& r, std::optional<T>& v) {
    std::uint8_t tag = 0;
    if (!r.byte(tag)) return false;
    if (tag == 0) {
        v.reset();
        return true;
    }
    if (tag != 1) return r.fail(DecodeErrorKind::UnexpectedOptionTag, tag);
    return get_part(r, v ? *v : v.emplace());
}

// Any value inside another one; the small ones are read inline.
template <class T>
PROTO_INLINE bool get_part(Reader& r, T& v) {
    if constexpr (is_leaf<T>) {
        return get_leaf(r, v);
    } else if constexpr (is_leaf_pair<T>::value) {
        return get_leaf(r, v.first) && get_leaf(r, v.second);
    } else if constexpr (std::is_same_v<T, Vec2>) {
        return get_leaf(r, v.x) && get_leaf(r, v.y);
    } else if constexpr (is_leaf_array<T>::value) {
        for (auto& e : v) {
            if (!get_leaf(r, e)) return false;
        }
        return true;
    } else if constexpr (is_optional<T>::value && reads_inline<T>::value) {
        return get_optional(r, v);
    } else {
        return get(r, v);
    }
}

// A value read in a walk through a local reader: inline when it is small,
// else through the outer reader.
template <class T>
PROTO_INLINE bool get_field(Local& l, T& v) {
    if constexpr (reads_inline<T>::value) {
        return get_part(l.reader(), v);
    } else {
        return l.out_of_line([&v](Reader& r) { return get(r, v); });
    }
}

template <class T>
inline constexpr std::size_t field_count = std::tuple_size_v<decltype(Fields<T>::list)>;

template <class T, std::size_t I>
using FieldType = std::remove_cvref_t<decltype(std::declval<T&>().*std::get<I>(Fields<T>::list))>;

// How many of a record's fields, from the first, are inline-capable texts.
template <class T, std::size_t I = 0>
constexpr std::size_t leading_short_texts() {
    if constexpr (I < field_count<T>) {
        if constexpr (std::is_same_v<FieldType<T, I>, ShortText>) return 1 + leading_short_texts<T, I + 1>();
    }
    return 0;
}

// Records whose leading texts, or those of a record field, are worth trying
// as one run when the record comes back over itself (see `skip_same_texts`).
template <class T>
constexpr bool has_text_runs();

template <class T, std::size_t... I>
constexpr bool any_field_has_text_runs(std::index_sequence<I...>) {
    return (has_text_runs<FieldType<T, I>>() || ...);
}

template <class T>
constexpr bool has_text_runs() {
    if constexpr (Record<T>) {
        return leading_short_texts<T>() >= 2 || any_field_has_text_runs<T>(std::make_index_sequence<field_count<T>>{});
    } else {
        return false;
    }
}

template <class T, bool Held = false>
bool get_fields(Reader& r, T& v);

template <class K, class V>
bool fill_flat_map(Reader& outer, std::vector<std::pair<K, V>>& entries, bool& ascending);

// A field of a record; `Held` when the record is known to be the one held
// (its key came back in place), so that its texts likely did too.
template <bool Held, class T>
PROTO_INLINE bool get_field_of(Local& l, T& v) {
    if constexpr (Held && has_text_runs<T>()) {
        return l.out_of_line([&v](Reader& r) { return get_fields<T, true>(r, v); });
    } else {
        return get_field(l, v);
    }
}

template <class T, std::size_t First, bool Held, std::size_t... I>
PROTO_INLINE bool get_fields_from(Local& l, T& v, std::index_sequence<I...>) {
    return (get_field_of<Held>(l, v.*std::get<First + I>(Fields<T>::list)) && ...);
}

template <class T, std::size_t... I>
PROTO_INLINE bool skip_same_fields(Reader& r, const T& v, std::index_sequence<I...>) {
    return r.skip_same_texts(v.*std::get<I>(Fields<T>::list)...);
}

template <class T>
inline constexpr bool is_text_pair_map = std::is_same_v<T, FlatMap<ShortText, ShortText>>;

template <class T>
constexpr std::size_t leading_texts_of() {
    if constexpr (Record<T>) {
        return leading_short_texts<T>();
    } else {
        return 0;
    }
}

// Whether field I is a map of text pairs and the next field a record that
// starts with texts (a character's equipment and look): over a held record
// the two are tried as one run, the call into the map walk and a second run
// saved when neither changed.
template <class T, std::size_t I>
constexpr bool pairs_then_texts() {
    if constexpr (I + 1 < field_count<T>) {
        return is_text_pair_map<FieldType<T, I>> && leading_texts_of<FieldType<T, I + 1>>() >= 1;
    } else {
        return false;
    }
}

// The map's entries and the record's leading texts as held, or the map read
// as usual (`texts_read` then stays false and the record is read after).
template <class Next, std::size_t... I>
PROTO_INLINE bool get_pairs_then_texts(Local& l, EquipmentMap& map, const Next& next, bool& texts_read,
                                       std::index_sequence<I...>) {
    return map.refill([&](std::vector<std::pair<ShortText, ShortText>>& entries, bool& ascending) {
        if (l.reader().skip_same_text_pairs(entries, next.*std::get<I>(Fields<Next>::list)...)) {
            texts_read = true;
            ascending = true;
            return true;
        }
        return l.out_of_line([&](Reader& r) { return fill_flat_map(r, entries, ascending); });
    });
}

// The fields of a held record from field I on.
template <class T, std::size_t I>
PROTO_INLINE bool get_held_fields_at(Local& l, T& v) {
    if constexpr (I == field_count<T>) {
        return true;
    } else if constexpr (pairs_then_texts<T, I>()) {
        using Next = FieldType<T, I + 1>;
        constexpr std::size_t texts = leading_short_texts<Next>();
        Next& next = v.*std::get<I + 1>(Fields<T>::list);
        bool texts_read = false;
        if (!get_pairs_then_texts(l, v.*std::get<I>(Fields<T>::list), next, texts_read,
                                  std::make_index_sequence<texts>{}))
            return false;
        if (texts_read) {
            if (!get_fields_from<Next, texts, true>(l, next, std::make_index_sequence<field_count<Next> - texts>{}))
                return false;
        } else if (!get_field_of<true>(l, next)) {
            return false;
        }
        return get_held_fields_at<T, I + 2>(l, v);
    } else {
        return get_field_of<true>(l, v.*std::get<I>(Fields<T>::list)) && get_held_fields_at<T, I + 1>(l, v);
    }
}

// A record's fields in wire order. Over the record held for the same key,
// its leading texts are first tried as one run; when they do not come back
// as held they are read one by one, as a fresh decode reads them.
template <class T, bool Held>
bool get_fields(Reader& r, T& v) {
    constexpr std::size_t texts = Held && leading_short_texts<T>() >= 2 ? leading_short_texts<T>() : 0;
    Local l(r);
    if constexpr (texts > 0) {
        if (!skip_same_fields(l.reader(), v, std::make_index_sequence<texts>{}) &&
            !get_fields_from<T, 0, false>(l, v, std::make_index_sequence<texts>{}))
            return false;
    }
    if constexpr (Held) {
        return get_held_fields_at<T, texts>(l, v);
    } else {
        return get_fields_from<T, texts, Held>(l, v, std::make_index_sequence<field_count<T> - texts>{});
    }
}

// The alternative already held is decoded in place, keeping its room.
template <class V, std::size_t I>
bool get_alternative(Reader& r, V& v) {
    if (auto* held = std::get_if<I>(&v)) return get(r, *held);
    return get(r, v.template emplace<I>());
}

template <class V, std::size_t... I>
constexpr auto alternative_table(std::index_sequence<I...>) {
    return std::array<bool (*)(Reader&, V&), sizeof...(I)>{&get_alternative<V, I>...};
}

template <class T>
constexpr std::size_t reserve_limit() {
    return std::max<std::size_t>(1, RESERVE_CAP_BYTES / sizeof(T));
}

// The fewest bytes a value's wire form takes: every count, flag, tag, index
// and whole number takes at least one, and records add up their fields.
template <class T>
constexpr std::size_t min_wire_size();

template <class T, std::size_t... I>
constexpr std::size_t min_wire_size_of_fields(std::index_sequence<I...>) {
    return (std::size_t{0} + ... +
            min_wire_size<std::remove_cvref_t<decltype(std::declval<T&>().*std::get<I>(Fields<T>::list))>>());
}

template <class T>
constexpr std::size_t min_wire_size() {
    if constexpr (std::is_same_v<T, float>) {
        return 4;
    } else if constexpr (std::is_same_v<T, double>) {
        return 8;
    } else if constexpr (is_pair<T>::value) {
        return min_wire_size<typename T::first_type>() + min_wire_size<typename T::second_type>();
    } else if constexpr (is_array<T>::value) {
        return std::tuple_size_v<T> * min_wire_size<typename T::value_type>();
    } else if constexpr (Record<T>) {
        return std::max<std::size_t>(
            1, min_wire_size_of_fields<T>(std::make_index_sequence<std::tuple_size_v<decltype(Fields<T>::list)>>{}));
    } else {
        return 1;
    }
}
static_assert(min_wire_size<Vec2>() == 8);
static_assert(min_wire_size<std::pair<std::string, std::string>>() == 2);

// Room for the elements a count announces, as many as the bytes left can
// hold and never more than the cap: a count from the wire alone reserves
// nothing the input cannot back.
template <class E>
PROTO_INLINE void reserve_for(Reader& r, std::vector<E>& v, std::uint64_t count) {
    const std::uint64_t fit = r.remaining() / min_wire_size<E>();
    v.reserve(static_cast<std::size_t>(std::min({count, fit, std::uint64_t{reserve_limit<E>()}})));
}

template <class K, class V>
bool get_flat_map(Reader& r, FlatMap<K, V>& v);

template <class M>
bool get_map(Reader& r, M& v);

template <class T>
PROTO_INLINE bool get_leaf(Reader& r, T& v) {
    if constexpr (std::is_same_v<T, bool>) {
        std::uint8_t b = 0;
        if (!r.byte(b)) return false;
        if (b > 1) return r.fail(DecodeErrorKind::InvalidFlagValue, b);
        v = b == 1;
        return true;
    } else if constexpr (std::is_same_v<T, std::uint32_t> || std::is_same_v<T, std::uint64_t>) {
        std::uint64_t x = 0;
        if (!r.varint(x, sizeof(T) * 8)) return false;
        v = static_cast<T>(x);
        return true;
    } else if constexpr (std::is_same_v<T, std::int32_t> || std::is_same_v<T, std::int64_t>) {
        using U = std::make_unsigned_t<T>;
        std::uint64_t x = 0;
        if (!r.varint(x, sizeof(T) * 8)) return false;
        const auto u = static_cast<U>(x);
        v = static_cast<T>(static_cast<U>(u >> 1) ^ static_cast<U>(U{0} - (u & 1)));
        return true;
    } else if constexpr (std::is_same_v<T, float>) {
        std::uint32_t x = 0;
        if (!r.little_endian(x)) return false;
        v = std::bit_cast<float>(x);
        return true;
    } else if constexpr (std::is_same_v<T, double>) {
        std::uint64_t x = 0;
        if (!r.little_endian(x)) return false;
        v = std::bit_cast<double>(x);
        return true;
    } else if constexpr (is_text<T>) {
        return r.text(v);
    } else if constexpr (is_wire_enum<T>) {
        std::uint64_t i = 0;
        if (!r.varint(i, 32)) return false;
        if (i >= variant_count<T>) return r.fail(DecodeErrorKind::InvalidVariantIndex, i, variant_count<T>);
        v = static_cast<T>(i);
        return true;
    } else {
        static_assert(sizeof(T) == 0, "not a leaf");
    }
}

template <class T>
bool get(Reader& r, T& v) {
    if constexpr (is_leaf<T>) {
        return get_leaf(r, v);
    } else if constexpr (std::is_same_v<T, SkillId>) {
        std::uint64_t i = 0;
        if (!r.varint(i, 32)) return false;
        if (i >= 2) return r.fail(DecodeErrorKind::InvalidVariantIndex, i, 2);
        if (i == 0) {
            v = SkillId::AutoAttack;
            return true;
        }
        AbilityId a{};
        if (!get_part(r, a)) return false;
        v = SkillId::ability(a);
        return true;
    } else if constexpr (is_optional<T>::value) {
        return get_optional(r, v);
    } else if constexpr (is_vector<T>::value) {
        Local l(r);
        std::uint64_t count = 0;
        if (!l.reader().varint(count, 64)) return false;
        reserve_for(l.reader(), v, count);
        // Elements already there are decoded over, keeping their room; every
        // element takes at least one byte, so a huge count runs out of input
        // long before it can run out of time.
        const std::size_t kept = static_cast<std::size_t>(std::min<std::uint64_t>(count, v.size()));
        for (std::size_t k = 0; k < kept; ++k) {
            if (!get_field(l, v[k])) return false;
        }
        for (std::uint64_t k = kept; k < count; ++k) {
            if (!get_field(l, v.emplace_back())) return false;
        }
        if (count < v.size()) v.erase(v.begin() + static_cast<std::ptrdiff_t>(count), v.end());
        return true;
    } else if constexpr (is_map<T>::value) {
        return get_map(r, v);
    } else if constexpr (is_flat_map<T>::value) {
        return get_flat_map(r, v);
    } else if constexpr (is_pair<T>::value) {
        return get_part(r, v.first) && get_part(r, v.second);
    } else if constexpr (is_array<T>::value) {
        for (auto& e : v) {
            if (!get_part(r, e)) return false;
        }
        return true;
    } else if constexpr (is_variant<T>::value) {
        constexpr std::size_t n = std::variant_size_v<T>;
        static constexpr auto table = alternative_table<T>(std::make_index_sequence<n>{});
        std::uint64_t i = 0;
        if (!r.varint(i, 32)) return false;
        if (i >= n) return r.fail(DecodeErrorKind::InvalidVariantIndex, i, static_cast<std::uint32_t>(n));
        return table[static_cast<std::size_t>(i)](r, v);
    } else if constexpr (Record<T>) {
        return get_fields(r, v);
    } else {
        static_assert(sizeof(T) == 0, "no wire form");
    }
}

// The 8 bytes at p as one number in text order.
PROTO_INLINE std::uint64_t text_order_word(const char* p) {
    std::uint64_t w = 0;
    for (int i = 0; i < 8; ++i) w = w << 8 | static_cast<unsigned char>(p[i]);
    return w;
}

// Key order; texts next to each other (player keys share a long prefix)
// are told apart 8 bytes at a time without a call into the C library.
template <class K>
PROTO_INLINE bool key_less(const K& a, const K& b) {
    if constexpr (is_text<K>) {
        const std::string_view x = a, y = b;
        const std::size_t common = std::min(x.size(), y.size());
        for (std::size_t i = 0; i + 8 <= common; i += 8) {
            const std::uint64_t wx = text_order_word(x.data() + i), wy = text_order_word(y.data() + i);
            if (wx != wy) return wx < wy;
        }
        if (common > 0 && common < 8 && x[0] != y[0])
            return static_cast<unsigned char>(x[0]) < static_cast<unsigned char>(y[0]);
        return x < y;
    }
    return a < b;
}

// The wire form of a list of pairs. Entries are decoded over the ones held,
// in wire order, so a map like the one before keeps every block it had.
// Keys that come back where they were are in order among themselves (the
// held ones were); only a key next to a new one is compared, and a map whose
// keys do not ascend is put in key order after.
template <class K, class V>
bool fill_flat_map(Reader& outer, std::vector<std::pair<K, V>>& entries, bool& ascending) {
    Local l(outer);
    Reader& r = l.reader();
    if constexpr (std::is_same_v<K, ShortText> && std::is_same_v<V, ShortText>) {
        // Every key back where it was: in order, as the walk below finds.
        if (r.skip_same_text_pairs(entries)) {
            ascending = true;
            return true;
        }
    }
    std::uint64_t count = 0;
    if (!r.varint(count, 64)) return false;
    reserve_for(r, entries, count);
    const std::size_t kept = static_cast<std::size_t>(std::min<std::uint64_t>(count, entries.size()));
    ascending = true;
    bool was_in_place = false;  // whether the key before came back where it was
    for (std::size_t k = 0; k < kept; ++k) {
        auto& e = entries[k];
        bool in_place = false;
        if constexpr (is_text<K>) {
            in_place = r.skip_same_text(e.first);
            if (!in_place && !r.other_text(e.first)) return false;
        } else {
            K key{};
            if (!get_part(r, key)) return false;
            in_place = key == e.first;
            e.first = key;
        }
        if (k > 0 && !(in_place && was_in_place) && !key_less(entries[k - 1].first, e.first)) ascending = false;
        was_in_place = in_place;
        if constexpr (has_text_runs<V>()) {
            if (in_place) {
                if (!l.out_of_line([&e](Reader& r) { return get_fields<V, true>(r, e.second); })) return false;
                continue;
            }
        }
        if (!get_field(l, e.second)) return false;
    }
    for (std::uint64_t k = kept; k < count; ++k) {
        auto& e = entries.emplace_back();
        if (!get_part(r, e.first)) return false;
        if (k > 0 && !key_less(entries[entries.size() - 2].first, e.first)) ascending = false;
        if (!get_field(l, e.second)) return false;
    }
    if (count < entries.size()) entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(count), entries.end());
    return true;
}

template <class K, class V>
bool get_flat_map(Reader& r, FlatMap<K, V>& v) {
    return v.refill(
        [&r](std::vector<std::pair<K, V>>& entries, bool& ascending) { return fill_flat_map(r, entries, ascending); });
}

// Map keys as read: a view of the input for texts, the value otherwise.
template <class K>
using KeyView = std::conditional_t<std::is_same_v<K, std::string>, std::string_view, K>;

template <class K>
PROTO_INLINE bool get_key(Reader& r, KeyView<K>& key) {
    if constexpr (std::is_same_v<K, std::string>) {
        return r.text(key);
    } else {
        return get_part(r, key);
    }
}

template <class K>
PROTO_INLINE bool same_key(const K& held, KeyView<K> key) {
    if constexpr (std::is_same_v<K, std::string>) {
        return held.size() == key.size() && std::memcmp(held.data(), key.data(), key.size()) == 0;
    } else {
        return held == key;
    }
}

template <class K>
PROTO_INLINE void set_key(K& key, KeyView<K> value) {
    if constexpr (std::is_same_v<K, std::string>) {
        key.assign(value);
    } else {
        key = value;
    }
}

// A new entry for key before `hint`, in a node of `spare` when there is one.
template <class M>
typename M::iterator insert_entry(M& v, typename M::iterator hint, KeyView<typename M::key_type> key, M& spare) {
    if (spare.empty()) return v.try_emplace(hint, typename M::key_type(key));
    auto node = spare.extract(spare.begin());
    set_key(node.key(), key);
    return v.insert(hint, std::move(node));
}

// Decodes a map over the entries it already holds, keeping their room. Our
// encoder writes keys in order, so the usual input is a merge walk: an entry
// whose key comes again is decoded in place, a new key goes in at the walk's
// position, and entries whose keys did not come are dropped, their nodes
// reused for new keys. A key out of order (another sender's map) or repeated
// ends the walk: from there each key is looked up, and of repeated keys the
// later entry wins.
template <class M>
bool get_map(Reader& r, M& v) {
    using K = typename M::key_type;
    std::uint64_t count = 0;
    if (!r.varint(count, 64)) return false;
    M spare;  // entries not (yet) in the message, kept for their nodes
    K lookup{};
    auto walk = v.begin();
    bool in_order = true;
    KeyView<K> previous{};
    for (std::uint64_t k = 0; k < count; ++k) {
        // The common case: the next entry's key comes again. Every key before
        // the walk is at most the previous one, so this key is in order too.
        if constexpr (std::is_same_v<K, std::string>) {
            if (in_order && walk != v.end() && r.skip_same_text(walk->first)) {
                previous = walk->first;
                const auto at = walk++;
                if (walk != v.end()) prefetch_entry(*walk);
                if (!get_part(r, at->second)) return false;
                continue;
            }
        }
        KeyView<K> key{};
        if (!get_key<K>(r, key)) return false;
        typename M::iterator it;
        if (in_order && walk != v.end() && same_key(walk->first, key)) {
            previous = key;
            it = walk++;
            if (walk != v.end()) prefetch_entry(*walk);
            if (!get_part(r, it->second)) return false;
            continue;
        }
        if (in_order && k > 0 && !(previous < key)) {
            in_order = false;
            while (walk != v.end()) spare.insert(spare.end(), v.extract(walk++));
        }
        previous = key;
        if (in_order) {
            while (walk != v.end() && KeyView<K>(walk->first) < key) spare.insert(spare.end(), v.extract(walk++));
            if (walk != v.end() && same_key(walk->first, key)) {
                it = walk++;
            } else {
                it = insert_entry(v, walk, key, spare);
            }
        } else {
            set_key(lookup, key);
            it = v.find(lookup);
            if (it == v.end()) {
                if (auto node = spare.extract(lookup)) {
                    it = v.insert(std::move(node)).position;
                } else {
                    it = insert_entry(v, v.end(), key, spare);
                }
            }
        }
        if (!get_part(r, it->second)) return false;
    }
    if (in_order) v.erase(walk, v.end());
    return true;
}

}  // namespace
}  // namespace wire

// ---------------------------------------------------------------------------
// Public entry points
// ---------------------------------------------------------------------------

std::string DecodeError::text() const {
    switch (kind) {
        case DecodeErrorKind::UnexpectedEnd:
            return "unexpected end of input: " + std::to_string(value) + " more byte(s) needed";
        case DecodeErrorKind::InvalidIntegerType: {
            static constexpr char hex[] = "0123456789ABCDEF";
            std::string m = "0x";
            m += hex[(value >> 4) & 0xF];
            m += hex[value & 0xF];
            return "invalid integer type: marker " + m + " announces more than " + std::to_string(expected) + " bits";
        }
        case DecodeErrorKind::InvalidFlagValue:
            return "invalid flag value: " + std::to_string(value) + ", expected 0 or 1";
        case DecodeErrorKind::InvalidUtf8:
            return "invalid UTF-8 in a text at byte " + std::to_string(value);
        case DecodeErrorKind::UnexpectedOptionTag:
            return "unexpected option tag: " + std::to_string(value) + ", expected 0 or 1";
        case DecodeErrorKind::InvalidVariantIndex:
            return "invalid value: integer `" + std::to_string(value) + "`, expected variant index 0 <= i < " +
                   std::to_string(expected);
    }
    return "unknown decode error";
}

template <ProtocolType T>
void encode_into(const T& value, std::vector<std::uint8_t>& out) {
    wire::Writer w(out);
    wire::put(w, value);
}

template <ProtocolType T>
std::vector<std::uint8_t> encode(const T& value) {
    std::vector<std::uint8_t> out;
    encode_into(value, out);
    return out;
}

template <ProtocolType T>
DecodeResult<T> decode(std::span<const std::uint8_t> bytes, T&& storage) {
    DecodeError error;
    wire::Reader r(bytes, error);
    if (!wire::get(r, storage)) return DecodeResult<T>(error);
    return DecodeResult<T>(std::move(storage));
}

template <ProtocolType T>
DecodeResult<T> decode(std::span<const std::uint8_t> bytes) {
    return decode(bytes, T{});
}

std::optional<std::uint32_t> variant_index(std::span<const std::uint8_t> payload) {
    DecodeError error;
    wire::Reader r(payload, error);
    std::uint64_t i = 0;
    if (!r.varint(i, 32)) return std::nullopt;
    return static_cast<std::uint32_t>(i);
}

#define PROTO_INSTANTIATE(T)                                            \
    template std::vector<std::uint8_t> encode<T>(const T&);             \
    template void encode_into<T>(const T&, std::vector<std::uint8_t>&); \
    template DecodeResult<T> decode<T>(std::span<const std::uint8_t>);  \
    template DecodeResult<T> decode<T>(std::span<const std::uint8_t>, T &&);

#define PROTO_INSTANTIATE_CLIENT(T) PROTO_INSTANTIATE(client::T)
#define PROTO_INSTANTIATE_SERVER(T) PROTO_INSTANTIATE(server::T)

PROTO_INSTANTIATE(TargetType)
PROTO_INSTANTIATE(MobKind)
PROTO_INSTANTIATE(HouseKind)
PROTO_INSTANTIATE(HouseFacing)
PROTO_INSTANTIATE(MapId)
PROTO_INSTANTIATE(AbilityId)
PROTO_INSTANTIATE(items::ItemType)
PROTO_INSTANTIATE(items::HandKind)
PROTO_INSTANTIATE(items::ArmorKind)
PROTO_INSTANTIATE(items::ItemKind)
PROTO_INSTANTIATE(equipment::EquipSlot)
PROTO_INSTANTIATE(map::TileKind)
PROTO_INSTANTIATE(SkillId)
PROTO_INSTANTIATE(Vec2)
PROTO_INSTANTIATE(CharLook)
PROTO_INSTANTIATE(CharacterSummary)
PROTO_INSTANTIATE(ItemStack)
PROTO_INSTANTIATE(Inventory)
PROTO_INSTANTIATE(Stats)
PROTO_INSTANTIATE(CharacterSnapshot)
PROTO_INSTANTIATE(MobSnapshot)
PROTO_INSTANTIATE(NpcSnapshot)
PROTO_INSTANTIATE(HouseSnapshot)
PROTO_INSTANTIATE(CorpseSnapshot)
PROTO_INSTANTIATE(ChestSnapshot)
PROTO_INSTANTIATE(DepletedNode)
PROTO_INSTANTIATE(ChatEntry)
PROTO_INSTANTIATE(StockEntry)
PROTO_INSTANTIATE(BuybackEntry)
PROTO_INSTANTIATE(AdminAccountInfo)
PROTO_INSTANTIATE(WorldSnapshot)
PROTO_INSTANTIATE(EquipmentMap)
PROTO_INSTANTIATE(ClientMessage)
PROTO_INSTANTIATE(ServerMessage)

PROTO_INSTANTIATE_CLIENT(Login)
PROTO_INSTANTIATE_CLIENT(CreateAccount)
PROTO_INSTANTIATE_CLIENT(ChangePassword)
PROTO_INSTANTIATE_CLIENT(AdminListAccounts)
PROTO_INSTANTIATE_CLIENT(AdminCreateAccount)
PROTO_INSTANTIATE_CLIENT(AdminSetAdmin)
PROTO_INSTANTIATE_CLIENT(ListCharacters)
PROTO_INSTANTIATE_CLIENT(CreateCharacter)
PROTO_INSTANTIATE_CLIENT(SelectCharacter)
PROTO_INSTANTIATE_CLIENT(LeaveWorld)
PROTO_INSTANTIATE_CLIENT(DeleteCharacter)
PROTO_INSTANTIATE_CLIENT(Move)
PROTO_INSTANTIATE_CLIENT(Chat)
PROTO_INSTANTIATE_CLIENT(SetTarget)
PROTO_INSTANTIATE_CLIENT(ToggleAutoAttack)
PROTO_INSTANTIATE_CLIENT(UseAbility)
PROTO_INSTANTIATE_CLIENT(SetActionbar)
PROTO_INSTANTIATE_CLIENT(BuyItem)
PROTO_INSTANTIATE_CLIENT(SellItem)
PROTO_INSTANTIATE_CLIENT(VendorBuyback)
PROTO_INSTANTIATE_CLIENT(InventoryMove)
PROTO_INSTANTIATE_CLIENT(UseItem)
PROTO_INSTANTIATE_CLIENT(CheatAddCoins)
PROTO_INSTANTIATE_CLIENT(EquipItem)
PROTO_INSTANTIATE_CLIENT(UnequipItem)
PROTO_INSTANTIATE_CLIENT(MoveEquipment)
PROTO_INSTANTIATE_CLIENT(PlaceHouse)
PROTO_INSTANTIATE_CLIENT(DemolishHouse)
PROTO_INSTANTIATE_CLIENT(ChestDeposit)
PROTO_INSTANTIATE_CLIENT(ChestWithdraw)
PROTO_INSTANTIATE_CLIENT(ChestDepositCoins)
PROTO_INSTANTIATE_CLIENT(ChestWithdrawCoins)
PROTO_INSTANTIATE_CLIENT(OpenVendor)
PROTO_INSTANTIATE_CLIENT(LootCorpse)
PROTO_INSTANTIATE_CLIENT(LootCorpseItem)
PROTO_INSTANTIATE_CLIENT(OpenHouseChest)
PROTO_INSTANTIATE_CLIENT(HouseChestDeposit)
PROTO_INSTANTIATE_CLIENT(HouseChestWithdraw)
PROTO_INSTANTIATE_CLIENT(HouseChestDepositCoins)
PROTO_INSTANTIATE_CLIENT(HouseChestWithdrawCoins)
PROTO_INSTANTIATE_CLIENT(SetRunning)
PROTO_INSTANTIATE_CLIENT(CheatSetMoveSpeed)
PROTO_INSTANTIATE_CLIENT(Logout)

PROTO_INSTANTIATE_SERVER(ConnectOk)
PROTO_INSTANTIATE_SERVER(ConnectFail)
PROTO_INSTANTIATE_SERVER(LoginOk)
PROTO_INSTANTIATE_SERVER(LoginFail)
PROTO_INSTANTIATE_SERVER(CreateAccountOk)
PROTO_INSTANTIATE_SERVER(CreateAccountFail)
PROTO_INSTANTIATE_SERVER(AdminStatus)
PROTO_INSTANTIATE_SERVER(PasswordChangeOk)
PROTO_INSTANTIATE_SERVER(PasswordChangeFail)
PROTO_INSTANTIATE_SERVER(AdminAccounts)
PROTO_INSTANTIATE_SERVER(AdminActionFail)
PROTO_INSTANTIATE_SERVER(CharacterList)
PROTO_INSTANTIATE_SERVER(CreateCharacterOk)
PROTO_INSTANTIATE_SERVER(CreateCharacterFail)
PROTO_INSTANTIATE_SERVER(SelectCharacterOk)
PROTO_INSTANTIATE_SERVER(SelectCharacterFail)
PROTO_INSTANTIATE_SERVER(DeleteCharacterOk)
PROTO_INSTANTIATE_SERVER(DeleteCharacterFail)
PROTO_INSTANTIATE_SERVER(WorldState)
PROTO_INSTANTIATE_SERVER(Chat)
PROTO_INSTANTIATE_SERVER(Attack)
PROTO_INSTANTIATE_SERVER(Cast)
PROTO_INSTANTIATE_SERVER(CastStart)
PROTO_INSTANTIATE_SERVER(CastInterrupt)
PROTO_INSTANTIATE_SERVER(CastPushback)
PROTO_INSTANTIATE_SERVER(CastRelease)
PROTO_INSTANTIATE_SERVER(ProjectileFizzle)
PROTO_INSTANTIATE_SERVER(UseAbilityFail)
PROTO_INSTANTIATE_SERVER(AbilityCooldowns)
PROTO_INSTANTIATE_SERVER(Actionbar)
PROTO_INSTANTIATE_SERVER(Heal)
PROTO_INSTANTIATE_SERVER(Xp)
PROTO_INSTANTIATE_SERVER(PlayerData)
PROTO_INSTANTIATE_SERVER(BuyItemFail)
PROTO_INSTANTIATE_SERVER(GatherStart)
PROTO_INSTANTIATE_SERVER(PlaceHouseFail)
PROTO_INSTANTIATE_SERVER(DemolishHouseFail)
PROTO_INSTANTIATE_SERVER(GatherEnd)
PROTO_INSTANTIATE_SERVER(VendorStock)
PROTO_INSTANTIATE_SERVER(CorpseLoot)
PROTO_INSTANTIATE_SERVER(CorpseLootFail)
PROTO_INSTANTIATE_SERVER(HouseChest)
PROTO_INSTANTIATE_SERVER(HouseChestFail)

#undef PROTO_INSTANTIATE_SERVER
#undef PROTO_INSTANTIATE_CLIENT
#undef PROTO_INSTANTIATE
#undef PROTO_RARE
#undef PROTO_INLINE
#undef PROTO_SSE2

}  // namespace proto
