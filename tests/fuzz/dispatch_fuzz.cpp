// libFuzzer target: hostile server bytes the way the client really meets
// them. The bytes arrive a few at a time, as polls would read them; the
// client's frame cutter turns them into messages and dispatch_net applies
// those to a headless App's state, one frame per arrival. Any crash, hang,
// sanitizer report or unbounded growth is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "dispatch.hpp"
#include "engine/app/app.hpp"
#include "net.hpp"
#include "state.hpp"

namespace {

void build(engine::App& app) {
    dispatch::init_resources(app);
    app.add_systems(engine::Update, engine::system("dispatch_net", dispatch::dispatch_net));
}

// What one poll does with the bytes it read, without the socket: the receive
// limit, then the cutter; a failure ends the connection as the poll would.
bool arrive(net::NetClient& c, std::span<const std::uint8_t> bytes) {
    c.read_buf.insert(c.read_buf.end(), bytes.begin(), bytes.end());
    if (c.read_buf.size() > net::MAX_READ_BUF) {
        c.last_error = "Connection lost";
        return false;
    }
    if (auto error = net::cut_frames(c.read_buf, c.inbox)) {
        c.last_error = "Protocol error: " + *error;
        return false;
    }
    return true;
}

// Nothing the server sends may make the client's state grow without end.
void check_bounds(const engine::World& w) {
    if (w.resource<hud::ChatLog>().entries.size() > dispatch::EXTRAS_BOUND) std::abort();
    if (w.resource<hud::ChatExtras>().entries.size() > dispatch::EXTRAS_BOUND) std::abort();
    if (w.resource<net::NetClient>().read_buf.size() > net::MAX_READ_BUF) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // The first byte picks how much arrives between two frames, so that frames
    // are cut whole, split across polls or several in one poll.
    const std::size_t step = 1 + std::size_t{data[0]} * 16;
    const std::span<const std::uint8_t> stream(data + 1, size - 1);

    engine::App app;
    build(app);
    // The states decide which requests the dispatcher makes; go through a few.
    const AppState states[] = {AppState::Login, AppState::Characters, AppState::CreateCharacter, AppState::Game};
    std::size_t frame = 0;
    for (std::size_t at = 0; at < stream.size(); at += step, ++frame) {
        app.world().resource_mut<engine::NextState<AppState>>().set(states[frame % std::size(states)]);
        auto& net = app.world().resource_mut<net::NetClient>();
        const bool open = arrive(net, stream.subspan(at, std::min(step, stream.size() - at)));
        app.update();
        check_bounds(app.world());
        if (!open) break;
    }
    // The frame after the last arrival reports a pending error.
    app.update();
    check_bounds(app.world());
    return 0;
}
