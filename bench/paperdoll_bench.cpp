// One whole frame of the game (the client app as the program builds it, the
// default art, Main at the town square) with the Player window closed and
// open: open, the paper doll's camera draws the scene a second time into its
// image. Reports milliseconds per frame; the two should stay within 1.3×.
// Needs a display: run from the build tree under
//   LIBGL_ALWAYS_SOFTWARE=1 xvfb-run -a -s "-screen 0 1920x1080x24" bench/paperdoll_bench
#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <limits>
#include <memory>

#include "engine/anim/player.hpp"
#include "engine/app/app.hpp"
#include "engine/asset/asset_server.hpp"
#include "engine/asset/scene.hpp"
#include "engine/platform/platform_plugin.hpp"
#include "engine/render/render_plugin.hpp"
#include "engine/ui/ui.hpp"
#include "startup.hpp"
#include "state.hpp"
#include "ui/hud/doll.hpp"
#include "ui/hud/hud_state.hpp"

using namespace engine;

namespace {

struct Game {
    App app;
    bool ok = false;

    Game() {
        WindowSettings window;
        window.title = "paperdoll bench";
        window.physical_size = {1280, 720};
        window.vsync = false;
        const std::filesystem::path assets = std::filesystem::path(PELMORA_BINARY_DIR) / "assets";
        app.add_plugins(PlatformPlugin{window}, RenderPlugin{}, AssetPlugin{assets}, AnimationPlugin{},
                        ui::UiPlugin{assets / "fonts" / "DejaVuSans.ttf"});
        Options options;
        options.frame_limit = std::numeric_limits<std::uint32_t>::max();  // no sleeping between frames
        client::build_client_app(app, options);
        if (!app.world().resource<Platform>().backend->has_window()) return;
        app.update();

        World& w = app.world();
        auto& session = w.resource_mut<Session>();
        session.account = "bench";
        session.character = "Hero";
        auto& state = w.resource_mut<WorldState>();
        state.snapshot.map_id = proto::MapId::Main;
        auto& me = state.snapshot.characters[session.char_key()];
        me.key = session.char_key();
        me.name = "Hero";
        me.class_ = "Warrior";
        me.position = {160.0f, 501.0f};
        me.look.body = "m";
        me.look.skin = me.look.hair_color = {1.0f, 1.0f, 1.0f};
        me.max_health = me.health = 100;
        state.received = true;
        ++state.revision;
        auto& data = w.resource_mut<PlayerData>();
        data.equipment["MainHand"] = "Sword01";
        data.equipment["Chest"] = "Chest_Iron_01";
        w.resource_mut<NextState<AppState>>().set(AppState::Game);
        app.update();
        settle();
        ok = w.contains_resource<hud::doll::PaperdollStage>();
    }

    // Everything requested has loaded and been spawned.
    void settle() {
        for (int i = 0; i < 3; ++i) {
            (void)app.world().resource_mut<AssetServer>().wait_for_idle();
            for (int f = 0; f < 10; ++f) app.update();
        }
    }

    void player_window(bool open) {
        app.world().resource_mut<hud::HudFlags>().player = open;
        app.update();
        settle();
    }
};

Game& game() {
    static auto g = std::make_unique<Game>();
    return *g;
}

void BM_GameFrame(benchmark::State& state) {
    Game& g = game();
    if (!g.ok) {
        state.SkipWithError("no window (run under xvfb-run)");
        return;
    }
    const bool open = state.range(0) != 0;
    g.player_window(open);
    if (open != static_cast<bool>(g.app.world().resource<hud::doll::PaperdollStage>().image)) {
        state.SkipWithError("the doll's stage does not match the window");
        return;
    }
    for (auto _ : state) g.app.update();
    state.SetLabel(open ? "player window open" : "player window closed");
}
BENCHMARK(BM_GameFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(3.0);

}  // namespace

BENCHMARK_MAIN();
