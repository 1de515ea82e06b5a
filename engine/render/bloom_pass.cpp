// Bloom on one camera's part of its HDR target: filter down a mip chain,
// back up with each mip's blend weight, and into the image last.

#include "engine/render/frame.hpp"
#include "engine/render/shaders.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cmath>
#include <unordered_map>

namespace engine {

// Turns a mip's place in the chain, t from 0 (finest) to 1 (coarsest), into a blend constant
// within 0..1. With the default Bloom, mip 0 gets no boost and yields the intensity, 0.15; the
// last mip gets 0.7 × (1 − 0.15) = 0.595 of boost and yields 0.745.
float bloom_blend_factor(const Bloom& bloom, float mip, float max_mip) {
    const float t = max_mip > 0.0f ? mip / max_mip : 0.0f;
    // The widest mips get the boost, shaped by the curvature.
    const float curvature = std::min(bloom.low_frequency_boost_curvature, 0.9999f);
    // The exponent is 20 for the default curvature of 0.95, so the boost has reached 95% of its
    // full size at t = 1/7. The cap on the curvature keeps the divisor above zero.
    float boost = (1.0f - std::pow(1.0f - t, 1.0f / (1.0f - curvature))) * bloom.low_frequency_boost;
    if (bloom.composite_mode == BloomCompositeMode::EnergyConserving) boost *= 1.0f - bloom.intensity;
    const float hp = bloom.high_pass_frequency > 0.0f ? bloom.high_pass_frequency : 1e-6f;
    // Full weight up to t = hp, then a linear fall to zero at 2 × hp: with 0.5, t = 0.75 gives 0.5
    // and t = 1 gives 0.
    const float high_pass = 1.0f - std::clamp((t - hp) / hp, 0.0f, 1.0f);
    return std::clamp((bloom.intensity + boost) * high_pass, 0.0f, 1.0f);
}

namespace {

// Entry i of textures, fbos and sizes belongs to the same mip. There is no destructor, so a chain
// must go through release before it is dropped or its GL objects leak.
struct BloomChain {
    glm::uvec2 mip0{0};
    std::uint32_t levels = 0;
    std::vector<GLuint> textures, fbos;
    std::vector<glm::uvec2> sizes;
};

// Leaves the chain empty, so a second call deletes nothing and chain_for knows it has to build
// again.
void release(BloomChain& c) {
    if (!c.fbos.empty()) glDeleteFramebuffers(static_cast<GLsizei>(c.fbos.size()), c.fbos.data());
    if (!c.textures.empty()) glDeleteTextures(static_cast<GLsizei>(c.textures.size()), c.textures.data());
    c = BloomChain{};
}

class BloomPass final : public RenderPass {
public:
    BloomPass() : RenderPass("render/bloom") {}
    ~BloomPass() override {
        for (auto& [_, c] : chains_) release(c);
        for (GLuint prog : {down_, up_})
            if (prog != 0) glDeleteProgram(prog);
    }

    bool create() override {
        down_ = build_gl_program(shaders::kFullscreenVertex, shaders::kBloomDownsampleFragment, "bloom downsample");
        up_ = build_gl_program(shaders::kFullscreenVertex, shaders::kBloomUpsampleFragment, "bloom upsample");
        // If only one program was built, it stays in its field until the destructor deletes it.
        if (down_ == 0 || up_ == 0) return false;
        glUseProgram(down_);
        // Uniform values are kept by the program, so setting the sampler unit once here holds for
        // later runs.
        glUniform1i(glGetUniformLocation(down_, "t_source"), 0);
        down_rect_ = glGetUniformLocation(down_, "u_source_rect");
        down_first_ = glGetUniformLocation(down_, "u_first");
        down_threshold_ = glGetUniformLocation(down_, "u_threshold");
        down_step_ = glGetUniformLocation(down_, "u_step");
        glUseProgram(up_);
        glUniform1i(glGetUniformLocation(up_, "t_source"), 0);
        up_radius_ = glGetUniformLocation(up_, "u_radius");
        glUseProgram(0);
        return true;
    }

    void run(FrameContext& f, ViewContext& v) override {
        if (!v.camera.bloom) return;
        auto scope = timed(f);
        apply(f, *v.camera.bloom, v);
    }

    void forget_target(const Image* key) override {
        if (auto it = chains_.find(key); it != chains_.end()) {
            release(it->second);
            chains_.erase(it);
        }
    }

private:
    void apply(FrameContext& f, const Bloom& b, const ViewContext& v) {
        const glm::uvec2 vp = v.size;
        const std::uint32_t max_dim = std::clamp<std::uint32_t>(b.max_mip_dimension, 4u, 8192u);
        const float ratio = static_cast<float>(max_dim) / static_cast<float>(std::max(vp.x, vp.y));
        // A 1280×720 view with a dimension of 512 has ratio 0.4 and a first mip of 512×288. The
        // lower bound of 1 keeps the short side of a very narrow view from rounding to 0.
        const glm::uvec2 mip0 = glm::max(glm::uvec2(glm::round(glm::vec2(vp) * ratio)), glm::uvec2(1));
        std::uint32_t levels = 0;
        for (std::uint32_t m = max_dim; m > 1; m >>= 1) ++levels;  // log2
        // 512 counts 9 halvings and gives 8 levels, down to 4×2 in that example. The smallest
        // dimension, 4, gives 2 levels, so the upsampling loop has at least one step.
        levels = std::max<std::uint32_t>(levels, 3) - 1;
        BloomChain* chain = chain_for(v.target, mip0, levels);
        if (chain == nullptr) return;
        glDisable(GL_SCISSOR_TEST);
        glDisable(GL_BLEND);
        glDisable(GL_DEPTH_TEST);
        glDisable(GL_CULL_FACE);
        glActiveTexture(GL_TEXTURE0);
        glBindVertexArray(f.buffers.empty_vao);

        glUseProgram(down_);
        const float threshold = std::max(b.prefilter.threshold, 0.0f);
        const float knee = threshold * std::clamp(b.prefilter.threshold_softness, 0.0f, 1.0f);
        // The small constant keeps the divisor above zero when the knee is 0, and the last
        // component is 1 only when a threshold is set.
        glUniform4f(down_threshold_, threshold, knee, 0.25f / (knee + 1e-5f), threshold > 0.0f ? 1.0f : 0.0f);
        for (std::uint32_t i = 0; i < levels; ++i) {
            glBindFramebuffer(GL_FRAMEBUFFER, chain->fbos[i]);
            glViewport(0, 0, static_cast<GLsizei>(chain->sizes[i].x), static_cast<GLsizei>(chain->sizes[i].y));
            if (i == 0) {
                glBindTexture(GL_TEXTURE_2D, v.hdr.color);
                const glm::vec2 ts(v.target_size);
                // The view may cover just a part of the target, so its rectangle is passed as
                // fractions of the whole target.
                glUniform4f(down_rect_, static_cast<float>(v.gl_position.x) / ts.x,
                            static_cast<float>(v.gl_position.y) / ts.y, static_cast<float>(vp.x) / ts.x,
                            static_cast<float>(vp.y) / ts.y);
                // A first mip far smaller than the image: wider steps so no highlight falls between taps.
                glUniform1f(down_step_, std::max(1.0f, 0.5f / ratio));
            } else {
                // Reads the mip written one step earlier, which is why this loop has to run from
                // fine to coarse.
                glBindTexture(GL_TEXTURE_2D, chain->textures[i - 1]);
                glUniform4f(down_rect_, 0.0f, 0.0f, 1.0f, 1.0f);
                glUniform1f(down_step_, 1.0f);
            }
            glUniform1i(down_first_, i == 0 ? 1 : 0);
            glDrawArrays(GL_TRIANGLES, 0, 3);
        }

        glUseProgram(up_);
        glUniform2f(up_radius_, b.scale.x, b.scale.y);
        glEnable(GL_BLEND);
        glBlendEquation(GL_FUNC_ADD);
        const bool energy = b.composite_mode == BloomCompositeMode::EnergyConserving;
        // Colour becomes source × factor plus destination × (1 − factor), or plus the whole
        // destination in additive mode. The target's alpha is left as it was.
        glBlendFuncSeparate(GL_CONSTANT_COLOR, energy ? GL_ONE_MINUS_CONSTANT_COLOR : GL_ONE, GL_ZERO, GL_ONE);
        const float max_mip = static_cast<float>(levels - 1);
        // Runs from coarse to fine, so mip i already holds the wider blurs when it is blended into
        // mip i − 1. Ending at 1 also keeps the unsigned counter from wrapping.
        for (std::uint32_t i = levels - 1; i >= 1; --i) {
            glBindFramebuffer(GL_FRAMEBUFFER, chain->fbos[i - 1]);
            glViewport(0, 0, static_cast<GLsizei>(chain->sizes[i - 1].x), static_cast<GLsizei>(chain->sizes[i - 1].y));
            glBindTexture(GL_TEXTURE_2D, chain->textures[i]);
            const float factor = bloom_blend_factor(b, static_cast<float>(i), max_mip);
            glBlendColor(factor, factor, factor, factor);
            glDrawArrays(GL_TRIANGLES, 0, 3);
        }
        glBindFramebuffer(GL_FRAMEBUFFER, v.hdr.fbo);
        // The viewport still has mip 0's size here, so it must return to the view's area before
        // the last draw.
        v.clip_to_viewport();
        glBindTexture(GL_TEXTURE_2D, chain->textures[0]);
        const float factor = bloom_blend_factor(b, 0.0f, max_mip);
        glBlendColor(factor, factor, factor, factor);
        glDrawArrays(GL_TRIANGLES, 0, 3);
        glDisable(GL_BLEND);
    }

    // The mip chain of one target's bloom, remade when the first mip's size changes.
    BloomChain* chain_for(const Image* key, glm::uvec2 mip0, std::uint32_t levels) {
        // The first use of a target adds an empty entry, which fails the test below and gets
        // built. The returned pointer holds until forget_target erases the entry.
        BloomChain& c = chains_[key];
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
            // The contents start undefined; apply fills each mip before reading it. Half floats
            // keep values above 1.
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA16F, static_cast<GLsizei>(size.x), static_cast<GLsizei>(size.y), 0,
                         GL_RGBA, GL_HALF_FLOAT, nullptr);
            set_linear_clamped();
            glBindFramebuffer(GL_FRAMEBUFFER, c.fbos[i]);
            glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, c.textures[i], 0);
            size = glm::max(size / 2u, glm::uvec2(1));
        }
        const bool ok = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        if (!ok) {
            spdlog::error("render: bloom chain {}x{} is not usable", mip0.x, mip0.y);
            // With the entry emptied, the next call tries again; until one succeeds, apply returns
            // without drawing any bloom.
            release(c);
            return nullptr;
        }
        return &c;
    }

    GLuint down_ = 0, up_ = 0;
    GLint down_rect_ = -1, down_first_ = -1, down_threshold_ = -1, down_step_ = -1, up_radius_ = -1;
    // The keys own nothing, so a target that goes away needs a forget_target call, or its chain
    // stays until the pass is destroyed.
    std::unordered_map<const Image*, BloomChain> chains_;  // nullptr: the window
};

}  // namespace

std::unique_ptr<RenderPass> make_bloom_pass() { return std::make_unique<BloomPass>(); }

}  // namespace engine
