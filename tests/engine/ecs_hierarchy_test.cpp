#include <gtest/gtest.h>

#include <vector>

#include <glm/gtc/constants.hpp>

#include "engine/ecs/components.hpp"
#include "engine/ecs/world.hpp"

using namespace engine;

namespace {

struct Marker {};

std::vector<Entity> kids(const World& w, Entity e) {
    auto s = w.children_of(e);
    return {s.begin(), s.end()};
}

void expect_near(glm::vec3 a, glm::vec3 b) {
    EXPECT_NEAR(a.x, b.x, 1e-4f);
    EXPECT_NEAR(a.y, b.y, 1e-4f);
    EXPECT_NEAR(a.z, b.z, 1e-4f);
}

}  // namespace

TEST(Hierarchy, DespawnIsRecursiveAndUnlinksFromTheParent) {
    World w;
    const Entity root = w.spawn(Marker{});
    const Entity a = w.spawn(Marker{});
    const Entity a1 = w.spawn(Marker{});
    const Entity a2 = w.spawn(Marker{});
    const Entity a2x = w.spawn(Marker{});
    const Entity b = w.spawn(Marker{});
    ASSERT_TRUE(w.add_child(root, a));
    ASSERT_TRUE(w.add_child(a, a1));
    ASSERT_TRUE(w.add_child(a, a2));
    ASSERT_TRUE(w.add_child(a2, a2x));
    ASSERT_TRUE(w.add_child(root, b));

    ASSERT_TRUE(w.despawn(a));
    for (Entity gone : {a, a1, a2, a2x}) EXPECT_FALSE(w.alive(gone)) << to_string(gone);
    EXPECT_TRUE(w.alive(root));
    EXPECT_TRUE(w.alive(b));
    EXPECT_EQ(kids(w, root), std::vector<Entity>{b});
    EXPECT_EQ(w.query<Entity>(With<Marker>{}).count(), 2u);

    w.despawn_descendants(root);
    EXPECT_TRUE(w.alive(root));
    EXPECT_FALSE(w.alive(b));
    EXPECT_FALSE(w.has<Children>(root)) << "an entity without children has no Children";
}

TEST(Hierarchy, ReparentingKeepsBothSidesConsistent) {
    World w;
    const Entity p1 = w.spawn_empty();
    const Entity p2 = w.spawn_empty();
    const Entity c1 = w.spawn_empty();
    const Entity c2 = w.spawn_empty();
    w.add_child(p1, c1);
    w.add_child(p1, c2);
    EXPECT_EQ(kids(w, p1), (std::vector<Entity>{c1, c2})) << "children keep insertion order";

    w.add_child(p2, c1);
    EXPECT_EQ(kids(w, p1), std::vector<Entity>{c2});
    EXPECT_EQ(kids(w, p2), std::vector<Entity>{c1});
    EXPECT_EQ(w.parent_of(c1), p2);

    EXPECT_TRUE(w.remove_parent(c2));
    EXPECT_TRUE(w.parent_of(c2).is_null());
    EXPECT_FALSE(w.has<Children>(p1));
    EXPECT_FALSE(w.remove_parent(c2));

    // Refusals: self, ancestor (would form a cycle), gone entities.
    const Entity gc = w.spawn_empty();
    w.add_child(c1, gc);
    EXPECT_FALSE(w.add_child(c1, c1));
    EXPECT_FALSE(w.add_child(gc, p2)) << "p2 is an ancestor of gc";
    w.despawn(c2);
    EXPECT_FALSE(w.add_child(p1, c2));
    EXPECT_EQ(w.parent_of(p2), Entity::null());
}

TEST(Transforms, PropagationComposesParentsFirstAndWritesOnlyChanges) {
    World w;
    const Entity root =
        w.spawn(Transform::from_xyz(10, 0, 0).with_rotation(glm::angleAxis(glm::half_pi<float>(), glm::vec3(0, 1, 0))));
    const Entity child = w.spawn(Transform::from_xyz(0, 0, -2).with_scale(glm::vec3(2)));
    const Entity plain = w.spawn(Marker{});  // no Transform: passes its parent's through
    const Entity grandchild = w.spawn(Transform::from_xyz(1, 0, 0));
    w.add_child(root, child);
    w.add_child(child, plain);
    w.add_child(plain, grandchild);

    // A GlobalTransform comes with the Transform; before propagation it is the local one.
    ASSERT_TRUE(w.has<GlobalTransform>(child));
    expect_near(w.get<GlobalTransform>(root)->translation(), {10, 0, 0});

    propagate_transforms(w);
    // The root turns -z into -x: the child sits 2 units along -x from the root.
    expect_near(w.get<GlobalTransform>(child)->translation(), {8, 0, 0});
    // One unit along the child's x (scaled 2, turned to -z) from the child.
    expect_near(w.get<GlobalTransform>(grandchild)->translation(), {8, 0, -2});
    const Transform decomposed = w.get<GlobalTransform>(grandchild)->compute_transform();
    expect_near(decomposed.scale, {2, 2, 2});

    w.clear_trackers();
    propagate_transforms(w);
    EXPECT_EQ(w.query<Entity>(Changed<GlobalTransform>{}).count(), 0u)
        << "unchanged world transforms are not rewritten";

    w.get_mut<Transform>(root)->translation.y = 5;
    propagate_transforms(w);
    expect_near(w.get<GlobalTransform>(grandchild)->translation(), {8, 5, -2});
    EXPECT_EQ(w.query<Entity>(Changed<GlobalTransform>{}).count(), 3u);
}

TEST(Transforms, LookAtAndHelpers) {
    Transform t = Transform::from_xyz(0, 0, 0).looking_at({0, 0, 5});
    expect_near(t.forward(), {0, 0, 1});
    expect_near(t.up(), {0, 1, 0});
    t = Transform::from_xyz(0, 0, 0).looking_at({0, -3, 0});  // straight down the up hint
    expect_near(t.forward(), {0, -1, 0});
    const Transform same = Transform::from_xyz(1, 2, 3).looking_at({1, 2, 3});
    EXPECT_EQ(same.rotation, glm::quat(1, 0, 0, 0));

    const Transform parent = Transform::from_xyz(1, 0, 0).with_scale(glm::vec3(3));
    const Transform child = Transform::from_xyz(0, 1, 0);
    expect_near(parent.mul_transform(child).translation, {1, 3, 0});
    const Transform back = Transform::from_matrix(parent.compute_matrix());
    expect_near(back.translation, parent.translation);
    expect_near(back.scale, parent.scale);
}

TEST(Visibility, ThreeValuesPropagateThroughTheHierarchy) {
    struct Case {
        Visibility root, mid, leaf;
        bool mid_visible, leaf_visible;
    };
    const Case cases[] = {
        {Visibility::Inherited, Visibility::Inherited, Visibility::Inherited, true, true},
        {Visibility::Hidden, Visibility::Inherited, Visibility::Inherited, false, false},
        {Visibility::Hidden, Visibility::Visible, Visibility::Inherited, true, true},  // visible ignores the parent
        {Visibility::Visible, Visibility::Hidden, Visibility::Inherited, false, false},
        {Visibility::Inherited, Visibility::Hidden, Visibility::Visible, false, true},
    };
    for (const Case& c : cases) {
        World w;
        const Entity root = w.spawn(c.root);
        const Entity mid = w.spawn(c.mid);
        const Entity gap = w.spawn(Marker{});  // no Visibility: inherits through
        const Entity leaf = w.spawn(c.leaf);
        w.add_child(root, mid);
        w.add_child(mid, gap);
        w.add_child(gap, leaf);
        propagate_visibility(w);
        EXPECT_EQ(w.get<InheritedVisibility>(mid)->get(), c.mid_visible);
        EXPECT_EQ(w.get<InheritedVisibility>(leaf)->get(), c.leaf_visible);
    }
}
