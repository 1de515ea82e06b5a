// Everything logged through the default logger while a CapturedLog lives,
// by level; the previous default logger comes back when it goes.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

namespace testing_support {

// Puts a logger of its own in place of the default one, so while it lives messages reach only its
// sink. Nested captures must end in reverse order, because each destructor reinstates the logger
// it found.
class CapturedLog {
public:
    // The old logger is fetched before the body replaces it; fetched later, the capture would
    // restore itself.
    CapturedLog() : sink_(std::make_shared<Sink>()), previous_(spdlog::default_logger()) {
        spdlog::set_default_logger(std::make_shared<spdlog::logger>("capture", sink_));
    }
    ~CapturedLog() { spdlog::set_default_logger(previous_); }
    CapturedLog(const CapturedLog&) = delete;
    CapturedLog& operator=(const CapturedLog&) = delete;

    // Every message, and the warnings alone.
    std::vector<std::string> lines() const { return sink_->take(false); }
    std::vector<std::string> warnings() const { return sink_->take(true); }

private:
    class Sink : public spdlog::sinks::base_sink<std::mutex> {
    public:
        std::vector<std::string> take(bool warnings_only) {
            // base_sink holds this same mutex around sink_it_, so reading locks it and sink_it_
            // must not.
            std::lock_guard<std::mutex> lock(mutex_);
            std::vector<std::string> out;
            // Only the exact level counts: after a warning "a" and an error "b", take(true) gives
            // just "a".
            for (const auto& [level, text] : messages_)
                if (!warnings_only || level == spdlog::level::warn) out.push_back(text);
            return out;
        }

    protected:
        void sink_it_(const spdlog::details::log_msg& msg) override {
            // The payload is a view that ends with the log call, hence the copy.
            messages_.emplace_back(msg.level, std::string(msg.payload.data(), msg.payload.size()));
        }
        void flush_() override {}

    private:
        std::vector<std::pair<spdlog::level::level_enum, std::string>> messages_;
    };

    std::shared_ptr<Sink> sink_;
    std::shared_ptr<spdlog::logger> previous_;
};

}  // namespace testing_support
