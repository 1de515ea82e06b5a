// The campfire, the target ring and the portal gallery in a real window with
// the default art: the flame shaders build and move with the clock, the ring
// shows red under a targeted monster, and the exhibits glow blue.
#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/app/app.hpp"
#include "engine/asset/scene.hpp"
#include "engine/ecs/components.hpp"
#include "engine/platform/platform_plugin.hpp"
#include "engine/render/render_plugin.hpp"
#include "map.hpp"
#include "state.hpp"
#include "support/log_capture.hpp"
#include "support/world_app.hpp"
#include "world/assets.hpp"
#include "world/campfire.hpp"
#include "world/mod.hpp"
#include "world/portal_gallery.hpp"
#include "world/target_ring.hpp"
#include "world/terrain.hpp"

using namespace engine;

namespace {

constexpr glm::uvec2 kSize{640, 360};

struct Rgb {
    int r, g, b;
};

// A test calls start once, then look, then draw_at, and finds its pixels with on_screen, which
// needs the same eye and at as the last look.
class EnvironmentWindow : public ::testing::Test {
protected:
    // An ASSERT in here leaves just this function, so callers wrap the call in
    // ASSERT_NO_FATAL_FAILURE to stop the test too.
    void start(proto::MapId map) {
        app.add_plugins(PlatformPlugin{{"environment test", kSize, WindowMode::Windowed, false, false}}, RenderPlugin{},
                        AssetPlugin{std::filesystem::path(PELMORA_BINARY_DIR) / "assets", 2});
        ASSERT_TRUE(app.world().resource<Platform>().backend->has_window()) << "no window (run under xvfb-run)";
        fixture::add_world(app);
        app.world().init_resource<DepletedNodes>();
        app.update();
        fixture::enter_map(app, map);
        app.update();
        World& w = app.world();
        ASSERT_TRUE(w.resource_mut<AssetServer>().wait_for_idle());
        // Loading has finished by now; these frames give the systems time to act on what arrived.
        for (int i = 0; i < 3; ++i) app.update();
        Camera cam;
        // A black background keeps the sky from adding to the colour counts.
        cam.clear_color = ClearColorConfig::custom(Color::srgb(0.0f, 0.0f, 0.0f));
        camera = w.spawn(cam, Transform{});
    }

    void look(glm::vec3 eye, glm::vec3 at) {
        app.world().insert(camera, Transform::from_translation(eye).looking_at(at));
        app.update();  // the camera's new world transform
    }

    // The window drawn from this frame's entities with the shaders' clock at `time`.
    Image draw_at(float time) {
        World& w = app.world();
        RenderFrame frame = extract_render_frame(w);
        // Replacing the time after extraction makes the picture independent of the real clock. Two
        // calls without an update in between differ in shader time alone.
        frame.time = time;
        Renderer& renderer = *w.resource_mut<RenderContext>().renderer;
        renderer.render(frame, kSize);
        auto shot = renderer.capture_window(kSize);
        EXPECT_TRUE(shot);
        // A failed capture is recorded above; the black image has the full size, so later pixel
        // reads stay in bounds.
        return shot ? *shot : Image::solid(kSize, 0, 0, 0);
    }

    // Sets just the matrix and the size, leaving CameraView's other values at their defaults. The
    // camera spawned in start must therefore keep its default projection, or the points will not
    // match the picture.
    glm::vec2 on_screen(glm::vec3 eye, glm::vec3 at, glm::vec3 p) const {
        CameraView view;
        view.world_from_camera = Transform::from_translation(eye).looking_at(at).compute_matrix();
        view.target_logical_size = glm::vec2(kSize);
        const auto px = world_to_viewport(view, p);
        EXPECT_TRUE(px);
        return px.value_or(glm::vec2(-1.0f));
    }

    static Rgb at(const Image& img, unsigned x, unsigned y) {
        // Four bytes per pixel, row by row: (10, 2) in a picture 640 wide starts at (2 * 640 + 10)
        // * 4 = 5160. There is no bounds check, so callers must stay inside the image.
        const std::size_t i = (std::size_t{y} * img.size.x + x) * 4;
        return {img.data[i], img.data[i + 1], img.data[i + 2]};
    }
    // The pixels of the box of half size `half` around `centre` for which `pred` holds.
    static int count(const Image& img, glm::vec2 centre, int half, const std::function<bool(Rgb)>& pred) {
        // The box includes its middle row and column, so a half size of 8 covers 17 by 17 pixels.
        // Parts outside the window are skipped, not counted as misses.
        int hits = 0;
        for (int y = static_cast<int>(centre.y) - half; y <= static_cast<int>(centre.y) + half; ++y)
            for (int x = static_cast<int>(centre.x) - half; x <= static_cast<int>(centre.x) + half; ++x)
                if (x >= 0 && y >= 0 && x < static_cast<int>(kSize.x) && y < static_cast<int>(kSize.y))
                    hits += pred(at(img, static_cast<unsigned>(x), static_cast<unsigned>(y))) ? 1 : 0;
        return hits;
    }

    // Declared before app, so it exists before the app is built and outlives it; swapping the two
    // would lose messages from start-up and shutdown.
    testing_support::LogCapture log{"%l|%v"};
    App app;
    Entity camera;
};

// Orange tones: (200, 120, 40) passes, while a grey such as (130, 130, 130) fails because red has
// to lead green by more than 25.
bool warm(Rgb c) { return c.r > 120 && c.r > c.g + 25 && c.g > c.b; }

}  // namespace

// One build of the main map (the slow part) for both.
TEST_F(EnvironmentWindow, OnTheMainMapTheFlamesMoveAndTheRingShowsRed) {
    ASSERT_NO_FATAL_FAILURE(start(proto::MapId::Main));
    World& w = app.world();
    {
        SCOPED_TRACE("the campfire");
        const float h = map::ground_height(160.0f, 498.0f);
        const glm::vec3 fire(160.0f, h + 0.45f, 498.0f);
        const glm::vec3 eye = fire + glm::vec3(0.6f, 0.5f, 2.4f);
        look(eye, fire);
        for (const Entity flame : w.query<Entity>(With<world::FireMaterial3d>{}))
            ASSERT_NE(w.get<CustomMaterial3d>(flame), nullptr) << "shaders/campfire.glsl did not load";

        const Image early = draw_at(1.0f);
        const Image late = draw_at(1.45f);
        // The fire is the point looked at, so this is the middle of the window and the 40 pixel
        // box fits without clipping. The loop below reads pixels directly and relies on that.
        const glm::vec2 centre = on_screen(eye, fire, fire);
        const int warm_early = count(early, centre, 40, warm);
        EXPECT_GT(warm_early, 400) << "the flames show";
        // Where either picture is warm, the two differ in many places.
        int moved = 0;
        for (int y = static_cast<int>(centre.y) - 40; y <= static_cast<int>(centre.y) + 40; ++y) {
            for (int x = static_cast<int>(centre.x) - 40; x <= static_cast<int>(centre.x) + 40; ++x) {
                const Rgb a = at(early, static_cast<unsigned>(x), static_cast<unsigned>(y));
                const Rgb b = at(late, static_cast<unsigned>(x), static_cast<unsigned>(y));
                if ((warm(a) || warm(b)) && std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b) > 24)
                    ++moved;
            }
        }
        // The limit scales with the size of the flames: 500 warm pixels require more than 50
        // changed ones.
        EXPECT_GT(moved, warm_early / 10);
    }
    {
        SCOPED_TRACE("the ring");
        const glm::vec3 mob(165.5f, map::ground_height(165.5f, 503.5f), 503.5f);
        // Spawned without a scene, so no model covers the ring or adds red of its own.
        w.spawn(world::EntityId{world::EntityId::Mob{7}}, world::RenderTarget{mob}, Transform::from_translation(mob),
                world::GameEntity{});
        const glm::vec3 eye = mob + glm::vec3(0.0f, 4.0f, 2.5f);
        auto red = [](Rgb c) { return c.r > 150 && c.g < 110 && c.b < 100 && c.r > c.g + 80; };

        look(eye, mob);
        const glm::vec2 centre = on_screen(eye, mob, mob);
        // Counts the red already in view before anything is targeted; the later check looks at the
        // increase alone.
        const int before = count(draw_at(0.0f), centre, 120, red);

        w.resource_mut<CurrentTarget>() = CurrentTarget{proto::TargetType::Mob, "7"};
        // The ring follows CurrentTarget during an update; draw_at extracts what is there and
        // would still show the old state.
        app.update();
        const Image shot = draw_at(0.0f);
        const int after = count(shot, centre, 120, red);
        EXPECT_GT(after, before + 500) << "before " << before << " after " << after;
        // The rim, 0.91 to 1.05 from the centre, is opaque red.
        const glm::vec2 rim = on_screen(eye, mob, mob + glm::vec3(0.98f, 0.12f, 0.0f));
        // 0.98 is the middle of the rim's width, which leaves 0.07 on either side for rounding to
        // a pixel.
        EXPECT_TRUE(red(at(shot, static_cast<unsigned>(rim.x), static_cast<unsigned>(rim.y))));
    }
    for (const std::string& line : log.lines()) EXPECT_EQ(line.find("drawn as nothing"), std::string::npos) << line;
}

TEST_F(EnvironmentWindow, TheExhibitsGlowBlue) {
    ASSERT_NO_FATAL_FAILURE(start(proto::MapId::RemoteIsle));
    World& w = app.world();
    ASSERT_EQ(w.query<Entity>(With<world::GalleryIndex>{}).count(), 6u);
    for (auto [e, m] : w.query<Entity, const world::PortalSurfaceMaterial3d&>())
        ASSERT_NE(w.get<CustomMaterial3d>(e), nullptr) << "shaders/portal_surface.glsl did not load";
    // Ground between camera and exhibits could hide them or colour the gap, so it is taken out of
    // the picture.
    fixture::hide_terrain(w);

    // The first three exhibits from the front.
    const float h = map::ground_height_at(proto::MapId::RemoteIsle, 88.5f, 114.0f);
    const glm::vec3 middle(88.5f, h + 1.5f, 114.0f);
    const glm::vec3 eye = middle + glm::vec3(0.0f, 0.5f, 11.0f);
    look(eye, middle);
    const Image shot = draw_at(2.0f);
    auto blue = [](Rgb c) { return c.b > 60 && c.b > c.r + 30 && c.b > c.g + 10; };
    for (const float x : {83.5f, 88.5f, 93.5f}) {
        // The ground height varies with x, so each exhibit is aimed at from its own foot, 1.5 up.
        const float foot = map::ground_height_at(proto::MapId::RemoteIsle, x, 114.0f);
        const glm::vec2 p = on_screen(eye, middle, {x, foot + 1.5f, 114.0f});
        // More than 144 of the 289 pixels in the box must be blue.
        EXPECT_GT(count(shot, p, 8, blue), 17 * 17 / 2) << "exhibit at x " << x;
    }
    // Between them, nothing but the clear colour and a little light.
    const glm::vec2 gap = on_screen(eye, middle, {86.0f, h + 3.5f, 114.0f});
    // x 86 lies midway between the exhibits at 83.5 and 88.5. Fewer than 40 of the 81 pixels may
    // be blue, which tolerates some glow but not a surface drawn across the gap.
    EXPECT_LT(count(shot, gap, 4, blue), 9 * 9 / 2);
    for (const std::string& line : log.lines()) EXPECT_EQ(line.find("drawn as nothing"), std::string::npos) << line;
}
