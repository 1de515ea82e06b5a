// The real program (or the test server) as a child process, and what the
// end-to-end tests read back from its files.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <sys/types.h>

namespace e2e {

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

// A fresh directory below the system's temporary one for one run of a copy of
// the program: bin/ holds the copy (so the log directory beside it is this
// run's own), work/ is for its working directory. With `art` the default art
// lies beside the copy.
std::filesystem::path program_copy(const std::string& name, bool art = false);

// A file of this process's own in the system's temporary directory,
// "pelmora_<stem>_<pid><ext>": two runs on one machine never take each
// other's screenshots.
std::filesystem::path own_temp_file(std::string_view stem, std::string_view ext = ".png");

std::string read_file(const std::filesystem::path& p);
void write_file(const std::filesystem::path& p, const std::string& text);

// Width and height from a PNG's header, or none when it is not a PNG.
std::optional<std::pair<std::uint32_t, std::uint32_t>> png_size(const std::string& bytes);

// The files in the `logs` directory beside a copied program.
std::vector<std::filesystem::path> log_files(const std::filesystem::path& bin_dir);

}  // namespace e2e
