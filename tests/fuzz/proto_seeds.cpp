// Writes the seed corpora of the fuzzers: for the protocol fuzzer one encoded
// message per file, together touching every record type; for the dispatcher
// fuzzer streams of those messages in frames, each behind the byte that sets
// how much arrives per frame. Run by hand when the protocol changes:
//   proto_fuzz_seeds tests/fuzz/corpus/proto tests/fuzz/corpus/dispatch
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "proto.hpp"

namespace {

proto::CharLook look() { return {"f", "hair_buns", "brows_female", "", {0.5f, 1.5f, 2.5f}, {3.0f, 0.25f, 4.0f}}; }

// Mixes empty and filled slots, so both forms of the optional are encoded. Player data, house
// chest and world chest share it.
proto::Inventory inventory() {
    return {{std::nullopt, proto::ItemStack{"Log_01", 5, 99, "Material"}, std::nullopt,
             proto::ItemStack{"House_Deed", 1, 1, "Deed"}},
            4};
}

proto::CharacterSummary summary() {
    return {"Mira", "Priest", 17, {{"MainHand", "Staff_01"}, {"Head", "Hood_02"}}, look()};
}

// Puts at least one entry into each container it fills, since an empty one would leave its element
// type out of the encoding. The map entries repeat their key inside the value, as with mob 7 and
// corpse 3; keep the two equal when changing one.
proto::WorldSnapshot world() {
    proto::WorldSnapshot w;
    proto::CharacterSnapshot c;
    c.key = "player1:knight";
    c.account = "player1";
    c.name = "Knight";
    c.class_ = "Warrior";
    c.level = 300;
    // Negative and too large for 16 bits, so the seed holds a signed value that needs more than
    // two bytes of range.
    c.xp = -70000;
    c.position = {160.5f, 500.0f};
    c.direction = {1.0f, 0.0f};
    c.facing = 1.5f;
    c.health = 90;
    c.max_health = 120;
    c.mana = 40;
    c.max_mana = 60;
    c.food_buff_end = 1234.5;
    c.seated = true;
    c.equipment = {{"MainHand", "Sword_01"}};
    c.look = look();
    c.running = true;
    w.characters[c.key] = c;
    w.mobs[7] = {7, "Troll", proto::MobKind::Troll, {20.0f, 30.0f}, 1.5f, 50, 80, 9};
    w.npcs["vendor_1"] = {"vendor_1", "Mira", 30, {100.0f, 200.0f}, 0.25f, true};
    w.chat_log = {{"player1:knight", "hello", 1700000000}};
    w.depleted_nodes = {{12, 34, 4.5f}};
    w.houses = {{150, 480, proto::HouseKind::Tavern, proto::HouseFacing::East, "player1", "Knight"}};
    w.chest = proto::ChestSnapshot{{160.0f, 490.0f}, inventory(), 12345};
    w.corpses[3] = {3,
                    proto::MobKind::Golem,
                    "Golem",
                    {1.0f, 2.0f},
                    "player1:knight",
                    {proto::ItemStack{"Copper Coin", 6, 999, "Currency"}},
                    600};
    w.map_id = proto::MapId::RemoteIsle;
    w.full = true;
    w.houses_rev = 77;
    // Above 4294967295, the largest 32-bit value, so a decoder that narrows this field would
    // change it.
    w.chest_rev = 5000000000ULL;
    w.move_run_speed = 6.0f;
    w.move_walk_speed = 3.0f;
    return w;
}

// The payload behind its 4-byte big-endian length, as the stream carries it.
void append_frame(std::vector<std::uint8_t>& out, const std::vector<std::uint8_t>& payload) {
    // The loop emits the highest byte first, and the cast keeps the low eight bits of each shift:
    // a payload of 300 bytes gets the prefix 00 00 01 2C.
    const auto n = static_cast<std::uint32_t>(payload.size());
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(n >> shift));
    out.insert(out.end(), payload.begin(), payload.end());
}

// Binary mode keeps a 0x0A byte from being widened to a line ending on Windows. If the path can't
// be opened the stream is already failed, the write does nothing and the result is false.
bool write_file(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

}  // namespace

// Exits with 2 on wrong usage, 1 when a write reported failure and 0 otherwise.
int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <protocol corpus directory> <dispatcher corpus directory>\n", argv[0]);
        return 2;
    }
    namespace s = proto::server;
    namespace c = proto::client;
    // The order matters: the greeting comes first because the streams replay this list from the
    // start, and the byte-by-byte stream below picks entries 0, 1 and 5 by position. A message
    // inserted before Chat would change that stream.
    const std::vector<proto::ServerMessage> server = {
        s::ConnectOk{"0.23.0", true},
        s::LoginOk{{summary()}, true, 5},
        s::AdminAccounts{{{"player1", true, 3}}},
        s::CharacterList{{summary()}, 4, {"Warrior", "Priest"}},
        s::WorldState{world()},
        s::Chat{"player1:knight", "psst \xE2\x80\x94 hi", -5, true},
        s::Attack{proto::TargetType::Mob,
                  "7",
                  proto::TargetType::Player,
                  "player1:knight",
                  13,
                  true,
                  proto::AbilityId::Cleave,
                  "Axe_02",
                  {1.0f, 2.0f},
                  {3.0f, 4.0f}},
        s::Cast{"player1:knight",
                proto::AbilityId::Smite,
                proto::TargetType::Node,
                "12,34",
                {5.0f, 6.0f},
                proto::Vec2{7.0f, 8.0f}},
        s::CastRelease{"player1:knight", proto::AbilityId::HolyFire, 99, proto::TargetType::Corpse, "3"},
        s::AbilityCooldowns{{{proto::AbilityId::Sunder, 3.5f}}},
        s::Actionbar{{std::nullopt, proto::SkillId::ability(proto::AbilityId::Shiv), proto::SkillId::AutoAttack}},
        s::PlayerData{inventory(),
                      {{"MainHand", "Sword_01"}},
                      {11, 12, 13, 14, 15, 0.125f, 140, 33, 7, {{2, 6}}, 220, 9.75f},
                      987654321},
        s::VendorStock{"vendor_1", {{"Sword_01", 500, true, {{"Log_01", 2}}}}, {{"Bread_01", 3, 12}}},
        s::CorpseLoot{3, {proto::ItemStack{"Copper Coin", 6, 999, "Currency"}}, 600},
        s::HouseChest{150, 480, inventory(), 4242},
        s::SelectCharacterOk{},
    };
    const std::vector<proto::ClientMessage> client = {
        c::CreateCharacter{"Mira", "Rogue", look()},
        c::SetActionbar{{proto::SkillId::AutoAttack, std::nullopt}},
        c::PlaceHouse{150, 480, proto::HouseKind::Chapel, proto::HouseFacing::East},
        c::HouseChestWithdrawCoins{-1, 2, 10000},
    };
    const std::filesystem::path dir = argv[1];
    std::filesystem::create_directories(dir);
    // Each write stands to the left of `&& ok`, so it still runs after an earlier one has failed.
    bool ok = true;
    // The file name uses the message type's index in the variant, not the place in this list. A
    // second message of the same type would therefore overwrite the first one's file.
    for (const auto& m : server)
        ok = write_file(dir / ("server_" + std::to_string(m.index()) + ".bin"), proto::encode(m)) && ok;
    for (const auto& m : client)
        ok = write_file(dir / ("client_" + std::to_string(m.index()) + ".bin"), proto::encode(m)) && ok;

    // Streams: every message whole per frame, a byte or a few at a time, and
    // a greeting of the wrong version followed by the rest.
    const std::filesystem::path streams = argv[2];
    std::filesystem::create_directories(streams);
    // The dispatcher fuzzer turns the leading byte into 1 + 16 x step bytes per frame: 0 gives 1
    // byte, 3 gives 49, 40 gives 641 and 255 gives 4081. The byte stands outside the framing and
    // isn't part of the server's data.
    auto stream = [&](std::uint8_t step, std::vector<proto::ServerMessage> messages) {
        std::vector<std::uint8_t> out{step};
        for (const auto& m : messages) append_frame(out, proto::encode(m));
        return out;
    };
    // The bad greeting goes in front of the copied list, so the good one still follows it as the
    // second message.
    std::vector<proto::ServerMessage> wrong_version = server;
    wrong_version.insert(wrong_version.begin(), s::ConnectOk{"0.22.9", false});
    ok = write_file(streams / "all_at_once.bin", stream(255, server)) && ok;
    // At one byte per frame the fuzzer needs about as many frames as the stream has bytes, so this
    // one carries just ConnectOk, LoginOk and Chat.
    ok = write_file(streams / "byte_by_byte.bin", stream(0, {server[0], server[1], server[5]})) && ok;
    ok = write_file(streams / "a_few_at_a_time.bin", stream(3, server)) && ok;
    ok = write_file(streams / "wrong_version.bin", stream(40, wrong_version)) && ok;
    return ok ? 0 : 1;
}
