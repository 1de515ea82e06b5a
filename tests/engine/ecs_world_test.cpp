#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/ecs/world.hpp"

using namespace engine;

namespace {

struct WorldPos {
    int x = 0;
    bool operator==(const WorldPos&) const = default;
};
struct Vel {
    int dx = 0;
    bool operator==(const Vel&) const = default;
};
struct Tag {};
struct Other {};
struct Score {
    int value = 0;
    bool operator==(const Score&) const = default;
};

std::vector<Entity> entities_with_pos(World& w) {
    std::vector<Entity> out;
    for (auto [e, p] : w.query<Entity, const WorldPos&>()) {
        (void)p;
        out.push_back(e);
    }
    return out;
}

}  // namespace

TEST(WorldEntities, StaleIdNeverReachesTheEntityThatReusesItsIndex) {
    World w;
    const Entity old = w.spawn(WorldPos{1});
    ASSERT_TRUE(w.despawn(old));
    const Entity fresh = w.spawn(WorldPos{2});
    ASSERT_EQ(fresh.index, old.index) << "the freed index is reused";
    EXPECT_NE(fresh.generation, old.generation);

    EXPECT_FALSE(w.alive(old));
    EXPECT_EQ(w.get<WorldPos>(old), nullptr);
    EXPECT_FALSE(w.get_mut<WorldPos>(old));
    EXPECT_FALSE(w.has<WorldPos>(old));
    EXPECT_FALSE(w.insert(old, Vel{5}));
    EXPECT_FALSE(w.remove<WorldPos>(old));
    EXPECT_FALSE(w.despawn(old));
    EXPECT_FALSE(w.add_child(old, fresh));
    EXPECT_FALSE(w.set_if_neq(old, WorldPos{9}));

    // The new entity is untouched by all of the above.
    ASSERT_TRUE(w.alive(fresh));
    EXPECT_EQ(w.get<WorldPos>(fresh)->x, 2);
    EXPECT_FALSE(w.has<Vel>(fresh));
    EXPECT_EQ(w.entity_count(), 1u);
}

TEST(WorldEntities, NullIdIsNeverAlive) {
    World w;
    w.spawn(WorldPos{});
    EXPECT_FALSE(w.alive(Entity::null()));
    EXPECT_EQ(w.get<WorldPos>(Entity::null()), nullptr);
    EXPECT_EQ(to_string(Entity::null()), "null");
    EXPECT_EQ(to_string(Entity{12, 3}), "12v3");
}

TEST(WorldComponents, InsertOverwriteRemoveTake) {
    World w;
    const Entity e = w.spawn(WorldPos{1}, std::tuple{Vel{2}, Tag{}});  // tuples unpack as bundles
    EXPECT_TRUE(w.has<Tag>(e));
    EXPECT_EQ(w.get<Vel>(e)->dx, 2);
    w.insert(e, WorldPos{7});
    EXPECT_EQ(w.get<WorldPos>(e)->x, 7);
    EXPECT_TRUE((w.remove<Tag, Other>(e))) << "true when any of them was present";
    EXPECT_FALSE(w.remove<Tag>(e));
    std::optional<Vel> v = w.take<Vel>(e);
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(v->dx, 2);
    EXPECT_FALSE(w.take<Vel>(e).has_value());
}

TEST(WorldComponents, RemovingReleasesOwnedValuesAtOnce) {
    World w;
    auto shared = std::make_shared<int>(1);
    struct Holder {
        std::shared_ptr<int> p;
    };
    const Entity e = w.spawn(Holder{shared});
    EXPECT_EQ(shared.use_count(), 2);
    w.remove<Holder>(e);
    EXPECT_EQ(shared.use_count(), 1);
    const Entity f = w.spawn(Holder{shared});
    w.despawn(f);
    EXPECT_EQ(shared.use_count(), 1);
}

TEST(WorldQueries, FiltersAndOptionalTerms) {
    World w;
    const Entity a = w.spawn(WorldPos{1}, Vel{10}, Tag{});
    const Entity b = w.spawn(WorldPos{2}, Vel{20});
    const Entity c = w.spawn(WorldPos{3}, Other{});
    const Entity d = w.spawn(Vel{40}, Tag{});

    struct Case {
        const char* what;
        std::vector<Entity> got;
        std::vector<Entity> want;
    };
    auto collect = [](auto&& q) {
        std::vector<Entity> out;
        for (auto item : q) {
            if constexpr (std::is_same_v<decltype(item), Entity>) {
                out.push_back(item);
            } else {
                out.push_back(std::get<0>(item));
            }
        }
        return out;
    };
    const std::vector<Case> cases = {
        {"pos and vel", collect(w.query<Entity, const WorldPos&, const Vel&>()), {a, b}},
        {"with tag", collect(w.query<Entity, const WorldPos&>(With<Tag>{})), {a}},
        {"without tag", collect(w.query<Entity, const WorldPos&>(Without<Tag>{})), {b, c}},
        {"without tag or other", collect(w.query<Entity, const WorldPos&>(Without<Tag, Other>{})), {b}},
        {"with tag and vel", collect(w.query<Entity>(With<Tag, Vel>{})), {a, d}},
        {"or", collect(w.query<Entity>(Or<With<Other>, With<Tag>>{})), {a, c, d}},
        {"entity only", collect(w.query<Entity>()), {a, b, c, d}},
        {"never inserted type", collect(w.query<Entity, const Score&>()), {}},
        {"without never inserted type", collect(w.query<Entity, const WorldPos&>(Without<Score>{})), {a, b, c}},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.what;

    std::vector<std::pair<int, bool>> opt;
    for (auto [p, v, tag] : w.query<const WorldPos&, const Vel*, Has<Tag>>()) {
        opt.emplace_back(p.x + (v ? v->dx : 0), tag);
    }
    EXPECT_EQ(opt, (std::vector<std::pair<int, bool>>{{11, true}, {22, false}, {3, false}}));
}

TEST(WorldQueries, SingleFirstGetCount) {
    World w;
    EXPECT_FALSE(w.query<Entity>(With<Tag>{}).single().has_value());
    const Entity a = w.spawn(WorldPos{1}, Tag{});
    auto one = w.query<Entity, const WorldPos&>(With<Tag>{}).single();
    ASSERT_TRUE(one.has_value());
    EXPECT_EQ(std::get<0>(*one), a);
    const Entity b = w.spawn(WorldPos{2}, Tag{});
    EXPECT_FALSE(w.query<Entity>(With<Tag>{}).single().has_value()) << "two matches are not single";
    EXPECT_EQ(std::get<0>(*w.query<Entity>(With<Tag>{}).first()), a);
    EXPECT_EQ(w.query<const WorldPos&>().count(), 2u);
    auto got = w.query<WorldPos&>().get(b);
    ASSERT_TRUE(got.has_value());
    std::get<0>(*got).x = 5;
    EXPECT_EQ(w.get<WorldPos>(b)->x, 5);
    EXPECT_FALSE(w.query<const WorldPos&>(Without<Tag>{}).get(a).has_value());
    EXPECT_TRUE(w.query<const WorldPos&>().contains(a));
    EXPECT_TRUE(w.query<const Vel&>().empty());

    int sum = 0;
    w.query<const WorldPos&>().each([&](const WorldPos& p) { sum += p.x; });
    w.query<Entity, const WorldPos&>().each([&](Entity, const WorldPos& p) { sum += p.x; });
    EXPECT_EQ(sum, 12);
}

TEST(WorldQueries, IterationFollowsSpawnOrderThroughChurn) {
    World w;
    const int n = 2000;
    std::vector<Entity> es;
    for (int i = 0; i < n; ++i) es.push_back(w.spawn(Score{i}));
    auto want_pos = [&] {
        std::vector<Entity> want;
        for (Entity e : es) {
            if (w.alive(e) && w.has<WorldPos>(e)) want.push_back(e);
        }
        return want;
    };
    // Components added later to earlier entities, removals and re-insertions.
    for (int i = n - 1; i >= 0; i -= 3) w.insert(es[i], WorldPos{i});
    for (int i = 0; i < n; i += 2) w.remove<WorldPos>(es[i]);
    for (int i = 0; i < n; i += 4) w.insert(es[i], WorldPos{i});
    EXPECT_EQ(entities_with_pos(w), want_pos());
    // Many removals in order (compaction without re-sorting).
    for (int i = 1; i < n; i += 3) w.remove<WorldPos>(es[i]);
    EXPECT_EQ(entities_with_pos(w), want_pos());

    // Freed indices are reused by later spawns, which still come last.
    w.despawn(es[3]);
    w.despawn(es[1]);
    const Entity late = w.spawn(WorldPos{-1});
    EXPECT_EQ(late.index, es[1].index);
    std::vector<Entity> got = entities_with_pos(w);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back(), late);
    std::vector<Entity> all;
    for (Entity e : w.query<Entity>()) all.push_back(e);
    EXPECT_EQ(all.back(), late);
    EXPECT_EQ(all.size(), static_cast<std::size_t>(n - 1));
}

TEST(WorldQueries, StructuralChangesWhileIterating) {
    World w;
    std::vector<Entity> es;
    for (int i = 0; i < 10; ++i) es.push_back(w.spawn(WorldPos{i}));
    int visited = 0;
    for (auto [e, p] : w.query<Entity, const WorldPos&>()) {
        ++visited;
        (void)p;
        if (e == es[0]) {
            w.despawn(es[5]);        // a later one disappears
            w.spawn(WorldPos{100});  // a new one is not visited
            w.insert(es[1], Vel{1});
        }
    }
    EXPECT_EQ(visited, 9);
    EXPECT_EQ(w.query<const WorldPos&>().count(), 10u);
}

TEST(WorldResources, InsertInitGetRemove) {
    World w;
    EXPECT_FALSE(w.contains_resource<Score>());
    EXPECT_EQ(w.get_resource<Score>(), nullptr);
    EXPECT_FALSE(w.get_resource_mut<Score>());
    w.init_resource<Score>();
    EXPECT_EQ(w.resource<Score>().value, 0);
    w.resource_mut<Score>().value = 4;
    w.init_resource<Score>();
    EXPECT_EQ(w.resource<Score>().value, 4) << "init keeps an existing value";
    w.insert_resource(Score{9});
    EXPECT_EQ(w.resource<Score>().value, 9);
    EXPECT_EQ(w.take_resource<Score>()->value, 9);
    EXPECT_FALSE(w.remove_resource<Score>());
    w.insert_resource(Score{1});
    EXPECT_TRUE(w.remove_resource<Score>());
    EXPECT_FALSE(w.contains_resource<Score>());
}

TEST(WorldResourcesDeathTest, MissingResourceStopsWithItsName) {
    World w;
    EXPECT_DEATH((void)w.resource<Score>(), "Score");
}

// Change detection, seen by two systems with their own last-run ticks.
TEST(WorldChangeTicks, ChangedAndAddedAreRelativeToEachSystemsLastRun) {
    World w;
    Tick writer_last = 0, reader_a_last = 0, reader_b_last = 0;
    const Entity e = w.spawn(WorldPos{0});
    const Entity f = w.spawn(WorldPos{0});

    auto changed_seen_by = [&](Tick& last) {
        std::vector<Entity> out;
        w.run_system(last, [&](World& world) {
            for (auto [ent, p] : world.query<Entity, const WorldPos&>(Changed<WorldPos>{})) {
                (void)p;
                out.push_back(ent);
            }
        });
        return out;
    };
    auto added_seen_by = [&](Tick& last) {
        std::vector<Entity> out;
        w.run_system(last, [&](World& world) {
            for (Entity ent : world.query<Entity>(Added<WorldPos>{})) out.push_back(ent);
        });
        return out;
    };

    // Added counts as changed; a system that never ran sees everything.
    EXPECT_EQ(changed_seen_by(reader_a_last), (std::vector<Entity>{e, f}));
    EXPECT_EQ(changed_seen_by(reader_a_last), std::vector<Entity>{});

    w.run_system(writer_last, [&](World& world) { world.get_mut<WorldPos>(e)->x = 1; });
    EXPECT_EQ(changed_seen_by(reader_a_last), std::vector<Entity>{e});
    EXPECT_EQ(changed_seen_by(reader_a_last), std::vector<Entity>{});
    // Reader B has not run yet: it still sees both additions and the write.
    EXPECT_EQ(changed_seen_by(reader_b_last), (std::vector<Entity>{e, f}));

    // A writer does not see its own writes on its next run.
    std::vector<Entity> own;
    w.run_system(writer_last, [&](World& world) {
        for (auto [ent, p] : world.query<Entity, WorldPos&>(Changed<WorldPos>{})) {
            (void)p;
            own.push_back(ent);
        }
    });
    EXPECT_TRUE(own.empty()) << "the writer's previous write is older than its last run";

    // Query mutable access marks; Mut marks only when written through.
    w.run_system(writer_last, [&](World& world) {
        for (auto [ent, p] : world.query<Entity, Mut<WorldPos>>()) {
            if (ent == f) {
                p.set_if_neq(WorldPos{0});  // equal: no mark
                (void)p.get();              // read: no mark
            }
        }
    });
    EXPECT_EQ(changed_seen_by(reader_a_last), std::vector<Entity>{}) << "equal writes and reads do not mark";
    w.run_system(writer_last, [&](World& world) {
        for (auto [ent, p] : world.query<Entity, WorldPos&>()) {
            (void)ent;
            (void)p;
        }
    });
    EXPECT_EQ(changed_seen_by(reader_a_last), (std::vector<Entity>{e, f})) << "T& access marks every visited entity";
    w.run_system(writer_last, [&](World& world) {
        for (auto [ent, p] : world.query<Entity, Mut<WorldPos>>()) {
            if (ent == f) p.set_if_neq(WorldPos{3});
            if (ent == e) p.set_if_neq(WorldPos{1});
        }
    });
    EXPECT_EQ(changed_seen_by(reader_a_last), std::vector<Entity>{f});

    // Added only for components new since the last run; overwriting is a change, not an addition.
    Tick adder_last = 0;
    EXPECT_EQ(added_seen_by(adder_last), (std::vector<Entity>{e, f}));
    EXPECT_EQ(added_seen_by(adder_last), std::vector<Entity>{});
    w.insert(e, WorldPos{5});
    const Entity g = w.spawn(WorldPos{7});
    EXPECT_EQ(added_seen_by(adder_last), std::vector<Entity>{g});
    EXPECT_EQ(changed_seen_by(reader_b_last), (std::vector<Entity>{e, f, g}));
}

// Change-filtered queries skip rows that did not change; whatever skipping
// they do, they must yield exactly the entities whose own ticks say changed
// (or added), in spawn order. Random writes through every marking path and
// structural churn that moves rows run over many rows, with readers that run
// at different rates, and each filtered result is checked against an
// unfiltered walk of the row ticks.
TEST(WorldChangeTicks, FilteredQueriesYieldExactlyTheRowsThatChanged) {
    World w;
    std::mt19937 rng(2024);
    auto below = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
    std::vector<Entity> es;
    for (int i = 0; i < 700; ++i) es.push_back(i % 3 == 0 ? w.spawn(WorldPos{i}, Vel{i}) : w.spawn(WorldPos{i}));
    auto any = [&] { return es[below(es.size())]; };

    auto writer = [&](World& world) {
        const std::size_t writes = below(12);  // sometimes nothing at all
        for (std::size_t k = 0; k < writes; ++k) {
            const Entity e = any();
            switch (below(10)) {
                case 0:
                    if (auto m = world.get_mut<WorldPos>(e)) m->x += 1;
                    break;
                case 1:
                    world.set_if_neq(e, WorldPos{static_cast<int>(below(3))});
                    break;
                case 2:
                    world.insert(e, WorldPos{-7});  // overwrite or a late insert out of spawn order
                    break;
                case 3:
                    world.remove<WorldPos>(e);
                    break;
                case 4:
                    world.despawn(e);
                    break;
                case 5:
                    es.push_back(world.spawn(WorldPos{1}));
                    break;
                case 6:
                    for (auto [ent, pos] : world.query<Entity, Mut<WorldPos>>()) {
                        if (ent.index % 97 == k) pos->x += 2;
                    }
                    break;
                case 7:
                    (void)world.query<WorldPos*>(With<Vel>{}).get(e);  // marks e's Pos when it has one
                    break;
                case 8:
                    (void)world.query<WorldPos&>().get(e);
                    break;
                default:
                    world.add_child(any(), e);  // marks the parent's Children
                    break;
            }
        }
        if (below(4) == 0) {
            // Churn that compacts the storage.
            for (int i = 0; i < 120; ++i) world.remove<WorldPos>(any());
        }
    };

    auto expected = [](World& world, auto ticks_say) {
        std::vector<Entity> out;
        for (auto [e, r] : world.query<Entity, Ref<WorldPos>>()) {
            if (ticks_say(r)) out.push_back(e);
        }
        return out;
    };
    auto check = [&](World& world, int round) {
        std::vector<Entity> changed, added, changed_with_vel, children;
        for (Entity e : world.query<Entity>(Changed<WorldPos>{})) changed.push_back(e);
        for (Entity e : world.query<Entity>(Added<WorldPos>{})) added.push_back(e);
        for (auto [e, v] : world.query<Entity, const Vel&>(Changed<WorldPos>{})) {
            (void)v;
            changed_with_vel.push_back(e);
        }
        for (Entity e : world.query<Entity>(Changed<Children>{})) children.push_back(e);

        EXPECT_EQ(changed, expected(world, [](const Ref<WorldPos>& r) { return r.is_changed(); })) << "round " << round;
        EXPECT_EQ(added, expected(world, [](const Ref<WorldPos>& r) { return r.is_added(); })) << "round " << round;
        std::vector<Entity> want_with_vel;
        for (Entity e : changed) {
            if (world.has<Vel>(e)) want_with_vel.push_back(e);
        }
        EXPECT_EQ(changed_with_vel, want_with_vel) << "round " << round;
        std::vector<Entity> want_children;
        for (auto [e, c] : world.query<Entity, Ref<Children>>()) {
            if (c.is_changed()) want_children.push_back(e);
        }
        EXPECT_EQ(children, want_children) << "round " << round;
    };

    Tick writer_last = 0;
    std::array<Tick, 3> reader_last{};
    for (int round = 0; round < 300; ++round) {
        w.run_system(writer_last, writer);
        for (std::size_t r = 0; r < reader_last.size(); ++r) {
            if (round % (r + 1) == 0) w.run_system(reader_last[r], [&](World& world) { check(world, round); });
        }
    }
}

TEST(WorldChangeTicks, RefAndPerEntityChecks) {
    World w;
    Tick last = 0;
    const Entity e = w.spawn(WorldPos{0});
    w.run_system(last, [](World&) {});
    w.insert(e, WorldPos{1});
    w.run_system(last, [&](World& world) {
        EXPECT_TRUE(world.is_changed<WorldPos>(e));
        EXPECT_FALSE(world.is_added<WorldPos>(e));
        for (auto r : world.query<Ref<WorldPos>>()) {
            EXPECT_TRUE(r.is_changed());
            EXPECT_EQ(r->x, 1);
        }
        EXPECT_FALSE(world.set_if_neq(e, WorldPos{1}));
        EXPECT_TRUE(world.set_if_neq(e, Vel{1})) << "a missing component is inserted";
    });
    w.run_system(last, [&](World& world) { EXPECT_FALSE(world.is_changed<WorldPos>(e)); });
}

TEST(WorldChangeTicks, ResourcesReportChangesSinceTheSystemLastRan) {
    World w;
    Tick a = 0, b = 0;
    w.insert_resource(Score{0});
    bool seen = false;
    auto check = [&](Tick& last) {
        w.run_system(last, [&](World& world) { seen = world.resource_changed<Score>(); });
        return seen;
    };
    EXPECT_TRUE(check(a)) << "added counts as changed";
    EXPECT_FALSE(check(a));
    w.run_system(b, [](World& world) { (void)world.resource<Score>(); });  // read only
    EXPECT_FALSE(check(a));
    w.run_system(b, [](World& world) { world.set_resource_if_neq(Score{0}); });
    EXPECT_FALSE(check(a)) << "equal value: not marked";
    w.run_system(b, [](World& world) { world.resource_mut<Score>().value = 1; });
    EXPECT_TRUE(check(a));
    EXPECT_FALSE(check(a));
    w.run_system(b, [](World& world) { EXPECT_FALSE(world.resource_changed<Score>()) << "own write"; });
    EXPECT_FALSE(w.resource_changed<Other>());
}

TEST(WorldChangeTicks, OutsideSystemsClearTrackersResetsTheBaseline) {
    World w;
    const Entity e = w.spawn(WorldPos{});
    EXPECT_EQ(w.query<Entity>(Changed<WorldPos>{}).count(), 1u);
    w.clear_trackers();
    EXPECT_EQ(w.query<Entity>(Changed<WorldPos>{}).count(), 0u);
    w.get_mut<WorldPos>(e)->x = 2;
    EXPECT_EQ(w.query<Entity>(Changed<WorldPos>{}).count(), 1u);
}

TEST(WorldEntities, ChurnWithoutQueriesKeepsBookkeepingBounded) {
    World w;
    const Entity keeper = w.spawn(WorldPos{-1});
    for (int i = 0; i < 10000; ++i) {
        const Entity e = w.spawn(WorldPos{i}, Vel{i});
        w.despawn(e);
    }
    EXPECT_LT(w.storage_if<WorldPos>()->entities.size(), 200u);
    EXPECT_LT(w.storage_if<Vel>()->entities.size(), 200u);
    EXPECT_LT(w.spawn_order().size(), 200u);
    EXPECT_EQ(entities_with_pos(w), std::vector<Entity>{keeper});
}

// Change ticks are kept per row and, for whole chunks written in one pass, per
// chunk. Every way of writing, skipping, moving and reading rows is checked
// against a plain record of which round last wrote each entity, by readers
// that run every round, every third round and rarely.
TEST(WorldChangeTicks, ChangedMatchesTheRoundOfTheLastWriteThroughChunkedStamps) {
    World w;
    std::mt19937 rng(57);
    auto below = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
    std::vector<Entity> es;
    std::vector<int> written;  // by entity index: the round that last wrote its Pos
    auto note = [&](Entity e, int round) {
        if (e.index >= written.size()) written.resize(e.index + 1, -1);
        written[e.index] = round;
    };
    // 327 rows: twenty whole chunks and a partial one.
    for (int i = 0; i < 327; ++i) {
        es.push_back(i % 3 == 0 ? w.spawn(WorldPos{i}, Vel{i}) : w.spawn(WorldPos{i}));
        note(es.back(), -1);
    }
    auto any = [&] { return es[below(es.size())]; };

    auto writer = [&](World& world, int round) {
        switch (below(9)) {
            case 0:  // every row, whole chunks at a time
                for (WorldPos& p : world.query<WorldPos&>()) ++p.x;
                for (auto [e, p] : world.query<Entity, const WorldPos&>()) {
                    (void)p;
                    note(e, round);
                }
                break;
            case 1: {  // a pass that stops inside a chunk: the rows handed out count, the rest do not
                const std::size_t stop = below(60);
                std::size_t n = 0;
                for (auto [e, p] : world.query<Entity, WorldPos&>()) {
                    ++p.x;
                    note(e, round);
                    if (n++ == stop) break;
                }
                break;
            }
            case 2:  // rows with gaps between them
                for (auto [e, p] : world.query<Entity, WorldPos&>(With<Vel>{})) {
                    ++p.x;
                    note(e, round);
                }
                break;
            case 3:  // single writes, and a compare that writes nothing
                for (int k = 0; k < 4; ++k) {
                    const Entity e = any();
                    if (auto m = world.get_mut<WorldPos>(e)) {
                        m->x += 1;
                        note(e, round);
                    }
                    const Entity f = any();
                    if (auto r = world.get_ref<WorldPos>(f)) world.set_if_neq(f, *r);
                }
                break;
            case 4:  // removals: tombstones, then compaction moves the rows left
                for (int k = 0; k < 90; ++k) world.remove<WorldPos>(any());
                break;
            case 5:  // late inserts out of spawn order: the rows get re-sorted
                for (int k = 0; k < 5; ++k) {
                    const Entity e = any();
                    if (world.alive(e) && !world.has<WorldPos>(e)) {
                        world.insert(e, WorldPos{k});
                        note(e, round);
                    }
                }
                break;
            case 6:
                for (int k = 0; k < 3; ++k) world.despawn(any());
                for (int k = 0; k < 20; ++k) {
                    es.push_back(world.spawn(WorldPos{k}));
                    note(es.back(), round);
                }
                break;
            case 7: {
                const Entity e = any();
                if (world.query<WorldPos&>().get(e)) note(e, round);
                break;
            }
            default:
                break;  // a quiet round
        }
    };

    struct Reader {
        int every;
        Tick last = 0;
        int last_round = -2;  // before every write
    };
    std::array<Reader, 3> readers{Reader{1}, Reader{3}, Reader{17}};
    Tick writer_last = 0;
    for (int round = 0; round < 400; ++round) {
        w.run_system(writer_last, [&](World& world) { writer(world, round); });
        for (Reader& r : readers) {
            if (round % r.every != 0) continue;
            w.run_system(r.last, [&](World& world) {
                std::vector<Entity> want, by_pos, by_vel, by_ref;
                for (auto [e, p] : world.query<Entity, const WorldPos&>()) {
                    (void)p;
                    if (written[e.index] > r.last_round) want.push_back(e);
                    if (world.is_changed<WorldPos>(e)) by_ref.push_back(e);
                }
                for (Entity e : world.query<Entity>(Changed<WorldPos>{})) by_pos.push_back(e);
                std::vector<Entity> want_vel;
                for (Entity e : want) {
                    if (world.has<Vel>(e)) want_vel.push_back(e);
                }
                // Driven by the smaller Vel storage, so Pos's ticks are looked up row by row.
                for (auto [e, v] : world.query<Entity, const Vel&>(Changed<WorldPos>{})) {
                    (void)v;
                    by_vel.push_back(e);
                }
                EXPECT_EQ(by_pos, want) << "round " << round << ", reader every " << r.every;
                EXPECT_EQ(by_ref, want) << "round " << round << ", reader every " << r.every;
                EXPECT_EQ(by_vel, want_vel) << "round " << round << ", reader every " << r.every;
                // The storage-wide bound that kept caches check never misses a write.
                if (!want.empty()) {
                    EXPECT_TRUE(world.storage_if<WorldPos>()->changed_since(world.last_run() + 1))
                        << "round " << round << ", reader every " << r.every;
                }
            });
            r.last_round = round;
        }
    }
}

// A handle made after a whole-chunk pass reports that pass's write, and a
// write through it is seen by a reader whose last run came after the pass.
TEST(WorldChangeTicks, HandlesSeeChunkStamps) {
    World w;
    std::vector<Entity> es;
    for (int i = 0; i < 40; ++i) es.push_back(w.spawn(WorldPos{i}));
    Tick writer = 0, early = 0, late = 0;
    w.run_system(early, [](World&) {});
    w.run_system(writer, [](World& world) {
        for (WorldPos& p : world.query<WorldPos&>()) ++p.x;
    });
    w.run_system(late, [](World&) {});
    w.run_system(early, [&](World& world) {
        for (auto [e, m] : world.query<Entity, Mut<WorldPos>>()) {
            EXPECT_TRUE(m.is_changed()) << e.index;
            EXPECT_FALSE(m.is_added()) << e.index;
        }
        EXPECT_EQ(world.query<Entity>(Changed<WorldPos>{}).count(), es.size());
        EXPECT_EQ(world.query<Entity>(Added<WorldPos>{}).count(), 0u);
    });
    w.run_system(writer, [&](World& world) { world.get_mut<WorldPos>(es[17])->x = 0; });
    w.run_system(late, [&](World& world) {
        std::vector<Entity> seen;
        for (Entity e : world.query<Entity>(Changed<WorldPos>{})) seen.push_back(e);
        EXPECT_EQ(seen, std::vector<Entity>{es[17]});
        EXPECT_TRUE(world.get_ref<WorldPos>(es[17]).is_changed());
        EXPECT_FALSE(world.get_ref<WorldPos>(es[16]).is_changed());
    });
}

// Two storages holding the same entities at the same rows are read at one row
// number; a row that goes from either of them during the pass is still skipped.
TEST(WorldQueries, SharedRowsWhileRowsGoDuringThePass) {
    World w;
    std::vector<Entity> es;
    for (int i = 0; i < 40; ++i) es.push_back(w.spawn(WorldPos{i}, Vel{i}));
    std::vector<int> seen;
    for (auto [e, p, v] : w.query<Entity, WorldPos&, const Vel&>()) {
        EXPECT_EQ(p.x, v.dx);
        seen.push_back(p.x);
        if (e == es[3]) {
            w.remove<Vel>(es[20]);      // from the other storage, in a later chunk
            w.remove<WorldPos>(es[4]);  // from the driving one, the next row
        }
    }
    std::vector<int> want;
    for (int i = 0; i < 40; ++i) {
        if (i != 4 && i != 20) want.push_back(i);
    }
    EXPECT_EQ(seen, want);
}

// Several queries over the same storages at once, ended in any order: each
// still leaves the shared rows when a row goes, and none is told after it ended.
TEST(WorldQueries, SharedRowsWithQueriesOverlapping) {
    World w;
    std::vector<Entity> es;
    for (int i = 0; i < 40; ++i) es.push_back(w.spawn(WorldPos{i}, Vel{i}));
    auto first = std::make_unique<decltype(w.query<WorldPos&, const Vel&>())>(w, Tick{0}, Tick{1});
    std::vector<int> seen;
    for (auto [e, p, v] : w.query<Entity, const WorldPos&, const Vel&>()) {
        seen.push_back(p.x);
        // A whole inner pass over both storages, begun and ended inside the outer one.
        int inner = 0;
        for (auto [q, u] : w.query<WorldPos&, Vel&>()) {
            (void)q;
            (void)u;
            ++inner;
        }
        EXPECT_EQ(inner, static_cast<int>(w.query<const Vel&>().count()));
        if (e == es[2]) first.reset();  // ends before the outer query, which began later
        if (e == es[5]) w.remove<Vel>(es[30]);
        if (e == es[6]) w.despawn(es[7]);
    }
    std::vector<int> want;
    for (int i = 0; i < 40; ++i) {
        if (i != 7 && i != 30) want.push_back(i);
    }
    EXPECT_EQ(seen, want);
}

// A pass keeps where each storage's rows start; spawning during it may move
// every column, and the rest of the pass must still write the right values.
TEST(WorldQueries, SharedRowsWhileColumnsGrowDuringThePass) {
    World w;
    std::vector<Entity> es;
    for (int i = 0; i < 40; ++i) es.push_back(w.spawn(WorldPos{i}, Vel{i}));
    std::vector<Entity> late;
    int visited = 0;
    for (auto [e, p, v] : w.query<Entity, WorldPos&, const Vel&>()) {
        EXPECT_EQ(p.x, v.dx);
        p.x += 1000;
        ++visited;
        if (e == es[3]) {
            for (int k = 0; k < 500; ++k) late.push_back(w.spawn(WorldPos{-1}, Vel{-1}));
        }
    }
    EXPECT_EQ(visited, 40);
    for (int i = 0; i < 40; ++i) EXPECT_EQ(w.get<WorldPos>(es[i])->x, i + 1000) << i;
    for (Entity e : late) EXPECT_EQ(w.get<WorldPos>(e)->x, -1);
}

// Only the rows an iterator hands out through T& count as written, however
// the iterators are driven: skipping rows, counting, or two iterators taking
// turns over one query.
TEST(WorldChangeTicks, OnlyTheRowsHandedOutCountAsWritten) {
    struct Case {
        const char* name;
        void (*write)(World&);
        std::vector<int> written;  // by spawn position
    };
    const std::vector<Case> cases = {
        {"every third row",
         [](World& world) {
             auto q = world.query<WorldPos&>();
             int k = 0;
             for (auto it = q.begin(); it != q.end(); ++it, ++k) {
                 if (k % 3 == 0) ++(*it).x;
             }
         },
         {0, 3, 6, 9, 12, 15, 18, 21, 24, 27, 30, 33, 36, 39}},
        {"counted, not handed out", [](World& world) { (void)world.query<WorldPos&>().count(); }, {}},
        {"two iterators taking turns",
         [](World& world) {
             auto q = world.query<WorldPos&>();
             auto a = q.begin();
             for (int k = 0; k < 5; ++k, ++a) ++(*a).x;  // rows 0..4
             auto b = q.begin();
             for (int k = 0; k < 20; ++k) ++b;
             ++(*b).x;                                   // row 20
             for (int k = 0; k < 5; ++k, ++a) ++(*a).x;  // rows 5..9
         },
         {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 20}},
        {"first only", [](World& world) { (void)world.query<WorldPos&>().first(); }, {0}},
    };
    for (const Case& c : cases) {
        World w;
        std::vector<Entity> es;
        for (int i = 0; i < 40; ++i) es.push_back(w.spawn(WorldPos{i}));
        Tick writer = 0, reader = 0;
        w.run_system(reader, [](World&) {});
        w.run_system(writer, c.write);
        std::vector<int> changed;
        w.run_system(reader, [&](World& world) {
            for (Entity e : world.query<Entity>(Changed<WorldPos>{})) {
                changed.push_back(static_cast<int>(std::find(es.begin(), es.end(), e) - es.begin()));
            }
        });
        EXPECT_EQ(changed, c.written) << c.name;
    }
}

// Change filters over a storage where nothing changed since the system's last
// run find nothing; a write made during the pass to a row ahead is still found.
TEST(WorldChangeTicks, NothingChangedFindsNothingAndWritesAheadAreFound) {
    World w;
    std::vector<Entity> es;
    for (int i = 0; i < 100; ++i) es.push_back(w.spawn(WorldPos{i}));
    Tick reader = 0;
    w.run_system(reader, [](World&) {});
    w.run_system(reader, [](World& world) {
        EXPECT_EQ(world.query<Entity>(Changed<WorldPos>{}).count(), 0u);
        EXPECT_EQ(world.query<Entity>(Added<WorldPos>{}).count(), 0u);
    });
    std::vector<Entity> seen;
    Tick writer = 0;
    w.run_system(writer, [&](World& world) { world.get_mut<WorldPos>(es[10])->x += 1; });
    w.run_system(reader, [&](World& world) {
        for (Entity e : world.query<Entity>(Changed<WorldPos>{})) {
            seen.push_back(e);
            if (e == es[10]) world.get_mut<WorldPos>(es[90])->x += 1;
        }
    });
    EXPECT_EQ(seen, (std::vector<Entity>{es[10], es[90]}));
}
