#pragma once
// White space as the formatter trims it from the end of line tokens, and the same notion for
// comparing token texts.

#include <cstddef>
#include <string>
#include <string_view>

namespace olvex::format {

// The text without its trailing white space: any Unicode White_Space character (carriage
// returns and line feeds included).
std::string_view trim_trailing_white_space(std::string_view text);

// Runs of white space collapsed to one blank, and none at either end.
std::string collapse_white_space(std::string_view text);

// Whether the text holds a byte that may begin white space (ASCII or not).
bool may_hold_white_space(std::string_view text);

// Whether the two texts are equal once their white space is collapsed.
bool same_collapsed(std::string_view a, std::string_view b);

}  // namespace olvex::format
