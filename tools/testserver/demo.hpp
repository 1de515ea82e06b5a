// The demo world "Local Server" shows when no game server runs: the least
// game a new player needs to see a working client. Any account logs in and
// owns its characters; the own character walks, fights the two monsters
// beside the spawn, loots their corpses, trades with the vendor beside the
// trade chest and chats. Monsters do not fight back, nothing is saved, and
// each connection plays a world of its own.
//
// A DemoSession is one connection's game: it turns each client message into
// the server's answers and, ten times a second, moves the world on. It does
// no input or output of its own, so the rules are tested without a socket.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "proto.hpp"

namespace testserver {

// Seconds per world step: snapshots go out at 10 Hz.
inline constexpr double DEMO_STEP_SECS = 0.1;
// Where every character enters the world.
inline constexpr proto::Vec2 DEMO_SPAWN{160.0f, 500.0f};
// The vendor beside the trade chest, and how near the own character must be.
inline constexpr const char* DEMO_VENDOR_ID = "vendor_demo";
inline constexpr proto::Vec2 DEMO_VENDOR_POS{164.5f, 502.5f};
// Reaches, in tiles: a weapon swing, a spell, a corpse, the vendor, the chest.
inline constexpr float DEMO_MELEE_REACH = 3.0f;
inline constexpr float DEMO_SPELL_REACH = 8.0f;
inline constexpr float DEMO_LOOT_REACH = 6.0f;
inline constexpr float DEMO_VENDOR_REACH = 10.0f;
inline constexpr float DEMO_CHEST_REACH = 6.0f;
// Seconds until a slain monster stands again, and until its corpse goes.
inline constexpr double DEMO_RESPAWN_SECS = 20.0;
inline constexpr double DEMO_CORPSE_SECS = 120.0;

// The characters of every account, shared by the connections of one demo:
// an account seen for the first time owns the roster of three.
class DemoAccounts {
public:
    std::vector<proto::CharacterSummary> characters(const std::string& account);
    void set_characters(const std::string& account, std::vector<proto::CharacterSummary> list);

private:
    std::mutex m_;
    std::map<std::string, std::vector<proto::CharacterSummary>> by_account_;  // by lower-case name
};

// Whether the own character may stand at a point of the main map: on the map,
// not in water, not on a tree or rock, not inside a house or the trade chest.
bool demo_walkable(proto::Vec2 at);

class DemoSession {
public:
    explicit DemoSession(DemoAccounts& accounts, std::uint64_t seed = 0x5eed);

    // What the server says first.
    std::vector<proto::ServerMessage> greeting() const;
    // The answers to one client message, in order.
    std::vector<proto::ServerMessage> handle(const proto::ClientMessage& msg);
    // Moves the world on by one step: walking, swings, casts, respawns; then
    // the snapshot when a character is in the world.
    std::vector<proto::ServerMessage> step();

    // For the tests: the own character's key and place, the monsters.
    bool in_world() const { return hero_ != nullptr; }
    std::string own_key() const;
    proto::Vec2 own_position() const;
    std::int64_t coins() const;
    struct Monster {
        proto::MobSnapshot mob;
        proto::Vec2 home;
        bool alive = true;
        double back_at = 0.0;  // when a slain one stands again
    };
    const std::map<std::uint32_t, Monster>& monsters() const { return monsters_; }

private:
    struct Hero {
        proto::CharacterSummary summary;
        proto::Vec2 position = DEMO_SPAWN;
        proto::Vec2 direction;
        float facing = 0.0f;
        std::int32_t health = 0;
        std::int32_t xp = 0;
        proto::Inventory inventory;
        proto::EquipmentMap equipment;
        std::int64_t coins = 0;
        std::vector<proto::BuybackEntry> buyback;
        std::vector<std::optional<proto::SkillId>> bar;
    };
    struct Corpse {
        proto::CorpseSnapshot corpse;
        double gone_at = 0.0;
    };
    struct PendingCast {
        proto::AbilityId ability = proto::AbilityId::Smite;
        std::uint32_t target = 0;  // monster id, 0 for the caster itself
        double done_at = 0.0;
    };
    struct Bolt {
        proto::AbilityId ability = proto::AbilityId::Smite;
        std::uint32_t target = 0;
        double lands_at = 0.0;
    };
    using Out = std::vector<proto::ServerMessage>;

    void on_login(const std::string& account, Out& out, bool created);
    void on_create(const proto::client::CreateCharacter& m, Out& out);
    void on_delete(const std::string& name, Out& out);
    void on_select(const std::string& name, Out& out);
    void on_target(const proto::client::SetTarget& m);
    void on_ability(proto::AbilityId ability, Out& out);
    void on_world_request(const proto::ClientMessage& msg, Out& out);
    void on_vendor(const proto::ClientMessage& msg, Out& out);
    void on_items(const proto::ClientMessage& msg, Out& out);
    void on_chest(const proto::ClientMessage& msg, Out& out);
    void on_corpse(const proto::ClientMessage& msg, Out& out);

    void walk();
    void swing(Out& out);
    void finish_casts(Out& out);
    void revive();
    void hit(Monster& target, std::int32_t damage, std::optional<proto::AbilityId> ability, Out& out);
    std::int32_t weapon_damage();

    Monster* monster(std::uint32_t id);
    Monster* target_in(float reach);
    bool within(proto::Vec2 at, float reach) const;
    proto::server::PlayerData player_data() const;
    proto::server::VendorStock vendor_stock() const;
    proto::WorldSnapshot snapshot();
    proto::server::CharacterList character_list() const;
    void save_characters();

    DemoAccounts& accounts_;
    std::uint64_t rng_;
    std::string account_;  // as the player typed it; empty before a login
    std::vector<proto::CharacterSummary> characters_;
    std::map<std::string, Hero> heroes_;  // by lower-case character name, kept while the connection lasts
    Hero* hero_ = nullptr;                // the one in the world
    bool running_ = true;
    std::optional<std::uint32_t> target_;
    bool attacking_ = false;
    double next_swing_ = 0.0;
    std::optional<PendingCast> cast_;
    std::vector<Bolt> bolts_;
    std::uint32_t next_bolt_ = 1;
    std::map<std::uint32_t, Monster> monsters_;
    std::map<std::uint32_t, Corpse> corpses_;
    std::uint32_t next_corpse_ = 100;
    proto::ChestSnapshot chest_;
    std::uint64_t chest_rev_ = 1;
    std::vector<proto::ChatEntry> chat_;
    bool full_next_ = false;
    double now_ = 0.0;
    std::uint64_t steps_ = 0;
};

}  // namespace testserver
