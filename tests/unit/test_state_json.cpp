// The JSON state snapshot: exact text of the small keys on a hand-set
// machine, the order and shape of every key, arrays of the right lengths,
// escaped host-configuration texts, and failing paths.
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>

#include <cerrno>
#include <cstddef>
#include <sstream>

#include "json_check.h"
#include "ppu/ppu.h"
#include "test_state_machine.h"

using namespace statetest;

namespace {

// Checks the JSON text that gb_context_write_state_json writes for a machine. snapshot_of writes a
// snapshot into a temporary directory and reads it back; line_of and array_of then pick out single
// keys, and expect_structure holds the whole layout against this list, whose order is the order
// required of the file. Many tests start from HandSet, which sets the context's fields directly so
// the expected text can be worked out by hand. The others feed in arbitrary bytes through a saved
// state, or make the write fail by a file size limit or a failing close.
const char* const kKeys[] = {"a",
                             "f",
                             "b",
                             "c",
                             "d",
                             "e",
                             "h",
                             "l",
                             "sp",
                             "pc",
                             "cycles",
                             "total_cycles",
                             "completed_frames",
                             "ly",
                             "ppu_mode",
                             "rtc",
                             "hram_ff80_ff90",
                             "hram_ff80_fffe",
                             "wram_bank_0_c000_cfff",
                             "wram_bank_1_d000_dfff",
                             "eram_a000_a0ff",
                             "host_configuration",
                             "semantic_transaction",
                             "dispatch_fallbacks"};

// Keeps the raw text beside the split lines because getline drops the line feeds, so the end of
// the file can only be checked on the text.
struct Snapshot {
    std::string text;
    std::vector<std::string> lines;
};

// Writes to a fixed name, so a second snapshot into the same directory replaces the first.
Snapshot snapshot_of(GBContext* ctx, const TempDir& dir) {
    const std::string path = dir / "s.json";
    EXPECT_TRUE(gb_context_write_state_json(ctx, path.c_str()));
    const std::vector<uint8_t> b = read_bytes(path);
    Snapshot s{std::string(b.begin(), b.end()), {}};
    std::istringstream in(s.text);
    // The final line feed produces no extra empty line here, so a well-formed file gives one line
    // per key plus the two braces: 24 + 2 = 26.
    for (std::string line; std::getline(in, line);) s.lines.push_back(line);
    return s;
}

// The line of a top-level key, without its trailing comma.
std::string line_of(const Snapshot& s, const std::string& key) {
    // The closing quote and colon are part of the prefix, so "h" matches neither "hram_ff80_ff90"
    // nor "host_configuration", and "c" does not match "cycles".
    const std::string lead = "  \"" + key + "\": ";
    for (const std::string& l : s.lines)
        if (l.rfind(lead, 0) == 0) return l.back() == ',' ? l.substr(0, l.size() - 1) : l;
    // A missing key gives an empty string, which no expected line equals.
    return "";
}

// The numbers of an array line.
std::vector<unsigned> array_of(const Snapshot& s, const std::string& key) {
    std::string l = line_of(s, key);
    std::vector<unsigned> out;
    // For a missing key both positions are npos. The check on open reports it, open + 1 wraps to
    // 0, and the empty inner text makes the function return no numbers.
    const size_t open = l.find('['), close = l.rfind(']');
    EXPECT_NE(open, std::string::npos) << key;
    EXPECT_EQ(close, l.size() - 1) << key;
    const std::string inner = l.substr(open + 1, close - open - 1);
    // "[]" is a valid empty array; the loop below would reject its empty item.
    if (inner.empty()) return out;
    // Plain decimals without leading zeros, separated by ", ".
    size_t at = 0;
    // For "1, 12" the first pass takes "1" and moves to position 3; the second finds no separator,
    // takes "12" and returns.
    for (;;) {
        size_t end = inner.find(", ", at);
        const std::string item = inner.substr(at, end == std::string::npos ? std::string::npos : end - at);
        // Rejects "", "-1", "007" and items with stray spaces, but accepts a lone "0".
        const bool plain = !item.empty() && item.find_first_not_of("0123456789") == std::string::npos &&
                           (item == "0" || item[0] != '0');
        EXPECT_TRUE(plain) << key << " element " << out.size() << ": '" << item << "'";
        // Leaves before stoul, which throws on text that does not begin with a number.
        if (!plain) return out;
        out.push_back(static_cast<unsigned>(std::stoul(item)));
        if (end == std::string::npos) return out;
        at = end + 2;
    }
}

// Every layout rule: brace lines, one key per line in order, commas on all
// but the last, a line feed after the closing brace.
void expect_structure(const Snapshot& s) {
    // ASSERT returns from this function only; it guards the indexing by key below.
    ASSERT_EQ(s.lines.size(), std::size(kKeys) + 2);
    EXPECT_EQ(s.lines.front(), "{");
    EXPECT_EQ(s.lines.back(), "}");
    // The split lines look the same with or without a final line feed, hence the look at the raw
    // text.
    EXPECT_EQ(s.text.back(), '\n');
    EXPECT_NE(s.text.substr(s.text.size() - 2), "\n\n");
    for (size_t i = 0; i < std::size(kKeys); ++i) {
        const std::string& l = s.lines[i + 1];
        const std::string lead = std::string("  \"") + kKeys[i] + "\": ";
        EXPECT_EQ(l.rfind(lead, 0), 0u) << "line " << i + 1 << ": " << l;
        const bool last = i + 1 == std::size(kKeys);
        EXPECT_EQ(l.back() == ',', !last) << l.substr(0, 60);
    }
}

// A machine with every small value set by hand.
struct HandSet {
    // Must stay declared before ctx: members are initialised in declaration order, and ctx is
    // built from this vector.
    std::vector<uint8_t> rom;
    ContextPtr ctx;
    explicit HandSet(MachineKind kind) : rom(counting_rom(kind)), ctx(machine(rom, kind)) {
        // machine() has already loaded the ROM and reset the context, so the values set from here
        // on are not overwritten by the reset.
        GBContext* c = ctx.get();
        c->a = 0x12, c->f = 0x00, c->b = 3, c->c = 4, c->d = 5, c->e = 6, c->h = 7, c->l = 8;
        c->f_z = 1, c->f_n = 0, c->f_h = 0, c->f_c = 1;  // 144, whatever F holds
        c->sp = 0xDFF0, c->pc = 0x4321;
        // 4000000000 does not fit a signed 32-bit number and 12345678901234 does not fit 32 bits
        // at all, so a narrower or signed conversion would show in the text.
        c->cycles = 4000000000u, c->total_cycles = 12345678901234ull, c->completed_frames = 77;
        c->ppu->ly = 99, c->ppu->mode = 3;
        c->rtc = GBRtcState{};
        c->rtc.s = 59, c->rtc.m = 1, c->rtc.h = 23, c->rtc.dl = 255, c->rtc.dh = 0xC1, c->rtc.last_time = 4194303;
        c->rtc.active = 0;
        // The largest 64-bit value, to show that the counter is printed unsigned and in full.
        c->total_fallbacks = 18446744073709551615ull;
        // Each byte is its index plus one: FF80 holds 1, FF90 holds 17 and FFFE holds 127, so the
        // ends of both HRAM arrays can be recognised.
        for (size_t i = 0; i < GB_HRAM_SIZE; ++i) c->hram[i] = static_cast<uint8_t>(i + 1);
        // Each 4 KiB bank gets its own fill byte, 0x10 to 0x17, so a value in the output tells
        // which bank it was read from.
        for (size_t bank = 0; bank < 8; ++bank) memset(c->wram + bank * 0x1000, static_cast<int>(0x10 + bank), 0x1000);
        c->wram_bank = 3;
        if (c->eram)
            for (size_t i = 0; i < c->eram_size; ++i) c->eram[i] = static_cast<uint8_t>(i * 7);
    }
};

TEST(StateJson, SmallKeysAndObjectsHaveTheirExactText) {
    HandSet m({0x03, 0x01});  // 2 KiB of cartridge RAM
    TempDir dir;
    const Snapshot s = snapshot_of(m.ctx.get(), dir);
    expect_structure(s);
    // The hexadecimal settings in decimal: 0x12 is 18, 0xDFF0 is 57328, 0x4321 is 17185 and 0xC1
    // is 193. The RTC's last_time appears as cycle_remainder.
    const char* const golden[] = {
        "  \"a\": 18",
        "  \"f\": 144",
        "  \"b\": 3",
        "  \"c\": 4",
        "  \"d\": 5",
        "  \"e\": 6",
        "  \"h\": 7",
        "  \"l\": 8",
        "  \"sp\": 57328",
        "  \"pc\": 17185",
        "  \"cycles\": 4000000000",
        "  \"total_cycles\": 12345678901234",
        "  \"completed_frames\": 77",
        "  \"ly\": 99",
        "  \"ppu_mode\": 3",
        "  \"rtc\": {\"seconds\": 59, \"minutes\": 1, \"hours\": 23, \"day_low\": 255, \"day_high\": 193, "
        "\"cycle_remainder\": 4194303, \"active\": false}",
    };
    // These are the first 16 keys, none of them the last, so each line must end in a comma.
    for (size_t i = 0; i < std::size(golden); ++i) EXPECT_EQ(s.lines[i + 1], std::string(golden[i]) + ",");
    EXPECT_EQ(line_of(s, "host_configuration"),
              "  \"host_configuration\": {\"present\": false, \"applied\": false, \"enabled\": false, "
              "\"policy_id\": \"\", \"sha256\": \"\"}");
    EXPECT_EQ(line_of(s, "semantic_transaction"),
              "  \"semantic_transaction\": {\"sequence\": 0, \"outcome\": \"none\", \"dirty_ranges\": []}");
    // The line before the closing brace, compared whole, so a trailing comma would fail.
    EXPECT_EQ(s.lines[s.lines.size() - 2], "  \"dispatch_fallbacks\": 18446744073709551615");
}

// Z, N, H and C are worth 128, 64, 32 and 16; the stored F byte plays no part.
TEST(StateJson, FlagsArePackedFromTheFourFlagBytes) {
    // The stored byte is chosen to disagree with the flags: in the last case 0xF0 would print 240
    // if it were used, and in the third 0x00 would print 0.
    const struct {
        uint8_t z, n, h, c, stored_f;
        const char* line;
    } cases[] = {
        {0, 1, 0, 0, 0x00, "  \"f\": 64,"},
        {0, 0, 1, 0, 0xF0, "  \"f\": 32,"},
        {1, 1, 1, 1, 0x00, "  \"f\": 240,"},
        {0, 0, 0, 0, 0xF0, "  \"f\": 0,"},
    };
    for (const auto& k : cases) {
        HandSet m({0x00, 0x00});
        GBContext* c = m.ctx.get();
        c->f_z = k.z, c->f_n = k.n, c->f_h = k.h, c->f_c = k.c, c->f = k.stored_f;
        TempDir dir;
        const Snapshot s = snapshot_of(c, dir);
        ASSERT_GT(s.lines.size(), 2u);
        EXPECT_EQ(s.lines[2], k.line);
    }
}

TEST(StateJson, MemoryArraysHaveTheirLengthsAndContents) {
    HandSet m({0x03, 0x01});
    TempDir dir;
    const Snapshot s = snapshot_of(m.ctx.get(), dir);
    // Both arrays begin at FF80 and include their end address: 0x90 - 0x80 + 1 = 17 and 0xFE -
    // 0x80 + 1 = 127.
    const std::vector<unsigned> hram17 = array_of(s, "hram_ff80_ff90"), hram = array_of(s, "hram_ff80_fffe");
    ASSERT_EQ(hram17.size(), 17u);
    ASSERT_EQ(hram.size(), 127u);
    EXPECT_EQ(hram17.front(), 1u);
    EXPECT_EQ(hram17.back(), 17u);
    EXPECT_EQ(hram.back(), 127u);
    const std::vector<unsigned> bank0 = array_of(s, "wram_bank_0_c000_cfff"), bank1 = array_of(s, "wram_bank_1_d000_dfff");
    ASSERT_EQ(bank0.size(), 4096u);
    ASSERT_EQ(bank1.size(), 4096u);
    EXPECT_EQ(bank0[100], 0x10u);
    EXPECT_EQ(bank1[100], 0x11u) << "bank 1 even while bank 3 is selected";
    const std::vector<unsigned> eram = array_of(s, "eram_a000_a0ff");
    // Only the first 256 bytes appear, although this cartridge has 2 KiB.
    ASSERT_EQ(eram.size(), 256u);
    // 255 * 7 = 1785, which leaves 249 in a byte.
    EXPECT_EQ(eram[255], (255u * 7) & 0xFF);
}

TEST(StateJson, MachinesWithoutCartridgeRamOrAudioKeepTheLayout) {
    HandSet m({0x00, 0x00, false});
    TempDir dir;
    const Snapshot s = snapshot_of(m.ctx.get(), dir);
    expect_structure(s);
    // Without cartridge RAM the key stays, with an empty array, so the layout is the same for
    // every machine here.
    EXPECT_EQ(line_of(s, "eram_a000_a0ff"), "  \"eram_a000_a0ff\": []");
    EXPECT_EQ(line_of(s, "f"), "  \"f\": 144");
}

TEST(StateJson, HostConfigurationTextsAreEscapedAndBoundedByTheirFields) {
    HandSet m({});
    GBConfig& cfg = m.ctx->config;
    cfg.host_configuration = {1, 0, 1};
    const char policy[] = "a\"b\\c\x01\x1f/\xc3\xa9";
    memcpy(cfg.policy_id, policy, sizeof policy);
    // The expected text has exactly 68 characters, so reading must end at the field's size and not
    // run on in search of a zero.
    memset(cfg.sha256, 'f', sizeof cfg.sha256);  // fills its field, no zero
    TempDir dir;
    const Snapshot s = snapshot_of(m.ctx.get(), dir);
    expect_structure(s);
    EXPECT_EQ(line_of(s, "host_configuration"),
              "  \"host_configuration\": {\"present\": true, \"applied\": false, \"enabled\": true, "
              "\"policy_id\": \"a\\\"b\\\\c\\u0001\\u001f/\\u00c3\\u00a9\", \"sha256\": \"" +
                  std::string(68, 'f') + "\"}");

    // Without the present flag the texts are not shown.
    cfg.host_configuration.present = 0;
    // Only the texts depend on the present flag; enabled still shows its stored value.
    EXPECT_EQ(line_of(snapshot_of(m.ctx.get(), dir), "host_configuration"),
              "  \"host_configuration\": {\"present\": false, \"applied\": false, \"enabled\": true, "
              "\"policy_id\": \"\", \"sha256\": \"\"}");
}

// From here on every close() of this process fails with EIO, as on a
// file system that reports a lost write only when the file is closed.
bool make_every_close_fail() {
    // Loads the system call number and compares it with close. On a match the jump skips nothing
    // and reaches the EIO return; otherwise it skips one instruction and reaches the allow.
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_close, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EIO & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
    // The order matters: without no_new_privs the kernel refuses a filter from an unprivileged
    // process.
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// Written whole but not closed cleanly: not a success.
TEST(StateJsonDeathTest, AFailingCloseGivesFalse) {
    HandSet m({});
    TempDir dir;
    const std::string path = dir / "s.json";
    // A seccomp filter cannot be removed again, so it is installed in the child process only. Exit
    // code 0 means the write returned false, 1 that it claimed success, 2 that the filter could
    // not be installed.
    EXPECT_EXIT(
        {
            if (!make_every_close_fail()) {
                fprintf(stderr, "seccomp filters are needed for this test\n");
                _exit(2);
            }
            _exit(gb_context_write_state_json(m.ctx.get(), path.c_str()) ? 1 : 0);
        },
        testing::ExitedWithCode(0), "");
}

// A loaded state may hold any bytes in its configuration texts; the
// snapshot stays JSON, each byte that is no plain character escaped.
TEST(StateJson, TextsOfALoadedStateGiveValidJsonWhateverTheirBytes) {
    const MachineKind kind{};
    const std::vector<uint8_t> rom = counting_rom(kind);
    ContextPtr source = machine(rom, kind);
    TempDir dir;
    const std::string state = dir / "s.state";
    testing::internal::CaptureStdout();
    ASSERT_TRUE(gb_context_save_state_file(source.get(), state.c_str()));
    testing::internal::GetCapturedStdout();
    const std::vector<uint8_t> good = read_bytes(state);
    // Where the GBConfig bytes begin in the state file; the field offsets below are added to it.
    constexpr size_t kConfig = 56 + 32;

    // Every byte value 1-255 goes through the policy text, 75 at a time.
    for (unsigned first = 1; first < 256; first += 75) {
        // The passes start at 1, 76, 151 and 226, the last with only 30 values. Zero is left out
        // because it ends the text.
        SCOPED_TRACE(first);
        std::vector<uint8_t> b = good;
        // Sets the present flag; without it the texts would be printed empty and their bytes never
        // tested.
        b[kConfig + offsetof(GBConfig, host_configuration)] = 1;
        uint8_t* policy = &b[kConfig + offsetof(GBConfig, policy_id)];
        memset(policy, 0, sizeof(GBConfig::policy_id));
        for (unsigned v = first; v < first + 75 && v < 256; ++v) policy[v - first] = static_cast<uint8_t>(v);
        memset(&b[kConfig + offsetof(GBConfig, sha256)], 0xFF, sizeof(GBConfig::sha256));  // no terminator
        write_bytes(state, b);
        ContextPtr ctx = machine(rom, kind);
        testing::internal::CaptureStdout();
        ASSERT_TRUE(gb_context_load_state_file(ctx.get(), state.c_str()));
        testing::internal::GetCapturedStdout();
        const Snapshot s = snapshot_of(ctx.get(), dir);
        EXPECT_EQ(jsoncheck::first_fault(s.text), std::string::npos) << line_of(s, "host_configuration");
        expect_structure(s);
    }

    std::vector<uint8_t> b = good;
    b[kConfig + offsetof(GBConfig, host_configuration)] = 1;
    // Seven bytes: the six shown and the literal's terminating zero, which ends the text.
    memcpy(&b[kConfig + offsetof(GBConfig, policy_id)], "\x7f\x80\xc3\xa9\xff\n", 7);
    write_bytes(state, b);
    ContextPtr ctx = machine(rom, kind);
    testing::internal::CaptureStdout();
    ASSERT_TRUE(gb_context_load_state_file(ctx.get(), state.c_str()));
    testing::internal::GetCapturedStdout();
    EXPECT_NE(line_of(snapshot_of(ctx.get(), dir), "host_configuration")
                  .find("\"policy_id\": \"\x7f\\u0080\\u00c3\\u00a9\\u00ff\\u000a\""),
              std::string::npos);
}

TEST(StateJson, FailedWriteKeepsThePreviousSnapshot) {
    HandSet m({});
    TempDir dir;
    const std::string path = dir / "s.json";
    ASSERT_TRUE(gb_context_write_state_json(m.ctx.get(), path.c_str()));
    const std::vector<uint8_t> previous = read_bytes(path);
    // Makes the new snapshot differ from the old one, so equal bytes afterwards prove that the old
    // file was kept.
    m.ctx->a = 0x99;
    {
        // The limit holds for this block only; its destructor restores the old one before the
        // checks below.
        FileSizeLimit limit(4096);  // the snapshot is far longer
        EXPECT_FALSE(gb_context_write_state_json(m.ctx.get(), path.c_str()));
    }
    EXPECT_TRUE(read_bytes(path) == previous);
    EXPECT_EQ(dir.names(), std::vector<std::string>{"s.json"}) << "no stage stays behind";
}

TEST(StateJson, FailuresGiveFalseAndLeaveNoFile) {
    HandSet m({});
    TempDir dir;
    // Capturing starts after the machine is built, because machine() captures stdout itself and
    // googletest allows one capture at a time. Failures must be reported by the return value
    // alone, with nothing printed.
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    EXPECT_FALSE(gb_context_write_state_json(nullptr, (dir / "a.json").c_str()));
    EXPECT_FALSE(gb_context_write_state_json(m.ctx.get(), ""));
    EXPECT_FALSE(gb_context_write_state_json(m.ctx.get(), nullptr));
    // The parent directory does not exist, and the empty listing at the end shows that it is not
    // created either.
    EXPECT_FALSE(gb_context_write_state_json(m.ctx.get(), (dir / "missing/a.json").c_str()));
    {
        FileSizeLimit limit(4096);  // the snapshot is far longer
        EXPECT_FALSE(gb_context_write_state_json(m.ctx.get(), (dir / "short.json").c_str()));
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(dir.names().empty()) << "a failed write removes its file";
}

}  // namespace
