#include "format/hints.hpp"

#include <algorithm>
#include <atomic>

#include "format/pieces.hpp"
#include "syntax/parse.hpp"
#include "syntax/syntax.hpp"

namespace olvex::format {

namespace {

using syntax::Kind;

// What a node's children are to the walk, decided once when the walk enters the node.
enum class Context : uint8_t {
    Other,
    Probe,        // children are the provider, ":" and the argument tokens
    LiteralOnly,  // an integer literal child is a literal by the grammar, never an expression
    If,           // an integer literal child without a field is the unparenthesised condition
    Ignored,      // inside a node whose text is handled whole: no hints here
};

Context context_of(Kind kind) {
    switch (kind) {
    case Kind::Probe: return Context::Probe;
    // Their integer literal children are never expressions.
    case Kind::ConfigAssignment:
    case Kind::UnrollStatement:
    case Kind::ArrayType:
    case Kind::FieldExpression: return Context::LiteralOnly;
    case Kind::IfStatement:
    case Kind::IfExpression: return Context::If;
    default: return Context::Other;
    }
}

class Collector {
public:
    Collector(std::string_view source, FormatHints& hints) : source_(source), hints_(hints) {}

    // Returns whether the walk descends into the node. A pre-order walk meets nodes in source
    // order, so every hint is appended in ascending order of its offset.
    bool visit(TSNode node, Kind kind, Context parent, const syntax::Cursor& cursor) {
        size_t start = syntax::start(node), end = syntax::end(node);
        switch (kind) {
        case Kind::LineComment:
        case Kind::BlockComment: add(start, end, TokenKind::Comment); return false;
        case Kind::CPreproc:
        case Kind::CPreprocBlock: add(start, end, TokenKind::Directive); return false;
        default: break;
        }
        if (parent == Context::Probe) return visit_probe_child(kind, start, end, cursor);
        switch (kind) {
        case Kind::Predicate: hints_.predicate_starts.push_back(start); return true;
        case Kind::CStruct:
            hints_.struct_starts.push_back(start);
            c_struct_comments(syntax::text(node, source_), start, hints_.protected_spans);
            last_probe_argument_ = false;
            return false;
        case Kind::IntegerLiteral:
            if (is_negative(start, end) &&
                (parent == Context::LiteralOnly || (parent == Context::If && cursor.field() == syntax::Field::None)))
                add(start, end, TokenKind::Word);
            return false;
        default: return ts_node_is_named(node);
        }
    }

private:
    // Every argument of a probe header is one word of the output, written as it stands, so
    // that 'cache-misses', 'tcp*sendmsg' and '/sys/fs//bpf/p' survive. Arguments that touch
    // in the source ('func+arg1') stay one word.
    bool visit_probe_child(Kind kind, size_t start, size_t end, const syntax::Cursor& cursor) {
        if (kind == Kind::Colon || cursor.field() == syntax::Field::Provider) return false;
        if (last_probe_argument_ && !hints_.protected_spans.empty() &&
            hints_.protected_spans.back().second.end == start) {
            hints_.protected_spans.back().second.end = end;
        } else {
            add(start, end, TokenKind::Word);
        }
        last_probe_argument_ = true;
        return false;
    }

    bool is_negative(size_t start, size_t end) const {
        return end > start + 1 && start < source_.size() && source_[start] == '-';
    }

    void add(size_t start, size_t end, TokenKind kind) {
        hints_.protected_spans.push_back({start, ProtectedSpan{end, kind}});
        last_probe_argument_ = false;
    }

    std::string_view source_;
    FormatHints& hints_;
    bool last_probe_argument_ = false;
};

}  // namespace

void c_struct_comments(std::string_view text, size_t base, std::vector<std::pair<size_t, ProtectedSpan>>& out) {
    size_t i = 0;
    while (i + 1 < text.size()) {
        if (text[i] != '/' || (text[i + 1] != '/' && text[i + 1] != '*')) {
            ++i;
            continue;
        }
        size_t end;
        if (text[i + 1] == '/') {
            end = text.find('\n', i + 2);
            if (end == std::string_view::npos) end = text.size();
        } else {
            end = text.find("*/", i + 2);
            end = end == std::string_view::npos ? text.size() : end + 2;
        }
        out.push_back({base + i, ProtectedSpan{base + end, TokenKind::Comment}});
        i = end;
    }
}

namespace {

// The walk of one node and its descendants, in source order.
void walk(TSNode node, std::string_view source, FormatHints& hints, LeafLog* leaves) {
    Collector collector(source, hints);
    syntax::Cursor cursor(node);
    // contexts.back() is what the current node's parent is to its children.
    std::vector<Context> contexts{Context::Other};
    // While the walk is inside a node compared whole, the depth of that node, else 0.
    size_t whole_depth = 0;
    for (;;) {
        TSNode current = cursor.node();
        Kind kind = syntax::kind(current);
        Context parent = contexts.back();
        bool look_inside = parent != Context::Ignored && collector.visit(current, kind, parent, cursor);
        bool logging = leaves && whole_depth == 0;
        if (logging && kind == COMPARED_WHOLE) {
            leaves->add(current);
            whole_depth = contexts.size();
            logging = false;
        }
        if ((look_inside || logging) && cursor.goto_first_child()) {
            contexts.push_back(look_inside ? context_of(kind) : Context::Ignored);
            continue;
        }
        if (logging) leaves->add(current);  // the cursor found no child: a leaf
        while (!cursor.goto_next_sibling()) {
            if (contexts.size() == 1 || !cursor.goto_parent()) return;
            contexts.pop_back();
        }
        if (contexts.size() <= whole_depth) whole_depth = 0;
    }
}

// Walks the root's children [first, last), each in a group of its own. A child of
// the root shares no state of the walk with its siblings (the root itself contributes
// nothing), which is what lets runs of them be walked apart.
void walk_children(TSNode root, size_t first, size_t last, std::string_view source, FormatHints& hints,
                   LeafLog* leaves) {
    syntax::Cursor cursor(root);
    if (!cursor.goto_first_child()) return;
    for (size_t i = 0; i < first; ++i) cursor.goto_next_sibling();
    for (size_t i = first; i < last; ++i) {
        TSNode child = cursor.node();
        if (leaves) leaves->begin_group(syntax::start(child));
        walk(child, source, hints, leaves);
        if (!cursor.goto_next_sibling()) break;
    }
}

template <class T>
void append(std::vector<T>& to, const std::vector<T>& from) {
    to.insert(to.end(), from.begin(), from.end());
}

void append(FormatHints& hints, LeafLog* leaves, const std::vector<FormatHints>& piece_hints,
            const std::vector<LeafLog>& piece_leaves) {
    for (size_t k = 0; k < piece_hints.size(); ++k) {
        append(hints.predicate_starts, piece_hints[k].predicate_starts);
        append(hints.struct_starts, piece_hints[k].struct_starts);
        append(hints.protected_spans, piece_hints[k].protected_spans);
        if (leaves) leaves->append(piece_leaves[k]);
    }
}

}  // namespace

void collect_hints(TSNode node, std::string_view source, FormatHints& hints, format::LeafLog* leaves) {
    walk(node, source, hints, leaves);
}

void collect_tree_hints(const syntax::Tree& tree, std::string_view source, FormatHints& hints, LeafLog* leaves,
                        const parallel::Split& split) {
    TSNode root = syntax::root(tree);
    uint32_t children = ts_node_child_count(root);
    if (children == 0 || syntax::kind(root) == COMPARED_WHOLE) {
        if (leaves) leaves->begin_group(syntax::start(root));
        walk(root, source, hints, leaves);
        return;
    }
    unsigned pieces = std::min(parallel::piece_count(source.size(), split), children);
    if (pieces <= 1) {
        walk_children(root, 0, children, source, hints, leaves);
        return;
    }
    // Runs of children of about equal length; a run begins at the first child that starts
    // past its share of the text.
    std::vector<size_t> bounds{0};
    {
        syntax::Cursor cursor(root);
        cursor.goto_first_child();
        size_t i = 0;
        do {
            size_t share = source.size() * bounds.size() / pieces;
            if (i > bounds.back() && syntax::start(cursor.node()) >= share) bounds.push_back(i);
            ++i;
        } while (bounds.size() < pieces && cursor.goto_next_sibling());
        bounds.push_back(children);
    }
    pieces = static_cast<unsigned>(bounds.size() - 1);
    std::vector<FormatHints> piece_hints(pieces);
    std::vector<LeafLog> piece_leaves(leaves ? pieces : 0);
    // Each thread reads a copy of the tree (it shares the nodes), made and freed on this
    // thread: copying reads the nodes' count of references without synchronisation.
    std::vector<syntax::Tree> copies;
    for (unsigned k = 0; k < pieces; ++k) copies.emplace_back(ts_tree_copy(tree.get()));
    parallel::run(pieces, [&](unsigned k) {
        LeafLog* log = leaves ? &piece_leaves[k] : nullptr;
        if (log) log->reserve((source.size() / pieces) + 64);
        walk_children(syntax::root(copies[k]), bounds[k], bounds[k + 1], source, piece_hints[k], log);
    });
    append(hints, leaves, piece_hints, piece_leaves);
}

bool collect_hints_in_pieces(std::string_view source, FormatHints& hints, LeafLog& leaves,
                             const parallel::Split& split) {
    std::vector<size_t> cuts = piece_cuts(source, split);
    unsigned pieces = static_cast<unsigned>(cuts.size() - 1);
    if (pieces <= 1) return false;
    std::vector<FormatHints> piece_hints(pieces);
    std::vector<LeafLog> piece_leaves(pieces);
    std::atomic<bool> failed{false};
    parallel::run(pieces, [&](unsigned k) {
        syntax::Tree tree = parse::parse_piece(source, cuts[k], cuts[k + 1], pieces, &failed);
        TSNode root = tree ? syntax::root(tree) : TSNode{};
        if (!tree || !fits_as_piece(root, source, cuts[k], cuts[k + 1], k == 0)) {
            failed = true;
            return;
        }
        piece_leaves[k].reserve(cuts[k + 1] - cuts[k]);
        walk_children(root, 0, ts_node_child_count(root), source, piece_hints[k], &piece_leaves[k]);
    });
    if (failed) return false;
    leaves.reserve(source.size());
    append(hints, &leaves, piece_hints, piece_leaves);
    return true;
}

}  // namespace olvex::format
