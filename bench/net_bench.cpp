// Decoded server messages per second through NetClient::poll, with a
// loopback peer streaming world snapshots; and 10 MB of snapshots flooded
// through poll and dispatch in the App, with the memory the client held.
#include <asio.hpp>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "dispatch.hpp"
#include "engine/app/app.hpp"
#include "net.hpp"
#include "proto.hpp"
#include "state.hpp"

namespace {

// Keys and ids come from the loop index, so no emplace meets a duplicate and the maps hold exactly
// the requested counts. For example, busy_snapshot(1, 5) gives "account0:hero" at (100, 200) and
// mobs 0 to 4 in a line at x = 50.
proto::WorldSnapshot busy_snapshot(int characters, int mobs) {
    proto::WorldSnapshot s;
    for (int i = 0; i < characters; ++i) {
        proto::CharacterSnapshot c;
        c.key = "account" + std::to_string(i) + ":hero";
        c.account = "account" + std::to_string(i);
        c.name = "Hero";
        c.class_ = "Warrior";
        c.position = {100.0f + static_cast<float>(i), 200.0f};
        c.health = c.max_health = 100;
        c.equipment = {{"MainHand", "Sword_01"}, {"Chest", "Armor_01"}};
        c.look.body = "m";
        s.characters.emplace(c.key, c);
    }
    for (int i = 0; i < mobs; ++i) {
        proto::MobSnapshot m;
        m.id = static_cast<std::uint32_t>(i);
        m.name = "Goblin";
        m.kind = proto::MobKind::Goblin;
        m.position = {50.0f, static_cast<float>(i)};
        m.health = m.max_health = 40;
        s.mobs.emplace(m.id, m);
    }
    s.houses_rev = 1;
    s.chest_rev = 1;
    return s;
}

void BM_PollSnapshots(benchmark::State& state) {
    const int characters = static_cast<int>(state.range(0));
    const int mobs = static_cast<int>(state.range(1));
    // Encoded and framed once before the timing starts; the writer sends these same bytes over and
    // over, so encoding never counts towards the result.
    std::vector<std::uint8_t> frame;
    const auto payload =
        proto::encode(proto::ServerMessage{proto::server::WorldState{busy_snapshot(characters, mobs)}});
    net::append_frame(frame, payload);
    // The peer keeps at most half a megabyte in flight, as a server pacing
    // its snapshots would, so that this measures decoding alone.
    const std::int64_t window = std::max<std::int64_t>(1, (512 * 1024) / static_cast<std::int64_t>(frame.size()));

    asio::io_context ctx;
    // Port 0 lets the system pick a free port, which is read back from local_endpoint for the
    // client's address.
    asio::ip::tcp::acceptor acceptor(ctx, {asio::ip::make_address_v4("127.0.0.1"), 0});
    net::NetClient client;
    client.connect("127.0.0.1:" + std::to_string(acceptor.local_endpoint().port()));
    asio::ip::tcp::socket peer(ctx);
    // This blocks with no poll running, so connect must already have set the connection going by
    // itself.
    acceptor.accept(peer);
    while (!client.connected && client.connecting) client.poll();
    // Returning here is fine for threads, as the writer has not been started yet.
    if (!client.connected) {
        state.SkipWithError("no loopback connection");
        return;
    }
    std::atomic<bool> stop{false};
    // Messages the client has decoded so far. Only the polling loop stores it and only the writer
    // loads it, to work out how many frames are still in flight.
    std::atomic<std::int64_t> consumed{0};
    std::thread writer([&] {
        std::error_code ec;
        std::int64_t sent = 0;
        while (!stop && !ec) {
            // With a frame of 100,000 bytes the window is 524,288 / 100,000 = 5, so the writer
            // yields once five frames are undecoded. Relaxed order is enough because the counter
            // guards no other data; a stale value only makes the writer wait a little longer.
            if (sent - consumed.load(std::memory_order_relaxed) >= window) {
                std::this_thread::yield();
                continue;
            }
            // The overload with an error code is needed: an exception leaving the thread's
            // function would end the process. An error ends the loop instead.
            asio::write(peer, asio::buffer(frame), ec);
            ++sent;
        }
    });

    std::int64_t decoded = 0;
    // One iteration is one poll, which may bring no message or several, so the rate is taken from
    // the messages counted and not from the iterations.
    for (auto _ : state) {
        client.poll();
        decoded += static_cast<std::int64_t>(client.inbox.size());
        consumed.store(decoded, std::memory_order_relaxed);
        // Emptied after counting, so that the next size covers only what its own poll brought.
        client.inbox.clear();
        if (!client.connected) {
            state.SkipWithError("connection lost");
            // A break and not a return, because the writer still has to be stopped and joined
            // below; destroying a joinable thread calls std::terminate.
            break;
        }
    }
    state.SetItemsProcessed(decoded);
    state.counters["bytes_per_msg"] = static_cast<double>(payload.size() + 4);
    // Set before the disconnect: a writer waiting on the window touches no socket and would see
    // only this flag.
    stop = true;
    // Closing the client's end makes a blocked write fail, so the writer ends.
    client.disconnect();
    writer.join();
    std::error_code ec;
    peer.close(ec);
}
BENCHMARK(BM_PollSnapshots)->Args({1, 5})->Args({20, 50})->Args({100, 300})->UseRealTime()->MinTime(2.0);

// Resident memory of this process in bytes where the system tells it
// cheaply; 0 elsewhere.
double resident_bytes() {
#if defined(__linux__)
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        // The prefix is 6 characters long, and stod skips the blanks after it and stops at the
        // unit. The kernel gives the value in kB, so "VmRSS: 2048 kB" becomes 2048 * 1024 =
        // 2,097,152 bytes.
        if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) * 1024.0;
    }
#endif
    return 0.0;
}

// 10 MB of world snapshots written as fast as the socket takes them, through
// net_poll_system and dispatch_net of a headless App until the last one is
// applied. Reports bytes per second, the largest receive buffer, the most
// snapshots applied in one frame, the longest frame, and how far resident
// memory rose above its start.
void BM_FloodThroughPollAndDispatch(benchmark::State& state) {
    const auto payload = proto::encode(proto::ServerMessage{proto::server::WorldState{busy_snapshot(1000, 3000)}});
    std::vector<std::uint8_t> frame;
    net::append_frame(frame, payload);
    // Rounded down: a frame of 400,000 bytes gives 25 per round, and a frame above 10 MB still
    // gives one.
    const std::int64_t per_round = std::max<std::int64_t>(1, 10'000'000 / static_cast<std::int64_t>(frame.size()));

    engine::App app;
    app.init_state(AppState::Game);
    // The connect and the loops below fetch NetClient and WorldState straight from the world, so
    // the resources have to be in place first.
    dispatch::init_resources(app);
    // Chained so that the poll runs before the dispatch, and messages received in a frame can be
    // applied in that same frame.
    app.add_systems(engine::Update, engine::chain(engine::system("net_poll_system", net::net_poll_system),
                                                  engine::system("dispatch_net", dispatch::dispatch_net)));
    asio::io_context ctx;
    asio::ip::tcp::acceptor acceptor(ctx, {asio::ip::make_address_v4("127.0.0.1"), 0});
    app.world().resource_mut<net::NetClient>().connect("127.0.0.1:" + std::to_string(acceptor.local_endpoint().port()));
    asio::ip::tcp::socket peer(ctx);
    acceptor.accept(peer);
    // Here the client is polled by the App's own system, so each try is a whole update. The sleeps
    // bound the wait at roughly ten seconds or somewhat more.
    for (int i = 0; i < 10'000 && !app.world().resource<net::NetClient>().connected; ++i) {
        app.update();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (!app.world().resource<net::NetClient>().connected) {
        state.SkipWithError("no loopback connection");
        return;
    }

    // Taken after the connection is up, so the App, the encoded frame and the sockets belong to
    // the base and not to the rise.
    const double rss_start = resident_bytes();
    double rss_max = rss_start;
    std::size_t max_read_buf = 0;
    std::uint64_t max_applied = 0;  // snapshots applied in one frame
    std::int64_t frames = 0;
    double longest_frame_ms = 0.0;
    for (auto _ : state) {
        // The revision serves as the count of applied snapshots: at revision 7 with 25 frames per
        // round, the round ends at 32. This relies on the dispatch raising it by one for each
        // snapshot.
        const std::uint64_t target =
            app.world().resource<WorldState>().revision + static_cast<std::uint64_t>(per_round);
        // No window here, unlike the decoding benchmark: only a full socket holds this writer
        // back.
        std::thread writer([&] {
            std::error_code ec;
            for (std::int64_t i = 0; i < per_round && !ec; ++i) asio::write(peer, asio::buffer(frame), ec);
        });
        while (app.world().resource<WorldState>().revision < target) {
            const std::uint64_t before = app.world().resource<WorldState>().revision;
            const auto start = std::chrono::steady_clock::now();
            app.update();
            longest_frame_ms =
                std::max(longest_frame_ms,
                         std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
            max_applied = std::max(max_applied, app.world().resource<WorldState>().revision - before);
            ++frames;
            const auto& net = app.world().resource<net::NetClient>();
            // The capacity and not the size, since memory stays held after the buffer has been
            // drained.
            max_read_buf = std::max(max_read_buf, net.read_buf.capacity());
            // Without this check a lost connection would leave the revision short of the target
            // and the loop would never end.
            if (!net.connected) break;
            rss_max = std::max(rss_max, resident_bytes());
        }
        writer.join();
        if (!app.world().resource<net::NetClient>().connected) {
            // The string from value_or is a temporary that lives until the end of this statement,
            // long enough for c_str.
            state.SkipWithError(app.world().resource<net::NetClient>().last_error.value_or("connection lost").c_str());
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * per_round * static_cast<std::int64_t>(frame.size()));
    state.counters["frame_kb"] = static_cast<double>(frame.size()) / 1024.0;
    // The divisor is at least 1, so a run that counted no iteration does not divide by zero.
    state.counters["frames_per_10MB"] =
        static_cast<double>(frames) / static_cast<double>(std::max<std::int64_t>(1, state.iterations()));
    state.counters["max_read_buf_kb"] = static_cast<double>(max_read_buf) / 1024.0;
    state.counters["max_per_frame"] = static_cast<double>(max_applied);
    state.counters["longest_frame_ms"] = longest_frame_ms;
    state.counters["rss_rise_mb"] = (rss_max - rss_start) / (1024.0 * 1024.0);
    app.world().resource_mut<net::NetClient>().disconnect();
    std::error_code ec;
    peer.close(ec);
}
// Real time, because the writer works in a thread of its own and the main thread's CPU time would
// leave out waiting for it.
BENCHMARK(BM_FloodThroughPollAndDispatch)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(3.0);

}  // namespace

BENCHMARK_MAIN();
