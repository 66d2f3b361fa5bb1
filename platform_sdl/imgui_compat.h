// Dear ImGui with its SDL2 and SDL-renderer backends. The host is written
// against the newer backend names; older releases (Debian ships 1.86) spell
// them differently and take fewer arguments, which this header papers over.
#pragma once

#include <SDL.h>
#include <imgui.h>

#if __has_include(<imgui_impl_sdlrenderer2.h>)
#include <imgui_impl_sdl2.h>
#include <imgui_impl_sdlrenderer2.h>
#else
#include <imgui_impl_sdl.h>
#include <imgui_impl_sdlrenderer.h>

inline bool ImGui_ImplSDL2_InitForSDLRenderer(SDL_Window* window, SDL_Renderer*) {
    return ImGui_ImplSDL2_InitForSDLRenderer(window);
}
inline bool ImGui_ImplSDLRenderer2_Init(SDL_Renderer* renderer) { return ImGui_ImplSDLRenderer_Init(renderer); }
inline void ImGui_ImplSDLRenderer2_Shutdown() { ImGui_ImplSDLRenderer_Shutdown(); }
inline void ImGui_ImplSDLRenderer2_NewFrame() { ImGui_ImplSDLRenderer_NewFrame(); }
inline bool ImGui_ImplSDLRenderer2_CreateDeviceObjects() { return ImGui_ImplSDLRenderer_CreateDeviceObjects(); }
inline void ImGui_ImplSDLRenderer2_RenderDrawData(ImDrawData* data) { ImGui_ImplSDLRenderer_RenderDrawData(data); }
#endif
