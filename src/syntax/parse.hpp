#pragma once
// Whole-text parsing with the bpftrace grammar and the syntax diagnostics of the tree.

#include <atomic>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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
// `cancelled`, when given and set, stops the parse with "parse cancelled" (ErrorKind::Cancelled).
Result<ParseResult> parse(std::string_view source, const std::atomic<bool>* cancelled = nullptr);

inline constexpr std::string_view TOO_COMPLEX = "input too complex to parse";

// Appends one diagnostic per ERROR or MISSING node under `node`, in pre-order.
void collect_diagnostics(TSNode node, std::vector<Diagnostic>& out);
// The message of the first of those diagnostics, found without visiting the rest; none when
// `node` holds no error.
std::optional<std::string> first_diagnostic_message(TSNode node);

// The tree of a text without syntax errors; "parse failed: {first diagnostic}" otherwise
// (and "parse failed: input too complex to parse" over the budget). `cancelled` as for parse.
Result<syntax::Tree> ensure_valid(std::string_view source, const std::atomic<bool>* cancelled = nullptr);

}  // namespace olvex::parse
