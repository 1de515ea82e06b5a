#include "engine/render/render_plugin.hpp"
#include "engine/render/frame.hpp"
#include "engine/render/ui_pass.hpp"

#include "engine/app/app.hpp"
#include "engine/app/diagnostics.hpp"
#include "engine/platform/platform_plugin.hpp"
#include "engine/platform/utf8.hpp"

#include <cstdint>
#include <unordered_map>

#include <spdlog/spdlog.h>

namespace engine {

std::vector<glm::mat4> skin_joint_matrices(const World& world, const SkinnedMesh& skin) {
    const std::size_t n = std::min<std::size_t>(skin.joints.size(), 128);
    std::vector<glm::mat4> out(n, glm::mat4(1.0f));
    for (std::size_t i = 0; i < n; ++i) {
        const GlobalTransform* g = world.alive(skin.joints[i]) ? world.get<GlobalTransform>(skin.joints[i]) : nullptr;
        if (g == nullptr) continue;
        const glm::mat4 ibm = skin.inverse_bindposes && i < skin.inverse_bindposes->size()
                                  ? (*skin.inverse_bindposes)[i]
                                  : glm::mat4(1.0f);
        out[i] = times_affine(g->matrix, ibm);
    }
    return out;
}

namespace {

// Primitives of one skinned model share one joint list: their matrices are
// computed once a frame and handed to every such draw.
class SkinCache {
public:
    std::shared_ptr<const std::vector<glm::mat4>> matrices(const World& world, const SkinnedMesh& skin) {
        auto& bucket = by_hash_[hash(skin)];
        for (const auto& [known, m] : bucket)
            if (known->inverse_bindposes == skin.inverse_bindposes && known->joints == skin.joints) return m;
        auto m = std::make_shared<const std::vector<glm::mat4>>(skin_joint_matrices(world, skin));
        bucket.emplace_back(&skin, m);
        return m;
    }

private:
    static std::size_t hash(const SkinnedMesh& skin) {
        std::uint64_t h = std::hash<const void*>{}(skin.inverse_bindposes.get()) ^ (skin.joints.size() * 0x9e3779b97f4a7c15ull);
        if (!skin.joints.empty()) {
            const Entity first = skin.joints.front(), last = skin.joints.back();
            h ^= (std::uint64_t{first.index} << 32 | first.generation) * 0xff51afd7ed558ccdull;
            h ^= (std::uint64_t{last.index} << 32 | last.generation) * 0xc4ceb9fe1a85ec53ull;
        }
        return static_cast<std::size_t>(h);
    }
    // Pointers into the SkinnedMesh storage, which stays put while the frame is gathered.
    std::unordered_map<std::size_t, std::vector<std::pair<const SkinnedMesh*, std::shared_ptr<const std::vector<glm::mat4>>>>>
        by_hash_;
};

}  // namespace

RenderFrame extract_render_frame(World& world) {
    RenderFrame frame;
    SkinCache skins;
    if (const ClearColor* c = world.get_resource<ClearColor>()) frame.clear_color = c->color;
    if (const AmbientLight* a = world.get_resource<AmbientLight>()) frame.ambient = *a;
    if (const Time* t = world.get_resource<Time>()) frame.time = shader_time(t->elapsed_secs_f64());
    auto shown = [](const InheritedVisibility* v) { return v == nullptr || v->visible; };

    for (auto [camera, transform, projection, bloom, skybox, fog] :
         world.query<const Camera&, const GlobalTransform&, const PerspectiveProjection*, const Bloom*, const Skybox*,
                     const DistanceFog*>()) {
        CameraItem c;
        c.camera = camera;
        c.projection = projection ? *projection : PerspectiveProjection{};
        c.world_from_camera = transform.matrix;
        if (bloom != nullptr) c.bloom = *bloom;
        if (skybox != nullptr) c.skybox = *skybox;
        if (fog != nullptr) c.fog = *fog;
        frame.cameras.push_back(std::move(c));
    }
    for (auto [light, transform, vis, cascades] :
         world.query<const DirectionalLight&, const GlobalTransform&, const InheritedVisibility*,
                     const CascadeShadowConfig*>()) {
        if (shown(vis))
            frame.directional_lights.emplace_back(light, glm::vec3(transform.matrix * glm::vec4(0, 0, -1, 0)),
                                                  cascades ? *cascades : CascadeShadowConfig{});
    }
    for (auto [light, transform, vis] :
         world.query<const PointLight&, const GlobalTransform&, const InheritedVisibility*>()) {
        if (shown(vis)) frame.point_lights.push_back({light, transform.translation()});
    }
    for (auto [mesh, standard, custom, extended, transform, vis, skin, no_cast, no_receive] :
         world.query<const Mesh3d&, const MeshMaterial3d*, const CustomMaterial3d*, const ExtendedMaterial3d*,
                     const GlobalTransform&, const InheritedVisibility*, const SkinnedMesh*, Has<NotShadowCaster>,
                     Has<NotShadowReceiver>>()) {
        if (!shown(vis) || !mesh.mesh) continue;
        DrawItem d;
        d.mesh = mesh.mesh;
        if (standard != nullptr)
            d.material = standard->material;
        else if (custom != nullptr)
            d.custom_material = custom->material;
        else if (extended != nullptr)
            d.extended_material = extended->material;
        if (!d.material && !d.custom_material && !d.extended_material) continue;
        d.world = transform.matrix;
        if (skin != nullptr) d.joint_matrices = skins.matrices(world, *skin);
        d.casts_shadows = !no_cast;
        d.receives_shadows = !no_receive;
        frame.items.push_back(std::move(d));
    }
    if (const Gizmos* g = world.get_resource<Gizmos>()) frame.gizmo_lines = g->lines;
    ui::build_world_text(world, frame.world_text, frame.text_atlas);
    return frame;
}

CameraView camera_view(const Camera& camera, const PerspectiveProjection& projection, const GlobalTransform& transform,
                       const Window& window) {
    CameraView v;
    v.world_from_camera = transform.matrix;
    v.projection = projection;
    float scale = window.scale_factor > 0.0f ? window.scale_factor : 1.0f;
    glm::vec2 physical(window.physical_size);
    if (camera.target) {
        physical = glm::vec2(camera.target->size);
        scale = 1.0f;
    }
    v.target_logical_size = physical / scale;
    if (camera.viewport) {
        v.viewport_min = glm::vec2(camera.viewport->physical_position) / scale;
        v.viewport_size = glm::vec2(camera.viewport->physical_size) / scale;
    }
    return v;
}

void render_system(World& world) {
    RenderContext* ctx = world.contains_resource<RenderContext>() ? &world.resource_mut<RenderContext>() : nullptr;
    std::vector<std::filesystem::path> shots;
    if (world.contains_resource<Screenshots>() && !world.resource<Screenshots>().pending.empty())
        shots = std::exchange(world.resource_mut<Screenshots>().pending, {});
    // Gizmo lines last one frame, drawn or not.
    auto drop_gizmos = [&] {
        if (world.contains_resource<Gizmos>() && !world.resource<Gizmos>().lines.empty())
            world.resource_mut<Gizmos>().clear();
    };
    if (ctx == nullptr || !ctx->renderer) {
        for (const auto& p : shots)
            spdlog::warn("screenshot: no window to capture; {} not written", engine::path_text_lossy(p));
        drop_gizmos();
        return;
    }
    for (auto& p : shots) ctx->renderer->request_screenshot(std::move(p));
    // With no camera drawing (a menu over the world), the scene is not looked at.
    bool any_camera = false;
    for (const Camera& camera : world.query<const Camera&>()) any_camera = any_camera || camera.is_active;
    const RenderFrame frame = any_camera ? extract_render_frame(world) : RenderFrame{};
    drop_gizmos();
    const glm::uvec2 size = ctx->backend->physical_size();
    ctx->renderer->render(frame, size,
                          [&] { draw_world_ui(world, *ctx->renderer, size, ctx->backend->scale_factor()); });
    ctx->backend->swap_buffers();
    if (world.contains_resource<RenderDiagnostics>())
        world.resource_mut<RenderDiagnostics>() = ctx->renderer->diagnostics();
}

void calculate_bounds(World& world) {
    std::vector<std::pair<Entity, std::optional<Aabb>>> found;
    for (auto [e, mesh] : world.query<Entity, const Mesh3d&>(Without<Aabb>{}))
        found.emplace_back(e, mesh.mesh ? mesh.mesh->compute_aabb() : std::nullopt);
    for (auto [e, mesh] : world.query<Entity, const Mesh3d&>(With<Aabb>{}, Changed<Mesh3d>{}))
        found.emplace_back(e, mesh.mesh ? mesh.mesh->compute_aabb() : std::nullopt);
    for (auto& [e, box] : found) {
        if (box)
            world.insert(e, *box);
        else if (world.get<Aabb>(e) != nullptr)
            world.remove<Aabb>(e);
    }
}

void RenderPlugin::build(App& app) const {
    app.init_resource<ClearColor>();
    app.init_resource<AmbientLight>();
    app.init_resource<Screenshots>();
    app.init_resource<Gizmos>();
    app.init_resource<RenderDiagnostics>();
    World& world = app.world();
    const Platform* platform = world.get_resource<Platform>();
    RenderContext ctx;
    if (platform != nullptr && platform->backend && platform->backend->has_window()) {
        ctx.backend = platform->backend;
        ctx.renderer = Renderer::create();
        if (!ctx.renderer) spdlog::error("render: renderer unavailable; nothing will be drawn");
    }
    app.insert_resource(std::move(ctx));
    app.add_systems(PostUpdate, system("calculate_bounds", calculate_bounds));
    // Last: after PostUpdate has propagated transforms and visibility.
    app.add_systems(Last, system("render_system", render_system));
}

void RenderDiagnosticsPlugin::build(App& app) const {
    app.world().init_resource<DiagnosticsStore>();
    // Update reads what the last frame's render_system left, so nothing has
    // to be ordered against the renderer (which a headless app lacks).
    app.add_systems(Update, system("render_diagnostics_system", [last = std::uint64_t{0}](World& world) mutable {
                        const RenderDiagnostics* diagnostics = world.get_resource<RenderDiagnostics>();
                        if (diagnostics == nullptr || diagnostics->frame == last) return;
                        last = diagnostics->frame;
                        auto store = world.get_resource_mut<DiagnosticsStore>();
                        if (!store) return;
                        for (const auto& [path, ms] : diagnostics->measurements()) store->add_measurement(path, ms);
                    }));
}

}  // namespace engine
