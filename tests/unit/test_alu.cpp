// Untimed instruction routines: every operand and every incoming flag state
// against flag rules restated here with plain wide-integer arithmetic.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "cpu_ops.h"

namespace {

// Runs each routine on a prepared context and compares the result and flags with a second,
// independent statement of the rule. Cpu::load sets all watched registers before a call, flags_of
// reads the flags back, and untouched_others shows whether the routine wrote where it should not.
// The models work in plain int, where a carry or borrow beyond the register width stays visible.
// Tables pair routines with models, and the accumulator rotates borrow the models of the CB table.
// A few worked examples at the end do not depend on the models.
struct Flags {
    int z, n, h, c;
    // Compares all four flags; C++20 derives the != used by the tests from it.
    bool operator==(const Flags&) const = default;
};

// Counts through all 16 flag states: 5 is binary 0101, so N and C are set. The order is that of
// the high nibble of F, which the pack test relies on.
Flags flags_from(unsigned bits) {  // bits 3..0 = Z N H C
    return {int((bits >> 3) & 1), int((bits >> 2) & 1), int((bits >> 1) & 1), int(bits & 1)};
}

// Takes the flags as stored, without reducing them to 0 or 1.
Flags flags_of(const GBContext& c) { return {c.f_z, c.f_n, c.f_h, c.f_c}; }

// Lives beside Flags so that GoogleTest finds it when it prints a failed comparison.
std::ostream& operator<<(std::ostream& os, const Flags& f) {
    return os << "Z" << f.z << " N" << f.n << " H" << f.h << " C" << f.c;
}

// A context whose registers hold marker values, so stray writes show up.
struct Cpu {
    // The owner must be declared before the reference below, because members are initialised in
    // declaration order.
    std::unique_ptr<GBContext> owner = std::make_unique<GBContext>();
    GBContext& c = *owner;

    // Needed before every call, since the previous routine has left its own result and flags
    // behind.
    void load(uint8_t a, Flags in) {
        c.a = a;
        // The routines keep their flags in separate fields, so this marker must still be there
        // after any of them but the packing one.
        c.f = 0x5A;  // rebuilt by gb_pack_flags only
        c.bc = 0x1122;
        c.de = 0x3344;
        c.hl = 0x5566;
        c.f_z = uint8_t(in.z);
        c.f_n = uint8_t(in.n);
        c.f_h = uint8_t(in.h);
        c.f_c = uint8_t(in.c);
    }
    // A is left to the caller because many routines change it. HL can be given, since ADD HL,rr is
    // meant to change it.
    bool untouched_others(uint16_t hl = 0x5566) const {
        return c.f == 0x5A && c.bc == 0x1122 && c.de == 0x3344 && c.hl == hl;
    }
};

struct Outcome {
    int value;  // new A, or the routine's result
    Flags flags;
};

// ---------------------------------------------------------------------------
// ADD ADC SUB SBC AND OR XOR CP
// ---------------------------------------------------------------------------
struct BinaryCase {
    const char* name;
    void (*op)(GBContext*, uint8_t);
    // The incoming flags go to every model, even those that ignore them, so one loop can serve the
    // whole table.
    Outcome (*model)(int a, int v, Flags in);
};

const BinaryCase kBinary[] = {
    {"add8", gb_add8,
     [](int a, int v, Flags) {
         // With 0x3A + 0xC6 the low digits give 10 + 6 = 16, so H is set; the full sum is 256, so
         // A becomes 0 with Z and C set.
         int s = a + v;
         return Outcome{s & 0xFF, {(s & 0xFF) == 0, 0, (a % 16) + (v % 16) > 15, s > 255}};
     }},
    {"adc8", gb_adc8,
     [](int a, int v, Flags in) {
         // The carry counts in both sums: 0x0F + 0x00 + 1 sets H although the low digits alone
         // reach only 15.
         int s = a + v + in.c;
         return Outcome{s & 0xFF, {(s & 0xFF) == 0, 0, (a % 16) + (v % 16) + in.c > 15, s > 255}};
     }},
    {"sub8", gb_sub8,
     [](int a, int v, Flags) {
         int d = a - v;
         return Outcome{(d + 256) % 256, {d == 0, 1, (a % 16) < (v % 16), d < 0}};
     }},
    {"sbc8", gb_sbc8,
     [](int a, int v, Flags in) {
         // Z has to come from the wrapped value: 0 - 0xFF - 1 is -256, which wraps to 0 and sets Z
         // together with C. In sub8 the difference never reaches -256, so testing d itself is
         // enough there.
         int d = a - v - in.c;
         return Outcome{(d + 512) % 256, {(d + 512) % 256 == 0, 1, (a % 16) < (v % 16) + in.c, d < 0}};
     }},
    {"and8", gb_and8, [](int a, int v, Flags) { return Outcome{a & v, {(a & v) == 0, 0, 1, 0}}; }},
    {"or8", gb_or8, [](int a, int v, Flags) { return Outcome{a | v, {(a | v) == 0, 0, 0, 0}}; }},
    {"xor8", gb_xor8, [](int a, int v, Flags) { return Outcome{a ^ v, {a == v, 0, 0, 0}}; }},
    {"cp8", gb_cp8, [](int a, int v, Flags) { return Outcome{a, {a == v, 1, (a % 16) < (v % 16), a < v}}; }},
};

// Covers 8 routines x 65536 operand pairs x 16 flag states, over eight million calls.
TEST(AluFlags, BinaryOperationsOverAllOperandsAndFlags) {
    Cpu cpu;
    for (const BinaryCase& k : kBinary) {
        SCOPED_TRACE(k.name);
        for (int a = 0; a < 256; ++a) {
            for (int v = 0; v < 256; ++v) {
                for (unsigned bits = 0; bits < 16; ++bits) {
                    Flags in = flags_from(bits);
                    cpu.load(uint8_t(a), in);
                    k.op(&cpu.c, uint8_t(v));
                    Outcome want = k.model(a, v, in);
                    // A plain test keeps the passing path cheap, and FAIL leaves the whole test at
                    // the first mismatch instead of reporting thousands.
                    if (cpu.c.a != want.value || flags_of(cpu.c) != want.flags || !cpu.untouched_others()) {
                        FAIL() << "A=" << a << " v=" << v << " in " << in << ": got A=" << int(cpu.c.a) << " "
                               << flags_of(cpu.c) << ", want A=" << want.value << " " << want.flags;
                    }
                }
            }
        }
    }
}

// ---------------------------------------------------------------------------
// INC DEC and the CB rotates and shifts (result returned, A untouched)
// ---------------------------------------------------------------------------
struct UnaryCase {
    // These routines return their result instead of storing it, so the test also demands that A
    // stays as loaded.
    const char* name;
    uint8_t (*op)(GBContext*, uint8_t);
    Outcome (*model)(int v, Flags in);
};

// Rotates written through a 16-bit window: the byte doubled (v * 0x101) or
// widened with the carry, then the wanted eight bits cut out of it.
const UnaryCase kUnary[] = {
    {"inc8", gb_inc8,
     [](int v, Flags in) {
         int r = (v + 1) % 256;
         // H marks a low digit that was 15 and rolled over; C passes through unchanged, unlike in
         // an addition of 1.
         return Outcome{r, {r == 0, 0, v % 16 == 15, in.c}};
     }},
    {"dec8", gb_dec8,
     [](int v, Flags in) {
         // Adding 255 is subtracting 1 modulo 256 without going negative: 0 becomes 255.
         int r = (v + 255) % 256;
         return Outcome{r, {r == 0, 1, v % 16 == 0, in.c}};
     }},
    {"rlc", gb_rlc,
     [](int v, Flags) {
         // 0x80 doubled is 0x8080; shifted right by 7 that is 0x101, cut to 0x01, with the old top
         // bit in C.
         int r = ((v * 0x101) >> 7) & 0xFF;
         return Outcome{r, {r == 0, 0, 0, v >= 128}};
     }},
    {"rrc", gb_rrc,
     [](int v, Flags) {
         // 0x01 doubled is 0x0101; shifted right by 1 it gives 0x80, with the old low bit in C.
         int r = ((v * 0x101) >> 1) & 0xFF;
         return Outcome{r, {r == 0, 0, 0, v % 2}};
     }},
    {"rl", gb_rl,
     [](int v, Flags in) {
         // A nine-bit value: the old carry enters at the bottom and bit 8 is the new carry.
         int w = v * 2 + in.c;
         return Outcome{w % 256, {w % 256 == 0, 0, 0, w / 256}};
     }},
    {"rr", gb_rr,
     [](int v, Flags in) {
         // The old carry stands above the byte as bit 8, so with carry 1 and v 1 the window is
         // 257: the result is 0x80 and C is 1.
         int w = in.c * 256 + v;
         return Outcome{w / 2, {w / 2 == 0, 0, 0, w % 2}};
     }},
    {"sla", gb_sla,
     [](int v, Flags) {
         int w = v * 2;
         return Outcome{w % 256, {w % 256 == 0, 0, 0, w / 256}};
     }},
    {"sra", gb_sra,
     [](int v, Flags) {
         int s = v >= 128 ? v - 256 : v;  // as a signed byte
         // Taking off the low bit first makes the division exact, because C++ rounds toward zero.
         // 0x81 is -127, then -128 / 2 = -64, which is 0xC0; -127 / 2 would give -63, or 0xC1.
         int r = ((s - (s & 1)) / 2 + 256) % 256;
         return Outcome{r, {r == 0, 0, 0, v % 2}};
     }},
    {"swap", gb_swap,
     [](int v, Flags) {
         // 0x12 doubled is 0x1212; shifted right by 4 and cut to a byte it is 0x21.
         int r = ((v * 0x101) >> 4) & 0xFF;
         return Outcome{r, {r == 0, 0, 0, 0}};
     }},
    {"srl", gb_srl, [](int v, Flags) { return Outcome{v / 2, {v / 2 == 0, 0, 0, v % 2}}; }},
};

TEST(AluFlags, UnaryOperationsOverAllOperandsAndFlags) {
    Cpu cpu;
    for (const UnaryCase& k : kUnary) {
        SCOPED_TRACE(k.name);
        for (int v = 0; v < 256; ++v) {
            for (unsigned bits = 0; bits < 16; ++bits) {
                Flags in = flags_from(bits);
                cpu.load(0xA5, in);
                int got = k.op(&cpu.c, uint8_t(v));
                Outcome want = k.model(v, in);
                if (got != want.value || flags_of(cpu.c) != want.flags || cpu.c.a != 0xA5 || !cpu.untouched_others()) {
                    FAIL() << "v=" << v << " in " << in << ": got " << got << " " << flags_of(cpu.c) << ", want "
                           << want.value << " " << want.flags;
                }
            }
        }
    }
}

// The accumulator rotates behave like their CB forms except that Z is always 0.
struct AccumulatorCase {
    const char* name;
    void (*op)(GBContext*);
    // Must equal a name in kUnary, whose model then serves this routine too.
    const char* cb_form;
};

const AccumulatorCase kAccumulator[] = {
    {"rlca", gb_rlca, "rlc"},
    {"rrca", gb_rrca, "rrc"},
    {"rla", gb_rla, "rl"},
    {"rra", gb_rra, "rr"},
};

TEST(AluFlags, AccumulatorRotatesAlwaysClearZ) {
    Cpu cpu;
    for (const AccumulatorCase& k : kAccumulator) {
        SCOPED_TRACE(k.name);
        const UnaryCase* cb = nullptr;
        for (const UnaryCase& u : kUnary)
            if (std::string(u.name) == k.cb_form) cb = &u;
        // Stops before the null pointer is used if a cb_form matches no row.
        ASSERT_NE(cb, nullptr);
        for (int a = 0; a < 256; ++a) {
            for (unsigned bits = 0; bits < 16; ++bits) {
                Flags in = flags_from(bits);
                cpu.load(uint8_t(a), in);
                k.op(&cpu.c);
                Outcome want = cb->model(a, in);
                want.flags.z = 0;
                if (cpu.c.a != want.value || flags_of(cpu.c) != want.flags || !cpu.untouched_others()) {
                    FAIL() << "A=" << a << " in " << in << ": got A=" << int(cpu.c.a) << " " << flags_of(cpu.c)
                           << ", want A=" << want.value << " " << want.flags;
                }
            }
        }
    }
}

TEST(AluFlags, BitTestOverAllBitsOperandsAndFlags) {
    Cpu cpu;
    for (int n = 0; n < 8; ++n) {
        for (int v = 0; v < 256; ++v) {
            for (unsigned bits = 0; bits < 16; ++bits) {
                Flags in = flags_from(bits);
                cpu.load(0xA5, in);
                gb_bit(&cpu.c, uint8_t(n), uint8_t(v));
                // Dividing by 2^n brings bit n to the lowest place, and Z is set when that bit is
                // 0. For n = 7 and v = 0x80 the quotient is 1, so Z is clear; C passes through.
                Flags want{(v / (1 << n)) % 2 == 0, 0, 1, in.c};
                if (flags_of(cpu.c) != want || cpu.c.a != 0xA5 || !cpu.untouched_others()) {
                    FAIL() << "BIT " << n << "," << v << " in " << in << ": got " << flags_of(cpu.c) << ", want "
                           << want;
                }
            }
        }
    }
}

// ---------------------------------------------------------------------------
// DAA
// ---------------------------------------------------------------------------

// The correction as usually stated: after an addition add 6 for a low digit
// above 9 (or a half carry) and 0x60 for a value above 0x99 (or a carry);
// after a subtraction take away what H and C say.
Outcome daa_model(int a, Flags in) {
    int carry = in.c;
    int r;
    // After a subtraction the digits of A are not looked at and the carry stays as it came.
    if (in.n) {
        r = a - (in.h ? 6 : 0) - (in.c ? 0x60 : 0);
    } else {
        int corr = 0;
        // 0x45 + 0x38 leaves 0x7D: the low digit 13 is above 9, so 6 is added and 0x83 results.
        if (in.h || a % 16 > 9) corr += 6;
        // Tests the original value, not one already raised by 6. 0x9A meets both conditions, so
        // 0x66 is added, giving 0x100: A is 0 and the carry is set.
        if (in.c || a > 0x99) {
            corr += 0x60;
            carry = 1;
        }
        r = a + corr;
    }
    // The remainder of a negative number is negative in C++, hence the second step: 0 - 6 - 0x60 =
    // -102 becomes 154.
    r = ((r % 256) + 256) % 256;
    return {r, {r == 0, in.n, 0, carry}};
}

// Includes flag and value combinations that no addition or subtraction of BCD bytes leaves behind.
TEST(AluFlags, DaaOverAllValuesAndFlags) {
    Cpu cpu;
    for (int a = 0; a < 256; ++a) {
        for (unsigned bits = 0; bits < 16; ++bits) {
            Flags in = flags_from(bits);
            cpu.load(uint8_t(a), in);
            gb_daa(&cpu.c);
            Outcome want = daa_model(a, in);
            if (cpu.c.a != want.value || flags_of(cpu.c) != want.flags || !cpu.untouched_others()) {
                FAIL() << "A=" << a << " in " << in << ": got A=" << int(cpu.c.a) << " " << flags_of(cpu.c)
                       << ", want A=" << want.value << " " << want.flags;
            }
        }
    }
}

// What DAA is for: binary add/subtract of two BCD bytes, then DAA, gives the
// BCD result and the decimal carry or borrow.
TEST(AluFlags, DaaAfterBcdArithmeticGivesDecimalResult) {
    // Valid for 0 to 99 only: 47 becomes 4 * 16 + 7, which is 0x47.
    auto bcd = [](int x) { return uint8_t((x / 10) * 16 + x % 10); };
    struct Op {
        const char* name;
        void (*op)(GBContext*, uint8_t);
        bool with_carry;
        bool subtract;
    };
    const Op ops[] = {{"add8", gb_add8, false, false},
                      {"adc8", gb_adc8, true, false},
                      {"sub8", gb_sub8, false, true},
                      {"sbc8", gb_sbc8, true, true}};
    Cpu cpu;
    for (const Op& o : ops) {
        SCOPED_TRACE(o.name);
        for (int x = 0; x < 100; ++x) {
            for (int y = 0; y < 100; ++y) {
                for (int cin = 0; cin < 2; ++cin) {
                    cpu.load(bcd(x), {0, 0, 0, cin});
                    o.op(&cpu.c, bcd(y));
                    gb_daa(&cpu.c);
                    // The carry is loaded for all four routines, but counts in the expected result
                    // only for the two that take it in.
                    int used = o.with_carry ? cin : 0;
                    int exact = o.subtract ? x - y - used : x + y + used;
                    // Wraps to two decimal digits: 0 - 1 gives 99 with a borrow, and 99 + 99 + 1 =
                    // 199 gives 99 with a carry.
                    int want = ((exact % 100) + 100) % 100;
                    int want_c = o.subtract ? exact < 0 : exact >= 100;
                    // N and H are not compared here; the test over all values and flags covers
                    // them.
                    if (cpu.c.a != bcd(want) || cpu.c.f_c != want_c || cpu.c.f_z != (want == 0)) {
                        FAIL() << x << (o.subtract ? " - " : " + ") << y << " carry " << cin << ": got A="
                               << std::hex << int(cpu.c.a) << " C" << int(cpu.c.f_c);
                    }
                }
            }
        }
    }
}

// ---------------------------------------------------------------------------
// ADD HL,rr
// ---------------------------------------------------------------------------
TEST(AluFlags, Add16OverAllHlValues) {
    // Every pair of 16-bit values would be too many, so these 24 sit mostly around carry
    // boundaries, with some mixed bit patterns added.
    const uint16_t operands[] = {0x0000, 0x0001, 0x000F, 0x0010, 0x00FF, 0x0100, 0x07FF, 0x0800, 0x0FFF,
                                 0x1000, 0x1234, 0x7FFF, 0x8000, 0x8001, 0xF000, 0xF001, 0xFFFE, 0xFFFF,
                                 0xABCD, 0x5E5E, 0x0F0F, 0xF0F0, 0x3C3C, 0xC3C3};
    Cpu cpu;
    for (uint16_t v : operands) {
        for (int hl = 0; hl < 0x10000; ++hl) {
            // No flags, all flags, Z alone, and all but Z: enough to show that Z is kept while N,
            // H and C are overwritten.
            for (unsigned bits : {0u, 15u, 8u, 7u}) {
                Flags in = flags_from(bits);
                cpu.load(0xA5, in);
                // Must follow load, which puts its own marker in HL.
                cpu.c.hl = uint16_t(hl);
                gb_add16(&cpu.c, v);
                int s = hl + v;
                // H is the carry out of bit 11, not bit 3: 0x0FFF + 1 gives 4096 in the low twelve
                // bits and sets it.
                Flags want{in.z, 0, (hl % 4096) + (v % 4096) > 4095, s > 0xFFFF};
                if (cpu.c.hl != s % 0x10000 || flags_of(cpu.c) != want || cpu.c.a != 0xA5 ||
                    !cpu.untouched_others(uint16_t(s))) {
                    FAIL() << "HL=" << hl << " v=" << v << " in " << in << ": got HL=" << cpu.c.hl << " "
                           << flags_of(cpu.c) << ", want " << want;
                }
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Known values, checked by hand rather than through the models above.
// ---------------------------------------------------------------------------
struct Example {
    const char* what;
    uint8_t a;
    uint16_t hl;
    Flags in;
    // Gives all routines one signature: those that return nothing are wrapped so that A is
    // returned after the call.
    uint8_t (*run)(GBContext*);  // yields the routine's result (or A)
    int want_value;
    uint16_t want_hl;
    Flags want;
};

// Incoming flags are often the reverse of the wanted ones, as in the CP row with Z and C in, N and
// H out, so a flag left unwritten shows. The last row gives 0x0C, which is not BCD, because a
// subtraction is corrected by its flags alone.
const Example kExamples[] = {
    {"ADD 0x3A+0xC6", 0x3A, 0, {0, 1, 0, 0}, [](GBContext* c) { gb_add8(c, 0xC6); return c->a; }, 0x00, 0, {1, 0, 1, 1}},
    {"SBC 0-0-1", 0x00, 0, {0, 0, 0, 1}, [](GBContext* c) { gb_sbc8(c, 0x00); return c->a; }, 0xFF, 0, {0, 1, 1, 1}},
    {"CP 0x10,0x01", 0x10, 0, {1, 0, 0, 1}, [](GBContext* c) { gb_cp8(c, 0x01); return c->a; }, 0x10, 0, {0, 1, 1, 0}},
    {"INC 0xFF keeps C", 0, 0, {0, 1, 0, 1}, [](GBContext* c) { return gb_inc8(c, 0xFF); }, 0x00, 0, {1, 0, 1, 1}},
    {"DEC 0x10", 0, 0, {1, 0, 0, 0}, [](GBContext* c) { return gb_dec8(c, 0x10); }, 0x0F, 0, {0, 1, 1, 0}},
    {"ADD HL 0x0FFF+1", 0, 0x0FFF, {1, 1, 0, 1}, [](GBContext* c) { gb_add16(c, 1); return c->a; }, 0, 0x1000, {1, 0, 1, 0}},
    {"RLA 0x80", 0x80, 0, {1, 0, 0, 0}, [](GBContext* c) { gb_rla(c); return c->a; }, 0x00, 0, {0, 0, 0, 1}},
    {"SRA 0x81", 0, 0, {1, 1, 1, 0}, [](GBContext* c) { return gb_sra(c, 0x81); }, 0xC0, 0, {0, 0, 0, 1}},
    {"SRL 0x01", 0, 0, {0, 0, 0, 0}, [](GBContext* c) { return gb_srl(c, 0x01); }, 0x00, 0, {1, 0, 0, 1}},
    {"DAA 0x45+0x38", 0x7D, 0, {0, 0, 0, 0}, [](GBContext* c) { gb_daa(c); return c->a; }, 0x83, 0, {0, 0, 0, 0}},
    {"DAA 0x9A", 0x9A, 0, {0, 0, 0, 0}, [](GBContext* c) { gb_daa(c); return c->a; }, 0x00, 0, {1, 0, 0, 1}},
    {"DAA after SUB", 0x12, 0, {0, 1, 1, 0}, [](GBContext* c) { gb_daa(c); return c->a; }, 0x0C, 0, {0, 1, 0, 0}},
};

TEST(AluFlags, KnownValues) {
    Cpu cpu;
    for (const Example& e : kExamples) {
        SCOPED_TRACE(e.what);
        cpu.load(e.a, e.in);
        cpu.c.hl = e.hl;
        int got = e.run(&cpu.c);
        // EXPECT rather than ASSERT, so one wrong example does not hide the others.
        EXPECT_EQ(got, e.want_value);
        EXPECT_EQ(cpu.c.hl, e.want_hl);
        EXPECT_EQ(flags_of(cpu.c), e.want);
    }
}

// The one routine that writes F: it rebuilds it whole, whatever F held.
TEST(AluFlags, PackFlagsRebuildsFWithZnhcInHighNibble) {
    Cpu cpu;
    for (unsigned bits = 0; bits < 16; ++bits) {
        cpu.load(0x12, flags_from(bits));
        // The state number shifted into the high nibble is F itself: 5 gives 0x50, which also
        // shows that the low bits of the old 0x5A are gone.
        EXPECT_EQ(gb_pack_flags(&cpu.c), bits << 4) << bits;
        EXPECT_EQ(cpu.c.f, bits << 4) << bits;
        EXPECT_EQ(cpu.c.a, 0x12);
        // Packing only reads the separate flags, so they must still hold the loaded state.
        EXPECT_EQ(flags_of(cpu.c), flags_from(bits));
    }
}

}  // namespace
