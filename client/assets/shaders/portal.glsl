#version 330 core
// Portal surface: a swirling blue vortex inside an oval, on a dark stone rim.
// The rectangle's uv runs 0..1 across and down; the oval fills it. The swirl
// turns with params.y, the time in seconds.

#ifdef VERTEX
void main() { pass_vertex(a_position); }
#endif

#ifdef FRAGMENT
out vec4 o_color;

void main() {
    vec2 p = v_uv * 2.0 - 1.0;
    float r = length(p);
    vec3 rim = vec3(0.02, 0.018, 0.03);
    if (r > 1.0) {
        o_color = vec4(rim, 1.0);
        return;
    }
    float angle = atan(p.y, p.x);
    // Arms that wind inwards as they turn.
    float swirl = 0.5 + 0.5 * sin(3.0 * angle + 9.0 * r - 2.2 * params.y);
    float glow = pow(r, 3.0);
    vec3 deep = vec3(0.01, 0.015, 0.22);
    vec3 bright = vec3(0.08, 0.22, 1.3);
    vec3 c = mix(deep, bright, 0.35 * swirl + 0.65 * glow);
    c += vec3(0.5, 0.6, 1.0) * smoothstep(0.15, 0.0, r);  // the bright eye
    c = mix(c, rim, smoothstep(0.96, 1.0, r));
    o_color = vec4(c, 1.0);
}
#endif
