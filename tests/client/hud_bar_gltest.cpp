// The action bar and cast bar drawn in a real window: a half-cooled slot is
// dark in its lower half only and shows its seconds in white; a cast at half
// time fills the left half of its bar's inner box with the cast colour.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "engine/app/app.hpp"
#include "engine/asset/asset_server.hpp"
#include "engine/asset/scene.hpp"
#include "engine/platform/platform_plugin.hpp"
#include "engine/render/camera.hpp"
#include "engine/render/image.hpp"
#include "engine/render/render_plugin.hpp"
#include "engine/ui/ui.hpp"
#include "state.hpp"
#include "support/hud_bar.hpp"
#include "ui/hud/hud_state.hpp"
#include "ui/hud/mod.hpp"
#include "ui/widgets.hpp"
#include "world/camera.hpp"
#include "world/input.hpp"

using namespace engine;
namespace fs = std::filesystem;
using testing_support::TestClock;

namespace {

constexpr glm::uvec2 kSize{800, 500};

// Wider than the picture's bytes, so sums and differences of channels cannot wrap.
struct Rgb {
    int r, g, b;
};

// Builds a real app with window, renderer, assets and HUD. A test sets HUD resources and the
// clock, updates until the nodes are laid out, saves a screenshot and reads pixels at fractions of
// a node's box. Nodes and picture share the window's pixels, so computed positions index the image
// directly.
class HudBarWindow : public ::testing::Test {
protected:
    App app;
    World& w = app.world();
    TestClock clock;

    // The plugins come first because the window check needs the platform backend. The HUD's
    // resources exist before its plugin is added, and the clock is installed before the change to
    // Game, so the HUD enters the game on test time.
    void SetUp() override {
        const fs::path assets = fs::path(PELMORA_BINARY_DIR) / "assets";
        app.add_plugins(PlatformPlugin{{"hud bar test", kSize, WindowMode::Windowed, false, false}}, RenderPlugin{},
                        AssetPlugin{assets, 1}, ui::UiPlugin{assets / "fonts/DejaVuSans.ttf"});
        // Skipping in SetUp makes gtest leave out the test body as well, so a machine without a
        // display reports a skip and no failure.
        if (!w.resource<Platform>().backend->has_window()) GTEST_SKIP() << "no window (run under xvfb-run)";
        app.init_state(AppState::Intro);
        // The unary plus turns each lambda into a plain function pointer. Without it every lambda
        // has its own type and the list could not be looped over.
        for (auto init :
             {+[](World& x) { x.init_resource<Session>(); }, +[](World& x) { x.init_resource<WorldState>(); },
              +[](World& x) { x.init_resource<PlayerData>(); }, +[](World& x) { x.init_resource<CurrentTarget>(); },
              +[](World& x) { x.init_resource<GatherProgress>(); }, +[](World& x) { x.init_resource<CastProgress>(); },
              +[](World& x) { x.init_resource<TextFocus>(); },
              +[](World& x) { x.init_resource<world::input::KeyboardCaptured>(); },
              +[](World& x) { x.init_resource<world::camera::CharView>(); }})
            init(w);
        app.add_plugin(hud::HudPlugin{});
        // These labels may be absent in this reduced app, so ordering against them must be allowed
        // to find nothing.
        for (const char* label : {"pick_system", "placement_system", "text_field_system", "AnimationSystems"})
            app.allow_missing_label(label);
        Camera cam;
        // Mid grey can become visibly darker or lighter; on black, a dark overlay would leave no
        // trace.
        cam.clear_color = ClearColorConfig::custom(Color::srgb(0.5f, 0.5f, 0.5f));
        w.spawn(cam, PerspectiveProjection{}, Transform::from_xyz(0.0f, 0.0f, 3.0f));
        app.update();
        clock.install(w);
        w.resource_mut<NextState<AppState>>().set(AppState::Game);
        app.update();
    }

    // Deletes the earlier picture first, so a file left by a previous run cannot pass for the new
    // one. The update after the request draws the frame that is saved. A picture that fails to
    // load gives an empty image and a recorded failure.
    Image shoot(const std::string& name) {
        const auto path = fs::path(PELMORA_BINARY_DIR) / ("hud_bar_gltest_" + name + ".png");
        fs::remove(path);
        w.resource_mut<Screenshots>().save_to(path);
        app.update();
        auto shot = load_image(path);
        EXPECT_TRUE(shot) << path;
        return shot ? *shot : Image{};
    }
    // Window pixel at a fraction (fx, fy) of a laid-out node's box.
    static Rgb at(const Image& img, const ui::ComputedNode& n, float fx, float fy) {
        // Pixels lie row by row with four bytes each: in an 800 wide picture the pixel (10, 2)
        // starts at (2 * 800 + 10) * 4 = 6440. The point has to lie inside the picture.
        const glm::vec2 p = n.position + n.size * glm::vec2(fx, fy);
        const std::size_t i = (std::size_t{static_cast<unsigned>(p.y)} * img.size.x + static_cast<unsigned>(p.x)) * 4;
        return {img.data[i], img.data[i + 1], img.data[i + 2]};
    }
    template <class Marker>
    const ui::ComputedNode& node() {
        for (const auto& n : w.query<const ui::ComputedNode&>(With<Marker>{})) return n;
        ADD_FAILURE() << "no node";
        // Static, so that the returned reference stays valid after a failed lookup.
        static const ui::ComputedNode none;
        return none;
    }
};

}  // namespace

TEST_F(HudBarWindow, AHalfCooledSlotDarkensItsLowerHalfAndShowsWhiteDigits) {
    w.resource_mut<hud::actionbar::ActionbarSlots>().slots = {254, 1, 254, 254, 254};  // Sunder in slot 1
    app.update();
    app.update();
    const auto parts = testing_support::slot_parts(w, 1);
    ASSERT_TRUE(parts.complete());
    ASSERT_TRUE(w.resource_mut<AssetServer>().wait_for_idle());  // the icon in both pictures
    app.update();
    const Image idle = shoot("idle");
    // The cooldown ends 4 seconds ahead of the clock, which is not moved again, so the digit and
    // the dark half stay put while the picture is taken.
    w.resource_mut<PlayerData>().cooldowns[proto::AbilityId::Sunder] = clock.after(4.0);
    app.update();
    ASSERT_EQ(w.get<ui::Text>(parts.secs)->text, "4");
    const Image cooling = shoot("cooldown");
    ASSERT_EQ(cooling.size, glm::uvec2(kSize));
    const auto& overlay = *w.get<ui::ComputedNode>(parts.overlay);

    // Over the background at the sides and over the icon, away from the
    // digits: the upper half as it was, the lower half far darker.
    auto sum = [](Rgb c) { return c.r + c.g + c.b; };
    // The outer two fractions fall on the slot's background and the inner two on the icon. The
    // heights keep clear of the edge at 0.5.
    for (float fx : {0.04f, 0.3f, 0.7f, 0.96f}) {
        for (float fy : {0.1f, 0.3f}) {
            const Rgb before = at(idle, overlay, fx, fy), now = at(cooling, overlay, fx, fy);
            EXPECT_NEAR(sum(now), sum(before), 6) << fx << ", " << fy;
        }
        for (float fy : {0.7f, 0.9f}) {
            const Rgb before = at(idle, overlay, fx, fy), now = at(cooling, overlay, fx, fy);
            // A pixel already black would pass the next check without any overlay, so it must have
            // had some brightness before.
            EXPECT_GT(sum(before), 40) << fx << ", " << fy;
            // A sum of 300 before may be at most 96 now: three tenths, plus 6 for rounding.
            EXPECT_LE(sum(now), sum(before) * 0.3f + 6) << fx << ", " << fy;
        }
    }
    // The slot beside it is untouched.
    const auto& empty = *w.get<ui::ComputedNode>(testing_support::slot_node(w, 2));
    EXPECT_NEAR(sum(at(cooling, empty, 0.3f, 0.85f)), sum(at(idle, empty, 0.3f, 0.85f)), 6);

    // The "4" in the middle: pixels near white that were not before.
    int white = 0;
    // Samples a grid over the middle of the slot. A point counts if it is near white now and was
    // not bright in the idle picture, so light parts of the icon are not taken for digits.
    for (float fy = 0.3f; fy <= 0.7f; fy += 0.02f)
        for (float fx = 0.3f; fx <= 0.7f; fx += 0.02f) {
            const Rgb c = at(cooling, overlay, fx, fy);
            white += c.r > 220 && c.g > 220 && c.b > 220 && sum(at(idle, overlay, fx, fy)) < 600;
        }
    EXPECT_GT(white, 3);
}

TEST_F(HudBarWindow, AHalfDoneCastFillsTheLeftHalfOfItsBar) {
    w.resource_mut<CastProgress>().set(clock.after(0.0), proto::AbilityId::HeavyBlow, 2.0f);
    // One second into a cast of two gives the 50%.
    clock.set(1.0);
    app.update();
    app.update();
    for (const auto& t : w.query<const ui::Text&>(With<hud::CastBarLabel>{})) EXPECT_EQ(t.text, "Heavy Blow  50%");
    const Image shot = shoot("cast");
    const auto& fill = node<hud::CastBarFill>();
    const auto& bar = node<hud::CastBar>();
    // The inner box lies inside the bar's 2-pixel border.
    const float border = 2.0f * 1.3f;
    const float inner_w = bar.size.x - 2.0f * border;
    EXPECT_NEAR(fill.size.x, inner_w * 0.5f, 1.0f);
    EXPECT_NEAR(fill.position.x, bar.position.x + border, 1.0f);

    const Rgb want{184, 148, 56};  // (0.72, 0.58, 0.22)
    // Shrinks a copy of the bar's node by the border on each side, so fractions run over the inner
    // box, where 0.5 is the edge of the fill.
    auto inner = [&](float fx) {
        ui::ComputedNode n = bar;
        n.position = bar.position + glm::vec2(border);
        n.size = bar.size - glm::vec2(2.0f * border);
        return at(shot, n, fx, 0.92f);
    };
    for (float fx : {0.03f, 0.15f, 0.3f, 0.47f}) {
        const Rgb c = inner(fx);
        EXPECT_NEAR(c.r, want.r, 4) << fx;
        EXPECT_NEAR(c.g, want.g, 4) << fx;
        EXPECT_NEAR(c.b, want.b, 4) << fx;
    }
    // The gap from 0.47 to 0.53 leaves the fill's edge unsampled. Here the colour must be more
    // than 60 away in total, where a match allows 4 per channel.
    for (float fx : {0.53f, 0.7f, 0.97f}) {
        const Rgb c = inner(fx);
        EXPECT_GT(std::abs(c.r - want.r) + std::abs(c.g - want.g) + std::abs(c.b - want.b), 60) << fx;
    }
}
