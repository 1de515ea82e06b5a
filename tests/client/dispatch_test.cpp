// The server-message dispatcher: one row per server message, then the rules
// that span messages (error step, version check, snapshot merge, chat).
#include <gtest/gtest.h>
#include <spdlog/spdlog.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <set>
#include <thread>

#include "dispatch.hpp"
#include "engine/app/app.hpp"
#include "support/log_capture.hpp"
#include "support/loopback_peer.hpp"

namespace {

using namespace std::chrono_literals;
namespace sv = proto::server;
using Clock = std::chrono::steady_clock;
using Peer = testing_support::LoopbackPeer;

// The offset of 1000 hours keeps T0 and the points just before it, such as T0 - 1s, well away from
// a default-constructed time point, so an unset time cannot pass for one taken from the clock.
const Clock::time_point T0 = Clock::time_point{} + 1000h;
// Wall-clock seconds that run() hands to the dispatcher. Chat lines the client writes itself must
// carry this value, which server_lines() checks.
constexpr std::int64_t UNIX_NOW = 1'800'000'000;
// The own character's key as it stands in server messages: account and character in lower case,
// joined by a colon.
const std::string OWN = "tester:knight";

// Owns one of each resource the dispatcher works on. The handles and the keys of the tick map are
// addresses of these members, so a fixture must stay where it is between a run and the checks on
// it.
struct Fixture {
    net::NetClient net;
    Session session;
    WorldState world;
    PlayerData player;
    hud::ChatLog chat_log;
    hud::ChatExtras chat_extras;
    std::vector<FxEvent> fx;
    GatherProgress gather;
    CastProgress cast;
    DepletedNodes depleted;
    engine::NextState<AppState> next;
    TextFocus focus;
    hud::HudFlags hud;
    AdminAccounts admin;
    VendorShop shop;
    CorpseLootState corpse;
    HouseChestState house_chest;
    hud::actionbar::ActionbarSlots bar;
    // Change ticks of the handles the dispatcher gets; 0 until written.
    std::map<const void*, engine::Tick> ticks;

    // Wraps a resource in the handle type the dispatcher takes, with the change tick kept in the
    // fixture, so that a test can see which resources were written and not just what they hold.
    template <class T>
    engine::Mut<T> mut(T& resource) {
        // The lookup inserts a tick of 0 on first use. A std::map does not move its elements when
        // others are added, so this pointer stays valid while run() makes the remaining handles.
        engine::Tick* changed = &ticks[&resource];
        // A resource's tick is its own summary.
        return engine::Mut<T>(&resource, changed, changed, 0, 0, 1);
    }

    Fixture() {
        // Mixed case here against the lower case of OWN: the own-character tests pass only if the
        // dispatcher folds these names before it compares them with a message's id.
        session.account = "Tester";
        session.character = "Knight";
    }

    // Runs the dispatcher once over whatever is in net.inbox. Only the ticks are cleared first;
    // effects, chat and a pending state request carry over from earlier runs, so tests that run
    // twice see them add up.
    void run(AppState current) {
        ticks.clear();
        // The braces fill Params by position, so this list has to follow the order of its members.
        // The effects go in as a plain vector without a change tick, which is why they do not
        // appear in marked_names(). The two fixed clocks at the end let tests compare times
        // exactly.
        dispatch::Params p{mut(net),
                           mut(session),
                           mut(world),
                           mut(player),
                           mut(chat_log),
                           mut(chat_extras),
                           fx,
                           mut(gather),
                           mut(cast),
                           mut(depleted),
                           mut(next),
                           current,
                           mut(focus),
                           mut(hud),
                           mut(admin),
                           mut(shop),
                           mut(corpse),
                           mut(house_chest),
                           mut(bar),
                           [] { return T0; },
                           [] { return UNIX_NOW; }};
        dispatch::run(p);
    }
    // Whether the last run wrote the resource through its handle.
    template <class T>
    bool marked(const T& resource) const {
        auto it = ticks.find(&resource);
        return it != ticks.end() && it->second > 0;
    }
    // The names of the resources the last run wrote, in declaration order.
    std::vector<std::string> marked_names() const {
        // The order of this table is the order of the result, and the expectations in
        // DispatchChanges are compared with it as whole lists. A new resource needs a row here as
        // well as a handle in run().
        const std::pair<const void*, const char*> all[] = {
            {&net, "NetClient"},          {&session, "Session"},
            {&world, "WorldState"},       {&player, "PlayerData"},
            {&chat_log, "ChatLog"},       {&chat_extras, "ChatExtras"},
            {&gather, "GatherProgress"},  {&cast, "CastProgress"},
            {&depleted, "DepletedNodes"}, {&next, "NextState"},
            {&focus, "TextFocus"},        {&hud, "HudFlags"},
            {&admin, "AdminAccounts"},    {&shop, "VendorShop"},
            {&corpse, "CorpseLootState"}, {&house_chest, "HouseChestState"},
            {&bar, "ActionbarSlots"},
        };
        std::vector<std::string> out;
        for (const auto& [address, name] : all) {
            auto it = ticks.find(address);
            // Finding an entry is not enough: run() creates one for each handle it makes, and it
            // stays at 0 until the resource is written.
            if (it != ticks.end() && it->second > 0) out.emplace_back(name);
        }
        return out;
    }
    // Appends one message and runs at once. The message goes behind any still in the inbox, and
    // the change ticks afterwards describe this run alone.
    void apply(proto::ServerMessage m, AppState current = AppState::Game) {
        net.inbox.push_back(std::move(m));
        run(current);
    }
    // Empty when no state was asked for. Nothing in the fixture carries a request out, so it stays
    // pending until a test calls next.reset().
    std::optional<AppState> requested() const { return next.pending(); }
};

// Class and level are fixed, so the name is what tells two summaries in a list apart.
proto::CharacterSummary summary(const std::string& name) {
    proto::CharacterSummary c;
    c.name = name;
    c.class_ = "Warrior";
    c.level = 2;
    return c;
}

// Takes the texts out of client-written chat lines and checks sender and time on the way. The
// checks do not stop the function, so the caller still gets the full list to compare.
std::vector<std::string> server_lines(const std::vector<proto::ChatEntry>& v) {
    std::vector<std::string> out;
    for (const auto& e : v) {
        EXPECT_EQ(e.sender, "[SERVER]");
        EXPECT_EQ(e.time, UNIX_NOW);
        out.push_back(e.text);
    }
    return out;
}

// Expects exactly one line, present in both lists. The log is what a full snapshot replaces, and
// the extras are what gets merged back in, so a line missing from the extras would vanish with the
// next full snapshot.
void expect_server_line(const Fixture& f, const std::string& text) {
    EXPECT_EQ(server_lines(f.chat_log.entries), std::vector<std::string>{text});
    EXPECT_EQ(server_lines(f.chat_extras.entries), std::vector<std::string>{text});
}

// A true flag means that effect is allowed and goes unchecked; a false one means it must be
// absent. The notice is compared with "before", the text EveryServerMessage sets ahead of each
// row, so this helper works only for rows of that table.
void expect_no_side_effects_beyond(const Fixture& f, bool notice, bool chat, bool fx) {
    if (!notice) {
        EXPECT_EQ(f.session.notice, "before");
    }
    if (!chat) {
        EXPECT_TRUE(f.chat_log.entries.empty());
        EXPECT_TRUE(f.chat_extras.entries.empty());
    }
    if (!fx) {
        EXPECT_TRUE(f.fx.empty());
    }
}

// One message and what it must do. The message comes from a function, so it is built when the row
// runs, and the optional setup runs after the notice has been set to "before" and may replace it.
struct Row {
    const char* name;
    AppState state;
    std::function<proto::ServerMessage()> make;
    std::function<void(Fixture&)> before;  // may be empty
    std::function<void(Fixture&)> check;
};

// Returns the single effect of the run, which must be of kind T. The reference points into the
// fixture's vector, so it is good only as long as the fixture lives and gains no further effects.
template <class T>
const T& only_fx(const Fixture& f) {
    EXPECT_EQ(f.fx.size(), 1u);
    // Static, because the function returns a reference: after a failed check the caller goes on
    // comparing against this default value, and a local one would be gone by then.
    static const T none{};
    // Tested before std::get, which would throw on the wrong kind and end the test without saying
    // which expectation failed.
    if (f.fx.size() != 1 || !std::holds_alternative<T>(f.fx[0].event)) {
        ADD_FAILURE() << "expected one FxEvent of the message's kind";
        return none;
    }
    return std::get<T>(f.fx[0].event);
}

// Builds the table for EveryServerMessage. Each row runs on its own fixture, so the order of the
// rows carries no meaning. A message kind added to proto::ServerMessage needs a row here, or the
// coverage count at the end of that test fails.
std::vector<Row> rows() {
    std::vector<Row> r;
    // For failures whose reason goes to the session notice alone, with no chat line, effect or
    // state request. The helper refers to the local table, but the check it stores captures
    // nothing, so the rows stay valid after they are returned.
    auto reason_to_notice = [&](const char* name, auto make) {
        r.push_back({name, AppState::Login, make, nullptr, [](Fixture& f) {
                         EXPECT_EQ(f.session.notice, "no");
                         expect_no_side_effects_beyond(f, true, false, false);
                         EXPECT_FALSE(f.requested());
                     }});
    };
    // For failures reported during play: the reason becomes a chat line and the notice keeps its
    // old text.
    auto reason_to_chat = [&](const char* name, auto make) {
        r.push_back({name, AppState::Game, make, nullptr, [](Fixture& f) {
                         expect_server_line(f, "no");
                         expect_no_side_effects_beyond(f, false, true, false);
                     }});
    };
    // For failures shown in both places. The row runs in Characters, so the chat line must be
    // written outside Game too.
    auto reason_to_both = [&](const char* name, auto make) {
        r.push_back({name, AppState::Characters, make, nullptr, [](Fixture& f) {
                         EXPECT_EQ(f.session.notice, "no");
                         expect_server_line(f, "no");
                     }});
    };

    // The version equals the client's own, so this takes the accepting path. A different one
    // closes the connection, as VersionMismatchClosesWithLogoutAndDropsTheRestOfTheBatch shows.
    r.push_back({"ConnectOk", AppState::Login,
                 [] {
                     return sv::ConnectOk{"0.23.0", true};
                 },
                 nullptr,
                 [](Fixture& f) {
                     EXPECT_TRUE(f.session.account_creation_open);
                     EXPECT_EQ(f.session.notice, "Connected.");
                     EXPECT_FALSE(f.net.last_error);
                 }});
    reason_to_notice("ConnectFail", [] { return sv::ConnectFail{"no"}; });
    // Shared by LoginOk and CreateAccountOk, which carry the same list, flag and limit and must
    // have the same result. The revision counts lists received, so the first one takes it from 0
    // to 1. The request for Characters depends on the row's state, Login.
    auto login_ok_check = [](Fixture& f) {
        ASSERT_EQ(f.session.characters.size(), 1u);
        EXPECT_EQ(f.session.characters[0].name, "Knight");
        EXPECT_TRUE(f.session.is_admin);
        EXPECT_EQ(f.session.max_characters, 6u);
        EXPECT_EQ(f.session.characters_rev, 1u);
        EXPECT_EQ(f.session.notice, "");
        EXPECT_EQ(f.requested(), AppState::Characters);
    };
    r.push_back({"LoginOk", AppState::Login,
                 [] {
                     return sv::LoginOk{{summary("Knight")}, true, 6};
                 },
                 nullptr, login_ok_check});
    reason_to_notice("LoginFail", [] { return sv::LoginFail{"no"}; });
    r.push_back({"CreateAccountOk", AppState::Login,
                 [] {
                     return sv::CreateAccountOk{{summary("Knight")}, true, 6};
                 },
                 nullptr, login_ok_check});
    reason_to_notice("CreateAccountFail", [] { return sv::CreateAccountFail{"no"}; });
    // Both flags start out true, since a default fixture could not show that the message clears
    // them. Losing the right must also take down the admin part of the HUD.
    r.push_back({"AdminStatus", AppState::Game, [] { return sv::AdminStatus{false}; },
                 [](Fixture& f) {
                     f.session.is_admin = true;
                     f.hud.admin = true;
                 },
                 [](Fixture& f) {
                     EXPECT_FALSE(f.session.is_admin);
                     EXPECT_FALSE(f.hud.admin);
                 }});
    // Success clears the pw_change flag and reports in both the notice and the chat. The flag is
    // set first so that the clearing is visible.
    r.push_back({"PasswordChangeOk", AppState::Characters, [] { return sv::PasswordChangeOk{}; },
                 [](Fixture& f) { f.hud.pw_change = true; },
                 [](Fixture& f) {
                     EXPECT_FALSE(f.hud.pw_change);
                     EXPECT_EQ(f.session.notice, "Password changed.");
                     expect_server_line(f, "Password changed.");
                 }});
    reason_to_both("PasswordChangeFail", [] { return sv::PasswordChangeFail{"no"}; });
    r.push_back({"AdminAccounts", AppState::Accounts,
                 [] {
                     return sv::AdminAccounts{{{"ann", true, 2}}};
                 },
                 nullptr,
                 [](Fixture& f) {
                     ASSERT_EQ(f.admin.accounts.size(), 1u);
                     EXPECT_EQ(f.admin.accounts[0].name, "ann");
                     EXPECT_EQ(f.admin.revision, 1u);
                 }});
    reason_to_both("AdminActionFail", [] { return sv::AdminActionFail{"no"}; });
    // Fills the same list as a login but leaves the notice alone and requests no state, so a list
    // arriving later does not wipe a text that is being shown.
    r.push_back({"CharacterList", AppState::Characters,
                 [] {
                     return sv::CharacterList{{summary("A"), summary("B")}, 4, {"Warrior", "Priest"}};
                 },
                 nullptr,
                 [](Fixture& f) {
                     EXPECT_EQ(f.session.characters.size(), 2u);
                     EXPECT_EQ(f.session.max_characters, 4u);
                     EXPECT_EQ(f.session.unlocked_classes, (std::vector<std::string>{"Warrior", "Priest"}));
                     EXPECT_EQ(f.session.characters_rev, 1u);
                     EXPECT_EQ(f.session.notice, "before");
                     EXPECT_FALSE(f.requested());
                 }});
    // The notice is emptied and the way back to Characters requested. This fixture has no
    // connection, so the list request that goes out with it is checked separately in
    // CreateCharacterOkAsksForTheList.
    r.push_back({"CreateCharacterOk", AppState::CreateCharacter, [] { return sv::CreateCharacterOk{}; }, nullptr,
                 [](Fixture& f) {
                     EXPECT_EQ(f.session.notice, "");
                     EXPECT_EQ(f.requested(), AppState::Characters);
                 }});
    reason_to_notice("CreateCharacterFail", [] { return sv::CreateCharacterFail{"no"}; });
    // The change to Game is asked for without touching the notice, unlike CreateCharacterOk, which
    // empties it.
    r.push_back({"SelectCharacterOk", AppState::Characters, [] { return sv::SelectCharacterOk{}; }, nullptr,
                 [](Fixture& f) {
                     EXPECT_EQ(f.requested(), AppState::Game);
                     EXPECT_EQ(f.session.notice, "before");
                 }});
    reason_to_notice("SelectCharacterFail", [] { return sv::SelectCharacterFail{"no"}; });
    r.push_back({"DeleteCharacterOk", AppState::Characters, [] { return sv::DeleteCharacterOk{}; }, nullptr,
                 [](Fixture& f) { EXPECT_EQ(f.session.notice, "Character deleted"); }});
    reason_to_notice("DeleteCharacterFail", [] { return sv::DeleteCharacterFail{"no"}; });
    // The row runs in Login: a snapshot is taken in before the game screen is up, and it does not
    // itself ask for that screen.
    r.push_back({"WorldState", AppState::Login,
                 [] {
                     proto::WorldSnapshot s;
                     s.full = true;
                     s.map_id = proto::MapId::RemoteIsle;
                     s.chat_log = {{"Ann", "hi", 5}};
                     // Tile (1, 2) comes twice and must end up in the set once. The third number
                     // does not filter: the node with 0.0 counts as depleted like the others.
                     s.depleted_nodes = {{1, 2, 3.0f}, {1, 2, 1.0f}, {4, 5, 0.0f}};
                     return sv::WorldState{s};
                 },
                 nullptr,
                 [](Fixture& f) {
                     EXPECT_TRUE(f.world.received);
                     EXPECT_EQ(f.world.revision, 1u);
                     EXPECT_EQ(f.world.snapshot.map_id, proto::MapId::RemoteIsle);
                     EXPECT_TRUE(f.world.snapshot.chat_log.empty());  // moved into hud::ChatLog
                     ASSERT_EQ(f.chat_log.entries.size(), 1u);
                     EXPECT_EQ(f.chat_log.entries[0].text, "hi");
                     EXPECT_EQ(f.depleted.tiles, (std::set<std::pair<std::int32_t, std::int32_t>>{{1, 2}, {4, 5}}));
                     EXPECT_FALSE(f.requested());
                 }});
    // The last field is false, so the line is public and gets no copy in the extras. With true it
    // would be kept there as well.
    r.push_back({"Chat", AppState::Game,
                 [] {
                     return sv::Chat{"Ann", "hello", 7, false};
                 },
                 nullptr,
                 [](Fixture& f) {
                     ASSERT_EQ(f.chat_log.entries.size(), 1u);
                     EXPECT_EQ(f.chat_log.entries[0], (proto::ChatEntry{"Ann", "hello", 7}));
                     EXPECT_TRUE(f.chat_extras.entries.empty());
                 }});
    // The attacker is a player with the own key and no ability is named, which together make this
    // a plain swing and start the swing timer.
    r.push_back(
        {"Attack", AppState::Game,
         [] {
             return sv::Attack{proto::TargetType::Player,
                               OWN,
                               proto::TargetType::Mob,
                               "7",
                               12,
                               false,
                               std::nullopt,
                               "sword",
                               {1, 2},
                               {3, 4}};
         },
         [](Fixture& f) { f.player.equipment = {}; },
         [](Fixture& f) {
             // No main-hand item: 2.0 s per swing.
             ASSERT_TRUE(f.player.swing);
             // The pair holds the end of the swing and its length in seconds. The clock gives T0
             // and the default swing takes 2.0 s, so the end is T0 + 2 s.
             EXPECT_EQ(f.player.swing->first, T0 + 2s);
             EXPECT_EQ(f.player.swing->second, 2.0f);
             // The effect is a reduced copy: the target's id "7" and the text "sword" from the
             // message are not passed on, while both positions and both target types are.
             const auto& a = only_fx<FxEvent::Attack>(f);
             EXPECT_EQ(
                 a,
                 (FxEvent::Attack{
                     OWN, {1, 2}, {3, 4}, 12, false, proto::TargetType::Player, proto::TargetType::Mob, std::nullopt}));
         }});
    // The effect keeps caster, positions and ability but drops the target's type and id. Its
    // fields stand in another order than the message's, so values must be matched by meaning and
    // not by place.
    r.push_back(
        {"Cast", AppState::Game,
         [] {
             return sv::Cast{"7", proto::AbilityId::Smite, proto::TargetType::Player, OWN, {1, 2}, proto::Vec2{3, 4}};
         },
         nullptr,
         [](Fixture& f) {
             EXPECT_EQ(only_fx<FxEvent::Cast>(f),
                       (FxEvent::Cast{"7", {1, 2}, proto::Vec2{3, 4}, proto::AbilityId::Smite}));
         }});
    // An own cast has two results: the progress record and an effect. The start is the client's
    // clock at the time of the run, as the message carries a length but no time.
    r.push_back({"CastStart", AppState::Game,
                 [] {
                     return sv::CastStart{OWN, proto::AbilityId::Mend, 1.5f, {1, 2}};
                 },
                 nullptr,
                 [](Fixture& f) {
                     EXPECT_TRUE(f.cast.active);
                     EXPECT_EQ(f.cast.start, T0);
                     EXPECT_EQ(f.cast.ability, proto::AbilityId::Mend);
                     EXPECT_EQ(f.cast.cast_secs, 1.5f);
                     EXPECT_EQ(only_fx<FxEvent::CastStart>(f), (FxEvent::CastStart{OWN, 1.5f, proto::AbilityId::Mend}));
                 }});
    // A cast is set running first, because without one the check for an inactive cast would pass
    // with nothing done.
    r.push_back({"CastInterrupt", AppState::Game, [] { return sv::CastInterrupt{OWN}; },
                 [](Fixture& f) { f.cast.set(T0 - 1s, proto::AbilityId::Mend, 2.0f); },
                 [](Fixture& f) {
                     EXPECT_FALSE(f.cast.active);
                     EXPECT_EQ(only_fx<FxEvent::CastInterrupt>(f), (FxEvent::CastInterrupt{OWN}));
                 }});
    // Pushback moves the start later. Begun at T0 - 1 s and pushed by 0.5 s, the cast now starts
    // at T0 - 0.5 s, so half a second of progress is left where there was a whole one. No effect
    // is raised for it.
    r.push_back({"CastPushback", AppState::Game,
                 [] {
                     return sv::CastPushback{OWN, 0.5f};
                 },
                 [](Fixture& f) { f.cast.set(T0 - 1s, proto::AbilityId::Mend, 2.0f); },
                 [](Fixture& f) {
                     EXPECT_TRUE(f.cast.active);
                     EXPECT_EQ(f.cast.start, T0 - 500ms);
                     EXPECT_TRUE(f.fx.empty());
                 }});
    // The release ends the own cast, although the setup has it only one second into two, and hands
    // the projectile id 9 to the effect.
    r.push_back({"CastRelease", AppState::Game,
                 [] {
                     return sv::CastRelease{OWN, proto::AbilityId::Smite, 9, proto::TargetType::Mob, "7"};
                 },
                 [](Fixture& f) { f.cast.set(T0 - 1s, proto::AbilityId::Smite, 2.0f); },
                 [](Fixture& f) {
                     EXPECT_FALSE(f.cast.active);
                     EXPECT_EQ(only_fx<FxEvent::CastRelease>(f),
                               (FxEvent::CastRelease{OWN, "7", 9u, proto::TargetType::Mob, proto::AbilityId::Smite}));
                 }});
    r.push_back({"ProjectileFizzle", AppState::Game, [] { return sv::ProjectileFizzle{9}; }, nullptr,
                 [](Fixture& f) { EXPECT_EQ(only_fx<FxEvent::ProjectileFizzle>(f).projectile_id, 9u); }});
    reason_to_chat("UseAbilityFail", [] { return sv::UseAbilityFail{"no"}; });
    // The message is the full set of cooldowns. Fade, held before, is not in it and must go, and
    // each number of seconds becomes an end time counted from T0.
    r.push_back({"AbilityCooldowns", AppState::Game,
                 [] {
                     return sv::AbilityCooldowns{{{proto::AbilityId::Sunder, 3.0f},
                                                  {proto::AbilityId::Cleave, 1.0f},
                                                  {proto::AbilityId::Sunder, 4.0f}}};
                 },
                 [](Fixture& f) { f.player.cooldowns[proto::AbilityId::Fade] = T0; },
                 [](Fixture& f) {
                     EXPECT_EQ(f.player.cooldowns.size(), 2u);  // emptied first
                     // Sunder is listed twice, with 3 and then 4 seconds. The later entry wins,
                     // giving T0 + 4 s.
                     EXPECT_EQ(f.player.cooldowns.at(proto::AbilityId::Sunder), T0 + 4s);
                     EXPECT_EQ(f.player.cooldowns.at(proto::AbilityId::Cleave), T0 + 1s);
                 }});
    // One ability and one explicit gap arrive for five slots. Iron Skin becomes 3, and the gap and
    // the three slots not mentioned all become 254, so nothing of the old 1 to 5 is left.
    r.push_back({"Actionbar", AppState::Game,
                 [] {
                     return sv::Actionbar{{proto::SkillId::ability(proto::AbilityId::IronSkin), std::nullopt}};
                 },
                 [](Fixture& f) {
                     f.bar.slots = {1, 2, 3, 4, 5};
                 },
                 [](Fixture& f) {
                     EXPECT_EQ(f.bar.slots, (std::array<std::uint8_t, 5>{3, 254, 254, 254, 254}));
                 }});
    r.push_back({"Heal", AppState::Game,
                 [] {
                     return sv::Heal{proto::TargetType::Player, OWN, 30, {5, 6}};
                 },
                 nullptr,
                 [](Fixture& f) {
                     EXPECT_EQ(only_fx<FxEvent::Heal>(f), (FxEvent::Heal{{5, 6}, 30}));
                 }});
    // Run in Login, since effects are passed on outside Game too.
    r.push_back({"Xp", AppState::Login,
                 [] {
                     return sv::Xp{25, {160.5f, 500.0f}};
                 },
                 nullptr,
                 [](Fixture& f) {
                     EXPECT_EQ(only_fx<FxEvent::Xp>(f), (FxEvent::Xp{{160.5f, 500.0f}, 25}));
                 }});
    // Player data may come before the game state is entered, so it must be stored in Characters as
    // well. The loaded flag turns true with it, which is how readers can tell real values from the
    // defaults.
    r.push_back({"PlayerData", AppState::Characters,
                 [] {
                     sv::PlayerData m;
                     m.inventory.slots.resize(3);
                     m.inventory.row_length = 3;
                     m.equipment = {{"MainHand", "Sword_01"}};
                     m.stats.strength = 9;
                     m.coins = 1234;
                     return m;
                 },
                 nullptr,
                 [](Fixture& f) {
                     ASSERT_TRUE(f.player.inventory);
                     EXPECT_EQ(f.player.inventory->slots.size(), 3u);
                     EXPECT_EQ(f.player.equipment.at("MainHand"), "Sword_01");
                     EXPECT_EQ(f.player.stats.strength, 9);
                     EXPECT_EQ(f.player.coins, 1234);
                     EXPECT_TRUE(f.player.loaded);
                 }});
    reason_to_chat("BuyItemFail", [] { return sv::BuyItemFail{"no"}; });
    // As with a cast, the start comes from the client's clock and only the tile and the length
    // come from the message.
    r.push_back({"GatherStart", AppState::Game,
                 [] {
                     return sv::GatherStart{12, 34, 2.5f};
                 },
                 nullptr,
                 [](Fixture& f) {
                     EXPECT_TRUE(f.gather.active);
                     EXPECT_EQ(f.gather.start, T0);
                     EXPECT_EQ(f.gather.tx, 12);
                     EXPECT_EQ(f.gather.ty, 34);
                     EXPECT_EQ(f.gather.duration_secs, 2.5f);
                 }});
    reason_to_chat("PlaceHouseFail", [] { return sv::PlaceHouseFail{"no"}; });
    reason_to_chat("DemolishHouseFail", [] { return sv::DemolishHouseFail{"no"}; });
    r.push_back({"GatherEnd", AppState::Game,
                 [] {
                     return sv::GatherEnd{"Log_01", 1};
                 },
                 [](Fixture& f) { f.gather.set(T0, 1, 2, 3.0f); }, [](Fixture& f) { EXPECT_FALSE(f.gather.active); }});
    // The stock fills the shop and raises its revision but leaves the HUD flags at their defaults:
    // receiving stock opens nothing. CorpseLoot and HouseChest below differ in this.
    r.push_back({"VendorStock", AppState::Game,
                 [] {
                     return sv::VendorStock{"npc1", {{"Bread", 5, true, {}}}, {{"Log_01", 2, 1}}};
                 },
                 nullptr,
                 [](Fixture& f) {
                     EXPECT_EQ(f.shop.npc_id, "npc1");
                     EXPECT_EQ(f.shop.stock.size(), 1u);
                     EXPECT_EQ(f.shop.buyback.size(), 1u);
                     EXPECT_EQ(f.shop.revision, 1u);
                     EXPECT_EQ(f.hud, hud::HudFlags{});
                 }});
    // Besides storing the items, this sets the HUD's corpse to the same id, so the two must agree
    // after the message.
    r.push_back({"CorpseLoot", AppState::Game,
                 [] {
                     return sv::CorpseLoot{17, {{"Bone", 1, 10, "Material"}}, 40};
                 },
                 nullptr,
                 [](Fixture& f) {
                     EXPECT_EQ(f.corpse.items.size(), 1u);
                     EXPECT_EQ(f.corpse.corpse_id, 17u);
                     EXPECT_EQ(f.corpse.coins, 40);
                     EXPECT_EQ(f.corpse.revision, 1u);
                     EXPECT_EQ(f.hud.corpse, 17u);
                 }});
    reason_to_chat("CorpseLootFail", [] { return sv::CorpseLootFail{"no"}; });
    // The HUD gets the chest's tile along with the stored contents. The negative coordinate has to
    // come through unchanged in both.
    r.push_back({"HouseChest", AppState::Game,
                 [] {
                     proto::Inventory inv;
                     inv.slots.resize(4);
                     inv.row_length = 2;
                     return sv::HouseChest{150, -3, inv, 99};
                 },
                 nullptr,
                 [](Fixture& f) {
                     ASSERT_TRUE(f.house_chest.items);
                     EXPECT_EQ(f.house_chest.items->slots.size(), 4u);
                     EXPECT_EQ(f.house_chest.coins, 99);
                     EXPECT_EQ(f.house_chest.tile, (std::pair<std::int32_t, std::int32_t>{150, -3}));
                     EXPECT_EQ(f.house_chest.revision, 1u);
                     EXPECT_EQ(f.hud.house_chest, (std::pair<std::int32_t, std::int32_t>{150, -3}));
                 }});
    reason_to_chat("HouseChestFail", [] { return sv::HouseChestFail{"no"}; });
    return r;
}

// Runs each row on a new fixture: mark the notice, apply the row's setup, run the message, check.
// Meanwhile it collects the kinds seen, to prove at the end that no kind of server message lacks a
// row.
TEST(DispatchTable, EveryServerMessage) {
    std::set<std::size_t> covered;
    for (const Row& row : rows()) {
        SCOPED_TRACE(row.name);
        Fixture f;
        f.session.notice = "before";
        if (row.before) row.before(f);
        proto::ServerMessage m = row.make();
        // The variant's index stands for the message kind. A set is used so that two rows for one
        // kind count once and cannot make up for a kind with no row.
        covered.insert(m.index());
        f.apply(std::move(m), row.state);
        row.check(f);
        // The message must be taken out in whatever state the row uses. One left behind would be
        // applied again on the next run.
        EXPECT_TRUE(f.net.inbox.empty());
    }
    EXPECT_EQ(covered.size(), std::variant_size_v<proto::ServerMessage>);
}

// Screens and the HUD react to change filters, so a message marks exactly
// the resources whose value it changes, and a run without messages none.
TEST(DispatchChanges, OnlyWhatAMessageChangesIsMarked) {
    using Names = std::vector<std::string>;
    // Used both as the inventory already held and as the one received. The dispatcher must compare
    // by value to see that nothing changed.
    proto::Inventory bag{{proto::ItemStack{"Bread", 2, 20, "Food"}}, 10};
    // Several cases rest on rules tested further down. A pushback of -1 second is clamped to zero,
    // so the start does not move. A bar with the basic attack first and nothing else equals the
    // default bar, while a bar with one explicit gap does not.
    const struct {
        const char* name;
        std::function<void(Fixture&)> before;  // may be empty
        std::vector<proto::ServerMessage> inbox;
        // Written in the order of marked_names(). NetClient is left out where messages arrive,
        // because the loop adds it, and listed where only a pending error does.
        Names expected;
    } cases[] = {
        {"nothing arrived", nullptr, {}, {}},
        {"a public chat line", nullptr, {sv::Chat{"Ann", "hi", 5, false}}, {"ChatLog"}},
        {"a private chat line", nullptr, {sv::Chat{"Ann", "psst", 5, true}}, {"ChatLog", "ChatExtras"}},
        {"an effect only", nullptr, {sv::Xp{3, {1, 2}}}, {}},
        {"the notice it already shows", [](Fixture& f) { f.session.notice = "no"; }, {sv::LoginFail{"no"}}, {}},
        {"a new notice", nullptr, {sv::LoginFail{"no"}}, {"Session"}},
        {"a gather end without a gather", nullptr, {sv::GatherEnd{"Log", 1}}, {}},
        {"the own cast interrupted without a cast", nullptr, {sv::CastInterrupt{OWN}}, {}},
        {"a pushback of no seconds",
         [](Fixture& f) { f.cast.set(T0, proto::AbilityId::Mend, 2.0f); },
         {sv::CastPushback{OWN, -1.0f}},
         {}},
        {"the action bar it holds", nullptr, {sv::Actionbar{{proto::SkillId::AutoAttack}}}, {}},
        {"a changed action bar", nullptr, {sv::Actionbar{{std::nullopt}}}, {"ActionbarSlots"}},
        {"no cooldowns again", nullptr, {sv::AbilityCooldowns{{}}}, {}},
        {"the player data it holds",
         [bag](Fixture& f) {
             // These three, with equipment and stats left at their defaults, have to match the
             // message in full. If one differed, the run would rightly mark PlayerData and the
             // case would prove nothing.
             f.player.inventory = bag;
             f.player.coins = 7;
             f.player.loaded = true;
         },
         {sv::PlayerData{bag, {}, {}, 7}},
         {}},
        {"new player data", nullptr, {sv::PlayerData{bag, {}, {}, 7}}, {"PlayerData"}},
        {"a snapshot with the depleted nodes held", nullptr, {sv::WorldState{proto::WorldSnapshot{}}}, {"WorldState"}},
        {"an administrator flag already clear", nullptr, {sv::AdminStatus{false}}, {}},
        {"a pending error",
         [](Fixture& f) { f.net.last_error = "Connection lost"; },
         {},
         {"NetClient", "Session", "NextState"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        if (c.before) c.before(f);
        // Set directly instead of through apply(), so that an empty inbox can be run too.
        f.net.inbox = c.inbox;
        f.run(AppState::Game);
        Names expected = c.expected;
        // Taking the messages out of the inbox is a change of the connection.
        if (!c.inbox.empty()) expected.insert(expected.begin(), "NetClient");
        EXPECT_EQ(f.marked_names(), expected);
    }
}

// Messages that move on from one screen must not pull the player out of another. LoginOk, for
// instance, leads to Characters from Login, but asks for nothing when it arrives in Characters or
// later.
TEST(DispatchRequests, DependOnTheCurrentState) {
    const struct {
        const char* name;
        proto::ServerMessage msg;
        AppState state;
        std::optional<AppState> expected;
    } cases[] = {
        {"LoginOk in Characters fills but stays", sv::LoginOk{{summary("A")}, false, 4}, AppState::Characters,
         std::nullopt},
        {"SelectCharacterOk in Login does nothing", sv::SelectCharacterOk{}, AppState::Login, std::nullopt},
        {"CreateCharacterOk in Characters", sv::CreateCharacterOk{}, AppState::Characters, std::nullopt},
        {"CreateAccountOk in Game", sv::CreateAccountOk{{}, false, 4}, AppState::Game, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        f.apply(c.msg, c.state);
        EXPECT_EQ(f.requested(), c.expected);
    }
    // The request is what the state decides, not the data: a LoginOk received in Characters still
    // replaces the list and raises its revision.
    Fixture f;
    f.apply(sv::LoginOk{{summary("A")}, false, 4}, AppState::Characters);
    EXPECT_EQ(f.session.characters_rev, 1u);
    EXPECT_EQ(f.session.characters.size(), 1u);
}

// The error step comes first in a run and ends it. It writes the notice, clears what belonged to
// the connection, asks for JoinServer where that makes sense, and leaves waiting messages for the
// next run.
TEST(DispatchErrors, PendingErrorReturnsToJoinServerAndLeavesTheInbox) {
    for (AppState s :
         {AppState::Intro, AppState::JoinServer, AppState::Login, AppState::Characters, AppState::CreateCharacter,
          AppState::Settings, AppState::Info, AppState::Accounts, AppState::Game}) {
        SCOPED_TRACE(std::string(app_state_name(s)));
        Fixture f;
        f.session.is_admin = true;
        f.session.account_creation_open = true;
        f.hud.admin = true;
        f.focus.field = engine::Entity{3, 1};
        f.net.last_error = "Connection lost";
        // Would overwrite the notice if it were applied in the same run, so the expected text
        // below also proves that the inbox was not touched.
        f.net.inbox.push_back(sv::LoginFail{"later"});
        f.run(s);
        EXPECT_EQ(f.session.notice, "Disconnected: Connection lost");
        EXPECT_FALSE(f.session.is_admin);
        EXPECT_FALSE(f.session.account_creation_open);
        EXPECT_FALSE(f.hud.admin);
        EXPECT_FALSE(f.focus.field);
        EXPECT_FALSE(f.net.last_error);
        EXPECT_EQ(f.net.inbox.size(), 1u);  // applied on the next run
        // In Intro and JoinServer there is nothing to go back from, so the notice is set but no
        // state is requested.
        const bool returns = s != AppState::Intro && s != AppState::JoinServer;
        EXPECT_EQ(f.requested(), returns ? std::optional(AppState::JoinServer) : std::nullopt);
        if (returns) {
            // A screen asking for another state later in the frame does not win.
            f.next.set(AppState::Characters);
            // An ordinary request is replaced by a later one. The dispatcher's must be made so
            // that set() cannot displace it.
            EXPECT_EQ(f.requested(), AppState::JoinServer);
        }
        // Stands for the state change that would use up the request in the app. The error was
        // cleared by the first run, so the second reaches the inbox and applies the waiting
        // LoginFail.
        f.next.reset();
        f.run(s);
        EXPECT_EQ(f.session.notice, "later");
    }
}

// A mismatch takes two runs. The first logs, says goodbye, closes the connection and empties the
// inbox; the second finds the error left behind and turns it into the notice and the request for
// JoinServer.
TEST(DispatchHandshake, VersionMismatchClosesWithLogoutAndDropsTheRestOfTheBatch) {
    Fixture f;
    Peer peer;
    // A real peer is needed here because the test looks at the bytes sent before the close.
    ASSERT_TRUE(peer.connect(f.net));
    // The three messages behind the mismatch would each leave a trace if applied: a character
    // list, an effect and a new notice. The checks below look for all three.
    f.net.inbox = {sv::ConnectOk{"0.22.9", true}, sv::LoginOk{{summary("A")}, true, 4}, sv::Xp{1, {0, 0}},
                   sv::ConnectFail{"x"}};
    f.session.notice = "Connecting...";
    std::vector<std::string> warnings;
    {
        // The capture lives just for this run, and its lines are copied out before it ends.
        testing_support::LogCapture log;
        f.run(AppState::Login);
        warnings = log.lines(spdlog::level::warn);
    }
    // One warning in the log names both versions, besides the notice to come.
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("0.22.9"), std::string::npos) << warnings[0];
    EXPECT_NE(warnings[0].find("0.23.0"), std::string::npos) << warnings[0];
    EXPECT_FALSE(f.net.connected);
    // Unlike a pending error, a mismatch discards the waiting messages. If they were kept, the
    // LoginOk would be applied after the connection was already closed.
    EXPECT_TRUE(f.net.inbox.empty());
    // One frame: a length of 1 in four bytes, highest first, then the single byte of Logout.
    EXPECT_EQ(peer.read_to_end(), (std::vector<std::uint8_t>{0, 0, 0, 1, 0x2A}));
    // Still the old text, since the reason is reported by the next run and not by this one.
    EXPECT_EQ(f.session.notice, "Connecting...");
    EXPECT_TRUE(f.session.characters.empty());
    EXPECT_TRUE(f.fx.empty());
    EXPECT_FALSE(f.session.account_creation_open);
    EXPECT_FALSE(f.requested());
    f.run(AppState::Login);
    EXPECT_EQ(f.session.notice,
              "Disconnected: Version mismatch (server 0.22.9, client 0.23.0) \u2014 update the client");
    EXPECT_EQ(f.requested(), AppState::JoinServer);
}

// An accepted ConnectOk does not end the batch: the login behind it is applied in the same run.
// Account creation follows the message's flag, here false.
TEST(DispatchHandshake, MatchingVersionThenLoginInOneBatch) {
    Fixture f;
    f.net.inbox = {sv::ConnectOk{"0.23.0", false}, sv::LoginOk{{summary("A")}, false, 4}};
    f.run(AppState::Login);
    EXPECT_EQ(f.requested(), AppState::Characters);
    EXPECT_EQ(f.session.characters.size(), 1u);
    EXPECT_FALSE(f.session.account_creation_open);
}

TEST(DispatchHandshake, CreateCharacterOkAsksForTheList) {
    Fixture f;
    Peer peer;
    ASSERT_TRUE(peer.connect(f.net));
    f.apply(sv::CreateCharacterOk{}, AppState::CreateCharacter);
    // Closing the connection ends the stream, so the peer can read to its end. It also adds a
    // Logout frame, which the expected bytes have to include.
    f.net.disconnect();
    // ListCharacters (06), then the Logout of the disconnect.
    EXPECT_EQ(peer.read_to_end(), (std::vector<std::uint8_t>{0, 0, 0, 1, 0x06, 0, 0, 0, 1, 0x2A}));
}

// Builds a snapshot whose house position and chest coins act as labels: they tell which of two
// snapshots the stored data came from. Houses and chest are filled in even when the revisions say
// they are unchanged, so a merge that wrongly takes them is noticed.
proto::WorldSnapshot snap(bool full, std::uint64_t houses_rev, std::uint64_t chest_rev, std::int32_t house_tx,
                          std::int64_t chest_coins) {
    proto::WorldSnapshot s;
    s.full = full;
    s.houses_rev = houses_rev;
    s.chest_rev = chest_rev;
    s.houses = {{house_tx, 0, proto::HouseKind::House, proto::HouseFacing::South, "a", "a"}};
    s.chest = proto::ChestSnapshot{{0, 0}, {}, chest_coins};
    return s;
}

// Each part has its own revision and is merged by itself. The held snapshot has revisions 1 and 1
// with 10 and 100; the partial one brings 20 and 200. With houses at 1 and the chest at 2, the
// result is the old 10 and the new 200.
TEST(DispatchSnapshots, PartialSnapshotsKeepHousesAndChestOfEqualRevisions) {
    const struct {
        const char* name;
        std::uint64_t houses_rev, chest_rev;
        std::int32_t house_tx;
        std::int64_t chest_coins;
    } cases[] = {
        {"both revisions equal", 1, 1, 10, 100},
        {"houses equal, chest new", 1, 2, 10, 200},
        {"houses new, chest equal", 2, 1, 20, 100},
        {"both new", 2, 2, 20, 200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        f.apply(sv::WorldState{snap(true, 1, 1, 10, 100)});
        f.apply(sv::WorldState{snap(false, c.houses_rev, c.chest_rev, 20, 200)});
        ASSERT_EQ(f.world.snapshot.houses.size(), 1u);
        EXPECT_EQ(f.world.snapshot.houses[0].tx, c.house_tx);
        ASSERT_TRUE(f.world.snapshot.chest);
        EXPECT_EQ(f.world.snapshot.chest->coins, c.chest_coins);
        // Counts snapshots applied, so it reaches 2 even where both parts were kept.
        EXPECT_EQ(f.world.revision, 2u);
    }
    // A held chest that is absent stays absent while its revision is unchanged.
    Fixture f;
    // The partial snapshot carries a chest, but with the revision already held. Equal revisions
    // keep what is there, including the absence of a chest; having none is no reason to take the
    // new one.
    auto first = snap(true, 1, 1, 10, 100);
    first.chest.reset();
    f.apply(sv::WorldState{first});
    f.apply(sv::WorldState{snap(false, 1, 1, 20, 200)});
    EXPECT_FALSE(f.world.snapshot.chest);
}

// The chat log is replaced by full snapshots alone. Lines in a partial one are ignored, and the
// held line must not be lost either.
TEST(DispatchSnapshots, PartialSnapshotLeavesTheChatAlone) {
    Fixture f;
    f.chat_log.entries = {{"a", "kept", 1}};
    auto s = snap(false, 0, 0, 0, 0);
    s.chat_log = {{"b", "ignored", 2}};
    f.apply(sv::WorldState{s});
    EXPECT_EQ(f.chat_log.entries, (std::vector<proto::ChatEntry>{{"a", "kept", 1}}));
}

// The 80 server lines sit at the even times 0 to 158 and the 30 extras at the odd times 1 to 59,
// so a correct merge has to interleave them. With the tie at 158 that makes 111 entries for 100
// places.
TEST(DispatchChat, FullSnapshotMergesExtrasByTimeAndKeepsTheNewest100) {
    Fixture f;
    proto::WorldSnapshot s;
    s.full = true;
    for (int i = 0; i < 80; ++i) s.chat_log.push_back({"srv", "s" + std::to_string(i), 2 * i});
    for (int i = 0; i < 30; ++i) f.chat_extras.entries.push_back({"[SERVER]", "x" + std::to_string(i), 2 * i + 1});
    // Equal times: the server's entry stays ahead of the extra.
    f.chat_extras.entries.push_back({"[SERVER]", "tie", 158});
    f.apply(sv::WorldState{s});
    const auto& log = f.chat_log.entries;
    ASSERT_EQ(log.size(), 100u);
    // Compares with "less than", so entries of equal time count as sorted in either order. Which
    // comes first at 158 is left to the two checks on the end of the log.
    EXPECT_TRUE(std::is_sorted(log.begin(), log.end(), [](auto& a, auto& b) { return a.time < b.time; }));
    // Times 0 to 59 hold one entry each, so the eleven dropped are those at 0 to 10.
    EXPECT_EQ(log.front().time, 11);  // 111 entries, the 11 oldest dropped
    EXPECT_EQ(log[log.size() - 2].text, "s79");
    EXPECT_EQ(log.back().text, "tie");
    // Merging copies the extras and does not use them up, because the next full snapshot replaces
    // the log and needs them again.
    EXPECT_EQ(f.chat_extras.entries.size(), 31u);  // the extras stay
}

// Times alone cannot order this chat, as each second holds three lines. The merge has to be
// stable, or lines of the same second would change places.
TEST(DispatchChat, FullSnapshotOfEqualTimesKeepsEachGroupsOrderAndTheLatestHundred) {
    Fixture f;
    proto::WorldSnapshot s;
    s.full = true;
    // Two snapshot lines and one extra line in each second 0 to 49: 150 in all.
    for (int i = 0; i < 100; ++i) s.chat_log.push_back({"srv", "s" + std::to_string(i), i / 2});
    for (int i = 0; i < 50; ++i) f.chat_extras.entries.push_back({"[SERVER]", "x" + std::to_string(i), i});
    f.apply(sv::WorldState{s});

    // Within a second the snapshot's lines come first, each group in its own
    // order; the cut falls inside second 16, keeping its later entry.
    std::vector<std::string> expected;
    for (int t = 0; t < 50; ++t) {
        expected.push_back("s" + std::to_string(2 * t));
        expected.push_back("s" + std::to_string(2 * t + 1));
        expected.push_back("x" + std::to_string(t));
    }
    // 150 lines for 100 places leaves 50 to drop: 48 from seconds 0 to 15, then s32 and s33. That
    // makes x16 the first one kept.
    expected.erase(expected.begin(), expected.begin() + 50);
    std::vector<std::string> texts;
    for (const auto& e : f.chat_log.entries) texts.push_back(e.text);
    EXPECT_EQ(texts, expected);
    EXPECT_EQ(texts.front(), "x16");
}

// A private line is stored twice, in the log and in the extras. The snapshot here does not contain
// it, so it survives through the extras, and since the snapshot replaces the log the first copy
// does not show up a second time.
TEST(DispatchChat, PrivateLineAppearsOnceBeforeAndAfterAFullSnapshot) {
    Fixture f;
    f.apply(sv::Chat{"Ann", "psst", 50, true});
    EXPECT_EQ(f.chat_log.entries.size(), 1u);
    EXPECT_EQ(f.chat_extras.entries.size(), 1u);
    proto::WorldSnapshot s;
    s.full = true;
    s.chat_log = {{"Bob", "public", 40}};
    f.apply(sv::WorldState{s});
    EXPECT_EQ(f.chat_log.entries, (std::vector<proto::ChatEntry>{{"Bob", "public", 40}, {"Ann", "psst", 50}}));
}

TEST(DispatchChat, ListsAreTrimmedOnChatAndBoundedOnServerLines) {
    Fixture f;
    // Even numbers are private, so 75 of the 150 lines also enter the extras. The log is cut to
    // 100 as lines arrive, leaving 50 to 149.
    for (int i = 0; i < 150; ++i) f.apply(sv::Chat{"a", std::to_string(i), i, i % 2 == 0});
    EXPECT_EQ(f.chat_log.entries.size(), 100u);
    EXPECT_EQ(f.chat_log.entries.front().text, "50");
    EXPECT_EQ(f.chat_extras.entries.size(), 75u);
    // Server lines are not trimmed to 100, but they cannot grow without end.
    for (int i = 0; i < 1500; ++i) f.apply(sv::UseAbilityFail{"r" + std::to_string(i)});
    // The oldest lines go first in both lists. With r1499 the last and r500 the first, 1000 lines
    // remain, and none of the earlier chat is among them.
    EXPECT_EQ(f.chat_log.entries.size(), dispatch::EXTRAS_BOUND);
    EXPECT_EQ(f.chat_extras.entries.size(), dispatch::EXTRAS_BOUND);
    EXPECT_EQ(f.chat_extras.entries.back().text, "r1499");
    EXPECT_EQ(f.chat_log.entries.front().text, "r500");
}

// The stored slots are small numbers: an ability has its own, 255 is the basic attack and 254 an
// empty slot. Entries fill the slots from the left, missing ones become 254 and those past the
// fifth are dropped.
TEST(DispatchActionbar, EntriesFillTheFiveSlots) {
    using S = proto::SkillId;
    // An empty list is a special case: it gives the default bar with the basic attack in the first
    // slot. A list that starts with a gap does not, and its first slot stays 254.
    const struct {
        const char* name;
        std::vector<std::optional<S>> entries;
        std::array<std::uint8_t, 5> expected;
    } cases[] = {
        {"no entries", {}, {255, 254, 254, 254, 254}},
        {"ability then absent", {S::ability(proto::AbilityId::IronSkin), std::nullopt}, {3, 254, 254, 254, 254}},
        {"basic attack elsewhere",
         {std::nullopt, S::AutoAttack, S::ability(proto::AbilityId::HolyWrath)},
         {254, 255, 17, 254, 254}},
        {"seven entries",
         {S::ability(proto::AbilityId::HeavyBlow), S::ability(proto::AbilityId::Sunder),
          S::ability(proto::AbilityId::Cleave), S::ability(proto::AbilityId::IronSkin),
          S::ability(proto::AbilityId::ShieldCharge), S::ability(proto::AbilityId::Execute),
          S::ability(proto::AbilityId::Shiv)},
         {0, 1, 2, 3, 4}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        // Nine is in none of the expected bars, so a slot the dispatcher fails to write shows up
        // at once.
        f.bar.slots = {9, 9, 9, 9, 9};
        f.apply(sv::Actionbar{c.entries});
        EXPECT_EQ(f.bar.slots, c.expected);
    }
}

// The swing timer and the cast record describe the own character alone, while effects are raised
// for everyone. Own means a player with exactly the lower-case key; type and id have to match
// together.
TEST(DispatchOwnCharacter, SwingAndCastFollowOnlyTheOwnCharacter) {
    const auto attack = [](std::string id, proto::TargetType type, std::optional<proto::AbilityId> ab) {
        return sv::Attack{type, std::move(id), proto::TargetType::Mob, "7", 1, false, ab, "", {}, {}};
    };
    // Each case after the first changes one thing about an own plain swing: an ability is named,
    // the id is another player's, the attacker is a monster, or the key differs in case. Any one
    // of them must keep the timer from starting.
    const struct {
        const char* name;
        sv::Attack msg;
        bool swing;
    } cases[] = {
        {"own plain swing", attack(OWN, proto::TargetType::Player, std::nullopt), true},
        {"own ability", attack(OWN, proto::TargetType::Player, proto::AbilityId::Cleave), false},
        {"another player's swing", attack("ann:bob", proto::TargetType::Player, std::nullopt), false},
        {"a monster whose id text matches", attack(OWN, proto::TargetType::Mob, std::nullopt), false},
        {"key differing in case", attack("Tester:Knight", proto::TargetType::Player, std::nullopt), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        f.apply(c.msg);
        EXPECT_EQ(f.player.swing.has_value(), c.swing);
        EXPECT_EQ(f.fx.size(), 1u);  // every attack is shown
    }
    // One fixture for the whole sequence, so its effects add up over the runs and are counted at
    // the end.
    Fixture f;
    f.apply(sv::CastStart{"ann:bob", proto::AbilityId::Mend, 1.0f, {}});
    EXPECT_FALSE(f.cast.active);
    f.apply(sv::CastPushback{OWN, 1.0f});  // no cast running: nothing to move
    EXPECT_FALSE(f.cast.active);
    // Only with an own cast running can the next two messages show that another character's
    // pushback and interrupt leave it alone.
    f.cast.set(T0, proto::AbilityId::Mend, 2.0f);
    f.apply(sv::CastPushback{"ann:bob", 1.0f});
    f.apply(sv::CastInterrupt{"ann:bob"});
    EXPECT_TRUE(f.cast.active);
    EXPECT_EQ(f.cast.start, T0);
    EXPECT_EQ(f.fx.size(), 2u);  // CastStart and CastInterrupt, not the pushbacks
}

// Seconds from the server are brought into the range 0 to 1,000,000 before they become clock
// ticks; NaN becomes 0. Converting NaN, an infinity or 3.0e38 to whole ticks would be undefined,
// and adding a huge count to T0 could overflow.
TEST(DispatchServerSeconds, AreClampedBeforeTimeArithmetic) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct {
        float secs;
        Clock::duration expected;
    } cases[] = {
        {2.5f, 2500ms},
        {-3.0f, Clock::duration::zero()},
        {nan, Clock::duration::zero()},
        {-inf, Clock::duration::zero()},
        {inf, std::chrono::seconds(1000000)},
        {3.0e38f, std::chrono::seconds(1000000)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.secs);
        Fixture f;
        f.apply(sv::AbilityCooldowns{{{proto::AbilityId::Fade, c.secs}}});
        EXPECT_EQ(f.player.cooldowns.at(proto::AbilityId::Fade), T0 + c.expected);
        // Started at exactly T0, the cast shows the clamped pushback directly as the distance its
        // start has moved.
        f.cast.set(T0, proto::AbilityId::Mend, 2.0f);
        f.apply(sv::CastPushback{OWN, c.secs});
        // The start may end up after the current time: 2.5 seconds of pushback on a cast begun
        // just now gives T0 + 2.5 s. Code that works out progress from it has to cope with a
        // negative elapsed time.
        EXPECT_EQ(f.cast.start, T0 + c.expected);
    }
}

}  // namespace

namespace {

// Repeats the error rule with the real framework: the systems run in a schedule, the state change
// is carried out, and effects travel through the message buffer.
TEST(DispatchInTheApp, LostConnectionWinsOverAScreenRequestInTheSameFrame) {
    engine::App app;
    app.init_state(AppState::Game);
    dispatch::init_resources(app);
    // The chain fixes the order within a frame. The screen must run after the dispatcher, as the
    // test is about a later request losing to an earlier one.
    app.add_systems(engine::Update,
                    engine::chain(engine::system("net_poll_system", net::net_poll_system),
                                  engine::system("dispatch_net", dispatch::dispatch_net),
                                  // A screen that asks for another state later in the same frame.
                                  engine::system("screen", [](engine::World& w) {
                                      w.resource_mut<engine::NextState<AppState>>().set(AppState::Characters);
                                  })));
    // The screen asks for Characters in this frame too, so the error may find the app in Game or
    // in Characters. Both lead back to JoinServer.
    app.update();
    app.world().resource_mut<net::NetClient>().last_error = "Connection lost";
    app.update();
    // One more frame gives the requested state change time to take effect. The screen asks for
    // Characters again in it and must still not win.
    app.update();
    EXPECT_EQ(app.world().resource<engine::State<AppState>>().get(), AppState::JoinServer);
    EXPECT_EQ(app.world().resource<Session>().notice, "Disconnected: Connection lost");
    // Messages to effects go through the framework's message buffer.
    app.world().resource_mut<net::NetClient>().inbox.push_back(sv::Xp{5, {1, 2}});
    engine::MessageReader<FxEvent> reader;
    app.update();
    const auto events = reader.read(app.world());
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(std::get<FxEvent::Xp>(events.begin()->event).amount, 5);
}

// A server that floods valid messages as fast as the socket takes them while
// the client's frames are slow: each frame takes its budget, TCP holds the
// rest back, and every message is applied once and in order, with the client
// holding no more than one budget's worth and one frame.
TEST(DispatchInTheApp, AFloodOfValidMessagesIsAppliedOnceInOrderWhileFramesAreSlow) {
    const struct {
        const char* name;
        // The whole frame including its four length bytes, so a padded payload is four bytes
        // shorter: 199,996 for a frame of 200,000.
        std::size_t frame_size;  // 0: as encoded
    } cases[] = {
        {"small combat messages", 0},
        {"large frames", 200'000},
    };
    using testing_support::Bytes;
    // Default values, used as the limits in the checks below. Those checks fit only as long as
    // net_poll_system works with the same defaults.
    const net::PollBudget budget;
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        // Makes the frame for one numbered message. The number travels as the Xp amount, which is
        // how the receiving side can check for gaps, repeats and order.
        const auto frame_of = [&](std::int32_t amount) {
            Bytes payload = proto::encode(proto::ServerMessage{sv::Xp{amount, {1, 2}}});
            // Padding goes behind the encoded message. The client must accept such a payload and
            // ignore the extra bytes, or the large case would apply nothing.
            if (payload.size() + 4 < tc.frame_size) payload.resize(tc.frame_size - 4, 0xEE);
            Bytes out;
            net::append_frame(out, payload);
            return out;
        };
        engine::App app;
        app.init_state(AppState::Game);
        dispatch::init_resources(app);
        app.add_systems(engine::Update, engine::chain(engine::system("net_poll_system", net::net_poll_system),
                                                      engine::system("dispatch_net", dispatch::dispatch_net)));
        Peer peer;
        ASSERT_TRUE(peer.connect(app.world().resource_mut<net::NetClient>()));

        // Shared between the two threads, hence atomic. The first flag asks the writer to end and
        // the second says it has; the count is the number of messages fully written.
        std::atomic<bool> stop{false}, done{false};
        std::atomic<std::int32_t> sent{0};
        // The thread refers to locals of this loop body, so it has to be joined before they go.
        // Nothing from here to join() may leave the function early: destroying a running
        // std::thread ends the program.
        std::thread writer([&] {
            try {
                // The stop flag is looked at between batches, so the writer may still have up to
                // 64 frames to deliver after it is set. With large frames that is 12.8 MB.
                for (std::int32_t next = 0; !stop;) {
                    Bytes batch;
                    for (int k = 0; k < 64; ++k) {
                        const Bytes f = frame_of(next++);
                        batch.insert(batch.end(), f.begin(), f.end());
                    }
                    peer.write(batch);
                    // Updated after the write has returned, so a batch cut short by a lost
                    // connection is not counted.
                    sent = next;
                }
            } catch (const std::exception&) {
                // The client went away; the expectations below say so.
            }
            // Set after the catch, so it is reached on a failed write too.
            done = true;
        });

        // One reader serves all frames and keeps its place between them, so an event is counted
        // once.
        engine::MessageReader<FxEvent> reader;
        // The number of messages applied so far and, since numbering starts at 0, also the number
        // the next one must carry.
        std::int32_t applied = 0;
        bool in_order = true;
        bool budget_spent = false;  // in some frame: the flood was more than a frame takes
        // One frame of the client, with the limits checked after it. Returns whether the
        // connection still stands, which lets the loops below stop when it is lost.
        const auto frame = [&] {
            app.update();
            std::size_t bytes = 0, messages = 0;
            for (const FxEvent& ev : reader.read(app.world())) {
                const std::int32_t amount = std::get<FxEvent::Xp>(ev.event).amount;
                // Compared before the counter moves on. A lost, repeated or swapped message breaks
                // the match, and the flag stays false from then on.
                in_order = in_order && amount == applied;
                ++applied;
                ++messages;
                // An effect does not know how large its frame was, so the frame is built again
                // from the number to get the size.
                bytes += frame_of(amount).size();
            }
            const auto& net = app.world().resource<net::NetClient>();
            EXPECT_LE(messages, budget.messages);
            // Bounds what the client took in this frame together with what it still holds
            // undecoded. Without it, a client that reads ahead without limit would pass the other
            // checks.
            EXPECT_LE(bytes + net.read_buf.size(), budget.bytes + net::MAX_READ_BUF);
            // A frame used up its budget if it reached the message count or if one more frame of
            // this size would not have fitted in the bytes. In the small case the size is 0, so
            // the bytes themselves must exceed the budget there.
            budget_spent = budget_spent || messages == budget.messages || bytes + tc.frame_size > budget.bytes;
            return net.connected;
        };
        // Slow frames while the flood goes on.
        const auto until = Clock::now() + 3s;
        while (Clock::now() < until && frame()) std::this_thread::sleep_for(30ms);
        stop = true;
        // The writer may be stuck in a write because the socket is full. Frames without a pause
        // make room so that it can finish and see the stop flag; joining straight away could wait
        // for ever.
        while (!done && frame()) {}
        writer.join();
        // The count is final once the writer is joined, and the rest is drained here. The limit on
        // the number of frames ends the loop if messages were lost and the count can never be
        // reached.
        for (int i = 0; i < 100'000 && applied < sent && frame(); ++i) {}
        // A flood of valid messages must not be treated as an error. If the connection did drop,
        // its last error is printed to say why.
        EXPECT_TRUE(app.world().resource<net::NetClient>().connected)
            << app.world().resource<net::NetClient>().last_error.value_or("");
        // Guards the test itself: if no frame reached its budget, the limits above were never put
        // under load.
        EXPECT_TRUE(budget_spent) << "a flood, not a trickle";
        // Equal counts rule out lost and extra messages, and the flag checked next rules out a
        // wrong order.
        EXPECT_EQ(applied, sent);
        EXPECT_TRUE(in_order);
    }
}

}  // namespace
