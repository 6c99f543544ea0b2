// The walk through the runtime's public cursor, for a system runtime whose nodes may be laid
// out otherwise than the vendored one's.

#include "syntax/visible_walk.h"

// The cursor visits visible nodes only; at_top lets olvex_walk_field report 0 for the starting
// node.
struct OlvexWalk {
    TSTreeCursor cursor;
    bool at_top;
};

TSFieldId olvex_walk_field(const OlvexWalk* walk) {
    return walk->at_top ? 0 : ts_tree_cursor_current_field_id(&walk->cursor);
}

void olvex_walk_visible(TSNode top, OlvexVisit visit, void* payload) {
    OlvexWalk walk = {ts_tree_cursor_new(top), true};
    uint32_t depth = 0;
    for (;;) {
        TSNode n = ts_tree_cursor_current_node(&walk.cursor);
        OlvexVisibleNode node = {ts_node_symbol(n),     ts_node_is_named(n), ts_node_child_count(n) > 0, depth,
                                 ts_node_start_byte(n), ts_node_end_byte(n)};
        // Depth counts steps below the start, and the cursor never climbs above it, so only the
        // start is at depth 0.
        walk.at_top = depth == 0;
        OlvexWalkStep step = visit(payload, &node, &walk);
        if (step == OLVEX_WALK_STOP) break;
        if (step == OLVEX_WALK_DESCEND && ts_tree_cursor_goto_first_child(&walk.cursor)) {
            ++depth;
            continue;
        }
        // With no next sibling, climb and try from the parent; reaching depth 0 means every node
        // under the start has been visited.
        while (depth > 0 && !ts_tree_cursor_goto_next_sibling(&walk.cursor)) {
            ts_tree_cursor_goto_parent(&walk.cursor);
            --depth;
        }
        if (depth == 0) break;
    }
    ts_tree_cursor_delete(&walk.cursor);
}
