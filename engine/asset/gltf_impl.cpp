// The one unit that compiles tinygltf's implementation, kept apart from every
// other unit: in a unit with Asio it breaks the link. stb's implementation is
// compiled once, with the renderer's images.
#include "engine/asset/decode.hpp"

#define TINYGLTF_IMPLEMENTATION
#include "engine/asset/tinygltf.hpp"

namespace engine {

std::optional<DecodedImage> decode_image_rgba8(std::span<const std::uint8_t> bytes, std::string* error) {
    const auto fail = [&](std::string why) -> std::optional<DecodedImage> {
        if (error != nullptr) *error = std::move(why);
        return std::nullopt;
    };
    if (bytes.empty() || bytes.size() > static_cast<std::size_t>(INT32_MAX)) return fail("empty or oversized data");
    const int len = static_cast<int>(bytes.size());
    int w = 0, h = 0, channels = 0;
    if (stbi_info_from_memory(bytes.data(), len, &w, &h, &channels) == 0) {
        return fail(stbi_failure_reason() != nullptr ? stbi_failure_reason() : "unknown format");
    }
    if (w <= 0 || h <= 0 || static_cast<std::uint32_t>(w) > kMaxImageDimension ||
        static_cast<std::uint32_t>(h) > kMaxImageDimension ||
        static_cast<std::uint64_t>(w) * static_cast<std::uint64_t>(h) > kMaxImagePixels) {
        return fail("image size " + std::to_string(w) + "x" + std::to_string(h) + " is out of range");
    }
    stbi_uc* pixels = stbi_load_from_memory(bytes.data(), len, &w, &h, &channels, 4);
    if (pixels == nullptr) return fail(stbi_failure_reason() != nullptr ? stbi_failure_reason() : "decode failed");
    DecodedImage out;
    out.width = static_cast<std::uint32_t>(w);
    out.height = static_cast<std::uint32_t>(h);
    out.rgba.assign(pixels, pixels + std::size_t{out.width} * out.height * 4);
    stbi_image_free(pixels);
    return out;
}

}  // namespace engine
