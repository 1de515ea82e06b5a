/*
 * Answers tinygltf's requests for files and images with the engine's own functions. attach
 * registers them with the GltfFileAccess as user pointer; the file callbacks that need it cast it
 * back and go through get, whose cache carries a file's bytes from the existence check to the
 * read.
 */
#include "engine/asset/gltf_files.hpp"

#include "engine/asset/decode.hpp"
#include "engine/asset/tinygltf.hpp"

#include <span>
#include <utility>

namespace engine {

namespace {

GltfFileAccess& access(void* user) { return *static_cast<GltfFileAccess*>(user); }

bool fs_exists(const std::string& path, void* user) { return access(user).get(path).has_value(); }
std::string fs_expand(const std::string& path, void*) { return path; }  // no ~ or $VAR expansion
bool fs_read(std::vector<unsigned char>* out, std::string* err, const std::string& path, void* user) {
    GltfFileAccess& files = access(user);
    const auto& bytes = files.get(path);
    if (!bytes) {
        if (err != nullptr) *err += "cannot read " + path + "\n";
        return false;
    }
    *out = *bytes;
    // The caller has its own copy now, so the cached one is dropped. This must follow the copy,
    // since bytes refers into the cache. A refused path returns earlier and stays cached as
    // nullopt.
    files.forget(path);
    return true;
}
bool fs_write(std::string* err, const std::string&, const std::vector<unsigned char>&, void*) {
    if (err != nullptr) *err += "writing is not allowed\n";
    return false;
}

// Images are decoded with a size limit; one that fails leaves its textures out.
bool load_image_data(tinygltf::Image* image, const int index, std::string*, std::string* warn, int, int,
                     const unsigned char* bytes, int size, void*) {
    std::string why;
    auto decoded =
        decode_image_rgba8(std::span<const std::uint8_t>(bytes, size > 0 ? static_cast<std::size_t>(size) : 0), &why);
    if (!decoded) {
        if (warn != nullptr) *warn += "image " + std::to_string(index) + " skipped: " + why + "\n";
        image->image.clear();
        image->width = image->height = 0;
        // Returning true lets the rest of the document load; the empty pixels and zero size mark
        // the image as failed.
        return true;
    }
    image->width = static_cast<int>(decoded->width);
    image->height = static_cast<int>(decoded->height);
    image->component = 4;
    image->bits = 8;
    image->pixel_type = TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE;
    image->image = std::move(decoded->rgba);
    return true;
}

}  // namespace

void GltfFileAccess::attach(tinygltf::TinyGLTF& loader) {
    loader.SetFsCallbacks(tinygltf::FsCallbacks{&fs_exists, &fs_expand, &fs_read, &fs_write, this});
    loader.SetImageLoader(&load_image_data, nullptr);
}

// The reference stays valid until forget is called for that path, since map entries do not move.
// Without a reader the answer is nullopt, cached like a refusal.
const std::optional<std::vector<std::uint8_t>>& GltfFileAccess::get(const std::string& path) {
    auto it = cache_.find(path);
    if (it == cache_.end())
        it = cache_.emplace(path, (reader_ != nullptr && *reader_) ? (*reader_)(path) : std::nullopt).first;
    return it->second;
}

}  // namespace engine
