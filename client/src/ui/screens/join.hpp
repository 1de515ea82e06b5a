// The server choice screen: the public server, the local machine or a typed
// address. It starts the connection and moves on to the login screen as soon
// as the connection is up.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "net.hpp"
#include "state.hpp"

namespace engine {
class World;
}

namespace screens {

// Marks the address field.
struct IpField {};

inline constexpr std::uint16_t DEFAULT_PORT = 25000;
inline constexpr std::string_view LOCAL_HOST = "127.0.0.1";
// The public game server, shown on its button and reached on the default port.
// A stand-in until the real host is known.
inline constexpr std::string_view PUBLIC_SERVER_HOST = "play.pelmora.example";

// The address the field's text stands for: the local machine when empty, the
// default port added when no ':' is given, anything else exactly as typed.
std::string typed_address(std::string_view field_text);

// Records the address, says "Connecting..." and starts a new attempt (which
// abandons any earlier one).
void connect_to(net::NetClient& net, Session& session, std::string address);

// On entering `AppState::JoinServer`.
void setup_join_server(engine::World& world);
// While the server choice is shown. Runs between the network poll and the
// dispatcher, so a failed attempt is always reported here.
void update_join_server(engine::World& world);
// On leaving `AppState::JoinServer`: abandons an attempt that still runs.
void cleanup_join_server(engine::World& world);

}  // namespace screens
