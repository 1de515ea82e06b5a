#pragma once
// Frame time: the duration of the last frame and the time since start-up.

#include <chrono>
#include <optional>

namespace engine {

class Time {
public:
    float delta_secs() const { return static_cast<float>(delta_); }
    double delta_secs_f64() const { return delta_; }
    float elapsed_secs() const { return static_cast<float>(elapsed_); }
    double elapsed_secs_f64() const { return elapsed_; }

    // Advances by a given amount (tests, fixed steps). Negative or NaN is 0.
    void advance_by(double seconds) {
        delta_ = (seconds > 0.0) ? seconds : 0.0;
        elapsed_ += delta_;
    }
    // Advances to a clock reading; the first call gives a zero delta.
    void update(std::chrono::steady_clock::time_point now) {
        if (last_)
            advance_by(std::chrono::duration<double>(now - *last_).count());
        else
            delta_ = 0.0;
        last_ = now;
    }

private:
    double delta_ = 0.0;
    double elapsed_ = 0.0;
    std::optional<std::chrono::steady_clock::time_point> last_;
};

}  // namespace engine
