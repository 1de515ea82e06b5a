// One log file per run, a start-up banner, the file layer for spdlog and a
// fatal-error hook that leaves a panic record with a back-trace in the file.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <source_location>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

#include <spdlog/sinks/sink.h>

#include "engine/app/app.hpp"

namespace crashlog {

// How many of our log files a log directory keeps.
inline constexpr std::size_t KEEP_LOGS = 25;

// The start stamp "YYYY-MM-DD_HH-MM-SS" of `now` shifted by the local offset
// from UTC. Without a usable offset (none, or 26 hours or more away) it is the
// UTC time followed by "Z". A time that cannot be written with a four-digit
// year gives "unknown" (or an empty text before the "Z").
std::string format_stamp(std::chrono::sys_seconds now, std::optional<std::chrono::seconds> utc_offset);

// The system's current offset of local time from UTC at `now`, if known.
std::optional<std::chrono::seconds> local_utc_offset(std::chrono::system_clock::time_point now);

// The game's name in its log files.
inline constexpr std::string_view GAME_LOG = "pelmoragame";

// program + "_" + stamp + ".log": "pelmoragame_" + stamp + ".log" for the game.
std::string log_file_name(std::string_view stamp, std::string_view program = GAME_LOG);

// Opens the run's log file below the first usable base directory (the
// executable's directory, the working directory, "."), prunes old logs and
// installs the fatal-error hook. Returns the file's path, or nothing when no
// file could be opened: then one line on standard error says so and why, and
// the hook writes its records to standard error (and to the first of the log
// places that can be written by then).
std::optional<std::filesystem::path> init();

// The body of `init` with the candidates and the stamp given: for each base,
// base/"logs" is created and the log file opened in it.
std::optional<std::filesystem::path> init_in(std::span<const std::filesystem::path> bases, std::string_view stamp);

// For a program whose log would hold fatal-error records only: names the
// file after `program` in the first usable base's "logs" as `init` does,
// installs the fatal-error hook, and creates the file only when a record is
// written, so a run that ends well leaves none. Prunes that program's logs
// only. Returns the chosen path, or nothing when no base is usable.
std::optional<std::filesystem::path> init_records_only(std::string_view program);
std::optional<std::filesystem::path> init_records_only_in(std::span<const std::filesystem::path> bases,
                                                          std::string_view stamp, std::string_view program);

// Writes `text` and a line break to the log file; does nothing without one.
void banner(std::string_view text);

// The custom layer for the logging facility: the plain-text file layer that
// receives every log event and, when profiling is on, the per-system timing
// layer that receives every system span.
struct LogLayer {
    spdlog::sink_ptr events;
    std::shared_ptr<engine::SpanObserver> spans;  // may be null
};

// The first call after `init` opened a file gives the layer; every other call
// gives nothing.
std::optional<LogLayer> log_layer();

// For a run without a log file: the logging facility's console output goes
// to standard error, next to the crash records.
void log_to_stderr();

// Deletes the oldest "<program>_*.log" files in `dir` so that KEEP_LOGS
// remain. Other files, other programs' logs included, are left alone; every
// error is ignored.
void prune_logs(const std::filesystem::path& dir, std::string_view program = GAME_LOG);

// Installs the fatal-error hook (terminate handler and fatal signals, or the
// unhandled-exception filter on Windows), keeping the hooks it replaces so
// that their report still follows. Installing twice has no further effect.
void install_panic_hook();

// The text of a panic record.
std::string panic_record(std::string_view description, std::string_view backtrace);

// A back-trace of the calling thread, one frame per line; `skip` drops that
// many innermost frames.
std::string capture_backtrace(std::size_t skip = 0);

// Closes both handles; for tests that open several logs in one process.
void reset_for_tests();

// An error that ends the program: thrown and never caught, it reaches the
// terminate handler, which names its message and where it was raised.
class FatalError : public std::runtime_error {
public:
    explicit FatalError(const std::string& message, std::source_location where = std::source_location::current());
    const std::source_location& where() const noexcept { return where_; }

private:
    std::source_location where_;
};

// Stops the program with a fatal error (through std::terminate).
[[noreturn]] void fatal(const std::string& message, std::source_location where = std::source_location::current());

}  // namespace crashlog
