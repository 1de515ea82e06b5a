#pragma once
// How the glTF loader lets tinygltf at files and images: every file through
// the caller's reader and read once, nothing written, no path expansion, and
// images decoded with our size limits.

#include "engine/asset/gltf.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tinygltf {
class TinyGLTF;
}

namespace engine {

class GltfFileAccess {
public:
    explicit GltfFileAccess(const GltfFileReader& reader) : reader_(&reader) {}
    GltfFileAccess(const GltfFileAccess&) = delete;
    GltfFileAccess& operator=(const GltfFileAccess&) = delete;

    // Sets the loader's file callbacks and image loader; this object must
    // outlive the loader's use.
    void attach(tinygltf::TinyGLTF& loader);

    // tinygltf asks whether a file exists and then reads it: the bytes of
    // the first call are kept for the second.
    const std::optional<std::vector<std::uint8_t>>& get(const std::string& path);
    void forget(const std::string& path) { cache_.erase(path); }

private:
    const GltfFileReader* reader_;
    std::map<std::string, std::optional<std::vector<std::uint8_t>>> cache_;
};

}  // namespace engine
