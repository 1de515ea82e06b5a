#include "world/mod.hpp"

#include "engine/app/app.hpp"
#include "state.hpp"

namespace world {

void WorldPlugin::build(engine::App& app) const { app.init_resource<CurrentMap>(); }

}  // namespace world
