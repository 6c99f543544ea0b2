#pragma once
// UTF-8 checks for text that comes from outside: process arguments, paths and input files.

#include <string>
#include <string_view>

namespace olvex::utf8 {

// True when every byte sequence is well-formed UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF).
bool is_valid(std::string_view bytes);

// The text with each maximal ill-formed subsequence replaced by U+FFFD.
std::string lossy(std::string_view bytes);

}  // namespace olvex::utf8
