// The ROM file chooser: which desktop chooser runs, what its answer gives,
// and the search of PATH for it. Stand-in choosers are shell scripts in a
// folder of the test that print an answer and exit with a status.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include "os/os.h"

namespace fs = std::filesystem;

namespace {

// The tests change environment variables and the working folder, which belong to the whole
// process, so their old values are kept here and put back after each test.
class FileDialog : public ::testing::Test {
protected:
    fs::path dir, bin, rom;
    std::string saved_path, saved_display, saved_wayland, saved_cwd;
    // These tell a variable that was unset from one that was set but empty, which a saved string
    // alone cannot do.
    bool had_path = false, had_display = false, had_wayland = false;

    void SetUp() override {
        // The process ID keeps test runs going on at the same time out of each other's folder.
        dir = fs::temp_directory_path() / ("quorvath_dialog_" + std::to_string(getpid()));
        bin = dir / "bin";
        fs::create_directories(bin);
        rom = dir / "game.gb";
        std::ofstream(rom) << "rom";
        had_path = keep("PATH", &saved_path);
        had_display = keep("DISPLAY", &saved_display);
        had_wayland = keep("WAYLAND_DISPLAY", &saved_wayland);
        saved_cwd = fs::current_path().string();
    }
    void TearDown() override {
        // A test may have made the test folder the working folder, so the process leaves it before
        // it is deleted.
        fs::current_path(saved_cwd);
        put_back("PATH", had_path, saved_path);
        put_back("DISPLAY", had_display, saved_display);
        put_back("WAYLAND_DISPLAY", had_wayland, saved_wayland);
        fs::remove_all(dir);
    }
    static bool keep(const char* name, std::string* value) {
        const char* v = getenv(name);
        if (v) *value = v;
        return v != nullptr;
    }
    static void put_back(const char* name, bool had, const std::string& value) {
        if (had)
            setenv(name, value.c_str(), 1);
        else
            unsetenv(name);
    }
    static void set_or_unset(const char* name, const char* value) {
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    // A chooser that notes that it ran, prints `answer` and exits with `status`.
    void make_chooser(const fs::path& folder, const char* name, const std::string& answer, int status) {
        const fs::path script = folder / name;
        // The marker is written next to the script, as $0 is its own path. The printf adds no
        // newline, so line endings come from the answer alone, and the answer must hold no single
        // quote. The stream is a temporary that closes at the end of this statement; a script
        // still open for writing could not be run.
        std::ofstream(script) << "#!/bin/sh\necho ran > \"$0.ran\"\nprintf '%s' '" << answer << "'\nexit " << status
                              << "\n";
        fs::permissions(script, fs::perms::owner_all);
    }
    bool ran(const char* name) const { return fs::exists(bin / (std::string(name) + ".ran")); }
};

TEST_F(FileDialog, ChosenPathOnlyForAnExistingFile) {
    const std::string r = rom.string(), d = dir.string(), missing = (dir / "missing.gb").string();
    const struct {
        const char* what;
        const char* display;
        const char* wayland;
        bool zenity, kdialog;
        // Printed exactly as given, including any line ending, which the chooser code has to
        // strip: "\n" and "\r\n" both give the bare path.
        std::string answer;
        // A status other than 0 means cancelled, and it overrules the answer: that row prints a
        // valid path with status 1 and still chooses nothing.
        int status;
        bool chosen;
        const char* runs;  // the chooser that runs, or null
    } cases[] = {
        {"zenity, path and newline", ":0", nullptr, true, false, r + "\n", 0, true, "zenity"},
        {"zenity, path and CRLF", ":0", nullptr, true, false, r + "\r\n", 0, true, "zenity"},
        {"zenity, bare path", ":0", nullptr, true, false, r, 0, true, "zenity"},
        {"Wayland display alone", nullptr, "wayland-0", true, false, r + "\n", 0, true, "zenity"},
        {"zenity wins over kdialog", ":0", nullptr, true, true, r + "\n", 0, true, "zenity"},
        {"kdialog without zenity", ":0", nullptr, false, true, r + "\n", 0, true, "kdialog"},
        {"cancelled", ":0", nullptr, true, false, r + "\n", 1, false, "zenity"},
        {"empty answer", ":0", nullptr, true, false, "", 0, false, "zenity"},
        {"a folder", ":0", nullptr, true, false, d + "\n", 0, false, "zenity"},
        {"no such file", ":0", nullptr, true, false, missing + "\n", 0, false, "zenity"},
        {"no chooser installed", ":0", nullptr, false, false, "", 0, false, nullptr},
        {"no display", nullptr, nullptr, true, true, r + "\n", 0, false, nullptr},
        {"empty display names", "", "", true, true, r + "\n", 0, false, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Emptying the folder removes the choosers of the previous case and also their markers,
        // which would otherwise count as a run in this one.
        fs::remove_all(bin);
        fs::create_directories(bin);
        if (c.zenity) make_chooser(bin, "zenity", c.answer, c.status);
        if (c.kdialog) make_chooser(bin, "kdialog", c.answer, c.status);
        // With this folder as the whole PATH, a chooser installed on the machine cannot be found.
        // The scripts still work because they name /bin/sh in full and use only what the shell has
        // built in.
        setenv("PATH", bin.c_str(), 1);
        set_or_unset("DISPLAY", c.display);
        set_or_unset("WAYLAND_DISPLAY", c.wayland);
        std::string path = "untouched";
        EXPECT_EQ(os_open_rom_dialog(&path), c.chosen);
        // When nothing is chosen the caller's string must keep its old value rather than be
        // cleared.
        EXPECT_EQ(path, c.chosen ? r : "untouched");
        EXPECT_EQ(ran("zenity"), c.runs && std::string(c.runs) == "zenity");
        EXPECT_EQ(ran("kdialog"), c.runs && std::string(c.runs) == "kdialog");
    }
    EXPECT_FALSE(os_open_rom_dialog(nullptr));
}

TEST_F(FileDialog, ProgramIsTheFirstExecutableFileOnThePath) {
    const fs::path a = dir / "a", b = dir / "b";
    fs::create_directories(a);
    fs::create_directories(b);
    make_chooser(b, "tool", "", 0);
    // Both this file and the folder below come first on the path, so a search that looked at names
    // alone would stop at them instead of going on to b.
    std::ofstream(a / "plain") << "not executable";  // no execute permission
    fs::create_directories(a / "folder");              // a folder is no program
    make_chooser(b, "plain", "", 0);
    make_chooser(b, "folder", "", 0);
    // This one is in neither a nor b, so only an empty PATH entry can lead to it, once the test
    // folder is the working folder.
    make_chooser(dir, "here", "", 0);
    fs::current_path(dir);
    const std::string path_ab = a.string() + ":" + b.string();
    const struct {
        bool set;
        std::string path;
        const char* name;
        std::string found;
    } cases[] = {
        {true, path_ab, "tool", (b / "tool").string()},
        {true, path_ab, "plain", (b / "plain").string()},
        {true, path_ab, "folder", (b / "folder").string()},
        {true, path_ab, "nothing", ""},
        // An empty entry, at either end or between two, is the working folder.
        {true, ":" + a.string(), "here", "./here"},
        {true, a.string() + ":", "here", "./here"},
        {true, a.string() + "::" + b.string(), "here", "./here"},
        {true, a.string(), "here", ""},
        {false, "", "sh", ""},  // no search of any folder of its own
    };
    for (const auto& c : cases) {
        // With PATH unset the search finds nothing, not even sh, where a C library's own program
        // search may fall back on default folders.
        set_or_unset("PATH", c.set ? c.path.c_str() : nullptr);
        EXPECT_EQ(os_find_program(c.name), c.found) << (c.set ? c.path : "(unset)") << " " << c.name;
    }
}

}  // namespace
