// NetClient against a raw loopback peer: framing limits, partial and bad
// frames, connect and disconnect rules, back-pressure.
#include <asio.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "net.hpp"
#include "proto.hpp"

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

Bytes frame(const Bytes& payload) {
    Bytes out;
    net::append_frame(out, payload);
    return out;
}

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Xp with amount 25 at (160.5, 500.0).
const Bytes XP_PAYLOAD = {0x1F, 0x32, 0x00, 0x80, 0x20, 0x43, 0x00, 0x00, 0xFA, 0x43};

// A listening socket on 127.0.0.1 and the one connection it accepts.
class Peer {
public:
    Peer() : acceptor_(ctx_, asio::ip::tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0)) {}
    std::string addr() const { return "127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()); }
    asio::ip::tcp::socket& accept() {
        sock_ = std::make_unique<asio::ip::tcp::socket>(ctx_);
        acceptor_.accept(*sock_);
        return *sock_;
    }
    asio::ip::tcp::socket& sock() { return *sock_; }
    void write(const Bytes& b) { asio::write(*sock_, asio::buffer(b)); }
    // Every byte until the client closes.
    Bytes read_to_end() {
        Bytes out;
        std::uint8_t chunk[4096];
        for (;;) {
            std::error_code ec;
            const std::size_t n = sock_->read_some(asio::buffer(chunk), ec);
            if (ec || n == 0) break;
            out.insert(out.end(), chunk, chunk + n);
        }
        return out;
    }
    void close() {
        std::error_code ec;
        sock_->shutdown(asio::ip::tcp::socket::shutdown_both, ec);
        sock_->close(ec);
    }

private:
    asio::io_context ctx_;
    asio::ip::tcp::acceptor acceptor_;
    std::unique_ptr<asio::ip::tcp::socket> sock_;
};

template <class Pred>
bool poll_until(net::NetClient& c, Pred pred, int rounds = 5000) {
    for (int i = 0; i < rounds; ++i) {
        c.poll();
        if (pred()) return true;
        std::this_thread::sleep_for(1ms);
    }
    return false;
}

// Connects `c` to `p` and returns once both sides hold the stream.
void establish(net::NetClient& c, Peer& p) {
    c.connect(p.addr());
    p.accept();
    ASSERT_TRUE(poll_until(c, [&] { return c.connected; })) << c.last_error.value_or("");
}

// Polls until something arrived or the connection ended.
void poll_for_input(net::NetClient& c) {
    poll_until(c, [&] { return !c.inbox.empty() || !c.connected || !c.read_buf.empty(); });
}

struct FrameCase {
    const char* name;
    Bytes bytes;
    std::size_t messages;
    std::string error;  // expected last_error, empty for none
    std::size_t left_in_buffer;
};

TEST(NetClientFraming, BytesArrivingTogetherAreCutAsOnePass) {
    const std::string zero_text = proto::decode<proto::ServerMessage>(std::span<const std::uint8_t>()).error().text();
    const std::string index43_text =
        proto::decode<proto::ServerMessage>(std::span<const std::uint8_t>(Bytes{0x2B})).error().text();
    const FrameCase cases[] = {
        {"two frames and three bytes of a third", cat({frame(XP_PAYLOAD), frame(XP_PAYLOAD), {0x00, 0x00, 0x00}}), 2,
         "", 3},
        {"payload with extra bytes after the message", frame(cat({XP_PAYLOAD, {1, 2, 3, 4}})), 1, "", 0},
        {"zero-length payload", frame({}), 0, "Protocol error: undecodable frame (0 B): " + zero_text, 4},
        {"good frame then undecodable frame", cat({frame(XP_PAYLOAD), frame({0x2B})}), 0,
         "Protocol error: undecodable frame (1 B): " + index43_text, 0},
        {"good frame then length over cap", cat({frame(XP_PAYLOAD), {0x00, 0x10, 0x00, 0x01}}), 0,
         "Protocol error: frame length over cap", 0},
        {"fieldless variant", frame({0x0E}), 1, "", 0},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        Peer p;
        net::NetClient c;
        establish(c, p);
        p.write(tc.bytes);
        // Everything is written in one go before the client reads, so one
        // poll sees it all.
        poll_for_input(c);
        EXPECT_EQ(c.inbox.size(), tc.messages);
        EXPECT_EQ(c.last_error.value_or(""), tc.error);
        EXPECT_EQ(c.connected, tc.error.empty());
        if (tc.error.empty()) {
            EXPECT_EQ(c.read_buf.size(), tc.left_in_buffer);
        }
        if (tc.messages > 0) {
            EXPECT_TRUE(std::holds_alternative<proto::server::Xp>(c.inbox[0]) ||
                        std::holds_alternative<proto::server::SelectCharacterOk>(c.inbox[0]));
        }
        // A protocol error keeps the unread bytes; they are never cut again.
        if (!tc.error.empty()) {
            EXPECT_FALSE(c.read_buf.empty());
        }
    }
}

TEST(NetClientFraming, PartialFrameCompletesOnALaterPoll) {
    Peer p;
    net::NetClient c;
    establish(c, p);
    const Bytes f = frame(XP_PAYLOAD);
    p.write(cat({f, Bytes(f.begin(), f.begin() + 3)}));
    ASSERT_TRUE(poll_until(c, [&] { return c.inbox.size() == 1 && c.read_buf.size() == 3; }));
    p.write(Bytes(f.begin() + 3, f.end()));
    ASSERT_TRUE(poll_until(c, [&] { return c.inbox.size() == 2; }));
    EXPECT_TRUE(c.read_buf.empty());
    const auto& xp = std::get<proto::server::Xp>(c.inbox[1]);
    EXPECT_EQ(xp.amount, 25);
    EXPECT_TRUE(c.connected);
}

// A snapshot handed back is the memory the next world snapshot is decoded
// into; other messages in between leave it for that one, and every message
// arrives as sent.
TEST(NetClientFraming, WorldSnapshotsDecodeOverTheOneHandedBack) {
    auto snapshot = [](std::uint32_t first_mob, float x) {
        proto::WorldSnapshot w;
        for (std::uint32_t id = first_mob; id < first_mob + 40; ++id) {
            w.mobs[id] = proto::MobSnapshot{
                id, "Skeleton Warrior " + std::to_string(id), proto::MobKind::Skeleton, {x, 1.0f}, 0.0f, 10, 10, 1};
        }
        w.chat_log = {{"a:b", "hello there, everyone", 5}};
        return w;
    };
    const proto::ServerMessage sent[] = {
        proto::server::Xp{25, {160.5f, 500.0f}},
        proto::server::WorldState{snapshot(20, 1.0f)},
        proto::server::WorldState{snapshot(30, 2.0f)},
    };
    Peer p;
    net::NetClient c;
    establish(c, p);
    c.recycle(snapshot(0, 9.0f));
    Bytes bytes;
    for (const auto& m : sent) net::append_frame(bytes, proto::encode(m));
    p.write(bytes);
    ASSERT_TRUE(poll_until(c, [&] { return c.inbox.size() == std::size(sent) || !c.connected; }));
    ASSERT_EQ(c.inbox.size(), std::size(sent)) << c.last_error.value_or("");
    for (std::size_t i = 0; i < std::size(sent); ++i) EXPECT_EQ(c.inbox[i], sent[i]) << "message " << i;
}

// Writes `bytes` from a helper thread and polls the client only once the
// whole write has been handed to the kernel, so one poll sees all of it.
void deliver_before_polling(Peer& p, const Bytes& bytes) {
    p.sock().set_option(asio::socket_base::send_buffer_size(4 << 20));
    auto done = std::async(std::launch::async, [&] { p.write(bytes); });
    if (done.wait_for(10s) != std::future_status::ready) GTEST_SKIP() << "loopback buffers too small";
}

TEST(NetClientFraming, LargestFrameIsAcceptedAndOneByteMoreEndsTheConnection) {
    Bytes payload = XP_PAYLOAD;
    payload.resize(0x100000, 0xAA);
    {
        Peer p;
        net::NetClient c;
        establish(c, p);
        const Bytes f = frame(payload);
        ASSERT_EQ(f.size(), 0x100004u);
        deliver_before_polling(p, f);
        ASSERT_TRUE(poll_until(c, [&] { return !c.inbox.empty() || !c.connected; }));
        EXPECT_TRUE(c.connected) << c.last_error.value_or("");
        EXPECT_EQ(c.inbox.size(), 1u);
    }
    {
        Peer p;
        net::NetClient c;
        establish(c, p);
        testing::internal::CaptureStderr();
        deliver_before_polling(p, cat({frame(payload), {0x00}}));
        poll_until(c, [&] { return !c.inbox.empty() || !c.connected; });
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_FALSE(c.connected);
        EXPECT_TRUE(c.inbox.empty());
        EXPECT_EQ(c.last_error.value_or(""), "Connection lost");
        EXPECT_NE(err.find("[net] poll: read_into -> "), std::string::npos) << err;
        EXPECT_NE(err.find("read buffer over cap"), std::string::npos) << err;
    }
}

TEST(NetClientFraming, AnnouncedLengthBoundary) {
    // 0x100000 is waited for; 0x100001 is refused at once.
    {
        Peer p;
        net::NetClient c;
        establish(c, p);
        p.write({0x00, 0x10, 0x00, 0x00, 0x1F});
        ASSERT_TRUE(poll_until(c, [&] { return c.read_buf.size() == 5 || !c.connected; }));
        for (int i = 0; i < 5; ++i) c.poll();
        EXPECT_TRUE(c.connected);
        EXPECT_FALSE(c.last_error);
    }
    {
        Peer p;
        net::NetClient c;
        establish(c, p);
        p.write({0x00, 0x10, 0x00, 0x01});
        ASSERT_TRUE(poll_until(c, [&] { return !c.connected; }));
        EXPECT_EQ(c.last_error.value_or(""), "Protocol error: frame length over cap");
    }
}

TEST(NetClientConnection, PeerCloseIsConnectionLostWithADiagnosticLine) {
    Peer p;
    net::NetClient c;
    establish(c, p);
    p.write(frame(XP_PAYLOAD));
    p.close();
    testing::internal::CaptureStderr();
    ASSERT_TRUE(poll_until(c, [&] { return !c.connected; }));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(c.last_error.value_or(""), "Connection lost");
    EXPECT_NE(err.find("[net] poll: read_into -> "), std::string::npos);
    EXPECT_NE(err.find("-> Connection lost"), std::string::npos);
    // Messages decoded before the end stay for the dispatcher.
    EXPECT_LE(c.inbox.size(), 1u);
}

TEST(NetClientConnection, ConnectWhileConnectedSendsLogoutOnTheOldStream) {
    Peer old_peer;
    net::NetClient c;
    establish(c, old_peer);
    Peer new_peer;
    c.connect(new_peer.addr());
    EXPECT_EQ(old_peer.read_to_end(), (Bytes{0x00, 0x00, 0x00, 0x01, 0x2A}));
    EXPECT_FALSE(c.connected);
    EXPECT_TRUE(c.connecting);
    new_peer.accept();
    EXPECT_TRUE(poll_until(c, [&] { return c.connected; }));
}

TEST(NetClientConnection, DisconnectSendsLogoutAndKeepsErrorAndInbox) {
    Peer p;
    net::NetClient c;
    establish(c, p);
    p.write(frame(XP_PAYLOAD));
    ASSERT_TRUE(poll_until(c, [&] { return c.inbox.size() == 1; }));
    c.last_error = "earlier";
    c.disconnect();
    EXPECT_EQ(p.read_to_end(), (Bytes{0x00, 0x00, 0x00, 0x01, 0x2A}));
    EXPECT_FALSE(c.connected);
    EXPECT_FALSE(c.connecting);
    EXPECT_FALSE(c.connect_started);
    EXPECT_EQ(c.inbox.size(), 1u);
    EXPECT_EQ(c.last_error.value_or(""), "earlier");
    // Idle: nothing moves it, and sending fails.
    c.poll();
    EXPECT_FALSE(c.send(proto::ClientMessage{proto::client::ListCharacters{}}));
}

TEST(NetClientConnection, DisconnectAfterProtocolErrorLeavesTheTextPending) {
    Peer p;
    net::NetClient c;
    establish(c, p);
    p.write({0x00, 0x10, 0x00, 0x01});
    ASSERT_TRUE(poll_until(c, [&] { return !c.connected; }));
    c.disconnect();
    EXPECT_EQ(c.take_error().value_or(""), "Protocol error: frame length over cap");
    EXPECT_FALSE(c.take_error());
}

TEST(NetClientConnection, SendWhileConnectingQueuesNothing) {
    Peer p;
    net::NetClient c;
    c.connect(p.addr());
    EXPECT_TRUE(c.connecting);
    EXPECT_FALSE(c.send(proto::ClientMessage{proto::client::ListCharacters{}}));
    EXPECT_TRUE(c.outbox.empty());
    EXPECT_FALSE(c.flush_outbox());
    // Let the attempt finish so no worker outlives the test.
    p.accept();
    EXPECT_TRUE(poll_until(c, [&] { return c.connected; }));
}

TEST(NetClientConnection, SendFramesTheEncodedMessage) {
    Peer p;
    net::NetClient c;
    establish(c, p);
    EXPECT_TRUE(c.send(proto::ClientMessage{proto::client::Chat{"hi"}}));
    EXPECT_TRUE(c.outbox.empty());
    c.disconnect();
    EXPECT_EQ(p.read_to_end(), (Bytes{0x00, 0x00, 0x00, 0x04, 0x0C, 0x02, 0x68, 0x69, 0x00, 0x00, 0x00, 0x01, 0x2A}));
}

TEST(NetClientConnect, OutcomesOfAnAttempt) {
    {
        // A result that arrives after the limit is discarded.
        Peer p;
        net::NetClient c;
        c.connect(p.addr());
        p.accept();
        std::this_thread::sleep_for(50ms);
        c.connect_started = std::chrono::steady_clock::now() - 11s;
        c.poll();
        EXPECT_EQ(c.last_error.value_or(""), "connection timed out");
        EXPECT_FALSE(c.connecting);
        EXPECT_FALSE(c.connected);
        EXPECT_FALSE(c.has_connect_rx());
        EXPECT_TRUE(p.read_to_end().empty());  // the late stream was closed
    }
    {
        // Well inside the limit the stream is taken.
        Peer p;
        net::NetClient c;
        c.connect(p.addr());
        p.accept();
        c.connect_started = std::chrono::steady_clock::now() - 9s;
        EXPECT_TRUE(poll_until(c, [&] { return c.connected; }));
    }
    {
        net::NetClient c;
        c.connect("127.0.0.1:1");  // nothing listens there
        ASSERT_TRUE(poll_until(c, [&] { return !c.connecting; }));
        EXPECT_FALSE(c.connected);
        EXPECT_TRUE(c.last_error && !c.last_error->empty());
    }
    {
        net::NetClient c;
        c.connect("no port here");
        ASSERT_TRUE(poll_until(c, [&] { return !c.connecting; }));
        EXPECT_FALSE(c.connected);
        EXPECT_TRUE(c.last_error.has_value());
    }
    {
        Peer p;
        net::NetClient c;
        c.connect(p.addr());
        c.drop_connect_rx_for_test();
        c.poll();
        EXPECT_EQ(c.last_error.value_or(""), "connect lost");
        EXPECT_FALSE(c.connecting);
        // The worker finds no receiver and closes the stream it made.
        p.accept();
        EXPECT_TRUE(p.read_to_end().empty());
    }
    {
        // A second connect drops the first attempt; its stream is closed
        // unused, and only the second one is taken.
        Peer first, second;
        net::NetClient c;
        c.connect(first.addr());
        first.accept();
        c.connect(second.addr());
        EXPECT_TRUE(first.read_to_end().empty());
        second.accept();
        EXPECT_TRUE(poll_until(c, [&] { return c.connected; }));
        c.disconnect();
        EXPECT_EQ(second.read_to_end(), (Bytes{0x00, 0x00, 0x00, 0x01, 0x2A}));
    }
    {
        // A new attempt clears the pending error first.
        net::NetClient c;
        c.last_error = "old";
        Peer p;
        c.connect(p.addr());
        EXPECT_FALSE(c.last_error);
        p.accept();
        EXPECT_TRUE(poll_until(c, [&] { return c.connected; }));
    }
}

TEST(NetClientBackPressure, WouldBlockBoundary) {
    Peer p;
    net::NetClient c;
    establish(c, p);
    // The peer never reads: fill the kernel's buffers until writes block.
    const std::string big(60000, 'x');
    for (int i = 0; i < 2000 && c.outbox.empty(); ++i)
        ASSERT_TRUE(c.send(proto::ClientMessage{proto::client::Chat{big}}));
    ASSERT_FALSE(c.outbox.empty());
    // Let the buffers settle so the next write takes nothing.
    std::size_t before = 0;
    for (int i = 0; i < 50 && before != c.outbox.size(); ++i) {
        before = c.outbox.size();
        std::this_thread::sleep_for(5ms);
        c.flush_outbox();
    }
    c.outbox.assign(0x100000, 0);
    EXPECT_TRUE(c.flush_outbox());
    if (c.outbox.size() != 0x100000) GTEST_SKIP() << "the kernel kept taking bytes";
    c.outbox.assign(0x100001, 0);
    EXPECT_FALSE(c.flush_outbox());
    EXPECT_EQ(c.outbox.size(), 0x100001u);  // nothing lost, nothing closed
    EXPECT_TRUE(c.connected);
    EXPECT_FALSE(c.last_error);
    testing::internal::CaptureStderr();
    c.poll();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(c.connected);
    EXPECT_EQ(c.last_error.value_or(""), "Connection lost");
    EXPECT_NE(err.find("[net] poll: flush_outbox failed -> Connection lost"), std::string::npos);
}

TEST(NetClientBackPressure, WritingToAClosedPeerNeitherCrashesNorHangs) {
    Peer p;
    net::NetClient c;
    establish(c, p);
    p.close();
    const std::string big(60000, 'x');
    testing::internal::CaptureStderr();
    bool failed = false;
    for (int i = 0; i < 200 && !failed; ++i) {
        failed = !c.send(proto::ClientMessage{proto::client::Chat{big}});
        std::this_thread::sleep_for(1ms);
    }
    poll_until(c, [&] { return !c.connected; });
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(c.connected);
    EXPECT_EQ(c.last_error.value_or(""), "Connection lost");
    // The diagnostics never carry the message's content.
    EXPECT_EQ(err.find("xxxx"), std::string::npos);
}

}  // namespace
