// An idle frame in Game of the HUD's systems: three windows open (inventory,
// skills, trade chest), a shared chest of 64 slots, about 300 interactive
// nodes, and nothing changing. Target: at most 0.1 ms.
#include <benchmark/benchmark.h>

#include <string>

#include "engine/app/app.hpp"
#include "engine/asset/scene.hpp"
#include "engine/platform/input.hpp"
#include "engine/ui/ui.hpp"
#include "state.hpp"
#include "ui/hud/hud_state.hpp"
#include "ui/hud/mod.hpp"
#include "ui/hud/windows.hpp"
#include "ui/widgets.hpp"
#include "world/camera.hpp"
#include "world/input.hpp"
#include "world/mod.hpp"

using namespace engine;

namespace {

struct IdleGame {
    App app;

    IdleGame() {
        // Icons stay unloaded: there is no asset directory.
        app.add_plugin(AssetPlugin{"/nonexistent-hud-bench-assets", 1});
        app.init_state(AppState::Game);
        World& w = app.world();
        w.init_resource<Session>();
        w.init_resource<WorldState>();
        w.init_resource<PlayerData>();
        w.init_resource<CurrentTarget>();
        w.init_resource<CastProgress>();
        w.init_resource<TextFocus>();
        w.init_resource<world::input::KeyboardCaptured>();
        w.init_resource<world::input::PickResult>();
        w.init_resource<world::input::PlacingDeed>();
        w.init_resource<world::camera::CharView>();
        w.init_resource<ButtonInput<KeyCode>>();
        w.init_resource<ButtonInput<MouseButton>>();
        app.add_plugin(hud::HudPlugin{});
        // Neither the world's picking nor the menu widgets are in this app.
        for (const char* label : {"pick_system", "placement_system", "text_field_system"})
            app.allow_missing_label(label);

        auto& session = w.resource_mut<Session>();
        session.account = "tester";
        session.character = "Hero";
        const std::string key = session.char_key();
        w.spawn(world::EntityId{world::EntityId::Player{key}}, world::RenderTarget{{162.0f, 0.0f, 502.0f}});
        auto& snap = w.resource_mut<WorldState>().snapshot;
        auto& me = snap.characters[key];
        me.key = key;
        me.class_ = "Warrior";
        me.level = 5;
        proto::ChestSnapshot chest;
        for (int i = 0; i < 64; ++i)
            chest.items.slots.push_back(i % 3 ? std::optional(proto::ItemStack{"Wood", i, 20, "Material"})
                                              : std::nullopt);
        chest.coins = 1234;
        snap.chest = chest;

        // Interactive HUD nodes at rest, a third of them click-blocking.
        for (int i = 0; i < 300; ++i) {
            const Entity e = w.spawn(ui::Node{}, ui::BackgroundColor{Color::srgb(0.25f, 0.28f, 0.3f)},
                                     ui::Interaction::None, world::GameEntity{});
            if (i % 3 == 0) w.insert(e, hud::BlocksClicks{});
        }
        auto& flags = w.resource_mut<hud::HudFlags>();
        flags.inventory = flags.skills = flags.trade_chest = true;
        // Open the windows, fill them and let every first-frame insert settle.
        for (int i = 0; i < 5; ++i) app.update();
    }
};

void BM_HudIdleFrame(benchmark::State& state) {
    IdleGame game;
    for (auto _ : state) game.app.update();
    std::size_t windows = 0;
    for (auto e : game.app.world().query<Entity>(With<hud::windows::GameWindow>{})) {
        (void)e;
        ++windows;
    }
    state.counters["windows"] = static_cast<double>(windows);
}
BENCHMARK(BM_HudIdleFrame)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
