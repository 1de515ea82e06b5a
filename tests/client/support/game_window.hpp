// The client app as the program builds it, in a real window with the default
// art of the build tree, taken into Game on Main with the own character, a
// Warrior with sword, shield and cloak, standing in the town square. For the window tests
// and benchmarks that need the whole game on screen.
#pragma once

#include <cstdint>
#include <filesystem>
#include <limits>

#include "engine/anim/player.hpp"
#include "engine/app/app.hpp"
#include "engine/asset/asset_server.hpp"
#include "engine/asset/scene.hpp"
#include "engine/platform/platform_plugin.hpp"
#include "engine/render/render_plugin.hpp"
#include "engine/ui/ui.hpp"
#include "startup.hpp"
#include "state.hpp"

namespace testing_support {

class GameWindow {
public:
    explicit GameWindow(glm::uvec2 size) {
        engine::WindowSettings window;
        window.title = "game window";
        window.physical_size = size;
        window.vsync = false;
        const std::filesystem::path assets = std::filesystem::path(PELMORA_BINARY_DIR) / "assets";
        app.add_plugins(engine::PlatformPlugin{window}, engine::RenderPlugin{}, engine::AssetPlugin{assets},
                        engine::AnimationPlugin{}, engine::ui::UiPlugin{assets / "fonts" / "DejaVuSans.ttf"});
        Options options;
        options.frame_limit = std::numeric_limits<std::uint32_t>::max();  // no sleeping between frames
        client::build_client_app(app, options);
        has_window = app.world().resource<engine::Platform>().backend->has_window();
        if (!has_window) return;
        app.update();

        engine::World& w = app.world();
        auto& session = w.resource_mut<Session>();
        session.account = "tester";
        session.character = "Hero";
        auto& state = w.resource_mut<WorldState>();
        state.snapshot.map_id = proto::MapId::Main;
        auto& me = state.snapshot.characters[session.char_key()];
        me.key = session.char_key();
        me.name = "Hero";
        me.class_ = "Warrior";
        me.position = {160.0f, 501.0f};
        me.look.body = "m";
        me.look.skin = me.look.hair_color = {1.0f, 1.0f, 1.0f};
        me.max_health = me.health = 100;
        state.received = true;
        ++state.revision;
        auto& worn = w.resource_mut<PlayerData>().equipment;
        worn["MainHand"] = "Sword_04";
        worn["OffHand"] = "Shield_04";
        worn["Back"] = "Cloak_04";
        me.equipment = worn;
        w.resource_mut<engine::NextState<AppState>>().set(AppState::Game);
        app.update();
        settle();
    }

    // Everything requested has loaded and been spawned and placed.
    void settle(int rounds = 3) {
        for (int i = 0; i < rounds; ++i) {
            (void)app.world().resource_mut<engine::AssetServer>().wait_for_idle();
            for (int f = 0; f < 4; ++f) app.update();
        }
    }

    engine::App app;
    bool has_window = false;
};

}  // namespace testing_support
