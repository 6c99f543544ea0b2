// The build of a SymbolIndex: one depth-first walk over the tree with an explicit stack (the
// nesting of scripts is unbounded), carrying each node's ancestors so that no parent needs to
// be asked of the tree.

#include <algorithm>

#include "lsp/catalog.hpp"
#include "lsp/symbols.hpp"

namespace olvex::lsp::symbols {

namespace {

using syntax::Field;
using syntax::Kind;

bool opens_body(Kind k) {
    return k == Kind::Block || k == Kind::Action || k == Kind::BlockExpression || k == Kind::MacroDefinition;
}

// How a node on the walk's stack is to be treated.
enum class Mode : uint8_t {
    Walk,      // the walk rule of its kind
    Contents,  // a loop or macro body: its named children in the item's scope, no new scope
    Declare,   // a loop variable: recorded as a declaration in the item's scope
};

struct Item {
    TSNode node;
    size_t scope;
    uint32_t depth;  // number of ancestors
    Mode mode;
    bool in_body;  // some ancestor is a block, action, block expression or macro definition
};

// The length of the token "@name" (or "@" alone) that begins a map use's text.
size_t map_token_length(std::string_view text) {
    auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
    if (text.empty() || text[0] != '@') return 0;
    size_t n = 1;
    if (n < text.size() && letter(text[n])) {
        while (n < text.size() && (letter(text[n]) || (text[n] >= '0' && text[n] <= '9'))) ++n;
    }
    return n;
}

}  // namespace

bool valid_identifier(std::string_view text) {
    auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
    if (text.empty() || !letter(text[0])) return false;
    return std::all_of(text.begin() + 1, text.end(), [&](char c) { return letter(c) || (c >= '0' && c <= '9'); });
}

bool same_node(TSNode a, TSNode b) {
    if (ts_node_is_null(a) || ts_node_is_null(b)) return false;
    return ts_node_symbol(a) == ts_node_symbol(b) && ts_node_start_byte(a) == ts_node_start_byte(b) &&
           ts_node_end_byte(a) == ts_node_end_byte(b);
}

bool is_mutating_map_call(std::span<const TSNode> ancestors, std::string_view text) {
    size_t i = ancestors.size();
    while (i > 0 && syntax::kind(ancestors[i - 1]) == Kind::ParenthesizedExpression) --i;
    // ancestors[i - 1] is the first ancestor that is no parenthesised expression.
    if (i < 2 || syntax::kind(ancestors[i - 1]) != Kind::Arguments) return false;
    TSNode call = ancestors[i - 2];
    if (syntax::kind(call) != Kind::CallExpression) return false;
    TSNode function = syntax::field(call, Field::Function);
    if (ts_node_is_null(function)) return false;
    std::string_view name = syntax::text(function, text);
    return name == "zero" || name == "clear" || name == "delete";
}

class SymbolIndex::Builder {
public:
    Builder(SymbolIndex& index, std::string_view text) : ix_(index), text_(text) {}

    void run(TSNode root) {
        // Room for what scripts typically hold, so the lists and lookups seldom grow: growing
        // copies them and touches fresh memory, which costs more than the walk itself.
        size_t size = text_.size();
        ix_.scopes.reserve(size / 96 + 1);
        ix_.bindings.reserve(size / 48);
        ix_.occurrences.reserve(size / 24);
        ix_.scope_variables.reserve(size / 48);
        ix_.scopes.push_back({std::nullopt, 0, text_.size(), ScopeKind::Root});
        if (ts_node_is_null(root)) return;
        cursor_.emplace(root);
        hoist_macros(root);
        walk(root);
    }

private:
    SymbolIndex& ix_;
    std::string_view text_;
    std::vector<Item> stack_;
    std::vector<TSNode> ancestors_;         // of the item being handled, outermost first
    std::vector<TSNode> kids_;              // scratch buffer for a node's named children
    std::optional<syntax::Cursor> cursor_;  // for wide nodes' children

    // Every top-level macro gets its binding and definition before any use is recorded.
    void hoist_macros(TSNode root) {
        named_children(root);
        for (TSNode child : kids_) {
            if (syntax::kind(child) != Kind::MacroDefinition) continue;
            TSNode name = syntax::field(child, Field::Name);
            if (!ts_node_is_null(name)) record_named(name, 0, NamedKind::Macro);
        }
    }

    // Fills kids_ with the named children of `n`, in order.
    void named_children(TSNode n) {
        kids_.clear();
        uint32_t count = ts_node_named_child_count(n);
        if (count == 0) return;  // leaves are most nodes
        // Indexed access costs the child's position per call, which is cheaper than a cursor's
        // steps for the few children most nodes have; wide nodes take the cursor.
        if (count <= 8) {
            for (uint32_t i = 0; i < count; ++i) kids_.push_back(ts_node_named_child(n, i));
            return;
        }
        cursor_->reset(n);
        if (!cursor_->goto_first_child()) return;
        do {
            TSNode c = cursor_->node();
            if (ts_node_is_named(c)) kids_.push_back(c);
        } while (cursor_->goto_next_sibling());
    }

    // Pushes the named children of `parent` (an item at `depth`) to be walked in `scope`, so
    // that they come off the stack in document order.
    void push_children(TSNode parent, size_t scope, uint32_t depth, bool in_body) {
        named_children(parent);
        for (size_t i = kids_.size(); i-- > 0;) stack_.push_back({kids_[i], scope, depth + 1, Mode::Walk, in_body});
    }

    void walk(TSNode root) {
        stack_.push_back({root, 0, 0, Mode::Walk, false});
        while (!stack_.empty()) {
            Item item = stack_.back();
            stack_.pop_back();
            ancestors_.resize(item.depth);
            walk_node(item);
        }
    }

    // Applies the rule of one item; its children go on the stack.
    void walk_node(const Item& item) {
        TSNode node = item.node;
        Kind kind = syntax::kind(node);
        if (item.mode == Mode::Declare) {
            record_variable(node, item.scope, AccessKind::Declaration);
            return;
        }
        // Recording reads the ancestors, which still end with the node's parent here.
        if (item.mode == Mode::Walk) {
            if (kind == Kind::MapVariable || kind == Kind::ScratchVariable)
                record_variable(node, item.scope, std::nullopt);
            else if (kind == Kind::Identifier)
                record_identifier(node, item.scope, item.in_body);
        }
        ancestors_.push_back(node);
        bool child_in_body = item.in_body || opens_body(kind);
        if (item.mode == Mode::Walk) {
            switch (kind) {
            case Kind::Block:
            case Kind::Action:
            case Kind::BlockExpression:
                push_children(node, new_scope(item.scope, node, ScopeKind::Block), item.depth, child_in_body);
                return;
            case Kind::ForStatement:
                if (walk_for(item, child_in_body)) return;
                break;
            case Kind::MacroDefinition: walk_macro(item); return;
            case Kind::ProbesList:
            case Kind::StringLiteral:
                // Nothing below these is ever recorded (a probe's words are no names, and
                // the root holds no parameters), unless error recovery put it there.
                if (!ts_node_has_error(node)) return;
                break;
            default: break;
            }
        }
        push_children(node, item.scope, item.depth, child_in_body);
    }

    // The loop's own scope covers the body only; the loop variable is declared in it, the
    // iterated range or map is walked outside it, and the body's statements come last.
    bool walk_for(const Item& item, bool child_in_body) {
        TSNode body = syntax::field(item.node, Field::Body);
        if (ts_node_is_null(body)) return false;
        size_t loop_scope = new_scope(item.scope, body, ScopeKind::Block);
        named_children(item.node);
        stack_.push_back({body, loop_scope, item.depth + 1, Mode::Contents, child_in_body});
        for (size_t i = kids_.size(); i-- > 0;) {
            TSNode c = kids_[i];
            if (same_node(c, body)) continue;
            if (syntax::kind(c) == Kind::ScratchVariable)
                stack_.push_back({c, loop_scope, item.depth + 1, Mode::Declare, child_in_body});
            else
                stack_.push_back({c, item.scope, item.depth + 1, Mode::Walk, child_in_body});
        }
        return true;
    }

    // Parameters are declared in the macro's scope and the body is walked in it; the name was
    // recorded by the hoisting and nothing else of the definition is walked.
    void walk_macro(const Item& item) {
        size_t macro_scope = new_scope(item.scope, item.node, ScopeKind::Macro);
        TSNode params = syntax::field(item.node, Field::Parameters);
        if (!ts_node_is_null(params)) {
            named_children(params);
            for (TSNode p : kids_) {
                Kind k = syntax::kind(p);
                if (k == Kind::MapVariable || k == Kind::ScratchVariable)
                    record_variable(p, macro_scope, AccessKind::Declaration);
                else if (k == Kind::Identifier)
                    record_named(p, macro_scope, NamedKind::Parameter);
            }
        }
        TSNode body = syntax::field(item.node, Field::Body);
        if (!ts_node_is_null(body)) stack_.push_back({body, macro_scope, item.depth + 1, Mode::Contents, true});
    }

    size_t new_scope(size_t parent, TSNode node, ScopeKind kind) {
        ix_.scopes.push_back({parent, ts_node_start_byte(node), ts_node_end_byte(node), kind});
        return ix_.scopes.size() - 1;
    }

    std::optional<size_t> parent_of(size_t scope) const { return ix_.scopes[scope].parent; }

    // A name with its hash, computed once per use.
    struct Name {
        std::string_view text;
        size_t hash;
        explicit Name(std::string_view t) : text(t), hash(name_hash(t)) {}
    };

    size_t binding_in_scope(size_t scope, SymbolKind kind, const Name& name) {
        ScopedNameView key{scope, static_cast<uint8_t>(kind), name.text, name.hash};
        if (auto it = ix_.scope_variables.find(key); it != ix_.scope_variables.end()) return it->second;
        ix_.bindings.push_back({std::nullopt, std::string(name.text), {}, scope, kind, false});
        size_t index = ix_.bindings.size() - 1;
        // The smallest heap block holds three indexes anyway; most bindings need no more.
        ix_.bindings.back().occurrences.reserve(3);
        ix_.scope_variables.emplace(ScopedName{scope, key.kind, std::string(name.text), name.hash}, index);
        return index;
    }

    size_t named_binding_in_scope(size_t scope, NamedKind kind, const Name& name) {
        ScopedNameView key{scope, static_cast<uint8_t>(kind), name.text, name.hash};
        if (auto it = ix_.scope_named.find(key); it != ix_.scope_named.end()) return it->second;
        ix_.named_bindings.push_back({std::string(name.text), {}, {}, scope, kind});
        size_t index = ix_.named_bindings.size() - 1;
        ix_.named_bindings.back().occurrences.reserve(3);
        ix_.scope_named.emplace(ScopedName{scope, key.kind, std::string(name.text), name.hash}, index);
        return index;
    }

    void push_named_occurrence(size_t binding, TSNode node, AccessKind access) {
        ix_.named_occurrences.push_back({binding, {ts_node_start_byte(node), ts_node_end_byte(node)}, access});
        size_t index = ix_.named_occurrences.size() - 1;
        NamedBinding& b = ix_.named_bindings[binding];
        b.occurrences.push_back(index);
        if (access == AccessKind::Declaration) b.definitions.push_back(index);
    }

    void record_named(TSNode node, size_t scope, NamedKind kind) {
        std::string_view name = syntax::text(node, text_);
        if (!valid_identifier(name)) return;
        push_named_occurrence(named_binding_in_scope(scope, kind, Name(name)), node, AccessKind::Declaration);
    }

    // Access of a variable use from its parent (ancestors_ ends with the parent); `plain` tells
    // whether a write is a plain "=" assignment.
    AccessKind access_of(TSNode node, bool is_map, bool& plain) const {
        plain = false;
        if (ancestors_.empty()) return AccessKind::Read;
        TSNode parent = ancestors_.back();
        switch (syntax::kind(parent)) {
        case Kind::DeclarationStatement:
            if (same_node(syntax::field(parent, Field::Name), node)) return AccessKind::Declaration;
            break;
        case Kind::MapDeclaration: return AccessKind::Declaration;
        case Kind::AssignmentStatement:
            if (same_node(syntax::field(parent, Field::Left), node)) {
                TSNode op = syntax::field(parent, Field::Operator);
                plain = !ts_node_is_null(op) && syntax::text(op, text_) == "=";
                return AccessKind::Write;
            }
            break;
        case Kind::UpdateExpression: return AccessKind::Write;
        default: break;
        }
        if (is_map && is_mutating_map_call(ancestors_, text_)) return AccessKind::Write;
        return AccessKind::Read;
    }

    std::optional<size_t> search(size_t from, SymbolKind kind, const Name& name, bool stop_before_root) const {
        for (std::optional<size_t> s = from; s; s = parent_of(*s)) {
            if (stop_before_root && *s == 0) break;
            if (auto b = ix_.variable_in_scope(*s, kind, name.text, name.hash)) return b;
        }
        return std::nullopt;
    }

    size_t choose_binding(size_t scope, SymbolKind kind, const Name& name, AccessKind access) {
        if (kind == SymbolKind::Scratch) {
            if (access == AccessKind::Declaration) return binding_in_scope(scope, kind, name);
            if (auto b = search(scope, kind, name, false)) return *b;
            return binding_in_scope(scope, kind, name);
        }
        if (access == AccessKind::Declaration && scope != 0) return binding_in_scope(scope, kind, name);
        if (scope != 0)
            if (auto b = search(scope, kind, name, true)) return *b;
        // A map belongs to the nearest enclosing macro, else to the whole script.
        size_t owner = scope;
        while (owner != 0 && ix_.scopes[owner].kind != ScopeKind::Macro) owner = *parent_of(owner);
        return binding_in_scope(owner, kind, name);
    }

    void record_variable(TSNode node, size_t scope, std::optional<AccessKind> given) {
        Kind k = syntax::kind(node);
        if (k != Kind::MapVariable && k != Kind::ScratchVariable) return;
        bool is_map = k == Kind::MapVariable;
        std::string_view node_text = syntax::text(node, text_);
        // A map's own token is "@" and a name, as the lexer reads it; a blank or a comment may
        // stand between it and its subscript.
        if (is_map) node_text = node_text.substr(0, map_token_length(node_text));
        if (node_text.empty() || node_text[0] != (is_map ? '@' : '$')) return;
        std::string_view name = node_text.substr(1);
        if (name.empty() ? !is_map : !valid_identifier(name)) return;

        bool plain = false;
        AccessKind access = given ? *given : access_of(node, is_map, plain);
        SymbolKind kind = is_map ? SymbolKind::Map : SymbolKind::Scratch;
        size_t binding = choose_binding(scope, kind, Name(name), access);

        uint64_t start = ts_node_start_byte(node);
        ix_.occurrences.push_back({binding, {start, start + node_text.size()}, access});
        size_t index = ix_.occurrences.size() - 1;
        Binding& b = ix_.bindings[binding];
        b.occurrences.push_back(index);
        if (access == AccessKind::Declaration) {
            if (!b.declared) {
                b.definition = index;
                b.declared = true;
            }
        } else if (access == AccessKind::Write && !b.definition && (is_map || plain)) {
            b.definition = index;
        }
    }

    // ancestors_ ends with the identifier's parent.
    void record_identifier(TSNode node, size_t scope, bool in_body) {
        std::string_view text = syntax::text(node, text_);
        // Zero-width nodes of error recovery and other non-names record nothing.
        if (!valid_identifier(text)) return;
        Name name(text);
        TSNode parent = ancestors_.empty() ? TSNode{} : ancestors_.back();
        Kind parent_kind = ancestors_.empty() ? Kind::Other : syntax::kind(parent);
        if (parent_kind == Kind::MacroDefinition) return;
        // A field after "." or "->" and the words of a type name no macro or parameter, so a
        // rename never touches them.
        switch (parent_kind) {
        case Kind::TypeSpecifier:
        case Kind::PointerType:
        case Kind::StructType:
        case Kind::OffsetofExpression: return;
        case Kind::FieldExpression:
            if (ts_node_start_byte(syntax::field(parent, Field::Field)) == ts_node_start_byte(node)) return;
            break;
        default: break;
        }
        // Parameters live only in macro scopes, so only those are searched.
        for (std::optional<size_t> s = scope; s; s = parent_of(*s)) {
            if (ix_.scopes[*s].kind != ScopeKind::Macro) continue;
            if (auto p = ix_.named_in_scope(*s, NamedKind::Parameter, name.text, name.hash)) {
                push_named_occurrence(*p, node, AccessKind::Read);
                return;
            }
        }
        if (parent_kind == Kind::Probe || parent_kind == Kind::ConfigAssignment || !in_body) return;
        const bool macro_position = parent_kind != Kind::FieldExpression;
        if (macro_position) {
            if (auto m = ix_.named_in_scope(0, NamedKind::Macro, name.text, name.hash)) {
                push_named_occurrence(*m, node, AccessKind::Read);
                return;
            }
            // A call of a name that is neither a macro nor a builtin becomes a macro without
            // definition. (The call test comes last here: it asks the tree for a field.)
            bool is_call = parent_kind == Kind::CallExpression &&
                           same_node(syntax::field(parent, Field::Function), node);
            if (is_call && !catalog::find(text)) {
                push_named_occurrence(named_binding_in_scope(0, NamedKind::Macro, name), node, AccessKind::Read);
                return;
            }
        }
        // A macro or parameter given this name would capture the identifier.
        ix_.free_names.push_back(
            {std::string(text), {ts_node_start_byte(node), ts_node_end_byte(node)}, macro_position});
    }
};

SymbolIndex SymbolIndex::build(std::string_view text, TSNode root) {
    SymbolIndex index;
    Builder(index, text).run(root);
    return index;
}

SymbolIndex SymbolIndex::build(std::string_view text, const syntax::Tree& tree) {
    return build(text, tree ? syntax::root(tree) : TSNode{});
}

std::optional<size_t> SymbolIndex::variable_in_scope(size_t scope, SymbolKind kind, std::string_view name,
                                                     size_t hash) const {
    auto it = scope_variables.find(ScopedNameView{scope, static_cast<uint8_t>(kind), name, hash});
    if (it == scope_variables.end()) return std::nullopt;
    return it->second;
}

std::optional<size_t> SymbolIndex::named_in_scope(size_t scope, NamedKind kind, std::string_view name,
                                                  size_t hash) const {
    auto it = scope_named.find(ScopedNameView{scope, static_cast<uint8_t>(kind), name, hash});
    if (it == scope_named.end()) return std::nullopt;
    return it->second;
}

}  // namespace olvex::lsp::symbols
