// A game server stand-in on 127.0.0.1: accepts one connection, reads back
// every frame the client sends and can answer with server messages.
#pragma once

#include <gtest/gtest.h>
#include <asio.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "net.hpp"
#include "proto.hpp"

namespace fixture {

using Bytes = std::vector<std::uint8_t>;

// Marks the end of what the systems sent: the peer reads up to it, so "nothing
// was sent" needs no waiting.
inline const proto::ClientMessage END_MARK = proto::client::Chat{"\x01 end of frame"};

// An address on 127.0.0.1 that nothing listens on.
inline std::string closed_address() {
    asio::io_context ctx;
    asio::ip::tcp::acceptor probe(ctx, asio::ip::tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0));
    const auto port = probe.local_endpoint().port();
    probe.close();
    return "127.0.0.1:" + std::to_string(port);
}

class Peer {
public:
    Peer() : acceptor_(ctx_, asio::ip::tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0)) {}
    std::string addr() const { return "127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()); }
    // Blocks until the client's connection arrives.
    void accept() {
        sock_ = std::make_unique<asio::ip::tcp::socket>(ctx_);
        acceptor_.accept(*sock_);
    }
    // Connects `net` to this peer outside any frame, polling until it is up.
    void connect(net::NetClient& net) {
        net.connect(addr());
        accept();
        for (int i = 0; i < 5000 && !net.connected; ++i) {
            net.poll();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_TRUE(net.connected) << net.last_error.value_or("");
    }
    // One whole frame's payload (blocking).
    Bytes read_payload() {
        std::uint8_t len[4];
        asio::read(*sock_, asio::buffer(len));
        const std::uint32_t n = (std::uint32_t{len[0]} << 24) | (std::uint32_t{len[1]} << 16) |
                                (std::uint32_t{len[2]} << 8) | std::uint32_t{len[3]};
        Bytes payload(n);
        asio::read(*sock_, asio::buffer(payload));
        return payload;
    }
    void send(const proto::ServerMessage& msg) {
        Bytes frame;
        net::append_frame(frame, proto::encode(msg));
        asio::write(*sock_, asio::buffer(frame));
    }
    // True once the client closed its side (blocking until it does or sends).
    bool closed_by_client() {
        std::uint8_t b = 0;
        std::error_code ec;
        sock_->read_some(asio::buffer(&b, 1), ec);
        return ec == asio::error::eof;
    }

    // Payloads of every frame `net` sent since the last call.
    std::vector<Bytes> sent_payloads(net::NetClient& net) {
        EXPECT_TRUE(net.send(END_MARK));
        const Bytes end = proto::encode(END_MARK);
        std::vector<Bytes> out;
        for (;;) {
            Bytes p = read_payload();
            if (p == end) return out;
            out.push_back(std::move(p));
        }
    }
    std::vector<proto::ClientMessage> sent(net::NetClient& net) {
        std::vector<proto::ClientMessage> out;
        for (const Bytes& p : sent_payloads(net)) {
            auto m = proto::decode<proto::ClientMessage>(std::span<const std::uint8_t>(p));
            EXPECT_TRUE(static_cast<bool>(m));
            if (m) out.push_back(m.value());
        }
        return out;
    }

private:
    asio::io_context ctx_;
    asio::ip::tcp::acceptor acceptor_;
    std::unique_ptr<asio::ip::tcp::socket> sock_;
};

}  // namespace fixture
