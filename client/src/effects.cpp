#include "effects.hpp"

#include "engine/app/app.hpp"

namespace effects {

void EffectsPlugin::build(engine::App&) const {}

}  // namespace effects
