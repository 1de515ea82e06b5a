#pragma once
// Named measurements with a bounded history: what the frame-time and render
// diagnostics record every frame and what a report or an overlay reads back.
//
//   auto& store = world.init_resource<DiagnosticsStore>();
//   store.add("fps", 120, 2.0 / 121.0);   // optional: settings of one path
//   store.add_measurement("fps", 240.0);  // unknown paths get the defaults
//   if (const Diagnostic* d = store.get("fps")) d->average();
//
// Paths keep the order in which they were first added, so a listing of the
// store is the same from run to run.

#include <cstddef>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/app/string_hash.hpp"

namespace engine {

inline constexpr std::size_t DEFAULT_DIAGNOSTIC_HISTORY = 120;

class Diagnostic {
public:
    // `smoothing` weighs each new measurement in the smoothed value; none
    // gives 2 / (max_history + 1), the usual factor for that window.
    explicit Diagnostic(std::string path, std::size_t max_history = DEFAULT_DIAGNOSTIC_HISTORY,
                        std::optional<double> smoothing = std::nullopt);

    const std::string& path() const { return path_; }
    std::size_t max_history() const { return max_history_; }
    double smoothing_factor() const { return smoothing_; }

    // Appends a measurement, dropping the oldest beyond the history's bound.
    // A value that is not a finite number is not recorded: one would spoil
    // the mean for a whole history and the smoothed value for good.
    void add_measurement(double value);

    // Oldest first.
    const std::deque<double>& history() const { return history_; }
    // The newest measurement.
    std::optional<double> value() const;
    // The plain mean of the history; none while it is empty.
    std::optional<double> average() const;
    // Exponential moving average of every measurement so far (the first one
    // as it is); none before the first.
    std::optional<double> smoothed() const { return smoothed_; }
    void clear_history();

private:
    std::string path_;
    std::size_t max_history_;
    double smoothing_;
    std::deque<double> history_;
    std::optional<double> smoothed_;
};

// Resource: every diagnostic of the run.
class DiagnosticsStore {
public:
    // Registers `path`; a path already known keeps its history and settings.
    Diagnostic& add(std::string_view path, std::size_t max_history = DEFAULT_DIAGNOSTIC_HISTORY,
                    std::optional<double> smoothing = std::nullopt);
    // Records under `path`, registering it with the defaults when new.
    void add_measurement(std::string_view path, double value);

    const Diagnostic* get(std::string_view path) const;
    // In the order their paths were first added.
    const std::vector<Diagnostic>& diagnostics() const { return list_; }

private:
    std::vector<Diagnostic> list_;
    std::unordered_map<std::string, std::size_t, StringHash, std::equal_to<>> index_;
};

}  // namespace engine
