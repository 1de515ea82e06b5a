#pragma once
// The hash of maps keyed by std::string that are searched with a
// std::string_view, so a lookup builds no string:
//
//   std::unordered_map<std::string, int, engine::StringHash, std::equal_to<>> m;
//   m.find(std::string_view("key"));

#include <cstddef>
#include <functional>
#include <string_view>

namespace engine {

struct StringHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
};

}  // namespace engine
