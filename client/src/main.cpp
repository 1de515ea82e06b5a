// PelmoraGame client entry point.
#include <filesystem>

#include "crashlog.hpp"
#include "startup.hpp"
#include "state.hpp"

int main() {
    // 1. The crash log comes first, so that everything after it is covered.
    const bool log_open = crashlog::init().has_value();
    (void)log_open;

    // 2. Exercises the fatal-error hook and the crash log.
    if (client::env_is_set("PELMORA_CRASH_TEST")) crashlog::fatal("crash test");

    // 3. Settings.
    Options options = Options::load();
    (void)options;

    // 4-5. Where the assets are.
    const std::filesystem::path exe_dir = crashlog::executable_dir();
    const std::filesystem::path asset_root = client::choose_asset_root(exe_dir);

    // 6-7. Build tag and banner.
    const std::string tag = client::build_tag();
    crashlog::banner(client::banner_text(tag, exe_dir, asset_root));
    return 0;
}
