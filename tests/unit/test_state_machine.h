// Small machines and file helpers shared by the save-state and snapshot
// tests.
#pragma once

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "gb.h"
#include "rom_builder.h"
#include "run_frames.h"

namespace statetest {

struct ContextDeleter {
    void operator()(GBContext* c) const { gb_context_destroy(c); }
};
using ContextPtr = std::unique_ptr<GBContext, ContextDeleter>;

struct MachineKind {
    uint8_t cart_type = 0x00;
    uint8_t ram_code = 0x00;
    bool audio = true;
    uint32_t model = GB_MODEL_CGB;
};

// A cartridge whose code counts up the bytes of C000-C0FF for ever, with
// the cartridge RAM enabled (when there is some) and a byte written to it.
inline std::vector<uint8_t> counting_rom(const MachineKind& s) {
    testrom::Header h;
    h.cart_type = s.cart_type;
    h.ram_code = s.ram_code;
    h.cgb_flag = 0x80;
    std::vector<uint8_t> rom = testrom::make(4, h);
    const uint8_t entry[] = {0x00, 0xC3, 0x50, 0x01};  // nop; jp 0150
    memcpy(&rom[0x100], entry, sizeof entry);
    const uint8_t code[] = {
        0x3E, 0x0A, 0xEA, 0x00, 0x00,  // ld a,0A; ld (0000),a: RAM on
        0x3E, 0x5A, 0xEA, 0x10, 0xA0,  // ld a,5A; ld (A010),a
        0x21, 0x00, 0xC0,              // ld hl,C000
        0x34,                          // inc (hl)
        0x2C,                          // inc l
        0x18, 0xFC,                    // jr -4
    };
    memcpy(&rom[0x150], code, sizeof code);
    return rom;
}

inline ContextPtr machine(const std::vector<uint8_t>& rom, const MachineKind& s) {
    GBConfig cfg = *Quorvath_default_config();
    cfg.model = s.model;
    cfg.audio_enabled = s.audio ? 1 : 0;
    ContextPtr ctx(gb_context_create(&cfg));
    testing::internal::CaptureStdout();  // the cartridge RAM notice
    gb_context_load_rom(ctx.get(), rom.data(), rom.size());
    testing::internal::GetCapturedStdout();
    gb_context_reset(ctx.get(), true);
    gb_context_set_save_id(ctx.get(), "Quorvath");
    return ctx;
}

inline void run_frames(GBContext* ctx, int frames) { run_machine_frames(ctx, frames); }

class TempDir {
  public:
    TempDir() {
        static int n = 0;
        path_ = std::filesystem::temp_directory_path() /
                ("quorvath_state_" + std::to_string(getpid()) + "_" + std::to_string(n++));
        std::filesystem::create_directories(path_);
    }
    ~TempDir() { std::filesystem::remove_all(path_); }
    std::string operator/(const std::string& name) const { return (path_ / name).string(); }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& e : std::filesystem::directory_iterator(path_)) out.push_back(e.path().filename().string());
        return out;
    }

  private:
    std::filesystem::path path_;
};

inline std::vector<uint8_t> read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void write_bytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// While alive, files of this process cannot grow past `bytes`: writes
// beyond fail with EFBIG instead of raising SIGXFSZ.
class FileSizeLimit {
  public:
    explicit FileSizeLimit(rlim_t bytes) {
        old_handler_ = signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &old_);
        rlimit lowered = old_;
        lowered.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &lowered);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &old_);
        signal(SIGXFSZ, old_handler_);
    }

  private:
    rlimit old_{};
    void (*old_handler_)(int) = nullptr;
};

}  // namespace statetest
