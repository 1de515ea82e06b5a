// The sky's switches, its six face requests, and the assembly through the
// world plugin as faces arrive in any order, fit together or do not.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "engine/app/app.hpp"
#include "engine/asset/asset_server.hpp"
#include "engine/asset/scene.hpp"
#include "engine/platform/env.hpp"
#include "engine/render/skybox.hpp"
#include "support/log_capture.hpp"
#include "support/scoped_env.hpp"
#include "support/world_app.hpp"
#include "tests/engine/gltf_fixture.hpp"
#include "world/camera.hpp"
#include "world/skybox.hpp"

using namespace engine;
using testing_support::ScopedEnv;

namespace {

// The warnings among the captured lines.
std::vector<std::string> warnings(const testing_support::LogCapture& log) {
    std::vector<std::string> out;
    // Expects a capture made with the pattern "%l|%v", level then message. `rfind` at position 0
    // is a prefix test, and "warning|" is 8 characters long, so `substr(8)` leaves the bare
    // message.
    for (const std::string& line : log.lines())
        if (line.rfind("warning|", 0) == 0) out.push_back(line.substr(8));
    return out;
}

// A face of one colour; `size` wide and `height` (default: square) high.
Image face(std::uint8_t shade, std::uint32_t size = 8, std::uint32_t height = 0,
           ImageFormat format = ImageFormat::Rgba8Srgb) {
    // Red, green and blue get `shade`, `shade` + 1 and `shade` + 2, so a byte read back tells both
    // its face and its channel.
    Image i = Image::solid({size, height == 0 ? size : height}, shade, static_cast<std::uint8_t>(shade + 1),
                           static_cast<std::uint8_t>(shade + 2));
    i.format = format;
    return i;
}

// The world plugin in the Intro state, its sky faces replaced by six that
// the test makes arrive.
class SkyApp {
public:
    SkyApp() {
        fixture::add_world(app);
        auto& sky = app.world().resource_mut<world::SkyboxFaces>();
        // Drops whatever the plugin requested and clears `done`, so that assembly starts from the
        // six handles made next. Their order is the layer order, which lets `arrive` index by
        // layer.
        sky = {};
        for (const char* name : world::SKY_FACES) sky.faces.push_back(Handle<Image>::make(world::sky_face_path(name)));
        faces = sky.faces;
        app.update();  // start-up: the game camera
    }

    // The image is stored under the handle that the sky already waits for; from then on that face
    // counts as arrived.
    void arrive(std::size_t layer, Image image) { Assets<Image>{}.insert(faces[layer], std::move(image)); }
    void frame() { app.update(); }
    const world::SkyboxFaces& sky() { return app.world().resource<world::SkyboxFaces>(); }
    Entity camera() {
        for (Entity e : app.world().query<Entity>(With<world::camera::GameCamera>{})) return e;
        return Entity::null();
    }
    // Null while the camera has no sky. Fetch it again after a frame instead of keeping an older
    // pointer.
    const Skybox* skybox() { return app.world().get<Skybox>(camera()); }

    App app;
    std::vector<Handle<Image>> faces;
};

}  // namespace

// Only the exact text "0" switches the sky off; "00", " 0", "false" and an empty value all leave
// it on.
TEST(Skybox, SwitchesReadFromTheEnvironment) {
    const struct {
        std::optional<std::string> value;
        bool on;
    } sky[] = {{std::nullopt, true}, {"0", false}, {"00", true}, {" 0", true}, {"false", true}, {"", true}};
    for (const auto& c : sky)
        EXPECT_EQ(world::sky_enabled(c.value), c.on) << (c.value ? "'" + *c.value + "'" : "unset");

    // The whole value has to parse as a number, so a space on either side falls back to 1000.
    // Negative and infinite values do parse and are used unchanged.
    const struct {
        std::optional<std::string> value;
        float brightness;
    } bright[] = {{"500", 500.0f}, {" 500", 1000.0f},   {"500 ", 1000.0f}, {"-1", -1.0f},    {std::nullopt, 1000.0f},
                  {"", 1000.0f},   {"bright", 1000.0f}, {"0", 0.0f},       {"inf", INFINITY}};
    for (const auto& c : bright)
        EXPECT_EQ(world::sky_brightness(c.value), c.brightness) << (c.value ? "'" + *c.value + "'" : "unset");
    // Checked apart from the table because NaN compares unequal even to itself.
    EXPECT_TRUE(std::isnan(world::sky_brightness("nan"))) << "used as it is";
}

TEST(Skybox, TheFacesAreRequestedUnlessTheSkyIsOff) {
    const auto root = fixture::fresh_root("sky_requests");
    for (const auto& value : {std::optional<std::string>{}, std::optional<std::string>{"false"}}) {
        // The variable is set before the plugin is added, and no update runs before the checks:
        // the requests are made while the plugin is being set up.
        ScopedEnv env("PELMORA_SKY", value);
        App app;
        app.add_plugin(AssetPlugin{root, 1});
        fixture::add_world(app);
        const auto& sky = app.world().resource<world::SkyboxFaces>();
        EXPECT_FALSE(sky.done);
        std::vector<std::string> paths;
        for (const auto& h : sky.faces) paths.push_back(h.path());
        EXPECT_EQ(paths, (std::vector<std::string>{"skybox/px.png", "skybox/nx.png", "skybox/py.png", "skybox/ny.png",
                                                   "skybox/pz.png", "skybox/nz.png"}));
    }

    // Off: nothing requested, done at once, and no camera ever gets a sky.
    ScopedEnv env("PELMORA_SKY", "0");
    App app;
    app.add_plugin(AssetPlugin{root, 1});
    fixture::add_world(app);
    for (int i = 0; i < 3; ++i) app.update();
    const auto& sky = app.world().resource<world::SkyboxFaces>();
    EXPECT_TRUE(sky.faces.empty());
    EXPECT_TRUE(sky.done);
    for (Entity e : app.world().query<Entity>(With<world::camera::GameCamera>{}))
        EXPECT_FALSE(app.world().has<Skybox>(e));
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
}

TEST(Skybox, AssembledTheFrameTheLastFaceArrives) {
    // Faces in a scrambled order, one loaded without its pixels for a while.
    SkyApp t;
    // Layer 3 arrives fifth but without pixels, so even after the sixth arrival one face is not
    // usable and the sky must still be waiting.
    const std::size_t order[] = {4, 1, 5, 0, 3, 2};
    for (std::size_t i = 0; i < 6; ++i) {
        Image img = face(static_cast<std::uint8_t>(10 * order[i]));
        if (order[i] == 3) img.data.clear();  // in the store, but its pixels are not in memory
        t.arrive(order[i], std::move(img));
        t.frame();
        EXPECT_FALSE(t.sky().done) << "after " << i + 1 << " faces";
        EXPECT_EQ(t.skybox(), nullptr);
    }
    // The same handle now gets its pixels, with shade 30 = 10 * 3 like its siblings, and the very
    // next frame must finish the sky.
    t.arrive(3, face(30));
    t.frame();
    ASSERT_TRUE(t.sky().done);
    const Skybox* skybox = t.skybox();
    ASSERT_NE(skybox, nullptr);
    EXPECT_EQ(skybox->brightness, 1000.0f);
    EXPECT_EQ(skybox->rotation, glm::quat(1, 0, 0, 0));
    ASSERT_TRUE(skybox->image);
    EXPECT_TRUE(skybox->image->is_valid());
    // The assembled pixels are not needed in main memory once they are uploaded, so the image must
    // not ask to keep them.
    EXPECT_FALSE(skybox->image->keep_data_after_upload);
    // The faces stay requested and loaded.
    EXPECT_EQ(t.sky().faces, t.faces);
    for (const auto& f : t.faces) EXPECT_TRUE(f.is_loaded());
}

TEST(Skybox, SixFacesOf512Squared) {
    ScopedEnv env("PELMORA_SKY_BRIGHT", "500");
    SkyApp t;
    for (std::size_t layer = 0; layer < 6; ++layer) t.arrive(layer, face(static_cast<std::uint8_t>(40 * layer), 512));
    t.frame();
    const Skybox* skybox = t.skybox();
    ASSERT_NE(skybox, nullptr);
    EXPECT_EQ(skybox->brightness, 500.0f);
    const Image& cube = *skybox->image;
    EXPECT_EQ(cube.size, glm::uvec2(512, 512));
    EXPECT_EQ(cube.array_layers, 6u);
    EXPECT_EQ(cube.view_dimension, ImageViewDimension::Cube);
    EXPECT_EQ(cube.format, ImageFormat::Rgba8Srgb);
    EXPECT_EQ(cube.sampler, ImageSampler{});
    // 512 * 512 pixels * 4 bytes * 6 layers = 6,291,456 bytes.
    ASSERT_EQ(cube.data.size(), 6'291'456u);
    for (std::size_t layer = 0; layer < 6; ++layer) {
        const std::size_t at = layer * 512 * 512 * 4;
        EXPECT_EQ(cube.data[at], 40 * layer) << "layer " << layer;
        // Three bytes before the end of a layer is the green of its last pixel, hence the + 1.
        // Together with the first byte this catches layers that are shifted or out of order.
        EXPECT_EQ(cube.data[at + 512 * 512 * 4 - 3], 40 * layer + 1) << "layer " << layer;
    }
}

TEST(Skybox, FacesThatDoNotFitGiveOneWarningAndNoSky) {
    const struct {
        const char* what;
        std::size_t layer;
        Image odd;
        const char* named;
    } cases[] = {
        {"a smaller face", 2, face(0, 4), "py 4x4"},
        {"a linear face", 0, face(0, 8, 0, ImageFormat::Rgba8Linear), "px 8x8 linear"},
        {"the last face smaller", 5, face(0, 4), "nz 4x4"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testing_support::LogCapture log("%l|%v");
        SkyApp t;
        for (std::size_t layer = 0; layer < 6; ++layer) t.arrive(layer, layer == c.layer ? c.odd : face(50));
        t.frame();
        // A second frame would repeat the warning if the failed attempt did not also set `done`.
        t.frame();
        EXPECT_TRUE(t.sky().done);
        EXPECT_EQ(t.skybox(), nullptr);
        const auto warned = warnings(log);
        ASSERT_EQ(warned.size(), 1u);
        EXPECT_NE(warned[0].find(c.named), std::string::npos) << warned[0];
        // The message has to name px in each case, also when another face is the odd one.
        EXPECT_NE(warned[0].find("px"), std::string::npos) << warned[0];
    }

    // Six faces alike, but not square.
    testing_support::LogCapture log("%l|%v");
    SkyApp t;
    // These faces agree with each other, so only the check for squareness can refuse them: a cube
    // map needs faces as wide as they are high.
    for (std::size_t layer = 0; layer < 6; ++layer) t.arrive(layer, face(50, 8, 4));
    t.frame();
    EXPECT_TRUE(t.sky().done);
    EXPECT_EQ(t.skybox(), nullptr);
    EXPECT_EQ(warnings(log).size(), 1u);
}

TEST(Skybox, NoSkyWithoutExactlyOneGameCamera) {
    for (const int cameras : {0, 2}) {
        SkyApp t;
        World& w = t.app.world();
        if (cameras == 0) w.despawn(t.camera());
        // With a second camera there is no single one to choose, so neither may get a sky. The
        // attempt still counts as done, just as it does with no camera.
        if (cameras == 2) w.spawn(world::camera::GameCamera{}, Camera{});
        for (std::size_t layer = 0; layer < 6; ++layer) t.arrive(layer, face(70));
        t.frame();
        EXPECT_TRUE(t.sky().done) << cameras;
        for (Entity e : w.query<Entity>(With<world::camera::GameCamera>{})) EXPECT_FALSE(w.has<Skybox>(e)) << cameras;
    }
}
