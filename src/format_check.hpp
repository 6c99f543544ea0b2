#pragma once
// The formatter's safety net: the output must hold the same tokens as the source.

#include <tree_sitter/api.h>

#include <string_view>

#include "platform/error.hpp"

namespace olvex::format {

// Compares the leaf tokens of the two trees in order, by kind and by text with runs of white
// space collapsed to one blank and trimmed at both ends. A negative integer literal counts as
// its "-" and its digits, and the text of a C struct definition as the sequence of its
// formatter tokens. An error names the first difference by its line and column in the source.
Status compare_leaves(std::string_view source, TSNode source_root, std::string_view output,
                      TSNode output_root);

}  // namespace olvex::format
