#include "format/whitespace.hpp"

#include <cstdint>

#include "platform/unicode.hpp"
#include "platform/utf8.hpp"

namespace olvex::format {

namespace {

using unicode::is_white_space;

// Decodes the character that starts at `i`; `length` receives its size.
uint32_t decode(std::string_view s, size_t i, size_t& length) {
    size_t pos = i;
    char32_t c = utf8::decode_utf8(s, pos);
    length = pos - i;
    return c;
}

}  // namespace

std::string_view trim_trailing_white_space(std::string_view text) { return utf8::trim_end(text); }

bool may_hold_white_space(std::string_view text) {
    for (char ch : text) {
        unsigned char c = static_cast<unsigned char>(ch);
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
    if (a == b) return true;  // nearly every pair: no need to decode either
    if (!may_hold_white_space(a) && !may_hold_white_space(b)) return false;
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
