#pragma once
// The one vocabulary for reading syntax trees: an owning tree handle, node kinds and field ids
// resolved once from the language record (so a kind test is an array read, never a text
// compare), an owning tree cursor, a leaf iterator, and helpers for texts and children. Walks
// over trees use cursors or explicit stacks, never recursion on the tree's depth.

#include <tree_sitter/api.h>

#include <array>
#include <cstdint>
#include <exception>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <type_traits>
#include <vector>

#include "syntax/syntax_names.hpp"
#include "syntax/visible_walk.h"

extern "C" const TSLanguage* tree_sitter_bpftrace(void);

namespace olvex::syntax {

struct TreeDeleter {
    void operator()(TSTree* t) const { ts_tree_delete(t); }
};
// Owning handle; ts_tree_delete when dropped.
using Tree = std::unique_ptr<TSTree, TreeDeleter>;

inline TSNode root(const Tree& tree) { return ts_tree_root_node(tree.get()); }

// Frees what was built from a text of `text_bytes`: a tree, or anything else that owns as much
// (a parser stopped halfway holds its partial tree). A large one is freed on a thread of its
// own that the caller does not wait for (a tree costs a few percent of its parse), unless no
// thread can be started.
template <class Owned>
void release(Owned owned, size_t text_bytes) {
    // Below this a thread costs more than the freeing it takes over.
    constexpr size_t LARGE_TEXT = 256 * 1024;
    if (!owned || text_bytes < LARGE_TEXT) return;
    try {
        std::thread([owned = std::move(owned)]() mutable { Owned gone = std::move(owned); }).detach();
    } catch (const std::system_error&) {
        // The thread's callable, and so `owned`, was freed here.
    }
}

// Kinds and fields of the grammar against the language's own numbers, which the generated
// header carries: built by the compiler, so starting the program looks up nothing by name.
class Vocabulary {
public:
    constexpr Vocabulary() {
        for (size_t k = 1; k < KIND_COUNT; ++k) {
            TSSymbol s = KIND_SYMBOLS[k];
            symbols_[k] = s;
            if (s != 0 && s < MAX_SYMBOLS) by_symbol_[s] = static_cast<Kind>(k);
        }
        for (size_t f = 1; f < FIELD_COUNT; ++f) {
            TSFieldId id = FIELD_IDS[f];
            field_ids_[f] = id;
            if (id != 0 && id < MAX_FIELDS) by_field_id_[id] = static_cast<Field>(f);
        }
    }

    Kind kind(TSSymbol symbol) const { return symbol < MAX_SYMBOLS ? by_symbol_[symbol] : Kind::Other; }
    TSSymbol symbol(Kind kind) const { return symbols_[static_cast<size_t>(kind)]; }
    TSFieldId field_id(Field field) const { return field_ids_[static_cast<size_t>(field)]; }
    Field field(TSFieldId id) const { return id < MAX_FIELDS ? by_field_id_[id] : Field::None; }

private:
    // Fixed bounds (the grammar has a few hundred symbols and a few dozen fields), so that a
    // lookup compares with a constant; the error symbol (65535) falls outside and is Other.
    static constexpr size_t MAX_SYMBOLS = 1024;
    static constexpr size_t MAX_FIELDS = 256;
    std::array<Kind, MAX_SYMBOLS> by_symbol_{};
    std::array<TSSymbol, KIND_COUNT> symbols_{};
    std::array<Field, MAX_FIELDS> by_field_id_{};
    std::array<TSFieldId, FIELD_COUNT> field_ids_{};
};

// A constant, so even the initialisers of static objects may read trees, and the hot walks
// pay no guard.
inline constexpr Vocabulary the_vocabulary{};
inline const Vocabulary& vocabulary() { return the_vocabulary; }

// A node's kind (by its alias where it has one). The node must not be null.
inline Kind kind(TSNode n) { return vocabulary().kind(ts_node_symbol(n)); }
inline bool is(TSNode n, Kind k) { return !ts_node_is_null(n) && kind(n) == k; }
inline std::string_view name(Kind k) { return KIND_NAMES[static_cast<size_t>(k)].name; }
inline std::string_view name(Field f) { return FIELD_NAMES[static_cast<size_t>(f)]; }
// The grammar's name of a node's kind, for messages and debugging output.
inline std::string_view type_name(TSNode n) { return ts_node_type(n); }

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

// Child by field; a null node when absent.
inline TSNode field(TSNode n, Field f) { return ts_node_child_by_field_id(n, vocabulary().field_id(f)); }

// A tree cursor that frees itself; it moves within the node it was started on.
class Cursor {
public:
    explicit Cursor(TSNode top) : c_(ts_tree_cursor_new(top)) {}
    ~Cursor() { ts_tree_cursor_delete(&c_); }
    Cursor(const Cursor&) = delete;
    Cursor& operator=(const Cursor&) = delete;

    TSNode node() const { return ts_tree_cursor_current_node(&c_); }
    Kind kind() const { return syntax::kind(node()); }
    // The field the current node fills in its parent (None when it fills none).
    Field field() const { return vocabulary().field(ts_tree_cursor_current_field_id(&c_)); }

    bool goto_first_child() { return ts_tree_cursor_goto_first_child(&c_); }
    bool goto_next_sibling() { return ts_tree_cursor_goto_next_sibling(&c_); }
    bool goto_parent() { return ts_tree_cursor_goto_parent(&c_); }
    void reset(TSNode top) { ts_tree_cursor_reset(&c_, top); }

private:
    TSTreeCursor c_;
};

// The leaves of a node in source order (the node itself when it has no children), extras and
// zero-width nodes of error recovery included; a cursor walk, so depth costs no stack.
class Leaves {
public:
    explicit Leaves(TSNode top) : cursor_(top) {}
    // Nodes of kind `whole` are given as leaves; their children are not.
    Leaves(TSNode top, Kind whole) : cursor_(top), whole_(whole), has_whole_(true) {}
    // The next leaf; false once all have been given.
    bool next(TSNode& leaf);

private:
    Cursor cursor_;
    Kind whole_ = Kind::Other;
    bool has_whole_ = false;
    bool started_ = false;
    bool done_ = false;
};

std::vector<TSNode> children(TSNode n);
std::vector<TSNode> named_children(TSNode n);

// The chain of a node and its ancestors, root first and the node itself last (empty when the
// node is null), found by one descent from the root: asking each node for its parent would walk
// down from the root every time (ts_node_parent), quadratic on deeply nested scripts.
std::vector<TSNode> node_chain(TSNode root, TSNode node);
// The root's smallest node spanning start..end with its ancestors (empty when none).
std::vector<TSNode> chain_for_byte_range(TSNode root, uint32_t start, uint32_t end);
// True when a node of `chain` (a node with its ancestors) has one of the kinds.
bool has_ancestor_kind(const std::vector<TSNode>& chain, std::initializer_list<Kind> kinds);

// Pre-order walk over `top` and all its descendants with a tree cursor. `visit` gets the node
// and returns whether to descend into it.
template <class Visit>
void walk(TSNode top, Visit&& visit) {
    Cursor c(top);
    for (;;) {
        bool descend = visit(c.node());
        if (descend && c.goto_first_child()) continue;
        for (;;) {
            if (c.goto_next_sibling()) break;
            if (!c.goto_parent()) return;
        }
    }
}

// A node as the visible walk gives it, and the walk, to ask for the node's field.
using VisibleNode = OlvexVisibleNode;
class VisibleWalk {
public:
    explicit VisibleWalk(const OlvexWalk* walk) : walk_(walk) {}
    Field field() const { return vocabulary().field(olvex_walk_field(walk_)); }

private:
    const OlvexWalk* walk_;
};
enum class Step { Skip = OLVEX_WALK_SKIP, Descend = OLVEX_WALK_DESCEND, Stop = OLVEX_WALK_STOP };

// Pre-order walk over `top` and its visible descendants, the nodes a cursor visits, without
// the cursor's cost: `visit(const VisibleNode&, const VisibleWalk&)` returns whether to go into
// the node's children, past them, or stop. What `visit` throws is thrown again once the walk
// has ended (it never unwinds through the walk's C code).
template <class Visit>
void walk_visible(TSNode top, Visit&& visit) {
    struct Payload {
        std::remove_reference_t<Visit>* visit;
        std::exception_ptr thrown;
    } payload{&visit, nullptr};
    auto step = [](void* p, const OlvexVisibleNode* node, const OlvexWalk* walk) {
        auto* state = static_cast<Payload*>(p);
        try {
            return static_cast<OlvexWalkStep>((*state->visit)(*node, VisibleWalk(walk)));
        } catch (...) {
            state->thrown = std::current_exception();
            return OLVEX_WALK_STOP;
        }
    };
    olvex_walk_visible(top, step, &payload);
    if (payload.thrown) std::rethrow_exception(payload.thrown);
}

// An S-expression of the tree with field names on every child that has one (anonymous
// children included, which ts_node_string leaves out). Used by tests and debugging.
std::string sexp(TSNode n, std::string_view source, bool anonymous = true);

}  // namespace olvex::syntax
