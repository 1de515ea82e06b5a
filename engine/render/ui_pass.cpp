/*
 * Turns a list of UI quads into batched triangles and draws them onto the window with one shader
 * for boxes, images and glyphs. The world entry point makes the pass on demand, builds the draw
 * list and hands it to the draw method, which refreshes its copy of the glyph atlas, sets the GL
 * state and appends six vertices per visible quad. Vertices pile up until the image texture may
 * change or the list ends, so quads still land in list order. Texture unit 0 holds the atlas and
 * unit 1 the current image throughout.
 */
#include "engine/render/ui_pass.hpp"

#include <spdlog/spdlog.h>

#include <cstddef>
#include <utility>
#include <vector>

#include "engine/ecs/world.hpp"
#include "engine/render/gl.hpp"
#include "engine/render/renderer.hpp"

namespace engine {
namespace {

// Positions arrive in laid-out pixels with y pointing down and are mapped to clip space: in an 800
// by 600 viewport, (400, 150) becomes (0.0, 0.5). The flat outputs are equal at all corners of a
// quad, so they need no interpolation.
constexpr const char* kVertex = R"(#version 330 core
layout(location = 0) in vec2 a_pos;
layout(location = 1) in vec2 a_uv;
layout(location = 2) in vec4 a_color;
layout(location = 3) in vec4 a_border_color;
layout(location = 4) in vec4 a_rect;    // min.xy, max.xy
layout(location = 5) in vec4 a_border;  // left, top, right, bottom
layout(location = 6) in vec4 a_clip;    // min.xy, max.xy
layout(location = 7) in vec2 a_kind_radius;
uniform vec2 u_viewport;
out vec2 v_pos;
out vec2 v_uv;
out vec4 v_color;
out vec4 v_border_color;
flat out vec4 v_rect;
flat out vec4 v_border;
flat out vec4 v_clip;
flat out vec2 v_kind_radius;
void main() {
    v_pos = a_pos;
    v_uv = a_uv;
    v_color = a_color;
    v_border_color = a_border_color;
    v_rect = a_rect;
    v_border = a_border;
    v_clip = a_clip;
    v_kind_radius = a_kind_radius;
    gl_Position = vec4(a_pos.x / u_viewport.x * 2.0 - 1.0, 1.0 - a_pos.y / u_viewport.y * 2.0, 0.0, 1.0);
}
)";

// The kind picks the branch: 2 is a glyph, 1 an image, anything else a box. A box takes its
// coverage from the signed distance to its rounded edge: 0.5 on the edge, 0 from half a fragment
// outside. The inner radius is the outer one less the thickest border side, so radius 8 with a
// border of 2 gives 6. The clip test is half-open, so two clips that share an edge never both keep
// the same fragment.
constexpr const char* kFragment = R"(#version 330 core
in vec2 v_pos;
in vec2 v_uv;
in vec4 v_color;
in vec4 v_border_color;
flat in vec4 v_rect;
flat in vec4 v_border;
flat in vec4 v_clip;
flat in vec2 v_kind_radius;
uniform sampler2D u_image;
uniform sampler2D u_atlas;
uniform vec2 u_atlas_size;
uniform float u_px;  // laid-out pixels per fragment, for anti-aliasing
out vec4 frag;

float box_sdf(vec2 p, vec2 lo, vec2 hi, float r) {
    vec2 c = (lo + hi) * 0.5;
    vec2 h = max((hi - lo) * 0.5 - vec2(r), vec2(0.0));
    vec2 q = abs(p - c) - h;
    return length(max(q, vec2(0.0))) + min(max(q.x, q.y), 0.0) - r;
}
vec3 encode_srgb(vec3 c) {
    return mix(c * 12.92, 1.055 * pow(c, vec3(1.0 / 2.4)) - 0.055, step(vec3(0.0031308), c));
}

void main() {
    if (v_pos.x < v_clip.x || v_pos.y < v_clip.y || v_pos.x >= v_clip.z || v_pos.y >= v_clip.w) discard;
    int kind = int(v_kind_radius.x + 0.5);
    if (kind == 2) {
        float a = texture(u_atlas, v_uv / u_atlas_size).r;
        frag = vec4(v_color.rgb, v_color.a * a);
        return;
    }
    if (kind == 1) {
        vec4 t = texture(u_image, v_uv);  // sRGB textures arrive linear
        frag = vec4(encode_srgb(clamp(t.rgb, 0.0, 1.0)), t.a) * v_color;
        return;
    }
    float r = v_kind_radius.y;
    float outer = box_sdf(v_pos, v_rect.xy, v_rect.zw, r);
    vec2 ilo = v_rect.xy + v_border.xy;
    vec2 ihi = v_rect.zw - v_border.zw;
    float ir = max(r - max(max(v_border.x, v_border.y), max(v_border.z, v_border.w)), 0.0);
    float inner = box_sdf(v_pos, ilo, ihi, ir);
    float cover = clamp(0.5 - outer / u_px, 0.0, 1.0);
    float fill = (ihi.x > ilo.x && ihi.y > ilo.y) ? clamp(0.5 - inner / u_px, 0.0, 1.0) : 0.0;
    // Straight-alpha mix of border and fill, then the outer edge's coverage.
    vec4 b = v_border_color;
    vec4 f = v_color;
    float a = mix(b.a, f.a, fill);
    vec3 rgb = a > 0.0 ? (mix(b.rgb * b.a, f.rgb * f.a, fill) / a) : vec3(0.0);
    frag = vec4(rgb, a * cover);
}
)";

// Per-quad values are repeated in all six vertices, which lets quads of different kinds, clips and
// borders share one draw call. A vertex is 26 floats, or 104 bytes.
struct Vertex {
    float pos[2];
    // Texels of the atlas for glyphs, which the shader divides by the atlas size, but normalized
    // coordinates for images.
    float uv[2];
    float color[4];
    float border_color[4];
    float rect[4];
    float border[4];
    float clip[4];
    // The kind travels as a float, and the shader adds 0.5 before truncating so that it gets the
    // exact integer back.
    float kind_radius[2];
};

}  // namespace

// Owns the GL objects; a name of 0 means not created.
struct UiPass::Impl {
    GLuint program = 0;
    GLuint vao = 0, vbo = 0;
    GLuint atlas = 0;
    int atlas_w = 0, atlas_h = 0;
    std::uint64_t atlas_revision = 0;
    // Only compared, never dereferenced. It is needed beside the revision because two atlases can
    // have the same revision number.
    const ui::GlyphAtlas* atlas_source = nullptr;
    GLuint white = 0;
    GLint u_viewport = -1, u_image = -1, u_atlas = -1, u_atlas_size = -1, u_px = -1;
    // Emptied by every flush but keeps its capacity, so later frames seldom allocate.
    std::vector<Vertex> vertices;

    // Deleting GL objects needs the context that made them to be current, so the pass must go
    // before the context does.
    ~Impl() {
        if (program) glDeleteProgram(program);
        if (vbo) glDeleteBuffers(1, &vbo);
        if (vao) glDeleteVertexArrays(1, &vao);
        if (atlas) glDeleteTextures(1, &atlas);
        if (white) glDeleteTextures(1, &white);
    }
};

std::unique_ptr<UiPass> UiPass::create() {
    std::unique_ptr<UiPass> pass(new UiPass());
    pass->impl_ = std::make_unique<Impl>();
    Impl& d = *pass->impl_;
    d.program = build_gl_program(kVertex, kFragment, "ui");
    if (d.program == 0) {
        spdlog::error("ui: the UI shaders did not build; the UI will not be drawn");
        return nullptr;
    }
    d.u_viewport = glGetUniformLocation(d.program, "u_viewport");
    d.u_image = glGetUniformLocation(d.program, "u_image");
    d.u_atlas = glGetUniformLocation(d.program, "u_atlas");
    d.u_atlas_size = glGetUniformLocation(d.program, "u_atlas_size");
    d.u_px = glGetUniformLocation(d.program, "u_px");
    glGenVertexArrays(1, &d.vao);
    glGenBuffers(1, &d.vbo);
    glBindVertexArray(d.vao);
    glBindBuffer(GL_ARRAY_BUFFER, d.vbo);
    // The locations and component counts must match the inputs of kVertex. The vertex array
    // records the buffer bound at this moment, so both binds come first.
    set_vertex_layout(sizeof(Vertex), {{0, 2, offsetof(Vertex, pos)},
                                       {1, 2, offsetof(Vertex, uv)},
                                       {2, 4, offsetof(Vertex, color)},
                                       {3, 4, offsetof(Vertex, border_color)},
                                       {4, 4, offsetof(Vertex, rect)},
                                       {5, 4, offsetof(Vertex, border)},
                                       {6, 4, offsetof(Vertex, clip)},
                                       {7, 2, offsetof(Vertex, kind_radius)}});
    glBindVertexArray(0);

    d.white = solid_texture(255, 255, 255);
    // Only the name is made here; the storage comes with the first atlas upload in draw().
    glGenTextures(1, &d.atlas);
    return pass;
}

// Defined here because destroying the unique_ptr needs the complete Impl type.
UiPass::~UiPass() = default;

void UiPass::draw(const ui::UiDrawList& list, Renderer& renderer, glm::uvec2 physical_size, float scale_factor) {
    Impl& d = *impl_;
    if (physical_size.x == 0 || physical_size.y == 0 || list.quads.empty()) return;
    // Written as a negation so that NaN is replaced too, along with zero and negative factors.
    if (!(scale_factor > 0.0f)) scale_factor = 1.0f;

    if (list.atlas != nullptr && (list.atlas != d.atlas_source || list.atlas->revision != d.atlas_revision)) {
        glBindTexture(GL_TEXTURE_2D, d.atlas);
        // Atlas rows are one byte per texel without padding; the default alignment of 4 would skew
        // any atlas whose width is not a multiple of 4.
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, list.atlas->width, list.atlas->height, 0, GL_RED, GL_UNSIGNED_BYTE,
                     list.atlas->pixels.data());
        set_linear_clamped();
        d.atlas_source = list.atlas;
        d.atlas_revision = list.atlas->revision;
        d.atlas_w = list.atlas->width;
        d.atlas_h = list.atlas->height;
    }

    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glViewport(0, 0, static_cast<GLsizei>(physical_size.x), static_cast<GLsizei>(physical_size.y));
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    glDisable(GL_SCISSOR_TEST);
    // The shader already writes sRGB-encoded colours, so conversion by the framebuffer would
    // encode them twice.
    glDisable(GL_FRAMEBUFFER_SRGB);
    glEnable(GL_BLEND);
    // Colour uses straight alpha, while alpha accumulates as coverage: 0.5 drawn over 0.5 gives
    // 0.75.
    glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    glUseProgram(d.program);
    // Layout units, not physical pixels: 2560 by 1440 at a factor of 2 gives 1280 by 720, and u_px
    // becomes 0.5.
    const glm::vec2 viewport = glm::vec2(physical_size) / scale_factor;
    glUniform2f(d.u_viewport, viewport.x, viewport.y);
    glUniform1i(d.u_image, 1);
    glUniform1i(d.u_atlas, 0);
    // At least 1, so the shader does not divide by zero before an atlas has been uploaded.
    glUniform2f(d.u_atlas_size, static_cast<float>(std::max(d.atlas_w, 1)), static_cast<float>(std::max(d.atlas_h, 1)));
    glUniform1f(d.u_px, 1.0f / scale_factor);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, d.atlas);
    glBindVertexArray(d.vao);
    glBindBuffer(GL_ARRAY_BUFFER, d.vbo);

    GLuint bound_image = 0;
    // Draws the pending vertices with the textures bound now, so it has to run before either
    // binding changes. An empty batch costs no GL call.
    auto flush = [&] {
        if (d.vertices.empty()) return;
        glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(d.vertices.size() * sizeof(Vertex)), d.vertices.data(),
                     GL_STREAM_DRAW);
        glDrawArrays(GL_TRIANGLES, 0, static_cast<GLsizei>(d.vertices.size()));
        d.vertices.clear();
    };
    // Switches unit 1 only when the texture differs, drawing what was queued for the old one
    // first. Unit 0 is active again afterwards, as the rest of the loop expects.
    auto bind_image = [&](GLuint tex) {
        if (tex == bound_image) return;
        flush();
        glActiveTexture(GL_TEXTURE1);
        glBindTexture(GL_TEXTURE_2D, tex);
        glActiveTexture(GL_TEXTURE0);
        bound_image = tex;
    };
    bind_image(d.white);

    for (const ui::UiQuad& q : list.quads) {
        // Cutting the clip to the viewport lets quads that are wholly clipped away or off-screen
        // be dropped before they cost vertices.
        const ui::Rect clip = q.clip.intersect({{0.0f, 0.0f}, viewport});
        if (clip.empty() || q.rect.empty()) continue;
        float kind = 0.0f;
        if (q.kind == ui::UiQuad::Kind::Image) {
            kind = 1.0f;
            GLuint tex = 0;
            if (q.image) {
                // The renderer binds while it uploads: keep that off the atlas's unit.
                flush();
                glActiveTexture(GL_TEXTURE1);
                tex = renderer.texture_for(q.image);
                // The lookup may have changed the binding on unit 1, so it is put back to what
                // bound_image claims; otherwise bind_image could skip a bind that is needed.
                glBindTexture(GL_TEXTURE_2D, bound_image);
                glActiveTexture(GL_TEXTURE0);
                glBindTexture(GL_TEXTURE_2D, d.atlas);
            }
            // Without a texture the white one stands in, and the quad shows as a plain rectangle
            // in its own colour.
            bind_image(tex != 0 ? tex : d.white);
        } else if (q.kind == ui::UiQuad::Kind::Glyph) {
            kind = 2.0f;
        }
        // Grow boxes by a pixel so their anti-aliased edge is not cut off.
        const float grow = q.kind == ui::UiQuad::Kind::Rect ? 1.0f : 0.0f;
        const glm::vec2 lo = q.rect.min - grow, hi = q.rect.max + grow;
        const glm::vec2 corners[4] = {{lo.x, lo.y}, {hi.x, lo.y}, {hi.x, hi.y}, {lo.x, hi.y}};
        glm::vec2 uv0 = q.uv_min, uv1 = q.uv_max;
        // A camera's target holds its rows bottom to top.
        if (q.kind == ui::UiQuad::Kind::Image && q.image && q.image->render_target) std::swap(uv0.y, uv1.y);
        const glm::vec2 uvs[4] = {{uv0.x, uv0.y}, {uv1.x, uv0.y}, {uv1.x, uv1.y}, {uv0.x, uv1.y}};
        // Two triangles that share the diagonal from corner 0 to corner 2.
        const int order[6] = {0, 1, 2, 0, 2, 3};
        for (int i : order) {
            Vertex v{};
            v.pos[0] = corners[i].x;
            v.pos[1] = corners[i].y;
            v.uv[0] = uvs[i].x;
            v.uv[1] = uvs[i].y;
            for (int k = 0; k < 4; ++k) {
                v.color[k] = q.color[k];
                v.border_color[k] = q.border_color[k];
                v.border[k] = q.border[k];
            }
            // The true bounds, not the grown ones: the shader measures its edge distance from
            // these.
            v.rect[0] = q.rect.min.x;
            v.rect[1] = q.rect.min.y;
            v.rect[2] = q.rect.max.x;
            v.rect[3] = q.rect.max.y;
            v.clip[0] = clip.min.x;
            v.clip[1] = clip.min.y;
            v.clip[2] = clip.max.x;
            v.clip[3] = clip.max.y;
            v.kind_radius[0] = kind;
            v.kind_radius[1] = q.radius;
            d.vertices.push_back(v);
        }
    }
    // Draws the last batch, which no texture change has pushed out.
    flush();
    glBindVertexArray(0);
    glUseProgram(0);
    // Blending is switched off again, but depth testing, culling and scissoring stay disabled on
    // return.
    glDisable(GL_BLEND);
    glActiveTexture(GL_TEXTURE0);
}

void draw_world_ui(World& world, Renderer& renderer, glm::uvec2 physical_size, float scale_factor) {
    if (!world.contains_resource<ui::UiContext>()) return;
    UiRenderState& state = world.init_resource<UiRenderState>();
    // A failed build is remembered, so the shaders are not compiled and the error not logged again
    // every frame.
    if (!state.pass && !state.failed) {
        state.pass = UiPass::create();
        state.failed = !state.pass;
    }
    if (!state.pass) return;
    state.pass->draw(ui::build_ui_draw_list(world), renderer, physical_size, scale_factor);
}

}  // namespace engine
