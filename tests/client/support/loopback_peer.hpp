// A game server stand-in on 127.0.0.1: it accepts one connection, writes raw
// bytes or server messages to the client and reads back what the client sent.
#pragma once

#include <asio.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "proto.hpp"

namespace net {
class NetClient;
}

namespace testing_support {

using Bytes = std::vector<std::uint8_t>;

// One frame as the stream carries it: the 4-byte length, then the payload.
Bytes frame(const Bytes& payload);

// An address on 127.0.0.1 that nothing listens on. Inline, so that tests of
// other areas can use it without the peer.
inline std::string closed_address() {
    asio::io_context ctx;
    asio::ip::tcp::acceptor probe(ctx, asio::ip::tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0));
    const auto port = probe.local_endpoint().port();
    probe.close();
    return "127.0.0.1:" + std::to_string(port);
}

// Marks the end of what the systems sent: the peer reads up to it, so "nothing
// was sent" needs no waiting.
inline const proto::ClientMessage END_MARK = proto::client::Chat{"\x01 end of frame"};

class LoopbackPeer {
public:
    // `receive_buffer`, when given, caps the kernel's receive buffer of the
    // accepted connection, so that a client writing to a peer that does not
    // read is pushed back soon.
    explicit LoopbackPeer(std::optional<int> receive_buffer = std::nullopt);
    ~LoopbackPeer();
    LoopbackPeer(const LoopbackPeer&) = delete;
    LoopbackPeer& operator=(const LoopbackPeer&) = delete;

    std::string addr() const;
    // Waits for the client's connection.
    void accept();
    // Connects `client` and polls it until both sides hold the stream; false
    // when it did not connect.
    bool connect(net::NetClient& client);

    void write(const Bytes& bytes);
    void send(const proto::ServerMessage& msg);
    // One whole frame's payload (blocking).
    Bytes read_payload();
    // Every byte until the client closes.
    Bytes read_to_end();
    // True once the client closed its side (blocking until it does or sends).
    bool closed_by_client();
    // Payloads of every frame `client` sent since the last call (sends
    // END_MARK through it and reads up to it).
    std::vector<Bytes> sent_payloads(net::NetClient& client);
    std::vector<proto::ClientMessage> sent(net::NetClient& client);
    void close();
    // Closes so that the client's next read fails with a reset, not an end.
    void reset();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace testing_support

namespace fixture {
using testing_support::Bytes;
using testing_support::closed_address;
using testing_support::END_MARK;
using Peer = testing_support::LoopbackPeer;
}  // namespace fixture
