/*
 * Lists a node's children with a tree cursor and renders a tree as S-expression text. sexp walks
 * the tree iteratively with one cursor and a stack of per-level flags. Each flag says whether that
 * level wrote an opening parenthesis and so must be closed and descended into. The cursor is
 * deleted on the only exit from the walk.
 */
#include "syntax.hpp"

#include <string>

namespace olvex::syntax {

// The vector is reserved to the child count, so the cursor's pass over the direct children never
// reallocates. A node without children gives an empty vector.
std::vector<TSNode> children(TSNode n) {
    std::vector<TSNode> out;
    uint32_t count = ts_node_child_count(n);
    out.reserve(count);
    TSTreeCursor c = ts_tree_cursor_new(n);
    if (ts_tree_cursor_goto_first_child(&c)) {
        do out.push_back(ts_tree_cursor_current_node(&c));
        while (ts_tree_cursor_goto_next_sibling(&c));
    }
    ts_tree_cursor_delete(&c);
    return out;
}

std::vector<TSNode> named_children(TSNode n) {
    std::vector<TSNode> out;
    for (TSNode c : children(n))
        if (ts_node_is_named(c)) out.push_back(c);
    return out;
}

std::string sexp(TSNode top, std::string_view source, bool anonymous) {
    std::string out;
    TSTreeCursor c = ts_tree_cursor_new(top);
    // Depth of open parentheses per level, so the walk needs no recursion.
    std::vector<bool> open_stack;
    // Returns whether the node wrote an opening '(' that needs a matching ')' and whose children
    // should be visited. Missing, anonymous and skipped nodes return false, so the walk never
    // enters them.
    auto enter = [&](TSNode n, std::string_view fld) {
        bool named = ts_node_is_named(n);
        // With `anonymous` false, an unnamed node adds nothing at all, not even the separating
        // space.
        if (!named && !anonymous) return false;
        if (!out.empty()) out += ' ';
        if (!fld.empty()) {
            out += fld;
            out += ": ";
        }
        if (ts_node_is_missing(n)) {
            out += "(MISSING ";
            out += kind(n);
            out += ')';
            return false;
        }
        // An unnamed child such as "(" is quoted, with quotes and backslashes escaped, so a named
        // parent with only that child prints as (kind "(").
        if (!named) {
            out += '"';
            for (char ch : kind(n)) {
                if (ch == '"' || ch == '\\') out += '\\';
                out += ch;
            }
            out += '"';
            return false;
        }
        out += '(';
        out += kind(n);
        // Only leaves show their text, and only when it is under 80 bytes and the node is not an
        // ERROR. A one-byte identifier x prints as (kind `x`).
        if (ts_node_child_count(n) == 0) {
            std::string_view t = text(n, source);
            if (kind(n) != "ERROR" && t.size() < 80) {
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
        if (open_stack.back() && ts_tree_cursor_goto_first_child(&c)) {
            open_stack.push_back(enter(ts_tree_cursor_current_node(&c), cursor_field(&c)));
            continue;
        }
        // Closes the current level, then moves to the next sibling. When there is none, the cursor
        // climbs to the parent and the next pass closes that level. The top level has no sibling
        // within the cursor, so popping it empties the stack and ends the walk.
        for (;;) {
            if (open_stack.back()) out += ')';
            open_stack.pop_back();
            if (open_stack.empty()) {
                ts_tree_cursor_delete(&c);
                return out;
            }
            if (ts_tree_cursor_goto_next_sibling(&c)) {
                open_stack.push_back(enter(ts_tree_cursor_current_node(&c), cursor_field(&c)));
                break;
            }
            ts_tree_cursor_goto_parent(&c);
        }
    }
}

}  // namespace olvex::syntax
