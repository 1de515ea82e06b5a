/*
 * Plays the demo to many clients at once. The calling thread accepts connections, and each one
 * gets two threads of its own: a reader that turns incoming frames into answers, and a ticker that
 * steps the world at a fixed pace. Both use the same session and socket, so they hold the
 * connection's mutex while they do. Whichever thread meets an error hangs up, which ends the other
 * one as well; the accepting loop later joins both and frees the connection.
 */
#include "demo_server.hpp"

#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "demo.hpp"
#include "messages.hpp"
#include "proto.hpp"

namespace testserver {

namespace {

using namespace std::chrono_literals;
using asio::ip::tcp;

// Frames larger than any client message are a broken client.
constexpr std::uint32_t MAX_FRAME = 1u << 20;

struct Connection {
    Connection(tcp::socket s, DemoAccounts& accounts, std::uint64_t seed)
        : sock(std::move(s)), session(accounts, seed) {}

    tcp::socket sock;
    std::mutex m;  // the session and the writes: the reader and the ticker share both
    DemoSession session;
    std::atomic<bool> done{false};
    std::thread reader, ticker;

    // Under `m`.
    bool write(const std::vector<proto::ServerMessage>& msgs) {
        std::vector<std::uint8_t> bytes;
        for (const auto& msg : msgs) {
            const std::vector<std::uint8_t> frame = framed(proto::encode(msg));
            bytes.insert(bytes.end(), frame.begin(), frame.end());
        }
        // A step may yield no messages. That counts as success, or the ticker would hang up on it.
        if (bytes.empty()) return true;
        std::error_code ec;
        asio::write(sock, asio::buffer(bytes), ec);
        return !ec;
    }
    void hang_up() {
        // The shutdown wakes a reader blocked in read_some; the ticker sees `done` after its
        // current sleep, at most about one step later.
        done = true;
        std::error_code ec;
        sock.shutdown(tcp::socket::shutdown_both, ec);
    }

    void read_loop(const DemoHooks& hooks) {
        std::vector<std::uint8_t> buf;
        std::uint8_t chunk[8192];
        for (;;) {
            std::error_code ec;
            const std::size_t n = sock.read_some(asio::buffer(chunk), ec);
            if (ec || n == 0) break;
            // A read may end in the middle of a frame, so bytes collect in `buf` across reads.
            buf.insert(buf.end(), chunk, chunk + n);
            const bool whole = cut_frames(
                buf,
                [&](std::span<const std::uint8_t> payload) {
                    auto msg = proto::decode<proto::ClientMessage>(payload);
                    if (!msg) {
                        hooks.received("undecodable", "undecodable");
                        return false;
                    }
                    // Called on this connection's reader thread and outside `m`, so several
                    // connections may call the hook at the same time.
                    hooks.received(client_variant_name(msg.value()), client_log_line(msg.value()));
                    std::lock_guard<std::mutex> g(m);
                    return write(session.handle(msg.value()));
                },
                MAX_FRAME);
            // A frame too long, one that does not decode or a failed answer ends the connection.
            if (!whole) break;
        }
        hang_up();
        hooks.closed();
    }

    void tick_loop(const std::atomic<bool>& stopping) {
        const auto period = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::duration<double>(DEMO_STEP_SECS));
        auto next = std::chrono::steady_clock::now() + period;
        while (!done && !stopping) {
            std::this_thread::sleep_until(next);
            // Counted from the planned time rather than from now, so the time a step takes does
            // not slow the pace.
            next += period;
            std::lock_guard<std::mutex> g(m);
            if (!write(session.step())) hang_up();
        }
    }
};

}  // namespace

void serve_demo(asio::io_context& ctx, asio::ip::tcp::acceptor& acceptor, const std::atomic<bool>& stopping,
                std::chrono::milliseconds idle, const DemoHooks& hooks) {
    DemoAccounts accounts;
    std::list<std::unique_ptr<Connection>> live;
    std::uint64_t seed = 0x5eed;
    std::error_code ec;
    // A blocking accept would keep the loop from noticing `stopping`, finished connections and the
    // idle limit.
    acceptor.non_blocking(true, ec);
    auto quiet_since = std::chrono::steady_clock::now();
    const auto reap = [&](bool all) {
        for (auto it = live.begin(); it != live.end();) {
            Connection& c = **it;
            if (all) c.hang_up();
            if (!c.done) {
                ++it;
                continue;
            }
            if (c.reader.joinable()) c.reader.join();
            if (c.ticker.joinable()) c.ticker.join();
            std::error_code close_ec;
            c.sock.close(close_ec);
            it = live.erase(it);
        }
    };
    while (!stopping) {
        tcp::socket s(ctx);
        acceptor.accept(s, ec);
        if (!ec) {
            s.non_blocking(false, ec);
            s.set_option(tcp::no_delay(true), ec);
            // On the heap, because both threads keep a raw pointer to the connection while its
            // owner moves into the list.
            auto c = std::make_unique<Connection>(std::move(s), accounts, seed++);
            Connection* conn = c.get();
            {
                // Sent before either thread starts, so the greeting comes ahead of any answer or
                // snapshot.
                std::lock_guard<std::mutex> g(conn->m);
                (void)conn->write(conn->session.greeting());
            }
            conn->reader = std::thread([conn, &hooks] { conn->read_loop(hooks); });
            conn->ticker = std::thread([conn, &stopping] { conn->tick_loop(stopping); });
            live.push_back(std::move(c));
            continue;
        }
        if (ec != asio::error::would_block && ec != asio::error::try_again) break;
        reap(false);
        // The idle clock restarts on each pass with a live connection, so `idle` counts from the
        // last one's end.
        if (!live.empty()) quiet_since = std::chrono::steady_clock::now();
        if (std::chrono::steady_clock::now() - quiet_since > idle) break;
        std::this_thread::sleep_for(5ms);
    }
    reap(true);
}

}  // namespace testserver
