#pragma once
// What the formatter takes from the syntax tree: where predicates begin, and the source text
// that must reach the output exactly as it stands (comments, preprocessor text, probe
// arguments, negative literals where only a literal may stand).

#include <tree_sitter/api.h>

#include <atomic>
#include <cstddef>
#include <string_view>
#include <utility>
#include <vector>

#include "format/leaf_log.hpp"
#include "format/tokens.hpp"

namespace olvex::format {

// Adds the hints found in `node` and its descendants, in source order. `source` is the text
// the tree was parsed from. With `leaves`, the same walk records the compared leaves for the
// check of the output. The walk keeps its path on the heap, so its stack use does not grow with
// depth. False when `cancelled` stopped the walk, with the hints and leaves incomplete.
bool collect_hints(TSNode node, std::string_view source, format::FormatHints& hints, format::LeafLog* leaves = nullptr,
                   const std::atomic<bool>* cancelled = nullptr);

// The comments inside the text of a C struct definition, found the way the grammar's scanner
// finds them ("//" to the end of the line, "/*" to the first "*/"; quotes are not special).
// Offsets are `base` plus the offset in `text`.
void c_struct_comments(std::string_view text, size_t base, std::vector<std::pair<size_t, format::ProtectedSpan>>& out);

}  // namespace olvex::format
