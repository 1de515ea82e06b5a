#pragma once
// A cube-map sky drawn behind everything a camera sees. Put Skybox on a
// camera entity.

#include "engine/render/image.hpp"

#include <glm/gtc/quaternion.hpp>

#include <memory>

namespace engine {

struct Skybox {
    // Six layers (+X, −X, +Y, −Y, +Z, −Z) of equal square size, viewed as a
    // cube (Image::cube). Looking along +X shows layer 0, and so on.
    std::shared_ptr<Image> image;
    // cd/m²: the sky's texels are multiplied by it, then by the exposure, so
    // 1000 shows them about as stored. A sky whose brightness is not finite
    // is not drawn.
    float brightness = 1000.0f;
    // Turns the sky in the world.
    glm::quat rotation{1.0f, 0.0f, 0.0f, 0.0f};
};

}  // namespace engine
