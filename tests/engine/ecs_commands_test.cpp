/*
 * Checks that edits queued on a World's command buffer stay pending until a flush and then run in
 * queue order. The flush comes either when run_system finishes its callback or from a direct
 * apply_commands call. Each test builds its own World, queues edits, flushes, and then reads the
 * World back, so the expectations depend on which side of the flush they stand.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/ecs/world.hpp"

using namespace engine;

namespace {

struct Pos {
    int x = 0;
};
struct Label {
    std::string text;
};
struct CommandCounter {
    int n = 0;
};

}  // namespace

TEST(Commands, DeferredUntilAppliedThenInQueueOrder) {
    World w;
    const Entity e = w.spawn(Pos{0});
    Tick last = 0;
    std::vector<std::string> trace;
    w.run_system(last, [&](World& world) {
        auto& cmds = world.commands();
        // The handle is returned at once, although the entity is not alive until the queue is
        // applied.
        const Entity made = cmds.spawn(Label{"new"}, Pos{5});
        cmds.entity(e).insert(Label{"first"});
        cmds.entity(e).insert(Label{"second"});  // later command wins
        cmds.entity(e).remove<Pos>();
        cmds.queue([&](World&) { trace.push_back("custom"); });
        cmds.insert_resource(CommandCounter{3});
        // Nothing has happened yet inside the system.
        EXPECT_FALSE(world.alive(made));
        EXPECT_FALSE(world.has<Label>(e));
        EXPECT_TRUE(world.has<Pos>(e));
        EXPECT_FALSE(world.contains_resource<CommandCounter>());
        EXPECT_EQ(world.query<const Label&>().count(), 0u);
        trace.push_back("system end");
    });
    // The custom command traces after the callback's last line, yet before run_system returns,
    // which places the flush between the two.
    EXPECT_EQ(trace, (std::vector<std::string>{"system end", "custom"}));
    EXPECT_EQ(w.get<Label>(e)->text, "second");
    EXPECT_FALSE(w.has<Pos>(e));
    EXPECT_EQ(w.resource<CommandCounter>().n, 3);
    // Both entities carry a Label by now, but e has lost its Pos, so the filter leaves one match
    // for single().
    auto made = w.query<Entity, const Label&>(With<Pos>{}).single();
    ASSERT_TRUE(made.has_value());
    EXPECT_EQ(std::get<1>(*made).text, "new");
    EXPECT_TRUE(w.commands().empty());
}

TEST(Commands, OnGoneEntitiesDoNothing) {
    World w;
    const Entity gone = w.spawn(Pos{1});
    const Entity parent = w.spawn(Pos{2});
    w.despawn(gone);
    const Entity reuse = w.spawn(Pos{3});  // takes gone's index
    // The rest of the test relies on this: with equal indices, a command that looked only at the
    // index would hit the live entity.
    ASSERT_EQ(reuse.index, gone.index);

    auto& cmds = w.commands();
    cmds.entity(gone).insert(Label{"x"});
    cmds.entity(gone).remove<Pos>();
    cmds.entity(gone).despawn();
    cmds.entity(gone).add_child(parent);
    cmds.entity(parent).add_child(gone);
    bool ran = false;
    cmds.entity(gone).queue([&](World&, Entity) { ran = true; });
    // Despawned earlier in the same queue: later commands on it are no-ops too.
    const Entity doomed = w.spawn(Pos{4});
    cmds.entity(doomed).despawn();
    cmds.entity(doomed).insert(Label{"late"});
    w.apply_commands();

    EXPECT_FALSE(ran);
    ASSERT_TRUE(w.alive(reuse));
    // Still 3, so neither the remove nor the despawn queued for the old handle reached the entity
    // now at that index.
    EXPECT_EQ(w.get<Pos>(reuse)->x, 3);
    EXPECT_FALSE(w.has<Label>(reuse));
    EXPECT_TRUE(w.children_of(parent).empty());
    EXPECT_TRUE(w.parent_of(parent).is_null());
    EXPECT_FALSE(w.alive(doomed));
    EXPECT_EQ(w.query<const Label&>().count(), 0u);
}

TEST(Commands, HierarchyBuildingAndRecursiveDespawn) {
    World w;
    auto& cmds = w.commands();
    Entity inner_child;
    const Entity root = cmds.spawn(Label{"root"}).with_children([&](ChildSpawner& c) {
        c.spawn(Label{"a"});
        c.spawn(Label{"b"}).with_children([&](ChildSpawner& cc) { inner_child = cc.spawn(Label{"b1"}); });
    });
    w.apply_commands();
    // Must hold before the children are indexed with 0 and 1 below.
    ASSERT_EQ(w.children_of(root).size(), 2u);
    EXPECT_EQ(w.get<Label>(w.children_of(root)[0])->text, "a");
    const Entity b = w.children_of(root)[1];
    EXPECT_EQ(w.parent_of(inner_child), b);

    // Spawn order of deferred spawns is queue order.
    std::vector<std::string> order;
    for (const Label& l : w.query<const Label&>()) order.push_back(l.text);
    EXPECT_EQ(order, (std::vector<std::string>{"root", "a", "b", "b1"}));

    // Only the root is named; its three descendants must go with it for the count to reach 0.
    cmds.entity(root).despawn();
    w.apply_commands();
    EXPECT_EQ(w.entity_count(), 0u);
    EXPECT_FALSE(w.alive(inner_child));
}

TEST(Commands, CommandsQueuedWhileApplyingRunInTheSameFlush) {
    World w;
    std::vector<int> seen;
    w.commands().queue([&](World& world) {
        seen.push_back(1);
        // Queued while the first command runs, so it lands behind the one that pushes 2, giving 1,
        // 2, 3.
        world.commands().queue([&](World&) { seen.push_back(3); });
    });
    w.commands().queue([&](World&) { seen.push_back(2); });
    w.apply_commands();
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 3}));
    EXPECT_TRUE(w.commands().empty());
}
