#include "short_text.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <ostream>
#include <stdexcept>

namespace proto {

namespace {

// A new heap block for at least n bytes; a text grown step by step doubles,
// as a std::string does.
char* new_block(std::size_t n, std::size_t old_capacity, std::uint32_t& capacity) {
    if (n > std::numeric_limits<std::uint32_t>::max()) throw std::length_error("ShortText: text too long");
    const std::size_t grown =
        std::min<std::size_t>(std::max(n, 2 * old_capacity), std::numeric_limits<std::uint32_t>::max());
    char* block = new char[grown];
    capacity = static_cast<std::uint32_t>(grown);
    return block;
}

}  // namespace

void ShortText::take_block(char* block, std::uint32_t capacity) noexcept {
    release();
    std::memcpy(bytes_, &block, sizeof block);
    store_u32(HEAP_CAPACITY, capacity);
    bytes_[TAG] = ON_HEAP;
}

void ShortText::assign_long(const char* p, std::size_t n) {
    std::uint32_t capacity = 0;
    char* block = new_block(n, this->capacity(), capacity);
    // p cannot point into this text: n is more than it can hold.
    std::char_traits<char>::copy(block, p, n);
    take_block(block, capacity);
    store_u32(HEAP_SIZE, static_cast<std::uint32_t>(n));
}

void ShortText::grow_discarding(std::size_t n) {
    std::uint32_t capacity = 0;
    char* block = new_block(n, this->capacity(), capacity);
    take_block(block, capacity);
}

std::ostream& operator<<(std::ostream& os, const ShortText& t) { return os << t.view(); }

}  // namespace proto
