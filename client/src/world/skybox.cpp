/*
 * Joins separately loaded face images into one cube image and puts it on the game camera.
 * SkyboxFaces carries the state: from_world requests the faces in SKY_FACES order, and
 * assemble_skybox checks them on each run until all are in memory, then copies their pixels in
 * that same order. Its done flag ends the work for good, whether the sky was switched off, refused
 * or built.
 */
#include "world/skybox.hpp"

#include <cstddef>
#include <utility>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "engine/asset/asset_server.hpp"
#include "engine/ecs/world.hpp"
#include "engine/platform/env.hpp"
#include "engine/platform/parse.hpp"
#include "engine/render/skybox.hpp"
#include "world/camera.hpp"

namespace world {

namespace {

const char* format_name(engine::ImageFormat f) { return f == engine::ImageFormat::Rgba8Srgb ? "sRGB" : "linear"; }

// Square, holding exactly its pixels, and of the last face's size and format:
// anything else would hand the renderer a cube its data does not fill.
bool faces_fit(const std::vector<const engine::Image*>& faces) {
    const engine::Image& last = *faces.back();
    for (const engine::Image* f : faces) {
        // Widened before multiplying, so large sizes do not overflow 32 bits. At four bytes a
        // pixel, a 1024 by 1024 face must hold 4194304 bytes.
        const std::size_t bytes = std::size_t{f->size.x} * f->size.y * 4;
        if (f->size != last.size || f->format != last.format || f->size.x != f->size.y || f->data.size() != bytes ||
            f->array_layers != 1)
            return false;
    }
    return true;
}

std::string describe(const std::vector<const engine::Image*>& faces) {
    std::string out;
    for (std::size_t i = 0; i < faces.size(); ++i) {
        if (i > 0) out += ", ";
        out +=
            fmt::format("{} {}x{} {}", SKY_FACES[i], faces[i]->size.x, faces[i]->size.y, format_name(faces[i]->format));
    }
    return out;
}

}  // namespace

std::string sky_face_path(std::string_view face) { return fmt::format("skybox/{}.png", face); }

// Only the exact text "0" disables the sky; an unset or empty variable leaves it on.
bool sky_enabled(const std::optional<std::string>& value) { return !value || *value != "0"; }

float sky_brightness(const std::optional<std::string>& value) {
    if (!value) return DEFAULT_SKY_BRIGHTNESS;
    // Text that does not parse gives the default brightness, just as an unset variable does.
    return engine::parse_f32(*value).value_or(DEFAULT_SKY_BRIGHTNESS);
}

SkyboxFaces SkyboxFaces::from_world(engine::World& world) {
    SkyboxFaces s;
    if (!sky_enabled(engine::env_var("PELMORA_SKY"))) {
        // With done set and no faces requested, assemble_skybox returns at once.
        s.done = true;
        return s;
    }
    auto server = world.get_resource_mut<engine::AssetServer>();
    for (const char* face : SKY_FACES)
        s.faces.push_back(server ? server.bypass_change_detection().load<engine::Image>(sky_face_path(face))
                                 : engine::Handle<engine::Image>{});
    return s;
}

void assemble_skybox(engine::World& world) {
    auto sky = world.get_resource_mut<SkyboxFaces>();
    if (!sky || sky.get().done) return;

    // Every face loaded, with its pixels still in memory; otherwise next frame.
    std::vector<const engine::Image*> faces;
    for (const auto& h : sky.get().faces) {
        const engine::Image* image = h.get().get();
        if (image == nullptr || image->data.empty()) return;
        faces.push_back(image);
    }
    // Must come before faces_fit, which takes the last face and so needs a non-empty list, and
    // before describe, which indexes SKY_FACES by position.
    if (faces.size() != SKY_FACES.size()) return;

    if (!faces_fit(faces)) {
        spdlog::warn("sky faces differ in size or format, or are not square ({}); no sky", describe(faces));
        sky->done = true;
        return;
    }
    std::vector<std::uint8_t> pixels;
    // The exact total, because faces_fit has established that all faces hold the same number of
    // bytes.
    pixels.reserve(faces.back()->data.size() * faces.size());
    for (const engine::Image* f : faces) pixels.insert(pixels.end(), f->data.begin(), f->data.end());
    engine::Image cube = engine::Image::cube(faces.back()->size, std::move(pixels), faces.back()->format);
    // Only the renderer needs the pixels: it drops them once they are uploaded.
    cube.keep_data_after_upload = false;
    auto image = world.resource_mut<engine::Assets<engine::Image>>().add(std::move(cube));

    std::vector<engine::Entity> cameras;
    for (engine::Entity e : world.query<engine::Entity>(engine::With<camera::GameCamera>{})) cameras.push_back(e);
    // The sky is attached only when the choice of camera is unambiguous; with none or several, no
    // camera receives it.
    if (cameras.size() == 1) {
        engine::Skybox skybox;
        skybox.image = image.get();
        skybox.brightness = sky_brightness(engine::env_var("PELMORA_SKY_BRIGHT"));
        world.commands().entity(cameras[0]).insert(std::move(skybox));
    }
    // Set whether or not a camera took the sky, so the pixels are joined and the image added only
    // once.
    sky->done = true;
}

}  // namespace world
