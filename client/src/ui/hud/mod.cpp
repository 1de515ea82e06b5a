#include "ui/hud/mod.hpp"

#include "engine/app/app.hpp"
#include "state.hpp"
#include "ui/hud/hud_state.hpp"

namespace hud {

void HudPlugin::build(engine::App& app) const {
    app.init_resource<ChatLog>();
    app.init_resource<ChatExtras>();
    app.init_resource<HudFlags>();
    app.init_resource<ActionbarSlots>();
    app.init_resource<VendorShop>();
    app.init_resource<SelectedHouse>();
    app.init_resource<CorpseLootState>();
    app.init_resource<HouseChestState>();
}

}  // namespace hud
