// A headless App with a window, the world input's resources and a NetClient
// connected to a loopback peer that reads back every frame the client sends.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "engine/app/app.hpp"
#include "engine/platform/platform_plugin.hpp"
#include "engine/render/camera.hpp"
#include "net.hpp"
#include "proto.hpp"
#include "state.hpp"
#include "support/loopback_peer.hpp"
#include "ui/hud/hud_state.hpp"
#include "world/camera.hpp"
#include "world/input.hpp"

namespace fixture {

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
        EXPECT_TRUE(peer.connect(net)) << net.last_error.value_or("");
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
    std::vector<Bytes> sent_payloads() { return peer.sent_payloads(world().resource_mut<net::NetClient>()); }
    std::vector<proto::ClientMessage> sent() { return peer.sent(world().resource_mut<net::NetClient>()); }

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
