// The HUD's fixed node tree, built on entering the game and reset on leaving
// it, and the loading of its icons.
#pragma once

#include <cstdint>
#include <string>

#include "ui/hud/hud_state.hpp"

namespace engine {
class World;
}

namespace hud::setup {

inline constexpr float UI_SCALE = 1.3f;
// The plates are measured in multiples of this, so that at UI_SCALE each
// unit is 1.1 physical pixels.
inline constexpr float PLATE_K = 1.1f / UI_SCALE;

// The text node of the chat input box.
struct ChatInputText {};

// A round window button and the window kind it toggles.
struct CircleButton {
    WindowKind kind = WindowKind::Inventory;
    friend bool operator==(const CircleButton&, const CircleButton&) = default;
};

// The asset path of an image node's picture, loaded by apply_icon_paths.
struct IconPath {
    std::string path;
    friend bool operator==(const IconPath&, const IconPath&) = default;
};

// On entering Game: UI scale 1.3, the world label layer and the HUD tree.
void setup_hud(engine::World& world);
// On leaving Game: the UI scale and the HUD's shared state back to what a
// fresh entry must find. Every resource it resets counts as changed.
void teardown_hud(engine::World& world);
// In Game: asks the asset server, once, for the icon of every image node
// with an IconPath that still shows the placeholder.
void apply_icon_paths(engine::World& world);

// In Game: the cast bar fills over the own cast's length and ends the cast
// (clears CastProgress) once its time has passed; hidden without a cast.
void cast_bar_system(engine::World& world);
// In Game: the gather bar fills over the gathering's duration and stays full
// past it, named for the tile's tree or rock; hidden while not gathering.
void gather_bar_system(engine::World& world);

}  // namespace hud::setup
