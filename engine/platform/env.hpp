#pragma once
// Operating-system services: environment variables and the executable's place.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace engine {

// The variable's value when it is present and valid UTF-8 text (on Windows
// the UTF-16 value converted). An empty value is a value.
std::optional<std::string> env_var(std::string_view name);
inline bool env_is_set(std::string_view name) { return env_var(name).has_value(); }

// For tests and tools that start children; returns false when the OS refuses.
bool set_env_var(std::string_view name, std::string_view value);
bool unset_env_var(std::string_view name);

// Directory that holds the running executable, when the OS can tell.
std::optional<std::filesystem::path> executable_dir();

}  // namespace engine
