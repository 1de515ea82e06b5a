// NetClient against a raw loopback peer: framing limits, partial and bad
// frames, the per-poll budget, connect and disconnect rules, back-pressure.
#include <gtest/gtest.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <span>
#include <thread>

#include "net.hpp"
#include "proto.hpp"
#include "support/log_capture.hpp"
#include "support/loopback_peer.hpp"

namespace {

using namespace std::chrono_literals;
using testing_support::Bytes;
using testing_support::frame;
using testing_support::LogCapture;
using Peer = testing_support::LoopbackPeer;

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Xp with amount 25 at (160.5, 500.0).
const Bytes XP_PAYLOAD = {0x1F, 0x32, 0x00, 0x80, 0x20, 0x43, 0x00, 0x00, 0xFA, 0x43};

template <class Pred>
bool poll_until(net::NetClient& c, Pred pred, int rounds = 5000) {
    for (int i = 0; i < rounds; ++i) {
        c.poll();
        if (pred()) return true;
        std::this_thread::sleep_for(1ms);
    }
    return false;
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
        ASSERT_TRUE(p.connect(c)) << c.last_error.value_or("");
        p.write(tc.bytes);
        // Everything is written in one go before the client reads, so one
        // poll sees it all.
        LogCapture log;
        poll_for_input(c);
        const auto warnings = log.lines(spdlog::level::warn);
        if (tc.error.empty()) {
            EXPECT_TRUE(warnings.empty());
        } else {
            // One warning in the log with the reason, besides the pending text.
            ASSERT_EQ(warnings.size(), 1u);
            const std::string reason = tc.error.substr(std::string("Protocol error: ").size());
            EXPECT_NE(warnings[0].find(reason), std::string::npos) << warnings[0];
        }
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
    ASSERT_TRUE(p.connect(c)) << c.last_error.value_or("");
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
    ASSERT_TRUE(p.connect(c));
    c.recycle(snapshot(0, 9.0f));
    Bytes bytes;
    for (const auto& m : sent) net::append_frame(bytes, proto::encode(m));
    p.write(bytes);
    ASSERT_TRUE(poll_until(c, [&] { return c.inbox.size() == std::size(sent) || !c.connected; }));
    ASSERT_EQ(c.inbox.size(), std::size(sent)) << c.last_error.value_or("");
    for (std::size_t i = 0; i < std::size(sent); ++i) EXPECT_EQ(c.inbox[i], sent[i]) << "message " << i;
}

TEST(NetClientFraming, AnnouncedLengthBoundary) {
    // The largest frame is taken whole, and the frame behind it starts in the
    // buffer it leaves: the cap bounds one frame, not what arrives together.
    {
        Bytes payload = XP_PAYLOAD;
        payload.resize(0x100000, 0xAA);
        const Bytes largest = frame(payload);
        ASSERT_EQ(largest.size(), net::MAX_READ_BUF);
        const Bytes next = frame(XP_PAYLOAD);
        Peer p;
        net::NetClient c;
        ASSERT_TRUE(p.connect(c)) << c.last_error.value_or("");
        auto writing = std::async(std::launch::async, [&] {
            p.write(cat({largest, Bytes(next.begin(), next.begin() + 3)}));
        });
        ASSERT_TRUE(poll_until(c, [&] { return (c.inbox.size() == 1 && c.read_buf.size() == 3) || !c.connected; }));
        writing.get();
        p.write(Bytes(next.begin() + 3, next.end()));
        ASSERT_TRUE(poll_until(c, [&] { return c.inbox.size() == 2 || !c.connected; }));
        EXPECT_TRUE(c.connected) << c.last_error.value_or("");
        EXPECT_TRUE(c.read_buf.empty());
    }
    // 0x100001 is refused as soon as its header is in.
    {
        Peer p;
        net::NetClient c;
        ASSERT_TRUE(p.connect(c)) << c.last_error.value_or("");
        p.write({0x00, 0x10, 0x00, 0x01});
        ASSERT_TRUE(poll_until(c, [&] { return !c.connected; }));
        EXPECT_EQ(c.last_error.value_or(""), "Protocol error: frame length over cap");
    }
}

// Frames that each carry one Xp message, its amount counting up from
// `first`, padded to `size` bytes with bytes the decoder ignores.
Bytes numbered_frames(std::int32_t first, std::int32_t count, std::size_t size) {
    Bytes out;
    for (std::int32_t i = first; i < first + count; ++i) {
        Bytes payload = proto::encode(proto::ServerMessage{proto::server::Xp{i, {1.0f, 2.0f}}});
        if (payload.size() + 4 < size) payload.resize(size - 4, 0xEE);
        net::append_frame(out, payload);
    }
    return out;
}

std::int32_t amount(const proto::ServerMessage& m) { return std::get<proto::server::Xp>(m).amount; }

// A reader over bytes in memory; when they run out it says `at_end`.
net::ReadSome memory_reader(const Bytes& bytes, std::size_t& taken,
                            net::ReadStep::Kind at_end = net::ReadStep::Kind::WouldBlock) {
    return [&bytes, &taken, at_end](std::span<std::uint8_t> into) {
        const std::size_t n = std::min(into.size(), bytes.size() - taken);
        if (n == 0) return net::ReadStep{at_end, 0, {}};
        std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(taken), n, into.begin());
        taken += n;
        return net::ReadStep{net::ReadStep::Kind::Data, n, {}};
    };
}

TEST(NetClientReceive, ASpentBudgetLeavesTheRestInTheStreamForTheNextPass) {
    const net::PollBudget budget;
    const struct {
        const char* name;
        std::size_t frame_size;
        std::int32_t count;
    } cases[] = {
        {"many small frames: the message budget ends a pass", 14, 5000},
        {"large frames: the byte budget ends a pass", 300'000, 12},
        {"largest frames", net::MAX_READ_BUF, 5},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        const Bytes bytes = numbered_frames(0, tc.count, tc.frame_size);
        std::size_t taken = 0;
        const net::ReadSome read = memory_reader(bytes, taken);
        Bytes buf;
        std::vector<proto::ServerMessage> got;
        int passes = 0;
        while (++passes < 100) {
            std::vector<proto::ServerMessage> batch;
            const net::Received r = net::receive(read, buf, batch, nullptr, budget);
            EXPECT_LE(r.bytes, budget.bytes);
            EXPECT_LE(batch.size(), budget.messages);
            EXPECT_LE(buf.size(), net::MAX_READ_BUF);
            for (auto& m : batch) got.push_back(std::move(m));
            if (r.end == net::Received::End::Drained) break;
            ASSERT_EQ(r.end, net::Received::End::BudgetSpent);
        }
        EXPECT_GT(passes, 1) << "the budget held some back";
        ASSERT_EQ(got.size(), static_cast<std::size_t>(tc.count));
        for (std::int32_t i = 0; i < tc.count; ++i) EXPECT_EQ(amount(got[static_cast<std::size_t>(i)]), i);
        EXPECT_TRUE(buf.empty());
    }
}

// What the server wrote before its end is still delivered with the end.
TEST(NetClientReceive, AnEndOfStreamComesAfterTheFramesBeforeIt) {
    Bytes bytes = numbered_frames(0, 3, 14);
    bytes.resize(bytes.size() - 2);  // the third one is cut short
    std::size_t taken = 0;
    Bytes buf;
    std::vector<proto::ServerMessage> got;
    const net::Received r = net::receive(memory_reader(bytes, taken, net::ReadStep::Kind::End), buf, got);
    EXPECT_EQ(r.end, net::Received::End::Closed);
    EXPECT_EQ(r.what, "end of stream");
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(amount(got[1]), 1);
}

// Polls until `total` messages have arrived (or the connection ended),
// checking after every poll that the client holds at most one frame.
std::vector<proto::ServerMessage> poll_all(net::NetClient& c, std::size_t total) {
    std::vector<proto::ServerMessage> got;
    for (int i = 0; i < 20000 && got.size() < total && c.connected; ++i) {
        c.poll();
        EXPECT_LE(c.read_buf.size(), net::MAX_READ_BUF);
        EXPECT_LE(c.inbox.size(), net::PollBudget{}.messages);
        for (auto& m : c.take_inbox()) got.push_back(std::move(m));
        std::this_thread::sleep_for(1ms);
    }
    return got;
}

TEST(NetClientReceive, ThreeMegabytesBeforeTheFirstPollAllArriveInOrder) {
    // Snapshot-sized frames, small ones and a largest one, as a big world
    // sends them while the client is busy elsewhere.
    const Bytes bytes = cat({numbered_frames(0, 6, 340'000), numbered_frames(6, 20'000, 14),
                             numbered_frames(20'006, 1, net::MAX_READ_BUF), numbered_frames(20'007, 2, 300'000)});
    ASSERT_GT(bytes.size(), 3'000'000u);
    Peer p;
    net::NetClient c;
    ASSERT_TRUE(p.connect(c)) << c.last_error.value_or("");
    // The kernel takes what it can before the client reads at all.
    auto writing = std::async(std::launch::async, [&] { p.write(bytes); });
    std::this_thread::sleep_for(300ms);
    const auto got = poll_all(c, 20'009);
    writing.get();
    EXPECT_TRUE(c.connected) << c.last_error.value_or("");
    ASSERT_EQ(got.size(), 20'009u);
    for (std::size_t i = 0; i < got.size(); ++i) ASSERT_EQ(amount(got[i]), static_cast<std::int32_t>(i));
}

TEST(NetClientReceive, ADripOfOneByteAtATimeAssembles) {
    const Bytes bytes = cat({frame(XP_PAYLOAD), numbered_frames(7, 1, 40)});
    Peer p;
    net::NetClient c;
    ASSERT_TRUE(p.connect(c)) << c.last_error.value_or("");
    const std::size_t second = XP_PAYLOAD.size() + 4;  // where the second frame starts
    std::vector<proto::ServerMessage> got;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        p.write({bytes[i]});
        const std::size_t held = i + 1 - (i < second ? 0 : second);
        ASSERT_TRUE(poll_until(c, [&] { return c.read_buf.size() == held || !c.inbox.empty() || !c.connected; }));
        ASSERT_TRUE(c.connected) << c.last_error.value_or("");
        // A message comes exactly with the last byte of its frame.
        const bool frame_end = i + 1 == second || i + 1 == bytes.size();
        EXPECT_EQ(c.inbox.size(), frame_end ? 1u : 0u) << "byte " << i;
        EXPECT_EQ(c.read_buf.size(), frame_end ? 0u : held) << "byte " << i;
        for (auto& m : c.take_inbox()) got.push_back(std::move(m));
    }
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(amount(got[0]), 25);
    EXPECT_EQ(amount(got[1]), 7);
    EXPECT_TRUE(c.read_buf.empty());
}

TEST(NetClientConnection, APeerThatGoesIsConnectionLostWithALineInPlainWords) {
    const struct {
        const char* name;
        void (Peer::*leave)();
        std::string line;
    } cases[] = {
        {"closed", &Peer::close, "[net] poll: read_into -> end of stream -> Connection lost\n"},
#if defined(__linux__)
        {"reset", &Peer::reset,
         "[net] poll: read_into -> Connection reset by peer (os error 104) -> Connection lost\n"},
#endif
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        Peer p;
        net::NetClient c;
        ASSERT_TRUE(p.connect(c)) << c.last_error.value_or("");
        p.write(frame(XP_PAYLOAD));
        (p.*tc.leave)();
        testing::internal::CaptureStderr();
        ASSERT_TRUE(poll_until(c, [&] { return !c.connected; }));
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(c.last_error.value_or(""), "Connection lost");
        EXPECT_EQ(err, tc.line);
        // A frame that came whole before the end is still applied; a reset
        // may take unread bytes with it.
        if (tc.leave == &Peer::close) {
            EXPECT_EQ(c.inbox.size(), 1u);
        } else {
            EXPECT_LE(c.inbox.size(), 1u);
        }
    }
}

TEST(NetClientConnection, ALiveConnectionSaysLogoutOnceBeforeItCloses) {
    const Bytes logout = {0x00, 0x00, 0x00, 0x01, 0x2A};
    const struct {
        const char* name;
        // Acts on the connected client; the peer then reads until it closes.
        std::function<void(std::unique_ptr<net::NetClient>&)> act;
        Bytes expected;
    } cases[] = {
        {"dropped while connected", [](auto& c) { c.reset(); }, logout},
        {"dropped after it said Logout itself",
         [](auto& c) {
             EXPECT_TRUE(c->send(proto::ClientMessage{proto::client::Logout{}}));
             c.reset();
         },
         logout},
        {"disconnected, then dropped",
         [](auto& c) {
             c->disconnect();
             c.reset();
         },
         logout},
        {"moved into another client, both dropped",
         [](auto& c) {
             auto other = std::make_unique<net::NetClient>(std::move(*c));
             c.reset();
             other.reset();
         },
         logout},
        {"replaced by an idle client",
         [](auto& c) {
             *c = net::NetClient{};
             EXPECT_FALSE(c->connected);
             c.reset();
         },
         logout},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        Peer p;
        auto c = std::make_unique<net::NetClient>();
        ASSERT_TRUE(p.connect(*c)) << c->last_error.value_or("");
        tc.act(c);
        EXPECT_EQ(p.read_to_end(), tc.expected);
    }
    // An attempt still connecting has nothing to say.
    Peer p;
    {
        net::NetClient c;
        c.connect(p.addr());
    }
    p.accept();
    EXPECT_TRUE(p.read_to_end().empty());
}

TEST(NetClientConnection, ConnectWhileConnectedSendsLogoutOnTheOldStream) {
    Peer old_peer;
    net::NetClient c;
    ASSERT_TRUE(old_peer.connect(c)) << c.last_error.value_or("");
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
    ASSERT_TRUE(p.connect(c)) << c.last_error.value_or("");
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
    ASSERT_TRUE(p.connect(c)) << c.last_error.value_or("");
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
    ASSERT_TRUE(p.connect(c)) << c.last_error.value_or("");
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
    // A small window and a peer that never reads: the client's writes are
    // soon pushed back. The kernel's buffers are finite, so offering more
    // comes to a write that takes nothing; until then every partial write
    // leaves at most the cap behind, which still counts as a success.
    Peer p(4096);
    net::NetClient c;
    ASSERT_TRUE(p.connect(c)) << c.last_error.value_or("");
    bool pushed_back = false;
    for (int i = 0; i < 1000 && !pushed_back; ++i) {
        c.outbox.assign(0x100001, 0);
        const bool ok = c.flush_outbox();
        pushed_back = c.outbox.size() == 0x100001;
        EXPECT_EQ(ok, !pushed_back) << c.outbox.size() << " bytes left";
    }
    ASSERT_TRUE(pushed_back);
    EXPECT_TRUE(c.connected) << "nothing closed";
    EXPECT_FALSE(c.last_error);
    c.outbox.assign(0x100000, 0);
    EXPECT_TRUE(c.flush_outbox());
    EXPECT_LE(c.outbox.size(), 0x100000u);

    // The poll's own flush fails the same way, and that ends the connection.
    testing::internal::CaptureStderr();
    for (int i = 0; i < 1000 && c.connected; ++i) {
        c.outbox.assign(0x100001, 0);
        c.poll();
    }
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(c.connected);
    EXPECT_EQ(c.last_error.value_or(""), "Connection lost");
    EXPECT_EQ(err, "[net] poll: flush_outbox failed -> Connection lost\n");
}

TEST(NetClientBackPressure, WritingToAClosedPeerNeitherCrashesNorHangs) {
    Peer p;
    net::NetClient c;
    ASSERT_TRUE(p.connect(c)) << c.last_error.value_or("");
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
