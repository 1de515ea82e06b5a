#include "dev.hpp"

namespace dev {

spdlog::sink_ptr timing_layer() { return nullptr; }

}  // namespace dev
