#include "effects.hpp"

#include "engine/app/app.hpp"
#include "fx_event.hpp"

namespace effects {

void EffectsPlugin::build(engine::App& app) const { app.add_message<FxEvent>(); }

}  // namespace effects
