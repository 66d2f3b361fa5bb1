// The settings menu in the real program: a windowed run in an X server of
// the test's own, Escape sent to the window, the screen grabbed before,
// with and after the menu; and the save-state shortcut's slot files.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <signal.h>
#include <unistd.h>

#include "program.h"
#include "rom_builder.h"

namespace fs = std::filesystem;

namespace {

const std::string kExe = QUORVATH_EXE;
const std::string kRoms = GB_ROMS_DIR;

// The program's top-level window, found by its title.
Window find_game_window(Display* dpy) {
    Window root = DefaultRootWindow(dpy), parent = 0, *children = nullptr;
    unsigned int count = 0;
    Window found = 0;
    if (!XQueryTree(dpy, root, &root, &parent, &children, &count)) return 0;
    for (unsigned int i = 0; i < count && !found; ++i) {
        char* name = nullptr;
        if (XFetchName(dpy, children[i], &name) && name) {
            if (std::string(name).rfind("GameBoy Corvex", 0) == 0) found = children[i];
            XFree(name);
        }
    }
    if (children) XFree(children);
    return found;
}

bool send_key(const std::string& display, KeySym key) {
    Display* dpy = XOpenDisplay(display.c_str());
    if (!dpy) return false;
    const Window w = find_game_window(dpy);
    if (w) {
        for (int type : {KeyPress, KeyRelease}) {
            XEvent e = {};
            e.xkey.type = type;
            e.xkey.display = dpy;
            e.xkey.window = w;
            e.xkey.root = DefaultRootWindow(dpy);
            e.xkey.time = CurrentTime;
            e.xkey.same_screen = True;
            e.xkey.keycode = XKeysymToKeycode(dpy, key);
            XSendEvent(dpy, w, True, type == KeyPress ? KeyPressMask : KeyReleaseMask, &e);
        }
        XFlush(dpy);
    }
    XCloseDisplay(dpy);
    return w != 0;
}

// The 800 x 720 window, centred on the 1024 x 768 screen without a window
// manager, as 0xRRGGBB pixels.
std::vector<uint32_t> grab_window(const std::string& display) {
    std::vector<uint32_t> px;
    Display* dpy = XOpenDisplay(display.c_str());
    if (!dpy) return px;
    XImage* img = XGetImage(dpy, DefaultRootWindow(dpy), (1024 - 800) / 2, (768 - 720) / 2, 800, 720, AllPlanes,
                            ZPixmap);
    if (img) {
        px.reserve(800 * 720);
        for (int y = 0; y < 720; ++y)
            for (int x = 0; x < 800; ++x) px.push_back(static_cast<uint32_t>(XGetPixel(img, x, y)) & 0xFFFFFF);
        XDestroyImage(img);
    }
    XCloseDisplay(dpy);
    return px;
}

size_t differing(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
    size_t n = 0;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) n += a[i] != b[i];
    return n;
}

void pause_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

TEST(WindowedRun, EscapeOpensAndClosesTheMenuOverThePicture) {
    XServer x;
    ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
    const fs::path dir = fs::temp_directory_path() / ("quorvath_menu_e2e_" + std::to_string(getpid()));
    fs::create_directories(dir);
    // The picture stands still from frame 40 on; frame 120's dump says the
    // window is up and showing it.
    const std::vector<std::string> args = {kExe, "--rom", kRoms + "/blargg/cpu_instrs/individual/06-ld r,r.gb",
                                           "--model", "dmg", "--dump-frames", "120", "--screenshot-prefix",
                                           (dir / "shot").string(), "--limit-frames", "500", "--save-dir",
                                           dir.string()};
    const std::map<std::string, std::string> env = {{"DISPLAY", x.display()}, {"SDL_AUDIODRIVER", "dummy"},
                                                    {"SDL_VIDEODRIVER", "x11"}, {"VEDAVIRI_BENCHMARK", ""}};
    // Started in its own folder, so anything it leaves in its working
    // directory shows.
    const int pid =
        spawn_background(args, env, (dir / "out.txt").string(), (dir / "err.txt").string(), dir.string());
    ASSERT_GT(pid, 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!fs::exists(dir / "shot_00120.ppm") && std::chrono::steady_clock::now() < deadline) pause_ms(20);
    pause_ms(300);

    const std::vector<uint32_t> game = grab_window(x.display());
    EXPECT_TRUE(send_key(x.display(), XK_Escape));
    pause_ms(600);
    const std::vector<uint32_t> menu = grab_window(x.display());
    EXPECT_TRUE(send_key(x.display(), XK_Escape));
    pause_ms(600);
    const std::vector<uint32_t> again = grab_window(x.display());

    bool timed_out = false;
    const int status = wait_or_kill(pid, 60, &timed_out);
    const std::string err = read_file((dir / "err.txt").string());
    const bool left_imgui_ini = fs::exists(dir / "imgui.ini");
    fs::remove_all(dir);
    EXPECT_EQ(status, 0) << err;
    EXPECT_FALSE(timed_out);
    EXPECT_FALSE(left_imgui_ini);  // the menu keeps no window settings

    ASSERT_EQ(game.size(), 800u * 720u);
    ASSERT_EQ(menu.size(), game.size());
    ASSERT_EQ(again.size(), game.size());
    // The nearly opaque menu covers the whole window; closed again, the
    // picture is back as it was.
    EXPECT_GT(differing(game, menu), game.size() * 9 / 10);
    EXPECT_EQ(differing(game, again), 0u);
}

// Two games with the same RAM size, even the same header, keep their own
// save-state slots: F5 in each writes a slot file named after its ROM file.
TEST(WindowedRun, EachRomFileSavesItsOwnStateSlot) {
    XServer x;
    ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
    TempDir dir;
    testrom::Header h;
    h.cart_type = 0x1B;  // MBC5, 8 KiB of battery RAM
    h.ram_code = 0x02;
    std::vector<uint8_t> rom = testrom::make(2, h);
    const uint8_t spin[] = {0x18, 0xFE};  // jr -2
    memcpy(&rom[0x100], spin, sizeof spin);
    const std::map<std::string, std::string> env = {{"DISPLAY", x.display()}, {"SDL_AUDIODRIVER", "dummy"},
                                                    {"SDL_VIDEODRIVER", "x11"}, {"VEDAVIRI_BENCHMARK", ""}};
    for (const std::string name : {"alpha", "beta"}) {
        write_file(dir / (name + ".gb"), rom);
        const int pid = spawn_background({kExe, "--rom", dir / (name + ".gb"), "--model", "dmg", "--limit-frames",
                                          "300", "--save-dir", dir.str()},
                                         env, dir / "out.txt", dir / "err.txt", dir.str());
        ASSERT_GT(pid, 0);
        const std::string slot = dir / (name + ".state1");
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!fs::exists(slot) && std::chrono::steady_clock::now() < deadline) {
            pause_ms(200);
            send_key(x.display(), XK_F5);
        }
        bool timed_out = false;
        EXPECT_EQ(wait_or_kill(pid, 60, &timed_out), 0) << read_file(dir / "err.txt");
        EXPECT_TRUE(fs::exists(slot)) << read_file(dir / "err.txt");
    }
    EXPECT_FALSE(fs::exists(dir / "Quorvath.state1"));
}

}  // namespace
