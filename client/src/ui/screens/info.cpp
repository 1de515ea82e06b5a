#include "ui/screens/info.hpp"

namespace info {

std::shared_ptr<engine::Image> render_target(std::uint32_t size) {
    return std::make_shared<engine::Image>(engine::Image::new_render_target({size, size}));
}

}  // namespace info
