#pragma once
// What a script shows of itself without the symbol index: the outline of its top-level macros
// and probe blocks, and the hover text of the word under the cursor.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tree_sitter/api.h>

#include "lsp/snapshot.hpp"
#include "protocol/messages.hpp"

namespace olvex::lsp {

// The node's text with every run of white space (Unicode White_Space) made one blank and none
// at either end.
std::string text_for_node(std::string_view text, TSNode node);

// One Function entry "macro {name}" per named macro definition and one Event entry per probe
// block (its probe list on one line), in source order, top level only.
std::vector<protocol::DocumentSymbol> document_symbols(const DocumentSnapshot& snapshot);

// The catalog's documentation of the word under the cursor, or the word itself in backticks;
// nothing when no word is there.
std::optional<protocol::Hover> hover_at(const DocumentSnapshot& snapshot, protocol::Position position);

}  // namespace olvex::lsp
