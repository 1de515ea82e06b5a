// A small menu drawn in a real window (Mesa's software OpenGL under Xvfb):
// rounded, bordered buttons with text, an image and a scrolled list, checked
// at pixels whose colour is not in doubt.
#include <cstdlib>
#include <filesystem>
#include <string>

#include <glm/gtc/matrix_transform.hpp>

#include <gtest/gtest.h>

#include "engine/app/app.hpp"
#include "engine/ecs/world.hpp"
#include "engine/platform/platform_plugin.hpp"
#include "engine/platform/window.hpp"
#include "engine/render/renderer.hpp"
#include "engine/render/ui_pass.hpp"
#include "engine/ui/ui.hpp"

using namespace engine;
using namespace engine::ui;

namespace {

// Draws UI trees over a 3D frame and compares the window's pixels with colours and boxes computed
// by hand. One window and one renderer serve the whole suite, while each test gets a new App with
// its own world, UI plugin and Window resource. A test spawns nodes and calls shoot(), which lays
// them out, renders the frame, draws the UI on top and reads the window back before it is shown.
// The tests then look at single pixels, or count them where glyph shapes make exact values
// uncertain. Pictures are also saved as PNG files, so a failed check can be looked at.
constexpr glm::uvec2 kSize{400, 300};
constexpr const char* kFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// Absolute placement keeps the boxes independent of siblings and of the parent's alignment, so a
// pixel's position can be worked out from these four numbers and the parent's place.
ui::Node at(float left, float top, float w, float h) {
    ui::Node n;
    n.position_type = PositionType::Absolute;
    n.left = Val::Px(left);
    n.top = Val::Px(top);
    n.width = Val::Px(w);
    n.height = Val::Px(h);
    return n;
}

// Drops alpha and does no range check, so x and y must lie within the picture. Callers first make
// sure that the picture has data.
glm::ivec3 pixel(const Image& im, int x, int y) {
    const std::size_t i = (static_cast<std::size_t>(y) * im.size.x + static_cast<std::size_t>(x)) * 4;
    return {im.data[i], im.data[i + 1], im.data[i + 2]};
}

::testing::AssertionResult near(glm::ivec3 got, glm::ivec3 want, int tol = 2) {
    // The tolerance holds per channel, not for the sum. With 2, a colour of 25.5 / 255 may come
    // out as 25 or 26 and still match.
    const glm::ivec3 d = glm::abs(got - want);
    if (d.x <= tol && d.y <= tol && d.z <= tol) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "got (" << got.x << ", " << got.y << ", " << got.z << ") want (" << want.x
                                         << ", " << want.y << ", " << want.z << ")";
}

// The backend and renderer are shared because they are static, and the app is not, so entities of
// one test are gone in the next. The suite owns both raw pointers.
class UiDraw : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        backend_ = SdlBackend::create({"ui test", kSize, WindowMode::Windowed, false, false}).release();
        // A failed window leaves both pointers null. SetUp reports that for each test, since the
        // renderer is not created without a window.
        if (backend_ == nullptr) return;
        renderer_ = Renderer::create().release();
    }
    static void TearDownTestSuite() {
        // The renderer goes first, while the backend's window still exists: OpenGL objects can
        // only be released while their context is there.
        delete renderer_;
        delete backend_;
        renderer_ = nullptr;
        backend_ = nullptr;
    }
    void SetUp() override {
        ASSERT_NE(backend_, nullptr) << "no window (run under xvfb-run)";
        ASSERT_NE(renderer_, nullptr);
        backend_->poll_events();
        // Pixel checks depend on the exact size. A window manager that gave the window another
        // size would shift them, so the test stops here instead.
        ASSERT_EQ(backend_->physical_size(), kSize);
        // The test pumps the window itself, without the platform's systems.
        app.allow_missing_label("platform_pump_system");
        app.add_plugins(UiPlugin{kFont});
        // With no platform plugin in this app, nothing else provides the Window resource, so the
        // fixture puts one in with the size the window really has.
        Window win;
        win.physical_size = kSize;
        app.world().insert_resource(win);
    }

    // Lays out, draws the 3D frame and the UI over it, and reads the window back.
    Image shoot(RenderFrame frame, const std::string& name) {
        // The update comes first because drawing uses the boxes it computes. The frame is taken by
        // value, so the camera added below stays out of the caller's copy.
        app.update();
        CameraItem cam;
        cam.camera.clear_color = ClearColorConfig::custom(Color::srgb(0.5f, 0.5f, 0.5f));
        // The window's camera goes after those the caller put in. An offscreen camera is thus
        // ahead of it in the list. The grey clear differs from the colours the tests look for.
        frame.cameras.push_back(cam);
        renderer_->render(frame, kSize);
        draw_world_ui(app.world(), *renderer_, kSize, 1.0f);
        EXPECT_TRUE(app.world().resource<UiRenderState>().pass) << "the UI shaders did not build";
        // The read comes before swap_buffers, since the content of the back buffer is undefined
        // after a swap.
        auto shot = renderer_->capture_window(kSize);
        EXPECT_TRUE(shot.has_value());
        // An empty Image is returned on failure, and callers test data.empty() before they index
        // it.
        if (!shot) return {};
        save_png(std::filesystem::path(PELMORA_BINARY_DIR) / ("ui_gltest_" + name + ".png"), shot->size, shot->data);
        backend_->swap_buffers();
        return *shot;
    }

    App app;
    static SdlBackend* backend_;
    static Renderer* renderer_;
};

SdlBackend* UiDraw::backend_ = nullptr;
Renderer* UiDraw::renderer_ = nullptr;

}  // namespace

TEST_F(UiDraw, MenuScreenshot) {
    World& w = app.world();

    ui::Node full;
    full.width = Val::Percent(100);
    full.height = Val::Percent(100);
    Entity root = w.spawn(full, BackgroundColor{Color::srgb(0.1f, 0.1f, 0.15f)});

    ui::Node button_style = at(20, 20, 240, 64);
    button_style.border = UiRect::all(Val::Px(3));
    button_style.justify_content = JustifyContent::Center;
    button_style.align_items = AlignItems::Center;
    Entity button = w.spawn(button_style, BorderRadius{12}, BackgroundColor{Color::srgb(0.25f, 0.28f, 0.3f)},
                            BorderColor{Color::srgb(1, 1, 0)}, Interaction::None);
    w.add_child(root, button);
    Entity label = w.spawn(ui::Node{}, Text{"Play"}, TextFont{22}, TextColor{Color::srgb(1, 1, 1)},
                           TextShadow{{1, 1}, Color::srgb(0, 0, 0)});
    w.add_child(button, label);

    auto red = std::make_shared<Image>(Image::solid({4, 4}, 255, 0, 0));
    w.add_child(root, w.spawn(at(280, 20, 64, 64), ImageNode{red}));
    // Placeholder until an image is set, tinted.
    w.add_child(root, w.spawn(at(350, 20, 30, 30), ImageNode{nullptr, Color::srgb(0, 0, 1)}));

    // Five rows of 40 make 200 in a list 100 high, so an offset of 50 lies within the scroll
    // range. Row i then starts at 120 + 40 * i - 50: the rows begin at 70, 110, 150, 190 and 230.
    ui::Node list = at(20, 120, 200, 100);
    list.flex_direction = FlexDirection::Column;
    list.overflow = Overflow::scroll_y();
    Entity scroller = w.spawn(list, BackgroundColor{Color::srgb(0, 0, 0)}, ScrollPosition{{0, 50}});
    w.add_child(root, scroller);
    const Color rows[] = {Color::srgb(1, 0, 0), Color::srgb(0, 1, 0), Color::srgb(0, 0, 1), Color::srgb(1, 1, 1),
                          Color::srgb(1, 0, 1)};
    for (const Color& c : rows) {
        ui::Node row;
        row.height = Val::Px(40);
        // Without this the five rows would shrink to fit the 100 px and there would be nothing to
        // scroll.
        row.flex_shrink = 0;
        w.add_child(scroller, w.spawn(row, BackgroundColor{c}));
    }

    const Image shot_image = shoot({}, "menu");
    ASSERT_FALSE(shot_image.data.empty());
    const Image* shot = &shot_image;

    // These are the sRGB fractions times 255: 0.1 gives 25.5 and 0.15 gives 38.25. The button's
    // 0.25, 0.28 and 0.3 give 63.75, 71.4 and 76.5.
    const glm::ivec3 screen{26, 26, 38};
    const glm::ivec3 button_bg{64, 71, 77};
    EXPECT_TRUE(near(pixel(*shot, 390, 290), screen));
    // Button: fill, straight border side, rounded-off corner.
    EXPECT_TRUE(near(pixel(*shot, 40, 30), button_bg));
    // The button spans x 20 to 260 with a 3 px border, so 21 and 258 lie in its left and right
    // sides. Row 52 is its middle, away from the rounded corners.
    EXPECT_TRUE(near(pixel(*shot, 21, 52), {255, 255, 0}));
    EXPECT_TRUE(near(pixel(*shot, 258, 52), {255, 255, 0}));
    EXPECT_TRUE(near(pixel(*shot, 20, 20), screen));
    EXPECT_TRUE(near(pixel(*shot, 259, 83), screen));
    // The label: centred, drawn as glyph shapes (white strokes with the
    // button showing between them), nothing of it near the button's ends.
    const ComputedNode& lc = *w.get<ComputedNode>(label);
    // The button's centre is 20 + 240 / 2 = 140 across and 20 + 64 / 2 = 52 down.
    EXPECT_NEAR(lc.position.x + lc.size.x / 2.0f, 140.0f, 0.5f);
    EXPECT_NEAR(lc.position.y + lc.size.y / 2.0f, 52.0f, 0.5f);
    int white = 0, between = 0, total = 0;
    for (int y = static_cast<int>(lc.position.y); y < static_cast<int>(lc.position.y + lc.size.y); ++y)
        for (int x = static_cast<int>(lc.position.x); x < static_cast<int>(lc.position.x + lc.size.x); ++x) {
            const glm::ivec3 p = pixel(*shot, x, y);
            // Red and blue are enough to tell white from the button's fill and from the black
            // shadow. Half-covered edge pixels fall in neither count, which is why the bounds
            // below are shares of the total.
            if (p.x > 230 && p.z > 230) ++white;
            if (near(p, button_bg)) ++between;
            ++total;
        }
    EXPECT_GT(white, 40) << total;
    EXPECT_LT(white, total / 5) << total;
    EXPECT_GT(between, total / 2);
    for (int y = 30; y < 75; ++y) EXPECT_TRUE(near(pixel(*shot, 40, y), button_bg)) << y;
    // Image and placeholder.
    EXPECT_TRUE(near(pixel(*shot, 312, 52), {255, 0, 0}));
    EXPECT_TRUE(near(pixel(*shot, 365, 35), {0, 0, 255}));
    // Scrolled list: the first row is scrolled out and clipped, the fourth cut at the bottom.
    EXPECT_TRUE(near(pixel(*shot, 30, 105), screen));
    // The list shows y 120 to 220. Row 1 covers 125, row 2 covers 170 and row 3 covers 210. Row 3
    // would reach 230, so 225 shows the clip at 220.
    EXPECT_TRUE(near(pixel(*shot, 30, 125), {0, 255, 0}));
    EXPECT_TRUE(near(pixel(*shot, 30, 170), {0, 0, 255}));
    EXPECT_TRUE(near(pixel(*shot, 30, 210), {255, 255, 255}));
    EXPECT_TRUE(near(pixel(*shot, 30, 225), screen));
    EXPECT_TRUE(near(pixel(*shot, 230, 170), screen));
}

// Guards the vertical direction of a rendered texture. OpenGL counts rows from the bottom and the
// UI from the top, so an image taken over without a flip would swap red and blue.
TEST_F(UiDraw, CameraTargetShowsUprightInAnImageNode) {
    // An offscreen camera sees a red quad above its centre line, blue beneath.
    auto target = std::make_shared<Image>(Image::new_render_target({64, 64}));
    RenderFrame frame;
    CameraItem offscreen;
    offscreen.camera.clear_color = ClearColorConfig::custom(Color::linear_rgb(0, 0, 0.5f));
    offscreen.camera.target = target;
    offscreen.world_from_camera = glm::translate(glm::mat4(1.0f), glm::vec3(0, 0, 5));
    frame.cameras.push_back(offscreen);
    auto red = std::make_shared<StandardMaterial>();
    red->base_color = Color::linear_rgb(1, 0, 0);
    red->unlit = true;
    DrawItem quad;
    quad.mesh = frame.keep(std::make_shared<Mesh>(rectangle_mesh(2, 2)));
    quad.material = frame.keep(red);
    // The quad is 2 high and its centre is raised by 1, so it covers y from 0 to 2: nothing of it
    // lies below the camera's centre line.
    quad.world = glm::translate(glm::mat4(1.0f), glm::vec3(0, 1, 0));
    frame.items.push_back(quad);

    app.world().spawn(at(100, 100, 128, 128), ImageNode{target});
    const Image shot = shoot(frame, "camera_target");
    ASSERT_FALSE(shot.data.empty());
    // The node covers y 100 to 228 with its middle at 164. Row 132 is in the upper half and row
    // 210 in the lower one.
    const glm::ivec3 top = pixel(shot, 164, 132), bottom = pixel(shot, 164, 210);
    EXPECT_GT(top.x, 150);
    EXPECT_LT(top.z, 60);
    EXPECT_LT(bottom.x, 60);
    EXPECT_GT(bottom.z, 100);
}

TEST_F(UiDraw, AMixedScriptChatLineIsDrawnShaped) {
    World& w = app.world();
    ui::Node full;
    full.width = Val::Percent(100);
    full.height = Val::Percent(100);
    Entity root = w.spawn(full, BackgroundColor{Color::srgb(0, 0, 0)});
    // The same line twice; in the second, zero-width non-joiners keep the
    // Arabic letters apart, so only joining can tell the two rows apart.
    const std::string joined = "Anna: \u0628\u064A\u062A \u05E9\u05DC\u05D5\u05DD ok";
    const std::string apart = "Anna: \u0628\u200C\u064A\u200C\u062A \u05E9\u05DC\u05D5\u05DD ok";
    Entity rows[2];
    for (int i = 0; i < 2; ++i) {
        // The rows start at y 40 and 120 and are otherwise alike, so a glyph that is the same in
        // both texts falls on the same offset within its row.
        rows[i] = w.spawn(at(20, 40.0f + 80.0f * static_cast<float>(i), 360, 50), Text{i == 0 ? joined : apart},
                          TextFont{28}, TextColor{Color::srgb(1, 1, 1)});
        w.add_child(root, rows[i]);
    }
    const Image shot = shoot({}, "mixed_script");
    ASSERT_FALSE(shot.data.empty());

    int lit[2] = {0, 0}, differ = 0;
    for (int y = 0; y < 50; ++y)
        for (int x = 20; x < 380; ++x) {
            // Compares the two rows at the same offset. A pixel above half brightness counts as
            // lit, which turns smoothed glyph edges into a plain yes or no.
            const bool a = pixel(shot, x, 40 + y).x > 128, b = pixel(shot, x, 120 + y).x > 128;
            lit[0] += a;
            lit[1] += b;
            differ += a != b;
        }
    // Both rows must hold text. With one of them blank, the difference below would be large for
    // the wrong reason.
    EXPECT_GT(lit[0], 200);
    EXPECT_GT(lit[1], 200);
    // Joined letters are other shapes at other places.
    EXPECT_GT(differ, 60);
}
