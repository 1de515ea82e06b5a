#pragma once
// One frame of the renderer as its passes see it: the frame's checked draws
// and shared GPU objects (FrameContext), one camera's view of the frame
// (ViewContext), and the passes that run for every camera in turn. A new
// pass is a RenderPass in a unit of its own and one line in the renderer's
// pass list.

#include "engine/render/gl.hpp"
#include "engine/render/gpu_cache.hpp"
#include "engine/render/pass_timer.hpp"
#include "engine/render/renderer.hpp"

#include <glm/glm.hpp>

#if defined(__SSE2__) || defined(_M_X64)
#include <xmmintrin.h>
#endif

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace engine {

inline constexpr int kMaxDirectional = 4;
inline constexpr int kMaxPoint = 64;

// The std140 blocks every program shares (see shaders::kBlocks).
struct ViewBlock {
    glm::mat4 view_proj;
    glm::mat4 view;
    glm::vec4 camera_position;
    glm::vec4 params;
    glm::mat4 shadow_view_proj;
    glm::vec4 shadow_params;
    glm::ivec4 shadow_info;
    glm::vec4 fog_color;  // a: 1 with fog
    glm::vec4 fog_params;
};

struct LightsBlock {
    glm::vec4 ambient;
    glm::ivec4 counts;
    glm::vec4 dir_direction[kMaxDirectional];
    glm::vec4 dir_color[kMaxDirectional];
    glm::vec4 point_position[kMaxPoint];
    glm::vec4 point_color[kMaxPoint];
};

// A draw checked once per frame, with what its material binds.
struct PreparedDraw {
    const DrawItem* item;
    GpuMesh* mesh;
    const ProgramInfo* program;
    const void* material_key;
    const StandardMaterial* standard;  // the standard part (null for custom materials)
    const MaterialBindings* bindings;  // the material's own block and textures
    GLuint material_ubo;
    AlphaMode alpha;
    std::optional<Face> cull;
    float depth_bias;
    std::array<GLuint, kStandardTextureCount> textures;
    std::array<const Image*, kStandardTextureCount> images;
    int flags;
    bool mirrored;
    bool skinned;
};

// GL state the last mesh draw left, so the next sets only what differs.
struct MeshDrawState {
    const Image* target = nullptr;  // the camera's own target, never sampled while drawn into
    const ProgramInfo* program = nullptr;
    const void* material = nullptr;
    const GpuMesh* mesh = nullptr;
    int flags = -1;
    bool mirrored = false;
    unsigned sampler_units = 0;  // texture units with a material's sampler object bound

    // Unit 0 sampled through the texture's own parameters again, for a pass
    // that binds its own texture there.
    void release_unit0_sampler();
    void release_samplers();
};

// The renderer's uniform buffers and the vertex array of full-screen passes.
struct SharedBuffers {
    GLuint view_ubo = 0, lights_ubo = 0, joints_ubo = 0;
    GLuint empty_vao = 0;
};

struct FrameContext {
    FrameContext(const RenderFrame& f, RenderStats& s, GpuCache& c, PassTimer& t, const SharedBuffers& b)
        : frame(f), stats(s), cache(c), timer(t), buffers(b) {}

    const RenderFrame& frame;
    RenderStats& stats;
    GpuCache& cache;
    PassTimer& timer;
    const SharedBuffers& buffers;
    std::vector<PreparedDraw> opaque, transparent;
    // The one directional light whose shadows are drawn: the first that casts.
    const DirectionalLightItem* shadow_light = nullptr;
    int shadow_index = -1;
    MeshDrawState draw;
};

// The shadow data of the View block (light −1: no shadows) and the map.
struct ShadowSetup {
    glm::mat4 view_proj{1.0f};
    glm::vec4 params{0.0f};
    int light = -1;
    GLuint map = 0;
};

// One camera's part of the frame.
struct ViewContext {
    const CameraItem& camera;
    const Image* target;     // nullptr: the window
    GpuImage* target_image;  // nullptr: the window
    HdrTarget& hdr;
    glm::uvec2 target_size;
    glm::ivec2 gl_position;  // of the viewport; GL counts rows from the bottom
    glm::uvec2 size;         // of the viewport
    float aspect;
    glm::mat4 view;
    glm::mat4 view_proj;
    glm::vec3 eye;
    ShadowSetup shadow;  // filled by the shadow pass

    // Viewport and scissor on the camera's part of the bound framebuffer.
    void clip_to_viewport() const;
};

class RenderPass {
public:
    explicit RenderPass(std::string timing_path) : timing_path_(std::move(timing_path)) {}
    virtual ~RenderPass() = default;
    RenderPass(const RenderPass&) = delete;
    RenderPass& operator=(const RenderPass&) = delete;

    const std::string& timing_path() const { return timing_path_; }
    void set_timing_slot(std::size_t slot) { timing_slot_ = slot; }

    // Makes the pass's GL objects; false (logged) when this driver cannot.
    virtual bool create() { return true; }
    // Once per frame, before the cameras.
    virtual void prepare(FrameContext&) {}
    // Once per camera, in the renderer's pass order.
    virtual void run(FrameContext& frame, ViewContext& view) = 0;
    // A target image the cache dropped: whatever the pass keeps for it goes.
    virtual void forget_target(const Image*) {}

protected:
    // Times the pass for as long as the returned scope lives.
    PassTimer::Scope timed(FrameContext& frame) const { return PassTimer::Scope(frame.timer, timing_slot_); }

private:
    std::string timing_path_;
    std::size_t timing_slot_ = 0;
};

// The passes, each in a unit of its own.
std::unique_ptr<RenderPass> make_shadow_pass();
std::unique_ptr<RenderPass> make_opaque_pass();
std::unique_ptr<RenderPass> make_sky_pass();
std::unique_ptr<RenderPass> make_transparent_pass();
std::unique_ptr<RenderPass> make_world_text_pass();
std::unique_ptr<RenderPass> make_bloom_pass();
std::unique_ptr<RenderPass> make_tonemap_pass();
std::unique_ptr<RenderPass> make_gizmo_pass();

// a · b. Where b's last row is (0, 0, 0, 1), as a world or bind matrix's
// is, the full product's sums without its zero terms, and inline: the
// library's out-of-line product was the hot spot of culling and skinning.
// With SSE a column is one register (the library's vector operators are not
// inlined reliably); every lane adds its terms in the order the plain loop
// does, so both give the same bits.
inline glm::mat4 times_affine(const glm::mat4& a, const glm::mat4& b) {
    static_assert(sizeof(glm::mat4) == 16 * sizeof(float));
    const auto* pa = reinterpret_cast<const float*>(&a);
    const auto* pb = reinterpret_cast<const float*>(&b);
    if (pb[3] != 0.0f || pb[7] != 0.0f || pb[11] != 0.0f || pb[15] != 1.0f) return a * b;
    glm::mat4 r;
    auto* pr = reinterpret_cast<float*>(&r);
#if defined(__SSE2__) || defined(_M_X64)
    const __m128 a0 = _mm_loadu_ps(pa), a1 = _mm_loadu_ps(pa + 4), a2 = _mm_loadu_ps(pa + 8);
    for (int j = 0; j < 4; ++j) {
        const float* c = pb + 4 * j;
        __m128 v = _mm_add_ps(_mm_add_ps(_mm_mul_ps(a0, _mm_set1_ps(c[0])), _mm_mul_ps(a1, _mm_set1_ps(c[1]))),
                              _mm_mul_ps(a2, _mm_set1_ps(c[2])));
        if (j == 3) v = _mm_add_ps(v, _mm_loadu_ps(pa + 12));
        _mm_storeu_ps(pr + 4 * j, v);
    }
#else
    for (int j = 0; j < 4; ++j) {
        const float* c = pb + 4 * j;
        for (int i = 0; i < 4; ++i) {
            float v = pa[i] * c[0] + pa[4 + i] * c[1] + pa[8 + i] * c[2];
            if (j == 3) v += pa[12 + i];
            pr[4 * j + i] = v;
        }
    }
#endif
    return r;
}

// Whether the draw can reach the view of `clip_from_world` (counted in the
// stats when not). A skinned draw always can: its joints place its vertices.
inline bool in_view(FrameContext& f, const glm::mat4& clip_from_world, const PreparedDraw& p) {
    if (p.skinned) return true;
    const MeshBounds& b = p.item->mesh->bounds();
    if (box_in_view(clip_from_world, p.item->world, b.min, b.max)) return true;
    ++f.stats.culled;
    return false;
}

// The draw list (draw_list.cpp): every item checked once, sorted into the
// opaque and the transparent list. Returns the draws skipped that no
// material has warned about.
std::size_t prepare_draws(FrameContext& frame);
// The model, normal and skinning uniforms of one draw.
void set_transform(FrameContext& frame, const ProgramInfo& program, const PreparedDraw& draw);
// One draw of the main passes, setting its material's state where it changed.
void draw_prepared(FrameContext& frame, const PreparedDraw& draw);

bool is_finite(const glm::mat4& m);

}  // namespace engine
