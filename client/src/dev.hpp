// Developer switches, read from PELMORA_ environment variables; idle unless set.
#pragma once

#include <memory>

#include "engine/app/app.hpp"

namespace dev {

struct DevPlugin {
    void build(engine::App& app) const;
};

// The per-system timing layer that rides on the crash log's layer, when
// profiling is switched on; nullptr otherwise. No timing layer exists yet, so
// this always gives nullptr.
std::shared_ptr<engine::SpanObserver> timing_layer();

}  // namespace dev
