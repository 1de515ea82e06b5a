/*
 * Supplies the GLSL text of the render passes as compile-time string constants. Strings that begin
 * with a #version line are whole stages; the rest are pieces to be joined behind one, with kBlocks
 * and the inputs ahead of the bodies that use their names. The standard library also holds
 * #include lines that expand_includes must replace before the text is compiled. Surfaces and sky
 * come out linear with exposure applied, bloom filters that image, tone mapping brings it into
 * display range, and gizmo lines follow. Stages share uniform names and flag numbers by text
 * alone: kShadowFragment writes F_BASE and MODE_MASK as a plain 1.
 */
#pragma once
// The renderer's own GLSL 330 programs, kept with the code that binds them.

#include <string>
#include <string_view>

namespace engine::shaders {

// Shared by every program: camera, lights and skinning blocks.
inline constexpr const char* kBlocks = R"(
layout(std140) uniform View {
    mat4 view_proj;
    mat4 view;
    vec4 camera_position;
    vec4 params;  // x: exposure, y: seconds since start-up (wrapped every hour)
    mat4 shadow_view_proj;  // world to the directional shadow map
    // x: depth bias (world), y: normal bias (world), z, w: view depths where
    // shadows start to fade and where they end
    vec4 shadow_params;
    ivec4 shadow_info;  // x: index of the shadowed directional light, −1 none
    vec4 fog_color;     // rgb linear, display-referred; a: 1 when the camera has fog
    vec4 fog_params;    // x: distance where fog starts, y: where it is full
};
const int MAX_DIRECTIONAL = 4;
const int MAX_POINT = 64;
layout(std140) uniform Lights {
    vec4 ambient;  // rgb: colour × brightness
    ivec4 counts;  // x: directional, y: point
    vec4 dir_direction[MAX_DIRECTIONAL];  // towards the light
    vec4 dir_color[MAX_DIRECTIONAL];      // rgb: colour × lux
    vec4 point_position[MAX_POINT];       // xyz, w: 1 / range²
    vec4 point_color[MAX_POINT];          // rgb: colour × candela, w: radius
};
layout(std140) uniform Joints {
    mat4 joints[128];
};
uniform mat4 u_model;
uniform mat3 u_normal_matrix;
)";

// Vertex inputs (both stages see the varyings under the same names).
inline constexpr const char* kVertexInputs = R"(
layout(location = 0) in vec3 a_position;
layout(location = 1) in vec3 a_normal;
layout(location = 2) in vec2 a_uv;
layout(location = 3) in vec4 a_color;
layout(location = 4) in uvec4 a_joints;
layout(location = 5) in vec4 a_weights;
layout(location = 6) in vec4 a_tangent;  // w = 0: the mesh has no tangents
out vec3 v_world_position;
out vec3 v_normal;
out vec2 v_uv;
out vec4 v_color;
)";

// For the vertex stage of custom materials: the plain transform of a mesh
// point given in the mesh's own space, with the varyings passed on.
inline constexpr const char* kCustomVertexLibrary = R"(
void pass_vertex(vec3 position) {
    vec4 world = u_model * vec4(position, 1.0);
    v_world_position = world.xyz;
    v_normal = normalize(u_normal_matrix * a_normal);
    v_uv = a_uv;
    v_color = a_color;
    gl_Position = view_proj * world;
}
)";

// The fragment side of the four varyings that kVertexInputs declares; the linker pairs them by
// name, so a type or name changed here must change there too. v_tangent is left out because
// pass_vertex does not write it: kStandardVertexBody and kStandardFragmentLibrary declare it as
// their own pair. Interpolation shortens normals, so v_normal has to be normalized before use:
// halfway between (1,0,0) and (0,0,1) it is (0.5,0,0.5), about 0.71 long. kShadowFragment declares
// v_uv and v_color itself, so joining this piece to it would declare them twice.
inline constexpr const char* kFragmentInputs = R"(
in vec3 v_world_position;
in vec3 v_normal;
in vec2 v_uv;
in vec4 v_color;
)";

inline constexpr const char* kStandardVertexBody = R"(
uniform int u_skinned;
// xyz in world space; w the bitangent's sign, turned over by a mirroring
// transform (the normal and tangent transform differently, so their cross
// product would flip); 0 without tangents.
out vec4 v_tangent;

void main() {
    mat4 model = u_model;
    mat3 normal_matrix = u_normal_matrix;
    if (u_skinned != 0) {
        model = a_weights.x * joints[min(a_joints.x, 127u)] + a_weights.y * joints[min(a_joints.y, 127u)] +
                a_weights.z * joints[min(a_joints.z, 127u)] + a_weights.w * joints[min(a_joints.w, 127u)];
        normal_matrix = transpose(inverse(mat3(model)));
    }
    vec4 world = model * vec4(a_position, 1.0);
    v_world_position = world.xyz;
    v_normal = normal_matrix * a_normal;
    mat3 linear = mat3(model);
    v_tangent = vec4(linear * a_tangent.xyz, determinant(linear) < 0.0 ? -a_tangent.w : a_tangent.w);
    v_uv = a_uv;
    v_color = a_color;
    gl_Position = view_proj * world;
}
)";

// The standard material's uniforms, samplers and lighting; standard_fragment()
// gives the finished colour. Material extensions get all of it and write
// their own main().
inline constexpr const char* kStandardFragmentLibrary = R"(
in vec4 v_tangent;
out vec4 o_color;

uniform vec4 u_base_color;
uniform vec4 u_emissive;
uniform vec4 u_pbr;  // perceptual roughness, metallic, reflectance, alpha cutoff
uniform int u_flags;
uniform int u_alpha_mode;

uniform sampler2D t_base;
uniform sampler2D t_emissive;
uniform sampler2D t_metallic_roughness;
uniform sampler2D t_normal;
uniform sampler2D t_occlusion;
uniform sampler2DShadow t_shadow;
uniform int u_shadow_receiver;

const float PI = 3.14159265359;
const int F_BASE = 1, F_EMISSIVE = 2, F_MR = 4, F_NORMAL = 8, F_OCCLUSION = 16, F_UNLIT = 32, F_DOUBLE = 64;
const int F_FOG = 128;
const int MODE_OPAQUE = 0, MODE_MASK = 1, MODE_BLEND = 2, MODE_PREMULTIPLIED = 3, MODE_ADD = 4, MODE_MULTIPLY = 5;

float D_GGX(float roughness, float NoH) {
    float a = NoH * roughness;
    float k = roughness / max(1.0 - NoH * NoH + a * a, 1e-7);
    return k * k * (1.0 / PI);
}
float V_SmithGGXCorrelated(float roughness, float NoV, float NoL) {
    float a2 = roughness * roughness;
    float lv = NoL * sqrt((NoV - a2 * NoV) * NoV + a2);
    float ll = NoV * sqrt((NoL - a2 * NoL) * NoL + a2);
    return 0.5 / max(lv + ll, 1e-7);
}
vec3 F_Schlick(vec3 f0, float VoH) {
    return f0 + (vec3(1.0) - f0) * pow(1.0 - VoH, 5.0);
}
float Fd_Burley(float roughness, float NoV, float NoL, float LoH) {
    float f90 = 0.5 + 2.0 * roughness * LoH * LoH;
    float ls = 1.0 + (f90 - 1.0) * pow(1.0 - NoL, 5.0);
    float vs = 1.0 + (f90 - 1.0) * pow(1.0 - NoV, 5.0);
    return ls * vs * (1.0 / PI);
}
vec3 EnvBRDFApprox(vec3 f0, float perceptual_roughness, float NoV) {
    const vec4 c0 = vec4(-1.0, -0.0275, -0.572, 0.022);
    const vec4 c1 = vec4(1.0, 0.0425, 1.04, -0.04);
    vec4 r = perceptual_roughness * c0 + c1;
    float a004 = min(r.x * r.x, exp2(-9.28 * NoV)) * r.x + r.y;
    vec2 AB = vec2(-1.04, 1.04) * a004 + r.zw;
    return f0 * AB.x + AB.y;
}

// 1 where the shadowed directional light reaches the point, 0 in its shadow.
float directional_shadow(vec3 world_position, vec3 geometric_normal, vec3 to_light) {
    if (u_shadow_receiver == 0) return 1.0;
    float view_depth = -(view * vec4(world_position, 1.0)).z;
    if (view_depth >= shadow_params.w) return 1.0;
    vec3 p = world_position + geometric_normal * shadow_params.y + to_light * shadow_params.x;
    vec4 clip = shadow_view_proj * vec4(p, 1.0);
    vec3 s = clip.xyz / clip.w * 0.5 + 0.5;
    if (s.x <= 0.0 || s.x >= 1.0 || s.y <= 0.0 || s.y >= 1.0 || s.z >= 1.0) return 1.0;
    // Four comparisons half a texel apart, each filtered by the hardware:
    // a 3 × 3 texel footprint with soft, stable edges.
    vec2 texel = 0.5 / vec2(textureSize(t_shadow, 0));
    float lit = (texture(t_shadow, vec3(s.xy + vec2(-texel.x, -texel.y), s.z)) +
                 texture(t_shadow, vec3(s.xy + vec2(texel.x, -texel.y), s.z)) +
                 texture(t_shadow, vec3(s.xy + vec2(-texel.x, texel.y), s.z)) +
                 texture(t_shadow, vec3(s.xy + vec2(texel.x, texel.y), s.z))) * 0.25;
    float fade = shadow_params.w > shadow_params.z ? clamp((view_depth - shadow_params.z) / (shadow_params.w - shadow_params.z), 0.0, 1.0) : 0.0;
    return mix(lit, 1.0, fade);
}

// Linear distance fog of the camera, on what the material finally shows:
// additive surfaces fade to nothing and multiplying ones to no change, so
// far away both leave the fog colour alone.
vec3 apply_fog(vec3 color) {
    if ((u_flags & F_FOG) == 0 || fog_color.a == 0.0) return color;
    float d = distance(camera_position.xyz, v_world_position);
    float span = fog_params.y - fog_params.x;
    float f = span > 0.0 ? clamp((d - fog_params.x) / span, 0.0, 1.0) : (d >= fog_params.x ? 1.0 : 0.0);
    vec3 far_color = u_alpha_mode == MODE_ADD ? vec3(0.0) : (u_alpha_mode == MODE_MULTIPLY ? vec3(1.0) : fog_color.rgb);
    return mix(color, far_color, f);
}

// The colour as the alpha mode's blending wants it, fogged.
vec4 finish_alpha(vec3 color, float alpha) {
    color = apply_fog(color);
    if (u_alpha_mode == MODE_ADD) return vec4(color, 0.0);
    if (u_alpha_mode == MODE_MULTIPLY) return vec4(color * alpha + vec3(1.0 - alpha), alpha);
    return vec4(color, alpha);
}

vec3 light_contribution(vec3 N, vec3 V, vec3 L, vec3 radiance, vec3 diffuse_color, vec3 f0, float roughness) {
    vec3 H = normalize(L + V);
    float NoL = clamp(dot(N, L), 0.0, 1.0);
    if (NoL <= 0.0) return vec3(0.0);
    float NoV = max(dot(N, V), 1e-4);
    float NoH = clamp(dot(N, H), 0.0, 1.0);
    float LoH = clamp(dot(L, H), 0.0, 1.0);
    vec3 specular = D_GGX(roughness, NoH) * V_SmithGGXCorrelated(roughness, NoV, NoL) * F_Schlick(f0, LoH);
    vec3 diffuse = diffuse_color * Fd_Burley(roughness, NoV, NoL, LoH);
    return (diffuse + specular) * radiance * NoL;
}

// The normal a tangent-space normal map gives the front face whose normal is
// N, as glTF defines it: x along the tangent (increasing u), y along the
// bitangent cross(N, tangent) × w, which points to decreasing v (up in the
// image), z along N. `facing` is −1 on the back of a double-sided face.
vec3 perturb_normal(vec3 N, float facing, vec3 p, vec2 uv, vec3 map) {
    vec3 T, B;
    if (v_tangent.w != 0.0) {
        T = normalize(v_tangent.xyz - N * dot(N, v_tangent.xyz));
        B = cross(N, T) * (v_tangent.w < 0.0 ? -1.0 : 1.0);
    } else {
        // No tangents on the mesh: the gradients of u and v from derivatives
        // (a cotangent frame), taken with the normal towards the viewer.
        vec3 Nv = N * facing;
        vec3 dp1 = dFdx(p), dp2 = dFdy(p);
        vec2 duv1 = dFdx(uv), duv2 = dFdy(uv);
        vec3 dp2perp = cross(dp2, Nv), dp1perp = cross(Nv, dp1);
        vec3 gu = dp2perp * duv1.x + dp1perp * duv2.x;
        vec3 gv = dp2perp * duv1.y + dp1perp * duv2.y;
        float invmax = inversesqrt(max(max(dot(gu, gu), dot(gv, gv)), 1e-20));
        T = gu * invmax;
        B = -gv * invmax;
    }
    return normalize(T * map.x + B * map.y + N * map.z);
}

vec4 standard_fragment() {
#include <standard_base>

    vec3 color;
    if ((u_flags & F_UNLIT) != 0) {
        color = base.rgb + emissive;
    } else {
#include <standard_roughness_metallic>
        float roughness = perceptual_roughness * perceptual_roughness;
#include <standard_normal>
        vec3 V = normalize(camera_position.xyz - v_world_position);
        vec3 diffuse_color = base.rgb * (1.0 - metallic);
        float reflectance = u_pbr.z;
        vec3 f0 = vec3(0.16 * reflectance * reflectance * (1.0 - metallic)) + base.rgb * metallic;
        float occlusion = 1.0;
        if ((u_flags & F_OCCLUSION) != 0) occlusion = texture(t_occlusion, v_uv).r;

        vec3 lit = vec3(0.0);
        for (int i = 0; i < counts.x && i < MAX_DIRECTIONAL; ++i) {
            vec3 L = normalize(dir_direction[i].xyz);
            float shadow = i == shadow_info.x ? directional_shadow(v_world_position, geometric_normal, L) : 1.0;
            lit += shadow * light_contribution(N, V, L, dir_color[i].rgb, diffuse_color, f0, roughness);
        }
        for (int i = 0; i < counts.y && i < MAX_POINT; ++i) {
            vec3 to_light = point_position[i].xyz - v_world_position;
            float d2 = dot(to_light, to_light);
            float f = clamp(1.0 - (d2 * point_position[i].w) * (d2 * point_position[i].w), 0.0, 1.0);
            float attenuation = f * f / max(d2, 1e-4);
            lit += light_contribution(N, V, normalize(to_light), point_color[i].rgb * attenuation, diffuse_color, f0, roughness);
        }
        float NoV = max(dot(N, V), 1e-4);
        vec3 ambient_term = (diffuse_color + EnvBRDFApprox(f0, perceptual_roughness, NoV)) * ambient.rgb * occlusion;
        color = (lit + ambient_term) * params.x + emissive;
    }

    return finish_alpha(color, base.a);
}
)";

// Steps of the standard shading that material shaders take in by name, with a
// line `#include <standard_base>` inside a function (expand_includes below),
// instead of a copy that drifts. Each declares the locals it names.

// `base` (colour × vertex colour × base texture, alpha after the alpha mode)
// and `emissive`.
inline constexpr const char* kIncludeStandardBase = R"(
    vec4 base = u_base_color * v_color;
    if ((u_flags & F_BASE) != 0) base *= texture(t_base, v_uv);
    if (u_alpha_mode == MODE_MASK) {
        if (base.a < u_pbr.w) discard;
        base.a = 1.0;
    } else if (u_alpha_mode == MODE_OPAQUE) {
        base.a = 1.0;
    }
    vec3 emissive = u_emissive.rgb;
    if ((u_flags & F_EMISSIVE) != 0) emissive *= texture(t_emissive, v_uv).rgb;
)";

// `perceptual_roughness` (clamped to 0.089..1) and `metallic`, with the
// metallic-roughness texture.
inline constexpr const char* kIncludeStandardRoughnessMetallic = R"(
    float perceptual_roughness = u_pbr.x;
    float metallic = u_pbr.y;
    if ((u_flags & F_MR) != 0) {
        vec4 mr = texture(t_metallic_roughness, v_uv);
        perceptual_roughness *= mr.g;
        metallic *= mr.b;
    }
    perceptual_roughness = clamp(perceptual_roughness, 0.089, 1.0);
)";

// The shading normal `N` (normal map applied) and `geometric_normal`, both
// turned towards the viewer on the back of a double-sided face, and `facing`.
inline constexpr const char* kIncludeStandardNormal = R"(
    vec3 N = normalize(v_normal);
    // The back of a double-sided face is lit with the front's normal reversed.
    float facing = (u_flags & F_DOUBLE) != 0 && !gl_FrontFacing ? -1.0 : 1.0;
    vec3 geometric_normal = N * facing;
    if ((u_flags & F_NORMAL) != 0)
        N = perturb_normal(N, facing, v_world_position, v_uv, texture(t_normal, v_uv).rgb * 2.0 - 1.0);
    N *= facing;
)";

// Ties the name a shader writes in its #include line to the GLSL that takes the line's place. It
// holds bare pointers and owns nothing, so both must point to text that outlives each lookup;
// string literals and the inline constants above do, as they last for the whole program. Staying a
// plain aggregate of pointers is what lets kIncludes be a constexpr table.
struct ShaderInclude {
    // Just the text between the angle brackets, without the brackets or the directive:
    // "standard_base" serves the line `#include <standard_base>`. Names need to differ from one
    // another, since nothing else in an entry tells the steps apart. Material shaders spell these
    // names too, so renaming one turns their include lines into #error lines.
    const char* name;
    // Statements rather than a function, so the step's locals land in the scope of the include
    // line and the code after it can read them. Taking the same step twice in one scope therefore
    // declares its locals twice and fails to compile. The text runs over several lines where the
    // directive took one: the base step has ten lines of GLSL, which would shift the compiler's
    // line numbers for everything below it unless a #line directive sets them back. The base step
    // may also discard, which ties it to fragment stages.
    const char* source;
};
// The steps do not stand alone: they read uniforms, samplers and F_ and MODE_ constants from
// kStandardFragmentLibrary and varyings from kFragmentInputs, and the normal step calls
// perturb_normal, so all of these must be declared above the include line. The order of entries
// does not set the order of shading; the shader's include lines do. standard_fragment() takes the
// base first, so masked texels are dropped before any lighting, and the other two only when lit.
// Example for the roughness step: 0.5 times a texture value of 0.1 is 0.05, raised to 0.089, which
// standard_fragment() squares to about 0.0079.
inline constexpr ShaderInclude kIncludes[] = {
    {"standard_base", kIncludeStandardBase},
    {"standard_roughness_metallic", kIncludeStandardRoughnessMetallic},
    {"standard_normal", kIncludeStandardNormal},
};

// `source` with every line `#include <name>` replaced by the step of that
// name; an unknown name becomes an #error line, so the compiler names it.
// With `keep_line_numbers`, a #line after each step keeps the compiler's
// line numbers those of the source.
std::string expand_includes(std::string_view source, bool keep_line_numbers);

// Kept apart from kStandardFragmentLibrary because a stage may define main() once: a material
// extension brings its own, and adding this one as well would fail to build. It must follow the
// library, which declares o_color and standard_fragment(). The value written is linear, can exceed
// 1 and has its fog applied already, so an extension that alters the result afterwards alters the
// fogged colour. Its alpha depends on the mode: additive writes 0, while multiply moves the colour
// towards 1, so without fog 0.2 at alpha 0.5 becomes 0.2 × 0.5 + 0.5 = 0.6.
inline constexpr const char* kStandardFragmentMain = R"(
void main() {
    o_color = standard_fragment();
}
)";

// Makes one triangle that covers the target from gl_VertexID alone, with no vertex attributes; the
// draw must be three vertices starting at 0. IDs 0, 1 and 2 give p = (0,0), (2,0) and (0,2), hence
// clip positions (-1,-1), (3,-1) and (-1,3). Clipping cuts this to the viewport, across which v_uv
// runs from 0 to 1. Two triangles would meet along a diagonal, where pixel quads are shaded twice.
// Depth lands mid-range, not at the far plane, so with depth testing on, nearer geometry would
// hide the pass. The tone mapping and bloom fragment stages declare the matching v_uv.
inline constexpr const char* kFullscreenVertex = R"(#version 330 core
out vec2 v_uv;
void main() {
    vec2 p = vec2(float((gl_VertexID << 1) & 2), float(gl_VertexID & 2));
    v_uv = p;
    gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);
}
)";

// Must match engine::tonemap() on the CPU.
inline constexpr const char* kTonemapFragment = R"(#version 330 core
in vec2 v_uv;
uniform sampler2D t_hdr;
uniform int u_encode_srgb;
out vec4 o_color;

const float KNEE = 0.6;
float shoulder(float x) {
    x = max(x, 0.0);
    if (x <= KNEE) return x;
    float s = 1.0 - KNEE;
    return KNEE + s * (1.0 - exp(-(x - KNEE) / s));
}
float encode(float c) {
    return c <= 0.0031308 ? c * 12.92 : 1.055 * pow(c, 1.0 / 2.4) - 0.055;
}
void main() {
    vec4 hdr = texelFetch(t_hdr, ivec2(gl_FragCoord.xy), 0);
    vec3 c = vec3(shoulder(hdr.r), shoulder(hdr.g), shoulder(hdr.b));
    if (u_encode_srgb != 0) c = vec3(encode(c.r), encode(c.g), encode(c.b));
    o_color = vec4(c, clamp(hdr.a, 0.0, 1.0));
}
)";

// Depth only, for the shadow map; masked materials keep their holes.
inline constexpr const char* kShadowFragment = R"(
in vec2 v_uv;
in vec4 v_color;
uniform vec4 u_base_color;
uniform vec4 u_pbr;
uniform int u_flags;
uniform int u_alpha_mode;
uniform sampler2D t_base;
void main() {
    if (u_alpha_mode == 1) {
        float a = u_base_color.a * v_color.a;
        if ((u_flags & 1) != 0) a *= texture(t_base, v_uv).a;
        if (a < u_pbr.w) discard;
    }
}
)";

// The sky: a full-screen triangle on the far plane, so whatever was drawn
// before stays in front of it.
inline constexpr const char* kSkyboxVertex = R"(#version 330 core
uniform mat4 u_inverse_view_proj;
out vec3 v_direction;
void main() {
    vec2 p = vec2(float((gl_VertexID << 1) & 2), float(gl_VertexID & 2)) * 2.0 - 1.0;
    vec4 near = u_inverse_view_proj * vec4(p, -1.0, 1.0);
    vec4 far = u_inverse_view_proj * vec4(p, 1.0, 1.0);
    v_direction = far.xyz / far.w - near.xyz / near.w;
    gl_Position = vec4(p, 1.0, 1.0);
}
)";
// Looks the sky up by direction alone, so the camera's position does not shift it. v_direction
// runs from the near to the far plane through the pixel and its length varies over the screen,
// hence the normalize; u_sky_from_world then turns it into the cube map's own axes. The vertex
// stage sets z equal to w, a depth of exactly 1, so over a depth buffer cleared to 1 the test must
// accept equal values or no sky appears. The colour stays linear and may exceed 1, and the alpha
// of 1 marks the pixel opaque, which kTonemapFragment carries on to its output.
inline constexpr const char* kSkyboxFragment = R"(#version 330 core
in vec3 v_direction;
uniform samplerCube t_sky;
uniform mat3 u_sky_from_world;
uniform float u_scale;  // brightness × exposure
out vec4 o_color;
void main() {
    o_color = vec4(texture(t_sky, u_sky_from_world * normalize(v_direction)).rgb * u_scale, 1.0);
}
)";

// Bloom, down the chain: a 13-tap filter that keeps wide highlights round.
// The first pass reads the camera's part of the HDR image, applies the
// threshold and weights each tap group by its brightness so single hot
// pixels do not flicker.
inline constexpr const char* kBloomDownsampleFragment = R"(#version 330 core
in vec2 v_uv;
uniform sampler2D t_source;
uniform vec4 u_source_rect;  // uv offset and scale of the region read
uniform int u_first;
uniform float u_step;        // source texels per tap step (more when the first mip is much smaller)
uniform vec4 u_threshold;    // x: threshold, y: knee, z: 1 / (4 knee), w: use it
out vec4 o_color;

vec3 soft_threshold(vec3 c) {
    float brightness = max(c.r, max(c.g, c.b));
    float soft = clamp(brightness - u_threshold.x + u_threshold.y, 0.0, 2.0 * u_threshold.y);
    soft = soft * soft * u_threshold.z;
    float contribution = max(soft, brightness - u_threshold.x) / max(brightness, 1e-5);
    return c * contribution;
}
float karis(vec3 c) {
    float luma = dot(c, vec3(0.2126, 0.7152, 0.0722));
    return 1.0 / (1.0 + luma);
}
vec3 tap(vec2 uv) {
    vec3 c = texture(t_source, u_source_rect.xy + clamp(uv, 0.0, 1.0) * u_source_rect.zw).rgb;
    return max(c, vec3(0.0));
}
void main() {
    vec2 t = u_step / vec2(textureSize(t_source, 0)) / u_source_rect.zw;
    vec2 uv = v_uv;
    vec3 a = tap(uv + t * vec2(-2, 2)), b = tap(uv + t * vec2(0, 2)), c = tap(uv + t * vec2(2, 2));
    vec3 d = tap(uv + t * vec2(-2, 0)), e = tap(uv), f = tap(uv + t * vec2(2, 0));
    vec3 g = tap(uv + t * vec2(-2, -2)), h = tap(uv + t * vec2(0, -2)), i = tap(uv + t * vec2(2, -2));
    vec3 j = tap(uv + t * vec2(-1, 1)), k = tap(uv + t * vec2(1, 1));
    vec3 l = tap(uv + t * vec2(-1, -1)), m = tap(uv + t * vec2(1, -1));
    vec3 result;
    if (u_first != 0) {
        vec3 g0 = (a + b + d + e) * 0.25, g1 = (b + c + e + f) * 0.25;
        vec3 g2 = (d + e + g + h) * 0.25, g3 = (e + f + h + i) * 0.25;
        vec3 g4 = (j + k + l + m) * 0.25;
        float w0 = karis(g0), w1 = karis(g1), w2 = karis(g2), w3 = karis(g3), w4 = karis(g4);
        result = (g0 * w0 * 0.125 + g1 * w1 * 0.125 + g2 * w2 * 0.125 + g3 * w3 * 0.125 + g4 * w4 * 0.5) /
                 (w0 * 0.125 + w1 * 0.125 + w2 * 0.125 + w3 * 0.125 + w4 * 0.5);
        if (u_threshold.w != 0.0) result = soft_threshold(result);
    } else {
        result = e * 0.125 + (a + c + g + i) * 0.03125 + (b + d + f + h) * 0.0625 + (j + k + l + m) * 0.125;
    }
    o_color = vec4(result, 1.0);
}
)";

// Bloom, up the chain: a 3 × 3 tent filter, blended into the larger mip (or
// the image) with the blend constant the pass sets.
inline constexpr const char* kBloomUpsampleFragment = R"(#version 330 core
in vec2 v_uv;
uniform sampler2D t_source;
uniform vec2 u_radius;  // in source texels, along x and y
out vec4 o_color;
void main() {
    vec2 t = u_radius / vec2(textureSize(t_source, 0));
    vec3 s = texture(t_source, v_uv).rgb * 4.0;
    s += (texture(t_source, v_uv + vec2(-t.x, 0)).rgb + texture(t_source, v_uv + vec2(t.x, 0)).rgb +
          texture(t_source, v_uv + vec2(0, -t.y)).rgb + texture(t_source, v_uv + vec2(0, t.y)).rgb) * 2.0;
    s += texture(t_source, v_uv + vec2(-t.x, -t.y)).rgb + texture(t_source, v_uv + vec2(t.x, -t.y)).rgb +
         texture(t_source, v_uv + vec2(-t.x, t.y)).rgb + texture(t_source, v_uv + vec2(t.x, t.y)).rgb;
    o_color = vec4(s / 16.0, 1.0);
}
)";

// Gizmo lines, after tone mapping: they show exactly their colour.
inline constexpr const char* kGizmoVertex = R"(#version 330 core
layout(location = 0) in vec3 a_position;
layout(location = 1) in vec4 a_color;
uniform mat4 u_view_proj;
out vec4 v_color;
void main() {
    v_color = a_color;
    gl_Position = u_view_proj * vec4(a_position, 1.0);
}
)";
// Clamps before encoding because no shoulder curve has brought the colour into 0 to 1, as it has
// in kTonemapFragment. Skipping that curve is what keeps the colour exact: a channel of 0.7 stays
// 0.7 here, while tone mapping would lower it to about 0.69. u_encode_srgb must be 0 when the
// target encodes to sRGB on write, or the curve is applied twice: 0.5 becomes about 0.74 once and
// 0.87 twice. With it at 0 the colour goes out unclamped. Alpha is passed on unencoded, since it
// is a blend weight and not a colour.
inline constexpr const char* kGizmoFragment = R"(#version 330 core
in vec4 v_color;
uniform int u_encode_srgb;
out vec4 o_color;
float encode(float c) {
    c = clamp(c, 0.0, 1.0);
    return c <= 0.0031308 ? c * 12.92 : 1.055 * pow(c, 1.0 / 2.4) - 0.055;
}
void main() {
    vec3 c = v_color.rgb;
    if (u_encode_srgb != 0) c = vec3(encode(c.r), encode(c.g), encode(c.b));
    o_color = vec4(c, v_color.a);
}
)";

}  // namespace engine::shaders
