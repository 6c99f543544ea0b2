#include "lsp/outline.hpp"

#include "lsp/catalog.hpp"
#include "platform/unicode.hpp"
#include "platform/utf8.hpp"
#include "syntax.hpp"
#include "text.hpp"

namespace olvex::lsp {

namespace {

// Positions of node boundaries met in increasing order: the line is found by walking forward
// from the previous one instead of searching all lines for every offset. Node boundaries lie
// inside the text and between characters, so no clamping is needed.
class ForwardPositions {
public:
    ForwardPositions(const text::LineIndex& index, std::string_view text) : starts_(index.line_starts()), text_(text) {}

    protocol::Position at(size_t offset) {
        if (offset < starts_[line_]) line_ = 0;  // went back: start over
        while (line_ + 1 < starts_.size() && starts_[line_ + 1] <= offset) ++line_;
        size_t start = starts_[line_];
        return {static_cast<uint32_t>(line_),
                static_cast<uint32_t>(text::utf16_length(text_.substr(start, offset - start)))};
    }

private:
    const std::vector<size_t>& starts_;
    std::string_view text_;
    size_t line_ = 0;
};

// An outline entry spanning `whole` and selecting `part` inside it, in increasing offsets.
protocol::DocumentSymbol entry(ForwardPositions& positions, std::string name, protocol::SymbolKind kind, TSNode whole,
                               TSNode part) {
    protocol::DocumentSymbol out{std::move(name), kind, {}, {}};
    out.range.start = positions.at(syntax::start(whole));
    out.selection_range.start = positions.at(syntax::start(part));
    out.selection_range.end = positions.at(syntax::end(part));
    out.range.end = positions.at(syntax::end(whole));
    return out;
}

constexpr std::string_view GRAMMAR_TEXT = "tree-sitter-bpftrace 0.3.2";

}  // namespace

std::string text_for_node(std::string_view text, TSNode node) {
    std::string_view s = syntax::text(node, text);
    std::string out;
    bool pending_blank = false;
    for (size_t i = 0; i < s.size();) {
        platform::Decoded d = platform::decode(s, i);
        size_t length = d.length;
        if (d.valid && platform::unicode::is_white_space(d.code_point)) {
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
    ForwardPositions positions(snapshot.line_index, text);
    // One cursor for the whole pass: the root of a large script has thousands of children, and
    // looking children up by index or field would scan them from the first each time.
    TSTreeCursor cursor = ts_tree_cursor_new(syntax::root(*snapshot.tree));
    // The first child of the cursor's node that passes `wanted`, or a null node.
    auto find_child = [&](auto wanted) {
        TSNode found{};
        if (!ts_tree_cursor_goto_first_child(&cursor)) return found;
        do {
            TSNode node = ts_tree_cursor_current_node(&cursor);
            if (wanted(node)) {
                found = node;
                break;
            }
        } while (ts_tree_cursor_goto_next_sibling(&cursor));
        ts_tree_cursor_goto_parent(&cursor);
        return found;
    };
    for (bool more = ts_tree_cursor_goto_first_child(&cursor); more; more = ts_tree_cursor_goto_next_sibling(&cursor)) {
        TSNode child = ts_tree_cursor_current_node(&cursor);
        if (syntax::is(child, "macro_definition")) {
            TSNode name = find_child([&](TSNode) { return syntax::cursor_field(&cursor) == "name"; });
            if (syntax::is_null(name)) continue;
            out.push_back(entry(positions, "macro " + text_for_node(text, name), protocol::SymbolKind::Function, child, name));
        } else if (syntax::is(child, "action_block")) {
            TSNode probes = find_child([](TSNode n) { return ts_node_is_named(n) && syntax::is(n, "probes_list"); });
            if (syntax::is_null(probes)) continue;
            out.push_back(entry(positions, text_for_node(text, probes), protocol::SymbolKind::Event, child, probes));
        }
    }
    ts_tree_cursor_delete(&cursor);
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
