// SDL calls of the host seen on their way to SDL (see the link options):
// window moves and resizes are recorded, the creation of the game's texture
// is counted and can be made to fail, so can fullscreen switches, and the
// playback device names can be made up.
#pragma once

#include <string>
#include <vector>

namespace sdl_calls {

// "size WxH", "position X,Y" or "position centred", in call order.
extern std::vector<std::string> window_calls;
// Game-picture textures (160 x 144) created so far.
extern int game_textures_created;
// The next this many game-picture texture creations fail.
extern int game_texture_failures;
// The next this many fullscreen switches fail.
extern int fullscreen_failures;
// While set, the playback devices SDL names, in order (null entries are
// names SDL could not give).
extern const std::vector<const char*>* playback_names;

void clear();

}  // namespace sdl_calls
