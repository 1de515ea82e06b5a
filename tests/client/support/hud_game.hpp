// The HUD in Game, headless: the real HUD tree at UI scale 1.3, the own
// character "Hero" of the account "tester" standing in the world, and a
// NetClient connected to a loopback peer that reads back what the HUD sends.
// Input goes through the headless window, so clicks land where the layout put
// the nodes.
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/platform/input.hpp"
#include "engine/ui/ui.hpp"
#include "net.hpp"
#include "proto.hpp"
#include "support/hud_app.hpp"
#include "support/loopback_peer.hpp"
#include "ui/hud/hud_state.hpp"
#include "world/input.hpp"
#include "world/mod.hpp"

namespace testing_support {

class HudGame : public HudApp {
public:
    explicit HudGame(const std::vector<std::string>& icons = HUD_ICONS) : HudApp(icons) {
        engine::World& w = world();
        w.init_resource<world::input::PickResult>();
        w.init_resource<world::input::PlacingDeed>();
        auto& s = w.resource_mut<Session>();
        s.account = "tester";
        s.character = "Hero";
        EXPECT_TRUE(peer.connect(w.init_resource<net::NetClient>()));
        EXPECT_TRUE(app.build_errors().empty()) << app.build_errors().front();
        enter();
    }

    // Into Game, with the own character placed at `at` (world x, z).
    void enter(glm::vec2 at = {100.0f, 100.0f}) {
        go(AppState::Game);
        own = world().spawn(world::EntityId{world::EntityId::Player{world().resource<Session>().char_key()}},
                            world::RenderTarget{{at.x, 0.0f, at.y}}, world::GameEntity{});
        frame();
    }
    void move_to(glm::vec2 at) { world().get_mut<world::RenderTarget>(own)->pos = {at.x, 0.0f, at.y}; }
    // The own character's line in the snapshot.
    proto::CharacterSnapshot& me() {
        auto& c = world().resource_mut<WorldState>().snapshot.characters[world().resource<Session>().char_key()];
        c.name = "Hero";
        return c;
    }

    engine::HeadlessBackend& backend() { return *world().resource<engine::Platform>().headless(); }
    void key_down(engine::KeyCode k) {
        backend().push(engine::KeyboardInput{k, {}, engine::ButtonState::Pressed, false});
    }
    void key_up(engine::KeyCode k) {
        backend().push(engine::KeyboardInput{k, {}, engine::ButtonState::Released, false});
    }
    // Pressed and released within one frame.
    void tap(engine::KeyCode k) {
        key_down(k);
        key_up(k);
        frame();
    }
    // Each state spelled out: g++ 12 warns falsely on a variant built from a
    // state chosen at run time.
    void mouse(bool down) {
        if (down)
            backend().push(engine::MouseButtonInput{engine::MouseButton::Left, engine::ButtonState::Pressed});
        else
            backend().push(engine::MouseButtonInput{engine::MouseButton::Left, engine::ButtonState::Released});
    }
    // Window (logical) pixels.
    void cursor(glm::vec2 at) {
        backend().push(engine::CursorMoved{at});
        frame();
    }
    // The middle of a laid-out node, in window pixels.
    glm::vec2 centre_of(engine::Entity e) {
        const auto& c = *world().get<engine::ui::ComputedNode>(e);
        return c.position + c.size * 0.5f;
    }
    // Over the node, then the left button down and up, a frame each.
    void click(engine::Entity e) {
        cursor(centre_of(e));
        mouse(true);
        frame();
        mouse(false);
        frame();
    }

    // What the HUD sent since the last call.
    std::vector<proto::ClientMessage> sent() { return peer.sent(world().resource_mut<net::NetClient>()); }

    hud::HudFlags& flags() { return world().resource_mut<hud::HudFlags>(); }

    LoopbackPeer peer;
    engine::Entity own;
};

}  // namespace testing_support
