/*
 * Moves RGBA8 pixels between files and memory: it decodes an image file into an Image, encodes a
 * pixel buffer as a PNG file, and fills plain single-colour images. Both file functions go through
 * a memory buffer, so stb does only the coding and the standard streams do the file access.
 * Failures are logged and returned as an empty optional or false.
 */
#include "engine/render/image.hpp"

#include <spdlog/spdlog.h>

// The engine's one copy of stb's implementation; the glTF loader uses it too.
#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include "engine/asset/tinygltf.hpp"
#include "engine/platform/utf8.hpp"

#include <fstream>
#include <iterator>

namespace engine {

Image Image::solid(glm::uvec2 size, std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
    Image i;
    i.size = size;
    // Widening to size_t before multiplying keeps large sizes from wrapping in 32 bits. A zero
    // side gives empty data, and the loop below does not run.
    i.data.resize(std::size_t{size.x} * size.y * 4);
    for (std::size_t p = 0; p + 3 < i.data.size(); p += 4) {
        i.data[p] = r, i.data[p + 1] = g, i.data[p + 2] = b, i.data[p + 3] = a;
    }
    return i;
}

std::optional<Image> load_image(const std::filesystem::path& path, ImageFormat format) {
    // Read through std::filesystem so non-ASCII paths work on Windows too.
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        spdlog::warn("image: cannot open {}", engine::path_text_lossy(path));
        return std::nullopt;
    }
    const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    int w = 0, h = 0, channels = 0;
    // The last argument asks for four channels whatever the file holds, so the buffer is w × h × 4
    // bytes; channels receives the file's own count and is not used.
    stbi_uc* pixels = stbi_load_from_memory(bytes.data(), static_cast<int>(bytes.size()), &w, &h, &channels, 4);
    if (pixels == nullptr || w <= 0 || h <= 0) {
        spdlog::warn("image: cannot decode {}: {}", engine::path_text_lossy(path),
                     stbi_failure_reason() ? stbi_failure_reason() : "?");
        if (pixels != nullptr) stbi_image_free(pixels);
        return std::nullopt;
    }
    Image image;
    image.size = glm::uvec2(static_cast<unsigned>(w), static_cast<unsigned>(h));
    image.format = format;
    image.data.assign(pixels, pixels + std::size_t{image.size.x} * image.size.y * 4);
    stbi_image_free(pixels);
    return image;
}

bool save_png(const std::filesystem::path& path, glm::uvec2 size, const std::vector<std::uint8_t>& rgba) {
    if (size.x == 0 || size.y == 0 || rgba.size() != std::size_t{size.x} * size.y * 4) {
        spdlog::warn("screenshot: nothing to save to {} ({}x{})", engine::path_text_lossy(path), size.x, size.y);
        return false;
    }
    int length = 0;
    unsigned char* png = stbi_write_png_to_mem(rgba.data(), static_cast<int>(size.x * 4), static_cast<int>(size.x),
                                               static_cast<int>(size.y), 4, &length);
    if (png == nullptr) {
        spdlog::warn("screenshot: PNG encoding failed for {}", engine::path_text_lossy(path));
        return false;
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(png), length);
    STBIW_FREE(png);
    // Closing flushes the stream, so a write error that shows up only then is still caught by the
    // check below.
    out.close();
    if (!out) {
        spdlog::warn("screenshot: cannot write {}", engine::path_text_lossy(path));
        return false;
    }
    return true;
}

}  // namespace engine
