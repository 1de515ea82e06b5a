// The sky around the game camera: six face images from the asset directory,
// stacked once they have all loaded into one cube image and put on the
// single game camera, where it stays for the rest of the run.
//
// PELMORA_SKY "0" (exactly) switches the sky off; PELMORA_SKY_BRIGHT sets
// its brightness (1000 when unset or not a number).
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/asset/handle.hpp"
#include "engine/render/image.hpp"

namespace engine {
class World;
}

namespace world {

// The faces in layer order: +X, −X, +Y, −Y, +Z, −Z.
inline constexpr std::array<const char*, 6> SKY_FACES = {"px", "nx", "py", "ny", "pz", "nz"};
inline constexpr float DEFAULT_SKY_BRIGHTNESS = 1000.0f;

// "skybox/{face}.png".
std::string sky_face_path(std::string_view face);

struct SkyboxFaces {
    // The six face images in layer order; empty when the sky is off.
    std::vector<engine::Handle<engine::Image>> faces;
    // The sky has been assembled (or will never be: it is off, or its faces
    // do not fit together).
    bool done = false;

    // Requests the six faces from the world's asset server, unless
    // PELMORA_SKY is "0". Without an asset server the handles stay empty
    // and the sky never comes.
    static SkyboxFaces from_world(engine::World& world);
};

// Whether a PELMORA_SKY value leaves the sky on: anything but exactly "0",
// an empty value included.
bool sky_enabled(const std::optional<std::string>& value);

// A PELMORA_SKY_BRIGHT value read whole, without trimming; unset or not a
// number gives the default. Any number that reads is used as it is.
float sky_brightness(const std::optional<std::string>& value);

// Every frame until done: once every face is there with its pixels, one
// cube image of them (px first) goes on the single game camera. Faces that
// differ in size or format, or are not square, give one warning and no sky.
void assemble_skybox(engine::World& world);

}  // namespace world
