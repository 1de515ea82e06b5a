/*
 * Assembles the client application and holds the start-up helpers around it: version and banner
 * texts, the search for the asset directory, and the frame limiter. build_client_app registers the
 * state, resources and plugins, then the systems that do the per-frame work. Network polling and
 * dispatch run in Update, while the limiter runs in Last and sleeps off what is left of the
 * frame's interval. Both net_poll_system and the limiter do nothing when their resource is absent,
 * so they depend on the resources registered here.
 */
#include "startup.hpp"

#include <algorithm>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "config.hpp"
#include "dev.hpp"
#include "dispatch.hpp"
#include "effects.hpp"
#include "engine/app/app.hpp"
#include "engine/platform/utf8.hpp"
#include "net.hpp"
#include "ui/hud/mod.hpp"
#include "ui/screens/mod.hpp"
#include "ui/widgets.hpp"
#include "world/mod.hpp"

namespace client {
namespace {

namespace fs = std::filesystem;

// Chosen by the preprocessor, so this and CPU_NAME describe the build target, not the machine it
// runs on: an x86 build on a 64-bit system still reports "x86".
constexpr std::string_view OS_NAME =
#if defined(_WIN32)
    "windows";
#elif defined(__APPLE__)
    "macos";
#elif defined(__linux__)
    "linux";
#else
    "unknown";
#endif

constexpr std::string_view CPU_NAME =
#if defined(__x86_64__) || defined(_M_X64)
    "x86_64";
#elif defined(__aarch64__) || defined(_M_ARM64)
    "aarch64";
#elif defined(__i386__) || defined(_M_IX86)
    "x86";
#else
    "unknown";
#endif

// A path as UTF-8 text for the log (std::string would use the Windows code page).
std::string display(const fs::path& p) {
    // u8string() yields char8_t units, which std::string does not accept directly; copying them
    // one by one keeps the UTF-8 bytes unchanged.
    std::u8string u = p.u8string();
    return std::string(u.begin(), u.end());
}

}  // namespace

std::string build_tag() { return fmt::format("C{}S{}", build_num(CLIENT_PROGRAM_VERSION), build_num(SHARED_VERSION)); }

std::string window_title(std::string_view tag) { return fmt::format("PelmoraGame ({})", tag); }

AssetRoot choose_asset_root(const fs::path& exe_dir) {
    AssetRoot out;
    // Order is priority, since the first match wins. The last two are relative, so they depend on
    // the working directory.
    out.searched = {exe_dir / "assets", exe_dir / "../../client/assets", "client/assets", "assets"};
    for (const fs::path& candidate : out.searched) {
        // With an error code, status() reports a missing or unreadable candidate here instead of
        // throwing, and the search moves on.
        std::error_code ec;
        // Any entry whose metadata can be read counts, not only a directory.
        fs::file_status st = fs::status(candidate / "models", ec);
        if (!ec && fs::exists(st)) {
            out.path = candidate;
            out.found = true;
            return out;
        }
    }
    // A usable path is returned even when nothing matched; missing_assets_text can then name the
    // places from `searched`.
    out.path = "assets";
    return out;
}

std::string missing_assets_text(const AssetRoot& root) {
    std::string places;
    for (const fs::path& p : root.searched) {
        if (!places.empty()) places += ", ";
        places += display(p);
    }
    return fmt::format("no asset directory found (none of {} holds \"models\"); the world stays invisible", places);
}

std::string path_text_lossy(const fs::path& p) { return engine::path_text_lossy(p); }

std::string banner_text(std::string_view tag, const fs::path& exe_dir, const fs::path& asset_root) {
    return fmt::format("PelmoraGame client build {} starting\nexe_dir: {}\nasset_dir: {}\nplatform: {} {}", tag,
                       display(exe_dir), display(asset_root), OS_NAME, CPU_NAME);
}

// --- frame limiter ---------------------------------------------------------

FrameLimiter::FrameLimiter()
    : FrameLimiter([] { return Clock::now(); }, [](Clock::duration d) { std::this_thread::sleep_for(d); }) {}

FrameLimiter::FrameLimiter(NowFn now, SleepFn sleep) : now_(std::move(now)), sleep_(std::move(sleep)) {}

// A limit of 0 counts as 1, which avoids dividing by zero and gives one second. The cast truncates
// to whole clock ticks: 60 gives 16,666,666 ns on a nanosecond clock.
FrameLimiter::Clock::duration FrameLimiter::interval(std::uint32_t frame_limit) {
    double seconds = 1.0 / static_cast<double>(std::max<std::uint32_t>(frame_limit, 1));
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

void FrameLimiter::run(std::uint32_t frame_limit) {
    Clock::duration wanted = interval(frame_limit);
    // The first call has no earlier frame to measure from, so it only records the time. Later, a
    // limit of 50 wants 20 ms: after 12 ms it sleeps 8, after 25 ms not at all.
    if (last_) {
        Clock::duration elapsed = now_() - *last_;
        if (elapsed < wanted) sleep_(wanted - elapsed);
    }
    // Read again after the sleep, so the next interval starts where this one really ended and a
    // slow frame is not made up for by shorter ones.
    last_ = now_();
}

std::function<void(engine::World&)> frame_limiter(FrameLimiter limiter) {
    // The closure owns the limiter and is mutable because run() updates the last frame time, which
    // must survive from one call to the next.
    return [limiter = std::move(limiter)](engine::World& world) mutable {
        // The limit is looked up on each call, so a changed option applies from the next frame.
        if (const Options* options = world.get_resource<Options>()) limiter.run(options->frame_limit);
    };
}

void build_client_app(engine::App& app, Options options) {
    app.init_state(AppState::Intro);

    app.init_resource<net::NetClient>();
    app.init_resource<Session>();
    app.init_resource<SettingsReturn>();
    app.init_resource<WorldState>();
    app.init_resource<PlayerData>();
    app.init_resource<CurrentTarget>();
    app.init_resource<GatherProgress>();
    app.init_resource<CastProgress>();
    app.init_resource<DepletedNodes>();
    app.init_resource<TextFocus>();
    app.insert_resource(std::move(options));

    app.add_plugin(screens::ScreensPlugin{});
    app.add_plugin(world::WorldPlugin{});
    app.add_plugin(hud::HudPlugin{});
    app.add_plugin(effects::EffectsPlugin{});
    app.add_plugin(dev::DevPlugin{});

    // Every state, every frame: poll first, so that dispatch sees this
    // frame's messages.
    app.add_systems(engine::Update, engine::chain(engine::system("net_poll_system", net::net_poll_system),
                                                  engine::system("dispatch_net", dispatch::dispatch_net)));

    // After the frame has been drawn, so that it caps whole frames.
    app.add_systems(engine::Last, engine::system("frame_limiter", frame_limiter()).after("render_system"));
}

}  // namespace client
