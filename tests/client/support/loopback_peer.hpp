// A game server stand-in on 127.0.0.1: it accepts one connection, writes raw
// bytes to the client and reads back what the client sent.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace net {
class NetClient;
}

namespace testing_support {

using Bytes = std::vector<std::uint8_t>;

// One frame as the stream carries it: the 4-byte length, then the payload.
Bytes frame(const Bytes& payload);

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
    // One whole frame's payload (blocking).
    Bytes read_payload();
    // Every byte until the client closes.
    Bytes read_to_end();
    void close();
    // Closes so that the client's next read fails with a reset, not an end.
    void reset();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace testing_support
