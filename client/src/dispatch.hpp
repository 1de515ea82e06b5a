// The one place where what the game server says is applied to the client's
// state: every frame, the pending connection error or the decoded messages
// of NetClient become resource changes, state requests and FxEvents.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "fx_event.hpp"
#include "net.hpp"
#include "proto.hpp"
#include "state.hpp"
#include "ui/hud/actionbar.hpp"
#include "ui/hud/hud_state.hpp"
#include "ui/widgets.hpp"

#include "engine/app/state.hpp"
#include "engine/ecs/world.hpp"

namespace engine {
class App;
}

namespace dispatch {

// Lines kept in ChatLog after a chat line or a full snapshot, and in
// ChatExtras after a private line.
inline constexpr std::size_t CHAT_KEEP = 100;
// ChatExtras is also bounded when server lines are added, so a long session
// of refusals cannot grow it without end.
inline constexpr std::size_t EXTRAS_BOUND = 1000;
// Seconds from the server are clamped to this before time arithmetic.
inline constexpr double MAX_SERVER_SECS = 1e6;

// Everything dispatch_net writes or reads, gathered for one run. Resources
// are reached through marking-on-write handles, and the dispatcher writes
// only what a message really changes, so that a quiet frame leaves every
// change filter of the screens and the HUD untouched.
struct Params {
    engine::Mut<net::NetClient> net;
    engine::Mut<Session> session;
    engine::Mut<WorldState> world;
    engine::Mut<PlayerData> player;
    engine::Mut<hud::ChatLog> chat_log;
    engine::Mut<hud::ChatExtras> chat_extras;
    std::vector<FxEvent>& fx;
    engine::Mut<GatherProgress> gather;
    engine::Mut<CastProgress> cast;
    engine::Mut<DepletedNodes> depleted;
    // A lost connection's request is made with priority, so no screen's
    // request in the same frame can override it.
    engine::Mut<engine::NextState<AppState>> next_state;
    AppState current;
    engine::Mut<TextFocus> text_focus;
    engine::Mut<hud::HudFlags> hud;
    engine::Mut<AdminAccounts> admin_accounts;
    engine::Mut<VendorShop> shop;
    engine::Mut<CorpseLootState> corpse_loot;
    engine::Mut<HouseChestState> house_chest;
    engine::Mut<hud::actionbar::ActionbarSlots> actionbar;
    // Monotonic clock and whole seconds of the system clock; replaceable in tests.
    std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
    std::function<std::int64_t()> unix_secs;
};

// A server-supplied duration in seconds made safe for the monotonic clock:
// NaN and negatives are 0, the rest at most MAX_SERVER_SECS.
std::chrono::steady_clock::duration clamp_server_secs(double secs);

// Appends a "[SERVER]" line with the current system time to ChatExtras and
// ChatLog.
void push_private(hud::ChatLog& chat_log, hud::ChatExtras& chat_extras, const std::string& text,
                  std::int64_t unix_secs);
// Whole seconds since 1970-01-01 UTC; 0 when the clock is earlier.
std::int64_t system_unix_secs();

// One run of the dispatcher over the given resources.
void run(Params& p);

// The per-frame system: gathers the resources from the world and calls run.
void dispatch_net(engine::World& world);

// Creates, unless they exist, every resource and message type dispatch_net
// reaches. In the program start-up and the units own them; an application
// made of part of the program (a test, a tool) takes them from here.
void init_resources(engine::App& app);

}  // namespace dispatch
