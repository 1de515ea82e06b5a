// A text value that keeps up to 31 bytes in itself and longer ones on the
// heap: the player keys, monster names and killers of a world snapshot are
// 16 to 30 bytes, just over std::string's inline room, so a snapshot of a
// thousand characters would otherwise cost a heap block per key.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>
#include <type_traits>

namespace proto {

class ShortText;
namespace wire {
struct TextRoom;  // the decoder's way to fill the inline room directly
}  // namespace wire

namespace detail {
// Anything that reads as a text, a ShortText itself excepted (it has its own
// constructors and operators).
template <class S>
concept TextLike =
    std::is_convertible_v<const S&, std::string_view> && !std::is_same_v<std::remove_cvref_t<S>, ShortText>;
}  // namespace detail

/// Bytes like a std::string's, read through `std::string_view` (it converts
/// implicitly to one and is built from anything that converts to one). Not
/// terminated by a zero byte. The same size as a std::string. Holds no
/// pointer into itself: copies and moves never refer to the value they came
/// from.
class ShortText {
public:
    static constexpr std::size_t INLINE_CAPACITY = 31;

    ShortText() noexcept = default;
    template <detail::TextLike S>
    ShortText(const S& text) {
        const std::string_view v = text;
        assign(v.data(), v.size());
    }
    ShortText(const ShortText& other) {
        if (other.is_inline()) {
            std::memcpy(bytes_, other.bytes_, sizeof bytes_);
        } else {
            assign(other.data(), other.size());
        }
    }
    ShortText(ShortText&& other) noexcept {
        std::memcpy(bytes_, other.bytes_, sizeof bytes_);
        other.bytes_[TAG] = 0;
    }
    ~ShortText() { release(); }

    ShortText& operator=(const ShortText& other) {
        if (this != &other) assign(other.data(), other.size());
        return *this;
    }
    ShortText& operator=(ShortText&& other) noexcept {
        if (this != &other) {
            release();
            std::memcpy(bytes_, other.bytes_, sizeof bytes_);
            other.bytes_[TAG] = 0;
        }
        return *this;
    }
    template <detail::TextLike S>
    ShortText& operator=(const S& text) {
        const std::string_view v = text;
        assign(v.data(), v.size());
        return *this;
    }

    /// Replaces the bytes with the n at p, which may lie inside this text.
    void assign(const char* p, std::size_t n) {
        if (n <= capacity()) {
            if (n != 0) std::char_traits<char>::move(data(), p, n);
            set_size(n);
        } else {
            assign_long(p, n);
        }
    }
    /// Makes the text n bytes long and returns its bytes for the caller to
    /// fill; what they hold until then is unspecified.
    char* resize_for_overwrite(std::size_t n) {
        if (n > capacity()) grow_discarding(n);
        set_size(n);
        return data();
    }
    void clear() noexcept { set_size(0); }

    const char* data() const noexcept { return is_inline() ? reinterpret_cast<const char*>(bytes_) : heap_data(); }
    char* data() noexcept { return is_inline() ? reinterpret_cast<char*>(bytes_) : heap_data(); }
    std::size_t size() const noexcept { return is_inline() ? bytes_[TAG] : load_u32(HEAP_SIZE); }
    std::size_t length() const noexcept { return size(); }
    bool empty() const noexcept { return size() == 0; }
    /// How many bytes the text can hold without a new heap block.
    std::size_t capacity() const noexcept { return is_inline() ? INLINE_CAPACITY : load_u32(HEAP_CAPACITY); }
    /// Whether the bytes live in the value itself.
    bool is_inline() const noexcept { return bytes_[TAG] != ON_HEAP; }

    const char* begin() const noexcept { return data(); }
    const char* end() const noexcept { return data() + size(); }
    char operator[](std::size_t i) const noexcept { return data()[i]; }

    std::string_view view() const noexcept { return {data(), size()}; }
    operator std::string_view() const noexcept { return view(); }
    std::string str() const { return std::string(view()); }

    friend bool operator==(const ShortText& a, const ShortText& b) noexcept { return a.view() == b.view(); }
    friend std::strong_ordering operator<=>(const ShortText& a, const ShortText& b) noexcept {
        return a.view() <=> b.view();
    }
    template <detail::TextLike S>
    friend bool operator==(const ShortText& a, const S& b) noexcept {
        return a.view() == std::string_view(b);
    }
    template <detail::TextLike S>
    friend std::strong_ordering operator<=>(const ShortText& a, const S& b) noexcept {
        return a.view() <=> std::string_view(b);
    }

    friend std::ostream& operator<<(std::ostream& os, const ShortText& t);

private:
    friend struct wire::TextRoom;

    // Inline, bytes_[0..30] hold the text and bytes_[31] its size. On the
    // heap, bytes_[31] is ON_HEAP and the first 16 bytes hold the block's
    // address, the size and the block's capacity (always over 31).
    static constexpr std::size_t TAG = 31;
    static constexpr unsigned char ON_HEAP = 0xFF;
    static constexpr std::size_t HEAP_SIZE = sizeof(char*);
    static constexpr std::size_t HEAP_CAPACITY = HEAP_SIZE + 4;

    std::uint32_t load_u32(std::size_t at) const noexcept {
        std::uint32_t v;
        std::memcpy(&v, bytes_ + at, sizeof v);
        return v;
    }
    void store_u32(std::size_t at, std::uint32_t v) noexcept { std::memcpy(bytes_ + at, &v, sizeof v); }
    char* heap_data() const noexcept {
        char* p;
        std::memcpy(&p, bytes_, sizeof p);
        return p;
    }
    void set_size(std::size_t n) noexcept {
        if (is_inline()) {
            bytes_[TAG] = static_cast<unsigned char>(n);
        } else {
            store_u32(HEAP_SIZE, static_cast<std::uint32_t>(n));
        }
    }
    void release() noexcept {
        if (!is_inline()) delete[] heap_data();
    }
    void assign_long(const char* p, std::size_t n);
    void grow_discarding(std::size_t n);
    void take_block(char* block, std::uint32_t capacity) noexcept;

    // Zeroed when made: the decoder reads and writes the whole inline room
    // in wide steps, so every byte of it is always defined.
    alignas(8) unsigned char bytes_[32]{};
};

}  // namespace proto

/// The same hash as the text's std::string_view, so either finds the other.
template <>
struct std::hash<proto::ShortText> {
    std::size_t operator()(const proto::ShortText& t) const noexcept { return std::hash<std::string_view>{}(t.view()); }
};
