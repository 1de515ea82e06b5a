// A small synthetic map for the terrain and prop tests: tile kinds, corner
// heights and props that a test sets one by one.
#pragma once

#include <cstdint>
#include <vector>

#include "map.hpp"
#include "world/terrain.hpp"

namespace fixture {

// A w × h map: every tile `fill` without a prop, every corner at `height`.
struct Grid {
    std::int32_t w, h;
    std::vector<map::TileKind> kinds;
    std::vector<float> heights;
    std::vector<std::uint8_t> props;

    Grid(std::int32_t w_, std::int32_t h_, map::TileKind fill = map::TileKind::Grass, float height = 0.5f)
        : w(w_),
          h(h_),
          kinds(static_cast<std::size_t>(w_ * h_), fill),
          heights(static_cast<std::size_t>((w_ + 1) * (h_ + 1)), height),
          props(static_cast<std::size_t>(w_ * h_), map::NO_PROP) {}
    Grid& tile(std::int32_t x, std::int32_t z, map::TileKind k) {
        kinds[static_cast<std::size_t>(z * w + x)] = k;
        return *this;
    }
    Grid& corner(std::int32_t x, std::int32_t z, float v) {
        heights[static_cast<std::size_t>(z * (w + 1) + x)] = v;
        return *this;
    }
    Grid& prop(std::int32_t x, std::int32_t z, map::PropKind k) {
        props[static_cast<std::size_t>(z * w + x)] = static_cast<std::uint8_t>(k);
        return *this;
    }
    world::MapView view() const { return {w, h, kinds, heights, props}; }
};

}  // namespace fixture
