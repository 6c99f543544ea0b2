/*
 * Parses a whole bpftrace text with the tree-sitter grammar on a parser made for the call, handing
 * the text to tree-sitter through a read callback, and turns every ERROR or MISSING node of the
 * tree into an error diagnostic. ensure_valid builds on parse and refuses any text that yields a
 * diagnostic.
 */
#include "parse.hpp"

#include <algorithm>
#include <memory>
#include <string>

namespace olvex::parse {

namespace {

constexpr uint32_t kMinAbi = 13;
constexpr uint32_t kMaxAbi = 15;

struct ParserDeleter {
    void operator()(TSParser* p) const { ts_parser_delete(p); }
};

// Gives tree-sitter everything from byte_index to the end in one chunk; at or past the end it
// reports zero bytes, which ends the input.
const char* read_source(void* payload, uint32_t byte_index, TSPoint, uint32_t* bytes_read) {
    auto* source = static_cast<std::string_view*>(payload);
    if (byte_index >= source->size()) {
        *bytes_read = 0;
        return "";
    }
    *bytes_read = static_cast<uint32_t>(source->size() - byte_index);
    return source->data() + byte_index;
}

protocol::Diagnostic diagnostic_for(std::string_view source, const text::LineIndex& index, TSNode node) {
    uint32_t s = ts_node_start_byte(node);
    // A MISSING node spans no bytes, so the end is pushed to at least one past the start: a
    // missing node at offset 10 gets the range 10..11.
    uint32_t e = std::max(ts_node_end_byte(node), s + 1);
    bool missing = ts_node_is_missing(node);
    std::string message = "tree-sitter parse ";
    message += missing ? "missing" : "error";
    message += " at ";
    message += syntax::type_name(node);
    return {index.range_for_offsets(source, s, e), protocol::DiagnosticSeverity::Error, "olvex",
            std::move(message)};
}

}  // namespace

void collect_diagnostics(std::string_view source, const text::LineIndex& index, TSNode node,
                         std::vector<protocol::Diagnostic>& out) {
    syntax::walk(node, [&](TSNode n) {
        bool error = ts_node_is_error(n);
        bool missing = ts_node_is_missing(n);
        if (error || missing) out.push_back(diagnostic_for(source, index, n));
        // True only for a node that is itself an error or missing, or has one below it.
        return error || missing || ts_node_has_error(n);
    });
}

Result<ParseResult> parse(std::string_view source) {
    std::unique_ptr<TSParser, ParserDeleter> parser(ts_parser_new());
    const TSLanguage* language = tree_sitter_bpftrace();
    uint32_t abi = ts_language_abi_version(language);
    // Both bounds are inclusive; a grammar outside them fails before anything is parsed.
    if (abi < kMinAbi || abi > kMaxAbi) {
        return Error("Incompatible language version " + std::to_string(abi) + ". Expected minimum " +
                     std::to_string(kMinAbi) + ", maximum " + std::to_string(kMaxAbi))
            .context("loading tree-sitter-bpftrace grammar");
    }
    ts_parser_set_language(parser.get(), language);
    TSInput input{};
    input.payload = &source;
    input.read = read_source;
    input.encoding = TSInputEncodingUTF8;
    input.decode = nullptr;
    // No old tree is passed, so every call parses from scratch; a null tree becomes an error.
    TSTree* raw = ts_parser_parse_with_options(parser.get(), nullptr, input, TSParseOptions{});
    if (!raw) return Error("parsing bpftrace source");
    ParseResult result{{}, syntax::Tree(raw)};
    text::LineIndex index(source);
    collect_diagnostics(source, index, syntax::root(result.tree), result.diagnostics);
    return result;
}

Result<syntax::Tree> ensure_valid(std::string_view source) {
    auto parsed = parse(source);
    if (!parsed) return std::move(parsed).error();
    // Only the first diagnostic in pre-order is named in the error.
    if (!parsed->diagnostics.empty())
        return Error("parse failed: " + parsed->diagnostics.front().message);
    return std::move(parsed->tree);
}

}  // namespace olvex::parse

