#pragma once
// Pass timings for the diagnostics: CPU at once, GPU through timer queries
// read back a few frames later so the CPU never waits for them.

#include "engine/render/diagnostics.hpp"

#include <epoxy/gl.h>

#include <array>
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace engine {

class PassTimer {
public:
    PassTimer() = default;
    ~PassTimer();
    PassTimer(const PassTimer&) = delete;
    PassTimer& operator=(const PassTimer&) = delete;

    // A timed pass and its diagnostics path ("render/<pass>"); passes are
    // reported in the order they were added.
    std::size_t add(std::string path);

    // At the start of a frame: collects the GPU times of the frame that last
    // used this slot, if they are in; a slot still pending is dropped.
    void start_frame(std::size_t frame);
    // One pass at a time; a pass that runs for several cameras adds up.
    void begin(std::size_t pass);
    void end();
    // The passes that ran this frame, with their times.
    void finish_frame(RenderDiagnostics& out) const;

    // Times one pass for as long as it lives.
    class Scope {
    public:
        Scope(PassTimer& timer, std::size_t pass) : timer_(timer) { timer_.begin(pass); }
        ~Scope() { timer_.end(); }
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        PassTimer& timer_;
    };

private:
    static constexpr std::size_t kNone = ~std::size_t{0};
    static constexpr std::size_t kSlots = 4;
    struct Slot {
        std::vector<std::pair<std::size_t, GLuint>> queries;  // pass, query
    };
    std::vector<std::string> paths_;
    std::array<Slot, kSlots> slots_;
    std::size_t slot_ = 0;
    std::vector<GLuint> free_queries_;
    std::vector<double> cpu_ms_;
    std::vector<bool> ran_;
    std::vector<std::optional<double>> gpu_ms_;
    std::size_t open_pass_ = kNone;
    std::chrono::steady_clock::time_point open_since_;
    GLuint open_query_ = 0;
};

}  // namespace engine
