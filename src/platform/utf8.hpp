#pragma once
// UTF-8 validation of text read from files, and the lossy form in which outside bytes (paths,
// process arguments) are shown.

#include <string>
#include <string_view>

namespace olvex::platform {

// Well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF, no truncated
// sequence at the end.
bool is_valid_utf8(std::string_view bytes);

// The text with each maximal ill-formed subsequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

inline constexpr char32_t REPLACEMENT_CHARACTER = 0xFFFD;

// The character at `pos`, advancing `pos` past it; a maximal ill-formed subsequence reads as
// one U+FFFD. `pos` must be below the size.
char32_t decode_utf8(std::string_view bytes, size_t& pos);

void append_utf8(std::string& out, char32_t c);

}  // namespace olvex::platform
