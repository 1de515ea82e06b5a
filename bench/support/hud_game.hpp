// The set-up the HUD benchmarks share: the HUD in Game without the world,
// its resources, HudPlugin, and the own character standing beside the shared
// chest.
#pragma once

#include <string>

#include "engine/app/app.hpp"
#include "engine/platform/input.hpp"
#include "state.hpp"
#include "ui/hud/mod.hpp"
#include "world/camera.hpp"
#include "world/input.hpp"
#include "world/mod.hpp"

namespace bench_support {

// The resources the HUD's systems read, HudPlugin, and Game. The HUD's input
// is ordered against the world's picking, the menu widgets' text fields and
// scenes against the animation player: all left out here.
template <class... R>
void init_resources(engine::World& w) {
    (w.init_resource<R>(), ...);
}

inline void add_hud_in_game(engine::App& app) {
    app.init_state(AppState::Game);
    // The input states are kept when a platform plugin made them already.
    init_resources<Session, WorldState, PlayerData, CurrentTarget, GatherProgress, CastProgress, TextFocus,
                   world::input::KeyboardCaptured, world::input::PickResult, world::input::PlacingDeed,
                   world::camera::CharView, engine::ButtonInput<engine::KeyCode>,
                   engine::ButtonInput<engine::MouseButton>>(app.world());
    app.add_plugin(hud::HudPlugin{});
    for (const char* label : {"pick_system", "placement_system", "text_field_system", "AnimationSystems"})
        app.allow_missing_label(label);
}

// Account "tester" playing "Hero", a Warrior at (162, 502): its
// snapshot entry, filled in by the caller as the benchmark needs.
inline proto::CharacterSnapshot& spawn_own_character(engine::World& w) {
    auto& session = w.resource_mut<Session>();
    session.account = "tester";
    session.character = "Hero";
    const std::string key = session.char_key();
    w.spawn(world::EntityId{world::EntityId::Player{key}}, world::RenderTarget{{162.0f, 0.0f, 502.0f}});
    auto& me = w.resource_mut<WorldState>().snapshot.characters[key];
    me.key = key;
    me.class_ = "Warrior";
    return me;
}

}  // namespace bench_support
