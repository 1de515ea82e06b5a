// The application state, the game-state resources filled from the server and
// the player's settings file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

// The player's settings that survive between runs, kept in "options.json" in
// the working directory. Field order is the file's key order.
struct Options {
    bool fullscreen = false;
    bool vsync = false;
    std::uint32_t frame_limit = 240;
    bool remember_name = false;
    std::string saved_name;

    bool operator==(const Options&) const = default;

    // The settings from "options.json"; the defaults when the file is missing
    // or anything in it is wrong. Never creates or repairs the file.
    static Options load();
    static Options load_from(const std::filesystem::path& path);
    // The strict decoder behind `load`: the defaults on any fault.
    static Options parse(std::string_view text);

    // Rewrites "options.json" whole. A failed save leaves the old file in place
    // and logs a warning; the values in memory stay as they are.
    void save() const;
    bool save_to(const std::filesystem::path& path) const;
    // The file's text: pretty-printed, two-space indent, no final line break.
    std::string to_json() const;
};

inline constexpr const char* OPTIONS_FILE = "options.json";
