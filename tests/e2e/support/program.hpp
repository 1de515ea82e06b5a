// The real program (or any executable) as a child process, and the files its
// runs leave behind.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <sys/types.h>

namespace e2e {

std::string read_file(const std::filesystem::path& p);
void write_file(const std::filesystem::path& p, const std::string& text);

// A child process started in `cwd` with extra environment variables, its
// standard output and error in `console`; killed by its pid if still running
// when this object goes.
class Child {
public:
    Child(const std::filesystem::path& exe, const std::vector<std::string>& args, const std::filesystem::path& cwd,
          const std::filesystem::path& console, const std::vector<std::pair<std::string, std::string>>& env = {});
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool running();
    // The wait status once it ended within `limit`; none if it is still running.
    std::optional<int> wait_for(std::chrono::milliseconds limit);

private:
    pid_t pid_ = -1;
    std::optional<int> status_;
};

// Width and height from a PNG's header, or none when it is not a PNG.
std::optional<std::pair<std::uint32_t, std::uint32_t>> png_size(const std::string& bytes);

}  // namespace e2e
