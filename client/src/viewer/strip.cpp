/*
 * Runs the viewer without a user. strip_driver takes one small step per frame through planning,
 * waiting, posing, capturing and polling the disk, with its progress kept in StripState. A pose is
 * written to Orbit and the animation players, and the settle frames let the picture catch up
 * before the capture. The listing and a strip with shots to take wait until the subjects are
 * wired; the timed exit does not. All three finish through end_process, and ViewerRt.listed keeps
 * the listing from ending a strip that has begun posing.
 */
#include "viewer/strip.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iostream>
#include <limits>
#include <string_view>
#include <system_error>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "dev.hpp"
#include "engine/anim/player.hpp"
#include "engine/ecs/world.hpp"
#include "engine/platform/time.hpp"
#include "engine/platform/utf8.hpp"
#include "engine/render/render_plugin.hpp"
#include "viewer/wiring.hpp"

namespace viewer {

namespace fs = std::filesystem;

namespace {

using engine::Entity;
using engine::World;

constexpr float DEG = 0.017453292f;

// A ViewerExit hook may return, so callers have nothing left to do after this call; the strip and
// the timed exit then call it again on later frames.
void end_process(World& world) {
    const ViewerExit* hook = world.get_resource<ViewerExit>();
    if (hook != nullptr && hook->exit) {
        hook->exit(0);
        return;
    }
    dev::exit_now(0);
}

// Tenths of a degree as a 32-bit integer: saturated, NaN to 0.
std::int32_t tenths(float yaw) {
    const float t = std::round(yaw * 10.0f);
    if (std::isnan(t)) return 0;
    // 2^31 as f32; everything from there on is out of range.
    constexpr float TOP = 2147483648.0f;
    // Casting a float outside the int32 range is undefined, so both ends are cut first. -2^31
    // itself still fits, hence >= at the top and < at the bottom.
    if (t >= TOP) return std::numeric_limits<std::int32_t>::max();
    if (t < -TOP) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(t);
}

// The longest current clip among the subjects sets the strip's time span; clips not loaded count
// as zero. current has to be a valid index into clips.
float clip_length(World& world) {
    float length = 0.0f;
    for (const SubjectAnim& anim : world.query<const SubjectAnim&>()) {
        const auto& clip = anim.clips[anim.current].clip;
        if (clip.is_loaded()) length = std::max(length, clip.get()->duration());
    }
    return std::max(length, 0.001f);
}

std::optional<fs::file_time_type> written_at(const fs::path& p) {
    std::error_code ec;
    if (!fs::is_regular_file(p, ec)) return std::nullopt;
    const fs::file_time_type t = fs::last_write_time(p, ec);
    if (ec) return std::nullopt;
    return t;
}

void plan(World& world, StripState& strip) {
    const StripCfg& cfg = *strip.cfg;
    std::error_code ec;
    // A directory that is there already (or cannot be made) is no error here:
    // a file that cannot be written shows up at completion.
    fs::create_directories(cfg.dir, ec);

    strip.shots = plan_shots(cfg, clip_length(world));
    for (const ShotSpec& shot : strip.shots) {
        const auto same = [&](const StripState::Planned& p) { return p.path == shot.path; };
        // Yaws 22 and 22.5 both give _yaw22 and so the same path. Both shots are still taken, but
        // the file is waited for once.
        if (std::find_if(strip.planned.begin(), strip.planned.end(), same) != strip.planned.end()) {
            spdlog::warn("[viewer] strip: two shots write {}; the later one replaces the earlier",
                         engine::path_text_lossy(shot.path));
            continue;
        }
        // The time is noted before any capture, so a file left by an earlier run does not pass for
        // a new one.
        strip.planned.push_back({shot.path, written_at(shot.path)});
    }
    strip.started = true;
    strip.wait = STRIP_WAIT;
    spdlog::info("[viewer] strip: {} shots -> {}", strip.shots.size(), cfg.dir);
}

// Every subject's animation players.
std::vector<Entity> players(World& world) {
    std::vector<Entity> out;
    for (const SubjectAnim& anim : world.query<const SubjectAnim&>())
        out.insert(out.end(), anim.players.begin(), anim.players.end());
    return out;
}

void pose(World& world, StripState& strip, const ShotSpec& shot) {
    if (shot.yaw) {
        // A shot without a yaw leaves Orbit alone. Setting manual stops a later autoframe from
        // moving the view between shots.
        Orbit o = world.resource<Orbit>();
        o.yaw = *shot.yaw * DEG;
        o.manual = true;
        world.set_resource_if_neq(o);
    }
    // Held at the shot's time from here to its capture: frames that take
    // long (software GL) would otherwise carry the clip on past it.
    for (Entity p : players(world)) {
        auto player = world.get_mut<engine::AnimationPlayer>(p);
        if (!player) continue;
        for (auto& [node, active] : player.get_mut().playing_animations_mut()) active.pause().seek_to(shot.time);
    }
    if (auto rt = world.get_resource_mut<ViewerRt>(); rt && !rt.get().listed) rt.get_mut().listed = true;
    strip.posed = true;
    strip.settle = POSE_SETTLE;
}

void capture(World& world, StripState& strip, const ShotSpec& shot) {
    for (Entity p : players(world))
        if (auto player = world.get_mut<engine::AnimationPlayer>(p)) player.get_mut().pause_all();
    // The strip does not wait for the file here; check_done looks for it on disk after the last
    // shot.
    if (auto shots = world.get_resource_mut<engine::Screenshots>()) shots.get_mut().save_to(shot.path);
    strip.posed = false;
    strip.settle = SHOT_SETTLE;
}

void check_done(World& world, StripState& strip) {
    std::size_t written = 0;
    for (const StripState::Planned& p : strip.planned) {
        const std::optional<fs::file_time_type> now = written_at(p.path);
        // Any different time counts, not just a later one, and a file that was absent before
        // differs from every time.
        if (now && now != p.before) ++written;
    }
    ++strip.polls;
    const bool all = written >= strip.planned.size();
    // One check per frame: with files missing, checks 1 to 600 wait and the 601st gives up, naming
    // them.
    if (!all && strip.polls <= STRIP_POLLS) return;
    if (!all) {
        std::string missing;
        for (const StripState::Planned& p : strip.planned) {
            const std::optional<fs::file_time_type> now = written_at(p.path);
            if (now && now != p.before) continue;
            missing += missing.empty() ? "" : ", ";
            missing += engine::path_text_lossy(p.path);
        }
        spdlog::warn("[viewer] strip: gave up waiting for {}", missing);
    }
    spdlog::info("[viewer] strip done ({}/{} shots on disk)", written, strip.shots.size());
    end_process(world);
}

}  // namespace

std::string yaw_tag(std::optional<float> yaw) {
    if (!yaw) return "";
    // Integer division drops the last tenth: -22.5 is -225 tenths and gives _yaw-22; 0.5 and -0.5
    // both give _yaw0.
    return fmt::format("_yaw{}", tenths(*yaw) / 10);
}

std::string shot_name(std::optional<float> yaw, std::size_t index) {
    return fmt::format("shot{}_f{:03}.png", yaw_tag(yaw), index);
}

std::vector<ShotSpec> plan_shots(const StripCfg& cfg, float clip_secs) {
    const float length = std::max(clip_secs, 0.001f);
    std::vector<std::optional<float>> yaws(cfg.yaws.begin(), cfg.yaws.end());
    if (yaws.empty()) yaws.emplace_back();
    std::vector<float> times;
    if (cfg.time) {
        times.push_back(std::min(*cfg.time, length));
    } else {
        const std::uint32_t n = cfg.frames;
        // Dividing by n - 1 puts the last shot at the clip's end: 5 frames over 2 seconds give 0,
        // 0.5, 1, 1.5 and 2. A single frame divides by 1 and sits at 0.
        const float d = n > 1 ? static_cast<float>(n - 1) : 1.0f;
        for (std::uint32_t i = 0; i < n; ++i) times.push_back(static_cast<float>(i) * length / d);
    }
    std::vector<ShotSpec> shots;
    for (const std::optional<float>& yaw : yaws)
        for (std::size_t i = 0; i < times.size(); ++i)
            shots.push_back({fs::path(cfg.dir) / shot_name(yaw, i), yaw, times[i]});
    return shots;
}

void strip_driver(World& world) {
    const StripState* seen = world.get_resource<StripState>();
    if (seen == nullptr || !seen->cfg) return;
    if (!seen->cfg->time && seen->cfg->frames == 0) {
        end_process(world);
        return;
    }
    if (!seen->started) {
        const ViewerRt* rt = world.get_resource<ViewerRt>();
        if (rt == nullptr || rt->wired < rt->cfg.subjects.size()) return;
    }

    // Every frame from here on changes the strip's counters.
    StripState& strip = world.resource_mut<StripState>();
    if (!strip.started) {
        plan(world, strip);
        return;
    }
    if (strip.wait > 0) {
        --strip.wait;
        return;
    }
    if (strip.next < strip.shots.size()) {
        const ShotSpec shot = strip.shots[strip.next];
        // settle 0 means ready to pose. The capture comes on the 3rd frame after the pose, next
        // advances on the 5th and the next pose follows on the 6th, so a shot takes 6 frames.
        if (strip.settle == 0) {
            pose(world, strip, shot);
            return;
        }
        if (--strip.settle > 0) return;
        if (strip.posed)
            capture(world, strip, shot);
        else
            ++strip.next;
        return;
    }
    check_done(world, strip);
}

void list_and_quit(World& world) {
    {
        const ViewerRt* rt = world.get_resource<ViewerRt>();
        if (rt == nullptr || !rt->cfg.list_clips || rt->listed || rt->wired < rt->cfg.subjects.size()) return;
    }
    // Set before the printing, so a hook that returns from end_process does not lead to a second
    // listing.
    world.resource_mut<ViewerRt>().listed = true;
    for (const SubjectAnim& anim : world.query<const SubjectAnim&>()) {
        std::string line;
        for (const SubjectClip& clip : anim.clips) {
            if (!line.empty()) line += ", ";
            line += clip.name;
        }
        std::cout << line << '\n';
    }
    end_process(world);
}

void viewer_quit(World& world) {
    {
        const ViewerRt* rt = world.get_resource<ViewerRt>();
        if (rt == nullptr || rt->cfg.quit_after <= 0.0f) return;
    }
    const auto* time = world.get_resource<engine::Time>();
    ViewerRt& rt = world.resource_mut<ViewerRt>();
    // Counts from the first frame this runs, loading included, and can end a strip midway. Without
    // a Time resource nothing is added.
    rt.elapsed += time != nullptr ? time->delta_secs() : 0.0f;
    if (rt.elapsed >= rt.cfg.quit_after) end_process(world);
}

}  // namespace viewer
