// Developer switches, read from PELMORA_ environment variables; every system
// here stays idle unless its variable is set, so a run without them plays the
// game unchanged.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <glm/vec3.hpp>

#include "engine/app/app.hpp"
#include "engine/app/diagnostics.hpp"
#include "engine/app/state.hpp"
#include "equipment.hpp"
#include "fx_event.hpp"
#include "proto.hpp"
#include "state.hpp"
#include "ui/hud/actionbar.hpp"
#include "ui/hud/hud_state.hpp"
#include "world/weapon.hpp"

namespace dev {

// Where the switches come from: engine::env_var in a real run, a table in tests.
using EnvLookup = std::function<std::optional<std::string>(std::string_view)>;
using Clock = std::chrono::steady_clock;

// The process's own environment.
EnvLookup process_env();

// ------------------------------------------------------------ resources ---

// Account, password and character for automatic login. Kept in memory only;
// nothing formats or logs it.
struct Credentials {
    std::string account_name;
    std::string password;
    std::string character_name;  // empty: none given
    friend bool operator==(const Credentials&, const Credentials&) = default;
};

inline constexpr const char* DEFAULT_AUTO_ADDR = "127.0.0.1:25000";

struct AutoLogin {
    std::optional<Credentials> credentials;  // none: automatic connection and login off
    std::string addr = DEFAULT_AUTO_ADDR;
    std::string body;
    std::string hair;
    std::string brows;
    std::string beard;
    std::array<float, 3> skin{1.0f, 1.0f, 1.0f};
    std::array<float, 3> hair_color{1.0f, 1.0f, 1.0f};
    // Once-flags: set when the request went out, never reset during the run.
    bool create_sent = false;
    bool login_sent = false;
    bool char_create_sent = false;
    bool select_sent = false;
};

// Seconds of frame time after which the process ends; 0 or less is off.
struct QuitAfter {
    float secs = 0.0f;
};
// Seconds of frame time after which the one screenshot is taken; 0 or less is off.
struct ShotAfter {
    float secs = 0.0f;
};

// ------------------------------------------------------ reading switches ---

// Account name, ":", password, optionally ":" and a character name (which may
// hold further colons). Nothing is trimmed. None without a colon or with an
// empty account name.
std::optional<Credentials> parse_credentials(std::string_view value);

// Applies "key=value;..." look entries to `into` (body, hair, brows, beard,
// skin, hair_color); later entries win, unknown keys and malformed colour
// lists are ignored.
void parse_autolook(std::string_view value, AutoLogin& into);

// The raw value read as seconds; unset or not a number gives 0 (off).
float seconds_or_off(const std::optional<std::string>& value);

// The camera zoom a value asks for, clamped to [0.2, 1.8]; none when unset or
// not a number.
std::optional<float> zoom_from(const std::optional<std::string>& value);

// AutoLogin from PELMORA_AUTOLOGIN, PELMORA_ADDR and PELMORA_AUTOLOOK.
AutoLogin auto_login_from(const EnvLookup& env);

// ------------------------------------------------------ one-shot actions ---

// The information screen's level for PELMORA_INFO's n: 1 to 20.
std::uint32_t info_level(std::uint32_t n);

// PELMORA_TUNE's slot: the value with a lower-case ASCII first letter raised,
// looked up as an exact slot key.
std::optional<equipment::EquipSlot> tune_slot(std::string_view value);

// Sets the HUD window flags PELMORA_OPEN lists ("inventory", "player",
// "skills", "admin"; pieces trimmed, compared exactly). Clears nothing. The
// administrator window opens only for an administrator account.
void open_windows(std::string_view value, hud::HudFlags& hud, bool is_admin);

// The ability whose display name matches `piece` once both are lower-cased
// and stripped of spaces; searched in ability order.
std::optional<proto::AbilityId> ability_by_name(std::string_view piece);

// PELMORA_BAR: the first five pieces fill the slots in order; an empty piece
// keeps its slot, a name that matches nothing empties it.
std::array<std::uint8_t, 5> fill_bar(std::string_view value, std::array<std::uint8_t, 5> slots);

// PELMORA_FAKECD: every ability on the bar gets a cooldown ending `secs`
// after `now`. A negative, infinite or NaN duration, or one that the clock
// cannot represent from `now`, sets nothing. Returns whether it set any.
bool fake_cooldowns(float secs, const std::array<std::uint8_t, 5>& slots, PlayerData& player, Clock::time_point now);

// ---------------------------------------------------------- armour tweaks ---

struct ArmorTweakEntry {
    std::string stem;
    world::ArmorTweak tweak;
};

// "stem:v1,...,v10;..." in order; empty entries and entries without ":" are
// skipped; missing or unreadable values take the identity's.
std::vector<ArmorTweakEntry> parse_armor_tweaks(std::string_view value);

// Writes each entry into `held` unless an equal tweak is already there (so a
// NaN value is written every time); returns whether anything was written.
bool hold_tweaks(world::ArmorTweaks& held, const std::vector<ArmorTweakEntry>& entries);

// The tweaks into the world's ArmorTweaks, marked changed only when an entry
// was written; nothing without the resource.
void hold_armor_tweaks(engine::World& world, const std::vector<ArmorTweakEntry>& entries);

// Every frame while PELMORA_ARMOR_TWEAK is set: holds its tweaks in
// ArmorTweaks, so edits elsewhere cannot undo them. The game's developer
// plugin and the model viewer both register it as "dev::armor_tweak_env".
class ArmorTweakEnv {
public:
    ArmorTweakEnv();  // the real environment and hold_armor_tweaks
    ArmorTweakEnv(EnvLookup env, std::function<void(engine::World&, const std::vector<ArmorTweakEntry>&)> hold);
    void operator()(engine::World& world) const;

private:
    EnvLookup env_;
    std::function<void(engine::World&, const std::vector<ArmorTweakEntry>&)> hold_;
};
void armor_tweak_env(engine::World& world);

// A world entity as the fake cast and projectiles see it.
struct ServerEntity {
    enum class Kind : std::uint8_t { Player, Mob, Npc };
    Kind kind = Kind::Player;
    std::string id;  // player key, monster number in decimal, or NPC id
    glm::vec3 translation{0.0f};
};

// The fake "Smite" projectile: from the own key to the monster or NPC nearest
// to the own character (the first one when the own character is missing);
// none without monsters and NPCs.
std::optional<FxEvent::CastRelease> fake_projectile(const std::vector<ServerEntity>& entities,
                                                    const std::string& own_key);

// The neighbours that the one-shot actions act on but that belong to other
// modules. Each hook that is missing does nothing (and reads as "not there").
struct DevHooks {
    // Puts the information screen on the Classes tab with "Warrior" picked at
    // `level`; false when the information screen does not exist.
    std::function<bool(engine::World&, std::uint32_t level)> open_info;
    // Selects the Tune window's armour tab of `slot`.
    std::function<void(engine::World&, equipment::EquipSlot slot)> select_tune_tab;
    std::function<bool(engine::World&)> char_view_active;
    std::function<void(engine::World&)> char_view_enter;
    std::function<void(engine::World&)> char_view_tpose;
    // Replaces the camera's start zoom.
    std::function<void(engine::World&, float)> set_zoom;
    // Entities with a server identity and their world translation, in spawn order.
    std::function<std::vector<ServerEntity>(engine::World&)> server_entities;
    // Whether the world holds the character of this player key (its
    // EntityId::Player), with or without a transform yet.
    std::function<bool(engine::World&, const std::string& key)> player_present;
    // Holds the armour tweaks of PELMORA_ARMOR_TWEAK.
    std::function<void(engine::World&, const std::vector<ArmorTweakEntry>&)> hold_armor_tweaks;
    // Sends the action bar to the server.
    std::function<void(engine::World&, const std::array<std::uint8_t, 5>&)> push_actionbar;
};

// The hooks wired to the modules that exist in this build.
DevHooks default_hooks();

// ----------------------------------------------------------- auto-login ---

// The connection as auto-login sees it.
struct LoginConnection {
    bool connected = false;
    std::function<bool(const proto::ClientMessage&)> send;
};

// One frame of the auto-login state machine for the current state.
void auto_login_step(AutoLogin& auto_login, const LoginConnection& connection, Session& session, AppState current,
                     engine::NextState<AppState>& next);

// ------------------------------------------------- timed quit and shot ---

// Frame time accumulated against a threshold; idle while the threshold is 0
// or less. `tick` returns true in the frame in which it is reached.
class FrameTimer {
public:
    bool tick(float threshold, float frame_secs);
    float elapsed() const { return elapsed_; }

private:
    float elapsed_ = 0.0f;
};

// Flushes every logger and the standard streams, then ends the process at
// once with `code`: no exit systems, no teardown, no logout.
[[noreturn]] void exit_now(int code);

inline constexpr const char* SHOT_FILE = "shot.png";

// ---------------------------------------------------- per-system timing ---

// What one system cost since the table was last taken: its run and the
// application of its commands each count once.
struct SystemTime {
    std::string name;  // the system's full name
    double secs = 0.0;
    std::uint64_t count = 0;
    friend bool operator==(const SystemTime&, const SystemTime&) = default;
};

// Per-system totals, filled from span callbacks on any thread. One lock
// guards the table; it is held for one lookup, or for handing the whole
// table over, never while anything is measured, sorted or written.
class SystemTimes {
public:
    void add(std::string_view name, double secs);
    // Every entry in the order first recorded, leaving the table empty.
    std::vector<SystemTime> take();

private:
    // A span's name points into its system's own name, which stays put, so
    // the text's address finds the entry without hashing the text; a slot is
    // used only when its entry holds the same text, so a stale or shared
    // address just falls through to the map.
    struct Recent {
        const char* data = nullptr;
        std::size_t index = 0;
    };
    static constexpr std::size_t RECENT_SLOTS = 512;

    std::mutex mutex_;
    std::vector<SystemTime> entries_;
    std::unordered_map<std::string, std::size_t, engine::StringHash, std::equal_to<>> index_;
    std::array<Recent, RECENT_SLOTS> recent_{};
};

// The process-wide table that the timing layer fills and the profile dump
// empties. It lives until the process ends.
SystemTimes& system_times();

// Adds every system span (a run, or the application of its commands) to a
// table under the system's name.
class SysTimeLayer final : public engine::SpanObserver {
public:
    explicit SysTimeLayer(SystemTimes& times = system_times()) : times_(times) {}
    void on_span(const engine::Span& span) override;

private:
    SystemTimes& times_;
};

// The per-system timing layer that rides on the crash log's layer: a
// SysTimeLayer while PELMORA_PROFILE is set and PELMORA_SYS_TIMING is not
// exactly "0"; nullptr otherwise. Reads `env` (the process's when empty) on
// every call.
std::shared_ptr<engine::SpanObserver> timing_layer(const EnvLookup& env = {});

// --------------------------------------------------------- profile dump ---

inline constexpr const char* PROFILE_FILE = "profile.txt";
// Seconds of frame time between two reports.
inline constexpr float PROFILE_INTERVAL = 2.0f;

// A text file written a line at a time. The first line opens it, emptying
// what an earlier run left; every line ends in "\n" alone and is flushed at
// once, because a timed quit ends the process without closing anything. A
// file that cannot be opened is not tried again and its lines go nowhere; a
// failed write loses that line only.
class ProfileFile {
public:
    explicit ProfileFile(std::filesystem::path path) : path_(std::move(path)) {}
    void write_line(std::string_view line);

private:
    std::mutex mutex_;
    std::filesystem::path path_;
    bool tried_ = false;
    std::ofstream out_;
};

// The process-wide "profile.txt" in the working directory.
ProfileFile& profile_file();

// One report line: an information log event, then a line of `file`.
void prof(std::string line, ProfileFile& file = profile_file());

// True while PELMORA_PROFILE is set; asked every frame.
bool profile_enabled(const EnvLookup& env);

// What the report's summary line counts.
struct EntityCounts {
    std::size_t all = 0;
    std::size_t cameras = 0;
    std::size_t point_lights = 0;
    std::size_t directional_lights = 0;
    std::size_t meshes = 0;
    std::size_t visible = 0;
    std::size_t texts = 0;
    std::size_t ui_nodes = 0;
    std::size_t animation_players = 0;
};
EntityCounts count_entities(engine::World& world);

// The text after the last "::" (even inside generic arguments), or the
// whole name.
std::string_view short_name(std::string_view full_name);

// Frame rate and time (the means of "fps" and "frame_time", 0 without
// measurements) and the counts.
std::string summary_line(const engine::DiagnosticsStore* store, const EntityCounts& counts);
// The 8 costliest render passes by mean, in microseconds.
std::vector<std::string> render_lines(const engine::DiagnosticsStore& store);
// The 15 costliest systems of `taken`, in milliseconds; the rest is dropped.
std::vector<std::string> system_lines(std::vector<SystemTime> taken);

// One report, each line handed to `out` as soon as it is formatted; empties
// `times`, after the summary and render lines are out.
void write_report(engine::World& world, SystemTimes& times, const std::function<void(std::string)>& out);

// ----------------------------------------------------------- test model ---

inline constexpr const char* YBOT_SCENE = "models/ybot.glb#Scene0";
inline constexpr const char* YBOT_CLIP = "models/ybot.glb#Animation0";
// From the own character, in world axes.
inline constexpr glm::vec3 YBOT_OFFSET{1.4f, 0.0f, -0.4f};

// Whether the test model has been placed; never reset during the run.
struct YBotState {
    bool spawned = false;
};
// On the test model's root.
struct YBotTest {};
// On the same root once its clip plays.
struct YBotWired {};

// ----------------------------------------------------------- the plugin ---

struct DevPlugin {
    EnvLookup env;                           // engine::env_var when empty
    std::optional<DevHooks> hooks;           // default_hooks() when none
    std::function<Clock::time_point()> now;  // the steady clock when empty
    std::function<void(int)> exit;           // exit_now when empty
    std::shared_ptr<SystemTimes> times;      // system_times() when null
    std::shared_ptr<ProfileFile> profile;    // profile_file() when null

    void build(engine::App& app) const;
};

}  // namespace dev
