// The out-of-game screens and their shared widgets. It creates
// `AdminAccounts` for the accounts screen.
#pragma once

namespace engine {
class App;
}

namespace screens {

struct ScreensPlugin {
    void build(engine::App& app) const;
};

}  // namespace screens
