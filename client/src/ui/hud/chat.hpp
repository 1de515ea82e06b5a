// The HUD's chat: the newest lines of ChatLog in the chat box's scrolling
// column, the one-line chat bar that Enter opens and sends from, the wheel
// over the open chat and its scrollbar. Lines come only from the server: a
// sent line shows once the server echoes it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "engine/ecs/messages.hpp"
#include "engine/platform/input.hpp"
#include "proto.hpp"

namespace engine {
class World;
}

namespace hud::chat {

// One shown line, a child of the ChatLogText column.
struct ChatLine {};

inline constexpr std::size_t SHOWN_LINES = 100;
inline constexpr float LINE_FONT = 13.0f;
inline constexpr float WHEEL_STEP = 48.0f;  // UI pixels per notch (or per pixel delta)
inline constexpr float MIN_THUMB = 16.0f;

// A shown line holds at most this many code points of "sender: text"; a
// longer one ends in "…" after them. ChatLog keeps the whole entry.
inline constexpr std::size_t LINE_MAX_CODE_POINTS = 400;

// "sender: text", cut to LINE_MAX_CODE_POINTS code points and "…".
std::string line_text(const proto::ChatEntry& entry);

// The scroll offset after one wheel step of `amount` (up positive), within [0, max].
float scrolled(float offset, float amount, float max);

// The scrollbar's thumb on a track, in UI pixels.
struct Thumb {
    float height = 0.0f;
    float top = 0.0f;
    friend bool operator==(const Thumb&, const Thumb&) = default;
};
// At least MIN_THUMB tall but never taller than the track; nothing while the
// track has no height yet.
Thumb thumb(float visible, float content, float track, float offset);

// Every frame: rebuilds the line nodes whole when ChatLog was written.
void update_chat_log(engine::World& world);

// Every frame: Enter opens the bar, sends its text or closes it when empty;
// Escape empties and closes it. While open the bar holds the focus and the
// keyboard.
class ChatInput {
public:
    void operator()(engine::World& world);

private:
    engine::MessageReader<engine::KeyboardInput> keys_;
};

// Every frame: the wheel over the open chat scrolls the column; the view
// follows the newest line while pinned.
class ChatScroll {
public:
    void operator()(engine::World& world);

private:
    engine::MessageReader<engine::MouseWheel> wheel_;
};

// Every frame: the scrollbar shows over the open, hovered chat when there is
// more than one pixel to scroll.
void chat_scrollbar_system(engine::World& world);

}  // namespace hud::chat
