// The camera's transparent draws, far to near from the camera, depth test
// on and no depth write; leaves the GL state the full-screen passes expect.

#include "engine/render/frame.hpp"

#include <algorithm>
#include <utility>

namespace engine {

namespace {

class TransparentPass final : public RenderPass {
public:
    TransparentPass() : RenderPass("render/main_transparent_pass") {}

    void run(FrameContext& f, ViewContext& v) override {
        order_.clear();
        order_.reserve(f.transparent.size());
        for (const auto& p : f.transparent)
            if (in_view(f, v.view_proj, p)) order_.emplace_back(glm::distance(v.eye, glm::vec3(p.item->world[3])), &p);
        std::stable_sort(order_.begin(), order_.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
        auto scope = timed(f);
        glDepthMask(GL_FALSE);
        for (const auto& [_, p] : order_) draw_prepared(f, *p);
        glDepthMask(GL_TRUE);
        glDisable(GL_BLEND);
        glDisable(GL_POLYGON_OFFSET_FILL);
        glDisable(GL_CULL_FACE);
        glDisable(GL_DEPTH_TEST);
        glFrontFace(GL_CCW);
        f.draw.release_samplers();
    }

private:
    std::vector<std::pair<float, const PreparedDraw*>> order_;
};

}  // namespace

std::unique_ptr<RenderPass> make_transparent_pass() { return std::make_unique<TransparentPass>(); }

}  // namespace engine
