// The camera's skybox where nothing was drawn: on the far plane, behind
// everything.

#include "engine/render/frame.hpp"
#include "engine/render/shaders.hpp"

#include <glm/gtc/quaternion.hpp>
#include <glm/gtc/type_ptr.hpp>

#include <cmath>

namespace engine {

namespace {

// Fills the pixels still at far depth with the camera's cube map, using one triangle without
// vertex data. create looks up the uniform locations once, and run returns before touching GL
// state when the sky is missing, not a cube or not finite in brightness. Framebuffer, viewport and
// depth test are used as they are found, so they must be set up already. Because run binds its own
// program, vertex array and texture, it also clears what the shared draw state remembers.
class SkyPass final : public RenderPass {
public:
    SkyPass() : RenderPass("render/skybox") {}
    ~SkyPass() override {
        if (program_ != 0) glDeleteProgram(program_);
    }

    bool create() override {
        program_ = build_gl_program(shaders::kSkyboxVertex, shaders::kSkyboxFragment, "skybox");
        if (program_ == 0) return false;
        glUseProgram(program_);
        glUniform1i(glGetUniformLocation(program_, "t_sky"), 0);
        inverse_view_proj_ = glGetUniformLocation(program_, "u_inverse_view_proj");
        sky_from_world_ = glGetUniformLocation(program_, "u_sky_from_world");
        scale_ = glGetUniformLocation(program_, "u_scale");
        glUseProgram(0);
        // Global GL state, set once: filtering then blends across cube faces instead of showing
        // their edges.
        glEnable(GL_TEXTURE_CUBE_MAP_SEAMLESS);
        return true;
    }

    void run(FrameContext& f, ViewContext& v) override {
        const std::optional<Skybox>& skybox = v.camera.skybox;
        if (!skybox || !skybox->image) return;
        // A brightness that is not a finite number would fill the sky with
        // NaN or infinity, which bloom then spreads over the whole frame.
        const float scale = skybox->brightness * exposure_scale();
        if (!std::isfinite(scale)) return;
        const GpuImage* sky = f.cache.image(skybox->image);
        if (sky == nullptr || sky->target != GL_TEXTURE_CUBE_MAP) return;
        auto scope = timed(f);
        MeshDrawState& s = f.draw;
        glUseProgram(program_);
        s.program = nullptr;
        const glm::mat4 inverse_view_proj = glm::inverse(v.view_proj);
        glUniformMatrix4fv(inverse_view_proj_, 1, GL_FALSE, glm::value_ptr(inverse_view_proj));
        // A zero quaternion cannot be normalised and falls back to no rotation. The inverse is
        // used because world directions are taken into the sky: a sky turned 90° is looked up 90°
        // the other way.
        const glm::quat r = skybox->rotation;
        const glm::mat3 sky_from_world =
            glm::mat3_cast(glm::length(r) > 0.0f ? glm::inverse(glm::normalize(r)) : glm::quat(1, 0, 0, 0));
        glUniformMatrix3fv(sky_from_world_, 1, GL_FALSE, glm::value_ptr(sky_from_world));
        glUniform1f(scale_, scale);
        glActiveTexture(GL_TEXTURE0);
        s.release_unit0_sampler();
        glBindTexture(GL_TEXTURE_CUBE_MAP, sky->texture);
        glDisable(GL_BLEND);
        glDisable(GL_CULL_FACE);
        glDisable(GL_POLYGON_OFFSET_FILL);
        // A triangle on the far plane has depth 1, equal to a depth buffer cleared to 1, so
        // GL_LESS would reject it everywhere.
        glDepthFunc(GL_LEQUAL);
        glDepthMask(GL_FALSE);
        glBindVertexArray(f.buffers.empty_vao);
        s.mesh = nullptr;
        glDrawArrays(GL_TRIANGLES, 0, 3);
        glBindTexture(GL_TEXTURE_CUBE_MAP, 0);
        glDepthMask(GL_TRUE);
        glDepthFunc(GL_LESS);
        // Forgotten along with the flags, so the next mesh draw does not take the old material's
        // state as still bound.
        s.material = nullptr;
        s.flags = -1;
    }

private:
    GLuint program_ = 0;
    GLint inverse_view_proj_ = -1, sky_from_world_ = -1, scale_ = -1;
};

}  // namespace

std::unique_ptr<RenderPass> make_sky_pass() { return std::make_unique<SkyPass>(); }

}  // namespace engine
