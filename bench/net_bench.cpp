// Decoded server messages per second through NetClient::poll, with a
// loopback peer streaming world snapshots as fast as it can.
#include <asio.hpp>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "net.hpp"
#include "proto.hpp"

namespace {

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
    std::vector<std::uint8_t> frame;
    const auto payload =
        proto::encode(proto::ServerMessage{proto::server::WorldState{busy_snapshot(characters, mobs)}});
    net::append_frame(frame, payload);
    // The client refuses more than one largest frame arriving between two
    // polls, so the peer keeps at most half a megabyte in flight.
    const std::int64_t window = std::max<std::int64_t>(1, (512 * 1024) / static_cast<std::int64_t>(frame.size()));

    asio::io_context ctx;
    asio::ip::tcp::acceptor acceptor(ctx, {asio::ip::make_address_v4("127.0.0.1"), 0});
    net::NetClient client;
    client.connect("127.0.0.1:" + std::to_string(acceptor.local_endpoint().port()));
    asio::ip::tcp::socket peer(ctx);
    acceptor.accept(peer);
    while (!client.connected && client.connecting) client.poll();
    if (!client.connected) {
        state.SkipWithError("no loopback connection");
        return;
    }
    std::atomic<bool> stop{false};
    std::atomic<std::int64_t> consumed{0};
    std::thread writer([&] {
        std::error_code ec;
        std::int64_t sent = 0;
        while (!stop && !ec) {
            if (sent - consumed.load(std::memory_order_relaxed) >= window) {
                std::this_thread::yield();
                continue;
            }
            asio::write(peer, asio::buffer(frame), ec);
            ++sent;
        }
    });

    std::int64_t decoded = 0;
    for (auto _ : state) {
        client.poll();
        decoded += static_cast<std::int64_t>(client.inbox.size());
        consumed.store(decoded, std::memory_order_relaxed);
        client.inbox.clear();
        if (!client.connected) {
            state.SkipWithError("connection lost");
            break;
        }
    }
    state.SetItemsProcessed(decoded);
    state.counters["bytes_per_msg"] = static_cast<double>(payload.size() + 4);
    stop = true;
    // Closing the client's end makes a blocked write fail, so the writer ends.
    client.disconnect();
    writer.join();
    std::error_code ec;
    peer.close(ec);
}
BENCHMARK(BM_PollSnapshots)->Args({1, 5})->Args({20, 50})->Args({100, 300})->UseRealTime()->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
