#include "format/hints.hpp"

#include <algorithm>

#include "platform/cancel.hpp"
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
    Conditional,  // a ":" child is spaced like an operator (conditional expressions, for loops)
    Declaration,  // a ":" child begins a type annotation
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
    case Kind::ConditionalExpression:
    case Kind::ForStatement: return Context::Conditional;
    case Kind::DeclarationStatement: return Context::Declaration;
    default: return Context::Other;
    }
}

class Collector {
public:
    Collector(std::string_view source, FormatHints& hints) : source_(source), hints_(hints) {}

    // Returns whether the walk descends into the node. A pre-order walk meets nodes in source
    // order, so every hint is appended in ascending order of its offset.
    bool visit(const syntax::VisibleNode& node, Kind kind, Context parent, const syntax::VisibleWalk& walk) {
        size_t start = node.start_byte, end = node.end_byte;
        switch (kind) {
        case Kind::LineComment:
        case Kind::BlockComment: add(start, end, TokenKind::Comment); return false;
        case Kind::CPreproc:
        case Kind::CPreprocBlock: add(start, end, TokenKind::Directive); return false;
        default: break;
        }
        if (parent == Context::Probe) return visit_probe_child(kind, start, end, walk);
        switch (kind) {
        case Kind::Predicate: hints_.predicate_starts.push_back(start); return true;
        case Kind::Colon:
            if (parent == Context::Conditional) hints_.spaced_colons.push_back({start, ColonSpacing::Operator});
            if (parent == Context::Declaration) hints_.spaced_colons.push_back({start, ColonSpacing::TypeAnnotation});
            return false;
        case Kind::CStruct:
            hints_.struct_starts.push_back(start);
            hints_.struct_ends.push_back(end);
            c_struct_comments(text(start, end), start, hints_.protected_spans);
            last_probe_argument_ = false;
            return false;
        case Kind::IntegerLiteral:
            if (is_negative(start, end) &&
                (parent == Context::LiteralOnly || (parent == Context::If && walk.field() == syntax::Field::None)))
                add(start, end, TokenKind::Word);
            return false;
        default: return node.named;
        }
    }

private:
    // Every argument of a probe header is one word of the output, written as it stands, so
    // that 'cache-misses', 'tcp*sendmsg' and '/sys/fs//bpf/p' survive. Arguments that touch
    // in the source ('func+arg1') stay one word.
    bool visit_probe_child(Kind kind, size_t start, size_t end, const syntax::VisibleWalk& walk) {
        if (kind == Kind::Colon || walk.field() == syntax::Field::Provider) return false;
        if (last_probe_argument_ && !hints_.protected_spans.empty() &&
            hints_.protected_spans.back().second.end == start) {
            hints_.protected_spans.back().second.end = end;
        } else {
            add(start, end, TokenKind::Word);
        }
        last_probe_argument_ = true;
        return false;
    }

    // The node's text, as syntax::text gives it.
    std::string_view text(size_t start, size_t end) const {
        if (start > source_.size()) return {};
        return source_.substr(start, std::min(end, source_.size()) - start);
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

bool collect_hints(TSNode node, std::string_view source, FormatHints& hints, format::LeafLog* leaves,
                   const std::atomic<bool>* cancelled) {
    Collector collector(source, hints);
    cancel::Check cancel(cancelled);
    // contexts[d] is what the parent of a node at depth d is to its children.
    std::vector<Context> contexts{Context::Other};
    // While the walk is inside a node compared whole, the depth of that node.
    bool inside_whole = false;
    uint32_t whole_depth = 0;
    syntax::walk_visible(node, [&](const syntax::VisibleNode& current, const syntax::VisibleWalk& walk) {
        if (cancel.should_stop()) return syntax::Step::Stop;
        if (inside_whole && current.depth <= whole_depth) inside_whole = false;
        Kind kind = syntax::vocabulary().kind(current.symbol);
        Context parent = contexts[current.depth];
        bool look_inside = parent != Context::Ignored && collector.visit(current, kind, parent, walk);
        bool logging = leaves && !inside_whole;
        if (logging && kind == COMPARED_WHOLE) {
            leaves->add(current.symbol, current.start_byte, current.end_byte);
            inside_whole = true;
            whole_depth = current.depth;
            logging = false;
        }
        if ((look_inside || logging) && current.has_children) {
            contexts.resize(current.depth + 2);
            contexts[current.depth + 1] = look_inside ? context_of(kind) : Context::Ignored;
            return syntax::Step::Descend;
        }
        if (logging) leaves->add(current.symbol, current.start_byte, current.end_byte);  // a leaf
        return syntax::Step::Skip;
    });
    return !cancel.stopped();
}

}  // namespace olvex::format
