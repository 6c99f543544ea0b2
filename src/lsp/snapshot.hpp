#pragma once
// The immutable analysis of one version of one document.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "protocol/protocol.hpp"
#include "syntax/parse.hpp"
#include "syntax/syntax.hpp"
#include "syntax/text.hpp"

namespace olvex::lsp {

namespace symbols {
class SymbolIndex;
}

struct DocumentSnapshot;
using SnapshotPtr = std::shared_ptr<const DocumentSnapshot>;

// A broken file of a megabyte has hundreds of thousands of error nodes: an editor shows no
// more than the first of them usefully, and the notification would be tens of megabytes.
inline constexpr size_t MAX_DIAGNOSTICS = 1000;

// Appends the import paths under `node` in document order: for each import statement the
// first string literal, quotes removed and escapes resolved. Malformed literals are ignored.
// False when stopped through `cancelled` (a broken text can make the whole tree worth a look).
bool collect_imports(TSNode node, std::string_view text, std::vector<std::string>& out,
                     const std::atomic<bool>* cancelled = nullptr);

// Whether `text` may hold an import statement: the word "import" stands somewhere outside
// comments and string literals. A superset of what the parser finds, and cheap (one pass, no
// tree), so that it can be asked of a change before it is analysed.
bool may_hold_import(std::string_view text);

// The parser's diagnostics as the protocol's, in their order: ranges in lines and UTF-16
// columns of `source`, severity Error, source "olvex".
std::vector<protocol::Diagnostic> to_protocol(std::string_view source, const text::LineIndex& index,
                                              std::vector<parse::Diagnostic> found);

struct DocumentSnapshot {
    text::LineIndex line_index;
    std::optional<int32_t> version;
    std::shared_ptr<const std::string> text;
    std::optional<syntax::Tree> tree;
    // Strict index: only for a tree without errors; the same object as lenient_symbols then.
    std::shared_ptr<const symbols::SymbolIndex> symbols;
    // Present whenever the tree exists.
    std::shared_ptr<const symbols::SymbolIndex> lenient_symbols;
    // The paths its import statements name, in order (collect_imports), collected
    // where it is analysed, so that the workspace graph never walks the tree.
    std::vector<std::string> import_paths;

    // Conversions between protocol positions and byte offsets of this snapshot's own text.
    size_t offset_at(protocol::Position position) const { return line_index.offset_for_position(*text, position); }
    protocol::Range range_of(size_t start, size_t end) const { return line_index.range_for_offsets(*text, start, end); }
    // Many byte ranges of this text at once, in their order (text::LineIndex::ranges_for_offsets).
    template <class ByteRanges>
    std::vector<protocol::Range> ranges_of(const ByteRanges& ranges) const {
        return line_index.ranges_for_offsets(*text, ranges);
    }

    // Why the formatter refuses this text, in its words, known without parsing again: the
    // first syntax error, or a text too complex to parse. None when the text parsed cleanly.
    std::optional<std::string> formatting_refusal() const;

    // Never fails: a failed parse gives one whole-text diagnostic and no tree, a text too
    // complex to parse one diagnostic at its start and no tree. Only an analysis stopped
    // through `cancelled` (in the parse or in the symbol build) gives no snapshot (and no
    // diagnostics). The diagnostics are the ones to publish: the first MAX_DIAGNOSTICS, each
    // fault once.
    static std::pair<SnapshotPtr, std::vector<protocol::Diagnostic>> analyze(
        std::string text, std::optional<int32_t> version, const std::atomic<bool>* cancelled = nullptr);

    // The same with another parser in place of parse::parse (tests give one that fails).
    using Parser = Result<parse::ParseResult> (*)(std::string_view, const std::atomic<bool>*);
    static std::pair<SnapshotPtr, std::vector<protocol::Diagnostic>> analyze_with(
        std::string text, std::optional<int32_t> version, Parser parser, const std::atomic<bool>* cancelled = nullptr);
};

}  // namespace olvex::lsp
