#include <gtest/gtest.h>

#include <algorithm>
#include <random>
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

namespace {

// What a walk over every hierarchy gives one entity: its world matrix and
// visibility, an entity without Transform or Visibility passing its parent's on.
struct Full {
    glm::mat4 matrix{1.0f};
    bool visible = true;
};

Full full_walk(const World& w, Entity e) {
    const Entity p = w.parent_of(e);
    Full f = p.is_null() ? Full{} : full_walk(w, p);
    if (const Transform* t = w.get<Transform>(e)) f.matrix = f.matrix * t->compute_matrix();
    if (const Visibility* v = w.get<Visibility>(e); v != nullptr && *v != Visibility::Inherited)
        f.visible = *v == Visibility::Visible;
    return f;
}

}  // namespace

// Random edits between frames: moves, equal rewrites, re-parenting (also of
// whole subtrees), detaching, despawning, new entities, components removed
// and restored, world values written by someone else. After every frame each
// entity holds what a full recomputation gives, and only changed values were
// written. With a single edit a frame, the propagation's copy of the
// hierarchy from the frame before meets each kind of edit on its own.
TEST(Hierarchy, ChangeDrivenPropagationMatchesAFullWalkAfterRandomEdits) {
    for (const int edits : {12, 1})
    for (const unsigned seed : {57u, 58u, 59u, 60u, 61u, 62u, 63u, 64u}) {
        SCOPED_TRACE(seed);
        SCOPED_TRACE(edits);
        World w;
        std::mt19937 rng(seed);
        auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
        auto unit = [&] { return std::uniform_real_distribution<float>(-1.0f, 1.0f)(rng); };
        auto random_transform = [&] {
            Transform t = Transform::from_xyz(3 * unit(), 3 * unit(), 3 * unit());
            t.rotation = glm::normalize(glm::quat(1.0f + unit(), unit(), unit(), unit()));
            t.scale = glm::vec3(1.0f + 0.5f * unit());
            return t;
        };
        std::vector<Entity> all;
        auto spawn_one = [&] {
            const Entity e = pick(8) == 0 ? w.spawn(Marker{}) : w.spawn(random_transform());
            if (pick(4) != 0) w.insert(e, Visibility{static_cast<unsigned char>(pick(3))});
            if (!all.empty() && pick(5) != 0) w.add_child(all[static_cast<std::size_t>(pick(static_cast<int>(all.size())))], e);
            all.push_back(e);
        };
        for (int i = 0; i < 200; ++i) spawn_one();

        Tick transforms_run = 0, visibility_run = 0;
        for (int frame = 0; frame < 60; ++frame) {
            const bool direct = frame % 7 == 3;  // called outside systems, trackers cleared in between
            std::erase_if(all, [&](Entity e) { return !w.alive(e); });
            for (int edit = 0; edit < edits && !all.empty(); ++edit) {
                const Entity e = all[static_cast<std::size_t>(pick(static_cast<int>(all.size())))];
                const Entity other = all[static_cast<std::size_t>(pick(static_cast<int>(all.size())))];
                switch (pick(12)) {
                    case 0: case 1: case 2:
                        if (auto t = w.get_mut<Transform>(e)) *t = random_transform();
                        break;
                    case 3:
                        if (auto t = w.get_mut<Transform>(e)) (void)t.get_mut();  // marked, value kept
                        break;
                    case 4:
                        w.add_child(other, e);  // refused when it would make a cycle
                        break;
                    case 5:
                        w.remove_parent(e);
                        break;
                    case 6:
                        if (pick(3) == 0) w.despawn(e);
                        break;
                    case 7:
                        spawn_one();
                        break;
                    case 8:
                        if (!w.has<Transform>(e))
                            w.insert(e, random_transform());
                        else if (pick(2) == 0)
                            w.remove<Transform>(e);
                        else
                            w.remove<Transform, GlobalTransform>(e);  // no stored value left behind either
                        break;
                    case 9:
                        if (auto g = w.get_mut<GlobalTransform>(e)) g->matrix[3].x += 1.0f;
                        if (auto v = w.get_mut<InheritedVisibility>(e)) v->visible = !v->visible;
                        break;
                    case 10:
                        w.insert(e, Visibility{static_cast<unsigned char>(pick(3))});
                        break;
                    case 11:
                        if (w.has<Visibility>(e)) w.remove<Visibility>(e);
                        break;
                }
            }
            // Every other frame a few subtrees are held: their insides may
            // keep old values, everything else may not, and the next frame
            // (nothing held) remakes them whatever happened inside meanwhile.
            std::vector<Entity> held;
            if (frame % 2 == 1)
                for (int h = 0; h < 4 && !all.empty(); ++h)
                    held.push_back(all[static_cast<std::size_t>(pick(static_cast<int>(all.size())))]);
            auto hold = [&] { w.init_resource<TransformHold>().entities = held; };
            auto below = [&](Entity e, auto&& is_top) {
                for (Entity a = w.parent_of(e); !a.is_null(); a = w.parent_of(a))
                    if (is_top(a)) return true;
                return false;
            };
            auto is_held = [&](Entity a) { return std::find(held.begin(), held.end(), a) != held.end(); };
            hold();
            if (direct) {
                w.clear_trackers();
                propagate_transforms(w);
                propagate_visibility(w);
            } else {
                w.run_system(transforms_run, propagate_transforms);
                w.run_system(visibility_run, propagate_visibility);
            }
            // A held subtree (not inside another) made on demand is exact at once.
            Entity remade = Entity::null();
            for (Entity h : held)
                if (w.alive(h) && !below(h, is_held)) remade = h;
            if (!remade.is_null()) propagate_subtree(w, remade);
            for (Entity e : all) {
                if (!w.alive(e)) continue;
                const Full expected = full_walk(w, e);
                const GlobalTransform* g = w.get<GlobalTransform>(e);
                const bool may_be_old = below(e, is_held) && !below(e, [&](Entity a) { return a == remade; });
                if (g != nullptr && w.has<Transform>(e) && !may_be_old) {
                    ASSERT_EQ(g->matrix, expected.matrix) << "frame " << frame << ", entity " << e.index;
                }
                const InheritedVisibility* v = w.get<InheritedVisibility>(e);
                if (v != nullptr && w.has<Visibility>(e)) {
                    ASSERT_EQ(v->visible, expected.visible) << "frame " << frame << ", entity " << e.index;
                }
            }
            w.clear_trackers();
            // A frame with no edits writes nothing (what was held stays held).
            hold();
            w.run_system(transforms_run, [&](World& world) {
                propagate_transforms(world);
                propagate_visibility(world);
            });
            EXPECT_EQ(w.query<Entity>(Changed<GlobalTransform>{}).count(), 0u) << frame;
            EXPECT_EQ(w.query<Entity>(Changed<InheritedVisibility>{}).count(), 0u) << frame;
            w.clear_trackers();
        }
    }
}

// Long chains beside each other, deeper than a propagation keeps room for at
// first, with one link edited between frames: at the top, in the middle, at
// the bottom, a link without a Transform, a link hidden, and a world value
// written by someone else. Each frame every link holds what a full walk
// gives, and only the links below the edit were written (the other chain not
// at all).
TEST(Hierarchy, DeepChainsRemakeExactlyWhatIsBelowAnEdit) {
    constexpr int kDepth = 150;
    struct Case {
        const char* what;
        int link;
        int kind;  // 0: move, 1: Transform removed, 2: hidden, 3: world value overwritten
        std::size_t transforms_written, visibilities_written;
    };
    const std::vector<Case> cases = {
        {"top moved", 0, 0, kDepth, 0},           {"middle moved", 75, 0, kDepth - 75, 0},
        {"bottom moved", kDepth - 1, 0, 1, 0},    {"middle without its Transform", 75, 1, kDepth - 76, 0},
        {"middle hidden", 75, 2, 0, kDepth - 75}, {"middle world value overwritten", 75, 3, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        World w;
        std::vector<Entity> chain[2];
        for (auto& links : chain) {
            for (int i = 0; i < kDepth; ++i) {
                Transform t = Transform::from_xyz(0.5f, 0.25f * static_cast<float>(i % 3), -1.0f);
                t.rotation = glm::angleAxis(0.01f * static_cast<float>(i + 1), glm::normalize(glm::vec3(1, 2, 3)));
                links.push_back(w.spawn(t, Visibility::Inherited));
                if (i > 0) w.add_child(links[static_cast<std::size_t>(i - 1)], links.back());
            }
        }
        Tick transforms_run = 0, visibility_run = 0;
        const auto frame = [&] {
            w.run_system(transforms_run, propagate_transforms);
            w.run_system(visibility_run, propagate_visibility);
        };
        frame();
        w.clear_trackers();
        const Entity e = chain[0][static_cast<std::size_t>(c.link)];
        switch (c.kind) {
            case 0:
                w.get_mut<Transform>(e)->translation.x += 2.0f;
                break;
            case 1:
                w.remove<Transform, GlobalTransform>(e);
                break;
            case 2:
                *w.get_mut<Visibility>(e) = Visibility::Hidden;
                break;
            case 3:
                w.get_mut<GlobalTransform>(e)->matrix[3].y += 7.0f;
                break;
        }
        frame();
        EXPECT_EQ(w.query<Entity>(Changed<GlobalTransform>{}).count(), c.transforms_written);
        EXPECT_EQ(w.query<Entity>(Changed<InheritedVisibility>{}).count(), c.visibilities_written);
        for (const auto& links : chain)
            for (Entity l : links) {
                const Full expected = full_walk(w, l);
                if (const GlobalTransform* g = w.get<GlobalTransform>(l)) {
                    ASSERT_EQ(g->matrix, expected.matrix) << l.index;
                }
                ASSERT_EQ(w.get<InheritedVisibility>(l)->get(), expected.visible) << l.index;
            }
    }
}

namespace {

// Rigs as the game has them (a root, a chain of bones with a branch, gear on
// a bone), a scene tree larger than a rig, and the edits a game makes to
// them between frames. Every frame all bones turn a little and, when
// `moving`, the roots move.
struct RigWorld {
    World w;
    Tick run = 0;
    std::vector<Entity> rigs;
    std::vector<std::vector<Entity>> bones;  // per rig
    Entity scene, text, gear;
    int frame_no = 0;

    RigWorld() {
        for (int r = 0; r < 4; ++r) spawn_rig(static_cast<float>(3 * r));
        scene = w.spawn(Transform::from_xyz(0, -1, 0));
        // More nodes than a rig's walk keeps room for.
        for (int i = 0; i < 2100; ++i) w.add_child(scene, w.spawn(Transform::from_xyz(0.01f * static_cast<float>(i), 0, 0)));
    }
    void spawn_rig(float x) {
        rigs.push_back(w.spawn(Transform::from_xyz(x, 0, 0)));
        bones.emplace_back();
        Entity up = rigs.back();
        for (int b = 0; b < 8; ++b) {
            const Entity bone = w.spawn(Transform::from_xyz(0, 0.5f, 0));
            w.add_child(b == 6 ? bones.back()[2] : up, bone);  // the seventh branches off the third
            bones.back().push_back(bone);
            up = bone;
        }
    }
    // A held rig is not posed (what is posed inside is walked regardless).
    void animate(bool moving, int held_rig) {
        ++frame_no;
        const float a = 0.05f * static_cast<float>(frame_no);
        for (std::size_t k = 0; k < bones.size(); ++k)
            for (Entity b : bones[k])
                if (static_cast<int>(k) != held_rig)
                    if (auto t = w.get_mut<Transform>(b))
                        t->rotation = glm::angleAxis(a, glm::normalize(glm::vec3(1, 2, 3)));
        if (moving)
            for (Entity r : rigs)
                if (auto t = w.get_mut<Transform>(r)) t->translation.z += 0.1f;
    }
};

}  // namespace

// Edits of the forest interleaved with frames, each step once with the rigs
// standing and once with them moving: after every frame each world transform
// is what a full walk gives (below a held top: what it was), and exactly the
// values that differ from before the frame were written.
TEST(Hierarchy, ForestEditsBetweenFramesMatchAReferenceWalk) {
    struct Step {
        const char* what;
        void (*edit)(RigWorld&);
        int held_rig;  // the rig whose first bone is held this frame, or -1
    };
    const Step steps[] = {
        {"nothing", [](RigWorld&) {}, -1},
        {"floating text spawned", [](RigWorld& r) { r.text = r.w.spawn(Transform::from_xyz(1, 2, 3)); }, -1},
        {"floating text despawned", [](RigWorld& r) { r.w.despawn(r.text); }, -1},
        {"gear attached", [](RigWorld& r) {
             r.gear = r.w.spawn(Transform::from_xyz(0.2f, 0, 0));
             r.w.add_child(r.bones[0][4], r.gear);
         }, -1},
        {"gear moved to another rig", [](RigWorld& r) { r.w.add_child(r.bones[1][7], r.gear); }, -1},
        {"rig held", [](RigWorld&) {}, 2},
        {"rig held, its gear detached", [](RigWorld& r) { r.w.remove_parent(r.gear); }, 2},
        {"rig no longer held", [](RigWorld&) {}, -1},
        {"gear despawned, its index taken by new gear", [](RigWorld& r) {
             r.w.despawn(r.gear);
             r.gear = r.w.spawn(Transform::from_xyz(0, 0, 0.3f));
             r.w.add_child(r.bones[3][5], r.gear);
         }, -1},
        {"bone without its Transform", [](RigWorld& r) { r.w.remove<Transform>(r.bones[0][3]); }, -1},
        {"bone with its Transform again", [](RigWorld& r) { r.w.insert(r.bones[0][3], Transform::from_xyz(0, 1, 0)); }, -1},
        {"bone's world value written by someone else", [](RigWorld& r) {
             r.w.get_mut<GlobalTransform>(r.bones[1][2])->matrix[3].x += 5.0f;
         }, -1},
        {"rig put under another rig's bone", [](RigWorld& r) { r.w.add_child(r.bones[2][7], r.rigs[3]); }, -1},
        {"rig despawned with what hangs below", [](RigWorld& r) { r.w.despawn(r.rigs[2]); }, -1},
        {"scene moved", [](RigWorld& r) { r.w.get_mut<Transform>(r.scene)->translation.x += 1.0f; }, -1},
    };
    RigWorld r;
    r.w.run_system(r.run, propagate_transforms);
    for (const Step& step : steps)
        for (const bool moving : {false, true}) {
            SCOPED_TRACE(step.what);
            SCOPED_TRACE(moving ? "moving" : "standing");
            step.edit(r);
            r.animate(moving, step.held_rig);
            const Entity held = step.held_rig >= 0 && r.w.alive(r.rigs[static_cast<std::size_t>(step.held_rig)])
                                    ? r.bones[static_cast<std::size_t>(step.held_rig)][0]
                                    : Entity::null();
            if (!held.is_null()) r.w.init_resource<TransformHold>().entities = {held};
            r.w.clear_trackers();
            std::vector<std::pair<Entity, glm::mat4>> before;
            for (auto [e, g] : r.w.query<Entity, const GlobalTransform&>()) before.emplace_back(e, g.matrix);
            r.w.run_system(r.run, propagate_transforms);

            std::vector<Entity> differ, written;
            for (const auto& [e, m] : before)
                if (r.w.get<GlobalTransform>(e)->matrix != m) differ.push_back(e);
            for (Entity e : r.w.query<Entity>(Changed<GlobalTransform>{})) written.push_back(e);
            std::sort(differ.begin(), differ.end());
            std::sort(written.begin(), written.end());
            EXPECT_EQ(written, differ) << "written: exactly the values that changed";
            EXPECT_FALSE(differ.empty());
            const auto below_held = [&](Entity e) {
                for (Entity a = r.w.parent_of(e); !a.is_null(); a = r.w.parent_of(a))
                    if (a == held) return true;
                return false;
            };
            for (const auto& [e, m] : before) {
                if (!r.w.has<Transform>(e)) continue;
                const glm::mat4& now = r.w.get<GlobalTransform>(e)->matrix;
                if (below_held(e)) {
                    ASSERT_EQ(now, m) << "held: " << e.index;
                } else {
                    ASSERT_EQ(now, full_walk(r.w, e).matrix) << e.index;
                }
            }
        }
}

// Two ways a propagation could act on what the hierarchy held before: a
// Transform given back with its old value (its stale world value matches
// what it makes, yet what hangs below was made without it meanwhile), and a
// held entity that has left the hierarchy (nothing it once was beside may be
// taken for it). Each frame every entity holds what a full walk gives.
TEST(Hierarchy, WhatLeftAndCameBackIsMadeAgain) {
    struct Case {
        const char* what;
        void (*before)(World&, Entity first, Entity root, Entity mid);  // between the first two frames
        void (*after)(World&, Entity first, Entity root, Entity mid);   // before the last
    };
    const Case cases[] = {
        {"a Transform given back unchanged",
         [](World& w, Entity, Entity, Entity mid) { w.remove<Transform>(mid); },
         [](World& w, Entity, Entity, Entity mid) { w.insert(mid, Transform::from_xyz(0, 1, 0)); }},
        {"a held entity out of the hierarchy",
         [](World& w, Entity first, Entity, Entity) { w.remove<Transform, GlobalTransform>(first); },
         [](World& w, Entity first, Entity root, Entity) {
             w.init_resource<TransformHold>().entities = {first};
             w.get_mut<Transform>(root)->translation.x += 1.0f;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        World w;
        const Entity first = w.spawn(Transform::from_xyz(5, 0, 0));  // first in the forest's order
        const Entity root = w.spawn(Transform::from_xyz(1, 2, 3));
        const Entity mid = w.spawn(Transform::from_xyz(0, 1, 0));
        const Entity leaf = w.spawn(Transform::from_xyz(0, 0, 1));
        w.add_child(root, mid);
        w.add_child(mid, leaf);
        Tick run = 0;
        const auto frame_matches = [&] {
            w.run_system(run, propagate_transforms);
            for (Entity e : {root, mid, leaf}) {
                if (w.has<Transform>(e)) {
                    ASSERT_EQ(w.get<GlobalTransform>(e)->matrix, full_walk(w, e).matrix) << e.index;
                }
            }
        };
        frame_matches();
        c.before(w, first, root, mid);
        frame_matches();
        c.after(w, first, root, mid);
        frame_matches();
    }
}
