// Captures what the default logger's sinks receive while it lives.
#pragma once

#include <algorithm>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

namespace testing_support {

// Adds a sink beside those the default logger already has, so output still goes there as well. The
// same logger must be the default at both ends of the capture's life, because the destructor looks
// for the sink in the current one.
class LogCapture {
public:
    // `pattern` is spdlog's; empty keeps its default full format.
    explicit LogCapture(const std::string& pattern = {}) : sink_(std::make_shared<Sink>()) {
        // Set before the sink is attached, so that no message is written in the default format
        // first.
        if (!pattern.empty()) sink_->set_pattern(pattern);
        spdlog::default_logger()->sinks().push_back(sink_);
    }
    ~LogCapture() {
        auto& sinks = spdlog::default_logger()->sinks();
        // Found by pointer, which leaves other captures on the same logger in place.
        sinks.erase(std::remove(sinks.begin(), sinks.end(), sink_), sinks.end());
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // Everything as formatted.
    std::string text() const { return sink_->text(); }
    // The formatted lines, without their line ends.
    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        std::istringstream in(text());
        // Splits at line ends, so a message that itself contains one comes back as two entries.
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }
    // The message texts of the events at one level, unformatted.
    std::vector<std::string> lines(spdlog::level::level_enum level) const { return sink_->messages(level); }

    // How many times `needle` occurs in what was written.
    std::size_t count(const std::string& needle) const {
        const std::string t = text();
        std::size_t n = 0;
        // The search resumes behind each match, so overlaps are not counted: "aa" occurs twice in
        // "aaaa". The needle must not be empty, as the position would then never advance.
        for (std::size_t at = t.find(needle); at != std::string::npos; at = t.find(needle, at + needle.size())) ++n;
        return n;
    }

private:
    // Keeps each event twice: as formatted text for text(), lines() and count(), and as level and
    // bare message for the lookup by level.
    class Sink final : public spdlog::sinks::base_sink<std::mutex> {
    public:
        std::string text() {
            // base_sink holds this mutex while it calls sink_it_, so readers on another thread see
            // both records complete.
            std::lock_guard<std::mutex> g(mutex_);
            return out_.str();
        }
        std::vector<std::string> messages(spdlog::level::level_enum wanted) {
            std::lock_guard<std::mutex> g(mutex_);
            std::vector<std::string> out;
            for (const auto& [level, message] : events_)
                if (level == wanted) out.push_back(message);
            return out;
        }

    protected:
        void sink_it_(const spdlog::details::log_msg& msg) override {
            spdlog::memory_buf_t formatted;
            // The formatter adds the line end itself, which is what lines() later splits on.
            formatter_->format(msg, formatted);
            out_.write(formatted.data(), static_cast<std::streamsize>(formatted.size()));
            // Copied because the payload is only a view, valid during the call.
            events_.emplace_back(msg.level, std::string(msg.payload.data(), msg.payload.size()));
        }
        void flush_() override {}

    private:
        std::ostringstream out_;
        std::vector<std::pair<spdlog::level::level_enum, std::string>> events_;
    };

    std::shared_ptr<Sink> sink_;
};

}  // namespace testing_support
