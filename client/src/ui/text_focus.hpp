// The text field that receives typed keys; none by default.
#pragma once

#include <optional>

#include "engine/ecs/entity.hpp"

struct TextFocus {
    std::optional<engine::Entity> field;
    friend bool operator==(const TextFocus&, const TextFocus&) = default;
};
