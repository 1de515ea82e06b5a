// Both message enumerations and the records they carry: known payloads, a
// round trip of every variant, truncated snapshots and bad input of each kind.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "proto.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;
using proto::DecodeErrorKind;
namespace c = proto::client;
namespace s = proto::server;

// ---------------------------------------------------------------------------
// Fixtures with every field away from its default
// ---------------------------------------------------------------------------

proto::CharLook sample_look() {
    // The closing 4.0 is also what the record layout test expects in the last four bytes, so a
    // change here has to be made there too.
    return {"f", "hair_buns", "brows_female", "beard", {0.5f, 1.5f, 2.5f}, {3.0f, 0.25f, 4.0f}};
}

proto::ItemStack sample_stack(const std::string& name, std::int32_t amount) { return {name, amount, 99, "Material"}; }

// Empty slots stand before and between filled ones, so the presence tag is read both ways and a
// decoder that lost its place after an empty slot would be noticed.
proto::Inventory sample_inventory() {
    return {{std::nullopt, sample_stack("Log_01", 5), std::nullopt, sample_stack("Stone_01", 12)}, 4};
}

// Neighbouring fields hold different values. If two were equal, a decoder that mixed them up would
// still pass the comparison.
proto::Stats sample_stats() { return {11, 12, 13, 14, 15, 0.125f, 140, 33, 7, {{2, 6}, {1, 4}}, 220, 9.75f}; }

// The equipment is listed with MainHand before Head, which is not key order, so the round trip
// also covers entries that have to be sorted.
proto::CharacterSummary sample_summary(const std::string& name) {
    return {name, "Priest", 17, {{"MainHand", "Staff_01"}, {"Head", "Hood_02"}}, sample_look()};
}

// The key and x are parameters so that one world can hold two characters that differ. A negative
// xp covers the sign, and a set food_buff_end makes that optional field present on the wire.
proto::CharacterSnapshot sample_character(const std::string& key, float x) {
    proto::CharacterSnapshot ch;
    ch.key = key;
    ch.account = "player1";
    ch.name = "Knight";
    ch.class_ = "Warrior";
    ch.level = 12;
    ch.xp = -3;
    ch.position = {x, 500.25f};
    ch.direction = {-1.0f, 0.0f};
    ch.facing = 3.1f;
    ch.health = 90;
    ch.max_health = 120;
    ch.mana = 40;
    ch.max_mana = 60;
    ch.food_buff_end = 1234.5;
    ch.seated = true;
    ch.near_campfire = true;
    ch.equipment = {{"MainHand", "Sword_01"}, {"Chest", "Plate_03"}};
    ch.look = sample_look();
    ch.running = true;
    return ch;
}

// Every list and map has an entry and the chest is present, so the truncation test can cut inside
// each kind of record. The numbers cover several wire lengths: mob key 7 takes one byte, while 300
// takes a marker and two more. Map keys repeat the id held inside the record, as with mobs 7 and
// 300.
proto::WorldSnapshot sample_world() {
    proto::WorldSnapshot w;
    w.characters["player1:knight"] = sample_character("player1:knight", 160.5f);
    w.characters["player2:rogue"] = sample_character("player2:rogue", 10.0f);
    w.mobs[7] = {7, "Old Troll", proto::MobKind::Troll, {20.0f, 30.0f}, 1.5f, 50, 80, 9};
    w.mobs[300] = {300, "Lich King", proto::MobKind::Lich, {-5.0f, 8.0f}, -0.5f, 900, 1000, 40};
    w.npcs["vendor_1"] = {"vendor_1", "Mira", 30, {100.0f, 200.0f}, 0.25f, true};
    w.chat_log = {{"player1:knight", "hello", 1700000000}, {"[SERVER]", "welcome", -1}};
    w.depleted_nodes = {{12, 34, 4.5f}, {-1, 600, 0.0f}};
    w.houses = {{150, 480, proto::HouseKind::Tavern, proto::HouseFacing::East, "player1", "Knight"}};
    w.chest = proto::ChestSnapshot{{160.0f, 490.0f}, sample_inventory(), 12345};
    w.corpses[3] = {
        3, proto::MobKind::Golem, "Golem", {1.0f, 2.0f}, "player1:knight", {sample_stack("Copper Coin", 6)}, 600};
    w.map_id = proto::MapId::RemoteIsle;
    w.full = true;
    w.houses_rev = 77;
    w.chest_rev = 300000;
    w.move_run_speed = 6.0f;
    w.move_walk_speed = 3.0f;
    return w;
}

// One entry for each alternative, in the order of the variant, because check_round_trips compares
// position with index. A new message needs an entry at its own index; put elsewhere, it fails as
// out of wire order.
std::vector<proto::ClientMessage> every_client_message() {
    return {
        c::Login{"Player1", "secret"},
        c::CreateAccount{"Player2", "hunter2"},
        c::ChangePassword{"old", "new"},
        c::AdminListAccounts{},
        c::AdminCreateAccount{"Player3", "pw"},
        c::AdminSetAdmin{"Player3", true},
        c::ListCharacters{},
        c::CreateCharacter{"Mira", "Rogue", sample_look()},
        c::SelectCharacter{"Mira"},
        c::LeaveWorld{},
        c::DeleteCharacter{"Mira"},
        c::Move{{0.7f, -0.7f}},
        c::Chat{"hi there"},
        c::SetTarget{proto::TargetType::Corpse, "42", true},
        c::ToggleAutoAttack{},
        c::UseAbility{proto::AbilityId::HolyWrath},
        c::SetActionbar{{proto::SkillId::AutoAttack, std::nullopt, proto::SkillId::ability(proto::AbilityId::Fade)}},
        c::BuyItem{"vendor_1", "Bread_01", 3},
        c::SellItem{"vendor_1", 17},
        c::VendorBuyback{"vendor_1", 2},
        c::InventoryMove{3, 70000, -4},
        c::UseItem{9},
        c::CheatAddCoins{-1000000},
        c::EquipItem{5, "Finger2"},
        c::UnequipItem{"Back"},
        c::MoveEquipment{"Finger1", "Finger2"},
        c::PlaceHouse{150, 480, proto::HouseKind::Chapel, proto::HouseFacing::East},
        c::DemolishHouse{-150, 480},
        c::ChestDeposit{4, 20},
        c::ChestWithdraw{5, 21},
        c::ChestDepositCoins{10000},
        c::ChestWithdrawCoins{20000},
        c::OpenVendor{"vendor_2"},
        c::LootCorpse{300},
        c::LootCorpseItem{301, 2},
        c::OpenHouseChest{151, 481},
        c::HouseChestDeposit{152, 482, 6, 7},
        c::HouseChestWithdraw{153, 483, 8, 9},
        c::HouseChestDepositCoins{154, 484, 50000},
        c::HouseChestWithdrawCoins{155, 485, 60000},
        c::SetRunning{true},
        c::CheatSetMoveSpeed{8.5f, 2.5f},
        c::Logout{},
    };
}

// The same rule of order holds here. WorldState sits at index 18, which is the 0x12 that opens the
// hand-written snapshot payloads further down.
std::vector<proto::ServerMessage> every_server_message() {
    return {
        s::ConnectOk{"0.23.0", true},
        s::ConnectFail{"full"},
        s::LoginOk{{sample_summary("Mira"), sample_summary("Bo")}, true, 5},
        s::LoginFail{"bad password"},
        s::CreateAccountOk{{sample_summary("Ann")}, true, 3},
        s::CreateAccountFail{"taken"},
        s::AdminStatus{true},
        s::PasswordChangeOk{},
        s::PasswordChangeFail{"wrong"},
        s::AdminAccounts{{{"player1", true, 3}, {"player2", false, 70000}}},
        s::AdminActionFail{"no"},
        s::CharacterList{{sample_summary("Mira")}, 4, {"Warrior", "Priest"}},
        s::CreateCharacterOk{},
        s::CreateCharacterFail{"name taken"},
        s::SelectCharacterOk{},
        s::SelectCharacterFail{"gone"},
        s::DeleteCharacterOk{},
        s::DeleteCharacterFail{"not yours"},
        s::WorldState{sample_world()},
        s::Chat{"player1:knight", "psst", 1700000001, true},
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
                proto::TargetType::Mob,
                "7",
                {5.0f, 6.0f},
                proto::Vec2{7.0f, 8.0f}},
        s::CastStart{"player1:knight", proto::AbilityId::Mend, 2.0f, {9.0f, 10.0f}},
        s::CastInterrupt{"player1:knight"},
        s::CastPushback{"player1:knight", 0.5f},
        s::CastRelease{"player1:knight", proto::AbilityId::HolyFire, 99, proto::TargetType::Npc, "vendor_1"},
        s::ProjectileFizzle{99},
        s::UseAbilityFail{"not enough mana"},
        s::AbilityCooldowns{{{proto::AbilityId::Sunder, 3.5f}, {proto::AbilityId::Execute, 12.0f}}},
        s::Actionbar{{std::nullopt, proto::SkillId::ability(proto::AbilityId::Shiv), proto::SkillId::AutoAttack}},
        s::Heal{proto::TargetType::Player, "player2:rogue", 25, {11.0f, 12.0f}},
        s::Xp{25, {160.5f, 500.0f}},
        s::PlayerData{sample_inventory(), {{"MainHand", "Sword_01"}}, sample_stats(), 987654321},
        s::BuyItemFail{"too poor"},
        s::GatherStart{12, 34, 2.5f},
        s::PlaceHouseFail{"blocked"},
        s::DemolishHouseFail{"not yours"},
        s::GatherEnd{"Log_01", 2},
        s::VendorStock{"vendor_1", {{"Sword_01", 500, true, {{"Log_01", 2}, {"Stone_01", 1}}}}, {{"Bread_01", 3, 12}}},
        s::CorpseLoot{3, {sample_stack("Copper Coin", 6)}, 600},
        s::CorpseLootFail{"too far"},
        s::HouseChest{150, 480, sample_inventory(), 4242},
        s::HouseChestFail{"locked"},
    };
}

// Every alternative of both enumerations, in order, encodes with its index
// first and decodes back to an equal value.
template <class Message>
void check_round_trips(const std::vector<Message>& messages) {
    // An alternative added without a fixture fails here, so coverage cannot quietly fall behind
    // the variant.
    ASSERT_EQ(messages.size(), std::variant_size_v<Message>);
    for (std::size_t i = 0; i < messages.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(messages[i].index(), i) << "fixture out of wire order";
        const Bytes bytes = proto::encode(messages[i]);
        // This has to stop the check before bytes[0] and begin() + 1 are used, as both need at
        // least one byte.
        ASSERT_FALSE(bytes.empty());
        // With 43 alternatives the index always fits in a single byte, which is why dropping one
        // byte below leaves exactly the body of the message.
        EXPECT_EQ(bytes[0], i);
        auto back = proto::decode<Message>(bytes);
        // The error text is only evaluated when the assertion fails, so asking for it here does
        // not touch the error of a successful decode.
        ASSERT_TRUE(back) << back.error().text();
        EXPECT_EQ(back.value(), messages[i]);
        // The alternative on its own is the same bytes without the index.
        std::visit(
            [&](const auto& alt) {
                using Alt = std::decay_t<decltype(alt)>;
                EXPECT_EQ(proto::encode(alt), Bytes(bytes.begin() + 1, bytes.end()));
                // The span views bytes without copying it. An ASSERT inside this lambda leaves
                // only the lambda, so the loop still goes on to the next message.
                auto direct = proto::decode<Alt>(std::span(bytes).subspan(1));
                ASSERT_TRUE(direct);
                EXPECT_EQ(direct.value(), alt);
            },
            messages[i]);
    }
}

TEST(ProtoMessages, EveryClientVariantRoundTrips) { check_round_trips(every_client_message()); }

TEST(ProtoMessages, EveryServerVariantRoundTrips) { check_round_trips(every_server_message()); }

// Decoding over a value left from an earlier message (any alternative, any
// content) gives exactly what a fresh decode gives.
template <class Message>
void check_over_every_other(const std::vector<Message>& messages) {
    // Every pair is tried, also a message over itself: 43 * 43 = 1849 decodes for each
    // enumeration. What this catches is a field or list entry of the old value that survives
    // because the decoder reuses its storage.
    for (std::size_t i = 0; i < messages.size(); ++i) {
        const Bytes bytes = proto::encode(messages[i]);
        for (std::size_t j = 0; j < messages.size(); ++j) {
            SCOPED_TRACE(testing::Message() << "message " << i << " over " << j);
            // The old value is handed over as a fresh copy, so a decode that alters it leaves the
            // fixture intact for the next pair.
            auto over = proto::decode(bytes, Message(messages[j]));
            ASSERT_TRUE(over) << over.error().text();
            EXPECT_EQ(over.value(), messages[i]);
        }
    }
}

TEST(ProtoMessages, EveryClientVariantDecodesOverEveryOther) { check_over_every_other(every_client_message()); }

TEST(ProtoMessages, EveryServerVariantDecodesOverEveryOther) { check_over_every_other(every_server_message()); }

// ---------------------------------------------------------------------------
// Known payloads
// ---------------------------------------------------------------------------

TEST(ProtoMessages, ClientPayloads) {
    // The first byte is the index. Signed numbers are folded so that small ones stay short: n
    // becomes 2n, and a negative n becomes -2n - 1, so -5 is 9. Values above 250 need a marker:
    // 10000 folds to 20000, written 0xFB, 0x20, 0x4E with the low byte first. Unsigned numbers are
    // not folded, so corpse 300 is 0xFB, 0x2C, 0x01.
    const struct {
        const char* what;
        proto::ClientMessage message;
        Bytes bytes;
    } cases[] = {
        {"ListCharacters", c::ListCharacters{}, {0x06}},
        {"LeaveWorld", c::LeaveWorld{}, {0x09}},
        {"ToggleAutoAttack", c::ToggleAutoAttack{}, {0x0E}},
        {"AdminListAccounts", c::AdminListAccounts{}, {0x03}},
        {"Logout", c::Logout{}, {0x2A}},
        {"Chat hi", c::Chat{"hi"}, {0x0C, 0x02, 0x68, 0x69}},
        {"SetTarget mob 42 attack",
         c::SetTarget{proto::TargetType::Mob, "42", true},
         {0x0D, 0x01, 0x02, 0x34, 0x32, 0x01}},
        {"UseAbility 3", c::UseAbility{proto::AbilityId::IronSkin}, {0x0F, 0x03}},
        {"SetActionbar",
         c::SetActionbar{{proto::SkillId::AutoAttack, proto::SkillId::ability(proto::AbilityId::Shiv), std::nullopt,
                          std::nullopt, std::nullopt}},
         {0x10, 0x05, 0x01, 0x00, 0x01, 0x01, 0x06, 0x00, 0x00, 0x00}},
        {"Move east", c::Move{{1.0f, 0.0f}}, {0x0B, 0x00, 0x00, 0x80, 0x3F, 0x00, 0x00, 0x00, 0x00}},
        {"Move stop", c::Move{{0.0f, 0.0f}}, {0x0B, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"CheatAddCoins -5", c::CheatAddCoins{-5}, {0x16, 0x09}},
        {"ChestDepositCoins 10000", c::ChestDepositCoins{10000}, {0x1E, 0xFB, 0x20, 0x4E}},
        {"EquipItem index before slot", c::EquipItem{2, "Head"}, {0x17, 0x02, 0x04, 'H', 'e', 'a', 'd'}},
        {"LootCorpseItem id before index", c::LootCorpseItem{300, 1}, {0x22, 0xFB, 0x2C, 0x01, 0x01}},
        {"HouseChestDeposit tx ty first", c::HouseChestDeposit{1, -1, 2, 3}, {0x24, 0x02, 0x01, 0x02, 0x06}},
        {"PlaceHouse",
         c::PlaceHouse{1, 2, proto::HouseKind::Tavern, proto::HouseFacing::East},
         {0x1A, 0x02, 0x04, 0x02, 0x01}},
    };
    // Both directions are checked against bytes written by hand. A mistake made alike in the
    // encoder and the decoder would pass the round trips but not this.
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.what);
        EXPECT_EQ(proto::encode(tc.message), tc.bytes);
        auto back = proto::decode<proto::ClientMessage>(tc.bytes);
        ASSERT_TRUE(back) << back.error().text();
        EXPECT_EQ(back.value(), tc.message);
    }
}

TEST(ProtoMessages, ServerPayloads) {
    // The damage of 5 is signed and appears as 0x0A. The two payloads differ only at the end: a
    // 0x00 tag for no ability, against 0x01 followed by ability 2.
    Bytes attack_plain{0x14, 0x01, 0x01, '7', 0x00, 0x01, 'p', 0x0A, 0x00, 0x00};  // ability absent
    Bytes attack_cleave{0x14, 0x01, 0x01, '7', 0x00, 0x01, 'p', 0x0A, 0x00, 0x01, 0x02};
    // Both payloads share the same tail, and it must be appended before the table below is built,
    // because the table copies the vectors. The full lengths are 27 and 28 bytes.
    for (Bytes* b : {&attack_plain, &attack_cleave}) {
        b->push_back(0x00);             // weapon_image ""
        b->insert(b->end(), 16, 0x00);  // two zero positions
    }
    // In the Xp row 25 is signed and becomes 0x32, and 160.5 is the float 0x43208000 sent low byte
    // first as 00 80 20 43.
    const struct {
        const char* what;
        proto::ServerMessage message;
        Bytes bytes;
    } cases[] = {
        {"PasswordChangeOk", s::PasswordChangeOk{}, {0x07}},
        {"CreateCharacterOk", s::CreateCharacterOk{}, {0x0C}},
        {"SelectCharacterOk", s::SelectCharacterOk{}, {0x0E}},
        {"DeleteCharacterOk", s::DeleteCharacterOk{}, {0x10}},
        {"AdminStatus granted", s::AdminStatus{true}, {0x06, 0x01}},
        {"ConnectOk", s::ConnectOk{"0.23.0", true}, {0x00, 0x06, 0x30, 0x2E, 0x32, 0x33, 0x2E, 0x30, 0x01}},
        {"Xp", s::Xp{25, {160.5f, 500.0f}}, {0x1F, 0x32, 0x00, 0x80, 0x20, 0x43, 0x00, 0x00, 0xFA, 0x43}},
        {"Attack, plain swing",
         s::Attack{proto::TargetType::Mob, "7", proto::TargetType::Player, "p", 5, false, std::nullopt, "", {}, {}},
         attack_plain},
        {"Attack with Cleave",
         s::Attack{proto::TargetType::Mob,
                   "7",
                   proto::TargetType::Player,
                   "p",
                   5,
                   false,
                   proto::AbilityId::Cleave,
                   "",
                   {},
                   {}},
         attack_cleave},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.what);
        EXPECT_EQ(proto::encode(tc.message), tc.bytes);
        auto back = proto::decode<proto::ServerMessage>(tc.bytes);
        ASSERT_TRUE(back) << back.error().text();
        EXPECT_EQ(back.value(), tc.message);
    }
}

// The count byte decides how many slots are read, not a fixed bar size. After the count of 6 the
// bytes split into 01 00 (auto attack), 00 (empty), 01 01 11 (ability 17), 00, 00 and 01 00.
TEST(ProtoMessages, ActionbarKeepsEveryEntryItReceives) {
    const Bytes six{0x1D, 0x06, 0x01, 0x00, 0x00, 0x01, 0x01, 0x11, 0x00, 0x00, 0x01, 0x00};
    auto r = proto::decode<proto::ServerMessage>(six);
    ASSERT_TRUE(r) << r.error().text();
    // This refers into r, so r has to stay alive while the slots are checked.
    const auto& slots = std::get<s::Actionbar>(r.value()).slots;
    ASSERT_EQ(slots.size(), 6u);
    EXPECT_EQ(slots[0], proto::SkillId::AutoAttack);
    EXPECT_EQ(slots[2], proto::SkillId::ability(proto::AbilityId::HolyWrath));
    // In the one-byte form an empty slot is 254 and auto attack is 255, so both stay clear of the
    // ability numbers 0 to 17.
    EXPECT_EQ(proto::to_slot_byte(slots[1]), 254);
    EXPECT_EQ(proto::to_slot_byte(slots[5]), 255);
}

// A skill has two encodings. On the wire it is a variant: 0 for auto attack, or 1 and then the
// ability. As a slot byte it is one number, and 18, the first past the abilities, reads as empty
// instead of failing.
TEST(ProtoMessages, SkillIdWireAndByteForms) {
    EXPECT_EQ(proto::encode(proto::SkillId::AutoAttack), Bytes{0x00});
    EXPECT_EQ(proto::encode(proto::SkillId::ability(proto::AbilityId::Sunder)), (Bytes{0x01, 0x01}));
    EXPECT_EQ(proto::SkillId::AutoAttack.value, 255);
    EXPECT_EQ(proto::SkillId::ability(proto::AbilityId::HolyWrath).value, 17);
    EXPECT_EQ(proto::from_slot_byte(254), std::nullopt);
    EXPECT_EQ(proto::from_slot_byte(255), proto::SkillId::AutoAttack);
    EXPECT_EQ(proto::from_slot_byte(18), std::nullopt);
    // In an ability byte 255 means no ability, while in a slot byte it means auto attack, so the
    // two pairs of conversions must not be mixed.
    EXPECT_EQ(proto::to_ability_byte(std::nullopt), 255);
    EXPECT_EQ(proto::from_ability_byte(2), proto::AbilityId::Cleave);
    EXPECT_EQ(proto::from_ability_byte(18), std::nullopt);
}

// ---------------------------------------------------------------------------
// Record layouts
// ---------------------------------------------------------------------------

TEST(ProtoRecords, EmptyWorldSnapshotBytes) {
    // The speeds are set here so that the expected bytes do not hang on their defaults. Each of
    // the twelve other fields takes one zero byte: an empty count, an absent tag, a first enum
    // value, a false flag or a zero revision. Then come 6.0 as 00 00 C0 40 and 3.0 as 00 00 40 40.
    proto::WorldSnapshot w;
    w.move_run_speed = 6.0f;
    w.move_walk_speed = 3.0f;
    Bytes expected(12, 0x00);
    expected.insert(expected.end(), {0x00, 0x00, 0xC0, 0x40, 0x00, 0x00, 0x40, 0x40});
    EXPECT_EQ(proto::encode(w), expected);
}

TEST(ProtoRecords, InventoryBytes) {
    // The first 0x03 counts the slots, and the last is the separate number after them, unsigned
    // and so not doubled. Amount 5 becomes 0x0A, and 99 becomes 198, or 0xC6, which still fits one
    // byte because it is not above 250.
    const proto::Inventory inv{{std::nullopt, proto::ItemStack{"Log_01", 5, 99, "Material"}, std::nullopt}, 3};
    const Bytes expected{0x03, 0x00, 0x01, 0x06, 0x4C, 0x6F, 0x67, 0x5F, 0x30, 0x31, 0x0A, 0xC6,
                         0x08, 0x4D, 0x61, 0x74, 0x65, 0x72, 0x69, 0x61, 0x6C, 0x00, 0x03};
    EXPECT_EQ(proto::encode(inv), expected);
    auto back = proto::decode<proto::Inventory>(expected);
    ASSERT_TRUE(back);
    EXPECT_EQ(back.value(), inv);
}

// The same level of 5 is 0x0A for a mob, where it is signed, and 0x05 for an NPC, where it is
// unsigned. Changing either type would still compile and round trip, but would break agreement
// with the other side.
TEST(ProtoRecords, SignednessOfLevels) {
    proto::MobSnapshot mob;
    mob.level = 5;
    // Reading the last byte works because level is the final field of a mob record.
    EXPECT_EQ(proto::encode(mob).back(), 0x0A);

    proto::NpcSnapshot npc;
    npc.level = 5;
    // id "", name "", level, then position, facing and the flag.
    EXPECT_EQ(proto::encode(npc)[2], 0x05);
}

TEST(ProtoRecords, CharLookIsFourTextsThenTwentyFourFloatBytes) {
    const auto look = sample_look();
    const auto bytes = proto::encode(look);
    // The 4 stands for one length byte per text, which holds while each text is at most 250 bytes
    // long. For this look that is 4 + 27 = 31, and with six floats the record has 55 bytes.
    const std::size_t texts = 4 + look.body.size() + look.hair.size() + look.brows.size() + look.beard.size();
    ASSERT_EQ(bytes.size(), texts + 24);
    EXPECT_EQ((Bytes(bytes.end() - 4, bytes.end())), (Bytes{0x00, 0x00, 0x80, 0x40}));  // 4.0
}

TEST(ProtoRecords, FoodBuffEndOptionalForm) {
    proto::CharacterSnapshot ch;
    const auto absent = proto::encode(ch);
    ch.food_buff_end = 2.0;
    const auto present = proto::encode(ch);
    // The tag byte is there in both forms, so a present value adds only the 8 bytes of its double.
    ASSERT_EQ(present.size(), absent.size() + 8);
    // Fields before it: four empty texts, level, xp, two Vec2, facing, four ints.
    const std::size_t at = 4 + 1 + 1 + 16 + 4 + 4;
    EXPECT_EQ(absent[at], 0x00);
    EXPECT_EQ((Bytes(present.begin() + at, present.begin() + at + 9)),
              (Bytes{0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x40}));
}

// ---------------------------------------------------------------------------
// Truncation and bad input
// ---------------------------------------------------------------------------

TEST(ProtoMessages, EveryStrictPrefixOfAWorldSnapshotEndsUnexpectedly) {
    const Bytes record = proto::encode(sample_world());
    const Bytes message = proto::encode(proto::ServerMessage{s::WorldState{sample_world()}});
    ASSERT_EQ(message.size(), record.size() + 1);
    // The loop stops short of the full length, as only strict prefixes have to fail. Wherever the
    // cut falls, in a count, a text, a tag or a float, the answer must be a missing end and never
    // a shorter valid snapshot or another kind of error.
    for (std::size_t n = 0; n < record.size(); ++n) {
        auto r = proto::decode<proto::WorldSnapshot>(std::span(record).first(n));
        ASSERT_FALSE(r) << "prefix of " << n << " bytes decoded";
        ASSERT_EQ(r.error().kind, DecodeErrorKind::UnexpectedEnd) << n << ": " << r.error().text();
        // For this kind of error the value is the number of bytes still lacking, so it can never
        // be zero.
        EXPECT_GE(r.error().value, 1u);
    }
    for (std::size_t n = 0; n < message.size(); ++n) {
        auto r = proto::decode<proto::ServerMessage>(std::span(message).first(n));
        ASSERT_FALSE(r) << "prefix of " << n << " bytes decoded";
        ASSERT_EQ(r.error().kind, DecodeErrorKind::UnexpectedEnd) << n;
    }
    // Decoding the complete message shows that the failures above came from the cuts and not from
    // the payload itself.
    auto whole = proto::decode<proto::ServerMessage>(message);
    ASSERT_TRUE(whole);
    EXPECT_EQ(std::get<s::WorldState>(whole.value()).data, sample_world());
}

TEST(ProtoMessages, BadServerPayloads) {
    // The length is 2, so there are enough bytes. 0xC3 opens a two-byte UTF-8 sequence, but 0x28
    // is outside the range 0x80 to 0xBF that must follow it.
    Bytes bad_utf8_reason{0x03, 0x02, 0xC3, 0x28};
    // Six zero bytes carry the decoder through attacker type and key, target type and key, damage
    // and flag, so that the 7 lands exactly on the ability's tag. The next payload gives a good
    // tag and then ability 18, one past the last.
    Bytes attack_bad_tag{0x14, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x07};
    Bytes attack_bad_ability{0x14, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x12};
    Bytes attack_bad_target{0x14, 0x06};
    // Four zero bytes cover caster, ability, target type and target key. The eight added next are
    // a position, which puts the 2 on the tag of the optional target position.
    Bytes cast_target_pos_tag{0x15, 0x00, 0x00, 0x00, 0x00};
    cast_target_pos_tag.insert(cast_target_pos_tag.end(), 8, 0x00);
    cast_target_pos_tag.push_back(0x02);
    // With the index at 0, snapshot fields start at position 1, and while all are empty each takes
    // one byte. The ninth field, map_id, is therefore at position 9, and full is at 10.
    Bytes world_bad_map(13, 0x00);  // index 18, twelve empty fields
    world_bad_map[0] = 0x12;
    world_bad_map[9] = 0x02;  // map_id
    // These ten bytes end just before the full flag, so the byte pushed next is read as that flag.
    // Nothing has to follow, as decoding ends at the first error.
    Bytes world_bad_full(10, 0x00);
    world_bad_full[0] = 0x12;
    world_bad_full.push_back(0x03);                                // full
    Bytes mob_bad_kind{0x12, 0x00, 0x01, 0x07, 0x07, 0x00, 0x0C};  // mobs {7: kind 12}
    // Five empty fields come first, then one house at (0, 0) with kind 3. The next payload uses
    // kind 2, the last valid one, so that decoding gets as far as the facing.
    Bytes house_bad_kind{0x12, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x03};
    Bytes house_bad_facing{0x12, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x02, 0x02};
    Bytes actionbar_bad_skill{0x1D, 0x01, 0x01, 0x02};
    // Six empty fields come before the chest, so the 5 is read as its presence tag, where only 0
    // and 1 have a meaning.
    Bytes chest_tag{0x12, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x05};

    // What value holds depends on the kind: the rejected number, the count of missing bytes, or 0
    // for bad UTF-8. Index 250 is the largest single-byte number, and 70000 uses marker 0xFC with
    // four bytes. Marker 0xFD is refused for its width, and its eight bytes are supplied so that
    // the error cannot be a missing end.
    const struct {
        const char* what;
        Bytes bytes;
        DecodeErrorKind kind;
        std::uint64_t value;
        const char* text;  // checked when not null
    } cases[] = {
        {"empty payload", {}, DecodeErrorKind::UnexpectedEnd, 1, nullptr},
        {"index 43",
         {0x2B},
         DecodeErrorKind::InvalidVariantIndex,
         43,
         "invalid value: integer `43`, expected variant index 0 <= i < 43"},
        {"index 250",
         {0xFA},
         DecodeErrorKind::InvalidVariantIndex,
         250,
         "invalid value: integer `250`, expected variant index 0 <= i < 43"},
        {"index 70000", {0xFC, 0x70, 0x11, 0x01, 0x00}, DecodeErrorKind::InvalidVariantIndex, 70000, nullptr},
        {"index marker FD", {0xFD, 0, 0, 0, 0, 0, 0, 0, 0}, DecodeErrorKind::InvalidIntegerType, 0xFD, nullptr},
        {"WorldState with nothing after it", {0x12}, DecodeErrorKind::UnexpectedEnd, 1, nullptr},
        {"AdminStatus flag 2", {0x06, 0x02}, DecodeErrorKind::InvalidFlagValue, 2, nullptr},
        {"reason not UTF-8", bad_utf8_reason, DecodeErrorKind::InvalidUtf8, 0, nullptr},
        {"Attack ability tag 7", attack_bad_tag, DecodeErrorKind::UnexpectedOptionTag, 7, nullptr},
        {"Attack ability 18", attack_bad_ability, DecodeErrorKind::InvalidVariantIndex, 18,
         "invalid value: integer `18`, expected variant index 0 <= i < 18"},
        {"Attack attacker type 6", attack_bad_target, DecodeErrorKind::InvalidVariantIndex, 6,
         "invalid value: integer `6`, expected variant index 0 <= i < 6"},
        {"Cast target_pos tag 2", cast_target_pos_tag, DecodeErrorKind::UnexpectedOptionTag, 2, nullptr},
        {"snapshot map 2", world_bad_map, DecodeErrorKind::InvalidVariantIndex, 2,
         "invalid value: integer `2`, expected variant index 0 <= i < 2"},
        {"snapshot full flag 3", world_bad_full, DecodeErrorKind::InvalidFlagValue, 3, nullptr},
        {"mob kind 12", mob_bad_kind, DecodeErrorKind::InvalidVariantIndex, 12,
         "invalid value: integer `12`, expected variant index 0 <= i < 12"},
        {"house kind 3", house_bad_kind, DecodeErrorKind::InvalidVariantIndex, 3,
         "invalid value: integer `3`, expected variant index 0 <= i < 3"},
        {"house facing 2", house_bad_facing, DecodeErrorKind::InvalidVariantIndex, 2,
         "invalid value: integer `2`, expected variant index 0 <= i < 2"},
        {"skill variant 2", actionbar_bad_skill, DecodeErrorKind::InvalidVariantIndex, 2,
         "invalid value: integer `2`, expected variant index 0 <= i < 2"},
        {"chest tag 5", chest_tag, DecodeErrorKind::UnexpectedOptionTag, 5, nullptr},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.what);
        auto r = proto::decode<proto::ServerMessage>(tc.bytes);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind, tc.kind) << r.error().text();
        EXPECT_EQ(r.error().value, tc.value);
        // Rows with a null text check only the kind and the value; the others also fix the exact
        // wording, including the limit for that enumeration.
        if (tc.text) {
            EXPECT_EQ(r.error().text(), tc.text);
        }
    }
}

TEST(ProtoMessages, BadClientPayloads) {
    // Each payload is valid up to the byte under test. In the last row two of a float's four bytes
    // are there, so the reported value is the 2 that are missing.
    const struct {
        Bytes bytes;
        DecodeErrorKind kind;
        std::uint64_t value;
    } cases[] = {
        {{0x2B}, DecodeErrorKind::InvalidVariantIndex, 43},
        {{0x0D, 0x06}, DecodeErrorKind::InvalidVariantIndex, 6},                            // SetTarget type
        {{0x0D, 0x01, 0x00, 0x02}, DecodeErrorKind::InvalidFlagValue, 2},                   // SetTarget attack
        {{0x0F, 0x12}, DecodeErrorKind::InvalidVariantIndex, 18},                           // UseAbility
        {{0x10, 0x01, 0x03}, DecodeErrorKind::UnexpectedOptionTag, 3},                      // SetActionbar slot tag
        {{0x1A, 0x00, 0x00, 0x00, 0x02}, DecodeErrorKind::InvalidVariantIndex, 2},          // PlaceHouse facing
        {{0x21, 0xFD, 0, 0, 0, 0, 1, 0, 0, 0}, DecodeErrorKind::InvalidIntegerType, 0xFD},  // LootCorpse u32
        {{0x0C, 0x01, 0xC0}, DecodeErrorKind::InvalidUtf8, 0},
        {{0x29, 0x00, 0x00}, DecodeErrorKind::UnexpectedEnd, 2},  // CheatSetMoveSpeed: 2 of run's 4 bytes
    };
    for (const auto& tc : cases) {
        // These rows carry no name, so the bytes themselves label a failure.
        SCOPED_TRACE(testing::PrintToString(tc.bytes));
        auto r = proto::decode<proto::ClientMessage>(tc.bytes);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind, tc.kind) << r.error().text();
        EXPECT_EQ(r.error().value, tc.value);
    }
}

TEST(ProtoMessages, EveryErrorKindHasAText) {
    // The kinds are listed by hand, so a new one is covered only once it is added here.
    for (auto kind :
         {DecodeErrorKind::UnexpectedEnd, DecodeErrorKind::InvalidIntegerType, DecodeErrorKind::InvalidFlagValue,
          DecodeErrorKind::InvalidUtf8, DecodeErrorKind::UnexpectedOptionTag, DecodeErrorKind::InvalidVariantIndex}) {
        // The number 253 is 0xFD in hexadecimal, so one value suits every kind, whether its text
        // prints decimal or hex. The 32 is the width that the integer message names.
        const proto::DecodeError e{kind, 253, 32};
        const std::string t = e.text();
        EXPECT_TRUE(t.find("253") != std::string::npos || t.find("0xFD") != std::string::npos) << t;
    }
    EXPECT_EQ((proto::DecodeError{DecodeErrorKind::InvalidIntegerType, 0xFD, 32}.text()),
              "invalid integer type: marker 0xFD announces more than 32 bits");
}

}  // namespace
