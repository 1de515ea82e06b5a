#pragma once
// The renderer in the App: mesh, material, camera and light components are
// gathered from the World after PostUpdate's propagation and drawn in Last.
//
//   app.add_plugins(PlatformPlugin{...}, RenderPlugin{});
//   auto mesh = std::make_shared<Mesh>(cuboid_mesh(1, 1, 1));
//   auto mat = std::make_shared<StandardMaterial>();
//   mat->base_color = Color::srgb(0.8f, 0.2f, 0.2f);
//   world.spawn(Mesh3d{mesh}, MeshMaterial3d{mat}, Transform::from_xyz(0, 0.5f, 0));
//   world.spawn(Camera{}, PerspectiveProjection{}, Transform::from_xyz(0, 2, 6).looking_at({0, 0, 0}));
//   world.spawn(DirectionalLight{Color::srgb(1, 0.87f, 0.7f), 5500.0f}, Transform{}.looking_at({-1, -2, -1}));
//   world.resource_mut<Screenshots>().save_to("shot.png");  // written after the next drawn frame
//
// Shadows: DirectionalLight{.shadows_enabled = true} with a CascadeShadowConfig
// beside it; NotShadowCaster / NotShadowReceiver on meshes. Bloom and Skybox
// go on camera entities. Gizmos (a resource) takes this frame's lines;
// RenderDiagnostics (a resource) holds the last frame's pass timings.

#include "engine/ecs/entity.hpp"
#include "engine/render/bloom.hpp"
#include "engine/render/camera.hpp"
#include "engine/render/diagnostics.hpp"
#include "engine/render/gizmos.hpp"
#include "engine/render/light.hpp"
#include "engine/render/material.hpp"
#include "engine/render/mesh.hpp"
#include "engine/render/renderer.hpp"
#include "engine/render/skybox.hpp"

#include <filesystem>
#include <memory>
#include <vector>

namespace engine {

class App;
class World;
struct Window;
struct GlobalTransform;
class PlatformBackend;

struct Mesh3d {
    std::shared_ptr<Mesh> mesh;
};
struct MeshMaterial3d {
    std::shared_ptr<StandardMaterial> material;
};
// In place of MeshMaterial3d: a material with its own shader, or the
// standard material with its fragment stage replaced.
struct CustomMaterial3d {
    std::shared_ptr<CustomMaterial> material;
};
struct ExtendedMaterial3d {
    std::shared_ptr<ExtendedMaterial> material;
};
// Joint entities in skin order and their inverse bind matrices. The mesh's
// own transform is ignored; a joint entity that is gone counts as identity.
struct SkinnedMesh {
    std::vector<Entity> joints;
    std::shared_ptr<const std::vector<glm::mat4>> inverse_bindposes;
};

// What cameras with ClearColorConfig Default clear to.
struct ClearColor {
    Color color = Color::srgb_u8(43, 44, 47);
};

// Screenshots of the primary window, taken after the next drawn frame.
struct Screenshots {
    std::vector<std::filesystem::path> pending;
    void save_to(std::filesystem::path path) { pending.push_back(std::move(path)); }
};

// The GL renderer and the backend whose context it uses (declared first so
// the renderer goes before the context does).
struct RenderContext {
    std::shared_ptr<PlatformBackend> backend;
    std::unique_ptr<Renderer> renderer;
};

struct RenderPlugin {
    void build(App& app) const;
};

// Joint matrices of one skin: world(joint) · inverse bind, identity for a
// joint that is gone; at most 128.
std::vector<glm::mat4> skin_joint_matrices(const World& world, const SkinnedMesh& skin);

// Gathers the World's renderable data into one frame (visible entities only).
RenderFrame extract_render_frame(World& world);

// The same gathering, frame after frame (a resource of the render plugin, used
// by render_system): the frame's lists keep their storage, the meshes,
// materials and joint matrices drawn again stay held from one gathering to the
// next (each gathering lets go of those it no longer draws), and the joint
// matrices of a skin are made again only for joints whose world transform was
// written since the last gathering.
class RenderExtraction {
public:
    RenderExtraction();
    ~RenderExtraction();
    RenderExtraction(RenderExtraction&&) noexcept;
    RenderExtraction& operator=(RenderExtraction&&) noexcept;

    // This frame, as extract_render_frame gathers it; valid until the next
    // extract(), release() or release_all().
    const RenderFrame& extract(World& world);
    // The frame has been drawn: its lists go (cameras, lights, draws), while
    // the meshes, materials and joint matrices it held stay held for the next
    // extract(), which lets go of those it does not draw again.
    void release();
    // Lets go of everything, what the frame holds included: for when no
    // gathering follows soon (nothing is drawn).
    void release_all();

    struct Cache;

private:
    RenderFrame frame_;
    std::unique_ptr<Cache> cache_;
};

// The conversions' view of a camera entity: target size from the window (or
// the target image, at scale 1).
CameraView camera_view(const Camera& camera, const PerspectiveProjection& projection, const GlobalTransform& transform,
                       const Window& window);

// PostUpdate: gives every Mesh3d entity the Aabb of its mesh (local space),
// and updates it when the entity's Mesh3d is replaced.
void calculate_bounds(World& world);

void render_system(World& world);

// Copies each new RenderDiagnostics (one per drawn frame) into the
// DiagnosticsStore, every measurement under its own path
// ("render/<pass>/elapsed_cpu", "render/<pass>/elapsed_gpu").
struct RenderDiagnosticsPlugin {
    void build(App& app) const;
};

}  // namespace engine
