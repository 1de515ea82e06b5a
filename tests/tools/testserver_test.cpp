// The scripted test server: its script format and what it puts on the wire.
#include <asio.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>

#include "map.hpp"
#include "messages.hpp"
#include "proto.hpp"
#include "scenario.hpp"
#include "server.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;
using testserver::Op;

// A log file of this run's own: the temporary directory is the machine's.
std::filesystem::path fresh_log(const std::string& stem) {
    // One random_device draw goes into the name, so two runs at the same time write to different
    // files and a test that compares the whole log reads only its own lines.
    auto path = std::filesystem::temp_directory_path() / (stem + "_" + std::to_string(std::random_device{}()) + ".txt");
    // Drops a leftover that happens to carry the same number; with no such file, remove returns
    // false instead of throwing.
    std::filesystem::remove(path);
    return path;
}

// Gives the whole file as one string, from the stream's current position to its end. A file that
// cannot be opened gives an empty string, so a missing log shows up as a failed comparison in the
// caller, not as an exception here.
std::string read_text(const std::filesystem::path& path) {
    std::ifstream f(path);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// Eleven lines of script give nine steps, because the comment line and the blank line yield none.
// The indices below follow from that: s[2] is the wait, s[4] the frame, s[7] the drip.
TEST(Scenario, ParsesEveryCommand) {
    const auto sc = testserver::parse_scenario(
        "# greeting\n"
        "send connect_ok 0.22.9 0\n"
        "expect Login 500   # bounded\n"
        "\n"
        "wait 20\n"
        "snapshots 10 30\n"
        "frame 2B\n"
        "raw 00 00 00 10 13\n"
        "oversize 1048577\n"
        "drip 5 0001 02\n"
        "close\n");
    ASSERT_TRUE(sc);
    ASSERT_EQ(sc->steps.size(), 9u);
    const auto& s = sc->steps;
    EXPECT_EQ(s[0].op, Op::Send);
    EXPECT_EQ(s[0].name, "connect_ok");
    EXPECT_EQ(s[0].args, (std::vector<std::string>{"0.22.9", "0"}));
    EXPECT_EQ(s[1].op, Op::Expect);
    // The words after # on this line are cut off before the arguments are read, so 500 is the last
    // argument of the expect.
    EXPECT_EQ(s[1].number, 500u);
    EXPECT_EQ(s[1].line, 3);
    EXPECT_EQ(s[3].op, Op::Snapshots);
    EXPECT_EQ(s[3].number, 10u);
    EXPECT_EQ(s[3].rate, 30u);
    EXPECT_EQ(s[4].bytes, (Bytes{0x2B}));
    // Raw bytes are kept just as written, with any length prefix the script wants to spell out
    // among them.
    EXPECT_EQ(s[5].bytes, (Bytes{0, 0, 0, 0x10, 0x13}));
    EXPECT_EQ(s[6].number, 1048577u);
    EXPECT_EQ(s[7].number, 5u);
    // Hex may be grouped freely: "0001 02" is the same three bytes as "00 01 02". The 5 before it
    // goes into number and is not taken for a byte.
    EXPECT_EQ(s[7].bytes, (Bytes{0, 1, 2}));
    EXPECT_EQ(s[8].op, Op::Close);
}

TEST(Scenario, RepliesAndConnectionsApplyToTheWholeScript) {
    const auto sc = testserver::parse_scenario(
        "send connect_ok\n"
        "on Login send login_fail Wrong account name or password.\n"
        "connections 3\n"
        "expect Logout\n");
    ASSERT_TRUE(sc);
    EXPECT_EQ(sc->steps.size(), 2u) << "neither is a step";
    EXPECT_EQ(sc->connections, 3u);
    ASSERT_EQ(sc->replies.size(), 1u);
    EXPECT_EQ(sc->replies[0].variant, "Login");
    EXPECT_EQ(sc->replies[0].name, "login_fail");
    // The parser splits the text at blanks and leaves it split; build_message joins the words
    // again when the message takes a sentence.
    EXPECT_EQ(sc->replies[0].args, (std::vector<std::string>{"Wrong", "account", "name", "or", "password."}));
    EXPECT_EQ(sc->replies[0].line, 2);
    // Without a connections line the scenario is played to one client.
    EXPECT_EQ(testserver::parse_scenario("send connect_ok\n")->connections, 1u);
}

TEST(Scenario, RejectsBadLinesNamingTheLine) {
    // Each text has its fault on its last line, and the second field is that line's number: in
    // "send connect_ok\nwait soon\n" the first line is good, so 2 is expected. Several cases sit
    // right on a limit, such as oversize 4294967296, which is 2^32 and one more than 32 unsigned
    // bits hold, or a snapshot rate and a connection count of 0.
    const struct {
        const char* text;
        int line;
    } cases[] = {
        {"launch\n", 1},
        {"send connect_ok\nwait soon\n", 2},
        {"frame 2\n", 1},
        {"raw zz\n", 1},
        {"snapshots 10 0\n", 1},
        {"oversize 4294967296\n", 1},
        {"close now\n", 1},
        {"expect\n", 1},
        {"on Login login_ok\n", 1},
        {"on Login send\n", 1},
        {"on Login echo\n", 1},
        {"connections 0\n", 1},
        {"connections many\n", 1},
        {"leave later\n", 1},
        {"leave\n", 1},
        {"snapshots 10 30 crowd\n", 1},
        {"house add 1 2 west\n", 1},
        {"house add 1 2\n", 1},
        {"house add 1 x east\n", 1},
        {"house add 1 2 east barn\n", 1},
        {"house remove 1\n", 1},
        {"house remove 1 2 east\n", 1},
        {"house build 1 2 east\n", 1},
        {"house add 9999999999 2 east\n", 1},
        {"every 200 3\n", 1},
        {"every soon 3 attack\n", 1},
        {"every 200 -3 attack\n", 1},
        {"node deplete 1\n", 1},
        {"node deplete 1 2 3\n", 1},
        {"node gather 1 2\n", 1},
        {"node regrow x 2\n", 1},
        {"map\n", 1},
        {"map isle\n", 1},
        {"map main remote_isle\n", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // A new error for each case, so that a line number left by the case before cannot make
        // this one pass.
        testserver::ParseError err;
        EXPECT_FALSE(testserver::parse_scenario(c.text, &err));
        EXPECT_EQ(err.line, c.line);
        EXPECT_FALSE(err.text.empty());
    }
}

// The action word goes into name and the tile into house. Tiles may be negative, so the
// coordinates have to stay signed all the way through the parser.
TEST(Scenario, HouseSteps) {
    const auto sc =
        testserver::parse_scenario("house add -3 488 east tavern\nhouse add 1 2 south\nhouse remove -3 488\n");
    ASSERT_TRUE(sc);
    ASSERT_EQ(sc->steps.size(), 3u);
    const auto& s = sc->steps;
    EXPECT_EQ(s[0].op, Op::House);
    EXPECT_EQ(s[0].name, "add");
    EXPECT_EQ(s[0].house.tx, -3);
    EXPECT_EQ(s[0].house.ty, 488);
    EXPECT_EQ(s[0].house.facing, proto::HouseFacing::East);
    EXPECT_EQ(s[0].house.kind, proto::HouseKind::Tavern);
    EXPECT_EQ(s[1].house.facing, proto::HouseFacing::South);
    // The second line names no kind, and a plain House is what that means; the facing, by
    // contrast, may not be left out of an add.
    EXPECT_EQ(s[1].house.kind, proto::HouseKind::House);
    EXPECT_EQ(s[2].name, "remove");
    EXPECT_EQ(s[2].house.tx, -3);
}

// Both actions take exactly a tile, x before y, and fill node; the action word again lands in
// name.
TEST(Scenario, NodeSteps) {
    const auto sc = testserver::parse_scenario("node deplete 165 501\nnode regrow -2 7\n");
    ASSERT_TRUE(sc);
    ASSERT_EQ(sc->steps.size(), 2u);
    const auto& s = sc->steps;
    EXPECT_EQ(s[0].op, Op::Node);
    EXPECT_EQ(s[0].name, "deplete");
    EXPECT_EQ(s[0].node.tx, 165);
    EXPECT_EQ(s[0].node.ty, 501);
    EXPECT_EQ(s[1].name, "regrow");
    EXPECT_EQ(s[1].node.tx, -2);
    EXPECT_EQ(s[1].node.ty, 7);
}

TEST(Scenario, MapSteps) {
    const auto sc = testserver::parse_scenario("map remote_isle\nmap main\n");
    ASSERT_TRUE(sc);
    ASSERT_EQ(sc->steps.size(), 2u);
    EXPECT_EQ(sc->steps[0].op, Op::Map);
    EXPECT_EQ(sc->steps[0].map, proto::MapId::RemoteIsle);
    EXPECT_EQ(sc->steps[1].map, proto::MapId::Main);
}

TEST(Scenario, ShippedScenariosParseAndNameKnownMessages) {
    int files = 0;
    for (const auto& e : std::filesystem::directory_iterator(PELMORA_TESTSERVER_SCENARIOS)) {
        SCOPED_TRACE(e.path().string());
        ++files;
        testserver::ParseError err;
        const auto sc = testserver::load_scenario(e.path().string(), &err);
        // Has to be an ASSERT, since the loops below dereference sc. It leaves the test at the
        // first file that does not load, and prints the line and text the parser reported.
        ASSERT_TRUE(sc) << err.line << ": " << err.text;
        for (const auto& st : sc->steps) {
            // Only these two kinds of step hold a message's name and arguments. Elsewhere name
            // means something else, for example "add" in a house step or the cast in a snapshots
            // step, and handing that to build_message would fail a good file.
            if (st.op == Op::Send || st.op == Op::Every) {
                EXPECT_TRUE(testserver::build_message(st.name, st.args)) << st.name;
            }
        }
        // Replies are kept apart from the steps, so a misspelt message in an "on" line would go
        // unnoticed if only the steps were checked.
        for (const auto& r : sc->replies) EXPECT_TRUE(testserver::build_message(r.name, r.args)) << r.name;
    }
    // Without a lower bound an empty directory would pass, as the loop would then check nothing.
    // New scenarios can be added freely; taking the count below eight needs a change here.
    EXPECT_GE(files, 8);
}

TEST(Messages, BuiltMessagesRoundTrip) {
    // With no arguments the builder fills in its own defaults. The bytes expected below pin them
    // down on the wire: 0x06 is the length of the version text, and the six bytes after it are its
    // characters.
    const auto ok = testserver::build_message("connect_ok", {});
    ASSERT_TRUE(ok);
    // ConnectOk "0.23.0", creation open.
    EXPECT_EQ(proto::encode(*ok), (Bytes{0x00, 0x06, 0x30, 0x2E, 0x32, 0x33, 0x2E, 0x30, 0x01}));
    const auto world = testserver::build_message("world", {"partial", "3"});
    ASSERT_TRUE(world);
    const auto bytes = proto::encode(*world);
    const auto back = proto::decode<proto::ServerMessage>(bytes);
    ASSERT_TRUE(back);
    // A reference into back, which therefore has to outlive it. std::get throws if the decoded
    // message is of another kind, and that fails the test too.
    const auto& snap = std::get<proto::server::WorldState>(back.value()).data;
    EXPECT_FALSE(snap.full);
    EXPECT_EQ(snap.characters.count(testserver::PLAYER_KEY), 1u);
    EXPECT_FALSE(testserver::build_message("no_such_message", {}));
    EXPECT_FALSE(testserver::build_message("login_ok", {"many"}));
    namespace sv = proto::server;
    // Comparing the optional itself with a message covers refusal as well: an empty optional is
    // unequal to any message, so no separate check for a value is needed.
    EXPECT_EQ(testserver::build_message("password_change_ok", {}), proto::ServerMessage{sv::PasswordChangeOk{}});
    // The words of a reason are joined with single blanks, which undoes the split made by the
    // script parser.
    EXPECT_EQ(testserver::build_message("password_change_fail", {"Wrong", "password."}),
              proto::ServerMessage{sv::PasswordChangeFail{"Wrong password."}});
    EXPECT_EQ(testserver::build_message("demolish_house_fail", {"Not", "yours."}),
              proto::ServerMessage{sv::DemolishHouseFail{"Not yours."}});
    EXPECT_FALSE(testserver::build_message("login_ok", {"5", "crowd"}));
    // The roster: three characters, a female Rogue among them, and a Tavern for Rogues.
    const auto roster = testserver::build_message("character_list", {"5", "roster"});
    ASSERT_TRUE(roster);
    const auto& list = std::get<proto::server::CharacterList>(*roster);
    ASSERT_EQ(list.characters.size(), 3u);
    EXPECT_EQ(list.characters[1].class_, "Rogue");
    EXPECT_EQ(list.characters[1].look.body, "f");
    EXPECT_EQ(list.unlocked_classes, (std::vector<std::string>{"Warrior", "Rogue"}));
    // login_ok with the roster must offer the same characters as character_list does, so a client
    // sees one list whichever message brings it.
    EXPECT_EQ(std::get<proto::server::LoginOk>(*testserver::build_message("login_ok", {"5", "roster"})).characters,
              list.characters);
    for (const char* bare : {"create_character_ok", "delete_ok"}) EXPECT_TRUE(testserver::build_message(bare, {}));
    // An administrator's login, with or without the roster.
    EXPECT_TRUE(
        std::get<proto::server::LoginOk>(*testserver::build_message("login_ok", {"5", "roster", "admin"})).is_admin);
    EXPECT_TRUE(std::get<proto::server::LoginOk>(*testserver::build_message("login_ok", {"5", "admin"})).is_admin);
    EXPECT_FALSE(std::get<proto::server::LoginOk>(*testserver::build_message("login_ok", {"5", "roster"})).is_admin);
    // The optional words have a fixed order, roster before admin, and each may stand once.
    // Swapping or doubling them refuses the message as a whole.
    EXPECT_FALSE(testserver::build_message("login_ok", {"5", "admin", "roster"}));
    EXPECT_FALSE(testserver::build_message("login_ok", {"5", "roster", "roster"}));
    // The reference that std::get returns points into a temporary, which lives to the end of the
    // full expression; the comparison has to happen within it, as it does here.
    EXPECT_EQ(std::get<proto::server::DeleteCharacterFail>(*testserver::build_message("delete_fail", {"Not", "yours."}))
                  .reason,
              "Not yours.");
    EXPECT_EQ(testserver::client_variant_name(proto::ClientMessage{proto::client::Logout{}}), "Logout");
    EXPECT_EQ(testserver::client_variant_name(proto::ClientMessage{proto::client::Login{}}), "Login");
}

// The account list as words; a name keeps colons of its own.
TEST(Messages, AdminAccountsStatusAndRefusals) {
    using Info = proto::AdminAccountInfo;
    // Each word is name:flag:number, with the last two fields taken from the right. So
    // "a:b:0:18446744073709551615" gives the name "a:b", the flag 0 and 2^64 - 1, the largest
    // value 64 unsigned bits hold; a split from the left would cut the name at its first colon.
    const auto list =
        testserver::build_message("admin_accounts", {"root:1:3", "guest:0:0", "a:b:0:18446744073709551615"});
    ASSERT_TRUE(list);
    EXPECT_EQ(std::get<proto::server::AdminAccounts>(*list).accounts,
              (std::vector<Info>{{"root", true, 3}, {"guest", false, 0}, {"a:b", false, 18446744073709551615ull}}));
    // No words at all is a valid, empty list. admin_status below differs: it has no default and is
    // refused without an argument.
    EXPECT_TRUE(
        std::get<proto::server::AdminAccounts>(*testserver::build_message("admin_accounts", {})).accounts.empty());
    // These miss a field, have a flag other than 0 or 1, or have a number that is empty or not
    // made of digits. One bad entry is enough to refuse the message.
    for (const char* bad : {"root", "root:1", "root:2:3", "root:1:", "root:1:x", ":1"})
        EXPECT_FALSE(testserver::build_message("admin_accounts", {bad})) << bad;
    EXPECT_EQ(testserver::build_message("admin_status", {"0"}),
              proto::ServerMessage{proto::server::AdminStatus{false}});
    EXPECT_EQ(testserver::build_message("admin_status", {"1"}), proto::ServerMessage{proto::server::AdminStatus{true}});
    EXPECT_FALSE(testserver::build_message("admin_status", {}));
    EXPECT_FALSE(testserver::build_message("admin_status", {"yes"}));
    EXPECT_EQ(std::get<proto::server::AdminActionFail>(
                  *testserver::build_message("admin_action_fail", {"No", "such", "account."}))
                  .reason,
              "No such account.");
}

// The third word of a world message picks the cast, that is, what is added to the scene or changed
// in it. This test pins the gear cast by its exact equipment, because a test of the player data
// further down relies on the two agreeing.
TEST(Messages, GearCastDressesTheScene) {
    const auto msg = testserver::build_message("world", {"full", "0", "gear"});
    ASSERT_TRUE(msg);
    const auto& snap = std::get<proto::server::WorldState>(*msg).data;
    // The own character and one other. ASSERT stops the test here if the cast has changed, before
    // the at() calls that would throw on a missing key.
    ASSERT_EQ(snap.characters.size(), 2u);
    EXPECT_EQ(snap.characters.at(testserver::PLAYER_KEY).equipment, (proto::EquipmentMap{{"MainHand", "Sword_04"},
                                                                                         {"OffHand", "Shield_04"},
                                                                                         {"Chest", "Leather_Chest_04"},
                                                                                         {"Feet", "Plate_Feet_04"}}));
    const proto::CharLook& look = snap.characters.at(testserver::PLAYER_KEY).look;
    EXPECT_EQ(look.hair, "hair_buzzed");
    EXPECT_EQ(look.brows, "brows_regular");
    EXPECT_EQ(look.beard, "beard");
    // Only checks that the tints are not plain ones, in all three channels at once, so the exact
    // shades may be changed without touching the test.
    EXPECT_NE(look.skin, (std::array<float, 3>{1, 1, 1}));
    EXPECT_NE(look.hair_color, (std::array<float, 3>{1, 1, 1}));
    EXPECT_EQ(snap.characters.at("ann:squire").equipment,
              (proto::EquipmentMap{{"Chest", "Cloth_Chest_04"}, {"Hands", "Cloth_Hands_04"}}));
    ASSERT_EQ(snap.npcs.size(), 1u);
    EXPECT_EQ(snap.npcs.begin()->first, "vendor_chain");
    // Snapshots of the cast keep it; the plain scene has none of it.
    EXPECT_EQ(testserver::make_snapshot(false, 7, testserver::Cast::Gear).characters.size(), 2u);
    // Calling make_snapshot without a cast gives the plain scene, in which the own character is
    // there but wears nothing.
    EXPECT_TRUE(testserver::make_snapshot(false, 7).characters.at(testserver::PLAYER_KEY).equipment.empty());
    EXPECT_FALSE(testserver::build_message("world", {"full", "0", "crowd"}));
    const auto sc = testserver::parse_scenario("snapshots 5 10 gear\nsnapshots 5 10\n");
    ASSERT_TRUE(sc);
    // A snapshots step keeps its optional cast word in name, since it sends no message named by
    // the script.
    EXPECT_EQ(sc->steps[0].name, "gear");
    EXPECT_EQ(sc->steps[1].name, "");
}

// The HUD's cast puts a vendor, a corpse and the shared chest within the
// reach the client checks before it asks (10, 6 and 6 tiles); the plain scene
// has none of them.
TEST(Snapshot, HudCastIsWithinReach) {
    const auto snap = testserver::build_message("world", {"full", "0", "hud"});
    ASSERT_TRUE(snap);
    const auto& s = std::get<proto::server::WorldState>(*snap).data;
    const proto::Vec2 me = s.characters.at(testserver::PLAYER_KEY).position;
    // Straight-line distance in tiles from the own character, taken from the same snapshot, so the
    // check still holds if the character's starting place moves together with the cast.
    auto dist = [&](proto::Vec2 p) { return std::hypot(p.x - me.x, p.y - me.y); };
    ASSERT_EQ(s.npcs.count("vendor_hud"), 1u);
    EXPECT_LE(dist(s.npcs.at("vendor_hud").position), 10.0f);
    // The corpse's key matters beyond this test: 21 is also the id that the corpse_loot message
    // names.
    ASSERT_EQ(s.corpses.count(21), 1u);
    EXPECT_LE(dist(s.corpses.at(21).position), 6.0f);
    ASSERT_TRUE(s.chest);
    // The snapshot gives the chest's contents, so the test supplies the spot itself. For a
    // character at (160, 500) the distance is hypot(2.5, 2.5), about 3.54 tiles, well inside the
    // 6.
    EXPECT_LE(dist({162.5f, 502.5f}), 6.0f);
    EXPECT_FALSE(s.chest->items.slots.empty());
    const auto plain = testserver::make_snapshot(true, 0);
    EXPECT_TRUE(plain.npcs.empty());
    EXPECT_TRUE(plain.corpses.empty());
    EXPECT_FALSE(plain.chest);
}

// The order in the script is gap, count, message name, then the message's own arguments. Those
// stay plain words here, "-" among them; only build_message gives them a meaning.
TEST(Scenario, EveryRepeatsAMessage) {
    const auto sc = testserver::parse_scenario("every 200 300 attack 12 0 -\n");
    ASSERT_TRUE(sc);
    const auto& st = sc->steps.at(0);
    EXPECT_EQ(st.op, Op::Every);
    EXPECT_EQ(st.gap_ms, 200u);
    EXPECT_EQ(st.number, 300u);
    EXPECT_EQ(st.name, "attack");
    EXPECT_EQ(st.args, (std::vector<std::string>{"12", "0", "-"}));
}

// The own character ("tester:knight" at 160, 500) against the skeleton (monster 7), at its side in a fight.
TEST(Messages, CombatAroundTheOwnCharacter) {
    namespace sv = proto::server;
    using proto::AbilityId;
    using proto::TargetType;
    // Where the messages below place the two fighters. The end of the test compares the combat
    // scene's snapshot with the same two points, so a change to one side alone is caught.
    const proto::Vec2 own{160.0f, 500.0f}, mob{161.5f, 500.0f};
    const std::string key = testserver::PLAYER_KEY;
    // Arguments replace defaults from the left. For attack these are the amount, a 0 or 1 flag and
    // the ability: {"0", "1", "7"} gives 0, true and VenomEdge, while "-" gives no ability. For
    // cast, "none" drops the target's position but keeps the target itself. Negative amounts are
    // let through, and cast_release takes the full unsigned 32-bit range up to 4294967295.
    const struct {
        std::string name;
        std::vector<std::string> args;
        proto::ServerMessage want;
    } cases[] = {
        {"attack", {}, sv::Attack{TargetType::Player, key, TargetType::Mob, "7", 12, false, {}, "Sword_01", own, mob}},
        {"attack",
         {"0", "1", "7"},
         sv::Attack{TargetType::Player, key, TargetType::Mob, "7", 0, true, AbilityId::VenomEdge, "Sword_01", own,
                    mob}},
        {"attack",
         {"-3", "0", "-"},
         sv::Attack{TargetType::Player, key, TargetType::Mob, "7", -3, false, {}, "Sword_01", own, mob}},
        {"cast", {}, sv::Cast{key, AbilityId::Smite, TargetType::Mob, "7", own, mob}},
        {"cast", {"13", "none"}, sv::Cast{key, AbilityId::Mend, TargetType::Mob, "7", own, std::nullopt}},
        {"cast_start", {}, sv::CastStart{key, AbilityId::Smite, 1.5f, own}},
        {"cast_start", {"14", "2.25"}, sv::CastStart{key, AbilityId::HolyFire, 2.25f, own}},
        {"cast_interrupt", {}, sv::CastInterrupt{key}},
        {"cast_release", {}, sv::CastRelease{key, AbilityId::Smite, 1, TargetType::Mob, "7"}},
        {"cast_release",
         {"12", "4294967295"},
         sv::CastRelease{key, AbilityId::Smite, 4294967295u, TargetType::Mob, "7"}},
        {"projectile_fizzle", {"9"}, sv::ProjectileFizzle{9}},
        {"heal", {}, sv::Heal{TargetType::Player, key, 20, own}},
        {"heal", {"-3"}, sv::Heal{TargetType::Player, key, -3, own}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name + " " + testing::PrintToString(c.args));
        const auto got = testserver::build_message(c.name, c.args);
        ASSERT_TRUE(got);
        EXPECT_EQ(*got, c.want);
        // The equality above shows that the builder is right; this shows that the message also
        // survives the wire. Without it a field missing from both encoder and decoder would go
        // unseen.
        const auto back = proto::decode<proto::ServerMessage>(proto::encode(*got));
        ASSERT_TRUE(back);
        EXPECT_EQ(back.value(), c.want);
    }
    // The combat scene puts the skeleton where the combat messages say it stands.
    const auto fight = testserver::build_message("world", {"full", "0", "combat"});
    ASSERT_TRUE(fight);
    const auto& snap = std::get<sv::WorldState>(*fight).data;
    EXPECT_EQ(snap.mobs.at(7).position, mob);
    EXPECT_EQ(snap.characters.at(key).position, own);
    // The combat scene may move the skeleton but not add or drop a monster: the count equals that
    // of the plain scene.
    EXPECT_EQ(snap.mobs.size(), testserver::make_snapshot(true, 0).mobs.size());
    EXPECT_NE(testserver::make_snapshot(true, 0).mobs.at(7).position, mob) << "only the combat scene moves it";
    // Each entry breaks one rule: a word that is no number, a flag other than 0 or 1, an ability
    // outside the known ones, or a number out of range. 4294967296 is one more than the largest
    // value accepted above. A cast has to name a real ability, so the "-" that attack allows is
    // refused there.
    const struct {
        const char* name;
        std::vector<std::string> args;
    } bad[] = {
        {"attack", {"x"}},
        {"attack", {"1", "2"}},
        {"attack", {"1", "0", "18"}},
        {"cast", {"-"}},
        {"cast", {"12", "there"}},
        {"cast_start", {"12", "soon"}},
        {"cast_release", {"99"}},
        {"cast_release", {"12", "4294967296"}},
        {"projectile_fizzle", {"-1"}},
        {"heal", {"lots"}},
    };
    for (const auto& b : bad) EXPECT_FALSE(testserver::build_message(b.name, b.args)) << b.name;
}

TEST(Messages, BarCooldownAndGatherMessages) {
    namespace sv = proto::server;
    using proto::AbilityId;
    using proto::SkillId;
    // An action bar takes one word a slot, in order: "auto" is the auto attack, "-" an empty slot,
    // a number an ability. Cooldowns are read in pairs of ability and seconds, so {"1", "8", "12",
    // "0.5"} is two entries. gather_start takes the tile and then a duration, gather_end an item
    // and a count.
    const struct {
        std::string name;
        std::vector<std::string> args;
        proto::ServerMessage want;
    } cases[] = {
        {"actionbar", {}, sv::Actionbar{}},
        {"actionbar",
         {"auto", "-", "9", "17"},
         sv::Actionbar{{SkillId::AutoAttack, std::nullopt, SkillId::ability(AbilityId::FanOfKnives),
                        SkillId::ability(AbilityId::HolyWrath)}}},
        {"ability_cooldowns", {}, sv::AbilityCooldowns{}},
        {"ability_cooldowns",
         {"1", "8", "12", "0.5"},
         sv::AbilityCooldowns{{{AbilityId::Sunder, 8.0f}, {AbilityId::Smite, 0.5f}}}},
        {"gather_start", {}, sv::GatherStart{164, 494, 3.0f}},
        {"gather_start", {"10", "-2", "1.5"}, sv::GatherStart{10, -2, 1.5f}},
        {"gather_end", {}, sv::GatherEnd{"Log_01", 1}},
        {"gather_end", {"Ore_01", "3"}, sv::GatherEnd{"Ore_01", 3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name + " " + testing::PrintToString(c.args));
        const auto got = testserver::build_message(c.name, c.args);
        ASSERT_TRUE(got);
        EXPECT_EQ(*got, c.want);
        const auto back = proto::decode<proto::ServerMessage>(proto::encode(*got));
        ASSERT_TRUE(back);
        EXPECT_EQ(back.value(), c.want);
    }
    // Ties the default tile of gather_start to the real map. If the map is changed so that no tree
    // stands there, this fails and the default needs a new tile.
    EXPECT_EQ(map::prop_at(164, 494), map::PropKind::Tree) << "the default gathering is a tree's";
    // 18 is refused where 17 is accepted above, so it marks the upper end of the abilities. A
    // cooldown list must have an even number of words, and "-" is no ability there although it is
    // a valid slot in an action bar.
    const struct {
        const char* name;
        std::vector<std::string> args;
    } bad[] = {
        {"actionbar", {"18"}},
        {"actionbar", {"x"}},
        {"ability_cooldowns", {"1"}},
        {"ability_cooldowns", {"-", "1"}},
        {"ability_cooldowns", {"1", "soon"}},
        {"gather_start", {"a"}},
        {"gather_start", {"1", "2", "x"}},
        {"gather_end", {"Log_01", "many"}},
    };
    for (const auto& b : bad) EXPECT_FALSE(testserver::build_message(b.name, b.args)) << b.name;
}

TEST(Messages, StaffCastHoldsTheStaffInSnapshotsAndPlayerData) {
    const auto world = testserver::build_message("world", {"full", "0", "staff"});
    ASSERT_TRUE(world);
    const auto& snap = std::get<proto::server::WorldState>(*world).data;
    ASSERT_EQ(snap.characters.size(), 1u);
    // One expected map for three sources: the world message, make_snapshot and the player data. A
    // client that takes the equipment from either kind of message then shows the same staff.
    const proto::EquipmentMap staff{{"MainHand", "Staff_04"}};
    EXPECT_EQ(snap.characters.at(testserver::PLAYER_KEY).equipment, staff);
    EXPECT_EQ(
        testserver::make_snapshot(false, 9, testserver::Cast::Staff).characters.at(testserver::PLAYER_KEY).equipment,
        staff);

    const auto data = testserver::build_message("player_data", {"staff"});
    ASSERT_TRUE(data);
    EXPECT_EQ(std::get<proto::server::PlayerData>(*data).equipment, staff);
    const auto plain = testserver::build_message("player_data", {});
    ASSERT_TRUE(plain);
    // Without a cast word the player data still lists a sword, whereas the plain snapshot shows
    // the character with no equipment.
    EXPECT_EQ(std::get<proto::server::PlayerData>(*plain).equipment, (proto::EquipmentMap{{"MainHand", "Sword_04"}}));
    const auto granted = testserver::build_message("admin_status", {"1"});
    ASSERT_TRUE(granted);
    EXPECT_TRUE(std::get<proto::server::AdminStatus>(*granted).is_admin);
    EXPECT_FALSE(std::get<proto::server::AdminStatus>(*testserver::build_message("admin_status", {"0"})).is_admin);
    EXPECT_FALSE(testserver::build_message("admin_status", {"2"}));

    // A world message may name the snapshot's run and walk speeds after its cast.
    const auto fast = testserver::build_message("world", {"full", "0", "plain", "4.5", "2"});
    ASSERT_TRUE(fast);
    // Exact comparison of floats is sound here, since 4.5 and 2 have exact binary forms. A script
    // value such as 4.8 would have to be compared with a float literal.
    EXPECT_EQ(std::get<proto::server::WorldState>(*fast).data.move_run_speed, 4.5f);
    EXPECT_EQ(std::get<proto::server::WorldState>(*fast).data.move_walk_speed, 2.0f);
    const auto usual = testserver::build_message("world", {"full", "0", "gear"});
    ASSERT_TRUE(usual);
    EXPECT_EQ(std::get<proto::server::WorldState>(*usual).data.move_run_speed, 6.0f);
    EXPECT_FALSE(testserver::build_message("world", {"full", "0", "plain", "fast"}));

    // The gear cast's data lists what its snapshot shows the character wearing.
    const auto gear = testserver::build_message("player_data", {"gear"});
    ASSERT_TRUE(gear);
    // Compares the two builders with each other and not with a written list, so the gear can be
    // changed in one place as long as both still agree.
    EXPECT_EQ(
        std::get<proto::server::PlayerData>(*gear).equipment,
        testserver::make_snapshot(true, 0, testserver::Cast::Gear).characters.at(testserver::PLAYER_KEY).equipment);
    EXPECT_FALSE(testserver::build_message("player_data", {"crowd"}));
}

// A raw client: reads frames and writes encoded client messages.
class RawClient {
public:
    // Connects at once and blocks until that is done; a failed connect throws, which gtest reports
    // as a failure of the test that made the client.
    explicit RawClient(std::uint16_t port) : sock_(ctx_) {
        sock_.connect({asio::ip::make_address_v4("127.0.0.1"), port});
    }
    // Blocks until exactly n bytes have come. If the connection ends sooner, asio::read throws, so
    // a short answer cannot pass for a whole one. There is no time limit: a server that stays
    // silent with the connection open keeps the test waiting.
    Bytes read_exactly(std::size_t n) {
        Bytes b(n);
        asio::read(sock_, asio::buffer(b));
        return b;
    }
    proto::ServerMessage read_message() {
        const Bytes h = read_exactly(4);
        // The length is big-endian and counts the payload only, not these four bytes: 00 00 01 02
        // means 258 bytes follow. Each byte is widened to 32 unsigned bits before its shift,
        // because a plain uint8_t becomes a signed int and a high first byte would be shifted into
        // the sign bit.
        const std::uint32_t len =
            (std::uint32_t{h[0]} << 24) | (std::uint32_t{h[1]} << 16) | (std::uint32_t{h[2]} << 8) | h[3];
        const Bytes p = read_exactly(len);
        auto m = proto::decode<proto::ServerMessage>(p);
        // EXPECT and not ASSERT, because ASSERT returns from the function without a value and so
        // does not compile in one that returns a message.
        EXPECT_TRUE(m);
        return std::move(m).value();
    }
    void send(const proto::ClientMessage& msg) {
        const Bytes p = proto::encode(msg);
        // Only the lowest length byte is filled in, so an encoded message may be at most 255 bytes
        // long. At 256 the cast would give 0 and the server would lose the frame boundaries. The
        // requests sent in these tests are far shorter; a long chat line would need the full
        // four-byte length.
        Bytes f = {0, 0, 0, static_cast<std::uint8_t>(p.size())};
        f.insert(f.end(), p.begin(), p.end());
        asio::write(sock_, asio::buffer(f));
    }
    // Goes as a crashed program does: a reset, no goodbye.
    void crash() {
        std::error_code ec;
        // Lingering for zero seconds makes the close drop unsent data and send a reset in place of
        // the normal end of stream. It must be set before the close, as afterwards there is no
        // socket left to set it on.
        sock_.set_option(asio::socket_base::linger(true, 0), ec);
        sock_.close(ec);
    }
    // True only if the server has ended the connection in order and nothing is left to read. It
    // blocks until one of these is known. A waiting byte is consumed and gives false, and so does
    // a reset, which is an error other than eof.
    bool at_end() {
        std::uint8_t b;
        std::error_code ec;
        sock_.read_some(asio::buffer(&b, 1), ec);
        return ec == asio::error::eof;
    }

private:
    // Declared before the socket because members are built in this order and the socket needs its
    // context; they are destroyed in reverse, the socket first. The context is never run, as the
    // calls on the socket are all blocking ones.
    asio::io_context ctx_;
    asio::ip::tcp::socket sock_;
};

// A scenario played to a raw client, and the world snapshots it reads.
class Played {
public:
    // Building the object starts the server and connects to the port that start returns, so the
    // scenario is under way by the time the constructor is done.
    explicit Played(testserver::Scenario sc) : server(std::move(sc)), client(server.start()) {}
    // Takes the next message, whatever it is, and throws unless it is a world snapshot. Scripts
    // played through this class therefore send nothing else before the snapshots a test reads. The
    // result is returned by value because the message it comes from is a temporary.
    proto::WorldSnapshot snapshot() { return std::get<proto::server::WorldState>(client.read_message()).data; }

    // Must stay above client: client's initialiser calls server.start(), and members are built in
    // the order they are declared. On the way out the client disconnects first and the server goes
    // after it.
    testserver::TestServer server;
    RawClient client;
};

TEST(TestServer, PlaysAScenarioAndLogsClientMessagesByName) {
    const auto log = fresh_log("pelmora_testserver_log");
    auto sc = testserver::parse_scenario(
        "send connect_ok\n"
        "expect Login\n"
        "send login_fail Wrong password.\n"
        "oversize 1048577\n"
        "close\n");
    ASSERT_TRUE(sc);
    // The scenario is moved in, so sc must not be read after this. The log path is the first of
    // the options.
    testserver::TestServer server(std::move(*sc), {log.string()});
    const auto port = server.start();
    // Without a port there is nothing to connect to, so the test stops here. The number comes from
    // start and is not written in the test.
    ASSERT_NE(port, 0);
    RawClient c(port);
    EXPECT_TRUE(std::holds_alternative<proto::server::ConnectOk>(c.read_message()));
    c.send(proto::client::Login{"Tester", "secret-password"});
    const auto refusal = c.read_message();
    ASSERT_TRUE(std::holds_alternative<proto::server::LoginFail>(refusal));
    EXPECT_EQ(std::get<proto::server::LoginFail>(refusal).reason, "Wrong password.");
    // The length announced by oversize, 1048577, is 0x00100001, sent as a big-endian header. No
    // payload follows it: the close step comes next, and at_end confirms that not one more byte
    // arrives.
    EXPECT_EQ(c.read_exactly(4), (Bytes{0x00, 0x10, 0x00, 0x01}));
    EXPECT_TRUE(c.at_end());
    // wait comes before looking at received() and the log, so that the scenario has been played
    // out by then. It gives false if a step failed, and failure() then says which.
    EXPECT_TRUE(server.wait()) << server.failure();
    EXPECT_EQ(server.received().at(0), "Login");
    const std::string logged = read_text(log);
    // Compares the whole file and not just a part of it, which proves that the password is nowhere
    // in the log.
    EXPECT_EQ(logged, "Login Tester <password withheld>\n");
    std::filesystem::remove(log);
}

TEST(Messages, LogLinesNameAccountsAndCharactersButNoPassword) {
    namespace cl = proto::client;
    // Fields are written in order with blanks between them. An empty text in a character's look
    // becomes "-" so that the places after it keep their position, and a colour is three numbers
    // joined by commas. Numbers come out short: 4.82 stays "4.82" and 2.0 becomes "2". Names are
    // not quoted, so "New Hero Rogue" does not show where the name ends.
    const struct {
        proto::ClientMessage msg;
        const char* line;
    } cases[] = {
        {cl::Login{"Tester", "hunter2"}, "Login Tester <password withheld>"},
        {cl::CreateAccount{"New One", "hunter2"}, "CreateAccount New One <password withheld>"},
        {cl::AdminCreateAccount{"Guest", "hunter2"}, "AdminCreateAccount Guest <password withheld>"},
        {cl::ChangePassword{"hunter2", "hunter3"}, "ChangePassword <password withheld> <password withheld>"},
        {cl::SelectCharacter{"Knight"}, "SelectCharacter Knight"},
        {cl::CreateCharacter{"Rook", "Rogue", {}}, "CreateCharacter Rook Rogue - - - - 0,0,0 0,0,0"},
        {cl::CreateCharacter{"New Hero", "Rogue", {"f", "hair_long", "", "", {1.12f, 1.06f, 0.98f}, {1, 1, 1}}},
         "CreateCharacter New Hero Rogue f hair_long - - 1.12,1.06,0.98 1,1,1"},
        {cl::DeleteCharacter{"Knight"}, "DeleteCharacter Knight"},
        {cl::Chat{"hello there"}, "Chat hello there"},
        {cl::UseAbility{proto::AbilityId::Sunder}, "UseAbility 1"},
        {cl::SetActionbar{{std::nullopt, proto::SkillId::AutoAttack, proto::SkillId{9}}}, "SetActionbar - auto 9"},
        {cl::CheatAddCoins{10000}, "CheatAddCoins 10000"},
        {cl::CheatSetMoveSpeed{4.82f, 2.0f}, "CheatSetMoveSpeed 4.82 2"},
        {cl::CheatSetMoveSpeed{-0.5f, 2.25f}, "CheatSetMoveSpeed -0.5 2.25"},
        {cl::Logout{}, "Logout"},
        {cl::DemolishHouse{150, -3}, "DemolishHouse 150 -3"},
    };
    for (const auto& c : cases) EXPECT_EQ(testserver::client_log_line(c.msg), c.line);
}

// The chat echo answers with the line as sent, from the own character, and
// only chat lines.
TEST(TestServer, ChatEchoSendsTheLineBackFromTheOwnCharacter) {
    const auto log = fresh_log("pelmora_testserver_echo_log");
    auto sc = testserver::parse_scenario(
        "on Chat echo\n"
        "send connect_ok\n"
        "expect Logout\n");
    ASSERT_TRUE(sc);
    testserver::TestServer server(std::move(*sc), {log.string()});
    const auto port = server.start();
    ASSERT_NE(port, 0);
    RawClient c(port);
    EXPECT_TRUE(std::holds_alternative<proto::server::ConnectOk>(c.read_message()));
    // The blanks at both ends and the double one inside are there on purpose: an echo that went
    // through the script's split into words would lose them.
    c.send(proto::client::Chat{" hello  there "});
    const auto echo = c.read_message();
    ASSERT_TRUE(std::holds_alternative<proto::server::Chat>(echo));
    EXPECT_EQ(std::get<proto::server::Chat>(echo).sender, testserver::CHARACTER);
    EXPECT_EQ(std::get<proto::server::Chat>(echo).text, " hello  there ");
    EXPECT_FALSE(std::get<proto::server::Chat>(echo).private_);
    c.send(proto::client::Logout{});
    // The chat line arrives while the script stands at expect Logout. It is answered by the reply
    // rule and the step goes on waiting, so only the Logout completes the scenario.
    EXPECT_TRUE(server.wait()) << server.failure();
    // The log keeps the text unchanged as well: one blank after the word Chat, then the line with
    // its own leading blank, hence two.
    EXPECT_EQ(read_text(log), "Chat  hello  there \nLogout\n");
    std::filesystem::remove(log);
}

TEST(TestServer, EachClientInTurnGetsTheScenarioAndEveryReply) {
    const auto log = fresh_log("pelmora_testserver_replies_log");
    auto sc = testserver::parse_scenario(
        "connections 2\n"
        "on Login send login_fail No.\n"
        "send connect_ok\n"
        "expect Logout\n");
    ASSERT_TRUE(sc);
    testserver::TestServer server(std::move(*sc), {log.string()});
    const auto port = server.start();
    ASSERT_NE(port, 0);
    // Asks for the kind first, so any other message gives false instead of an exception from
    // std::get.
    auto refused = [](const proto::ServerMessage& m) {
        return std::holds_alternative<proto::server::LoginFail>(m) &&
               std::get<proto::server::LoginFail>(m).reason == "No.";
    };
    // Each client is destroyed at the end of its round, before the next one connects, so the two
    // are served one after the other.
    for (int client = 0; client < 2; ++client) {
        SCOPED_TRACE(client);
        RawClient c(port);
        EXPECT_TRUE(std::holds_alternative<proto::server::ConnectOk>(c.read_message())) << "the greeting again";
        // Two attempts on one connection show that a reply rule is not used up by its first match.
        for (int attempt = 0; attempt < 2; ++attempt) {
            c.send(proto::client::Login{"Tester", "secret-password"});
            EXPECT_TRUE(refused(c.read_message()));
        }
        c.send(proto::client::Logout{});
    }
    EXPECT_TRUE(server.wait()) << server.failure();
    const std::string logged = read_text(log);
    // What one client leaves in the log. Both connections write to the same file in the order they
    // were served, so the whole is this text twice.
    const std::string one = "Login Tester <password withheld>\nLogin Tester <password withheld>\nLogout\n";
    EXPECT_EQ(logged, one + one);
    std::filesystem::remove(log);
}

// Snapshots after a house step carry the changed list under a new revision,
// partial ones included; removing a house that is not there fails the step.
TEST(TestServer, HouseStepsChangeLaterSnapshots) {
    auto sc = testserver::parse_scenario(
        "send world full 0\n"
        "house add 164 488 east\n"
        "send world partial 1\n"
        "snapshots 1 100\n"
        "house remove 164 488\n"
        "send world partial 2\n"
        "house remove 164 488\n"
        "send world partial 3\n");
    ASSERT_TRUE(sc);
    Played p(std::move(*sc));
    auto snapshot = [&] { return p.snapshot(); };
    testserver::TestServer& server = p.server;
    // The scene starts with one house of its own, at tile x 150. Later revisions are measured from
    // this snapshot's, so the test does not depend on the number the scene starts with.
    const auto first = snapshot();
    ASSERT_EQ(first.houses.size(), 1u);
    EXPECT_EQ(first.houses[0].tx, 150);
    for (int i = 0; i < 2; ++i) {
        const auto built = snapshot();
        EXPECT_FALSE(built.full);
        EXPECT_EQ(built.houses_rev, first.houses_rev + 1);
        ASSERT_EQ(built.houses.size(), 2u);
        EXPECT_EQ(built.houses[1].tx, 164);
        EXPECT_EQ(built.houses[1].ty, 488);
        EXPECT_EQ(built.houses[1].facing, proto::HouseFacing::East);
        EXPECT_EQ(built.houses[1].kind, proto::HouseKind::House);
    }
    const auto gone = snapshot();
    // The list is back to what it was at the start, yet the revision goes on to plus two. A client
    // that compares revisions would miss the removal if the old number came back.
    EXPECT_EQ(gone.houses_rev, first.houses_rev + 2);
    EXPECT_EQ(gone.houses, first.houses);
    EXPECT_FALSE(server.wait());
    EXPECT_NE(server.failure().find("line 7"), std::string::npos) << server.failure();
}

// Snapshots after a node step list the depleted node, or no longer do; a
// node that is not depleted cannot regrow.
TEST(TestServer, NodeStepsChangeLaterSnapshots) {
    auto sc = testserver::parse_scenario(
        "send world full 0\n"
        "node deplete 165 501\n"
        "node deplete 165 501\n"
        "snapshots 1 100\n"
        "node regrow 165 501\n"
        "send world partial 2\n"
        "node regrow 165 501\n"
        "send world partial 3\n");
    ASSERT_TRUE(sc);
    Played p(std::move(*sc));
    auto snapshot = [&] { return p.snapshot(); };
    testserver::TestServer& server = p.server;
    const auto first = snapshot();
    ASSERT_EQ(first.depleted_nodes.size(), 1u);
    EXPECT_EQ(first.depleted_nodes[0].tx, 12);
    const auto gathered = snapshot();
    // One node is depleted in the scene from the start, at tile x 12; the scripted one is added
    // behind it.
    ASSERT_EQ(gathered.depleted_nodes.size(), 2u) << "listed once";
    EXPECT_EQ(gathered.depleted_nodes[1].tx, 165);
    EXPECT_EQ(gathered.depleted_nodes[1].ty, 501);
    EXPECT_EQ(snapshot().depleted_nodes, first.depleted_nodes);
    EXPECT_FALSE(server.wait());
    EXPECT_NE(server.failure().find("line 7"), std::string::npos) << server.failure();
}

// After a map step the snapshots are of the second map, with the own
// character alone on solid ground before the gallery; then of Main again.
TEST(TestServer, MapStepsMoveLaterSnapshots) {
    auto sc = testserver::parse_scenario(
        "map remote_isle\n"
        "send world full 0 gear\n"
        "snapshots 1 100\n"
        "map main\n"
        "send world partial 2\n");
    ASSERT_TRUE(sc);
    Played p(std::move(*sc));
    auto snapshot = [&] { return p.snapshot(); };
    testserver::TestServer& server = p.server;
    // Once for the world message and once for the snapshots step. The message asks for the gear
    // cast, but its second character and its vendor do not appear on this map.
    for (int i = 0; i < 2; ++i) {
        const auto isle = snapshot();
        EXPECT_EQ(isle.map_id, proto::MapId::RemoteIsle);
        ASSERT_EQ(isle.characters.size(), 1u);
        const proto::Vec2 at = isle.characters.at(testserver::PLAYER_KEY).position;
        EXPECT_EQ(at.y, testserver::ISLE_SPOT.y);
        // The snapshot may place the character up to 1.6 tiles to either side along x, while y is
        // exact. The ground is therefore checked at the place actually sent and not at ISLE_SPOT.
        EXPECT_NEAR(at.x, testserver::ISLE_SPOT.x, 1.6f);
        EXPECT_GT(map::ground_height_at(proto::MapId::RemoteIsle, at.x, at.y), 0.0f) << "on land";
        EXPECT_TRUE(isle.mobs.empty() && isle.npcs.empty() && isle.houses.empty() && isle.depleted_nodes.empty());
    }
    const auto main = snapshot();
    EXPECT_EQ(main.map_id, proto::MapId::Main);
    // The second map's empty lists must not stick: back on Main the scene has its monsters and its
    // house again.
    EXPECT_EQ(main.mobs.size(), 2u);
    EXPECT_EQ(main.houses.size(), 1u);
    EXPECT_TRUE(server.wait()) << server.failure();
}

// A repeated message keeps coming until the client leaves, which ends the
// repetition without failing the scenario.
TEST(TestServer, EveryStopsWhenTheClientGoes) {
    // At a gap of 5 ms, 100000 repeats would take over eight minutes. The test can end in good
    // time only because the client's leaving cuts the repetition short, after which the expect
    // finds the connection closed.
    auto sc = testserver::parse_scenario("send connect_ok\nevery 5 100000 heal 7\nexpect <closed> 5000\n");
    ASSERT_TRUE(sc);
    testserver::TestServer server(std::move(*sc));
    const auto port = server.start();
    ASSERT_NE(port, 0);
    {
        // The inner block is what makes the client leave: its destructor closes the socket.
        // Without the block the client would outlive the call to wait.
        RawClient c(port);
        c.read_message();
        // Three in a row are enough to show that the message repeats; the greeting has been read
        // off just before.
        for (int i = 0; i < 3; ++i) EXPECT_EQ(std::get<proto::server::Heal>(c.read_message()).amount, 7);
    }
    EXPECT_TRUE(server.wait()) << server.failure();
}

// With "leave next" a client that quits or crashes part-way ends only its own
// connection: the next client is served from the start, and the scenario
// still counts as played. Without it the same leaving fails the scenario.
TEST(TestServer, AClientLeavingEarlyEndsOnlyItsConnectionWhenAskedTo) {
    // Where a leaving client is not forgiven, waiting long for it only slows the test.
    const auto script = [](bool serve_next) {
        return std::string(serve_next ? "leave next\n" : "leave fail\n") +
               "connections 3\n"
               "on Login send login_ok 5\n"
               "send connect_ok\n"
               "expect SelectCharacter " +
               (serve_next ? "30000" : "300") +
               "\n"
               "send select_ok\n"
               "snapshots 100000 50\n"
               "expect Logout 30000\n";
    };
    for (const bool serve_next : {true, false}) {
        SCOPED_TRACE(serve_next ? "leave next" : "leave fail");
        auto sc = testserver::parse_scenario(script(serve_next));
        ASSERT_TRUE(sc);
        // Checks that the leave line was understood before the outcome is blamed on how the server
        // behaves.
        EXPECT_EQ(sc->leave_serves_next, serve_next);
        testserver::TestServer server(std::move(*sc));
        const auto port = server.start();
        ASSERT_NE(port, 0);
        {
            // Closes in the normal way at the end of the block, while the server still waits for a
            // character to be chosen. The login reply is read first, so the server has certainly
            // got that far.
            RawClient quits(port);  // before choosing a character
            EXPECT_TRUE(std::holds_alternative<proto::server::ConnectOk>(quits.read_message()));
            quits.send(proto::client::Login{"Tester", "pw"});
            EXPECT_TRUE(std::holds_alternative<proto::server::LoginOk>(quits.read_message()));
        }
        // Here the first client's leaving has already failed the scenario, so there is no second
        // connection to try and the rest of the loop is skipped.
        if (!serve_next) {
            EXPECT_FALSE(server.wait());
            EXPECT_NE(server.failure().find("expected SelectCharacter"), std::string::npos) << server.failure();
            continue;
        }
        {
            RawClient crashes(port);  // in the world, while snapshots stream
            EXPECT_TRUE(std::holds_alternative<proto::server::ConnectOk>(crashes.read_message()));
            // No login is needed first: Login has only a reply rule, and the step the script waits
            // at is the expect for SelectCharacter.
            crashes.send(proto::client::SelectCharacter{"Knight"});
            EXPECT_TRUE(std::holds_alternative<proto::server::SelectCharacterOk>(crashes.read_message()));
            EXPECT_TRUE(std::holds_alternative<proto::server::WorldState>(crashes.read_message()));
            crashes.crash();
        }
        RawClient stays(port);
        EXPECT_TRUE(std::holds_alternative<proto::server::ConnectOk>(stays.read_message())) << "greeted anew";
        stays.send(proto::client::SelectCharacter{"Knight"});
        EXPECT_TRUE(std::holds_alternative<proto::server::SelectCharacterOk>(stays.read_message()));
        // The third client is the last that "connections 3" allows, so the server can finish once
        // this one has gone. It never sends the Logout the script asks for, and the scenario must
        // still count as played.
        stays.crash();
        EXPECT_TRUE(server.wait()) << server.failure();
    }
}

TEST(TestServer, UnmetExpectationFailsTheScenario) {
    auto sc = testserver::parse_scenario("send connect_ok\nexpect SelectCharacter 200\nsend select_ok\n");
    ASSERT_TRUE(sc);
    testserver::TestServer server(std::move(*sc));
    const auto port = server.start();
    ASSERT_NE(port, 0);
    RawClient c(port);
    c.read_message();
    c.send(proto::client::ListCharacters{});
    EXPECT_FALSE(server.wait());
    EXPECT_NE(server.failure().find("line 2"), std::string::npos) << server.failure();
}

}  // namespace

// The tests from here on stand outside the unnamed namespace. Its helpers, such as RawClient and
// fresh_log, remain visible to them because they are in the same file.
TEST(Messages, ItemRequestsAreLoggedWithTheirFields) {
    namespace cl = proto::client;
    // Item requests are logged as name=value pairs, since a row of bare numbers would not tell an
    // index from an amount. An empty slot leaves nothing after the equals sign, without the "-"
    // used for a character's look. The long coin amount is 2^63 - 1, the largest signed 64-bit
    // value, and must come out with no digit lost.
    const struct {
        proto::ClientMessage msg;
        const char* line;
    } cases[] = {
        {cl::InventoryMove{0, 3, 5}, "InventoryMove from=0 to=3 amount=5"},
        {cl::UseItem{1}, "UseItem index=1"},
        {cl::EquipItem{2, ""}, "EquipItem index=2 slot="},
        {cl::UnequipItem{"MainHand"}, "UnequipItem slot=MainHand"},
        {cl::MoveEquipment{"MainHand", "OffHand"}, "MoveEquipment from=MainHand to=OffHand"},
        {cl::BuyItem{"vendor_hud", "Bread", 1}, "BuyItem vendor=vendor_hud item=Bread amount=1"},
        {cl::SellItem{"vendor_hud", 4}, "SellItem vendor=vendor_hud index=4"},
        {cl::VendorBuyback{"vendor_hud", 0}, "VendorBuyback vendor=vendor_hud index=0"},
        {cl::LootCorpseItem{21, 0}, "LootCorpseItem corpse=21 index=0"},
        {cl::ChestDeposit{2, 0}, "ChestDeposit index=2 amount=0"},
        {cl::ChestWithdraw{3, 1}, "ChestWithdraw index=3 amount=1"},
        {cl::ChestDepositCoins{100}, "ChestDepositCoins amount=100"},
        {cl::ChestWithdrawCoins{9223372036854775807}, "ChestWithdrawCoins amount=9223372036854775807"},
        {cl::HouseChestDeposit{154, 503, 1, 0}, "HouseChestDeposit tx=154 ty=503 index=1 amount=0"},
        {cl::HouseChestWithdraw{-1, 2, 0, 1}, "HouseChestWithdraw tx=-1 ty=2 index=0 amount=1"},
        {cl::HouseChestDepositCoins{154, 503, 10}, "HouseChestDepositCoins tx=154 ty=503 amount=10"},
        {cl::HouseChestWithdrawCoins{154, 503, 1}, "HouseChestWithdrawCoins tx=154 ty=503 amount=1"},
    };
    for (const auto& c : cases) EXPECT_EQ(testserver::client_log_line(c.msg), c.line);
}

// The item cast adds an own House within the 8 tiles of the house chest's
// reach; the containers' messages name what the cast shows.
TEST(Messages, ItemCastAndContainerOffers) {
    const auto msg = testserver::build_message("world", {"full", "0", "items"});
    ASSERT_TRUE(msg);
    const auto& s = std::get<proto::server::WorldState>(*msg).data;
    const proto::Vec2 me = s.characters.at(testserver::PLAYER_KEY).position;
    // Looked up by tile and not by place in the list, as the scene has another house that comes
    // from the plain cast.
    const auto own = std::find_if(s.houses.begin(), s.houses.end(), [](const proto::HouseSnapshot& h) {
        return h.tx == testserver::OWN_HOUSE_TX && h.ty == testserver::OWN_HOUSE_TY;
    });
    ASSERT_NE(own, s.houses.end());
    EXPECT_EQ(own->kind, proto::HouseKind::House);
    EXPECT_EQ(own->owner, "tester");
    // Measured to the tile's own coordinates and not to its middle, so this is the distance to the
    // tile's corner.
    EXPECT_LE(std::hypot(own->tx - me.x, own->ty - me.y), 8.0f);
    ASSERT_TRUE(s.chest);
    EXPECT_EQ(s.npcs.count("vendor_hud"), 1u);

    // Kept by value: the message is a temporary that is gone after this line, and a reference into
    // it would be left dangling.
    const auto data = std::get<proto::server::PlayerData>(*testserver::build_message("player_data", {"items"}));
    ASSERT_TRUE(data.inventory.slots[1]);
    EXPECT_EQ(data.inventory.slots[1]->name, "Bread");
    EXPECT_EQ(data.equipment.at("MainHand"), "Sword_04");
    const auto stock = std::get<proto::server::VendorStock>(*testserver::build_message("vendor_stock", {}));
    EXPECT_EQ(stock.npc_id, "vendor_hud");
    EXPECT_FALSE(stock.stock.empty());
    EXPECT_FALSE(stock.buyback.empty());
    const auto loot = std::get<proto::server::CorpseLoot>(*testserver::build_message("corpse_loot", {}));
    EXPECT_EQ(loot.corpse_id, 21u);
    EXPECT_EQ(loot.coins, 105);
    const auto chest = std::get<proto::server::HouseChest>(*testserver::build_message("house_chest", {}));
    // The offered chest must belong to the house the item cast puts into the snapshot. If the two
    // constants moved without the message, the client would be shown a chest at a tile with no
    // house of its own.
    EXPECT_EQ(std::pair(chest.tx, chest.ty), std::pair(testserver::OWN_HOUSE_TX, testserver::OWN_HOUSE_TY));
    EXPECT_TRUE(chest.items.slots[0]);
}

TEST(TestServer, TheDemoPlaysToSeveralClientsAtOnceAndAnyNumberOfEntries) {
    auto sc = testserver::load_scenario(std::string(PELMORA_TESTSERVER_SCENARIOS) + "/demo.txt");
    ASSERT_TRUE(sc);
    ASSERT_TRUE(sc->demo);
    const auto log = fresh_log("pelmora_testserver_demo_log");
    testserver::TestServer server(std::move(*sc), {log.string(), std::chrono::milliseconds(2000)});
    const auto port = server.start();
    ASSERT_NE(port, 0);
    // The next message of a kind, skipping the snapshots streaming meanwhile.
    const auto next = [](RawClient& c, auto kind) {
        using M = decltype(kind);
        for (int i = 0; i < 200; ++i) {
            auto m = c.read_message();
            if (auto* x = std::get_if<M>(&m)) return *x;
        }
        ADD_FAILURE() << "never came";
        return M{};
    };
    RawClient ann(port), bob(port);
    // Both clients are greeted before either one logs in, which shows that the second does not
    // have to wait for the first to leave.
    for (RawClient* c : {&ann, &bob}) EXPECT_TRUE(std::holds_alternative<proto::server::ConnectOk>(c->read_message()));
    ann.send(proto::client::Login{"Ann", "pw"});
    bob.send(proto::client::Login{"Bob", "pw"});
    EXPECT_EQ(next(ann, proto::server::LoginOk{}).characters.size(), 3u);
    EXPECT_EQ(next(bob, proto::server::LoginOk{}).characters.size(), 3u);
    // Snapshots from the round before may still lie unread when Ann enters again. Waiting for
    // SelectCharacterOk first skips them, so the WorldState read after it belongs to the new
    // entry.
    for (int round = 0; round < 3; ++round) {
        ann.send(proto::client::SelectCharacter{"Knight"});
        next(ann, proto::server::SelectCharacterOk{});
        // The key is account and character in lower case with a colon between: "Ann" and "Knight"
        // give "ann:knight". In the demo it follows the login, unlike the fixed key of a scripted
        // scene.
        EXPECT_EQ(next(ann, proto::server::WorldState{}).data.characters.count("ann:knight"), 1u);
        ann.send(proto::client::LeaveWorld{});
    }
    bob.send(proto::client::SelectCharacter{"Shade"});
    next(bob, proto::server::SelectCharacterOk{});
    // Snapshots keep coming at their rate while Bob stays.
    const auto first = next(bob, proto::server::WorldState{});
    EXPECT_EQ(first.data.characters.count("bob:shade"), 1u);
    EXPECT_EQ(next(bob, proto::server::WorldState{}).data.characters.count("bob:shade"), 1u);
    bob.send(proto::client::Chat{"hi"});
    // The sender is the character Bob chose, with its capital letter, and neither his account nor
    // the key used in the snapshots.
    EXPECT_EQ(next(bob, proto::server::Chat{}).sender, "Shade");
    ann.crash();
    bob.crash();
    EXPECT_TRUE(server.wait()) << server.failure();
    const std::string logged = read_text(log);
    // Looks for single lines and does not compare the whole log: two clients write at the same
    // time, so the order of their lines is not fixed.
    for (const char* line : {"Login Ann <password withheld>\n", "Login Bob <password withheld>\n",
                             "SelectCharacter Shade\n", "Chat hi\n"})
        EXPECT_NE(logged.find(line), std::string::npos) << line << logged;
    const auto received = server.received();
    // Three entries by Ann and one by Bob.
    EXPECT_EQ(std::count(received.begin(), received.end(), "SelectCharacter"), 4);
    std::filesystem::remove(log);
}

// A demo line may have comments around it but no steps, reply rules or connection count, whether
// they come before or after it, and it takes no argument.
TEST(Scenario, TheDemoStandsAlone) {
    EXPECT_TRUE(testserver::parse_scenario("# only the demo\ndemo\n"));
    for (const char* bad : {"demo\nsend connect_ok\n", "on Chat echo\ndemo\n", "demo\nconnections 3\n", "demo now\n"}) {
        testserver::ParseError err;
        EXPECT_FALSE(testserver::parse_scenario(bad, &err)) << bad;
        // Only asks that some line is named, since with two lines that do not go together either
        // could be the one to blame.
        EXPECT_GT(err.line, 0) << bad;
    }
}
