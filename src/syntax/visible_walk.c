// The walk over the vendored runtime's own nodes. It follows tree_cursor.c: a child is visible
// when its subtree is, or when the parent's production aliases it (extras never are); hidden
// children with visible children are looked through; fields are found in the productions of
// the node's parent and of its hidden ancestors up to the visible one. One frame per node on
// the way down, each going through its children once, where the cursor climbs back through
// every hidden node to find the next sibling.

#include "syntax/visible_walk.h"

#include "array.h"
#include "language.h"
#include "subtree.h"

typedef struct {
    const Subtree* children;
    uint32_t count;
    uint32_t next;             // the next child to look at
    uint32_t next_structural;  // its index among the children that are not extras
    uint32_t next_start;       // its first byte
    const TSSymbol* aliases;   // of the node's production, or NULL
    uint16_t production_id;
    bool visible;
    bool extra;
    uint32_t structural;  // the node's own index in its parent
} Frame;

struct OlvexWalk {
    const TSLanguage* language;
    Array(Frame) frames;
    // The node being visited.
    bool at_top;
    bool extra;
    uint32_t structural;
};

static TSSymbol public_symbol(const TSLanguage* language, TSSymbol symbol) {
    return symbol == ts_builtin_sym_error ? symbol : language->public_symbol_map[symbol];
}

static bool has_visible_children(Subtree subtree) {
    return ts_subtree_child_count(subtree) > 0 && subtree.ptr->visible_child_count > 0;
}

static void push(OlvexWalk* walk, Subtree subtree, uint32_t start, bool visible, bool extra, uint32_t structural) {
    uint16_t production_id = subtree.ptr->production_id;
    Frame frame = {ts_subtree_children(subtree),
                   subtree.ptr->child_count,
                   0,
                   0,
                   start,
                   ts_language_alias_sequence(walk->language, production_id),
                   production_id,
                   visible,
                   extra,
                   structural};
    array_push(&walk->frames, frame);
}

TSFieldId olvex_walk_field(const OlvexWalk* walk) {
    if (walk->at_top) return 0;
    bool extra = walk->extra;
    uint32_t structural = walk->structural;
    for (uint32_t i = walk->frames.size; i-- > 0;) {
        const Frame* parent = &walk->frames.contents[i];
        if (extra) return 0;
        const TSFieldMapEntry *map, *map_end;
        ts_language_field_map(walk->language, parent->production_id, &map, &map_end);
        for (; map < map_end; ++map) {
            if (!map->inherited && map->child_index == structural) return map->field_id;
        }
        if (parent->visible) return 0;
        extra = parent->extra;
        structural = parent->structural;
    }
    return 0;
}

void olvex_walk_visible(TSNode top, OlvexVisit visit, void* payload) {
    OlvexWalk walk = {ts_node_language(top), array_new(), true, false, 0};
    OlvexVisibleNode node = {ts_node_symbol(top),     ts_node_is_named(top), ts_node_child_count(top) > 0, 0,
                             ts_node_start_byte(top), ts_node_end_byte(top)};
    OlvexWalkStep step = visit(payload, &node, &walk);
    walk.at_top = false;
    if (step != OLVEX_WALK_DESCEND || !node.has_children) return;
    const Subtree root = *(const Subtree*)top.id;
    push(&walk, root, node.start_byte, true, ts_subtree_extra(root), 0);
    uint32_t depth = 1;  // of the children of the top frame's node, counting visible nodes only
    while (walk.frames.size > 0) {
        Frame* frame = array_back(&walk.frames);
        if (frame->next == frame->count) {
            if (frame->visible) --depth;
            array_pop(&walk.frames);
            continue;
        }
        Subtree child = frame->children[frame->next];
        uint32_t start = frame->next_start;
        uint32_t end = start + ts_subtree_size(child).bytes;
        uint32_t structural = frame->next_structural;
        bool extra = ts_subtree_extra(child);
        TSSymbol alias = 0;
        if (!extra) {
            if (frame->aliases) alias = frame->aliases[structural];
            ++frame->next_structural;
        }
        if (++frame->next < frame->count)
            frame->next_start = end + ts_subtree_padding(frame->children[frame->next]).bytes;
        bool children = has_visible_children(child);
        if (!ts_subtree_visible(child) && !alias) {
            if (children) push(&walk, child, start, false, extra, structural);
            continue;
        }
        node.symbol = public_symbol(walk.language, alias ? alias : ts_subtree_symbol(child));
        node.named = alias ? ts_language_symbol_metadata(walk.language, alias).named : ts_subtree_named(child);
        node.has_children = children;
        node.depth = depth;
        node.start_byte = start;
        node.end_byte = end;
        walk.extra = extra;
        walk.structural = structural;
        step = visit(payload, &node, &walk);
        if (step == OLVEX_WALK_STOP) break;
        if (step == OLVEX_WALK_DESCEND && children) {
            push(&walk, child, start, true, extra, structural);
            ++depth;
        }
    }
    array_delete(&walk.frames);
}
