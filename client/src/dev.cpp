#include "dev.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <utility>

#include <spdlog/spdlog.h>
#include <glm/geometric.hpp>

#include "abilities.hpp"
#include "engine/platform/env.hpp"
#include "engine/platform/parse.hpp"
#include "engine/platform/time.hpp"
#include "engine/render/render_plugin.hpp"
#include "net.hpp"
#include "skills.hpp"
#include "world/camera.hpp"
#include "world/mod.hpp"

namespace dev {
namespace {

using engine::World;

// Splits at every `sep`; "" gives one empty piece, as does each doubled separator.
std::vector<std::string_view> split(std::string_view text, char sep) {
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

// ------------------------------------------------------ reading switches ---

std::optional<Credentials> parse_credentials(std::string_view value) {
    const std::size_t first = value.find(':');
    if (first == std::string_view::npos || first == 0) return std::nullopt;
    Credentials c;
    c.account_name = std::string(value.substr(0, first));
    const std::string_view rest = value.substr(first + 1);
    const std::size_t second = rest.find(':');
    c.password = std::string(rest.substr(0, second));
    if (second != std::string_view::npos) c.character_name = std::string(rest.substr(second + 1));
    return c;
}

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
            if (auto rgb = three_numbers(val)) into.skin = *rgb;
        } else if (key == "hair_color") {
            if (auto rgb = three_numbers(val)) into.hair_color = *rgb;
        }
    }
}

float seconds_or_off(const std::optional<std::string>& value) {
    if (!value) return 0.0f;
    return engine::parse_f32(*value).value_or(0.0f);
}

std::optional<float> zoom_from(const std::optional<std::string>& value) {
    if (!value) return std::nullopt;
    const std::optional<float> v = engine::parse_f32(*value);
    // A NaN zoom would leave the camera without a position; keep the default.
    if (!v || std::isnan(*v)) return std::nullopt;
    if (*v < 0.2f) return 0.2f;
    if (*v > 1.8f) return 1.8f;
    return *v;
}

AutoLogin auto_login_from(const EnvLookup& env) {
    AutoLogin al;
    if (auto v = env("PELMORA_AUTOLOGIN")) al.credentials = parse_credentials(*v);
    if (auto v = env("PELMORA_ADDR")) al.addr = *v;
    if (auto v = env("PELMORA_AUTOLOOK")) parse_autolook(*v, al);
    return al;
}

// ------------------------------------------------------ one-shot actions ---

std::uint32_t info_level(std::uint32_t n) {
    if (n == 0) return 1;
    return n > 20 ? 20 : n;
}

std::optional<equipment::EquipSlot> tune_slot(std::string_view value) {
    std::string key(value);
    if (!key.empty() && key[0] >= 'a' && key[0] <= 'z') key[0] = static_cast<char>(key[0] - 'a' + 'A');
    return equipment::slot_from_key(key);
}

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

std::optional<proto::AbilityId> ability_by_name(std::string_view piece) {
    const std::string wanted = bar_key(piece);
    for (proto::AbilityId id : abilities::ALL_ABILITIES)
        if (bar_key(skills::name(proto::SkillId::ability(id))) == wanted) return id;
    return std::nullopt;
}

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

bool fake_cooldowns(float secs, const std::array<std::uint8_t, 5>& slots, PlayerData& player, Clock::time_point now) {
    if (!std::isfinite(secs) || secs < 0.0f) return false;
    const std::chrono::duration<double> wanted(static_cast<double>(secs));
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
    std::vector<ArmorTweakEntry> out;
    for (std::string_view raw : split(value, ';')) {
        const std::string_view entry = trim(raw);
        if (entry.empty()) continue;
        const std::size_t colon = entry.find(':');
        if (colon == std::string_view::npos) continue;
        // Inflate; scale x, y, z; offset x, y, z; rotation x, y, z (degrees).
        std::array<float, 10> values{0, 1, 1, 1, 0, 0, 0, 0, 0, 0};
        const std::vector<std::string_view> pieces = split(entry.substr(colon + 1), ',');
        for (std::size_t i = 0; i < values.size() && i < pieces.size(); ++i)
            if (auto v = engine::parse_f32(trim(pieces[i]))) values[i] = *v;
        out.push_back(ArmorTweakEntry{std::string(entry.substr(0, colon)), world::ArmorTweak::from_values(values)});
    }
    return out;
}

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

// ----------------------------------------------------------- neighbours ---

DevHooks default_hooks() {
    DevHooks h;
    // The information screen and the Tune window's tabs join here as their
    // modules arrive; until then those actions stay idle and the switches are
    // still read.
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
        for (auto [id, gt] : w.query<const world::EntityId&, const engine::GlobalTransform&>()) {
            ServerEntity l;
            l.translation = gt.translation();
            if (const auto* p = std::get_if<world::EntityId::Player>(&id.value)) {
                l.kind = ServerEntity::Kind::Player;
                l.id = p->key;
            } else if (const auto* m = std::get_if<world::EntityId::Mob>(&id.value)) {
                l.kind = ServerEntity::Kind::Mob;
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
    h.hold_armor_tweaks = [](World& w, const std::vector<ArmorTweakEntry>& entries) {
        auto tweaks = w.get_resource_mut<world::ArmorTweaks>();
        if (!tweaks) return;
        // Marked only when an entry was written, so readers see real edits.
        if (hold_tweaks(tweaks.bypass_change_detection(), entries)) (void)tweaks.get_mut();
    };
    h.push_actionbar = [](World& w, const std::array<std::uint8_t, 5>& slots) {
        if (auto net = w.get_resource_mut<net::NetClient>()) hud::actionbar::push_actionbar(net.get_mut(), slots);
    };
    return h;
}

// ----------------------------------------------------------- auto-login ---

void auto_login_step(AutoLogin& al, const LoginConnection& connection, Session& session, AppState current,
                     engine::NextState<AppState>& next) {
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
            if (!al.create_sent && connection.connected)
                al.create_sent = send(proto::client::CreateAccount{c.account_name, c.password});
            break;
        default:
            break;
    }

    if (!al.login_sent && al.create_sent && connection.connected) {
        session.account = c.account_name;
        al.login_sent = send(proto::client::Login{c.account_name, c.password});
    }

    if (current != AppState::Characters || !al.login_sent) return;
    std::string wanted = c.character_name;
    if (wanted.empty()) wanted = session.characters.empty() ? std::string("Prof") : session.characters.front().name;
    std::optional<std::size_t> row;
    for (std::size_t i = 0; i < session.characters.size(); ++i)
        if (session.characters[i].name == wanted) {
            row = i;
            break;
        }
    if (row) {
        if (al.select_sent) return;
        session.character = wanted;
        session.selected = *row;
        al.select_sent = send(proto::client::SelectCharacter{wanted});
        return;
    }
    if (al.char_create_sent || session.characters.size() >= session.max_characters) return;
    proto::CharLook look{al.body, al.hair, al.brows, al.beard, al.skin, al.hair_color};
    al.char_create_sent = send(proto::client::CreateCharacter{wanted, "Warrior", std::move(look)});
}

// ------------------------------------------------- timed quit and shot ---

bool FrameTimer::tick(float threshold, float frame_secs) {
    if (!(threshold > 0.0f)) return false;
    elapsed_ += frame_secs;
    return elapsed_ >= threshold;
}

void exit_now(int code) {
    spdlog::apply_all([](const std::shared_ptr<spdlog::logger>& logger) { logger->flush(); });
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    std::_Exit(code);
}

// ----------------------------------------------------------- the systems ---

namespace {

float frame_secs(const World& w) {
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
        if (!actions_done_ && one_shot_actions(w, s)) return;
        fake_cast(w, s);
        fake_projectile_step(w, s);
        auto al = w.get_resource_mut<AutoLogin>();
        if (!al || !al.get().credentials) return;
        auto net = w.get_resource_mut<net::NetClient>();
        LoginConnection connection;
        connection.connected = net && net.get().connected;
        connection.send = [&net](const proto::ClientMessage& m) { return net && net.get_mut().send(m); };
        // Session is marked changed only when auto-login wrote to it.
        auto session = w.get_resource_mut<Session>();
        if (!session) return;
        Session& sess = session.bypass_change_detection();
        const std::string account = sess.account, character = sess.character;
        const std::size_t selected = sess.selected;
        auto_login_step(al.get_mut(), connection, sess, s, w.resource_mut<engine::NextState<AppState>>());
        if (sess.account != account || sess.character != character || sess.selected != selected)
            (void)session.get_mut();
    }

private:
    // True when the run ends here (the information screen was asked for).
    bool one_shot_actions(World& w, AppState s) {
        if (auto v = env_("PELMORA_INFO")) {
            const std::optional<std::uint32_t> n = engine::parse_u32(*v);
            if (n && s == AppState::Intro) {
                if (hooks_.open_info && hooks_.open_info(w, info_level(*n))) actions_done_ = true;
                w.resource_mut<engine::NextState<AppState>>().set(AppState::Info);
                return true;
            }
        }
        if (s != AppState::Game) return false;

        const std::optional<std::string> tune = env_("PELMORA_TUNE");
        const std::optional<std::string> open = env_("PELMORA_OPEN");
        if (tune || open) {
            if (auto hud = w.get_resource_mut<hud::HudFlags>()) {
                hud::HudFlags flags = hud.get();
                if (tune) flags.tune = true;
                const Session* session = w.get_resource<Session>();
                if (open) open_windows(*open, flags, session != nullptr && session->is_admin);
                hud.set_if_neq(flags);
            }
            if (tune && hooks_.select_tune_tab)
                if (auto slot = tune_slot(*tune)) hooks_.select_tune_tab(w, *slot);
        }
        if (env_("PELMORA_CHARVIEW") && hooks_.char_view_enter) {
            const bool active = hooks_.char_view_active && hooks_.char_view_active(w);
            if (!active) hooks_.char_view_enter(w);
        }
        if (env_("PELMORA_TPOSE") && hooks_.char_view_tpose) hooks_.char_view_tpose(w);

        bool done = tune || open;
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
        if (auto v = env_("PELMORA_FAKECD")) {
            const std::optional<float> secs = engine::parse_f32(*v);
            auto player = w.get_resource_mut<PlayerData>();
            if (secs && slots && player) {
                PlayerData copy = player.get();
                if (fake_cooldowns(*secs, *slots, copy, now_())) player.get_mut() = std::move(copy);
            }
            done = true;
        }
        if (done) actions_done_ = true;
        return false;
    }

    void fake_cast(World& w, AppState s) {
        if (s != AppState::Game || cast_done_) return;
        const std::optional<std::string> v = env_("PELMORA_FAKECAST");
        if (!v) return;
        const float secs = engine::parse_f32(*v).value_or(2.0f);
        const std::string key = w.resource<Session>().char_key();
        bool own_present = false;
        if (hooks_.server_entities)
            for (const ServerEntity& e : hooks_.server_entities(w))
                if (e.kind == ServerEntity::Kind::Player && e.id == key) {
                    own_present = true;
                    break;
                }
        if (!own_present) return;  // tried again next frame
        cast_done_ = true;
        if (auto cast = w.get_resource_mut<CastProgress>()) cast->set(now_(), proto::AbilityId::Smite, secs);
        w.write_message(FxEvent{FxEvent::CastStart{key, secs, proto::AbilityId::Smite}});
    }

    void fake_projectile_step(World& w, AppState s) {
        if (s != AppState::Game || !env_("PELMORA_FAKEPROJ")) return;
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
    const EnvLookup env_fn = env ? env : EnvLookup([](std::string_view name) { return engine::env_var(name); });
    const DevHooks hook_set = hooks ? *hooks : default_hooks();
    const auto clock = now ? now : std::function<Clock::time_point()>([] { return Clock::now(); });
    const std::function<void(int)> exit_fn = exit ? exit : std::function<void(int)>([](int code) { exit_now(code); });

    app.insert_resource(auto_login_from(env_fn));
    // The platform's frame-time and render diagnostics are added here once the
    // engine has a diagnostics store.
    app.insert_resource(QuitAfter{seconds_or_off(env_fn("PELMORA_QUIT_AFTER"))});
    app.insert_resource(ShotAfter{seconds_or_off(env_fn("PELMORA_SCREENSHOT"))});
    if (const std::optional<float> zoom = zoom_from(env_fn("PELMORA_ZOOM")); zoom && hook_set.set_zoom)
        hook_set.set_zoom(app.world(), *zoom);

    // An empty run named "probe_span": the first entry a timing layer should see.
    app.add_systems(engine::Startup, engine::system("probe_span", [](World&) {}),
                    engine::system("dev::auto_connect", auto_connect));
    app.add_systems(engine::Update, engine::system("dev::auto_login_system", AutoLoginSystem(env_fn, hook_set, clock)));
    // The profile dump (dev::profile_dump, run while dev::profile_enabled) goes here.
    app.add_systems(engine::Update,
                    engine::system("dev::quit_after_system", [exit_fn, timer = FrameTimer{}](World& w) mutable {
                        const QuitAfter* q = w.get_resource<QuitAfter>();
                        if (q != nullptr && timer.tick(q->secs, frame_secs(w))) exit_fn(0);
                    }));
    app.add_systems(
        engine::Update,
        engine::system("dev::screenshot_system", [timer = FrameTimer{}, shot_taken = false](World& w) mutable {
            const ShotAfter* s = w.get_resource<ShotAfter>();
            if (s == nullptr || shot_taken) return;
            if (!timer.tick(s->secs, frame_secs(w))) return;
            shot_taken = true;
            w.commands().queue([](World& world) { world.init_resource<engine::Screenshots>().save_to(SHOT_FILE); });
            spdlog::info("[dev] screenshot -> {}", SHOT_FILE);
        }));
    // The test model (YBotState, dev::ybot_test_spawn, dev::ybot_test_wire) goes here.
    app.add_systems(engine::Update, engine::system("dev::armor_tweak_env", [env_fn, hook_set](World& w) {
                        const std::optional<std::string> v = env_fn("PELMORA_ARMOR_TWEAK");
                        if (!v || !hook_set.hold_armor_tweaks) return;
                        hook_set.hold_armor_tweaks(w, parse_armor_tweaks(*v));
                    }));
}

std::shared_ptr<engine::SpanObserver> timing_layer() { return nullptr; }

}  // namespace dev
