#include <gtest/gtest.h>

#include "engine/ecs/world.hpp"

using namespace engine;

namespace {
struct Pos {
  int x = 0;
};
}  // namespace

TEST(World, SpawnAndQuery) {
  World w;
  Entity a = w.spawn(Pos{1});
  int sum = 0;
  for (auto [e, p] : w.query<Entity, const Pos&>()) {
    EXPECT_EQ(e, a);
    sum += p.x;
  }
  EXPECT_EQ(sum, 1);
}
