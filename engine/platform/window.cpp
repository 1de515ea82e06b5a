/*
 * Runs the real window through SDL2 with an OpenGL 3.3 core context. SdlBackend::create sets up
 * video, window and context in that order, and the destructor takes them down in reverse. While it
 * lives, poll_events drains SDL's queue into engine events using the key and button tables at the
 * top, and apply_settings sends SDL only the settings that differ. Both keep settings_ current,
 * and it is the reference against which the next change is measured.
 */
#include "engine/platform/window.hpp"

#include <SDL.h>
#include <spdlog/spdlog.h>
#include <glm/common.hpp>

#include <algorithm>

namespace engine {
namespace {

// Maps the physical key, whatever the keyboard layout; logical_key_from handles what the layout
// makes of it. The ranges are mapped by offset, so the KeyCode enumerators must be consecutive and
// in the same order as SDL's: SDL_SCANCODE_D is 3 past A and becomes KeyA + 3. Inserting an
// enumerator inside a run would shift the keys after it.
KeyCode key_code_from_scancode(SDL_Scancode sc) {
    if (sc >= SDL_SCANCODE_A && sc <= SDL_SCANCODE_Z)
        return static_cast<KeyCode>(static_cast<int>(KeyCode::KeyA) + (sc - SDL_SCANCODE_A));
    // Only 1 to 9 are mapped by offset, because SDL places 0 after 9. Digit0 has its own case
    // below, and so does Numpad0 for the same reason.
    if (sc >= SDL_SCANCODE_1 && sc <= SDL_SCANCODE_9)
        return static_cast<KeyCode>(static_cast<int>(KeyCode::Digit1) + (sc - SDL_SCANCODE_1));
    if (sc >= SDL_SCANCODE_F1 && sc <= SDL_SCANCODE_F12)
        return static_cast<KeyCode>(static_cast<int>(KeyCode::F1) + (sc - SDL_SCANCODE_F1));
    if (sc >= SDL_SCANCODE_KP_1 && sc <= SDL_SCANCODE_KP_9)
        return static_cast<KeyCode>(static_cast<int>(KeyCode::Numpad1) + (sc - SDL_SCANCODE_KP_1));
    switch (sc) {
        case SDL_SCANCODE_0:
            return KeyCode::Digit0;
        case SDL_SCANCODE_RETURN:
            return KeyCode::Enter;
        case SDL_SCANCODE_KP_ENTER:
            return KeyCode::NumpadEnter;
        case SDL_SCANCODE_ESCAPE:
            return KeyCode::Escape;
        case SDL_SCANCODE_BACKSPACE:
            return KeyCode::Backspace;
        case SDL_SCANCODE_TAB:
            return KeyCode::Tab;
        case SDL_SCANCODE_SPACE:
            return KeyCode::Space;
        case SDL_SCANCODE_MINUS:
            return KeyCode::Minus;
        case SDL_SCANCODE_EQUALS:
            return KeyCode::Equal;
        case SDL_SCANCODE_LEFTBRACKET:
            return KeyCode::BracketLeft;
        case SDL_SCANCODE_RIGHTBRACKET:
            return KeyCode::BracketRight;
        case SDL_SCANCODE_BACKSLASH:
            return KeyCode::Backslash;
        // Shares Backslash with the case above, so the two scancodes cannot be told apart by
        // key_code.
        case SDL_SCANCODE_NONUSHASH:
            return KeyCode::Backslash;
        case SDL_SCANCODE_SEMICOLON:
            return KeyCode::Semicolon;
        case SDL_SCANCODE_APOSTROPHE:
            return KeyCode::Quote;
        case SDL_SCANCODE_GRAVE:
            return KeyCode::Backquote;
        case SDL_SCANCODE_COMMA:
            return KeyCode::Comma;
        case SDL_SCANCODE_PERIOD:
            return KeyCode::Period;
        case SDL_SCANCODE_SLASH:
            return KeyCode::Slash;
        case SDL_SCANCODE_CAPSLOCK:
            return KeyCode::CapsLock;
        case SDL_SCANCODE_PRINTSCREEN:
            return KeyCode::PrintScreen;
        case SDL_SCANCODE_SCROLLLOCK:
            return KeyCode::ScrollLock;
        case SDL_SCANCODE_PAUSE:
            return KeyCode::Pause;
        case SDL_SCANCODE_INSERT:
            return KeyCode::Insert;
        case SDL_SCANCODE_HOME:
            return KeyCode::Home;
        case SDL_SCANCODE_PAGEUP:
            return KeyCode::PageUp;
        case SDL_SCANCODE_DELETE:
            return KeyCode::Delete;
        case SDL_SCANCODE_END:
            return KeyCode::End;
        case SDL_SCANCODE_PAGEDOWN:
            return KeyCode::PageDown;
        case SDL_SCANCODE_RIGHT:
            return KeyCode::ArrowRight;
        case SDL_SCANCODE_LEFT:
            return KeyCode::ArrowLeft;
        case SDL_SCANCODE_DOWN:
            return KeyCode::ArrowDown;
        case SDL_SCANCODE_UP:
            return KeyCode::ArrowUp;
        case SDL_SCANCODE_NUMLOCKCLEAR:
            return KeyCode::NumLock;
        case SDL_SCANCODE_KP_DIVIDE:
            return KeyCode::NumpadDivide;
        case SDL_SCANCODE_KP_MULTIPLY:
            return KeyCode::NumpadMultiply;
        case SDL_SCANCODE_KP_MINUS:
            return KeyCode::NumpadSubtract;
        case SDL_SCANCODE_KP_PLUS:
            return KeyCode::NumpadAdd;
        case SDL_SCANCODE_KP_0:
            return KeyCode::Numpad0;
        case SDL_SCANCODE_KP_PERIOD:
            return KeyCode::NumpadDecimal;
        case SDL_SCANCODE_NONUSBACKSLASH:
            return KeyCode::IntlBackslash;
        case SDL_SCANCODE_APPLICATION:
            return KeyCode::ContextMenu;
        case SDL_SCANCODE_LCTRL:
            return KeyCode::ControlLeft;
        case SDL_SCANCODE_RCTRL:
            return KeyCode::ControlRight;
        case SDL_SCANCODE_LSHIFT:
            return KeyCode::ShiftLeft;
        case SDL_SCANCODE_RSHIFT:
            return KeyCode::ShiftRight;
        case SDL_SCANCODE_LALT:
            return KeyCode::AltLeft;
        case SDL_SCANCODE_RALT:
            return KeyCode::AltRight;
        case SDL_SCANCODE_LGUI:
            return KeyCode::MetaLeft;
        case SDL_SCANCODE_RGUI:
            return KeyCode::MetaRight;
        // Keys outside the table, F13 and up among them, still produce events but share this one
        // code.
        default:
            return KeyCode::Unidentified;
    }
}

// Finds keys that have a name instead of a character. Left and right modifiers, and the main and
// keypad Enter, merge here; key_code still tells them apart. An empty result sends
// logical_key_from on to its character test.
std::optional<NamedKey> named_key_from_keycode(SDL_Keycode k) {
    // SDL numbers F1 to F12 in sequence, so the offset holds as long as the NamedKey enumerators
    // are in sequence too.
    if (k >= SDLK_F1 && k <= SDLK_F12) return static_cast<NamedKey>(static_cast<int>(NamedKey::F1) + (k - SDLK_F1));
    switch (k) {
        case SDLK_RETURN:
        case SDLK_KP_ENTER:
        case SDLK_RETURN2:
            return NamedKey::Enter;
        case SDLK_TAB:
            return NamedKey::Tab;
        case SDLK_SPACE:
            return NamedKey::Space;
        case SDLK_BACKSPACE:
            return NamedKey::Backspace;
        case SDLK_ESCAPE:
            return NamedKey::Escape;
        case SDLK_DELETE:
            return NamedKey::Delete;
        case SDLK_INSERT:
            return NamedKey::Insert;
        case SDLK_HOME:
            return NamedKey::Home;
        case SDLK_END:
            return NamedKey::End;
        case SDLK_PAGEUP:
            return NamedKey::PageUp;
        case SDLK_PAGEDOWN:
            return NamedKey::PageDown;
        case SDLK_UP:
            return NamedKey::ArrowUp;
        case SDLK_DOWN:
            return NamedKey::ArrowDown;
        case SDLK_LEFT:
            return NamedKey::ArrowLeft;
        case SDLK_RIGHT:
            return NamedKey::ArrowRight;
        case SDLK_LSHIFT:
        case SDLK_RSHIFT:
            return NamedKey::Shift;
        case SDLK_LCTRL:
        case SDLK_RCTRL:
            return NamedKey::Control;
        case SDLK_LALT:
        case SDLK_RALT:
            return NamedKey::Alt;
        case SDLK_LGUI:
        case SDLK_RGUI:
            return NamedKey::Meta;
        case SDLK_CAPSLOCK:
            return NamedKey::CapsLock;
        case SDLK_NUMLOCKCLEAR:
            return NamedKey::NumLock;
        case SDLK_SCROLLLOCK:
            return NamedKey::ScrollLock;
        case SDLK_PRINTSCREEN:
            return NamedKey::PrintScreen;
        case SDLK_PAUSE:
            return NamedKey::Pause;
        case SDLK_APPLICATION:
            return NamedKey::ContextMenu;
        default:
            return std::nullopt;
    }
}

// Encodes one code point in one to four bytes: 0xE9 becomes C3 A9. A value of 0x110000 or more
// gives an empty string. Surrogates are not filtered out here.
std::string utf8_of(char32_t c) {
    std::string s;
    if (c < 0x80)
        s.push_back(static_cast<char>(c));
    else if (c < 0x800) {
        s.push_back(static_cast<char>(0xC0 | (c >> 6)));
        s.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        s.push_back(static_cast<char>(0xE0 | (c >> 12)));
        s.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        s.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x110000) {
        s.push_back(static_cast<char>(0xF0 | (c >> 18)));
        s.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        s.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        s.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
    return s;
}

// Tries the named keys first, since Space, Tab and others also have character values and would
// otherwise count as characters. Keycodes with SDLK_SCANCODE_MASK set stand for keys without a
// character, and control codes are excluded as well; what remains unmatched yields a default
// LogicalKey.
LogicalKey logical_key_from(SDL_Keycode k) {
    if (auto named = named_key_from_keycode(k)) return LogicalKey::key(*named);
    // Printable keys carry their layout's character; the text event that
    // follows (with shift and dead keys applied) replaces it.
    if (k > 0 && (k & SDLK_SCANCODE_MASK) == 0 && k >= 0x20 && k != 0x7F)
        return LogicalKey::character(utf8_of(static_cast<char32_t>(k)));
    return {};
}

MouseButton mouse_button_from(Uint8 b) {
    switch (b) {
        case SDL_BUTTON_LEFT:
            return MouseButton::Left;
        case SDL_BUTTON_RIGHT:
            return MouseButton::Right;
        case SDL_BUTTON_MIDDLE:
            return MouseButton::Middle;
        case SDL_BUTTON_X1:
            return MouseButton::Back;
        case SDL_BUTTON_X2:
            return MouseButton::Forward;
        default:
            return MouseButton::Other;
    }
}

// window_ is stored as an untyped pointer, so each SDL call goes through this cast.
SDL_Window* win(void* w) { return static_cast<SDL_Window*>(w); }

// Acts on the GL context that is current on the calling thread, so create calls it only after the
// context exists. A failure is logged and otherwise ignored; it is a warning only when vsync was
// wanted.
void set_swap_interval(bool vsync) {
    if (SDL_GL_SetSwapInterval(vsync ? 1 : 0) == 0) return;
    // Some drivers cannot switch it off; frames are then paced by the display.
    if (vsync)
        spdlog::warn("window: vsync not available: {}", SDL_GetError());
    else
        spdlog::debug("window: vsync cannot be switched off: {}", SDL_GetError());
}

}  // namespace

// Returns null on failure after undoing the steps already taken, so the caller can fall back to
// another backend. Until the SdlBackend object exists nothing cleans up by itself, which is why
// each early return releases what came before it.
std::unique_ptr<SdlBackend> SdlBackend::create(const WindowSettings& requested) {
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        spdlog::error("window: SDL video init failed: {}", SDL_GetError());
        return nullptr;
    }
    WindowSettings settings = requested;
    if (settings.physical_size.x == 0 || settings.physical_size.y == 0) {
        spdlog::warn("window: zero size {}x{} requested; using 1x1", settings.physical_size.x,
                     settings.physical_size.y);
        // Raises only the zero side: 0x720 becomes 1x720.
        settings.physical_size = glm::max(settings.physical_size, glm::uvec2(1));
    }
    // SDL reads these attributes when it creates the window and the context, so they must be set
    // before both.
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 24);
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 8);
    Uint32 flags = SDL_WINDOW_OPENGL | SDL_WINDOW_ALLOW_HIGHDPI | SDL_WINDOW_SHOWN;
    if (settings.resizable) flags |= SDL_WINDOW_RESIZABLE;
    if (settings.mode == WindowMode::BorderlessFullscreen) flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
    SDL_Window* window =
        SDL_CreateWindow(settings.title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                         static_cast<int>(settings.physical_size.x), static_cast<int>(settings.physical_size.y), flags);
    if (window == nullptr) {
        spdlog::error("window: could not open: {}", SDL_GetError());
        // Balances the SDL_InitSubSystem above. SDL counts these calls, so other users of the
        // video subsystem are not affected.
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        return nullptr;
    }
    SDL_GLContext context = SDL_GL_CreateContext(window);
    if (context == nullptr) {
        spdlog::error("window: no OpenGL 3.3 core context: {}", SDL_GetError());
        SDL_DestroyWindow(window);
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        return nullptr;
    }
    std::unique_ptr<SdlBackend> backend(new SdlBackend());
    // From here the destructor owns both handles.
    backend->window_ = window;
    backend->context_ = context;
    // Stores the settings with the corrected size, so a zero request does not come back through
    // settings().
    backend->settings_ = settings;
    // SDL_GL_CreateContext has just made the new context current, as the swap interval needs.
    set_swap_interval(settings.vsync);
    // Turns on SDL_TEXTINPUT events, from which poll_events takes the typed text.
    SDL_StartTextInput();
    return backend;
}

// The context goes before the window it was created for, and the video subsystem last, because
// both depend on it.
SdlBackend::~SdlBackend() {
    if (context_ != nullptr) SDL_GL_DeleteContext(static_cast<SDL_GLContext>(context_));
    if (window_ != nullptr) SDL_DestroyWindow(win(window_));
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

// Drains the queue and returns the events in SDL's order; some SDL events give two entries, others
// none. A key press and its text arrive as separate SDL events and are joined into one
// KeyboardInput here.
std::vector<PlatformEvent> SdlBackend::poll_events() {
    std::vector<PlatformEvent> out;
    // An index and not a pointer, because out may reallocate as it grows.
    std::optional<std::size_t> last_press;  // the key press a following text event belongs to
    const float scale = scale_factor();
    // SDL reports the mouse in window coordinates; logical pixels are the
    // drawable pixels divided by the scale factor.
    int ww = 0, wh = 0;
    SDL_GetWindowSize(win(window_), &ww, &wh);
    const glm::vec2 physical(physical_size());
    // With an 800x600 window and a 1600x1200 drawable the scale is 2, and 1600 / 800 / 2 = 1, so
    // positions pass unchanged. A window without area uses 1, which avoids dividing by zero.
    const glm::vec2 to_logical = (ww > 0 && wh > 0) ? physical / glm::vec2(ww, wh) / scale : glm::vec2(1.0f);

    SDL_Event e;
    while (SDL_PollEvent(&e) != 0) {
        switch (e.type) {
            case SDL_QUIT:
                // Closing the last window makes SDL send SDL_QUIT besides the window's own close
                // event, so one click can yield two requests. Readers should test for presence,
                // not count.
                out.emplace_back(WindowCloseRequested{});
                break;
            case SDL_KEYDOWN:
            case SDL_KEYUP: {
                KeyboardInput k;
                // The scancode gives the key's position and sym its meaning in the current layout;
                // both are kept.
                k.key_code = key_code_from_scancode(e.key.keysym.scancode);
                k.logical_key = logical_key_from(e.key.keysym.sym);
                k.state = e.type == SDL_KEYDOWN ? ButtonState::Pressed : ButtonState::Released;
                k.repeat = e.key.repeat != 0;
                out.emplace_back(std::move(k));
                // Any key event ends the wait for text, and only a press starts a new one. Text
                // that comes after a release is therefore not attached to an older press.
                last_press.reset();
                if (e.type == SDL_KEYDOWN) last_press = out.size() - 1;
                break;
            }
            case SDL_TEXTINPUT: {
                std::string text(e.text.text);
                if (last_press) {
                    // The text of the key just pressed. Named keys (the space
                    // bar among them) carry no text, so theirs is dropped.
                    LogicalKey& key = std::get<KeyboardInput>(out[*last_press]).logical_key;
                    // The key keeps the layout's base character, and text receives what was really
                    // typed: with Shift held on a US layout, key "a" gets text "A".
                    if (key.is_character()) key.text = std::move(text);
                    // Cleared even when the text was dropped, so one press takes at most one text
                    // event. A second one in a row becomes an entry of its own.
                    last_press.reset();
                } else {
                    // Text without a key of its own (an input method): still a press.
                    KeyboardInput k;
                    // key_code is left at its default, since no physical key is known for this
                    // text.
                    k.logical_key = LogicalKey::character(std::move(text));
                    out.emplace_back(std::move(k));
                }
                break;
            }
            case SDL_MOUSEBUTTONDOWN:
            case SDL_MOUSEBUTTONUP:
                out.emplace_back(MouseButtonInput{mouse_button_from(e.button.button), e.type == SDL_MOUSEBUTTONDOWN
                                                                                          ? ButtonState::Pressed
                                                                                          : ButtonState::Released});
                break;
            case SDL_MOUSEMOTION:
                // One SDL motion gives two events: the position converted to logical pixels, and
                // the relative movement in SDL's own units.
                out.emplace_back(CursorMoved{glm::vec2(e.motion.x, e.motion.y) * to_logical});
                out.emplace_back(MouseMotion{glm::vec2(e.motion.xrel, e.motion.yrel)});
                break;
            case SDL_MOUSEWHEEL: {
                // SDL marks the values as flipped when the system scrolls in the natural
                // direction. The sign is turned back, so the same wheel movement gives the same
                // sign under either system setting.
                const float dir = e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -1.0f : 1.0f;
                out.emplace_back(MouseWheel{MouseScrollUnit::Line, dir * e.wheel.preciseX, dir * e.wheel.preciseY});
                break;
            }
            case SDL_WINDOWEVENT:
                switch (e.window.event) {
                    case SDL_WINDOWEVENT_CLOSE:
                        out.emplace_back(WindowCloseRequested{});
                        break;
                    case SDL_WINDOWEVENT_LEAVE:
                        // SDL has no position to report once the pointer is outside, so leaving is
                        // an event of its own.
                        out.emplace_back(CursorLeft{});
                        break;
                    case SDL_WINDOWEVENT_FOCUS_GAINED:
                        out.emplace_back(WindowFocused{true});
                        break;
                    case SDL_WINDOWEVENT_FOCUS_LOST:
                        out.emplace_back(WindowFocused{false});
                        break;
                    case SDL_WINDOWEVENT_SIZE_CHANGED:
                        // The user's resize becomes the setting, so it is not undone.
                        settings_.physical_size = physical_size();
                        // Carries the drawable size in pixels as read now, not the window units
                        // held in the SDL event.
                        out.emplace_back(WindowResized{physical_size(), scale_factor()});
                        break;
                    default:
                        break;
                }
                break;
            default:
                break;
        }
    }
    return out;
}

// Compares each field with settings_ and calls SDL only for those that changed, so a new title
// does not touch the size or the mode. The comparisons must all come before settings_ is
// overwritten.
void SdlBackend::apply_settings(const WindowSettings& wanted) {
    SDL_Window* w = win(window_);
    if (wanted.title != settings_.title) SDL_SetWindowTitle(w, wanted.title.c_str());
    if (wanted.mode != settings_.mode) {
        if (SDL_SetWindowFullscreen(
                w, wanted.mode == WindowMode::BorderlessFullscreen ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0) != 0)
            spdlog::warn("window: mode change failed: {}", SDL_GetError());
    }
    if (wanted.physical_size != settings_.physical_size) {
        // A zero on either side rejects the whole size; the other fields are still applied.
        if (wanted.physical_size.x == 0 || wanted.physical_size.y == 0)
            spdlog::warn("window: zero size {}x{} ignored", wanted.physical_size.x, wanted.physical_size.y);
        else
            SDL_SetWindowSize(w, static_cast<int>(wanted.physical_size.x), static_cast<int>(wanted.physical_size.y));
    }
    if (wanted.vsync != settings_.vsync) set_swap_interval(wanted.vsync);
    if (wanted.resizable != settings_.resizable) SDL_SetWindowResizable(w, wanted.resizable ? SDL_TRUE : SDL_FALSE);
    const glm::uvec2 kept = settings_.physical_size;
    // The wanted values are recorded even when SDL refused one, so a failed mode change is tried
    // and logged once and not on every frame.
    settings_ = wanted;
    // Puts the last usable size back: with 1280x720 in force, a request for 0x720 leaves 1280x720
    // in settings_, and settings() then reports that size to the caller.
    if (wanted.physical_size.x == 0 || wanted.physical_size.y == 0) settings_.physical_size = kept;
}

// Measured in drawable pixels, which on a high-density display can be more than the window units
// of SDL_GetWindowSize. Negative values are clamped first, as the conversion to unsigned would
// make them huge.
glm::uvec2 SdlBackend::physical_size() const {
    int w = 0, h = 0;
    SDL_GL_GetDrawableSize(win(window_), &w, &h);
    return glm::uvec2(static_cast<unsigned>(std::max(w, 0)), static_cast<unsigned>(std::max(h, 0)));
}

float SdlBackend::scale_factor() const {
    // Drawable pixels per window unit (2 on a high-density display that
    // reports its window in points, 1 elsewhere).
    int ww = 0, wh = 0, dw = 0, dh = 0;
    SDL_GetWindowSize(win(window_), &ww, &wh);
    SDL_GL_GetDrawableSize(win(window_), &dw, &dh);
    // Only the widths are compared. When either is zero the result is 1, so callers such as
    // poll_events can divide by it.
    return (ww > 0 && dw > 0) ? static_cast<float>(dw) / static_cast<float>(ww) : 1.0f;
}

// Asks SDL for the window's actual state, where settings_ holds only what was requested.
// SDL_WINDOW_FULLSCREEN_DESKTOP is made of several bits and includes the ordinary fullscreen bit,
// so the masked value must equal the whole flag; a test for non-zero would also accept ordinary
// fullscreen.
bool SdlBackend::reports_borderless_fullscreen() const {
    return (SDL_GetWindowFlags(win(window_)) & SDL_WINDOW_FULLSCREEN_DESKTOP) == SDL_WINDOW_FULLSCREEN_DESKTOP;
}

// Shows the finished back buffer. With a swap interval of 1 this call may wait for the display,
// which then sets the pace of the frame loop.
void SdlBackend::swap_buffers() { SDL_GL_SwapWindow(win(window_)); }

}  // namespace engine
