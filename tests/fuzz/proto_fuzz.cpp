// libFuzzer target: hostile server bytes through the message decoder. Any
// crash, sanitizer report or broken round trip is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "proto.hpp"

namespace {

// What decodes must encode to bytes that decode to the same encoding again
// (bytes, not values: a NaN float never equals itself).
template <class Message>
void check(std::span<const std::uint8_t> bytes) {
    auto decoded = proto::decode<Message>(bytes);
    if (!decoded) {
        const std::string text = decoded.error().text();
        if (text.empty()) std::abort();
        return;
    }
    const auto once = proto::encode(decoded.value());
    if (once.size() > bytes.size()) std::abort();  // shortest forms only ever shrink
    auto again = proto::decode<Message>(once);
    if (!again) std::abort();
    if (proto::encode(again.value()) != once) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    check<proto::ServerMessage>(bytes);
    check<proto::ClientMessage>(bytes);
    return 0;
}
