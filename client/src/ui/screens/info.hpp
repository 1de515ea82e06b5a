// The information screen's pieces that other screens share: the square image
// a menu preview's camera draws into.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/render/image.hpp"

namespace info {

// A new `size` x `size` image that a camera can draw into and a UI image node
// can show; transparent black until the first frame is drawn into it.
std::shared_ptr<engine::Image> render_target(std::uint32_t size);

}  // namespace info
