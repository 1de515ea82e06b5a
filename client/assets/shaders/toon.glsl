// Toon shading: the standard material's colour, textures and alpha, lit in a
// few flat bands with one hard-edged highlight instead of a smooth gradient.
//
// Fragment stage only. It follows the standard material's fragment library
// (its uniforms, samplers, lights and helpers, and o_color) and runs on the
// standard vertex stage; its colour, alpha, roughness and normal are the
// standard shading's own steps, taken in with #include.

// Light that reaches a surface (N·L times shadow), stepped into bands: the
// lit side, a half-tone, the turning edge and the side in shade.
float toon_band(float light) {
    if (light > 0.6) return 1.0;
    if (light > 0.3) return 0.6;
    if (light > 0.05) return 0.3;
    return 0.0;
}

// A small highlight with a hard edge; glossier surfaces get a smaller, brighter one.
float toon_highlight(vec3 N, vec3 V, vec3 L, float perceptual_roughness) {
    vec3 H = normalize(L + V);
    float gloss = exp2(10.0 * (1.0 - perceptual_roughness) + 1.0);
    return pow(max(dot(N, H), 0.0), gloss) > 0.5 ? 1.0 - perceptual_roughness : 0.0;
}

void main() {
    #include <standard_base>
    if ((u_flags & F_UNLIT) != 0) {
        o_color = finish_alpha(base.rgb + emissive, base.a);
        return;
    }

    #include <standard_roughness_metallic>
    #include <standard_normal>
    vec3 V = normalize(camera_position.xyz - v_world_position);
    vec3 diffuse_color = base.rgb * (1.0 - metallic);
    vec3 highlight_color = mix(vec3(1.0), base.rgb, metallic);
    float occlusion = (u_flags & F_OCCLUSION) != 0 ? texture(t_occlusion, v_uv).r : 1.0;

    // Bands of the Lambert term, at the brightness the standard shading gives a lit face.
    vec3 lit = vec3(0.0);
    for (int i = 0; i < counts.x && i < MAX_DIRECTIONAL; ++i) {
        vec3 L = normalize(dir_direction[i].xyz);
        float shadow = i == shadow_info.x ? directional_shadow(v_world_position, geometric_normal, L) : 1.0;
        float band = toon_band(max(dot(N, L), 0.0) * shadow);
        lit += dir_color[i].rgb * (band * diffuse_color / PI + band * toon_highlight(N, V, L, perceptual_roughness) *
                                                                   highlight_color * 0.25);
    }
    for (int i = 0; i < counts.y && i < MAX_POINT; ++i) {
        vec3 to_light = point_position[i].xyz - v_world_position;
        float d2 = dot(to_light, to_light);
        float f = clamp(1.0 - (d2 * point_position[i].w) * (d2 * point_position[i].w), 0.0, 1.0);
        float attenuation = f * f / max(d2, 1e-4);
        vec3 L = normalize(to_light);
        float band = toon_band(max(dot(N, L), 0.0));
        lit += point_color[i].rgb * attenuation *
               (band * diffuse_color / PI + band * toon_highlight(N, V, L, perceptual_roughness) * highlight_color * 0.25);
    }
    vec3 color = (lit + diffuse_color * ambient.rgb * occlusion) * params.x + emissive;
    o_color = finish_alpha(color, base.a);
}
