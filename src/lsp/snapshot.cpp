#include "lsp/snapshot.hpp"

#include <string>
#include <unordered_set>

#include "lsp/symbols.hpp"
#include "platform/cancel.hpp"
#include "syntax/syntax.hpp"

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

namespace {

bool on_char_boundary(std::string_view text, size_t offset) {
    return offset >= text.size() || (static_cast<unsigned char>(text[offset]) & 0xC0) != 0x80;
}

std::optional<std::string> import_path_of(TSNode literal, std::string_view text) {
    const size_t start = syntax::start(literal), end = syntax::end(literal);
    if (start > end || end > text.size() || !on_char_boundary(text, start) || !on_char_boundary(text, end)) {
        return std::nullopt;
    }
    std::string_view piece = text.substr(start, end - start);
    if (piece.size() < 2 || piece.front() != '"' || piece.back() != '"') return std::nullopt;
    std::string_view inner = piece.substr(1, piece.size() - 2);
    std::string import_path;
    import_path.reserve(inner.size());
    for (size_t i = 0; i < inner.size(); ++i) {
        char c = inner[i];
        if (c != '\\') {
            import_path += c;
            continue;
        }
        if (++i >= inner.size()) return std::nullopt;  // a backslash just before the closing quote
        switch (inner[i]) {
        case 'n': import_path += '\n'; break;
        case 'r': import_path += '\r'; break;
        case 't': import_path += '\t'; break;
        default: import_path += inner[i]; break;  // '"', '\\' and anything else stand for themselves
        }
    }
    return import_path;
}

}  // namespace

bool collect_imports(TSNode node, std::string_view text, std::vector<std::string>& out,
                     const std::atomic<bool>* cancelled) {
    cancel::Check cancel(cancelled);
    // The grammar puts import statements only in the preamble, so a subtree without errors
    // holds one only below the source file and its preamble; every other clean subtree is
    // passed over (the probes make up most of a script). Subtrees with errors are searched.
    syntax::walk(node, [&](TSNode n) {
        if (cancel.should_stop() || !ts_node_is_named(n)) return false;
        const syntax::Kind k = syntax::kind(n);
        if (k != syntax::Kind::ImportStatement) {
            return ts_node_eq(n, node) || k == syntax::Kind::SourceFile || k == syntax::Kind::Preamble ||
                   ts_node_has_error(n);
        }
        for (TSNode child : syntax::named_children(n)) {
            if (syntax::kind(child) != syntax::Kind::StringLiteral) continue;
            if (auto import_path = import_path_of(child, text)) out.push_back(std::move(*import_path));
            break;
        }
        return false;
    });
    return !cancel.stopped();
}

bool may_hold_import(std::string_view text) {
    constexpr std::string_view WORD = "import";
    auto is_word_char = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    };
    const size_t n = text.size();
    bool comments_close = true;  // false once a "/*" finds no "*/" after it
    size_t i = 0;
    while (i < n) {
        const char c = text[i];
        if (c == '/' && i + 1 < n && text[i + 1] == '/') {
            const size_t eol = text.find('\n', i);
            i = eol == std::string_view::npos ? n : eol + 1;
        } else if (c == '/' && i + 1 < n && text[i + 1] == '*' && comments_close) {
            // An unclosed comment is no comment to the parser either: the scan goes on inside.
            const size_t close = text.find("*/", i + 2);
            comments_close = close != std::string_view::npos;
            i = comments_close ? close + 2 : i + 2;
        } else if (c == '"') {
            // A string ends at its closing quote, or for this scan at the end of its line: the
            // scan then looks at more of the text, never at less.
            size_t j = i + 1;
            while (j < n && text[j] != '"' && text[j] != '\n')
                j += text[j] == '\\' && j + 1 < n && text[j + 1] != '\n' ? 2 : 1;
            i = j < n && text[j] == '"' ? j + 1 : j;
        } else if (is_word_char(c)) {
            size_t j = i;
            while (j < n && is_word_char(text[j])) ++j;
            if (text.substr(i, j - i) == WORD) return true;
            i = j;
        } else {
            ++i;
        }
    }
    return false;
}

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
        if (!collect_imports(syntax::root(*tree), source, import_paths, cancelled)) return stopped();
        lenient = std::make_shared<const symbols::SymbolIndex>(std::move(*index));
        if (!ts_node_has_error(syntax::root(*tree))) strict = lenient;
    }
    auto snapshot = std::make_shared<const DocumentSnapshot>(
        DocumentSnapshot{std::move(line_index), version, std::move(shared), std::move(tree), std::move(strict),
                         std::move(lenient), std::move(import_paths)});
    return {std::move(snapshot), std::move(diagnostics)};
}

}  // namespace olvex::lsp
