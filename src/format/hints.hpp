#pragma once
// What the formatter takes from the syntax tree: where predicates begin, and the source text
// that must reach the output exactly as it stands (comments, preprocessor text, probe
// arguments, negative literals where only a literal may stand).

#include <tree_sitter/api.h>

#include <cstddef>
#include <string_view>
#include <utility>
#include <vector>

#include "format/leaf_log.hpp"
#include "format/tokens.hpp"
#include "platform/parallel.hpp"
#include "syntax/syntax.hpp"

namespace olvex::format {

// Adds the hints found in `node` and its descendants, in source order. `source` is the text
// the tree was parsed from. With `leaves`, the same walk records the compared leaves for the
// check of the output. The walk uses a cursor, so its stack use does not grow with depth.
void collect_hints(TSNode node, std::string_view source, format::FormatHints& hints, format::LeafLog* leaves = nullptr);

// The same for a whole tree, with the leaves in a group for each child of the root. A large
// tree is walked on several threads, a run of the root's children each, with the same result.
void collect_tree_hints(const syntax::Tree& tree, std::string_view source, format::FormatHints& hints,
                        format::LeafLog* leaves = nullptr, const parallel::Split& split = {});

// The same for a whole text without its tree: a large text is parsed in pieces on several
// threads (format/pieces.hpp) and each piece walked where it was parsed. False, with nothing
// collected, where the text is not cut or a piece does not parse cleanly or fit; the text is
// then to be parsed whole, which also tells what is wrong with it.
bool collect_hints_in_pieces(std::string_view source, format::FormatHints& hints, format::LeafLog& leaves,
                             const parallel::Split& split = {});

// The comments inside the text of a C struct definition, found the way the grammar's scanner
// finds them ("//" to the end of the line, "/*" to the first "*/"; quotes are not special).
// Offsets are `base` plus the offset in `text`.
void c_struct_comments(std::string_view text, size_t base, std::vector<std::pair<size_t, format::ProtectedSpan>>& out);

}  // namespace olvex::format
