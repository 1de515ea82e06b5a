#pragma once
// The platform in the App: the window and input as resources and messages,
// frame time, the clipboard. Input is pumped at the start of PreUpdate.
//
//   App app;
//   app.add_plugins(PlatformPlugin{{"My game", {1920, 1080}}}, RenderPlugin{});
//   // in a system:
//   if (world.resource<ButtonInput<KeyCode>>().just_pressed(KeyCode::Escape)) ...
//   world.resource_mut<Window>().settings.mode = WindowMode::BorderlessFullscreen;  // applied next frame
//
// Tests use PlatformPlugin::headless() and feed events through
// world.resource<Platform>().headless()->push(...).

#include "engine/app/diagnostics.hpp"
#include "engine/platform/clipboard.hpp"
#include "engine/platform/input.hpp"
#include "engine/platform/time.hpp"
#include "engine/platform/window.hpp"

#include <cstddef>
#include <memory>
#include <optional>

namespace engine {

class App;

// The primary window. Edit `settings` to change the window; the rest is
// written by the platform each frame.
struct Window {
    WindowSettings settings;
    glm::uvec2 physical_size{0};
    float scale_factor = 1.0f;
    std::optional<glm::vec2> cursor_position;  // logical pixels, absent outside the window
    bool focused = true;

    glm::vec2 logical_size() const {
        return scale_factor > 0.0f ? glm::vec2(physical_size) / scale_factor : glm::vec2(physical_size);
    }
    bool operator==(const Window&) const = default;
};

// The backend behind the window (shared with the renderer, which needs its
// GL context to outlive it).
struct Platform {
    std::shared_ptr<PlatformBackend> backend;
    HeadlessBackend* headless() const { return dynamic_cast<HeadlessBackend*>(backend.get()); }
};

// The system clipboard (a recording fake when headless).
struct ClipboardHandle {
    std::shared_ptr<Clipboard> clipboard;
    ClipboardResult set_text(std::string_view text) const {
        if (!clipboard) return {false, "no clipboard"};
        return clipboard->set_text(text);
    }
};

struct PlatformPlugin {
    WindowSettings window;
    bool headless = false;
    bool exit_on_close = true;  // closing the window ends App::run()

    static PlatformPlugin headless_with(WindowSettings w = {}) { return {std::move(w), true, true}; }
    void build(App& app) const;
};

// The PreUpdate system: time, window settings, events → resources and messages.
void platform_pump_system(class World& world);

// Records every frame's rate and duration in the DiagnosticsStore: "fps"
// (1 / frame time) and "frame_time" (milliseconds). A frame of zero duration
// (the first one, or time that stood still) is no measurement and is skipped.
struct FrameTimeDiagnosticsPlugin {
    static constexpr const char* FPS = "fps";
    static constexpr const char* FRAME_TIME = "frame_time";

    std::size_t max_history = DEFAULT_DIAGNOSTIC_HISTORY;
    double smoothing_factor = 2.0 / (static_cast<double>(DEFAULT_DIAGNOSTIC_HISTORY) + 1.0);

    void build(App& app) const;
};

void frame_time_diagnostics_system(class World& world);

}  // namespace engine
