// The machine: one GBContext per emulated console, its configuration record,
// the host callback table, and the public machine interface.
#pragma once

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>

struct GBPPU;
struct GBAudio;
struct GBDataModState;
struct GBPort;
struct GBContext;

// ---------------------------------------------------------------------------
// Configuration. Stored raw in save-state files: layout is a file format.
// ---------------------------------------------------------------------------
struct GBHostConfiguration {
    uint8_t present;
    uint8_t applied;
    uint8_t enabled;
};

struct GBConfig {
    uint32_t model;                  // 0 DMG, 1 CGB
    uint8_t cgb_compatibility_mode;  // CGB hardware running a DMG-only ROM
    uint8_t rom_supports_cgb;
    uint8_t rom_cgb_only;
    uint8_t reserved_7;
    uint8_t audio_enabled;
    uint8_t serial_enabled;
    uint8_t reserved_10[2];
    uint32_t spare_value;            // 100 in the built-in record; unused
    uint8_t rtc_unix_time_override;
    uint8_t reserved_17[7];
    uint64_t rtc_unix_time;
    uint8_t ignore_rtc_persistence;
    uint8_t native_presentation;
    uint8_t reserved_34[6];
    GBHostConfiguration host_configuration;
    uint8_t reserved_43[69];
    char policy_id[76];
    char sha256[68];
};

static_assert(sizeof(GBConfig) == 256, "GBConfig is a 256-byte file record");
static_assert(offsetof(GBConfig, model) == 0);
static_assert(offsetof(GBConfig, cgb_compatibility_mode) == 4);
static_assert(offsetof(GBConfig, rom_supports_cgb) == 5);
static_assert(offsetof(GBConfig, rom_cgb_only) == 6);
static_assert(offsetof(GBConfig, audio_enabled) == 8);
static_assert(offsetof(GBConfig, serial_enabled) == 9);
static_assert(offsetof(GBConfig, spare_value) == 12);
static_assert(offsetof(GBConfig, rtc_unix_time_override) == 16);
static_assert(offsetof(GBConfig, rtc_unix_time) == 24);
static_assert(offsetof(GBConfig, ignore_rtc_persistence) == 32);
static_assert(offsetof(GBConfig, native_presentation) == 33);
static_assert(offsetof(GBConfig, host_configuration) == 40);
static_assert(offsetof(GBConfig, policy_id) == 112);
static_assert(offsetof(GBConfig, sha256) == 188);

enum : uint32_t { GB_MODEL_DMG = 0, GB_MODEL_CGB = 1 };

// ---------------------------------------------------------------------------
// Host callbacks: eight slots, an empty slot is never called.
// ---------------------------------------------------------------------------
struct GBPlatformCallbacks {
    void* reserved0;
    void (*audio_sample)(GBContext* ctx, int16_t left, int16_t right);
    void* reserved2;
    void (*serial_byte)(GBContext* ctx, uint8_t byte);
    bool (*load_battery_ram)(GBContext* ctx, const char* name, uint8_t* buffer, size_t size);
    bool (*save_battery_ram)(GBContext* ctx, const char* name, const uint8_t* data, size_t size);
    bool (*load_rtc_data)(GBContext* ctx, const char* name, uint8_t* buffer, size_t size);
    bool (*save_rtc_data)(GBContext* ctx, const char* name, const uint8_t* data, size_t size);
};

// ---------------------------------------------------------------------------
// Statistics records kept in the context.
// ---------------------------------------------------------------------------
enum GBDispatchFallbackReason : uint32_t {
    GB_FALLBACK_ADDRESS_NOT_COMPILED = 1,
    GB_FALLBACK_BANK_NOT_COMPILED = 2,
    GB_FALLBACK_PAGE_NOT_COMPILED = 3,
    GB_FALLBACK_WRITABLE_HRAM = 4,
};

struct GBFallbackSite {
    uint8_t used;
    uint32_t reason;
    uint16_t bank;
    uint16_t pc;
    uint16_t compiled_bank_variants;
    uint64_t entries;
    uint64_t instructions;
    uint64_t cycles;
    uint64_t first_frame;
    uint64_t last_frame;
};

struct GBInterpreterHotspot {
    uint8_t used;
    uint8_t pad0;
    uint16_t bank;
    uint16_t pc;
    uint16_t pad1;
    uint64_t entries;
    uint64_t instructions;
    uint64_t cycles;
    uint64_t last_frame;
};
static_assert(sizeof(GBInterpreterHotspot) == 40);

struct GBBankPc {
    uint16_t bank;
    uint16_t pc;
};

struct GBDmaState {
    uint8_t active;
    uint8_t starting;
    uint8_t source_high;         // last value written to FF46
    uint8_t active_source_high;  // source page of the running transfer
    uint8_t progress;            // bytes copied, 0-160
    uint16_t cycles_remaining;
    uint8_t start_delay;
};

struct GBHdmaState {
    uint16_t source;
    uint16_t dest;
    uint8_t blocks_remaining;
    uint8_t active;
    uint8_t hblank_mode;
};

struct GBRtcState {
    uint8_t s, m, h, dl, dh;
    uint8_t latched_s, latched_m, latched_h, latched_dl, latched_dh;
    uint8_t latch_state;
    uint64_t last_time;  // sub-second cycle counter, 0..0x3FFFFF
    uint8_t active;
};

enum { GB_PERF_COUNTER_COUNT = 17, GB_HOTSPOT_COUNT = 16, GB_FALLBACK_SITE_CAPACITY = 256 };

enum : size_t {
    GB_WRAM_SIZE = 0x8000,
    GB_VRAM_SIZE = 0x4000,
    GB_OAM_SIZE = 160,
    GB_HRAM_SIZE = 127,
    GB_IO_SIZE = 129,  // FF00-FF7F, then IE
    GB_IO_IE = 0x80,
};

// ---------------------------------------------------------------------------
// The whole machine. Zero-filled at creation; owns every pointer it holds
// except the joypad override.
// ---------------------------------------------------------------------------
struct GBContext {
    // 1. CPU registers, readable as little-endian pairs.
    union { struct { uint8_t f, a; }; uint16_t af; };
    union { struct { uint8_t c, b; }; uint16_t bc; };
    union { struct { uint8_t e, d; }; uint16_t de; };
    union { struct { uint8_t l, h; }; uint16_t hl; };
    uint16_t sp;
    uint16_t pc;
    // 2. Flags, 0 or 1 each; f is rebuilt from them on demand.
    uint8_t f_z, f_n, f_h, f_c;
    // 3. Run control.
    uint8_t ime;
    uint8_t ime_pending;
    uint8_t halted;
    uint8_t stopped;
    uint8_t stop_mode_active;
    uint8_t halt_bug;
    uint8_t single_step;
    uint8_t cgb_double_speed;
    uint8_t cgb_system_cycle_remainder;
    // 4-6. DMA, HDMA, CPU stall.
    GBDmaState dma;
    GBHdmaState hdma;
    uint16_t pending_stall_cycles;
    uint8_t stall_in_progress;
    // 7. Banks.
    uint16_t rom_bank;
    uint8_t ram_bank;
    uint8_t wram_bank;  // 1-7
    uint8_t vram_bank;  // 0-1
    // 8-11.
    GBConfig config;
    char save_id[64];  // the persistence name; a loaded state never changes it
    uint8_t persistence_rejected;
    GBPort* port;
    // 12. Cartridge controller.
    uint8_t mbc_type;
    uint8_t ram_enabled;
    uint8_t mbc_mode;
    uint8_t rom_bank_low;
    uint8_t rom_bank_upper;
    uint8_t mbc1_multicart;
    uint8_t rtc_mode;
    uint8_t rtc_reg;
    // 13. Cycle accounting.
    uint32_t cycles;  // wraps
    uint64_t total_cycles;
    uint32_t frame_cycles;
    uint32_t last_sync_cycles;
    uint32_t run_budget;  // 0 = none
    uint32_t run_budget_start;
    uint8_t frame_done;
    uint8_t lcd_off;
    // 0 outside gb_run_cycles; during a run on the full-accuracy path 1 lets
    // the PPU stay behind `cycles` by up to ppu_quiet_dots (until its next
    // event; caught up at every access that could see the difference and
    // when the run ends) and 3 adds that no switch gb_tick reads is on; 4
    // during a benchmark run, with 1 added while it runs in double speed.
    uint8_t run_mode;
    uint32_t ppu_quiet_dots;
    // In modes 3 and 4: 1 + the cycles gb_tick may take in the few steps of
    // its common case before anything else needs a look (0: none). Dropped
    // after the effect of every IO write and clock-register write; catch-ups
    // and full ticks set it anew.
    uint32_t quick_cycles;
    // The same reach in double speed, where only the full-accuracy quick mode
    // and a benchmark run with no switch on take it: 1 + the cycles (not CPU
    // clocks) a tick may take in the full tick's common case (0: none). It is
    // dropped and set with quick_cycles, and only one of them is ever open.
    uint32_t quick_units;
    // 14. LCD transition statistics.
    uint32_t lcd_off_start_cycles;
    uint32_t lcd_off_start_frame_cycles;
    uint32_t lcd_off_cycles;
    uint32_t lcd_transitions;
    uint32_t lcd_spans;
    uint32_t last_lcd_off_span;
    uint64_t total_lcd_off_cycles;
    uint64_t total_lcd_transitions;
    uint64_t total_lcd_spans;
    // 15. Timer.
    uint16_t div_counter;  // DIV is the high byte
    uint8_t timer_reload_state;
    // 16. Deferred sound span.
    uint32_t audio_pending_cycles;
    uint32_t audio_cycles_to_sample;
    uint16_t audio_span_div;
    uint8_t audio_span_odd;
    uint8_t audio_span_double_speed;
    // 17. Serial port.
    uint8_t serial_active;
    uint8_t serial_fast;
    uint32_t serial_cycles_remaining;
    // 18-20. ROM, data mod, cartridge RAM.
    uint8_t* rom;
    uint64_t rom_size;
    GBDataModState* data_mod;
    uint8_t* eram;
    uint64_t eram_size;
    // Guest writes that reached cartridge RAM or the clock registers (not
    // loads or restored states): the host saves once they stop.
    uint32_t cart_ram_writes;
    // 21. Memories.
    uint8_t* wram;
    // The PPU draws from these: the core writes them after a catch-up of the
    // PPU (the bus) or through gb_vram_store and gb_oam_store (core_internal.h).
    uint8_t* vram;
    uint8_t* oam;
    uint8_t* hram;
    uint8_t* io;
    // 22. MBC3 clock.
    GBRtcState rtc;
    // 23. Units.
    GBPPU* ppu;
    GBAudio* apu;
    // 24. Joypad override (differential tester): direction byte, button byte.
    const uint8_t* joypad_override;
    uint8_t last_joypad;
    // 25. Dispatch-fallback and interpreter statistics.
    uint8_t fallback_marker;
    uint16_t fallback_marker_bank;
    uint16_t fallback_marker_pc;
    uint32_t frame_fallbacks;
    uint64_t total_fallbacks;
    GBBankPc frame_first_fallback;
    GBBankPc frame_last_fallback;
    uint64_t interpreter_entries;
    uint64_t interpreter_instructions;
    uint64_t interpreter_cycles;
    uint64_t frame_interpreter_instructions;
    uint64_t frame_interpreter_cycles;
    uint8_t coverage_gap_present;
    uint8_t coverage_gap_opcode;
    uint16_t coverage_gap_bank;
    uint16_t coverage_gap_pc;
    GBInterpreterHotspot hotspots[GB_HOTSPOT_COUNT];
    GBFallbackSite fallback_sites[GB_FALLBACK_SITE_CAPACITY];
    uint16_t fallback_site_count;
    uint64_t dropped_fallback_sites;
    // 26-29.
    uint64_t completed_frames;
    uint64_t perf_counters[GB_PERF_COUNTER_COUNT];
    GBPlatformCallbacks callbacks;
    FILE* entry_trace_file;
    uint8_t entry_trace_enabled;
    FILE* ppu_trace_file;
    // 30. The save id a loaded state carried: states saved from this machine
    // carry it on, so a load and a save give the same file.
    char state_save_id[64];
    uint8_t state_save_id_loaded;
};

// ---------------------------------------------------------------------------
// Process-wide switches, set by the launcher before guest code runs.
// ---------------------------------------------------------------------------
extern uint64_t rizu_instruction_limit;  // 0 = none
extern uint64_t rizu_instruction_count;
extern void (*rizu_instruction_limit_callback)(void);
extern int rizu_trace_enabled;
extern int rizu_benchmark_fast_tick_enabled;
extern int rizu_force_eager_audio;
extern int rizu_force_scalar_timer;
extern int rizu_dispatch_fallback_tracking_enabled;
extern int rizu_test_breakpoint_enabled;
extern int rizu_rgb_framebuffer_enabled;
extern const char* rizu_trace_filename;
extern const char* rizu_ppu_trace_filename;
extern uint64_t rizu_ppu_trace_start_frame;
extern uint64_t rizu_ppu_trace_end_frame;
// The signal that asked the process to end, 0 while none has; set from a
// signal handler, read between steps of guest code.
extern volatile sig_atomic_t rizu_stop_signal;

// Joypad bytes written by the host: active-low, bits 0-3 Right, Left, Up, Down
// and A, B, Select, Start.
extern uint8_t g_joypad_dpad;
extern uint8_t g_joypad_buttons;

// ---------------------------------------------------------------------------
// Lifecycle (context.cpp).
// ---------------------------------------------------------------------------
GBContext* gb_context_create(const GBConfig* config);
void gb_context_destroy(GBContext* ctx);
// The same, telling whether battery RAM and the clock record, when due at
// this point, were written (true when nothing was due).
bool gb_context_destroy_checked(GBContext* ctx);
void gb_context_reset(GBContext* ctx, bool boot);
bool gb_context_load_rom(GBContext* ctx, const uint8_t* bytes, size_t size);
void gb_context_set_save_id(GBContext* ctx, const char* text);
void gb_context_get_save_id(const GBContext* ctx, char out[64]);
void gb_context_get_rom_title(const GBContext* ctx, char out[17]);
void gb_set_platform_callbacks(GBContext* ctx, const GBPlatformCallbacks* table);
const uint32_t* gb_get_framebuffer(GBContext* ctx);
void gb_audio_callback(GBContext* ctx, int16_t left, int16_t right);
const GBConfig* Quorvath_default_config(void);
// True in the translation-free generated set, where every address runs in the
// interpreter and so any ROM plays; a set that does not define it holds a
// translation for one game.
extern const bool Quorvath_generated_translation_free;
bool gb_detect_mbc1_multicart(const GBContext* ctx);
uint64_t gb_cartridge_ram_size(uint8_t mbc_type, uint8_t ram_size_code);
bool gb_mbc_has_battery(uint8_t mbc_type);

// ---------------------------------------------------------------------------
// Bus (bus.cpp, mbc.cpp). Untimed: callers account time themselves.
// ---------------------------------------------------------------------------
uint8_t gb_read8(GBContext* ctx, uint16_t address);
void gb_write8(GBContext* ctx, uint16_t address, uint8_t value);
uint8_t rizu_read8_impl(GBContext* ctx, uint16_t address, bool trigger);
void rizu_write8_impl(GBContext* ctx, uint16_t address, uint8_t value, bool trigger);
uint16_t gb_read16(GBContext* ctx, uint16_t address);
void gb_write16(GBContext* ctx, uint16_t address, uint16_t value);
uint16_t gb_resolve_rom_bank(const GBContext* ctx, uint16_t address);
bool gb_resolve_rom_offset(const GBContext* ctx, uint16_t address, uint64_t* offset);
bool gb_ppu_blocks_cpu_oam_write(const GBContext* ctx);

// ---------------------------------------------------------------------------
// Time (tick.cpp).
// ---------------------------------------------------------------------------
void gb_tick(GBContext* ctx, uint32_t n);
void gb_add_cycles(GBContext* ctx, uint32_t units);
void gb_sync(GBContext* ctx);
void rizu_audio_sync(GBContext* ctx);
uint32_t gb_run_cycles(GBContext* ctx, uint32_t budget);
uint32_t gb_step(GBContext* ctx);
uint32_t gb_debug_step(GBContext* ctx, bool use_interpreter);
void gb_reset_frame(GBContext* ctx);
// Frames end at VBlank, which never comes while the LCD stays off; the run
// modes and the differential tester then end a frame every GB_FRAME_CYCLES.
constexpr uint32_t GB_FRAME_CYCLES = 70224;
bool gb_lcd_is_off(const GBContext* ctx);
void gb_handle_interrupts(GBContext* ctx);
void rizu_execute_halt(GBContext* ctx, uint16_t next_pc, uint32_t cycles);
void gb_stop(GBContext* ctx);
bool gb_stop_should_resume(GBContext* ctx);

// ---------------------------------------------------------------------------
// Execution engine (dispatch.cpp, interpreter.cpp).
// ---------------------------------------------------------------------------
void gb_dispatch(GBContext* ctx, uint16_t pc);
void gb_interpret(GBContext* ctx, uint16_t pc);
void rizu_execute_dispatch_fallback(GBContext* ctx, uint16_t bank, uint16_t address,
                                    GBDispatchFallbackReason reason, uint16_t bank_count);
const char* rizu_dispatch_fallback_reason_name(uint32_t code);

// ---------------------------------------------------------------------------
// Save states and snapshot (state/).
// ---------------------------------------------------------------------------
bool gb_context_save_state_file(GBContext* ctx, const char* path);
bool gb_context_load_state_file(GBContext* ctx, const char* path);
bool gb_context_write_state_json(GBContext* ctx, const char* path);
