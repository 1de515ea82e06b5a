// The pieces of start-up that main strings together, and the frame limiter.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "state.hpp"

namespace engine {
class App;
class World;
}  // namespace engine

namespace client {

// The client program's version, not the protocol's (proto::PROTOCOL_VERSION).
inline constexpr std::string_view CLIENT_PROGRAM_VERSION = "0.0.181";
inline constexpr std::string_view SHARED_VERSION = "0.0.68";

// "C181S68": the client's and the shared library's build numbers.
std::string build_tag();

// "PelmoraGame (C181S68)".
std::string window_title(std::string_view tag);

// Where the assets are, and where they were looked for.
struct AssetRoot {
    std::filesystem::path path;  // "assets" when no candidate qualified
    bool found = false;
    std::vector<std::filesystem::path> searched;  // every candidate, in order
};

// The first of exe_dir/"assets", exe_dir/"../../client/assets",
// "client/assets" and "assets" that holds a "models" entry; "assets" when
// none does. Relative candidates resolve against the working directory.
AssetRoot choose_asset_root(const std::filesystem::path& exe_dir);

// The one line that says no asset directory was found, naming every place
// searched.
std::string missing_assets_text(const AssetRoot& root);

// A path as UTF-8 text, with U+FFFD in place of bytes that are not valid
// text (for the asset loader's root).
std::string path_text_lossy(const std::filesystem::path& p);

// The start-up banner for the crash log.
std::string banner_text(std::string_view tag, const std::filesystem::path& exe_dir,
                        const std::filesystem::path& asset_root);

// Caps the frame rate: each run sleeps until at least 1 / max(limit, 1)
// seconds have passed since the previous run ended. A late frame sleeps not
// at all and carries no deficit. Clock and sleep are injected for tests.
class FrameLimiter {
public:
    using Clock = std::chrono::steady_clock;
    using NowFn = std::function<Clock::time_point()>;
    using SleepFn = std::function<void(Clock::duration)>;

    FrameLimiter();  // the real clock and std::this_thread::sleep_for
    FrameLimiter(NowFn now, SleepFn sleep);

    static Clock::duration interval(std::uint32_t frame_limit);
    void run(std::uint32_t frame_limit);

private:
    NowFn now_;
    SleepFn sleep_;
    std::optional<Clock::time_point> last_;
};

// The end-of-frame system: runs `limiter` with the current
// `Options.frame_limit`, read anew each frame.
std::function<void(engine::World&)> frame_limiter(FrameLimiter limiter = FrameLimiter{});

// Registers the application state (initial `Intro`), the shared resources,
// the loaded `options`, the five client units and the client core's own
// per-frame systems, in that order.
void build_client_app(engine::App& app, Options options);

}  // namespace client
