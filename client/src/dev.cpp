/*
 * Turns PELMORA_* environment switches into developer behaviour: automatic login, one-shot game
 * actions, fake casts and projectiles, profiling reports, a timed quit and screenshot, a test
 * model and held armour tweaks. DevPlugin::build picks the lookup, hooks and clock, stores the
 * parsed switches as resources and registers the systems, which lean on the plain parsing and step
 * functions defined before them. SysTimeLayer adds span durations to a SystemTimes table until the
 * profile dump takes them. The sent flags in AutoLogin carry login progress from one frame to the
 * next.
 */
#include "dev.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <utility>

#include <fmt/format.h>
#include <spdlog/spdlog.h>
#include <glm/geometric.hpp>

#include "abilities.hpp"
#include "engine/anim/player.hpp"
#include "engine/asset/scene.hpp"
#include "engine/platform/env.hpp"
#include "engine/platform/parse.hpp"
#include "engine/platform/platform_plugin.hpp"
#include "engine/platform/time.hpp"
#include "engine/render/render_plugin.hpp"
#include "engine/ui/ui.hpp"
#include "net.hpp"
#include "skills.hpp"
#include "ui/hud/tuning.hpp"
#include "ui/screens/info.hpp"
#include "world/camera.hpp"
#include "world/entities.hpp"
#include "world/mod.hpp"

namespace dev {
namespace {

using engine::World;

// Splits at every `sep`; "" gives one empty piece, as does each doubled separator.
std::vector<std::string_view> split(std::string_view text, char sep) {
    // The pieces are views into `text`, which has to outlive them. A trailing separator leaves
    // `start` at the end of the text, where substr still gives an empty piece: "a," becomes "a"
    // and "".
    std::vector<std::string_view> out;
    std::size_t start = 0;
    for (;;) {
        const std::size_t at = text.find(sep, start);
        if (at == std::string_view::npos) {
            out.push_back(text.substr(start));
            return out;
        }
        out.push_back(text.substr(start, at - start));
        start = at + 1;
    }
}

std::string_view trim(std::string_view text) { return engine::trim_whitespace(text); }

// Lower-case ASCII letters, no spaces: how action-bar names are compared.
std::string bar_key(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        // Just the plain space is dropped; tabs and bytes outside A to Z pass through unchanged.
        if (c == ' ') continue;
        out.push_back((c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c);
    }
    return out;
}

// Exactly three readable numbers, or none.
std::optional<std::array<float, 3>> three_numbers(std::string_view text) {
    const std::vector<float> got = engine::parse_f32_list(text);
    if (got.size() != 3) return std::nullopt;
    return std::array<float, 3>{got[0], got[1], got[2]};
}

}  // namespace

EnvLookup process_env() {
    // The lookup keeps no values of its own: it asks env_var again at every use.
    return [](std::string_view name) { return engine::env_var(name); };
}

// ------------------------------------------------------ reading switches ---

std::optional<Credentials> parse_credentials(std::string_view value) {
    // Reads "account:password" with an optional ":character". The split is made at the first two
    // colons, so a password cannot hold a colon but a character name can: "a:b:c:d" gives account
    // "a", password "b" and character "c:d". A text without a colon, or with nothing before it,
    // gives no credentials; an empty password is accepted.
    const std::size_t first = value.find(':');
    if (first == std::string_view::npos || first == 0) return std::nullopt;
    Credentials c;
    c.account_name = std::string(value.substr(0, first));
    const std::string_view rest = value.substr(first + 1);
    const std::size_t second = rest.find(':');
    // Without a second colon `second` is npos, so substr takes the whole rest as the password and
    // the character name stays empty.
    c.password = std::string(rest.substr(0, second));
    if (second != std::string_view::npos) c.character_name = std::string(rest.substr(second + 1));
    return c;
}

// Reads "key=value" entries parted by ';'. Entries without '=' and unknown keys are skipped, and a
// later entry for the same key replaces an earlier one. What is not named keeps the value `into`
// came with, so the caller's defaults survive a partial list.
void parse_autolook(std::string_view value, AutoLogin& into) {
    for (std::string_view raw : split(value, ';')) {
        const std::string_view entry = trim(raw);
        const std::size_t eq = entry.find('=');
        if (eq == std::string_view::npos) continue;
        const std::string_view key = trim(entry.substr(0, eq));
        const std::string_view val = entry.substr(eq + 1);
        if (key == "body")
            into.body = std::string(trim(val));
        else if (key == "hair")
            into.hair = std::string(trim(val));
        else if (key == "brows")
            into.brows = std::string(trim(val));
        else if (key == "beard")
            into.beard = std::string(trim(val));
        else if (key == "skin") {
            // A colour that is not exactly three numbers leaves the one already in place.
            if (auto rgb = three_numbers(val)) into.skin = *rgb;
        } else if (key == "hair_color") {
            if (auto rgb = three_numbers(val)) into.hair_color = *rgb;
        }
    }
}

// Unset and unreadable values both become 0, which FrameTimer::tick takes as switched off.
float seconds_or_off(const std::optional<std::string>& value) {
    if (!value) return 0.0f;
    return engine::parse_f32(*value).value_or(0.0f);
}

std::optional<float> zoom_from(const std::optional<std::string>& value) {
    if (!value) return std::nullopt;
    const std::optional<float> v = engine::parse_f32(*value);
    // A NaN zoom would leave the camera without a position; keep the default.
    if (!v || std::isnan(*v)) return std::nullopt;
    // Out-of-range values are moved to the nearest bound rather than refused: 0.05 gives 0.2 and 5
    // gives 1.8.
    if (*v < 0.2f) return 0.2f;
    if (*v > 1.8f) return 1.8f;
    return *v;
}

// Credentials that cannot be parsed leave `credentials` empty, which turns off both auto_connect
// and the login steps; the address and the look are still read. Unset switches keep the defaults
// of AutoLogin.
AutoLogin auto_login_from(const EnvLookup& env) {
    AutoLogin al;
    if (auto v = env("PELMORA_AUTOLOGIN")) al.credentials = parse_credentials(*v);
    if (auto v = env("PELMORA_ADDR")) al.addr = *v;
    if (auto v = env("PELMORA_AUTOLOOK")) parse_autolook(*v, al);
    return al;
}

// ------------------------------------------------------ one-shot actions ---

std::uint32_t info_level(std::uint32_t n) {
    // Levels are held to 1 through 20: 0 gives 1 and 35 gives 20.
    if (n == 0) return 1;
    return n > 20 ? 20 : n;
}

// Raises just the first letter before the key lookup, so "head" is looked up as "Head"; the rest
// of the text is passed on as written.
std::optional<equipment::EquipSlot> tune_slot(std::string_view value) {
    std::string key(value);
    if (!key.empty() && key[0] >= 'a' && key[0] <= 'z') key[0] = static_cast<char>(key[0] - 'a' + 'A');
    return equipment::slot_from_key(key);
}

// Flags are set here and not cleared, so windows that are already open stay open. Names must match
// in lower case after trimming, unknown ones are ignored, and "admin" has an effect just for an
// admin.
void open_windows(std::string_view value, hud::HudFlags& hud, bool is_admin) {
    for (std::string_view raw : split(value, ',')) {
        const std::string_view piece = trim(raw);
        if (piece == "inventory")
            hud.inventory = true;
        else if (piece == "player")
            hud.player = true;
        else if (piece == "skills")
            hud.skills = true;
        else if (piece == "admin" && is_admin)
            hud.admin = true;
    }
}

// Both names go through bar_key, so case and spaces make no difference. If two abilities had the
// same key, the first in ALL_ABILITIES order would win.
std::optional<proto::AbilityId> ability_by_name(std::string_view piece) {
    const std::string wanted = bar_key(piece);
    for (proto::AbilityId id : abilities::ALL_ABILITIES)
        if (bar_key(skills::name(proto::SkillId::ability(id))) == wanted) return id;
    return std::nullopt;
}

// Pieces match slots by position. An empty piece keeps its slot, a name that fits no ability
// empties it, and surplus pieces are ignored. With ",x", where "x" names no ability, slot 0 stays,
// slot 1 becomes EMPTY and slots 2 to 4 stay.
std::array<std::uint8_t, 5> fill_bar(std::string_view value, std::array<std::uint8_t, 5> slots) {
    const std::vector<std::string_view> pieces = split(value, ',');
    for (std::size_t i = 0; i < slots.size() && i < pieces.size(); ++i) {
        const std::string_view piece = trim(pieces[i]);
        if (piece.empty()) continue;
        const std::optional<proto::AbilityId> id = ability_by_name(piece);
        slots[i] = id ? static_cast<std::uint8_t>(*id) : hud::actionbar::ActionbarSlots::EMPTY;
    }
    return slots;
}

// Gives every ability on the bar the same end time, `secs` after `now`. The result tells the
// caller whether a cooldown was written at all; it is false for a negative or non-finite length
// and for a bar without abilities.
bool fake_cooldowns(float secs, const std::array<std::uint8_t, 5>& slots, PlayerData& player, Clock::time_point now) {
    if (!std::isfinite(secs) || secs < 0.0f) return false;
    const std::chrono::duration<double> wanted(static_cast<double>(secs));
    // The room left on the clock is worked out in floating-point seconds and compared before the
    // cast below. Converting or adding a longer time first could overflow the clock's integer
    // ticks.
    const std::chrono::duration<double> room =
        std::chrono::duration<double>(Clock::time_point::max().time_since_epoch()) -
        std::chrono::duration<double>(now.time_since_epoch());
    if (wanted >= room) return false;
    const Clock::time_point until = now + std::chrono::duration_cast<Clock::duration>(wanted);
    bool any = false;
    for (std::uint8_t slot : slots) {
        if (const std::optional<proto::AbilityId> id = proto::from_ability_byte(slot)) {
            player.cooldowns[*id] = until;
            any = true;
        }
    }
    return any;
}

// Builds the release of a Smite from the own character at the nearest entity that is not a player.
// Gives nothing when the list holds no such entity. Each event carries projectile id 1.
std::optional<FxEvent::CastRelease> fake_projectile(const std::vector<ServerEntity>& entities,
                                                    const std::string& own_key) {
    std::optional<glm::vec3> origin;
    for (const ServerEntity& e : entities)
        if (e.kind == ServerEntity::Kind::Player && e.id == own_key) {
            origin = e.translation;
            break;
        }
    const ServerEntity* best = nullptr;
    float best_distance = 0.0f;
    for (const ServerEntity& e : entities) {
        if (e.kind == ServerEntity::Kind::Player) continue;
        // If the own character is not in the list, every candidate gets the same distance. A later
        // one must be strictly nearer to win, so the first candidate is then kept, as it is for
        // real ties.
        const float d = origin ? glm::distance(*origin, e.translation) : std::numeric_limits<float>::max();
        if (best == nullptr || d < best_distance) {
            best = &e;
            best_distance = d;
        }
    }
    if (best == nullptr) return std::nullopt;
    FxEvent::CastRelease ev;
    ev.caster_id = own_key;
    ev.target_id = best->id;
    ev.projectile_id = 1;
    ev.target_type = best->kind == ServerEntity::Kind::Mob ? proto::TargetType::Mob : proto::TargetType::Npc;
    ev.ability = proto::AbilityId::Smite;
    return ev;
}

// ---------------------------------------------------------- armour tweaks ---

std::vector<ArmorTweakEntry> parse_armor_tweaks(std::string_view value) {
    // Reads "stem:numbers" entries parted by ';', where the stem is the text before the first
    // colon. Empty entries and those without a colon are dropped; a stem with no numbers after its
    // colon is still returned, with the default values.
    std::vector<ArmorTweakEntry> out;
    for (std::string_view raw : split(value, ';')) {
        const std::string_view entry = trim(raw);
        if (entry.empty()) continue;
        const std::size_t colon = entry.find(':');
        if (colon == std::string_view::npos) continue;
        // Inflate; scale x, y, z; offset x, y, z; rotation x, y, z (degrees).
        std::array<float, 10> values{0, 1, 1, 1, 0, 0, 0, 0, 0, 0};
        // The numbers are positional, and a missing or unreadable one keeps its default, which for
        // the scales is 1 so that the piece keeps its size. "helm:0.1,x,2" gives inflate 0.1,
        // scale 1, 2, 1 and zeros for offset and rotation.
        const std::vector<std::string_view> pieces = split(entry.substr(colon + 1), ',');
        for (std::size_t i = 0; i < values.size() && i < pieces.size(); ++i)
            if (auto v = engine::parse_f32(trim(pieces[i]))) values[i] = *v;
        out.push_back(ArmorTweakEntry{std::string(entry.substr(0, colon)), world::ArmorTweak::from_values(values)});
    }
    return out;
}

// Entries equal to what is already held are skipped, and the result says whether something was
// written. hold_armor_tweaks relies on that to decide about change marking. Stems that are not in
// `entries` are left as they are.
bool hold_tweaks(world::ArmorTweaks& held, const std::vector<ArmorTweakEntry>& entries) {
    bool wrote = false;
    for (const ArmorTweakEntry& e : entries) {
        auto it = held.tweaks.find(e.stem);
        if (it != held.tweaks.end() && it->second == e.tweak) continue;
        held.tweaks.insert_or_assign(e.stem, e.tweak);
        wrote = true;
    }
    return wrote;
}

// Compares and writes through the bypass, which does not mark the resource, then touches get_mut
// to mark it by hand. Does nothing while the ArmorTweaks resource is absent.
void hold_armor_tweaks(World& world, const std::vector<ArmorTweakEntry>& entries) {
    auto tweaks = world.get_resource_mut<world::ArmorTweaks>();
    if (!tweaks) return;
    // Marked only when an entry was written, so readers see real edits.
    if (hold_tweaks(tweaks.bypass_change_detection(), entries)) (void)tweaks.get_mut();
}

ArmorTweakEnv::ArmorTweakEnv()
    : ArmorTweakEnv([](std::string_view name) { return engine::env_var(name); }, hold_armor_tweaks) {}

ArmorTweakEnv::ArmorTweakEnv(EnvLookup env, std::function<void(World&, const std::vector<ArmorTweakEntry>&)> hold)
    : env_(std::move(env)), hold_(std::move(hold)) {}

// Reads and parses the switch on every run instead of once. With the default hold function, a
// change made elsewhere to a listed stem is therefore put back on the next run. An empty lookup or
// hold function returns early, because calling an empty std::function would throw.
void ArmorTweakEnv::operator()(World& world) const {
    if (!env_ || !hold_) return;
    const std::optional<std::string> v = env_("PELMORA_ARMOR_TWEAK");
    if (v) hold_(world, parse_armor_tweaks(*v));
}

// The static is built on the first call and reused by later ones.
void armor_tweak_env(World& world) {
    static const ArmorTweakEnv real;
    real(world);
}

// ----------------------------------------------------------- neighbours ---

DevHooks default_hooks() {
    // These lambdas connect the developer actions to the other modules. Those that read or edit a
    // resource look it up when called and do nothing, or report false, if it is absent, so a world
    // without that module still runs.
    DevHooks h;
    // The Tune window's tabs join here as its module arrives; until then that
    // action stays idle and the switch is still read.
    h.open_info = [](World& w, std::uint32_t level) {
        auto state = w.get_resource_mut<info::InfoState>();
        if (!state) return false;
        state->tab = info::TAB_CLASSES;
        state->pick = info::InfoPick::class_("Warrior");
        state->level = static_cast<std::int32_t>(info_level(level));
        return true;
    };
    h.char_view_active = [](World& w) {
        const auto* view = w.get_resource<world::camera::CharView>();
        return view != nullptr && view->active;
    };
    h.char_view_enter = [](World& w) {
        if (auto view = w.get_resource_mut<world::camera::CharView>()) view.get_mut().enter();
    };
    h.char_view_tpose = [](World& w) {
        if (auto view = w.get_resource_mut<world::camera::CharView>()) view.get_mut().tpose = true;
    };
    h.set_zoom = [](World& w, float zoom) { w.insert_resource(world::camera::CameraZoom{zoom}); };
    h.server_entities = [](World& w) {
        std::vector<ServerEntity> out;
        // An entity needs both an id and a GlobalTransform to be listed, since fake_projectile
        // measures distances. The player_present hook asks for the id alone and so can find an
        // entity that is not in this list yet.
        for (auto [id, gt] : w.query<const world::EntityId&, const engine::GlobalTransform&>()) {
            ServerEntity l;
            l.translation = gt.translation();
            if (const auto* p = std::get_if<world::EntityId::Player>(&id.value)) {
                l.kind = ServerEntity::Kind::Player;
                l.id = p->key;
            } else if (const auto* m = std::get_if<world::EntityId::Mob>(&id.value)) {
                l.kind = ServerEntity::Kind::Mob;
                // Mob ids are numbers; they are written as decimal text so that all kinds share
                // one string id.
                l.id = std::to_string(m->id);
            } else if (const auto* n = std::get_if<world::EntityId::Npc>(&id.value)) {
                l.kind = ServerEntity::Kind::Npc;
                l.id = n->id;
            } else {
                continue;
            }
            out.push_back(std::move(l));
        }
        return out;
    };
    h.player_present = [](World& w, const std::string& key) {
        for (const world::EntityId& id : w.query<const world::EntityId&>()) {
            const auto* p = std::get_if<world::EntityId::Player>(&id.value);
            if (p != nullptr && p->key == key) return true;
        }
        return false;
    };
    h.hold_armor_tweaks = hold_armor_tweaks;
    h.select_tune_tab = [](World& w, equipment::EquipSlot slot) {
        // `built` is carried over from the present state, so the selected tab is the one thing
        // that changes.
        if (auto tune = w.get_resource_mut<hud::tuning::TuneState>())
            tune.set_if_neq(hud::tuning::TuneState{tune.get().built, hud::tuning::TuneTab::armor(slot)});
    };
    h.push_actionbar = [](World& w, const std::array<std::uint8_t, 5>& slots) {
        if (auto net = w.get_resource_mut<net::NetClient>()) hud::actionbar::push_actionbar(net.get_mut(), slots);
    };
    return h;
}

// ----------------------------------------------------------- auto-login ---

void auto_login_step(AutoLogin& al, const LoginConnection& connection, Session& session, AppState current,
                     engine::NextState<AppState>& next) {
    // Called once a frame, and does whichever steps are due: create the account, log in, then
    // select or create a character. Each sent flag takes the result of its send, so a refused
    // message is tried again on a later call and an accepted one is not repeated. Without
    // credentials nothing happens.
    if (!al.credentials) return;
    const Credentials& c = *al.credentials;
    auto send = [&](proto::ClientMessage msg) { return connection.send ? connection.send(msg) : false; };

    switch (current) {
        case AppState::Intro:
            next.set(AppState::JoinServer);
            break;
        case AppState::JoinServer:
            if (connection.connected) next.set(AppState::Login);
            break;
        case AppState::Login:
            // An account creation goes out before the login on every run, whether or not the
            // account exists. Nothing here waits for the answer: the login needs just the flag.
            if (!al.create_sent && connection.connected)
                al.create_sent = send(proto::client::CreateAccount{c.account_name, c.password});
            break;
        default:
            break;
    }

    // Standing after the switch and not inside the Login case, this can send the login in the same
    // call as the account creation. It can also still send it if the state has moved on in the
    // meantime.
    if (!al.login_sent && al.create_sent && connection.connected) {
        session.account = c.account_name;
        al.login_sent = send(proto::client::Login{c.account_name, c.password});
    }

    if (current != AppState::Characters || !al.login_sent) return;
    std::string wanted = c.character_name;
    // Without a name in the credentials, the first listed character is taken; if there is none,
    // one called "Prof" is created.
    if (wanted.empty()) wanted = session.characters.empty() ? std::string("Prof") : session.characters.front().name;
    std::optional<std::size_t> row;
    for (std::size_t i = 0; i < session.characters.size(); ++i)
        if (session.characters[i].name == wanted) {
            row = i;
            break;
        }
    if (row) {
        if (al.select_sent) return;
        // The session gets the name and the row before the request is sent; a refused send writes
        // the same values again on the next try.
        session.character = wanted;
        session.selected = *row;
        al.select_sent = send(proto::client::SelectCharacter{wanted});
        return;
    }
    // After the creation request later calls stop here until the new character shows up in the
    // list, and then the branch above selects it. A full character list stops the creation as
    // well.
    if (al.char_create_sent || session.characters.size() >= session.max_characters) return;
    proto::CharLook look{al.body, al.hair, al.brows, al.beard, al.skin, al.hair_color};
    al.char_create_sent = send(proto::client::CreateCharacter{wanted, "Warrior", std::move(look)});
}

// ------------------------------------------------- timed quit and shot ---

bool FrameTimer::tick(float threshold, float frame_secs) {
    // Written as "not greater" so that a NaN threshold is off too, like zero and negative ones; no
    // time is added while off. Once the threshold is reached, every later call with it is true as
    // well, so a caller that wants a single shot keeps its own flag.
    if (!(threshold > 0.0f)) return false;
    elapsed_ += frame_secs;
    return elapsed_ >= threshold;
}

void exit_now(int code) {
    // std::_Exit runs no destructors or exit handlers and need not flush open streams, so buffered
    // output would be lost without these steps. The loggers go first because what they flush may
    // land in the streams flushed after them.
    spdlog::apply_all([](const std::shared_ptr<spdlog::logger>& logger) { logger->flush(); });
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    std::_Exit(code);
}

// ---------------------------------------------------- per-system timing ---

namespace {

// Hashes the address of a name, not its text. `slots` must be a power of two, since the mask
// stands in for a modulo. For address 0x12340 and 64 slots: 0x1234 xor 0x9 is 0x123D, and the low
// six bits give slot 61.
std::size_t recent_slot(const char* data, std::size_t slots) {
    const auto bits = reinterpret_cast<std::uintptr_t>(data);
    return static_cast<std::size_t>((bits >> 4) ^ (bits >> 13)) & (slots - 1);
}

}  // namespace

// Adds one run to the entry of `name`, creating the entry on first sight. The lock covers the
// entries, the index and the recent slots together, because the latter two hold positions in the
// entries.
void SystemTimes::add(std::string_view name, double secs) {
    const std::lock_guard<std::mutex> lock(mutex_);
    Recent& slot = recent_[recent_slot(name.data(), RECENT_SLOTS)];
    std::size_t at = slot.index;
    // The recent slot saves the index lookup when the same name pointer comes again. The pointer
    // alone is not enough, as other text may later sit at that address, so the bounds and the
    // entry's name are checked too.
    if (slot.data != name.data() || at >= entries_.size() || entries_[at].name != name) {
        if (auto it = index_.find(name); it != index_.end()) {
            at = it->second;
        } else {
            // Taken before the push, the old size is the position the new entry will get.
            at = entries_.size();
            index_.emplace(std::string(name), at);
            entries_.push_back(SystemTime{std::string(name), 0.0, 0});
        }
        // Two names that share a slot push each other out; that costs an extra index lookup but
        // cannot add time to the wrong entry.
        slot = Recent{name.data(), at};
    }
    SystemTime& entry = entries_[at];
    entry.secs += secs;
    ++entry.count;
}

// Hands over what was gathered and starts again from nothing, so each caller gets the times since
// the previous take.
std::vector<SystemTime> SystemTimes::take() {
    std::vector<SystemTime> taken;
    // Declared outside the locked block, so the old index is freed after the lock is released and
    // does not hold up threads in add.
    decltype(index_) dropped;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        taken.swap(entries_);
        dropped.swap(index_);
        // The slots hold positions in the vector just given away, so they are cleared under the
        // same lock.
        recent_.fill(Recent{});
    }
    return taken;
}

SystemTimes& system_times() {
    // Never destroyed: spans may still end while the process winds down.
    static SystemTimes* const times = new SystemTimes;
    return *times;
}

void SysTimeLayer::on_span(const engine::Span& span) {
    times_.add(span.name, std::chrono::duration<double>(span.end - span.start).count());
}

std::shared_ptr<engine::SpanObserver> timing_layer(const EnvLookup& env) {
    // The reference keeps the chosen lookup alive to the end of the function. The result is null
    // when PELMORA_PROFILE is unset or PELMORA_SYS_TIMING is exactly "0"; the second case leaves
    // the profile reports on but without per-system times.
    const EnvLookup& lookup = env ? env : process_env();
    if (!lookup("PELMORA_PROFILE")) return nullptr;
    if (lookup("PELMORA_SYS_TIMING") == std::optional<std::string>("0")) return nullptr;
    return std::make_shared<SysTimeLayer>();
}

// --------------------------------------------------------- profile dump ---

void ProfileFile::write_line(std::string_view line) {
    // The file is opened, and an older one emptied, at the first line, so a run that writes no
    // line leaves an earlier file alone. `tried_` is set before the attempt: after a failed open,
    // lines are dropped without trying again.
    const std::lock_guard<std::mutex> lock(mutex_);
    if (!tried_) {
        tried_ = true;
        // Binary: a line ends in "\n" alone on every platform.
        out_.open(path_, std::ios::out | std::ios::trunc | std::ios::binary);
    }
    if (!out_.is_open()) return;
    out_.write(line.data(), static_cast<std::streamsize>(line.size()));
    out_.put('\n');
    out_.flush();
    out_.clear();  // a failed write loses its line, not the ones after it
}

ProfileFile& profile_file() {
    // Like system_times, this object is not destroyed at exit; write_line flushes after each line,
    // so no text waits for a destructor.
    static ProfileFile* const file = new ProfileFile(PROFILE_FILE);
    return *file;
}

void prof(std::string line, ProfileFile& file) {
    // The line is passed as an argument to "{}", so braces inside it are not read as format
    // fields. The file gets the line even when the info level is off.
    if (spdlog::should_log(spdlog::level::info)) spdlog::info("{}", line);
    file.write_line(line);
}

// Presence is what counts here, not the value: PELMORA_PROFILE=0 turns profiling on too.
bool profile_enabled(const EnvLookup& env) { return env("PELMORA_PROFILE").has_value(); }

EntityCounts count_entities(World& w) {
    EntityCounts c;
    // Each figure comes from its own query. One entity can count in several of them, so the parts
    // need not add up to `all`.
    c.all = w.entity_count();
    c.cameras = w.query<engine::Entity>(engine::With<engine::Camera>{}).count();
    c.point_lights = w.query<engine::Entity>(engine::With<engine::PointLight>{}).count();
    c.directional_lights = w.query<engine::Entity>(engine::With<engine::DirectionalLight>{}).count();
    c.meshes = w.query<engine::Entity>(engine::With<engine::Mesh3d>{}).count();
    // Having the component is not enough here; the flag inside it has to be read for each entity.
    for (const engine::InheritedVisibility& v : w.query<const engine::InheritedVisibility&>())
        if (v.visible) ++c.visible;
    c.texts = w.query<engine::Entity>(engine::With<engine::ui::Text>{}).count();
    c.ui_nodes = w.query<engine::Entity>(engine::With<engine::ui::Node>{}).count();
    c.animation_players = w.query<engine::Entity>(engine::With<engine::AnimationPlayer>{}).count();
    return c;
}

std::string_view short_name(std::string_view full_name) {
    // Cuts after the last "::", so "dev::profile_dump" gives "profile_dump"; a name without one
    // stays whole.
    const std::size_t at = full_name.rfind("::");
    return at == std::string_view::npos ? full_name : full_name.substr(at + 2);
}

std::string summary_line(const engine::DiagnosticsStore* store, const EntityCounts& n) {
    // A missing store, diagnostic or average reads as 0, so the summary line keeps the same fields
    // in every case.
    auto mean = [store](const char* path) {
        const engine::Diagnostic* d = store != nullptr ? store->get(path) : nullptr;
        return d != nullptr ? d->average().value_or(0.0) : 0.0;
    };
    return fmt::format(
        "[profile] {:.0f} fps {:.2f} ms | ents {} cam {} pl {} dl {} mesh {} vis {} text {} uinode {} anim {}",
        mean(engine::FrameTimeDiagnosticsPlugin::FPS), mean(engine::FrameTimeDiagnosticsPlugin::FRAME_TIME), n.all,
        n.cameras, n.point_lights, n.directional_lights, n.meshes, n.visible, n.texts, n.ui_nodes, n.animation_players);
}

std::vector<std::string> render_lines(const engine::DiagnosticsStore& store) {
    constexpr std::size_t MAX_LINES = 8;
    struct Pass {
        const std::string* path;
        double ms;
    };
    // Each Pass points at a path owned by the store, so the store must not change until the lines
    // are formatted. Diagnostics without an average yet are left out, and equal times keep the
    // store's order.
    std::vector<Pass> passes;
    for (const engine::Diagnostic& d : store.diagnostics()) {
        const std::string& path = d.path();
        if (!path.ends_with("/elapsed_cpu") && !path.ends_with("/elapsed_gpu")) continue;
        if (const std::optional<double> ms = d.average()) passes.push_back({&path, *ms});
    }
    std::stable_sort(passes.begin(), passes.end(), [](const Pass& a, const Pass& b) { return a.ms > b.ms; });
    if (passes.size() > MAX_LINES) passes.resize(MAX_LINES);
    std::vector<std::string> out;
    out.reserve(passes.size());
    // Averages are treated as milliseconds and printed as microseconds: 0.25 becomes 250 us.
    for (const Pass& p : passes) out.push_back(fmt::format("[profile]   {:10.0f} us  {}", p.ms * 1000.0, *p.path));
    return out;
}

std::vector<std::string> system_lines(std::vector<SystemTime> taken) {
    constexpr std::size_t MAX_LINES = 15;
    // Sorted by total time, not time per run, so a cheap system that runs often can lead the list.
    // 0.02 seconds over 10 runs prints as 20.0 ms total and 10x. `taken` is a by-value parameter,
    // so sorting and cutting it here does not touch the caller's list.
    std::stable_sort(taken.begin(), taken.end(),
                     [](const SystemTime& a, const SystemTime& b) { return a.secs > b.secs; });
    if (taken.size() > MAX_LINES) taken.resize(MAX_LINES);
    std::vector<std::string> out;
    out.reserve(taken.size());
    for (const SystemTime& t : taken)
        out.push_back(
            fmt::format("[profile]   {:7.1f} ms total {:4}x {}", t.secs * 1000.0, t.count, short_name(t.name)));
    return out;
}

void write_report(World& w, SystemTimes& times, const std::function<void(std::string)>& out) {
    // Without a store the summary is still written, with zero frame figures, and the render lines
    // are left out. Taking the system times empties the table, so the next report starts from
    // zero.
    const engine::DiagnosticsStore* store = w.get_resource<engine::DiagnosticsStore>();
    out(summary_line(store, count_entities(w)));
    if (store != nullptr)
        for (std::string& line : render_lines(*store)) out(std::move(line));
    for (std::string& line : system_lines(times.take())) out(std::move(line));
}

// ----------------------------------------------------------- the systems ---

namespace {

float frame_secs(const World& w) {
    // Without a Time resource the step is 0, so the timers fed from it stand still.
    const engine::Time* t = w.get_resource<engine::Time>();
    return t ? t->delta_secs() : 0.0f;
}

AppState current_state(const World& w) { return w.resource<engine::State<AppState>>().get(); }

// The one-shot developer actions, the fake cast and projectiles, then the
// auto-login state machine, in one system so that the information-screen
// action can hold auto-login back in its frame.
class AutoLoginSystem {
public:
    AutoLoginSystem(EnvLookup env, DevHooks hooks, std::function<Clock::time_point()> now)
        : env_(std::move(env)), hooks_(std::move(hooks)), now_(std::move(now)) {}

    void operator()(World& w) {
        const AppState s = current_state(w);
        // A true result ends the frame here. In the Intro state auto_login_step would otherwise
        // ask for JoinServer and replace the Info state just requested.
        if (!actions_done_ && one_shot_actions(w, s)) return;
        fake_cast(w, s);
        fake_projectile_step(w, s);
        auto al = w.get_resource_mut<AutoLogin>();
        if (!al || !al.get().credentials) return;
        auto net = w.get_resource_mut<net::NetClient>();
        LoginConnection connection;
        connection.connected = net && net.get().connected;
        // Captures `net` by reference, so the connection must not be kept beyond this call.
        connection.send = [&net](const proto::ClientMessage& m) { return net && net.get_mut().send(m); };
        // Session is marked changed only when auto-login wrote to it.
        auto session = w.get_resource_mut<Session>();
        if (!session) return;
        Session& sess = session.bypass_change_detection();
        // The session is written through the bypass, so these copies are what shows afterwards
        // whether it changed. They cover the three fields auto_login_step writes; a further field
        // written there has to be compared here too.
        const std::string account = sess.account, character = sess.character;
        const std::size_t selected = sess.selected;
        auto_login_step(al.get_mut(), connection, sess, s, w.resource_mut<engine::NextState<AppState>>());
        if (sess.account != account || sess.character != character || sess.selected != selected)
            (void)session.get_mut();
    }

private:
    // True when the run ends here (the information screen was asked for).
    bool one_shot_actions(World& w, AppState s) {
        // Acts in the Intro state alone. A value that is not a whole number is ignored, and the
        // auto-login then goes on as usual.
        if (auto v = env_("PELMORA_INFO")) {
            const std::optional<std::uint32_t> n = engine::parse_u32(*v);
            if (n && s == AppState::Intro) {
                if (hooks_.open_info && hooks_.open_info(w, info_level(*n))) actions_done_ = true;
                w.resource_mut<engine::NextState<AppState>>().set(AppState::Info);
                return true;
            }
        }
        // The actions below wait for the Game state; until then they are looked at again every
        // frame.
        if (s != AppState::Game) return false;

        const std::optional<std::string> tune = env_("PELMORA_TUNE");
        const std::optional<std::string> open = env_("PELMORA_OPEN");
        if (tune || open) {
            if (auto hud = w.get_resource_mut<hud::HudFlags>()) {
                hud::HudFlags flags = hud.get();
                if (tune) flags.tune = true;
                // With no session the player counts as not an admin, so "admin" in the list opens
                // nothing.
                const Session* session = w.get_resource<Session>();
                if (open) open_windows(*open, flags, session != nullptr && session->is_admin);
                hud.set_if_neq(flags);
            }
            // Setting PELMORA_TUNE to anything raises the flag above; the tab changes just when
            // the value names a slot.
            if (tune && hooks_.select_tune_tab)
                if (auto slot = tune_slot(*tune)) hooks_.select_tune_tab(w, *slot);
        }
        // The character view and the T-pose do not set `done`. Used without the other switches,
        // they are applied again on every Game frame, and the active check keeps `enter` from
        // being called while the view is already on.
        if (env_("PELMORA_CHARVIEW") && hooks_.char_view_enter) {
            const bool active = hooks_.char_view_active && hooks_.char_view_active(w);
            if (!active) hooks_.char_view_enter(w);
        }
        if (env_("PELMORA_TPOSE") && hooks_.char_view_tpose) hooks_.char_view_tpose(w);

        bool done = tune || open;
        // Stays empty without an ActionbarSlots resource. PELMORA_BAR then waits for a later
        // frame, as it does not count as done.
        std::optional<std::array<std::uint8_t, 5>> slots;
        if (auto bar = w.get_resource_mut<hud::actionbar::ActionbarSlots>()) {
            slots = bar.get().slots;
            if (auto v = env_("PELMORA_BAR")) {
                slots = fill_bar(*v, *slots);
                bar.get_mut().slots = *slots;
                if (hooks_.push_actionbar) hooks_.push_actionbar(w, *slots);
                done = true;
            }
        }
        // Comes after PELMORA_BAR on purpose of order: with both set, the cooldowns fall on the
        // abilities just placed on the bar.
        if (auto v = env_("PELMORA_FAKECD")) {
            const std::optional<float> secs = engine::parse_f32(*v);
            auto player = w.get_resource_mut<PlayerData>();
            if (secs && slots && player) {
                // Edited as a copy, so the player data is written back, and marked changed, just
                // when a cooldown was set.
                PlayerData copy = player.get();
                if (fake_cooldowns(*secs, *slots, copy, now_())) player.get_mut() = std::move(copy);
            }
            // Counts as done even for an unreadable number, so the switch is not tried again each
            // frame.
            done = true;
        }
        if (done) actions_done_ = true;
        return false;
    }

    // Fakes one cast of Smite per run. It fills the own cast progress and also sends a CastStart
    // message, which goes out even if the CastProgress resource is missing. An unreadable length
    // becomes 2 seconds.
    void fake_cast(World& w, AppState s) {
        if (s != AppState::Game || cast_done_) return;
        const std::optional<std::string> v = env_("PELMORA_FAKECAST");
        if (!v) return;
        const float secs = engine::parse_f32(*v).value_or(2.0f);
        const std::string key = w.resource<Session>().char_key();
        // The own character by its key alone: one just synced counts before
        // its transform has been propagated.
        if (!hooks_.player_present || !hooks_.player_present(w, key)) return;  // tried again next frame
        cast_done_ = true;
        if (auto cast = w.get_resource_mut<CastProgress>()) cast->set(now_(), proto::AbilityId::Smite, secs);
        w.write_message(FxEvent{FxEvent::CastStart{key, secs, proto::AbilityId::Smite}});
    }

    void fake_projectile_step(World& w, AppState s) {
        if (s != AppState::Game || !env_("PELMORA_FAKEPROJ")) return;
        // The timer starts at 0, so the first projectile is due on the first Game frame. It is
        // then set to 0.8 rather than increased by it, which drops any overshoot: with frames of
        // 0.3 seconds a projectile comes every third frame, 0.9 seconds apart. A try that finds no
        // target uses up its turn.
        timer_ -= frame_secs(w);
        if (timer_ > 0.0f) return;
        timer_ = 0.8f;
        const std::vector<ServerEntity> entities =
            hooks_.server_entities ? hooks_.server_entities(w) : std::vector<ServerEntity>{};
        if (auto ev = fake_projectile(entities, w.resource<Session>().char_key()))
            w.write_message(FxEvent{std::move(*ev)});
    }

    EnvLookup env_;
    DevHooks hooks_;
    std::function<Clock::time_point()> now_;
    bool actions_done_ = false;
    // The fake cast and projectiles.
    float timer_ = 0.0f;
    bool cast_done_ = false;
};

// Adds up frame time and writes a report every PROFILE_INTERVAL seconds of
// it; what lies beyond the interval is dropped, not carried over.
class ProfileDump {
public:
    // Both pointers are used later without a null check, so they must be set; DevPlugin::build
    // sees to that.
    ProfileDump(std::shared_ptr<SystemTimes> times, std::shared_ptr<ProfileFile> file)
        : times_(std::move(times)), file_(std::move(file)) {}

    void operator()(World& w) {
        accumulated_ += frame_secs(w);
        if (accumulated_ < PROFILE_INTERVAL) return;
        accumulated_ = 0.0f;
        write_report(w, *times_, [this](std::string line) { prof(std::move(line), *file_); });
    }

private:
    std::shared_ptr<SystemTimes> times_;
    std::shared_ptr<ProfileFile> file_;
    float accumulated_ = 0.0f;
};

// "[x, y, z]", each the shortest fixed-point text that reads back as the same float.
std::string position_text(glm::vec3 p) {
    auto number = [](float v) -> std::string {
        if (std::isnan(v)) return "NaN";
        // In fixed notation a float's shortest text stays under 64 characters, 39 digits for the
        // largest and fewer than 50 decimals for the smallest, so the result needs no error check.
        char buf[64];
        const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
        return std::string(buf, res.ptr);
    };
    return "[" + number(p.x) + ", " + number(p.y) + ", " + number(p.z) + "]";
}

// Places the test model once, at an offset from where the local player stands at that moment; it
// does not follow the player afterwards.
void ybot_test_spawn(World& w, const EnvLookup& env) {
    auto state = w.get_resource_mut<YBotState>();
    if (!state || state.get().spawned) return;
    if (!env("PELMORA_YBOT")) return;
    const auto own = w.query<const engine::Transform&>(engine::With<world::LocalPlayer>{}).single();
    if (!own) return;  // none yet (or, against the rules, several): tried again next frame
    // Set as soon as a player is found, so later frames do not spawn a second model.
    state.get_mut().spawned = true;
    const glm::vec3 at = std::get<0>(*own).translation + YBOT_OFFSET;
    auto server = w.get_resource_mut<engine::AssetServer>();
    const engine::Handle<engine::Scene> scene =
        server ? server.bypass_change_detection().load<engine::Scene>(YBOT_SCENE) : engine::Handle<engine::Scene>{};
    w.commands().spawn(YBotTest{}, engine::SceneRoot{scene}, engine::Transform::from_translation(at),
                       engine::Visibility::Inherited);
    spdlog::info("[dev] ybot test-spawn at {}", position_text(at));
}

// The first animation player below `root`: depth-first over its descendants,
// children last to first, then the root itself.
std::optional<engine::Entity> find_animation_player(const World& w, engine::Entity root) {
    std::vector<engine::Entity> stack(w.children_of(root).begin(), w.children_of(root).end());
    while (!stack.empty()) {
        const engine::Entity e = stack.back();
        stack.pop_back();
        if (w.has<engine::AnimationPlayer>(e)) return e;
        for (engine::Entity c : w.children_of(e)) stack.push_back(c);
    }
    if (w.has<engine::AnimationPlayer>(root)) return root;
    return std::nullopt;
}

// Looks on each run for test models that are not wired yet. One whose scene has not brought an
// animation player so far is not added to `found`, and is tried again on the next run.
void ybot_test_wire(World& w, const EnvLookup& env) {
    if (!env("PELMORA_YBOT")) return;
    // The pairs are gathered first and changed afterwards, so no component is added while the
    // query is being walked.
    std::vector<std::pair<engine::Entity, engine::Entity>> found;  // root, player
    for (engine::Entity root : w.query<engine::Entity>(engine::With<YBotTest>{}, engine::Without<YBotWired>{}))
        if (const std::optional<engine::Entity> player = find_animation_player(w, root))
            found.emplace_back(root, *player);
    for (const auto& [root, player] : found) {
        auto server = w.get_resource_mut<engine::AssetServer>();
        const engine::Handle<engine::AnimationClip> clip =
            server ? server.bypass_change_detection().load<engine::AnimationClip>(YBOT_CLIP)
                   : engine::Handle<engine::AnimationClip>{};
        engine::AnimationGraph graph;
        // The node index is taken before the graph is moved into its handle; the player needs it
        // below to start the clip.
        const engine::AnimationNodeIndex node = graph.add_clip(clip, 1.0f, graph.root());
        auto graphs = w.get_resource_mut<engine::Assets<engine::AnimationGraph>>();
        engine::Handle<engine::AnimationGraph> handle =
            graphs ? graphs->add(std::move(graph))
                   : engine::Handle<engine::AnimationGraph>::from_value(std::move(graph));
        w.commands().entity(player).insert(engine::AnimationGraphHandle{std::move(handle)});
        if (auto anim = w.get_mut<engine::AnimationPlayer>(player)) anim->start(node).repeat();
        // The marker takes this root out of the query above, so it is wired a single time.
        w.commands().entity(root).insert(YBotWired{});
        spdlog::info("[dev] ybot wired: player={} clip=walk", engine::to_string(player));
    }
}

// Runs at Startup alone, so a connection lost later is not opened again from here. An address
// without credentials does not connect, and a client that is already connected or connecting is
// left alone.
void auto_connect(World& w) {
    const AutoLogin* al = w.get_resource<AutoLogin>();
    if (al == nullptr || !al->credentials) return;
    auto net = w.get_resource_mut<net::NetClient>();
    if (!net || net.get().connected || net.get().connecting) return;
    // The address only: what the client logs in with stays out of the log.
    spdlog::info("[dev] auto-connecting to {}", al->addr);
    net.get_mut().connect(al->addr);
}

}  // namespace

// ----------------------------------------------------------- the plugin ---

void DevPlugin::build(engine::App& app) const {
    // Each dependency the plugin was given is used, and the real one fills in for the rest. The
    // systems capture copies, so they do not depend on the plugin object staying alive.
    const EnvLookup env_fn = env ? env : process_env();
    const DevHooks hook_set = hooks ? *hooks : default_hooks();
    const auto clock = now ? now : std::function<Clock::time_point()>([] { return Clock::now(); });
    const std::function<void(int)> exit_fn = exit ? exit : std::function<void(int)>([](int code) { exit_now(code); });
    // The process-wide table and file are never destroyed, so these hold them without owning them.
    std::shared_ptr<SystemTimes> times_to =
        times ? times : std::shared_ptr<SystemTimes>(std::shared_ptr<void>{}, &system_times());
    std::shared_ptr<ProfileFile> profile_to =
        profile ? profile : std::shared_ptr<ProfileFile>(std::shared_ptr<void>{}, &profile_file());

    // Inserted while building, so auto_connect finds the credentials when Startup runs.
    app.insert_resource(auto_login_from(env_fn));
    // What the profile dump reports of frames and render passes.
    app.add_plugins(engine::FrameTimeDiagnosticsPlugin{engine::DEFAULT_DIAGNOSTIC_HISTORY, 2.0 / 121.0},
                    engine::RenderDiagnosticsPlugin{});
    app.insert_resource(QuitAfter{seconds_or_off(env_fn("PELMORA_QUIT_AFTER"))});
    app.insert_resource(ShotAfter{seconds_or_off(env_fn("PELMORA_SCREENSHOT"))});
    // Applied straight to the world at build time, and just for a readable zoom; otherwise the
    // camera keeps its own default.
    if (const std::optional<float> zoom = zoom_from(env_fn("PELMORA_ZOOM")); zoom && hook_set.set_zoom)
        hook_set.set_zoom(app.world(), *zoom);

    app.add_systems(engine::Startup, engine::system("dev::auto_connect", auto_connect));
    app.add_systems(engine::Update, engine::system("dev::auto_login_system", AutoLoginSystem(env_fn, hook_set, clock)));
    // The run condition asks for the switch each time, and no frame time is added up while it is
    // unset.
    app.add_systems(engine::Update,
                    engine::system("dev::profile_dump", ProfileDump(std::move(times_to), std::move(profile_to)))
                        .run_if(engine::RunCondition([env_fn](World&) { return profile_enabled(env_fn); })));
    app.add_systems(engine::Update,
                    engine::system("dev::quit_after_system", [exit_fn, timer = FrameTimer{}](World& w) mutable {
                        // The timer belongs to this lambda and keeps its count between frames.
                        // With an injected exit function that returns, the call is repeated on
                        // every later frame.
                        const QuitAfter* q = w.get_resource<QuitAfter>();
                        if (q != nullptr && timer.tick(q->secs, frame_secs(w))) exit_fn(0);
                    }));
    app.add_systems(
        engine::Update,
        engine::system("dev::screenshot_system", [timer = FrameTimer{}, shot_taken = false](World& w) mutable {
            const ShotAfter* s = w.get_resource<ShotAfter>();
            if (s == nullptr || shot_taken) return;
            if (!timer.tick(s->secs, frame_secs(w))) return;
            // Needed because the timer keeps reporting true after the threshold; without it each
            // later frame would queue another screenshot.
            shot_taken = true;
            w.commands().queue([](World& world) { world.init_resource<engine::Screenshots>().save_to(SHOT_FILE); });
            spdlog::info("[dev] screenshot -> {}", SHOT_FILE);
        }));
    app.init_resource<YBotState>();
    app.add_systems(
        engine::Update,
        engine::group(engine::system("dev::ybot_test_spawn", [env_fn](World& w) { ybot_test_spawn(w, env_fn); }),
                      engine::system("dev::ybot_test_wire", [env_fn](World& w) { ybot_test_wire(w, env_fn); })));
    // Built from this plugin's lookup and hook rather than through armor_tweak_env, so an injected
    // environment applies here too. It has no run condition, because the operator returns by
    // itself when the switch is unset.
    app.add_systems(engine::Update,
                    engine::system("dev::armor_tweak_env", ArmorTweakEnv(env_fn, hook_set.hold_armor_tweaks)));
}

}  // namespace dev
