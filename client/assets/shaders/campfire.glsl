#version 330 core
// The campfire's flame cones: hot yellow at the base, red-orange and fading
// towards the tip, with tongues of light that run upwards and flicker. The
// cone's uv is (around, up); its tip sways a little. Unlit: the colour is
// light itself. params.y is the time in seconds.

#ifdef VERTEX
void main() {
    float up = a_uv.y;
    float t = params.y;
    // The higher the point, the more it sways; the base stays put.
    vec3 sway = vec3(sin(t * 3.1 + up * 4.0), 0.0, cos(t * 2.6 + up * 3.0)) * 0.05 * up * up;
    pass_vertex(a_position + sway);
}
#endif

#ifdef FRAGMENT
out vec4 o_color;

const float TAU = 6.28318530718;

void main() {
    float up = clamp(v_uv.y, 0.0, 1.0);
    float around = v_uv.x * TAU;
    float t = params.y;
    // Tongues around the cone that rise and weave; between them the flame
    // thins out, more so towards the tip.
    float weave = 0.6 * sin(t * 1.7 + up * 2.0);
    float tongues = 0.5 + 0.5 * sin(3.0 * around + weave + up * 4.0 - t * 5.0);
    float licks = 0.5 + 0.5 * sin(5.0 * around - weave * 2.0 - up * 7.0 + t * 3.3);
    float rising = 0.5 + 0.5 * sin(up * 12.0 - t * 9.0 + around * 2.0);
    float body = mix(tongues, licks, 0.35) * (0.8 + 0.2 * rising);
    float flicker = 0.85 + 0.15 * sin(t * 17.0 + around * 2.0) * sin(t * 7.3);

    vec3 core = vec3(2.4, 1.35, 0.35);   // yellow-white at the base
    vec3 mid = vec3(1.9, 0.55, 0.08);    // orange
    vec3 tip = vec3(0.9, 0.12, 0.02);    // red
    vec3 colour = up < 0.45 ? mix(core, mid, up / 0.45) : mix(mid, tip, (up - 0.45) / 0.55);
    colour *= (0.7 + 0.5 * body) * flicker;

    float fade = (1.0 - up) * smoothstep(0.0, 0.06, up + 0.02);
    float alpha = fade * smoothstep(0.15 + 0.5 * up, 0.75 + 0.2 * up, body + 0.35 * (1.0 - up));
    o_color = vec4(colour, clamp(alpha * 0.95, 0.0, 1.0));
}
#endif
