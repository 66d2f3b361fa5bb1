// Serial port: transfer timing in both speeds, the CGB fast clock, the end of
// a transfer, cancellation and the serial switch.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "gb.h"

namespace {

// Ties the context's lifetime to the smart pointer, so a test that returns early from a failed
// ASSERT still destroys its context.
struct ContextDeleter {
    void operator()(GBContext* c) const { gb_context_destroy(c); }
};
using ContextPtr = std::unique_ptr<GBContext, ContextDeleter>;

enum : uint16_t { SB = 0xFF01, SC = 0xFF02, IF = 0xFF0F };

// Shared by the tests because the callback is a plain function with no user data; make() resets
// both, so a test must call it before it looks at them.
std::vector<uint8_t> g_sent;
GBContext* g_sender = nullptr;

void capture(GBContext* ctx, uint8_t byte) {
    g_sender = ctx;
    g_sent.push_back(byte);
}

// Builds a context whose serial output goes to capture(). IF is cleared last, so that bit 3 found
// set later can only come from the transfer under test.
ContextPtr make(uint32_t model, uint8_t compat, bool double_speed, uint8_t serial_enabled = 1) {
    GBConfig cfg = *Quorvath_default_config();
    cfg.model = model;
    cfg.cgb_compatibility_mode = compat;
    cfg.serial_enabled = serial_enabled;
    ContextPtr c(gb_context_create(&cfg));
    GBPlatformCallbacks cb{};
    cb.serial_byte = capture;
    gb_set_platform_callbacks(c.get(), &cb);
    // Sets the speed flag directly instead of running the speed switch sequence.
    c->cgb_double_speed = double_speed ? 1 : 0;
    gb_write8(c.get(), IF, 0x00);
    g_sent.clear();
    g_sender = nullptr;
    return c;
}

// Bit 7 of SC reads as set while a transfer is pending and drops when it ends.
bool done(GBContext* c) { return !(gb_read8(c, SC) & 0x80); }

struct TransferCase {
    const char* name;
    uint32_t model;
    uint8_t compat;
    bool double_speed;
    uint8_t sc_written;
    // Read back right after the write, with unused bits as 1: on DMG 0x81 | 0x7E gives 0xFF, while
    // CGB also exposes bit 1, so 0x81 | 0x7C gives 0xFD.
    uint8_t sc_stored;
    // The value of sc_stored with bit 7 cleared, such as 0xFD to 0x7D.
    uint8_t sc_after;
    // Counted in the units passed to gb_tick; must be a multiple of 4, as the test steps by 4.
    uint32_t cpu_clocks;
};

class SerialTransfer : public ::testing::TestWithParam<TransferCase> {};

}  // namespace

TEST_P(SerialTransfer, CompletesAfterItsDurationAndHandsOverTheByte) {
    const TransferCase& p = GetParam();
    auto c = make(p.model, p.compat, p.double_speed);
    gb_write8(c.get(), SB, 0x42);
    gb_write8(c.get(), SC, p.sc_written);
    EXPECT_EQ(gb_read8(c.get(), SC), p.sc_stored);

    const uint32_t start = c->cycles;
    uint32_t clocks = 0;
    // Stops exactly one step short of the end: for 4096 it leaves clocks at 4092, for 128 at 124.
    // The single tick after the checks must then finish the transfer.
    while (clocks + 4 < p.cpu_clocks) {
        gb_tick(c.get(), 4);
        clocks += 4;
    }
    EXPECT_FALSE(done(c.get())) << "finished early";
    EXPECT_TRUE(g_sent.empty());
    EXPECT_EQ(gb_read8(c.get(), IF) & 0x08, 0);
    gb_tick(c.get(), 4);
    // In double speed the cycles counter advances at half the rate of the ticked clocks, so 4096
    // clocks add 2048 and 128 add 64.
    EXPECT_EQ(c->cycles - start, p.double_speed ? p.cpu_clocks / 2 : p.cpu_clocks);

    EXPECT_EQ(gb_read8(c.get(), SC), p.sc_after);
    // With no partner connected, the byte received is all ones.
    EXPECT_EQ(gb_read8(c.get(), SB), 0xFF);
    EXPECT_EQ(gb_read8(c.get(), IF) & 0x08, 0x08);
    // ASSERT rather than EXPECT, because the next line indexes the vector.
    ASSERT_EQ(g_sent.size(), 1u);
    EXPECT_EQ(g_sent[0], 0x42);
    EXPECT_EQ(g_sender, c.get());

    // Nothing more happens after the end.
    for (int i = 0; i < 2000; ++i) gb_tick(c.get(), 4);
    EXPECT_EQ(g_sent.size(), 1u);
}

// Eight bits at 512 clocks each make 4096, and at 16 clocks each make 128. Bit 1 of SC selects the
// fast rate only on CGB outside compatibility mode. The last argument turns each name into part of
// the test name, so names must be unique and use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Serial, SerialTransfer,
    ::testing::Values(TransferCase{"dmg", GB_MODEL_DMG, 0, false, 0x81, 0xFF, 0x7F, 4096},
                      TransferCase{"dmg_speed_bit_ignored", GB_MODEL_DMG, 0, false, 0x83, 0xFF, 0x7F, 4096},
                      TransferCase{"cgb_normal", GB_MODEL_CGB, 0, false, 0x81, 0xFD, 0x7D, 4096},
                      TransferCase{"cgb_fast", GB_MODEL_CGB, 0, false, 0x83, 0xFF, 0x7F, 128},
                      TransferCase{"cgb_normal_double_speed", GB_MODEL_CGB, 0, true, 0x81, 0xFD, 0x7D, 4096},
                      TransferCase{"cgb_fast_double_speed", GB_MODEL_CGB, 0, true, 0x83, 0xFF, 0x7F, 128},
                      TransferCase{"cgb_compat_no_fast_clock", GB_MODEL_CGB, 1, false, 0x83, 0xFF, 0x7F, 4096}),
    [](const ::testing::TestParamInfo<TransferCase>& i) { return std::string(i.param.name); });

struct IdleCase {
    const char* name;
    uint8_t serial_enabled;
    uint8_t sc_written;
};

TEST(Serial, NoTransferWithoutInternalClockOrWithSerialOff) {
    const IdleCase cases[] = {
        {"serial switched off", 0, 0x81},
        {"external clock", 1, 0x80},
        {"no start bit", 1, 0x01},
    };
    for (const auto& k : cases) {
        auto c = make(GB_MODEL_DMG, 0, false, k.serial_enabled);
        gb_write8(c.get(), SB, 0x42);
        gb_write8(c.get(), SC, k.sc_written);
        // The written bits are still stored: 0x81 reads 0xFF, 0x80 reads 0xFE and 0x01 reads 0x7F.
        // With serial off the start bit therefore stays set, as the same check after the wait
        // confirms.
        EXPECT_EQ(gb_read8(c.get(), SC), k.sc_written | 0x7E) << k.name;
        // 20000 clocks, more than four full transfers at the normal rate.
        for (int i = 0; i < 5000; ++i) gb_tick(c.get(), 4);
        EXPECT_EQ(gb_read8(c.get(), SC), k.sc_written | 0x7E) << k.name;
        EXPECT_EQ(gb_read8(c.get(), SB), 0x42) << k.name;
        EXPECT_EQ(gb_read8(c.get(), IF) & 0x08, 0) << k.name;
        EXPECT_TRUE(g_sent.empty()) << k.name;
    }
}

TEST(Serial, WritingScCancelsAndRestartsWithTheFullDuration) {
    auto c = make(GB_MODEL_DMG, 0, false);
    gb_write8(c.get(), SB, 0x11);
    gb_write8(c.get(), SC, 0x81);
    for (int i = 0; i < 500; ++i) gb_tick(c.get(), 4);  // 2000 clocks in
    gb_write8(c.get(), SC, 0x81);
    // 4092 clocks after the restart, 6092 after the first write. The first transfer would have
    // ended 2096 clocks into this loop, so an empty g_sent shows that its progress was discarded.
    for (int i = 0; i < 1023; ++i) gb_tick(c.get(), 4);  // past the old end
    EXPECT_TRUE(g_sent.empty());
    EXPECT_FALSE(done(c.get()));
    gb_tick(c.get(), 4);
    ASSERT_EQ(g_sent.size(), 1u);
    // The restarted transfer still sends the whole original byte, although the first one was 2000
    // clocks in.
    EXPECT_EQ(g_sent[0], 0x11);

    // A write without the start bit cancels for good.
    gb_write8(c.get(), SB, 0x22);
    gb_write8(c.get(), SC, 0x81);
    gb_tick(c.get(), 40);
    gb_write8(c.get(), SC, 0x01);
    for (int i = 0; i < 2000; ++i) gb_tick(c.get(), 4);
    // Still the one byte from the restarted transfer above.
    EXPECT_EQ(g_sent.size(), 1u);
    // A cancelled transfer leaves SB as written; only a completed one replaces it with 0xFF.
    EXPECT_EQ(gb_read8(c.get(), SB), 0x22);
}

TEST(Serial, EmptyCallbackSlotStillEndsTheTransfer) {
    auto c = make(GB_MODEL_DMG, 0, false);
    GBPlatformCallbacks none{};
    // Replaces the capture() callback that make() installed, leaving serial_byte null.
    gb_set_platform_callbacks(c.get(), &none);
    gb_write8(c.get(), SB, 0x42);
    gb_write8(c.get(), SC, 0x81);
    // Covers the whole duration in one call, so the end must also be noticed inside a large step.
    gb_tick(c.get(), 4096);
    EXPECT_EQ(gb_read8(c.get(), SC), 0x7F);
    EXPECT_EQ(gb_read8(c.get(), IF) & 0x08, 0x08);
    EXPECT_TRUE(g_sent.empty());
}
