#pragma once
// A thin layer over tree-sitter's trees and nodes: an owning tree handle and helpers for kinds,
// texts, fields and children. Walks over trees use cursors or explicit stacks, never recursion
// on the tree's depth.

#include <tree_sitter/api.h>

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

extern "C" const TSLanguage* tree_sitter_bpftrace(void);

namespace olvex::syntax {

struct TreeDeleter {
    void operator()(TSTree* t) const { ts_tree_delete(t); }
};
// Owning handle; ts_tree_delete when dropped.
using Tree = std::unique_ptr<TSTree, TreeDeleter>;

inline TSNode root(const Tree& tree) { return ts_tree_root_node(tree.get()); }

inline std::string_view kind(TSNode n) { return ts_node_type(n); }
inline bool is(TSNode n, std::string_view k) { return !ts_node_is_null(n) && kind(n) == k; }
inline bool is_null(TSNode n) { return ts_node_is_null(n); }
inline uint32_t start(TSNode n) { return ts_node_start_byte(n); }
inline uint32_t end(TSNode n) { return ts_node_end_byte(n); }

// The node's text in the source it was parsed from.
inline std::string_view text(TSNode n, std::string_view source) {
    uint32_t s = ts_node_start_byte(n), e = ts_node_end_byte(n);
    if (s > source.size()) return {};
    if (e > source.size()) e = static_cast<uint32_t>(source.size());
    return source.substr(s, e - s);
}

// Child by field name; a null node when absent.
inline TSNode field(TSNode n, std::string_view name) {
    return ts_node_child_by_field_name(n, name.data(), static_cast<uint32_t>(name.size()));
}

std::vector<TSNode> children(TSNode n);
std::vector<TSNode> named_children(TSNode n);

// The field name of the cursor's current node (empty when none).
inline std::string_view cursor_field(const TSTreeCursor* c) {
    const char* f = ts_tree_cursor_current_field_name(c);
    return f ? std::string_view(f) : std::string_view();
}

// Pre-order walk over `top` and all its descendants with a tree cursor. `visit` gets the node
// and returns whether to descend into it.
template <class Visit>
void walk(TSNode top, Visit&& visit) {
    TSTreeCursor c = ts_tree_cursor_new(top);
    for (;;) {
        bool descend = visit(ts_tree_cursor_current_node(&c));
        if (descend && ts_tree_cursor_goto_first_child(&c)) continue;
        for (;;) {
            if (ts_tree_cursor_goto_next_sibling(&c)) break;
            if (!ts_tree_cursor_goto_parent(&c)) {
                ts_tree_cursor_delete(&c);
                return;
            }
        }
    }
}

// An S-expression of the tree with field names on every child that has one (anonymous
// children included, which ts_node_string leaves out). Used by tests and debugging.
std::string sexp(TSNode n, std::string_view source, bool anonymous = true);

}  // namespace olvex::syntax
