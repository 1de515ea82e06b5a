// One whole frame of the game (the client app as the program builds it, the
// default art, Main at the town square) with the Player window closed and
// open: open, the paper doll's camera draws the scene a second time into its
// image. Reports milliseconds per frame; the two should stay within 1.3×.
// Needs a display: run from the build tree under
//   LIBGL_ALWAYS_SOFTWARE=1 xvfb-run -a -s "-screen 0 1920x1080x24" bench/paperdoll_bench
#include <benchmark/benchmark.h>

#include <memory>

#include "tests/client/support/game_window.hpp"
#include "ui/hud/doll.hpp"
#include "ui/hud/hud_state.hpp"

using namespace engine;

namespace {

testing_support::GameWindow& game() {
    static auto g = std::make_unique<testing_support::GameWindow>(glm::uvec2(1280, 720));
    return *g;
}

void BM_GameFrame(benchmark::State& state) {
    testing_support::GameWindow& g = game();
    if (!g.has_window) {
        state.SkipWithError("no window (run under xvfb-run)");
        return;
    }
    const bool open = state.range(0) != 0;
    g.app.world().resource_mut<hud::HudFlags>().player = open;
    g.settle();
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
