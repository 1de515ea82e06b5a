/*
 * Draws a RenderFrame with OpenGL: per camera it fills a shadow map, renders opaque draws, sky and
 * transparent draws into a floating-point image, adds bloom, tone maps the result into the window
 * or an image, and puts gizmo lines on top. Renderer::create builds the fixed programs and buffers
 * and must succeed before anything else; it needs a current GL context, as do all later calls.
 * Meshes, images, materials and programs are uploaded on first use into caches in Impl, keyed by
 * address or source and refreshed when a revision changes. Renderer::render first turns the
 * frame's items into checked Prepared records, then replays them for each camera, sharing one View
 * uniform buffer and one shadow map that are rewritten per camera.
 */
#include "engine/render/renderer.hpp"

#include "engine/render/shaders.hpp"

#include <epoxy/gl.h>
#include <fmt/format.h>
#include <spdlog/spdlog.h>
#include <glm/gtc/type_ptr.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstring>
#include <string>
#include <unordered_map>

namespace engine {

// Weight with which one bloom mip is blended into the next larger one, or mip 0 into the image.
// Intensity plus a boost that grows with the mip, cut off by a high-pass ramp. With intensity 0.2,
// boost 0.5, curvature 0.5, high pass 1 and energy conserving, mip 2 of max 4 gives t = 0.5, boost
// (1 - 0.5^2) * 0.5 = 0.375, times 0.8 = 0.3, so the result is 0.5.
float bloom_blend_factor(const Bloom& bloom, float mip, float max_mip) {
    // Position in the chain from 0 (largest mip) to 1 (smallest). A chain with a single level has
    // max_mip 0 and would otherwise divide by zero.
    const float t = max_mip > 0.0f ? mip / max_mip : 0.0f;
    // The widest mips get the boost, shaped by the curvature.
    const float curvature = std::min(bloom.low_frequency_boost_curvature, 0.9999f);
    // At t = 0 the power is 1 and the boost vanishes; at t = 1 it is 0 and the full boost applies.
    // The cap on curvature keeps the divisor above zero and the exponent finite.
    float boost = (1.0f - std::pow(1.0f - t, 1.0f / (1.0f - curvature))) * bloom.low_frequency_boost;
    if (bloom.composite_mode == BloomCompositeMode::EnergyConserving) boost *= 1.0f - bloom.intensity;
    const float hp = bloom.high_pass_frequency > 0.0f ? bloom.high_pass_frequency : 1e-6f;
    const float high_pass = 1.0f - std::clamp((t - hp) / hp, 0.0f, 1.0f);
    return std::clamp((bloom.intensity + boost) * high_pass, 0.0f, 1.0f);
}

// Factor from scene luminance to the range the HDR image stores: an EV100 of 3 would give 1 / (8 *
// 1.2), about 0.104. The meshes get it through the View block and the sky through its own uniform,
// so both have to use this one function to stay equally bright.
float exposure_scale() { return 1.0f / (std::exp2(kExposureEv100) * 1.2f); }

// Works on each channel alone: values up to the knee pass unchanged, brighter ones bend towards 1
// without reaching it in exact arithmetic. The exponential starts with slope 1 at the knee, so
// there is no visible crease. An input of 1.0 gives 0.6 + 0.4 * (1 - e^-1), about 0.853, and
// negative input becomes 0.
glm::vec3 tonemap(glm::vec3 c) {
    constexpr float knee = 0.6f;
    auto shoulder = [](float x) {
        x = std::max(x, 0.0f);
        if (x <= knee) return x;
        const float s = 1.0f - knee;
        return knee + s * (1.0f - std::exp(-(x - knee) / s));
    };
    return {shoulder(c.r), shoulder(c.g), shoulder(c.b)};
}

namespace {

// These limits size the arrays of the uniform blocks, which are copied to the GPU byte for byte.
// The shader's block declarations have to use the same lengths, or fields after the first array
// are read from the wrong offset.
constexpr int kMaxDirectional = 4;
constexpr int kMaxPoint = 64;
constexpr int kMaxJoints = 128;
constexpr GLuint kViewBinding = 0, kLightsBinding = 1, kJointsBinding = 2, kMaterialBinding = 3;

// Copied raw into the View uniform buffer. It consists of mat4, vec4 and ivec4 members alone, so
// the C++ layout equals std140 without padding; a vec3 or float member would break that match. The
// order of the fields is part of the contract with the shaders.
struct ViewBlock {
    glm::mat4 view_proj;
    glm::mat4 view;
    glm::vec4 camera_position;
    // x is the exposure scale, the rest is zero.
    glm::vec4 params;
    glm::mat4 shadow_view_proj;
    // Depth bias, normal bias already scaled to world units, the distance where the overlap
    // stretch begins, and the distance where shadows end.
    glm::vec4 shadow_params;
    // x is the index of the shadow-casting light in the Lights block, or -1 when this view has no
    // shadows.
    glm::ivec4 shadow_info;
};
// GL 3.3 guarantees sixteen texture units to a fragment shader, so this is the last one that can
// be relied on. Material textures stop before it.
constexpr GLenum kShadowUnit = 15;  // out of the way of material textures

// The passes timed for the diagnostics, in the order they run.
enum Pass : std::size_t {
    kShadowPass,
    kOpaquePass,
    kSkyboxPass,
    kTransparentPass,
    kBloomPass,
    kTonemapPass,
    kGizmoPass,
    kOverlayPass,
    // Serves as array length and also as the value of open_pass that means no pass is running.
    kPassCount
};
// Indexed by Pass, so the names have to stay in the order of the enumerators.
constexpr const char* kPassPaths[kPassCount] = {
    "render/shadow_pass", "render/main_opaque_pass", "render/skybox", "render/main_transparent_pass",
    "render/bloom",       "render/tonemapping",      "render/gizmos", "render/overlay"};
// Raw std140 data like ViewBlock. counts.x and counts.y say how many directional and point entries
// are filled. dir_direction points towards the light, point_position.w holds 1 / range^2 and
// point_color.w the light's radius.
struct LightsBlock {
    glm::vec4 ambient;
    glm::ivec4 counts;
    glm::vec4 dir_direction[kMaxDirectional];
    glm::vec4 dir_color[kMaxDirectional];
    glm::vec4 point_position[kMaxPoint];
    glm::vec4 point_color[kMaxPoint];
};

// One interleaved vertex as it lies in the vertex buffer. The attribute pointers set in Impl::mesh
// take their offsets from here, at locations 0 to 5 in field order; joints are fed as integers,
// the others as floats.
struct Vertex {
    glm::vec3 position;
    glm::vec3 normal;
    glm::vec2 uv;
    glm::vec4 color;
    glm::u16vec4 joints;
    glm::vec4 weights;
};

// The compiler's complaint goes to `error` when given, else to the log.
void report(std::string* error, const std::string& message) {
    // Several messages are joined with "; ", so a material whose vertex and fragment stage both
    // fail yields one combined line.
    if (error != nullptr) {
        if (!error->empty()) error->append("; ");
        error->append(message);
    } else {
        spdlog::error("render: {}", message);
    }
}

// Returns the shader object, which the caller must delete, or 0 after the driver's log has been
// passed to report.
GLuint compile_stage(GLenum type, std::string_view source, std::string_view name, std::string* error) {
    const GLuint shader = glCreateShader(type);
    const char* text = source.data();
    // The length is handed over explicitly because a string_view need not end in a zero byte.
    const auto length = static_cast<GLint>(source.size());
    glShaderSource(shader, 1, &text, &length);
    glCompileShader(shader);
    GLint ok = GL_FALSE;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (ok != GL_TRUE) {
        GLint log_length = 0;
        glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &log_length);
        // The reported length includes the terminating zero and can be 0 when the driver has no
        // log. Keeping at least one byte means the buffer exists and c_str() ends properly either
        // way.
        std::string log(static_cast<std::size_t>(std::max(log_length, 1)), '\0');
        glGetShaderInfoLog(shader, log_length, nullptr, log.data());
        report(error, fmt::format("{} {} shader does not compile: {}", name,
                                  type == GL_VERTEX_SHADER ? "vertex" : "fragment", log.c_str()));
        glDeleteShader(shader);
        return 0;
    }
    return shader;
}

// One NaN or infinity in a transform would spread through inverses, bounds and sorting, so whole
// matrices are checked before use.
bool finite(const glm::mat4& m) {
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
            if (!std::isfinite(m[c][r])) return false;
    return true;
}

// There is no default label, so a compiler that warns about unhandled enumerators points here when
// a topology is added. Triangle lists leave the switch and take the last return.
GLenum gl_mode(PrimitiveTopology t) {
    switch (t) {
        case PrimitiveTopology::LineList:
            return GL_LINES;
        case PrimitiveTopology::LineStrip:
            return GL_LINE_STRIP;
        case PrimitiveTopology::LineLoop:
            return GL_LINE_LOOP;
        case PrimitiveTopology::PointList:
            return GL_POINTS;
        case PrimitiveTopology::TriangleList:
            break;
    }
    return GL_TRIANGLES;
}

// Cache entry for one Mesh, keyed by its address. A non-zero vao means the entry has been
// processed before; together with valid == false it marks a mesh that was looked at and rejected,
// which spares a repeated warning every frame.
struct GpuMesh {
    glm::vec3 bounds_min{0.0f}, bounds_max{0.0f};  // of the positions, local space
    // Weak, so the cache does not keep a mesh alive. It also reveals when an address has been
    // reused by a different mesh.
    std::weak_ptr<Mesh> owner;
    std::uint64_t revision = 0;
    GLuint vao = 0, vbo = 0, ibo = 0;
    GLsizei count = 0;
    bool indexed = false;
    GLenum mode = GL_TRIANGLES;
    bool valid = false;
};

// Cache entry for one Image, with the same owner and revision scheme as GpuMesh. fbo is non-zero
// for render targets that have been set up; the rest is used for sampling.
struct GpuImage {
    std::weak_ptr<Image> owner;
    std::uint64_t revision = 0;
    glm::uvec2 size{0};
    GLuint texture = 0;
    GLenum target = GL_TEXTURE_2D;  // or GL_TEXTURE_CUBE_MAP
    GLuint fbo = 0;                 // render targets
    bool valid = false;
};

// Index i of textures, fbos and sizes describes the same mip. Separate textures instead of levels
// of one let a pass read mip i - 1 while writing mip i without a feedback loop.
struct BloomChain {
    glm::uvec2 mip0{0};
    std::uint32_t levels = 0;
    std::vector<GLuint> textures, fbos;
    std::vector<glm::uvec2> sizes;
};

// The floating-point image a camera draws into before tone mapping. Cameras that share a target
// share this too, each within its own viewport. Depth is a renderbuffer because no pass samples
// it.
struct HdrTarget {
    glm::uvec2 size{0};
    GLuint fbo = 0, color = 0, depth = 0;
};

}  // namespace

namespace {
// Compiles and links a program, returning 0 on failure with nothing left allocated. Both stages
// are compiled before either result is tested, so one attempt reports the errors of both.
GLuint build_program(std::string_view vertex_source, std::string_view fragment_source, std::string_view name,
                     std::string* error) {
    const GLuint vs = compile_stage(GL_VERTEX_SHADER, vertex_source, name, error);
    const GLuint fs = compile_stage(GL_FRAGMENT_SHADER, fragment_source, name, error);
    if (vs == 0 || fs == 0) {
        if (vs != 0) glDeleteShader(vs);
        if (fs != 0) glDeleteShader(fs);
        return 0;
    }
    const GLuint program = glCreateProgram();
    glAttachShader(program, vs);
    glAttachShader(program, fs);
    glLinkProgram(program);
    // Attached shaders are just marked for deletion here; GL frees them together with the program.
    glDeleteShader(vs);
    glDeleteShader(fs);
    GLint ok = GL_FALSE;
    glGetProgramiv(program, GL_LINK_STATUS, &ok);
    if (ok != GL_TRUE) {
        GLint log_length = 0;
        glGetProgramiv(program, GL_INFO_LOG_LENGTH, &log_length);
        std::string log(static_cast<std::size_t>(std::max(log_length, 1)), '\0');
        glGetProgramInfoLog(program, log_length, nullptr, log.data());
        report(error, fmt::format("{} program does not link: {}", name, log.c_str()));
        glDeleteProgram(program);
        return 0;
    }
    return program;
}
}  // namespace

// Passing no error string sends failures to the log. The caller owns the returned program, and 0
// means it could not be built.
unsigned build_gl_program(std::string_view vertex_source, std::string_view fragment_source, std::string_view name) {
    return build_program(vertex_source, fragment_source, name, nullptr);
}

namespace {
// A program and the uniform locations used per draw. Location -1 stands for a uniform the shader
// does not use; GL ignores writes to it, so callers set uniforms without testing.
struct ProgramInfo {
    GLuint id = 0;
    GLint model = -1, normal_matrix = -1, skinned = -1, base_color = -1, emissive = -1, pbr = -1, flags = -1,
          alpha_mode = -1, shadow_receiver = -1;
};

// Binds the shared blocks and the standard samplers of a freshly linked program.
ProgramInfo describe_program(GLuint p) {
    ProgramInfo info;
    info.id = p;
    // GLSL 3.30 has no binding qualifier for blocks, so the numbers are assigned after linking.
    const std::pair<const char*, GLuint> blocks[] = {
        {"View", kViewBinding}, {"Lights", kLightsBinding}, {"Joints", kJointsBinding}, {"Material", kMaterialBinding}};
    for (const auto& [name, binding] : blocks) {
        const GLuint index = glGetUniformBlockIndex(p, name);
        // A block the shader never uses is not active and has no index; it is passed over.
        if (index != GL_INVALID_INDEX) glUniformBlockBinding(p, index, binding);
    }
    // glUniform calls act on the current program, so it is made current for the sampler setup and
    // released afterwards.
    glUseProgram(p);
    const char* samplers[] = {"t_base", "t_emissive", "t_metallic_roughness", "t_normal", "t_occlusion"};
    // Sampler i reads unit i. The same order holds in Prepared::textures and in bits 0 to 4 of its
    // flags, so a change here has to be made in all three places.
    for (int i = 0; i < 5; ++i) glUniform1i(glGetUniformLocation(p, samplers[i]), i);
    info.model = glGetUniformLocation(p, "u_model");
    info.normal_matrix = glGetUniformLocation(p, "u_normal_matrix");
    info.skinned = glGetUniformLocation(p, "u_skinned");
    info.base_color = glGetUniformLocation(p, "u_base_color");
    info.emissive = glGetUniformLocation(p, "u_emissive");
    info.pbr = glGetUniformLocation(p, "u_pbr");
    info.flags = glGetUniformLocation(p, "u_flags");
    info.alpha_mode = glGetUniformLocation(p, "u_alpha_mode");
    info.shadow_receiver = glGetUniformLocation(p, "u_shadow_receiver");
    // A depth-comparing sampler may not share a unit with an ordinary one when drawing, so it gets
    // a unit of its own.
    glUniform1i(glGetUniformLocation(p, "t_shadow"), static_cast<GLint>(kShadowUnit));
    glUseProgram(0);
    return info;
}

// A material's own source without its #version line (the prelude has one).
std::string without_version(std::string_view source) {
    // Looks for the directive after leading blanks alone; one that follows a comment is not
    // recognised. "#version 330\nvoid main..." becomes "\nvoid main...", and a source that is
    // nothing but a version line becomes a single newline.
    std::size_t i = 0;
    while (i < source.size() && (source[i] == ' ' || source[i] == '\t' || source[i] == '\r' || source[i] == '\n')) ++i;
    if (source.substr(i, 8) == "#version") {
        const std::size_t eol = source.find('\n', i);
        // Keep the line count so the compiler's line numbers match the file.
        std::string out = "\n";
        if (eol != std::string_view::npos) out.append(source.substr(eol + 1));
        return out;
    }
    return std::string(source);
}

// GLSL demands that the version directive come before other code, so each assembled source starts
// with this.
constexpr const char* kVersion = "#version 330 core\n";

// Used by the standard, shadow and extended material programs alike, so they share the same vertex
// inputs, transforms and skinning.
std::string standard_vertex_source() {
    return std::string(kVersion) + shaders::kBlocks + shaders::kVertexInputs + shaders::kStandardVertexBody;
}

// Cache entry for a custom or extended material. owner is a weak_ptr<void> because both kinds live
// in one map.
struct GpuMaterial {
    std::weak_ptr<void> owner;
    std::uint64_t revision = ~std::uint64_t{0};
    // Points at an entry owned by Impl::programs, possibly shared with other materials, so it is
    // not deleted along with this one.
    const ProgramInfo* program = nullptr;  // null: the shader does not build
    GLuint ubo = 0;
};

GLint gl_address_mode(ImageAddressMode m) {
    switch (m) {
        case ImageAddressMode::Repeat:
            return GL_REPEAT;
        case ImageAddressMode::MirrorRepeat:
            return GL_MIRRORED_REPEAT;
        case ImageAddressMode::ClampToBorder:
            return GL_CLAMP_TO_BORDER;
        case ImageAddressMode::ClampToEdge:
            break;
    }
    return GL_CLAMP_TO_EDGE;
}

// Without mips a mipmapping filter must not be chosen: the texture would count as incomplete and
// sample as black. With mips, Linear within a level and Nearest between levels gives
// GL_LINEAR_MIPMAP_NEAREST.
GLint gl_min_filter(const ImageSampler& s, bool mip) {
    const bool linear = s.min_filter == ImageFilterMode::Linear;
    if (!mip) return linear ? GL_LINEAR : GL_NEAREST;
    if (s.mipmap_filter == ImageFilterMode::Linear) return linear ? GL_LINEAR_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_LINEAR;
    return linear ? GL_LINEAR_MIPMAP_NEAREST : GL_NEAREST_MIPMAP_NEAREST;
}

// NaN level-of-detail clamps would make equal settings compare unequal (and
// a sampler object per frame); they fall back to the defaults.
ImageSampler sanitized(ImageSampler s) {
    const ImageSampler defaults;
    if (std::isnan(s.lod_min_clamp)) s.lod_min_clamp = defaults.lod_min_clamp;
    if (std::isnan(s.lod_max_clamp)) s.lod_max_clamp = defaults.lod_max_clamp;
    return s;
}

// Every sampler setting through one setter pair, so a texture's own
// parameters and a sampler object say the same. `max_anisotropy` is the
// driver's limit, 0 without anisotropic filtering.
template <class SetInt, class SetFloat>
void apply_sampler(const ImageSampler& raw, bool mip, float max_anisotropy, SetInt seti, SetFloat setf) {
    const ImageSampler s = sanitized(raw);
    seti(GL_TEXTURE_MIN_FILTER, gl_min_filter(s, mip));
    seti(GL_TEXTURE_MAG_FILTER, s.mag_filter == ImageFilterMode::Linear ? GL_LINEAR : GL_NEAREST);
    seti(GL_TEXTURE_WRAP_S, gl_address_mode(s.address_mode_u));
    seti(GL_TEXTURE_WRAP_T, gl_address_mode(s.address_mode_v));
    seti(GL_TEXTURE_WRAP_R, gl_address_mode(s.address_mode_w));
    setf(GL_TEXTURE_MIN_LOD, s.lod_min_clamp);
    setf(GL_TEXTURE_MAX_LOD, s.lod_max_clamp);
    // The anisotropy parameter is an invalid enum on a driver without the feature, so it is left
    // out there. Otherwise a request of 16 on a limit of 8 becomes 8, and a request of 0 becomes
    // 1, the lowest value GL accepts.
    if (max_anisotropy >= 1.0f)
        setf(GL_TEXTURE_MAX_ANISOTROPY_EXT,
             std::clamp(static_cast<float>(std::max<std::uint16_t>(s.anisotropy_clamp, 1)), 1.0f, max_anisotropy));
}

// The driver's anisotropy limit, 0 where it has no anisotropic filtering
// (core from 4.6, an extension before).
float query_max_anisotropy() {
    // epoxy reports the version as major * 10 + minor, so 46 is OpenGL 4.6. The query itself would
    // raise a GL error where the feature is missing.
    if (epoxy_gl_version() < 46 && !epoxy_has_gl_extension("GL_EXT_texture_filter_anisotropic") &&
        !epoxy_has_gl_extension("GL_ARB_texture_filter_anisotropic"))
        return 0.0f;
    GLfloat max = 0.0f;
    glGetFloatv(GL_MAX_TEXTURE_MAX_ANISOTROPY_EXT, &max);
    return max;
}
}  // namespace

// Owns every GL object of the renderer. Caches fill lazily through mesh, image, material, program,
// hdr and bloom_chain; their unordered_maps keep element addresses stable on insertion, so
// pointers into them hold until collect erases an entry or the entry is rebuilt.
struct Renderer::Impl {
    // A copy of the entry in programs. The GL program is deleted through the map, not through this
    // copy.
    ProgramInfo standard;
    GLuint tonemap = 0;
    // The core profile refuses to draw without a vertex array bound, even for fullscreen triangles
    // that read no attributes.
    GLuint empty_vao = 0;
    GLuint view_ubo = 0, lights_ubo = 0, joints_ubo = 0;
    // Stand in for textures a standard material does not set, so every one of its five units has
    // something valid to sample.
    GLuint white = 0, flat_normal = 0;
    GLint tonemap_encode = -1;
    // Programs by their full sources, so materials sharing a shader share it;
    // a source that failed stays here with id 0 and is not tried again.
    std::unordered_map<std::string, std::unique_ptr<ProgramInfo>> programs;
    // Keyed by address as void* because custom and extended materials share the map.
    std::unordered_map<const void*, GpuMaterial> materials;
    std::unordered_map<const Mesh*, GpuMesh> meshes;
    std::unordered_map<const Image*, GpuImage> images;
    std::unordered_map<const Image*, HdrTarget> hdr_targets;    // nullptr: the window
    std::unordered_map<const Image*, BloomChain> bloom_chains;  // nullptr: the window
    // Searched linearly, since few distinct settings are expected to occur at once. Entries stay
    // until the renderer is destroyed.
    std::vector<std::pair<ImageSampler, GLuint>> samplers;
    float max_anisotropy = 0.0f;  // 0: the driver has no anisotropic filtering
    // Picks the timer slot of the frame and paces collect.
    std::size_t frame = 0;
    // The last reported counts. A warning appears when the number changes, so a lasting problem is
    // not logged every frame.
    std::size_t last_skipped_logged = 0;
    std::size_t last_dropped_lights_logged = 0;

    // Shadows of the directional light.
    const ProgramInfo* shadow = nullptr;
    // One map for all cameras: each one redraws it right before its own opaque pass, which is the
    // reason cameras are rendered strictly one after the other.
    GLuint shadow_fbo = 0, shadow_depth = 0;
    // Sky, bloom, gizmos.
    GLuint skybox = 0, bloom_down = 0, bloom_up = 0, gizmo = 0;
    GLint sky_inverse_view_proj = -1, sky_from_world = -1, sky_scale = -1;
    GLint down_rect = -1, down_first = -1, down_threshold = -1, down_step = -1, up_radius = -1;
    GLint gizmo_view_proj = -1, gizmo_encode = -1;
    GLuint gizmo_vao = 0, gizmo_vbo = 0;

    // Pass timings: CPU at once, GPU through timer queries read back a few
    // frames later so the CPU never waits for them.
    static constexpr std::size_t kTimerSlots = 4;
    // The queries issued during one frame. The same pass can occur several times, once per camera.
    struct TimerSlot {
        std::vector<std::pair<std::size_t, GLuint>> queries;  // pass, query
    };
    std::array<TimerSlot, kTimerSlots> timer_slots;
    // Finished queries wait here for reuse, so after a few frames no new ones need to be created.
    std::vector<GLuint> free_queries;
    std::array<double, kPassCount> cpu_ms{};
    std::array<bool, kPassCount> ran{};
    // Keeps the last measured value of a pass until a newer one arrives; empty until the first
    // result is in.
    std::array<std::optional<double>, kPassCount> gpu_ms{};
    std::size_t open_pass = kPassCount;
    std::chrono::steady_clock::time_point open_since;
    GLuint open_query = 0;
    RenderDiagnostics diagnostics;

    // Starts the CPU clock and a GPU timer for one pass. GL allows a single GL_TIME_ELAPSED query
    // at a time, so passes must not nest and each begin_pass needs its end_pass before the next
    // one.
    void begin_pass(std::size_t pass) {
        open_pass = pass;
        ran[pass] = true;
        open_since = std::chrono::steady_clock::now();
        if (free_queries.empty()) {
            GLuint q = 0;
            glGenQueries(1, &q);
            free_queries.push_back(q);
        }
        open_query = free_queries.back();
        free_queries.pop_back();
        glBeginQuery(GL_TIME_ELAPSED, open_query);
    }
    void end_pass() {
        // Ending without an open pass does nothing.
        if (open_pass == kPassCount) return;
        glEndQuery(GL_TIME_ELAPSED);
        timer_slots[frame % kTimerSlots].queries.emplace_back(open_pass, open_query);
        // Adds instead of assigning because each camera runs the same passes again within a frame.
        cpu_ms[open_pass] +=
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - open_since).count();
        open_pass = kPassCount;
    }
    // At the start of a frame: collect the GPU times of the frame that last
    // used this slot, if they are in; a slot still pending is dropped.
    void start_timing() {
        // Runs after the frame counter has advanced, so the slot holds the queries from four
        // frames ago, which the GPU has normally finished by now.
        cpu_ms.fill(0.0);
        ran.fill(false);
        TimerSlot& slot = timer_slots[frame % kTimerSlots];
        if (slot.queries.empty()) return;
        bool all = true;
        // Availability is tested for the whole slot first: asking for a result that is not ready
        // would stall the CPU, and a partial sum would understate a pass that ran for several
        // cameras.
        for (const auto& [_, q] : slot.queries) {
            GLint available = 0;
            glGetQueryObjectiv(q, GL_QUERY_RESULT_AVAILABLE, &available);
            if (available == 0) all = false;
        }
        if (all) {
            std::array<double, kPassCount> sum{};
            std::array<bool, kPassCount> seen{};
            for (const auto& [pass, q] : slot.queries) {
                GLuint64 ns = 0;
                glGetQueryObjectui64v(q, GL_QUERY_RESULT, &ns);
                // Nanoseconds to milliseconds: 2500000 ns become 2.5. Two cameras' shares of one
                // pass are added up.
                sum[pass] += static_cast<double>(ns) / 1.0e6;
                seen[pass] = true;
            }
            for (std::size_t p = 0; p < kPassCount; ++p)
                if (seen[p]) gpu_ms[p] = sum[p];
        }
        // The queries return to the pool whether or not they were read, so a slow GPU costs a
        // measurement but does not make the pool grow.
        for (const auto& [_, q] : slot.queries) free_queries.push_back(q);
        slot.queries.clear();
    }
    // Publishes the passes that ran, in Pass order. CPU times belong to this frame while GPU times
    // come from an earlier one, so the two columns need not describe the same work.
    void finish_timing() {
        diagnostics.passes.clear();
        diagnostics.gpu_timers_available = true;
        ++diagnostics.frame;
        for (std::size_t p = 0; p < kPassCount; ++p) {
            if (!ran[p]) continue;
            diagnostics.passes.push_back({kPassPaths[p], cpu_ms[p], gpu_ms[p]});
        }
    }

    // Also runs when create gives up halfway, with many names still 0. GL ignores 0 in these
    // delete calls, so the unguarded ones at the end are fine too. The context must still be
    // current.
    ~Impl() {
        for (auto& [_, m] : meshes) release(m);
        for (auto& [_, i] : images) release(i);
        for (auto& [_, t] : hdr_targets) release(t);
        for (auto& [_, c] : bloom_chains) release(c);
        for (auto& [_, id] : samplers) glDeleteSamplers(1, &id);
        for (auto& slot : timer_slots)
            for (auto& [_, q] : slot.queries) glDeleteQueries(1, &q);
        if (!free_queries.empty()) glDeleteQueries(static_cast<GLsizei>(free_queries.size()), free_queries.data());
        if (shadow_fbo != 0) glDeleteFramebuffers(1, &shadow_fbo);
        if (shadow_depth != 0) glDeleteTextures(1, &shadow_depth);
        for (GLuint prog : {skybox, bloom_down, bloom_up, gizmo})
            if (prog != 0) glDeleteProgram(prog);
        if (gizmo_vao != 0) glDeleteVertexArrays(1, &gizmo_vao);
        if (gizmo_vbo != 0) glDeleteBuffers(1, &gizmo_vbo);
        GLuint buffers[] = {view_ubo, lights_ubo, joints_ubo};
        glDeleteBuffers(3, buffers);
        GLuint textures[] = {white, flat_normal};
        glDeleteTextures(2, textures);
        glDeleteVertexArrays(1, &empty_vao);
        for (auto& [_, m] : materials)
            if (m.ubo != 0) glDeleteBuffers(1, &m.ubo);
        for (auto& [_, prog] : programs)
            if (prog->id != 0) glDeleteProgram(prog->id);
        if (tonemap != 0) glDeleteProgram(tonemap);
    }

    // Ends by resetting the entry, so vao is 0 again and the next use counts as a first upload.
    static void release(GpuMesh& m) {
        if (m.vao != 0) glDeleteVertexArrays(1, &m.vao);
        if (m.vbo != 0) glDeleteBuffers(1, &m.vbo);
        if (m.ibo != 0) glDeleteBuffers(1, &m.ibo);
        m = GpuMesh{};
    }
    static void release(GpuImage& i) {
        if (i.fbo != 0) glDeleteFramebuffers(1, &i.fbo);
        if (i.texture != 0) glDeleteTextures(1, &i.texture);
        i = GpuImage{};
    }
    static void release(HdrTarget& t) {
        if (t.fbo != 0) glDeleteFramebuffers(1, &t.fbo);
        if (t.color != 0) glDeleteTextures(1, &t.color);
        if (t.depth != 0) glDeleteRenderbuffers(1, &t.depth);
        t = HdrTarget{};
    }

    // A 1x1 opaque texture. The nearest filter is needed because GL's default minification filter
    // expects mips, without which the texture would be incomplete.
    static GLuint solid_texture(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
        GLuint t = 0;
        glGenTextures(1, &t);
        glBindTexture(GL_TEXTURE_2D, t);
        const std::uint8_t px[4] = {r, g, b, 255};
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, px);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        return t;
    }

    // Returns the uploaded form of a mesh, uploading again when it changed, or null when it cannot
    // be drawn. ptr must not be null. The pointer stays good for the rest of the frame because
    // collect runs before the first lookup.
    GpuMesh* mesh(const std::shared_ptr<Mesh>& ptr) {
        GpuMesh& g = meshes[ptr.get()];
        // The cached answer includes rejection: an unchanged invalid mesh returns null here
        // without another check or warning.
        if (g.vao != 0 && g.owner.lock() == ptr && g.revision == ptr->revision()) return g.valid ? &g : nullptr;
        if (g.vao != 0 && g.owner.lock() != ptr) release(g);  // another mesh now lives at this address
        const bool first_upload = g.vao == 0;
        g.owner = ptr;
        g.revision = ptr->revision();
        const Mesh& m = *ptr;
        if (!m.is_valid() || m.positions.empty()) {
            // Warns on the first look and when a formerly good mesh turns bad, not again for each
            // further bad revision.
            if (first_upload || g.valid) spdlog::warn("render: mesh with inconsistent or no vertex data is not drawn");
            g.valid = false;
            // Nothing is drawn with this vertex array; its name marks the entry as seen so that
            // the early return above can apply.
            if (g.vao == 0) glGenVertexArrays(1, &g.vao);
            return nullptr;
        }
        // Starting from a real vertex rather than from zero keeps the origin out of the box when
        // the mesh lies elsewhere. The shadow pass uses these bounds to find how far back casters
        // reach.
        g.bounds_min = g.bounds_max = m.positions[0];
        for (const glm::vec3& q : m.positions) {
            g.bounds_min = glm::min(g.bounds_min, q);
            g.bounds_max = glm::max(g.bounds_max, q);
        }
        std::vector<Vertex> vertices(m.positions.size());
        for (std::size_t i = 0; i < vertices.size(); ++i) {
            Vertex& v = vertices[i];
            v.position = m.positions[i];
            // Missing attributes get neutral values: a normal pointing up, zero UV, white, and
            // full weight on joint 0. This allows one vertex layout for all meshes.
            v.normal = m.normals.empty() ? glm::vec3(0, 1, 0) : m.normals[i];
            v.uv = m.uvs.empty() ? glm::vec2(0) : m.uvs[i];
            v.color = m.colors.empty() ? glm::vec4(1) : m.colors[i];
            v.joints = m.joint_indices.empty() ? glm::u16vec4(0) : m.joint_indices[i];
            v.weights = m.joint_weights.empty() ? glm::vec4(1, 0, 0, 0) : m.joint_weights[i];
        }
        if (g.vao == 0) glGenVertexArrays(1, &g.vao);
        if (g.vbo == 0) glGenBuffers(1, &g.vbo);
        glBindVertexArray(g.vao);
        // The attribute pointers below remember whichever array buffer is bound when they are set,
        // so the bind has to come first.
        glBindBuffer(GL_ARRAY_BUFFER, g.vbo);
        glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(vertices.size() * sizeof(Vertex)), vertices.data(),
                     GL_STATIC_DRAW);
        auto attrib = [](GLuint loc, GLint n, std::size_t offset) {
            glEnableVertexAttribArray(loc);
            glVertexAttribPointer(loc, n, GL_FLOAT, GL_FALSE, sizeof(Vertex), reinterpret_cast<const void*>(offset));
        };
        attrib(0, 3, offsetof(Vertex, position));
        attrib(1, 3, offsetof(Vertex, normal));
        attrib(2, 2, offsetof(Vertex, uv));
        attrib(3, 4, offsetof(Vertex, color));
        glEnableVertexAttribArray(4);
        glVertexAttribIPointer(4, 4, GL_UNSIGNED_SHORT, sizeof(Vertex),
                               reinterpret_cast<const void*>(offsetof(Vertex, joints)));
        attrib(5, 4, offsetof(Vertex, weights));
        g.indexed = !m.indices.empty();
        if (g.indexed) {
            if (g.ibo == 0) glGenBuffers(1, &g.ibo);
            // The index buffer binding is stored in the vertex array, so it must happen while
            // g.vao is bound. Unbinding the array afterwards keeps later index binds from altering
            // it.
            glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, g.ibo);
            glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(m.indices.size() * sizeof(std::uint32_t)),
                         m.indices.data(), GL_STATIC_DRAW);
            g.count = static_cast<GLsizei>(m.indices.size());
        } else {
            g.count = static_cast<GLsizei>(m.positions.size());
        }
        glBindVertexArray(0);
        g.mode = gl_mode(m.topology);
        g.valid = true;
        return &g;
    }

    // Counterpart of mesh for images: returns the uploaded texture, or null when the image is
    // unusable. Render targets get storage and a framebuffer instead of pixels. A resize counts as
    // a change even if the revision stayed the same.
    GpuImage* image(const std::shared_ptr<Image>& ptr) {
        GpuImage& g = images[ptr.get()];
        if (g.texture != 0 && g.owner.lock() == ptr && g.revision == ptr->revision() && g.size == ptr->size)
            return g.valid ? &g : nullptr;
        const GLenum target = ptr->view_dimension == ImageViewDimension::Cube ? GL_TEXTURE_CUBE_MAP : GL_TEXTURE_2D;
        // Another image at this address, or one whose kind changed: a texture is bound to one target for life.
        if (g.texture != 0 && (g.owner.lock() != ptr || g.target != target)) release(g);
        const bool first = g.texture == 0;
        g.owner = ptr;
        g.revision = ptr->revision();
        g.size = ptr->size;
        g.target = target;
        Image& im = *ptr;
        if (g.texture == 0) glGenTextures(1, &g.texture);
        // The texture name was generated before this check, so a rejected image is remembered as
        // seen and is not warned about again until it changes.
        if (!im.is_valid()) {
            if (first || g.valid)
                spdlog::warn("render: image {}x{} ({} layers) without matching pixels; what uses it is not drawn",
                             im.size.x, im.size.y, im.array_layers);
            g.valid = false;
            return nullptr;
        }
        if (target == GL_TEXTURE_CUBE_MAP) {
            upload_cube(g, im);
            return &g;
        }
        glBindTexture(GL_TEXTURE_2D, g.texture);
        // Render targets are stored as sRGB whatever their format says, because tone mapping
        // writes linear values into them and lets GL encode.
        const GLint internal = (im.render_target || im.format == ImageFormat::Rgba8Srgb) ? GL_SRGB8_ALPHA8 : GL_RGBA8;
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glTexImage2D(GL_TEXTURE_2D, 0, internal, static_cast<GLsizei>(im.size.x), static_cast<GLsizei>(im.size.y), 0,
                     GL_RGBA, GL_UNSIGNED_BYTE, im.render_target ? nullptr : im.data.data());
        // A render target's content is redrawn each frame, so mips made here would go stale.
        const bool mip = im.sampler.mipmaps && !im.render_target;
        if (mip) glGenerateMipmap(GL_TEXTURE_2D);
        apply_sampler(
            im.sampler, mip, max_anisotropy, [](GLenum p, GLint v) { glTexParameteri(GL_TEXTURE_2D, p, v); },
            [](GLenum p, GLfloat v) { glTexParameterf(GL_TEXTURE_2D, p, v); });
        if (im.render_target) {
            if (g.fbo == 0) glGenFramebuffers(1, &g.fbo);
            glBindFramebuffer(GL_FRAMEBUFFER, g.fbo);
            glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, g.texture, 0);
            // On failure the texture is kept but marked invalid, which makes cameras drawing into
            // it and materials sampling it be skipped until the image changes.
            if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
                spdlog::warn("render: render-target image {}x{} is not usable", im.size.x, im.size.y);
                g.valid = false;
                glBindFramebuffer(GL_FRAMEBUFFER, 0);
                return nullptr;
            }
            // Transparent until a camera draws into it, never leftover memory.
            glDisable(GL_SCISSOR_TEST);
            glClearColor(0, 0, 0, 0);
            glClear(GL_COLOR_BUFFER_BIT);
            glBindFramebuffer(GL_FRAMEBUFFER, 0);
        }
        // Frees the CPU copy, whose size can be considerable. Later calls take the early return
        // and do not need the pixels as long as revision and size stay the same.
        if (!im.keep_data_after_upload && !im.render_target) {
            im.data.clear();
            im.data.shrink_to_fit();
        }
        g.valid = true;
        return &g;
    }

    // Layers 0..5 become the faces +X, −X, +Y, −Y, +Z, −Z. Rows go top to
    // bottom, which is the order GL's cube faces are stored in.
    void upload_cube(GpuImage& g, Image& im) {
        // Expects im.data to hold six faces back to back; image calls this after is_valid has
        // passed.
        glBindTexture(GL_TEXTURE_CUBE_MAP, g.texture);
        const GLint internal = im.format == ImageFormat::Rgba8Srgb ? GL_SRGB8_ALPHA8 : GL_RGBA8;
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        // Bytes of one RGBA8 face: 256x256 gives 262144, so face 2 starts at byte 524288. The
        // size_t start prevents a 32-bit overflow for large faces.
        const std::size_t face = std::size_t{im.size.x} * im.size.y * 4;
        for (GLenum i = 0; i < 6; ++i)
            glTexImage2D(GL_TEXTURE_CUBE_MAP_POSITIVE_X + i, 0, internal, static_cast<GLsizei>(im.size.x),
                         static_cast<GLsizei>(im.size.y), 0, GL_RGBA, GL_UNSIGNED_BYTE, im.data.data() + i * face);
        const bool mip = im.sampler.mipmaps;
        if (mip) glGenerateMipmap(GL_TEXTURE_CUBE_MAP);
        apply_sampler(
            im.sampler, mip, max_anisotropy, [](GLenum p, GLint v) { glTexParameteri(GL_TEXTURE_CUBE_MAP, p, v); },
            [](GLenum p, GLfloat v) { glTexParameterf(GL_TEXTURE_CUBE_MAP, p, v); });
        // A direction never leaves the cube: edges clamp whatever the sampler says.
        for (GLenum w : {GL_TEXTURE_WRAP_S, GL_TEXTURE_WRAP_T, GL_TEXTURE_WRAP_R})
            glTexParameteri(GL_TEXTURE_CUBE_MAP, w, GL_CLAMP_TO_EDGE);
        glBindTexture(GL_TEXTURE_CUBE_MAP, 0);
        if (!im.keep_data_after_upload) {
            im.data.clear();
            im.data.shrink_to_fit();
        }
        g.valid = true;
    }

    // A sampler object per distinct setting: material textures are sampled
    // through these, so one image can serve materials that want it sampled alike.
    GLuint sampler_for(const Image& im) {
        // Cleaned before comparing, since a NaN setting would never equal its stored copy and
        // would add a new sampler on each call.
        ImageSampler s = sanitized(im.sampler);
        s.mipmaps = s.mipmaps && !im.render_target;  // a render target has one level
        for (const auto& [settings, id] : samplers)
            if (settings == s) return id;
        GLuint id = 0;
        glGenSamplers(1, &id);
        apply_sampler(
            s, s.mipmaps, max_anisotropy, [id](GLenum p, GLint v) { glSamplerParameteri(id, p, v); },
            [id](GLenum p, GLfloat v) { glSamplerParameterf(id, p, v); });
        samplers.emplace_back(s, id);
        return id;
    }

    // Bloom on one camera's part of its HDR target: filter down the chain,
    // back up with each mip's blend weight, and into the image last.
    void apply_bloom(const Bloom& b, const Image* key, const HdrTarget& hdr, glm::uvec2 target_size, glm::ivec2 gl_pos,
                     glm::uvec2 vp) {
        // The chain is sized from the viewport: a limit of 512 on a 1920x1080 view gives ratio
        // 0.267 and a first mip of 512x288. Scaling by the longer side keeps the aspect, and the
        // lower bound of one pixel protects very thin views.
        const std::uint32_t max_dim = std::clamp<std::uint32_t>(b.max_mip_dimension, 4u, 8192u);
        const float ratio = static_cast<float>(max_dim) / static_cast<float>(std::max(vp.x, vp.y));
        const glm::uvec2 mip0 = glm::max(glm::uvec2(glm::round(glm::vec2(vp) * ratio)), glm::uvec2(1));
        std::uint32_t levels = 0;
        for (std::uint32_t m = max_dim; m > 1; m >>= 1) ++levels;  // log2
        // One level fewer than log2, so 512 gives 9 - 1 = 8 mips, ending at 4x2. At least 2
        // remain, which keeps max_mip above zero and gives the upsampling loop something to do.
        levels = std::max<std::uint32_t>(levels, 3) - 1;
        BloomChain* chain = bloom_chain(key, mip0, levels);
        // Without a usable chain the image simply stays as it was drawn.
        if (chain == nullptr) return;
        glDisable(GL_SCISSOR_TEST);
        glDisable(GL_BLEND);
        glDisable(GL_DEPTH_TEST);
        glDisable(GL_CULL_FACE);
        glActiveTexture(GL_TEXTURE0);
        glBindVertexArray(empty_vao);

        glUseProgram(bloom_down);
        const float threshold = std::max(b.prefilter.threshold, 0.0f);
        // The knee is the width of the soft transition around the threshold. With threshold 1 and
        // softness 0.5 the uniform holds (1, 0.5, about 0.5, 1). The small addend avoids dividing
        // by zero at a hard threshold, and the last component is 0 when no threshold is set.
        const float knee = threshold * std::clamp(b.prefilter.threshold_softness, 0.0f, 1.0f);
        glUniform4f(down_threshold, threshold, knee, 0.25f / (knee + 1e-5f), threshold > 0.0f ? 1.0f : 0.0f);
        // Each step halves the image, reading the previous mip and writing the next. Blending is
        // off because every pixel of the destination is replaced, so old contents need no clear.
        for (std::uint32_t i = 0; i < levels; ++i) {
            glBindFramebuffer(GL_FRAMEBUFFER, chain->fbos[i]);
            glViewport(0, 0, static_cast<GLsizei>(chain->sizes[i].x), static_cast<GLsizei>(chain->sizes[i].y));
            if (i == 0) {
                glBindTexture(GL_TEXTURE_2D, hdr.color);
                const glm::vec2 ts(target_size);
                // The camera's part of the HDR image in texture coordinates: the right half of a
                // target is (0.5, 0, 0.5, 1). With 512 out of 1920 pixels the step set below is
                // 0.5 / 0.267 = 1.875; a viewport no more than twice the mip's size gets 1.
                glUniform4f(down_rect, static_cast<float>(gl_pos.x) / ts.x, static_cast<float>(gl_pos.y) / ts.y,
                            static_cast<float>(vp.x) / ts.x, static_cast<float>(vp.y) / ts.y);
                // A first mip far smaller than the image: wider steps so no highlight falls between taps.
                glUniform1f(down_step, std::max(1.0f, 0.5f / ratio));
            } else {
                glBindTexture(GL_TEXTURE_2D, chain->textures[i - 1]);
                glUniform4f(down_rect, 0.0f, 0.0f, 1.0f, 1.0f);
                glUniform1f(down_step, 1.0f);
            }
            glUniform1i(down_first, i == 0 ? 1 : 0);
            glDrawArrays(GL_TRIANGLES, 0, 3);
        }

        glUseProgram(bloom_up);
        glUniform2f(up_radius, b.scale.x, b.scale.y);
        glEnable(GL_BLEND);
        glBlendEquation(GL_FUNC_ADD);
        const bool energy = b.composite_mode == BloomCompositeMode::EnergyConserving;
        // Colour becomes source * f + destination * (1 - f) when energy conserving, so total light
        // is kept, or source * f + destination when additive. The alpha factors leave the
        // destination's alpha as it was.
        glBlendFuncSeparate(GL_CONSTANT_COLOR, energy ? GL_ONE_MINUS_CONSTANT_COLOR : GL_ONE, GL_ZERO, GL_ONE);
        const float max_mip = static_cast<float>(levels - 1);
        // From the smallest mip upwards, each blended into the next larger one with the weight of
        // the mip being read. The unsigned counter stops at 1, so it does not wrap; mip 0 is
        // handled after the loop.
        for (std::uint32_t i = levels - 1; i >= 1; --i) {
            glBindFramebuffer(GL_FRAMEBUFFER, chain->fbos[i - 1]);
            glViewport(0, 0, static_cast<GLsizei>(chain->sizes[i - 1].x), static_cast<GLsizei>(chain->sizes[i - 1].y));
            glBindTexture(GL_TEXTURE_2D, chain->textures[i]);
            const float f = bloom_blend_factor(b, static_cast<float>(i), max_mip);
            glBlendColor(f, f, f, f);
            glDrawArrays(GL_TRIANGLES, 0, 3);
        }
        // The accumulated mip 0 goes back into the HDR image. Viewport and scissor are limited to
        // this camera's rectangle, so other cameras on the same target are not touched.
        glBindFramebuffer(GL_FRAMEBUFFER, hdr.fbo);
        glViewport(gl_pos.x, gl_pos.y, static_cast<GLsizei>(vp.x), static_cast<GLsizei>(vp.y));
        glEnable(GL_SCISSOR_TEST);
        glScissor(gl_pos.x, gl_pos.y, static_cast<GLsizei>(vp.x), static_cast<GLsizei>(vp.y));
        glBindTexture(GL_TEXTURE_2D, chain->textures[0]);
        const float f = bloom_blend_factor(b, 0.0f, max_mip);
        glBlendColor(f, f, f, f);
        glDrawArrays(GL_TRIANGLES, 0, 3);
        glDisable(GL_BLEND);
    }

    static void release(BloomChain& c) {
        if (!c.fbos.empty()) glDeleteFramebuffers(static_cast<GLsizei>(c.fbos.size()), c.fbos.data());
        if (!c.textures.empty()) glDeleteTextures(static_cast<GLsizei>(c.textures.size()), c.textures.data());
        c = BloomChain{};
    }

    // The mip chain of one target's bloom, remade when the first mip's size changes.
    BloomChain* bloom_chain(const Image* key, glm::uvec2 mip0, std::uint32_t levels) {
        // A null key is the window's chain. On a size change old textures are deleted first;
        // cameras with different viewport shapes on one target therefore rebuild the chain in
        // turn.
        BloomChain& c = bloom_chains[key];
        if (c.mip0 == mip0 && c.levels == levels && !c.textures.empty()) return &c;
        release(c);
        c.mip0 = mip0;
        c.levels = levels;
        c.textures.resize(levels);
        c.fbos.resize(levels);
        glGenTextures(static_cast<GLsizei>(levels), c.textures.data());
        glGenFramebuffers(static_cast<GLsizei>(levels), c.fbos.data());
        glm::uvec2 size = mip0;
        for (std::uint32_t i = 0; i < levels; ++i) {
            c.sizes.push_back(size);
            glBindTexture(GL_TEXTURE_2D, c.textures[i]);
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA16F, static_cast<GLsizei>(size.x), static_cast<GLsizei>(size.y), 0,
                         GL_RGBA, GL_HALF_FLOAT, nullptr);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
            glBindFramebuffer(GL_FRAMEBUFFER, c.fbos[i]);
            glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, c.textures[i], 0);
            // Halving stops at 1 in each direction, since a zero-sized texture cannot be attached:
            // 4x2, 2x1, 1x1.
            size = glm::max(size / 2u, glm::uvec2(1));
        }
        // Tests the framebuffer bound last, that of the smallest level; the larger ones are set up
        // in the same way with the same format.
        const bool ok = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        if (!ok) {
            spdlog::error("render: bloom chain {}x{} is not usable", mip0.x, mip0.y);
            release(c);
            return nullptr;
        }
        return &c;
    }

    // Finds or makes the HDR image of a target, with null as the key of the window. A size change
    // throws the old one away, including what a camera without clearing would have kept. Returns
    // null if the driver rejects the combination.
    HdrTarget* hdr(const Image* key, glm::uvec2 size) {
        HdrTarget& t = hdr_targets[key];
        if (t.fbo != 0 && t.size == size) return &t;
        release(t);
        t.size = size;
        glGenFramebuffers(1, &t.fbo);
        glGenTextures(1, &t.color);
        glBindTexture(GL_TEXTURE_2D, t.color);
        // Half floats hold values far above 1, which bloom and tone mapping need; an 8-bit format
        // would clip highlights here.
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA16F, static_cast<GLsizei>(size.x), static_cast<GLsizei>(size.y), 0,
                     GL_RGBA, GL_HALF_FLOAT, nullptr);
        // Linear for bloom's filters; tone mapping reads exact texels.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        glGenRenderbuffers(1, &t.depth);
        glBindRenderbuffer(GL_RENDERBUFFER, t.depth);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, static_cast<GLsizei>(size.x),
                              static_cast<GLsizei>(size.y));
        glBindFramebuffer(GL_FRAMEBUFFER, t.fbo);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, t.color, 0);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, t.depth);
        const bool ok = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        if (!ok) {
            spdlog::error("render: HDR target {}x{} is not usable", size.x, size.y);
            release(t);
            return nullptr;
        }
        return &t;
    }

    // A material's shader that does not build is one warning, once per
    // source; the renderer's own programs failing is an error.
    const ProgramInfo* program(const std::string& vs, const std::string& fs, std::string_view name,
                               bool material = true) {
        // The zero byte between the sources keeps pairs apart that would join to the same text,
        // such as "ab" + "c" and "a" + "bc".
        std::string key = vs;
        key.push_back('\0');
        key += fs;
        auto it = programs.find(key);
        if (it == programs.end()) {
            auto info = std::make_unique<ProgramInfo>();
            std::string error;
            // With an error string the compiler output is gathered into the single warning below;
            // without one build_program logs it as an error itself.
            if (const GLuint id = build_program(vs, fs, name, material ? &error : nullptr); id != 0)
                *info = describe_program(id);
            else if (material)
                spdlog::warn("render: material {} is drawn as nothing: {}", name, error);
            // Failures are stored as well, with id 0, so a broken shader is compiled once rather
            // than every frame.
            it = programs.emplace(std::move(key), std::move(info)).first;
        }
        // Each ProgramInfo sits behind its own unique_ptr, so this address stays valid as the map
        // grows and can be kept in GpuMaterial.
        return it->second->id != 0 ? it->second.get() : nullptr;
    }

    // The program and uniform buffer of a custom or extended material,
    // rebuilt when the material changed.
    template <class M>
    const GpuMaterial& material(const std::shared_ptr<M>& ptr) {
        GpuMaterial& g = materials[ptr.get()];
        // An unchanged material is returned as it is, even with a null program. Owner is compared
        // too, because a new material may sit at an old address.
        if (g.owner.lock() == ptr && g.revision == ptr->revision()) return g;
        g.owner = ptr;
        g.revision = ptr->revision();
        const std::string name = ptr->name.empty() ? std::string("(unnamed)") : ptr->name;
        if constexpr (std::is_same_v<M, CustomMaterial>) {
            if (ptr->shader_source.find_first_not_of(" \t\r\n") == std::string::npos) {
                // Not loaded yet, or missing (which the asset loader reports): nothing to build, nothing to say.
                g.program = nullptr;
                return g;
            }
            // Custom materials supply one source for both stages: it is compiled twice, once with
            // VERTEX and once with FRAGMENT defined. The #line directive restarts the numbering,
            // so compiler messages refer to the material's text and not to the prelude.
            const std::string body = "#line 1\n" + without_version(ptr->shader_source);
            g.program = program(
                std::string(kVersion) + "#define VERTEX\n" + shaders::kBlocks + shaders::kVertexInputs + body,
                std::string(kVersion) + "#define FRAGMENT\n" + shaders::kBlocks + shaders::kFragmentInputs + body,
                name);
        } else {
            // An extended material replaces just the fragment main: it keeps the standard vertex
            // stage and can call the standard fragment library placed ahead of its source. Blank
            // text leaves the program null, so its draws are skipped quietly.
            if (ptr->fragment_source.find_first_not_of(" \t\r\n") == std::string::npos) {
                g.program = nullptr;
                return g;
            }
            g.program =
                program(standard_vertex_source(),
                        std::string(kVersion) + shaders::kBlocks + shaders::kFragmentInputs +
                            shaders::kStandardFragmentLibrary + "#line 1\n" + without_version(ptr->fragment_source),
                        name);
        }
        const auto& data = ptr->bindings.uniform_data;
        if (!data.empty()) {
            // The buffer name is reused across revisions and only its contents are replaced.
            if (g.ubo == 0) glGenBuffers(1, &g.ubo);
            glBindBuffer(GL_UNIFORM_BUFFER, g.ubo);
            // std140 blocks are read in 16-byte rows: pad so a short block is never read past its end.
            std::vector<std::uint8_t> padded(data);
            // Rounds up to whole rows: 20 bytes become (20 + 15) / 16 * 16 = 32, and 16 stay 16.
            // The added bytes are zero.
            padded.resize((data.size() + 15) / 16 * 16, 0);
            glBufferData(GL_UNIFORM_BUFFER, static_cast<GLsizeiptr>(padded.size()), padded.data(), GL_DYNAMIC_DRAW);
        }
        return g;
    }

    // Drops GPU copies of meshes and images nobody holds any more.
    void collect() {
        // Must run while no pointers into the caches are held, so render calls it before preparing
        // draws. Programs are not collected here, as several materials may share one.
        for (auto it = materials.begin(); it != materials.end();) {
            if (it->second.owner.expired()) {
                if (it->second.ubo != 0) glDeleteBuffers(1, &it->second.ubo);
                it = materials.erase(it);
            } else {
                ++it;
            }
        }
        for (auto it = meshes.begin(); it != meshes.end();) {
            if (it->second.owner.expired()) {
                release(it->second);
                it = meshes.erase(it);
            } else {
                ++it;
            }
        }
        for (auto it = images.begin(); it != images.end();) {
            if (it->second.owner.expired()) {
                // The HDR image and bloom chain made for a render target are keyed by the same
                // address, so they go with it. The window's own entries have a null key that is
                // not found in images, and so they survive.
                if (auto t = hdr_targets.find(it->first); t != hdr_targets.end()) {
                    release(t->second);
                    hdr_targets.erase(t);
                }
                if (auto b = bloom_chains.find(it->first); b != bloom_chains.end()) {
                    release(b->second);
                    bloom_chains.erase(b);
                }
                release(it->second);
                it = images.erase(it);
            } else {
                ++it;
            }
        }
    }
};

// Builds everything that does not depend on scene content and returns null if a required part
// fails. Whatever was made by then is freed by Impl's destructor when the local pointer goes out
// of scope.
std::unique_ptr<Renderer> Renderer::create() {
    if (epoxy_gl_version() < 33) {
        spdlog::error("render: OpenGL 3.3 is needed, the context offers {}.{}", epoxy_gl_version() / 10,
                      epoxy_gl_version() % 10);
        return nullptr;
    }
    auto impl = std::make_unique<Impl>();
    impl->max_anisotropy = query_max_anisotropy();
    const ProgramInfo* standard = impl->program(standard_vertex_source(),
                                                std::string(kVersion) + shaders::kBlocks + shaders::kFragmentInputs +
                                                    shaders::kStandardFragmentLibrary + shaders::kStandardFragmentMain,
                                                "standard", false);
    impl->tonemap = build_gl_program(shaders::kFullscreenVertex, shaders::kTonemapFragment, "tonemap");
    impl->shadow = impl->program(standard_vertex_source(),
                                 std::string(kVersion) + shaders::kBlocks + shaders::kShadowFragment, "shadow", false);
    impl->skybox = build_gl_program(shaders::kSkyboxVertex, shaders::kSkyboxFragment, "skybox");
    impl->bloom_down =
        build_gl_program(shaders::kFullscreenVertex, shaders::kBloomDownsampleFragment, "bloom downsample");
    impl->bloom_up = build_gl_program(shaders::kFullscreenVertex, shaders::kBloomUpsampleFragment, "bloom upsample");
    impl->gizmo = build_gl_program(shaders::kGizmoVertex, shaders::kGizmoFragment, "gizmo");
    // All fixed programs are tried before giving up, so the log lists every one that fails to
    // build.
    if (standard == nullptr || impl->tonemap == 0 || impl->shadow == nullptr || impl->skybox == 0 ||
        impl->bloom_down == 0 || impl->bloom_up == 0 || impl->gizmo == 0)
        return nullptr;
    impl->standard = *standard;
    Impl& d = *impl;
    // Locations and sampler units belong to the program and survive until it is linked again, so
    // they are set up once here instead of each frame.
    glUseProgram(d.skybox);
    glUniform1i(glGetUniformLocation(d.skybox, "t_sky"), 0);
    d.sky_inverse_view_proj = glGetUniformLocation(d.skybox, "u_inverse_view_proj");
    d.sky_from_world = glGetUniformLocation(d.skybox, "u_sky_from_world");
    d.sky_scale = glGetUniformLocation(d.skybox, "u_scale");
    glUseProgram(d.bloom_down);
    glUniform1i(glGetUniformLocation(d.bloom_down, "t_source"), 0);
    d.down_rect = glGetUniformLocation(d.bloom_down, "u_source_rect");
    d.down_first = glGetUniformLocation(d.bloom_down, "u_first");
    d.down_threshold = glGetUniformLocation(d.bloom_down, "u_threshold");
    d.down_step = glGetUniformLocation(d.bloom_down, "u_step");
    glUseProgram(d.bloom_up);
    glUniform1i(glGetUniformLocation(d.bloom_up, "t_source"), 0);
    d.up_radius = glGetUniformLocation(d.bloom_up, "u_radius");
    glUseProgram(d.gizmo);
    d.gizmo_view_proj = glGetUniformLocation(d.gizmo, "u_view_proj");
    d.gizmo_encode = glGetUniformLocation(d.gizmo, "u_encode_srgb");
    glUseProgram(0);
    // Filters across the edges between cube faces, which would otherwise show as seams in the sky.
    glEnable(GL_TEXTURE_CUBE_MAP_SEAMLESS);

    // One shadow map, compared in the shader's sampler (hardware filtered).
    glGenTextures(1, &d.shadow_depth);
    glBindTexture(GL_TEXTURE_2D, d.shadow_depth);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_DEPTH_COMPONENT24, kDirectionalShadowMapSize, kDirectionalShadowMapSize, 0,
                 GL_DEPTH_COMPONENT, GL_UNSIGNED_INT, nullptr);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    // Lookups return the result of comparing with a reference depth instead of the depth itself.
    // Combined with linear filtering this blends neighbouring comparisons and softens the edge.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_COMPARE_MODE, GL_COMPARE_REF_TO_TEXTURE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_COMPARE_FUNC, GL_LEQUAL);
    glGenFramebuffers(1, &d.shadow_fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, d.shadow_fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_TEXTURE_2D, d.shadow_depth, 0);
    // The framebuffer has no colour attachment. Without these two settings, which are stored in
    // the framebuffer object, GL 3.3 would treat it as incomplete.
    glDrawBuffer(GL_NONE);
    glReadBuffer(GL_NONE);
    const bool shadow_ok = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    if (!shadow_ok) {
        spdlog::error("render: the shadow map is not usable on this driver");
        return nullptr;
    }
    glGenVertexArrays(1, &d.gizmo_vao);
    glGenBuffers(1, &d.gizmo_vbo);
    glBindVertexArray(d.gizmo_vao);
    glBindBuffer(GL_ARRAY_BUFFER, d.gizmo_vbo);
    glEnableVertexAttribArray(0);
    // A gizmo vertex is seven floats: three of position, then four of colour starting at byte 12,
    // for a stride of 28 bytes. render writes them in this order. The pointer refers to the
    // buffer's name, so refilling the buffer later needs no new setup.
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 7 * sizeof(float), nullptr);
    glEnableVertexAttribArray(1);
    glVertexAttribPointer(1, 4, GL_FLOAT, GL_FALSE, 7 * sizeof(float),
                          reinterpret_cast<const void*>(3 * sizeof(float)));
    glBindVertexArray(0);
    glUseProgram(impl->tonemap);
    glUniform1i(glGetUniformLocation(impl->tonemap, "t_hdr"), 0);
    impl->tonemap_encode = glGetUniformLocation(impl->tonemap, "u_encode_srgb");
    glUseProgram(0);

    // Allocates the full size once and leaves the buffer attached to its binding point; from then
    // on render just replaces the contents.
    auto make_ubo = [](GLuint binding, std::size_t size) {
        GLuint b = 0;
        glGenBuffers(1, &b);
        glBindBuffer(GL_UNIFORM_BUFFER, b);
        glBufferData(GL_UNIFORM_BUFFER, static_cast<GLsizeiptr>(size), nullptr, GL_DYNAMIC_DRAW);
        glBindBufferBase(GL_UNIFORM_BUFFER, binding, b);
        return b;
    };
    impl->view_ubo = make_ubo(kViewBinding, sizeof(ViewBlock));
    impl->lights_ubo = make_ubo(kLightsBinding, sizeof(LightsBlock));
    impl->joints_ubo = make_ubo(kJointsBinding, sizeof(glm::mat4) * kMaxJoints);
    impl->white = Impl::solid_texture(255, 255, 255);
    // Read as a tangent-space normal this is very nearly (0, 0, 1), so the surface keeps its own
    // normal.
    impl->flat_normal = Impl::solid_texture(128, 128, 255);
    glGenVertexArrays(1, &impl->empty_vao);

    std::unique_ptr<Renderer> r(new Renderer());
    r->impl_ = std::move(impl);
    return r;
}

// Defined here, where Impl is a complete type, so that its destructor can be called.
Renderer::~Renderer() = default;

const RenderDiagnostics& Renderer::diagnostics() const { return impl_->diagnostics; }

// The path is just queued; the image is taken at the end of the next render call.
void Renderer::request_screenshot(std::filesystem::path path) { pending_screenshots_.push_back(std::move(path)); }

// Uploads the image if needed and gives its GL name, or 0 for a null or unusable image. The
// renderer keeps ownership and may delete or replace the texture when the image changes or dies,
// so the name should be fetched anew each frame.
unsigned Renderer::texture_for(const std::shared_ptr<Image>& image) {
    if (!image) return 0;
    const GpuImage* g = impl_->image(image);
    return g ? g->texture : 0;
}

// Reads the window's pixels back and waits for the GPU to finish them. Returns nothing for a
// window without area, such as a minimised one.
std::optional<Image> Renderer::capture_window(glm::uvec2 size) {
    if (size.x == 0 || size.y == 0) return std::nullopt;
    Image shot;
    shot.size = size;
    shot.data.resize(std::size_t{size.x} * size.y * 4);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    // The back buffer holds the frame just drawn; after a swap its contents are undefined, so this
    // has to run before the swap.
    glReadBuffer(GL_BACK);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    std::vector<std::uint8_t> rows(shot.data.size());
    glReadPixels(0, 0, static_cast<GLsizei>(size.x), static_cast<GLsizei>(size.y), GL_RGBA, GL_UNSIGNED_BYTE,
                 rows.data());
    const std::size_t stride = std::size_t{size.x} * 4;
    // For a height of 3, output row 0 comes from GL row 2.
    for (std::size_t y = 0; y < size.y; ++y)  // GL rows are bottom to top
        std::memcpy(shot.data.data() + y * stride, rows.data() + (size.y - 1 - y) * stride, stride);
    for (std::size_t i = 3; i < shot.data.size(); i += 4) shot.data[i] = 255;  // the window is opaque
    return shot;
}

// The frame has to stay unchanged during the call, since prepared draws and cameras keep pointers
// into it. overlay is called with the window framebuffer bound, the full viewport set and no
// program or vertex array active.
void Renderer::render(const RenderFrame& frame, glm::uvec2 window_size, const std::function<void()>& overlay) {
    Impl& d = *impl_;
    stats_ = RenderStats{};
    ++d.frame;
    // Placed before any cache lookup, so no pointer taken this frame can be invalidated by it.
    // Doing it every 120 frames keeps the walk through all caches cheap.
    if (d.frame % 120 == 0) d.collect();
    d.start_timing();

    // Lights are shared by every camera.
    LightsBlock lights{};
    lights.ambient = glm::vec4(glm::vec3(frame.ambient.color.linear) * frame.ambient.brightness, 0.0f);
    int nd = 0, np = 0;
    // The one directional light whose shadows are drawn: the first that casts.
    int shadow_index = -1;
    const DirectionalLightItem* shadow_light = nullptr;
    for (const auto& l : frame.directional_lights) {
        if (nd == kMaxDirectional) break;
        const glm::vec3 dir = l.direction;
        // Written as a negated comparison so that NaN is rejected too; normalising a zero vector
        // would produce NaN in the light block.
        if (!(glm::length(dir) > 0.0f) || !std::isfinite(glm::length(dir))) continue;
        if (l.light.shadows_enabled && shadow_light == nullptr) {
            shadow_light = &l;
            // Taken before nd advances, so it is this light's index in the block the shader sees.
            shadow_index = nd;
        }
        lights.dir_direction[nd] = glm::vec4(-glm::normalize(dir), 0.0f);
        lights.dir_color[nd] = glm::vec4(glm::vec3(l.light.color.linear) * l.light.illuminance, 0.0f);
        ++nd;
    }
    for (const auto& l : frame.point_lights) {
        if (np == kMaxPoint) break;
        // The sum is non-finite if any coordinate is, which makes one test enough.
        if (!std::isfinite(l.position.x + l.position.y + l.position.z) || !(l.light.range > 0.0f)) continue;
        lights.point_position[np] = glm::vec4(l.position, 1.0f / (l.light.range * l.light.range));
        // Spreads the intensity over the full sphere of 4 pi steradians: 1000 becomes about 79.6.
        const float candela = l.light.intensity / (4.0f * glm::pi<float>());
        lights.point_color[np] = glm::vec4(glm::vec3(l.light.color.linear) * candela, l.light.radius);
        ++np;
    }
    lights.counts = glm::ivec4(nd, np, 0, 0);
    // Everything not accepted, whether over the limit or rejected by the checks above.
    const std::size_t dropped = frame.directional_lights.size() - static_cast<std::size_t>(nd) +
                                frame.point_lights.size() - static_cast<std::size_t>(np);
    if (dropped != 0 && dropped != d.last_dropped_lights_logged)
        spdlog::warn("render: {} lights left out (at most {} directional and {} point lights, finite, with a range)",
                     dropped, kMaxDirectional, kMaxPoint);
    d.last_dropped_lights_logged = dropped;
    glBindBuffer(GL_UNIFORM_BUFFER, d.lights_ubo);
    glBufferSubData(GL_UNIFORM_BUFFER, 0, sizeof(LightsBlock), &lights);

    // The window starts black where no camera draws.
    if (window_size.x > 0 && window_size.y > 0) {
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glViewport(0, 0, static_cast<GLsizei>(window_size.x), static_cast<GLsizei>(window_size.y));
        glDisable(GL_SCISSOR_TEST);
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    }

    // Image targets first so window cameras can show them; then by order.
    std::vector<const CameraItem*> cameras;
    for (const auto& c : frame.cameras)
        if (c.camera.is_active) cameras.push_back(&c);
    // Stable, so cameras of equal order keep their order in the frame.
    std::stable_sort(cameras.begin(), cameras.end(), [](const CameraItem* a, const CameraItem* b) {
        const bool ai = a->camera.target != nullptr, bi = b->camera.target != nullptr;
        if (ai != bi) return ai;
        return a->camera.order < b->camera.order;
    });

    // Validate the draw list once.
    struct Prepared {
        // One draw with its material resolved, independent of the camera. The pointers refer to
        // the frame and to Impl's caches and are valid for this call.
        const DrawItem* item;
        GpuMesh* mesh;
        const ProgramInfo* program;
        // Address of the material, used purely to compare and group.
        const void* material_key;
        const StandardMaterial* standard;  // the standard part (null for custom materials)
        const MaterialBindings* bindings;  // the material's own block and textures
        GLuint material_ubo;
        AlphaMode alpha;
        std::optional<Face> cull;
        float depth_bias;
        std::array<GLuint, 5> textures;
        std::array<const Image*, 5> images;
        // Bits 0 to 4 tell which of the five textures are set, 32 is unlit and 64 double sided.
        // Base colour plus normal map on an unlit material gives 1 + 8 + 32 = 41.
        int flags;
        bool mirrored;
        bool skinned;
    };
    // Every image a material samples must be usable, or it is not drawn.
    auto usable = [&](const MaterialBindings* b) {
        // Also refuses an empty image slot and a cube map, since draw binds these as 2D textures
        // without checking again.
        if (b == nullptr) return true;
        for (const auto& t : b->textures) {
            const GpuImage* gi = t.image ? d.image(t.image) : nullptr;
            if (gi == nullptr || gi->target != GL_TEXTURE_2D) return false;
        }
        return true;
    };
    std::vector<Prepared> opaque, transparent;
    opaque.reserve(frame.items.size());
    // Draws whose material already said why it is not drawn: counted, not warned about again.
    std::size_t reported_skips = 0;
    for (const auto& item : frame.items) {
        if (!item.mesh || (!item.material && !item.custom_material && !item.extended_material)) continue;
        if (!finite(item.world)) {
            ++stats_.skipped;
            continue;
        }
        GpuMesh* gm = d.mesh(item.mesh);
        if (gm == nullptr) {
            ++stats_.skipped;
            continue;
        }
        // Starts as a plain standard draw with back faces culled and neutral textures; the flat
        // normal sits at index 3 to match t_normal.
        Prepared p{&item,
                   gm,
                   &d.standard,
                   nullptr,
                   nullptr,
                   nullptr,
                   0,
                   {},
                   Face::Back,
                   0.0f,
                   {d.white, d.white, d.white, d.flat_normal, d.white},
                   {},
                   0,
                   false,
                   false};
        // A custom material takes precedence over an extended one, and that over a standard one.
        // For custom materials p.standard stays null, which later skips the standard uniforms.
        if (item.custom_material) {
            const CustomMaterial& m = *item.custom_material;
            const GpuMaterial& g = d.material(item.custom_material);
            p.program = g.program;
            p.material_key = &m;
            p.bindings = &m.bindings;
            p.material_ubo = g.ubo;
            p.alpha = m.alpha_mode;
            p.cull = m.cull_mode;
            p.depth_bias = m.depth_bias;
        } else {
            const StandardMaterial* m = item.material.get();
            if (item.extended_material) {
                const GpuMaterial& g = d.material(item.extended_material);
                m = &item.extended_material->base;
                p.program = g.program;
                p.material_key = item.extended_material.get();
                p.bindings = &item.extended_material->bindings;
                p.material_ubo = g.ubo;
            } else {
                p.material_key = m;
            }
            p.standard = m;
            p.alpha = m->alpha_mode;
            p.cull = m->cull_mode;
            p.depth_bias = m->depth_bias;
        }
        // A failed shader was already warned about by program, and a blank source is still
        // loading, so these are kept out of the warning below.
        if (p.program == nullptr) {
            ++stats_.skipped;
            ++reported_skips;
            continue;
        }
        if (!usable(p.bindings)) {
            ++stats_.skipped;
            continue;
        }
        bool bad = false;
        if (p.standard != nullptr) {
            const StandardMaterial& m = *p.standard;
            const std::shared_ptr<Image>* texs[5] = {&m.base_color_texture, &m.emissive_texture,
                                                     &m.metallic_roughness_texture, &m.normal_map_texture,
                                                     &m.occlusion_texture};
            for (int t = 0; t < 5 && !bad; ++t) {
                if (!*texs[t]) continue;
                const GpuImage* gi = d.image(*texs[t]);
                if (gi == nullptr || gi->target != GL_TEXTURE_2D) {
                    bad = true;
                    break;
                }
                p.textures[static_cast<std::size_t>(t)] = gi->texture;
                p.images[static_cast<std::size_t>(t)] = texs[t]->get();
                p.flags |= 1 << t;
            }
            if (m.unlit) p.flags |= 32;
            if (m.double_sided) p.flags |= 64;
        }
        if (bad) {
            ++stats_.skipped;
            continue;
        }
        // Negative when an odd number of axes is mirrored: a scale of (-1, 1, 1) gives -1, while
        // (-1, -1, 1) is a plain rotation.
        p.mirrored = glm::determinant(glm::mat3(item.world)) < 0.0f;
        p.skinned = item.joint_matrices && !item.joint_matrices->empty();
        (p.alpha.is_transparent() ? transparent : opaque).push_back(p);
    }
    const std::size_t unreported = stats_.skipped - reported_skips;
    if (unreported != 0 && unreported != d.last_skipped_logged)
        spdlog::warn("render: {} draws skipped (non-finite transform, bad mesh or texture)", unreported);
    d.last_skipped_logged = unreported;
    // Fewer state changes: group opaque draws by program, material, then mesh.
    std::sort(opaque.begin(), opaque.end(), [](const Prepared& a, const Prepared& b) {
        // Pointer order has no meaning of its own; it just brings equal values together.
        if (a.program != b.program) return a.program < b.program;
        if (a.material_key != b.material_key) return a.material_key < b.material_key;
        return a.mesh < b.mesh;
    });

    // The last_ variables mirror GL state so that draw can skip redundant calls. Code that changes
    // this state by other means has to reset them.
    const Image* current_target = nullptr;
    const ProgramInfo* last_program = nullptr;
    const void* last_material = nullptr;
    const GpuMesh* last_mesh = nullptr;
    int last_flags = -1;
    bool last_mirrored = false;
    auto samples = [](const Prepared& p, const Image* image) {
        if (std::find(p.images.begin(), p.images.end(), image) != p.images.end()) return true;
        if (p.bindings != nullptr)
            for (const auto& t : p.bindings->textures)
                if (t.image.get() == image) return true;
        return false;
    };
    unsigned sampler_units = 0;  // texture units with a material's sampler object bound
    auto set_transform = [&](const ProgramInfo& u, const Prepared& p) {
        const DrawItem& item = *p.item;
        glUniformMatrix4fv(u.model, 1, GL_FALSE, glm::value_ptr(item.world));
        // The inverse transpose keeps normals perpendicular to the surface under uneven scale: a
        // scale of (2, 1, 1) becomes (0.5, 1, 1).
        const glm::mat3 nm = glm::transpose(glm::inverse(glm::mat3(item.world)));
        glUniformMatrix3fv(u.normal_matrix, 1, GL_FALSE, glm::value_ptr(nm));
        glUniform1i(u.skinned, p.skinned ? 1 : 0);
        if (p.skinned) {
            // The buffer has room for kMaxJoints matrices; further ones are not uploaded.
            const std::size_t n = std::min<std::size_t>(item.joint_matrices->size(), kMaxJoints);
            glBindBuffer(GL_UNIFORM_BUFFER, d.joints_ubo);
            glBufferSubData(GL_UNIFORM_BUFFER, 0, static_cast<GLsizeiptr>(n * sizeof(glm::mat4)),
                            item.joint_matrices->data());
        }
    };
    auto draw = [&](const Prepared& p) {
        // A surface that shows this camera's own target cannot be drawn into
        // it (GL leaves such a feedback loop undefined).
        if (current_target != nullptr && samples(p, current_target)) return;
        const DrawItem& item = *p.item;
        const ProgramInfo& u = *p.program;
        if (p.program != last_program) {
            glUseProgram(u.id);
            last_program = p.program;
            // Uniform values belong to a program, so the material has to be sent again after a
            // switch.
            last_material = nullptr;
        }
        set_transform(u, p);
        glUniform1i(u.shadow_receiver, item.receives_shadows ? 1 : 0);
        // A mirroring transform turns the winding round.
        if (p.mirrored != last_mirrored) {
            glFrontFace(p.mirrored ? GL_CW : GL_CCW);
            last_mirrored = p.mirrored;
        }
        // Draws come grouped by material: set its state only when it changes.
        if (p.material_key != last_material || p.flags != last_flags) {
            last_material = p.material_key;
            last_flags = p.flags;
            int unit = 0;
            if (p.standard != nullptr) {
                const StandardMaterial& m = *p.standard;
                glUniform4fv(u.base_color, 1, glm::value_ptr(m.base_color.linear));
                glUniform4fv(u.emissive, 1, glm::value_ptr(m.emissive.linear));
                glUniform4f(u.pbr, m.perceptual_roughness, m.metallic, m.reflectance, m.alpha_mode.cutoff);
                glUniform1i(u.flags, p.flags);
                glUniform1i(u.alpha_mode, static_cast<int>(m.alpha_mode.kind));
                for (; unit < 5; ++unit) {
                    glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(unit));
                    glBindTexture(GL_TEXTURE_2D, p.textures[static_cast<std::size_t>(unit)]);
                    // A bound sampler object overrides the texture's own filtering and wrapping,
                    // so one left by an earlier material is removed.
                    if ((sampler_units & (1u << unit)) != 0) glBindSampler(static_cast<GLuint>(unit), 0);
                }
                sampler_units &= ~0x1Fu;
            }
            if (p.bindings != nullptr) {
                if (p.material_ubo != 0) glBindBufferBase(GL_UNIFORM_BUFFER, kMaterialBinding, p.material_ubo);
                // In list order from the first free unit, each with its image's sampler object.
                for (const auto& t : p.bindings->textures) {
                    // Custom materials start at unit 0 and extended ones at 5, after the standard
                    // textures, so they have room for 15 and 10 textures.
                    if (unit >= static_cast<int>(kShadowUnit)) break;
                    glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(unit));
                    // The lookup cannot return null here because usable accepted these images
                    // while the draw list was prepared.
                    glBindTexture(GL_TEXTURE_2D, d.image(t.image)->texture);
                    glBindSampler(static_cast<GLuint>(unit), d.sampler_for(*t.image));
                    sampler_units |= 1u << unit;
                    glUniform1i(glGetUniformLocation(u.id, t.uniform_name.c_str()), unit);
                    ++unit;
                }
            }
            if (p.cull) {
                glEnable(GL_CULL_FACE);
                glCullFace(*p.cull == Face::Back ? GL_BACK : GL_FRONT);
            } else {
                glDisable(GL_CULL_FACE);
            }
            if (p.depth_bias != 0.0f) {
                glEnable(GL_POLYGON_OFFSET_FILL);
                // Negative units lower the depth value, so a positive bias brings the surface
                // nearer to the camera.
                glPolygonOffset(0.0f, -p.depth_bias);
            } else {
                glDisable(GL_POLYGON_OFFSET_FILL);
            }
            // Source and destination factors per mode. Add and Multiply leave the target's alpha
            // alone, while Blend and Premultiplied accumulate coverage in it.
            switch (p.alpha.kind) {
                case AlphaModeKind::Opaque:
                case AlphaModeKind::Mask:
                    glDisable(GL_BLEND);
                    break;
                case AlphaModeKind::Blend:
                    glEnable(GL_BLEND);
                    glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
                    break;
                case AlphaModeKind::Premultiplied:
                    glEnable(GL_BLEND);
                    glBlendFuncSeparate(GL_ONE, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
                    break;
                case AlphaModeKind::Add:
                    glEnable(GL_BLEND);
                    glBlendFuncSeparate(GL_ONE, GL_ONE, GL_ZERO, GL_ONE);
                    break;
                case AlphaModeKind::Multiply:
                    glEnable(GL_BLEND);
                    glBlendFuncSeparate(GL_DST_COLOR, GL_ZERO, GL_ZERO, GL_ONE);
                    break;
            }
        }
        if (p.mesh != last_mesh) {
            glBindVertexArray(p.mesh->vao);
            last_mesh = p.mesh;
        }
        if (p.mesh->indexed)
            glDrawElements(p.mesh->mode, p.mesh->count, GL_UNSIGNED_INT, nullptr);
        else
            glDrawArrays(p.mesh->mode, 0, p.mesh->count);
        ++stats_.draws;
    };

    // The shadow map of one camera's cascade: the slice of its view from the
    // cascade's minimum to its maximum distance, seen along the light, with
    // every caster between the light and that slice. Returns the shadow
    // data of the View block (shadow_info.x −1: no shadows).
    struct ShadowSetup {
        glm::mat4 view_proj{1.0f};
        glm::vec4 params{0.0f};
        int light = -1;
    };
    // Transparent draws, lines and points cast no shadows. Without any caster the pass is skipped
    // and the view is lit unshadowed.
    const bool any_caster = std::any_of(opaque.begin(), opaque.end(), [](const Prepared& p) {
        return p.item->casts_shadows && p.mesh->mode == GL_TRIANGLES;
    });
    // Fits an orthographic projection around the camera's slice, renders the casters into the
    // shared map and returns the matching View data. It overwrites the View buffer and the bound
    // framebuffer, so the camera must set its own afterwards.
    auto shadow_pass = [&](const CameraItem& cam, float aspect) {
        ShadowSetup out;
        if (shadow_light == nullptr || !any_caster) return out;
        const CascadeShadowConfig& cfg = shadow_light->cascades;
        const float near = std::max(cfg.minimum_distance, cam.projection.near);
        const float far = std::min(cfg.maximum_distance, cam.projection.far);
        if (!(far > near) || !std::isfinite(far) || !std::isfinite(near)) return out;
        const glm::vec3 dir = glm::normalize(shadow_light->direction);
        // Corners of the view's slice, then a sphere around them: its size does
        // not change as the camera turns, so shadow edges do not crawl.
        const float t = std::tan(std::clamp(cam.projection.fov, 0.01f, 3.1f) * 0.5f);
        std::array<glm::vec3, 8> corners;
        glm::vec3 centre(0.0f);
        for (int i = 0; i < 8; ++i) {
            const float depth = i < 4 ? near : far;
            // Bit 0 of i picks left or right, bit 1 bottom or top. At depth 10 with a 90 degree
            // field of view and aspect 2 the corners are at x = ±20, y = ±10, z = -10.
            const glm::vec4 c((i & 1 ? 1.0f : -1.0f) * depth * t * aspect, (i & 2 ? 1.0f : -1.0f) * depth * t, -depth,
                              1.0f);
            corners[static_cast<std::size_t>(i)] = glm::vec3(cam.world_from_camera * c);
            centre += corners[static_cast<std::size_t>(i)] / 8.0f;
        }
        float radius = 0.0f;
        for (const auto& c : corners) radius = std::max(radius, glm::distance(c, centre));
        // Rounded up to sixteenths, 10.01 to 10.0625, so float noise does not change the texel
        // size from frame to frame.
        radius = std::ceil(radius * 16.0f) / 16.0f;
        // lookAt needs an up vector that is not parallel to the view direction; near-vertical
        // light uses x instead.
        const glm::vec3 up = std::fabs(dir.y) > 0.99f ? glm::vec3(1, 0, 0) : glm::vec3(0, 1, 0);
        const glm::mat4 light_view = glm::lookAt(glm::vec3(0.0f), dir, up);  // depth along the light = −z
        glm::vec3 c = glm::vec3(light_view * glm::vec4(centre, 1.0f));
        const float texel = 2.0f * radius / static_cast<float>(kDirectionalShadowMapSize);
        c.x = std::floor(c.x / texel) * texel;  // whole texels: no shimmer when the camera moves
        c.y = std::floor(c.y / texel) * texel;
        float dmin = -c.z - radius, dmax = -c.z + radius;
        // Casters nearer the light than the slice still throw shadows into it.
        for (const Prepared& p : opaque) {
            if (!p.item->casts_shadows) continue;
            // The stored bounds describe the unposed mesh, so a skinned caster extends the range
            // by one more radius instead.
            if (p.skinned) {
                dmin = std::min(dmin, -c.z - 2.0f * radius);
                continue;
            }
            for (int i = 0; i < 8; ++i) {
                const glm::vec3 local(i & 1 ? p.mesh->bounds_max.x : p.mesh->bounds_min.x,
                                      i & 2 ? p.mesh->bounds_max.y : p.mesh->bounds_min.y,
                                      i & 4 ? p.mesh->bounds_max.z : p.mesh->bounds_min.z);
                const float depth = -(light_view * (p.item->world * glm::vec4(local, 1.0f))).z;
                if (std::isfinite(depth)) dmin = std::min(dmin, depth);
            }
        }
        dmin = std::max(dmin, -c.z - 4.0f * radius - 100.0f);  // depth precision stays sane
        const glm::mat4 proj =
            glm::ortho(c.x - radius, c.x + radius, c.y - radius, c.y + radius, dmin - 1.0f, dmax + 1.0f);
        out.view_proj = proj * light_view;
        // The normal bias is given in texels and scaled to world units here. For near 0, far 100
        // and an overlap of 0.2 the third value is 80.
        out.params = glm::vec4(shadow_light->light.shadow_depth_bias, shadow_light->light.shadow_normal_bias * texel,
                               far - std::clamp(cfg.overlap_proportion, 0.0f, 1.0f) * (far - near), far);
        out.light = shadow_index;

        // Begun after the early returns, so the pass is closed on every path.
        d.begin_pass(kShadowPass);
        ViewBlock lvb{};
        lvb.view_proj = out.view_proj;
        lvb.shadow_info = glm::ivec4(-1);
        glBindBuffer(GL_UNIFORM_BUFFER, d.view_ubo);
        glBufferSubData(GL_UNIFORM_BUFFER, 0, sizeof(ViewBlock), &lvb);
        glBindFramebuffer(GL_FRAMEBUFFER, d.shadow_fbo);
        glViewport(0, 0, kDirectionalShadowMapSize, kDirectionalShadowMapSize);
        glDisable(GL_SCISSOR_TEST);
        glDisable(GL_BLEND);
        glDisable(GL_CULL_FACE);  // thin one-sided surfaces cast from both sides
        glDisable(GL_POLYGON_OFFSET_FILL);
        glEnable(GL_DEPTH_TEST);
        glDepthFunc(GL_LESS);
        // Clearing depth obeys the depth mask and the scissor, so both are set before the clear.
        glDepthMask(GL_TRUE);
        glClear(GL_DEPTH_BUFFER_BIT);
        const ProgramInfo& u = *d.shadow;
        glUseProgram(u.id);
        glActiveTexture(GL_TEXTURE0);
        if ((sampler_units & 1u) != 0) {
            glBindSampler(0, 0);
            sampler_units &= ~1u;
        }
        for (const Prepared& p : opaque) {
            if (!p.item->casts_shadows || p.mesh->mode != GL_TRIANGLES) continue;
            set_transform(u, p);
            const StandardMaterial* m = p.standard;
            // Masked standard surfaces cast shadows with their cut-out shape; the shadow program
            // needs just the base colour, its texture and the cutoff for that. Custom materials
            // have no standard part and cast their full geometry.
            const bool masked = p.alpha.kind == AlphaModeKind::Mask && m != nullptr;
            glUniform1i(u.alpha_mode, masked ? 1 : 0);
            if (masked) {
                glUniform4fv(u.base_color, 1, glm::value_ptr(m->base_color.linear));
                glUniform4f(u.pbr, 0, 0, 0, m->alpha_mode.cutoff);
                glUniform1i(u.flags, p.flags & 1);
                glBindTexture(GL_TEXTURE_2D, p.textures[0]);
            }
            glBindVertexArray(p.mesh->vao);
            if (p.mesh->indexed)
                glDrawElements(GL_TRIANGLES, p.mesh->count, GL_UNSIGNED_INT, nullptr);
            else
                glDrawArrays(GL_TRIANGLES, 0, p.mesh->count);
            ++stats_.shadow_casters;
        }
        d.end_pass();
        return out;
    };

    // Gizmo lines: one upload for every camera.
    const GLsizei gizmo_vertices = static_cast<GLsizei>(frame.gizmo_lines.size() * 2);
    if (gizmo_vertices > 0) {
        std::vector<float> v;
        // Two vertices of seven floats per line.
        v.reserve(frame.gizmo_lines.size() * 14);
        for (const auto& l : frame.gizmo_lines) {
            for (const glm::vec3& q : {l.start, l.end}) {
                v.insert(v.end(), {q.x, q.y, q.z});
                v.insert(v.end(), {l.color.linear.r, l.color.linear.g, l.color.linear.b, l.color.linear.a});
            }
        }
        glBindBuffer(GL_ARRAY_BUFFER, d.gizmo_vbo);
        glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(v.size() * sizeof(float)), v.data(), GL_STREAM_DRAW);
    }

    for (const CameraItem* cam : cameras) {
        const Camera& camera = cam->camera;
        glm::uvec2 target_size = window_size;
        GpuImage* target_image = nullptr;
        if (camera.target) {
            target_image = camera.target->render_target ? d.image(camera.target) : nullptr;
            if (target_image == nullptr) {
                if (!camera.target->render_target) spdlog::warn("render: camera target image is not a render target");
                continue;
            }
            target_size = camera.target->size;
        }
        if (target_size.x == 0 || target_size.y == 0) continue;
        if (!finite(cam->world_from_camera)) {
            spdlog::warn("render: camera with a non-finite transform skipped");
            continue;
        }
        // The viewport, clipped to the target; GL counts rows from the bottom.
        glm::uvec2 vp_pos(0), vp_size = target_size;
        if (camera.viewport) {
            // Limiting the position first keeps the unsigned subtraction from wrapping. On an 800
            // wide target, position 700 and width 200 leave a width of 100.
            vp_pos = glm::min(camera.viewport->physical_position, target_size);
            vp_size = glm::min(camera.viewport->physical_size, target_size - vp_pos);
        }
        if (vp_size.x == 0 || vp_size.y == 0) continue;
        HdrTarget* hdr = d.hdr(camera.target.get(), target_size);
        if (hdr == nullptr) continue;
        ++stats_.cameras;
        current_target = camera.target.get();
        const float aspect = static_cast<float>(vp_size.x) / static_cast<float>(vp_size.y);
        const ShadowSetup shadow = shadow_pass(*cam, aspect);
        const GLint gl_x = static_cast<GLint>(vp_pos.x);
        // A 200 high viewport at the top of a 600 high target starts at GL row 600 - 0 - 200 =
        // 400.
        const GLint gl_y = static_cast<GLint>(target_size.y - vp_pos.y - vp_size.y);
        d.begin_pass(kOpaquePass);
        glBindFramebuffer(GL_FRAMEBUFFER, hdr->fbo);
        glViewport(gl_x, gl_y, static_cast<GLsizei>(vp_size.x), static_cast<GLsizei>(vp_size.y));
        // glClear ignores the viewport; the scissor confines it to this camera's part of a shared
        // target.
        glEnable(GL_SCISSOR_TEST);
        glScissor(gl_x, gl_y, static_cast<GLsizei>(vp_size.x), static_cast<GLsizei>(vp_size.y));
        glDepthMask(GL_TRUE);
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        if (camera.clear_color.kind != ClearColorKind::None) {
            const glm::vec4 c = camera.clear_color.kind == ClearColorKind::Custom ? camera.clear_color.color.linear
                                                                                  : frame.clear_color.linear;
            glClearColor(c.r, c.g, c.b, c.a);
            glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        } else {
            glClear(GL_DEPTH_BUFFER_BIT);
        }

        const glm::mat4 view = glm::inverse(cam->world_from_camera);
        ViewBlock vb{};
        vb.view_proj = cam->projection.matrix(aspect) * view;
        vb.view = view;
        vb.camera_position = glm::vec4(glm::vec3(cam->world_from_camera[3]), 1.0f);
        vb.params = glm::vec4(exposure_scale(), 0, 0, 0);
        vb.shadow_view_proj = shadow.view_proj;
        vb.shadow_params = shadow.params;
        vb.shadow_info = glm::ivec4(shadow.light, 0, 0, 0);
        glActiveTexture(GL_TEXTURE0 + kShadowUnit);
        glBindTexture(GL_TEXTURE_2D, d.shadow_depth);
        glBindBuffer(GL_UNIFORM_BUFFER, d.view_ubo);
        // Written after shadow_pass, which used the same buffer for the light's view.
        glBufferSubData(GL_UNIFORM_BUFFER, 0, sizeof(ViewBlock), &vb);

        // The shadow pass and the previous camera changed GL state directly, so nothing remembered
        // still holds.
        last_program = nullptr;
        last_material = nullptr;
        last_mesh = nullptr;
        last_mirrored = false;
        glFrontFace(GL_CCW);
        glEnable(GL_DEPTH_TEST);
        glDepthFunc(GL_LESS);
        glDepthMask(GL_TRUE);
        for (const auto& p : opaque) draw(p);
        d.end_pass();

        // The sky where nothing was drawn: on the far plane, behind everything.
        if (cam->skybox && cam->skybox->image) {
            GpuImage* sky = d.image(cam->skybox->image);
            if (sky != nullptr && sky->target == GL_TEXTURE_CUBE_MAP) {
                d.begin_pass(kSkyboxPass);
                glUseProgram(d.skybox);
                last_program = nullptr;
                const glm::mat4 inverse_view_proj = glm::inverse(vb.view_proj);
                glUniformMatrix4fv(d.sky_inverse_view_proj, 1, GL_FALSE, glm::value_ptr(inverse_view_proj));
                const glm::quat r = cam->skybox->rotation;
                // The inverse rotation turns world directions into the sky's frame. A zero
                // quaternion cannot be normalised and counts as no rotation.
                const glm::mat3 sky_from_world =
                    glm::mat3_cast(glm::length(r) > 0.0f ? glm::inverse(glm::normalize(r)) : glm::quat(1, 0, 0, 0));
                glUniformMatrix3fv(d.sky_from_world, 1, GL_FALSE, glm::value_ptr(sky_from_world));
                glUniform1f(d.sky_scale, cam->skybox->brightness * exposure_scale());
                glActiveTexture(GL_TEXTURE0);
                if ((sampler_units & 1u) != 0) {
                    glBindSampler(0, 0);
                    sampler_units &= ~1u;
                }
                glBindTexture(GL_TEXTURE_CUBE_MAP, sky->texture);
                glDisable(GL_BLEND);
                glDisable(GL_CULL_FACE);
                glDisable(GL_POLYGON_OFFSET_FILL);
                // Sky at the far plane has the same depth as the cleared buffer and would fail
                // GL_LESS.
                glDepthFunc(GL_LEQUAL);
                glDepthMask(GL_FALSE);
                glBindVertexArray(d.empty_vao);
                last_mesh = nullptr;
                glDrawArrays(GL_TRIANGLES, 0, 3);
                glBindTexture(GL_TEXTURE_CUBE_MAP, 0);
                glDepthMask(GL_TRUE);
                glDepthFunc(GL_LESS);
                last_material = nullptr;
                last_flags = -1;
                d.end_pass();
            }
        }

        // Transparent: far to near from this camera, depth test on, no depth write.
        const glm::vec3 eye(vb.camera_position);
        std::vector<std::pair<float, const Prepared*>> order;
        order.reserve(transparent.size());
        // Distance to the object's origin, so the order is per object and not per triangle.
        for (const auto& p : transparent) order.emplace_back(glm::distance(eye, glm::vec3(p.item->world[3])), &p);
        std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
        d.begin_pass(kTransparentPass);
        glDepthMask(GL_FALSE);
        for (const auto& [_, p] : order) draw(*p);
        // Depth writes must be on again, or the next camera's depth clear would do nothing.
        glDepthMask(GL_TRUE);
        glDisable(GL_BLEND);
        glDisable(GL_POLYGON_OFFSET_FILL);
        glDisable(GL_CULL_FACE);
        glDisable(GL_DEPTH_TEST);
        glFrontFace(GL_CCW);
        // Walks the bits upwards and unbinds each marked unit; the mask ends at zero, which is the
        // state the next camera expects.
        for (unsigned unit = 0; sampler_units != 0; ++unit, sampler_units >>= 1)
            if ((sampler_units & 1u) != 0) glBindSampler(unit, 0);
        d.end_pass();

        if (cam->bloom) {
            d.begin_pass(kBloomPass);
            d.apply_bloom(*cam->bloom, camera.target.get(), *hdr, target_size, glm::ivec2(gl_x, gl_y), vp_size);
            d.end_pass();
        }

        // Tone map this camera's part of the HDR image into its target.
        d.begin_pass(kTonemapPass);
        glBindFramebuffer(GL_FRAMEBUFFER, target_image ? target_image->fbo : 0);
        // The same rectangle as in the HDR image, so pixels map one to one.
        glViewport(gl_x, gl_y, static_cast<GLsizei>(vp_size.x), static_cast<GLsizei>(vp_size.y));
        glEnable(GL_SCISSOR_TEST);
        glScissor(gl_x, gl_y, static_cast<GLsizei>(vp_size.x), static_cast<GLsizei>(vp_size.y));
        if (target_image) glEnable(GL_FRAMEBUFFER_SRGB);  // the sRGB texture encodes on write
        glUseProgram(d.tonemap);
        // For the window the shader does the sRGB encoding itself; for an image GL does it, and
        // doing both would brighten the result twice.
        glUniform1i(d.tonemap_encode, target_image ? 0 : 1);
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, hdr->color);
        glBindVertexArray(d.empty_vao);
        glDrawArrays(GL_TRIANGLES, 0, 3);
        d.end_pass();

        // Gizmos over everything, in their own colours.
        if (gizmo_vertices > 0) {
            d.begin_pass(kGizmoPass);
            glUseProgram(d.gizmo);
            glUniformMatrix4fv(d.gizmo_view_proj, 1, GL_FALSE, glm::value_ptr(vb.view_proj));
            // Gizmos bypass tone mapping and depth testing but need the same choice of encoding.
            glUniform1i(d.gizmo_encode, target_image ? 0 : 1);
            glEnable(GL_BLEND);
            glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
            glBindVertexArray(d.gizmo_vao);
            glDrawArrays(GL_LINES, 0, gizmo_vertices);
            glDisable(GL_BLEND);
            d.end_pass();
        }
        // Left on, it could encode a later window camera or the overlay a second time.
        glDisable(GL_FRAMEBUFFER_SRGB);
        glDisable(GL_SCISSOR_TEST);
    }
    glBindVertexArray(0);
    glUseProgram(0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glViewport(0, 0, static_cast<GLsizei>(window_size.x), static_cast<GLsizei>(window_size.y));
    if (overlay) {
        d.begin_pass(kOverlayPass);
        overlay();
        d.end_pass();
    }

    // Taken after the overlay, so screenshots include it. One capture serves all queued paths.
    if (!pending_screenshots_.empty()) {
        const auto shot = capture_window(window_size);
        for (const auto& path : pending_screenshots_) {
            if (!shot)
                spdlog::warn("screenshot: the window has no pixels; {} not written", path.string());
            else if (save_png(path, shot->size, shot->data))
                spdlog::info("screenshot saved to {}", path.string());
        }
        pending_screenshots_.clear();
    }
    d.finish_timing();
}

}  // namespace engine
