// Shadows, bloom, sky, material shaders and gizmo lines, rendered in a real
// window (Mesa's software OpenGL under Xvfb) and checked in screenshots.
#include "engine/platform/window.hpp"
#include "engine/render/renderer.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>
#include <glm/gtc/matrix_transform.hpp>

#include <filesystem>
#include <mutex>

using namespace engine;

namespace {

// The window, the rendered target and the views used to find pixels share this size, so a logical
// viewport position is also a pixel position in the screenshot.
constexpr glm::uvec2 kSize{320, 240};

// Takes a linear HDR colour through tone mapping, sRGB encoding and rounding to 8 bits, giving the
// value a screenshot pixel should hold. Tests can therefore state their colours in linear light.
glm::ivec3 expected_srgb8(glm::vec3 linear_hdr) {
    const glm::vec3 t = tonemap(linear_hdr);
    return glm::ivec3(std::lround(linear_to_srgb(t.r) * 255.0f), std::lround(linear_to_srgb(t.g) * 255.0f),
                      std::lround(linear_to_srgb(t.b) * 255.0f));
}

// Counts warnings whose text holds a given piece.
class WarningCounter : public spdlog::sinks::base_sink<std::mutex> {
public:
    std::vector<std::string> warnings;

protected:
    // base_sink calls this with its mutex held. The payload is a view that need not end in a zero,
    // so it is copied by pointer and length.
    void sink_it_(const spdlog::details::log_msg& msg) override {
        if (msg.level == spdlog::level::warn) warnings.emplace_back(msg.payload.data(), msg.payload.size());
    }
    void flush_() override {}
};

// Shares one window and one renderer between the tests of the suite. What a test draws is
// described by its own RenderFrame, which it passes to shoot() before reading single pixels of the
// returned image.
class RenderEffectsTest : public ::testing::Test {
protected:
    // The window comes first, and the renderer is only created if that worked. release() turns
    // both into bare pointers that TearDownTestSuite must delete; a failure leaves a null, which
    // SetUp reports.
    static void SetUpTestSuite() {
        backend_ = SdlBackend::create({"render effects test", kSize, WindowMode::Windowed, false, false}).release();
        if (backend_ != nullptr) renderer_ = Renderer::create().release();
    }
    static void TearDownTestSuite() {
        // Reverse order of creation: the renderer goes while its window still exists.
        delete renderer_;
        delete backend_;
        renderer_ = nullptr;
        backend_ = nullptr;
    }
    void SetUp() override {
        ASSERT_NE(backend_, nullptr) << "no window (run under xvfb-run)";
        ASSERT_NE(renderer_, nullptr);
        backend_->poll_events();
        // With another physical size, the pixel positions computed from kSize would point at the
        // wrong places in the image.
        ASSERT_EQ(backend_->physical_size(), kSize);
    }

    // Places a camera at eye looking at target. up must not be parallel to the viewing direction,
    // or lookAt has no sideways axis to build from; tests that look along Y pass another one.
    static CameraItem camera_at(glm::vec3 eye, glm::vec3 target, Color clear = Color::linear_rgb(0.2f, 0.2f, 0.2f),
                                glm::vec3 up = {0, 1, 0}) {
        CameraItem c;
        c.camera.clear_color = ClearColorConfig::custom(clear);
        c.world_from_camera = glm::inverse(glm::lookAt(eye, target, up));
        return c;
    }
    // Builds the view for world_to_viewport from the same transform and projection that the frame
    // is rendered with, so a test can ask which pixel shows a given world point.
    static CameraView view_of(const CameraItem& c) {
        CameraView v;
        v.world_from_camera = c.world_from_camera;
        v.projection = c.projection;
        v.target_logical_size = glm::vec2(kSize);
        return v;
    }
    // The draw refers to its mesh and material by the pointers that f.keep returns, while the
    // frame shares their ownership. Callers may thus pass a freshly made mesh without storing it,
    // but the draw must not outlive the frame.
    static DrawItem item(RenderFrame& f, const std::shared_ptr<Mesh>& mesh, const std::shared_ptr<StandardMaterial>& m,
                         glm::mat4 world) {
        DrawItem d;
        d.mesh = f.keep(mesh);
        d.material = f.keep(m);
        d.world = world;
        return d;
    }
    static std::shared_ptr<StandardMaterial> grey() {
        auto m = std::make_shared<StandardMaterial>();
        m->base_color = Color::srgb(0.7f, 0.7f, 0.7f);
        m->perceptual_roughness = 1.0f;
        return m;
    }
    // The black base colour leaves the emissive value as the quad's only brightness, and it may go
    // far above 1.
    static std::shared_ptr<StandardMaterial> emissive(float value) {
        auto m = std::make_shared<StandardMaterial>();
        m->base_color = Color::black();
        m->emissive = Color::linear_rgb(value, value, value);
        m->unlit = true;
        return m;
    }

    // Renders one frame and reads it back through a PNG file. The screenshot has to be requested
    // before the render call that fills it. If no image can be loaded, the failure is recorded and
    // a black 1×1 image is returned, so the caller can go on; pixel() clamps its position and
    // stays inside even that.
    Image shoot(const RenderFrame& frame, const std::string& name) {
        const auto path = std::filesystem::path(PELMORA_BINARY_DIR) / ("render_effects_" + name + ".png");
        // A picture left by an earlier run or case must not be taken for this one.
        std::filesystem::remove(path);
        renderer_->request_screenshot(path);
        renderer_->render(frame, kSize);
        backend_->swap_buffers();
        auto img = load_image(path);
        EXPECT_TRUE(img) << path;
        if (!img) return Image::solid({1, 1}, 0, 0, 0);
        return *img;
    }
    // Clamps the position into the image, drops the fraction and skips alpha. Rows are stored one
    // after another with four bytes per pixel: (160, 120) in a 320 wide image starts at byte (120
    // × 320 + 160) × 4 = 154240.
    static glm::ivec3 pixel(const Image& img, glm::vec2 at) {
        const auto x = static_cast<std::size_t>(std::clamp(at.x, 0.0f, img.size.x - 1.0f));
        const auto y = static_cast<std::size_t>(std::clamp(at.y, 0.0f, img.size.y - 1.0f));
        const std::uint8_t* p = &img.data[(y * img.size.x + x) * 4];
        return {p[0], p[1], p[2]};
    }
    // The tolerance is in 8-bit steps per channel, leaving room for rounding between the shader's
    // arithmetic and expected_srgb8.
    static void expect_pixel(glm::ivec3 got, glm::ivec3 want, int tolerance = 3) {
        EXPECT_NEAR(got.r, want.r, tolerance) << "red";
        EXPECT_NEAR(got.g, want.g, tolerance) << "green";
        EXPECT_NEAR(got.b, want.b, tolerance) << "blue";
    }

    // Static because GoogleTest makes a new fixture object for each test, while the window and
    // renderer last for the suite.
    static SdlBackend* backend_;
    static Renderer* renderer_;
};
SdlBackend* RenderEffectsTest::backend_ = nullptr;
Renderer* RenderEffectsTest::renderer_ = nullptr;

}  // namespace

// A lit cube floats over a plane; the sun comes in at 45° so its shadow falls
// beside the cube where the camera sees the plane.
TEST_F(RenderEffectsTest, CubeShadowFallsOnThePlaneUnlessMarkedOtherwise) {
    // Light travelling along (0, -1, -1) moves a point at height y by -y in z. The cube spans y
    // 0.5 to 1.5 and z -0.5 to 0.5, so its shadow covers z from -2 to 0 and x from -0.5 to 0.5.
    // The first point is inside that area, the second well outside.
    const glm::vec3 shadowed_point(-0.3f, 0.0f, -1.3f), open_point(2.0f, 0.0f, 2.0f);
    auto plane_mesh = std::make_shared<Mesh>(rectangle_mesh(20, 20));
    auto cube_mesh = std::make_shared<Mesh>(cuboid_mesh(1, 1, 1));
    struct Case {
        const char* name;
        bool light_casts, cube_casts, plane_receives;
        float max_distance;
        bool shadow_expected;
    };
    // The first case has everything switched on; each later one changes a single setting, so the
    // missing shadow can be put down to it. The shadowed point is about 8.8 units from the camera,
    // beyond the maximum distance of 3 but well within 90.
    const Case cases[] = {
        {"shadow", true, true, true, 90.0f, true},
        {"cube not casting", true, false, true, 90.0f, false},
        {"plane not receiving", true, true, false, 90.0f, false},
        {"beyond the cascade", true, true, true, 3.0f, false},
        {"light without shadows", false, true, true, 90.0f, false},
    };
    // A negative value means nothing is recorded yet. The first case without a shadow stores its
    // pixel here, and the later ones must match it within 2 steps whatever removed their shadow.
    glm::ivec3 unshadowed{-1};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        RenderFrame f;
        f.cameras.push_back(camera_at({6, 6, 0}, {0, 0, 0}));
        // The rectangle is built upright, facing +Z; turning it by -90° about X makes it face +Y,
        // as a floor.
        DrawItem plane =
            item(f, plane_mesh, grey(), glm::rotate(glm::mat4(1.0f), -glm::half_pi<float>(), glm::vec3(1, 0, 0)));
        plane.receives_shadows = k.plane_receives;
        DrawItem cube = item(f, cube_mesh, grey(), glm::translate(glm::mat4(1.0f), glm::vec3(0, 1, 0)));
        cube.casts_shadows = k.cube_casts;
        f.items = {plane, cube};
        DirectionalLight sun{Color::white(), 10000.0f, k.light_casts};
        CascadeShadowConfig cascade;
        cascade.maximum_distance = k.max_distance;
        cascade.first_cascade_far_bound = 10.0f;
        f.directional_lights.emplace_back(sun, glm::vec3(0, -1, -1), cascade);
        f.ambient.brightness = 80.0f;
        // k is a reference into the array, so &k - cases is the index of the case and gives each
        // picture its own file name.
        const Image img = shoot(f, std::string("shadow_") + std::to_string(&k - cases));
        const CameraView v = view_of(f.cameras[0]);
        const glm::ivec3 at_shadow = pixel(img, *world_to_viewport(v, shadowed_point));
        const glm::ivec3 open = pixel(img, *world_to_viewport(v, open_point));
        if (k.shadow_expected) {
            // The materials and the lights are neutral, so the red channel alone stands for
            // brightness.
            EXPECT_LT(at_shadow.r, open.r - 60) << "the shadowed plane is darker than the open plane";
            EXPECT_GT(at_shadow.r, 0) << "ambient light still reaches it";
            EXPECT_GT(renderer_->stats().shadow_casters, 0u);
        } else {
            // The margin of 25 allows for the two points being seen from different angles under
            // the same light.
            EXPECT_GT(at_shadow.r, open.r - 25) << "no shadow: lit much like the open plane";
            if (unshadowed.r < 0) unshadowed = at_shadow;
            expect_pixel(at_shadow, unshadowed, 2);
        }
    }
}

TEST_F(RenderEffectsTest, BrightEmissiveBloomsAndDimDoesNot) {
    const glm::vec3 bg(0.2f);
    auto quad = std::make_shared<Mesh>(rectangle_mesh(0.4f, 0.4f));
    struct Case {
        const char* name;
        float emissive;
        bool bloom;
        // Bounds in 8-bit steps of the red channel.
        int min_rise, max_rise;  // near the quad, over the background
    };
    // The first and last cases have the same bright quad and differ only in the camera's bloom, so
    // a rise in the first comes from bloom and not from the quad itself.
    const Case cases[] = {
        {"bright blooms", 40.0f, true, 12, 255},
        {"dim does not", 0.3f, true, 0, 3},
        {"no bloom on the camera", 40.0f, false, 0, 1},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        RenderFrame f;
        f.cameras.push_back(camera_at({0, 0, 5}, {0, 0, 0}, Color::linear_rgb(bg.r, bg.g, bg.b)));
        if (k.bloom) f.cameras[0].bloom = Bloom::natural();
        f.items.push_back(item(f, quad, emissive(k.emissive), glm::mat4(1.0f)));
        const Image img = shoot(f, std::string("bloom_") + std::to_string(&k - cases));
        const CameraView v = view_of(f.cameras[0]);
        const glm::ivec3 background = expected_srgb8(bg);
        // The quad reaches x = 0.2, so this point is 0.25 past its edge: without bloom only the
        // clear colour is there.
        const glm::ivec3 near = pixel(img, *world_to_viewport(v, {0.45f, 0.0f, 0.0f}));
        EXPECT_GE(near.r - background.r, k.min_rise);
        EXPECT_LE(near.r - background.r, k.max_rise);
        EXPECT_EQ(near.r, near.b) << "white light blooms white";
        // Far from any light the energy-conserving mix leaves the image as it was.
        expect_pixel(pixel(img, {3, 3}), background, 2);
    }
}

TEST_F(RenderEffectsTest, SkyboxShowsTheFaceOfEachAxisBehindTheScene) {
    // Listed in the order of the cube's layers, the same order as axes and names below. The six
    // colours differ, so two swapped faces would be noticed.
    const glm::u8vec3 colours[6] = {{200, 0, 0}, {0, 200, 0}, {0, 0, 200}, {200, 200, 0}, {0, 200, 200}, {200, 0, 200}};
    std::vector<std::uint8_t> faces;
    for (const auto& c : colours) {
        const Image face = Image::solid({8, 8}, c.r, c.g, c.b);
        faces.insert(faces.end(), face.data.begin(), face.data.end());
    }
    auto sky = std::make_shared<Image>(Image::cube({8, 8}, std::move(faces)));
    // Allows the pixels to be dropped after the upload. The last frame of this test reuses the sky
    // with its data already empty, so it depends on the uploaded texture.
    sky->keep_data_after_upload = false;
    const glm::vec3 axes[6] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
    const char* names[6] = {"+X", "-X", "+Y", "-Y", "+Z", "-Z"};
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(names[i]);
        // Looking along Y, the usual up vector would be parallel to the view, so Z takes its
        // place.
        const glm::vec3 up = std::abs(axes[i].y) > 0.5f ? glm::vec3(0, 0, 1) : glm::vec3(0, 1, 0);
        RenderFrame f;
        f.cameras.push_back(camera_at({0, 0, 0}, axes[i], Color::black(), up));
        f.cameras[0].skybox = Skybox{sky, 1000.0f, {}};
        // Something in front along the view, off centre: it hides the sky there.
        auto red = std::make_shared<StandardMaterial>();
        // Unlit, so the pixel should show just this linear colour after tone mapping, with no
        // light in the frame.
        red->base_color = Color::linear_rgb(0.05f, 0.3f, 0.05f);
        red->unlit = true;
        // Without culling both sides of the triangles are drawn, so their winding cannot affect
        // the result.
        red->cull_mode.reset();
        // Viewing direction × up is the camera's right. The cube's centre sits 3 ahead and 0.8 to
        // that side; being 0.3 wide, it leaves the middle of the picture to the sky.
        const glm::vec3 side = glm::normalize(glm::cross(axes[i], up));
        f.items.push_back(item(f, std::make_shared<Mesh>(cuboid_mesh(0.3f, 0.3f, 0.3f)), red,
                               glm::translate(glm::mat4(1.0f), axes[i] * 3.0f + side * 0.8f)));
        const Image img = shoot(f, std::string("sky_") + std::to_string(i));
        const glm::vec3 c = glm::vec3(Color::srgb_u8(colours[i].r, colours[i].g, colours[i].b).linear);
        // The centre of the 320 × 240 image looks straight along the axis. The expected sky is the
        // face's linear colour times the skybox brightness and the camera exposure.
        expect_pixel(pixel(img, {160, 120}), expected_srgb8(c * 1000.0f * exposure_scale()));
        expect_pixel(pixel(img, *world_to_viewport(view_of(f.cameras[0]), axes[i] * 3.0f + side * 0.8f)),
                     expected_srgb8({0.05f, 0.3f, 0.05f}));
    }
    EXPECT_TRUE(sky->data.empty()) << "a sky only the renderer needs keeps no copy of its pixels";

    // Brightness scales the sky.
    RenderFrame f;
    f.cameras.push_back(camera_at({0, 0, 0}, {1, 0, 0}, Color::black()));
    // A quarter of the brightness used above, on the +X face, so the linear value before tone
    // mapping must also be a quarter.
    f.cameras[0].skybox = Skybox{sky, 250.0f, {}};
    const glm::vec3 c = glm::vec3(Color::srgb_u8(200, 0, 0).linear);
    expect_pixel(pixel(shoot(f, "sky_dim"), {160, 120}), expected_srgb8(c * 250.0f * exposure_scale()));
}

TEST_F(RenderEffectsTest, MismatchedCubeFacesShowNoSky) {
    // Five faces' worth of bytes for six layers: refused, not read past.
    auto sky = std::make_shared<Image>(Image::cube({8, 8}, std::vector<std::uint8_t>(8 * 8 * 4 * 5, 255)));
    RenderFrame f;
    f.cameras.push_back(camera_at({0, 0, 0}, {1, 0, 0}, Color::linear_rgb(0, 0, 0.5f)));
    f.cameras[0].skybox = Skybox{sky, 1000.0f, {}};
    // Six 8×8 faces need 1536 bytes and the image has 1280. Its bytes are all 255, so a sky drawn
    // from them would be white; the blue clear colour shows that none was drawn.
    expect_pixel(pixel(shoot(f, "sky_bad"), {160, 120}), expected_srgb8({0, 0, 0.5f}));
}

TEST_F(RenderEffectsTest, MaterialTexturesAreSampledWithTheirImagesSamplers) {
    // The shader reads at u = 1.25: repeating wraps to the left (red) texel,
    // clamping stays on the right (green) one.
    const char* source = R"(
uniform sampler2D picture;
#ifdef VERTEX
void main() { gl_Position = view_proj * u_model * vec4(a_position, 1.0); }
#endif
#ifdef FRAGMENT
out vec4 colour;
void main() { colour = texture(picture, vec2(1.25, 0.5)); }
#endif
)";
    struct Case {
        const char* name;
        ImageAddressMode wrap;
        glm::vec3 want;
    };
    // With Repeat, 1.25 becomes 0.25, the centre of the left of two texels. ClampToEdge holds it
    // at the right edge instead.
    const Case cases[] = {{"repeat", ImageAddressMode::Repeat, {0.5f, 0, 0}},
                          {"clamp", ImageAddressMode::ClampToEdge, {0, 0.5f, 0}}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        auto picture = std::make_shared<Image>(Image::solid({2, 1}, 128, 0, 0));
        // Linear bytes are sampled without sRGB decoding, so 128 reaches the shader as 128 / 255.
        picture->format = ImageFormat::Rgba8Linear;
        // Bytes 4 to 7 are the second texel; only its red and green need changing, as blue is
        // already 0.
        picture->data[4] = 0, picture->data[5] = 128;  // right texel green
        // Nearest filtering returns one texel unmixed, so the address mode alone decides the
        // colour.
        picture->sampler.mag_filter = picture->sampler.min_filter = ImageFilterMode::Nearest;
        picture->sampler.address_mode_u = k.wrap;
        auto m = std::make_shared<CustomMaterial>();
        m->name = "wrap";
        m->shader_source = source;
        m->bindings.textures.push_back({"picture", picture});
        RenderFrame f;
        f.cameras.push_back(camera_at({0, 0, 5}, {0, 0, 0}));
        DrawItem d;
        d.mesh = f.keep(std::make_shared<Mesh>(rectangle_mesh(2, 2)));
        d.custom_material = f.keep(m);
        f.items.push_back(d);
        // want counts a full texel as 0.5, while the stored byte gives 128 / 255 = 0.50196; the
        // factor corrects for that small difference.
        expect_pixel(pixel(shoot(f, "sampler"), {160, 120}), expected_srgb8(k.want * (128.0f / 255.0f) / 0.5f));
    }
}

// A 2×1 picture (red, green) read at one spot: the filters, address modes
// and level-of-detail clamp of its sampler each change what that spot shows.
TEST_F(RenderEffectsTest, EverySamplerSettingReachesTheGpu) {
    struct Case {
        const char* name;
        float u;
        // A plain function pointer is enough because the lambdas below capture nothing.
        void (*configure)(ImageSampler&);
        glm::vec3 want;  // 0.5 is a full texel
    };
    // For the linear case, 0.45 × 2 - 0.5 = 0.4, so the result is 60 % red and 40 % green: 0.5 ×
    // 0.6 = 0.3 and 0.5 × 0.4 = 0.2. Nearest takes the left texel at the same spot. MirrorRepeat
    // folds 1.25 back to 0.75, the green texel, where Repeat gives 0.25, the red one.
    const Case cases[] = {
        // Magnified between the texel centres (0.25 and 0.75), 40 % of the way.
        {"nearest", 0.45f, [](ImageSampler& s) { s.mag_filter = ImageFilterMode::Nearest; }, {0.5f, 0, 0}},
        {"linear", 0.45f, [](ImageSampler& s) { s.mag_filter = ImageFilterMode::Linear; }, {0.3f, 0.2f, 0}},
        {"mirror", 1.25f, [](ImageSampler& s) { s.address_mode_u = ImageAddressMode::MirrorRepeat; }, {0, 0.5f, 0}},
        {"repeat", 1.25f, [](ImageSampler& s) { s.address_mode_u = ImageAddressMode::Repeat; }, {0.5f, 0, 0}},
        // The 1×1 level below holds the average of both texels.
        {"lod clamp",
         0.25f,
         [](ImageSampler& s) {
             // The quad is magnified, so level 0 would normally be read. The minimum of 1 forces
             // the next level, which only exists with mipmaps on; averaging 0.5 and 0 gives 0.25
             // in both channels.
             s.mipmaps = true;
             s.lod_min_clamp = 1.0f;
         },
         {0.25f, 0.25f, 0}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        auto picture = std::make_shared<Image>(Image::solid({2, 1}, 128, 0, 0));
        picture->format = ImageFormat::Rgba8Linear;
        picture->data[4] = 0, picture->data[5] = 128;  // right texel green
        // All the filters start as Nearest and configure runs afterwards, so a case changes just
        // the settings it names.
        picture->sampler.mag_filter = picture->sampler.min_filter = picture->sampler.mipmap_filter =
            ImageFilterMode::Nearest;
        k.configure(picture->sampler);
        auto m = std::make_shared<CustomMaterial>();
        m->name = "sampled";
        // The coordinate is written into the source as a literal. Braces belonging to GLSL are
        // doubled because fmt reads single ones as placeholders.
        m->shader_source = fmt::format(R"(
uniform sampler2D picture;
#ifdef VERTEX
void main() {{ gl_Position = view_proj * u_model * vec4(a_position, 1.0); }}
#endif
#ifdef FRAGMENT
out vec4 colour;
void main() {{ colour = texture(picture, vec2({}, 0.5)); }}
#endif
)",
                                       k.u);
        m->bindings.textures.push_back({"picture", picture});
        RenderFrame f;
        f.cameras.push_back(camera_at({0, 0, 5}, {0, 0, 0}));
        DrawItem d;
        d.mesh = f.keep(std::make_shared<Mesh>(rectangle_mesh(2, 2)));
        d.custom_material = f.keep(m);
        f.items.push_back(d);
        expect_pixel(pixel(shoot(f, "sampler_settings"), {160, 120}),
                     expected_srgb8(k.want * (128.0f / 255.0f) / 0.5f));
    }
}

TEST_F(RenderEffectsTest, MissingOrBrokenShaderDrawsNothingAndWarnsOnceAtMost) {
    auto counter = std::make_shared<WarningCounter>();
    // Added to the default logger, which other tests share, so it must be taken out again below.
    spdlog::default_logger()->sinks().push_back(counter);
    auto missing = std::make_shared<CustomMaterial>();
    missing->name = "shaders/missing.glsl";  // the file was not found: no source
    auto broken = std::make_shared<CustomMaterial>();
    broken->name = "shaders/broken.glsl";
    // The undeclared name makes the vertex shader fail to compile; the extended material below
    // fails in the same way in its fragment part.
    broken->shader_source = "#ifdef VERTEX\nvoid main() { gl_Position = nonsense; }\n#endif\n";
    auto broken_ext = std::make_shared<ExtendedMaterial>();
    broken_ext->name = "shaders/broken_ext.glsl";
    broken_ext->fragment_source = "void main() { o_color = standard_fragment() * nonsense; }";
    RenderFrame f;
    f.cameras.push_back(camera_at({0, 0, 5}, {0, 0, 0}));
    auto mesh = std::make_shared<Mesh>(rectangle_mesh(2, 2));
    for (int i = 0; i < 2; ++i) {
        DrawItem d;
        d.mesh = f.keep(mesh);
        if (i == 0)
            d.custom_material = f.keep(missing);
        else
            d.custom_material = f.keep(broken);
        f.items.push_back(d);
    }
    DrawItem e;
    e.mesh = f.keep(mesh);
    e.extended_material = f.keep(broken_ext);
    f.items.push_back(e);
    // Several frames with the same draws show whether a warning is repeated.
    for (int frame = 0; frame < 3; ++frame) {
        const Image img = shoot(f, "missing_shader");
        // The count is 3 after each frame, one for each draw, so it starts afresh with every
        // render and does not add up.
        EXPECT_EQ(renderer_->stats().skipped, 3u);
        // The skipped quads would cover the centre, so the default clear colour of camera_at must
        // show there.
        expect_pixel(pixel(img, {160, 120}), expected_srgb8({0.2f, 0.2f, 0.2f}));
    }
    auto& sinks = spdlog::default_logger()->sinks();
    // The local pointer keeps the counter alive, so its warnings can still be read after it leaves
    // the logger.
    sinks.erase(std::find(sinks.begin(), sinks.end(), counter));
    // A shader that does not build: one warning over all frames. A missing
    // one: the asset loader has said so already, so the renderer is silent.
    const std::pair<const char*, int> expected[] = {
        {"shaders/broken.glsl", 1}, {"shaders/broken_ext.glsl", 1}, {"shaders/missing.glsl", 0}};
    for (const auto& [name, count] : expected) {
        // Searching for part of the text is unambiguous here: "broken.glsl" does not occur in
        // "broken_ext.glsl".
        const auto n = std::count_if(counter->warnings.begin(), counter->warnings.end(),
                                     [&](const std::string& w) { return w.find(name) != std::string::npos; });
        EXPECT_EQ(n, count) << name;
    }
    // The total also catches warnings that name none of the three shaders.
    EXPECT_EQ(counter->warnings.size(), 2u) << "nothing else warns about them";

    // The source arriving later (the shader asset loaded) draws it.
    missing->shader_source =
        "#ifdef VERTEX\nvoid main() { gl_Position = view_proj * u_model * vec4(a_position, 1.0); }\n"
        "#endif\n#ifdef FRAGMENT\nout vec4 c; void main() { c = vec4(0.0, 0.0, 0.5, 1.0); }\n#endif\n";
    // The source was edited in place and the material's address is the same as before, so the
    // change has to be announced.
    missing->mark_changed();
    // Keeps only the first draw, the one with the formerly missing shader; the broken ones play no
    // part in the last picture.
    f.items.resize(1);
    expect_pixel(pixel(shoot(f, "late_shader"), {160, 120}), expected_srgb8({0, 0, 0.5f}));
}

TEST_F(RenderEffectsTest, GizmoLinesAreDrawnOverTheSceneInTheirColour) {
    RenderFrame f;
    f.cameras.push_back(camera_at({0, 0, 5}, {0, 0, 0}));
    // An opaque wall in front of the line does not hide it.
    auto wall = std::make_shared<StandardMaterial>();
    wall->base_color = Color::linear_rgb(0.1f, 0.1f, 0.4f);
    wall->unlit = true;
    // The wall stands at z = 1, between the camera at z = 5 and the line at z = 0.
    f.items.push_back(
        item(f, std::make_shared<Mesh>(rectangle_mesh(6, 6)), wall, glm::translate(glm::mat4(1.0f), {0, 0, 1})));
    const Color magenta = Color::srgb(1.0f, 0.2f, 0.8f);
    f.gizmo_lines.push_back({{-0.5f, -3, 0}, {-0.5f, 3, 0}, magenta});
    const Image img = shoot(f, "gizmo");
    const glm::vec2 at = *world_to_viewport(view_of(f.cameras[0]), {-0.5f, 0, 0});
    // A thin line may be rasterised one column to either side of the computed position, so three
    // columns are tried. The colour must match exactly: (1.0, 0.2, 0.8) × 255 = (255, 51, 204).
    bool found = false;
    for (int dx = -1; dx <= 1; ++dx)
        if (pixel(img, at + glm::vec2(dx, 0)) == glm::ivec3(255, 51, 204)) found = true;
    EXPECT_TRUE(found) << "the line in its own sRGB colour, unaffected by tone mapping";
    // Ten pixels away the wall is visible again, so the line is narrow and the wall was really
    // drawn.
    expect_pixel(pixel(img, at + glm::vec2(10, 0)), expected_srgb8({0.1f, 0.1f, 0.4f}));
}

TEST_F(RenderEffectsTest, DistanceFogFadesSurfacesLinearlyBetweenItsBounds) {
    RenderFrame f;
    f.cameras.push_back(camera_at({0, 0, 0}, {0, 0, -1}));
    const glm::vec3 fog_linear{0.2f, 0.1f, 0.05f};
    // Fog starts at a distance of 10 and is complete at 50.
    f.cameras[0].fog = DistanceFog::linear(Color::linear_rgb(fog_linear.r, fog_linear.g, fog_linear.b), 10.0f, 50.0f);
    // White unlit squares, each filling much the same part of the view.
    struct Square {
        glm::vec3 at;
        bool fogged;
    };
    // One square nearer than the fog, one halfway through it, one beyond its end, and one just as
    // deep that opts out. Their directions differ enough that none hides another's centre.
    const Square squares[] = {{{-1.0f, 0, -5}, true}, {{0, 0, -30}, true}, {{12, 0, -60}, true}, {{0, 9, -60}, false}};
    for (const Square& sq : squares) {
        auto white = std::make_shared<StandardMaterial>();
        white->base_color = Color::white();
        white->unlit = true;
        white->fog_enabled = sq.fogged;
        // The side grows with depth, 0.75 at 5 units and 9 at 60, so the squares look about
        // equally large.
        const float side = -sq.at.z * 0.15f;
        f.items.push_back(
            item(f, std::make_shared<Mesh>(rectangle_mesh(side, side)), white, glm::translate(glm::mat4(1.0f), sq.at)));
    }
    const Image img = shoot(f, "fog");
    auto expected_at = [&](const Square& sq) {
        if (!sq.fogged) return expected_srgb8(glm::vec3(1.0f));
        // The distance is measured from the camera at the origin to the point, not along the view
        // axis. The square at (0, 0, -30) gives (30 - 10) / 40 = 0.5, an even mix of white and
        // fog; the nearest falls below 0 and is clamped to plain white.
        const float t = std::clamp((glm::length(sq.at) - 10.0f) / 40.0f, 0.0f, 1.0f);
        return expected_srgb8(glm::mix(glm::vec3(1.0f), fog_linear, t));
    };
    for (const Square& sq : squares) {
        SCOPED_TRACE(fmt::format("square at z {} ({})", sq.at.z, sq.fogged ? "fogged" : "no fog"));
        expect_pixel(pixel(img, *world_to_viewport(view_of(f.cameras[0]), sq.at)), expected_at(sq));
    }

    // A camera without fog shows the far square white.
    f.cameras[0].fog.reset();
    expect_pixel(pixel(shoot(f, "no_fog"), *world_to_viewport(view_of(f.cameras[0]), squares[2].at)),
                 expected_srgb8(glm::vec3(1.0f)));
}

TEST_F(RenderEffectsTest, WorldTextIsDepthTestedAndShownInItsColour) {
    RenderFrame f;
    f.cameras.push_back(camera_at({0, 0, 5}, {0, 0, 0}, Color::linear_rgb(0, 0, 0)));
    // An atlas of full coverage, and two glyph quads over the whole of it:
    // one in front of a wall and one behind it.
    std::vector<std::uint8_t> atlas(16, 255);
    // Sixteen bytes make 4 × 4 texels of one byte each. The view points into the local vector,
    // which must therefore stay alive and unresized until the frame is rendered.
    f.text_atlas = TextAtlasView{&atlas, atlas.data(), 4, 4, 1};
    // Corners run from top left clockwise as the camera sees them. The texture coordinates count
    // atlas texels, so 4 is the full width and height.
    auto quad = [](glm::vec3 c, float h, glm::vec4 color) {
        TextQuad3d q;
        q.corners[0] = c + glm::vec3(-h, h, 0);
        q.corners[1] = c + glm::vec3(h, h, 0);
        q.corners[2] = c + glm::vec3(h, -h, 0);
        q.corners[3] = c + glm::vec3(-h, -h, 0);
        q.uv_min = {0, 0};
        q.uv_max = {4, 4};
        q.color = color;
        return q;
    };
    // The wall is at z = 0 and the camera at z = 5, so the red quad is in front and the green one
    // behind.
    f.world_text.push_back(quad({-1, 0, 1}, 0.4f, {1, 0, 0, 1}));
    f.world_text.push_back(quad({1, 0, -1}, 0.4f, {0, 1, 0, 1}));
    auto wall = std::make_shared<StandardMaterial>();
    wall->base_color = Color::linear_rgb(0.1f, 0.1f, 0.4f);
    wall->unlit = true;
    f.items.push_back(item(f, std::make_shared<Mesh>(rectangle_mesh(6, 6)), wall, glm::mat4(1.0f)));
    const Image img = shoot(f, "world_text");
    const CameraView view = view_of(f.cameras[0]);
    expect_pixel(pixel(img, *world_to_viewport(view, {-1, 0, 1})), expected_srgb8({1, 0, 0}));
    // The wall's colour here means that the green quad failed the depth test.
    expect_pixel(pixel(img, *world_to_viewport(view, {1, 0, -1})), expected_srgb8({0.1f, 0.1f, 0.4f}));
}

TEST_F(RenderEffectsTest, DiagnosticsNameEveryPassThatRan) {
    RenderFrame f;
    f.cameras.push_back(camera_at({6, 6, 0}, {0, 0, 0}));
    // Bloom, the shadow-casting sun and the gizmo line are in the frame so that their passes have
    // work to do and appear in the list.
    f.cameras[0].bloom = Bloom::natural();
    f.items.push_back(item(f, std::make_shared<Mesh>(cuboid_mesh(1, 1, 1)), grey(), glm::mat4(1.0f)));
    DirectionalLight sun{Color::white(), 10000.0f, true};
    f.directional_lights.emplace_back(sun, glm::vec3(0, -1, -1));
    f.gizmo_lines.push_back({{0, 0, 0}, {0, 2, 0}, Color::white()});
    for (int i = 0; i < 8; ++i) renderer_->render(f, kSize);  // GPU times arrive a few frames late
    // A reference into the renderer, read here without another render in between.
    const RenderDiagnostics& d = renderer_->diagnostics();
    std::vector<std::string> paths;
    for (const auto& p : d.passes) paths.push_back(p.path);
    // Compares whole lists, so an extra pass, a missing one or a different order fails as well.
    EXPECT_EQ(paths,
              (std::vector<std::string>{"render/shadow_pass", "render/main_opaque_pass", "render/main_transparent_pass",
                                        "render/bloom", "render/tonemapping", "render/gizmos"}));
    bool any_gpu = false;
    for (const auto& [path, ms] : d.measurements()) {
        EXPECT_TRUE(path.ends_with("/elapsed_cpu") || path.ends_with("/elapsed_gpu")) << path;
        EXPECT_GE(ms, 0.0) << path;
        // One GPU time among all the passes is enough, since the results arrive late and some may
        // still be outstanding.
        any_gpu = any_gpu || path.ends_with("/elapsed_gpu");
    }
    EXPECT_TRUE(any_gpu) << "timer queries exist on this driver";
}
