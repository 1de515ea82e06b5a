// The cooldown overlay of an action bar slot: a dark fan around straight down
// whose width is the part of the cooldown still to run, and the whole seconds
// left. Also the clock and the time arithmetic that the HUD's timed pictures
// (this overlay, the cast and gather bars) share.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "state.hpp"

namespace engine {
class Image;
class World;
}  // namespace engine

namespace hud::cooldown {

// The monotonic clock of the overlay and the bars. Tests replace `now` as
// they do the dispatcher's.
struct HudClock {
    std::function<Instant()> now = [] { return std::chrono::steady_clock::now(); };
};

// On the overlay node of a filled slot.
struct CooldownFx {
    bool active = false;     // the last frame drew a running cooldown
    std::uint8_t skill = 0;  // 0-17 an ability, 255 the basic attack
    friend bool operator==(const CooldownFx&, const CooldownFx&) = default;
};
// On the overlay's seconds text.
struct CooldownSecs {};

inline constexpr std::uint32_t IMAGE_SIZE = 48;
inline constexpr std::size_t IMAGE_BYTES = std::size_t{IMAGE_SIZE} * IMAGE_SIZE * 4;
// The fan's colour: black at alpha 205 of 255.
inline constexpr std::array<std::uint8_t, 4> DARK = {0, 0, 0, 205};

// The full cooldown of each ability in seconds, by ability number; the fan is
// the remaining time over this.
inline constexpr std::array<float, 18> ABILITY_COOLDOWN_SECS = {3, 8,  6,  20, 12, 15, 3,  8,  15,
                                                                8, 12, 15, 3,  6,  8,  20, 15, 20};

// Seconds from `from` to `to` as whole seconds plus the nanoseconds, each as a
// float; 0 when `to` is not after `from` (a cast start moved into the future,
// a ready instant already past).
float secs_between(Instant from, Instant to);
// A fraction kept in [0, 1]; NaN is 0. Unlike std::clamp or std::min/max,
// whose answer for NaN depends on the argument order.
float unit_fraction(float f);

// What an overlay shows: the fraction of the fan and the seconds left.
struct Remaining {
    float fraction = 0.0f;
    float secs = 0.0f;
    bool running() const { return fraction > 0.0f; }
};
// For `skill` (255 the basic attack, else an ability) at `now`.
Remaining remaining(const PlayerData& player, std::uint8_t skill, Instant now);
// The seconds text of a running cooldown: r rounded up, saturating at the
// largest 32-bit integer.
std::string secs_text(float secs);

// 48 × 48 RGBA8 sRGB, all transparent, nearest sampling without mipmaps,
// clamped at the edges, its pixels kept for repainting.
engine::Image new_cooldown_image();
// Writes the fan for `fraction` into 48 × 48 RGBA8 pixels, rows top down:
// dark where the direction from the centre lies within fraction × 180° of
// straight down, transparent elsewhere.
void paint_cooldown(std::span<std::uint8_t> pixels, float fraction);

// Every frame in Game: repaints the overlays whose cooldown runs, and once
// more the frame after it ended; writes their seconds texts.
void cooldown_overlay_system(engine::World& world);

}  // namespace hud::cooldown
