#version 330 core
// The gallery's see-through portal surfaces (a cylinder, a sphere): a blue
// swirl that drifts over the surface, brightest where it is seen edge-on.
// Both sides are drawn; the back side uses the turned-around normal.
// params.y is the time in seconds.

#ifdef VERTEX
void main() { pass_vertex(a_position); }
#endif

#ifdef FRAGMENT
out vec4 o_color;

const float TAU = 6.28318530718;

void main() {
    float t = params.y;
    vec3 n = normalize(v_normal);
    if (!gl_FrontFacing) n = -n;
    vec3 to_eye = normalize(camera_position.xyz - v_world_position);
    float edge = pow(1.0 - abs(dot(n, to_eye)), 2.0);

    float swirl = 0.5 + 0.5 * sin(v_uv.x * TAU * 4.0 + v_uv.y * 10.0 - t * 1.7);
    float bands = 0.5 + 0.5 * sin(v_uv.y * 18.0 + t * 2.3 + swirl * 3.0);
    vec3 deep = vec3(0.02, 0.05, 0.45);
    vec3 bright = vec3(0.25, 0.55, 2.2);
    vec3 colour = mix(deep, bright, clamp(0.45 * swirl + 0.35 * bands + 0.6 * edge, 0.0, 1.0));
    float alpha = clamp(0.35 + 0.3 * swirl * bands + 0.5 * edge, 0.0, 0.9);
    o_color = vec4(colour, alpha);
}
#endif
