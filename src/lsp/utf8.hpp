#pragma once
// UTF-8 decoding for the language server's text scans: trimming and testing for Unicode
// white space (the White_Space property). Validation and the lossy form of outside bytes are
// in platform/utf8.hpp.

#include <cstddef>
#include <string_view>

namespace olvex::lsp::utf8 {

// One decoded character: its code point (U+FFFD for an ill-formed sequence) and how many
// bytes it spans (the maximal ill-formed subpart for a bad sequence, at least 1).
struct Decoded {
    char32_t code_point;
    size_t length;
    bool valid;
};

// Decodes the character starting at byte `at` (< text.size()).
Decoded decode(std::string_view text, size_t at);

std::string_view trim_start(std::string_view text);
std::string_view trim_end(std::string_view text);
inline std::string_view trim(std::string_view text) { return trim_end(trim_start(text)); }
bool contains_white_space(std::string_view text);

}  // namespace olvex::lsp::utf8
