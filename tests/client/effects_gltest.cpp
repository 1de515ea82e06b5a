// The effects in a real window with the default art: a spell-ball glow adds
// its texture's light through the unlit output, a glowing style's ball lights
// up its surroundings where a bare one does not, and an attack shows a warm,
// translucent arc and its number in the default font.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>

#include "effects.hpp"
#include "engine/app/app.hpp"
#include "engine/platform/platform_plugin.hpp"
#include "engine/platform/time.hpp"
#include "engine/render/render_plugin.hpp"
#include "engine/ui/ui.hpp"
#include "fx_event.hpp"
#include "map.hpp"
#include "state.hpp"
#include "world/camera.hpp"

using namespace engine;
namespace fs = std::filesystem;

namespace {

constexpr glm::uvec2 kSize{480, 320};
const glm::vec3 kBackground{0.18f, 0.18f, 0.18f};  // sRGB

struct Rgb {
    int r, g, b;
};

// What the screen shows for a linear HDR colour.
glm::ivec3 expected_srgb8(glm::vec3 linear_hdr) {
    const glm::vec3 t = tonemap(linear_hdr);
    return glm::ivec3(std::lround(linear_to_srgb(t.r) * 255.0f), std::lround(linear_to_srgb(t.g) * 255.0f),
                      std::lround(linear_to_srgb(t.b) * 255.0f));
}
glm::vec3 linear(glm::vec3 srgb) { return glm::vec3(Color::srgb(srgb.r, srgb.g, srgb.b).linear); }

void expect_near(Rgb got, glm::ivec3 want, int tol, const char* what) {
    EXPECT_NEAR(got.r, want.r, tol) << what;
    EXPECT_NEAR(got.g, want.g, tol) << what;
    EXPECT_NEAR(got.b, want.b, tol) << what;
}

class EffectsWindow : public ::testing::Test {
protected:
    App app;
    World& w = app.world();
    Transform eye;

    void SetUp() override {
        app.add_plugins(PlatformPlugin{{"effects test", kSize, WindowMode::Windowed, false, false}}, RenderPlugin{},
                        ui::UiPlugin{fs::path(PELMORA_BINARY_DIR) / "assets/fonts/DejaVuSans.ttf"});
        if (!w.resource<Platform>().backend->has_window()) GTEST_SKIP() << "no window (run under xvfb-run)";
        app.init_state(AppState::Game);
        w.init_resource<WorldState>();
        w.insert_resource(ui::UiScale{1.3f});
        // Frame time stands still, so the effects keep their first pose.
        app.add_systems(PreUpdate, system("freeze_time", [](World& world) {
                                       world.insert_resource(Time{});
                                   }).after("platform_pump_system"));
        app.add_plugin(effects::EffectsPlugin{});
        Camera cam;
        cam.clear_color = ClearColorConfig::custom(Color::srgb(kBackground.r, kBackground.g, kBackground.b));
        eye = Transform::from_xyz(0.0f, 0.0f, 3.0f);
        camera = w.spawn(world::camera::GameCamera{}, cam, PerspectiveProjection{}, eye);
        app.update();
    }
    void look(const Transform& t) {
        eye = t;
        *w.get_mut<Transform>(camera) = t;
    }

    Image shoot(const std::string& name) {
        const auto path = fs::path(PELMORA_BINARY_DIR) / ("effects_gltest_" + name + ".png");
        fs::remove(path);
        w.resource_mut<Screenshots>().save_to(path);
        app.update();
        auto shot = load_image(path);
        EXPECT_TRUE(shot) << path;
        return shot ? *shot : Image{};
    }
    glm::vec2 px(glm::vec3 p) {
        CameraView v;
        v.world_from_camera = eye.compute_matrix();
        v.target_logical_size = glm::vec2(kSize);
        const auto at = world_to_viewport(v, p);
        EXPECT_TRUE(at && at->x >= 0 && at->y >= 0 && at->x < kSize.x && at->y < kSize.y);
        return at.value_or(glm::vec2(0.0f));
    }
    static Rgb pixel(const Image& img, glm::vec2 p) {
        const std::size_t i = (std::size_t{static_cast<unsigned>(p.y)} * img.size.x + static_cast<unsigned>(p.x)) * 4;
        return {img.data[i], img.data[i + 1], img.data[i + 2]};
    }

    Entity camera;
};

}  // namespace

TEST_F(EffectsWindow, AGlowAddsItsTextureThroughTheUnlitOutput) {
    const auto& style = w.resource<effects::SpellStyleAssets>();
    const auto& glow = style.styles[0].glow_mats[0];  // Holy Orb, bright: (1, 0.9, 0.6) × 1.6
    w.spawn(Mesh3d{style.quad_mesh.get()}, MeshMaterial3d{glow.get()}, Transform::from_scale(glm::vec3(2.0f)));
    const Image shot = shoot("glow");
    ASSERT_EQ(shot.size, kSize);

    const glm::vec3 bg = linear(kBackground);
    expect_near(pixel(shot, {5.0f, 5.0f}), expected_srgb8(bg), 3, "beside the quad");
    // The texture's rim is black: the quad's corner adds nothing to what lies behind.
    expect_near(pixel(shot, px({-0.97f, 0.97f, 0.0f})), expected_srgb8(bg), 3, "the quad's corner");
    // Its centre adds the emissive colour times the texture (254 of 255, sRGB).
    const float centre = Color::srgb(254.0f / 255.0f, 0.0f, 0.0f).linear.r;
    expect_near(pixel(shot, px({0.0f, 0.0f, 0.0f})), expected_srgb8(bg + glm::vec3(1.0f, 0.9f, 0.6f) * 1.6f * centre),
                4, "the centre");
    // Halfway out the radial glow is half as bright (128 of 255).
    const float half = Color::srgb(128.0f / 255.0f, 0.0f, 0.0f).linear.r;
    expect_near(pixel(shot, px({0.5f, 0.0f, 0.0f})), expected_srgb8(bg + glm::vec3(1.0f, 0.9f, 0.6f) * 1.6f * half), 8,
                "halfway out");
}

TEST_F(EffectsWindow, AHolyOrbGlowsAroundItsCoreAndABareBoltDoesNot) {
    const auto shot_of = [&](std::uint32_t style) {
        auto root = w.commands().spawn(effects::SpellBall{}, Visibility::Inherited, Transform{});
        root.with_children(
            [&](ChildSpawner& c) { effects::build_ball_parts(c, style, w.resource<effects::SpellStyleAssets>()); });
        app.update();
        const Image shot = shoot("ball_" + std::to_string(style));
        w.despawn(root.id());
        return shot;
    };
    const glm::ivec3 bg = expected_srgb8(linear(kBackground));
    // Off the core (radius 0.14 at most), where only glow quads reach.
    const glm::vec2 beside = px({0.3f, 0.0f, 0.0f});
    const glm::vec2 further = px({0.0f, -0.6f, 0.0f});

    const Image orb = shot_of(0);
    ASSERT_EQ(orb.size, kSize);
    EXPECT_GT(pixel(orb, beside).r, bg.r + 60) << "the bright glow";
    EXPECT_GT(pixel(orb, further).r, bg.r + 8) << "the wide, dim glow";
    int bright = 0;
    for (unsigned y = 0; y < kSize.y; ++y)
        for (unsigned x = 0; x < kSize.x; ++x) bright += pixel(orb, {x, y}).r > 200;
    EXPECT_GT(bright, 200) << "bright additive pixels";

    const Image bare = shot_of(19);
    expect_near(pixel(bare, beside), bg, 3, "no glow beside a bare bolt");
    expect_near(pixel(bare, further), bg, 3, "nor further out");
    EXPECT_NE(pixel(bare, px({0.0f, 0.0f, 0.0f})).r, bg.r) << "its core is drawn";
}

TEST_F(EffectsWindow, AnAttackShowsAWarmTranslucentArcAndItsNumber) {
    const proto::Vec2 at{160.5f, 500.5f};
    const float ground = map::ground_height(at.x, at.y);
    const glm::vec3 centre{at.x, ground + 0.9f, at.y};
    // From above and to the south, the arc toward +x in full view.
    look(Transform::from_translation(centre + glm::vec3(0.0f, 3.5f, 3.5f)).looking_at(centre));
    FxEvent::Attack a;
    a.attacker_id = "tester:knight";
    a.attacker_pos = at;
    a.target_pos = {at.x + 1.5f, at.y};
    a.damage = 12;
    a.attacker_type = proto::TargetType::Player;
    a.target_type = proto::TargetType::Mob;
    w.write_message(FxEvent{a});
    app.update();  // the effects appear
    app.update();  // placed by their first update
    const Image shot = shoot("attack");
    ASSERT_EQ(shot.size, kSize);

    // At its start the arc spans −120° to 0° around the attack's direction
    // (+x); at −60° the middle of its ring is on screen, its colour laid over
    // the background at alpha 0.55.
    const float mid = 1.15f, t = -1.0471976f;
    const glm::vec3 on_arc = centre + glm::vec3(mid * std::cos(t), 0.0f, mid * std::sin(t));
    const Rgb arc = pixel(shot, px(on_arc));
    const glm::vec3 warm = linear({1.0f, 0.95f, 0.6f});
    const glm::vec3 bg = linear(kBackground);
    expect_near(arc, expected_srgb8(warm * 0.55f + bg * 0.45f), 4, "the arc");
    EXPECT_GT(arc.r, arc.b + 40) << "warm";
    EXPECT_LT(arc.r, 250) << "translucent, not the arc's own colour";
    // Past the sweep's end (+60°) there is no arc yet.
    const Rgb ahead = pixel(shot, px(centre + glm::vec3(mid * std::cos(1.0f), 0.0f, mid * std::sin(1.0f))));
    expect_near(ahead, expected_srgb8(bg), 3, "ahead of the arc");

    // The number's top-left corner sits on the projected point of the target,
    // 1.6 above its ground; its glyphs are white, 20 × 1.3 pixels tall.
    const glm::vec2 corner =
        px({a.target_pos.x, map::ground_height(a.target_pos.x, a.target_pos.y) + 1.6f, a.target_pos.y});
    int white = 0, beside = 0;
    for (int y = 0; y < 30; ++y) {
        for (int x = 0; x < 30; ++x) {
            const Rgb in = pixel(shot, corner + glm::vec2(x, y));
            white += in.r > 200 && in.g > 200 && in.b > 200;
            const Rgb out = pixel(shot, corner + glm::vec2(x - 40, y));
            beside += out.r > 200 && out.g > 200 && out.b > 200;
        }
    }
    EXPECT_GT(white, 20) << "the number's glyphs";
    EXPECT_EQ(beside, 0) << "nothing white left of the number";
}
