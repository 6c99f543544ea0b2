/*
 * Converts a Config to and from JSON text. A Reader walks the text once with a byte index, and
 * each destination field's C++ type picks the overload that reads it: bool, size_t and BraceStyle
 * have their own readers, while a record reads either as an object of named keys or as an array of
 * values in key order, recursing into nested records. The Shape specialisations give each record's
 * key order, its type name for errors and indexed access to its fields, and the writer walks the
 * same tables. A fault stops the read and becomes a message with a line and column.
 */
#include "config/config_json.hpp"

#include "platform/utf8.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>

namespace olvex::config {

namespace {

// The position of a name is its enumerator's value (same_line 0, next_line 1, gnu 2): the reader
// casts the found index to BraceStyle and the writer indexes by the enumerator, so this order must
// follow the enum's declaration.
constexpr std::array<std::string_view, 3> BRACE_STYLE_NAMES{"same_line", "next_line", "gnu"};

// The keys of each record in file order, the name its type errors expect, and access to the
// field at a key's index. Reader and writer both go through these, so the order lives here only.
template <class T>
struct Shape;

template <>
struct Shape<IndentConfig> {
    // Completes the "expected ..." part of an invalid-type error, e.g. "invalid type: integer `5`,
    // expected struct IndentConfig".
    static constexpr std::string_view expected = "struct IndentConfig";
    static constexpr std::array<std::string_view, 2> fields{"size", "use_spaces"};
    // Any index other than 0 reaches use_spaces, so callers keep `i` below fields.size():
    // read_entries through its key lookup, read_elements and the writer through their loop bounds.
    template <class C, class F>
    static bool visit(C& c, size_t i, F&& f) {
        return i == 0 ? f(c.size) : f(c.use_spaces);
    }
};

template <>
struct Shape<SpacingConfig> {
    static constexpr std::string_view expected = "struct SpacingConfig";
    static constexpr std::array<std::string_view, 5> fields{"around_operators", "around_commas", "around_parentheses",
                                                            "around_brackets", "before_block_start"};
    template <class C, class F>
    static bool visit(C& c, size_t i, F&& f) {
        // The default case takes index 4 and anything beyond it, under the same bound on `i` as
        // the other shapes.
        switch (i) {
        case 0: return f(c.around_operators);
        case 1: return f(c.around_commas);
        case 2: return f(c.around_parentheses);
        case 3: return f(c.around_brackets);
        default: return f(c.before_block_start);
        }
    }
};

template <>
struct Shape<LineBreakConfig> {
    static constexpr std::string_view expected = "struct LineBreakConfig";
    static constexpr std::array<std::string_view, 2> fields{"empty_lines_between_probes", "empty_lines_after_shebang"};
    template <class C, class F>
    static bool visit(C& c, size_t i, F&& f) {
        return i == 0 ? f(c.empty_lines_between_probes) : f(c.empty_lines_after_shebang);
    }
};

template <>
struct Shape<CommentConfig> {
    static constexpr std::string_view expected = "struct CommentConfig";
    static constexpr std::array<std::string_view, 1> fields{"preserve_inline"};
    template <class C, class F>
    static bool visit(C& c, size_t, F&& f) {
        // With one field the index is ignored.
        return f(c.preserve_inline);
    }
};

template <>
struct Shape<BlockConfig> {
    static constexpr std::string_view expected = "struct BlockConfig";
    static constexpr std::array<std::string_view, 2> fields{"brace_style", "indent_statements"};
    template <class C, class F>
    static bool visit(C& c, size_t i, F&& f) {
        return i == 0 ? f(c.brace_style) : f(c.indent_statements);
    }
};

template <>
struct Shape<Config> {
    static constexpr std::string_view expected = "struct Config";
    // The top-level record; its fields are records themselves, so reading and writing recurse
    // through the record templates.
    static constexpr std::array<std::string_view, 5> fields{"indent", "spacing", "line_breaks", "comments", "blocks"};
    template <class C, class F>
    static bool visit(C& c, size_t i, F&& f) {
        switch (i) {
        case 0: return f(c.indent);
        case 1: return f(c.spacing);
        case 2: return f(c.line_breaks);
        case 3: return f(c.comments);
        default: return f(c.blocks);
        }
    }
};

// Holds exactly for types with a Shape specialisation (the primary template is never defined),
// which steers the record templates of read_value and write_value away from the scalar overloads.
template <class T>
concept Record = requires {
    Shape<T>::fields;
};

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string one_of(std::span<const std::string_view> names) {
    auto quoted = [](std::string_view name) { return "`" + std::string(name) + "`"; };
    // For CommentConfig's single key this gives "`preserve_inline`"; for BraceStyle names, "one of
    // `same_line`, `next_line`, `gnu`".
    if (names.size() == 1) return quoted(names[0]);
    if (names.size() == 2) return quoted(names[0]) + " or " + quoted(names[1]);
    std::string out = "one of ";
    for (size_t i = 0; i < names.size(); ++i) {
        if (i > 0) out += ", ";
        out += quoted(names[i]);
    }
    return out;
}

// The shortest text that reads back as `v`: plain decimals with at least one fractional
// digit for magnitudes from 1e-5 to below 1e16, otherwise an exponent ("1e20", "1.5e-7").
std::string float_text(double v) {
    if (!std::isfinite(v)) return std::isnan(v) ? "NaN" : (v < 0 ? "-inf" : "inf");
    char buffer[64];
    // Without a precision, to_chars writes the shortest digits that read back as `v`, e.g. 1.5 as
    // "1.5e+00" and 100 as "1e+02"; the digits and exponent are then placed by hand.
    auto end = std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::scientific).ptr;
    std::string_view text(buffer, static_cast<size_t>(end - buffer));
    std::string out;
    if (text.front() == '-') {
        out += '-';
        text.remove_prefix(1);
    }
    size_t e = text.find('e');
    std::string digits;
    for (char c : text.substr(0, e))
        if (c != '.') digits += c;
    // atoi accepts the signed exponent as written, "+02" and "-07" alike.
    int exponent = std::atoi(std::string(text.substr(e + 1)).c_str());
    // v = 0.digits * 10^kk
    const int n = static_cast<int>(digits.size());
    // Traces: 1.5 gives digits "15", kk 1, so "1.5"; 100 gives "1", kk 3, so "100.0"; 0.001 gives
    // kk -2, so "0.001"; 1e20 gives kk 21, so "1e20"; 1.5e-7 gives kk -6, so "1.5e-7".
    const int kk = exponent + 1;
    if (kk >= n && kk <= 16) {
        // The whole number fits the digits, so zeros pad it and ".0" marks it as floating point,
        // keeping it distinct from an integer in messages.
        out += digits + std::string(static_cast<size_t>(kk - n), '0') + ".0";
    } else if (kk > 0 && kk <= 16) {
        out += digits.substr(0, static_cast<size_t>(kk)) + "." + digits.substr(static_cast<size_t>(kk));
    } else if (kk > -5 && kk <= 0) {
        out += "0." + std::string(static_cast<size_t>(-kk), '0') + digits;
    } else {
        out += digits.substr(0, 1);
        if (n > 1) out += "." + digits.substr(1);
        out += "e" + std::to_string(kk - 1);
    }
    return out;
}

// Only the value field that `kind` selects is meaningful; the others stay zero.
struct Number {
    enum class Kind { unsigned_integer, signed_integer, floating };
    Kind kind = Kind::unsigned_integer;
    uint64_t unsigned_value = 0;
    int64_t signed_value = 0;
    double float_value = 0;

    // How a message names the value found: "integer `5`", "floating point `1.5`".
    std::string found() const {
        switch (kind) {
        // Used only for the "found" part of errors, so a value is quoted as the text read back
        // from it, e.g. "-0" as "floating point `-0.0`".
        case Kind::unsigned_integer: return "integer `" + std::to_string(unsigned_value) + "`";
        case Kind::signed_integer: return "integer `" + std::to_string(signed_value) + "`";
        case Kind::floating: return "floating point `" + float_text(float_value) + "`";
        }
        return {};
    }
};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

using utf8::append_utf8;

// Reads the text into a Config in one pass. Every read function returns false after recording
// the fault; nothing is read after a fault. `index_` counts the bytes read, so a fault found
// after reading a byte is reported at that byte's column, and a fault found by looking at the
// next byte (without reading it) at the column of that byte.
class Reader {
public:
    // Keeps a view, not a copy, so the text must outlive the Reader.
    explicit Reader(std::string_view text) : text_(text) {}

    bool read_document(Config& out) {
        if (!read_value(out)) return false;
        // Only whitespace may follow the top-level value.
        if (skip_whitespace()) return fail_at_next("trailing characters");
        return true;
    }

    Error error() const {
        size_t line = 1;
        size_t line_start = 0;
        for (size_t i = 0; i < fault_offset_; ++i) {
            if (text_[i] == '\n') {
                ++line;
                line_start = i + 1;
            }
        }
        return Error(fault_ + " at line " + std::to_string(line) + " column " +
                     std::to_string(fault_offset_ - line_start));
    }

private:
    std::optional<char> peek() const {
        if (index_ < text_.size()) return text_[index_];
        return std::nullopt;
    }
    void eat() { ++index_; }
    std::optional<char> next_char() {
        auto c = peek();
        if (c) ++index_;
        return c;
    }
    // Skips only JSON's four whitespace bytes and returns the next byte without consuming it, or
    // nothing at the end.
    std::optional<char> skip_whitespace() {
        while (index_ < text_.size()) {
            char c = text_[index_];
            if (c != ' ' && c != '\n' && c != '\t' && c != '\r') break;
            ++index_;
        }
        return peek();
    }

    // A fault at the last byte read.
    bool fail(std::string message) {
        fault_ = std::move(message);
        // `index_` is already past the byte just read, which makes it that byte's 1-based
        // position.
        fault_offset_ = index_;
        return false;
    }
    // A fault at the byte looked at but not read (the end of the text when there is none).
    bool fail_at_next(std::string message) {
        fault_ = std::move(message);
        // The byte looked at sits at `index_`, so its 1-based position is one more; min keeps a
        // fault at the end of the text from passing its length.
        fault_offset_ = std::min(text_.size(), index_ + 1);
        return false;
    }

    // --- records ---------------------------------------------------------------------------

    template <Record T>
    bool read_value(T& out) {
        // A record may be written as an object or as an array; any other value is consumed by
        // fail_invalid_type so the message can name it.
        auto c = skip_whitespace();
        if (!c) return fail_at_next("EOF while parsing a value");
        if (*c == '[') {
            eat();
            // read_elements and read_entries stop at the closing bracket without eating it,
            // leaving read_end to consume it or report what stands there.
            return read_elements(out) && read_end(']', "EOF while parsing a list");
        }
        if (*c == '{') {
            eat();
            return read_entries(out) && read_end('}', "EOF while parsing an object");
        }
        return fail_invalid_type(Shape<T>::expected);
    }

    template <Record T>
    bool read_entries(T& out) {
        constexpr auto& fields = Shape<T>::fields;
        // Marks keys already read so a repeat is refused; keys may appear in any order, and absent
        // ones keep the values `out` already holds.
        std::array<bool, Shape<T>::fields.size()> seen{};
        bool first = true;
        while (true) {
            auto c = skip_whitespace();
            if (!c) return fail_at_next("EOF while parsing an object");
            if (*c == '}') return true;
            if (*c == ',' && !first) {
                eat();
                c = skip_whitespace();
            } else if (first) {
                first = false;
            } else {
                return fail_at_next("expected `,` or `}`");
            }
            if (!c) return fail_at_next("EOF while parsing a value");
            if (*c == '}') return fail_at_next("trailing comma");
            if (*c != '"') return fail_at_next("key must be a string");
            eat();
            std::string key;
            if (!read_string_body(key)) return false;
            // The key is matched exactly, case included, and its position becomes the field index
            // handed to visit.
            size_t i = static_cast<size_t>(std::find(fields.begin(), fields.end(), key) - fields.begin());
            if (i == fields.size())
                return fail("unknown field `" + utf8::escaped(key) + "`, expected " + one_of(fields));
            if (seen[i]) return fail("duplicate field `" + utf8::escaped(key) + "`");
            seen[i] = true;
            if (!read_colon()) return false;
            if (!read_field(out, i)) return false;
        }
    }

    template <Record T>
    bool read_field(T& out, size_t i) {
        // The generic lambda lets overload resolution pick the scalar reader or the record
        // template from the field's own type, which is how nested records recurse.
        return Shape<T>::visit(out, i, [this](auto& field) { return this->read_value(field); });
    }

    // Values in key order; the keys after the last value keep their defaults.
    template <Record T>
    bool read_elements(T& out) {
        bool first = true;
        // The loop is bounded by the field count, so one element too many is left for read_end:
        // [4, true, 1] for an IndentConfig ends in "trailing characters", [4, true,] in "trailing
        // comma".
        for (size_t i = 0; i < Shape<T>::fields.size(); ++i) {
            auto c = skip_whitespace();
            if (!c) return fail_at_next("EOF while parsing a list");
            if (*c == ']') return true;
            if (*c == ',' && !first) {
                eat();
                c = skip_whitespace();
            } else if (first) {
                first = false;
            } else {
                return fail_at_next("expected `,` or `]`");
            }
            if (!c) return fail_at_next("EOF while parsing a value");
            if (*c == ']') return fail_at_next("trailing comma");
            if (!read_field(out, i)) return false;
        }
        return true;
    }

    // The closing bracket of an array or object; anything else left in it is refused.
    bool read_end(char close, const char* eof_message) {
        auto c = skip_whitespace();
        if (!c) return fail_at_next(eof_message);
        if (*c == close) {
            eat();
            return true;
        }
        if (*c == ',') {
            eat();
            // The comma is eaten first so the fault points past it, and the following byte decides
            // between the two messages.
            return fail_at_next(skip_whitespace() == close ? "trailing comma" : "trailing characters");
        }
        return fail_at_next("trailing characters");
    }

    bool read_colon() {
        auto c = skip_whitespace();
        if (!c) return fail_at_next("EOF while parsing an object");
        if (*c != ':') return fail_at_next("expected `:`");
        eat();
        return true;
    }

    // --- scalars ---------------------------------------------------------------------------

    bool read_value(bool& out) {
        auto c = skip_whitespace();
        if (!c) return fail_at_next("EOF while parsing a value");
        // `out` is set before the rest of the word is checked; a failure ends the whole parse, so
        // a partly set field is never returned.
        if (*c == 't') {
            eat();
            out = true;
            return read_word("rue");
        }
        if (*c == 'f') {
            eat();
            out = false;
            return read_word("alse");
        }
        return fail_invalid_type("a boolean");
    }

    bool read_value(size_t& out) {
        auto c = skip_whitespace();
        if (!c) return fail_at_next("EOF while parsing a value");
        Number n;
        if (*c == '-') {
            eat();
            // The minus sign is eaten here because read_number expects it already read.
            if (!read_number(true, n)) return false;
        } else if (is_digit(*c)) {
            if (!read_number(false, n)) return false;
        } else {
            return fail_invalid_type("usize");
        }
        // Range checks beyond the type (indent size, empty line counts) are left to
        // Config::validate.
        switch (n.kind) {
        case Number::Kind::unsigned_integer:
            if constexpr (sizeof(size_t) < sizeof(uint64_t)) {
                // Reached only where size_t is narrower than 64 bits; elsewhere every unsigned
                // 64-bit value fits.
                if (n.unsigned_value > SIZE_MAX) return fail("invalid value: " + n.found() + ", expected usize");
            }
            out = static_cast<size_t>(n.unsigned_value);
            return true;
        // A negative integer is a value of the wrong range ("invalid value: integer `-3`, expected
        // usize"), while a fraction, an exponent, "-0" or an over-long integer is a wrong type.
        case Number::Kind::signed_integer: return fail("invalid value: " + n.found() + ", expected usize");
        case Number::Kind::floating: return fail("invalid type: " + n.found() + ", expected usize");
        }
        return false;
    }

    // A name as a string, or an object whose one key is the name and whose value is null.
    bool read_value(BraceStyle& out) {
        auto c = skip_whitespace();
        if (!c) return fail_at_next("EOF while parsing a value");
        if (*c == '"') return read_brace_style_name(out);
        if (*c != '{') return fail_at_next("expected value");
        eat();
        // The object form {"gnu": null} must hold exactly one key with a null value before its
        // closing brace.
        if (!read_brace_style_name(out) || !read_colon() || !read_null()) return false;
        c = skip_whitespace();
        if (!c) return fail("EOF while parsing an object");
        if (*c != '}') return fail("expected value");
        eat();
        return true;
    }

    bool read_brace_style_name(BraceStyle& out) {
        auto c = skip_whitespace();
        if (!c) return fail_at_next("EOF while parsing a value");
        // A non-string here is consumed for the message, e.g. 3 gives "invalid type: integer `3`,
        // expected variant identifier".
        if (*c != '"') return fail_invalid_type("variant identifier");
        eat();
        std::string name;
        if (!read_string_body(name)) return false;
        auto it = std::find(BRACE_STYLE_NAMES.begin(), BRACE_STYLE_NAMES.end(), name);
        if (it == BRACE_STYLE_NAMES.end())
            return fail("unknown variant `" + utf8::escaped(name) + "`, expected " + one_of(BRACE_STYLE_NAMES));
        // The index in BRACE_STYLE_NAMES is the enumerator value.
        out = static_cast<BraceStyle>(it - BRACE_STYLE_NAMES.begin());
        return true;
    }

    bool read_null() {
        auto c = skip_whitespace();
        if (!c) return fail_at_next("EOF while parsing a value");
        if (*c != 'n') return fail_invalid_type("unit");
        eat();
        return read_word("ull");
    }

    // The rest of a literal whose first letter has been read.
    bool read_word(std::string_view rest) {
        // Each byte is consumed before it is compared, so "folse" faults at the 'o' with "expected
        // ident" and "fals" at the end with an EOF message.
        for (char expected : rest) {
            auto c = next_char();
            if (!c) return fail("EOF while parsing a value");
            if (*c != expected) return fail("expected ident");
        }
        return true;
    }

    // Reads whatever value stands next and refuses it as not the `expected` kind.
    bool fail_invalid_type(std::string_view expected) {
        std::string found;
        // A scalar is read whole so the message can quote it and the fault lands after it; if it
        // is malformed, its own fault is reported instead. Arrays and objects are named without
        // being read.
        char c = peek().value_or('\0');
        if (c == 'n') {
            eat();
            if (!read_word("ull")) return false;
            found = "null";
        } else if (c == 't' || c == 'f') {
            eat();
            if (!read_word(c == 't' ? "rue" : "alse")) return false;
            found = c == 't' ? "boolean `true`" : "boolean `false`";
        } else if (c == '-' || is_digit(c)) {
            if (c == '-') eat();
            Number n;
            if (!read_number(c == '-', n)) return false;
            found = n.found();
        } else if (c == '"') {
            eat();
            std::string s;
            if (!read_string_body(s)) return false;
            found = "string " + utf8::quoted(s);
        } else if (c == '[') {
            found = "sequence";
        } else if (c == '{') {
            found = "map";
        } else {
            return fail_at_next("expected value");
        }
        return fail("invalid type: " + found + ", expected " + std::string(expected));
    }

    // A JSON number; the minus sign, when there is one, has been read.
    bool read_number(bool negative, Number& out) {
        // `start` includes a minus sign already read, so the lexeme handed to strtod keeps its
        // sign.
        const size_t start = index_ - (negative ? 1 : 0);
        auto first = next_char();
        if (!first) return fail("EOF while parsing a value");
        uint64_t significand = 0;
        bool floating = false;  // a fraction, an exponent or too many digits for 64 bits
        if (*first == '0') {
            // A leading zero may not be followed by another digit, so "01" is refused while "0",
            // "0.5" and "0e3" are read.
            if (auto c = peek(); c && is_digit(*c)) return fail_at_next("invalid number");
        } else if (is_digit(*first)) {
            significand = static_cast<uint64_t>(*first - '0');
            for (auto c = peek(); c && is_digit(*c); c = peek()) {
                auto digit = static_cast<uint64_t>(*c - '0');
                // The test is the rearranged form of significand * 10 + digit > UINT64_MAX; once
                // it holds, the number counts as floating point and further digits are consumed
                // without being accumulated.
                if (significand > (UINT64_MAX - digit) / 10)
                    floating = true;
                else if (!floating)
                    significand = significand * 10 + digit;
                eat();
            }
        } else {
            return fail("invalid number");
        }
        if (peek() == '.') {
            eat();
            floating = true;
            bool any = false;
            for (auto c = peek(); c && is_digit(*c); c = peek()) {
                eat();
                any = true;
            }
            // A point must be followed by at least one digit; "1." fails at the byte after the
            // point, or with EOF at the end.
            if (!any) return fail_at_next(peek() ? "invalid number" : "EOF while parsing a value");
        }
        if (peek() == 'e' || peek() == 'E') {
            eat();
            floating = true;
            // The exponent takes an optional sign and then requires a digit, so "1e" and "1e+" are
            // refused.
            if (peek() == '+' || peek() == '-') eat();
            auto c = next_char();
            if (!c) return fail("EOF while parsing a value");
            if (!is_digit(*c)) return fail("invalid number");
            for (c = peek(); c && is_digit(*c); c = peek()) eat();
        }
        if (!floating) {
            if (!negative) {
                out.kind = Number::Kind::unsigned_integer;
                out.unsigned_value = significand;
            } else if (significand == 0 || significand > (uint64_t{1} << 63)) {
                // "-0" and integers below the signed range are read as floating point.
                out.kind = Number::Kind::floating;
                out.float_value = -static_cast<double>(significand);
            } else {
                out.kind = Number::Kind::signed_integer;
                out.signed_value = static_cast<int64_t>(0 - significand);
            }
            return true;
        }
        // The program never changes the C locale, so strtod reads '.' as the decimal point.
        std::string lexeme(text_.substr(start, index_ - start));
        double value = std::strtod(lexeme.c_str(), nullptr);
        // Only overflow to infinity is refused; a value too small to represent is accepted as
        // strtod returns it.
        if (std::isinf(value)) return fail("number out of range");
        out.kind = Number::Kind::floating;
        out.float_value = value;
        return true;
    }

    // The characters of a string after its opening quote, through the closing quote.
    bool read_string_body(std::string& out) {
        while (true) {
            // Bytes at or above 0x20 other than a quote or backslash are copied as they stand, so
            // multi-byte UTF-8 passes through byte by byte.
            if (index_ == text_.size()) return fail("EOF while parsing a string");
            char c = text_[index_++];
            if (c == '"') return true;
            if (c == '\\') {
                if (!read_escape(out)) return false;
            } else if (static_cast<unsigned char>(c) < 0x20) {
                return fail("control character (\\u0000-\\u001F) found while parsing a string");
            } else {
                out += c;
            }
        }
    }

    bool read_escape(std::string& out) {
        auto c = next_char();
        if (!c) return fail("EOF while parsing a string");
        switch (*c) {
        case '"': out += '"'; return true;
        case '\\': out += '\\'; return true;
        case '/': out += '/'; return true;
        case 'b': out += '\b'; return true;
        case 'f': out += '\f'; return true;
        case 'n': out += '\n'; return true;
        case 'r': out += '\r'; return true;
        case 't': out += '\t'; return true;
        case 'u': return read_unicode_escape(out);
        default: return fail("invalid escape");
        }
    }

    bool read_hex4(uint32_t& out) {
        // With fewer than four bytes left the index moves to the end, so the EOF fault points at
        // the end of the text.
        if (text_.size() - index_ < 4) {
            index_ = text_.size();
            return fail("EOF while parsing a string");
        }
        out = 0;
        bool valid = true;
        // All four bytes are consumed even when one is not a hex digit, so an invalid escape is
        // reported after them.
        for (size_t k = 0; k < 4; ++k) {
            int digit = hex_value(text_[index_ + k]);
            if (digit < 0) valid = false;
            out = out * 16 + static_cast<uint32_t>(std::max(digit, 0));
        }
        index_ += 4;
        return valid || fail("invalid escape");
    }

    // After "\u": one code point, or a surrogate pair written as two escapes.
    bool read_unicode_escape(std::string& out) {
        uint32_t first;
        if (!read_hex4(first)) return false;
        if (first >= 0xDC00 && first <= 0xDFFF) return fail("lone leading surrogate in hex escape");
        if (first < 0xD800 || first > 0xDBFF) {
            append_utf8(out, first);
            return true;
        }
        // Each expected byte is eaten before it is compared, so a mismatch is reported at that
        // byte.
        for (char expected : {'\\', 'u'}) {
            auto c = peek();
            if (!c) return fail("EOF while parsing a string");
            eat();
            if (*c != expected) return fail("unexpected end of hex escape");
        }
        uint32_t second;
        if (!read_hex4(second)) return false;
        if (second < 0xDC00 || second > 0xDFFF) return fail("lone leading surrogate in hex escape");
        append_utf8(out, 0x10000 + ((first - 0xD800) << 10) + (second - 0xDC00));
        return true;
    }

    std::string_view text_;
    size_t index_ = 0;
    // The first fault's message and its offset one past the faulting byte, read by error() after a
    // failed read_document.
    std::string fault_;
    size_t fault_offset_ = 0;
};

// --- writer ---------------------------------------------------------------------------------

void write_value(std::string& out, size_t value, size_t) { out += std::to_string(value); }
void write_value(std::string& out, bool value, size_t) { out += value ? "true" : "false"; }
void write_value(std::string& out, BraceStyle value, size_t) {
    out += '"';
    // Writes the plain string form, one of the two forms read_value(BraceStyle&) accepts.
    out += BRACE_STYLE_NAMES[static_cast<size_t>(value)];
    out += '"';
}

template <Record T>
void write_value(std::string& out, const T& record, size_t depth) {
    // Two spaces per nesting level: keys of the top-level record get two spaces, those of nested
    // records four, and a closing brace takes its parent's indentation.
    const std::string inner(2 * (depth + 1), ' ');
    constexpr auto& fields = Shape<T>::fields;
    out += "{\n";
    for (size_t i = 0; i < fields.size(); ++i) {
        out += inner + "\"" + std::string(fields[i]) + "\": ";
        // The lambda returns true only to fit visit's bool result, which the writer ignores.
        Shape<T>::visit(record, i, [&](const auto& field) {
            write_value(out, field, depth + 1);
            return true;
        });
        // No comma follows the last key, so the output reads back without a trailing-comma fault.
        out += i + 1 < fields.size() ? ",\n" : "\n";
    }
    out += std::string(2 * depth, ' ') + "}";
}

}  // namespace

Result<Config> parse_json(std::string_view text) {
    Reader reader(text);
    // Starting from defaults lets keys absent from the text, or array elements never written, keep
    // their default values; range checks are left to Config::validate.
    Config config;
    if (!reader.read_document(config)) return reader.error();
    return config;
}

std::string to_json(const Config& config) {
    std::string out;
    write_value(out, config, 0);
    // The document ends with a newline after the closing brace.
    out += '\n';
    return out;
}

}  // namespace olvex::config
