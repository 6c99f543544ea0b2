#pragma once
// A pre-order walk over the visible nodes of a syntax tree: the nodes a TSTreeCursor moves to,
// in the same order, with what ts_node_symbol, ts_node_is_named, ts_node_child_count and
// ts_tree_cursor_current_field_id say of them, and their bytes. Against the vendored runtime
// it reads the tree's nodes directly, which costs a fraction of the cursor's steps through
// hidden nodes; against a system runtime it is the cursor.

#include <stdbool.h>
#include <stdint.h>
#include <tree_sitter/api.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    TSSymbol symbol;  // aliases applied, as the public symbol
    bool named;
    bool has_children;  // visible children, which the walk can descend into
    uint32_t depth;     // 0 for the node the walk starts from
    uint32_t start_byte;
    uint32_t end_byte;
} OlvexVisibleNode;

typedef enum { OLVEX_WALK_SKIP, OLVEX_WALK_DESCEND, OLVEX_WALK_STOP } OlvexWalkStep;

typedef struct OlvexWalk OlvexWalk;

// Called once per node; what it returns decides whether the walk goes into the node's
// children, past them, or ends.
typedef OlvexWalkStep (*OlvexVisit)(void* payload, const OlvexVisibleNode* node, const OlvexWalk* walk);

void olvex_walk_visible(TSNode top, OlvexVisit visit, void* payload);

// During a visit: the field the node fills in its visible parent (0 for none, and for `top`).
TSFieldId olvex_walk_field(const OlvexWalk* walk);

#ifdef __cplusplus
}
#endif
