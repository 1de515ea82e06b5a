#version 330 core
// The water surface: the water image tinted by the material colour, whose
// alpha is the water's opacity; lit like the ground by the ambient and the
// directional lights, with a small glint of each light on top. The mesh's uv
// is world (x, z) / 7, so the image repeats across the sea.

layout(std140) uniform Material {
    vec4 water_color;  // rgb tint, a opacity
};
uniform sampler2D water_texture;

#ifdef VERTEX
void main() { pass_vertex(a_position); }
#endif

#ifdef FRAGMENT
out vec4 o_color;

const float INV_PI = 0.31830988618;

void main() {
    vec4 texel = texture(water_texture, v_uv);
    vec3 albedo = texel.rgb * water_color.rgb;
    vec3 N = normalize(v_normal);
    vec3 V = normalize(camera_position.xyz - v_world_position);

    vec3 diffuse = ambient.rgb;
    vec3 glint = vec3(0.0);
    for (int i = 0; i < counts.x && i < MAX_DIRECTIONAL; ++i) {
        vec3 L = normalize(dir_direction[i].xyz);
        float NoL = max(dot(N, L), 0.0);
        diffuse += dir_color[i].rgb * NoL * INV_PI;
        vec3 H = normalize(L + V);
        glint += dir_color[i].rgb * pow(max(dot(N, H), 0.0), 96.0) * 0.04 * NoL;
    }
    // Grazing views reflect more and show less of what lies beneath.
    float fresnel = pow(1.0 - max(dot(N, V), 0.0), 5.0);
    float alpha = clamp(water_color.a * texel.a + 0.4 * fresnel, 0.0, 1.0);
    o_color = vec4((albedo * diffuse + glint) * params.x, alpha);
}
#endif
