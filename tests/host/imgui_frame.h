// Dear ImGui without a window or renderer: frames are built and ended in
// memory, the text they draw is captured through ImGui's log, and widgets
// are pressed through keyboard-navigation activation by their ID (a combo's
// entry by a press on the combo, then one on the entry in its list; a slider
// moved by the Right key once active).
#pragma once

#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>

#include <cstdio>
#include <functional>
#include <string>

class ImGuiFrameFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.SetClipboardTextFn = [](void*, const char* text) { logged() = text; };
        io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard | ImGuiConfigFlags_NavEnableGamepad;
#if IMGUI_VERSION_NUM < 18700
        // Older releases want a key map before keyboard navigation starts.
        for (int i = 0; i < ImGuiKey_COUNT; ++i) io.KeyMap[i] = i;
#endif
        io.DeltaTime = 1.0f / 60.0f;
        // Tall enough that nothing of the menu is scrolled out of sight.
        io.DisplaySize = ImVec2(1280.0f, 9000.0f);
        unsigned char* pixels = nullptr;
        int w = 0, h = 0;
        io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    }
    void TearDown() override { ImGui::DestroyContext(); }

    // One frame; gives every text the frame drew, in order. The log goes
    // out through the clipboard hook: the library's context record is only
    // read through its functions.
    std::string frame(const std::function<void()>& draw) {
        logged().clear();
        ImGui::NewFrame();
        ImGui::LogToClipboard();
        draw();
        ImGui::LogFinish();
        ImGui::Render();
        return logged();
    }

public:
    // Also for the windowed host's own Dear ImGui context.
    static ImGuiWindow* window(const char* name) { return ImGui::FindWindowByName(name); }
    // The child window `parent` opened under `name`.
    static ImGuiWindow* child(ImGuiWindow* parent, const char* name) {
        if (!parent) return nullptr;
        char full[256];
        snprintf(full, sizeof full, "%s/%s_%08X", parent->Name, name, id_in(parent, name));
        return ImGui::FindWindowByName(full);
    }

    // IDs as the ID stack builds them: a label in a window, or a label under
    // pushed string and integer IDs.
    static ImGuiID id_in(ImGuiWindow* w, const char* label) { return ImHashStr(label, 0, w->ID); }
    static ImGuiID id_under(ImGuiID seed, const char* label) { return ImHashStr(label, 0, seed); }
    static ImGuiID id_under(ImGuiID seed, int n) { return ImHashData(&n, sizeof n, seed); }

    // The list of the open combo (one is open at a time).
    static ImGuiWindow* open_combo_list() { return window("##Combo_00"); }
    // Entry `index` of a combo over a table of names: the list pushes the
    // entry's index before its label.
    static ImGuiID combo_entry_id(ImGuiWindow* list, int index, const char* label) {
        return id_under(id_under(list->ID, index), label);
    }

protected:
    // Presses a button or checkbox: the activation is taken up by the widget
    // in the next frame.
    std::string press(ImGuiID id, const std::function<void()>& draw) {
        ImGui::ActivateItem(id);
        return frame(draw);
    }

    // Moves a slider one keyboard step up: a press makes it the active
    // widget, the Right key then moves it.
    std::string nudge_up(ImGuiID slider, const std::function<void()>& draw) {
        press(slider, draw);
        right_key(true);
        frame(draw);
        right_key(false);
        ImGui::ClearActiveID();
        return frame(draw);
    }
    static void right_key(bool down) {
#if IMGUI_VERSION_NUM < 18700
        ImGuiIO& io = ImGui::GetIO();
        io.KeysDown[io.KeyMap[ImGuiKey_RightArrow]] = down;
#else
        ImGui::GetIO().AddKeyEvent(ImGuiKey_RightArrow, down);
#endif
    }

    static std::string& logged() {
        static std::string text;
        return text;
    }

    static bool contains(const std::string& text, const std::string& part) {
        return text.find(part) != std::string::npos;
    }
};
