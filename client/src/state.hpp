// The application state, the game-state resources filled from the server and
// the player's settings file.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "proto.hpp"

// A reading of the monotonic clock.
using Instant = std::chrono::steady_clock::time_point;

// The application state. The order matters: states are compared by ordinal.
enum class AppState : std::uint8_t {
    Intro = 0,       // title menu (initial)
    JoinServer = 1,  // server choice
    Login = 2,       // login and account creation
    Characters = 3,  // character list with preview
    CreateCharacter = 4,
    Settings = 5,
    Info = 6,      // information screen with model browser
    Accounts = 7,  // account management for administrators
    Game = 8,      // in the world
};

// "Intro", "JoinServer", ..., "Game".
std::string_view app_state_name(AppState s);

// Account, character-list and menu state.
struct Session {
    std::string server_addr;
    std::string account;
    std::string character;
    std::vector<proto::CharacterSummary> characters;
    std::string notice;  // empty: no notice
    std::vector<std::string> unlocked_classes;
    std::string create_class;
    proto::CharLook create_look{"", "", "", "", {1.0f, 1.0f, 1.0f}, {1.0f, 1.0f, 1.0f}};
    std::size_t selected = 0;  // NO_SELECTION: no row selected
    std::uint64_t characters_rev = 0;
    std::uint32_t max_characters = 0;  // NO_CHARACTER_LIMIT: no limit
    bool account_creation_open = false;
    bool is_admin = false;

    static constexpr std::size_t NO_SELECTION = std::numeric_limits<std::size_t>::max();
    static constexpr std::uint32_t NO_CHARACTER_LIMIT = std::numeric_limits<std::uint32_t>::max();

    // The own character's key in server messages: "account:character", both
    // lower-cased with the full Unicode rules. Built afresh on every call.
    std::string char_key() const;
};

// Full Unicode default lower-casing of a whole text (a capital sigma at the
// end of a word becomes the final sigma).
std::string unicode_lower(std::string_view text);

// The server's current picture of the world; written only by the dispatcher.
struct WorldState {
    proto::WorldSnapshot snapshot;
    std::uint64_t revision = 0;  // +1 for every snapshot received
    bool received = false;       // set by the first snapshot, never cleared
};

// The own character's private data. No revision counter: `loaded` marks new
// data not yet shown.
struct PlayerData {
    std::optional<proto::Inventory> inventory;  // absent until the first message
    proto::EquipmentMap equipment;
    proto::Stats stats;
    std::map<proto::AbilityId, Instant> cooldowns;  // ready instants
    std::int64_t coins = 0;
    std::optional<std::pair<Instant, float>> swing;  // (ready instant, swing seconds)
    bool loaded = false;
};

struct CurrentTarget {
    proto::TargetType kind = proto::TargetType::None;
    std::string id;
};

// The own cast in progress, if `active`.
struct CastProgress {
    bool active = false;
    Instant start{};
    proto::AbilityId ability = proto::AbilityId::HeavyBlow;
    float cast_secs = 0.0f;

    void set(Instant at, proto::AbilityId what, float secs) { *this = CastProgress{true, at, what, secs}; }
    void clear() { *this = CastProgress{}; }
    friend bool operator==(const CastProgress&, const CastProgress&) = default;
};

// The own gathering in progress, if `active`.
struct GatherProgress {
    bool active = false;
    Instant start{};
    std::int32_t tx = 0;
    std::int32_t ty = 0;
    float duration_secs = 0.0f;

    void set(Instant at, std::int32_t col, std::int32_t row, float secs) {
        *this = GatherProgress{true, at, col, row, secs};
    }
    void clear() { *this = GatherProgress{}; }
    friend bool operator==(const GatherProgress&, const GatherProgress&) = default;
};

// Resource tiles (column, row) that are depleted right now.
struct DepletedNodes {
    std::set<std::pair<std::int32_t, std::int32_t>> tiles;
};

// The state the settings screen returns to.
struct SettingsReturn {
    AppState state = AppState::Intro;
};

// The map whose terrain, portals and props are built in the world.
struct CurrentMap {
    std::optional<proto::MapId> map;
};

// The house selected in the world, by origin tile (column, row).
struct SelectedHouse {
    std::optional<std::pair<std::int32_t, std::int32_t>> tile;
};

struct VendorShop {
    std::string npc_id;
    std::vector<proto::StockEntry> stock;
    std::vector<proto::BuybackEntry> buyback;
    std::uint64_t revision = 0;
};

struct CorpseLootState {
    std::vector<proto::ItemStack> items;
    std::optional<std::uint32_t> corpse_id;
    std::int64_t coins = 0;
    std::uint64_t revision = 0;
};

struct HouseChestState {
    std::optional<proto::Inventory> items;
    std::int64_t coins = 0;
    std::uint64_t revision = 0;
    std::optional<std::pair<std::int32_t, std::int32_t>> tile;
};

struct AdminAccounts {
    std::vector<proto::AdminAccountInfo> accounts;
    std::uint64_t revision = 0;
};

struct OptionsRead;

// The player's settings that survive between runs, kept in "options.json" in
// the working directory. Field order is the file's key order.
struct Options {
    bool fullscreen = false;
    bool vsync = false;
    std::uint32_t frame_limit = 240;
    bool remember_name = false;
    std::string saved_name;

    bool operator==(const Options&) const = default;

    // The settings from "options.json"; the defaults when the file is missing
    // or anything in it is wrong. Never creates or repairs the file. A path
    // that is there but is no settings file (see read) logs one warning.
    static Options load();
    static Options load_from(const std::filesystem::path& path);
    // Reads only a regular file of at most MAX_FILE_BYTES: a directory, a
    // named pipe or a huge file gives the defaults and the text of a warning.
    static OptionsRead read(const std::filesystem::path& path);
    // Far more than the five settings ever take.
    static constexpr std::uintmax_t MAX_FILE_BYTES = 64 * 1024;
    // The strict decoder behind `load`: the defaults on any fault.
    static Options parse(std::string_view text);

    // Rewrites "options.json" whole. A failed save leaves the old file in place
    // and logs a warning; the values in memory stay as they are. A directory
    // of that name is never replaced.
    void save() const;
    bool save_to(const std::filesystem::path& path) const;
    // The file's text: pretty-printed, two-space indent, no final line break.
    std::string to_json() const;
};

// What reading the settings file gave: the settings, and a warning when the
// path holds something that is not read as a settings file.
struct OptionsRead {
    Options options;
    std::optional<std::string> warning;
};

inline constexpr const char* OPTIONS_FILE = "options.json";
