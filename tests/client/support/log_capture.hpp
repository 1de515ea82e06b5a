// Collects what the default logger receives while it lives.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <spdlog/common.h>

namespace testing_support {

class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // The message texts of every event, or of those at one level.
    std::vector<std::string> lines() const;
    std::vector<std::string> lines(spdlog::level::level_enum level) const;
    // Every message text, one per line.
    std::string text() const;

private:
    struct Sink;
    std::shared_ptr<Sink> sink_;
};

}  // namespace testing_support
