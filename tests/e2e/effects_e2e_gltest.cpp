// The real program against the test server's "combat" scenario, logged in
// unattended with a faked cast: the timed shot catches the glowing ball in the
// own character's hand, its swing arc and, when the program runs fast enough
// to have placed one, the damage number over the skeleton at its side.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include <sys/wait.h>

#include "engine/ecs/components.hpp"
#include "engine/render/camera.hpp"
#include "engine/render/image.hpp"
#include "map.hpp"
#include "support/program.hpp"
#include "support/test_server.hpp"
#include "world/camera.hpp"
#include "world/campfire.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr glm::uvec2 kShot{1920, 1080};
constexpr float kZoom = 0.5f;
// The combat scene: the own character at (160, 500), the skeleton it hits at (161.5, 500).
const glm::vec3 kOwn{160.0f, map::ground_height(160.0f, 500.0f), 500.0f};
const glm::vec3 kSkeleton{161.5f, map::ground_height(161.5f, 500.0f), 500.0f};

// The follow camera's view of the own character at the zoom the run asks for.
engine::CameraView follow_view() {
    engine::Transform eye = engine::Transform::from_translation(
        world::camera::follow_position(kOwn, world::camera::DEFAULT_CAM_OFFSET, kZoom));
    eye.look_at(kOwn + glm::vec3(0.0f, world::camera::TARGET_LIFT, 0.0f));
    engine::CameraView v;
    v.world_from_camera = eye.compute_matrix();
    v.target_logical_size = glm::vec2(kShot);
    return v;
}

struct Rgb {
    int r, g, b;
};
Rgb pixel(const engine::Image& img, glm::ivec2 p) {
    const std::size_t i = (std::size_t(p.y) * img.size.x + std::size_t(p.x)) * 4;
    return {img.data[i], img.data[i + 1], img.data[i + 2]};
}

}  // namespace

TEST(EffectsEndToEnd, TheShotShowsAnArcAndANumber) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
    const fs::path program = fs::path(PELMORA_BINARY_DIR) / "pelmoragame";
    ASSERT_TRUE(fs::exists(program));
    const fs::path tmp = e2e::program_copy("effects_e2e", true);

    e2e::TestServer server("combat");
    const auto port = server.port();
    ASSERT_NE(port, 0) << server.read("out");
    e2e::Child client = e2e::start_unattended(server, tmp,
                                              {{"PELMORA_ZOOM", std::to_string(kZoom)},
                                               {"PELMORA_FAKECAST", "30"},
                                               {"PELMORA_SPELLSTYLE", "0"},
                                               {"PELMORA_SCREENSHOT", "6"},
                                               {"PELMORA_QUIT_AFTER", "9"}});
    const std::optional<int> status = client.wait_for(120s);
    ASSERT_TRUE(status.has_value()) << "the client did not quit by itself";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "status " << *status;
    const std::string console = e2e::read_file(tmp / "work/console.txt");
    EXPECT_TRUE(server.finished_ok()) << server.read("out") << "\nclient:\n" << console;

    const auto shot = engine::load_image(tmp / "work/shot.png");
    ASSERT_TRUE(shot) << console;
    ASSERT_EQ(shot->size, kShot);
    // Kept for a look, under this run's own name.
    fs::copy_file(tmp / "work/shot.png", e2e::own_temp_file("effects_e2e_shot"), fs::copy_options::overwrite_existing);

    const engine::CameraView view = follow_view();
    auto at = [&](glm::vec3 p) {
        const auto px = engine::world_to_viewport(view, p);
        EXPECT_TRUE(px);
        return glm::ivec2(px.value_or(glm::vec2(0.0f)));
    };
    // The held ball ("Holy Orb") glows white-hot
    // around the hand, at about a metre's height; nothing else there is so
    // bright: the arc is warm and translucent, the hair and skin lit.
    const glm::ivec2 hand = at(kOwn + glm::vec3(0.0f, 1.0f, 0.0f));
    int glow = 0;
    for (int y = -60; y <= 60; ++y)
        for (int x = -60; x <= 60; ++x) {
            const Rgb c = pixel(*shot, hand + glm::ivec2(x, y));
            glow += c.r >= 252 && c.g >= 250 && c.b >= 235;
        }
    EXPECT_GE(glow, 30) << "white-hot pixels of the ball in the hand";

    // The campfire two steps behind the own character burns in the same warm
    // colours: what lands on its flames and embers is passed over.
    const glm::vec3 fire{world::CAMPFIRE_X, map::ground_height(world::CAMPFIRE_X, world::CAMPFIRE_Z),
                         world::CAMPFIRE_Z};
    glm::ivec2 fire_lo(kShot), fire_hi(0);
    for (const float dx : {-0.6f, 0.6f})
        for (const float dy : {0.0f, 2.2f})
            for (const float dz : {-0.6f, 0.6f}) {
                const glm::ivec2 p = at(fire + glm::vec3(dx, dy, dz));
                fire_lo = glm::min(fire_lo, p);
                fire_hi = glm::max(fire_hi, p);
            }
    auto on_fire = [&](glm::ivec2 p) {
        return glm::all(glm::greaterThanEqual(p, fire_lo)) && glm::all(glm::lessThanEqual(p, fire_hi));
    };

    // Swings come every 0.2 s. A new one opens toward the attack's direction
    // (+x), covering −60° to +60°; its updates turn it back to −120°..0° and
    // sweep it on toward +120° over 0.3 s. The shot holds at least one, laid
    // over the cobbles at its alpha.
    int arc = 0, swept = 0;
    for (float deg = -115.0f; deg <= 115.0f; deg += 5.0f) {
        for (float r = 0.75f; r <= 1.56f; r += 0.1f) {
            const float a = glm::radians(deg);
            const glm::ivec2 p = at(kOwn + glm::vec3(r * std::cos(a), 0.9f, r * std::sin(a)));
            if (on_fire(p)) continue;
            const Rgb c = pixel(*shot, p);
            const bool warm = c.r > c.b + 60 && c.g > c.b + 50 && c.r >= 215;
            if (!warm || c.r >= 250) continue;  // translucent: not the arc's own colour
            ++arc;
            swept += std::abs(deg) >= 70.0f;  // only an updated swing reaches there
        }
    }
    EXPECT_GE(arc, 20) << "warm translucent arc pixels around the own character";

    // Numbers rise 1.2 over their second from 1.6 above the skeleton's ground,
    // their top-left corner on that point, fading as they go. Their white
    // glyphs, down to about half alpha, stay a near-neutral light grey over the
    // cobbles and the arc; the bones beneath are yellower (blue far below red).
    // The skeleton's white name label hangs from 2.5 above its ground, its
    // left 40 HUD pixels (52 window pixels) before that point, one line of
    // 14 HUD pixels (about 78 × 21 window pixels for "Skeleton"): its glyphs
    // are no number and are left out. A number passing behind it still shows
    // below it, its glyphs being taller.
    const glm::ivec2 label = at(kSkeleton + glm::vec3(0.0f, 2.5f, 0.0f));
    auto in_label = [&](glm::ivec2 p) {
        return p.x >= label.x - 54 && p.x <= label.x + 30 && p.y >= label.y - 2 && p.y <= label.y + 22;
    };
    int glyphs = 0;
    for (float h = 1.6f; h <= 2.81f; h += 0.1f) {
        const glm::ivec2 corner = at(kSkeleton + glm::vec3(0.0f, h, 0.0f));
        for (int y = 0; y < 24; ++y)
            for (int x = 0; x < 30; ++x) {
                const glm::ivec2 p = corner + glm::ivec2(x, y);
                if (in_label(p)) continue;
                const Rgb c = pixel(*shot, p);
                glyphs += c.r >= 215 && c.g >= 205 && c.b >= 195 && c.r - c.b <= 40;
            }
    }
    // A number is placed by its first update, a frame after it appears. A
    // swing turned away from its first pose has been updated, for less than
    // its 0.3 s in all: frames are that short, and with an attack every 0.2 s
    // the youngest placed number is at most half a second into its fade. On a
    // machine so loaded that the program runs below a few frames a second
    // every swing in the shot is new, and a number dies at its first update.
    if (swept >= 8) {
        EXPECT_GE(glyphs, 10) << "a damage number over the skeleton";
    } else {
        std::printf("Only new swings in the shot: too few frames a second for a number to be placed (%d pixels)\n",
                    glyphs);
    }

    std::error_code ec;
    fs::remove_all(tmp, ec);
}
