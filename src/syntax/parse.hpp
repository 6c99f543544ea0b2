#pragma once
// Whole-text parsing with the bpftrace grammar and the syntax diagnostics of the tree.

#include <atomic>
#include <string_view>
#include <vector>

#include <string>

#include "platform/error.hpp"
#include "syntax/syntax.hpp"

namespace olvex::parse {

// One ERROR or MISSING node: bytes [start, end) of the text, never empty (a missing token
// covers the byte after it, which may lie one past the end of the text), and what it is.
struct Diagnostic {
    size_t start = 0;
    size_t end = 0;
    std::string message;
    bool operator==(const Diagnostic&) const = default;
};

struct ParseResult {
    std::vector<Diagnostic> diagnostics;  // pre-order of the error nodes
    syntax::Tree tree;
};

// A fresh parser per call, no incremental reparsing: a pure function of the text.
// The runtime's error recovery is quadratic on some garbage (C declarations pasted at top
// level, a struct definition left open), so a parse gets a budget of work proportional to the
// text's length and fails with an ErrorKind::TooComplex error (TOO_COMPLEX) beyond it.
// `cancelled`, when given and set, stops the parse with an ErrorKind::Cancelled error.
Result<ParseResult> parse(std::string_view source, const std::atomic<bool>* cancelled = nullptr);

inline constexpr std::string_view TOO_COMPLEX = "input too complex to parse";
inline constexpr std::string_view CANCELLED = "parse cancelled";

// Appends one diagnostic per ERROR or MISSING node under `node`, in pre-order.
void collect_diagnostics(TSNode node, std::vector<Diagnostic>& out);

// Bytes [begin, end) of `text`, one of `pieces` pieces of it, parsed on their own within
// the piece's share of the budget the whole text would have. The nodes have their offsets in
// the whole text. The tree when the piece has no syntax error; null otherwise, over the
// budget, or once `cancelled` is set.
syntax::Tree parse_piece(std::string_view text, size_t begin, size_t end, unsigned pieces,
                         const std::atomic<bool>* cancelled = nullptr);

// The tree of a text without syntax errors; "parse failed: {first diagnostic}" otherwise
// (and "parse failed: input too complex to parse" over the budget).
Result<syntax::Tree> ensure_valid(std::string_view source);

}  // namespace olvex::parse
