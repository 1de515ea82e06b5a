// The viewer's unattended runs: the film strip (screenshots at set yaws and
// clip times, then the end of the process once they are on disk), the clip
// listing and the timed exit. Every end is at once, with code 0.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "viewer/mod.hpp"

namespace engine {
class World;
}

namespace viewer {

// One planned screenshot.
struct ShotSpec {
    std::filesystem::path path;
    std::optional<float> yaw;  // degrees; none: the yaw stays
    float time = 0.0f;         // clip time of the pose, seconds
    friend bool operator==(const ShotSpec&, const ShotSpec&) = default;
};

// Frames before the first shot, so the scene has drawn a few times.
inline constexpr std::uint32_t STRIP_WAIT = 150;
// Frames from a pose to its capture, and from the capture to the next pose.
inline constexpr std::uint32_t POSE_SETTLE = 3;
inline constexpr std::uint32_t SHOT_SETTLE = 2;
// Completion checks before the strip ends without all of its files.
inline constexpr std::uint32_t STRIP_POLLS = 600;

// Resource, in every run: the film strip's plan and progress.
struct StripState {
    std::vector<ShotSpec> shots;
    std::optional<StripCfg> cfg;  // none: no strip asked for
    std::size_t next = 0;
    std::uint32_t wait = 0;
    std::uint32_t settle = 0;
    std::uint32_t polls = 0;
    bool started = false;
    bool posed = false;
    // Each distinct planned file and its modification time when the plan was
    // made (none: it was not there); a file counts as shot once it is there
    // with another time.
    struct Planned {
        std::filesystem::path path;
        std::optional<std::filesystem::file_time_type> before;
    };
    std::vector<Planned> planned;
};

// Resource for tests: how the process ends (dev::exit_now when absent).
struct ViewerExit {
    std::function<void(int)> exit;
};

// "_yaw45" for 45 degrees: tenths rounded half away from zero, then cut to
// whole degrees towards zero (22.5 → "_yaw22", 22.95 → "_yaw23"); "" for none.
std::string yaw_tag(std::optional<float> yaw);
// "shot_yaw45_f003.png".
std::string shot_name(std::optional<float> yaw, std::size_t index);
// The shots of a strip, yaw-major, over a clip of `clip_secs` (at least 0.001).
std::vector<ShotSpec> plan_shots(const StripCfg& cfg, float clip_secs);

// Every frame: plans the strip once every subject is wired, waits, then per
// shot poses the subjects, captures and moves on; ends the process once every
// planned file is written (or after STRIP_POLLS checks).
void strip_driver(engine::World& world);
// Every frame: with list_clips, once every subject is wired, prints each
// subject's clips on one line and ends the process.
void list_and_quit(engine::World& world);
// Every frame: ends the process once quit_after seconds of frame time passed.
void viewer_quit(engine::World& world);

}  // namespace viewer
