#include "engine/ecs/components.hpp"

#include <cmath>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "engine/ecs/world.hpp"

namespace engine {

Transform Transform::from_matrix(const glm::mat4& m) {
    Transform t;
    t.translation = glm::vec3(m[3]);
    glm::vec3 c0(m[0]), c1(m[1]), c2(m[2]);
    t.scale = {glm::length(c0), glm::length(c1), glm::length(c2)};
    // A mirrored basis keeps its handedness in the scale's x sign.
    if (glm::dot(glm::cross(c0, c1), c2) < 0.0f) t.scale.x = -t.scale.x;
    if (t.scale.x != 0.0f) c0 /= t.scale.x;
    if (t.scale.y != 0.0f) c1 /= t.scale.y;
    if (t.scale.z != 0.0f) c2 /= t.scale.z;
    t.rotation = glm::normalize(glm::quat_cast(glm::mat3(c0, c1, c2)));
    return t;
}

glm::mat4 Transform::compute_matrix() const {
    glm::mat4 m = glm::mat4_cast(rotation);
    m[0] *= scale.x;
    m[1] *= scale.y;
    m[2] *= scale.z;
    m[3] = glm::vec4(translation, 1.0f);
    return m;
}

void Transform::look_at(glm::vec3 target, glm::vec3 up_hint) {
    const glm::vec3 dir = target - translation;
    if (glm::dot(dir, dir) < 1e-12f) return;
    const glm::vec3 back_axis = glm::normalize(-dir);
    glm::vec3 right_axis = glm::cross(up_hint, back_axis);
    if (glm::dot(right_axis, right_axis) < 1e-12f) {
        // Looking along the up hint: any perpendicular right axis will do.
        const glm::vec3 other = std::fabs(back_axis.x) < 0.9f ? glm::vec3(1, 0, 0) : glm::vec3(0, 0, 1);
        right_axis = glm::cross(other, back_axis);
    }
    right_axis = glm::normalize(right_axis);
    const glm::vec3 up_axis = glm::cross(back_axis, right_axis);
    rotation = glm::normalize(glm::quat_cast(glm::mat3(right_axis, up_axis, back_axis)));
}

Transform Transform::mul_transform(const Transform& child) const {
    Transform r;
    r.translation = transform_point(child.translation);
    r.rotation = glm::normalize(rotation * child.rotation);
    r.scale = scale * child.scale;
    return r;
}

namespace {

// Depth-first from each root, parents before children, with one explicit stack.
template <class State, class Visit>
void walk_hierarchy(World& world, std::vector<std::pair<Entity, State>>& stack, Visit&& visit) {
    while (!stack.empty()) {
        auto [e, inherited] = stack.back();
        stack.pop_back();
        const State mine = visit(e, inherited);
        const std::span<const Entity> kids = world.children_of(e);
        for (auto it = kids.rbegin(); it != kids.rend(); ++it) stack.emplace_back(*it, mine);
    }
}

}  // namespace

void propagate_transforms(World& world) {
    std::vector<Entity> roots;
    for (auto [e, t] : world.query<Entity, const Transform&>(Without<Parent>{})) {
        (void)t;
        roots.push_back(e);
    }
    // Roots without a Transform of their own still pass identity to their subtree.
    for (auto [e, c] : world.query<Entity, const Children&>(Without<Parent>{}, Without<Transform>{})) {
        (void)c;
        roots.push_back(e);
    }
    std::vector<std::pair<Entity, glm::mat4>> stack;
    for (Entity root : roots) {
        stack.emplace_back(root, glm::mat4(1.0f));
        walk_hierarchy(world, stack, [&](Entity e, const glm::mat4& parent) {
            const Transform* t = world.get<Transform>(e);
            if (t == nullptr) return parent;
            const glm::mat4 global = parent * t->compute_matrix();
            if (auto g = world.get_mut<GlobalTransform>(e)) g.set_if_neq(GlobalTransform(global));
            return global;
        });
    }
}

void propagate_visibility(World& world) {
    std::vector<Entity> roots;
    for (auto [e, v] : world.query<Entity, const Visibility&>(Without<Parent>{})) {
        (void)v;
        roots.push_back(e);
    }
    for (auto [e, c] : world.query<Entity, const Children&>(Without<Parent>{}, Without<Visibility>{})) {
        (void)c;
        roots.push_back(e);
    }
    std::vector<std::pair<Entity, bool>> stack;
    for (Entity root : roots) {
        stack.emplace_back(root, true);
        walk_hierarchy(world, stack, [&](Entity e, bool parent_visible) {
            const Visibility* v = world.get<Visibility>(e);
            if (v == nullptr) return parent_visible;
            bool visible = parent_visible;
            if (*v == Visibility::Hidden) visible = false;
            if (*v == Visibility::Visible) visible = true;
            if (auto iv = world.get_mut<InheritedVisibility>(e)) iv.set_if_neq(InheritedVisibility{visible});
            return visible;
        });
    }
}

}  // namespace engine
