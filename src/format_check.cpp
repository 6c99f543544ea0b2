/*
 * Checks that a formatted output keeps the meaning of its source. Both syntax trees' leaves are
 * walked in source order, with kinds compared exactly and texts compared with their white space
 * collapsed. A c_struct leaf is compared instead by the formatter's own tokens, line feeds left
 * out. The first mismatch becomes an error naming the line and column in the source and showing
 * both texts, shortened.
 */
#include "format_check.hpp"

#include <optional>
#include <string>

#include "format_hints.hpp"
#include "format_tokenizer.hpp"
#include "format_whitespace.hpp"
#include "syntax.hpp"
#include "text.hpp"

namespace olvex::format {

namespace {

// One leaf of a tree: its node kind, its text and its start offset in its own text.
struct Leaf {
    std::string_view kind;
    std::string_view text;
    size_t start = 0;
};

// The leaves of a tree in source order, a negative integer literal split into "-" and the rest.
class Leaves {
public:
    // The cursor starts at the root. The destructor deletes it, and copying is deleted so it is
    // deleted only once.
    Leaves(TSNode root, std::string_view source)
        : cursor_(ts_tree_cursor_new(root)), source_(source) {}
    ~Leaves() { ts_tree_cursor_delete(&cursor_); }
    Leaves(const Leaves&) = delete;
    Leaves& operator=(const Leaves&) = delete;

    bool next(Leaf& leaf) {
        // The second half of a split literal is returned on the call after its "-".
        if (split_) {
            leaf = *split_;
            split_.reset();
            return true;
        }
        if (done_) return false;
        for (;;) {
            TSNode node = ts_tree_cursor_current_node(&cursor_);
            bool leaf_node = ts_node_child_count(node) == 0;
            // The walk descends into any node with children, and a leaf is yielded only after the
            // cursor has moved past it.
            if (!leaf_node && ts_tree_cursor_goto_first_child(&cursor_)) continue;
            advance();
            // A node with children whose first child cannot be entered is passed over without
            // yielding a leaf.
            if (!leaf_node) {
                if (done_) return false;
                continue;
            }
            leaf = {syntax::kind(node), syntax::text(node, source_), syntax::start(node)};
            // "-12" at offset 5 yields a "-" leaf at 5 and then an "integer_literal" leaf "12" at
            // 6, so it lines up with a minus sign and a literal written apart.
            if (leaf.kind == "integer_literal" && leaf.text.size() > 1 && leaf.text[0] == '-') {
                split_ = Leaf{leaf.kind, leaf.text.substr(1), leaf.start + 1};
                leaf = {"-", leaf.text.substr(0, 1), leaf.start};
            }
            return true;
        }
    }

private:
    // Moves to the next node after the current one and its descendants.
    void advance() {
        // The walk climbs to the nearest ancestor that has a next sibling; climbing past the root
        // ends it.
        while (!ts_tree_cursor_goto_next_sibling(&cursor_)) {
            if (!ts_tree_cursor_goto_parent(&cursor_)) {
                done_ = true;
                return;
            }
        }
    }

    TSTreeCursor cursor_;
    std::string_view source_;
    std::optional<Leaf> split_;
    bool done_ = false;
};

// When neither text can hold white space, a plain comparison decides and nothing is decoded or
// allocated.
bool same_text(std::string_view a, std::string_view b) {
    if (!may_hold_white_space(a) && !may_hold_white_space(b)) return a == b;
    return collapse_white_space(a) == collapse_white_space(b);
}

// The formatter tokens of a C struct definition, line feeds left out.
class StructTokens {
public:
    // hints_ is declared before tokenizer_, so it is built first. The tokenizer keeps a reference
    // to it, and the protected spans filled in here are in place before the first next.
    explicit StructTokens(std::string_view text) : tokenizer_(text, hints_) {
        format_hints::c_struct_comments(text, 0, hints_.protected_spans);
    }
    bool next(Token& token) {
        // Line feeds are skipped, so only a change in the tokens themselves, not in line breaks,
        // counts as a difference.
        while (tokenizer_.next(token))
            if (token.kind != TokenKind::Newline) return true;
        return false;
    }

private:
    FormatHints hints_;
    Tokenizer tokenizer_;
};

struct Difference {
    size_t offset;  // in the source
    std::string was;
    std::string becomes;
};

std::string shown(std::string_view text) {
    std::string s = collapse_white_space(text);
    // Longer texts are cut to 37 characters plus "...", so at most 40 characters sit between the
    // backticks.
    if (s.size() > 40) s = s.substr(0, 37) + "...";
    return "`" + s + "`";
}

// Where the two texts of a C struct definition first differ in their tokens.
std::optional<Difference> compare_struct(std::string_view a, size_t a_start, std::string_view b) {
    StructTokens left(a), right(b);
    Token x, y;
    for (;;) {
        bool has_x = left.next(x), has_y = right.next(y);
        if (!has_x && !has_y) return std::nullopt;
        if (has_x && has_y && x.kind == y.kind && same_text(x.text, y.text)) continue;
        // The offset is in the whole source; when the source's definition runs out first, its end
        // is reported.
        size_t offset = a_start + (has_x ? x.start : a.size());
        return Difference{offset, has_x ? shown(x.text) : "the end of the definition",
                          has_y ? shown(y.text) : "the end of the definition"};
    }
}

std::optional<Difference> first_difference(std::string_view source, TSNode source_root,
                                           std::string_view output, TSNode output_root) {
    Leaves left(source_root, source), right(output_root, output);
    Leaf x, y;
    for (;;) {
        bool has_x = left.next(x), has_y = right.next(y);
        if (!has_x && !has_y) return std::nullopt;
        if (has_x && has_y && x.kind == y.kind) {
            // Struct leaves are compared by tokens, so a change in how a definition is laid out is
            // not reported while any change in its tokens is.
            if (x.kind == "c_struct") {
                if (auto d = compare_struct(x.text, x.start, y.text)) return d;
                continue;
            }
            if (same_text(x.text, y.text)) continue;
        }
        // A difference found after the source's leaves have run out is placed at the end of the
        // source.
        return Difference{has_x ? x.start : source.size(),
                          has_x ? shown(x.text) : "the end of the script",
                          has_y ? shown(y.text) : "the end of the script"};
    }
}

}  // namespace

Status compare_leaves(std::string_view source, TSNode source_root, std::string_view output,
                      TSNode output_root) {
    auto difference = first_difference(source, source_root, output, output_root);
    if (!difference) return ok_status();
    text::LineIndex index(source);
    // The position is counted from 0, hence the +1 for line and column in the message.
    protocol::Position at = index.position_for_offset(source, difference->offset);
    return Error("the output would change the script at line " + std::to_string(at.line + 1) +
                 " column " + std::to_string(at.character + 1) + ": " + difference->was +
                 " would become " + difference->becomes);
}

}  // namespace olvex::format
