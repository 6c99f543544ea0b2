#pragma once
// The general completion list of a position: catalog rows that fit the kind of place the
// cursor is in, and the scratch variables, maps, macro parameters and macros visible there,
// ranked, deduplicated by label and numbered for the client's sort. Probe targets and
// tracepoint fields are appended by the handler (probes.hpp). A pure function of one
// snapshot: no file read, no lock.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "lsp/snapshot.hpp"
#include "lsp/symbols.hpp"
#include "protocol/protocol.hpp"
#include "syntax/syntax.hpp"

namespace olvex::lsp::completion {

// The kind of place the cursor is in.
enum class CompletionContext : uint8_t {
    TopLevel,
    ProbeProvider,
    ProbeTarget,
    Expression,
    StatementStart,
    ColonLine,
};

// The catalog context bits a context offers (0 for none).
uint8_t catalog_mask(CompletionContext context);
// Whether scratch variables, maps, parameters and macros are offered there.
bool offers_symbols(CompletionContext context);

struct RankedItem {
    protocol::CompletionItem item;
    uint64_t rank = 0;   // first sort key
    uint64_t depth = 0;  // second sort key: scopes outwards from the cursor
};

// The general list at `position`; `extra_symbols` (the maps and macros of the program's
// scripts) follow the document's own symbols. isIncomplete is `is_incomplete`. Never fails.
protocol::CompletionList complete(const DocumentSnapshot& snapshot, protocol::Position position,
                                  std::vector<symbols::CompletionSymbol> extra_symbols, bool is_incomplete);

// Appends the symbol when its label starts with `prefix` and the sigil rule lets it through:
// an empty prefix or one without a sigil offers only macro parameters and macros, "$" only
// scratch variables, "@" only maps.
void push_symbol(std::vector<RankedItem>& items, symbols::CompletionSymbol symbol, std::string_view prefix,
                 const protocol::Range& range);

// A position in the client's sort: n in decimal, zero-padded to six digits ("000042").
std::string sort_text(size_t n);

}  // namespace olvex::lsp::completion
