#include "dev.hpp"

#include "engine/app/app.hpp"

namespace dev {

void DevPlugin::build(engine::App&) const {}

spdlog::sink_ptr timing_layer() { return nullptr; }

}  // namespace dev
