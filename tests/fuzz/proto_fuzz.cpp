// libFuzzer target: hostile server bytes through the message decoder, fresh
// and over an earlier value. Any crash, sanitizer report, broken round trip or
// disagreement between the two is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "proto.hpp"

namespace {

// Decoding over an earlier value (the input's second half, when that is a
// message, or the input's own message) must agree with the fresh decode.
template <class Message>
void check_over(std::span<const std::uint8_t> bytes, const std::vector<std::uint8_t>& fresh, Message storage) {
    auto over = proto::decode(bytes, std::move(storage));
    if (!over || proto::encode(over.value()) != fresh) std::abort();
}

// What decodes must encode to bytes that decode to the same encoding again
// (bytes, not values: a NaN float never equals itself).
template <class Message>
void check(std::span<const std::uint8_t> bytes) {
    auto decoded = proto::decode<Message>(bytes);
    auto half = proto::decode<Message>(bytes.subspan(bytes.size() / 2));
    if (!decoded) {
        const std::string text = decoded.error().text();
        if (text.empty()) std::abort();
        if (half) {
            auto over = proto::decode(bytes, std::move(half).value());
            if (over || over.error() != decoded.error()) std::abort();
        }
        return;
    }
    const auto once = proto::encode(decoded.value());
    if (once.size() > bytes.size()) std::abort();  // shortest forms only ever shrink
    auto again = proto::decode<Message>(once);
    if (!again) std::abort();
    if (proto::encode(again.value()) != once) std::abort();
    if (half) check_over(bytes, once, std::move(half).value());
    check_over(bytes, once, std::move(again).value());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    check<proto::ServerMessage>(bytes);
    check<proto::ClientMessage>(bytes);
    return 0;
}
