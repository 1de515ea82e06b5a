#pragma once
// Lights in physical units. With the fixed exposure (EV100 9.7) a sunny
// 10 000 lux directional light gives a well exposed white surface.

#include "engine/render/color.hpp"

namespace engine {

// Shines along the light entity's local −z.
struct DirectionalLight {
    Color color = Color::white();
    float illuminance = 10000.0f;  // lux
    // Only the first visible directional light with shadows enabled casts.
    bool shadows_enabled = false;
    // World units along the light's direction.
    float shadow_depth_bias = 0.02f;
    // Shadow-map texels along the surface normal.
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

// How the shadow map of a directional light covers each camera's view.
// One cascade is drawn: it spans the view from minimum_distance to
// maximum_distance, and over the last overlap_proportion of that span the
// shadows fade out so they never end in a hard edge. first_cascade_far_bound
// is where a first cascade would end if more were drawn; with one cascade
// it is kept but has no effect. Sits beside DirectionalLight on the entity;
// a shadow-casting light without it uses these defaults.
struct CascadeShadowConfig {
    unsigned num_cascades = 1;
    float minimum_distance = 0.1f;
    float maximum_distance = 150.0f;
    float first_cascade_far_bound = 5.0f;
    float overlap_proportion = 0.2f;
};

// Texels along each side of the directional shadow map.
constexpr unsigned kDirectionalShadowMapSize = 2048;

// Markers that keep a mesh out of the shadow passes.
struct NotShadowCaster {};
struct NotShadowReceiver {};

// The exposure that turns physical light units into display values.
constexpr float kExposureEv100 = 9.7f;
float exposure_scale();  // 1 / (2^EV100 × 1.2)

}  // namespace engine
