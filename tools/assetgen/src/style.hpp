/*
 * Names the shared colours as packed 0xRRGGBB numbers and declares what turns them into materials.
 * The constants are still sRGB, so model colours pass through srgb, mat or glow to become linear.
 * For tiered items, tier_of_level gives the index that tier_metal and tier_accent take, and both
 * return packed colours again.
 */
#pragma once
// The one palette every model draws from, in sRGB hex.
#include <string>

#include "doc.hpp"

namespace assetgen {

// Alpha is passed through unconverted, since only the three colour channels are gamma encoded.
vec4 srgb(unsigned rgb, float alpha = 1.0f);  // to linear RGBA
Material mat(const std::string& name, unsigned rgb, float rough = 0.85f, float metal = 0.0f);
// strength multiplies the linear colour to give the emission; the base colour stays as given.
Material glow(const std::string& name, unsigned rgb, float strength = 2.0f);

namespace pal {
constexpr unsigned skin = 0xF2CDB0;
constexpr unsigned eye = 0x20242C;
constexpr unsigned lip = 0xB8766A;
constexpr unsigned hair = 0xC9B49A;  // light grey-brown, tinted per character
constexpr unsigned leather = 0x7A4E2D;
constexpr unsigned leather_dark = 0x4A3020;
constexpr unsigned wood = 0x8B5A32;
constexpr unsigned wood_dark = 0x5C3A21;
constexpr unsigned iron = 0x8C9299;
constexpr unsigned steel = 0xB9C2CC;
constexpr unsigned gold = 0xD8A93B;
constexpr unsigned bronze = 0xB07A3E;
constexpr unsigned stone = 0x8F8A80;
constexpr unsigned stone_dark = 0x6B665E;
constexpr unsigned bone = 0xE6DCC0;
constexpr unsigned cloth_red = 0xA8322A;
constexpr unsigned cloth_green = 0x3E6B3A;
constexpr unsigned cloth_teal = 0x2F5A5A;
constexpr unsigned cloth_blue = 0x34538F;
constexpr unsigned cloth_white = 0xE8E1CE;
constexpr unsigned cloth_brown = 0x6E5238;
constexpr unsigned cloth_grey = 0x5A5A60;
constexpr unsigned charcoal = 0x2E2C30;
constexpr unsigned leaf = 0x4E8A3A;
constexpr unsigned leaf_dark = 0x35682C;
constexpr unsigned bark = 0x6A4A2E;
constexpr unsigned straw = 0xC8A250;
constexpr unsigned roof_red = 0x9A4632;
constexpr unsigned plaster = 0xE4D8BC;
}  // namespace pal

Material mat_skin();
Material mat_eye();
Material mat_lip();

// Level tiers 04..20 → 0..4.
int tier_of_level(int level);
// Both clamp the tier to 0..4 and return packed sRGB, which still has to be converted before it
// goes into a material.
unsigned tier_metal(int tier);
unsigned tier_accent(int tier);

}  // namespace assetgen
