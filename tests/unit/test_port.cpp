// Extension port: event delivery and its order, bad events, the status copy,
// and detaching (extensions last-attached first, then the module), also
// when the machine is destroyed.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "gb.h"
#include "mods/port.h"
#include "port_harness.h"

namespace {

using Strings = std::vector<std::string>;

// Exercises the port through a real machine context and judges it by what the harness callbacks
// record. Each test starts with a new context and no port; most then call harness.attach, which
// returns the port so the test can edit its table, counters and callbacks directly. Events go in
// through send, and harness.calls, inputs() and log show who was reached and in which order.
// Detaching, whether called directly or reached through gb_context_destroy, adds to the same
// records.
class Port : public ::testing::Test {
  protected:
    testport::Harness harness;  // outlives the machine, whose destroy detaches
    GBContext* ctx = nullptr;
    void SetUp() override {
        ctx = gb_context_create(Quorvath_default_config());
        ASSERT_NE(ctx, nullptr);
    }
    void TearDown() override { gb_context_destroy(ctx); }
    // The default value 1 is the "=1" in the expected strings: send(5) is recorded by the module
    // as "module:5=1".
    uint32_t send(uint32_t code, uint8_t value = 1) {
        const GBPortEvent e = {code, value};
        return rizu_port_input(ctx, &e);
    }
};

TEST_F(Port, WithoutAPortNothingHappens) {
    EXPECT_EQ(send(0), GB_PORT_NOT_ATTACHED);
    const GBPortEvent e = {0, 1};
    EXPECT_EQ(rizu_port_input(nullptr, &e), GB_PORT_NOT_ATTACHED);
    EXPECT_EQ(rizu_port_input(ctx, nullptr), GB_PORT_NOT_ATTACHED);  // the port is asked for first
    GBPortStatus s;
    // A non-zero fill makes the comparison below fail if the snapshot leaves any byte of the
    // struct unwritten.
    memset(&s, 0xAB, sizeof s);
    EXPECT_EQ(rizu_port_snapshot(&s, ctx), &s);
    const GBPortStatus zero = {};
    EXPECT_EQ(0, memcmp(&s, &zero, sizeof s));
    memset(&s, 0xAB, sizeof s);
    rizu_port_snapshot(&s, nullptr);
    EXPECT_EQ(0, memcmp(&s, &zero, sizeof s));
    rizu_port_detach(ctx);
    rizu_port_detach(nullptr);
    EXPECT_TRUE(harness.calls.empty());
}

TEST_F(Port, EveryValidCodeIsDeliveredAndCounted) {
    GBPort* port = harness.attach(ctx, 1);
    for (uint32_t code = 0; code <= 10; ++code) EXPECT_EQ(send(code, static_cast<uint8_t>(code + 1)), GB_PORT_OK);
    // Events are counted, not callbacks: 11 codes count 11, while the module and one extension
    // record 22 calls, the last pair at indices 20 and 21.
    EXPECT_EQ(port->status[1], 11u);
    ASSERT_EQ(harness.calls.size(), 22u);
    EXPECT_EQ(harness.inputs()[20], "module:10=11");
    EXPECT_EQ(harness.inputs()[21], "ext1:10=11");
}

TEST_F(Port, BadEventsAreRefusedUncounted) {
    GBPort* port = harness.attach(ctx, 2);
    // Code 10 is the last valid one, so 11 tests the boundary; 0xFFFFFFFF would slip through a
    // signed comparison as -1.
    EXPECT_EQ(send(11), GB_PORT_BAD_EVENT);
    EXPECT_EQ(send(0xFFFFFFFFu), GB_PORT_BAD_EVENT);
    EXPECT_EQ(rizu_port_input(ctx, nullptr), GB_PORT_BAD_EVENT);
    EXPECT_EQ(port->status[1], 0u);
    EXPECT_TRUE(harness.calls.empty());
}

TEST_F(Port, ModuleFirstThenExtensionsInOrderWithTheirOwnData) {
    GBPort* port = harness.attach(ctx, 3);
    ASSERT_EQ(send(5), GB_PORT_OK);
    EXPECT_EQ(harness.inputs(), (Strings{"module:5=1", "ext1:5=1", "ext2:5=1", "ext3:5=1"}));
    EXPECT_EQ(harness.calls[0].host, &port->module_host);
    for (int i = 1; i <= 3; ++i) EXPECT_EQ(harness.calls[i].host, &port->extension_host) << i;
}

TEST_F(Port, ModuleWithoutInputCallbackStillCountsAndExtensionsReceive) {
    GBPort* port = harness.attach(ctx, 2);
    port->module.input = nullptr;
    port->extensions[0].input = nullptr;
    ASSERT_EQ(send(3), GB_PORT_OK);
    EXPECT_EQ(port->status[1], 1u);
    EXPECT_EQ(harness.inputs(), (Strings{"ext2:3=1"}));
}

// The extension count must be read again after each callback, because ext1 rewrites it in the
// middle of a single send.
TEST_F(Port, WalkFollowsATableChangedByACallback) {
    struct Case {
        const char* name;
        uint32_t count_set_by_ext1;
        Strings delivered;
    };
    const Strings all16 = [] {
        Strings s = {"module:0=1"};
        for (int i = 1; i <= 16; ++i) s.push_back("ext" + std::to_string(i) + ":0=1");
        return s;
    }();
    const Case cases[] = {
        {"Shrinks", 1, {"module:0=1", "ext1:0=1"}},
        {"Grows", 3, {"module:0=1", "ext1:0=1", "ext2:0=1", "ext3:0=1"}},
        // A count past the table's 16 slots walks the table only.
        {"BeyondTheTable", 1000, all16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        harness.calls.clear();
        GBPort* port = harness.attach(ctx, 2);
        // attach filled only slots 0 and 1. The rest get descriptors by hand so a raised count
        // reaches usable entries; slot 2 becomes ext3.
        for (uint32_t i = 2; i < GB_PORT_MAX_EXTENSIONS; ++i)
            port->extensions[i] = harness.descriptor(static_cast<int>(i + 1), "ext" + std::to_string(i + 1));
        harness.tags[1].after_input = [port, n = c.count_set_by_ext1] { port->extension_count = n; };
        ASSERT_EQ(send(0), GB_PORT_OK);
        EXPECT_EQ(harness.inputs(), c.delivered);
        // The hook holds a pointer to this round's port, which the detach below frees.
        harness.tags[1].after_input = nullptr;
        // With the count at zero, detach has only the module left to deactivate, whichever count
        // the callback set.
        port->extension_count = 0;
        rizu_port_detach(ctx);
    }
}

TEST_F(Port, SnapshotCopiesStatusAndCaptureWord) {
    GBPort* port = harness.attach(ctx, 0);
    // Each word gets its own pattern, so swapped words would show. Word 1 starts at
    // 0x2222222222222222 and the one event sent below raises it to the value ending in 3.
    for (int i = 0; i < 6; ++i) port->status[i] = 0x1111111111111111ull * static_cast<uint64_t>(i + 1);
    port->capture[0] = 1;
    port->capture[7] = 0x77;
    send(2);
    GBPortStatus s;
    rizu_port_snapshot(&s, ctx);
    EXPECT_EQ(0, memcmp(s.status, port->status, sizeof s.status));
    EXPECT_EQ(s.status[1], 0x2222222222222223ull);
    EXPECT_EQ(s.capture[0], 1);
    EXPECT_EQ(s.capture[7], 0x77);
    EXPECT_EQ(rizu_port_snapshot(nullptr, ctx), nullptr);
}

TEST_F(Port, DetachDeactivatesLastAttachedFirstThenTheModule) {
    GBPort* port = harness.attach(ctx, 3);
    // Both addresses are taken while the port exists; after the detach they are only compared,
    // never dereferenced.
    const GBPortHostBlock* module_host = &port->module_host;
    const GBPortHostBlock* extension_host = &port->extension_host;
    rizu_port_detach(ctx);
    EXPECT_EQ(ctx->port, nullptr);
    EXPECT_EQ(harness.log, (Strings{"0 ext3: extension deactivated", "0 ext2: extension deactivated",
                                    "0 ext1: extension deactivated", "0 module: module deactivated"}));
    ASSERT_EQ(harness.calls.size(), 4u);
    const char* order[] = {"ext3", "ext2", "ext1", "module"};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(harness.calls[i].who, order[i]);
        EXPECT_EQ(harness.calls[i].what, "deactivate");
        EXPECT_EQ(harness.calls[i].host, i < 3 ? extension_host : module_host);
    }
    EXPECT_EQ(send(0), GB_PORT_NOT_ATTACHED);
}

TEST_F(Port, DetachWithoutCallbacksOrLogStillReleases) {
    GBPort* port = harness.attach(ctx, 2);
    port->module.deactivate = nullptr;
    // Slot 1 is ext2, so ext1 alone is called back, yet all three deactivations are still logged.
    port->extensions[1].deactivate = nullptr;
    rizu_port_detach(ctx);
    ASSERT_EQ(harness.calls.size(), 1u);
    EXPECT_EQ(harness.calls[0].who, "ext1");
    EXPECT_EQ(harness.log.size(), 3u);

    // The log callback is the attaching side's to give; without one the
    // port is still deactivated and freed.
    port = harness.attach(ctx, 1);
    port->log = nullptr;
    harness.calls.clear();
    rizu_port_detach(ctx);
    EXPECT_EQ(harness.calls.size(), 2u);
    EXPECT_EQ(ctx->port, nullptr);
}

TEST_F(Port, DetachBoundsAnOversizedExtensionCount) {
    GBPort* port = harness.attach(ctx, 16);
    port->extension_count = 5000;
    rizu_port_detach(ctx);
    // Sixteen slots plus the module give 17 lines, and ext16 coming first shows the walk starts at
    // the last real slot, not at index 4999.
    ASSERT_EQ(harness.log.size(), 17u);
    EXPECT_EQ(harness.log.front(), "0 ext16: extension deactivated");
    EXPECT_EQ(harness.log.back(), "0 module: module deactivated");
}

TEST_F(Port, DestroyingTheMachineDetachesThePort) {
    harness.attach(ctx, 1);
    gb_context_destroy(ctx);
    // TearDown destroys ctx again, so it must be null here to avoid a second destroy of the same
    // machine.
    ctx = nullptr;
    EXPECT_EQ(harness.log, (Strings{"0 ext1: extension deactivated", "0 module: module deactivated"}));
}

}  // namespace
