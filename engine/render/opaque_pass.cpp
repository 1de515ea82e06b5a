// The camera's opaque and masked draws into its HDR target, after the clear
// and with the camera's View block.

#include "engine/render/frame.hpp"

namespace engine {

namespace {

// Keeps no state of its own: each run takes the camera's data from the ViewContext and resets the
// frame's shared draw state before drawing.
class OpaquePass final : public RenderPass {
public:
    OpaquePass() : RenderPass("render/main_opaque_pass") {}

    void run(FrameContext& f, ViewContext& v) override {
        auto scope = timed(f);
        const Camera& camera = v.camera.camera;
        glBindFramebuffer(GL_FRAMEBUFFER, v.hdr.fbo);
        v.clip_to_viewport();
        // glClear obeys the write masks, so a mask left off by an earlier pass would leave old
        // depth or colour in the target.
        glDepthMask(GL_TRUE);
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        // With None the colour already in the target stays and only depth is cleared. Custom takes
        // the camera's own colour, and other kinds take the frame's.
        if (camera.clear_color.kind != ClearColorKind::None) {
            const glm::vec4 c = camera.clear_color.kind == ClearColorKind::Custom ? camera.clear_color.color.linear
                                                                                  : f.frame.clear_color.linear;
            glClearColor(c.r, c.g, c.b, c.a);
            glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        } else {
            glClear(GL_DEPTH_BUFFER_BIT);
        }

        ViewBlock vb{};
        vb.view_proj = v.view_proj;
        vb.view = v.view;
        vb.camera_position = glm::vec4(v.eye, 1.0f);
        vb.params = glm::vec4(exposure_scale(), f.frame.time, 0, 0);
        vb.shadow_view_proj = v.shadow.view_proj;
        vb.shadow_params = v.shadow.params;
        vb.shadow_info = glm::ivec4(v.shadow.light, 0, 0, 0);
        if (const std::optional<DistanceFog>& fog = v.camera.fog) {
            vb.fog_color = glm::vec4(glm::vec3(fog->color.linear), 1.0f);
            vb.fog_params = glm::vec4(fog->start, fog->end, 0.0f, 0.0f);
        }
        glActiveTexture(GL_TEXTURE0 + kShadowUnit);
        glBindTexture(GL_TEXTURE_2D, v.shadow.map);
        glBindBuffer(GL_UNIFORM_BUFFER, f.buffers.view_ubo);
        glBufferSubData(GL_UNIFORM_BUFFER, 0, sizeof(ViewBlock), &vb);

        MeshDrawState& s = f.draw;
        // Forgets what an earlier pass left recorded as current. The mirrored flag and glFrontFace
        // describe the same winding, so they are reset together.
        s.program = nullptr;
        s.material = nullptr;
        s.mesh = nullptr;
        s.mirrored = false;
        glFrontFace(GL_CCW);
        glEnable(GL_DEPTH_TEST);
        // With GL_LESS, a fragment at a depth already stored loses, so the first surface drawn
        // there stays.
        glDepthFunc(GL_LESS);
        glDepthMask(GL_TRUE);
        // The list belongs to the frame, not to this camera, so each draw is tested against this
        // camera's view first.
        for (const PreparedDraw& p : f.opaque)
            if (in_view(f, v.view_proj, p)) draw_prepared(f, p);
    }
};

}  // namespace

std::unique_ptr<RenderPass> make_opaque_pass() { return std::make_unique<OpaquePass>(); }

}  // namespace engine
