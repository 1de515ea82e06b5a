/*
 * Builds the asset path of an item icon from its bare name.
 */
#include "theme.hpp"

#include <fmt/format.h>

namespace theme {

std::string item_icon_path(std::string_view icon) { return fmt::format("textures/items/{}.png", icon); }

}  // namespace theme
