// The model viewer: a second program, built from the same framework and gear
// code as the game, that shows models on a turntable in a small studio. This
// module holds its configuration, the command line that fills it, the
// helpers that serve the command line and the application's assembly.
//
//   pelmoraviewer body_warrior --equip Staff_04 --clip idle
//
// viewer::run builds the application (build_viewer_app) and runs it until
// the window closes; tests build the same application headless and drive it
// frame by frame.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <glm/vec3.hpp>

namespace engine {
class App;
}

namespace viewer {

// One model to show.
struct Subject {
    std::string model;                         // asset path below the asset root, as model_path gives it
    std::vector<std::string> wear;             // outfit stems worn as skinned meshes
    std::optional<std::string> label;          // shown only with ViewerCfg.labels
    std::map<std::string, std::string> equip;  // slot key → item name, as parse_equip gives it
    glm::vec3 position{0.0f};                  // the root's translation; the viewer spaces nothing itself
    float scale = 1.0f;
    friend bool operator==(const Subject&, const Subject&) = default;
};

// A film strip: screenshots at these yaws (degrees; empty: the current one),
// into `dir`, at one clip time or at `frames` evenly spaced ones.
struct StripCfg {
    std::vector<float> yaws;
    std::string dir;
    std::optional<float> time;
    std::uint32_t frames = 1;
    friend bool operator==(const StripCfg&, const StripCfg&) = default;
};

// One viewer run.
struct ViewerCfg {
    std::string title;
    std::vector<Subject> subjects;
    // Absent or empty: the first clip; "#N": clip N of the list; any other
    // text: the first clip whose name holds it, letter case ignored.
    std::optional<std::string> clip;
    std::optional<StripCfg> strip;
    std::optional<std::string> clip_source;  // a second glTF whose named clips every subject gets
    std::optional<float> yaw;                // degrees
    std::optional<float> pitch;              // degrees
    std::optional<float> distance;
    std::optional<glm::vec3> target;
    float quit_after = 0.0f;  // seconds of frame time; 0 or less: never
    bool paused = false;
    bool list_clips = false;
    bool labels = false;
    bool ball_tune = false;
    friend bool operator==(const ViewerCfg&, const ViewerCfg&) = default;
};

// Resource: the configuration and the run's counters.
struct ViewerRt {
    ViewerCfg cfg;
    std::size_t wired = 0;  // subjects wired to their clips or given up on
    float elapsed = 0.0f;   // frame time counted by the timed exit
    bool framed = false;    // auto-framing has been done
    bool listed = false;    // the clip listing ran, or a strip pose was applied
};

// Resource: the orbit camera.
struct Orbit {
    glm::vec3 target{0.0f, 0.8f, 0.0f};
    float yaw = 0.010471975f;   // radians (0.6 degrees)
    float pitch = 0.43633232f;  // radians (25 degrees)
    float distance = 4.0f;
    bool manual = false;  // target and distance were given: auto-framing leaves them alone
    friend bool operator==(const Orbit&, const Orbit&) = default;
};

// The orbit's start values for a configuration: the given angles in radians,
// `manual` when a distance or a target was given.
Orbit orbit_from(const ViewerCfg& cfg);

// The viewer's name in its log files.
inline constexpr std::string_view LOG_NAME = "pelmoraviewer";

// Sends every log event to the standard error stream, so that the standard
// output carries nothing but what the viewer prints there (--models,
// --list-clips).
void log_to_stderr();

// Builds the viewer's application and runs it until its main loop returns.
void run(ViewerCfg cfg);

// Everything of the viewer that goes on top of the platform's plugins
// (window, renderer, assets, animation, UI): the toon material when
// PELMORA_TOON is set, the state (Game from the first frame), the gear and
// rig debug resources, Orbit, ViewerRt and StripState, and the systems.
void build_viewer_app(engine::App& app, ViewerCfg cfg);

// The asset root, chosen as the game chooses it; when none is found, one
// error line names every place searched.
std::filesystem::path asset_dir();

// "x", "x.glb" and "models/x.glb" all give "models/x.glb": a leading
// "models/" and a trailing ".glb" are taken off once (case-sensitive), then
// both put back.
std::string model_path(std::string_view name);

// The ".glb" files below base/"models" as asset paths ("models/…", forward
// slashes), sorted; with a filter only those whose name holds it, letter case
// ignored.
std::vector<std::string> list_models(const std::filesystem::path& base, const std::optional<std::string>& filter);

// Entries "Slot=Item" or a bare "Item" to a slot → item map; a bare item goes
// to its own slot (MainHand when it has none). A slot key that is not one of
// the twelve is reported on `err` and replaced by MainHand.
std::map<std::string, std::string> parse_equip(const std::vector<std::string>& entries, std::ostream& err);
std::map<std::string, std::string> parse_equip(const std::vector<std::string>& entries);

// ----------------------------------------------------------- command line ---

// "PelmoraGame Viewer (C181S68)".
std::string default_title();

// Spacing of subjects placed without --at: a row along x, centred on 0.
inline constexpr float ROW_SPACING = 1.5f;

// What the command line asks for.
struct CommandLine {
    enum class Action : std::uint8_t { Run, Help, Models, Error };
    Action action = Action::Run;
    ViewerCfg cfg;
    std::optional<std::string> models_filter;  // Models
    std::string error;                         // Error: what was wrong
};

// pelmoraviewer [OPTIONS] [MODEL [SUBJECT OPTIONS]]… (arguments without the
// program's name). Equipment warnings go to `err`.
CommandLine parse_command_line(const std::vector<std::string>& args, std::ostream& err);

// The help text.
std::string usage();

}  // namespace viewer
