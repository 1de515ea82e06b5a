#include "dev.hpp"

#include "engine/app/app.hpp"

namespace dev {

void DevPlugin::build(engine::App&) const {}

std::shared_ptr<engine::SpanObserver> timing_layer() { return nullptr; }

}  // namespace dev
