/*
 * Walks a directory tree depth-first with an explicit stack, asks a caller's predicate about each
 * entry that is not a directory, and returns the accepted paths sorted. The canonical path of each
 * directory goes into a set, so link loops end instead of repeating.
 */
#include "asset_walk.hpp"

#include <algorithm>
#include <set>
#include <system_error>
#include <utility>

namespace asset_walk {

namespace fs = std::filesystem;

std::vector<fs::path> find_files(const fs::path& root, const std::function<bool(const fs::path&)>& keep,
                                 const OpenDir& open) {
    std::vector<fs::path> found;
    std::set<fs::path> visited;  // canonical paths of the directories walked
    std::vector<std::pair<fs::path, std::size_t>> stack{{root, 0}};
    std::size_t directories = 0;
    while (!stack.empty() && directories < MAX_DIRECTORIES && found.size() < MAX_FILES) {
        auto [dir, depth] = std::move(stack.back());
        stack.pop_back();
        std::error_code ec;
        const fs::path real = fs::canonical(dir, ec);
        // A failed canonical lookup, as for a missing root, skips the directory before it counts
        // towards the limit.
        if (ec || !visited.insert(real).second) continue;
        fs::directory_iterator it =
            open ? open(dir, ec) : fs::directory_iterator(dir, fs::directory_options::skip_permission_denied, ec);
        if (ec) continue;
        ++directories;
        for (const fs::directory_iterator end; it != end && found.size() < MAX_FILES; it.increment(ec)) {
            if (ec) break;
            const fs::directory_entry& entry = *it;
            std::error_code type_ec;
            if (entry.is_directory(type_ec)) {  // follows links
                // With the root at depth 0 and MAX_DEPTH 32, depths 0 to 31 are walked.
                if (depth + 1 < MAX_DEPTH) stack.emplace_back(entry.path(), depth + 1);
            } else if (!type_ec && keep(entry.path())) {
                found.push_back(entry.path());
            }
        }
    }
    // Directory listings come in no fixed order, so sorting gives callers a repeatable one.
    std::sort(found.begin(), found.end(),
              [](const fs::path& a, const fs::path& b) { return a.generic_u8string() < b.generic_u8string(); });
    return found;
}

}  // namespace asset_walk
