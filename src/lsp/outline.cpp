#include "lsp/outline.hpp"

#include "lsp/catalog.hpp"
#include "platform/unicode.hpp"
#include "platform/utf8.hpp"
#include "syntax/syntax.hpp"
#include "syntax/text.hpp"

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
        size_t line = line_;
        while (line + 1 < starts_.size() && starts_[line + 1] <= offset) ++line;
        // Later boundaries on the same line count on from the previous one.
        if (line != line_ || offset < offset_) {
            line_ = line;
            offset_ = starts_[line];
            units_ = 0;
        }
        units_ += text::utf16_length(text_.substr(offset_, offset - offset_));
        offset_ = offset;
        return {static_cast<uint32_t>(line_), static_cast<uint32_t>(units_)};
    }

private:
    const std::vector<size_t>& starts_;
    std::string_view text_;
    size_t line_ = 0;
    size_t offset_ = 0;  // the last boundary met, on line_, and its column in UTF-16 units
    size_t units_ = 0;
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
    out.reserve(s.size());
    bool pending_blank = false;
    for (size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        size_t length = 1;
        bool blank;
        if (c < 0x80) {
            // ASCII white space: tab to carriage return, and the blank itself.
            blank = c == ' ' || (c >= '\t' && c <= '\r');
        } else {
            utf8::Decoded d = utf8::decode(s, i);
            length = d.length;
            blank = d.valid && unicode::is_white_space(d.code_point);
        }
        if (blank) {
            pending_blank = !out.empty();
        } else {
            if (pending_blank) out += ' ';
            pending_blank = false;
            out.append(s.data() + i, length);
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
    const TSNode root = syntax::root(*snapshot.tree);
    out.reserve(ts_node_named_child_count(root));
    // One cursor over the root: it has thousands of children, and looking them up by index
    // would scan from the first each time. The entries themselves are small, so their parts
    // are looked up directly. Symbols are compared as they stand: the root's children are
    // many and of three kinds.
    const syntax::Vocabulary& vocabulary = syntax::vocabulary();
    const TSSymbol macro_definition = vocabulary.symbol(syntax::Kind::MacroDefinition);
    const TSSymbol action_block = vocabulary.symbol(syntax::Kind::ActionBlock);
    const TSSymbol probes_list = vocabulary.symbol(syntax::Kind::ProbesList);
    syntax::Cursor cursor(root);
    for (bool more = cursor.goto_first_child(); more; more = cursor.goto_next_sibling()) {
        TSNode child = cursor.node();
        TSSymbol kind = ts_node_symbol(child);
        if (kind == macro_definition) {
            TSNode name = syntax::field(child, syntax::Field::Name);
            if (ts_node_is_null(name)) continue;
            out.push_back(
                entry(positions, "macro " + text_for_node(text, name), protocol::SymbolKind::Function, child, name));
        } else if (kind == action_block) {
            TSNode probes{};
            for (uint32_t i = 0, n = ts_node_named_child_count(child); i < n; ++i) {
                TSNode part = ts_node_named_child(child, i);
                if (ts_node_symbol(part) == probes_list) {
                    probes = part;
                    break;
                }
            }
            if (ts_node_is_null(probes)) continue;
            out.push_back(entry(positions, text_for_node(text, probes), protocol::SymbolKind::Event, child, probes));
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
