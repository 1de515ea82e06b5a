/*
 * Records what passes through the default logger by adding one more sink to it, so the sinks
 * already there keep receiving too. The readers work on a snapshot from Sink::copy, and so filter
 * and join without holding the lock. The default logger must be the same one at construction and
 * destruction, or the sink stays attached.
 */
#include "support/log_capture.hpp"

#include <algorithm>
#include <mutex>
#include <utility>

#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

namespace testing_support {

struct LogCapture::Sink final : spdlog::sinks::base_sink<std::mutex> {
    std::vector<std::pair<spdlog::level::level_enum, std::string>> events;

    std::vector<std::pair<spdlog::level::level_enum, std::string>> copy() {
        std::lock_guard<std::mutex> g(mutex_);
        return events;
    }

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        events.emplace_back(msg.level, std::string(msg.payload.data(), msg.payload.size()));
    }
    void flush_() override {}
};

LogCapture::LogCapture() : sink_(std::make_shared<Sink>()) { spdlog::default_logger()->sinks().push_back(sink_); }

LogCapture::~LogCapture() {
    auto& sinks = spdlog::default_logger()->sinks();
    // Removal goes by pointer, so overlapping captures may end in any order.
    sinks.erase(std::remove(sinks.begin(), sinks.end(), sink_), sinks.end());
}

std::vector<std::string> LogCapture::lines() const {
    std::vector<std::string> out;
    // Moving is fine here, since copy() returned strings of its own.
    for (auto& [level, text] : sink_->copy()) out.push_back(std::move(text));
    return out;
}

std::vector<std::string> LogCapture::lines(spdlog::level::level_enum wanted) const {
    std::vector<std::string> out;
    for (auto& [level, text] : sink_->copy())
        if (level == wanted) out.push_back(std::move(text));
    return out;
}

std::string LogCapture::text() const {
    std::string out;
    // Each message gets a line end: "a" and "b" give "a\nb\n".
    for (const std::string& line : lines()) out += line + "\n";
    return out;
}

}  // namespace testing_support
