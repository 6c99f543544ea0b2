#pragma once
// A large text parsed in pieces on several threads. A piece is parsed on its own, where it
// stands in the text (parse::parse_piece), so the pieces stand for one parse of the whole
// text only where nothing can pass from one piece to the next: each piece after the first
// begins on the line after a line that is "}" alone (in formatted text, the end of a macro or
// an action at the top level, which nothing in the grammar goes on from), and a parsed piece
// is kept only when it fits its place (fits_as_piece). Where they do not, the whole text is
// parsed as usual; the pieces save time, never change a result.

#include <tree_sitter/api.h>

#include <cstddef>
#include <string_view>
#include <vector>

#include "platform/parallel.hpp"

namespace olvex::format {

// Offsets that cut `text` into at most as many pieces of about equal length as `split` gives
// it: 0, the cuts, then the text's length.
std::vector<size_t> piece_cuts(std::string_view text, const parallel::Split& split);

// Whether a piece parsed without errors, bytes [begin, end) of `text` with `root` its tree's
// root, joins its neighbours as the grammar would join them in one parse. Every piece after
// the first holds only macros, actions and comments, which follow one another and what comes
// before them as the grammar lets them. No token may run on past the piece's end in the whole
// text: a preprocessor block runs to the last "#endif" of the text, so where the first piece
// holds one, no "#endif" may follow it; a "/*" left open at the end of a piece would be a comment in the whole text,
// though in the piece its "/" and "*" can be operators.
bool fits_as_piece(TSNode root, std::string_view text, size_t begin, size_t end, bool first);

}  // namespace olvex::format
