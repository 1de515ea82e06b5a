/*
 * Turns the server messages waiting in the network client into changes of the game's resources and
 * into effect events. Each call of dispatch_net gathers the resources into one Params and hands it
 * to run, which either reports a lost connection or takes the whole inbox and passes its messages,
 * in arrival order, to apply. Apply picks a handler by message type, and the handlers write
 * session, world, player, chat and window state. Effects collect in a vector and enter the world
 * only after the batch. Init_resources must have run before the first dispatch, because a resource
 * that is not there stops the program.
 */
#include "dispatch.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <type_traits>
#include <utility>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "engine/app/app.hpp"
#include "engine/ecs/world.hpp"
#include "equipment.hpp"

namespace dispatch {

using hud::ChatExtras;
using hud::ChatLog;
using hud::HudFlags;
using hud::actionbar::ActionbarSlots;

namespace {

using Clock = std::chrono::steady_clock;
namespace sv = proto::server;

// Joins the handler lambdas into one callable for std::visit. There is no catch-all handler, so a
// message type added to the variant without a matching lambda does not compile.
template <class... Fs>
struct Overloaded : Fs... {
    using Fs::operator()...;
};
// Deduces the base classes from the lambdas in the braces, whose types have no name to write out.
template <class... Fs>
Overloaded(Fs...) -> Overloaded<Fs...>;

// Drops entries from the front, so the newest `keep` at the back remain: 5 entries with a keep of
// 3 lose the first 2. The size test also stops the unsigned subtraction from wrapping.
void trim_front(std::vector<proto::ChatEntry>& v, std::size_t keep) {
    if (v.size() > keep) v.erase(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() - keep));
}

// Writes one field of a resource, marking the resource changed only when the
// value differs.
template <class T, class F, class V>
void put(engine::Mut<T>& r, F T::*field, V&& value) {
    // The comparison goes through get() because get_mut() is the access that marks the change.
    if (r.get().*field == value) return;
    r.get_mut().*field = std::forward<V>(value);
}

// Only fills in NextState. p.current keeps its value, so later messages of the same batch are
// still judged by the state the batch began in.
void request(Params& p, AppState s) { p.next_state->set(s); }

// Needs p.unix_secs to be callable, which run ensures before any message is applied.
void server_line(Params& p, const std::string& text) { push_private(*p.chat_log, *p.chat_extras, text, p.unix_secs()); }

// Shared by login and account creation, so a new account goes straight on to the character list.
// The revision rises even when the list is the same as before. Unlocked classes are not part of
// this; they arrive with CharacterList.
void apply_login(Params& p, std::vector<proto::CharacterSummary>&& chars, bool is_admin, std::uint32_t max) {
    Session& s = *p.session;
    s.characters = std::move(chars);
    s.is_admin = is_admin;
    s.max_characters = max;
    s.characters_rev += 1;
    s.notice.clear();
    // Moves on from the login screen only, so a reply arriving in another state does not pull the
    // player out of it.
    if (p.current == AppState::Login) request(p, AppState::Characters);
}

// A full snapshot rebuilds the chat log, while a partial one leaves it alone and may rely on
// houses and chest contents already held. Either way `data` ends up as the live snapshot, so
// everything needed from it or from the old one must be read before the swap.
void apply_snapshot(Params& p, proto::WorldSnapshot&& data) {
    if (data.full) {
        std::vector<proto::ChatEntry> merged = std::move(data.chat_log);
        data.chat_log.clear();
        // Private lines are merged back in from the extras, since the rebuilt log replaces the old
        // one whole and would lose them otherwise.
        const auto& extras = p.chat_extras.get().entries;
        merged.insert(merged.end(), extras.begin(), extras.end());
        // Stable, so lines with the same second keep their arrival order, with the snapshot's
        // lines ahead of the private ones.
        std::stable_sort(merged.begin(), merged.end(),
                         [](const proto::ChatEntry& a, const proto::ChatEntry& b) { return a.time < b.time; });
        // Trimming has to follow the sort; before it, the front would not hold the oldest lines.
        trim_front(merged, CHAT_KEEP);
        put(p.chat_log, &ChatLog::entries, std::move(merged));
    } else {
        // An equal revision means the held list still applies, so it is copied into the new
        // snapshot. With a different revision the list in the message stands, even if it is empty.
        const proto::WorldSnapshot& held = p.world.get().snapshot;
        if (data.houses_rev == held.houses_rev) data.houses = held.houses;
        if (data.chest_rev == held.chest_rev) data.chest = held.chest;
    }
    // A set ignores order and duplicates, so the same tiles sent in another order compare equal
    // and do not mark the resource changed.
    std::set<std::pair<std::int32_t, std::int32_t>> depleted;
    for (const auto& n : data.depleted_nodes) depleted.insert({n.tx, n.ty});
    put(p.depleted, &DepletedNodes::tiles, std::move(depleted));
    WorldState& w = *p.world;
    // The snapshot it replaces goes back to the network client, which decodes
    // the next one into its memory: private memory, not a change readers see.
    std::swap(w.snapshot, data);
    p.net.bypass_change_detection().recycle(std::move(data));
    w.received = true;
    // Rises for every snapshot, full or partial, even if its content is the same.
    w.revision += 1;
}

void apply_chat(Params& p, sv::Chat&& m) {
    proto::ChatEntry e{std::move(m.sender), std::move(m.text), m.time};
    // A private line is stored twice: in the log for display now, and in the extras so that the
    // next full snapshot can merge it back. The copy must be made before the entry is moved into
    // the log.
    if (m.private_) {
        auto& extras = p.chat_extras->entries;
        extras.push_back(e);
        trim_front(extras, CHAT_KEEP);
    }
    auto& log = p.chat_log->entries;
    log.push_back(std::move(e));
    trim_front(log, CHAT_KEEP);
}

// Queues an effect in the order the messages are applied; dispatch_net writes the queue to the
// world afterwards.
void fx(Params& p, auto ev) { p.fx.push_back(FxEvent{std::move(ev)}); }

// Applies one message; false when the rest of the batch must be dropped.
bool apply(Params& p, proto::ServerMessage&& msg) {
    // Worked out anew for each message, so a session change made earlier in the batch counts for
    // the later ones.
    const std::string own = p.session.get().char_key();
    // Returns true, as chat_line does, so that a handler can end with it and let the batch go on.
    const auto notice = [&](std::string text) {
        put(p.session, &Session::notice, std::move(text));
        return true;
    };
    const auto chat_line = [&](const std::string& reason) {
        server_line(p, reason);
        return true;
    };
    return std::visit(
        Overloaded{
            [&](sv::ConnectOk& m) {
                // Only an exactly equal version is accepted; a newer server is turned away just
                // like an older one.
                if (m.protocol_version == proto::PROTOCOL_VERSION) {
                    put(p.session, &Session::account_creation_open, m.account_creation_open);
                    return notice("Connected.");
                }
                spdlog::warn("[net] the server speaks protocol {} and this client {}; disconnected", m.protocol_version,
                             proto::PROTOCOL_VERSION);
                p.net->disconnect();
                // Left for the next run to find, which shows it as a "Disconnected: ..." notice
                // and leads back to the join screen.
                p.net->last_error = fmt::format("Version mismatch (server {}, client {}) \u2014 update the client",
                                                m.protocol_version, proto::PROTOCOL_VERSION);
                // The remaining messages follow a protocol this client does not speak, so none of
                // them is applied.
                return false;
            },
            [&](sv::ConnectFail& m) { return notice(std::move(m.reason)); },
            [&](sv::LoginOk& m) {
                apply_login(p, std::move(m.characters), m.is_admin, m.max_characters);
                return true;
            },
            [&](sv::LoginFail& m) { return notice(std::move(m.reason)); },
            [&](sv::CreateAccountOk& m) {
                apply_login(p, std::move(m.characters), m.is_admin, m.max_characters);
                return true;
            },
            [&](sv::CreateAccountFail& m) { return notice(std::move(m.reason)); },
            [&](sv::AdminStatus& m) {
                put(p.session, &Session::is_admin, m.is_admin);
                // Losing the right closes the administrator window; gaining it opens nothing.
                if (!m.is_admin) put(p.hud, &HudFlags::admin, false);
                return true;
            },
            [&](sv::PasswordChangeOk&) {
                // Closes the password window on success only; the failure handler leaves it open
                // for another try.
                put(p.hud, &HudFlags::pw_change, false);
                notice("Password changed.");
                return chat_line("Password changed.");
            },
            [&](sv::PasswordChangeFail& m) {
                // The reason is copied here, not moved, because the chat line below reads it
                // again.
                notice(m.reason);
                return chat_line(m.reason);
            },
            [&](sv::AdminAccounts& m) {
                AdminAccounts& a = *p.admin_accounts;
                a.accounts = std::move(m.accounts);
                a.revision += 1;
                return true;
            },
            [&](sv::AdminActionFail& m) {
                notice(m.reason);
                return chat_line(m.reason);
            },
            [&](sv::CharacterList& m) {
                Session& s = *p.session;
                s.characters = std::move(m.characters);
                s.max_characters = m.max_characters;
                s.unlocked_classes = std::move(m.unlocked_classes);
                // Rises on every list, so a reader that compares revisions also notices a resend
                // with equal content.
                s.characters_rev += 1;
                return true;
            },
            [&](sv::CreateCharacterOk&) {
                // The reply is not used as a source for the character list, so a fresh one is
                // requested. The new character appears once that CharacterList has been applied.
                notice("");
                (void)p.net->send(proto::ClientMessage{proto::client::ListCharacters{}});
                if (p.current == AppState::CreateCharacter) request(p, AppState::Characters);
                return true;
            },
            [&](sv::CreateCharacterFail& m) { return notice(std::move(m.reason)); },
            [&](sv::SelectCharacterOk&) {
                // Enters the game only from the character screen; in any other state the reply has
                // no effect.
                if (p.current == AppState::Characters) request(p, AppState::Game);
                return true;
            },
            [&](sv::SelectCharacterFail& m) { return notice(std::move(m.reason)); },
            [&](sv::DeleteCharacterOk&) { return notice("Character deleted"); },
            [&](sv::DeleteCharacterFail& m) { return notice(std::move(m.reason)); },
            [&](sv::WorldState& m) {
                apply_snapshot(p, std::move(m.data));
                return true;
            },
            [&](sv::Chat& m) {
                apply_chat(p, std::move(m));
                return true;
            },
            [&](sv::Attack& m) {
                // Only the own character's basic attack, one without an ability, starts the swing
                // timer. A weapon speed of 2.0 stores an end 2 seconds from now together with 2.0
                // itself. This has to precede the event below, which moves attacker_id away.
                if (m.attacker_type == proto::TargetType::Player && m.attacker_id == own && !m.ability) {
                    const float s = equipment::weapon_attack_speed(p.player.get().equipment);
                    p.player->swing = std::make_pair(p.now() + clamp_server_secs(s), s);
                }
                fx(p, FxEvent::Attack{std::move(m.attacker_id), m.attacker_pos, m.target_pos, m.damage, m.dodged,
                                      m.attacker_type, m.target_type, m.ability});
                return true;
            },
            [&](sv::Cast& m) {
                fx(p, FxEvent::Cast{std::move(m.caster_id), m.caster_pos, m.target_pos, m.ability});
                return true;
            },
            [&](sv::CastStart& m) {
                // The cast progress follows the own character only, while the effect event goes
                // out for every caster. The comparison comes first because the next line moves
                // caster_id.
                if (m.caster_id == own) p.cast->set(p.now(), m.ability, m.cast_secs);
                fx(p, FxEvent::CastStart{std::move(m.caster_id), m.cast_secs, m.ability});
                return true;
            },
            [&](sv::CastInterrupt& m) {
                // Resets to the idle value; set_if_neq leaves an already idle progress unmarked.
                if (m.caster_id == own) p.cast.set_if_neq(CastProgress{});
                fx(p, FxEvent::CastInterrupt{std::move(m.caster_id)});
                return true;
            },
            [&](sv::CastPushback& m) {
                // A pushback moves the start later instead of lengthening the cast. With a start
                // at 10.0 s and a pushback of 0.5 s the start becomes 10.5 s, so at 11.0 s only
                // 0.5 s counts as elapsed. A duration clamped to zero is skipped so that it marks
                // no change.
                const auto later = clamp_server_secs(m.secs);
                if (m.caster_id == own && p.cast.get().active && later != Clock::duration::zero())
                    p.cast->start += later;
                return true;
            },
            [&](sv::CastRelease& m) {
                if (m.caster_id == own) p.cast.set_if_neq(CastProgress{});
                fx(p, FxEvent::CastRelease{std::move(m.caster_id), std::move(m.target_id), m.projectile_id,
                                           m.target_type, m.ability});
                return true;
            },
            [&](sv::ProjectileFizzle& m) {
                fx(p, FxEvent::ProjectileFizzle{m.projectile_id});
                return true;
            },
            [&](sv::UseAbilityFail& m) { return chat_line(m.reason); },
            [&](sv::AbilityCooldowns& m) {
                // The server sends remaining seconds, stored here as end times on the local clock.
                // One reading of the clock serves the whole list, so equal durations end together.
                // The new map replaces the old one, so an ability not listed loses its cooldown;
                // if one is listed twice, the last entry wins.
                const auto now = p.now();
                std::map<proto::AbilityId, Instant> ready;
                for (const auto& [ability, secs] : m.cooldowns) ready[ability] = now + clamp_server_secs(secs);
                put(p.player, &PlayerData::cooldowns, std::move(ready));
                return true;
            },
            [&](sv::Actionbar& m) {
                ActionbarSlots bar;
                // Slots past the fifth are ignored, and with a shorter list the rest keep the
                // default of ActionbarSlots.
                const std::size_t n = std::min<std::size_t>(5, m.slots.size());
                for (std::size_t i = 0; i < n; ++i) {
                    const auto& s = m.slots[i];
                    // The test for an absent slot must come first, since the other two read
                    // through it. An automatic attack gets its own marker instead of the ability's
                    // number.
                    bar.slots[i] = !s                    ? ActionbarSlots::EMPTY
                                   : s->is_auto_attack() ? ActionbarSlots::BASIC_ATTACK
                                                         : s->value;
                }
                p.actionbar.set_if_neq(bar);
                return true;
            },
            [&](sv::Heal& m) {
                fx(p, FxEvent::Heal{m.target_pos, m.amount});
                return true;
            },
            [&](sv::Xp& m) {
                fx(p, FxEvent::Xp{m.target_pos, m.amount});
                return true;
            },
            [&](sv::PlayerData& m) {
                // Each field is compared on its own, so a resend of identical data leaves
                // PlayerData unmarked. The swing timer and the cooldowns are not touched, as other
                // messages own them.
                put(p.player, &PlayerData::inventory, std::optional<proto::Inventory>(std::move(m.inventory)));
                put(p.player, &PlayerData::equipment, std::move(m.equipment));
                put(p.player, &PlayerData::stats, std::move(m.stats));
                put(p.player, &PlayerData::coins, m.coins);
                put(p.player, &PlayerData::loaded, true);
                return true;
            },
            [&](sv::BuyItemFail& m) { return chat_line(m.reason); },
            [&](sv::GatherStart& m) {
                p.gather->set(p.now(), m.tx, m.ty, m.duration_secs);
                return true;
            },
            [&](sv::PlaceHouseFail& m) { return chat_line(m.reason); },
            [&](sv::DemolishHouseFail& m) { return chat_line(m.reason); },
            [&](sv::GatherEnd&) {
                p.gather.set_if_neq(GatherProgress{});
                return true;
            },
            [&](sv::VendorStock& m) {
                VendorShop& shop = *p.shop;
                shop.npc_id = std::move(m.npc_id);
                shop.stock = std::move(m.stock);
                shop.buyback = std::move(m.buyback);
                shop.revision += 1;
                return true;
            },
            [&](sv::CorpseLoot& m) {
                CorpseLootState& loot = *p.corpse_loot;
                loot.items = std::move(m.items);
                loot.corpse_id = m.corpse_id;
                loot.coins = m.coins;
                loot.revision += 1;
                // Setting the corpse id is what asks for the loot window. A repeat for the same
                // corpse refreshes the contents and the revision but leaves the HUD flags
                // unmarked.
                put(p.hud, &HudFlags::corpse, std::optional<std::uint32_t>(m.corpse_id));
                return true;
            },
            [&](sv::CorpseLootFail& m) { return chat_line(m.reason); },
            [&](sv::HouseChest& m) {
                HouseChestState& chest = *p.house_chest;
                chest.items = std::move(m.items);
                chest.coins = m.coins;
                chest.tile = std::make_pair(m.tx, m.ty);
                chest.revision += 1;
                // The window flag holds the chest's tile, so a message for another chest switches
                // the window to that one.
                put(p.hud, &HudFlags::house_chest,
                    std::optional<std::pair<std::int32_t, std::int32_t>>(std::make_pair(m.tx, m.ty)));
                return true;
            },
            [&](sv::HouseChestFail& m) { return chat_line(m.reason); },
        },
        msg);
}

}  // namespace

// Turns a server duration into clock ticks between zero and MAX_SERVER_SECS, so that adding it to
// the current time gives a usable end time: 1.5 becomes one and a half seconds, -3 becomes zero.
Clock::duration clamp_server_secs(double secs) {
    if (!(secs > 0.0)) return Clock::duration::zero();  // NaN and negatives
    // The cap comes before the cast because converting a floating-point value too large for the
    // integer tick count is undefined. It also turns infinity into the maximum.
    secs = std::min(secs, MAX_SERVER_SECS);
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(secs));
}

// Whole seconds since the Unix epoch; a system clock set before 1970 gives 0.
std::int64_t system_unix_secs() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    return secs < 0 ? 0 : static_cast<std::int64_t>(secs);
}

// Adds a "[SERVER]" line to both lists, as a private chat message would be. The time passed in is
// the key by which a full snapshot later sorts the line among the server's own, so it must be in
// Unix seconds.
void push_private(ChatLog& chat_log, ChatExtras& chat_extras, const std::string& text, std::int64_t unix_secs) {
    proto::ChatEntry e{"[SERVER]", text, unix_secs};
    chat_extras.entries.push_back(e);
    chat_log.entries.push_back(std::move(e));
    // Server lines are otherwise trimmed only by later chat lines or full
    // snapshots; keep a session full of refusals from growing without end.
    trim_front(chat_extras.entries, EXTRAS_BOUND);
    trim_front(chat_log.entries, EXTRAS_BOUND);
}

// A pending connection error takes precedence: it is reported and the call returns without
// applying the inbox. The caller must supply p.now, as only unix_secs has a fallback here.
void run(Params& p) {
    if (!p.unix_secs) p.unix_secs = system_unix_secs;
    if (p.net.get().last_error) {
        const std::string err = *p.net->take_error();
        // Relies on the declaration order of AppState: Login and every state after it go back to
        // JoinServer, while earlier states only get the notice. A state inserted into the enum
        // falls under this rule by its position.
        if (static_cast<int>(p.current) >= static_cast<int>(AppState::Login)) {
            p.next_state->set_priority(AppState::JoinServer);
        }
        put(p.session, &Session::notice, fmt::format("Disconnected: {}", err));
        // Rights and permissions came from the lost connection, so they end with it, and so does
        // the administrator window.
        put(p.session, &Session::is_admin, false);
        put(p.session, &Session::account_creation_open, false);
        put(p.hud, &HudFlags::admin, false);
        // Looks through get() first, so a disconnect with no focused field does not mark TextFocus
        // changed.
        if (p.text_focus.get().field) p.text_focus->field.reset();
        return;
    }
    // Tested through get(), so a call with nothing to do leaves the network client unmarked.
    if (p.net.get().inbox.empty()) return;
    // The batch is moved out before the loop because handlers use the network client themselves,
    // to send, disconnect or recycle a snapshot.
    std::vector<proto::ServerMessage> batch = p.net->take_inbox();
    for (auto& msg : batch)
        if (!apply(p, std::move(msg))) break;
}

namespace {

// Mutable access that marks nothing until written through; a missing
// resource stops the program as World::resource would.
template <class T>
engine::Mut<T> res(engine::World& world) {
    // When the lookup finds nothing, the call to resource is made only for its failure; its result
    // is never used.
    auto m = world.get_resource_mut<T>();
    if (!m) (void)world.resource<T>();
    return m;
}

}  // namespace

// Builds Params by position, so this list must keep the order of its members. The fx vector is
// declared first because Params refers to it and must not outlive it.
void dispatch_net(engine::World& world) {
    std::vector<FxEvent> fx;
    Params p{
        res<net::NetClient>(world),
        res<Session>(world),
        res<WorldState>(world),
        res<PlayerData>(world),
        res<ChatLog>(world),
        res<ChatExtras>(world),
        fx,
        res<GatherProgress>(world),
        res<CastProgress>(world),
        res<DepletedNodes>(world),
        res<engine::NextState<AppState>>(world),
        world.resource<engine::State<AppState>>().get(),
        res<TextFocus>(world),
        res<HudFlags>(world),
        res<AdminAccounts>(world),
        res<VendorShop>(world),
        res<CorpseLootState>(world),
        res<HouseChestState>(world),
        res<ActionbarSlots>(world),
        [] { return Clock::now(); },
        system_unix_secs,
    };
    run(p);
    // Written only after the whole batch, so whoever reads an effect finds the resources as the
    // last applied message left them.
    for (auto& ev : fx) world.write_message(std::move(ev));
}

// Registers what dispatch_net fetches, along with the FxEvent message it writes, and starts the
// game in Intro. A resource added to Params needs a line here too, or the first dispatch stops the
// program.
void init_resources(engine::App& app) {
    app.init_state(AppState::Intro);
    app.init_resource<net::NetClient>();
    app.init_resource<Session>();
    app.init_resource<WorldState>();
    app.init_resource<PlayerData>();
    app.init_resource<GatherProgress>();
    app.init_resource<CastProgress>();
    app.init_resource<DepletedNodes>();
    app.init_resource<TextFocus>();
    app.init_resource<AdminAccounts>();
    app.init_resource<ChatLog>();
    app.init_resource<ChatExtras>();
    app.init_resource<HudFlags>();
    app.init_resource<ActionbarSlots>();
    app.init_resource<VendorShop>();
    app.init_resource<CorpseLootState>();
    app.init_resource<HouseChestState>();
    app.add_message<FxEvent>();
}

}  // namespace dispatch
