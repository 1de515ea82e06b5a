// The first use of a map may come from many threads at once. Each test program
// is its own process, so the maps are unbaked when this starts.
#include <gtest/gtest.h>

#include <latch>
#include <thread>
#include <vector>

#include "map.hpp"

namespace {

using map::MapId;

TEST(MapConcurrency, ManyThreadsAskingFirstShareOneBake) {
    ASSERT_FALSE(map::BAKED_MAIN.is_baked());
    ASSERT_FALSE(map::BAKED_REMOTE.is_baked());

    constexpr int threads = 16;
    std::latch start(threads);
    std::vector<const map::BakedMap*> seen(threads, nullptr);
    std::vector<float> heights(threads, 0.0f);
    std::vector<std::thread> pool;
    for (int i = 0; i < threads; ++i) {
        pool.emplace_back([&, i] {
            start.arrive_and_wait();
            // Half start with a query, half with the map itself; both maps at once.
            const MapId id = i % 2 == 0 ? MapId::Main : MapId::RemoteIsle;
            if (i % 4 < 2) heights[static_cast<std::size_t>(i)] = map::ground_height_at(id, 100.25f, 100.75f);
            seen[static_cast<std::size_t>(i)] = &map::baked(id);
        });
    }
    for (std::thread& t : pool) t.join();

    ASSERT_TRUE(map::BAKED_MAIN.is_baked());
    ASSERT_TRUE(map::BAKED_REMOTE.is_baked());
    const map::BakedMap main = map::bake(MapId::Main);
    const map::BakedMap isle = map::bake(MapId::RemoteIsle);
    for (int i = 0; i < threads; ++i) {
        const bool on_main = i % 2 == 0;
        EXPECT_EQ(seen[static_cast<std::size_t>(i)], on_main ? &map::BAKED_MAIN.get() : &map::BAKED_REMOTE.get())
            << "thread " << i << " saw a map of its own";
        const map::BakedMap& expect = on_main ? main : isle;
        EXPECT_EQ(seen[static_cast<std::size_t>(i)]->kinds, expect.kinds);
        EXPECT_EQ(seen[static_cast<std::size_t>(i)]->vertex_heights, expect.vertex_heights);
        if (i % 4 < 2) {
            EXPECT_EQ(heights[static_cast<std::size_t>(i)],
                      map::ground_height_at(on_main ? MapId::Main : MapId::RemoteIsle, 100.25f, 100.75f));
        }
    }
}

}  // namespace
