// The administrator window's state and the parts of it that the HUD builds.
#pragma once

#include <cstdint>

namespace hud::admin {

// The "Admin" button of the HUD; shown only to administrators.
struct AdminOpenButton {};

// The administrator window's tabs.
struct AdminState {
    static constexpr std::uint8_t NONE_BUILT = 255;
    std::uint8_t tab = 0;
    std::uint8_t built_tab = NONE_BUILT;
    friend bool operator==(const AdminState&, const AdminState&) = default;
};

}  // namespace hud::admin
