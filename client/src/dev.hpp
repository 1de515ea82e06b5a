// Developer switches, read from PELMORA_ environment variables; idle unless set.
#pragma once

#include <spdlog/sinks/sink.h>

namespace engine {
class App;
}

namespace dev {

struct DevPlugin {
    void build(engine::App& app) const;
};

// The per-system timing layer that rides on the crash log's file layer, when
// profiling is switched on; nullptr otherwise. No timing layer exists yet, so
// this always gives nullptr.
spdlog::sink_ptr timing_layer();

}  // namespace dev
