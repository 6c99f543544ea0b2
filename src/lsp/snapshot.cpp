#include "lsp/snapshot.hpp"

#include <string>
#include <unordered_set>

#include "lsp/symbols.hpp"
#include "lsp/workspace.hpp"

namespace olvex::lsp {

namespace {

// An error node nested in another over the same text reports the same fault twice; the editor
// should show it once.
void drop_repeated(std::vector<protocol::Diagnostic>& diagnostics) {
    std::unordered_set<std::string> seen;
    std::erase_if(diagnostics, [&](const protocol::Diagnostic& d) {
        const protocol::Range& r = d.range;
        std::string key = std::to_string(r.start.line) + ':' + std::to_string(r.start.character) + '-' +
                          std::to_string(r.end.line) + ':' + std::to_string(r.end.character) + ' ' +
                          std::to_string(static_cast<int>(d.severity)) + ' ' + d.source + '\n' + d.message;
        return !seen.insert(std::move(key)).second;
    });
}

}  // namespace

std::vector<protocol::Diagnostic> to_protocol(std::string_view source, const text::LineIndex& index,
                                              std::vector<parse::Diagnostic> found) {
    // One pass over the text for all of them: a broken file has very many.
    std::vector<text::Range> ranges = index.ranges_for_offsets(source, found);
    std::vector<protocol::Diagnostic> out;
    out.reserve(found.size());
    for (size_t i = 0; i < found.size(); ++i)
        out.push_back({ranges[i], protocol::DiagnosticSeverity::Error, "olvex", std::move(found[i].message)});
    return out;
}

std::optional<std::string> DocumentSnapshot::formatting_refusal() const {
    // A parse fails outright only over its budget.
    if (!tree) return "parse failed: " + std::string(parse::TOO_COMPLEX);
    auto first = parse::first_diagnostic_message(syntax::root(*tree));
    if (!first) return std::nullopt;
    return "parse failed: " + *first;
}

std::pair<SnapshotPtr, std::vector<protocol::Diagnostic>> DocumentSnapshot::analyze(
    std::string text, std::optional<int32_t> version, const std::atomic<bool>* cancelled) {
    return analyze_with(std::move(text), version, &parse::parse, cancelled);
}

std::pair<SnapshotPtr, std::vector<protocol::Diagnostic>> DocumentSnapshot::analyze_with(
    std::string text, std::optional<int32_t> version, Parser parser, const std::atomic<bool>* cancelled) {
    // The text moves into shared storage first, so everything below views the final copy.
    auto shared = std::make_shared<const std::string>(std::move(text));
    std::string_view source = *shared;
    std::vector<protocol::Diagnostic> diagnostics;
    std::optional<syntax::Tree> tree;
    std::shared_ptr<const symbols::SymbolIndex> strict, lenient;
    std::vector<std::string> import_paths;

    auto parsed = parser(source, cancelled);
    if (!parsed && parsed.error().kind() == ErrorKind::Cancelled) return {};
    // Only once the parse has not been stopped: on a large text of short lines this takes
    // milliseconds that a stopped analysis need not spend.
    text::LineIndex line_index(source);
    if (!parsed && parsed.error().kind() == ErrorKind::TooComplex) {
        // No tree says where the trouble is, and a range over the whole of such a text helps
        // no one.
        diagnostics.push_back({{{0, 0}, {0, 0}},
                               protocol::DiagnosticSeverity::Error,
                               "olvex",
                               "parse failed: " + parsed.error().to_string()});
    } else if (!parsed) {
        diagnostics.push_back({line_index.range_for_offsets(source, 0, source.size()),
                               protocol::DiagnosticSeverity::Error, "olvex",
                               "parse failed: " + parsed.error().to_string()});
    } else {
        diagnostics = to_protocol(source, line_index, std::move(parsed->diagnostics));
        drop_repeated(diagnostics);
        if (diagnostics.size() > MAX_DIAGNOSTICS) diagnostics.resize(MAX_DIAGNOSTICS);
        tree = std::move(parsed->tree);
        // A large tree takes milliseconds to free, which the caller stopped the analysis not to
        // wait for.
        auto stopped = [&] {
            syntax::release(std::move(*tree), source.size());
            return std::pair<SnapshotPtr, std::vector<protocol::Diagnostic>>{};
        };
        auto index = symbols::SymbolIndex::build(source, *tree, cancelled);
        if (!index) return stopped();
        if (!workspace::collect_imports(syntax::root(*tree), source, import_paths, cancelled)) return stopped();
        lenient = std::make_shared<const symbols::SymbolIndex>(std::move(*index));
        if (!ts_node_has_error(syntax::root(*tree))) strict = lenient;
    }
    auto snapshot = std::make_shared<const DocumentSnapshot>(
        DocumentSnapshot{std::move(line_index), version, std::move(shared), std::move(tree), std::move(strict),
                         std::move(lenient), std::move(import_paths)});
    return {std::move(snapshot), std::move(diagnostics)};
}

}  // namespace olvex::lsp
