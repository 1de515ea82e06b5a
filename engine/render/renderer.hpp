#pragma once

#include <functional>
// The forward HDR renderer. It draws one frame from plain data (a draw list
// of meshes, materials and transforms, the lights and the cameras), so it
// neither knows nor needs the ECS; the render plugin fills the frame.

#include "engine/render/bloom.hpp"
#include "engine/render/camera.hpp"
#include "engine/render/diagnostics.hpp"
#include "engine/render/gizmos.hpp"
#include "engine/render/image.hpp"
#include "engine/render/light.hpp"
#include "engine/render/material.hpp"
#include "engine/render/mesh.hpp"
#include "engine/render/skybox.hpp"

#include <glm/glm.hpp>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace engine {

// What a frame's draws point to, kept alive for as long as the frame (or a
// copy of it) lives: one owning reference per distinct object, so a draw
// itself holds plain pointers and copying one counts no references. The GPU
// cache watches each object through the reference kept here.
//
// A frame gathered again and again keeps its table in rounds: what the last
// round held and this one keeps again stays held without being copied in
// again, and what it does not keep again is let go when the round ends.
// A caller that remembers what it holds can instead hold and drop objects
// by count, touching the table only when that changes.
class FrameHolds {
public:
    // Keeps `object` (when set) in this round and returns its pointer, for a DrawItem.
    template <class T>
    T* keep(const std::shared_ptr<T>& object) {
        T* p = object.get();
        if (p != nullptr) {
            const std::size_t i = slot_for(p);
            Slot& s = slots_[i];
            if (s.key == nullptr) {
                fill(i, object);
            } else if (s.round == round_) {
                return p;
            }
            s.round = round_;
            ++kept_in_round_;
        }
        return p;
    }
    // Holds `object` (when set) once more, whatever rounds pass, until as
    // many drop()s; returns its pointer.
    template <class T>
    T* hold(const std::shared_ptr<T>& object) {
        T* p = object.get();
        if (p != nullptr) {
            const std::size_t i = slot_for(p);
            if (slots_[i].key == nullptr) fill(i, object);
            ++slots_[i].holds;
        }
        return p;
    }
    // Takes back one hold() of `object`; it is let go when no hold is left
    // and the last round did not keep it.
    void drop(const void* object);
    // The reference kept for `object`; nullptr when it is not kept.
    const std::shared_ptr<const void>* owner_of(const void* object) const;
    std::size_t size() const { return count_; }
    // Lets go of everything; the table's storage stays for the next frame.
    void clear();
    // Starts a round: until it ends, what is kept again is only marked.
    void begin_round();
    // Lets go of what was held before the round and not kept again in it.
    void end_round();

private:
    struct Slot {
        const void* key = nullptr;
        std::uint32_t round = 0;  // the last round its object was kept in; 0: none
        std::uint32_t holds = 0;  // hold()s not yet dropped
    };
    // An empty slot `i` takes `object`, kept in no round and held by no count.
    void fill(std::size_t i, std::shared_ptr<const void> object) {
        slots_[i] = {object.get(), 0, 0};
        owners_[i] = std::move(object);
        ++count_;
    }
    // The slot of `key`, or the empty one it would go in (growing the table
    // first when that would fill it past half).
    std::size_t slot_for(const void* key);
    // Empties slot `i`, moving entries probed past it back so that each is
    // still found from its home slot (slot `i` may then hold another).
    void erase_at(std::size_t i);
    std::size_t index_of(const void* key) const {
        const auto h = (reinterpret_cast<std::uintptr_t>(key) >> 4) * 0x9e3779b97f4a7c15ull;
        return static_cast<std::size_t>(h >> 40) & (slots_.size() - 1);
    }
    // Open addressing, a power of two long. A key and its round share a
    // line, so keeping an object again touches one; the owners apart.
    std::vector<Slot> slots_;
    std::vector<std::shared_ptr<const void>> owners_;
    std::size_t count_ = 0;
    std::size_t kept_in_round_ = 0;
    std::uint32_t round_ = 1;  // never 0, which marks a slot kept in no round
};

// The joint matrices a skinned draw can use: the vertex stage's block holds
// this many, and the gathering and CPU skinning cut a longer skin to it.
inline constexpr std::size_t kMaxJoints = 128;

struct DrawItem {
    // Kept alive by the frame the draw is in (RenderFrame::keep).
    Mesh* mesh = nullptr;
    // One of the three.
    StandardMaterial* material = nullptr;
    CustomMaterial* custom_material = nullptr;
    ExtendedMaterial* extended_material = nullptr;
    glm::mat4 world{1.0f};
    // Skinned: joint matrices (world of the joint · inverse bind); the
    // mesh's own transform is then ignored. At most kMaxJoints are used.
    const std::vector<glm::mat4>* joint_matrices = nullptr;
    bool casts_shadows = true;
    bool receives_shadows = true;
};

struct CameraItem {
    Camera camera;
    PerspectiveProjection projection;
    glm::mat4 world_from_camera{1.0f};
    std::optional<Bloom> bloom;
    std::optional<Skybox> skybox;
    std::optional<DistanceFog> fog;
};

struct DirectionalLightItem {
    DirectionalLightItem(DirectionalLight l = {}, glm::vec3 dir = {0.0f, 0.0f, -1.0f}, CascadeShadowConfig c = {})
        : light(l), direction(dir), cascades(c) {}
    DirectionalLight light;
    glm::vec3 direction;  // the way the light travels
    CascadeShadowConfig cascades;
};

struct PointLightItem {
    PointLight light;
    glm::vec3 position{0.0f};
};

// The point lights a view draws with, as indices into `lights` in frame
// order: those with a finite position and a range, and of more than `limit`
// such lights the `limit` nearest `eye` (equally near: the earlier first).
void nearest_point_lights(std::span<const PointLightItem> lights, glm::vec3 eye, std::size_t limit,
                          std::vector<std::size_t>& out);
// How many point lights can never be drawn: non-finite or without a range.
std::size_t unusable_point_lights(std::span<const PointLightItem> lights);

// Whether a box (local space, placed by `world`) may reach the clip volume of
// `clip_from_world`: false only when all eight corners lie beyond one of its
// six planes, so a box near an edge of the view may still count as in it.
// A corner that is not finite keeps the box in.
bool box_in_view(const glm::mat4& clip_from_world, const glm::mat4& world, glm::vec3 min, glm::vec3 max);

// One glyph of text standing in the world, from a single-channel coverage
// atlas.
struct TextQuad3d {
    glm::vec3 corners[4];                  // top left, top right, bottom right, bottom left
    glm::vec2 uv_min{0.0f}, uv_max{0.0f};  // atlas pixels
    glm::vec4 color{1.0f};                 // linear, straight alpha; shown as unlit
};

// The atlas the world text samples, valid for the render() call it is in.
struct TextAtlasView {
    const void* source = nullptr;  // identity, with `revision`, of what is uploaded
    const std::uint8_t* pixels = nullptr;
    int width = 0, height = 0;
    std::uint64_t revision = 0;
};

struct RenderFrame {
    std::vector<CameraItem> cameras;
    std::vector<DrawItem> items;
    std::vector<DirectionalLightItem> directional_lights;
    std::vector<PointLightItem> point_lights;
    AmbientLight ambient;
    Color clear_color = Color::srgb_u8(43, 44, 47);  // for cameras whose clear colour is Default
    std::vector<GizmoLine> gizmo_lines;              // drawn over the scene on every camera
    // Depth-tested, not written, after the transparent draws of every camera.
    std::vector<TextQuad3d> world_text;
    TextAtlasView text_atlas;
    // Seconds since start-up as shaders see them (the View block's params.y),
    // wrapped every SHADER_TIME_PERIOD seconds.
    float time = 0.0f;
    // The meshes, materials and joint matrices the items point to.
    FrameHolds kept;

    template <class T>
    T* keep(const std::shared_ptr<T>& object) {
        return kept.keep(object);
    }
    // Empty again, as a default frame, with the lists' storage kept.
    void clear();
    // The same, but what `kept` holds stays held (for the next round).
    void clear_lists();
};

// A single-precision clock loses its fine steps as it grows; wrapped once an
// hour, animations keep a step below half a millisecond and jump only then.
inline constexpr double SHADER_TIME_PERIOD = 3600.0;
// The shaders' time from the frame clock's f64 seconds: in [0, period),
// and 0 for a clock that is not a finite, non-negative number.
float shader_time(double elapsed_secs);

struct RenderStats {
    std::size_t cameras = 0;
    std::size_t draws = 0;
    std::size_t skipped = 0;         // bad transforms, meshes or textures: drawn as nothing
    std::size_t shadow_casters = 0;  // draws into the shadow map, over every camera
    std::size_t culled = 0;          // draws left out as outside a camera's or its shadow map's view
};

// The display transform after exposure: a neutral curve that is the
// identity in the dark and rolls off smoothly towards 1, then sRGB encoding
// happens at the target. Exposed so tests can predict pixels.
glm::vec3 tonemap(glm::vec3 linear_hdr);

class Renderer {
public:
    // Needs the window's OpenGL 3.3 core context current. nullptr (logged)
    // when the built-in shaders cannot be built on this driver.
    static std::unique_ptr<Renderer> create();
    ~Renderer();
    Renderer(const Renderer&) = delete;
    Renderer& operator=(const Renderer&) = delete;

    // Draws every active camera: those that render to images first, then the
    // window's, each group in camera order. A zero-sized window draws nothing.
    // `overlay` draws over the finished window image (the UI) before any
    // pending screenshot is read back.
    void render(const RenderFrame& frame, glm::uvec2 window_physical_size, const std::function<void()>& overlay = {});

    // The window's pixels after the next render(), saved as PNG (logged).
    void request_screenshot(std::filesystem::path path);
    bool screenshot_pending() const { return !pending_screenshots_.empty(); }
    // The window's current back buffer as RGBA8, rows top to bottom.
    std::optional<Image> capture_window(glm::uvec2 window_physical_size);

    // The GL texture for an image (uploading it when new or changed); 0 when
    // the image is not valid. For other engine parts that sample images.
    unsigned texture_for(const std::shared_ptr<Image>& image);

    const RenderStats& stats() const { return stats_; }
    // Per-pass timings of the last render() (GPU times a few frames late).
    const RenderDiagnostics& diagnostics() const;

    struct Impl;

private:
    Renderer() = default;
    std::unique_ptr<Impl> impl_;
    std::vector<std::filesystem::path> pending_screenshots_;
    RenderStats stats_;
};

// Builds a GL program from GLSL 330 sources; 0 (and the compiler's log) when
// either stage fails to compile or the link fails.
unsigned build_gl_program(std::string_view vertex_source, std::string_view fragment_source, std::string_view name);

}  // namespace engine
