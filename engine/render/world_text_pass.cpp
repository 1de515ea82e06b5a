// Text standing in the world: the glyph quads of the frame, drawn into each
// camera's HDR image after its transparent draws, tested against the scene's
// depth without writing it, in their own colour (like unlit surfaces).

#include "engine/render/frame.hpp"

#include <glm/gtc/type_ptr.hpp>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace engine {

namespace {

// Corners are already in world space, so one view-projection matrix serves all quads and no model
// matrix is needed.
constexpr const char* kVertex = R"(#version 330 core
layout(location = 0) in vec3 a_position;
layout(location = 1) in vec2 a_uv;
layout(location = 2) in vec4 a_color;
uniform mat4 u_view_proj;
out vec2 v_uv;
out vec4 v_color;
void main() {
    v_uv = a_uv;
    v_color = a_color;
    gl_Position = u_view_proj * vec4(a_position, 1.0);
}
)";

// Texture coordinates are in atlas texels: (128, 64) in a 512 by 256 atlas samples at (0.25,
// 0.25). Fragments without coverage are dropped before blending.
constexpr const char* kFragment = R"(#version 330 core
in vec2 v_uv;
in vec4 v_color;
uniform sampler2D u_atlas;
uniform vec2 u_atlas_size;
out vec4 o_color;
void main() {
    float coverage = texture(u_atlas, v_uv / u_atlas_size).r;
    if (coverage <= 0.0) discard;
    o_color = vec4(v_color.rgb, v_color.a * coverage);
}
)";

struct GlyphVertex {
    glm::vec3 position;
    glm::vec2 uv;
    glm::vec4 color;
};
// Three, two and four floats make 36 bytes; padding would mean uploading unused bytes for every
// vertex.
static_assert(sizeof(GlyphVertex) == 9 * sizeof(float), "tightly packed for the vertex layout");

// Works in three stages: create() makes the GL objects once, prepare() uploads the frame's quads,
// and run() draws that same buffer for a view. The vertex count carries the result from prepare()
// to run(), so prepare() has to come first.
class WorldTextPass final : public RenderPass {
public:
    WorldTextPass() : RenderPass("render/world_text") {}
    // The checks cover a pass whose create() was not called or failed, where the names are still
    // 0.
    ~WorldTextPass() override {
        if (program_ != 0) glDeleteProgram(program_);
        if (vao_ != 0) glDeleteVertexArrays(1, &vao_);
        if (vbo_ != 0) glDeleteBuffers(1, &vbo_);
        if (atlas_ != 0) glDeleteTextures(1, &atlas_);
    }

    bool create() override {
        program_ = build_gl_program(kVertex, kFragment, "world_text");
        if (program_ == 0) return false;
        view_proj_ = glGetUniformLocation(program_, "u_view_proj");
        atlas_size_ = glGetUniformLocation(program_, "u_atlas_size");
        // A sampler uniform keeps its value in the program, so setting it once is enough, but the
        // program must be in use while it is set.
        glUseProgram(program_);
        glUniform1i(glGetUniformLocation(program_, "u_atlas"), 0);
        glUseProgram(0);
        glGenVertexArrays(1, &vao_);
        glGenBuffers(1, &vbo_);
        glGenTextures(1, &atlas_);
        glBindVertexArray(vao_);
        glBindBuffer(GL_ARRAY_BUFFER, vbo_);
        set_vertex_layout(sizeof(GlyphVertex), {{0, 3, offsetof(GlyphVertex, position)},
                                                {1, 2, offsetof(GlyphVertex, uv)},
                                                {2, 4, offsetof(GlyphVertex, color)}});
        glBindVertexArray(0);
        return true;
    }

    void prepare(FrameContext& f) override {
        // Reset before any early return, so that a frame without text does not draw the previous
        // frame's vertices.
        vertices_ = 0;
        const TextAtlasView& atlas = f.frame.text_atlas;
        if (f.frame.world_text.empty() || atlas.pixels == nullptr || atlas.width <= 0 || atlas.height <= 0) return;
        // The atlas is uploaded again only when it is another one or its contents have changed.
        // Both are compared because different atlases may share a revision number.
        if (atlas.source != atlas_source_ || atlas.revision != atlas_revision_) {
            glBindTexture(GL_TEXTURE_2D, atlas_);
            // Rows are tightly packed single bytes, which the default alignment of 4 would misread
            // at some widths.
            glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
            glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, atlas.width, atlas.height, 0, GL_RED, GL_UNSIGNED_BYTE, atlas.pixels);
            set_linear_clamped();
            atlas_source_ = atlas.source;
            atlas_revision_ = atlas.revision;
        }
        atlas_extent_ = glm::vec2(static_cast<float>(atlas.width), static_cast<float>(atlas.height));
        upload_.clear();
        // Six vertices per quad is the upper limit, since skipped quads add none.
        upload_.reserve(f.frame.world_text.size() * 6);
        constexpr int kOrder[6] = {0, 1, 2, 0, 2, 3};
        for (const TextQuad3d& q : f.frame.world_text) {
            const glm::vec2 uvs[4] = {
                {q.uv_min.x, q.uv_min.y}, {q.uv_max.x, q.uv_min.y}, {q.uv_max.x, q.uv_max.y}, {q.uv_min.x, q.uv_max.y}};
            bool finite = true;
            // One NaN or infinite coordinate makes the sum non-finite, so a single test covers all
            // three. Such a quad is skipped whole.
            for (const glm::vec3& c : q.corners) finite = finite && std::isfinite(c.x + c.y + c.z);
            if (!finite) continue;
            for (int i : kOrder) upload_.push_back({q.corners[i], uvs[i], q.color});
        }
        vertices_ = static_cast<GLsizei>(upload_.size());
        // Every quad may have been skipped, and then there is nothing to upload.
        if (vertices_ == 0) return;
        glBindBuffer(GL_ARRAY_BUFFER, vbo_);
        glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(upload_.size() * sizeof(GlyphVertex)), upload_.data(),
                     GL_STREAM_DRAW);
    }

    // Reads only what prepare() left behind, so it can run for several views in a frame without
    // another upload.
    void run(FrameContext& f, ViewContext& v) override {
        if (vertices_ == 0) return;
        auto scope = timed(f);
        glBindFramebuffer(GL_FRAMEBUFFER, v.hdr.fbo);
        v.clip_to_viewport();
        glUseProgram(program_);
        glUniformMatrix4fv(view_proj_, 1, GL_FALSE, glm::value_ptr(v.view_proj));
        glUniform2f(atlas_size_, atlas_extent_.x, atlas_extent_.y);
        glActiveTexture(GL_TEXTURE0);
        // A sampler object bound to unit 0 would override the atlas texture's own filtering and
        // clamping.
        f.draw.release_unit0_sampler();
        glBindTexture(GL_TEXTURE_2D, atlas_);
        glEnable(GL_DEPTH_TEST);
        glDepthFunc(GL_LESS);
        // Glyph quads overlap at their transparent margins; writing depth would let one cut holes
        // in its neighbour.
        glDepthMask(GL_FALSE);
        // Text stays visible from behind, where it reads mirrored.
        glDisable(GL_CULL_FACE);
        glEnable(GL_BLEND);
        glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
        glBindVertexArray(vao_);
        glDrawArrays(GL_TRIANGLES, 0, vertices_);
        glBindVertexArray(0);
        glDisable(GL_BLEND);
        // Depth writes must come back on, because a masked depth buffer also ignores clears.
        glDepthMask(GL_TRUE);
        glDisable(GL_DEPTH_TEST);
        // The draw state's idea of the bound program and mesh is stale now.
        f.draw.program = nullptr;
        f.draw.mesh = nullptr;
        f.draw.material = nullptr;
    }

private:
    GLuint program_ = 0, vao_ = 0, vbo_ = 0, atlas_ = 0;
    GLint view_proj_ = -1, atlas_size_ = -1;
    // Identifies the atlas last uploaded; it is only compared, never read through.
    const void* atlas_source_ = nullptr;
    std::uint64_t atlas_revision_ = 0;
    glm::vec2 atlas_extent_{1.0f};
    // Zero doubles as the sign that run() has nothing to draw.
    GLsizei vertices_ = 0;
    std::vector<GlyphVertex> upload_;
};

}  // namespace

// The constructor makes no GL calls, so the pass draws nothing until create() has succeeded.
std::unique_ptr<RenderPass> make_world_text_pass() { return std::make_unique<WorldTextPass>(); }

}  // namespace engine
