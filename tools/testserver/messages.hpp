// The server messages a scenario can send by name, and the names of the
// client's message variants for the log.
//
//   connect_ok [version] [open: 0|1]     default "0.23.0" 1
//   connect_fail <reason...>
//   login_ok [max_characters] [roster] [admin]
//                                        one character "Knight" (Warrior), or
//                                        the roster of three; "admin" for an
//                                        administrator
//   login_fail <reason...>
//   create_account_ok [max_characters]
//   create_account_fail <reason...>
//   character_list [max_characters] [roster]
//   select_ok
//   select_fail <reason...>
//   create_character_ok | create_character_fail <reason...>
//   delete_ok | delete_fail <reason...>
//   admin_accounts [name:admin:count]... admin 0|1; the name may hold colons
//   admin_status 0|1
//   admin_action_fail <reason...>
//   world [full|partial] [seq] [cast]    a snapshot with the own character
//   player_data [cast]                   the staff cast holds Staff_04, others Sword_04;
//                                        the items cast also carries 3 Bread in slot 1
//   vendor_stock                         "vendor_hud" sells Bread and Sword_04, buys back Log_01
//   corpse_loot                          corpse 21: 2 Bread and 105 copper
//   house_chest                          the items cast's own house: 2 Stone_01, 500 copper
//   chat <sender> <text...>
//   xp <amount>
//   actionbar [skill...]                 "auto", 0-17 or "-" (none) per slot
//   ability_cooldowns [ability seconds]...
//   gather_start [tx] [ty] [seconds]     default 164 494 (a tree) 3
//   gather_end [item] [amount]           default Log_01 1
//   password_change_ok
//   password_change_fail <reason...>
//   demolish_house_fail <reason...>
// The own character fighting the skeleton (monster 7) from the spawn
// (160, 500), the skeleton at its side (161.5, 500; the combat cast puts it
// there); an ability is its number 0-17, "-" for none:
//   attack [damage] [dodged: 0|1] [ability|-]   default 12 0 -
//   cast [ability] [mob|none]                   where it lands; default 12 mob
//   cast_start [ability] [seconds]              default 12 1.5
//   cast_interrupt
//   cast_release [ability] [projectile id]      at the skeleton; default 12 1
//   projectile_fizzle [projectile id]           default 1
//   heal [amount]                               on the own character; default 20
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "proto.hpp"

namespace testserver {

// Account and character the scenarios play; the player key follows.
inline constexpr const char* ACCOUNT = "Tester";
inline constexpr const char* CHARACTER = "Knight";
inline constexpr const char* PLAYER_KEY = "tester:knight";

// The message for a `send` step; none for an unknown name or bad arguments.
std::optional<proto::ServerMessage> build_message(const std::string& name, const std::vector<std::string>& args);

// Who a snapshot shows beside the own character and the two monsters.
//   (none)  nobody else, the own character unequipped
//   gear    the own character with sword, shield, leather chest and plate
//           boots; a second player ("ann:squire") in a cloth chest and cloth
//           gloves; the NPC "vendor_chain"
//   combat  the skeleton (monster 7) at the own character's side, where the
//           combat messages put it
//   staff   the own character holding the two-handed Staff_04
//   hud     within the HUD's reach of the own character: the NPC
//           "vendor_hud" ("Mira"), the goblin corpse 21 and the shared
//           chest with a few stacks and coins
//   items   the hud cast and an own House (OWN_HOUSE) within 8 tiles
enum class Cast { Plain, Gear, Combat, Staff, Hud, Items };
// The origin tile of the items cast's own house.
inline constexpr std::int32_t OWN_HOUSE_TX = 154;
inline constexpr std::int32_t OWN_HOUSE_TY = 503;
// The cast a scenario names; "" is Plain, an unknown name none.
std::optional<Cast> cast_by_name(std::string_view name);

// A world snapshot with the own character standing near the spawn; `seq`
// moves it a little so consecutive snapshots differ.
proto::WorldSnapshot make_snapshot(bool full, std::uint64_t seq, Cast cast = Cast::Plain);

// The map a scenario names: "main" or "remote_isle"; none for anything else.
std::optional<proto::MapId> map_by_name(std::string_view name);
// Where the own character stands on the second map: before the portal
// gallery, looking at its six exhibits from the portal's side.
inline constexpr proto::Vec2 ISLE_SPOT{96.0f, 119.0f};
// Moves a snapshot made for the main map onto `map`. On the second map the
// own character stands at ISLE_SPOT (shifted as on the main map) and
// everyone and everything of the main map is left out.
void put_on_map(proto::WorldSnapshot& snapshot, proto::MapId map);

// The houses of the snapshots a scenario sends: the test house at first;
// house steps change the list, and each change is a new revision.
struct Houses {
    std::vector<proto::HouseSnapshot> list;
    std::uint64_t rev = 1;

    static Houses initial();
    void add(proto::HouseSnapshot house);
    // False when no house has its origin at (tx, ty).
    bool remove(std::int32_t tx, std::int32_t ty);
    // Puts them into a snapshot.
    void apply(proto::WorldSnapshot& snapshot) const;
};

// The depleted resource nodes of the snapshots a scenario sends: one far
// from the spawn at first; node steps change the list.
struct Depleted {
    std::vector<proto::DepletedNode> list;

    static Depleted initial();
    // A node already listed stays listed once.
    void deplete(std::int32_t tx, std::int32_t ty);
    // False when no node at (tx, ty) is listed.
    bool regrow(std::int32_t tx, std::int32_t ty);
    // Puts them into a snapshot.
    void apply(proto::WorldSnapshot& snapshot) const;
};

// The log's line for a client message: its variant's name and, for the
// messages that name an account or a character, those fields (a chat line
// its text), with every password as "<password withheld>" ("Login Tester
// <password withheld>"); a used ability's number, a bar's slots
// ("SetActionbar - auto 9 - -"); a house demolition's tile ("DemolishHouse
// 150 490");
// item and coin requests with their named fields ("UseItem index=1").
std::string client_log_line(const proto::ClientMessage& msg);

// What `on Chat echo` answers: the chat line back from the own character,
// as the server would broadcast it; none for any other message.
std::optional<proto::ServerMessage> echo_of(const proto::ClientMessage& msg);

// "Login", "SelectCharacter", ...: the variant's name, never its content.
std::string client_variant_name(const proto::ClientMessage& msg);
std::string client_variant_name(std::size_t index);

// Frames on the wire: the payload's length as four big-endian bytes, then
// the payload.
std::vector<std::uint8_t> framed(const std::vector<std::uint8_t>& payload);
inline std::uint32_t frame_length(const std::uint8_t* header) {
    return (std::uint32_t{header[0]} << 24) | (std::uint32_t{header[1]} << 16) | (std::uint32_t{header[2]} << 8) |
           std::uint32_t{header[3]};
}
// Cuts the whole frames off the front of `buf` and hands each payload to
// `take`, keeping a partial frame for later. Stops, false, at a frame longer
// than `max` or when `take` returns false.
template <class Take>
bool cut_frames(std::vector<std::uint8_t>& buf, Take&& take, std::uint32_t max = 0xFFFFFFFFu) {
    std::size_t off = 0;
    bool ok = true;
    while (ok && buf.size() - off >= 4) {
        const std::uint32_t len = frame_length(buf.data() + off);
        if (len > max) {
            ok = false;
            break;
        }
        if (buf.size() - off - 4 < len) break;
        const std::span<const std::uint8_t> payload(buf.data() + off + 4, len);
        off += 4 + std::size_t{len};
        ok = take(payload);
    }
    buf.erase(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(off));
    return ok;
}

// One visitor of several lambdas, for std::visit.
template <class... Fs>
struct Overloaded : Fs... {
    using Fs::operator()...;
};
template <class... Fs>
Overloaded(Fs...) -> Overloaded<Fs...>;

}  // namespace testserver
