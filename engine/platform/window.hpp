#pragma once
// The one window and the backends that feed input: SDL2 with an OpenGL 3.3
// core context, or a headless backend with no window where tests push events.

#include "engine/platform/clipboard.hpp"
#include "engine/platform/input.hpp"

#include <glm/vec2.hpp>

#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace engine {

enum class WindowMode : std::uint8_t { Windowed, BorderlessFullscreen };  // full screen on the current monitor

struct WindowSettings {
    std::string title = "App";
    glm::uvec2 physical_size{1280, 720};
    WindowMode mode = WindowMode::Windowed;
    bool vsync = true;
    bool resizable = true;
    bool operator==(const WindowSettings&) const = default;
};

class PlatformBackend {
public:
    virtual ~PlatformBackend() = default;
    // Every event since the last call, in delivery order.
    virtual std::vector<PlatformEvent> poll_events() = 0;
    // Applies whatever differs from the current settings (title, size, mode, vsync).
    virtual void apply_settings(const WindowSettings& settings) = 0;
    virtual const WindowSettings& settings() const = 0;
    virtual glm::uvec2 physical_size() const = 0;  // drawable pixels
    virtual float scale_factor() const = 0;        // physical ÷ logical
    glm::vec2 logical_size() const {
        const float s = scale_factor() > 0.0f ? scale_factor() : 1.0f;
        return glm::vec2(physical_size()) / s;
    }
    virtual bool has_window() const = 0;  // an OpenGL context exists and is current
    virtual void swap_buffers() {}
    virtual Clipboard& clipboard() = 0;
};

class SdlBackend final : public PlatformBackend {
public:
    // Opens the window and its GL context; nullptr (logged) when SDL or the
    // driver refuses.
    static std::unique_ptr<SdlBackend> create(const WindowSettings& settings);
    ~SdlBackend() override;
    SdlBackend(const SdlBackend&) = delete;
    SdlBackend& operator=(const SdlBackend&) = delete;

    std::vector<PlatformEvent> poll_events() override;
    void apply_settings(const WindowSettings& settings) override;
    const WindowSettings& settings() const override { return settings_; }
    glm::uvec2 physical_size() const override;
    float scale_factor() const override;
    bool has_window() const override { return true; }
    void swap_buffers() override;
    Clipboard& clipboard() override { return clipboard_; }
    // Whether SDL reports the window borderless full screen now, whatever was asked of it.
    bool reports_borderless_fullscreen() const;

private:
    SdlBackend() = default;
    void* window_ = nullptr;   // SDL_Window*
    void* context_ = nullptr;  // SDL_GLContext
    WindowSettings settings_;
    SystemClipboard clipboard_;
};

class HeadlessBackend final : public PlatformBackend {
public:
    explicit HeadlessBackend(WindowSettings settings = {}) : settings_(std::move(settings)) {}
    void push(PlatformEvent event) { queue_.push_back(std::move(event)); }
    std::vector<PlatformEvent> poll_events() override {
        std::vector<PlatformEvent> out(queue_.begin(), queue_.end());
        queue_.clear();
        return out;
    }
    void apply_settings(const WindowSettings& settings) override {
        applied_.push_back(settings);
        const glm::uvec2 kept = settings_.physical_size;
        settings_ = settings;
        if (settings.physical_size.x == 0 || settings.physical_size.y == 0)
            settings_.physical_size = kept;  // as a window would
    }
    const WindowSettings& settings() const override { return settings_; }
    glm::uvec2 physical_size() const override { return settings_.physical_size; }
    float scale_factor() const override { return scale_factor_; }
    void set_scale_factor(float s) { scale_factor_ = s; }
    bool has_window() const override { return false; }
    Clipboard& clipboard() override { return clipboard_; }
    RecordingClipboard& recording_clipboard() { return clipboard_; }
    // Every settings change it was given, oldest first, as given.
    const std::vector<WindowSettings>& applied() const { return applied_; }

private:
    WindowSettings settings_;
    std::vector<WindowSettings> applied_;
    float scale_factor_ = 1.0f;
    std::deque<PlatformEvent> queue_;
    RecordingClipboard clipboard_;
};

}  // namespace engine
