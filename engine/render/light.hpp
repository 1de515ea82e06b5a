#pragma once
// Lights in physical units. With the fixed exposure (EV100 9.7) a sunny
// 10 000 lux directional light gives a well exposed white surface.

#include "engine/render/color.hpp"

namespace engine {

// Shines along the light entity's local −z.
struct DirectionalLight {
    Color color = Color::white();
    float illuminance = 10000.0f;  // lux
    bool shadows_enabled = false;
    float shadow_depth_bias = 0.02f;
    float shadow_normal_bias = 1.8f;
};

struct PointLight {
    Color color = Color::white();
    float intensity = 1000000.0f;  // lumens; candela = lumens / 4π
    float range = 20.0f;           // the light fades smoothly to nothing here
    float radius = 0.0f;
    bool shadows_enabled = false;
    float shadow_depth_bias = 0.08f;
    float shadow_normal_bias = 0.6f;
    float shadow_map_near_z = 0.1f;
};

// Uniform light from every direction, in cd/m².
struct AmbientLight {
    Color color = Color::white();
    float brightness = 80.0f;
};

// Markers that keep a mesh out of the shadow passes.
struct NotShadowCaster {};
struct NotShadowReceiver {};

// The exposure that turns physical light units into display values.
constexpr float kExposureEv100 = 9.7f;
float exposure_scale();  // 1 / (2^EV100 × 1.2)

}  // namespace engine
