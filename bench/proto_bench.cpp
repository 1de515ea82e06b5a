// Decoding and encoding a large world snapshot message (1,000 characters,
// 1,000 monsters, 200 corpses, 100 houses), beside a plain memcpy of the same
// bytes as the yardstick. Decoding runs fresh, over the previous snapshot
// (the client's case), and over the previous one while the world changes.
// The fresh and over-previous decodes and the memcpy also run on a world ten
// times as large (argument 10), to show that decoding grows with the bytes,
// and on a tenth of the world (the "Tenth" cases): the ten times larger
// world is beyond the client's own frame cap and outgrows the core's cache,
// so a tenth to one shows how decoding grows over the sizes the client meets.
#include <benchmark/benchmark.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "proto.hpp"

namespace {

proto::CharLook look(int i) {
    return {i % 2 ? "f" : "m",    "hair_long",        "brows_regular",
            i % 2 ? "" : "beard", {1.0f, 0.9f, 0.8f}, {0.3f, 0.2f, 0.1f}};
}

// The world at `tenths` tenths of the entities (houses, chat and the vendor
// stay as they are).
proto::WorldSnapshot world_in_tenths(int tenths) {
    proto::WorldSnapshot w;
    for (int i = 0; i < 100 * tenths; ++i) {
        proto::CharacterSnapshot c;
        c.account = "account" + std::to_string(i);
        c.name = "Character" + std::to_string(i);
        c.key = std::string(c.account) + ":" + "character" + std::to_string(i);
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
    for (std::uint32_t i = 0; i < 100u * static_cast<std::uint32_t>(tenths); ++i) {
        w.mobs[i] = {i,
                     "Skeleton Warrior",
                     static_cast<proto::MobKind>(i % 12),
                     {static_cast<float>(i % 300), static_cast<float>(i / 3)},
                     1.0f,
                     40,
                     60,
                     static_cast<std::int32_t>(1 + i % 40)};
    }
    for (std::uint32_t i = 0; i < 20u * static_cast<std::uint32_t>(tenths); ++i) {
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
    return w;
}

proto::WorldSnapshot big_world(int scale = 1) { return world_in_tenths(10 * scale); }

const proto::ServerMessage& message() {
    static const proto::ServerMessage m = proto::server::WorldState{big_world()};
    return m;
}

// The encoded world at `tenths` tenths of the entities.
const std::vector<std::uint8_t>& payload_in_tenths(int tenths) {
    static std::map<int, std::vector<std::uint8_t>> bytes;
    auto it = bytes.find(tenths);
    if (it == bytes.end())
        it = bytes
                 .emplace(tenths,
                          proto::encode(proto::ServerMessage{proto::server::WorldState{world_in_tenths(tenths)}}))
                 .first;
    return it->second;
}

// The encoded world at `scale` times the entities.
const std::vector<std::uint8_t>& payload(int scale = 1) { return payload_in_tenths(10 * scale); }

// The next snapshot: everyone has moved, one monster in twenty has died and
// as many new ones have come, a corpse has gone and a character has left.
const std::vector<std::uint8_t>& next_payload() {
    static const std::vector<std::uint8_t> bytes = [] {
        proto::WorldSnapshot w = big_world();
        for (auto& [k, c] : w.characters) c.position.x += 0.25f;
        for (auto& [k, m] : w.mobs) m.position.y += 0.25f;
        for (std::uint32_t i = 0; i < 1000; i += 20) {
            w.mobs.erase(i);
            w.mobs[100000 + i] = {100000 + i, "Goblin", proto::MobKind::Goblin, {1.0f, 2.0f}, 0.0f, 10, 10, 2};
        }
        w.corpses.erase(5100);
        w.characters.erase(w.characters.begin());
        return proto::encode(proto::ServerMessage{proto::server::WorldState{std::move(w)}});
    }();
    return bytes;
}

void decode_fresh(benchmark::State& state, const std::vector<std::uint8_t>& bytes) {
    for (auto _ : state) {
        auto decoded = proto::decode<proto::ServerMessage>(bytes);
        benchmark::DoNotOptimize(decoded);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
    state.counters["payload_bytes"] = static_cast<double>(bytes.size());
    state.SetLabel(std::string("decode afresh, ") + std::to_string(bytes.size()) + " bytes");
}

void BM_DecodeWorldState(benchmark::State& state) { decode_fresh(state, payload(static_cast<int>(state.range(0)))); }
void BM_DecodeWorldStateTenth(benchmark::State& state) { decode_fresh(state, payload_in_tenths(1)); }

void decode_over_previous(benchmark::State& state, const std::vector<std::uint8_t>& bytes) {
    proto::ServerMessage storage = proto::decode<proto::ServerMessage>(bytes).value();
    for (auto _ : state) {
        auto decoded = proto::decode(bytes, std::move(storage));
        benchmark::DoNotOptimize(decoded);
        storage = std::move(decoded).value();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
    state.SetLabel(std::string("decode over the previous snapshot, ") + std::to_string(bytes.size()) + " bytes");
}

void BM_DecodeWorldStateOverPrevious(benchmark::State& state) {
    decode_over_previous(state, payload(static_cast<int>(state.range(0))));
}
void BM_DecodeWorldStateTenthOverPrevious(benchmark::State& state) { decode_over_previous(state, payload_in_tenths(1)); }

void BM_DecodeChangingWorldStateOverPrevious(benchmark::State& state) {
    const std::vector<std::uint8_t>* frames[] = {&payload(), &next_payload()};
    proto::ServerMessage storage = proto::decode<proto::ServerMessage>(payload()).value();
    std::size_t k = 0;
    for (auto _ : state) {
        auto decoded = proto::decode(*frames[++k % 2], std::move(storage));
        benchmark::DoNotOptimize(decoded);
        storage = std::move(decoded).value();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * payload().size()));
    state.SetLabel(std::string("decode over the previous snapshot, world changing, ") +
                   std::to_string(payload().size()) + " bytes");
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
    state.SetLabel(std::string("encode into a kept buffer, ") + std::to_string(payload().size()) + " bytes");
}

void BM_EncodeWorldStateFresh(benchmark::State& state) {
    const auto& m = message();
    for (auto _ : state) {
        auto out = proto::encode(m);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * payload().size()));
    state.SetLabel(std::string("encode into a new buffer, ") + std::to_string(payload().size()) + " bytes");
}

void copy_bytes(benchmark::State& state, const std::vector<std::uint8_t>& bytes) {
    std::vector<std::uint8_t> out(bytes.size());
    for (auto _ : state) {
        std::memcpy(out.data(), bytes.data(), bytes.size());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
    state.SetLabel(std::string("memcpy of the same bytes, ") + std::to_string(bytes.size()) + " bytes");
}

void BM_MemcpyWorldState(benchmark::State& state) { copy_bytes(state, payload(static_cast<int>(state.range(0)))); }
void BM_MemcpyWorldStateTenth(benchmark::State& state) { copy_bytes(state, payload_in_tenths(1)); }

}  // namespace

BENCHMARK(BM_DecodeWorldState)->Arg(1)->Arg(10);
BENCHMARK(BM_DecodeWorldStateOverPrevious)->Arg(1)->Arg(10);
BENCHMARK(BM_DecodeChangingWorldStateOverPrevious);
BENCHMARK(BM_EncodeWorldState);
BENCHMARK(BM_EncodeWorldStateFresh);
BENCHMARK(BM_MemcpyWorldState)->Arg(1)->Arg(10);
BENCHMARK(BM_DecodeWorldStateTenth);
BENCHMARK(BM_DecodeWorldStateTenthOverPrevious);
BENCHMARK(BM_MemcpyWorldStateTenth);

BENCHMARK_MAIN();
