#include "ui/hud/mod.hpp"

#include "engine/app/app.hpp"
#include "state.hpp"
#include "ui/hud/actionbar.hpp"
#include "ui/hud/admin.hpp"
#include "ui/hud/hud_state.hpp"
#include "ui/hud/setup.hpp"
#include "ui/hud/skills.hpp"

namespace hud {

void HudPlugin::build(engine::App& app) const {
    // Each only if no other unit made it first.
    app.init_resource<HeldItem>();
    app.init_resource<VendorUi>();
    app.init_resource<UiHovered>();
    app.init_resource<ChatLog>();
    app.init_resource<ChatExtras>();
    app.init_resource<ChatPinned>();
    app.init_resource<FpsMode>();
    app.init_resource<Dragging>();
    app.init_resource<WindowPositions>();
    app.init_resource<VendorShop>();
    app.init_resource<CorpseLootState>();
    app.init_resource<HouseChestState>();
    app.init_resource<WorldLabels>();
    app.init_resource<HudFlags>();
    app.init_resource<SelectedHouse>();
    app.init_resource<admin::AdminState>();
    app.init_resource<actionbar::ActionbarSlots>();
    app.init_resource<skills::HeldSkill>();

    app.add_systems(engine::OnEnter(AppState::Game), engine::system("setup_hud", setup::setup_hud));
    app.add_systems(engine::OnExit(AppState::Game), engine::system("teardown_hud", setup::teardown_hud));
    app.add_systems(
        engine::Update,
        engine::system("apply_icon_paths", setup::apply_icon_paths).run_if(engine::in_state(AppState::Game)));
}

}  // namespace hud
