// Gizmo lines over the tone-mapped image, in their own colours: uploaded
// once per frame, drawn for every camera.

#include "engine/render/frame.hpp"
#include "engine/render/shaders.hpp"

#include <glm/gtc/type_ptr.hpp>

#include <cstddef>
#include <vector>

namespace engine {

namespace {

struct LineVertex {
    glm::vec3 position;
    glm::vec4 color;  // linear
};
static_assert(sizeof(LineVertex) == 7 * sizeof(float), "tightly packed for the vertex layout");

class GizmoPass final : public RenderPass {
public:
    GizmoPass() : RenderPass("render/gizmos") {}
    ~GizmoPass() override {
        if (program_ != 0) glDeleteProgram(program_);
        if (vao_ != 0) glDeleteVertexArrays(1, &vao_);
        if (vbo_ != 0) glDeleteBuffers(1, &vbo_);
    }

    bool create() override {
        program_ = build_gl_program(shaders::kGizmoVertex, shaders::kGizmoFragment, "gizmo");
        if (program_ == 0) return false;
        glUseProgram(program_);
        view_proj_ = glGetUniformLocation(program_, "u_view_proj");
        encode_ = glGetUniformLocation(program_, "u_encode_srgb");
        glUseProgram(0);
        glGenVertexArrays(1, &vao_);
        glGenBuffers(1, &vbo_);
        glBindVertexArray(vao_);
        glBindBuffer(GL_ARRAY_BUFFER, vbo_);
        // The attribute pointers record whichever buffer is bound to GL_ARRAY_BUFFER now, so vbo_
        // must be bound first. prepare() refills that same buffer, so the layout stays valid.
        set_vertex_layout(sizeof(LineVertex),
                          {{0, 3, offsetof(LineVertex, position)}, {1, 4, offsetof(LineVertex, color)}});
        glBindVertexArray(0);
        return true;
    }

    // Turns each line into two neighbouring vertices of one colour, as GL_LINES pairs them: 3
    // lines give 6 vertices. Without lines only the count changes, which is enough for run() to
    // draw nothing, and the buffer keeps its old contents.
    void prepare(FrameContext& f) override {
        const auto& lines = f.frame.gizmo_lines;
        vertices_ = static_cast<GLsizei>(lines.size() * 2);
        if (vertices_ == 0) return;
        upload_.clear();
        upload_.reserve(lines.size() * 2);
        for (const auto& l : lines) {
            upload_.push_back({l.start, l.color.linear});
            upload_.push_back({l.end, l.color.linear});
        }
        glBindBuffer(GL_ARRAY_BUFFER, vbo_);
        glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(upload_.size() * sizeof(LineVertex)), upload_.data(),
                     GL_STREAM_DRAW);
    }

    void run(FrameContext& f, ViewContext& v) override {
        if (vertices_ == 0) return;
        auto scope = timed(f);
        glUseProgram(program_);
        glUniformMatrix4fv(view_proj_, 1, GL_FALSE, glm::value_ptr(v.view_proj));
        // The shader's encode flag is 1 only for a view without a target image.
        glUniform1i(encode_, v.target_image ? 0 : 1);
        glEnable(GL_BLEND);
        // Alpha takes GL_ONE as its source factor so coverage adds up: 0.5 over an opaque 1.0
        // gives 0.5 + 0.5 = 1.0, where GL_SRC_ALPHA would leave 0.25 + 0.5 = 0.75.
        glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
        glBindVertexArray(vao_);
        glDrawArrays(GL_LINES, 0, vertices_);
        glDisable(GL_BLEND);
    }

private:
    GLuint program_ = 0, vao_ = 0, vbo_ = 0;
    GLint view_proj_ = -1, encode_ = -1;
    GLsizei vertices_ = 0;
    // Kept between frames so that clear() in prepare() leaves its capacity for the next fill.
    std::vector<LineVertex> upload_;
};

}  // namespace

std::unique_ptr<RenderPass> make_gizmo_pass() { return std::make_unique<GizmoPass>(); }

}  // namespace engine
