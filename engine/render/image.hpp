#pragma once
// Images: pixels on the CPU (kept so callers can read and edit them), or a
// render target that a camera draws into and materials or UI sample.

#include <glm/vec2.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace engine {

enum class ImageFormat : std::uint8_t {
    Rgba8Srgb,    // colour data (base colour, emissive, UI pictures)
    Rgba8Linear,  // data (normals, metallic-roughness, occlusion)
};

enum class ImageAddressMode : std::uint8_t { ClampToEdge, Repeat, MirrorRepeat, ClampToBorder };
enum class ImageFilterMode : std::uint8_t { Nearest, Linear };

// How the renderer samples an image: a plain 2D texture, or six layers seen
// as the faces of a cube (+X, −X, +Y, −Y, +Z, −Z).
enum class ImageViewDimension : std::uint8_t { D2, Cube };

// Everything about how an image is sampled. The asset server's per-load
// sampler setting is this same type, so nothing is lost between loading an
// image and drawing it.
struct ImageSampler {
    ImageAddressMode address_mode_u = ImageAddressMode::ClampToEdge;
    ImageAddressMode address_mode_v = ImageAddressMode::ClampToEdge;
    ImageAddressMode address_mode_w = ImageAddressMode::ClampToEdge;  // cube and array lookups
    ImageFilterMode mag_filter = ImageFilterMode::Linear;
    ImageFilterMode min_filter = ImageFilterMode::Linear;
    // Between mip levels; only used when the image has them (`mipmaps`).
    ImageFilterMode mipmap_filter = ImageFilterMode::Linear;
    float lod_min_clamp = 0.0f;
    float lod_max_clamp = 32.0f;
    // Above 1: anisotropic filtering up to this many samples, as far as the
    // driver supports it; ignored where it has no anisotropic filtering.
    std::uint16_t anisotropy_clamp = 1;
    // The renderer builds a mip chain for the image on upload.
    bool mipmaps = false;
    friend bool operator==(const ImageSampler&, const ImageSampler&) = default;
};

class Image {
public:
    glm::uvec2 size{0};
    ImageFormat format = ImageFormat::Rgba8Srgb;
    std::vector<std::uint8_t> data;  // RGBA8, rows top to bottom; empty for a render target
    ImageSampler sampler;
    // A camera can draw into it; its pixels live on the GPU only.
    bool render_target = false;
    // Layers of `size` each, stored one after another in `data`.
    std::uint32_t array_layers = 1;
    ImageViewDimension view_dimension = ImageViewDimension::D2;
    // False: only the renderer needs the pixels, and it drops `data` once
    // they are uploaded.
    bool keep_data_after_upload = true;

    static Image new_render_target(glm::uvec2 size) {
        Image i;
        i.size = size;
        i.render_target = true;
        return i;
    }
    // Six square faces of `face_size`, their RGBA8 bytes in layer order.
    static Image cube(glm::uvec2 face_size, std::vector<std::uint8_t> faces,
                      ImageFormat format = ImageFormat::Rgba8Srgb) {
        Image i;
        i.size = face_size;
        i.format = format;
        i.data = std::move(faces);
        i.array_layers = 6;
        i.view_dimension = ImageViewDimension::Cube;
        return i;
    }
    static Image solid(glm::uvec2 size, std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a = 255);

    // Pixels are complete for the size and layers; a render target needs
    // only a size; a cube has six square layers.
    bool is_valid() const {
        if (size.x == 0 || size.y == 0 || array_layers == 0) return false;
        if (view_dimension == ImageViewDimension::Cube && (array_layers != 6 || size.x != size.y || render_target))
            return false;
        return render_target || data.size() == std::size_t{size.x} * size.y * 4 * array_layers;
    }
    void mark_changed() { ++revision_; }
    std::uint64_t revision() const { return revision_; }

private:
    std::uint64_t revision_ = 0;
};

// Reads a PNG (or any format stb_image knows) as RGBA8. Failures are logged.
std::optional<Image> load_image(const std::filesystem::path& path, ImageFormat format = ImageFormat::Rgba8Srgb);
// Writes RGBA8 rows (top to bottom) as PNG; false (and logged) on failure.
bool save_png(const std::filesystem::path& path, glm::uvec2 size, const std::vector<std::uint8_t>& rgba);

}  // namespace engine
