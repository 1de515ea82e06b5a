#pragma once
// Image decoding shared by the image and glTF loaders (stb_image lives in
// gltf_impl.cpp, next to tinygltf).

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace engine {

// Larger images are refused before decoding: an absurd header must not make
// us allocate gigabytes.
inline constexpr std::uint32_t kMaxImageDimension = 16384;
inline constexpr std::uint64_t kMaxImagePixels = 8192ull * 8192ull;

struct DecodedImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgba;  // rows top to bottom
};

// PNG (or another format stb_image reads) as RGBA8; nullopt with a reason.
std::optional<DecodedImage> decode_image_rgba8(std::span<const std::uint8_t> bytes, std::string* error);

}  // namespace engine
