/*
 * Hands text to SDL's clipboard and reports a failure as a result with its reason.
 */
#include "engine/platform/clipboard.hpp"

#include <SDL.h>

#include <string>

namespace engine {

ClipboardResult SystemClipboard::set_text(std::string_view text) {
    if (SDL_WasInit(SDL_INIT_VIDEO) == 0) return {false, "no video subsystem"};
    // SDL needs a NUL-terminated string, which a string_view does not promise.
    const std::string copy(text);
    if (SDL_SetClipboardText(copy.c_str()) != 0) return {false, SDL_GetError()};
    return {};
}

}  // namespace engine
