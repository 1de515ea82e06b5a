/*
 * Turns packed sRGB colours into linear ones and builds materials from them. srgb splits a colour
 * into bytes and sends each through lin; mat wraps the result, and glow and the fixed skin, lip
 * and eye materials build on mat. The tier functions work apart from these: a level becomes an
 * index, and the index picks a packed colour.
 */
#include "style.hpp"

#include <cmath>

namespace assetgen {

namespace {
// Decodes one sRGB channel to linear light; byte 128, about 0.502, becomes about 0.216.
float lin(float c) { return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f); }
}  // namespace

vec4 srgb(unsigned rgb, float alpha) {
    return vec4(lin(static_cast<float>((rgb >> 16) & 255u) / 255.0f),
                lin(static_cast<float>((rgb >> 8) & 255u) / 255.0f), lin(static_cast<float>(rgb & 255u) / 255.0f),
                alpha);
}

Material mat(const std::string& name, unsigned rgb, float rough, float metal) {
    Material m;
    m.name = name;
    m.color = srgb(rgb);
    m.roughness = rough;
    m.metallic = metal;
    return m;
}

Material glow(const std::string& name, unsigned rgb, float strength) {
    Material m = mat(name, rgb, 0.6f, 0.0f);
    // Uses the linear colour, so the emission keeps its hue; strengths above 1 can push channels
    // past 1.
    m.emissive = vec3(m.color) * strength;
    return m;
}

// Skin-coloured surfaces carry the prefix the skin tint looks for.
Material mat_skin() { return mat("MI_Superhero_Skin", pal::skin, 0.7f); }
Material mat_lip() { return mat("MI_Superhero_Lips", pal::lip, 0.6f); }
Material mat_eye() { return mat("Eye", pal::eye, 0.3f); }

int tier_of_level(int level) {
    switch (level) {
        case 4:
            return 0;
        case 8:
            return 1;
        case 12:
            return 2;
        case 16:
            return 3;
        // Level 20 has no case of its own and shares tier 4 with unlisted levels.
        default:
            return 4;
    }
}

unsigned tier_metal(int tier) {
    static const unsigned k[] = {0x9A7B5A, 0x8C9299, 0xC3CCD6, 0xD8B04A, 0x5A5F7A};
    // Out-of-range tiers are clamped, so -1 reads entry 0 and 9 reads entry 4.
    return k[tier < 0 ? 0 : tier > 4 ? 4 : tier];
}

unsigned tier_accent(int tier) {
    static const unsigned k[] = {0x7A5A3A, 0x3F8F4A, 0x3A6FD0, 0x9A45C8, 0xE07A20};
    return k[tier < 0 ? 0 : tier > 4 ? 4 : tier];
}

}  // namespace assetgen
