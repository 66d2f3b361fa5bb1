// A strict JSON checker (RFC 8259): one value with optional white space
// around it, strings of valid UTF-8 with only the standard escapes and no
// raw control characters. Gives the offset of the first fault, or
// std::string::npos for a valid text.
#pragma once

#include <cstdint>
#include <string>

namespace jsoncheck {

// Parses by recursive descent and builds nothing: the only outcome is how far at_ got. Each
// grammar method consumes what it accepts and returns false where it cannot go on, leaving at_
// there for fault() to report. value() picks a method by the next byte, and sequence() calls back
// into value() for nested arrays and objects. Position and depth are never reset, so a checker
// serves for one call of fault().
class Checker {
  public:
    explicit Checker(const std::string& text) : t_(text) {}

    // Only white space may follow the value: "1 2" gives 2, the offset of the second number. An
    // empty text gives 0.
    size_t fault() {
        space();
        if (!value()) return at_;
        space();
        return at_ == t_.size() ? std::string::npos : at_;
    }

  private:
    // Held by reference, so the text must outlive the checker; first_fault creates and uses the
    // checker within one expression.
    const std::string& t_;
    size_t at_ = 0;
    int depth_ = 0;

    // The cast keeps bytes from 0x80 up positive; as a signed char, 0xFF would look like the -1
    // that marks the end. A zero byte inside the text is an ordinary byte.
    int peek() const { return at_ < t_.size() ? static_cast<unsigned char>(t_[at_]) : -1; }
    bool eat(char c) {
        if (peek() != static_cast<unsigned char>(c)) return false;
        ++at_;
        return true;
    }
    void space() {
        while (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r') ++at_;
    }
    // Letters that match stay consumed, so "nul1" is reported at offset 3.
    bool word(const char* w) {
        for (; *w; ++w)
            if (!eat(*w)) return false;
        return true;
    }
    bool digits() {
        const size_t start = at_;
        while (peek() >= '0' && peek() <= '9') ++at_;
        return at_ > start;
    }
    bool number() {
        eat('-');
        // A leading zero must stand alone: "0.5" passes, "01" fails at offset 1.
        if (eat('0')) {
            if (peek() >= '0' && peek() <= '9') return false;
        } else if (!digits()) {
            return false;
        }
        if (eat('.') && !digits()) return false;
        if (eat('e') || eat('E')) {
            // Takes one sign at most; after "+" a "-" is left for digits() to refuse.
            if (!eat('+')) eat('-');
            if (!digits()) return false;
        }
        return true;
    }
    // Checks the four digits only, so an unpaired surrogate escape passes, as the JSON grammar
    // allows.
    bool hex4() {
        for (int i = 0; i < 4; ++i) {
            const int c = peek();
            if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
            ++at_;
        }
        return true;
    }
    // One UTF-8 sequence of two to four bytes, shortest form, no surrogates.
    bool utf8() {
        const int lead = peek();
        int extra = 0;
        uint32_t cp = 0;
        // Leads 0xC0 and 0xC1 are left out because they could only start overlong forms. For C3 A9
        // the lead gives 3, and the next byte makes it 0xE9.
        if (lead >= 0xC2 && lead <= 0xDF) extra = 1, cp = lead & 0x1F;
        else if (lead >= 0xE0 && lead <= 0xEF) extra = 2, cp = lead & 0x0F;
        else if (lead >= 0xF0 && lead <= 0xF4) extra = 3, cp = lead & 0x07;
        else return false;
        ++at_;
        for (int i = 0; i < extra; ++i) {
            const int c = peek();
            if (c < 0x80 || c > 0xBF) return false;
            cp = (cp << 6) | (c & 0x3F);
            ++at_;
        }
        // Two-byte forms were settled by their lead. Here E0 80 80 (value 0) is refused as
        // overlong and ED A0 80 (0xD800) as a surrogate; at_ is already past the sequence.
        if ((extra == 2 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF)))
            return false;
        return true;
    }
    bool string() {
        if (!eat('"')) return false;
        for (;;) {
            const int c = peek();
            if (c < 0) return false;
            if (c == '"') {
                ++at_;
                return true;
            }
            if (c < 0x20) return false;
            if (c == '\\') {
                ++at_;
                const int e = peek();
                if (e == 'u') {
                    ++at_;
                    if (!hex4()) return false;
                } else if (e == '"' || e == '\\' || e == '/' || e == 'b' || e == 'f' || e == 'n' || e == 'r' ||
                           e == 't') {
                    ++at_;
                } else {
                    return false;
                }
            } else if (c >= 0x80) {
                if (!utf8()) return false;
            } else {
                ++at_;
            }
        }
    }
    template <typename Element>
    bool sequence(char open, char close, Element element) {
        // Bounds the recursion: 64 open brackets are accepted, the 65th is refused. Failure leaves
        // depth_ raised, which does not matter because parsing ends there.
        if (!eat(open) || ++depth_ > 64) return false;
        space();
        if (!eat(close)) {
            // A comma always demands another element, so "[1,]" fails at offset 3.
            do {
                space();
                if (!element()) return false;
                space();
            } while (eat(','));
            if (!eat(close)) return false;
        }
        --depth_;
        return true;
    }
    bool value() {
        switch (peek()) {
            case '{':
                // sequence() has already skipped the space before the key. Keys are not
                // remembered, so duplicates pass.
                return sequence('{', '}', [this] {
                    if (!string()) return false;
                    space();
                    if (!eat(':')) return false;
                    space();
                    return value();
                });
            case '[': return sequence('[', ']', [this] { return value(); });
            case '"': return string();
            case 't': return word("true");
            case 'f': return word("false");
            case 'n': return word("null");
            // Any other byte, and the end of the text, is tried as a number and refused there
            // without being consumed.
            default: return number();
        }
    }
};

inline size_t first_fault(const std::string& text) { return Checker(text).fault(); }

}  // namespace jsoncheck
