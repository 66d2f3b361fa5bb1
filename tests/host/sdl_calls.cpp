/*
 * Sits between the host and SDL by the linker's symbol wrapping: a call to SDL_X lands in
 * __wrap_SDL_X, which records it, counts it, fails it or answers it, and otherwise hands it on
 * through __real_SDL_X. Tests steer the wrappers and read what they saw through the plain globals
 * of sdl_calls, which have no lock. A planted failure count drops by one per failed call, so a
 * value of 2 fails two calls and lets the third through.
 */
#include "sdl_calls.h"

#include <SDL.h>

namespace sdl_calls {
std::vector<std::string> window_calls;
int game_textures_created = 0;
int game_texture_failures = 0;
int fullscreen_failures = 0;
const std::vector<const char*>* playback_names = nullptr;

// The count of created textures is left standing, so a test has to compare it with a value it took
// earlier.
void clear() {
    window_calls.clear();
    game_texture_failures = 0;
    fullscreen_failures = 0;
    playback_names = nullptr;
}
}  // namespace sdl_calls

extern "C" {
void __real_SDL_SetWindowSize(SDL_Window* window, int w, int h);
void __real_SDL_SetWindowPosition(SDL_Window* window, int x, int y);
SDL_Texture* __real_SDL_CreateTexture(SDL_Renderer* renderer, Uint32 format, int access, int w, int h);
int __real_SDL_SetWindowFullscreen(SDL_Window* window, Uint32 flags);
int __real_SDL_GetNumAudioDevices(int iscapture);
const char* __real_SDL_GetAudioDeviceName(int index, int iscapture);

void __wrap_SDL_SetWindowSize(SDL_Window* window, int w, int h) {
    sdl_calls::window_calls.push_back("size " + std::to_string(w) + "x" + std::to_string(h));
    __real_SDL_SetWindowSize(window, w, h);
}

void __wrap_SDL_SetWindowPosition(SDL_Window* window, int x, int y) {
    if (SDL_WINDOWPOS_ISCENTERED(x) && SDL_WINDOWPOS_ISCENTERED(y))
        sdl_calls::window_calls.push_back("position centred");
    else
        sdl_calls::window_calls.push_back("position " + std::to_string(x) + "," + std::to_string(y));
    __real_SDL_SetWindowPosition(window, x, y);
}

SDL_Texture* __wrap_SDL_CreateTexture(SDL_Renderer* renderer, Uint32 format, int access, int w, int h) {
    // Textures of other sizes pass through uncounted. A planted failure returns before the count
    // goes up.
    if (w == 160 && h == 144) {
        if (sdl_calls::game_texture_failures > 0) {
            --sdl_calls::game_texture_failures;
            SDL_SetError("planted failure");
            return nullptr;
        }
        ++sdl_calls::game_textures_created;
    }
    return __real_SDL_CreateTexture(renderer, format, access, w, h);
}

int __wrap_SDL_SetWindowFullscreen(SDL_Window* window, Uint32 flags) {
    if (sdl_calls::fullscreen_failures > 0) {
        --sdl_calls::fullscreen_failures;
        // SDL_SetError returns -1, which is also this call's failure result.
        return SDL_SetError("planted failure");
    }
    return __real_SDL_SetWindowFullscreen(window, flags);
}

int __wrap_SDL_GetNumAudioDevices(int iscapture) {
    // Capture queries go to SDL even while playback names are made up.
    if (!iscapture && sdl_calls::playback_names) return static_cast<int>(sdl_calls::playback_names->size());
    return __real_SDL_GetNumAudioDevices(iscapture);
}

const char* __wrap_SDL_GetAudioDeviceName(int index, int iscapture) {
    if (!iscapture && sdl_calls::playback_names)
        return index >= 0 && index < static_cast<int>(sdl_calls::playback_names->size())
                   ? (*sdl_calls::playback_names)[static_cast<size_t>(index)]
                   : nullptr;
    return __real_SDL_GetAudioDeviceName(index, iscapture);
}
}
