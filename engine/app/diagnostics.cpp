/*
 * Records numeric samples by path: a Diagnostic keeps a bounded window and a moving average, and
 * the store reaches it through a map from path to position in a vector. Entries are not removed,
 * so positions stay valid, but adding a path may reallocate the vector and invalidate references
 * handed out earlier.
 */
#include "engine/app/diagnostics.hpp"

#include <cmath>
#include <numeric>
#include <utility>

namespace engine {

// The default history of 120 gives a factor of 2 / 121, about 0.017.
Diagnostic::Diagnostic(std::string path, std::size_t max_history, std::optional<double> smoothing)
    : path_(std::move(path)),
      max_history_(max_history),
      smoothing_(smoothing.value_or(2.0 / (static_cast<double>(max_history) + 1.0))) {}

void Diagnostic::add_measurement(double value) {
    if (!std::isfinite(value)) return;
    // With factor 0.5, a smoothed 10 and a new 20 give 15. This precedes the zero-history return,
    // so smoothing works without a window.
    smoothed_ = smoothed_ ? *smoothed_ + smoothing_ * (value - *smoothed_) : value;
    if (max_history_ == 0) return;
    if (history_.size() == max_history_) history_.pop_front();
    history_.push_back(value);
}

std::optional<double> Diagnostic::value() const {
    if (history_.empty()) return std::nullopt;
    return history_.back();
}

std::optional<double> Diagnostic::average() const {
    if (history_.empty()) return std::nullopt;
    return std::accumulate(history_.begin(), history_.end(), 0.0) / static_cast<double>(history_.size());
}

void Diagnostic::clear_history() {
    history_.clear();
    smoothed_.reset();
}

Diagnostic& DiagnosticsStore::add(std::string_view path, std::size_t max_history, std::optional<double> smoothing) {
    if (auto it = index_.find(path); it != index_.end()) return list_[it->second];
    index_.emplace(std::string(path), list_.size());
    return list_.emplace_back(std::string(path), max_history, smoothing);
}

void DiagnosticsStore::add_measurement(std::string_view path, double value) {
    if (auto it = index_.find(path); it != index_.end()) {
        list_[it->second].add_measurement(value);
        return;
    }
    add(path).add_measurement(value);
}

const Diagnostic* DiagnosticsStore::get(std::string_view path) const {
    auto it = index_.find(path);
    return it == index_.end() ? nullptr : &list_[it->second];
}

}  // namespace engine
