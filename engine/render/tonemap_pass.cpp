// Tone mapping of the camera's part of its HDR image into its target: the
// window (encoded to sRGB in the shader) or a target image (encoded by its
// sRGB format on write).

#include "engine/render/frame.hpp"
#include "engine/render/shaders.hpp"

#include <algorithm>
#include <cmath>

namespace engine {

// Must match shaders::kTonemapFragment.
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

class TonemapPass final : public RenderPass {
public:
    TonemapPass() : RenderPass("render/tonemapping") {}
    ~TonemapPass() override {
        if (program_ != 0) glDeleteProgram(program_);
    }

    bool create() override {
        program_ = build_gl_program(shaders::kFullscreenVertex, shaders::kTonemapFragment, "tonemap");
        if (program_ == 0) return false;
        glUseProgram(program_);
        glUniform1i(glGetUniformLocation(program_, "t_hdr"), 0);
        encode_ = glGetUniformLocation(program_, "u_encode_srgb");
        glUseProgram(0);
        return true;
    }

    void run(FrameContext& f, ViewContext& v) override {
        auto scope = timed(f);
        glBindFramebuffer(GL_FRAMEBUFFER, v.target_image ? v.target_image->fbo : 0);
        v.clip_to_viewport();
        if (v.target_image) glEnable(GL_FRAMEBUFFER_SRGB);  // the sRGB texture encodes on write
        glUseProgram(program_);
        glUniform1i(encode_, v.target_image ? 0 : 1);
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, v.hdr.color);
        glBindVertexArray(f.buffers.empty_vao);
        glDrawArrays(GL_TRIANGLES, 0, 3);
    }

private:
    GLuint program_ = 0;
    GLint encode_ = -1;
};

}  // namespace

std::unique_ptr<RenderPass> make_tonemap_pass() { return std::make_unique<TonemapPass>(); }

}  // namespace engine
