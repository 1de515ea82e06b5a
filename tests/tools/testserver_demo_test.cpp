// The demo world's rules, one session at a time and without a socket:
// accounts and characters, walking, fighting, loot, trade, chat and the way
// in and out of the world.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "demo.hpp"
#include "inventory.hpp"
#include "map.hpp"
#include "proto.hpp"

namespace {

namespace sv = proto::server;
namespace cl = proto::client;
using Out = std::vector<proto::ServerMessage>;
using testserver::DemoSession;

// Picks the messages of one type out of a mixed reply, keeping their order. std::get_if gives null
// for any other alternative, and the results are copies, so they stay valid after the reply is
// gone.
template <class M>
std::vector<M> all_of(const Out& out) {
    std::vector<M> found;
    for (const auto& m : out)
        if (const auto* x = std::get_if<M>(&m)) found.push_back(*x);
    return found;
}
// The earliest message of the type, or nullopt when there is none, so a test can use the result
// directly as "was this answered".
template <class M>
std::optional<M> first(const Out& out) {
    auto found = all_of<M>(out);
    if (found.empty()) return std::nullopt;
    return found.front();
}

// One connection's game, logged in and, with `character`, in the world.
class Demo {
public:
    // Logs in and then selects the character. An empty character name stops after the login,
    // leaves entered empty and keeps the session out of the world. Both replies are stored because
    // some tests examine them later.
    explicit Demo(const std::string& account = "Newbie", const std::string& character = "Knight")
        : session(accounts) {
        login = session.handle(cl::Login{account, "any password"});
        if (!character.empty()) entered = session.handle(cl::SelectCharacter{character});
    }
    // Returns only the direct answer to the message. It does not step the world, so anything that
    // takes time has to be fetched with steps().
    Out send(const proto::ClientMessage& m) { return session.handle(m); }
    // Steps the world `n` times, everything it said in order.
    Out steps(int n) {
        Out all;
        for (int i = 0; i < n; ++i) {
            Out o = session.step();
            all.insert(all.end(), std::make_move_iterator(o.begin()), std::make_move_iterator(o.end()));
        }
        return all;
    }
    // Costs one step of the world, which the tests must include in their timing. It needs a
    // session in the world: outside it no WorldState is sent, and back() would have nothing to
    // return.
    proto::WorldSnapshot snapshot() { return all_of<sv::WorldState>(steps(1)).back().data; }
    // The reference points into s. Reading a field straight from d.me(d.snapshot()) works because
    // the temporary lives to the end of the statement; keeping the reference longer needs a named
    // snapshot.
    const proto::CharacterSnapshot& me(const proto::WorldSnapshot& s) { return s.characters.at(session.own_key()); }
    // Attacks the skeleton beside the spawn until it falls.
    Out kill_skeleton() {
        Out all = send(cl::SetTarget{proto::TargetType::Mob, "7", true});
        // The limit of 1200 steps, two minutes of game time at ten steps a second, turns a monster
        // that will not die into a failed check instead of an endless loop. Callers therefore test
        // alive themselves afterwards.
        for (int i = 0; i < 1200 && session.monsters().at(7).alive; ++i) {
            Out o = session.step();
            all.insert(all.end(), o.begin(), o.end());
        }
        return all;
    }

    // Declared before session, which is constructed from it: members are initialised in
    // declaration order. A second DemoSession can be built on the same accounts to act as another
    // connection.
    testserver::DemoAccounts accounts;
    DemoSession session;
    Out login, entered;
};

TEST(Demo, AnyAccountOwnsTheCharactersAndItsListChanges) {
    Demo d("Newbie", "");
    const auto ok = first<sv::LoginOk>(d.login);
    ASSERT_TRUE(ok);
    ASSERT_EQ(ok->characters.size(), 3u);
    EXPECT_EQ(ok->characters[0].name, "Knight");

    EXPECT_TRUE(first<sv::CreateCharacterOk>(
        d.send(cl::CreateCharacter{"Aria", "Rogue", {"f", "hair_long", "", "", {1, 1, 1}, {1, 1, 1}}})));
    // Differs from the character just made only in case and class, so names are compared without
    // regard to case.
    EXPECT_EQ(first<sv::CreateCharacterFail>(d.send(cl::CreateCharacter{"aria", "Warrior", {}}))->reason,
              "A character with that name already exists.");
    auto list = first<sv::CharacterList>(d.send(cl::ListCharacters{}));
    ASSERT_TRUE(list);
    ASSERT_EQ(list->characters.size(), 4u);
    EXPECT_EQ(list->characters.back().name, "Aria");
    EXPECT_EQ(list->characters.back().class_, "Rogue");

    // One request brings two messages, the confirmation and the new list, so both are read from
    // the same reply.
    const Out deleted = d.send(cl::DeleteCharacter{"Shade"});
    EXPECT_TRUE(first<sv::DeleteCharacterOk>(deleted));
    list = first<sv::CharacterList>(deleted);
    ASSERT_TRUE(list) << "the new list comes along";
    ASSERT_EQ(list->characters.size(), 3u);
    EXPECT_TRUE(first<sv::DeleteCharacterFail>(d.send(cl::DeleteCharacter{"Shade"})));
    for (const auto& c : list->characters) EXPECT_NE(c.name, "Shade");

    // Another connection of the same account, however written, finds the same list.
    DemoSession again(d.accounts);
    const auto back = first<sv::LoginOk>(again.handle(cl::Login{"NEWBIE", "pw"}));
    ASSERT_TRUE(back);
    // Compares the complete entries and their order, so the creation and the deletion must both
    // have reached the shared account.
    EXPECT_EQ(back->characters, list->characters);

    // The new character enters the world under the account's own key.
    const Out in = d.send(cl::SelectCharacter{"Aria"});
    ASSERT_TRUE(first<sv::SelectCharacterOk>(in));
    const auto world = first<sv::WorldState>(in);
    ASSERT_TRUE(world);
    EXPECT_TRUE(world->data.full);
    // The key is account and character in lower case, joined by a colon, while the account field
    // keeps the spelling used at login.
    ASSERT_EQ(world->data.characters.count("newbie:aria"), 1u);
    EXPECT_EQ(world->data.characters.at("newbie:aria").account, "Newbie");
    EXPECT_TRUE(first<sv::PlayerData>(in));
    EXPECT_TRUE(first<sv::Actionbar>(in));
    EXPECT_TRUE(first<sv::SelectCharacterFail>(d.send(cl::SelectCharacter{"Nobody"})));
}

TEST(Demo, MoveWalksAtTheRunOrWalkSpeedAndStopStops) {
    Demo d;
    ASSERT_TRUE(d.session.in_world());
    EXPECT_EQ(d.session.own_key(), "newbie:knight");
    // This snapshot already takes a step, but no direction has been sent yet, so the character
    // must still be at the spawn.
    const proto::Vec2 start = d.me(d.snapshot()).position;
    EXPECT_EQ(start, testserver::DEMO_SPAWN);

    d.send(cl::Move{{0.0f, -2.0f}});  // north, any length
    d.steps(10);
    proto::Vec2 at = d.me(d.snapshot()).position;  // one more step: 1.1 s at 6 tiles/s
    EXPECT_NEAR(at.x, start.x, 1e-4f);
    // The direction had length 2, yet the distance is 6 × 1.1 = 6.6, so only its direction counts
    // and not its length. North is towards smaller y.
    EXPECT_NEAR(at.y, start.y - 6.6f, 1e-3f);

    d.send(cl::SetRunning{false});
    // Nine steps and the one inside snapshot() make 1.0 s, so 3.0 tiles means 3 tiles a second. No
    // new Move is sent: the earlier direction stays in force and only the speed changes.
    d.steps(9);
    const proto::Vec2 walked = d.me(d.snapshot()).position;
    EXPECT_NEAR(walked.y, at.y - 3.0f, 1e-3f);

    d.send(cl::Move{{0.0f, 0.0f}});
    const proto::Vec2 stopped = d.me(d.snapshot()).position;
    d.steps(5);
    EXPECT_EQ(d.me(d.snapshot()).position, stopped);
    // The snapshot after the stop took a step too, so equality here means that the stop works at
    // once, without one last stride.
    EXPECT_EQ(stopped, walked);
    // A direction that is no direction stands still as well.
    d.send(cl::Move{{NAN, 1.0f}});
    // A NaN that got into the position would also fail this, since NaN compares unequal to
    // everything.
    EXPECT_EQ(d.me(d.snapshot()).position, stopped);
}

TEST(Demo, OnlyWalkableGroundIsWalkedOn) {
    // The spawn, the water beyond the map, the test house and the trade chest.
    EXPECT_TRUE(testserver::demo_walkable(testserver::DEMO_SPAWN));
    EXPECT_FALSE(testserver::demo_walkable({-3.0f, 10.0f}));
    EXPECT_FALSE(testserver::demo_walkable({150.5f, 491.5f}));
    EXPECT_FALSE(testserver::demo_walkable({162.5f, 502.5f}));
    EXPECT_FALSE(testserver::demo_walkable({NAN, 500.0f}));
    std::optional<map::Tile> tree;
    // Looks for some tile with a prop near the spawn instead of naming one, so the test does not
    // depend on where a particular tree stands. Both loops end at the first hit.
    for (std::int32_t y = 480; y < 520 && !tree; ++y)
        for (std::int32_t x = 140; x < 180 && !tree; ++x)
            if (map::prop_at(x, y)) tree = map::Tile{x, y};
    ASSERT_TRUE(tree);
    // Adding 0.5 gives the middle of the tile, away from its edges.
    EXPECT_FALSE(testserver::demo_walkable({tree->first + 0.5f, tree->second + 0.5f}));

    // Walking straight at the chest slides past it, never onto it.
    Demo d;
    d.send(cl::Move{{1.0f, 1.0f}});
    // Each snapshot moves one step, so the position is checked after every step of the way, and a
    // brief visit to a blocked tile would be noticed.
    for (int i = 0; i < 20; ++i) {
        const proto::Vec2 p = d.me(d.snapshot()).position;
        EXPECT_TRUE(testserver::demo_walkable(p)) << p.x << "," << p.y;
    }
    const proto::Vec2 end = d.me(d.snapshot()).position;
    // The near corner of the chest's tile, 162,502, is 2.83 from 160,500. More than 3 therefore
    // means that the walk did not simply end at that corner.
    EXPECT_GT(std::hypot(end.x - 160.0f, end.y - 500.0f), 3.0f) << "it got somewhere";
}

TEST(Demo, AttackingAMonsterInReachHurtsAndKillsItToALootableCorpse) {
    Demo d;
    const std::int32_t full = d.session.monsters().at(7).mob.health;
    Out fight = d.send(cl::SetTarget{proto::TargetType::Mob, "7", true});
    // Overwrites the reply to SetTarget, so the swing has to come from the first step itself.
    fight = d.steps(1);
    const auto swing = first<sv::Attack>(fight);
    ASSERT_TRUE(swing) << "the first swing at once";
    EXPECT_EQ(swing->attacker_id, "newbie:knight");
    EXPECT_EQ(swing->target_type, proto::TargetType::Mob);
    EXPECT_EQ(swing->target_id, "7");
    EXPECT_GT(swing->damage, 0);
    EXPECT_FALSE(swing->ability);
    const proto::WorldSnapshot s = all_of<sv::WorldState>(fight).back().data;
    // The max covers a blow larger than the health that was left, which must show as 0 and not as
    // a negative number.
    EXPECT_EQ(s.mobs.at(7).health, std::max(0, full - swing->damage));

    const std::int32_t xp_before = d.me(s).xp;
    fight = d.kill_skeleton();
    ASSERT_FALSE(d.session.monsters().at(7).alive);
    const auto xp = first<sv::Xp>(fight);
    ASSERT_TRUE(xp);
    EXPECT_GT(xp->amount, 0);
    const proto::WorldSnapshot dead = d.snapshot();
    // A fallen monster drops out of the snapshot, although monsters() still holds it with alive
    // set to false.
    EXPECT_EQ(dead.mobs.count(7), 0u);
    EXPECT_EQ(d.me(dead).xp, xp_before + xp->amount);
    ASSERT_EQ(dead.corpses.size(), 1u);
    const proto::CorpseSnapshot corpse = dead.corpses.begin()->second;
    EXPECT_EQ(corpse.killer, "newbie:knight");
    EXPECT_FALSE(corpse.items.empty());

    // Opening it takes the coins; each item comes into the bags; emptied, it goes.
    const std::int64_t coins = d.session.coins();
    Out loot = d.send(cl::LootCorpse{corpse.id});
    const auto opened = first<sv::CorpseLoot>(loot);
    ASSERT_TRUE(opened);
    EXPECT_GT(opened->coins, 0);
    // Opening the corpse is enough to be paid; the items stay in it until they are taken one at a
    // time.
    EXPECT_EQ(first<sv::PlayerData>(loot)->coins, coins + opened->coins);
    // Works out the expected bread beforehand: what the bags hold after opening plus what lies in
    // the corpse. Amounts are added and not slots, so it does not matter whether the loot joins an
    // existing stack.
    std::int32_t bread = inventory::count_item(first<sv::PlayerData>(loot)->inventory, "Bread");
    for (const auto& item : opened->items) bread += item.name == "Bread" ? item.amount : 0;
    // Index 0 is taken each time because the rest move up. With two items the replies list 1 and
    // then 0, so even the last pick is answered, with an empty list.
    for (std::size_t left = opened->items.size(); left > 0; --left) {
        loot = d.send(cl::LootCorpseItem{corpse.id, 0});
        ASSERT_TRUE(first<sv::CorpseLoot>(loot));
        EXPECT_EQ(first<sv::CorpseLoot>(loot)->items.size(), left - 1);
        ASSERT_TRUE(first<sv::PlayerData>(loot));
    }
    EXPECT_EQ(inventory::count_item(first<sv::PlayerData>(loot)->inventory, "Bread"), bread);
    EXPECT_TRUE(d.snapshot().corpses.empty());
    EXPECT_TRUE(first<sv::CorpseLootFail>(d.send(cl::LootCorpse{corpse.id})));

    // Later it stands again, whole.
    d.steps(static_cast<int>(testserver::DEMO_RESPAWN_SECS / testserver::DEMO_STEP_SECS) + 1);
    // The wait above has one step added because the cast to int drops any fraction of a step.
    const proto::WorldSnapshot back = d.snapshot();
    ASSERT_EQ(back.mobs.count(7), 1u);
    EXPECT_EQ(back.mobs.at(7).health, back.mobs.at(7).max_health);
}

TEST(Demo, NoSwingAtAMonsterOutOfReachOrWithoutAttacking) {
    Demo d;
    const auto goblin = d.session.monsters().at(8).mob.position;
    // Makes sure of the setup first: if the goblin stood within reach, the missing swings below
    // would say nothing about distance.
    ASSERT_GT(std::hypot(goblin.x - 160.0f, goblin.y - 500.0f), testserver::DEMO_MELEE_REACH);
    d.send(cl::SetTarget{proto::TargetType::Mob, "8", true});
    EXPECT_TRUE(all_of<sv::Attack>(d.steps(30)).empty());
    d.send(cl::SetTarget{proto::TargetType::Mob, "7", false});  // selected only
    EXPECT_TRUE(all_of<sv::Attack>(d.steps(30)).empty());
    // The skeleton is still selected from the line before, so the toggle alone must be enough to
    // start the swings.
    d.send(cl::ToggleAutoAttack{});
    EXPECT_FALSE(all_of<sv::Attack>(d.steps(1)).empty());
    d.send(cl::SetTarget{proto::TargetType::None, "", false});
    EXPECT_TRUE(all_of<sv::Attack>(d.steps(30)).empty());
}

TEST(Demo, AbilitiesAnswerWithCastsAndTheirEffect) {
    using A = proto::AbilityId;
    Demo d;
    EXPECT_EQ(first<sv::UseAbilityFail>(d.send(cl::UseAbility{A::Smite}))->reason, "You have no target.");
    // Selected without attacking, so no ordinary swings mix with the abilities, and an Attack
    // message below can be put down to the ability.
    d.send(cl::SetTarget{proto::TargetType::Mob, "7", false});

    // A spell: the cast bar, then the bolt, then its blow.
    const auto start = first<sv::CastStart>(d.send(cl::UseAbility{A::Smite}));
    ASSERT_TRUE(start);
    EXPECT_EQ(start->caster_id, "newbie:knight");
    EXPECT_FLOAT_EQ(start->cast_secs, 1.0f);
    EXPECT_TRUE(first<sv::UseAbilityFail>(d.send(cl::UseAbility{A::Smite}))) << "one cast at a time";
    // The cast of 1.0 s is ten steps, so the release must arrive within them and the blow must
    // not. The next five steps, half a second, have to bring it.
    Out out = d.steps(10);
    const auto release = first<sv::CastRelease>(out);
    ASSERT_TRUE(release);
    EXPECT_EQ(release->target_id, "7");
    EXPECT_FALSE(first<sv::Attack>(out)) << "still in flight";
    out = d.steps(5);
    const auto blow = first<sv::Attack>(out);
    ASSERT_TRUE(blow);
    EXPECT_EQ(blow->ability, A::Smite);
    EXPECT_LT(all_of<sv::WorldState>(out).back().data.mobs.at(7).health, d.session.monsters().at(7).mob.max_health);

    // A strike: at once, the gesture and the blow.
    out = d.send(cl::UseAbility{A::HeavyBlow});
    ASSERT_TRUE(first<sv::Cast>(out));
    // Both messages are in the reply to the request itself; no step has been taken in between.
    ASSERT_TRUE(first<sv::Attack>(out));
    EXPECT_EQ(first<sv::Attack>(out)->ability, A::HeavyBlow);

    // A heal: on the caster, after its cast.
    ASSERT_TRUE(first<sv::CastStart>(d.send(cl::UseAbility{A::Mend})));
    out = d.steps(20);
    ASSERT_TRUE(first<sv::Heal>(out));
    // The skeleton is still the selected target, yet the heal goes to the caster. Nothing flies
    // for it, hence no CastRelease.
    EXPECT_EQ(first<sv::Heal>(out)->target_id, "newbie:knight");
    EXPECT_FALSE(first<sv::CastRelease>(out));
}

TEST(Demo, TheVendorSellsBuysAndBuysBackAgainstTheCoins) {
    Demo d;
    const auto stock = first<sv::VendorStock>(d.send(cl::OpenVendor{testserver::DEMO_VENDOR_ID}));
    ASSERT_TRUE(stock);
    ASSERT_GE(stock->stock.size(), 5u);
    EXPECT_TRUE(first<sv::WorldState>(d.entered)->data.npcs.count(testserver::DEMO_VENDOR_ID));
    const std::int64_t coins = d.session.coins();

    struct Buy {
        const char* item;
        std::int32_t amount;
        const char* refusal;  // none: bought
    };
    // The rows run in order against one purse. Two breads at 1 and a sword at 15 go through; a
    // hundred swords would cost 1500 and are refused. An amount of 0 gets the same answer as an
    // item that is not sold.
    for (const Buy& b : {Buy{"Bread", 2, nullptr}, Buy{"Sword_04", 1, nullptr}, Buy{"Sword_04", 100, "Not enough coins."},
                         Buy{"Log_01", 1, "The vendor does not sell that."}, Buy{"Bread", 0, "The vendor does not sell that."}}) {
        SCOPED_TRACE(std::string(b.item) + " x" + std::to_string(b.amount));
        const Out out = d.send(cl::BuyItem{testserver::DEMO_VENDOR_ID, b.item, b.amount});
        if (b.refusal) {
            ASSERT_TRUE(first<sv::BuyItemFail>(out));
            EXPECT_EQ(first<sv::BuyItemFail>(out)->reason, b.refusal);
            EXPECT_FALSE(first<sv::PlayerData>(out));
        } else {
            ASSERT_TRUE(first<sv::PlayerData>(out));
        }
    }
    // Moving nothing from slot 0 to slot 0 changes nothing but is still answered with player data,
    // which makes it a way to read the state after the purchases.
    const Out bought = d.send(cl::InventoryMove{0, 0, 0});  // the player data as it stands
    const auto pd = first<sv::PlayerData>(bought);
    ASSERT_TRUE(pd);
    EXPECT_EQ(pd->coins, coins - 2 * 1 - 15);
    EXPECT_EQ(inventory::count_item(pd->inventory, "Bread"), 3 + 2);
    // Only the bought sword is counted. The one the Knight wears is kept in the equipment and not
    // in the bags.
    EXPECT_EQ(inventory::count_item(pd->inventory, "Sword_04"), 1);

    // Selling the five logs in slot 0, then buying them back.
    ASSERT_EQ(pd->inventory.slots[0]->name, "Log_01");
    Out sold = d.send(cl::SellItem{testserver::DEMO_VENDOR_ID, 0});
    ASSERT_TRUE(first<sv::PlayerData>(sold));
    EXPECT_FALSE(first<sv::PlayerData>(sold)->inventory.slots[0]);
    // The whole stack goes at once: 5 logs at 4 coins make 20. Buying it back below costs the same
    // 20 and returns the purse to where it was.
    EXPECT_EQ(first<sv::PlayerData>(sold)->coins, pd->coins + 5 * 4);
    ASSERT_EQ(first<sv::VendorStock>(sold)->buyback.size(), 1u);
    EXPECT_EQ(first<sv::VendorStock>(sold)->buyback[0].item_name, "Log_01");
    Out back = d.send(cl::VendorBuyback{testserver::DEMO_VENDOR_ID, 0});
    ASSERT_TRUE(first<sv::PlayerData>(back));
    EXPECT_EQ(first<sv::PlayerData>(back)->coins, pd->coins);
    EXPECT_EQ(inventory::count_item(first<sv::PlayerData>(back)->inventory, "Log_01"), 5);
    EXPECT_TRUE(first<sv::VendorStock>(back)->buyback.empty());

    // Another vendor's id, or the vendor from afar, answers nothing.
    EXPECT_TRUE(d.send(cl::OpenVendor{"vendor_elsewhere"}).empty());
    // Forty steps west are four seconds of walking, meant to leave the vendor's range before
    // asking again.
    d.send(cl::Move{{-1.0f, 0.0f}});
    d.steps(40);
    EXPECT_TRUE(d.send(cl::OpenVendor{testserver::DEMO_VENDOR_ID}).empty());
}

TEST(Demo, ItemsMoveAreUsedAndWornWithNewPlayerData) {
    Demo d;
    // Moves all three breads from slot 1 to slot 6, which is why slot 1 has to be empty
    // afterwards.
    auto pd = first<sv::PlayerData>(d.send(cl::InventoryMove{1, 6, 3}));  // the bread
    ASSERT_TRUE(pd);
    EXPECT_FALSE(pd->inventory.slots[1]);
    ASSERT_TRUE(pd->inventory.slots[6]);
    EXPECT_EQ(pd->inventory.slots[6]->name, "Bread");
    pd = first<sv::PlayerData>(d.send(cl::UseItem{6}));
    ASSERT_TRUE(pd);
    EXPECT_EQ(pd->inventory.slots[6]->amount, 2);
    // Out of range indexes change nothing but still answer.
    pd = first<sv::PlayerData>(d.send(cl::InventoryMove{6, 999, 1}));
    ASSERT_TRUE(pd);
    EXPECT_EQ(pd->inventory.slots[6]->amount, 2);

    pd = first<sv::PlayerData>(d.send(cl::UnequipItem{"MainHand"}));
    ASSERT_TRUE(pd);
    EXPECT_EQ(pd->equipment.count("MainHand"), 0u);
    EXPECT_EQ(inventory::count_item(pd->inventory, "Sword_04"), 1);
    // Looks up the slot the sword landed in, so the test does not rely on how a free slot is
    // chosen.
    std::uint64_t sword = 0;
    while (!pd->inventory.slots[sword] || pd->inventory.slots[sword]->name != "Sword_04") ++sword;
    pd = first<sv::PlayerData>(d.send(cl::EquipItem{sword, ""}));
    ASSERT_TRUE(pd);
    EXPECT_EQ(pd->equipment.at("MainHand"), "Sword_04");
    EXPECT_FALSE(pd->inventory.slots[sword]);
}

TEST(Demo, ChatComesBackFromTheOwnCharacterAndStaysInTheLog) {
    Demo d;
    const auto line = first<sv::Chat>(d.send(cl::Chat{"hello world"}));
    ASSERT_TRUE(line);
    EXPECT_EQ(line->sender, "Knight");
    EXPECT_EQ(line->text, "hello world");
    EXPECT_FALSE(line->private_);
    EXPECT_TRUE(d.send(cl::Chat{""}).empty());
    // The log of a later entry holds it.
    d.send(cl::LeaveWorld{});
    const auto again = first<sv::WorldState>(d.send(cl::SelectCharacter{"Knight"}));
    ASSERT_TRUE(again);
    // Exactly one entry: the empty message was not merely left unanswered, it did not reach the
    // log either.
    ASSERT_EQ(again->data.chat_log.size(), 1u);
    EXPECT_EQ(again->data.chat_log[0].text, "hello world");
}

TEST(Demo, LeavingAndEnteringAgainAsOftenAsWanted) {
    Demo d;
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        d.send(cl::Move{{1.0f, 0.0f}});
        // Walks away from the spawn first, so that finding the next character there shows a fresh
        // start and not an old position.
        d.steps(3);
        EXPECT_TRUE(d.send(cl::LeaveWorld{}).empty());
        EXPECT_FALSE(d.session.in_world());
        EXPECT_TRUE(all_of<sv::WorldState>(d.steps(5)).empty()) << "no snapshots out of the world";
        EXPECT_TRUE(first<sv::CharacterList>(d.send(cl::ListCharacters{})));
        // Alternates Cleric, Knight, Cleric. As the test begins with the Knight, each round enters
        // with a different character from the one that just left, and me() follows because
        // own_key() is asked anew.
        const Out in = d.send(cl::SelectCharacter{round % 2 == 0 ? "Cleric" : "Knight"});
        ASSERT_TRUE(first<sv::SelectCharacterOk>(in));
        ASSERT_TRUE(first<sv::WorldState>(in));
        EXPECT_TRUE(first<sv::WorldState>(in)->data.full);
        EXPECT_EQ(d.me(first<sv::WorldState>(in)->data).position, testserver::DEMO_SPAWN);
        EXPECT_FALSE(all_of<sv::WorldState>(d.steps(1)).back().data.full) << "later ones are not full";
    }
    // Out of the world, world requests are not answered.
    d.send(cl::LeaveWorld{});
    EXPECT_TRUE(d.send(cl::Chat{"anyone?"}).empty());
    EXPECT_TRUE(d.send(cl::OpenVendor{testserver::DEMO_VENDOR_ID}).empty());
}

}  // namespace
