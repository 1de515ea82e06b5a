#pragma once
// Built-in components: transforms, names and visibility, and the two
// propagation passes that derive world transforms and effective visibility
// from the hierarchy (run by TransformPlugin after Update).
//
// A Transform is local (relative to the parent); GlobalTransform is the world
// matrix from the last propagation. Inserting a Transform inserts a
// GlobalTransform, and inserting a Visibility an InheritedVisibility, when the
// entity lacks one. An entity without Transform passes its parent's world
// transform through to its children; likewise for Visibility.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

#include "engine/ecs/entity.hpp"

namespace engine {

class World;

struct Transform {
    glm::vec3 translation{0.0f, 0.0f, 0.0f};
    glm::quat rotation{1.0f, 0.0f, 0.0f, 0.0f};  // w, x, y, z: identity
    glm::vec3 scale{1.0f, 1.0f, 1.0f};

    static Transform from_xyz(float x, float y, float z) { return from_translation({x, y, z}); }
    static Transform from_translation(glm::vec3 t) {
        Transform r;
        r.translation = t;
        return r;
    }
    static Transform from_rotation(glm::quat q) {
        Transform r;
        r.rotation = q;
        return r;
    }
    static Transform from_scale(glm::vec3 s) {
        Transform r;
        r.scale = s;
        return r;
    }
    // Decomposes an affine matrix without shear.
    static Transform from_matrix(const glm::mat4& m);

    Transform with_translation(glm::vec3 t) const {
        Transform r = *this;
        r.translation = t;
        return r;
    }
    Transform with_rotation(glm::quat q) const {
        Transform r = *this;
        r.rotation = q;
        return r;
    }
    Transform with_scale(glm::vec3 s) const {
        Transform r = *this;
        r.scale = s;
        return r;
    }

    // translation * rotation * scale
    glm::mat4 compute_matrix() const;

    // Local axes in the parent's space; forward is -z.
    glm::vec3 forward() const { return rotation * glm::vec3(0.0f, 0.0f, -1.0f); }
    glm::vec3 back() const { return -forward(); }
    glm::vec3 right() const { return rotation * glm::vec3(1.0f, 0.0f, 0.0f); }
    glm::vec3 left() const { return -right(); }
    glm::vec3 up() const { return rotation * glm::vec3(0.0f, 1.0f, 0.0f); }
    glm::vec3 down() const { return -up(); }

    // Rotation about an axis of the parent's space (applied after the current one).
    void rotate(glm::quat q) { rotation = glm::normalize(q * rotation); }
    void rotate_axis(glm::vec3 axis, float radians) { rotate(glm::angleAxis(radians, glm::normalize(axis))); }
    void rotate_x(float radians) { rotate_axis({1.0f, 0.0f, 0.0f}, radians); }
    void rotate_y(float radians) { rotate_axis({0.0f, 1.0f, 0.0f}, radians); }
    void rotate_z(float radians) { rotate_axis({0.0f, 0.0f, 1.0f}, radians); }
    // Rotation about a local axis.
    void rotate_local(glm::quat q) { rotation = glm::normalize(rotation * q); }

    // Turns -z towards target with up as close to `up` as possible; no change
    // when target is at the translation.
    void look_at(glm::vec3 target, glm::vec3 up = {0.0f, 1.0f, 0.0f});
    Transform looking_at(glm::vec3 target, glm::vec3 up = {0.0f, 1.0f, 0.0f}) const {
        Transform r = *this;
        r.look_at(target, up);
        return r;
    }

    glm::vec3 transform_point(glm::vec3 p) const { return translation + rotation * (scale * p); }
    // this ∘ child: the child's transform expressed in this transform's parent space.
    Transform mul_transform(const Transform& child) const;

    friend bool operator==(const Transform&, const Transform&) = default;
};

struct GlobalTransform {
    glm::mat4 matrix{1.0f};

    GlobalTransform() = default;
    explicit GlobalTransform(const glm::mat4& m) : matrix(m) {}
    static GlobalTransform from(const Transform& t) { return GlobalTransform(t.compute_matrix()); }
    static GlobalTransform from_xyz(float x, float y, float z) { return from(Transform::from_xyz(x, y, z)); }

    glm::vec3 translation() const { return glm::vec3(matrix[3]); }
    const glm::mat4& compute_matrix() const { return matrix; }
    Transform compute_transform() const { return Transform::from_matrix(matrix); }
    glm::quat rotation() const { return compute_transform().rotation; }
    glm::vec3 scale() const { return compute_transform().scale; }

    glm::vec3 forward() const { return glm::normalize(glm::vec3(matrix * glm::vec4(0.0f, 0.0f, -1.0f, 0.0f))); }
    glm::vec3 right() const { return glm::normalize(glm::vec3(matrix * glm::vec4(1.0f, 0.0f, 0.0f, 0.0f))); }
    glm::vec3 up() const { return glm::normalize(glm::vec3(matrix * glm::vec4(0.0f, 1.0f, 0.0f, 0.0f))); }

    glm::vec3 transform_point(glm::vec3 p) const { return glm::vec3(matrix * glm::vec4(p, 1.0f)); }
    GlobalTransform mul_transform(const Transform& child) const {
        return GlobalTransform(matrix * child.compute_matrix());
    }

    friend bool operator==(const GlobalTransform&, const GlobalTransform&) = default;
};

struct Name {
    std::string value;

    Name() = default;
    explicit Name(std::string v) : value(std::move(v)) {}
    explicit Name(const char* v) : value(v) {}
    const std::string& as_str() const { return value; }

    friend bool operator==(const Name&, const Name&) = default;
    friend bool operator==(const Name& a, std::string_view b) { return a.value == b; }
};

// Inherited: as the parent (visible at the root). Hidden: hides the entity and
// every descendant that inherits. Visible: shown regardless of the parent.
enum class Visibility : unsigned char { Inherited, Hidden, Visible };

// Effective visibility from the last propagation.
struct InheritedVisibility {
    bool visible = true;
    bool get() const { return visible; }
    friend bool operator==(const InheritedVisibility&, const InheritedVisibility&) = default;
};

// Writes GlobalTransform of every entity with one, from the roots down; only
// changed values are written (so Changed<GlobalTransform> stays meaningful).
void propagate_transforms(World& world);

// Resource: subtrees the next propagate_transforms may leave as they are
// (rigs no camera sees). Below each listed entity, world transforms keep
// their values until a run walks the subtree again, which then remakes all
// of it; the listed entity itself is still made. A subtree with a change of
// its own inside (an entity or a parent new to it, a world value written) is
// walked regardless. Each run empties the list.
struct TransformHold {
    std::vector<Entity> entities;
};
// Makes the world transforms below `root` from root's own, now: for a held
// subtree that turns out to be needed this frame.
void propagate_subtree(World& world, Entity root);
// Writes InheritedVisibility likewise.
void propagate_visibility(World& world);

}  // namespace engine
