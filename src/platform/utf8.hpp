#pragma once
// UTF-8: validation of text read from files, the lossy form in which outside bytes (paths,
// process arguments) are shown, decoding, trimming of Unicode white space, and the escaped form
// in which messages quote outside text.

#include <cstddef>
#include <string>
#include <string_view>

namespace olvex::utf8 {

// Well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF, no truncated
// sequence at the end.
bool is_valid_utf8(std::string_view bytes);

// The text with each maximal ill-formed subsequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

inline constexpr char32_t REPLACEMENT_CHARACTER = 0xFFFD;

// One decoded character: its code point (U+FFFD for an ill-formed sequence) and how many bytes
// it spans (the maximal ill-formed subpart for a bad sequence, at least 1).
struct Decoded {
    char32_t code_point;
    size_t length;
    bool valid;
};

// Decodes the character starting at byte `at` (< bytes.size()).
Decoded decode(std::string_view bytes, size_t at);

// The character at `pos`, advancing `pos` past it.
inline char32_t decode_utf8(std::string_view bytes, size_t& pos) {
    Decoded d = decode(bytes, pos);
    pos += d.length;
    return d.code_point;
}

void append_utf8(std::string& out, char32_t c);

// Trimming and testing for Unicode white space (the White_Space property).
std::string_view trim_start(std::string_view text);
std::string_view trim_end(std::string_view text);
inline std::string_view trim(std::string_view text) { return trim_end(trim_start(text)); }
bool contains_white_space(std::string_view text);

// Outside text as a message shows it, safe on a terminal: quotes, backslashes, control and
// other unprintable characters, and combining marks escaped ("\n", "\u{1b}"); ill-formed
// bytes become U+FFFD.
std::string escaped(std::string_view text);
// The escaped text in double quotes.
inline std::string quoted(std::string_view text) { return '"' + escaped(text) + '"'; }

}  // namespace olvex::utf8
