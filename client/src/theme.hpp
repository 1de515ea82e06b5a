// Shared look of the client: asset paths of item icons and the HUD's
// recurring colours (sRGB).
#pragma once

#include <string>
#include <string_view>

#include "engine/render/color.hpp"

namespace theme {

// "textures/items/{icon}.png"
std::string item_icon_path(std::string_view icon);

inline const engine::Color TEXT = engine::Color::srgb(0.95f, 0.95f, 0.95f, 1.0f);
inline const engine::Color TEXT_SHADOW = engine::Color::srgb(0.15f, 0.15f, 0.18f, 0.9f);
inline const engine::Color BUTTON_FACE = engine::Color::srgb(0.25f, 0.28f, 0.30f, 1.0f);
inline const engine::Color FRAME = engine::Color::srgb(0.35f, 0.38f, 0.42f, 1.0f);  // borders
inline const engine::Color PANEL = engine::Color::srgb(0.12f, 0.12f, 0.16f, 0.92f);
inline const engine::Color SLOT_BACKGROUND = engine::Color::srgb(0.08f, 0.08f, 0.10f, 1.0f);

}  // namespace theme
