/*
 * Tests an ability's mask bit, range-checking first so the shift stays below 32.
 */
#include "abilities.hpp"

namespace abilities {

bool uses_cast_gesture(AbilityId id) {
    const auto i = static_cast<std::uint32_t>(id);
    return i < ABILITY_COUNT && ((CAST_GESTURE_MASK >> i) & 1u) != 0;
}

}  // namespace abilities
