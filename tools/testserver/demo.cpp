/*
 * Plays a small game world in memory, with no world simulation behind it beyond what a DemoSession
 * holds. handle() answers one client message at once, while step() moves the clock on, lets timed
 * things happen and ends with a fresh world snapshot. Both depend on hero_, a pointer into heroes_
 * that is null until a character is selected; the world handlers use it unchecked, so handle() and
 * step() test it first. Character lists live in DemoAccounts behind a mutex, so sessions can share
 * them. A session's own methods take no lock, so calls on one session must not overlap.
 */
#include "demo.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "abilities.hpp"
#include "equipment.hpp"
#include "inventory.hpp"
#include "items.hpp"
#include "map.hpp"
#include "messages.hpp"
#include "skills.hpp"

namespace testserver {

namespace {

namespace sv = proto::server;
namespace cl = proto::client;

constexpr std::uint32_t MAX_CHARACTERS = 5;
constexpr std::size_t BAG_SLOTS = 20;
constexpr std::uint64_t BAG_ROW = 5;
constexpr std::int64_t START_COINS = 1234;
// The buyback list is newest first, so the ninth sale pushes the oldest entry off the back.
constexpr std::size_t BUYBACK_KEPT = 8;
constexpr std::size_t CHAT_KEPT = 50;
// In tiles per second: walk() multiplies them by the step length, and each snapshot also carries
// both, so a change here reaches the client too.
constexpr float RUN_SPEED = 6.0f;
constexpr float WALK_SPEED = 3.0f;
// The trade chest's tile; the client draws the chest there.
constexpr proto::Vec2 CHEST_POS{162.5f, 502.5f};
// Attributes every demo character has: strength, vitality, agility,
// intelligence, willpower.
constexpr std::int32_t ATTRIBUTES[5] = {12, 10, 10, 10, 8};

// What the vendor offers: food, tools and the first tier of gear.
constexpr const char* STOCK[] = {"Bread",        "Cheese",          "Pickaxe_01", "Axe_01",   "Sword_04",
                                 "Dagger_04",    "Staff_04",        "Shield_04",  "Cloak_04", "Leather_Chest_04",
                                 "Leather_Feet_04", "Cloth_Head_04"};

// Only the bytes A to Z change. Accented letters in UTF-8 pass through as they are, so names that
// differ only in the case of such a letter stay different keys.
std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

float distance(proto::Vec2 a, proto::Vec2 b) { return std::hypot(a.x - b.x, a.y - b.y); }

// Wall-clock time in whole seconds, used for chat stamps. Casts, swings and respawns run on now_
// instead, so a change of the system clock does not disturb them.
std::int64_t unix_now() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The vendor's price of one unit, and what it pays for one.
std::int64_t buy_price(std::string_view key) {
    // A listed base price wins over the one computed from the item's definition. A name known to
    // neither costs 0.
    if (const auto base = items::base_buy_price(key)) return *base;
    const items::ItemDef* def = items::item_by_name(key);
    return def != nullptr ? items::vendor_price(*def) : 0;
}
// Half the anchor, rounded down but at least 1: an anchor of 5 pays 2, an anchor of 1 pays 1. A
// result of 0 means no sale, which on_vendor() turns into a failure message.
std::int64_t sell_price(std::string_view key) {
    const auto anchor = items::item_sell_anchor(key);
    if (!anchor || *anchor <= 0) return 0;
    return std::max<std::int64_t>(1, *anchor / 2);
}

// Holds a value at the nearest 32-bit limit instead of letting it wrap, for prices and damage
// worked out in 64 bits.
std::int32_t clamp_i32(std::int64_t v) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX));
}

// The weapon a new character of the class holds.
const char* class_weapon(const std::string& class_name) {
    // Any class but Rogue and Priest gets the sword. on_create() has already refused unknown
    // classes, so there that means Warrior.
    if (class_name == "Rogue") return "Dagger_04";
    if (class_name == "Priest") return "Staff_04";
    return "Sword_04";
}

// The roster of three the scenarios use, as the demo's first characters.
std::vector<proto::CharacterSummary> first_roster() {
    // The roster is read out of the prepared "login_ok" reply. No reply gives an empty list, but
    // one holding another message type would make std::get throw.
    auto msg = build_message("login_ok", {std::to_string(MAX_CHARACTERS), "roster"});
    return msg ? std::get<sv::LoginOk>(*msg).characters : std::vector<proto::CharacterSummary>{};
}

// The map key and mob.id must be the same number: messages carry mob.id, and lookups go by the
// key. The home position is where revive() puts the monster back.
std::map<std::uint32_t, DemoSession::Monster> first_monsters() {
    std::map<std::uint32_t, DemoSession::Monster> out;
    auto add = [&](std::uint32_t id, const char* name, proto::MobKind kind, proto::Vec2 at, std::int32_t health,
                   std::int32_t level) {
        DemoSession::Monster m;
        m.mob.id = id;
        m.mob.name = name;
        m.mob.kind = kind;
        m.mob.position = at;
        m.mob.health = m.mob.max_health = health;
        m.mob.level = level;
        m.home = at;
        out.emplace(id, m);
    };
    // The skeleton within a swing of the spawn, the goblin pacing a few tiles off.
    add(7, "Skeleton", proto::MobKind::Skeleton, {161.5f, 499.0f}, 90, 2);
    // revive() looks this monster up by its id, 8, to make it pace, so the two places must change
    // together.
    add(8, "Goblin", proto::MobKind::Goblin, {163.0f, 497.0f}, 120, 3);
    return out;
}

// The position is the same constant that demo_walkable() blocks and on_chest() measures from, so
// the chest moves as one when CHEST_POS changes.
proto::ChestSnapshot first_chest() {
    proto::ChestSnapshot chest;
    chest.position = CHEST_POS;
    chest.items = inventory::new_inventory(16, 8);
    (void)inventory::add_item(chest.items, "Log_01", 7);
    (void)inventory::add_item(chest.items, "Bread", 1);
    chest.coins = 250;
    return chest;
}

// True only for an index inside the bag whose slot is filled. The range test must come first,
// since the index comes straight from a client message.
bool slot_in(const proto::Inventory& inv, std::uint64_t index) { return index < inv.slots.size() && inv.slots[index]; }

}  // namespace

// Names are matched without regard to ASCII case. The first request for an account plants the
// starting roster; later ones return the stored list, even when every character has been deleted.
// The caller gets a copy, so it can use the list after the lock is released.
std::vector<proto::CharacterSummary> DemoAccounts::characters(const std::string& account) {
    std::lock_guard<std::mutex> g(m_);
    auto [it, added] = by_account_.try_emplace(ascii_lower(account));
    if (added) it->second = first_roster();
    return it->second;
}

// Replaces the whole list, so callers pass every character of the account and not just the changed
// one.
void DemoAccounts::set_characters(const std::string& account, std::vector<proto::CharacterSummary> list) {
    std::lock_guard<std::mutex> g(m_);
    by_account_[ascii_lower(account)] = std::move(list);
}

bool demo_walkable(proto::Vec2 at) {
    // Must come before the casts below: turning NaN or an infinite value into an integer is
    // undefined behaviour in C++.
    if (!std::isfinite(at.x) || !std::isfinite(at.y)) return false;
    // Floor, not a bare cast, which would round towards zero: -0.5 belongs to tile -1, not tile 0.
    const auto tx = static_cast<std::int32_t>(std::floor(at.x));
    const auto ty = static_cast<std::int32_t>(std::floor(at.y));
    if (map::tile_kind(tx, ty) == map::TileKind::Water || map::prop_at(tx, ty)) return false;
    if (tx == static_cast<std::int32_t>(CHEST_POS.x) && ty == static_cast<std::int32_t>(CHEST_POS.y)) return false;
    // The scratch snapshot is filled only to read the house list from it. snapshot() applies the
    // same initial houses, so what blocks the player matches what the client is sent.
    proto::WorldSnapshot houses;
    Houses::initial().apply(houses);
    for (const auto& h : houses.houses)
        if (map::house_footprint_contains(map::house_rect(h), tx, ty)) return false;
    return true;
}

// The accounts object is held by reference and must outlive the session. The seed starts the one
// generator behind both damage and loot rolls, so the same seed with the same messages and steps
// repeats them.
DemoSession::DemoSession(DemoAccounts& accounts, std::uint64_t seed)
    : accounts_(accounts), rng_(seed), monsters_(first_monsters()), chest_(first_chest()) {}

std::vector<proto::ServerMessage> DemoSession::greeting() const {
    return {sv::ConnectOk{std::string(proto::PROTOCOL_VERSION), true}};
}

// Gives "account:name" in lower case, such as "demo:hero", or an empty string with no hero. It is
// the player's key in snapshots and combat messages, so those must keep using this one form.
std::string DemoSession::own_key() const {
    return hero_ != nullptr ? ascii_lower(account_) + ":" + ascii_lower(hero_->summary.name) : std::string{};
}

proto::Vec2 DemoSession::own_position() const { return hero_ != nullptr ? hero_->position : proto::Vec2{}; }

std::int64_t DemoSession::coins() const { return hero_ != nullptr ? hero_->coins : 0; }

// The handlers named by type win over the generic one at the end, so a message type added to the
// protocol lands there unless it gets its own line. An ignored message gives an empty reply list.
std::vector<proto::ServerMessage> DemoSession::handle(const proto::ClientMessage& msg) {
    Out out;
    std::visit(Overloaded{
                   [&](const cl::Login& m) { on_login(m.account_name, out, false); },
                   [&](const cl::CreateAccount& m) { on_login(m.account_name, out, true); },
                   [&](const cl::ChangePassword&) {
                       // The demo keeps no passwords, so a logged-in session gets the success
                       // reply and nothing changes.
                       if (!account_.empty()) out.push_back(sv::PasswordChangeOk{});
                   },
                   [&](const cl::ListCharacters&) {
                       if (!account_.empty()) out.push_back(character_list());
                   },
                   [&](const cl::CreateCharacter& m) { on_create(m, out); },
                   [&](const cl::DeleteCharacter& m) { on_delete(m.character_name, out); },
                   [&](const cl::SelectCharacter& m) { on_select(m.character_name, out); },
                   [&](const cl::LeaveWorld&) {
                       // Only the pointer is dropped. The Hero stays in heroes_, so bags, coins
                       // and gear are back when the character is selected again. Target, cast and
                       // bolts are cleared so that they do not act for the next character.
                       hero_ = nullptr;
                       target_.reset();
                       attacking_ = false;
                       cast_.reset();
                       bolts_.clear();
                   },
                   [&](const cl::Logout&) {
                       // The pointer goes before heroes_ is emptied, as it would otherwise point
                       // at a destroyed Hero. A leftover target, cast or bolt does no harm: step()
                       // stops early without a hero, and on_select() clears all three.
                       hero_ = nullptr;
                       account_.clear();
                       characters_.clear();
                       heroes_.clear();
                   },
                   [&](const auto&) {
                       // This test guards everything below on_world_request(), where hero_ is used
                       // without another check.
                       if (hero_ != nullptr) on_world_request(msg, out);
                   },
               },
               msg);
    return out;
}

// Logging in and creating an account do the same work, and the flag only picks the type of reply.
// An account name not seen before gets the starting roster through DemoAccounts.
void DemoSession::on_login(const std::string& account, Out& out, bool created) {
    if (account.empty()) {
        if (created)
            out.push_back(sv::CreateAccountFail{"Enter an account name."});
        else
            out.push_back(sv::LoginFail{"Enter an account name."});
        return;
    }
    // heroes_ is keyed by character name alone, so another account's character of the same name
    // would otherwise inherit these bags and coins. Logging in again to the same account keeps
    // them. The comparison needs the old account_, so it comes before the assignment.
    if (ascii_lower(account) != ascii_lower(account_)) heroes_.clear();
    // Cleared for the same account too: after any login a character has to be selected again.
    hero_ = nullptr;
    account_ = account;
    characters_ = accounts_.characters(account);
    if (created)
        out.push_back(sv::CreateAccountOk{characters_, false, MAX_CHARACTERS});
    else
        out.push_back(sv::LoginOk{characters_, false, MAX_CHARACTERS});
}

// The checks run in order and the first that fails picks the message; nothing is stored until all
// have passed.
void DemoSession::on_create(const cl::CreateCharacter& m, Out& out) {
    if (account_.empty()) return;
    const std::string key = ascii_lower(m.character_name);
    // The size is in bytes, so an accented letter in UTF-8 takes two or more of the 24.
    if (m.character_name.empty() || m.character_name.size() > 24) {
        out.push_back(sv::CreateCharacterFail{"Names are 1 to 24 characters long."});
        return;
    }
    // own_key() puts a colon between account and character name, so a name may not contain one.
    if (m.character_name.find(':') != std::string::npos) {
        out.push_back(sv::CreateCharacterFail{"Names may not hold a colon."});
        return;
    }
    // Compared in lower case because heroes_ uses lower-case keys: "Hero" and "hero" would share
    // one set of bags.
    for (const auto& c : characters_) {
        if (ascii_lower(c.name) == key) {
            out.push_back(sv::CreateCharacterFail{"A character with that name already exists."});
            return;
        }
    }
    if (characters_.size() >= MAX_CHARACTERS) {
        out.push_back(sv::CreateCharacterFail{"No room for another character."});
        return;
    }
    if (m.class_ != "Warrior" && m.class_ != "Rogue" && m.class_ != "Priest") {
        out.push_back(sv::CreateCharacterFail{"Unknown class."});
        return;
    }
    proto::CharacterSummary c;
    c.name = m.character_name;
    c.class_ = m.class_;
    c.level = 1;
    // The worn weapon goes in the summary first; on_select() copies it to the Hero when the
    // character first enters the world.
    c.equipment = {{"MainHand", class_weapon(m.class_)}};
    c.look = m.look;
    proto::sanitize_look(c.look);
    characters_.push_back(std::move(c));
    save_characters();
    out.push_back(sv::CreateCharacterOk{});
}

void DemoSession::on_delete(const std::string& name, Out& out) {
    if (account_.empty()) return;
    const std::string key = ascii_lower(name);
    const auto n = std::erase_if(characters_, [&](const auto& c) { return ascii_lower(c.name) == key; });
    if (n == 0) {
        out.push_back(sv::DeleteCharacterFail{"No such character."});
        return;
    }
    // hero_ is checked and cleared while the Hero still exists, since the erase below destroys it.
    // Without that erase, a new character with the old name would start with the old bags and
    // coins.
    if (hero_ != nullptr && ascii_lower(hero_->summary.name) == key) hero_ = nullptr;
    heroes_.erase(key);
    save_characters();
    out.push_back(sv::DeleteCharacterOk{});
    // The client asks for no list after a deletion: the new one comes along.
    out.push_back(character_list());
}

proto::server::CharacterList DemoSession::character_list() const {
    return sv::CharacterList{characters_, MAX_CHARACTERS, {"Warrior", "Rogue"}};
}

// Call this after each change to characters_, or the next login reads the older list from
// DemoAccounts and the change is lost.
void DemoSession::save_characters() { accounts_.set_characters(account_, characters_); }

void DemoSession::on_select(const std::string& name, Out& out) {
    if (account_.empty()) {
        out.push_back(sv::SelectCharacterFail{"Log in first."});
        return;
    }
    const std::string key = ascii_lower(name);
    const auto it =
        std::find_if(characters_.begin(), characters_.end(), [&](const auto& c) { return ascii_lower(c.name) == key; });
    if (it == characters_.end()) {
        out.push_back(sv::SelectCharacterFail{"No such character."});
        return;
    }
    // hero_ will point at this map element, so the container has to keep its elements in place
    // while others are added.
    auto [h, added] = heroes_.try_emplace(key);
    Hero& hero = h->second;
    // Starting goods are given on the first selection only. Later selections find the Hero as it
    // was left, whatever the summary in characters_ says.
    if (added) {
        hero.summary = *it;
        hero.equipment = it->equipment;
        hero.inventory = inventory::new_inventory(BAG_SLOTS, BAG_ROW);
        (void)inventory::add_item(hero.inventory, "Log_01", 5);
        (void)inventory::add_item(hero.inventory, "Bread", 3);
        hero.coins = START_COINS;
        // The bar takes the first five skills of the class, or fewer if the class has fewer.
        for (const proto::SkillId s : skills::class_skills(it->class_)) {
            if (hero.bar.size() == 5) break;
            hero.bar.push_back(s);
        }
    }
    hero.position = DEMO_SPAWN;
    hero.direction = {};
    // Must be set before the next line, because player_data() and snapshot() read the hero through
    // this pointer.
    hero_ = &hero;
    // Health is refilled on each selection, not just the first. The maximum depends on class and
    // worn gear, so both must be in place by now.
    hero.health = player_data().stats.max_health;
    target_.reset();
    attacking_ = false;
    cast_.reset();
    bolts_.clear();
    // Set before snapshot() below, which puts the flag and the chat log in the world state and
    // then clears it.
    full_next_ = true;
    out.push_back(sv::SelectCharacterOk{});
    out.push_back(sv::WorldState{snapshot()});
    out.push_back(player_data());
    out.push_back(sv::Actionbar{hero.bar});
}

// Second stage of the dispatch, entered only with a hero. Requests that need little work are
// answered here; the rest are offered to the four group handlers in turn, each of which acts only
// on its own message types.
void DemoSession::on_world_request(const proto::ClientMessage& msg, Out& out) {
    std::visit(Overloaded{
                   [&](const cl::Move& m) {
                       // Scales the direction to length 1, so a diagonal is no faster than a
                       // straight walk: (3, 4) has length 5 and becomes (0.6, 0.8). Nothing moves
                       // yet; walk() uses the stored direction on each step until another Move
                       // replaces it.
                       const float len = std::hypot(m.direction.x, m.direction.y);
                       // A stop, or nothing a direction can be made of.
                       if (!std::isfinite(len) || len < 1e-3f)
                           hero_->direction = {};
                       else
                           hero_->direction = {m.direction.x / len, m.direction.y / len};
                   },
                   [&](const cl::SetRunning& m) { running_ = m.running; },
                   [&](const cl::Chat& m) {
                       if (m.text.empty()) return;
                       const std::int64_t now = unix_now();
                       // The log entry and the reply share one time stamp. The log belongs to the
                       // session, so it outlasts a change of character.
                       chat_.push_back({hero_->summary.name, m.text, now});
                       if (chat_.size() > CHAT_KEPT) chat_.erase(chat_.begin());
                       out.push_back(sv::Chat{hero_->summary.name, m.text, now, false});
                   },
                   [&](const cl::SetTarget& m) { on_target(m); },
                   [&](const cl::ToggleAutoAttack&) {
                       // Without a target this switches attacking off. The blow itself comes from
                       // swing() on a later step.
                       attacking_ = target_.has_value() && !attacking_;
                   },
                   [&](const cl::UseAbility& m) { on_ability(m.ability, out); },
                   [&](const cl::SetActionbar& m) {
                       hero_->bar = m.slots;
                       out.push_back(sv::Actionbar{hero_->bar});
                   },
                   [&](const cl::PlaceHouse&) {
                       out.push_back(sv::PlaceHouseFail{"Houses cannot be built in the demo."});
                   },
                   [&](const cl::DemolishHouse&) {
                       out.push_back(sv::DemolishHouseFail{"Houses cannot be demolished in the demo."});
                   },
                   [&](const cl::OpenHouseChest&) {
                       out.push_back(sv::HouseChestFail{"The demo has no house of yours."});
                   },
                   [&](const auto&) {
                       on_vendor(msg, out);
                       on_items(msg, out);
                       on_chest(msg, out);
                       on_corpse(msg, out);
                   },
               },
               msg);
}

// ------------------------------------------------------------------ combat --

DemoSession::Monster* DemoSession::monster(std::uint32_t id) {
    // Slain monsters stay in the map until they respawn, so being found is not enough. Callers get
    // null for both an unknown and a dead one.
    const auto it = monsters_.find(id);
    return it != monsters_.end() && it->second.alive ? &it->second : nullptr;
}

// Null can mean no target, a dead one or one too far off. on_ability() tells the cases apart by
// looking at target_ again.
DemoSession::Monster* DemoSession::target_in(float reach) {
    Monster* m = target_ ? monster(*target_) : nullptr;
    return m != nullptr && within(m->mob.position, reach) ? m : nullptr;
}

bool DemoSession::within(proto::Vec2 at, float reach) const {
    return hero_ != nullptr && distance(hero_->position, at) <= reach;
}

// The old target is dropped first, so a request that fails any check below leaves the player with
// no target and not attacking.
void DemoSession::on_target(const cl::SetTarget& m) {
    target_.reset();
    attacking_ = false;
    if (m.target_type != proto::TargetType::Mob) return;
    std::uint32_t id = 0;
    for (const char c : m.target_id) {
        // The limit is tested before multiplying, so the id cannot overflow: the largest value let
        // through, 100000000, becomes at most 1000000009, which fits in 32 bits.
        if (c < '0' || c > '9' || id > 100000000u) return;
        id = id * 10 + static_cast<std::uint32_t>(c - '0');
    }
    // An empty id would pass the loop and read as 0, so it is refused by itself.
    if (m.target_id.empty() || monster(id) == nullptr) return;
    target_ = id;
    attacking_ = m.attack;
}

// Adds one roll per die to the bonus: a bonus of 3 with two six-sided dice gives 5 to 15. Each
// dice group stops at 100 rolls, sides below 1 count as 1, and the total is at least 1. Each roll
// advances rng_, so calling this an extra time changes all later rolls.
std::int32_t DemoSession::weapon_damage() {
    const auto attack = equipment::attack_stats(ATTRIBUTES[0], hero_->equipment);
    std::int64_t damage = attack.bonus;
    for (const auto& [count, sides] : attack.dice)
        for (std::int32_t i = 0; i < count && i < 100; ++i)
            damage += 1 + proto::wyrand_below(rng_, static_cast<std::uint32_t>(std::max(sides, 1)));
    return clamp_i32(std::max<std::int64_t>(damage, 1));
}

// Swings, melee abilities and bolts all deal their damage here, so death, loot and experience are
// handled in one place. The target must be alive, or it would be slain and looted twice.
void DemoSession::hit(Monster& target, std::int32_t damage, std::optional<proto::AbilityId> ability, Out& out) {
    out.push_back(sv::Attack{proto::TargetType::Player, own_key(), proto::TargetType::Mob,
                             std::to_string(target.mob.id), damage, false, ability,
                             equipment::main_hand_weapon_image(hero_->equipment), hero_->position,
                             target.mob.position});
    // Health stops at 0, while the message above reports the full roll: 15 damage against 4 health
    // leaves 0 and still shows 15.
    target.mob.health = std::max(0, target.mob.health - damage);
    if (target.mob.health > 0) return;
    // Slain: a corpse with its loot where it fell, experience, and later the
    // monster again at home.
    target.alive = false;
    target.back_at = now_ + DEMO_RESPAWN_SECS;
    Corpse c;
    c.corpse.id = next_corpse_++;
    c.corpse.kind = target.mob.kind;
    c.corpse.name = target.mob.name;
    c.corpse.position = target.mob.position;
    c.corpse.killer = own_key();
    // One or two pieces of bread, then cheese half of the time. value() throws if no stack can be
    // made, so these names must be known items.
    c.corpse.items = {inventory::new_stack("Bread", 1 + static_cast<std::int32_t>(proto::wyrand_below(rng_, 2))).value()};
    if (proto::wyrand_below(rng_, 2) == 0) c.corpse.items.push_back(inventory::new_stack("Cheese", 1).value());
    // Only the coin entries of the loot table are used; the items on the corpse are the ones
    // chosen above.
    for (const proto::LootEntry& e : proto::loot(target.mob.kind)) {
        if (e.item != "Copper Coin") continue;
        // The +1 makes the top of the range reachable: min 2 and max 5 give a span of 4, so 0 to 3
        // is added and the result is 2 to 5. A max below min counts as a span of 1.
        const auto span = static_cast<std::uint32_t>(std::max(0, e.max - e.min) + 1);
        c.corpse.coins += e.min + static_cast<std::int32_t>(proto::wyrand_below(rng_, span));
    }
    c.corpse.coins = std::max<std::int64_t>(c.corpse.coins, 1);
    c.gone_at = now_ + DEMO_CORPSE_SECS;
    corpses_.emplace(c.corpse.id, std::move(c));
    // Ten points a level: the level 2 skeleton gives 20, the level 3 goblin 30.
    const std::int32_t xp = 10 * std::max(1, target.mob.level);
    hero_->xp += xp;
    out.push_back(sv::Xp{xp, target.mob.position});
    // A bolt may kill a monster the player has since turned away from; the newer target is then
    // kept.
    if (target_ == target.mob.id) {
        target_.reset();
        attacking_ = false;
    }
}

// Auto-attack, tried once a step. The timer only restarts when a blow is struck, so a player who
// walks into reach after waiting hits at once. Changing target does not reset it.
void DemoSession::swing(Out& out) {
    if (!attacking_ || now_ < next_swing_) return;
    Monster* m = target_in(DEMO_MELEE_REACH);
    if (m == nullptr) return;
    next_swing_ = now_ + equipment::weapon_attack_speed(hero_->equipment);
    hit(*m, weapon_damage(), std::nullopt, out);
}

void DemoSession::on_ability(proto::AbilityId ability, Out& out) {
    using A = proto::AbilityId;
    // HolyWrath is taken as the highest ability value. An ability numbered after it would be
    // dropped here with no reply, so move this bound when adding one.
    if (static_cast<std::uint8_t>(ability) > static_cast<std::uint8_t>(A::HolyWrath)) return;
    if (cast_) {
        out.push_back(sv::UseAbilityFail{"You are already casting."});
        return;
    }
    // These need no target. Leaving a new self ability off this list makes it ask for a monster.
    const bool on_self = ability == A::IronSkin || ability == A::Fade || ability == A::Sanctuary ||
                         ability == A::Mend || ability == A::GreaterMend;
    if (abilities::uses_cast_gesture(ability)) {
        // A spell: the cast bar runs, then the bolt flies or the blessing lands.
        std::uint32_t at = 0;
        // The id 0 stands for the caster, as finish_casts() reads it, so no monster may have that
        // id.
        if (!on_self) {
            const Monster* m = target_in(DEMO_SPELL_REACH);
            if (m == nullptr) {
                out.push_back(sv::UseAbilityFail{target_ ? "Out of range." : "You have no target."});
                return;
            }
            at = m->mob.id;
        }
        const float secs = ability == A::Smite ? 1.0f : 2.0f;
        // The target is kept by id, not by pointer, and is fixed now: picking another monster
        // during the cast does not redirect the spell. finish_casts() does the rest once the time
        // is up.
        cast_ = PendingCast{ability, at, now_ + secs};
        out.push_back(sv::CastStart{own_key(), ability, secs, hero_->position});
        return;
    }
    if (on_self) {
        out.push_back(sv::Cast{own_key(), ability, proto::TargetType::Player, own_key(), hero_->position,
                               hero_->position});
        return;
    }
    Monster* m = target_in(DEMO_MELEE_REACH);
    if (m == nullptr) {
        out.push_back(sv::UseAbilityFail{target_ ? "Out of range." : "You have no target."});
        return;
    }
    out.push_back(sv::Cast{own_key(), ability, proto::TargetType::Mob, std::to_string(m->mob.id), hero_->position,
                           m->mob.position});
    // One and a half times a weapon roll, rounded down: 7 becomes 10. The LL makes the product
    // 64-bit, so a large roll cannot overflow before it is clamped.
    hit(*m, clamp_i32(weapon_damage() * 3LL / 2), ability, out);
}

// Ends the running cast first, then lands the bolts that are due. A bolt released in this call
// lands half a second later, so it waits for a later step.
void DemoSession::finish_casts(Out& out) {
    using A = proto::AbilityId;
    // now_ is a sum of many small steps, and rounding can leave it a hair below the due time. The
    // tiny allowance keeps the cast from ending one step late.
    if (cast_ && now_ + 1e-9 >= cast_->done_at) {
        // Copied out because the reset below empties cast_, which also frees the player to cast
        // again.
        const PendingCast c = *cast_;
        cast_.reset();
        if (c.target == 0) {
            out.push_back(sv::Cast{own_key(), c.ability, proto::TargetType::Player, own_key(), hero_->position,
                                   hero_->position});
            if (c.ability == A::Mend || c.ability == A::GreaterMend) {
                // Health stops at the maximum, but the message carries the full amount: with 10
                // missing, Mend restores 10 and reports 20.
                const std::int32_t amount = c.ability == A::Mend ? 20 : 35;
                const std::int32_t max = player_data().stats.max_health;
                hero_->health = std::min(max, hero_->health + amount);
                out.push_back(sv::Heal{proto::TargetType::Player, own_key(), amount, hero_->position});
            }
        } else if (monster(c.target) != nullptr) {
            // Only being alive matters at this point. Range was checked when the cast began, so a
            // target that has moved away since is still hit.
            const std::uint32_t id = next_bolt_++;
            out.push_back(sv::CastRelease{own_key(), c.ability, id, proto::TargetType::Mob, std::to_string(c.target)});
            bolts_.push_back({c.ability, c.target, now_ + 0.5});
        } else {
            out.push_back(sv::CastInterrupt{own_key()});
        }
    }
    // erase() returns the next element, so the iterator is advanced by hand only for bolts still
    // in flight.
    for (auto it = bolts_.begin(); it != bolts_.end();) {
        if (now_ + 1e-9 < it->lands_at) {
            ++it;
            continue;
        }
        // Looked up again because the monster may have died in flight; the bolt then just
        // disappears. With an intelligence of 10, Holy Wrath deals 30 and other bolts 20.
        if (Monster* m = monster(it->target))
            hit(*m, clamp_i32(ATTRIBUTES[3] * (it->ability == A::HolyWrath ? 3LL : 2LL)), it->ability, out);
        it = bolts_.erase(it);
    }
}

// Brings slain monsters back, removes old corpses and moves the goblin. It uses no hero, so step()
// can run it while nobody is in the world.
void DemoSession::revive() {
    for (auto& [id, m] : monsters_) {
        if (m.alive || now_ < m.back_at) continue;
        m.alive = true;
        m.mob.health = m.mob.max_health;
        m.mob.position = m.home;
    }
    std::erase_if(corpses_, [&](const auto& e) { return now_ >= e.second.gone_at; });
    // The goblin paces back and forth along x while it lives, so a new player
    // sees a monster walk.
    if (auto it = monsters_.find(8); it != monsters_.end() && it->second.alive) {
        // A loop of 40 steps, out for 20 and back for 20. At step 10 the goblin is 10 * 0.15 = 1.5
        // tiles from home, at step 20 it is 3 tiles out, and at step 30 it is back at 1.5. The
        // place comes from the step count, so after a respawn it joins the walk wherever the count
        // stands.
        const std::uint64_t s = steps_ % 40;
        const float pace = static_cast<float>(s < 20 ? s : 40 - s);
        it->second.mob.position = {it->second.home.x + pace * 0.15f, it->second.home.y};
        it->second.mob.facing = s < 20 ? 1.5707964f : -1.5707964f;
    }
}

// --------------------------------------------------------------- movement --

void DemoSession::walk() {
    // Comparing with exactly zero is enough, since on_world_request() stores a true zero for a
    // stop.
    const proto::Vec2 d = hero_->direction;
    if (d.x == 0.0f && d.y == 0.0f) return;
    const float step = (running_ ? RUN_SPEED : WALK_SPEED) * static_cast<float>(DEMO_STEP_SECS);
    const proto::Vec2 from = hero_->position;
    // x goes first here, so an angle of 0 faces along +y and a quarter turn faces along +x, as
    // with the goblin's facing. It is set even when the way is blocked, so the player still turns.
    hero_->facing = std::atan2(d.x, d.y);
    // Straight on, else sliding along whichever axis stays on walkable ground.
    for (const proto::Vec2 to : {proto::Vec2{from.x + d.x * step, from.y + d.y * step},
                                 proto::Vec2{from.x + d.x * step, from.y}, proto::Vec2{from.x, from.y + d.y * step}}) {
        // A try that goes nowhere must be skipped. Walking straight along y, the x-only try equals
        // the starting point, and accepting it would end the loop as if the player had moved. Only
        // the end point is tested, so a step should stay well under a tile.
        if ((to.x != from.x || to.y != from.y) && demo_walkable(to)) {
            hero_->position = to;
            return;
        }
    }
}

// The order matters. Time moves first so that timers see the new moment, walking comes before the
// swing so that reach is measured from the new place, and the snapshot comes last so that it shows
// the results. Without a hero the world still runs, but nothing is sent.
std::vector<proto::ServerMessage> DemoSession::step() {
    Out out;
    now_ += DEMO_STEP_SECS;
    ++steps_;
    revive();
    if (hero_ == nullptr) return out;
    walk();
    swing(out);
    finish_casts(out);
    out.push_back(sv::WorldState{snapshot()});
    return out;
}

// --------------------------------------------------------- items and trade --

proto::server::PlayerData DemoSession::player_data() const {
    // Needs a hero. Stats are worked out from the worn gear on each call, so they cannot lag
    // behind a change of equipment. Current health is not part of this message; it travels in the
    // snapshot.
    sv::PlayerData m;
    m.inventory = hero_->inventory;
    m.equipment = hero_->equipment;
    m.stats = equipment::stats_for(hero_->summary.class_, ATTRIBUTES[0], ATTRIBUTES[1], ATTRIBUTES[2], ATTRIBUTES[3],
                                   ATTRIBUTES[4], hero_->equipment);
    m.coins = hero_->coins;
    return m;
}

proto::server::VendorStock DemoSession::vendor_stock() const {
    sv::VendorStock m;
    m.npc_id = DEMO_VENDOR_ID;
    for (const char* key : STOCK) m.stock.push_back({key, clamp_i32(buy_price(key)), true, {}});
    m.buyback = hero_->buyback;
    return m;
}

void DemoSession::on_vendor(const proto::ClientMessage& msg, Out& out) {
    // Requests that name another vendor, or come from too far off, are ignored without a reply.
    const auto at_vendor = [&](const std::string& id) {
        return id == DEMO_VENDOR_ID && within(DEMO_VENDOR_POS, DEMO_VENDOR_REACH);
    };
    Hero& h = *hero_;
    if (const auto* m = std::get_if<cl::OpenVendor>(&msg)) {
        if (at_vendor(m->npc_id)) out.push_back(vendor_stock());
    } else if (const auto* m = std::get_if<cl::BuyItem>(&msg)) {
        if (!at_vendor(m->vendor_id)) return;
        const bool stocked = std::any_of(std::begin(STOCK), std::end(STOCK), [&](const char* k) { return m->item_name == k; });
        // The lower bound matters for money as well: a negative amount would give a negative cost
        // and add coins to the purse.
        if (!stocked || m->amount < 1 || m->amount > 100) {
            out.push_back(sv::BuyItemFail{"The vendor does not sell that."});
            return;
        }
        const std::int64_t cost = buy_price(m->item_name) * m->amount;
        if (cost > h.coins) {
            out.push_back(sv::BuyItemFail{"Not enough coins."});
            return;
        }
        // Coins and room are both checked before anything changes, so a refused purchase leaves
        // the purse and bags as they were, and the result of add_item can be ignored.
        if (!inventory::has_space_for(h.inventory, m->item_name, m->amount)) {
            out.push_back(sv::BuyItemFail{"Your bags are full."});
            return;
        }
        (void)inventory::add_item(h.inventory, m->item_name, m->amount);
        h.coins -= cost;
        out.push_back(player_data());
    } else if (const auto* m = std::get_if<cl::SellItem>(&msg)) {
        if (!at_vendor(m->vendor_id) || !slot_in(h.inventory, m->index)) return;
        const proto::ItemStack stack = *h.inventory.slots[m->index];
        // The whole stack is sold: 20 items at 2 each pay 40.
        const std::int64_t paid = sell_price(stack.name) * stack.amount;
        if (paid <= 0) {
            out.push_back(sv::BuyItemFail{"The vendor does not buy that."});
            return;
        }
        h.inventory.slots[m->index].reset();
        h.coins += paid;
        // The price kept is what was just paid, so buying the stack back undoes the sale exactly.
        h.buyback.insert(h.buyback.begin(), {stack.name, stack.amount, clamp_i32(paid)});
        if (h.buyback.size() > BUYBACK_KEPT) h.buyback.pop_back();
        out.push_back(player_data());
        out.push_back(vendor_stock());
    } else if (const auto* m = std::get_if<cl::VendorBuyback>(&msg)) {
        if (!at_vendor(m->vendor_id) || m->index >= h.buyback.size()) return;
        // A copy, because the entry is erased below while its values are still needed. The index
        // refers to the list last sent, which is why the stock goes out again after each change.
        const proto::BuybackEntry e = h.buyback[m->index];
        if (e.cost_copper > h.coins) {
            out.push_back(sv::BuyItemFail{"Not enough coins."});
            return;
        }
        if (!inventory::has_space_for(h.inventory, e.item_name, e.amount)) {
            out.push_back(sv::BuyItemFail{"Your bags are full."});
            return;
        }
        (void)inventory::add_item(h.inventory, e.item_name, e.amount);
        h.coins -= e.cost_copper;
        h.buyback.erase(h.buyback.begin() + static_cast<std::ptrdiff_t>(m->index));
        out.push_back(player_data());
        out.push_back(vendor_stock());
    }
}

// Each request of this group is answered with the player's data even if it was refused, so the
// client's bags and gear come back in line with the session's.
void DemoSession::on_items(const proto::ClientMessage& msg, Out& out) {
    Hero& h = *hero_;
    const std::string& class_name = h.summary.class_;
    if (const auto* m = std::get_if<cl::InventoryMove>(&msg)) {
        if (m->from < h.inventory.slots.size() && m->to < h.inventory.slots.size())
            inventory::move_between_slots(h.inventory, m->from, m->to, m->amount);
        out.push_back(player_data());
    } else if (const auto* m = std::get_if<cl::UseItem>(&msg)) {
        if (slot_in(h.inventory, m->index)) {
            // A copy, since taking the last item empties the slot that holds the name.
            const std::string name = h.inventory.slots[m->index]->name;
            if (name == "Bread" || name == "Cheese") {
                inventory::remove_from_slot(h.inventory, m->index, 1);
                h.health = std::min(player_data().stats.max_health, h.health + (name == "Bread" ? 20 : 40));
            } else if (name == "GoldCoin") {
                inventory::remove_from_slot(h.inventory, m->index, 1);
                h.coins += 10000;
            }
        }
        out.push_back(player_data());
    } else if (const auto* m = std::get_if<cl::EquipItem>(&msg)) {
        if (slot_in(h.inventory, m->index)) {
            const std::string key = h.inventory.slots[m->index]->name;
            // A slot named by the client is tried as given. Otherwise a free slot that fits is
            // taken, and if none is free the first fitting one, whose item is then swapped out.
            std::optional<equipment::EquipSlot> slot = equipment::slot_from_key(m->equipment_slot);
            if (!slot) {
                slot = equipment::empty_equipment_slot(h.equipment, key, class_name, std::nullopt);
                const auto fits = equipment::valid_equipment_slots_for(key, class_name);
                if (!slot && fits && !fits->empty()) slot = fits->front();
            }
            if (slot && equipment::can_equip_in_slot(key, class_name, *slot)) {
                const std::string slot_key(equipment::slot_key(*slot));
                const auto worn = h.equipment.find(slot_key);
                // What was worn goes into the bag slot the new item came from, so a swap works
                // even with full bags. With nothing worn, old stays empty and clears that slot. It
                // is read before the new item overwrites the worn one.
                std::optional<proto::ItemStack> old;
                if (worn != h.equipment.end()) old = inventory::new_stack(worn->second, 1).value();
                h.inventory.slots[m->index] = old;
                h.equipment.insert_or_assign(slot_key, key);
            }
        }
        out.push_back(player_data());
    } else if (const auto* m = std::get_if<cl::UnequipItem>(&msg)) {
        const auto worn = h.equipment.find(m->equipment_slot);
        // With no room in the bags the item stays on, so taking it off cannot lose it.
        if (worn != h.equipment.end() && inventory::has_space_for(h.inventory, worn->second, 1)) {
            (void)inventory::add_item(h.inventory, worn->second, 1);
            h.equipment.erase(m->equipment_slot);
        }
        out.push_back(player_data());
    } else if (const auto* m = std::get_if<cl::MoveEquipment>(&msg)) {
        const auto from = equipment::slot_from_key(m->from_slot);
        const auto to = equipment::slot_from_key(m->to_slot);
        const auto worn = h.equipment.find(m->from_slot);
        if (from && to && worn != h.equipment.end() && equipment::can_equip_in_slot(worn->second, class_name, *to)) {
            // Copied because the steps below erase or overwrite the entry it comes from.
            const std::string moving(worn->second);
            const auto there = h.equipment.find(m->to_slot);
            if (there == h.equipment.end()) {
                h.equipment.erase(m->from_slot);
            } else if (equipment::can_equip_in_slot(there->second, class_name, *from)) {
                h.equipment.insert_or_assign(m->from_slot, there->second);
            } else {
                // Nothing has changed at this point, so returning early without saving is fine.
                out.push_back(player_data());
                return;
            }
            h.equipment.insert_or_assign(m->to_slot, moving);
        }
        out.push_back(player_data());
    }
    // A reply here may also come from on_vendor(), which runs earlier with the same list. Gear is
    // unchanged then, and the save just stores the same characters again.
    if (!out.empty()) {
        // What the character list shows follows what is worn.
        for (auto& c : characters_)
            if (ascii_lower(c.name) == ascii_lower(h.summary.name)) c.equipment = h.equipment;
        save_characters();
    }
}

void DemoSession::on_chest(const proto::ClientMessage& msg, Out& out) {
    Hero& h = *hero_;
    const bool at_chest = within(CHEST_POS, DEMO_CHEST_REACH);
    // Items go whole into the other container when they fit; what does not fit stays.
    const auto transfer = [&](proto::Inventory& from, std::uint64_t index, std::int32_t amount, proto::Inventory& to) {
        if (!at_chest || !slot_in(from, index) || amount < 1) return;
        const std::string key = from.slots[index]->name;
        // Asking for more than the stack holds moves the whole stack: 50 asked of 7 moves 7.
        const std::int32_t n = std::min(amount, from.slots[index]->amount);
        // Room is checked before the removal, so items cannot vanish between the two containers.
        if (!inventory::has_space_for(to, key, n)) return;
        inventory::remove_from_slot(from, index, n);
        (void)inventory::add_item(to, key, n);
        // Counts real changes only. The snapshot carries the number, so a client can tell from it
        // that the chest is different.
        ++chest_rev_;
    };
    // Unlike items, coins are not cut down to what is there: asking for more than the source holds
    // moves none.
    const auto coins = [&](std::int64_t& from, std::int64_t amount, std::int64_t& to) {
        if (!at_chest || amount < 1 || amount > from) return;
        from -= amount;
        to += amount;
        ++chest_rev_;
    };
    if (const auto* m = std::get_if<cl::ChestDeposit>(&msg))
        transfer(h.inventory, m->index, m->amount, chest_.items);
    else if (const auto* m = std::get_if<cl::ChestWithdraw>(&msg))
        transfer(chest_.items, m->index, m->amount, h.inventory);
    else if (const auto* m = std::get_if<cl::ChestDepositCoins>(&msg))
        coins(h.coins, m->amount, chest_.coins);
    else if (const auto* m = std::get_if<cl::ChestWithdrawCoins>(&msg))
        coins(chest_.coins, m->amount, h.coins);
    else
        return;
    // Sent for refused moves too. The chest's own contents follow in the snapshot at the next
    // step.
    out.push_back(player_data());
}

void DemoSession::on_corpse(const proto::ClientMessage& msg, Out& out) {
    Hero& h = *hero_;
    // Sends the failure message itself, so callers just return on null. The pointer is good until
    // the corpse is erased.
    const auto find = [&](std::uint32_t id) -> Corpse* {
        const auto it = corpses_.find(id);
        if (it == corpses_.end()) {
            out.push_back(sv::CorpseLootFail{"That corpse is gone."});
            return nullptr;
        }
        if (!within(it->second.corpse.position, DEMO_LOOT_REACH)) {
            out.push_back(sv::CorpseLootFail{"Too far away."});
            return nullptr;
        }
        return &it->second;
    };
    if (const auto* m = std::get_if<cl::LootCorpse>(&msg)) {
        Corpse* c = find(m->corpse_id);
        if (c == nullptr) return;
        // Opening it takes the coins into the purse.
        const std::int64_t looted = c->corpse.coins;
        // Coins are taken once: opening the corpse again reports 0 and sends no player data.
        h.coins += looted;
        c->corpse.coins = 0;
        out.push_back(sv::CorpseLoot{c->corpse.id, c->corpse.items, looted});
        if (looted > 0) out.push_back(player_data());
    } else if (const auto* m = std::get_if<cl::LootCorpseItem>(&msg)) {
        Corpse* c = find(m->corpse_id);
        if (c == nullptr || m->index >= c->corpse.items.size()) return;
        // A copy, since the item is erased from the corpse below.
        const proto::ItemStack stack = c->corpse.items[m->index];
        if (!inventory::has_space_for(h.inventory, stack.name, stack.amount)) {
            out.push_back(sv::CorpseLootFail{"Your bags are full."});
            return;
        }
        (void)inventory::add_item(h.inventory, stack.name, stack.amount);
        c->corpse.items.erase(c->corpse.items.begin() + static_cast<std::ptrdiff_t>(m->index));
        // The remaining items are sent again because those after the taken one have moved down by
        // one index. An emptied corpse goes only if its coins are gone too, so one that was not
        // opened first stays.
        out.push_back(sv::CorpseLoot{c->corpse.id, c->corpse.items, 0});
        out.push_back(player_data());
        // An emptied corpse is gone from the world.
        if (c->corpse.items.empty() && c->corpse.coins == 0) corpses_.erase(m->corpse_id);
    }
}

// ---------------------------------------------------------------- snapshot --

proto::WorldSnapshot DemoSession::snapshot() {
    // Needs a hero, and is not a plain read: it uses up full_next_, so an extra call would take
    // the full state away from the one meant for the client.
    proto::WorldSnapshot s;
    proto::CharacterSnapshot me;
    me.key = own_key();
    me.account = account_;
    me.name = hero_->summary.name;
    me.class_ = hero_->summary.class_;
    me.level = std::max<std::uint32_t>(1, hero_->summary.level);
    me.xp = hero_->xp;
    me.position = hero_->position;
    me.direction = hero_->direction;
    me.facing = hero_->facing;
    const proto::Stats stats = player_data().stats;
    me.max_health = stats.max_health;
    // Taking gear off can lower the maximum below the current health, so the value sent is capped
    // here.
    me.health = std::min(hero_->health, me.max_health);
    me.max_mana = me.mana = stats.max_mana;
    me.equipment = hero_->equipment;
    me.look = hero_->summary.look;
    me.running = running_;
    s.characters.emplace(me.key, std::move(me));
    for (const auto& [id, m] : monsters_)
        if (m.alive) s.mobs.emplace(id, m.mob);
    proto::NpcSnapshot vendor;
    vendor.id = DEMO_VENDOR_ID;
    vendor.name = "Mira";
    vendor.level = 5;
    vendor.position = DEMO_VENDOR_POS;
    vendor.facing = -1.5707964f;  // towards the spawn
    vendor.has_shop = true;
    s.npcs.emplace(vendor.id, vendor);
    for (const auto& [id, c] : corpses_) s.corpses.emplace(id, c.corpse);
    Houses::initial().apply(s);
    Depleted::initial().apply(s);
    s.chest = chest_;
    s.chest_rev = chest_rev_;
    // Copied before it is cleared below. The chat log goes only with a full snapshot, which keeps
    // the regular ones small.
    s.full = full_next_;
    if (full_next_) s.chat_log = chat_;
    full_next_ = false;
    s.move_run_speed = RUN_SPEED;
    s.move_walk_speed = WALK_SPEED;
    return s;
}

}  // namespace testserver
