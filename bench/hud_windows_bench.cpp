// One game frame that rebuilds all six item windows and lays them out: a full
// inventory, the player with worn gear, a vendor of 40 (or 400) offers on the
// Buy tab, both chests and a corpse of 10 items. New player data is what
// rebuilds every open item window at once.
// Targets: at most 1.5 ms with 40 offers; 400 offers at most 11 times that.
// Below them, the cases of what a hostile but well-formed server may send.
#include <benchmark/benchmark.h>

#include <string>

#include "engine/app/app.hpp"
#include "engine/asset/asset_server.hpp"
#include "engine/asset/scene.hpp"
#include "engine/platform/platform_plugin.hpp"
#include "engine/ui/ui.hpp"
#include "state.hpp"
#include "ui/hud/hud_state.hpp"
#include "ui/hud/mod.hpp"
#include "ui/hud/slots.hpp"
#include "ui/widgets.hpp"
#include "world/camera.hpp"
#include "world/input.hpp"
#include "world/mod.hpp"

#include "support/hud_game.hpp"

using namespace engine;

namespace {

constexpr const char* kFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const char* const STOCK[] = {"Bread", "Log_01", "Stone_01", "Sword_04", "Shield_08", "Staff_12", "Cloak_04", "Cheese"};

proto::Inventory filled(std::size_t slots) {
    proto::Inventory inv;
    inv.row_length = 5;
    for (std::size_t i = 0; i < slots; ++i) inv.slots.push_back(proto::ItemStack{"Log_01", 1 + int(i), 99, "Material"});
    return inv;
}

// The HUD in Game on a headless 1920 × 1080 window. Icons stay unloaded:
// there is no asset directory.
void add_headless_hud(App& app) {
    app.add_plugins(PlatformPlugin::headless_with({"bench", {1920, 1080}, WindowMode::Windowed}),
                    AssetPlugin{"/nonexistent-hud-bench-assets", 1}, ui::UiPlugin{kFont});
    bench_support::add_hud_in_game(app);
}

struct WindowsGame {
    App app;

    explicit WindowsGame(int offers) {
        add_headless_hud(app);
        World& w = app.world();
        // Beside the shared chest, with the corpse and the house in reach.
        auto& me = bench_support::spawn_own_character(w);
        auto& snap = w.resource_mut<WorldState>().snapshot;
        me.health = me.max_health = 120;
        me.mana = me.max_mana = 40;
        snap.chest = proto::ChestSnapshot{{162.5f, 502.5f}, filled(15), 123456};
        snap.corpses[3].position = {163.0f, 503.0f};
        proto::HouseSnapshot home;
        home.tx = 165;
        home.ty = 505;
        home.owner = "tester";
        snap.houses.push_back(home);

        auto& data = w.resource_mut<PlayerData>();
        data.inventory = filled(15);
        data.coins = 98765;
        data.equipment = {
            {"MainHand", "Sword_04"}, {"OffHand", "Shield_04"}, {"Head", "Cloth_Head_04"}, {"Back", "Cloak_04"}};
        data.stats.dice = {{2, 4}};
        auto& shop = w.resource_mut<VendorShop>();
        shop.npc_id = "n1";
        for (int i = 0; i < offers; ++i)
            shop.stock.push_back(proto::StockEntry{STOCK[i % std::size(STOCK)], 10 * i, true,
                                                   i % 4 ? decltype(proto::StockEntry::cost_items){}
                                                         : decltype(proto::StockEntry::cost_items){{"Log_01", 20}}});
        auto& loot = w.resource_mut<CorpseLootState>();
        loot.corpse_id = 3u;
        loot.coins = 105;
        for (int i = 0; i < 10; ++i) loot.items.push_back(proto::ItemStack{"Bread", i + 1, 20, "Food"});
        auto& house = w.resource_mut<HouseChestState>();
        house.items = filled(10);
        house.coins = 5000;
        house.tile = std::pair{165, 505};

        auto& flags = w.resource_mut<hud::HudFlags>();
        flags.inventory = flags.player = flags.trade_chest = true;
        flags.vendor = "n1";
        flags.corpse = 3u;
        flags.house_chest = std::pair{165, 505};
        // Open the windows, fill them and let every first-frame insert settle.
        for (int i = 0; i < 5; ++i) app.update();
    }
};

void BM_HudWindowsRebuild(benchmark::State& state) {
    WindowsGame game(static_cast<int>(state.range(0)));
    World& w = game.app.world();
    for (auto _ : state) {
        w.resource_mut<PlayerData>().loaded = true;
        game.app.update();
    }
    std::size_t shown = 0;
    for (Entity e : w.query<Entity>(With<hud::slots::TooltipItem>{})) {
        (void)e;
        ++shown;
    }
    state.counters["items"] = static_cast<double>(shown);
}
BENCHMARK(BM_HudWindowsRebuild)->Arg(40)->Arg(400)->Unit(benchmark::kMicrosecond);

// ------------------------------------------------ what a server may send ---
// A HUD in Game with nothing open but what each case opens: a vendor of
// 100,000 offers (opening its window, then an idle frame with it open), and a
// chat line of a megabyte (the frame that shows it).
// Targets: open at most 50 ms, idle at most 1 ms, the line shown in at most 20 ms.

struct FloodHud {
    App app;

    FloodHud() {
        add_headless_hud(app);
        for (int i = 0; i < 3; ++i) app.update();
    }
};

// A vendor of `offers` items, all affordable.
void stock_vendor(World& w, int offers) {
    auto& shop = w.resource_mut<VendorShop>();
    shop.npc_id = "n1";
    shop.revision = 1;
    for (int i = 0; i < offers; ++i) shop.stock.push_back(proto::StockEntry{STOCK[i % std::size(STOCK)], i, true, {}});
}

void BM_VendorHundredThousandOpen(benchmark::State& state) {
    FloodHud hud;
    World& w = hud.app.world();
    stock_vendor(w, 100'000);
    for (auto _ : state) {
        state.PauseTiming();
        w.resource_mut<hud::HudFlags>().vendor.reset();
        hud.app.update();
        hud.app.update();
        state.ResumeTiming();
        // The frame that opens and fills the window, and the one that lays it out with its rows.
        w.resource_mut<hud::HudFlags>().vendor = "n1";
        hud.app.update();
        hud.app.update();
    }
    state.counters["entities"] = static_cast<double>(w.entity_count());
}
BENCHMARK(BM_VendorHundredThousandOpen)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_VendorHundredThousandIdle(benchmark::State& state) {
    FloodHud hud;
    World& w = hud.app.world();
    stock_vendor(w, 100'000);
    w.resource_mut<hud::HudFlags>().vendor = "n1";
    for (int i = 0; i < 3; ++i) hud.app.update();
    for (auto _ : state) hud.app.update();
    state.counters["entities"] = static_cast<double>(w.entity_count());
}
BENCHMARK(BM_VendorHundredThousandIdle)->Unit(benchmark::kMicrosecond);

void BM_ChatMegabyteLineShown(benchmark::State& state) {
    FloodHud hud;
    World& w = hud.app.world();
    std::string line;
    while (line.size() < 1'000'000) line += "flood of words ";
    for (auto _ : state) {
        state.PauseTiming();
        w.resource_mut<hud::ChatLog>().entries.clear();
        hud.app.update();
        state.ResumeTiming();
        // Arrives, is built into a line node, and is laid out and drawn.
        w.resource_mut<hud::ChatLog>().entries.push_back({"Bot", line, 0});
        hud.app.update();
        hud.app.update();
        benchmark::DoNotOptimize(ui::build_ui_draw_list(w).quads.size());
    }
}
BENCHMARK(BM_ChatMegabyteLineShown)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
