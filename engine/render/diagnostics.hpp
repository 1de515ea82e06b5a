#pragma once
// What the renderer measured in its last frame, per pass: the CPU time spent
// issuing the pass and, where the driver has timer queries, the GPU time it
// took. GPU times arrive a few frames late (the renderer never waits for the
// GPU), so they belong to an earlier frame than the CPU times beside them.
// The render plugin keeps the latest figures in the RenderDiagnostics
// resource; a diagnostics store or overlay copies measurements() each frame.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace engine {

struct RenderPassTiming {
    std::string path;  // "render/<pass>"
    double elapsed_cpu_ms = 0.0;
    std::optional<double> elapsed_gpu_ms;
};

struct RenderDiagnostics {
    std::vector<RenderPassTiming> passes;  // in the order the passes first ran
    bool gpu_timers_available = false;
    std::uint64_t frame = 0;  // renders measured so far

    // Flat (path, milliseconds) pairs: "render/<pass>/elapsed_cpu" for every
    // pass and "render/<pass>/elapsed_gpu" for those with a GPU time.
    std::vector<std::pair<std::string, double>> measurements() const {
        std::vector<std::pair<std::string, double>> out;
        for (const auto& p : passes) {
            out.emplace_back(p.path + "/elapsed_cpu", p.elapsed_cpu_ms);
            if (p.elapsed_gpu_ms) out.emplace_back(p.path + "/elapsed_gpu", *p.elapsed_gpu_ms);
        }
        return out;
    }
};

}  // namespace engine
