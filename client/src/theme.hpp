// Shared look of the client: asset paths of item icons.
#pragma once

#include <string>
#include <string_view>

namespace theme {

// "textures/items/{icon}.png"
std::string item_icon_path(std::string_view icon);

}  // namespace theme
