// Frames per second of the renderer with 1,000 meshes in 10 materials, to
// watch the CPU cost per draw. Needs a display: run under
//   LIBGL_ALWAYS_SOFTWARE=1 xvfb-run -a -s "-screen 0 1920x1080x24" ./render_bench
#include "engine/app/app.hpp"
#include "engine/platform/window.hpp"
#include "engine/render/render_plugin.hpp"
#include "engine/render/renderer.hpp"

#include <benchmark/benchmark.h>
#include <glm/gtc/matrix_transform.hpp>

#include <memory>

using namespace engine;

namespace {

constexpr int kMeshes = 1000;
constexpr int kMaterials = 10;

struct Scene {
    RenderFrame frame;
    std::vector<std::shared_ptr<Mesh>> meshes;                // item i: meshes[i % 2]
    std::vector<std::shared_ptr<StandardMaterial>> materials;  // item i: materials[i % kMaterials]
};

Scene make_scene() {
    Scene s;
    std::vector<std::shared_ptr<StandardMaterial>>& materials = s.materials;
    for (int m = 0; m < kMaterials; ++m) {
        auto mat = std::make_shared<StandardMaterial>();
        // The colours run from red 0.1 and blue 0.9 at m = 0 to red 0.82 and blue 0.18 at m = 9,
        // so all channels stay within 0 to 1.
        mat->base_color = Color::srgb(0.1f + 0.08f * m, 0.5f, 0.9f - 0.08f * m);
        mat->perceptual_roughness = 0.3f + 0.05f * m;
        materials.push_back(mat);
    }
    s.meshes = {std::make_shared<Mesh>(cuboid_mesh(0.5f, 0.5f, 0.5f)), std::make_shared<Mesh>(uv_sphere_mesh(0.3f, 16, 8))};
    const auto& meshes = s.meshes;
    for (int i = 0; i < kMeshes; ++i) {
        DrawItem d;
        // Since kMaterials is even, i % 2 and i % kMaterials have the same parity: cuboids get
        // only even materials and spheres only odd ones. That makes 10 distinct pairs of mesh and
        // material, with 100 items each.
        d.mesh = s.frame.keep(meshes[i % 2]);
        d.material = s.frame.keep(materials[static_cast<std::size_t>(i % kMaterials)]);
        // A grid of 25 rows of 40, with x from -20 to 19 and z from 0 back to -28.8. Item 85 is
        // column 5 of row 2, at x = -15 and z = -2.4; the integer division picks the row.
        const float x = static_cast<float>(i % 40) - 20.0f, z = -static_cast<float>(i / 40) * 1.2f;
        d.world = glm::translate(glm::mat4(1.0f), glm::vec3(x, -1.5f, z));
        s.frame.items.push_back(d);
    }
    CameraItem cam;
    // lookAt gives the transform from world to camera, so it is inverted to get the camera's place
    // in the world.
    cam.world_from_camera = glm::inverse(glm::lookAt(glm::vec3(0, 4, 8), glm::vec3(0, 0, -10), glm::vec3(0, 1, 0)));
    s.frame.cameras.push_back(cam);
    s.frame.directional_lights.push_back({DirectionalLight{}, glm::normalize(glm::vec3(-1, -2, -1))});
    PointLightItem p;
    p.position = {0, 2, -5};
    s.frame.point_lights.push_back(p);
    return s;
}

// The same scene with the sun's shadow map, bloom and a sky on the camera.
void add_effects(Scene& s) {
    // Index 0 relies on make_scene having added the light and the camera already.
    s.frame.directional_lights[0].light.shadows_enabled = true;
    // The farthest items lie about 42 units from the camera, well inside this distance.
    s.frame.directional_lights[0].cascades.maximum_distance = 90.0f;
    s.frame.cameras[0].bloom = Bloom::natural();
    std::vector<std::uint8_t> faces;
    for (int i = 0; i < 6; ++i) {
        // The six faces are joined in one buffer, one after another, as the cube image takes them.
        // They differ in red only, from 0 to 200, which still fits a byte.
        const Image face = Image::solid({64, 64}, static_cast<std::uint8_t>(40 * i), 120, 200);
        faces.insert(faces.end(), face.data.begin(), face.data.end());
    }
    s.frame.cameras[0].skybox = Skybox{std::make_shared<Image>(Image::cube({64, 64}, std::move(faces))), 1000.0f, {}};
}

void render_frames(benchmark::State& state, glm::uvec2 size, bool effects = false) {
    // The window comes before the renderer because GL calls need a current context. Being declared
    // first, it is also destroyed last, after the renderer.
    auto backend = SdlBackend::create({"render bench", size, WindowMode::Windowed, false, false});
    if (!backend) {
        state.SkipWithError("no window");
        return;
    }
    auto renderer = Renderer::create();
    if (!renderer) {
        state.SkipWithError("no renderer");
        return;
    }
    Scene scene = make_scene();
    if (effects) add_effects(scene);
    for (auto _ : state) {
        backend->poll_events();
        // The size is asked for in each frame, so the renderer follows the window's real pixels
        // and not the size requested.
        renderer->render(scene.frame, backend->physical_size());
        backend->swap_buffers();
    }
    // A rate counter divides by the elapsed time, which is wall time here because these benchmarks
    // are registered with UseRealTime.
    state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["draws"] = static_cast<double>(renderer->stats().draws);
    // Milliseconds of each pass on the GPU in a recent frame.
    for (const auto& p : renderer->diagnostics().passes)
        if (p.elapsed_gpu_ms) state.counters[p.path.substr(p.path.find('/') + 1)] = *p.elapsed_gpu_ms;
}

// A tiny window so fill rate hardly counts and the per-draw CPU work shows.
void BM_Render1000Meshes_64x64(benchmark::State& state) { render_frames(state, {64, 64}); }
// The same items on 225 times the pixels of the 64x64 window, so the difference between the two is
// mostly the cost of filling.
void BM_Render1000Meshes_1280x720(benchmark::State& state) { render_frames(state, {1280, 720}); }
void BM_Render1000MeshesShadowBloomSky_1280x720(benchmark::State& state) { render_frames(state, {1280, 720}, true); }

// Gathering the same scene from the World, without GL.
void BM_Extract1000Meshes(benchmark::State& state) {
    App app;
    // Building the scene makes no GL objects, so it works here without a window; its meshes and
    // materials are shared with the entities.
    const Scene scene = make_scene();
    for (std::size_t i = 0; i < scene.frame.items.size(); ++i)
        app.world().spawn(Mesh3d{scene.meshes[i % 2]}, MeshMaterial3d{scene.materials[i % kMaterials]},
                          Transform::from_matrix(scene.frame.items[i].world));
    app.world().spawn(Camera{}, Transform::from_xyz(0, 4, 8));
    // One update before the timing lets the App's systems run over the new entities once; the loop
    // then times the extraction alone.
    app.update();
    for (auto _ : state) benchmark::DoNotOptimize(extract_render_frame(app.world()));
}

}  // namespace

// Wall time, since drawing may happen on the GPU or in a software rasterizer's threads, outside
// this thread's CPU time. The extraction below keeps the default CPU time.
BENCHMARK(BM_Render1000Meshes_64x64)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Render1000Meshes_1280x720)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Render1000MeshesShadowBloomSky_1280x720)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Extract1000Meshes)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
