#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/app/app.hpp"

using namespace engine;

namespace {

enum class Mode { Menu, Play };

struct Counter {
  int n = 0;
  bool operator==(const Counter&) const = default;
};
struct Speed {
  float v = 0;
  bool operator==(const Speed&) const = default;
};
struct Tag {};
struct Ping {
  int id = 0;
};

struct SamplePlugin {
  void build(App& app) const {
    app.init_resource<Counter>();
    app.add_message<Ping>();
    app.add_systems(Update, system("count", [](World& w) { w.resource_mut<Counter>().n += 1; })
                                .run_if(in_state(Mode::Play) && resource_exists<Counter>()));
  }
};

}  // namespace

TEST(App, ApiShapeCompilesAndRuns) {
  App app;
  app.init_state(Mode::Menu);
  app.add_plugins(SamplePlugin{});
  std::vector<std::string> log;
  app.add_systems(OnEnter(Mode::Play), system("enter_play", [&](World&) { log.push_back("enter"); }));
  app.add_systems(OnExit(Mode::Menu), system("exit_menu", [&](World&) { log.push_back("exit"); }));
  app.add_systems(Update, chain(system("a", [&](World& w) {
                                  w.resource_mut<NextState<Mode>>().set(Mode::Play);
                                  auto& c = w.commands();
                                  c.spawn(Speed{1.0f}, Tag{}).with_children([](ChildSpawner& s) { s.spawn(Speed{2.0f}); });
                                  w.write_message(Ping{1});
                                }),
                                system("b", [reader = MessageReader<Ping>{}](World& w) mutable {
                                  for (const Ping& p : reader.read(w)) (void)p;
                                  for (auto [e, s, t] : w.query<Entity, Mut<Speed>, Has<Tag>>(Or<Changed<Speed>, Added<Speed>>{})) {
                                    (void)e;
                                    (void)t;
                                    s.set_if_neq(Speed{3.0f});
                                  }
                                })));
  app.configure_sets(Update, system_set("S").after("a").run_if(!in_state(Mode::Menu)));
  app.update();
  app.update();
  EXPECT_EQ(log, (std::vector<std::string>{"exit", "enter"}));
  EXPECT_EQ(app.world().resource<Counter>().n, 1);
  EXPECT_TRUE(app.build_errors().empty());
}
