/*
 * Collapses and compares text by its white space, the Unicode White_Space characters, decoding
 * UTF-8 one character at a time. A byte that does not start a complete, well-formed sequence
 * counts as a character of its own and never as white space. collapse_white_space builds a copy
 * with each run made one blank and none at the ends, and same_collapsed gives the same answer as
 * comparing two such copies without building either.
 */
#include "format_whitespace.hpp"

#include <cstdint>

namespace olvex::format {

namespace {

bool is_white_space(uint32_t cp) {
    return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
           (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
           cp == 0x205F || cp == 0x3000;
}

// Decodes the character that starts at `i`; `length` receives its size (1 for a stray byte).
uint32_t decode(std::string_view s, size_t i, size_t& length) {
    unsigned char b = static_cast<unsigned char>(s[i]);
    // The lead byte gives the length: 0xxxxxxx one, 110xxxxx two, 1110xxxx three, 11110xxx four; a
    // continuation byte or any other lead gives 0.
    size_t n = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
    if (n == 0 || i + n > s.size()) {
        length = 1;
        return 0xFFFD;
    }
    uint32_t cp = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
    for (size_t k = 1; k < n; ++k) {
        unsigned char c = static_cast<unsigned char>(s[i + k]);
        if ((c & 0xC0) != 0x80) {
            length = 1;
            return 0xFFFD;
        }
        // Each continuation byte adds six bits: C3 A9 gives (0x03 << 6) | 0x29 = 0xE9.
        cp = (cp << 6) | (c & 0x3F);
    }
    length = n;
    return cp;
}

// Size of the white-space character that ends `s`, or 0.
size_t trailing_white_space_length(std::string_view s) {
    if (s.empty()) return 0;
    size_t start = s.size() - 1;
    // Steps back over at most three continuation bytes to the byte that may start the last
    // character.
    while (start > 0 && s.size() - start < 4 &&
           (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80)
        --start;
    size_t length = 0;
    uint32_t cp = decode(s, start, length);
    // A character that does not end exactly at the end, such as a stray continuation byte, is not
    // removed, so trimming stops there.
    if (start + length != s.size()) return 0;
    return is_white_space(cp) ? length : 0;
}

}  // namespace

std::string_view trim_trailing_white_space(std::string_view text) {
    while (size_t n = trailing_white_space_length(text)) text.remove_suffix(n);
    return text;
}

bool may_hold_white_space(std::string_view text) {
    for (char ch : text) {
        unsigned char c = static_cast<unsigned char>(ch);
        // Any byte from 0x80 up might begin a non-ASCII white space character, so it answers yes
        // without decoding.
        if (c == ' ' || (c >= 0x09 && c <= 0x0D) || c >= 0x80) return true;
    }
    return false;
}

namespace {

// The characters of a text with its white space collapsed, one at a time.
class Collapsed {
public:
    explicit Collapsed(std::string_view text) : text_(text) { skip_white_space(); }

    // The next character, or a gap as a single blank; false at the end.
    bool next(std::string_view& unit) {
        if (i_ >= text_.size()) return false;
        // A gap yields a blank only when more text follows, which drops white space at the end,
        // just as the constructor dropped it at the start.
        if (skip_white_space()) {
            if (i_ >= text_.size()) return false;
            unit = " ";
            return true;
        }
        size_t length = 0;
        decode(text_, i_, length);
        unit = text_.substr(i_, length);
        i_ += length;
        return true;
    }

private:
    // Moves past white space; whether there was any.
    bool skip_white_space() {
        bool skipped = false;
        while (i_ < text_.size()) {
            size_t length = 0;
            if (!is_white_space(decode(text_, i_, length))) break;
            i_ += length;
            skipped = true;
        }
        return skipped;
    }

    std::string_view text_;
    size_t i_ = 0;
};

}  // namespace

bool same_collapsed(std::string_view a, std::string_view b) {
    // Neither text can hold white space, so collapsing would change nothing and the bytes compare
    // directly.
    if (!may_hold_white_space(a) && !may_hold_white_space(b)) return a == b;
    Collapsed x(a), y(b);
    std::string_view u, v;
    for (;;) {
        bool has_u = x.next(u), has_v = y.next(v);
        if (!has_u || !has_v) return has_u == has_v;
        if (u != v) return false;
    }
}

std::string collapse_white_space(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    bool gap = false;
    for (size_t i = 0; i < text.size();) {
        size_t length = 0;
        uint32_t cp = decode(text, i, length);
        if (is_white_space(cp)) {
            gap = !out.empty();
        } else {
            if (gap) out += ' ';
            gap = false;
            out.append(text.substr(i, length));
        }
        i += length;
    }
    return out;
}

}  // namespace olvex::format
