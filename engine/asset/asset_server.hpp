#pragma once
// The asset server: loads assets by a path relative to its root directory on
// a small pool of worker threads and installs the results on the main thread
// at a frame boundary (AssetServer::update, run by AssetPlugin in PreUpdate).
//
//   auto& server = world.resource_mut<AssetServer>();
//   Handle<Scene> body = server.load<Scene>("models/player.glb#Scene0");
//   Handle<AnimationClip> walk = server.load<AnimationClip>("models/anims.glb#Animation11");
//   Handle<Gltf> tree = server.load<Gltf>("models/tree.glb");        // the whole document
//   Handle<Image> water = server.load_with_settings<Image>("textures/water.png",
//       [](ImageLoaderSettings& s) { s.sampler = ImageSamplerDescriptor{ImageAddressMode::Repeat, ...}; });
//   Handle<Shader> shader = server.load<Shader>("shaders/water.glsl");
//   if (body.load_state() == LoadState::Loaded) { ... }
//
// Handles exist at once and are shared: asking for the same path again gives
// the same handle, and every labelled part of one file comes from a single
// read of that file. Paths never leave the root: absolute paths, drive names
// and ".." are refused (the handle fails with one warning). A missing or
// broken file only fails its handles.

#include "engine/asset/gltf.hpp"
#include "engine/asset/handle.hpp"
#include "engine/render/image.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

namespace engine {

class App;

// A per-load sampler is the renderer's own sampler description.
using ImageSamplerDescriptor = ImageSampler;

struct ImageLoaderSettings {
    bool is_srgb = true;  // colour data; false for data textures
    // Empty: the application-wide default sampler.
    std::optional<ImageSamplerDescriptor> sampler;
    friend bool operator==(const ImageLoaderSettings&, const ImageLoaderSettings&) = default;
};

// A GLSL file holding both stages.
struct Shader {
    std::string path;
    std::string source;
};

class AssetServer {
public:
    // A root that is not a directory at creation fails every load without a
    // warning per file: the caller that chose it reports it once.
    explicit AssetServer(std::filesystem::path root, unsigned worker_threads = 2);

    // T is Scene or AnimationClip (with a "#SceneN" / "#AnimationN" label),
    // Gltf (a whole document, no label), Image or Shader.
    template <class T>
    Handle<T> load(std::string_view path) {
        if constexpr (std::is_same_v<T, Scene>)
            return load_scene(path);
        else if constexpr (std::is_same_v<T, AnimationClip>)
            return load_clip(path);
        else if constexpr (std::is_same_v<T, Gltf>)
            return load_gltf(path);
        else if constexpr (std::is_same_v<T, Image>)
            return load_image(path, ImageLoaderSettings{});
        else if constexpr (std::is_same_v<T, Shader>)
            return load_shader(path);
        else
            static_assert(sizeof(T) == 0, "no loader for this asset type");
    }

    // An image with its own loader settings for this one load. The same path
    // with other settings is another image.
    Handle<Image> load_with_settings(std::string_view path, const ImageLoaderSettings& settings) {
        return load_image(path, settings);
    }
    template <class T, class F>
    requires std::is_invocable_v<F&, ImageLoaderSettings&> Handle<T> load_with_settings(std::string_view path,
                                                                                        F&& configure) {
        static_assert(std::is_same_v<T, Image>, "only images take loader settings");
        ImageLoaderSettings s;
        configure(s);
        return load_image(path, s);
    }

    template <class T>
    LoadState load_state(const Handle<T>& h) const {
        return h.load_state();
    }
    template <class T>
    bool is_loaded(const Handle<T>& h) const {
        return h.is_loaded();
    }

    // Installs every finished load (main thread, at a frame boundary).
    void update();
    // Waits until nothing is being loaded, then installs; false on time-out.
    bool wait_for_idle(std::chrono::milliseconds timeout = std::chrono::seconds(30));
    // Files read from disk so far (each file once, whatever was asked of it).
    std::uint64_t file_reads() const;
    const std::filesystem::path& root() const;

    // "a/./b" → "a/b"; refuses empty paths, absolute paths, drive or stream
    // names (':'), "..", and NUL bytes. Backslashes count as separators.
    static std::optional<std::string> normalize_path(std::string_view path);

    struct Impl;

private:
    Handle<Scene> load_scene(std::string_view path);
    Handle<AnimationClip> load_clip(std::string_view path);
    Handle<Gltf> load_gltf(std::string_view path);
    Handle<Image> load_image(std::string_view path, const ImageLoaderSettings& settings);
    Handle<Shader> load_shader(std::string_view path);

    std::shared_ptr<Impl> impl_;
};

}  // namespace engine
