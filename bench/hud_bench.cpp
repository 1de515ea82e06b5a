// An idle frame in Game of the HUD's systems: three windows open (inventory,
// skills, trade chest), a shared chest of 64 slots, about 300 interactive
// nodes, and nothing changing. Target: at most 0.1 ms.
//
// World labels for 100 and 1,000 synced entities that all move every frame:
// update_world_labels and the UI layout. Target: at most 0.5 ms at 1,000 and
// at most 11 times the 100 case.
//
// One rebuild of a chat of 100 lines, shaping included. Target: at most 0.5 ms.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "engine/app/app.hpp"
#include "engine/asset/scene.hpp"
#include "engine/ecs/components.hpp"
#include "engine/platform/input.hpp"
#include "engine/platform/platform_plugin.hpp"
#include "engine/render/camera.hpp"
#include "engine/ui/ui.hpp"
#include "state.hpp"
#include "ui/hud/chat.hpp"
#include "ui/hud/hud_state.hpp"
#include "ui/hud/mod.hpp"
#include "ui/hud/plates.hpp"
#include "ui/hud/windows.hpp"
#include "ui/widgets.hpp"
#include "world/camera.hpp"
#include "world/input.hpp"
#include "world/mod.hpp"

#include "support/hud_game.hpp"

using namespace engine;

namespace {

struct IdleGame {
    App app;

    IdleGame() {
        // Icons stay unloaded: there is no asset directory.
        app.add_plugin(AssetPlugin{"/nonexistent-hud-bench-assets", 1});
        bench_support::add_hud_in_game(app);
        World& w = app.world();
        bench_support::spawn_own_character(w).level = 5;
        auto& snap = w.resource_mut<WorldState>().snapshot;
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

// A window, the UI with its font at the HUD's scale, and one HUD system
// under a node of the HUD tree it needs.
struct UiOnly {
    App app;

    explicit UiOnly(const char* name, void (*system_fn)(World&)) {
        app.add_plugins(PlatformPlugin::headless_with({"bench", {1920, 1080}, WindowMode::Windowed}),
                        ui::UiPlugin{"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"});
        World& w = app.world();
        w.insert_resource(ui::UiScale{1.3f});
        w.init_resource<Session>();
        w.init_resource<WorldState>();
        w.init_resource<hud::WorldLabels>();
        w.init_resource<hud::ChatLog>();
        app.add_systems(Update, system(name, system_fn));
    }
};

struct MovingCrowd : UiOnly {
    std::vector<Entity> mobs;
    float t = 0.0f;

    explicit MovingCrowd(int n) : UiOnly("update_world_labels", hud::plates::update_world_labels) {
        World& w = app.world();
        w.spawn(ui::Node{.position_type = ui::PositionType::Absolute,
                         .width = ui::Val::Percent(100),
                         .height = ui::Val::Percent(100)},
                hud::WorldLabelLayer{});
        // Above the crowd, looking down on it.
        Transform cam = Transform::from_xyz(0.0f, 30.0f, 40.0f);
        cam.look_at({0.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f});
        w.spawn(world::camera::GameCamera{}, Camera{}, PerspectiveProjection{}, GlobalTransform::from(cam));
        auto& snap = w.resource_mut<WorldState>().snapshot;
        for (int i = 0; i < n; ++i) {
            const auto id = static_cast<std::uint32_t>(i);
            snap.mobs[id].name = "Skeleton " + std::to_string(i);
            mobs.push_back(w.spawn(world::EntityId{world::EntityId::Mob{id}}, world::RenderTarget{place(i, 0.0f)}));
        }
        for (int i = 0; i < 3; ++i) app.update();  // made, named and shaped
    }
    glm::vec3 place(int i, float phase) const {
        const float a = static_cast<float>(i) * 0.37f + phase;
        const float r = 5.0f + static_cast<float>(i % 50) * 0.5f;
        return {r * std::cos(a), 0.0f, r * std::sin(a)};
    }
    void step() {
        t += 0.01f;
        World& w = app.world();
        for (std::size_t i = 0; i < mobs.size(); ++i)
            w.get_mut<world::RenderTarget>(mobs[i])->pos = place(static_cast<int>(i), t);
        app.update();
    }
};

void BM_WorldLabelsMoving(benchmark::State& state) {
    MovingCrowd crowd(static_cast<int>(state.range(0)));
    for (auto _ : state) crowd.step();
    state.counters["labels"] = static_cast<double>(crowd.app.world().resource<hud::WorldLabels>().labels.size());
}
BENCHMARK(BM_WorldLabelsMoving)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

void BM_ChatRebuild100(benchmark::State& state) {
    UiOnly chat("update_chat_log", hud::chat::update_chat_log);
    World& w = chat.app.world();
    w.spawn(ui::Node{.width = ui::Val::Px(420),
                     .height = ui::Val::Px(220),
                     .flex_direction = ui::FlexDirection::Column,
                     .justify_content = ui::JustifyContent::End,
                     .overflow = ui::Overflow::scroll_y()},
            ui::ScrollPosition{}, hud::ChatLogText{});
    auto& log = w.resource_mut<hud::ChatLog>().entries;
    for (int i = 0; i < 100; ++i)
        log.push_back(
            {"Player" + std::to_string(i % 7), "a line of chat about the weather, number " + std::to_string(i), 0});
    chat.app.update();
    for (auto _ : state) {
        w.resource_mut<hud::ChatLog>();  // written: rebuilt whole
        chat.app.update();
    }
    state.counters["shaped"] = static_cast<double>(w.resource<ui::UiContext>().shaped_last_frame);
}
BENCHMARK(BM_ChatRebuild100)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
