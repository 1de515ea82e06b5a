// Decoding and encoding a large world snapshot message, beside a plain memcpy
// of the same bytes as the yardstick.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "proto.hpp"

namespace {

proto::CharLook look(int i) {
    return {i % 2 ? "f" : "m",    "hair_long",        "brows_regular",
            i % 2 ? "" : "beard", {1.0f, 0.9f, 0.8f}, {0.3f, 0.2f, 0.1f}};
}

proto::ServerMessage big_world_state() {
    proto::WorldSnapshot w;
    for (int i = 0; i < 1000; ++i) {
        proto::CharacterSnapshot c;
        c.account = "account" + std::to_string(i);
        c.name = "Character" + std::to_string(i);
        c.key = c.account + ":" + "character" + std::to_string(i);
        c.class_ = i % 3 == 0 ? "Warrior" : i % 3 == 1 ? "Rogue" : "Priest";
        c.level = static_cast<std::uint32_t>(1 + i % 60);
        c.xp = i * 37;
        c.position = {100.0f + static_cast<float>(i % 200), 300.0f + static_cast<float>(i / 200)};
        c.direction = {0.0f, 1.0f};
        c.facing = 0.01f * static_cast<float>(i);
        c.health = 100 + i % 50;
        c.max_health = 150;
        c.mana = 80;
        c.max_mana = 100;
        if (i % 4 == 0) c.food_buff_end = 1.0e6 + i;
        c.seated = i % 7 == 0;
        c.near_campfire = i % 5 == 0;
        c.equipment = {{"MainHand", "Sword_01"}, {"OffHand", "Shield_02"}, {"Head", "Helm_03"},
                       {"Chest", "Plate_04"},    {"Legs", "Greaves_05"},   {"Feet", "Boots_06"}};
        c.look = look(i);
        c.running = i % 2 == 0;
        w.characters.emplace(c.key, std::move(c));
    }
    for (std::uint32_t i = 0; i < 1000; ++i) {
        w.mobs[i] = {i,
                     "Skeleton Warrior",
                     static_cast<proto::MobKind>(i % 12),
                     {static_cast<float>(i % 300), static_cast<float>(i / 3)},
                     1.0f,
                     40,
                     60,
                     static_cast<std::int32_t>(1 + i % 40)};
    }
    for (std::uint32_t i = 0; i < 200; ++i) {
        w.corpses[5000 + i] = {
            5000 + i,
            proto::MobKind::Orc,
            "Orc",
            {10.0f, 20.0f},
            "account1:character1",
            {proto::ItemStack{"Copper Coin", 5, 999, "Currency"}, proto::ItemStack{"Bone_01", 2, 99, "Material"}},
            42};
    }
    for (int i = 0; i < 100; ++i) {
        w.houses.push_back({10 + i * 3, 480, static_cast<proto::HouseKind>(i % 3), proto::HouseFacing::South,
                            "account" + std::to_string(i), "Character" + std::to_string(i)});
    }
    w.npcs["vendor_1"] = {"vendor_1", "Mira", 30, {100.0f, 200.0f}, 0.25f, true};
    w.chat_log.push_back({"account1:character1", "hello world", 1700000000});
    w.map_id = proto::MapId::Main;
    w.full = true;
    w.houses_rev = 12;
    w.chest_rev = 3;
    w.move_run_speed = 6.0f;
    w.move_walk_speed = 3.0f;
    return proto::server::WorldState{std::move(w)};
}

const proto::ServerMessage& message() {
    static const proto::ServerMessage m = big_world_state();
    return m;
}

const std::vector<std::uint8_t>& payload() {
    static const std::vector<std::uint8_t> bytes = proto::encode(message());
    return bytes;
}

void BM_DecodeWorldState(benchmark::State& state) {
    const auto& bytes = payload();
    for (auto _ : state) {
        auto decoded = proto::decode<proto::ServerMessage>(bytes);
        benchmark::DoNotOptimize(decoded);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
    state.counters["payload_bytes"] = static_cast<double>(bytes.size());
}

void BM_EncodeWorldState(benchmark::State& state) {
    const auto& m = message();
    std::vector<std::uint8_t> out;
    for (auto _ : state) {
        out.clear();
        proto::encode_into(m, out);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * payload().size()));
}

void BM_EncodeWorldStateFresh(benchmark::State& state) {
    const auto& m = message();
    for (auto _ : state) {
        auto out = proto::encode(m);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * payload().size()));
}

void BM_MemcpyWorldState(benchmark::State& state) {
    const auto& bytes = payload();
    std::vector<std::uint8_t> out(bytes.size());
    for (auto _ : state) {
        std::memcpy(out.data(), bytes.data(), bytes.size());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

}  // namespace

BENCHMARK(BM_DecodeWorldState);
BENCHMARK(BM_EncodeWorldState);
BENCHMARK(BM_EncodeWorldStateFresh);
BENCHMARK(BM_MemcpyWorldState);

BENCHMARK_MAIN();
