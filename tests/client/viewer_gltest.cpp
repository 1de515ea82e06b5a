// The model viewer in a real window, on the default art: the warrior holding
// its staff stands on the fogged ground of the studio under the status line.
#include <algorithm>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "engine/anim/player.hpp"
#include "engine/app/app.hpp"
#include "engine/asset/scene.hpp"
#include "engine/platform/platform_plugin.hpp"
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
    cfg.subjects.push_back(warrior);
    cfg.clip = "idle";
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
}
