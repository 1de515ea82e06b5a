#pragma once
// Colours. Stored linear (what the shaders use); constructed from sRGB by
// default because that is how colours are written down. The standard sRGB
// transfer is applied to red, green and blue, never to alpha, and values
// above 1 survive.

#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include <cmath>

namespace engine {

inline float srgb_to_linear(float c) {
    const float a = std::fabs(c);
    const float l = a <= 0.04045f ? a / 12.92f : std::pow((a + 0.055f) / 1.055f, 2.4f);
    return std::copysign(l, c);
}
inline float linear_to_srgb(float c) {
    const float a = std::fabs(c);
    const float s = a <= 0.0031308f ? a * 12.92f : 1.055f * std::pow(a, 1.0f / 2.4f) - 0.055f;
    return std::copysign(s, c);
}

struct Color {
    glm::vec4 linear{1.0f};  // r, g, b linear; a straight alpha

    static Color srgb(float r, float g, float b, float a = 1.0f) {
        return {{srgb_to_linear(r), srgb_to_linear(g), srgb_to_linear(b), a}};
    }
    static Color srgb_u8(unsigned r, unsigned g, unsigned b, unsigned a = 255) {
        return srgb(r / 255.0f, g / 255.0f, b / 255.0f, a / 255.0f);
    }
    static Color linear_rgb(float r, float g, float b, float a = 1.0f) { return {{r, g, b, a}}; }
    glm::vec4 to_srgba() const {
        return {linear_to_srgb(linear.r), linear_to_srgb(linear.g), linear_to_srgb(linear.b), linear.a};
    }
    Color with_alpha(float a) const { return {{linear.r, linear.g, linear.b, a}}; }
    bool operator==(const Color&) const = default;

    static Color white() { return linear_rgb(1, 1, 1); }
    static Color black() { return linear_rgb(0, 0, 0); }
    static Color none() { return linear_rgb(0, 0, 0, 0); }
};

}  // namespace engine
