// UI layout of a tree of about 2,000 nodes (half of them texts): from
// scratch, after one text changes, and when nothing changed.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "engine/ecs/world.hpp"
#include "engine/platform/platform_plugin.hpp"
#include "engine/ui/ui.hpp"

using namespace engine;
using namespace engine::ui;

namespace {

constexpr const char* kFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

struct Scene {
    World world;
    std::vector<Entity> texts;
    std::size_t nodes = 0;

    Scene() {
        Window win;
        win.physical_size = {1920, 1080};
        world.insert_resource(win);
        world.insert_resource(UiScale{1.3f});
        reset_context();
        ui::Node full;
        full.width = Val::Percent(100);
        full.height = Val::Percent(100);
        full.flex_direction = FlexDirection::Column;
        Entity root = spawn(Entity::null(), full);
        for (int w = 0; w < 20; ++w) {
            ui::Node window;
            window.flex_direction = FlexDirection::Column;
            window.padding = UiRect::all(Val::Px(4));
            window.row_gap = Val::Px(2);
            window.overflow = w % 2 ? Overflow::scroll_y() : Overflow::visible();
            Entity win_e = spawn(root, window, BackgroundColor{Color::srgb(0.2f, 0.2f, 0.2f)});
            for (int r = 0; r < 10; ++r) {
                ui::Node row;
                row.column_gap = Val::Px(6);
                row.align_items = AlignItems::Center;
                Entity row_e = spawn(win_e, row);
                for (int c = 0; c < 9; ++c) {
                    if (c % 2 == 0) {
                        ui::Node t;
                        t.flex_shrink = 1;
                        Entity te =
                            spawn(row_e, t, Text{"Item " + std::to_string(w * 100 + r * 10 + c) + " of the list"},
                                  TextFont{14});
                        texts.push_back(te);
                    } else {
                        ui::Node icon;
                        icon.width = Val::Px(20);
                        icon.height = Val::Px(20);
                        spawn(row_e, icon, BackgroundColor{Color::white()}, Interaction::None);
                    }
                }
            }
        }
    }
    void reset_context() {
        UiContext ctx;
        static std::shared_ptr<Font> font = Font::load(kFont);
        ctx.font = font;
        world.insert_resource(std::move(ctx));
    }
    template <class... Cs>
    Entity spawn(Entity parent, ui::Node n, Cs&&... cs) {
        Entity e = world.spawn(std::move(n), std::forward<Cs>(cs)...);
        if (!parent.is_null()) world.add_child(parent, e);
        ++nodes;
        return e;
    }
};

void BM_UiLayoutFromScratch(benchmark::State& state) {
    Scene scene;
    for (auto _ : state) {
        state.PauseTiming();
        scene.reset_context();
        state.ResumeTiming();
        ui_layout_system(scene.world);
        scene.world.clear_trackers();
    }
    state.counters["nodes"] = static_cast<double>(scene.nodes);
}
BENCHMARK(BM_UiLayoutFromScratch)->Unit(benchmark::kMicrosecond);

void BM_UiLayoutAfterOneTextChange(benchmark::State& state) {
    Scene scene;
    ui_layout_system(scene.world);
    scene.world.clear_trackers();
    const Entity t = scene.texts[scene.texts.size() / 2];
    bool flip = false;
    for (auto _ : state) {
        scene.world.get_mut<Text>(t)->text = flip ? "Short" : "A somewhat longer text than before";
        flip = !flip;
        ui_layout_system(scene.world);
        scene.world.clear_trackers();  // as between frames of the App
    }
    state.counters["nodes"] = static_cast<double>(scene.nodes);
}
BENCHMARK(BM_UiLayoutAfterOneTextChange)->Unit(benchmark::kMicrosecond);

void BM_UiLayoutUnchanged(benchmark::State& state) {
    Scene scene;
    ui_layout_system(scene.world);
    scene.world.clear_trackers();
    for (auto _ : state) {
        ui_layout_system(scene.world);
        scene.world.clear_trackers();
    }
}
BENCHMARK(BM_UiLayoutUnchanged)->Unit(benchmark::kMicrosecond);

// The tree alone, without the ECS mirroring.
void BM_UiTreeRelayoutOneLeaf(benchmark::State& state) {
    Scene scene;
    ui_layout_system(scene.world);
    UiContext& ctx = scene.world.resource_mut<UiContext>();
    const NodeId leaf = ctx.nodes.at(scene.texts[scene.texts.size() / 2]);
    for (auto _ : state) {
        ctx.tree.mark_dirty(leaf);
        ctx.tree.compute();
    }
}
BENCHMARK(BM_UiTreeRelayoutOneLeaf)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
