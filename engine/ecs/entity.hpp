#pragma once
// Entity ids: an index into the world's entity table plus a generation that
// changes every time the index is reused, so a stale id never names a new entity.

#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace engine {

struct Entity {
    static constexpr std::uint32_t kInvalidIndex = 0xFFFFFFFFu;

    std::uint32_t index = kInvalidIndex;
    std::uint32_t generation = 0;

    // The id that names no entity (a default-constructed Entity).
    static constexpr Entity null() { return Entity{}; }
    constexpr bool is_null() const { return index == kInvalidIndex; }
    constexpr std::uint64_t to_bits() const { return (static_cast<std::uint64_t>(generation) << 32) | index; }

    friend constexpr bool operator==(Entity, Entity) = default;
    friend constexpr auto operator<=>(Entity, Entity) = default;
};

// "12v3": index 12, generation 3; "null" for the null id.
std::string to_string(Entity e);

}  // namespace engine

template <>
struct std::hash<engine::Entity> {
    std::size_t operator()(engine::Entity e) const noexcept { return std::hash<std::uint64_t>{}(e.to_bits()); }
};
