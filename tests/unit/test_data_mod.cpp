// Data-mod files: every refusal and its order, boundaries of offsets and
// lengths, and what the bus, OAM DMA and HDMA read once a mod is loaded;
// SHA-256 against the published test vectors.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core_internal.h"
#include "data_mod_builder.h"
#include "mods/data_mod.h"
#include "mods/sha256.h"
#include "rom_builder.h"

namespace {

namespace fs = std::filesystem;

struct ContextDeleter {
    void operator()(GBContext* c) const { gb_context_destroy(c); }
};
using ContextPtr = std::unique_ptr<GBContext, ContextDeleter>;

// High nibble first and in lowercase, as in the digest tables: 0x5A becomes 5a. The two must agree
// because the tests compare text.
std::string hex(const uint8_t* d, size_t n) {
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += digits[d[i] >> 4];
        s += digits[d[i] & 15];
    }
    return s;
}

std::string sha_hex(const std::string& text) {
    uint8_t d[32];
    rizu_sha256(reinterpret_cast<const uint8_t*>(text.data()), text.size(), d);
    return hex(d, 32);
}

// ---------------------------------------------------------------------------
// SHA-256
// ---------------------------------------------------------------------------

TEST(Sha256, PublishedVectorsAcrossBlockBoundaries) {
    struct Case {
        std::string message;
        const char* digest;
    };
    // The 56-byte message needs 56 + 1 + 8 = 65 bytes with marker and length, one more than a
    // block. The 112-byte one leaves 48 bytes in its second block, where the padding still fits. A
    // million bytes are 15625 whole blocks, so the padding gets a block of its own.
    const Case cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        // 56 bytes: the length no longer fits the first block.
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrst"
         "nopqrstu",
         "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const Case& c : cases) EXPECT_EQ(sha_hex(c.message), c.digest) << c.message.size();
    // 55 and 64 bytes: the last lengths that pad into one and into two blocks.
    EXPECT_EQ(sha_hex(std::string(55, 'a')), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318");
    // 55 + 1 + 8 = 64 bytes fill one block exactly. With 64 message bytes the second block holds
    // padding and length alone.
    EXPECT_EQ(sha_hex(std::string(64, 'a')), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb");
}

TEST(Sha256, AbsentArgumentsWriteNothing) {
    uint8_t d[32];
    // A known fill makes a write visible: null data with length 4 must leave all 32 bytes at 0xAB,
    // while null with length 0 counts as the empty message and does write.
    memset(d, 0xAB, sizeof d);
    rizu_sha256(nullptr, 4, d);
    for (uint8_t b : d) EXPECT_EQ(b, 0xAB);
    rizu_sha256(nullptr, 0, d);  // no data and no length: the empty message
    EXPECT_EQ(hex(d, 32), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    const uint8_t abc[3] = {'a', 'b', 'c'};
    rizu_sha256(abc, 3, nullptr);  // no destination: nothing happens
}

// ---------------------------------------------------------------------------
// Loading
// ---------------------------------------------------------------------------

// An MBC1 cartridge of `banks` banks with a byte pattern from 0x200 on.
std::vector<uint8_t> patterned_rom(size_t banks) {
    testrom::Header h;
    h.cart_type = 0x01;
    std::vector<uint8_t> rom = testrom::make(banks, h);
    // Multiplying by 7 makes neighbouring bytes differ, and the i >> 8 term makes banks differ at
    // the same address: 0x4100 holds 0x41, 0x4101 holds 0x46 and 0x8100 holds 0x81. A read from
    // the wrong offset or bank therefore shows. The header below 0x200 stays as built.
    for (size_t i = 0x200; i < rom.size(); ++i) rom[i] = static_cast<uint8_t>((i * 7) ^ (i >> 8));
    return rom;
}

// Inverting changes each byte for certain, so a patched read can't be mistaken for a raw one
// whatever the ROM holds. The argument is a copy; the caller's bytes stay.
std::vector<uint8_t> flipped(std::vector<uint8_t> v) {
    for (uint8_t& b : v) b ^= 0xFF;
    return v;
}

// machine owns the context and ctx is a plain view of it that start renews. rom is the test's own
// image, against which raw reads are compared, and path names the mod file that load rewrites each
// time.
class DataModFixture : public ::testing::Test {
  protected:
    ContextPtr machine;
    GBContext* ctx = nullptr;
    std::vector<uint8_t> rom;
    std::string path;

    void SetUp() override { start(4); }
    void TearDown() override { fs::remove(path); }

    // Replaces the machine, the image and the path, so a test that needs another size or model
    // calls it first, before writing a file: TearDown removes the latest path. Four banks make a
    // 64 KiB ROM, 0x0000 to 0xFFFF.
    void start(size_t banks, uint32_t model = GB_MODEL_DMG) {
        GBConfig cfg = *Quorvath_default_config();
        cfg.model = model;
        cfg.audio_enabled = 0;
        machine.reset(gb_context_create(&cfg));
        ctx = machine.get();
        rom = patterned_rom(banks);
        ASSERT_TRUE(gb_context_load_rom(ctx, rom.data(), rom.size()));
        gb_context_reset(ctx, true);
        static int n = 0;
        path = (fs::temp_directory_path() /
                ("quorvath_mod_" + std::to_string(getpid()) + "_" + std::to_string(n++) + ".gbdmod"))
                   .string();
    }
    std::vector<uint8_t> rom_bytes(uint32_t offset, size_t n) const {
        return std::vector<uint8_t>(rom.begin() + offset, rom.begin() + offset + n);
    }
    testmod::Entry patch(uint32_t offset, size_t n) const {
        return testmod::patch(rom, offset, flipped(rom_bytes(offset, n)));
    }
    GBDataModStatus load(const testmod::File& f) {
        testmod::write(path, f);
        return rizu_data_mod_load_file(ctx, path.c_str());
    }
    // A mod over bank 0 at 0x0150, so a refused load can be seen removing it.
    void load_earlier_mod() {
        testmod::File f = testmod::for_rom(rom);
        f.entries = {testmod::patch(rom, 0x0150, {0x5A})};
        ASSERT_EQ(load(f), GB_DATA_MOD_OK);
        ASSERT_EQ(gb_read8(ctx, 0x0150), 0x5A);
    }
    // Looks at the refusal from three sides: the state pointer, the entry count and a bus read at
    // 0x0150, where load_earlier_mod had put 0x5A. A refused load must also drop the mod that was
    // there before.
    void expect_no_mod() {
        EXPECT_EQ(ctx->data_mod, nullptr);
        EXPECT_EQ(rizu_data_mod_entry_count(ctx), 0u);
        EXPECT_EQ(gb_read8(ctx, 0x0150), rom[0x0150]);
    }
};

struct LoadCase {
    const char* name;
    void (*edit)(testmod::File& f, const std::vector<uint8_t>& rom);
    GBDataModStatus status;
    size_t entries;  // kept when the load succeeds
};

// gtest finds this by argument lookup and prints the case name; without it a failing parameter
// would appear as raw bytes.
void PrintTo(const LoadCase& c, std::ostream* os) { *os << c.name; }

// Every case starts from a valid file with one 4-byte patch at 0x4100.
const LoadCase kLoadCases[] = {
    {"Valid", [](testmod::File&, const std::vector<uint8_t>&) {}, GB_DATA_MOD_OK, 1},
    {"EntryEndsAtTheRomEnd",
     [](testmod::File& f, const std::vector<uint8_t>& rom) {
         // The image is 0x10000 bytes long, so three bytes from 0xFFFD end exactly at its end,
         // which is allowed.
         const uint32_t end = static_cast<uint32_t>(rom.size());
         f.entries = {testmod::patch(rom, end - 3, {1, 2, 3})};
     },
     GB_DATA_MOD_OK, 1},
    {"TouchingEntries",
     [](testmod::File& f, const std::vector<uint8_t>& rom) {
         // The first patch covers 0x4100 to 0x4103, so starting at 0x4104 touches it without
         // overlap. OverlapByOneByte starts one lower and is refused.
         f.entries.push_back(testmod::patch(rom, 0x4104, {9, 9}));
     },
     GB_DATA_MOD_OK, 2},
    {"MostEntries",
     [](testmod::File& f, const std::vector<uint8_t>& rom) {
         f.entries.clear();
         // One-byte patches two apart, from 0x200 to 0x200 + 2 * 4095 = 0x21FE: the highest count
         // accepted, in order and without overlap. TooManyEntries goes one above it.
         for (uint32_t i = 0; i < 4096; ++i) f.entries.push_back(testmod::patch(rom, 0x200 + 2 * i, {0xEE}));
     },
     GB_DATA_MOD_OK, 4096},
    {"WrongMagic", [](testmod::File& f, const std::vector<uint8_t>&) { f.magic[6] = '2'; },
     GB_DATA_MOD_INVALID_ARTIFACT, 0},
    {"WrongLastMagicByte", [](testmod::File& f, const std::vector<uint8_t>&) { f.magic[7] ^= 0x01; },
     GB_DATA_MOD_INVALID_ARTIFACT, 0},
    {"WrongMagicBeforeVersion",
     [](testmod::File& f, const std::vector<uint8_t>&) {
         // Two errors in one file show which check comes first: a wrong version gives the ABI
         // mismatch, so the magic must be tested before it.
         f.magic[0] = 'X';
         f.version = 2;
     },
     GB_DATA_MOD_INVALID_ARTIFACT, 0},
    {"VersionBeforeHeaderSize",
     [](testmod::File& f, const std::vector<uint8_t>&) {
         // The header size is wrong as well, and alone would give an invalid artifact. The ABI
         // mismatch shows that the version is judged before it.
         f.version = 2;
         f.header_size = 96;
     },
     GB_DATA_MOD_ABI_MISMATCH, 0},
    {"WrongHeaderSize", [](testmod::File& f, const std::vector<uint8_t>&) { f.header_size = 91; },
     GB_DATA_MOD_INVALID_ARTIFACT, 0},
    {"RomSizeDiffers", [](testmod::File& f, const std::vector<uint8_t>&) { f.rom_size += 0x4000; },
     GB_DATA_MOD_ROM_MISMATCH, 0},
    {"RomSizeHighWordDiffers", [](testmod::File& f, const std::vector<uint8_t>&) { f.rom_size |= 1ull << 32; },
     GB_DATA_MOD_ROM_MISMATCH, 0},
    {"MadeForARomDifferingInOneByte",
     [](testmod::File& f, const std::vector<uint8_t>& rom) {
         std::vector<uint8_t> other = rom;
         other[0x7FFF] ^= 1;
         rizu_sha256(other.data(), other.size(), f.digest);
     },
     GB_DATA_MOD_ROM_MISMATCH, 0},
    {"DigestDiffersInItsLastByte", [](testmod::File& f, const std::vector<uint8_t>&) { f.digest[31] ^= 0x80; },
     GB_DATA_MOD_ROM_MISMATCH, 0},
    {"NoEntries", [](testmod::File& f, const std::vector<uint8_t>&) { f.entries.clear(); },
     GB_DATA_MOD_INVALID_ARTIFACT, 0},
    {"TooManyEntries", [](testmod::File& f, const std::vector<uint8_t>&) { f.count = 4097; },
     GB_DATA_MOD_INVALID_ARTIFACT, 0},
    {"CountAboveTheEntriesPresent", [](testmod::File& f, const std::vector<uint8_t>&) { f.count = 2; },
     GB_DATA_MOD_INVALID_ARTIFACT, 0},
    {"HalfAHead",
     [](testmod::File& f, const std::vector<uint8_t>&) {
         f.count = 2;
         f.trailing = {0, 0, 0, 0};
     },
     GB_DATA_MOD_INVALID_ARTIFACT, 0},
    {"ZeroLength",
     [](testmod::File& f, const std::vector<uint8_t>&) {
         // Both byte lists are emptied too, so the file is consistent and the zero length is the
         // reason for the refusal.
         f.entries[0].length = 0;
         f.entries[0].source.clear();
         f.entries[0].replacement.clear();
     },
     GB_DATA_MOD_INVALID_ARTIFACT, 0},
    {"OffsetAtTheRomSize",
     [](testmod::File& f, const std::vector<uint8_t>& rom) {
         f.entries[0] = {static_cast<uint32_t>(rom.size()), 1, {0}, {0}};
     },
     GB_DATA_MOD_INVALID_ARTIFACT, 0},
    {"OneBytePastTheRomEnd",
     [](testmod::File& f, const std::vector<uint8_t>& rom) {
         const uint32_t end = static_cast<uint32_t>(rom.size());
         // Built in range first, as the helper takes the source bytes from the image, then moved
         // by one: 0xFFFE + 3 = 0x10001, one past the end.
         f.entries[0] = testmod::patch(rom, end - 3, {1, 2, 3});
         f.entries[0].offset += 1;
     },
     GB_DATA_MOD_INVALID_ARTIFACT, 0},
    {"OffsetPlusLengthWraps",
     [](testmod::File& f, const std::vector<uint8_t>&) {
         // In 32 bits 0xFFFFFFF0 + 0x20 wraps to 0x10, which would look like an end well inside
         // the ROM. The bounds check has to hold without that sum wrapping.
         f.entries[0] = {0xFFFFFFF0u, 0x20, {}, {}};
     },
     GB_DATA_MOD_INVALID_ARTIFACT, 0},
    {"HugeLengthIsRefusedBeforeAnyRead",
     [](testmod::File& f, const std::vector<uint8_t>&) {
         f.entries[0] = {1, 0xFFFFFFFFu, {}, {}};
     },
     GB_DATA_MOD_INVALID_ARTIFACT, 0},
    {"OverlapByOneByte",
     [](testmod::File& f, const std::vector<uint8_t>& rom) {
         f.entries.push_back(testmod::patch(rom, 0x4103, {9, 9}));
     },
     GB_DATA_MOD_INVALID_ARTIFACT, 0},
    {"OutOfOrder",
     [](testmod::File& f, const std::vector<uint8_t>& rom) {
         // The two ranges don't overlap, so this is refused for the order alone: offsets have to
         // rise from entry to entry.
         f.entries.push_back(testmod::patch(rom, 0x4000, {9, 9}));
     },
     GB_DATA_MOD_INVALID_ARTIFACT, 0},
    {"SourceDiffersInOneByte", [](testmod::File& f, const std::vector<uint8_t>&) { f.entries[0].source[3] ^= 0x10; },
     GB_DATA_MOD_SOURCE_MISMATCH, 0},
    {"SourceMismatchInALaterEntry",
     [](testmod::File& f, const std::vector<uint8_t>& rom) {
         // The first entry is good and the second isn't. The check for no mod afterwards shows
         // that a load applies all entries or none.
         f.entries.push_back(testmod::patch(rom, 0x4200, {9, 9}));
         f.entries[1].source[0] ^= 1;
     },
     GB_DATA_MOD_SOURCE_MISMATCH, 0},
    {"ReplacementCutShort", [](testmod::File& f, const std::vector<uint8_t>&) { f.entries[0].replacement.pop_back(); },
     GB_DATA_MOD_INVALID_ARTIFACT, 0},
    {"OneByteAfterTheLastEntry", [](testmod::File& f, const std::vector<uint8_t>&) { f.trailing = {0}; },
     GB_DATA_MOD_INVALID_ARTIFACT, 0},
};

class DataModLoads : public DataModFixture, public ::testing::WithParamInterface<LoadCase> {};

TEST_P(DataModLoads, AcceptOrRefuseWithTheirCode) {
    const LoadCase& c = GetParam();
    // Loaded before each case so that both outcomes can be seen: a refusal has to remove this mod
    // and a success has to replace it.
    load_earlier_mod();
    testmod::File f = testmod::for_rom(rom);
    f.entries = {patch(0x4100, 4)};
    c.edit(f, rom);
    const GBDataModStatus status = load(f);
    ASSERT_EQ(status, c.status) << rizu_data_mod_status_string(status);
    if (c.status != GB_DATA_MOD_OK) {
        expect_no_mod();
        return;
    }
    EXPECT_EQ(rizu_data_mod_entry_count(ctx), c.entries);
    EXPECT_EQ(gb_read8(ctx, 0x0150), rom[0x0150]);  // the earlier mod was replaced
    for (const testmod::Entry& e : f.entries)
        for (uint32_t i = 0; i < e.length; ++i)
            ASSERT_EQ(rizu_data_mod_read_rom(ctx, e.offset + i, false), e.replacement[i]) << e.offset + i;
}

INSTANTIATE_TEST_SUITE_P(Files, DataModLoads, ::testing::ValuesIn(kLoadCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DataModFixture, ShortFileIsRefused) {
    load_earlier_mod();
    std::vector<uint8_t> bytes = testmod::bytes(testmod::for_rom(rom));
    bytes.resize(91);
    testmod::write(path, bytes);
    EXPECT_EQ(rizu_data_mod_load_file(ctx, path.c_str()), GB_DATA_MOD_INVALID_ARTIFACT);
    expect_no_mod();
}

TEST_F(DataModFixture, ArgumentsAndMissingFiles) {
    EXPECT_EQ(rizu_data_mod_load_file(nullptr, path.c_str()), GB_DATA_MOD_INVALID_ARGUMENT);
    // The cast gives both elements the type const char*, without which the list's type couldn't be
    // deduced. The earlier mod is loaded anew each round, as the round before removed it.
    for (const char* bad : {static_cast<const char*>(nullptr), ""}) {
        load_earlier_mod();
        EXPECT_EQ(rizu_data_mod_load_file(ctx, bad), GB_DATA_MOD_INVALID_ARGUMENT);
        expect_no_mod();
    }
    load_earlier_mod();
    EXPECT_EQ(rizu_data_mod_load_file(ctx, (path + ".missing").c_str()), GB_DATA_MOD_IO_ERROR);
    expect_no_mod();

    // A machine without a ROM has nothing to verify against.
    ContextPtr bare(gb_context_create(Quorvath_default_config()));
    testmod::write(path, testmod::for_rom(rom));
    EXPECT_EQ(rizu_data_mod_load_file(bare.get(), path.c_str()), GB_DATA_MOD_INVALID_ARGUMENT);
    EXPECT_EQ(rizu_data_mod_read_rom(bare.get(), 0, false), 0xFF);
    EXPECT_EQ(rizu_data_mod_entry_count(nullptr), 0u);
    EXPECT_EQ(rizu_data_mod_read_rom(nullptr, 0, false), 0xFF);
    rizu_data_mod_unload(nullptr);
    destroy_state(nullptr);
}

TEST_F(DataModFixture, TotalLengthIsBoundedAtOneMebibyte) {
    start(80);  // 1.25 MiB
    // Two halves of 0x80000 bytes add up to exactly 1 MiB and pass. The ROM is larger, so the
    // extra byte at 0x100000 is within the image and the refusal comes from the total.
    constexpr uint32_t kHalf = 0x80000;
    testmod::File f = testmod::for_rom(rom);
    f.entries = {patch(0, kHalf), patch(kHalf, kHalf)};
    EXPECT_EQ(load(f), GB_DATA_MOD_OK);
    EXPECT_EQ(gb_read8(ctx, 0x0150), static_cast<uint8_t>(~rom[0x0150]));
    f.entries.push_back(patch(2 * kHalf, 1));
    EXPECT_EQ(load(f), GB_DATA_MOD_INVALID_ARTIFACT);
    expect_no_mod();
}

TEST_F(DataModFixture, KeepsTheIdentifier) {
    testmod::File f = testmod::for_rom(rom);
    for (int i = 0; i < 32; ++i) f.identifier[i] = static_cast<uint8_t>(0xA0 + i);
    f.entries = {patch(0x4100, 1)};
    ASSERT_EQ(load(f), GB_DATA_MOD_OK);
    EXPECT_EQ(0, memcmp(ctx->data_mod->identifier, f.identifier, 32));
}

TEST(DataModStatus, EveryCodeHasItsText) {
    const char* texts[] = {"ok",           "invalid argument",     "I/O error",    "invalid artifact", "ABI mismatch",
                           "ROM mismatch", "source byte mismatch", "out of memory"};
    // The loop runs over numbers, so it fixes the order of the status values as well as their
    // texts. 8 and -1 lie just outside and get the fallback.
    for (int code = 0; code < 8; ++code) EXPECT_STREQ(rizu_data_mod_status_string(code), texts[code]);
    EXPECT_STREQ(rizu_data_mod_status_string(8), "unknown");
    EXPECT_STREQ(rizu_data_mod_status_string(-1), "unknown");
}

// ---------------------------------------------------------------------------
// Reads with a mod loaded
// ---------------------------------------------------------------------------

TEST_F(DataModFixture, LookupAtPatchEdgesAndTheRomEnd) {
    testmod::File f = testmod::for_rom(rom);
    f.entries = {patch(0x0150, 2), patch(0x4100, 4), patch(0x8100, 3)};
    ASSERT_EQ(load(f), GB_DATA_MOD_OK);
    struct Probe {
        uint64_t offset;
        bool patched;
    };
    // The probes sit on the first and last byte of each patch and next to them, where an
    // off-by-one in the lookup would show. Offsets count from the start of the image and are not
    // bus addresses.
    const Probe probes[] = {{0x014F, false}, {0x0150, true}, {0x0151, true},  {0x0152, false},
                            {0x40FF, false}, {0x4100, true}, {0x4103, true},  {0x4104, false},
                            {0x8100, true},  {0x8102, true}, {0x8103, false}, {rom.size() - 1, false}};
    for (const Probe& p : probes) {
        const uint8_t raw = rom[p.offset];
        EXPECT_EQ(rizu_data_mod_read_rom(ctx, p.offset, false), p.patched ? static_cast<uint8_t>(~raw) : raw)
            << std::hex << p.offset;
        EXPECT_EQ(rizu_data_mod_read_rom(ctx, p.offset, true), raw) << std::hex << p.offset;
    }
    EXPECT_EQ(rizu_data_mod_read_rom(ctx, rom.size(), false), 0xFF);
    EXPECT_EQ(rizu_data_mod_read_rom(ctx, rom.size(), true), 0xFF);
    EXPECT_EQ(ctx->rom[0x4100], rom[0x4100]);  // the image itself is untouched
}

TEST_F(DataModFixture, BusReadsFollowTheMappedBank) {
    testmod::File f = testmod::for_rom(rom);
    f.entries = {patch(0x0150, 1), patch(0x4100, 1), patch(0x8100, 1)};
    ASSERT_EQ(load(f), GB_DATA_MOD_OK);
    EXPECT_EQ(gb_read8(ctx, 0x0150), static_cast<uint8_t>(~rom[0x0150]));
    EXPECT_EQ(gb_read8(ctx, 0x4100), static_cast<uint8_t>(~rom[0x4100]));  // bank 1
    EXPECT_EQ(gb_read8(ctx, 0x2150), rom[0x2150]);
    // Bank 2 puts ROM offset 2 * 0x4000 + 0x100 = 0x8100 behind bus address 0x4100, which is
    // patched; bank 3 puts 0xC100 there, which isn't. The 16-bit read below then straddles an
    // edge: raw low byte from 0x014F, replaced high byte from 0x0150.
    gb_write8(ctx, 0x2000, 2);
    EXPECT_EQ(gb_read8(ctx, 0x4100), static_cast<uint8_t>(~rom[0x8100]));
    gb_write8(ctx, 0x2000, 3);
    EXPECT_EQ(gb_read8(ctx, 0x4100), rom[0xC100]);
    // Echo and 16-bit reads go through the same bus.
    EXPECT_EQ(gb_read16(ctx, 0x014F), rom[0x014F] | (static_cast<uint8_t>(~rom[0x0150]) << 8));
}

TEST_F(DataModFixture, OamDmaCopiesReplacementBytes) {
    testmod::File f = testmod::for_rom(rom);
    f.entries = {patch(0x4100, 4)};
    ASSERT_EQ(load(f), GB_DATA_MOD_OK);
    // Page 0x41 means a source from 0x4100 on. The 160 bytes take 640 clocks at four each, so 700
    // leaves room for the start delay and the copy is complete. Byte 4 is the first past the
    // patch.
    gb_dma_request(ctx, 0x41);
    gb_dma_tick(ctx, 700);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(ctx->oam[i], static_cast<uint8_t>(~rom[0x4100 + i])) << i;
    EXPECT_EQ(ctx->oam[4], rom[0x4104]);
}

TEST_F(DataModFixture, HdmaCopiesReplacementBytes) {
    start(4, GB_MODEL_CGB);
    testmod::File f = testmod::for_rom(rom);
    f.entries = {patch(0x4108, 4)};
    ASSERT_EQ(load(f), GB_DATA_MOD_OK);
    gb_hdma_write_register(ctx, 0xFF51, 0x41);
    gb_hdma_write_register(ctx, 0xFF52, 0x00);
    gb_hdma_write_register(ctx, 0xFF53, 0x00);
    gb_hdma_write_register(ctx, 0xFF54, 0x00);
    // With bit 7 clear this is a general-purpose transfer of (0 + 1) * 16 = 16 bytes, done at
    // once, from 0x4100 to the start of VRAM. The patch at 0x4108 lands in bytes 8 to 11, with raw
    // bytes on both sides.
    gb_hdma_start(ctx, 0x00);
    for (int i = 0; i < 16; ++i) {
        const bool patched = i >= 8 && i < 12;
        const uint8_t raw = rom[0x4100 + i];
        EXPECT_EQ(ctx->vram[i], patched ? static_cast<uint8_t>(~raw) : raw) << i;
    }
}

TEST_F(DataModFixture, UnloadAndRomLoadRestoreRawReads) {
    testmod::File f = testmod::for_rom(rom);
    f.entries = {patch(0x4100, 2)};
    ASSERT_EQ(load(f), GB_DATA_MOD_OK);
    // Makes sure the patch was in effect; otherwise the raw reads after unloading would prove
    // nothing.
    EXPECT_NE(gb_read8(ctx, 0x4100), rom[0x4100]);
    rizu_data_mod_unload(ctx);
    EXPECT_EQ(ctx->data_mod, nullptr);
    EXPECT_EQ(gb_read8(ctx, 0x4100), rom[0x4100]);
    EXPECT_EQ(gb_direct_read_dma_source(ctx, 0x4101), rom[0x4101]);

    ASSERT_EQ(load(f), GB_DATA_MOD_OK);
    ASSERT_TRUE(gb_context_load_rom(ctx, rom.data(), rom.size()));
    EXPECT_EQ(ctx->data_mod, nullptr);
    EXPECT_EQ(gb_read8(ctx, 0x4100), rom[0x4100]);
    // Loaded again at the end, the mod is freed with the machine.
    ASSERT_EQ(load(f), GB_DATA_MOD_OK);
}

TEST_F(DataModFixture, ResetKeepsTheMod) {
    testmod::File f = testmod::for_rom(rom);
    f.entries = {patch(0x4100, 1)};
    ASSERT_EQ(load(f), GB_DATA_MOD_OK);
    // Unlike a ROM load, which drops the mod even for the same image, a reset leaves it in place,
    // so no second load follows here.
    gb_context_reset(ctx, true);
    EXPECT_EQ(gb_read8(ctx, 0x4100), static_cast<uint8_t>(~rom[0x4100]));
}

}  // namespace
