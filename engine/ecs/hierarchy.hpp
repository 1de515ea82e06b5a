#pragma once
// Parent/child links. Both sides are kept consistent by the world, so they are
// read-only here: change them with World::add_child / remove_parent or the
// matching commands, never by inserting the components directly.

#include <algorithm>
#include <cstddef>
#include <span>
#include <vector>

#include "engine/ecs/entity.hpp"

namespace engine {

class World;

class Parent {
public:
    Entity get() const { return entity_; }
    friend bool operator==(const Parent&, const Parent&) = default;

private:
    friend class World;
    explicit Parent(Entity e) : entity_(e) {}
    Entity entity_;
};

// The children of an entity in the order they were added (later siblings last).
// An entity without children has no `Children` component.
class Children {
public:
    std::size_t size() const { return list_.size(); }
    bool empty() const { return list_.empty(); }
    Entity operator[](std::size_t i) const { return list_[i]; }
    auto begin() const { return list_.begin(); }
    auto end() const { return list_.end(); }
    std::span<const Entity> as_span() const { return list_; }
    bool contains(Entity e) const { return std::find(list_.begin(), list_.end(), e) != list_.end(); }
    friend bool operator==(const Children&, const Children&) = default;

private:
    friend class World;
    Children() = default;
    std::vector<Entity> list_;
};

}  // namespace engine
