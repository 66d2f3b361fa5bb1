// Preferences reader: any file is read without harm, and what the writer
// then puts out reads back as the same settings.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "fuzz_machine.h"
#include "preference_settings.h"

namespace {

std::string g_path;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // SDL's per-user folder of a home of this process's own.
    const std::string home = fuzzmachine::scratch_path("-home");
    std::filesystem::create_directories(home);
    setenv("XDG_DATA_HOME", home.c_str(), 1);
    g_path = runtime_preferences_path();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!fuzzmachine::write_file(g_path, data, size)) return 0;
    load_runtime_preferences();
    const prefsettings::Settings read = prefsettings::current_settings();
    if (read.volume < 0 || read.volume > 200 || read.latency <= 0 || read.slot < 0 || read.slot > 9) abort();
    if (!save_runtime_preferences()) abort();
    load_runtime_preferences();
    if (!prefsettings::differences(read, prefsettings::current_settings()).empty()) abort();
    return 0;
}
