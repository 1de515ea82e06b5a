// Walking an asset folder for files: what the model viewer lists and the
// information screen's model browser shows.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <system_error>
#include <vector>

namespace asset_walk {

// Hard limits of one walk, so a huge or odd tree cannot stall the caller.
inline constexpr std::size_t MAX_DEPTH = 32;
inline constexpr std::size_t MAX_DIRECTORIES = 10000;
inline constexpr std::size_t MAX_FILES = 100000;

// Every file below `root` (links to directories followed) for which `keep`
// holds, as `root` joined with its path below it, sorted by generic path
// text. A directory reached twice (a link back to an ancestor, two links to
// one place) is walked once; unreadable directories and entries are
// skipped; the walk stops at the limits above. A missing root gives nothing.
//
// `open` lists one directory; empty means std::filesystem's own listing
// (tests make a listing fail through it).
using OpenDir = std::function<std::filesystem::directory_iterator(const std::filesystem::path&, std::error_code&)>;
std::vector<std::filesystem::path> find_files(const std::filesystem::path& root,
                                              const std::function<bool(const std::filesystem::path&)>& keep,
                                              const OpenDir& open = {});

}  // namespace asset_walk
