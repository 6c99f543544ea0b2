#include "lsp/outline.hpp"

#include "lsp/catalog.hpp"
#include "lsp/unicode_tables.hpp"
#include "lsp/utf8.hpp"
#include "syntax.hpp"
#include "text.hpp"

namespace olvex::lsp {

namespace {

protocol::Range node_range(const DocumentSnapshot& snapshot, TSNode node) {
    return snapshot.line_index.range_for_offsets(*snapshot.text, syntax::start(node), syntax::end(node));
}

constexpr std::string_view GRAMMAR_TEXT = "tree-sitter-bpftrace 0.3.2";

}  // namespace

std::string text_for_node(std::string_view text, TSNode node) {
    std::string_view s = syntax::text(node, text);
    std::string out;
    bool pending_blank = false;
    for (size_t i = 0; i < s.size();) {
        utf8::Decoded d = utf8::decode(s, i);
        size_t length = d.length;
        if (d.valid && unicode::is_white_space(d.code_point)) {
            pending_blank = !out.empty();
        } else {
            if (pending_blank) out += ' ';
            pending_blank = false;
            out.append(s.substr(i, length));
        }
        i += length;
    }
    return out;
}

std::vector<protocol::DocumentSymbol> document_symbols(const DocumentSnapshot& snapshot) {
    std::vector<protocol::DocumentSymbol> out;
    if (!snapshot.tree) return out;
    const std::string_view text = *snapshot.text;
    for (TSNode child : syntax::named_children(syntax::root(*snapshot.tree))) {
        if (syntax::is(child, "macro_definition")) {
            TSNode name = syntax::field(child, "name");
            if (syntax::is_null(name)) continue;
            out.push_back({"macro " + text_for_node(text, name), protocol::SymbolKind::Function,
                           node_range(snapshot, child), node_range(snapshot, name)});
        } else if (syntax::is(child, "action_block")) {
            for (TSNode part : syntax::named_children(child)) {
                if (!syntax::is(part, "probes_list")) continue;
                out.push_back({text_for_node(text, part), protocol::SymbolKind::Event, node_range(snapshot, child),
                               node_range(snapshot, part)});
                break;
            }
        }
    }
    return out;
}

std::optional<protocol::Hover> hover_at(const DocumentSnapshot& snapshot, protocol::Position position) {
    auto word = text::identifier_at_position_with_index(*snapshot.text, snapshot.line_index, position);
    if (!word) return std::nullopt;
    std::string value;
    if (const auto* entry = catalog::find(word->text)) {
        value = "**bpftrace** `" + word->text + "`\n\n" + std::string(entry->documentation) + "\n\n_" +
                std::string(GRAMMAR_TEXT) + "_";
    } else {
        value = "`" + word->text + "`";
    }
    return protocol::Hover{{"markdown", std::move(value)}, word->range};
}

}  // namespace olvex::lsp
