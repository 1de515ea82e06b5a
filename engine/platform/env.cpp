/*
 * Reads and changes environment variables and finds the executable's directory, with UTF-8 on the
 * caller's side. On Windows names and values pass through UTF-16 and the wide API; elsewhere the
 * bytes go to the C library as they are, and a read checks that they are valid UTF-8. A missing
 * variable and one whose value is not valid text both read as nullopt.
 */
#include "engine/platform/env.hpp"

#include "engine/platform/utf8.hpp"

#include <SDL.h>

#include <cstdlib>
#include <string>

#ifdef _WIN32
#include <windows.h>
#endif

namespace engine {

#ifdef _WIN32
namespace {
// Asks for the length first, then converts into a buffer of that size. Empty input returns early
// because MultiByteToWideChar treats a zero length as an error.
std::wstring widen(std::string_view s) {
    if (s.empty()) return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring w(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
    return w;
}
}  // namespace

std::optional<std::string> env_var(std::string_view name) {
    const std::wstring wname = widen(name);
    const DWORD needed = GetEnvironmentVariableW(wname.c_str(), nullptr, 0);
    if (needed == 0) {
        if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
        return std::string{};
    }
    std::wstring value(needed, L'\0');
    const DWORD got = GetEnvironmentVariableW(wname.c_str(), value.data(), needed);
    // The first call counted the terminating NUL and this one does not, so the resize drops it:
    // for "abc", needed is 4 and got is 3.
    value.resize(got);
    if (value.empty()) return std::string{};
    // Unpaired surrogates do not convert: such a value is not valid text.
    const int n = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, value.data(), static_cast<int>(value.size()),
                                      nullptr, 0, nullptr, nullptr);
    if (n <= 0) return std::nullopt;
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, value.data(), static_cast<int>(value.size()), out.data(), n,
                        nullptr, nullptr);
    return out;
}

bool set_env_var(std::string_view name, std::string_view value) {
    return SetEnvironmentVariableW(widen(name).c_str(), widen(value).c_str()) != 0;
}
bool unset_env_var(std::string_view name) { return SetEnvironmentVariableW(widen(name).c_str(), nullptr) != 0; }
#else
std::optional<std::string> env_var(std::string_view name) {
    const std::string key(name);
    const char* value = std::getenv(key.c_str());
    if (value == nullptr) return std::nullopt;
    std::string text(value);
    if (!is_valid_utf8(text)) return std::nullopt;
    return text;
}

bool set_env_var(std::string_view name, std::string_view value) {
    // The 1 lets setenv replace an existing value.
    return ::setenv(std::string(name).c_str(), std::string(value).c_str(), 1) == 0;
}
bool unset_env_var(std::string_view name) { return ::unsetenv(std::string(name).c_str()) == 0; }
#endif

std::optional<std::filesystem::path> executable_dir() {
    // SDL knows the portable way on every platform and needs no SDL_Init.
    char* base = SDL_GetBasePath();
    if (base == nullptr) return std::nullopt;
    const std::string utf8(base);
    // The u8string makes path read the bytes as UTF-8; on Windows a plain char string would be
    // read in the active code page.
    std::filesystem::path dir(std::u8string(utf8.begin(), utf8.end()));
    SDL_free(base);
    // A path that ends in a separator has an empty filename, so "/opt/game/" becomes "/opt/game".
    if (!dir.has_filename()) dir = dir.parent_path();  // drop the trailing separator
    return dir;
}

}  // namespace engine
