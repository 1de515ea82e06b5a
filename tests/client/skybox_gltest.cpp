// The sky in a real window: six solid-colour faces loaded from disk,
// assembled by the world plugin and drawn around the game camera, which
// sees px looking along +X and py looking up. A brightness that is not a
// number draws no sky at all: the frame keeps its clear colour.
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/app/app.hpp"
#include "engine/asset/scene.hpp"
#include "engine/platform/platform_plugin.hpp"
#include "engine/render/render_plugin.hpp"
#include "support/scoped_env.hpp"
#include "support/world_app.hpp"
#include "tests/engine/gltf_fixture.hpp"
#include "world/camera.hpp"
#include "world/skybox.hpp"

using namespace engine;
namespace fs = std::filesystem;

namespace {

constexpr glm::uvec2 kSize{320, 180};

struct Rgb {
    int r, g, b;
    friend bool operator==(const Rgb&, const Rgb&) = default;
};

// The faces' colours in layer order: px red, py green, pz blue, the rest grey.
const Rgb kFaces[6] = {{230, 40, 40}, {90, 90, 90}, {40, 220, 40}, {90, 90, 90}, {40, 40, 230}, {90, 90, 90}};

fs::path sky_root() {
    const fs::path root = fixture::fresh_root("sky_faces");
    fs::create_directories(root / "skybox");
    for (std::size_t i = 0; i < 6; ++i) {
        const Image face = Image::solid({16, 16}, static_cast<std::uint8_t>(kFaces[i].r),
                                        static_cast<std::uint8_t>(kFaces[i].g), static_cast<std::uint8_t>(kFaces[i].b));
        EXPECT_TRUE(save_png(root / world::sky_face_path(world::SKY_FACES[i]), face.size, face.data));
    }
    return root;
}

// The world plugin in its first state, with the sky's faces on disk.
class SkyView {
public:
    SkyView() : root_(sky_root()) {
        app.add_plugins(PlatformPlugin{{"sky test", kSize, WindowMode::Windowed, false, false}}, RenderPlugin{},
                        AssetPlugin{root_, 2});
        fixture::add_world(app);
        app.update();
    }
    ~SkyView() {
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    bool has_window() { return app.world().resource<Platform>().backend->has_window(); }

    // Waits for the faces, then a frame to assemble them.
    void load_sky() {
        ASSERT_TRUE(app.world().resource_mut<AssetServer>().wait_for_idle());
        app.update();
        ASSERT_TRUE(app.world().resource<world::SkyboxFaces>().done);
    }
    Entity camera() {
        for (Entity e : app.world().query<Entity>(With<world::camera::GameCamera>{})) return e;
        return Entity::null();
    }
    void look(glm::vec3 direction, glm::vec3 up = {0, 1, 0}) {
        const glm::vec3 at{100.0f, 20.0f, 100.0f};
        app.world().insert(camera(), Transform::from_translation(at).looking_at(at + direction, up));
    }
    Image shoot(const std::string& name) {
        const auto path = fs::path(PELMORA_BINARY_DIR) / ("skybox_gltest_" + name + ".png");
        fs::remove(path);
        app.world().resource_mut<Screenshots>().save_to(path);
        app.update();
        auto shot = load_image(path);
        EXPECT_TRUE(shot) << path;
        return shot ? *shot : Image{};
    }
    static Rgb centre(const Image& img) {
        if (img.size != kSize) return {-1, -1, -1};
        const std::size_t i = (std::size_t{kSize.y / 2} * kSize.x + kSize.x / 2) * 4;
        return {img.data[i], img.data[i + 1], img.data[i + 2]};
    }

    App app;

private:
    fs::path root_;
};

}  // namespace

TEST(SkyboxWindow, EachDirectionShowsItsFace) {
    SkyView v;
    if (!v.has_window()) GTEST_SKIP() << "no window (run under xvfb-run)";
    ASSERT_NO_FATAL_FAILURE(v.load_sky());
    ASSERT_NE(v.app.world().get<Skybox>(v.camera()), nullptr);

    v.look({1, 0, 0});
    const Rgb east = SkyView::centre(v.shoot("px"));
    EXPECT_GT(east.r, east.g + 80) << east.r << "," << east.g << "," << east.b;
    EXPECT_GT(east.r, east.b + 80);

    v.look({0, 1, 0}, {0, 0, -1});
    const Rgb up = SkyView::centre(v.shoot("py"));
    EXPECT_GT(up.g, up.r + 80) << up.r << "," << up.g << "," << up.b;
    EXPECT_GT(up.g, up.b + 80);
}

TEST(SkyboxWindow, ABrightnessThatIsNotANumberLeavesTheClearColour) {
    testing_support::ScopedEnv env("PELMORA_SKY_BRIGHT", "nan");
    SkyView v;
    if (!v.has_window()) GTEST_SKIP() << "no window (run under xvfb-run)";
    ASSERT_NO_FATAL_FAILURE(v.load_sky());
    const Skybox* sky = v.app.world().get<Skybox>(v.camera());
    ASSERT_NE(sky, nullptr);
    EXPECT_TRUE(std::isnan(sky->brightness)) << "used as read";

    v.look({1, 0, 0});
    const Image with_sky = v.shoot("nan");
    v.app.world().remove<Skybox>(v.camera());
    const Image without = v.shoot("none");
    ASSERT_EQ(with_sky.size, kSize);
    EXPECT_TRUE(with_sky.data == without.data) << "the whole frame is the clear colour, bloom included";
    // The default clear colour is a dark grey, nothing like the red face.
    const Rgb c = SkyView::centre(with_sky);
    EXPECT_LT(std::abs(c.r - c.g), 10) << c.r << "," << c.g << "," << c.b;
}
