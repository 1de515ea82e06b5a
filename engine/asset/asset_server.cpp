/*
 * Loads glTF documents, images and shaders on worker threads and hands out handles that turn
 * Loaded or Failed later. A load call checks the path, finds or creates a file entry and queues a
 * job; a worker reads and decodes the file and queues a result; update() installs finished results
 * into the handles. The mutex guards the two queues, the in-flight count and the stop flag. File
 * entries and handle maps are used without it, so load calls, update() and wait_for_idle() must
 * not run concurrently.
 */
#include "engine/asset/asset_server.hpp"

#include "engine/asset/decode.hpp"

#include <spdlog/spdlog.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <variant>

namespace engine {

namespace {

enum class FileKind : std::uint8_t { Gltf, Image, Shader };

// Becomes part of an image's entry key, so one file loaded with different settings gets separate
// entries and handles. Leaving the sampler out and passing a default one give different keys,
// although both produce the same sampler. A new sampler field that affects loading must be added
// here, or differing requests would share one image.
std::string settings_key(const ImageLoaderSettings& s) {
    std::string k = s.is_srgb ? "srgb" : "linear";
    if (s.sampler) {
        const auto& d = *s.sampler;
        k += fmt::format("|{}{}{}{}{}{}|{}|{}|{}|{}", int(d.address_mode_u), int(d.address_mode_v),
                         int(d.address_mode_w), int(d.mag_filter), int(d.min_filter), int(d.mipmap_filter),
                         d.lod_min_clamp, d.lod_max_clamp, d.anisotropy_clamp, d.mipmaps);
    }
    return k;
}

// Asset paths are UTF-8 whatever the platform's narrow encoding is.
std::filesystem::path utf8_path(const std::string& s) {
    return std::filesystem::path(std::u8string(s.begin(), s.end()));
}

std::optional<std::vector<std::uint8_t>> read_file(const std::filesystem::path& p) {
    std::error_code ec;
    // The error_code overload reports a filesystem failure as false instead of throwing.
    // Directories are turned away here too.
    if (!std::filesystem::is_regular_file(p, ec)) return std::nullopt;
    std::ifstream in(p, std::ios::binary);
    if (!in) return std::nullopt;
    // An empty file yields an empty vector, which is a successful read and distinct from nullopt.
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    return bytes;
}

// "Scene3" → 3 for prefix "Scene"; digits only, no sign, no overflow.
std::optional<std::size_t> label_index(std::string_view label, std::string_view prefix) {
    // The size test also refuses a bare "Scene" with no digits after it.
    if (label.size() <= prefix.size() || label.substr(0, prefix.size()) != prefix) return std::nullopt;
    std::size_t v = 0;
    for (char c : label.substr(prefix.size())) {
        if (c < '0' || c > '9') return std::nullopt;
        // Tested before multiplying, so the largest result is 100000000 * 10 + 9 = 1000000009,
        // which fits even a 32-bit size_t.
        if (v > 100000000) return std::nullopt;
        v = v * 10 + static_cast<std::size_t>(c - '0');
    }
    return v;
}

}  // namespace

struct AssetServer::Impl {
    // Owns copies of what the worker needs, so a worker never reads the unlocked file map.
    struct Job {
        std::string key;
        std::string rel;
        FileKind kind;
        ImageLoaderSettings settings;
    };
    struct Result {
        std::string key;
        std::variant<std::string, Gltf, Image, Shader> value;  // string: the reason it failed
    };
    // One file load and the handles waiting for it. Which of the handles are used depends on kind;
    // a glTF entry can serve a whole-document handle and many scene and clip handles together.
    struct FileEntry {
        FileKind kind = FileKind::Gltf;
        std::string rel;
        LoadState state = LoadState::Loading;
        std::shared_ptr<Gltf> gltf;
        Handle<Gltf> whole;
        Handle<Image> image;
        Handle<Shader> shader;
        // Index and handle pairs requested before the document arrived; install() settles them and
        // empties the list.
        std::vector<std::pair<std::size_t, Handle<Scene>>> pending_scenes;
        std::vector<std::pair<std::size_t, Handle<AnimationClip>>> pending_clips;
    };

    std::filesystem::path root;
    // Whoever chose a root that is not there has said so once; the files
    // below it then fail without a warning each.
    bool root_missing = false;
    // Keyed by the plain path for documents, the path plus settings for images, and the path plus
    // "|shader" for shaders.
    std::unordered_map<std::string, FileEntry> files;
    std::unordered_map<std::string, Handle<Scene>> scenes;
    std::unordered_map<std::string, Handle<AnimationClip>> clips;

    std::mutex mutex;
    std::condition_variable work_cv;
    std::condition_variable idle_cv;
    std::deque<Job> jobs;
    std::vector<Result> done;
    std::size_t in_flight = 0;  // queued or running
    bool stopping = false;
    std::atomic<std::uint64_t> reads{0};
    std::vector<std::thread> workers;

    // Runs before the members are destroyed, because the workers use them through a raw this
    // pointer. Jobs still queued are dropped, while a job already running is finished before its
    // thread can be joined.
    ~Impl() {
        {
            std::lock_guard lock(mutex);
            // Set under the mutex so that a worker cannot test the wait condition, miss the
            // notification and then sleep forever.
            stopping = true;
        }
        work_cv.notify_all();
        for (auto& t : workers) t.join();
    }

    void start(unsigned n) {
        // A count of 0 still starts one worker; otherwise queued jobs would never finish.
        for (unsigned i = 0; i < std::max(1u, n); ++i) workers.emplace_back([this] { work(); });
    }

    void work() {
        for (;;) {
            Job job;
            {
                std::unique_lock lock(mutex);
                work_cv.wait(lock, [this] { return stopping || !jobs.empty(); });
                // Checked before taking a job, so shutdown does not wait for the queue to drain.
                if (stopping) return;
                job = std::move(jobs.front());
                jobs.pop_front();
            }
            Result r{job.key, std::string()};
            // An exception leaving a thread function would terminate the process. Here it becomes
            // a failure text, and the job still reaches the code below that lowers the in-flight
            // count.
            try {
                r.value = run(job);
            } catch (const std::exception& e) {
                r.value = std::string("loader error: ") + e.what();
            } catch (...) {
                r.value = std::string("loader error");
            }
            {
                std::lock_guard lock(mutex);
                // The result is stored and the count lowered under one lock, so whoever sees zero
                // in flight also finds the results in done.
                done.push_back(std::move(r));
                --in_flight;
            }
            idle_cv.notify_all();
        }
    }

    std::variant<std::string, Gltf, Image, Shader> run(const Job& job) {
        // Counts jobs started, including those whose file cannot be read. Files that a glTF
        // document pulls in through the reader are not counted.
        reads.fetch_add(1, std::memory_order_relaxed);
        auto bytes = read_file(root / utf8_path(job.rel));
        if (!bytes) return std::string("cannot read the file");
        switch (job.kind) {
            case FileKind::Gltf: {
                // "models/hero/a.gltf" gives the base "models/hero"; a file directly in the root
                // gives an empty base.
                const auto slash = job.rel.rfind('/');
                const std::string base = slash == std::string::npos ? std::string() : job.rel.substr(0, slash);
                // Files the document refers to are read under the same rules as asset paths.
                const GltfFileReader reader = [this](const std::string& p) -> std::optional<std::vector<std::uint8_t>> {
                    // A refusal shows in the document's one warning ("File not found").
                    const auto rel = normalize_path(p);
                    if (!rel) return std::nullopt;
                    return read_file(root / utf8_path(*rel));
                };
                std::string why;
                auto g = parse_gltf(*bytes, base, reader, job.rel, &why);
                if (!g) return why;
                return std::move(*g);
            }
            case FileKind::Image: {
                std::string why;
                auto d = decode_image_rgba8(*bytes, &why);
                if (!d) return why;
                Image img;
                img.size = glm::uvec2(d->width, d->height);
                // Only labels the decoded pixels as sRGB or linear; the bytes are not converted
                // here.
                img.format = job.settings.is_srgb ? ImageFormat::Rgba8Srgb : ImageFormat::Rgba8Linear;
                img.data = std::move(d->rgba);
                img.sampler = job.settings.sampler.value_or(ImageSampler{});
                return img;
            }
            case FileKind::Shader:
                return Shader{job.rel, std::string(bytes->begin(), bytes->end())};
        }
        return std::string("unknown asset kind");
    }

    // Finds or starts the load of a file; the entry stays for the run.
    FileEntry& request(const std::string& key, const std::string& rel, FileKind kind,
                       const ImageLoaderSettings& settings = {}) {
        // A failed entry is kept as well, so asking again returns the failure without another
        // read. The returned reference survives later insertions because unordered_map does not
        // move its elements.
        auto [it, fresh] = files.try_emplace(key);
        if (fresh) {
            it->second.kind = kind;
            it->second.rel = rel;
            {
                std::lock_guard lock(mutex);
                jobs.push_back(Job{key, rel, kind, settings});
                // Raised together with the push, so wait_for_idle() cannot see zero while this job
                // is queued.
                ++in_flight;
            }
            work_cv.notify_one();
        }
        return it->second;
    }

    // Connects a handle given out by load_scene() with the scene in the loaded document. An index
    // past the end fails only this handle; the document and its other scenes stay usable.
    void resolve_scene(FileEntry& f, std::size_t index, Handle<Scene>& h) {
        if (f.gltf == nullptr || index >= f.gltf->scenes.size()) {
            spdlog::warn("asset {}: no scene {} in the file", h.path(), index);
            h.slot()->state = LoadState::Failed;
            return;
        }
        h.slot()->value = f.gltf->scenes[index].get();
        h.slot()->state = LoadState::Loaded;
        // Puts the caller's handle into the shared document, so going through the document and
        // loading by label lead to the same slot.
        f.gltf->scenes[index] = h;
    }
    // Follows the same steps as resolve_scene(), for animations.
    void resolve_clip(FileEntry& f, std::size_t index, Handle<AnimationClip>& h) {
        if (f.gltf == nullptr || index >= f.gltf->animations.size()) {
            spdlog::warn("asset {}: no animation {} in the file", h.path(), index);
            h.slot()->state = LoadState::Failed;
            return;
        }
        h.slot()->value = f.gltf->animations[index].get();
        h.slot()->state = LoadState::Loaded;
        f.gltf->animations[index] = h;
    }

    // Moves one result into its entry and settles the handles waiting on it. It is reached only
    // through update(), so slots of handles already given out do not change on a worker thread.
    void install(Result& r) {
        auto it = files.find(r.key);
        if (it == files.end()) return;
        FileEntry& f = it->second;
        if (auto* why = std::get_if<std::string>(&r.value)) {
            if (!root_missing) spdlog::warn("asset {}: {}", f.rel, *why);
            f.state = LoadState::Failed;
            for (auto& [i, h] : f.pending_scenes) h.slot()->state = LoadState::Failed;
            for (auto& [i, h] : f.pending_clips) h.slot()->state = LoadState::Failed;
            if (f.whole) f.whole.slot()->state = LoadState::Failed;
            if (f.image) f.image.slot()->state = LoadState::Failed;
            if (f.shader) f.shader.slot()->state = LoadState::Failed;
        } else if (auto* g = std::get_if<Gltf>(&r.value)) {
            f.gltf = std::make_shared<Gltf>(std::move(*g));
            // Gives each scene in the document the path a labelled load would use, such as
            // "a.gltf#Scene0", even if nobody asked for it by label.
            for (std::size_t i = 0; i < f.gltf->scenes.size(); ++i)
                f.gltf->scenes[i].slot()->path = fmt::format("{}#Scene{}", f.rel, i);
            for (std::size_t i = 0; i < f.gltf->animations.size(); ++i)
                f.gltf->animations[i].slot()->path = fmt::format("{}#Animation{}", f.rel, i);
            f.state = LoadState::Loaded;
            for (auto& [i, h] : f.pending_scenes) resolve_scene(f, i, h);
            for (auto& [i, h] : f.pending_clips) resolve_clip(f, i, h);
            if (f.whole) {
                // Shares the entry's document rather than copying it, so handles swapped in by
                // later scene and clip loads show up here too.
                f.whole.slot()->value = f.gltf;
                f.whole.slot()->state = LoadState::Loaded;
            }
        } else if (auto* img = std::get_if<Image>(&r.value)) {
            f.state = LoadState::Loaded;
            // The handle exists by now: load_image() creates it right after queuing the job, and
            // results wait in done until update() runs.
            f.image.slot()->value = std::make_shared<Image>(std::move(*img));
            f.image.slot()->state = LoadState::Loaded;
        } else if (auto* sh = std::get_if<Shader>(&r.value)) {
            f.state = LoadState::Loaded;
            f.shader.slot()->value = std::make_shared<Shader>(std::move(*sh));
            f.shader.slot()->state = LoadState::Loaded;
        }
        // Success and failure have both settled these handles, so the extra references can go.
        f.pending_scenes.clear();
        f.pending_clips.clear();
    }

    template <class T>
    static Handle<T> failed(std::string_view path, std::string_view why) {
        // Refused requests are not cached: each call warns again and returns a new handle that is
        // already Failed, so callers check one state whatever went wrong.
        spdlog::warn("asset {}: {}", path, why);
        Handle<T> h = Handle<T>::make(std::string(path));
        h.slot()->state = LoadState::Failed;
        return h;
    }

    // Splits "file#label" and checks the file part.
    struct Parsed {
        std::string rel;
        std::string label;
    };
    // "a/b.gltf#Scene0" splits into "a/b.gltf" and "Scene0". The first '#' separates them, so a
    // file name containing one cannot be requested. Without '#', or with nothing after it, the
    // label is empty.
    static std::optional<Parsed> parse(std::string_view path) {
        const auto hash = path.find('#');
        const auto rel = normalize_path(path.substr(0, hash));
        if (!rel) return std::nullopt;
        return Parsed{*rel, hash == std::string_view::npos ? std::string() : std::string(path.substr(hash + 1))};
    }
};

AssetServer::AssetServer(std::filesystem::path root, unsigned worker_threads) : impl_(std::make_shared<Impl>()) {
    std::error_code ec;
    // Must come before root is moved from on the next line.
    impl_->root_missing = !std::filesystem::is_directory(root, ec);
    impl_->root = std::move(root);
    // Started last, since workers read root without a lock.
    impl_->start(worker_threads);
}

// Works on the text alone and returns one spelling per path, so equivalent requests share an
// entry: "a//./b\\c.png" becomes "a/b/c.png". Letter case is kept.
std::optional<std::string> AssetServer::normalize_path(std::string_view path) {
    if (path.empty()) return std::nullopt;
    // Joining an absolute path to the root with operator/ would replace the root instead of
    // extending it.
    if (path.front() == '/' || path.front() == '\\') return std::nullopt;
    std::string out;
    std::size_t start = 0;
    // Using <= lets a trailing separator produce one last empty part, which is skipped, so "a/"
    // becomes "a".
    while (start <= path.size()) {
        std::size_t end = path.find_first_of("/\\", start);
        if (end == std::string_view::npos) end = path.size();
        const std::string_view part = path.substr(start, end - start);
        // Refused wherever it occurs, even in "a/../b", which would stay below the root.
        if (part == "..") return std::nullopt;
        // On Windows a colon can introduce a drive, which would also replace the root when joined.
        if (part.find(':') != std::string_view::npos || part.find('\0') != std::string_view::npos) return std::nullopt;
        if (!part.empty() && part != ".") {
            if (!out.empty()) out += '/';
            out += part;
        }
        start = end + 1;
    }
    // Paths such as "." or "./" have no part left and name no file.
    if (out.empty()) return std::nullopt;
    return out;
}

Handle<Scene> AssetServer::load_scene(std::string_view path) {
    const auto p = Impl::parse(path);
    if (!p) return Impl::failed<Scene>(path, "refused path (absolute, '..' or empty)");
    const auto index = label_index(p->label, "Scene");
    if (!index) return Impl::failed<Scene>(path, "a scene needs a label Scene<index>");
    // Built from the parsed number, so "Scene03" and "Scene3" share one handle.
    const std::string key = fmt::format("{}#Scene{}", p->rel, *index);
    if (auto it = impl_->scenes.find(key); it != impl_->scenes.end()) return it->second;
    // Scenes, clips and whole-document loads use this same key, so a document is queued once
    // however many of its parts are requested.
    auto& f = impl_->request(p->rel, p->rel, FileKind::Gltf);
    Handle<Scene> h = Handle<Scene>::make(key);
    h.slot()->state = LoadState::Loading;
    // A file that has already arrived will not pass through install() again, so its scene is
    // resolved now. An already failed file marks the handle without another warning.
    if (f.state == LoadState::Loaded)
        impl_->resolve_scene(f, *index, h);
    else if (f.state == LoadState::Failed)
        h.slot()->state = LoadState::Failed;
    else
        f.pending_scenes.emplace_back(*index, h);
    impl_->scenes.emplace(key, h);
    return h;
}

Handle<AnimationClip> AssetServer::load_clip(std::string_view path) {
    const auto p = Impl::parse(path);
    if (!p) return Impl::failed<AnimationClip>(path, "refused path (absolute, '..' or empty)");
    const auto index = label_index(p->label, "Animation");
    if (!index) return Impl::failed<AnimationClip>(path, "a clip needs a label Animation<index>");
    const std::string key = fmt::format("{}#Animation{}", p->rel, *index);
    // Repeated requests return the same handle, including one that failed because its index was
    // missing.
    if (auto it = impl_->clips.find(key); it != impl_->clips.end()) return it->second;
    auto& f = impl_->request(p->rel, p->rel, FileKind::Gltf);
    Handle<AnimationClip> h = Handle<AnimationClip>::make(key);
    h.slot()->state = LoadState::Loading;
    // The three cases match load_scene(): resolve now, fail now, or wait for install().
    if (f.state == LoadState::Loaded)
        impl_->resolve_clip(f, *index, h);
    else if (f.state == LoadState::Failed)
        h.slot()->state = LoadState::Failed;
    else
        f.pending_clips.emplace_back(*index, h);
    impl_->clips.emplace(key, h);
    return h;
}

Handle<Gltf> AssetServer::load_gltf(std::string_view path) {
    const auto p = Impl::parse(path);
    if (!p) return Impl::failed<Gltf>(path, "refused path (absolute, '..' or empty)");
    if (!p->label.empty()) return Impl::failed<Gltf>(path, "a whole document takes no label");
    auto& f = impl_->request(p->rel, p->rel, FileKind::Gltf);
    // Created on the first whole-document request, possibly long after a scene or clip load
    // started the file; hence the state and any finished document are taken from the entry.
    if (!f.whole) {
        f.whole = Handle<Gltf>::make(p->rel);
        f.whole.slot()->state = f.state;
        if (f.state == LoadState::Loaded) f.whole.slot()->value = f.gltf;
    }
    return f.whole;
}

Handle<Image> AssetServer::load_image(std::string_view path, const ImageLoaderSettings& settings) {
    const auto p = Impl::parse(path);
    if (!p || !p->label.empty()) return Impl::failed<Image>(path, "refused path (absolute, '..', empty or labelled)");
    const std::string key = p->rel + "|" + settings_key(settings);
    auto& f = impl_->request(key, p->rel, FileKind::Image, settings);
    if (!f.image) {
        // The handle's path leaves out the settings, so two handles with the same path can hold
        // differently configured images.
        f.image = Handle<Image>::make(p->rel);
        // An empty handle means the entry was just created, so this state is Loading and there is
        // no finished value to copy.
        f.image.slot()->state = f.state;
    }
    return f.image;
}

Handle<Shader> AssetServer::load_shader(std::string_view path) {
    const auto p = Impl::parse(path);
    if (!p || !p->label.empty()) return Impl::failed<Shader>(path, "refused path (absolute, '..', empty or labelled)");
    // The suffix separates this entry from a glTF request for the same path, whose entry has no
    // shader handle.
    auto& f = impl_->request(p->rel + "|shader", p->rel, FileKind::Shader);
    if (!f.shader) {
        f.shader = Handle<Shader>::make(p->rel);
        f.shader.slot()->state = f.state;
    }
    return f.shader;
}

void AssetServer::update() {
    std::vector<Impl::Result> finished;
    {
        std::lock_guard lock(impl_->mutex);
        // Takes the whole batch in one swap, so workers can keep delivering while the results are
        // installed without the lock.
        finished.swap(impl_->done);
    }
    for (auto& r : finished) impl_->install(r);
}

bool AssetServer::wait_for_idle(std::chrono::milliseconds timeout) {
    bool idle = false;
    {
        std::unique_lock lock(impl_->mutex);
        // Returns at once when nothing is queued or running. On a timeout the jobs carry on.
        idle = impl_->idle_cv.wait_for(lock, timeout, [this] { return impl_->in_flight == 0; });
    }
    // Called after the lock is released, because update() locks the same non-recursive mutex. It
    // runs after a timeout too, so a false return may still have completed some handles.
    update();
    return idle;
}

// Relaxed order is enough for a plain counter that publishes no other data.
std::uint64_t AssetServer::file_reads() const { return impl_->reads.load(std::memory_order_relaxed); }
const std::filesystem::path& AssetServer::root() const { return impl_->root; }

const char* to_string(LoadState s) {
    switch (s) {
        case LoadState::NotLoaded:
            return "not loaded";
        case LoadState::Loading:
            return "loading";
        case LoadState::Loaded:
            return "loaded";
        case LoadState::Failed:
            return "failed";
    }
    // Reached only by a value outside the enumerators.
    return "?";
}

}  // namespace engine
