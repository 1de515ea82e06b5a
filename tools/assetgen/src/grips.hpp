#pragma once
// The default grips and mount rows the game hangs item models on. Models are
// authored in model space and stored through the inverse of their grip, so
// each piece lands where it was drawn.
#include <array>

#include "rig.hpp"

namespace assetgen {

struct Grip {
    J bone;
    vec3 t;
    vec3 r;  // Euler X, Y, Z; matrix Rx·Ry·Rz
    float s;
};

mat4 grip_matrix(const Grip& g);

namespace grip {
extern const Grip sword, dagger, staff, axe, pickaxe, shield;
}

// Worn-item mount rows, in table order.
extern const std::array<Grip, 16> kMounts;

// Model space → file space of a piece hung on g (bind pose of the shared rig).
mat4 store_through(const Grip& g);

}  // namespace assetgen
