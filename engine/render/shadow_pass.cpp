// The shadow map of one camera's cascade: the slice of its view from the
// cascade's minimum to its maximum distance, seen along the light, with
// every caster between the light and that slice.

#include "engine/render/frame.hpp"
#include "engine/render/shaders.hpp"

#include <spdlog/spdlog.h>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>

#include <algorithm>
#include <cmath>

namespace engine {

namespace {

// Draws the opaque triangle casters into one depth texture as seen along the light, once for each
// view that needs it. prepare notes whether the frame has a caster at all. run then resets the
// view's shadow setup, has fit compute the light's matrix and ranges, and renders with that
// matrix. The texture and framebuffer belong to the pass and are reused, so a later view's run
// overwrites the depths of an earlier one and a view must sample its map before then.
bool casts(const PreparedDraw& p) { return p.item->casts_shadows && p.mesh->mode == GL_TRIANGLES; }

class ShadowPass final : public RenderPass {
public:
    ShadowPass() : RenderPass("render/shadow_pass") {}
    // Deleting needs the GL context still current. Zero names are skipped, so a create that
    // stopped halfway is cleaned up too.
    ~ShadowPass() override {
        if (fbo_ != 0) glDeleteFramebuffers(1, &fbo_);
        if (depth_ != 0) glDeleteTextures(1, &depth_);
        if (program_.id != 0) glDeleteProgram(program_.id);
    }

    bool create() override {
        const GLuint id =
            build_program(standard_vertex_source(),
                          std::string(kGlslVersion) + shaders::kBlocks + shaders::kShadowFragment, "shadow", nullptr);
        if (id == 0) return false;
        program_ = describe_program(id);
        // One shadow map, compared in the shader's sampler (hardware filtered).
        glGenTextures(1, &depth_);
        glBindTexture(GL_TEXTURE_2D, depth_);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_DEPTH_COMPONENT24, kDirectionalShadowMapSize, kDirectionalShadowMapSize, 0,
                     GL_DEPTH_COMPONENT, GL_UNSIGNED_INT, nullptr);
        set_linear_clamped();
        // Makes a lookup return the result of comparing a reference depth with the stored one,
        // rather than the depth itself.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_COMPARE_MODE, GL_COMPARE_REF_TO_TEXTURE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_COMPARE_FUNC, GL_LEQUAL);
        glGenFramebuffers(1, &fbo_);
        glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_TEXTURE_2D, depth_, 0);
        // There is no colour attachment, so colour drawing and reading are both turned off.
        glDrawBuffer(GL_NONE);
        glReadBuffer(GL_NONE);
        const bool ok = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        if (!ok) spdlog::error("render: the shadow map is not usable on this driver");
        return ok;
    }

    void prepare(FrameContext& f) override { any_caster_ = std::any_of(f.opaque.begin(), f.opaque.end(), casts); }

    void run(FrameContext& f, ViewContext& v) override {
        // Reset first, so the early returns below leave no setup from an earlier run; the map's
        // name is set even when nothing is drawn.
        v.shadow = ShadowSetup{};
        v.shadow.map = depth_;
        if (f.shadow_light == nullptr || !any_caster_) return;
        if (!fit(f, v)) return;
        auto scope = timed(f);
        ViewBlock lvb{};
        lvb.view_proj = v.shadow.view_proj;
        lvb.shadow_info = glm::ivec4(-1);
        // The shared view buffer now holds the light's matrix and still does after this pass, so a
        // camera draw needs its own block uploaded again.
        glBindBuffer(GL_UNIFORM_BUFFER, f.buffers.view_ubo);
        glBufferSubData(GL_UNIFORM_BUFFER, 0, sizeof(ViewBlock), &lvb);
        glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
        glViewport(0, 0, kDirectionalShadowMapSize, kDirectionalShadowMapSize);
        // glClear obeys the scissor box and the depth mask, so both are set before it; otherwise
        // old depths could survive in the map.
        glDisable(GL_SCISSOR_TEST);
        glDisable(GL_BLEND);
        glDisable(GL_CULL_FACE);  // thin one-sided surfaces cast from both sides
        glDisable(GL_POLYGON_OFFSET_FILL);
        glEnable(GL_DEPTH_TEST);
        glDepthFunc(GL_LESS);
        glDepthMask(GL_TRUE);
        glClear(GL_DEPTH_BUFFER_BIT);
        const ProgramInfo& u = program_;
        glUseProgram(u.id);
        glActiveTexture(GL_TEXTURE0);
        f.draw.release_unit0_sampler();
        for (const PreparedDraw& p : f.opaque) {
            // Culled against the light's matrix, not the camera's: a caster outside the camera's
            // view can still throw a shadow into it.
            if (!casts(p) || !in_view(f, v.shadow.view_proj, p)) continue;
            set_transform(f, u, p);
            const StandardMaterial* m = p.standard;
            // Only masked materials need their texture and cutoff here; the rest write depth for
            // whole triangles.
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
            ++f.stats.shadow_casters;
        }
    }

private:
    // The light's view and projection around the camera's slice; false when
    // the slice is empty.
    bool fit(const FrameContext& f, ViewContext& v) const {
        // Dereferenced unchecked: run calls this only once it knows the light is not null.
        const DirectionalLightItem& light = *f.shadow_light;
        const CameraItem& cam = v.camera;
        const CascadeShadowConfig& cfg = light.cascades;
        const float slice_near = std::max(cfg.minimum_distance, cam.projection.near_plane);
        const float slice_far = std::min(cfg.maximum_distance, cam.projection.far_plane);
        // Written as a negation so that a NaN distance also counts as empty. Distances 0.1 to 150
        // with camera planes 0.5 and 100 give a slice from 0.5 to 100.
        if (!(slice_far > slice_near) || !std::isfinite(slice_far) || !std::isfinite(slice_near)) return false;
        const glm::vec3 dir = glm::normalize(light.direction);
        // Corners of the view's slice, then a sphere around them: its size does
        // not change as the camera turns, so shadow edges do not crawl.
        const float t = std::tan(std::clamp(cam.projection.fov, 0.01f, 3.1f) * 0.5f);
        std::array<glm::vec3, 8> corners;
        glm::vec3 centre(0.0f);
        // Bit 0 of i picks right or left, bit 1 top or bottom, and 4 and up the far end. With t =
        // 1, aspect 1.5 and depth 10, i = 3 gives (15, 10, −10) in camera space.
        for (int i = 0; i < 8; ++i) {
            const float depth = i < 4 ? slice_near : slice_far;
            const glm::vec4 c((i & 1 ? 1.0f : -1.0f) * depth * t * v.aspect, (i & 2 ? 1.0f : -1.0f) * depth * t, -depth,
                              1.0f);
            corners[static_cast<std::size_t>(i)] = glm::vec3(cam.world_from_camera * c);
            centre += corners[static_cast<std::size_t>(i)] / 8.0f;
        }
        float radius = 0.0f;
        for (const auto& c : corners) radius = std::max(radius, glm::distance(c, centre));
        // Rounded up to a sixteenth, so 10.03 becomes 10.0625; small float differences between
        // frames then rarely change the texel size.
        radius = std::ceil(radius * 16.0f) / 16.0f;
        // lookAt breaks down when up is parallel to the view direction, so a nearly vertical light
        // uses X instead.
        const glm::vec3 up = std::fabs(dir.y) > 0.99f ? glm::vec3(1, 0, 0) : glm::vec3(0, 1, 0);
        const glm::mat4 light_view = glm::lookAt(glm::vec3(0.0f), dir, up);  // depth along the light = −z
        glm::vec3 c = glm::vec3(light_view * glm::vec4(centre, 1.0f));
        const float texel = 2.0f * radius / static_cast<float>(kDirectionalShadowMapSize);
        // With a texel of 0.25, 1.04 and 1.20 both become 1.0.
        c.x = std::floor(c.x / texel) * texel;  // whole texels: no shimmer when the camera moves
        c.y = std::floor(c.y / texel) * texel;
        // The sphere's extent along the light: c.z = −50 and radius 10 give 40 to 60. Casters
        // below only lower dmin, as anything past dmax lies behind the slice.
        float dmin = -c.z - radius, dmax = -c.z + radius;
        // Casters nearer the light than the slice still throw shadows into it.
        for (const PreparedDraw& p : f.opaque) {
            if (!p.item->casts_shadows) continue;
            // The mesh's bounds are not consulted for a skinned draw; the range is stretched by
            // one more radius towards the light instead, to 30 in that example.
            if (p.skinned) {
                dmin = std::min(dmin, -c.z - 2.0f * radius);
                continue;
            }
            const MeshBounds& b = p.item->mesh->bounds();
            for (int i = 0; i < 8; ++i) {
                const glm::vec3 local(i & 1 ? b.max.x : b.min.x, i & 2 ? b.max.y : b.min.y, i & 4 ? b.max.z : b.min.z);
                const float depth = -(light_view * (p.item->world * glm::vec4(local, 1.0f))).z;
                // An infinite depth would otherwise win the minimum and ruin the range.
                if (std::isfinite(depth)) dmin = std::min(dmin, depth);
            }
        }
        // In the same example dmin cannot fall below −90, however far away a caster is. A negative
        // value is fine for an orthographic near plane.
        dmin = std::max(dmin, -c.z - 4.0f * radius - 100.0f);  // depth precision stays sane
        const glm::mat4 proj =
            glm::ortho(c.x - radius, c.x + radius, c.y - radius, c.y + radius, dmin - 1.0f, dmax + 1.0f);
        v.shadow.view_proj = proj * light_view;
        // The normal bias is scaled to the world size of a texel. The third value is where the
        // overlap begins: a slice from 10 to 110 with overlap 0.2 gives 90.
        v.shadow.params =
            glm::vec4(light.light.shadow_depth_bias, light.light.shadow_normal_bias * texel,
                      slice_far - std::clamp(cfg.overlap_proportion, 0.0f, 1.0f) * (slice_far - slice_near), slice_far);
        v.shadow.light = f.shadow_index;
        return true;
    }

    ProgramInfo program_;
    GLuint fbo_ = 0, depth_ = 0;
    bool any_caster_ = false;
};

}  // namespace

std::unique_ptr<RenderPass> make_shadow_pass() { return std::make_unique<ShadowPass>(); }

}  // namespace engine
