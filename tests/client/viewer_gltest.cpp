// The model viewer in a real window, on the default art: the warrior holding
// its staff stands on the fogged ground of the studio under the status line.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "engine/anim/player.hpp"
#include "engine/app/app.hpp"
#include "engine/asset/scene.hpp"
#include "engine/platform/platform_plugin.hpp"
#include "engine/platform/window.hpp"
#include "engine/render/render_plugin.hpp"
#include "engine/ui/ui.hpp"
#include "support/log_capture.hpp"
#include "viewer/mod.hpp"
#include "viewer/studio.hpp"
#include "viewer/wiring.hpp"
#include "world/weapon.hpp"

using namespace engine;
namespace fs = std::filesystem;

namespace {

constexpr glm::uvec2 kSize{700, 450};

glm::ivec3 pixel(const Image& img, glm::ivec2 at) {
    const std::size_t i = (static_cast<std::size_t>(at.y) * img.size.x + static_cast<std::size_t>(at.x)) * 4;
    return {img.data[i], img.data[i + 1], img.data[i + 2]};
}
int brightness(glm::ivec3 c) { return c.x + c.y + c.z; }

}  // namespace

TEST(ViewerWindow, TheWarriorWithItsStaffStandsOnTheFoggedGround) {
    testing_support::LogCapture log("%v");
    const fs::path assets = fs::path(PELMORA_BINARY_DIR) / "assets";
    App app;
    app.add_plugins(PlatformPlugin{{"viewer test", kSize, WindowMode::Windowed, false, false}}, RenderPlugin{},
                    AssetPlugin{assets, 2}, AnimationPlugin{}, ui::UiPlugin{assets / "fonts" / "DejaVuSans.ttf"});
    if (!app.world().resource<Platform>().backend->has_window()) GTEST_SKIP() << "no window (run under xvfb-run)";

    viewer::ViewerCfg cfg;
    cfg.title = viewer::default_title();
    viewer::Subject warrior;
    warrior.model = viewer::model_path("body_warrior");
    warrior.equip = viewer::parse_equip({"Staff_04"});
    warrior.label = "Warrior";
    cfg.subjects.push_back(warrior);
    cfg.labels = true;
    cfg.clip = "idle";
    // The orbit fixed on the view from (3, 3, 3) towards (0, 1, 0), wide
    // enough for the far ground and the label.
    cfg.target = glm::vec3(0.0f, 1.0f, 0.0f);
    cfg.distance = std::sqrt(22.0f);
    cfg.yaw = 45.0f;
    cfg.pitch = glm::degrees(std::asin(2.0f / std::sqrt(22.0f)));
    viewer::build_viewer_app(app, cfg);
    World& w = app.world();

    // Until the subject is wired and the staff is in its hand.
    bool holding = false;
    for (int i = 0; i < 300 && !holding; ++i) {
        app.update();
        (void)w.resource_mut<AssetServer>().wait_for_idle();
        holding = w.resource<viewer::ViewerRt>().wired == 1 && !w.query<Entity>(With<world::WeaponModel>{}).empty();
    }
    ASSERT_TRUE(holding) << log.text();
    for (int i = 0; i < 5; ++i) app.update();

    const auto path = fs::path(PELMORA_BINARY_DIR) / "viewer_gltest.png";
    fs::remove(path);
    w.resource_mut<Screenshots>().save_to(path);
    app.update();
    const auto shot = load_image(path);
    ASSERT_TRUE(shot);
    const Image& img = *shot;

    std::optional<CameraView> view;
    for (auto [cam, projection, gt] :
         w.query<const Camera&, const PerspectiveProjection&, const GlobalTransform&>(With<viewer::ViewerCam>{}))
        view = camera_view(cam, projection, gt, w.resource<Window>());
    ASSERT_TRUE(view);
    auto at = [&](glm::vec3 p) {
        const auto px = world_to_viewport(*view, p);
        EXPECT_TRUE(px) << p.x << "," << p.y << "," << p.z;
        return glm::ivec2(px.value_or(glm::vec2(0.0f)));
    };

    // The warrior stands out from the ground just beside it (the lit chest
    // sits some 60 steps of the summed channels from the dark ground).
    auto apart = [](glm::ivec3 a, glm::ivec3 b) {
        return std::abs(a.x - b.x) + std::abs(a.y - b.y) + std::abs(a.z - b.z);
    };
    const glm::ivec3 chest = pixel(img, at({0.0f, 1.3f, 0.0f}));
    const glm::ivec3 beside = pixel(img, at({0.8f, 0.0f, 0.8f}));
    EXPECT_GT(apart(chest, beside), 40) << "chest " << brightness(chest) << ", ground " << brightness(beside);

    // Far ground is drawn nearer the fog's colour than near ground.
    const glm::ivec3 fog{8, 9, 13};  // sRGB (0.03, 0.035, 0.05)
    auto off_fog = [&](glm::ivec3 c) { return apart(c, fog); };
    const glm::ivec3 near_ground = pixel(img, at({1.5f, 0.0f, 1.5f}));
    const glm::ivec3 far_ground = pixel(img, at({-28.0f, 0.0f, -28.0f}));
    // At least a third closer to the fog; half was a pixel's rounding away.
    EXPECT_LT(off_fog(far_ground) * 3, off_fog(near_ground) * 2)
        << "near " << brightness(near_ground) << ", far " << brightness(far_ground);

    // The status line's light green text at the bottom left, the white label above the head.
    auto any_in = [&](glm::ivec2 lo, glm::ivec2 hi, auto&& test) {
        for (int y = std::max(lo.y, 0); y < std::min(hi.y, static_cast<int>(img.size.y)); ++y)
            for (int x = std::max(lo.x, 0); x < std::min(hi.x, static_cast<int>(img.size.x)); ++x)
                if (test(pixel(img, {x, y}))) return true;
        return false;
    };
    const int h = static_cast<int>(kSize.y);
    EXPECT_TRUE(any_in({10, h - 40}, {300, h}, [](glm::ivec3 c) { return c.y > 150 && c.y > c.x; }))
        << "the status line";
    const glm::ivec2 label = at({0.0f, 2.05f, 0.0f});
    EXPECT_TRUE(any_in(label - glm::ivec2(30, 12), label + glm::ivec2(30, 12), [](glm::ivec3 c) {
        return c.x > 200 && c.y > 200 && c.z > 200;
    })) << "the label";

    auto count = [&](const std::string& what) {
        std::size_t n = 0;
        for (const std::string& line : log.lines()) n += line.starts_with(what) ? 1 : 0;
        return n;
    };
    EXPECT_EQ(count("[viewer] census "), 1u) << log.text();
    EXPECT_EQ(count("[viewer] wired "), 1u) << log.text();
}
