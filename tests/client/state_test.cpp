#include <string>

#include <gtest/gtest.h>

#include "state.hpp"

namespace {

std::string account_key(const char* account, const char* character) {
    Session s;
    s.account = account;
    s.character = character;
    return s.char_key();
}

}  // namespace

TEST(SessionCharKey, LowerCasesWithFullUnicodeRules) {
    struct Case {
        const char* account;
        const char* character;
        const char* expected;
    };
    const Case cases[] = {
        {"Alice", "Bob", "alice:bob"},
        {"", "", ":"},
        {"\xC3\x84rger", "\xC3\xA4rger", "\xC3\xA4rger:\xC3\xA4rger"},  // Ärger, ärger
        // ΟΔΥΣΣΕΥΣ: the last capital sigma becomes the final sigma ς.
        {"\xCE\x9F\xCE\x94\xCE\xA5\xCE\xA3\xCE\xA3\xCE\x95\xCE\xA5\xCE\xA3", "\xCE\xA3\xCE\x91",
         "\xCE\xBF\xCE\xB4\xCF\x85\xCF\x83\xCF\x83\xCE\xB5\xCF\x85\xCF\x82:\xCF\x83\xCE\xB1"},
        // İ (U+0130) lower-cases to two characters: i and a combining dot above.
        {"\xC4\xB0van", "X", "i\xCC\x87van:x"},
        // Cyrillic, and characters without a case stay as they are.
        {"\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD", "Kn1ght_-", "\xD0\xB8\xD0\xB2\xD0\xB0\xD0\xBD:kn1ght_-"},
        // A colon inside a name is kept; the key is just the joined text.
        {"A:B", "C", "a:b:c"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(account_key(c.account, c.character), c.expected) << c.account << " / " << c.character;
    }
    EXPECT_EQ(account_key("\xC3\x84", "x"), account_key("\xC3\xA4", "X")) << "names differing only in case share a key";
}

TEST(SessionCharKey, BrokenTextBecomesReplacementCharacters) {
    // Bytes that are no UTF-8 neither throw nor vanish: each bad sequence is
    // one U+FFFD, and the text around it is still lower-cased.
    EXPECT_EQ(account_key("A\xFF", "B"), "a\xEF\xBF\xBD:b");
    EXPECT_EQ(account_key("\xC3", "X\xE2\x82"), "\xEF\xBF\xBD:x\xEF\xBF\xBD");
}

TEST(GameState, DefaultsThatDifferFromTheRecordTypes) {
    Session s;
    EXPECT_EQ(s.create_look.skin, (std::array<float, 3>{1.0f, 1.0f, 1.0f}));
    EXPECT_EQ(s.create_look.hair_color, (std::array<float, 3>{1.0f, 1.0f, 1.0f}));
    EXPECT_TRUE(s.create_look.body.empty());

    WorldState w;
    EXPECT_FALSE(w.received);
    EXPECT_EQ(w.revision, 0u);
    EXPECT_EQ(w.snapshot.map_id, proto::MapId::Main);
    EXPECT_FALSE(w.snapshot.chest.has_value());

    EXPECT_FALSE(PlayerData{}.inventory.has_value());
    EXPECT_EQ(SettingsReturn{}.state, AppState::Intro);
    EXPECT_EQ(CurrentTarget{}.kind, proto::TargetType::None);
}

TEST(GameState, TimersClearCompletely) {
    CastProgress cast;
    cast.set(Instant{} + std::chrono::seconds(5), proto::AbilityId::Smite, 1.5f);
    EXPECT_TRUE(cast.active);
    EXPECT_EQ(cast.ability, proto::AbilityId::Smite);
    cast.clear();
    EXPECT_FALSE(cast.active);
    EXPECT_EQ(cast.cast_secs, 0.0f);

    GatherProgress gather;
    gather.set(Instant{}, -3, 7, 2.5f);
    EXPECT_TRUE(gather.active);
    EXPECT_EQ(gather.tx, -3);
    gather.clear();
    EXPECT_FALSE(gather.active);
    EXPECT_EQ(gather.ty, 0);
}

TEST(AppStateNames, OrdinalsAndPrintableNames) {
    const std::pair<AppState, const char*> all[] = {
        {AppState::Intro, "Intro"},
        {AppState::JoinServer, "JoinServer"},
        {AppState::Login, "Login"},
        {AppState::Characters, "Characters"},
        {AppState::CreateCharacter, "CreateCharacter"},
        {AppState::Settings, "Settings"},
        {AppState::Info, "Info"},
        {AppState::Accounts, "Accounts"},
        {AppState::Game, "Game"},
    };
    for (std::size_t i = 0; i < std::size(all); ++i) {
        EXPECT_EQ(static_cast<std::size_t>(all[i].first), i);
        EXPECT_EQ(app_state_name(all[i].first), all[i].second);
    }
}
