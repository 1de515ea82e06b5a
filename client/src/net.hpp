// The one connection to the game server: a connect worker that establishes
// the TCP stream off the frame's path, length-prefixed framing in both
// directions, and one pending error text for the user interface.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "proto.hpp"

namespace engine {
class World;
}

namespace net {

// Largest payload the receiver accepts (the sender enforces no limit).
inline constexpr std::uint32_t MAX_FRAME_PAYLOAD = 0x100000;
// read_buf never holds more than one largest frame with its header: frames
// are cut as soon as they are complete, and a read takes no more than the
// frame being assembled can still need.
inline constexpr std::size_t MAX_READ_BUF = 0x100004;
// Bytes that may stay queued after the stream pushed back.
inline constexpr std::size_t MAX_OUTBOX_QUEUED = 0x100000;
inline constexpr std::size_t READ_CHUNK = 8192;
inline constexpr std::size_t MAX_CONNECT_ADDRESSES = 4;
inline constexpr std::chrono::seconds ADDRESS_CONNECT_TIMEOUT{4};
inline constexpr std::chrono::seconds CONNECT_ATTEMPT_LIMIT{10};

// What one poll may take from the stream. Once either is spent, reading stops
// for this frame and the rest waits in the socket, so a server sending faster
// than the client applies is slowed by TCP instead of being dropped, and the
// client's memory stays flat. Two largest frames, or 2048 messages, per frame
// is far above what a busy world sends at any usable frame rate.
struct PollBudget {
    std::size_t bytes = 2 * MAX_READ_BUF;
    std::size_t messages = 2048;
};

// Appends one frame (4-byte big-endian length, then the payload) to `out`.
void append_frame(std::vector<std::uint8_t>& out, const std::vector<std::uint8_t>& payload);

// Cuts complete frames at the front of `buf`, at most `max_messages` of them,
// and decodes their messages into `out`, then drops the bytes cut; a partial
// frame stays for later. On a frame announcing more than MAX_FRAME_PAYLOAD
// bytes, or one that does not decode, returns the framing error's text; then
// nothing was added to `out` and `buf` is left as it was.
// `recycled`, when it holds a message, lends its memory to the next frame of
// the same kind.
std::optional<std::string> cut_frames(std::vector<std::uint8_t>& buf, std::vector<proto::ServerMessage>& out,
                                      std::optional<proto::ServerMessage>* recycled = nullptr,
                                      std::size_t max_messages = SIZE_MAX);

// One non-blocking read from the stream.
struct ReadStep {
    enum class Kind { Data, WouldBlock, Interrupted, End, Error };
    Kind kind = Kind::WouldBlock;
    std::size_t n = 0;  // bytes read, for Data
    std::string what;   // the error in plain words, for Error
};
// Reads at most `into.size()` bytes into `into`.
using ReadSome = std::function<ReadStep(std::span<std::uint8_t> into)>;

// How a receive pass ended.
struct Received {
    enum class End {
        Drained,        // the stream had nothing more for now
        BudgetSpent,    // the rest waits in the stream for the next pass
        Closed,         // end of stream
        Failed,         // a read error
        ProtocolError,  // a frame over the cap or one that does not decode
    };
    End end = End::Drained;
    std::string what;       // the read outcome or the framing error, in plain words
    std::size_t bytes = 0;  // read in this pass
};

// One poll's reading: first the complete frames a spent budget left in `buf`,
// then bounded reads, each followed by cutting what it completed, until the
// stream would block, ends or fails, or the budget is spent. Messages go to
// `out` in arrival order; `buf` keeps at most the one incomplete frame (and,
// when the message budget ran out, frames not yet cut).
Received receive(const ReadSome& read_some, std::vector<std::uint8_t>& buf, std::vector<proto::ServerMessage>& out,
                 std::optional<proto::ServerMessage>* recycled = nullptr, const PollBudget& budget = {});

struct ConnectChannel;  // one-slot channel between the worker and the client
struct Stream;          // the established TCP stream

class NetClient {
public:
    NetClient();
    // Says Logout on a live connection before closing it.
    ~NetClient();
    NetClient(const NetClient&) = delete;
    NetClient& operator=(const NetClient&) = delete;
    NetClient(NetClient&&) noexcept;
    NetClient& operator=(NetClient&&) noexcept;

    // Starts a connect attempt to "host:port"; replaces any previous
    // connection or attempt.
    void connect(const std::string& addr);
    // Advances a pending attempt, flushes, reads and decodes within the
    // poll's budget. Never blocks.
    // Returns whether any field changed, so that a quiet poll need not mark
    // the resource.
    bool poll();
    // Queues one frame and flushes; false without a stream or when the
    // flush failed.
    bool send(const proto::ClientMessage& msg);
    // True when everything was written, or only back-pressure stopped the
    // write with at most MAX_OUTBOX_QUEUED bytes left.
    bool flush_outbox();
    // Closes the connection and any pending attempt, after a Logout unless
    // one was already sent on it; keeps last_error and inbox so that the
    // dispatcher still reports and applies them.
    void disconnect();

    // Takes the pending error text, leaving none.
    std::optional<std::string> take_error();
    // Takes every decoded message, leaving the inbox empty.
    std::vector<proto::ServerMessage> take_inbox();
    // Hands back a snapshot that is no longer shown: the next world snapshot
    // is decoded into its memory, which then allocates next to nothing.
    void recycle(proto::WorldSnapshot&& old);

    std::vector<std::uint8_t> read_buf;
    std::vector<std::uint8_t> outbox;
    std::vector<proto::ServerMessage> inbox;
    std::optional<std::string> last_error;
    std::optional<std::chrono::steady_clock::time_point> connect_started;
    bool connecting = false;
    bool connected = false;

    // Whether a receiving end is held (present only while connecting).
    bool has_connect_rx() const;
    // Drops the receiving end without touching the flags: the state a
    // connect attempt is left in when its channel went missing.
    void drop_connect_rx_for_test();

private:
    // Sends Logout on a live connection that has not said it yet.
    void say_logout();
    void close_stream();
    void drop_connect_rx();
    void poll_connecting();
    void poll_connected();

    std::optional<proto::ServerMessage> recycled_;  // a WorldState to decode the next one over
    mutable std::mutex connect_rx_lock_;
    std::shared_ptr<ConnectChannel> connect_rx_;
    std::unique_ptr<Stream> stream_;
    bool logout_sent_ = false;  // on the current stream
};

// Per-frame system: advances the connection; marks NetClient changed only
// when the poll changed it.
void net_poll_system(engine::World& world);

}  // namespace net
