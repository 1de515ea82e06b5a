// Renders known scenes in a real window (Mesa's software OpenGL under Xvfb),
// takes a screenshot and checks pixels whose value is not in doubt.
#include "engine/asset/gltf.hpp"
#include "engine/platform/window.hpp"
#include "engine/render/renderer.hpp"

#include "gltf_fixture.hpp"

#include <gtest/gtest.h>
#include <glm/gtc/matrix_transform.hpp>

#include <cmath>
#include <filesystem>
#include <limits>

using namespace engine;

namespace {

// Window size and screenshot size in one: view_of() projects into it, shoot() renders at it and
// SetUp() insists the real window has it, so projected world points can be used directly as
// screenshot pixel coordinates.
constexpr glm::uvec2 kSize{320, 240};

// Turns a linear colour into the 8-bit value expected on screen: the engine's tonemap() first,
// then sRGB encoding, then rounding. It shares tonemap() and linear_to_srgb() with the engine, so
// these tests check what is drawn and not the shape of the curve.
glm::ivec3 expected_srgb8(glm::vec3 linear_hdr) {
    const glm::vec3 t = tonemap(linear_hdr);
    return glm::ivec3(std::lround(linear_to_srgb(t.r) * 255.0f), std::lround(linear_to_srgb(t.g) * 255.0f),
                      std::lround(linear_to_srgb(t.b) * 255.0f));
}

class RenderTest : public ::testing::Test {
protected:
    // Runs once for the whole suite, so the tests share one window and one renderer. The renderer
    // is made only if the window exists; on failure the pointers stay null and SetUp() reports it
    // for each test.
    static void SetUpTestSuite() {
        backend_ = SdlBackend::create({"render test", kSize, WindowMode::Windowed, false, false}).release();
        if (backend_ != nullptr) renderer_ = Renderer::create().release();
    }
    static void TearDownTestSuite() {
        // Reverse order of creation: the renderer goes while the window it was made for still
        // exists. Deleting a null pointer does nothing, so a failed set-up needs no special case.
        delete renderer_;
        delete backend_;
        renderer_ = nullptr;
        backend_ = nullptr;
    }
    void SetUp() override {
        // A fatal failure in SetUp() keeps the test body from running, so the tests use both
        // pointers without checking them again.
        ASSERT_NE(backend_, nullptr) << "no window (run under xvfb-run)";
        ASSERT_NE(renderer_, nullptr);
        backend_->poll_events();
        // Pixel positions are worked out for kSize; a window of another size would make them point
        // at the wrong places.
        ASSERT_EQ(backend_->physical_size(), kSize);
    }

    // A camera at (0, 0, 5) looking down −z.
    static CameraItem front_camera(Color clear = Color::srgb(0.2f, 0.4f, 0.6f)) {
        // The projection keeps its default, and view_of() copies it from here. Tests that look at
        // the background repeat the default clear colour when they work out the expected pixel, so
        // the two must change together.
        CameraItem c;
        c.camera.clear_color = ClearColorConfig::custom(clear);
        c.world_from_camera = glm::translate(glm::mat4(1.0f), glm::vec3(0, 0, 5));
        return c;
    }
    // Rebuilds the view the renderer should use, so that world_to_viewport() tells which
    // screenshot pixel shows a given world point. The target size is the window's, so this does
    // not suit a camera that draws into an image.
    static CameraView view_of(const CameraItem& c) {
        CameraView v;
        v.world_from_camera = c.world_from_camera;
        v.projection = c.projection;
        v.target_logical_size = glm::vec2(kSize);
        return v;
    }
    // Without lighting the base colour reaches the tone curve as given, so the expected pixel can
    // be computed by hand and passed to expected_srgb8().
    static std::shared_ptr<StandardMaterial> unlit(Color c, AlphaMode mode = {}) {
        auto m = std::make_shared<StandardMaterial>();
        m->base_color = c;
        m->unlit = true;
        m->alpha_mode = mode;
        return m;
    }
    // Builds a square facing +z but does not add it: the caller pushes it into f.items. f.keep()
    // holds the mesh and material for the frame, which lets callers pass temporaries. A null
    // material is accepted for items that then get a custom or extended material.
    static DrawItem quad(RenderFrame& f, const std::shared_ptr<StandardMaterial>& m, glm::vec3 at,
                         float size = 2.0f) {
        // One mesh serves every call in all the tests, so it must not be edited; a test that needs
        // a changed mesh makes its own.
        static auto mesh = std::make_shared<Mesh>(rectangle_mesh(1, 1));
        DrawItem d;
        d.mesh = f.keep(mesh);
        d.material = f.keep(m);
        // Scaling happens before the move, so `at` is the centre and the square reaches size / 2
        // to each side: from −1 to 1 for the default size of 2.
        d.world = glm::scale(glm::translate(glm::mat4(1.0f), at), glm::vec3(size));
        return d;
    }

    // Renders and returns the screenshot read back from its PNG file.
    Image shoot(const RenderFrame& frame, const std::string& name) {
        const auto path = std::filesystem::path(PELMORA_BINARY_DIR) / ("render_gltest_" + name + ".png");
        // A file left by an earlier run, or by an earlier call with the same name, would otherwise
        // satisfy the exists() check below and be compared in place of the new picture.
        std::filesystem::remove(path);
        // The request must come before render(), which is the call that serves it.
        renderer_->request_screenshot(path);
        renderer_->render(frame, kSize);
        backend_->swap_buffers();
        EXPECT_TRUE(std::filesystem::exists(path));
        auto img = load_image(path);
        EXPECT_TRUE(img);
        // The function returns a value, so it cannot use ASSERT macros. It hands back one black
        // pixel instead; pixel() clamps into that, and the test goes on to fail without reading
        // out of bounds.
        if (!img) return Image::solid({1, 1}, 0, 0, 0);
        EXPECT_EQ(img->size, kSize);
        return *img;
    }
    // Reads red, green and blue from rows of four-byte pixels and drops alpha. Fractions are cut
    // off and positions outside are clamped: in a 320 wide image x = 160.7 reads column 160 and x
    // = 320 reads column 319. The image must have at least one pixel.
    static glm::ivec3 pixel(const Image& img, glm::vec2 at) {
        const auto x = static_cast<std::size_t>(std::clamp(at.x, 0.0f, img.size.x - 1.0f));
        const auto y = static_cast<std::size_t>(std::clamp(at.y, 0.0f, img.size.y - 1.0f));
        const std::uint8_t* p = &img.data[(y * img.size.x + x) * 4];
        return {p[0], p[1], p[2]};
    }
    // The small tolerance absorbs rounding in the frame buffer and in the 8-bit conversion. The
    // checks are not fatal, so one wrong pixel reports all of its channels.
    static void expect_pixel(glm::ivec3 got, glm::ivec3 want, int tolerance = 3) {
        EXPECT_NEAR(got.r, want.r, tolerance) << "red";
        EXPECT_NEAR(got.g, want.g, tolerance) << "green";
        EXPECT_NEAR(got.b, want.b, tolerance) << "blue";
    }

    static SdlBackend* backend_;
    static Renderer* renderer_;
};
SdlBackend* RenderTest::backend_ = nullptr;
Renderer* RenderTest::renderer_ = nullptr;

}  // namespace

TEST_F(RenderTest, ClearColourFillsTheWindow) {
    RenderFrame f;
    f.cameras.push_back(front_camera());
    const Image img = shoot(f, "clear");
    const glm::ivec3 want = expected_srgb8(glm::vec3(Color::srgb(0.2f, 0.4f, 0.6f).linear));
    // Three corners and the centre; 319 and 239 are the last column and row, so a clear that stops
    // short of the edge is noticed.
    for (glm::vec2 at : {glm::vec2(0, 0), glm::vec2(319, 0), glm::vec2(160, 120), glm::vec2(0, 239)})
        expect_pixel(pixel(img, at), want);
}

TEST_F(RenderTest, LitCubeIsBrighterOnTheSideFacingTheLight) {
    RenderFrame f;
    f.cameras.push_back(front_camera());
    auto material = std::make_shared<StandardMaterial>();
    material->base_color = Color::srgb(0.8f, 0.8f, 0.8f);
    DrawItem cube;
    cube.mesh = f.keep(std::make_shared<Mesh>(cuboid_mesh(1.5f, 1.5f, 1.5f)));
    cube.material = f.keep(material);
    // The 45° turn puts an edge towards the camera with one face on each side, their normals being
    // (0.71, 0, 0.71) and (−0.71, 0, 0.71). The light along −x meets the right face at a cosine of
    // 0.71 and the left one from behind.
    cube.world = glm::rotate(glm::mat4(1.0f), glm::radians(45.0f), glm::vec3(0, 1, 0));
    f.items.push_back(cube);
    // Sunlight travelling towards −x: the face turned to +x is lit.
    f.directional_lights.push_back({DirectionalLight{Color::white(), 10000.0f}, glm::vec3(-1, 0, 0)});
    f.ambient.brightness = 80.0f;
    const Image img = shoot(f, "lit_cube");

    const CameraView v = view_of(f.cameras[0]);
    // Half the cube's width is 0.75, so its front edge is at z = 0.75 · √2 ≈ 1.06 and at x = ±0.4
    // the faces are at z ≈ 0.66. Both sample points therefore project well within their own face.
    const glm::ivec3 lit = pixel(img, *world_to_viewport(v, {0.4f, 0.0f, 0.6f}));
    const glm::ivec3 dark = pixel(img, *world_to_viewport(v, {-0.4f, 0.0f, 0.6f}));
    const glm::ivec3 clear = expected_srgb8(glm::vec3(Color::srgb(0.2f, 0.4f, 0.6f).linear));
    EXPECT_GT(lit.r, dark.r + 60);
    EXPECT_GT(dark.r, 0);  // ambient light still reaches the shaded side
    // Rules out that the dark sample simply missed the cube and hit the background.
    EXPECT_NE(dark, clear);
    EXPECT_EQ(lit.r, lit.g);  // a grey cube in white light stays grey
    EXPECT_EQ(renderer_->stats().draws, 1u);
}

TEST_F(RenderTest, BlendedQuadsGoBackToFrontOverOpaque) {
    RenderFrame f;
    f.cameras.push_back(front_camera());
    // Given nearest first: the renderer must sort them.
    f.items.push_back(quad(f, unlit(Color::linear_rgb(0, 0, 1, 0.5f), AlphaMode::blend()), {0, 0, 1.0f}));
    f.items.push_back(quad(f, unlit(Color::linear_rgb(0, 1, 0, 0.5f), AlphaMode::blend()), {0, 0, 0.5f}));
    // Red spans x from −1.5 to 1.5, wider than the blended quads, so there is a place where it can
    // be seen alone.
    f.items.push_back(quad(f, unlit(Color::linear_rgb(1, 0, 0)), {0, 0, 0}, 3.0f));
    // A blended quad behind the opaque one stays hidden: depth test is on.
    f.items.push_back(quad(f, unlit(Color::linear_rgb(1, 1, 1, 0.9f), AlphaMode::blend()), {0, 0, -1}, 6.0f));
    // Worked through: half green over red gives (0.5, 0.5, 0), and half blue over that gives
    // (0.25, 0.25, 0.5). Drawn in the order listed, green would land on top and give (0.25, 0.5,
    // 0.25), so the centre pixel reveals the order.
    const Image img = shoot(f, "blend");
    // The second sample, x = 1.3 at distance 5, projects to a slope of 0.26. That is just past the
    // blue quad's edge at 1 / 4 = 0.25 and inside the red one's at 1.5 / 5 = 0.3.
    const CameraView v = view_of(f.cameras[0]);
    // blue over (green over red)
    expect_pixel(pixel(img, *world_to_viewport(v, {0, 0, 1})), expected_srgb8({0.25f, 0.25f, 0.5f}));
    // outside the small quads: opaque red only
    expect_pixel(pixel(img, *world_to_viewport(v, {1.3f, 0, 0})), expected_srgb8({1, 0, 0}));
}

TEST_F(RenderTest, RenderToImageShownOnAQuad) {
    // The same Image object is the second camera's target and the quad's texture; that sharing is
    // what links the two passes.
    auto target = std::make_shared<Image>(Image::new_render_target({64, 64}));
    RenderFrame f;
    CameraItem offscreen = front_camera(Color::linear_rgb(0.5f, 0.5f, 0.0f));
    offscreen.camera.target = target;
    offscreen.camera.order = 5;  // a higher order than the window's camera: image targets still go first
    f.cameras.push_back(front_camera());
    f.cameras.push_back(offscreen);
    auto shown = unlit(Color::white());
    shown->base_color_texture = target;
    f.items.push_back(quad(f, shown, {0, 0, 0}));
    const Image img = shoot(f, "render_to_image");
    const CameraView v = view_of(f.cameras[0]);
    // Below the tone curve's knee the colour passes through both cameras unchanged.
    expect_pixel(pixel(img, *world_to_viewport(v, {0, 0, 0})), expected_srgb8({0.5f, 0.5f, 0.0f}), 4);
    // Near the corner the quad does not reach, so the window's own clear colour must show there,
    // not the one used for the image.
    expect_pixel(pixel(img, {2, 2}), expected_srgb8(glm::vec3(Color::srgb(0.2f, 0.4f, 0.6f).linear)));
    EXPECT_EQ(renderer_->stats().cameras, 2u);
}

// A target no camera has drawn into yet is transparent black, not leftover
// video memory: blended it lets the background through, opaque it is black.
TEST_F(RenderTest, ANewRenderTargetStartsTransparentBlack) {
    const glm::vec3 bg(0.4f, 0.1f, 0.1f);
    // Both modes are needed: blending with alpha 0 would hide any leftover colour, while drawing
    // opaque ignores the alpha and shows that the colour itself is black.
    for (const bool blended : {true, false}) {
        SCOPED_TRACE(blended ? "blended" : "opaque");
        // A new image for each pass, and no camera in the frame has it as its target, so its
        // content is still what the renderer gave it at the start.
        auto fresh = std::make_shared<Image>(Image::new_render_target({64, 64}));
        RenderFrame f;
        f.cameras.push_back(front_camera());
        f.items.push_back(quad(f, unlit(Color::linear_rgb(bg.r, bg.g, bg.b)), {0, 0, 0}, 3.0f));
        auto shown = unlit(Color::white(), blended ? AlphaMode::blend() : AlphaMode::opaque());
        shown->base_color_texture = fresh;
        f.items.push_back(quad(f, shown, {0, 0, 0.5f}));
        const Image img = shoot(f, "fresh_target");
        expect_pixel(pixel(img, *world_to_viewport(view_of(f.cameras[0]), {0, 0, 0.5f})),
                     blended ? expected_srgb8(bg) : glm::ivec3(0));
    }
}

TEST_F(RenderTest, ChangedMeshIsUploadedAgain) {
    auto mesh = std::make_shared<Mesh>(rectangle_mesh(2, 2));
    // One colour for each of the rectangle's four corners. The white material leaves them
    // unchanged, so the pixel shows the vertex data that was uploaded.
    mesh->colors.assign(4, glm::vec4(1, 0, 0, 1));
    RenderFrame f;
    f.cameras.push_back(front_camera());
    DrawItem d;
    d.mesh = f.keep(mesh);
    d.material = f.keep(unlit(Color::white()));
    f.items.push_back(d);
    const glm::vec2 centre = *world_to_viewport(view_of(f.cameras[0]), {0, 0, 0});
    expect_pixel(pixel(shoot(f, "mesh_before"), centre), expected_srgb8({1, 0, 0}));
    mesh->colors.assign(4, glm::vec4(0, 0.5f, 0, 1));
    // Tells the renderer that the mesh it has already uploaded is out of date. The frame is reused
    // as it is, since its item refers to this same mesh.
    mesh->mark_changed();
    expect_pixel(pixel(shoot(f, "mesh_after"), centre), expected_srgb8({0, 0.5f, 0}));
}

TEST_F(RenderTest, BadInputIsDrawnAsNothing) {
    RenderFrame f;
    f.cameras.push_back(front_camera());
    DrawItem nan_item = quad(f, unlit(Color::linear_rgb(1, 0, 0)), {0, 0, 0});
    // Column 3 of the matrix is the translation, so only the x position is spoilt.
    nan_item.world[3][0] = std::numeric_limits<float>::quiet_NaN();
    f.items.push_back(nan_item);
    auto broken_texture = unlit(Color::white());
    broken_texture->base_color_texture = std::make_shared<Image>();  // failed to load: no size, no pixels
    f.items.push_back(quad(f, broken_texture, {0, 0, 0}));
    auto broken_mesh = std::make_shared<Mesh>(rectangle_mesh(1, 1));
    // The rectangle has four vertices, so index 99 points far beyond the vertex data.
    broken_mesh->indices.push_back(99);
    DrawItem bad_mesh = quad(f, unlit(Color::linear_rgb(0, 1, 0)), {0, 0, 0});
    bad_mesh.mesh = f.keep(broken_mesh);
    f.items.push_back(bad_mesh);
    CameraItem zero_target = front_camera();
    // This camera has no pixels to draw into and must be left out, which is why one camera is
    // counted below although the frame holds two.
    zero_target.camera.target = std::make_shared<Image>(Image::new_render_target({0, 0}));
    f.cameras.push_back(zero_target);

    const Image img = shoot(f, "bad_input");
    // One for each bad item: the NaN transform, the empty texture and the index out of range.
    // Together with zero draws this shows that they were rejected before reaching OpenGL.
    EXPECT_EQ(renderer_->stats().skipped, 3u);
    EXPECT_EQ(renderer_->stats().draws, 0u);
    EXPECT_EQ(renderer_->stats().cameras, 1u);
    expect_pixel(pixel(img, {160, 120}), expected_srgb8(glm::vec3(Color::srgb(0.2f, 0.4f, 0.6f).linear)));

    renderer_->render(f, {0, 0});  // a minimised window: nothing to draw, no crash
    // The same frame counted one camera a moment ago, so the counters must start afresh with each
    // render.
    EXPECT_EQ(renderer_->stats().cameras, 0u);
}

TEST_F(RenderTest, ShaderThatFailsToCompileGivesNoProgram) {
    EXPECT_EQ(build_gl_program("#version 330 core\nvoid main() { gl_Position = vec4(0); }",
                               "#version 330 core\nout vec4 c; void main() { c = undefined_thing; }", "broken"),
              0u);
    // The counterpart: nearly the same sources with a valid colour do build, so the 0 above comes
    // from the undefined name and not from the context or the vertex stage.
    EXPECT_NE(build_gl_program("#version 330 core\nvoid main() { gl_Position = vec4(0); }",
                               "#version 330 core\nout vec4 c; void main() { c = vec4(1); }", "fine"),
              0u);
}

TEST_F(RenderTest, ScreenshotOfZeroSizedWindowWritesNothing) {
    const auto path = std::filesystem::path(PELMORA_BINARY_DIR) / "render_gltest_zero.png";
    std::filesystem::remove(path);
    renderer_->request_screenshot(path);
    renderer_->render(RenderFrame{}, {0, 0});
    EXPECT_FALSE(std::filesystem::exists(path));
    // The request is dropped, not kept for later; a request still pending would be served by the
    // next render of a proper size, perhaps in another test.
    EXPECT_FALSE(renderer_->screenshot_pending());
}

TEST_F(RenderTest, CustomMaterialWithUniformBlockAndTexture) {
    // One file, both stages; the colour is its block's tint times the texture.
    const char* source = R"(#version 330 core
layout(std140) uniform Material { vec4 tint; };
uniform sampler2D pattern;
#ifdef VERTEX
void main() {
    vec4 world = u_model * vec4(a_position, 1.0);
    v_uv = a_uv;
    gl_Position = view_proj * world;
}
#endif
#ifdef FRAGMENT
out vec4 colour;
void main() { colour = tint * texture(pattern, v_uv); }
#endif
)";
    // The source uses u_model, a_position, a_uv, v_uv and view_proj without declaring them: the
    // renderer has to supply those, and define VERTEX or FRAGMENT for the stage being built.
    auto m = std::make_shared<CustomMaterial>();
    m->name = "test tint";
    m->shader_source = source;
    // One vec4 fills the std140 block exactly. Times the magenta texture (1, 0, 1) it gives (0.5,
    // 0, 0.25): the full green of the tint is cancelled by the texture's zero.
    m->bindings.set_uniform_data(glm::vec4(0.5f, 1.0f, 0.25f, 1.0f));
    auto texture = std::make_shared<Image>(Image::solid({4, 4}, 255, 0, 255));  // sRGB magenta
    // Bytes are to be read as plain fractions with no sRGB decoding, which matters once a value
    // between 0 and 255 is used further down.
    texture->format = ImageFormat::Rgba8Linear;
    // The name must match the sampler uniform in the shader source.
    m->bindings.textures.push_back({"pattern", texture});
    RenderFrame f;
    f.cameras.push_back(front_camera());
    DrawItem d = quad(f, nullptr, {0, 0, 0});
    d.custom_material = f.keep(m);
    f.items.push_back(d);
    const Image img = shoot(f, "custom_material");
    expect_pixel(pixel(img, *world_to_viewport(view_of(f.cameras[0]), {0, 0, 0})), expected_srgb8({0.5f, 0.0f, 0.25f}));

    // A change to the block is uploaded again.
    m->bindings.set_uniform_data(glm::vec4(0.0f, 0.0f, 0.5f, 1.0f));
    m->mark_changed();
    expect_pixel(pixel(shoot(f, "custom_material_changed"), *world_to_viewport(view_of(f.cameras[0]), {0, 0, 0})),
                 expected_srgb8({0.0f, 0.0f, 0.5f}));

    // So are edited pixels of an image.
    *texture = Image::solid({4, 4}, 0, 0, 128);
    // The assignment replaced the whole Image, its format included, so linear has to be set again.
    // 128 then reads as 128 / 255 ≈ 0.50, where sRGB decoding would make it about 0.22; times the
    // tint's 0.5 the blue is about 0.25.
    texture->format = ImageFormat::Rgba8Linear;
    texture->mark_changed();
    expect_pixel(pixel(shoot(f, "custom_material_image_changed"), *world_to_viewport(view_of(f.cameras[0]), {0, 0, 0})),
                 expected_srgb8({0.0f, 0.0f, 0.5f * 128.0f / 255.0f}));
}

TEST_F(RenderTest, CustomShaderReadsTheFrameTime) {
    // A colour that follows the View block's clock, on the plain vertex stage.
    auto m = std::make_shared<CustomMaterial>();
    m->name = "clock";
    m->shader_source = R"(#version 330 core
#ifdef VERTEX
void main() { pass_vertex(a_position); }
#endif
#ifdef FRAGMENT
out vec4 colour;
void main() { colour = vec4(fract(params.y), 0.5, 0.0, 1.0); }
#endif
)";
    RenderFrame f;
    f.cameras.push_back(front_camera());
    DrawItem d = quad(f, nullptr, {0, 0, 0});
    d.custom_material = f.keep(m);
    f.items.push_back(d);
    const glm::vec2 centre = *world_to_viewport(view_of(f.cameras[0]), {0, 0, 0});
    // The shader keeps only the fraction of the time, so 10.25 gives red 0.25 and 10.75 below
    // gives 0.75. Two times a whole second apart would look the same.
    f.time = 10.25f;
    const glm::ivec3 early = pixel(shoot(f, "clock_early"), centre);
    f.time = 10.75f;
    const glm::ivec3 late = pixel(shoot(f, "clock_late"), centre);
    expect_pixel(early, expected_srgb8({0.25f, 0.5f, 0.0f}));
    expect_pixel(late, expected_srgb8({0.75f, 0.5f, 0.0f}));
    EXPECT_GT(late.r, early.r + 40);
}

TEST_F(RenderTest, BrokenCustomShaderOrMissingTextureIsDrawnAsNothing) {
    auto broken = std::make_shared<CustomMaterial>();
    broken->name = "broken";
    broken->shader_source = "void main() { this is not glsl }";
    auto waiting = std::make_shared<CustomMaterial>();
    waiting->name = "waiting for its texture";
    waiting->shader_source =
        "#ifdef VERTEX\nvoid main() { gl_Position = vec4(0); }\n#endif\n"
        "#ifdef FRAGMENT\nout vec4 c; uniform sampler2D t; void main() { c = texture(t, v_uv); }\n#endif\n";
    // An image without size or pixels, as for a texture that has not arrived yet.
    waiting->bindings.textures.push_back({"t", std::make_shared<Image>()});
    RenderFrame f;
    f.cameras.push_back(front_camera());
    for (const auto& m : {broken, waiting}) {
        DrawItem d = quad(f, nullptr, {0, 0, 0});
        d.custom_material = f.keep(m);
        f.items.push_back(d);
    }
    // A sound item after the two bad ones shows that skipping them does not stop the rest of the
    // frame.
    f.items.push_back(quad(f, unlit(Color::linear_rgb(0, 0.5f, 0)), {0, 0, 0}, 0.5f));
    for (int frame = 0; frame < 2; ++frame) {  // the second frame does not try to build it again
        const Image img = shoot(f, "broken_custom");
        // The counters matter here, as the picture cannot tell: the second material's vertex stage
        // puts every vertex at vec4(0), which would show nothing even if it were drawn.
        EXPECT_EQ(renderer_->stats().skipped, 2u);
        EXPECT_EQ(renderer_->stats().draws, 1u);
        expect_pixel(pixel(img, *world_to_viewport(view_of(f.cameras[0]), {0, 0, 0})), expected_srgb8({0, 0.5f, 0}));
    }
}

TEST_F(RenderTest, ExtendedMaterialReplacesTheFragmentStage) {
    auto ext = std::make_shared<ExtendedMaterial>();
    ext->name = "halve";
    ext->base.base_color = Color::linear_rgb(0.8f, 0.4f, 0.2f);
    ext->base.unlit = true;
    // Replaces main() only; standard_fragment() still computes the base material's colour, here
    // the unlit (0.8, 0.4, 0.2). Halving gives (0.4, 0.2, 0.1), and the tone curve must come after
    // that, since the expected value is passed through it last.
    ext->fragment_source = R"(
layout(std140) uniform Material { vec4 factor; };
void main() {
    vec4 c = standard_fragment();
    o_color = vec4(c.rgb * factor.rgb, c.a);
}
)";
    ext->bindings.set_uniform_data(glm::vec4(0.5f));
    RenderFrame f;
    f.cameras.push_back(front_camera());
    DrawItem d = quad(f, nullptr, {0, 0, 0});
    d.extended_material = f.keep(ext);
    f.items.push_back(d);
    const Image img = shoot(f, "extended_material");
    expect_pixel(pixel(img, *world_to_viewport(view_of(f.cameras[0]), {0, 0, 0})), expected_srgb8({0.4f, 0.2f, 0.1f}));
}

TEST_F(RenderTest, AlphaModesBlendAsSpecifiedOverOpaque) {
    const glm::vec3 bg(0.4f, 0.1f, 0.1f), c(0.2f, 0.3f, 0.1f);
    struct Case {
        const char* name;
        AlphaMode mode;
        float alpha;
        // Linear colour before the tone curve; the comparison applies the curve.
        glm::vec3 want;
    };
    // With c = (0.2, 0.3, 0.1) over bg = (0.4, 0.1, 0.1), blend gives (0.3, 0.2, 0.1),
    // premultiplied (0.4, 0.35, 0.15), add (0.6, 0.4, 0.2) and multiply (0.24, 0.065, 0.055). Mask
    // is all or nothing: alpha 0.6 passes the cutoff and shows c in full, not mixed with the
    // background.
    const Case cases[] = {
        {"opaque ignores alpha", AlphaMode::opaque(), 0.5f, c},
        {"mask below cutoff", AlphaMode::mask(0.5f), 0.4f, bg},
        {"mask above cutoff", AlphaMode::mask(0.5f), 0.6f, c},
        {"blend", AlphaMode::blend(), 0.5f, 0.5f * c + 0.5f * bg},
        {"premultiplied", AlphaMode::premultiplied(), 0.5f, c + 0.5f * bg},
        {"add ignores alpha", AlphaMode::add(), 0.5f, c + bg},
        {"multiply", AlphaMode::multiply(), 0.5f, bg * (0.5f * c + 0.5f)},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        RenderFrame f;
        f.cameras.push_back(front_camera());
        f.items.push_back(quad(f, unlit(Color::linear_rgb(bg.r, bg.g, bg.b)), {0, 0, 0}, 3.0f));
        f.items.push_back(quad(f, unlit(Color::linear_rgb(c.r, c.g, c.b, k.alpha), k.mode), {0, 0, 0.5f}));
        const Image img = shoot(f, "alpha_mode");
        expect_pixel(pixel(img, *world_to_viewport(view_of(f.cameras[0]), {0, 0, 0.5f})), expected_srgb8(k.want));
    }
}

TEST_F(RenderTest, BackFacesCulledUnlessTheMaterialSaysOtherwise) {
    RenderFrame f;
    f.cameras.push_back(front_camera());
    DrawItem away = quad(f, unlit(Color::linear_rgb(0, 0.5f, 0)), {0, 0, 0});
    // The rotation is applied on the right of the existing transform, so the quad turns about its
    // own centre and stays in front of the camera.
    away.world = glm::rotate(away.world, glm::pi<float>(), glm::vec3(0, 1, 0));  // shows its back
    f.items.push_back(away);
    const glm::vec2 centre = *world_to_viewport(view_of(f.cameras[0]), {0, 0, 0});
    const glm::ivec3 clear = expected_srgb8(glm::vec3(Color::srgb(0.2f, 0.4f, 0.6f).linear));
    expect_pixel(pixel(shoot(f, "culled"), centre), clear);
    // An empty cull mode means both sides are drawn. No mark_changed() is called, so this also
    // expects the renderer to notice a plain edit of the material.
    f.items[0].material->cull_mode.reset();
    expect_pixel(pixel(shoot(f, "not_culled"), centre), expected_srgb8({0, 0.5f, 0}));
    // A mirroring transform keeps the outside outside: the front still shows.
    f.items[0].material->cull_mode = Face::Back;
    // A negative scale on one axis reverses the winding of the triangles on screen. Unless the
    // renderer allows for that, it would take the front for the back and cull it.
    f.items[0].world = glm::scale(glm::mat4(1.0f), glm::vec3(-2, 2, 2));
    expect_pixel(pixel(shoot(f, "mirrored"), centre), expected_srgb8({0, 0.5f, 0}));
}

TEST_F(RenderTest, PointsAndLineModesDrawAsSuch) {
    // The same three corners as a line strip (left), a line loop (right) and points (below).
    RenderFrame f;
    // The offset goes into the vertices and the item's transform is left alone. The corners are
    // lower left, lower right and upper right, so the side that only a closed shape has is the
    // diagonal, whose midpoint is `at` itself.
    auto shape = [&f](PrimitiveTopology t, glm::vec3 at) {
        auto m = std::make_shared<Mesh>();
        m->topology = t;
        m->positions = {at + glm::vec3(-0.5f, -0.5f, 0), at + glm::vec3(0.5f, -0.5f, 0), at + glm::vec3(0.5f, 0.5f, 0)};
        DrawItem d;
        d.mesh = f.keep(m);
        d.material = f.keep(unlit(Color::white()));
        return d;
    };
    f.cameras.push_back(front_camera());
    f.items.push_back(shape(PrimitiveTopology::LineStrip, {-1.2f, 0.6f, 0}));
    f.items.push_back(shape(PrimitiveTopology::LineLoop, {1.2f, 0.6f, 0}));
    f.items.push_back(shape(PrimitiveTopology::PointList, {0, -1.2f, 0}));
    const Image img = shoot(f, "modes");
    const CameraView v = view_of(f.cameras[0]);
    // Brightest red in the 3 × 3 pixels around a point: thin lines may fall one pixel off.
    const auto red_near = [&](glm::vec3 world) {
        const glm::vec2 at = *world_to_viewport(v, world);
        int best = 0;
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) best = std::max(best, pixel(img, at + glm::vec2(dx, dy)).r);
        return best;
    };
    const int white = expected_srgb8({1, 1, 1}).r,
              sky = expected_srgb8(glm::vec3(Color::srgb(0.2f, 0.4f, 0.6f).linear)).r;
    // Halfway between line and background, so a line pixel need not be exactly white to count.
    const int middle = (white + sky) / 2;
    EXPECT_GT(red_near({-1.2f, 0.1f, 0}), middle);  // the strip's first segment
    EXPECT_GT(red_near({-0.7f, 0.6f, 0}), middle);  // and its second
    EXPECT_LT(red_near({-1.2f, 0.6f, 0}), middle);  // a strip is not closed
    EXPECT_GT(red_near({1.2f, 0.6f, 0}), middle);   // a loop is
    EXPECT_GT(red_near({0.5f, -0.7f, 0}), middle);  // a point
    EXPECT_LT(red_near({0, -1.7f, 0}), middle);     // between the points: nothing
    EXPECT_LT(red_near({0, -1.2f, 0}), middle);     // points are not filled in
}

namespace {

// A 2 × 2 quad facing +z, read from a glTF file with a normal map that tilts
// its normal 40° towards the map's +y; `uv_x` gives u at the left and right
// edges (v runs 0 at the top to 1 at the bottom), `tangents` writes the
// frame glTF expects into the file instead of leaving it to the loader.
std::optional<Gltf> normal_mapped_quad(glm::vec2 uv_x, bool tangents) {
    // A byte b stands for b / 255 · 2 − 1: 128 gives about 0, 209 about 0.64 and 225 about 0.76.
    const std::vector<std::uint8_t> tilt{128, 209, 225, 255};  // (0, sin 40°, cos 40°)
    const auto root = fixture::fresh_root("normal_map");
    // The picture goes through a file only to obtain its PNG-encoded bytes, which are then
    // embedded in the .glb.
    if (!save_png(root / "n.png", {1, 1}, tilt)) return std::nullopt;
    const auto png = fixture::read_bytes(root / "n.png");
    fixture::Builder b;
    b.node("Quad");
    b.model.nodes[0].mesh = 0;
    const std::vector<glm::vec3> pos{{-1, -1, 0}, {1, -1, 0}, {1, 1, 0}, {-1, 1, 0}};
    const std::vector<float> uv{uv_x.x, 1, uv_x.y, 1, uv_x.y, 0, uv_x.x, 0};
    const std::vector<glm::vec3> nrm(4, glm::vec3(0, 0, 1));
    // The tangent follows increasing u, so it is +x for plain and −x for mirrored uvs. The
    // bitangent is cross(normal, tangent) · w; with w changing sign as well it stays +y in both
    // cases, and the map's tilt points up.
    const float w = uv_x.y > uv_x.x ? 1.0f : -1.0f;
    const std::vector<glm::vec4> tan(4, glm::vec4(w, 0, 0, w));
    const std::vector<std::uint16_t> idx{0, 1, 2, 0, 2, 3};
    tinygltf::Primitive prim;
    prim.attributes["POSITION"] = b.add_positions(pos);
    // 48 bytes are four vec3 of 12 bytes each; likewise the tangents take 4 · 16 = 64 and the
    // indices 6 · 2 = 12.
    prim.attributes["NORMAL"] = b.add(nrm.data(), 48, 4, TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_VEC3);
    prim.attributes["TEXCOORD_0"] = b.add_floats(uv, TINYGLTF_TYPE_VEC2, 2);
    if (tangents)
        prim.attributes["TANGENT"] = b.add(tan.data(), 64, 4, TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_VEC4);
    prim.indices = b.add(idx.data(), 12, 6, TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT, TINYGLTF_TYPE_SCALAR);
    prim.material = 0;
    b.model.meshes.emplace_back().primitives.push_back(prim);
    tinygltf::Image img;
    img.bufferView = b.add_view(png.data(), png.size());
    // An image stored in a buffer view has no file name to tell its type, so the type must be
    // given.
    img.mimeType = "image/png";
    b.model.images.push_back(img);
    tinygltf::Texture tex;
    tex.source = 0;
    b.model.textures.push_back(tex);
    tinygltf::Material mat;
    mat.normalTexture.index = 0;
    mat.pbrMetallicRoughness.baseColorFactor = {0.5, 0.5, 0.5, 1.0};
    // No metal and full roughness keep highlights small, so brightness mainly follows the angle
    // between normal and light.
    mat.pbrMetallicRoughness.metallicFactor = 0.0;
    mat.pbrMetallicRoughness.roughnessFactor = 1.0;
    b.model.materials.push_back(mat);
    if (!b.write(root / "quad.glb")) return std::nullopt;
    const auto bytes = fixture::read_bytes(root / "quad.glb");
    return parse_gltf(bytes, "", {}, "quad.glb", nullptr);
}

}  // namespace

TEST_F(RenderTest, NormalMapTiltingUpIsBrighterUnderLightFromAbove) {
    struct Case {
        const char* name;
        glm::vec2 uv_x;
        bool tangents_in_file;
        bool keep_tangents = true;  // false: the mesh is drawn without tangents
        float mirror_x = 1.0f;      // the draw's transform
    };
    // The same picture is expected from each source of the tangent frame: the file, the loader, or
    // none on the mesh, where it must be found while drawing. Mirrored uvs and a mirroring
    // transform each flip the frame's handedness, which is where a wrong sign would turn the tilt
    // downwards.
    const Case cases[] = {
        {"plain uvs, tangents made at load", {0, 1}, false},
        {"mirrored uvs, tangents made at load", {1, 0}, false},
        {"plain uvs, the file's tangents", {0, 1}, true},
        {"mirrored uvs, the file's tangents", {1, 0}, true},
        {"plain uvs, no tangents", {0, 1}, false, false},
        {"mirrored uvs, no tangents", {1, 0}, false, false},
        {"mirroring transform", {0, 1}, false, true, -1.0f},
        {"mirroring transform, no tangents", {0, 1}, false, false, -1.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto g = normal_mapped_quad(c.uv_x, c.tangents_in_file);
        ASSERT_TRUE(g);
        ASSERT_EQ(g->meshes()[0].primitives.size(), 1u);
        auto mesh = std::make_shared<Mesh>(*g->meshes()[0].primitives[0].mesh.get());
        // Holds for the files without tangents too: the loader must have made one for each corner.
        ASSERT_EQ(mesh->tangents.size(), 4u);
        if (!c.keep_tangents) mesh->tangents.clear();
        auto mapped = std::make_shared<StandardMaterial>(*g->materials()[0].material.get());
        ASSERT_TRUE(mapped->normal_map_texture);
        // A copy that differs only in lacking the normal map, so any difference in brightness
        // between the two quads comes from the map.
        auto plain = std::make_shared<StandardMaterial>(*mapped);
        plain->normal_map_texture.reset();

        RenderFrame f;
        f.cameras.push_back(front_camera());
        const auto place = [&](std::shared_ptr<StandardMaterial> m, float x) {
            DrawItem d;
            d.mesh = f.keep(mesh);
            d.material = f.keep(m);
            d.world =
                glm::scale(glm::translate(glm::mat4(1.0f), glm::vec3(x, 0, 0)), glm::vec3(0.7f * c.mirror_x, 0.7f, 1));
            f.items.push_back(d);
        };
        place(mapped, -1.2f);
        place(plain, 1.2f);
        // Sunlight from above, a little from the front.
        f.directional_lights.push_back({DirectionalLight{Color::white(), 2000.0f}, glm::vec3(0, -1, -0.2f)});
        f.ambient.brightness = 80.0f;
        const Image img = shoot(f, "normal_map");
        const CameraView v = view_of(f.cameras[0]);
        const glm::ivec3 with_map = pixel(img, *world_to_viewport(v, {-1.2f, 0, 0}));
        const glm::ivec3 without = pixel(img, *world_to_viewport(v, {1.2f, 0, 0}));
        // The map turns the quad towards the light: lit at about 0.78 of full
        // against 0.2; the wrong way round it would get only ambient light.
        EXPECT_GT(with_map.r, without.r + 40);
    }
}

TEST_F(RenderTest, BeyondSixtyFourPointLightsTheNearestLightTheView) {
    // A grey quad facing the camera, lit only by a point light just in front
    // of it; with it alone, and listed after 80 lights far behind the camera.
    auto grey = std::make_shared<StandardMaterial>();
    grey->base_color = Color::srgb(0.8f, 0.8f, 0.8f);
    // Builds the same scene with a chosen number of distant lights. The near light is added last
    // on purpose: with 80 before it, keeping just the first 64 in the list would lose it.
    const auto scene = [&](int far_lights) {
        RenderFrame f;
        f.cameras.push_back(front_camera(Color::black()));
        // With a black background and no ambient light, whatever shows on the quad comes from
        // point lights.
        f.ambient.brightness = 0.0f;
        f.items.push_back(quad(f, grey, {0, 0, 0}, 3.0f));
        for (int i = 0; i < far_lights; ++i) {
            PointLightItem far;
            far.light.color = Color::srgb(0.0f, 0.0f, 1.0f);
            // At z from 60 to 139, while the camera is at 5 and the quad at 0. They are blue, so a
            // noticeable contribution would shift the colour.
            far.position = {static_cast<float>(i % 9), 0.0f, 60.0f + static_cast<float>(i)};
            f.point_lights.push_back(far);
        }
        PointLightItem near;
        near.light.intensity = 20000.0f;
        near.light.range = 6.0f;
        near.position = {0.0f, 0.0f, 1.0f};
        f.point_lights.push_back(near);
        return f;
    };
    const glm::vec2 centre(kSize.x / 2.0f, kSize.y / 2.0f);
    const glm::ivec3 alone = pixel(shoot(scene(0), "near_light_alone"), centre);
    // Makes sure the near light really shows; otherwise two black pixels would agree and the
    // comparison below would prove nothing.
    EXPECT_GT(alone.r, 60);
    expect_pixel(pixel(shoot(scene(80), "near_light_in_crowd"), centre), alone);
}
