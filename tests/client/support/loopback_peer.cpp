/*
 * Plays the server's end of a connection on the loopback interface, so tests can exchange real
 * frames with a NetClient. connect() joins the two; after that write() and send() feed the client,
 * and the read functions take what it sent. The io_context is never run: socket calls block the
 * test's thread until they finish or fail. A connection must have been accepted before anything
 * touches the socket.
 */
#include "support/loopback_peer.hpp"

#include <asio.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <span>
#include <thread>

#include "net.hpp"

namespace testing_support {

Bytes frame(const Bytes& payload) {
    Bytes out;
    net::append_frame(out, payload);
    return out;
}

struct LoopbackPeer::Impl {
    // Declared first because the acceptor and the socket use it and must be destroyed before it.
    asio::io_context ctx;
    asio::ip::tcp::acceptor acceptor{ctx};
    std::unique_ptr<asio::ip::tcp::socket> sock;
};

LoopbackPeer::LoopbackPeer(std::optional<int> receive_buffer) : impl_(std::make_unique<Impl>()) {
    auto& a = impl_->acceptor;
    // Port 0 lets the system pick a free port, which addr() reads back after the bind.
    const asio::ip::tcp::endpoint at(asio::ip::make_address_v4("127.0.0.1"), 0);
    a.open(at.protocol());
    // Set before listening, so that the window the connection offers follows it.
    if (receive_buffer) a.set_option(asio::socket_base::receive_buffer_size(*receive_buffer));
    a.bind(at);
    a.listen();
}

LoopbackPeer::~LoopbackPeer() = default;

std::string LoopbackPeer::addr() const {
    return "127.0.0.1:" + std::to_string(impl_->acceptor.local_endpoint().port());
}

void LoopbackPeer::accept() {
    impl_->sock = std::make_unique<asio::ip::tcp::socket>(impl_->ctx);
    impl_->acceptor.accept(*impl_->sock);
}

bool LoopbackPeer::connect(net::NetClient& client) {
    client.connect(addr());
    // Blocks until the client's connection arrives, so connect() has to be called on the client
    // first.
    accept();
    // Up to 5000 polls with a pause of 1 ms each, so at least five seconds before giving up; a
    // client that stops connecting ends the wait early.
    for (int i = 0; i < 5000 && !client.connected && client.connecting; ++i) {
        client.poll();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return client.connected;
}

void LoopbackPeer::write(const Bytes& bytes) { asio::write(*impl_->sock, asio::buffer(bytes)); }

void LoopbackPeer::send(const proto::ServerMessage& msg) { write(frame(proto::encode(msg))); }

Bytes LoopbackPeer::read_payload() {
    std::uint8_t len[4];
    asio::read(*impl_->sock, asio::buffer(len));
    // The length comes high byte first: 0, 0, 1, 2 means 256 + 2 = 258 bytes of payload.
    const std::uint32_t n = (std::uint32_t{len[0]} << 24) | (std::uint32_t{len[1]} << 16) |
                            (std::uint32_t{len[2]} << 8) | std::uint32_t{len[3]};
    Bytes payload(n);
    asio::read(*impl_->sock, asio::buffer(payload));
    return payload;
}

Bytes LoopbackPeer::read_to_end() {
    Bytes out;
    std::uint8_t chunk[4096];
    for (;;) {
        std::error_code ec;
        const std::size_t n = impl_->sock->read_some(asio::buffer(chunk), ec);
        // An error ends the reading just as a normal close does, and what arrived before it is
        // kept.
        if (ec || n == 0) break;
        out.insert(out.end(), chunk, chunk + n);
    }
    return out;
}

bool LoopbackPeer::closed_by_client() {
    std::uint8_t b = 0;
    std::error_code ec;
    impl_->sock->read_some(asio::buffer(&b, 1), ec);
    // True only for an orderly close. A waiting byte is consumed and gives false, and so does a
    // connection reset.
    return ec == asio::error::eof;
}

std::vector<Bytes> LoopbackPeer::sent_payloads(net::NetClient& client) {
    // The mark goes out behind everything sent earlier, so reading up to it needs no timeout.
    EXPECT_TRUE(client.send(END_MARK));
    const Bytes end = proto::encode(END_MARK);
    std::vector<Bytes> out;
    for (;;) {
        Bytes p = read_payload();
        // Compared as encoded bytes; a test that sends END_MARK itself would cut the list short
        // here.
        if (p == end) return out;
        out.push_back(std::move(p));
    }
}

std::vector<proto::ClientMessage> LoopbackPeer::sent(net::NetClient& client) {
    std::vector<proto::ClientMessage> out;
    for (const Bytes& p : sent_payloads(client)) {
        auto m = proto::decode<proto::ClientMessage>(std::span<const std::uint8_t>(p));
        // An undecodable payload fails the test but is left out, and the rest are still returned.
        EXPECT_TRUE(static_cast<bool>(m));
        if (m) out.push_back(m.value());
    }
    return out;
}

void LoopbackPeer::close() {
    std::error_code ec;
    // Errors are ignored, as the client may already have closed its end.
    impl_->sock->shutdown(asio::ip::tcp::socket::shutdown_both, ec);
    impl_->sock->close(ec);
}

void LoopbackPeer::reset() {
    std::error_code ec;
    // Lingering for zero seconds makes the close send a reset instead of the orderly end that
    // close() gives.
    impl_->sock->set_option(asio::socket_base::linger(true, 0), ec);
    impl_->sock->close(ec);
}

}  // namespace testing_support
