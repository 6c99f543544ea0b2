/*
 * Holds the out-of-line tree helpers: the Leaves iterator, child lists, ancestor chains and the
 * S-expression dump. Every walk goes through Cursor, which frees itself, so no path needs an
 * explicit delete.
 */
#include "syntax/syntax.hpp"

#include <algorithm>
#include <string>

namespace olvex::syntax {

// The first call does not advance, so a childless top is itself the first and only leaf. Each
// later call climbs until a next sibling exists, then descends by first children. Failing to climb
// past the top sets done_, and every later call returns false.
bool Leaves::next(TSNode& leaf) {
    if (done_) return false;
    if (started_) {
        while (!cursor_.goto_next_sibling()) {
            if (!cursor_.goto_parent()) {
                done_ = true;
                return false;
            }
        }
    }
    started_ = true;
    // The kind test comes before the descent, so a node of the `whole` kind stops the descent and
    // is given as a leaf even when it has children.
    while (!(has_whole_ && cursor_.kind() == whole_) && cursor_.goto_first_child()) {
    }
    leaf = cursor_.node();
    return true;
}

std::vector<TSNode> children(TSNode n) {
    std::vector<TSNode> out;
    out.reserve(ts_node_child_count(n));
    Cursor c(n);
    if (c.goto_first_child()) {
        do out.push_back(c.node());
        while (c.goto_next_sibling());
    }
    return out;
}

std::vector<TSNode> named_children(TSNode n) {
    std::vector<TSNode> out;
    for (TSNode c : children(n))
        if (ts_node_is_named(c)) out.push_back(c);
    return out;
}

// Each step asks the current node for its child that contains `node`. The loop ends on reaching
// `node`, or when that child comes back null.
std::vector<TSNode> node_chain(TSNode root, TSNode node) {
    std::vector<TSNode> chain;
    if (ts_node_is_null(node) || ts_node_is_null(root)) return chain;
    TSNode current = root;
    while (!ts_node_is_null(current)) {
        chain.push_back(current);
        if (ts_node_eq(current, node)) break;
        current = ts_node_child_with_descendant(current, node);
    }
    return chain;
}

// A null descendant makes node_chain return an empty chain.
std::vector<TSNode> chain_for_byte_range(TSNode root, uint32_t start, uint32_t end) {
    return node_chain(root, ts_node_descendant_for_byte_range(root, start, end));
}

// An empty chain or an empty kind list gives false.
bool has_ancestor_kind(const std::vector<TSNode>& chain, std::initializer_list<Kind> kinds) {
    for (TSNode node : chain)
        if (std::find(kinds.begin(), kinds.end(), kind(node)) != kinds.end()) return true;
    return false;
}

// Follows the same walk as the other sexp, but kind and field names come from the vocabulary.
std::string sexp(TSNode top, std::string_view source, bool anonymous) {
    std::string out;
    Cursor c(top);
    // Per level of the walk, whether its node opened a parenthesis: a stack, so the walk needs
    // no recursion.
    std::vector<bool> open_stack;
    auto enter = [&](TSNode n, std::string_view fld) {
        bool named = ts_node_is_named(n);
        if (!named && !anonymous) return false;
        if (!out.empty()) out += ' ';
        if (!fld.empty()) {
            out += fld;
            out += ": ";
        }
        if (ts_node_is_missing(n)) {
            out += "(MISSING ";
            out += type_name(n);
            out += ')';
            return false;
        }
        if (!named) {
            out += '"';
            for (char ch : type_name(n)) {
                if (ch == '"' || ch == '\\') out += '\\';
                out += ch;
            }
            out += '"';
            return false;
        }
        out += '(';
        out += type_name(n);
        if (ts_node_child_count(n) == 0) {
            std::string_view t = text(n, source);
            // An ERROR leaf's text is left out whatever its length.
            if (!ts_node_is_error(n) && t.size() < 80) {
                out += " `";
                out += t;
                out += '`';
            }
        }
        return true;
    };
    bool opened = enter(top, {});
    open_stack.push_back(opened);
    for (;;) {
        if (open_stack.back() && c.goto_first_child()) {
            open_stack.push_back(enter(c.node(), name(c.field())));
            continue;
        }
        for (;;) {
            if (open_stack.back()) out += ')';
            open_stack.pop_back();
            // Returning here frees the cursor through Cursor's destructor.
            if (open_stack.empty()) return out;
            if (c.goto_next_sibling()) {
                open_stack.push_back(enter(c.node(), name(c.field())));
                break;
            }
            c.goto_parent();
        }
    }
}

}  // namespace olvex::syntax
