// One whole frame of the game at 100, 1,000 and 10,000 synchronised entities:
// the client app as the program builds it, headless (no GL context), with the
// default art of the build tree, in Game on Main. Half the entities are
// players in sword, shield and cloak, half monsters; all of them move. A
// loopback server streams a world snapshot every sixth frame (10 Hz at 60
// frames a second), which the client reads, decodes and dispatches as it
// would any other; the inventory and the chat (100 lines) are open and 100
// floating texts are alive. After the app's frame the renderer's gathering
// and view culling run, as far as they go without GL.
//
// Reports milliseconds per frame (the app's update alone) and, after each
// case, the systems that cost most per frame by the per-system timing layer.
// Run from the build tree: bench/frame_bench
#include <benchmark/benchmark.h>

#include <asio.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "dev.hpp"
#include "effects.hpp"
#include "engine/anim/player.hpp"
#include "engine/app/app.hpp"
#include "engine/asset/asset_server.hpp"
#include "engine/asset/scene.hpp"
#include "engine/ecs/query.hpp"
#include "engine/platform/platform_plugin.hpp"
#include "engine/render/render_plugin.hpp"
#include "engine/ui/ui.hpp"
#include "net.hpp"
#include "proto.hpp"
#include "startup.hpp"
#include "state.hpp"
#include "ui/hud/hud_state.hpp"
#include "world/mod.hpp"

using namespace engine;

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr int kSnapshotEvery = 6;    // frames between two snapshots
constexpr int kSnapshotFrames = 24;  // distinct snapshots, one lap of every walk
constexpr int kChatLines = 100;
constexpr std::size_t kFloatingTexts = 100;
constexpr float kSquareX = 160.0f, kSquareZ = 501.0f;

// The server's side of one loopback connection: a thread writes what it is
// handed, another reads and drops what the client says.
class Server {
public:
    Server() {
        const asio::ip::tcp::endpoint at(asio::ip::make_address_v4("127.0.0.1"), 0);
        acceptor_.open(at.protocol());
        acceptor_.bind(at);
        acceptor_.listen();
    }
    ~Server() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        std::error_code ec;
        if (sock_) sock_->shutdown(asio::ip::tcp::socket::shutdown_both, ec);
        if (writer_.joinable()) writer_.join();
        if (reader_.joinable()) reader_.join();
    }

    bool connect(net::NetClient& client) {
        client.connect("127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()));
        sock_ = std::make_unique<asio::ip::tcp::socket>(ctx_);
        acceptor_.accept(*sock_);
        for (int i = 0; i < 5000 && !client.connected && client.connecting; ++i) {
            client.poll();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        writer_ = std::thread([this] { write_loop(); });
        reader_ = std::thread([this] { read_loop(); });
        return client.connected;
    }
    void send(const Bytes* framed) {
        {
            std::lock_guard lock(mutex_);
            queue_.push_back(framed);
            ++queued_;
        }
        wake_.notify_one();
    }
    // Waits until every frame handed over has been written.
    void drain() {
        while (written_.load() != queued_) std::this_thread::sleep_for(std::chrono::microseconds(100));
    }

private:
    void write_loop() {
        for (;;) {
            const Bytes* next = nullptr;
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [&] { return stop_ || !queue_.empty(); });
                if (stop_) return;
                next = queue_.front();
                queue_.pop_front();
            }
            std::error_code ec;
            asio::write(*sock_, asio::buffer(*next), ec);
            if (ec) return;
            written_.fetch_add(1);
        }
    }
    void read_loop() {
        std::uint8_t chunk[4096];
        for (;;) {
            std::error_code ec;
            const std::size_t n = sock_->read_some(asio::buffer(chunk), ec);
            if (ec || n == 0) return;
        }
    }

    asio::io_context ctx_;
    asio::ip::tcp::acceptor acceptor_{ctx_};
    std::unique_ptr<asio::ip::tcp::socket> sock_;
    std::thread writer_, reader_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<const Bytes*> queue_;
    std::uint64_t queued_ = 0;
    std::atomic<std::uint64_t> written_{0};
    bool stop_ = false;
};

Bytes framed(const proto::ServerMessage& m) {
    Bytes out;
    net::append_frame(out, proto::encode(m));
    return out;
}

const char* const kClasses[] = {"Warrior", "Rogue", "Priest"};
const char* const kKeys = "bench";

// The world of one snapshot of the lap: every entity on a small circle of its own.
proto::WorldSnapshot snapshot(int n, int step, const std::string& own_key) {
    proto::WorldSnapshot w;
    w.map_id = proto::MapId::Main;
    w.full = true;
    w.move_run_speed = 6.0f;
    w.move_walk_speed = 3.0f;
    const int side = static_cast<int>(std::ceil(std::sqrt(static_cast<double>(n))));
    const float lap = 6.2831853f * static_cast<float>(step) / static_cast<float>(kSnapshotFrames);
    for (int i = 0; i < n; ++i) {
        const float phase = 0.37f * static_cast<float>(i);
        const proto::Vec2 at{
            kSquareX - static_cast<float>(side) / 2.0f + static_cast<float>(i % side) + 0.3f * std::cos(lap + phase),
            kSquareZ - static_cast<float>(side) / 2.0f + static_cast<float>(i / side) + 0.3f * std::sin(lap + phase)};
        const float facing = lap + phase + 1.5707964f;
        if (i % 2 == 0) {
            proto::CharacterSnapshot c;
            c.key = i == 0 ? own_key : fmt::format("{}:c{}", kKeys, i);
            c.account = kKeys;
            c.name = i == 0 ? "c0" : fmt::format("Hero{}", i);
            c.class_ = kClasses[(i / 2) % 3];
            c.level = 10;
            c.position = at;
            c.direction = {std::cos(facing), std::sin(facing)};
            c.facing = facing;
            c.health = c.max_health = 100;
            c.mana = c.max_mana = 80;
            c.equipment = {{"MainHand", "Sword_04"}, {"OffHand", "Shield_04"}, {"Back", "Cloak_04"}};
            c.look.body = (i / 2) % 2 ? "f" : "m";
            c.look.skin = c.look.hair_color = {1.0f, 1.0f, 1.0f};
            c.running = true;
            w.characters.emplace(c.key, std::move(c));
        } else {
            const auto id = static_cast<std::uint32_t>(i);
            proto::MobSnapshot m;
            m.id = id;
            m.name = "Skeleton";
            m.kind = static_cast<proto::MobKind>(1 + (i / 2) % 11);
            m.position = at;
            m.facing = facing;
            m.health = m.max_health = 40;
            m.level = 5;
            w.mobs.emplace(id, std::move(m));
        }
    }
    for (int i = 0; i < kChatLines; ++i)
        w.chat_log.push_back(
            {fmt::format("{}:c{}", kKeys, 2 * (i % 50)), fmt::format("line {} of the chat", i), 1700000000 + i});
    return w;
}

// The renderer's work that needs no GL: the frame's draws gathered from the
// world, and every draw tested against every camera's view as the passes do.
struct CullStats {
    std::size_t draws = 0;
    std::size_t visible = 0;
};

void gather_and_cull(World& world) {
    // Gathered as render_system gathers, into the frame it keeps from one frame to the next.
    auto& extraction = world.resource_mut<RenderExtraction>();
    const RenderFrame& frame = extraction.extract(world);
    const Window* window = world.get_resource<Window>();
    const float aspect = window != nullptr && window->physical_size.y > 0
                             ? static_cast<float>(window->physical_size.x) / static_cast<float>(window->physical_size.y)
                             : 16.0f / 9.0f;
    CullStats& stats = world.resource_mut<CullStats>();
    stats = {};
    for (const CameraItem& cam : frame.cameras) {
        const glm::mat4 clip = cam.projection.matrix(aspect) * glm::inverse(cam.world_from_camera);
        for (const DrawItem& d : frame.items) {
            ++stats.draws;
            if (!d.mesh) continue;
            // The passes cull with the bounds the mesh keeps.
            const MeshBounds& b = d.mesh->bounds();
            if (d.joint_matrices || box_in_view(clip, d.world, b.min, b.max)) ++stats.visible;
        }
    }
    extraction.release();
}

struct Game {
    App app;
    Server server;
    dev::SystemTimes times;
    std::vector<Bytes> snapshots;
    int entities = 0;
    int frame = 0;
    std::size_t asked = 0;  // floating texts asked for in the last frame

    explicit Game(int n) : entities(n) {
        WindowSettings window;
        window.title = "frame bench";
        window.physical_size = {1920, 1080};
        const std::filesystem::path assets = std::filesystem::path(PELMORA_BINARY_DIR) / "assets";
        app.add_plugins(PlatformPlugin::headless_with(window), RenderPlugin{}, AssetPlugin{assets}, AnimationPlugin{},
                        ui::UiPlugin{assets / "fonts" / "DejaVuSans.ttf"});
        Options options;
        options.frame_limit = std::numeric_limits<std::uint32_t>::max();  // no sleeping between frames
        client::build_client_app(app, options);
        app.init_resource<CullStats>();
        app.add_systems(Last, system("gather_and_cull", gather_and_cull).after("render_system"));
        app.add_span_observer(std::make_shared<dev::SysTimeLayer>(times));
        app.update();

        World& w = app.world();
        auto& session = w.resource_mut<Session>();
        session.account = kKeys;
        session.character = "c0";
        const std::string own = session.char_key();
        for (int k = 0; k < kSnapshotFrames; ++k)
            snapshots.push_back(framed(proto::server::WorldState{snapshot(n, k, own)}));
        if (!server.connect(w.resource_mut<net::NetClient>())) std::fputs("frame bench: no connection\n", stderr);

        proto::server::PlayerData pd;
        pd.inventory.row_length = 6;
        for (int i = 0; i < 30; ++i) {
            if (i % 3 == 2) {
                pd.inventory.slots.emplace_back();
            } else {
                pd.inventory.slots.emplace_back(
                    proto::ItemStack{i % 2 ? "Bread" : "Copper Coin", 3, 20, i % 2 ? "Consumable" : "Currency"});
            }
        }
        pd.equipment = {{"MainHand", "Sword_04"}, {"OffHand", "Shield_04"}, {"Back", "Cloak_04"}};
        pd.coins = 1234;
        static Bytes player_data;
        player_data = framed(pd);
        server.send(&player_data);
        server.send(&snapshots[0]);
        server.drain();
        w.resource_mut<NextState<AppState>>().set(AppState::Game);
        app.update();
        auto& flags = w.resource_mut<hud::HudFlags>();
        flags.inventory = true;
        flags.chat_open = true;
        // Everything loads, spawns and settles.
        for (int round = 0; round < 4; ++round) {
            (void)w.resource_mut<AssetServer>().wait_for_idle();
            for (int f = 0; f < 2 * kSnapshotEvery; ++f) step();
        }
        (void)times.take();
    }

    // One frame: the stream's next snapshot when it is due, the floating
    // texts topped up, then the app's frame. Returns the seconds the app's
    // frame took, the server's writing and the top-up left out.
    double step() {
        if (frame % kSnapshotEvery == 0) {
            server.send(&snapshots[static_cast<std::size_t>(frame / kSnapshotEvery) % snapshots.size()]);
            server.drain();
        }
        ++frame;
        World& w = app.world();
        // The texts asked for in the last frame appear in this one.
        const std::size_t alive = w.query<const effects::FloatingNumber&>().count() + asked;
        auto& net = w.resource_mut<net::NetClient>();
        asked = alive < kFloatingTexts ? kFloatingTexts - alive : 0;
        for (std::size_t i = alive; i < kFloatingTexts; ++i) {
            const float a = 0.7f * static_cast<float>(i);
            net.inbox.push_back(proto::server::Heal{proto::TargetType::Player,
                                                    "",
                                                    static_cast<std::int32_t>(5 + i),
                                                    {kSquareX + 4.0f * std::cos(a), kSquareZ + 4.0f * std::sin(a)}});
        }
        const auto t0 = std::chrono::steady_clock::now();
        app.update();
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
};

void BM_GameFrame(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    Game game(n);
    World& w = game.app.world();
    std::uint64_t frames = 0;
    double secs = 0.0;
    for (auto _ : state) {
        // Whole laps of the stream, so that every timed round holds one snapshot.
        double round = 0.0;
        for (int f = 0; f < kSnapshotEvery; ++f) round += game.step();
        state.SetIterationTime(round / kSnapshotEvery);
        secs += round;
        frames += kSnapshotEvery;
    }

    // The scene as the last timed frame left it.
    const auto game_entities = w.query<Entity>(With<world::GameEntity>{}).count();
    const auto texts = w.query<const effects::FloatingNumber&>().count();
    const auto chat = w.resource<hud::ChatLog>().entries.size();
    const bool in_game = w.resource<State<AppState>>().get() == AppState::Game;

    const CullStats& cull = w.resource<CullStats>();
    state.SetLabel(
        fmt::format("{} entities{}, {} in the world, {} floating texts, {} chat lines, {} draws ({} in "
                    "view), inventory {} chat {}",
                    n, in_game ? " in Game" : " NOT IN GAME", game_entities, texts, chat, cull.draws, cull.visible,
                    w.resource<hud::HudFlags>().inventory ? "open" : "closed",
                    w.resource<hud::HudFlags>().chat_open ? "open" : "closed"));
    state.counters["ms_per_frame"] = 1e3 * secs / static_cast<double>(std::max<std::uint64_t>(frames, 1));

    // The systems that cost most, per frame.
    std::vector<dev::SystemTime> top = game.times.take();
    std::sort(top.begin(), top.end(), [](const auto& a, const auto& b) { return a.secs > b.secs; });
    std::printf("  top systems at %d entities (microseconds per frame over %llu frames):\n", n,
                static_cast<unsigned long long>(frames));
    for (std::size_t i = 0; i < std::min<std::size_t>(top.size(), 12); ++i)
        std::printf("    %9.1f  %s\n", 1e6 * top[i].secs / static_cast<double>(std::max<std::uint64_t>(frames, 1)),
                    top[i].name.c_str());
    std::fflush(stdout);
}
BENCHMARK(BM_GameFrame)->Arg(100)->Arg(1000)->Arg(10000)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
    // The gear systems log every rig they dress: their logger is made here
    // first, writing warnings alone, so that the tables stay readable.
    spdlog::set_level(spdlog::level::warn);
    const auto& sinks = spdlog::default_logger()->sinks();
    auto gear = std::make_shared<spdlog::logger>("client::world::weapon", sinks.begin(), sinks.end());
    gear->set_level(spdlog::level::warn);
    spdlog::register_logger(gear);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
