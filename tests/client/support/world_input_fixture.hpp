// A headless App with a window, the world input's resources and a NetClient
// connected to a loopback peer that reads back every frame the client sends.
#pragma once

#include <gtest/gtest.h>
#include <asio.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/app/app.hpp"
#include "engine/platform/platform_plugin.hpp"
#include "engine/render/camera.hpp"
#include "net.hpp"
#include "proto.hpp"
#include "state.hpp"
#include "ui/hud/hud_state.hpp"
#include "world/camera.hpp"
#include "world/input.hpp"

namespace fixture {

using Bytes = std::vector<std::uint8_t>;

// Accepts one connection on 127.0.0.1 and reads the client's frames.
class Peer {
public:
    Peer() : acceptor_(ctx_, asio::ip::tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0)) {}
    std::string addr() const { return "127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()); }
    void accept() {
        sock_ = std::make_unique<asio::ip::tcp::socket>(ctx_);
        acceptor_.accept(*sock_);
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

private:
    asio::io_context ctx_;
    asio::ip::tcp::acceptor acceptor_;
    std::unique_ptr<asio::ip::tcp::socket> sock_;
};

// Marks the end of what the systems sent: the peer reads up to it, so "nothing
// was sent" needs no waiting.
inline const proto::ClientMessage END_MARK = proto::client::Chat{"\x01 end of frame"};

class InputApp {
public:
    explicit InputApp(glm::uvec2 window = {1920, 1080}) {
        engine::WindowSettings ws;
        ws.physical_size = window;
        app.add_plugin(engine::PlatformPlugin::headless_with(ws));
        auto& w = app.world();
        w.init_resource<net::NetClient>();
        w.init_resource<Session>();
        w.init_resource<WorldState>();
        w.init_resource<CurrentTarget>();
        w.init_resource<SelectedHouse>();
        w.init_resource<DepletedNodes>();
        w.init_resource<hud::UiHovered>();
        w.init_resource<world::camera::CameraZoom>();
        w.init_resource<world::camera::CharView>();
        w.init_resource<world::input::MoveInput>();
        w.init_resource<world::input::KeyboardCaptured>();
        w.init_resource<world::input::PickResult>();
        w.init_resource<world::input::PlacingDeed>();

        auto& net = w.resource_mut<net::NetClient>();
        net.connect(peer.addr());
        peer.accept();
        for (int i = 0; i < 5000 && !net.connected; ++i) {
            net.poll();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_TRUE(net.connected) << net.last_error.value_or("");
    }

    engine::World& world() { return app.world(); }
    engine::HeadlessBackend& backend() { return *world().resource<engine::Platform>().headless(); }

    // Each state spelled out: g++ 12 warns falsely on a variant built from a
    // state chosen at run time.
    void key(engine::KeyCode k, bool down) {
        if (down)
            backend().push(engine::KeyboardInput{k, {}, engine::ButtonState::Pressed, false});
        else
            backend().push(engine::KeyboardInput{k, {}, engine::ButtonState::Released, false});
    }
    void button(engine::MouseButton b, bool down) {
        if (down)
            backend().push(engine::MouseButtonInput{b, engine::ButtonState::Pressed});
        else
            backend().push(engine::MouseButtonInput{b, engine::ButtonState::Released});
    }
    void click(engine::MouseButton b) {
        button(b, true);
        button(b, false);
    }
    void cursor(glm::vec2 at) { backend().push(engine::CursorMoved{at}); }
    void cursor_leaves() { backend().push(engine::CursorLeft{}); }
    // Wheel and motion go straight into the frame's messages, as the platform writes them.
    void wheel(float lines) { world().write_message(engine::MouseWheel{engine::MouseScrollUnit::Line, 0.0f, lines}); }
    void motion(glm::vec2 d) { world().write_message(engine::MouseMotion{d}); }

    void frame() { app.update(); }

    // Payloads of every frame the client sent since the last call.
    std::vector<Bytes> sent_payloads() {
        auto& net = world().resource_mut<net::NetClient>();
        EXPECT_TRUE(net.send(END_MARK));
        const Bytes end = proto::encode(END_MARK);
        std::vector<Bytes> out;
        for (;;) {
            Bytes p = peer.read_payload();
            if (p == end) return out;
            out.push_back(std::move(p));
        }
    }
    std::vector<proto::ClientMessage> sent() {
        std::vector<proto::ClientMessage> out;
        for (const Bytes& p : sent_payloads()) {
            auto m = proto::decode<proto::ClientMessage>(std::span<const std::uint8_t>(p));
            EXPECT_TRUE(static_cast<bool>(m));
            if (m) out.push_back(m.value());
        }
        return out;
    }

    // A game camera at a known transform, propagated so its GlobalTransform is current.
    engine::Entity spawn_camera(glm::vec3 at, glm::vec3 look) {
        engine::Transform t = engine::Transform::from_translation(at);
        t.look_at(look, {0.0f, 1.0f, 0.0f});
        return world().spawn(world::camera::GameCamera{}, engine::Camera{}, engine::PerspectiveProjection{}, t);
    }

    Peer peer;
    engine::App app;
};

}  // namespace fixture
