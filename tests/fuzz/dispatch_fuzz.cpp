// libFuzzer target: hostile server bytes the way the client really meets
// them. The bytes arrive a few at a time; the client's receive pass reads
// them within its budget and cuts them into messages, and dispatch_net
// applies those to a headless App's state, one frame per poll. Any crash, hang,
// sanitizer report or unbounded growth is a finding.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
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

// The server's bytes as the socket holds them: the first `arrived` have come
// in, the first `taken` of those were read.
struct Socket {
    std::span<const std::uint8_t> bytes;
    std::size_t arrived = 0;
    std::size_t taken = 0;
};

// What one poll does with what has arrived, through the client's own receive
// pass: bounded reads, frames cut as they complete, the per-poll budget; a
// failure ends the connection as the poll would.
bool poll(net::NetClient& c, Socket& s) {
    const net::ReadSome from_socket = [&s](std::span<std::uint8_t> into) {
        const std::size_t n = std::min(into.size(), s.arrived - s.taken);
        if (n == 0) return net::ReadStep{net::ReadStep::Kind::WouldBlock, 0, {}};
        std::memcpy(into.data(), s.bytes.data() + s.taken, n);
        s.taken += n;
        return net::ReadStep{net::ReadStep::Kind::Data, n, {}};
    };
    std::vector<proto::ServerMessage> batch;
    const net::PollBudget budget;
    const net::Received r = net::receive(from_socket, c.read_buf, batch, nullptr, budget);
    if (r.bytes > budget.bytes || batch.size() > budget.messages) std::abort();
    if (r.end == net::Received::End::ProtocolError) {
        c.last_error = "Protocol error: " + r.what;
        return false;
    }
    for (auto& m : batch) c.inbox.push_back(std::move(m));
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
    Socket socket{stream};
    // Bytes left in the socket by a spent budget are read by later frames.
    const std::size_t frame_limit = stream.size() / step + 64;
    for (std::size_t frame = 0; frame < frame_limit; ++frame) {
        app.world().resource_mut<engine::NextState<AppState>>().set(states[frame % std::size(states)]);
        socket.arrived = std::min(stream.size(), socket.arrived + step);
        auto& net = app.world().resource_mut<net::NetClient>();
        const bool open = poll(net, socket);
        const bool done = socket.taken == stream.size() && net.inbox.empty();
        app.update();
        check_bounds(app.world());
        if (!open || done) break;
    }
    // The frame after the last arrival reports a pending error.
    app.update();
    check_bounds(app.world());
    return 0;
}
