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

}  // namespace olvex::platform
