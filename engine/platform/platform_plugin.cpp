/*
 * Connects the platform backend to the app's world. PlatformPlugin::build opens a backend, or
 * falls back to a headless one, inserts the resources and registers the systems.
 * platform_pump_system then runs in each PreUpdate: it advances Time, pushes changed settings to
 * the backend, feeds the backend's events to the input state and writes the results back as
 * resources and messages. frame_time_diagnostics_system reads the advanced Time in Update.
 */
#include "engine/platform/platform_plugin.hpp"

#include "engine/app/app.hpp"

#include <spdlog/spdlog.h>

namespace engine {
namespace {
// The per-frame input state lives beside the resources so the edges of one
// frame are computed in one place.
struct PlatformInputState {
    InputState input;
};
}  // namespace

void platform_pump_system(World& world) {
    world.resource_mut<Time>().update(std::chrono::steady_clock::now());
    const Platform& platform = world.resource<Platform>();
    PlatformBackend& backend = *platform.backend;

    // Apply settings the game changed since the last frame.
    if (const Window& w = world.resource<Window>(); !(w.settings == backend.settings()))
        backend.apply_settings(w.settings);

    // This state lasts from frame to frame, so begin_frame() has to run before the first event of
    // the new frame is applied.
    InputState& input = world.resource_mut<PlatformInputState>().input;
    input.begin_frame();
    for (const PlatformEvent& e : backend.poll_events()) {
        input.apply(e);
        std::visit(
            [&](const auto& ev) {
                using E = std::decay_t<decltype(ev)>;
                // These types also go out as messages. CursorLeft and WindowFocused are not in the
                // list: they reach only input.apply, and their effect shows through the Window
                // fields filled below.
                if constexpr (std::is_same_v<E, KeyboardInput> || std::is_same_v<E, MouseButtonInput> ||
                              std::is_same_v<E, CursorMoved> || std::is_same_v<E, MouseWheel> ||
                              std::is_same_v<E, MouseMotion> || std::is_same_v<E, WindowResized> ||
                              std::is_same_v<E, WindowCloseRequested>)
                    world.write_message(ev);
            },
            e);
    }
    // Published after the loop, so the resources reflect the whole batch of events.
    world.set_resource_if_neq(input.keys);
    world.set_resource_if_neq(input.mouse_buttons);

    Window updated = world.resource<Window>();
    // Read back from the backend, not kept from the resource: a resize by the user or a rejected
    // zero size changes the backend's record. Without this, the comparison at the top of the next
    // pump would see a difference and apply the old value again.
    updated.settings = backend.settings();
    updated.physical_size = backend.physical_size();
    updated.scale_factor = backend.scale_factor();
    updated.cursor_position = input.cursor;
    updated.focused = input.focused;
    world.set_resource_if_neq(std::move(updated));
}

void PlatformPlugin::build(App& app) const {
    std::shared_ptr<PlatformBackend> backend;
    bool failed = false;
    if (!headless) {
        backend = SdlBackend::create(window);
        if (!backend) {
            spdlog::error("platform: no window could be opened; running without one");
            failed = true;
        }
    }
    std::shared_ptr<Clipboard> clipboard;
    if (!backend) {
        auto h = std::make_shared<HeadlessBackend>(window);
        // Shares ownership of the whole backend while pointing at the clipboard inside it, so a
        // kept handle keeps the backend alive. It must be made before h is moved from on the next
        // line.
        clipboard = std::shared_ptr<Clipboard>(h, &h->recording_clipboard());
        backend = std::move(h);
    } else {
        clipboard = std::shared_ptr<Clipboard>(backend, &backend->clipboard());
    }
    Window w;
    w.settings = backend->settings();
    w.physical_size = backend->physical_size();
    w.scale_factor = backend->scale_factor();
    app.insert_resource(w);
    app.insert_resource(Platform{backend});
    app.insert_resource(ClipboardHandle{clipboard});
    app.init_resource<Time>();
    app.init_resource<PlatformInputState>();
    app.init_resource<ButtonInput<KeyCode>>();
    app.init_resource<ButtonInput<MouseButton>>();
    app.add_message<KeyboardInput>();
    app.add_message<MouseButtonInput>();
    app.add_message<CursorMoved>();
    app.add_message<MouseWheel>();
    app.add_message<MouseMotion>();
    app.add_message<WindowResized>();
    app.add_message<WindowCloseRequested>();
    app.add_message<AppExit>();
    app.add_systems(PreUpdate, system("platform_pump_system", platform_pump_system));
    if (exit_on_close) {
        app.add_systems(
            PreUpdate,
            system("exit_on_window_close", [reader = MessageReader<WindowCloseRequested>{}](World& world) mutable {
                // The reader is kept in the lambda between frames. Several close requests in one
                // frame give a single AppExit, and running after the pump lets it see requests
                // from the same frame.
                if (!reader.read(world).empty()) world.write_message(AppExit{0});
            }).after("platform_pump_system"));
    }
    if (failed) {
        app.add_systems(PreUpdate, system("exit_without_window", [](World& world) {
                                       // Runs once, so an app that wanted a window but got none
                                       // still starts on the headless backend, then asks to exit
                                       // with 1 where a normal close gives 0.
                                       world.write_message(AppExit{1});
                                   }).run_if(run_once()));
    }
}

void frame_time_diagnostics_system(World& world) {
    const Time* time = world.get_resource<Time>();
    if (time == nullptr) return;
    const double secs = time->delta_secs_f64();
    if (secs == 0.0) return;
    auto store = world.get_resource_mut<DiagnosticsStore>();
    if (!store) return;
    // A delta of 0.016 s is recorded as 62.5 frames per second and 16 ms.
    store->add_measurement(FrameTimeDiagnosticsPlugin::FPS, 1.0 / secs);
    store->add_measurement(FrameTimeDiagnosticsPlugin::FRAME_TIME, secs * 1000.0);
}

void FrameTimeDiagnosticsPlugin::build(App& app) const {
    DiagnosticsStore& store = app.world().init_resource<DiagnosticsStore>();
    store.add(FPS, max_history, smoothing_factor);
    store.add(FRAME_TIME, max_history, smoothing_factor);
    // Update: the platform has advanced Time in PreUpdate.
    app.add_systems(Update, system("frame_time_diagnostics_system", frame_time_diagnostics_system));
}

}  // namespace engine
