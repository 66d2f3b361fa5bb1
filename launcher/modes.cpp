// The normal frame loop, the benchmark loop and their exit sequences.
#include "modes.h"

#include <SDL.h>

#include <cstdio>
#include <cstdlib>

#include <unistd.h>

#include "diag/reports.h"
#include "gb.h"
#include "platform.h"
#include "serial.h"
#include "state_files.h"
#include "stop_signals.h"

const GBFrameLoopHost kPlatformFrameLoopHost = {
    SDL_GetPerformanceCounter,
    SDL_GetPerformanceFrequency,
    gb_platform_get_smooth_lcd_transitions,
    gb_platform_poll_events,
    gb_platform_render_frame,
    gb_platform_present_framebuffer,
    gb_platform_vsync,
    gb_platform_get_timing_info,
};
GBFrameLoopHost g_frame_loop_host = kPlatformFrameLoopHost;

namespace {

constexpr uint32_t kFrameCycles = GB_FRAME_CYCLES;

enum RunMode { RUN_NONE, RUN_NORMAL, RUN_BENCHMARK };

// The run in progress. The machine ends the process itself at the
// instruction limit; the exit handler then still runs the mode's exit
// sequence so battery RAM and requested outputs are written.
LauncherRun* g_active_run = nullptr;
RunMode g_active_mode = RUN_NONE;
bool g_exit_handler_registered = false;

double counter_ms(uint64_t counter, uint64_t frequency) {
    return frequency ? static_cast<double>(counter) * 1000.0 / static_cast<double>(frequency) : 0.0;
}

// A run ended by a "Failed" verdict is a failed test; one ended by a signal
// answers with the signal's status.
int run_status(const LauncherRun* run) {
    if (run->stop_status != 0) return run->stop_status;
    return run->ended_by_verdict && rizu_serial_verdict_failed ? 1 : 0;
}

// False when the battery RAM or clock file could not be written.
bool release_run(LauncherRun* run) {
    const bool saved = gb_context_destroy_checked(run->ctx);
    run->ctx = nullptr;
    free(run->rom);
    run->rom = nullptr;
    return saved;
}

// At the instruction limit the machine stopped inside an instruction: a
// state taken there would resume mid-instruction, so none is written, and
// nothing of the unfinished run is saved or reported but the interpreter
// report.
bool g_at_instruction_limit = false;

int exit_state_files(LauncherRun* run) {
    return g_at_instruction_limit ? 0 : launcher_write_exit_states(run->ctx, *run->options);
}

void report_performance_counters(LauncherRun* run) {
    if (run->options->report_performance_counters && !g_at_instruction_limit)
        rizu_report_performance_counters(run->ctx);
}

// The report reads the context, so it is printed and disarmed before the
// context goes; the unused-opcode total comes with it.
void finish_interpreter_report() {
    rizu_flush_interpreter_summary();
    rizu_disarm_interpreter_summary();
    rizu_report_unused_opcodes();
}

int normal_exit_sequence(LauncherRun* run) {
    gb_platform_shutdown();
    finish_interpreter_report();
    report_performance_counters(run);
    int status = run_status(run);
    if (exit_state_files(run) != 0) status = 1;
    if (!release_run(run)) status = 1;
    return status;
}

int benchmark_exit_sequence(LauncherRun* run) {
    int status = run_status(run);
    if (exit_state_files(run) != 0) status = 1;
    report_performance_counters(run);
    gb_platform_shutdown();
    finish_interpreter_report();
    if (!release_run(run)) status = 1;
    return status;
}

void exit_at_instruction_limit() {
    LauncherRun* run = g_active_run;
    const RunMode mode = g_active_mode;
    g_active_run = nullptr;
    g_active_mode = RUN_NONE;
    if (!run) return;
    g_at_instruction_limit = true;
    // Battery RAM and the clock record of an unfinished run stay as they were.
    if (run->ctx) {
        run->ctx->callbacks.save_battery_ram = nullptr;
        run->ctx->callbacks.save_rtc_data = nullptr;
    }
    const int status = mode == RUN_NORMAL ? normal_exit_sequence(run) : benchmark_exit_sequence(run);
    if (status != 0) {
        fflush(stdout);
        fflush(stderr);
        _exit(status);
    }
}

void begin_run(LauncherRun* run, RunMode mode) {
    if (!g_exit_handler_registered) {
        atexit(exit_at_instruction_limit);
        g_exit_handler_registered = true;
    }
    g_active_run = run;
    g_active_mode = mode;
}

void end_run() {
    g_active_run = nullptr;
    g_active_mode = RUN_NONE;
}

bool verdict_stop(const LauncherRun* run) {
    return run->options->stop_on_serial_verdict && rizu_serial_verdict_seen;
}

// Frames end at VBlank, which never comes while the LCD stays off: a run
// that used a whole frame's budget with the LCD off ends an LCD-off frame
// instead, so the frame count, the limit and the dumps go on in every mode.
// Called after runs of one frame's budget only.
bool frame_ended(const GBContext* ctx) { return ctx->frame_done || gb_lcd_is_off(ctx); }

// The part of a frame between two polls: one frame-long run with smooth slow
// frames, else runs until the frame ends.
void run_frame_stretch(GBContext* ctx, bool smooth) {
    do {
        gb_run_cycles(ctx, kFrameCycles);
    } while (!smooth && !frame_ended(ctx) && !rizu_stop_signal);
}

bool stop_requested(LauncherRun* run) {
    run->stop_status = stop_signal_status();
    return run->stop_status != 0;
}

// The benchmark tick catches the PPU up only on 1,024-cycle boundaries:
// a budget that ends on one ends with the PPU where an unlimited run would
// have it, so budgets change nothing while frames keep their length.
uint32_t benchmark_budget(const GBContext* ctx) {
    const uint32_t end = (ctx->cycles + kFrameCycles + 1023u) & ~1023u;
    return end - ctx->cycles;
}

void print_frame_line(const GBContext* ctx, uint64_t number, double emu, double render, double upload,
                      double compose, double present) {
    fprintf(stderr,
            "[FRAME] #%llu emu=%.3fms render=%.3fms upload=%.3fms compose=%.3fms present=%.3fms cycles=%u "
            "fallbacks=%u interp_instr=%llu interp_cycles=%llu first=%03X:%04X last=%03X:%04X "
            "total_fallbacks=%llu lcd_off_cycles=%u lcd_transitions=%u lcd_spans=%u last_lcd_off_span=%u\n",
            static_cast<unsigned long long>(number), emu, render, upload, compose, present, ctx->frame_cycles,
            ctx->frame_fallbacks, static_cast<unsigned long long>(ctx->frame_interpreter_instructions),
            static_cast<unsigned long long>(ctx->frame_interpreter_cycles), ctx->frame_first_fallback.bank,
            ctx->frame_first_fallback.pc, ctx->frame_last_fallback.bank, ctx->frame_last_fallback.pc,
            static_cast<unsigned long long>(ctx->total_fallbacks), ctx->lcd_off_cycles, ctx->lcd_transitions,
            ctx->lcd_spans, ctx->last_lcd_off_span);
}

}  // namespace

int run_normal_mode(LauncherRun* run) {
    GBContext* ctx = run->ctx;
    const LauncherOptions& o = *run->options;
    const GBFrameLoopHost& host = g_frame_loop_host;
    begin_run(run, RUN_NORMAL);
    uint64_t frames = 0;
    for (;;) {
        gb_reset_frame(ctx);
        ctx->stopped = 0;
        GBPlatformTimingInfo timing = {};
        uint32_t paced = 0;
        double emu_ms = 0.0, sum_upload = 0.0, sum_compose = 0.0, sum_present = 0.0, sum_render = 0.0;
        bool leave = false;

        for (;;) {
            const bool smooth = host.smooth_frames();
            const uint32_t start = ctx->frame_cycles;
            const uint64_t before = host.counter(), before_f = host.frequency();
            run_frame_stretch(ctx, smooth);
            const uint64_t after = host.counter(), after_f = host.frequency();
            const double run_ms = counter_ms(after, after_f) - counter_ms(before, before_f);
            if (verdict_stop(run)) {
                run->ended_by_verdict = true;
                leave = true;
                break;
            }
            if (stop_requested(run)) {
                leave = true;
                break;
            }
            const uint32_t end = ctx->frame_cycles;
            if (!host.poll_events(ctx)) {
                leave = true;
                break;
            }
            const uint32_t advance = end - start;
            const bool done = frame_ended(ctx);
            if (smooth && !done && advance >= kFrameCycles) {
                // A frame longer than one (the LCD just switched on): show
                // the last picture and pace this stretch now.
                if (const uint32_t* fb = gb_get_framebuffer(ctx)) host.present_framebuffer(fb);
                host.timing_info(&timing);
                sum_upload += timing.upload_ms;
                sum_compose += timing.compose_ms;
                sum_present += timing.present_ms;
                sum_render += timing.render_ms;
                host.vsync(advance);
                paced += advance;
            }
            emu_ms += run_ms;
            if (done) break;
        }
        if (leave) break;

        const uint32_t frame_cycles = ctx->frame_cycles;
        const uint32_t to_pace = frame_cycles > paced ? frame_cycles - paced : 0;
        if (const uint32_t* fb = gb_get_framebuffer(ctx)) host.render_frame(fb);
        host.timing_info(&timing);
        const double render = sum_render + timing.render_ms;
        const uint64_t number = frames + 1;
        if ((o.log_slow_frames_ms > 0.0 && emu_ms + render >= o.log_slow_frames_ms) ||
            (o.log_frame_fallbacks && ctx->frame_fallbacks != 0))
            print_frame_line(ctx, number, emu_ms, render, sum_upload + timing.upload_ms,
                             sum_compose + timing.compose_ms, sum_present + timing.present_ms);
        double wait = 0.0;
        if (frame_cycles > paced) {
            host.vsync(to_pace);
            host.timing_info(&timing);
            wait = timing.vsync_wait_ms;
        }
        if (o.log_slow_vsync_ms > 0.0 && wait >= o.log_slow_vsync_ms)
            fprintf(stderr, "[VSYNC] #%llu wait=%.3fms cycles=%u\n", static_cast<unsigned long long>(number), wait,
                    to_pace);
        frames = number;
        if (o.limit_frames && frames >= o.limit_frames) {
            fprintf(stderr, "[LIMIT] Reached frame limit %llu\n", static_cast<unsigned long long>(o.limit_frames));
            break;
        }
    }
    end_run();
    return normal_exit_sequence(run);
}

int run_benchmark_mode(LauncherRun* run) {
    GBContext* ctx = run->ctx;
    const LauncherOptions& o = *run->options;
    begin_run(run, RUN_BENCHMARK);
    if (verdict_stop(run)) {
        run->ended_by_verdict = true;
    } else {
        uint64_t frames = 0;
        for (;;) {
            gb_reset_frame(ctx);
            ctx->stopped = 0;
            do {
                gb_run_cycles(ctx, benchmark_budget(ctx));
            } while (!frame_ended(ctx) && !rizu_stop_signal);
            if (stop_requested(run)) break;
            ++frames;
            if (o.limit_frames && frames >= o.limit_frames) {
                fprintf(stderr, "[LIMIT] Reached frame limit %llu\n",
                        static_cast<unsigned long long>(o.limit_frames));
                break;
            }
            if (verdict_stop(run)) {
                run->ended_by_verdict = true;
                break;
            }
        }
    }
    end_run();
    return benchmark_exit_sequence(run);
}
