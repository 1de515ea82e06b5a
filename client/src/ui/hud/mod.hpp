// The in-game heads-up display. HudPlugin creates the HUD's resources and the
// state resources the dispatcher fills for its windows, builds the HUD tree
// on entering the game, resets it on leaving, and registers the HUD's
// per-frame systems for the Game state. The root systems here turn input in
// the game into HudFlags changes and server requests.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include <glm/vec2.hpp>

#include "proto.hpp"

namespace engine {
class App;
class World;
}  // namespace engine

namespace hud {

struct HudPlugin {
    void build(engine::App& app) const;
};

// ------------------------------------------------------------- HUD pixels ---

// Logical window pixels (the cursor, a camera projection) in HUD pixels, the
// unit of every length in the HUD's nodes: divided by the UI scale in force
// (1.3 in Game).
glm::vec2 to_hud_px(const engine::World& world, glm::vec2 logical);

// ---------------------------------------------------------- root systems ---

// Window buttons, world clicks on vendors, corpses, own houses and the trade
// chest, the hot keys I, E, K, Q, 1-5 and Escape.
void hud_input_system(engine::World& world);
// UiHovered: a click-blocking node is hovered or pressed. Written every frame.
void ui_hover_system(engine::World& world);
// KeyboardCaptured: a focused text field other than the chat bar, or the open
// chat. Written every frame.
void game_field_capture(engine::World& world);
// A press on the T-pose button flips CharView.tpose.
void charview_tpose_click(engine::World& world);
// The T-pose button shows only in the character view and names its state.
void charview_tpose_visibility(engine::World& world);
// The administrator window's button shows only to administrators.
void admin_visibility_system(engine::World& world);
// Every tinted HUD node lightens while hovered and darkens while pressed.
void hud_fx_system(engine::World& world);

// ------------------------------------------------------------ chest hash ---

// SipHash with c compression and d finalisation rounds; keys k0, k1.
// Fed incrementally, so a stream costs no copy.
class SipHasher {
public:
    SipHasher(std::uint64_t k0, std::uint64_t k1, int c_rounds, int d_rounds);
    void write(std::span<const std::uint8_t> bytes);
    void write_u8(std::uint8_t b);
    std::uint64_t finish() const;

private:
    void compress(std::uint64_t m);
    std::uint64_t v_[4];
    std::uint64_t tail_ = 0;  // pending bytes, little-endian
    std::uint64_t length_ = 0;
    int c_;
    int d_;
};

// Fingerprint of the shared chest's contents (SipHash-1-3, zero keys) over
// each slot (0 when empty, else name, 0xFF, amount as 4 bytes LE) and the
// coins (8 bytes LE). No chest hashes the empty input, which no chest gives.
std::uint64_t chest_signature(const std::optional<proto::ChestSnapshot>& chest);

}  // namespace hud
