#include "dispatch.hpp"

#include <algorithm>
#include <cmath>
#include <set>
#include <type_traits>
#include <utility>

#include <fmt/format.h>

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

template <class... Fs>
struct Overloaded : Fs... {
    using Fs::operator()...;
};
template <class... Fs>
Overloaded(Fs...) -> Overloaded<Fs...>;

void trim_front(std::vector<proto::ChatEntry>& v, std::size_t keep) {
    if (v.size() > keep) v.erase(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() - keep));
}

void request(Params& p, AppState s) { p.next_state.set(s); }

void apply_login(Params& p, std::vector<proto::CharacterSummary>&& chars, bool is_admin, std::uint32_t max) {
    p.session.characters = std::move(chars);
    p.session.is_admin = is_admin;
    p.session.max_characters = max;
    p.session.characters_rev += 1;
    p.session.notice.clear();
    if (p.current == AppState::Login) request(p, AppState::Characters);
}

void apply_snapshot(Params& p, proto::WorldSnapshot&& data) {
    if (data.full) {
        std::vector<proto::ChatEntry> merged = std::move(data.chat_log);
        data.chat_log.clear();
        merged.insert(merged.end(), p.chat_extras.entries.begin(), p.chat_extras.entries.end());
        std::stable_sort(merged.begin(), merged.end(),
                         [](const proto::ChatEntry& a, const proto::ChatEntry& b) { return a.time < b.time; });
        trim_front(merged, CHAT_KEEP);
        p.chat_log.entries = std::move(merged);
    } else {
        const proto::WorldSnapshot& held = p.world.snapshot;
        if (data.houses_rev == held.houses_rev) data.houses = held.houses;
        if (data.chest_rev == held.chest_rev) data.chest = held.chest;
    }
    p.depleted.tiles.clear();
    for (const auto& n : data.depleted_nodes) p.depleted.tiles.insert({n.tx, n.ty});
    // The snapshot it replaces goes back to the network client, which decodes
    // the next one into its memory.
    std::swap(p.world.snapshot, data);
    p.net.recycle(std::move(data));
    p.world.received = true;
    p.world.revision += 1;
}

void apply_chat(Params& p, sv::Chat&& m) {
    proto::ChatEntry e{std::move(m.sender), std::move(m.text), m.time};
    if (m.private_) {
        p.chat_extras.entries.push_back(e);
        trim_front(p.chat_extras.entries, CHAT_KEEP);
    }
    p.chat_log.entries.push_back(std::move(e));
    trim_front(p.chat_log.entries, CHAT_KEEP);
}

void fx(Params& p, auto ev) { p.fx.push_back(FxEvent{std::move(ev)}); }

// Applies one message; false when the rest of the batch must be dropped.
bool apply(Params& p, proto::ServerMessage&& msg) {
    const std::string own = p.session.char_key();
    return std::visit(Overloaded{
                          [&](sv::ConnectOk& m) {
                              if (m.protocol_version == proto::PROTOCOL_VERSION) {
                                  p.session.account_creation_open = m.account_creation_open;
                                  p.session.notice = "Connected.";
                                  return true;
                              }
                              p.net.disconnect();
                              p.net.last_error =
                                  fmt::format("Version mismatch (server {}, client {}) \u2014 update the client",
                                              m.protocol_version, proto::PROTOCOL_VERSION);
                              return false;
                          },
                          [&](sv::ConnectFail& m) {
                              p.session.notice = std::move(m.reason);
                              return true;
                          },
                          [&](sv::LoginOk& m) {
                              apply_login(p, std::move(m.characters), m.is_admin, m.max_characters);
                              return true;
                          },
                          [&](sv::LoginFail& m) {
                              p.session.notice = std::move(m.reason);
                              return true;
                          },
                          [&](sv::CreateAccountOk& m) {
                              apply_login(p, std::move(m.characters), m.is_admin, m.max_characters);
                              return true;
                          },
                          [&](sv::CreateAccountFail& m) {
                              p.session.notice = std::move(m.reason);
                              return true;
                          },
                          [&](sv::AdminStatus& m) {
                              p.session.is_admin = m.is_admin;
                              if (!m.is_admin) p.hud.admin = false;
                              return true;
                          },
                          [&](sv::PasswordChangeOk&) {
                              p.hud.pw_change = false;
                              p.session.notice = "Password changed.";
                              push_private(p.chat_log, p.chat_extras, "Password changed.", p.unix_secs());
                              return true;
                          },
                          [&](sv::PasswordChangeFail& m) {
                              p.session.notice = m.reason;
                              push_private(p.chat_log, p.chat_extras, m.reason, p.unix_secs());
                              return true;
                          },
                          [&](sv::AdminAccounts& m) {
                              p.admin_accounts.accounts = std::move(m.accounts);
                              p.admin_accounts.revision += 1;
                              return true;
                          },
                          [&](sv::AdminActionFail& m) {
                              p.session.notice = m.reason;
                              push_private(p.chat_log, p.chat_extras, m.reason, p.unix_secs());
                              return true;
                          },
                          [&](sv::CharacterList& m) {
                              p.session.characters = std::move(m.characters);
                              p.session.max_characters = m.max_characters;
                              p.session.unlocked_classes = std::move(m.unlocked_classes);
                              p.session.characters_rev += 1;
                              return true;
                          },
                          [&](sv::CreateCharacterOk&) {
                              p.session.notice.clear();
                              (void)p.net.send(proto::ClientMessage{proto::client::ListCharacters{}});
                              if (p.current == AppState::CreateCharacter) request(p, AppState::Characters);
                              return true;
                          },
                          [&](sv::CreateCharacterFail& m) {
                              p.session.notice = std::move(m.reason);
                              return true;
                          },
                          [&](sv::SelectCharacterOk&) {
                              if (p.current == AppState::Characters) request(p, AppState::Game);
                              return true;
                          },
                          [&](sv::SelectCharacterFail& m) {
                              p.session.notice = std::move(m.reason);
                              return true;
                          },
                          [&](sv::DeleteCharacterOk&) {
                              p.session.notice = "Character deleted";
                              return true;
                          },
                          [&](sv::DeleteCharacterFail& m) {
                              p.session.notice = std::move(m.reason);
                              return true;
                          },
                          [&](sv::WorldState& m) {
                              apply_snapshot(p, std::move(m.data));
                              return true;
                          },
                          [&](sv::Chat& m) {
                              apply_chat(p, std::move(m));
                              return true;
                          },
                          [&](sv::Attack& m) {
                              if (m.attacker_type == proto::TargetType::Player && m.attacker_id == own && !m.ability) {
                                  const float s = equipment::weapon_attack_speed(p.player.equipment);
                                  p.player.swing = std::make_pair(p.now() + clamp_server_secs(s), s);
                              }
                              fx(p, FxEvent::Attack{std::move(m.attacker_id), m.attacker_pos, m.target_pos, m.damage,
                                                    m.dodged, m.attacker_type, m.target_type, m.ability});
                              return true;
                          },
                          [&](sv::Cast& m) {
                              fx(p, FxEvent::Cast{std::move(m.caster_id), m.caster_pos, m.target_pos, m.ability});
                              return true;
                          },
                          [&](sv::CastStart& m) {
                              if (m.caster_id == own) p.cast.set(p.now(), m.ability, m.cast_secs);
                              fx(p, FxEvent::CastStart{std::move(m.caster_id), m.cast_secs, m.ability});
                              return true;
                          },
                          [&](sv::CastInterrupt& m) {
                              if (m.caster_id == own) p.cast.clear();
                              fx(p, FxEvent::CastInterrupt{std::move(m.caster_id)});
                              return true;
                          },
                          [&](sv::CastPushback& m) {
                              if (m.caster_id == own && p.cast.active) p.cast.start += clamp_server_secs(m.secs);
                              return true;
                          },
                          [&](sv::CastRelease& m) {
                              if (m.caster_id == own) p.cast.clear();
                              fx(p, FxEvent::CastRelease{std::move(m.caster_id), std::move(m.target_id),
                                                         m.projectile_id, m.target_type, m.ability});
                              return true;
                          },
                          [&](sv::ProjectileFizzle& m) {
                              fx(p, FxEvent::ProjectileFizzle{m.projectile_id});
                              return true;
                          },
                          [&](sv::UseAbilityFail& m) {
                              push_private(p.chat_log, p.chat_extras, m.reason, p.unix_secs());
                              return true;
                          },
                          [&](sv::AbilityCooldowns& m) {
                              const auto now = p.now();
                              p.player.cooldowns.clear();
                              for (const auto& [ability, secs] : m.cooldowns)
                                  p.player.cooldowns[ability] = now + clamp_server_secs(secs);
                              return true;
                          },
                          [&](sv::Actionbar& m) {
                              p.actionbar = ActionbarSlots{};
                              const std::size_t n = std::min<std::size_t>(5, m.slots.size());
                              for (std::size_t i = 0; i < n; ++i) {
                                  const auto& s = m.slots[i];
                                  p.actionbar.slots[i] = !s                    ? ActionbarSlots::EMPTY
                                                         : s->is_auto_attack() ? ActionbarSlots::BASIC_ATTACK
                                                                               : s->value;
                              }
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
                              p.player.inventory = std::move(m.inventory);
                              p.player.equipment = std::move(m.equipment);
                              p.player.stats = std::move(m.stats);
                              p.player.coins = m.coins;
                              p.player.loaded = true;
                              return true;
                          },
                          [&](sv::BuyItemFail& m) {
                              push_private(p.chat_log, p.chat_extras, m.reason, p.unix_secs());
                              return true;
                          },
                          [&](sv::GatherStart& m) {
                              p.gather.set(p.now(), m.tx, m.ty, m.duration_secs);
                              return true;
                          },
                          [&](sv::PlaceHouseFail& m) {
                              push_private(p.chat_log, p.chat_extras, m.reason, p.unix_secs());
                              return true;
                          },
                          [&](sv::DemolishHouseFail& m) {
                              push_private(p.chat_log, p.chat_extras, m.reason, p.unix_secs());
                              return true;
                          },
                          [&](sv::GatherEnd&) {
                              p.gather.clear();
                              return true;
                          },
                          [&](sv::VendorStock& m) {
                              p.shop.npc_id = std::move(m.npc_id);
                              p.shop.stock = std::move(m.stock);
                              p.shop.buyback = std::move(m.buyback);
                              p.shop.revision += 1;
                              return true;
                          },
                          [&](sv::CorpseLoot& m) {
                              p.corpse_loot.items = std::move(m.items);
                              p.corpse_loot.corpse_id = m.corpse_id;
                              p.corpse_loot.coins = m.coins;
                              p.corpse_loot.revision += 1;
                              p.hud.corpse = m.corpse_id;
                              return true;
                          },
                          [&](sv::CorpseLootFail& m) {
                              push_private(p.chat_log, p.chat_extras, m.reason, p.unix_secs());
                              return true;
                          },
                          [&](sv::HouseChest& m) {
                              p.house_chest.items = std::move(m.items);
                              p.house_chest.coins = m.coins;
                              p.house_chest.tile = std::make_pair(m.tx, m.ty);
                              p.house_chest.revision += 1;
                              p.hud.house_chest = std::make_pair(m.tx, m.ty);
                              return true;
                          },
                          [&](sv::HouseChestFail& m) {
                              push_private(p.chat_log, p.chat_extras, m.reason, p.unix_secs());
                              return true;
                          },
                      },
                      msg);
}

}  // namespace

Clock::duration clamp_server_secs(double secs) {
    if (!(secs > 0.0)) return Clock::duration::zero();  // NaN and negatives
    secs = std::min(secs, MAX_SERVER_SECS);
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(secs));
}

std::int64_t system_unix_secs() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    return secs < 0 ? 0 : static_cast<std::int64_t>(secs);
}

void push_private(ChatLog& chat_log, ChatExtras& chat_extras, const std::string& text, std::int64_t unix_secs) {
    proto::ChatEntry e{"[SERVER]", text, unix_secs};
    chat_extras.entries.push_back(e);
    chat_log.entries.push_back(std::move(e));
    // Server lines are otherwise trimmed only by later chat lines or full
    // snapshots; keep a session full of refusals from growing without end.
    trim_front(chat_extras.entries, EXTRAS_BOUND);
    trim_front(chat_log.entries, EXTRAS_BOUND);
}

void run(Params& p) {
    if (!p.unix_secs) p.unix_secs = system_unix_secs;
    if (auto err = p.net.take_error()) {
        if (static_cast<int>(p.current) >= static_cast<int>(AppState::Login)) {
            p.next_state.set_priority(AppState::JoinServer);
        }
        p.session.notice = fmt::format("Disconnected: {}", *err);
        p.session.is_admin = false;
        p.session.account_creation_open = false;
        p.hud.admin = false;
        p.text_focus.field.reset();
        return;
    }
    std::vector<proto::ServerMessage> batch = p.net.take_inbox();
    for (auto& msg : batch)
        if (!apply(p, std::move(msg))) break;
}

void dispatch_net(engine::World& world) {
    std::vector<FxEvent> fx;
    Params p{
        world.resource_mut<net::NetClient>(),
        world.resource_mut<Session>(),
        world.resource_mut<WorldState>(),
        world.resource_mut<PlayerData>(),
        world.resource_mut<ChatLog>(),
        world.resource_mut<ChatExtras>(),
        fx,
        world.resource_mut<GatherProgress>(),
        world.resource_mut<CastProgress>(),
        world.resource_mut<DepletedNodes>(),
        world.resource_mut<engine::NextState<AppState>>(),
        world.resource<engine::State<AppState>>().get(),
        world.resource_mut<TextFocus>(),
        world.resource_mut<HudFlags>(),
        world.resource_mut<AdminAccounts>(),
        world.resource_mut<VendorShop>(),
        world.resource_mut<CorpseLootState>(),
        world.resource_mut<HouseChestState>(),
        world.resource_mut<ActionbarSlots>(),
        [] { return Clock::now(); },
        system_unix_secs,
    };
    run(p);
    for (auto& ev : fx) world.write_message(std::move(ev));
}

}  // namespace dispatch
