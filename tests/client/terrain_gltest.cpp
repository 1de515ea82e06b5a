// The terrain in a real window with the default art, at the bridge that
// crosses the water at x 42..43, z 470..483 on Main: textured ground, wooden
// rails, and a translucent water surface, which is not drawn at all when
// textures/water.png is missing.
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/app/app.hpp"
#include "engine/asset/scene.hpp"
#include "engine/platform/platform_plugin.hpp"
#include "engine/render/render_plugin.hpp"
#include "map.hpp"
#include "state.hpp"
#include "support/world_app.hpp"
#include "world/mod.hpp"
#include "world/terrain.hpp"

using namespace engine;
namespace fs = std::filesystem;

namespace {

constexpr glm::uvec2 kSize{640, 360};
const glm::vec3 kEye{49.0f, 3.2f, 480.5f};
const glm::vec3 kLook{43.0f, 0.3f, 476.0f};

struct Rgb {
    int r, g, b;
    friend bool operator==(const Rgb&, const Rgb&) = default;
};

// The world plugin on Main, seen from the east of the bridge.
class BridgeView {
public:
    explicit BridgeView(const fs::path& assets) {
        app.allow_missing_label("AnimationSystems");  // still scenery, no animation player
        app.add_plugins(PlatformPlugin{{"terrain test", kSize, WindowMode::Windowed, false, false}}, RenderPlugin{},
                        AssetPlugin{assets, 2});
        fixture::add_world(app);
        app.update();
    }
    bool has_window() { return app.world().resource<Platform>().backend->has_window(); }

    void enter_main() {
        World& w = app.world();
        fixture::enter_map(app, proto::MapId::Main);
        app.update();
        ASSERT_TRUE(w.resource_mut<AssetServer>().wait_for_idle());
        for (int i = 0; i < 3; ++i) app.update();
        Camera cam;
        cam.clear_color = ClearColorConfig::custom(Color::srgb(0.0f, 0.0f, 0.0f));
        w.spawn(cam, Transform::from_translation(kEye).looking_at(kLook));
        for (Entity e : w.query<Entity>(With<world::WaterSurface>{})) water = e;
        ASSERT_TRUE(w.alive(water));
    }

    Image shoot(const std::string& name) {
        const auto path = fs::path(PELMORA_BINARY_DIR) / ("terrain_gltest_" + name + ".png");
        fs::remove(path);
        app.world().resource_mut<Screenshots>().save_to(path);
        app.update();
        auto shot = load_image(path);
        EXPECT_TRUE(shot) << path;
        return shot ? *shot : Image{};
    }

    // The pixel where the world point `p` is drawn.
    static Rgb at(const Image& img, glm::vec3 p) {
        CameraView view;
        view.world_from_camera = Transform::from_translation(kEye).looking_at(kLook).compute_matrix();
        view.target_logical_size = glm::vec2(kSize);
        const auto px = world_to_viewport(view, p);
        const bool inside = px && px->x >= 0 && px->y >= 0 && px->x < kSize.x && px->y < kSize.y;
        EXPECT_TRUE(inside) << p.x << "," << p.y << "," << p.z << " is off the picture";
        if (!inside || img.size != kSize) return {-1, -1, -1};
        return pixel(img, static_cast<unsigned>(px->x), static_cast<unsigned>(px->y));
    }
    static Rgb pixel(const Image& img, unsigned x, unsigned y) {
        const std::size_t i = (std::size_t{y} * img.size.x + x) * 4;
        return {img.data[i], img.data[i + 1], img.data[i + 2]};
    }

    App app;
    Entity water;
};

const fs::path kAssets = fs::path(PELMORA_BINARY_DIR) / "assets";

}  // namespace

TEST(TerrainWindow, BridgeGroundRailsAndWater) {
    BridgeView v(kAssets);
    if (!v.has_window()) GTEST_SKIP() << "no window (run under xvfb-run)";
    ASSERT_NO_FATAL_FAILURE(v.enter_main());
    World& w = v.app.world();
    ASSERT_NE(w.get<CustomMaterial3d>(v.water), nullptr) << "the water's shader or image did not load";
    const Image shot = v.shoot("bridge");
    ASSERT_EQ(shot.size, kSize);

    // The grass north of the shore shows its texture: green, and not one flat colour.
    std::set<std::tuple<int, int, int>> greens;
    for (float dx = 0.0f; dx < 2.0f; dx += 0.1f) {
        const float x = 40.5f + dx;
        const Rgb c = BridgeView::at(shot, {x, map::ground_height(x, 466.5f), 466.5f});
        EXPECT_GT(c.g, c.r) << "grass";
        EXPECT_GT(c.g, c.b) << "grass";
        greens.emplace(c.r, c.g, c.b);
    }
    EXPECT_GT(greens.size(), 4u) << "the grass looks untextured";

    // The rail on the bridge's east side, 0.42 to 0.52 above the deck at 0.2, in its
    // own shade: wood brown.
    for (const float z : {474.5f, 477.5f}) {
        const Rgb rail = BridgeView::at(shot, {44.0f, 0.67f, z});
        EXPECT_TRUE(rail.r > rail.g && rail.g > rail.b && rail.r >= rail.b + 12)
            << "rail at z " << z << ": " << rail.r << "," << rail.g << "," << rail.b;
    }

    // A point of open water: the surface changes it, and it is blue-tinted.
    const glm::vec3 sea{46.5f, 0.0f, 476.5f};
    const Rgb wet = BridgeView::at(shot, sea);
    w.insert(v.water, Visibility::Hidden);
    const Image dry_shot = v.shoot("bridge_no_water");
    const Rgb dry = BridgeView::at(dry_shot, sea);
    EXPECT_NE(wet, dry);
    EXPECT_GT(wet.b - wet.r, dry.b - dry.r)
        << "wet " << wet.r << "," << wet.g << "," << wet.b << " dry " << dry.r << "," << dry.g << "," << dry.b;
}

TEST(TerrainWindow, NoWaterWithoutItsImage) {
    // The default art without textures/water.png.
    std::random_device rd;
    const fs::path root = fs::path(PELMORA_BINARY_DIR) / "test_assets" / ("no_water_" + std::to_string(rd()));
    fs::remove_all(root);
    fs::create_directories(root / "textures");
    fs::copy(kAssets / "shaders", root / "shaders", fs::copy_options::recursive);
    fs::create_directories(root / "models");
    for (const auto& e : fs::directory_iterator(kAssets / "textures"))
        if (e.is_regular_file() && e.path().filename() != "water.png")
            fs::copy_file(e.path(), root / "textures" / e.path().filename());

    BridgeView v(root);
    if (!v.has_window()) GTEST_SKIP() << "no window (run under xvfb-run)";
    ASSERT_NO_FATAL_FAILURE(v.enter_main());
    World& w = v.app.world();
    for (int i = 0; i < 3; ++i) v.app.update();
    EXPECT_EQ(w.get<CustomMaterial3d>(v.water), nullptr);
    const glm::vec3 sea{46.5f, 0.0f, 476.5f};
    const Rgb without = BridgeView::at(v.shoot("bridge_missing_water"), sea);
    w.insert(v.water, Visibility::Hidden);
    const Rgb hidden = BridgeView::at(v.shoot("bridge_missing_water_hidden"), sea);
    EXPECT_EQ(without, hidden);
    std::error_code ec;
    fs::remove_all(root, ec);
}
