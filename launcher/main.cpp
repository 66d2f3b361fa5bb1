// Process entry: SDL's entry shim calls SDL_main, which hands over to the
// launcher and passes its status on unchanged.
#include <SDL.h>

#include "launcher.h"

extern "C" int SDL_main(int argc, char* argv[]) { return Quorvath_main(argc, argv); }

#if !defined(SDL_MAIN_NEEDED) && !defined(SDL_MAIN_AVAILABLE)
// Where SDL brings no entry shim of its own, this is it.
int main(int argc, char* argv[]) {
    SDL_SetMainReady();
    return SDL_main(argc, argv);
}
#endif
