#pragma once
#include <string>
#include <utility>
#include <vector>

#include "image.hpp"

namespace assetgen {
// Every PNG of the art set, keyed by path below the asset root.
std::vector<std::pair<std::string, Image>> build_images();
}  // namespace assetgen
