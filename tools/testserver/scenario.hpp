// Scenario scripts of the test server: one command per line, "#" starts a
// comment. Commands:
//   send <message> [args...]    one framed server message (see messages.hpp)
//   every <ms> <count> <message> [args...]
//                               the message <count> times, <ms> apart; stops
//                               early, and well, once the client has gone
//   expect <ClientVariant> [ms] wait until the client sent that message
//   wait <ms>                   pause
//   snapshots <count> <per_s> [cast]  push world snapshots at a rate
//   frame <hex...>              one frame around the given payload bytes
//   raw <hex...>                bytes as they are (no frame header)
//   oversize <length>           a frame header announcing <length> bytes
//   drip <ms> <hex...>          bytes one at a time, <ms> apart
//   close                       close the connection
//   on <ClientVariant> send <message> [args...]
//                               answer every such client message, at any
//                               point of the connection, with that message
//   on Chat echo                every chat line comes back from the own character
//   connections <n>             serve n clients one after another (default 1),
//                               each from the first step again
//   leave <fail|next>           a client that goes before its script's end
//                               fails the scenario (default), or ends only its
//                               own connection and the next client is served
//   house add <tx> <ty> <south|east> [house|chapel|tavern]
//                               later snapshots hold one more house
//   house remove <tx> <ty>      later snapshots lose the house at that tile
//   node deplete <tx> <ty>      later snapshots list the resource node at that
//                               tile as depleted
//   node regrow <tx> <ty>       later snapshots no longer list it
//   map <main|remote_isle>      later snapshots are of that map (main at first);
//                               on the isle the own character stands alone
//                               before the portal gallery
//   demo                        no script: the demo world (demo.hpp) for any
//                               number of clients at once; stands alone
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "proto.hpp"

namespace testserver {

enum class Op { Send, Every, Expect, Wait, Snapshots, Frame, Raw, Oversize, Drip, Close, House, Node, Map };

struct Step {
    Op op = Op::Wait;
    // A message, a client variant, a snapshot cast, "add" / "remove" of a
    // house or "deplete" / "regrow" of a node.
    std::string name;
    std::vector<std::string> args;  // remaining words of a send or every
    std::vector<std::uint8_t> bytes;
    std::uint64_t number = 0;               // ms, count or length
    std::uint64_t gap_ms = 0;               // between the sends of an every
    std::uint64_t rate = 0;                 // snapshots per second
    proto::HouseSnapshot house;             // the house a house step adds or removes (tx, ty)
    proto::DepletedNode node;               // the node a node step depletes or lets regrow (tx, ty)
    proto::MapId map = proto::MapId::Main;  // the map of a map step
    int line = 0;
};

// An `on` line: the message sent each time the client sends `variant`, or
// (echo) the client's chat line sent back.
struct Reply {
    std::string variant;
    std::string name;  // empty for an echo
    std::vector<std::string> args;
    int line = 0;
};

struct Scenario {
    std::vector<Step> steps;
    std::vector<Reply> replies;
    std::uint32_t connections = 1;
    // A client leaving early (quitting, crashing) ends only its connection:
    // a demo outlives its players.
    bool leave_serves_next = false;
    // The demo world in place of a script.
    bool demo = false;
};

struct ParseError {
    int line = 0;
    std::string text;
};

// Parses a script; on failure `error` names the first bad line.
std::optional<Scenario> parse_scenario(const std::string& text, ParseError* error = nullptr);
std::optional<Scenario> load_scenario(const std::string& path, ParseError* error = nullptr);

}  // namespace testserver
