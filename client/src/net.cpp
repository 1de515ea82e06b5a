#include "net.hpp"

#include <asio.hpp>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <thread>
#include <tuple>
#include <utility>
#include <variant>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "engine/ecs/world.hpp"

namespace net {

namespace {

using Clock = std::chrono::steady_clock;

// The stream lives with its own I/O context: the worker made it there, and
// the context must outlive the socket.
struct OwnedSocket {
    std::shared_ptr<asio::io_context> ctx;
    std::unique_ptr<asio::ip::tcp::socket> sock;
};

void close_quietly(asio::ip::tcp::socket& s) {
    std::error_code ec;
    s.shutdown(asio::ip::tcp::socket::shutdown_both, ec);
    s.close(ec);
}

// An operating-system error for the "[net]" lines: its text and its number,
// "Connection reset by peer (os error 104)".
std::string os_error_text(const std::error_code& ec) {
    return fmt::format("{} (os error {})", ec.message(), ec.value());
}

bool is_would_block(const std::error_code& ec) {
    return ec == asio::error::would_block || ec == asio::error::try_again;
}

bool is_interrupted(const std::error_code& ec) { return ec == asio::error::interrupted; }

}  // namespace

struct Stream {
    OwnedSocket s;
};

// One result travels from the worker to the client. The sender marks the
// channel dead when it goes away, whether it sent or not, so the receiver can
// tell "not yet" from "never".
struct ConnectChannel {
    std::mutex m;
    std::optional<std::variant<OwnedSocket, std::string>> slot;
    bool sender_alive = true;
    bool receiver_alive = true;
};

namespace {

class ConnectSender {
public:
    explicit ConnectSender(std::shared_ptr<ConnectChannel> ch) : ch_(std::move(ch)) {}
    ConnectSender(const ConnectSender&) = delete;
    ConnectSender& operator=(const ConnectSender&) = delete;
    ~ConnectSender() {
        std::lock_guard<std::mutex> g(ch_->m);
        ch_->sender_alive = false;
    }
    // Hands the result over; false (and the result dropped, its stream
    // closed) when the receiver is gone.
    bool send(std::variant<OwnedSocket, std::string> result) {
        {
            std::lock_guard<std::mutex> g(ch_->m);
            if (ch_->receiver_alive) {
                ch_->slot = std::move(result);
                return true;
            }
        }
        if (auto* s = std::get_if<OwnedSocket>(&result)) close_quietly(*s->sock);
        return false;
    }

private:
    std::shared_ptr<ConnectChannel> ch_;
};

// Splits "host:port" at the last colon; "[v6]:port" loses its brackets.
bool split_address(const std::string& addr, std::string& host, std::string& port) {
    const auto colon = addr.rfind(':');
    if (colon == std::string::npos) return false;
    host = addr.substr(0, colon);
    port = addr.substr(colon + 1);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    return true;
}

// Every asio object but the connected socket and its context is gone before
// the result is sent, so the thread does nothing with asio afterwards.
std::variant<OwnedSocket, std::string> connect_attempt(const std::string& addr) {
    auto ctx = std::make_shared<asio::io_context>();
    std::string host, port;
    if (!split_address(addr, host, port)) return std::string("invalid socket address");
    std::vector<asio::ip::tcp::endpoint> endpoints;
    {
        asio::ip::tcp::resolver resolver(*ctx);
        std::error_code ec;
        auto results = resolver.resolve(host, port, ec);
        if (ec) return ec.message();
        for (const auto& entry : results) {
            if (endpoints.size() == MAX_CONNECT_ADDRESSES) break;
            endpoints.push_back(entry.endpoint());
        }
    }
    std::string last_error = "no addresses resolved";
    for (const auto& ep : endpoints) {
        auto sock = std::make_unique<asio::ip::tcp::socket>(*ctx);
        std::error_code result = asio::error::would_block;
        sock->async_connect(ep, [&result](const std::error_code& e) { result = e; });
        ctx->restart();
        ctx->run_for(ADDRESS_CONNECT_TIMEOUT);
        if (result == asio::error::would_block) {
            // Not done in time: cancel and let the aborted handler run.
            close_quietly(*sock);
            ctx->restart();
            ctx->run();
            last_error = std::error_code(asio::error::timed_out).message();
            continue;
        }
        if (result) {
            last_error = result.message();
            continue;
        }
        return OwnedSocket{std::move(ctx), std::move(sock)};
    }
    return last_error;
}

}  // namespace

void append_frame(std::vector<std::uint8_t>& out, const std::vector<std::uint8_t>& payload) {
    const auto n = static_cast<std::uint32_t>(payload.size());
    out.push_back(static_cast<std::uint8_t>(n >> 24));
    out.push_back(static_cast<std::uint8_t>(n >> 16));
    out.push_back(static_cast<std::uint8_t>(n >> 8));
    out.push_back(static_cast<std::uint8_t>(n));
    out.insert(out.end(), payload.begin(), payload.end());
}

NetClient::NetClient() = default;

NetClient::~NetClient() {
    // Closing the window (or any other way out) ends a live connection the
    // way disconnect does, so the server is told the player left.
    say_logout();
    drop_connect_rx();
    close_stream();
}

NetClient::NetClient(NetClient&& o) noexcept
    : read_buf(std::move(o.read_buf)),
      outbox(std::move(o.outbox)),
      inbox(std::move(o.inbox)),
      last_error(std::move(o.last_error)),
      connect_started(o.connect_started),
      connecting(o.connecting),
      connected(o.connected),
      recycled_(std::move(o.recycled_)),
      stream_(std::move(o.stream_)),
      logout_sent_(o.logout_sent_) {
    std::lock_guard<std::mutex> g(o.connect_rx_lock_);
    connect_rx_ = std::move(o.connect_rx_);
    o.connecting = false;
    o.connected = false;
}

NetClient& NetClient::operator=(NetClient&& o) noexcept {
    if (this == &o) return *this;
    say_logout();
    drop_connect_rx();
    close_stream();
    read_buf = std::move(o.read_buf);
    outbox = std::move(o.outbox);
    inbox = std::move(o.inbox);
    last_error = std::move(o.last_error);
    connect_started = o.connect_started;
    connecting = o.connecting;
    connected = o.connected;
    recycled_ = std::move(o.recycled_);
    stream_ = std::move(o.stream_);
    logout_sent_ = o.logout_sent_;
    {
        std::scoped_lock g(connect_rx_lock_, o.connect_rx_lock_);
        connect_rx_ = std::move(o.connect_rx_);
    }
    o.connecting = false;
    o.connected = false;
    return *this;
}

bool NetClient::has_connect_rx() const {
    std::lock_guard<std::mutex> g(connect_rx_lock_);
    return connect_rx_ != nullptr;
}

void NetClient::drop_connect_rx_for_test() { drop_connect_rx(); }

void NetClient::drop_connect_rx() {
    std::shared_ptr<ConnectChannel> ch;
    {
        std::lock_guard<std::mutex> g(connect_rx_lock_);
        ch = std::move(connect_rx_);
        connect_rx_.reset();
    }
    if (!ch) return;
    // A stream that already arrived is closed; a later one is closed by the
    // worker when its send finds no receiver.
    std::optional<std::variant<OwnedSocket, std::string>> late;
    {
        std::lock_guard<std::mutex> g(ch->m);
        ch->receiver_alive = false;
        late = std::move(ch->slot);
        ch->slot.reset();
    }
    if (late)
        if (auto* s = std::get_if<OwnedSocket>(&*late)) close_quietly(*s->sock);
}

void NetClient::close_stream() {
    if (stream_) {
        close_quietly(*stream_->s.sock);
        stream_.reset();
    }
    connected = false;
    logout_sent_ = false;
}

void NetClient::say_logout() {
    if (connected && !logout_sent_) (void)send(proto::ClientMessage{proto::client::Logout{}});
}

void NetClient::connect(const std::string& addr) {
    last_error.reset();
    say_logout();
    close_stream();
    connecting = false;
    drop_connect_rx();
    read_buf.clear();
    outbox.clear();

    connecting = true;
    connect_started = Clock::now();
    auto ch = std::make_shared<ConnectChannel>();
    {
        std::lock_guard<std::mutex> g(connect_rx_lock_);
        connect_rx_ = ch;
    }
    // The worker owns the address copy and the sending end; nobody joins it.
    // Creating the thread throws when it cannot start, which ends the program.
    std::thread([addr, ch]() mutable {
        ConnectSender sender(std::move(ch));
        try {
            sender.send(connect_attempt(addr));
        } catch (...) {
            // No result: the receiver sees "connect worker died".
        }
    }).detach();
}

std::optional<std::string> NetClient::take_error() {
    auto e = std::move(last_error);
    last_error.reset();
    return e;
}

std::vector<proto::ServerMessage> NetClient::take_inbox() {
    std::vector<proto::ServerMessage> out;
    out.swap(inbox);
    return out;
}

void NetClient::recycle(proto::WorldSnapshot&& old) {
    recycled_.emplace(proto::server::WorldState{std::move(old)});
}

bool NetClient::poll() {
    if (!connecting && !connected) return false;
    // What a poll can change; a new error text always comes with a change of
    // the flags, and new messages with a change of the inbox.
    const auto observed = [this] {
        return std::make_tuple(connecting, connected, last_error.has_value(), connect_started, inbox.size(),
                               read_buf.size(), outbox.size());
    };
    const auto before = observed();
    if (connecting) {
        poll_connecting();
    } else {
        poll_connected();
    }
    return observed() != before;
}

void NetClient::poll_connecting() {
    std::optional<std::variant<OwnedSocket, std::string>> outcome;
    {
        std::lock_guard<std::mutex> g(connect_rx_lock_);
        if (!connect_rx_) {
            outcome = std::string("connect lost");
        } else {
            std::lock_guard<std::mutex> cg(connect_rx_->m);
            if (connect_rx_->slot) {
                outcome = std::move(connect_rx_->slot);
                connect_rx_->slot.reset();
            } else if (!connect_rx_->sender_alive) {
                outcome = std::string("connect worker died");
            }
        }
    }

    // The time limit is checked before any outcome is used, so a late
    // result is discarded.
    if (connect_started && Clock::now() - *connect_started > CONNECT_ATTEMPT_LIMIT) {
        connecting = false;
        drop_connect_rx();
        last_error = "connection timed out";
        if (outcome)
            if (auto* s = std::get_if<OwnedSocket>(&*outcome)) close_quietly(*s->sock);
        return;
    }
    if (!outcome) return;

    connecting = false;
    drop_connect_rx();
    if (auto* err = std::get_if<std::string>(&*outcome)) {
        last_error = std::move(*err);
        return;
    }
    auto& sock = std::get<OwnedSocket>(*outcome);
    std::error_code ec;
    sock.sock->non_blocking(true, ec);
    if (ec) {
        last_error = "socket setup failed";
        close_quietly(*sock.sock);
        return;
    }
    sock.sock->set_option(asio::ip::tcp::no_delay(true), ec);  // best effort
    close_stream();
    stream_ = std::make_unique<Stream>(Stream{std::move(sock)});
    connected = true;
    logout_sent_ = false;
}

std::optional<std::string> cut_frames(std::vector<std::uint8_t>& buf, std::vector<proto::ServerMessage>& out,
                                      std::optional<proto::ServerMessage>* recycled, std::size_t max_messages) {
    // The buffer is trimmed once at the end, so that many small frames cost
    // no repeated shifting; messages join `out` only when every frame was good.
    std::vector<proto::ServerMessage> batch;
    std::size_t off = 0;
    while (batch.size() < max_messages && buf.size() - off >= 4) {
        const std::uint8_t* h = buf.data() + off;
        const std::uint32_t len = (std::uint32_t{h[0]} << 24) | (std::uint32_t{h[1]} << 16) |
                                  (std::uint32_t{h[2]} << 8) | std::uint32_t{h[3]};
        if (len > MAX_FRAME_PAYLOAD) return proto::frame_err("frame length over cap").text();
        if (buf.size() - off < std::size_t{len} + 4) break;
        const std::span<const std::uint8_t> payload(h + 4, len);
        auto decoded = [&] {
            // A message of the recycled one's kind decodes into its memory.
            if (recycled != nullptr && *recycled && proto::variant_index(payload) == (*recycled)->index()) {
                proto::ServerMessage storage = std::move(**recycled);
                recycled->reset();
                return proto::decode(payload, std::move(storage));
            }
            return proto::decode<proto::ServerMessage>(payload);
        }();
        if (!decoded)
            return proto::frame_err(fmt::format("undecodable frame ({} B): {}", len, decoded.error().text())).text();
        batch.push_back(std::move(decoded).value());
        off += std::size_t{len} + 4;
    }
    buf.erase(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(off));
    if (out.empty()) {
        out = std::move(batch);
    } else {
        for (auto& m : batch) out.push_back(std::move(m));
    }
    return std::nullopt;
}

Received receive(const ReadSome& read_some, std::vector<std::uint8_t>& buf, std::vector<proto::ServerMessage>& out,
                 std::optional<proto::ServerMessage>* recycled, const PollBudget& budget) {
    Received r;
    const std::size_t first = out.size();
    const auto decoded = [&] { return out.size() - first; };
    // Cuts what the buffer holds now; false on a framing error.
    const auto cut = [&] {
        if (decoded() >= budget.messages) return true;
        if (auto err = cut_frames(buf, out, recycled, budget.messages - decoded())) {
            r.end = Received::End::ProtocolError;
            r.what = std::move(*err);
            return false;
        }
        return true;
    };
    if (!cut()) return r;
    for (;;) {
        // With every complete frame cut, the buffer holds less than the frame
        // it is assembling, which fits in MAX_READ_BUF: there is always room
        // unless the message budget stopped the cutting.
        const std::size_t room = MAX_READ_BUF - std::min(buf.size(), MAX_READ_BUF);
        const std::size_t want = std::min({READ_CHUNK, room, budget.bytes - std::min(r.bytes, budget.bytes)});
        if (want == 0 || decoded() >= budget.messages) {
            r.end = Received::End::BudgetSpent;
            return r;
        }
        const std::size_t held = buf.size();
        buf.resize(held + want);
        const ReadStep step = read_some(std::span<std::uint8_t>(buf.data() + held, want));
        const std::size_t got = step.kind == ReadStep::Kind::Data ? std::min(step.n, want) : 0;
        buf.resize(held + got);
        switch (step.kind) {
            case ReadStep::Kind::Data:
                r.bytes += got;
                if (!cut()) return r;
                continue;
            case ReadStep::Kind::Interrupted:
                continue;
            case ReadStep::Kind::WouldBlock:
                r.end = Received::End::Drained;
                return r;
            case ReadStep::Kind::End:
                r.end = Received::End::Closed;
                r.what = "end of stream";
                return r;
            case ReadStep::Kind::Error:
                r.end = Received::End::Failed;
                r.what = step.what;
                return r;
        }
    }
}

void NetClient::poll_connected() {
    if (!flush_outbox()) {
        close_stream();
        last_error = "Connection lost";
        std::fputs("[net] poll: flush_outbox failed -> Connection lost\n", stderr);
        return;
    }

    auto& sock = *stream_->s.sock;
    const ReadSome from_socket = [&sock](std::span<std::uint8_t> into) {
        std::error_code ec;
        const std::size_t n = sock.read_some(asio::buffer(into.data(), into.size()), ec);
        if (!ec && n > 0) return ReadStep{ReadStep::Kind::Data, n, {}};
        if (ec == asio::error::eof || (!ec && n == 0)) return ReadStep{ReadStep::Kind::End, 0, {}};
        if (is_interrupted(ec)) return ReadStep{ReadStep::Kind::Interrupted, 0, {}};
        if (is_would_block(ec)) return ReadStep{ReadStep::Kind::WouldBlock, 0, {}};
        return ReadStep{ReadStep::Kind::Error, 0, os_error_text(ec)};
    };
    std::vector<proto::ServerMessage> batch;
    const Received r = receive(from_socket, read_buf, batch, &recycled_);

    if (r.end == Received::End::ProtocolError) {
        // Messages of this pass are dropped with the bad frame.
        close_stream();
        spdlog::warn("[net] protocol error, connection closed: {}", r.what);
        last_error = "Protocol error: " + r.what;
        return;
    }
    // Whole frames that came before an end of stream are still applied.
    if (inbox.empty()) {
        inbox = std::move(batch);
    } else {
        for (auto& m : batch) inbox.push_back(std::move(m));
    }
    if (r.end == Received::End::Closed || r.end == Received::End::Failed) {
        close_stream();
        last_error = "Connection lost";
        std::fputs(fmt::format("[net] poll: read_into -> {} -> Connection lost\n", r.what).c_str(), stderr);
    }
}

bool NetClient::send(const proto::ClientMessage& msg) {
    if (!stream_) return false;
    if (std::holds_alternative<proto::client::Logout>(msg)) logout_sent_ = true;
    std::vector<std::uint8_t> payload;
    proto::encode_into(msg, payload);
    append_frame(outbox, payload);
    return flush_outbox();
}

bool NetClient::flush_outbox() {
    if (!stream_) return false;
    auto& sock = *stream_->s.sock;
    std::size_t written = 0;
    bool ok = true;
    while (written < outbox.size()) {
        std::error_code ec;
        const std::size_t n = sock.write_some(asio::buffer(outbox.data() + written, outbox.size() - written), ec);
        if (!ec && n > 0) {
            written += n;
            continue;
        }
        if (!ec && n == 0) {
            ok = false;
            break;
        }
        if (is_interrupted(ec)) continue;
        if (is_would_block(ec)) {
            ok = outbox.size() - written <= MAX_OUTBOX_QUEUED;
            break;
        }
        std::fputs(fmt::format("[net] flush_outbox write error: {}\n", os_error_text(ec)).c_str(), stderr);
        ok = false;
        break;
    }
    outbox.erase(outbox.begin(), outbox.begin() + static_cast<std::ptrdiff_t>(written));
    return ok;
}

void NetClient::disconnect() {
    say_logout();
    close_stream();
    connecting = false;
    drop_connect_rx();
    connect_started.reset();
    read_buf.clear();
    outbox.clear();
}

void net_poll_system(engine::World& world) {
    auto net = world.get_resource_mut<NetClient>();
    if (!net) return;
    if (net.bypass_change_detection().poll()) (void)net.get_mut();
}

}  // namespace net
