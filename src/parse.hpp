#pragma once
// Whole-text parsing with the bpftrace grammar and the syntax diagnostics of the tree.

#include <string_view>
#include <vector>

#include "platform/error.hpp"
#include "protocol.hpp"
#include "syntax.hpp"
#include "text.hpp"

namespace olvex::parse {

struct ParseResult {
    std::vector<protocol::Diagnostic> diagnostics;  // pre-order of the error nodes
    syntax::Tree tree;
};

// A fresh parser per call, no incremental reparsing: a pure function of the text.
Result<ParseResult> parse(std::string_view source);

// Appends one diagnostic per ERROR or MISSING node under `node`, in pre-order.
void collect_diagnostics(std::string_view source, const text::LineIndex& index, TSNode node,
                         std::vector<protocol::Diagnostic>& out);

// The tree of a text without syntax errors; "parse failed: {first diagnostic}" otherwise.
Result<syntax::Tree> ensure_valid(std::string_view source);

}  // namespace olvex::parse
