// Reading the developer switches: numbers, credentials, looks, window lists,
// action-bar names and armour tweaks.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <string>

#include "dev.hpp"

namespace {

using dev::AutoLogin;
using dev::Credentials;

constexpr float INF = std::numeric_limits<float>::infinity();

// The returned lookup owns the map, moved into its capture, so it stays usable after the caller's
// temporary is gone. A missing name gives nullopt while a name set to "" gives an empty string, a
// difference the auto-login test relies on.
dev::EnvLookup table_env(std::map<std::string, std::string> vars) {
    return [vars = std::move(vars)](std::string_view name) -> std::optional<std::string> {
        // The map's default ordering only looks up std::string keys, so the string_view has to be
        // turned into a string first.
        auto it = vars.find(std::string(name));
        if (it == vars.end()) return std::nullopt;
        return it->second;
    };
}

}  // namespace

TEST(DevSwitches, SecondsReadStrictlyFromTheRawValue) {
    struct Case {
        std::optional<std::string> value;
        float expected;  // NaN: expect NaN
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The whole string has to be one number. A stray space, unit or comma gives 0 instead of the
    // part that could be read, so "10s" is 0 and not 10. A bare dot needs a digit on one side, and
    // the infinity and NaN words are taken in any of the letter cases listed here, but not cut
    // short.
    const Case cases[] =
        {
            {std::nullopt, 0.0f}, {"", 0.0f},          {"10", 10.0f},     {"+10", 10.0f},
            {"-1.5", -1.5f},  // read, and off because it is not above 0
            {"0.5", 0.5f},        {".5", 0.5f},        {"5.", 5.0f},      {"1e1", 10.0f},
            {"1E+1", 10.0f},      {"25e-1", 2.5f},     {"1e39", INF},  // too large for f32
            {"inf", INF},         {"-Infinity", -INF}, {"NaN", nan},      {"+", 0.0f},
            {"-", 0.0f},          {".", 0.0f},         {"e5", 0.0f},      {"1e", 0.0f},
            {"1e+", 0.0f},        {" 10", 0.0f},       {"10 ", 0.0f},     {"10s", 0.0f},
            {"1,5", 0.0f},        {"0x10", 0.0f},      {"infinit", 0.0f}, {"++1", 0.0f},
        };
    for (const Case& c : cases) {
        const float got = dev::seconds_or_off(c.value);
        // The quotes keep an empty value apart from an unset one in a failure message.
        const std::string what = c.value ? "\"" + *c.value + "\"" : "unset";
        // NaN compares unequal even to itself, so EXPECT_EQ would fail on a correct result and
        // these rows need their own check.
        if (std::isnan(c.expected))
            EXPECT_TRUE(std::isnan(got)) << what;
        else
            EXPECT_EQ(got, c.expected) << what;
    }
}

TEST(DevSwitches, ZoomIsClampedAndUnreadableValuesInsertNothing) {
    struct Case {
        std::optional<std::string> value;
        std::optional<float> expected;
    };
    // Readable numbers are limited to 0.2 through 1.8: "5" gives 1.8 and "-3" gives 0.2. The
    // infinities are limited the same way, but NaN has no place in the range and counts as
    // unreadable, giving nullopt.
    const Case cases[] = {
        {std::nullopt, std::nullopt},
        {"", std::nullopt},
        {" 1", std::nullopt},
        {"1.0x", std::nullopt},
        {"nan", std::nullopt},
        {"5", 1.8f},
        {"0.01", 0.2f},
        {"-3", 0.2f},
        {"inf", 1.8f},
        {"-inf", 0.2f},
        {"1.25", 1.25f},
        {"+0.2", 0.2f},
    };
    for (const Case& c : cases) EXPECT_EQ(dev::zoom_from(c.value), c.expected) << (c.value ? *c.value : "unset");
}

TEST(DevSwitches, CredentialsSplitAtTheFirstTwoColonsWithoutTrimming) {
    struct Case {
        const char* value;
        std::optional<Credentials> expected;
    };
    // A value needs a colon with a non-empty name before it; the password and the character name
    // may both be empty. Colons after the second belong to the character name, so
    // "alice:pw:Bob:the:Great" ends in "Bob:the:Great". Spaces are kept in all three parts.
    const Case cases[] = {
        {"", std::nullopt},
        {"alice", std::nullopt},
        {":secret", std::nullopt},
        {":secret:Bob", std::nullopt},
        {"alice:", Credentials{"alice", "", ""}},
        {"alice:pw", Credentials{"alice", "pw", ""}},
        {"alice:pw:", Credentials{"alice", "pw", ""}},
        {"alice::Bob", Credentials{"alice", "", "Bob"}},
        {"alice:pw:Bob", Credentials{"alice", "pw", "Bob"}},
        {"alice:pw:Bob:the:Great", Credentials{"alice", "pw", "Bob:the:Great"}},
        {" alice : pw : Bob ", Credentials{" alice ", " pw ", " Bob "}},
    };
    for (const Case& c : cases) EXPECT_EQ(dev::parse_credentials(c.value), c.expected) << '"' << c.value << '"';
}

TEST(DevSwitches, AutoLoginFromTheEnvironment) {
    AutoLogin none = dev::auto_login_from(table_env({}));
    EXPECT_FALSE(none.credentials);
    EXPECT_EQ(none.addr, "127.0.0.1:25000");
    EXPECT_EQ(none.skin, (std::array<float, 3>{1, 1, 1}));
    // The four flags are joined with "or", so a single one that starts out true fails the check.
    EXPECT_FALSE(none.create_sent || none.login_sent || none.char_create_sent || none.select_sent);

    // An empty address is kept as it is (the connection attempt then fails);
    // an unusable login value leaves auto-login off but the address is read.
    AutoLogin empty_addr = dev::auto_login_from(table_env({{"PELMORA_ADDR", ""}, {"PELMORA_AUTOLOGIN", "nocolon"}}));
    EXPECT_FALSE(empty_addr.credentials);
    EXPECT_EQ(empty_addr.addr, "");

    // The three variables fill one AutoLogin: the look entries land in the same struct as the
    // credentials and the address. The spaces around the address survive, as they do in
    // credentials.
    AutoLogin full = dev::auto_login_from(table_env({{"PELMORA_AUTOLOGIN", "acc:pw:Hero"},
                                                     {"PELMORA_ADDR", " example.org:1 "},
                                                     {"PELMORA_AUTOLOOK", "body=f;skin=0.5,0.5,0.5"}}));
    EXPECT_EQ(full.credentials, (Credentials{"acc", "pw", "Hero"}));
    EXPECT_EQ(full.addr, " example.org:1 ");
    EXPECT_EQ(full.body, "f");
    EXPECT_EQ(full.skin, (std::array<float, 3>{0.5f, 0.5f, 0.5f}));
}

TEST(DevSwitches, AutoLookEntries) {
    struct Case {
        const char* value;
        std::string body, hair, beard;
        std::array<float, 3> skin, hair_color;
    };
    const std::array<float, 3> white{1, 1, 1};
    // Spaces around keys and values are dropped. For a colour, unreadable parts are removed before
    // counting, so "0.5, x ,0.25,0.75" still leaves three numbers and is accepted. Two or four
    // numbers leave the colour as it was, and entries with no "=" or no key are skipped.
    const Case cases[] = {
        {"", "", "", "", white, white},
        {" body = f ; hair =  long ", "f", "long", "", white, white},
        {"skin=0.5, x ,0.25,0.75", "", "", "", {0.5f, 0.25f, 0.75f}, white},
        {"skin=0.5,0.25", "", "", "", white, white},
        {"skin=1,2,3,4", "", "", "", white, white},
        {"hair_color = 2 , 0 , 1e-1", "", "", "", white, {2.0f, 0.0f, 0.1f}},
        {"Body=f;BEARD=beard", "", "", "", white, white},  // keys are case-sensitive
        {"body=m;body=f", "f", "", "", white, white},      // later entries win
        {"beard;hair=short;=x;beard=beard", "", "short", "beard", white, white},
        {"hair=a=b", "", "a=b", "", white, white},  // the value runs to the entry's end
    };
    for (const Case& c : cases) {
        // parse_autolook writes into the object it is given and leaves fields without an entry
        // alone, so each row needs a fresh one or values from the row before would show through.
        AutoLogin al;
        dev::parse_autolook(c.value, al);
        EXPECT_EQ(al.body, c.body) << c.value;
        EXPECT_EQ(al.hair, c.hair) << c.value;
        EXPECT_EQ(al.beard, c.beard) << c.value;
        EXPECT_EQ(al.skin, c.skin) << c.value;
        EXPECT_EQ(al.hair_color, c.hair_color) << c.value;
    }
}

TEST(DevSwitches, InfoLevelAndTuneSlot) {
    // The level is held between 1 and 20: 0 is raised to 1, 99 is lowered to 20, and values
    // between pass unchanged.
    EXPECT_EQ(dev::info_level(0), 1u);
    EXPECT_EQ(dev::info_level(7), 7u);
    EXPECT_EQ(dev::info_level(20), 20u);
    EXPECT_EQ(dev::info_level(99), 20u);

    using equipment::EquipSlot;
    // Only the first letter may be in either case. The rest must match exactly, so "mainHand" is
    // found while "mainhand" and "HEAD" are not, and surrounding spaces are not trimmed.
    EXPECT_EQ(dev::tune_slot("Head"), EquipSlot::Head);
    EXPECT_EQ(dev::tune_slot("head"), EquipSlot::Head);
    EXPECT_EQ(dev::tune_slot("mainHand"), EquipSlot::MainHand);
    EXPECT_EQ(dev::tune_slot("MainHand"), EquipSlot::MainHand);
    EXPECT_EQ(dev::tune_slot("HEAD"), std::nullopt);
    EXPECT_EQ(dev::tune_slot("mainhand"), std::nullopt);
    EXPECT_EQ(dev::tune_slot(" Head"), std::nullopt);
    EXPECT_EQ(dev::tune_slot(""), std::nullopt);
}

TEST(DevSwitches, OpenWindowsListAndTheAdministratorWindow) {
    hud::HudFlags hud;
    // The space before "skills" does no harm, and the unknown name and the empty entries are
    // skipped without stopping the list. Whatever "Inventory" counts for, it must not close the
    // window that "inventory" opened.
    dev::open_windows("inventory, skills,Inventory,bogus,,", hud, false);
    EXPECT_TRUE(hud.inventory);
    EXPECT_TRUE(hud.skills);
    EXPECT_FALSE(hud.player);

    // The administrator window opens only for an administrator account.
    hud::HudFlags player;
    // The last argument says whether the account is an administrator. Refusing "admin" must not
    // end the list: "player" after it still opens.
    dev::open_windows("admin,player", player, false);
    EXPECT_FALSE(player.admin);
    EXPECT_TRUE(player.player);
    hud::HudFlags admin;
    dev::open_windows(" admin ", admin, true);
    EXPECT_TRUE(admin.admin);

    // Nothing is cleared.
    hud::HudFlags open;
    open.player = true;
    dev::open_windows("inventory", open, false);
    EXPECT_TRUE(open.player);
}

TEST(DevSwitches, ActionBarNames) {
    using Bar = std::array<std::uint8_t, 5>;
    struct Case {
        const char* value;
        Bar before, after;
    };
    // Slot 0 starts at 255, unlike the others, so a slot left alone can be told from one that was
    // written. "Fireball" is no known ability and turns the 255 into 254, while "" keeps the 255.
    const Bar start{255, 254, 254, 254, 254};
    // Each comma-separated name goes to the slot at its position, and an empty entry keeps what
    // the slot held: "Heavy Blow,,smite" sets slot 0 to 0, skips slot 1 and sets slot 2 to 12.
    // Case and spaces are ignored in names, and names past the fifth are dropped.
    const Case cases[] = {
        {"Heavy Blow,,smite", start, {0, 254, 12, 254, 254}},
        {"fan of knives", start, {9, 254, 254, 254, 254}},
        {"FanofKnives", start, {9, 254, 254, 254, 254}},
        {" Holy  Wrath ,Mend", start, {17, 13, 254, 254, 254}},
        {"Fireball", start, {254, 254, 254, 254, 254}},
        {"", start, start},  // an empty value changes nothing (and is still sent)
        {"Shiv,Shiv,Shiv,Shiv,Shiv,Smite", start, {6, 6, 6, 6, 6}},
        {",,,,Execute", {1, 2, 3, 4, 5}, {1, 2, 3, 4, 5}},
        {"Sunder", {0, 1, 2, 3, 4}, {1, 1, 2, 3, 4}},
    };
    for (const Case& c : cases) EXPECT_EQ(dev::fill_bar(c.value, c.before), c.after) << c.value;
}

TEST(DevSwitches, FakeCooldownsFollowTheBar) {
    // The time is taken once and passed in, so the end times below can be compared exactly.
    const auto now = dev::Clock::now();
    PlayerData player;
    // Slots holding 254 or 255 start no cooldown, so of these five only 0 (HeavyBlow) and 12
    // (Smite) get an entry.
    EXPECT_TRUE(dev::fake_cooldowns(5.0f, {255, 0, 254, 12, 254}, player, now));
    ASSERT_EQ(player.cooldowns.size(), 2u);
    EXPECT_EQ(player.cooldowns.at(proto::AbilityId::HeavyBlow), now + std::chrono::seconds(5));
    EXPECT_EQ(player.cooldowns.at(proto::AbilityId::Smite), now + std::chrono::seconds(5));

    // Values that cannot make a valid end time set nothing and never stop the program.
    for (float bad :
         {-1.0f, INF, -INF, std::numeric_limits<float>::quiet_NaN(), 1e30f, std::numeric_limits<float>::max()}) {
        PlayerData p;
        // The bar is filled with real ability numbers, so a false result has to come from the
        // seconds and not from an empty bar.
        EXPECT_FALSE(dev::fake_cooldowns(bad, {0, 1, 2, 3, 4}, p, now)) << bad;
        EXPECT_TRUE(p.cooldowns.empty()) << bad;
    }
    PlayerData zero;
    // Zero is still a valid length, unlike the negative values above: the entry is made and ends
    // at the very moment it starts.
    EXPECT_TRUE(dev::fake_cooldowns(0.0f, {3, 254, 254, 254, 254}, zero, now));
    EXPECT_EQ(zero.cooldowns.at(proto::AbilityId::IronSkin), now);
}

TEST(DevSwitches, FakeProjectileTarget) {
    using K = dev::ServerEntity::Kind;
    const std::string me = "acc:hero";
    // The helper turns "no projectile" into a text no entity here uses as its id, so both outcomes
    // compare as strings. In the nearest-target row, "smith" at (0, 3, 4) is 5 away from the own
    // character and beats the monster at 10.
    auto target = [&](const std::vector<dev::ServerEntity>& es) {
        auto ev = dev::fake_projectile(es, me);
        return ev ? ev->target_id : std::string("<none>");
    };
    EXPECT_EQ(target({}), "<none>");
    // Another player is never a target, even as the only other entity and just 1 away.
    EXPECT_EQ(target({{K::Player, me, {0, 0, 0}}, {K::Player, "x:y", {1, 0, 0}}}), "<none>");
    // Nearest in three dimensions.
    EXPECT_EQ(target({{K::Mob, "7", {10, 0, 0}}, {K::Player, me, {0, 0, 0}}, {K::Npc, "smith", {0, 3, 4}}}), "smith");
    // Equal distances: the one met first.
    EXPECT_EQ(target({{K::Player, me, {0, 0, 0}}, {K::Npc, "a", {0, 0, 5}}, {K::Mob, "3", {5, 0, 0}}}), "a");
    // Without the own character: the first monster or NPC.
    EXPECT_EQ(target({{K::Mob, "9", {100, 0, 0}}, {K::Npc, "b", {1, 0, 0}}}), "9");

    auto ev = dev::fake_projectile({{K::Mob, "42", {1, 1, 1}}}, me);
    ASSERT_TRUE(ev);
    // The caster is the id passed in, even though the list holds no entity for the own character.
    EXPECT_EQ(ev->caster_id, me);
    EXPECT_EQ(ev->projectile_id, std::optional<std::uint32_t>(1));
    EXPECT_EQ(ev->ability, proto::AbilityId::Smite);
    EXPECT_EQ(ev->target_type, proto::TargetType::Mob);
    EXPECT_EQ(dev::fake_projectile({{K::Npc, "n", {}}}, me)->target_type, proto::TargetType::Npc);
}

TEST(DevSwitches, ArmourTweakEntries) {
    using T = std::array<float, 10>;
    struct Case {
        const char* value;
        std::vector<std::pair<std::string, T>> expected;
    };
    // These are the values of an entry that gives no numbers. A number that is missing or
    // unreadable keeps the one at its position.
    const T id = {0, 1, 1, 1, 0, 0, 0, 0, 0, 0};
    // Unlike the colour lists, an unreadable number here still takes up its position: "s:x,,2"
    // keeps 0 and 1 and sets the third value to 2. Values after the tenth are ignored. The stem
    // ends at the first colon and loses leading spaces but not trailing ones. A repeated stem
    // stays as two entries in order, left for hold_tweaks to settle.
    const Case cases[] = {
        {"armor/plate_feet_m:0.01,1.1,0.9", {{"armor/plate_feet_m", {0.01f, 1.1f, 0.9f, 1, 0, 0, 0, 0, 0, 0}}}},
        {"armor/a:", {{"armor/a", id}}},
        {"nocolon;;  armor/b : 1 ; ", {{"armor/b ", {1, 1, 1, 1, 0, 0, 0, 0, 0, 0}}}},
        {"s:1,2,3,4,5,6,7,8,9,10,11,12", {{"s", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}}}},
        {"s:x,,2", {{"s", {0, 1, 2, 1, 0, 0, 0, 0, 0, 0}}}},
        {"s:1;s:2", {{"s", {1, 1, 1, 1, 0, 0, 0, 0, 0, 0}}, {"s", {2, 1, 1, 1, 0, 0, 0, 0, 0, 0}}}},
        {"a:b:1", {{"a", id}}},  // "b:1" is not a number
    };
    for (const Case& c : cases) {
        const auto got = dev::parse_armor_tweaks(c.value);
        // A wrong count has to end the test here, because the loop below indexes the expected list
        // by the size of the parsed one.
        ASSERT_EQ(got.size(), c.expected.size()) << c.value;
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].stem, c.expected[i].first) << c.value;
            EXPECT_TRUE(got[i].tweak == world::ArmorTweak::from_values(c.expected[i].second)) << c.value << " " << i;
        }
    }
}

TEST(DevSwitches, HeldTweaksAreWrittenOnlyWhenTheyDiffer) {
    world::ArmorTweaks held;
    const auto entries = dev::parse_armor_tweaks("s:1;t:2;s:3");
    EXPECT_TRUE(dev::hold_tweaks(held, entries));
    EXPECT_EQ(held.tweaks.at("s").inflate, 3.0f);  // the later entry wins
    // The same values in another order change nothing, so the result is false. It reports whether
    // something was written, not whether entries were given.
    EXPECT_FALSE(dev::hold_tweaks(held, dev::parse_armor_tweaks("s:3;t:2")));
    held.tweaks["s"].offset.x = 0.5f;  // an edit elsewhere is written back
    EXPECT_TRUE(dev::hold_tweaks(held, dev::parse_armor_tweaks("s:3")));
    EXPECT_TRUE(held.tweaks.at("s") == world::ArmorTweak::from_values({3, 1, 1, 1, 0, 0, 0, 0, 0, 0}));
    // -0 equals +0, so it is no edit.
    EXPECT_FALSE(dev::hold_tweaks(held, dev::parse_armor_tweaks("s:3,1,1,1,-0")));
    // NaN equals nothing, so it is written every time.
    const auto with_nan = dev::parse_armor_tweaks("n:nan");
    EXPECT_TRUE(dev::hold_tweaks(held, with_nan));
    EXPECT_TRUE(dev::hold_tweaks(held, with_nan));
    // The three are "s", "t" and "n"; "t" is still held although the later lists leave it out.
    EXPECT_EQ(held.tweaks.size(), 3u);  // nothing is ever removed
}

TEST(DevSwitches, FrameTimerReachesItsThresholdOnceTheSumDoes) {
    dev::FrameTimer t;
    // The first argument is the threshold and the second the time to add. The sums are 0.2, 0.4
    // and 0.6, so the third call is the first to reach 0.5.
    EXPECT_FALSE(t.tick(0.5f, 0.2f));
    EXPECT_FALSE(t.tick(0.5f, 0.2f));
    EXPECT_TRUE(t.tick(0.5f, 0.2f));
    for (float off : {0.0f, -1.0f, std::numeric_limits<float>::quiet_NaN()}) {
        dev::FrameTimer idle;
        // A step of 100 is far past a normal threshold, so only the threshold being off can keep
        // this false. NaN belongs here too, since it is not above 0.
        EXPECT_FALSE(idle.tick(off, 100.0f));
        EXPECT_EQ(idle.elapsed(), 0.0f) << off;  // an idle timer does not count
    }
}
