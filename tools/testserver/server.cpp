/*
 * Plays a scripted TCP server for tests. start() binds the port and spawns a runner thread, which
 * accepts one client at a time, resets the world and works through the steps by writing to the
 * socket. Beside it, a reader thread per connection decodes incoming frames, appends their names
 * to a shared list and writes the configured replies. Steps that expect a message wait on that
 * list through one mutex and condition variable, which the public waiting calls share. A demo
 * scenario hands the acceptor to serve_demo instead. stop() ends both threads, and the destructor
 * calls it.
 */
#include "server.hpp"

#include <asio.hpp>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

#include "demo_server.hpp"
#include "messages.hpp"
#include "proto.hpp"

namespace testserver {

using namespace std::chrono_literals;

// State shared by the runner, the reader and the caller's threads. The mutexes below are taken one
// at a time, never nested; since a std::mutex can't be locked twice by one thread, code holding m
// must release it before calling fail() or record().
struct TestServer::Impl {
    Scenario scenario;
    ServerOptions options;
    // Declared before the acceptor and the socket, which are built on it and so must be destroyed
    // first.
    asio::io_context ctx;
    asio::ip::tcp::acceptor acceptor{ctx};
    std::unique_ptr<asio::ip::tcp::socket> sock;
    std::mutex sock_m;  // guards closing the socket against the threads using it
    std::thread runner;
    std::thread reader;
    // Polled by the waiting loops of the runner; nothing sets it back, so a stopped server can't
    // be started again.
    std::atomic<bool> stopping{false};
    std::uint16_t port = 0;
    // What every snapshot sent from now on holds; the steps change it while
    // the replies read it.
    Houses houses = Houses::initial();
    Depleted nodes = Depleted::initial();
    proto::MapId map = proto::MapId::Main;
    // Guards houses, nodes and map.
    std::mutex world_m;

    std::mutex write_m;  // the scenario and the replies write from two threads

    // Guards the fields below it, from received to ok. Mutable so that the const getters can lock
    // it.
    mutable std::mutex m;
    mutable std::condition_variable cv;
    std::vector<std::string> received;
    std::size_t closed = 0;   // connections the client has closed
    std::size_t serving = 0;  // connections accepted so far
    std::string failure;
    bool done = false;
    // Means something only once done is true; both are set together under m.
    bool ok = false;

    // Keeps the first failure and drops later ones, which are often just its consequences. Pass
    // null when there is no step to take the line number from. Locks m, so the caller must not
    // hold it.
    void fail(const Step* st, const std::string& why) {
        std::lock_guard<std::mutex> g(m);
        if (failure.empty()) failure = st ? "line " + std::to_string(st->line) + ": " + why : why;
    }

    std::string current_failure() const {
        std::lock_guard<std::mutex> g(m);
        return failure;
    }
    // Puts back the text that current_failure() gave earlier, which may itself be a failure worth
    // keeping.
    void forget_failures_since(const std::string& before) {
        std::lock_guard<std::mutex> g(m);
        failure = before;
    }

    std::mutex log_m;  // the demo's clients log from threads of their own
    void log_line(const std::string& line) {
        if (options.log_path.empty()) return;
        std::lock_guard<std::mutex> g(log_m);
        // Opened in append mode and closed again for each line, so a line is written out by the
        // time the call returns.
        std::ofstream f(options.log_path, std::ios::app);
        f << line << '\n';
    }

    // Logs before taking m, so slow file output doesn't hold up the threads waiting on the list.
    void record(const std::string& name, const std::string& line) {
        log_line(line);
        std::lock_guard<std::mutex> g(m);
        received.push_back(name);
        cv.notify_all();
    }

    // Holds the lock until the last byte is out, so a reply can't land in the middle of a scenario
    // frame. That works only if header and payload come in one call, which is why callers pass
    // framed() data whole.
    bool write_all(const std::vector<std::uint8_t>& bytes) {
        std::lock_guard<std::mutex> g(write_m);
        std::error_code ec;
        asio::write(*sock, asio::buffer(bytes), ec);
        return !ec;
    }

    // A scenario's message by name; snapshots hold the houses and nodes of this moment.
    std::optional<proto::ServerMessage> message(const std::string& name, const std::vector<std::string>& args) {
        // Empty for a name build_message doesn't know; callers turn that into a failure.
        auto msg = build_message(name, args);
        if (msg)
            if (auto* world = std::get_if<proto::server::WorldState>(&*msg)) stamp_world(world->data);
        return msg;
    }
    // Takes world_m itself, so it must not be called with that lock held.
    void stamp_world(proto::WorldSnapshot& snapshot) {
        std::lock_guard<std::mutex> g(world_m);
        houses.apply(snapshot);
        nodes.apply(snapshot);
        put_on_map(snapshot, map);
    }

    // The `on` lines for what the client just sent.
    void reply_to(const std::string& variant, const proto::ClientMessage& sent) {
        for (const Reply& r : scenario.replies) {
            if (r.variant != variant) continue;
            auto msg = r.name.empty() ? echo_of(sent) : message(r.name, r.args);
            if (!msg) {
                fail(nullptr, "line " + std::to_string(r.line) + ": unknown message " + r.name);
                continue;
            }
            if (!write_all(framed(proto::encode(*msg))))
                fail(nullptr, "line " + std::to_string(r.line) + ": write failed");
        }
    }

    void close_socket() {
        std::lock_guard<std::mutex> g(sock_m);
        // The socket is null until the first accept and stays so in demo mode. A second call finds
        // it closed and does nothing.
        if (sock && sock->is_open()) {
            std::error_code ec;
            // Shutting down first wakes the reader from a blocking read. The object itself is
            // kept, since the reader may still be using it; accept() replaces it only after that
            // thread was joined.
            sock->shutdown(asio::ip::tcp::socket::shutdown_both, ec);
            sock->close(ec);
        }
    }

    // Cuts frames from the client's bytes and records each decoded message.
    void read_loop() {
        // Lives across reads because TCP keeps no message borders: one read may bring half a frame
        // or several.
        std::vector<std::uint8_t> buf;
        std::uint8_t chunk[8192];
        for (;;) {
            std::error_code ec;
            const std::size_t n = sock->read_some(asio::buffer(chunk), ec);
            if (ec || n == 0) break;
            buf.insert(buf.end(), chunk, chunk + n);
            (void)cut_frames(buf, [&](std::span<const std::uint8_t> payload) {
                auto msg = proto::decode<proto::ClientMessage>(payload);
                if (msg) {
                    const std::string name = client_variant_name(msg.value());
                    record(name, client_log_line(msg.value()));
                    reply_to(name, msg.value());
                } else {
                    // Bad payloads are recorded under a fixed name, so a scenario can expect them,
                    // and reading goes on.
                    record("undecodable", "undecodable");
                }
                return true;
            });
        }
        // Reached when either side closes, so each reader raises closed exactly once.
        std::lock_guard<std::mutex> g(m);
        received.push_back("<closed>");
        ++closed;
        cv.notify_all();
    }

    // Whether the client being served now has closed its side.
    bool client_gone() const {
        std::lock_guard<std::mutex> g(m);
        // With the second client connected, serving is 2 and closed is 1 from the first, so this
        // is false; when the second reader ends, closed becomes 2 and it turns true.
        return closed >= serving;
    }
    // After a failed write: whether that was the client going away.
    bool client_gone_soon() {
        std::unique_lock<std::mutex> lk(m);
        // A write can fail a moment before the reader notices the end of the connection, hence the
        // wait of up to a second.
        return cv.wait_for(lk, 1000ms, [&] { return closed >= serving; });
    }

    // Sleeps in slices of at most 5 ms so that a stop is noticed quickly. Returns false when
    // stopped, true when the time has passed; a zero duration returns at once.
    bool sleep_for(std::chrono::milliseconds d) {
        const auto until = std::chrono::steady_clock::now() + d;
        while (std::chrono::steady_clock::now() < until) {
            if (stopping) return false;
            std::this_thread::sleep_for(std::min<std::chrono::milliseconds>(5ms, d));
        }
        return !stopping;
    }

    bool accept() {
        std::error_code ec;
        // Polling a non-blocking acceptor lets the loop see both the timeout and a stop, which a
        // blocking accept would not.
        acceptor.non_blocking(true, ec);
        const auto until = std::chrono::steady_clock::now() + options.accept_timeout;
        auto s = std::make_unique<asio::ip::tcp::socket>(ctx);
        while (!stopping && std::chrono::steady_clock::now() < until) {
            acceptor.accept(*s, ec);
            if (!ec) {
                // The reader and the writes rely on blocking calls, so the client's socket is set
                // to blocking mode.
                s->non_blocking(false, ec);
                // Sends small writes at once instead of letting the system gather them, which
                // matters for steps that send single bytes.
                s->set_option(asio::ip::tcp::no_delay(true), ec);
                std::lock_guard<std::mutex> g(sock_m);
                sock = std::move(s);
                return true;
            }
            // These two only mean that no client is waiting yet; any other error gives up before
            // the timeout.
            if (ec != asio::error::would_block && ec != asio::error::try_again) return false;
            std::this_thread::sleep_for(2ms);
        }
        return false;
    }

    // Plays one step on the runner thread; false ends the steps of this connection. The cursor is
    // the index in received from which the next expectation searches.
    bool step(const Step& st, std::size_t& cursor) {
        switch (st.op) {
            case Op::Send: {
                auto msg = message(st.name, st.args);
                if (!msg) {
                    fail(&st, "unknown message " + st.name);
                    return false;
                }
                std::vector<std::uint8_t> payload = proto::encode(*msg);
                return write_frame(payload, st);
            }
            case Op::Every: {
                auto msg = message(st.name, st.args);
                if (!msg) {
                    fail(&st, "unknown message " + st.name);
                    return false;
                }
                // Encoded once, so each repetition sends the same bytes.
                const std::vector<std::uint8_t> frame = framed(proto::encode(*msg));
                for (std::uint64_t i = 0; i < st.number; ++i) {
                    // The pause comes between sends, not after the last: three sends with a gap of
                    // 100 ms go out at about 0, 100 and 200 ms.
                    if (i > 0 && !sleep_for(std::chrono::milliseconds(st.gap_ms))) return false;
                    // The client leaving counts as success here, unlike in the other sending
                    // steps.
                    if (client_gone()) return true;
                    if (!write_all(frame)) {
                        if (client_gone_soon()) return true;
                        fail(&st, "write failed");
                        return false;
                    }
                }
                return true;
            }
            case Op::Expect: {
                std::unique_lock<std::mutex> lk(m);
                // Needed besides the wait's own result, because the wait also ends for a stop or a
                // departed client.
                bool met = false;
                cv.wait_for(lk, std::chrono::milliseconds(st.number), [&] {
                    for (std::size_t i = cursor; i < received.size(); ++i)
                        if (received[i] == st.name) {
                            // Also skips the names before the match. With A, B, A received and the
                            // cursor at 0, expecting B moves it to 2, so expecting A next finds
                            // the last one, not the first.
                            cursor = i + 1;
                            met = true;
                            return true;
                        }
                    // Waiting on a client that has gone would hold up the next one.
                    return stopping.load() || (scenario.leave_serves_next && closed >= serving);
                });
                if (!met || stopping) {
                    // fail() locks m again.
                    lk.unlock();
                    fail(&st, "expected " + st.name);
                    return false;
                }
                return true;
            }
            case Op::Wait:
                return sleep_for(std::chrono::milliseconds(st.number));
            case Op::Snapshots: {
                // A rate of 20 gives 50000 microseconds, or 50 ms. The rate must not be zero.
                const auto gap = std::chrono::microseconds(1000000 / st.rate);
                const Cast cast = cast_by_name(st.name).value_or(Cast::Plain);
                for (std::uint64_t i = 0; i < st.number; ++i) {
                    proto::WorldSnapshot snapshot = make_snapshot(false, i, cast);
                    stamp_world(snapshot);
                    const auto payload = proto::encode(proto::ServerMessage{proto::server::WorldState{snapshot}});
                    if (!write_frame(payload, st)) return false;
                    if (stopping) return false;
                    std::this_thread::sleep_for(gap);
                }
                return true;
            }
            case Op::Frame:
                // The bytes go out behind a normal frame header but needn't decode to a message;
                // Raw below sends them without any header.
                return write_frame(st.bytes, st);
            case Op::Raw:
                if (!write_all(st.bytes)) {
                    fail(&st, "write failed");
                    return false;
                }
                return true;
            case Op::Oversize: {
                const auto n = static_cast<std::uint32_t>(st.number);
                // Four bytes, highest first, with no payload after them: 70000 goes out as 00 01
                // 11 70.
                std::vector<std::uint8_t> hdr = {static_cast<std::uint8_t>(n >> 24), static_cast<std::uint8_t>(n >> 16),
                                                 static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)};
                if (!write_all(hdr)) {
                    fail(&st, "write failed");
                    return false;
                }
                return true;
            }
            case Op::Drip:
                for (std::uint8_t b : st.bytes) {
                    // The braces make a vector holding this one byte, so each byte is a write of
                    // its own.
                    if (!write_all({b})) {
                        fail(&st, "write failed");
                        return false;
                    }
                    if (!sleep_for(std::chrono::milliseconds(st.number))) return false;
                }
                return true;
            case Op::Close:
                // Later steps still run, but those that write will fail.
                close_socket();
                return true;
            case Op::House: {
                // Sends nothing by itself: the change shows in the next snapshot. Any name other
                // than "add" removes.
                std::unique_lock<std::mutex> g(world_m);
                if (st.name == "add") {
                    houses.add(st.house);
                    return true;
                }
                if (!houses.remove(st.house.tx, st.house.ty)) {
                    g.unlock();
                    fail(&st, "no house at " + std::to_string(st.house.tx) + "," + std::to_string(st.house.ty));
                    return false;
                }
                return true;
            }
            case Op::Node: {
                // Works like the house step: "deplete" adds an entry, any other name regrows one,
                // and regrowing a node that isn't depleted fails.
                std::unique_lock<std::mutex> g(world_m);
                if (st.name == "deplete") {
                    nodes.deplete(st.node.tx, st.node.ty);
                    return true;
                }
                if (!nodes.regrow(st.node.tx, st.node.ty)) {
                    g.unlock();
                    fail(&st, "no depleted node at " + std::to_string(st.node.tx) + "," + std::to_string(st.node.ty));
                    return false;
                }
                return true;
            }
            case Op::Map: {
                std::lock_guard<std::mutex> g(world_m);
                map = st.map;
                return true;
            }
        }
        return false;
    }

    bool write_frame(const std::vector<std::uint8_t>& payload, const Step& st) {
        if (!write_all(framed(payload))) {
            fail(&st, "write failed");
            return false;
        }
        return true;
    }

    // Before the next client: waits (bounded) for this one to close its side,
    // then closes ours and lets the reader end.
    void end_connection(std::size_t served) {
        {
            std::unique_lock<std::mutex> lk(m);
            // The served count includes the connection being ended. If that reader has already
            // finished, this returns at once, so a second call for the same client is harmless.
            cv.wait_for(lk, options.accept_timeout, [&] { return closed >= served || stopping.load(); });
        }
        close_socket();
        // Must come before the next reader is started, as assigning to a thread that is still
        // joinable terminates the program.
        if (reader.joinable()) reader.join();
    }

    // The demo world in place of a script: ends well when stopped or when no
    // client came for the accept timeout.
    void run_demo() {
        DemoHooks hooks;
        hooks.received = [this](const std::string& name, const std::string& line) { record(name, line); };
        // Does what the end of read_loop() does, so received() and wait_for() work the same in
        // both modes.
        hooks.closed = [this] {
            std::lock_guard<std::mutex> g(m);
            received.push_back("<closed>");
            ++closed;
            cv.notify_all();
        };
        serve_demo(ctx, acceptor, stopping, options.accept_timeout, hooks);
        std::lock_guard<std::mutex> g(m);
        ok = failure.empty();
        done = true;
        cv.notify_all();
    }

    void run() {
        if (scenario.demo) return run_demo();
        bool all_ok = true;
        for (std::uint32_t k = 0; k < scenario.connections && all_ok; ++k) {
            if (k > 0) end_connection(k);
            if (!accept()) {
                fail(nullptr,
                     k == 0 ? std::string("no client connected") : "no client for connection " + std::to_string(k + 1));
                all_ok = false;
                break;
            }
            std::size_t cursor = 0;
            {
                // Each connection's expectations look only at what it sent.
                std::lock_guard<std::mutex> g(m);
                // Starts past everything earlier clients sent.
                cursor = received.size();
                serving = k + 1;
            }
            {
                // Each client sees the world the scenario starts from.
                std::lock_guard<std::mutex> g(world_m);
                houses = Houses::initial();
                nodes = Depleted::initial();
                map = proto::MapId::Main;
            }
            // Taken before the reader starts, so failures of its replies can be dropped too if the
            // client leaves.
            const std::string failure_before = current_failure();
            // Started only after the world was reset, so that no reply shows the previous client's
            // world.
            reader = std::thread([this] { read_loop(); });
            for (const Step& st : scenario.steps) {
                if (step(st, cursor)) continue;
                if (scenario.leave_serves_next && !stopping && client_gone_soon()) {
                    // Whatever failed did so because the client went: its
                    // connection is over, not the server.
                    end_connection(k + 1);
                    forget_failures_since(failure_before);
                } else {
                    all_ok = false;
                }
                break;
            }
        }
        std::lock_guard<std::mutex> g(m);
        // The steps may all have passed while a reply failed, so both are checked. The last
        // connection stays open, with its reader still answering, until stop().
        ok = all_ok && failure.empty();
        done = true;
        cv.notify_all();
    }
};

TestServer::TestServer(Scenario scenario, ServerOptions options) : impl_(std::make_unique<Impl>()) {
    impl_->scenario = std::move(scenario);
    impl_->options = std::move(options);
}

TestServer::~TestServer() { stop(); }

// Listens before the thread starts, so a client may connect as soon as this returns. The thread
// keeps a pointer to this object, which can be neither copied nor moved.
std::uint16_t TestServer::start() {
    std::error_code ec;
    const asio::ip::tcp::endpoint ep(asio::ip::make_address_v4("127.0.0.1"), impl_->options.port);
    impl_->acceptor.open(ep.protocol(), ec);
    if (!ec) impl_->acceptor.bind(ep, ec);
    if (!ec) impl_->acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return 0;
    // Read back from the socket, because with port 0 the system picks the number.
    impl_->port = impl_->acceptor.local_endpoint(ec).port();
    impl_->runner = std::thread([this] { impl_->run(); });
    return impl_->port;
}

std::uint16_t TestServer::port() const { return impl_->port; }

std::uint32_t TestServer::connections() const { return impl_->scenario.connections; }

// Only the runner sets done, so call this after a start() that returned a port.
bool TestServer::wait() {
    std::unique_lock<std::mutex> lk(impl_->m);
    impl_->cv.wait(lk, [&] { return impl_->done; });
    return impl_->ok;
}

// May be called repeatedly. The runner is joined first, since it could otherwise accept another
// client and start a new reader after the socket was closed; the acceptor goes last because the
// runner uses it.
void TestServer::stop() {
    if (!impl_) return;
    impl_->stopping = true;
    impl_->cv.notify_all();
    if (impl_->runner.joinable()) impl_->runner.join();
    impl_->close_socket();
    if (impl_->reader.joinable()) impl_->reader.join();
    std::error_code ec;
    impl_->acceptor.close(ec);
}

std::vector<std::string> TestServer::received() const {
    std::lock_guard<std::mutex> g(impl_->m);
    return impl_->received;
}

// Counts over all connections since the start and uses nothing up, so the same message satisfies
// repeated calls. Returns false if the limit passes first.
bool TestServer::wait_for(const std::string& name, std::size_t count, std::chrono::milliseconds limit) const {
    std::unique_lock<std::mutex> lk(impl_->m);
    return impl_->cv.wait_for(lk, limit, [&] {
        std::size_t n = 0;
        for (const auto& r : impl_->received) n += r == name;
        return n >= count;
    });
}

std::string TestServer::failure() const {
    std::lock_guard<std::mutex> g(impl_->m);
    return impl_->failure;
}

// True after a failed scenario as well; wait() tells the two apart.
bool TestServer::finished() const {
    std::lock_guard<std::mutex> g(impl_->m);
    return impl_->done;
}

}  // namespace testserver
