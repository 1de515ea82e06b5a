// The information screen's Models tab: an idle frame (the screen's update,
// the model view's input, the value labels and the UI layout) with 100,
// 1,000 and 10,000 files listed, and one rescan plus rebuild of a tree of
// 10,000 files. Target: at most 1 ms per idle frame at 1,000 entries.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "engine/app/app.hpp"
#include "engine/platform/platform_plugin.hpp"
#include "engine/ui/ui.hpp"
#include "state.hpp"
#include "ui/screens/info.hpp"
#include "ui/widgets.hpp"

using namespace engine;

namespace {

std::filesystem::path font() {
    const std::filesystem::path built = std::filesystem::path(PELMORA_BINARY_DIR) / "assets/fonts/DejaVuSans.ttf";
    if (std::filesystem::exists(built)) return built;
    return "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
}

std::string entry_name(int i) { return fmt::format("set{:02}/model_{:05}.glb", i % 37, i); }

// The screen on the Models tab with the first file picked, after its first
// frames have built and laid everything out.
struct ModelsTab {
    App app;

    explicit ModelsTab(int entries) {
        app.add_plugins(PlatformPlugin::headless_with({"info bench", {1920, 1080}}), ui::UiPlugin{font()});
        app.init_state(AppState::Info);
        World& w = app.world();
        w.init_resource<TextFocus>();
        w.init_resource<info::InfoState>();
        w.init_resource<info::InfoStage>();
        w.init_resource<info::ModelBrowser>();
        app.add_systems(Update, system("update_info", info::update_info),
                        system("info_model_view", info::info_model_view),
                        system("info_model_labels", info::info_model_labels));
        app.add_systems(Update, system("text_field_system", widgets::text_field_system()));
        app.update();
        info::setup_info(w);
        w.apply_commands();
        auto& browser = w.resource_mut<info::ModelBrowser>();
        browser.entries.clear();
        browser.missing = false;
        for (int i = 0; i < entries; ++i) browser.entries.push_back({entry_name(i), 2048});
        w.resource_mut<info::InfoState>().tab = info::TAB_MODELS;
        for (int i = 0; i < 5; ++i) app.update();
    }
};

void BM_ModelsTabIdleFrame(benchmark::State& state) {
    ModelsTab tab(static_cast<int>(state.range(0)));
    for (auto _ : state) tab.app.update();
    std::size_t rows = 0;
    for (const info::InfoEntryButton& b : tab.app.world().query<const info::InfoEntryButton&>())
        rows += b.pick.as<info::InfoPick::Model>() ? 1 : 0;
    state.counters["rows"] = static_cast<double>(rows);
}
BENCHMARK(BM_ModelsTabIdleFrame)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

// The same frame without the engine's UI systems: what the screen itself costs.
void BM_ModelsTabSystemsOnly(benchmark::State& state) {
    ModelsTab tab(static_cast<int>(state.range(0)));
    World& w = tab.app.world();
    for (auto _ : state) {
        info::update_info(w);
        info::info_model_view(w);
        info::info_model_labels(w);
        w.apply_commands();
    }
}
BENCHMARK(BM_ModelsTabSystemsOnly)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

// A tree of 10,000 small files, removed afterwards.
struct Tree {
    std::filesystem::path root =
        std::filesystem::temp_directory_path() /
        fmt::format("pelmora_info_bench_{}", std::chrono::steady_clock::now().time_since_epoch().count());
    Tree() {
        for (int i = 0; i < 10000; ++i) {
            const std::filesystem::path file = root / "assets/models" / entry_name(i);
            std::filesystem::create_directories(file.parent_path());
            std::ofstream(file, std::ios::binary) << "glTF";
        }
    }
    ~Tree() {
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }
};

void BM_RescanAndRebuild10k(benchmark::State& state) {
    Tree tree;
    ModelsTab tab(0);
    World& w = tab.app.world();
    for (auto _ : state) {
        info::rescan_models(w.resource_mut<info::ModelBrowser>(), tree.root);
        w.resource_mut<info::InfoState>().built.reset();
        tab.app.update();
    }
    state.counters["entries"] = static_cast<double>(w.resource<info::ModelBrowser>().entries.size());
}
BENCHMARK(BM_RescanAndRebuild10k)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
