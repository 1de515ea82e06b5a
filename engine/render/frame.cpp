// The renderer's frame: lights packed once, the draw list checked once, then
// for every camera the passes in order, the UI overlay and screenshots.

#include "engine/render/frame.hpp"
#include "engine/platform/utf8.hpp"

#include <spdlog/spdlog.h>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace engine {

float exposure_scale() { return 1.0f / (std::exp2(kExposureEv100) * 1.2f); }

float shader_time(double elapsed_secs) {
    if (!(elapsed_secs >= 0.0) || !std::isfinite(elapsed_secs)) return 0.0f;
    const auto wrapped = static_cast<float>(std::fmod(elapsed_secs, SHADER_TIME_PERIOD));
    // Just below a whole period the cast can round up to the period itself.
    return wrapped < static_cast<float>(SHADER_TIME_PERIOD) ? wrapped : 0.0f;
}

namespace {

// The passes of every camera, in the order they run (and are reported in).
using PassFactory = std::unique_ptr<RenderPass> (*)();
constexpr PassFactory kCameraPasses[] = {
    make_shadow_pass,       // the cascade's depth map, read by the draws after it
    make_opaque_pass,       // clear, View block, opaque and masked draws
    make_sky_pass,          // behind what was drawn
    make_transparent_pass,  // far to near
    make_world_text_pass,   // glyphs in the world, over the transparent draws
    make_bloom_pass,        // on the HDR image
    make_tonemap_pass,      // HDR image into the target
    make_gizmo_pass,        // lines over the finished image
};

GLuint make_ubo(GLuint binding, std::size_t size) {
    GLuint b = 0;
    glGenBuffers(1, &b);
    glBindBuffer(GL_UNIFORM_BUFFER, b);
    glBufferData(GL_UNIFORM_BUFFER, static_cast<GLsizeiptr>(size), nullptr, GL_DYNAMIC_DRAW);
    glBindBufferBase(GL_UNIFORM_BUFFER, binding, b);
    return b;
}

// Image targets first so window cameras can show them; then by order.
std::vector<const CameraItem*> active_cameras(const RenderFrame& frame) {
    std::vector<const CameraItem*> cameras;
    for (const auto& c : frame.cameras)
        if (c.camera.is_active) cameras.push_back(&c);
    std::stable_sort(cameras.begin(), cameras.end(), [](const CameraItem* a, const CameraItem* b) {
        const bool ai = a->camera.target != nullptr, bi = b->camera.target != nullptr;
        if (ai != bi) return ai;
        return a->camera.order < b->camera.order;
    });
    return cameras;
}

// The window starts black where no camera draws.
void clear_window(glm::uvec2 size) {
    if (size.x == 0 || size.y == 0) return;
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glViewport(0, 0, static_cast<GLsizei>(size.x), static_cast<GLsizei>(size.y));
    glDisable(GL_SCISSOR_TEST);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}

}  // namespace

void ViewContext::clip_to_viewport() const {
    const auto w = static_cast<GLsizei>(size.x), h = static_cast<GLsizei>(size.y);
    glViewport(gl_position.x, gl_position.y, w, h);
    glEnable(GL_SCISSOR_TEST);
    glScissor(gl_position.x, gl_position.y, w, h);
}

namespace {

bool usable(const PointLightItem& l) {
    return std::isfinite(l.position.x) && std::isfinite(l.position.y) && std::isfinite(l.position.z) &&
           l.light.range > 0.0f;
}

}  // namespace

void nearest_point_lights(std::span<const PointLightItem> lights, glm::vec3 eye, std::size_t limit,
                          std::vector<std::size_t>& out) {
    out.clear();
    for (std::size_t i = 0; i < lights.size(); ++i)
        if (usable(lights[i])) out.push_back(i);
    if (out.size() <= limit) return;
    const auto d2 = [&](std::size_t i) {
        const glm::vec3 v = lights[i].position - eye;
        return glm::dot(v, v);
    };
    // A non-finite eye measures nothing: keep the first lights then.
    if (std::isfinite(eye.x) && std::isfinite(eye.y) && std::isfinite(eye.z))
        std::nth_element(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(limit), out.end(),
                         [&](std::size_t a, std::size_t b) {
                             const float da = d2(a), db = d2(b);
                             return da != db ? da < db : a < b;
                         });
    out.resize(limit);
    std::sort(out.begin(), out.end());
}

std::size_t unusable_point_lights(std::span<const PointLightItem> lights) {
    return static_cast<std::size_t>(
        std::count_if(lights.begin(), lights.end(), [](const auto& l) { return !usable(l); }));
}

std::size_t FrameHolds::slot_for(const void* key) {
    if (2 * (count_ + 1) > slots_.size()) {
        std::vector<Slot> slots(std::max<std::size_t>(256, 2 * slots_.size()));
        std::vector<std::shared_ptr<const void>> owners(slots.size());
        slots.swap(slots_);
        owners.swap(owners_);
        for (std::size_t k = 0; k < slots.size(); ++k) {
            if (slots[k].key == nullptr) continue;
            std::size_t i = index_of(slots[k].key);
            while (slots_[i].key != nullptr) i = (i + 1) & (slots_.size() - 1);
            slots_[i] = slots[k];
            owners_[i] = std::move(owners[k]);
        }
    }
    std::size_t i = index_of(key);
    while (slots_[i].key != nullptr && slots_[i].key != key) i = (i + 1) & (slots_.size() - 1);
    return i;
}

void FrameHolds::erase_at(std::size_t i) {
    const std::size_t mask = slots_.size() - 1;
    slots_[i].key = nullptr;
    owners_[i].reset();
    --count_;
    // Linear probing: an entry after the hole, up to the next empty slot,
    // moves into it unless its home lies cyclically in (hole, entry].
    for (std::size_t j = (i + 1) & mask; slots_[j].key != nullptr; j = (j + 1) & mask) {
        const std::size_t home = index_of(slots_[j].key);
        const bool stays = i <= j ? (i < home && home <= j) : (i < home || home <= j);
        if (stays) continue;
        slots_[i] = slots_[j];
        owners_[i] = std::move(owners_[j]);
        slots_[j].key = nullptr;
        i = j;
    }
}

void FrameHolds::drop(const void* object) {
    if (object == nullptr || slots_.empty()) return;
    for (std::size_t i = index_of(object);; i = (i + 1) & (slots_.size() - 1)) {
        Slot& s = slots_[i];
        if (s.key == nullptr) return;
        if (s.key != object) continue;
        if (s.holds != 0 && --s.holds == 0 && s.round != round_) erase_at(i);
        return;
    }
}

const std::shared_ptr<const void>* FrameHolds::owner_of(const void* object) const {
    if (object == nullptr || slots_.empty()) return nullptr;
    for (std::size_t i = index_of(object);; i = (i + 1) & (slots_.size() - 1)) {
        if (slots_[i].key == object) return &owners_[i];
        if (slots_[i].key == nullptr) return nullptr;
    }
}

void FrameHolds::clear() {
    kept_in_round_ = 0;
    if (count_ == 0) return;
    for (std::size_t i = 0; i < slots_.size(); ++i) {
        if (slots_[i].key == nullptr) continue;
        slots_[i].key = nullptr;
        owners_[i].reset();
    }
    count_ = 0;
}

void FrameHolds::begin_round() {
    kept_in_round_ = 0;
    // After 2^32 rounds a stamp could match again: start them over.
    if (++round_ == 0) {
        for (Slot& s : slots_) s.round = 0;
        round_ = 1;
    }
}

void FrameHolds::end_round() {
    if (kept_in_round_ == count_) return;
    // An erase may move a later entry into slot i: it is looked at again.
    for (std::size_t i = 0; i < slots_.size() && count_ > kept_in_round_;) {
        if (slots_[i].key != nullptr && slots_[i].round != round_ && slots_[i].holds == 0)
            erase_at(i);
        else
            ++i;
    }
}

void RenderFrame::clear() {
    clear_lists();
    kept.clear();
}

void RenderFrame::clear_lists() {
    cameras.clear();
    items.clear();
    directional_lights.clear();
    point_lights.clear();
    ambient = AmbientLight{};
    clear_color = RenderFrame{}.clear_color;
    gizmo_lines.clear();
    world_text.clear();
    text_atlas = {};
    time = 0.0f;
}

bool box_in_view(const glm::mat4& clip_from_world, const glm::mat4& world, glm::vec3 min, glm::vec3 max) {
    const glm::mat4 m = times_affine(clip_from_world, world);
    const glm::vec3 size = max - min;
#if defined(__SSE2__) || defined(_M_X64)
    // The plain loop below, four lanes at a time: the same sums in the same
    // order (a zero term left out changes at most the sign of a zero, which
    // no comparison sees), so the same boxes are kept.
    const float* pm = &m[0][0];
    const __m128 m0 = _mm_loadu_ps(pm), m1 = _mm_loadu_ps(pm + 4), m2 = _mm_loadu_ps(pm + 8),
                 m3 = _mm_loadu_ps(pm + 12);
    const __m128 origin = _mm_add_ps(_mm_add_ps(_mm_mul_ps(m0, _mm_set1_ps(min.x)), _mm_mul_ps(m1, _mm_set1_ps(min.y))),
                                     _mm_add_ps(_mm_mul_ps(m2, _mm_set1_ps(min.z)), _mm_mul_ps(m3, _mm_set1_ps(1.0f))));
    const __m128 ex = _mm_mul_ps(m0, _mm_set1_ps(size.x)), ey = _mm_mul_ps(m1, _mm_set1_ps(size.y)),
                 ez = _mm_mul_ps(m2, _mm_set1_ps(size.z));
    const __m128 x0 = origin, x1 = _mm_add_ps(origin, ex);
    const __m128 y[4] = {x0, x1, _mm_add_ps(x0, ey), _mm_add_ps(x1, ey)};
    const __m128 sign = _mm_set1_ps(-0.0f);
    // Lanes 0-2: every corner so far beyond -w (below) or +w (above) on that axis.
    __m128 below = _mm_castsi128_ps(_mm_set1_epi32(-1)), above = below;
    for (int i = 0; i < 8; ++i) {
        const __m128 c = i < 4 ? y[i] : _mm_add_ps(y[i - 4], ez);
        const __m128 w = _mm_shuffle_ps(c, c, _MM_SHUFFLE(3, 3, 3, 3));
        below = _mm_and_ps(below, _mm_cmplt_ps(c, _mm_xor_ps(w, sign)));
        above = _mm_and_ps(above, _mm_cmpgt_ps(c, w));
    }
    return (_mm_movemask_ps(_mm_or_ps(below, above)) & 7) == 0;
#else
    const glm::vec4 origin = m * glm::vec4(min, 1.0f);
    const glm::vec4 ex = m[0] * size.x, ey = m[1] * size.y, ez = m[2] * size.z;
    // Bit 2k: beyond -w on axis k; bit 2k+1: beyond +w. Kept where every corner agrees.
    unsigned outside_all = 0x3f;
    for (int i = 0; i < 8; ++i) {
        const glm::vec4 c =
            origin + (i & 1 ? ex : glm::vec4(0.0f)) + (i & 2 ? ey : glm::vec4(0.0f)) + (i & 4 ? ez : glm::vec4(0.0f));
        unsigned outside = 0;
        for (int k = 0; k < 3; ++k) {
            if (c[k] < -c.w) outside |= 1u << (2 * k);
            if (c[k] > c.w) outside |= 1u << (2 * k + 1);
        }
        outside_all &= outside;
        if (outside_all == 0) return true;
    }
    return false;
#endif
}

struct Renderer::Impl {
    GpuCache cache;
    PassTimer timer;
    SharedBuffers buffers;
    std::vector<std::unique_ptr<RenderPass>> passes;
    std::size_t overlay_timing = 0;
    std::size_t frame = 0;
    std::size_t last_skipped_logged = 0;
    std::size_t last_dropped_lights_logged = 0;
    RenderDiagnostics diagnostics;

    ~Impl() {
        passes.clear();
        GLuint ubos[] = {buffers.view_ubo, buffers.lights_ubo, buffers.joints_ubo};
        glDeleteBuffers(3, ubos);
        glDeleteVertexArrays(1, &buffers.empty_vao);
    }

    LightsBlock lights{};
    std::vector<std::size_t> chosen_lights;

    // The ambient and directional lights, once a frame.
    void pack_lights(FrameContext& f);
    // The point lights nearest a view's eye, with the rest, into the block.
    void upload_lights(const RenderFrame& frame, glm::vec3 eye);
    // The camera's target, viewport, HDR target and matrices; none when it
    // draws nothing this frame.
    std::optional<ViewContext> view_of(const CameraItem& cam, glm::uvec2 window_size);
};

void Renderer::Impl::pack_lights(FrameContext& f) {
    const RenderFrame& frame = f.frame;
    lights = LightsBlock{};
    lights.ambient = glm::vec4(glm::vec3(frame.ambient.color.linear) * frame.ambient.brightness, 0.0f);
    int nd = 0;
    for (const auto& l : frame.directional_lights) {
        if (nd == kMaxDirectional) break;
        const glm::vec3 dir = l.direction;
        if (!(glm::length(dir) > 0.0f) || !std::isfinite(glm::length(dir))) continue;
        if (l.light.shadows_enabled && f.shadow_light == nullptr) {
            f.shadow_light = &l;
            f.shadow_index = nd;
        }
        lights.dir_direction[nd] = glm::vec4(-glm::normalize(dir), 0.0f);
        lights.dir_color[nd] = glm::vec4(glm::vec3(l.light.color.linear) * l.light.illuminance, 0.0f);
        ++nd;
    }
    lights.counts = glm::ivec4(nd, 0, 0, 0);
    // Point lights beyond the limit are chosen per view, by distance; only
    // those that can never be drawn are worth a warning.
    const std::size_t dropped =
        frame.directional_lights.size() - static_cast<std::size_t>(nd) + unusable_point_lights(frame.point_lights);
    if (dropped != 0 && dropped != last_dropped_lights_logged)
        spdlog::warn("render: {} lights left out (at most {} directional lights; point lights finite, with a range)",
                     dropped, kMaxDirectional);
    last_dropped_lights_logged = dropped;
}

void Renderer::Impl::upload_lights(const RenderFrame& frame, glm::vec3 eye) {
    nearest_point_lights(frame.point_lights, eye, kMaxPoint, chosen_lights);
    int np = 0;
    for (const std::size_t i : chosen_lights) {
        const PointLightItem& l = frame.point_lights[i];
        lights.point_position[np] = glm::vec4(l.position, 1.0f / (l.light.range * l.light.range));
        const float candela = l.light.intensity / (4.0f * glm::pi<float>());
        lights.point_color[np] = glm::vec4(glm::vec3(l.light.color.linear) * candela, l.light.radius);
        ++np;
    }
    lights.counts.y = np;
    glBindBuffer(GL_UNIFORM_BUFFER, buffers.lights_ubo);
    glBufferSubData(GL_UNIFORM_BUFFER, 0, sizeof(LightsBlock), &lights);
}

std::optional<ViewContext> Renderer::Impl::view_of(const CameraItem& cam, glm::uvec2 window_size) {
    const Camera& camera = cam.camera;
    glm::uvec2 target_size = window_size;
    GpuImage* target_image = nullptr;
    if (camera.target) {
        target_image = camera.target->render_target ? cache.image(camera.target) : nullptr;
        if (target_image == nullptr) {
            if (!camera.target->render_target) spdlog::warn("render: camera target image is not a render target");
            return std::nullopt;
        }
        target_size = camera.target->size;
    }
    if (target_size.x == 0 || target_size.y == 0) return std::nullopt;
    if (!is_finite(cam.world_from_camera)) {
        spdlog::warn("render: camera with a non-finite transform skipped");
        return std::nullopt;
    }
    // The viewport, clipped to the target; GL counts rows from the bottom.
    glm::uvec2 vp_pos(0), vp_size = target_size;
    if (camera.viewport) {
        vp_pos = glm::min(camera.viewport->physical_position, target_size);
        vp_size = glm::min(camera.viewport->physical_size, target_size - vp_pos);
    }
    if (vp_size.x == 0 || vp_size.y == 0) return std::nullopt;
    HdrTarget* hdr = cache.hdr(camera.target.get(), target_size);
    if (hdr == nullptr) return std::nullopt;
    const float aspect = static_cast<float>(vp_size.x) / static_cast<float>(vp_size.y);
    const glm::mat4 view = glm::inverse(cam.world_from_camera);
    return ViewContext{
        cam,
        camera.target.get(),
        target_image,
        *hdr,
        target_size,
        glm::ivec2(static_cast<GLint>(vp_pos.x), static_cast<GLint>(target_size.y - vp_pos.y - vp_size.y)),
        vp_size,
        aspect,
        view,
        cam.projection.matrix(aspect) * view,
        glm::vec3(cam.world_from_camera[3]),
        {}};
}

std::unique_ptr<Renderer> Renderer::create() {
    if (epoxy_gl_version() < 33) {
        spdlog::error("render: OpenGL 3.3 is needed, the context offers {}.{}", epoxy_gl_version() / 10,
                      epoxy_gl_version() % 10);
        return nullptr;
    }
    auto impl = std::make_unique<Impl>();
    Impl& d = *impl;
    d.buffers.view_ubo = make_ubo(kViewBinding, sizeof(ViewBlock));
    d.buffers.lights_ubo = make_ubo(kLightsBinding, sizeof(LightsBlock));
    d.buffers.joints_ubo = make_ubo(kJointsBinding, sizeof(glm::mat4) * kMaxJoints);
    glGenVertexArrays(1, &d.buffers.empty_vao);
    if (!d.cache.create()) return nullptr;
    for (PassFactory make : kCameraPasses) {
        std::unique_ptr<RenderPass> pass = make();
        if (!pass->create()) return nullptr;
        pass->set_timing_slot(d.timer.add(pass->timing_path()));
        d.passes.push_back(std::move(pass));
    }
    d.overlay_timing = d.timer.add("render/overlay");

    std::unique_ptr<Renderer> r(new Renderer());
    r->impl_ = std::move(impl);
    return r;
}

Renderer::~Renderer() = default;

const RenderDiagnostics& Renderer::diagnostics() const { return impl_->diagnostics; }

void Renderer::request_screenshot(std::filesystem::path path) { pending_screenshots_.push_back(std::move(path)); }

unsigned Renderer::texture_for(const std::shared_ptr<Image>& image) {
    if (!image) return 0;
    const GpuImage* g = impl_->cache.image(image);
    return g ? g->texture : 0;
}

std::optional<Image> Renderer::capture_window(glm::uvec2 size) {
    if (size.x == 0 || size.y == 0) return std::nullopt;
    Image shot;
    shot.size = size;
    shot.data.resize(std::size_t{size.x} * size.y * 4);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    glReadBuffer(GL_BACK);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    std::vector<std::uint8_t> rows(shot.data.size());
    glReadPixels(0, 0, static_cast<GLsizei>(size.x), static_cast<GLsizei>(size.y), GL_RGBA, GL_UNSIGNED_BYTE,
                 rows.data());
    const std::size_t stride = std::size_t{size.x} * 4;
    for (std::size_t y = 0; y < size.y; ++y)  // GL rows are bottom to top
        std::memcpy(shot.data.data() + y * stride, rows.data() + (size.y - 1 - y) * stride, stride);
    for (std::size_t i = 3; i < shot.data.size(); i += 4) shot.data[i] = 255;  // the window is opaque
    return shot;
}

void Renderer::render(const RenderFrame& frame, glm::uvec2 window_size, const std::function<void()>& overlay) {
    Impl& d = *impl_;
    stats_ = RenderStats{};
    ++d.frame;
    if (d.frame % 120 == 0)
        for (const Image* gone : d.cache.collect())
            for (auto& pass : d.passes) pass->forget_target(gone);
    d.timer.start_frame(d.frame);

    FrameContext f{frame, stats_, d.cache, d.timer, d.buffers};
    d.pack_lights(f);
    clear_window(window_size);
    const std::vector<const CameraItem*> cameras = active_cameras(frame);
    // Without a camera nothing of the scene is drawn: its draws are neither
    // uploaded nor sorted (a menu over the world costs only its overlay).
    if (!cameras.empty()) {
        const std::size_t unreported = prepare_draws(f);
        if (unreported != 0 && unreported != d.last_skipped_logged)
            spdlog::warn("render: {} draws skipped (non-finite transform, bad mesh or texture)", unreported);
        d.last_skipped_logged = unreported;
        for (auto& pass : d.passes) pass->prepare(f);
    }

    for (const CameraItem* cam : cameras) {
        std::optional<ViewContext> view = d.view_of(*cam, window_size);
        if (!view) continue;
        ++stats_.cameras;
        d.upload_lights(frame, view->eye);
        f.draw.target = view->target;
        for (auto& pass : d.passes) pass->run(f, *view);
        glDisable(GL_FRAMEBUFFER_SRGB);
        glDisable(GL_SCISSOR_TEST);
    }
    glBindVertexArray(0);
    glUseProgram(0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glViewport(0, 0, static_cast<GLsizei>(window_size.x), static_cast<GLsizei>(window_size.y));
    if (overlay) {
        PassTimer::Scope scope(d.timer, d.overlay_timing);
        overlay();
    }

    if (!pending_screenshots_.empty()) {
        const auto shot = capture_window(window_size);
        for (const auto& path : pending_screenshots_) {
            if (!shot)
                spdlog::warn("screenshot: the window has no pixels; {} not written", engine::path_text_lossy(path));
            else if (save_png(path, shot->size, shot->data))
                spdlog::info("screenshot saved to {}", engine::path_text_lossy(path));
        }
        pending_screenshots_.clear();
    }
    d.timer.finish_frame(d.diagnostics);
}

}  // namespace engine
