#include "ui/screens/mod.hpp"

#include "engine/app/app.hpp"
#include "state.hpp"

namespace screens {

void ScreensPlugin::build(engine::App& app) const { app.init_resource<AdminAccounts>(); }

}  // namespace screens
